// PluginState: the one process-wide state of the plug-in, set at start-up.
// The ODBC binding keeps its own part of the process state (odbc/odbc_binding.h).
#pragma once

#include <cstdint>

#include "quill/abi.h"
#include "toolbox/controls.h"
#include "toolbox/resources.h"

namespace quill {

struct PluginState {
  HostCallback hostCallback = nullptr;     // word 3 of the start-up list
  tb::ResFileRef pluginResFile = -1;       // current resource file at start-up
  std::int16_t hostVersion = 0;            // host command 56
  Byte variablePrefix1[256] = {0};         // item 39 of list 104 (at most 3 characters)
  Byte variablePrefix2[256] = {0};         // item 1 of list 11779 (at most 3 characters)
  Byte errorMethodName[256] = {0};         // at most 63 characters; empty: none
  std::int16_t errorMethodNumber = 0;      // host method number, 0 when none
  std::int16_t platformCode = 5;           // 3, 4 or 5
  bool traceWindowRequested = false;       // selectors 60/61
  char dateOrder[4] = {'M', 'D', 'Y', 0};  // selector 70, option 1
  Byte loginTimeout[8] = {1, '0'};         // counted, at most 7 characters
  std::int16_t doubleByteMode = 0;         // non-zero: double-byte script
  Handle errorMethodTemplate = nullptr;    // 1820 bytes when hostVersion >= 1280
  tb::ControlActionProc traceScrollRoutine = nullptr;  // trace window scroll-bar action
  bool hostRealsExtended = false;          // host command 153
  Handle connectionTable = nullptr;        // HandleTable, 6-byte entries
  Handle statementTable = nullptr;         // HandleTable, 10-byte entries
  Handle contextTable = nullptr;           // HandleTable, 6-byte entries
  bool started = false;                    // between selector -1 and -2
};

// The process's plug-in state.
PluginState& State();

}  // namespace quill
