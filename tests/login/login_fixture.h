// The login dialog under the scripted user: the plug-in in the substitute
// host with a preferences folder of its own, the real drivers of the
// fixtures, and the desktop's secret service of tests/login/with_keyring.sh.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "odbc/plugin_session.h"
#include "toolbox/resources.h"
#include "toolbox/menus.h"
#include "toolbox/memory.h"
#include "toolbox/scripted_user.h"

namespace logintest {

using quilltest::PluginSession;

// Skips (or, in CI, fails) a test that needs the secret service when
// with_keyring.sh could not start one.
#define LOGINTEST_REQUIRE_KEYRING()                                               \
  do {                                                                            \
    if (std::getenv("QUILLTEST_KEYRING") == nullptr) {                            \
      const char* why = std::getenv("QUILLTEST_KEYRING_SKIP");                    \
      const std::string reason = std::string("no secret service for the test: ") + \
                                 (why ? why : "not run by tests/login/with_keyring.sh"); \
      ::quilltest::AnnounceSkip(reason);                                          \
      if (::quilltest::ServersRequired()) GTEST_FAIL() << reason;                 \
      GTEST_SKIP() << reason;                                                     \
    }                                                                             \
  } while (0)

// A temporary preferences folder, removed at the end.
class PrefsFolder {
 public:
  PrefsFolder() {
    char pattern[] = "/tmp/quill-login-prefs.XXXXXX";
    dir_ = mkdtemp(pattern) ? pattern : "";
  }
  ~PrefsFolder() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }
  // The file's name for hosts of version 6 and later (item 4 of list 11774).
  std::string file() const { return dir_ + "/Quill ODBC Preferences"; }
  bool exists() const { return std::filesystem::exists(file()); }
  std::string bytes() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string dir_;
};

// String resources of a resource file, read and written directly; the
// current resource file is restored.
class ResourceFile {
 public:
  explicit ResourceFile(const std::string& path) : previous_(tb::CurResFile()) {
    ref_ = tb::OpenResFile(path.c_str(), tb::fsRdWrPerm);
    if (ref_ == -1) {
      tb::CreateResFile(path.c_str());
      ref_ = tb::OpenResFile(path.c_str(), tb::fsRdWrPerm);
    }
  }
  ~ResourceFile() {
    if (ref_ != -1) tb::CloseResFile(ref_);
    if (previous_ != -1) tb::UseResFile(previous_);
  }
  bool open() const { return ref_ != -1; }
  std::optional<std::string> Get(std::int16_t id) {
    tb::UseResFile(ref_);
    tb::Handle h = tb::Get1Resource(tb::kStringType, id);
    if (!h) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(*h);
    std::string s(reinterpret_cast<const char*>(p + 1), p[0]);
    tb::ReleaseResource(h);
    return s;
  }
  void Put(std::int16_t id, const std::string& text) {
    tb::UseResFile(ref_);
    if (tb::Handle old = tb::Get1Resource(tb::kStringType, id)) {
      tb::RemoveResource(old);
      tb::DisposeHandle(old);
    }
    tb::Handle h = tb::NewHandle(static_cast<std::int32_t>(text.size() + 1));
    (*h)[0] = static_cast<char>(text.size());
    std::copy(text.begin(), text.end(), *h + 1);
    static const unsigned char kNoName[1] = {0};
    tb::AddResource(h, tb::kStringType, id, kNoName);
    tb::UpdateResFile(ref_);
  }

 private:
  tb::ResFileRef previous_;
  tb::ResFileRef ref_ = -1;
};

// What the dialog showed when its loop started.
struct Shown {
  std::int16_t items = 0;
  std::int16_t source = 0;          // pop-up value
  std::string sourceText;           // its menu text
  std::int16_t sourceCount = 0;     // menu items
  std::string user, password, note;
  std::int16_t rememberUser = -1, rememberPassword = -1;
  bool okActive = false, passwordBoxActive = false, masked = false;
};

inline Shown Inspect(tb::DialogDriver& d) {
  Shown s;
  s.items = d.count();
  s.source = d.value(4);
  std::int16_t kind;
  void* h;
  tb::Rect box;
  tb::GetDialogItem(d.dialog(), 4, &kind, &h, &box);
  if (tb::MenuHandle m = h ? tb::GetControlPopupMenu(static_cast<tb::ControlHandle>(h)) : nullptr) {
    s.sourceCount = tb::CountMenuItems(m);
    if (s.source > 0) {
      tb::Str255 t;
      tb::GetMenuItemText(m, s.source, t);
      s.sourceText.assign(reinterpret_cast<const char*>(t + 1), t[0]);
    }
  }
  s.user = d.text(6);
  s.password = d.text(8);
  s.note = d.text(12);
  s.rememberUser = d.value(10);
  s.rememberPassword = d.value(11);
  s.okActive = d.active(1);
  s.passwordBoxActive = d.active(11);
  s.masked = d.dialog()->items.size() >= 8 && d.dialog()->items[7].masked;
  return s;
}

// One host session with the plug-in and the preferences folder.
class LoginSession {
 public:
  explicit LoginSession(const PrefsFolder& prefs) {
    hostsim::Settings settings = PluginSession::DefaultSettings();
    settings.prefsFolder = prefs.dir();
    session_ = std::make_unique<PluginSession>(settings);
  }
  ~LoginSession() { tb::ClearResponders(); }
  PluginSession& s() { return *session_; }
  // QL_LoginDialog with `act` as the user; `shown` gets the start state.
  std::int32_t Run(const std::function<void(tb::DialogDriver&)>& act, Shown* shown = nullptr) {
    tb::SetResponder(11760, [&](tb::DialogDriver& d) {
      if (shown) *shown = Inspect(d);
      act(d);
    });
    const std::int32_t id = s().Int("QL_LoginDialog", {});
    tb::ClearResponder(11760);
    return id;
  }
  std::int32_t Ok() { return s().host().GetVariable("OK").integer; }

 private:
  std::unique_ptr<PluginSession> session_;
};

inline std::string Shot(const std::string& name) {
  std::filesystem::path p = std::filesystem::path(QUILL_BIN_DIR).parent_path() / "screenshots";
  std::filesystem::create_directories(p);
  return (p / name).string();
}

}  // namespace logintest
