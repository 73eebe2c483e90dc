/*
 * Keeps one HostState in a function-local static, built on first use.
 */
#include "host/host_state.h"

namespace quill {

HostState& HostInfo() {
  static HostState state;
  return state;
}

}  // namespace quill
