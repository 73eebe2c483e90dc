// Error reporting: plug-in error texts, the alert's four texts, the
// ErrorMethod's slots as the host method sees them, and selector 63.
#include "errors/errors.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/in_process_plugin.h"
#include "toolbox/dialogs.h"
#include "toolbox/memory.h"
#include "toolbox/resources.h"
#include "toolbox/text.h"
#include "text/counted.h"
#include "entry/plugin_state.h"
#include "entry/error_presentation.h"

namespace quill {
namespace {

using quilltest::ParamTextAt;

std::string ErrorText(int code) {
  Byte s[256] = {0};
  tb::GetIndString(s, kErrorTextList, static_cast<std::int16_t>(code - 1000));
  return CountedToString(s);
}

class ErrorsTest : public quilltest::InProcessPlugin {
 protected:
  void SetUp() override {
    settings.hostInfoValue = 4711;
    Start();
    // Clear the parameter texts an earlier alert left.
    const Byte empty[] = {0};
    tb::ParamText(empty, empty, empty, empty);
  }
};

TEST_F(ErrorsTest, ErrorTextsExistForEveryPluginError) {
  for (int code : {1001, 1014, 1021, 1030, 1042, 1046}) EXPECT_FALSE(ErrorText(code).empty()) << code;
}

TEST_F(ErrorsTest, PluginErrorWithoutMethodShowsTheAlertTexts) {
  ReportError(1014);
  EXPECT_EQ(ParamTextAt(0), "200/1014");
  EXPECT_EQ(ParamTextAt(1), "");
  EXPECT_EQ(ParamTextAt(2), "4711");
  EXPECT_EQ(ParamTextAt(3), ErrorText(1014));
  EXPECT_EQ(host->CommandCount(kHostInfoValue), 1);
  EXPECT_EQ(host->CommandCount(kHostRunMethod), 0);
}

TEST_F(ErrorsTest, OdbcErrorWithoutDiagnosticBecomes1042) {
  // ODBC was never loaded: no diagnostic can be read.
  ReportError(0);
  EXPECT_EQ(ParamTextAt(0), "200/1042");
  EXPECT_EQ(ParamTextAt(1), "");
  EXPECT_EQ(ParamTextAt(3), ErrorText(1042));
}

TEST_F(ErrorsTest, AlertShowsOdbcErrorWithApostrophesForDoubleQuotes) {
  Counted message("Table \"emp\" not found");
  const Byte sqlState[] = {5, '4', '2', 'S', '0', '2'};
  ErrorPresenter(-204, message.get(), sqlState, kOdbcError);
  EXPECT_EQ(ParamTextAt(0), "300/-204");
  EXPECT_EQ(ParamTextAt(1), "42S02");
  EXPECT_EQ(ParamTextAt(3), "Table 'emp' not found");
}

TEST_F(ErrorsTest, MethodReceivesCodeKindMessageInfoAndSqlState) {
  CaptureErrors();
  Counted message("Column \"x\" is \"bad\"");
  const Byte sqlState[] = {5, 'S', '1', '0', '0', '0'};
  ErrorPresenter(1234, message.get(), sqlState, kOdbcError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, 1234);
  EXPECT_EQ(errors[0].kind, kOdbcError);
  EXPECT_EQ(errors[0].message, "Column 'x' is 'bad'");
  EXPECT_EQ(errors[0].hostInfo, 4711);
  EXPECT_EQ(errors[0].sqlState, "S1000");
  // Sent as the method's five parameters, with the template copy.
  const hostsim::LogEntry* run = nullptr;
  for (const auto& e : host->Log())
    if (e.command == kHostRunMethod) run = &e;
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->answer2, kErrorMethodParams);
  EXPECT_EQ(run->answer1, host->MethodNumber("QuillTestOnError"));
  // No alert was shown.
  EXPECT_EQ(ParamTextAt(0), "");
}

TEST_F(ErrorsTest, DoubleByteModeReplacesOnlySingleByteQuotes) {
  CaptureErrors();
  const std::int16_t saved = tb::GetSystemScript();
  tb::SetSystemScript(tb::smJapanese);
  TextSettings().doubleByteMode = 1;
  Counted message("\x82\"x\"");  // the first quote is the second byte of a character
  ErrorPresenter(1, message.get(), nullptr, kOdbcError);
  TextSettings().doubleByteMode = 0;
  tb::SetSystemScript(saved);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "\x82\"x'");
}

TEST_F(ErrorsTest, PluginErrorReachesTheMethodWithEmptySqlState) {
  CaptureErrors();
  ReportError(1015);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, 1015);
  EXPECT_EQ(errors[0].kind, kPluginError);
  EXPECT_EQ(errors[0].message, ErrorText(1015));
  EXPECT_EQ(errors[0].sqlState, "");
}

TEST_F(ErrorsTest, TemplateCopyIsReleasedAndTemplateUnchanged) {
  CaptureErrors();
  ASSERT_NE(State().errorMethodTemplate, nullptr);
  ReportError(1016);  // loads the error texts once
  const std::size_t before = tb::memdebug::LiveHandles();
  for (int i = 0; i < 5; ++i) ReportError(1016);
  EXPECT_EQ(errors.size(), 6u);
  // The host released the text blocks it received; the copy is gone too.
  EXPECT_EQ(tb::memdebug::LiveHandles(), before);
  EXPECT_EQ(tb::GetHandleSize(State().errorMethodTemplate), kErrorMethodTemplateSize);
}

TEST_F(ErrorsTest, NoMemoryForTheTemplateCopyShowsTheAlertInstead) {
  CaptureErrors();
  ReportError(1016);  // loads the error texts once
  ASSERT_EQ(errors.size(), 1u);
  // Fail the first, second, ... allocation of a report until the template
  // copy is the one that fails: that error must reach the alert.
  bool reachedAlert = false;
  for (int n = 1; n <= 8 && !reachedAlert; ++n) {
    const Byte empty[] = {0};
    tb::ParamText(empty, empty, empty, empty);
    const std::size_t before = errors.size();
    tb::memdebug::FailAllocationAfter(n);
    ReportError(1014);
    tb::memdebug::FailAllocationAfter(0);
    if (errors.size() == before) {
      reachedAlert = true;
      EXPECT_EQ(ParamTextAt(0), "200/1014");
    }
  }
  EXPECT_TRUE(reachedAlert);
}

TEST_F(ErrorsTest, UnknownMethodIsRefusedWith1021AndPreviousStays) {
  CaptureErrors("First");
  ASSERT_EQ(CountedToString(State().errorMethodName), "First");
  Counted missing("NoSuchMethod");
  InstallErrorMethod(missing.get());
  ASSERT_EQ(ErrorCodes(), std::vector<std::int32_t>{1021});  // reported to the previous method
  EXPECT_EQ(CountedToString(State().errorMethodName), "First");
  EXPECT_EQ(State().errorMethodNumber, host->MethodNumber("First"));
  ReportError(1014);
  EXPECT_EQ(ErrorCodes(), (std::vector<std::int32_t>{1021, 1014}));
}

TEST_F(ErrorsTest, NameOver63CharactersIsRefusedWith1021) {
  CaptureErrors();
  const std::string longName(64, 'm');
  host->DefineMethod(longName, [](const std::vector<hostsim::Value>&) { return hostsim::Value::Undefined(); });
  host->ClearLog();
  Counted name(longName);
  InstallErrorMethod(name.get());
  EXPECT_EQ(ErrorCodes(), std::vector<std::int32_t>{1021});
  EXPECT_EQ(CountedToString(State().errorMethodName), "QuillTestOnError");
  EXPECT_EQ(host->CommandCount(kHostMethodNumber), 0);

  const std::string fits(63, 'm');
  host->DefineMethod(fits, [](const std::vector<hostsim::Value>&) { return hostsim::Value::Undefined(); });
  Counted ok(fits);
  InstallErrorMethod(ok.get());
  EXPECT_EQ(CountedToString(State().errorMethodName), fits);
}

TEST_F(ErrorsTest, EmptyNameRemovesTheMethodWithoutHostCall) {
  CaptureErrors();
  host->ClearLog();
  Counted empty("");
  InstallErrorMethod(empty.get());
  EXPECT_TRUE(host->Log().empty());
  EXPECT_EQ(State().errorMethodNumber, 0);
  EXPECT_EQ(State().errorMethodName[0], 0);
  ReportError(1014);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(ParamTextAt(0), "200/1014");
}

// A host older than 5.0: start-up reports 1030, and no template exists, so
// errors reach the alert even with a method installed.
class OldHostErrorsTest : public quilltest::InProcessPlugin {
 protected:
  void SetUp() override {
    settings.hostVersion = 0x04FF;
    const Byte empty[] = {0};
    tb::ParamText(empty, empty, empty, empty);
    Start();
  }
};

TEST_F(OldHostErrorsTest, StartUpReports1030AndErrorsUseTheAlert) {
  EXPECT_EQ(ParamTextAt(0), "200/1030");
  EXPECT_EQ(ParamTextAt(3), ErrorText(1030));
  EXPECT_EQ(State().errorMethodTemplate, nullptr);
  CaptureErrors();
  EXPECT_EQ(CountedToString(State().errorMethodName), "QuillTestOnError");
  ReportError(1016);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(host->CommandCount(kHostRunMethod), 0);
  EXPECT_EQ(ParamTextAt(0), "200/1016");
}

}  // namespace
}  // namespace quill
