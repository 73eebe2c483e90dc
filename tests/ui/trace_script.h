// A host method in Lua that traces through the window's menus (ui.menu), run
// by quillhost headless or on an X display; what its trace file must hold.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace uitest {

// arg[1]: a folder for the trace file and the screenshot.
inline const char* kTraceMenuScript = R"lua(
local dir = arg[1]
ui.respond(-6043, function(d) d:type(4, dir .. "/trace.txt"); d:click(1) end)
ui.respond(11771, function(d) d:click(1) end)  -- the error alert, on a display too
QL_OpenTrace()
QL_TraceComment("written before the file")
assert(ui.menu(11761, 1), "Save to File was not taken")
QL_Connect("ann", "secret-pw", "nosuchdsn")
assert(ui.menu(11762, 1), "Parameters off was not taken")
QL_TraceComment("not traced: parameters are off")
assert(ui.menu(11762, 1), "Parameters on was not taken")
QL_TraceComment("parameters again")
assert(ui.screenshot(dir .. "/trace_window.png"), "no screenshot")
assert(ui.menu(11761, 2), "Stop Saving was not taken")
QL_TraceComment("after stopping")
assert(ui.menu(11761, 8), "Close was not taken")
print("trace script done")
)lua";

struct ScriptRun {
  int status = -1;
  std::string out;  // stdout and stderr
};

// Runs quillhost on `script` (written into `dir`) with `env` before it.
inline ScriptRun RunTraceScript(const std::filesystem::path& dir, const std::string& env) {
  const std::filesystem::path script = dir / "trace_menu.lua";
  std::ofstream(script) << kTraceMenuScript;
  const std::string cmd = env + " ASAN_OPTIONS=detect_leaks=0 XDG_CONFIG_HOME='" + (dir / "config").string() + "' " +
                          std::string(QUILL_BIN_DIR) + "/quillhost '" + script.string() + "' '" + dir.string() +
                          "' 2>&1";
  ScriptRun r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace uitest

namespace uitest {

// The trace file of kTraceMenuScript: the log from before the file first, the
// command blocks while saving, parameters switched off and on by the menu,
// nothing after Stop Saving, never the password.
inline void ExpectMenuDrivenTrace(const std::string& t) {
  const auto npos = std::string::npos;
  const std::size_t first = t.find("Comment: written before the file\r\n");
  EXPECT_NE(first, npos) << "the log so far comes first\n" << t;
  EXPECT_LT(first, t.find("QL_Connect\r\n"));
  EXPECT_NE(t.find("User name: ann\r\nData source: nosuchdsn\r\n"), npos) << t;
  EXPECT_NE(t.find("SQLSTATE: IM002\r\n"), npos) << "the error with its SQLSTATE";
  EXPECT_EQ(t.find("secret-pw"), npos) << "the password is never traced";
  EXPECT_EQ(t.find("not traced"), npos) << "parameters were off";
  EXPECT_NE(t.find("QL_TraceComment\r\n\r\nQL_TraceComment\r\nComment: parameters again\r\n"), npos) << t;
  EXPECT_EQ(t.find("after stopping"), npos) << "the file was stopped";
}

}  // namespace uitest
