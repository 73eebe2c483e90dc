// Text forms of host fields and variables: the form parameters are sent in
// when they go as text.
#include <cstring>

#include "host/host_call.h"
#include "host/host_state.h"
#include "host/host_values.h"
#include "settings/options.h"
#include "text/counted.h"
#include "toolbox/memory.h"
#include "toolbox/text.h"
#include "transfer/type_mapping.h"

namespace quill {
namespace {

const Byte kNullText[] = {4, 'n', 'u', 'l', 'l'};

// Clamps n to 0..255, the range of a length byte, then passes it through Utf8CutLength so that a
// cut does not split a character. memmove, with the length byte written last, allows src to
// overlap dst.
void SetBytes(Byte* dst, const void* src, std::int32_t n) {
  if (n > 255) n = 255;
  if (n < 0) n = 0;
  n = std::int32_t(tb::Utf8CutLength(static_cast<const Byte*>(src), n));
  std::memmove(dst + 1, src, std::size_t(n));
  dst[0] = Byte(n);
}

void CopyCountedAlpha(const Byte* alpha, Byte* dst) {
  // The alpha slot holds at most 81 bytes of counted text.
  SetBytes(dst, alpha + 1, alpha[0] > 81 ? 81 : alpha[0]);
}

// Host command 47 on a block whose value slot is filled.
void FormatValue(HostBlock* block, std::int16_t kind, std::int32_t selector, Byte* dst) {
  // The caller fills the value slot of `kind` first. The alpha slot is emptied so that text from
  // an earlier command cannot pass for the answer.
  block->answer1 = kind;
  block->answer2 = selector;
  block->alpha[0] = 0;
  HostCall(kHostFormatValue, block);
  if (block->error != 0) {
    dst[0] = 0;
    return;
  }
  CopyCountedAlpha(block->alpha, dst);
}

void RealAsText(double value, Byte* dst) {
  HostBlock block = NewHostBlock();
  block.real = value;
  FormatValue(&block, kReal, 0, dst);
  CommaToPoint(dst);
}

// A null block or a length of 0 or less gives an empty string. The length is limited to the
// block's real size: 500 stated on a 300-byte block becomes 300, which SetBytes limits to 255.
void TextBlockAsText(Handle text, std::int32_t length, Byte* dst) {
  dst[0] = 0;
  if (!text || length <= 0) return;
  const std::int32_t size = std::int32_t(tb::GetHandleSize(text));
  if (length > size) length = size;
  SetBytes(dst, *text, length);
}

void NumberAsText(std::int32_t value, Byte* dst) { tb::NumToString(value, dst); }

// The element of an array record, or false when there is none (no current
// element, or beyond the count). *offset: bytes into the data block.
bool ElementOffset(const VariableRecord& rec, std::int32_t element, std::int16_t size,
                   std::int32_t* index) {
  // Element 0 stands for the array's current element. With current 3 and count 5, element 0 gives
  // index 3 and element 6 gives false. *index receives an element number, which the callers turn
  // into a position.
  std::int32_t e = element == 0 ? rec.v.array.current : element;
  if (e <= 0 || e > rec.v.array.count) return false;
  *index = e;
  (void)size;
  return true;
}

}  // namespace

// The host puts the kind in answer1 and the value in that kind's slot, so the same block can go
// straight on to FormatValue. A host error or a kind without a case leaves dst empty.
void FieldValueAsText(std::int16_t table, std::int16_t field, Byte* dst) {
  dst[0] = 0;
  HostBlock block = NewHostBlock();
  block.int1 = table;
  block.int2 = field;
  HostCall(kHostGetField, &block);
  if (block.error != 0) return;
  const std::int16_t kind = std::int16_t(block.answer1);
  switch (kind) {
    case kAlpha:
      CopyCountedAlpha(block.alpha, dst);
      break;
    case kReal:
      FormatValue(&block, kReal, 0, dst);
      CommaToPoint(dst);
      break;
    case kText:
      TextBlockAsText(block.textBlock, block.textLength, dst);
      break;
    case kDate:
      DateAsText(block, dst);
      break;
    case kBoolean:
      SetBytes(dst, block.shortValue != 0 ? "1" : "0", 1);
      break;
    case kInteger: case kLongInt: case kTime:
      FormatValue(&block, kind, 1, dst);
      break;
    default:
      break;
  }
}

// The host fills *record through block->ref, so the record must outlive the block's use. Both are
// reset first, so nothing from an earlier read remains.
bool ReadVariableRecord(const Byte* name, HostBlock* block, VariableRecord* record) {
  *block = NewHostBlock();
  *record = VariableRecord{};
  if (name) std::memcpy(block->name, name, std::size_t(name[0]) + 1);
  block->ref = record;
  GetVariable(block);
  return block->error == 0;
}

void VariableValueAsText(const Byte* name, std::int32_t element, Byte* dst) {
  dst[0] = 0;
  HostBlock block;
  VariableRecord rec;
  if (!ReadVariableRecord(name, &block, &rec)) return;
  RecordValueAsText(rec, element, dst);
}

void RecordValueAsText(const VariableRecord& rec, std::int32_t element, Byte* dst) {
  dst[0] = 0;
  const std::int16_t kind = rec.kind;
  std::int32_t e = 0;
  std::int16_t s = 0;
  if (IsArrayKind(kind)) {
    s = ArrayElementSize(rec);
    // An array with no element asked for and none current gives the text "null"; an element
    // outside 1..count gives an empty string.
    if (element == 0 && rec.v.array.current == 0) {
      std::memcpy(dst, kNullText, sizeof kNullText);
      return;
    }
    if (!rec.v.array.data || !ElementOffset(rec, element, s, &e)) return;
  }
  Handle data = IsArrayKind(kind) ? rec.v.array.data : nullptr;
  // Copies n bytes out of the array data if they lie wholly inside the block. On false `out` is
  // untouched and the cases below return with dst still empty.
  auto at = [&](std::int32_t offset, void* out, std::size_t n) {
    if (offset < 0 || offset + std::int32_t(n) > tb::GetHandleSize(data)) return false;
    std::memcpy(out, *data + offset, n);
    return true;
  };
  switch (kind) {
    case kReal:
      RealAsText(rec.v.real, dst);
      break;
    case kRealArray: {
      Byte bytes[8];
      // The index is used without subtracting 1 because the data begins with a slot for element 0:
      // with 8-byte elements, element 3 takes bytes 24 to 31.
      if (!at(e * s, bytes, 8)) return;
      double v;
      if (HostInfo().hostRealsExtended) std::memcpy(&v, bytes, 8);
      else v = HostRealBytesToDouble(bytes);
      RealAsText(v, dst);
      break;
    }
    case kText:
      TextBlockAsText(rec.v.text.block, rec.v.text.length, dst);
      break;
    case kTextArray: {
      TextArrayElement t;
      if (!at(e * s, &t, sizeof t)) return;
      TextBlockAsText(t.block, t.length, dst);
      break;
    }
    case kDate:
      DateAsText(rec.v.date, PluginOptions().dateOrder, dst);
      break;
    case kDateArray: {
      HostDate d;
      if (!at(e * s, &d, sizeof d)) return;
      DateAsText(d, PluginOptions().dateOrder, dst);
      break;
    }
    case kBoolean:
      SetBytes(dst, rec.v.boolean != 0 ? "1" : "0", 1);
      break;
    case kBooleanArray: {
      Byte byte = 0;
      // Booleans are packed eight to a byte, lowest bit first: element 11 is bit 3 of byte 1.
      if (!at(e / 8, &byte, 1)) return;
      SetBytes(dst, (byte >> (e % 8)) & 1 ? "1" : "0", 1);
      break;
    }
    case kLongInt:
      NumberAsText(rec.v.longValue, dst);
      break;
    case kIntegerArray: {
      std::int16_t v;
      if (!at(e * s, &v, 2)) return;
      NumberAsText(v, dst);
      break;
    }
    case kLongIntArray: {
      std::int32_t v;
      if (!at(e * s, &v, 4)) return;
      NumberAsText(v, dst);
      break;
    }
    case kTime: {
      HostBlock t = NewHostBlock();
      t.longValue = rec.v.longValue;
      FormatValue(&t, kTime, 0, dst);
      break;
    }
    case kStringArray: {
      if (s <= 0) return;
      Byte counted[256] = {0};
      // The slots follow 2 leading bytes, and a slot of s bytes begins with its length byte. With
      // s = 21, element 3 starts at 65; a stored length of 30 is cut to 20, which keeps the read
      // out of the next slot.
      const std::int32_t offset = 2 + e * s;
      if (!at(offset, counted, 1)) return;
      const std::int32_t n = counted[0] < s ? counted[0] : s - 1;
      if (!at(offset + 1, counted + 1, std::size_t(n))) return;
      SetBytes(dst, counted + 1, n);
      break;
    }
    case kString:
      SetBytes(dst, rec.v.string.value + 1, rec.v.string.value[0]);
      break;
    default:
      break;
  }
}

void DateAsSqlText(const Byte* name, std::int32_t element, Byte* dst) {
  HostBlock block;
  VariableRecord rec;
  if (!ReadVariableRecord(name, &block, &rec)) return;
  RecordDateAsSqlText(rec, element, dst);
}

// Writes dst for a date, for a date element in range, and as "null" when element 0 is asked for
// and none is current. Otherwise dst keeps what it held.
void RecordDateAsSqlText(const VariableRecord& rec, std::int32_t element, Byte* dst) {
  if (rec.kind == kDate) {
    DateAsSqlText(rec.v.date, dst);
    return;
  }
  if (rec.kind != kDateArray) return;
  if (element == 0 && rec.v.array.current == 0) {
    std::memcpy(dst, kNullText, sizeof kNullText);
    return;
  }
  std::int32_t e = 0;
  const std::int16_t s = ArrayElementSize(rec);
  if (!rec.v.array.data || !ElementOffset(rec, element, s, &e)) return;
  HostDate d;
  if ((e + 1) * s > tb::GetHandleSize(rec.v.array.data)) return;
  std::memcpy(&d, *rec.v.array.data + e * s, sizeof d);
  DateAsSqlText(d, dst);
}

}  // namespace quill
