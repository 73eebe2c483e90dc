/*
 * Builds, opens, closes and frees query contexts and maintains their bindings and clause texts. A
 * context is filled while defined; OpenContext then turns it into a running SELECT whose result
 * columns match the bindings by position, with the key columns behind them. Closing drops what the
 * open learnt but keeps bindings and clauses, so the same context can be opened again. Freeing
 * takes the ID away first; the busy marks then decide whether the record goes at once or when
 * ContextBusyScope ends.
 */
#include "context/context.h"

#include <cassert>
#include <cstring>

#include "context/context_sql.h"
#include "context/context_transfer.h"
#include "errors/errors.h"
#include "host/host_values.h"
#include "odbc/binding_list.h"
#include "odbc/busy.h"
#include "odbc/connections.h"
#include "odbc/odbc_api.h"
#include "odbc/owned.h"
#include "odbc/statements.h"
#include "text/counted.h"
#include "toolbox/memory.h"
#include "trace/trace.h"
#include "transfer/type_mapping.h"

namespace quill {
namespace {

// Longest names kept in a binding, in characters; the length byte in front needs one byte more.
constexpr int kMaxVariableName = 31;
constexpr int kMaxColumnName = 63;
constexpr int kMaxSqlTableName = 63;
// Cursor names are at most 17 characters (an 18-byte answer buffer).
constexpr SQLSMALLINT kCursorNameBuffer = 18;

// Stores text as a counted string, silently cut: a 70-character name with maxLength 63 keeps its
// first 63. dst needs maxLength + 1 bytes, and maxLength may not pass 255, the most the length
// byte can hold.
void CopyCountedCut(std::string_view text, Byte* dst, std::size_t maxLength) {
  const std::size_t n = text.size() < maxLength ? text.size() : maxLength;
  std::memcpy(dst + 1, text.data(), n);
  dst[0] = Byte(n);
}

// The column reference split at its dots: no dot, the column alone; one dot,
// table and column; two or more, owner.table (up to the second dot) and the
// rest.
void SplitColumnReference(std::string_view reference, ColumnBinding& b) {
  // For SCOTT.EMP.ENAME the dots are at 5 and 9, so cut is 9: table SCOTT.EMP, column ENAME. For
  // EMP.ENAME the only dot, at 3, is the cut.
  std::size_t cut = std::string_view::npos;
  const std::size_t first = reference.find('.');
  if (first != std::string_view::npos) {
    const std::size_t second = reference.find('.', first + 1);
    cut = second != std::string_view::npos ? second : first;
  }
  if (cut == std::string_view::npos) {
    CopyCountedCut(reference, b.columnName, kMaxColumnName);
    b.sqlTableName[0] = 0;
    return;
  }
  CopyCountedCut(reference.substr(0, cut), b.sqlTableName, kMaxSqlTableName);
  CopyCountedCut(reference.substr(cut + 1), b.columnName, kMaxColumnName);
}

// True when a field binding of another table than `table` exists.
bool BindsOtherTable(Handle list, std::int16_t table) {
  const std::int16_t count = BindingCount(list);
  for (std::int16_t i = 0; i < count; ++i) {
    // A binding to a host variable has hostTable 0 and never conflicts, so variables may be mixed
    // with the fields of one table.
    const std::int16_t other = BindingAt(list, i)->hostTable;
    if (other != 0 && other != table) return true;
  }
  return false;
}

// Also runs on a half-built record from CreateContext, where the later slots are still null. Slots
// are nulled so that no released handle stays reachable from the record.
void ReleaseTexts(Context* context) {
  for (TextBuffer& t : context->clauses) {
    tb::DisposeHandle(t);
    t = nullptr;
  }
  for (TextBuffer& t : context->statementTexts) {
    tb::DisposeHandle(t);
    t = nullptr;
  }
}

// Releases the record itself (its entry is already free).
void ReleaseRecord(Context* context) {
  // Cleared first, so that IsLive already rejects the record while its parts are being released.
  context->tag = 0;
  context->connection = nullptr;
  if (context->cursorStatement != nullptr) {
    ReleaseStatement(context->cursorStatement, false);
    context->cursorStatement = nullptr;
  }
  ReleaseTexts(context);
  DropBindingList(&context->bindings);
  DisposeRecord(context);
}

// Records are recognised by their tag: an entry whose record is not a live
// context counts as closed and is left alone.
bool IsLive(const Context* context) { return context != nullptr && context->tag == kContextTag; }

bool IsOpen(const Context* context) { return IsLive(context) && context->open != 0; }

void CloseContextsOf(ConnectionRecord* connection) {
  Handle table = IdTables().contextTable;
  // The count is read again on each pass because CloseContext runs inside the loop. The tag is
  // tested before the other fields, since only a live record's fields mean anything.
  for (std::int16_t i = 0; i < HandleTableCount(table); ++i) {
    auto* e = reinterpret_cast<ContextEntry*>(HandleTableEntry(table, i));
    Context* context = e->context;
    if (IsLive(context) && e->status != -1 && context->open != 0 &&
        context->connection == connection)
      CloseContext(context);
  }
}

// Describes result column i + 1 into binding i: name, SQL type, value buffer.
// False after the failure was reported.
bool DescribeInto(StatementHandleHolder* holder, ColumnBinding& b, std::int16_t column) {
  // Bindings outlive a close, so the buffer and description may still be those of an earlier open,
  // perhaps with other column types.
  ReleaseValueBuffer(b);
  b.columnName[0] = 0;
  b.sqlType = 0;
  if (!DescribeResultColumn(holder, b, column)) return false;
  b.number = column;
  if (const ErrorCode e = ChooseOutputType(b); e != kNoError) {
    ReportError(e);
    return false;
  }
  return true;
}

// The SQL types of the appended key columns, from the cursor's describe.
bool DescribeKeys(StatementHandleHolder* holder, Context* context) {
  for (KeyColumn& k : context->keys) {
    SQLSMALLINT sqlType = 0;
    // Only the SQL type is wanted, so the other outputs are null. k.column already counts the
    // bound columns: with three bindings the first key is column 4.
    const SQLRETURN rc =
        OdbcDescribeCol(holder, SQLUSMALLINT(k.column), nullptr, &sqlType, nullptr, nullptr, nullptr);
    if (!OdbcSucceeded(rc)) {
      ReportOdbcFailure(rc, SQL_NULL_HDBC, holder);
      return false;
    }
    k.sqlType = sqlType;
  }
  return true;
}

// The cursor's SELECT: cursor type keyset-driven, concurrency lock (the
// drivers answer 01S02 with what they chose), prepare, execute.
bool ExecuteSelect(Context* context, StatementRecord* cursor) {
  // Option values are passed as counted strings: a length byte of 1, then the digit.
  static constexpr Byte kKeyset[] = {1, '1'};
  static constexpr Byte kLock[] = {1, '2'};
  // Both options must be set before the prepare, since ODBC does not let the cursor type or
  // concurrency of a prepared statement change.
  for (auto [option, value] : {std::pair{SQL_CURSOR_TYPE, kKeyset}, std::pair{SQL_CONCURRENCY, kLock}}) {
    const SQLRETURN rc = OdbcSetStmtOption(cursor->holder, std::int16_t(option), value);
    if (!OdbcSucceeded(rc)) {
      ReportOdbcFailure(rc, SQL_NULL_HDBC, cursor->holder);
      return false;
    }
  }
  BuildContextSql(context, kSelectSql);
  TextBuffer select = context->statementTexts[kSelectSql];
  // The generated text ends with a zero byte that is not part of the SQL: a buffer of 120 bytes is
  // prepared with length 119.
  const std::int32_t length = std::int32_t(BufView(select).size()) - 1;  // without the zero
  // HostText has a 16-bit length, so a longer statement is traced only up to 65535 bytes; the
  // prepare below still gets its full length.
  HostText traced{std::uint16_t(length > 0xFFFF ? 0xFFFF : length), select};
  TraceSqlText(&traced);
  SQLRETURN rc = OdbcPrepare(cursor->holder, select, length);
  if (OdbcSucceeded(rc)) {
    // Recorded before the execute, so a statement whose execute fails is left as prepared, not as
    // executed.
    cursor->phase = StatementPhase::kPrepared;
    rc = OdbcExecute(cursor->holder);
  }
  if (!OdbcSucceeded(rc)) {
    ReportOdbcFailure(rc, SQL_NULL_HDBC, cursor->holder);
    return false;
  }
  cursor->phase = StatementPhase::kExecuted;
  return true;
}

// The cursor name into the cursor statement's record; a failure is reported
// and leaves the name empty (writes are keyed and do not need it).
void StoreCursorName(StatementRecord* cursor) {
  SQLCHAR name[kCursorNameBuffer] = {0};
  SQLSMALLINT length = 0;
  const SQLRETURN rc = OdbcGetCursorName(cursor->holder, name, kCursorNameBuffer, &length);
  cursor->cursorName[0] = 0;
  if (!OdbcSucceeded(rc)) {
    ReportOdbcFailure(rc, SQL_NULL_HDBC, cursor->holder);
    return;
  }
  const std::size_t n = std::strlen(reinterpret_cast<const char*>(name));
  CopyCountedCut({reinterpret_cast<const char*>(name), n}, cursor->cursorName, 17);
}

}  // namespace

// The open flag and the cursor statement must change together, and a context that is not open may
// hold neither keys nor cursor writes. OpenContext's guard and CloseContext restore this; the cast
// keeps builds without asserts free of an unused-parameter warning.
void CheckContext(const Context* context) {
  assert(context != nullptr && context->tag == kContextTag);
  assert((context->open != 0) == (context->cursorStatement != nullptr));
  assert(context->open != 0 || (context->keys.empty() && context->cursorWrites == 0));
  (void)context;
}

Context* CreateContext(const Byte* name, std::int16_t distinct, std::int16_t forUpdate,
                       std::int16_t nowait) {
  OwnedRecord<Context> record;
  if (!record) return nullptr;
  Context* c = record.get();
  for (TextBuffer& t : c->clauses) {
    t = NewTextBuffer();
    if (t == nullptr) {
      // The texts made so far are released by hand before the record is given up. The tag is set
      // only after the loop, so a record without all its clauses never counts as live.
      ReleaseTexts(c);
      return nullptr;
    }
  }
  c->tag = kContextTag;
  // Only the low byte counts: 256 is stored as 0 and so means off, while -1 is stored as 255 and
  // means on.
  c->distinct = std::uint8_t(distinct & 0xFF);
  c->forUpdate = std::uint8_t(forUpdate & 0xFF);
  c->nowait = std::uint8_t(nowait & 0xFF);
  if (name != nullptr) CopyCounted(name, c->sqlTableName);
  return record.release();
}

// Ignores busy marks and the ContextTable, so a registered context must go through FreeContext
// instead.
void DisposeContext(Context* context) {
  if (context != nullptr) ReleaseRecord(context);
}

std::int32_t RegisterNewContext(Context* context) {
  // Position 0 means that no entry was made. The record is gone after that, so the caller must not
  // touch it once -1 is returned.
  const std::int16_t position = RegisterContext(context);
  if (position == 0) {
    DisposeContext(context);
    return -1;
  }
  return kContextIdBase + position;
}

std::int32_t ContextCreateCommand(const Byte* name, std::int16_t distinct,
                                  std::int16_t forUpdate, std::int16_t nowait) {
  Context* context = CreateContext(name, distinct, forUpdate, nowait);
  if (context == nullptr) return -1;
  return RegisterNewContext(context);
}

void FreeContext(Context* context) {
  CheckContext(context);
  // Closing comes first, while the context is still registered; it also detaches the cursor, so a
  // release deferred below finds no statement left in the record.
  if (context->open != 0) CloseContext(context);
  // The ID goes at once; a context a running command uses is released when
  // that command ends (ContextBusyScope).
  FreeContextEntry(context);
  if (DeferRelease(context->busy)) return;
  ReleaseRecord(context);
}

std::int32_t BindContext(Context* context, const Byte* columnReference, const Byte* hostName) {
  CheckContext(context);
  std::int16_t table = 0, field = 0;
  ResolveFieldName(hostName, &table, &field);
  const bool isField = table != 0 && field != 0;
  // A name that resolves only in part counts as a variable; clearing both numbers keeps hostTable
  // 0 as the mark of a variable binding.
  if (!isField) table = field = 0;
  if (context->bindings == nullptr) {
    context->bindings = NewBindingList();
    if (context->bindings == nullptr) return 1;
  }
  // Tested before the list grows, so a refused binding leaves the list as it was.
  if (isField && BindsOtherTable(context->bindings, table)) {
    ReportError(kErrNoExchange);
    return 1;
  }
  // The old count is also the index of the new entry; the count is checked after growing so that
  // BindingAt is never asked for an entry that was not added.
  const std::int16_t before = BindingCount(context->bindings);
  if (!GrowHandleTable(context->bindings, 1) || BindingCount(context->bindings) != before + 1)
    return 1;
  ColumnBinding& b = *BindingAt(context->bindings, before);
  // Zeroes mark whichever host side is not filled below as absent, and leave the entry without a
  // value buffer until the open.
  std::memset(static_cast<void*>(&b), 0, sizeof b);
  if (isField) {
    b.hostTable = table;
    b.hostField = field;
  } else {
    CopyCountedCut(CountedView(hostName), b.variableName, kMaxVariableName);
  }
  // The host calls below do not move the list (nothing resizes it), but the
  // binding is filled from copies all the same.
  const std::int16_t hostType = isField ? GetFieldKind(table, field) : GetVariableKind(hostName);
  ColumnBinding& filled = *BindingAt(context->bindings, before);
  filled.hostType = hostType;
  SplitColumnReference(CountedView(columnReference), filled);
  filled.bindingKind = kResultColumn;
  // Only the first binding can supply the default. With no SQL table name set, a first reference
  // of ORDER LINE.QTY gives the FROM clause "ORDER LINE", quoted because of its blank.
  if (before == 0 && ClauseText(context, kFromClause).empty()) DefaultFromClause(context);
  return 1;
}

std::string_view ClauseText(const Context* context, ClauseSlot slot) {
  TextBuffer t = context->clauses[slot];
  return t ? BufView(t) : std::string_view();
}

bool ReplaceClause(Context* context, ClauseSlot slot, std::span<const Byte> bytes) {
  TextBuffer fresh = NewTextBuffer();
  if (fresh == nullptr) return false;
  BufAppendBytes(bytes.data(), std::int32_t(bytes.size()), fresh);
  // The size comparison is how a failed append is noticed. The old clause is disposed only after
  // it, so a failure leaves the clause unchanged.
  if (tb::GetHandleSize(fresh) != tb::Size(bytes.size())) {
    tb::DisposeHandle(fresh);
    return false;
  }
  tb::DisposeHandle(context->clauses[slot]);
  context->clauses[slot] = fresh;
  return true;
}

void DefaultFromClause(Context* context) {
  if (!ClauseText(context, kFromClause).empty()) return;
  std::string name = CountedToString(context->sqlTableName);
  // The context's own table name wins; the first binding's is used only when that is empty.
  if (name.empty() && BindingCount(context->bindings) > 0)
    name = CountedToString(BindingAt(context->bindings, 0)->sqlTableName);
  const std::string text = QuoteNameWithBlank(name);
  ReplaceClause(context, kFromClause,
                {reinterpret_cast<const Byte*>(text.data()), text.size()});
}

void SetClause(Context* context, std::int16_t clauseNumber, const HostText* text) {
  CheckContext(context);
  if (clauseNumber < 1 || clauseNumber > kClauseCount) {
    ReportError(kErrBadClauseNumber);
    return;
  }
  // Stays empty for a null text or block, which clears the clause.
  std::span<const Byte> bytes;
  if (text != nullptr && text->block != nullptr) {
    const tb::Size size = tb::GetHandleSize(text->block);
    // The smaller of the stated length and the block's real size is used: length 40 on a 25-byte
    // block reads 25 bytes.
    const std::size_t n = text->length < size ? text->length : std::size_t(size);
    bytes = {reinterpret_cast<const Byte*>(*text->block), n};
  }
  if (!ReplaceClause(context, ClauseSlot(clauseNumber - 1), bytes)) ReportError(kErrNoMemory);
}

void GetClause(Context* context, std::int16_t clauseNumber, HostText* result) {
  CheckContext(context);
  if (result == nullptr) return;
  if (clauseNumber < 1 || clauseNumber > kClauseCount) {
    ReportError(kErrBadClauseNumber);
    return;
  }
  const std::string_view clause = ClauseText(context, ClauseSlot(clauseNumber - 1));
  Handle copy = tb::NewHandle(tb::Size(clause.size()));
  if (copy == nullptr) {
    ReportError(kErrNoMemory);
    return;
  }
  std::memcpy(*copy, clause.data(), clause.size());
  // The old block goes only once the copy exists, so when memory is short the caller keeps its
  // previous text.
  tb::DisposeHandle(result->block);
  result->block = copy;
  // The length field has 16 bits: for a longer clause it says 65535 although the block holds all
  // the bytes.
  result->length = std::uint16_t(clause.size() > 0xFFFF ? 0xFFFF : clause.size());
}

std::int32_t OpenContext(ConnectionRecord* connection, Context* context) {
  CheckContext(context);
  if (BindingCount(context->bindings) == 0) {
    ReportError(kErrNoBindings);
    return -1;
  }
  // Stays set after a failed open or a close. CloseContextsOf therefore also tests open before it
  // acts on a matching connection.
  context->connection = connection;
  StatementRecord* cursor = AllocateStatement(connection);
  if (cursor == nullptr) return -1;
  // Covers each early return below: the cursor is released and whatever was learnt about keys is
  // dropped, so the context is properly defined again.
  auto release = ScopeGuard([&] {
    ReleaseStatement(cursor, false);
    context->keys.clear();
    context->cursorWrites = 0;
  });
  DefaultFromClause(context);
  // Must precede ExecuteSelect, because the key columns are part of the SELECT list that it
  // builds.
  LearnKey(context, connection);
  if (!ExecuteSelect(context, cursor)) return -1;
  // DescribeInto works on a reference into the list across calls that may allocate memory;
  // unlocked, the relocatable block could move under it.
  tb::HandleLock lock(context->bindings);
  const std::int16_t count = BindingCount(context->bindings);
  for (std::int16_t i = 0; i < count; ++i) {
    if (!DescribeInto(cursor->holder, *BindingAt(context->bindings, i), std::int16_t(i + 1)))
      return -1;
  }
  if (!DescribeKeys(cursor->holder, context)) return -1;
  // Writes through the cursor are only a substitute for a key, so they are not asked about when
  // one was found.
  if (context->keys.empty()) LearnCursorWrites(context, cursor);
  StoreCursorName(cursor);
  // No step after this can fail, so ownership of the cursor passes to the context here, and cursor
  // and open flag are set together.
  release.Dismiss();
  context->cursorStatement = cursor;
  context->rowCurrent = false;
  context->open = 1;
  return 1;
}

void CloseContext(Context* context) {
  CheckContext(context);
  if (context->open == 0) return;
  // The pointer is taken out and the state reset before the release, so the context is already
  // consistently defined when ReleaseStatement runs.
  StatementRecord* cursor = context->cursorStatement;
  context->cursorStatement = nullptr;
  context->open = 0;
  context->keys.clear();
  context->rowCurrent = false;
  context->cursorWrites = 0;
  // Deferred while a running command uses the cursor (odbc/busy.h).
  ReleaseStatement(cursor, false);
}

void InstallContextHooks() {
  ContextHooks hooks;
  hooks.isOpen = IsOpen;
  hooks.closeContextsOf = CloseContextsOf;
  SetContextHooks(hooks);
}

void FreeAllContexts() {
  Handle table = IdTables().contextTable;
  for (std::int16_t i = 0; i < HandleTableCount(table); ++i) {
    auto* e = reinterpret_cast<ContextEntry*>(HandleTableEntry(table, i));
    // A context in use loses its ID here, but its record stays until its ContextBusyScope ends.
    if (IsLive(e->context) && e->status != -1) FreeContext(e->context);
  }
}

// The cursor and connection are remembered at entry because the command may close the context
// meanwhile, and the marks must come off the same records. The connection is taken only from an
// open context: in a defined one it is left from an earlier open and may no longer exist.
ContextBusyScope::ContextBusyScope(Context* context)
    : context_(context),
      cursor_(context ? context->cursorStatement : nullptr),
      connection_(context && context->open ? context->connection : nullptr) {
  if (context_ == nullptr) return;
  MarkBusy(context_->busy);
  if (cursor_ != nullptr) MarkBusy(cursor_->busy);
  if (connection_ != nullptr) MarkBusy(connection_->busy);
}

ContextBusyScope::~ContextBusyScope() {
  if (context_ == nullptr) return;
  // The cursor before its connection, as BusyScope does; the context's
  // record needs neither.
  if (cursor_ != nullptr && UnmarkBusy(cursor_->busy)) ReleaseStatement(cursor_, false);
  // If the context was freed during the scope, CloseContext has already nulled its
  // cursorStatement, so ReleaseRecord does not release the cursor a second time.
  if (UnmarkBusy(context_->busy)) ReleaseRecord(context_);
  if (connection_ != nullptr && UnmarkBusy(connection_->busy)) CloseConnection(connection_);
}

}  // namespace quill
