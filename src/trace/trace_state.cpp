/*
 * Stores the trace text in a styled TextEdit log and copies the same bytes to an optional trace
 * file. The label, number, counted-string and host-text writers reduce their input to bytes for
 * TraceAppend, which trims the top of the log, inserts at its end, mirrors to the file and moves
 * the view to the last page. The single TraceState is shared with the window code. Writers return
 * early unless both its window and its log are set, so an opener sets the window after the log,
 * and the base style must be measured before text is inserted.
 */
#include "trace/trace_state.h"

#include <algorithm>
#include <cstring>

#include "text/counted.h"
#include "toolbox/memory.h"
#include "toolbox/quickdraw.h"
#include "toolbox/resources.h"
#include "toolbox/text.h"
#include "ui/dialog_helpers.h"

namespace quill {

namespace {

constexpr std::int16_t kTraceLabelList = 11771;
constexpr std::int16_t kTraceFontSize = 11;
constexpr std::int16_t kDoubleByteFontSize = 12;
constexpr Byte kCarriageReturn = '\r';
constexpr Byte kLineFeed = '\n';
constexpr tb::OSType kTraceFileCreator = tb::FourCC("ttxt");
constexpr tb::OSType kTraceFileType = tb::FourCC("TEXT");

// Copies bytes to the trace file; a failed write is not reported.
void MirrorToFile(const Byte* bytes, std::int32_t n) {
  TraceState& t = TraceSettings();
  if (t.traceFile == 0 || n <= 0) return;
  // FSWrite takes the count by address and writes back how many bytes it wrote, hence the local
  // copy.
  std::int32_t count = n;
  tb::FSWrite(t.traceFile, &count, bytes);
}

// The number of characters to delete from the top so that `incoming` more
// fit the limit: through the first carriage return at or after the excess
// and the line feed after it (line ends are CR LF, so the log never starts
// with a stray LF), or the whole log when there is no such return.
std::int32_t LinesToDrop(tb::TEHandle log, std::int32_t incoming) {
  const std::int32_t length = log->teLength;
  if (length + incoming <= kTraceLogLimit) return 0;
  // With 29990 characters in the log and 50 coming in, cut is 40. If the first carriage return
  // from there is at 57 with a line feed at 58, 59 characters go and 29931 stay.
  std::int32_t cut = length + incoming - kTraceLogLimit;
  // Reached when the incoming text alone is at least as long as the limit. It also keeps the
  // length passed to memchr above zero.
  if (cut >= length) return length;
  const Byte* text = reinterpret_cast<const Byte*>(*log->hText);
  const void* cr = std::memchr(text + cut, kCarriageReturn, static_cast<std::size_t>(length - cut));
  if (cr == nullptr) return length;
  std::int32_t end = static_cast<std::int32_t>(static_cast<const Byte*>(cr) - text) + 1;
  if (end < length && text[end] == kLineFeed) ++end;
  return end;
}

// Deletes through a selection, then puts the insertion point back at the end of the shortened log.
void MakeRoom(tb::TEHandle log, std::int32_t incoming) {
  const std::int32_t drop = LinesToDrop(log, incoming);
  if (drop > 0) {
    tb::TESetSelect(0, drop, log);
    tb::TEDelete(log);
  }
  tb::TESetSelect(log->teLength, log->teLength, log);
}

void InsertStyled(const Byte* bytes, std::int32_t n, std::int16_t face) {
  TraceState& t = TraceSettings();
  // A copy of the base style is changed, so the face of one insert does not carry over to the
  // next.
  tb::TextStyle style = t.baseStyle;
  style.tsFace = static_cast<tb::Style>(face);
  tb::TESetSelect(t.log->teLength, t.log->teLength, t.log);
  tb::TEStyleInsert(bytes, n, &style, t.log);
}

// Bypasses MakeRoom, so these two characters may take the log past the limit. They are in teLength
// when the next append measures it.
void InsertLineEnd() {
  static constexpr Byte kLineEnd[2] = {'\r', '\n'};
  InsertStyled(kLineEnd, 2, kTracePlain);
  MirrorToFile(kLineEnd, 2);
}

bool LogWritable() {
  const TraceState& t = TraceSettings();
  return t.window != nullptr && t.log != nullptr;
}

std::int16_t ViewHeight(tb::TEHandle log) { return static_cast<std::int16_t>(log->viewRect.bottom - log->viewRect.top); }

}  // namespace

TraceState& TraceSettings() {
  static TraceState state;
  return state;
}

// Leaves optionChoice alone, so the radio choice outlives a closed and reopened window.
void SetOpeningTraceOptions() {
  TraceOptionFlags& o = TraceSettings().options;
  o.parameters = true;
  o.results = true;
  o.errors = true;
  o.noEffect = true;
  o.hostInformation = false;
  o.onErrorStatement = false;
}

void TraceSetBaseStyle() {
  TraceState& t = TraceSettings();
  const bool doubleByte = TextSettings().doubleByteMode != 0;
  t.baseStyle.tsFont = doubleByte ? tb::applFont : tb::kFontGeneva;
  t.baseStyle.tsSize = doubleByte ? kDoubleByteFontSize : kTraceFontSize;
  t.baseStyle.tsFace = tb::normal;
  t.baseStyle.tsColor = tb::RGBColor{0, 0, 0};
  // GetFontInfo measures the current port's font, so font, size and face must be set in the port
  // first.
  tb::TextFont(t.baseStyle.tsFont);
  tb::TextSize(t.baseStyle.tsSize);
  tb::TextFace(tb::normal);
  tb::FontInfo info;
  tb::GetFontInfo(&info);
  t.lineAscent = info.ascent;
  t.lineHeight = static_cast<std::int16_t>(info.ascent + info.descent + info.leading);
  // The scroll arithmetic divides by this height, so it must not be zero.
  if (t.lineHeight <= 0) t.lineHeight = 1;
}

void TraceSyncScroll(bool followEnd) {
  TraceState& t = TraceSettings();
  if (t.log == nullptr || t.scrollBar == nullptr || t.lineHeight <= 0) return;
  const std::int32_t lh = t.lineHeight;
  // The scroll bar counts in lines. With 100 lines of 14 pixels and a view 350 high, the maximum
  // is (101 * 14 + 1 - 350) / 14 = 76.
  std::int32_t max = ((t.log->nLines + 1) * lh + 1 - ViewHeight(t.log)) / lh;
  if (max < 0) max = 0;
  if (max > INT16_MAX) max = INT16_MAX;
  tb::SetControlMaximum(t.scrollBar, static_cast<std::int16_t>(max));
  if (!followEnd) return;
  const std::int32_t value = tb::GetControlValue(t.scrollBar);
  if (value >= max) return;
  tb::SetControlValue(t.scrollBar, static_cast<std::int16_t>(max));
  // Text and thumb must move by the same number of lines. From value 70 to 76 at 14 pixels a line,
  // the text moves up 84 pixels.
  tb::TEScroll(0, static_cast<std::int16_t>(-(max - value) * lh), t.log);
}

void TraceAppend(std::span<const Byte> bytes, std::int16_t face, bool newLine) {
  if (!LogWritable()) return;
  TraceState& t = TraceSettings();
  const auto n = static_cast<std::int32_t>(bytes.size());
  MakeRoom(t.log, n);
  if (n > 0) InsertStyled(bytes.data(), n, face);
  // The file gets the bytes without their face. An empty span may carry a null pointer, which
  // MirrorToFile does not touch when n is 0.
  MirrorToFile(bytes.data(), n);
  if (newLine) InsertLineEnd();
  TraceSyncScroll(true);
}

void TraceNewLine() {
  if (!LogWritable()) return;
  InsertLineEnd();
  TraceSyncScroll(true);
}

void TraceCounted(const Byte* text, std::int16_t face, bool newLine) {
  if (!LogWritable()) return;
  if (text == nullptr) {
    TraceAppend({}, face, newLine);
    return;
  }
  // The first byte is the length and the text starts after it, so one call appends at most 255
  // characters.
  TraceAppend(std::span<const Byte>(text + 1, text[0]), face, newLine);
}

void TraceLabel(std::int16_t label, std::int16_t face, bool newLine) {
  if (!LogWritable()) return;
  Byte text[kCountedStorage];
  tb::GetIndString(text, kTraceLabelList, label);
  TraceCounted(text, face, newLine);
}

void TraceNumber(std::int32_t value, std::int16_t face, bool newLine) {
  if (!LogWritable()) return;
  Byte text[kCountedStorage];
  tb::NumToString(value, text);
  TraceCounted(text, face, newLine);
}

void TraceTextArgument(const HostText* text, std::int16_t face, bool newLine) {
  if (!LogWritable()) return;
  if (text == nullptr || text->length <= 0 || text->block == nullptr) {
    if (newLine) TraceNewLine();
    return;
  }
  // The host's block may be shorter than the length it gives.
  const std::int32_t n = std::min<std::int32_t>(text->length, tb::GetHandleSize(text->block));
  // The append allocates memory while the span still points into the host's block, so the block
  // must stay locked until it returns.
  tb::HandleLock lock(text->block);
  TraceAppend(std::span<const Byte>(lock.get(), static_cast<std::size_t>(std::max(n, 0))), face, newLine);
}

// ---------------------------------------------------------------------------
// Trace file.

void TraceStartFile(tb::FileRefNum ref) {
  // Must come before the new reference is stored, because TraceStopFile closes whatever traceFile
  // holds.
  TraceStopFile();
  TraceState& t = TraceSettings();
  t.traceFile = ref;
  if (t.log != nullptr && t.log->teLength > 0) {
    // The reference is already stored, since MirrorToFile writes to traceFile. The lock keeps the
    // log's text in place during the write.
    tb::HandleLock lock(t.log->hText);
    MirrorToFile(lock.get(), t.log->teLength);
  }
}

// The trace state changes only after the open succeeds. Until then a trace file that was already
// open stays the current one.
bool TraceStartFileIn(tb::FolderRef folder, const Byte* name) {
  if (CreateTextFile(name, folder, kTraceFileCreator, kTraceFileType) != tb::noErr) return false;
  tb::FSSpec spec;
  if (tb::MakeFSSpec(folder, name, &spec) != tb::noErr) return false;
  tb::FileRefNum ref = 0;
  if (tb::FSpOpenDF(&spec, tb::fsWrPerm, &ref) != tb::noErr) return false;
  TraceStartFile(ref);
  return true;
}

bool TraceStartFileAtPath(const char* path) {
  if (path == nullptr || path[0] == 0) return false;
  tb::FSSpec spec;
  const tb::OSErr err = tb::MakeFSSpecFromPath(path, &spec);
  // A file that does not exist yet is fine here, because TraceStartFileIn creates it.
  if (err != tb::noErr && err != tb::fnfErr) return false;
  return TraceStartFileIn(spec.folder, spec.name);
}

void TraceStopFile() {
  TraceState& t = TraceSettings();
  if (t.traceFile == 0) return;
  tb::FSClose(t.traceFile);
  t.traceFile = 0;
}

// ---------------------------------------------------------------------------
// A log in a hidden window, for tests.

bool TraceOpenTestLog() {
  TraceState& t = TraceSettings();
  if (t.window != nullptr) return true;
  static const Byte kTitle[] = {5, 'T', 'r', 'a', 'c', 'e'};
  const tb::Rect bounds{40, 40, 440, 540};
  tb::WindowPtr w = tb::NewWindow(nullptr, &bounds, kTitle, false, 0, tb::InFront(), true, 0);
  if (w == nullptr) return false;
  tb::PortSaver saver;
  // The new window's port must be current, because both the font measurement and TEStyleNew use
  // the current port.
  tb::SetPort(w);
  const tb::Rect port = w->portRect;
  const tb::Rect bar{-1, static_cast<std::int16_t>(port.right - 15), static_cast<std::int16_t>(port.bottom - 14),
                     static_cast<std::int16_t>(port.right + 1)};
  static const Byte kNoTitle[] = {0};
  t.scrollBar = tb::NewControl(w, &bar, kNoTitle, true, 0, 0, 0, tb::scrollBarProc, 1);
  TraceSetBaseStyle();
  const tb::Rect text{static_cast<std::int16_t>(port.top + 5), static_cast<std::int16_t>(port.left + 5),
                      static_cast<std::int16_t>(port.bottom - 5), static_cast<std::int16_t>(port.right - 21)};
  t.log = tb::TEStyleNew(&text, &text);
  if (t.log == nullptr) {
    tb::DisposeWindow(w);
    t.scrollBar = nullptr;
    return false;
  }
  // Setting the window turns tracing on, so it waits until the log exists. The failure path above
  // therefore leaves tracing off.
  t.window = w;
  SetOpeningTraceOptions();
  return true;
}

void TraceCloseTestLog() {
  TraceState& t = TraceSettings();
  // The trace file is closed first, then the log, and last the window in whose port the log draws.
  TraceStopFile();
  if (t.log != nullptr) tb::TEDispose(t.log);
  t.log = nullptr;
  if (t.window != nullptr) tb::DisposeWindow(t.window);  // with its controls
  t.window = nullptr;
  t.scrollBar = nullptr;
}

}  // namespace quill
