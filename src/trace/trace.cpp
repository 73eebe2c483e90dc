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
void TraceString23(const Byte*) {}
void TraceString33(const Byte*) {}
void TraceString34(const Byte*) {}
void TraceComment(const HostText*) {}
void TraceNumber31(std::int32_t) {}
void TraceNumber32(std::int32_t) {}
void TraceNumber35(std::int32_t) {}
void TraceText36(const HostText*) {}
void TraceText37(const HostText*) {}
void TraceBoolean(std::int16_t) {}
void TraceLabeledNumber(std::int16_t, std::int32_t) {}

void TraceResult(std::int32_t) {}
void TraceResultString(const Byte*) {}
void TraceResultText(const HostText*) {}
void TraceResultString23(const Byte*) {}
void TraceResultNumber24(std::int32_t) {}
void TraceResultNumber42(std::int32_t) {}

void TraceCommandHeader(std::int32_t) {}
void TraceFunctionSupport(std::int16_t, bool) {}
void TraceCommandSupport(bool) {}

}  // namespace quill
