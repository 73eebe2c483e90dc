// Result sets into host arrays: row limits and their continuation, field
// targets with records and the named set, target lists, name arrays.
#include <gtest/gtest.h>

#include "transfer_fixture.h"

namespace transfertest {
namespace {

// Runs SELECTs through the plugin commands and checks what lands in the simulated host's arrays
// and table fields. SetUp builds a 25-row table and three empty host arrays; each test then calls
// SelectInto, or the command that takes its names from an array, and inspects the host afterwards.
// A connection id as first argument runs the whole query in one call, while a statement id keeps
// the cursor between calls, so a limited fetch can go on. The error list is part of the result:
// tests look either for a given code or for an empty list.
class ArrayFetch : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    // A return or skip in the base SetUp ends only that function, so without this check the table
    // would be created on a connection that may not be there.
    if (IsSkipped() || HasFatalFailure()) return;
    DropTable("qt_rows");
    Sql("CREATE TABLE qt_rows (n INTEGER, name VARCHAR(20), amount " + DoubleType() + ")");
    std::string values;
    for (int i = 1; i <= 25; ++i) {
      // Row i holds i, 'row<i>' and i + 0.5, so an expected value follows from the row number: row
      // 7 is 7, 'row7', 7.5. The halves are exact in binary, which keeps comparisons of amounts
      // free of rounding.
      Sql("INSERT INTO qt_rows VALUES (" + std::to_string(i) + ", 'row" + std::to_string(i) +
          "', " + std::to_string(i) + ".5)");
    }
    host().DefineArray("aN", quill::kLongIntArray);
    host().DefineArray("aName", quill::kStringArray, 20);
    host().DefineArray("aAmount", quill::kRealArray);
  }
  void TearDown() override {
    DropTable("qt_rows");
    TransferTest::TearDown();
  }
  // Copies elements 1 to count() and leaves out element 0, which host arrays carry but do not
  // count. Three fetched rows therefore give a vector of three values.
  std::vector<std::int32_t> Longs(const std::string& name) {
    std::vector<std::int32_t> v;
    ArrayValue a = host().GetArray(name);
    for (std::int32_t i = 1; i <= a.count(); ++i) v.push_back(a.elements[i].integer);
    return v;
  }
};

TEST_P(ArrayFetch, WholeResultIntoArraysOnATemporaryStatement) {
  // The limit -1 means no limit: all 25 rows arrive in a single call. The answer 3 counts columns,
  // not rows.
  EXPECT_EQ(SelectInto(cnx(), "SELECT n, name, amount FROM qt_rows ORDER BY n", -1,
                       {"aN", "aName", "aAmount"}),
            3)
      << Errors();
  ArrayValue n = host().GetArray("aN"), name = host().GetArray("aName"),
             amount = host().GetArray("aAmount");
  // These must be assertions that stop the test, because the lines below index up to element 25.
  ASSERT_EQ(n.count(), 25);
  ASSERT_EQ(name.count(), 25);
  ASSERT_EQ(amount.count(), 25);
  EXPECT_EQ(n.elements[1].integer, 1);
  EXPECT_EQ(n.elements[25].integer, 25);
  EXPECT_EQ(name.elements[7].bytes, "row7");
  EXPECT_DOUBLE_EQ(amount.elements[3].number, 3.5);
  EXPECT_TRUE(errors().empty()) << Errors();
}

TEST_P(ArrayFetch, FewerNamesThanColumnsBindsTheFirstColumns) {
  // One name against three selected columns: only column 1 gets a target, the answer drops to 1,
  // and aName stays empty although the query returns names.
  EXPECT_EQ(SelectInto(cnx(), "SELECT n, name, amount FROM qt_rows ORDER BY n", -1, {"aN"}), 1);
  EXPECT_EQ(host().ArraySize("aN"), 25);
  EXPECT_EQ(host().ArraySize("aName"), 0);
}

TEST_P(ArrayFetch, ArraysAreAppendedToNotEmptied) {
  // Neither call clears aN, so the second one adds its three rows at elements 4 to 6. A caller who
  // wants a fresh result has to empty the array first.
  SelectInto(cnx(), "SELECT n FROM qt_rows WHERE n <= 3 ORDER BY n", -1, {"aN"});
  SelectInto(cnx(), "SELECT n FROM qt_rows WHERE n <= 3 ORDER BY n", -1, {"aN"});
  EXPECT_EQ(Longs("aN"), (std::vector<std::int32_t>{1, 2, 3, 1, 2, 3}));
}

TEST_P(ArrayFetch, RowLimitContinuesWithAnEmptyText) {
  // The continuation needs a statement of its own, since the open cursor and its bindings belong
  // to the statement id.
  const std::int32_t st = Statement();
  ASSERT_GT(st, 1000) << Errors();
  const std::string sql = "SELECT n, name FROM qt_rows ORDER BY n";
  EXPECT_EQ(SelectInto(st, sql, 10, {"aN", "aName"}), 2) << Errors();
  EXPECT_EQ(host().ArraySize("aN"), 10);
  // The cursor stays open with its bindings: the next call continues.
  EXPECT_EQ(SelectInto(st, "", 10, {"aN", "aName"}), 2) << Errors();
  EXPECT_EQ(host().ArraySize("aN"), 20);
  // Element 11 is the first row of the second call, which shows that the cursor neither repeated
  // nor skipped a row at the boundary.
  EXPECT_EQ(host().GetArray("aName").elements[11].bytes, "row11");
  // Only 5 of the 25 rows are left, so this call meets the end of the result before its limit of
  // 10.
  EXPECT_EQ(SelectInto(st, "", 10, {"aN", "aName"}), 2) << Errors();
  std::vector<std::int32_t> expected;
  for (int i = 1; i <= 25; ++i) expected.push_back(i);
  EXPECT_EQ(Longs("aN"), expected);
  // The last call closed the cursor and dropped the bindings: nothing more
  // arrives, and the statement takes new SQL.
  EXPECT_EQ(SelectInto(st, "", 10, {"aN", "aName"}), 2);
  EXPECT_EQ(host().ArraySize("aN"), 25);
  EXPECT_EQ(SelectInto(st, "SELECT n FROM qt_rows WHERE n = 4", 10, {"aN"}), 1) << Errors();
  // The new query adds its single row to the 25 already there, making 26.
  EXPECT_EQ(host().ArraySize("aN"), 26);
  EXPECT_TRUE(errors().empty()) << Errors();
  Call("QL_FreeStatement", {std::int64_t(st)});
}

TEST_P(ArrayFetch, RowLimitZeroBindsFetchesNothingAndClosesTheCursor) {
  const std::int32_t st = Statement();
  // The answer is still 2, because it reports columns and not whether a row was moved.
  EXPECT_EQ(SelectInto(st, "SELECT n, name FROM qt_rows ORDER BY n", 0, {"aN", "aName"}), 2)
      << Errors();
  EXPECT_EQ(host().ArraySize("aN"), 0);
  // Closed: a new execution on the same statement works at once.
  EXPECT_EQ(SelectInto(st, "SELECT n FROM qt_rows WHERE n = 2", -1, {"aN"}), 1) << Errors();
  EXPECT_EQ(Longs("aN"), std::vector<std::int32_t>{2});
  EXPECT_TRUE(errors().empty()) << Errors();
  Call("QL_FreeStatement", {std::int64_t(st)});
}

TEST_P(ArrayFetch, UnknownIdsAnswerZero) {
  // The same argument accepts connection and statement ids, and the two unknown ids are reported
  // with different codes: 1999 gives 1015 and 10099 gives 1014. Both answer 0, unlike failing SQL,
  // which answers -1.
  EXPECT_EQ(SelectInto(1999, "SELECT n FROM qt_rows", -1, {"aN"}), 0);
  EXPECT_TRUE(HasError(1015));
  EXPECT_EQ(SelectInto(10099, "SELECT n FROM qt_rows", -1, {"aN"}), 0);
  EXPECT_TRUE(HasError(1014));
  EXPECT_EQ(host().ArraySize("aN"), 0);
}

TEST_P(ArrayFetch, FailingSqlAnswersMinusOne) {
  EXPECT_EQ(SelectInto(cnx(), "SELECT nothing FROM no_such_table", -1, {"aN"}), -1);
  EXPECT_FALSE(errors().empty());
}

TEST_P(ArrayFetch, ANameThatIsNoVariableSkipsItsColumnOnly) {
  // The answer stays 2 although the second name was refused, so it cannot be used to tell whether
  // each column found its target; error 1020 does that.
  EXPECT_EQ(SelectInto(cnx(), "SELECT n, name FROM qt_rows ORDER BY n", -1, {"aN", "noSuchArray"}),
            2);
  EXPECT_TRUE(HasError(1020)) << Errors();
  EXPECT_EQ(host().ArraySize("aN"), 25);
}

TEST_P(ArrayFetch, NamesFromAStringArray) {
  // Element 0 is empty and does not end the list: names are read from element 1 on, here aN and
  // then aName.
  host().SetArray("aTargets", ArrayValue{quill::kStringArray, 0, 20,
                                         {Value::String(""), Value::String("aN", 20),
                                          Value::String("aName", 20)}});
  EXPECT_EQ(CallValue("QL_SelectIntoArrayNames",
                      {std::int64_t(cnx()), std::string("SELECT n, name FROM qt_rows ORDER BY n"),
                       std::int64_t(-1), std::string("aTargets")}),
            2)
      << Errors();
  EXPECT_EQ(host().ArraySize("aN"), 25);
  EXPECT_EQ(host().ArraySize("aName"), 25);
}

TEST_P(ArrayFetch, NamesFromATextArrayEndAtTheFirstEmptyElement) {
  // Element 2 is empty and ends the list, so aAmount in element 3 is never reached and the answer
  // is 1 for the single name before the gap.
  host().SetArray("aTargets",
                  ArrayValue{quill::kTextArray, 0, 0,
                             {Value::Text(""), Value::Text("aN"), Value::Text(""),
                              Value::Text("aAmount")}});
  EXPECT_EQ(CallValue("QL_SelectIntoArrayNames",
                      {std::int64_t(cnx()),
                       std::string("SELECT n, name, amount FROM qt_rows ORDER BY n"),
                       std::int64_t(-1), std::string("aTargets")}),
            1)
      << Errors();
  EXPECT_EQ(host().ArraySize("aN"), 25);
  EXPECT_EQ(host().ArraySize("aAmount"), 0);
}

// Field targets: one new record per row, saved, and the table's selection is
// exactly the new records.
TEST_P(ArrayFetch, FieldTargetsCreateOneRecordPerRowAndSelectThem) {
  const int t = host().CreateTable("People", {{"Number", quill::kLongInt},
                                              {"Name", quill::kAlpha, 20},
                                              {"Amount", quill::kReal}});
  ASSERT_GT(t, 0);
  // A record that exists before the fetch stays out of the new selection.
  ASSERT_TRUE(host().CreateRecord(t));
  host().SetField(t, 1, Value::Long(99));
  ASSERT_TRUE(host().SaveRecord(t));

  // Field targets and an array target work in the same call: each row fills a new record and also
  // appends to aAmount.
  EXPECT_EQ(SelectInto(cnx(), "SELECT n, name, amount FROM qt_rows WHERE n <= 5 ORDER BY n", -1,
                       {"[People]Number", "[People]Name", "aAmount"}),
            3)
      << Errors();
  EXPECT_EQ(host().RecordCount(t), 6);  // the record made when the rows ran out is not saved
  const std::vector<int> selection = host().Selection(t);
  ASSERT_EQ(selection.size(), 5u);
  for (size_t k = 0; k < selection.size(); ++k) {
    // The selection keeps the order of the rows, so position k holds the number k + 1. The record
    // with 99 would break this if it were selected.
    EXPECT_EQ(host().RecordField(t, selection[k], 1).integer, std::int32_t(k + 1));
    EXPECT_EQ(host().RecordField(t, selection[k], 2).bytes, "row" + std::to_string(k + 1));
  }
  EXPECT_EQ(host().ArraySize("aAmount"), 5);
  EXPECT_TRUE(errors().empty()) << Errors();
}

TEST_P(ArrayFetch, FieldTargetsWithARowLimitSelectTheNewRecordsOfEachCall) {
  const int t = host().CreateTable("People", {{"Number", quill::kLongInt}});
  const std::int32_t st = Statement();
  EXPECT_EQ(SelectInto(st, "SELECT n FROM qt_rows ORDER BY n", 10, {"[People]Number"}), 1) << Errors();
  EXPECT_EQ(host().Selection(t).size(), 10u);
  EXPECT_EQ(SelectInto(st, "", 10, {"[People]Number"}), 1) << Errors();
  ASSERT_EQ(host().Selection(t).size(), 10u) << Errors();
  // The second selection starts at row 11: it holds that call's ten records, not the ten of the
  // first call, although the table now has 20.
  EXPECT_EQ(host().RecordField(t, host().Selection(t)[0], 1).integer, 11);
  EXPECT_EQ(host().RecordCount(t), 20);
  Call("QL_FreeStatement", {std::int64_t(st)});
}

TEST_P(ArrayFetch, RecordThatCannotBeSavedStopsTheFetch) {
  const int t = host().CreateTable(
      "People", {{"Number", quill::kLongInt, 0, true, true}, {"Name", quill::kAlpha, 20}});
  // Ordered by n, the rows run 1, 2, 3, 3. The first three are saved, the second 3 violates the
  // unique field, and the fetch ends with -1 and error 1039 while the three saved records remain.
  Sql("INSERT INTO qt_rows VALUES (3, 'again', 0)");  // a duplicate of the unique field
  EXPECT_EQ(SelectInto(cnx(), "SELECT n FROM qt_rows ORDER BY n", -1, {"[People]Number"}), -1);
  EXPECT_TRUE(HasError(1039)) << Errors();
  EXPECT_EQ(host().RecordCount(t), 3);
}

INSTANTIATE_TEST_SUITE_P(AllDrivers, ArrayFetch, quilltest::AllDrivers(),
                         quilltest::DriverParamName);

}  // namespace
}  // namespace transfertest
