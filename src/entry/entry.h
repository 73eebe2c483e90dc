// The plug-in's way in: QuillPack's guards and routing, start-up and shut-down.
//
// Lifecycle:
//   loaded   --(-1)-->  started  --(first command, EnsureOdbc)-->  ODBC ready
//   started / ODBC ready  --(-2)-->  shut down  --(-1)-->  started
// Before the first start-up and after a shut-down only selector -1 is
// accepted: every other selector returns at once, so nothing touches the
// released ID tables. A second -1 while started shuts down first.
#pragma once

#include <cstdint>

#include "quill/abi.h"

namespace quill {

constexpr std::int16_t kMinHostVersion = 0x0500;  // 5.0
constexpr std::int16_t kLinuxPlatformCode = 5;
constexpr std::int16_t kExtendedRealSize = 10;
// Variable-name prefixes: item 39 of list 104 and item 1 of list 11779.
constexpr std::int16_t kPrefix1List = 104;
constexpr std::int16_t kPrefix1Item = 39;
constexpr std::int16_t kPrefix2List = 11779;
constexpr std::int16_t kPrefix2Item = 1;
constexpr int kPrefixMax = 3;

// QuillPack's body: guards, trace entry, routing.
void QuillPackEntry(std::int32_t selector, CommandParams params, void* data, ResultCell* result);

// Selector -1; `callback` is word 3 of the start-up list.
void PluginStartUp(HostCallback callback);
// Selector -2.
void PluginShutDown();

}  // namespace quill
