// Names that go into generated SQL text: table, column and index names.
//
// A host name becomes an SQL name by replacing each blank with an underscore.
// Written into a statement it takes one of three forms:
//   - plain: a regular identifier (a letter, underscore or non-ASCII UTF-8
//     character first, then letters, digits, underscores and non-ASCII UTF-8
//     characters) that is not an ODBC reserved keyword: written as it is, so
//     the data source folds it as it folds every unquoted name;
//   - quoted: any other printable name, between the data source's identifier
//     quote characters, each quote character in it doubled;
//   - refused: an empty name, a name with a control character or invalid
//     UTF-8, or a name that needs quoting on a data source that reports no
//     identifier quote character. Nothing is sent for it.
#pragma once

#include <sqlext.h>

#include <cstdint>
#include <string_view>

#include "quill/abi.h"
#include "text/text_buffer.h"

namespace quill {

// How the data source writes names (SQLGetInfo on the connection).
struct SqlNameRules {
  char quote[8] = {0};         // SQL_IDENTIFIER_QUOTE_CHAR; empty when none
  std::int16_t identifierCase = SQL_IC_MIXED;  // SQL_IDENTIFIER_CASE
  char escape[8] = {0};        // SQL_SEARCH_PATTERN_ESCAPE; empty when none
};

// The rules of a connection (SQLGetInfo 29, 28 and 14; defaults when a call fails).
SqlNameRules ReadSqlNameRules(SQLHDBC connection);

enum class SqlNameForm : std::uint8_t { kPlain, kQuoted, kRefused };

SqlNameForm ClassifySqlName(std::string_view name, const SqlNameRules& rules);
// Appends the name in its form; false (nothing appended) when it is refused.
bool AppendSqlName(std::string_view name, const SqlNameRules& rules, TextBuffer buffer);

// True when `word` is an ODBC reserved keyword (ASCII, any case).
bool IsReservedSqlWord(std::string_view word);

// Bytes of the first `characters` UTF-8 characters of `text` (all of it when
// it has fewer).
std::size_t Utf8PrefixBytes(std::string_view text, std::int32_t characters);

// The index name for table T, field C and counter k: the template with "^T"
// and "^C" replaced by T and C, each cut to its first f = (limit - 4) / 2
// characters when longer (no cut for a limit below 4), then k in decimal. An
// empty template stands for T "_" C. Appended to `buffer`.
void AppendIndexName(std::string_view pattern, std::string_view table, std::string_view field,
                     std::int32_t counter, std::int32_t limit, TextBuffer buffer);

// A catalog search pattern matching exactly `name` (its "_" and "%" and the
// escape itself escaped), or the name itself when the driver has no escape.
void AppendSearchPattern(std::string_view name, const SqlNameRules& rules, TextBuffer buffer);

}  // namespace quill
