// Busy marks: a running command marks the connection and statement it works
// on, for as long as it runs. Releasing a marked record (QL_FreeStatement,
// QL_Disconnect, from an error method or another process) takes its ID away at
// once but defers freeing the record and its ODBC handle until the last mark
// ends, and aborts the command that holds it (errors/command_frame.h). So no
// command ever touches a released record or handle, whatever host code does
// while it waits.
#pragma once

#include "odbc/id_tables.h"

namespace quill {

// Marks `connection` and `statement` (either may be null) busy for the scope.
// A statement's connection should be marked with it: a disconnect frees every
// statement of the connection with the driver.
class BusyScope {
 public:
  BusyScope(ConnectionRecord* connection, StatementRecord* statement);
  ~BusyScope();
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  ConnectionRecord* connection_;
  StatementRecord* statement_;
};

// The marks themselves, for records of the layers above (contexts): Mark
// records the first holder; Unmark answers true when the last mark ended with
// a release pending, which the caller then carries out.
void MarkBusy(BusyMarks& marks);
bool UnmarkBusy(BusyMarks& marks);

// For the release operations: true when the record is busy, in which case the
// release is recorded as pending, the holding command is aborted and the
// caller must leave the record alone (its ID entry may be freed).
bool DeferRelease(BusyMarks& marks);

}  // namespace quill
