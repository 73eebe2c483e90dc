// Connections: connect and disconnect, transactions, connection options and
// native SQL.
//
// The command table (entry/command_table.cpp) has checked the ID arguments
// before any of these runs; records given here are valid. Results: 1 success,
// 0 nothing, -1 failure after the error was reported, unless an operation
// returns an ID or a text.
#pragma once

#include <cstdint>

#include "odbc/id_tables.h"
#include "quill/abi.h"

namespace quill {

// Selector 2 (counted strings). ConnectionId or -1. The password is used for
// the connect call only and never traced or kept.
std::int32_t SqlConnectCommand(const Byte* user, const Byte* password, const Byte* dataSource);
// Disconnects and releases a connection with its statements and open contexts.
// A busy connection loses its ID at once and is closed when its last busy mark
// ends (odbc/busy.h).
void CloseConnection(ConnectionRecord* connection);
// Shut-down: closes every connection with its statements and contexts and
// releases the three ID tables.
void FreeAllConnections();

// Selector 59: 0 commit, 1 rollback.
void TransactCommand(ConnectionRecord* connection, std::int16_t completionType);
// Selectors 46 and 47. Option 103 (login timeout) is the plug-in's own setting
// and needs no connection; other options need `connection` (null gives -1 or
// the empty string).
void GetConnectOptionCommand(ConnectionRecord* connection, std::int16_t option, Byte* result);
std::int32_t SetConnectOptionCommand(ConnectionRecord* connection, std::int16_t option,
                                     const Byte* value);
// Selector 77: the text is replaced in place by the driver's form. 1, or -1
// after the error was reported (the text is unchanged).
std::int32_t NativeSqlCommand(ConnectionRecord* connection, HostText* text);

}  // namespace quill
