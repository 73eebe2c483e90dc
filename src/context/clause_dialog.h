// The query clause dialog (dialog 11764): the clauses of a context edited as
// text, helped by three pick lists (SQL words, the columns of a chosen SQL
// table, SQL functions) whose entries a double click appends to the clause.
//
// It works on twenty clause work buffers that the definition dialog shares:
// buffers 0 to 6 hold the clauses by ClauseSlot on entry and receive the
// result; buffers 10 to 16 are the dialog's working copies. Only WHERE, GROUP
// BY, HAVING, CONNECT BY and START WITH (buffers 1 to 5) are edited, and only
// OK writes them back; FROM and ORDER BY pass through.
//
// The clause is edited in a one-line text item of at most 255 bytes; a
// clause longer than that is shown cut and kept whole unless its text is
// changed. Carriage returns typed into a clause are stored as blanks.
#pragma once

#include <string_view>

#include "context/context.h"
#include "text/text_buffer.h"

namespace quill {

constexpr int kClauseWorkBuffers = 20;
constexpr int kClauseWorkCopies = 10;  // buffer 10 + slot: the dialog's copy of a clause

// The twenty work buffers, all empty at creation, released with the object.
class ClauseWork {
 public:
  ClauseWork();
  ~ClauseWork();
  ClauseWork(const ClauseWork&) = delete;
  ClauseWork& operator=(const ClauseWork&) = delete;
  // False when a buffer could not be made (memory is short).
  bool ok() const;
  std::string_view View(int buffer) const;
  // Replaces the buffer's content; false when memory is short.
  bool Replace(int buffer, std::string_view text);

 private:
  TextBuffer buffers_[kClauseWorkBuffers] = {};
};

// Runs the dialog on `work` with `statement` of `connection` for the catalog.
// True after OK. Sets the host variable OK.
bool RunClauseDialog(ConnectionRecord* connection, StatementRecord* statement, ClauseWork& work);

// Selector 29 on a defined context: its clauses edited in the dialog.
void EditClausesCommand(ConnectionRecord* connection, Context* context);

}  // namespace quill
