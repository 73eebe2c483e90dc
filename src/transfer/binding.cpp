#include "transfer/binding.h"

#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "errors/errors.h"
#include "host/host_call.h"
#include "host/host_values.h"
#include "host/kept_arrays.h"
#include "odbc/id_tables.h"
#include "odbc/odbc_api.h"
#include "odbc/owned.h"
#include "odbc/statements.h"
#include "toolbox/memory.h"
#include "transfer/parameters.h"
#include "transfer/type_mapping.h"
#include "transfer/value_kinds.h"

namespace quill {
namespace {

constexpr int kMaxVariableName = 31;

// Room of a local element buffer: the largest element (a counted string of
// 255 bytes plus its length byte) with slack for the wider value layouts.
constexpr int kElementRoom = 264;

void CopyName(const Byte* name, Byte* dst, int maxLength) {
  const int n = name[0] < maxLength ? name[0] : maxLength;
  std::memcpy(dst + 1, name + 1, std::size_t(n));
  dst[0] = Byte(n);
}

// Clears a binding record except its SQL table name (kept for contexts).
void ClearBinding(ColumnBinding* b) {
  Byte sqlTable[64];
  std::memcpy(sqlTable, b->sqlTableName, sizeof sqlTable);
  std::memset(static_cast<void*>(b), 0, sizeof *b);
  std::memcpy(b->sqlTableName, sqlTable, sizeof sqlTable);
}

std::int16_t FindBinding(Handle list, std::int16_t kind, std::int16_t number) {
  const std::int16_t count = BindingCount(list);
  for (std::int16_t i = 0; i < count; ++i) {
    const ColumnBinding* b = BindingAt(list, i);
    if (b->bindingKind == kind && b->number == number) return i;
  }
  return -1;
}

// Why a column did not reach its target. The caller reports it once the
// columns of the row that did reach theirs are taken back, so that host code
// run by the report sees whole rows only.
struct ColumnFailure {
  ErrorCode code = kNoError;     // a plug-in error, else
  SQLRETURN odbc = SQL_SUCCESS;  // the failure of SQLGetData
};

void ReportFailure(const ColumnFailure& failure, StatementHandleHolder* holder) {
  if (failure.code != kNoError) {
    ReportError(failure.code);
  } else {
    ReportOdbcFailure(failure.odbc, SQL_NULL_HDBC, holder);
  }
}

// The rest of a binary value longer than the binding's buffer, whose first
// bytes fill the buffer: further SQLGetData calls read it to its end, so that
// a picture or block gets every byte. `total` is the length the driver gave
// (or SQL_NO_TOTAL). The whole value in a new handle of *size bytes; nullptr
// when no memory is left, or with *failure set to the driver's failed result
// (neither reported: the caller reports once the row is taken back).
Handle ReadWholeBinary(StatementHandleHolder* holder, const ColumnBinding& b, SQLLEN total,
                       std::int32_t* size, SQLRETURN* failure) {
  *size = 0;
  *failure = SQL_SUCCESS;
  const tb::Size first = b.bufferLength;
  tb::Size room = total > first && total <= tb::kMaxBlockSize ? tb::Size(total) : 2 * first;
  tb::OwnedHandle whole(tb::NewHandle(room));
  if (!whole) return nullptr;
  std::memcpy(*whole.get(), b.valueBuffer, std::size_t(first));
  tb::Size got = first;
  for (;;) {
    if (got == room) {
      const tb::Size grown = room > tb::kMaxBlockSize / 2 ? tb::kMaxBlockSize : room * 2;
      if (grown == room) break;
      tb::SetHandleSize(whole.get(), grown);
      if (tb::MemError() != tb::noErr) return nullptr;
      room = grown;
    }
    SQLLEN part = 0;
    SQLRETURN rc;
    {
      tb::HandleLock lock(whole.get());
      rc = OdbcGetData(holder, SQLUSMALLINT(b.number), kCBinary, *whole.get() + got,
                       SQLLEN(room - got), &part);
    }
    if (!OdbcSucceeded(rc)) {
      *failure = rc;
      return nullptr;
    }
    // Nothing more (the end of the data comes as success with information).
    if (part == 0) break;
    got += part == SQL_NO_TOTAL || part > room - got ? room - got : tb::Size(part);
    if (rc == SQL_SUCCESS) break;
  }
  tb::SetHandleSize(whole.get(), got);
  *size = std::int32_t(got);
  return whole.release();
}

// Storage for a T that is made (value-initialised) only when asked for: a
// std::optional would clear a HostBlock's 452 bytes on every cell even when
// the cell goes to an array element and needs none. T is trivially
// destructible.
template <typename T>
class Lazy {
  static_assert(std::is_trivially_destructible_v<T>);

 public:
  T* Make() { return new (bytes_) T{}; }

 private:
  alignas(T) unsigned char bytes_[sizeof(T)];
};

// The first piece of a long character value: most texts fit it, and a
// driver may touch every byte of the buffer it is given.
constexpr SQLLEN kFirstTextPiece = 256;

// SQLGetData of a column into the binding's buffer. A character column with a
// buffer larger than kFirstTextPiece is read in a small first piece and, when
// the value is longer, the rest in one more call into the same buffer (each
// piece's terminating zero is overwritten by the next): the buffer then holds
// what one call with the whole buffer gives, the value cut to bufferLength - 1
// bytes. *length is the length the driver gave first (the whole value's, or
// SQL_NO_TOTAL, or SQL_NULL_DATA); the result that of the last call.
SQLRETURN GetColumnData(StatementHandleHolder* holder, const ColumnBinding& b, SQLLEN* length) {
  const auto column = SQLUSMALLINT(b.number);
  Byte* buffer = b.valueBuffer;
  if (b.cType != kCChar || b.bufferLength <= kFirstTextPiece)
    return OdbcGetData(holder, column, b.cType, buffer, b.bufferLength, length);
  SQLRETURN rc = OdbcGetData(holder, column, kCChar, buffer, kFirstTextPiece, length);
  const bool truncated = rc == SQL_SUCCESS_WITH_INFO &&
                         (*length == SQL_NO_TOTAL || *length >= kFirstTextPiece);
  if (!truncated) return rc;
  const SQLLEN got = kFirstTextPiece - 1;
  SQLLEN rest = 0;
  rc = OdbcGetData(holder, column, kCChar, buffer + got, b.bufferLength - got, &rest);
  // No more data (a driver that gave the whole value although it said it was
  // longer): what the first piece holds is the value.
  if (rc == SQL_NO_DATA_FOUND) return SQL_SUCCESS_WITH_INFO;
  return rc;
}

// A length the driver gave, as the conversion takes it.
std::int32_t ClampedLength(SQLLEN length) {
  return length > 0x7FFFFFFF ? 0x7FFFFFFF : std::int32_t(length < -4 ? -4 : length);
}

// Whether a rowset cell `width` bytes wide holds a character value cut to it.
bool CutToWidth(const ColumnBinding& b, SQLLEN width, SQLLEN length) {
  return b.cType == kCChar && (length == SQL_NO_TOTAL || length >= width);
}

// Reads one column with SQLGetData, or takes its cell of a fetched rowset when
// `cell` is given, and assigns it to the binding's host object (arrays through
// `kept`, whose records are written back before any error is reported here).
// Both ways share the conversion. 0 or 1, or -1 with *failure set (not
// reported): the target is unchanged.
std::int32_t TransferColumn(StatementHandleHolder* holder, ColumnBinding& b,
                            ColumnFailure* failure, KeptArrays& kept,
                            const RowsetCell* cell = nullptr) {
  if (!b.valueBuffer) {
    // A binding whose bind failed: nothing can be read into it.
    failure->code = kErrNoTransferType;
    return -1;
  }
  // A field or a variable is written through a HostBlock (and a variable's
  // record); an array element needs neither, so they are made only then.
  Lazy<HostBlock> blockStore;
  Lazy<VariableRecord> recordStore;
  HostBlock* block = nullptr;
  VariableRecord* record = nullptr;
  HostBlockValue picture{0, nullptr};
  alignas(8) Byte element[kElementRoom];
  void* destination = nullptr;
  std::int32_t room = 0;
  bool isArray = false;

  const KindTraits& traits = KindTraitsOf(b.hostType);
  if (b.hostTable != 0) {
    block = blockStore.Make();
    switch (traits.fieldSlot) {
      case FieldSlot::kAlpha: destination = block->alpha; room = 81; break;
      case FieldSlot::kReal: destination = &block->real; break;
      case FieldSlot::kText: destination = &block->textLength; break;
      case FieldSlot::kDate: destination = &block->date; break;
      // The value is one byte: the slot's other byte stays 0.
      case FieldSlot::kBoolean: block->shortValue = 0; destination = &block->shortValue; break;
      case FieldSlot::kInteger: destination = &block->shortValue; break;
      case FieldSlot::kLong: destination = &block->longValue; break;
      case FieldSlot::kPicture: destination = &picture; break;
      case FieldSlot::kNone: destination = &block->longValue; break;
    }
  } else if (traits.isArray) {
    // The append reads the array itself and shortens strings to the element
    // size, so the array is not read here.
    isArray = true;
    std::memset(element, 0, 16);
    destination = element;
    room = 256;
  } else {
    block = blockStore.Make();
    record = recordStore.Make();
    if (!ReadVariableRecord(b.variableName, block, record)) {
      // The variable went away since it was bound.
      failure->code = kErrNoTarget;
      return -1;
    }
    if (record->kind != b.hostType) {
      // Its kind changed since it was bound: the value read for the old kind
      // would land in the new kind's slot.
      failure->code = kErrNoExchange;
      return -1;
    }
    if (b.hostType == kString) {
      destination = record->v.string.value;
      room = record->v.string.maxLength + 1;
      if (room > 256 || room < 1) room = 256;
    } else {
      destination = &record->v;
    }
  }

  SQLLEN length = 0;
  SQLRETURN rc = SQL_SUCCESS;
  Byte* source = b.valueBuffer;
  if (cell) {
    source = cell->data;
    length = cell->length;
    const bool cut = CutToWidth(b, cell->width, length);
    if (cut && cell->width < b.bufferLength) {
      // Longer than its cell: the whole value from its row, as the row-by-row
      // path reads it.
      rc = OdbcSetPos(holder, SQLUSMALLINT(cell->row + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE);
      if (OdbcSucceeded(rc)) {
        source = b.valueBuffer;
        rc = GetColumnData(holder, b, &length);
      }
    } else if (cut) {
      // As SQLGetData answers a character value cut to the buffer.
      rc = SQL_SUCCESS_WITH_INFO;
    }
  } else {
    rc = GetColumnData(holder, b, &length);
  }
  if (!OdbcSucceeded(rc)) {
    failure->odbc = rc;
    return -1;
  }
  const std::int32_t length32 = ClampedLength(length);
  ErrorCode converted = kNoError;
  if (!cell && rc == SQL_SUCCESS_WITH_INFO && b.cType == kCBinary && IsBinaryBlockKind(b.hostType) &&
      (length == SQL_NO_TOTAL || length > b.bufferLength)) {
    // A picture or block longer than the buffer: converted from the whole value.
    std::int32_t size = 0;
    SQLRETURN readFailure = SQL_SUCCESS;
    tb::OwnedHandle whole(ReadWholeBinary(holder, b, length, &size, &readFailure));
    if (readFailure != SQL_SUCCESS) {
      failure->odbc = readFailure;
      return -1;
    }
    if (!whole) {
      failure->code = kErrNoMemory;
      return -1;
    }
    tb::HandleLock lock(whole.get());
    converted = ConvertToHost(kCBinary, *whole.get(), size, size, b.hostType, destination, room);
  } else {
    converted = ConvertToHost(b.cType, source, length32, b.bufferLength, b.hostType,
                              destination, room);
  }
  if (converted == kErrNoMemory) {
    failure->code = converted;
    return -1;
  }
  // A kind that exchanges no value: reported, and its target gets nothing.
  if (converted != kNoError) {
    kept.Flush();
    ReportError(converted);
  }

  if (b.hostTable != 0) {
    if (traits.fieldSlot == FieldSlot::kPicture) {
      block->textLength = std::uint16_t(picture.size);
      block->textBlock = picture.block;
    }
    block->int1 = b.hostTable;
    block->int2 = b.hostField;
    HostCall(kHostSetField, block);
  } else if (isArray) {
    if (const ErrorCode e = kept.Append(b.variableName, element, b.hostType); e != kNoError) {
      // The element's new text block never reached the host.
      if (traits.family == KindFamily::kTextBlock) {
        HostTextValue text;
        std::memcpy(&text, element, sizeof text);
        tb::DisposeHandle(text.block);
      }
      failure->code = e;
      return -1;
    }
  } else {
    block->flag398 = 1;
    SetVariable(block);
  }
  return rc == SQL_SUCCESS ? 0 : 1;
}

// Takes back the elements that the result columns [0, end) of the list
// appended to their arrays for a row that could not be completed.
void TakeBackColumns(Handle list, std::int16_t end, KeptArrays& kept) {
  for (std::int16_t i = 0; i < end; ++i) {
    const ColumnBinding& b = *BindingAt(list, i);
    if (b.bindingKind == kResultColumn && NamesTarget(b) && b.hostTable == 0 &&
        KindTraitsOf(b.hostType).isArray)
      kept.RemoveLast(b.variableName);
  }
}

// One result column into its target; a failure is reported after the kept
// arrays were written back.
std::int32_t TransferOneColumn(StatementHandleHolder* holder, ColumnBinding& b,
                               KeptArrays& kept) {
  ColumnFailure failure;
  const std::int32_t result = TransferColumn(holder, b, &failure, kept);
  if (result == -1) {
    kept.Flush();
    ReportFailure(failure, holder);
  }
  return result;
}

// The result columns of one row, in list order, into their targets: read with
// SQLGetData, or (columns given) taken from row `row` of the rowset. A row
// reaches its arrays whole or not at all: when a column fails, the elements
// the columns before it appended are taken back and the arrays written back
// before the failure is reported; when a report on the way stops the command
// (CommandAborted), the guard takes them back. The list is locked.
std::int32_t TransferResultColumns(StatementHandleHolder* holder, Handle list, KeptArrays& kept,
                                   const RowsetColumn* columns, SQLULEN row) {
  const std::int16_t count = BindingCount(list);
  std::int16_t done = 0;  // columns [0, done) reached their targets
  ScopeGuard takeBack([&] { TakeBackColumns(list, done, kept); });
  for (std::int16_t i = 0; i < count; ++i) {
    done = i;
    ColumnBinding& b = *BindingAt(list, i);
    if (b.bindingKind != kResultColumn || !NamesTarget(b)) continue;
    RowsetCell cell{nullptr, 0, 0, row};
    const bool inCell = columns && columns[i].data;
    if (inCell) {
      const RowsetColumn& c = columns[i];
      cell.data = c.data + row * SQLULEN(c.width);
      cell.length = c.lengths[row];
      cell.width = c.width;
    }
    ColumnFailure failure;
    if (TransferColumn(holder, b, &failure, kept, inCell ? &cell : nullptr) == -1) {
      takeBack.Dismiss();
      TakeBackColumns(list, i, kept);
      kept.Flush();
      ReportFailure(failure, holder);
      return -1;
    }
  }
  takeBack.Dismiss();
  return 1;
}

// Whether every result column that names a target goes to an array of its
// own, so that a rowset can go column by column and still give each array
// the elements that row by row gives it. The list is locked.
bool ColumnsFillOwnArrays(Handle list, KeptArrays& kept, int* at) {
  const std::int16_t count = BindingCount(list);
  bool any = false;
  for (std::int16_t i = 0; i < count; ++i) {
    at[i] = -1;
    const ColumnBinding& b = *BindingAt(list, i);
    if (b.bindingKind != kResultColumn || !NamesTarget(b)) continue;
    if (!b.valueBuffer || b.hostTable != 0 || !KindTraitsOf(b.hostType).isArray) return false;
    at[i] = kept.Open(b.variableName);
    if (at[i] < 0) return false;
    for (std::int16_t k = 0; k < i; ++k)
      if (at[k] == at[i]) return false;
    any = true;
  }
  return any;
}

// The first `rows` cells of one column into its kept array (position `at`),
// grown once for them. Stops at the first cell that the row-by-row path
// would not convert silently: one read again from its row, one whose
// conversion reports, and one that fails (*failure set, for the caller to
// report as row by row reports it). Answers the cells delivered.
SQLULEN ColumnIntoArray(const ColumnBinding& b, const RowsetColumn& c, SQLULEN rows, int at,
                        KeptArrays& kept, ErrorCode* failure) {
  if (const ErrorCode e = kept.Reserve(at, std::int32_t(rows), b.hostType); e != kNoError) {
    *failure = e;
    return 0;
  }
  alignas(8) Byte element[kElementRoom];
  SQLULEN r = 0;
  for (; r < rows; ++r) {
    const SQLLEN length = c.lengths[r];
    if (CutToWidth(b, c.width, length) && c.width < b.bufferLength) break;
    std::memset(element, 0, 16);
    const ErrorCode converted = ConvertToHost(b.cType, c.data + r * SQLULEN(c.width),
                                              ClampedLength(length), b.bufferLength, b.hostType,
                                              element, 256);
    if (converted != kNoError) {
      if (converted == kErrNoMemory) *failure = converted;
      break;
    }
    kept.Put(at, element);
  }
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Binding.

std::int32_t BindColumnCommand(StatementRecord* statement, std::int16_t column,
                               const Byte* name) {
  return BindTarget(statement, kResultColumn, column, name, 0);
}

std::int32_t BindTarget(StatementRecord* statement, std::int16_t kind, std::int16_t number,
                        const Byte* name, std::int16_t nativeFlag) {
  if (!statement) return -1;
  // Kept rows were stored for the bindings as they were.
  if (kind == kResultColumn) statement->pendingRows.reset();
  return BindTargetInList(&statement->bindingList, statement->holder, kind, number, name,
                          nativeFlag);
}

namespace {

// BindTargetInList; *noMemory is set when the binding failed for want of memory.
std::int32_t BindInList(Handle* list, StatementHandleHolder* holder, std::int16_t kind,
                        std::int16_t number, const Byte* name, std::int16_t nativeFlag,
                        bool* noMemory) {
  // A parameter number that names no parameter is refused before the list
  // changes: no record is made or replaced, nothing is bound at the driver.
  if (kind != kResultColumn) {
    if (const ErrorCode e = CheckParameterNumber(holder, number); e != kNoError) {
      ReportError(e);
      return -1;
    }
  }
  if (!*list) {
    *list = NewBindingList();
    if (!*list) {
      *noMemory = true;
      ReportError(kErrNoMemory);
      return -1;
    }
  }
  std::int16_t index = FindBinding(*list, kind, number);
  if (index >= 0) {
    ReleaseValueBuffer(*BindingAt(*list, index));
  } else {
    if (!GrowHandleTable(*list, 1)) {
      const bool full = BindingCount(*list) >= kMaxHandleTableCount;
      *noMemory = !full;
      ReportError(full ? kErrTableFull : kErrNoMemory);
      return -1;
    }
    index = std::int16_t(BindingCount(*list) - 1);
    std::memset(static_cast<void*>(BindingAt(*list, index)), 0, sizeof(ColumnBinding));
  }

  // The list stays locked while the record is filled: the host calls below
  // must not move it.
  tb::HandleLock lock(*list);
  ColumnBinding& b = *BindingAt(*list, index);
  ClearBinding(&b);
  b.bindingKind = kind;
  b.number = number;
  b.nativeFlag = nativeFlag;

  std::int16_t table = 0, field = 0;
  ResolveFieldName(name, &table, &field);
  if (table != 0 && field != 0) {
    b.hostTable = table;
    b.hostField = field;
    b.hostType = GetFieldKind(table, field);
  } else {
    // A binding keeps at most 31 characters of a variable name: a longer name
    // would later reach another variable, so it is refused like an unknown one.
    const std::int16_t hostKind = name[0] > kMaxVariableName ? std::int16_t(kUndefined)
                                                             : GetVariableKind(name);
    if (hostKind == kUndefined) {
      b.hostType = 0;
      ReportError(kErrNoTarget);
      return -1;
    }
    // Picture arrays and arrays of kinds 19 and 20 have no element a column
    // value could become: refused here, so the other columns still arrive.
    if (kind == kResultColumn && !KindTraitsOf(hostKind).hasElementValue) {
      b.hostType = 0;
      ReportError(kErrNoExchange);
      return -1;
    }
    b.hostType = hostKind;
    CopyName(name, b.variableName, kMaxVariableName);
  }

  if (kind != kResultColumn) return BindParameterSteps(holder, b);

  if (!DescribeResultColumn(holder, b, number)) return -1;
  if (const ErrorCode e = ChooseOutputType(b); e != kNoError) {
    *noMemory = e == kErrNoMemory;
    ReportError(e);
    return -1;
  }
  return 1;
}

}  // namespace

std::int32_t BindTargetInList(Handle* list, StatementHandleHolder* holder, std::int16_t kind,
                              std::int16_t number, const Byte* name, std::int16_t nativeFlag) {
  bool noMemory = false;
  return BindInList(list, holder, kind, number, name, nativeFlag, &noMemory);
}

std::int32_t BindFetchColumn(StatementRecord* statement, std::int16_t column, const Byte* name) {
  if (!statement) return -1;
  bool noMemory = false;
  if (BindInList(&statement->bindingList, statement->holder, kResultColumn, column, name, 0,
                 &noMemory) == 1)
    return 1;
  return noMemory ? -1 : 0;
}

// ---------------------------------------------------------------------------
// Row transfer.

std::int32_t TransferBinding(StatementHandleHolder* holder, ColumnBinding& binding, bool put) {
  if (binding.bindingKind == 1) return put ? PutParameterValue(holder, binding) : 0;
  KeptArrays kept;
  return TransferOneColumn(holder, binding, kept);
}

std::int32_t TransferRow(StatementHandleHolder* holder, Handle list, void* token, bool single,
                         KeptArrays* keptArrays) {
  if (!list) return 1;
  KeptArrays ownArrays;
  KeptArrays& kept = keptArrays ? *keptArrays : ownArrays;
  tb::HandleLock lock(list);
  const std::int16_t count = BindingCount(list);
  std::int32_t result = 1;
  if (token) {
    for (std::int16_t i = 0; i < count; ++i) {
      ColumnBinding& b = *BindingAt(list, i);
      if (b.valueBuffer == token && b.bindingKind != kResultColumn)
        return TransferBinding(holder, b, true) == -1 ? -1 : 1;
    }
    return -1;  // the driver asked for a parameter that is not bound here
  }
  if (single) {
    if (count > 0 && NamesTarget(*BindingAt(list, 0))) {
      ColumnBinding& first = *BindingAt(list, 0);
      if (first.bindingKind == 1) {
        kept.Flush();
        if (PutParameterValue(holder, first) == -1) result = -1;
      } else if (TransferOneColumn(holder, first, kept) == -1) {
        result = -1;
      }
    }
    return result;
  }
  return TransferResultColumns(holder, list, kept, nullptr, 0);
}

std::int32_t TransferRowsetRow(StatementHandleHolder* holder, Handle list,
                               const RowsetColumn* columns, SQLULEN row, KeptArrays& kept) {
  if (!list) return 1;
  tb::HandleLock lock(list);
  return TransferResultColumns(holder, list, kept, columns, row);
}

SQLULEN TransferRowsetColumns(Handle list, const RowsetColumn* columns, SQLULEN rows,
                              KeptArrays& kept, ErrorCode* failure, SQLULEN* failedRow) {
  *failure = kNoError;
  *failedRow = rows;
  if (!list || rows == 0) return 0;
  tb::HandleLock lock(list);
  const std::int16_t count = BindingCount(list);
  std::unique_ptr<int[]> at(new (std::nothrow) int[std::size_t(count)]);
  std::unique_ptr<std::int32_t[]> before(new (std::nothrow) std::int32_t[std::size_t(count)]);
  if (!at || !before || !ColumnsFillOwnArrays(list, kept, at.get())) return 0;
  SQLULEN whole = rows;  // rows whose every column so far reached its array
  for (std::int16_t i = 0; i < count; ++i) {
    if (at[i] < 0) continue;
    before[i] = kept.Count(at[i]);
    if (whole == 0) continue;
    ErrorCode failed = kNoError;
    const SQLULEN done =
        ColumnIntoArray(*BindingAt(list, i), columns[i], whole, at[i], kept, &failed);
    // Later columns go no further than this one, so the last failure seen
    // is the first by row; a later column may still stop the run before it.
    if (failed != kNoError) {
      *failure = failed;
      *failedRow = done;
    }
    if (done < whole) whole = done;
  }
  // The columns that went further than a later one are cut back to whole
  // rows, and the room left unused is given back.
  for (std::int16_t i = 0; i < count; ++i)
    if (at[i] >= 0) kept.CutTo(at[i], before[i] + std::int32_t(whole));
  return whole;
}

SQLRETURN ReadRowsetValue(StatementHandleHolder* holder, const ColumnBinding& b, SQLULEN row,
                          SQLLEN* length) {
  const SQLRETURN rc =
      OdbcSetPos(holder, SQLUSMALLINT(row + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE);
  if (!OdbcSucceeded(rc)) return rc;
  return GetColumnData(holder, b, length);
}

bool HasPendingRow(StatementRecord* statement) {
  if (!statement || !statement->pendingRows) return false;
  const PendingRows& pending = *statement->pendingRows;
  if (statement->bindingList && pending.bindings == BindingCount(statement->bindingList) &&
      pending.next < pending.rows)
    return true;
  statement->pendingRows.reset();
  return false;
}

std::int32_t DeliverPendingRow(StatementRecord* statement, KeptArrays& kept) {
  if (!HasPendingRow(statement)) return 0;
  PendingRows& pending = *statement->pendingRows;
  const SQLULEN row = pending.next++;
  std::int32_t result = -1;
  if (pending.failed && pending.failed[row]) {
    // A row the driver failed with an earlier one: its diagnostic went with
    // that one's report.
    kept.Flush();
    ReportError(kErrNoDiagnostic);
  } else {
    std::unique_ptr<RowsetColumn[]> columns(new (std::nothrow) RowsetColumn[pending.bindings]());
    if (!columns) {
      kept.Flush();
      ReportError(kErrNoMemory);
      return -1;
    }
    for (std::int16_t i = 0; i < pending.bindings; ++i) {
      columns[i].data = pending.columns[i].data.get();
      columns[i].width = pending.columns[i].width;
      columns[i].lengths = pending.columns[i].lengths.get();
    }
    result = TransferRowsetRow(statement->holder, statement->bindingList, columns.get(), row, kept);
  }
  if (statement->pendingRows && statement->pendingRows->next >= statement->pendingRows->rows)
    statement->pendingRows.reset();
  return result == -1 ? -1 : 1;
}

std::int32_t FetchCommand(StatementRecord* statement) {
  CheckStatement(statement);
  if (HasPendingRow(statement)) {
    KeptArrays kept;
    const std::int32_t delivered = DeliverPendingRow(statement, kept);
    kept.Flush();
    if (delivered != 0) return delivered;
  }
  SQLRETURN rc = OdbcFetch(statement->holder);
  if (OdbcSucceeded(rc)) {
    if (statement->bindingList == nullptr) return 1;
    return TransferRow(statement, nullptr, false) == 1 ? 1 : -1;
  }
  if (rc == SQL_NO_DATA_FOUND) return 0;
  ReportOdbcFailure(rc, SQL_NULL_HDBC, statement->holder);
  return -1;
}

std::int32_t TransferRow(StatementRecord* statement, void* token, bool single) {
  if (!statement || !statement->bindingList) return 1;
  return TransferRow(statement->holder, statement->bindingList, token, single, nullptr);
}

}  // namespace quill
