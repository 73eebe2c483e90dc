// Errors of both kinds as the ErrorMethod receives them: plug-in errors
// (kind 200, no SQLSTATE, the text of list 11768) and driver diagnostics
// (kind 300, native code, SQLSTATE, message), against the three drivers.
#include <gtest/gtest.h>

#include <sqlext.h>

#include <functional>

#include "odbc/plugin_session.h"
#include "toolbox/scripted_user.h"
#include "toolbox/text.h"

namespace quilltest {
namespace {

class Errors : public PluginDriverTest {};

// The four values of a plug-in error.
void ExpectPluginError(const CapturedError& e, std::int32_t code) {
  EXPECT_EQ(e.code, code);
  EXPECT_EQ(e.kind, 200);
  EXPECT_EQ(e.sqlState, "");
  EXPECT_EQ(e.message, ErrorText(code));
  EXPECT_EQ(e.hostInfo, 4242);
}

TEST_P(Errors, InvalidIdsAndMissingTextArePluginErrors) {
  std::int32_t cnx = s().Connect(ds());
  ASSERT_GT(cnx, 10000) << s().ErrorSummary();
  s().Run("QL_Disconnect", {std::int64_t(10000)});      // 1014
  s().Run("QL_FreeStatement", {std::int64_t(1000)});    // 1015
  std::int32_t st = s().Int("QL_AllocStatement", {cnx});
  EXPECT_EQ(s().Int("QL_ExecDirect", {st, hostsim::NoValue{}}), -1);  // 1017
  // One above the last position is beyond the table.
  EXPECT_EQ(s().Int("QL_Fetch", {std::int64_t(st + 1)}), -1);       // 1015
  EXPECT_EQ(s().Int("QL_AllocStatement", {std::int64_t(cnx + 1)}), -1);  // 1014
  ASSERT_EQ(s().ErrorCodes(), (std::vector<std::int32_t>{1014, 1015, 1017, 1015, 1014}));
  ExpectPluginError(s().errors[0], 1014);
  ExpectPluginError(s().errors[1], 1015);
  ExpectPluginError(s().errors[2], 1017);
}

// SQLSTATEs under an ODBC 2 environment (SQLAllocEnv), as the drivers answer
// (psqlODBC passes the server's own state through).
const char* SyntaxErrorState(Driver d) {
  switch (d) {
    case Driver::Sqlite: return "S1000";
    case Driver::Postgres: return "42601";
    case Driver::MariaDb: return "37000";
  }
  return "";
}

// The SQLSTATE of the double-quote statements below.
const char* SyntaxOrObjectState(Driver d) {
  switch (d) {
    case Driver::Sqlite: return "S1000";
    case Driver::Postgres: return "42P01";
    case Driver::MariaDb: return "37000";
  }
  return "";
}

TEST_P(Errors, SqlSyntaxErrorCarriesTheDriversDiagnostic) {
  std::int32_t cnx = s().Connect(ds());
  std::int32_t st = s().Int("QL_AllocStatement", {cnx});
  EXPECT_EQ(s().Int("QL_ExecDirect", {st, std::string("SELEC 1")}), -1);
  ASSERT_EQ(s().errors.size(), 1u) << s().ErrorSummary();
  const CapturedError& e = s().errors[0];
  EXPECT_EQ(e.kind, 300);
  EXPECT_EQ(e.sqlState, SyntaxErrorState(driver()));
  EXPECT_NE(e.message.find("SELEC"), std::string::npos) << e.message;
  EXPECT_LE(e.message.size(), 253u);
  EXPECT_EQ(e.hostInfo, 4242);
  if (driver() == Driver::MariaDb) {
    EXPECT_EQ(e.code, 1064);  // ER_PARSE_ERROR
  }
  // The statement is still usable.
  EXPECT_EQ(s().Int("QL_ExecDirect", {st, std::string("SELECT 1")}), 1) << s().ErrorSummary();
}

TEST_P(Errors, DoubleQuotesOfTheMessageBecomeApostrophes) {
  // Each driver echoes a double quote of the statement in its message.
  std::string sql = driver() == Driver::Postgres ? "SELECT * FROM \"qc_no_such_table\""
                                                 : "SELECT \"abc";
  std::int32_t cnx = s().Connect(ds());
  std::int32_t st = s().Int("QL_AllocStatement", {cnx});
  EXPECT_EQ(s().Int("QL_ExecDirect", {st, sql}), -1);
  ASSERT_EQ(s().errors.size(), 1u) << s().ErrorSummary();
  const std::string& m = s().errors[0].message;
  EXPECT_EQ(s().errors[0].sqlState, SyntaxOrObjectState(driver()));
  EXPECT_EQ(m.find('"'), std::string::npos) << m;
  EXPECT_NE(m.find('\''), std::string::npos) << m;
  // The same diagnostic read directly holds the double quote.
  RawOdbc db(ds());
  EXPECT_FALSE(db.exec(sql));
  EXPECT_NE(db.error().find('"'), std::string::npos) << db.error();
}

TEST_P(Errors, LongDriverMessagesArriveCutTo253Characters) {
  // The SQLite driver names the missing table in full; the servers cut long
  // identifiers themselves.
  std::string sql = "SELECT * FROM qc_" + std::string(300, 'x');
  std::int32_t cnx = s().Connect(ds());
  std::int32_t st = s().Int("QL_AllocStatement", {cnx});
  EXPECT_EQ(s().Int("QL_ExecDirect", {st, sql}), -1);
  ASSERT_EQ(s().errors.size(), 1u) << s().ErrorSummary();
  EXPECT_EQ(s().errors[0].kind, 300);
  EXPECT_LE(s().errors[0].message.size(), 253u);
  if (driver() == Driver::Sqlite) {
    EXPECT_EQ(s().errors[0].message.size(), 253u);
    EXPECT_EQ(s().errors[0].message.rfind("[SQLite]no such table: qc_xxx", 0), 0u)
        << s().errors[0].message;
  }
}

TEST_P(Errors, UnreadableDiagnosticBecomes1042) {
  // Statement option 20 is refused before the driver sees it, so the failure
  // leaves no diagnostic on the statement to read.
  std::int32_t cnx = s().Connect(ds());
  std::int32_t st = s().Int("QL_AllocStatement", {cnx});
  EXPECT_EQ(s().Str("QL_GetStmtOption", {st, std::int64_t(20)}), "");
  ASSERT_EQ(s().errors.size(), 1u) << s().ErrorSummary();
  ExpectPluginError(s().errors[0], 1042);
}

// The servers' drivers only: the SQLite driver takes no password.
class ErrorsWithPasswords : public Errors {};

TEST_P(ErrorsWithPasswords, WrongPasswordUsesNoId) {
  EXPECT_EQ(s().Int("QL_Connect", {ds().user, ds().password + "x", ds().dsn}), -1);
  ASSERT_EQ(s().errors.size(), 1u) << s().ErrorSummary();
  const CapturedError& e = s().errors[0];
  EXPECT_EQ(e.kind, 300);
  EXPECT_EQ(e.sqlState, driver() == Driver::Postgres ? "08001" : "28000");
  EXPECT_FALSE(e.message.empty());
  if (driver() == Driver::MariaDb) {
    EXPECT_EQ(e.code, 1045);  // ER_ACCESS_DENIED_ERROR
  }
  // The password shows up nowhere: not in the error, not in the debug log.
  EXPECT_EQ(e.message.find(ds().password), std::string::npos);
  EXPECT_EQ(tb::LastDebugMessage().find(ds().password), std::string::npos);
  EXPECT_EQ(s().Connect(ds()), 10001) << s().ErrorSummary();
}

TEST_P(Errors, UnknownDataSourceIsTheDriverManagersError) {
  EXPECT_EQ(s().Int("QL_Connect", {ds().user, ds().password, std::string("qc_no_such_dsn")}), -1);
  ASSERT_EQ(s().errors.size(), 1u);
  EXPECT_EQ(s().errors[0].kind, 300);
  EXPECT_EQ(s().errors[0].sqlState, "IM002");
  EXPECT_NE(s().errors[0].message.find("[unixODBC]"), std::string::npos) << s().errors[0].message;
}

TEST_P(Errors, RemovedErrorMethodLeavesTheAlert) {
  // With the method removed, errors go to the alert (cancelled headless) and
  // no longer reach the method.
  s().Run("QL_SetErrorMethod", {std::string("")});
  s().Run("QL_Disconnect", {std::int64_t(10000)});
  EXPECT_TRUE(s().errors.empty());
  // A name that is no method keeps the alert as the destination.
  s().Run("QL_SetErrorMethod", {std::string("NoSuchMethod")});
  EXPECT_TRUE(s().errors.empty());
  s().InstallCapture();
  s().Run("QL_Disconnect", {std::int64_t(10000)});
  EXPECT_EQ(s().ErrorCodes(), std::vector<std::int32_t>{1014});
}

// Without an ErrorMethod both kinds of errors reach alert 11771, whose texts
// show kind/code, the SQLSTATE, the host information value and the message.
TEST_P(Errors, BothKindsReachTheAlertWithTheirFourTexts) {
  std::string sql = driver() == Driver::Postgres ? "SELECT * FROM \"qc_no_such_table\""
                                                 : "SELECT \"abc";
  std::int32_t cnx = s().Connect(ds());
  std::int32_t st = s().Int("QL_AllocStatement", {cnx});
  s().Run("QL_SetErrorMethod", {std::string("")});
  std::vector<std::string> shown;
  tb::SetResponder(11771, [&](tb::DialogDriver& d) {
    std::string texts;
    for (std::int16_t i = 1; i <= d.count(); ++i) texts += d.text(i) + "|";
    shown.push_back(texts);
    d.key("\r");
  });
  EXPECT_EQ(s().Int("QL_ExecDirect", {st, sql}), -1);
  s().Run("QL_Disconnect", {std::int64_t(10000)});
  tb::ClearResponder(11771);
  EXPECT_TRUE(s().errors.empty());
  ASSERT_EQ(shown.size(), 2u);
  // The driver's error: "300/native", its SQLSTATE, 4242, the message with
  // apostrophes for its double quotes.
  EXPECT_NE(shown[0].find("300/"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("4242"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find(driver() == Driver::Postgres ? "'qc_no_such_table'" : "'abc"),
            std::string::npos)
      << shown[0];
  EXPECT_EQ(shown[0].find('"'), std::string::npos) << shown[0];
  RawOdbc db(ds());
  EXPECT_FALSE(db.exec(sql));
  EXPECT_NE(shown[0].find(SyntaxOrObjectState(driver())), std::string::npos) << shown[0];
  // The plug-in's error: 200/1014, an empty SQLSTATE, item 14 of list 11768.
  EXPECT_NE(shown[1].find("200/1014"), std::string::npos) << shown[1];
  EXPECT_NE(shown[1].find(ErrorText(1014)), std::string::npos) << shown[1];
}

// The same errors reach the alert and the method with the same four values:
// the alert's texts are "kind/code", the SQLSTATE, the host information value
// and the message.
TEST_P(Errors, AlertAndMethodShowTheSameFourValues) {
  std::int32_t cnx = s().Connect(ds());
  std::int32_t st = s().Int("QL_AllocStatement", {cnx});
  // Each action raises exactly one error.
  std::vector<std::function<void()>> actions = {
      [&] { s().Int("QL_ExecDirect", {st, std::string("SELEC 1")}); },
      [&] { s().Run("QL_Disconnect", {std::int64_t(10000)}); },
      [&] { s().Int("QL_Fetch", {std::int64_t(1999)}); },
      [&] { s().Int("QL_Prepare", {st, hostsim::NoValue{}}); },
  };
  if (driver() != Driver::Sqlite) {
    actions.push_back(
        [&] { s().Int("QL_Connect", {ds().user, ds().password + "x", ds().dsn}); });
  }
  for (std::size_t i = 0; i < actions.size(); ++i) {
    SCOPED_TRACE(i);
    s().InstallCapture();
    s().errors.clear();
    actions[i]();
    ASSERT_EQ(s().errors.size(), 1u) << s().ErrorSummary();
    const CapturedError e = s().errors[0];

    s().Run("QL_SetErrorMethod", {std::string("")});
    std::string shown;
    int runs = 0;
    tb::SetResponder(11771, [&](tb::DialogDriver& d) {
      ++runs;
      for (std::int16_t item = 1; item <= d.count(); ++item) shown += d.text(item) + "\n";
      d.key("\r");
    });
    actions[i]();
    tb::ClearResponder(11771);
    EXPECT_EQ(runs, 1);
    EXPECT_NE(shown.find(std::to_string(e.kind) + "/" + std::to_string(e.code)), std::string::npos)
        << shown;
    EXPECT_NE(shown.find(std::to_string(e.hostInfo)), std::string::npos) << shown;
    if (!e.sqlState.empty()) {
      EXPECT_NE(shown.find(e.sqlState), std::string::npos) << shown;
    }
    // The message as the method got it (the alert may wrap a long one).
    EXPECT_NE(shown.find(e.message.substr(0, 40)), std::string::npos) << shown << e.message;
  }
}

INSTANTIATE_TEST_SUITE_P(AllDrivers, Errors, AllDrivers(), DriverParamName);
INSTANTIATE_TEST_SUITE_P(Servers, ErrorsWithPasswords, quilltest::ServerDrivers(), DriverParamName);

}  // namespace
}  // namespace quilltest
