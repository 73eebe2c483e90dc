// Identifier tables: the integers host methods hold instead of records.
//
//   ConnectionId = 10000 + position   (10001 and up)
//   StatementId  =  1000 + position   (1001 and up)
//   ContextId    =   100 + position   (101 and up)
// position = entry index + 1. Registration takes the lowest free entry, so a
// freed ID comes back for the next record registered. Entries are never
// removed: count only grows during a run and an ID keeps naming the same entry
// until that entry is freed.
//
// HandleTable: one relocatable block, also the form of binding lists:
//   16-bit count | 16-bit entry size | count x entry size bytes of entries
// A new table is 16 bytes (count 0, 12 bytes of slack); the block always holds
// at least 4 + count x entry size bytes and grows one entry at a time. Pointers
// into a table are valid only until the next operation that may resize it.
// The count is a signed 16-bit number: a table holds at most 32767 entries
// (kMaxHandleTableCount), so the highest positions are 32767.
//
// Beside each ID table the odbc layer keeps a TableIndex: which entries are
// free and which entry holds each registered record, so that registration
// (lowest free entry first) and release cost O(1) whatever the table's size.
#pragma once

#include <sql.h>

#include <cstdint>
#include <memory>

#include "errors/error_codes.h"
#include "odbc/pending_rows.h"
#include "quill/abi.h"

namespace quill {

struct StatementHandleHolder;  // odbc/odbc_api.h
// A query context: defined by the context subsystem (context/), which alone
// reads or writes it; the tables only hold its address.
struct Context;
class CommandFrame;  // errors/command_frame.h

// Busy marks of a record (odbc/busy.h): how many running commands use it, the
// outermost of them, and whether a release was asked for meanwhile.
struct BusyMarks {
  std::int16_t count = 0;
  bool releasePending = false;
  CommandFrame* holder = nullptr;  // the frame that marked it first
};

constexpr std::int32_t kConnectionIdBase = 10000;
constexpr std::int32_t kStatementIdBase = 1000;
constexpr std::int32_t kContextIdBase = 100;

constexpr std::uint32_t kConnectionTag = 0x4C6F6720;  // 'Log '
constexpr std::uint32_t kStatementTag = 0x50726F63;   // 'Proc'

// Record behind a ConnectionId. A non-relocatable block made by the connect
// command, released by CloseConnection (connections.h).
struct ConnectionRecord {
  std::uint32_t tag = 0;                // kConnectionTag once connected
  SQLHDBC connection = SQL_NULL_HDBC;   // the ODBC connection handle
  char ownerName[80] = {0};             // user name, upper-cased (a-z), at most 79
  BusyMarks busy;                       // see odbc/busy.h
  // IsMariaDbDriver's answer once the driver name was read (odbc/driver_info.h):
  // 1 or 0; -1 before.
  mutable std::int8_t mariaDbDriver = -1;
};

// Statement phases (statements.h draws the state machine).
enum class StatementPhase : std::int16_t { kAllocated = 0, kPrepared = 1, kExecuted = 2, kNeedData = 3 };

// Record behind a StatementId (or an unregistered statement of another
// subsystem). A non-relocatable block made by AllocateStatement, released by
// ReleaseStatement (statements.h).
struct StatementRecord {
  std::uint32_t tag = 0;               // kStatementTag; 0 just before release
  // The statement's BindingList (transfer/binding.h): made by the first bind,
  // dropped (DropBindingList) on prepare, execute direct, more results, release.
  Handle bindingList = nullptr;
  Byte textArea[256] = {0};            // counted; emptied at creation and registration
  std::int16_t fetchState = 0;         // owned by the row transfer; 0 at creation
  // Owned: allocated with the record, SQLFreeStmt(SQL_DROP) and released by
  // ReleaseStatement.
  StatementHandleHolder* holder = nullptr;
  Byte cursorName[19] = {0};           // counted, at most 17; set when a context opens
  char ownerName[81] = {0};            // copy of the connection's owner name (schema)
  StatementPhase phase = StatementPhase::kAllocated;  // see statements.h
  BusyMarks busy;                                     // see odbc/busy.h
  // Rows fetched and not yet delivered (odbc/pending_rows.h); usually none.
  std::unique_ptr<PendingRows> pendingRows;
};

// ---------------------------------------------------------------------------
// HandleTable operations.

constexpr std::int16_t kMaxHandleTableCount = 32767;

// A new table (16-byte block, count 0) or nullptr when memory is short.
Handle NewHandleTable(std::int16_t entrySize);
std::int16_t HandleTableCount(Handle table);      // 0 for nullptr
std::int16_t HandleTableEntrySize(Handle table);  // 0 for nullptr
// Address of entry `index` (0-based); valid until the table is next resized.
Byte* HandleTableEntry(Handle table, std::int16_t index);
// Adds n entries at the end (lock state restored); count grows only when the
// resize succeeded: false otherwise (the new entries are zeroed). Refused
// (false, the table unchanged) when the count would pass kMaxHandleTableCount.
bool GrowHandleTable(Handle table, std::int16_t n);
// Drops every entry from index `keep` on (below 0 counts as 0) and shrinks
// the block; nothing happens when no entry lies at or beyond `keep`.
void TruncateHandleTable(Handle table, std::int16_t keep);
// Unlocks and releases the block; the reference becomes null.
void ReleaseHandleTable(Handle* table);

// ---------------------------------------------------------------------------
// The three ID tables: the odbc layer's state, made at start-up and released
// at shut-down (FreeAllConnections) or by the next start-up.

// What registration and release keep beside one ID table (id_tables.cpp
// alone reads or writes it):
//   - the free entries (status -1): a two-level bitmap over the 32768
//     possible entries, bit i of the words set when entry i is free and bit w
//     of the summary set when word w is not 0, so the lowest free entry is
//     found with at most 9 word reads;
//   - the entry of each registered record: an open-addressing hash of record
//     addresses (linear probing, at most half full), each slot the 16-bit
//     entry index + 1 (0 empty), in a relocatable block that doubles as it
//     fills. The addresses themselves are read from the table's entries.
struct TableIndex {
  std::uint64_t freeWords[512] = {};
  std::uint64_t freeSummary[8] = {};
  Handle slots = nullptr;
  std::int32_t used = 0;  // slots holding an entry
};

struct IdTableState {
  Handle connectionTable = nullptr;  // HandleTable of ConnectionEntry
  Handle statementTable = nullptr;   // HandleTable of StatementEntry
  Handle contextTable = nullptr;     // HandleTable of ContextEntry
  TableIndex connectionIndex;
  TableIndex statementIndex;
  TableIndex contextIndex;
};
IdTableState& IdTables();

// Creates the three empty tables and their indexes (start-up), releasing any
// left from an earlier run. False when memory is short.
bool CreateIdTables();
// Releases the three tables and their indexes (their records are their owners').
void ReleaseIdTables();

// Registration: the new position (index + 1), or 0 when no entry can be
// given; then *why (when given) is kErrTableFull when all 32767 entries are in
// use, else kErrNoMemory. Nothing is reported and the table is unchanged.
std::int16_t RegisterConnection(ConnectionRecord* record, ErrorCode* why = nullptr);
// Also empties the statement record's text area.
std::int16_t RegisterStatement(ConnectionRecord* connection, StatementRecord* statement,
                               ErrorCode* why = nullptr);
std::int16_t RegisterContext(Context* context, ErrorCode* why = nullptr);

// Look-ups; none reports 1014, 1015 or 1016 when `report` is on.
ConnectionRecord* FindConnection(std::int32_t connectionId, bool report);
StatementRecord* FindStatement(std::int32_t statementId, bool report);
// state: 1 open, 0 defined but closed, -1 none.
Context* FindContext(std::int32_t contextId, bool report, std::int16_t* state);

// The connection a registered statement was allocated on (nullptr if none).
ConnectionRecord* StatementConnection(StatementRecord* statement);
// Number of connections in use.
std::int32_t ActiveConnectionCount();

// Release of entries (the records are released by their owners).
void FreeStatementEntry(StatementRecord* statement);
void FreeContextEntry(Context* context);
void FreeConnectionEntry(ConnectionRecord* connection);

// Calls fn(statement) for each registered statement of `connection`, lowest
// position first (fn may release the statement).
template <typename Fn>
void ForEachStatementOf(ConnectionRecord* connection, Fn fn);
// Calls fn(connection) for each registered connection, lowest position first
// (fn may release the connection).
template <typename Fn>
void ForEachConnection(Fn fn);

// Contexts are records of the context subsystem; it tells the tables whether
// a context is open and closes the contexts opened on a connection.
struct ContextHooks {
  bool (*isOpen)(const Context* context) = nullptr;  // open flag not 0
  // Closes every open context that was opened on `connection`.
  void (*closeContextsOf)(ConnectionRecord* connection) = nullptr;
};
void SetContextHooks(const ContextHooks& hooks);
const ContextHooks& GetContextHooks();

// ---------------------------------------------------------------------------
// Entry layouts (packed, as the table form stores them).
struct __attribute__((packed)) ConnectionEntry {
  ConnectionRecord* connection;  // none (null) when free
  std::int16_t status;           // 0 in use, -1 free
};
struct __attribute__((packed)) StatementEntry {
  ConnectionRecord* connection;  // left in place when the entry is freed
  StatementRecord* statement;    // none when free
  std::int16_t status;
};
struct __attribute__((packed)) ContextEntry {
  Context* context;
  std::int16_t status;
};

template <typename Fn>
void ForEachStatementOf(ConnectionRecord* connection, Fn fn) {
  for (std::int16_t i = 0; i < HandleTableCount(IdTables().statementTable); ++i) {
    // Re-read the entry each time: fn may release statements.
    auto* e = reinterpret_cast<StatementEntry*>(HandleTableEntry(IdTables().statementTable, i));
    if (e->connection == connection && e->statement != nullptr && e->status != -1)
      fn(e->statement);
  }
}

template <typename Fn>
void ForEachConnection(Fn fn) {
  for (std::int16_t i = 0; i < HandleTableCount(IdTables().connectionTable); ++i) {
    auto* e = reinterpret_cast<ConnectionEntry*>(HandleTableEntry(IdTables().connectionTable, i));
    if (e->connection != nullptr && e->status != -1) fn(e->connection);
  }
}

}  // namespace quill
