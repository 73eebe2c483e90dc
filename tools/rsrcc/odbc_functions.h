// ODBC 2.x function names and their function identifiers (the numbers
// SQLGetFunctions takes), taken from the SDK headers so that they cannot drift.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstring>

namespace rsrcc {

// One table row. `name` points to a string literal, so it stays valid for the whole run and is not
// to be freed.
struct OdbcFunction {
  const char* name;
  int id;
};

// Builds a row from two spellings: (SQLConnect, SQLCONNECT) gives {"SQLConnect",
// SQL_API_SQLCONNECT}. An identifier the headers lack fails to compile. Since # takes its argument
// unexpanded, a header macro that redefines the function name cannot change the stored text.
#define RSRCC_FN(name, macro) {#name, SQL_API_##macro}
// Both lookups scan this table from the top and need no sorting, so a new row can go anywhere.
// Should two rows share an identifier, the earlier one supplies the name.
inline constexpr OdbcFunction kOdbcFunctions[] = {
    RSRCC_FN(SQLAllocConnect, SQLALLOCCONNECT),
    RSRCC_FN(SQLAllocEnv, SQLALLOCENV),
    RSRCC_FN(SQLAllocStmt, SQLALLOCSTMT),
    RSRCC_FN(SQLBindCol, SQLBINDCOL),
    RSRCC_FN(SQLCancel, SQLCANCEL),
    RSRCC_FN(SQLColAttributes, SQLCOLATTRIBUTES),
    RSRCC_FN(SQLConnect, SQLCONNECT),
    RSRCC_FN(SQLDescribeCol, SQLDESCRIBECOL),
    RSRCC_FN(SQLDisconnect, SQLDISCONNECT),
    RSRCC_FN(SQLError, SQLERROR),
    RSRCC_FN(SQLExecDirect, SQLEXECDIRECT),
    RSRCC_FN(SQLExecute, SQLEXECUTE),
    RSRCC_FN(SQLFetch, SQLFETCH),
    RSRCC_FN(SQLFreeConnect, SQLFREECONNECT),
    RSRCC_FN(SQLFreeEnv, SQLFREEENV),
    RSRCC_FN(SQLFreeStmt, SQLFREESTMT),
    RSRCC_FN(SQLGetCursorName, SQLGETCURSORNAME),
    RSRCC_FN(SQLNumResultCols, SQLNUMRESULTCOLS),
    RSRCC_FN(SQLPrepare, SQLPREPARE),
    RSRCC_FN(SQLRowCount, SQLROWCOUNT),
    RSRCC_FN(SQLSetCursorName, SQLSETCURSORNAME),
    RSRCC_FN(SQLSetParam, SQLSETPARAM),
    RSRCC_FN(SQLTransact, SQLTRANSACT),
    RSRCC_FN(SQLColumns, SQLCOLUMNS),
    RSRCC_FN(SQLDriverConnect, SQLDRIVERCONNECT),
    RSRCC_FN(SQLGetConnectOption, SQLGETCONNECTOPTION),
    RSRCC_FN(SQLGetData, SQLGETDATA),
    RSRCC_FN(SQLGetFunctions, SQLGETFUNCTIONS),
    RSRCC_FN(SQLGetInfo, SQLGETINFO),
    RSRCC_FN(SQLGetStmtOption, SQLGETSTMTOPTION),
    RSRCC_FN(SQLGetTypeInfo, SQLGETTYPEINFO),
    RSRCC_FN(SQLParamData, SQLPARAMDATA),
    RSRCC_FN(SQLPutData, SQLPUTDATA),
    RSRCC_FN(SQLSetConnectOption, SQLSETCONNECTOPTION),
    RSRCC_FN(SQLSetStmtOption, SQLSETSTMTOPTION),
    RSRCC_FN(SQLSpecialColumns, SQLSPECIALCOLUMNS),
    RSRCC_FN(SQLStatistics, SQLSTATISTICS),
    RSRCC_FN(SQLTables, SQLTABLES),
    RSRCC_FN(SQLBrowseConnect, SQLBROWSECONNECT),
    RSRCC_FN(SQLColumnPrivileges, SQLCOLUMNPRIVILEGES),
    RSRCC_FN(SQLDataSources, SQLDATASOURCES),
    RSRCC_FN(SQLDescribeParam, SQLDESCRIBEPARAM),
    RSRCC_FN(SQLExtendedFetch, SQLEXTENDEDFETCH),
    RSRCC_FN(SQLForeignKeys, SQLFOREIGNKEYS),
    RSRCC_FN(SQLMoreResults, SQLMORERESULTS),
    RSRCC_FN(SQLNativeSql, SQLNATIVESQL),
    RSRCC_FN(SQLNumParams, SQLNUMPARAMS),
    RSRCC_FN(SQLParamOptions, SQLPARAMOPTIONS),
    RSRCC_FN(SQLPrimaryKeys, SQLPRIMARYKEYS),
    RSRCC_FN(SQLProcedureColumns, SQLPROCEDURECOLUMNS),
    RSRCC_FN(SQLProcedures, SQLPROCEDURES),
    RSRCC_FN(SQLSetPos, SQLSETPOS),
    RSRCC_FN(SQLSetScrollOptions, SQLSETSCROLLOPTIONS),
    RSRCC_FN(SQLTablePrivileges, SQLTABLEPRIVILEGES),
    RSRCC_FN(SQLDrivers, SQLDRIVERS),
    RSRCC_FN(SQLBindParameter, SQLBINDPARAMETER),
};
#undef RSRCC_FN

// Highest ODBC 2.x function identifier.
inline constexpr int kMaxOdbcFunctionId = SQL_API_SQLBINDPARAMETER;

// The identifier of a function name, or 0.
inline int OdbcFunctionId(const char* name) {
  // The match is exact and case-sensitive, so "sqlconnect" is not found. `name` must be a
  // terminated string, not null.
  for (const auto& f : kOdbcFunctions)
    if (std::strcmp(f.name, name) == 0) return f.id;
  // The identifiers in the table start at 1, so 0 cannot be mistaken for a function.
  return 0;
}

// The name of a function identifier, or null.
inline const char* OdbcFunctionName(int id) {
  // Compares identifiers instead of indexing by them, because the numbering has gaps.
  for (const auto& f : kOdbcFunctions)
    if (f.id == id) return f.name;
  // Being no greater than kMaxOdbcFunctionId does not guarantee a name, so callers must test for
  // null before printing.
  return nullptr;
}

}  // namespace rsrcc
