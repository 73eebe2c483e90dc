// Running commands and their abort.
//
// Commands nest: while a command waits for its error method (or its error
// alert, where other processes may run), host code may run other commands,
// among them ones that free the statement or close the connection the waiting
// command still uses. Such a release is deferred (odbc/busy.h) and aborts the
// command that holds the record: when its error report returns, the report
// throws CommandAborted, the stack unwinds through the command's owners (RAII)
// and the command table answers the command's failure value. The deferred
// release then takes effect as the holder's busy marks end.
//
// Frames are per thread: each host process runs on its own thread and one at
// a time, so a frame stays valid while its process is suspended.
#pragma once

namespace quill {

// Thrown by StopIfAborted; caught by the command table only.
struct CommandAborted {};

class CommandFrame {
 public:
  CommandFrame();
  ~CommandFrame();
  CommandFrame(const CommandFrame&) = delete;
  CommandFrame& operator=(const CommandFrame&) = delete;

  // The innermost running command of this thread, or null.
  static CommandFrame* Current();
  // Asks the command to stop at its next error report.
  void Abort() { aborted_ = true; }
  bool aborted() const { return aborted_; }

 private:
  CommandFrame* parent_;
  bool aborted_ = false;
};

// Throws CommandAborted when the innermost running command was aborted.
void StopIfAborted();

}  // namespace quill
