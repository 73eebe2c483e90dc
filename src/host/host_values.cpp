/*
 * Moves values between C buffers and the host by filling a zeroed request block, passing it to
 * HostCall and reading the same block afterwards. Variable requests pass through CallVariable,
 * which chooses the host command from the name's prefix. Array changes follow a fixed order: read
 * the record with block->ref pointing at it, change its data block in memory, then send the same
 * block back with WriteArrayRecord, so the record must stay at its address until then. For a run
 * of appends, ReserveArrayElements must succeed before PutReservedElement, and FitArrayRecord
 * trims the rest. HostInfo() supplies the shared state: the two prefixes and whether a real
 * element takes 8 or 10 bytes.
 */
#include "host/host_values.h"

#include <cstring>

#include "errors/error_codes.h"
#include "host/host_call.h"
#include "host/host_state.h"
#include "text/counted.h"
#include "toolbox/memory.h"
#include "toolbox/text.h"

namespace quill {

namespace {

constexpr int kStringArrayHeader = 2;
// Low bit first: boolean element 10 lives in byte 10 / 8 = 1 under mask 10 % 8 = 2, which is the
// value 4.
constexpr Byte kBitMask[8] = {1, 2, 4, 8, 16, 32, 64, 128};

// Table-level requests pass field 0. The rest of the block stays zero, so a caller sets just the
// extra inputs its command needs.
HostBlock BlockForField(std::int16_t table, std::int16_t field) {
  HostBlock b = NewHostBlock();
  b.int1 = table;
  b.int2 = field;
  return b;
}

// Prefix routing for GetVariable/SetVariable.
void CallVariable(HostBlock* block, std::int16_t plainCommand, std::int16_t sharedCommand) {
  const HostState& state = HostInfo();
  Byte* name = block->name;
  const Byte* prefix = nullptr;
  // The first match wins, so prefix 2 takes precedence when both fit. The length test comes first
  // so that a name shorter than the prefix is rejected before its bytes are compared.
  for (const Byte* candidate : {state.variablePrefix2, state.variablePrefix1}) {
    if (candidate[0] <= name[0] && std::memcmp(name + 1, candidate + 1, candidate[0]) == 0) {
      prefix = candidate;
      break;
    }
  }
  if (prefix == nullptr) {
    HostCall(plainCommand, block);
    return;
  }
  const int p = prefix[0];
  const int n = name[0];
  // The source and destination overlap, hence memmove. With a 2-byte prefix and a 5-byte name, the
  // last 3 bytes slide to the front and the length byte becomes 3.
  std::memmove(name + 1, name + 1 + p, static_cast<std::size_t>(n - p));
  name[0] = static_cast<Byte>(n - p);
  HostCall(sharedCommand, block);
  // The host may have written the name field: put the caller's name back whole.
  Byte bare[kCountedStorage];
  std::memcpy(bare, name + 1, static_cast<std::size_t>(n - p));
  std::memcpy(name + 1, prefix + 1, static_cast<std::size_t>(p));
  std::memcpy(name + 1 + p, bare, static_cast<std::size_t>(n - p));
  name[0] = static_cast<Byte>(n);
}

// Reads a named variable into `record`; false on a host error.
bool ReadVariable(const Byte* name, VariableRecord* record) {
  HostBlock b = NewHostBlock();
  CopyCounted(name, b.name);
  // The record is cleared first, so a field the host leaves unwritten reads as zero and not as
  // stack contents. It belongs to the caller and outlives the local block that points to it.
  std::memset(record, 0, sizeof(*record));
  b.ref = record;
  GetVariable(&b);
  return b.error == 0;
}

// The value initialiser leaves hour, minute, second and fraction at zero, so a date becomes
// midnight of that day.
SQL_TIMESTAMP_STRUCT DateStamp(const HostDate& d) {
  SQL_TIMESTAMP_STRUCT t{};
  t.year = d.year;
  t.month = static_cast<SQLUSMALLINT>(d.month);
  t.day = static_cast<SQLUSMALLINT>(d.day);
  return t;
}

// Splits a count of seconds: 3725 gives hour 1, minute 2 (125 / 60) and second 5. Year, month and
// day stay zero, because the host's time carries no date.
SQL_TIMESTAMP_STRUCT TimeStamp(std::int32_t seconds) {
  SQL_TIMESTAMP_STRUCT t{};
  t.hour = static_cast<SQLUSMALLINT>(seconds / 3600);
  t.minute = static_cast<SQLUSMALLINT>((seconds % 3600) / 60);
  t.second = static_cast<SQLUSMALLINT>(seconds % 60);
  return t;
}

// Copies bytes instead of assigning through a cast pointer, so dst needs no particular alignment.
// It must have room for sizeof(T) bytes, and the caller has to know which T the value's kind leads
// to.
template <typename T>
void Store(void* dst, const T& value) {
  std::memcpy(dst, &value, sizeof(T));
}

// Address of element `element` of an array record, or nullptr when the array
// has no data block or the element lies outside its data.
const Byte* ArrayElementAt(const VariableRecord& r, std::int32_t element, int size) {
  const Handle data = r.v.array.data;
  if (data == nullptr || *data == nullptr || size <= 0) return nullptr;
  // Element 0 passes because it has storage although it is not counted: a count of 3 admits
  // elements 0 to 3.
  if (element < 0 || element > r.v.array.count) return nullptr;
  const tb::Size offset = static_cast<tb::Size>(element) * size;
  // Checks the real block size as well as the count, so a record that claims more than its block
  // holds gives nullptr. Element 3 of size 8 occupies bytes 24 to 31 and needs a block of at least
  // 32. The returned pointer leads into a relocatable block, so use it before anything resizes
  // that block.
  if (offset + size > tb::GetHandleSize(data)) return nullptr;
  return *data + offset;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tables and fields.

std::int16_t CountTables() {
  HostBlock b = NewHostBlock();
  HostCall(kHostCountTables, &b);
  // An error reads as zero tables, so a caller that loops up to the count simply does nothing.
  return b.error != 0 ? 0 : static_cast<std::int16_t>(b.answer1);
}

std::int16_t CountFields(std::int16_t table) {
  HostBlock b = BlockForField(table, 0);
  HostCall(kHostCountFields, &b);
  return b.error != 0 ? 0 : static_cast<std::int16_t>(b.answer1);
}

void GetTableName(std::int16_t table, Byte* dst) {
  HostBlock b = BlockForField(table, 0);
  HostCall(kHostTableName, &b);
  if (b.error != 0) {
    dst[0] = 0;
    return;
  }
  CopyCounted(b.name, dst);
}

void GetBracketedTableName(std::int16_t table, Byte* dst) {
  GetTableName(table, dst);
  BracketCounted(dst);
}

void GetFieldName(std::int16_t table, std::int16_t field, Byte* dst) {
  HostBlock b = BlockForField(table, field);
  HostCall(kHostFieldInfo, &b);
  if (b.error != 0) b.name[0] = 0;
  CopyCounted(b.name, dst);
}

bool GetQualifiedFieldName(Byte* dst, std::int16_t table, std::int16_t field, std::int16_t* kind) {
  HostBlock b = BlockForField(table, field);
  HostCall(kHostFieldInfo, &b);
  if (b.error != 0) b.name[0] = 0;
  // The kind is stored before the length test, so it is written even when the combined name turns
  // out too long and the answer is false.
  if (kind != nullptr) *kind = static_cast<std::int16_t>(b.answer1);
  Byte fieldName[kCountedStorage];
  CopyCounted(b.name, fieldName);
  Byte tableName[kCountedStorage];
  GetTableName(table, tableName);
  // The 2 stands for the brackets. A table name of 200 bytes with a field name of 53 gives exactly
  // 255 and fits; with 54 it gives 256 and is refused.
  if (tableName[0] + fieldName[0] + 2 > kCountedMax) {
    dst[0] = 0;
    return false;
  }
  CopyCounted(tableName, dst);
  // Brackets go on while dst holds the table name alone; after the append they would enclose the
  // field name too.
  BracketCounted(dst);
  AppendCounted(fieldName, dst);
  return true;
}

std::int16_t GetFieldKind(std::int16_t table, std::int16_t field) {
  HostBlock b = BlockForField(table, field);
  HostCall(kHostFieldInfo, &b);
  return static_cast<std::int16_t>(b.answer1);
}

void GetFieldInfo(std::int16_t table, std::int16_t field, FieldInfo* info) {
  HostBlock b = BlockForField(table, field);
  HostCall(kHostFieldInfo, &b);
  *info = FieldInfo();
  // The result was already reset to its defaults, so an error leaves an empty name and the
  // undefined kind instead of values from an earlier use of the structure.
  if (b.error != 0) return;
  CopyCounted(b.name, info->name);
  info->kind = static_cast<std::int16_t>(b.answer1);
  info->alphaLength = static_cast<std::int16_t>(b.answer2);
  info->indexed = b.shortValue != 0;
  info->attributes1 = b.arg3;
  info->attributes2 = b.arg4;
}

bool CreateHostTable(const Byte* name, Handle record) {
  HostBlock b = NewHostBlock();
  CopyCounted(name, b.name);
  b.ref = record;
  HostCall(kHostCreateTable, &b);
  return b.error == 0;
}

void ResolveFieldName(const Byte* reference, std::int16_t* table, std::int16_t* field) {
  HostBlock b = NewHostBlock();
  CopyCounted(reference, b.name);
  HostCall(kHostResolveField, &b);
  // A zero in either number counts as unresolved, so the caller gets a full pair or two zeros,
  // never a table without its field.
  if (b.error != 0 || b.int1 == 0 || b.int2 == 0) {
    *table = 0;
    *field = 0;
    return;
  }
  *table = b.int1;
  *field = b.int2;
}

// ---------------------------------------------------------------------------
// Variables.

void GetVariable(HostBlock* block) { CallVariable(block, kHostGetVariable, kHostGetSharedVariable); }

void SetVariable(HostBlock* block) { CallVariable(block, kHostSetVariable, kHostSetSharedVariable); }

std::int16_t GetVariableKind(const Byte* name) {
  VariableRecord r;
  if (!ReadVariable(name, &r)) return kUndefined;
  return r.kind;
}

std::int16_t ArrayElementSize(const VariableRecord& record) {
  switch (record.kind) {
    case kRealArray:
      return HostInfo().hostRealsExtended ? 10 : 8;
    case kIntegerArray:
      return 2;
    case kLongIntArray:
      return 4;
    case kDateArray:
      return sizeof(HostDate);
    case kTextArray:
      return sizeof(TextArrayElement);
    case kStringArray: {
      const Handle data = record.v.array.data;
      // A missing block, or one too short for its header, gives 0, the same answer as a kind
      // without element transfer. AppendElementSize tells the two apart by looking at the kind.
      if (data == nullptr || *data == nullptr || tb::GetHandleSize(data) < kStringArrayHeader) return 0;
      std::int16_t size;
      std::memcpy(&size, *data, sizeof(size));
      return size < 0 ? 0 : size;
    }
    default:
      return 0;  // booleans are bits; 13, 19, 20 and scalars have no element transfer
  }
}

namespace {

// Reads the array variable `name` into *r through *b (b->ref addresses r, so
// the block can write it back); false when there is no such array or it has
// no data block.
bool ReadArrayVariable(const Byte* name, HostBlock* b, VariableRecord* r) {
  *b = NewHostBlock();
  CopyCounted(name, b->name);
  std::memset(r, 0, sizeof(*r));
  b->ref = r;
  GetVariable(b);
  // The append and remove steps use the data handle without testing it again, so a record must
  // pass this test before it reaches them.
  return b->error == 0 && IsArrayKind(r->kind) && r->v.array.data != nullptr;
}

}  // namespace

bool ReadArrayRecord(const Byte* name, HostBlock* block, VariableRecord* record) {
  return ReadArrayVariable(name, block, record);
}

namespace {

// Size of the data block of an array of `count` elements, as an append sizes it.
tb::Size ArrayDataSize(const VariableRecord& r, std::int32_t count, int s) {
  // Sizes cover elements 0 to count, hence the extra one. Boolean with count 10 takes 10 / 8 + 1 =
  // 2 bytes; 8-byte reals with count 3 take 4 * 8 = 32; strings of size 16 with count 3 take 2 + 4
  // * 16 = 66.
  if (r.kind == kBooleanArray) return (count / 8) + 1;
  const int header = r.kind == kStringArray ? kStringArrayHeader : 0;
  return header + static_cast<tb::Size>(count + 1) * s;
}

// Stores `value` as element `index` of a data block that holds it, in the
// array's layout (see AppendArrayElement). `oldSize`: the size of the block
// before it grew to hold the element (a boolean array clears a new byte).
void StoreArrayElement(const VariableRecord& r, std::int32_t index, void* value, int s,
                       tb::Size oldSize, HostBlock* realBlock) {
  Byte* bytes = *r.v.array.data;
  if (r.kind == kBooleanArray) {
    const tb::Size at = index / 8;
    // The element stored is the new last one, so a byte it opens holds no other live bits and can
    // be cleared whole. The second test covers a byte that the resize has just added while the
    // index is no multiple of 8: index 9 with an old size of 1 lands in byte 1, whose contents are
    // undefined.
    if (index % 8 == 0 || at >= oldSize) bytes[at] = 0;
    if (*static_cast<const Byte*>(value) != 0) {
      bytes[at] |= kBitMask[index % 8];
    } else {
      bytes[at] &= static_cast<Byte>(~kBitMask[index % 8]);
    }
    return;
  }
  const int header = r.kind == kStringArray ? kStringArrayHeader : 0;
  Byte* element = bytes + header + static_cast<tb::Size>(index) * s;
  if (r.kind == kRealArray) {
    // The conversion writes the host's form over the caller's own buffer. Passing that buffer in
    // again without refilling it with a native double would convert it twice.
    if (!HostInfo().hostRealsExtended) {
      double d;
      std::memcpy(&d, value, sizeof(d));
      if (realBlock) {
        DoubleToHostRealBytes(d, static_cast<Byte*>(value), realBlock);
      } else {
        DoubleToHostRealBytes(d, static_cast<Byte*>(value));
      }
      std::memcpy(element, value, 8);
    } else {
      // Extended element: the native double, then 2 zero bytes (the caller
      // gives only 8).
      std::memcpy(element, value, 8);
      std::memset(element + 8, 0, static_cast<std::size_t>(s - 8));
    }
  } else if (r.kind == kStringArray) {
    // The stored string has at most s - 1 bytes; never split a character.
    auto* text = static_cast<Byte*>(value);
    // One byte of each element is the length, and a counted string cannot exceed 255. With s = 16
    // the room is 15, so a 20-byte text is cut to 15 bytes or slightly fewer when a character
    // straddles the limit.
    const int room = s - 1 > kCountedMax ? kCountedMax : s - 1;
    if (text[0] > room) text[0] = static_cast<Byte>(tb::Utf8CutLength(text + 1, room));
    const int n = text[0] + 1 < s ? text[0] + 1 : s;  // the counted string, then zeros
    std::memcpy(element, text, static_cast<std::size_t>(n));
    std::memset(element + n, 0, static_cast<std::size_t>(s - n));
  } else {
    std::memcpy(element, value, static_cast<std::size_t>(s));
  }
}

// The element size of an append to `r` in *s: kErrNoExchange for a kind
// without element transfer or not `expectedKind`.
ErrorCode AppendElementSize(const VariableRecord& r, std::int16_t expectedKind, int* s) {
  // A negative expectedKind accepts any kind. The check matters because value is untyped: its
  // bytes are read in the layout of the record's kind.
  if (expectedKind >= 0 && r.kind != expectedKind) return kErrNoExchange;
  *s = ArrayElementSize(r);
  // A string array without room for a character takes empty elements.
  if (r.kind != kBooleanArray && *s == 0 && r.kind != kStringArray) return kErrNoExchange;
  return kNoError;
}

// Element `index` of a block that holds it (see StoreArrayElement); a string
// array without room for a character stores nothing.
void PutElement(VariableRecord& r, std::int32_t index, void* value, int s, tb::Size oldSize,
                HostBlock* realBlock = nullptr) {
  if (r.kind == kStringArray && s == 0) {
    static_cast<Byte*>(value)[0] = 0;
  } else {
    StoreArrayElement(r, index, value, s, oldSize, realBlock);
  }
  // Moving the count is the last step, so the record counts the element only once its bytes are in
  // place. Storing at an index below the count would drop the elements after it.
  r.v.array.count = index;
}

}  // namespace

// Needs a record whose data handle is not null, as ReadArrayRecord ensures. If the kind is refused
// or the resize fails, the count and the caller's value are unchanged.
ErrorCode AppendToArrayRecord(VariableRecord& r, void* value, std::int16_t expectedKind) {
  int s = 0;
  if (const ErrorCode e = AppendElementSize(r, expectedKind, &s); e != kNoError) return e;
  const std::int32_t count = r.v.array.count + 1;  // number of the new element
  const Handle data = r.v.array.data;
  // Taken before the resize, because StoreArrayElement needs the old size to recognise a boolean
  // byte that was just added.
  const tb::Size oldSize = tb::GetHandleSize(data);
  tb::SetHandleSize(data, ArrayDataSize(r, count, s));
  if (tb::MemError() != tb::noErr) {
    return kErrArrayGrow;
  }
  PutElement(r, count, value, s, oldSize);
  return kNoError;
}

// Leaves the count alone; PutReservedElement advances it one element at a time. For 4-byte
// elements with a count of 2 and 5 extra, the block must hold elements 0 to 7, which is 32 bytes.
ErrorCode ReserveArrayElements(VariableRecord& r, std::int32_t extra, std::int16_t expectedKind) {
  int s = 0;
  if (const ErrorCode e = AppendElementSize(r, expectedKind, &s); e != kNoError) return e;
  const Handle data = r.v.array.data;
  const tb::Size oldSize = tb::GetHandleSize(data);
  const tb::Size newSize = ArrayDataSize(r, r.v.array.count + extra, s);
  // A block that is already large enough is kept, so this step never shrinks one and repeated
  // reservations are harmless.
  if (newSize <= oldSize) return kNoError;
  tb::SetHandleSize(data, newSize);
  if (tb::MemError() != tb::noErr) return kErrArrayGrow;
  // New bytes of a boolean array start clear, as an append leaves them.
  if (r.kind == kBooleanArray) std::memset(*data + oldSize, 0, std::size_t(newSize - oldSize));
  return kNoError;
}

void PutReservedElement(VariableRecord& r, void* value, HostBlock* realBlock) {
  // Neither the room nor the kind is checked here, so an earlier successful reservation must cover
  // this element. The current block size goes in as the old size, which means the new-byte test in
  // StoreArrayElement does not fire; boolean arrays rely on the reservation having cleared the
  // added bytes.
  PutElement(r, r.v.array.count + 1, value, ArrayElementSize(r),
             tb::GetHandleSize(r.v.array.data), realBlock);
}

void FitArrayRecord(VariableRecord& r) {
  int s = 0;
  // Passing -1 accepts whatever kind the record has. A kind without element transfer has no
  // computable size, so its block is left as it is.
  if (AppendElementSize(r, -1, &s) != kNoError) return;
  const tb::Size size = ArrayDataSize(r, r.v.array.count, s);
  // Only ever shrinks. With 4-byte elements, a reservation of 32 bytes and a final count of 4, the
  // block goes down to 5 * 4 = 20 bytes.
  if (size < tb::GetHandleSize(r.v.array.data)) tb::SetHandleSize(r.v.array.data, size);
}

ErrorCode RemoveLastFromArrayRecord(VariableRecord& r, bool* changed) {
  *changed = false;
  const bool boolean = r.kind == kBooleanArray;
  const int s = ArrayElementSize(r);
  // Boolean arrays also report size 0, so they are excluded by kind before a zero size is treated
  // as a refusal.
  if (!boolean && s == 0) {
    return kErrNoExchange;
  }
  const std::int32_t count = r.v.array.count;  // number of the element taken back
  // An empty array is no error, but *changed stays false, which tells the caller that there is
  // nothing to write back.
  if (count <= 0) {
    return kNoError;
  }
  const Handle data = r.v.array.data;
  const int header = r.kind == kStringArray ? kStringArrayHeader : 0;
  if (boolean) {
    const tb::Size at = count / 8;
    // Clears the bit because the byte may stay in use: going from count 10 to 9 keeps byte 1, and
    // only bit 2 of it is dropped.
    if (at < tb::GetHandleSize(data)) (*data)[at] &= static_cast<Byte>(~kBitMask[count % 8]);
  } else if (r.kind == kTextArray) {
    const tb::Size at = static_cast<tb::Size>(count) * s;
    if (at + s <= tb::GetHandleSize(data)) {
      TextArrayElement e;
      std::memcpy(&e, *data + at, sizeof(e));
      // The element owns a separate text block, and this has to happen before the shrink below,
      // which discards the only reference to it. Zeroing the slot keeps a disposed reference from
      // remaining if the block stays larger.
      tb::DisposeHandle(e.block);
      std::memset(*data + at, 0, sizeof(e));
    }
  }
  // The data block of an array one element shorter, as AppendArrayElement
  // sized it; a block left larger still holds the array.
  const tb::Size newSize =
      boolean ? ((count - 1) / 8) + 1 : header + static_cast<tb::Size>(count) * s;
  // With 8-byte elements, going from count 3 to 2 leaves elements 0 to 2, so 24 bytes remain.
  // Boolean arrays lose a byte only at a boundary: count 8 needs 2 bytes, count 7 needs 1.
  if (newSize < tb::GetHandleSize(data)) tb::SetHandleSize(data, newSize);

  r.v.array.count = count - 1;
  // Keeps the selection inside the array: with 5 elements and the fifth current, both numbers
  // become 4.
  if (r.v.array.current > r.v.array.count) {
    r.v.array.current = static_cast<std::int16_t>(r.v.array.count);
  }
  *changed = true;
  return kNoError;
}

void WriteArrayRecord(HostBlock* block) {
  block->flag398 = 0;
  // The block is the one used for the read and may have been through other steps since, so the
  // error field is reset before the next host call. block->ref must still point at a live record.
  block->error = 0;
  SetVariable(block);
}

ErrorCode AppendArrayElement(const Byte* name, void* value, std::int16_t expectedKind) {
  HostBlock b;
  VariableRecord r;
  if (!ReadArrayVariable(name, &b, &r)) return kErrNoArrayData;
  if (const ErrorCode e = AppendToArrayRecord(r, value, expectedKind); e != kNoError) return e;
  // The data block has already changed at this point, but the new count exists only in the local
  // record until this call. b.ref points to r, so both must remain in scope here.
  WriteArrayRecord(&b);
  return kNoError;
}

ErrorCode RemoveLastArrayElement(const Byte* name) {
  HostBlock b;
  VariableRecord r;
  if (!ReadArrayVariable(name, &b, &r)) return kErrNoArrayData;
  bool changed = false;
  if (const ErrorCode e = RemoveLastFromArrayRecord(r, &changed); e != kNoError) return e;
  // An array that was already empty is not sent back, which saves a host call that would change
  // nothing.
  if (changed) WriteArrayRecord(&b);
  return kNoError;
}

bool ReadVariableValue(const Byte* name, void* dst, std::int32_t element) {
  VariableRecord r;
  if (!ReadVariable(name, &r)) return false;
  return ReadRecordValue(r, dst, element);
}

bool ReadRecordValue(const VariableRecord& r, void* dst, std::int32_t element) {
  const int s = ArrayElementSize(r);
  const Byte* at = nullptr;
  if (IsArrayKind(r.kind)) {
    // Zero asks for the current element. If that is zero too, nothing is selected and the read
    // fails instead of returning the uncounted element 0.
    if (element == 0) element = r.v.array.current;
    if (element == 0) return false;
    at = ArrayElementAt(r, element, s);
    if (at == nullptr) return false;
  }
  switch (r.kind) {
    case kReal:
      Store(dst, r.v.real);
      return true;
    case kRealArray: {
      double d;
      // Extended elements hold a native double in their first 8 bytes, as StoreArrayElement writes
      // them, so they need no conversion. The 8-byte host form has to go through the host.
      if (HostInfo().hostRealsExtended) {
        std::memcpy(&d, at, sizeof(d));
      } else {
        d = HostRealBytesToDouble(at);
      }
      Store(dst, d);
      return true;
    }
    case kLongInt:
      Store(dst, r.v.longValue);
      return true;
    case kIntegerArray:
    case kLongIntArray:
      // The width comes from the element size, 2 bytes for integers and 4 for long integers, so
      // dst must match the array's kind.
      std::memcpy(dst, at, static_cast<std::size_t>(s));
      return true;
    case kDate:
      Store(dst, DateStamp(r.v.date));
      return true;
    case kDateArray: {
      HostDate d;
      std::memcpy(&d, at, sizeof(d));
      Store(dst, DateStamp(d));
      return true;
    }
    case kTime:
      Store(dst, TimeStamp(r.v.longValue));
      return true;
    // Text and string arrays also end here, even when the element exists: they have no fixed-size
    // C value. RecordBlock serves text and text arrays.
    default:
      return false;
  }
}

bool ReadFieldValue(std::int16_t table, std::int16_t field, void* dst) {
  HostBlock b = BlockForField(table, field);
  HostCall(kHostGetField, &b);
  if (b.error != 0) return false;
  // The kind in answer1 decides which slot of the block holds the value, so it must be examined
  // before any slot is read. Times share the long integer slot and arrive as seconds.
  switch (b.answer1) {
    case kReal:
      Store(dst, b.real);
      return true;
    case kInteger:
      Store(dst, b.shortValue);
      return true;
    case kLongInt:
      Store(dst, b.longValue);
      return true;
    case kDate:
      Store(dst, DateStamp(b.date));
      return true;
    case kTime:
      Store(dst, TimeStamp(b.longValue));
      return true;
    default:
      return false;
  }
}

Handle GetFieldText(std::int16_t table, std::int16_t field, std::uint16_t* length) {
  HostBlock b = BlockForField(table, field);
  HostCall(kHostGetField, &b);
  // On failure *length is left untouched, so the caller should test the returned handle before
  // using it.
  if (b.error != 0 || b.answer1 != kText) return nullptr;
  if (length != nullptr) *length = b.textLength;
  return b.textBlock;
}

Handle GetFieldPicture(std::int16_t table, std::int16_t field) {
  HostBlock b = BlockForField(table, field);
  HostCall(kHostGetField, &b);
  if (b.error != 0 || b.answer1 != kPicture) return nullptr;
  return b.textBlock;
}

Handle GetFieldBlock(std::int16_t table, std::int16_t field) {
  HostBlock b = BlockForField(table, field);
  HostCall(kHostGetField, &b);
  if (b.error != 0 || (b.answer1 != kPicture && b.answer1 != kRawBlock)) return nullptr;
  return b.textBlock;
}

ErrorCode GetVariableBlock(const Byte* name, Handle* block, bool* copyFlag, std::int32_t* length,
                              std::int32_t element) {
  *block = nullptr;
  *length = 0;
  *copyFlag = true;
  VariableRecord r;
  if (!ReadVariable(name, &r)) return kErrNoTarget;
  return RecordBlock(r, block, copyFlag, length, element);
}

ErrorCode RecordBlock(const VariableRecord& r, Handle* block, bool* copyFlag,
                      std::int32_t* length, std::int32_t element) {
  *block = nullptr;
  *length = 0;
  *copyFlag = true;
  switch (r.kind) {
    case kText:
      *block = r.v.text.block;
      *length = r.v.text.length;
      break;
    case kTextArray: {
      if (element == 0) element = r.v.array.current;
      const Byte* at = element == 0 ? nullptr : ArrayElementAt(r, element, sizeof(TextArrayElement));
      if (at == nullptr) return kErrNoTarget;
      TextArrayElement e;
      // Copied out because the elements are packed: at a size that is no multiple of the pointer
      // size, the block reference inside can fall on an unaligned address.
      std::memcpy(&e, at, sizeof(e));
      *block = e.block;
      *length = e.length;
      break;
    }
    case kPicture:
    case kBlockVar:
    case kRawBlock:
      *block = r.v.block.block;
      *length = r.v.block.block != nullptr ? static_cast<std::int32_t>(tb::GetHandleSize(r.v.block.block)) : 0;
      break;
    default:
      return kErrNoTarget;
  }
  *copyFlag = false;  // the host's own block
  return kNoError;
}

void SetOkVariable(std::int16_t value) {
  static const Byte kOk[] = {2, 'O', 'K'};
  // The record is a local, so b.ref is valid only for the duration of this call. The 16-bit value
  // is widened to fill the long integer slot that matches the kind set below.
  HostBlock b = NewHostBlock();
  CopyCounted(kOk, b.name);
  VariableRecord r;
  std::memset(&r, 0, sizeof(r));
  r.kind = kLongInt;
  r.v.longValue = value;
  b.ref = &r;
  b.flag398 = 1;
  SetVariable(&b);
}

// ---------------------------------------------------------------------------
// Records and named sets.

bool CreateRecord(std::int16_t table) {
  HostBlock b = BlockForField(table, 0);
  b.word400 = 0;
  HostCall(kHostCreateRecord, &b);
  return b.error == 0;
}

bool SaveRecord(std::int16_t table) {
  HostBlock b = BlockForField(table, 0);
  b.word400 = 0;
  HostCall(kHostSaveRecord, &b);
  return b.error == 0;
}

void CreateNamedSet(std::int16_t table) {
  HostBlock b = BlockForField(table, 0);
  CopyCounted(kNamedSetCounted, b.name);
  HostCall(kHostCreateNamedSet, &b);
}

void AddToNamedSet(std::int16_t table, void** setReference) {
  HostBlock b = BlockForField(table, 0);
  b.ref = *setReference;
  // The first call identifies the set by name. Later calls pass the reference the host put in the
  // block, so the caller must keep the same setReference variable through the whole run.
  if (*setReference == nullptr) CopyCounted(kNamedSetCounted, b.name);
  HostCall(kHostAddToNamedSet, &b);
  *setReference = b.ref;
}

void UseNamedSet(std::int16_t table) {
  HostBlock b = BlockForField(table, 0);
  CopyCounted(kNamedSetCounted, b.name);
  HostCall(kHostUseNamedSet, &b);
}

void ClearNamedSet(std::int16_t table) {
  HostBlock b = BlockForField(table, 0);
  CopyCounted(kNamedSetCounted, b.name);
  HostCall(kHostClearNamedSet, &b);
}

// ---------------------------------------------------------------------------
// Reals.

void HostRealToDouble(HostBlock* block) { HostCall(kHostRealToNative, block); }

void DoubleToHostReal(HostBlock* block) { HostCall(kHostNativeToReal, block); }

double HostRealBytesToDouble(const Byte bytes[8]) {
  HostBlock b = NewHostBlock();
  // The bytes may come from the middle of an array's data block, so they are copied in and never
  // read as a double in place.
  std::memcpy(&b.real, bytes, 8);
  HostRealToDouble(&b);
  return b.real;
}

void DoubleToHostRealBytes(double value, Byte bytes[8]) {
  HostBlock b = NewHostBlock();
  DoubleToHostRealBytes(value, bytes, &b);
}

void DoubleToHostRealBytes(double value, Byte bytes[8], HostBlock* block) {
  // The value arrives by copy, so bytes may be the very buffer it was read from; StoreArrayElement
  // relies on this when it converts an element in place.
  block->real = value;
  DoubleToHostReal(block);
  std::memcpy(bytes, &block->real, 8);
}

}  // namespace quill
