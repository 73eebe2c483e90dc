// The trace window: a document window with a vertical scroll bar and the
// read-only trace log (trace_state.h), run by a host process of its own.
//
//   closed --OpenTraceWindow (host 5.0 or later)--> process starting
//   process starting --TraceProcess opens the window--> open, tracing
//   open --close box, Close item, CloseTraceWindow, shut-down--> closed
//        (placement not saved; the loop ends at its next turn)
//   open --the host asks the process to end (94 answers -1)--> closed
//        (placement saved in the preferences file, then everything released)
//
// The loop and the commands that append to the log run in different host
// processes; the host switches only inside host calls and the event wait, so
// the window state needs no lock. Code that closes the window from another
// process clears `running` and leaves the loop to notice it.
#pragma once

#include <cstdint>
#include <deque>

#include "toolbox/controls.h"
#include "toolbox/events.h"
#include "toolbox/menus.h"
#include "toolbox/print.h"
#include "toolbox/resources.h"
#include "toolbox/windows.h"

namespace quill {

// Menus, dialogs and other resources of the window.
enum : std::int16_t {
  kTraceAppMenu = 11760,      // about box and desk accessories
  kTraceFileMenu = 11761,     // trace file, clear, page setup, print, close
  kTraceOptionsMenu = 11762,  // what is traced
  kTraceMenuBar = 11760,
  kTraceWindowTemplate = 11760,
  kTracePlacementTemplate = 11761,  // the remembered placement, in the preferences file
  kTraceTextList = 11764,
  kTraceAboutDialog = 11776,
  kTraceOptionDialog = 13270,
  kTraceHelpResource = 11760,
  kTraceVersionResource = 11760,
};

// Items of the trace menus.
enum : std::int16_t {
  kFileStartItem = 1, kFileStopItem = 2, kFileClearItem = 3, kFilePageSetupItem = 5, kFilePrintItem = 6,
  kFileCloseItem = 8,
};
enum : std::int16_t {
  kOptParametersItem = 1, kOptResultsItem = 2, kOptErrorsItem = 3, kOptHostInfoItem = 4, kOptNothingItem = 6,
  kOptEverythingItem = 7, kOptOnErrorItem = 9, kOptQuietItem = 50, kOptDialogItem = 51,
};

// What the window keeps besides the trace state: its menus, the print record
// (created on first use, kept for the process) and the plug-in's resource
// file, which the start-up hands in so the window can load its resources.
struct TraceWindowState {
  // Each trace process has a number; only the latest one runs the window, so
  // a process whose window was closed and replaced before its next turn ends
  // without touching the new one. Started processes take theirs in order.
  std::uint32_t currentProcess = 0;
  std::deque<std::uint32_t> startingProcesses;
  tb::MenuHandle appMenu = nullptr;
  tb::MenuHandle fileMenu = nullptr;
  tb::MenuHandle optionsMenu = nullptr;
  tb::THPrint printRecord = nullptr;
  tb::ResFileRef pluginResFile = -1;
};
TraceWindowState& TraceWindowSettings();
// At plug-in start-up: the plug-in's resource file, and no process starting.
void ResetTraceWindow(tb::ResFileRef pluginResFile);

// Selector 60: marks the window requested; brings an open window to the front,
// else starts the trace process (hosts from 5.0 on).
void OpenTraceWindow();
// Host command 85 with TraceProcess; a process number of 0 reports error 1022.
void StartTraceProcess();
// Selector 61, the close box, the Close item and shut-down.
void CloseTraceWindow();
// The trace process's procedure: opens the window and runs its event loop.
void TraceProcess();

// Places the scroll bar and the text after a size change.
void LayoutTraceWindow(bool eraseScrollBar);
void UpdateTraceMenus();
void TraceMenuCommand(std::int16_t menu, std::int16_t item);
// The scroll bar's action while an arrow or a page region is held.
void TraceScrollAction(tb::ControlHandle control, std::int16_t part);
// The lines a page region scrolls: the whole lines in the view, less one.
std::int16_t TracePageLines();

// The window from the remembered placement when it lies on the desktop, else
// from the default template; the placement is written when the host ends the
// process.
tb::WindowPtr NewTraceWindow();
void SaveTracePlacement();

// One event of the loop (exposed for the loop and for tests).
void HandleTraceEvent(const tb::EventRecord& event);
// The help key: opens the shipped help page with the desktop's viewer.
void OpenTraceHelp();
// Prints the log, whole lines per page.
void PrintTraceLog();

}  // namespace quill
