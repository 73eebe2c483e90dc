// Memory Manager.
//
// Every block (handle data or fixed pointer) is one piece:
//
//   [BlockHeader: 16 bytes][data: capacity bytes][tail guard: 8 bytes]
//
// from the C library, or, for small handle blocks, from the small-block arena
// (tail guard 4 bytes there, see SmallArena). The data pointer handed out is
// just past the header, so the header of
// any block is found without a lookup. A handle is a pointer to a master
// pointer that holds the current data pointer. Master pointers are slots of
// one reserved range of address space (pages are touched only as slots are
// first used), so a handle costs one 8-byte slot and one bit of the in-use map,
// and "is this a live handle" is a range check and a bit test.
//
// Invariants:
//  - header.guard == kKindHandle or kKindPtr while live, kGuardFreed after;
//  - 0 <= size <= capacity <= kMaxBlockSize; the tail guard sits at data+capacity;
//  - for a handle, header.slot is its master pointer's index and
//    slots[slot] == data with the slot's in-use bit set; for a pointer,
//    slot == kNoSlot and the pointer is in the pointer registry;
//  - DisposeHandle, DisposePtr and IsLiveHandle consult the in-use map or the
//    registry; the size calls stay lookup-free.
//
// The process's "processes" are threads that run one at a time, so the last
// result is a plain (atomic, for cleanliness) global and the registries take a
// mutex that is never contended.
#include "toolbox/memory.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include <sys/mman.h>

#include "memory_internal.h"
#include "toolbox/text.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUILL_TB_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILL_TB_ASAN 1
#endif
#endif
#ifndef QUILL_TB_ASAN
#define QUILL_TB_ASAN 0
#endif
#if QUILL_TB_ASAN
#include <sanitizer/asan_interface.h>
#define QUILL_TB_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define QUILL_TB_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define QUILL_TB_POISON(p, n) ((void)(p), (void)(n))
#define QUILL_TB_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace tb {
namespace {

constexpr std::uint64_t kTailGuard = 0x7A7A7A7A5A5A5A5Aull;
using memdebug::kFreedFill;
using memdebug::kFreshFill;
// The header's guard word tells a live handle block, a live pointer block and
// a freed block apart.
constexpr std::uint32_t kKindHandle = 0x514C484Eu;  // "QLHN"
constexpr std::uint32_t kKindPtr = 0x514C5054u;     // "QLPT"
constexpr std::uint32_t kGuardFreed = 0xDEADDEADu;
constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;
// Address space reserved for master pointers: 64 Mi handles (512 MiB, touched
// only as far as handles are made).
constexpr std::size_t kMaxHandles = std::size_t(1) << 26;
constexpr Size kMinGrowCapacity = 16;
// Blocks freed in scramble mode without ASan wait here, poisoned, before they
// are really freed, so stale pointers read the poison deterministically.
constexpr std::size_t kQuarantineBlocks = 256;
constexpr std::size_t kQuarantineBytes = std::size_t(64) << 20;

struct alignas(8) BlockHeader {
  std::uint32_t size;      // logical size (at most kMaxBlockSize)
  std::uint32_t capacity;  // usable bytes before the tail guard
  std::uint32_t slot;      // handle: index of its master pointer; pointer block: kNoSlot
  std::uint32_t guard : 24;  // low 24 bits of kKindHandle / kKindPtr / kGuardFreed
  std::uint32_t state : 8;   // kHandleLocked | kHandlePurgeable | kHandleResource
};
static_assert(sizeof(BlockHeader) == 16, "data of the C library's blocks must stay 16-byte aligned");
constexpr std::uint32_t GuardBits(std::uint32_t g) { return g & 0xFFFFFFu; }

std::atomic<OSErr> gMemErr{noErr};
std::atomic<bool> gScramble{false};
std::atomic<int> gFailCountdown{0};
std::atomic<std::size_t> gAllocations{0};  // allocations and growths asked for
std::atomic<std::size_t> gRelocations{0};
std::atomic<std::size_t> gDoubleDisposals{0};
std::atomic<std::size_t> gGuardFailures{0};
std::atomic<internal::ResourceDisposeHook> gResourceDisposeHook{nullptr};

// The master pointer slots; set once, when the registry is first made.
Byte** gSlots = nullptr;

struct Registry {
  Registry() {
    void* s = mmap(nullptr, kMaxHandles * sizeof(Byte*), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    void* u = mmap(nullptr, kMaxHandles / 8, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (s != MAP_FAILED && u != MAP_FAILED) {
      gSlots = static_cast<Byte**>(s);
      inUse = static_cast<std::uint64_t*>(u);
    }
  }
  std::mutex mutex;
  std::uint64_t* inUse = nullptr;     // one bit per master pointer slot
  // Written under the mutex; read without it by IsLiveHandle, hence atomic.
  std::atomic<std::uint32_t> slotsHanded{0};  // slots [0, slotsHanded) have been used at least once
  std::vector<std::uint32_t> freeSlots;  // disposed slots, reused last in first out
  std::size_t liveHandles = 0;
  std::unordered_set<Ptr> pointers;
  std::deque<BlockHeader*> quarantine;
  std::size_t quarantineBytes = 0;

  std::atomic_ref<std::uint64_t> InUseWord(std::uint32_t i) const {
    return std::atomic_ref<std::uint64_t>(inUse[i / 64]);
  }

  // The slot index of h when h is a live handle. Safe without the mutex (the
  // answer is then as of some moment during the call).
  bool LiveSlot(Handle h, std::uint32_t* index) const {
    if (!gSlots) return false;
    const auto off = reinterpret_cast<std::uintptr_t>(h) - reinterpret_cast<std::uintptr_t>(gSlots);
    if (off % sizeof(Byte*) != 0 || off / sizeof(Byte*) >= slotsHanded.load(std::memory_order_acquire))
      return false;
    const auto i = std::uint32_t(off / sizeof(Byte*));
    if (!(InUseWord(i).load(std::memory_order_acquire) & (std::uint64_t(1) << (i % 64)))) return false;
    *index = i;
    return true;
  }

  // A slot for a new handle, marked in use; kNoSlot when none is left.
  std::uint32_t TakeSlot() {
    if (!gSlots) return kNoSlot;
    std::uint32_t i;
    if (!freeSlots.empty()) {
      i = freeSlots.back();
      freeSlots.pop_back();
    } else if (slotsHanded.load(std::memory_order_relaxed) < kMaxHandles) {
      i = slotsHanded.fetch_add(1, std::memory_order_acq_rel);
    } else {
      return kNoSlot;
    }
    QUILL_TB_UNPOISON(gSlots + i, sizeof(Byte*));
    InUseWord(i).fetch_or(std::uint64_t(1) << (i % 64), std::memory_order_release);
    ++liveHandles;
    return i;
  }

  // Takes a live slot out of use: from here on it is not a live handle.
  void RetireSlot(std::uint32_t i) {
    InUseWord(i).fetch_and(~(std::uint64_t(1) << (i % 64)), std::memory_order_release);
    --liveHandles;
  }

  // Makes a retired slot free for reuse; its master pointer is cleared and,
  // under AddressSanitizer, poisoned so that a read through a disposed handle
  // is reported.
  void RecycleSlot(std::uint32_t i) {
    gSlots[i] = nullptr;
    QUILL_TB_POISON(gSlots + i, sizeof(Byte*));
    try {
      freeSlots.push_back(i);
    } catch (...) {
      // Without room to remember it the slot is simply never reused.
    }
  }
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: blocks may outlive static teardown
  return *r;
}

inline Byte** MasterOf(const BlockHeader* b) { return gSlots + b->slot; }

struct ScrambleFromEnvironment {
  ScrambleFromEnvironment() {
    const char* v = std::getenv("QUILL_SCRAMBLE");
    if (v && v[0] == '1') gScramble = true;
  }
} gScrambleFromEnvironment;

inline void SetErr(OSErr e) { gMemErr.store(e, std::memory_order_relaxed); }

inline BlockHeader* HeaderOf(const void* data) {
  return reinterpret_cast<BlockHeader*>(const_cast<Byte*>(static_cast<const Byte*>(data)) -
                                        sizeof(BlockHeader));
}
inline Byte* DataOf(BlockHeader* b) { return reinterpret_cast<Byte*>(b) + sizeof(BlockHeader); }

inline bool HeaderLooksLive(const BlockHeader* b, std::uint32_t kind) {
  return b->guard == GuardBits(kind);
}

// Small handle blocks live in one arena (outside AddressSanitizer builds,
// which keep every block under their own watch): no C library header, sizes
// in 8-byte steps, a 4-byte tail guard, and so data 8-byte aligned only (the
// C library's blocks keep 16). Freed blocks go on a free list of their size
// and are used again; the arena's pages are never given back. A block is in
// the arena when its address is: its size step follows from its capacity.
constexpr bool kSmallArena = !QUILL_TB_ASAN;
constexpr Size kArenaMaxCapacity = 232;
constexpr std::size_t kArenaBytes = std::size_t(16) << 30;  // reserved, touched as used
constexpr std::size_t kArenaGuard = 4;
constexpr std::size_t kArenaSteps = (sizeof(BlockHeader) + kArenaMaxCapacity + kArenaGuard + 7) / 8 + 1;

struct SmallArena {
  SmallArena() {
    void* p = mmap(nullptr, kArenaBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p != MAP_FAILED) base = static_cast<Byte*>(p);
  }
  std::mutex mutex;
  Byte* base = nullptr;
  std::size_t used = 0;
  Byte* free[kArenaSteps] = {};  // per size step: freed blocks, linked through their data
};

SmallArena& arena() {
  static SmallArena* a = new SmallArena;  // never destroyed, as the registry
  return *a;
}

inline bool InArena(const void* p) {
  if (!kSmallArena) return false;
  static const Byte* const base = arena().base;
  const auto* b = static_cast<const Byte*>(p);
  return base && b >= base && b < base + kArenaBytes;
}

// The 8-byte steps an arena block of `capacity` bytes takes.
inline std::size_t ArenaStep(Size capacity) {
  return (sizeof(BlockHeader) + std::size_t(capacity) + kArenaGuard + 7) / 8;
}

void* ArenaAllocate(Size capacity) {
  SmallArena& a = arena();
  if (!a.base) return nullptr;
  const std::size_t step = ArenaStep(capacity);
  std::lock_guard<std::mutex> lock(a.mutex);
  if (Byte* p = a.free[step]) {
    std::memcpy(&a.free[step], p + sizeof(BlockHeader), sizeof(Byte*));
    return p;
  }
  if (a.used + step * 8 > kArenaBytes) return nullptr;
  Byte* p = a.base + a.used;
  a.used += step * 8;
  return p;
}

void ArenaFree(void* raw, Size capacity) {
  SmallArena& a = arena();
  const std::size_t step = ArenaStep(capacity);
  auto* p = static_cast<Byte*>(raw);
  std::lock_guard<std::mutex> lock(a.mutex);
  std::memcpy(p + sizeof(BlockHeader), &a.free[step], sizeof(Byte*));
  a.free[step] = p;
}

inline std::size_t TailGuardBytes(const BlockHeader* b) {
  return InArena(b) ? kArenaGuard : sizeof(kTailGuard);
}

void WriteTailGuard(BlockHeader* b) {
  std::memcpy(DataOf(b) + b->capacity, &kTailGuard, TailGuardBytes(b));
}

void CheckTailGuard(BlockHeader* b) {
  std::uint64_t tail = kTailGuard;
  std::memcpy(&tail, DataOf(b) + b->capacity, TailGuardBytes(b));
  if (tail != kTailGuard) {
    ++gGuardFailures;
    char line[128];
    std::snprintf(line, sizeof line, "Memory Manager: block %p was written past its end",
                  static_cast<void*>(DataOf(b)));
    DebugLog(line);
    WriteTailGuard(b);
  }
}

// One-shot failure injector: true when this allocation or growth must fail.
bool InjectedFailure() {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  int n = gFailCountdown.load(std::memory_order_relaxed);
  if (n <= 0) return false;
  gFailCountdown.store(n - 1, std::memory_order_relaxed);
  return n == 1;
}

// Block memory: from the arena for small handle blocks, else from the C library.
void* RawAllocate(Size capacity, std::uint32_t kind) {
  if (kSmallArena && kind == kKindHandle && capacity <= kArenaMaxCapacity) {
    if (void* p = ArenaAllocate(capacity)) return p;
  }
  return std::malloc(sizeof(BlockHeader) + std::size_t(capacity) + sizeof(kTailGuard));
}

void RawFree(void* raw, Size capacity) {
  if (InArena(raw)) {
    ArenaFree(raw, capacity);
  } else {
    std::free(raw);
  }
}

// realloc for blocks of either kind: an arena block moves to a new block,
// `keep` bytes (header included) copied.
void* RawResize(void* raw, Size oldCapacity, Size capacity, std::size_t keep) {
  if (!InArena(raw))
    return std::realloc(raw, sizeof(BlockHeader) + std::size_t(capacity) + sizeof(kTailGuard));
  void* p = RawAllocate(capacity, kKindHandle);
  if (!p) return nullptr;
  std::memcpy(p, raw, keep);
  ArenaFree(raw, oldCapacity);
  return p;
}

BlockHeader* AllocateBlock(Size capacity, std::uint32_t kind) {
  if (capacity < 0 || capacity > kMaxBlockSize) return nullptr;
  void* raw = RawAllocate(capacity, kind);
  if (!raw) return nullptr;
  auto* b = static_cast<BlockHeader*>(raw);
  b->guard = GuardBits(kind);
  b->size = 0;
  b->capacity = std::uint32_t(capacity);
  b->slot = kNoSlot;
  b->state = 0;
  WriteTailGuard(b);
  return b;
}

void ReallyFree(BlockHeader* b) { RawFree(b, Size(b->capacity)); }

// Frees a block. In scramble mode it is poisoned first and, when AddressSanitizer
// is not there to catch stale pointers itself, quarantined for a while.
void FreeBlock(BlockHeader* b) {
  CheckTailGuard(b);
  b->guard = GuardBits(kGuardFreed);
  if (!gScramble.load(std::memory_order_relaxed)) {
    ReallyFree(b);
    return;
  }
  std::memset(DataOf(b), kFreedFill, std::size_t(b->capacity));
  if (QUILL_TB_ASAN) {
    ReallyFree(b);
    return;
  }
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.quarantine.push_back(b);
  r.quarantineBytes += std::size_t(b->capacity);
  while (r.quarantine.size() > kQuarantineBlocks || r.quarantineBytes > kQuarantineBytes) {
    BlockHeader* old = r.quarantine.front();
    r.quarantine.pop_front();
    r.quarantineBytes -= std::size_t(old->capacity);
    ReallyFree(old);
  }
}

void FlushQuarantine() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (BlockHeader* b : r.quarantine) ReallyFree(b);
  r.quarantine.clear();
  r.quarantineBytes = 0;
}

// The header of a live handle, or nullptr with MemError set.
inline __attribute__((always_inline)) BlockHeader* HandleHeader(Handle h) {
  if (!h || !*h) {
    SetErr(nilHandleErr);
    return nullptr;
  }
  BlockHeader* b = HeaderOf(*h);
  if (!HeaderLooksLive(b, kKindHandle) || MasterOf(b) != h) {
    SetErr(memWZErr);
    return nullptr;
  }
  return b;
}

Size GrownCapacity(Size capacity, Size needed) {
  Size grown = capacity + capacity / 2 + kMinGrowCapacity;
  if (grown > kMaxBlockSize || grown < capacity) grown = kMaxBlockSize;
  return grown < needed ? needed : grown;
}

// Moves the handle's data to a new block of `capacity` bytes keeping the
// first `keep` bytes. False (nothing changed) when the allocation fails.
bool MoveHandleData(BlockHeader*& b, Size capacity, Size keep) {
  BlockHeader* nb = AllocateBlock(capacity, kKindHandle);
  if (!nb) return false;
  nb->state = b->state;
  nb->slot = b->slot;
  nb->size = b->size;
  std::memcpy(DataOf(nb), DataOf(b), std::size_t(keep));
  *MasterOf(nb) = DataOf(nb);
  FreeBlock(b);
  b = nb;
  ++gRelocations;
  return true;
}

// Outside scramble mode a resize goes through realloc, which can often extend
// or shrink in place (large blocks are remapped rather than copied).
bool ReallocateHandleData(BlockHeader*& b, Size capacity) {
  if (capacity < 0 || capacity > kMaxBlockSize) return false;
  CheckTailGuard(b);
  const Size kept = Size(b->size) < capacity ? Size(b->size) : capacity;
  void* raw = RawResize(b, Size(b->capacity), capacity, sizeof(BlockHeader) + std::size_t(kept));
  if (!raw) return false;
  auto* nb = static_cast<BlockHeader*>(raw);
  if (nb != b) ++gRelocations;
  nb->capacity = std::uint32_t(capacity);
  if (nb->size > capacity) nb->size = std::uint32_t(capacity);
  WriteTailGuard(nb);
  *MasterOf(nb) = DataOf(nb);
  b = nb;
  return true;
}

// A new block of `size` bytes, or null with the result set (memSCErr for a
// negative size, memFullErr when too large, injected or out of memory).
BlockHeader* AllocateChecked(Size size, std::uint32_t kind) {
  if (size < 0) {
    SetErr(memSCErr);
    return nullptr;
  }
  BlockHeader* b = nullptr;
  if (size <= kMaxBlockSize && !InjectedFailure()) b = AllocateBlock(size, kind);
  if (!b) SetErr(memFullErr);
  return b;
}

Handle NewHandleImpl(Size size, bool clear) {
  BlockHeader* b = AllocateChecked(size, kKindHandle);
  if (!b) return nullptr;
  std::uint32_t slot;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    slot = r.TakeSlot();
  }
  if (slot == kNoSlot) {
    ReallyFree(b);
    SetErr(memFullErr);
    return nullptr;
  }
  b->size = std::uint32_t(size);
  b->slot = slot;
  std::memset(DataOf(b), clear ? 0 : kFreshFill, std::size_t(size));
  Byte** master = MasterOf(b);
  *master = DataOf(b);
  SetErr(noErr);
  return master;
}

Ptr NewPtrImpl(Size size, bool clear) {
  BlockHeader* b = AllocateChecked(size, kKindPtr);
  if (!b) return nullptr;
  b->size = std::uint32_t(size);
  std::memset(DataOf(b), clear ? 0 : kFreshFill, std::size_t(size));
  try {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.pointers.insert(DataOf(b));
  } catch (...) {
    ReallyFree(b);
    SetErr(memFullErr);
    return nullptr;
  }
  SetErr(noErr);
  return DataOf(b);
}

void LogBadDispose(const char* what, const void* p) {
  ++gDoubleDisposals;
  char line[160];
  std::snprintf(line, sizeof line, "Memory Manager: %s(%p): not a live block (disposed twice?)",
                what, p);
  DebugLog(line);
}

// Takes a block out of the live set before it is disposed; a block that is not
// live (disposed twice, or never allocated here) is logged and left alone.
template <typename Key>
bool Unregister(std::unordered_set<Key> Registry::*live, Key key, const char* what) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if ((r.*live).erase(key) == 0) {
    SetErr(memWZErr);
    LogBadDispose(what, key);
    return false;
  }
  return true;
}

}  // namespace

Handle NewHandle(Size size) { return NewHandleImpl(size, false); }
Handle NewHandleClear(Size size) { return NewHandleImpl(size, true); }

void DisposeHandle(Handle h) {
  if (!h) {
    SetErr(noErr);
    return;
  }
  Registry& r = registry();
  std::uint32_t slot;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.LiveSlot(h, &slot)) {
      SetErr(memWZErr);
      LogBadDispose("DisposeHandle", h);
      return;
    }
    r.RetireSlot(slot);
  }
  BlockHeader* b = HeaderOf(*h);
  if (b->state & kHandleResource) {
    if (auto hook = gResourceDisposeHook.load()) hook(h);
  }
  FreeBlock(b);
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.RecycleSlot(slot);
  }
  SetErr(noErr);
}

Size GetHandleSize(Handle h) {
  BlockHeader* b = HandleHeader(h);
  if (!b) return 0;
  SetErr(noErr);
  return b->size;
}

void SetHandleSize(Handle h, Size newSize) {
  BlockHeader* b = HandleHeader(h);
  if (!b) return;
  if (newSize < 0) {
    SetErr(memSCErr);
    return;
  }
  const Size oldSize = b->size;
  const bool locked = (b->state & kHandleLocked) != 0;
  if (newSize > oldSize && (newSize > kMaxBlockSize || InjectedFailure())) {
    SetErr(memFullErr);
    return;
  }
  if (!locked && gScramble.load(std::memory_order_relaxed)) {
    // Every resize moves the data, so a pointer kept across it goes stale at once.
    Size capacity = newSize > b->capacity ? GrownCapacity(b->capacity, newSize) : newSize;
    if (!MoveHandleData(b, capacity, oldSize < newSize ? oldSize : newSize)) {
      if (newSize > b->capacity) {
        SetErr(memFullErr);
        return;
      }
    }
  } else if (newSize > b->capacity) {
    if (locked) {  // a locked block cannot move, and it has no room in place
      SetErr(memFullErr);
      return;
    }
    if (!ReallocateHandleData(b, GrownCapacity(b->capacity, newSize))) {
      SetErr(memFullErr);
      return;
    }
  } else if (!locked && b->capacity > 256 && newSize < b->capacity / 4) {
    // Give back most of a big shrink; keep room for regrowth. Failure is harmless.
    ReallocateHandleData(b, newSize * 2);
  }
  if (newSize > oldSize) std::memset(DataOf(b) + oldSize, kFreshFill, std::size_t(newSize - oldSize));
  b->size = newSize;
  SetErr(noErr);
}

void HLock(Handle h) {
  if (BlockHeader* b = HandleHeader(h)) {
    b->state |= kHandleLocked;
    SetErr(noErr);
  }
}

void HUnlock(Handle h) {
  if (BlockHeader* b = HandleHeader(h)) {
    b->state &= std::int8_t(~kHandleLocked);
    SetErr(noErr);
  }
}

std::int8_t HGetState(Handle h) {
  BlockHeader* b = HandleHeader(h);
  if (!b) return 0;
  SetErr(noErr);
  return b->state;
}

void HSetState(Handle h, std::int8_t state) {
  if (BlockHeader* b = HandleHeader(h)) {
    const std::int8_t settable = std::int8_t(kHandleLocked | kHandlePurgeable);
    b->state = std::int8_t((b->state & ~settable) | (state & settable));
    SetErr(noErr);
  }
}

Handle RecoverHandle(const void* p) {
  if (!p) {
    SetErr(nilHandleErr);
    return nullptr;
  }
  // A scan of the live handles rather than a look in front of p: p may be any
  // pointer, and only a live handle's data is known to have a header. Rare call.
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::uint32_t slot;
  const std::uint32_t handed = r.slotsHanded.load(std::memory_order_relaxed);
  for (std::uint32_t i = 0; i < handed; ++i) {
    if (r.LiveSlot(gSlots + i, &slot) && gSlots[i] == p) {
      SetErr(noErr);
      return gSlots + i;
    }
  }
  SetErr(memWZErr);
  return nullptr;
}

OSErr HandToHand(Handle* h) {
  if (!h) {
    SetErr(nilHandleErr);
    return nilHandleErr;
  }
  BlockHeader* b = HandleHeader(*h);
  if (!b) return MemError();
  Handle copy = NewHandle(b->size);
  if (!copy) return MemError();
  std::memcpy(*copy, **h, std::size_t(b->size));
  *h = copy;
  return noErr;
}

OSErr PtrToHand(const void* src, Handle* dst, Size size) {
  if (!dst || (!src && size > 0)) {
    SetErr(paramErr);
    return paramErr;
  }
  Handle h = NewHandle(size);
  if (!h) return MemError();
  if (size > 0) std::memcpy(*h, src, std::size_t(size));
  *dst = h;
  return noErr;
}

OSErr PtrAndHand(const void* src, Handle h, Size size) {
  BlockHeader* b = HandleHeader(h);
  if (!b) return MemError();
  if (size < 0 || (!src && size > 0)) {
    SetErr(paramErr);
    return paramErr;
  }
  const Size oldSize = b->size;
  // The source may lie inside the handle itself, which may move when it grows.
  const Byte* s = static_cast<const Byte*>(src);
  const bool inside = s >= *h && s < *h + oldSize;
  const Size offset = inside ? s - *h : 0;
  SetHandleSize(h, oldSize + size);
  if (MemError() != noErr) return MemError();
  if (inside) s = *h + offset;
  if (size > 0) std::memmove(*h + oldSize, s, std::size_t(size));
  return noErr;
}

Ptr NewPtr(Size size) { return NewPtrImpl(size, false); }
Ptr NewPtrClear(Size size) { return NewPtrImpl(size, true); }

void DisposePtr(Ptr p) {
  if (!p) {
    SetErr(noErr);
    return;
  }
  if (!Unregister(&Registry::pointers, p, "DisposePtr")) return;
  FreeBlock(HeaderOf(p));
  SetErr(noErr);
}

Size GetPtrSize(Ptr p) {
  if (!p) {
    SetErr(nilHandleErr);
    return 0;
  }
  BlockHeader* b = HeaderOf(p);
  if (!HeaderLooksLive(b, kKindPtr)) {
    SetErr(memWZErr);
    return 0;
  }
  SetErr(noErr);
  return b->size;
}

void BlockMove(const void* src, void* dst, Size n) {
  if (n > 0 && src && dst) std::memmove(dst, src, std::size_t(n));
  SetErr(noErr);
}

OSErr MemError() { return gMemErr.load(std::memory_order_relaxed); }

namespace internal {

void SetResourceBit(Handle h, bool on) {
  if (BlockHeader* b = HandleHeader(h)) {
    b->state = on ? std::int8_t(b->state | kHandleResource) : std::int8_t(b->state & ~kHandleResource);
  }
}

bool HasResourceBit(Handle h) {
  if (!h || !*h) return false;
  BlockHeader* b = HeaderOf(*h);
  return HeaderLooksLive(b, kKindHandle) && (b->state & kHandleResource) != 0;
}

void SetResourceDisposeHook(ResourceDisposeHook hook) { gResourceDisposeHook = hook; }

}  // namespace internal

namespace memdebug {

void SetScramble(bool on) {
  gScramble = on;
  if (!on) FlushQuarantine();
}
bool Scramble() { return gScramble; }
void FailAllocationAfter(int n) { gFailCountdown = n < 0 ? 0 : n; }
int AllocationsBeforeFailure() { return gFailCountdown.load(std::memory_order_relaxed); }

std::size_t LiveHandles() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.liveHandles;
}

std::size_t LivePointers() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.pointers.size();
}

std::size_t DoubleDisposals() { return gDoubleDisposals; }

bool IsLiveHandle(Handle h) {
  if (!h) return false;
  std::uint32_t slot;
  return registry().LiveSlot(h, &slot);  // no lock: the in-use map is read atomically
}

std::size_t Relocations() { return gRelocations; }

Size HandleCapacity(Handle h) {
  if (!IsLiveHandle(h)) return 0;
  return HeaderOf(*h)->capacity;
}

bool IsPoisoned(const void* p, Size n) {
  const Byte* b = static_cast<const Byte*>(p);
  for (Size i = 0; i < n; ++i)
    if (b[i] != kFreedFill) return false;
  return n > 0;
}

bool BuiltWithAsan() { return QUILL_TB_ASAN != 0; }
std::size_t GuardFailures() { return gGuardFailures; }
std::size_t Allocations() { return gAllocations.load(std::memory_order_relaxed); }

}  // namespace memdebug

}  // namespace tb
