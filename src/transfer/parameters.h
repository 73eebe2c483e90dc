// Parameter binding.
//
// Every parameter is bound with its value buffer and a length cell. Before a
// prepared statement executes, the current host value of each input parameter
// sent as text is read and left in its buffer, the cell holding its length
// (every value fits: longer texts and blocks are refused with 1037), so
// SQLExecute needs no exchange for them. Parameters bound with the native
// flag, output, input-output and return-value parameters stay bound for data
// at execution (length indicator -100): the driver asks for them in turn; the execute loop (odbc/statements) calls SQLParamData, gets
// the token (the value buffer of the parameter) and calls SendParameterData.
// Values go as text unless the binding's native flag asks for ODBC's binary C
// types.
#pragma once

#include <sql.h>

#include <cstdint>

#include "errors/error_codes.h"
#include "quill/abi.h"

namespace quill {

struct StatementRecord;        // odbc/id_tables.h
struct StatementHandleHolder;  // odbc/odbc_api.h
struct ColumnBinding;          // transfer/binding.h

// Selector 64: BindTarget(statement, type, number, name, native). 1, or -1
// after an error was reported (also for a null statement).
std::int32_t BindParameterCommand(StatementRecord* statement, std::int16_t number,
                                  const Byte* name, std::int16_t parameterType,
                                  std::int16_t nativeFlag);

// Whether `number` can name a parameter of the statement: 1 or more, and not
// above its count of parameter markers when the driver reports one
// (SQLNumParams fails before anything is prepared). kNoError, or
// kErrBadParameterNumber for the caller to report.
ErrorCode CheckParameterNumber(StatementHandleHolder* holder, std::int16_t number);

// Steps of BindTarget for a parameter once its name is resolved: describe,
// choose the buffer, SQLBindParameter. 1 or -1 after an error was reported.
std::int32_t BindParameterSteps(StatementHandleHolder* holder, ColumnBinding& binding);

// A result column of an open cursor bound for a write through SQLSetPos: the
// buffer chosen by the binding's host kind (native C types) and the host's
// current value read into it now (LoadParameterValue), so that every error is
// reported before the driver is called. The binding's number is the column.
// 1 or -1 after an error was reported.
std::int32_t BindColumnForPut(StatementHandleHolder* holder, ColumnBinding& binding);

// Executes the statement (odbc/statements.h ExecuteStatement, same modes and
// results) with its parameter bindings: the announced lengths are set before a
// prepared statement runs, and the driver's requests for values are answered by
// SendParameterData.
std::int32_t ExecuteBoundStatement(StatementRecord* statement, Handle text, std::int32_t length,
                                   std::int32_t mode);

// Called just before a prepared statement executes: reads the host value of
// every input parameter sent as text into its bound buffer and sets its
// length cell. 1, or -1 after an error was reported (the statement must not
// run then).
std::int32_t FillBoundParameters(StatementRecord* statement);

// Called just before a prepared statement executes: sets the announced total
// length of every binary block parameter left for data at execution (its
// block and picture header), for drivers that size their data-at-execution
// buffer from it (the SQLite driver does; it ignores any byte beyond the
// announced length).
void AnnounceParameterLengths(StatementRecord* statement);

// The execute loop's answer to SQL_NEED_DATA: sends the value of the parameter
// whose value buffer is `token`. 1 sent, -1 after an error was reported (also
// when no parameter has that token).
std::int32_t SendParameterData(StatementHandleHolder* holder, Handle bindingList, void* token);
std::int32_t SendParameterData(StatementRecord* statement, void* token);

// Reads one input parameter's current host value into its value buffer and
// sets `length` to what goes with it (a byte count, SQL_NTS or SQL_NULL_DATA):
// numbers and dates as native values where the binding asks for them, texts
// translated and zero-terminated, other blocks with their picture header; an
// empty text to a date parameter is NULL. False after an error was reported
// (1037 for a text or block over 32,752 bytes; 1020 or 1007 for a variable
// that went away or changed its kind).
bool LoadParameterValue(ColumnBinding& binding, SQLLEN* length);
// Sends one input parameter's current host value (TransferBinding, put 1) in
// one SQLPutData.
std::int32_t PutParameterValue(StatementHandleHolder* holder, ColumnBinding& binding);

}  // namespace quill
