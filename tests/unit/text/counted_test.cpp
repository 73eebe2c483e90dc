// Counted strings and NUL-terminated text: every operation's rules, the
// 255-byte limits, UTF-8 cuts and the double-byte matching rule.
#include "text/counted.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "entry/plugin_state.h"
#include "toolbox/text.h"

namespace quill {
namespace {

using Str = std::array<Byte, 256>;

// Byte 0 takes the length and the text follows from byte 1. The array starts zeroed, so the bytes
// after the text are known and two whole arrays can be compared. The text must stay within 255
// bytes, because one length byte and 255 text bytes fill the array exactly.
Str C(std::string_view text) {
  Str s{};
  EXPECT_LE(text.size(), 255u);
  s[0] = static_cast<Byte>(text.size());
  std::memcpy(s.data() + 1, text.data(), text.size());
  return s;
}

std::string T(const Str& s) { return CountedToString(s.data()); }

// Double-byte mode on a Shift-JIS system script for one test.
class DoubleByteScope {
 public:
  // The system script is process-wide state, so it is saved here and put back by the destructor.
  DoubleByteScope() : saved_(tb::GetSystemScript()) {
    tb::SetSystemScript(tb::smJapanese);
    TextSettings().doubleByteMode = 1;
  }
  ~DoubleByteScope() {
    tb::SetSystemScript(saved_);
    // The mode returns to 0, not to a saved value, so scopes must not be nested: the end of an
    // inner one would switch the outer one off.
    TextSettings().doubleByteMode = 0;
  }

 private:
  std::int16_t saved_;
};

TEST(CountedConversion, CountedToTextAddsTerminator) {
  Str s = C("abc");
  char out[8];
  // Filled with 'x' so that only a terminator written by CountedToText can end the string after
  // three characters.
  std::memset(out, 'x', sizeof(out));
  CountedToText(s.data(), out);
  EXPECT_STREQ(out, "abc");
}

TEST(CountedConversion, BytesToCountedInPlaceTurnsTextIntoCountedString) {
  Byte buf[256];
  std::strcpy(reinterpret_cast<char*>(buf), "hello");
  // Source and destination are the same buffer. The five bytes have to move up by one before the
  // length lands in buf[0], or the 'h' would be lost.
  BytesToCounted(buf, 5, buf);
  EXPECT_EQ(buf[0], 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 1), 5), "hello");
}

TEST(CountedConversion, BytesToCountedCutsOverlongInputAtCharacterBoundary) {
  // 254 ASCII bytes, then a 2-byte character straddling the 255 limit.
  std::string text(254, 'a');
  text += "\xC3\xA9";  // é
  Str out{};
  // 254 + 2 = 256 bytes, one too many. A plain cut at 255 would keep 0xC3 without 0xA9, so the
  // whole character goes.
  BytesToCounted(text.data(), static_cast<int>(text.size()), out.data());
  EXPECT_EQ(out[0], 254);
}

TEST(CountedConversion, SetCountedNeverSplitsAUtf8Character) {
  std::string text(253, 'a');
  text += "\xE2\x82\xAC";  // €: bytes 254..256
  Str out{};
  // 253 + 3 = 256. A cut at 255 would keep two of the character's three bytes, so the length falls
  // back to 253.
  SetCounted(out.data(), text);
  EXPECT_EQ(out[0], 253);
  // The buffer is reused so that a length left over from the longer value would show.
  SetCounted(out.data(), "ok");
  EXPECT_EQ(T(out), "ok");
}

TEST(CountedCopy, CopyCountedCopiesLengthAndText) {
  Str src = C("xyz");
  Str dst = C("longer text");
  // The source comes first and the destination second, as in AppendCounted and PackCountedPair.
  CopyCounted(src.data(), dst.data());
  EXPECT_EQ(T(dst), "xyz");
}

// Two starting lengths and the length expected afterwards. Where expected equals destLength,
// nothing was added.
struct AppendCase {
  int destLength;
  int sourceLength;
  int expected;
};

class AppendCountedLimits : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendCountedLimits, AppendsOnlyWhenTheResultFits) {
  const AppendCase c = GetParam();
  Str dst = C(std::string(c.destLength, 'd'));
  Str src = C(std::string(c.sourceLength, 's'));
  // An append is all or nothing: 100 + 200 = 300 leaves the 100 bytes alone and does not fill the
  // 155 free ones, while 55 + 200 = 255 just fits.
  AppendCounted(src.data(), dst.data());
  EXPECT_EQ(dst[0], c.expected);
  // With an empty destination dst[1] holds the first source byte, so there is no 'd' to look for.
  if (c.destLength > 0) {
    EXPECT_EQ(dst[1], 'd');
  }
  if (c.expected > c.destLength) {
    EXPECT_EQ(dst[c.expected], 's');
  }
}

INSTANTIATE_TEST_SUITE_P(Counted, AppendCountedLimits,
                         ::testing::Values(AppendCase{100, 200, 100}, AppendCase{55, 200, 255},
                                           AppendCase{0, 255, 255}, AppendCase{255, 1, 255},
                                           AppendCase{3, 0, 3}));

TEST(CountedAppend, AppendCharStopsAt255) {
  Str full = C(std::string(255, 'a'));
  // On a full string the character is dropped. The length must not wrap from 255 to 0, and the
  // last byte is not overwritten.
  AppendChar('z', full.data());
  EXPECT_EQ(full[0], 255);
  EXPECT_EQ(full[255], 'a');
  Str almost = C(std::string(254, 'a'));
  AppendChar('z', almost.data());
  EXPECT_EQ(almost[0], 255);
  EXPECT_EQ(almost[255], 'z');
}

TEST(CountedAppend, PackCountedPairPlacesSecondStringBehindFirst) {
  Str first = C("ab");
  Str second = C("xyz");
  // The second string goes in with its own length byte, at first[first[0] + 1], here first[3]. A
  // reader finds it by stepping over the first string.
  PackCountedPair(second.data(), first.data());
  EXPECT_EQ(first[0], 2);  // the first length is unchanged
  const Byte expected[] = {2, 'a', 'b', 3, 'x', 'y', 'z'};
  EXPECT_EQ(std::memcmp(first.data(), expected, sizeof(expected)), 0);
}

TEST(CountedAppend, PackCountedPairRefusesWhenTheRecordWouldNotFit) {
  Str first = C(std::string(200, 'f'));
  Str second = C(std::string(55, 's'));  // 200 + 55 + 1 = 256
  // The whole array is kept, so a partial write beyond the 200 text bytes would be noticed too.
  const Str before = first;
  PackCountedPair(second.data(), first.data());
  EXPECT_EQ(first, before);
  Str shorter = C(std::string(54, 's'));  // exactly 255
  // 200 + 54 + 1 = 255: the inner length byte lands at 201 and the last text byte at 201 + 54 =
  // 255.
  PackCountedPair(shorter.data(), first.data());
  EXPECT_EQ(first[201], 54);
  EXPECT_EQ(first[255], 's');
}

TEST(CountedBracket, BracketsText) {
  Str s = C("Employees");
  BracketCounted(s.data());
  EXPECT_EQ(T(s), "[Employees]");
  Str empty = C("");
  BracketCounted(empty.data());
  EXPECT_EQ(T(empty), "[]");
}

TEST(CountedBracket, OverlongTextIsCutSoTheResultFits) {
  Str s = C(std::string(255, 'n'));
  // The two brackets need two of the 255 bytes, so only 253 bytes of the text can remain.
  BracketCounted(s.data());
  EXPECT_EQ(s[0], 255);
  EXPECT_EQ(s[1], '[');
  EXPECT_EQ(s[255], ']');
}

// k counts matches from 0, and expected is a position counted from 0 in the text, not in the
// array. In "a;b;c" the match with k = 1 is the second ';', at position 3. No match gives -1, so 0
// is a real answer here, unlike in FindTextChar.
struct FindCase {
  const char* text;
  char c;
  int k;
  int expected;
};

class FindCharCases : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindCharCases, FindsTheKthMatch) {
  const FindCase c = GetParam();
  Str s = C(c.text);
  // FindChar takes no k, so it can only be held against the rows that ask for the first match.
  if (c.k == 0) {
    EXPECT_EQ(FindChar(static_cast<Byte>(c.c), s.data()), c.expected);
  }
  EXPECT_EQ(FindNthChar(static_cast<Byte>(c.c), s.data(), c.k), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Counted, FindCharCases,
                         ::testing::Values(FindCase{"Name(x)", '(', 0, 4}, FindCase{"Name", '(', 0, -1},
                                           FindCase{"(x)", '(', 0, 0}, FindCase{"a;b;c", ';', 1, 3},
                                           FindCase{"a;b;c", ';', 2, -1}, FindCase{"", 'a', 0, -1},
                                           FindCase{"abc", 'c', 0, 2}));

// Used by both the space-removal and the quoting suites, which edit the string in place.
struct EditCase {
  const char* input;
  const char* expected;
};

class RemoveSpacesCases : public ::testing::TestWithParam<EditCase> {};

TEST_P(RemoveSpacesCases, RemovesEverySpace) {
  Str s = C(GetParam().input);
  RemoveSpaces(s.data());
  EXPECT_EQ(T(s), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Counted, RemoveSpacesCases,
                         ::testing::Values(EditCase{"a  b c", "abc"}, EditCase{"   ", ""}, EditCase{" x ", "x"},
                                           EditCase{"none", "none"}, EditCase{"", ""}));

TEST(CountedRemove, RemoveCharRemovesRunsOfOtherBytes) {
  Str s = C("--a---b-");
  // Runs matter: an edit that steps on after each removal would skip the byte that has just moved
  // into the gap.
  RemoveChar(s.data(), '-');
  EXPECT_EQ(T(s), "ab");
}

class QuoteCases : public ::testing::TestWithParam<EditCase> {};

TEST_P(QuoteCases, QuoteSqlLiteralDoublesApostrophesAndEncloses) {
  Str s = C(GetParam().input);
  EXPECT_TRUE(QuoteSqlLiteral(s.data()));
  EXPECT_EQ(T(s), GetParam().expected);
}

// Each apostrophe adds one byte and the enclosing pair adds two, so two apostrophes become 2 + 2 +
// 2 = 6.
INSTANTIATE_TEST_SUITE_P(Counted, QuoteCases,
                         ::testing::Values(EditCase{"it's", "'it''s'"}, EditCase{"", "''"},
                                           EditCase{"'", "''''"}, EditCase{"''", "''''''"},
                                           EditCase{"abc", "'abc'"}, EditCase{"a'b'c", "'a''b''c'"}));

TEST(CountedQuote, QuoteCountedWorksWithAnyQuoteByte) {
  Str s = C("say \"hi\"");
  EXPECT_TRUE(QuoteCounted(s.data(), '"'));
  EXPECT_EQ(T(s), "\"say \"\"hi\"\"\"");
}

TEST(CountedQuote, ResultOver255IsRefusedAndLeavesNoUnquotedValue) {
  Str fits = C(std::string(252, 'a') + "'");  // 252 + 1 + 1 doubled + 2 = 256: too long
  EXPECT_FALSE(QuoteSqlLiteral(fits.data()));
  // The length drops to 0 on refusal, so a caller that ignores the result holds an empty string
  // and not a value without its quotes.
  EXPECT_EQ(fits[0], 0);
  Str exact = C(std::string(251, 'a') + "'");  // 255 exactly
  // 251 + 1 + 1 doubled + 2 = 255. Bytes 253 and 254 are the doubled apostrophe and 255 is the
  // closing quote.
  EXPECT_TRUE(QuoteSqlLiteral(exact.data()));
  EXPECT_EQ(exact[0], 255);
  EXPECT_EQ(exact[1], '\'');
  EXPECT_EQ(exact[255], '\'');
  EXPECT_EQ(exact[254], '\'');
  EXPECT_EQ(exact[253], '\'');
}

TEST(CountedReplace, ReplaceCharTouchesFirstAndLastButNotBeyond) {
  Str s = C("x.y.x");
  // The text fills s[1] to s[5], so a loop that runs one byte too far would turn this one into
  // 'z'.
  s[6] = 'x';  // the byte after the text
  ReplaceChar(s.data(), 'x', 'z');
  EXPECT_EQ(T(s), "z.y.z");
  EXPECT_EQ(s[6], 'x');
}

TEST(CountedReplace, CommaToPointTurnsDecimalCommas) {
  Str s = C("-1234,5");
  CommaToPoint(s.data());
  EXPECT_EQ(T(s), "-1234.5");
}

TEST(CountedCompare, EqualCountedIsCaseSensitive) {
  // The arrays returned by C live until the end of the full expression, so the data() pointers
  // stay valid during the call.
  EXPECT_FALSE(EqualCounted(C("abc").data(), C("ABC").data()));
  EXPECT_TRUE(EqualCounted(C("abc").data(), C("abc").data()));
  EXPECT_FALSE(EqualCounted(C("abc").data(), C("abcd").data()));
  EXPECT_TRUE(EqualCounted(C("").data(), C("").data()));
}

TEST(BytesCompare, EqualBytesNeedsEqualLengths) {
  // The first three bytes agree, so only the lengths can make this false. With 3 and 3 in the next
  // call, the 'd' is outside the comparison.
  EXPECT_FALSE(EqualBytes("abc", "abcd", 3, 4));
  EXPECT_TRUE(EqualBytes("abc", "abcd", 3, 3));
  EXPECT_FALSE(EqualBytes("abc", "abd", 3, 3));
  EXPECT_TRUE(EqualBytes("", "", 0, 0));
}

TEST(TextCompare, EqualTextComparesThroughTheTerminator) {
  EXPECT_TRUE(EqualText("abc", "abc"));
  // The strings first differ at index 3, where a terminator meets 'd', so the terminator must take
  // part in the comparison.
  EXPECT_FALSE(EqualText("abc", "abcd"));
  EXPECT_FALSE(EqualText("abc", "ABC"));
}

TEST(TextCase, UpperCharOnlyMapsAsciiLetters) {
  EXPECT_EQ(UpperChar('a'), 'A');
  EXPECT_EQ(UpperChar('z'), 'Z');
  EXPECT_EQ(UpperChar('A'), 'A');
  // '`' and '{' sit directly before 'a' and after 'z' and catch a range that is off by one. Bytes
  // above ASCII must pass unchanged, or UTF-8 characters would be damaged.
  for (Byte c : {Byte('0'), Byte('_'), Byte('9'), Byte(0xE9), Byte(0xC3), Byte('{'), Byte('`')}) {
    EXPECT_EQ(UpperChar(c), c) << int(c);
  }
}

TEST(TextCase, UpperTextInPlace) {
  char text[] = "select \xC3\xA9_x1";
  UpperText(text, text);
  EXPECT_STREQ(text, "SELECT \xC3\xA9_X1");
  char out[16];
  UpperText("ab", out);
  EXPECT_STREQ(out, "AB");
}

TEST(TextAppend, AppendTextAndAppendCountedToText) {
  char text[32] = "DSN=";
  AppendText("demo", text);
  EXPECT_STREQ(text, "DSN=demo");
  AppendCountedToText(C(";UID=me").data(), text);
  EXPECT_STREQ(text, "DSN=demo;UID=me");
}

TEST(TextFind, FindTextCharAnswersZeroWhenAbsent) {
  EXPECT_EQ(FindTextChar('=', "Driver=x"), 6);
  EXPECT_EQ(FindTextChar('=', "Driver"), 0);
  EXPECT_EQ(FindTextChar('=', "=x"), 0);  // indistinguishable from none
  EXPECT_EQ(FindTextChar('=', ""), 0);
}

TEST(BytesReplace, ReplaceInBytesChangesOnlyTheRange) {
  char text[] = "\r\ra\rb\r";
  // The range covers indexes 1 to 4. The '\r' at 0 and the one at 5 lie just outside it and must
  // survive.
  ReplaceInBytes(text + 1, 4, '\r', ' ');
  EXPECT_EQ(std::string(text, 6), std::string("\r a b\r"));
}

TEST(BytesCopy, CopyBytesCopiesForwardAndIgnoresNonPositiveCounts) {
  char buf[] = "abcdef";
  // Each step reads the byte written by the step before. A copy that allows for overlap, as
  // BlockMove does, would give "aabcef".
  CopyBytes(buf, buf + 1, 3);  // forward, one at a time: smears the first byte
  EXPECT_STREQ(buf, "aaaaef");
  char dst[] = "xyz";
  CopyBytes("abc", dst, 0);
  // A negative count must not turn into a huge unsigned size.
  CopyBytes("abc", dst, -5);
  EXPECT_STREQ(dst, "xyz");
}

// ---------------------------------------------------------------------------
// Double-byte mode: a byte that is the second byte of a two-byte character is
// not found, removed, doubled or replaced. 0x82 is a Shift-JIS lead byte.

TEST(CountedDoubleByte, SecondByteOfACharacterIsNotFound) {
  DoubleByteScope scope;
  // The literal is split because 'A' is a hex digit and would otherwise join the \x82 escape. The
  // bytes are 0x82 'A' 'A': the first two form one character, so the first match is at position 2.
  Str s = C("\x82" "AA");
  EXPECT_EQ(FindChar('A', s.data()), 2);
  EXPECT_EQ(FindNthChar('A', s.data(), 1), -1);
  EXPECT_EQ(FindTextChar('A', "\x82" "AxA"), 3);
}

TEST(CountedDoubleByte, SecondByteIsNotRemovedReplacedOrDoubled) {
  DoubleByteScope scope;
  // Only the lead byte decides. A space is not a valid second byte in Shift-JIS, yet the one after
  // 0x82 counts as part of the character and stays.
  Str removed = C("\x82 a b");
  RemoveSpaces(removed.data());
  EXPECT_EQ(T(removed), "\x82 ab");

  Str replaced = C("\x82\"\"");
  ReplaceChar(replaced.data(), '"', '\'');
  EXPECT_EQ(T(replaced), "\x82\"'");

  Str quoted = C("\x82''");
  EXPECT_TRUE(QuoteSqlLiteral(quoted.data()));
  EXPECT_EQ(T(quoted), "'\x82''''");  // only the single-byte apostrophe doubled

  char bytes[] = "\x82\r\r";
  ReplaceInBytes(bytes, 3, '\r', ' ');
  EXPECT_EQ(std::string(bytes, 3), std::string("\x82\r "));
}

TEST(CountedDoubleByte, SingleByteModeMatchesEveryByte) {
  // A mode left on by an earlier test would make the search below answer 2, so this is checked
  // first.
  ASSERT_EQ(TextSettings().doubleByteMode, 0);
  Str s = C("\x82" "AA");
  EXPECT_EQ(FindChar('A', s.data()), 1);
}

TEST(CountedDoubleByte, ComparisonAndCaseIgnoreTheMode) {
  DoubleByteScope scope;
  EXPECT_TRUE(EqualCounted(C("\x82" "a").data(), C("\x82" "a").data()));
  EXPECT_EQ(UpperChar('a'), 'A');
}

}  // namespace
}  // namespace quill
