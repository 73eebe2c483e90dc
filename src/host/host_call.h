// The one way into the host: a host command number and a HostBlock.
//
// The host reads the command's input fields from the block and writes its
// answers into the same block; failures come back only as a non-zero error
// field. Whatever the host does meanwhile (a method run by command 118 may open
// windows or resource files), the current drawing port and resource file are
// the caller's again when HostCall returns.
#pragma once

#include <cstdint>

#include "quill/abi.h"

namespace quill {

// Error field value when no callback is installed (start-up has not run).
constexpr std::int16_t kNoHostError = 2;

// Calls the host with `command` (passed negated) and `block`. Without a host
// callback the block's error field becomes 2 and the host is not called.
void HostCall(std::int16_t command, HostBlock* block);

// A zero-filled block: every service starts from one.
inline HostBlock NewHostBlock() { return HostBlock{}; }

}  // namespace quill
