// Command trace. The trace log and its window are built later; until then
// these entries record nothing, and every caller already goes through them.
#pragma once

#include <cstdint>

#include "quill/abi.h"

namespace quill {

void TraceCommand(std::int32_t selector);  // selectors below 1 are ignored
void TraceError(std::int32_t code, std::int32_t kind, const Byte* message, std::int32_t hostInfo);

// Parameter tracers (counted strings, numbers, host text arguments).
void TraceUserName(const Byte* name);        // connect; the password is never traced
void TraceDataSourceName(const Byte* name);  // connect
void TraceConnectionId(std::int32_t id);
void TraceStatementId(std::int32_t id);
void TraceContextId(std::int32_t id, std::int16_t state);  // state 1 open, 0 closed, -1 none
void TraceSqlText(const HostText* text);
void TraceName(const Byte* name);
void TraceNameList(const Byte* const* names);  // ends at the first null entry
// Execute into variables or arrays (4, 5): the SQL text, the target names
// (a list ending at its first null entry, or the name of a host array of
// names) and the row count.
void TraceBindList(const HostText* text, const Byte* const* names, std::int32_t count);
void TraceBindArray(const HostText* text, const Byte* arrayName, std::int32_t count);
void TraceString23(const Byte* text);
void TraceString33(const Byte* text);
void TraceString34(const Byte* methodName);  // ErrorMethod installed
void TraceComment(const HostText* text);
void TraceNumber31(std::int32_t value);
void TraceNumber32(std::int32_t value);
void TraceNumber35(std::int32_t value);
void TraceText36(const HostText* text);
void TraceText37(const HostText* text);
void TraceBoolean(std::int16_t flag);
void TraceLabeledNumber(std::int16_t label, std::int32_t value);

// Result tracers.
void TraceResult(std::int32_t value);
void TraceResultString(const Byte* text);
void TraceResultText(const HostText* text);
void TraceResultString23(const Byte* text);
void TraceResultNumber24(std::int32_t value);
void TraceResultNumber42(std::int32_t value);

// Function support report (selector 35).
void TraceCommandHeader(std::int32_t selector);
void TraceFunctionSupport(std::int16_t function, bool supported);
void TraceCommandSupport(bool usable);

}  // namespace quill
