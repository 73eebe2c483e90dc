/*
 * Decides how a name may appear in SQL text and writes it in that form. ReadSqlNameRules asks the
 * connection for its quote character, escape and case folding; the resulting rules are then passed
 * to the functions that need them, and nothing else is remembered between calls. AppendSqlName
 * classifies the name itself before writing, so a caller may call it directly and test the result,
 * or classify first to report a refusal early. Index names are only composed here and still have
 * to go through AppendSqlName to become valid SQL.
 */
#include "tables/sql_names.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "odbc/driver_info.h"
#include "odbc/odbc_api.h"
#include "toolbox/text.h"

namespace quill {

namespace {

// The reserved keywords of ODBC (its SQL grammar's list), upper case, sorted.
constexpr std::array<std::string_view, 235> kReservedWords = {
    "ABSOLUTE", "ACTION", "ADA", "ADD", "ALL", "ALLOCATE", "ALTER", "AND", "ANY", "ARE", "AS", "ASC",
    "ASSERTION", "AT", "AUTHORIZATION", "AVG", "BEGIN", "BETWEEN", "BIT", "BIT_LENGTH", "BOTH", "BY",
    "CASCADE", "CASCADED", "CASE", "CAST", "CATALOG", "CHAR", "CHARACTER", "CHARACTER_LENGTH",
    "CHAR_LENGTH", "CHECK", "CLOSE", "COALESCE", "COLLATE", "COLLATION", "COLUMN", "COMMIT", "CONNECT",
    "CONNECTION", "CONSTRAINT", "CONSTRAINTS", "CONTINUE", "CONVERT", "CORRESPONDING", "COUNT",
    "CREATE", "CROSS", "CURRENT", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER",
    "CURSOR", "DATE", "DAY", "DEALLOCATE", "DEC", "DECIMAL", "DECLARE", "DEFAULT", "DEFERRABLE",
    "DEFERRED", "DELETE", "DESC", "DESCRIBE", "DESCRIPTOR", "DIAGNOSTICS", "DISCONNECT", "DISTINCT",
    "DOMAIN", "DOUBLE", "DROP", "ELSE", "END", "END-EXEC", "ESCAPE", "EXCEPT", "EXCEPTION", "EXEC",
    "EXECUTE", "EXISTS", "EXTERNAL", "EXTRACT", "FALSE", "FETCH", "FIRST", "FLOAT", "FOR", "FOREIGN",
    "FORTRAN", "FOUND", "FROM", "FULL", "GET", "GLOBAL", "GO", "GOTO", "GRANT", "GROUP", "HAVING",
    "HOUR", "IDENTITY", "IMMEDIATE", "IN", "INCLUDE", "INDEX", "INDICATOR", "INITIALLY", "INNER",
    "INPUT", "INSENSITIVE", "INSERT", "INT", "INTEGER", "INTERSECT", "INTERVAL", "INTO", "IS",
    "ISOLATION", "JOIN", "KEY", "LANGUAGE", "LAST", "LEADING", "LEFT", "LEVEL", "LIKE", "LOCAL",
    "LOWER", "MATCH", "MAX", "MIN", "MINUTE", "MODULE", "MONTH", "NAMES", "NATIONAL", "NATURAL",
    "NCHAR", "NEXT", "NO", "NONE", "NOT", "NULL", "NULLIF", "NUMERIC", "OCTET_LENGTH", "OF", "ON",
    "ONLY", "OPEN", "OPTION", "OR", "ORDER", "OUTER", "OUTPUT", "OVERLAPS", "PAD", "PARTIAL", "PASCAL",
    "POSITION", "PRECISION", "PREPARE", "PRESERVE", "PRIMARY", "PRIOR", "PRIVILEGES", "PROCEDURE",
    "PUBLIC", "READ", "REAL", "REFERENCES", "RELATIVE", "RESTRICT", "REVOKE", "RIGHT", "ROLLBACK",
    "ROWS", "SCHEMA", "SCROLL", "SECOND", "SECTION", "SELECT", "SESSION", "SESSION_USER", "SET",
    "SIZE", "SMALLINT", "SOME", "SPACE", "SQL", "SQLCA", "SQLCODE", "SQLERROR", "SQLSTATE",
    "SQLWARNING", "SUBSTRING", "SUM", "SYSTEM_USER", "TABLE", "TEMPORARY", "THEN", "TIME",
    "TIMESTAMP", "TIMEZONE_HOUR", "TIMEZONE_MINUTE", "TO", "TRAILING", "TRANSACTION", "TRANSLATE",
    "TRANSLATION", "TRIM", "TRUE", "UNION", "UNIQUE", "UNKNOWN", "UPDATE", "UPPER", "USAGE", "USER",
    "USING", "VALUE", "VALUES", "VARCHAR", "VARYING", "VIEW", "WHEN", "WHENEVER", "WHERE", "WITH",
    "WORK", "WRITE", "YEAR", "ZONE",
};

bool IsAsciiLetter(Byte c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(Byte c) { return c >= '0' && c <= '9'; }

// Length of the UTF-8 sequence starting at text[i], 0 when it is not a valid one.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const Byte c = static_cast<Byte>(text[i]);
  // The top bits of the first byte give the length: 0xC3 matches the two-byte form, so 0xC3 0xA9
  // yields 2. A continuation byte in first place, such as 0xA9, yields 0, as does a sequence that
  // the end of the text cuts off.
  std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  if (n == 2 && c < 0xC2) return 0;  // overlong
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<Byte>(text[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

void AppendDecimal(std::int32_t value, TextBuffer buffer) {
  char digits[16];
  int n = 0;
  // Negating in unsigned arithmetic also works for the smallest value, -2147483648, whose
  // magnitude does not fit in a signed 32-bit integer.
  std::uint32_t v = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  // Digits come out lowest first and are written back in reverse: 120 is stored as 0, 2, 1.
  // Testing at the end of the loop gives the value 0 its one digit.
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (value < 0) BufAppendChar('-', buffer);
  while (n > 0) BufAppendChar(digits[--n], buffer);
}

}  // namespace

SqlNameRules ReadSqlNameRules(SQLHDBC connection) {
  SqlNameRules rules;
  auto text = [connection](std::int16_t type, char* out, std::size_t size) {
    Byte answer[256] = {0};
    // A failed call leaves the field at its default, the empty string, which the other functions
    // read as "not available".
    if (!OdbcSucceeded(OdbcGetInfo(connection, type, answer))) return;
    // The answer is a counted string, with its length in byte 0. At most size - 1 bytes are
    // copied, 7 for these fields, to leave room for the terminating zero.
    const std::size_t n = std::min<std::size_t>(answer[0], size - 1);
    std::memcpy(out, answer + 1, n);
    out[n] = 0;
  };
  text(SQL_IDENTIFIER_QUOTE_CHAR, rules.quote, sizeof rules.quote);
  text(SQL_SEARCH_PATTERN_ESCAPE, rules.escape, sizeof rules.escape);
  const std::int32_t identifierCase = ReadInfoNumber(connection, SQL_IDENTIFIER_CASE);
  // The SQL_IC_ values start at 1, so 0 cannot be a real answer and the default SQL_IC_MIXED
  // stays.
  if (identifierCase != 0) rules.identifierCase = static_cast<std::int16_t>(identifierCase);
  return rules;
}

bool IsReservedSqlWord(std::string_view word) {
  // The longest keyword has 17 characters, so this limit excludes none of them and keeps the copy
  // within the buffer.
  if (word.empty() || word.size() > 32) return false;
  char upper[33];
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  // The search relies on the list being in byte order, where the underscore follows the capital
  // letters: CHARACTER stands before CHAR_LENGTH. A word inserted out of order could make others
  // impossible to find.
  return std::binary_search(kReservedWords.begin(), kReservedWords.end(),
                            std::string_view(upper, word.size()));
}

// The scan goes on after the first irregular character, because a control character or a bad
// sequence further on must still refuse the name. With a quote character available, "Order_1" is
// plain, while "1st", "a-b" and the keyword "order" are quoted.
SqlNameForm ClassifySqlName(std::string_view name, const SqlNameRules& rules) {
  if (name.empty()) return SqlNameForm::kRefused;
  bool regular = true;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t n = Utf8SequenceLength(name, i);
    if (n == 0) return SqlNameForm::kRefused;
    const Byte c = static_cast<Byte>(name[i]);
    if (n == 1) {
      if (c < 0x20 || c == 0x7F) return SqlNameForm::kRefused;
      const bool ok = IsAsciiLetter(c) || c == '_' || (i > 0 && IsAsciiDigit(c));
      if (!ok) regular = false;
    }
    i += n;
  }
  if (regular && !IsReservedSqlWord(name)) return SqlNameForm::kPlain;
  // A quote character of blanks (" ") is the ODBC answer for "not supported".
  if (rules.quote[0] == 0 || rules.quote[0] == ' ') return SqlNameForm::kRefused;
  return SqlNameForm::kQuoted;
}

bool AppendSqlName(std::string_view name, const SqlNameRules& rules, TextBuffer buffer) {
  switch (ClassifySqlName(name, rules)) {
    case SqlNameForm::kRefused:
      return false;
    case SqlNameForm::kPlain:
      BufAppendText(name, buffer);
      return true;
    case SqlNameForm::kQuoted:
      break;
  }
  // The quote cannot be empty here, since ClassifySqlName answers kQuoted only when there is one.
  // The loop depends on that: an empty quote would match at each position without advancing.
  const std::string_view quote(rules.quote);
  BufAppendText(quote, buffer);
  for (std::size_t i = 0; i < name.size();) {
    // The quote may be longer than one byte, so it is compared and skipped as a whole. With a
    // double quote, a"b is written as "a""b".
    if (name.substr(i, quote.size()) == quote) {
      BufAppendText(quote, buffer);  // doubled
      BufAppendText(quote, buffer);
      i += quote.size();
    } else {
      BufAppendChar(name[i], buffer);
      ++i;
    }
  }
  BufAppendText(quote, buffer);
  return true;
}

std::size_t Utf8PrefixBytes(std::string_view text, std::int32_t characters) {
  std::size_t i = 0;
  for (std::int32_t k = 0; k < characters && i < text.size(); ++k) {
    const std::size_t n = Utf8SequenceLength(text, i);
    i += n == 0 ? 1 : n;  // an invalid byte counts as one character
  }
  return std::min(i, text.size());
}

// With the template "^T_^C", table CUSTOMERS, field CITY, counter 2 and limit 18, each part may
// have (18 - 4) / 2 = 7 characters, which gives CUSTOME_CITY2. The counter keeps names apart when
// two fields are cut to the same text.
void AppendIndexName(std::string_view pattern, std::string_view table, std::string_view field,
                     std::int32_t counter, std::int32_t limit, TextBuffer buffer) {
  // Rounded toward zero; a limit below 4 (0: none) cuts nothing, also 3,
  // whose quotient rounds to 0.
  const std::int32_t part = limit < 4 ? -1 : (limit - 4) / 2;
  auto shortened = [part](std::string_view name) {
    return part < 0 ? name : name.substr(0, Utf8PrefixBytes(name, part));
  };
  if (pattern.empty()) {
    BufAppendText(table, buffer);
    BufAppendChar('_', buffer);
    BufAppendText(field, buffer);
  } else {
    for (std::size_t i = 0; i < pattern.size();) {
      // A caret at the end of the template or before another letter is copied as it stands.
      // Inserted names are not scanned again, so a "^C" inside a table name stays literal.
      if (pattern[i] == '^' && i + 1 < pattern.size() && (pattern[i + 1] == 'T' || pattern[i + 1] == 'C')) {
        BufAppendText(shortened(pattern[i + 1] == 'T' ? table : field), buffer);
        i += 2;
      } else {
        BufAppendChar(pattern[i], buffer);
        ++i;
      }
    }
  }
  AppendDecimal(counter, buffer);
}

void AppendSearchPattern(std::string_view name, const SqlNameRules& rules, TextBuffer buffer) {
  // The result is an argument for a catalog call, not SQL text, so it gets no quotes.
  BufAppendText(ExactSearchPattern(name, rules.escape), buffer);
}

}  // namespace quill
