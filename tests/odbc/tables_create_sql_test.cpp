// QL_CreateSqlTable (selector 6) against the three drivers: the statements
// are checked through what each driver's catalog says afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tables_fixture.h"
#include "toolbox/screen.h"

namespace transfertest {
namespace {

using quill::kAlpha;
using quill::kBoolean;
using quill::kDate;
using quill::kInteger;
using quill::kLongInt;
using quill::kPicture;
using quill::kRawBlock;
using quill::kReal;
using quill::kRefused;
using quill::kText;
using quill::kTime;

// Builds host tables from field lists, has the plug-in create SQL tables from them, and compares
// the result with the driver's catalog over raw ODBC. CreateSql takes the host table number and a
// set of option bits: bit 0 drops an existing table first, and bits 2 to 4 leave out text, picture
// and raw block fields. It answers 1 or -1, while errors are collected separately, so a test looks
// at both. Tables outlive a test in the database, so a name is removed with Forget before it is
// used.
class CreateSqlTable : public TablesTest {};

// The blank in "My Table" becomes an underscore. An index is named after table, field and the
// field's position, so Age, the second field, gives My_Table_Age2.
TEST_P(CreateSqlTable, NameAndAgeGiveTheTableAndBothIndexes) {
  Forget("My_Table");
  const int t = host().CreateTable("My Table", {Field("Name", kAlpha, 20, true, true, true),
                                                Field("Age", kInteger, 0, true)});
  ASSERT_GT(t, 0);
  EXPECT_EQ(CreateSql(t, 0), 1) << Errors();
  EXPECT_TRUE(errors().empty()) << Errors();

  auto cols = Columns(Stored("My_Table"));
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(Lower(cols[0].name), "name");
  EXPECT_TRUE(cols[0].dataType == SQL_VARCHAR || cols[0].dataType == SQL_WVARCHAR) << cols[0].typeName;
  EXPECT_EQ(cols[0].size, 20);
  EXPECT_EQ(cols[0].nullable, SQL_NO_NULLS);
  EXPECT_EQ(Lower(cols[1].name), "age");
  // The host's integer kind becomes the 16-bit SQL type; the 32-bit one is for kLongInt.
  EXPECT_EQ(cols[1].dataType, SQL_SMALLINT) << cols[1].typeName;
  EXPECT_EQ(cols[1].nullable, SQL_NULLABLE);

  auto idx = Indexes(Stored("My_Table"));
  std::vector<std::string> seen;
  // Packs an index into one string, such as "my_table_name1:name:unique", so that a single
  // comparison covers name, column and uniqueness.
  for (const auto& i : idx) seen.push_back(Lower(i.name) + ":" + Lower(i.column) + (i.unique ? ":unique" : ""));
  // Sorted because drivers may list the indexes in different orders.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"my_table_age2:age", "my_table_name1:name:unique"}));

  if (IsSqlite()) {
    // SQLite keeps the statements' text: no blank before the column list.
    const std::string table = db().scalar("SELECT sql FROM sqlite_master WHERE name = 'My_Table'").value_or("");
    // rfind with position 0 tests for a prefix. The type name after it is left open, since it
    // comes from the driver's own type list.
    EXPECT_EQ(table.rfind("CREATE TABLE My_Table(Name ", 0), 0u) << table;
    EXPECT_NE(table.find("(20) NOT NULL,Age "), std::string::npos) << table;
    EXPECT_EQ(table.substr(table.size() - 6), " NULL)") << table;
    EXPECT_EQ(db().scalar("SELECT sql FROM sqlite_master WHERE name = 'My_Table_Name1'").value_or(""),
              "CREATE UNIQUE INDEX My_Table_Name1 ON My_Table (Name)");
    EXPECT_EQ(db().scalar("SELECT sql FROM sqlite_master WHERE name = 'My_Table_Age2'").value_or(""),
              "CREATE INDEX My_Table_Age2 ON My_Table (Age)");
  }
  // The unique index holds: a second row with the same name is refused.
  EXPECT_TRUE(db().exec("INSERT INTO My_Table (Name, Age) VALUES ('Ann', 30)"));
  EXPECT_FALSE(db().exec("INSERT INTO My_Table (Name, Age) VALUES ('Ann', 31)"));
  // This one rests on NOT NULL: a unique index alone lets NULL values in.
  EXPECT_FALSE(db().exec("INSERT INTO My_Table (Name, Age) VALUES (NULL, 31)"));
}

// One combination of option bits and the columns that must remain, in field order and lower case.
struct LeaveOutCase {
  std::int32_t options;
  std::vector<std::string> columns;
};

class CreateSqlTableOptions : public TablesTest {};

// Text first: a table whose first field is left out still opens its column
// list; no doubled comma (the statement would fail).
TEST_P(CreateSqlTableOptions, BitsTwoToFourLeaveOutTheirFields) {
  // 4 drops the text field, 8 the picture and 16 the raw block; 4 | 8 | 16 leaves only name and
  // age. Adding 2 changes nothing in the columns.
  const LeaveOutCase cases[] = {
      {0, {"notes", "name", "photo", "data", "age"}},
      {4, {"name", "photo", "data", "age"}},
      {8, {"notes", "name", "data", "age"}},
      {16, {"notes", "name", "photo", "age"}},
      {4 | 8 | 16, {"name", "age"}},
      {2 | 4 | 8 | 16, {"name", "age"}},
  };
  // Numbers the tables qt_opt1 to qt_opt6, so no case meets the table of another.
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.options);
    ClearErrors();
    const std::string name = "qt_opt" + std::to_string(++n);
    Forget(name);
    const int t = host().CreateTable(name, {Field("Notes", kText), Field("Name", kAlpha, 10),
                                            Field("Photo", kPicture), Field("Data", kRawBlock),
                                            Field("Age", kLongInt)});
    ASSERT_GT(t, 0);
    EXPECT_EQ(CreateSql(t, k.options), 1) << Errors();
    EXPECT_TRUE(errors().empty()) << Errors();
    std::vector<std::string> got;
    for (const auto& c : ColumnNames(name)) got.push_back(Lower(c));
    EXPECT_EQ(got, k.columns);
  }
}

TEST_P(CreateSqlTable, EveryHostKindGetsItsSqlType) {
  Forget("qt_kinds");
  const int t = host().CreateTable("qt_kinds", {Field("A", kAlpha, 12), Field("R", kReal), Field("T", kText),
                                                Field("P", kPicture), Field("D", kDate), Field("B", kBoolean),
                                                Field("I", kInteger), Field("L", kLongInt), Field("Tm", kTime),
                                                Field("X", kRawBlock), Field("Gone", kRefused)});
  ASSERT_GT(t, 0);
  ASSERT_EQ(CreateSql(t, 0), 1) << Errors();
  auto cols = Columns("qt_kinds");
  // Eleven fields go in and ten columns come out, because the kRefused field is skipped.
  ASSERT_EQ(cols.size(), 10u) << "kind 7 gives no column";
  // True if column i has one of the listed types; several are allowed where drivers report the
  // same kind of column under different codes.
  auto is = [&](int i, std::vector<int> types) {
    return std::find(types.begin(), types.end(), cols[i].dataType) != types.end();
  };
  EXPECT_TRUE(is(0, {SQL_VARCHAR, SQL_WVARCHAR})) << cols[0].typeName;
  EXPECT_TRUE(is(1, {SQL_DOUBLE, SQL_FLOAT})) << cols[1].typeName << " (never single precision)";
  EXPECT_TRUE(is(2, {SQL_LONGVARCHAR, SQL_WLONGVARCHAR})) << cols[2].typeName;
  EXPECT_TRUE(is(3, {SQL_LONGVARBINARY, SQL_VARBINARY})) << cols[3].typeName;
  // The ODBC 2 and ODBC 3 codes for a timestamp are both accepted. Date and time fields alike
  // become timestamps.
  EXPECT_TRUE(is(4, {SQL_TIMESTAMP, SQL_TYPE_TIMESTAMP})) << cols[4].typeName;
  EXPECT_TRUE(is(5, {SQL_BIT, SQL_TINYINT, SQL_SMALLINT, SQL_VARCHAR, SQL_CHAR})) << cols[5].typeName;
  EXPECT_EQ(cols[5].nullable, SQL_NO_NULLS) << "booleans are always NOT NULL";
  EXPECT_TRUE(is(6, {SQL_SMALLINT})) << cols[6].typeName;
  EXPECT_TRUE(is(7, {SQL_INTEGER})) << cols[7].typeName;
  EXPECT_TRUE(is(8, {SQL_TIMESTAMP, SQL_TYPE_TIMESTAMP})) << cols[8].typeName;
  EXPECT_TRUE(is(9, {SQL_LONGVARBINARY, SQL_VARBINARY})) << cols[9].typeName;
}

// With every field skipped the column list is empty, and the database refuses the statement. Only
// the presence of an error is checked, as its details depend on the driver.
TEST_P(CreateSqlTable, OnlyKindSevenFieldsGiveALoneParenthesisAndFail) {
  Forget("qt_seven");
  const int t = host().CreateTable("qt_seven", {Field("A", kRefused), Field("B", kRefused)});
  ASSERT_GT(t, 0);
  EXPECT_EQ(CreateSql(t, 0), -1);
  ASSERT_FALSE(errors().empty());
  EXPECT_TRUE(Columns("qt_seven").empty());
}

TEST_P(CreateSqlTable, BitZeroDropsAnExistingTable) {
  Forget("qt_old");
  Sql("CREATE TABLE qt_old (x INTEGER)");
  Sql("INSERT INTO qt_old VALUES (1)");
  const int t = host().CreateTable("qt_old", {Field("Label", kAlpha, 8)});
  // Without bit 0 the existing table stays and creation fails.
  EXPECT_EQ(CreateSql(t, 0), -1);
  EXPECT_FALSE(errors().empty());
  // The old column is still there, so the failed creation did not touch the table.
  EXPECT_EQ(Lower(ColumnNames("qt_old").at(0)), "x");
  ClearErrors();
  EXPECT_EQ(CreateSql(t, 1), 1) << Errors();
  EXPECT_TRUE(errors().empty()) << Errors();
  std::vector<std::string> got;
  for (const auto& c : ColumnNames("qt_old")) got.push_back(Lower(c));
  // Only the new column is left: the table was dropped and made again, not extended.
  EXPECT_EQ(got, std::vector<std::string>{"label"});
}

// The catalog is asked, not a prepared SELECT: a missing table gives no
// error at all, also where preparation is deferred (psqlODBC).
TEST_P(CreateSqlTable, BitZeroOnAMissingTableReportsNothing) {
  Forget("qt_fresh");
  const int t = host().CreateTable("qt_fresh", {Field("Label", kAlpha, 8)});
  EXPECT_EQ(CreateSql(t, 1), 1) << Errors();
  EXPECT_TRUE(errors().empty()) << Errors();
  // A table whose name matches only as a pattern (_ for any character) is not taken for it.
  Forget("qtXfresh2");
  Forget("qt_fresh2");
  Sql("CREATE TABLE qtXfresh2 (x INTEGER)");
  const int t2 = host().CreateTable("qt_fresh2", {Field("Label", kAlpha, 8)});
  EXPECT_EQ(CreateSql(t2, 1), 1) << Errors();
  EXPECT_TRUE(errors().empty()) << Errors();
  // The lookalike table still has its column, so the drop did not reach it.
  EXPECT_EQ(ColumnNames(Stored("qtXfresh2")).size(), 1u);
}

// The first row of the driver's own SQL_VARCHAR list that the rule accepts.
TEST_P(CreateSqlTable, VarcharFollowsTheAcceptanceRuleOnTheDriversTypeList) {
  // Three columns of SQLGetTypeInfo's result: the type name (1), the largest size (3) and the
  // creation parameters (6).
  struct Row {
    std::string name;
    long precision;
    std::string params;
  };
  std::vector<Row> rows;
  {
    SQLHSTMT st = nullptr;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, db().dbc(), &st)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(st, SQL_VARCHAR)));
    while (SQL_SUCCEEDED(SQLFetch(st))) {
      char name[64] = {0}, params[130] = {0};
      SQLINTEGER precision = 0;
      SQLLEN len = 0;
      SQLGetData(st, 1, SQL_C_CHAR, name, sizeof name, &len);
      SQLGetData(st, 3, SQL_C_SLONG, &precision, 0, &len);
      // A type without a size counts as 0, so it can only be accepted through its parameters or as
      // the last resort below.
      if (len == SQL_NULL_DATA) precision = 0;
      SQLGetData(st, 6, SQL_C_CHAR, params, sizeof params, &len);
      if (len == SQL_NULL_DATA) params[0] = 0;
      rows.push_back({name, precision, params});
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  ASSERT_FALSE(rows.empty());
  for (int length : {1, 40, 80}) {
    SCOPED_TRACE(length);
    // If no row is accepted, the last one in the list is used.
    std::string expected = rows.back().name;
    for (const auto& r : rows) {
      // The size must exceed the length, not just equal it: for length 40 a type limited to 40 is
      // passed over and one with 41 is taken. The first match wins, so the driver's order matters.
      if (r.precision > length || r.precision >= 255 || r.params == "max length") {
        expected = r.name;
        break;
      }
    }
    const std::string table = "qt_vc" + std::to_string(length);
    Forget(table);
    const int t = host().CreateTable(table, {Field("V", kAlpha, length)});
    ASSERT_EQ(CreateSql(t, 0), 1) << Errors();
    auto cols = Columns(table);
    ASSERT_EQ(cols.size(), 1u);
    // SQLite's catalog names the declared type with its length.
    EXPECT_EQ(Lower(cols[0].typeName.substr(0, cols[0].typeName.find('('))), Lower(expected));
    EXPECT_EQ(cols[0].size, length);
  }
}

TEST_P(CreateSqlTable, AHostRealComesBackWithFifteenDigits) {
  Forget("qt_real");
  const int t = host().CreateTable("qt_real", {Field("Amount", kReal)});
  ASSERT_EQ(CreateSql(t, 0), 1) << Errors();
  // 0.1234567890123456 has 16 digits, so both sides are rounded to 0.123456789012346 before they
  // are compared.
  const double values[] = {1234567.89, 0.1234567890123456, 98765432109876.5, -3.14159265358979};
  for (double v : values) {
    SCOPED_TRACE(v);
    // Leaves one row per pass, so the SELECT can only return the value just inserted.
    Sql("DELETE FROM qt_real");
    char sql[128];
    // 17 significant digits identify a double exactly, so nothing is lost on the way in.
    std::snprintf(sql, sizeof sql, "INSERT INTO qt_real (Amount) VALUES (%.17g)", v);
    Sql(sql);
    // Reset so that a value left from the previous pass cannot satisfy the comparison.
    host().SetVariable("vAmount", Value::Real(0));
    EXPECT_EQ(SelectInto(cnx(), "SELECT Amount FROM qt_real", 1, {"vAmount"}), 1) << Errors();
    const double back = host().GetVariable("vAmount").number;
    char a[32], b[32];
    std::snprintf(a, sizeof a, "%.15g", v);
    std::snprintf(b, sizeof b, "%.15g", back);
    EXPECT_STREQ(a, b);
  }
}

// Names that are not regular identifiers are quoted; reserved words too.
TEST_P(CreateSqlTable, IrregularAndReservedNamesAreQuoted) {
  Forget("qt_names");
  const int t = host().CreateTable("qt_names", {Field("Pay-Rate", kReal), Field("Order", kLongInt),
                                                Field("First name", kAlpha, 10, true)});
  ASSERT_EQ(CreateSql(t, 0), 1) << Errors();
  EXPECT_TRUE(errors().empty()) << Errors();
  std::vector<std::string> got;
  for (const auto& c : ColumnNames("qt_names")) got.push_back(Lower(c));
  // The hyphen and the reserved word survive through quoting, while the blank is replaced by an
  // underscore as in table names.
  EXPECT_EQ(got, (std::vector<std::string>{"pay-rate", "order", "first_name"}));
}

// A name that cannot be written safely is refused before anything is sent.
TEST_P(CreateSqlTable, ANameWithAControlCharacterIsRefused) {
  Forget("qt_bad");
  // The literal is split because a hex escape takes all hex digits that follow, and the d would
  // become part of it.
  const int t = host().CreateTable("qt_bad", {Field("Good", kLongInt), Field(std::string("Ba\x01" "d"), kLongInt)});
  ASSERT_GT(t, 0);
  EXPECT_EQ(CreateSql(t, 0), -1);
  EXPECT_TRUE(HasError(1070)) << Errors();
  // The first field is fine, yet no table exists: one bad name stops the whole statement.
  EXPECT_TRUE(Columns("qt_bad").empty());
}

TEST_P(CreateSqlTable, LongNamesAreCutInTheIndexNameByTheReportedLimit) {
  const std::string table = "Customers_of_the_north_region";
  Forget(table);
  const int t = host().CreateTable(table, {Field("LastName", kAlpha, 20, true)});
  ASSERT_GT(t, 0);
  ASSERT_EQ(CreateSql(t, 0), 1) << Errors();
  // The cast to short makes a reported limit above 32767 negative, which then means no cutting.
  const int limit = short(InfoShort(SQL_MAX_QUALIFIER_NAME_LEN));
  // Four characters are set aside for the underscore and the number, and the rest is shared by the
  // two names. A limit of 32 gives 14 each, hence Customers_of_t_LastName1; a limit of 64 gives
  // 30, and nothing is cut.
  const int part = (limit - 4) / 2;
  auto cut = [part](const std::string& s) { return part < 0 || int(s.size()) <= part ? s : s.substr(0, part); };
  const std::string expected = cut(table) + "_" + cut("LastName") + "1";
  auto idx = Indexes(Stored(table));
  ASSERT_EQ(idx.size(), 1u);
  EXPECT_EQ(Lower(idx[0].name), Lower(expected)) << "limit " << limit;
}

// A failing index is reported and the next one still made; the result stays
// 1. SQLite and PostgreSQL keep index names per schema: a name taken by an
// index of another table makes the first index fail (MariaDB keeps them per
// table, and makes both).
TEST_P(CreateSqlTable, AFailingIndexDoesNotStopTheNext) {
  Forget("qt_idx");
  Forget("qt_other");
  Sql("CREATE TABLE qt_other (x INTEGER)");
  // Takes the very name the plug-in will build for the first field's index.
  Sql("CREATE INDEX " + Stored("qt_idx_Notes1") + " ON qt_other (x)");
  const int t = host().CreateTable("qt_idx", {Field("Notes", kLongInt, 0, true), Field("Code", kAlpha, 8, true)});
  // A cursor other than the arrow is set first, so the check below shows that the command itself
  // put the arrow there.
  tb::SetCursorID(tb::kIBeamCursor);
  EXPECT_EQ(CreateSql(t, 0), 1) << Errors();
  EXPECT_EQ(tb::CurrentCursor(), tb::kArrowCursor) << "the wait cursor is taken back";
  EXPECT_EQ(errors().empty(), IsMariaDb()) << Errors();
  bool codeIndexed = false;
  // Looks for the indexed column and not the index name, as only the second index is certain on
  // every driver.
  for (const auto& i : Indexes(Stored("qt_idx"))) codeIndexed |= Lower(i.column) == "code";
  EXPECT_TRUE(codeIndexed);
  EXPECT_EQ(ColumnNames(Stored("qt_idx")).size(), 2u);
}

TEST_P(CreateSqlTable, AnInvalidConnectionIsReported) {
  const int t = host().CreateTable("qt_none", {Field("A", kLongInt)});
  // 10099 is no open connection, while the host table is a real one, so the error is about the
  // connection.
  EXPECT_EQ(CallValue("QL_CreateSqlTable", {std::int64_t(10099), std::int64_t(t), std::int64_t(0)}), -1);
  EXPECT_TRUE(HasError(1014)) << Errors();
}

INSTANTIATE_TEST_SUITE_P(AllDrivers, CreateSqlTable, quilltest::AllDrivers(), quilltest::DriverParamName);
// Each fixture class needs its own instantiation; googletest would otherwise have no drivers to
// run its tests with.
INSTANTIATE_TEST_SUITE_P(AllDrivers, CreateSqlTableOptions, quilltest::AllDrivers(),
                         quilltest::DriverParamName);

}  // namespace
}  // namespace transfertest
