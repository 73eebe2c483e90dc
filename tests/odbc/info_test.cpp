// Options, driver information, function and command support, native SQL and
// data at execution, against the three drivers.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>

#include "odbc/plugin_session.h"
#include "toolbox/memory.h"
#include "toolbox/resources.h"

namespace quilltest {
namespace {

// Checks the commands that describe a connection by asking the same question twice: through the
// plug-in, and directly through ODBC on a second raw connection. The fixture opens one plug-in
// connection per test and presets vName, the variable that commands fill with a name, so that an
// untouched output can be recognised. Later tests prepare statements and bind variables by name,
// following the values from the host to the table. The last fixture loads a private copy of the
// plug-in with altered requirement records. Errors collect in the session, so tests clear them
// before a step whose codes they compare.
class Info : public PluginDriverTest {
 protected:
  void SetUp() override {
    PluginDriverTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone. Without this
    // check the connect below would run on a session that may not be ready.
    if (IsSkipped() || HasFatalFailure()) return;
    cnx = s().Connect(ds());
    // Valid connection ids lie above 10000, so 10000 itself serves as an invalid id in the tests.
    ASSERT_GT(cnx, 10000) << s().ErrorSummary();
    s().host().SetVariable("vName", hostsim::Value::Text("unchanged"));
  }
  std::string OutName() { return s().host().GetVariable("vName").bytes; }

  std::int32_t cnx = 0;
};

// Accepts digits with an optional leading minus: "-12" is checked from index 1, "1a" fails at the
// letter, and an empty text fails at once.
bool IsDecimal(const std::string& t) {
  if (t.empty()) return false;
  for (std::size_t i = t[0] == '-' ? 1 : 0; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

TEST_P(Info, LoginTimeoutNeedsNoConnection) {
  // Connection 0 stands for the setting that belongs to no connection. It is read back below both
  // through 0 and through cnx, which was opened before the change.
  EXPECT_EQ(s().Int("QL_SetConnectOption", {std::int64_t(0), std::int64_t(SQL_LOGIN_TIMEOUT),
                                            std::string("30")}),
            1);
  EXPECT_EQ(s().Str("QL_GetConnectOption", {std::int64_t(0), std::int64_t(SQL_LOGIN_TIMEOUT)}),
            "30");
  EXPECT_EQ(s().Str("QL_GetConnectOption", {cnx, std::int64_t(SQL_LOGIN_TIMEOUT)}), "30");
  // A later connect uses it and still succeeds.
  EXPECT_GT(s().Connect(ds()), 10001);
  // Eight characters do not fit the setting: refused, the old value kept.
  EXPECT_EQ(s().Int("QL_SetConnectOption", {std::int64_t(0), std::int64_t(SQL_LOGIN_TIMEOUT),
                                            std::string("12345678")}),
            -1);
  // The refused call must leave "30" in place, and the single 1047 shows that the earlier calls
  // reported nothing.
  EXPECT_EQ(s().Str("QL_GetConnectOption", {std::int64_t(0), std::int64_t(SQL_LOGIN_TIMEOUT)}),
            "30");
  EXPECT_EQ(s().ErrorCodes(), std::vector<std::int32_t>{1047});
  // Any other option needs a connection.
  s().errors.clear();
  EXPECT_EQ(s().Int("QL_SetConnectOption", {std::int64_t(0), std::int64_t(SQL_AUTOCOMMIT),
                                            std::string("1")}),
            -1);
  EXPECT_EQ(s().Str("QL_GetConnectOption", {std::int64_t(0), std::int64_t(SQL_AUTOCOMMIT)}), "");
  // For another option, 0 is simply an invalid connection, once for the set and once for the get.
  EXPECT_EQ(s().ErrorCodes(), (std::vector<std::int32_t>{1014, 1014}));
  // Options outside 101 to 112 are refused by the plug-in.
  s().errors.clear();
  // 100 and 113 lie just outside the two ends of the range. They answer -1 without any report,
  // unlike the refusals above.
  EXPECT_EQ(s().Int("QL_SetConnectOption", {cnx, std::int64_t(100), std::string("1")}), -1);
  EXPECT_EQ(s().Int("QL_SetConnectOption", {cnx, std::int64_t(113), std::string("1")}), -1);
  EXPECT_TRUE(s().errors.empty()) << s().ErrorSummary();
}

TEST_P(Info, DateOrderOption) {
  // MDY is the order in force before anything is set.
  EXPECT_EQ(s().Str("QL_GetOption", {std::int64_t(1)}), "MDY");
  s().Run("QL_SetOption", {std::int64_t(1), std::string("ymd")});
  EXPECT_EQ(s().Str("QL_GetOption", {std::int64_t(1)}), "YMD");
  // Case is ignored and the first three letters decide, so "dmy, please" counts as DMY.
  s().Run("QL_SetOption", {std::int64_t(1), std::string("dmy, please")});
  EXPECT_EQ(s().Str("QL_GetOption", {std::int64_t(1)}), "DMY");
  EXPECT_TRUE(s().errors.empty()) << s().ErrorSummary();
  // Three letters that form no date order and a text that is too short are both refused with 1044,
  // and DMY stays. Option 2 is unknown, so setting and reading it give 1045 each.
  s().Run("QL_SetOption", {std::int64_t(1), std::string("XYZ")});
  s().Run("QL_SetOption", {std::int64_t(1), std::string("YM")});
  EXPECT_EQ(s().Str("QL_GetOption", {std::int64_t(1)}), "DMY");
  s().Run("QL_SetOption", {std::int64_t(2), std::string("MDY")});
  EXPECT_EQ(s().Str("QL_GetOption", {std::int64_t(2)}), "");
  EXPECT_EQ(s().ErrorCodes(), (std::vector<std::int32_t>{1044, 1044, 1045, 1045}));
}

TEST_P(Info, GetInformationByClass) {
  // Text (SQL_DBMS_NAME 17): the name list's item goes to the out argument.
  std::string dbms = s().Str("QL_GetInfo", {cnx, std::int64_t(SQL_DBMS_NAME), std::string("vName")});
  const char* expected = driver() == Driver::Sqlite     ? "SQLite"
                         : driver() == Driver::Postgres ? "PostgreSQL"
                                                        : "MariaDB";
  EXPECT_NE(dbms.find(expected), std::string::npos) << dbms;
  // The item is a length-prefixed string: byte 0 holds the length and the text starts at byte 1,
  // so 256 bytes fit the longest one.
  tb::Byte item[256];
  // The list is indexed by the information type itself, here item 17.
  tb::GetIndString(item, 11781, SQL_DBMS_NAME);
  EXPECT_EQ(OutName(), std::string(reinterpret_cast<char*>(item + 1), item[0]));
  // Two empty strings would also have compared equal above.
  EXPECT_FALSE(OutName().empty());

  // 16-bit (SQL_MAX_COLUMNS_IN_SELECT 100) and 32-bit masks (SQL_TXN_ISOLATION_OPTION 72).
  RawOdbc db(ds());
  // The variable widths follow the answer classes: SQLGetInfo writes 16 bits for the column limit
  // and 32 bits for the isolation mask, whatever length is passed.
  SQLUSMALLINT maxCols = 0;
  SQLUINTEGER fetchDirection = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(db.dbc(), SQL_MAX_COLUMNS_IN_SELECT, &maxCols, 0, nullptr)));
  EXPECT_EQ(s().Str("QL_GetInfo", {cnx, std::int64_t(SQL_MAX_COLUMNS_IN_SELECT), std::string("vName")}),
            std::to_string(maxCols));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(db.dbc(), SQL_TXN_ISOLATION_OPTION, &fetchDirection, 0, nullptr)));
  EXPECT_EQ(s().Str("QL_GetInfo", {cnx, std::int64_t(SQL_TXN_ISOLATION_OPTION), std::string("vName")}),
            std::to_string(std::int32_t(fetchDirection)));

  // Type 0 (active connections) answers a number and leaves the name alone.
  s().host().SetVariable("vName", hostsim::Value::Text("unchanged"));
  EXPECT_TRUE(IsDecimal(s().Str("QL_GetInfo", {cnx, std::int64_t(0), std::string("vName")})));
  EXPECT_EQ(OutName(), "unchanged");
  EXPECT_TRUE(s().errors.empty()) << s().ErrorSummary();
}

// Every numeric class answers what the driver answers: 16-bit values are
// unsigned (SQLUSMALLINT), 32-bit values keep their bits (SQLUINTEGER, shown
// as the host's signed integer).
TEST_P(Info, GetInformationNumbersMatchTheDriver) {
  // The two lists sort the types by the width of their answer. A type in the wrong list would be
  // compared at the wrong width.
  const std::int16_t kShort[] = {0,  1,  22, 23, 24, 28, 30, 31, 32,  33,  34,  35, 46,
                                 74, 75, 85, 88, 93, 97, 98, 99, 100, 101, 106, 107, 114};
  const std::int16_t kLong[] = {8,  26, 43, 44, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59,
                                60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 82, 86, 91,
                                92, 95, 96, 102, 104, 105, 108, 109, 110, 112};
  RawOdbc db(ds());
  ASSERT_TRUE(db.connected()) << db.error();
  int compared = 0;
  // The answer goes into a zeroed 64-bit buffer, so a driver that writes more than the expected
  // width does no damage. The callers then copy the first 2 or 4 bytes. A 16-bit answer with all
  // bits set must appear as "65535", a 32-bit one as "-1".
  auto raw = [&](std::int16_t type, std::uint64_t* value) {
    *value = 0;
    return SQL_SUCCEEDED(SQLGetInfo(db.dbc(), SQLUSMALLINT(type), value, sizeof *value, nullptr));
  };
  for (std::int16_t type : kShort) {
    std::uint64_t v;
    // A type the driver does not answer is passed over; there is nothing to compare it with.
    if (!raw(type, &v)) continue;
    std::uint16_t expected;
    std::memcpy(&expected, &v, sizeof expected);
    // Cleared per type so that a report can be tied to the type that caused it.
    s().errors.clear();
    EXPECT_EQ(s().Str("QL_GetInfo", {cnx, std::int64_t(type), std::string("vName")}),
              std::to_string(expected))
        << "type " << type;
    EXPECT_TRUE(s().errors.empty()) << type << ": " << s().ErrorSummary();
    ++compared;
  }
  for (std::int16_t type : kLong) {
    std::uint64_t v;
    if (!raw(type, &v)) continue;
    std::int32_t expected;
    std::memcpy(&expected, &v, sizeof expected);
    EXPECT_EQ(s().Str("QL_GetInfo", {cnx, std::int64_t(type), std::string("vName")}),
              std::to_string(expected))
        << "type " << type;
    ++compared;
  }
  // Of the 68 types listed, more than 40 must really have been compared; otherwise a driver that
  // refused them all would pass.
  EXPECT_GT(compared, 40);
}

TEST_P(Info, GetInformationRefusals) {
  // These types are refused one by one with an empty answer and 1036, which separates them from
  // type 200 below, where no error appears.
  for (std::int64_t type : {3, 4, 5, 9, 12, 15, 76, 78, 79, 80, 81, 83, 84}) {
    s().errors.clear();
    EXPECT_EQ(s().Str("QL_GetInfo", {cnx, type, std::string("vName")}), "") << type;
    EXPECT_EQ(s().ErrorCodes(), std::vector<std::int32_t>{1036}) << type;
  }
  // Types above 114 have no answer class: nothing is asked, nothing reported.
  s().errors.clear();
  s().host().SetVariable("vName", hostsim::Value::Text("unchanged"));
  EXPECT_EQ(s().Str("QL_GetInfo", {cnx, std::int64_t(200), std::string("vName")}), "");
  EXPECT_EQ(OutName(), "unchanged");
  EXPECT_TRUE(s().errors.empty()) << s().ErrorSummary();
}

TEST_P(Info, GetFunctionNumbering) {
  // The answer says whether the driver has the function; the function's name arrives separately in
  // vName.
  EXPECT_EQ(s().Int("QL_GetFunction", {cnx, std::int64_t(SQL_API_SQLFETCH), std::string("vName")}),
            1);
  EXPECT_EQ(OutName(), "SQLFetch");
  EXPECT_EQ(s().Int("QL_GetFunction", {cnx, std::int64_t(SQL_API_SQLBINDPARAMETER),
                                       std::string("vName")}),
            1);
  EXPECT_EQ(OutName(), "SQLBindParameter");
  EXPECT_TRUE(s().errors.empty()) << s().ErrorSummary();
  // Every number 1..72 answers what SQLGetFunctions answers (the numbers an
  // ODBC 3 connection also accepts).
  RawOdbc db(ds());
  int compared = 0;
  for (int f = 1; f <= 72; ++f) {
    // The raw call may fail for some numbers. Such a number is left out of the comparison, but the
    // plug-in must still have answered 0 or 1 for it.
    SQLUSMALLINT raw = SQL_FALSE;
    std::int32_t got = s().Int("QL_GetFunction", {cnx, std::int64_t(f), std::string("vName")});
    // 25 to 39 name no function: the driver manager refuses them (S1095)
    // and the command answers -1 without a report.
    if (f >= 25 && f <= 39) {
      EXPECT_EQ(got, -1) << f;
      continue;
    }
    EXPECT_TRUE(got == 0 || got == 1) << f;
    if (!SQL_SUCCEEDED(SQLGetFunctions(db.dbc(), SQLUSMALLINT(f), &raw))) continue;
    ++compared;
    EXPECT_EQ(got, raw == SQL_TRUE ? 1 : 0) << f;
  }
  // Leaving out 25 to 39 gives 57 candidates; this keeps the comparison from being skipped
  // unnoticed.
  EXPECT_GT(compared, 30);
  EXPECT_TRUE(s().errors.empty()) << s().ErrorSummary();
  // 0 and 73 are the neighbours of the valid range. The name is emptied as well, so nothing from
  // the last valid number lingers.
  for (std::int64_t f : {0, 73, -1}) {
    s().errors.clear();
    EXPECT_EQ(s().Int("QL_GetFunction", {cnx, f, std::string("vName")}), -1);
    EXPECT_EQ(OutName(), "");
    EXPECT_EQ(s().ErrorCodes(), std::vector<std::int32_t>{1035});
  }
}

// The requirements of 'COMP' 11760 as the test reads them (native order after
// the plug-in's swap procedure ran at load).
std::vector<std::optional<std::vector<std::int16_t>>> Requirements() {
  // Slots 1 to 78 are commands and slot 0 stays unused. An empty optional means that the command
  // has no record, while an empty vector means a record that requires nothing; the two lead to
  // different answers.
  std::vector<std::optional<std::vector<std::int16_t>>> out(79);
  tb::Handle h = tb::GetResource(tb::FourCC("COMP"), 11760);
  // Without the resource all slots stay empty, and the caller's check on the number of listed
  // commands then fails.
  if (h == nullptr) return out;
  const tb::Byte* p = *h;
  // The data is a run of 16-bit words: a record count, then for each record the command, the
  // number of functions and that many function numbers. A first record with two functions starts
  // at offset 2 and takes 8 bytes, so the next one starts at 10.
  std::int16_t count;
  std::memcpy(&count, p, 2);
  std::size_t off = 2;
  for (int r = 0; r < count; ++r) {
    std::int16_t sel, n;
    std::memcpy(&sel, p + off, 2);
    std::memcpy(&n, p + off + 2, 2);
    off += 4;
    // The numbers are copied out because the resource is released before the function returns.
    std::vector<std::int16_t> fns(n);
    if (n > 0) std::memcpy(fns.data(), p + off, 2 * std::size_t(n));
    off += 2 * n;
    // A command outside 1 to 78 is dropped, and a repeated one replaces its earlier record. The
    // offset has already moved on either way.
    if (sel >= 1 && sel <= 78) out[sel] = fns;
  }
  tb::ReleaseResource(h);
  return out;
}

TEST_P(Info, CommandSupportFromRequirements) {
  auto req = Requirements();
  RawOdbc db(ds());
  int listed = 0;
  for (int cmd = 1; cmd <= 78; ++cmd) {
    s().host().SetVariable("vName", hostsim::Value::Text(""));
    std::int32_t got = s().Int("QL_CommandSupport", {cnx, std::int64_t(cmd), std::string("vName")});
    // No record means an answer of 0, without an error.
    if (!req[cmd]) {
      EXPECT_EQ(got, 0) << cmd;
      continue;
    }
    ++listed;
    // A command is supported when the driver has each function it requires, so an empty list gives
    // 1.
    bool all = true;
    for (std::int16_t f : *req[cmd]) {
      // Starts as false, so a number for which SQLGetFunctions fails counts as missing.
      SQLUSMALLINT raw = SQL_FALSE;
      SQLGetFunctions(db.dbc(), SQLUSMALLINT(f), &raw);
      all = all && raw == SQL_TRUE;
    }
    EXPECT_EQ(got, all ? 1 : 0) << cmd;
    // The command's name alone, without its argument and result kinds.
    tb::Byte item[256];
    tb::GetIndString(item, 11760, std::int16_t(cmd));
    const std::string entry(reinterpret_cast<char*>(item + 1), item[0]);
    // The entry is cut at the first "(" or ":"; an entry with neither is compared whole.
    EXPECT_EQ(OutName(), entry.substr(0, entry.find_first_of("(:"))) << cmd;
  }
  EXPECT_GT(listed, 40);
  EXPECT_TRUE(s().errors.empty()) << s().ErrorSummary();
  // Just outside both ends: the result is written as 0 and 1035 is reported.
  for (std::int64_t cmd : {0, 79}) {
    s().errors.clear();
    EXPECT_EQ(s().Int("QL_CommandSupport", {cnx, cmd, std::string("vName")}), 0);
    EXPECT_EQ(s().ErrorCodes(), std::vector<std::int32_t>{1035});
  }
  // An invalid connection leaves the result unwritten.
  s().errors.clear();
  // kUnwritten tells a result that was left alone from a real answer of 0.
  EXPECT_EQ(s().Int("QL_CommandSupport", {std::int64_t(10000), std::int64_t(15), std::string("vName")}),
            kUnwritten);
  EXPECT_EQ(s().ErrorCodes(), std::vector<std::int32_t>{1014});
}

TEST_P(Info, CommandSupportGivesTheCommandNameAlone) {
  // The names are spelled out here because the test above takes them from the plug-in's own list
  // and would not notice a wrong entry.
  struct Case {
    std::int64_t command;
    const char* name;
  } cases[] = {{2, "QL_Connect"}, {4, "QL_SelectIntoArrays"}, {15, "QL_Fetch"},
               {64, "QL_BindParameter"}, {68, "QL_LoadOdbc"}, {78, "QL_CommandSupport"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    s().host().SetVariable("vName", hostsim::Value::Text(""));
    // The support answer differs by driver and is ignored; the name must come either way.
    s().Int("QL_CommandSupport", {cnx, c.command, std::string("vName")});
    EXPECT_EQ(OutName(), c.name);
  }
  EXPECT_TRUE(s().errors.empty()) << s().ErrorSummary();
}

TEST_P(Info, FunctionSupportReportChecksItsRange) {
  // 0 and -1 are accepted as well as a command number, so the lower limit lies at -1 and not at 1.
  // The refusals start at 79 and -2.
  s().Run("QL_FunctionSupportReport", {cnx, std::int64_t(0)});
  s().Run("QL_FunctionSupportReport", {cnx, std::int64_t(-1)});
  s().Run("QL_FunctionSupportReport", {cnx, std::int64_t(15)});
  EXPECT_TRUE(s().errors.empty()) << s().ErrorSummary();
  s().Run("QL_FunctionSupportReport", {cnx, std::int64_t(79)});
  s().Run("QL_FunctionSupportReport", {cnx, std::int64_t(-2)});
  EXPECT_EQ(s().ErrorCodes(), (std::vector<std::int32_t>{1035, 1035}));
}

TEST_P(Info, NativeSqlReplacesTheTextInPlace) {
  // The text holds two ODBC escapes, a function call and a date literal, which drivers may
  // translate in different ways. The expected text is therefore taken from the driver and not
  // written out.
  const std::string sql = "SELECT {fn UCASE('a')} FROM qc_native WHERE d = {d '2024-01-31'}";
  s().host().SetVariable("vSql", hostsim::Value::Text(sql));
  s().Run("QL_NativeSql", {cnx, std::string("vSql")});
  EXPECT_TRUE(s().errors.empty()) << s().ErrorSummary();
  // The driver's own translation of the same text.
  RawOdbc db(ds());
  SQLCHAR out[1024];
  SQLINTEGER len = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLNativeSql(db.dbc(), (SQLCHAR*)sql.c_str(), SQL_NTS, out,
                                         sizeof out, &len)));
  // Built from the returned length, which does not count the closing zero.
  std::string native(reinterpret_cast<char*>(out), len);
  EXPECT_EQ(s().host().GetVariable("vSql").bytes, native);
  // A long text is never cut.
  std::string longSql = "SELECT " + std::string(400, '1') + " AS x";
  // The text is 7 + 400 + 5 = 412 characters long and has no escape to translate, so its length
  // must stay the same.
  s().host().SetVariable("vSql", hostsim::Value::Text(longSql));
  s().Run("QL_NativeSql", {cnx, std::string("vSql")});
  EXPECT_EQ(s().host().GetVariable("vSql").bytes.size(), longSql.size());
  EXPECT_TRUE(s().errors.empty()) << s().ErrorSummary();
  // Invalid connection first, then the text.
  s().Run("QL_NativeSql", {std::int64_t(10000), std::string("vSql")});
  EXPECT_EQ(s().ErrorCodes(), std::vector<std::int32_t>{1014});
}

TEST_P(Info, DataAtExecutionThroughTheExecuteLoop) {
  RawOdbc db(ds());
  // The result is ignored, as the table may not exist yet.
  db.exec("DROP TABLE qc_dae");
  ASSERT_TRUE(db.exec("CREATE TABLE qc_dae (id INTEGER, note VARCHAR(200))"));
  std::int32_t st = s().Int("QL_AllocStatement", {cnx});
  ASSERT_EQ(s().Int("QL_Prepare", {st, std::string("INSERT INTO qc_dae VALUES (?, ?)")}), 1)
      << s().ErrorSummary();
  EXPECT_EQ(s().Int("QL_NumParams", {st}), 2);
  s().host().SetVariable("vId", hostsim::Value::Long(1));
  s().host().SetVariable("vNote", hostsim::Value::Text("first \"note\""));
  // The binding holds the variable's name and not its value at this moment, so the second
  // execution below sends new values without binding again.
  ASSERT_EQ(s().Int("QL_BindParameter", {st, std::int64_t(1), std::string("vId"),
                                         std::int64_t(SQL_PARAM_INPUT), std::int64_t(0)}),
            1)
      << s().ErrorSummary();
  ASSERT_EQ(s().Int("QL_BindParameter", {st, std::int64_t(2), std::string("vNote"),
                                         std::int64_t(SQL_PARAM_INPUT), std::int64_t(0)}),
            1)
      << s().ErrorSummary();
  EXPECT_EQ(s().Int("QL_Execute", {st}), 1) << s().ErrorSummary();
  // Each execution reads the host values afresh.
  s().host().SetVariable("vId", hostsim::Value::Long(2));
  s().host().SetVariable("vNote", hostsim::Value::Text("second"));
  EXPECT_EQ(s().Int("QL_Execute", {st}), 1) << s().ErrorSummary();
  EXPECT_TRUE(s().errors.empty()) << s().ErrorSummary();
  auto rows = db.query("SELECT id, note FROM qc_dae ORDER BY id");
  ASSERT_EQ(rows.size(), 2u) << db.error();
  EXPECT_EQ(rows[0][0], "1");
  // Double quotes must reach the table as they are.
  EXPECT_EQ(rows[0][1], "first \"note\"");
  EXPECT_EQ(rows[1][0], "2");
  EXPECT_EQ(rows[1][1], "second");
}

TEST_P(Info, AStoppedDataExchangeLeavesTheStatementUsable) {
  RawOdbc db(ds());
  db.exec("DROP TABLE qc_dae_stop");
  ASSERT_TRUE(db.exec("CREATE TABLE qc_dae_stop (note VARCHAR(50))"));
  std::int32_t st = s().Int("QL_AllocStatement", {cnx});
  ASSERT_EQ(s().Int("QL_Prepare", {st, std::string("INSERT INTO qc_dae_stop VALUES (?)")}), 1);
  s().host().SetVariable("vGone", hostsim::Value::Text("x"));
  // The binding itself succeeds because the variable still exists; its later removal is noticed
  // during the execute.
  ASSERT_EQ(s().Int("QL_BindParameter", {st, std::int64_t(1), std::string("vGone"),
                                         std::int64_t(SQL_PARAM_INPUT), std::int64_t(0)}),
            1)
      << s().ErrorSummary();
  // The variable disappears before the driver asks for its value: the
  // exchange stops with the sender's error, reported once.
  s().host().DeleteVariable("vGone");
  // An execute stopped halfway must be cancelled. ODBC refuses a new execute on a statement that
  // still waits for parameter data, so the second call below would fail.
  EXPECT_EQ(s().Int("QL_Execute", {st}), -1);
  ASSERT_EQ(s().errors.size(), 1u) << s().ErrorSummary();
  EXPECT_EQ(s().errors[0].kind, 200);
  // The statement left the need-data state: it executes again.
  s().errors.clear();
  s().host().SetVariable("vGone", hostsim::Value::Text("back"));
  EXPECT_EQ(s().Int("QL_Execute", {st}), 1) << s().ErrorSummary();
  // The restored variable is found by its name through the old binding.
  EXPECT_EQ(db.scalar("SELECT note FROM qc_dae_stop"), "back");
}

TEST_P(Info, DescribeParameter) {
  RawOdbc db(ds());
  db.exec("DROP TABLE qc_dparam");
  ASSERT_TRUE(db.exec("CREATE TABLE qc_dparam (id INTEGER)"));
  std::int32_t st = s().Int("QL_AllocStatement", {cnx});
  ASSERT_EQ(s().Int("QL_Prepare", {st, std::string("SELECT id FROM qc_dparam WHERE id = ?")}), 1);
  // Starts at 0, which ODBC uses for an unknown type, so a type written by the command can be seen
  // at the end.
  s().host().SetVariable("vType", hostsim::Value::Integer(0));
  std::int32_t r = s().Int("QL_DescribeParam", {st, std::int64_t(1), std::string("vType")});
  SQLUSMALLINT supported = SQL_FALSE;
  SQLGetFunctions(db.dbc(), SQL_API_SQLDESCRIBEPARAM, &supported);
  // Describing a parameter is optional for a driver. Where the driver lacks the function the
  // command must answer -1, and there is no type to check.
  if (supported != SQL_TRUE) {
    EXPECT_EQ(r, -1);
    return;
  }
  EXPECT_EQ(r, 1) << s().ErrorSummary();
  EXPECT_NE(s().host().GetVariable("vType").integer, 0);
}

// Covers the tests of the Info fixture; the fixture below picks SQLite by itself and is not
// repeated per driver.
INSTANTIATE_TEST_SUITE_P(AllDrivers, Info, AllDrivers(), DriverParamName);

// A copy of the plug-in whose 'COMP' 11760 names function numbers that ODBC 2
// does not define: 0 (SQL_API_ALL_FUNCTIONS) and 999 (SQL_API_ODBC3_ALL_FUNCTIONS),
// for which the driver manager would write a whole array (100 or 250 words)
// into the one answer word. Such a function counts as unsupported and is never
// asked for; the commands' answers and the report come out without harm
// (AddressSanitizer builds run this too).
class ForeignFunctionNumbers : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    // The process id keeps test processes that run at the same time out of each other's folder. A
    // leftover folder with the same number is removed first.
    folder_ = OdbcEnv::Get().dir() + "/comp-" + std::to_string(getpid());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::copy_file(QUILL_PLUGIN_PATH, folder_ + "/Quill.QLX");
    fs::copy_file(QUILL_RSRC_PATH, folder_ + "/Quill.rsrc");
    // The copy's requirements are replaced with the test's records.
    tb::ResFileRef file = tb::OpenResFile((folder_ + "/Quill.rsrc").c_str(), tb::fsRdWrPerm);
    ASSERT_GE(file, 0);
    tb::Handle old = tb::Get1Resource(tb::FourCC("COMP"), 11760);
    ASSERT_NE(old, nullptr);
    // The order matters: the resource is taken out of the file's map first, and its memory is
    // freed after that.
    tb::RemoveResource(old);
    tb::DisposeHandle(old);
    const std::string data = RequirementsResourceData(kRecords);
    tb::Handle fresh = nullptr;
    // Makes a new handle with a copy of the bytes, so the local string need not outlive it.
    tb::PtrToHand(data.data(), &fresh, static_cast<tb::Size>(data.size()));
    // An empty length-prefixed name: the single byte is the length 0.
    const tb::Byte name[] = {0};
    // From here the handle belongs to the open resource file, so it is not disposed of in this
    // function.
    tb::AddResource(fresh, tb::FourCC("COMP"), 11760, name);
    ASSERT_EQ(tb::ResError(), tb::noErr);
    // Closing writes the change to disk. It has to happen before the session below loads the
    // plug-in, which would otherwise read the old records.
    tb::CloseResFile(file);
    ASSERT_EQ(tb::ResError(), tb::noErr);

    session_ = std::make_unique<PluginSession>(PluginSession::DefaultSettings(), true,
                                               folder_ + "/Quill.QLX");
    ASSERT_TRUE(session_->loaded());
    cnx_ = session_->Connect(OdbcEnv::Get().dataSource(Driver::Sqlite));
    ASSERT_GT(cnx_, 10000) << session_->ErrorSummary();
  }
  void TearDown() override {
    // The session goes first so that the plug-in is closed before its folder is deleted. After a
    // SetUp that failed early the pointer is empty and the reset does nothing.
    session_.reset();
    std::error_code ec;
    // The form with an error code does not throw, so a file that cannot be removed does not fail
    // the test.
    std::filesystem::remove_all(folder_, ec);
  }

  // 15 and 20 are usable on SQLite with their own records; 9 is not (the
  // driver lacks SQLSetCursorName), so its answer of 1 shows that the copy's
  // records are the ones read.
  const std::vector<Requirement> kRecords = {
      {15, {SQL_API_SQLFETCH, 0}},
      {17, {999}},
      {20, {0, 999, SQL_API_SQLROWCOUNT}},
      {9, {SQL_API_SQLFETCH}},
  };
  std::string folder_;
  std::unique_ptr<PluginSession> session_;
  std::int32_t cnx_ = 0;
};

TEST_F(ForeignFunctionNumbers, AnswerUnsupportedWithoutHarmSqlite) {
  PluginSession& s = *session_;
  struct Case {
    std::int16_t command;
    std::int32_t supported;
  };
  // 15 and 20 each mix a real function with foreign numbers, and one unsupported number is enough
  // for 0. 17 has nothing but a foreign number, 9 needs just SQLFetch and gets 1, and 16 has no
  // record.
  const Case cases[] = {{15, 0}, {17, 0}, {20, 0}, {9, 1}, {16, 0} /* no record */};
  for (const Case& c : cases) {
    s.host().SetVariable("vName", hostsim::Value::Text(""));
    EXPECT_EQ(s.Int("QL_CommandSupport", {std::int64_t(cnx_), std::int64_t(c.command),
                                         std::string("vName")}),
              c.supported)
        << c.command;
  }
  // Runs the report for the altered commands one at a time and then for the two special values 0
  // and -1. Nothing may be reported.
  for (std::int64_t command : {15, 17, 20, 0, -1}) s.Run("QL_FunctionSupportReport", {std::int64_t(cnx_), command});
  EXPECT_TRUE(s.errors.empty()) << s.ErrorSummary();
  // The connection is unharmed.
  std::int32_t st = s.Exec(cnx_, "SELECT 1");
  // Statement ids lie above 1000. Running and fetching a simple query shows that the connection
  // still works after the calls above.
  ASSERT_GT(st, 1000) << s.ErrorSummary();
  EXPECT_EQ(s.Int("QL_Fetch", {std::int64_t(st)}), 1);
}

}  // namespace
}  // namespace quilltest
