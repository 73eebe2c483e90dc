// Byte-order conversion of the plug-in's own resource types, run by the
// resource loader after reading (the host registers it for 'COMP').
//
// 'COMP' 11760, the command requirements table, is a sequence of 16-bit
// values stored most significant byte first:
//   count, then count times: selector, n, n ODBC function identifiers.
// count and every n are at least 0. Bytes after the last record are allowed
// and left as they are.
#pragma once

#include <cstdint>

#include "quill/abi.h"

namespace quill {

constexpr std::uint32_t kCommandRequirementsType = 0x434F4D50;  // 'COMP'
constexpr std::int16_t kCommandRequirementsId = 11760;

// Converts `data` of a resource of `type` in place; always answers true (1).
// For any type but 'COMP' the data is left unchanged and a debugger message
// is written.
//
// For 'COMP', `data` must be the data of a Memory Manager handle holding
// exactly the resource (as the Resource Manager passes it): the walk is
// bounded by the handle's size. The whole table is checked before anything is
// converted. A table whose counts do not fit (shorter than its count word, a
// negative count or n, a record or function list running past the end) is
// refused: its count word becomes 0, so it reads as a table without records
// (no command has requirements), the other bytes stay in stored order, and the
// debug log names the fault. Data that is not a handle's cannot be bounded and
// is left untouched, with a line in the debug log.
Byte SwapRsrcProc(std::int32_t unused1, std::uint32_t type, std::int32_t unused3, void* data);

}  // namespace quill
