// Connections and statements through the loaded plug-in, the same cases
// against SQLite, PostgreSQL and MariaDB: IDs and their reuse, disconnect,
// execution, fetch, counts, descriptions and cursor names.
#include <gtest/gtest.h>

#include <sqlext.h>

#include "odbc/plugin_session.h"
#include "toolbox/resources.h"

namespace quilltest {

// Drives the plug-in's commands by name through the session s(), checking both what a command
// returns and which errors the session has collected. Raw ODBC connections on the side create
// tables and read results back independently of the plug-in. A test connects, allocates or
// executes statements under that connection, and passes the returned IDs to later commands.
// Collected errors pile up over calls, so a test clears them before it counts those of a later
// step. ErrorText supplies expected messages: code 1047 reads entry 47 of string list 11768, whose
// first byte is the length of the text.
std::string ErrorText(std::int32_t code) {
  tb::Byte s[256];
  tb::GetIndString(s, 11768, static_cast<std::int16_t>(code - 1000));
  return std::string(reinterpret_cast<char*>(s + 1), s[0]);
}

namespace {

// Parameterised fixture: a TEST_P body below runs once per driver in AllDrivers(), so expectations
// must hold for all of them or branch on what the driver reports.
class Sessions : public PluginDriverTest {
 protected:
  // Hands back the plug-in's answer unchecked: an ID from 10001 upward, or -1 when the connection
  // is refused.
  std::int32_t Connect() { return s().Connect(ds()); }
  // A fresh table `name` with the given column list, through raw ODBC.
  void FreshTable(const std::string& name, const std::string& columns) {
    RawOdbc db(ds());
    // A fatal assertion in a helper returns from the helper only; the calling test goes on with
    // its next line.
    ASSERT_TRUE(db.connected()) << db.error();
    // The result is ignored on purpose, as the drop fails when the table does not exist yet.
    db.exec("DROP TABLE " + name);
    ASSERT_TRUE(db.exec("CREATE TABLE " + name + " (" + columns + ")"));
  }
};

// Connection IDs count from 10001 and statement IDs from 1001. Statement IDs come from one
// sequence shared by all connections, which is why c2's first statement is 1003.
TEST_P(Sessions, FirstIdsAndLowestFirstReuse) {
  std::int32_t c1 = Connect();
  std::int32_t c2 = Connect();
  ASSERT_EQ(c1, 10001) << s().ErrorSummary();
  ASSERT_EQ(c2, 10002);
  EXPECT_EQ(s().Int("QL_AllocStatement", {c1}), 1001);
  EXPECT_EQ(s().Int("QL_AllocStatement", {c1}), 1002);
  EXPECT_EQ(s().Int("QL_AllocStatement", {c2}), 1003);
  s().Run("QL_FreeStatement", {std::int64_t(1001)});
  // 1001 comes back although 1002 and 1003 are still in use.
  EXPECT_EQ(s().Int("QL_AllocStatement", {c2}), 1001);
  // 1001 to 1003 are all taken again, so the lowest free ID is 1004.
  EXPECT_EQ(s().Int("QL_AllocStatement", {c2}), 1004);
  // 10002 stays open, so getting 10001 next shows that the lowest free ID is taken, not the one
  // after the highest.
  s().Run("QL_Disconnect", {c1});
  EXPECT_EQ(Connect(), 10001);
  EXPECT_TRUE(s().errors.empty()) << s().ErrorSummary();
}

// Statements are allocated alternately, 1001 and 1003 on c1 and 1002 on c2, so the release has to
// go by owner and not by a range of IDs.
TEST_P(Sessions, DisconnectReleasesItsStatementsOnly) {
  std::int32_t c1 = Connect();
  std::int32_t c2 = Connect();
  std::int32_t a = s().Int("QL_AllocStatement", {c1});
  std::int32_t b = s().Int("QL_AllocStatement", {c2});
  std::int32_t c = s().Int("QL_AllocStatement", {c1});
  ASSERT_EQ(c, 1003);
  s().Run("QL_Disconnect", {c1});
  ASSERT_TRUE(s().errors.empty()) << s().ErrorSummary();

  // Both of c1's statements are now unknown: each command answers -1 and adds one 1015.
  EXPECT_EQ(s().Int("QL_Execute", {a}), -1);
  EXPECT_EQ(s().Int("QL_Fetch", {c}), -1);
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(s().ErrorCodes(), (std::vector<std::int32_t>{1015, 1015}));
  s().errors.clear();
  // The other connection's statement still works.
  EXPECT_EQ(s().Int("QL_ExecDirect", {b, std::string("SELECT 1")}), 1) << s().ErrorSummary();
  EXPECT_EQ(s().Int("QL_Fetch", {b}), 1);
  // A disconnected ID is refused from now on.
  s().Run("QL_Disconnect", {c1});
  EXPECT_EQ(s().Int("QL_AllocStatement", {c1}), -1);
  // One 1014 comes from the second disconnect and one from the allocation.
  EXPECT_EQ(s().ErrorCodes(), (std::vector<std::int32_t>{1014, 1014}));
}

// Fetch answers 1 for a row and 0 at the end. The fourth call shows that asking again after the
// end stays 0 and raises nothing.
TEST_P(Sessions, FetchPastTheEndAnswersZeroWithoutError) {
  std::int32_t cnx = Connect();
  FreshTable("qc_fetch", "n INTEGER");
  RawOdbc db(ds());
  ASSERT_TRUE(db.exec("INSERT INTO qc_fetch VALUES (1)"));
  ASSERT_TRUE(db.exec("INSERT INTO qc_fetch VALUES (2)"));
  std::int32_t st = s().Exec(cnx, "SELECT n FROM qc_fetch ORDER BY n");
  // Exec returns a statement ID, which lies above 1000; a failure would stop the test here.
  ASSERT_GT(st, 1000) << s().ErrorSummary();
  EXPECT_EQ(s().Int("QL_NumResultCols", {st}), 1);
  EXPECT_EQ(s().Int("QL_Fetch", {st}), 1);
  EXPECT_EQ(s().Int("QL_Fetch", {st}), 1);
  EXPECT_EQ(s().Int("QL_Fetch", {st}), 0);
  EXPECT_EQ(s().Int("QL_Fetch", {st}), 0);
  EXPECT_TRUE(s().errors.empty()) << s().ErrorSummary();
}

TEST_P(Sessions, RowCountOfUpdateAndDelete) {
  std::int32_t cnx = Connect();
  FreshTable("qc_rows", "n INTEGER");
  // One statement serves the inserts, the update and the delete, so each count must replace the
  // one before it.
  std::int32_t st = s().Int("QL_AllocStatement", {cnx});
  for (int i = 1; i <= 4; ++i) {
    ASSERT_EQ(s().Int("QL_ExecDirect", {st, "INSERT INTO qc_rows VALUES (" + std::to_string(i) + ")"}),
              1)
        << s().ErrorSummary();
    EXPECT_EQ(s().Int("QL_RowCount", {st}), 1);
  }
  // The values 1, 2, 3, 4 become 1, 12, 13, 14, so three rows change. The delete then takes 13 and
  // 14, which makes two.
  ASSERT_EQ(s().Int("QL_ExecDirect", {st, std::string("UPDATE qc_rows SET n = n + 10 WHERE n > 1")}),
            1);
  EXPECT_EQ(s().Int("QL_RowCount", {st}), 3);
  ASSERT_EQ(s().Int("QL_ExecDirect", {st, std::string("DELETE FROM qc_rows WHERE n > 12")}), 1);
  EXPECT_EQ(s().Int("QL_RowCount", {st}), 2);
  EXPECT_TRUE(s().errors.empty()) << s().ErrorSummary();
}

TEST_P(Sessions, PrepareExecuteAgainAndDescribe) {
  std::int32_t cnx = Connect();
  FreshTable("qc_desc", "id INTEGER, label VARCHAR(20)");
  RawOdbc db(ds());
  ASSERT_TRUE(db.exec("INSERT INTO qc_desc VALUES (7, 'seven')"));
  std::int32_t st = s().Int("QL_AllocStatement", {cnx});
  ASSERT_EQ(s().Int("QL_Prepare", {st, std::string("SELECT id, label FROM qc_desc")}), 1)
      << s().ErrorSummary();
  ASSERT_EQ(s().Int("QL_Execute", {st}), 1) << s().ErrorSummary();
  EXPECT_EQ(s().Int("QL_NumResultCols", {st}), 2);

  // DescribeColumn gets the variables by name and writes its answers into them; these starting
  // values differ from the expected ones.
  s().host().SetVariable("vName", hostsim::Value::Text(""));
  s().host().SetVariable("vType", hostsim::Value::Integer(0));
  EXPECT_EQ(s().Int("QL_DescribeColumn", {st, std::int64_t(2), std::string("vName"),
                                          std::string("vType")}),
            1);
  EXPECT_EQ(s().host().GetVariable("vName").bytes, "label");
  // Drivers differ in reporting the narrow or the wide type, so the value found here is kept and
  // compared with the attribute below.
  std::int32_t type = s().host().GetVariable("vType").integer;
  EXPECT_TRUE(type == SQL_VARCHAR || type == SQL_WVARCHAR) << type;
  EXPECT_EQ(s().Str("QL_ColumnAttribute", {st, std::int64_t(1), std::int64_t(SQL_COLUMN_NAME)}),
            "id");
  // Attributes come back as text even when they are numbers, hence to_string.
  EXPECT_EQ(s().Str("QL_ColumnAttribute", {st, std::int64_t(2), std::int64_t(SQL_COLUMN_TYPE)}),
            std::to_string(type));
  // Types above 18 are not descriptors the command answers.
  EXPECT_EQ(s().Str("QL_ColumnAttribute", {st, std::int64_t(2), std::int64_t(19)}), "");
  ASSERT_EQ(s().errors.size(), 1u);
  s().errors.clear();

  EXPECT_EQ(s().Int("QL_Fetch", {st}), 1);
  EXPECT_EQ(s().Int("QL_Fetch", {st}), 0);
  // The prepared statement runs again after its cursor is closed by a new
  // execution request.
  EXPECT_EQ(s().Int("QL_MoreResults", {st}), 0);
  // No second Prepare: the statement keeps its SQL text, and the single row can be fetched afresh.
  EXPECT_EQ(s().Int("QL_Execute", {st}), 1) << s().ErrorSummary();
  EXPECT_EQ(s().Int("QL_Fetch", {st}), 1);
  EXPECT_TRUE(s().errors.empty()) << s().ErrorSummary();
}

// Column 9 of a one-column result makes the driver refuse. The variables start as "before" and 77
// to show that the name is emptied while the type is left as it was.
TEST_P(Sessions, DescribeColumnFailureEmptiesTheName) {
  std::int32_t cnx = Connect();
  std::int32_t st = s().Exec(cnx, "SELECT 1");
  ASSERT_GT(st, 1000) << s().ErrorSummary();
  s().host().SetVariable("vName", hostsim::Value::Text("before"));
  s().host().SetVariable("vType", hostsim::Value::Integer(77));
  EXPECT_EQ(s().Int("QL_DescribeColumn", {st, std::int64_t(9), std::string("vName"),
                                          std::string("vType")}),
            -1);
  EXPECT_EQ(s().host().GetVariable("vName").bytes, "");
  EXPECT_EQ(s().host().GetVariable("vType").integer, 77);
  ASSERT_EQ(s().errors.size(), 1u);
  // Kind 300 marks an error that comes with an SQLSTATE from ODBC; the plug-in's own errors below
  // are kind 200.
  EXPECT_EQ(s().errors[0].kind, 300);
  EXPECT_FALSE(s().errors[0].sqlState.empty());
}

TEST_P(Sessions, CursorNameRoundTrip) {
  std::int32_t cnx = Connect();
  std::int32_t st = s().Int("QL_AllocStatement", {cnx});
  s().Run("QL_SetCursorName", {st, std::string("quill_cursor")});
  RawOdbc db(ds());
  // Starts as SQL_FALSE so that a failed query of the driver leads to the branch without support.
  SQLUSMALLINT supported = SQL_FALSE;
  SQLGetFunctions(db.dbc(), SQL_API_SQLSETCURSORNAME, &supported);
  if (supported == SQL_TRUE) {
    EXPECT_EQ(s().Str("QL_GetCursorName", {st}), "quill_cursor");
    EXPECT_TRUE(s().errors.empty()) << s().ErrorSummary();
  } else {
    // The SQLite driver names cursors itself; setting one is the driver
    // manager's IM001.
    ASSERT_EQ(s().errors.size(), 1u);
    EXPECT_EQ(s().errors[0].kind, 300);
    EXPECT_EQ(s().errors[0].sqlState, "IM001");
    // Reading the name still works here and gives the one the driver generated.
    EXPECT_FALSE(s().Str("QL_GetCursorName", {st}).empty());
  }
  s().errors.clear();
  // A statement that does not exist answers the empty string after 1015.
  EXPECT_EQ(s().Str("QL_GetCursorName", {std::int64_t(1999)}), "");
  EXPECT_EQ(s().ErrorCodes(), std::vector<std::int32_t>{1015});
}

TEST_P(Sessions, EmptyAndMissingSqlText) {
  std::int32_t cnx = Connect();
  std::int32_t st = s().Int("QL_AllocStatement", {cnx});
  EXPECT_EQ(s().Int("QL_ExecDirect", {st, std::string("")}), -1);
  EXPECT_EQ(s().Int("QL_Prepare", {st, std::string("")}), -1);
  EXPECT_EQ(s().Int("QL_Prepare", {st, hostsim::NoValue{}}), -1);
  EXPECT_EQ(s().Int("QL_ExecDirect", {st, hostsim::NoValue{}}), -1);
  // The statement is checked before the text.
  EXPECT_EQ(s().Int("QL_Prepare", {std::int64_t(1999), hostsim::NoValue{}}), -1);
  // In call order: empty text gives 1001 twice, missing text gives 1017 twice, and the unknown
  // statement gives 1015 although its text is missing too.
  EXPECT_EQ(s().ErrorCodes(), (std::vector<std::int32_t>{1001, 1001, 1017, 1017, 1015}));
  EXPECT_EQ(s().errors[0].message, ErrorText(1001));
}

TEST_P(Sessions, TransactionRollbackAndCommit) {
  std::int32_t cnx = Connect();
  FreshTable("qc_tx", "n INTEGER");
  // Option values travel as text; "0" turns autocommit off, so the inserts below wait for
  // QL_Transact.
  ASSERT_EQ(s().Int("QL_SetConnectOption", {cnx, std::int64_t(SQL_AUTOCOMMIT), std::string("0")}),
            1)
      << s().ErrorSummary();
  EXPECT_EQ(s().Str("QL_GetConnectOption", {cnx, std::int64_t(SQL_AUTOCOMMIT)}), "0");
  std::int32_t st = s().Int("QL_AllocStatement", {cnx});
  ASSERT_EQ(s().Int("QL_ExecDirect", {st, std::string("INSERT INTO qc_tx VALUES (1)")}), 1);
  s().Run("QL_Transact", {cnx, std::int64_t(0), std::int64_t(SQL_ROLLBACK)});
  // The statement allocated before the rollback is used again without a new allocation.
  ASSERT_EQ(s().Int("QL_ExecDirect", {st, std::string("INSERT INTO qc_tx VALUES (2)")}), 1);
  s().Run("QL_Transact", {cnx, std::int64_t(0), std::int64_t(SQL_COMMIT)});
  EXPECT_TRUE(s().errors.empty()) << s().ErrorSummary();
  RawOdbc db(ds());
  // The count alone would not tell which insert survived; the maximum of 2 shows that the first
  // was rolled back and the second kept.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM qc_tx"), "1");
  EXPECT_EQ(db.scalar("SELECT MAX(n) FROM qc_tx"), "2");
}

TEST_P(Sessions, MoreResultsAndCancel) {
  std::int32_t cnx = Connect();
  std::int32_t st = s().Exec(cnx, "SELECT 1");
  ASSERT_GT(st, 1000) << s().ErrorSummary();
  EXPECT_EQ(s().Int("QL_Fetch", {st}), 1);
  EXPECT_EQ(s().Int("QL_MoreResults", {st}), 0);
  // Cancel is sent after the results have ended, and must not raise an error then.
  s().Run("QL_Cancel", {st});
  EXPECT_TRUE(s().errors.empty()) << s().ErrorSummary();
}

// Descriptor types the plug-in does not know are refused before the driver
// sees them: error 1042 (kind 200, no SQLSTATE) and the empty answer.
TEST_P(Sessions, UnknownColumnAttributeTypesNeverReachTheDriver) {
  std::int32_t cnx = Connect();
  std::int32_t st = s().Exec(cnx, "SELECT 1");
  ASSERT_GT(st, 1000) << s().ErrorSummary();
  // 19 is the first value above the known range, and 32767 and -32768 are the ends of a 16-bit
  // integer.
  for (std::int64_t type : {19, 20, 99, 1000, 1211, 32767, -1, -32768}) {
    SCOPED_TRACE(type);
    // Cleared in each pass, because exactly one error is expected per type.
    s().errors.clear();
    EXPECT_EQ(s().Str("QL_ColumnAttribute", {st, std::int64_t(1), type}), "");
    ASSERT_EQ(s().ErrorCodes(), std::vector<std::int32_t>{1042}) << s().ErrorSummary();
    EXPECT_EQ(s().errors[0].kind, 200);
    EXPECT_EQ(s().errors[0].sqlState, "");
    EXPECT_EQ(s().errors[0].message, ErrorText(1042));
  }
  // The known ones still ask the driver.
  s().errors.clear();
  EXPECT_EQ(s().Str("QL_ColumnAttribute", {st, std::int64_t(1), std::int64_t(SQL_COLUMN_COUNT)}),
            "1");
  // Drivers label an unnamed expression differently, so only a non-empty answer is required.
  EXPECT_NE(s().Str("QL_ColumnAttribute", {st, std::int64_t(1), std::int64_t(SQL_COLUMN_LABEL)}),
            "");
  EXPECT_TRUE(s().errors.empty()) << s().ErrorSummary();
}

TEST_P(Sessions, StatementOptions) {
  std::int32_t cnx = Connect();
  std::int32_t st = s().Int("QL_AllocStatement", {cnx});
  // Success here is SQL_SUCCESS, which is 0, not the 1 that other commands answer.
  EXPECT_EQ(s().Int("QL_SetStmtOption", {st, std::int64_t(SQL_MAX_ROWS), std::string("5")}),
            SQL_SUCCESS);
  EXPECT_EQ(s().Str("QL_GetStmtOption", {st, std::int64_t(SQL_MAX_ROWS)}), "5");
  // Options outside 0 to 12 never reach the driver.
  EXPECT_EQ(s().Int("QL_SetStmtOption", {st, std::int64_t(13), std::string("1")}), -1);
  EXPECT_TRUE(s().errors.empty()) << s().ErrorSummary();
}

TEST_P(Sessions, OverlongConnectValuesAreRefused) {
  // 80 characters is one too many and 79 still fits. Each of the three arguments is made too long
  // in turn.
  std::string longText(80, 'u');
  const std::string fits(79, 'u');
  EXPECT_EQ(s().Int("QL_Connect", {longText, ds().password, ds().dsn}), -1);
  EXPECT_EQ(s().Int("QL_Connect", {ds().user, longText, ds().dsn}), -1);
  EXPECT_EQ(s().Int("QL_Connect", {ds().user, ds().password, longText}), -1);
  ASSERT_EQ(s().ErrorCodes(), (std::vector<std::int32_t>{1047, 1047, 1047}));
  EXPECT_EQ(s().errors[0].kind, 200);
  EXPECT_EQ(s().errors[0].message, ErrorText(1047));
  // No ID was used up.
  EXPECT_EQ(Connect(), 10001) << s().ErrorSummary();
  // 79 characters reach the driver manager, which refuses a data source name
  // above its own limit of 32.
  s().errors.clear();
  EXPECT_EQ(s().Int("QL_Connect", {ds().user, ds().password, fits}), -1);
  ASSERT_EQ(s().errors.size(), 1u);
  EXPECT_EQ(s().errors[0].kind, 300);
  EXPECT_EQ(s().errors[0].sqlState, "S1090");
}

INSTANTIATE_TEST_SUITE_P(AllDrivers, Sessions, AllDrivers(), DriverParamName);

}  // namespace
}  // namespace quilltest
