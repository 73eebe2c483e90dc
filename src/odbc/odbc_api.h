// Driver-manager binding: unixODBC opened at run time, the entry table, the one
// environment, and the thin call layer over it.
//
// The driver manager is opened at run time (EnsureOdbc); its 52 ODBC 2.x
// entry points are resolved by name into OdbcApi. Every ODBC call of the
// plug-in goes through one wrapper below, and every wrapper goes through one
// call helper that refuses a missing entry (with plug-in error 1048 naming the
// function) instead of calling it, and records the function and its return
// code. The wrappers apply the plug-in's conventions:
//   - a statement is passed by the address of its StatementHandleHolder and
//     the handle is read from it at the moment of the call;
//   - counted-string answers are written behind the length byte with the
//     buffer size given, then the length byte is set (at most size - 1);
//   - option values travel as counted decimal text;
//   - SQL text from the host is translated to the data sources' character set.
// Wrappers never report ODBC diagnostics; their callers decide
// (ReportOdbcFailure). FetchNextRow and CancelStatement report themselves.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "quill/abi.h"

namespace quill {

// A 1-pointer non-relocatable block holding one ODBC statement handle. Owned by
// its StatementRecord (allocated by AllocateStatement, released by
// ReleaseStatement); error reports name the holder of the failing statement.
struct StatementHandleHolder {
  SQLHSTMT handle = SQL_NULL_HSTMT;
};

// The 52 entry points, in the order in which they are resolved.
#define QUILL_ODBC_ENTRIES(X)                                                                \
  X(SQLAllocConnect) X(SQLAllocEnv) X(SQLAllocStmt) X(SQLBindCol) X(SQLCancel)             \
  X(SQLColAttributes) X(SQLConnect) X(SQLDescribeCol) X(SQLDescribeParam) X(SQLDisconnect) \
  X(SQLError) X(SQLExecDirect) X(SQLPrepare) X(SQLExecute) X(SQLFetch) X(SQLMoreResults)   \
  X(SQLFreeConnect) X(SQLFreeEnv) X(SQLFreeStmt) X(SQLGetCursorName) X(SQLNumResultCols)   \
  X(SQLNumParams) X(SQLSetCursorName) X(SQLTransact) X(SQLGetData) X(SQLTables)            \
  X(SQLColumns) X(SQLGetFunctions) X(SQLGetTypeInfo) X(SQLTablePrivileges)                 \
  X(SQLColumnPrivileges) X(SQLPrimaryKeys) X(SQLDataSources) X(SQLExtendedFetch)           \
  X(SQLSetPos) X(SQLProcedures) X(SQLProcedureColumns) X(SQLSetStmtOption)                 \
  X(SQLSetConnectOption) X(SQLGetStmtOption) X(SQLGetConnectOption) X(SQLGetInfo)          \
  X(SQLSetScrollOptions) X(SQLBindParameter) X(SQLParamData) X(SQLPutData) X(SQLRowCount)  \
  X(SQLSpecialColumns) X(SQLStatistics) X(SQLForeignKeys) X(SQLNativeSql) X(SQLDrivers)

// Entry points the plug-in uses when the driver manager has them and does
// without otherwise: a missing one is never an error (block fetch falls back
// to the row-by-row path).
#define QUILL_ODBC_OPTIONAL_ENTRIES(X) X(SQLSetStmtAttr) X(SQLFetchScroll)

// Index of each entry (OdbcEntry::SQLFetch ...).
enum class OdbcEntry : int {
#define QUILL_ODBC_ENUM(name) name,
  QUILL_ODBC_ENTRIES(QUILL_ODBC_ENUM)
#undef QUILL_ODBC_ENUM
      kCount
};
constexpr int kOdbcEntryCount = static_cast<int>(OdbcEntry::kCount);
static_assert(kOdbcEntryCount == 52);

// The resolved entries; an entry is null when the library lacks the name.
struct OdbcApi {
#define QUILL_ODBC_FIELD(name) decltype(&::name) name = nullptr;
  QUILL_ODBC_ENTRIES(QUILL_ODBC_FIELD)
#undef QUILL_ODBC_FIELD
};

enum class OdbcOptionalEntry : int {
#define QUILL_ODBC_ENUM(name) name,
  QUILL_ODBC_OPTIONAL_ENTRIES(QUILL_ODBC_ENUM)
#undef QUILL_ODBC_ENUM
      kCount
};
constexpr int kOdbcOptionalEntryCount = static_cast<int>(OdbcOptionalEntry::kCount);

struct OdbcOptionalApi {
#define QUILL_ODBC_FIELD(name) decltype(&::name) name = nullptr;
  QUILL_ODBC_OPTIONAL_ENTRIES(QUILL_ODBC_FIELD)
#undef QUILL_ODBC_FIELD
};

// Loads the driver manager (name: item 1 of list 11780), resolves the entry
// points and allocates the environment. 1, or -102 when the library failed to
// load (reported as error 1043 when `reportErrors`).
std::int32_t EnsureOdbc(bool reportErrors);
bool OdbcReady();
// Shut-down steps (after the connections are closed): free the environment;
// unload the library.
void FreeOdbcEnvironment();
void UnloadDriverManager();

// The exported name of entry `e` ("SQLFetch").
const char* OdbcEntryName(OdbcEntry e);
// The current table (all null before the first load and after unloading).
const OdbcApi& Odbc();
// True when entry `e` was resolved.
bool HasOdbcEntry(OdbcEntry e);
bool HasOdbcEntry(OdbcOptionalEntry e);

// The one ODBC environment (SQL_NULL_HENV while OdbcReady() is off).
SQLHENV OdbcEnvironment();

// Returned by a wrapper that refused the call and reported why itself: a
// missing entry (plug-in error 1048) or no memory for the SQL text's copy
// (1003). Never an ODBC return code; ReportOdbcFailure does not report it again.
constexpr SQLRETURN kAlreadyReported = -9;
constexpr SQLRETURN kEntryMissing = kAlreadyReported;

inline bool OdbcSucceeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Reports the ODBC diagnostic of a failed call (statement when a holder is
// given, else connection, else environment) as an error of kind 300; when it
// cannot be read the error becomes plug-in error 1042. A refused missing entry
// was reported already and is not reported again.
void ReportOdbcFailure(SQLRETURN rc, SQLHDBC connection, StatementHandleHolder* holder);
// The same for a failure whose return code does not matter.
void ReportOdbcError(SQLHDBC connection, StatementHandleHolder* holder);

// Reads the first diagnostic record with SQLError for the statement (holder
// given), else the connection (handle given), else the environment. On success
// it answers true with `sqlState` (counted, five characters), `nativeCode` and
// `message` (counted, at most 253 characters), both already converted to the
// host's character set. False when SQLError fails or ODBC is not loaded.
bool ReadOdbcDiagnostic(SQLHDBC connection, StatementHandleHolder* holder, Byte* sqlState,
                        std::int32_t* nativeCode, Byte* message);

// ---------------------------------------------------------------------------
// Wrappers: one per ODBC function, arguments in ODBC order.

SQLRETURN OdbcAllocEnv(SQLHENV* environment);
SQLRETURN OdbcAllocConnect(SQLHENV environment, SQLHDBC* connection);
SQLRETURN OdbcAllocStmt(SQLHDBC connection, StatementHandleHolder* holder);
// NUL-terminated texts; each passed with SQL_NTS.
SQLRETURN OdbcConnect(SQLHDBC connection, const char* dataSource, const char* user,
                      const char* password);
SQLRETURN OdbcDisconnect(SQLHDBC connection);
SQLRETURN OdbcFreeConnect(SQLHDBC connection);
SQLRETURN OdbcFreeEnv(SQLHENV environment);
SQLRETURN OdbcFreeStmt(StatementHandleHolder* holder, std::int16_t option);

// SQL text in a host text block: `length` 0 or less means up to the first zero
// byte. The text is translated into a copy (never cut) and zero-terminated.
SQLRETURN OdbcExecDirect(StatementHandleHolder* holder, Handle text, std::int32_t length);
SQLRETURN OdbcPrepare(StatementHandleHolder* holder, Handle text, std::int32_t length);
SQLRETURN OdbcExecute(StatementHandleHolder* holder);
SQLRETURN OdbcFetch(StatementHandleHolder* holder);
SQLRETURN OdbcMoreResults(StatementHandleHolder* holder);
SQLRETURN OdbcCancel(StatementHandleHolder* holder);
SQLRETURN OdbcParamData(StatementHandleHolder* holder, SQLPOINTER* token);
SQLRETURN OdbcPutData(StatementHandleHolder* holder, SQLPOINTER data, SQLLEN length);
SQLRETURN OdbcBindParameter(StatementHandleHolder* holder, SQLUSMALLINT number,
                            SQLSMALLINT parameterType, SQLSMALLINT cType, SQLSMALLINT sqlType,
                            SQLULEN columnSize, SQLSMALLINT scale, SQLPOINTER value,
                            SQLLEN bufferLength, SQLLEN* lengthOrIndicator);
// SQL_NO_DATA_FOUND is returned as SQL_SUCCESS_WITH_INFO.
SQLRETURN OdbcGetData(StatementHandleHolder* holder, SQLUSMALLINT column, SQLSMALLINT cType,
                      SQLPOINTER buffer, SQLLEN bufferSize, SQLLEN* length);
SQLRETURN OdbcNumResultCols(StatementHandleHolder* holder, SQLSMALLINT* count);
SQLRETURN OdbcNumParams(StatementHandleHolder* holder, SQLSMALLINT* count);
SQLRETURN OdbcRowCount(StatementHandleHolder* holder, SQLLEN* count);
SQLRETURN OdbcGetCursorName(StatementHandleHolder* holder, SQLCHAR* buffer, SQLSMALLINT size,
                            SQLSMALLINT* length);
SQLRETURN OdbcSetCursorName(StatementHandleHolder* holder, const SQLCHAR* name,
                            SQLSMALLINT length);
SQLRETURN OdbcTransact(SQLHENV environment, SQLHDBC connection, std::int16_t type);
// `name` is a counted string (buffer size 63), translated to the host's set.
// Any of the out addresses may be null.
SQLRETURN OdbcDescribeCol(StatementHandleHolder* holder, SQLUSMALLINT column, Byte* name,
                          SQLSMALLINT* sqlType, SQLULEN* precision, SQLSMALLINT* scale,
                          SQLSMALLINT* nullable);
SQLRETURN OdbcDescribeParam(StatementHandleHolder* holder, SQLUSMALLINT number,
                            SQLSMALLINT* sqlType, SQLULEN* precision, SQLSMALLINT* scale,
                            SQLSMALLINT* nullable);
// Descriptor types 1 and 14-18 answer text, 0 and 2-13 a number as decimal
// text; any other type returns -1 after the call. A failed call writes nothing.
SQLRETURN OdbcColAttributes(StatementHandleHolder* holder, SQLUSMALLINT column,
                            std::int16_t descriptorType, Byte* answer, SQLSMALLINT bufferSize);
// One diagnostic record: a NUL-terminated SQLSTATE (6 bytes), the native code
// and a counted message (buffer size 254, so at most 253 characters).
SQLRETURN OdbcError(SQLHENV environment, SQLHDBC connection, StatementHandleHolder* holder,
                    Byte* sqlState, std::int32_t* native, Byte* message);
// Replaces the host text in place by the driver's form; unchanged on failure.
SQLRETURN OdbcNativeSql(SQLHDBC connection, HostText* text);
SQLRETURN OdbcGetFunctions(SQLHDBC connection, std::int16_t function, SQLUSMALLINT* supported);
// The answer as a counted string by the information type's class; classes
// without an answer return SQL_SUCCESS and leave the length byte alone.
SQLRETURN OdbcGetInfo(SQLHDBC connection, std::int16_t type, Byte* answer);
// Options 0 to 12; any other option returns -1 without calling ODBC.
SQLRETURN OdbcSetStmtOption(StatementHandleHolder* holder, std::int16_t option,
                            const Byte* value);
// Options 101 to 112: 1 success, 0 any other ODBC result, -1 other options.
std::int32_t OdbcSetConnectOption(SQLHDBC connection, std::int16_t option, const Byte* value);
// Options 0 to 14; -1 for any other option. The answer is empty on failure.
SQLRETURN OdbcGetStmtOption(StatementHandleHolder* holder, std::int16_t option, Byte* answer);
// Options 101 to 112 (others leave the answer alone); empty on failure.
SQLRETURN OdbcGetConnectOption(SQLHDBC connection, std::int16_t option, Byte* answer);
// Counted name and description, buffer size 39 each.
SQLRETURN OdbcDataSources(SQLHENV environment, SQLUSMALLINT direction, Byte* name,
                          Byte* description);
SQLRETURN OdbcDrivers(SQLHENV environment, SQLUSMALLINT direction, SQLCHAR* description,
                      SQLSMALLINT descriptionSize, SQLSMALLINT* descriptionLength,
                      SQLCHAR* attributes, SQLSMALLINT attributesSize,
                      SQLSMALLINT* attributesLength);
// Drivers may write `rowCount` and `rowStatus` again on a later SQLSetPos of
// the rowset: a cursor that SQLSetPos writes through gives storage that lives
// as long as the cursor.
SQLRETURN OdbcExtendedFetch(StatementHandleHolder* holder, SQLUSMALLINT fetchType, SQLLEN row,
                            SQLULEN* rowCount, SQLUSMALLINT* rowStatus);
// Optional entries: kEntryMissing, with nothing reported, when the driver
// manager lacks them (callers check HasOdbcEntry first).
SQLRETURN OdbcSetStmtAttr(StatementHandleHolder* holder, SQLINTEGER attribute, SQLPOINTER value);
SQLRETURN OdbcFetchScroll(StatementHandleHolder* holder, SQLSMALLINT orientation);
// SQLSetPos of row `row` (1-based) of the rowset.
SQLRETURN OdbcSetPos(StatementHandleHolder* holder, SQLUSMALLINT row, SQLUSMALLINT operation,
                     SQLUSMALLINT lock);
// A 32-bit SQLGetInfo answer (a count, or a bit mask such as SQL_POS_OPERATIONS
// or the cursor attributes of ODBC 3 drivers) as a number; 0 when the call fails.
SQLRETURN OdbcGetInfoNumber(SQLHDBC connection, SQLUSMALLINT type, SQLUINTEGER* value);
// SQLBindCol (rowset fetches, and columns written with SQLSetPos); a null
// buffer unbinds the column.
SQLRETURN OdbcBindCol(StatementHandleHolder* holder, SQLUSMALLINT column, SQLSMALLINT cType,
                      SQLPOINTER buffer, SQLLEN bufferSize, SQLLEN* length);

// Catalog functions. Catalog and schema are always null; names are passed
// with their lengths (a null name means "any").
SQLRETURN OdbcTables(StatementHandleHolder* holder);
SQLRETURN OdbcColumns(StatementHandleHolder* holder, const SQLCHAR* table, SQLSMALLINT tableLength,
                      const SQLCHAR* column, SQLSMALLINT columnLength);
SQLRETURN OdbcTablePrivileges(StatementHandleHolder* holder, const SQLCHAR* table,
                              SQLSMALLINT tableLength);
SQLRETURN OdbcPrimaryKeys(StatementHandleHolder* holder, const SQLCHAR* table,
                          SQLSMALLINT tableLength);
SQLRETURN OdbcColumnPrivileges(StatementHandleHolder* holder, const SQLCHAR* table,
                               SQLSMALLINT tableLength, const SQLCHAR* column,
                               SQLSMALLINT columnLength);
SQLRETURN OdbcForeignKeys(StatementHandleHolder* holder, const SQLCHAR* pkTable,
                          SQLSMALLINT pkTableLength, const SQLCHAR* fkTable,
                          SQLSMALLINT fkTableLength);
// SQL_INDEX_UNIQUE and SQL_QUICK.
SQLRETURN OdbcStatistics(StatementHandleHolder* holder, const SQLCHAR* table,
                         SQLSMALLINT tableLength);
// Scope SQL_SCOPE_CURROW, nullable SQL_NO_NULLS.
SQLRETURN OdbcSpecialColumns(StatementHandleHolder* holder, std::int16_t columnType,
                             const SQLCHAR* table, SQLSMALLINT tableLength);
SQLRETURN OdbcProcedures(StatementHandleHolder* holder);
SQLRETURN OdbcProcedureColumns(StatementHandleHolder* holder, const SQLCHAR* qualifier,
                               SQLSMALLINT qualifierLength, const SQLCHAR* owner,
                               SQLSMALLINT ownerLength, const SQLCHAR* procedure,
                               SQLSMALLINT procedureLength, const SQLCHAR* column,
                               SQLSMALLINT columnLength);
SQLRETURN OdbcGetTypeInfo(StatementHandleHolder* holder, std::int16_t sqlType);
// SQLTables and SQLColumns with a catalog, a schema and a table name, each
// passed with its length (a null name means "any"); the other arguments null.
SQLRETURN OdbcTablesNamed(StatementHandleHolder* holder, const SQLCHAR* catalog,
                          SQLSMALLINT catalogLength, const SQLCHAR* schema,
                          SQLSMALLINT schemaLength, const SQLCHAR* table, SQLSMALLINT tableLength);
SQLRETURN OdbcColumnsNamed(StatementHandleHolder* holder, const SQLCHAR* catalog,
                           SQLSMALLINT catalogLength, const SQLCHAR* schema,
                           SQLSMALLINT schemaLength, const SQLCHAR* table, SQLSMALLINT tableLength);

// ---------------------------------------------------------------------------
// Helpers shared by several commands.

// SQLExtendedFetch of the next row into a one-row rowset; a result other than
// success or SQL_NO_DATA_FOUND is reported as the statement's error.
SQLRETURN FetchNextRow(StatementHandleHolder* holder);
// SQLCancel; a failure is reported as the statement's error.
SQLRETURN CancelStatement(StatementHandleHolder* holder);
// SQLDisconnect, then SQLFreeConnect; results ignored.
void DisconnectAndFree(SQLHDBC connection);

// ---------------------------------------------------------------------------
// Test hooks: calls made through the wrapper layer since start (refused
// missing entries are not counted), and the last one.
struct OdbcCallRecord {
  OdbcEntry entry = OdbcEntry::kCount;
  SQLRETURN result = SQL_SUCCESS;
};
std::int64_t OdbcCallCount();
OdbcCallRecord LastOdbcCall();
// Clears entry `e` as if the library lacked it (until the next load).
void DropOdbcEntryForTest(OdbcEntry e);
void DropOdbcEntryForTest(OdbcOptionalEntry e);

}  // namespace quill
