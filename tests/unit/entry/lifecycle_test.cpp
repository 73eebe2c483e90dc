// Start-up, shut-down and the entry guards: in process (the state they leave)
// and through the real Quill.QLX loaded by the substitute host.
#include "entry/entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "errors/errors.h"
#include "fixtures/in_process_plugin.h"
#include "odbc/connections.h"
#include "odbc/odbc_api.h"
#include "toolbox/dialogs.h"
#include "toolbox/memory.h"
#include "toolbox/resources.h"
#include "toolbox/text.h"
#include "trace/trace.h"
#include "text/counted.h"
#include "settings/options.h"
#include "odbc/id_tables.h"
#include "host/host_state.h"
#include "entry/plugin_state.h"
#include "entry/error_presentation.h"

namespace quill {
namespace {

using quilltest::ClearParamTexts;
using quilltest::ParamTextAt;

// Placed in the result cell before a call. If it is still there afterwards, the call wrote no
// result.
constexpr std::int32_t kSentinel = 0x5EED;

// Start() is left to the tests, so that they can change the settings first or try the entry point
// before any start-up.
class StartUpTest : public quilltest::InProcessPlugin {};

TEST_F(StartUpTest, StartUpSetsTheStateInOrder) {
  Start();
  const PluginState& s = State();
  const HostState& h = HostInfo();
  EXPECT_TRUE(s.started);
  EXPECT_EQ(h.hostCallback, &hostsim::Host::Callback);
  EXPECT_EQ(s.pluginResFile, resFile);
  EXPECT_EQ(h.hostVersion, 0x0600);
  EXPECT_EQ(s.platformCode, 5);
  EXPECT_STREQ(PluginOptions().dateOrder, "MDY");
  // The timeout is a counted string, not a number: byte 0 holds the length 1 and byte 1 the digit,
  // so the value is the text "0".
  EXPECT_EQ(PluginOptions().loginTimeout[0], 1);
  EXPECT_EQ(PluginOptions().loginTimeout[1], '0');
  // A length byte of 0 means that no method name is set.
  EXPECT_EQ(s.errorMethodName[0], 0);
  EXPECT_EQ(s.errorMethodNumber, 0);
  EXPECT_FALSE(TraceSettings().traceWindowRequested);
  EXPECT_NE(IdTables().connectionTable, nullptr);
  EXPECT_NE(IdTables().statementTable, nullptr);
  EXPECT_NE(IdTables().contextTable, nullptr);
  ASSERT_NE(s.errorMethodTemplate, nullptr);
  EXPECT_EQ(tb::GetHandleSize(s.errorMethodTemplate), kErrorMethodTemplateSize);
  EXPECT_FALSE(h.hostRealsExtended);
  // Start-up alone does not load ODBC.
  EXPECT_FALSE(OdbcReady());
  // The host is asked its version first and the size of its reals last.
  ASSERT_GE(host->Log().size(), 2u);
  EXPECT_EQ(host->Log().front().command, kHostVersion);
  EXPECT_EQ(host->Log().back().command, kHostValueSize);
}

// One answer of the host about the size of its reals, with the flag start-up must derive from it.
// An error answer counts as extended: in the ErrorAnswer row extended is false, yet true is
// expected.
struct RealCase {
  const char* name;
  bool extended;
  bool error;
  bool expected;
};

class RealSizeTest : public quilltest::InProcessPlugin, public ::testing::WithParamInterface<RealCase> {};

TEST_P(RealSizeTest, Command153DecidesExtendedReals) {
  // The settings must be in place before Start(), because start-up asks for the size once and
  // keeps the outcome.
  settings.extendedReals = GetParam().extended;
  settings.realSizeError = GetParam().error;
  Start();
  EXPECT_EQ(HostInfo().hostRealsExtended, GetParam().expected);
  EXPECT_EQ(host->CommandCount(kHostValueSize), 1);
}

// The lambda puts the case's name into the test name, as in
// Entry/RealSizeTest.Command153DecidesExtendedReals/TenByte. GoogleTest needs these names unique
// and free of spaces.
INSTANTIATE_TEST_SUITE_P(Entry, RealSizeTest,
                         ::testing::Values(RealCase{"EightByte", false, false, false},
                                           RealCase{"TenByte", true, false, true},
                                           RealCase{"ErrorAnswer", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartUpTest, OldHostReports1030AndGetsNoTemplate) {
  // 0x04FF is 1279, one below the limit of 0x0500 (1280), so this and the next test check both
  // sides of it.
  settings.hostVersion = 0x04FF;
  // The parameter texts outlive the alert that set them, so an earlier test's error could
  // otherwise be taken for this one.
  ClearParamTexts();
  Start();
  EXPECT_EQ(HostInfo().hostVersion, 0x04FF);
  EXPECT_EQ(ParamTextAt(0), "200/1030");
  EXPECT_EQ(State().errorMethodTemplate, nullptr);
  // Start-up went on to the end.
  EXPECT_EQ(host->Log().back().command, kHostValueSize);
  EXPECT_NE(IdTables().connectionTable, nullptr);
}

TEST_F(StartUpTest, Version1280IsNotOld) {
  // 0x0500 is exactly 1280, the lowest version that gets the template and no error 1030.
  settings.hostVersion = 0x0500;
  ClearParamTexts();
  Start();
  EXPECT_EQ(ParamTextAt(0), "");
  EXPECT_NE(State().errorMethodTemplate, nullptr);
}

TEST_F(StartUpTest, RestartResetsDateOrderLoginTimeoutAndErrorMethod) {
  Start();
  // This installs an error method, so the name and number are set before the restart and the
  // checks for zero at the end have something to prove.
  CaptureErrors();
  // Four bytes: the three letters and the terminating null.
  std::memcpy(PluginOptions().dateOrder, "DMY", 4);
  SetCounted(PluginOptions().loginTimeout, "30");
  PluginShutDown();
  EXPECT_FALSE(State().started);
  PluginStartUp(&hostsim::Host::Callback);
  EXPECT_STREQ(PluginOptions().dateOrder, "MDY");
  EXPECT_EQ(CountedToString(PluginOptions().loginTimeout), "0");
  EXPECT_EQ(State().errorMethodName[0], 0);
  EXPECT_EQ(State().errorMethodNumber, 0);
}

TEST_F(StartUpTest, RepeatedStartUpKeepsOneSetOfBlocks) {
  Start();
  // The baseline is taken after the first start-up, so it already counts the ID tables and the
  // template. A block allocated again without reuse or release would raise it.
  const std::size_t before = tb::memdebug::LiveHandles();
  ResultCell cell{};
  void* words[kMinParamWords] = {};
  // The start-up selector finds the host callback in the fourth parameter word.
  words[3] = reinterpret_cast<void*>(&hostsim::Host::Callback);
  QuillPackEntry(kSelStartUp, words, nullptr, &cell);
  QuillPackEntry(kSelStartUp, words, nullptr, &cell);
  EXPECT_EQ(tb::memdebug::LiveHandles(), before);
  EXPECT_TRUE(State().started);
}

TEST_F(StartUpTest, DoubleByteModeFollowsTheSystemScript) {
  // The script belongs to the whole process, so it is saved here and put back at the end for the
  // tests that follow.
  const std::int16_t saved = tb::GetSystemScript();
  tb::SetSystemScript(tb::smJapanese);
  Start();
  EXPECT_NE(TextSettings().doubleByteMode, 0);
  tb::SetSystemScript(tb::smRoman);
  // The new script is checked after a full restart, since the mode is set at start-up.
  PluginShutDown();
  PluginStartUp(&hostsim::Host::Callback);
  EXPECT_EQ(TextSettings().doubleByteMode, 0);
  tb::SetSystemScript(saved);
}

TEST_F(StartUpTest, IgnoredSelectorsBeforeOdbcNeitherLoadNorWrite) {
  Start();
  // Drops the commands of start-up, so that the empty log at the end speaks for the two ignored
  // selectors alone.
  host->ClearLog();
  for (std::int32_t selector : {kSelIgnored1, kSelIgnored2}) {
    ResultCell cell{};
    cell.value = kSentinel;
    void* words[kMinParamWords] = {};
    QuillPackEntry(selector, words, nullptr, &cell);
    EXPECT_EQ(cell.value, kSentinel);
    EXPECT_FALSE(OdbcReady());
  }
  EXPECT_TRUE(host->Log().empty());
}

TEST_F(StartUpTest, NullParameterListIsAccepted) {
  Start();
  ResultCell cell{};
  cell.value = kSentinel;
  // The parameter list itself is null here, not just its words, so these selectors must return
  // without reading it.
  QuillPackEntry(kSelIgnored1, nullptr, nullptr, &cell);
  QuillPackEntry(kSelIgnored2, nullptr, nullptr, &cell);
  EXPECT_EQ(cell.value, kSentinel);
}

TEST_F(StartUpTest, ShutDownWithoutCommandsFreesAndUnloadsNothing) {
  Start();
  ASSERT_FALSE(OdbcReady());
  host->ClearLog();
  ResultCell cell{};
  void* words[kMinParamWords] = {};
  QuillPackEntry(kSelShutDown, words, nullptr, &cell);
  EXPECT_FALSE(State().started);
  EXPECT_FALSE(OdbcReady());
  // Shutting down with nothing loaded sends the host no command.
  EXPECT_TRUE(host->Log().empty());
}

TEST_F(StartUpTest, NoSelectorRunsAfterShutDown) {
  Start();
  PluginShutDown();
  host->ClearLog();
  Counted name("AnyMethod");
  // Word 0 holds a valid counted name, so selector 63 would have a usable argument if the guard
  // let it through. The remaining words are null.
  void* words[kMinParamWords] = {name.get()};
  // The casts give the list a single element type, which the range-for needs to deduce it.
  for (std::int32_t selector : {std::int32_t{63}, std::int32_t{68}, std::int32_t{2}, std::int32_t{17},
                                 std::int32_t{kSelShutDown}, std::int32_t{kSelIgnored1}}) {
    ResultCell cell{};
    cell.value = kSentinel;
    QuillPackEntry(selector, words, nullptr, &cell);
    EXPECT_EQ(cell.value, kSentinel) << selector;
  }
  EXPECT_TRUE(host->Log().empty());
  EXPECT_FALSE(OdbcReady());
}

// Start() is not called, so the guard is tested on the state as it is before any start-up, whereas
// the test above covers the state after shut-down.
TEST_F(StartUpTest, NothingRunsBeforeTheFirstStartUp) {
  ResultCell cell{};
  cell.value = kSentinel;
  void* words[kMinParamWords] = {};
  QuillPackEntry(68, words, nullptr, &cell);
  QuillPackEntry(2, words, nullptr, &cell);
  EXPECT_EQ(cell.value, kSentinel);
  EXPECT_FALSE(OdbcReady());
}

// ---------------------------------------------------------------------------
// Through the real module.

class ModuleLifecycleTest : public ::testing::Test {
 protected:
  // Takes the settings by value, because it turns the log on in its own copy before building the
  // host. Tests that need another host version pass their settings here, since the module asks for
  // the version while it loads.
  void Load(hostsim::Settings s = {}) {
    s.keepLog = true;  // the tests read the host command log
    host_ = std::make_unique<hostsim::Host>(s);
    std::string why;
    ASSERT_TRUE(host_->LoadPlugin(QUILL_PLUGIN_PATH, &why)) << why;
  }
  // The host goes first, while codes_ still exists, because the recorder methods it holds capture
  // this fixture.
  void TearDown() override { host_.reset(); }

  // A host method that records the error codes it receives.
  void DefineRecorder(const std::string& name) {
    // Stores the first argument, the error code, or 0 when the method is called without arguments.
    host_->DefineMethod(name, [this](const std::vector<hostsim::Value>& a) {
      codes_.push_back(a.empty() ? 0 : a[0].integer);
      return hostsim::Value::Undefined();
    });
  }

  std::unique_ptr<hostsim::Host> host_;
  std::vector<std::int32_t> codes_;
};

TEST_F(ModuleLifecycleTest, StartUpAsksVersionFirstAndRealSizeLast) {
  Load();
  std::vector<int> commands;
  for (const auto& e : host_->Log()) commands.push_back(e.command);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front(), kHostVersion);
  EXPECT_EQ(commands.back(), kHostValueSize);
}

TEST_F(ModuleLifecycleTest, ErrorMethodWorksBeforeOdbcAndRefusesUnknownNames) {
  Load();
  DefineRecorder("OnError");
  auto r = host_->Call("QL_SetErrorMethod", {std::string("OnError")});
  ASSERT_TRUE(r.ran) << r.error;
  r = host_->Call("QL_SetErrorMethod", {std::string("NoSuchMethod")});
  ASSERT_TRUE(r.ran) << r.error;
  // The refused name is reported to the method installed by the first call. The single entry also
  // shows that installing it raised no error.
  EXPECT_EQ(codes_, std::vector<std::int32_t>{1021});
  // An empty name removes the method without asking the host.
  host_->ClearLog();
  r = host_->Call("QL_SetErrorMethod", {std::string("")});
  ASSERT_TRUE(r.ran) << r.error;
  EXPECT_EQ(host_->CommandCount(kHostMethodNumber), 0);
}

TEST_F(ModuleLifecycleTest, OldHostShowsErrorsInTheAlertEvenWithAMethod) {
  ClearParamTexts();
  hostsim::Settings s;
  s.hostVersion = 0x04FF;
  Load(s);
  EXPECT_EQ(ParamTextAt(0), "200/1030");
  DefineRecorder("OnError");
  ASSERT_TRUE(host_->Call("QL_SetErrorMethod", {std::string("OnError")}).ran);
  // Clears the 1030 left by loading, so that the text read below comes from the refused name.
  ClearParamTexts();
  ASSERT_TRUE(host_->Call("QL_SetErrorMethod", {std::string("Missing")}).ran);
  // The method was installed, but without a template it cannot be run, so the error goes to the
  // alert.
  EXPECT_TRUE(codes_.empty());
  EXPECT_EQ(ParamTextAt(0), "200/1021");
}

TEST_F(ModuleLifecycleTest, IgnoredSelectorsWriteNothing) {
  Load();
  // 0 and 79 lie just outside the command table's range of 1 to 78, and -3 checks that a negative
  // selector is turned away too.
  for (std::int32_t selector : {std::int32_t{kSelIgnored1}, std::int32_t{kSelIgnored2}, std::int32_t{0},
                                 std::int32_t{79}, std::int32_t{-3}}) {
    ResultCell cell{};
    cell.value = kSentinel;
    void* words[kMinParamWords] = {};
    // Calls the module's entry point directly with the raw selector and an own result cell,
    // without going through a command name.
    host_->Pack()(selector, words, nullptr, &cell);
    EXPECT_EQ(cell.value, kSentinel) << selector;
  }
}

TEST_F(ModuleLifecycleTest, UnloadAndLoadAgain) {
  Load();
  host_->UnloadPlugin();
  EXPECT_FALSE(host_->PluginLoaded());
  std::string why;
  ASSERT_TRUE(host_->LoadPlugin(QUILL_PLUGIN_PATH, &why)) << why;
  DefineRecorder("OnError");
  ASSERT_TRUE(host_->Call("QL_SetErrorMethod", {std::string("OnError")}).ran);
  ASSERT_TRUE(host_->Call("QL_SetErrorMethod", {std::string("Missing")}).ran);
  // One code proves both steps after the reload: the first name was accepted, and the refusal of
  // the second reached the recorder.
  EXPECT_EQ(codes_, std::vector<std::int32_t>{1021});
}

TEST_F(ModuleLifecycleTest, RestartResetsDateOrderAndLoginTimeout) {
  Load();
  auto loaded = host_->Call("QL_LoadOdbc", {});
  ASSERT_TRUE(loaded.ran) << loaded.error;
  // A machine without a driver manager skips the test instead of failing it.
  if (loaded.value != 1) GTEST_SKIP() << "the ODBC driver manager cannot be loaded here";
  // Option 1 is the date order, and connect option 103 in the next call is ODBC's login timeout.
  ASSERT_TRUE(host_->Call("QL_SetOption", {std::int64_t(1), std::string("DMY")}).ran);
  ASSERT_TRUE(host_->Call("QL_SetConnectOption", {std::int64_t(0), std::int64_t(103), std::string("30")}).ran);
  // Both values are read back before the restart. Otherwise a setting that was never stored would
  // look like one that was reset.
  EXPECT_EQ(host_->Call("QL_GetOption", {std::int64_t(1)}).text, "DMY");
  EXPECT_EQ(host_->Call("QL_GetConnectOption", {std::int64_t(0), std::int64_t(103)}).text, "30");

  host_->UnloadPlugin();
  std::string why;
  ASSERT_TRUE(host_->LoadPlugin(QUILL_PLUGIN_PATH, &why)) << why;
  EXPECT_EQ(host_->Call("QL_GetOption", {std::int64_t(1)}).text, "MDY");
  EXPECT_EQ(host_->Call("QL_GetConnectOption", {std::int64_t(0), std::int64_t(103)}).text, "0");
}

}  // namespace
}  // namespace quill
