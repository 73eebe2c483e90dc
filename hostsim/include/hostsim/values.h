// Values of the substitute host as C++ sees them, and the slot record in which
// the host stores every variable and field.
//
// A Slot is a VariableRecord that owns the Toolbox blocks it refers to: the text
// block of a text value, the block of a picture or raw data value, the data
// block of an array (with the text blocks of a text array's elements). The
// layouts inside the blocks are exactly the ones the plug-in reads and writes:
//
//   real array      8-byte elements in the host's real form (big-endian IEEE),
//                   or 10-byte elements (native double + 2 zero bytes) with
//                   extended reals
//   integer array   16-bit elements        long integer array   32-bit elements
//   date array      HostDate (day, month, year)
//   text array      TextArrayElement (16-bit length, text block)
//   string array    2-byte header holding the element size s, then elements of
//                   s bytes, each a counted string of at most s - 1 characters
//   boolean array   element n is bit (n mod 8) of byte (n div 8)
//   picture array   one block reference per element
//
// An array of count c holds the elements 0 to c (element 0 is not counted).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quill/abi.h"

namespace hostsim {

using quill::HostDate;
using quill::ValueKind;
using quill::VariableRecord;

// A scalar host value. `bytes` holds alpha and string values, texts, pictures
// and raw blocks; `number` reals; `integer` integers, long integers, times and
// booleans (0/1); `date` dates.
struct Value {
  ValueKind kind = quill::kUndefined;
  double number = 0;
  std::int32_t integer = 0;
  HostDate date{0, 0, 0};
  std::string bytes;
  std::int16_t width = 0;  // maximum length of a string variable, alpha length of a field

  static Value Undefined() { return Value{}; }
  static Value Real(double d);
  static Value Long(std::int32_t v);
  static Value Integer(std::int16_t v);
  static Value Time(std::int32_t seconds);
  static Value Boolean(bool b);
  static Value Date(int year, int month, int day);
  static Value Text(std::string s);
  static Value String(std::string s, int maxLength = 255);
  static Value Alpha(std::string s, int length = 80);
  static Value Picture(std::string bytes);
  static Value Block(std::string bytes, ValueKind kind = quill::kRawBlock);

  bool operator==(const Value& o) const {
    return kind == o.kind && number == o.number && integer == o.integer && date.day == o.date.day &&
           date.month == o.date.month && date.year == o.date.year && bytes == o.bytes;
  }
};

// An array value: elements 0 to count (element 0 included).
struct ArrayValue {
  ValueKind kind = quill::kLongIntArray;
  std::int16_t current = 0;
  std::int16_t width = 0;         // string arrays: maximum characters per element
  std::vector<Value> elements;    // elements[0] is element 0; count = size() - 1

  std::int32_t count() const { return elements.empty() ? 0 : std::int32_t(elements.size()) - 1; }
};

// Element size of an array kind in this host's data blocks (0: no elements).
// String arrays read their size from the data block's header instead.
int ArrayElementSize(int kind, bool extendedReals);

// The scalar kind of one element of an array kind (kText for kind 18, ...).
ValueKind ElementKind(int arrayKind);

// Bytes of `s` that fit in `max` without splitting a UTF-8 character.
size_t Utf8Fit(const std::string& s, size_t max);

// Host form of reals: big-endian IEEE 754.
void DoubleToHostForm(double d, tb::Byte out[8]);
double HostFormToDouble(const tb::Byte in[8]);

// Dates as "YYYY-MM-DD" ("0000-00-00" for the empty date). Parsing accepts
// that form only; nullopt otherwise.
std::string DateText(const HostDate& d);
std::optional<HostDate> ParseDate(const std::string& s);

// A VariableRecord owning its blocks. Move-only.
class Slot {
 public:
  Slot() { Reset(); }
  ~Slot() { Release(); }
  Slot(Slot&& o) noexcept;
  Slot& operator=(Slot&& o) noexcept;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  VariableRecord& rec() { return rec_; }
  const VariableRecord& rec() const { return rec_; }
  int kind() const { return rec_.kind; }

  // Builds the slot's blocks from a value (any previous content is released).
  void SetValue(const Value& v);
  void SetArray(const ArrayValue& a, bool extendedReals);
  // Reads the value back (scalars) or the whole array.
  Value GetValue() const;
  ArrayValue GetArray(bool extendedReals) const;
  // Element count of an array slot, 0 otherwise.
  std::int32_t ArrayCount() const;

  // Takes a record handed in by the plug-in (commands 18, 20, 126): the blocks it
  // refers to become the slot's; blocks of the old value that the new one no
  // longer uses are disposed. Returns false (slot unchanged) when the record is
  // inconsistent: an array whose data block is missing or too small for its count.
  bool Adopt(const VariableRecord& in, bool extendedReals);

  // Disposes every owned block and empties the slot (kind undefined).
  void Clear();

 private:
  void Release();
  void Reset();  // empty record, nothing released (the record held no blocks)
  VariableRecord rec_;
};

// Host blocks: a new relocatable block holding `bytes` (nullptr without memory);
// the first n bytes of a live block (all of it when n is -1 or beyond its size,
// nothing for a null or dead handle); disposing a block only when it is live.
tb::Handle NewBlock(const std::string& bytes);
std::string BlockBytes(tb::Handle h, tb::Size n = -1);
void DisposeLive(tb::Handle h);

// Blocks of an array record's data that are owned through it (text array
// element blocks, picture array element blocks).
std::vector<tb::Handle> ElementBlocks(const VariableRecord& rec);

}  // namespace hostsim
