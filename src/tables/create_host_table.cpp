/*
 * Creates a host table with the same fields as a table of the data source. CreateHostTableCommand
 * takes the given name or asks for one, splits off a qualifier, and searches the ODBC column
 * catalog with escaped patterns, a second time with folded letter case if nothing was found. Each
 * row fetched becomes one fixed-size entry appended to a structure record, whose offsets depend on
 * the host's version, and the record then goes to CreateHostTable. Rows from two different tables
 * end the command before a host table is made.
 */
#include "tables/create_host_table.h"

#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "errors/errors.h"
#include "host/host_state.h"
#include "host/host_values.h"
#include "odbc/driver_info.h"
#include "odbc/id_tables.h"
#include "odbc/odbc_api.h"
#include "odbc/owned.h"
#include "odbc/statements.h"
#include "tables/sql_names.h"
#include "tables/table_dialogs.h"
#include "text/counted.h"
#include "text/text_buffer.h"
#include "toolbox/memory.h"
#include "toolbox/screen.h"
#include "toolbox/text.h"

namespace quill {

namespace {

constexpr std::int32_t kLongLayoutVersion = 0x0600;
constexpr int kGivenNameMax = 63;      // bytes of a given SQL table name that are used
constexpr int kHostTableNameMax = 31;  // bytes of the host table's name
constexpr std::int32_t kAlphaMax = 80;

// The table a column row belongs to: catalog, schema and name.
struct TableKey {
  char catalog[129] = {0};
  char schema[129] = {0};
  char name[129] = {0};
  // Compares exact bytes, so names differing only in case are different tables. ReadText turns
  // NULL into an empty text, so two NULL schemas are equal.
  bool operator==(const TableKey& o) const {
    return std::strcmp(catalog, o.catalog) == 0 && std::strcmp(schema, o.schema) == 0 &&
           std::strcmp(name, o.name) == 0;
  }
};

// Text column `column` of the current row; empty for NULL. False after the
// failure was reported.
bool ReadText(StatementHandleHolder* holder, SQLUSMALLINT column, char* buffer, SQLLEN size) {
  SQLLEN length = 0;
  buffer[0] = 0;
  const SQLRETURN rc = OdbcGetData(holder, column, SQL_C_CHAR, buffer, size, &length);
  if (!OdbcSucceeded(rc)) {
    ReportOdbcFailure(rc, SQL_NULL_HDBC, holder);
    return false;
  }
  // NULL is reported through `length`, not through the buffer.
  if (length == SQL_NULL_DATA) buffer[0] = 0;
  return true;
}

// A pattern buffer holding exactly `text` (its pattern characters escaped),
// translated to the data sources' set.
bool PatternOf(std::string_view text, const SqlNameRules& rules, tb::OwnedHandle* out) {
  tb::OwnedHandle buffer(NewTextBuffer());
  if (!buffer.get()) return false;
  // Escaping comes before translation, so it works on text in the host's set. `out` is replaced
  // only at the end, and a failure leaves the earlier pattern in place.
  AppendSearchPattern(text, rules, buffer.get());
  if (tb::MemError() != tb::noErr) return false;
  tb::TranslateHostToSource(reinterpret_cast<Byte*>(*buffer.get()), tb::GetHandleSize(buffer.get()));
  *out = std::move(buffer);
  return true;
}

}  // namespace

StructureLayout LayoutForHostVersion(std::int32_t hostVersion) {
  // Only the low 16 bits of the version count: 0x0600 and 0x00010600 both choose the first layout.
  if ((hostVersion & 0xFFFF) >= kLongLayoutVersion) return {66, 31, 32, 34, 48};
  return {46, 15, 16, 18, 30};
}

std::int16_t HostKindForSqlType(SQLSMALLINT sqlType, std::int32_t hostVersion) {
  switch (sqlType) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_BINARY: case SQL_VARBINARY: case SQL_TIMESTAMP:
      return kAlpha;
    case SQL_NUMERIC: case SQL_DECIMAL: case SQL_FLOAT: case SQL_REAL: case SQL_BIGINT:
    case SQL_DOUBLE:  // a long integer would lose the fraction
      return kReal;
    case SQL_LONGVARCHAR: return kText;
    // The one type whose kind depends on the host's version.
    case SQL_LONGVARBINARY: return (hostVersion & 0xFFFF) < kLongLayoutVersion ? kPicture : kRawBlock;
    case SQL_DATE: return kDate;
    case SQL_BIT: return kBoolean;
    case SQL_SMALLINT: case SQL_TINYINT: return kInteger;
    case SQL_INTEGER: return kLongInt;
    case SQL_TIME: return kTime;
    // Beyond ODBC 2's table.
    case SQL_TYPE_DATE: return kDate;
    case SQL_TYPE_TIME: return kTime;
    case SQL_WLONGVARCHAR: return kText;
    // Unknown types are not an error. SQL_TYPE_TIMESTAMP also ends here and gets the same kind as
    // SQL_TIMESTAMP above.
    default: return kAlpha;
  }
}

// Gives 0x0C60 for a nullable column and 0x2C60 for one that is not; only bit 13 varies.
std::uint16_t StructureAttributes(bool nullable) {
  std::uint16_t word = 0;
  if (!nullable) word |= 1u << 13;
  word |= (1u << 10) | (1u << 11);
  word |= (1u << 6) | (1u << 5);
  return word;
}

Handle NewStructureRecord(const StructureLayout& layout) {
  return tb::NewHandleClear(2 + layout.entrySize);  // count 0, room for one entry
}

// Appends one entry after the `count` entries already there. `layout` must be the one the record
// was created with, since it gives the entry positions. False when the record could not grow; it
// then still holds its earlier entries and count.
bool AppendStructureEntry(Handle record, const StructureLayout& layout, const Byte* name,
                          std::int16_t kind, std::int32_t precision, bool nullable) {
  std::int16_t count = 0;
  std::memcpy(&count, *record, sizeof count);
  // With 66-byte entries and a count of 2, the new entry starts at 2 + 132 = 134 and the record
  // must be 200 bytes long. The first entry ends at 68, the size the record was created with, and
  // needs no growth.
  const tb::Size entryAt = 2 + tb::Size(count) * layout.entrySize;
  const tb::Size oldSize = tb::GetHandleSize(record);
  const tb::Size newSize = entryAt + layout.entrySize;
  if (newSize > oldSize) {
    tb::SetHandleSize(record, newSize);
    if (tb::MemError() != tb::noErr) return false;
  }
  // Taken only after the resize, which may move the block.
  Byte* e = *record + entryAt;
  // Bytes gained by growing are not known to be zero; fields not set below must be.
  std::memset(e, 0, std::size_t(layout.entrySize));
  const tb::Size n = tb::Utf8CutLength(name + 1, std::min<tb::Size>(name[0], layout.nameMax));
  e[0] = static_cast<Byte>(n);
  std::memcpy(e + 1, name + 1, std::size_t(n));
  e[layout.kindAt] = static_cast<Byte>(kind);
  if (kind == kAlpha) {
    // A precision of 20 stays 20, 200 becomes 80, and 0 or less (unknown) becomes 80. Other kinds
    // leave this field zero.
    const std::int16_t alpha = static_cast<std::int16_t>(precision <= 0 ? kAlphaMax : std::min(precision, kAlphaMax));
    std::memcpy(e + layout.alphaAt, &alpha, sizeof alpha);
  }
  const std::uint16_t attributes = StructureAttributes(nullable);
  std::memcpy(e + layout.attributesAt, &attributes, sizeof attributes);
  // The count is raised last, when the entry is complete.
  ++count;
  std::memcpy(*record, &count, sizeof count);
  return true;
}

std::int32_t CreateHostTableCommand(ConnectionRecord* connection, const Byte* given) {
  StatementRecord* st = AllocateStatement(connection);
  if (st == nullptr) return -1;
  // Covers every return below. The statement was never registered, so there is no table entry to
  // free.
  ScopeGuard release([st] { ReleaseStatement(st, false); });

  Byte name[kCountedStorage];
  if (given != nullptr && given[0] != 0) {
    const tb::Size n = tb::Utf8CutLength(given + 1, std::min<tb::Size>(given[0], kGivenNameMax));
    BytesToCounted(given + 1, static_cast<int>(n), name);
  } else if (!TableChoiceDialog(connection, st, name)) {
    return 0;
  }
  tb::SetWaitCursor();
  ScopeGuard arrow([] { tb::SetArrowCursor(); });

  // "schema.table": the part before the first dot qualifies the table; it is
  // the schema, or the catalog on data sources without schemas.
  const std::string_view full = CountedView(name);
  // "a.b.c" splits into qualifier "a" and table "b.c"; ".t" has an empty qualifier and is treated
  // like "t". These views point into `name`, which must stay unchanged until the end.
  const std::size_t dot = full.find('.');
  const std::string_view qualifier = dot == std::string_view::npos ? std::string_view() : full.substr(0, dot);
  std::string_view table = dot == std::string_view::npos ? full : full.substr(dot + 1);

  const SqlNameRules rules = ReadSqlNameRules(connection->connection);
  const bool schemas = ReadInfoNumber(connection->connection, SQL_OWNER_USAGE) != 0;
  // On a data source that reports neither schemas nor catalogs, a given qualifier is still passed
  // as the schema.
  const bool asCatalog = !qualifier.empty() && !schemas &&
                         ReadInfoNumber(connection->connection, SQL_QUALIFIER_USAGE) != 0;
  tb::OwnedHandle qualifierPattern, tablePattern;
  // Without a qualifier every schema is searched: "%" rather than null,
  // which psqlODBC (13.02) takes for the current schema only.
  if (qualifier.empty() && schemas) {
    qualifierPattern = tb::OwnedHandle(NewTextBuffer());
    if (qualifierPattern.get()) BufAppendChar('%', qualifierPattern.get());
  }
  // The order matters: MemError for the "%" pattern is read before PatternOf builds the table
  // pattern. With no qualifier and no schemas, qualifierPattern stays empty and a null pointer is
  // passed below.
  if ((!qualifier.empty() && !PatternOf(qualifier, rules, &qualifierPattern)) ||
      (qualifier.empty() && schemas && (!qualifierPattern.get() || tb::MemError() != tb::noErr)) ||
      !PatternOf(table, rules, &tablePattern)) {
    ReportError(kErrNoMemory);
    return -1;
  }

  // A name as the host writes it (My_Table) finds the table that a data
  // source folding unquoted names keeps as my_table (or MY_TABLE).
  Byte folded[kCountedStorage];
  SetCounted(folded, table);
  bool canFold = false;
  for (int i = 1; i <= folded[0]; ++i) {
    Byte& c = folded[i];
    // Only ASCII letters are folded. canFold is set only when a letter really changed, so the
    // second attempt never repeats the same search.
    if (rules.identifierCase == SQL_IC_LOWER && c >= 'A' && c <= 'Z') c = Byte(c - 'A' + 'a'), canFold = true;
    if (rules.identifierCase == SQL_IC_UPPER && c >= 'a' && c <= 'z') c = Byte(c - 'a' + 'A'), canFold = true;
  }

  const StructureLayout layout = LayoutForHostVersion(HostInfo().hostVersion);
  tb::OwnedHandle record(NewStructureRecord(layout));
  if (!record.get()) {
    ReportError(kErrNoMemory);
    return -1;
  }

  std::int32_t result = 1;
  bool ambiguous = false;
  // The second pass runs only if the first ended without an error and without a single field.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1) {
      std::int16_t count = 0;
      std::memcpy(&count, *record.get(), sizeof count);
      if (count != 0 || result != 1 || !canFold) break;
      if (!PatternOf(CountedView(folded), rules, &tablePattern)) break;
    }
    // The ODBC call gets raw pointers into both blocks, so they must not move meanwhile. The locks
    // end with the pass, before the next one replaces tablePattern.
    tb::HandleLock lockQualifier(qualifierPattern.get());
    tb::HandleLock lockTable(tablePattern.get());
    const SQLCHAR* q = qualifierPattern.get() ? *qualifierPattern.get() : nullptr;
    const SQLSMALLINT qLength = q ? SQLSMALLINT(tb::GetHandleSize(qualifierPattern.get())) : 0;
    // The qualifier goes into either the catalog or the schema argument; the other is null and
    // restricts nothing.
    const SQLRETURN rc = OdbcColumnsNamed(st->holder, asCatalog ? q : nullptr, asCatalog ? qLength : 0,
                                          asCatalog ? nullptr : q, asCatalog ? 0 : qLength,
                                          *tablePattern.get(), SQLSMALLINT(tb::GetHandleSize(tablePattern.get())));
    if (!OdbcSucceeded(rc)) {
      ReportOdbcFailure(rc, SQL_NULL_HDBC, st->holder);
      result = -1;
      break;
    }
    // Closes the cursor at the end of each pass, so the same statement can run the second search.
    ScopeGuard close([st] { OdbcFreeStmt(st->holder, SQL_CLOSE); });
    TableKey first;
    bool haveFirst = false;
    for (;;) {
      const SQLRETURN f = OdbcFetch(st->holder);
      if (f == SQL_NO_DATA_FOUND) break;
      if (!OdbcSucceeded(f)) {
        ReportOdbcFailure(f, SQL_NULL_HDBC, st->holder);
        result = -1;
        break;
      }
      TableKey key;
      char column[65] = {0};
      SQLSMALLINT sqlType = 0, nullable = 0;
      SQLINTEGER precision = 0;
      SQLLEN length = 0;
      // The columns are read in ascending order (1 to 5, 7, 11) because many drivers allow
      // SQLGetData only from left to right.
      if (!ReadText(st->holder, 1, key.catalog, sizeof key.catalog) ||
          !ReadText(st->holder, 2, key.schema, sizeof key.schema) ||
          !ReadText(st->holder, 3, key.name, sizeof key.name) ||
          !ReadText(st->holder, 4, column, sizeof column)) {
        result = -1;
        break;
      }
      SQLRETURN g = OdbcGetData(st->holder, 5, SQL_C_SHORT, &sqlType, sizeof sqlType, &length);
      // PRECISION is column 7 (column 8 is LENGTH, in bytes: four per
      // character for UTF-8 columns of psqlODBC and MariaDB).
      if (OdbcSucceeded(g)) g = OdbcGetData(st->holder, 7, SQL_C_LONG, &precision, sizeof precision, &length);
      // AppendStructureEntry turns 0 into the greatest length.
      if (OdbcSucceeded(g) && length == SQL_NULL_DATA) precision = 0;
      if (OdbcSucceeded(g)) g = OdbcGetData(st->holder, 11, SQL_C_SHORT, &nullable, sizeof nullable, &length);
      if (!OdbcSucceeded(g)) {
        ReportOdbcFailure(g, SQL_NULL_HDBC, st->holder);
        result = -1;
        break;
      }
      // Without a qualifier the search may find one name in several schemas, such as a.t and b.t.
      // The test comes before the append, so fields of two tables never mix.
      if (!haveFirst) {
        first = key;
        haveFirst = true;
      } else if (!(key == first)) {
        ambiguous = true;
        break;
      }
      const std::size_t n = std::strlen(column);
      tb::TranslateSourceToHost(reinterpret_cast<Byte*>(column), static_cast<tb::Size>(n));
      Byte fieldName[kCountedStorage];
      BytesToCounted(column, static_cast<int>(n), fieldName);
      // SQL_NULLABLE_UNKNOWN (2) counts as nullable; only SQL_NO_NULLS (0) does not.
      if (!AppendStructureEntry(record.get(), layout, fieldName,
                                HostKindForSqlType(sqlType, HostInfo().hostVersion), precision, nullable > 0)) {
        ReportError(kErrNoMemory);
        result = -1;
        break;
      }
    }
    // The breaks above leave only the fetch loop; this one prevents a second search after a
    // failure.
    if (ambiguous || result != 1) break;
  }
  if (ambiguous) {
    // Reports the whole name asked for, including its qualifier.
    ReportErrorWithSuffix(kErrAmbiguousTable, std::string(full).c_str());
    return -1;
  }

  // The host gets the fields collected so far, whatever the outcome.
  Byte hostName[kCountedStorage];
  // The host table takes the name as it was written, without qualifier or folding:
  // "sales.My_Table" gives "My_Table" even if my_table was found.
  const tb::Size n = tb::Utf8CutLength(reinterpret_cast<const Byte*>(table.data()),
                                       std::min<tb::Size>(tb::Size(table.size()), kHostTableNameMax));
  BytesToCounted(table.data(), static_cast<int>(n), hostName);
  CreateHostTable(hostName, record.get());
  return result;
}

}  // namespace quill
