// Allocation-failure sweeps: one run of an operation per Toolbox allocation it
// makes, that allocation failing (tb::memdebug::FailAllocationAfter), with a
// check after each run. The plug-in and the host share the Toolbox, so every
// allocation either makes while the operation runs is counted.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <limits>

#include "toolbox/memory.h"

namespace quilltest {

// Live Toolbox blocks, for leak checks.
struct LiveBlocks {
  std::size_t handles = 0;
  std::size_t pointers = 0;
  static LiveBlocks Now() {
    return {tb::memdebug::LiveHandles(), tb::memdebug::LivePointers()};
  }
  bool operator==(const LiveBlocks&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const LiveBlocks& b) {
  return os << b.handles << " handles, " << b.pointers << " pointers";
}

// Toolbox allocations `run` makes (none fails).
inline int CountAllocations(const std::function<void()>& run) {
  constexpr int kArmed = std::numeric_limits<int>::max() / 2;
  tb::memdebug::FailAllocationAfter(kArmed);
  run();
  const int left = tb::memdebug::AllocationsBeforeFailure();
  tb::memdebug::FailAllocationAfter(0);
  return kArmed - left;
}

// Runs `run` with its n-th Toolbox allocation failing; true when that
// allocation happened within the run (false: the run made fewer than n).
inline bool RunWithFailure(int n, const std::function<void()>& run) {
  tb::memdebug::FailAllocationAfter(n);
  run();
  const bool failed = tb::memdebug::AllocationsBeforeFailure() == 0;
  tb::memdebug::FailAllocationAfter(0);
  return failed;
}

// For n = 1, 2, ...: setup(), then run() with its n-th allocation failing,
// then check(failed), until a run makes fewer than n allocations (its check
// sees failed == false) or `limit` runs. Answers the number of runs in which
// the failure happened.
inline int SweepAllocations(const std::function<void()>& setup,
                            const std::function<void()>& run,
                            const std::function<void(bool failed)>& check, int limit = 2000) {
  int failures = 0;
  for (int n = 1; n <= limit; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    setup();
    const bool failed = RunWithFailure(n, run);
    check(failed);
    if (!failed) break;
    ++failures;
    if (::testing::Test::HasFatalFailure()) break;
  }
  return failures;
}

}  // namespace quilltest
