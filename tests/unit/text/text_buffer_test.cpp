// TextBuffer appends: exact sizes, native order, no terminator, failed growth
// leaving the buffer as it was, and amortised growth.
#include "text/text_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "toolbox/memory.h"

namespace quill {
namespace {

// Each test starts with an empty buffer that the OwnedHandle releases. Scramble mode is on so that
// resizes move the block, which exposes an append that keeps a pointer across growth. For the same
// reason content() and the tests go through the handle again after each append. Both debug
// switches are global, so TearDown resets them for the tests that follow.
class TextBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tb::memdebug::SetScramble(true);
    buffer_ = tb::OwnedHandle(NewTextBuffer());
    ASSERT_TRUE(buffer_);
  }
  void TearDown() override {
    tb::memdebug::FailAllocationAfter(0);
    tb::memdebug::SetScramble(false);
  }
  Handle buf() const { return buffer_.get(); }
  std::string content() const { return std::string(BufView(buf())); }

  tb::OwnedHandle buffer_;
};

TEST_F(TextBufferTest, NewBufferIsEmpty) {
  EXPECT_EQ(tb::GetHandleSize(buf()), 0);
  EXPECT_EQ(content(), "");
}

TEST_F(TextBufferTest, SelectPlusOneCharacterHasSizeEightAndNoTerminator) {
  const Byte select[] = {7, 'S', 'E', 'L', 'E', 'C', 'T', ' '};
  // The length byte 7 is not copied, so 7 + 1 bytes make the size 8.
  BufAppendCounted(select, buf());
  BufAppendChar('x', buf());
  EXPECT_EQ(tb::GetHandleSize(buf()), 8);
  EXPECT_EQ(content(), "SELECT x");
}

TEST_F(TextBufferTest, IntegersAreStoredInNativeOrder) {
  BufAppendLong(0x01020304, buf());
  BufAppendShort(0x7FFF0506, buf());  // the 2 low bytes
  BufAppendByte(0x1FF, buf());        // the low byte
  // 4 + 2 + 1 = 7: the values are packed without padding, which puts the short at offset 4 and the
  // byte at 6.
  ASSERT_EQ(tb::GetHandleSize(buf()), 7);
  std::int32_t l;
  std::int16_t s;
  // The values are copied out because packed data need not be aligned for its type.
  std::memcpy(&l, *buf(), 4);
  std::memcpy(&s, *buf() + 4, 2);
  EXPECT_EQ(l, 0x01020304);
  EXPECT_EQ(s, 0x0506);
  EXPECT_EQ((*buf())[6], 0xFF);
  EXPECT_EQ((*buf())[0], 0x04);  // least significant byte first
}

TEST_F(TextBufferTest, AppendBufferCopiesAndLeavesTheSourceUnchanged) {
  tb::OwnedHandle other(NewTextBuffer());
  BufAppendText("FROM t", other.get());
  BufAppendText("SELECT * ", buf());
  BufAppendBuffer(other.get(), buf());
  EXPECT_EQ(content(), "SELECT * FROM t");
  EXPECT_EQ(std::string(BufView(other.get())), "FROM t");
  // The source grows along with the destination and may move. Its length has to be the one from
  // before the growth, 15, and its address the one from after it.
  BufAppendBuffer(buf(), buf());  // itself
  EXPECT_EQ(content(), "SELECT * FROM tSELECT * FROM t");
}

TEST_F(TextBufferTest, EmptyAppendsChangeNothing) {
  const Byte empty[] = {0};
  BufAppendCounted(empty, buf());
  tb::OwnedHandle other(NewTextBuffer());
  BufAppendBuffer(other.get(), buf());
  EXPECT_EQ(tb::GetHandleSize(buf()), 0);
}

TEST_F(TextBufferTest, FailedGrowthLeavesTheBufferAndSetsMemError) {
  BufAppendText("abc", buf());
  // Grow past any hidden capacity so the resize must allocate.
  tb::memdebug::FailAllocationAfter(1);
  // The injector is set to fail the next allocating call. MemError is read straight afterwards,
  // because later calls set it again.
  BufAppendText(std::string(1 << 20, 'x'), buf());
  EXPECT_NE(tb::MemError(), tb::noErr);
  tb::memdebug::FailAllocationAfter(0);
  EXPECT_EQ(content(), "abc");
  // The new byte lands at offset 3, which shows that the failed append left the size alone too.
  BufAppendChar('d', buf());
  EXPECT_EQ(content(), "abcd");
}

TEST_F(TextBufferTest, ManyOneByteAppendsKeepExactSizes) {
  // Scramble mode moves the block on every resize and would drown the count taken below.
  tb::memdebug::SetScramble(false);  // measure the real growth, not the test mode
  const std::size_t before = tb::memdebug::Relocations();
  constexpr int kAppends = 100000;
  for (int i = 0; i < kAppends; ++i) BufAppendChar(static_cast<char>('a' + i % 26), buf());
  EXPECT_EQ(tb::GetHandleSize(buf()), kAppends);
  // The last index is 99999, and 99999 % 26 = 3, so the byte is 'd'.
  EXPECT_EQ((*buf())[kAppends - 1], 'a' + (kAppends - 1) % 26);
  // Hidden capacity: far fewer moves than appends.
  EXPECT_LT(tb::memdebug::Relocations() - before, 100u);
}

}  // namespace
}  // namespace quill
