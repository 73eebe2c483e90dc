// Array fetch in rowsets and with kept array records: what the host sees is
// what the row-by-row description gives. Row limits cut inside a rowset and
// continued by the next call or by QL_Fetch, NULLs in every position of a
// rowset, failures in the middle of a rowset (arrays even, the error method
// sees the rows before it already written), the host's row notices, and long
// texts on both sides of the first piece a text is read in.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "fixtures/alloc_sweep.h"
#include "toolbox/memory.h"
#include "transfer_fixture.h"

namespace transfertest {
namespace {

class Rowsets : public TransferTest {
 protected:
  std::vector<std::string> errorLog_;
  std::vector<std::vector<std::int32_t>> countsAtReports_;

  // An error method that records, at each report, the counts of `arrays`
  // (in countsAtReports_).
  void CountArraysAtReports(const std::vector<std::string>& arrays) {
    host().DefineMethod("OnErrorCounts", [this, arrays](const std::vector<Value>&) {
      std::vector<std::int32_t> counts;
      for (const std::string& a : arrays) counts.push_back(host().ArraySize(a));
      countsAtReports_.push_back(counts);
      return Value::Undefined();
    });
    Call("QL_SetErrorMethod", {std::string("OnErrorCounts")});
  }

  // The arguments of QL_SelectIntoArrays without a row limit.
  static std::vector<Arg> SelectArgs(std::int64_t id, const std::string& sql,
                                     const std::vector<std::string>& arrays) {
    std::vector<Arg> args = {id, sql, std::int64_t(-1)};
    for (const std::string& a : arrays) args.push_back(a);
    return args;
  }

  void SetUp() override {
    TransferTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    host().DefineArray("aN", quill::kLongIntArray);
    host().DefineArray("aName", quill::kStringArray, 20);
  }
  void TearDown() override {
    for (const char* t : {"qt_rs_rows", "qt_rs_nulls", "qt_rs_text"}) DropTable(t);
    TransferTest::TearDown();
  }

  // qt_rs_rows: n = 1..rows, name 'row<n>', made with one INSERT per 500 rows.
  void MakeRows(int rows) {
    DropTable("qt_rs_rows");
    Sql("CREATE TABLE qt_rs_rows (n INTEGER, name VARCHAR(20))");
    for (int from = 1; from <= rows; from += 500) {
      std::string sql = "INSERT INTO qt_rs_rows VALUES ";
      for (int i = from; i < from + 500 && i <= rows; ++i) {
        if (i != from) sql += ", ";
        sql += "(" + std::to_string(i) + ", 'row" + std::to_string(i) + "')";
      }
      Sql(sql);
    }
  }

  std::vector<std::int32_t> Longs(const std::string& name) {
    std::vector<std::int32_t> v;
    ArrayValue a = host().GetArray(name);
    for (std::int32_t i = 1; i <= a.count(); ++i) v.push_back(a.elements[i].integer);
    return v;
  }
  static std::vector<std::int32_t> Range(int from, int to) {
    std::vector<std::int32_t> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
  }
  // Every element of aName is "row" + the element of aN at the same position.
  void ExpectNamesMatch() {
    const ArrayValue n = host().GetArray("aN"), s = host().GetArray("aName");
    ASSERT_EQ(n.count(), s.count());
    for (std::int32_t i = 1; i <= n.count(); ++i)
      ASSERT_EQ(s.elements[i].bytes, "row" + std::to_string(n.elements[i].integer)) << i;
  }
};

// 10, 10 and 5 rows of 25, each call's host row notices as one per row plus
// one for the fetch that found no more rows.
TEST_P(Rowsets, RowLimitTenOfTwentyFiveGivesTenTenFive) {
  MakeRows(25);
  const std::int32_t st = Statement();
  const std::string sql = "SELECT n, name FROM qt_rs_rows ORDER BY n";
  struct Step {
    const char* sql;
    std::int32_t count, notices;
  };
  const Step steps[] = {{sql.c_str(), 10, 10}, {"", 20, 10}, {"", 25, 6}, {"", 25, 0}};
  for (const Step& s : steps) {
    const int before = host().RowsFetched();
    EXPECT_EQ(SelectInto(st, s.sql, 10, {"aN", "aName"}), 2) << Errors();
    EXPECT_EQ(host().ArraySize("aN"), s.count);
    EXPECT_EQ(host().RowsFetched() - before, s.notices);
  }
  EXPECT_EQ(Longs("aN"), Range(1, 25));
  ExpectNamesMatch();
  EXPECT_TRUE(errors().empty()) << Errors();
  Call("QL_FreeStatement", {std::int64_t(st)});
}

// A limit that ends inside a rowset leaves the cursor on the last row given:
// QL_Fetch transfers the next row into the same targets, and a further call
// with an empty text goes on after it.
TEST_P(Rowsets, RowLimitInsideARowsetKeepsTheCursorRight) {
  MakeRows(2500);
  const std::int32_t st = Statement();
  EXPECT_EQ(SelectInto(st, "SELECT n, name FROM qt_rs_rows ORDER BY n", 1500, {"aN", "aName"}), 2)
      << Errors();
  EXPECT_EQ(host().ArraySize("aN"), 1500);
  EXPECT_EQ(CallValue("QL_Fetch", {std::int64_t(st)}), 1) << Errors();
  EXPECT_EQ(host().ArraySize("aN"), 1501);
  EXPECT_EQ(host().GetArray("aN").elements[1501].integer, 1501);
  EXPECT_EQ(SelectInto(st, "", 998, {"aN", "aName"}), 2) << Errors();
  EXPECT_EQ(SelectInto(st, "", -1, {"aN", "aName"}), 2) << Errors();
  EXPECT_EQ(Longs("aN"), Range(1, 2500));
  ExpectNamesMatch();
  EXPECT_TRUE(errors().empty()) << Errors();
  Call("QL_FreeStatement", {std::int64_t(st)});
}

// Row r has NULL in column c when (r + c) % 4 == 0: every column is NULL in
// some rows, every row but none has a NULL somewhere, in every position of the
// rowset. Each NULL gives the empty value of the array's kind.
TEST_P(Rowsets, NullsInEveryPositionGiveTheEmptyValueOfTheKind) {
  DropTable("qt_rs_nulls");
  Sql("CREATE TABLE qt_rs_nulls (r INTEGER, i INTEGER, d " + DoubleType() +
      ", s VARCHAR(20), dt DATE)");
  constexpr int kRows = 40;
  auto isNull = [](int r, int c) { return (r + c) % 4 == 0; };
  std::string sql = "INSERT INTO qt_rs_nulls VALUES ";
  for (int r = 1; r <= kRows; ++r) {
    auto v = [&](int c, const std::string& text) { return isNull(r, c) ? std::string("NULL") : text; };
    if (r > 1) sql += ", ";
    sql += "(" + std::to_string(r) + ", " + v(1, std::to_string(r * 10)) + ", " +
           v(2, std::to_string(r) + ".25") + ", " + v(3, "'s" + std::to_string(r) + "'") + ", " +
           v(4, "'2001-02-" + std::string(r % 28 + 1 < 10 ? "0" : "") +
                    std::to_string(r % 28 + 1) + "'") +
           ")";
  }
  Sql(sql);
  host().DefineArray("aR", quill::kLongIntArray);
  host().DefineArray("aI", quill::kLongIntArray);
  host().DefineArray("aD", quill::kRealArray);
  host().DefineArray("aS", quill::kStringArray, 20);
  host().DefineArray("aDt", quill::kDateArray);
  EXPECT_EQ(SelectInto(cnx(), "SELECT r, i, d, s, dt FROM qt_rs_nulls ORDER BY r", -1,
                       {"aR", "aI", "aD", "aS", "aDt"}),
            5)
      << Errors();
  const ArrayValue ar = host().GetArray("aR"), ai = host().GetArray("aI"),
                   ad = host().GetArray("aD"), as = host().GetArray("aS"),
                   adt = host().GetArray("aDt");
  ASSERT_EQ(ar.count(), kRows);
  for (int r = 1; r <= kRows; ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    EXPECT_EQ(ar.elements[r].integer, r);
    EXPECT_EQ(ai.elements[r].integer, isNull(r, 1) ? 0 : r * 10);
    EXPECT_DOUBLE_EQ(ad.elements[r].number, isNull(r, 2) ? 0.0 : r + 0.25);
    EXPECT_EQ(as.elements[r].bytes, isNull(r, 3) ? "" : "s" + std::to_string(r));
    struct Date {
      int day, month, year;
    };
    const Date expected = isNull(r, 4) ? Date{0, 0, 0} : Date{r % 28 + 1, 2, 2001};
    EXPECT_EQ(adt.elements[r].date.day, expected.day);
    EXPECT_EQ(adt.elements[r].date.month, expected.month);
    EXPECT_EQ(adt.elements[r].date.year, expected.year);
  }
  EXPECT_TRUE(errors().empty()) << Errors();
}

// Whichever allocation fails during the fetch (an array's growth, a value),
// the arrays stay even, and when the failure is reported the error method
// already sees the rows before it: the host's arrays then hold exactly what
// they hold at the end of the command.
TEST_P(Rowsets, FailureMidRowsetIsReportedWithTheRowsBeforeItWritten) {
  MakeRows(300);
  CountArraysAtReports({"aN", "aName"});
  const std::vector<Arg> args =
      SelectArgs(cnx(), "SELECT n, name FROM qt_rs_rows ORDER BY n", {"aN", "aName"});
  hostsim::CommandResult result;
  int reported = 0;
  const int failures = quilltest::SweepAllocations(
      [&] {
        host().DefineArray("aN", quill::kLongIntArray);
        host().DefineArray("aName", quill::kStringArray, 20);
        countsAtReports_.clear();
      },
      [&] { result = host().Call("QL_SelectIntoArrays", args); },
      [&](bool failed) {
        ASSERT_TRUE(result.ran || failed) << result.error;
        const std::int32_t count = host().ArraySize("aN");
        EXPECT_EQ(host().ArraySize("aName"), count);
        EXPECT_EQ(Longs("aN"), Range(1, count));
        ExpectNamesMatch();
        if (!countsAtReports_.empty()) {
          ++reported;
          EXPECT_EQ(result.value, -1);
          EXPECT_EQ(countsAtReports_.back(), (std::vector<std::int32_t>{count, count}));
        } else if (result.ran) {
          EXPECT_EQ(count, 300);
          EXPECT_EQ(result.value, 2);
        }
      });
  EXPECT_GT(failures, 3);
  EXPECT_GT(reported, 0);
}

// A failure of the plug-in's own partway through a rowset (an array that
// cannot grow, a value without memory) uses up the failing row only, as the
// row-by-row fetch does: QL_Fetch then gives the row after it, and a further
// call with an empty text the rest, none skipped and none twice. With a long
// text column too (values longer than the first piece, read again whole from
// their row where the driver binds them in rowsets).
TEST_P(Rowsets, ContinuationAfterAFailureMidRowsetStartsAfterTheFailedRow) {
  constexpr int kRows = 300;
  MakeRows(kRows);
  DropTable("qt_rs_text");
  Sql("CREATE TABLE qt_rs_text (n INTEGER, name VARCHAR(20), body " +
      std::string(IsMariaDb() ? "MEDIUMTEXT" : "TEXT") + ")");
  auto body = [](std::int32_t n) { return std::string(std::size_t(200 + n), char('a' + n % 26)); };
  for (int from = 1; from <= kRows; from += 100) {
    std::string sql = "INSERT INTO qt_rs_text VALUES ";
    for (int i = from; i < from + 100; ++i)
      sql += (i == from ? "(" : ", (") + std::to_string(i) + ", 'row" + std::to_string(i) +
             "', '" + body(i) + "')";
    Sql(sql);
  }
  struct Case {
    const char* sql;
    bool withBody;
  };
  const Case cases[] = {{"SELECT n, name FROM qt_rs_rows ORDER BY n", false},
                        {"SELECT n, name, body FROM qt_rs_text ORDER BY n", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::vector<std::string> names = {"aN", "aName"};
    if (c.withBody) names.push_back("aBody");
    std::vector<Arg> args = SelectArgs(0, c.sql, names);
    int midRowset = 0, notices = 0;
    quilltest::SweepAllocations(
        [&] {
          host().DefineArray("aN", quill::kLongIntArray);
          host().DefineArray("aName", quill::kStringArray, 20);
          host().DefineArray("aBody", quill::kTextArray);
          args[0] = std::int64_t(Statement());
          notices = host().RowsFetched();
          ClearErrors();
        },
        [&] { host().Call("QL_SelectIntoArrays", args); },
        [&](bool) {
          const std::int64_t st = std::get<std::int64_t>(args[0]);
          const std::int32_t count = host().ArraySize("aN");
          bool ownFailure = false;
          for (const ReportedError& e : errors())
            ownFailure = ownFailure || e.code == 1013 || e.code == 1003;
          if (ownFailure && host().RowsFetched() > notices && count <= kRows - 2) {
            ++midRowset;
            SCOPED_TRACE("failed after " + std::to_string(count) + " rows");
            ClearErrors();
            ASSERT_EQ(CallValue("QL_Fetch", {st}), 1) << Errors();
            ASSERT_EQ(host().ArraySize("aN"), count + 1);
            EXPECT_EQ(host().GetArray("aN").elements[count + 1].integer, count + 2);
            EXPECT_EQ(SelectInto(st, "", -1, names), std::int32_t(names.size())) << Errors();
            std::vector<std::int32_t> expected = Range(1, count);
            for (std::int32_t n : Range(count + 2, kRows)) expected.push_back(n);
            EXPECT_EQ(Longs("aN"), expected);
            ExpectNamesMatch();
            if (c.withBody) {
              const ArrayValue n = host().GetArray("aN"), b = host().GetArray("aBody");
              ASSERT_EQ(b.count(), n.count());
              for (std::int32_t i = 1; i <= n.count(); ++i)
                ASSERT_EQ(b.elements[i].bytes, body(n.elements[i].integer)) << i;
            }
            EXPECT_TRUE(errors().empty()) << Errors();
          }
          Call("QL_FreeStatement", {st});
        });
    EXPECT_GT(midRowset, 0);
  }
}

// A driver error at row 7 (SQLite evaluates rows one by one when it streams
// them): the command fails with the driver's diagnostic, the arrays stay even
// and hold, when the error method runs, the rows before the error that the
// driver delivered. (Row by row those are the six rows before it; the SQLite
// driver fails a whole rowset and delivers none of its rows, so with rowsets
// the arrays end after the last whole rowset before the error.) SQLite
// only: the servers compute the whole result at execution.
class RowsetsStreaming : public Rowsets {};

TEST_P(RowsetsStreaming, DriverErrorMidRowsetFollowsTheRowsBeforeIt) {
  MakeRows(25);
  quilltest::DataSource streaming = quilltest::OdbcEnv::Get().streamingDataSource(driver());
  ASSERT_TRUE(streaming) << streaming.skipReason();
  const std::int32_t c = CallValue("QL_Connect", {streaming.user, streaming.password, streaming.dsn});
  ASSERT_GT(c, 10000) << Errors();
  std::vector<std::int32_t> seen;
  std::vector<std::string> states;
  host().DefineMethod("OnErrorCounts", [&](const std::vector<Value>& a) {
    seen.push_back(host().ArraySize("aN"));
    states.push_back(a.size() > 4 ? a[4].bytes : "");
    return Value::Undefined();
  });
  Call("QL_SetErrorMethod", {std::string("OnErrorCounts")});
  EXPECT_EQ(SelectInto(c,
                       "SELECT CASE WHEN n = 7 THEN abs(-9223372036854775808) ELSE n END, name "
                       "FROM qt_rs_rows ORDER BY n",
                       -1, {"aN", "aName"}),
            -1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(states[0].empty());
  EXPECT_LE(seen[0], 6);
  EXPECT_EQ(Longs("aN"), Range(1, seen[0]));
  ExpectNamesMatch();
  Call("QL_Disconnect", {std::int64_t(c)});
}

// Texts are read in a small first piece and the rest only when longer: values
// on both sides of that piece and of the 32761-byte buffer arrive whole (the
// longest cut to 32760 bytes), into a text array and into a text variable.
TEST_P(Rowsets, LongTextsArriveWholeOnBothSidesOfTheFirstPiece) {
  DropTable("qt_rs_text");
  const std::string type = IsMariaDb() ? "MEDIUMTEXT" : "TEXT";
  Sql("CREATE TABLE qt_rs_text (k INTEGER, t " + type + ")");
  const int sizes[] = {0, 1, 255, 256, 257, 511, 32760, 32761, 40000};
  auto textOf = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char('a' + (i * 7 + n) % 26);
    return s;
  };
  for (int k = 0; k < int(std::size(sizes)); ++k)
    Sql("INSERT INTO qt_rs_text VALUES (" + std::to_string(k) + ", '" + textOf(sizes[k]) + "')");
  host().DefineArray("aT", quill::kTextArray);
  EXPECT_EQ(SelectInto(cnx(), "SELECT t FROM qt_rs_text ORDER BY k", -1, {"aT"}), 1) << Errors();
  const ArrayValue at = host().GetArray("aT");
  ASSERT_EQ(at.count(), std::int32_t(std::size(sizes)));
  const std::int32_t st = Statement();
  host().SetVariable("vT", Value::Text(""));
  ASSERT_EQ(CallValue("QL_ExecDirect", {std::int64_t(st), std::string("SELECT t FROM qt_rs_text ORDER BY k")}), 1)
      << Errors();
  ASSERT_EQ(CallValue("QL_BindColumn", {std::int64_t(st), std::int64_t(1), std::string("vT")}), 1)
      << Errors();
  for (int k = 0; k < int(std::size(sizes)); ++k) {
    SCOPED_TRACE("text of " + std::to_string(sizes[k]) + " bytes");
    const std::string expected = textOf(sizes[k]).substr(0, 32760);
    EXPECT_EQ(at.elements[k + 1].bytes, expected);
    ASSERT_EQ(CallValue("QL_Fetch", {std::int64_t(st)}), 1) << Errors();
    EXPECT_EQ(host().GetVariable("vT").bytes, expected);
  }
  EXPECT_TRUE(errors().empty()) << Errors();
  Call("QL_FreeStatement", {std::int64_t(st)});
}

// A value's memory fails in one column at a row after the one where a later
// column has to read its value again: the rows up to that one go row by row,
// and the failure is still reported for its own row (not tried again in
// silence), with the arrays even and the rows before it already written when
// the error method runs.
TEST_P(Rowsets, AFailureAfterALaterColumnsRereadIsReportedForItsRow) {
  DropTable("qt_rs_text");
  Sql("CREATE TABLE qt_rs_text (n INTEGER, note VARCHAR(30), body " +
      std::string(IsMariaDb() ? "MEDIUMTEXT" : "TEXT") + ")");
  auto body = [](int n) { return std::string(std::size_t(n == 5 ? 400 : 20), char('a' + n % 26)); };
  std::string sql = "INSERT INTO qt_rs_text VALUES ";
  for (int i = 1; i <= 40; ++i)
    sql += (i == 1 ? "(" : ", (") + std::to_string(i) + ", 'note" + std::to_string(i) + "', '" +
           body(i) + "')";
  Sql(sql);
  CountArraysAtReports({"aNote"});
  const std::vector<Arg> args =
      SelectArgs(cnx(), "SELECT note, body FROM qt_rs_text ORDER BY n", {"aNote", "aBody"});
  hostsim::CommandResult result;
  int unreported = 0;
  const int failures = quilltest::SweepAllocations(
      [&] {
        host().DefineArray("aNote", quill::kTextArray);
        host().DefineArray("aBody", quill::kTextArray);
        countsAtReports_.clear();
      },
      [&] { result = host().Call("QL_SelectIntoArrays", args); },
      [&](bool failed) {
        const ArrayValue note = host().GetArray("aNote"), b = host().GetArray("aBody");
        ASSERT_EQ(note.count(), b.count());
        for (std::int32_t i = 1; i <= note.count(); ++i) {
          ASSERT_EQ(note.elements[i].bytes, "note" + std::to_string(i)) << i;
          ASSERT_EQ(b.elements[i].bytes, body(i)) << i;
        }
        if (!result.ran) return;
        // Every failed allocation is reported: none is tried again in silence.
        if (failed && countsAtReports_.empty()) ++unreported;
        if (!countsAtReports_.empty()) {
          EXPECT_EQ(countsAtReports_.back()[0], note.count());
        }
      });
  EXPECT_GT(failures, 40);
  EXPECT_EQ(unreported, 0) << "fetches whose failed allocation was not reported";
}

// Two columns into one array give it their values row by row, as one
// SQLFetch after the other gives them: 1, 1001, 2, 1002, ...
TEST_P(Rowsets, TwoColumnsIntoOneArrayAlternateRowByRow) {
  MakeRows(1200);
  EXPECT_EQ(SelectInto(cnx(), "SELECT n, n + 1000 FROM qt_rs_rows ORDER BY n", -1, {"aN", "aN"}),
            2)
      << Errors();
  std::vector<std::int32_t> expected;
  for (int n = 1; n <= 1200; ++n) {
    expected.push_back(n);
    expected.push_back(n + 1000);
  }
  EXPECT_EQ(Longs("aN"), expected);
  EXPECT_TRUE(errors().empty()) << Errors();
}

// Short columns beside a long text whose values outgrow the first piece in
// some rows only, in the middle of rowsets and at their edges: every column
// gets every row once and in order, the long values whole.
TEST_P(Rowsets, ShortColumnsBesideLongTextsStayInStep) {
  MakeRows(2100);
  DropTable("qt_rs_text");
  Sql("CREATE TABLE qt_rs_text (n INTEGER, name VARCHAR(20), body " +
      std::string(IsMariaDb() ? "MEDIUMTEXT" : "TEXT") + ")");
  auto long_ = [](int n) { return n % 333 == 0 || n == 999 || n == 1000 || n == 1001; };
  auto body = [&](int n) {
    return std::string(std::size_t(long_(n) ? 300 + n : 10 + n % 50), char('a' + n % 26));
  };
  for (int from = 1; from <= 2100; from += 100) {
    std::string sql = "INSERT INTO qt_rs_text VALUES ";
    for (int i = from; i < from + 100; ++i)
      sql += (i == from ? "(" : ", (") + std::to_string(i) + ", 'row" + std::to_string(i) +
             "', '" + body(i) + "')";
    Sql(sql);
  }
  const std::string sql = "SELECT n, name, body FROM qt_rs_text ORDER BY n";
  auto expectAll = [&] {
    EXPECT_EQ(Longs("aN"), Range(1, 2100));
    ExpectNamesMatch();
    const ArrayValue b = host().GetArray("aBody");
    ASSERT_EQ(b.count(), 2100);
    for (int n = 1; n <= 2100; ++n) ASSERT_EQ(b.elements[n].bytes, body(n)) << n;
  };
  host().DefineArray("aBody", quill::kTextArray);
  EXPECT_EQ(SelectInto(cnx(), sql, -1, {"aN", "aName", "aBody"}), 3) << Errors();
  expectAll();
  // The same in pieces: a limit inside a rowset, one row by QL_Fetch, the rest.
  host().DefineArray("aN", quill::kLongIntArray);
  host().DefineArray("aName", quill::kStringArray, 20);
  host().DefineArray("aBody", quill::kTextArray);
  const std::int32_t st = Statement();
  EXPECT_EQ(SelectInto(st, sql, 1000, {"aN", "aName", "aBody"}), 3) << Errors();
  EXPECT_EQ(host().ArraySize("aBody"), 1000);
  EXPECT_EQ(CallValue("QL_Fetch", {std::int64_t(st)}), 1) << Errors();
  EXPECT_EQ(SelectInto(st, "", -1, {"aN", "aName", "aBody"}), 3) << Errors();
  expectAll();
  EXPECT_TRUE(errors().empty()) << Errors();
  Call("QL_FreeStatement", {std::int64_t(st)});
}

// Random results against the row-by-row path: random column types, values
// (NULLs, numbers beyond 16 and 32 bits, UTF-8 texts on both sides of the
// first piece and of string widths), random target kinds (some that refuse
// the column) and random row limits. A row limit of 1 never fetches rowsets,
// so the same fetch with it is the oracle: the arrays (elements, counts,
// current element, data block sizes), the errors with the array counts the
// error method saw, and the host's row notices must be the same.
class RandomResult {
 public:
  RandomResult(unsigned seed, bool postgres) : rng_(seed), postgres_(postgres) {}

  struct Column {
    std::string sqlType;
    int kind;  // 0 integer, 1 real, 2 short text, 3 long text, 4 date
    quill::ValueKind target;
    int width = 0;  // string arrays
  };

  std::vector<Column> MakeColumns() {
    std::vector<Column> out;
    const int n = Pick(1, 6);
    for (int i = 0; i < n; ++i) {
      Column c;
      c.kind = Pick(0, 4);
      switch (c.kind) {
        case 0: c.sqlType = Pick(0, 2) == 0 ? "BIGINT" : "INTEGER"; break;
        case 1: c.sqlType = postgres_ ? "DOUBLE PRECISION" : "DOUBLE"; break;
        case 2: c.sqlType = "VARCHAR(" + std::to_string(Pick(1, 60)) + ")"; break;
        case 3: c.sqlType = "TEXT"; break;
        default: c.sqlType = "DATE"; break;
      }
      static const quill::ValueKind kTargets[] = {
          quill::kLongIntArray, quill::kIntegerArray, quill::kRealArray, quill::kBooleanArray,
          quill::kDateArray,    quill::kTextArray,    quill::kStringArray};
      // Mostly the natural kind, sometimes any.
      static const quill::ValueKind kNatural[] = {quill::kLongIntArray, quill::kRealArray,
                                                  quill::kStringArray, quill::kTextArray,
                                                  quill::kDateArray};
      c.target = Pick(0, 3) == 0 ? kTargets[Pick(0, 6)] : kNatural[c.kind];
      if (c.target == quill::kStringArray) c.width = Pick(1, 40);
      out.push_back(c);
    }
    return out;
  }

  std::string Literal(const Column& c) {
    if (Pick(0, 9) == 0) return "NULL";
    switch (c.kind) {
      case 0: {
        const int range = Pick(0, 2);
        long long v = range == 0 ? Pick(-40000, 40000) : range == 1 ? Pick(-9, 9)
                                                             : (long long)(rng_()) - 2147483648LL;
        if (c.sqlType == "BIGINT" && Pick(0, 3) == 0) v *= 1000;
        return std::to_string(v);
      }
      case 1: return std::to_string(Pick(-100000, 100000)) + "." + std::to_string(Pick(0, 999));
      case 2: case 3: {
        const int max = c.kind == 2 ? std::stoi(c.sqlType.substr(8)) : (Pick(0, 4) == 0 ? 700 : 60);
        return "'" + Text(Pick(0, max)) + "'";
      }
      default: {
        char d[32];
        std::snprintf(d, sizeof d, "'%04d-%02d-%02d'", Pick(1901, 2099), Pick(1, 12), Pick(1, 28));
        return postgres_ ? std::string("DATE ") + d : std::string(d);
      }
    }
  }

  int Pick(int lo, int hi) { return lo + int(rng_() % unsigned(hi - lo + 1)); }

 private:
  // `chars` characters of ASCII and two- and three-byte UTF-8.
  std::string Text(int chars) {
    static const char* kPieces[] = {"a", "b", "Z", " ", "7", "\xc3\xa9", "\xe6\x97\xa5"};
    std::string s;
    for (int i = 0; i < chars; ++i) s += kPieces[Pick(0, 6)];
    return s;
  }

  std::mt19937 rng_;
  bool postgres_;
};

TEST_P(Rowsets, RandomResultsGiveWhatRowByRowGives) {
  struct Seen {
    std::vector<std::string> errors;  // code, state and the array counts at the report
    std::vector<ArrayValue> arrays;
    std::vector<std::size_t> blockSizes;
    std::vector<std::int32_t> results;
    int notices = 0;
  };
  std::vector<std::string> names;
  std::vector<RandomResult::Column> columns;
  host().DefineMethod("OnErrorSeen", [&](const std::vector<Value>& a) {
    std::string e = std::to_string(a.empty() ? 0 : a[0].integer) + "/" +
                    (a.size() > 4 ? a[4].bytes : std::string()) + " at";
    for (const std::string& n : names) e += " " + std::to_string(host().ArraySize(n));
    errorLog_.push_back(e);
    return Value::Undefined();
  });
  Call("QL_SetErrorMethod", {std::string("OnErrorSeen")});
  // QUILL_RANDOM_RESULTS=N runs N results instead of 10 (500 take about 15 s).
  const char* wanted = std::getenv("QUILL_RANDOM_RESULTS");
  const unsigned seeds = wanted && std::atoi(wanted) > 0 ? unsigned(std::atoi(wanted)) : 10;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomResult random(seed, IsPostgres());
    columns = random.MakeColumns();
    names.clear();
    // A table of its own per seed: a driver may keep the column types of a
    // table of the same name dropped on another connection.
    const std::string table = "qt_rs_random" + std::to_string(seed);
    DropTable(table);
    std::string create = "CREATE TABLE " + table + " (k INTEGER", select = "SELECT ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const std::string c = "c" + std::to_string(i);
      create += ", " + c + " " + (IsMariaDb() && columns[i].kind == 3 ? "MEDIUMTEXT" : columns[i].sqlType);
      select += (i ? ", " : "") + c;
      names.push_back("aR" + std::to_string(i));
    }
    select += " FROM " + table + " ORDER BY k";
    Sql(create + ")");
    const int rows = random.Pick(0, 4) == 0 ? random.Pick(0, 3) : random.Pick(1, 1300);
    for (int from = 1; from <= rows; from += 200) {
      std::string insert = "INSERT INTO " + table + " VALUES ";
      for (int r = from; r < from + 200 && r <= rows; ++r) {
        insert += (r == from ? "(" : ", (") + std::to_string(r);
        for (const auto& c : columns) insert += ", " + random.Literal(c);
        insert += ")";
      }
      Sql(insert);
    }
    static const int kLimits[] = {-1, 2, 3, 7, 999, 1000, 1001};
    const int limit = kLimits[random.Pick(0, 6)];
    auto fetch = [&](int rowLimit) {
      Seen seen;
      for (std::size_t i = 0; i < columns.size(); ++i)
        host().DefineArray(names[i], columns[i].target, columns[i].width);
      errorLog_.clear();
      const int noticesBefore = host().RowsFetched();
      const std::int32_t st = Statement();
      std::string sql = select;
      for (int call = 0; call < rows + 20; ++call) {
        const std::int32_t before = host().ArraySize(names[0]);
        const std::int32_t r = SelectInto(st, sql, rowLimit, names);
        seen.results.push_back(r);
        sql.clear();
        if (r != -1 && host().ArraySize(names[0]) == before) break;
      }
      Call("QL_FreeStatement", {std::int64_t(st)});
      seen.notices = host().RowsFetched() - noticesBefore;
      seen.errors = errorLog_;
      for (const std::string& n : names) {
        seen.arrays.push_back(host().GetArray(n));
        const hostsim::Slot* slot = host().FindSlot(n);
        seen.blockSizes.push_back(slot && slot->rec().v.array.data
                                      ? std::size_t(tb::GetHandleSize(slot->rec().v.array.data))
                                      : 0);
      }
      return seen;
    };
    const Seen rowByRow = fetch(1);
    const Seen rowsets = fetch(limit);
    SCOPED_TRACE(select + ", " + std::to_string(rows) + " rows, limit " + std::to_string(limit));
    EXPECT_EQ(rowsets.errors, rowByRow.errors);
    EXPECT_EQ(rowsets.notices, rowByRow.notices);
    EXPECT_EQ(rowsets.blockSizes, rowByRow.blockSizes);
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i] + " (" + columns[i].sqlType + ")");
      const ArrayValue& a = rowsets.arrays[i];
      const ArrayValue& b = rowByRow.arrays[i];
      EXPECT_EQ(a.kind, b.kind);
      EXPECT_EQ(a.current, b.current);
      ASSERT_EQ(a.count(), b.count());
      for (std::int32_t e = 1; e <= a.count(); ++e)
        ASSERT_TRUE(a.elements[std::size_t(e)] == b.elements[std::size_t(e)])
            << "element " << e << ": '" << a.elements[std::size_t(e)].bytes << "' "
            << a.elements[std::size_t(e)].number << " " << a.elements[std::size_t(e)].integer
            << " where row by row gives '" << b.elements[std::size_t(e)].bytes << "' "
            << b.elements[std::size_t(e)].number << " " << b.elements[std::size_t(e)].integer;
    }
    DropTable(table);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(AllDrivers, Rowsets, quilltest::AllDrivers(),
                         [](const auto& info) { return quilltest::DriverName(info.param); });
INSTANTIATE_TEST_SUITE_P(Streaming, RowsetsStreaming, ::testing::Values(quilltest::Driver::Sqlite),
                         quilltest::DriverParamName);

}  // namespace
}  // namespace transfertest
