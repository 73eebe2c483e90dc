#include "transfer/array_fetch.h"

#include <cstring>

#include "errors/errors.h"
#include "host/host_call.h"
#include "host/host_state.h"
#include "host/host_values.h"
#include "host/kept_arrays.h"
#include "odbc/busy.h"
#include "odbc/id_tables.h"
#include "odbc/owned.h"
#include "odbc/odbc_api.h"
#include "odbc/statements.h"
#include "toolbox/memory.h"
#include "toolbox/screen.h"
#include "transfer/binding.h"
#include "transfer/block_fetch.h"
#include "transfer/parameters.h"
#include "transfer/type_mapping.h"

namespace quill {
namespace {

constexpr std::int16_t kHostVersionRowNotice = 1280;
constexpr int kMaxNameFromText = 62;

// Distinct host tables of a fetch's field targets, with their set references.
struct FieldTables {
  std::int16_t table[kMaxFieldTables];
  void* setReference[kMaxFieldTables];
  int count = 0;

  // False when the fields belong to more than kMaxFieldTables tables.
  bool Collect(Handle list) {
    const std::int16_t n = BindingCount(list);
    for (std::int16_t i = 0; i < n; ++i) {
      const ColumnBinding* b = BindingAt(list, i);
      if (b->bindingKind != kResultColumn || b->hostTable == 0) continue;
      bool seen = false;
      for (int k = 0; k < count; ++k) seen = seen || table[k] == b->hostTable;
      if (seen) continue;
      if (count == kMaxFieldTables) return false;
      table[count] = b->hostTable;
      setReference[count] = nullptr;
      ++count;
    }
    return true;
  }
};

// The host's row notices of one fetch call. A notice gives the host no
// input, so one cleared block serves them all.
class RowNotices {
 public:
  explicit RowNotices(bool toHost) : toHost_(toHost) {
    if (toHost_) block_ = NewHostBlock();
  }
  void Send(SQLULEN rows = 1) {
    if (!toHost_) return;
    for (SQLULEN r = 0; r < rows; ++r) HostCall(kHostRowFetched, &block_);
  }

 private:
  bool toHost_;
  HostBlock block_;
};

// The rows of the statement into the bound targets in rowsets, at most
// `rowLimit`: the targets, the host's row notices (one per row, and one for
// the fetch that finds no more rows or fails) and the reports are those of the
// row-by-row loop. Returns the status as FetchRows.
std::int32_t FetchRowsets(StatementRecord* st, BlockFetch& block, std::int16_t rowLimit,
                          RowNotices& notices, KeptArrays& kept) {
  std::int32_t rows = 0;
  std::int32_t status = 1;
  while (status == 1 && rows < rowLimit) {
    const SQLULEN want = SQLULEN(rowLimit - rows);
    const SQLRETURN rc = block.FetchRowset(want < block.Capacity() ? want : block.Capacity());
    if (rc == SQL_NO_DATA_FOUND) {
      notices.Send();
      return 0;
    }
    const SQLULEN good = block.Rows();
    // Rows that convert silently go column by column; the host hears of
    // each row all the same.
    ErrorCode failure = kNoError;
    SQLULEN failedRow = 0;
    SQLULEN next = block.TransferColumns(good, kept, &failure, &failedRow);
    notices.Send(next);
    rows += std::int32_t(next);
    // A row that fails here is used up, as a fetched row is; the rows after
    // it are kept for the statement's next fetch, also when the report
    // stops the command.
    ScopeGuard keepRest([&] { block.KeepRows(next); });
    while (next < good) {
      notices.Send();
      if (failure != kNoError && next == failedRow) {
        // The row the column by column pass failed on: reported as row by row.
        ++next;
        kept.Flush();
        ReportError(failure);
        return -1;
      }
      if (block.TransferRow(next++, kept) == -1) return -1;
      ++rows;
    }
    keepRest.Dismiss();
    if (!OdbcSucceeded(rc) || block.RowFailed(good)) {
      // The row that failed, after the rows before it reached their targets;
      // the rows after it are kept, also when the report stops the command.
      notices.Send();
      ScopeGuard keepAfter([&] { block.KeepRows(good + 1); });
      kept.Flush();
      ReportOdbcFailure(OdbcSucceeded(rc) ? SQL_ERROR : rc, SQL_NULL_HDBC, st->holder);
      return -1;
    }
  }
  return status;
}

// The rows of the statement into the bound targets, at most `rowLimit`.
// Returns the status: 1 the limit stopped the loop, 0 no more rows, -1 failure.
std::int32_t FetchRows(StatementRecord* st, std::int16_t rowLimit, bool single,
                       std::int32_t status, ConnectionRecord* connection) {
  FieldTables tables;
  if (!tables.Collect(st->bindingList)) {
    // The fields of a 21st table would get no records: refused before any row.
    ReportError(kErrTooManyFieldTables);
    return -1;
  }
  for (int k = 0; k < tables.count; ++k) CreateNamedSet(tables.table[k]);

  RowNotices notices(HostInfo().hostVersion >= kHostVersionRowNotice);
  // The target arrays are read once and written back at the end of the call,
  // and before every report below (the error method may read them).
  KeptArrays kept;
  std::int32_t rows = 0;
  // Rows an earlier fetch read from the driver and did not deliver come first.
  while (rows < rowLimit && HasPendingRow(st)) {
    notices.Send();
    if (DeliverPendingRow(st, kept) == -1) return -1;
    ++rows;
  }
  if (rows == rowLimit) return 1;
  if (tables.count == 0 && !single) {
    const auto left = std::int16_t(rowLimit - rows);
    BlockFetch block(st, connection ? connection : StatementConnection(st), left);
    if (block.Active()) {
      status = FetchRowsets(st, block, left, notices, kept);
      kept.Flush();
      return status;
    }
  }
  do {
    notices.Send();
    for (int k = 0; k < tables.count; ++k) {
      if (!CreateRecord(tables.table[k])) {
        kept.Flush();
        ReportError(kErrCreateRecord);
        status = -1;
        break;
      }
    }
    if (status == -1) break;
    const SQLRETURN rc = OdbcFetch(st->holder);
    if (OdbcSucceeded(rc)) {
      status = TransferRow(st->holder, st->bindingList, nullptr, single, &kept) == -1 ? -1 : 1;
    } else if (rc == SQL_NO_DATA_FOUND) {
      status = 0;
    } else {
      // A failed fetch (a dropped connection, a server error mid-result) is
      // reported with the driver's diagnostic, so that it is not taken for
      // the end of the rows.
      kept.Flush();
      ReportOdbcFailure(rc, SQL_NULL_HDBC, st->holder);
      status = -1;
    }
    if (status != 1) break;
    ++rows;
    for (int k = 0; k < tables.count; ++k) {
      if (!SaveRecord(tables.table[k])) {
        kept.Flush();
        ReportError(kErrSaveRecord);
        status = -1;
        break;
      }
      AddToNamedSet(tables.table[k], &tables.setReference[k]);
    }
  } while (status == 1 && rows < rowLimit);
  kept.Flush();

  if (status != -1) {
    for (int k = 0; k < tables.count; ++k) {
      UseNamedSet(tables.table[k]);
      ClearNamedSet(tables.table[k]);
    }
  }
  return status;
}

// The statement of selectors 4 and 5: the one named by a StatementId, or a
// new one on the connection a ConnectionId names (*temporary set).
StatementRecord* StatementFor(std::int32_t id, bool* temporary, bool* failed) {
  *temporary = false;
  *failed = false;
  if (id > kConnectionIdBase) {
    ConnectionRecord* connection = FindConnection(id, true);
    if (!connection) return nullptr;
    StatementRecord* st = AllocateStatement(connection);
    if (!st) *failed = true;
    *temporary = st != nullptr;
    return st;
  }
  return FindStatement(id, true);
}

std::int32_t ExecuteAndFetch(std::int32_t id, const HostText* sql, std::int16_t rowLimit,
                             const TargetList& targets, bool listFailed) {
  bool temporary = false, failed = false;
  StatementRecord* st = StatementFor(id, &temporary, &failed);
  if (!st) return failed ? -1 : 0;
  // The connection stays marked until the statement of the call's own is
  // released (also when an error method stopped the command): a disconnect
  // asked for meanwhile frees the driver's statements.
  ConnectionRecord* connection = temporary ? FindConnection(id, false) : StatementConnection(st);
  BusyScope connectionBusy(connection, nullptr);
  ScopeGuard releaseTemporary([&] {
    if (temporary) ReleaseStatement(st, false);
  });
  BusyScope statementBusy(nullptr, st);
  if (listFailed) {
    ReportError(kErrNoMemory);
    return -1;
  }
  if (rowLimit < 0) rowLimit = kMaxRowLimit;
  const std::int32_t length = sql ? sql->length : 0;
  if (length > 0 && ExecuteBoundStatement(st, sql->block, length, kExecuteDirect) != 1) return -1;
  return FetchIntoTargets(st, length, targets, rowLimit, 0, connection);
}

}  // namespace

// ---------------------------------------------------------------------------
// TargetList.

TargetList::~TargetList() { tb::DisposeHandle(names); }

bool TargetList::Append(const Byte* name) {
  if (!names) {
    names = tb::NewHandle(0);
    if (!names) return false;
  }
  const tb::Size size = tb::Size(count + 1) * 256;
  tb::SetHandleSize(names, size);
  if (tb::MemError() != tb::noErr) return false;
  Byte* entry = *names + std::ptrdiff_t(count) * 256;
  std::memset(entry, 0, 256);
  if (name) std::memcpy(entry, name, std::size_t(name[0]) + 1);
  ++count;
  return true;
}

const Byte* TargetList::At(std::int16_t index) const {
  static const Byte kEmpty[1] = {0};
  if (!names || index < 0 || index >= count) return kEmpty;
  return *names + std::ptrdiff_t(index) * 256;
}

// ---------------------------------------------------------------------------
// The engine.

std::int32_t FetchIntoTargets(StatementRecord* st, std::int32_t mode, const TargetList& targets,
                              std::int16_t rowLimit, std::int16_t single,
                              ConnectionRecord* connection) {
  if (!st) return -1;
  tb::HandleLock lockNames(targets.names);
  std::int32_t status = 0;

  if (mode > 0 || mode == -1) {
    SQLSMALLINT columns = 0;
    const SQLRETURN rc = OdbcNumResultCols(st->holder, &columns);
    status = rc;
    if (!OdbcSucceeded(rc)) {
      ReportOdbcFailure(rc, SQL_NULL_HDBC, st->holder);
    } else {
      if (targets.count < columns) columns = targets.count;
      // A failed binding was reported and does not stop the others; a binding
      // without memory stops the fetch.
      if (single != 0) {
        columns = 1;
        if (targets.At(0)[0] != 0 && BindFetchColumn(st, single, targets.At(0)) == -1) status = -1;
      } else {
        for (std::int16_t i = 1; i <= columns && status != -1; ++i) {
          const Byte* name = targets.At(std::int16_t(i - 1));
          if (name[0] != 0 && BindFetchColumn(st, i, name) == -1) status = -1;
        }
      }
      st->fetchState = columns;
    }
  }

  // The fetch may take a while: the wait cursor shows it, once per call.
  {
    tb::SetWaitCursor();
    ScopeGuard arrow([] { tb::SetArrowCursor(); });
    if (rowLimit > 0 && (status == 0 || status == 1) && st->bindingList)
      status = FetchRows(st, rowLimit, single != 0, status, connection);
  }

  if (status == 0) {
    const SQLRETURN rc = OdbcFreeStmt(st->holder, SQL_CLOSE);
    status = OdbcSucceeded(rc) ? 1 : rc;
    DropBindingList(st);
  }
  return status == 1 ? st->fetchState : -1;
}

// ---------------------------------------------------------------------------
// Selectors 4 and 5.

std::int32_t ExecuteIntoArrays(std::int32_t id, const HostText* sql, std::int16_t rowLimit,
                               CommandParams params) {
  TargetList targets;
  bool listFailed = false;
  for (int word = 3; params && word < 3 + kMaxTargetNames; ++word) {
    const Byte* name = static_cast<const Byte*>(params[word]);
    if (!name || name[0] == 0) break;
    if (!targets.Append(name)) {
      listFailed = true;
      break;
    }
  }
  return ExecuteAndFetch(id, sql, rowLimit, targets, listFailed);
}

void ForEachArrayName(const Byte* nameArray, ArrayNameVisitor take, void* context) {
  HostBlock block;
  VariableRecord rec;
  if (!ReadVariableRecord(nameArray, &block, &rec) || !rec.v.array.data ||
      (rec.kind != kStringArray && rec.kind != kTextArray)) {
    return;
  }
  const std::int16_t s = ArrayElementSize(rec);
  const tb::Size size = tb::GetHandleSize(rec.v.array.data);
  for (std::int32_t e = 1; e <= rec.v.array.count && s > 0; ++e) {
    Byte name[256] = {0};
    if (rec.kind == kStringArray) {
      const tb::Size at = 2 + tb::Size(e) * s;
      if (at + s > size) break;
      const Byte* element = *rec.v.array.data + at;
      const int n = element[0] < s ? element[0] : s - 1;
      name[0] = Byte(n);
      std::memcpy(name + 1, element + 1, std::size_t(n));
    } else {
      const tb::Size at = tb::Size(e) * s;
      if (at + tb::Size(sizeof(TextArrayElement)) > size) break;
      TextArrayElement t;
      std::memcpy(&t, *rec.v.array.data + at, sizeof t);
      if (t.length >= 1 && t.length <= kMaxNameFromText && t.block &&
          tb::GetHandleSize(t.block) >= t.length) {
        name[0] = Byte(t.length);
        std::memcpy(name + 1, *t.block, t.length);
      }
    }
    if (name[0] == 0 || !take(name, context)) break;
  }
}

std::int32_t ExecuteIntoArrayNames(std::int32_t id, const HostText* sql, std::int16_t rowLimit,
                                   const Byte* nameArray) {
  struct Collect {
    TargetList targets;
    bool failed = false;
  } collect;
  ForEachArrayName(
      nameArray,
      [](const Byte* name, void* context) {
        auto* c = static_cast<Collect*>(context);
        c->failed = !c->targets.Append(name);
        return !c->failed;
      },
      &collect);
  return ExecuteAndFetch(id, sql, rowLimit, collect.targets, collect.failed);
}

}  // namespace quill
