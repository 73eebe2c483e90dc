/*
 * Runs the ODBC catalog queries for tables and for one table's columns and turns their rows into
 * host strings. ReadTableNames and ReadColumns start a query on the caller's statement and pass
 * its return code to ReadRows, which fetches row by row and calls back a lambda that picks out
 * values with ReadText. Since the cursor is closed when ReadRows ends, the same statement can
 * serve one query after another.
 */
#include "context/context_catalog.h"

#include <sqlext.h>

#include <cstring>

#include "errors/errors.h"
#include "odbc/driver_info.h"
#include "odbc/odbc_api.h"
#include "odbc/owned.h"
#include "toolbox/screen.h"
#include "toolbox/text.h"

namespace quill {
namespace {

constexpr std::size_t kNameBuffer = 64;
constexpr std::size_t kTypeNameBuffer = 16;

// ODBC takes a null catalog argument as no restriction, so an empty string is passed as null.
const SQLCHAR* OrNull(const std::string& s) {
  return s.empty() ? nullptr : reinterpret_cast<const SQLCHAR*>(s.data());
}

// Column `column` of the current row as host text (at most size - 1 bytes);
// false for NULL or a failed read.
bool ReadText(StatementHandleHolder* holder, SQLUSMALLINT column, std::size_t size, std::string* out) {
  char buffer[kNameBuffer] = {0};
  SQLLEN length = 0;
  if (!OdbcSucceeded(OdbcGetData(holder, column, SQL_C_CHAR, buffer, SQLLEN(size), &length)) ||
      length == SQL_NULL_DATA)
    return false;
  // The count comes from the buffer, because length is the full size of the value and may exceed
  // what was stored.
  const std::size_t n = strnlen(buffer, size - 1);
  tb::TranslateSourceToHost(reinterpret_cast<Byte*>(buffer), tb::Size(n));
  out->assign(buffer, n);
  return true;
}

// Fetches every row of the catalog result begun with `rc`, handing each to
// `row`; reports a failure and keeps what was read. Closes the cursor.
template <typename Row>
void ReadRows(StatementHandleHolder* holder, SQLRETURN rc, Row row) {
  tb::SetWaitCursor();
  ScopeGuard arrow([] { tb::SetArrowCursor(); });
  // Declared last, so it runs first: the cursor is closed before the arrow returns, on the failure
  // paths too.
  ScopeGuard close([holder] { OdbcFreeStmt(holder, SQL_CLOSE); });
  if (!OdbcSucceeded(rc)) {
    ReportOdbcFailure(rc, SQL_NULL_HDBC, holder);
    return;
  }
  for (;;) {
    const SQLRETURN f = OdbcFetch(holder);
    if (f == SQL_NO_DATA_FOUND) return;
    if (!OdbcSucceeded(f)) {
      ReportOdbcFailure(f, SQL_NULL_HDBC, holder);
      return;
    }
    row();
  }
}

}  // namespace

std::vector<std::string> ReadTableNames(ConnectionRecord* connection, StatementRecord* st) {
  std::vector<std::string> names;
  const std::string catalog = ListedCatalog(connection->connection);
  const SQLRETURN rc =
      catalog.empty() ? OdbcTables(st->holder)
                      : OdbcTablesNamed(st->holder, OrNull(catalog), SQLSMALLINT(catalog.size()), nullptr, 0,
                                        nullptr, 0);
  ReadRows(st->holder, rc, [&] {
    std::string name;
    // Column 3 of an SQLTables result is TABLE_NAME; rows where it is NULL or empty are skipped.
    if (ReadText(st->holder, 3, kNameBuffer, &name) && !name.empty()) names.push_back(std::move(name));
  });
  return names;
}

std::vector<CatalogColumn> ReadColumns(ConnectionRecord* connection, StatementRecord* st,
                                       std::string_view table) {
  std::vector<CatalogColumn> columns;
  if (table.empty()) return columns;
  const std::string catalog = ListedCatalog(connection->connection);
  std::string pattern =
      ExactSearchPattern(table, ReadInfoText(connection->connection, SQL_SEARCH_PATTERN_ESCAPE));
  tb::TranslateHostToSource(reinterpret_cast<Byte*>(pattern.data()), tb::Size(pattern.size()));
  const SQLRETURN rc = OdbcColumnsNamed(st->holder, OrNull(catalog), SQLSMALLINT(catalog.size()), nullptr, 0,
                                        OrNull(pattern), SQLSMALLINT(pattern.size()));
  ReadRows(st->holder, rc, [&] {
    CatalogColumn c;
    if (!ReadText(st->holder, 4, kNameBuffer, &c.name) || c.name.empty()) return;
    // A type name that is NULL or unreadable leaves typeName empty, and the column is still
    // listed.
    ReadText(st->holder, 6, kTypeNameBuffer, &c.typeName);
    columns.push_back(std::move(c));
  });
  return columns;
}

}  // namespace quill
