/*
 * Runs the trace window as a host process of its own. OpenTraceWindow has the host start
 * TraceProcess, which builds menus, window and log and then alternates between a host yield and
 * one event until the running flag drops or a newer process takes over. Events go through
 * HandleTraceEvent to scrolling, menus, dialogs, printing and help. Window, log, scroll bar and
 * flags live in TraceSettings, while menus, print record, plug-in resource file and process
 * numbers live in TraceWindowSettings. Other processes can run during host calls and dialogs, so
 * the window must be tested again after them.
 */
#include "trace/trace_window.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "errors/error_codes.h"
#include "errors/errors.h"
#include "host/host_call.h"
#include "host/host_state.h"
#include "text/counted.h"
#include "toolbox/dialogs.h"
#include "toolbox/events.h"
#include "toolbox/memory.h"
#include "toolbox/screen.h"
#include "toolbox/stdfile.h"
#include "toolbox/textedit.h"
#include "trace/trace_state.h"
#include "ui/dialog_helpers.h"
#include "ui/prefs.h"

extern char** environ;

namespace quill {

namespace {

constexpr std::int16_t kProcessNameItem = 23;
constexpr std::int16_t kAboutPrefixItem = 22;
constexpr std::int16_t kTraceFileNameItem = 27;
constexpr std::int32_t kProcessStackHint = -16000;
constexpr int kStartTurns = 4;
constexpr std::uint32_t kEventSleep = 60;
constexpr std::int16_t kScrollBarWidth = 15;
constexpr std::int16_t kTextInset = 5;
constexpr std::int16_t kTextRightInset = 21;
constexpr std::int16_t kMinWindowSize = 50;
constexpr std::int16_t kMaxWindowSize = 4000;
constexpr std::int16_t kDragLimit = 5000;
constexpr std::int16_t kHelpBeep = 10;
constexpr std::int16_t kPortFontSize = 9;
constexpr std::int16_t kHostWantsEnd = -1;
// A front window with this reference value is not pushed back by a click in the trace window, just
// like a dialog.
constexpr std::int32_t kFrontRefConKeepsFront = 2;
constexpr std::int16_t kOptionFirstRadio = 4;
constexpr std::int16_t kHostVersion5 = 0x0500;
constexpr tb::ResType kWindowType = tb::FourCC("WIND");
constexpr tb::ResType kHelpType = tb::FourCC("QHLP");
constexpr tb::ResType kVersionType = tb::FourCC("vers");
constexpr tb::ResType kDeskAccessoryType = tb::FourCC("DRVR");
constexpr tb::OSType kTextFileType = tb::FourCC("TEXT");
// In a version resource, four version bytes and a two-byte region code come before the short
// version string.
constexpr std::size_t kVersionShortStringOffset = 6;
// A window template begins with its bounds: four 16-bit numbers, 8 bytes.
constexpr std::size_t kPlacementBytes = 8;
const Byte kPlacementName[] = {12, 'D', 'e', 'b', 'u', 'g', ' ', 'w', 'i', 'n', 'd', 'o', 'w'};

// The current resource file for a scope, restored at its end.
class ResFileSaver {
 public:
  ResFileSaver() : saved_(tb::CurResFile()) {}
  ~ResFileSaver() {
    // A value of -1 means no file was current at the start, so there is nothing to go back to.
    if (saved_ != -1) tb::UseResFile(saved_);
  }
  ResFileSaver(const ResFileSaver&) = delete;
  ResFileSaver& operator=(const ResFileSaver&) = delete;

 private:
  tb::ResFileRef saved_;
};

// Makes the plug-in's file the first one searched for resources. With no plug-in file (-1) the
// current file stays as it is.
void UsePluginResources() {
  const tb::ResFileRef ref = TraceWindowSettings().pluginResFile;
  if (ref != -1) tb::UseResFile(ref);
}

// Sends a command that needs no arguments and drops its answers. The host may run other processes
// before this returns, so window, log and current resource file may have changed for the caller.
void HostTurn(std::int16_t command) {
  HostBlock block = NewHostBlock();
  HostCall(command, &block);
}

// At least 1, because page and line counts are divided by it.
std::int16_t LineHeight() { return std::max<std::int16_t>(TraceSettings().lineHeight, 1); }

// Geometry, in the window's local coordinates.
tb::Rect ScrollBarRect(const tb::Rect& port) {
  // For a port 500 wide and 400 high this gives top -1, left 485, bottom 386, right 501. The bar
  // thus overlaps the window's frame by a pixel at the top and right and ends above the grow box.
  return tb::Rect{-1, static_cast<std::int16_t>(port.right - kScrollBarWidth), static_cast<std::int16_t>(port.bottom - 14),
                  static_cast<std::int16_t>(port.right + 1)};
}
tb::Rect TextRect(const tb::Rect& port) {
  // In the same 500 by 400 port the text spans 5 to 479 across, which leaves 6 pixels before the
  // scroll bar at 485.
  return tb::Rect{static_cast<std::int16_t>(port.top + kTextInset), static_cast<std::int16_t>(port.left + kTextInset),
                  static_cast<std::int16_t>(port.bottom - kTextInset),
                  static_cast<std::int16_t>(port.right - kTextRightInset)};
}
tb::Rect GrowBoxRect(const tb::Rect& port) {
  return tb::Rect{static_cast<std::int16_t>(port.bottom - kScrollBarWidth),
                  static_cast<std::int16_t>(port.right - kScrollBarWidth), port.bottom, port.right};
}

// Takes the handle by reference so that the state's copy becomes null and a second release does
// nothing. The menu leaves the menu bar before its memory goes, or the bar would still refer to
// it.
void ReleaseMenu(tb::MenuHandle& menu) {
  if (menu == nullptr) return;
  tb::DeleteMenu(menu->menuID);
  tb::DisposeMenu(menu);
  menu = nullptr;
}

void ReleaseMenus() {
  TraceWindowState& ws = TraceWindowSettings();
  ReleaseMenu(ws.appMenu);
  ReleaseMenu(ws.fileMenu);
  ReleaseMenu(ws.optionsMenu);
  tb::DrawMenuBar();
}

void InstallMenuBar() {
  TraceWindowState& ws = TraceWindowSettings();
  tb::Handle bar = tb::GetNewMBar(kTraceMenuBar);
  // The menu handles are left as they were. Code that uses them tests for null, so the window can
  // work without menus.
  if (bar == nullptr) return;
  tb::SetMenuBar(bar);
  // SetMenuBar has copied the list by now, so this block is no longer needed.
  tb::DisposeMenuBar(bar);
  ws.appMenu = tb::GetMenuHandle(kTraceAppMenu);
  // Adds the names of the desk accessories below the items of the menu's own template.
  // AppMenuCommand later opens them by that name.
  if (ws.appMenu != nullptr) tb::AppendResMenu(ws.appMenu, kDeskAccessoryType);
  tb::DrawMenuBar();
  ws.optionsMenu = tb::GetMenuHandle(kTraceOptionsMenu);
  ws.fileMenu = tb::GetMenuHandle(kTraceFileMenu);
}

// Releases what the open window holds; the caller has closed the trace file.
void DisposeTraceWindow() {
  TraceState& t = TraceSettings();
  // The log is released while its window still exists, because it draws in that window's port.
  if (t.log != nullptr) tb::TEDispose(t.log);
  t.log = nullptr;
  tb::WindowPtr w = t.window;
  t.window = nullptr;  // tracing stops before the window goes
  t.scrollBar = nullptr;
  if (w != nullptr) tb::DisposeWindow(w);  // with its scroll bar
}

// The grow icon clipped to its square: its lines along the scroll bar and the
// bottom edge are not drawn.
void DrawGrowBox(tb::WindowPtr w) {
  tb::PortSaver saver;
  tb::SetPort(w);
  const tb::Rect grow = GrowBoxRect(w->portRect);
  // GetClip copies the port's clip into this region, which is put back after the drawing and then
  // disposed of here.
  tb::RgnHandle clip = tb::NewRgn();
  tb::GetClip(clip);
  tb::ClipRect(&grow);
  tb::DrawGrowIcon(w);
  tb::SetClip(clip);
  tb::DisposeRgn(clip);
}

// Redraws grow box, scroll bar and text (an update, or the first drawing).
void DrawTraceContents(tb::WindowPtr w) {
  TraceState& t = TraceSettings();
  tb::PortSaver saver;
  tb::SetPort(w);
  DrawGrowBox(w);
  tb::DrawControls(w);
  if (t.log != nullptr) tb::TEUpdate(&t.log->viewRect, t.log);
}

// After a resize or zoom: the whole window is redrawn in its new layout.
void RedrawAfterResize(tb::WindowPtr w) {
  tb::PortSaver saver;
  tb::SetPort(w);
  const tb::Rect port = w->portRect;
  // Queues an update event, so the text is drawn in its new layout on a later turn. The clip is
  // widened as well, so that the erase reaches the area gained by growing.
  tb::InvalRect(&port);
  tb::ClipRect(&port);
  tb::EraseRect(&port);
  LayoutTraceWindow(false);
}

// A higher value moves the text up. From 10 to 13 with 14-pixel lines the offset is (10 - 13) * 14
// = -42 pixels.
void ScrollTextBy(std::int16_t oldValue, std::int16_t newValue) {
  TraceState& t = TraceSettings();
  if (oldValue == newValue || t.log == nullptr) return;
  tb::TEScroll(0, static_cast<std::int16_t>((oldValue - newValue) * LineHeight()), t.log);
}

void TrackScrollBar(tb::Point local) {
  TraceState& t = TraceSettings();
  tb::ControlHandle control = nullptr;
  const std::int16_t part = tb::FindControl(local, t.window, &control);
  if (control != t.scrollBar || part == tb::kControlNoPart) return;
  if (part == tb::inThumb) {
    const std::int16_t oldValue = tb::GetControlValue(control);
    // Dragging the thumb changes the value once, on release, so the text is moved afterwards by
    // the difference. The other parts go through the action routine, which moves value and text
    // repeatedly while the button is held.
    tb::TrackControl(control, local, nullptr);
    if (t.window != nullptr) ScrollTextBy(oldValue, tb::GetControlValue(control));
    return;
  }
  tb::TrackControl(control, local, t.traceScrollRoutine);
}

void HandleContentClick(tb::WindowPtr w, const tb::EventRecord& event) {
  tb::WindowPtr front = tb::FrontWindow();
  if (front != w) {
    const bool keepFront = front != nullptr && (tb::GetWindowKind(front) == tb::dialogKind ||
                                                tb::GetWRefCon(front) == kFrontRefConKeepsFront);
    // The click that brings the window forward is used up by that and does not scroll as well.
    if (!keepFront) tb::SelectWindow(w);
    return;
  }
  if ((event.modifiers & tb::cmdKey) != 0) return;  // command-clicks do nothing
  tb::PortSaver saver;
  tb::SetPort(w);
  tb::Point local = event.where;
  // Converts by the current port's origin, so the SetPort above has to come first.
  tb::GlobalToLocal(&local);
  TraceState& t = TraceSettings();
  if (t.scrollBar != nullptr && tb::PtInRect(local, &t.scrollBar->rect)) TrackScrollBar(local);
}

void HandleMouseDown(const tb::EventRecord& event) {
  TraceState& t = TraceSettings();
  tb::WindowPtr w = nullptr;
  const std::int16_t part = tb::FindWindow(event.where, &w);
  if (part == tb::inMenuBar) {
    // The log may have grown or emptied since the last choice: the menus show
    // what is possible now.
    UpdateTraceMenus();
    // The result holds the menu ID in its high half and the item in its low half: 0x00810003 is
    // menu 129, item 3. It is zero when nothing was chosen.
    const std::int32_t choice = tb::MenuSelect(event.where);
    TraceMenuCommand(static_cast<std::int16_t>(choice >> 16), static_cast<std::int16_t>(choice & 0xFFFF));
    tb::HiliteMenu(0);
    // The command may have changed options, log or trace file. If it closed the window, the menu
    // handles are null by now and this does nothing.
    UpdateTraceMenus();
    return;
  }
  if (w == nullptr || w != t.window) return;
  switch (part) {
    case tb::inContent:
      HandleContentClick(w, event);
      break;
    case tb::inDrag: {
      const tb::Rect limit{0, 0, kDragLimit, kDragLimit};
      tb::DragWindow(w, event.where, &limit);
      break;
    }
    case tb::inGrow: {
      const tb::Rect limits{kMinWindowSize, kMinWindowSize, kMaxWindowSize, kMaxWindowSize};
      // The new height is in the high half and the width in the low half: 0x012C01F4 means 300
      // high and 500 wide. SizeWindow wants the width first. Zero means the size did not change.
      const std::int32_t size = tb::GrowWindow(w, event.where, &limits);
      if (size == 0) break;
      tb::SizeWindow(w, static_cast<std::int16_t>(size & 0xFFFF), static_cast<std::int16_t>(size >> 16), true);
      RedrawAfterResize(w);
      break;
    }
    case tb::inZoomIn:
    case tb::inZoomOut:
      // False when the button was released outside the box, which cancels the zoom.
      if (!tb::TrackBox(w, event.where, part)) break;
      tb::ZoomWindow(w, part, false);
      RedrawAfterResize(w);
      break;
    case tb::inGoAway:
      if (tb::TrackGoAway(w, event.where)) CloseTraceWindow();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Dialogs of the window.

void RunAboutBox() {
  tb::DialogPtr d = GetPluginDialog(kTraceAboutDialog);
  if (d == nullptr) return;
  tb::PortSaver saver;
  CenterDialog(d);
  Byte text[kCountedStorage];
  tb::GetIndString(text, kTraceTextList, kAboutPrefixItem);
  if (tb::Handle vers = tb::GetResource(kVersionType, kTraceVersionResource); vers != nullptr) {
    const auto size = static_cast<std::size_t>(tb::GetHandleSize(vers));
    const Byte* p = reinterpret_cast<const Byte*>(*vers);
    // The length byte is read only if the block reaches it, and the string is used only if it
    // fits. A 20-byte resource accepts a length up to 13, since 6 + 1 + 13 = 20.
    if (size > kVersionShortStringOffset && kVersionShortStringOffset + 1 + p[kVersionShortStringOffset] <= size)
      AppendCounted(p + kVersionShortStringOffset, text);
  }
  SetItemText(d, 2, text);
  tb::ShowWindow(d);
  tb::SetPort(d);
  std::int16_t item = 0;
  do {
    // An item of zero or less also ends the dialog, so the loop cannot go on without an answer.
    tb::ModalDialog(StandardFilter, &item);
  } while (item != 1 && item > 0);
  tb::DisposeDialog(d);
}

void RunOptionDialog() {
  tb::DialogPtr d = GetPluginDialog(kTraceOptionDialog);
  if (d == nullptr) return;
  tb::PortSaver saver;
  CenterDialog(d);
  tb::ShowWindow(d);
  tb::SetPort(d);
  // A reference to the live option: a click on a radio button changes it at once, and cancelling
  // puts the previous value back.
  std::int16_t& choice = TraceSettings().options.optionChoice;
  const std::int16_t previous = choice;
  SetItemValue(d, static_cast<std::int16_t>(choice + kOptionFirstRadio - 1), 1);
  for (;;) {
    std::int16_t item = 0;
    tb::ModalDialog(StandardFilter, &item);
    // Items from 4 up are the radio buttons, so choice 1 is item 4 and a click on item 6 gives
    // choice 3. The old button is switched off before choice changes, because its item number
    // comes from choice.
    if (item >= kOptionFirstRadio) {
      SetItemValue(d, static_cast<std::int16_t>(choice + kOptionFirstRadio - 1), 0);
      SetItemValue(d, item, 1);
      choice = static_cast<std::int16_t>(item - kOptionFirstRadio + 1);
      continue;
    }
    if (item == 1) break;
    if (item == 2 || item <= 0) {
      choice = previous;
      break;
    }
  }
  tb::DisposeDialog(d);
}

void StartTraceFileFromDialog() {
  static const tb::OSType kTypes[] = {kTextFileType};
  tb::SetNextFileTypes(1, kTypes);
  Byte proposed[kCountedStorage];
  tb::GetIndString(proposed, kTraceTextList, kTraceFileNameItem);
  static const Byte kNoPrompt[] = {0};
  tb::StandardFileReply reply;
  tb::StandardPutFileAt(tb::Point{50, 50}, kNoPrompt, proposed, &reply);
  // A window closed meanwhile by another process gets no trace file.
  if (!reply.sfGood || TraceSettings().window == nullptr) return;
  TraceStartFileIn(reply.sfFile.folder, reply.sfFile.name);  // a failure leaves no trace file
}

// Empties the log but not the trace file, which keeps what it has received.
void ClearTraceLog() {
  TraceState& t = TraceSettings();
  if (t.log == nullptr || t.window == nullptr) return;
  tb::TESetSelect(0, t.log->teLength, t.log);
  tb::TEDelete(t.log);
  // Recomputes the scroll range for the empty log before the window is erased and marked for
  // redrawing.
  LayoutTraceWindow(false);
  tb::PortSaver saver;
  tb::SetPort(t.window);
  const tb::Rect port = t.window->portRect;
  tb::EraseRect(&port);
  tb::InvalRect(&port);
}

// The record is created once and then kept, so the settings from page setup still hold at the next
// print. PrintDefault needs the printing service open, hence the open and close around it.
bool EnsurePrintRecord() {
  TraceWindowState& ws = TraceWindowSettings();
  if (ws.printRecord != nullptr) return true;
  tb::PrOpen();
  ws.printRecord = reinterpret_cast<tb::THPrint>(tb::NewHandle(sizeof(tb::TPrint)));
  if (ws.printRecord != nullptr) tb::PrintDefault(ws.printRecord);
  tb::PrClose();
  return ws.printRecord != nullptr;
}

void RunPageSetup() {
  if (!EnsurePrintRecord()) return;
  tb::PrOpen();
  tb::PrStlDialog(TraceWindowSettings().printRecord);
  tb::PrClose();
}

// The printing service open for a scope.
class PrintingSession {
 public:
  PrintingSession() { tb::PrOpen(); }
  ~PrintingSession() { tb::PrClose(); }
  PrintingSession(const PrintingSession&) = delete;
  PrintingSession& operator=(const PrintingSession&) = delete;
};

// The log laid out on the printing port's page, cut to whole lines, for a
// scope; its destination, view and port are the window's again afterwards.
class LogOnPrinter {
 public:
  // Remembers the window's rectangles and port before changing them. The saved destination
  // includes the current scroll offset, so the view returns to the same place.
  LogOnPrinter(tb::TEHandle log, tb::TPPrPort port)
      : log_(log), dest_(log->destRect), view_(log->viewRect), port_(log->inPort) {
    const std::int16_t lh = LineHeight();
    page_ = port->portRect;
    // A page must not cut through a line. With 14-pixel lines, a page 730 high shrinks to 52
    // lines, or 728 pixels.
    page_.bottom = static_cast<std::int16_t>(page_.top + ((page_.bottom - page_.top) / lh) * lh);
    log_->inPort = port;
    log_->destRect = page_;
    log_->viewRect = page_;
    // Breaks the lines again for the page's width. This changes nLines, from which PrintPages
    // works out the text height.
    tb::TECalText(log_);
  }
  ~LogOnPrinter() {
    log_->inPort = port_;
    log_->destRect = dest_;
    log_->viewRect = view_;
    tb::TECalText(log_);
  }
  LogOnPrinter(const LogOnPrinter&) = delete;
  LogOnPrinter& operator=(const LogOnPrinter&) = delete;
  const tb::Rect& page() const { return page_; }

 private:
  tb::TEHandle log_;
  tb::Rect dest_, view_, page_;
  tb::GrafPtr port_;
};

// Draws page after page, moving the text up a page height each time, until
// the text has gone past the top or printing fails.
void PrintPages(tb::TEHandle log, const tb::Rect& page) {
  const std::int16_t pageHeight = static_cast<std::int16_t>(page.bottom - page.top);
  // A page lower than one line has height 0 here. The text would then not advance and the loop
  // below would not end.
  if (pageHeight <= 0) return;
  const std::int32_t textHeight = std::int32_t(log->nLines) * LineHeight();
  tb::TPPrPort port = static_cast<tb::TPPrPort>(log->inPort);
  for (;;) {
    tb::PrOpenPage(port, nullptr);
    if (tb::PrError() == tb::noErr) tb::TEUpdate(&page, log);
    // The page is closed even when opening it failed, so the two calls stay paired. The error is
    // tested after that.
    tb::PrClosePage(port);
    if (tb::PrError() != tb::noErr) return;
    tb::OffsetRect(&log->destRect, 0, static_cast<std::int16_t>(-pageHeight));
    // With pages 728 high and 120 lines of 14 pixels (1680), the top moves to -728, -1456 and
    // -2184, so three pages are printed. An empty log still gives one page.
    if (log->destRect.top - page.top <= -textHeight) return;
  }
}

// Flips the one flag that the member pointer selects.
void SetOption(bool TraceOptionFlags::*flag) {
  TraceOptionFlags& o = TraceSettings().options;
  o.*flag = !(o.*flag);
}

void OptionsMenuCommand(std::int16_t item) {
  TraceOptionFlags& o = TraceSettings().options;
  switch (item) {
    case kOptParametersItem: SetOption(&TraceOptionFlags::parameters); break;
    case kOptResultsItem: SetOption(&TraceOptionFlags::results); break;
    case kOptErrorsItem: SetOption(&TraceOptionFlags::errors); break;
    case kOptHostInfoItem: SetOption(&TraceOptionFlags::hostInformation); break;
    case kOptNothingItem:
      // The on-error statement is not among these, so it stays on if it was on.
      o.parameters = o.results = o.errors = o.hostInformation = o.noEffect = false;
      break;
    case kOptEverythingItem:
      o.parameters = o.results = o.errors = o.noEffect = true;
      // On an older host the flag keeps its present value; it is not switched off here.
      if (HostInfo().hostVersion >= kHostVersion5) o.hostInformation = true;
      break;
    case kOptOnErrorItem: SetOption(&TraceOptionFlags::onErrorStatement); break;
    case kOptQuietItem: SetOption(&TraceOptionFlags::noEffect); break;
    case kOptDialogItem: RunOptionDialog(); break;
    default: break;
  }
}

void FileMenuCommand(std::int16_t item) {
  switch (item) {
    case kFileStartItem: StartTraceFileFromDialog(); break;
    case kFileStopItem: TraceStopFile(); break;
    case kFileClearItem: ClearTraceLog(); break;
    case kFilePageSetupItem: RunPageSetup(); break;
    case kFilePrintItem: PrintTraceLog(); break;
    case kFileCloseItem: CloseTraceWindow(); break;
    default: break;
  }
}

void AppMenuCommand(std::int16_t item) {
  if (item == 1) {
    RunAboutBox();
    return;
  }
  tb::MenuHandle m = TraceWindowSettings().appMenu;
  if (m == nullptr || item < 1) return;
  Byte name[kCountedStorage];
  // Items after the first are known only by their text, and that text is what OpenDeskAcc takes.
  tb::GetMenuItemText(m, item, name);
  if (name[0] > 0) tb::OpenDeskAcc(name);
}

void SetEnabled(tb::MenuHandle m, std::int16_t item, bool enabled) {
  if (enabled)
    tb::EnableMenuItem(m, item);
  else
    tb::DisableMenuItem(m, item);
}

// Events the loop takes: all of them, except while a dialog of another process
// is in front, whose loop then gets the user's clicks and keys.
std::uint16_t TraceEventMask() {
  tb::WindowPtr front = tb::FrontWindow();
  // A null event mask asks for no events at all, so the clicks and keys stay queued for the
  // dialog's own loop.
  if (front != nullptr && front != TraceSettings().window && tb::GetWindowKind(front) == tb::dialogKind)
    return tb::nullEvent;
  return tb::everyEvent;
}

// The help page beside the plug-in's resource file, named by the help resource.
std::string HelpPagePath() {
  tb::Handle h = tb::GetResource(kHelpType, kTraceHelpResource);
  if (h == nullptr) return {};
  const auto size = static_cast<std::size_t>(tb::GetHandleSize(h));
  const char* p = reinterpret_cast<const char*>(*h);
  // The resource need not end in a zero byte, so the search for one stops at the block's size. The
  // text is copied before the resource is released.
  std::string name(p, strnlen(p, size));
  tb::ReleaseResource(h);
  if (name.empty()) return {};
  if (name.front() == '/') return name;
  // A relative name is joined to the resource file's directory: "/a/b/res" and "help.html" give
  // "/a/b/help.html". A path without a slash stands for the current directory.
  std::string dir = tb::ResFilePath(TraceWindowSettings().pluginResFile);
  const std::size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
  return dir + "/" + name;
}

// The viewer's full path from PATH; empty when there is none.
std::string FindViewer(const char* program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  const std::string all = path;
  std::size_t start = 0;
  // The test allows start to equal the size, so that an empty entry after a final colon is seen
  // too.
  while (start <= all.size()) {
    std::size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    // An empty entry means the current directory: ":/usr/bin" tries the program in "." first and
    // then in /usr/bin.
    const std::string dir = end > start ? all.substr(start, end - start) : std::string(".");
    const std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Viewers started and not yet reaped; collected without waiting.
std::vector<pid_t>& Viewers() {
  static std::vector<pid_t> pids;
  return pids;
}
void ReapViewers() {
  auto& pids = Viewers();
  // With WNOHANG, waitpid returns 0 while the child is still running, and that entry stays. An
  // ended child, or an error such as an unknown child, drops the entry.
  std::erase_if(pids, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

// Starts the desktop's viewer on the page without waiting for it. The page is
// one argument of the program, never seen by a shell.
bool OpenWithViewer(const std::string& page) {
  ReapViewers();
  const std::string viewer = FindViewer("xdg-open");
  if (viewer.empty()) return false;
  char* argv[] = {const_cast<char*>(viewer.c_str()), const_cast<char*>(page.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, viewer.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  // Remembered so that ReapViewers can collect the child after it ends; otherwise it would remain
  // as a zombie.
  Viewers().push_back(pid);
  return true;
}

// The new window's scroll bar, base style and log, drawn once.
void FillTraceWindow(tb::WindowPtr w) {
  TraceState& t = TraceSettings();
  tb::PortSaver saver;
  tb::SetPort(w);
  static const Byte kNoTitle[] = {0};
  const tb::Rect bar = ScrollBarRect(w->portRect);
  t.scrollBar = tb::NewControl(w, &bar, kNoTitle, true, 0, 0, 0, tb::scrollBarProc, 1);
  // The window is not in the state yet, so the layout finds it as the scroll bar's owner. There is
  // no log either, so just the bar is placed.
  LayoutTraceWindow(false);
  tb::ShowWindow(w);
  TraceSetBaseStyle();
  if (t.scrollBar != nullptr) tb::ShowControl(t.scrollBar);
  tb::SetPort(w);
  // TraceSetBaseStyle left its own font in the port. Trace text is not affected by this change,
  // because each insert brings its style along.
  tb::TextFont(tb::kFontGeneva);
  tb::TextSize(kPortFontSize);
  const tb::Rect text = TextRect(w->portRect);
  t.log = tb::TEStyleNew(&text, &text);
  // Tracing starts with this assignment, so it comes after scroll bar, base style and log.
  t.window = w;
  DrawTraceContents(w);
}

// Turns of the trace process until its window closes or the host ends it. The
// host's resource file is current while the others run, the plug-in's while
// the loop works.
template <typename StillCurrent>
void RunTraceLoop(tb::ResFileRef hostResFile, StillCurrent stillCurrent) {
  TraceState& t = TraceSettings();
  // Closing the window or a host request clears the running flag. A newer process instead makes
  // stillCurrent false, and this loop then leaves the shared state alone.
  while (t.running && stillCurrent()) {
    if (hostResFile != -1) tb::UseResFile(hostResFile);
    HostTurn(kHostYield);
    UsePluginResources();
    tb::EventRecord event;
    tb::WaitNextEvent(TraceEventMask(), &event, kEventSleep);
    HostBlock ask = NewHostBlock();
    ask.answer1 = 1;
    HostCall(kHostProcessShouldEnd, &ask);
    if (ask.answer2 == kHostWantsEnd) t.running = false;  // this event is still handled
    // The yield, the event wait and the host call above each let other processes run, so the
    // window may be gone by now, or belong to a newer process.
    if (t.window != nullptr && stillCurrent()) HandleTraceEvent(event);
  }
}

// A remembered rectangle (top, left, bottom, right, most significant byte
// first) is used when a strip 10 pixels high across its title meets the
// desktop, and when it is a window the grow box could have made: one that is
// upside down, too small or too large falls back to the default too.
bool PlacementOnDesktop(const Byte* p) {
  // The cast to 16 bits restores the sign, so the bytes FF D8 give -40, a window partly beyond the
  // left or top edge.
  auto be16 = [p](int at) { return std::int32_t(static_cast<std::int16_t>((p[at] << 8) | p[at + 1])); };
  const std::int32_t top = be16(0), left = be16(2), bottom = be16(4), right = be16(6);
  // Computed in 32 bits, so corners at opposite ends of the 16-bit range cannot overflow.
  const std::int32_t width = right - left, height = bottom - top;
  if (width < kMinWindowSize || height < kMinWindowSize || width > kMaxWindowSize || height > kMaxWindowSize)
    return false;
  // A window with corners 40, 40, 440, 540 gives the strip 45, 45, 55, 535. Corners near the end
  // of the 16-bit range can push the strip past it, so that is tested before the values are
  // narrowed.
  const std::int32_t stripTop = top + 5, stripLeft = left + 5, stripBottom = top + 15, stripRight = right - 5;
  for (std::int32_t v : {stripTop, stripLeft, stripBottom, stripRight})
    if (v < INT16_MIN || v > INT16_MAX) return false;
  const tb::Rect strip{static_cast<std::int16_t>(stripTop), static_cast<std::int16_t>(stripLeft),
                       static_cast<std::int16_t>(stripBottom), static_cast<std::int16_t>(stripRight)};
  return tb::RectInRgn(&strip, tb::GetGrayRgn());
}

}  // namespace

TraceWindowState& TraceWindowSettings() {
  static TraceWindowState state;
  return state;
}

void ResetTraceWindow(tb::ResFileRef pluginResFile) {
  TraceWindowState& ws = TraceWindowSettings();
  ws.pluginResFile = pluginResFile;
  // Drops the numbers of processes that had not begun to run. currentProcess is kept, so the
  // numbering goes on from there.
  ws.startingProcesses.clear();
}

// ---------------------------------------------------------------------------
// Opening and closing.

void OpenTraceWindow() {
  TraceState& t = TraceSettings();
  t.traceWindowRequested = true;
  if (t.window != nullptr) {
    tb::SelectWindow(t.window);
    return;
  }
  // A process that is still starting opens the window on its first turns.
  if (t.running) return;
  // An older host gets no trace process; the call then just records the request.
  if (HostInfo().hostVersion >= kHostVersion5) StartTraceProcess();
}

void StartTraceProcess() {
  HostBlock block = NewHostBlock();
  block.ref = reinterpret_cast<void*>(&TraceProcess);
  tb::GetIndString(block.alpha, kTraceTextList, kProcessNameItem);
  block.answer2 = 1;
  block.arg3 = kProcessStackHint;
  TraceWindowState& ws = TraceWindowSettings();
  const std::uint32_t number = ws.currentProcess + 1;
  // Queued before the host call, because the host may enter the new process during it, and
  // TraceProcess takes its number from this queue.
  ws.startingProcesses.push_back(number);
  HostCall(kHostStartProcess, &block);
  if (block.answer1 == 0) {
    // The process will not run, so its number, the last one queued, is taken back.
    ws.startingProcesses.pop_back();
    ReportError(kErrNoTraceProcess);
    return;
  }
  // From here on older processes see that they are replaced. If currentProcess was 3, the new
  // process is 4, and one still holding 3 fails its next check and ends.
  ws.currentProcess = number;
  TraceSettings().running = true;
}

void CloseTraceWindow() {
  TraceState& t = TraceSettings();
  if (t.window != nullptr) {
    // Ends the event loop. TraceProcess then finds no window left to dispose of and goes straight
    // to its final steps.
    t.running = false;
    TraceStopFile();
    DisposeTraceWindow();
    ReleaseMenus();
  }
  t.traceWindowRequested = false;
}

void TraceProcess() {
  TraceWindowState& ws = TraceWindowSettings();
  std::uint32_t mine = 0;
  if (!ws.startingProcesses.empty()) {
    // Processes take their numbers in the order in which they were queued.
    mine = ws.startingProcesses.front();
    ws.startingProcesses.pop_front();
  }
  auto current = [&ws, mine] { return mine == ws.currentProcess; };
  // The host may enter this function before StartTraceProcess has stored the new current number.
  // These yields give the starter turns to finish before the comparison below.
  for (int i = 0; i < kStartTurns; ++i) HostTurn(kHostYield);
  if (!current()) {  // replaced while starting
    HostTurn(kHostEndProcess);
    return;
  }
  TraceState& t = TraceSettings();
  // Read before the plug-in's file becomes current, because the loop and the end of this function
  // go back to it.
  const tb::ResFileRef hostResFile = tb::CurResFile();
  UsePluginResources();
  InstallMenuBar();
  if (tb::WindowPtr w = NewTraceWindow(); w != nullptr) {
    FillTraceWindow(w);
    SetOpeningTraceOptions();
    // The check marks come from the options, so this follows SetOpeningTraceOptions.
    UpdateTraceMenus();
    RunTraceLoop(hostResFile, current);
  } else {
    // Without a window there is nothing to wait for: commands stop waiting too.
    t.running = false;
    t.traceWindowRequested = false;
  }
  // After a replacement, window and menus belong to the newer process and must not be released
  // here.
  if (current()) {
    if (t.window != nullptr) {  // the host ended the process
      TraceStopFile();
      // Reads the window's position, so it has to run before the window is disposed of.
      SaveTracePlacement();
      DisposeTraceWindow();
    }
    ReleaseMenus();
  }
  ReapViewers();
  if (hostResFile != -1) tb::UseResFile(hostResFile);
  HostTurn(kHostEndProcess);
}

void HandleTraceEvent(const tb::EventRecord& event) {
  TraceState& t = TraceSettings();
  switch (event.what) {
    case tb::mouseDown:
      HandleMouseDown(event);
      break;
    case tb::keyDown:
    case tb::autoKey:
      if ((event.message & tb::charCodeMask) == tb::kFunctionKeyChar) OpenTraceHelp();
      break;
    case tb::updateEvt:
      if (tb::EventWindow(event) != t.window || t.window == nullptr) break;
      // BeginUpdate limits drawing to the area that needs it and clears that area. Without this
      // pair the same update event would keep coming back.
      tb::BeginUpdate(t.window);
      DrawTraceContents(t.window);
      tb::EndUpdate(t.window);
      break;
    case tb::activateEvt: {
      if (tb::EventWindow(event) != t.window || t.window == nullptr) break;
      DrawGrowBox(t.window);
      const bool active = (event.modifiers & tb::activeFlag) != 0;
      if (t.scrollBar != nullptr) tb::HiliteControl(t.scrollBar, active ? kHiliteActive : kHiliteInactive);
      break;
    }
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Layout, scrolling and menus.

void LayoutTraceWindow(bool eraseScrollBar) {
  TraceState& t = TraceSettings();
  tb::WindowPtr w = t.window != nullptr ? t.window : (t.scrollBar != nullptr ? t.scrollBar->owner : nullptr);
  if (w == nullptr) return;
  tb::PortSaver saver;
  tb::SetPort(w);
  const tb::Rect port = w->portRect;
  if (t.scrollBar != nullptr) {
    if (eraseScrollBar) tb::EraseRect(&t.scrollBar->rect);
    const tb::Rect bar = ScrollBarRect(port);
    tb::MoveControl(t.scrollBar, bar.left, bar.top);
    tb::SizeControl(t.scrollBar, static_cast<std::int16_t>(bar.right - bar.left),
                    static_cast<std::int16_t>(bar.bottom - bar.top));
  }
  if (t.log == nullptr) return;
  const tb::Rect text = TextRect(port);
  t.log->viewRect = text;
  t.log->destRect = text;
  // Breaks the lines again for the new width, so the line count is right when the scroll range is
  // computed next.
  tb::TECalText(t.log);
  TraceSyncScroll(false);
  // Read after TraceSyncScroll, which may have lowered the maximum. With value 10 and 14-pixel
  // lines, the text's top then goes from 5 to -135.
  const std::int16_t value = t.scrollBar != nullptr ? tb::GetControlValue(t.scrollBar) : 0;
  tb::OffsetRect(&t.log->destRect, 0, static_cast<std::int16_t>(-value * LineHeight()));
}

std::int16_t TracePageLines() {
  const TraceState& t = TraceSettings();
  if (t.log == nullptr) return 0;
  const std::int32_t view = t.log->viewRect.bottom - t.log->viewRect.top;
  // One line less than fits, so a line of the old page stays visible. A view 390 high with
  // 14-pixel lines gives (390 - 14) / 14 = 26.
  return static_cast<std::int16_t>((view - LineHeight()) / LineHeight());
}

void TraceScrollAction(tb::ControlHandle control, std::int16_t part) {
  if (control == nullptr || control != TraceSettings().scrollBar) return;
  const std::int16_t oldValue = tb::GetControlValue(control);
  // Held in 32 bits, so a step past either end is caught by the clamp and does not wrap.
  std::int32_t value = oldValue;
  switch (part) {
    case tb::inUpButton: value -= 1; break;
    case tb::inDownButton: value += 1; break;
    case tb::inPageUp: value -= TracePageLines(); break;
    case tb::inPageDown: value += TracePageLines(); break;
    default: return;
  }
  // From value 5, a page up of 26 lines gives -21, which becomes 0, and the text moves down by
  // just 5 lines.
  value = std::clamp<std::int32_t>(value, 0, tb::GetControlMaximum(control));
  if (value == oldValue) return;
  tb::SetControlValue(control, static_cast<std::int16_t>(value));
  ScrollTextBy(oldValue, static_cast<std::int16_t>(value));
}

void UpdateTraceMenus() {
  const TraceState& t = TraceSettings();
  const TraceWindowState& ws = TraceWindowSettings();
  if (tb::MenuHandle m = ws.fileMenu; m != nullptr) {
    // Start and stop exclude each other, so a running trace file has to be stopped before the menu
    // offers a new one.
    SetEnabled(m, kFileStartItem, t.traceFile == 0);
    SetEnabled(m, kFileStopItem, t.traceFile != 0);
    SetEnabled(m, kFilePrintItem, t.log != nullptr && t.log->teLength > 0);
  }
  if (tb::MenuHandle m = ws.optionsMenu; m != nullptr) {
    const TraceOptionFlags& o = t.options;
    tb::CheckMenuItem(m, kOptParametersItem, o.parameters);
    tb::CheckMenuItem(m, kOptResultsItem, o.results);
    tb::CheckMenuItem(m, kOptErrorsItem, o.errors);
    tb::CheckMenuItem(m, kOptHostInfoItem, o.hostInformation);
    tb::CheckMenuItem(m, kOptOnErrorItem, o.onErrorStatement);
    tb::CheckMenuItem(m, kOptQuietItem, o.noEffect);
    SetEnabled(m, kOptNothingItem, o.parameters || o.results || o.errors || o.noEffect);
    // Host information is left out of this test because the item does not switch it on with older
    // hosts, where it would otherwise stay enabled for good.
    SetEnabled(m, kOptEverythingItem, !(o.parameters && o.results && o.errors && o.noEffect));
  }
}

void TraceMenuCommand(std::int16_t menu, std::int16_t item) {
  switch (menu) {
    case kTraceAppMenu: AppMenuCommand(item); break;
    case kTraceFileMenu: FileMenuCommand(item); break;
    case kTraceOptionsMenu: OptionsMenuCommand(item); break;
    default: break;
  }
  // The command may have closed the window, so the state is read again here and not remembered
  // from before the switch.
  if (TraceSettings().window != nullptr) {
    tb::HiliteMenu(0);
  } else {
    // Closed by the choice or meanwhile: no port of the window stays current.
    tb::SetPort(tb::GetWMgrPort());
  }
}

// ---------------------------------------------------------------------------
// Help and printing.

void OpenTraceHelp() {
  const std::string page = HelpPagePath();
  if (page.empty()) {
    tb::SysBeep(kHelpBeep);
    return;
  }
  // Without a display there is no viewer to start, so the path goes to standard error.
  if (tb::IsHeadless()) {
    std::fprintf(stderr, "quill: help page %s\n", page.c_str());
    return;
  }
  if (!OpenWithViewer(page)) tb::SysBeep(kHelpBeep);
}

void PrintTraceLog() {
  TraceState& t = TraceSettings();
  if (t.log == nullptr || t.window == nullptr || !EnsurePrintRecord()) return;
  tb::THPrint record = TraceWindowSettings().printRecord;
  {
    // The inner block closes the printing service before the window's port is made current again
    // below.
    PrintingSession session;
    // The dialog lets the other processes run; one of them may close the window.
    if (tb::PrJobDialog(record) && t.window != nullptr && t.log != nullptr) {
      // A null port means that no document was opened, so there is none to lay out or close.
      if (tb::TPPrPort port = tb::PrOpenDoc(record, nullptr, nullptr); port != nullptr) {
        {
          LogOnPrinter layout(t.log, port);
          PrintPages(t.log, layout.page());
        }  // the log is the window's again, whatever the pages did
        tb::PrCloseDoc(port);
        // In spool mode the pages so far went to a spool file, and PrPicFile prints it. The
        // document must be closed first.
        if ((*record)->prJob.bJDocLoop == tb::bSpoolLoop && tb::PrError() == tb::noErr) tb::PrPicFile(record);
      }
    }
  }
  if (t.window != nullptr) tb::SetPort(t.window);
}

// ---------------------------------------------------------------------------
// Placement.

tb::WindowPtr NewTraceWindow() {
  ResFileSaver saver;
  const tb::ResFileRef prefs = OpenPrefsFile();
  std::int16_t id = kTraceWindowTemplate;
  if (prefs != -1) {
    // Looks in the current file alone, here the preferences, so a resource with the same number
    // elsewhere is not taken for a saved placement.
    tb::Handle saved = tb::Get1Resource(kWindowType, kTracePlacementTemplate);
    if (saved != nullptr && tb::GetHandleSize(saved) >= tb::Size(kPlacementBytes)) {
      if (PlacementOnDesktop(reinterpret_cast<const Byte*>(*saved))) id = kTracePlacementTemplate;
    }
    // With a usable saved placement the preferences file stays current, so that GetNewWindow finds
    // the saved template there.
    if (id != kTracePlacementTemplate) UsePluginResources();
  }
  tb::WindowPtr w = tb::GetNewWindow(id, nullptr, tb::InFront());
  // The saved template passed the bounds check but still gave no window, so the default one is
  // tried.
  if (w == nullptr && id == kTracePlacementTemplate) {
    UsePluginResources();
    w = tb::GetNewWindow(kTraceWindowTemplate, nullptr, tb::InFront());
  }
  // Closed after the window is made, since the saved template lives in this file.
  if (prefs != -1) tb::CloseResFile(prefs);
  return w;
}

void SaveTracePlacement() {
  TraceState& t = TraceSettings();
  if (t.window == nullptr) return;
  ResFileSaver saver;
  const tb::ResFileRef prefs = OpenPrefsFile();
  if (prefs == -1) return;
  if (tb::Handle old = tb::Get1Resource(kWindowType, kTracePlacementTemplate); old != nullptr) {
    // Removing the resource takes it out of the file but leaves its memory to the caller, so the
    // handle is disposed of separately.
    tb::RemoveResource(old);
    tb::DisposeHandle(old);
  }
  // The default template from the plug-in's file, as an ordinary block.
  UsePluginResources();
  tb::Handle h = tb::Get1Resource(kWindowType, kTraceWindowTemplate);
  tb::Handle copy = nullptr;
  if (h != nullptr && tb::GetHandleSize(h) >= tb::Size(kPlacementBytes)) {
    copy = h;
    // Replaces the handle in copy with a duplicate that belongs to no file. The plug-in's own
    // template stays unchanged.
    tb::HandToHand(&copy);
  }
  // AddResource adds to the current file, so the preferences must be current again by then.
  tb::UseResFile(prefs);
  if (copy != nullptr) {
    tb::Rect r;
    tb::GetWindowContentRect(t.window, &r);
    Byte* p = reinterpret_cast<Byte*>(*copy);
    const std::int16_t corners[4] = {r.top, r.left, r.bottom, r.right};
    for (int i = 0; i < 4; ++i) {
      // Writes the high byte first, as PlacementOnDesktop reads it: -40 is stored as FF D8. The
      // template's bytes after the first 8 stay as they are.
      p[2 * i] = static_cast<Byte>((static_cast<std::uint16_t>(corners[i]) >> 8) & 0xFF);
      p[2 * i + 1] = static_cast<Byte>(static_cast<std::uint16_t>(corners[i]) & 0xFF);
    }
    tb::AddResource(copy, kWindowType, kTracePlacementTemplate, kPlacementName);
    // Once added, the block belongs to the resource file. If adding failed it is still ours and
    // has to be freed here.
    if (tb::ResError() != tb::noErr) tb::DisposeHandle(copy);
  }
  tb::UpdateResFile(prefs);
  tb::CloseResFile(prefs);
}

}  // namespace quill
