// Selector 67: a host table from the column list of an SQL table.
//
// SQLColumns lists the columns; each becomes one entry of the structure
// record that host command 167 turns into a table. A name given as
// "schema.table" is split and passed as both; without a dot every schema is
// searched, and columns of more than one table (the same name in two
// schemas) are refused (1071) instead of being merged.
//
// Structure record (host byte order), by host version:
//   short (below 0x0600): i16 count at 0; entries of 46 bytes from byte 2:
//     counted name (at most 15 bytes) at +0, u8 kind at +16, i16 alpha
//     length at +18, u16 attribute word at +30;
//   long (0x0600 on): entries of 66 bytes: name (at most 31 bytes) at +0,
//     kind at +32, alpha length at +34, attribute word at +48.
// Other bytes are zero. The block is created with room for one entry and
// grown to 2 + (i + 1) x entry size before entry i is written.
#pragma once

#include <sql.h>

#include <cstdint>

#include "quill/abi.h"

namespace quill {

struct ConnectionRecord;  // odbc/id_tables.h

struct StructureLayout {
  std::int32_t entrySize;
  std::int32_t nameMax;   // bytes of the name, cut at a character boundary
  std::int32_t kindAt;
  std::int32_t alphaAt;
  std::int32_t attributesAt;
};
StructureLayout LayoutForHostVersion(std::int32_t hostVersion);

// Host field kind of an ODBC SQL type. Types outside ODBC 2's table: the
// ODBC 3 date types and the wide character types as their counterparts,
// every other type (driver-specific ones included) alpha.
std::int16_t HostKindForSqlType(SQLSMALLINT sqlType, std::int32_t hostVersion);
// The attribute word: bits 5, 6, 10 and 11 set, 13 set for a column that is
// not nullable, all others clear.
std::uint16_t StructureAttributes(bool nullable);

// A new record: count 0, room for one entry; nullptr when memory is short.
Handle NewStructureRecord(const StructureLayout& layout);
// Appends one entry: `name` (counted, host set) cut to the layout's room,
// the kind, for alpha the precision limited to 80 (80 when unknown), and the
// attribute word. False when the block cannot grow (nothing changed).
bool AppendStructureEntry(Handle record, const StructureLayout& layout, const Byte* name,
                          std::int16_t kind, std::int32_t precision, bool nullable);

// Selector 67 on a checked connection: 1 when the table was described to the
// host, 0 when the dialog was cancelled, -1 after an error.
std::int32_t CreateHostTableCommand(ConnectionRecord* connection, const Byte* tableName);

}  // namespace quill
