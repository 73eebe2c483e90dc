#include "odbc/id_tables.h"

#include <cstring>

#include "errors/errors.h"
#include "toolbox/memory.h"

namespace quill {

namespace {


struct __attribute__((packed)) TableHeader {
  std::int16_t count;
  std::int16_t entrySize;
};

TableHeader* Header(Handle table) { return reinterpret_cast<TableHeader*>(*table); }

ContextHooks& Hooks() {
  static ContextHooks hooks;
  return hooks;
}

// Lowest free entry (status -1), else a new entry at the end. Returns the
// index, or -1 when the table could not grow.
std::int16_t ClaimEntry(Handle table) {
  if (table == nullptr) return -1;
  std::int16_t count = HandleTableCount(table);
  std::int16_t size = HandleTableEntrySize(table);
  for (std::int16_t i = 0; i < count; ++i) {
    std::int16_t status;
    std::memcpy(&status, HandleTableEntry(table, i) + size - sizeof status, sizeof status);
    if (status == -1) return i;
  }
  if (!GrowHandleTable(table, 1)) return -1;
  return count;
}

// Entry of an ID: valid when above the base, within the table and not free.
Byte* EntryOfId(Handle table, std::int32_t id, std::int32_t base) {
  if (table == nullptr || id <= base) return nullptr;
  std::int32_t position = id - base;
  if (position > HandleTableCount(table)) return nullptr;
  Byte* e = HandleTableEntry(table, static_cast<std::int16_t>(position - 1));
  std::int16_t status;
  std::memcpy(&status, e + HandleTableEntrySize(table) - sizeof status, sizeof status);
  return status == -1 ? nullptr : e;
}

}  // namespace

// ---------------------------------------------------------------------------
// HandleTable.

Handle NewHandleTable(std::int16_t entrySize) {
  Handle table = tb::NewHandleClear(16);
  if (table == nullptr) return nullptr;
  TableHeader* h = Header(table);
  h->count = 0;
  h->entrySize = entrySize;  // 12 bytes of slack behind the header
  return table;
}

std::int16_t HandleTableCount(Handle table) {
  return table && *table ? Header(table)->count : 0;
}

std::int16_t HandleTableEntrySize(Handle table) {
  return table && *table ? Header(table)->entrySize : 0;
}

Byte* HandleTableEntry(Handle table, std::int16_t index) {
  return *table + 4 + static_cast<std::ptrdiff_t>(index) * Header(table)->entrySize;
}

bool GrowHandleTable(Handle table, std::int16_t n) {
  if (table == nullptr || n <= 0) return false;
  std::int8_t state = tb::HGetState(table);
  tb::HUnlock(table);
  tb::Size size = tb::GetHandleSize(table);
  tb::SetHandleSize(table, size + static_cast<tb::Size>(n) * Header(table)->entrySize);
  bool grown = tb::MemError() == tb::noErr;
  tb::HSetState(table, state);
  if (!grown) return false;
  Header(table)->count = static_cast<std::int16_t>(Header(table)->count + n);
  std::memset(HandleTableEntry(table, static_cast<std::int16_t>(Header(table)->count - n)), 0,
              static_cast<std::size_t>(n) * Header(table)->entrySize);
  return true;
}

void TruncateHandleTable(Handle table, std::int16_t keep) {
  if (table == nullptr) return;
  if (keep < 0) keep = 0;
  if (keep >= Header(table)->count) return;
  Header(table)->count = keep;
  tb::SetHandleSize(table, 4 + static_cast<tb::Size>(keep) * Header(table)->entrySize);
}

void ReleaseHandleTable(Handle* table) {
  if (table == nullptr || *table == nullptr) return;
  tb::HUnlock(*table);
  tb::DisposeHandle(*table);
  *table = nullptr;
}

// ---------------------------------------------------------------------------
// ID tables.

IdTableState& IdTables() {
  static IdTableState state;
  return state;
}

bool CreateIdTables() {
  ReleaseIdTables();
  IdTableState& s = IdTables();
  s.connectionTable = NewHandleTable(sizeof(ConnectionEntry));
  s.statementTable = NewHandleTable(sizeof(StatementEntry));
  s.contextTable = NewHandleTable(sizeof(ContextEntry));
  return s.connectionTable && s.statementTable && s.contextTable;
}

std::int16_t RegisterConnection(ConnectionRecord* record) {
  Handle table = IdTables().connectionTable;
  std::int16_t i = ClaimEntry(table);
  if (i < 0) return 0;
  ConnectionEntry e{record, 0};
  std::memcpy(HandleTableEntry(table, i), &e, sizeof e);
  return static_cast<std::int16_t>(i + 1);
}

std::int16_t RegisterStatement(ConnectionRecord* connection, StatementRecord* statement) {
  Handle table = IdTables().statementTable;
  std::int16_t i = ClaimEntry(table);
  if (i < 0) return 0;
  StatementEntry e{connection, statement, 0};
  std::memcpy(HandleTableEntry(table, i), &e, sizeof e);
  statement->textArea[0] = 0;
  return static_cast<std::int16_t>(i + 1);
}

void ReleaseIdTables() {
  IdTableState& s = IdTables();
  ReleaseHandleTable(&s.connectionTable);
  ReleaseHandleTable(&s.statementTable);
  ReleaseHandleTable(&s.contextTable);
}

std::int16_t RegisterContext(Context* context) {
  Handle table = IdTables().contextTable;
  std::int16_t i = ClaimEntry(table);
  if (i < 0) return 0;
  ContextEntry e{context, 0};
  std::memcpy(HandleTableEntry(table, i), &e, sizeof e);
  return static_cast<std::int16_t>(i + 1);
}

ConnectionRecord* FindConnection(std::int32_t connectionId, bool report) {
  Byte* e = EntryOfId(IdTables().connectionTable, connectionId, kConnectionIdBase);
  if (e == nullptr) {
    if (report) ReportError(kErrBadConnectionId);
    return nullptr;
  }
  return reinterpret_cast<ConnectionEntry*>(e)->connection;
}

StatementRecord* FindStatement(std::int32_t statementId, bool report) {
  Byte* e = EntryOfId(IdTables().statementTable, statementId, kStatementIdBase);
  if (e == nullptr) {
    if (report) ReportError(kErrBadStatementId);
    return nullptr;
  }
  return reinterpret_cast<StatementEntry*>(e)->statement;
}

Context* FindContext(std::int32_t contextId, bool report, std::int16_t* state) {
  Byte* e = EntryOfId(IdTables().contextTable, contextId, kContextIdBase);
  if (e == nullptr) {
    if (state) *state = -1;
    if (report) ReportError(kErrBadContextId);
    return nullptr;
  }
  Context* context = reinterpret_cast<ContextEntry*>(e)->context;
  if (state) *state = Hooks().isOpen && Hooks().isOpen(context) ? 1 : 0;
  return context;
}

ConnectionRecord* StatementConnection(StatementRecord* statement) {
  Handle table = IdTables().statementTable;
  for (std::int16_t i = 0; i < HandleTableCount(table); ++i) {
    auto* e = reinterpret_cast<StatementEntry*>(HandleTableEntry(table, i));
    if (e->statement == statement && e->status != -1) return e->connection;
  }
  return nullptr;
}

std::int32_t ActiveConnectionCount() {
  Handle table = IdTables().connectionTable;
  std::int32_t n = 0;
  for (std::int16_t i = 0; i < HandleTableCount(table); ++i) {
    auto* e = reinterpret_cast<ConnectionEntry*>(HandleTableEntry(table, i));
    if (e->status != -1 && e->connection != nullptr) ++n;
  }
  return n;
}

void FreeStatementEntry(StatementRecord* statement) {
  Handle table = IdTables().statementTable;
  for (std::int16_t i = 0; i < HandleTableCount(table); ++i) {
    auto* e = reinterpret_cast<StatementEntry*>(HandleTableEntry(table, i));
    if (e->statement == statement) {
      e->statement = nullptr;
      e->status = -1;
      return;
    }
  }
}

void FreeContextEntry(Context* context) {
  Handle table = IdTables().contextTable;
  for (std::int16_t i = 0; i < HandleTableCount(table); ++i) {
    auto* e = reinterpret_cast<ContextEntry*>(HandleTableEntry(table, i));
    if (e->context == context) {
      e->context = nullptr;
      e->status = -1;
      return;
    }
  }
}

void FreeConnectionEntry(ConnectionRecord* connection) {
  Handle table = IdTables().connectionTable;
  for (std::int16_t i = 0; i < HandleTableCount(table); ++i) {
    auto* e = reinterpret_cast<ConnectionEntry*>(HandleTableEntry(table, i));
    if (e->connection == connection) {
      e->connection = nullptr;
      e->status = -1;
      return;
    }
  }
}

void SetContextHooks(const ContextHooks& hooks) { Hooks() = hooks; }
const ContextHooks& GetContextHooks() { return Hooks(); }

}  // namespace quill
