// Command trace. The trace log and its window are built later; until then
// these entries record nothing, and every caller already goes through them.
#pragma once

#include <cstdint>

#include "quill/abi.h"

namespace quill {

void TraceCommand(std::int32_t selector);  // selectors below 1 are ignored
void TraceError(std::int32_t code, std::int32_t kind, const Byte* message, std::int32_t hostInfo);
void TraceResult(std::int32_t value);
void TraceString34(const Byte* methodName);  // ErrorMethod installed

}  // namespace quill
