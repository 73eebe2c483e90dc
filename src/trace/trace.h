// Command trace: the per-command entry, the argument and result tracers and
// the error hook. Each tracer is named by what it traces; the label it shows
// (string list 11771) is given beside it. A label is written italic, its
// value plain on the same line; result labels are bold italic. Every tracer
// tests the window (and its option) first and returns at once while tracing
// is off: nothing is read, formatted or allocated then.
#pragma once

#include <cstdint>

#include "quill/abi.h"
#include "text/text_buffer.h"
#include "trace/trace_state.h"

namespace quill {

void TraceCommand(std::int32_t selector);  // selectors below 1 are ignored
// A reported error (before it is shown or passed on): with the window open and
// the errors option on, its code, SQLSTATE (ODBC errors), message, kind and,
// with the host-information option, the host value; then, whether the window
// is open or not, the on-error host statement when that option is on.
void TraceError(std::int32_t code, std::int32_t kind, const Byte* message, std::int32_t hostInfo,
                const Byte* sqlState = nullptr);

// Parameter tracers (counted strings, numbers, host text arguments).
void TraceUserName(const Byte* name);        // label 2; the password is never traced
void TraceDataSourceName(const Byte* name);  // label 3
void TraceConnectionId(std::int32_t id);     // label 19
void TraceStatementId(std::int32_t id);      // label 18
void TraceContextId(std::int32_t id, std::int16_t state);  // label 26; state 1 open, 0 closed, -1 none
void TraceSqlText(const HostText* text);     // label 20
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
// Label (italic) and number (plain, new line) whenever the window is open.
void TraceLabeledNumber(std::int16_t label, std::int32_t value);
// The same for a command's numeric argument: only with the parameters option.
void TraceLabeledParameter(std::int16_t label, std::int32_t value);
// A generated statement: the buffer's bytes but its terminating zero (label 20).
void TraceSqlBuffer(TextBuffer buffer);
// NUL-terminated text, plain, without a label.
void TracePlainText(const char* text);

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

// The command's name as the trace shows it: item `selector` of list 11760
// cut before its first "(" (or else ":") when that lies past position 0.
void TraceCommandName(std::int32_t selector, Byte* name);

}  // namespace quill
