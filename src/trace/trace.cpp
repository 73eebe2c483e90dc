#include "trace/trace.h"

namespace quill {

// The trace log does not exist yet: nothing is recorded.
void TraceCommand(std::int32_t) {}
void TraceError(std::int32_t, std::int32_t, const Byte*, std::int32_t) {}

void TraceUserName(const Byte*) {}
void TraceDataSourceName(const Byte*) {}
void TraceConnectionId(std::int32_t) {}
void TraceStatementId(std::int32_t) {}
void TraceContextId(std::int32_t, std::int16_t) {}
void TraceSqlText(const HostText*) {}
void TraceName(const Byte*) {}
void TraceNameList(const Byte* const*) {}
void TraceBindList(const HostText*, const Byte* const*, std::int32_t) {}
void TraceBindArray(const HostText*, const Byte*, std::int32_t) {}
void TraceSqlName(const Byte*) {}
void TraceCursorName(const Byte*) {}
void TraceErrorMethodName(const Byte*) {}
void TraceComment(const HostText*) {}
void TraceHostTable(std::int32_t) {}
void TraceOptions(std::int32_t) {}
void TraceClauseNumber(std::int32_t) {}
void TraceClauseText(const HostText*) {}
void TraceFileName(const HostText*) {}
void TraceBoolean(std::int16_t) {}
void TraceLabeledNumber(std::int16_t, std::int32_t) {}
void TraceSqlBuffer(TextBuffer) {}
void TracePlainText(const char*) {}
void TraceCommandName(std::int32_t, Byte* name) { name[0] = 0; }

void TraceResult(std::int32_t) {}
void TraceResultString(const Byte*) {}
void TraceResultText(const HostText*) {}
void TraceResultSqlName(const Byte*) {}
void TraceResultSqlType(std::int32_t) {}
void TraceResultParameterType(std::int32_t) {}

void TraceCommandHeader(std::int32_t) {}
void TraceFunctionSupport(std::int16_t, bool) {}
void TraceCommandSupport(bool) {}

}  // namespace quill
