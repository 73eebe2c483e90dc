// Shared set-up of the user-interface tests: headless screen, the plug-in's
// resource file open, no responders or windows left over.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "toolbox/dialogs.h"
#include "toolbox/events.h"
#include "toolbox/menus.h"
#include "toolbox/resources.h"
#include "toolbox/screen.h"
#include "toolbox/scripted_user.h"
#include "toolbox/windows.h"

#ifndef QUILL_RSRC_PATH
#define QUILL_RSRC_PATH "Quill.rsrc"
#endif
#ifndef QUILL_BIN_DIR
#define QUILL_BIN_DIR "."
#endif

namespace uitest {

inline std::string ScreenshotDir() {
  std::filesystem::path p = std::filesystem::path(QUILL_BIN_DIR).parent_path() / "screenshots";
  std::filesystem::create_directories(p);
  return p.string();
}

inline void CloseAllWindows() {
  while (tb::WindowPtr w = tb::FirstWindow()) tb::DisposeWindow(w);
}

// A counted string made from C text, for calls that take one.
struct PStr {
  tb::Str255 b;
  PStr(const std::string& s) {  // NOLINT: implicit for brevity in tests
    std::size_t n = std::min<std::size_t>(s.size(), 255);
    b[0] = tb::Byte(n);
    std::memcpy(b + 1, s.data(), n);
  }
  operator const tb::Byte*() const { return b; }  // NOLINT
  std::string str() const { return std::string(reinterpret_cast<const char*>(b + 1), b[0]); }
};

class UiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QUILL_HEADLESS", "1", 0);
    tb::SetScreenBackend(tb::ScreenBackend::kHeadless);
  }
  void SetUp() override {
    tb::SetScreenBackend(tb::ScreenBackend::kHeadless);
    ref_ = tb::OpenResFile(QUILL_RSRC_PATH, tb::fsRdPerm);
    ASSERT_NE(ref_, -1) << "cannot open " << QUILL_RSRC_PATH;
    tb::ClearResponders();
    tb::ClearMenuBar();
    tb::FlushEvents(tb::everyEvent, 0);
  }
  void TearDown() override {
    tb::ClearResponders();
    CloseAllWindows();
    DisposeMenuBarMenus();
    tb::ClearMenuBar();
    tb::FlushEvents(tb::everyEvent, 0);
    if (ref_ != -1) tb::CloseResFile(ref_);
  }
  // Drains pending events (updates, activates) as an application loop would.
  static void Drain() {
    tb::EventRecord ev;
    while (tb::GetNextEvent(tb::everyEvent, &ev)) {
      if (ev.what == tb::updateEvt) {
        tb::WindowPtr w = tb::EventWindow(ev);
        tb::BeginUpdate(w);
        if (tb::DialogPtr d = tb::AsDialog(w)) tb::DrawDialog(d);
        tb::EndUpdate(w);
      }
    }
  }
  // The menus of the menu bar belong to whoever installed them: the tests.
  static void DisposeMenuBarMenus() {
    tb::Handle bar = tb::GetMenuBar();
    if (!bar) return;
    std::int16_t n = 0;
    std::memcpy(&n, *bar, sizeof n);
    std::vector<tb::MenuHandle> menus(std::size_t(n > 0 ? n : 0));
    if (n > 0) std::memcpy(menus.data(), *bar + sizeof n, menus.size() * sizeof(tb::MenuHandle));
    tb::DisposeMenuBar(bar);
    for (tb::MenuHandle m : menus) tb::DisposeMenu(m);
  }
  static bool HasPending() {
    tb::EventRecord ev;
    return tb::EventAvail(tb::everyEvent, &ev);
  }
  tb::ResFileRef ref_ = -1;
};

}  // namespace uitest
