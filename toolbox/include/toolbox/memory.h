// Memory Manager: fixed blocks (pointers) and relocatable blocks (handles).
//
// A handle points to a master pointer; the master pointer points to the data.
// Resizing an unlocked handle may move its data (the master pointer is updated),
// so a raw pointer taken from *h is valid only until the next resize unless the
// handle is locked. GetHandleSize is the logical size; blocks keep hidden capacity
// so growth by small steps is amortised O(1).
//
// Every call sets MemError(): noErr on success, memFullErr / nilHandleErr /
// memWZErr (not a live block) / memSCErr (negative size) on failure. A failed
// operation leaves the block unchanged. A locked handle that would have to move
// to grow fails with memFullErr. Blocks are limited to kMaxBlockSize bytes.
#pragma once

#include "toolbox/types.h"

namespace tb {

// Handle state bits (HGetState / HSetState).
enum : std::int8_t { kHandleLocked = std::int8_t(0x80), kHandlePurgeable = 0x40, kHandleResource = 0x20 };

constexpr Size kMaxBlockSize = 0x7FFFFFFF;

Handle NewHandle(Size size);        // size 0 allowed; nullptr + memFullErr on failure
Handle NewHandleClear(Size size);
void DisposeHandle(Handle h);       // nullptr is ignored
Size GetHandleSize(Handle h);       // 0 and nilHandleErr for nullptr
void SetHandleSize(Handle h, Size newSize);  // may move unless locked
void HLock(Handle h);
void HUnlock(Handle h);
std::int8_t HGetState(Handle h);
void HSetState(Handle h, std::int8_t state);
// The handle whose data p is (p == *h), or nullptr + memWZErr. Lets code that
// is given only the data (a swap procedure) learn its size.
Handle RecoverHandle(const void* p);
OSErr HandToHand(Handle* h);        // *h replaced by a new copy
OSErr PtrToHand(const void* src, Handle* dst, Size size);
OSErr PtrAndHand(const void* src, Handle h, Size size);  // append bytes

Ptr NewPtr(Size size);
Ptr NewPtrClear(Size size);
void DisposePtr(Ptr p);
Size GetPtrSize(Ptr p);

// Copies n bytes; source and destination may overlap.
void BlockMove(const void* src, void* dst, Size n);

OSErr MemError();

// RAII lock: locks a handle and restores its previous state on destruction.
class HandleLock {
 public:
  explicit HandleLock(Handle h) : h_(h), state_(h ? HGetState(h) : 0) {
    if (h_) HLock(h_);
  }
  ~HandleLock() {
    if (h_) HSetState(h_, state_);
  }
  HandleLock(const HandleLock&) = delete;
  HandleLock& operator=(const HandleLock&) = delete;
  Ptr get() const { return h_ ? *h_ : nullptr; }

 private:
  Handle h_;
  std::int8_t state_;
};

// RAII owner of a handle (DisposeHandle on destruction unless released).
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(Handle h) : h_(h) {}
  ~OwnedHandle() { DisposeHandle(h_); }
  OwnedHandle(OwnedHandle&& o) noexcept : h_(o.release()) {}
  OwnedHandle& operator=(OwnedHandle&& o) noexcept {
    if (this != &o) {
      DisposeHandle(h_);
      h_ = o.release();
    }
    return *this;
  }
  Handle get() const { return h_; }
  Handle release() {
    Handle h = h_;
    h_ = nullptr;
    return h;
  }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  Handle h_ = nullptr;
};

// RAII owner of a non-relocatable block (DisposePtr on destruction unless
// released).
class OwnedPtr {
 public:
  OwnedPtr() = default;
  explicit OwnedPtr(Ptr p) : p_(p) {}
  ~OwnedPtr() { DisposePtr(p_); }
  OwnedPtr(OwnedPtr&& o) noexcept : p_(o.release()) {}
  OwnedPtr& operator=(OwnedPtr&& o) noexcept {
    if (this != &o) {
      DisposePtr(p_);
      p_ = o.release();
    }
    return *this;
  }
  Ptr get() const { return p_; }
  Ptr release() {
    Ptr p = p_;
    p_ = nullptr;
    return p;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  Ptr p_ = nullptr;
};

// Debug and test services of the Memory Manager.
namespace memdebug {
// Scramble mode: every resize of an unlocked handle moves its data, and freed
// data is overwritten, so a pointer kept across a resize is caught.
void SetScramble(bool on);
bool Scramble();
// Make the n-th allocation or growth from now fail (1 = the next one); 0 disables.
void FailAllocationAfter(int n);
// Allocations or growths left until the armed failure (1: the next one fails);
// 0 when none is armed or it has happened.
int AllocationsBeforeFailure();
// Live block counts, for leak checks in tests.
std::size_t LiveHandles();
std::size_t LivePointers();
// Number of times a handle or pointer was disposed twice (each is also logged).
std::size_t DoubleDisposals();
// True when h is a live handle of this Memory Manager.
bool IsLiveHandle(Handle h);

// Fill patterns: fresh memory nobody cleared, and freed memory.
constexpr Byte kFreshFill = 0xA5;
constexpr Byte kFreedFill = 0xDD;
// Number of times block data moved (growth beyond capacity, shrink, scramble).
std::size_t Relocations();
// Hidden capacity of a handle's block (>= GetHandleSize); 0 for a bad handle.
Size HandleCapacity(Handle h);
// True when the n bytes at p all hold kFreedFill. Without AddressSanitizer,
// blocks freed in scramble mode stay quarantined (poisoned, not yet returned
// to the allocator) for a while, so a stale pointer can be checked with this.
// Under AddressSanitizer they are freed at once: reading them is reported.
bool IsPoisoned(const void* p, Size n);
// True when this library was built with AddressSanitizer.
bool BuiltWithAsan();
// Number of damaged guard words found (each is also logged).
std::size_t GuardFailures();
// Allocations and growths asked for since the start (failed ones too): a
// caller that must not allocate compares it before and after.
std::size_t Allocations();
}  // namespace memdebug

}  // namespace tb
