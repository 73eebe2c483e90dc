/*
 * Links a thread's running commands into a stack through parent_; frames must end in reverse order
 * of their construction.
 */
#include "errors/command_frame.h"

namespace quill {

namespace {
thread_local CommandFrame* gCurrent = nullptr;
}  // namespace

CommandFrame::CommandFrame() : parent_(gCurrent) { gCurrent = this; }

CommandFrame::~CommandFrame() { gCurrent = parent_; }

CommandFrame* CommandFrame::Current() { return gCurrent; }

// An aborted outer frame throws only once it is innermost again.
void StopIfAborted() {
  if (gCurrent != nullptr && gCurrent->aborted()) throw CommandAborted{};
}

}  // namespace quill
