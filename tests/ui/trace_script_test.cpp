// quillhost tracing headless: a host method drives the trace window's menus
// with ui.menu and gets a trace file. (The same script on an X display is in
// x11_test.cpp.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fixtures/odbc_env.h"
#include "trace_script.h"
#include "ui_fixture.h"

namespace {
namespace fs = std::filesystem;

// The folder name carries the process id, so two test processes running at once don't write into
// the same trace file.
TEST(TraceScript, MenusDriveTheTraceFileHeadless) {
  if (!fs::exists(std::string(QUILL_BIN_DIR) + "/quillhost")) GTEST_SKIP() << "quillhost is not built";
  const fs::path dir = fs::temp_directory_path() / ("quill-trace-script-" + std::to_string(getpid()));
  // Clears what an earlier run with the same process id may have left; a stale trace.txt could
  // otherwise satisfy the checks below.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const uitest::ScriptRun r = uitest::RunTraceScript(dir, "QUILL_HEADLESS=1");
  // The status stays -1 when the shell could not be started or ended by a signal, so those cases
  // fail here too, with the collected output shown.
  EXPECT_EQ(r.status, 0) << r.out;
  // The script prints this as its last statement, and a failed Lua assert would end it earlier, so
  // the text shows that each menu choice was taken.
  EXPECT_NE(r.out.find("trace script done"), std::string::npos) << r.out;
  // ReadFile gives an empty string for a missing file, which then fails the searches for expected
  // text.
  uitest::ExpectMenuDrivenTrace(uitest::ReadFile(dir / "trace.txt"));
  EXPECT_TRUE(fs::exists(dir / "trace_window.png"));
  fs::remove_all(dir);
}

}  // namespace

namespace {

// A host method against SQLite that connects, prepares, binds, executes,
// fetches into arrays, opens a context and fails once, with the window open:
// the window's screenshot for the eye, and its trace file for the test.
const char* kRealTraceScript = R"lua(
local dsn, dir = arg[1], arg[2]
host.method("OnError", function(code, kind, message, info, sqlstate) end)
QL_SetErrorMethod("OnError")
ui.respond(-6043, function(d) d:type(4, dir .. "/real.txt"); d:click(1) end)
QL_OpenTrace()
assert(ui.menu(11761, 1), "Save to File was not taken")
local cnx = QL_Connect("", "", dsn)
assert(cnx > 10000, "no connection to " .. dsn)
local st = QL_AllocStatement(cnx)
QL_ExecDirect(st, "DROP TABLE IF EXISTS trace_staff")
QL_ExecDirect(st, "CREATE TABLE trace_staff (name VARCHAR(20), age INTEGER)")
host.var("vName", "string", "Ann")
host.var("vAge", "longint", 34)
QL_Prepare(st, "INSERT INTO trace_staff VALUES (?, ?)")
QL_BindParameter(st, 1, "vName", 1, 0)
QL_BindParameter(st, 2, "vAge", 1, 1)
QL_Execute(st)
host.set("vName", "Bob"); host.set("vAge", 27)
QL_Execute(st)
host.array("aNames", "string[]", 20)
host.array("aAges", "longint[]")
QL_SelectIntoArrays(cnx, "SELECT name, age FROM trace_staff ORDER BY name", -1, "aNames", "aAges")
local staff = host.table("Staff", {{"Name", "alpha", 20}, {"Age", "longint"}})
local ctx = QL_ContextCreate("", 0, 0, 0)
QL_ContextBind(ctx, "trace_staff.name", "[Staff]Name")
QL_ContextBind(ctx, "age", "[Staff]Age")
QL_ContextOpen(cnx, ctx)
QL_ContextClose(ctx)
QL_ExecDirect(st, "SELECT * FROM no_such_table")
assert(ui.screenshot(dir .. "/trace_window.png"), "no screenshot")
print("real trace done")
)lua";

// The command sets no QUILL_HEADLESS, so quillhost inherits whatever display setting the test
// process has.
TEST(TraceScript, RealTraceOfASqliteSessionWithItsScreenshot) {
  if (!fs::exists(std::string(QUILL_BIN_DIR) + "/quillhost")) GTEST_SKIP() << "quillhost is not built";
  // Must come before popen, since the child process needs the configuration for the connection.
  const std::string dsn = quilltest::OdbcEnv::Get().sqliteDsn();  // writes the ODBC configuration
  const fs::path dir = fs::temp_directory_path() / ("quill-trace-real-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path script = dir / "real.lua";
  std::ofstream(script) << kRealTraceScript;
  // The paths are quoted for the shell but the data source name is not, so it has to be a single
  // shell word. With 2>&1 a Lua error also lands in `out`.
  const std::string cmd = "ASAN_OPTIONS=detect_leaks=0 XDG_CONFIG_HOME='" + (dir / "config").string() + "' " +
                          std::string(QUILL_BIN_DIR) + "/quillhost '" + script.string() + "' " + dsn + " '" +
                          dir.string() + "' 2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  // Reads to the end of the pipe before pclose waits; a child blocked on a full pipe would never
  // exit.
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = ::pclose(p);
  // WEXITSTATUS has a meaning only after a normal exit, hence the order of the two tests.
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
  const std::string t = uitest::ReadFile(dir / "real.txt");
  // The CR LF in each pattern requires the command's name to end its line, so a name in the middle
  // of a message does not count.
  for (const char* block : {"QL_Connect\r\n", "QL_Prepare\r\n", "QL_BindParameter\r\n", "QL_Execute\r\n",
                            "QL_SelectIntoArrays\r\n", "QL_ContextOpen\r\n", "QL_ExecDirect\r\n"})
    EXPECT_NE(t.find(block), std::string::npos) << block << "\n" << t;
  EXPECT_NE(t.find("no such table"), std::string::npos) << "the failure with its message\n" << t;
  // The picture is copied out before its folder is removed. copy_file throws if the script left no
  // screenshot, which also fails the test.
  const fs::path shot = fs::path(uitest::ScreenshotDir()) / "trace_window.png";
  fs::copy_file(dir / "trace_window.png", shot, fs::copy_options::overwrite_existing);
  EXPECT_GT(fs::file_size(shot), 5000u);
  fs::remove_all(dir);
}

}  // namespace
