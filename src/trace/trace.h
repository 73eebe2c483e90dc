// Command trace. The trace log and its window are built later; until then
// these entries record nothing, and every caller already goes through them.
// Each tracer is named by what it traces; the label it shows (string list
// 11771) is given beside it.
#pragma once

#include <cstdint>

#include "quill/abi.h"
#include "toolbox/controls.h"

namespace quill {

// The trace's state: whether the window is requested (selectors 60/61) and the
// window's scroll-bar action routine, recorded at start-up.
struct TraceState {
  bool traceWindowRequested = false;
  tb::ControlActionProc traceScrollRoutine = nullptr;
};
TraceState& TraceSettings();

void TraceCommand(std::int32_t selector);  // selectors below 1 are ignored
void TraceError(std::int32_t code, std::int32_t kind, const Byte* message, std::int32_t hostInfo);

// Parameter tracers (counted strings, numbers, host text arguments).
void TraceUserName(const Byte* name);        // label 2; the password is never traced
void TraceDataSourceName(const Byte* name);  // label 3
void TraceConnectionId(std::int32_t id);     // label 19
void TraceStatementId(std::int32_t id);      // label 18
void TraceContextId(std::int32_t id, std::int16_t state);  // label 26; state 1 open, 0 closed, -1 none
void TraceSqlText(const HostText* text);     // label 4
void TraceName(const Byte* name);            // label 21
void TraceNameList(const Byte* const* names);  // label 21 each; ends at the first null entry
// Execute into variables or arrays (4, 5): the SQL text, the target names
// (a list ending at its first null entry, or the name of a host array of
// names) and the row count.
void TraceBindList(const HostText* text, const Byte* const* names, std::int32_t count);
void TraceBindArray(const HostText* text, const Byte* arrayName, std::int32_t count);
void TraceSqlName(const Byte* text);          // label 23: a table name or column reference
void TraceCursorName(const Byte* text);       // label 33
void TraceErrorMethodName(const Byte* name);  // label 34: the ErrorMethod installed
void TraceComment(const HostText* text);      // label 25
void TraceHostTable(std::int32_t table);      // label 31
void TraceOptions(std::int32_t options);      // label 32
void TraceClauseNumber(std::int32_t clause);  // label 35
void TraceClauseText(const HostText* text);   // label 36
void TraceFileName(const HostText* text);     // label 37
void TraceBoolean(std::int16_t flag);         // label 15: commit or rollback
void TraceLabeledNumber(std::int16_t label, std::int32_t value);

// Result tracers.
void TraceResult(std::int32_t value);         // label 1
void TraceResultString(const Byte* text);
void TraceResultText(const HostText* text);
void TraceResultSqlName(const Byte* text);         // label 23: a described column's name
void TraceResultSqlType(std::int32_t type);        // label 24: a described column's type
void TraceResultParameterType(std::int32_t type);  // label 42: a described parameter's type

// Function support report (selector 35).
void TraceCommandHeader(std::int32_t selector);
void TraceFunctionSupport(std::int16_t function, bool supported);
void TraceCommandSupport(bool usable);

}  // namespace quill
