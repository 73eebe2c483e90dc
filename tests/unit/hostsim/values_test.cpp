// The host's value slots: array data blocks in the exact layouts the plug-in
// reads and writes, the real form, dates, and adoption of records handed in.
#include <gtest/gtest.h>

#include <cstring>

#include "hostsim/values.h"
#include "toolbox/memory.h"

using namespace hostsim;
using quill::TextArrayElement;
using tb::Byte;
using tb::Handle;

namespace {

// Element 0 of the vector is the array's element zero, which the count leaves out: three values
// make an array with a count of 2. Only the string array tests pass a width.
ArrayValue MakeArray(ValueKind kind, std::vector<Value> elems, int width = 0, int current = 0) {
  ArrayValue a;
  a.kind = kind;
  a.width = std::int16_t(width);
  a.current = std::int16_t(current);
  a.elements = std::move(elems);
  return a;
}

}  // namespace

// 1.0 has the biased exponent 1023, so its sign and exponent bits are 0x3FF and the bytes start 3F
// F0. -2.5 is -1.25 * 2^1: sign and exponent give 0xC00, the fraction .25 gives the next digit 4,
// hence C0 04.
TEST(HostRealForm, IsBigEndianIeee) {
  Byte out[8];
  DoubleToHostForm(1.0, out);
  const Byte one[8] = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(out, one, 8));
  DoubleToHostForm(-2.5, out);
  EXPECT_EQ(out[0], 0xC0);
  EXPECT_EQ(out[1], 0x04);
  EXPECT_DOUBLE_EQ(HostFormToDouble(out), -2.5);
}

TEST(HostDates, TextAndParse) {
  // HostDate lists day, month, year, while the text runs year first.
  EXPECT_EQ(DateText(HostDate{5, 1, 1999}), "1999-01-05");
  EXPECT_EQ(DateText(HostDate{0, 0, 0}), "0000-00-00");
  auto d = ParseDate("2024-02-29");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->day, 29);
  EXPECT_EQ(d->month, 2);
  EXPECT_EQ(d->year, 2024);
  // The all-zero date parses, yet a zero day beside a real year and month is refused below.
  EXPECT_TRUE(ParseDate("0000-00-00"));
  for (const char* bad : {"2024-13-01", "2024-1-1", "yesterday", "", "2024-01-00"}) EXPECT_FALSE(ParseDate(bad)) << bad;
}

TEST(SlotArrays, RealArrayHoldsHostFormElements) {
  Slot s;
  s.SetArray(MakeArray(quill::kRealArray, {Value::Real(0), Value::Real(1.0), Value::Real(-2.5)}, 0, 2), false);
  const auto& r = s.rec();
  EXPECT_EQ(r.kind, quill::kRealArray);
  EXPECT_EQ(r.v.array.count, 2);
  EXPECT_EQ(r.v.array.current, 2);
  // The block has room for elements 0 to 2, one more than the count.
  ASSERT_EQ(tb::GetHandleSize(r.v.array.data), 3 * 8);
  const Byte* d = *r.v.array.data;
  // Element 1 starts at byte 8, after the eight bytes of element 0.
  EXPECT_EQ(d[8], 0x3F);
  EXPECT_EQ(d[9], 0xF0);
  EXPECT_DOUBLE_EQ(HostFormToDouble(d + 16), -2.5);
  ArrayValue back = s.GetArray(false);
  EXPECT_EQ(back.count(), 2);
  EXPECT_DOUBLE_EQ(back.elements[2].number, -2.5);
}

TEST(SlotArrays, ExtendedRealsAreTenBytesNativeFirst) {
  Slot s;
  s.SetArray(MakeArray(quill::kRealArray, {Value::Real(0), Value::Real(3.25)}), true);
  ASSERT_EQ(tb::GetHandleSize(s.rec().v.array.data), 2 * 10);
  double d;
  // Element 1 starts at byte 10 and its first eight bytes are a double in the machine's own byte
  // order, so a plain copy reads it without HostFormToDouble.
  std::memcpy(&d, *s.rec().v.array.data + 10, 8);
  EXPECT_DOUBLE_EQ(d, 3.25);
  EXPECT_DOUBLE_EQ(s.GetArray(true).elements[1].number, 3.25);
}

TEST(SlotArrays, StringArrayHasElementSizeHeader) {
  Slot s;
  s.SetArray(MakeArray(quill::kStringArray, {Value::String(""), Value::String("abc"), Value::String("toolongvalue")}, 5),
             false);
  Handle data = s.rec().v.array.data;
  std::int16_t size;
  std::memcpy(&size, *data, 2);
  EXPECT_EQ(size, 6);  // 5 characters and the length byte
  ASSERT_EQ(tb::GetHandleSize(data), 2 + 3 * 6);
  // Skips the two-byte size header and the six bytes of element 0.
  const Byte* e1 = *data + 2 + 6;
  EXPECT_EQ(e1[0], 3);
  EXPECT_EQ(0, std::memcmp(e1 + 1, "abc", 3));
  const Byte* e2 = *data + 2 + 12;
  EXPECT_EQ(e2[0], 5);  // cut to the width
  ArrayValue back = s.GetArray(false);
  EXPECT_EQ(back.width, 5);
  EXPECT_EQ(back.elements[2].bytes, "toolo");
}

TEST(SlotArrays, BooleanArrayIsBits) {
  std::vector<Value> e(10, Value::Boolean(false));
  e[1] = Value::Boolean(true);
  e[8] = Value::Boolean(true);
  e[9] = Value::Boolean(true);
  Slot s;
  s.SetArray(MakeArray(quill::kBooleanArray, e), false);
  EXPECT_EQ(s.rec().v.array.count, 9);
  Handle data = s.rec().v.array.data;
  // Ten elements, 0 to 9, need ten bits and so two bytes.
  ASSERT_EQ(tb::GetHandleSize(data), 9 / 8 + 1);
  // Bits fill each byte from the lowest up: element 1 is 0x02 in byte 0, and elements 8 and 9 are
  // 0x01 and 0x02 in byte 1, together 0x03.
  EXPECT_EQ((*data)[0], 0x02);
  EXPECT_EQ((*data)[1], 0x03);
  ArrayValue back = s.GetArray(false);
  EXPECT_EQ(back.elements[8].integer, 1);
  EXPECT_EQ(back.elements[7].integer, 0);
}

TEST(SlotArrays, TextArrayElementsAreLengthAndBlock) {
  Slot s;
  s.SetArray(MakeArray(quill::kTextArray, {Value::Text(""), Value::Text("hello"), Value::Text("é")}), false);
  Handle data = s.rec().v.array.data;
  ASSERT_EQ(tb::GetHandleSize(data), tb::Size(3 * sizeof(TextArrayElement)));
  TextArrayElement e;
  std::memcpy(&e, *data + sizeof(TextArrayElement), sizeof e);
  EXPECT_EQ(e.length, 5);
  ASSERT_NE(e.block, nullptr);
  // The block holds the bare characters; the length stands only in the element.
  EXPECT_EQ(0, std::memcmp(*e.block, "hello", 5));
  EXPECT_EQ(s.GetArray(false).elements[2].bytes, "é");
}

// These arrays have no header, so element 1 lies one element size in: at byte 2, 4 or 6.
TEST(SlotArrays, IntegerLongAndDateElements) {
  Slot i, l, d;
  i.SetArray(MakeArray(quill::kIntegerArray, {Value::Integer(0), Value::Integer(-7)}), false);
  l.SetArray(MakeArray(quill::kLongIntArray, {Value::Long(0), Value::Long(100000)}), false);
  d.SetArray(MakeArray(quill::kDateArray, {Value::Date(0, 0, 0), Value::Date(1999, 12, 31)}), false);
  std::int16_t iv;
  std::memcpy(&iv, *i.rec().v.array.data + 2, 2);
  EXPECT_EQ(iv, -7);
  std::int32_t lv;
  std::memcpy(&lv, *l.rec().v.array.data + 4, 4);
  EXPECT_EQ(lv, 100000);
  HostDate hd;
  std::memcpy(&hd, *d.rec().v.array.data + 6, 6);
  EXPECT_EQ(hd.day, 31);
  EXPECT_EQ(hd.month, 12);
  EXPECT_EQ(hd.year, 1999);
}

TEST(SlotAdopt, GrownArrayInSameBlockIsTaken) {
  Slot s;
  s.SetArray(MakeArray(quill::kLongIntArray, {Value::Long(0)}), false);
  // The copied record holds the same handle as the slot, so resizing through it grows the slot's
  // own block.
  VariableRecord r = s.rec();
  tb::SetHandleSize(r.v.array.data, 2 * 4);
  std::int32_t v = 42;
  // The handle is dereferenced anew because resizing may have moved the block.
  std::memcpy(*r.v.array.data + 4, &v, 4);
  r.v.array.count = 1;
  ASSERT_TRUE(s.Adopt(r, false));
  EXPECT_EQ(s.GetArray(false).elements.at(1).integer, 42);
}

TEST(SlotAdopt, ArrayCountBeyondBlockIsRefused) {
  Slot s;
  s.SetArray(MakeArray(quill::kLongIntArray, {Value::Long(0), Value::Long(5)}), false);
  VariableRecord r = s.rec();
  // A count of 10 would need 11 * 4 = 44 bytes, but the block has 8.
  r.v.array.count = 10;  // the block holds 2 elements
  EXPECT_FALSE(s.Adopt(r, false));
  // A refused record leaves the slot with its former array.
  EXPECT_EQ(s.ArrayCount(), 1);
  r.v.array.count = 1;
  r.v.array.data = nullptr;
  EXPECT_FALSE(s.Adopt(r, false));
}

TEST(SlotAdopt, NewTextBlockReplacesAndDisposesTheOld) {
  Slot s;
  s.SetValue(Value::Text("old"));
  Handle old = s.rec().v.text.block;
  Handle h = tb::NewHandle(8);
  std::memcpy(*h, "new text", 8);
  VariableRecord r;
  std::memset(&r, 0, sizeof r);
  r.kind = quill::kText;
  r.v.text.length = 3;
  r.v.text.block = h;
  // On success the slot takes over h, so the test doesn't dispose of it.
  ASSERT_TRUE(s.Adopt(r, false));
  EXPECT_FALSE(tb::memdebug::IsLiveHandle(old));
  EXPECT_EQ(s.GetValue().bytes, "new");
  EXPECT_EQ(tb::GetHandleSize(h), 3);  // trimmed to the text's length
}

// When the record returns the slot's own block, disposing of the "old" text would destroy the new
// one too.
TEST(SlotAdopt, SameTextBlockIsKept) {
  Slot s;
  s.SetValue(Value::Text("same"));
  VariableRecord r = s.rec();
  ASSERT_TRUE(s.Adopt(r, false));
  EXPECT_TRUE(tb::memdebug::IsLiveHandle(r.v.text.block));
  EXPECT_EQ(s.GetValue().bytes, "same");
}

// The record offers a maximum of 255, but the slot's 4 wins and cuts "abcdef" to "abcd".
TEST(SlotAdopt, StringVariableKeepsItsMaximum) {
  Slot s;
  s.SetValue(Value::String("ab", 4));
  VariableRecord r;
  std::memset(&r, 0, sizeof r);
  r.kind = quill::kString;
  r.v.string.maxLength = 255;
  r.v.string.value[0] = 6;
  std::memcpy(r.v.string.value + 1, "abcdef", 6);
  ASSERT_TRUE(s.Adopt(r, false));
  EXPECT_EQ(s.GetValue().bytes, "abcd");
  EXPECT_EQ(s.rec().v.string.maxLength, 4);
}

TEST(SlotOwnership, ClearReleasesEveryBlock) {
  std::size_t before = tb::memdebug::LiveHandles();
  {
    Slot s;
    s.SetArray(MakeArray(quill::kTextArray, {Value::Text("a"), Value::Text("b"), Value::Text("c")}), false);
    // One block for the array data and one for each of the three texts.
    EXPECT_EQ(tb::memdebug::LiveHandles(), before + 4);
    Slot t = std::move(s);
    // Moving hands the blocks over without copying them; s must then release nothing, or the
    // scope's end would dispose of them twice.
    EXPECT_EQ(tb::memdebug::LiveHandles(), before + 4);
  }
  EXPECT_EQ(tb::memdebug::LiveHandles(), before);
  EXPECT_EQ(tb::memdebug::DoubleDisposals(), 0u);
}

TEST(HostText, CutsNeverSplitACharacter) {
  // "Chloé" is 6 bytes: a cut to 5 keeps "Chlo", not half of the é.
  EXPECT_EQ(Value::String("Chloé", 5).bytes, "Chlo");
  EXPECT_EQ(Value::Alpha("Chloé", 5).bytes, "Chlo");
  EXPECT_EQ(Value::String("Chloé", 6).bytes, "Chloé");
  Slot s;
  // The value's own limit of 255 lets "Chloé" through whole, so the cut seen here comes from
  // storing it at the array's width of 5.
  s.SetArray(ArrayValue{quill::kStringArray, 0, 5, {Value::String(""), Value::String("Chloé", 255)}}, false);
  EXPECT_EQ(s.GetArray(false).elements[1].bytes, "Chlo");
}
