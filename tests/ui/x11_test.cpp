// The X11 backend under Xvfb: a real window shows the desktop, and keys and
// clicks sent to it arrive as Toolbox events.
// gtest first: the X11 headers define macros (None, Bool) that its headers use as names.
#include "ui_fixture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "trace/trace_window.h"
#include "trace_script.h"

namespace {
using namespace tb;
using uitest::PStr;
using uitest::UiTest;

// Runs each test against a private X server and watches the result from a second connection. SetUp
// forks the server and polls until probe_ connects, and only then points the Toolbox screen at the
// same display. Tests draw with Toolbox calls and read pixels back over probe_, or push X events
// with Send and collect them as Toolbox events with WaitFor. TearDown leaves the display before
// Reap stops the server; pid_ is above zero only while a child must still be reaped.
class X11Test : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // A display number of our own (the server's -displayfd choice races with
    // other servers starting at the same moment), polled until it answers.
    for (int attempt = 0; attempt < 4 && !probe_; ++attempt) {
      // Numbers fall in 100 to 499: process 1234 tries 134 first, then 231, so parallel test
      // processes seldom meet on one display.
      int number = 100 + int((getpid() + attempt * 97) % 400);
      if (access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0) continue;
      display_ = ":" + std::to_string(number);
      pid_ = fork();
      if (pid_ == 0) {
        if (FILE* log = std::fopen(LogPath().c_str(), "w")) dup2(fileno(log), 2);
        execlp("Xvfb", "Xvfb", display_.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        // Reached only when exec fails. _exit skips the exit handlers inherited from the parent,
        // and 127 tells the polling loop why.
        _exit(127);
      }
      for (int i = 0; i < 100 && !probe_; ++i) {
        int status = 0;
        // WNOHANG gives 0 while the server runs. A match means it has exited and been reaped, so
        // pid_ is cleared to keep Reap from signalling a reused number.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
            GTEST_SKIP() << "Xvfb is not available (install the xvfb package)";
          break;
        }
        // Null until the server accepts connections; with 30 ms between tries, the loop sleeps
        // about three seconds at most.
        probe_ = XOpenDisplay(display_.c_str());
        if (!probe_) usleep(30000);
      }
      // A server that never answered is stopped before the next attempt overwrites pid_.
      if (!probe_) Reap();
    }
    ASSERT_NE(probe_, nullptr) << "cannot use an Xvfb display (" << display_ << "): " << ReadLog();
    ASSERT_EQ(SetScreenBackend(ScreenBackend::kX11, display_.c_str()), noErr) << display_;
  }
  static std::string LogPath() { return "/tmp/quill-ui-xvfb-" + std::to_string(getpid()) + ".log"; }
  static std::string ReadLog() {
    std::string text;
    if (FILE* f = std::fopen(LogPath().c_str(), "r")) {
      char buf[512];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      std::fclose(f);
    }
    return text.substr(text.size() > 1500 ? text.size() - 1500 : 0);
  }
  void TearDown() override {
    if (probe_) XCloseDisplay(probe_);
    // Must come while the server is still alive: by default Xlib ends the process when a
    // connection in use breaks.
    SetScreenBackend(ScreenBackend::kHeadless);
    Reap();
    std::remove(LogPath().c_str());
    UiTest::TearDown();
  }
  void Reap() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  void Send(XEvent& ev, long mask) {
    ev.xany.display = probe_;
    ev.xany.window = X11WindowId();
    // The event goes through the server, so it reaches the backend over its own connection. Xlib
    // buffers requests, hence the flush.
    XSendEvent(probe_, X11WindowId(), True, mask, &ev);
    XFlush(probe_);
  }
  bool WaitFor(std::uint16_t mask, EventRecord* ev) {
    // Events arrive from the server asynchronously, so one call may find nothing; 100 empty calls
    // count as failure.
    for (int i = 0; i < 100; ++i)
      if (WaitNextEvent(mask, ev, 1)) return true;
    return false;
  }
  pid_t pid_ = -1;
  std::string display_;
  Display* probe_ = nullptr;
};

TEST_F(X11Test, WindowShowsTheDesktopAndDeliversKeysAndClicks) {
  EXPECT_EQ(CurrentScreenBackend(), ScreenBackend::kX11);
  ASSERT_NE(X11WindowId(), 0u);
  // Top, left, bottom, right: the content covers x 300 to 500 and y 200 to 300, so the pixel at
  // (400, 250) lies inside and the one at (10, 700) outside.
  Rect b{200, 300, 300, 500};
  WindowPtr w = NewWindow(nullptr, &b, PStr("X11"), true, documentProc, InFront(), true, 0);
  SetPort(w);
  RGBColor red{0xFFFF, 0, 0};
  RGBForeColor(&red);
  Rect r{0, 0, 100, 200};
  PaintRect(&r);
  RedrawScreen();
  XSync(probe_, False);
  XImage* img = XGetImage(probe_, X11WindowId(), 400, 250, 1, 1, AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  unsigned long px = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  EXPECT_EQ(px & 0xFFFFFF, 0xFF0000u) << "the window's red content on the X display";
  img = XGetImage(probe_, X11WindowId(), 10, 700, 1, 1, AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  EXPECT_NE(XGetPixel(img, 0, 0) & 0xFFFFFF, 0xFF0000u) << "the desktop around it";
  XDestroyImage(img);

  XEvent key{};
  key.type = KeyPress;
  key.xkey.keycode = XKeysymToKeycode(probe_, XK_q);
  key.xkey.state = 0;
  key.xkey.same_screen = True;
  Send(key, KeyPressMask);
  EventRecord ev;
  ASSERT_TRUE(WaitFor(keyDownMask, &ev));
  EXPECT_EQ(ev.message & charCodeMask, std::uintptr_t('q'));
  key.xkey.keycode = XKeysymToKeycode(probe_, XK_period);
  key.xkey.state = ControlMask;
  Send(key, KeyPressMask);
  ASSERT_TRUE(WaitFor(keyDownMask | autoKeyMask, &ev));
  EXPECT_EQ(ev.message & charCodeMask, std::uintptr_t('.'));
  EXPECT_TRUE(ev.modifiers & cmdKey) << "the control key is the command key";

  XEvent click{};
  click.type = ButtonPress;
  click.xbutton.button = Button1;
  click.xbutton.x = 350;
  click.xbutton.y = 240;
  click.xbutton.same_screen = True;
  Send(click, ButtonPressMask);
  ASSERT_TRUE(WaitFor(mDownMask, &ev));
  EXPECT_EQ(ev.where.h, 350);
  EXPECT_EQ(ev.where.v, 240);
  WindowPtr hit = nullptr;
  EXPECT_EQ(FindWindow(ev.where, &hit), inContent);
  EXPECT_EQ(hit, w);
  click.type = ButtonRelease;
  Send(click, ButtonReleaseMask);
  ASSERT_TRUE(WaitFor(mUpMask, &ev));
}

// quillhost on the X display: the trace window opens in the real X window and
// the host method drives its menus as it does headless.
TEST_F(X11Test, QuillhostTracesThroughTheWindowMenusOnTheDisplay) {
  namespace fs = std::filesystem;
  if (!fs::exists(std::string(QUILL_BIN_DIR) + "/quillhost")) GTEST_SKIP() << "quillhost is not built";
  const fs::path dir = fs::temp_directory_path() / ("quill-trace-x11-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The child inherits QUILL_HEADLESS from the fixture's environment, so it has to be overridden
  // along with the display name.
  const uitest::ScriptRun r = uitest::RunTraceScript(dir, "QUILL_HEADLESS=0 DISPLAY=" + display_);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("trace script done"), std::string::npos) << r.out;
  uitest::ExpectMenuDrivenTrace(uitest::ReadFile(dir / "trace.txt"));
  fs::remove_all(dir);
}

// The help key on a display: the page named by the help resource goes to the
// desktop's viewer (a stand-in xdg-open on PATH records what it was given);
// without a viewer the help beeps.
TEST_F(X11Test, HelpOpensTheShippedPageWithTheDesktopViewer) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("quill-help-x11-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "bin");
  const fs::path seen = dir / "seen.txt";
  {
    std::ofstream viewer(dir / "bin" / "xdg-open");
    // The script writes a temporary file and then renames it, so once seen.txt exists its text is
    // complete. mv needs its full path because PATH will hold only the test's bin directory.
    viewer << "#!/bin/sh\nprintf '%s' \"$1\" > '" << seen.string() << ".tmp' && /bin/mv '" << seen.string()
           << ".tmp' '" << seen.string() << "'\n";
  }
  fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
  // Copied into a string because the pointer from getenv may not survive the setenv calls below.
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  quill::ResetTraceWindow(ref_);
  setenv("PATH", (dir / "bin").c_str(), 1);
  quill::OpenTraceHelp();
  for (int i = 0; i < 200 && !fs::exists(seen); ++i) usleep(10000);
  const std::string page = (fs::path(QUILL_RSRC_PATH).parent_path() / "QuillHelp.html").string();
  std::ifstream in(seen);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, page);
  const int beeps = BeepCount();
  setenv("PATH", (dir / "nothing-here").c_str(), 1);
  quill::OpenTraceHelp();
  EXPECT_EQ(BeepCount(), beeps + 1) << "no viewer: a beep";
  // The environment is shared by the whole process, so later tests need the old search path back.
  setenv("PATH", oldPath.c_str(), 1);
  quill::ResetTraceWindow(-1);
  fs::remove_all(dir);
}

}  // namespace
