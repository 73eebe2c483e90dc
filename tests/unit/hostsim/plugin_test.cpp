// The command list grammar, and start-up and calls against the real Quill.QLX.
#include <gtest/gtest.h>

#include <filesystem>

#include "hostsim/host.h"

using namespace hostsim;

// Checks how a command list item is parsed into a CommandSignature, then how a Host loads a
// plug-in library and calls its commands by name. The grammar and missing-library tests need no
// plug-in. The RealPlugin tests load the built one into a new Host each time, and two of them
// judge it by the host commands it issued, as counted in the log.
TEST(CommandSpecGrammar, Items) {
  struct Case {
    const char* item;
    bool ok;
    const char* name;
    std::vector<std::string> args;
    char result;
  };
  // A missing result gives 0, blanks around the parts are dropped, and *N is accepted only as the
  // last argument.
  const Case cases[] = {
      {"QL_Connect(S;S;S):L", true, "QL_Connect", {"S", "S", "S"}, 'L'},
      {"QL_LoginDialog():L", true, "QL_LoginDialog", {}, 'L'},
      {"QL_Disconnect(L)", true, "QL_Disconnect", {"L"}, 0},
      {"QL_SelectIntoArrays(L;T;I;*N):L", true, "QL_SelectIntoArrays", {"L", "T", "I", "*N"}, 'L'},
      {"QL_DescribeColumn(L;I;&S;&I):L", true, "QL_DescribeColumn", {"L", "I", "&S", "&I"}, 'L'},
      {"QL_ContextSaveBlock(L):B", true, "QL_ContextSaveBlock", {"L"}, 'B'},
      {"QL_ContextGetClause(L;I):T", true, "QL_ContextGetClause", {"L", "I"}, 'T'},
      {" QL_X ( L ; A ) :S ", true, "QL_X", {"L", "A"}, 'S'},
      {"QL_Bad(L;*N;S)", false, "", {}, 0},    // *N ends the list
      {"QL_Bad(Q)", false, "", {}, 0},         // unknown kind
      {"QL_Bad(L):X", false, "", {}, 0},       // unknown result
      {"QL_Bad(L;;L)", false, "", {}, 0},      // empty kind
      {"(L)", false, "", {}, 0},               // no name
      {"QL Bad(L)", false, "", {}, 0},         // not a name
      {"QL_Bad", false, "", {}, 0},            // no list
      {"QL_Bad(&*N)", false, "", {}, 0},
  };
  for (const Case& c : cases) {
    CommandSignature sig;
    ASSERT_EQ(ParseCommandSignature(c.item, 7, &sig), c.ok) << c.item;
    // After a refusal the contents of sig are not checked, so callers should not rely on them.
    if (!c.ok) continue;
    EXPECT_EQ(sig.selector, 7);
    EXPECT_EQ(sig.name, c.name);
    EXPECT_EQ(sig.args, c.args) << c.item;
    EXPECT_EQ(sig.result, c.result) << c.item;
  }
}

TEST(PluginLoad, MissingLibraryIsAClearError) {
  Host host;
  std::string why;
  EXPECT_FALSE(host.LoadPlugin("/nonexistent/Quill.QLX", &why));
  EXPECT_NE(why.find("cannot load"), std::string::npos);
  EXPECT_FALSE(host.PluginLoaded());
  // Calling without a loaded plug-in is reported through ran, not by a crash.
  EXPECT_FALSE(host.Call("QL_LoadOdbc", {}).ran);
}

class RealPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping or failing in SetUp keeps the test body from running, so the bodies can take a
    // loaded plug-in for granted.
    if (!std::filesystem::exists(QUILL_PLUGIN_PATH)) GTEST_SKIP() << "Quill.QLX not built at " << QUILL_PLUGIN_PATH;
    std::string why;
    ASSERT_TRUE(host.LoadPlugin(QUILL_PLUGIN_PATH, &why)) << why;
  }
  static Settings Logged() {
    Settings s;
    s.keepLog = true;  // the tests read the host command log
    return s;
  }
  // The log is switched on at construction, before SetUp loads the plug-in; otherwise the start-up
  // commands would be missing from it.
  Host host{Logged()};
};

TEST_F(RealPlugin, StartUpAsksVersionAndRealSize) {
  EXPECT_EQ(host.Commands().size(), 78u);
  const CommandSignature* c = host.FindCommand("QL_Connect");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->selector, 2);
  EXPECT_EQ(host.settings().prefix1, "<>");
  EXPECT_EQ(host.settings().prefix2, "$");
  EXPECT_GE(host.CommandCount(quill::kHostVersion), 1);
  EXPECT_GE(host.CommandCount(quill::kHostValueSize), 1);
  ASSERT_FALSE(host.Log().empty());
  EXPECT_EQ(host.Log().front().command, quill::kHostVersion);
}

TEST_F(RealPlugin, OptionsRoundTripThroughCalls) {
  CommandResult set = host.Call("QL_SetOption", {std::int64_t(1), std::string("ymd")});
  ASSERT_TRUE(set.ran) << set.error;
  CommandResult get = host.Call("QL_GetOption", {std::int64_t(1)});
  ASSERT_TRUE(get.ran);
  // The option went in as "ymd" and comes back in capitals, so the plug-in stores its own form of
  // the value.
  EXPECT_EQ(get.text, "YMD");
}

TEST_F(RealPlugin, ErrorMethodIsLookedUpByName) {
  host.DefineMethod("OnError", [](const std::vector<Value>&) { return Value::Long(0); });
  // Drops what start-up logged, so the count of exactly 1 belongs to the call below.
  host.ClearLog();
  ASSERT_TRUE(host.Call("QL_SetErrorMethod", {std::string("OnError")}).ran);
  EXPECT_EQ(host.CommandCount(quill::kHostMethodNumber), 1);
}
