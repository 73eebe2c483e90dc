#include "odbc/connections.h"

#include <cstring>

#include "errors/errors.h"
#include "odbc/busy.h"
#include "odbc/odbc_api.h"
#include "odbc/owned.h"
#include "odbc/statements.h"
#include "settings/options.h"
#include "text/counted.h"
#include "toolbox/screen.h"

namespace quill {

namespace {

constexpr std::size_t kConnectFieldMax = 79;  // user, password, data source

void SetEmpty(Byte* counted) {
  if (counted) counted[0] = 0;
}

// Zeroing that the compiler may not drop.
void WipeBytes(void* p, std::size_t n) {
  volatile Byte* v = static_cast<volatile Byte*>(p);
  while (n--) *v++ = 0;
}

void ReportConnectionFailure(SQLRETURN rc, ConnectionRecord* connection) {
  ReportOdbcFailure(rc, connection->connection, nullptr);
}

// The connect call itself, on a connection handle; the password copy is
// wiped whatever happens.
SQLRETURN ConnectHandle(SQLHDBC connection, const Byte* user, const Byte* password,
                        const Byte* dataSource, char* userText) {
  char passwordText[kConnectFieldMax + 1];
  char sourceText[kConnectFieldMax + 1];
  CountedToText(user, userText);
  CountedToText(password, passwordText);
  CountedToText(dataSource, sourceText);
  // The driver may take its login time; the wait cursor says so.
  tb::SetWaitCursor();
  const SQLRETURN rc = OdbcConnect(connection, sourceText, userText, passwordText);
  tb::SetArrowCursor();
  WipeBytes(passwordText, sizeof passwordText);
  return rc;
}

}  // namespace

std::int32_t SqlConnectCommand(const Byte* user, const Byte* password, const Byte* dataSource) {
  static const Byte kEmpty[1] = {0};
  if (user == nullptr) user = kEmpty;
  if (password == nullptr) password = kEmpty;
  if (dataSource == nullptr) dataSource = kEmpty;
  // Longer values do not fit the connect buffers; they are refused, never cut.
  if (user[0] > kConnectFieldMax || password[0] > kConnectFieldMax ||
      dataSource[0] > kConnectFieldMax) {
    ReportError(kErrConnectValueTooLong);
    return -1;
  }

  OwnedRecord<ConnectionRecord> record;
  if (!record) {
    ReportError(kErrNoMemory);
    return -1;
  }
  SQLHDBC connection = SQL_NULL_HDBC;
  SQLRETURN rc = OdbcAllocConnect(OdbcEnvironment(), &connection);
  if (!OdbcSucceeded(rc)) {
    ReportOdbcFailure(rc, nullptr, nullptr);
    return -1;
  }
  bool connected = false;
  ScopeGuard freeHandle([&] {
    if (connected) OdbcDisconnect(connection);
    OdbcFreeConnect(connection);
  });
  const Byte* timeout = PluginOptions().loginTimeout;
  if (timeout[0] != 0) OdbcSetConnectOption(connection, SQL_LOGIN_TIMEOUT, timeout);

  char userText[kConnectFieldMax + 1];
  rc = ConnectHandle(connection, user, password, dataSource, userText);
  if (!OdbcSucceeded(rc)) {
    ReportOdbcFailure(rc, connection, nullptr);
    return -1;
  }
  connected = true;

  record->tag = kConnectionTag;
  record->connection = connection;
  for (std::size_t i = 0; userText[i] != 0; ++i) {
    char c = userText[i];
    record->ownerName[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  ErrorCode why = kErrNoMemory;
  const std::int16_t position = RegisterConnection(record.get(), &why);
  if (position == 0) {
    // No ID can be given: the connection is closed again rather than kept
    // unreachable.
    ReportError(why);
    return -1;
  }
  record.release();
  freeHandle.Dismiss();
  return kConnectionIdBase + position;
}

void CloseConnection(ConnectionRecord* connection) {
  if (connection == nullptr) return;
  ForEachStatementOf(connection, [](StatementRecord* s) { ReleaseStatement(s, true); });
  if (GetContextHooks().closeContextsOf) GetContextHooks().closeContextsOf(connection);
  // The ID goes at once; a connection a running command uses (or one of its
  // statements, temporary ones included) is closed when that command ends.
  FreeConnectionEntry(connection);
  if (DeferRelease(connection->busy)) return;
  DisconnectAndFree(connection->connection);
  connection->tag = 0;
  DisposeRecord(connection);
}

void FreeAllConnections() {
  ForEachConnection([](ConnectionRecord* c) { CloseConnection(c); });
  ReleaseIdTables();
}

void TransactCommand(ConnectionRecord* connection, std::int16_t completionType) {
  SQLRETURN rc = OdbcTransact(OdbcEnvironment(), connection->connection, completionType);
  if (!OdbcSucceeded(rc)) ReportConnectionFailure(rc, connection);
}

void GetConnectOptionCommand(ConnectionRecord* connection, std::int16_t option, Byte* result) {
  if (option == SQL_LOGIN_TIMEOUT) {
    if (result != nullptr) CopyCounted(PluginOptions().loginTimeout, result);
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
  if (result != nullptr) CopyCounted(answer, result);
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
    std::memcpy(PluginOptions().loginTimeout, value, value[0] + 1u);
    return 1;
  }
  if (connection == nullptr) return -1;
  return OdbcSetConnectOption(connection->connection, option, value);
}

std::int32_t NativeSqlCommand(ConnectionRecord* connection, HostText* text) {
  SQLRETURN rc = OdbcNativeSql(connection->connection, text);
  if (!OdbcSucceeded(rc)) {
    ReportConnectionFailure(rc, connection);
    return -1;
  }
  return 1;
}

}  // namespace quill
