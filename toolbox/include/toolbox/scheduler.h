// Hook through which the host switches its cooperative processes while the
// Toolbox waits for events (WaitNextEvent and modal loops call it).
#pragma once

namespace tb {

using EventWaitHook = void (*)();
void SetEventWaitHook(EventWaitHook hook);  // nullptr removes it
void CallEventWaitHook();                   // no-op without a hook

}  // namespace tb
