// The login dialog (QL_LoginDialog) under the scripted user: connecting to
// each driver's data source with what was typed, remembering in the
// preferences file and the secret service, and the rules of the two
// remember boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>
#include <string>

#include "login/remembered.h"
#include "login_fixture.h"
#include "secrets/secret_store.h"
#include "toolbox/events.h"
#include "toolbox/screen.h"

namespace logintest {
namespace {

using quilltest::DataSource;
using quilltest::Driver;
using quilltest::OdbcEnv;

// The item numbers of dialog 11760 that the responders drive. Inspect in login_fixture.h reads the
// same items by bare number (4, 6, 8, 10, 11), so a renumbered item has to change in both places.
// Items 1 (Connect) and 2 (Cancel) are written as plain numbers in the tests.
constexpr std::int16_t kSourceItem = 4, kUserItem = 6, kPasswordItem = 8;
constexpr std::int16_t kRememberUser = 10, kRememberPassword = 11;

// The reference that 11766 holds, or "" when it holds something else.
std::string ReferenceIn(const std::optional<std::string>& value) {
  // A missing resource and a text that is no reference both give "", so the callers assert that
  // the result is not empty before they look up a secret.
  if (!value) return "";
  // SecretReferenceOf takes a counted string: the length byte, then the text. The values come from
  // ResourceFile::Get, which reads a one-byte length, so at most 255 bytes follow and 256 are
  // enough.
  quill::Byte counted[256];
  counted[0] = static_cast<quill::Byte>(value->size());
  std::copy(value->begin(), value->end(), counted + 1);
  return std::string(quill::SecretReferenceOf(counted));
}

std::string SecretOf(const std::string& reference) {
  quill::SecretStore store;
  std::string secret;
  if (!store.Lookup(reference, &secret)) return "<none>";
  return secret;
}

// The servers need the fixture's user and password; SQLite takes and ignores
// any, so a made-up pair is typed there too.
DataSource Credentials(const DataSource& ds) {
  DataSource typed = ds;
  if (typed.user.empty()) typed.user = "ann";
  if (typed.password.empty()) typed.password = "sqlite-pw-7";
  return typed;
}

class LoginConnect : public quilltest::DriverTest {};

// Two sessions share one preferences folder. The first ends with its block, so what the second
// shows can come only from the file and the secret service, not from memory of the first.
TEST_P(LoginConnect, ConnectsWithWhatWasTypedAndTheNextRunNeedsOnlyReturn) {
  LOGINTEST_REQUIRE_KEYRING();
  const DataSource typed = Credentials(ds());
  PrefsFolder prefs;
  Shown first, second;
  {
    LoginSession login(prefs);
    const std::int32_t cnx = login.Run(
        [&](tb::DialogDriver& d) {
          d.choose(kSourceItem, typed.dsn);
          d.type(kUserItem, typed.user);
          d.type(kPasswordItem, typed.password);
          // The clicks go in this order because the password box is inactive until the user box is
          // on; a click on it before that would only beep and nothing would be remembered.
          d.click(kRememberUser);
          d.click(kRememberPassword);
          d.click(1);
        },
        &first);
    // Connection numbers lie above 10000 (the first is 10001), so this one comparison rules out
    // both 0 for Cancel and -1 for a failed connection.
    EXPECT_GT(cnx, 10000) << login.s().ErrorSummary();
    EXPECT_EQ(login.Ok(), 1);
    EXPECT_GT(login.s().Exec(cnx, "SELECT 1"), 1000) << login.s().ErrorSummary();
  }
  // Inspect fills `first` before the responder acts, so these are the values the dialog opened
  // with, not those after the clicks.
  EXPECT_EQ(first.rememberUser, 0);
  EXPECT_FALSE(first.passwordBoxActive) << "nothing remembered: the password box waits for the user box";
  EXPECT_TRUE(first.masked);
  ASSERT_TRUE(prefs.exists());
  EXPECT_EQ(prefs.bytes().find(typed.password), std::string::npos) << "the password is in the preferences file";
  {
    LoginSession login(prefs);
    // Nothing is typed here: Return confirms the dialog with the source, user and password it
    // filled in by itself.
    const std::int32_t cnx = login.Run([](tb::DialogDriver& d) { d.key("\r"); }, &second);
    EXPECT_GT(cnx, 10000) << login.s().ErrorSummary();
    EXPECT_EQ(login.Ok(), 1);
    EXPECT_GT(login.s().Exec(cnx, "SELECT 1"), 1000) << login.s().ErrorSummary();
  }
  EXPECT_EQ(second.sourceText, typed.dsn);
  EXPECT_EQ(second.user, typed.user);
  EXPECT_EQ(second.password, typed.password);
  EXPECT_EQ(second.rememberUser, 1);
  EXPECT_EQ(second.rememberPassword, 1);
  // Searched again after the second OK, which had the password from the secret service in its
  // field and must not have let it into the file.
  EXPECT_EQ(prefs.bytes().find(typed.password), std::string::npos);
}

// The servers' drivers only: the SQLite driver takes any password.
class LoginPasswords : public LoginConnect {};

// OK is 1 although no connection was made: the variable tells that the dialog was confirmed, the
// answer tells how connecting went. A cancelled dialog gives 0 for both.
TEST_P(LoginPasswords, AWrongPasswordIsReportedAndAnswersMinusOne) {
  PrefsFolder prefs;
  LoginSession login(prefs);
  const std::int32_t cnx = login.Run([&](tb::DialogDriver& d) {
    d.choose(kSourceItem, ds().dsn);
    d.type(kUserItem, ds().user);
    d.type(kPasswordItem, ds().password + "-wrong");
    d.click(1);
  });
  EXPECT_EQ(cnx, -1);
  EXPECT_EQ(login.Ok(), 1);
  // An assertion that ends the test, since back() on an empty list is undefined.
  ASSERT_FALSE(login.s().errors.empty());
  EXPECT_EQ(login.s().errors.back().kind, 300) << login.s().ErrorSummary();
}

// Tests belong to the fixture they are declared with, so LoginPasswords does not run the
// LoginConnect test again although it derives from it.
INSTANTIATE_TEST_SUITE_P(AllDrivers, LoginConnect, quilltest::AllDrivers(), quilltest::DriverParamName);
INSTANTIATE_TEST_SUITE_P(Servers, LoginPasswords, quilltest::ServerDrivers(), quilltest::DriverParamName);

// The rules of the dialog, on the SQLite data source (no server needed).
class LoginRules : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so every test starts with an empty
  // preferences folder of its own.
  void SetUp() override { dsn = OdbcEnv::Get().sqliteDsn(); }
  // Remembered values written as an earlier session would have left them.
  void Remembered(const std::optional<std::string>& source, const std::optional<std::string>& user,
                  const std::optional<std::string>& password) {
    // The file is closed when this helper returns, before the test opens its session. A failed
    // assertion here leaves only the helper; the test itself goes on.
    ResourceFile f(prefs.file());
    ASSERT_TRUE(f.open());
    // std::nullopt leaves the resource out, while "" writes one of length zero; the dialog tests
    // use both cases.
    if (source) f.Put(quill::kLastDataSource, *source);
    if (user) f.Put(quill::kRememberedUser, *user);
    if (password) f.Put(quill::kRememberedPassword, *password);
  }
  std::optional<std::string> Stored(std::int16_t id) {
    // Opens the file anew, so it sees what a session has written. ResourceFile creates a file that
    // is not there, so after this call prefs.exists() no longer tells whether the dialog wrote
    // one.
    ResourceFile f(prefs.file());
    return f.Get(id);
  }
  // One run that remembers source, user "ann" and `password`.
  void RememberAll(const std::string& password) {
    LoginSession login(prefs);
    login.Run([&](tb::DialogDriver& d) {
      d.choose(kSourceItem, dsn);
      d.type(kUserItem, "ann");
      d.type(kPasswordItem, password);
      // The clicks toggle the boxes, so this helper expects a folder with nothing remembered yet.
      // With a remembered user the first click would turn the box off.
      d.click(kRememberUser);
      d.click(kRememberPassword);
      d.click(1);
    });
  }

  std::string dsn;
  PrefsFolder prefs;
};

TEST_F(LoginRules, TheMenuListsTheDataSourcesAndARememberedOneThatIsGoneGivesTheFirst) {
  Remembered(std::string("no_such_source"), std::nullopt, std::nullopt);
  LoginSession login(prefs);
  Shown shown;
  std::string listed;
  EXPECT_EQ(login.Run(
                [&](tb::DialogDriver& d) {
                  // The menu is read inside the responder, while the dialog is up. If there is
                  // none the loop adds nothing, and the searches for the names below fail.
                  tb::MenuHandle m = tb::GetMenuHandle(11862);
                  for (std::int16_t i = 1; m && i <= tb::CountMenuItems(m); ++i) {
                    tb::Str255 t;
                    tb::GetMenuItemText(m, i, t);
                    // The comma after each name ends it, so that "quill_sqlite," is not found
                    // inside "quill_sqlite_step,". It also serves as the count: three items give
                    // three commas.
                    listed += std::string(reinterpret_cast<const char*>(t + 1), t[0]) + ",";
                  }
                  d.click(2);
                },
                &shown),
            0);
  EXPECT_EQ(shown.items, 12);
  // The remembered name is not in the menu, so the pop-up falls back to item 1 and Connect stays
  // usable.
  EXPECT_EQ(shown.source, 1);
  EXPECT_TRUE(shown.okActive);
  for (const char* name : {"quill_sqlite,", "quill_sqlite_step,", "demo,"})
    EXPECT_NE(listed.find(name), std::string::npos) << name << " in " << listed;
  EXPECT_EQ(shown.sourceCount, static_cast<std::int16_t>(std::count(listed.begin(), listed.end(), ',')));
}

TEST_F(LoginRules, CancelLeavesThePreferencesFileUntouchedAndAnswersZero) {
  Remembered(dsn, std::string("ann"), std::string("plain-old-pw"));
  const std::string before = prefs.bytes();
  LoginSession login(prefs);
  // Starts from 7, a value the dialog does not give, so that the 0 read afterwards proves that
  // Cancel set the variable.
  login.s().host().SetVariable("OK", hostsim::Value::Long(7));
  EXPECT_EQ(login.Run([](tb::DialogDriver& d) {
    d.type(kUserItem, "someone else");
    d.click(kRememberUser);
    d.click(2);
  }),
            0);
  EXPECT_EQ(login.Ok(), 0);
  // Comparing the whole file also shows that the plain password stays as it was: moving it into
  // the secret service waits for OK.
  EXPECT_EQ(prefs.bytes(), before);
}

TEST_F(LoginRules, TurningTheUserBoxOffTurnsThePasswordBoxOffAndClickingItThenOnlyBeeps) {
  LOGINTEST_REQUIRE_KEYRING();
  RememberAll("pw-one");
  // The reference is fetched while the file still has it. Once the password is forgotten nothing
  // else names the secret, and its removal could not be checked.
  const std::string reference = ReferenceIn(Stored(quill::kRememberedPassword));
  ASSERT_FALSE(reference.empty());
  ASSERT_EQ(SecretOf(reference), "pw-one");
  // The beep counter runs on across tests, so the difference is compared and not the count itself.
  const int beeps = tb::BeepCount();
  {
    LoginSession login(prefs);
    EXPECT_GT(login.Run([](tb::DialogDriver& d) {
      d.click(kRememberUser);      // off: the password box goes off and inactive
      d.click(kRememberPassword);  // a beep, nothing else
      d.click(kRememberUser);      // on again: the password box is usable, still off
      d.click(1);
    }),
              10000);
  }
  EXPECT_EQ(tb::BeepCount(), beeps + 1);
  EXPECT_EQ(Stored(quill::kRememberedUser), std::optional<std::string>("ann"));
  EXPECT_FALSE(Stored(quill::kRememberedPassword));
  EXPECT_EQ(SecretOf(reference), "<none>") << "the secret of a forgotten password goes too";
  LoginSession login(prefs);
  Shown shown;
  login.Run([](tb::DialogDriver& d) { d.click(2); }, &shown);
  EXPECT_EQ(shown.rememberUser, 1);
  EXPECT_EQ(shown.rememberPassword, 0);
  EXPECT_TRUE(shown.passwordBoxActive);
  EXPECT_EQ(shown.password, "");
}

TEST_F(LoginRules, OkWithTheUserBoxOffForgetsUserAndPassword) {
  LOGINTEST_REQUIRE_KEYRING();
  RememberAll("pw-two");
  const std::string reference = ReferenceIn(Stored(quill::kRememberedPassword));
  ASSERT_FALSE(reference.empty());
  {
    LoginSession login(prefs);
    EXPECT_GT(login.Run([](tb::DialogDriver& d) {
      // RememberAll left the box on, so this one click turns it off.
      d.click(kRememberUser);
      d.click(1);
    }),
              10000);
  }
  // The data source has no remember box: it is kept even when user and password are forgotten.
  EXPECT_EQ(Stored(quill::kLastDataSource), std::optional<std::string>(dsn));
  EXPECT_FALSE(Stored(quill::kRememberedUser));
  EXPECT_FALSE(Stored(quill::kRememberedPassword));
  EXPECT_EQ(SecretOf(reference), "<none>");
}

// An empty user counts as none, and the plain password stored beside it is then not offered
// either. This holds with or without a secret service, so the test needs no keyring.
TEST_F(LoginRules, AnEmptyRememberedUserLeavesBothBoxesOffAndThePasswordBoxInactive) {
  Remembered(dsn, std::string(""), std::string("plain-pw"));
  LoginSession login(prefs);
  Shown shown;
  login.Run([](tb::DialogDriver& d) { d.click(2); }, &shown);
  EXPECT_EQ(shown.rememberUser, 0);
  EXPECT_EQ(shown.rememberPassword, 0);
  EXPECT_FALSE(shown.passwordBoxActive);
}

TEST_F(LoginRules, APlainPasswordOfAnOlderFileIsMovedIntoTheSecretService) {
  LOGINTEST_REQUIRE_KEYRING();
  Remembered(dsn, std::string("ann"), std::string("legacy-plain-pw"));
  Shown shown;
  {
    LoginSession login(prefs);
    // Return alone both connects with the old password and moves it; the file is rewritten as part
    // of OK.
    EXPECT_GT(login.Run([](tb::DialogDriver& d) { d.key("\r"); }, &shown), 10000) << login.s().ErrorSummary();
  }
  EXPECT_EQ(shown.password, "legacy-plain-pw");
  EXPECT_EQ(shown.rememberPassword, 1);
  const std::string reference = ReferenceIn(Stored(quill::kRememberedPassword));
  // The old password has 15 characters and a reference 32, so the resource was really replaced.
  ASSERT_EQ(reference.size(), 32u);
  EXPECT_EQ(SecretOf(reference), "legacy-plain-pw");
  EXPECT_EQ(prefs.bytes().find("legacy-plain-pw"), std::string::npos);
}

TEST_F(LoginRules, ARemovedSecretLeavesThePasswordEmptyAndItsBoxOff) {
  LOGINTEST_REQUIRE_KEYRING();
  RememberAll("pw-three");
  const std::string reference = ReferenceIn(Stored(quill::kRememberedPassword));
  ASSERT_FALSE(reference.empty());
  {
    quill::SecretStore store;
    // Removes the secret behind the dialog's back, as a user could in a keyring program; the
    // preferences file still holds the reference to it.
    ASSERT_TRUE(store.Clear(reference));
  }
  LoginSession login(prefs);
  Shown shown;
  login.Run([](tb::DialogDriver& d) { d.click(2); }, &shown);
  EXPECT_EQ(shown.user, "ann");
  EXPECT_EQ(shown.password, "");
  EXPECT_EQ(shown.rememberPassword, 0);
  // The user is still remembered, so the password box can be turned on again for a newly typed
  // password.
  EXPECT_TRUE(shown.passwordBoxActive);
}

// The desktop shows the secret under a label made of the user name and the
// data source; a user name that is not valid UTF-8 (a byte typed in another
// character set) still gives a label the service takes, and such a password
// comes back byte for byte.
TEST_F(LoginRules, NamesAndPasswordsThatAreNotUtf8AreKept) {
  LOGINTEST_REQUIRE_KEYRING();
  // E9 opens a three-byte sequence in UTF-8, and here the string ends after it. In the password
  // below, ED is followed by "n", which is no continuation byte.
  const std::string user = "caf\xE9";
  {
    LoginSession login(prefs);
    EXPECT_GT(login.Run([&](tb::DialogDriver& d) {
      d.choose(kSourceItem, dsn);
      d.type(kUserItem, user);
      d.type(kPasswordItem, "pw-lat\xEDn");
      d.click(kRememberUser);
      d.click(kRememberPassword);
      d.click(1);
    }),
              10000)
        << login.s().ErrorSummary();
    // The connection number alone would not show an error reported while the password was being
    // stored.
    EXPECT_TRUE(login.s().errors.empty()) << login.s().ErrorSummary();
  }
  EXPECT_EQ(Stored(quill::kRememberedUser), std::optional<std::string>(user));
  const std::string reference = ReferenceIn(Stored(quill::kRememberedPassword));
  ASSERT_FALSE(reference.empty());
  EXPECT_EQ(SecretOf(reference), "pw-lat\xEDn");
}

// Where no secret service answers (no session bus named), the password box
// stays inactive with a note, and no password is ever written.
class WithoutSecretService : public LoginRules {
 protected:
  void SetUp() override {
    // The base class comes first: it sets the data source name that the tests choose in the menu.
    LoginRules::SetUp();
    // Both names have to go, since D-Bus clients may find the session bus through a socket in
    // XDG_RUNTIME_DIR when no address is given.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
      // The value is copied into a string before unsetenv, after which the pointer from getenv may
      // no longer be used.
      if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
      unsetenv(name);
    }
  }
  void TearDown() override {
    // A variable that was not set before is not in the list and so stays unset.
    for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(WithoutSecretService, ThePasswordBoxIsInactiveWithANoteAndNothingIsStored) {
  // Checks the setting itself first: if a service still answered, the rest would test something
  // else.
  EXPECT_FALSE(quill::SecretStore().available());
  const int beeps = tb::BeepCount();
  Shown shown;
  {
    LoginSession login(prefs);
    EXPECT_GT(login.Run(
                  [&](tb::DialogDriver& d) {
                    d.choose(kSourceItem, dsn);
                    d.type(kUserItem, "ann");
                    d.type(kPasswordItem, "never-kept-pw");
                    d.click(kRememberUser);
                    // The user box is on by now, yet this click still gives just the one beep
                    // counted below: without a service the password box does not become active.
                    d.click(kRememberPassword);
                    d.click(1);
                  },
                  &shown),
              10000)
        << login.s().ErrorSummary();
    // A missing service is told by the note in the dialog and is not reported as an error to the
    // host.
    EXPECT_TRUE(login.s().errors.empty()) << login.s().ErrorSummary();
  }
  EXPECT_FALSE(shown.passwordBoxActive);
  EXPECT_NE(shown.note.find("secret service"), std::string::npos) << shown.note;
  EXPECT_EQ(tb::BeepCount(), beeps + 1);
  EXPECT_EQ(Stored(quill::kRememberedUser), std::optional<std::string>("ann"));
  EXPECT_FALSE(Stored(quill::kRememberedPassword));
  EXPECT_EQ(prefs.bytes().find("never-kept-pw"), std::string::npos);
  LoginSession login(prefs);
  Shown next;
  login.Run([](tb::DialogDriver& d) { d.click(2); }, &next);
  EXPECT_EQ(next.rememberUser, 1);
  EXPECT_FALSE(next.passwordBoxActive) << "turning the user box on does not offer it either";
}

TEST_F(WithoutSecretService, APlainPasswordOfAnOlderFileIsUsedOnceAndRemoved) {
  Remembered(dsn, std::string("ann"), std::string("legacy-plain-pw"));
  Shown shown;
  {
    LoginSession login(prefs);
    EXPECT_GT(login.Run([](tb::DialogDriver& d) { d.key("\r"); }, &shown), 10000) << login.s().ErrorSummary();
  }
  EXPECT_EQ(shown.password, "legacy-plain-pw");
  // The old password fills the field, but its box is off because there is nowhere to move it. OK
  // then deletes it from the file, and the next run has to ask for it.
  EXPECT_EQ(shown.rememberPassword, 0);
  EXPECT_FALSE(Stored(quill::kRememberedPassword));
  EXPECT_EQ(prefs.bytes().find("legacy-plain-pw"), std::string::npos);
}

// LoginSession would set a preferences folder, so this test builds the host session and the
// responder itself.
TEST(LoginWithoutPrefs, TheDialogStillConnectsWhenTheHostNamesNoFolder) {
  hostsim::Settings settings = PluginSession::DefaultSettings();
  settings.noPrefsFolder = true;
  PluginSession s(settings);
  tb::SetResponder(11760, [](tb::DialogDriver& d) {
    d.choose(kSourceItem, OdbcEnv::Get().sqliteDsn());
    // Asks for the user to be remembered although there is no file to hold it; that must not keep
    // the dialog from connecting.
    d.click(kRememberUser);
    d.click(1);
  });
  const std::int32_t cnx = s.Int("QL_LoginDialog", {});
  tb::ClearResponders();
  EXPECT_GT(cnx, 10000) << s.ErrorSummary();
  EXPECT_GT(s.Exec(cnx, "SELECT 1"), 1000) << s.ErrorSummary();
}

// The dialog as the user sees it: the data source menu, the remembered user
// and the masked password (under Xvfb the same picture is drawn on X11).
TEST_F(LoginRules, Screenshot) {
  Remembered(dsn, std::string("ann"), std::string("secret-pw"));
  LoginSession login(prefs);
  std::string shot = Shot("login_dialog.png");
  // A picture left by an earlier run would satisfy the check at the end, so it is deleted first.
  std::remove(shot.c_str());
  const std::string menuShot = Shot("login_dialog_menu.png");
  std::remove(menuShot.c_str());
  bool menuShown = false;
  // The observer may be called many times during one drag; the flag keeps the first picture. It
  // refers to locals of this test and is therefore taken off again after the run.
  tb::SetMenuTrackingObserver([&] {
    if (menuShown) return;
    menuShown = true;
    tb::Screenshot(menuShot.c_str());
  });
  login.Run([&](tb::DialogDriver& d) {
    tb::Screenshot(shot.c_str());
    // The mouse held on the pop-up and dragged down its menu.
    std::int16_t kind;
    void* h;
    tb::Rect box;
    tb::GetDialogItem(d.dialog(), kSourceItem, &kind, &h, &box);
    // The item's box is in window coordinates and the mouse path in global ones. With an origin of
    // v 100 and a box from 50 to 70, at(10) lies at 100 + 60 + 10 = 170.
    const tb::Point origin = d.dialog()->globalOrigin;
    const auto at = [&](int down) {
      return tb::Point{static_cast<std::int16_t>(origin.v + (box.top + box.bottom) / 2 + down),
                       static_cast<std::int16_t>(origin.h + (box.left + box.right) / 2)};
    };
    tb::PostMousePath({at(0), at(10), at(20), at(30), at(30)});
    d.click(2);
  });
  tb::SetMenuTrackingObserver({});
  for (const std::string& path : {shot, menuShot}) {
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    // file_size throws for a missing file, so it is asked only when the picture exists; the lower
    // bound catches an empty one.
    if (std::filesystem::exists(path)) {
      EXPECT_GT(std::filesystem::file_size(path), 1000u) << path;
    }
  }
}

TEST_F(WithoutSecretService, Screenshot) {
  Remembered(dsn, std::string("ann"), std::nullopt);
  LoginSession login(prefs);
  std::string shot = Shot("login_dialog_no_secret_service.png");
  std::remove(shot.c_str());
  login.Run([&](tb::DialogDriver& d) {
    tb::Screenshot(shot.c_str());
    d.click(2);
  });
  EXPECT_TRUE(std::filesystem::exists(shot));
}

}  // namespace
}  // namespace logintest

namespace logintest {
namespace {

// The plug-in loaded from a folder whose resource file lacks the data source
// menu: a beep, no dialog, 0.
TEST(LoginWithoutMenu, BeepsAndAnswersZero) {
  PrefsFolder folder;
  const std::string plugin = folder.dir() + "/Quill.QLX";
  const std::string rsrc = folder.dir() + "/Quill.rsrc";
  // Works on copies, since the menu is removed from the resource file below. Plug-in and resource
  // file lie side by side under the same base name.
  std::filesystem::copy_file(QUILL_PLUGIN_PATH, plugin);
  std::filesystem::copy_file(QUILL_RSRC_PATH, rsrc);
  {
    const tb::ResFileRef previous = tb::CurResFile();
    const tb::ResFileRef f = tb::OpenResFile(rsrc.c_str(), tb::fsRdWrPerm);
    ASSERT_NE(f, -1);
    // Get1Resource looks in the current resource file only, so the copy has to be made current
    // first.
    tb::UseResFile(f);
    tb::Handle menu = tb::Get1Resource(tb::FourCC("MENU"), 11862);
    ASSERT_NE(menu, nullptr);
    // Taking the resource out of the file's map leaves its handle to the caller, which is why it
    // is disposed of after this call and not before.
    tb::RemoveResource(menu);
    tb::DisposeHandle(menu);
    // The changed file is closed before the plug-in is loaded from this folder, so that the
    // session finds it without the menu.
    tb::CloseResFile(f);
    if (previous != -1) tb::UseResFile(previous);
  }
  hostsim::Settings settings = PluginSession::DefaultSettings();
  settings.prefsFolder = folder.dir();
  PluginSession s(settings, true, plugin);
  ASSERT_TRUE(s.loaded());
  bool shown = false;
  tb::SetResponder(11760, [&](tb::DialogDriver& d) {
    shown = true;
    // Ends the dialog if it does appear, so that the test fails on `shown` and does not hang.
    d.click(2);
  });
  // Counted after the plug-in is loaded, so that the one beep expected below belongs to the call.
  const int beeps = tb::BeepCount();
  EXPECT_EQ(s.Int("QL_LoginDialog", {}), 0);
  tb::ClearResponders();
  EXPECT_FALSE(shown);
  EXPECT_EQ(tb::BeepCount(), beeps + 1);
  EXPECT_TRUE(s.errors.empty()) << s.ErrorSummary();
}

}  // namespace
}  // namespace logintest
