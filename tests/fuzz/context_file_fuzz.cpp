// Fuzz target: the bytes are a context file or block as the loader receives
// it (selector 25 reads the whole file, selector 26 takes the block). The
// first byte chooses the block rule (1034 for a missing FORM tag) or the file
// rule. Besides the sanitizers, a loaded context must survive a round trip:
// its serialised form loads again and serialises to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "context/context.h"
#include "context/context_file.h"
#include "toolbox/memory.h"

namespace {

std::string Bytes(quill::Handle h) {
  return std::string(reinterpret_cast<const char*>(*h), std::size_t(tb::GetHandleSize(h)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QUILL_DEBUG_LOG", "/dev/null", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 1 << 20) return 0;
  const bool block = (data[0] & 1) != 0;
  const std::span<const quill::Byte> bytes(data + 1, size - 1);
  quill::ErrorCode error = quill::kNoError;
  quill::Context* context = quill::ParseContext(bytes, block, &error);
  if (context == nullptr) {
    // Refusals name their reason; nothing else is possible.
    if (error != quill::kErrContextFileRead && error != quill::kErrNotAContextBlock &&
        error != quill::kErrNoMemory)
      std::abort();
    return 0;
  }
  if (error != quill::kNoError || context->open != 0 || context->cursorStatement != nullptr)
    std::abort();
  quill::Handle first = quill::SerializeContext(context);
  quill::DisposeContext(context);
  if (first == nullptr) return 0;
  const std::string once = Bytes(first);
  tb::DisposeHandle(first);
  quill::Context* again = quill::ParseContext(
      {reinterpret_cast<const quill::Byte*>(once.data()), once.size()}, true, &error);
  if (again == nullptr) std::abort();
  quill::Handle second = quill::SerializeContext(again);
  quill::DisposeContext(again);
  if (second == nullptr) return 0;
  if (Bytes(second) != once) std::abort();
  tb::DisposeHandle(second);
  return 0;
}
