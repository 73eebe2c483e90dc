// Memory Manager: handles, pointers, growth, locking, failures, scramble mode.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "toolbox/memory.h"
#include "toolbox/text.h"

namespace {

using namespace tb;

// Each test starts with scramble mode off and no failure armed, so blocks move only when they have
// to. SetUp records the number of live handles and pointers and TearDown expects the same numbers,
// so each block a test makes must be disposed or owned by an OwnedHandle. TearDown disarms the
// injector and restores the earlier scramble setting, because both are global.
class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wasScrambled_ = memdebug::Scramble();
    memdebug::SetScramble(false);
    memdebug::FailAllocationAfter(0);
    // The counts are baselines and not assumed to be zero, since other code in the process may
    // hold blocks.
    handles_ = memdebug::LiveHandles();
    pointers_ = memdebug::LivePointers();
  }
  void TearDown() override {
    memdebug::FailAllocationAfter(0);
    memdebug::SetScramble(wasScrambled_);
    EXPECT_EQ(memdebug::LiveHandles(), handles_) << "handle leak";
    EXPECT_EQ(memdebug::LivePointers(), pointers_) << "pointer leak";
  }
  // Writes start, start + 1 and so on, wrapping at 256. Holds checks the same rule, so bytes that
  // were lost or shifted during a resize show up.
  static void Fill(Handle h, Byte start) {
    for (Size i = 0; i < GetHandleSize(h); ++i) (*h)[i] = Byte(start + i);
  }
  static bool Holds(Handle h, Size n, Byte start) {
    for (Size i = 0; i < n; ++i)
      if ((*h)[i] != Byte(start + i)) return false;
    return true;
  }

 private:
  bool wasScrambled_ = false;
  std::size_t handles_ = 0, pointers_ = 0;
};

TEST_F(MemoryTest, NewHandleSizesAndClear) {
  OwnedHandle empty(NewHandle(0));
  ASSERT_TRUE(empty);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(GetHandleSize(empty.get()), 0);
  // An empty handle still has a data pointer, which sets it apart from a failed allocation.
  EXPECT_NE(*empty.get(), nullptr);

  OwnedHandle fresh(NewHandle(8));
  // Fresh memory carries a visible fill, so code that counts on zeros without NewHandleClear is
  // found out.
  for (int i = 0; i < 8; ++i) EXPECT_EQ((*fresh.get())[i], memdebug::kFreshFill);
  OwnedHandle cleared(NewHandleClear(8));
  for (int i = 0; i < 8; ++i) EXPECT_EQ((*cleared.get())[i], 0);
  EXPECT_TRUE(memdebug::IsLiveHandle(cleared.get()));

  EXPECT_EQ(NewHandle(-1), nullptr);
  EXPECT_EQ(MemError(), memSCErr);
  // A negative size and one that is too large are told apart: memSCErr for the first, memFullErr
  // for the second.
  EXPECT_EQ(NewHandle(kMaxBlockSize + 1), nullptr);
  EXPECT_EQ(MemError(), memFullErr);
}

TEST_F(MemoryTest, NilHandleCalls) {
  // An empty handle also has size 0, so MemError is the only way to tell it from nil.
  EXPECT_EQ(GetHandleSize(nullptr), 0);
  EXPECT_EQ(MemError(), nilHandleErr);
  SetHandleSize(nullptr, 10);
  EXPECT_EQ(MemError(), nilHandleErr);
  HLock(nullptr);
  EXPECT_EQ(MemError(), nilHandleErr);
  EXPECT_EQ(HGetState(nullptr), 0);
  EXPECT_EQ(MemError(), nilHandleErr);
  DisposeHandle(nullptr);
  // Disposing nil is allowed, and it replaces the nilHandleErr left by the call before.
  EXPECT_EQ(MemError(), noErr);
  DisposePtr(nullptr);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(GetPtrSize(nullptr), 0);
  EXPECT_EQ(MemError(), nilHandleErr);
  Handle h = nullptr;
  EXPECT_EQ(HandToHand(&h), nilHandleErr);
}

TEST_F(MemoryTest, GrowAndShrinkKeepData) {
  OwnedHandle h(NewHandle(100));
  Fill(h.get(), 7);
  SetHandleSize(h.get(), 100000);
  ASSERT_EQ(MemError(), noErr);
  EXPECT_EQ(GetHandleSize(h.get()), 100000);
  EXPECT_TRUE(Holds(h.get(), 100, 7));
  // Byte 100 is the first one added by the growth. It has the fresh fill, so growing does not
  // clear.
  EXPECT_EQ((*h.get())[100], memdebug::kFreshFill);
  SetHandleSize(h.get(), 50);
  EXPECT_EQ(GetHandleSize(h.get()), 50);
  EXPECT_TRUE(Holds(h.get(), 50, 7));
  // A big shrink gives most of the capacity back.
  EXPECT_LT(memdebug::HandleCapacity(h.get()), 1000);
  // A refused resize must leave the size from the last good one, 50.
  SetHandleSize(h.get(), -1);
  EXPECT_EQ(MemError(), memSCErr);
  EXPECT_EQ(GetHandleSize(h.get()), 50);
}

TEST_F(MemoryTest, GrowthIsAmortised) {
  OwnedHandle h(NewHandle(0));
  const std::size_t before = memdebug::Relocations();
  const Size n = 100000;
  for (Size i = 0; i < n; ++i) {
    SetHandleSize(h.get(), i + 1);
    ASSERT_EQ(MemError(), noErr);
    (*h.get())[i] = Byte(i);
  }
  const std::size_t moves = memdebug::Relocations() - before;
  // Doubling up to 100000 takes about 17 moves and growth by half about 29, so 40 leaves room for
  // either. Growth by a small fixed step would go far beyond it.
  EXPECT_LE(moves, 40u) << "growth must be geometric";
  EXPECT_GE(memdebug::HandleCapacity(h.get()), n);
  EXPECT_TRUE(Holds(h.get(), n, 0));
}

TEST_F(MemoryTest, LockedHandleDoesNotMove) {
  OwnedHandle h(NewHandle(16));
  Fill(h.get(), 1);
  HLock(h.get());
  EXPECT_EQ(HGetState(h.get()) & kHandleLocked, kHandleLocked);
  Ptr p = *h.get();
  // The block may have more room than its 16 bytes. Asking for 17 could succeed in place, so the
  // request must exceed the capacity to force a move.
  const Size capacity = memdebug::HandleCapacity(h.get());
  SetHandleSize(h.get(), capacity + 1);  // would have to move
  EXPECT_EQ(MemError(), memFullErr);
  EXPECT_EQ(*h.get(), p);
  EXPECT_EQ(GetHandleSize(h.get()), 16);
  EXPECT_TRUE(Holds(h.get(), 16, 1));
  SetHandleSize(h.get(), 8);  // shrinking in place is fine
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(*h.get(), p);
  HUnlock(h.get());
  EXPECT_EQ(HGetState(h.get()) & kHandleLocked, 0);
  // The same request now succeeds, which shows that the lock alone was the obstacle. Only 8 bytes
  // are checked because the shrink gave up the others.
  SetHandleSize(h.get(), capacity + 1);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_TRUE(Holds(h.get(), 8, 1));
}

TEST_F(MemoryTest, StateSaveRestore) {
  OwnedHandle h(NewHandle(4));
  std::int8_t state = HGetState(h.get());
  {
    HandleLock lock(h.get());
    EXPECT_NE(HGetState(h.get()) & kHandleLocked, 0);
    // A locked block cannot move, so this pointer may be used for as long as the HandleLock lives.
    EXPECT_EQ(lock.get(), *h.get());
  }
  EXPECT_EQ(HGetState(h.get()), state);
  HSetState(h.get(), std::int8_t(kHandleLocked | kHandlePurgeable | kHandleResource));
  // The resource bit belongs to the Resource Manager.
  EXPECT_EQ(HGetState(h.get()), std::int8_t(kHandleLocked | kHandlePurgeable));
  HSetState(h.get(), 0);
  EXPECT_EQ(HGetState(h.get()), 0);
}

// Each allocating call fails when the injector fires, and leaves everything as it was.
TEST_F(MemoryTest, FailureInjectionLeavesBlocksUnchanged) {
  OwnedHandle h(NewHandle(10));
  Fill(h.get(), 3);
  Ptr before = *h.get();

  // The argument says which allocating call fails: 1 is the next one, 2 the one after it, and 0
  // disarms.
  memdebug::FailAllocationAfter(1);
  SetHandleSize(h.get(), 11);  // growth within capacity fails too
  EXPECT_EQ(MemError(), memFullErr);
  EXPECT_EQ(GetHandleSize(h.get()), 10);
  EXPECT_EQ(*h.get(), before);
  EXPECT_TRUE(Holds(h.get(), 10, 3));
  // The injector fires once, so the same call now works. The size then goes back to 10, which the
  // checks further down expect.
  SetHandleSize(h.get(), 11);  // one-shot
  EXPECT_EQ(MemError(), noErr);
  SetHandleSize(h.get(), 10);

  memdebug::FailAllocationAfter(2);
  OwnedHandle first(NewHandle(1));
  EXPECT_TRUE(first);
  EXPECT_EQ(NewHandle(1), nullptr);
  EXPECT_EQ(MemError(), memFullErr);

  memdebug::FailAllocationAfter(1);
  EXPECT_EQ(NewPtr(4), nullptr);
  EXPECT_EQ(MemError(), memFullErr);

  memdebug::FailAllocationAfter(1);
  // HandToHand replaces the handle it is given with the copy. A local variable is passed so that h
  // keeps its block, and after a failure the variable must still hold the original.
  Handle copy = h.get();
  EXPECT_EQ(HandToHand(&copy), memFullErr);
  EXPECT_EQ(copy, h.get());

  memdebug::FailAllocationAfter(1);
  Handle made = nullptr;
  EXPECT_EQ(PtrToHand("abc", &made, 3), memFullErr);
  EXPECT_EQ(made, nullptr);

  memdebug::FailAllocationAfter(1);
  EXPECT_EQ(PtrAndHand("abc", h.get(), 3), memFullErr);
  EXPECT_EQ(GetHandleSize(h.get()), 10);
  EXPECT_TRUE(Holds(h.get(), 10, 3));
  // Shrinking never allocates, so it is not a failure point.
  memdebug::FailAllocationAfter(1);
  SetHandleSize(h.get(), 5);
  EXPECT_EQ(MemError(), noErr);
  // The shrink did not use up the armed failure, so it has to be cleared by hand.
  memdebug::FailAllocationAfter(0);
}

TEST_F(MemoryTest, CopiesAndAppends) {
  Handle h = nullptr;
  ASSERT_EQ(PtrToHand("hello", &h, 5), noErr);
  // From here the owner disposes the block, and h is only a second name for it.
  OwnedHandle owner(h);
  EXPECT_EQ(GetHandleSize(h), 5);
  EXPECT_EQ(std::memcmp(*h, "hello", 5), 0);
  ASSERT_EQ(PtrAndHand(" world", h, 6), noErr);
  EXPECT_EQ(GetHandleSize(h), 11);
  EXPECT_EQ(std::memcmp(*h, "hello world", 11), 0);
  // Appending a piece of the handle to itself survives the move.
  memdebug::SetScramble(true);
  // The source is the block's own start, and scramble mode makes the growth move it. The append
  // has to find the source again in the new block, or it would copy from freed memory.
  ASSERT_EQ(PtrAndHand(*h, h, 5), noErr);
  memdebug::SetScramble(false);
  EXPECT_EQ(std::memcmp(*h, "hello worldhello", 16), 0);

  Handle copy = h;
  // The source is locked to show that the copy does not inherit the lock.
  HLock(h);
  ASSERT_EQ(HandToHand(&copy), noErr);
  OwnedHandle copyOwner(copy);
  EXPECT_NE(copy, h);
  EXPECT_EQ(GetHandleSize(copy), 16);
  EXPECT_EQ(std::memcmp(*copy, *h, 16), 0);
  EXPECT_EQ(HGetState(copy) & kHandleLocked, 0);
  HUnlock(h);
}

TEST_F(MemoryTest, RecoverHandleFromItsData) {
  OwnedHandle h(NewHandle(12));
  EXPECT_EQ(RecoverHandle(*h.get()), h.get());
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(GetHandleSize(RecoverHandle(*h.get())), 12);
  // Only the exact start of a block leads back to its handle. A pointer one byte inside is
  // memWZErr.
  EXPECT_EQ(RecoverHandle(*h.get() + 1), nullptr);
  EXPECT_EQ(MemError(), memWZErr);
  int local = 0;
  EXPECT_EQ(RecoverHandle(&local), nullptr);
  EXPECT_EQ(RecoverHandle(nullptr), nullptr);
  EXPECT_EQ(MemError(), nilHandleErr);
}

TEST_F(MemoryTest, Pointers) {
  Ptr p = NewPtr(32);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(GetPtrSize(p), 32);
  EXPECT_EQ(p[31], memdebug::kFreshFill);
  Ptr c = NewPtrClear(3);
  // The OR of the three bytes is zero only if each of them is zero.
  EXPECT_EQ(c[0] | c[1] | c[2], 0);
  DisposePtr(c);
  DisposePtr(p);
  EXPECT_EQ(MemError(), noErr);
}

TEST_F(MemoryTest, BlockMoveOverlaps) {
  char s[] = "abcdefgh";
  // Source and destination overlap. A plain forward copy would read bytes it had just written and
  // give "abababah". The next move overlaps the other way, so both directions are covered.
  BlockMove(s, s + 2, 5);
  EXPECT_STREQ(s, "ababcdeh");
  BlockMove(s + 2, s, 5);
  EXPECT_STREQ(s, "abcdedeh");
  BlockMove(s, s + 1, 0);
  EXPECT_STREQ(s, "abcdedeh");
}

TEST_F(MemoryTest, DoubleDisposeIsLoggedNotFatal) {
  // The counter covers the whole process, so only its increase is checked.
  const std::size_t before = memdebug::DoubleDisposals();
  Handle h = NewHandle(4);
  DisposeHandle(h);
  EXPECT_FALSE(memdebug::IsLiveHandle(h));
  // The second disposal must be recognised without touching the freed block. It is counted, logged
  // and reported as memWZErr.
  DisposeHandle(h);
  EXPECT_EQ(MemError(), memWZErr);
  EXPECT_EQ(memdebug::DoubleDisposals(), before + 1);
  EXPECT_NE(LastDebugMessage().find("DisposeHandle"), std::string::npos);

  Ptr p = NewPtr(4);
  DisposePtr(p);
  DisposePtr(p);
  EXPECT_EQ(MemError(), memWZErr);
  EXPECT_EQ(memdebug::DoubleDisposals(), before + 2);
}

TEST_F(MemoryTest, ScrambleMovesEveryResize) {
  memdebug::SetScramble(true);
  OwnedHandle h(NewHandle(8));
  Fill(h.get(), 9);
  // 8 and the second 4 repeat the current size, so even a resize that changes nothing must move
  // the block.
  for (Size size : {Size(8), Size(9), Size(4), Size(4), Size(200)}) {
    Ptr before = *h.get();
    SetHandleSize(h.get(), size);
    ASSERT_EQ(MemError(), noErr);
    EXPECT_NE(*h.get(), before) << "size " << size;
  }
  // The smallest size on the way was 4, so only the first four bytes have survived all the
  // resizes.
  EXPECT_TRUE(Holds(h.get(), 4, 9));
  // Locked handles stay put even in scramble mode.
  HLock(h.get());
  Ptr locked = *h.get();
  // The block has 200 bytes at this point, so 100 is a shrink that can be done in place.
  SetHandleSize(h.get(), 100);
  EXPECT_EQ(*h.get(), locked);
  HUnlock(h.get());
}

#if defined(__SANITIZE_ADDRESS__)
// A pointer taken before a resize must not be used after it: scramble mode makes
// that read the poison (or, under AddressSanitizer, a reported use after free).
void ReadStalePointerAfterResize() {
  memdebug::SetScramble(true);
  Handle h = NewHandle(64);
  std::memset(*h, 'x', 64);
  // volatile keeps the compiler from dropping the read below, whose value is not used.
  volatile Byte* stale = *h;
  SetHandleSize(h, 65);
  volatile Byte sink = stale[0];  // use after free
  (void)sink;
  DisposeHandle(h);
}
#endif

TEST_F(MemoryTest, ScrambleCatchesStalePointer) {
  // This asks how the library was built, while the macro tells how this test was built. The death
  // test needs AddressSanitizer in both.
  if (memdebug::BuiltWithAsan()) {
#if defined(__SANITIZE_ADDRESS__)
    // In this style the child process starts the test program anew instead of only forking, which
    // is more dependable when threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ReadStalePointerAfterResize(), "use-after-free");
#else
    GTEST_SKIP() << "the library uses ASan but this test was built without it";
#endif
    return;
  }
  memdebug::SetScramble(true);
  OwnedHandle h(NewHandle(64));
  std::memset(*h.get(), 'x', 64);
  const Byte* stale = *h.get();
  SetHandleSize(h.get(), 65);
  EXPECT_NE(*h.get(), stale);
  // The old block must be overwritten in full, so a stale read gives poison and not old data that
  // looks right.
  EXPECT_TRUE(memdebug::IsPoisoned(stale, 64));
  EXPECT_EQ((*h.get())[0], 'x');
}

// A handle keeps its bytes through resizes across every block size: small
// blocks, ordinary ones and those of a megabyte and more, growing and
// shrinking; blocks disposed and made again are fresh and whole, and each
// one's tail guard still catches an overrun.
TEST_F(MemoryTest, ResizesKeepTheBytesAcrossBlockSizes) {
  // The steps first grow from nothing to just over three megabytes and then drop to 200 and 3, so
  // both directions cross the size ranges.
  const Size steps[] = {0, 1, 8, 60, 232, 233, 4000, Size(1) << 20, (Size(3) << 20) + 5, 200, 3};
  OwnedHandle h(NewHandle(0));
  ASSERT_TRUE(h.get());
  Size filled = 0;
  for (Size size : steps) {
    SCOPED_TRACE(size);
    SetHandleSize(h.get(), size);
    ASSERT_EQ(MemError(), noErr);
    ASSERT_EQ(GetHandleSize(h.get()), size);
    // Only the smaller of the old and new sizes can survive. Growing from 1 to 8 keeps 1 byte, and
    // going from 200 to 3 keeps 3.
    const Size kept = filled < size ? filled : size;
    for (Size i = 0; i < kept; ++i) ASSERT_EQ((*h.get())[i], Byte(i * 7)) << i;
    // Only the added bytes are written. The others stay as earlier steps left them, so a byte lost
    // in one resize is still wrong at the next check.
    for (Size i = kept; i < size; ++i) (*h.get())[i] = Byte(i * 7);
    filled = size;
  }
  for (Size size : {Size(0), Size(5), Size(100), Size(232), Size(2) << 20}) {
    SCOPED_TRACE(size);
    std::vector<Handle> made;
    // Fifty blocks are alive together, are filled with 0xEE and are then disposed. Memory that is
    // handed out again is therefore dirty, and NewHandleClear has to clear it.
    for (int k = 0; k < 50; ++k) {
      Handle x = NewHandleClear(size);
      ASSERT_TRUE(x);
      // A stride of 97 samples the block, which keeps the two-megabyte blocks quick to check.
      for (Size i = 0; i < size; i += 97) ASSERT_EQ((*x)[i], 0) << i;
      if (size > 0) std::memset(*x, 0xEE, std::size_t(size));
      made.push_back(x);
    }
    for (Handle x : made) DisposeHandle(x);
    const std::size_t before = memdebug::GuardFailures();
    Handle x = NewHandle(size);
    (*x)[memdebug::HandleCapacity(x)] = 0;
    // The guard is examined when the block is disposed, so the failure count is read only after
    // this call.
    DisposeHandle(x);
    EXPECT_EQ(memdebug::GuardFailures(), before + 1);
  }
}

TEST_F(MemoryTest, GuardWordCatchesOverrun) {
  const std::size_t before = memdebug::GuardFailures();
  Handle h = NewHandle(8);
  // The guard lies behind the capacity, which may be more than the 8 bytes asked for. A write at
  // index 8 could land in spare room and go unnoticed.
  const Size capacity = memdebug::HandleCapacity(h);
  (*h)[capacity] = 0;  // one past the block's room: the tail guard
  DisposeHandle(h);
  EXPECT_EQ(memdebug::GuardFailures(), before + 1);
}

}  // namespace
