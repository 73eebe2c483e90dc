/*
 * Runs ODBC connections and statements for a host that knows them by number: connecting registers
 * a record and returns an ID, and closing takes the connection's statements down with it. A
 * statement is allocated on a connection, then prepared and executed or executed directly, and
 * afterwards fetched from, described or asked for counts. Its phase field records how far it has
 * come, and its binding list ties host data to the current text or result. Commands that answer in
 * text use counted strings, with the length in the first byte, and driver failures mostly go
 * through two small reporting helpers. The login timeout lives in shared plug-in state, not in a
 * connection, because it must be known before one exists. The last part answers which driver
 * functions a command needs, from a resource table.
 */
#include "odbc/sessions.h"

#include <cassert>
#include <cstring>
#include <new>

#include "entry/plugin_state.h"
#include "errors/errors.h"
#include "odbc/odbc_api.h"
#include "odbc/odbc_binding.h"
#include "text/counted.h"
#include "toolbox/memory.h"
#include "toolbox/resources.h"
#include "toolbox/screen.h"
#include "trace/trace.h"
#include "transfer/binding.h"
#include "transfer/parameters.h"

namespace quill {

namespace {


// The three name lists are indexed directly by command, function or information number, counting
// from 1, so the order of their strings must match those numbers.
constexpr std::int16_t kCommandNameList = 11760;
constexpr std::int16_t kFunctionNameList = 11778;
constexpr std::int16_t kInfoNameList = 11781;
constexpr tb::ResType kRequirementsType = tb::FourCC("COMP");
constexpr std::int16_t kRequirementsId = 11760;

// Bounds the 80-byte text buffers used for connecting: 79 characters and the terminating zero.
constexpr std::size_t kConnectFieldMax = 79;  // user, password, data source
// Counts characters without the length byte, so the stored setting takes up to 8 bytes.
constexpr std::size_t kLoginTimeoutMax = 7;

// Builds a T inside a zeroed toolbox block, or returns null when there is no memory. The block
// does not come from the ordinary heap, so it must go back through DisposeRecord and never through
// delete.
template <typename T>
T* NewRecord() {
  void* p = tb::NewPtrClear(sizeof(T));
  return p ? new (p) T() : nullptr;
}

// Undoes NewRecord: placement new needs the destructor called by hand before the block is given
// back. Null is ignored.
template <typename T>
void DisposeRecord(T* record) {
  if (record == nullptr) return;
  record->~T();
  tb::DisposePtr(reinterpret_cast<tb::Ptr>(record));
}

void SetEmpty(Byte* counted) {
  if (counted) counted[0] = 0;
}

// An answer into an out argument or result the host may not have given.
void CopyOut(const Byte* from, Byte* to) {
  if (to != nullptr) CopyCounted(from, to);
}

// Zeroing that the compiler may not drop.
void WipeBytes(void* p, std::size_t n) {
  // Writes through a volatile pointer count as observable, whereas a plain memset of a buffer that
  // is not read again may be optimized away.
  volatile Byte* v = static_cast<volatile Byte*>(p);
  while (n--) *v++ = 0;
}

// Drops the statement's bindings. The driver still holds the addresses of the
// parameter buffers just released: they are unbound too, so that no later
// execution reads released memory.
void DropBindings(StatementRecord* statement) {
  if (statement->bindingList == nullptr) return;
  DropBindingList(statement);
  if (statement->holder != nullptr) OdbcFreeStmt(statement->holder, SQL_RESET_PARAMS);
}

// Reads the statement's holder, so it has to run before the statement is released.
void ReportStatementFailure(SQLRETURN rc, StatementRecord* statement) {
  ReportOdbcFailure(rc, nullptr, statement->holder);
}

// Used also when a statement could not be allocated, since the diagnostics then belong to the
// connection.
void ReportConnectionFailure(SQLRETURN rc, ConnectionRecord* connection) {
  ReportOdbcFailure(rc, connection->connection, nullptr);
}

// A failed query counts as "not supported" and is not reported, so callers get a plain yes or no.
bool FunctionSupported(ConnectionRecord* connection, std::int16_t function) {
  SQLUSMALLINT supported = SQL_FALSE;
  SQLRETURN rc = OdbcGetFunctions(connection->connection, function, &supported);
  return OdbcSucceeded(rc) && supported == SQL_TRUE;
}

// Walks the records of 'COMP' 11760: count, then per record selector, n and
// n function numbers (16-bit, native order after the resource's swap).
template <typename Fn>
void ForEachRequirement(Fn fn) {
  // Calls fn once per record until it returns false. A missing resource means no calls at all. A
  // record with n = 3 takes 4 + 2 * 3 = 10 bytes, and the next one starts right after it.
  Handle resource = tb::GetResource(kRequirementsType, kRequirementsId);
  if (resource == nullptr) return;
  {
    // The raw pointer is good only while the handle is locked. The inner block ends the lock
    // before the resource is released below.
    tb::HandleLock lock(resource);
    const Byte* p = lock.get();
    std::size_t size = static_cast<std::size_t>(tb::GetHandleSize(resource));
    // Reads one 16-bit word, or returns false if it would run past the end of the resource. The
    // copy avoids any demand on alignment.
    auto word = [&](std::size_t offset, std::int16_t* out) {
      if (offset + 2 > size) return false;
      std::memcpy(out, p + offset, 2);
      return true;
    };
    std::int16_t count = 0;
    std::size_t offset = 0;
    if (word(offset, &count)) {
      offset += 2;
      for (std::int16_t r = 0; r < count; ++r) {
        std::int16_t selector, n;
        // A negative n must stop the walk here, because converting it to size_t below would give a
        // huge length.
        if (!word(offset, &selector) || !word(offset + 2, &n) || n < 0) break;
        offset += 4;
        // The whole function list has to fit before fn sees it, so fn can read n entries without
        // checking the size itself.
        if (offset + 2 * static_cast<std::size_t>(n) > size) break;
        if (!fn(selector, reinterpret_cast<const Byte*>(p + offset), n)) break;
        offset += 2 * static_cast<std::size_t>(n);
      }
    }
  }
  tb::ReleaseResource(resource);
}

// Entry i begins at byte 2 * i, so i = 3 reads bytes 6 and 7. The caller keeps i below the
// record's n.
std::int16_t FunctionAt(const Byte* functions, std::int16_t i) {
  std::int16_t f;
  std::memcpy(&f, functions + 2 * i, 2);
  return f;
}

}  // namespace

// States what a usable statement looks like. The need-data phase is deliberately absent from the
// list: no command may start on a statement while its data-at-execution exchange is running. The
// checks are asserts, so they vanish when NDEBUG is defined, and the cast to void then keeps the
// parameter from being reported as unused.
void CheckStatement(const StatementRecord* statement) {
  assert(statement != nullptr);
  assert(statement->tag == kStatementTag);
  assert(statement->holder != nullptr);
  assert(statement->phase == StatementPhase::kAllocated ||
         statement->phase == StatementPhase::kPrepared ||
         statement->phase == StatementPhase::kExecuted);
  (void)statement;
}

// ---------------------------------------------------------------------------
// Connections.

std::int32_t SqlConnectCommand(const Byte* user, const Byte* password, const Byte* dataSource) {
  static const Byte kEmpty[1] = {0};
  // A missing argument is treated as an empty counted string, so the length checks and copies
  // below need no null tests.
  if (user == nullptr) user = kEmpty;
  if (password == nullptr) password = kEmpty;
  if (dataSource == nullptr) dataSource = kEmpty;
  // Longer values do not fit the connect buffers; they are refused, never cut.
  if (user[0] > kConnectFieldMax || password[0] > kConnectFieldMax ||
      dataSource[0] > kConnectFieldMax) {
    ReportError(kErrConnectValueTooLong);
    return -1;
  }

  ConnectionRecord* record = NewRecord<ConnectionRecord>();
  if (record == nullptr) {
    ReportError(kErrNoMemory);
    return -1;
  }
  SQLHDBC connection = SQL_NULL_HDBC;
  SQLRETURN rc = OdbcAllocConnect(OdbcEnvironment(), &connection);
  if (!OdbcSucceeded(rc)) {
    // There is no connection handle yet to take diagnostics from, hence the two nulls.
    ReportOdbcFailure(rc, nullptr, nullptr);
    DisposeRecord(record);
    return -1;
  }
  const Byte* timeout = State().loginTimeout;
  // Must come before OdbcConnect, as a login timeout has no effect on a login already made. An
  // empty setting leaves the driver's default in place.
  if (timeout[0] != 0) OdbcSetConnectOption(connection, SQL_LOGIN_TIMEOUT, timeout);

  TraceUserName(user);
  TraceDataSourceName(dataSource);
  char userText[kConnectFieldMax + 1];
  char passwordText[kConnectFieldMax + 1];
  char sourceText[kConnectFieldMax + 1];
  CountedToText(user, userText);
  CountedToText(password, passwordText);
  CountedToText(dataSource, sourceText);

  // The driver may take its login time; the wait cursor says so.
  tb::SetWaitCursor();
  rc = OdbcConnect(connection, sourceText, userText, passwordText);
  tb::SetArrowCursor();
  // Wiped before the result is tested, so that the success path and every failure path leave no
  // password on the stack.
  WipeBytes(passwordText, sizeof passwordText);
  if (!OdbcSucceeded(rc)) {
    // The report comes before the handle is freed, because the diagnostics hang on that handle. No
    // disconnect is needed, as the connection was never opened.
    ReportOdbcFailure(rc, connection, nullptr);
    OdbcFreeConnect(connection);
    DisposeRecord(record);
    return -1;
  }

  record->tag = kConnectionTag;
  record->connection = connection;
  // Only ASCII a to z are raised, so "scott_1" becomes "SCOTT_1" and other bytes stay as they are.
  // The terminating zero is not copied; it comes from the zeroed record.
  for (std::size_t i = 0; userText[i] != 0; ++i) {
    char c = userText[i];
    record->ownerName[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  // Positions count from 1, which leaves 0 free to mean that no entry could be given.
  std::int16_t position = RegisterConnection(record);
  if (position == 0) {
    // No ID can be given: the connection is closed again rather than kept
    // unreachable.
    DisconnectAndFree(connection);
    DisposeRecord(record);
    ReportError(kErrNoMemory);
    return -1;
  }
  return kConnectionIdBase + position;
}

// Order matters: statements go first because their driver handles depend on the connection, then
// the contexts, then the driver connection itself. The table entry is freed while the record still
// exists, and the memory goes last. Null is ignored.
void CloseConnection(ConnectionRecord* connection) {
  if (connection == nullptr) return;
  ForEachStatementOf(connection, [](StatementRecord* s) { ReleaseStatement(s, true); });
  // The hook is optional, and it runs while the driver connection is still open.
  if (GetContextHooks().closeContextsOf) GetContextHooks().closeContextsOf(connection);
  DisconnectAndFree(connection->connection);
  FreeConnectionEntry(connection);
  // With the tag cleared, the record no longer passes for a live connection.
  connection->tag = 0;
  DisposeRecord(connection);
}

// ---------------------------------------------------------------------------
// Statements.

StatementRecord* AllocateStatement(ConnectionRecord* connection) {
  // Returns a statement that is not yet in any table; the caller registers it or releases it. Each
  // failure undoes what was built so far, reports once and returns null.
  StatementRecord* record = NewRecord<StatementRecord>();
  if (record == nullptr) {
    ReportError(kErrNoMemory);
    return nullptr;
  }
  record->tag = kStatementTag;
  std::memcpy(record->ownerName, connection->ownerName, sizeof connection->ownerName);
  // Forces a terminator in the last byte, whatever the copy brought.
  record->ownerName[sizeof record->ownerName - 1] = 0;
  auto* holder = reinterpret_cast<StatementHandleHolder*>(tb::NewPtrClear(sizeof(StatementHandleHolder)));
  if (holder == nullptr) {
    DisposeRecord(record);
    ReportError(kErrNoMemory);
    return nullptr;
  }
  SQLRETURN rc = OdbcAllocStmt(connection->connection, holder);
  if (!OdbcSucceeded(rc)) {
    // A driver may leave a handle behind even when allocation fails, so it is dropped before its
    // holder goes.
    if (holder->handle != SQL_NULL_HSTMT) OdbcFreeStmt(holder, SQL_DROP);
    tb::DisposePtr(reinterpret_cast<tb::Ptr>(holder));
    DisposeRecord(record);
    ReportConnectionFailure(rc, connection);
    return nullptr;
  }
  // From here the record owns the holder, and ReleaseStatement frees both.
  record->holder = holder;
  record->phase = StatementPhase::kAllocated;
  return record;
}

std::int32_t AllocateStatementCommand(ConnectionRecord* connection) {
  StatementRecord* record = AllocateStatement(connection);
  if (record == nullptr) return -1;
  std::int16_t position = RegisterStatement(connection, record);
  if (position == 0) {
    // The record never got an entry, so there is none to free; hence false.
    ReleaseStatement(record, false);
    ReportError(kErrNoMemory);
    return -1;
  }
  return kStatementIdBase + position;
}

// Frees the bindings, the driver handle, the table entry and the record, in that order. Bindings
// come first because unbinding still needs the driver handle. Pass freeEntry as false for a
// statement that was never registered. The pointer is dead afterwards.
void ReleaseStatement(StatementRecord* statement, bool freeEntry) {
  if (statement == nullptr) return;
  DropBindings(statement);
  if (statement->holder != nullptr) {
    OdbcFreeStmt(statement->holder, SQL_DROP);
    tb::DisposePtr(reinterpret_cast<tb::Ptr>(statement->holder));
    statement->holder = nullptr;
  }
  if (freeEntry) FreeStatementEntry(statement);
  statement->tag = 0;
  DisposeRecord(statement);
}

std::int32_t PrepareStatement(StatementRecord* statement, const HostText* text) {
  // The text is tested before the statement, so when both are missing the caller gets the empty
  // SQL error.
  if (text == nullptr || text->length == 0) {
    ReportError(kErrEmptySql);
    return -1;
  }
  if (statement == nullptr) {
    ReportError(kErrNoStatementRecord);
    return -1;
  }
  CheckStatement(statement);
  // Bindings belong to the previous text and must not reach the new one.
  DropBindings(statement);
  SQLRETURN rc = OdbcPrepare(statement->holder, text->block, text->length);
  if (!OdbcSucceeded(rc)) {
    // A failed prepare leaves nothing to execute, even if an earlier text had been prepared, so
    // the phase falls back.
    statement->phase = StatementPhase::kAllocated;
    ReportStatementFailure(rc, statement);
    return -1;
  }
  statement->phase = StatementPhase::kPrepared;
  return 1;
}

namespace {

// The data-at-execution exchange after SQL_NEED_DATA: 1 when the driver has
// every value, -1 after the error was reported.
std::int32_t SendDataAtExecution(StatementRecord* statement, StatementPhase ifStopped) {
  // Each pass asks the driver which parameter it wants; the token identifies it, and
  // SendParameterData supplies it. With two such parameters OdbcParamData is called three times:
  // twice it answers SQL_NEED_DATA, and the third call completes the execution.
  statement->phase = StatementPhase::kNeedData;
  for (;;) {
    SQLPOINTER token = nullptr;
    SQLRETURN rc = OdbcParamData(statement->holder, &token);
    if (OdbcSucceeded(rc)) {
      statement->phase = StatementPhase::kExecuted;
      return 1;
    }
    if (rc != SQL_NEED_DATA) {
      ReportStatementFailure(rc, statement);
      break;
    }
    // The sender reports its own failure (a plug-in error or the driver's
    // diagnostic of SQLPutData); it is not reported a second time.
    if (SendParameterData(statement, token) != 1) break;
  }
  // Leave the need-data state so the statement can be used again.
  OdbcCancel(statement->holder);
  // The caller chooses the phase to return to: allocated after direct execution, prepared when a
  // prepared text remains.
  statement->phase = ifStopped;
  return -1;
}

}  // namespace

// Runs either new SQL text or the text prepared earlier, and returns 1 or -1. Direct mode discards
// the old bindings; otherwise text and length are ignored and the bindings stay, since they supply
// the parameters. When the driver asks for data, SendDataAtExecution takes over and sets the final
// phase itself.
std::int32_t ExecuteStatement(StatementRecord* statement, Handle text, std::int32_t length,
                              std::int32_t mode) {
  SQLRETURN rc;
  if (mode == kExecuteDirect) {
    if (length == 0 || text == nullptr) {
      ReportError(kErrEmptySql);
      return -1;
    }
    if (statement == nullptr) {
      ReportError(kErrNoStatementRecord);
      return -1;
    }
    CheckStatement(statement);
    DropBindings(statement);
    rc = OdbcExecDirect(statement->holder, text, length);
    if (rc == SQL_NEED_DATA) return SendDataAtExecution(statement, StatementPhase::kAllocated);
    if (!OdbcSucceeded(rc)) {
      // Direct execution replaces any prepared text, so after a failure the statement counts as
      // merely allocated.
      statement->phase = StatementPhase::kAllocated;
      ReportStatementFailure(rc, statement);
      return -1;
    }
  } else {
    if (statement == nullptr) {
      ReportError(kErrNoStatementRecord);
      return -1;
    }
    CheckStatement(statement);
    // Has to precede OdbcExecute, which is when the driver looks at the parameter lengths.
    AnnounceParameterLengths(statement);
    rc = OdbcExecute(statement->holder);
    if (rc == SQL_NEED_DATA) return SendDataAtExecution(statement, StatementPhase::kPrepared);
    if (!OdbcSucceeded(rc)) {
      // The phase is left alone, because the prepared text outlives a failed execution and can be
      // run again.
      ReportStatementFailure(rc, statement);
      return -1;
    }
  }
  statement->phase = StatementPhase::kExecuted;
  return 1;
}

// Returns 1 for a row, 0 after the last row and -1 otherwise. Without bindings, moving to the row
// is all there is to do; with them, the row must also be transferred, and any answer but 1 from
// the transfer becomes -1.
std::int32_t FetchCommand(StatementRecord* statement) {
  CheckStatement(statement);
  SQLRETURN rc = OdbcFetch(statement->holder);
  if (OdbcSucceeded(rc)) {
    if (statement->bindingList == nullptr) return 1;
    return TransferRow(statement, nullptr, false) == 1 ? 1 : -1;
  }
  if (rc == SQL_NO_DATA_FOUND) return 0;
  return -1;
}

std::int32_t MoreResultsCommand(StatementRecord* statement) {
  CheckStatement(statement);
  // Bindings describe the result set being left, so they go before the driver moves to the next
  // one.
  DropBindings(statement);
  SQLRETURN rc = OdbcMoreResults(statement->holder);
  if (OdbcSucceeded(rc)) return 1;
  if (rc == SQL_NO_DATA_FOUND) return 0;
  ReportStatementFailure(rc, statement);
  return -1;
}

namespace {

// A 16-bit count of the statement (result columns, parameters), or -1 after
// the statement's diagnostics were reported.
std::int32_t CountOf(StatementRecord* statement,
                     SQLRETURN (*count)(StatementHandleHolder*, SQLSMALLINT*)) {
  // The driver call comes in as a function pointer, so both counts share the same check and error
  // path.
  CheckStatement(statement);
  SQLSMALLINT n = 0;
  SQLRETURN rc = count(statement->holder, &n);
  if (OdbcSucceeded(rc)) return n;
  ReportStatementFailure(rc, statement);
  return -1;
}

}  // namespace

std::int32_t NumResultColsCommand(StatementRecord* statement) {
  return CountOf(statement, OdbcNumResultCols);
}

std::int32_t NumParamsCommand(StatementRecord* statement) {
  return CountOf(statement, OdbcNumParams);
}

std::int32_t RowCountCommand(StatementRecord* statement) {
  CheckStatement(statement);
  SQLLEN count = 0;
  SQLRETURN rc = OdbcRowCount(statement->holder, &count);
  if (OdbcSucceeded(rc)) {
    // SQLLEN can be wider than the 32-bit answer, so the count is clamped: 3000000000 becomes
    // 2147483647, and -5 becomes -1. A driver's own -1, meaning that the count is not available,
    // passes through unchanged.
    if (count > INT32_MAX) return INT32_MAX;
    if (count < -1) return -1;
    return static_cast<std::int32_t>(count);
  }
  ReportStatementFailure(rc, statement);
  return -1;
}

std::int32_t DescribeColumnCommand(StatementRecord* statement, std::int16_t column, Byte* name,
                                   std::int16_t* sqlType) {
  CheckStatement(statement);
  // Room for the longest counted string: one length byte and 255 characters.
  Byte answer[256] = {0};
  SQLSMALLINT type = 0;
  SQLRETURN rc = OdbcDescribeCol(statement->holder, static_cast<SQLUSMALLINT>(column), answer,
                                 &type, nullptr, nullptr, nullptr);
  if (!OdbcSucceeded(rc)) {
    // The name is emptied on failure so the host does not take an old value for an answer.
    SetEmpty(name);
    ReportStatementFailure(rc, statement);
    return -1;
  }
  CopyOut(answer, name);
  if (sqlType) *sqlType = type;
  TraceResultString23(answer);
  TraceResultNumber24(type);
  return 1;
}

std::int32_t DescribeParamCommand(StatementRecord* statement, std::int16_t number,
                                  std::int16_t* sqlType) {
  CheckStatement(statement);
  SQLSMALLINT type = 0;
  SQLULEN precision = 0;
  SQLSMALLINT scale = 0, nullable = 0;
  // Some drivers write the size fields even when not asked; give them room.
  SQLRETURN rc = OdbcDescribeParam(statement->holder, static_cast<SQLUSMALLINT>(number), &type,
                                   &precision, &scale, &nullable);
  if (!OdbcSucceeded(rc)) {
    ReportStatementFailure(rc, statement);
    return -1;
  }
  // The type is optional for the caller but is traced either way.
  if (sqlType) *sqlType = type;
  TraceResultNumber42(type);
  return 1;
}

void ColumnAttributeCommand(StatementRecord* statement, std::int16_t column,
                            std::int16_t descriptorType, Byte* result) {
  CheckStatement(statement);
  Byte answer[256] = {0};
  SQLRETURN rc = OdbcColAttributes(statement->holder, static_cast<SQLUSMALLINT>(column),
                                   descriptorType, answer, 79);
  if (OdbcSucceeded(rc)) {
    CopyOut(answer, result);
    return;
  }
  // Nothing is returned to signal failure, so the host sees an empty result together with the
  // reported error.
  SetEmpty(result);
  ReportStatementFailure(rc, statement);
}

void SetCursorNameCommand(StatementRecord* statement, const Byte* name) {
  CheckStatement(statement);
  static const Byte kEmpty[1] = {0};
  if (name == nullptr) name = kEmpty;
  // The driver gets the characters after the length byte, with that byte as their count. A null
  // name arrives as length 0.
  SQLRETURN rc = OdbcSetCursorName(statement->holder, name + 1, name[0]);
  if (!OdbcSucceeded(rc)) ReportStatementFailure(rc, statement);
}

void GetCursorNameCommand(StatementRecord* statement, Byte* result) {
  CheckStatement(statement);
  // One byte more than the driver is told about, so the text stays terminated even if all 256
  // bytes are filled.
  SQLCHAR buffer[257] = {0};
  SQLSMALLINT length = 0;
  SQLRETURN rc = OdbcGetCursorName(statement->holder, buffer, 256, &length);
  if (!OdbcSucceeded(rc)) {
    SetEmpty(result);
    ReportStatementFailure(rc, statement);
    return;
  }
  // ODBC reports the full length of a name even when it had to cut it. A reported 300 is first
  // limited to 255, the most a counted string can hold, and then to the characters really in the
  // buffer. A negative length gives 0.
  std::size_t n = std::min<std::size_t>(length < 0 ? 0 : length, 255);
  n = std::min(n, std::strlen(reinterpret_cast<char*>(buffer)));
  if (result) {
    std::memcpy(result + 1, buffer, n);
    result[0] = static_cast<Byte>(n);
  }
}

void CancelCommand(StatementRecord* statement) {
  CheckStatement(statement);
  CancelStatement(statement->holder);
}

void TransactCommand(ConnectionRecord* connection, std::int16_t completionType) {
  // Passing the connection along with the environment limits the commit or rollback to this one
  // connection.
  SQLRETURN rc = OdbcTransact(OdbcEnvironment(), connection->connection, completionType);
  if (!OdbcSucceeded(rc)) ReportConnectionFailure(rc, connection);
}

// ---------------------------------------------------------------------------
// Options.

void GetConnectOptionCommand(ConnectionRecord* connection, std::int16_t option, Byte* result) {
  // Answered from the shared setting before the connection is looked at, so it works with no
  // connection open.
  if (option == SQL_LOGIN_TIMEOUT) {
    CopyOut(State().loginTimeout, result);
    return;
  }
  if (connection == nullptr) {
    SetEmpty(result);
    return;
  }
  Byte answer[256] = {0};
  SQLRETURN rc = OdbcGetConnectOption(connection->connection, option, answer);
  if (!OdbcSucceeded(rc)) {
    SetEmpty(result);
    ReportConnectionFailure(rc, connection);
    return;
  }
  CopyOut(answer, result);
}

std::int32_t SetConnectOptionCommand(ConnectionRecord* connection, std::int16_t option,
                                     const Byte* value) {
  static const Byte kEmpty[1] = {0};
  if (value == nullptr) value = kEmpty;
  if (option == SQL_LOGIN_TIMEOUT) {
    // The setting holds 7 characters; a longer value is refused, not cut.
    if (value[0] > kLoginTimeoutMax) {
      ReportError(kErrConnectValueTooLong);
      return -1;
    }
    // Copies the length byte and the characters: a value of "15" takes 3 bytes, the longest
    // allowed takes 8. Connections already open are not touched; SqlConnectCommand applies the
    // setting to later ones.
    std::memcpy(State().loginTimeout, value, value[0] + 1u);
    return 1;
  }
  // Every option but the login timeout belongs to a connection, so one is required from here on.
  if (connection == nullptr) return -1;
  return OdbcSetConnectOption(connection->connection, option, value);
}

void GetStmtOptionCommand(StatementRecord* statement, std::int16_t option, Byte* result) {
  CheckStatement(statement);
  Byte answer[256] = {0};
  SQLRETURN rc = OdbcGetStmtOption(statement->holder, option, answer);
  if (!OdbcSucceeded(rc)) {
    SetEmpty(result);
    ReportStatementFailure(rc, statement);
    return;
  }
  CopyOut(answer, result);
}

// Returns the driver wrapper's answer as it is. A null value is sent as an empty counted string.
std::int32_t SetStmtOptionCommand(StatementRecord* statement, std::int16_t option,
                                  const Byte* value) {
  CheckStatement(statement);
  static const Byte kEmpty[1] = {0};
  return OdbcSetStmtOption(statement->holder, option, value ? value : kEmpty);
}

// ---------------------------------------------------------------------------
// Information and function support.

void GetInfoCommand(ConnectionRecord* connection, std::int16_t type, Byte* name, Byte* result) {
  // The name is looked up before the refusal below, so the host learns what it asked for even when
  // the answer is withheld. Numbers outside the list leave the name untouched.
  if (name != nullptr && type >= 1 && type <= 114) tb::GetIndString(name, kInfoNameList, type);
  switch (type) {
    case 3: case 4: case 5: case 9: case 12: case 15: case 76:
    case 78: case 79: case 80: case 81: case 83: case 84:
      // Handles and other answers that mean nothing to a host method.
      SetEmpty(result);
      ReportError(kErrInfoRefused);
      return;
    default:
      break;
  }
  Byte answer[256] = {0};
  SQLRETURN rc = OdbcGetInfo(connection->connection, type, answer);
  if (!OdbcSucceeded(rc)) {
    ReportConnectionFailure(rc, connection);
    return;
  }
  CopyOut(answer, result);
}

std::int32_t GetFunctionCommand(ConnectionRecord* connection, std::int16_t function, Byte* name) {
  // Emptied first, so each early return leaves no stale name behind.
  SetEmpty(name);
  if (function < 1 || function > 72) {
    ReportError(kErrOutOfRange);
    return -1;
  }
  SQLUSMALLINT supported = SQL_FALSE;
  SQLRETURN rc = OdbcGetFunctions(connection->connection, function, &supported);
  // Here -1 means the driver could not be asked, as distinct from 0 for a function it lacks.
  if (!OdbcSucceeded(rc)) return -1;
  if (name != nullptr) tb::GetIndString(name, kFunctionNameList, function);
  return supported == SQL_TRUE ? 1 : 0;
}

// Copies at most room function numbers but returns the record's full count: with n = 5 and room =
// 3 it copies 3 and returns 5. The answer is -1 when no record has this selector, while 0 means a
// command that needs no functions.
std::int32_t CommandRequirements(std::int16_t selector, std::int16_t* functions,
                                 std::int32_t room) {
  std::int32_t found = -1;
  ForEachRequirement([&](std::int16_t sel, const Byte* list, std::int16_t n) {
    // True moves on to the next record; false below ends the walk at the first match.
    if (sel != selector) return true;
    found = n;
    for (std::int16_t i = 0; i < n && i < room; ++i) functions[i] = FunctionAt(list, i);
    return false;
  });
  return found;
}

std::int32_t CommandSupportCommand(ConnectionRecord* connection, std::int16_t command,
                                   Byte* name) {
  if (command < 1 || command > 78) {
    ReportError(kErrOutOfRange);
    return 0;
  }
  std::int16_t functions[128];
  std::int32_t n = CommandRequirements(command, functions, 128);
  // A command without a record counts as unsupported. One with an empty list passes the loop below
  // and counts as supported.
  if (n < 0) return 0;
  if (name != nullptr) tb::GetIndString(name, kCommandNameList, command);
  bool all = true;
  for (std::int32_t i = 0; i < n && i < 128; ++i)
    if (!FunctionSupported(connection, functions[i])) all = false;
  return all ? 1 : 0;
}

// Writes its findings to the trace. A positive command reports that command alone, function by
// function; 0 does the same for every record; -1 lists just the commands for which some function
// is missing.
void FunctionSupportReport(ConnectionRecord* connection, std::int16_t command) {
  if (command < -1 || command > 78) {
    ReportError(kErrOutOfRange);
    return;
  }
  ForEachRequirement([&](std::int16_t selector, const Byte* list, std::int16_t n) {
    if (command > 0 && selector != command) return true;
    bool all = true;
    // The verdict is needed before anything is written, so the functions are checked first and
    // supported commands leave no lines.
    if (command == -1) {
      for (std::int16_t i = 0; i < n; ++i)
        if (!FunctionSupported(connection, FunctionAt(list, i))) all = false;
      if (!all) {
        TraceCommandHeader(selector);
        TraceCommandSupport(false);
      }
      return true;
    }
    TraceCommandHeader(selector);
    for (std::int16_t i = 0; i < n; ++i) {
      std::int16_t f = FunctionAt(list, i);
      bool supported = FunctionSupported(connection, f);
      TraceFunctionSupport(f, supported);
      if (!supported) all = false;
    }
    TraceCommandSupport(all);
    // Goes on to the next record only when all were asked for; a single command is finished after
    // its match.
    return command == 0;
  });
}

void NativeSqlCommand(ConnectionRecord* connection, HostText* text) {
  SQLRETURN rc = OdbcNativeSql(connection->connection, text);
  if (!OdbcSucceeded(rc)) {
    ReportConnectionFailure(rc, connection);
    return;
  }
  // Reached only on success, so a statement the driver rejected is not traced here.
  TraceSqlText(text);
}

}  // namespace quill
