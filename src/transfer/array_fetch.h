// Result sets into host arrays: SQL text (selectors 4 and 5) and catalog
// functions (transfer/catalog.h) fetched in one call, result column i into the
// i-th named host object, one array element (or one new record) per row.
//
// FetchIntoTargets leaves the statement in one of three states:
//   closed, no bindings   all rows were read (or the row limit was 0)
//   open, bindings kept   the row limit stopped the loop; a later call with an
//                         empty SQL text continues into the same targets
//   as the failure left   status -1: bindings kept, cursor open
#pragma once

#include <cstdint>

#include "quill/abi.h"

namespace quill {

struct StatementRecord;   // odbc/id_tables.h
struct ConnectionRecord;  // odbc/id_tables.h

constexpr int kMaxTargetNames = 22;      // selector 4 and the catalog commands
constexpr int kMaxFieldTables = 20;      // distinct host tables of field targets
constexpr std::int16_t kMaxRowLimit = 32767;

// TargetList: one counted name per result column (entry i for column i + 1);
// an empty entry skips its column. Owned by one call.
struct TargetList {
  Handle names = nullptr;  // count x 256 bytes of counted strings; released by the owner
  std::int16_t count = 0;
  TargetList() = default;
  TargetList(const TargetList&) = delete;
  TargetList& operator=(const TargetList&) = delete;
  ~TargetList();
  bool Append(const Byte* name);  // false when memory is short
  const Byte* At(std::int16_t index) const;  // valid while no Append runs
};

// Selector 4. `id` a StatementId, or a ConnectionId (above 10000) for a
// statement of the call's own; `sql` the SQL text (the command table has
// checked that it has a block); `rowLimit` negative means 32767; target names
// are read from words 3 to 24 of `params` and end at the first null word or
// empty name. Result: column count, 0 when the ID names no statement or
// connection, -1 on failure.
std::int32_t ExecuteIntoArrays(std::int32_t id, const HostText* sql, std::int16_t rowLimit,
                               CommandParams params);
// The names held in elements 1, 2, ... of the string or text array named
// `nameArray`, in order, as selector 5 binds them: the list ends at the first
// empty element (a text element too long for a name counts as empty) or when
// `take` answers false. Other kinds of array hold no names.
using ArrayNameVisitor = bool (*)(const Byte* name, void* context);
void ForEachArrayName(const Byte* nameArray, ArrayNameVisitor take, void* context);
// Selector 5: as selector 4, the names taken from the elements of the string
// or text array named `nameArray`.
std::int32_t ExecuteIntoArrayNames(std::int32_t id, const HostText* sql,
                                   std::int16_t rowLimit, const Byte* nameArray);

// The shared engine. mode > 0: the length of the SQL text just executed, and
// mode -1 (catalog): count and bind the result columns first; mode 0: use the
// statement's existing bindings. single (not 0): bind only that column, to the
// first entry. `connection`: the statement's connection when the statement
// is not registered (a temporary one); registered statements find theirs.
// Result: the column count, or -1.
std::int32_t FetchIntoTargets(StatementRecord* statement, std::int32_t mode,
                              const TargetList& targets, std::int16_t rowLimit,
                              std::int16_t single, ConnectionRecord* connection = nullptr);

}  // namespace quill
