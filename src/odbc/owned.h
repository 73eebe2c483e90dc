// Owners for what a command builds before it can be registered: records in
// non-relocatable blocks, ODBC handles, and a scope guard for anything else.
// Each owner releases what it holds when the scope ends, unless it was
// released (handed over to a record or an ID table) first.
#pragma once

#include <new>
#include <utility>

#include "toolbox/memory.h"

namespace quill {

// A record of type T in a cleared non-relocatable block (the form the ID
// tables and the host see), constructed in place; destroyed and disposed by
// DisposeRecord or by its owner.
template <typename T>
T* NewRecord() {
  void* p = tb::NewPtrClear(sizeof(T));
  return p ? new (p) T() : nullptr;
}

template <typename T>
void DisposeRecord(T* record) {
  if (record == nullptr) return;
  record->~T();
  tb::DisposePtr(reinterpret_cast<tb::Ptr>(record));
}

// Owns a record made by NewRecord until released.
template <typename T>
class OwnedRecord {
 public:
  OwnedRecord() : p_(NewRecord<T>()) {}
  ~OwnedRecord() { DisposeRecord(p_); }
  OwnedRecord(const OwnedRecord&) = delete;
  OwnedRecord& operator=(const OwnedRecord&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* release() { return std::exchange(p_, nullptr); }

 private:
  T* p_;
};

// Runs `undo` when the scope ends, unless dismissed.
template <typename Fn>
class ScopeGuard {
 public:
  explicit ScopeGuard(Fn undo) : undo_(std::move(undo)) {}
  ~ScopeGuard() {
    if (active_) undo_();
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  void Dismiss() { active_ = false; }

 private:
  Fn undo_;
  bool active_ = true;
};

}  // namespace quill
