// The command trace's process-wide state and its log store.
//
// Tracing is on exactly while `window` is not null. The window (trace_window)
// creates the log, the scroll bar and the base style when it opens and
// releases them when it closes; the tracers (trace.h) only append. Host
// processes switch only inside host calls and the event wait, so nothing here
// needs a lock.
#pragma once

#include <cstdint>
#include <span>

#include "quill/abi.h"
#include "toolbox/controls.h"
#include "toolbox/files.h"
#include "toolbox/textedit.h"
#include "toolbox/windows.h"

namespace quill {

// Face bits of trace text.
enum TraceFace : std::int16_t {
  kTracePlain = 0,
  kTraceBold = 1,
  kTraceItalic = 2,
  kTraceBoldItalic = 3,
};

// The log never holds more than this many characters before an append (line
// ends added by TraceNewLine after it are not counted).
constexpr std::int32_t kTraceLogLimit = 30000;

// What the tracers write; switched from the window's menu.
struct TraceOptionFlags {
  bool parameters = false;
  bool results = false;
  bool errors = false;
  bool hostInformation = false;   // the host value of host command 91 with commands and errors
  bool onErrorStatement = false;  // host statement (list 157 item 8) after each error; acts
                                  // with the window closed too
  bool noEffect = false;          // shown with a check mark, read by nothing
  std::int16_t optionChoice = 1;  // the option dialog's radio choice, read by nothing
};

struct TraceState {
  tb::WindowPtr window = nullptr;         // null: tracing is off
  tb::TEHandle log = nullptr;             // the trace text; created and released with the window
  tb::ControlHandle scrollBar = nullptr;  // vertical scroll bar of the window
  std::int16_t lineHeight = 0;            // ascent + descent + leading of the trace font
  std::int16_t lineAscent = 0;
  tb::TextStyle baseStyle;                // font, size and colour of all trace text
  tb::FileRefNum traceFile = 0;           // 0: no trace file; else receives every append
  bool traceWindowRequested = false;      // selector 60 ran and the window was not closed since
  bool running = false;                   // the trace process keeps its event loop going
  TraceOptionFlags options;
  tb::ControlActionProc traceScrollRoutine = nullptr;  // the window's scroll-bar action
};

// The one trace state of the process.
TraceState& TraceSettings();

// True while the trace window exists (the log can be written).
inline bool TraceIsOn() { return TraceSettings().window != nullptr; }

// Options as the window sets them when it opens: parameters, results, errors
// and the no-effect option on; host information and the on-error statement off.
void SetOpeningTraceOptions();

// Sets the base style (font 3 at 11 points, black; in double-byte mode the
// application font at 12, as the plug-in's lists use) and the line height
// and ascent of that font, measured in the current port (whose font it
// leaves as the base style's).
void TraceSetBaseStyle();

// --- Log store. Each does nothing while tracing is off. -----------------

// Appends the bytes in the base style with `face`, mirrors them to the trace
// file, ends the line when `newLine` is set, and keeps the view at the end.
// Before the insert whole lines leave the top so that at most kTraceLogLimit
// characters remain with the new text.
void TraceAppend(std::span<const Byte> bytes, std::int16_t face, bool newLine);
// CR LF to the log and the trace file.
void TraceNewLine();
// Item `label` of list 11771 (empty when there is none).
void TraceLabel(std::int16_t label, std::int16_t face, bool newLine);
// The value as decimal text.
void TraceNumber(std::int32_t value, std::int16_t face, bool newLine);
// A host text argument; an empty or missing one only ends the line (when asked).
void TraceTextArgument(const HostText* text, std::int16_t face, bool newLine);
// A counted string.
void TraceCounted(const Byte* text, std::int16_t face, bool newLine);

// Sets the scroll bar's maximum from the log's line count and, when
// `followEnd`, moves value and text to the last page.
void TraceSyncScroll(bool followEnd);

// --- Trace file. ------------------------------------------------------

// Takes over `ref` (open for writing) as the trace file: writes the current
// log to it, then every append is mirrored until TraceStopFile. A file that
// was open before is closed first.
void TraceStartFile(tb::FileRefNum ref);
// Creates (or empties) the text file at `path` (type "TEXT", creator "ttxt"),
// opens it and starts it as the trace file. False when it cannot be created
// or opened; then there is no trace file.
bool TraceStartFileAtPath(const char* path);
// The same for a file named in a folder (the put-file dialog's answer).
bool TraceStartFileIn(tb::FolderRef folder, const Byte* name);
// Closes the trace file, if any.
void TraceStopFile();

// --- For tests: a log without the trace process. ----------------------

// Opens a hidden window with a log, scroll bar and base style as the trace
// window has, and turns tracing on with the opening options. False when the
// window cannot be made. TraceCloseTestLog releases it all.
bool TraceOpenTestLog();
void TraceCloseTestLog();

}  // namespace quill
