// Byte-order conversion of the plug-in's own resource types, run by the
// resource loader after reading (the host registers it for 'COMP').
//
// 'COMP' 11760, the command requirements table, is a sequence of 16-bit
// values stored most significant byte first:
//   count, then count times: selector, n, n ODBC function identifiers.
#pragma once

#include <cstdint>

#include "quill/abi.h"

namespace quill {

constexpr std::uint32_t kCommandRequirementsType = 0x434F4D50;  // 'COMP'
constexpr std::int16_t kCommandRequirementsId = 11760;

// Converts `data` of a resource of `type` in place; always answers true (1).
// For any type but 'COMP' the data is left unchanged and a debugger message
// is written.
Byte SwapRsrcProc(std::int32_t unused1, std::uint32_t type, std::int32_t unused3, void* data);

}  // namespace quill
