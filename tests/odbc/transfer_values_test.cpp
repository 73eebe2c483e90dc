// Column values into host objects: binary values other applications wrote
// (no picture header), the limit of distinct field tables in one fetch, and
// bound variables and arrays whose kind changed after binding.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "transfer_fixture.h"

namespace transfertest {
namespace {

class ColumnValues : public TransferTest {
 protected:
  void TearDown() override {
    DropTable("qt_cv");
    TransferTest::TearDown();
  }
  std::string RawText(const std::string& sql) {
    std::optional<std::string> v = db().scalar(sql);
    return v ? *v : std::string("<null>");
  }
  // Stores `bytes` as row k of qt_cv through a plain bound ODBC parameter, as
  // any other application would.
  ::testing::AssertionResult InsertBytes(int k, const std::string& bytes) {
    SQLHSTMT st = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, db().dbc(), &st)))
      return ::testing::AssertionFailure() << "no statement";
    std::string sql = "INSERT INTO qt_cv VALUES (" + std::to_string(k) + ", ?)";
    SQLLEN length = SQLLEN(bytes.size());
    std::string buffer = bytes;
    SQLRETURN rc = SQLPrepare(st, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS);
    if (SQL_SUCCEEDED(rc))
      rc = SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY,
                            SQLULEN(bytes.size()), 0, buffer.data(), length, &length);
    if (SQL_SUCCEEDED(rc)) rc = SQLExecute(st);
    std::string why;
    if (!SQL_SUCCEEDED(rc)) {
      SQLCHAR state[6] = {0}, message[512] = {0};
      SQLINTEGER native = 0;
      SQLSMALLINT n = 0;
      SQLGetDiagRec(SQL_HANDLE_STMT, st, 1, state, &native, message, sizeof message, &n);
      why = std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    if (!why.empty()) return ::testing::AssertionFailure() << why;
    return ::testing::AssertionSuccess();
  }
};

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng() & 0xFF);
  // Not a picture header in either byte order.
  if (n >= 8 && (s.compare(4, 4, "PIC1") == 0 || s.compare(4, 4, "1CIP") == 0)) s[4] = 'x';
  return s;
}

// A binary value another application wrote has no picture header: the whole
// value is the data, at any length (pictures and blocks written by the
// plug-in keep their header, see the Parameters tests).
TEST_P(ColumnValues, BinaryValuesWithoutAHeaderArriveWhole) {
  DropTable("qt_cv");
  Sql("CREATE TABLE qt_cv (k INTEGER, b " + BinaryType() + ")");
  const std::size_t sizes[] = {1, 3, 7, 8, 9, 100, 32752, 32760, 32761, 40000, 3 * 1024 * 1024};
  const int t = host().CreateTable("Bin", {{"Raw", quill::kRawBlock}, {"Pic", quill::kPicture}});
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    Sql("DELETE FROM qt_cv");
    const std::string data = RandomBytes(size, unsigned(size));
    ASSERT_TRUE(InsertBytes(1, data));
    ASSERT_EQ(RawText("SELECT COUNT(*) FROM qt_cv"), "1");
    const std::string sql = "SELECT b FROM qt_cv";
    for (quill::ValueKind kind : {quill::kBlockVar, quill::kRawBlock, quill::kPicture}) {
      SCOPED_TRACE(int(kind));
      host().SetVariable("vB", kind == quill::kPicture ? Value::Picture("old")
                                                       : Value::Block("old", kind));
      EXPECT_EQ(SelectInto(cnx(), sql, -1, {"vB"}), 1) << Errors();
      const Value got = host().GetVariable("vB");
      EXPECT_TRUE(SameBytes(got.bytes, data));
    }
    // Fields of a new record, both kinds.
    if (size <= 40000) {
      EXPECT_EQ(SelectInto(cnx(), "SELECT b, b FROM qt_cv", -1, {"[Bin]Raw", "[Bin]Pic"}), 2)
          << Errors();
      const std::vector<int> selection = host().Selection(t);
      ASSERT_EQ(selection.size(), 1u);
      EXPECT_TRUE(SameBytes(host().RecordField(t, selection[0], 1).bytes, data));
      EXPECT_TRUE(SameBytes(host().RecordField(t, selection[0], 2).bytes, data));
    }
    // Through QL_BindColumn and QL_Fetch.
    const std::int32_t st = Statement();
    host().SetVariable("vB", Value::Block("", quill::kBlockVar));
    ASSERT_EQ(CallValue("QL_ExecDirect", {std::int64_t(st), sql}), 1) << Errors();
    ASSERT_EQ(CallValue("QL_BindColumn", {std::int64_t(st), std::int64_t(1), std::string("vB")}),
              1)
        << Errors();
    EXPECT_EQ(CallValue("QL_Fetch", {std::int64_t(st)}), 1) << Errors();
    EXPECT_TRUE(SameBytes(host().GetVariable("vB").bytes, data));
    Call("QL_FreeStatement", {std::int64_t(st)});
  }
  EXPECT_TRUE(errors().empty()) << Errors();
}

// At most 20 distinct tables take fields in one fetch: a 21st is refused with
// an error naming the limit before anything is fetched or created.
TEST_P(ColumnValues, TwentyOneFieldTablesAreRefusedBeforeTheFetch) {
  std::vector<int> tables;
  for (int i = 1; i <= 21; ++i)
    tables.push_back(host().CreateTable("F" + std::to_string(i), {{"N", quill::kLongInt}}));
  host().DefineArray("aN", quill::kLongIntArray);
  const auto selectWith = [&](int fieldTables) {
    std::string sql = "SELECT 0";
    std::vector<std::string> names = {"aN"};
    for (int i = 1; i <= fieldTables; ++i) {
      sql += ", " + std::to_string(i);
      names.push_back("[F" + std::to_string(i) + "]N");
    }
    return SelectInto(cnx(), sql, -1, names);
  };

  EXPECT_EQ(selectWith(21), -1);
  ASSERT_TRUE(HasError(1052)) << Errors();
  for (const ReportedError& e : errors()) {
    if (e.code == 1052) {
      EXPECT_NE(e.message.find("20"), std::string::npos) << e.message;
    }
  }
  for (int t : tables) EXPECT_EQ(host().RecordCount(t), 0) << host().TableName(t);
  EXPECT_EQ(host().ArraySize("aN"), 0);

  // Twenty tables are within the limit: one record each.
  ClearErrors();
  EXPECT_EQ(selectWith(20), 21) << Errors();
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(host().Selection(tables[std::size_t(i)]).size(), 1u) << i;
    EXPECT_EQ(host().RecordField(tables[std::size_t(i)], host().Selection(tables[std::size_t(i)])[0], 1)
                  .integer,
              i + 1);
  }
  EXPECT_EQ(host().ArraySize("aN"), 1);
  EXPECT_TRUE(errors().empty()) << Errors();
}

// A bound variable or array whose kind changed after binding is refused when
// a row arrives (error 1007, the fetch answers -1) and keeps its value.
TEST_P(ColumnValues, TargetsWhoseKindChangedAreRefusedAtTheFetch) {
  DropTable("qt_cv");
  Sql("CREATE TABLE qt_cv (k INTEGER, v VARCHAR(20))");
  Sql("INSERT INTO qt_cv VALUES (1, 'one')");
  struct Case {
    const char* label;
    const char* column;
    std::function<void(hostsim::Host&)> bound;
    std::function<void(hostsim::Host&)> now;
    std::function<void(hostsim::Host&)> check;
  } cases[] = {
      {"text now real", "v", [](hostsim::Host& h) { h.SetVariable("vX", Value::Text("")); },
       [](hostsim::Host& h) { h.SetVariable("vX", Value::Real(3.0)); },
       [](hostsim::Host& h) { EXPECT_EQ(h.GetVariable("vX").number, 3.0); }},
      {"long now text", "k", [](hostsim::Host& h) { h.SetVariable("vX", Value::Long(0)); },
       [](hostsim::Host& h) { h.SetVariable("vX", Value::Text("keep")); },
       [](hostsim::Host& h) { EXPECT_EQ(h.GetVariable("vX").bytes, "keep"); }},
      {"long array now real array", "k",
       [](hostsim::Host& h) { h.DefineArray("vX", quill::kLongIntArray); },
       [](hostsim::Host& h) { h.DefineArray("vX", quill::kRealArray); },
       [](hostsim::Host& h) { EXPECT_EQ(h.ArraySize("vX"), 0); }},
      {"string array now text array", "v",
       [](hostsim::Host& h) { h.DefineArray("vX", quill::kStringArray, 20); },
       [](hostsim::Host& h) { h.DefineArray("vX", quill::kTextArray); },
       [](hostsim::Host& h) { EXPECT_EQ(h.ArraySize("vX"), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClearErrors();
    host().DeleteVariable("vX");
    c.bound(host());
    const std::int32_t st = Statement();
    ASSERT_EQ(CallValue("QL_ExecDirect",
                        {std::int64_t(st), std::string("SELECT ") + c.column + " FROM qt_cv"}),
              1)
        << Errors();
    ASSERT_EQ(CallValue("QL_BindColumn", {std::int64_t(st), std::int64_t(1), std::string("vX")}),
              1)
        << Errors();
    host().DeleteVariable("vX");
    c.now(host());
    EXPECT_EQ(CallValue("QL_Fetch", {std::int64_t(st)}), -1);
    EXPECT_TRUE(HasError(1007)) << Errors();
    c.check(host());
    Call("QL_FreeStatement", {std::int64_t(st)});
  }
}

INSTANTIATE_TEST_SUITE_P(AllDrivers, ColumnValues, quilltest::AllDrivers(),
                         quilltest::DriverParamName);

}  // namespace
}  // namespace transfertest
