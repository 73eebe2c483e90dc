// QL_CreateHostTable (selector 67) against the three drivers: the host table
// the substitute host makes from the structure record (host command 167).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tables_fixture.h"

namespace transfertest {
namespace {

class CreateHostTable : public TablesTest {
 protected:
  std::int32_t CreateHost(std::int64_t connection, const std::string& name) {
    return CallValue("QL_CreateHostTable", {connection, name});
  }
  const std::vector<hostsim::FieldDef>* HostFields(const std::string& table) {
    const int t = host().TableNumber(table);
    return t ? host().Fields(t) : nullptr;
  }
  // Reloads the plug-in in a host of another version; the new connection.
  std::int64_t ReloadAs(std::int16_t version) {
    host().UnloadPlugin();
    host().settings().hostVersion = version;
    std::string why;
    EXPECT_TRUE(host().LoadPlugin(QUILL_PLUGIN_PATH, &why)) << why;
    Call("QL_SetErrorMethod", {std::string("OnError")});
    const std::int64_t c = CallValue("QL_Connect", {ds().user, ds().password, ds().dsn});
    EXPECT_GT(c, 10000) << Errors();
    return c;
  }
  std::string Quoted(const std::string& name) const {
    return IsMariaDb() ? "`" + name + "`" : "\"" + name + "\"";
  }
};

// The table of the edge case: a NUMERIC not null, a VARCHAR(10), a DATE and a
// DOUBLE (a real, not a long integer: its fraction would be lost).
TEST_P(CreateHostTable, EmpBecomesRealAlphaDateAndReal) {
  Forget("qt_emp");
  Sql("CREATE TABLE qt_emp (EMPNO NUMERIC(4) NOT NULL, ENAME VARCHAR(10), HIREDATE DATE, SAL " + DoubleType() + ")");
  EXPECT_EQ(CreateHost(cnx(), "qt_emp"), 1) << Errors();
  EXPECT_TRUE(errors().empty()) << Errors();
  auto* f = HostFields("qt_emp");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->size(), 4u);
  EXPECT_EQ(Lower((*f)[0].name), "empno");
  EXPECT_EQ((*f)[0].kind, quill::kReal);
  EXPECT_TRUE((*f)[0].mandatory);
  EXPECT_EQ(Lower((*f)[1].name), "ename");
  EXPECT_EQ((*f)[1].kind, quill::kAlpha);
  EXPECT_EQ((*f)[1].alphaLength, 10);
  EXPECT_FALSE((*f)[1].mandatory);
  EXPECT_EQ((*f)[2].kind, quill::kDate);
  EXPECT_EQ((*f)[3].kind, quill::kReal);
  for (const auto& field : *f) EXPECT_FALSE(field.unique) << field.name;
}

TEST_P(CreateHostTable, AlphaLengthIsCappedAtEighty) {
  Forget("qt_wide");
  Sql("CREATE TABLE qt_wide (w VARCHAR(200), n VARCHAR(80), s CHAR(3))");
  EXPECT_EQ(CreateHost(cnx(), "qt_wide"), 1) << Errors();
  auto* f = HostFields("qt_wide");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->size(), 3u);
  EXPECT_EQ((*f)[0].alphaLength, 80);
  EXPECT_EQ((*f)[1].alphaLength, 80);
  EXPECT_EQ((*f)[2].alphaLength, 3);
}

// 40-character names: 31 bytes on a 6.0 host, 15 before; a two-byte
// character across the limit is left out whole.
TEST_P(CreateHostTable, LongColumnNamesAreCutByHostVersion) {
  const std::string ascii = "a_column_name_of_forty_characters_long_x";  // 40
  const std::string accented = std::string(30, 'b') + "\xC3\xA9" + "cdefgh";  // é at bytes 30-31
  const std::string early = std::string(14, 'c') + "\xC3\xA9" + "d";          // é at bytes 14-15
  ASSERT_EQ(ascii.size(), 40u);
  struct Case {
    std::int16_t version;
    const char* table;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {0x0600, "qt_n600", {ascii.substr(0, 31), std::string(30, 'b'), early}},
      {0x0500, "qt_n500", {ascii.substr(0, 15), std::string(15, 'b'), std::string(14, 'c')}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.version);
    Forget(k.table);
    Sql(std::string("CREATE TABLE ") + k.table + " (" + Quoted(ascii) + " INTEGER, " + Quoted(accented) +
        " INTEGER, " + Quoted(early) + " INTEGER)");
    const std::int64_t c = ReloadAs(k.version);
    EXPECT_EQ(CreateHost(c, k.table), 1) << Errors();
    auto* f = HostFields(k.table);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Lower((*f)[i].name), k.names[i]);
    Call("QL_Disconnect", {c});
  }
}

// A long binary column is a picture field before host version 6.0 and a
// field of kind 30 from it; drivers that call their binary type otherwise
// give the kind of the table for that type.
TEST_P(CreateHostTable, BinaryColumnsArePicturesBeforeSixAndBlocksFrom) {
  Forget("qt_bin");
  Sql("CREATE TABLE qt_bin (b " + BinaryType() + ")");
  auto cols = Columns("qt_bin");
  ASSERT_EQ(cols.size(), 1u);
  const bool longBinary = cols[0].dataType == SQL_LONGVARBINARY;
  EXPECT_EQ(CreateHost(cnx(), "qt_bin"), 1) << Errors();
  auto* f = HostFields("qt_bin");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->size(), 1u);
  EXPECT_EQ((*f)[0].kind, longBinary ? quill::kRawBlock : quill::kAlpha) << cols[0].typeName;
  Forget("qt_bin5");
  Sql("CREATE TABLE qt_bin5 (b " + BinaryType() + ")");
  const std::int64_t c = ReloadAs(0x0500);
  EXPECT_EQ(CreateHost(c, "qt_bin5"), 1) << Errors();
  f = HostFields("qt_bin5");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->size(), 1u);
  EXPECT_EQ((*f)[0].kind, longBinary ? quill::kPicture : quill::kAlpha) << cols[0].typeName;
  Call("QL_Disconnect", {c});
}

// Every type the driver lists, in a table of its own: each column becomes a
// field of a kind the host defines.
TEST_P(CreateHostTable, EveryTypeOfTheDriverMapsToADefinedKind) {
  struct TypeRow {
    std::string name;
    std::string params;
  };
  std::vector<TypeRow> types;
  {
    SQLHSTMT st = nullptr;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, db().dbc(), &st)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(st, SQL_ALL_TYPES)));
    while (SQL_SUCCEEDED(SQLFetch(st))) {
      char name[128] = {0}, params[130] = {0};
      SQLLEN len = 0;
      SQLGetData(st, 1, SQL_C_CHAR, name, sizeof name, &len);
      SQLGetData(st, 6, SQL_C_CHAR, params, sizeof params, &len);
      if (len == SQL_NULL_DATA) params[0] = 0;
      types.push_back({name, params});
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  ASSERT_FALSE(types.empty());
  const std::set<int> defined = {quill::kAlpha, quill::kReal, quill::kText, quill::kPicture, quill::kDate,
                                 quill::kBoolean, quill::kInteger, quill::kLongInt, quill::kTime,
                                 quill::kRawBlock};
  int made = 0;
  for (std::size_t i = 0; i < types.size(); ++i) {
    const TypeRow& t = types[i];
    std::string decl = t.name;
    const std::string p = Lower(t.params);
    const int commas = int(std::count(p.begin(), p.end(), ','));
    // Declared types with a length or precision get one; a name with a
    // blank or an auto-increment type may not be creatable: skipped.
    if (!p.empty()) decl += commas ? "(10,2)" : "(10)";
    const std::string table = "qt_ty" + std::to_string(i);
    Forget(table);
    if (!db().exec("CREATE TABLE " + table + " (c " + decl + ")")) continue;
    ++made;
    SCOPED_TRACE(decl);
    ClearErrors();
    EXPECT_EQ(CreateHost(cnx(), table), 1) << Errors();
    auto* f = HostFields(table);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->size(), 1u);
    EXPECT_TRUE(defined.count((*f)[0].kind)) << (*f)[0].kind;
    if ((*f)[0].kind == quill::kAlpha) {
      EXPECT_GE((*f)[0].alphaLength, 1);
      EXPECT_LE((*f)[0].alphaLength, 80);
    }
  }
  EXPECT_GE(made, 8) << "too few of the driver's types could be created";
}

TEST_P(CreateHostTable, AnUnknownTableGivesATableWithoutFields) {
  EXPECT_EQ(CreateHost(cnx(), "qt_nothing_here"), 1) << Errors();
  auto* f = HostFields("qt_nothing_here");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->empty());
}

// The table name is matched exactly, not as a pattern.
TEST_P(CreateHostTable, UnderscoreInTheNameIsNoWildcard) {
  Forget("qt_pat");
  Forget("qtXpat");
  Sql("CREATE TABLE qt_pat (a INTEGER)");
  Sql("CREATE TABLE qtXpat (b INTEGER, c INTEGER)");
  EXPECT_EQ(CreateHost(cnx(), "qt_pat"), 1) << Errors();
  EXPECT_TRUE(errors().empty()) << Errors();
  auto* f = HostFields("qt_pat");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->size(), 1u);
  EXPECT_EQ(Lower((*f)[0].name), "a");
}

TEST_P(CreateHostTable, AnInvalidConnectionIsReported) {
  EXPECT_EQ(CreateHost(10099, "qt_emp"), -1);
  EXPECT_TRUE(HasError(1014)) << Errors();
  EXPECT_EQ(host().TableNumber("qt_emp"), 0);
}

INSTANTIATE_TEST_SUITE_P(AllDrivers, CreateHostTable, quilltest::AllDrivers(), quilltest::DriverParamName);

// The same table name in two schemas: refused without a schema, found with one.
class CreateHostTableSchemas : public TablesTest {};

TEST_P(CreateHostTableSchemas, TheSameNameInTwoSchemasIsAmbiguous) {
  db().exec("DROP SCHEMA IF EXISTS qs_one CASCADE");
  db().exec("DROP SCHEMA IF EXISTS qs_two CASCADE");
  Sql("CREATE SCHEMA qs_one");
  Sql("CREATE SCHEMA qs_two");
  Sql("CREATE TABLE qs_one.qt_amb (a INTEGER, b INTEGER)");
  Sql("CREATE TABLE qs_two.qt_amb (x VARCHAR(5))");
  EXPECT_EQ(CallValue("QL_CreateHostTable", {std::int64_t(cnx()), std::string("qt_amb")}), -1);
  EXPECT_TRUE(HasError(1071)) << Errors();
  EXPECT_EQ(host().TableNumber("qt_amb"), 0);
  ClearErrors();
  EXPECT_EQ(CallValue("QL_CreateHostTable", {std::int64_t(cnx()), std::string("qs_two.qt_amb")}), 1) << Errors();
  EXPECT_TRUE(errors().empty()) << Errors();
  const int t = host().TableNumber("qt_amb");
  ASSERT_GT(t, 0);
  ASSERT_EQ(host().Fields(t)->size(), 1u);
  EXPECT_EQ((*host().Fields(t))[0].name, "x");
  db().exec("DROP SCHEMA qs_one CASCADE");
  db().exec("DROP SCHEMA qs_two CASCADE");
}

INSTANTIATE_TEST_SUITE_P(Postgres, CreateHostTableSchemas, ::testing::Values(quilltest::Driver::Postgres),
                         quilltest::DriverParamName);

}  // namespace
}  // namespace transfertest
