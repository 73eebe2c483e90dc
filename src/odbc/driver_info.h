// Driver information and function support: SQLGetInfo answers, SQLGetFunctions,
// and the commands' requirements read from 'COMP' 11760.
//
// The command table has checked the ConnectionId before any of these runs.
#pragma once

#include <sql.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "odbc/id_tables.h"
#include "quill/abi.h"

namespace quill {

// True when the connection's driver (SQL_DRIVER_NAME) is MariaDB
// Connector/ODBC (libmaodbc), whose behaviour differs in a few places the
// transfer layer must know; false when the name cannot be read. The name is
// read once per connection.
bool IsMariaDbDriver(const ConnectionRecord* connection);

// SQLGetInfo `type` (a string answer) as text; empty when the call fails.
std::string ReadInfoText(SQLHDBC connection, std::int16_t type);
// SQLGetInfo `type` of a 16-bit class as a number; 0 when the call fails.
std::int32_t ReadInfoNumber(SQLHDBC connection, std::int16_t type);
// The catalog that table listings are limited to: the current one on a data
// source with catalogs but no schemas (MariaDB), else empty (every schema).
std::string ListedCatalog(SQLHDBC connection);
// A catalog search pattern matching exactly `name`: its "_" and "%" and the
// escape itself preceded by `escape`; the name itself when there is no escape
// (empty or a blank).
std::string ExactSearchPattern(std::string_view name, std::string_view escape);

// Selector 43: `name` receives the information type's name (types 1-114).
// `result` is written only when there is an answer or the type is refused.
void GetInfoCommand(ConnectionRecord* connection, std::int16_t type, Byte* name, Byte* result);
// Selector 44: 1 supported, 0 not, -1 failure (1035 outside 1..72, reported;
// a number the driver manager refuses, not reported); `name` receives the
// function name.
std::int32_t GetFunctionCommand(ConnectionRecord* connection, std::int16_t function, Byte* name);
// Selector 78: 1 when every ODBC function the command needs is supported;
// `name` receives the command's name (CutCommandName of its list item).
std::int32_t CommandSupportCommand(ConnectionRecord* connection, std::int16_t command,
                                   Byte* name);

// The name part of an item of the command-name list 11760 ("QL_Fetch(L):L"
// gives "QL_Fetch"), as the trace shows it: the item is cut before its first
// "(" when that is not its first byte, otherwise before its first ":" on the
// same condition; an item with neither stays whole.
void CutCommandName(Byte* item);

// Where the support report goes (the trace, installed by the command table).
struct SupportReportSink {
  void (*commandHeader)(std::int32_t selector);
  void (*functionSupport)(std::int16_t function, bool supported);
  void (*commandSupport)(bool usable);
};
// Selector 35: command -1 (lacking ones only), 0 (all) or one command.
void FunctionSupportReport(ConnectionRecord* connection, std::int16_t command,
                           const SupportReportSink& sink);

// The requirements of command `selector` from 'COMP' 11760: the ODBC function
// numbers into `functions` (room for `room`); the count, or -1 when the
// command has no record.
std::int32_t CommandRequirements(std::int16_t selector, std::int16_t* functions,
                                 std::int32_t room);

}  // namespace quill
