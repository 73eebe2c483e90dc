#include "resources/swap.h"

#include <cstring>

#include "toolbox/text.h"

namespace quill {

namespace {

// Swaps the 16-bit value at `p` and answers it in the machine's order.
std::int16_t SwapAndRead(Byte* p) {
  tb::SwapInPlace16(p);
  std::int16_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

}  // namespace

Byte SwapRsrcProc(std::int32_t, std::uint32_t type, std::int32_t, void* data) {
  if (type != kCommandRequirementsType) {
    static const Byte kMessage[] = "\x13 ByteSawpping error";
    tb::DebugStr(kMessage);
    return 1;
  }
  if (data == nullptr) return 1;
  // Every count is read only after its own conversion.
  Byte* p = static_cast<Byte*>(data);
  const std::int16_t count = SwapAndRead(p);
  p += 2;
  for (std::int16_t entry = 0; entry < count; ++entry) {
    SwapAndRead(p);  // selector
    p += 2;
    const std::int16_t n = SwapAndRead(p);
    p += 2;
    for (std::int16_t i = 0; i < n; ++i, p += 2) SwapAndRead(p);
  }
  return 1;
}

}  // namespace quill
