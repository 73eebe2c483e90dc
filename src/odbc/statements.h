// Statements: allocation and release, prepare and execute (with data at
// execution), more results, counts and descriptions, statement options, cursor
// names and cancel.
//
// The command table (entry/command_table.cpp) has checked the ID arguments
// before any of these runs; records given here are valid. Results: 1 success,
// 0 nothing (no more results), -1 failure after the error was reported, unless
// an operation returns an ID or a count.
//
// Statement phases (StatementRecord::phase):
//
//             AllocateStatement
//                    |
//                    v          prepare ok
//               kAllocated -----------------> kPrepared <-------------+
//                 |    ^                        |   ^                 |
//   exec direct ok|    |prepare or              |   |execute fails    |
//                 |    |exec direct fails       |   |                 |
//                 v    |                        |   |                 |
//               kExecuted <---------------------+   |                 |
//                 ^  |         execute ok           |                 |
//                 |  |                              |  exchange       |
//                 |  +--(execute answers NEED_DATA)-+--> kNeedData ---+
//                 |                                        |  stopped:
//                 +------------- exchange complete --------+  cancelled
//
//   ReleaseStatement ends the record from any phase.
//
//   Transition               Operation                      Phase after
//   prepare ok / fails       PrepareStatement               kPrepared / kAllocated
//   exec direct ok / fails   ExecuteStatement mode 1        kExecuted / kAllocated
//   execute ok / fails       ExecuteStatement mode 2        kExecuted / unchanged
//   SQL_NEED_DATA            either mode                    kNeedData, then kExecuted,
//                                                           or (cancelled) kAllocated
//                                                           (mode 1) / kPrepared (mode 2)
//
// What holds in each phase:
//   kAllocated  holder and ODBC handle exist; nothing prepared.
//   kPrepared   SQLPrepare succeeded; SQLExecute may run (again).
//   kExecuted   the last execution succeeded; a result set may be open (fetch,
//               more results, counts and descriptions apply); closing the
//               cursor (SQLFreeStmt SQL_CLOSE) does not change the phase.
//   kNeedData   only inside ExecuteStatement while parameter data is sent;
//               never seen on entry to an operation.
// Bindings may be made in any phase. The driver manager enforces ODBC's own
// call sequence (S1010); the phase is the plug-in's invariant, asserted on
// entry to every statement operation (CheckStatement, debug builds).
#pragma once

#include <cstdint>

#include "odbc/id_tables.h"
#include "quill/abi.h"

namespace quill {

// Debug check of a statement record on entry to an operation.
void CheckStatement(const StatementRecord* statement);

// A new, unregistered statement on the connection, or nullptr after the error
// was reported (1003, or the connection's diagnostics).
StatementRecord* AllocateStatement(ConnectionRecord* connection);
// Selector 7: StatementId or -1.
std::int32_t AllocateStatementCommand(ConnectionRecord* connection);
// Releases bindings, the ODBC statement and the record; `freeEntry` also frees
// its StatementTable entry (registered statements). A busy statement loses its
// entry at once and is released when its last busy mark ends (odbc/busy.h).
void ReleaseStatement(StatementRecord* statement, bool freeEntry);

// Selector 11. 1 or -1 (1001 for an empty text, 1002 without a record).
std::int32_t PrepareStatement(StatementRecord* statement, const HostText* text);

enum ExecuteMode : std::int32_t { kExecuteDirect = 1, kExecutePrepared = 2 };
// The sender of one parameter's value when the driver asks for it (data at
// execution): `token` is the value buffer the driver returned. 1 sent, -1
// after the sender reported its failure.
using ParameterSender = std::int32_t (*)(StatementRecord* statement, void* token);
// Mode 1 executes `length` bytes of `text` directly (0 reports 1001), mode 2
// the prepared statement (text ignored) after closing the cursor of its
// previous execution. Parameter values are asked of
// `sender` (none: a statement without parameters). 1 or -1.
std::int32_t ExecuteStatement(StatementRecord* statement, Handle text, std::int32_t length,
                              std::int32_t mode, ParameterSender sender);

// Selector 16: 1, 0 no more results, -1.
std::int32_t MoreResultsCommand(StatementRecord* statement);
// Selectors 17, 66, 20: the count or -1.
std::int32_t NumResultColsCommand(StatementRecord* statement);
std::int32_t NumParamsCommand(StatementRecord* statement);
std::int32_t RowCountCommand(StatementRecord* statement);
// Selector 18: name (counted, at most 62 characters) and SQL type out. 1 or -1.
std::int32_t DescribeColumnCommand(StatementRecord* statement, std::int16_t column, Byte* name,
                                   std::int16_t* sqlType);
// Selector 65: SQL type out. 1 or -1.
std::int32_t DescribeParamCommand(StatementRecord* statement, std::int16_t number,
                                  std::int16_t* sqlType);
// Selector 19: the answer into `result` (counted), empty on failure. A
// descriptor type outside 0..18 reports 1042 without asking the driver.
void ColumnAttributeCommand(StatementRecord* statement, std::int16_t column,
                            std::int16_t descriptorType, Byte* result);
// Selectors 9 and 10.
void SetCursorNameCommand(StatementRecord* statement, const Byte* name);
void GetCursorNameCommand(StatementRecord* statement, Byte* result);
// Selector 58.
void CancelCommand(StatementRecord* statement);
// Selectors 48 and 49.
void GetStmtOptionCommand(StatementRecord* statement, std::int16_t option, Byte* result);
std::int32_t SetStmtOptionCommand(StatementRecord* statement, std::int16_t option,
                                  const Byte* value);

}  // namespace quill
