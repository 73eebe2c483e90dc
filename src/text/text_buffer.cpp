/*
 * Grows a relocatable block by the size of each piece and copies the piece to its old end. The
 * typed appends reduce their value to a byte range and pass it to BufAppendBytes, while
 * BufAppendBuffer does its own resize because its source can move too.
 */
#include "text/text_buffer.h"

#include <cstring>

#include "toolbox/memory.h"

namespace quill {

TextBuffer NewTextBuffer() { return tb::NewHandle(0); }

// `bytes` must not point into the buffer's own block, since the resize may move that block and
// leave the pointer stale.
void BufAppendBytes(const void* bytes, std::int32_t n, TextBuffer buffer) {
  if (buffer == nullptr || n <= 0) return;
  const tb::Size s = tb::GetHandleSize(buffer);
  if (tb::MemError() != tb::noErr) return;
  tb::SetHandleSize(buffer, s + n);
  if (tb::MemError() != tb::noErr) return;  // unchanged; the caller may look at MemError
  // The block may have moved: take its address only now.
  std::memcpy(*buffer + s, bytes, static_cast<std::size_t>(n));
}

void BufAppendLong(std::int32_t value, TextBuffer buffer) { BufAppendBytes(&value, 4, buffer); }

void BufAppendShort(std::int32_t value, TextBuffer buffer) {
  // Narrowing first picks the low half whatever the byte order: 0x12345 is stored as 0x2345.
  const auto low = static_cast<std::int16_t>(value);
  BufAppendBytes(&low, 2, buffer);
}

void BufAppendByte(std::int32_t value, TextBuffer buffer) {
  const auto low = static_cast<Byte>(value);
  BufAppendBytes(&low, 1, buffer);
}

void BufAppendChar(char c, TextBuffer buffer) { BufAppendBytes(&c, 1, buffer); }

void BufAppendCounted(const Byte* s, TextBuffer buffer) { BufAppendBytes(s + 1, s[0], buffer); }

void BufAppendBuffer(TextBuffer source, TextBuffer buffer) {
  if (source == nullptr || buffer == nullptr) return;
  // Read before the resize: when source is the buffer itself, its size afterwards would be doubled
  // and the copy would run past the end.
  const tb::Size n = tb::GetHandleSize(source);
  if (n <= 0) return;
  const tb::Size s = tb::GetHandleSize(buffer);
  tb::SetHandleSize(buffer, s + n);
  if (tb::MemError() != tb::noErr) return;
  // Both addresses after the resize (source may be the buffer itself).
  std::memmove(*buffer + s, *source, static_cast<std::size_t>(n));
}

std::string_view BufView(TextBuffer buffer) {
  if (buffer == nullptr || *buffer == nullptr) return {};
  return {reinterpret_cast<const char*>(*buffer), static_cast<std::size_t>(tb::GetHandleSize(buffer))};
}

}  // namespace quill
