// quillhost tracing headless: a host method drives the trace window's menus
// with ui.menu and gets a trace file. (The same script on an X display is in
// x11_test.cpp.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "trace_script.h"
#include "ui_fixture.h"

namespace {
namespace fs = std::filesystem;

TEST(TraceScript, MenusDriveTheTraceFileHeadless) {
  if (!fs::exists(std::string(QUILL_BIN_DIR) + "/quillhost")) GTEST_SKIP() << "quillhost is not built";
  const fs::path dir = fs::temp_directory_path() / ("quill-trace-script-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const uitest::ScriptRun r = uitest::RunTraceScript(dir, "QUILL_HEADLESS=1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("trace script done"), std::string::npos) << r.out;
  uitest::ExpectMenuDrivenTrace(uitest::ReadFile(dir / "trace.txt"));
  EXPECT_TRUE(fs::exists(dir / "trace_window.png"));
  fs::remove_all(dir);
}

}  // namespace
