/*
 * Runs ODBC catalog functions and driver manager listings and puts their rows into host arrays
 * named by the command's parameters. CatalogIntoArrays turns the parameters into a target list
 * ordered by result column, starts the ODBC query on the statement, drops the old bindings and
 * leaves the fetching to FetchIntoTargets. The data source and driver listings have no statement
 * or result set: they step through the driver manager with a first/next direction and append each
 * row through AppendRow. Names travel as counted strings, with the length in byte 0, and are given
 * to ODBC through OdbcName.
 */
#include "transfer/catalog.h"

#include <cstring>

#include "errors/errors.h"
#include "host/host_values.h"
#include "odbc/id_tables.h"
#include "odbc/odbc_api.h"
#include "text/counted.h"
#include "toolbox/memory.h"
#include "transfer/array_fetch.h"
#include "transfer/binding.h"
#include "transfer/type_mapping.h"

namespace quill {
namespace {

constexpr int kDriverAttributesRoom = 400;
constexpr int kDriverDescriptionRoom = 255;

const Byte kEmptyName[1] = {0};

// Argument Pn of the command (P1 is word 0).
const Byte* CountedArg(CommandParams params, int n) {
  const Byte* p = params ? static_cast<const Byte*>(params[n - 1]) : nullptr;
  return p ? p : kEmptyName;
}
std::int16_t ShortArg(CommandParams params, int n) {
  const void* p = params ? params[n - 1] : nullptr;
  // A missing argument reads as 0; memcpy makes no demand on the alignment of the parameter's
  // address.
  std::int16_t v = 0;
  if (p) std::memcpy(&v, p, 2);
  return v;
}

// An array parameter usable as a target: not empty and naming an array. A
// name that is no array reports 1020 unless `silent`; both skip the column.
const Byte* CheckArrayName(const Byte* name, bool silent) {
  if (name[0] == 0) return kEmptyName;
  if (!IsArrayKind(GetVariableKind(name))) {
    if (!silent) ReportError(kErrNoTarget);
    return kEmptyName;
  }
  return name;
}

// Result column -> parameter number of one catalog command.
struct ColumnTarget {
  int column;
  int parameter;
  bool silent = false;
};

bool BuildTargets(CommandParams params, const ColumnTarget* map, int n, TargetList* list) {
  int columns = 0;
  for (int i = 0; i < n; ++i) columns = map[i].column > columns ? map[i].column : columns;
  // Indexed by result column minus one, so a mapped column may be 32 at most.
  const Byte* names[32] = {};
  for (int i = 0; i < n; ++i)
    names[map[i].column - 1] = CheckArrayName(CountedArg(params, map[i].parameter), map[i].silent);
  // A target's place in the list is its result column, so gaps need an empty name. The SQLColumns
  // map reaches column 11: eleven entries are appended, and 1, 2, 3, 7, 9 and 10 are empty. False
  // means that Append failed; an unusable array name merely skips its column.
  for (int c = 0; c < columns; ++c)
    if (!list->Append(names[c] ? names[c] : kEmptyName)) return false;
  return true;
}

// Consecutive columns 1..count into parameters first..first + count - 1.
bool BuildRange(CommandParams params, int first, int count, TargetList* list) {
  ColumnTarget map[16];
  // With first 4 and count 8, column 1 goes to P4 and column 8 to P11. `count` must not exceed the
  // 16 places of `map`.
  for (int i = 0; i < count; ++i) map[i] = {i + 1, first + i};
  return BuildTargets(params, map, count, list);
}

// A counted argument as an ODBC name with its own length (never null: an
// empty text is a zero-length name).
struct OdbcName {
  // One length byte, up to 255 characters and the terminator: for a full-length name the zero
  // lands in text[256], the last byte.
  Byte text[257];
  SQLCHAR* chars() { return text + 1; }
  SQLSMALLINT length() const { return text[0]; }
  explicit OdbcName(const Byte* counted, bool translate = false) {
    std::memcpy(text, counted, std::size_t(counted[0]) + 1);
    text[text[0] + 1] = 0;
    if (translate) FromHostCharset(text + 1, text + 1, text[0]);
  }
};

// Appends one row of counted strings, values[i] to the string array
// arrays[i]: all of them or none (an element already appended is taken back
// before the failure is reported). False after the failure was reported.
bool AppendRow(const Byte* const* arrays, const Byte* const* values, int n) {
  for (int i = 0; i < n; ++i) {
    Byte element[256];
    std::memcpy(element, values[i], std::size_t(values[i][0]) + 1);
    if (const ErrorCode e = AppendArrayElement(arrays[i], element); e != kNoError) {
      // If the third array refuses its element, the first two lose the one just added; the third
      // has none to take back. The arrays therefore stay in step, row by row.
      for (int j = 0; j < i; ++j) RemoveLastArrayElement(arrays[j]);
      ReportError(e);
      return false;
    }
  }
  return true;
}

void SetCountedBytes(Byte* dst, const void* src, int n) {
  // The length byte holds 255 at most, so a longer value is cut: 300 bytes become the first 255.
  if (n > 255) n = 255;
  if (n < 0) n = 0;
  BytesToCounted(src, n, dst);
}

}  // namespace

// Each case builds its targets before it calls ODBC, so a list that could not be built starts no
// query. The steps after the switch are common to the selectors: report a failed list, report a
// failed query, then fetch.
std::int32_t CatalogIntoArrays(std::int32_t selector, StatementRecord* st, CommandParams params) {
  if (!st) return -1;
  StatementHandleHolder* h = st->holder;
  TargetList targets;
  bool built = false;
  std::int16_t single = 0;
  SQLRETURN rc = SQL_ERROR;

  switch (selector) {
    case 45:  // SQLGetTypeInfo: columns 1-15 -> P2-P16
      built = BuildRange(params, 2, 15, &targets);
      if (built) rc = OdbcGetTypeInfo(h, SQL_ALL_TYPES);
      break;
    case 72: {  // SQLGetTypeInfo: column P2 -> P3
      // The list has a single entry here, so its place cannot tell the column; `single` carries
      // the number to FetchIntoTargets. It stays 0 for the other selectors.
      single = ShortArg(params, 2);
      built = targets.Append(CheckArrayName(CountedArg(params, 3), false));
      if (built) rc = OdbcGetTypeInfo(h, SQL_ALL_TYPES);
      break;
    }
    case 51:  // SQLTables: columns 1-4 -> P2-P5
      built = BuildRange(params, 2, 4, &targets);
      if (built) rc = OdbcTables(h);
      break;
    case 52: {  // SQLColumns: 4 -> P3, 6 -> P4, 8 -> P5, 11 -> P6, 5 (DATA_TYPE) -> P7
      // The order of this map is free, since BuildTargets sorts by column. P7 is marked silent: a
      // name there that is no array skips DATA_TYPE without error 1020.
      const ColumnTarget map[] = {{4, 3}, {6, 4}, {8, 5}, {11, 6}, {5, 7, true}};
      built = BuildTargets(params, map, 5, &targets);
      // The name object is declared in the case's own block and lives until the ODBC call, which
      // gets a pointer into it, has returned.
      OdbcName table(CountedArg(params, 2), true);
      if (built) rc = OdbcColumns(h, table.chars(), table.length(), nullptr, 0);
      break;
    }
    case 53: {  // SQLPrimaryKeys: columns 1-6 -> P3-P8
      built = BuildRange(params, 3, 6, &targets);
      OdbcName table(CountedArg(params, 2));
      if (built) rc = OdbcPrimaryKeys(h, table.chars(), table.length());
      break;
    }
    case 54: {  // SQLTablePrivileges: columns 1-7 -> P3-P9
      built = BuildRange(params, 3, 7, &targets);
      OdbcName table(CountedArg(params, 2));
      if (built) rc = OdbcTablePrivileges(h, table.chars(), table.length());
      break;
    }
    case 55: {  // SQLColumnPrivileges: columns 1-8 -> P4-P11
      built = BuildRange(params, 4, 8, &targets);
      OdbcName table(CountedArg(params, 2));
      OdbcName column(CountedArg(params, 3));
      if (built)
        rc = OdbcColumnPrivileges(h, table.chars(), table.length(), column.chars(),
                                  column.length());
      break;
    }
    case 56:  // SQLProcedures: columns 1-5 -> P2-P6
      built = BuildRange(params, 2, 5, &targets);
      if (built) rc = OdbcProcedures(h);
      break;
    case 57: {  // SQLProcedureColumns: 4 -> P3, 5 -> P4, 8 -> P5
      const ColumnTarget map[] = {{4, 3}, {5, 4}, {8, 5}};
      built = BuildTargets(params, map, 3, &targets);
      OdbcName procedure(CountedArg(params, 2));
      if (built)
        rc = OdbcProcedureColumns(h, nullptr, 0, nullptr, 0, procedure.chars(),
                                  procedure.length(), nullptr, 0);
      break;
    }
    case 73: {  // SQLForeignKeys: columns 1-13 -> P4-P16
      built = BuildRange(params, 4, 13, &targets);
      // P2 and P3 are both passed on; an empty one arrives as a zero-length name, not as a null
      // pointer.
      OdbcName pk(CountedArg(params, 2));
      OdbcName fk(CountedArg(params, 3));
      if (built) rc = OdbcForeignKeys(h, pk.chars(), pk.length(), fk.chars(), fk.length());
      break;
    }
    case 74: {  // SQLStatistics: columns 1-13 -> P3-P15
      built = BuildRange(params, 3, 13, &targets);
      OdbcName table(CountedArg(params, 2));
      if (built) rc = OdbcStatistics(h, table.chars(), table.length());
      break;
    }
    case 75: {  // SQLSpecialColumns: columns 1-8 -> P4-P11
      built = BuildRange(params, 4, 8, &targets);
      OdbcName table(CountedArg(params, 3));
      // P2 is the number that selects the kind of special column and goes to the driver as given,
      // which is why the table name is P3 and the targets start at P4.
      if (built) rc = OdbcSpecialColumns(h, ShortArg(params, 2), table.chars(), table.length());
      break;
    }
    default:
      return -1;
  }
  // Tested before `rc`, which still has its initial SQL_ERROR when no query ran; the ODBC report
  // below would then look for diagnostics of a call that was not made.
  if (!built) {
    ReportError(kErrNoMemory);  // no memory for the target list
    return -1;
  }
  if (!OdbcSucceeded(rc)) {
    ReportOdbcFailure(rc, SQL_NULL_HDBC, h);
    return -1;
  }
  // Bindings of an earlier command belong to another result set. They go only after the query
  // succeeded, so a failed command leaves them in place.
  DropBindingList(st);
  return FetchIntoTargets(st, -1, targets, kMaxRowLimit, single);
}

void DataSourcesIntoArrays(CommandParams params) {
  const Byte* names = CountedArg(params, 2);
  const Byte* descriptions = CountedArg(params, 3);
  // Both arrays are checked before the first row is asked for; one unsuitable name ends the
  // command with nothing appended.
  if (GetVariableKind(names) != kStringArray || GetVariableKind(descriptions) != kStringArray) {
    ReportError(kErrNotStringArrays);
    return;
  }
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    Byte name[256] = {0}, description[256] = {0};
    const SQLRETURN rc = OdbcDataSources(OdbcEnvironment(), direction, name, description);
    // SQL_FETCH_FIRST starts the listing anew, so it may be used for the first call only;
    // repeated, it would return the same source forever.
    direction = SQL_FETCH_NEXT;
    if (rc == SQL_NO_DATA_FOUND) return;
    if (!OdbcSucceeded(rc)) {
      ReportOdbcFailure(rc, SQL_NULL_HDBC, nullptr);
      return;
    }
    // Byte 0 is the length, so lowering it cuts the text without moving it: a name of 60
    // characters keeps its first 38.
    if (name[0] > 38) name[0] = 38;
    if (description[0] > 38) description[0] = 38;
    const Byte* arrays[] = {names, descriptions};
    const Byte* row[] = {name, description};
    if (!AppendRow(arrays, row, 2)) return;
  }
}

void DriversIntoArrays(CommandParams params) {
  const Byte* descriptions = CountedArg(params, 1);
  const Byte* keywords = CountedArg(params, 2);
  const Byte* values = CountedArg(params, 3);
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    // A fresh zeroed block for each driver: whatever the driver manager does not write stays zero
    // and ends the list, with no remains of the previous driver.
    tb::OwnedHandle attributes(tb::NewHandleClear(kDriverAttributesRoom));
    if (!attributes) {
      ReportError(kErrNoMemory);
      return;
    }
    SQLCHAR description[kDriverDescriptionRoom] = {0};
    SQLSMALLINT descriptionLength = 0, attributesLength = 0;
    SQLRETURN rc;
    {
      // The driver manager gets the block's raw address, so the block must not move during the
      // call.
      tb::HandleLock lock(attributes.get());
      rc = OdbcDrivers(OdbcEnvironment(), direction, description, kDriverDescriptionRoom,
                       &descriptionLength, *attributes.get(), kDriverAttributesRoom,
                       &attributesLength);
    }
    direction = SQL_FETCH_NEXT;
    // The end of the list and a real failure both finish the command here without a report; rows
    // already appended stay.
    if (!OdbcSucceeded(rc)) return;

    Byte counted[256];
    SetCountedBytes(counted, description,
                    int(strnlen(reinterpret_cast<char*>(description), kDriverDescriptionRoom - 1)));
    // Copy the attribute list out of the block: the host calls below may move it.
    Byte list[kDriverAttributesRoom];
    std::memcpy(list, *attributes.get(), kDriverAttributesRoom);
    // The list is a run of zero-terminated `key=value` entries closed by an empty one. For "A=1",
    // "BC=2" the entries start at 0 and 4, and the empty entry at 9 ends the loop. An entry
    // without '=' or without a key ends it too, and what follows is not read.
    int at = 0;
    while (at < kDriverAttributesRoom) {
      const char* entry = reinterpret_cast<const char*>(list + at);
      const int n = int(strnlen(entry, std::size_t(kDriverAttributesRoom - at)));
      const void* eq = std::memchr(entry, '=', std::size_t(n));
      if (n == 0 || !eq || eq == entry) break;
      const int keyLength = int(static_cast<const char*>(eq) - entry);
      Byte key[256], value[256];
      SetCountedBytes(key, entry, keyLength);
      // The split is at the first '=', so "K=a=b" gives the value "a=b", and "K=" gives an empty
      // value.
      SetCountedBytes(value, entry + keyLength + 1, n - keyLength - 1);
      const Byte* arrays[] = {descriptions, keywords, values};
      // The description is repeated for each attribute: a driver with three attributes makes three
      // rows, one with none makes no row.
      const Byte* row[] = {counted, key, value};
      if (!AppendRow(arrays, row, 3)) return;
      // Steps over the entry and its terminator. An entry that fills the list to its end takes
      // `at` past the room, which ends the loop.
      at += n + 1;
    }
  }
}

}  // namespace quill
