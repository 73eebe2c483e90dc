// Selector 6: an SQL table from the structure of a host table.
//
// One CREATE TABLE statement with a column per field (in field order, with
// NULL or NOT NULL), then one CREATE [UNIQUE] INDEX per indexed field. Type
// names are the data source's own (SQLGetTypeInfo). Names are written by the
// rules of tables/sql_names.h; a name that cannot be written safely is
// refused (1070) before anything is sent. Every statement is traced, then
// executed on a statement of the command's own.
//
// Host field kind -> SQL type asked for:
//   alpha VARCHAR(length), real DOUBLE (else FLOAT, else REAL), text
//   LONGVARCHAR, picture and kind 30 LONGVARBINARY, date and time TIMESTAMP,
//   boolean BIT (always NOT NULL), integer SMALLINT, long integer INTEGER;
//   every other kind gives no column and no index.
#pragma once

#include <sql.h>

#include <cstdint>
#include <string_view>

#include "quill/abi.h"

namespace quill {

struct ConnectionRecord;  // odbc/id_tables.h
struct StatementRecord;

// Option bits of selector 6.
enum : std::int32_t {
  kCreateDropExisting = 1,   // bit 0: drop a table of that name first
  kCreateDialogBit1 = 2,     // bit 1: set by the dialog, read by nothing
  kCreateWithoutText = 4,    // bit 2: leave out text fields
  kCreateWithoutPicture = 8, // bit 3: leave out picture fields
  kCreateWithoutBlocks = 16, // bit 4: leave out fields of kind 30
};

// The SQL type a field of `kind` asks for under `options`, or 0 when the
// field gives no column. Reals ask for SQL_DOUBLE first.
SQLSMALLINT SqlTypeForField(std::int16_t kind, std::int32_t options);

// Result of a type name look-up.
enum class TypeNameLookup : std::uint8_t {
  kFound,      // a row was accepted
  kNoRows,     // the driver lists no type of that number (not reported)
  kRanOut,     // rows but none accepted: 1046 reported, the last row's name kept
  kFailed,     // the driver's error was reported; no name
};
// The data source's name of `sqlType` (counted, at most 30 bytes) into
// `name`; for SQL_VARCHAR the first row whose PRECISION exceeds
// `alphaLength`, is 255 or more, or whose CREATE_PARAMS is "max length".
// When `reportNoRows`, an empty list reports 1046 (and answers kNoRows).
TypeNameLookup LookUpTypeName(StatementRecord* statement, SQLSMALLINT sqlType,
                              std::int32_t alphaLength, bool reportNoRows, Byte* name);

// Selector 6 on a checked connection: 1 when CREATE TABLE succeeded (index
// failures do not change it), -1 when it failed or could not be built, 0 when
// no statement could be allocated or the dialog was cancelled (table 0).
std::int32_t CreateSqlTableCommand(ConnectionRecord* connection, std::int16_t table,
                                   std::int32_t options);

}  // namespace quill
