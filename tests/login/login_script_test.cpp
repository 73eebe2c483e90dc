// QL_LoginDialog from a host method: examples/login.lua in quillhost, with
// the scripted user of the Lua API, against the SQLite data source "demo".
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "login_fixture.h"

namespace logintest {
namespace {

TEST(LoginScript, TheSecondDialogOfTheExampleNeedsOnlyReturn) {
  LOGINTEST_REQUIRE_KEYRING();
  const std::string quillhost = std::string(QUILL_BIN_DIR) + "/quillhost";
  if (!std::filesystem::exists(quillhost)) GTEST_SKIP() << "quillhost is not built";
  quilltest::OdbcEnv::Get();  // ODBCSYSINI/ODBCINI with the "demo" data source
  PrefsFolder config;
  const std::string password = "lua-typed-pw-31";
  const std::string cmd = "ASAN_OPTIONS=detect_leaks=0 XDG_CONFIG_HOME='" + config.dir() + "' " + quillhost +
                          " " + QUILL_SOURCE_DIR + "/examples/login.lua demo ann " + password + " 2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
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

}  // namespace
}  // namespace logintest
