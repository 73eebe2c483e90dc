/*
 * Answers what a connected ODBC driver is and can do, and whether it offers the functions a
 * command needs. Information queries fetch a counted string from the driver, which is passed on,
 * turned into text or parsed as a number. Support queries walk a requirements resource and ask the
 * driver about the function numbers listed for a command, either for a single verdict or for a
 * report sent through a sink. Nothing is kept between calls except the MariaDB verdict, which is
 * stored in the connection record.
 */
#include "odbc/driver_info.h"

#include <cstring>
#include <string_view>

#include "errors/errors.h"
#include "odbc/odbc_api.h"
#include "text/counted.h"
#include "toolbox/memory.h"
#include "toolbox/resources.h"
#include "toolbox/text.h"

namespace quill {

namespace {

// These lists are indexed directly by command selector, function number and information type, so
// the order of their items must follow those numbers.
constexpr std::int16_t kCommandNameList = 11760;
constexpr std::int16_t kFunctionNameList = 11778;
constexpr std::int16_t kInfoNameList = 11781;
constexpr tb::ResType kRequirementsType = tb::FourCC("COMP");
constexpr std::int16_t kRequirementsId = 11760;

void SetEmpty(Byte* counted) {
  if (counted) counted[0] = 0;
}

// A null destination means the caller does not want the text.
void CopyOut(const Byte* from, Byte* to) {
  if (to != nullptr) CopyCounted(from, to);
}

void ReportConnectionFailure(SQLRETURN rc, ConnectionRecord* connection) {
  ReportOdbcFailure(rc, connection->connection, nullptr);
}

// Function identifiers of ODBC 2's table: 1-23 (core) and 40-72 (levels 1
// and 2). Only these are asked of the driver manager: 0 (SQL_API_ALL_FUNCTIONS)
// and 999 make it write a whole array into the one answer word.
bool IsOdbc2Function(std::int16_t function) {
  return (function >= 1 && function <= 23) || (function >= 40 && function <= 72);
}

// False for a function ODBC 2 does not define, without asking.
bool FunctionSupported(ConnectionRecord* connection, std::int16_t function) {
  if (!IsOdbc2Function(function)) return false;
  SQLUSMALLINT supported = SQL_FALSE;
  SQLRETURN rc = OdbcGetFunctions(connection->connection, function, &supported);
  // A failed call counts as not supported, so callers cannot tell the two apart.
  return OdbcSucceeded(rc) && supported == SQL_TRUE;
}

// Walks the records of 'COMP' 11760: count, then per record selector, n and
// n function numbers (16-bit, native order after the resource's swap).
template <typename Fn>
void ForEachRequirement(Fn fn) {
  Handle resource = tb::GetResource(kRequirementsType, kRequirementsId);
  if (resource == nullptr) return;
  {
    // The callbacks receive pointers into this block and may call the driver meanwhile, so it
    // stays locked for the whole walk. The inner scope ends the lock before the resource is
    // released.
    tb::HandleLock lock(resource);
    const Byte* p = lock.get();
    std::size_t size = static_cast<std::size_t>(tb::GetHandleSize(resource));
    // Every 16-bit read is checked against the block's size; memcpy avoids relying on alignment.
    auto word = [&](std::size_t offset, std::int16_t* out) {
      if (offset + 2 > size) return false;
      std::memcpy(out, p + offset, 2);
      return true;
    };
    std::int16_t count = 0;
    std::size_t offset = 0;
    if (word(offset, &count)) {
      offset += 2;
      for (std::int16_t r = 0; r < count; ++r) {
        std::int16_t selector, n;
        // A record header that is cut short or has a negative count ends the walk; records already
        // delivered stand.
        if (!word(offset, &selector) || !word(offset + 2, &n) || n < 0) break;
        offset += 4;
        // The whole list must fit before it is handed out. The first record's list starts at
        // offset 6, so with n = 3 the block needs at least 12 bytes, and the next record starts at
        // 12.
        if (offset + 2 * static_cast<std::size_t>(n) > size) break;
        // The callback returns true to go on and false to stop.
        if (!fn(selector, reinterpret_cast<const Byte*>(p + offset), n)) break;
        offset += 2 * static_cast<std::size_t>(n);
      }
    }
  }
  tb::ReleaseResource(resource);
}

std::int16_t FunctionAt(const Byte* functions, std::int16_t i) {
  std::int16_t f;
  std::memcpy(&f, functions + 2 * i, 2);
  return f;
}

}  // namespace

void GetInfoCommand(ConnectionRecord* connection, std::int16_t type, Byte* name, Byte* result) {
  // The name is filled in before the type is judged, so a refused type still gets its name.
  // Outside 1 to 114 the name is left untouched.
  if (name != nullptr && type >= 1 && type <= 114) tb::GetIndString(name, kInfoNameList, type);
  switch (type) {
    case 3: case 4: case 5: case 9: case 12: case 15: case 76:
    case 78: case 79: case 80: case 81: case 83: case 84:
      // Handles and other answers that mean nothing to a host method.
      SetEmpty(result);
      ReportError(kErrInfoRefused);
      return;
    default:
      break;
  }
  Byte answer[256] = {0};
  SQLRETURN rc = OdbcGetInfo(connection->connection, type, answer);
  if (!OdbcSucceeded(rc)) {
    ReportConnectionFailure(rc, connection);
    return;
  }
  CopyOut(answer, result);
}

std::int32_t GetFunctionCommand(ConnectionRecord* connection, std::int16_t function, Byte* name) {
  // Cleared first, so that each failure path leaves an empty name.
  SetEmpty(name);
  if (function < 1 || function > 72) {
    ReportError(kErrOutOfRange);
    return -1;
  }
  SQLUSMALLINT supported = SQL_FALSE;
  // Asked directly rather than through FunctionSupported, because a failed call must give -1 here
  // and not 0.
  SQLRETURN rc = OdbcGetFunctions(connection->connection, function, &supported);
  if (!OdbcSucceeded(rc)) return -1;
  if (name != nullptr) tb::GetIndString(name, kFunctionNameList, function);
  return supported == SQL_TRUE ? 1 : 0;
}

std::int32_t CommandRequirements(std::int16_t selector, std::int16_t* functions,
                                 std::int32_t room) {
  std::int32_t found = -1;
  ForEachRequirement([&](std::int16_t sel, const Byte* list, std::int16_t n) {
    if (sel != selector) return true;
    // The full count is returned even when it exceeds the room given, so a caller must bound its
    // reads by both. A record with an empty list gives 0, which differs from -1 for no record.
    found = n;
    for (std::int16_t i = 0; i < n && i < room; ++i) functions[i] = FunctionAt(list, i);
    return false;
  });
  return found;
}

std::int32_t CommandSupportCommand(ConnectionRecord* connection, std::int16_t command,
                                   Byte* name) {
  if (command < 1 || command > 78) {
    ReportError(kErrOutOfRange);
    return 0;
  }
  std::int16_t functions[128];
  std::int32_t n = CommandRequirements(command, functions, 128);
  // A command without a record counts as unsupported, and its name is not written.
  if (n < 0) return 0;
  if (name != nullptr) {
    tb::GetIndString(name, kCommandNameList, command);
    CutCommandName(name);
  }
  // A command that needs no functions passes as supported.
  bool all = true;
  for (std::int32_t i = 0; i < n && i < 128; ++i)
    if (!FunctionSupported(connection, functions[i])) all = false;
  return all ? 1 : 0;
}

void CutCommandName(Byte* item) {
  std::int16_t at = FindChar('(', item);
  if (at <= 0) at = FindChar(':', item);
  // The offset found becomes the new length byte: "QL_Fetch(L):L" has eight characters before the
  // bracket, so the length becomes 8.
  if (at > 0) item[0] = Byte(at);
}

void FunctionSupportReport(ConnectionRecord* connection, std::int16_t command,
                           const SupportReportSink& sink) {
  if (command < -1 || command > 78) {
    ReportError(kErrOutOfRange);
    return;
  }
  ForEachRequirement([&](std::int16_t selector, const Byte* list, std::int16_t n) {
    if (command > 0 && selector != command) return true;
    bool all = true;
    // In this mode a header is sent only once a function is known to be lacking, so the list is
    // checked in full first and single functions are not reported.
    if (command == -1) {
      for (std::int16_t i = 0; i < n; ++i)
        if (!FunctionSupported(connection, FunctionAt(list, i))) all = false;
      if (!all) {
        sink.commandHeader(selector);
        sink.commandSupport(false);
      }
      return true;
    }
    sink.commandHeader(selector);
    for (std::int16_t i = 0; i < n; ++i) {
      std::int16_t f = FunctionAt(list, i);
      bool supported = FunctionSupported(connection, f);
      sink.functionSupport(f, supported);
      if (!supported) all = false;
    }
    sink.commandSupport(all);
    // Goes on through the records only when all commands were asked for; a single command ends the
    // walk here.
    return command == 0;
  });
}

bool IsMariaDbDriver(const ConnectionRecord* connection) {
  if (!connection) return false;
  // A negative value means not yet determined; 0 and 1 are the stored answers.
  if (connection->mariaDbDriver < 0) {
    const std::string driver = ReadInfoText(connection->connection, SQL_DRIVER_NAME);
    if (driver.empty()) return false;  // asked again next time
    connection->mariaDbDriver = driver.find("maodbc") != std::string::npos ? 1 : 0;
  }
  return connection->mariaDbDriver == 1;
}

std::string ReadInfoText(SQLHDBC connection, std::int16_t type) {
  Byte answer[256] = {0};
  if (!OdbcSucceeded(OdbcGetInfo(connection, type, answer))) return {};
  // The first byte of the answer is its length and the text follows it.
  return std::string(reinterpret_cast<const char*>(answer + 1), answer[0]);
}

std::int32_t ReadInfoNumber(SQLHDBC connection, std::int16_t type) {
  Byte answer[256] = {0};
  // An empty answer gives 0 like a failed call, so 0 does not prove that the driver reported zero.
  if (!OdbcSucceeded(OdbcGetInfo(connection, type, answer)) || answer[0] == 0) return 0;
  std::int32_t value = 0;
  tb::StringToNum(answer, &value);
  return value;
}

std::string ListedCatalog(SQLHDBC connection) {
  // A failed query reads as 0 here: for the owner usage it counts as having no schemas, for the
  // qualifier usage as having no catalogs.
  if (ReadInfoNumber(connection, SQL_OWNER_USAGE) != 0 || ReadInfoNumber(connection, SQL_QUALIFIER_USAGE) == 0)
    return {};
  return ReadInfoText(connection, SQL_DATABASE_NAME);
}

std::string ExactSearchPattern(std::string_view name, std::string_view escape) {
  if (escape.empty() || escape[0] == ' ') return std::string(name);
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // With a backslash as escape, a_b becomes a\_b and a\b becomes a\\b; other characters are
    // copied as they are.
    if (name[i] == '_' || name[i] == '%' || name.substr(i, escape.size()) == escape) out += escape;
    out += name[i];
  }
  return out;
}

}  // namespace quill
