// The trace window run by its own host process: the plug-in's internals started
// in this process against the substitute host, the window's process started
// with host command 85, and the scripted user clicking, choosing menu items and
// answering its dialogs. The main process yields (host command 122) so that the
// window's loop takes the events.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/call_args.h"
#include "fixtures/in_process_plugin.h"
#include "host/host_state.h"
#include "toolbox/events.h"
#include "toolbox/files.h"
#include "toolbox/memory.h"
#include "toolbox/menus.h"
#include "toolbox/print.h"
#include "toolbox/screen.h"
#include "toolbox/scripted_user.h"
#include "toolbox/stdfile.h"
#include "trace/trace_state.h"
#include "trace/trace_window.h"
#include "ui/prefs.h"
#include "ui_fixture.h"

namespace {

namespace fs = std::filesystem;
using quill::TraceSettings;

// The resource type of window templates, used both for the template 11760 in the plug-in's file
// and for the saved placement 11761 in the preferences.
constexpr tb::ResType kWind = tb::FourCC("WIND");

// Fixture for a window that lives in a cooperative process of the substitute host. A test calls
// Start, opens the window, scripts input and then yields, because nothing posted is handled until
// the window's loop gets a turn. Results are read from the state TraceSettings() shares with the
// plug-in. Responders, menu bar and event queue are global to the test process, so they are
// cleared before and after each test.
class TraceWindowTest : public quilltest::InProcessPlugin {
 protected:
  void SetUp() override {
    // The last argument 0 keeps a value already present in the environment.
    setenv("QUILL_HEADLESS", "1", 0);
    tb::SetScreenBackend(tb::ScreenBackend::kHeadless);
    // A responder, menu or event left by an earlier test would otherwise answer a dialog or be
    // taken by the loop in this one.
    tb::ClearResponders();
    tb::ClearMenuBar();
    tb::FlushEvents(tb::everyEvent, 0);
    // Process id and test name together keep both parallel runs and the tests of one run in
    // separate folders.
    dir_ = fs::temp_directory_path() / ("quill-tracewin-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "prefs");
    // Set before the test's own Start, so placements are saved in the test folder and not in the
    // user's preferences.
    settings.prefsFolder = (dir_ / "prefs").string();
  }
  void TearDown() override {
    // Processes end first, while the plug-in is still running, because ending one with an open
    // window saves its placement into dir_. The guard covers a test that was skipped before Start.
    if (host) host->EndProcesses();
    tb::ClearResponders();
    InProcessPlugin::TearDown();
    uitest::CloseAllWindows();
    tb::ClearMenuBar();
    tb::FlushEvents(tb::everyEvent, 0);
    // Undoes the folder a test may have chosen for the file dialogs before that folder is deleted.
    tb::SetStandardFileFolder(0);
    fs::remove_all(dir_);
  }

  // Turns for the other processes until `done` holds (at most `turns`).
  template <typename Pred>
  bool YieldUntil(Pred done, int turns = 2000) {
    // The condition is tested before each turn, so one that already holds costs none, and once
    // more after the last. With turns = 2 that is test, yield, test, yield, test.
    for (int i = 0; i < turns && !done(); ++i) host->Yield();
    return done();
  }
  void Turns(int n) {
    // Gives turns without a condition, for checks that something does not happen and for events
    // whose effect is examined afterwards.
    for (int i = 0; i < n; ++i) host->Yield();
  }

  // Selectors 60 and 61 through the plug-in's entry point.
  static void OpenTrace() { quilltest::CallArgs().Run(60); }
  static void CloseTrace() { quilltest::CallArgs().Run(61); }
  // Selector 60, then turns until the window is up.
  void OpenWindow() {
    // The selector only gets the process started; the window appears during that process's turns.
    // The ASSERT leaves this helper alone, so a failing test still runs on after the call.
    OpenTrace();
    ASSERT_TRUE(YieldUntil([] { return TraceSettings().window != nullptr; })) << "the trace window did not open";
  }
  // A menu choice taken by the window's loop, and any dialog it opened ended.
  void Choose(std::int16_t menu, std::int16_t item) {
    // Queues the choice and waits until the window's loop has taken it. If the item opens a
    // dialog, its responder must be set before this call.
    tb::ScriptMenuChoice(menu, item);
    ASSERT_TRUE(YieldUntil([] { return tb::PendingMenuChoices() == 0; })) << "menu " << menu << " item " << item;
    // A null front window also ends the wait, because the Close item leaves no window behind. The
    // result is ignored: a dialog that stays up shows in the test's later checks.
    YieldUntil([] {
      tb::WindowPtr f = tb::FrontWindow();
      return f == nullptr || tb::GetWindowKind(f) != tb::dialogKind;
    });
    Turns(2);
  }
  // Lines "line 1" ... "line n" appended as the tracers do.
  static void AppendLines(int n, int from = 1) {
    for (int i = from; i < from + n; ++i) {
      std::string text = "line " + std::to_string(i);
      quill::TraceAppend(std::span<const quill::Byte>(reinterpret_cast<const quill::Byte*>(text.data()), text.size()),
                         quill::kTracePlain, true);
    }
  }
  static std::string LogText() {
    tb::TEHandle log = TraceSettings().log;
    if (log == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(*log->hText), std::size_t(log->teLength));
  }
  // Read from the shared state at each call, so it follows a window that was closed and reopened.
  // This and the two helpers below are for use while the window is open.
  static tb::ControlHandle Bar() { return TraceSettings().scrollBar; }
  static std::int16_t LineHeight() { return TraceSettings().lineHeight; }
  static std::int32_t ViewHeight() {
    const tb::Rect& v = TraceSettings().log->viewRect;
    return v.bottom - v.top;
  }
  // A global point of the scroll bar where `part` lies (scanned down its middle).
  static bool PartPoint(std::int16_t part, tb::Point* where) {
    // Walks down the bar's middle column pixel by pixel until TestControl reports the wanted part.
    // Which pixels belong to a part depends on the thumb, so the point must be sought again after
    // the value changes.
    tb::ControlHandle bar = Bar();
    const std::int16_t h = static_cast<std::int16_t>((bar->rect.left + bar->rect.right) / 2);
    for (std::int16_t v = static_cast<std::int16_t>(bar->rect.top + 1); v < bar->rect.bottom - 1; ++v) {
      if (tb::TestControl(bar, tb::Point{v, h}) != part) continue;
      tb::PortSaver saver;
      // The bar's rectangle is in window coordinates while posted clicks are global. LocalToGlobal
      // converts by the current port, so the trace window's has to be current.
      tb::SetPort(TraceSettings().window);
      *where = tb::Point{static_cast<std::int16_t>(v + 2), h};
      tb::LocalToGlobal(where);
      return true;
    }
    // No pixel belongs to the part, and `where` is left as it was; callers assert on the result.
    return false;
  }
  static tb::Rect ContentRect() {
    tb::Rect r;
    tb::GetWindowContentRect(TraceSettings().window, &r);
    return r;
  }
  static bool Enabled(std::int16_t menu, std::int16_t item) {
    // The menus are installed only while the window is open, so the handle is valid just for that
    // time.
    return tb::IsMenuItemEnabled(tb::GetMenuHandle(menu), item);
  }
  static bool Checked(std::int16_t menu, std::int16_t item) {
    tb::Byte mark = 0;
    tb::GetItemMark(tb::GetMenuHandle(menu), item, &mark);
    // Any mark character counts as a check; zero means the item has none.
    return mark != 0;
  }
  // The remembered placement in the preferences file (WIND 11761).
  void WritePlacement(const tb::Rect& r) {
    // The current resource file is global state that the plug-in relies on too, so it is
    // remembered here and put back at the end.
    tb::ResFileRef saved = tb::CurResFile();
    tb::ResFileRef prefs = quill::OpenPrefsFile();
    ASSERT_NE(prefs, -1);
    // Takes out an earlier placement so that the file holds one resource with this id. Removing it
    // first detaches the handle from the file, after which it can be disposed.
    if (tb::Handle old = tb::Get1Resource(kWind, 11761)) {
      tb::RemoveResource(old);
      tb::DisposeHandle(old);
    }
    // Get1Resource looks in the current file alone, and the template is in the plug-in's file, not
    // in the preferences.
    tb::UseResFile(resFile);
    tb::Handle h = tb::Get1Resource(kWind, 11760);
    ASSERT_NE(h, nullptr);
    // Replaces h by a copy. The original belongs to the plug-in's file, and AddResource needs a
    // handle that is not a resource yet. Copying also keeps the template's fields behind the
    // rectangle.
    tb::HandToHand(&h);
    auto* p = reinterpret_cast<tb::Byte*>(*h);
    // A window template begins with its rectangle as four big-endian 16-bit numbers in this order.
    // 700 is 0x02BC and becomes 02 BC; -200 is 0xFF38 and becomes FF 38.
    const std::int16_t v[4] = {r.top, r.left, r.bottom, r.right};
    for (int i = 0; i < 4; ++i) {
      p[2 * i] = tb::Byte(std::uint16_t(v[i]) >> 8);
      p[2 * i + 1] = tb::Byte(v[i] & 0xFF);
    }
    // AddResource writes to the current file, so the preferences must be current again.
    tb::UseResFile(prefs);
    // A Pascal string: the length byte 12, then the twelve characters of the name that
    // ReadPlacement compares.
    static const tb::Byte kName[] = {12, 'D', 'e', 'b', 'u', 'g', ' ', 'w', 'i', 'n', 'd', 'o', 'w'};
    tb::AddResource(h, kWind, 11761, kName);
    // Closing writes the added resource to disk, where the window's start-up will find it.
    tb::CloseResFile(prefs);
    tb::UseResFile(saved);
  }
  // True only if the preferences hold a WIND 11761 of at least 8 bytes under the expected name.
  // With a wrong name `r` is filled in all the same, so the result must be checked first.
  bool ReadPlacement(tb::Rect* r) {
    tb::ResFileRef saved = tb::CurResFile();
    tb::ResFileRef prefs = quill::OpenPrefsFile();
    if (prefs == -1) return false;
    bool found = false;
    if (tb::Handle h = tb::Get1Resource(kWind, 11761); h && tb::GetHandleSize(h) >= 8) {
      const auto* p = reinterpret_cast<const tb::Byte*>(*h);
      // Joins two bytes, high one first, into a signed number: FF 38 gives 0xFF38, which is -200.
      // Coordinates left of or above the main screen depend on the sign.
      auto be16 = [p](int at) { return std::int16_t((p[at] << 8) | p[at + 1]); };
      *r = tb::Rect{be16(0), be16(2), be16(4), be16(6)};
      // Room for the length byte and the longest Pascal string, 255 characters.
      tb::Byte name[256] = {0};
      std::int16_t id = 0;
      tb::ResType type = 0;
      tb::GetResInfo(h, &id, &type, name);
      found = std::string(reinterpret_cast<char*>(name + 1), name[0]) == "Debug window";
    }
    // Closing the file releases h, so the rectangle and the name have been copied out by now.
    tb::CloseResFile(prefs);
    tb::UseResFile(saved);
    return found;
  }

  fs::path dir_;
};

// The scroll bar's maximum in lines, worked out apart from the window's code. With 101 lines of
// height 12 in a view of 390 it is (102 * 12 + 1 - 390) / 12 = 69. A log that fits gives a
// negative number, which becomes 0.
std::int32_t ExpectedMaximum(std::int32_t lines, std::int32_t lh, std::int32_t view) {
  const std::int32_t m = ((lines + 1) * lh + 1 - view) / lh;
  return m < 0 ? 0 : m;
}

// ---------------------------------------------------------------------------

TEST_F(TraceWindowTest, OpensWithItsMenusOptionsAndEmptyLog) {
  Start();
  OpenWindow();
  const quill::TraceState& t = TraceSettings();
  EXPECT_TRUE(t.running);
  EXPECT_EQ(tb::FrontWindow(), t.window);
  tb::Byte title[256];
  // The title comes back as a Pascal string, so title[0] is its length and the text starts at
  // title + 1.
  tb::GetWTitle(t.window, title);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(title + 1), title[0]), "Quill ODBC Trace");
  EXPECT_EQ(host->ProcessNames(), std::vector<std::string>{"Quill ODBC Trace"});
  for (std::int16_t m : {11760, 11761, 11762}) EXPECT_NE(tb::GetMenuHandle(m), nullptr) << m;
  EXPECT_TRUE(t.options.parameters && t.options.results && t.options.errors && t.options.noEffect);
  EXPECT_FALSE(t.options.hostInformation || t.options.onErrorStatement);
  EXPECT_TRUE(Checked(11762, 1) && Checked(11762, 2) && Checked(11762, 3) && Checked(11762, 50));
  EXPECT_FALSE(Checked(11762, 4) || Checked(11762, 9));
  EXPECT_FALSE(Enabled(11762, 7)) << "everything is traced already";
  EXPECT_TRUE(Enabled(11762, 6));
  EXPECT_TRUE(Enabled(11761, 1));
  EXPECT_FALSE(Enabled(11761, 2)) << "no trace file yet";
  EXPECT_FALSE(Enabled(11761, 6)) << "Print is disabled on an empty log";
  // Geometry: the scroll bar on the right, 16 wide, leaving the grow box; the
  // text inset by 5, and 21 at the right.
  const tb::Rect port = t.window->portRect;
  // In window coordinates. A port 560 wide and 400 high puts the bar from 545 to 561 across and
  // down to 386, and the text from 5 to 539 across and down to 395. The bar's outer edges lie one
  // pixel outside the port.
  EXPECT_EQ(Bar()->rect.left, port.right - 15);
  EXPECT_EQ(Bar()->rect.right, port.right + 1);
  EXPECT_EQ(Bar()->rect.top, -1);
  EXPECT_EQ(Bar()->rect.bottom, port.bottom - 14);
  EXPECT_EQ(t.log->viewRect.left, port.left + 5);
  EXPECT_EQ(t.log->viewRect.right, port.right - 21);
  EXPECT_EQ(t.log->viewRect.bottom, port.bottom - 5);
  EXPECT_EQ(tb::GetControlMaximum(Bar()), 0);
}

TEST_F(TraceWindowTest, ScrollMaximumFollowsTheLineCountAndTheViewFollowsTheEnd) {
  Start();
  OpenWindow();
  const std::int32_t lh = LineHeight();
  const std::int32_t view = ViewHeight();
  ASSERT_GT(lh, 0);
  // The number of whole lines the view holds; the totals below are chosen around it, where the
  // maximum leaves zero.
  const std::int32_t fitting = view / lh;
  int appended = 0;
  // At height 12 and view 390, 32 lines fit. 30 lines make nLines 31 and a maximum of 0; 32 lines
  // make nLines 33 and (34 * 12 + 1 - 390) / 12 = 1.
  for (int total : {1, fitting - 2, fitting, fitting + 1, 3 * fitting, 500}) {
    // Each total is reached by adding just the missing lines, so the window is checked as one
    // growing log.
    AppendLines(total - appended, appended + 1);
    appended = total;
    tb::TEHandle log = TraceSettings().log;
    // CR LF ends each line once; the empty line after the last one counts.
    EXPECT_EQ(log->nLines, total + 1) << total;
    const std::int32_t max = ExpectedMaximum(log->nLines, lh, view);
    EXPECT_EQ(tb::GetControlMaximum(Bar()), max) << total << " lines";
    EXPECT_EQ(tb::GetControlValue(Bar()), max) << "the view follows the end";
    EXPECT_EQ(log->destRect.top, log->viewRect.top - max * lh) << "the text is scrolled to the value";
  }
  // Guards against a loop in which each expected maximum was zero.
  EXPECT_GT(tb::GetControlMaximum(Bar()), 0);
}

TEST_F(TraceWindowTest, ClearEmptiesTheLogSetsTheMaximumToZeroAndDisablesPrint) {
  Start();
  OpenWindow();
  AppendLines(120);
  // Appending does not go through the menus, so their enabling is brought up to date here before
  // it is read.
  quill::UpdateTraceMenus();
  EXPECT_TRUE(Enabled(11761, 6)) << "Print is enabled once the log holds text";
  // Without a scrolled log the zeros expected after the clear would prove nothing.
  ASSERT_GT(tb::GetControlMaximum(Bar()), 0);
  Choose(11761, 3);
  EXPECT_EQ(TraceSettings().log->teLength, 0);
  EXPECT_EQ(tb::GetControlMaximum(Bar()), 0);
  EXPECT_EQ(tb::GetControlValue(Bar()), 0);
  EXPECT_EQ(TraceSettings().log->destRect.top, TraceSettings().log->viewRect.top);
  EXPECT_FALSE(Enabled(11761, 6)) << "Print is disabled again";
}

TEST_F(TraceWindowTest, ScrollBarClicksMoveByLinesAndWholePagesLessOne) {
  Start();
  OpenWindow();
  AppendLines(300);
  const std::int16_t lh = LineHeight();
  // A page is the whole lines in view less one, so one line stays visible as an anchor. A view of
  // 390 with height 12 shows 32 lines and moves by 31.
  const std::int16_t page = static_cast<std::int16_t>(ViewHeight() / lh - 1);
  EXPECT_EQ(quill::TracePageLines(), page);
  const std::int16_t max = tb::GetControlMaximum(Bar());
  // Leaves room for a full page from either end, so the two plain page cases are not cut short by
  // the limits.
  ASSERT_GT(max, 2 * page);
  struct Case {
    const char* what;
    std::int16_t part;
    std::uint16_t modifiers;
    std::int16_t start;
    std::int16_t expected;
  };
  // Start and expected are scroll bar values in lines. The command key makes a press do nothing.
  // Near the ends the move is clamped: 3 less a page gives 0, and max - 2 plus a page gives max.
  const Case cases[] = {
      {"page down", tb::inPageDown, 0, 0, page},
      {"page down with the command key", tb::inPageDown, tb::cmdKey, 0, 0},
      {"down arrow with the command key", tb::inDownButton, tb::cmdKey, 5, 5},
      {"down arrow", tb::inDownButton, 0, 0, 1},
      {"up arrow", tb::inUpButton, 0, 10, 9},
      {"up arrow at the top", tb::inUpButton, 0, 0, 0},
      {"page up", tb::inPageUp, 0, max, static_cast<std::int16_t>(max - page)},
      {"page up near the top", tb::inPageUp, 0, 3, 0},
      {"page down near the end", tb::inPageDown, 0, static_cast<std::int16_t>(max - 2), max},
  };
  for (const Case& c : cases) {
    // Setting the value moves the control alone; the layout call then scrolls the text to it, so
    // each case starts with both in step.
    tb::SetControlValue(Bar(), c.start);
    quill::LayoutTraceWindow(false);
    tb::Point where;
    ASSERT_TRUE(PartPoint(c.part, &where)) << c.what;
    tb::PostClick(where, c.modifiers);
    Turns(6);
    EXPECT_EQ(tb::GetControlValue(Bar()), c.expected) << c.what;
    tb::TEHandle log = TraceSettings().log;
    EXPECT_EQ(log->destRect.top, log->viewRect.top - tb::GetControlValue(Bar()) * lh)
        << c.what << ": the text moved with the value";
  }
}

TEST_F(TraceWindowTest, SelectorSixtyWhileOpenOnlyBringsTheWindowToTheFront) {
  Start();
  OpenWindow();
  tb::WindowPtr trace = TraceSettings().window;
  const tb::Rect r{100, 100, 200, 300};
  // Made in front of the trace window, so that the selector has something to bring it forward
  // from.
  tb::WindowPtr other = tb::NewWindow(nullptr, &r, uitest::PStr("Other"), true, 0, tb::InFront(), true, 0);
  ASSERT_EQ(tb::FrontWindow(), other);
  OpenTrace();
  EXPECT_EQ(tb::FrontWindow(), trace);
  EXPECT_EQ(TraceSettings().window, trace) << "the same window";
  // Time for a wrongly started second process to show itself before the processes are counted.
  Turns(20);
  EXPECT_EQ(host->ProcessNames().size(), 1u) << "no second process";
  EXPECT_EQ(host->LiveProcessCount(), 1);
  tb::DisposeWindow(other);
}

TEST_F(TraceWindowTest, AClickBringsTheWindowForwardUnlessADialogOrAKeptWindowIsInFront) {
  struct Case {
    const char* what;
    std::int16_t kind;
    std::int32_t refCon;
    bool comesForward;
  };
  const Case cases[] = {
      {"document window", tb::userKind, 0, true},
      {"window with reference value 2", tb::userKind, 2, false},
      {"dialog", tb::dialogKind, 0, false},
  };
  Start();
  OpenWindow();
  tb::WindowPtr trace = TraceSettings().window;
  for (const Case& c : cases) {
    // Over the right part of the trace window, leaving its left part free.
    const tb::Rect r{100, 350, 300, 700};
    tb::WindowPtr front = tb::NewWindow(nullptr, &r, uitest::PStr("Front"), true, 0, tb::InFront(), true, c.refCon);
    // The kind is set after creation, as NewWindow takes only the reference value; both are what
    // the cases vary.
    tb::SetWindowKind(front, c.kind);
    ASSERT_EQ(tb::FrontWindow(), front);
    const tb::Rect content = ContentRect();
    tb::PostClick(tb::Point{static_cast<std::int16_t>(content.top + 100), static_cast<std::int16_t>(content.left + 50)});
    Turns(40);  // the loop takes the activate and update events first
    EXPECT_EQ(tb::FrontWindow() == trace, c.comesForward) << c.what;
    tb::DisposeWindow(front);
    // Puts the trace window in front again, so each case begins alike whether or not the last
    // click brought it there.
    tb::SelectWindow(trace);
    Turns(2);
  }
}

TEST_F(TraceWindowTest, SelectorSixtyWhileTheProcessStartsStartsNoSecondOne) {
  Start();
  // The window's own start-up turns are not given here: the command table's
  // trace entry would wait for the window before the second request.
  quill::OpenTraceWindow();
  // At this point there is no window yet, so the second request can be recognised only by the
  // process already being on its way.
  quill::OpenTraceWindow();  // before the first process had a turn
  ASSERT_TRUE(YieldUntil([] { return TraceSettings().window != nullptr; }));
  Turns(10);
  EXPECT_EQ(host->ProcessNames().size(), 1u);
  int traceWindows = 0;
  // Adds one for each visible window, whatever it is, so a second trace window would make the sum
  // 2.
  for (tb::WindowPtr w = tb::FirstWindow(); w != nullptr; w = w->nextWindow) traceWindows += w->visible;
  EXPECT_EQ(traceWindows, 1);
}

TEST_F(TraceWindowTest, ReopeningAtOnceAfterClosingLeavesOneProcessWithTheNewWindow) {
  Start();
  OpenWindow();
  quill::CloseTraceWindow();
  // The shared state now belongs to a new process while the old one is still alive and has yet to
  // finish.
  quill::OpenTraceWindow();  // before the closed window's process had a turn
  ASSERT_TRUE(YieldUntil([] { return TraceSettings().window != nullptr; }));
  tb::WindowPtr second = TraceSettings().window;
  EXPECT_TRUE(YieldUntil([this] { return host->LiveProcessCount() == 1; }, 100))
      << "the first process ends at its next turn";
  Turns(10);
  // The old process's ending must not take the new window, or the menus it shares ids with, down
  // with it.
  EXPECT_EQ(TraceSettings().window, second);
  EXPECT_TRUE(tb::IsLiveWindow(second));
  for (std::int16_t m : {11760, 11761, 11762}) EXPECT_NE(tb::GetMenuHandle(m), nullptr) << m;
  // Ending by the host is the path that saves a placement, so the check below shows that the
  // second process still regards the window as its own.
  host->EndProcesses();
  EXPECT_FALSE(tb::IsLiveWindow(second));
  tb::Rect saved;
  EXPECT_TRUE(ReadPlacement(&saved)) << "the second window's process saved its placement";
}

TEST_F(TraceWindowTest, DraggingTheThumbScrollsTheTextToItsValue) {
  Start();
  OpenWindow();
  AppendLines(300);
  tb::SetControlValue(Bar(), 0);
  quill::LayoutTraceWindow(false);
  tb::Point thumb;
  ASSERT_TRUE(PartPoint(tb::inThumb, &thumb));
  // The drag is straight down, so the pointer stays within the bar's width.
  const tb::Point to{static_cast<std::int16_t>(thumb.v + 150), thumb.h};
  tb::PostDrag(thumb, to);
  Turns(8);
  const std::int16_t value = tb::GetControlValue(Bar());
  // The exact value depends on the bar's height, so the test asks for a place strictly between the
  // ends and then for text that matches it.
  EXPECT_GT(value, 0);
  EXPECT_LT(value, tb::GetControlMaximum(Bar()));
  tb::TEHandle log = TraceSettings().log;
  EXPECT_EQ(log->destRect.top, log->viewRect.top - value * LineHeight());
}

TEST_F(TraceWindowTest, TheWindowClosesWhenTheHostAsksItsProcessToEnd) {
  Start();
  OpenWindow();
  tb::WindowPtr w = TraceSettings().window;
  // Runs the process's own ending, with no click or menu choice involved, so window, text and
  // menus must all be gone when it returns.
  host->EndProcesses();
  EXPECT_EQ(TraceSettings().window, nullptr);
  EXPECT_EQ(TraceSettings().log, nullptr);
  EXPECT_FALSE(tb::IsLiveWindow(w));
  EXPECT_EQ(host->LiveProcessCount(), 0);
  for (std::int16_t m : {11760, 11761, 11762}) EXPECT_EQ(tb::GetMenuHandle(m), nullptr) << m;
  tb::Rect saved;
  EXPECT_TRUE(ReadPlacement(&saved)) << "the placement is saved on this path";
}

TEST_F(TraceWindowTest, CloseBoxAndCloseCommandsEndTheProcessWithoutSavingThePlacement) {
  struct Case {
    const char* how;
    int way;
  };
  // Each way runs in its own Start and Stop but with the same preferences folder, so a placement
  // saved by one would still be found in the next.
  for (const Case& c : {Case{"close box", 0}, Case{"menu item", 1}, Case{"selector 61", 2}}) {
    Start();
    OpenWindow();
    tb::WindowPtr w = TraceSettings().window;
    if (c.way == 0) {
      tb::Rect s;
      tb::GetWindowStructureRect(w, &s);
      tb::Rect content = ContentRect();
      // Halfway down the title bar, between the top of the frame and the top of the content, and
      // 12 pixels in from the left, where the close box is.
      tb::PostClick(tb::Point{static_cast<std::int16_t>((s.top + content.top) / 2), static_cast<std::int16_t>(s.left + 12)});
      YieldUntil([] { return TraceSettings().window == nullptr; }, 50);
    } else if (c.way == 1) {
      Choose(11761, 8);
    } else {
      // No turns are given here: the selector has to close the window within the call, and only
      // the process ends later.
      CloseTrace();
    }
    EXPECT_EQ(TraceSettings().window, nullptr) << c.how;
    EXPECT_FALSE(TraceSettings().traceWindowRequested) << c.how;
    EXPECT_FALSE(tb::IsLiveWindow(w)) << c.how;
    EXPECT_TRUE(YieldUntil([this] { return host->LiveProcessCount() == 0; }, 50)) << c.how << ": the process ends";
    for (std::int16_t m : {11760, 11761, 11762}) EXPECT_EQ(tb::GetMenuHandle(m), nullptr) << c.how << " " << m;
    tb::Rect saved;
    EXPECT_FALSE(ReadPlacement(&saved)) << c.how << ": nothing saved";
    host->EndProcesses();
    Stop();
  }
}

TEST_F(TraceWindowTest, PlacementIsRestoredOnlyWhenItLiesOnTheDesktop) {
  struct Case {
    const char* what;
    tb::Rect saved;
    bool used;
  };
  // Rectangles are top, left, bottom, right. In the last case the width is -32768 - 32000 =
  // -64768, which wraps to 768 in 16 bits and would pass for a usable window. In the case before
  // it, the height -65535 wraps to 1.
  const Case cases[] = {
      {"on the desktop", {120, 200, 420, 700}, true},
      {"partly off to the right, title strip still on", {100, 900, 400, 1400}, true},
      {"entirely off to the left", {100, -2000, 400, -1500}, false},
      {"below the desktop", {2000, 100, 2300, 600}, false},
      {"title strip above the top", {-200, 100, -50, 600}, false},
      {"upside down", {400, 200, 100, 700}, false},
      {"right of its left edge", {100, 700, 400, 200}, false},
      {"corners at the ends of the range", {32767, -32768, -32768, 32767}, false},
      {"strip wrapping round the range", {100, 32000, 400, -32768}, false},
  };
  for (const Case& c : cases) {
    Start();
    // After Start, which supplies the template to copy, and before the window opens, since that is
    // when the placement is read.
    WritePlacement(c.saved);
    OpenWindow();
    const tb::Rect r = ContentRect();
    // A refused placement falls back to the template's own rectangle.
    const tb::Rect expected = c.used ? c.saved : tb::Rect{60, 40, 460, 600};
    EXPECT_EQ(r.top, expected.top) << c.what;
    EXPECT_EQ(r.left, expected.left) << c.what;
    EXPECT_EQ(r.bottom, expected.bottom) << c.what;
    EXPECT_EQ(r.right, expected.right) << c.what;
    // Closed by the plug-in first, so that ending the processes does not save a placement over the
    // one under test.
    quill::CloseTraceWindow();
    host->EndProcesses();
    Stop();
  }
}

TEST_F(TraceWindowTest, ReopeningUsesThePlacementSavedWhenTheHostLastEndedTheProcess) {
  Start();
  OpenWindow();
  // Left 150 and top 130, away from the default, so a restored placement can be told from the
  // template's.
  tb::MoveWindow(TraceSettings().window, 150, 130, false);
  // Taken now, because the window no longer exists once the process has ended.
  const tb::Rect first = ContentRect();
  host->EndProcesses();  // saves the placement
  tb::Rect saved;
  ASSERT_TRUE(ReadPlacement(&saved));
  EXPECT_EQ(saved.top, first.top);
  EXPECT_EQ(saved.left, first.left);
  EXPECT_EQ(saved.bottom, first.bottom);
  EXPECT_EQ(saved.right, first.right);

  // The same host goes on without a new Start, so the placement must come back from the
  // preferences within one session.
  OpenWindow();
  EXPECT_EQ(ContentRect().left, first.left);
  tb::MoveWindow(TraceSettings().window, 300, 200, false);
  quill::CloseTraceWindow();  // not saved on this path
  // Lets the closed window's process finish before the next one is started.
  Turns(10);
  OpenWindow();
  EXPECT_EQ(ContentRect().left, first.left) << "the place saved when the host ended the process";
  EXPECT_EQ(ContentRect().top, first.top);
}

TEST_F(TraceWindowTest, StartingATraceFileWritesTheLogFirstThenEveryAppend) {
  Start();
  OpenWindow();
  AppendLines(2);
  tb::FolderRef folder = 0;
  ASSERT_EQ(tb::FolderFromPath(dir_.c_str(), &folder), tb::noErr);
  tb::SetStandardFileFolder(folder);
  std::string proposed;
  // The name field is read before it is overwritten, which captures the name the window proposed.
  // The lambda refers to a local, so it is valid for this test alone.
  tb::SetResponder(tb::kPutFileDialogID, [&](tb::DialogDriver& d) {
    proposed = d.text(4);
    d.type(4, "trace.txt");
    d.click(1);
  });
  Choose(11761, 1);
  EXPECT_EQ(proposed, "Quill trace.txt");
  ASSERT_NE(TraceSettings().traceFile, 0) << "the trace file is open";
  EXPECT_FALSE(Enabled(11761, 1));
  EXPECT_TRUE(Enabled(11761, 2));
  AppendLines(1, 3);
  Choose(11761, 2);
  EXPECT_EQ(TraceSettings().traceFile, 0);
  EXPECT_TRUE(Enabled(11761, 1));
  AppendLines(1, 4);  // after stopping: not in the file
  // Opened after Stop Saving has closed the file, and in binary mode so that the CR LF line ends
  // are compared as written.
  std::ifstream in(dir_ / "trace.txt", std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "line 1\r\nline 2\r\nline 3\r\n");
  tb::FInfo info;
  tb::FSSpec spec;
  tb::MakeFSSpec(folder, uitest::PStr("trace.txt"), &spec);
  ASSERT_EQ(tb::FSpGetFInfo(&spec, &info), tb::noErr);
  EXPECT_EQ(info.fdType, tb::FourCC("TEXT"));
  EXPECT_EQ(info.fdCreator, tb::FourCC("ttxt"));
}

TEST_F(TraceWindowTest, CancellingThePutFileDialogStartsNoTraceFile) {
  Start();
  OpenWindow();
  // Item 2 is Cancel; the menus must then look as they did before the choice.
  tb::SetResponder(tb::kPutFileDialogID, [](tb::DialogDriver& d) { d.click(2); });
  Choose(11761, 1);
  EXPECT_EQ(TraceSettings().traceFile, 0);
  EXPECT_TRUE(Enabled(11761, 1));
  EXPECT_FALSE(Enabled(11761, 2));
}

TEST_F(TraceWindowTest, OptionsMenuSwitchesWhatIsTraced) {
  Start();
  OpenWindow();
  // A reference to the shared options, so each check sees what the last menu choice did.
  quill::TraceOptionFlags& o = TraceSettings().options;
  Choose(11762, 1);
  EXPECT_FALSE(o.parameters);
  EXPECT_FALSE(Checked(11762, 1));
  EXPECT_TRUE(Enabled(11762, 7));
  Choose(11762, 4);
  EXPECT_TRUE(o.hostInformation);
  EXPECT_TRUE(Checked(11762, 4));
  Choose(11762, 9);
  EXPECT_TRUE(o.onErrorStatement);
  // Clears the five tracing switches. The on-error statement was switched on just before, so that
  // its survival can be seen.
  Choose(11762, 6);  // nothing
  EXPECT_FALSE(o.parameters || o.results || o.errors || o.hostInformation || o.noEffect);
  EXPECT_TRUE(o.onErrorStatement) << "Trace Nothing leaves the on-error statement alone";
  EXPECT_FALSE(Enabled(11762, 6));
  Choose(11762, 7);  // everything
  EXPECT_TRUE(o.parameters && o.results && o.errors && o.noEffect && o.hostInformation);
  EXPECT_FALSE(Enabled(11762, 7));
  Choose(11762, 50);
  EXPECT_FALSE(o.noEffect);
  EXPECT_FALSE(Checked(11762, 50));
}

TEST_F(TraceWindowTest, TraceEverythingLeavesHostInformationOffBeforeVersionFive) {
  Start();
  OpenWindow();
  // Changed after the window is open, because with this version from the start no process would be
  // started at all. 0x04FF lies just below version 5.
  quill::HostInfo().hostVersion = 0x04FF;  // as an older host would have answered
  // Everything is switched off first, so host information being off at the end is the doing of
  // Trace Everything and not a leftover.
  Choose(11762, 6);
  Choose(11762, 7);
  EXPECT_TRUE(TraceSettings().options.parameters);
  EXPECT_FALSE(TraceSettings().options.hostInformation);
}

TEST_F(TraceWindowTest, OptionDialogKeepsAChoiceOnOkAndRestoresItOnCancel) {
  Start();
  OpenWindow();
  std::int16_t& choice = TraceSettings().options.optionChoice;
  choice = 1;
  std::vector<std::int16_t> marks;
  // The marks are read before any click, so they show how the dialog opened. Items 4, 5 and 6
  // stand for choices 1, 2 and 3: choice 1 gives 1, 0, 0, and clicking item 6 makes it 3.
  tb::SetResponder(13270, [&](tb::DialogDriver& d) {
    marks = {d.value(4), d.value(5), d.value(6)};
    d.click(6);
    d.click(1);
  });
  Choose(11762, 51);
  EXPECT_EQ(marks, (std::vector<std::int16_t>{1, 0, 0}));
  EXPECT_EQ(choice, 3);
  // Opens on the choice kept from the first round, selects item 5 and cancels, so the 2 must not
  // survive.
  tb::SetResponder(13270, [&](tb::DialogDriver& d) {
    marks = {d.value(4), d.value(5), d.value(6)};
    d.click(5);
    d.click(2);
  });
  Choose(11762, 51);
  EXPECT_EQ(marks, (std::vector<std::int16_t>{0, 0, 1}));
  EXPECT_EQ(choice, 3) << "Cancel restores the previous choice";
}

TEST_F(TraceWindowTest, AboutBoxShowsTheVersion) {
  Start();
  OpenWindow();
  std::string text;
  tb::SetResponder(11776, [&](tb::DialogDriver& d) {
    text = d.text(2);
    d.click(1);
  });
  Choose(11760, 1);
  EXPECT_EQ(text, "Quill ODBC, version 1.0.0");
  EXPECT_EQ(tb::FrontWindow(), TraceSettings().window) << "the about box is gone";
}

TEST_F(TraceWindowTest, TheScrollBarIsInactiveWhileAnotherWindowIsInFront) {
  Start();
  OpenWindow();
  AppendLines(100);
  tb::WindowPtr trace = TraceSettings().window;
  // Left edge 650, clear of the trace window's default right edge of 600. What is tested is losing
  // the front place, not being covered.
  const tb::Rect r{300, 650, 500, 900};
  tb::WindowPtr other = tb::NewWindow(nullptr, &r, uitest::PStr("Other"), true, 0, tb::InFront(), true, 0);
  tb::SelectWindow(other);
  EXPECT_TRUE(YieldUntil([] { return Bar()->hilite == tb::kHiliteInactive; }, 40)) << "deactivated";
  // Read while the bar is inactive; activating it again must not move the view.
  const std::int16_t value = tb::GetControlValue(Bar());
  tb::SelectWindow(trace);
  EXPECT_TRUE(YieldUntil([] { return Bar()->hilite == tb::kHiliteActive; }, 40)) << "activated again";
  EXPECT_EQ(tb::GetControlValue(Bar()), value);
  tb::DisposeWindow(other);
}

// The Options menu held open over a trace: its check marks and enabling as
// UpdateTraceMenus set them (trace_options_menu.png, for the eye).
TEST_F(TraceWindowTest, ScreenshotOfTheOptionsMenuOverATrace) {
  Start();
  OpenWindow();
  AppendLines(40);
  Choose(11762, 4);  // host information on: four check marks, Trace Everything enabled
  tb::Rect title;
  ASSERT_TRUE(tb::GetMenuTitleRect(11762, &title));
  const std::string path = uitest::ScreenshotDir() + "/trace_options_menu.png";
  // Removes an older picture, so the check for the file proves that this run made one.
  fs::remove(path);
  int shown = 0;
  // Runs while the mouse is being tracked in the menus. The counter takes one picture, at the
  // second call that finds the Options menu hilited.
  tb::SetMenuTrackingObserver([&] {
    if (tb::HilitedMenu() == 11762 && ++shown == 2) tb::Screenshot(path.c_str());
  });
  const std::int16_t left = static_cast<std::int16_t>(title.left + 24);
  const tb::Point onTitle{10, static_cast<std::int16_t>((title.left + title.right) / 2)};
  // Points are vertical, then horizontal. From 21 it passes two rows of 18 and goes 9 into the
  // third: 20 + 1 + 36 + 9 = 66.
  const tb::Point onItem3{static_cast<std::int16_t>(20 + 1 + 18 * 2 + 9), left};
  const tb::Point onSeparator{static_cast<std::int16_t>(20 + 1 + 18 * 4 + 3), left};  // separators are short
  // The last point is where the button is released, so the path opens the menu, rests on an item
  // and ends on the separator.
  tb::PostMousePath({onTitle, onItem3, onItem3, onSeparator});
  Turns(10);
  // The observer refers to locals of this test and has to be removed before they go out of scope.
  tb::SetMenuTrackingObserver({});
  EXPECT_TRUE(TraceSettings().options.errors) << "released on the separator: nothing chosen";
  ASSERT_TRUE(fs::exists(path));
  EXPECT_GT(fs::file_size(path), 5000u);
}

TEST_F(TraceWindowTest, OtherItemsOfTheFirstMenuOpenTheDeskAccessoryTheyName) {
  Start();
  OpenWindow();
  tb::MenuHandle app = tb::GetMenuHandle(11760);
  ASSERT_NE(app, nullptr);
  tb::AppendMenu(app, uitest::PStr("Calculator"));  // as a desk accessory item would be listed
  // The item was appended last and items count from 1, so the number of items is also its own
  // number.
  Choose(11760, tb::CountMenuItems(app));
  EXPECT_EQ(tb::LastDeskAccessory(), "Calculator");
}

TEST_F(TraceWindowTest, HelpKeyNamesTheShippedHelpPageHeadless) {
  Start();
  OpenWindow();
  const int beeps = tb::BeepCount();
  ::testing::internal::CaptureStderr();
  tb::PostKey(tb::kFunctionKeyChar);
  Turns(6);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The page is looked for in the folder of the resource file. Without a display its path goes to
  // the error output, which is captured above.
  const std::string page = (fs::path(QUILL_RSRC_PATH).parent_path() / "QuillHelp.html").string();
  EXPECT_NE(err.find(page), std::string::npos) << err;
  EXPECT_TRUE(fs::exists(page)) << "the help page lies beside the resource file";
  // An unchanged count tells that the key was handled without complaint.
  EXPECT_EQ(tb::BeepCount(), beeps);
  tb::PostKey('a');  // other keys are ignored
  Turns(6);
  EXPECT_EQ(tb::BeepCount(), beeps);
}

TEST_F(TraceWindowTest, GrowAndZoomLayTheScrollBarAndTextOutAgain) {
  Start();
  OpenWindow();
  AppendLines(80);
  tb::WindowPtr w = TraceSettings().window;
  const tb::Rect before = ContentRect();
  // Drag the grow box 100 pixels left and 60 up.
  tb::Point grow{static_cast<std::int16_t>(before.bottom - 4), static_cast<std::int16_t>(before.right - 4)};
  // Both points are global. Moving 60 up and 100 left must change the height and width by just
  // those amounts.
  tb::PostDrag(grow, tb::Point{static_cast<std::int16_t>(grow.v - 60), static_cast<std::int16_t>(grow.h - 100)});
  Turns(8);
  const tb::Rect after = ContentRect();
  EXPECT_EQ(after.right - after.left, before.right - before.left - 100);
  EXPECT_EQ(after.bottom - after.top, before.bottom - before.top - 60);
  // Used after both resizings; it reads the port afresh each time, so the same offsets from the
  // right and bottom edges are checked against the new size.
  auto laidOut = [&](const char* what) {
    const tb::Rect port = w->portRect;
    EXPECT_EQ(Bar()->rect.left, port.right - 15) << what;
    EXPECT_EQ(Bar()->rect.bottom, port.bottom - 14) << what;
    EXPECT_EQ(TraceSettings().log->viewRect.right, port.right - 21) << what;
    EXPECT_EQ(TraceSettings().log->viewRect.bottom, port.bottom - 5) << what;
    // The maximum depends on the height: a shorter view leaves more lines outside it, so it must
    // be worked out again along with the rectangles.
    const std::int32_t max = ExpectedMaximum(TraceSettings().log->nLines, LineHeight(), ViewHeight());
    EXPECT_EQ(tb::GetControlMaximum(Bar()), max) << what;
    EXPECT_EQ(TraceSettings().log->destRect.top,
              TraceSettings().log->viewRect.top - tb::GetControlValue(Bar()) * LineHeight())
        << what;
  };
  laidOut("after grow");
  // Zoom box: near the right end of the title bar.
  tb::Rect s;
  tb::GetWindowStructureRect(w, &s);
  // Growing left the top of the window in place, so after.top still marks the lower end of the
  // title bar.
  tb::PostClick(tb::Point{static_cast<std::int16_t>((s.top + after.top) / 2), static_cast<std::int16_t>(s.right - 12)});
  Turns(8);
  EXPECT_TRUE(w->zoomed);
  EXPECT_GT(ContentRect().right - ContentRect().left, after.right - after.left);
  laidOut("after zoom");
}

TEST_F(TraceWindowTest, PrintingGivesWholeLinesOnEachPage) {
  // Checked before Start, since the printed text can be read back only with this tool.
  if (std::system("command -v pdftotext >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftotext is not installed";
  Start();
  OpenWindow();
  constexpr int kLines = 150;
  AppendLines(kLines);
  const std::string pdf = (dir_ / "trace.pdf").string();
  tb::SetPrintOutputPath(pdf);
  tb::SetResponder(tb::kPrintJobDialogID, [](tb::DialogDriver& d) { d.click(1); });
  // A copy, to compare with once printing has borrowed the log and given it back.
  const tb::Rect destBefore = TraceSettings().log->destRect;
  Choose(11761, 6);
  // The output path is global to the test process, so it is reset before the ASSERT that may end
  // the test.
  tb::SetPrintOutputPath("");
  ASSERT_TRUE(fs::exists(pdf));
  const std::int32_t lh = LineHeight();
  // Whole lines on a page 720 high; the division drops a line that would be cut. At height 12 that
  // is 60.
  const int perPage = 720 / lh;
  const int lines = kLines + 1;  // and the empty one after the last line end
  // Division rounded up: 151 lines at 60 a page give (151 + 59) / 60 = 3 pages.
  EXPECT_EQ(tb::PrintedPageCount(), (lines + perPage - 1) / perPage);
  const std::string txt = (dir_ / "trace.txt").string();
  ASSERT_EQ(std::system(("pdftotext -layout '" + pdf + "' '" + txt + "'").c_str()), 0);
  std::ifstream in(txt);
  std::stringstream all;
  all << in.rdbuf();
  std::vector<std::vector<std::string>> pages(1);
  std::string line;
  std::istringstream is(all.str());
  while (std::getline(is, line)) {
    std::size_t ff;
    while ((ff = line.find('\f')) != std::string::npos) {
      std::string head = line.substr(0, ff);
      if (!head.empty()) pages.back().push_back(head);
      pages.emplace_back();
      line = line.substr(ff + 1);
    }
    // The layout option indents the text by the page margin, so leading blanks are dropped; lines
    // that are all blank are not counted.
    const std::size_t a = line.find_first_not_of(' ');
    if (a != std::string::npos) pages.back().push_back(line.substr(a));
  }
  while (!pages.empty() && pages.back().empty()) pages.pop_back();
  ASSERT_EQ(int(pages.size()), tb::PrintedPageCount());
  int next = 1;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    // The last page may be short, so only those before it must be full.
    if (p + 1 < pages.size()) {
      EXPECT_EQ(int(pages[p].size()), perPage) << "page " << p + 1 << " is full";
    }
    // The counter runs on across the pages, so a line lost, repeated or cut at a page break puts
    // the comparison out from there on.
    for (const std::string& l : pages[p]) EXPECT_EQ(l, "line " + std::to_string(next++)) << "page " << p + 1;
  }
  EXPECT_EQ(next, kLines + 1) << "every line once, none cut between pages";
  // The log is the window's again.
  EXPECT_EQ(TraceSettings().log->inPort, TraceSettings().window);
  EXPECT_EQ(TraceSettings().log->destRect.top, destBefore.top);

  // Landscape from Page Setup: shorter pages, still whole lines.
  tb::SetResponder(tb::kPageSetupDialogID, [](tb::DialogDriver& d) {
    // The choice made here is for the next print job, whose dialog is still answered by the
    // responder set earlier.
    d.click(4);
    d.click(1);
  });
  Choose(11761, 5);
  const std::string landscape = (dir_ / "landscape.pdf").string();
  tb::SetPrintOutputPath(landscape);
  Choose(11761, 6);
  tb::SetPrintOutputPath("");
  ASSERT_TRUE(fs::exists(landscape));
  // At height 12 a page 540 high holds 45 lines, and (151 + 44) / 45 = 4 pages.
  const int perLandscapePage = 540 / lh;
  EXPECT_EQ(tb::PrintedPageCount(), (lines + perLandscapePage - 1) / perLandscapePage);
}

// Another process may close the window while one of its dialogs is up (the
// dialog's event waits let the others run): what the dialog chose must then
// not reach the closed window's log or leave a trace file open.
TEST_F(TraceWindowTest, ClosingTheWindowDuringItsDialogsLeavesNothingBehind) {
  struct Case {
    const char* what;
    std::int16_t dialog;
    std::int16_t item;  // of menu 11761
    // Called after the window has been closed, and accepts the dialog, so the chosen action would
    // go ahead if the code did not look at the window again.
    std::function<void(tb::DialogDriver&)> answer;
  };
  const Case cases[] = {
      {"print job", tb::kPrintJobDialogID, 6, [](tb::DialogDriver& d) { d.click(1); }},
      {"page setup", tb::kPageSetupDialogID, 5, [](tb::DialogDriver& d) { d.click(1); }},
      {"put file", tb::kPutFileDialogID, 1,
       [this](tb::DialogDriver& d) {
         d.type(4, (dir_ / "late.txt").string());
         d.click(1);
       }},
  };
  for (const Case& c : cases) {
    Start();
    OpenWindow();
    AppendLines(30);
    tb::SetPrintOutputPath((dir_ / "late.pdf").string());
    // Closes the window from inside its own dialog and only then answers, which is the order the
    // test is about.
    tb::SetResponder(c.dialog, [&c](tb::DialogDriver& d) {
      quill::CloseTraceWindow();  // as QL_CloseTrace from the script's process would
      c.answer(d);
    });
    // Returns although no window is left, because the wait for the dialog also accepts a null
    // front window.
    Choose(11761, c.item);
    tb::SetPrintOutputPath("");
    EXPECT_EQ(TraceSettings().window, nullptr) << c.what;
    EXPECT_EQ(TraceSettings().traceFile, 0) << c.what << ": no trace file without a window";
    EXPECT_TRUE(YieldUntil([this] { return host->LiveProcessCount() == 0; }, 50)) << c.what;
    // The closed window's port may have been current, and drawing afterwards needs some port to be
    // set.
    EXPECT_NE(tb::GetPort(), nullptr);
    // The responder refers to this round's case, so it is dropped before the next round.
    tb::ClearResponders();
    host->EndProcesses();
    Stop();
  }
}

TEST_F(TraceWindowTest, ProcessThatCannotStartReportsErrorAndLeavesTheWindowClosed) {
  // Set before Start, so that the host refuses from its first request on.
  settings.refuseProcesses = true;
  Start();
  CaptureErrors();
  OpenTrace();
  Turns(10);
  // One error for the one request: the turns before this check would also bring out a repeated
  // report.
  EXPECT_EQ(ErrorCodes(), std::vector<std::int32_t>{1022});
  EXPECT_EQ(TraceSettings().window, nullptr);
  // Reset although the start failed; otherwise the plug-in would take a process for running that
  // does not exist.
  EXPECT_FALSE(TraceSettings().running);
}

TEST_F(TraceWindowTest, HostsBeforeVersionFiveStartNoProcess) {
  settings.hostVersion = 0x04FF;
  Start();
  OpenTrace();
  Turns(10);
  EXPECT_TRUE(host->ProcessNames().empty());
  EXPECT_EQ(TraceSettings().window, nullptr);
  // The request is remembered even though no process was started for it; closing the window is
  // what clears it elsewhere in these tests.
  EXPECT_TRUE(TraceSettings().traceWindowRequested);
}

TEST_F(TraceWindowTest, ShutDownClosesTheWindow) {
  Start();
  OpenWindow();
  tb::WindowPtr w = TraceSettings().window;
  // The window must be gone when this returns, while the process still needs a turn of the host to
  // end, as with selector 61.
  quill::PluginShutDown();
  EXPECT_EQ(TraceSettings().window, nullptr);
  EXPECT_FALSE(tb::IsLiveWindow(w));
  EXPECT_TRUE(YieldUntil([this] { return host->LiveProcessCount() == 0; }, 50));
}

}  // namespace
