// What the context dialogs read from the data source's catalog: the names of
// its tables and the columns of one table, on a statement the dialog owns.
//
// The table list is SQLTables over every schema; on a data source that has
// catalogs but no schemas it is limited to the current catalog (MariaDB would
// list every database's tables otherwise). A table's columns are asked with
// its exact name: a pattern escape, where the driver has one, keeps "_" and
// "%" of the name from matching other tables.
//
// Names are read into 64-byte buffers (at most 63 bytes) and converted to the
// host's character set. Catalog failures are reported (errors/errors.h); the
// answer keeps the rows read before the failure. The statement's cursor is
// closed afterwards in every case.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "odbc/id_tables.h"

namespace quill {

struct CatalogColumn {
  std::string name;
  std::string typeName;  // the data source's own type name (at most 15 bytes)
};

// Every table name, in catalog order.
std::vector<std::string> ReadTableNames(ConnectionRecord* connection, StatementRecord* statement);
// The columns of `table` (a full name from ReadTableNames), in catalog order.
std::vector<CatalogColumn> ReadColumns(ConnectionRecord* connection, StatementRecord* statement,
                                       std::string_view table);

}  // namespace quill
