// Type choice, conversions, the picture header and the text forms of dates.
#include "transfer/type_mapping.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "entry/plugin_state.h"
#include "toolbox/memory.h"
#include "toolbox/text.h"
#include "transfer/binding.h"
#include "settings/options.h"

namespace quill {
namespace {

// Passed as the length of a value to say that the column was SQL NULL; no data is read then, so
// the source pointer may be null.
constexpr std::int32_t kNull = -1;

// Turns a counted string into a std::string by its length byte, so the comparisons below also
// check the stored length and do not depend on a terminating zero.
std::string Counted(const Byte* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

// ---------------------------------------------------------------------------
// Table 1: result columns.

struct OutputCase {
  // The SQL type and the host kind go into OutputTypeFor; the C type and the size are the answer
  // expected for that pair.
  std::int16_t sqlType;
  std::int16_t kind;
  std::int16_t cType;
  std::int16_t size;
};

class OutputTypeTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputTypeTest, ChoosesCTypeAndSize) {
  const OutputCase& c = GetParam();
  TypeChoice choice{0, 0};
  // A refusal ends the test here, because the two comparisons below would otherwise only look at
  // the zeros the choice started with.
  ASSERT_TRUE(OutputTypeFor(c.sqlType, c.kind, &choice));
  EXPECT_EQ(choice.cType, c.cType) << "sql " << c.sqlType << " kind " << c.kind;
  EXPECT_EQ(choice.size, c.size) << "sql " << c.sqlType << " kind " << c.kind;
}

// A character column is fetched as characters even for a numeric kind: kSqlVarchar into kReal
// gives kCChar with 256 bytes, and ConvertToHost makes the number later. Scalar and array kinds
// usually agree, but not for timestamps: kIntegerArray gets the 16-byte structure, while kInteger
// gets 32 bytes of characters. A time column into kLongInt is also read as characters, unlike a
// timestamp into the same kind.
INSTANTIATE_TEST_SUITE_P(
    Table1, OutputTypeTest,
    ::testing::Values(
        // Character columns: any kind.
        OutputCase{kSqlChar, kAlpha, kCChar, 256}, OutputCase{kSqlVarchar, kReal, kCChar, 256},
        OutputCase{kSqlWChar, kDate, kCChar, 256}, OutputCase{kSqlWVarchar, kText, kCChar, 256},
        OutputCase{kSqlLongVarchar, kText, kCChar, 32761},
        OutputCase{kSqlWLongVarchar, kStringArray, kCChar, 32761},
        // Numeric columns by kind; characters get room for any numeric text.
        OutputCase{kSqlInteger, kReal, kCDouble, 8}, OutputCase{kSqlDecimal, kRealArray, kCDouble, 8},
        OutputCase{kSqlBigint, kLongInt, kCLong, 4}, OutputCase{kSqlSmallint, kLongIntArray, kCLong, 4},
        OutputCase{kSqlTinyint, kInteger, kCShort, 2}, OutputCase{kSqlFloat, kIntegerArray, kCShort, 2},
        OutputCase{kSqlBit, kBoolean, kCBit, 1}, OutputCase{kSqlReal, kBooleanArray, kCBit, 1},
        OutputCase{kSqlDecimal, kText, kCChar, 64}, OutputCase{kSqlNumeric, kAlpha, kCChar, 64},
        OutputCase{kSqlDouble, kStringArray, kCChar, 64}, OutputCase{kSqlInteger, kDate, kCChar, 64},
        // Binary columns.
        OutputCase{kSqlBinary, kPicture, kCBinary, 32760},
        OutputCase{kSqlVarBinary, kBlockVar, kCBinary, 32760},
        OutputCase{kSqlLongVarBinary, kArray19, kCBinary, 32760},
        OutputCase{kSqlLongVarBinary, kRawBlock, kCBinary, 32760},
        OutputCase{kSqlLongVarBinary, kText, kCChar, 256},
        // Dates, times, timestamps.
        OutputCase{kSqlDate, kDate, kCDate, 6}, OutputCase{kSqlDate, kDateArray, kCDate, 6},
        OutputCase{kSqlDate, kText, kCChar, 11}, OutputCase{kSqlTime, kTime, kCTime, 6},
        OutputCase{kSqlTime, kLongInt, kCChar, 11},
        OutputCase{kSqlTimestamp, kDate, kCTimestamp, 16},
        OutputCase{kSqlTimestamp, kDateArray, kCTimestamp, 16},
        OutputCase{kSqlTimestamp, kTime, kCTimestamp, 16},
        OutputCase{kSqlTimestamp, kIntegerArray, kCTimestamp, 16},
        OutputCase{kSqlTimestamp, kLongIntArray, kCTimestamp, 16},
        OutputCase{kSqlTimestamp, kLongInt, kCTimestamp, 16},
        OutputCase{kSqlTimestamp, kReal, kCTimestamp, 16},
        OutputCase{kSqlTimestamp, kRealArray, kCTimestamp, 16},
        OutputCase{kSqlTimestamp, kInteger, kCChar, 32},
        OutputCase{kSqlTimestamp, kText, kCChar, 32}));

TEST(OutputType, RefusesUnknownSqlTypes) {
  TypeChoice c{0, 0};
  for (std::int16_t t : {std::int16_t(0), std::int16_t(-11), std::int16_t(13), std::int16_t(91),
                         std::int16_t(93)})
    EXPECT_FALSE(OutputTypeFor(t, kAlpha, &c)) << t;
}

// Follows one binding through three choices: ordinary precision, very large precision, and a type
// that is refused. ChooseOutputType stores the C type and length in the binding and allocates the
// value buffer, which ReleaseValueBuffer frees and sets back to null.
TEST(OutputType, BindingGetsBufferAndLargePrecisionNumericRoom) {
  ColumnBinding b{};
  b.sqlType = kSqlDecimal;
  b.hostType = kText;
  b.precision = 10;
  ASSERT_EQ(ChooseOutputType(b), kNoError);
  EXPECT_EQ(b.cType, kCChar);
  // Precision 10 would need far less, but numeric text gets at least 64 bytes. The allocation may
  // be larger than the stated length, hence the check for "at least" below.
  EXPECT_EQ(b.bufferLength, 64);
  ASSERT_NE(b.valueBuffer, nullptr);
  EXPECT_GE(tb::GetPtrSize(b.valueBuffer), 64);
  // A 1000-digit numeric keeps all its digits, sign and point.
  b.precision = 1000;
  ASSERT_EQ(ChooseOutputType(b), kNoError);
  // Above the 64-byte minimum the length follows the precision: 1000 digits plus 4 more bytes give
  // 1004.
  EXPECT_EQ(b.bufferLength, 1004);
  ReleaseValueBuffer(b);
  EXPECT_EQ(b.valueBuffer, nullptr);

  // The buffer was released just before, so a null pointer after the refusal shows that nothing
  // was allocated for a type without a transfer.
  b.sqlType = 0;
  EXPECT_EQ(ChooseOutputType(b), kErrNoTransferType);
  EXPECT_EQ(b.valueBuffer, nullptr);
}

// ---------------------------------------------------------------------------
// Table 2 and 3: parameters.

struct InputCase {
  // One row covers both settings of the native flag: nativeType is expected for flag 1 and
  // textType for any other value tried. There is a single size because the flag does not change
  // it.
  std::int16_t kind;
  std::int16_t nativeType;
  std::int16_t textType;
  std::int16_t size;
};

class InputTypeTest : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputTypeTest, ChoosesByNativeFlag) {
  const InputCase& c = GetParam();
  TypeChoice n{0, 0}, t{0, 0};
  ASSERT_TRUE(InputTypeFor(c.kind, 1, &n));
  ASSERT_TRUE(InputTypeFor(c.kind, 0, &t));
  EXPECT_EQ(n.cType, c.nativeType) << c.kind;
  EXPECT_EQ(t.cType, c.textType) << c.kind;
  // The size belongs to the kind, not to the chosen C type: kReal answers 8 both as a double and
  // as characters. The room that text really needs is provided by ChooseInputType when it
  // allocates.
  EXPECT_EQ(n.size, c.size);
  EXPECT_EQ(t.size, c.size);
  // Only 1 means native.
  TypeChoice other{0, 0};
  ASSERT_TRUE(InputTypeFor(c.kind, 2, &other));
  EXPECT_EQ(other.cType, c.textType);
}

// Rows with the same type twice are kinds for which the flag makes no difference, such as strings,
// text and blocks. A native date is sent as kCTimestamp and not as kCDate, while a native time is
// sent as kCTime.
INSTANTIATE_TEST_SUITE_P(
    Table2, InputTypeTest,
    ::testing::Values(InputCase{kAlpha, kCChar, kCChar, 256}, InputCase{kBoolean, kCChar, kCChar, 256},
                      InputCase{kString, kCChar, kCChar, 256},
                      InputCase{kStringArray, kCChar, kCChar, 256},
                      InputCase{kReal, kCDouble, kCChar, 8}, InputCase{kRealArray, kCDouble, kCChar, 8},
                      InputCase{kText, kCChar, kCChar, 32761},
                      InputCase{kTextArray, kCChar, kCChar, 32761},
                      InputCase{kPicture, kCBinary, kCBinary, 32761},
                      InputCase{kBlockVar, kCBinary, kCBinary, 32761},
                      InputCase{kRawBlock, kCBinary, kCBinary, 32761},
                      InputCase{kDate, kCTimestamp, kCChar, 10}, InputCase{kTime, kCTime, kCChar, 10},
                      InputCase{kDateArray, kCTimestamp, kCChar, 10},
                      InputCase{kInteger, kCShort, kCChar, 2}, InputCase{kIntegerArray, kCShort, kCChar, 2},
                      InputCase{kLongInt, kCLong, kCChar, 4}, InputCase{kLongIntArray, kCLong, kCChar, 4}));

TEST(InputType, RefusesKindsWithoutTransfer) {
  TypeChoice c{0, 0};
  for (std::int16_t k : {12, 20, 23, 25, 29, 31}) EXPECT_FALSE(InputTypeFor(k, 0, &c)) << k;
}

// The length in the binding and the storage behind it are different things here. A real sent as
// characters keeps the stated length 8, yet its buffer must hold at least 256 bytes, since the
// text of a number is easily longer than 8 characters.
TEST(InputType, BufferHasRoomForTextOfAnyScalar) {
  ColumnBinding b{};
  b.hostType = kReal;
  b.nativeFlag = 0;
  ASSERT_EQ(ChooseInputType(b), kNoError);
  EXPECT_EQ(b.parameterCType, kCChar);
  EXPECT_EQ(b.bufferLength, 8);
  EXPECT_GE(tb::GetPtrSize(b.valueBuffer), 256);
  // The same binding is used again for a picture, whose buffer must take the largest block value
  // and the header written in front of it.
  b.hostType = kPicture;
  ASSERT_EQ(ChooseInputType(b), kNoError);
  EXPECT_GE(tb::GetPtrSize(b.valueBuffer), kMaxBlockValue + kPictureHeaderSize);
  ReleaseValueBuffer(b);
}

// An unhandled type and a buffer that cannot be allocated are told apart.
TEST(ChooseType, NoTransferTypeAndNoMemoryAreDifferentAnswers) {
  // One binding for each direction, both with kinds that have a transfer, so that the first
  // failure in the loop can only come from the missing memory.
  ColumnBinding out{};
  out.sqlType = kSqlInteger;
  out.hostType = kLongInt;
  ColumnBinding in{};
  in.hostType = kLongInt;
  for (bool input : {false, true}) {
    SCOPED_TRACE(input ? "input" : "output");
    ColumnBinding& b = input ? in : out;
    // Runs the chooser that belongs to the direction; b and input are captured by reference, so
    // later changes to the binding are seen by the next call.
    const auto choose = [&] { return input ? ChooseInputType(b) : ChooseOutputType(b); };
    // With 1 the next allocation fails; 0 switches the failure off again. It is switched off
    // before the checks, so that the second call to choose can succeed on the same binding.
    tb::memdebug::FailAllocationAfter(1);
    const ErrorCode e = choose();
    tb::memdebug::FailAllocationAfter(0);
    EXPECT_EQ(e, kErrNoMemory);
    EXPECT_EQ(b.valueBuffer, nullptr);
    ASSERT_EQ(choose(), kNoError);
    EXPECT_NE(b.valueBuffer, nullptr);
    ReleaseValueBuffer(b);
    // Each direction is refused for its own reason: the output side because SQL type 0 is unknown,
    // the input side because of the kind, as InputTypeFor is given no SQL type.
    b.hostType = kArray20;  // neither sent nor read... as characters
    b.sqlType = 0;
    EXPECT_EQ(choose(), kErrNoTransferType);
    EXPECT_EQ(b.valueBuffer, nullptr);
  }
}

struct DescribeCase {
  // Host kind, then the SQL type and the length that DescribeByKind is expected to store in the
  // binding.
  std::int16_t kind;
  std::int16_t sqlType;
  std::int32_t size;
};

class DescribeByKindTest : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeByKindTest, SetsSqlTypeAndSize) {
  const DescribeCase& c = GetParam();
  ColumnBinding b{};
  b.hostType = c.kind;
  // Both fields start with other contents. No row of Table 3 expects the length 3, so that check
  // passes only if DescribeByKind has written the field.
  b.sqlType = 77;
  b.bufferLength = 3;
  DescribeByKind(b);
  EXPECT_EQ(b.sqlType, c.sqlType) << c.kind;
  EXPECT_EQ(b.bufferLength, c.size) << c.kind;
}

// Strings are described with 255, one less than the 256 bytes InputTypeFor gives them. Dates are
// described as timestamps of 16 bytes, the size the output table uses for the timestamp structure.
INSTANTIATE_TEST_SUITE_P(
    Table3, DescribeByKindTest,
    ::testing::Values(DescribeCase{kAlpha, kSqlChar, 255}, DescribeCase{kString, kSqlChar, 255},
                      DescribeCase{kStringArray, kSqlChar, 255}, DescribeCase{kReal, kSqlFloat, 8},
                      DescribeCase{kRealArray, kSqlFloat, 8},
                      DescribeCase{kText, kSqlLongVarchar, 32761},
                      DescribeCase{kTextArray, kSqlLongVarchar, 32761},
                      DescribeCase{kPicture, kSqlLongVarBinary, 32761},
                      DescribeCase{kBlockVar, kSqlLongVarBinary, 32761},
                      DescribeCase{kRawBlock, kSqlLongVarBinary, 32761},
                      DescribeCase{kDate, kSqlTimestamp, 16}, DescribeCase{kTime, kSqlTime, 8},
                      DescribeCase{kDateArray, kSqlTimestamp, 16}, DescribeCase{kBoolean, kSqlBit, 1},
                      DescribeCase{kInteger, kSqlSmallint, 2}, DescribeCase{kLongInt, kSqlInteger, 4},
                      DescribeCase{kLongIntArray, kSqlInteger, 4}));

// Kind 12 is also one of those InputTypeFor refuses. DescribeByKind has no answer to report, so
// for such a kind the binding must keep the type and length it already had.
TEST(DescribeByKind, LeavesOtherKindsUnchanged) {
  ColumnBinding b{};
  b.hostType = 12;
  b.sqlType = 4;
  b.bufferLength = 9;
  DescribeByKind(b);
  EXPECT_EQ(b.sqlType, 4);
  EXPECT_EQ(b.bufferLength, 9);
}

// ---------------------------------------------------------------------------
// Character data into numbers.

struct LongCase {
  // The text is handed over with its length from strlen, which lets the last two rows below test
  // the limit on the number of characters.
  const char* text;
  std::int32_t value;
};
class CharsToLongTest : public ::testing::TestWithParam<LongCase> {};
TEST_P(CharsToLongTest, Converts) {
  const char* t = GetParam().text;
  EXPECT_EQ(CharsToLong(t, std::int32_t(std::strlen(t))), GetParam().value) << t;
}
// One optional sign, then digits up to the first other character: "0042abc" gives 42 and "12.9"
// gives 12. A leading space or a second sign leaves no digits to read and gives 0. Length counts
// as well: 30 characters ending in 1 still give 1, but with 31 the whole value becomes 0 instead
// of being cut.
INSTANTIATE_TEST_SUITE_P(
    Rules, CharsToLongTest,
    ::testing::Values(LongCase{"0042abc", 42}, LongCase{"-5", -5}, LongCase{"+7", 7},
                      LongCase{"123", 123}, LongCase{"abc", 0}, LongCase{"", 0}, LongCase{"-", 0},
                      LongCase{" 5", 0}, LongCase{"--5", 0}, LongCase{"12.9", 12},
                      LongCase{"2147483647", 2147483647},
                      LongCase{"000000000000000000000000000001", 1},   // 30 characters
                      LongCase{"0000000000000000000000000000001", 0}));  // 31 characters

struct RealCase {
  const char* text;
  double value;
};
class CharsToRealTest : public ::testing::TestWithParam<RealCase> {};
TEST_P(CharsToRealTest, Converts) {
  const char* t = GetParam().text;
  // EXPECT_DOUBLE_EQ accepts a difference of a few units in the last place, so the result need not
  // match the literal bit for bit.
  EXPECT_DOUBLE_EQ(CharsToReal(t, std::int32_t(std::strlen(t))), GetParam().value) << t;
}
// A foreign character ends the number, but a second point makes it invalid: "3.5x" gives 3.5,
// while "1.2.3" gives 0.0. Exponents are not understood, so "1e5" stops at the letter and gives
// 1.0. Digits may be missing on one side of the point, but not on both.
INSTANTIATE_TEST_SUITE_P(Rules, CharsToRealTest,
                         ::testing::Values(RealCase{"12.5", 12.5}, RealCase{"-12.5", -12.5},
                                           RealCase{"+0.25", 0.25}, RealCase{"1.2.3", 0.0},
                                           RealCase{"3.5x", 3.5}, RealCase{"7", 7.0},
                                           RealCase{".5", 0.5}, RealCase{"5.", 5.0},
                                           RealCase{".", 0.0}, RealCase{"x1", 0.0},
                                           RealCase{"", 0.0}, RealCase{"-", 0.0},
                                           RealCase{"1e5", 1.0}));

// ---------------------------------------------------------------------------
// ConvertToHost.

TEST(ConvertToHost, NullGivesTheEmptyValueOfEachKind) {
  Byte d[64];
  // The destination is filled with 0x5A before each conversion, so a zero found afterwards must
  // have been written by ConvertToHost.
  std::memset(d, 0x5A, sizeof d);
  ConvertToHost(kCDouble, nullptr, kNull, 8, kReal, d, 0);
  double r;
  std::memcpy(&r, d, 8);
  EXPECT_EQ(r, 0.0);

  std::memset(d, 0x5A, sizeof d);
  // For a string kind the empty value is just a length byte of 0; the characters behind it do not
  // matter.
  ConvertToHost(kCChar, nullptr, kNull, 256, kAlpha, d, 81);
  EXPECT_EQ(d[0], 0);

  std::memset(d, 0x5A, sizeof d);
  ConvertToHost(kCDate, nullptr, kNull, 6, kDate, d, 0);
  HostDate date;
  std::memcpy(&date, d, sizeof date);
  EXPECT_EQ(date.day, 0);
  EXPECT_EQ(date.month, 0);
  EXPECT_EQ(date.year, 0);

  std::memset(d, 0x5A, sizeof d);
  // An empty picture is size 0 with a null block, so there is nothing to dispose of. Text differs,
  // as the next case shows.
  ConvertToHost(kCBinary, nullptr, kNull, 32760, kPicture, d, 0);
  HostBlockValue pic;
  std::memcpy(&pic, d, sizeof pic);
  EXPECT_EQ(pic.size, 0);
  EXPECT_EQ(pic.block, nullptr);

  std::memset(d, 0x5A, sizeof d);
  // NULL text still gets a real handle, of size 0, and whoever receives the value must dispose of
  // it.
  ConvertToHost(kCChar, nullptr, kNull, 256, kText, d, 0);
  HostTextValue text;
  std::memcpy(&text, d, sizeof text);
  EXPECT_EQ(text.length, 0);
  ASSERT_NE(text.block, nullptr);
  EXPECT_EQ(tb::GetHandleSize(text.block), 0);
  tb::DisposeHandle(text.block);

  for (std::int16_t k : {kBoolean, kBooleanArray}) {
    std::memset(d, 0x5A, sizeof d);
    ConvertToHost(kCBit, nullptr, kNull, 1, k, d, 0);
    EXPECT_EQ(d[0], 0);
  }
  std::memset(d, 0x5A, sizeof d);
  ConvertToHost(kCShort, nullptr, kNull, 2, kInteger, d, 0);
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(d[1], 0);
  EXPECT_EQ(d[2], 0x5A);  // 16 bits only
  // kTime is tested along with the long integers because a host time is a 32-bit count of seconds,
  // with 0 as its empty value.
  for (std::int16_t k : {kLongInt, kLongIntArray, kTime}) {
    std::memset(d, 0x5A, sizeof d);
    ConvertToHost(kCLong, nullptr, kNull, 4, k, d, 0);
    std::int32_t v;
    std::memcpy(&v, d, 4);
    EXPECT_EQ(v, 0);
  }
}

TEST(ConvertToHost, NumbersCopyAndZeroLengthGivesZero) {
  Byte d[16];
  std::int32_t l = 123456;
  ConvertToHost(kCLong, &l, 4, 4, kLongInt, d, 0);
  std::int32_t out;
  std::memcpy(&out, d, 4);
  EXPECT_EQ(out, 123456);
  // The source still holds 123456, but with a length of 0 the result must be 0 and not the old
  // contents of the buffer.
  ConvertToHost(kCLong, &l, 0, 4, kLongInt, d, 0);
  std::memcpy(&out, d, 4);
  EXPECT_EQ(out, 0);
  double x = -2.5;
  // Array kinds convert one element and write it exactly as the matching scalar kind does.
  ConvertToHost(kCDouble, &x, 8, 8, kRealArray, d, 0);
  double y;
  std::memcpy(&y, d, 8);
  EXPECT_EQ(y, -2.5);
  std::int16_t s = -300;
  ConvertToHost(kCShort, &s, 2, 2, kIntegerArray, d, 0);
  std::int16_t t;
  std::memcpy(&t, d, 2);
  EXPECT_EQ(t, -300);
  // A bit is normalised and not copied: any value other than 0, here 7, should arrive as 1.
  Byte bit = 7;
  ConvertToHost(kCBit, &bit, 1, 1, kBoolean, d, 0);
  EXPECT_EQ(d[0], 1);
}

TEST(ConvertToHost, DatesTimesAndTimestamps) {
  Byte d[16];
  // OdbcDate is filled as year, month, day, whereas HostDate runs day, month, year. The fields
  // must be moved one by one; copying the bytes would mix them up.
  OdbcDate od{1999, 12, 31};
  ConvertToHost(kCDate, &od, 6, 6, kDate, d, 0);
  HostDate hd;
  std::memcpy(&hd, d, sizeof hd);
  EXPECT_EQ(hd.day, 31);
  EXPECT_EQ(hd.month, 12);
  EXPECT_EQ(hd.year, 1999);

  OdbcTime ot{13, 14, 15};
  ConvertToHost(kCTime, &ot, 6, 6, kTime, d, 0);
  std::int32_t secs;
  std::memcpy(&secs, d, 4);
  // A time becomes seconds since midnight: 13:14:15 is 46800 + 840 + 15 = 47655.
  EXPECT_EQ(secs, 13 * 3600 + 14 * 60 + 15);

  // The host kind decides which half of a timestamp is used. Numeric kinds get the time of day,
  // 3600 + 120 + 3 = 3723 seconds, and lose the date; kDateArray gets 29 February 2024 and loses
  // the time.
  OdbcTimestamp ts{2024, 2, 29, 1, 2, 3, 0};
  ConvertToHost(kCTimestamp, &ts, 16, 16, kLongInt, d, 0);
  std::memcpy(&secs, d, 4);
  EXPECT_EQ(secs, 3723);
  ConvertToHost(kCTimestamp, &ts, 16, 16, kDateArray, d, 0);
  std::memcpy(&hd, d, sizeof hd);
  EXPECT_EQ(hd.day, 29);
  EXPECT_EQ(hd.month, 2);
  EXPECT_EQ(hd.year, 2024);
  ConvertToHost(kCTimestamp, &ts, 16, 16, kReal, d, 0);
  double r;
  std::memcpy(&r, d, 8);
  EXPECT_EQ(r, 3723.0);
  ConvertToHost(kCTimestamp, &ts, 16, 16, kInteger, d, 0);
  std::int16_t s;
  std::memcpy(&s, d, 2);
  EXPECT_EQ(s, 3723);
}

TEST(ConvertToHost, CharacterDataByKind) {
  Byte d[300];
  // Imitates a bound character buffer: the text with its terminating zero, padded to 256 bytes,
  // and a length that does not count the zero. All cases write to the same d, and room matters for
  // the string kinds.
  auto conv = [&](const char* text, std::int16_t kind, std::int32_t room = 256) {
    std::vector<char> buf(text, text + std::strlen(text) + 1);
    buf.resize(256, 0);
    ConvertToHost(kCChar, buf.data(), std::int32_t(std::strlen(text)), 256, kind, d, room);
  };
  conv("0042abc", kLongInt);
  std::int32_t l;
  std::memcpy(&l, d, 4);
  EXPECT_EQ(l, 42);
  conv("-5", kLongIntArray);
  std::memcpy(&l, d, 4);
  EXPECT_EQ(l, -5);
  conv("-12.5", kReal);
  double r;
  std::memcpy(&r, d, 8);
  EXPECT_EQ(r, -12.5);
  conv("1.2.3", kRealArray);
  std::memcpy(&r, d, 8);
  EXPECT_EQ(r, 0.0);
  conv("1", kBoolean);
  EXPECT_EQ(d[0], 1);
  // Only the digit form is shown to count as true: "1" gives 1, but the word "true" gives 0.
  conv("true", kBooleanArray);
  EXPECT_EQ(d[0], 0);
  // Characters are not parsed as dates or times. Even a well-formed "1999-01-05" gives the empty
  // date, and "12:00:00" below gives 0 seconds.
  conv("1999-01-05", kDate);
  HostDate hd;
  std::memcpy(&hd, d, sizeof hd);
  EXPECT_EQ(hd.day, 0);
  EXPECT_EQ(hd.month, 0);
  EXPECT_EQ(hd.year, 0);
  conv("12:00:00", kTime);
  std::memcpy(&l, d, 4);
  EXPECT_EQ(l, 0);
  conv("70000", kInteger);
  std::int16_t s;
  std::memcpy(&s, d, 2);
  // The number is read as 32 bits and its low 16 are kept: 70000 - 65536 = 4464.
  EXPECT_EQ(s, std::int16_t(70000 & 0xFFFF));

  // Room includes the length byte, so 6 leaves space for five characters and "hello world" is cut
  // to "hello".
  conv("hello world", kAlpha, 6);
  EXPECT_EQ(Counted(d), "hello");
  conv("hello", kString, 256);
  EXPECT_EQ(Counted(d), "hello");

  conv("some text", kText);
  HostTextValue tv;
  std::memcpy(&tv, d, sizeof tv);
  ASSERT_NE(tv.block, nullptr);
  EXPECT_EQ(tv.length, 9);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(*tv.block), 9), "some text");
  // The handle is exactly as long as the text, with no terminating zero stored, and the test owns
  // it and has to dispose of it.
  EXPECT_EQ(tb::GetHandleSize(tv.block), 9);
  tb::DisposeHandle(tv.block);

  // Character data never gives a picture.
  conv("abc", kPicture);
  HostBlockValue bv;
  std::memcpy(&bv, d, sizeof bv);
  EXPECT_EQ(bv.block, nullptr);
}

// Character data into any picture or block kind: an empty block value, over
// whatever the destination held before.
class CharactersIntoBlockTest : public ::testing::TestWithParam<std::int16_t> {};

TEST_P(CharactersIntoBlockTest, GivesNoBlock) {
  char buf[256] = "abc";
  // Covers ordinary data, an empty value and a length equal to the whole buffer; none of them may
  // produce a block.
  for (std::int32_t length : {3, 0, 256}) {
    alignas(8) Byte d[32];
    std::memset(d, 0x5A, sizeof d);
    ConvertToHost(kCChar, buf, length, 256, GetParam(), d, 0);
    HostBlockValue v;
    std::memcpy(&v, d, sizeof v);
    EXPECT_EQ(v.size, 0) << "length " << length;
    EXPECT_EQ(v.block, nullptr) << "length " << length;
    // The first byte behind the structure must still be 0x5A, which shows that no more than sizeof
    // v bytes were written.
    EXPECT_EQ(d[sizeof v], 0x5A) << "length " << length;
  }
}

INSTANTIATE_TEST_SUITE_P(BlockKinds, CharactersIntoBlockTest,
                         ::testing::Values(kPicture, kBlockVar, kArray19, kRawBlock));

TEST(ConvertToHost, CutsAtCharacterBoundaries) {
  Byte d[16];
  const char* text = "ab\xC3\xA9z";  // "abéz"
  char buf[32] = {};
  std::memcpy(buf, text, std::strlen(text));
  // Room 4 leaves three bytes after the length byte. The third would be 0xC3, the first half of
  // the two-byte character, so the cut moves back to "ab" instead of leaving a broken character.
  ConvertToHost(kCChar, buf, std::int32_t(std::strlen(text)), 32, kAlpha, d, 4);  // room 3 bytes
  EXPECT_EQ(Counted(d), "ab");
}

TEST(ConvertToHost, TruncatedLongTextKeepsTheBufferContents) {
  std::vector<char> buf(32761, 'x');
  buf.back() = 0;
  Byte d[16];
  // The length states the full size of the value, 40000, although the buffer holds only 32761
  // bytes. The last of these is the terminating zero, so 32760 characters are kept.
  ConvertToHost(kCChar, buf.data(), 40000, 32761, kText, d, 0);
  HostTextValue tv;
  std::memcpy(&tv, d, sizeof tv);
  EXPECT_EQ(tv.length, 32760);
  tb::DisposeHandle(tv.block);
}

// A value whose block cannot be made: 1003 for the caller to report, and the
// destination keeps what it held. Values without a block need no memory.
struct NoMemoryCase {
  // Becomes the last part of the test's name, so it must be unique among the rows and consist of
  // letters, digits or underscores only.
  const char* name;
  std::int16_t cType;
  std::int32_t length;  // -1: SQL NULL
  std::int16_t kind;
  ErrorCode expected;
};

class ConvertWithoutMemoryTest : public ::testing::TestWithParam<NoMemoryCase> {};

TEST_P(ConvertWithoutMemoryTest, AnswersAndWritesNothing) {
  const NoMemoryCase& c = GetParam();
  // The source suits every row: the first 16 bytes are a valid picture value, an 8-byte header and
  // 8 bytes of data, and character rows simply read the same bytes as text.
  std::vector<Byte> source(64, 0);
  WritePictureHeader(source.data(), 8);
  std::memcpy(source.data() + 8, "abcdefgh", 8);
  alignas(8) Byte d[32];
  std::memset(d, 0x5A, sizeof d);
  // Comparing the count of live handles before and after shows that no handle is left behind,
  // whether the conversion failed or needed no block at all.
  const std::size_t handles = tb::memdebug::LiveHandles();
  tb::memdebug::FailAllocationAfter(1);
  const ErrorCode e = ConvertToHost(c.cType, source.data(), c.length, 64, c.kind, d, 81);
  tb::memdebug::FailAllocationAfter(0);
  EXPECT_EQ(e, c.expected);
  EXPECT_EQ(tb::memdebug::LiveHandles(), handles);
  // Rows that succeed do write to the destination, an empty block value or a string, so only
  // failing rows must leave every byte at 0x5A.
  if (c.expected != kNoError) {
    for (Byte b : d) EXPECT_EQ(b, 0x5A);
  }
}

// NULL text is in the failing group because it needs an empty handle, while a NULL picture has no
// block and succeeds. A refused kind is answered with kErrNoExchange even for NULL and even though
// allocation would fail, so that answer must not be hidden by a memory error.
INSTANTIATE_TEST_SUITE_P(
    Values, ConvertWithoutMemoryTest,
    ::testing::Values(NoMemoryCase{"Text", kCChar, 16, kText, kErrNoMemory},
                      NoMemoryCase{"TextElement", kCChar, 16, kTextArray, kErrNoMemory},
                      NoMemoryCase{"NullText", kCChar, kNull, kText, kErrNoMemory},
                      NoMemoryCase{"NullTextElement", kCChar, kNull, kTextArray, kErrNoMemory},
                      NoMemoryCase{"Picture", kCBinary, 16, kPicture, kErrNoMemory},
                      NoMemoryCase{"Block", kCBinary, 16, kBlockVar, kErrNoMemory},
                      NoMemoryCase{"RawBlock", kCBinary, 16, kRawBlock, kErrNoMemory},
                      // A value shorter than a header is all data: it needs a block too.
                      NoMemoryCase{"ShortPicture", kCBinary, 7, kPicture, kErrNoMemory},
                      NoMemoryCase{"NullPicture", kCBinary, kNull, kPicture, kNoError},
                      NoMemoryCase{"String", kCChar, 16, kString, kNoError},
                      NoMemoryCase{"RefusedKind", kCChar, 16, kRefused, kErrNoExchange},
                      NoMemoryCase{"NullOfRefusedKind", kCChar, kNull, kRefused,
                                   kErrNoExchange}),
    [](const ::testing::TestParamInfo<NoMemoryCase>& info) { return info.param.name; });

TEST(PictureHeader, NoMemoryIsToldApartFromAnEmptyValue) {
  std::vector<Byte> buf(8 + 10, 1);
  WritePictureHeader(buf.data(), 10);
  // Starts as some other error, so kNoError after the first call proves that ReadPictureValue sets
  // the code on success too. A null block alone would not tell the two cases apart.
  ErrorCode e = kErrInternal1005;
  HostBlockValue v = ReadPictureValue(buf.data(), 0, &e);
  EXPECT_EQ(v.block, nullptr);
  EXPECT_EQ(e, kNoError);
  tb::memdebug::FailAllocationAfter(1);
  v = ReadPictureValue(buf.data(), std::int32_t(buf.size()), &e);
  tb::memdebug::FailAllocationAfter(0);
  EXPECT_EQ(v.block, nullptr);
  EXPECT_EQ(v.size, 0);
  EXPECT_EQ(e, kErrNoMemory);
}

// ---------------------------------------------------------------------------
// Picture header.

TEST(PictureHeader, NativeRoundTrip) {
  std::vector<Byte> data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = Byte(i);
  std::vector<Byte> buf(32761);
  std::int32_t offset = 0;
  const std::int32_t n = ConvertToBuffer(kPicture, data.data(), 100, kCBinary, buf.data(),
                                         std::int32_t(buf.size()), &offset);
  // 100 bytes of data plus the 8-byte header; the offset, which started at 0, moves on by the same
  // 108.
  EXPECT_EQ(n, 108);
  EXPECT_EQ(offset, 108);
  std::int32_t len;
  std::memcpy(&len, buf.data(), 4);
  // The length field counts the data plus 6, so 100 bytes are recorded as 106 and not as the 108
  // bytes written.
  EXPECT_EQ(len, 106);
  // 'PIC1' in native (little-endian) order.
  EXPECT_EQ(buf[4], 0x31);
  EXPECT_EQ(buf[5], 0x43);
  EXPECT_EQ(buf[6], 0x49);
  EXPECT_EQ(buf[7], 0x50);

  Byte d[16];
  // The way back gets the count returned by ConvertToBuffer as the received length and must remove
  // the header again, leaving the original 100 bytes.
  ConvertToHost(kCBinary, buf.data(), n, 32760, kPicture, d, 0);
  HostBlockValue v;
  std::memcpy(&v, d, sizeof v);
  ASSERT_NE(v.block, nullptr);
  ASSERT_EQ(v.size, 100);
  EXPECT_EQ(std::memcmp(*v.block, data.data(), 100), 0);
  tb::DisposeHandle(v.block);
}

TEST(PictureHeader, BigEndianHeaderSwapsTheFirstFiveWords) {
  const int size = 20;
  std::vector<Byte> buf(8 + size);
  // Follows the same rule as the native header, data size plus 6, so 26 here, stored below with
  // the most significant byte first.
  const std::uint32_t length = size + 6;
  buf[0] = Byte(length >> 24);
  buf[1] = Byte(length >> 16);
  buf[2] = Byte(length >> 8);
  buf[3] = Byte(length);
  buf[4] = 0x50;
  buf[5] = 0x49;
  buf[6] = 0x43;
  buf[7] = 0x31;
  for (int i = 0; i < size; ++i) buf[8 + i] = Byte(i + 1);
  HostBlockValue v = ReadPictureValue(buf.data(), std::int32_t(buf.size()));
  ASSERT_NE(v.block, nullptr);
  ASSERT_EQ(v.size, size);
  // The data is 1, 2, 3, 4 and so on. In the first ten bytes each pair is exchanged, giving 2, 1,
  // 4, 3, up to 10, 9; from byte 10 onwards the data stays as it arrived.
  for (int w = 0; w < 5; ++w) {
    EXPECT_EQ((*v.block)[2 * w], Byte(2 * w + 2));
    EXPECT_EQ((*v.block)[2 * w + 1], Byte(2 * w + 1));
  }
  for (int i = 10; i < size; ++i) EXPECT_EQ((*v.block)[i], Byte(i + 1));
  tb::DisposeHandle(v.block);
}

TEST(PictureHeader, NeverMoreThanReceivedAndEmptyValuesGiveNoPicture) {
  std::vector<Byte> buf(8 + 10, 1);
  WritePictureHeader(buf.data(), 5000);  // claims more than arrived
  HostBlockValue v = ReadPictureValue(buf.data(), std::int32_t(buf.size()));
  ASSERT_NE(v.block, nullptr);
  // The header claims 5000 bytes, but 18 arrived and 8 of them are the header, so the picture gets
  // the remaining 10.
  EXPECT_EQ(v.size, 10);
  tb::DisposeHandle(v.block);
  v = ReadPictureValue(buf.data(), 0);
  EXPECT_EQ(v.block, nullptr);
  EXPECT_EQ(v.size, 0);
}

// Without the signature in either byte order a value has no header: all its
// bytes are the data, whatever its length.
TEST(PictureHeader, ValuesWithoutASignatureAreTheDataWhole) {
  // 7, 8 and 9 lie around the header size, where a header first becomes possible, and 40000 is
  // more than the 32760 bytes of a binary column buffer.
  for (int n : {1, 7, 8, 9, 100, 40000}) {
    SCOPED_TRACE(n);
    std::vector<Byte> data(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) data[std::size_t(i)] = Byte(i * 13 + 1);
    // Looks like a little-endian header except for the last digit of the signature. If it were
    // taken for one, the first 8 bytes would be missing from the block.
    if (n >= 8) std::memcpy(data.data(), "\x10\x00\x00\x00PIC2", 8);  // a near miss
    HostBlockValue v = ReadPictureValue(data.data(), n);
    ASSERT_NE(v.block, nullptr);
    ASSERT_EQ(v.size, n);
    ASSERT_EQ(tb::GetHandleSize(v.block), n);
    EXPECT_EQ(std::memcmp(*v.block, data.data(), std::size_t(n)), 0);
    tb::DisposeHandle(v.block);
  }
}

TEST(PictureHeader, LimitIs32752Bytes) {
  std::vector<Byte> data(32753, 9);
  std::vector<Byte> buf(32761);
  std::int32_t offset = 0;
  // 32752 bytes and the 8-byte header make 32760, which still fits the 32761-byte buffer.
  EXPECT_EQ(ConvertToBuffer(kPicture, data.data(), 32752, kCBinary, buf.data(), 32761, &offset),
            32760);
  EXPECT_EQ(ConvertToBuffer(kPicture, data.data(), 32753, kCBinary, buf.data(), 32761, &offset),
            32760);  // never overruns the buffer; the caller refuses 32753 first
}

// ---------------------------------------------------------------------------
// ConvertToBuffer for text.

TEST(ConvertToBuffer, TextAndScalarsBecomeZeroTerminated) {
  char buf[300];
  // Filled with letters so that EXPECT_STREQ can succeed only if the conversion writes the
  // terminating zero itself.
  std::memset(buf, 'q', sizeof buf);
  std::int32_t offset = 5;
  const Byte t[] = "hello";
  EXPECT_EQ(ConvertToBuffer(kText, t, 5, kCChar, reinterpret_cast<Byte*>(buf), 300, &offset), 5);
  EXPECT_STREQ(buf, "hello");
  // Text advances the offset by the characters taken, from 5 to 10, while the output still starts
  // at the beginning of the buffer. The real below leaves its offset at 0.
  EXPECT_EQ(offset, 10);
  offset = 0;
  EXPECT_EQ(ConvertToBuffer(kReal, reinterpret_cast<const Byte*>("1.5"), 3, kCChar,
                            reinterpret_cast<Byte*>(buf), 300, &offset),
            3);
  EXPECT_STREQ(buf, "1.5");
  EXPECT_EQ(offset, 0);
}

TEST(ConvertToBuffer, TranslatesToTheSourceCharset) {
  Byte toSource[256], toHost[256];
  // Both tables start as the identity and differ only for one letter, so "aa" must become "bb" on
  // the way out and "aa" again on the way back. The offset may be null for a value sent in one
  // piece.
  for (int i = 0; i < 256; ++i) toSource[i] = toHost[i] = Byte(i);
  toSource['a'] = 'b';
  toHost['b'] = 'a';
  tb::SetTranslationTables(toSource, toHost);
  char buf[32];
  ConvertToBuffer(kAlpha, reinterpret_cast<const Byte*>("aa"), 2, kCChar,
                  reinterpret_cast<Byte*>(buf), 32, nullptr);
  EXPECT_STREQ(buf, "bb");
  Byte d[32];
  char src[32] = "bb";
  ConvertToHost(kCChar, src, 2, 32, kAlpha, d, 32);
  EXPECT_EQ(Counted(d), "aa");
  // The tables are shared by the whole process; leaving them set would change the text in later
  // tests.
  tb::SetTranslationTables(nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Dates as text.

struct DateTextCase {
  // Three letters give the order of day, month and year. The dates in the rows are written in
  // HostDate order, day first.
  const char* order;
  HostDate date;
  const char* text;
};
class DateAsTextTest : public ::testing::TestWithParam<DateTextCase> {};
TEST_P(DateAsTextTest, FollowsDateOrder) {
  Byte out[256];
  DateAsText(GetParam().date, GetParam().order, out);
  EXPECT_EQ(Counted(out), GetParam().text);
}
// Only the order of the parts changes; the separator is a slash throughout and there are no
// leading zeros, so 5 January is "1/1999/5" for MYD. The zero date gives an empty string.
INSTANTIATE_TEST_SUITE_P(
    Orders, DateAsTextTest,
    ::testing::Values(DateTextCase{"MDY", {31, 12, 1999}, "12/31/1999"},
                      DateTextCase{"YMD", {31, 12, 1999}, "1999/12/31"},
                      DateTextCase{"DMY", {5, 1, 1999}, "5/1/1999"},
                      DateTextCase{"MYD", {5, 1, 1999}, "1/1999/5"},
                      DateTextCase{"YDM", {5, 1, 1999}, "1999/5/1"},
                      DateTextCase{"DYM", {5, 1, 1999}, "5/1999/1"},
                      DateTextCase{"MDY", {0, 0, 0}, ""}));

TEST(DateAsText, UsesThePluginsDateOrder) {
  HostBlock block{};
  block.date = HostDate{5, 1, 1999};
  char saved[4];
  // The options are shared by all tests, so the order is saved here and put back at the end. Four
  // bytes cover the three letters and their terminating zero.
  std::memcpy(saved, PluginOptions().dateOrder, 4);
  std::memcpy(PluginOptions().dateOrder, "DMY", 4);
  Byte out[256];
  DateAsText(block, out);
  EXPECT_EQ(Counted(out), "5/1/1999");
  std::memcpy(PluginOptions().dateOrder, saved, 4);
}

// This form takes no date order: it is year, month, day with hyphens, and single digits are
// padded, so month 1 becomes "01". The zero date gives an empty string and not a row of zeros.
TEST(DateAsSqlText, YearMonthDayWithLeadingZeros) {
  Byte out[256];
  DateAsSqlText(HostDate{5, 1, 1999}, out);
  EXPECT_EQ(Counted(out), "1999-01-05");
  DateAsSqlText(HostDate{31, 12, 2024}, out);
  EXPECT_EQ(Counted(out), "2024-12-31");
  DateAsSqlText(HostDate{0, 0, 0}, out);
  EXPECT_EQ(Counted(out), "");
}

}  // namespace
}  // namespace quill
