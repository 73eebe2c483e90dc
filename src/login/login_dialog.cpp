#include "login/login_dialog.h"

#include <sqlext.h>

#include <string>

#include "errors/errors.h"
#include "host/host_values.h"
#include "login/remembered.h"
#include "odbc/connections.h"
#include "odbc/odbc_api.h"
#include "secrets/secret_store.h"
#include "text/counted.h"
#include "toolbox/dialogs.h"
#include "toolbox/events.h"
#include "toolbox/menus.h"
#include "toolbox/resources.h"
#include "trace/trace.h"
#include "ui/dialog_helpers.h"
#include "ui/prefs.h"

namespace quill {

namespace {

constexpr std::int16_t kLoginDialog = 11760;
constexpr std::int16_t kSourceMenu = 11862;
constexpr std::int16_t kLoginTexts = 11785;  // 1: no secret service, 2: secret label
enum : std::int16_t {
  kConnectItem = 1, kCancelItem = 2, kSourceItem = 4, kUserItem = 6, kPasswordItem = 8,
  kRememberUserItem = 10, kRememberPasswordItem = 11, kNoSecretsItem = 12,
};

// Zeroing that the compiler may not drop.
void Wipe(Byte* bytes, std::size_t n) {
  volatile Byte* v = bytes;
  while (n--) *v++ = 0;
}

// A counted password, wiped when it goes.
struct SecretText {
  Byte text[kCountedStorage] = {0};
  SecretText() = default;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { Wipe(text, sizeof text); }
};

// Menu 11862 with one item per data source of the driver manager, in the
// pop-up list while the dialog is up.
class SourceMenu {
 public:
  SourceMenu() : menu_(tb::GetMenu(kSourceMenu)) {
    if (menu_ == nullptr) return;
    Fill();
    tb::InsertMenu(menu_, tb::hierMenu);
  }
  ~SourceMenu() {
    if (menu_ == nullptr) return;
    tb::DeleteMenu(kSourceMenu);
    tb::DisposeMenu(menu_);
  }
  SourceMenu(const SourceMenu&) = delete;
  SourceMenu& operator=(const SourceMenu&) = delete;
  tb::MenuHandle get() const { return menu_; }

 private:
  // Any answer but success ends the list, as the end of the data does.
  void Fill() {
    static const Byte kPlaceholder[] = {1, ' '};
    Byte name[kCountedStorage];
    Byte description[kCountedStorage];
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (OdbcSucceeded(OdbcDataSources(OdbcEnvironment(), direction, name, description))) {
      direction = SQL_FETCH_NEXT;
      // The name is set after the item exists: no character of it is taken
      // as a menu metacharacter.
      tb::AppendMenu(menu_, kPlaceholder);
      tb::SetMenuItemText(menu_, tb::CountMenuItems(menu_), name);
    }
  }
  tb::MenuHandle menu_;
};

// The dialog, placed and shown, the current port while it lives.
class ShownDialog {
 public:
  ShownDialog() : port_(tb::GetPort()), dialog_(GetPluginDialog(kLoginDialog)) {
    if (dialog_ == nullptr) return;
    CenterDialog(dialog_);
    tb::SetPort(dialog_);
  }
  ~ShownDialog() {
    if (dialog_ != nullptr) tb::DisposeDialog(dialog_);
    tb::SetPort(port_);
  }
  ShownDialog(const ShownDialog&) = delete;
  ShownDialog& operator=(const ShownDialog&) = delete;
  tb::DialogPtr get() const { return dialog_; }

 private:
  tb::GrafPtr port_;
  tb::DialogPtr dialog_;
};

// The preferences file as the current resource file, closed (and so
// written) when it goes; the previous current file comes back.
class PrefsFile {
 public:
  PrefsFile() : previous_(tb::CurResFile()), file_(OpenPrefsFile()) {}
  ~PrefsFile() {
    if (file_ != -1) tb::CloseResFile(file_);
    if (previous_ != -1) tb::UseResFile(previous_);
  }
  PrefsFile(const PrefsFile&) = delete;
  PrefsFile& operator=(const PrefsFile&) = delete;
  bool open() const { return file_ != -1; }
  tb::ResFileRef ref() const { return file_; }

 private:
  tb::ResFileRef previous_;
  tb::ResFileRef file_;
};

struct LoginState {
  std::int16_t chosen = 0;  // menu item, 0 = none
  bool rememberUser = false;
  bool rememberPassword = false;
  bool secretsAvailable = false;
  std::string reference;    // of the remembered password, when 11766 holds one
};

// Without a preferences file nothing is read: the current resource file is
// then another one.
bool ReadRemembered(const PrefsFile& prefs, std::int16_t number, Byte* text) {
  text[0] = 0;
  return prefs.open() && ReadStringResource(number, text);
}

void ChooseSource(tb::DialogPtr d, const PrefsFile& prefs, tb::MenuHandle menu, LoginState* s) {
  Byte last[kCountedStorage];
  ReadRemembered(prefs, kLastDataSource, last);
  s->chosen = FindMenuItem(menu, last);
  if (s->chosen == 0 && tb::CountMenuItems(menu) > 0) s->chosen = 1;
  if (s->chosen != 0) {
    SetItemValue(d, kSourceItem, s->chosen);
  } else {
    SetItemHilite(d, kConnectItem, kHiliteInactive);
  }
}

void LoadUser(tb::DialogPtr d, const PrefsFile& prefs, LoginState* s) {
  Byte user[kCountedStorage];
  if (ReadRemembered(prefs, kRememberedUser, user)) SetItemText(d, kUserItem, user);
  s->rememberUser = user[0] != 0;
  SetItemValue(d, kRememberUserItem, s->rememberUser ? 1 : 0);
  if (!s->rememberUser) SetItemHilite(d, kRememberPasswordItem, kHiliteInactive);
}

// The remembered password: through its reference in the secret service, or
// as it is when an older version kept it plain. Remembering it again is
// offered only while the secret service answers.
void LoadPassword(tb::DialogPtr d, const PrefsFile& prefs, SecretStore* secrets, LoginState* s) {
  tb::SetDialogItemMasked(d, kPasswordItem, true);
  SecretText stored;
  SecretText password;
  if (ReadRemembered(prefs, kRememberedPassword, stored.text)) {
    const std::string_view reference = SecretReferenceOf(stored.text);
    if (reference.empty()) {
      CopyCounted(stored.text, password.text);
    } else {
      s->reference = std::string(reference);
      std::string found;
      if (secrets->Lookup(reference, &found) && found.size() <= 255) SetCounted(password.text, found);
      WipeString(&found);
    }
  }
  SetItemText(d, kPasswordItem, password.text);
  if (!s->secretsAvailable) {
    SetItemHilite(d, kRememberPasswordItem, kHiliteInactive);
    Byte note[kCountedStorage];
    tb::GetIndString(note, kLoginTexts, 1);
    SetItemText(d, kNoSecretsItem, note);
    return;
  }
  // Only with the user name: a password is never remembered without it.
  s->rememberPassword = s->rememberUser && password.text[0] != 0;
  SetItemValue(d, kRememberPasswordItem, s->rememberPassword ? 1 : 0);
}

// The standard filter; a click on the password box while it is inactive
// (the user box is off, or no secret service answers) sounds a beep, since
// the box itself does not answer it.
bool LoginFilter(tb::DialogPtr d, tb::EventRecord* event, std::int16_t* itemHit) {
  const bool handled = StandardFilter(d, event, itemHit);
  if (event->what == tb::mouseDown && !IsItemActive(d, kRememberPasswordItem)) {
    tb::Rect box;
    GetItemRect(d, kRememberPasswordItem, &box);
    if (tb::PtInRect(LastClick().where, &box)) tb::SysBeep(5);
  }
  return handled;
}

// The modal loop; true when it ended with Connect.
bool RunLoop(tb::DialogPtr d, LoginState* s) {
  for (;;) {
    std::int16_t hit = 0;
    tb::ModalDialog(LoginFilter, &hit);
    if (hit == kConnectItem) return true;
    if (hit == kCancelItem) return false;
    if (hit == kSourceItem) {
      tb::ControlHandle popUp = GetItemControl(d, kSourceItem);
      const std::int16_t value = popUp ? tb::GetControlValue(popUp) : 0;
      if (value != 0) {
        s->chosen = value;
        InvalidateItem(d, kSourceItem);
      }
      SetItemHilite(d, kConnectItem, s->chosen != 0 ? kHiliteActive : kHiliteInactive);
    } else if (hit == kRememberUserItem) {
      if (s->rememberUser) {
        SetItemHilite(d, kRememberPasswordItem, kHiliteInactive);
        s->rememberPassword = false;
        SetItemValue(d, kRememberPasswordItem, 0);
      } else if (s->secretsAvailable) {
        SetItemHilite(d, kRememberPasswordItem, kHiliteActive);
      }
      s->rememberUser = !s->rememberUser;
      SetItemValue(d, kRememberUserItem, s->rememberUser ? 1 : 0);
    } else if (hit == kRememberPasswordItem) {
      if (s->rememberUser && s->secretsAvailable) {
        s->rememberPassword = !s->rememberPassword;
        SetItemValue(d, kRememberPasswordItem, s->rememberPassword ? 1 : 0);
      } else {
        tb::SysBeep(5);
      }
    }
  }
}

// The label the desktop shows beside the kept password.
std::string SecretLabel(const Byte* source, const Byte* user) {
  Byte prefix[kCountedStorage];
  tb::GetIndString(prefix, kLoginTexts, 2);
  return CountedToString(prefix) + CountedToString(user) + "@" + CountedToString(source);
}

// 11766 after Connect: the password goes to the secret service and the file
// keeps its reference; otherwise the reference and its secret go.
void RememberPassword(SecretStore* secrets, const LoginState& s, const Byte* source, const Byte* user,
                      const Byte* password) {
  if (!s.rememberPassword) {
    if (!s.reference.empty()) secrets->Clear(s.reference);
    RemoveStringResource(kRememberedPassword);
    return;
  }
  const std::string reference = s.reference.empty() ? NewSecretReference() : s.reference;
  if (!secrets->Store(reference, SecretLabel(source, user), CountedView(password))) {
    RemoveStringResource(kRememberedPassword);
    ReportError(kErrPasswordNotKept);
    return;
  }
  Byte value[kCountedStorage];
  MakeSecretReference(reference, value);
  SaveStringResource(kRememberedPassword, value);
}

void Remember(SecretStore* secrets, const LoginState& s, const Byte* source, const Byte* user,
              const Byte* password) {
  PrefsFile prefs;
  if (!prefs.open()) return;
  if (s.chosen != 0) {
    SaveStringResource(kLastDataSource, source);
  } else {
    RemoveStringResource(kLastDataSource);
  }
  if (s.rememberUser) {
    SaveStringResource(kRememberedUser, user);
  } else {
    RemoveStringResource(kRememberedUser);
  }
  RememberPassword(secrets, s, source, user, password);
  tb::UpdateResFile(prefs.ref());
}

}  // namespace

std::int32_t LoginDialog() {
  SourceMenu menu;
  if (menu.get() == nullptr) {
    tb::SysBeep(1);
    return 0;
  }
  // Asked before the dialog is shown: the service may take a moment to answer.
  SecretStore secrets;
  LoginState state;
  state.secretsAvailable = secrets.available();
  Byte source[kCountedStorage] = {0};
  Byte user[kCountedStorage] = {0};
  SecretText password;
  bool connect = false;
  {
    ShownDialog shown;
    tb::DialogPtr d = shown.get();
    if (d == nullptr) {
      SetOkVariable(0);
      return 0;
    }
    {
      PrefsFile prefs;
      tb::ShowWindow(d);
      ChooseSource(d, prefs, menu.get(), &state);
      LoadUser(d, prefs, &state);
      LoadPassword(d, prefs, &secrets, &state);
    }
    connect = RunLoop(d, &state);
    if (connect) {
      if (state.chosen != 0) tb::GetMenuItemText(menu.get(), state.chosen, source);
      GetItemText(d, kUserItem, user);
      GetItemText(d, kPasswordItem, password.text);
      Remember(&secrets, state, source, user, password.text);
    }
  }
  SetOkVariable(connect ? 1 : 0);
  if (!connect) return 0;
  // What the connect command traces of its arguments; never the password.
  TraceUserName(user);
  TraceDataSourceName(source);
  return SqlConnectCommand(user, password.text, source);
}

}  // namespace quill
