// Adversarial tests of the array fetch in rowsets (block fetch, column-by-
// column transfer, kept arrays growing in steps): what the host sees must be
// byte for byte what the row-by-row path gives. The oracle is the same script
// played with a row limit of 1 per call (which never uses rowsets): every
// call's answer, the arrays' counts after it, every report with the array
// counts the error method sees, the row notices, and at the end every array's
// elements, count, current element, width, data block size and (for all but
// text arrays) data block bytes.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlucode.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/alloc_sweep.h"
#include "toolbox/memory.h"
#include "transfer_fixture.h"

namespace transfertest {
namespace {

using quill::ValueKind;

struct Target {
  std::string name;
  ValueKind kind;
  int width = 0;           // string arrays
  int prefill = 0;         // elements the array holds before the fetch
  std::int16_t current = 0;  // its current element then
};

// One step of a script: a call with SQL text (and row limit), a call with
// empty SQL text that continues the statement's rows, or QL_Fetch.
struct Step {
  enum Kind { kSelect, kContinue, kFetch, kHost, kStatement } kind;
  std::string sql;
  std::int64_t limit = -1;
  std::function<void()> host;  // kHost: what host code does between calls
  std::function<std::int32_t(std::int64_t)> statement = {};  // kStatement: a command on it
};
Step Select(std::string sql, std::int64_t limit) { return {Step::kSelect, std::move(sql), limit, {}}; }
Step Continue(std::int64_t limit) { return {Step::kContinue, "", limit, {}}; }
Step Fetch() { return {Step::kFetch, "", 0, {}}; }
Step HostDoes(std::function<void()> f) { return {Step::kHost, "", 0, std::move(f)}; }
Step OnStatement(std::function<std::int32_t(std::int64_t)> f) {
  return {Step::kStatement, "", 0, {}, std::move(f)};
}

struct Snap {
  ArrayValue a;
  long long block = -1;  // data block size
  std::string raw;       // data block bytes (not for text arrays: they hold handles)
};

struct Outcome {
  std::vector<std::int32_t> results;               // per step
  std::vector<std::vector<std::int32_t>> counts;   // per step: counts of the targets
  std::vector<std::string> reports;                // code, state and counts seen by the error method
  int notices = 0;
  std::map<std::string, Snap> arrays;
};

std::string Join(const std::vector<std::int32_t>& v) {
  std::string s;
  for (std::int32_t x : v) s += std::to_string(x) + " ";
  return s;
}

::testing::AssertionResult SameSnap(const Snap& got, const Snap& want) {
  const ArrayValue &g = got.a, &w = want.a;
  if (g.kind != w.kind) return ::testing::AssertionFailure() << "kind " << g.kind << " vs " << w.kind;
  if (g.count() != w.count())
    return ::testing::AssertionFailure() << "count " << g.count() << " vs " << w.count();
  if (g.current != w.current)
    return ::testing::AssertionFailure() << "current " << g.current << " vs " << w.current;
  if (g.width != w.width) return ::testing::AssertionFailure() << "width " << g.width << " vs " << w.width;
  {
    // The first few elements that differ (value as bytes/integer/number).
    std::string diff;
    int differing = 0;
    for (std::int32_t i = 0; i <= g.count(); ++i) {
      const Value &x = g.elements[std::size_t(i)], &y = w.elements[std::size_t(i)];
      if (x == y) continue;
      // NaN equals NaN here (the data block bytes are compared besides).
      if (x.number != x.number && y.number != y.number && x.bytes == y.bytes) continue;
      if (++differing <= 8)
        diff += " [" + std::to_string(i) + "] '" + x.bytes + "'/" + std::to_string(x.integer) + "/" +
                std::to_string(x.number) + " vs '" + y.bytes + "'/" + std::to_string(y.integer) +
                "/" + std::to_string(y.number);
    }
    if (differing > 0)
      return ::testing::AssertionFailure() << differing << " elements differ (got vs row by row):" << diff;
  }
  if (got.block != want.block)
    return ::testing::AssertionFailure() << "data block " << got.block << " bytes vs " << want.block;
  if (got.raw != want.raw) {
    std::size_t i = 0;
    while (i < got.raw.size() && i < want.raw.size() && got.raw[i] == want.raw[i]) ++i;
    return ::testing::AssertionFailure() << "data block bytes differ at " << i;
  }
  return ::testing::AssertionSuccess();
}

class BulkEdges : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    host().DefineMethod("OnErrorCounts", [this](const std::vector<Value>& a) {
      std::string r = std::to_string(a.size() > 0 ? a[0].integer : 0) + " " +
                      (a.size() > 4 ? a[4].bytes : std::string()) + " |";
      for (const std::string& n : watched_) r += " " + std::to_string(host().ArraySize(n));
      reports_.push_back(r);
      return Value::Undefined();
    });
    Call("QL_SetErrorMethod", {std::string("OnErrorCounts")});
  }
  std::string Reports() const {
    std::string r;
    for (const std::string& x : reports_) r += x + "\n";
    return r;
  }
  void TearDown() override {
    for (const char* t : {"qt_be_all", "qt_be_rows", "qt_be_wide", "qt_be_conv", "qt_be_utf"})
      DropTable(t);
    TransferTest::TearDown();
  }

  // Inserts rows 1..rows made by `row` (the parenthesised values) 250 a time.
  void Fill(const std::string& table, int rows, const std::function<std::string(int)>& row) {
    for (int from = 1; from <= rows; from += 250) {
      std::string sql = "INSERT INTO " + table + " VALUES ";
      for (int i = from; i < from + 250 && i <= rows; ++i) sql += (i == from ? "" : ", ") + row(i);
      Sql(sql);
    }
  }

  static Value PrefillValue(ValueKind kind, int i, int width) {
    switch (kind) {
      case quill::kLongIntArray: return Value::Long(-100 - i);
      case quill::kIntegerArray: return Value::Integer(std::int16_t(-10 - i));
      case quill::kRealArray: return Value::Real(-0.5 - i);
      case quill::kBooleanArray: return Value::Boolean(i % 2 == 1);
      case quill::kDateArray: return Value::Date(1990 + i, 1 + i % 12, 1 + i);
      case quill::kTextArray: return Value::Text("pre" + std::to_string(i));
      case quill::kStringArray: return Value::String("p" + std::to_string(i), width);
      default: return Value::Undefined();
    }
  }

  void Define(const std::vector<Target>& targets) {
    for (const Target& t : targets) {
      if (t.prefill == 0) {
        host().DefineArray(t.name, t.kind, t.width);
        continue;
      }
      ArrayValue a;
      a.kind = t.kind;
      a.width = std::int16_t(t.width);
      a.current = t.current;
      a.elements.resize(1);
      a.elements[0].kind = hostsim::ElementKind(t.kind);
      for (int i = 1; i <= t.prefill; ++i) a.elements.push_back(PrefillValue(t.kind, i, t.width));
      host().SetArray(t.name, a);
    }
  }

  Snap Take(const std::string& name) {
    Snap s;
    s.a = host().GetArray(name);
    hostsim::Slot* slot = host().FindSlot(name);
    if (slot && slot->rec().v.array.data) {
      tb::Handle data = slot->rec().v.array.data;
      s.block = tb::GetHandleSize(data);
      if (slot->kind() != quill::kTextArray)
        s.raw.assign(reinterpret_cast<const char*>(*data), std::size_t(s.block));
    }
    return s;
  }

  // Bits of a boolean array's data block beyond its count are clear, as
  // appends one by one (into cleared new bytes) leave them.
  ::testing::AssertionResult SpareBitsClear(const std::string& name) {
    const Snap s = Take(name);
    const std::int32_t c = s.a.count();
    if (s.raw.size() != std::size_t(c / 8 + 1))
      return ::testing::AssertionFailure() << s.raw.size() << " bytes for " << c << " elements";
    const unsigned last = static_cast<unsigned char>(s.raw.back());
    const unsigned spare = last & ~((2u << (c % 8)) - 1u) & 0xFFu;
    if (spare != 0)
      return ::testing::AssertionFailure() << "spare bits 0x" << std::hex << spare << " after element " << std::dec << c;
    return ::testing::AssertionSuccess();
  }

  std::vector<std::int32_t> Counts() {
    std::vector<std::int32_t> c;
    for (const std::string& n : watched_) c.push_back(host().ArraySize(n));
    return c;
  }

  // Plays the script on a new statement into `names` (the arrays defined
  // afresh from `targets`). Row by row: each call with a row limit L is
  // played as calls with a row limit of 1 until L rows came, the rows ended
  // or a call failed.
  Outcome Play(const std::vector<Target>& targets, const std::vector<std::string>& names,
               const std::vector<Step>& steps, bool rowByRow) {
    Define(targets);
    watched_.clear();
    for (const Target& t : targets) watched_.push_back(t.name);
    reports_.clear();
    ClearErrors();
    Outcome out;
    const int noticesBefore = host().RowsFetched();
    const std::int32_t st = Statement();
    for (const Step& s : steps) {
      std::int32_t result = 0;
      if (s.kind == Step::kHost) {
        s.host();
      } else if (s.kind == Step::kStatement) {
        result = s.statement(st);
      } else if (s.kind == Step::kFetch) {
        result = CallValue("QL_Fetch", {std::int64_t(st)});
      } else if (!rowByRow) {
        result = SelectInto(st, s.sql, s.limit, names);
      } else {
        const std::int64_t limit = s.limit < 0 ? 32767 : s.limit;
        std::int32_t before = host().ArraySize(names[0]);
        result = SelectInto(st, s.sql, 1, names);
        for (std::int64_t i = 1; i < limit && result != -1; ++i) {
          const std::int32_t now = host().ArraySize(names[0]);
          if (now == before) break;  // the rows ended
          before = now;
          result = SelectInto(st, "", 1, names);
        }
      }
      out.results.push_back(result);
      out.counts.push_back(Counts());
    }
    Call("QL_FreeStatement", {std::int64_t(st)});
    out.notices = host().RowsFetched() - noticesBefore;
    out.reports = reports_;
    for (const Target& t : targets) out.arrays[t.name] = Take(t.name);
    return out;
  }

  // The script with rowsets against the same script row by row.
  void ExpectAsRowByRow(const std::vector<Target>& targets, const std::vector<std::string>& names,
                        const std::vector<Step>& steps, int* reportsSeen = nullptr) {
    const Outcome want = Play(targets, names, steps, true);
    const Outcome got = Play(targets, names, steps, false);
    if (reportsSeen) *reportsSeen = int(want.reports.size());
    EXPECT_EQ(got.results, want.results);
    ASSERT_EQ(got.counts.size(), want.counts.size());
    for (std::size_t i = 0; i < got.counts.size(); ++i)
      EXPECT_EQ(Join(got.counts[i]), Join(want.counts[i])) << "counts after step " << i;
    EXPECT_EQ(got.reports, want.reports) << "reports (code state | counts the error method saw)";
    EXPECT_EQ(got.notices, want.notices);
    for (const Target& t : targets)
      EXPECT_TRUE(SameSnap(got.arrays.at(t.name), want.arrays.at(t.name))) << t.name;
    for (const Target& t : targets) {
      if (t.kind == quill::kBooleanArray) {
        EXPECT_TRUE(SpareBitsClear(t.name)) << t.name;
      }
    }
  }

  std::vector<std::string> watched_;
  std::vector<std::string> reports_;
};

// ---------------------------------------------------------------------------
// Every array kind in one fetch.

class BulkKinds : public BulkEdges {
 protected:
  static constexpr int kRows = 2100;
  // Multi-byte text whose cuts at 1, 2 and 20 bytes fall inside characters.
  static std::string Utf(int n) {
    static const char* pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "a"};
    std::string s;
    for (int k = 0; k < 3 + n % 9; ++k) s += pieces[(n + k) % 4];
    return s;
  }
  static bool NullAt(int n, int column) {
    const int r = n % 1000;  // first and last rows of the 1000-row rowsets
    switch (column) {
      case 1: return r == 1 || r == 0;
      case 2: return r == 0 || n % 97 == 0;
      case 3: return r == 1 || n % 8 == 5;
      case 4: return r == 0 || n == 1 || n == kRows;
      case 5: return r == 1 || r == 0 || n % 11 == 0;
      case 6: return r == 999 || r == 1;
      default: return false;
    }
  }
  void MakeTable() {
    DropTable("qt_be_all");
    Sql("CREATE TABLE qt_be_all (n INTEGER, i SMALLINT, d " + DoubleType() +
        ", b INTEGER, dt DATE, s VARCHAR(40), t VARCHAR(60))");
    Fill("qt_be_all", kRows, [](int n) {
      auto v = [&](int c, const std::string& text) { return NullAt(n, c) ? std::string("NULL") : text; };
      char date[16];
      std::snprintf(date, sizeof date, "%04d-%02d-%02d", 1950 + n % 70, 1 + n % 12, 1 + n % 28);
      return "(" + std::to_string(n) + ", " + v(1, std::to_string(n % 2 ? -n : n)) + ", " +
             v(2, std::to_string(n) + ".25") + ", " + v(3, n % 3 == 0 ? "1" : "0") + ", " +
             v(4, "'" + std::string(date) + "'") + ", " + v(5, "'" + Utf(n) + "'") + ", " +
             v(6, "'t" + std::to_string(n) + std::string(std::size_t(n % 40), 'x') + "'") + ")";
    });
  }
  std::vector<Target> Targets(int prefill) {
    return {{"aN", quill::kLongIntArray, 0, prefill, std::int16_t(prefill ? 2 : 0)},
            {"aI", quill::kIntegerArray, 0, prefill, std::int16_t(prefill ? 1 : 0)},
            {"aD", quill::kRealArray, 0, prefill, std::int16_t(prefill ? 3 : 0)},
            {"aB", quill::kBooleanArray, 0, prefill, std::int16_t(prefill ? 2 : 0)},
            {"aDt", quill::kDateArray, 0, prefill, std::int16_t(prefill ? 2 : 0)},
            {"aS1", quill::kStringArray, 1, prefill, std::int16_t(prefill ? 2 : 0)},
            {"aS2", quill::kStringArray, 2, prefill, std::int16_t(prefill ? 2 : 0)},
            {"aS20", quill::kStringArray, 20, prefill, std::int16_t(prefill ? 2 : 0)},
            {"aT", quill::kTextArray, 0, prefill, std::int16_t(prefill ? 2 : 0)},
            {"aTs", quill::kTextArray, 0, prefill, std::int16_t(prefill ? 1 : 0)}};
  }
  static std::vector<std::string> Names() {
    return {"aN", "aI", "aD", "aB", "aDt", "aS1", "aS2", "aS20", "aT", "aTs"};
  }
  static std::string Query() {
    return "SELECT n, i, d, b, dt, s, s, s, t, s FROM qt_be_all ORDER BY n";
  }
};

TEST_P(BulkKinds, WholeResultMatchesRowByRow) {
  MakeTable();
  ExpectAsRowByRow(Targets(0), Names(), {Select(Query(), -1)});
  EXPECT_TRUE(reports_.empty()) << Reports();
}

TEST_P(BulkKinds, ArraysHoldingElementsGetAppendsAfterThemAndKeepTheirCurrentElement) {
  MakeTable();
  ExpectAsRowByRow(Targets(3), Names(), {Select(Query(), -1)});
  const ArrayValue b = host().GetArray("aB"), n = host().GetArray("aN");
  ASSERT_EQ(n.count(), 3 + kRows);
  EXPECT_EQ(n.current, 2);
  EXPECT_EQ(n.elements[1].integer, -101);
  EXPECT_EQ(n.elements[4].integer, 1);
  ASSERT_EQ(b.count(), 3 + kRows);
  for (int r = 1; r <= kRows; ++r)
    ASSERT_EQ(b.elements[std::size_t(3 + r)].integer, !NullAt(r, 3) && r % 3 == 0 ? 1 : 0) << r;
}

// Limits that cut inside rowsets and at their edges (boolean counts at every
// bit position), continued with empty SQL text and by QL_Fetch.
TEST_P(BulkKinds, LimitsAndContinuationsMatchRowByRow) {
  MakeTable();
  ExpectAsRowByRow(Targets(3), Names(),
                   {Select(Query(), 999), Continue(1000), Fetch(), Continue(3), Continue(-1), Continue(5)});
  ExpectAsRowByRow(Targets(0), Names(),
                   {Select(Query(), 2), Fetch(), Continue(1001), Fetch(), Continue(997), Continue(-1)});
}

class BulkKindsExtended : public BulkKinds {
 protected:
  hostsim::Settings HostSettings() const override {
    hostsim::Settings s;
    s.extendedReals = true;
    return s;
  }
};

// Command 153 answering an error: reals are then taken as extended.
class BulkKindsRealSizeError : public BulkKinds {
 protected:
  hostsim::Settings HostSettings() const override {
    hostsim::Settings s;
    s.realSizeError = true;
    return s;
  }
};

TEST_P(BulkKindsRealSizeError, RealsTakenAsExtendedMatchRowByRow) {
  MakeTable();
  ExpectAsRowByRow(Targets(3), Names(), {Select(Query(), 999), Continue(-1)});
  EXPECT_EQ(host().ArraySize("aD"), 3 + kRows);
}

TEST_P(BulkKindsExtended, ExtendedRealsMatchRowByRow) {
  MakeTable();
  ExpectAsRowByRow(Targets(3), Names(), {Select(Query(), 1001), Continue(-1)});
  const ArrayValue d = host().GetArray("aD");
  ASSERT_EQ(d.count(), 3 + kRows);
  EXPECT_DOUBLE_EQ(d.elements[5].number, 2.25);
}

// Columns of other SQL types into every kind (timestamps as dates, seconds
// and texts, dates and numbers as characters, doubles at the edges of their
// range) over several rowsets.
TEST_P(BulkKinds, OtherSourceTypesMatchRowByRow) {
  DropTable("qt_be_all");
  Sql("CREATE TABLE qt_be_all (n INTEGER, ts " + TimestampType() + ", dt DATE, d " + DoubleType() +
      ", big " + std::string(IsPostgres() ? "BIGINT" : "BIGINT") + ", num NUMERIC(12,3))");
  static const char* doubles[] = {"-0.0", "1e308", "-1e308", "2.2250738585072014e-308", "0.1", "-7.5",
                                  "123456789.125", "3.4e38"};
  Fill("qt_be_all", 1700, [](int n) {
    char ts[40], dt[16];
    std::snprintf(ts, sizeof ts, "%04d-%02d-%02d %02d:%02d:%02d", 1970 + n % 60, 1 + n % 12,
                  1 + n % 28, n % 24, n % 60, (n * 7) % 60);
    std::snprintf(dt, sizeof dt, "%04d-%02d-%02d", 2000 + n % 30, 1 + n % 12, 1 + n % 28);
    const bool null = n % 500 == 1 || n % 500 == 0;
    auto v = [&](const std::string& x) { return null ? std::string("NULL") : x; };
    return "(" + std::to_string(n) + ", " + v("'" + std::string(ts) + "'") + ", " +
           v("'" + std::string(dt) + "'") + ", " + v(doubles[n % 8]) + ", " +
           v(std::to_string(std::int64_t(n) * 1000003LL * (n % 2 ? -1 : 1))) + ", " +
           v(std::to_string(n) + "." + std::to_string(n % 1000)) + ")";
  });
  const std::vector<Target> targets = {
      {"aN", quill::kLongIntArray},   {"aTsDate", quill::kDateArray},
      {"aTsInt", quill::kIntegerArray}, {"aTsReal", quill::kRealArray},
      {"aTsLong", quill::kLongIntArray}, {"aTsText", quill::kTextArray},
      {"aTsStr", quill::kStringArray, 12}, {"aDtStr", quill::kStringArray, 10},
      {"aDtText", quill::kTextArray}, {"aD", quill::kRealArray},
      {"aDStr", quill::kStringArray, 7}, {"aDLong", quill::kLongIntArray},
      {"aBigReal", quill::kRealArray}, {"aBigStr", quill::kStringArray, 30},
      {"aNumReal", quill::kRealArray}, {"aNumStr", quill::kStringArray, 5},
      {"aNumBool", quill::kBooleanArray}, {"aTsBool", quill::kBooleanArray}};
  std::vector<std::string> names;
  for (const Target& t : targets) names.push_back(t.name);
  const std::string sql =
      "SELECT n, ts, ts, ts, ts, ts, ts, dt, dt, d, d, d, big, big, num, num, num, ts FROM qt_be_all "
      "ORDER BY n";
  // Twice: the second fetch's rowset buffers reuse memory of the first, so a
  // cell the driver leaves unwritten shows.
  ExpectAsRowByRow(targets, names, {Select(sql, 1001), Continue(-1)});
  ExpectAsRowByRow(targets, names, {Select(sql, 1001), Continue(-1)});
}

// ---------------------------------------------------------------------------
// Row limits on results of every size.

class BulkLimits : public BulkEdges {};

TEST_P(BulkLimits, EveryLimitOnEverySizeCutsExactlyAndSizesBlocksExactly) {
  for (int rows : {0, 1, 999, 1000, 1001, 2500}) {
    DropTable("qt_be_rows");
    Sql("CREATE TABLE qt_be_rows (n INTEGER, name VARCHAR(20), f INTEGER)");
    Fill("qt_be_rows", rows, [](int n) {
      return "(" + std::to_string(n) + ", 'r" + std::to_string(n) + "', " +
             std::to_string(n % 3 == 0 ? 1 : 0) + ")";
    });
    for (int limit : {1, 2, 999, 1000, 1001}) {
      SCOPED_TRACE(std::to_string(rows) + " rows, limit " + std::to_string(limit));
      host().DefineArray("aN", quill::kLongIntArray);
      host().DefineArray("aName", quill::kStringArray, 20);
      host().DefineArray("aF", quill::kBooleanArray);
      const std::int32_t st = Statement();
      const int noticesBefore = host().RowsFetched();
      for (int call = 0;; ++call) {
        ASSERT_EQ(SelectInto(st, call == 0 ? "SELECT n, name, f FROM qt_be_rows ORDER BY n" : "",
                             limit, {"aN", "aName", "aF"}),
                  3)
            << Reports();
        const std::int32_t expected = std::min(rows, (call + 1) * limit);
        ASSERT_EQ(host().ArraySize("aN"), expected) << "call " << call;
        ASSERT_EQ(host().ArraySize("aName"), expected);
        ASSERT_EQ(host().ArraySize("aF"), expected);
        if ((call + 1) * limit > rows) break;  // this call met the end of the rows
      }
      // One notice per row and one for the fetch that found no more rows.
      EXPECT_EQ(host().RowsFetched() - noticesBefore, rows + 1);
      const ArrayValue n = host().GetArray("aN"), s = host().GetArray("aName"),
                       f = host().GetArray("aF");
      for (int i = 1; i <= rows; ++i) {
        ASSERT_EQ(n.elements[std::size_t(i)].integer, i);
        ASSERT_EQ(s.elements[std::size_t(i)].bytes, "r" + std::to_string(i));
        ASSERT_EQ(f.elements[std::size_t(i)].integer, i % 3 == 0 ? 1 : 0) << i;
      }
      // Data blocks sized as appends one by one size them.
      EXPECT_EQ(Take("aN").block, (rows + 1) * 4);
      EXPECT_EQ(Take("aName").block, 2 + (rows + 1) * 21);
      EXPECT_EQ(Take("aF").block, rows / 8 + 1);
      EXPECT_TRUE(SpareBitsClear("aF"));
      EXPECT_TRUE(reports_.empty()) << Reports();
      Call("QL_FreeStatement", {std::int64_t(st)});
    }
  }
}

// No row limit means at most 32767 rows a call (the last rowset cut to 767
// rows); the next call goes on with row 32768.
TEST_P(BulkLimits, NoLimitStopsAt32767RowsAndTheNextCallGoesOn) {
  constexpr int kRows = 33100;
  DropTable("qt_be_rows");
  Sql("CREATE TABLE qt_be_rows (n INTEGER, f INTEGER)");
  for (int from = 1; from <= kRows; from += 2000) {
    std::string sql = "INSERT INTO qt_be_rows VALUES ";
    for (int i = from; i < from + 2000 && i <= kRows; ++i)
      sql += (i == from ? "(" : ", (") + std::to_string(i) + ", " + std::to_string(i % 7 == 0) + ")";
    Sql(sql);
  }
  host().DefineArray("aN", quill::kLongIntArray);
  host().DefineArray("aF", quill::kBooleanArray);
  const std::int32_t st = Statement();
  const int noticesBefore = host().RowsFetched();
  EXPECT_EQ(SelectInto(st, "SELECT n, f FROM qt_be_rows ORDER BY n", -1, {"aN", "aF"}), 2) << Reports();
  EXPECT_EQ(host().ArraySize("aN"), 32767);
  EXPECT_EQ(host().RowsFetched() - noticesBefore, 32767);
  EXPECT_EQ(SelectInto(st, "", -1, {"aN", "aF"}), 2) << Reports();
  const ArrayValue n = host().GetArray("aN"), f = host().GetArray("aF");
  ASSERT_EQ(n.count(), kRows);
  ASSERT_EQ(f.count(), kRows);
  for (int i = 1; i <= kRows; ++i) {
    ASSERT_EQ(n.elements[std::size_t(i)].integer, i);
    ASSERT_EQ(f.elements[std::size_t(i)].integer, i % 7 == 0 ? 1 : 0) << i;
  }
  EXPECT_EQ(Take("aF").block, kRows / 8 + 1);
  EXPECT_TRUE(SpareBitsClear("aF"));
  EXPECT_EQ(host().RowsFetched() - noticesBefore, kRows + 1);
  EXPECT_TRUE(reports_.empty()) << Reports();
  Call("QL_FreeStatement", {std::int64_t(st)});
}

// 20 string columns: a rowset much shorter than 1000 rows.
TEST_P(BulkLimits, TwentyWideColumnsMatchRowByRow) {
  DropTable("qt_be_wide");
  std::string create = "CREATE TABLE qt_be_wide (n INTEGER";
  for (int c = 1; c <= 20; ++c) create += ", c" + std::to_string(c) + " VARCHAR(200)";
  Sql(create + ")");
  Fill("qt_be_wide", 1100, [](int n) {
    std::string row = "(" + std::to_string(n);
    for (int c = 1; c <= 20; ++c) {
      if ((n + c) % 190 == 0) {
        row += ", NULL";
        continue;
      }
      std::string v = std::to_string(c) + "-" + std::to_string(n) + "-";
      while (v.size() < std::size_t(10 + (n * c) % 40)) v += (n + c) % 2 ? "\xC3\xA9" : "z";
      row += ", '" + v + "'";
    }
    return row + ")";
  });
  std::vector<Target> targets = {{"aN", quill::kLongIntArray}};
  std::vector<std::string> names = {"aN"};
  std::string sql = "SELECT n";
  for (int c = 1; c <= 20; ++c) {
    const std::string name = "aC" + std::to_string(c);
    targets.push_back({name, c % 5 == 0 ? quill::kTextArray : quill::kStringArray, 5 + c});
    names.push_back(name);
    sql += ", c" + std::to_string(c);
  }
  sql += " FROM qt_be_wide ORDER BY n";
  ExpectAsRowByRow(targets, names, {Select(sql, -1)});
  ExpectAsRowByRow(targets, names, {Select(sql, 450), Fetch(), Continue(-1)});
}

// ---------------------------------------------------------------------------
// Names.

class BulkNames : public BulkEdges {
 protected:
  void MakeRows(int rows) {
    DropTable("qt_be_rows");
    Sql("CREATE TABLE qt_be_rows (n INTEGER, name VARCHAR(20), f INTEGER)");
    Fill("qt_be_rows", rows, [](int n) {
      return "(" + std::to_string(n) + ", 'r" + std::to_string(n) + "', " +
             std::to_string(n % 2) + ")";
    });
  }
};

// The same array for two columns (the rows go row by row) and two arrays whose
// names differ in case only (two arrays: the rows go column by column).
TEST_P(BulkNames, SameArrayTwiceAndNamesDifferingInCase) {
  MakeRows(1500);
  const std::string sql = "SELECT n, name, n + 5000, f FROM qt_be_rows ORDER BY n";
  ExpectAsRowByRow({{"aN", quill::kLongIntArray}, {"aName", quill::kStringArray, 20},
                    {"aF", quill::kBooleanArray}},
                   {"aN", "aName", "aN", "aF"}, {Select(sql, 1001), Continue(-1)});
  EXPECT_EQ(host().ArraySize("aN"), 3000);
  EXPECT_EQ(host().ArraySize("aName"), 1500);
  ExpectAsRowByRow({{"aX", quill::kLongIntArray}, {"ax", quill::kLongIntArray},
                    {"AX", quill::kBooleanArray}, {"aname", quill::kStringArray, 3}},
                   {"aX", "aname", "ax", "AX"}, {Select(sql, -1)});
  const ArrayValue big = host().GetArray("aX"), small = host().GetArray("ax");
  ASSERT_EQ(big.count(), 1500);
  ASSERT_EQ(small.count(), 1500);
  EXPECT_EQ(big.elements[1500].integer, 1500);
  EXPECT_EQ(small.elements[1500].integer, 6500);
  EXPECT_EQ(host().GetArray("aname").elements[1500].bytes, "r15");
  EXPECT_TRUE(reports_.empty()) << Reports();
}

// QL_SelectIntoArrayNames gives what QL_SelectIntoArrays gives.
TEST_P(BulkNames, ArrayNamesGiveWhatTheNameListGives) {
  MakeRows(1300);
  const std::string sql = "SELECT n, name, f FROM qt_be_rows ORDER BY n";
  host().DefineArray("aN", quill::kLongIntArray);
  host().DefineArray("aName", quill::kStringArray, 2);
  host().DefineArray("aF", quill::kBooleanArray);
  ASSERT_EQ(SelectInto(cnx(), sql, -1, {"aN", "aName", "aF"}), 3) << Reports();
  const Snap n = Take("aN"), s = Take("aName"), f = Take("aF");
  host().DefineArray("aN", quill::kLongIntArray);
  host().DefineArray("aName", quill::kStringArray, 2);
  host().DefineArray("aF", quill::kBooleanArray);
  ArrayValue list;
  list.kind = quill::kStringArray;
  list.width = 20;
  list.elements = {Value::String("", 20), Value::String("aN", 20), Value::String("aName", 20),
                   Value::String("aF", 20)};
  host().SetArray("aList", list);
  ASSERT_EQ(CallValue("QL_SelectIntoArrayNames", {std::int64_t(cnx()), sql, std::int64_t(-1),
                                                  std::string("aList")}),
            3)
      << Reports();
  EXPECT_TRUE(SameSnap(Take("aN"), n));
  EXPECT_TRUE(SameSnap(Take("aName"), s));
  EXPECT_TRUE(SameSnap(Take("aF"), f));
  EXPECT_TRUE(reports_.empty()) << Reports();
}

// A catalog command into arrays: every column of a 1010-column table (more rows
// than a rowset holds), in order, with a limit-free continuation of nothing.
TEST_P(BulkNames, ColumnsOfAWideTableArriveInOrder) {
  constexpr int kColumns = 1010;  // InnoDB takes at most 1017
  DropTable("qt_be_wide");
  std::string create = "CREATE TABLE qt_be_wide (";
  for (int c = 1; c <= kColumns; ++c)
    create += std::string(c > 1 ? ", " : "") + "col" + std::to_string(1000 + c) +
              (c % 2 ? " INTEGER" : " VARCHAR(2)");
  Sql(create + ")");
  for (int i = 1; i <= 4; ++i) host().DefineArray("c" + std::to_string(i), quill::kStringArray, 40);
  host().DefineArray("aType", quill::kLongIntArray);
  const std::int32_t st = Statement();
  Call("QL_Columns", {std::int64_t(st), std::string("qt_be_wide"), std::string("c1"),
                      std::string("c2"), std::string("c3"), std::string("c4"), std::string("aType")});
  const ArrayValue names = host().GetArray("c1"), types = host().GetArray("aType");
  ASSERT_EQ(names.count(), kColumns) << Reports();
  ASSERT_EQ(types.count(), kColumns);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(host().ArraySize("c" + std::to_string(i)), kColumns) << i;
  for (int c = 1; c <= kColumns; ++c) {
    std::string got = names.elements[std::size_t(c)].bytes;
    std::transform(got.begin(), got.end(), got.begin(), ::tolower);
    EXPECT_EQ(got, "col" + std::to_string(1000 + c));
    const std::int32_t t = types.elements[std::size_t(c)].integer;
    if (c % 2) {
      EXPECT_EQ(t, SQL_INTEGER) << c;
    } else {
      EXPECT_TRUE(t == SQL_VARCHAR || t == SQL_WVARCHAR) << c << ": " << t;
    }
  }
  EXPECT_TRUE(reports_.empty()) << Reports();
  Call("QL_FreeStatement", {std::int64_t(st)});
}

// ---------------------------------------------------------------------------
// Failures in the middle of a rowset.

class BulkFailures : public BulkEdges {
 protected:
  // qt_be_rows of `rows` rows: n, t text(n), f flag(n), name 'r<n>', and a
  // long text column body(n).
  void MakeMixedRows(int rows, const std::function<std::string(int)>& text,
                     const std::function<bool(int)>& flag,
                     const std::function<std::string(int)>& body) {
    DropTable("qt_be_rows");
    Sql("CREATE TABLE qt_be_rows (n INTEGER, t VARCHAR(40), f INTEGER, name VARCHAR(20), body " +
        std::string(IsMariaDb() ? "MEDIUMTEXT" : "TEXT") + ")");
    Fill("qt_be_rows", rows, [&](int n) {
      return "(" + std::to_string(n) + ", '" + text(n) + "', " + std::to_string(flag(n)) + ", 'r" +
             std::to_string(n) + "', '" + body(n) + "')";
    });
  }
};

// Values the driver cannot convert to the bound C type (a DOUBLE beyond 32
// bits into a long integer array, an INTEGER beyond 16 bits into an integer
// array, a value other than 0 and 1 into a boolean array) in the middle of a
// rowset: the same answers, reports (with the counts the error method sees),
// continuation and arrays as row by row.
TEST_P(BulkFailures, DriverConversionErrorsMidRowsetAsRowByRow) {
  DropTable("qt_be_conv");
  Sql("CREATE TABLE qt_be_conv (n INTEGER, v " + DoubleType() + ", w INTEGER, f INTEGER, name VARCHAR(20))");
  Fill("qt_be_conv", 1300, [](int n) {
    return "(" + std::to_string(n) + ", " + (n == 150 ? std::string("1e12") : std::to_string(n)) +
           ", " + (n == 420 ? std::string("70000") : std::to_string(n % 30000)) + ", " +
           (n == 1100 ? std::string("7") : std::to_string(n % 2)) + ", 'r" + std::to_string(n) + "')";
  });
  const std::vector<Target> targets = {{"aN", quill::kLongIntArray},
                                       {"aV", quill::kLongIntArray},
                                       {"aW", quill::kIntegerArray},
                                       {"aF", quill::kBooleanArray},
                                       {"aName", quill::kStringArray, 20}};
  const std::vector<std::string> names = {"aN", "aV", "aW", "aF", "aName"};
  const std::string sql = "SELECT n, v, w, f, name FROM qt_be_conv ORDER BY n";
  int reports = 0;
  ExpectAsRowByRow(targets, names,
                   {Select(sql, -1), Fetch(), Continue(-1), Fetch(), Continue(-1), Fetch(),
                    Continue(-1), Continue(-1)},
                   &reports);
  RecordProperty("row_by_row_reports", reports);
  std::cout << "[ info ] row-by-row reports: " << reports << "\n";
}

// NULLs in a boolean column over several rowsets of a size that is not a
// multiple of 8 (a long integer, the boolean and four string columns: 1 MiB
// holds 963 rows of them): each NULL gives false in its own row only.
TEST_P(BulkFailures, BooleanNullsInLaterRowsetsAsRowByRow) {
  DropTable("qt_be_rows");
  Sql("CREATE TABLE qt_be_rows (n INTEGER, b INTEGER, s1 VARCHAR(10), s2 VARCHAR(10), s3 VARCHAR(10), s4 VARCHAR(10))");
  Fill("qt_be_rows", 1600, [](int n) {
    return "(" + std::to_string(n) + ", " + (n % 8 == 5 ? std::string("NULL") : std::to_string(n % 3 == 0)) +
           ", 'a', 'b', 'c', 'd')";
  });
  ExpectAsRowByRow({{"aN", quill::kLongIntArray},
                    {"aB", quill::kBooleanArray},
                    {"aS1", quill::kStringArray, 2},
                    {"aS2", quill::kStringArray, 2},
                    {"aS3", quill::kStringArray, 2},
                    {"aS4", quill::kStringArray, 2}},
                   {"aN", "aB", "aS1", "aS2", "aS3", "aS4"},
                   {Select("SELECT n, b, s1, s2, s3, s4 FROM qt_be_rows ORDER BY n", -1)});
  const ArrayValue b = host().GetArray("aB");
  ASSERT_EQ(b.count(), 1600);
  for (int n = 1; n <= 1600; ++n)
    EXPECT_EQ(b.elements[std::size_t(n)].integer, n % 8 != 5 && n % 3 == 0 ? 1 : 0) << "row " << n;
  EXPECT_TRUE(reports_.empty()) << Reports();
}

// The same from each driver's own truth-value column type (read as a bit).
TEST_P(BulkFailures, BooleanNullsFromTruthValueColumnsAsRowByRow) {
  DropTable("qt_be_bits");
  const std::string type = IsMariaDb() ? "BIT(1)" : "BOOLEAN";
  // Six string columns: rowsets of 630 rows, not a multiple of 8.
  Sql("CREATE TABLE qt_be_bits (n INTEGER, b " + type +
      ", s1 VARCHAR(10), s2 VARCHAR(10), s3 VARCHAR(10), s4 VARCHAR(10), s5 VARCHAR(10), "
      "s6 VARCHAR(10))");
  Fill("qt_be_bits", 1600, [&](int n) {
    const std::string one = IsMariaDb() ? "b'1'" : IsPostgres() ? "TRUE" : "1";
    const std::string zero = IsMariaDb() ? "b'0'" : IsPostgres() ? "FALSE" : "0";
    return "(" + std::to_string(n) + ", " + (n % 8 == 5 ? std::string("NULL") : n % 3 == 0 ? one : zero) +
           ", 'a', 'b', 'c', 'd', 'e', 'f')";
  });
  std::vector<Target> arrays = {{"aN", quill::kLongIntArray}, {"aB", quill::kBooleanArray}};
  std::vector<std::string> names = {"aN", "aB"};
  for (int k = 1; k <= 6; ++k) {
    arrays.push_back({"aS" + std::to_string(k), quill::kStringArray, 2});
    names.push_back("aS" + std::to_string(k));
  }
  ExpectAsRowByRow(arrays, names,
                   {Select("SELECT n, b, s1, s2, s3, s4, s5, s6 FROM qt_be_bits ORDER BY n", -1)});
  const ArrayValue b = host().GetArray("aB");
  ASSERT_EQ(b.count(), 1600);
  for (int n = 1; n <= 1600; ++n)
    EXPECT_EQ(b.elements[std::size_t(n)].integer, n % 8 != 5 && n % 3 == 0 ? 1 : 0) << "row " << n;
  EXPECT_TRUE(reports_.empty()) << Reports();
  DropTable("qt_be_bits");
}

// Whatever a driver does with a value it cannot convert to the bound C type
// (here an INTEGER of 70000 into a 16-bit integer array, at row 420 of a
// 1000-row rowset), the rows after that row still come: a failed row is used
// up alone, and QL_Fetch and a call with empty SQL text go on with the row
// after it. Every row but at most row 420 arrives, once and in order.
TEST_P(BulkFailures, RowsAfterARowTheDriverFailsStillArrive) {
  DropTable("qt_be_conv");
  Sql("CREATE TABLE qt_be_conv (n INTEGER, w INTEGER)");
  Fill("qt_be_conv", 1300, [](int n) {
    return "(" + std::to_string(n) + ", " + (n == 420 ? std::string("70000") : std::to_string(n)) + ")";
  });
  host().DefineArray("aN", quill::kLongIntArray);
  host().DefineArray("aW", quill::kIntegerArray);
  const std::int32_t st = Statement();
  const std::int32_t first = SelectInto(st, "SELECT n, w FROM qt_be_conv ORDER BY n", -1, {"aN", "aW"});
  if (first == -1) {
    EXPECT_EQ(host().ArraySize("aN"), 419);
    EXPECT_EQ(CallValue("QL_Fetch", {std::int64_t(st)}), 1) << Reports();
    EXPECT_EQ(SelectInto(st, "", -1, {"aN", "aW"}), 2) << Reports();
  }
  std::vector<std::int32_t> expected;
  for (int n = 1; n <= 1300; ++n)
    if (n != 420 || first != -1) expected.push_back(n);
  const ArrayValue a = host().GetArray("aN"), w = host().GetArray("aW");
  std::vector<std::int32_t> got;
  for (std::int32_t i = 1; i <= a.count(); ++i) got.push_back(a.elements[std::size_t(i)].integer);
  EXPECT_EQ(got.size(), expected.size()) << "the first call answered " << first << "; " << Reports();
  EXPECT_TRUE(got == expected) << "first rows missing after the failed row: "
                               << (got.size() > 419 ? got[419] : -1);
  EXPECT_EQ(w.count(), a.count());
  Call("QL_FreeStatement", {std::int64_t(st)});
}

// Between calls the host changes a target: an array of another kind, then
// none, then the right kind again, a string array of another width. The calls that cannot deliver fail as row
// by row fails (each uses up one row), and the continuation then goes on
// with the row after the last one used up, the rows after it that an earlier
// rowset read delivered first.
TEST_P(BulkFailures, TargetsChangedBetweenCallsAsRowByRow) {
  DropTable("qt_be_rows");
  Sql("CREATE TABLE qt_be_rows (n INTEGER, t VARCHAR(20), f INTEGER, name VARCHAR(20))");
  Fill("qt_be_rows", 2600, [](int n) {
    return "(" + std::to_string(n) + ", 'x" + std::to_string(n) + "', " + std::to_string(n % 2) +
           ", 'r" + std::to_string(n) + "')";
  });
  const std::vector<Target> targets = {{"aN", quill::kLongIntArray, 0, 2, 1},
                                       {"aT", quill::kTextArray, 0, 2, 2},
                                       {"aF", quill::kBooleanArray, 0, 2, 1},
                                       {"aName", quill::kStringArray, 20, 2, 2}};
  const std::vector<std::string> names = {"aN", "aT", "aF", "aName"};
  auto keptAside = std::make_shared<ArrayValue>();
  const std::vector<Step> steps = {
      Select("SELECT n, t, f, name FROM qt_be_rows ORDER BY n", 700),
      HostDoes([this, keptAside] {
        *keptAside = host().GetArray("aName");
        host().DefineArray("aName", quill::kTextArray);
      }),
      Continue(-1), Continue(5), Fetch(),
      HostDoes([this, keptAside] { host().SetArray("aName", *keptAside); }),
      Continue(500),
      HostDoes([this] {
        // Narrower string elements from here on (the host cuts the ones it has).
        ArrayValue a = host().GetArray("aName");
        a.width = 3;
        host().SetArray("aName", a);
      }),
      Continue(1200),
      HostDoes([this, keptAside] {
        *keptAside = host().GetArray("aF");
        host().DeleteVariable("aF");
      }),
      Continue(-1), Continue(3),
      HostDoes([this, keptAside] { host().SetArray("aF", *keptAside); }),
      Continue(1001), Fetch(), Continue(-1)};
  int reports = 0;
  ExpectAsRowByRow(targets, names, steps, &reports);
  EXPECT_GE(reports, 5) << Reports();  // 1007 for each call into the text array, 1012 without aF
}

// A failure partway through a rowset leaves the rows after it with the
// statement. A command that ends or may end the cursor afterwards (QL_Cancel,
// QL_Transact committing: the cursor closed, or nothing, as the driver has
// it) must leave the statement as row by row leaves it: the next calls give
// what they give row by row, and no row of a closed cursor.
TEST_P(BulkFailures, CursorEndingCommandsAfterAFailureMidRowsetAsRowByRow) {
  DropTable("qt_be_rows");
  Sql("CREATE TABLE qt_be_rows (n INTEGER, name VARCHAR(20))");
  Fill("qt_be_rows", 2600, [](int n) { return "(" + std::to_string(n) + ", 'r" + std::to_string(n) + "')"; });
  const std::vector<Target> targets = {{"aN", quill::kLongIntArray}, {"aName", quill::kStringArray, 20}};
  struct Ending {
    const char* name;
    std::function<std::int32_t(std::int64_t)> run;
  };
  const Ending endings[] = {
      {"QL_Cancel", [this](std::int64_t st) { return CallValue("QL_Cancel", {st}); }},
      {"QL_Transact", [this](std::int64_t) {
         return CallValue("QL_Transact", {std::int64_t(cnx()), std::int64_t(0), std::int64_t(SQL_COMMIT)});
       }}};
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    auto keptAside = std::make_shared<ArrayValue>();
    const std::vector<Step> steps = {
        Select("SELECT n, name FROM qt_be_rows ORDER BY n", 700),
        HostDoes([this, keptAside] {
          *keptAside = host().GetArray("aName");
          host().DefineArray("aName", quill::kTextArray);
        }),
        Continue(-1),
        HostDoes([this, keptAside] { host().SetArray("aName", *keptAside); }),
        OnStatement(ending.run),
        Continue(10), Fetch(), Continue(-1)};
    int reports = 0;
    ExpectAsRowByRow(targets, {"aN", "aName"}, steps, &reports);
    EXPECT_GE(reports, 1) << Reports();
  }
}

// Text values whose 255-byte cut falls inside a UTF-8 character, into text
// arrays and string arrays of widths 255, 2 and 1.
TEST_P(BulkFailures, LongCharacterValuesCutAtCharactersAsRowByRow) {
  DropTable("qt_be_utf");
  Sql("CREATE TABLE qt_be_utf (n INTEGER, s VARCHAR(300))");
  Fill("qt_be_utf", 1200, [](int n) {
    std::string v(std::size_t(240 + n % 20), 'a');
    for (int k = 0; k < 10; ++k) v += (n + k) % 3 == 0 ? "\xE2\x82\xAC" : (n + k) % 3 == 1 ? "\xC3\xA9" : "\xF0\x9F\x98\x80";
    return "(" + std::to_string(n) + ", '" + v + "')";
  });
  ExpectAsRowByRow({{"aN", quill::kLongIntArray},
                    {"aT", quill::kTextArray},
                    {"aS", quill::kStringArray, 255},
                    {"aS2", quill::kStringArray, 2},
                    {"aS1", quill::kStringArray, 1}},
                   {"aN", "aT", "aS", "aS2", "aS1"},
                   {Select("SELECT n, s, s, s, s FROM qt_be_utf ORDER BY n", 1001), Continue(-1)});
  EXPECT_TRUE(reports_.empty()) << Reports();
}

// Injected allocation failures all through a fetch of several rowsets into
// long integer, text, boolean and string arrays (and a long text column, read
// again from its row on PostgreSQL): after each, the arrays are
// even and hold exactly rows 1..count in order, the failure was reported and
// the error method saw those counts, and no Toolbox handle is left over once
// the arrays are emptied (the text blocks of elements cut back are disposed).
TEST_P(BulkFailures, AllocationFailuresLeaveWholeRowsAndNoHandles) {
  constexpr int kRows = 1200;
  auto text = [](int n) { return "t" + std::to_string(n) + std::string(std::size_t(n % 17), 'q'); };
  // Longer than the first piece in some rows (read again from the row on PostgreSQL).
  auto body = [](int n) { return std::string(std::size_t(n % 5 == 4 ? 256 + n % 30 : n % 11), char('A' + n % 26)); };
  MakeMixedRows(kRows, text, [](int n) { return n % 3 == 1; }, body);
  for (const bool withBody : {false, true}) {
    SCOPED_TRACE(withBody ? "with a long text column" : "short columns");
    auto define = [&] {
      host().DefineArray("aN", quill::kLongIntArray);
      host().DefineArray("aT", quill::kTextArray);
      host().DefineArray("aF", quill::kBooleanArray);
      host().DefineArray("aName", quill::kStringArray, 20);
      host().DefineArray("aBody", quill::kTextArray);
    };
    watched_ = {"aN", "aT", "aF", "aName"};
    if (withBody) watched_.push_back("aBody");
    const std::vector<Arg> args =
        withBody ? std::vector<Arg>{std::int64_t(cnx()),
                                    std::string("SELECT n, t, f, name, body FROM qt_be_rows ORDER BY n"),
                                    std::int64_t(-1), std::string("aN"), std::string("aT"),
                                    std::string("aF"), std::string("aName"), std::string("aBody")}
                 : std::vector<Arg>{std::int64_t(cnx()),
                                    std::string("SELECT n, t, f, name FROM qt_be_rows ORDER BY n"),
                                    std::int64_t(-1), std::string("aN"), std::string("aT"),
                                    std::string("aF"), std::string("aName")};
    hostsim::CommandResult result;
    auto run = [&] { result = host().Call("QL_SelectIntoArrays", args); };
    define();
    const int total = quilltest::CountAllocations(run);
    ASSERT_GT(total, kRows);
    ASSERT_EQ(host().ArraySize("aN"), kRows);
    // Warm up: one failing run, so that what the plug-in keeps after a first
    // report is made before the leak checks.
    define();
    quilltest::RunWithFailure(total / 2, run);
    std::vector<int> points;
    for (int n = 1; n <= 40; ++n) points.push_back(n);
    for (int n = 41; n < total - 40; n += std::max(1, total / 150)) points.push_back(n);
    for (int n = std::max(41, total - 40); n <= total + 1; ++n) points.push_back(n);
    int reported = 0;
    for (int n : points) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total) + " fails");
      define();
      reports_.clear();
      const std::size_t handlesBefore = tb::memdebug::LiveHandles();
      const bool failed = quilltest::RunWithFailure(n, run);
      ASSERT_TRUE(result.ran || failed) << result.error;
      const std::int32_t count = host().ArraySize("aN");
      EXPECT_EQ(host().ArraySize("aT"), count);
      EXPECT_EQ(host().ArraySize("aF"), count);
      EXPECT_EQ(host().ArraySize("aName"), count);
      const ArrayValue an = host().GetArray("aN"), at = host().GetArray("aT"),
                       af = host().GetArray("aF"), as = host().GetArray("aName");
      for (std::int32_t i = 1; i <= count && i <= at.count() && i <= af.count() && i <= as.count(); ++i) {
        ASSERT_EQ(an.elements[std::size_t(i)].integer, i);
        ASSERT_EQ(at.elements[std::size_t(i)].bytes, text(i));
        ASSERT_EQ(af.elements[std::size_t(i)].integer, i % 3 == 1 ? 1 : 0);
        ASSERT_EQ(as.elements[std::size_t(i)].bytes, "r" + std::to_string(i));
      }
      if (withBody) {
        const ArrayValue ab = host().GetArray("aBody");
        ASSERT_EQ(ab.count(), count);
        for (std::int32_t i = 1; i <= count; ++i) ASSERT_EQ(ab.elements[std::size_t(i)].bytes, body(i)) << i;
      }
      // Data blocks sized as appends one by one size them.
      EXPECT_EQ(Take("aN").block, (count + 1) * 4);
      EXPECT_EQ(Take("aF").block, count / 8 + 1);
      EXPECT_TRUE(SpareBitsClear("aF"));
      EXPECT_EQ(Take("aName").block, 2 + (count + 1) * 21);
      if (result.ran && result.value == -1) {
        ++reported;
        ASSERT_FALSE(reports_.empty());
        const std::string c = std::to_string(count);
        EXPECT_NE(reports_.back().find("| " + c + " " + c + " " + c + " " + c), std::string::npos)
            << reports_.back();
      } else if (result.ran && !failed) {
        EXPECT_EQ(count, kRows);
      }
      if (result.ran && result.value != -1) {
        EXPECT_EQ(count, kRows) << "a failure went unreported";
      }
      // Emptied arrays: every handle the run made is gone.
      define();
      EXPECT_EQ(tb::memdebug::LiveHandles(), handlesBefore);
      if (HasFatalFailure()) break;
    }
    EXPECT_GT(reported, 20);
  }
}

// A failure of the plug-in's own (an array that cannot grow, a value without
// memory) partway through a rowset uses up the failing row only: calls with
// empty SQL text and row limits 3, 1001 and none, and QL_Fetch between them,
// then give every other row once and in order, into arrays that held
// elements before (kept in front, current elements as the host left them).
TEST_P(BulkFailures, ContinuationWithLimitsAfterAFailureGivesEveryOtherRowOnce) {
  constexpr int kRows = 1500;
  auto text = [](int n) { return "t" + std::to_string(n) + std::string(std::size_t(n % 13), 'w'); };
  // Longer than the first piece in some rows (read again from the row on PostgreSQL).
  auto body = [](int n) { return std::string(std::size_t(n % 7 == 3 ? 250 + n % 20 : n % 9), char('a' + n % 26)); };
  MakeMixedRows(kRows, text, [](int n) { return n % 5 == 2; }, body);
  for (const bool withBody : {false, true}) {
    SCOPED_TRACE(withBody ? "with a long text column" : "short columns");
    const std::vector<Target> targets = {{"aN", quill::kLongIntArray, 0, 3, 2},
                                         {"aT", quill::kTextArray, 0, 3, 3},
                                         {"aF", quill::kBooleanArray, 0, 3, 1},
                                         {"aName", quill::kStringArray, 20, 3, 2},
                                         {"aBody", quill::kTextArray, 0, 3, 1}};
    std::vector<std::string> names = {"aN", "aT", "aF", "aName"};
    if (withBody) names.push_back("aBody");
    watched_ = names;
    std::vector<Arg> args = {std::int64_t(0),
                             std::string(withBody ? "SELECT n, t, f, name, body FROM qt_be_rows ORDER BY n"
                                                  : "SELECT n, t, f, name FROM qt_be_rows ORDER BY n"),
                             std::int64_t(-1)};
    for (const std::string& n : names) args.push_back(n);
    hostsim::CommandResult result;
    auto setup = [&] {
      Define(targets);
      reports_.clear();
      args[0] = std::int64_t(Statement());
    };
    auto run = [&] { result = host().Call("QL_SelectIntoArrays", args); };
    setup();
    const int total = quilltest::CountAllocations(run);
    Call("QL_FreeStatement", {args[0]});
    std::vector<int> points;
    for (int n = 1; n <= total; n += n < 30 ? 1 : std::max(1, total / 90)) points.push_back(n);
    int continued = 0;
    for (int n : points) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total) + " fails");
      setup();
      const std::int64_t st = std::get<std::int64_t>(args[0]);
      const int noticesBefore = host().RowsFetched();
      quilltest::RunWithFailure(n, run);
      const std::int32_t count = host().ArraySize("aN") - 3;
      // A row was used up: the host heard of the rows delivered and of it.
      const bool rowUsedUp = host().RowsFetched() - noticesBefore == count + 1;
      const bool own = !reports_.empty() && (reports_.back().rfind("1003 ", 0) == 0 ||
                                             reports_.back().rfind("1013 ", 0) == 0);
      if (result.ran && result.value == -1 && own && rowUsedUp && count >= 0 && count <= kRows - 2) {
        ++continued;
        reports_.clear();
        std::vector<std::int32_t> calls;
        // QL_Fetch only while rows remain (after the end it is a sequence error).
        int left = kRows - count - 1;
        calls.push_back(SelectInto(st, "", 3, names));
        left -= 3;
        if (left > 0) calls.push_back(CallValue("QL_Fetch", {st}));
        left -= 1;
        calls.push_back(SelectInto(st, "", 1001, names));
        left -= 1001;
        if (left > 0) calls.push_back(CallValue("QL_Fetch", {st}));
        calls.push_back(SelectInto(st, "", -1, names));
        EXPECT_TRUE(reports_.empty()) << Reports();
        const ArrayValue an = host().GetArray("aN"), at = host().GetArray("aT"),
                         af = host().GetArray("aF"), as = host().GetArray("aName");
        std::vector<std::int32_t> expected = {-101, -102, -103};
        for (int r = 1; r <= kRows; ++r)
          if (r != count + 1) expected.push_back(r);
        std::vector<std::int32_t> got;
        for (std::int32_t i = 1; i <= an.count(); ++i) got.push_back(an.elements[std::size_t(i)].integer);
        EXPECT_EQ(got, expected) << "failed after " << count << " rows; calls " << Join(calls);
        ASSERT_EQ(at.count(), an.count());
        ASSERT_EQ(af.count(), an.count());
        ASSERT_EQ(as.count(), an.count());
        const ArrayValue ab = host().GetArray("aBody");
        if (withBody) {
          ASSERT_EQ(ab.count(), an.count());
        }
        EXPECT_EQ(an.current, 2);
        EXPECT_EQ(at.current, 3);
        EXPECT_EQ(af.current, 1);
        for (std::int32_t i = 4; i <= an.count(); ++i) {
          const int r = an.elements[std::size_t(i)].integer;
          ASSERT_EQ(at.elements[std::size_t(i)].bytes, text(r)) << i;
          ASSERT_EQ(af.elements[std::size_t(i)].integer, r % 5 == 2 ? 1 : 0) << i;
          ASSERT_EQ(as.elements[std::size_t(i)].bytes, "r" + std::to_string(r)) << i;
          if (withBody) {
            ASSERT_EQ(ab.elements[std::size_t(i)].bytes, body(r)) << i;
          }
        }
        EXPECT_EQ(Take("aF").block, an.count() / 8 + 1);
        EXPECT_TRUE(SpareBitsClear("aF"));
      }
      Call("QL_FreeStatement", {st});
      if (HasFatalFailure()) break;
    }
    EXPECT_GT(continued, 10);
  }
}

// PostgreSQL reads long values again from their row: text values longer than
// the first piece in the middle of rowsets, with a limit inside a rowset and
// allocation failures around the reading again.
TEST_P(BulkFailures, LongTextsReadAgainMatchRowByRow) {
  DropTable("qt_be_utf");
  Sql("CREATE TABLE qt_be_utf (n INTEGER, body " + std::string(IsMariaDb() ? "MEDIUMTEXT" : "TEXT") +
      ", f INTEGER)");
  auto body = [](int n) {
    const bool longer = n % 250 == 0 || n % 1000 == 1 || n % 1000 == 999;
    std::string s(std::size_t(longer ? 255 + n % 7 : n % 30), char('a' + n % 26));
    if (longer) s += "\xC3\xA9";
    return s;
  };
  Fill("qt_be_utf", 2100, [&](int n) {
    return "(" + std::to_string(n) + ", '" + body(n) + "', " + std::to_string(n % 5 == 0) + ")";
  });
  const std::vector<Target> targets = {{"aN", quill::kLongIntArray, 0, 2, 1},
                                       {"aBody", quill::kTextArray, 0, 2, 2},
                                       {"aF", quill::kBooleanArray, 0, 2, 1},
                                       {"aS", quill::kStringArray, 3, 2, 2}};
  const std::string sql = "SELECT n, body, f, body FROM qt_be_utf ORDER BY n";
  ExpectAsRowByRow(targets, {"aN", "aBody", "aF", "aS"},
                   {Select(sql, 999), Fetch(), Continue(251), Continue(-1)});
  EXPECT_TRUE(reports_.empty()) << Reports();
}

INSTANTIATE_TEST_SUITE_P(AllDrivers, BulkKinds, quilltest::AllDrivers(),
                         [](const auto& info) { return quilltest::DriverName(info.param); });
INSTANTIATE_TEST_SUITE_P(AllDrivers, BulkKindsExtended, quilltest::AllDrivers(),
                         [](const auto& info) { return quilltest::DriverName(info.param); });
INSTANTIATE_TEST_SUITE_P(AllDrivers, BulkKindsRealSizeError, quilltest::AllDrivers(),
                         [](const auto& info) { return quilltest::DriverName(info.param); });
INSTANTIATE_TEST_SUITE_P(AllDrivers, BulkLimits, quilltest::AllDrivers(),
                         [](const auto& info) { return quilltest::DriverName(info.param); });
INSTANTIATE_TEST_SUITE_P(AllDrivers, BulkNames, quilltest::AllDrivers(),
                         [](const auto& info) { return quilltest::DriverName(info.param); });
INSTANTIATE_TEST_SUITE_P(AllDrivers, BulkFailures, quilltest::AllDrivers(),
                         [](const auto& info) { return quilltest::DriverName(info.param); });

}  // namespace
}  // namespace transfertest
