// Fault injection on SQLite: five scenarios, each first run as it is (which
// counts the Toolbox allocations it makes), then once per allocation point
// with that allocation failing (every k-th point when a scenario has more
// than kMaxRuns). After each run:
//   - no crash (the program would stop) and no sanitizer report;
//   - a command that answered its failure value reported why: 1003, 1013 or
//     the driver's diagnostic, and no other error was reported;
//   - a scenario whose commands all succeeded delivered everything;
//   - every target array holds the same number of rows, one new record per row;
//   - the live Toolbox handles and pointers are back to their count before
//     the scenario.
// The figures of each sweep are printed (allocation points, runs, seconds).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/alloc_sweep.h"
#include "fixtures/odbc_env.h"
#include "odbc/plugin_session.h"
#include "toolbox/scripted_user.h"

namespace {

using hostsim::Arg;
using hostsim::Value;
using quilltest::Driver;
using quilltest::LiveBlocks;

// Failure runs per scenario at most: a longer scenario fails every k-th point.
constexpr int kMaxRuns = 500;
// A scenario's sweep stops after this long and says how far it got; ctest's
// timeout bounds the program as a whole.
constexpr double kTimeBudgetSeconds = 90;

constexpr int kRows = 5;

class FaultSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    ds_ = quilltest::OdbcEnv::Get().dataSource(Driver::Sqlite);
    QUILLTEST_REQUIRE(ds_);
    session_ = std::make_unique<quilltest::PluginSession>();
    ASSERT_TRUE(session_->loaded());
    db_ = std::make_unique<quilltest::RawOdbc>(ds_);
    ASSERT_TRUE(db_->connected()) << db_->error();
    cnx_ = s().Connect(ds_);
    ASSERT_GT(cnx_, 10000) << s().ErrorSummary();
    // The first error report loads the error texts, which stay loaded: one
    // report before any count of live blocks.
    s().Run("QL_Fetch", {std::int64_t(0)});
    ASSERT_FALSE(s().errors.empty());
    s().errors.clear();
  }
  void TearDown() override {
    tb::memdebug::FailAllocationAfter(0);
    if (session_ && cnx_ > 10000) s().Run("QL_Disconnect", {std::int64_t(cnx_)});
    session_.reset();
    db_.reset();
  }

  quilltest::PluginSession& s() { return *session_; }
  hostsim::Host& host() { return s().host(); }
  void Sql(const std::string& sql) { ASSERT_TRUE(db_->exec(sql)) << sql; }
  std::int32_t RowCount(const std::string& table) {
    std::optional<std::string> v = db_->scalar("SELECT COUNT(*) FROM " + table);
    return v ? std::stoi(*v) : -1;
  }

  // One command of a scenario: false when it did not run or answered
  // `failure` (or, with `atMost`, anything at or below it), in which case it
  // must have reported why.
  bool Command(const std::string& name, const std::vector<Arg>& args, std::int32_t failure,
               std::int32_t* value = nullptr, bool atMost = false) {
    const std::size_t before = s().errors.size();
    const hostsim::CommandResult r = host().Call(name, args);
    if (value) *value = r.value;
    if (!r.ran) {
      // The host could not make an argument's block: the command did not run.
      EXPECT_NE(r.error.find("out of memory"), std::string::npos) << name << ": " << r.error;
      return false;
    }
    const bool failed = atMost ? r.value <= failure : r.value == failure;
    if (failed) {
      EXPECT_GT(s().errors.size(), before) << name << " answered " << r.value << " silently";
    }
    for (std::size_t i = before; i < s().errors.size(); ++i) {
      const quilltest::CapturedError& e = s().errors[i];
      const bool memory = e.kind == 200 && (e.code == 1003 || e.code == 1013);
      EXPECT_TRUE(memory || e.kind == 300)
          << name << " reported " << e.kind << "/" << e.code << " " << e.message;
    }
    return !failed;
  }
  // Commands without a result: they succeeded when they reported nothing.
  bool Procedure(const std::string& name, const std::vector<Arg>& args) {
    const std::size_t before = s().errors.size();
    if (!Command(name, args, -0x7FFFFFFF)) return false;
    return s().errors.size() == before;
  }

  // Runs `scenario` unarmed (the allocation count), then armed at every
  // allocation point in turn; `setup` runs before each, unarmed. `scenario`
  // answers whether all its commands succeeded; `check(complete)` checks the
  // outcome of one run and cleans up after it.
  void Sweep(const char* name, const std::function<void()>& setup,
             const std::function<bool()>& scenario,
             const std::function<void(bool complete)>& check) {
    // A first run warms up what stays allocated once used (the ID tables keep
    // their room); the second one counts.
    const LiveBlocks start = LiveBlocks::Now();
    int points = 0;
    for (int pass = 0; pass < 2; ++pass) {
      bool complete = false;
      setup();
      points = quilltest::CountAllocations([&] { complete = scenario(); });
      ASSERT_TRUE(complete) << name << " without failure:\n" << s().ErrorSummary();
      ASSERT_TRUE(s().errors.empty()) << s().ErrorSummary();
      check(true);
      if (pass == 0) continue;
      ASSERT_EQ(LiveBlocks::Now(), start) << name << " without failure leaks";
    }
    ASSERT_GT(points, 0);

    const int stride = std::max(1, (points + kMaxRuns - 1) / kMaxRuns);
    const auto begin = std::chrono::steady_clock::now();
    int runs = 0, failedRuns = 0, last = 0;
    for (int n = 1; n <= points; n += stride) {
      SCOPED_TRACE(std::string(name) + ": allocation " + std::to_string(n) + " of " +
                   std::to_string(points) + " fails");
      setup();
      s().errors.clear();
      bool ok = false;
      const bool failed = quilltest::RunWithFailure(n, [&] { ok = scenario(); });
      EXPECT_TRUE(failed) << "the run made fewer allocations than the count";
      check(ok);
      EXPECT_EQ(LiveBlocks::Now(), start) << "blocks left behind";
      ++runs;
      last = n;
      if (!ok) ++failedRuns;
      if (::testing::Test::HasFailure()) break;  // the first failing point says it all
      const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - begin;
      if (spent.count() > kTimeBudgetSeconds) {
        std::printf("%s: time budget spent after allocation %d of %d\n", name, n, points);
        break;
      }
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - begin;
    std::printf("%s: %d allocation points, %d runs (every %d, up to %d), %d failed visibly, "
                "%.1f s\n",
                name, points, runs, stride, last, failedRuns, spent.count());
    RecordProperty("allocation_points", points);
    RecordProperty("runs", runs);
  }

  quilltest::DataSource ds_;
  std::unique_ptr<quilltest::PluginSession> session_;
  std::unique_ptr<quilltest::RawOdbc> db_;
  std::int32_t cnx_ = 0;
};

// (a) QL_SelectIntoArrays: five rows into six arrays (long, real, string,
// text, date, boolean) and a field of a host table.
TEST_F(FaultSweep, SelectIntoArraysSqlite) {
  db_->exec("DROP TABLE qt_sweep");
  Sql("CREATE TABLE qt_sweep (n INTEGER, r DOUBLE, s VARCHAR(20), t TEXT, d DATE, b INTEGER, "
      "name VARCHAR(20))");
  for (int i = 1; i <= kRows; ++i) {
    const std::string k = std::to_string(i);
    Sql("INSERT INTO qt_sweep VALUES (" + k + ", " + k + ".5, 'string " + k + "', " +
        (i == 3 ? std::string("NULL") : "'text " + k + "'") + ", '2024-01-0" + k + "', " +
        std::to_string(i % 2) + ", 'name " + k + "')");
  }
  const int table = host().CreateTable("Sweep", {{"Name", quill::kAlpha, 20}});
  ASSERT_GT(table, 0);
  const std::vector<std::string> arrays = {"aLong", "aReal", "aString", "aText", "aDate", "aBool"};
  const quill::ValueKind kinds[] = {quill::kLongIntArray, quill::kRealArray,
                                    quill::kStringArray,  quill::kTextArray,
                                    quill::kDateArray,    quill::kBooleanArray};
  int records = 0;
  const auto setup = [&] {
    records = host().RecordCount(table);
    for (std::size_t i = 0; i < arrays.size(); ++i) host().DefineArray(arrays[i], kinds[i], 20);
  };
  const auto scenario = [&] {
    std::vector<Arg> args = {std::int64_t(cnx_),
                             std::string("SELECT n, r, s, t, d, b, name FROM qt_sweep ORDER BY n"),
                             std::int64_t(-1)};
    static const std::string kField = "[Sweep]Name";
    for (const std::string& a : arrays) args.emplace_back(a);
    args.emplace_back(kField);
    std::int32_t columns = 0;
    return Command("QL_SelectIntoArrays", args, -1, &columns) && columns == 7;
  };
  const auto check = [&](bool complete) {
    const std::int32_t count = host().ArraySize(arrays[0]);
    for (const std::string& a : arrays) EXPECT_EQ(host().ArraySize(a), count) << a;
    EXPECT_EQ(host().RecordCount(table) - records, count) << "one saved record per row";
    if (complete) {
      EXPECT_EQ(count, kRows);
      const hostsim::ArrayValue texts = host().GetArray("aText");
      for (int i = 1; i <= texts.count(); ++i)
        EXPECT_EQ(texts.elements[std::size_t(i)].bytes, i == 3 ? "" : "text " + std::to_string(i));
    }
    for (const std::string& a : arrays) host().DeleteVariable(a);
  };
  Sweep("select into arrays", setup, scenario, check);
  db_->exec("DROP TABLE qt_sweep");
}

// (b) A prepared insert with five bound parameters (long and date natively,
// real, string and text as text), executed for three rows.
TEST_F(FaultSweep, PreparedInsertSqlite) {
  db_->exec("DROP TABLE qt_sweep_in");
  Sql("CREATE TABLE qt_sweep_in (n INTEGER, r DOUBLE, s VARCHAR(20), t TEXT, d DATE)");
  host().SetVariable("vLong", Value::Long(0));
  host().SetVariable("vReal", Value::Real(2.5));
  host().SetVariable("vString", Value::String("a string", 20));
  host().SetVariable("vText", Value::Text("a text of some length"));
  host().SetVariable("vDate", Value::Date(2024, 2, 29));
  constexpr int kExecutions = 3;
  int executed = 0;
  const auto scenario = [&] {
    executed = 0;
    std::int32_t st = 0;
    if (!Command("QL_AllocStatement", {std::int64_t(cnx_)}, 1000, &st, true)) return false;
    bool ok = Command("QL_Prepare",
                      {std::int64_t(st), std::string("INSERT INTO qt_sweep_in VALUES (?, ?, ?, ?, ?)")},
                      -1);
    const char* names[] = {"vLong", "vReal", "vString", "vText", "vDate"};
    const std::int64_t native[] = {1, 0, 0, 0, 1};
    for (int i = 0; ok && i < 5; ++i)
      ok = Command("QL_BindParameter", {std::int64_t(st), std::int64_t(i + 1),
                                        std::string(names[i]), std::int64_t(1), native[i]},
                   -1);
    for (int row = 1; ok && row <= kExecutions; ++row) {
      host().SetVariable("vLong", Value::Long(row));
      ok = Command("QL_Execute", {std::int64_t(st)}, -1);
      if (ok) ++executed;
    }
    // The statement goes, whatever happened.
    return Procedure("QL_FreeStatement", {std::int64_t(st)}) && ok;
  };
  const auto check = [&](bool complete) {
    EXPECT_EQ(RowCount("qt_sweep_in"), executed) << "one row per execution that succeeded";
    if (complete) {
      EXPECT_EQ(executed, kExecutions);
      std::optional<std::string> v =
          db_->scalar("SELECT s || '|' || t || '|' || substr(d, 1, 10) || '|' || r "
                      "FROM qt_sweep_in WHERE n = 3");
      EXPECT_EQ(v.value_or("<none>"), "a string|a text of some length|2024-02-29|2.5");
    }
    db_->exec("DELETE FROM qt_sweep_in");
  };
  Sweep("prepared insert", [] {}, scenario, check);
  db_->exec("DROP TABLE qt_sweep_in");
}

// (c) QL_Connect, then QL_Disconnect of the new connection.
TEST_F(FaultSweep, ConnectDisconnectSqlite) {
  const auto scenario = [&] {
    std::int32_t id = 0;
    if (!Command("QL_Connect", {ds_.user, ds_.password, ds_.dsn}, 10000, &id, true)) return false;
    return Procedure("QL_Disconnect", {std::int64_t(id)});
  };
  const auto check = [&](bool) {
    // Only the fixture's connection is left: the next one gets the ID after it.
    std::int32_t id = s().Int("QL_Connect", {ds_.user, ds_.password, ds_.dsn});
    EXPECT_EQ(id, cnx_ + 1) << s().ErrorSummary();
    s().Run("QL_Disconnect", {std::int64_t(id)});
  };
  Sweep("connect and disconnect", [] {}, scenario, check);
}

// (d) QL_DefineContext under the scripted user: the three columns of a table
// paired with the three fields of a host table, then OK. A run whose dialog
// could not be built or filled ends without a context (the headless cancel
// ends a dialog the responder could not finish); a context it made opens.
TEST_F(FaultSweep, DefineContextDialogSqlite) {
  db_->exec("DROP TABLE qt_sweep_ctx");
  Sql("CREATE TABLE qt_sweep_ctx (id INTEGER PRIMARY KEY, name VARCHAR(20), score DOUBLE)");
  Sql("INSERT INTO qt_sweep_ctx VALUES (1, 'one', 1.5)");
  ASSERT_GT(host().CreateTable("SweepPeople", {{"Id", quill::kLongInt}, {"Name", quill::kAlpha, 20},
                                               {"Score", quill::kReal}}),
            0);
  tb::SetResponder(11763, [](tb::DialogDriver& d) {
    d.choose(7, "qt_sweep_ctx");
    d.choose(9, "SweepPeople");
    d.cell(10, 1);
    d.cell(11, 1);
    for (int i = 0; i < 3; ++i) d.click(12);
    d.click(1);
  });
  std::int32_t ctx = 0;
  const auto scenario = [&] {
    ctx = 0;
    const std::size_t before = s().errors.size();
    const hostsim::CommandResult r = host().Call("QL_DefineContext", {std::int64_t(cnx_), std::string(""),
                                                                     std::int64_t(0)});
    if (!r.ran) return false;
    ctx = r.value;
    for (std::size_t i = before; i < s().errors.size(); ++i) {
      const quilltest::CapturedError& e = s().errors[i];
      EXPECT_TRUE((e.kind == 200 && e.code == 1003) || e.kind == 300)
          << "reported " << e.kind << "/" << e.code << " " << e.message;
    }
    return ctx > 100;
  };
  const auto check = [&](bool complete) {
    if (complete) {
      EXPECT_GT(ctx, 100);
    }
    if (ctx > 100) {
      EXPECT_EQ(s().Int("QL_ContextOpen", {std::int64_t(cnx_), std::int64_t(ctx)}), 1) << s().ErrorSummary();
      s().Run("QL_ContextFree", {std::int64_t(ctx)});
    } else {
      EXPECT_TRUE(ctx == 0 || ctx == -1) << ctx;
    }
    // No context is left: the next one gets the first ID.
    const std::int32_t probe = s().Int("QL_ContextCreate", {std::string(""), std::int64_t(0), std::int64_t(0),
                                                            std::int64_t(0)});
    EXPECT_EQ(probe, 101);
    s().Run("QL_ContextFree", {std::int64_t(probe)});
  };
  // The dialog's templates, menus and string lists stay loaded once read
  // (the Resource Manager keeps them): two runs before the sweep's count,
  // the second one proving that nothing more stays behind.
  LiveBlocks loaded;
  for (int warm = 0; warm < 2; ++warm) {
    ASSERT_TRUE(scenario()) << s().ErrorSummary();
    check(true);
    if (warm == 0) loaded = LiveBlocks::Now();
  }
  ASSERT_EQ(LiveBlocks::Now(), loaded) << "a second session leaves more behind";
  Sweep("context definition dialog", [] {}, scenario, check);
  tb::ClearResponders();
  db_->exec("DROP TABLE qt_sweep_ctx");
}

// (e) QL_ContextEditClauses under the scripted user: a WHERE clause typed, a
// word appended from the pick list, more typed, OK. The clause ends as it was
// or holds what the typing and the pick list managed (a key or an append that
// found no memory is lost, with a beep); the context stays defined and opens.
TEST_F(FaultSweep, EditClausesDialogSqlite) {
  db_->exec("DROP TABLE qt_sweep_cl");
  Sql("CREATE TABLE qt_sweep_cl (id INTEGER PRIMARY KEY, name VARCHAR(20))");
  ASSERT_GT(host().CreateTable("SweepClauses", {{"Id", quill::kLongInt}}), 0);
  const std::int32_t ctx = s().Int("QL_ContextCreate", {std::string("qt_sweep_cl"), std::int64_t(0),
                                                        std::int64_t(0), std::int64_t(0)});
  ASSERT_GT(ctx, 100) << s().ErrorSummary();
  s().Run("QL_ContextBind", {std::int64_t(ctx), std::string("id"), std::string("[SweepClauses]Id")});
  tb::SetResponder(11764, [](tb::DialogDriver& c) {
    c.type(7, "id > 0");
    c.double_click(4, 7);  // "AND" from the SQL words, appended with a blank
    c.key("1=1");
    c.click(1);
  });
  const auto setup = [&] {
    s().Run("QL_ContextSetClause", {std::int64_t(ctx), std::int64_t(2), std::string("id < 9")});
  };
  std::string where;
  const auto scenario = [&] {
    const bool ran = Procedure("QL_ContextEditClauses", {std::int64_t(cnx_), std::int64_t(ctx)});
    where = s().Run("QL_ContextGetClause", {std::int64_t(ctx), std::int64_t(2)}).text;
    return ran && where == "id > 0AND 1=1";
  };
  const auto check = [&](bool complete) {
    if (!complete) {
      // Read again: the read of the scenario may have been the failing allocation.
      where = s().Run("QL_ContextGetClause", {std::int64_t(ctx), std::int64_t(2)}).text;
      // What was typed and appended, in order, with any part missing; a pick
      // list short of a row (its memory ran out) offers a later word at row 7.
      const auto partOf = [&](const std::string& edited) {
        std::size_t at = 0;
        for (char c : where) {
          const std::size_t k = edited.find(c, at);
          if (k == std::string::npos) return false;
          at = k + 1;
        }
        return !where.empty();
      };
      bool partOfTheEdit = false;
      for (const char* word : {"AND ", "OR ", "NOT ", "LIKE ", "NOT LIKE ", "IN ( ", ""})
        partOfTheEdit = partOfTheEdit || partOf(std::string("id > 0") + word + "1=1");
      EXPECT_TRUE(where == "id < 9" || partOfTheEdit) << "[" << where << "] " << s().ErrorSummary();
    }
    s().Run("QL_ContextSetClause", {std::int64_t(ctx), std::int64_t(2), std::string("")});
    EXPECT_EQ(s().Int("QL_ContextOpen", {std::int64_t(cnx_), std::int64_t(ctx)}), 1) << s().ErrorSummary();
    s().Run("QL_ContextClose", {std::int64_t(ctx)});
  };
  LiveBlocks loaded;
  for (int warm = 0; warm < 2; ++warm) {
    setup();
    ASSERT_TRUE(scenario()) << where << s().ErrorSummary();
    check(true);
    if (warm == 0) loaded = LiveBlocks::Now();
  }
  ASSERT_EQ(LiveBlocks::Now(), loaded) << "a second session leaves more behind";
  Sweep("query clause dialog", setup, scenario, check);
  tb::ClearResponders();
  s().Run("QL_ContextFree", {std::int64_t(ctx)});
  db_->exec("DROP TABLE qt_sweep_cl");
}

}  // namespace
