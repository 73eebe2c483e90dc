/*
 * Writes the trace of commands, their parameters, results and errors to the trace window. Each
 * public function first checks whether tracing is on and, for parameters and results, whether that
 * option is set; it then writes a label from a string list followed by the value. TraceCommand
 * opens a command's entry and is the one place that waits for a requested window. TraceError can
 * also make the host run its on-error statement, and the last group of functions writes a report
 * on which driver functions a command can use.
 */
#include "trace/trace.h"

#include <cstring>
#include <string_view>

#include "host/host_call.h"
#include "text/counted.h"
#include "toolbox/memory.h"
#include "toolbox/resources.h"
#include "transfer/array_fetch.h"

namespace quill {

namespace {

constexpr std::int16_t kCommandNameList = 11760;
constexpr std::int16_t kFunctionNameList = 11778;
constexpr std::int16_t kHostStatementList = 157;
constexpr std::int16_t kOnErrorStatementItem = 8;
// Bounds the wait, so that a window which never opens cannot hold up the command for good.
constexpr int kWindowWaitTurns = 100;
// Caps both forms of name output, the pointer list and the host array.
constexpr int kMaxTracedNames = 21;

// Labels of list 11771.
enum TraceLabelIndex : std::int16_t {
  // The values are item positions in the string list, so they must change together with it; the
  // gaps in the numbering are items not used here.
  kLabelResult = 1,
  kLabelUserName = 2,
  kLabelDataSource = 3,
  kLabelBindSql = 4,
  kLabelErrorCode = 5,
  kLabelMessage = 7,
  kLabelError = 8,
  kLabelSqlState = 9,
  kLabelHostInfo = 12,
  kLabelRowLimit = 13,
  kLabelNoRows = 14,
  kLabelCompletion = 15,
  kLabelCommit = 16,
  kLabelRollback = 17,
  kLabelStatementId = 18,
  kLabelConnectionId = 19,
  kLabelSqlText = 20,
  kLabelName = 21,
  kLabelSqlName = 23,
  kLabelSqlType = 24,
  kLabelComment = 25,
  kLabelContextId = 26,
  kLabelContextDefined = 27,
  kLabelContextOpen = 28,
  kLabelContextUnknown = 29,
  kLabelHostTable = 31,
  kLabelOptions = 32,
  kLabelCursorName = 33,
  kLabelErrorMethod = 34,
  kLabelClause = 35,
  kLabelClauseText = 36,
  kLabelFileName = 37,
  kLabelErrorHostInfo = 38,
  kLabelErrorKind = 39,
  kLabelParameterType = 42,
  kLabelFunction = 44,
  kLabelCommand = 45,
  kLabelSupported = 46,
  kLabelNotSupported = 47,
  kLabelAllSupported = 48,
  kLabelSomeMissing = 49,
};

// Gate of the parameter lines: the option counts only while tracing is on.
bool ParametersOn() { return TraceIsOn() && TraceSettings().options.parameters; }
bool ResultsOn() { return TraceIsOn() && TraceSettings().options.results; }

// Label n (italic), then a counted string, a number or a text (plain, new line).
void LabeledCounted(std::int16_t label, const Byte* value, std::int16_t labelFace = kTraceItalic) {
  TraceLabel(label, labelFace, false);
  TraceCounted(value, kTracePlain, true);
}
void LabeledNumber(std::int16_t label, std::int32_t value, std::int16_t labelFace = kTraceItalic) {
  TraceLabel(label, labelFace, false);
  TraceNumber(value, kTracePlain, true);
}
void LabeledText(std::int16_t label, const HostText* value, std::int16_t labelFace = kTraceItalic) {
  TraceLabel(label, labelFace, false);
  TraceTextArgument(value, kTracePlain, true);
}

// Up to kMaxTracedNames names with label 21, ending at the first null or
// empty one.
void NameLines(const Byte* const* names) {
  if (names == nullptr) return;
  // The pointer is tested before its length byte is read, and the cap ends a list that has no
  // closing entry within 21 names.
  for (int i = 0; i < kMaxTracedNames && names[i] != nullptr && names[i][0] != 0; ++i)
    LabeledCounted(kLabelName, names[i]);
}

// The row-limit line that closes a bind list.
void RowLimitLine(std::int32_t count) {
  // Only zero means that no rows are wanted; any other count, negative ones included, is printed
  // as a number.
  if (count == 0) {
    TraceLabel(kLabelNoRows, kTracePlain, true);
    return;
  }
  LabeledNumber(kLabelRowLimit, count);
}

// The host's information value (host command 91), its low 16 bits signed.
std::int16_t HostInformation() {
  HostBlock b = NewHostBlock();
  HostCall(kHostInfoValue, &b);
  // The mask drops the upper half and the cast restores the sign: 0x1FFFF becomes 0xFFFF, shown as
  // -1.
  return static_cast<std::int16_t>(b.answer1 & 0xFFFF);
}

// Lets the trace process run while its window is requested but not open yet.
void WaitForWindow() {
  const TraceState& t = TraceSettings();
  // `t` refers to the shared state, so each turn sees what the trace process changed during the
  // yield. The loop ends when the window exists, the request is withdrawn or 100 turns have
  // passed.
  for (int turn = 0; turn < kWindowWaitTurns && t.window == nullptr && t.traceWindowRequested; ++turn) {
    HostBlock b = NewHostBlock();
    HostCall(kHostYield, &b);
  }
}

// Item 8 of the host's list 157, passed to the host as a statement block
// (host command 30). Nothing is passed when the copy cannot be made.
void RunOnErrorStatement() {
  Byte statement[kCountedStorage];
  tb::GetIndString(statement, kHostStatementList, kOnErrorStatementItem);
  Handle block = nullptr;
  // Copies the text without its length byte, as the block's size already gives the length.
  if (tb::PtrToHand(statement + 1, &block, statement[0]) != tb::noErr || block == nullptr) return;
  // The owner keeps the block alive through the host call and releases it on return.
  tb::OwnedHandle owner(block);
  HostBlock b = NewHostBlock();
  b.ref = block;
  HostCall(kHostRunBlock, &b);
}

}  // namespace

void TraceCommandName(std::int32_t selector, Byte* name) {
  name[0] = 0;
  // List items are numbered from 1 with a 16-bit index; a larger selector would be narrowed to
  // some other item, so it gets an empty name instead.
  if (selector < 1 || selector > INT16_MAX) return;
  tb::GetIndString(name, kCommandNameList, static_cast<std::int16_t>(selector));
  // Keeps the part before the parameter list. A 0-based position equals the number of bytes before
  // it, so it serves directly as the new length: in "Open(1)" the parenthesis is at 4, leaving
  // "Open". The colon is tried when there is no parenthesis or it comes first; a cut at 0 is never
  // applied, as it would empty the name.
  std::int16_t cut = FindChar('(', name);
  if (cut <= 0) cut = FindChar(':', name);
  if (cut > 0) name[0] = static_cast<Byte>(cut);
}

void TraceCommand(std::int32_t selector) {
  if (selector <= 0) return;
  TraceState& t = TraceSettings();
  // The window may have been requested but not yet opened by its own process; waiting here keeps
  // the first command from being lost. The window is tested again below because the wait can end
  // without one.
  if (t.window == nullptr && t.traceWindowRequested) WaitForWindow();
  if (t.window == nullptr) return;
  TraceNewLine();
  Byte name[kCountedStorage];
  TraceCommandName(selector, name);
  TraceCounted(name, kTraceBold, true);
  // The host is asked for its value only when the option is set, which spares a host call per
  // command.
  if (t.options.hostInformation) TraceLabeledNumber(kLabelHostInfo, HostInformation());
}

void TraceError(std::int32_t code, std::int32_t kind, const Byte* message, std::int32_t hostInfo,
                const Byte* sqlState) {
  const TraceState& t = TraceSettings();
  // Covers the printed lines only. The on-error statement below has its own option and runs even
  // when tracing is off or error lines are not wanted.
  if (TraceIsOn() && t.options.errors) {
    TraceLabel(kLabelError, kTraceBold, true);
    TraceLabeledNumber(kLabelErrorCode, code);
    // The SQLSTATE is optional: null or an empty string leaves its line out.
    if (sqlState != nullptr && sqlState[0] != 0) LabeledCounted(kLabelSqlState, sqlState);
    LabeledCounted(kLabelMessage, message);
    TraceLabeledNumber(kLabelErrorKind, kind);
    if (t.options.hostInformation) TraceLabeledNumber(kLabelErrorHostInfo, hostInfo);
  }
  if (t.options.onErrorStatement) RunOnErrorStatement();
}

// ---------------------------------------------------------------------------
// Parameters.

void TraceUserName(const Byte* name) {
  if (ParametersOn()) LabeledCounted(kLabelUserName, name);
}
void TraceDataSourceName(const Byte* name) {
  if (ParametersOn()) LabeledCounted(kLabelDataSource, name);
}
void TraceConnectionId(std::int32_t id) {
  if (ParametersOn()) LabeledNumber(kLabelConnectionId, id);
}
void TraceStatementId(std::int32_t id) {
  if (ParametersOn()) LabeledNumber(kLabelStatementId, id);
}

void TraceContextId(std::int32_t id, std::int16_t state) {
  if (!ParametersOn()) return;
  TraceLabel(kLabelContextId, kTraceItalic, false);
  TraceNumber(id, kTracePlain, false);
  // State 0 is shown as defined, 1 as open and any other value as unknown, on the same line as the
  // id.
  const std::int16_t stateLabel = state == 0   ? kLabelContextDefined
                                  : state == 1 ? kLabelContextOpen
                                               : kLabelContextUnknown;
  TraceLabel(stateLabel, kTracePlain, true);
}

void TraceSqlText(const HostText* text) {
  if (ParametersOn()) LabeledText(kLabelSqlText, text);
}

void TraceSqlBuffer(TextBuffer buffer) {
  if (!ParametersOn()) return;
  TraceLabel(kLabelSqlText, kTraceItalic, false);
  std::string_view text = buffer != nullptr ? BufView(buffer) : std::string_view();
  // Drops a single closing zero, so a 9-byte buffer holding "SELECT 1" and its terminator is shown
  // as 8 bytes. Zeros further inside stay.
  if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  // The view points into the block: nothing may move it while it is appended.
  tb::HandleLock lock(buffer);
  TraceAppend(std::span<const Byte>(reinterpret_cast<const Byte*>(text.data()), text.size()), kTracePlain, true);
}

// Writes the text without a label, and nothing at all for a null pointer.
void TracePlainText(const char* text) {
  if (!ParametersOn() || text == nullptr) return;
  TraceAppend(std::span<const Byte>(reinterpret_cast<const Byte*>(text), std::strlen(text)), kTracePlain, true);
}

void TraceName(const Byte* name) {
  if (ParametersOn()) LabeledCounted(kLabelName, name);
}
void TraceNameList(const Byte* const* names) {
  if (ParametersOn()) NameLines(names);
}

void TraceBindList(const HostText* text, const Byte* const* names, std::int32_t count) {
  if (!ParametersOn()) return;
  LabeledText(kLabelBindSql, text);
  NameLines(names);
  RowLimitLine(count);
}

void TraceBindArray(const HostText* text, const Byte* arrayName, std::int32_t count) {
  if (!ParametersOn()) return;
  LabeledText(kLabelBindSql, text);
  int shown = 0;
  if (arrayName != nullptr) {
    ForEachArrayName(
        arrayName,
        [](const Byte* name, void* context) {
          LabeledCounted(kLabelName, name);
          // Counts the name just written and answers whether to go on: the 21st makes the count
          // 21, the test fails and the walk ends. The count lives in `shown`, reached through the
          // context pointer.
          return ++*static_cast<int*>(context) < kMaxTracedNames;
        },
        &shown);
  }
  RowLimitLine(count);
}

void TraceSqlName(const Byte* text) {
  if (ParametersOn()) LabeledCounted(kLabelSqlName, text);
}
void TraceCursorName(const Byte* text) {
  if (ParametersOn()) LabeledCounted(kLabelCursorName, text);
}
void TraceErrorMethodName(const Byte* name) {
  if (ParametersOn()) LabeledCounted(kLabelErrorMethod, name);
}

void TraceComment(const HostText* text) {
  if (!ParametersOn()) return;
  // The pointer is checked before the fields are read. With an empty comment the label ends its
  // line itself instead of leaving that to the value.
  const bool empty = text == nullptr || text->length <= 0 || text->block == nullptr;
  TraceLabel(kLabelComment, kTraceItalic, empty);
  TraceTextArgument(text, kTracePlain, true);
}

void TraceHostTable(std::int32_t table) {
  if (ParametersOn()) LabeledNumber(kLabelHostTable, table);
}
void TraceOptions(std::int32_t options) {
  if (ParametersOn()) LabeledNumber(kLabelOptions, options);
}
void TraceClauseNumber(std::int32_t clause) {
  if (ParametersOn()) LabeledNumber(kLabelClause, clause);
}
void TraceClauseText(const HostText* text) {
  if (ParametersOn()) LabeledText(kLabelClauseText, text);
}
void TraceFileName(const HostText* text) {
  if (ParametersOn()) LabeledText(kLabelFileName, text);
}

void TraceBoolean(std::int16_t flag) {
  if (!ParametersOn()) return;
  TraceLabel(kLabelCompletion, kTraceItalic, false);
  // Non-zero stands for rollback and zero for commit, printed as words rather than as the number.
  TraceLabel(flag != 0 ? kLabelRollback : kLabelCommit, kTracePlain, true);
}

// Needs only tracing to be on, not the parameter option, so TraceError's numbers appear even when
// parameters are switched off. TraceLabeledParameter is the variant that obeys the option.
void TraceLabeledNumber(std::int16_t label, std::int32_t value) {
  if (!TraceIsOn()) return;
  LabeledNumber(label, value);
}

void TraceLabeledParameter(std::int16_t label, std::int32_t value) {
  if (ParametersOn()) LabeledNumber(label, value);
}

// ---------------------------------------------------------------------------
// Results.

void TraceResult(std::int32_t value) {
  // Results use a bold italic label, which sets them apart from the italic labels of parameters.
  if (ResultsOn()) LabeledNumber(kLabelResult, value, kTraceBoldItalic);
}
void TraceResultString(const Byte* text) {
  if (ResultsOn()) LabeledCounted(kLabelResult, text, kTraceBoldItalic);
}
void TraceResultText(const HostText* text) {
  if (ResultsOn()) LabeledText(kLabelResult, text, kTraceBoldItalic);
}
// Shares its label with TraceSqlName but follows the results option, so a name handed back by a
// command shows up with the results.
void TraceResultSqlName(const Byte* text) {
  if (ResultsOn()) LabeledCounted(kLabelSqlName, text, kTraceBoldItalic);
}
void TraceResultSqlType(std::int32_t type) {
  if (ResultsOn()) LabeledNumber(kLabelSqlType, type, kTraceBoldItalic);
}
void TraceResultParameterType(std::int32_t type) {
  if (ResultsOn()) LabeledNumber(kLabelParameterType, type, kTraceBoldItalic);
}

// ---------------------------------------------------------------------------
// The function-support report: the window alone decides.

void TraceCommandHeader(std::int32_t selector) {
  // Unlike TraceCommand, this neither waits for a window nor adds host information; the name
  // follows a label in plain face.
  if (!TraceIsOn() || selector <= 0) return;
  TraceNewLine();
  TraceLabel(kLabelCommand, kTraceItalic, false);
  Byte name[kCountedStorage];
  TraceCommandName(selector, name);
  TraceCounted(name, kTracePlain, true);
}

void TraceFunctionSupport(std::int16_t function, bool supported) {
  if (!TraceIsOn() || function <= 0) return;
  TraceLabel(kLabelFunction, kTraceItalic, false);
  Byte name[kCountedStorage];
  // The function number is used directly as the item position in the name list, so zero and
  // negative numbers are turned away above.
  tb::GetIndString(name, kFunctionNameList, function);
  // The line stays open so that the verdict follows the name.
  TraceCounted(name, kTracePlain, false);
  TraceLabel(supported ? kLabelSupported : kLabelNotSupported, kTracePlain, true);
}

void TraceCommandSupport(bool usable) {
  // The summary for the whole command, one line with either verdict; it relies on the caller to
  // have worked out `usable`.
  if (TraceIsOn()) TraceLabel(usable ? kLabelAllSupported : kLabelSomeMissing, kTracePlain, true);
}

}  // namespace quill
