// Host methods in Lua through quillhost, against the three drivers: the
// commands as Lua globals, out and in-out arguments written back to host
// variables, errors routed to a Lua method, and the demo host method.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fixtures/odbc_env.h"

namespace quilltest {
namespace {

struct RunResult {
  int status = -1;
  std::string out;  // stdout and stderr together
};

// Runs a shell command, stdout and stderr together.
RunResult RunShell(const std::string& cmd) {
  RunResult r;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Runs a script file with quillhost; the ODBC configuration of the test
// process (ODBCSYSINI/ODBCINI) is inherited. `prefix` goes before the
// program (a wrapper such as xvfb-run).
RunResult RunQuillhost(const std::string& script, const std::string& args = "",
                       const std::string& prefix = "") {
  OdbcEnv::Get();
  // unixODBC keeps configuration blocks after the plug-in unloads it; the
  // leak checker of a sanitizer build would count them as the program's.
  return RunShell("ASAN_OPTIONS=detect_leaks=0 " + prefix + std::string(QUILL_BIN_DIR) + "/quillhost " + script +
                  " " + args);
}

class Scripts : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!std::filesystem::exists(std::string(QUILL_BIN_DIR) + "/quillhost"))
      GTEST_SKIP() << "quillhost is not built";
    dir = std::filesystem::temp_directory_path() /
          ("quill-scripts-" + std::to_string(::getpid()) + "-" + DriverName(driver()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  // Runs `code` with the data source, user and password as arg[1..3].
  RunResult Run(const std::string& code) {
    std::string path = (dir / "script.lua").string();
    std::ofstream(path) << code;
    return RunQuillhost(path, "'" + ds().dsn + "' '" + ds().user + "' '" + ds().password + "'");
  }
  std::filesystem::path dir;
};

TEST_P(Scripts, OutArgumentsAreWrittenBackToHostVariables) {
  RunResult r = Run(R"(
    local dsn, user, password = arg[1], arg[2], arg[3]
    local cnx = QL_Connect(user, password, dsn)
    assert(cnx == 10001, "connect: " .. tostring(cnx))
    local st = QL_AllocStatement(cnx)
    assert(QL_ExecDirect(st, "SELECT 42 AS answer") == 1)
    host.var("vName", "string", 40, "")
    host.var("vType", "integer", 0)
    print("describe", QL_DescribeColumn(st, 1, "vName", "vType"), host.get("vName"), host.get("vType") ~= 0)
    host.var("vInfo", "text", "")
    QL_GetInfo(cnx, 17, "vInfo")
    print("info name", host.get("vInfo"))
    print("function", QL_GetFunction(cnx, 13, "vInfo"), host.get("vInfo"))
    host.var("vSql", "text", "SELECT 1")
    QL_NativeSql(cnx, "vSql")
    print("native", host.get("vSql"))
    print("fetch", QL_Fetch(st), QL_Fetch(st))
    QL_Disconnect(cnx)
  )");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("describe\t1\tanswer\ttrue"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("info name\tSQL_DBMS_NAME"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("function\t1\tSQLFetch"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("native\tSELECT 1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("fetch\t1\t0"), std::string::npos) << r.out;
}

TEST_P(Scripts, ErrorsOfBothKindsReachALuaMethod) {
  RunResult r = Run(R"(
    local dsn, user, password = arg[1], arg[2], arg[3]
    host.method("OnError", function(code, kind, message, info, sqlstate)
      print(string.format("error %d/%d [%s] %s", kind, code, sqlstate, message))
    end)
    QL_SetErrorMethod("OnError")
    local cnx = QL_Connect(user, password, dsn)
    local st = QL_AllocStatement(cnx)
    print("exec", QL_ExecDirect(st, "SELEC 1"))
    print("fetch", QL_Fetch(st + 1))
    print("prepare", QL_Prepare(st, ""))
  )");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("error 300/"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("exec\t-1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("error 200/1015 []"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("fetch\t-1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("error 200/1001 []"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("alert"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(AllDrivers, Scripts, AllDrivers(), DriverParamName);

// The demo host method of the README on the fixture's "demo" data source
// (SQLite), twice: it leaves the database ready for another run.
TEST(DemoScript, RunsTwiceOnTheSqliteDemoSource) {
  if (!std::filesystem::exists(std::string(QUILL_BIN_DIR) + "/quillhost"))
    GTEST_SKIP() << "quillhost is not built";
  ASSERT_EQ(OdbcEnv::Get().demoDsn(), "demo");
  const std::string demo = std::string(QUILL_SOURCE_DIR) + "/examples/demo.lua";
  for (int run = 0; run < 2; ++run) {
    RunResult r = RunQuillhost(demo);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Connection 10001 to SQLite"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Statement 1001 inserted 3 rows into staff"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Raise of 5% for 2 people under 40"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SELECT into arrays: 3 columns, 3 rows"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Ann         4410.52  2019-03-01"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Hired before 2020: 2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("OnError: 300/1 [S1000] [SQLite]no such table: no_such_table"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("OnError: 200/1015 []"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("OnError: 200/1014 []"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Disconnected; 3 errors reported"), std::string::npos) << r.out;
  }
}

// The context example of docs/contexts.md, whose output the guide shows: the
// output is compared whole, twice (it recreates its table).
TEST(ContextsScript, PrintsTheOutputTheGuideShows) {
  if (!std::filesystem::exists(std::string(QUILL_BIN_DIR) + "/quillhost"))
    GTEST_SKIP() << "quillhost is not built";
  const std::string script = std::string(QUILL_SOURCE_DIR) + "/examples/contexts.lua";
  const std::string expected =
        "Context 101 on FROM parts, ORDER BY code\n"
        "Open: 1\n"
        "  first        1 row: 1 Bolt     0.25 2024-01-15\n"
        "  next         1 row: 2 Nut      0.10 2024-02-01\n"
        "  last         1 row: 4 Hinge    3.50 2024-03-05\n"
        "  absolute 2   1 row: 2 Nut      0.10 2024-02-01\n"
        "  absolute 9   0 rows\n"
        "Loaded 4 rows as records 1,2,3,4: Bolt, Nut, Washer, Hinge\n"
        "Update: 1\n"
        "Insert: 1\n"
        "Delete of Washer: 1\n"
        "  OnError: 200/1061 [] No row was written: the row last fetched no longer exists, or no row is current because the fetch ran out of rows. Fetch the row again before updating or deleting it.\n"
        "Update after the last row: -1\n"
        "Table parts:\n"
        "  1 Bolt\n"
        "  2 Nut M8 'hex'\n"
        "  4 Hinge\n"
        "  5 Spring\n"
        "Saved context 101 as a block, loaded back as context 103 (FROM parts)\n";
  for (int run = 0; run < 2; ++run) {
    RunResult r = RunQuillhost(script);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, expected);
  }
}

}  // namespace
}  // namespace quilltest

namespace quilltest {
namespace {

// examples/tables.lua on the "demo" source, twice (the second run drops the
// SQL table the first made): host table -> SQL table -> host table and back.
TEST(TablesScript, RoundTripRunsTwiceOnTheSqliteDemoSource) {
  if (!std::filesystem::exists(std::string(QUILL_BIN_DIR) + "/quillhost"))
    GTEST_SKIP() << "quillhost is not built";
  ASSERT_EQ(OdbcEnv::Get().demoDsn(), "demo");
  const std::string script = std::string(QUILL_SOURCE_DIR) + "/examples/tables.lua";
  for (int run = 0; run < 2; ++run) {
    RunResult r = RunQuillhost(script);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("OnError"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("QL_CreateSqlTable: 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  CREATE TABLE Staff(Name varchar(20) NOT NULL,Age smallint NULL,Salary double NULL,"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  CREATE UNIQUE INDEX Staff_Name1 ON Staff (Name)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Inserted 3 rows"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("QL_CreateHostTable: 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Salary   real\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Badge    longint\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Active   boolean\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("7 columns, 3 records"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Chloé   45   1234567.89  1003 true"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace quilltest

namespace quilltest {
namespace {

// examples/context_dialog.lua: contexts defined, saved and loaded through the
// definition dialog by the scripted user, opened and fetched on each driver.
const char kContextDialogOutput[] =
    "Defined context 101 (OK = 1), WHERE price < 1\n"
    "  rows: 1 Bolt 0.25, 2 Nut 0.50\n"
    "Saving session: 0 (OK = 0)\n"
    "Loaded in the dialog: context 102 (OK = 1)\n"
    "  rows: 1 Bolt 0.25, 2 Nut 0.50, 3 Hinge 3.50\n"
    "Loaded from the file: context 103, WHERE code <> 2\n"
    "  rows: 1 Bolt 0.25, 3 Hinge 3.50\n";

std::string ContextDialogScript() { return std::string(QUILL_SOURCE_DIR) + "/examples/context_dialog.lua"; }

TEST_P(Scripts, ContextDialogExampleDefinesSavesAndLoadsContexts) {
  const std::string args = "'" + ds().dsn + "' '" + ds().user + "' '" + ds().password + "'";
  RunResult r = RunQuillhost(ContextDialogScript(), args, "QUILL_HEADLESS=1 ");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, kContextDialogOutput);
}

// The same host method on a real X display (Xvfb), with screenshots of the
// clause dialog and of the definition dialog behind the put-file dialog,
// copied to screenshots/ of the build tree.
TEST(ContextDialogScript, RunsUnderXvfb) {
  if (!std::filesystem::exists(std::string(QUILL_BIN_DIR) + "/quillhost"))
    GTEST_SKIP() << "quillhost is not built";
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  ASSERT_EQ(OdbcEnv::Get().demoDsn(), "demo");
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("quill-xvfb-shots-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  RunResult r = RunQuillhost(ContextDialogScript(), "demo '' '' '" + folder.string() + "'",
                             "xvfb-run -a -s '-screen 0 1024x768x24' env -u QUILL_HEADLESS ");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, kContextDialogOutput);
  const std::filesystem::path shots = std::filesystem::path(QUILL_BIN_DIR).parent_path() / "screenshots";
  std::filesystem::create_directories(shots);
  for (const char* name : {"clauses_opened.png", "definition_saving.png"}) {
    ASSERT_TRUE(std::filesystem::exists(folder / name)) << name;
    EXPECT_GT(std::filesystem::file_size(folder / name), 10000u) << name;
    std::filesystem::copy_file(folder / name, shots / (std::string("xvfb_") + name),
                               std::filesystem::copy_options::overwrite_existing);
  }
  std::filesystem::remove_all(folder);
}

// examples/trace.lua with `quillhost --trace FILE`: the trace window opens
// before the script and FILE receives the trace through the window's menu.
class TraceScript : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(std::string(QUILL_BIN_DIR) + "/quillhost"))
      GTEST_SKIP() << "quillhost is not built";
    ASSERT_EQ(OdbcEnv::Get().demoDsn(), "demo");
    dir = std::filesystem::temp_directory_path() / ("quill-trace-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  // quillhost with its preferences (the window's placement) in the test's folder.
  RunResult Run(const std::string& options) {
    const std::string script = std::string(QUILL_SOURCE_DIR) + "/examples/trace.lua";
    return RunQuillhost("--trace " + options + " " + script);
  }
  std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::path dir;
};

TEST_F(TraceScript, TheTraceFileShowsEachCommandItsParametersResultAndErrorButNoPassword) {
  const std::filesystem::path file = dir / "trace.txt";
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  RunResult r = Run(file.string());
  ::unsetenv("XDG_CONFIG_HOME");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("failing SELECT: -1"), std::string::npos) << r.out;
  const std::string trace = ReadFile(file);
  // Blocks: an empty line, the name cut before its argument kinds, the
  // labelled parameters, the result.
  const char* blocks[] = {
      "\r\n\r\nQL_Connect\r\nUser name: tracer\r\nData source: demo\r\nResult: 10001\r\n",
      "\r\n\r\nQL_Prepare\r\nStatement ID: 1001\r\nSQL text: INSERT INTO tools (code, label) VALUES (?, ?)\r\n"
      "Result: 1\r\n",
      "\r\n\r\nQL_BindParameter\r\nStatement ID: 1001\r\nColumn or parameter: 2\r\nName: vLabel\r\n"
      "Parameter type: 1\r\nResult: 1\r\n",
      "\r\n\r\nQL_Execute\r\nStatement ID: 1001\r\nResult: 1\r\n",
      "\r\n\r\nQL_SelectIntoArrays\r\nConnection ID: 10001\r\nSQL text: SELECT code, label FROM tools ORDER BY code\r\n"
      "Name: aCode\r\nName: aLabel\r\nRow limit: -1\r\nResult: 2\r\n",
      "\r\n\r\nQL_ContextOpen\r\nConnection ID: 10001\r\nContext ID: 101 (defined)\r\nSQL text: SELECT ",
      "\r\n\r\nQL_ContextFetchFirst\r\nContext ID: 101 (open)\r\nResult: 1\r\n",
      "\r\n\r\nQL_TraceComment\r\nComment: the next statement fails on purpose\r\n",
      "\r\nSQL text: SELECT * FROM no_such_table\r\nError\r\nError code: 1\r\nSQLSTATE: S1000\r\n"
      "Message: [SQLite]no such table: no_such_table (1)\r\nError kind: 300\r\nResult: -1\r\n",
      "\r\n\r\nQL_Disconnect\r\nConnection ID: 10001\r\n",
  };
  for (const char* block : blocks) EXPECT_NE(trace.find(block), std::string::npos) << block << "\n---\n" << trace;
  EXPECT_EQ(trace.find("not-in-the-trace"), std::string::npos);
  EXPECT_EQ(trace.find("(S;"), std::string::npos);
  EXPECT_EQ(trace.find(":L\r"), std::string::npos);
}

TEST_F(TraceScript, AnOldHostGetsNoWindowAndTheScriptDoesNotRun) {
  const std::filesystem::path file = dir / "trace.txt";
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  RunResult r = Run(file.string() + " --host-version 0x04FF");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("--trace: the trace window did not open"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("failing SELECT"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace quilltest
