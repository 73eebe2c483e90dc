/*
 * Holds the process's one PluginState, built on the first State() call.
 */
#include "entry/plugin_state.h"

namespace quill {

PluginState& State() {
  static PluginState state;
  return state;
}

}  // namespace quill
