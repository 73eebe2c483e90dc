// Query contexts: one host table (or a set of host variables) mapped onto one
// SQL table through an ordered list of column bindings, seven query clauses
// and three SQL options. The host holds a ContextId (odbc/id_tables.h).
//
// States of a registered context (FindContext answers the state):
//
//      CreateContext + RegisterContext,
//      LoadContext (context/context_file.h)
//                  |
//                  v          OpenContext ok
//             +---------+ ------------------> +------+
//             | defined |                     | open |
//             +---------+ <------------------ +------+
//                  |      CloseContext; CloseContextsOf (disconnect);
//                  |      FreeContext (closes first)
//                  v
//        FreeContext: gone (the ContextId reports 1016; its slot is reused)
//
//   defined  open == 0, cursorStatement == null. Bindings may be added
//            (BindContext) and clauses replaced (SetClause).
//   open     open == 1, cursorStatement holds the executed SELECT on
//            connection; keys describes the columns that identify a row;
//            without keys, cursorWrites says which writes go through the
//            cursor (SQLSetPos).
//            Fetches and writes run (context/context_transfer.h).
// A failed open leaves the context defined, bindings and clauses unchanged.
// CheckContext asserts these on entry to every operation (debug builds).
//
// Busy marks: a command running on a context marks it (ContextBusyScope), so
// a release asked for meanwhile (an error method freeing the context, a
// disconnect closing it) takes the ID away at once and defers freeing the
// record and its cursor statement until the command ends; the holding
// command is aborted (errors/command_frame.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "odbc/id_tables.h"
#include "quill/abi.h"
#include "text/text_buffer.h"

namespace quill {

constexpr std::uint32_t kContextTag = 0x436F6E74;  // 'Cont'

// Clause slots; a clause number of the commands is slot + 1.
enum ClauseSlot : std::int16_t {
  kFromClause = 0,
  kWhereClause = 1,
  kGroupByClause = 2,
  kHavingClause = 3,
  kConnectByClause = 4,
  kStartWithClause = 5,
  kOrderByClause = 6,
};
constexpr int kClauseCount = 7;

// Statement kinds of the generated texts.
enum ContextSqlKind : std::int16_t { kSelectSql = 0, kInsertSql = 1, kUpdateSql = 2, kDeleteSql = 3 };
constexpr int kContextSqlKinds = 4;

// One column that identifies a row of the context's SQL table (its primary
// key, else the driver's best row identifier), learnt at open. Each is
// selected after the bound columns; a fetch keeps its value for the writes.
struct KeyColumn {
  std::string name;          // as the catalog reports it
  std::int16_t sqlType = 0;  // from the catalog
  std::int16_t column = 0;   // its position in the SELECT list (1-based)
  std::string value;         // text of the value in the row last fetched
  bool isNull = true;        // the row's value is NULL, or no row is current
};

// Writes that an open context without a key makes through its cursor
// (SQLSetPos on the row last fetched), as the driver offers them.
enum CursorWrite : std::uint8_t { kCursorUpdate = 1, kCursorDelete = 2 };

// The context record: a cleared non-relocatable block (odbc/owned.h
// NewRecord), owned by its ContextTable entry once registered.
struct Context {
  std::uint32_t tag = 0;  // kContextTag while live; 0 once freed
  // The connection the context was last opened on; none before the first
  // open. Not owned (the connection closes its contexts first).
  ConnectionRecord* connection = nullptr;
  // Owned while open: allocated by OpenContext (not in the StatementTable),
  // released by CloseContext.
  StatementRecord* cursorStatement = nullptr;
  // Owned during one write: allocated and released by the write itself.
  StatementRecord* writeStatement = nullptr;
  // Owned: the BindingList (odbc/binding_list.h); none until the first bind.
  // Value buffers are allocated at open and released with the list.
  Handle bindings = nullptr;
  // Owned: generated SELECT, INSERT, UPDATE, DELETE (none until built; each
  // rebuilt when needed, ending with one zero byte).
  TextBuffer statementTexts[kContextSqlKinds] = {};
  // Owned: one raw clause text per ClauseSlot (no keyword, no terminator).
  TextBuffer clauses[kClauseCount] = {};
  std::uint8_t open = 0;
  std::uint8_t forUpdate = 0;
  std::uint8_t nowait = 0;
  std::uint8_t distinct = 0;
  Byte sqlTableName[256] = {0};  // counted; may be empty
  // Learnt at open from the catalog; empty while defined.
  std::vector<KeyColumn> keys;
  bool rowCurrent = false;  // the last fetch positioned on a row
  // CursorWrite bits; learnt at open for a table without a key, else 0.
  std::uint8_t cursorWrites = 0;
  // The one-row rowset of the last SQLExtendedFetch. A driver may write the
  // status again at an SQLSetPos of that rowset, so it lives in the record
  // (which never moves) for as long as the cursor.
  SQLULEN rowsFetched = 0;
  SQLUSMALLINT rowStatus = 0;
  BusyMarks busy;           // see the header comment
};

// Debug check of a context on entry to an operation.
void CheckContext(const Context* context);

// A new record with its seven empty clauses, not registered: name counted
// (null: empty), options by their low byte. nullptr when memory is short
// (nothing is reported).
Context* CreateContext(const Byte* name, std::int16_t distinct, std::int16_t forUpdate,
                       std::int16_t nowait);
// Registers the record: its ContextId, or -1 when the table cannot grow (the
// record is then released).
std::int32_t RegisterNewContext(Context* context);
// Releases an unregistered record (or one whose entry is already free).
void DisposeContext(Context* context);

// Selector 22.
std::int32_t ContextCreateCommand(const Byte* name, std::int16_t distinct,
                                  std::int16_t forUpdate, std::int16_t nowait);
// Selector 23: closes an open context first, frees its entry, releases the
// record (deferred while busy).
void FreeContext(Context* context);
// Selector 24 on a defined context: always 1 (errors are reported).
std::int32_t BindContext(Context* context, const Byte* columnReference, const Byte* hostName);
// Selector 30 on a defined context (clause number 1 to 7, else 1029).
void SetClause(Context* context, std::int16_t clauseNumber, const HostText* text);
// Selector 31: a new block with the clause's bytes into `result` (1029 and an
// empty text for a bad clause number).
void GetClause(Context* context, std::int16_t clauseNumber, HostText* result);
// Selector 32 on a defined context: 1 or -1.
std::int32_t OpenContext(ConnectionRecord* connection, Context* context);
// Selector 33 on an open context: the cursor statement is released.
void CloseContext(Context* context);

// The clause of `slot` (empty view for none); valid until the clause changes.
std::string_view ClauseText(const Context* context, ClauseSlot slot);
// Replaces a clause by a copy of `bytes`; false when memory is short.
bool ReplaceClause(Context* context, ClauseSlot slot, std::span<const Byte> bytes);
// An empty FROM clause becomes the context's SQL table name or, when that is
// empty, the SQL table name of the first binding; a name with a blank goes
// between double quotes, an embedded double quote doubled.
void DefaultFromClause(Context* context);

// Installs the ContextTable hooks (open state, closing on disconnect).
void InstallContextHooks();
// Shut-down: closes and frees every registered context.
void FreeAllContexts();

// Marks a context (with its cursor statement and connection) busy for the
// scope; the release asked for meanwhile happens when the scope ends.
class ContextBusyScope {
 public:
  explicit ContextBusyScope(Context* context);
  ~ContextBusyScope();
  ContextBusyScope(const ContextBusyScope&) = delete;
  ContextBusyScope& operator=(const ContextBusyScope&) = delete;

 private:
  Context* context_;
  StatementRecord* cursor_;
  ConnectionRecord* connection_;
};

}  // namespace quill
