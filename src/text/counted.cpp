/*
 * Builds, edits, searches and compares counted strings, with a few helpers for zero-terminated
 * text and raw byte ranges. Editing is done in place in the caller's storage, by moving bytes with
 * memmove and adjusting the length byte. Every search for a given byte goes through MatchesAt,
 * which consults the one shared TextState, so the mode must be set before such calls.
 */
#include "text/counted.h"

#include <cstring>

#include "toolbox/text.h"

namespace quill {

TextState& TextSettings() {
  static TextState state;
  return state;
}

namespace {

// Whether the byte at `offset` of `text` may match a searched byte: always in
// single-byte mode, else only when it is a single-byte character.
bool IsSingleByteAt(const Byte* text, int offset) {
  if (TextSettings().doubleByteMode == 0) return true;
  // Passes the start of the text as well as the offset, because whether a byte is half of a
  // two-byte character depends on the bytes before it.
  return tb::CharacterByteType(text, static_cast<std::int16_t>(offset)) == tb::smSingleByte;
}

bool MatchesAt(const Byte* text, int offset, Byte c) {
  return text[offset] == c && IsSingleByteAt(text, offset);
}

}  // namespace

void SetCounted(Byte* dst, std::string_view text) {
  const auto* bytes = reinterpret_cast<const Byte*>(text.data());
  tb::Size n = static_cast<tb::Size>(text.size());
  if (n > kCountedMax) n = tb::Utf8CutLength(bytes, kCountedMax);
  std::memmove(dst + 1, bytes, static_cast<std::size_t>(n));
  dst[0] = static_cast<Byte>(n);
}

void CountedToText(const Byte* src, char* dst) {
  // The length is read before the move, so dst may be src: 3,a,b,c becomes a,b,c,0.
  const int n = src[0];
  std::memmove(dst, src + 1, static_cast<std::size_t>(n));
  dst[n] = 0;
}

void BytesToCounted(const void* src, int n, Byte* dst) {
  const auto* bytes = static_cast<const Byte*>(src);
  if (n < 0) n = 0;
  if (n > kCountedMax) n = static_cast<int>(tb::Utf8CutLength(bytes, kCountedMax));
  std::memmove(dst + 1, bytes, static_cast<std::size_t>(n));
  // Written last because src may be dst: for "abc" in place, setting the length first would
  // overwrite the "a" before it was moved.
  dst[0] = static_cast<Byte>(n);
}

void CopyCounted(const Byte* src, Byte* dst) {
  std::memmove(dst, src, static_cast<std::size_t>(src[0]) + 1);
}

void AppendCounted(const Byte* src, Byte* dst) {
  const int total = dst[0] + src[0];
  if (total > kCountedMax) return;
  std::memmove(dst + 1 + dst[0], src + 1, src[0]);
  dst[0] = static_cast<Byte>(total);
}

void AppendChar(Byte c, Byte* dst) {
  if (dst[0] > kCountedMax - 1) return;
  dst[1 + dst[0]] = c;
  dst[0] = static_cast<Byte>(dst[0] + 1);
}

void PackCountedPair(const Byte* second, Byte* first) {
  // The extra 1 is second's own length byte. With lengths 3 and 4, second's 5 bytes land in
  // storage bytes 4 to 8, and a reader finds them by skipping first's length plus 1.
  if (first[0] + second[0] + 1 > kCountedMax) return;
  std::memmove(first + 1 + first[0], second, static_cast<std::size_t>(second[0]) + 1);
}

void BracketCounted(Byte* s) {
  int n = s[0];
  if (n > kCountedMax - 2) n = static_cast<int>(tb::Utf8CutLength(s + 1, kCountedMax - 2));
  // The text must move up before "[" is stored, since "[" takes the place of its first byte. At
  // the limit of 253 bytes, "]" lands in byte 255, the last of the storage.
  std::memmove(s + 2, s + 1, static_cast<std::size_t>(n));
  s[1] = '[';
  s[2 + n] = ']';
  s[0] = static_cast<Byte>(n + 2);
}

std::int16_t FindChar(Byte c, const Byte* s) { return FindNthChar(c, s, 0); }

// Each match before the wanted one uses up one of k: in "a,b,c" a comma search with k = 1 passes
// position 1 and returns 3.
std::int16_t FindNthChar(Byte c, const Byte* s, int k) {
  const Byte* text = s + 1;
  for (int i = 0; i < s[0]; ++i) {
    if (MatchesAt(text, i, c)) {
      if (k == 0) return static_cast<std::int16_t>(i);
      --k;
    }
  }
  return -1;
}

void RemoveChar(Byte* s, Byte c) {
  Byte* text = s + 1;
  int i = 0;
  while (i < s[0]) {
    if (MatchesAt(text, i, c)) {
      // Close the gap and look at the same position again, so runs all go.
      std::memmove(text + i, text + i + 1, static_cast<std::size_t>(s[0] - i - 1));
      s[0] = static_cast<Byte>(s[0] - 1);
    } else {
      ++i;
    }
  }
}

void RemoveSpaces(Byte* s) { RemoveChar(s, ' '); }

bool QuoteCounted(Byte* s, Byte quote) {
  // Count first: the string is changed only when the whole result fits.
  int doubled = 0;
  for (int i = 0; i < s[0]; ++i) {
    if (MatchesAt(s + 1, i, quote)) ++doubled;
  }
  if (s[0] + doubled + 2 > kCountedMax) {
    s[0] = 0;
    return false;
  }
  // Traced for a'b: the length goes from 3 to 4 as the quote is doubled to a''b, then the text
  // shifts up one byte and the outer quotes make it 'a''b', length 6. The count above predicted
  // the same: 3 + 1 + 2.
  Byte* text = s + 1;
  int i = 0;
  while (i < s[0]) {
    if (MatchesAt(text, i, quote)) {
      std::memmove(text + i + 2, text + i + 1, static_cast<std::size_t>(s[0] - i - 1));
      text[i + 1] = quote;
      s[0] = static_cast<Byte>(s[0] + 1);
      i += 2;  // behind the inserted byte: each quote is doubled once
    } else {
      ++i;
    }
  }
  const int n = s[0];
  std::memmove(text + 1, text, static_cast<std::size_t>(n));
  text[0] = quote;
  text[n + 1] = quote;
  s[0] = static_cast<Byte>(n + 2);
  return true;
}

bool QuoteSqlLiteral(Byte* s) { return QuoteCounted(s, '\''); }

void ReplaceChar(Byte* s, Byte from, Byte to) { ReplaceInBytes(s + 1, s[0], from, to); }

void CommaToPoint(Byte* s) { ReplaceChar(s, ',', '.'); }

bool EqualCounted(const Byte* a, const Byte* b) {
  return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0;
}

bool EqualBytes(const void* a, const void* b, int lengthA, int lengthB) {
  if (lengthA != lengthB) return false;
  // Equal lengths of zero or less count as equal without touching either pointer.
  if (lengthA <= 0) return true;
  return std::memcmp(a, b, static_cast<std::size_t>(lengthA)) == 0;
}

bool EqualText(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

Byte UpperChar(Byte c) { return (c >= 'a' && c <= 'z') ? static_cast<Byte>(c - ('a' - 'A')) : c; }

void UpperText(const char* src, char* dst) {
  std::size_t i = 0;
  // The byte is stored before src is tested, so the terminator is copied too. In place this still
  // ends correctly, because UpperChar never turns a non-zero byte into zero.
  do {
    dst[i] = static_cast<char>(UpperChar(static_cast<Byte>(src[i])));
  } while (src[i++] != 0);
}

void AppendText(const char* src, char* dst) {
  std::memmove(dst + std::strlen(dst), src, std::strlen(src) + 1);
}

void AppendCountedToText(const Byte* src, char* dst) {
  char* end = dst + std::strlen(dst);
  std::memmove(end, src + 1, src[0]);
  end[src[0]] = 0;
}

std::int16_t FindTextChar(Byte c, const char* text) {
  const auto* bytes = reinterpret_cast<const Byte*>(text);
  // The upper bound keeps the position within the 16-bit result.
  for (int i = 0; bytes[i] != 0 && i <= 0x7FFF; ++i) {
    if (MatchesAt(bytes, i, c)) return static_cast<std::int16_t>(i);
  }
  return 0;
}

void ReplaceInBytes(void* start, int n, Byte from, Byte to) {
  auto* bytes = static_cast<Byte*>(start);
  for (int i = 0; i < n; ++i) {
    if (MatchesAt(bytes, i, from)) bytes[i] = to;
  }
}

void CopyBytes(const void* src, void* dst, std::int16_t n) {
  const auto* from = static_cast<const Byte*>(src);
  auto* to = static_cast<Byte*>(dst);
  // The forward order matters when the ranges overlap: with dst one byte above src, the first byte
  // is repeated through the whole range.
  for (int i = 0; i < n; ++i) to[i] = from[i];
}

}  // namespace quill
