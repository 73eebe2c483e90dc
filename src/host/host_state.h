// What the plug-in knows of its host: the callback of the start-up list and
// the facts read from the host at start-up. Owned by host/; set by start-up.
#pragma once

#include <cstdint>

#include "quill/abi.h"

namespace quill {

struct HostState {
  HostCallback hostCallback = nullptr;  // word 3 of the start-up list; null: no host
  std::int16_t hostVersion = 0;         // host command 56
  Byte variablePrefix1[256] = {0};      // item 39 of list 104 (at most 3 characters)
  Byte variablePrefix2[256] = {0};      // item 1 of list 11779 (at most 3 characters)
  bool hostRealsExtended = false;       // host command 153: 10-byte reals
};

// The process's host state.
HostState& HostInfo();

}  // namespace quill
