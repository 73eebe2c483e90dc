// Shared part of the table creation tests: the transfer fixture plus what the
// driver's own catalog says about a table (columns, indexes), read over the
// raw ODBC connection, and host tables built through the substitute host.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "transfer_fixture.h"

namespace transfertest {

// One row of the column catalog. The initial nullable of -1 is outside ODBC's own answers 0, 1 and
// 2, so an unfilled record can be told from a filled one.
struct CatalogColumn {
  std::string name;
  int dataType = 0;
  std::string typeName;
  long size = 0;
  int nullable = -1;
};

// One row per index column, not per index: an index over two columns gives two entries with the
// same name.
struct CatalogIndex {
  std::string name;
  std::string column;
  bool unique = false;
};

inline std::string Lower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 can be.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

class TablesTest : public TransferTest {
 protected:
  // The name as the data source keeps an unquoted name (PostgreSQL folds it).
  std::string Stored(const std::string& name) const { return IsPostgres() ? Lower(name) : name; }

  // SQLColumns / SQLStatistics on the raw connection for the exact name.
  std::vector<CatalogColumn> Columns(const std::string& table) {
    // An empty result stands for a table without catalog rows as well as for a failed call. Tests
    // use emptiness as the sign that a table was not created.
    std::vector<CatalogColumn> out;
    SQLHSTMT st = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, db().dbc(), &st))) return out;
    if (SQL_SUCCEEDED(SQLColumns(st, nullptr, 0, nullptr, 0, (SQLCHAR*)table.c_str(), SQL_NTS, nullptr, 0))) {
      while (SQL_SUCCEEDED(SQLFetch(st))) {
        CatalogColumn c;
        // Names longer than 255 bytes are cut, as SQLGetData keeps the last byte for the
        // terminator.
        char buf[256] = {0};
        SQLLEN len = 0;
        // The numbers are positions in the result set that ODBC defines for SQLColumns. They are
        // read in ascending order, which drivers may require of SQLGetData.
        SQLGetData(st, 4, SQL_C_CHAR, buf, sizeof buf, &len);
        c.name = buf;
        SQLSMALLINT type = 0;
        SQLGetData(st, 5, SQL_C_SSHORT, &type, 0, &len);
        c.dataType = type;
        SQLGetData(st, 6, SQL_C_CHAR, buf, sizeof buf, &len);
        // On NULL the driver sets only len and buf still holds the column name read before, so len
        // has to be tested before the buffer is used.
        c.typeName = len == SQL_NULL_DATA ? "" : buf;
        SQLINTEGER size = 0;
        SQLGetData(st, 7, SQL_C_SLONG, &size, 0, &len);
        c.size = len == SQL_NULL_DATA ? 0 : size;
        SQLSMALLINT nullable = 0;
        SQLGetData(st, 11, SQL_C_SSHORT, &nullable, 0, &len);
        c.nullable = nullable;
        out.push_back(c);
      }
    }
    // Freeing the statement also closes its cursor, so the shared connection is left without an
    // open result.
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return out;
  }
  std::vector<std::string> ColumnNames(const std::string& table) {
    std::vector<std::string> names;
    for (const auto& c : Columns(table)) names.push_back(c.name);
    return names;
  }
  std::vector<CatalogIndex> Indexes(const std::string& table) {
    std::vector<CatalogIndex> out;
    SQLHSTMT st = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, db().dbc(), &st))) return out;
    // SQL_INDEX_ALL asks for unique and non-unique indexes alike. SQL_QUICK spares the driver from
    // computing fresh statistics, which nothing here reads.
    if (SQL_SUCCEEDED(SQLStatistics(st, nullptr, 0, nullptr, 0, (SQLCHAR*)table.c_str(), SQL_NTS,
                                    SQL_INDEX_ALL, SQL_QUICK))) {
      while (SQL_SUCCEEDED(SQLFetch(st))) {
        char buf[256] = {0};
        SQLLEN len = 0;
        SQLSMALLINT type = 0;
        SQLGetData(st, 7, SQL_C_SSHORT, &type, 0, &len);
        // This kind of row describes the table itself and has no index name or column, so it must
        // not become an entry.
        if (type == SQL_TABLE_STAT) continue;
        CatalogIndex i;
        SQLSMALLINT nonUnique = 0;
        SQLGetData(st, 4, SQL_C_SSHORT, &nonUnique, 0, &len);
        // The catalog answers "non-unique", the reverse of the field: SQL_FALSE there means that
        // the index is unique.
        i.unique = nonUnique == SQL_FALSE;
        SQLGetData(st, 6, SQL_C_CHAR, buf, sizeof buf, &len);
        i.name = len == SQL_NULL_DATA ? "" : buf;
        SQLGetData(st, 9, SQL_C_CHAR, buf, sizeof buf, &len);
        i.column = len == SQL_NULL_DATA ? "" : buf;
        out.push_back(i);
      }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return out;
  }
  // A number of SQLGetInfo on the raw connection (16-bit answers).
  int InfoShort(SQLUSMALLINT type) {
    SQLUSMALLINT v = 0;
    SQLSMALLINT len = 0;
    // A failed call gives 0, which a caller cannot tell from a real answer of 0.
    if (!SQL_SUCCEEDED(SQLGetInfo(db().dbc(), type, &v, sizeof v, &len))) return 0;
    return v;
  }

  // Runs the command on the fixture's connection. Table number 0 brings up the options dialog;
  // options is a bit set in which bit 0 drops an existing table and bit 2 leaves out text fields.
  std::int32_t CreateSql(int table, std::int32_t options) {
    return CallValue("QL_CreateSqlTable", {std::int64_t(cnx()), std::int64_t(table), std::int64_t(options)});
  }
  // alpha is the length of an alpha field and stays 0 for other kinds. It is narrowed to 16 bits,
  // so it must fit there.
  static hostsim::FieldDef Field(const std::string& name, quill::ValueKind kind, int alpha = 0,
                                 bool indexed = false, bool unique = false, bool mandatory = false) {
    hostsim::FieldDef f;
    f.name = name;
    f.kind = kind;
    f.alphaLength = std::int16_t(alpha);
    f.indexed = indexed;
    f.unique = unique;
    f.mandatory = mandatory;
    return f;
  }
  // Drops the SQL tables a test made, before and after it.
  void Forget(const std::string& table) {
    // Recorded before the drop and before the test creates anything, so TearDown also cleans up
    // after a test that stops at a failed ASSERT.
    dropped_.push_back(table);
    DropTable(table);
  }
  void TearDown() override {
    // Runs ahead of the base TearDown, while the fixture that DropTable works with is still set
    // up.
    for (const auto& t : dropped_) DropTable(t);
    TransferTest::TearDown();
  }

 private:
  std::vector<std::string> dropped_;
};

}  // namespace transfertest
