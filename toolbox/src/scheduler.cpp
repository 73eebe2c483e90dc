/*
 * Holds one replaceable event-wait hook; calling it while null does nothing.
 */
#include "toolbox/scheduler.h"

namespace tb {
namespace {
EventWaitHook gHook = nullptr;
}

void SetEventWaitHook(EventWaitHook hook) { gHook = hook; }

void CallEventWaitHook() {
  if (gHook) gHook();
}

}  // namespace tb
