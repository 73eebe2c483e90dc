// Counted strings and NUL-terminated text.
//
// A counted string is one unsigned length byte (0-255) followed by that many
// bytes, no terminator, always held in 256-byte storage. Positions are 0-based
// offsets into the text (byte 1 of the storage is position 0); an absent byte
// gives -1. Copying operations take the source before the destination.
//
// Double-byte rule: while DoubleByteMode is set (start-up, from the system
// script), every operation that searches, removes, doubles or replaces a given
// byte treats a byte as a match only when the Toolbox types it as a single-byte
// character; the second byte of a two-byte character never matches. Comparison,
// copying and case operations ignore the mode.
//
// Host text is UTF-8: wherever text is cut to a byte limit here, the cut backs
// up to a character boundary (tb::Utf8CutLength) and never splits a character.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quill/abi.h"

namespace quill {

constexpr int kCountedMax = 255;   // longest counted text
constexpr int kCountedStorage = 256;

// The text services' state: set at start-up from the system script.
struct TextState {
  std::int16_t doubleByteMode = 0;  // non-zero: the double-byte rule applies
};
TextState& TextSettings();

// ---------------------------------------------------------------------------
// Views and construction (boundary helpers; they never split a UTF-8 character).

// The text of a counted string.
inline std::string_view CountedView(const Byte* s) {
  return {reinterpret_cast<const char*>(s + 1), s[0]};
}
inline std::string CountedToString(const Byte* s) { return std::string(CountedView(s)); }
// dst becomes the counted string of `text`, cut to at most 255 bytes at a
// character boundary.
void SetCounted(Byte* dst, std::string_view text);

// ---------------------------------------------------------------------------
// Counted strings.

// Copies the text and a terminating zero (dst holds at least length + 1 bytes).
void CountedToText(const Byte* src, char* dst);
// Moves n bytes to dst bytes 1..n (overlap-safe: src may be dst, which is how
// NUL-terminated text becomes a counted string in place) and sets the length.
// n above 255 is cut to 255 at a character boundary; n below 0 counts as 0.
void BytesToCounted(const void* src, int n, Byte* dst);
// Copies length + 1 bytes.
void CopyCounted(const Byte* src, Byte* dst);
// Appends src when the result fits in 255 bytes; otherwise dst is unchanged.
void AppendCounted(const Byte* src, Byte* dst);
// Appends one byte when dst holds at most 254 bytes; otherwise does nothing.
void AppendChar(Byte c, Byte* dst);
// Two-string cell record: copies `second` (length byte included) right after
// the last byte of `first` when first + second + 1 <= 255; first's length
// byte is unchanged. Otherwise does nothing.
void PackCountedPair(const Byte* second, Byte* first);
// "[" text "]". A text over 253 bytes is first cut at a character boundary so
// that the result always fits.
void BracketCounted(Byte* s);

// Position of the first matching byte, or -1.
std::int16_t FindChar(Byte c, const Byte* s);
// Position of the (k+1)-th matching byte (k = 0: the first), or -1.
std::int16_t FindNthChar(Byte c, const Byte* s, int k);
// Removes every matching byte, closing the gaps.
void RemoveChar(Byte* s, Byte c);
void RemoveSpaces(Byte* s);
// Doubles every matching byte and puts one quote byte before and after the
// text. When the result would exceed 255 bytes the string becomes empty and
// the answer is false: a half-quoted or cut value must never reach SQL text,
// and an empty value makes the statement fail visibly instead.
[[nodiscard]] bool QuoteCounted(Byte* s, Byte quote);
// QuoteCounted with the apostrophe: a value as an SQL string literal.
[[nodiscard]] bool QuoteSqlLiteral(Byte* s);
// Replaces every matching byte of the text (positions 0..length-1).
void ReplaceChar(Byte* s, Byte from, Byte to);
// "," -> "." (numbers the host formatted with a decimal comma).
void CommaToPoint(Byte* s);
// Length and every byte equal (case-sensitive).
bool EqualCounted(const Byte* a, const Byte* b);

// ---------------------------------------------------------------------------
// Byte ranges and NUL-terminated text.

// False when the lengths differ, else whether all bytes are equal.
bool EqualBytes(const void* a, const void* b, int lengthA, int lengthB);
// Identical up to and including the terminator.
bool EqualText(const char* a, const char* b);
// "a".."z" -> "A".."Z"; every other byte unchanged (no locale).
Byte UpperChar(Byte c);
// Copies through UpperChar, terminator included; src may be dst.
void UpperText(const char* src, char* dst);
// Appends src, terminator included, at dst's terminator.
void AppendText(const char* src, char* dst);
// Appends the counted string's bytes and a new terminator.
void AppendCountedToText(const Byte* src, char* dst);
// Position of the first matching byte before the terminator, or 0 when none
// (a match at position 0 is indistinguishable from none).
std::int16_t FindTextChar(Byte c, const char* text);
// Replaces every matching byte among the n bytes from start.
void ReplaceInBytes(void* start, int n, Byte from, Byte to);
// Copies n bytes forward, one at a time; n <= 0 copies nothing.
void CopyBytes(const void* src, void* dst, std::int16_t n);

}  // namespace quill
