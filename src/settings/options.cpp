/*
 * Holds the process's one Options object, built on first use.
 */
#include "settings/options.h"

namespace quill {

Options& PluginOptions() {
  static Options options;
  return options;
}

void ResetOptions() { PluginOptions() = Options{}; }

}  // namespace quill
