// Catalog commands into host arrays (SQLGetTypeInfo, SQLTables, SQLColumns, ...),
// and the data sources and drivers of the driver manager.
//
// The catalog commands are procedures: the command table has looked the
// StatementId up (P1) and passes the record; the other arguments are read from
// the command's parameter words (word 0 is P1). Each returns the fetch result
// (column count or -1), for the trace; selectors 45 and 72 write -1 only when
// the statement check failed, so the command table may ignore it.
#pragma once

#include <cstdint>

#include "quill/abi.h"

namespace quill {

struct StatementRecord;  // odbc/id_tables.h

// Selectors 45, 51 to 57 and 72 to 75 on a looked-up statement.
std::int32_t CatalogIntoArrays(std::int32_t selector, StatementRecord* statement,
                               CommandParams params);

// Selector 50: data source names into the string array named by P2, their
// descriptions into P3 (P1 is not read).
void DataSourcesIntoArrays(CommandParams params);
// Selector 76: one element per driver attribute: description into P1,
// attribute keyword into P2, value into P3.
// Both append a row to every array or to none: a row that cannot be appended
// whole is reported and ends the command.
void DriversIntoArrays(CommandParams params);

}  // namespace quill
