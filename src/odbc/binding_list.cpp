/*
 * Creates, fills and releases the lists that pair a statement's columns and parameters with host
 * objects. The entries sit in a handle table, but each value buffer is a separate allocation owned
 * by its entry, so release walks the entries before the table goes. DropBindings is the variant
 * that also makes the driver forget its parameters.
 */
#include "odbc/binding_list.h"

#include "odbc/id_tables.h"
#include "odbc/odbc_api.h"
#include "toolbox/memory.h"

namespace quill {

void SetDescription(ColumnBinding& b, std::int16_t sqlType, std::uint64_t precision,
                    std::int16_t scale, std::int16_t nullable) {
  b.sqlType = sqlType;
  // A driver reporting 0x100000000 is stored as 0xFFFFFFFF, where a plain cast would give 0.
  b.precision = std::uint32_t(precision > 0xFFFFFFFFu ? 0xFFFFFFFFu : precision);
  b.scale = scale;
  b.nullable = nullable;
}

bool DescribeResultColumn(StatementHandleHolder* holder, ColumnBinding& b, std::int16_t column) {
  // Locals receive the driver's answers because the packed record's fields may be unaligned and
  // its precision is narrower than SQLULEN.
  SQLSMALLINT sqlType = 0, scale = 0, nullable = 0;
  SQLULEN precision = 0;
  const SQLRETURN rc = OdbcDescribeCol(holder, SQLUSMALLINT(column), b.columnName, &sqlType,
                                       &precision, &scale, &nullable);
  if (!OdbcSucceeded(rc)) {
    ReportOdbcFailure(rc, SQL_NULL_HDBC, holder);
    return false;
  }
  SetDescription(b, sqlType, precision, scale, nullable);
  return true;
}

Handle NewBindingList() { return NewHandleTable(std::int16_t(sizeof(ColumnBinding))); }

std::int16_t BindingCount(Handle list) { return HandleTableCount(list); }

ColumnBinding* BindingAt(Handle list, std::int16_t index) {
  return reinterpret_cast<ColumnBinding*>(HandleTableEntry(list, index));
}

void DropBindingList(Handle* list) {
  if (!list || !*list) return;
  const std::int16_t count = BindingCount(*list);
  // The table holds only the buffers' addresses, so they would leak if it were released first.
  for (std::int16_t i = 0; i < count; ++i) ReleaseValueBuffer(*BindingAt(*list, i));
  ReleaseHandleTable(list);
  *list = nullptr;
}

void DropBindingList(StatementRecord* statement) {
  if (!statement) return;
  // Pending rows are dropped even when the statement has no binding list.
  statement->pendingRows.reset();
  DropBindingList(&statement->bindingList);
}

void ReleaseValueBuffer(ColumnBinding& binding) {
  if (binding.valueBuffer) tb::DisposePtr(binding.valueBuffer);
  // Null makes a second release of the same binding harmless.
  binding.valueBuffer = nullptr;
}

void DropBindings(StatementRecord* statement) {
  // Without a list nothing happens: pending rows and the driver's parameters stay as they are.
  if (statement == nullptr || statement->bindingList == nullptr) return;
  DropBindingList(statement);
  if (statement->holder != nullptr) OdbcFreeStmt(statement->holder, SQL_RESET_PARAMS);
}

}  // namespace quill
