#include "odbc/statements.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "errors/errors.h"
#include "odbc/binding_list.h"
#include "odbc/busy.h"
#include "odbc/odbc_api.h"
#include "odbc/owned.h"
#include "text/counted.h"
#include "toolbox/memory.h"

namespace quill {

namespace {

void SetEmpty(Byte* counted) {
  if (counted) counted[0] = 0;
}

// An answer into an out argument or result the host may not have given.
void CopyOut(const Byte* from, Byte* to) {
  if (to != nullptr) CopyCounted(from, to);
}

void ReportStatementFailure(SQLRETURN rc, StatementRecord* statement) {
  ReportOdbcFailure(rc, nullptr, statement->holder);
}

void ReportConnectionFailure(SQLRETURN rc, ConnectionRecord* connection) {
  ReportOdbcFailure(rc, connection->connection, nullptr);
}

}  // namespace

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
// Statements.

StatementRecord* AllocateStatement(ConnectionRecord* connection) {
  OwnedRecord<StatementRecord> record;
  OwnedRecord<StatementHandleHolder> holder;
  if (!record || !holder) {
    ReportError(kErrNoMemory);
    return nullptr;
  }
  record->tag = kStatementTag;
  std::memcpy(record->ownerName, connection->ownerName, sizeof connection->ownerName);
  record->ownerName[sizeof record->ownerName - 1] = 0;
  SQLRETURN rc = OdbcAllocStmt(connection->connection, holder.get());
  if (!OdbcSucceeded(rc)) {
    if (holder->handle != SQL_NULL_HSTMT) OdbcFreeStmt(holder.get(), SQL_DROP);
    ReportConnectionFailure(rc, connection);
    return nullptr;
  }
  record->holder = holder.release();
  record->phase = StatementPhase::kAllocated;
  return record.release();
}

std::int32_t AllocateStatementCommand(ConnectionRecord* connection) {
  StatementRecord* record = AllocateStatement(connection);
  if (record == nullptr) return -1;
  ErrorCode why = kErrNoMemory;
  std::int16_t position = RegisterStatement(connection, record, &why);
  if (position == 0) {
    ReleaseStatement(record, false);
    ReportError(why);
    return -1;
  }
  return kStatementIdBase + position;
}

void ReleaseStatement(StatementRecord* statement, bool freeEntry) {
  if (statement == nullptr) return;
  // The ID goes at once; a statement a running command uses is freed when
  // that command ends.
  if (freeEntry) FreeStatementEntry(statement);
  if (DeferRelease(statement->busy)) return;
  DropBindings(statement);
  if (statement->holder != nullptr) {
    OdbcFreeStmt(statement->holder, SQL_DROP);
    DisposeRecord(statement->holder);
    statement->holder = nullptr;
  }
  statement->tag = 0;
  DisposeRecord(statement);
}

namespace {

// A statement and its SQL text are there to run (1001 and 1002 reported
// otherwise); the statement's bindings of an earlier text are dropped.
bool ReadyForNewText(StatementRecord* statement, bool hasText) {
  if (!hasText) {
    ReportError(kErrEmptySql);
    return false;
  }
  if (statement == nullptr) {
    ReportError(kErrNoStatementRecord);
    return false;
  }
  CheckStatement(statement);
  DropBindings(statement);
  return true;
}

}  // namespace

std::int32_t PrepareStatement(StatementRecord* statement, const HostText* text) {
  if (!ReadyForNewText(statement, text != nullptr && text->length != 0)) return -1;
  SQLRETURN rc = OdbcPrepare(statement->holder, text->block, text->length);
  if (!OdbcSucceeded(rc)) {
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
std::int32_t SendDataAtExecution(StatementRecord* statement, StatementPhase ifStopped,
                                 ParameterSender sender) {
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
    if (sender == nullptr || sender(statement, token) != 1) break;
  }
  // Leave the need-data state so the statement can be used again.
  OdbcCancel(statement->holder);
  statement->phase = ifStopped;
  return -1;
}

}  // namespace

std::int32_t ExecuteStatement(StatementRecord* statement, Handle text, std::int32_t length,
                              std::int32_t mode, ParameterSender sender) {
  SQLRETURN rc;
  if (mode == kExecuteDirect) {
    if (!ReadyForNewText(statement, length != 0 && text != nullptr)) return -1;
    rc = OdbcExecDirect(statement->holder, text, length);
    if (rc == SQL_NEED_DATA) return SendDataAtExecution(statement, StatementPhase::kAllocated, sender);
    if (!OdbcSucceeded(rc)) {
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
    // The cursor of an earlier execution may still be open (its rows read or
    // not): closing it keeps the prepared statement and its bindings, and
    // psqlODBC refuses to execute over an open cursor (S1010). With no
    // cursor open the close does nothing. Rows of that cursor still kept
    // for delivery go with it.
    statement->pendingRows.reset();
    OdbcFreeStmt(statement->holder, SQL_CLOSE);
    rc = OdbcExecute(statement->holder);
    if (rc == SQL_NEED_DATA) return SendDataAtExecution(statement, StatementPhase::kPrepared, sender);
    if (!OdbcSucceeded(rc)) {
      ReportStatementFailure(rc, statement);
      return -1;
    }
  }
  statement->phase = StatementPhase::kExecuted;
  return 1;
}

std::int32_t MoreResultsCommand(StatementRecord* statement) {
  CheckStatement(statement);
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
  Byte answer[256] = {0};
  SQLSMALLINT type = 0;
  SQLRETURN rc = OdbcDescribeCol(statement->holder, static_cast<SQLUSMALLINT>(column), answer,
                                 &type, nullptr, nullptr, nullptr);
  if (!OdbcSucceeded(rc)) {
    SetEmpty(name);
    ReportStatementFailure(rc, statement);
    return -1;
  }
  CopyOut(answer, name);
  if (sqlType) *sqlType = type;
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
  if (sqlType) *sqlType = type;
  return 1;
}

void ColumnAttributeCommand(StatementRecord* statement, std::int16_t column,
                            std::int16_t descriptorType, Byte* result) {
  CheckStatement(statement);
  if (descriptorType < SQL_COLUMN_COUNT || descriptorType > SQL_COLUMN_LABEL) {
    // A descriptor the plug-in cannot read an answer of: refused before the
    // driver is asked, so no driver diagnostic stands in for the plug-in's.
    SetEmpty(result);
    ReportError(kErrNoDiagnostic);
    return;
  }
  Byte answer[256] = {0};
  SQLRETURN rc = OdbcColAttributes(statement->holder, static_cast<SQLUSMALLINT>(column),
                                   descriptorType, answer, 79);
  if (OdbcSucceeded(rc)) {
    CopyOut(answer, result);
    return;
  }
  SetEmpty(result);
  ReportStatementFailure(rc, statement);
}

void SetCursorNameCommand(StatementRecord* statement, const Byte* name) {
  CheckStatement(statement);
  static const Byte kEmpty[1] = {0};
  if (name == nullptr) name = kEmpty;
  SQLRETURN rc = OdbcSetCursorName(statement->holder, name + 1, name[0]);
  if (!OdbcSucceeded(rc)) ReportStatementFailure(rc, statement);
}

void GetCursorNameCommand(StatementRecord* statement, Byte* result) {
  CheckStatement(statement);
  SQLCHAR buffer[257] = {0};
  SQLSMALLINT length = 0;
  SQLRETURN rc = OdbcGetCursorName(statement->holder, buffer, 256, &length);
  if (!OdbcSucceeded(rc)) {
    SetEmpty(result);
    ReportStatementFailure(rc, statement);
    return;
  }
  std::size_t n = std::min<std::size_t>(length < 0 ? 0 : length, 255);
  n = std::min(n, std::strlen(reinterpret_cast<char*>(buffer)));
  if (result) {
    std::memcpy(result + 1, buffer, n);
    result[0] = static_cast<Byte>(n);
  }
}

void CancelCommand(StatementRecord* statement) {
  CheckStatement(statement);
  // The cancel closes the cursor: rows of it kept for delivery go with it.
  statement->pendingRows.reset();
  CancelStatement(statement->holder);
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

std::int32_t SetStmtOptionCommand(StatementRecord* statement, std::int16_t option,
                                  const Byte* value) {
  CheckStatement(statement);
  static const Byte kEmpty[1] = {0};
  return OdbcSetStmtOption(statement->holder, option, value ? value : kEmpty);
}

}  // namespace quill
