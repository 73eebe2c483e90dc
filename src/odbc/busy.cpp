#include "odbc/busy.h"

#include "errors/command_frame.h"
#include "odbc/connections.h"
#include "odbc/statements.h"

namespace quill {

namespace {

void Mark(BusyMarks& marks) {
  if (marks.count++ == 0) marks.holder = CommandFrame::Current();
}

// True when the last mark ended with a release pending.
bool Unmark(BusyMarks& marks) {
  if (--marks.count > 0) return false;
  marks.holder = nullptr;
  return marks.releasePending;
}

}  // namespace

void MarkBusy(BusyMarks& marks) { Mark(marks); }
bool UnmarkBusy(BusyMarks& marks) { return Unmark(marks); }

BusyScope::BusyScope(ConnectionRecord* connection, StatementRecord* statement)
    : connection_(connection), statement_(statement) {
  if (connection_ != nullptr) Mark(connection_->busy);
  if (statement_ != nullptr) Mark(statement_->busy);
}

BusyScope::~BusyScope() {
  // The statement goes before its connection: disconnecting frees the
  // driver's statements.
  if (statement_ != nullptr && Unmark(statement_->busy)) ReleaseStatement(statement_, false);
  if (connection_ != nullptr && Unmark(connection_->busy)) CloseConnection(connection_);
}

bool DeferRelease(BusyMarks& marks) {
  if (marks.count <= 0) return false;
  marks.releasePending = true;
  // A command releasing what it holds itself goes on; one that holds it while
  // host code released it stops.
  if (marks.holder != nullptr && marks.holder != CommandFrame::Current()) marks.holder->Abort();
  return true;
}

}  // namespace quill
