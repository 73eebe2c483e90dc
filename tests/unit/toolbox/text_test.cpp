// Text and script services.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "toolbox/text.h"
#include "toolbox_test_util.h"

namespace {

using namespace tb;
using tbtest::Str;
using tbtest::Text;

TEST(NumToStringTest, EdgeValues) {
  struct Case {
    std::int32_t n;
    const char* text;
  } cases[] = {{0, "0"}, {-1, "-1"}, {1, "1"}, {42, "42"}, {-100, "-100"},
               {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
  for (const Case& c : cases) {
    // Longer than any expected result, so leftover characters or an old length byte would show.
    Str s("garbage that is longer");
    NumToString(c.n, s);
    EXPECT_EQ(Text(s), c.text);
  }
}

// Reading takes an optional sign and then digits, and stops at the first other character: "12ab34"
// gives 12, while " 5" gives 0 because the space comes first. Values beyond 32 bits stick at the
// nearest limit.
TEST(StringToNumTest, SignDigitsAndSaturation) {
  struct Case {
    const char* text;
    std::int32_t n;
  } cases[] = {{"0", 0},
               {"123", 123},
               {"-123", -123},
               {"+7", 7},
               {"", 0},
               {"-", 0},
               {"abc", 0},
               {"12ab34", 12},
               {" 5", 0},
               {"2147483647", INT32_MAX},
               {"2147483648", INT32_MAX},
               {"99999999999999999999", INT32_MAX},
               {"-2147483648", INT32_MIN},
               {"-2147483649", INT32_MIN},
               {"-99999999999999999999", INT32_MIN},
               {"007", 7}};
  for (const Case& c : cases) {
    // 55 is not an expected result in any case, so a call that writes nothing is caught.
    std::int32_t n = 55;
    StringToNum(Str(c.text), &n);
    EXPECT_EQ(n, c.n) << '"' << c.text << '"';
  }
  // The digits are read only within the counted length.
  Str limited("12345");
  // Byte 0 holds the length. Setting it to 2 leaves "345" in memory but outside the string.
  limited.bytes[0] = 2;
  std::int32_t n = 0;
  StringToNum(limited, &n);
  EXPECT_EQ(n, 12);
}

TEST(NumToStringTest, RoundTrip) {
  for (std::int32_t v : {0, 1, -1, 9, 10, -10, 65535, -32768, INT32_MAX, INT32_MIN}) {
    Str s;
    NumToString(v, s);
    std::int32_t back = 0;
    StringToNum(s, &back);
    EXPECT_EQ(back, v);
  }
}

// The script is a process-wide setting, so it is saved and restored to keep these tests from
// affecting others.
class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = GetSystemScript(); }
  void TearDown() override { SetSystemScript(saved_); }
  std::int16_t saved_ = smRoman;
};

TEST_F(ScriptTest, RomanIsSingleByte) {
  SetSystemScript(smRoman);
  EXPECT_EQ(GetSystemScript(), smRoman);
  EXPECT_FALSE(ScriptIsDoubleByte(smRoman));
  // 0x81 0x40 would form one double-byte character in the Japanese script; here every byte stands
  // alone.
  const Byte text[] = {0x81, 0x40, 'a', 0xE0};
  for (std::int16_t i = 0; i < 4; ++i) EXPECT_EQ(CharacterByteType(text, i), smSingleByte);
}

// A byte's role depends on what precedes it, so its value is not enough: 0xA0 is a trail at offset
// 2 and a single byte at offset 12, and 0x81 is a trail at offset 5 but a lead at the start of the
// second array.
TEST_F(ScriptTest, JapaneseByteTypes) {
  SetSystemScript(smJapanese);
  EXPECT_EQ(GetSystemScript(), smJapanese);
  EXPECT_TRUE(ScriptIsDoubleByte(smJapanese));
  // a, lead 0x82 + trail 0xA0, b, lead 0x9F + trail 0x81 (a trail that looks like a
  // lead), lead 0xE0 + trail 0x5C (a backslash as trail), lead 0xFC + trail 0x40, ' ', 0x80, 0xA0
  const Byte text[] = {'a', 0x82, 0xA0, 'b', 0x9F, 0x81, 0xE0, 0x5C, 0xFC, 0x40, ' ', 0x80, 0xA0, 0xFD};
  const std::int16_t expected[] = {smSingleByte, smFirstByte, smLastByte, smSingleByte, smFirstByte,
                                   smLastByte,   smFirstByte, smLastByte, smFirstByte,  smLastByte,
                                   smSingleByte, smSingleByte, smSingleByte, smSingleByte};
  for (std::int16_t i = 0; i < std::int16_t(sizeof text); ++i)
    EXPECT_EQ(CharacterByteType(text, i), expected[i]) << "offset " << i;
  // Two leads in a row: the second is the trail of the first.
  const Byte leads[] = {0x81, 0x81, 0x81, 0x40};
  EXPECT_EQ(CharacterByteType(leads, 0), smFirstByte);
  EXPECT_EQ(CharacterByteType(leads, 1), smLastByte);
  EXPECT_EQ(CharacterByteType(leads, 2), smFirstByte);
  EXPECT_EQ(CharacterByteType(leads, 3), smLastByte);
}

// The setting is read once, at the first use: a fresh process (the threadsafe
// death-test style re-runs this test alone) sees it.
TEST(ScriptSettingTest, EnvironmentSelectsJapanese) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* old = std::getenv("QUILL_SCRIPT");
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  setenv("QUILL_SCRIPT", "japanese", 1);
  // The child process inherits the variable set above and reports its answer as an exit code. 3
  // and 4 are used so that an ordinary exit with 0 or 1 cannot pass for success.
  EXPECT_EXIT(std::exit(GetSystemScript() == smJapanese ? 3 : 4), ::testing::ExitedWithCode(3), "");
  setenv("QUILL_SCRIPT", "roman", 1);
  EXPECT_EXIT(std::exit(GetSystemScript() == smRoman ? 3 : 4), ::testing::ExitedWithCode(3), "");
  // An unset variable and an empty one are different states, so each is restored in its own way.
  if (old)
    setenv("QUILL_SCRIPT", saved.c_str(), 1);
  else
    unsetenv("QUILL_SCRIPT");
}

TEST(Utf8CutLengthTest, NeverSplitsACharacter) {
  // "aé€😀" = 61 | C3 A9 | E2 82 AC | F0 9F 98 80
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  const Byte* t = reinterpret_cast<const Byte*>(s.data());
  // Indexed by the requested length n, from 0 to 10. A cut inside a character moves back to its
  // start: 9 falls within the last four-byte character, so the result is 6.
  const Size expected[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10};
  for (Size n = 0; n <= Size(s.size()); ++n) EXPECT_EQ(Utf8CutLength(t, n), expected[n]) << "n=" << n;
  EXPECT_EQ(Utf8CutLength(nullptr, 5), 0);
  EXPECT_EQ(Utf8CutLength(t, -1), 0);
}

TEST(Utf8CutLengthTest, MalformedTextIsNotShortenedMuch) {
  // Stray continuation bytes or invalid lead bytes are not characters to protect.
  const Byte stray[] = {'a', 0x80, 0x80, 0x80, 0x80};
  EXPECT_EQ(Utf8CutLength(stray, 5), 5);
  const Byte badLead[] = {'a', 0xFF};
  EXPECT_EQ(Utf8CutLength(badLead, 2), 2);
  // The character is complete after two bytes, so the third belongs to nothing and the cut stays
  // at 3.
  const Byte overlong[] = {0xC3, 0xA9, 0xA9};  // a 2-byte character and an extra continuation
  EXPECT_EQ(Utf8CutLength(overlong, 3), 3);
}

TEST(SwapTest, BytesAndInPlace) {
  EXPECT_EQ(SwapBytes16(0x1234), 0x3412);
  EXPECT_EQ(SwapBytes32(0x12345678u), 0x78563412u);
  EXPECT_EQ(SwapBytes32(SwapBytes32(0xDEADBEEFu)), 0xDEADBEEFu);
  Byte b16[3] = {0x01, 0x02, 0x03};
  // Starting one byte into the array gives an address that a 16-bit access might not accept, so
  // the swap has to work byte by byte or by copying.
  SwapInPlace16(b16 + 1);  // unaligned
  EXPECT_EQ(b16[1], 0x03);
  EXPECT_EQ(b16[2], 0x02);
  Byte b32[5] = {0, 1, 2, 3, 4};
  SwapInPlace32(b32 + 1);
  EXPECT_EQ(b32[1], 4);
  EXPECT_EQ(b32[2], 3);
  EXPECT_EQ(b32[3], 2);
  EXPECT_EQ(b32[4], 1);
}

TEST(TranslationTest, IdentityUnlessInstalled) {
  Byte text[] = {'a', 'b', 0xE9, 0};
  TranslateHostToSource(text, 3);
  EXPECT_EQ(text[2], 0xE9);
  Byte up[256], down[256];
  // Both tables begin as identity, so the single pair changed below is the only difference a
  // translation can make.
  for (int i = 0; i < 256; ++i) {
    up[i] = Byte(i);
    down[i] = Byte(i);
  }
  up['a'] = 'A';
  down['A'] = 'a';
  SetTranslationTables(up, down);
  TranslateHostToSource(text, 2);
  EXPECT_EQ(text[0], 'A');
  EXPECT_EQ(text[1], 'b');
  TranslateSourceToHost(text, 1);
  EXPECT_EQ(text[0], 'a');
  // Null tables bring back the identity mapping. The tables are shared by the whole process, so
  // this also keeps them from reaching later tests.
  SetTranslationTables(nullptr, nullptr);
  text[0] = 'a';
  TranslateHostToSource(text, 1);
  EXPECT_EQ(text[0], 'a');
}

TEST(DebugLogTest, LinesGoToTheNamedFile) {
  // Must be a writable array, because mkstemp replaces the X characters with the name it chose.
  // The descriptor is closed at once, as only the name is needed.
  char pattern[] = "/tmp/quill-tb-log-XXXXXX";
  int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  const char* old = std::getenv("QUILL_DEBUG_LOG");
  const std::string saved = old ? old : "";
  setenv("QUILL_DEBUG_LOG", pattern, 1);
  DebugStr(Str(" ByteSawpping error"));
  DebugLog("second line");
  if (old)
    setenv("QUILL_DEBUG_LOG", saved.c_str(), 1);
  else
    unsetenv("QUILL_DEBUG_LOG");
  EXPECT_EQ(LastDebugMessage(), "second line");
  std::ifstream in(pattern);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The prefix ends in one space and the first message begins with another, which gives the double
  // space. Each message ends with a newline added by the log.
  EXPECT_EQ(all, "[debug]  ByteSawpping error\n[debug] second line\n");
  std::remove(pattern);
}

}  // namespace
