// Text and script services.
#include "toolbox/text.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tb {
namespace {

// -2: not yet read from the environment.
std::atomic<std::int16_t> gSystemScript{-2};

// While identity is true the arrays are not read, so they may stay unfilled until
// SetTranslationTables runs.
struct TranslationTables {
  Byte hostToSource[256];
  Byte sourceToHost[256];
  bool identity = true;
};
TranslationTables gTables;

// Allocated on first use and never destroyed, so logging still works from destructors of static
// objects.
std::mutex& DebugMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::string& LastMessage() {
  static std::string* s = new std::string;
  return *s;
}

// Shift_JIS lead bytes: the byte after one of these is the second byte of the character.
inline bool IsShiftJisLead(Byte b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

}  // namespace

// The result is a counted string without a terminating zero. The longest, -2147483648, has 11
// characters, so dst needs up to 12 bytes.
void NumToString(std::int32_t n, Byte* dst) {
  if (!dst) return;
  char digits[16];
  int len = std::snprintf(digits, sizeof digits, "%d", static_cast<int>(n));
  dst[0] = Byte(len);
  std::memcpy(dst + 1, digits, std::size_t(len));
}

// Values beyond the 32-bit range saturate at INT32_MIN / INT32_MAX.
void StringToNum(ConstStr255Param src, std::int32_t* n) {
  if (!n) return;
  *n = 0;
  if (!src) return;
  const int len = src[0];
  int i = 1;
  bool negative = false;
  if (i <= len && (src[i] == '-' || src[i] == '+')) {
    negative = src[i] == '-';
    ++i;
  }
  std::int64_t value = 0;
  // The negative limit is 2147483648, one more than INT32_MAX, so it needs 64 bits before the sign
  // is applied.
  const std::int64_t limit = negative ? -std::int64_t(INT32_MIN) : std::int64_t(INT32_MAX);
  for (; i <= len && src[i] >= '0' && src[i] <= '9'; ++i) {
    value = value * 10 + (src[i] - '0');
    // Clamping after each digit keeps the next multiplication within 64 bits, even for a string of
    // 255 digits.
    if (value > limit) value = limit;
  }
  *n = std::int32_t(negative ? -value : value);
}

std::int16_t GetSystemScript() {
  std::int16_t s = gSystemScript.load();
  if (s == -2) {
    const char* v = std::getenv("QUILL_SCRIPT");
    s = (v && std::strcmp(v, "japanese") == 0) ? smJapanese : smRoman;
    // The exchange succeeds only while the value is still -2. A script stored meanwhile by another
    // thread wins, and the reload returns it.
    std::int16_t expected = -2;
    gSystemScript.compare_exchange_strong(expected, s);
    s = gSystemScript.load();
  }
  return s;
}

void SetSystemScript(std::int16_t script) {
  gSystemScript = script == smJapanese ? smJapanese : smRoman;
}

bool ScriptIsDoubleByte(std::int16_t script) { return script == smJapanese; }

std::int16_t CharacterByteType(const Byte* text, std::int16_t offset) {
  if (!text || offset < 0 || !ScriptIsDoubleByte(GetSystemScript())) return smSingleByte;
  // Byte types depend on everything before the byte: walk characters from the start.
  std::int32_t i = 0;
  while (i < offset) i += IsShiftJisLead(text[i]) ? 2 : 1;
  // The walk oversteps only when offset is a second byte: in 82 A0 41, offset 1 takes i from 0 to
  // 2.
  if (i > offset) return smLastByte;
  return IsShiftJisLead(text[offset]) ? smFirstByte : smSingleByte;
}

// Answers how many of the first n bytes to keep so that no character is split. For 41 E2 82 with n
// = 3, start goes back to 1, the lead needs 3 bytes, 1 + 3 exceeds 3, and the result is 1.
Size Utf8CutLength(const Byte* text, Size n) {
  if (!text || n <= 0) return 0;
  // Find the start of the last character among the first n bytes (at most 3
  // continuation bytes back) and keep it only when it ends within n.
  Size start = n - 1;
  int continuation = 0;
  while (start > 0 && continuation < 3 && (text[start] & 0xC0) == 0x80) {
    --start;
    ++continuation;
  }
  const Byte lead = text[start];
  Size length;
  if (lead < 0x80)
    length = 1;
  else if ((lead & 0xE0) == 0xC0)
    length = 2;
  else if ((lead & 0xF0) == 0xE0)
    length = 3;
  else if ((lead & 0xF8) == 0xF0)
    length = 4;
  else
    return n;  // not a lead byte: malformed text, nothing to protect
  // For 41 80 the walk back finds a one-byte character with one continuation byte after it, so all
  // n bytes are kept.
  if (length < continuation + 1) return n;  // stray continuation bytes after a full character
  return start + length <= n ? n : start;
}

void TranslateHostToSource(Byte* bytes, Size n) {
  if (!bytes || gTables.identity) return;
  for (Size i = 0; i < n; ++i) bytes[i] = gTables.hostToSource[bytes[i]];
}

void TranslateSourceToHost(Byte* bytes, Size n) {
  if (!bytes || gTables.identity) return;
  for (Size i = 0; i < n; ++i) bytes[i] = gTables.sourceToHost[bytes[i]];
}

// A null table becomes the identity mapping for its direction; two nulls turn translation off. The
// tables are not checked to be inverses, so a round trip restores the text only if the caller's
// tables are.
void SetTranslationTables(const Byte* hostToSource, const Byte* sourceToHost) {
  for (int i = 0; i < 256; ++i) {
    gTables.hostToSource[i] = hostToSource ? hostToSource[i] : Byte(i);
    gTables.sourceToHost[i] = sourceToHost ? sourceToHost[i] : Byte(i);
  }
  gTables.identity = !hostToSource && !sourceToHost;
}

std::uint16_t SwapBytes16(std::uint16_t v) { return std::uint16_t((v >> 8) | (v << 8)); }

std::uint32_t SwapBytes32(std::uint32_t v) {
  // For example, 0x11223344 becomes 0x44332211.
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

void SwapInPlace16(void* p) {
  if (!p) return;
  std::uint16_t v;
  // Copying through a local lets p point at an unaligned field.
  std::memcpy(&v, p, sizeof v);
  v = SwapBytes16(v);
  std::memcpy(p, &v, sizeof v);
}

void SwapInPlace32(void* p) {
  if (!p) return;
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  v = SwapBytes32(v);
  std::memcpy(p, &v, sizeof v);
}

void DebugStr(ConstStr255Param message) {
  if (!message) return;
  DebugLog(std::string(reinterpret_cast<const char*>(message + 1), message[0]));
}

void DebugLog(const std::string& line) {
  // Held until the line is written, so messages from several threads do not mix. The mutex is not
  // recursive: nothing below may call DebugLog.
  std::lock_guard<std::mutex> lock(DebugMutex());
  LastMessage() = line;
  const std::string text = "[debug] " + line + "\n";
  const char* path = std::getenv("QUILL_DEBUG_LOG");
  if (path && *path) {
    if (std::FILE* f = std::fopen(path, "a")) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
      return;
    }
  }
  // Reached when the variable is unset or empty, or the log file cannot be opened.
  std::fwrite(text.data(), 1, text.size(), stderr);
}

std::string LastDebugMessage() {
  std::lock_guard<std::mutex> lock(DebugMutex());
  return LastMessage();
}

}  // namespace tb
