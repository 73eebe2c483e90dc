// The value kind traits table, entry by entry, and the type choice and NULL
// functions that read it: every code from 0 to 30 and codes outside that range.
#include "transfer/value_kinds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "toolbox/memory.h"
#include "transfer/type_mapping.h"

namespace quill {
namespace {

using F = KindFamily;
using N = NullForm;
using S = FieldSlot;
using V = VariableSend;

// What one kind is expected to have. Each parameterized test below runs once per Row and checks
// one reader of the traits table against it. The input, parameter and inputRoom values are
// compared only when sendable is true, while output is compared for every row.
struct Row {
  int kind;
  F family;
  bool isArray;
  bool hasElementValue;
  N nullForm;
  S fieldSlot;
  V variableSend;
  bool sendable;
  InputTypes input;
  ParameterType parameter;
  std::int32_t inputRoom;  // InputBufferRoom of the kind's input choice
  OutputTypes output;
};

constexpr TypeChoice C256{kCChar, 256};
constexpr TypeChoice C11{kCChar, 11};
constexpr TypeChoice C32{kCChar, 32};
constexpr TypeChoice C64{kCChar, 64};
constexpr TypeChoice Bytes{kCBinary, 32760};
constexpr TypeChoice DateS{kCDate, 6};
constexpr TypeChoice TimeS{kCTime, 6};
constexpr TypeChoice StampS{kCTimestamp, 16};
// The five places are binary, date, time, timestamp and numeric, in that order. Kind 4, for
// instance, puts DateS second and StampS fourth.
constexpr OutputTypes Chars{C256, C11, C11, C32, C64};
// Filler for rows that are not sendable; the tests do not compare these zeros with anything.
constexpr InputTypes NoInput{0, 0, 0};
constexpr ParameterType NoParameter{0, 0};

// A code that names no kind.
constexpr Row None(int kind) {
  // An unknown code cannot be sent, yet it still has a full set of character output choices,
  // because a result column can be asked about with any code. Kind 20 differs from this only in
  // isArray and hasElementValue.
  return {kind, F::kNone, false, true, N::kNothing, S::kNone, V::kAsText, false, NoInput,
          NoParameter, 0, Chars};
}

// One row per code, since the code becomes the test name and a repeated name stops the run. An
// array kind need not match its single-value counterpart: kind 8 is sent kAsText with timestamp
// C32, but kind 15 is sent as kNumber with StampS. The last line holds codes outside the range,
// including both ends of a 16-bit integer.
const Row kRows[] = {
    {0, F::kCountedString, false, true, N::kEmptyString, S::kAlpha, V::kAsText, true,
     {kCChar, kCChar, 256}, {kSqlChar, 255}, 256, Chars},
    {1, F::kReal, false, true, N::kZeroReal, S::kReal, V::kNumber, true,
     {kCChar, kCDouble, 8}, {kSqlFloat, 8}, 256, {C256, C11, C11, StampS, {kCDouble, 8}}},
    {2, F::kTextBlock, false, true, N::kEmptyText, S::kText, V::kBlock, true,
     {kCChar, kCChar, 32761}, {kSqlLongVarchar, 32761}, 32761, Chars},
    {3, F::kBinaryBlock, false, true, N::kNoBlock, S::kPicture, V::kBlock, true,
     {kCBinary, kCBinary, 32761}, {kSqlLongVarBinary, 32761}, 32761, {Bytes, C11, C11, C32, C64}},
    {4, F::kDate, false, true, N::kEmptyDate, S::kDate, V::kDate, true,
     {kCChar, kCTimestamp, 10}, {kSqlTimestamp, 16}, 256, {C256, DateS, C11, StampS, C64}},
    {5, F::kNone, false, true, N::kNothing, S::kNone, V::kAsText, true,
     {kCChar, kCChar, 256}, {kSqlChar, 255}, 256, Chars},
    {6, F::kBoolean, false, true, N::kFalse, S::kBoolean, V::kAsText, true,
     {kCChar, kCChar, 256}, {kSqlBit, 1}, 256, {C256, C11, C11, C32, {kCBit, 1}}},
    {7, F::kRefused, false, true, N::kRefuse, S::kNone, V::kAsText, true,
     {kCChar, kCChar, 256}, {kSqlChar, 255}, 256, Chars},
    {8, F::kInteger16, false, true, N::kZero16, S::kInteger, V::kAsText, true,
     {kCChar, kCShort, 2}, {kSqlSmallint, 2}, 256, {C256, C11, C11, C32, {kCShort, 2}}},
    {9, F::kLongInteger, false, true, N::kZero32, S::kLong, V::kNumber, true,
     {kCChar, kCLong, 4}, {kSqlInteger, 4}, 256, {C256, C11, C11, StampS, {kCLong, 4}}},
    {10, F::kBinaryBlock, false, true, N::kNoBlock, S::kNone, V::kBlock, true,
     {kCBinary, kCBinary, 32761}, {kSqlLongVarBinary, 32761}, 32761, {Bytes, C11, C11, C32, C64}},
    {11, F::kTime, false, true, N::kZero32, S::kLong, V::kNumber, true,
     {kCChar, kCTime, 10}, {kSqlTime, 8}, 256, {C256, C11, TimeS, StampS, C64}},
    None(12),
    {13, F::kNone, true, false, N::kNothing, S::kNone, V::kAsText, true,
     {kCChar, kCChar, 256}, {kSqlChar, 255}, 256, Chars},
    {14, F::kReal, true, true, N::kZeroReal, S::kNone, V::kNumber, true,
     {kCChar, kCDouble, 8}, {kSqlFloat, 8}, 256, {C256, C11, C11, StampS, {kCDouble, 8}}},
    {15, F::kInteger16, true, true, N::kZero16, S::kNone, V::kNumber, true,
     {kCChar, kCShort, 2}, {kSqlSmallint, 2}, 256, {C256, C11, C11, StampS, {kCShort, 2}}},
    {16, F::kLongInteger, true, true, N::kZero32, S::kNone, V::kNumber, true,
     {kCChar, kCLong, 4}, {kSqlInteger, 4}, 256, {C256, C11, C11, StampS, {kCLong, 4}}},
    {17, F::kDate, true, true, N::kEmptyDate, S::kNone, V::kDate, true,
     {kCChar, kCTimestamp, 10}, {kSqlTimestamp, 16}, 256, {C256, DateS, C11, StampS, C64}},
    {18, F::kTextBlock, true, true, N::kEmptyText, S::kNone, V::kBlock, true,
     {kCChar, kCChar, 32761}, {kSqlLongVarchar, 32761}, 32761, Chars},
    {19, F::kBinaryBlock, true, false, N::kNoBlock, S::kNone, V::kBlock, true,
     {kCBinary, kCBinary, 32761}, {kSqlLongVarBinary, 32761}, 32761, {Bytes, C11, C11, C32, C64}},
    {20, F::kNone, true, false, N::kNothing, S::kNone, V::kAsText, false, NoInput, NoParameter, 0,
     Chars},
    {21, F::kCountedString, true, true, N::kEmptyString, S::kNone, V::kAsText, true,
     {kCChar, kCChar, 256}, {kSqlChar, 255}, 256, Chars},
    {22, F::kBoolean, true, true, N::kFalse, S::kNone, V::kAsText, true,
     {kCChar, kCChar, 256}, {kSqlBit, 1}, 256, {C256, C11, C11, C32, {kCBit, 1}}},
    None(23),
    {24, F::kCountedString, false, true, N::kEmptyString, S::kNone, V::kAsText, true,
     {kCChar, kCChar, 256}, {kSqlChar, 255}, 256, Chars},
    None(25), None(26), None(27), None(28), None(29),
    {30, F::kBinaryBlock, false, true, N::kNoBlock, S::kPicture, V::kBlock, true,
     {kCBinary, kCBinary, 32761}, {kSqlLongVarBinary, 32761}, 32761, {Bytes, C11, C11, C32, C64}},
    None(-1), None(31), None(100), None(-32768), None(32767),
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages; without it a
// Row would be printed as raw bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << "kind " << r.kind; }

// Failures are reported at the lines in here, so the label is what tells which of the caller's
// checks went wrong. Both checks are non-fatal, so a wrong type does not hide a wrong size.
void ExpectChoice(const TypeChoice& got, const TypeChoice& want, const char* what) {
  EXPECT_EQ(got.cType, want.cType) << what;
  EXPECT_EQ(got.size, want.size) << what;
}

class KindTraitsTest : public ::testing::TestWithParam<Row> {};

TEST_P(KindTraitsTest, EntryHoldsTheKindsValues) {
  const Row& r = GetParam();
  // The code goes in as a plain int, and codes such as -1 and 100 must also give a usable entry.
  const KindTraits& t = KindTraitsOf(r.kind);
  EXPECT_EQ(t.family, r.family);
  EXPECT_EQ(t.isArray, r.isArray);
  EXPECT_EQ(t.isArray, IsArrayKind(r.kind));
  EXPECT_EQ(t.hasElementValue, r.hasElementValue);
  EXPECT_EQ(t.nullForm, r.nullForm);
  EXPECT_EQ(t.fieldSlot, r.fieldSlot);
  EXPECT_EQ(t.variableSend, r.variableSend);
  EXPECT_EQ(t.sendable, r.sendable);
  // Must hold for exactly the kinds 3, 10, 19 and 30, and be false for unknown codes.
  EXPECT_EQ(IsBinaryBlockKind(r.kind), r.family == F::kBinaryBlock);
  if (r.sendable) {
    EXPECT_EQ(t.input.textCType, r.input.textCType);
    EXPECT_EQ(t.input.nativeCType, r.input.nativeCType);
    EXPECT_EQ(t.input.size, r.input.size);
    EXPECT_EQ(t.parameter.sqlType, r.parameter.sqlType);
    EXPECT_EQ(t.parameter.columnSize, r.parameter.columnSize);
  }
  ExpectChoice(t.output.binary, r.output.binary, "binary");
  ExpectChoice(t.output.date, r.output.date, "date");
  ExpectChoice(t.output.time, r.output.time, "time");
  ExpectChoice(t.output.timestamp, r.output.timestamp, "timestamp");
  ExpectChoice(t.output.numeric, r.output.numeric, "numeric");
}

TEST_P(KindTraitsTest, ResultColumnTypesFollowTheEntry) {
  const Row& r = GetParam();
  // Every code in kRows fits 16 bits, so the cast keeps its value.
  const std::int16_t kind = std::int16_t(r.kind);
  TypeChoice c{0, 0};
  // Character columns ignore the kind: even a binary block kind gets 256 characters here.
  for (std::int16_t t : {kSqlChar, kSqlVarchar, kSqlWChar, kSqlWVarchar}) {
    ASSERT_TRUE(OutputTypeFor(t, kind, &c));
    ExpectChoice(c, C256, "character");
  }
  // Long character columns ignore the kind too. Their size is one more than the 32760 of Bytes.
  for (std::int16_t t : {kSqlLongVarchar, kSqlWLongVarchar}) {
    ASSERT_TRUE(OutputTypeFor(t, kind, &c));
    ExpectChoice(c, {kCChar, 32761}, "long character");
  }
  for (std::int16_t t : {kSqlBinary, kSqlVarBinary, kSqlLongVarBinary}) {
    ASSERT_TRUE(OutputTypeFor(t, kind, &c));
    ExpectChoice(c, r.output.binary, "binary");
  }
  ASSERT_TRUE(OutputTypeFor(kSqlDate, kind, &c));
  ExpectChoice(c, r.output.date, "date");
  ASSERT_TRUE(OutputTypeFor(kSqlTime, kind, &c));
  ExpectChoice(c, r.output.time, "time");
  ASSERT_TRUE(OutputTypeFor(kSqlTimestamp, kind, &c));
  ExpectChoice(c, r.output.timestamp, "timestamp");
  // The kind decides, not the numeric column type: kind 8 reads all ten types as kCShort of size
  // 2, even kSqlDouble, and kind 4 reads them as 64 characters.
  for (std::int16_t t : {kSqlBit, kSqlTinyint, kSqlBigint, kSqlNumeric, kSqlDecimal, kSqlInteger,
                         kSqlSmallint, kSqlFloat, kSqlReal, kSqlDouble}) {
    ASSERT_TRUE(OutputTypeFor(t, kind, &c));
    ExpectChoice(c, r.output.numeric, "numeric");
  }
}

TEST_P(KindTraitsTest, ParameterTypesFollowTheEntry) {
  const Row& r = GetParam();
  const std::int16_t kind = std::int16_t(r.kind);
  // 77 marks the outputs as untouched, so a refused call that still writes something is noticed.
  TypeChoice text{77, 77}, native{77, 77}, other{77, 77};
  ASSERT_EQ(InputTypeFor(kind, 0, &text), r.sendable);
  ASSERT_EQ(InputTypeFor(kind, 1, &native), r.sendable);
  ASSERT_EQ(InputTypeFor(kind, 2, &other), r.sendable);
  std::int16_t sqlType = 77;
  std::int32_t columnSize = 77;
  ASSERT_EQ(SqlTypeForKind(kind, &sqlType, &columnSize), r.sendable);
  if (!r.sendable) {
    // Nothing is changed for a kind that cannot be sent.
    ExpectChoice(text, {77, 77}, "text");
    ExpectChoice(native, {77, 77}, "native");
    EXPECT_EQ(sqlType, 77);
    EXPECT_EQ(columnSize, 77);
    return;
  }
  // Text and native choices share one size. Kind 1 gives kCChar with 8 for flag 0 and kCDouble
  // with 8 for flag 1.
  ExpectChoice(text, {r.input.textCType, r.input.size}, "text");
  ExpectChoice(native, {r.input.nativeCType, r.input.size}, "native");
  ExpectChoice(other, {r.input.textCType, r.input.size}, "flag 2");  // only 1 means native
  EXPECT_EQ(sqlType, r.parameter.sqlType);
  EXPECT_EQ(columnSize, r.parameter.columnSize);
  // The room can be larger than the size in the choice: kind 1 has size 8 but room 256, while kind
  // 2 has 32761 for both. It must be the same for the text and the native choice.
  EXPECT_EQ(InputBufferRoom(kind, text), r.inputRoom);
  EXPECT_EQ(InputBufferRoom(kind, native), r.inputRoom);
}

// The bytes NullValue writes over a pattern, by the entry's null form.
TEST_P(KindTraitsTest, NullValueWritesTheNullForm) {
  const Row& r = GetParam();
  alignas(8) Byte d[32];
  // A non-zero pattern lets the checks tell a byte set to zero from one left alone.
  std::memset(d, 0x5A, sizeof d);
  NullValue(std::int16_t(r.kind), d, 81);
  int written = 0;  // leading bytes that must be zero
  switch (r.nullForm) {
    // Both forms must leave the whole buffer as it was.
    case N::kNothing: case N::kRefuse: written = 0; break;
    // One zero byte is enough, as the length of a counted string or as false; the bytes after it
    // must stay.
    case N::kEmptyString: case N::kFalse: written = 1; break;
    case N::kZero16: written = 2; break;
    case N::kZero32: written = 4; break;
    case N::kEmptyDate: written = 6; break;
    case N::kZeroReal: written = 8; break;
    // The whole structure must be zero, with any padding, and its size follows the platform's
    // pointer width.
    case N::kNoBlock: written = int(sizeof(HostBlockValue)); break;
    // This form holds a newly made empty handle, not only zeros, so it is checked field by field
    // and returns before the byte loops.
    case N::kEmptyText: {
      HostTextValue v;
      std::memcpy(&v, d, sizeof v);
      EXPECT_EQ(v.length, 0);
      // Fatal, so that the handle calls below are not reached with a null block.
      ASSERT_NE(v.block, nullptr);
      EXPECT_EQ(tb::GetHandleSize(v.block), 0);
      // The caller owns the handle that NullValue made, so it is released here.
      tb::DisposeHandle(v.block);
      EXPECT_EQ(d[sizeof v], 0x5A);
      return;
    }
  }
  // For kZero16, bytes 0 and 1 must be zero and bytes 2 to 31 must still be 0x5A.
  for (int i = 0; i < written; ++i) EXPECT_EQ(d[i], 0) << "byte " << i;
  for (int i = written; i < int(sizeof d); ++i) EXPECT_EQ(d[i], 0x5A) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, KindTraitsTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           const int k = info.param.kind;
                           // Test names may not contain a minus sign, so -1 becomes minus1.
                           return k < 0 ? "minus" + std::to_string(-k) : std::to_string(k);
                         });

// Guards the list itself: a row removed from kRows would otherwise just mean fewer tests, with no
// failure.
TEST(KindTraits, EveryCodeFrom0To30HasARow) {
  std::vector<bool> seen(31, false);
  // Codes outside 0 to 30 are skipped because they would index past the 31 flags.
  for (const Row& r : kRows)
    if (r.kind >= 0 && r.kind <= 30) seen[std::size_t(r.kind)] = true;
  for (int k = 0; k <= 30; ++k) EXPECT_TRUE(seen[std::size_t(k)]) << k;
}

}  // namespace
}  // namespace quill
