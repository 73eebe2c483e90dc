#include "transfer/block_fetch.h"

#include <sqlext.h>

#include <cstring>
#include <new>

#include "odbc/binding_list.h"
#include "odbc/driver_info.h"
#include "odbc/id_tables.h"
#include "odbc/odbc_api.h"
#include "odbc/pending_rows.h"
#include "toolbox/memory.h"
#include "transfer/type_mapping.h"

namespace quill {
namespace {

// The largest character buffer a block may bind: the one of short character
// columns. Long columns (32761 bytes) and binary values are read in pieces by
// the row-by-row path.
constexpr SQLLEN kLargestBoundText = 256;
constexpr SQLULEN kMaxRowsetRows = 1000;
// About this much memory per rowset for the column buffers and lengths.
constexpr SQLULEN kRowsetBytes = 1 << 20;

// Rounds up to a multiple of 8, so that a length array placed after the cells is aligned for
// SQLLEN: 5 gives 8, 8 stays 8, 10 gives 16.
constexpr SQLULEN Aligned(SQLULEN n) { return (n + 7) & ~SQLULEN(7); }

bool Bounded(const ColumnBinding& b) {
  if (!b.valueBuffer || b.bufferLength <= 0 || b.hostTable != 0) return false;
  if (b.cType == kCBinary) return false;
  // The width limit concerns character data alone; other C types pass with whatever positive
  // buffer length they have.
  return b.cType != kCChar || b.bufferLength <= kLargestBoundText;
}

// A long character column: bound kLargestBoundText bytes wide, and a value
// longer than that read again from its row.
bool LongText(const ColumnBinding& b) {
  return b.valueBuffer && b.hostTable == 0 && b.cType == kCChar &&
         b.bufferLength > kLargestBoundText;
}

SQLLEN BoundWidth(const ColumnBinding& b) {
  return LongText(b) ? kLargestBoundText : b.bufferLength;
}

SQLUINTEGER GetDataExtensions(const ConnectionRecord* connection) {
  SQLUINTEGER extensions = 0;
  if (!connection ||
      !OdbcSucceeded(OdbcGetInfoNumber(connection->connection, SQL_GETDATA_EXTENSIONS, &extensions)))
    return 0;
  return extensions;
}

// Whether the driver lets SQLGetData read a bound column of a row of a
// rowset after SQLSetPos: what reading long values again needs.
bool RereadsBoundColumns(const ConnectionRecord* connection) {
  const SQLUINTEGER needed = SQL_GD_BLOCK | SQL_GD_BOUND;
  if ((GetDataExtensions(connection) & needed) != needed) return false;
  // MariaDB Connector/ODBC 3.1 (libmaodbc) reports both, but after SQLSetPos
  // answers SQLGetData of a bound column with no data.
  return !IsMariaDbDriver(connection);
}

// Whether the driver lets SQLGetData read unbound columns of a fetched row
// whatever columns are bound, in any order.
bool ReadsUnboundColumns(const ConnectionRecord* connection) {
  const SQLUINTEGER needed = SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER;
  return (GetDataExtensions(connection) & needed) == needed;
}

// Whether the driver's rowset fetch gives the column what its SQLGetData
// gives. MariaDB Connector/ODBC 3.1 fails the row (22003) for a bound value
// out of the range of a narrower integer C type, where SQLGetData gives the
// value cut to it, and for other SQL types read as bits in rowsets of a size
// that is no multiple of 8 puts NULL indicators on the wrong rows: such
// columns keep the row-by-row path there.
bool FetchesAsGetData(const ColumnBinding& b, bool mariaDb) {
  if (!mariaDb) return true;
  const auto sqlType = b.sqlType;
  const bool small = sqlType == SQL_SMALLINT || sqlType == SQL_TINYINT || sqlType == SQL_BIT;
  switch (b.cType) {
    case kCShort: return small;
    case kCLong: return small || sqlType == SQL_INTEGER;
    case kCBit: return sqlType == SQL_BIT;
    default: return true;
  }
}

// The sizing loop of the constructor, Bind and KeepRows share this filter. They have to pick the
// same bindings, or offsets and sizes no longer match the allocated block.
bool IsTransferred(const ColumnBinding& b) {
  return b.bindingKind == kResultColumn && NamesTarget(b);
}

}  // namespace

BlockFetch::BlockFetch(StatementRecord* statement, ConnectionRecord* connection,
                       std::int32_t rowLimit)
    : statement_(statement) {
  if (rowLimit < 2) return;
  const Plan plan = Eligible(connection);
  if (plan == Plan::kNone) return;
  longTextsUnbound_ = plan == Plan::kLongTextsUnbound;
  const Handle list = statement_->bindingList;
  count_ = BindingCount(list);
  SQLULEN rowBytes = 0;
  {
    tb::HandleLock lock(list);
    for (std::int16_t i = 0; i < count_; ++i) {
      const ColumnBinding& b = *BindingAt(list, i);
      if (IsBound(b)) rowBytes += Aligned(SQLULEN(BoundWidth(b))) + sizeof(SQLLEN);
    }
  }
  SQLULEN rows = rowBytes > 0 ? kRowsetBytes / rowBytes : 0;
  if (rows > kMaxRowsetRows) rows = kMaxRowsetRows;
  if (rows > SQLULEN(rowLimit)) rows = SQLULEN(rowLimit);
  if (longTextsUnbound_) {
    rows = 1;  // unbound columns are read from the fetched row
  } else if (rows < 2) {
    return;
  }
  capacity_ = rows;
  // Memory for the rowset is a convenience: without it the rows come one by one.
  columns_.reset(new (std::nothrow) RowsetColumn[std::size_t(count_)]());
  status_.reset(new (std::nothrow) SQLUSMALLINT[capacity_]);
  data_.reset(new (std::nothrow) Byte[rowBytes * capacity_]);
  if (!columns_ || !status_ || !data_) return;
  active_ = Bind();
  if (!active_) Unbind();
}

BlockFetch::~BlockFetch() {
  // Members are destroyed after this body, so the driver lets go of the addresses before the
  // buffers are freed.
  if (bound_) Unbind();
}

bool BlockFetch::IsBound(const ColumnBinding& b) const {
  return IsTransferred(b) && !(longTextsUnbound_ && LongText(b));
}

BlockFetch::Plan BlockFetch::Eligible(ConnectionRecord* connection) const {
  if (!HasOdbcEntry(OdbcOptionalEntry::SQLSetStmtAttr) ||
      !HasOdbcEntry(OdbcOptionalEntry::SQLFetchScroll) || !statement_ ||
      !statement_->bindingList)
    return Plan::kNone;
  const Handle list = statement_->bindingList;
  tb::HandleLock lock(list);
  const std::int16_t n = BindingCount(list);
  const bool mariaDb = IsMariaDbDriver(connection);
  bool bounded = false, longText = false;
  for (std::int16_t i = 0; i < n; ++i) {
    const ColumnBinding& b = *BindingAt(list, i);
    if (!IsTransferred(b)) continue;
    if (!FetchesAsGetData(b, mariaDb)) return Plan::kNone;
    if (LongText(b)) {
      longText = true;
    } else if (!Bounded(b)) {
      return Plan::kNone;
    } else {
      bounded = true;
    }
  }
  if (!longText) return bounded ? Plan::kRowsets : Plan::kNone;
  if (RereadsBoundColumns(connection)) return Plan::kRowsets;
  // The short columns bound, the long ones read from each row as row by row.
  return bounded && ReadsUnboundColumns(connection) ? Plan::kLongTextsUnbound : Plan::kNone;
}

bool BlockFetch::Bind() {
  StatementHandleHolder* holder = statement_->holder;
  RowsetColumn* columns = columns_.get();
  Byte* at = data_.get();
  bound_ = true;
  if (!OdbcSucceeded(OdbcSetStmtAttr(holder, SQL_ATTR_ROW_BIND_TYPE,
                                     reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN))) ||
      !OdbcSucceeded(OdbcSetStmtAttr(holder, SQL_ATTR_ROW_ARRAY_SIZE,
                                     reinterpret_cast<SQLPOINTER>(capacity_))) ||
      !OdbcSucceeded(OdbcSetStmtAttr(holder, SQL_ATTR_ROWS_FETCHED_PTR, &fetched_)) ||
      !OdbcSucceeded(OdbcSetStmtAttr(holder, SQL_ATTR_ROW_STATUS_PTR, status_.get())))
    return false;
  arraySize_ = capacity_;
  const Handle list = statement_->bindingList;
  tb::HandleLock lock(list);
  for (std::int16_t i = 0; i < count_; ++i) {
    const ColumnBinding& b = *BindingAt(list, i);
    if (!IsBound(b)) continue;
    RowsetColumn& c = columns[i];
    c.width = BoundWidth(b);
    c.data = at;
    at += Aligned(SQLULEN(c.width)) * capacity_;
    c.lengths = reinterpret_cast<SQLLEN*>(at);
    at += sizeof(SQLLEN) * capacity_;
    if (!OdbcSucceeded(OdbcBindCol(holder, SQLUSMALLINT(b.number), b.cType, c.data, c.width,
                                   c.lengths)))
      return false;
  }
  return true;
}

void BlockFetch::Unbind() {
  StatementHandleHolder* holder = statement_->holder;
  OdbcFreeStmt(holder, SQL_UNBIND);
  OdbcSetStmtAttr(holder, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN(1)));
  OdbcSetStmtAttr(holder, SQL_ATTR_ROWS_FETCHED_PTR, nullptr);
  OdbcSetStmtAttr(holder, SQL_ATTR_ROW_STATUS_PTR, nullptr);
  arraySize_ = 1;
  bound_ = false;
  active_ = false;
}

SQLRETURN BlockFetch::FetchRowset(SQLULEN rows) {
  StatementHandleHolder* holder = statement_->holder;
  if (rows < 1) rows = 1;
  if (rows > capacity_) rows = capacity_;
  fetched_ = 0;
  SQLUSMALLINT* status = status_.get();
  // SQL_ROW_SUCCESS is 0 and old statuses survive from the last rowset, so a row the driver leaves
  // untouched must be marked as absent beforehand.
  for (SQLULEN r = 0; r < rows; ++r) status[r] = SQL_ROW_NOROW;
  // The size is sent only when it changes: with capacity 1000 and 2500 rows wanted in turn, the
  // requests are 1000, 1000 and 500, and only the third sets the attribute again. On failure
  // fetched_ is already 0, so Rows() gives 0.
  if (rows != arraySize_) {
    last_ = OdbcSetStmtAttr(holder, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows));
    if (!OdbcSucceeded(last_)) return last_;
    arraySize_ = rows;
  }
  last_ = OdbcFetchScroll(holder, SQL_FETCH_NEXT);
  return last_;
}

SQLULEN BlockFetch::Rows() const {
  if (last_ == SQL_NO_DATA_FOUND) return 0;
  // The driver's count is capped at the array size, which keeps the status loop inside the rows
  // asked for.
  const SQLULEN n = fetched_ < arraySize_ ? fetched_ : arraySize_;
  const SQLUSMALLINT* status = status_.get();
  SQLULEN good = 0;
  // Counting stops at the first row without success: success, success, error, success gives 2, and
  // RowFailed(2) then tells that an error, not the end of the data, stopped it.
  while (good < n && (status[good] == SQL_ROW_SUCCESS || status[good] == SQL_ROW_SUCCESS_WITH_INFO))
    ++good;
  return good;
}

bool BlockFetch::RowFailed(SQLULEN row) const {
  const SQLULEN n = fetched_ < arraySize_ ? fetched_ : arraySize_;
  if (row >= n) return false;
  const SQLUSMALLINT* status = status_.get();
  return status[row] == SQL_ROW_ERROR;
}

void BlockFetch::KeepRows(SQLULEN from) {
  statement_->pendingRows.reset();
  // After a failed fetch the rows beyond the good ones are undefined.
  const SQLULEN fetched = fetched_ < arraySize_ ? fetched_ : arraySize_;
  const SQLULEN to = OdbcSucceeded(last_) ? fetched : Rows();
  // One-row fetches leave no rows after a failed one.
  if (!active_ || from >= to || longTextsUnbound_) return;
  std::unique_ptr<PendingRows> pending(new (std::nothrow) PendingRows);
  if (!pending) return;
  SQLULEN rows = to - from;  // the rows whose every value could be kept
  pending->columns.reset(new (std::nothrow) PendingColumn[std::size_t(count_)]);
  pending->failed.reset(new (std::nothrow) bool[rows]);
  if (!pending->columns || !pending->failed) return;
  pending->bindings = count_;
  for (SQLULEN r = 0; r < rows; ++r) pending->failed[r] = RowFailed(from + r);
  const Handle list = statement_->bindingList;
  tb::HandleLock lock(list);
  for (std::int16_t i = 0; i < count_; ++i) {
    const ColumnBinding& b = *BindingAt(list, i);
    if (!IsTransferred(b)) continue;
    const RowsetColumn& c = columns_[i];
    PendingColumn& kept = pending->columns[i];
    // A long text's cell holds the whole value as its buffer would.
    kept.width = b.bufferLength;
    kept.data.reset(new (std::nothrow) Byte[std::size_t(rows * SQLULEN(kept.width))]);
    kept.lengths.reset(new (std::nothrow) SQLLEN[rows]);
    if (!kept.data || !kept.lengths) return;
    for (SQLULEN r = 0; r < rows; ++r) {
      const SQLULEN at = from + r;
      SQLLEN length = c.lengths[at];
      Byte* into = kept.data.get() + r * SQLULEN(kept.width);
      const bool cut = c.width < kept.width && (length == SQL_NO_TOTAL || length >= c.width);
      if (pending->failed[r]) {
        length = SQL_NULL_DATA;  // a failed row has no values to give
      } else if (!cut) {
        std::memcpy(into, c.data + at * SQLULEN(c.width), std::size_t(c.width));
      } else if (OdbcSucceeded(ReadRowsetValue(statement_->holder, b, at, &length))) {
        std::memcpy(into, b.valueBuffer, std::size_t(kept.width));
      } else {
        rows = r;  // this row and those after it cannot be given whole
        break;
      }
      kept.lengths[r] = length;
    }
  }
  pending->rows = rows;
  if (rows > 0) statement_->pendingRows = std::move(pending);
}

std::int32_t BlockFetch::TransferRow(SQLULEN row, KeptArrays& kept) {
  // columns_ has the same indexes as the binding list, with zeroed entries for bindings that are
  // not transferred.
  return TransferRowsetRow(statement_->holder, statement_->bindingList,
                           columns_.get(), row, kept);
}

SQLULEN BlockFetch::TransferColumns(SQLULEN rows, KeptArrays& kept, ErrorCode* failure,
                                    SQLULEN* failedRow) {
  if (longTextsUnbound_) {
    *failure = kNoError;
    return 0;
  }
  return TransferRowsetColumns(statement_->bindingList, columns_.get(), rows, kept, failure,
                               failedRow);
}

}  // namespace quill
