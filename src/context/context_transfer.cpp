#include "context/context_transfer.h"

#include <cstring>
#include <vector>

#include "context/context_sql.h"
#include "errors/errors.h"
#include "host/host_values.h"
#include "odbc/binding_list.h"
#include "odbc/odbc_api.h"
#include "odbc/owned.h"
#include "odbc/statements.h"
#include "text/counted.h"
#include "toolbox/memory.h"
#include "toolbox/text.h"
#include "trace/trace.h"
#include "transfer/binding.h"
#include "transfer/parameters.h"
#include "transfer/type_mapping.h"
#include "transfer/value_kinds.h"

namespace quill {
namespace {

// Room for one kept key value read as text.
constexpr SQLLEN kKeyRoom = 1024;

// The key values of the row the cursor is on; a key that cannot be read
// leaves the row without a usable key (a write then reports 1061).
void KeepKey(Context* context) {
  StatementHandleHolder* holder = context->cursorStatement->holder;
  for (KeyColumn& k : context->keys) {
    char buffer[kKeyRoom] = {0};
    SQLLEN length = 0;
    const SQLRETURN rc =
        OdbcGetData(holder, SQLUSMALLINT(k.column), SQL_C_CHAR, buffer, kKeyRoom, &length);
    k.isNull = !OdbcSucceeded(rc) || length == SQL_NULL_DATA;
    k.value = k.isNull ? std::string() : std::string(buffer);
  }
}

void ForgetKey(Context* context) {
  context->rowCurrent = false;
  for (KeyColumn& k : context->keys) {
    k.isNull = true;
    k.value.clear();
  }
}

// Record mode of a multi-row fetch: the table of the first binding when it
// names a field, else 0.
std::int16_t RecordModeTable(const Context* context, std::int32_t count) {
  if (count == 1 || BindingCount(context->bindings) == 0) return 0;
  return BindingAt(context->bindings, 0)->hostTable;
}

// One SQLExtendedFetch and the row's transfer: 1 a row, 0 no more rows, -1
// after an error was reported.
std::int32_t FetchOne(Context* context, std::int16_t fetchType, std::int32_t row) {
  StatementHandleHolder* holder = context->cursorStatement->holder;
  const SQLRETURN rc = OdbcExtendedFetch(holder, SQLUSMALLINT(fetchType), SQLLEN(row),
                                         &context->rowsFetched, &context->rowStatus);
  if (rc == SQL_NO_DATA_FOUND) {
    ForgetKey(context);
    return 0;
  }
  if (!OdbcSucceeded(rc)) {
    ForgetKey(context);
    ReportOdbcFailure(rc, SQL_NULL_HDBC, holder);
    return -1;
  }
  // The key is read after the bound columns (their SELECT positions follow
  // them); a row whose transfer failed keeps no key, so no write can reach
  // the row fetched before it.
  ForgetKey(context);
  if (TransferRow(holder, context->bindings, nullptr, false) != 1) return -1;
  context->rowCurrent = true;
  KeepKey(context);
  return 1;
}

// Size of a native scalar C value.
SQLLEN NativeSize(std::int16_t cType) {
  switch (cType) {
    case kCLong: return 4;
    case kCShort: return 2;
    case kCDouble: return 8;
    case kCTimestamp: return SQLLEN(sizeof(SQL_TIMESTAMP_STRUCT));
    default: return 0;
  }
}

// Numbers and dates are read now and bound as native values instead of data
// at execution: MariaDB Connector/ODBC 3.1 sends data at execution as long
// data, which the server refuses for numeric and date parameters. The empty
// date and an unreadable value are NULL. False when the value is not such a
// scalar (it stays for data at execution).
bool BindScalarNow(StatementHandleHolder* holder, ColumnBinding& p, SQLLEN* cell,
                   bool* failed) {
  const KindTraits& traits = KindTraitsOf(p.hostType);
  const bool scalar =
      p.hostTable != 0
          ? (traits.fieldSlot == FieldSlot::kReal || traits.fieldSlot == FieldSlot::kInteger ||
             traits.fieldSlot == FieldSlot::kLong || traits.fieldSlot == FieldSlot::kDate)
          : (traits.variableSend == VariableSend::kNumber ||
             traits.variableSend == VariableSend::kDate);
  const SQLLEN size = NativeSize(p.parameterCType);
  if (!scalar || size == 0 || p.valueBuffer == nullptr) return false;
  const bool read = p.hostTable != 0 ? ReadFieldValue(p.hostTable, p.hostField, p.valueBuffer)
                                     : ReadVariableValue(p.variableName, p.valueBuffer, 0);
  *cell = read ? size : SQL_NULL_DATA;
  if (read && p.parameterCType == kCTimestamp) {
    SQL_TIMESTAMP_STRUCT ts;
    std::memcpy(&ts, p.valueBuffer, sizeof ts);
    if (ts.year == 0 && ts.month == 0 && ts.day == 0) *cell = SQL_NULL_DATA;
  }
  const SQLRETURN rc = OdbcBindParameter(holder, SQLUSMALLINT(p.number), SQL_PARAM_INPUT,
                                         p.parameterCType, p.sqlType,
                                         SQLULEN(SQLLEN(p.bufferLength)), p.scale, p.valueBuffer,
                                         size, cell);
  if (!OdbcSucceeded(rc)) {
    ReportOdbcFailure(rc, SQL_NULL_HDBC, holder);
    *failed = true;
  }
  return true;
}

// The host values of the bindings as input parameters 1..n of the write
// statement, each with its host type (native C types). `cells` holds the
// length cells of the values bound at once.
bool BindHostValues(Context* context, StatementRecord* write, std::vector<SQLLEN>* cells) {
  const std::int16_t count = BindingCount(context->bindings);
  cells->assign(std::size_t(count), 0);
  write->bindingList = NewBindingList();
  if (write->bindingList == nullptr || !GrowHandleTable(write->bindingList, count)) {
    ReportError(kErrNoMemory);
    return false;
  }
  tb::HandleLock lockSource(context->bindings);
  tb::HandleLock lockTarget(write->bindingList);
  for (std::int16_t i = 0; i < count; ++i) {
    const ColumnBinding& from = *BindingAt(context->bindings, i);
    ColumnBinding& p = *BindingAt(write->bindingList, i);
    std::memset(static_cast<void*>(&p), 0, sizeof p);
    p.hostTable = from.hostTable;
    p.hostField = from.hostField;
    p.hostType = from.hostType;
    std::memcpy(p.variableName, from.variableName, sizeof p.variableName);
    std::memcpy(p.columnName, from.columnName, sizeof p.columnName);
    p.bindingKind = SQL_PARAM_INPUT;
    p.number = std::int16_t(i + 1);
    p.nativeFlag = 1;
    if (BindParameterSteps(write->holder, p) != 1) return false;
    bool failed = false;
    BindScalarNow(write->holder, p, &(*cells)[std::size_t(i)], &failed);
    if (failed) return false;
  }
  return true;
}

// The kept key values as the parameters after the host values. `cells` holds
// their length cells for as long as the statement runs.
bool BindKeyValues(Context* context, StatementRecord* write, SQLUSMALLINT first,
                   std::vector<SQLLEN>* cells) {
  cells->assign(context->keys.size(), 0);
  for (std::size_t i = 0; i < context->keys.size(); ++i) {
    KeyColumn& k = context->keys[i];
    (*cells)[i] = SQLLEN(k.value.size());
    const SQLRETURN rc = OdbcBindParameter(
        write->holder, SQLUSMALLINT(first + i), SQL_PARAM_INPUT, SQL_C_CHAR,
        k.sqlType != 0 ? k.sqlType : SQL_VARCHAR, SQLULEN(k.value.size() + 1), 0, k.value.data(),
        SQLLEN(k.value.size()), &(*cells)[i]);
    if (!OdbcSucceeded(rc)) {
      ReportOdbcFailure(rc, SQL_NULL_HDBC, write->holder);
      return false;
    }
  }
  return true;
}

bool KeyUsable(const Context* context) {
  if (!context->rowCurrent) return false;
  for (const KeyColumn& k : context->keys)
    if (k.isNull) return false;
  return true;
}

// Prepares, binds and executes the write statement's text; for keyed writes
// the row count must be at least 1.
std::int32_t RunWrite(Context* context, StatementRecord* write, ContextSqlKind kind) {
  BuildContextSql(context, kind);
  TextBuffer text = context->statementTexts[kind];
  if (text == nullptr) {
    ReportError(kErrNoMemory);
    return -1;
  }
  const std::int32_t length = std::int32_t(BufView(text).size()) - 1;
  HostText traced{std::uint16_t(length > 0xFFFF ? 0xFFFF : length), text};
  TraceSqlText(&traced);
  SQLRETURN rc = OdbcPrepare(write->holder, text, length);
  if (!OdbcSucceeded(rc)) {
    ReportOdbcFailure(rc, SQL_NULL_HDBC, write->holder);
    return -1;
  }
  write->phase = StatementPhase::kPrepared;
  std::vector<SQLLEN> valueCells, keyCells;
  if (kind != kDeleteSql && !BindHostValues(context, write, &valueCells)) return -1;
  const auto firstKey = SQLUSMALLINT(kind == kDeleteSql ? 1 : BindingCount(context->bindings) + 1);
  if (kind != kInsertSql && !BindKeyValues(context, write, firstKey, &keyCells)) return -1;
  if (ExecuteBoundStatement(write, nullptr, 0, kExecutePrepared) != 1) return -1;
  if (kind == kInsertSql) return 1;
  SQLLEN rows = 0;
  rc = OdbcRowCount(write->holder, &rows);
  if (!OdbcSucceeded(rc)) {
    ReportOdbcFailure(rc, SQL_NULL_HDBC, write->holder);
    return -1;
  }
  if (rows < 1) {
    ReportError(kErrNoRowWritten);
    return -1;
  }
  return 1;
}

// A statement option in effect as a number; -1 when it cannot be read.
std::int32_t StmtOptionNumber(StatementHandleHolder* holder, std::int16_t option) {
  Byte answer[256] = {0};
  if (!OdbcSucceeded(OdbcGetStmtOption(holder, option, answer)) || answer[0] == 0) return -1;
  std::int32_t value = -1;
  tb::StringToNum(answer, &value);
  return value;
}

// The major ODBC version the driver conforms to (SQL_DRIVER_ODBC_VER "03.51");
// 0 when unknown.
int DriverOdbcMajor(SQLHDBC connection) {
  Byte answer[256] = {0};
  if (!OdbcSucceeded(OdbcGetInfo(connection, SQL_DRIVER_ODBC_VER, answer)) || answer[0] < 2)
    return 0;
  const auto digit = [](Byte b) { return b >= '0' && b <= '9'; };
  if (!digit(answer[1]) || !digit(answer[2])) return 0;
  return (answer[1] - '0') * 10 + (answer[2] - '0');
}

SQLUSMALLINT CursorAttributesInfo(std::int32_t cursorType) {
  switch (cursorType) {
    case SQL_CURSOR_KEYSET_DRIVEN: return SQL_KEYSET_CURSOR_ATTRIBUTES1;
    case SQL_CURSOR_DYNAMIC: return SQL_DYNAMIC_CURSOR_ATTRIBUTES1;
    case SQL_CURSOR_STATIC: return SQL_STATIC_CURSOR_ATTRIBUTES1;
    default: return SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1;
  }
}

// The host values of the bindings, read now and bound to the cursor's columns
// 1..n for an SQLSetPos update, in `list` (owned by the caller). Values are
// not sent at execution: psqlODBC 13.02 crashes at the next SQLSetPos after
// one whose exchange was cancelled (a value refused on the way).
bool BindCursorColumns(Context* context, StatementHandleHolder* holder, Handle list) {
  const std::int16_t count = BindingCount(context->bindings);
  if (!GrowHandleTable(list, count) || BindingCount(list) != count) {
    ReportError(kErrNoMemory);
    return false;
  }
  tb::HandleLock lockSource(context->bindings);
  tb::HandleLock lockTarget(list);
  for (std::int16_t i = 0; i < count; ++i) {
    const ColumnBinding& from = *BindingAt(context->bindings, i);
    ColumnBinding& p = *BindingAt(list, i);
    std::memset(static_cast<void*>(&p), 0, sizeof p);
    p.hostTable = from.hostTable;
    p.hostField = from.hostField;
    p.hostType = from.hostType;
    std::memcpy(p.variableName, from.variableName, sizeof p.variableName);
    p.bindingKind = SQL_PARAM_INPUT;
    p.number = from.number;
    if (BindColumnForPut(holder, p) != 1) return false;
  }
  return true;
}

// Whether a successful SQLSetPos wrote the row: psqlODBC 13.02 answers
// success with information 01S03 (no rows updated or deleted) for a row
// deleted meanwhile, and a row count of 1 all the same; MariaDB Connector/ODBC
// 3.1 answers success and a row count of 0.
bool SetPosWroteRow(StatementHandleHolder* holder, SQLRETURN rc) {
  if (rc == SQL_SUCCESS_WITH_INFO) {
    Byte state[256] = {0}, message[256] = {0};
    std::int32_t native = 0;
    if (ReadOdbcDiagnostic(SQL_NULL_HDBC, holder, state, &native, message) &&
        CountedView(state) == "01S03")
      return false;
  }
  SQLLEN rows = 0;
  return !OdbcSucceeded(OdbcRowCount(holder, &rows)) || rows >= 1;
}

// UPDATE or DELETE of the row last fetched through the cursor itself.
std::int32_t WriteThroughCursor(Context* context, ContextSqlKind kind) {
  StatementHandleHolder* holder = context->cursorStatement->holder;
  Handle list = nullptr;
  // Nothing stays bound: the fetches read with SQLGetData, and the buffers go
  // with the list.
  auto release = ScopeGuard([&] {
    if (list != nullptr) OdbcFreeStmt(holder, SQL_UNBIND);
    DropBindingList(&list);
  });
  if (kind == kUpdateSql) {
    list = NewBindingList();
    if (list == nullptr) {
      ReportError(kErrNoMemory);
      return -1;
    }
    if (!BindCursorColumns(context, holder, list)) return -1;
  }
  const SQLRETURN rc =
      OdbcSetPos(holder, 1, kind == kUpdateSql ? SQL_UPDATE : SQL_DELETE, SQL_LOCK_NO_CHANGE);
  if (!OdbcSucceeded(rc)) {
    ReportOdbcFailure(rc, SQL_NULL_HDBC, holder);
    return -1;
  }
  if (!SetPosWroteRow(holder, rc)) {
    ReportError(kErrNoRowWritten);
    return -1;
  }
  return 1;
}

}  // namespace

void LearnCursorWrites(Context* context, StatementRecord* cursor) {
  context->cursorWrites = 0;
  if (!RowsAreTableRows(context)) return;
  const std::int32_t concurrency = StmtOptionNumber(cursor->holder, SQL_CONCURRENCY);
  if (concurrency < 0 || concurrency == SQL_CONCUR_READ_ONLY) return;
  SQLHDBC connection = context->connection->connection;
  SQLUINTEGER mask = 0;
  if (DriverOdbcMajor(connection) >= 3) {
    const std::int32_t cursorType = StmtOptionNumber(cursor->holder, SQL_CURSOR_TYPE);
    if (cursorType < 0) return;
    OdbcGetInfoNumber(connection, CursorAttributesInfo(cursorType), &mask);
    if ((mask & SQL_CA1_POS_UPDATE) != 0) context->cursorWrites |= kCursorUpdate;
    if ((mask & SQL_CA1_POS_DELETE) != 0) context->cursorWrites |= kCursorDelete;
  } else {
    OdbcGetInfoNumber(connection, SQL_POS_OPERATIONS, &mask);
    if ((mask & SQL_POS_UPDATE) != 0) context->cursorWrites |= kCursorUpdate;
    if ((mask & SQL_POS_DELETE) != 0) context->cursorWrites |= kCursorDelete;
  }
}

std::int32_t FetchContext(Context* context, std::int16_t fetchType, std::int32_t row,
                          std::int32_t count) {
  CheckContext(context);
  if (count < 0) {
    ReportError(kErrNegativeRowCount);
    return 0;
  }
  const std::int16_t table = RecordModeTable(context, count);
  if (table != 0) CreateNamedSet(table);
  void* setReference = nullptr;
  std::int32_t status = 1;
  std::int32_t rows = 0;
  while (status == 1 && (count == 0 || rows < count)) {
    if (table != 0 && !CreateRecord(table)) {
      ReportError(kErrCreateRecord);
      status = -1;
      break;
    }
    status = FetchOne(context, fetchType, row);
    if (status != 1) break;
    ++rows;
    if (table != 0) {
      if (!SaveRecord(table)) {
        ReportError(kErrSaveRecord);
        status = -1;
        break;
      }
      AddToNamedSet(table, &setReference);
    }
  }
  if (table != 0 && status != -1) {
    UseNamedSet(table);
    ClearNamedSet(table);
  }
  return status == -1 ? -1 : rows;
}

std::int32_t WriteContext(Context* context, ContextSqlKind kind) {
  CheckContext(context);
  if (BindingCount(context->bindings) == 0) {
    ReportError(kErrNoBindings);
    return -1;
  }
  if (kind != kInsertSql) {
    if (context->keys.empty()) {
      const std::uint8_t needed = kind == kUpdateSql ? kCursorUpdate : kCursorDelete;
      if ((context->cursorWrites & needed) == 0) {
        ReportError(kErrNoKey);
        return -1;
      }
      if (!context->rowCurrent) {
        ReportError(kErrNoRowWritten);
        return -1;
      }
      return WriteThroughCursor(context, kind);
    }
    if (!KeyUsable(context)) {
      ReportError(kErrNoRowWritten);
      return -1;
    }
  }
  StatementRecord* write = AllocateStatement(context->connection);
  if (write == nullptr) return -1;
  context->writeStatement = write;
  auto release = ScopeGuard([&] {
    context->writeStatement = nullptr;
    ReleaseStatement(write, false);
  });
  return RunWrite(context, write, kind);
}

}  // namespace quill
