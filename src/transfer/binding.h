// Column binding and row transfer.
//
// A result column or a parameter is paired with one host object (a variable,
// an array or a field of a table) in a ColumnBinding record. Nothing is bound at
// the driver for result columns: after each fetched row TransferRow reads every
// bound column with SQLGetData and assigns the converted value to its object (a
// variable is set, an array grows by one element, a field of the current record
// is assigned). Parameters share the record and BindTarget (transfer/parameters.h).
//
// The records and their list live in odbc/binding_list.h.
#pragma once

#include <sql.h>

#include <cstdint>

#include "errors/error_codes.h"
#include "odbc/binding_list.h"
#include "quill/abi.h"

namespace quill {

struct StatementRecord;        // odbc/id_tables.h
struct StatementHandleHolder;  // odbc/odbc_api.h
class KeptArrays;              // host/kept_arrays.h

// Selector 15: the next row into the statement's bound targets. 1 a row, 0
// no more rows, -1 failure after the error was reported (the driver's
// diagnostic of a failed fetch, or the failed transfer's error).
std::int32_t FetchCommand(StatementRecord* statement);

// Selector 14: BindTarget(statement, 10, column, name, 0). 1, or -1 after an
// error was reported (also for a null statement).
std::int32_t BindColumnCommand(StatementRecord* statement, std::int16_t column,
                               const Byte* name);

// Binds result column or parameter `number` of the statement to the host
// object `name` (a "[table]field" reference or a variable/array name). Kind 10
// is a result column; other kinds are parameters (transfer/parameters.h). 1 or
// -1 after an error was reported.
std::int32_t BindTarget(StatementRecord* statement, std::int16_t kind, std::int16_t number,
                        const Byte* name, std::int16_t nativeFlag);
// Same on any binding list and statement handle (contexts keep their own list).
std::int32_t BindTargetInList(Handle* bindingList, StatementHandleHolder* holder,
                              std::int16_t kind, std::int16_t number, const Byte* name,
                              std::int16_t nativeFlag);

// BindTarget for result column `column` of an array fetch: 1 bound; 0 the
// target was refused or the column cannot be read (reported; the fetch goes on
// without it); -1 no memory for the binding (reported; the fetch stops).
std::int32_t BindFetchColumn(StatementRecord* statement, std::int16_t column, const Byte* name);

// After a fetched row (token null, single false): transfers every result-column
// binding that names a target, in list order, stopping at the first failure;
// the elements the row gave to arrays before it are then taken back.
// single: only the first binding. token: the parameter whose value buffer is
// the token (data at execution). 1, or -1 when a transfer failed.
// Arrays are appended to through `kept` when given (the caller writes them
// back; they are written back here before any report), else through records
// kept for this row only.
std::int32_t TransferRow(StatementHandleHolder* holder, Handle bindingList, void* token,
                         bool single, KeptArrays* kept = nullptr);
// The statement's own list; a statement without a list gives 1.
std::int32_t TransferRow(StatementRecord* statement, void* token, bool single);

// One result column bound at the driver for block fetch: the rowset's values
// back to back, `width` bytes each, and their lengths. Valid while the fetch
// that bound it runs (transfer/block_fetch.h).
struct RowsetColumn {
  Byte* data = nullptr;
  SQLLEN width = 0;
  SQLLEN* lengths = nullptr;
};
// One value of a rowset: row `row` (0-based) of a column bound `width` bytes
// wide. A character value cut to a width narrower than the binding's buffer
// is read again whole with SQLGetData from its row.
struct RowsetCell {
  Byte* data;
  SQLLEN length;
  SQLLEN width;
  SQLULEN row;
};

// TransferRow for row `row` (0-based) of a fetched rowset: `columns` has one
// entry per binding of the list (by position); a result-column binding that
// names a target and has no data there is read with SQLGetData from the
// fetched row (a rowset of one row). The same conversion, order, take-back
// and reports as TransferRow.
std::int32_t TransferRowsetRow(StatementHandleHolder* holder, Handle bindingList,
                               const RowsetColumn* columns, SQLULEN row, KeptArrays& kept);

// The first `rows` rows of a fetched rowset column by column into their
// arrays, each array grown once: when every result column that names a
// target goes to an array of its own. Takes only the leading rows that row
// by row would convert without a report, a second read or a failure, and
// gives those arrays exactly the elements row by row gives them. Answers the
// rows delivered (0: none, the targets left as they were); the caller takes
// the rest row by row with TransferRowsetRow. Nothing is reported here: when
// a row failed on the way (an array that cannot grow, no memory for a value)
// *failure says why and *failedRow which row, for the caller to report when
// it reaches that row (the rows before it may still go row by row).
SQLULEN TransferRowsetColumns(Handle bindingList, const RowsetColumn* columns, SQLULEN rows,
                              KeptArrays& kept, ErrorCode* failure, SQLULEN* failedRow);

// Reads the value of row `row` (0-based) of the fetched rowset whole into the
// binding's buffer, as the row-by-row path reads it (SQLSetPos, then
// SQLGetData): *length as GetColumnData gives it. The driver's result.
SQLRETURN ReadRowsetValue(StatementHandleHolder* holder, const ColumnBinding& binding,
                          SQLULEN row, SQLLEN* length);

// True when the statement keeps a row for delivery (stale kept rows, of
// bindings since changed, are dropped here).
bool HasPendingRow(StatementRecord* statement);
// The next of the statement's kept rows (odbc/pending_rows.h) into the bound
// targets, as TransferRowsetRow: 1 a row went (or failed: -1 after the
// report; the row is used up either way), 0 no row is kept. The store goes
// when its last row is delivered, or when the bindings no longer match it.
std::int32_t DeliverPendingRow(StatementRecord* statement, KeptArrays& kept);

// Moves one value: a result column (or non-input parameter) into its host
// object, or an input parameter's host value to the driver (put 1). 0 or 1 on
// success, -1 after an error was reported.
std::int32_t TransferBinding(StatementHandleHolder* holder, ColumnBinding& binding, bool put);

}  // namespace quill
