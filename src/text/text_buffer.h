// TextBuffer: a growable byte text in a relocatable block whose size always
// equals its content (no terminator, no reserve, no length field). SQL
// statements and serialised contexts are built in it.
//
// Ownership: whoever creates a buffer (NewTextBuffer) releases it with
// tb::DisposeHandle (or holds it in a tb::OwnedHandle).
//
// Every append grows the block by exactly the bytes it adds; the Memory
// Manager's hidden capacity makes a run of appends amortised O(1) each. When
// the block cannot grow, the buffer is left as it was and nothing is reported:
// callers that care check tb::MemError() after building.
#pragma once

#include <cstdint>
#include <string_view>

#include "quill/abi.h"

namespace quill {

using TextBuffer = Handle;

// A new, empty buffer (a block of size 0); nullptr when memory is short.
TextBuffer NewTextBuffer();

// Each append takes the value first and the buffer second.
void BufAppendLong(std::int32_t value, TextBuffer buffer);   // 4 bytes, native order
void BufAppendShort(std::int32_t value, TextBuffer buffer);  // the 2 low bytes, native order
void BufAppendByte(std::int32_t value, TextBuffer buffer);   // the low byte
void BufAppendChar(char c, TextBuffer buffer);               // one character byte
void BufAppendCounted(const Byte* s, TextBuffer buffer);     // the text, no length byte
// The whole content of `source`, which is left unchanged (it may be `buffer`).
void BufAppendBuffer(TextBuffer source, TextBuffer buffer);
// Any bytes; the common step of every append above.
void BufAppendBytes(const void* bytes, std::int32_t n, TextBuffer buffer);
inline void BufAppendText(std::string_view text, TextBuffer buffer) {
  BufAppendBytes(text.data(), static_cast<std::int32_t>(text.size()), buffer);
}

// The buffer's content (valid until the next append or release).
std::string_view BufView(TextBuffer buffer);

}  // namespace quill
