// QL_LoginDialog from a host method: examples/login.lua in quillhost, with
// the scripted user of the Lua API, against the SQLite data source "demo".
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>

#include "login_fixture.h"

namespace logintest {
namespace {

const std::string kQuillhost = std::string(QUILL_BIN_DIR) + "/quillhost";

// quillhost with `env` (NAME='value' words) before it; stdout and stderr
// together, and the exit status (-1 when it did not exit).
std::string RunQuillhost(const std::string& env, const std::string& args, int* status) {
  const std::string cmd = "ASAN_OPTIONS=detect_leaks=0 " + env + " " + kQuillhost + " " + args + " 2>&1";
  std::string out;
  *status = -1;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = ::pclose(p);
  if (WIFEXITED(st)) *status = WEXITSTATUS(st);
  return out;
}

TEST(LoginScript, TheSecondDialogOfTheExampleNeedsOnlyReturn) {
  LOGINTEST_REQUIRE_KEYRING();
  if (!std::filesystem::exists(kQuillhost)) GTEST_SKIP() << "quillhost is not built";
  quilltest::OdbcEnv::Get();  // ODBCSYSINI/ODBCINI with the "demo" data source
  PrefsFolder config;
  const std::string password = "lua-typed-pw-31";
  int status = 0;
  const std::string out = RunQuillhost("XDG_CONFIG_HOME='" + config.dir() + "'",
                                       std::string(QUILL_SOURCE_DIR) + "/examples/login.lua demo ann " + password,
                                       &status);
  ASSERT_EQ(status, 0) << out;
  for (const char* line : {
           "First dialog: user \"\", 0 password characters, remember user 0, remember password 0 (not offered)\n",
           "First run: connection 10001, OK = 1\n",
           "Second dialog: user \"ann\", 15 password characters, remember user 1, remember password 1\n",
           "Second run (Return only): connection 10001, OK = 1\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
  EXPECT_EQ(out.find("OnError"), std::string::npos) << out;
  const std::string prefsFile = config.dir() + "/quill/Quill ODBC Preferences";
  ASSERT_TRUE(std::filesystem::exists(prefsFile)) << out;
  std::ifstream in(prefsFile, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes.find(password), std::string::npos);
  EXPECT_NE(bytes.find("demo"), std::string::npos);
}

// A driver manager configuration without data sources (in a host process of
// its own: the driver manager keeps the configuration it read): the menu is
// empty, Connect stays inactive and Return does nothing, so only Cancel ends
// the dialog.
TEST(LoginScript, WithoutDataSourcesOnlyCancelEndsTheDialog) {
  if (!std::filesystem::exists(kQuillhost)) GTEST_SKIP() << "quillhost is not built";
  PrefsFolder dir;
  for (const char* name : {"odbcinst.ini", "odbc.ini", "user.ini"}) std::ofstream(dir.dir() + "/" + name).flush();
  const std::string script = dir.dir() + "/login.lua";
  std::ofstream(script) << R"(
ui.respond(11760, function(d)
  print(string.format("source %d, connect active %s", d:value(4), tostring(d:active(1))))
  d:key("\r")
  d:click(1)
  d:click(2)
end)
host.var("OK", "longint", 5)
print(string.format("answer %d, OK %d", QL_LoginDialog(), host.get("OK")))
)";
  int status = 0;
  const std::string out = RunQuillhost("ODBCSYSINI='" + dir.dir() + "' ODBCINI='" + dir.dir() +
                                           "/user.ini' XDG_CONFIG_HOME='" + dir.dir() + "'",
                                       script, &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("source 0, connect active false\n"), std::string::npos) << out;
  EXPECT_NE(out.find("answer 0, OK 0\n"), std::string::npos) << out;
}

// A secret service that answers but has no unlocked default collection: the
// session bus of a quillhost process of its own starts gnome-keyring on
// demand, with no keyring yet and nobody to create or unlock one. The
// password is not offered, and nothing asks the desktop for a prompt.
TEST(LoginScript, AKeyringWithoutAnUnlockedCollectionIsNotOffered) {
  if (!std::filesystem::exists(kQuillhost)) GTEST_SKIP() << "quillhost is not built";
  if (std::system("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null") != 0)
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
  quilltest::OdbcEnv::Get();
  PrefsFolder dir;
  const std::string script = dir.dir() + "/login.lua";
  std::ofstream(script) << R"(
ui.respond(11760, function(d)
  print(string.format("password box active %s; note: %s", tostring(d:active(11)), d:text(12)))
  d:click(2)
end)
print(string.format("answer %d", QL_LoginDialog()))
)";
  for (const char* sub : {"/home", "/data", "/run"}) std::filesystem::create_directories(dir.dir() + sub);
  std::filesystem::permissions(dir.dir() + "/run", std::filesystem::perms::owner_all);
  const std::string env = "HOME='" + dir.dir() + "/home' XDG_DATA_HOME='" + dir.dir() + "/data' XDG_RUNTIME_DIR='" +
                          dir.dir() + "/run' XDG_CONFIG_HOME='" + dir.dir() + "' timeout 120 dbus-run-session --";
  int status = 0;
  const std::string out = RunQuillhost(env, script, &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("password box active false; note: The password cannot be remembered: no secret service"), std::string::npos) << out;
  EXPECT_NE(out.find("answer 0\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace logintest
