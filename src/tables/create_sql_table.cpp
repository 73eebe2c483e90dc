/*
 * Builds an SQL table and its indexes from the fields of a host table, with one statement record
 * serving the type look-ups, the catalog search and the execution in turn. CreateSqlTableCommand
 * first assembles the whole CREATE TABLE text, asking LookUpTypeName for the type of each field
 * that SqlTypeForField maps to a column. It then drops a table of the same name if the options ask
 * for it, creates the new one and walks the remembered columns to create the indexes. Because the
 * statement is shared, each step closes its cursor before the next begins.
 */
#include "tables/create_sql_table.h"

#include <sqlext.h>

#include <cstring>
#include <string>

#include "errors/errors.h"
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
#include "toolbox/resources.h"
#include "toolbox/screen.h"
#include "toolbox/text.h"
#include "trace/trace.h"

namespace quill {

namespace {

constexpr std::int16_t kTableStatementList = 11772;  // 2: drop prefix
constexpr std::int16_t kDropPrefixItem = 2;
constexpr std::int16_t kNamesList = 11774;           // 1: index name template
constexpr std::int16_t kIndexTemplateItem = 1;
constexpr std::int32_t kUniqueBit = 1 << 14;         // first attribute word
constexpr std::int32_t kMandatoryBit = 1 << 13;      // second attribute word
constexpr SQLSMALLINT kTypeNameMax = 30;

std::string_view View(const Byte* counted) { return CountedView(counted); }

// The host name with every blank replaced by an underscore.
void SqlFormOfHostName(const Byte* hostName, Byte* out) {
  CopyCounted(hostName, out);
  ReplaceChar(out, ' ', '_');
}

// Traces the statement, executes it directly and closes its cursor. True
// when it succeeded; a failure was reported by the execute step.
bool ExecuteText(StatementRecord* st, TextBuffer text) {
  const std::int32_t length = static_cast<std::int32_t>(tb::GetHandleSize(text));
  // The trace record holds a 16-bit length, so a text of 70000 bytes is traced with length 65535,
  // while the execute step below still gets all 70000.
  HostText traced{static_cast<std::uint16_t>(length > 0xFFFF ? 0xFFFF : length), text};
  TraceSqlText(&traced);
  const bool ok = ExecuteStatement(st, text, length, kExecuteDirect, nullptr) == 1;
  // Later statements run on the same record, so the cursor is closed whether or not this one
  // succeeded.
  OdbcFreeStmt(st->holder, SQL_CLOSE);
  return ok;
}

// Whether the catalog lists a table of that name (written in `form`): a
// plain name is looked up as the data source folds it and compared without
// regard to case, a quoted one exactly. A failed catalog call is reported and
// answers false.
bool TableExists(StatementRecord* st, std::string_view name, SqlNameForm form,
                 const SqlNameRules& rules) {
  tb::OwnedHandle pattern(NewTextBuffer());
  if (!pattern.get()) return false;
  Byte folded[kCountedStorage];
  SetCounted(folded, name);
  // The pattern is folded the way the data source folds unquoted names: with SQL_IC_UPPER,
  // "Orders" is searched as "ORDERS". Under the other case settings it stays as written, and only
  // ASCII letters change.
  if (form == SqlNameForm::kPlain) {
    for (int i = 1; i <= folded[0]; ++i) {
      Byte& c = folded[i];
      if (rules.identifierCase == SQL_IC_LOWER && c >= 'A' && c <= 'Z') c = Byte(c - 'A' + 'a');
      if (rules.identifierCase == SQL_IC_UPPER && c >= 'a' && c <= 'z') c = Byte(c - 'a' + 'A');
    }
  }
  AppendSearchPattern(View(folded), rules, pattern.get());
  if (tb::MemError() != tb::noErr) return false;
  // The catalog call gets a raw pointer into the block, so the block must not move until the call
  // is over.
  tb::HandleLock lock(pattern.get());
  const SQLRETURN rc = OdbcTablesNamed(st->holder, nullptr, 0, nullptr, 0, *pattern.get(),
                                       SQLSMALLINT(tb::GetHandleSize(pattern.get())));
  if (!OdbcSucceeded(rc)) {
    ReportOdbcFailure(rc, SQL_NULL_HDBC, st->holder);
    return false;
  }
  // Covers each return from the loop below; a cursor left open would block the DROP or CREATE that
  // follows on this statement.
  ScopeGuard close([st] { OdbcFreeStmt(st->holder, SQL_CLOSE); });
  for (;;) {
    const SQLRETURN f = OdbcFetch(st->holder);
    if (f == SQL_NO_DATA_FOUND) return false;
    if (!OdbcSucceeded(f)) {
      ReportOdbcFailure(f, SQL_NULL_HDBC, st->holder);
      return false;
    }
    char found[256] = {0};
    SQLLEN length = 0;
    if (!OdbcSucceeded(OdbcGetData(st->holder, 3, SQL_C_CHAR, found, sizeof found, &length)) ||
        length == SQL_NULL_DATA)
      continue;
    // Rows are compared again because the pattern can match too much: on a driver without an
    // escape character, the underscore in "A_B" is a wildcard that also finds "AXB". The size test
    // comes first and keeps the character loop inside both names.
    const std::string_view seen(found);
    if (seen.size() != name.size()) continue;
    if (form == SqlNameForm::kQuoted) {
      if (seen == name) return true;
      continue;
    }
    bool same = true;
    for (std::size_t i = 0; i < seen.size() && same; ++i)
      same = UpperChar(Byte(seen[i])) == UpperChar(Byte(name[i]));
    if (same) return true;
  }
}

// One column of the table being built.
struct Column {
  // Entries are appended to a memory block and read back as raw bytes, so the members have to stay
  // plain data.
  Byte name[kCountedStorage];  // SQL form (blanks replaced)
  bool indexed;
  bool unique;
};

}  // namespace

// A result of 0 makes the caller skip the field. The leave-out bits touch just three kinds:
// options 12 (4 + 8) leave out text and picture fields, while raw blocks still become
// SQL_LONGVARBINARY.
SQLSMALLINT SqlTypeForField(std::int16_t kind, std::int32_t options) {
  switch (kind) {
    case kAlpha: return SQL_VARCHAR;
    case kReal: return SQL_DOUBLE;
    case kText: return (options & kCreateWithoutText) ? 0 : SQL_LONGVARCHAR;
    case kPicture: return (options & kCreateWithoutPicture) ? 0 : SQL_LONGVARBINARY;
    case kDate: return SQL_TIMESTAMP;
    case kBoolean: return SQL_BIT;
    case kInteger: return SQL_SMALLINT;
    case kLongInt: return SQL_INTEGER;
    case kTime: return SQL_TIMESTAMP;
    case kRawBlock: return (options & kCreateWithoutBlocks) ? 0 : SQL_LONGVARBINARY;
    default: return 0;
  }
}

// Walks the type rows until one fits. The name is overwritten with each row read, which is why
// kRanOut leaves the last one in place; it is emptied at the start, so an empty list leaves an
// empty name.
TypeNameLookup LookUpTypeName(StatementRecord* st, SQLSMALLINT sqlType, std::int32_t alphaLength,
                              bool reportNoRows, Byte* name) {
  name[0] = 0;
  const SQLRETURN rc = OdbcGetTypeInfo(st->holder, sqlType);
  if (!OdbcSucceeded(rc)) {
    ReportOdbcFailure(rc, SQL_NULL_HDBC, st->holder);
    return TypeNameLookup::kFailed;
  }
  ScopeGuard close([st] { OdbcFreeStmt(st->holder, SQL_CLOSE); });
  // With a fit of 0 the first row is taken. That is the case for all types but SQL_VARCHAR, and
  // for a VARCHAR of length 0.
  const std::int32_t fit = sqlType == SQL_VARCHAR ? alphaLength : 0;
  bool anyRow = false;
  for (;;) {
    const SQLRETURN f = OdbcFetch(st->holder);
    if (f == SQL_NO_DATA_FOUND) {
      // Staying silent here lets the caller try a substitute type before the user sees an error.
      if (!anyRow && !reportNoRows) return TypeNameLookup::kNoRows;
      ReportError(kErrNoSqlType);
      return anyRow ? TypeNameLookup::kRanOut : TypeNameLookup::kNoRows;
    }
    if (!OdbcSucceeded(f)) {
      ReportOdbcFailure(f, SQL_NULL_HDBC, st->holder);
      return TypeNameLookup::kFailed;
    }
    anyRow = true;
    char typeName[kTypeNameMax + 1] = {0};
    SQLLEN length = 0;
    const SQLRETURN g = OdbcGetData(st->holder, 1, SQL_C_CHAR, typeName, sizeof typeName, &length);
    if (!OdbcSucceeded(g)) {
      ReportOdbcFailure(g, SQL_NULL_HDBC, st->holder);
      return TypeNameLookup::kFailed;
    }
    if (length == SQL_NULL_DATA) typeName[0] = 0;
    const std::size_t n = std::strlen(typeName);
    BytesToCounted(typeName, static_cast<int>(tb::Utf8CutLength(reinterpret_cast<Byte*>(typeName), n)),
                   name);
    if (fit == 0) return TypeNameLookup::kFound;
    SQLINTEGER precision = 0;
    SQLLEN precisionLength = 0;
    // The columns are fetched in rising order (1, 3, 6) because ODBC drivers may refuse to go back
    // to an earlier one. A null counts as precision 0 or as empty parameters.
    OdbcGetData(st->holder, 3, SQL_C_LONG, &precision, sizeof precision, &precisionLength);
    if (precisionLength == SQL_NULL_DATA) precision = 0;
    char params[129] = {0};
    SQLLEN paramsLength = 0;
    OdbcGetData(st->holder, 6, SQL_C_CHAR, params, sizeof params, &paramsLength);
    if (paramsLength == SQL_NULL_DATA) params[0] = 0;
    // For a length of 80, a row with precision 50 is passed over, and so is one with exactly 80,
    // while 254 is accepted. A precision of 255 or more is accepted whatever the length.
    if (precision > fit || precision >= 255 || std::strcmp(params, "max length") == 0)
      return TypeNameLookup::kFound;
  }
}

std::int32_t CreateSqlTableCommand(ConnectionRecord* connection, std::int16_t table,
                                   std::int32_t options) {
  StatementRecord* st = AllocateStatement(connection);
  if (st == nullptr) return 0;
  ScopeGuard release([st] { ReleaseStatement(st, false); });

  if (table == 0) {
    // The dialog replaces the options passed in, but only when it is confirmed.
    table = TableAndOptionsDialog(&options);
    if (table == 0) return 0;
  }
  Byte hostName[kCountedStorage];
  GetTableName(table, hostName);
  tb::SetWaitCursor();
  ScopeGuard arrow([] { tb::SetArrowCursor(); });

  Byte tableName[kCountedStorage];
  SqlFormOfHostName(hostName, tableName);
  const SqlNameRules rules = ReadSqlNameRules(connection->connection);
  // The form is kept for TableExists, which compares plain and quoted names differently. A refused
  // name ends the command here, so the later AppendSqlName calls for the table can ignore their
  // result.
  const SqlNameForm tableForm = ClassifySqlName(View(tableName), rules);
  if (tableForm == SqlNameForm::kRefused) {
    ReportErrorWithSuffix(kErrUnsafeSqlName, CountedToString(hostName).c_str());
    return -1;
  }

  // The CREATE TABLE text, built (type look-ups included) before anything
  // is dropped, so that a table is never dropped for a text that cannot be built.
  tb::OwnedHandle create(NewTextBuffer());
  tb::OwnedHandle columnsBlock(tb::NewHandle(0));
  if (!create.get() || !columnsBlock.get()) {
    ReportError(kErrNoMemory);
    return -1;
  }
  TextBuffer text = create.get();
  BufAppendText("CREATE TABLE ", text);
  AppendSqlName(View(tableName), rules, text);
  std::int16_t columnCount = 0;
  const std::int16_t fields = CountFields(table);
  for (std::int16_t f = 1; f <= fields; ++f) {
    FieldInfo info;
    GetFieldInfo(table, f, &info);
    SQLSMALLINT sqlType = SqlTypeForField(info.kind, options);
    if (sqlType == 0) continue;
    Column column;
    SqlFormOfHostName(info.name, column.name);
    if (ClassifySqlName(View(column.name), rules) == SqlNameForm::kRefused) {
      ReportErrorWithSuffix(kErrUnsafeSqlName, CountedToString(info.name).c_str());
      return -1;
    }
    Byte typeName[kCountedStorage];
    TypeNameLookup found;
    if (sqlType == SQL_DOUBLE) {
      // SQL_REAL is single precision: a host real keeps its digits only in
      // a double. Drivers that call their double SQL_FLOAT list no SQL_DOUBLE.
      found = LookUpTypeName(st, SQL_DOUBLE, 0, false, typeName);
      // Only an empty list leads on to the next type; a driver error ends the chain. The last call
      // alone passes true, so 1046 is reported once, when none of the three types is listed.
      if (found == TypeNameLookup::kNoRows) found = LookUpTypeName(st, SQL_FLOAT, 0, false, typeName);
      if (found == TypeNameLookup::kNoRows) found = LookUpTypeName(st, SQL_REAL, 0, true, typeName);
    } else {
      found = LookUpTypeName(st, sqlType, info.alphaLength, true, typeName);
    }
    // kRanOut passes this test: 1046 has been reported, yet the last row's name is still used for
    // the column. An empty list is caught by its empty name.
    if (found == TypeNameLookup::kFailed || typeName[0] == 0) return -1;

    // Counting the columns written, not the fields, puts the opening parenthesis before the first
    // real column even when earlier fields were left out.
    BufAppendChar(columnCount == 0 ? '(' : ',', text);
    AppendSqlName(View(column.name), rules, text);
    BufAppendChar(' ', text);
    BufAppendCounted(typeName, text);
    if (sqlType == SQL_VARCHAR) {
      Byte digits[16];
      tb::NumToString(info.alphaLength, digits);
      BufAppendChar('(', text);
      BufAppendCounted(digits, text);
      BufAppendChar(')', text);
    }
    const bool mandatory = (info.attributes2 & kMandatoryBit) != 0 || info.kind == kBoolean;
    BufAppendText(mandatory ? " NOT NULL" : " NULL", text);
    column.indexed = info.indexed;
    column.unique = (info.attributes1 & kUniqueBit) != 0;
    BufAppendBytes(&column, sizeof column, columnsBlock.get());
    ++columnCount;
  }
  BufAppendChar(')', text);
  if (tb::MemError() != tb::noErr) {
    ReportError(kErrNoMemory);
    return -1;
  }

  // The catalog is searched only when the drop bit is set. A search that fails answers false, so
  // no DROP is sent in that case.
  if ((options & kCreateDropExisting) && TableExists(st, View(tableName), tableForm, rules)) {
    tb::OwnedHandle drop(NewTextBuffer());
    if (drop.get()) {
      Byte prefix[kCountedStorage];
      tb::GetIndString(prefix, kTableStatementList, kDropPrefixItem);
      BufAppendCounted(prefix, drop.get());
      AppendSqlName(View(tableName), rules, drop.get());
      // A failed drop was reported; creation goes on (and normally fails).
      if (tb::MemError() == tb::noErr) ExecuteText(st, drop.get());
    }
  }

  if (!ExecuteText(st, text)) return -1;

  Byte pattern[kCountedStorage];
  tb::GetIndString(pattern, kNamesList, kIndexTemplateItem);
  // The narrowing to a signed 16-bit value turns 65535 into -1, which AppendIndexName treats like
  // every limit below 4: the names are not cut.
  const std::int32_t limit = static_cast<std::int16_t>(ReadInfoNumber(connection->connection,
                                                                      SQL_MAX_QUALIFIER_NAME_LEN));
  std::int32_t counter = 1;
  for (std::int16_t i = 0; i < columnCount; ++i) {
    Column column;
    // The handle is dereferenced afresh on each pass, since the allocations in this loop may move
    // a relocatable block.
    std::memcpy(&column, *columnsBlock.get() + std::ptrdiff_t(i) * std::ptrdiff_t(sizeof column),
                sizeof column);
    if (!column.indexed) continue;
    tb::OwnedHandle indexName(NewTextBuffer());
    tb::OwnedHandle index(NewTextBuffer());
    if (!indexName.get() || !index.get()) {
      ReportError(kErrNoMemory);
      break;
    }
    // The counter advances for each indexed column, even if its name is then refused or its index
    // fails: after a refused second name, the third still gets 3.
    AppendIndexName(View(pattern), View(tableName), View(column.name), counter++, limit,
                    indexName.get());
    BufAppendText(column.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ", index.get());
    if (!AppendSqlName(BufView(indexName.get()), rules, index.get())) {
      ReportErrorWithSuffix(kErrUnsafeSqlName, std::string(BufView(indexName.get())).c_str());
      continue;
    }
    BufAppendText(" ON ", index.get());
    AppendSqlName(View(tableName), rules, index.get());
    BufAppendText(" (", index.get());
    AppendSqlName(View(column.name), rules, index.get());
    BufAppendChar(')', index.get());
    if (tb::MemError() != tb::noErr) {
      ReportError(kErrNoMemory);
      break;
    }
    // A failed index was reported; the next one is still tried.
    ExecuteText(st, index.get());
  }
  return 1;
}

}  // namespace quill
