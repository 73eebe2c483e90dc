/*
 * Decides how values travel between a driver's columns or parameters and the host's variables, and
 * converts them both ways. ChooseOutputType and ChooseInputType turn a binding's SQL type or host
 * kind into a C type and a zeroed value buffer, using the traits table behind KindTraitsOf. After
 * a fetch, ConvertToHost reads such a buffer and writes the host form, passing NULLs to NullValue
 * and pictures to ReadPictureValue. In the other direction ConvertToBuffer fills a buffer from
 * host bytes, adding a terminator or a picture header. No state is kept here; results live in the
 * binding or the caller's memory.
 */
#include "transfer/type_mapping.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "settings/options.h"
#include "toolbox/memory.h"
#include "toolbox/text.h"
#include "transfer/binding.h"
#include "transfer/value_kinds.h"

namespace quill {
namespace {

constexpr std::int32_t kNullData = -1;  // SQL_NULL_DATA
constexpr std::int32_t kNoTotal = -4;   // SQL_NO_TOTAL

// Bit counts as a number here, so bit columns take the numeric entry of the output types in
// OutputTypeFor.
bool IsNumericSql(std::int16_t t) {
  switch (t) {
    case kSqlBit: case kSqlTinyint: case kSqlBigint: case kSqlNumeric: case kSqlDecimal:
    case kSqlInteger: case kSqlSmallint: case kSqlFloat: case kSqlReal: case kSqlDouble:
      return true;
    default:
      return false;
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes of character data actually present: up to the terminating zero, never
// beyond what the driver returned or the buffer holds (a truncated value
// fills the buffer less its terminator).
std::int32_t CharLength(const char* text, std::int32_t length, std::int32_t bufferSize) {
  std::int32_t limit = bufferSize > 0 ? bufferSize - 1 : 0;
  // A negative length such as kNoTotal leaves the limit alone. With a 256-byte buffer, length 10
  // gives 10, while length 300 or kNoTotal gives 255.
  if (length >= 0 && length < limit) limit = length;
  const void* zero = std::memchr(text, 0, std::size_t(limit));
  return zero ? std::int32_t(static_cast<const char*>(zero) - text) : limit;
}

// A length equal to the buffer size already means a cut value, because the terminator takes one
// byte: of 256 characters only 255 fit in 256 bytes.
bool Truncated(std::int32_t length, std::int32_t bufferSize) {
  return length == kNoTotal || length >= bufferSize;
}

// The time part of a timestamp in seconds since midnight.
std::int32_t SecondsOf(const OdbcTimestamp& ts) {
  // The fraction of a second is dropped. 23:59:59 gives 86399, which needs 32 bits.
  return std::int32_t(ts.hour) * 3600 + std::int32_t(ts.minute) * 60 + std::int32_t(ts.second);
}

// These helpers copy bytes instead of assigning through a cast pointer, so the destination needs
// no particular alignment.
void Store16(void* d, std::int16_t v) { std::memcpy(d, &v, 2); }
void Store32(void* d, std::int32_t v) { std::memcpy(d, &v, 4); }
void StoreReal(void* d, double v) { std::memcpy(d, &v, 8); }

// Returns null only when the allocation fails; a length of 0 gives a real, empty block. The caller
// owns the result.
Handle NewTextBlock(const Byte* bytes, std::int32_t n) {
  Handle h = tb::NewHandle(n);
  if (!h) return nullptr;
  if (n > 0) ToHostCharset(bytes, *h, n);
  return h;
}

// The handle itself is stored, not a copy of its contents, so from here on the block belongs to
// whoever holds the value at `d`.
void StoreText(void* d, std::uint16_t length, Handle block) {
  HostTextValue v{length, block};
  std::memcpy(d, &v, sizeof v);
}
void StoreBlock(void* d, std::int32_t size, Handle block) {
  HostBlockValue v{size, block};
  std::memcpy(d, &v, sizeof v);
}

// Appends decimal digits to a counted string, whose byte 0 holds the length, and stops silently at
// 255 characters. Sixteen bytes are enough for a 32-bit number, the longest being -2147483648 with
// 11 characters.
void AppendNumber(Byte* counted, std::int32_t value) {
  char digits[16];
  auto r = std::to_chars(digits, digits + sizeof digits, value);
  for (char* p = digits; p < r.ptr && counted[0] < 255; ++p) counted[++counted[0]] = Byte(*p);
}

void AppendChar(Byte* counted, char c) {
  if (counted[0] < 255) counted[++counted[0]] = Byte(c);
}

}  // namespace

// ---------------------------------------------------------------------------
// Type choice.

bool OutputTypeFor(std::int16_t sqlType, std::int16_t kind, TypeChoice* choice) {
  // The host kind matters only for binary, date, time, timestamp and numeric columns; character
  // columns are fetched as text whatever the kind. On false `choice` is left untouched.
  const OutputTypes& types = KindTraitsOf(kind).output;
  TypeChoice c{kCChar, 256};
  switch (sqlType) {
    case kSqlChar: case kSqlVarchar: case kSqlWChar: case kSqlWVarchar:
      break;
    case kSqlLongVarchar: case kSqlWLongVarchar:
      c.size = kLongTextBuffer;
      break;
    case kSqlBinary: case kSqlVarBinary: case kSqlLongVarBinary:
      c = types.binary;
      break;
    case kSqlDate:
      c = types.date;
      break;
    case kSqlTime:
      c = types.time;
      break;
    case kSqlTimestamp:
      // A timestamp structure, or characters with room for the fractional seconds.
      c = types.timestamp;
      break;
    default:
      if (!IsNumericSql(sqlType)) return false;
      // A binary number, or characters with room for every digit, sign, point
      // and exponent.
      c = types.numeric;
  }
  *choice = c;
  return true;
}

bool InputTypeFor(std::int16_t kind, std::int16_t native, TypeChoice* choice) {
  // Only a native flag of exactly 1 selects the binary C type; other values mean text. The size is
  // the same in both cases.
  const KindTraits& traits = KindTraitsOf(kind);
  if (!traits.sendable) return false;
  const InputTypes& in = traits.input;
  *choice = {native == 1 ? in.nativeCType : in.textCType, in.size};
  return true;
}

std::int32_t InputBufferRoom(std::int16_t kind, const TypeChoice& choice) {
  // Texts: up to 32752 bytes and a terminator; blocks: header and 32752 bytes.
  const KindFamily family = KindTraitsOf(kind).family;
  if (family == KindFamily::kTextBlock || family == KindFamily::kBinaryBlock)
    return kLongTextBuffer;
  // Small kinds still get 256 bytes, since their value may be sent as text longer than its native
  // form.
  return std::max<std::int32_t>(256, choice.size);
}

bool SqlTypeForKind(std::int16_t kind, std::int16_t* sqlType, std::int32_t* columnSize) {
  // Both outputs stay unset when the kind cannot be sent, so callers must test the result before
  // reading them.
  const KindTraits& traits = KindTraitsOf(kind);
  if (!traits.sendable) return false;
  *sqlType = traits.parameter.sqlType;
  *columnSize = traits.parameter.columnSize;
  return true;
}

ErrorCode ChooseOutputType(ColumnBinding& binding) {
  TypeChoice c;
  if (!OutputTypeFor(binding.sqlType, binding.hostType, &c)) return kErrNoTransferType;
  // A numeric column of large precision as text: room for all its digits.
  if (c.cType == kCChar && IsNumericSql(binding.sqlType) && binding.precision + 4 > 64u)
    c.size = std::int16_t(std::min<std::uint32_t>(binding.precision + 4, kLongTextBuffer));
  // Released only once a type is found, so kErrNoTransferType leaves the earlier buffer in place.
  // The new type and length are recorded only after the allocation succeeds.
  ReleaseValueBuffer(binding);
  Byte* buffer = tb::NewPtrClear(c.size);
  if (!buffer) return kErrNoMemory;
  binding.cType = c.cType;
  binding.bufferLength = c.size;
  binding.valueBuffer = buffer;
  return kNoError;
}

ErrorCode ChooseInputType(ColumnBinding& binding) {
  TypeChoice c;
  if (!InputTypeFor(binding.hostType, binding.nativeFlag, &c)) return kErrNoTransferType;
  ReleaseValueBuffer(binding);
  // The buffer ends with the parameter's own length cell (see InputLengthCell).
  const std::int32_t room = (InputBufferRoom(binding.hostType, c) + 7) & ~7;
  // The room was rounded up to a multiple of 8 so that the 8-byte length cell behind it starts on
  // such a boundary: 256 stays 256 and 257 becomes 264. bufferLength below records the size of the
  // C type, not this allocation.
  Byte* buffer = tb::NewPtrClear(room + std::int32_t(sizeof(std::int64_t)));
  if (!buffer) return kErrNoMemory;
  binding.parameterCType = c.cType;
  binding.bufferLength = c.size;
  binding.valueBuffer = buffer;
  return kNoError;
}

void DescribeByKind(ColumnBinding& binding) {
  std::int16_t sqlType;
  std::int32_t size;
  // A kind that cannot be sent leaves the binding as it was. Otherwise bufferLength carries the
  // column size for the time being; ChooseInputType overwrites that field, so the column size has
  // to be used before it runs.
  if (!SqlTypeForKind(binding.hostType, &sqlType, &size)) return;
  binding.sqlType = sqlType;
  binding.bufferLength = std::int16_t(size);
}


// ---------------------------------------------------------------------------
// Numbers from character data.

std::int32_t CharsToLong(const char* text, std::int32_t n) {
  // Reads an optional sign and the digits after it, and ignores the rest: "12.7" gives 12. Leading
  // blanks are not skipped, so " 12" gives 0, as does text of 31 characters or more.
  if (n >= 31) return 0;
  std::int32_t i = 0;
  bool negative = false;
  if (n > 0 && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i >= n || !IsDigit(text[i])) return 0;
  std::uint32_t v = 0;  // wraps like the host's 32-bit arithmetic
  for (; i < n && IsDigit(text[i]); ++i) v = v * 10u + std::uint32_t(text[i] - '0');
  // Negating while still unsigned avoids signed overflow: "-2147483648" comes out exact.
  return std::int32_t(negative ? 0u - v : v);
}

double CharsToReal(const char* text, std::int32_t n) {
  std::int32_t i = 0;
  bool negative = false;
  if (n > 0 && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    i = 1;
  }
  // The sign is handled apart because std::from_chars accepts no leading plus. The loop then marks
  // off digits with at most one point, so that "12.50 kg" is read as 12.5 and "1.2.3" is refused
  // as 0.
  const std::int32_t start = i;
  bool point = false;
  for (; i < n; ++i) {
    if (IsDigit(text[i])) continue;
    if (text[i] == '.' && !point) {
      point = true;
      continue;
    }
    break;
  }
  if (i < n && text[i] == '.') return 0.0;  // a second full stop
  double v = 0.0;
  // Covers text without a number: nothing after the sign, a lone point, or a value outside the
  // range of a double all give 0.
  if (i == start || std::from_chars(text + start, text + i, v).ec != std::errc()) return 0.0;
  return negative ? -v : v;
}

// ---------------------------------------------------------------------------
// Picture block header.

void WritePictureHeader(Byte* header, std::int32_t size) {
  // The stored length is 6 more than the data, so 100 bytes are recorded as 106; ReadPictureValue
  // takes the 6 off again. Both fields are written in this machine's byte order.
  const std::int32_t length = size + 6;
  const std::uint32_t signature = kPictureSignature;
  std::memcpy(header, &length, 4);
  std::memcpy(header + 4, &signature, 4);
}

// Returns a new block that the caller owns. An empty value and a failed allocation both return a
// null block, so `error` is the only way to tell them apart.
HostBlockValue ReadPictureValue(const Byte* data, std::int32_t received, ErrorCode* error) {
  HostBlockValue none{0, nullptr};
  if (error) *error = kNoError;
  if (received <= 0) return none;
  std::uint32_t signature = 0;
  // A value shorter than the header is never read at offset 4; its signature stays 0.
  if (received >= kPictureHeaderSize) std::memcpy(&signature, data + 4, 4);
  const bool native = signature == kPictureSignature;
  if (!native && signature != __builtin_bswap32(kPictureSignature)) {
    // No picture header in either byte order (a value another application
    // wrote, or one shorter than a header): the whole value is the data.
    Handle block = tb::NewHandle(received);
    if (!block) {
      if (error) *error = kErrNoMemory;
      return none;
    }
    std::memcpy(*block, data, std::size_t(received));
    return HostBlockValue{received, block};
  }
  std::int32_t size;
  if (native) {
    std::memcpy(&size, data, 4);
    size -= 6;
  } else {
    // Written in the opposite byte order: the size is in bytes 2 and 3, big-endian.
    size = ((std::int32_t(data[2]) << 8) | data[3]) - 6;
  }
  // Never more than was received.
  size = std::clamp(size, 0, received - kPictureHeaderSize);
  // The clamp also lifts a negative size to 0: a stored length of 2 gives -4 and then an empty
  // block.
  Handle block = tb::NewHandle(size);
  if (!block) {
    if (error) *error = kErrNoMemory;
    return none;
  }
  std::memcpy(*block, data + kPictureHeaderSize, std::size_t(size));
  if (!native) {
    // At most the first five 16-bit words are swapped, and only those lying wholly inside the
    // data: with 7 bytes, three words. The rest stays as received.
    for (int w = 0; w < 5 && (w + 1) * 2 <= size; ++w) tb::SwapInPlace16(*block + 2 * w);
  }
  return HostBlockValue{size, block};
}

// ---------------------------------------------------------------------------
// Conversions.

ErrorCode NullValue(std::int16_t kind, void* d, std::int32_t room) {
  // An empty text gets an allocated block of size 0, while kNoBlock stores a null handle, so code
  // reading the value must treat the two differently. kRefuse reports an error and kNothing
  // reports success, both leaving `d` untouched.
  switch (KindTraitsOf(kind).nullForm) {
    case NullForm::kEmptyString:
    case NullForm::kFalse:
      static_cast<Byte*>(d)[0] = 0;
      break;
    case NullForm::kZeroReal:
      StoreReal(d, 0.0);
      break;
    case NullForm::kEmptyText: {
      Handle empty = tb::NewHandle(0);
      if (!empty) return kErrNoMemory;
      StoreText(d, 0, empty);
      break;
    }
    case NullForm::kNoBlock:
      StoreBlock(d, 0, nullptr);
      break;
    case NullForm::kEmptyDate: {
      HostDate empty{0, 0, 0};
      std::memcpy(d, &empty, sizeof empty);
      break;
    }
    case NullForm::kZero16:
      Store16(d, 0);
      break;
    case NullForm::kZero32:
      Store32(d, 0);
      break;
    case NullForm::kRefuse:
      return kErrNoExchange;
    case NullForm::kNothing:
      break;
  }
  return kNoError;
}

ErrorCode ConvertToHost(std::int16_t cType, const void* source, std::int32_t length,
                        std::int32_t bufferSize, std::int16_t kind, void* d, std::int32_t room) {
  // Tested before the source is looked at, because a NULL column brings no data to convert.
  if (length == kNullData) return NullValue(kind, d, room);
  const Byte* src = static_cast<const Byte*>(source);
  // Bit, number, date and time cases write their fixed size without consulting `kind`, so `cType`
  // has to be one that OutputTypeFor picked for this kind; otherwise more bytes may be written
  // than the variable holds.
  switch (cType) {
    case kCBit:
      static_cast<Byte*>(d)[0] = src[0] != 0 ? 1 : 0;
      return kNoError;
    case kCLong: {
      std::int32_t v = 0;
      // A length of 0 stores zero rather than whatever the buffer still contains.
      if (length != 0) std::memcpy(&v, src, 4);
      Store32(d, v);
      return kNoError;
    }
    case kCShort: {
      std::int16_t v = 0;
      if (length != 0) std::memcpy(&v, src, 2);
      Store16(d, v);
      return kNoError;
    }
    case kCDouble: {
      double v = 0.0;
      if (length != 0) std::memcpy(&v, src, 8);
      StoreReal(d, v);
      return kNoError;
    }
    case kCDate: {
      OdbcDate od;
      std::memcpy(&od, src, sizeof od);
      // The host order is day, month, year, the reverse of ODBC: 2024-03-05 becomes {5, 3, 2024}.
      HostDate hd{std::int16_t(od.day), std::int16_t(od.month), od.year};
      std::memcpy(d, &hd, sizeof hd);
      return kNoError;
    }
    case kCTime: {
      OdbcTime ot;
      std::memcpy(&ot, src, sizeof ot);
      // Seconds since midnight, so 10:30:15 is stored as 37815.
      Store32(d, std::int32_t(ot.hour) * 3600 + std::int32_t(ot.minute) * 60 + ot.second);
      return kNoError;
    }
    case kCTimestamp: {
      OdbcTimestamp ts;
      std::memcpy(&ts, src, sizeof ts);
      // One timestamp serves two uses: a date kind keeps the day and drops the time, whereas
      // numeric and time kinds keep only the time, in seconds.
      switch (KindTraitsOf(kind).family) {
        case KindFamily::kDate: {
          HostDate hd{std::int16_t(ts.day), std::int16_t(ts.month), ts.year};
          std::memcpy(d, &hd, sizeof hd);
          break;
        }
        case KindFamily::kReal: StoreReal(d, SecondsOf(ts)); break;
        case KindFamily::kInteger16: Store16(d, std::int16_t(SecondsOf(ts))); break;
        case KindFamily::kLongInteger: case KindFamily::kTime: Store32(d, SecondsOf(ts)); break;
        default: Store32(d, 0);
      }
      return kNoError;
    }
    case kCBinary: {
      if (IsBinaryBlockKind(kind)) {
        // The driver may report the full length of a value it had to cut, or no total at all;
        // reading is then limited to what the buffer holds.
        const std::int32_t received =
            (length == kNoTotal || length > bufferSize) ? bufferSize : length;
        ErrorCode error;
        HostBlockValue v = ReadPictureValue(src, received, &error);
        if (error != kNoError) return error;
        std::memcpy(d, &v, sizeof v);
      } else {
        std::memset(d, 0, 8);
      }
      return kNoError;
    }
    case kCChar:
      break;
    default:
      return kNoError;
  }

  // Character data.
  const char* text = reinterpret_cast<const char*>(src);
  std::int32_t n = CharLength(text, length, bufferSize);
  // A cut at the buffer's end can split a multi-byte UTF-8 character, so the length is adjusted
  // before any translation.
  if (Truncated(length, bufferSize)) n = std::int32_t(tb::Utf8CutLength(src, n));
  switch (KindTraitsOf(kind).family) {
    case KindFamily::kCountedString: {
      Byte* out = static_cast<Byte*>(d);
      // `room` includes the length byte: a 32-byte variable takes 31 characters, and none takes
      // more than 255. Shortening here can split a character again, hence the second call to
      // Utf8CutLength.
      std::int32_t m = std::min({n, room - 1, std::int32_t(255)});
      if (m < 0) m = 0;
      if (m < n) m = std::int32_t(tb::Utf8CutLength(src, m));
      out[0] = Byte(ToHostCharset(src, out + 1, m));
      return kNoError;
    }
    case KindFamily::kReal:
      StoreReal(d, CharsToReal(text, n));
      return kNoError;
    case KindFamily::kTextBlock: {
      Handle block = NewTextBlock(src, n);
      if (!block) return kErrNoMemory;
      StoreText(d, std::uint16_t(n), block);
      return kNoError;
    }
    case KindFamily::kBinaryBlock:
      // Characters never make a picture or a block.
      StoreBlock(d, 0, nullptr);
      return kNoError;
    case KindFamily::kDate: {
      HostDate empty{0, 0, 0};
      std::memcpy(d, &empty, sizeof empty);
      return kNoError;
    }
    case KindFamily::kBoolean:
      // Only the first character counts: "1" is true, while "0", "true" and an empty text are
      // false.
      static_cast<Byte*>(d)[0] = (n > 0 && text[0] == '1') ? 1 : 0;
      return kNoError;
    case KindFamily::kRefused:
      return kErrNoExchange;
    case KindFamily::kInteger16:
      Store16(d, std::int16_t(CharsToLong(text, n)));
      return kNoError;
    case KindFamily::kLongInteger:
      Store32(d, CharsToLong(text, n));
      return kNoError;
    case KindFamily::kTime:
      Store32(d, 0);
      return kNoError;
    case KindFamily::kNone:
      return kNoError;
  }
  return kNoError;
}

std::int32_t ConvertToBuffer(std::int16_t kind, const Byte* source, std::int32_t length,
                             std::int16_t cType, Byte* buffer, std::int32_t bufferSize,
                             std::int32_t* offset) {
  if (length < 0) length = 0;
  switch (KindTraitsOf(kind).family) {
    case KindFamily::kTextBlock: {
      // One byte is reserved for the terminator, so the buffer must have at least one. Longer text
      // is shortened here without an error, and the returned count, which excludes the terminator,
      // tells how much was written.
      std::int32_t n = std::min({length, kMaxBlockValue, bufferSize - 1});
      n = FromHostCharset(source, buffer, n);
      buffer[n] = 0;
      if (offset) *offset += n;
      return n;
    }
    case KindFamily::kBinaryBlock: {
      // Space for the header is taken off first, so the buffer must be at least that large. An
      // empty block still produces a header, and the returned count includes it.
      const std::int32_t n =
          std::min({length, kMaxBlockValue, bufferSize - kPictureHeaderSize});
      WritePictureHeader(buffer, n);
      if (n > 0) std::memcpy(buffer + kPictureHeaderSize, source, std::size_t(n));
      if (offset) *offset = n + kPictureHeaderSize;
      return n + kPictureHeaderSize;
    }
    case KindFamily::kCountedString: case KindFamily::kReal: case KindFamily::kDate:
    case KindFamily::kTime: case KindFamily::kBoolean: case KindFamily::kInteger16:
    case KindFamily::kLongInteger: {
      // Number, date and boolean kinds share this path with strings: `source` must already be
      // characters, without a length byte, not the native value. At most 255 are taken.
      std::int32_t n = std::min({length, std::int32_t(255), bufferSize - 1});
      n = FromHostCharset(source, buffer, n);
      buffer[n] = 0;
      return n;
    }
    case KindFamily::kNone: case KindFamily::kRefused:
      return 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Dates as text.

void DateAsText(const HostDate& date, const char* order, Byte* out) {
  // With day 5, month 3, year 2024 and order "DMY" the result is "5/3/2024", without padding.
  // `order` must have three readable characters; a letter other than D, M or Y adds nothing
  // between the separators. An all-zero date gives an empty string.
  out[0] = 0;
  if (date.day == 0 && date.month == 0 && date.year == 0) return;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) AppendChar(out, '/');
    switch (order[i]) {
      case 'D': case 'd': AppendNumber(out, date.day); break;
      case 'M': case 'm': AppendNumber(out, date.month); break;
      case 'Y': case 'y': AppendNumber(out, date.year); break;
      default: break;
    }
  }
}

void DateAsText(const HostBlock& block, Byte* out) {
  HostDate date;
  std::memcpy(&date, &block.date, sizeof date);
  DateAsText(date, PluginOptions().dateOrder, out);
}

// Year first and two-digit day and month, whatever the user's date order: the same date gives
// "2024-03-05". The empty date again gives an empty string.
void DateAsSqlText(const HostDate& date, Byte* out) {
  out[0] = 0;
  if (date.day == 0 && date.month == 0 && date.year == 0) return;
  AppendNumber(out, date.year);
  AppendChar(out, '-');
  if (date.month >= 0 && date.month < 10) AppendChar(out, '0');
  AppendNumber(out, date.month);
  AppendChar(out, '-');
  if (date.day >= 0 && date.day < 10) AppendChar(out, '0');
  AppendNumber(out, date.day);
}

// ---------------------------------------------------------------------------
// Character sets.

std::int32_t ToHostCharset(const Byte* source, Byte* destination, std::int32_t length) {
  // Source and destination may be the same or overlap, hence memmove. Translation is done in place
  // and the length comes back unchanged, which lets ConvertToHost use it as a string's length
  // byte.
  if (length <= 0) return 0;
  if (source != destination) std::memmove(destination, source, std::size_t(length));
  tb::TranslateSourceToHost(destination, length);
  return length;
}

std::int32_t FromHostCharset(const Byte* source, Byte* destination, std::int32_t length) {
  // Returning 0 for a negative length matters to ConvertToBuffer, which uses the result as the
  // index of the terminator.
  if (length <= 0) return 0;
  if (source != destination) std::memmove(destination, source, std::size_t(length));
  tb::TranslateHostToSource(destination, length);
  return length;
}

}  // namespace quill
