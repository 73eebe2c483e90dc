#include "trace/trace.h"

namespace quill {

// The trace log does not exist yet: nothing is recorded.
void TraceCommand(std::int32_t) {}
void TraceError(std::int32_t, std::int32_t, const Byte*, std::int32_t) {}
void TraceResult(std::int32_t) {}
void TraceString34(const Byte*) {}

}  // namespace quill
