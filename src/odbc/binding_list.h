// Binding lists: the plug-in's record of what each result column or parameter
// of a statement (or context) is paired with, and of the buffers the driver
// was given for it.
//
// BindingList: a HandleTable (16-bit count, 16-bit entry size, entries) of
// ColumnBinding records, owned by a StatementRecord or a context. A binding is
// identified by (binding kind, number); binding the same pair again replaces the
// record in place. Records keep the order of their first creation. The
// transfer layer (transfer/binding.h) fills and reads them; this layer owns
// their release, which must go with unbinding the driver's parameters.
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

// A list is a HandleTable of ColumnBinding records.
// Stores what a describe call reported (the precision saturates at 32 bits).
void SetDescription(ColumnBinding& b, std::int16_t sqlType, std::uint64_t precision,
                    std::int16_t scale, std::int16_t nullable);
// Describes result column `column` of the statement into `b` (SQLDescribeCol:
// its name and SetDescription); false after the failure was reported.
bool DescribeResultColumn(StatementHandleHolder* holder, ColumnBinding& b, std::int16_t column);

Handle NewBindingList();                       // nullptr when memory is short
std::int16_t BindingCount(Handle bindingList);  // 0 for nullptr
ColumnBinding* BindingAt(Handle bindingList, std::int16_t index);  // valid while locked
// Releases every value buffer, then the list; the reference becomes null.
void DropBindingList(Handle* bindingList);
void DropBindingList(StatementRecord* statement);

// Releases a binding's value buffer (the reference becomes null).
void ReleaseValueBuffer(ColumnBinding& binding);
// Drops the statement's bindings. The driver still holds the addresses of the
// parameter buffers just released: they are unbound too (SQL_RESET_PARAMS),
// so that no later execution reads released memory.
void DropBindings(StatementRecord* statement);

}  // namespace quill
