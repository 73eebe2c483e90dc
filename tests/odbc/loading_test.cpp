// Loading the driver manager and the call layer, with the plug-in's internals
// linked into the test: selector 68, a driver manager that is not there, a
// missing entry point, and the commands that must not reach ODBC.
#include <gtest/gtest.h>

#include <sqlext.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "entry/entry.h"
#include "fixtures/call_args.h"
#include "fixtures/in_process_plugin.h"
#include "fixtures/odbc_env.h"
#include "odbc/plugin_session.h"
#include "odbc/odbc_api.h"
#include "odbc/id_tables.h"
#include "odbc/connections.h"
#include "odbc/odbc_api.h"
#include "odbc/driver_info.h"
#include "resources/swap.h"
#include "toolbox/memory.h"

namespace quilltest {
namespace {

class Loading : public InProcessPlugin {
 protected:
  void SetUp() override {
    OdbcEnv::Get();
    settings.hostInfoValue = 4242;
    Start();
    CaptureErrors();
  }
  // Selector 68, then connection 10001 to the SQLite source.
  void LoadAndConnect(std::int32_t* cnx) {
    CallArgs load;
    ASSERT_EQ(load.Run(68), 1);
    CallArgs c;
    c.S(0, "").S(1, "").S(2, OdbcEnv::Get().sqliteDsn());
    *cnx = c.Run(2);
    ASSERT_EQ(*cnx, 10001) << (errors.empty() ? "" : errors[0].message);
  }
  void TearDown() override {
    InProcessPlugin::TearDown();
    if (overrideFile >= 0) tb::CloseResFile(overrideFile);
    if (!overridePath.empty()) std::filesystem::remove(overridePath);
  }

  // Opens a resource file whose string list 11780 names `library`; being the
  // current file, it comes first in the search chain.
  void OverrideDriverManager(const std::string& library) {
    overridePath = OdbcEnv::Get().dir() + "/dm-override-" + std::to_string(getpid()) + ".rsrc";
    std::filesystem::remove(overridePath);
    tb::CreateResFile(overridePath.c_str());
    overrideFile = tb::OpenResFile(overridePath.c_str(), tb::fsRdWrPerm);
    ASSERT_GE(overrideFile, 0);
    std::string data;
    data += '\0';
    data += '\1';
    data += static_cast<char>(library.size());
    data += library;
    tb::Handle h = nullptr;
    tb::PtrToHand(data.data(), &h, static_cast<tb::Size>(data.size()));
    const tb::Byte noName[1] = {0};
    tb::AddResource(h, tb::kStringListType, 11780, noName);
    ASSERT_EQ(tb::ResError(), tb::noErr);
    tb::Byte check[256];
    tb::GetIndString(check, 11780, 1);
    ASSERT_EQ(quill::CountedToString(check), library);
  }

  // Opens a resource file whose 'COMP' 11760 holds `records`, first in the
  // search chain. The file is written and opened again, so that the record
  // data is loaded from it (and swapped) as the plug-in's own would be.
  void OverrideRequirements(const std::vector<Requirement>& records) {
    overridePath = OdbcEnv::Get().dir() + "/comp-override-" + std::to_string(getpid()) + ".rsrc";
    std::filesystem::remove(overridePath);
    tb::CreateResFile(overridePath.c_str());
    tb::ResFileRef file = tb::OpenResFile(overridePath.c_str(), tb::fsRdWrPerm);
    ASSERT_GE(file, 0);
    const std::string data = RequirementsResourceData(records);
    tb::Handle h = nullptr;
    tb::PtrToHand(data.data(), &h, static_cast<tb::Size>(data.size()));
    const tb::Byte noName[1] = {0};
    tb::AddResource(h, tb::FourCC("COMP"), 11760, noName);
    ASSERT_EQ(tb::ResError(), tb::noErr);
    tb::CloseResFile(file);
    overrideFile = tb::OpenResFile(overridePath.c_str(), tb::fsRdPerm);
    ASSERT_GE(overrideFile, 0);
  }

  std::string overridePath;
  tb::ResFileRef overrideFile = -1;
};

TEST_F(Loading, LoadOdbcTwiceAllocatesOneEnvironment) {
  ASSERT_FALSE(quill::OdbcReady());
  CallArgs a;
  EXPECT_EQ(a.Run(68), 1);
  ASSERT_TRUE(quill::OdbcReady());
  SQLHENV env = quill::OdbcEnvironment();
  std::int64_t calls = quill::OdbcCallCount();
  EXPECT_EQ(quill::LastOdbcCall().entry, quill::OdbcEntry::SQLAllocEnv);
  EXPECT_EQ(a.Run(68), 1);
  // Loaded again, but no second environment (no ODBC call at all).
  EXPECT_EQ(quill::OdbcEnvironment(), env);
  EXPECT_EQ(quill::OdbcCallCount(), calls);
  EXPECT_TRUE(quill::HasOdbcEntry(quill::OdbcEntry::SQLDrivers));
  EXPECT_TRUE(errors.empty());
}

TEST_F(Loading, MissingDriverManagerReports1043AndEveryCommandReturnsEarly) {
  OverrideDriverManager("libquill-no-such-odbc.so.9");
  const std::string expected = ErrorText(1043) + "(2)";

  CallArgs a;
  a.S(0, "").S(1, "").S(2, "quill_sqlite");
  EXPECT_EQ(a.Run(2), 0x5A5A5A5A);  // the ResultCell is not written
  EXPECT_EQ(a.Run(2), 0x5A5A5A5A);
  ASSERT_EQ(ErrorCodes(), (std::vector<std::int32_t>{1043, 1043}));
  EXPECT_EQ(errors[0].message, expected);
  EXPECT_EQ(errors[0].kind, 200);
  EXPECT_EQ(errors[0].sqlState, "");
  EXPECT_FALSE(quill::OdbcReady());

  // Commands that need ODBC return early: options too.
  errors.clear();
  CallArgs o;
  o.I(0, 1);
  EXPECT_EQ(o.RunString(71), "");
  EXPECT_EQ(ErrorCodes(), std::vector<std::int32_t>{1043});

  // Selector 68 answers -102 and reports nothing; 63 still works.
  errors.clear();
  CallArgs l;
  EXPECT_EQ(l.Run(68), -102);
  EXPECT_TRUE(errors.empty());
  CallArgs m;
  m.S(0, "");
  m.Run(63);
  EXPECT_TRUE(errors.empty());
  // Ignored selectors never load ODBC.
  CallArgs ig;
  EXPECT_EQ(ig.Run(-201), 0x5A5A5A5A);
  EXPECT_FALSE(quill::OdbcReady());
}

TEST_F(Loading, MissingEntryPointIsNeverCalled) {
  CallArgs load;
  ASSERT_EQ(load.Run(68), 1);
  OdbcEnv::Get();
  CallArgs c;
  c.S(0, "").S(1, "").S(2, OdbcEnv::Get().sqliteDsn());
  std::int32_t cnx = c.Run(2);
  ASSERT_EQ(cnx, 10001) << (errors.empty() ? "" : errors[0].message);

  quill::DropOdbcEntryForTest(quill::OdbcEntry::SQLNativeSql);
  std::int64_t calls = quill::OdbcCallCount();
  CallArgs n;
  n.L(0, cnx).T(1, "SELECT 1");
  n.Run(77);
  EXPECT_EQ(n.TextAt(1), "SELECT 1");
  EXPECT_EQ(quill::OdbcCallCount(), calls);
  ASSERT_EQ(ErrorCodes(), std::vector<std::int32_t>{1048});
  EXPECT_EQ(errors[0].message, ErrorText(1048) + "SQLNativeSql");
  EXPECT_EQ(errors[0].kind, 200);

  // Loading again resolves it again.
  errors.clear();
  ASSERT_EQ(load.Run(68), 1);
  n.Run(77);
  EXPECT_TRUE(errors.empty()) << errors[0].message;
}

// The entry points of rowset fetching are optional: with them a 50-row array
// fetch takes a few ODBC calls; without SQLFetchScroll (or SQLSetStmtAttr)
// the rows come one by one, the same values, and nothing is reported.
TEST_F(Loading, RowsetEntryPointsAreOptional) {
  std::int32_t cnx = 0;
  LoadAndConnect(&cnx);
  host->DefineArray("aN", quill::kLongIntArray);
  const std::string sql =
      "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 50) "
      "SELECT n FROM c";
  auto fetch = [&] {
    CallArgs f;
    f.L(0, cnx).T(1, sql).I(2, -1).S(3, "aN");
    const std::int64_t before = quill::OdbcCallCount();
    EXPECT_EQ(f.Run(4), 1);
    return quill::OdbcCallCount() - before;
  };
  EXPECT_LT(fetch(), 30);
  for (quill::OdbcOptionalEntry e :
       {quill::OdbcOptionalEntry::SQLFetchScroll, quill::OdbcOptionalEntry::SQLSetStmtAttr}) {
    quill::DropOdbcEntryForTest(e);
    EXPECT_GT(fetch(), 100);  // SQLFetch and SQLGetData for every row
    CallArgs load;
    ASSERT_EQ(load.Run(68), 1);  // resolves the entries again
  }
  EXPECT_TRUE(errors.empty()) << errors[0].message;
  hostsim::ArrayValue a = host->GetArray("aN");
  ASSERT_EQ(a.count(), 150);
  for (std::int32_t i = 1; i <= 150; ++i) EXPECT_EQ(a.elements[i].integer, (i - 1) % 50 + 1) << i;
}

// psqlODBC answers the login timeout it was given (the SQLite driver answers
// its own busy timeout instead).
TEST_F(Loading, LoginTimeoutReachesLaterConnectionsPostgres) {
  DataSource ds = OdbcEnv::Get().dataSource(Driver::Postgres);
  QUILLTEST_REQUIRE(ds);
  CallArgs set;
  set.L(0, 0).I(1, SQL_LOGIN_TIMEOUT).S(2, "30");
  EXPECT_EQ(set.Run(47), 1);
  CallArgs c;
  c.S(0, ds.user).S(1, ds.password).S(2, ds.dsn);
  std::int32_t cnx = c.Run(2);
  ASSERT_EQ(cnx, 10001) << (errors.empty() ? "" : errors[0].message);
  // The connection handle itself carries the timeout.
  quill::ConnectionRecord* record = quill::FindConnection(cnx, true);
  ASSERT_NE(record, nullptr);
  tb::Byte answer[256] = {0};
  ASSERT_TRUE(quill::OdbcSucceeded(
      quill::OdbcGetConnectOption(record->connection, SQL_LOGIN_TIMEOUT, answer)));
  EXPECT_EQ(quill::CountedToString(answer), "30");
  EXPECT_TRUE(errors.empty());
}

TEST_F(Loading, ShutDownClosesEveryConnectionAndReleasesTheRecords) {
  CallArgs load;
  ASSERT_EQ(load.Run(68), 1);
  const std::size_t pointers = tb::memdebug::LivePointers();
  for (int i = 0; i < 2; ++i) {
    CallArgs c;
    c.S(0, "").S(1, "").S(2, OdbcEnv::Get().sqliteDsn());
    std::int32_t cnx = c.Run(2);
    ASSERT_EQ(cnx, 10001 + i);
    for (int k = 0; k < 2; ++k) {
      CallArgs a;
      a.L(0, cnx);
      EXPECT_GT(a.Run(7), 1000);
    }
  }
  // Two connection records, four statement records with their holders.
  EXPECT_EQ(tb::memdebug::LivePointers(), pointers + 2 + 4 * 2);
  quill::PluginShutDown();
  EXPECT_EQ(tb::memdebug::LivePointers(), pointers);
  EXPECT_FALSE(quill::OdbcReady());
  EXPECT_EQ(quill::IdTables().connectionTable, nullptr);
  EXPECT_EQ(quill::IdTables().statementTable, nullptr);
  EXPECT_EQ(tb::memdebug::DoubleDisposals(), 0u);
  EXPECT_TRUE(errors.empty());
}

// The report asks the driver about every function of the records it covers
// (its lines go to the trace window).
TEST_F(Loading, FunctionSupportReportAsksEachListedFunction) {
  std::int32_t cnx = 0;
  ASSERT_NO_FATAL_FAILURE(LoadAndConnect(&cnx));
  // The host registers the plug-in's swap procedure for 'COMP' when it loads
  // the module; here the test does.
  tb::RegisterSwapProc(tb::FourCC("COMP"), &quill::SwapRsrcProc);
  std::int16_t functions[128];
  std::int64_t all = 0;
  for (std::int16_t sel = 1; sel <= 78; ++sel) {
    std::int32_t n = quill::CommandRequirements(sel, functions, 128);
    if (n > 0) all += n;
  }
  std::int32_t fetchNeeds = quill::CommandRequirements(15, functions, 128);
  ASSERT_GT(fetchNeeds, 0);
  EXPECT_EQ(functions[0], SQL_API_SQLFETCH);
  struct Case {
    std::int16_t command;
    std::int64_t calls;
  };
  for (const Case& k : {Case{15, fetchNeeds}, Case{0, all}, Case{-1, all}}) {
    std::int64_t before = quill::OdbcCallCount();
    CallArgs r;
    r.L(0, cnx).I(1, k.command);
    r.Run(35);
    EXPECT_EQ(quill::OdbcCallCount() - before, k.calls) << k.command;
    EXPECT_EQ(quill::LastOdbcCall().entry, quill::OdbcEntry::SQLGetFunctions);
  }
  tb::RegisterSwapProc(tb::FourCC("COMP"), nullptr);
  EXPECT_TRUE(errors.empty());
}

// Function numbers that ODBC 2 does not define (0, SQL_API_ALL_FUNCTIONS, and
// 999, SQL_API_ODBC3_ALL_FUNCTIONS, for which the driver manager writes a
// whole array into the answer word) are never asked of it: they count as
// unsupported, in the command's answer and in the report.
std::vector<std::pair<std::int16_t, bool>> gReportedFunctions;
std::vector<bool> gReportedVerdicts;

TEST_F(Loading, FunctionNumbersOutsideOdbc2AreNeverAsked) {
  std::int32_t cnx = 0;
  ASSERT_NO_FATAL_FAILURE(LoadAndConnect(&cnx));
  tb::RegisterSwapProc(tb::FourCC("COMP"), &quill::SwapRsrcProc);
  ASSERT_NO_FATAL_FAILURE(OverrideRequirements({{15, {SQL_API_SQLFETCH, 0}},
                                                {17, {999}},
                                                {20, {0, 999, SQL_API_SQLROWCOUNT}}}));
  std::int16_t functions[8];
  ASSERT_EQ(quill::CommandRequirements(20, functions, 8), 3);
  ASSERT_EQ(functions[1], 999);
  struct Case {
    std::int16_t command;
    std::int64_t asked;  // SQLGetFunctions calls
    std::vector<std::pair<std::int16_t, bool>> report;
  };
  const Case cases[] = {
      {15, 1, {{SQL_API_SQLFETCH, true}, {0, false}}},
      {17, 0, {{999, false}}},
      {20, 1, {{0, false}, {999, false}, {SQL_API_SQLROWCOUNT, true}}},
  };
  const quill::SupportReportSink sink{
      [](std::int32_t) {},
      [](std::int16_t f, bool supported) { gReportedFunctions.emplace_back(f, supported); },
      [](bool usable) { gReportedVerdicts.push_back(usable); }};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.command);
    std::int64_t before = quill::OdbcCallCount();
    CallArgs support;
    support.L(0, cnx).I(1, k.command).S(2, "");
    EXPECT_EQ(support.Run(78), 0);
    EXPECT_EQ(quill::OdbcCallCount() - before, k.asked);

    gReportedFunctions.clear();
    gReportedVerdicts.clear();
    before = quill::OdbcCallCount();
    quill::FunctionSupportReport(quill::FindConnection(cnx, true), k.command, sink);
    EXPECT_EQ(quill::OdbcCallCount() - before, k.asked);
    EXPECT_EQ(gReportedFunctions, k.report);
    EXPECT_EQ(gReportedVerdicts, std::vector<bool>{false});
  }
  tb::RegisterSwapProc(tb::FourCC("COMP"), nullptr);
  EXPECT_TRUE(errors.empty());
}

// The statement table holds 32767 entries. Most of them are taken here by
// statements of another (unregistered) connection record made by the test, so
// that the last entries go to real SQLite statements allocated through the
// command: allocation goes on until it is refused with 1050, which leaves
// the table intact, a freed entry is still given out, and the disconnect
// frees every statement of the connection.
TEST_F(Loading, AllocatingPastAFullStatementTableIsRefusedAndDisconnectStillFreesAll) {
  std::int32_t cnx = 0;
  ASSERT_NO_FATAL_FAILURE(LoadAndConnect(&cnx));
  constexpr std::int32_t kCapacity = 32767, kReal = 40;
  quill::ConnectionRecord elsewhere;
  std::vector<quill::StatementRecord> placeholders(kCapacity - kReal);
  {
    // In scramble mode each growth would move the whole table: the test's
    // own records are registered without it.
    const bool scramble = tb::memdebug::Scramble();
    tb::memdebug::SetScramble(false);
    for (std::size_t i = 0; i < placeholders.size(); ++i)
      ASSERT_EQ(quill::RegisterStatement(&elsewhere, &placeholders[i]), std::int16_t(i + 1));
    tb::memdebug::SetScramble(scramble);
  }
  const std::size_t pointers = tb::memdebug::LivePointers();

  // Allocate until refused.
  std::vector<std::int32_t> ids;
  std::int32_t id = 0;
  for (int attempt = 0; attempt <= kReal; ++attempt) {
    CallArgs a;
    a.L(0, cnx);
    id = a.Run(7);
    if (id <= 1000) break;
    ids.push_back(id);
  }
  EXPECT_EQ(id, -1);
  ASSERT_EQ(ids.size(), std::size_t(kReal));
  EXPECT_EQ(ids.front(), 1000 + kCapacity - kReal + 1);
  EXPECT_EQ(ids.back(), 1000 + kCapacity);
  ASSERT_EQ(ErrorCodes(), std::vector<std::int32_t>{1050});
  EXPECT_EQ(errors[0].kind, 200);
  EXPECT_EQ(errors[0].message, ErrorText(1050));
  // The refused statement was released: only the registered ones hold records.
  EXPECT_EQ(tb::memdebug::LivePointers(), pointers + 2 * ids.size());
  EXPECT_EQ(quill::HandleTableCount(quill::IdTables().statementTable), kCapacity);
  for (std::int32_t s : ids) EXPECT_NE(quill::FindStatement(s, false), nullptr) << s;

  // A freed entry of the full table is given out again, lowest first.
  quill::FreeStatementEntry(&placeholders[99]);
  quill::FreeStatementEntry(&placeholders[7]);
  for (std::int32_t expected : {1008, 1100}) {
    CallArgs a;
    a.L(0, cnx);
    EXPECT_EQ(a.Run(7), expected);
    ids.push_back(expected);
  }
  errors.clear();
  CallArgs full;
  full.L(0, cnx);
  EXPECT_EQ(full.Run(7), -1);
  EXPECT_EQ(ErrorCodes(), std::vector<std::int32_t>{1050});

  // The statements work, and the disconnect frees all of them.
  errors.clear();
  CallArgs exec;
  exec.L(0, ids.back()).T(1, "SELECT 1");
  EXPECT_EQ(exec.Run(13), 1);
  CallArgs d;
  d.L(0, cnx);
  d.Run(3);
  EXPECT_TRUE(errors.empty()) << errors[0].message;
  // Every statement record and holder is released, and the connection record.
  EXPECT_EQ(tb::memdebug::LivePointers(), pointers - 1);
  for (std::int32_t s : ids) {
    EXPECT_EQ(quill::FindStatement(s, false), nullptr) << s;
    CallArgs f;
    f.L(0, s);
    f.Run(8);
  }
  EXPECT_EQ(ErrorCodes(), std::vector<std::int32_t>(ids.size(), 1015));
  for (std::size_t i = 0; i < placeholders.size(); ++i)
    EXPECT_EQ(quill::FindStatement(std::int32_t(1001 + i), false),
              i == 7 || i == 99 ? nullptr : &placeholders[i]);
  for (auto& p : placeholders) quill::FreeStatementEntry(&p);
}

TEST_F(Loading, InvalidIdsCallNoOdbcFunction) {
  CallArgs load;
  ASSERT_EQ(load.Run(68), 1);
  std::int64_t calls = quill::OdbcCallCount();
  CallArgs t;
  t.L(0, 10001).L(1, 0).I(2, SQL_COMMIT);
  t.Run(59);
  CallArgs n;
  n.L(0, 10001).T(1, "SELECT 1");
  n.Run(77);
  CallArgs d;
  d.L(0, 10000);
  d.Run(3);
  EXPECT_EQ(quill::OdbcCallCount(), calls);
  EXPECT_EQ(ErrorCodes(), (std::vector<std::int32_t>{1014, 1014, 1014}));
  EXPECT_EQ(n.TextAt(1), "SELECT 1");
}

// Options outside the wrappers' ranges, refused information types and
// function numbers out of range are answered by the plug-in alone.
TEST_F(Loading, RefusedOptionsAndTypesNeverReachTheDriver) {
  std::int32_t cnx = 0;
  ASSERT_NO_FATAL_FAILURE(LoadAndConnect(&cnx));
  CallArgs a;
  a.L(0, cnx);
  std::int32_t st = a.Run(7);
  ASSERT_EQ(st, 1001);

  struct Case {
    const char* what;
    std::int32_t selector;
    std::int32_t id;
    std::int16_t number;
    std::int32_t expected;  // integer result
    std::vector<std::int32_t> codes;
  };
  const Case cases[] = {
      {"set connection option 100", 47, cnx, 100, -1, {}},
      {"set connection option 113", 47, cnx, 113, -1, {}},
      {"set connection option -1", 47, cnx, -1, -1, {}},
      {"set statement option 13", 49, st, 13, -1, {}},
      {"set statement option -1", 49, st, -1, -1, {}},
      {"get function 0", 44, cnx, 0, -1, {1035}},
      {"get function 73", 44, cnx, 73, -1, {1035}},
      {"command support 79", 78, cnx, 79, 0, {1035}},
  };
  for (const Case& k : cases) {
    errors.clear();
    std::int64_t before = quill::OdbcCallCount();
    CallArgs x;
    x.L(0, k.id).I(1, k.number).S(2, "1");
    EXPECT_EQ(x.Run(k.selector), k.expected) << k.what;
    EXPECT_EQ(quill::OdbcCallCount(), before) << k.what;
    EXPECT_EQ(ErrorCodes(), k.codes) << k.what;
  }
  for (std::int16_t type : {3, 4, 5, 9, 12, 15, 76, 78, 79, 80, 81, 83, 84, 115, 200}) {
    errors.clear();
    std::int64_t before = quill::OdbcCallCount();
    CallArgs x;
    x.L(0, cnx).I(1, type).S(2, "");
    EXPECT_EQ(x.RunString(43), "") << type;
    EXPECT_EQ(quill::OdbcCallCount(), before) << type;
    EXPECT_EQ(ErrorCodes(), type <= 114 ? std::vector<std::int32_t>{1036}
                                        : std::vector<std::int32_t>{})
        << type;
  }
}

// The wrappers' own conventions, seen on a statement of the SQLite source: a
// text length of 0 or below means up to the first zero byte, and SQLGetData's
// "no more data" reaches its callers as SQL_SUCCESS_WITH_INFO.
TEST_F(Loading, WrapperTextLengthAndGetDataConventions) {
  std::int32_t cnx = 0;
  ASSERT_NO_FATAL_FAILURE(LoadAndConnect(&cnx));
  CallArgs a;
  a.L(0, cnx);
  ASSERT_EQ(a.Run(7), 1001);
  quill::StatementRecord* record = quill::FindStatement(1001, true);
  ASSERT_NE(record, nullptr);
  quill::StatementHandleHolder* holder = record->holder;

  const char sql[] = "SELECT 'abc'\0SELEC junk";
  tb::Handle text = nullptr;
  tb::PtrToHand(sql, &text, static_cast<tb::Size>(sizeof sql - 1));
  char buffer[16];
  SQLLEN length = 0;
  for (std::int32_t given : {0, -5}) {
    SCOPED_TRACE(given);
    ASSERT_TRUE(SQL_SUCCEEDED(quill::OdbcExecDirect(holder, text, given)));
    ASSERT_TRUE(SQL_SUCCEEDED(quill::OdbcFetch(holder)));
    ASSERT_EQ(quill::OdbcGetData(holder, 1, SQL_C_CHAR, buffer, sizeof buffer, &length),
              SQL_SUCCESS);
    EXPECT_STREQ(buffer, "abc");
    // The column is read: the driver answers SQL_NO_DATA_FOUND ...
    if (given == 0) {
      EXPECT_EQ(SQLGetData(holder->handle, 1, SQL_C_CHAR, buffer, sizeof buffer, &length),
                SQL_NO_DATA_FOUND);
    } else {
      // ... which the wrapper passes on as SQL_SUCCESS_WITH_INFO.
      EXPECT_EQ(quill::OdbcGetData(holder, 1, SQL_C_CHAR, buffer, sizeof buffer, &length),
                SQL_SUCCESS_WITH_INFO);
    }
    quill::OdbcFreeStmt(holder, SQL_CLOSE);
  }
  tb::DisposeHandle(text);
  EXPECT_TRUE(errors.empty());
}

// Every selector with no argument storage at all (null words), and with a
// null list: clear errors or nothing, never a crash.
TEST_F(Loading, EverySelectorWithoutArgumentsIsSafe) {
  CallArgs load;
  ASSERT_EQ(load.Run(68), 1);
  for (std::int32_t selector = 0; selector <= 80; ++selector) {
    if (selector == 68) continue;
    SCOPED_TRACE(selector);
    CallArgs empty;
    empty.RunString(selector);  // the cell holds a string buffer's address
    quill::ResultCell cell{};
    tb::Byte text[256] = {0};
    cell.address = text;
    quill::QuillPackEntry(selector, nullptr, nullptr, &cell);
    // An empty name removed the error method: errors would go to the alert.
    if (selector == 63) CaptureErrors();
  }
  // Plug-in errors (IDs, texts, options, availability), and the driver
  // manager's refusal of the connect without a data source name.
  for (const auto& e : errors) {
    if (e.kind == 300) EXPECT_EQ(e.sqlState, "IM002") << e.message;
    else EXPECT_EQ(e.kind, 200) << e.code << " " << e.message;
  }
  EXPECT_FALSE(errors.empty());
}

}  // namespace
}  // namespace quilltest
