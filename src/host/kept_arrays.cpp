/*
 * Looks up array records by name in a vector, reading one from the host on first use, and changes
 * them there until Flush writes the dirty ones back. Append goes through Open, Reserve and Put;
 * callers with a known run of elements make those calls themselves. Entries are passed around by
 * index because a later Find can move the vector.
 */
#include "host/kept_arrays.h"

#include <cstring>

#include "host/host_values.h"

namespace quill {

KeptArrays::Entry* KeptArrays::Find(const Byte* name) {
  const std::size_t n = entries_.size();
  std::size_t at = next_;
  for (std::size_t k = 0; k < n; ++k) {
    const Byte* kept = entries_[at].block.name;
    // Byte 0 is the length, so unequal lengths never reach memcmp.
    if (kept[0] == name[0] && std::memcmp(kept + 1, name + 1, name[0]) == 0) {
      // With A, B, C kept, finding A sets next_ to 1, so B matches on the first compare; after C
      // it wraps to 0.
      next_ = at + 1 == n ? 0 : at + 1;
      return &entries_[at];
    }
    at = at + 1 == n ? 0 : at + 1;
  }
  Entry fresh;
  if (!ReadArrayRecord(name, &fresh.block, &fresh.record)) return nullptr;
  entries_.push_back(fresh);
  // The block addresses the record of its own entry (the vector may move).
  for (Entry& e : entries_) e.block.ref = &e.record;
  next_ = 0;
  return &entries_.back();
}

ErrorCode KeptArrays::Append(const Byte* name, void* value, std::int16_t expectedKind) {
  const int at = Open(name);
  if (at < 0) return kErrNoArrayData;
  const Entry& e = entries_[std::size_t(at)];
  // Checked on each append, since Reserve sees the kind only when room has run out.
  if (expectedKind >= 0 && e.record.kind != expectedKind) return kErrNoExchange;
  if (e.room == 0) {
    if (const ErrorCode r = Reserve(at, kAppendRoom, expectedKind); r != kNoError) return r;
  }
  Put(at, value);
  return kNoError;
}

ErrorCode KeptArrays::RemoveLast(const Byte* name) {
  Entry* e = Find(name);
  if (!e) return kErrNoArrayData;
  bool changed = false;
  const ErrorCode result = RemoveLastFromArrayRecord(e->record, &changed);
  if (changed) {
    e->dirty = true;
    e->room = 0;  // the take-back sizes the block to the count
  }
  return result;
}

int KeptArrays::Open(const Byte* name) {
  const Entry* e = Find(name);
  return e ? int(e - entries_.data()) : -1;
}

ErrorCode KeptArrays::Reserve(int at, std::int32_t extra, std::int16_t expectedKind) {
  Entry& e = entries_[std::size_t(at)];
  if (extra <= e.room) return kNoError;
  const ErrorCode result = ReserveArrayElements(e.record, extra, expectedKind);
  // Room counts from the record's count, so it is replaced, not added to: room 3 and extra 10 give
  // 10.
  if (result == kNoError) e.room = extra;
  return result;
}

// Takes one element of room without checking, so Reserve must have succeeded for it first.
void KeptArrays::Put(int at, void* value) {
  Entry& e = entries_[std::size_t(at)];
  PutReservedElement(e.record, value, &realBlock_);
  --e.room;
  e.dirty = true;
}

void KeptArrays::CutTo(int at, std::int32_t count) {
  Entry& e = entries_[std::size_t(at)];
  bool changed = false;
  while (e.record.v.array.count > count &&
         RemoveLastFromArrayRecord(e.record, &changed) == kNoError && changed) {
    e.dirty = true;
  }
  Fit(e);
}

void KeptArrays::Fit(Entry& e) {
  if (e.room > 0) FitArrayRecord(e.record);
  e.room = 0;
}

void KeptArrays::Flush() {
  for (Entry& e : entries_) {
    // Comes before the dirty test, so room reserved but never used is given back too.
    Fit(e);
    if (!e.dirty) continue;
    e.block.ref = &e.record;
    WriteArrayRecord(&e.block);
  }
  entries_.clear();
  next_ = 0;
}

}  // namespace quill
