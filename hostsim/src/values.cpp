/*
 * Moves data between the C++ types Value and ArrayValue and VariableRecord, the packed record in
 * which host and plug-in exchange variables. A Slot holds one such record and owns the relocatable
 * blocks it refers to. SetValue and SetArray build those blocks, GetValue and GetArray copy their
 * contents out, and Adopt checks a record filled in elsewhere and then takes it over. Blocks of a
 * replaced value are disposed first, with special handling in Adopt for blocks that old and new
 * share. Array data starts at element 0, so an array with count n stores n + 1 elements.
 */
#include "hostsim/values.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "toolbox/memory.h"
#include "toolbox/text.h"

namespace hostsim {

using quill::TextArrayElement;
using tb::Byte;
using tb::Handle;

namespace {
Value OfKind(ValueKind kind) {
  Value v;
  v.kind = kind;
  return v;
}
Value Integral(ValueKind kind, std::int32_t i) {
  Value v = OfKind(kind);
  v.integer = i;
  return v;
}
Value Bytes(ValueKind kind, std::string bytes) {
  Value v = OfKind(kind);
  v.bytes = std::move(bytes);
  return v;
}
// A string or alpha value: the text is cut to the width, never inside a character.
Value CutToWidth(ValueKind kind, std::string s, int width) {
  Value v = OfKind(kind);
  v.width = std::int16_t(width);
  // The width must not be negative here, because size_t would turn it into a huge limit; String
  // and Alpha clamp it before calling.
  s.resize(Utf8Fit(s, size_t(width)));
  v.bytes = std::move(s);
  return v;
}
}  // namespace

Value Value::Real(double d) {
  Value v = OfKind(quill::kReal);
  v.number = d;
  return v;
}
Value Value::Long(std::int32_t i) { return Integral(quill::kLongInt, i); }
Value Value::Integer(std::int16_t i) { return Integral(quill::kInteger, i); }
Value Value::Time(std::int32_t seconds) { return Integral(quill::kTime, seconds); }
Value Value::Boolean(bool b) { return Integral(quill::kBoolean, b ? 1 : 0); }
Value Value::Date(int year, int month, int day) {
  Value v = OfKind(quill::kDate);
  v.date = HostDate{std::int16_t(day), std::int16_t(month), std::int16_t(year)};
  return v;
}
Value Value::Text(std::string s) { return Bytes(quill::kText, std::move(s)); }
Value Value::String(std::string s, int maxLength) {
  // 255 is the most that the one-byte length in front of a counted string can express.
  return CutToWidth(quill::kString, std::move(s), std::clamp(maxLength, 0, 255));
}
Value Value::Alpha(std::string s, int length) {
  return CutToWidth(quill::kAlpha, std::move(s), std::clamp(length, 0, 80));
}
Value Value::Picture(std::string bytes) { return Bytes(quill::kPicture, std::move(bytes)); }
Value Value::Block(std::string bytes, ValueKind kind) { return Bytes(kind, std::move(bytes)); }

// Returns a block the caller owns, or null when allocation fails. Empty input still asks for a
// block, of size 0, so an empty value differs from a missing block.
Handle NewBlock(const std::string& bytes) {
  Handle h = tb::NewHandle(tb::Size(bytes.size()));
  if (h && !bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
  return h;
}

// Copies the first n bytes. A negative n, or one beyond the block's end, means the whole block, so
// a wrong length in a record cannot cause a read past the end. A null or already disposed handle
// gives an empty string.
std::string BlockBytes(Handle h, tb::Size n) {
  if (!h || !tb::memdebug::IsLiveHandle(h)) return {};
  tb::Size size = tb::GetHandleSize(h);
  if (n < 0 || n > size) n = size;
  return std::string(reinterpret_cast<const char*>(*h), size_t(n));
}

// The liveness test matters because the plug-in can dispose a block that a record still names;
// disposing it a second time would damage the heap.
void DisposeLive(Handle h) {
  if (h && tb::memdebug::IsLiveHandle(h)) tb::DisposeHandle(h);
}

// The cut routine is called just when the text is longer than max, so it has at least max bytes to
// look at.
size_t Utf8Fit(const std::string& s, size_t max) {
  if (s.size() <= max) return s.size();
  return size_t(tb::Utf8CutLength(reinterpret_cast<const Byte*>(s.data()), tb::Size(max)));
}

// Real elements take 10 bytes in the extended layout and 8 otherwise, so one array must be
// written, measured and read with the same setting.
int ArrayElementSize(int kind, bool extendedReals) {
  switch (kind) {
    case quill::kRealArray: return extendedReals ? 10 : 8;
    case quill::kIntegerArray: return 2;
    case quill::kLongIntArray: return 4;
    case quill::kDateArray: return int(sizeof(HostDate));
    case quill::kTextArray: return int(sizeof(TextArrayElement));
    case quill::kPictureArray: return int(sizeof(Handle));
    default: return 0;  // string arrays: from the header; booleans: bits
  }
}

ValueKind ElementKind(int arrayKind) {
  switch (arrayKind) {
    case quill::kRealArray: return quill::kReal;
    case quill::kIntegerArray: return quill::kInteger;
    case quill::kLongIntArray: return quill::kLongInt;
    case quill::kDateArray: return quill::kDate;
    case quill::kTextArray: return quill::kText;
    case quill::kStringArray: return quill::kString;
    case quill::kBooleanArray: return quill::kBoolean;
    case quill::kPictureArray: return quill::kPicture;
    default: return quill::kUndefined;
  }
}

// Writes the most significant byte first by shifting, so the result does not depend on the
// machine's byte order: 1.0 has the bits 3FF0000000000000 and gives 3F F0 followed by six zero
// bytes.
void DoubleToHostForm(double d, Byte out[8]) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  for (int i = 0; i < 8; ++i) out[i] = Byte(bits >> (56 - 8 * i));
}

// The inverse of DoubleToHostForm: each step moves the bits gathered so far up by eight and adds
// the next byte at the bottom.
double HostFormToDouble(const Byte in[8]) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | in[i];
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// The empty date comes out as 0000-00-00, which ParseDate accepts, so it survives a round trip.
std::string DateText(const HostDate& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::optional<HostDate> ParseDate(const std::string& s) {
  int y, m, d;
  char tail;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  // The extra %c detects leftovers: "2024-01-1x" has the right size and dashes, but x fills tail,
  // the result is 4 and the text is refused.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return std::nullopt;
  // All zeros is the empty date and is exempt from the range checks below; a date with just some
  // parts zero is refused.
  bool empty = y == 0 && m == 0 && d == 0;
  if (!empty && (m < 1 || m > 12 || d < 1 || d > 31 || y < 1)) return std::nullopt;
  return HostDate{std::int16_t(d), std::int16_t(m), std::int16_t(y)};
}

// ---------------------------------------------------------------------------
// Slot

namespace {

// These kinds use the record's block member. Text is handled apart from them because its length is
// 16 bits wide and sits in another member.
bool IsBlockKind(int kind) {
  return kind == quill::kPicture || kind == quill::kBlockVar || kind == quill::kRawBlock;
}

// A string array's data block begins with a 16-bit element size that includes each element's
// length byte. 0 means there is no block or it is too short for this header.
int StringElementSize(Handle data) {
  if (!data || tb::GetHandleSize(data) < 2) return 0;
  std::int16_t s;
  std::memcpy(&s, *data, 2);
  return s;
}

// Bytes an array of `count` elements needs in its data block; -1 when unknown.
tb::Size NeededSize(int kind, std::int32_t count, Handle data, bool ext) {
  if (count < 0) return -1;
  // One bit per element, element 0 included: count 7 needs 8 bits and 1 byte, count 8 needs 9 bits
  // and 2 bytes.
  if (kind == quill::kBooleanArray) return count / 8 + 1;
  if (kind == quill::kStringArray) {
    int s = StringElementSize(data);
    if (s <= 0) return -1;
    // The header plus count + 1 elements: count 3 with 11-byte elements needs 2 + 4 * 11 = 46
    // bytes.
    return 2 + tb::Size(count + 1) * s;
  }
  int s = ArrayElementSize(kind, ext);
  return tb::Size(count + 1) * s;
}

}  // namespace

// Collects the blocks that the elements of a text or picture array refer to, leaving out null
// ones. The handles are copied but remain owned by the array; other kinds give an empty list.
std::vector<Handle> ElementBlocks(const VariableRecord& rec) {
  std::vector<Handle> out;
  if (rec.kind != quill::kTextArray && rec.kind != quill::kPictureArray) return out;
  Handle data = rec.v.array.data;
  if (!data || !tb::memdebug::IsLiveHandle(data)) return out;
  // The real format is irrelevant here, since text and picture elements have the same size in
  // both.
  int s = ArrayElementSize(rec.kind, false);
  tb::Size size = tb::GetHandleSize(data);
  std::int32_t n = std::max<std::int32_t>(0, rec.v.array.count);
  // The second condition ends the walk at the last element that fits the block, even if count
  // claims more.
  for (std::int32_t i = 0; i <= n && tb::Size(i + 1) * s <= size; ++i) {
    Handle h;
    if (rec.kind == quill::kTextArray) {
      TextArrayElement e;
      std::memcpy(&e, *data + tb::Size(i) * s, sizeof e);
      h = e.block;
    } else {
      std::memcpy(&h, *data + tb::Size(i) * s, sizeof h);
    }
    if (h) out.push_back(h);
  }
  return out;
}

Slot::Slot(Slot&& o) noexcept : rec_(o.rec_) {
  std::memset(&o.rec_, 0, sizeof o.rec_);
  // Zeroing alone would leave kind 0, which is kAlpha. With the source undefined and its handles
  // gone, one slot owns the blocks and they are not disposed twice.
  o.rec_.kind = quill::kUndefined;
}

Slot& Slot::operator=(Slot&& o) noexcept {
  // Without this test a self-move would dispose the slot's own blocks and then wipe its record.
  if (this != &o) {
    Release();
    rec_ = o.rec_;
    std::memset(&o.rec_, 0, sizeof o.rec_);
    o.rec_.kind = quill::kUndefined;
  }
  return *this;
}

// Disposes the blocks but leaves their handles in rec_, so each caller must overwrite the record
// straight afterwards.
void Slot::Release() {
  int k = rec_.kind;
  if (k == quill::kText) {
    DisposeLive(rec_.v.text.block);
  } else if (IsBlockKind(k)) {
    DisposeLive(rec_.v.block.block);
  } else if (quill::IsArrayKind(k)) {
    // Element blocks go first, because their handles are stored in the data block disposed on the
    // next line.
    for (Handle h : ElementBlocks(rec_)) DisposeLive(h);
    DisposeLive(rec_.v.array.data);
  }
}

// Forgets the record without disposing anything; blocks still owned must be released first, as
// Clear does.
void Slot::Reset() {
  std::memset(&rec_, 0, sizeof rec_);
  rec_.kind = quill::kUndefined;
}

void Slot::Clear() {
  Release();
  Reset();
}

// Replaces the slot's content, making fresh blocks from the value's bytes. Array kinds end up
// undefined here; SetArray handles those.
void Slot::SetValue(const Value& v) {
  Clear();
  rec_.kind = std::int8_t(v.kind);
  switch (v.kind) {
    case quill::kReal: rec_.v.real = v.number; break;
    case quill::kText:
      rec_.v.text.block = NewBlock(v.bytes);
      // The length field has 16 bits, so it stops at 65535: for 70000 bytes the block holds them
      // all, but GetValue returns the first 65535.
      rec_.v.text.length = std::uint16_t(std::min<size_t>(v.bytes.size(), 0xFFFF));
      break;
    case quill::kDate: rec_.v.date = v.date; break;
    case quill::kBoolean: rec_.v.boolean = v.integer ? 1 : 0; break;
    case quill::kInteger: {
      // The union has no 16-bit member, so the integer is placed in its first two bytes; GetValue
      // reads it back the same way.
      std::int16_t s = std::int16_t(v.integer);
      std::memcpy(&rec_.v, &s, 2);
      break;
    }
    case quill::kLongInt:
    case quill::kTime: rec_.v.longValue = v.integer; break;
    case quill::kPicture:
    case quill::kBlockVar:
    case quill::kRawBlock:
      rec_.v.block.block = NewBlock(v.bytes);
      rec_.v.block.size = std::int32_t(v.bytes.size());
      break;
    case quill::kAlpha:
    case quill::kString: {
      // No declared width means the full 255. Alpha shares the string member but is held to 80, so
      // an alpha without a width gets 80.
      int max = v.width > 0 ? v.width : 255;
      if (v.kind == quill::kAlpha) max = std::min(max, 80);
      rec_.v.string.maxLength = std::int16_t(max);
      size_t n = Utf8Fit(v.bytes, size_t(max));
      rec_.v.string.value[0] = Byte(n);
      std::memcpy(rec_.v.string.value + 1, v.bytes.data(), n);
      break;
    }
    default: rec_.kind = quill::kUndefined; break;
  }
}

Value Slot::GetValue() const {
  Value v;
  v.kind = ValueKind(rec_.kind);
  switch (rec_.kind) {
    case quill::kReal: v.number = rec_.v.real; break;
    // The record's length decides how much is text, limited by BlockBytes to what the block really
    // holds.
    case quill::kText: v.bytes = BlockBytes(rec_.v.text.block, rec_.v.text.length); break;
    case quill::kDate: v.date = rec_.v.date; break;
    case quill::kBoolean: v.integer = rec_.v.boolean ? 1 : 0; break;
    case quill::kInteger: {
      std::int16_t s;
      std::memcpy(&s, &rec_.v, 2);
      v.integer = s;
      break;
    }
    case quill::kLongInt:
    case quill::kTime: v.integer = rec_.v.longValue; break;
    case quill::kPicture:
    case quill::kBlockVar:
    case quill::kRawBlock: v.bytes = BlockBytes(rec_.v.block.block); break;
    case quill::kAlpha:
    case quill::kString:
      v.width = rec_.v.string.maxLength;
      v.bytes.assign(reinterpret_cast<const char*>(rec_.v.string.value + 1), rec_.v.string.value[0]);
      break;
    default: v.kind = quill::kUndefined; break;
  }
  return v;
}

// Builds the data block completely before touching the record. If its allocation fails, the slot
// stays undefined as Clear left it. GetArray must be given the same ext to read the reals back.
void Slot::SetArray(const ArrayValue& a, bool ext) {
  Clear();
  int kind = a.kind;
  if (!quill::IsArrayKind(kind)) return;
  std::int32_t count = a.count();
  std::vector<Value> elems = a.elements;
  // Element 0 must exist even in an empty array, since the loops below run from 0 to count
  // inclusive.
  if (elems.empty()) elems.resize(1);
  Handle data = nullptr;
  if (kind == quill::kBooleanArray) {
    // The block starts zeroed, so the loop sets bits for true elements and need not clear the
    // others.
    data = tb::NewHandleClear(count / 8 + 1);
    if (!data) return;
    // Bits fill each byte from the low end: element 10 is bit 2 of byte 1, mask 0x04.
    for (std::int32_t i = 0; i <= count; ++i)
      if (elems[i].integer) (*data)[i / 8] |= Byte(1u << (i % 8));
  } else if (kind == quill::kStringArray) {
    int width = std::clamp<int>(a.width > 0 ? a.width : 255, 1, 255);
    // One byte more than the width, for the length: width 20 gives 21-byte elements, so element 2
    // starts at 2 + 2 * 21 = 44.
    std::int16_t s = std::int16_t(width + 1);
    data = tb::NewHandleClear(2 + tb::Size(count + 1) * s);
    if (!data) return;
    std::memcpy(*data, &s, 2);
    for (std::int32_t i = 0; i <= count; ++i) {
      Byte* e = *data + 2 + tb::Size(i) * s;
      size_t n = Utf8Fit(elems[i].bytes, size_t(width));
      e[0] = Byte(n);
      std::memcpy(e + 1, elems[i].bytes.data(), n);
    }
  } else {
    int s = ArrayElementSize(kind, ext);
    data = tb::NewHandleClear(tb::Size(count + 1) * s);
    if (!data) return;
    for (std::int32_t i = 0; i <= count; ++i) {
      const Value& v = elems[i];
      // Element blocks are made before the pointer into the data is taken:
      // allocation may move nothing of `data`, but keep the habit.
      Handle block = nullptr;
      if (kind == quill::kTextArray || kind == quill::kPictureArray) block = NewBlock(v.bytes);
      Byte* e = *data + tb::Size(i) * s;
      switch (kind) {
        case quill::kRealArray:
          // In the extended layout the native double fills the first 8 of the 10 bytes and the
          // other two stay zero; otherwise the element is stored most significant byte first.
          if (ext) std::memcpy(e, &v.number, 8);
          else DoubleToHostForm(v.number, e);
          break;
        case quill::kIntegerArray: {
          std::int16_t x = std::int16_t(v.integer);
          std::memcpy(e, &x, 2);
          break;
        }
        case quill::kLongIntArray: std::memcpy(e, &v.integer, 4); break;
        case quill::kDateArray: std::memcpy(e, &v.date, sizeof(HostDate)); break;
        case quill::kTextArray: {
          TextArrayElement t{std::uint16_t(std::min<size_t>(v.bytes.size(), 0xFFFF)), block};
          // Copied as bytes because elements are packed and may lie at addresses not aligned for a
          // handle.
          std::memcpy(e, &t, sizeof t);
          break;
        }
        case quill::kPictureArray: std::memcpy(e, &block, sizeof block); break;
        default: break;
      }
    }
  }
  rec_.kind = std::int8_t(kind);
  rec_.v.array.count = count;
  rec_.v.array.data = data;
  // The selected element is kept within 0 to count and within its 16-bit field: with count 40000,
  // a selection of 35000 becomes 32767.
  rec_.v.array.current = std::int16_t(std::clamp<std::int32_t>(a.current, 0, std::min(count, 32767)));
}

std::int32_t Slot::ArrayCount() const {
  return quill::IsArrayKind(rec_.kind) ? rec_.v.array.count : 0;
}

// Copies the array out and leaves the slot unchanged. A missing or disposed data block gives a
// single default element, so callers find element 0 for every array kind.
ArrayValue Slot::GetArray(bool ext) const {
  ArrayValue a;
  a.kind = ValueKind(rec_.kind);
  if (!quill::IsArrayKind(rec_.kind)) return a;
  a.current = rec_.v.array.current;
  Handle data = rec_.v.array.data;
  std::int32_t count = rec_.v.array.count;
  if (!data || !tb::memdebug::IsLiveHandle(data) || count < 0) {
    a.elements.resize(1);
    return a;
  }
  tb::Size size = tb::GetHandleSize(data);
  tb::Size need = NeededSize(rec_.kind, count, data, ext);
  // With count -1 the loop does not run, and the array ends up with one default element.
  if (need < 0 || need > size) count = -1;  // inconsistent: show nothing rather than read past the end
  ValueKind ek = ElementKind(rec_.kind);
  int strSize = rec_.kind == quill::kStringArray ? StringElementSize(data) : 0;
  if (rec_.kind == quill::kStringArray) a.width = std::int16_t(std::max(0, strSize - 1));
  int s = ArrayElementSize(rec_.kind, ext);
  for (std::int32_t i = 0; i <= count; ++i) {
    Value v;
    v.kind = ek;
    const Byte* e = *data;
    switch (rec_.kind) {
      case quill::kBooleanArray: v.integer = (e[i / 8] >> (i % 8)) & 1; break;
      case quill::kStringArray: {
        const Byte* p = e + 2 + tb::Size(i) * strSize;
        // A stored length larger than the element's room is cut, so the read stays out of the next
        // element.
        int n = std::min<int>(p[0], strSize - 1);
        v.bytes.assign(reinterpret_cast<const char*>(p + 1), size_t(n));
        v.width = std::int16_t(strSize - 1);
        break;
      }
      case quill::kRealArray:
        if (ext) std::memcpy(&v.number, e + tb::Size(i) * s, 8);
        else v.number = HostFormToDouble(e + tb::Size(i) * s);
        break;
      case quill::kIntegerArray: {
        std::int16_t x;
        std::memcpy(&x, e + tb::Size(i) * s, 2);
        v.integer = x;
        break;
      }
      case quill::kLongIntArray: std::memcpy(&v.integer, e + tb::Size(i) * s, 4); break;
      case quill::kDateArray: std::memcpy(&v.date, e + tb::Size(i) * s, sizeof(HostDate)); break;
      case quill::kTextArray: {
        TextArrayElement t;
        std::memcpy(&t, e + tb::Size(i) * s, sizeof t);
        v.bytes = BlockBytes(t.block, t.length);
        break;
      }
      case quill::kPictureArray: {
        Handle h;
        std::memcpy(&h, e + tb::Size(i) * s, sizeof h);
        v.bytes = BlockBytes(h);
        break;
      }
      default: break;
    }
    a.elements.push_back(std::move(v));
  }
  if (a.elements.empty()) a.elements.resize(1);
  return a;
}

// Takes ownership of the blocks in a record filled in elsewhere. All checks come before the first
// disposal or write, so on false the slot is unchanged and has taken nothing over.
bool Slot::Adopt(const VariableRecord& in, bool ext) {
  int k = in.kind;
  if (quill::IsArrayKind(k)) {
    Handle data = in.v.array.data;
    if (!data || !tb::memdebug::IsLiveHandle(data)) return false;
    // The block must be large enough for the claimed count, because later reads rely on the two
    // agreeing.
    tb::Size need = NeededSize(k, in.v.array.count, data, ext);
    if (need < 0 || need > tb::GetHandleSize(data)) return false;
    if (in.v.array.current < 0 || in.v.array.current > in.v.array.count) return false;
    if (quill::IsArrayKind(rec_.kind) && rec_.v.array.data == data) {
      // Same block, grown or changed in place by the plug-in: element blocks
      // that are no longer referenced were disposed by whoever replaced them.
      rec_.kind = std::int8_t(k);
      rec_.v.array.count = in.v.array.count;
      rec_.v.array.current = in.v.array.current;
      return true;
    }
    // A different block: the old one and the element blocks the new one does
    // not share go.
    std::vector<Handle> keep = ElementBlocks(in);
    // The new array may have been built around some of the old element blocks; disposing those
    // would leave dead handles in it.
    std::set<Handle> keepSet(keep.begin(), keep.end());
    if (quill::IsArrayKind(rec_.kind)) {
      for (Handle h : ElementBlocks(rec_))
        if (!keepSet.count(h)) DisposeLive(h);
      DisposeLive(rec_.v.array.data);
    } else {
      Release();
    }
    std::memset(&rec_, 0, sizeof rec_);
    rec_.kind = std::int8_t(k);
    rec_.v.array.count = in.v.array.count;
    rec_.v.array.data = data;
    rec_.v.array.current = in.v.array.current;
    return true;
  }

  Handle newBlock = nullptr;
  if (k == quill::kText) newBlock = in.v.text.block;
  else if (IsBlockKind(k)) newBlock = in.v.block.block;
  // A null block is accepted as an empty value; a handle that is no longer live is refused.
  if (newBlock && !tb::memdebug::IsLiveHandle(newBlock)) return false;

  Handle oldBlock = nullptr;
  if (rec_.kind == quill::kText) oldBlock = rec_.v.text.block;
  else if (IsBlockKind(rec_.kind)) oldBlock = rec_.v.block.block;

  // Must be saved now, since the record is wiped below and the old maximum is needed at the end.
  std::int16_t oldMax = rec_.kind == quill::kString ? rec_.v.string.maxLength : 0;
  // When the plug-in changed the text or data within the same block, Release would dispose the
  // very block being adopted.
  if (oldBlock && oldBlock == newBlock) {
    std::memset(&rec_, 0, sizeof rec_);  // the block stays: it is the new value's
  } else {
    Release();
    std::memset(&rec_, 0, sizeof rec_);
  }
  rec_ = in;
  if (k == quill::kText && newBlock) {
    // The text is the block's first `length` bytes; the block is trimmed to it.
    tb::Size size = tb::GetHandleSize(newBlock);
    // Length 5 with a 12-byte block shrinks the block to 5; length 12 with a 5-byte block lowers
    // the length to 5. Either way length and block size agree afterwards.
    if (rec_.v.text.length < size) tb::SetHandleSize(newBlock, rec_.v.text.length);
    else if (rec_.v.text.length > size && size <= 0xFFFF) rec_.v.text.length = std::uint16_t(size);
  } else if (k == quill::kText) {
    rec_.v.text.length = 0;
  } else if (IsBlockKind(k)) {
    // The size is taken from the block itself, not from what the incoming record claims.
    rec_.v.block.size = newBlock ? std::int32_t(tb::GetHandleSize(newBlock)) : 0;
  } else if (k == quill::kString) {
    // A string variable keeps its declared maximum length.
    std::int16_t max = oldMax > 0 ? oldMax : (in.v.string.maxLength > 0 ? in.v.string.maxLength : 255);
    if (max > 255) max = 255;
    rec_.v.string.maxLength = max;
    if (rec_.v.string.value[0] > max) rec_.v.string.value[0] = Byte(max);
  }
  return true;
}

}  // namespace hostsim
