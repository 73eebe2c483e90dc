// Fuzz target: the bytes are the data of a 'COMP' resource, in a handle of
// exactly their length, as the resource loader hands it to SwapRsrcProc.
// Besides the sanitizers, the result is checked against an independent reading
// of the table: a table whose counts fit is converted word by word (bytes after
// it untouched); any other is refused with its count word zeroed and the rest
// as stored.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "resources/swap.h"
#include "toolbox/memory.h"

namespace {

std::uint16_t Stored(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }

// Offsets of the 16-bit words of a table that fits, or false.
bool TableWords(const std::uint8_t* p, std::size_t size, std::vector<std::size_t>* words) {
  if (size < 2) return false;
  const auto count = std::int16_t(Stored(p));
  if (count < 0) return false;
  words->push_back(0);
  std::size_t at = 2;
  for (int entry = 0; entry < count; ++entry) {
    if (at + 4 > size) return false;
    const auto n = std::int16_t(Stored(p + at + 2));
    if (n < 0 || at + 4 + 2 * std::size_t(n) > size) return false;
    for (int i = 0; i < 2 + n; ++i, at += 2) words->push_back(at);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Refusals go to the debug log; keep them out of the fuzzer's output.
  setenv("QUILL_DEBUG_LOG", "/dev/null", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  tb::Handle h = tb::NewHandle(tb::Size(size));
  if (h == nullptr) return 0;
  if (size > 0) std::memcpy(*h, data, size);
  quill::SwapRsrcProc(0, quill::kCommandRequirementsType, 0, *h);

  std::vector<std::uint8_t> expected(data, data + size);
  std::vector<std::size_t> words;
  if (TableWords(data, size, &words)) {
    for (std::size_t at : words) std::swap(expected[at], expected[at + 1]);
  } else if (size >= 2) {
    expected[0] = expected[1] = 0;
  }
  if (tb::GetHandleSize(h) != tb::Size(size) || (size > 0 && std::memcmp(*h, expected.data(), size) != 0))
    std::abort();
  tb::DisposeHandle(h);
  return 0;
}
