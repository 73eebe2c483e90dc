// The plug-in's own settings that commands change and lower layers read: the
// date order of dates sent as text (selector 70, option 1) and the login
// timeout used by every connect (selectors 46/47, option 103). Reset at
// start-up.
#pragma once

#include <cstdint>

#include "quill/abi.h"

namespace quill {

constexpr int kLoginTimeoutMax = 7;  // characters

struct Options {
  char dateOrder[4] = {'M', 'D', 'Y', 0};  // one of MDY MYD YMD YDM DMY DYM
  Byte loginTimeout[8] = {1, '0'};         // counted, at most 7 characters
};

// The process's settings.
Options& PluginOptions();
// Back to the start-up values.
void ResetOptions();

}  // namespace quill
