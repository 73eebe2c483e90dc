// Column binding and row transfer.
//
// A result column or a parameter is paired with one host object (a variable,
// an array or a field of a table) in a ColumnBinding record. Nothing is bound at
// the driver for result columns: after each fetched row TransferRow reads every
// bound column with SQLGetData and assigns the converted value to its object (a
// variable is set, an array grows by one element, a field of the current record
// is assigned). Parameters share the record and BindTarget (transfer/parameters.h).
//
// BindingList: a HandleTable (16-bit count, 16-bit entry size, entries) of
// ColumnBinding records, owned by a StatementRecord or a context. A binding is
// identified by (binding kind, number); binding the same pair again replaces the
// record in place. Records keep the order of their first creation.
#pragma once

#include <cstdint>

#include "quill/abi.h"

namespace quill {

struct StatementRecord;        // odbc/id_tables.h
struct StatementHandleHolder;  // odbc/odbc_api.h

constexpr std::int16_t kResultColumn = 10;  // binding kind of a result column

// One result column or parameter paired with one host object. Packed like the
// host records: the list keeps entries at 4 + i x entry size, unaligned.
struct __attribute__((packed)) ColumnBinding {
  std::int16_t hostTable;    // table of the bound field; 0 for a variable or array
  std::int16_t hostField;    // field number; 0 for a variable
  std::int16_t hostType;     // ValueKind of the field or variable
  Byte variableName[32];     // counted, up to 31 characters; empty for a field
  Byte columnName[64];       // counted, up to 63: the driver's column name
  Byte sqlTableName[64];     // counted, up to 63: used by contexts only
  std::int16_t sqlType;      // from SQLDescribeCol/SQLDescribeParam or DescribeByKind
  std::int16_t bindingKind;  // 10 result column; 1, 2, 4, 5 parameter type
  std::int16_t number;       // column or parameter number (1-based)
  std::int16_t cType;        // C type for SQLGetData (columns, non-input parameters)
  std::int16_t parameterCType;  // C type of an input or return-value parameter
  std::int16_t bufferLength;    // value buffer size; column size for parameters
  std::int32_t reserved;        // always 0
  std::uint32_t precision;      // column size reported by the describe call
  std::int16_t scale;
  std::int16_t nullable;
  // Allocated by ChooseOutputType/ChooseInputType (tb::NewPtr), released by
  // ReleaseValueBuffer when the binding is replaced or the list is dropped.
  // For parameters also the token SQLParamData returns.
  Byte* valueBuffer;
  std::int16_t nativeFlag;      // parameters: 1 asks for native C types
};

// True when the binding was resolved to a field or a variable.
inline bool NamesTarget(const ColumnBinding& b) {
  return b.hostTable != 0 || b.variableName[0] != 0;
}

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

// After a fetched row (token null, single false): transfers every result-column
// binding that names a target, in list order, stopping at the first failure.
// single: only the first binding. token: the parameter whose value buffer is
// the token (data at execution). 1, or -1 when a transfer failed.
std::int32_t TransferRow(StatementHandleHolder* holder, Handle bindingList, void* token,
                         bool single);
// The statement's own list; a statement without a list gives 1.
std::int32_t TransferRow(StatementRecord* statement, void* token, bool single);

// Moves one value: a result column (or non-input parameter) into its host
// object, or an input parameter's host value to the driver (put 1). 0 or 1 on
// success, -1 after an error was reported.
std::int32_t TransferBinding(StatementHandleHolder* holder, ColumnBinding& binding, bool put);

// Binding list helpers. A list is a HandleTable of ColumnBinding records.
// Stores what a describe call reported (the precision saturates at 32 bits).
void SetDescription(ColumnBinding& b, std::int16_t sqlType, std::uint64_t precision,
                    std::int16_t scale, std::int16_t nullable);

Handle NewBindingList();                       // nullptr when memory is short
std::int16_t BindingCount(Handle bindingList);  // 0 for nullptr
ColumnBinding* BindingAt(Handle bindingList, std::int16_t index);  // valid while locked
// Releases every value buffer, then the list; the reference becomes null.
void DropBindingList(Handle* bindingList);
void DropBindingList(StatementRecord* statement);

}  // namespace quill
