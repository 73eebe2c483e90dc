// Block fetch: the result columns of an array fetch bound at the driver
// (SQLBindCol) and fetched in rowsets (SQL_ATTR_ROW_ARRAY_SIZE +
// SQLFetchScroll) instead of one SQLFetch and one SQLGetData per cell.
//
// Used only where it is exact, that is where it gives the targets what the
// row-by-row path gives: every result-column binding that names a target has
// its value buffer and is no binary column, no target is a field (records
// are created row by row before each fetch), the driver's rowset fetch
// converts each column as its SQLGetData does (not so on MariaDB for values
// read into a narrower integer C type, or read as bits from other types),
// and the driver manager offers both optional entry points and accepts the
// attributes. Long character
// columns (32761-byte buffers) are bound at a short text's width when the
// driver lets SQLGetData read bound columns of a rowset's row after SQLSetPos
// (SQL_GD_BLOCK and SQL_GD_BOUND): a longer value is read again whole from
// its row. Without that, where the driver reads unbound columns in any order
// (SQL_GD_ANY_COLUMN and SQL_GD_ANY_ORDER), the short columns are bound and
// the rows come one at a time, the long columns read with SQLGetData as row by
// row reads them; else the row-by-row path. The columns are bound with the binding's
// own C type and buffer size, so each cell holds what SQLGetData would have
// written, and the conversion is the one of the row-by-row path
// (TransferRowsetRow). The caller asks for at most the rows its row limit
// leaves, so the cursor stands exactly after the last row transferred and a
// later call (or SQLFetch) goes on with the next row.
//
// States: inactive (constructed where block fetch is not exact, or the driver
// refused the set-up; nothing is bound) or active (columns bound, row array
// size set). The destructor returns an active statement to one-row fetching:
// columns unbound, row array size 1, no row counters.
#pragma once

#include <sql.h>

#include <cstdint>
#include <memory>

#include "quill/abi.h"
#include "transfer/binding.h"

namespace quill {

struct StatementRecord;
struct ConnectionRecord;
class KeptArrays;

class BlockFetch {
 public:
  // `connection`: the statement's (null when unknown: long texts then keep
  // the row-by-row path).
  BlockFetch(StatementRecord* statement, ConnectionRecord* connection, std::int32_t rowLimit);
  ~BlockFetch();
  BlockFetch(const BlockFetch&) = delete;
  BlockFetch& operator=(const BlockFetch&) = delete;

  bool Active() const { return active_; }
  SQLULEN Capacity() const { return capacity_; }

  // The next rowset of at most `rows` rows (1 to Capacity()): SQLFetchScroll's
  // result. Afterwards Rows() tells how many rows arrived.
  SQLRETURN FetchRowset(SQLULEN rows);
  // Rows of the last rowset that can be transferred: on success the rows the
  // driver fetched; on a failure those before the first row it marked failed.
  SQLULEN Rows() const;
  // True when the driver marked row `row` (0-based) of the rowset as failed.
  bool RowFailed(SQLULEN row) const;

  // Copies the rows of the last rowset from row `from` on to the statement's
  // kept rows (odbc/pending_rows.h), long texts read whole, for its next
  // fetch; rows the driver marked failed are kept as failed. With no rows,
  // or no memory for them, the statement keeps none.
  void KeepRows(SQLULEN from);

  // TransferRowsetRow of row `row`.
  std::int32_t TransferRow(SQLULEN row, KeptArrays& kept);
  // TransferRowsetColumns of the first `rows` rows: the rows delivered.
  SQLULEN TransferColumns(SQLULEN rows, KeptArrays& kept, ErrorCode* failure,
                          SQLULEN* failedRow);

 private:
  enum class Plan { kNone, kRowsets, kLongTextsUnbound };
  Plan Eligible(ConnectionRecord* connection) const;
  // Whether the binding's column is bound at the driver.
  bool IsBound(const ColumnBinding& b) const;
  bool Bind();
  void Unbind();

  StatementRecord* statement_;
  bool active_ = false;
  bool bound_ = false;  // columns or attributes were given to the driver
  bool longTextsUnbound_ = false;  // one-row rowsets; long texts read with SQLGetData
  SQLULEN capacity_ = 0;
  SQLULEN arraySize_ = 1;  // the row array size the driver has now
  SQLULEN fetched_ = 0;
  SQLRETURN last_ = SQL_SUCCESS;
  std::int16_t count_ = 0;  // bindings of the list
  // Scratch memory of this fetch, seen by the driver only; allocated by the
  // constructor, released by the destructor after unbinding. Taken from the
  // C++ heap, not the Toolbox: when it is short the rows simply come one by
  // one, and no Toolbox allocation of the command fails for it.
  std::unique_ptr<RowsetColumn[]> columns_;  // one per binding of the list
  std::unique_ptr<SQLUSMALLINT[]> status_;   // capacity_ row statuses
  std::unique_ptr<Byte[]> data_;             // the column buffers and length arrays
};

}  // namespace quill
