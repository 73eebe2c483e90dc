// Rows a rowset fetch read from the driver that no target has received yet:
// what a failure partway through a rowset leaves behind (including rows the
// driver itself marked failed, after the first one). The driver's cursor
// already stands after them, so the next fetch of the statement (an array
// fetch continuing, or a single-row fetch) takes them from here first, in
// order, and the statement goes on with exactly the row after the failed one.
//
// Owned by the statement record; dropped with its binding list (the rows are
// stored for that list's bindings, by position) and whenever its cursor
// closes or the statement executes again.
#pragma once

#include <sql.h>

#include <cstdint>
#include <memory>

#include "quill/abi.h"

namespace quill {

// One binding's cells of the kept rows, `width` bytes each, and their lengths.
// A binding that takes no value has no cells (null data).
struct PendingColumn {
  std::unique_ptr<Byte[]> data;
  std::unique_ptr<SQLLEN[]> lengths;
  SQLLEN width = 0;
};

struct PendingRows {
  std::int16_t bindings = 0;                  // entries of `columns`
  std::unique_ptr<PendingColumn[]> columns;  // one per binding of the list
  SQLULEN rows = 0;                           // rows held
  SQLULEN next = 0;                           // the next row to deliver
  // Per row: the driver marked it failed (its diagnostic is gone by the time
  // it is delivered; delivering it reports that and uses it up).
  std::unique_ptr<bool[]> failed;
};

}  // namespace quill
