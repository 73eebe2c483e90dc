#include "odbc/id_tables.h"

#include <cstddef>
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

// Where each entry form keeps its record's address.
constexpr std::size_t kConnectionKey = offsetof(ConnectionEntry, connection);
constexpr std::size_t kStatementKey = offsetof(StatementEntry, statement);
constexpr std::size_t kContextKey = offsetof(ContextEntry, context);

ContextHooks& Hooks() {
  static ContextHooks hooks;
  return hooks;
}

// ---------------------------------------------------------------------------
// Free entries: the bitmap of a TableIndex.

void MarkFree(TableIndex& x, std::int16_t index) {
  const int word = index >> 6;
  x.freeWords[word] |= std::uint64_t{1} << (index & 63);
  x.freeSummary[word >> 6] |= std::uint64_t{1} << (word & 63);
}

void MarkUsed(TableIndex& x, std::int16_t index) {
  const int word = index >> 6;
  x.freeWords[word] &= ~(std::uint64_t{1} << (index & 63));
  if (x.freeWords[word] == 0) x.freeSummary[word >> 6] &= ~(std::uint64_t{1} << (word & 63));
}

// The lowest free entry, or -1 when none is free.
std::int16_t LowestFree(const TableIndex& x) {
  for (int s = 0; s < 8; ++s) {
    if (x.freeSummary[s] == 0) continue;
    const int word = s * 64 + __builtin_ctzll(x.freeSummary[s]);
    return static_cast<std::int16_t>(word * 64 + __builtin_ctzll(x.freeWords[word]));
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Records' entries: the hash of a TableIndex. Slot values are entry index + 1;
// the record address of a slot is read from its entry at `keyOffset`.

constexpr std::int32_t kFirstSlotCount = 64;

std::int32_t SlotCount(const TableIndex& x) {
  return x.slots ? static_cast<std::int32_t>(tb::GetHandleSize(x.slots) / 2) : 0;
}

std::int16_t* Slots(const TableIndex& x) { return reinterpret_cast<std::int16_t*>(*x.slots); }

// Home slot of an address in a table of `slotCount` (a power of two) slots.
std::int32_t HomeSlot(const void* record, std::int32_t slotCount) {
  const std::uint64_t h = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(record)) *
                          0x9E3779B97F4A7C15ull;
  return static_cast<std::int32_t>(h >> 32) & (slotCount - 1);
}

const void* RecordOfEntry(Handle table, std::int16_t index, std::size_t keyOffset) {
  const void* record;
  std::memcpy(&record, HandleTableEntry(table, index) + keyOffset, sizeof record);
  return record;
}

// The slot holding `record`, or -1.
std::int32_t FindSlot(const TableIndex& x, Handle table, std::size_t keyOffset,
                      const void* record) {
  const std::int32_t n = SlotCount(x);
  if (n == 0 || record == nullptr) return -1;
  const std::int16_t* slots = Slots(x);
  for (std::int32_t i = HomeSlot(record, n);; i = (i + 1) & (n - 1)) {
    if (slots[i] == 0) return -1;
    if (RecordOfEntry(table, static_cast<std::int16_t>(slots[i] - 1), keyOffset) == record) return i;
  }
}

void PlaceSlot(std::int16_t* slots, std::int32_t n, const void* record, std::int16_t value) {
  std::int32_t i = HomeSlot(record, n);
  while (slots[i] != 0) i = (i + 1) & (n - 1);
  slots[i] = value;
}

// Room for one more slot at most half full: the block doubles (its slots
// placed again) when needed. False when memory is short (nothing changed).
bool ReserveSlot(TableIndex& x, Handle table, std::size_t keyOffset) {
  const std::int32_t n = SlotCount(x);
  if (n > 0 && 2 * (x.used + 1) <= n) return true;
  const std::int32_t grown = n == 0 ? kFirstSlotCount : 2 * n;
  Handle block = tb::NewHandleClear(static_cast<tb::Size>(grown) * 2);
  if (block == nullptr) return false;
  std::int16_t* to = reinterpret_cast<std::int16_t*>(*block);
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int16_t value = Slots(x)[i];
    if (value != 0)
      PlaceSlot(to, grown, RecordOfEntry(table, static_cast<std::int16_t>(value - 1), keyOffset),
                value);
  }
  if (x.slots) tb::DisposeHandle(x.slots);
  x.slots = block;
  return true;
}

// Empties slot `i` and moves the slots behind it that may no longer be found
// (backward-shift deletion of linear probing).
void EraseSlot(TableIndex& x, Handle table, std::size_t keyOffset, std::int32_t i) {
  const std::int32_t n = SlotCount(x);
  std::int16_t* slots = Slots(x);
  for (std::int32_t j = (i + 1) & (n - 1); slots[j] != 0; j = (j + 1) & (n - 1)) {
    const std::int32_t home =
        HomeSlot(RecordOfEntry(table, static_cast<std::int16_t>(slots[j] - 1), keyOffset), n);
    // Slot j stays when its home lies cyclically in (i, j].
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    slots[i] = slots[j];
    i = j;
  }
  slots[i] = 0;
  --x.used;
}

void ClearIndex(TableIndex& x) {
  if (x.slots) tb::DisposeHandle(x.slots);
  x = TableIndex{};
}

// The entry index of a registered record, or -1.
std::int16_t EntryOfRecord(const TableIndex& x, Handle table, std::size_t keyOffset,
                           const void* record) {
  const std::int32_t slot = FindSlot(x, table, keyOffset, record);
  return slot < 0 ? -1 : static_cast<std::int16_t>(Slots(x)[slot] - 1);
}

// Writes `entry` (a table entry whose record address lies at `keyOffset`) into
// the lowest free entry, else into a new entry at the end. The position, or 0
// with *why set when the table is full or memory is short.
std::int16_t Register(Handle table, TableIndex& x, std::size_t keyOffset, const void* entry,
                      std::size_t entrySize, ErrorCode* why) {
  auto refuse = [why](ErrorCode code) -> std::int16_t {
    if (why) *why = code;
    return 0;
  };
  if (table == nullptr) return refuse(kErrNoMemory);
  std::int16_t index = LowestFree(x);
  const std::int16_t count = HandleTableCount(table);
  if (index < 0 && count >= kMaxHandleTableCount) return refuse(kErrTableFull);
  if (!ReserveSlot(x, table, keyOffset)) return refuse(kErrNoMemory);
  if (index < 0) {
    if (!GrowHandleTable(table, 1)) return refuse(kErrNoMemory);
    index = count;
  } else {
    MarkUsed(x, index);
  }
  std::memcpy(HandleTableEntry(table, index), entry, entrySize);
  const void* record = RecordOfEntry(table, index, keyOffset);
  PlaceSlot(Slots(x), SlotCount(x), record, static_cast<std::int16_t>(index + 1));
  ++x.used;
  return static_cast<std::int16_t>(index + 1);
}

// Frees the entry of `record` (a registered one; others are ignored): its
// record address becomes null and its status (the entry's last field) -1.
// The entries are packed: both are written through memcpy.
void FreeEntry(Handle table, TableIndex& x, std::size_t keyOffset, const void* record) {
  const std::int32_t slot = FindSlot(x, table, keyOffset, record);
  if (slot < 0) return;
  const std::int16_t index = static_cast<std::int16_t>(Slots(x)[slot] - 1);
  EraseSlot(x, table, keyOffset, slot);
  Byte* e = HandleTableEntry(table, index);
  const void* none = nullptr;
  const std::int16_t freeStatus = -1;
  std::memcpy(e + keyOffset, &none, sizeof none);
  std::memcpy(e + HandleTableEntrySize(table) - sizeof freeStatus, &freeStatus, sizeof freeStatus);
  MarkFree(x, index);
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
  if (Header(table)->count > kMaxHandleTableCount - n) return false;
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
  // The first slots are made now, so that the first registrations need no
  // memory beyond the table's own growth.
  return s.connectionTable && s.statementTable && s.contextTable &&
         ReserveSlot(s.connectionIndex, s.connectionTable, kConnectionKey) &&
         ReserveSlot(s.statementIndex, s.statementTable, kStatementKey) &&
         ReserveSlot(s.contextIndex, s.contextTable, kContextKey);
}

std::int16_t RegisterConnection(ConnectionRecord* record, ErrorCode* why) {
  IdTableState& s = IdTables();
  const ConnectionEntry e{record, 0};
  return Register(s.connectionTable, s.connectionIndex, kConnectionKey, &e, sizeof e, why);
}

std::int16_t RegisterStatement(ConnectionRecord* connection, StatementRecord* statement,
                               ErrorCode* why) {
  IdTableState& s = IdTables();
  const StatementEntry e{connection, statement, 0};
  const std::int16_t position =
      Register(s.statementTable, s.statementIndex, kStatementKey, &e, sizeof e, why);
  if (position != 0) statement->textArea[0] = 0;
  return position;
}

void ReleaseIdTables() {
  IdTableState& s = IdTables();
  ReleaseHandleTable(&s.connectionTable);
  ReleaseHandleTable(&s.statementTable);
  ReleaseHandleTable(&s.contextTable);
  ClearIndex(s.connectionIndex);
  ClearIndex(s.statementIndex);
  ClearIndex(s.contextIndex);
}

std::int16_t RegisterContext(Context* context, ErrorCode* why) {
  IdTableState& s = IdTables();
  const ContextEntry e{context, 0};
  return Register(s.contextTable, s.contextIndex, kContextKey, &e, sizeof e, why);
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
  IdTableState& s = IdTables();
  const std::int16_t i = EntryOfRecord(s.statementIndex, s.statementTable, kStatementKey, statement);
  if (i < 0) return nullptr;
  return reinterpret_cast<StatementEntry*>(HandleTableEntry(s.statementTable, i))->connection;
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
  IdTableState& s = IdTables();
  FreeEntry(s.statementTable, s.statementIndex, kStatementKey, statement);
}

void FreeContextEntry(Context* context) {
  IdTableState& s = IdTables();
  FreeEntry(s.contextTable, s.contextIndex, kContextKey, context);
}

void FreeConnectionEntry(ConnectionRecord* connection) {
  IdTableState& s = IdTables();
  FreeEntry(s.connectionTable, s.connectionIndex, kConnectionKey, connection);
}

void SetContextHooks(const ContextHooks& hooks) { Hooks() = hooks; }
const ContextHooks& GetContextHooks() { return Hooks(); }

}  // namespace quill
