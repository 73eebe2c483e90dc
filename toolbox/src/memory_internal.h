// Services the Memory Manager offers the other managers of this library only.
#pragma once

#include "toolbox/types.h"

namespace tb::internal {

// The resource bit of a handle is owned by the Resource Manager: HSetState
// leaves it alone, these set and read it.
void SetResourceBit(Handle h, bool on);
bool HasResourceBit(Handle h);

// Called by DisposeHandle for a handle that still carries the resource bit, so
// the Resource Manager can forget it before the block goes away.
using ResourceDisposeHook = void (*)(Handle h);
void SetResourceDisposeHook(ResourceDisposeHook hook);

}  // namespace tb::internal
