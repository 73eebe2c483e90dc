// The two dialogs of table creation. Each sets the host variable OK to 1 when
// it ended with OK (item 1) and to 0 otherwise.
//
// Dialog 11769 (selector 6 with table number 0): item 4 a pop-up of the host
// tables (menu 11863), items 7 to 11 check boxes for option bits 0 to 4; OK
// is enabled once a table was chosen.
// Dialog 11774 (selector 67 without a table name): item 3 a pop-up of the
// data source's tables (menu 11866), their names shown cut to 12 characters
// and an ellipsis, the full names kept beside the menu.
#pragma once

#include <cstdint>

#include "quill/abi.h"
#include "ui/dialog_helpers.h"  // ShortMenuName

namespace quill {

struct ConnectionRecord;  // odbc/id_tables.h
struct StatementRecord;

// The chosen host table number, 0 on Cancel; `options` is replaced by the
// boxes' bits on OK.
std::int16_t TableAndOptionsDialog(std::int32_t* options);

// The chosen table's full name (counted, at most 63 bytes) into `name`; false
// on Cancel (name empty). The table list is read with SQLTables on `statement`
// of `connection`: every schema, and on data sources with catalogs but no
// schemas the current catalog only (MariaDB lists every database's tables
// otherwise).
bool TableChoiceDialog(ConnectionRecord* connection, StatementRecord* statement, Byte* name);

}  // namespace quill
