// PluginState: the entry layer's part of the process state, set at start-up.
// Every other subsystem keeps its own: host/host_state.h (callback, version,
// prefixes, real size), odbc/id_tables.h (the ID tables) and odbc/odbc_api.h
// (the driver manager), settings/options.h (date order, login timeout),
// text/counted.h (double-byte mode), trace/trace.h (window request, scroll
// routine).
#pragma once

#include <cstdint>

#include "quill/abi.h"
#include "toolbox/resources.h"

namespace quill {

struct PluginState {
  tb::ResFileRef pluginResFile = -1;     // current resource file at start-up
  Byte errorMethodName[256] = {0};       // at most 63 characters; empty: none
  std::int16_t errorMethodNumber = 0;    // host method number, 0 when none
  std::int16_t platformCode = 5;         // 3, 4 or 5
  Handle errorMethodTemplate = nullptr;  // 1820 bytes when hostVersion >= 1280
  bool started = false;                  // between selector -1 and -2
};

// The process's plug-in state.
PluginState& State();

}  // namespace quill
