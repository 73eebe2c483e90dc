#include "resources/swap.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "toolbox/memory.h"
#include "toolbox/text.h"

namespace quill {

namespace {

// The stored (most significant byte first) 16-bit value at `p`.
std::int16_t StoredValue(const Byte* p) { return std::int16_t(std::uint16_t(p[0] << 8 | p[1])); }

// Checks the stored table against its size; answers "" when every count fits,
// else what is wrong.
std::string CheckTable(const Byte* p, std::size_t size) {
  if (size < 2) return "is shorter than its count";
  const std::int16_t count = StoredValue(p);
  if (count < 0) return "has a negative count";
  std::size_t at = 2;
  for (std::int16_t entry = 0; entry < count; ++entry) {
    if (size - at < 4) return "ends inside record " + std::to_string(entry + 1);
    const std::int16_t n = StoredValue(p + at + 2);
    at += 4;
    if (n < 0) return "has a negative function count in record " + std::to_string(entry + 1);
    if ((size - at) / 2 < std::size_t(n)) return "ends inside the functions of record " + std::to_string(entry + 1);
    at += 2 * std::size_t(n);
  }
  return "";
}

}  // namespace

Byte SwapRsrcProc(std::int32_t, std::uint32_t type, std::int32_t, void* data) {
  if (type != kCommandRequirementsType) {
    static const Byte kMessage[] = "\x13 ByteSawpping error";
    tb::DebugStr(kMessage);
    return 1;
  }
  if (data == nullptr) return 1;
  // The resource's length is its handle's size; without a handle nothing
  // bounds the walk.
  tb::Handle h = tb::RecoverHandle(data);
  if (h == nullptr) {
    tb::DebugLog("SwapRsrcProc: 'COMP' data is not a handle's; left unconverted");
    return 1;
  }
  Byte* p = static_cast<Byte*>(data);
  const auto size = static_cast<std::size_t>(tb::GetHandleSize(h));
  const std::string fault = CheckTable(p, size);
  if (!fault.empty()) {
    // Unconverted data would read as other counts; a zero count reads the
    // same in both orders, so the table is seen as having no records.
    if (size >= 2) p[0] = p[1] = 0;
    tb::DebugLog("SwapRsrcProc: 'COMP' of " + std::to_string(size) + " bytes " + fault +
                 "; refused, read as a table without records");
    return 1;
  }
  // Every count was checked in stored order; the conversion walks the same records.
  const std::int16_t count = StoredValue(p);
  tb::SwapInPlace16(p);
  p += 2;
  for (std::int16_t entry = 0; entry < count; ++entry) {
    const std::int16_t n = StoredValue(p + 2);
    tb::SwapInPlace16(p);      // selector
    tb::SwapInPlace16(p + 2);  // n
    p += 4;
    for (std::int16_t i = 0; i < n; ++i, p += 2) tb::SwapInPlace16(p);
  }
  return 1;
}

}  // namespace quill
