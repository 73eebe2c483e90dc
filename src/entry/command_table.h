// Command table: selectors 1 to 78, decoded from the argument list, checked and
// routed to their operations.
#pragma once

#include <cstdint>

#include "quill/abi.h"

namespace quill {

// The command's argument addresses: words 0 to 15 of CommandParams, read by the
// entry point; `params` is the whole list for commands that walk further.
struct CommandArgs {
  void* word[kMinParamWords] = {};
  CommandParams params = nullptr;
};

// Runs command `selector` (1..78); other selectors do nothing.
void RunCommand(std::int32_t selector, const CommandArgs& args, ResultCell* result);

// How the table decodes a command: its name, argument kinds and result kind
// in the notation of string list 11760 ("QL_Connect", "S;S;S", 'L'; result
// 0 for none). Null outside 1..78.
struct CommandDecoding {
  const char* name;
  const char* kinds;
  char result;
};
const CommandDecoding* FindCommandDecoding(std::int32_t selector);

}  // namespace quill
