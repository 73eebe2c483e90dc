// A server that goes away in the middle of a result: the fetch that needs it
// answers -1 and reports the driver's diagnostic, so a host method can tell a
// dropped connection from the end of the rows. PostgreSQL through the
// quill_pg_fetch10 data source (UseDeclareFetch=1, Fetch=10): psqlODBC asks the
// server for every 10 rows, so the rows after the first ten need the backend,
// which is ended from a second (raw) connection between two fetches.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "odbc/plugin_session.h"

namespace quilltest {
namespace {

constexpr int kRows = 1000;

class LostConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    ds_ = OdbcEnv::Get().dataSource(Driver::Postgres);
    QUILLTEST_REQUIRE(ds_);
    db_ = std::make_unique<RawOdbc>(ds_);
    ASSERT_TRUE(db_->connected()) << db_->error();
    db_->exec("DROP TABLE qt_lost");
    ASSERT_TRUE(db_->exec("CREATE TABLE qt_lost AS SELECT g AS n FROM generate_series(1, " +
                          std::to_string(kRows) + ") AS g"));
    session_ = std::make_unique<PluginSession>();
    ASSERT_TRUE(session_->loaded());
    DataSource small = ds_;
    small.dsn = "quill_pg_fetch10";
    cnx_ = s().Connect(small);
    ASSERT_GT(cnx_, 10000) << s().ErrorSummary();
  }
  void TearDown() override {
    // The connection is dead: what its release reports does not matter here.
    if (session_ && cnx_ > 10000) s().Run("QL_Disconnect", {std::int64_t(cnx_)});
    session_.reset();
    if (db_) db_->exec("DROP TABLE qt_lost");
  }
  PluginSession& s() { return *session_; }

  // The plug-in connection's server process, asked through the plug-in.
  std::string BackendPid() {
    s().host().SetVariable("vPid", hostsim::Value::Long(0));
    EXPECT_EQ(s().Int("QL_SelectIntoArrays",
                      {std::int64_t(cnx_), std::string("SELECT pg_backend_pid()"),
                       std::int64_t(-1), std::string("vPid")}),
              1)
        << s().ErrorSummary();
    return std::to_string(s().host().GetVariable("vPid").integer);
  }

  // Ends the backend from the raw connection and waits until it is gone.
  void TerminateBackend(const std::string& pid) {
    ASSERT_EQ(db_->scalar("SELECT pg_terminate_backend(" + pid + ")"), std::optional<std::string>("1"))
        << db_->error();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (db_->scalar("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid) !=
           std::optional<std::string>("0")) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "backend " << pid << " still there";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The one error reported: the driver's, of a lost connection (class 08,
  // connection exception, or 57, operator intervention).
  void ExpectLostConnectionReported(const char* what) {
    ASSERT_EQ(s().errors.size(), 1u) << what << ": " << s().ErrorSummary();
    const CapturedError& e = s().errors[0];
    std::printf("%s: the driver reports [%s] %s (native %d)\n", what, e.sqlState.c_str(),
                e.message.c_str(), e.code);
    EXPECT_EQ(e.kind, 300) << what;
    ASSERT_EQ(e.sqlState.size(), 5u) << what << ": " << e.sqlState;
    const std::string sqlClass = e.sqlState.substr(0, 2);
    EXPECT_TRUE(sqlClass == "08" || sqlClass == "57") << what << ": " << e.sqlState;
    EXPECT_FALSE(e.message.empty()) << what;
  }

  DataSource ds_;
  std::unique_ptr<RawOdbc> db_;
  std::unique_ptr<PluginSession> session_;
  std::int32_t cnx_ = 0;
};

// The first call stops at its row limit with the cursor open; the call that
// continues it (empty SQL text) meets the ended backend.
TEST_F(LostConnection, SelectIntoArraysReportsTheDroppedServerPostgres) {
  s().host().DefineArray("aN", quill::kLongIntArray);
  const std::string pid = BackendPid();
  const std::int32_t st = s().Int("QL_AllocStatement", {std::int64_t(cnx_)});
  ASSERT_GT(st, 1000) << s().ErrorSummary();
  ASSERT_EQ(s().Int("QL_SelectIntoArrays", {std::int64_t(st), std::string("SELECT n FROM qt_lost ORDER BY n"),
                                            std::int64_t(5), std::string("aN")}),
            1)
      << s().ErrorSummary();
  ASSERT_EQ(s().host().ArraySize("aN"), 5);
  ASSERT_TRUE(s().errors.empty()) << s().ErrorSummary();

  ASSERT_NO_FATAL_FAILURE(TerminateBackend(pid));
  EXPECT_EQ(s().Int("QL_SelectIntoArrays",
                    {std::int64_t(st), std::string(), std::int64_t(-1), std::string("aN")}),
            -1);
  ExpectLostConnectionReported("QL_SelectIntoArrays");
  // The rows the driver held before the server was needed arrived.
  const std::int32_t fetched = s().host().ArraySize("aN");
  EXPECT_GE(fetched, 5);
  EXPECT_LT(fetched, kRows);
}

// Row by row: the fetch that needs the server answers -1 (never 0) and reports.
TEST_F(LostConnection, FetchReportsTheDroppedServerPostgres) {
  const std::string pid = BackendPid();
  const std::int32_t st = s().Exec(cnx_, "SELECT n FROM qt_lost ORDER BY n");
  ASSERT_GT(st, 1000) << s().ErrorSummary();
  s().host().SetVariable("vN", hostsim::Value::Long(0));
  ASSERT_EQ(s().Int("QL_BindColumn", {std::int64_t(st), std::int64_t(1), std::string("vN")}), 1)
      << s().ErrorSummary();
  ASSERT_EQ(s().Int("QL_Fetch", {std::int64_t(st)}), 1) << s().ErrorSummary();
  ASSERT_EQ(s().host().GetVariable("vN").integer, 1);

  ASSERT_NO_FATAL_FAILURE(TerminateBackend(pid));
  std::int32_t result = 1;
  int rows = 1;
  while (result == 1 && rows <= kRows) {
    result = s().Int("QL_Fetch", {std::int64_t(st)});
    if (result == 1) ++rows;
  }
  EXPECT_EQ(result, -1) << "after " << rows << " rows";
  EXPECT_LT(rows, kRows);
  ExpectLostConnectionReported("QL_Fetch");
}

}  // namespace
}  // namespace quilltest
