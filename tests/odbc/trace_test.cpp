// The command trace with the plug-in's internals linked into the test: the log
// store (length limit, line ends, scroll bookkeeping, trace file), the tracers
// of real commands against the SQLite source, the error hook, and the cost of
// tracing while the window is closed. The log lives in a hidden window of the
// real Toolbox, as the trace window keeps it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/alloc_sweep.h"
#include "fixtures/call_args.h"
#include "fixtures/in_process_plugin.h"
#include "fixtures/odbc_env.h"
#include "resources/swap.h"
#include "toolbox/files.h"
#include "toolbox/memory.h"
#include "toolbox/resources.h"
#include "trace/trace.h"
#include "trace/trace_state.h"

namespace quilltest {
namespace {

using quill::TraceSettings;

std::string LogText() {
  const quill::TraceState& t = TraceSettings();
  // No open log and an open but empty log both read as "", so tests that need a log check
  // OpenLog() separately.
  if (t.log == nullptr || t.log->hText == nullptr) return "";
  // The text block is reached through a handle, hence the double dereference, and is copied by
  // teLength because it has no terminator.
  return std::string(reinterpret_cast<const char*>(*t.log->hText), std::size_t(t.log->teLength));
}

void Append(const std::string& s, std::int16_t face = quill::kTracePlain, bool newLine = false) {
  // The span only borrows the bytes of s, which live until the call returns. newLine adds the line
  // end after the text, so s itself carries none.
  quill::TraceAppend(std::span<const quill::Byte>(reinterpret_cast<const quill::Byte*>(s.data()), s.size()), face,
                     newLine);
}

std::string FileText(const std::string& path) {
  // Binary mode keeps the \r\n pairs as they are in the file, so the tests can compare them
  // exactly.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Trace : public InProcessPlugin {
 protected:
  // The host information value is set before Start(), and errors are captured from before the
  // first command. Command 68 has to answer 1 before a test goes on.
  void SetUp() override {
    OdbcEnv::Get();
    settings.hostInfoValue = 4242;
    Start();
    CaptureErrors();
    CallArgs load;
    ASSERT_EQ(load.Run(68), 1);
  }
  void TearDown() override {
    // The log and the options belong to the plug-in's global trace state, so they are reset here
    // or the next test would inherit them. The override file is closed before the loop deletes it
    // from disk.
    quill::TraceCloseTestLog();
    quill::TraceSettings().options = {};
    InProcessPlugin::TearDown();
    if (overrideFile >= 0) tb::CloseResFile(overrideFile);
    for (const auto& p : removeAfter) std::filesystem::remove(p);
  }

  void OpenLog() {
    // A failed ASSERT leaves only this helper, not the calling test. The second one makes sure
    // that text from an earlier log does not carry over.
    ASSERT_TRUE(quill::TraceOpenTestLog());
    ASSERT_EQ(LogText(), "");
  }
  std::int32_t Connect() {
    CallArgs c;
    // User name and password are empty, as the SQLite source needs neither. The result is the
    // connection ID, or -1 on failure; the callers check for an ID above 10000.
    c.S(0, "").S(1, "").S(2, OdbcEnv::Get().sqliteDsn());
    return c.Run(2);
  }
  std::int32_t Statement(std::int32_t cnx) {
    // Command 7 makes a statement on the connection without running any SQL; ExecutedStatement
    // adds that step.
    CallArgs a;
    a.L(0, cnx);
    return a.Run(7);
  }
  // A statement that has run a SELECT (row count and column count answer).
  std::int32_t ExecutedStatement(std::int32_t cnx) {
    const std::int32_t st = Statement(cnx);
    CallArgs a;
    a.L(0, st).T(1, "SELECT 1");
    EXPECT_EQ(a.Run(13), 1);
    return st;
  }
  std::string TempPath(const std::string& name) {
    // The process ID keeps parallel test runs apart. A leftover from an earlier process with the
    // same ID is removed first, and the path is noted for TearDown.
    std::string p = OdbcEnv::Get().dir() + "/" + name + "-" + std::to_string(getpid());
    std::filesystem::remove(p);
    removeAfter.push_back(p);
    return p;
  }
  // A resource file first in the search chain whose list `id` holds `items`.
  void OverrideStringList(std::int16_t id, const std::vector<std::string>& items) {
    const std::string path = TempPath("strings.rsrc");
    tb::CreateResFile(path.c_str());
    overrideFile = tb::OpenResFile(path.c_str(), tb::fsRdWrPerm);
    ASSERT_GE(overrideFile, 0);
    std::string data;
    // A string list starts with its item count in two bytes, high byte first. Each item then
    // follows as a length byte and its characters: 5 items give 00 05, and "QL_Plain" gives 08 and
    // eight characters. An item must therefore stay within 255 bytes.
    data += char(items.size() >> 8);
    data += char(items.size() & 0xFF);
    for (const auto& s : items) {
      data += char(s.size());
      data += s;
    }
    tb::Handle h = nullptr;
    // Copies the bytes into a new handle. After AddResource that handle belongs to the resource
    // file, so it is not disposed of here.
    tb::PtrToHand(data.data(), &h, tb::Size(data.size()));
    // A Pascal string of length 0, which gives the resource no name.
    const tb::Byte noName[1] = {0};
    tb::AddResource(h, tb::kStringListType, id, noName);
    ASSERT_EQ(tb::ResError(), tb::noErr);
  }

  // -1 means that no override file was opened, and TearDown then closes nothing.
  tb::ResFileRef overrideFile = -1;
  std::vector<std::string> removeAfter;
};

// --- The log store. --------------------------------------------------------

TEST_F(Trace, AppendsInTheBaseStyleWithTheFaceAndEndsLinesWithCrLf) {
  OpenLog();
  // This call asks for no line end, so the next text continues the line: "Name: " and "x" share
  // one. The TraceNewLine below adds an empty line.
  Append("Name: ", quill::kTraceItalic);
  Append("x", quill::kTracePlain, true);
  quill::TraceNewLine();
  EXPECT_EQ(LogText(), "Name: x\r\n\r\n");
  tb::TextStyle style;
  tb::TEGetStyleAt(0, &style, TraceSettings().log);
  EXPECT_EQ(style.tsFace, tb::italic);
  EXPECT_EQ(style.tsFont, tb::kFontGeneva);
  EXPECT_EQ(style.tsSize, 11);
  // "Name: " fills offsets 0 to 5, so offset 6 is the plain "x" and shows that the italic face
  // ended with its own text.
  tb::TEGetStyleAt(6, &style, TraceSettings().log);
  EXPECT_EQ(style.tsFace, tb::normal);
  EXPECT_GT(TraceSettings().lineHeight, 0);
}

TEST_F(Trace, TheLogKeepsAtMost30000CharactersAndLosesWholeLinesFromTheTop) {
  // expectedStart is what must survive of the old text. The added text has to follow it in full,
  // so the two lengths together give the expected log size.
  struct Case {
    const char* what;
    std::string before;  // the log's text
    std::int32_t added;  // characters appended (no line end)
    std::string expectedStart;  // the log after, before the added text
  };
  const std::string first = std::string(98, 'a') + "\r\n";   // 100 characters
  const std::string second = std::string(98, 'b') + "\r\n";
  std::string full29990 = first + second;
  while (full29990.size() + 100 <= 29990) full29990 += std::string(98, 'c') + "\r\n";
  // The loop stops at 29,900, since one more line would make 30,000. The remaining 90 characters
  // have no line end, so the text finishes in an open line.
  full29990 += std::string(29990 - full29990.size(), 'd');
  ASSERT_EQ(full29990.size(), 29990u);
  std::string noReturn(29990, 'e');
  // The excess over 30,000 decides the cut, which then runs on through the next line end. 29,990 +
  // 20 is 10 too many, and the line holding character 10 ends at 100. 29,990 + 150 is 140 too
  // many, which falls in the second line, so 200 go. A single text above the limit is still kept
  // whole: the last case ends with 30,010 characters.
  const Case cases[] = {
      {"29,990 + 20 loses its first line, its line feed too", full29990, 20, full29990.substr(100)},
      {"29,990 + 10 fits", full29990, 10, full29990},
      {"an excess past the first return loses two lines", full29990, 150, full29990.substr(200)},
      {"no return after the excess: the whole log goes", noReturn, 20, ""},
      {"30,000 at once deletes the whole log", full29990, 30000, ""},
      {"more than 30,000 deletes the whole log", first, 30010, ""},
  };
  for (const Case& k : cases) {
    OpenLog();
    // Puts the old text in directly, without TraceAppend, so the limit is first applied by the
    // Append under test.
    tb::TESetText(k.before.data(), std::int32_t(k.before.size()), TraceSettings().log);
    const std::string added(std::size_t(k.added), 'z');
    Append(added);
    const std::string log = LogText();
    EXPECT_EQ(log.size(), k.expectedStart.size() + added.size()) << k.what;
    // Compared inside EXPECT_TRUE so that a failure prints the case's name and not two texts of up
    // to 30,000 characters.
    EXPECT_TRUE(log.compare(0, k.expectedStart.size(), k.expectedStart) == 0) << k.what;
    // The size is tested first because the subtraction is unsigned and would wrap if the log were
    // shorter than the added text.
    EXPECT_TRUE(log.size() >= added.size() && log.compare(log.size() - added.size(), added.size(), added) == 0)
        << k.what;
    quill::TraceCloseTestLog();
  }
}

TEST_F(Trace, TheScrollMaximumFollowsTheLineCountAndTheViewFollowsTheEnd) {
  OpenLog();
  const quill::TraceState& t = TraceSettings();
  const std::int32_t lh = t.lineHeight;
  const std::int32_t view = t.log->viewRect.bottom - t.log->viewRect.top;
  Append("one line", quill::kTracePlain, true);
  // One line fits in the view, so there is nothing to scroll and the maximum stays at 0.
  EXPECT_EQ(tb::GetControlMaximum(t.scrollBar), 0);
  for (int i = 0; i < 200; ++i) Append("line " + std::to_string(i), quill::kTracePlain, true);
  // One line more than nLines is counted, to leave room for the empty line after the last line
  // end. With a line height of 14, a view of 280 and 201 lines this gives (202 * 14 + 1 - 280) /
  // 14 = 182, rounded down.
  const std::int32_t expected = ((t.log->nLines + 1) * lh + 1 - view) / lh;
  ASSERT_GT(expected, 0);
  EXPECT_EQ(tb::GetControlMaximum(t.scrollBar), expected);
  EXPECT_EQ(tb::GetControlValue(t.scrollBar), expected);
  // The text moved up with the value: the destination's top is value lines above the view.
  EXPECT_EQ(t.log->viewRect.top - t.log->destRect.top, expected * lh);
}

TEST_F(Trace, TheTraceFileReceivesTheLogFirstThenEveryAppend) {
  OpenLog();
  // Written while no file is open. It must still reach the file, which shows that starting a trace
  // file copies the existing log first.
  Append("before", quill::kTraceBold, true);
  const std::string path = TempPath("trace.txt");
  ASSERT_TRUE(quill::TraceStartFileAtPath(path.c_str()));
  Append("after");
  quill::TraceNewLine();
  quill::TraceStopFile();
  // Comes after the stop, so it goes to the log alone and must be missing from the file.
  Append("not in the file", quill::kTracePlain, true);
  EXPECT_EQ(FileText(path), "before\r\nafter\r\n");
  tb::FSSpec spec;
  ASSERT_EQ(tb::MakeFSSpecFromPath(path.c_str(), &spec), tb::noErr);
  tb::FInfo info;
  ASSERT_EQ(tb::FSpGetFInfo(&spec, &info), tb::noErr);
  EXPECT_EQ(info.fdType, tb::FourCC("TEXT"));
  EXPECT_EQ(info.fdCreator, tb::FourCC("ttxt"));
  // A folder that does not exist gives no trace file.
  EXPECT_FALSE(quill::TraceStartFileAtPath((OdbcEnv::Get().dir() + "/no/such/folder/t.txt").c_str()));
  // 0 means that no trace file is open. A failed start has to leave it that way, or later appends
  // would go to a file that is not there.
  EXPECT_EQ(TraceSettings().traceFile, 0);
}

TEST_F(Trace, AMissingLabelAppendsNothing) {
  OpenLog();
  // Item 999 has no text, so no label appears, but the requested line end is still written. That
  // is why the log holds "\r\n" and is not empty.
  quill::TraceLabel(999, quill::kTraceItalic, true);
  EXPECT_EQ(LogText(), "\r\n");
}

// --- Command names and blocks. ---------------------------------------------

TEST_F(Trace, CommandNamesAreCutBeforeTheirFirstParenthesisOrColon) {
  // The helper's own ASSERTs return only from the helper. This wrapper stops the test when the
  // list could not be installed.
  ASSERT_NO_FATAL_FAILURE(OverrideStringList(
      11760, {"QL_Login(x):L", "QL_Plain", "(Odd)name", "QL_Colon:L", "(Odd):L"}));
  struct Case {
    std::int32_t selector;
    const char* shown;
  };
  // A parenthesis in the first position does not cut the name, or "(Odd)name" would come out
  // empty. In "(Odd):L" the cut is made at the colon, which leaves "(Odd)".
  const Case cases[] = {{1, "QL_Login"}, {2, "QL_Plain"}, {3, "(Odd)name"}, {4, "QL_Colon"}, {5, "(Odd)"}};
  for (const Case& k : cases) {
    // Room for a length byte and the 255 characters a Pascal string can hold.
    quill::Byte name[256];
    quill::TraceCommandName(k.selector, name);
    EXPECT_EQ(quill::CountedToString(name), k.shown) << k.selector;
  }
}

TEST_F(Trace, ACommandBlockShowsTheNameLabelledParametersAndTheResult) {
  const std::int32_t cnx = Connect();
  ASSERT_GT(cnx, 10000);
  const std::int32_t st = Statement(cnx);
  // Opened only after the connection and the statement exist, so the log holds the block of the
  // prepare command and nothing else.
  OpenLog();
  CallArgs prepare;
  prepare.L(0, st).T(1, "SELECT 1");
  ASSERT_EQ(prepare.Run(11), 1);
  // A block starts with an empty line that sets it off from the one before.
  EXPECT_EQ(LogText(), "\r\nQL_Prepare\r\nStatement ID: " + std::to_string(st) +
                           "\r\nSQL text: SELECT 1\r\nResult: 1\r\n");
  // The name is bold, the label italic, the result label bold and italic.
  tb::TextStyle style;
  // Offsets 0 and 1 hold the leading line end and the command name starts at 2, so 3 lies inside
  // the name.
  tb::TEGetStyleAt(3, &style, TraceSettings().log);
  EXPECT_EQ(style.tsFace, tb::bold);
  tb::TEGetStyleAt(LogText().find("Statement"), &style, TraceSettings().log);
  EXPECT_EQ(style.tsFace, tb::italic);
  tb::TEGetStyleAt(LogText().find("Result"), &style, TraceSettings().log);
  EXPECT_EQ(style.tsFace, tb::bold | tb::italic);
}

TEST_F(Trace, OptionsSwitchParametersResultsAndHostInformation) {
  const std::int32_t cnx = Connect();
  const std::int32_t st = ExecutedStatement(cnx);
  struct Case {
    bool parameters, results, hostInformation;
    const char* expected;
  };
  // One option is on in each case and must bring its own line and no other. The command name
  // appears in all three.
  const Case cases[] = {
      {false, true, false, "\r\nQL_RowCount\r\nResult: 0\r\n"},
      {true, false, false, "\r\nQL_RowCount\r\nStatement ID: ST\r\n"},
      {false, false, true, "\r\nQL_RowCount\r\nHost information: 4242\r\n"},
  };
  for (const Case& k : cases) {
    OpenLog();
    // Set after OpenLog(), so the case decides the options whatever opening the log leaves in
    // them.
    auto& o = TraceSettings().options;
    o.parameters = k.parameters;
    o.results = k.results;
    o.hostInformation = k.hostInformation;
    CallArgs a;
    a.L(0, st);
    a.Run(20);
    std::string expected = k.expected;
    // ST is a placeholder for the statement ID, which is known only at run time. The search is
    // case-sensitive, so the "St" of "Statement" does not match.
    if (auto at = expected.find("ST"); at != std::string::npos) expected.replace(at, 2, std::to_string(st));
    EXPECT_EQ(LogText(), expected);
    quill::TraceCloseTestLog();
  }
}

TEST_F(Trace, TheConnectPasswordIsNeverTraced) {
  OpenLog();
  // More output is switched on here so that the password is looked for in a fuller trace, not only
  // in the usual parameter lines.
  TraceSettings().options.hostInformation = true;
  TraceSettings().options.noEffect = true;
  CallArgs c;
  c.S(0, "someone").S(1, "Secret-Pw-77").S(2, OdbcEnv::Get().sqliteDsn());
  c.Run(2);
  // A failing connect too: its error text is traced, the password is not.
  CallArgs bad;
  bad.S(0, "someone").S(1, "Secret-Pw-77").S(2, "no-such-source");
  EXPECT_EQ(bad.Run(2), -1);
  const std::string log = LogText();
  // These checks show that both connects were really traced. Without them the missing password
  // would also pass with an empty log.
  EXPECT_TRUE(Contains(log, "User name: someone\r\n"));
  EXPECT_TRUE(Contains(log, "Data source: " + OdbcEnv::Get().sqliteDsn() + "\r\n"));
  EXPECT_TRUE(Contains(log, "Data source: no-such-source\r\n"));
  EXPECT_TRUE(Contains(log, "Error\r\n"));
  EXPECT_FALSE(Contains(log, "Secret-Pw-77"));
}

TEST_F(Trace, ContextIdsBooleansCommentsAndBindListsShowTheirSpecialLines) {
  const std::int32_t cnx = Connect();
  ASSERT_GT(cnx, 10000);
  OpenLog();
  // Direct tracer calls with the edge values.
  quill::TraceContextId(101, 1);
  // 2 reads as rollback and 0 as commit.
  quill::TraceBoolean(2);
  quill::TraceBoolean(0);
  const quill::Byte* none[] = {nullptr};
  // A text of length 0 with a null pointer still gets its label and line end, with nothing between
  // them.
  quill::HostText sql{0, nullptr};
  // The name count is 0, so the list's null entry produces no Name line. A row limit of 0 gets the
  // remark that no rows are fetched.
  quill::TraceBindList(&sql, none, 0);
  EXPECT_EQ(LogText(),
            "Context ID: 101 (open)\r\n"
            "Completion: rollback\r\n"
            "Completion: commit\r\n"
            "SQL text: \r\n"
            "Row limit: 0 (no rows are fetched)\r\n");
  quill::TraceCloseTestLog();

  // The comment command (62) with an empty text and with a text.
  OpenLog();
  CallArgs empty;
  empty.T(0, "");
  // The empty comment leaves one more empty line than "checkpoint" does. Neither block has a
  // Result line.
  empty.Run(62);
  CallArgs text;
  text.T(0, "checkpoint");
  text.Run(62);
  EXPECT_EQ(LogText(),
            "\r\nQL_TraceComment\r\nComment: \r\n\r\n"
            "\r\nQL_TraceComment\r\nComment: checkpoint\r\n");
  EXPECT_TRUE(errors.empty());
}

TEST_F(Trace, SelectIntoArraysTracesTheTargetNamesAndTheRowLimit) {
  const std::int32_t cnx = Connect();
  ASSERT_GT(cnx, 10000);
  host->DefineArray("aOne", quill::kLongIntArray);
  host->DefineArray("aTwo", quill::kLongIntArray);
  using hostsim::Value;
  // The first of the three values is element 0 of the host array, which is not a target name. Only
  // elements 1 and 2 show up as Name lines.
  host->SetArray("aNames", hostsim::ArrayValue{quill::kStringArray, 0, 20,
                                               {Value::String(""), Value::String("aOne", 20),
                                                Value::String("aTwo", 20)}});
  OpenLog();
  CallArgs list;
  // Command 4 takes the target names as separate parameters, while command 5 below reads them from
  // the array aNames. The Name lines must be the same for both.
  list.L(0, cnx).T(1, "SELECT 1, 2").I(2, 5).S(3, "aOne").S(4, "aTwo");
  EXPECT_EQ(list.Run(4), 2);
  CallArgs named;
  named.L(0, cnx).T(1, "SELECT 1, 2").I(2, 0).S(3, "aNames");
  EXPECT_EQ(named.Run(5), 2);
  EXPECT_EQ(LogText(),
            "\r\nQL_SelectIntoArrays\r\nConnection ID: " + std::to_string(cnx) +
                "\r\nSQL text: SELECT 1, 2\r\nName: aOne\r\nName: aTwo\r\nRow limit: 5\r\nResult: 2\r\n"
                "\r\nQL_SelectIntoArrayNames\r\nConnection ID: " + std::to_string(cnx) +
                "\r\nSQL text: SELECT 1, 2\r\nName: aOne\r\nName: aTwo\r\n"
                "Row limit: 0 (no rows are fetched)\r\nResult: 2\r\n");
}

TEST_F(Trace, TheFunctionSupportReportNamesCommandsAndOdbcFunctions) {
  const std::int32_t cnx = Connect();
  ASSERT_GT(cnx, 10000);
  tb::RegisterSwapProc(tb::FourCC("COMP"), &quill::SwapRsrcProc);
  OpenLog();
  CallArgs a;
  // The 15 limits the report to QL_Fetch, so the expected text has one Command line and the two
  // ODBC functions behind it.
  a.L(0, cnx).I(1, 15);
  a.Run(35);
  EXPECT_EQ(LogText(),
            "\r\nQL_FunctionSupportReport\r\nConnection ID: " + std::to_string(cnx) +
                "\r\n\r\nCommand: QL_Fetch\r\nFunction: SQLFetch - supported\r\n"
                "Function: SQLGetData - supported\r\nAll functions supported\r\n");
}

// --- Errors. -----------------------------------------------------------------

TEST_F(Trace, ErrorsShowCodeSqlStateMessageAndKind) {
  const std::int32_t cnx = Connect();
  const std::int32_t st = Statement(cnx);
  OpenLog();
  CallArgs a;
  a.L(0, st).T(1, "SELECT * FROM no_such_table");
  EXPECT_EQ(a.Run(13), -1);
  // Must stop the test when no error was captured, since errors[0] is read next.
  ASSERT_EQ(errors.size(), 1u);
  const std::string log = LogText();
  // Built from the captured error, so the driver's own wording is not fixed here. What is fixed is
  // the order of the lines, with the command's result after the error block.
  const std::string block = "Error\r\nError code: " + std::to_string(errors[0].code) + "\r\nSQLSTATE: " +
                            errors[0].sqlState + "\r\nMessage: " + errors[0].message +
                            "\r\nError kind: 300\r\nResult: -1\r\n";
  EXPECT_TRUE(Contains(log, block)) << log;
  EXPECT_FALSE(Contains(log, "Host information"));

  // With host information, the host value closes the block; a plug-in error has no SQLSTATE.
  quill::TraceCloseTestLog();
  OpenLog();
  TraceSettings().options.hostInformation = true;
  CallArgs bad;
  // 999 is not a statement the plug-in gave out, so the error comes from the plug-in and not from
  // the driver. That gives kind 200 where the driver's error above had 300.
  bad.L(0, 999);
  bad.Run(20);
  EXPECT_TRUE(Contains(LogText(), "Error\r\nError code: 1015\r\nMessage: "));
  EXPECT_TRUE(Contains(LogText(), "\r\nError kind: 200\r\nHost information: 4242\r\n"));
  EXPECT_FALSE(Contains(LogText(), "SQLSTATE"));
}

TEST_F(Trace, TheOnErrorStatementGoesToTheHostWithTheWindowOpenOrClosed) {
  // The second round has no log at all, which shows that the statement does not depend on the
  // trace window.
  for (bool open : {true, false}) {
    if (open) OpenLog();
    TraceSettings().options.onErrorStatement = true;
    // The host keeps its blocks over both rounds, so the test counts from here and not from zero.
    const std::size_t before = host->RunBlocks().size();
    CallArgs bad;
    bad.L(0, 999);
    bad.Run(20);
    ASSERT_EQ(host->RunBlocks().size(), before + 1) << open;
    EXPECT_EQ(host->RunBlocks().back(), "print(debug.traceback('ODBC error'))");
    // The same failing command with the option off must add nothing, so it is the option and not
    // the error alone that sends the statement.
    TraceSettings().options.onErrorStatement = false;
    bad.Run(20);
    EXPECT_EQ(host->RunBlocks().size(), before + 1) << open;
    quill::TraceCloseTestLog();
  }
}

// --- Closed window. -----------------------------------------------------------

TEST_F(Trace, WithTheWindowClosedACommandReadsNoStringAndAllocatesNothingForTheTrace) {
  const std::int32_t cnx = Connect();
  const std::int32_t st = ExecutedStatement(cnx);
  // Options on, as a window that was closed leaves them.
  quill::SetOpeningTraceOptions();
  // One more option on top of the opening ones, so the closed window is what has to keep the trace
  // quiet.
  TraceSettings().options.hostInformation = true;
  struct Case {
    const char* what;
    std::int32_t selector;
    bool stringResult;
  };
  // The third command answers with a string and takes an option number in place of a statement, so
  // it needs another call and another argument below.
  const Case cases[] = {{"row count", 20, false}, {"result columns", 17, false}, {"get option", 71, true}};
  for (const Case& k : cases) {
    CallArgs a;
    if (k.stringResult) a.I(0, 1); else a.L(0, st);
    auto run = [&] {
      if (k.stringResult) a.RunString(k.selector); else a.Run(k.selector);
    };
    run();  // warm: the driver's first answers may allocate
    // Both counters are read after the warm-up call and compared after an identical one, so what
    // is left over would be the cost of tracing.
    const std::size_t lookups = tb::resdebug::Lookups();
    const std::size_t allocations = tb::memdebug::Allocations();
    run();
    EXPECT_EQ(tb::resdebug::Lookups(), lookups) << k.what;
    EXPECT_EQ(tb::memdebug::Allocations(), allocations) << k.what;
    // The same call with the log open does read the labels.
    OpenLog();
    // Counterpart to the check above: with the log open the lookup counter has to rise. A counter
    // that did not work would otherwise let the closed case pass.
    const std::size_t openLookups = tb::resdebug::Lookups();
    run();
    EXPECT_GT(tb::resdebug::Lookups(), openLookups) << k.what;
    EXPECT_FALSE(LogText().empty()) << k.what;
    quill::TraceCloseTestLog();
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(Trace, ARequestedWindowThatIsNotOpenGetsAHundredTurnsPerCommand) {
  const std::int32_t cnx = Connect();
  const std::int32_t st = ExecutedStatement(cnx);
  CallArgs a;
  a.L(0, st);
  const int before = host->CommandCount(quill::kHostYield);
  // First run without a request: an ordinary command gives the host no turns, so the hundred
  // counted below come from the request alone.
  a.Run(20);
  EXPECT_EQ(host->CommandCount(quill::kHostYield), before);
  TraceSettings().traceWindowRequested = true;
  a.Run(20);
  EXPECT_EQ(host->CommandCount(quill::kHostYield), before + 100);
  // Once the window is open no turns are given.
  OpenLog();
  a.Run(20);
  EXPECT_EQ(host->CommandCount(quill::kHostYield), before + 100);
  // TearDown resets only the options, not this flag, so it has to be cleared here or later tests
  // would give turns as well.
  TraceSettings().traceWindowRequested = false;
}

}  // namespace
}  // namespace quilltest

namespace quilltest {
namespace {

// Catalog commands trace their statement, then the names from P2 on (the
// table and column names, then the target arrays); NativeSql its text before
// and after the driver's rewrite.
TEST_F(Trace, CatalogAndNativeSqlCommandsTraceTheirNamesAndTexts) {
  const std::int32_t cnx = Connect();
  const std::int32_t st = Statement(cnx);
  for (const char* a : {"aOne", "aTwo"}) host->DefineArray(a, quill::kStringArray, 40);
  OpenLog();
  CallArgs privileges;
  // Parameters 1 and 2 are the table and column to look up, 3 and 4 the target arrays. The trace
  // lists all four under the same Name label.
  privileges.L(0, st).S(1, "qt_none").S(2, "id").S(3, "aOne").S(4, "aTwo");
  privileges.Run(55);
  CallArgs native;
  native.L(0, cnx).T(1, "SELECT 1");
  native.Run(77);
  const std::string id = std::to_string(st), c = std::to_string(cnx);
  // (The SQLite driver has no column privileges: its error follows the names.)
  EXPECT_EQ(LogText().rfind("\r\nQL_ColumnPrivileges\r\nStatement ID: " + id +
                                "\r\nName: qt_none\r\nName: id\r\nName: aOne\r\nName: aTwo\r\n",
                            0),
            0u)
      << LogText();
  // The text appears twice, before and after the driver's rewrite. The two are equal because the
  // driver has nothing to change in "SELECT 1".
  EXPECT_TRUE(Contains(LogText(), "\r\nQL_NativeSql\r\nConnection ID: " + c +
                                      "\r\nSQL text: SELECT 1\r\nSQL text: SELECT 1\r\n"))
      << LogText();
}

}  // namespace
}  // namespace quilltest

namespace quilltest {
namespace {

// The log's own records agree with its text: the block holds exactly the
// text, the line table ends at its length, the style runs start inside it.
void ExpectLogConsistent() {
  const tb::TEHandle log = TraceSettings().log;
  // Stops the function before the handle is dereferenced.
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(tb::GetHandleSize(log->hText), log->teLength);
  ASSERT_FALSE(log->lineStarts.empty());
  // The last entry of the line table is the end of the text and not the start of a line. The check
  // for an empty table must come first, as back() on one is undefined.
  EXPECT_EQ(log->lineStarts.back(), log->teLength);
  EXPECT_TRUE(std::is_sorted(log->lineStarts.begin(), log->lineStarts.end()));
  // A run may start exactly at the end of the text, as a style set for text still to come does, so
  // equality is allowed.
  for (const auto& run : log->runs) EXPECT_LE(run.startChar, std::max(log->teLength, 0));
}

// Every Toolbox allocation of a traced command block failing in turn, with a
// log near its limit so that lines also leave its top: no crash, and the log
// stays consistent and within its limit.
TEST_F(Trace, AFailedAllocationWhileTracingLeavesAConsistentLog) {
  const std::int32_t cnx = Connect();
  const std::int32_t st = Statement(cnx);
  // Each line has 30 characters, so the loop ends at 997 lines or 29,910 characters. That leaves
  // 90 below the limit.
  std::string nearlyFull;
  while (nearlyFull.size() < 29900) nearlyFull += "an earlier line of the trace\r\n";
  // Each round starts from a fresh log with the same text, so damage from one failed allocation
  // cannot carry over to the next.
  auto setup = [&] {
    quill::TraceCloseTestLog();
    ASSERT_TRUE(quill::TraceOpenTestLog());
    tb::TESetText(nearlyFull.data(), std::int32_t(nearlyFull.size()), TraceSettings().log);
    errors.clear();
  };
  // Covers a normal block, a block with an error and a long append. The last one alone is over 200
  // characters against the 90 left, so lines have to leave the top during the run.
  auto run = [&] {
    CallArgs prepare;
    prepare.L(0, st).T(1, "SELECT 1");
    prepare.Run(11);
    CallArgs bad;
    bad.L(0, st).T(1, "SELECT * FROM no_such_table");
    bad.Run(13);
    Append(std::string(200, 'x'), quill::kTracePlain, true);
  };
  // The same checks apply whatever the flag says, so it has no name.
  auto check = [&](bool) {
    ExpectLogConsistent();
    // The extra 2 allow for a line end written after text that already fills the limit.
    EXPECT_LE(TraceSettings().log->teLength, 30000 + 2);
  };
  // The lower bound keeps the test from passing when the sweep hardly got to any allocations.
  EXPECT_GT(SweepAllocations(setup, run, check, 400), 10);
}

}  // namespace
}  // namespace quilltest

namespace quilltest {
namespace {

TEST_F(Trace, TheBaseStyleFollowsTheScript) {
  struct Case {
    std::int16_t doubleByteMode;
    std::int16_t font, size;
  };
  // Mode 0 gives the log Geneva 11, mode 1 the application font in size 12.
  const Case cases[] = {{0, tb::kFontGeneva, 11}, {1, tb::applFont, 12}};
  // The mode is a global setting, not part of the trace state that TearDown resets, so it is saved
  // here and put back after the loop.
  const std::int16_t saved = quill::TextSettings().doubleByteMode;
  for (const Case& k : cases) {
    // Changed while no log is open, so that the log opened next takes its base style from the new
    // mode.
    quill::TextSettings().doubleByteMode = k.doubleByteMode;
    OpenLog();
    Append("x");
    tb::TextStyle style;
    tb::TEGetStyleAt(0, &style, TraceSettings().log);
    EXPECT_EQ(style.tsFont, k.font) << k.doubleByteMode;
    EXPECT_EQ(style.tsSize, k.size) << k.doubleByteMode;
    // The stored line height must match what the text engine measured for the first line, because
    // the scroll maximum is computed with it.
    EXPECT_EQ(TraceSettings().lineHeight, TraceSettings().log->lineHeights[0]) << k.doubleByteMode;
    quill::TraceCloseTestLog();
  }
  quill::TextSettings().doubleByteMode = saved;
}

}  // namespace
}  // namespace quilltest
