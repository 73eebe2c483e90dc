// Catalog commands into host arrays, data sources and drivers.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <string>

#include "transfer_fixture.h"

namespace transfertest {
namespace {

// Each test gets a fresh parent table qt_cat, a child qt_child that refers to it, and one open
// statement. Tests hand array names to a command, the command fills those host arrays, and the
// helpers read them back by name. Columns of one result row share an index across the arrays,
// which is why many tests compare array sizes.
class Catalog : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // The child goes first, here and in TearDown, because its foreign key can make a driver refuse
    // to drop qt_cat while qt_child exists.
    DropTable("qt_child");
    DropTable("qt_cat");
    Sql("CREATE TABLE qt_cat (id INTEGER NOT NULL PRIMARY KEY, label VARCHAR(30))");
    Sql("CREATE INDEX qt_cat_label ON qt_cat (label)");
    Sql("CREATE TABLE qt_child (cid INTEGER PRIMARY KEY, parent INTEGER, "
        "FOREIGN KEY (parent) REFERENCES qt_cat (id))");
    st_ = Statement();
    // Statement numbers lie above 1000; anything else counts as a failed allocation. TearDown uses
    // the same limit.
    ASSERT_GT(st_, 1000) << Errors();
  }
  // GoogleTest calls this even when SetUp skipped or failed, so st_ may still be 0 and there is
  // then no statement to free. The statement is released before the tables it may have read are
  // dropped.
  void TearDown() override {
    if (st_ > 1000) Call("QL_FreeStatement", {std::int64_t(st_)});
    DropTable("qt_child");
    DropTable("qt_cat");
    TransferTest::TearDown();
  }
  // Defines string arrays c1..cn and returns their names.
  std::vector<Arg> Arrays(int n, int width = 128) {
    std::vector<Arg> names;
    for (int i = 1; i <= n; ++i) {
      host().DefineArray("c" + std::to_string(i), quill::kStringArray, width);
      names.push_back("c" + std::to_string(i));
    }
    return names;
  }
  std::vector<std::string> Strings(const std::string& name) {
    std::vector<std::string> v;
    ArrayValue a = host().GetArray(name);
    // Host array elements are read from 1 to count(), while the returned vector starts at 0:
    // elements[1] becomes v[0].
    for (std::int32_t i = 1; i <= a.count(); ++i) v.push_back(a.elements[i].bytes);
    return v;
  }
  std::string Joined(const std::string& array) {
    std::string s = array + ":";
    for (const auto& v : Strings(array)) s += " [" + v + "]";
    return s + "\n";
  }
  // Only the array's elements are put in lower case, since drivers differ in the case of the names
  // they report. The value passed in must therefore already be lower case, or it can never match.
  bool Contains(const std::string& array, const std::string& value) {
    std::vector<std::string> v = Strings(array);
    for (auto& s : v) {
      std::string lower = s;
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      if (lower == value) return true;
    }
    return false;
  }
  // Builds the argument list in the order statement, the command's own inputs, then the names c1
  // to cN. For example, Run("QL_PrimaryKeys", {"qt_cat"}, 6) passes st_, "qt_cat", "c1" ... "c6".
  // It redefines those arrays on every call.
  hostsim::CommandResult Run(const std::string& command, std::vector<Arg> before, int arrays) {
    std::vector<Arg> args = {std::int64_t(st_)};
    args.insert(args.end(), before.begin(), before.end());
    std::vector<Arg> names = Arrays(arrays);
    args.insert(args.end(), names.begin(), names.end());
    return Call(command, args);
  }

  std::int32_t st_ = 0;
};

TEST_P(Catalog, TablesListsTheTable) {
  Run("QL_Tables", {}, 4);
  EXPECT_TRUE(Contains("c3", "qt_cat")) << Errors();
  EXPECT_TRUE(Contains("c3", "qt_child"));
  // Columns without a value, such as a catalog the driver does not have, must still take up an
  // element, or the arrays would no longer line up by row.
  EXPECT_EQ(host().ArraySize("c1"), host().ArraySize("c3"));
  EXPECT_TRUE(errors().empty()) << Errors();
}

TEST_P(Catalog, CallingTwiceGivesEachRowTwice) {
  Run("QL_Tables", {}, 4);
  const std::int32_t once = host().ArraySize("c3");
  // The arguments are built by hand because Run would define c1 to c4 again, and this test needs
  // them still filled from the first call.
  std::vector<Arg> args = {std::int64_t(st_), std::string("c1"), std::string("c2"),
                           std::string("c3"), std::string("c4")};
  Call("QL_Tables", args);
  // Rows are appended to what an array already holds. The check is relative because the number of
  // tables in the database is not fixed.
  EXPECT_EQ(host().ArraySize("c3"), 2 * once);
}

TEST_P(Catalog, ColumnsTakeTheirColumnsInTheCommandsOrder) {
  // The data type is a number and Arrays makes only string arrays, so this target is defined
  // separately and passed last, after c1 to c4.
  host().DefineArray("aType", quill::kLongIntArray);
  std::vector<Arg> args = {std::int64_t(st_), std::string("qt_cat")};
  std::vector<Arg> names = Arrays(4);
  args.insert(args.end(), names.begin(), names.end());
  args.emplace_back(std::string("aType"));
  Call("QL_Columns", args);
  EXPECT_EQ(Strings("c1").size(), 2u) << Errors();
  EXPECT_TRUE(Contains("c1", "id"));
  EXPECT_TRUE(Contains("c1", "label"));
  EXPECT_EQ(host().ArraySize("c2"), 2);  // type names
  EXPECT_EQ(host().ArraySize("aType"), 2);
  ArrayValue types = host().GetArray("aType");
  // Element 1 is id and element 2 is label, as the rows come in the order of the table's columns.
  EXPECT_EQ(types.elements[1].integer, SQL_INTEGER);
  // MariaDB's driver reports VARCHAR as SQL_WVARCHAR.
  EXPECT_TRUE(types.elements[2].integer == SQL_VARCHAR || types.elements[2].integer == SQL_WVARCHAR)
      << types.elements[2].integer;
  EXPECT_TRUE(errors().empty()) << Errors();
}

// The catalog commands pass no schema (NULL), never the user's name: the
// table list has the tables of every schema (a schema of another name is
// made on PostgreSQL only).
class CatalogSchemas : public Catalog {};

TEST_P(CatalogSchemas, CatalogCommandsSeeTablesOfEverySchema) {
  // Remains of an earlier run are removed, the table first because PostgreSQL refuses to drop a
  // schema that still holds one. On a clean database both statements fail, and their result is not
  // looked at.
  db().exec("DROP TABLE qt_elsewhere.qt_far");
  db().exec("DROP SCHEMA qt_elsewhere");
  Sql("CREATE SCHEMA qt_elsewhere");
  Sql("CREATE TABLE qt_elsewhere.qt_far (far_id INTEGER PRIMARY KEY)");
  Run("QL_Tables", {}, 4);
  bool found = false;
  // Schema and table name are matched at the same index, so a qt_far in some other schema would
  // not count as found.
  const std::vector<std::string> schemas = Strings("c2"), tables = Strings("c3");
  for (std::size_t i = 0; i < tables.size() && i < schemas.size(); ++i)
    found = found || (tables[i] == "qt_far" && schemas[i] == "qt_elsewhere");
  EXPECT_TRUE(found) << Joined("c2") << Joined("c3");
  EXPECT_TRUE(errors().empty()) << Errors();
  Sql("DROP TABLE qt_elsewhere.qt_far");
  Sql("DROP SCHEMA qt_elsewhere");
}

TEST_P(Catalog, ColumnsSkipNonArraysSilentlyOnlyForTheDataType) {
  host().SetVariable("vNotArray", Value::Long(0));
  // The same plain variable is passed twice: as the first target, the column name, and as the
  // last, the data type. The arrays c1 to c3 take the targets between them, so c1 here holds type
  // names.
  std::vector<Arg> args = {std::int64_t(st_), std::string("qt_cat"), std::string("vNotArray")};
  std::vector<Arg> names = Arrays(3);
  args.insert(args.end(), names.begin(), names.end());
  args.emplace_back(std::string("vNotArray"));
  Call("QL_Columns", args);
  EXPECT_EQ(host().ArraySize("c1"), 2);  // TYPE_NAME still arrives
  std::int32_t reported = 0;
  // Adds 1 for each error with code 1020. Two targets are not arrays, yet the sum must be 1.
  for (const auto& e : errors()) reported += e.code == 1020;
  EXPECT_EQ(reported, 1) << Errors();  // the column name, not the data type
}

TEST_P(Catalog, PrimaryKeysStatisticsAndSpecialColumns) {
  Run("QL_PrimaryKeys", {std::string("qt_cat")}, 6);
  // The fourth column of the primary key result is the column name; the third is the table name.
  EXPECT_TRUE(Contains("c4", "id")) << Errors();

  Run("QL_Statistics", {std::string("qt_cat")}, 13);
  EXPECT_GE(host().ArraySize("c3"), 1) << Errors();
  EXPECT_TRUE(Contains("c3", "qt_cat"));

  std::vector<Arg> args = {std::int64_t(st_), std::int64_t(SQL_BEST_ROWID), std::string("qt_cat")};
  std::vector<Arg> names = Arrays(8);
  args.insert(args.end(), names.begin(), names.end());
  Call("QL_SpecialColumns", args);
  // The best row identifier is the driver's choice (SQLite names its rowid,
  // psqlODBC may name none); its columns arrive side by side.
  EXPECT_EQ(host().ArraySize("c2"), host().ArraySize("c4")) << Errors();
  if (IsSqlite()) {
    EXPECT_TRUE(Contains("c2", "_rowid_")) << Joined("c2");
  }
  if (IsMariaDb()) {
    EXPECT_TRUE(Contains("c2", "id")) << Joined("c2");
  }
  EXPECT_TRUE(errors().empty()) << Errors();
}

TEST_P(Catalog, ForeignKeysNameBothTables) {
  // SQLite ODBC 0.9998 lists no foreign keys of tables that another
  // connection created after this one was opened: connect again first.
  if (IsSqlite()) {
    // The statement is freed before its connection is closed. st_ then takes the new statement's
    // number, so that Run and TearDown work with the new connection.
    Call("QL_FreeStatement", {std::int64_t(st_)});
    Call("QL_Disconnect", {std::int64_t(cnx())});
    std::int32_t c = CallValue("QL_Connect", {ds().user, ds().password, ds().dsn});
    st_ = CallValue("QL_AllocStatement", {std::int64_t(c)});
  }
  Run("QL_ForeignKeys", {std::string("qt_cat"), std::string("qt_child")}, 13);
  // As many rows as the driver gives a raw ODBC 2 application (like the
  // plug-in) for the same arguments.
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT raw = SQL_NULL_HSTMT;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocEnv(&env)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocConnect(env, &dbc)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLConnect(dbc, (SQLCHAR*)ds().dsn.c_str(), SQL_NTS,
                                       (SQLCHAR*)ds().user.c_str(), SQL_NTS,
                                       (SQLCHAR*)ds().password.c_str(), SQL_NTS)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocStmt(dbc, &raw)));
  // The primary key table and the foreign key table are both given, with 6 and 8 as the lengths of
  // their names; catalogs and schemas stay null. This asks for just the keys in qt_child that
  // refer to qt_cat.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLForeignKeys(raw, nullptr, 0, nullptr, 0, (SQLCHAR*)"qt_cat", 6,
                                           nullptr, 0, nullptr, 0, (SQLCHAR*)"qt_child", 8)));
  std::int32_t rows = 0;
  while (SQL_SUCCEEDED(SQLFetch(raw))) ++rows;
  SQLFreeStmt(raw, SQL_DROP);
  SQLDisconnect(dbc);
  SQLFreeConnect(dbc);
  SQLFreeEnv(env);
  EXPECT_TRUE(errors().empty()) << Errors();
  // One foreign key over one column gives one row. Fixing the number here keeps the comparison
  // below from passing with zero rows on both sides.
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(host().ArraySize("c3"), rows) << Errors();
  EXPECT_EQ(host().ArraySize("c8"), rows);
  {
    EXPECT_TRUE(Contains("c3", "qt_cat")) << Errors() << Joined("c3");  // PKTABLE_NAME
    EXPECT_TRUE(Contains("c4", "id"));                                  // PKCOLUMN_NAME
    EXPECT_TRUE(Contains("c7", "qt_child"));                            // FKTABLE_NAME
    EXPECT_TRUE(Contains("c8", "parent"));                              // FKCOLUMN_NAME
  }
}

TEST_P(Catalog, PrivilegesAndProceduresRunWithoutTargetsLost) {
  // Drivers differ in what they grant and list; each call must leave the
  // statement usable and its arrays of equal length.
  for (const char* command : {"QL_TablePrivileges", "QL_ColumnPrivileges", "QL_Procedures",
                              "QL_ProcedureColumns"}) {
    SCOPED_TRACE(command);
    // Errors of the previous command are cleared, so the check on errors() further down judges
    // only the command of this pass.
    ClearErrors();
    const std::string c = command;
    if (c == "QL_TablePrivileges") Run(c, {std::string("qt_cat")}, 7);
    if (c == "QL_ColumnPrivileges") Run(c, {std::string("qt_cat"), std::string("id")}, 8);
    if (c == "QL_Procedures") Run(c, {}, 5);
    // A procedure that does not exist leads to an empty result, where equal lengths means that
    // both arrays stay empty.
    if (c == "QL_ProcedureColumns") Run(c, {std::string("no_such_procedure")}, 3);
    if (errors().empty()) {
      EXPECT_EQ(host().ArraySize("c1"), host().ArraySize("c2"));
    }
    // Whatever the driver answered, the statement takes the next command.
    Run("QL_Tables", {}, 4);
    EXPECT_TRUE(Contains("c3", "qt_cat")) << Errors();
  }
  if (IsSqlite()) {
    Run("QL_TablePrivileges", {std::string("qt_cat")}, 7);
    EXPECT_TRUE(Contains("c3", "qt_cat")) << Errors();
  }
}

TEST_P(Catalog, PrivilegesAndProceduresListWhatTheDriverKnows) {
  // What each driver lists: SQLite and PostgreSQL grant the owner every table
  // privilege; PostgreSQL and MariaDB list a procedure and its parameter
  // (column type 1, an input).
  if (IsPostgres()) {
    Sql("CREATE OR REPLACE FUNCTION qt_proc(a INTEGER) RETURNS INTEGER AS 'SELECT a + 1' "
        "LANGUAGE SQL");
  }
  if (IsMariaDb()) {
    // A procedure left from an earlier run would make the CREATE fail, so it is dropped first; if
    // there is none, the failed drop is ignored. The PostgreSQL branch gets the same effect with
    // OR REPLACE.
    db().exec("DROP PROCEDURE qt_proc");
    Sql("CREATE PROCEDURE qt_proc(IN a INTEGER) BEGIN SELECT a; END");
  }
  if (!IsMariaDb()) {
    Run("QL_TablePrivileges", {std::string("qt_cat")}, 7);
    EXPECT_TRUE(Contains("c3", "qt_cat")) << Errors() << Joined("c3");
    // The sixth column holds the privilege, one row for each, so c3 repeats the table name as
    // often as c6 has entries.
    EXPECT_TRUE(Contains("c6", "select")) << Joined("c6");
    EXPECT_EQ(host().ArraySize("c6"), host().ArraySize("c3"));
  }
  if (!IsSqlite()) {
    Run("QL_Procedures", {}, 5);
    EXPECT_TRUE(Contains("c3", "qt_proc")) << Errors();
    EXPECT_EQ(host().ArraySize("c1"), host().ArraySize("c3"));
    Run("QL_ProcedureColumns", {std::string("qt_proc")}, 3);
    const std::vector<std::string> names = Strings("c1");
    const std::vector<std::string> types = Strings("c2");
    ASSERT_EQ(names.size(), types.size());
    bool input = false;
    // Name and type must come from the same row. The type is compared as the text "1" because the
    // targets are string arrays.
    for (std::size_t i = 0; i < names.size(); ++i) input = input || (names[i] == "a" && types[i] == "1");
    EXPECT_TRUE(input) << Joined("c1") << Joined("c2") << Errors();
  }
  EXPECT_TRUE(errors().empty()) << Errors();
  if (IsPostgres()) db().exec("DROP FUNCTION qt_proc(INTEGER)");
  if (IsMariaDb()) db().exec("DROP PROCEDURE qt_proc");
}

TEST_P(Catalog, TypeInformationIntoArraysAndOneColumn) {
  std::vector<Arg> args = {std::int64_t(st_)};
  std::vector<Arg> names = Arrays(15);
  args.insert(args.end(), names.begin(), names.end());
  Call("QL_TypeInfoIntoArrays", args);
  const std::int32_t types = host().ArraySize("c1");
  EXPECT_GT(types, 3) << Errors() << Joined("c1");
  EXPECT_EQ(host().ArraySize("c2"), types);
  host().DefineArray("aDataType", quill::kLongIntArray);
  // Fetches only the second column, the data type, which the call above stored in c2. Both ways of
  // reading must therefore give the same number of rows.
  Call("QL_TypeInfoColumn", {std::int64_t(st_), std::int64_t(2), std::string("aDataType")});
  EXPECT_EQ(host().ArraySize("aDataType"), types) << Errors();
  EXPECT_TRUE(errors().empty()) << Errors();
  // An invalid statement: -1 and 1015.
  EXPECT_EQ(CallValue("QL_TypeInfoColumn", {std::int64_t(1999), std::int64_t(2), std::string("aDataType")}),
            -1);
  EXPECT_TRUE(HasError(1015));
}

TEST_P(Catalog, DataSourcesAndDrivers) {
  host().DefineArray("aDsn", quill::kStringArray, 60);
  host().DefineArray("aDesc", quill::kStringArray, 60);
  Call("QL_DataSources", {std::int64_t(0), std::string("aDsn"), std::string("aDesc")});
  // Contains lowers only the listed names, so the configured data source name has to be in lower
  // case for this to hold.
  EXPECT_TRUE(Contains("aDsn", ds().dsn)) << Errors() << Joined("aDsn");
  EXPECT_EQ(host().ArraySize("aDsn"), host().ArraySize("aDesc"));
  // The arrays are 60 wide, so the limit of 38 on a description comes from the command and not
  // from the target.
  for (const std::string& d : Strings("aDesc")) EXPECT_LE(d.size(), 38u);

  host().DefineArray("aBad", quill::kTextArray);
  ClearErrors();
  // The size is kept because the command appends: if it stored names before rejecting the second
  // target, aDsn would grow. An unusable target must leave the other array as it was.
  const std::int32_t before = host().ArraySize("aDsn");
  Call("QL_DataSources", {std::int64_t(0), std::string("aDsn"), std::string("aBad")});
  EXPECT_TRUE(HasError(1040));
  EXPECT_EQ(host().ArraySize("aDsn"), before);

  host().DefineArray("aDriver", quill::kStringArray, 120);
  host().DefineArray("aKey", quill::kStringArray, 60);
  host().DefineArray("aValue", quill::kStringArray, 200);
  Call("QL_Drivers", {std::string("aDriver"), std::string("aKey"), std::string("aValue")});
  const std::vector<std::string> drivers = Strings("aDriver"), keys = Strings("aKey");
  ASSERT_EQ(drivers.size(), keys.size());
  EXPECT_EQ(host().ArraySize("aValue"), std::int32_t(keys.size()));
  bool found = false;
  // A driver's name is repeated for each of its attributes, so the three arrays run in parallel
  // and one driver can fill several rows. The match needs the row with this driver's name and the
  // key "Driver".
  for (size_t i = 0; i < drivers.size(); ++i)
    found = found || (drivers[i] == quilltest::OdbcEnv::OdbcDriverName(driver()) && keys[i] == "Driver");
  EXPECT_TRUE(found) << Joined("aDriver") << Joined("aKey") << "driver list lacks " << quilltest::OdbcEnv::OdbcDriverName(driver());
}

INSTANTIATE_TEST_SUITE_P(AllDrivers, Catalog, quilltest::AllDrivers(), quilltest::DriverParamName);
// CatalogSchemas inherits the fixture but not the tests written for Catalog, so only its own
// schema test runs here, and only on PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Schemas, CatalogSchemas, ::testing::Values(quilltest::Driver::Postgres),
                         quilltest::DriverParamName);

}  // namespace
}  // namespace transfertest
