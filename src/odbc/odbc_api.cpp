/*
 * Loads the ODBC driver manager at run time and puts each ODBC call behind a wrapper that checks
 * the entry, counts the call and remembers its result. EnsureOdbc opens the library, fills two
 * tables of function pointers by name and allocates one environment, all kept in the single state
 * behind Binding(). Wrappers turn host forms (relocatable text blocks, counted strings, numbers as
 * text) into ODBC arguments and turn answers back. Failures return as codes, which
 * ReportOdbcFailure turns into a reported diagnostic. EnsureOdbc must run first, and the
 * environment must be freed before the library is unloaded, because unloading clears the pointer
 * that frees it.
 */
#include "odbc/odbc_api.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "errors/errors.h"
#include "toolbox/memory.h"
#include "toolbox/resources.h"
#include "toolbox/text.h"

namespace quill {

namespace {

constexpr std::int16_t kDriverManagerList = 11780;

// Symbol names for dlsym, indexed by OdbcEntry. EnsureOdbc stores the address of name i in slot i,
// so the order here must be the order of the enum and of the fields of OdbcApi.
constexpr const char* kEntryNames[] = {
#define QUILL_ODBC_NAME(name) #name,
    QUILL_ODBC_ENTRIES(QUILL_ODBC_NAME)
#undef QUILL_ODBC_NAME
};
// A name list longer or shorter than the enum would shift addresses into the wrong slots; this
// stops the build instead.
static_assert(sizeof(kEntryNames) / sizeof(kEntryNames[0]) == kOdbcEntryCount);

// Same scheme for entries the program can do without, indexed by OdbcOptionalEntry.
constexpr const char* kOptionalEntryNames[] = {
#define QUILL_ODBC_NAME(name) #name,
    QUILL_ODBC_OPTIONAL_ENTRIES(QUILL_ODBC_NAME)
#undef QUILL_ODBC_NAME
};

// The binding's part of the process state.
struct BindingState {
  // Item 1 of list 11780, NUL-terminated. Room for the whole item: a file
  // name cut short could name another library.
  char driverManagerName[256] = {0};
  void* library = nullptr;           // dlopen handle of the last successful load
  OdbcApi api;                       // resolved after each successful load
  OdbcOptionalApi optional;          // the same; null entries are done without
  // Changes together with `ready`: set when the allocation succeeds, null again only when the free
  // succeeds.
  SQLHENV environment = SQL_NULL_HENV;
  bool ready = false;                // on while the environment exists
  // Calls that reached the library; a call refused for a missing entry is not counted and leaves
  // `last` alone.
  std::int64_t calls = 0;
  OdbcCallRecord last;
};

// The one instance, built on first use, so code that runs before loading sees null pointers and
// `ready` off.
BindingState& Binding() {
  static BindingState state;
  return state;
}

// Entry `e` of the table as a generic pointer slot (the fields are laid out
// in entry order, all pointer-sized).
void** EntrySlot(OdbcApi& api, OdbcEntry e) {
  // Guards the pointer arithmetic below: a field added to OdbcApi outside the entry list would
  // change the size and fail here. `e` must be below kCount, whose slot would lie just past the
  // table.
  static_assert(sizeof(OdbcApi) == kOdbcEntryCount * sizeof(void*));
  return reinterpret_cast<void**>(&api) + static_cast<int>(e);
}

void** EntrySlot(OdbcOptionalApi& api, OdbcOptionalEntry e) {
  static_assert(sizeof(OdbcOptionalApi) == kOdbcOptionalEntryCount * sizeof(void*));
  return reinterpret_cast<void**>(&api) + static_cast<int>(e);
}

void ReportMissingEntry(OdbcEntry e) { ReportErrorWithSuffix(kErrMissingEntry, OdbcEntryName(e)); }

// The one call helper: refuses a missing entry, records the call.
template <typename Fn, typename... Args>
SQLRETURN Call(OdbcEntry e, Fn fn, Args... args) {
  // A null pointer means that the library lacks the symbol, or that nothing is loaded. The error
  // is reported here with the entry's name, and the driver is never reached.
  if (fn == nullptr) {
    ReportMissingEntry(e);
    return kEntryMissing;
  }
  SQLRETURN rc = fn(args...);
  // Recorded after the call returns, with the raw result, before a wrapper such as OdbcGetData
  // remaps it. Reading a diagnostic is itself a call, so after a reported ODBC failure the last
  // record is usually SQLError's.
  BindingState& b = Binding();
  ++b.calls;
  b.last = {e, rc};
  return rc;
}

// One name selects both the enum value and the table field, so the entry reported or recorded is
// the one that was called. At least one argument is needed after the name.
#define QUILL_CALL(name, ...) Call(OdbcEntry::name, Binding().api.name, __VA_ARGS__)

// An optional entry: missing means "not offered", never an error.
template <typename Fn, typename... Args>
SQLRETURN CallOptional(Fn fn, Args... args) {
  if (fn == nullptr) return kEntryMissing;
  SQLRETURN rc = fn(args...);
  BindingState& b = Binding();
  ++b.calls;
  // Optional entries have no OdbcEntry value, so kCount stands in for them; OdbcEntryName answers
  // an empty string for it.
  b.last = {OdbcEntry::kCount, rc};
  return rc;
}

// Reports the shortage at once and returns the code that makes ReportOdbcFailure stay silent, so
// the user does not also get a diagnostic for a call that was never made.
SQLRETURN NoMemory() {
  ReportError(kErrNoMemory);
  return kAlreadyReported;
}

// Lets the wrappers take a null holder: ODBC then gets the null statement handle, which OdbcError
// relies on when only a connection is at hand.
SQLHSTMT HandleOf(StatementHandleHolder* holder) {
  return holder ? holder->handle : SQL_NULL_HSTMT;
}

// Counted string from a NUL-terminated answer of at most `limit` bytes.
void SetCountedFromBuffer(Byte* counted, std::size_t length, std::size_t limit) {
  // Only the length byte is written; the text must already stand at counted + 1. With a length of
  // 300 and a limit of 38 the count becomes 38, and no limit lets it pass the 255 a byte can hold.
  if (length > limit) length = limit;
  if (length > 255) length = 255;
  counted[0] = static_cast<Byte>(length);
}

void NumberAnswer(std::int64_t value, Byte* answer) {
  // NumToString takes 32 bits, so larger values stick at the nearest bound instead of wrapping:
  // 4294967295 is answered as 2147483647.
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  tb::NumToString(static_cast<std::int32_t>(value), answer);
}

std::int32_t TextToNum(const Byte* counted) {
  // Starts at 0, which is the answer if StringToNum stores nothing.
  std::int32_t n = 0;
  tb::StringToNum(counted, &n);
  return n;
}

// Length of SQL text in a block: `length` above 0 is taken as given (within
// the block), otherwise up to the first zero byte.
std::size_t SqlTextLength(Handle text, std::int32_t length) {
  std::size_t blockSize = static_cast<std::size_t>(tb::GetHandleSize(text));
  // A length of 500 for a block of 300 bytes gives 300, so the copy never reads past the block. A
  // given length also keeps zero bytes inside the text; only 0 or a negative length makes the
  // first zero byte the end.
  if (length > 0) return std::min(static_cast<std::size_t>(length), blockSize);
  const Byte* p = *text;
  const void* zero = std::memchr(p, 0, blockSize);
  return zero ? static_cast<const Byte*>(zero) - p : blockSize;
}

// Copies and translates SQL text into `buffer` (room for n + 1 bytes).
void CopySqlText(Handle text, std::size_t n, Byte* buffer) {
  // The lock keeps the block from moving while its address is in use. The callers allocate
  // `buffer` beforehand, so no allocation happens between taking the address and copying.
  tb::HandleLock lock(text);
  std::memcpy(buffer, lock.get(), n);
  buffer[n] = 0;
  tb::TranslateHostToSource(buffer, static_cast<tb::Size>(n));
}

// SQLGetInfo answer classes by information type (ODBC 2 numbering).
enum class InfoClass : std::uint8_t { kNone, kShort, kLong, kText };

// The class decides how OdbcGetInfo reads the driver's bytes, so a type in the wrong list would
// give a wrong number or text. Single types are looked up first, then 48 to 72 count as long; a
// type found nowhere is kNone and is not asked for at all.
constexpr InfoClass InfoClassOf(std::int16_t type) {
  constexpr std::int16_t kShort[] = {0,  1,  22, 23, 24, 28, 30, 31, 32,  33,  34,  35, 46,
                                     74, 75, 85, 88, 93, 97, 98, 99, 100, 101, 106, 107, 114};
  constexpr std::int16_t kText[] = {2,  6,  7,  10, 11, 13, 14, 16, 17, 18, 19, 20, 21, 25, 27,
                                    29, 36, 37, 38, 39, 40, 41, 42, 45, 47, 73, 77, 87, 89, 90,
                                    94, 103, 111, 113};
  constexpr std::int16_t kLongSingles[] = {8,  26, 43,  44,  82,  86,  91,  92,  95,
                                           96, 102, 104, 105, 108, 109, 110, 112};
  for (std::int16_t t : kShort)
    if (t == type) return InfoClass::kShort;
  for (std::int16_t t : kText)
    if (t == type) return InfoClass::kText;
  for (std::int16_t t : kLongSingles)
    if (t == type) return InfoClass::kLong;
  if (type >= 48 && type <= 72) return InfoClass::kLong;
  return InfoClass::kNone;
}

// dlopen does not always leave the failing open()'s errno behind; its message
// ends with that error's text. A file that is there but is no loadable
// library has no errno: ENOEXEC.
int LoadErrorFromText(const char* why) {
  if (why == nullptr) return ENOEXEC;
  std::string text(why);
  // Compares the end of the message with each error text in turn; the lowest matching number wins.
  // A message ending in "No such file or directory" gives ENOENT (2).
  for (int e = 1; e < 134; ++e) {
    std::string name = std::strerror(e);
    if (text.size() >= name.size() && text.compare(text.size() - name.size(), name.size(), name) == 0)
      return e;
  }
  return ENOEXEC;
}

// These options pass a string through the value argument; the set and get wrappers treat the
// others as numbers.
bool IsTextConnectOption(std::int16_t option) {
  return option == SQL_OPT_TRACEFILE || option == SQL_TRANSLATE_DLL ||
         option == SQL_CURRENT_QUALIFIER;
}

}  // namespace

// Values outside the table, kCount among them, give an empty string rather than an out-of-range
// read.
const char* OdbcEntryName(OdbcEntry e) {
  int i = static_cast<int>(e);
  return i >= 0 && i < kOdbcEntryCount ? kEntryNames[i] : "";
}

const OdbcApi& Odbc() { return Binding().api; }

// True only while a library is loaded and exports the symbol; UnloadDriverManager turns it false
// again.
bool HasOdbcEntry(OdbcEntry e) { return *EntrySlot(Binding().api, e) != nullptr; }
bool HasOdbcEntry(OdbcOptionalEntry e) { return *EntrySlot(Binding().optional, e) != nullptr; }

SQLHENV OdbcEnvironment() { return Binding().environment; }

bool OdbcReady() { return Binding().ready; }

// For callers holding a failed result: a failure already shown to the user is not shown twice.
// Call it before other ODBC calls on the same handle, since those replace the driver's pending
// diagnostic.
void ReportOdbcFailure(SQLRETURN rc, SQLHDBC connection, StatementHandleHolder* holder) {
  if (rc == kAlreadyReported) return;
  ReportOdbcError(connection, holder);
}

// Presents the driver's own message, or kErrNoDiagnostic when none can be read, so a failure does
// not pass in silence. Both buffers hold a length byte and up to 255 bytes of text.
void ReportOdbcError(SQLHDBC connection, StatementHandleHolder* holder) {
  Byte message[256] = {0};
  Byte sqlState[256] = {0};
  std::int32_t nativeCode = 0;
  if (!ReadOdbcDiagnostic(connection, holder, sqlState, &nativeCode, message)) {
    ReportError(kErrNoDiagnostic);
    return;
  }
  PresentError(nativeCode, message, sqlState, kOdbcError);
}

// Hands over SQLSTATE and message as counted strings in the host's character set. When it returns
// false the three outputs are untouched, so the caller's initial values still stand.
bool ReadOdbcDiagnostic(SQLHDBC connection, StatementHandleHolder* holder, Byte* sqlState,
                        std::int32_t* nativeCode, Byte* message) {
  // Without the entry (or before loading) there is no diagnostic to read;
  // the caller reports 1042.
  if (!HasOdbcEntry(OdbcEntry::SQLError)) return false;
  Byte state[6] = {0};
  std::int32_t native = 0;
  Byte text[256] = {0};
  SQLRETURN rc = OdbcError(OdbcEnvironment(), connection, holder, state,
                           &native, text);
  if (!OdbcSucceeded(rc)) return false;
  // OdbcError gives the state as a C string; it is turned into a counted one here, so "HY000"
  // becomes the length byte 5 and five characters.
  std::size_t n = std::strlen(reinterpret_cast<char*>(state));
  std::memcpy(sqlState + 1, state, n);
  sqlState[0] = static_cast<Byte>(n);
  tb::TranslateSourceToHost(sqlState + 1, static_cast<tb::Size>(n));
  tb::TranslateSourceToHost(text + 1, text[0]);
  // The length byte is copied along with the text, hence one byte more than text[0].
  std::memcpy(message, text, text[0] + 1u);
  *nativeCode = native;
  return true;
}

// ---------------------------------------------------------------------------
// Loading and unloading.

std::int32_t EnsureOdbc(bool reportErrors) {
  // Returns 1 once the library is loaded and -102 when it cannot be. A failed environment
  // allocation does not change the 1; OdbcReady tells whether the environment exists. A failed
  // load leaves an earlier library and its pointers in place.
  BindingState& b = Binding();
  std::int32_t result = 1;

  Byte counted[256];
  tb::GetIndString(counted, kDriverManagerList, 1);
  std::size_t n = std::min<std::size_t>(counted[0], sizeof b.driverManagerName - 1);
  std::memcpy(b.driverManagerName, counted + 1, n);
  b.driverManagerName[n] = 0;

  // Cleared so that an error left by some earlier call is not taken for the reason of this load.
  errno = 0;
  void* library = n ? dlopen(b.driverManagerName, RTLD_NOW | RTLD_LOCAL) : nullptr;
  // Saved at once, because the calls that follow, dlerror among them, may change errno.
  int loadError = errno;
  if (library == nullptr) {
    const char* why = n ? dlerror() : "no driver-manager name in string list 11780";
    // The number shown to the user in parentheses: errno when dlopen left one, else the one
    // recognised in the message, else ENOEXEC. An empty library name counts as ENOENT.
    if (loadError == 0) loadError = n ? LoadErrorFromText(why) : ENOENT;
    tb::DebugLog(std::string("Quill: cannot load the ODBC driver manager: ") +
                 (why ? why : b.driverManagerName));
    result = -102;
    if (reportErrors) {
      const std::string suffix = "(" + std::to_string(loadError) + ")";
      ReportErrorWithSuffix(kErrDriverManagerLoad, suffix.c_str());
    }
    return result;
  }

  // Loading again gives the same library; keep one reference only.
  if (b.library != nullptr) dlclose(b.library);
  b.library = library;
  // A symbol that is not found is stored as null, which does not fail the load; the wrapper
  // concerned refuses it when called.
  for (int i = 0; i < kOdbcEntryCount; ++i)
    *EntrySlot(b.api, static_cast<OdbcEntry>(i)) = dlsym(library, kEntryNames[i]);
  for (int i = 0; i < kOdbcOptionalEntryCount; ++i)
    *EntrySlot(b.optional, static_cast<OdbcOptionalEntry>(i)) =
        dlsym(library, kOptionalEntryNames[i]);

  // The environment is made once and survives repeated loads; a second one would leave the first
  // without an owner. If the allocation failed before, the next call tries again.
  if (!b.ready) {
    if (b.api.SQLAllocEnv == nullptr) {
      if (reportErrors) ReportMissingEntry(OdbcEntry::SQLAllocEnv);
    } else {
      SQLHENV env = SQL_NULL_HENV;
      if (OdbcSucceeded(OdbcAllocEnv(&env))) {
        b.environment = env;
        b.ready = true;
      }
    }
  }
  return result;
}

// Must run while the library is loaded: without SQLFreeEnv it returns and changes nothing. ODBC
// refuses to free an environment that still has connections, and then the handle and `ready` are
// kept so that a later call can try again.
void FreeOdbcEnvironment() {
  BindingState& b = Binding();
  if (!b.ready) return;
  if (b.api.SQLFreeEnv == nullptr) return;
  if (OdbcSucceeded(OdbcFreeEnv(b.environment))) {
    b.environment = SQL_NULL_HENV;
    b.ready = false;
  }
}

void UnloadDriverManager() {
  BindingState& b = Binding();
  if (b.library == nullptr) return;
  dlclose(b.library);
  b.library = nullptr;
  // Both tables are emptied because their addresses point into the library just closed; later
  // calls are then refused as missing entries instead of jumping into unmapped code.
  b.api = OdbcApi{};
  b.optional = OdbcOptionalApi{};
}

// ---------------------------------------------------------------------------
// Wrappers.

SQLRETURN OdbcAllocEnv(SQLHENV* environment) { return QUILL_CALL(SQLAllocEnv, environment); }

SQLRETURN OdbcAllocConnect(SQLHENV environment, SQLHDBC* connection) {
  return QUILL_CALL(SQLAllocConnect, environment, connection);
}

// Unlike the wrappers that go through HandleOf, this one needs a real holder, since the driver
// writes the new handle into it.
SQLRETURN OdbcAllocStmt(SQLHDBC connection, StatementHandleHolder* holder) {
  return QUILL_CALL(SQLAllocStmt, connection, &holder->handle);
}

SQLRETURN OdbcConnect(SQLHDBC connection, const char* dataSource, const char* user,
                      const char* password) {
  // ODBC declares its input strings without const; the cast only bridges that. SQL_NTS makes the
  // driver look for the terminating zero, so the three strings must be C strings.
  auto c = [](const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); };
  return QUILL_CALL(SQLConnect, connection, c(dataSource), SQLSMALLINT(SQL_NTS), c(user),
                    SQLSMALLINT(SQL_NTS), c(password), SQLSMALLINT(SQL_NTS));
}

SQLRETURN OdbcDisconnect(SQLHDBC connection) { return QUILL_CALL(SQLDisconnect, connection); }
SQLRETURN OdbcFreeConnect(SQLHDBC connection) { return QUILL_CALL(SQLFreeConnect, connection); }
SQLRETURN OdbcFreeEnv(SQLHENV environment) { return QUILL_CALL(SQLFreeEnv, environment); }

SQLRETURN OdbcFreeStmt(StatementHandleHolder* holder, std::int16_t option) {
  return QUILL_CALL(SQLFreeStmt, HandleOf(holder), SQLUSMALLINT(option));
}

// Runs a translated copy, so the caller's block keeps its host characters. A missing text fails
// without calling the driver. The length is passed explicitly, so zero bytes inside the text do
// not end the statement.
SQLRETURN OdbcExecDirect(StatementHandleHolder* holder, Handle text, std::int32_t length) {
  if (text == nullptr || *text == nullptr) return SQL_ERROR;
  const std::size_t n = SqlTextLength(text, length);
  tb::OwnedPtr copy(tb::NewPtr(static_cast<tb::Size>(n + 20)));
  if (!copy) return NoMemory();
  CopySqlText(text, n, copy.get());
  return QUILL_CALL(SQLExecDirect, HandleOf(holder), copy.get(), SQLINTEGER(n));
}

SQLRETURN OdbcPrepare(StatementHandleHolder* holder, Handle text, std::int32_t length) {
  if (text == nullptr || *text == nullptr) return SQL_ERROR;
  const std::size_t n = SqlTextLength(text, length);
  // Short statements are copied on the stack, longer ones into a block.
  Byte local[256];
  // Declared outside the branch so that a long copy still exists when SQLPrepare reads it.
  tb::OwnedPtr block;
  Byte* copy = local;
  // Below the limit the copy and its terminator need at most 245 of the 256 local bytes. A text of
  // 245 bytes goes to a block of 265.
  if (n >= 245) {
    block = tb::OwnedPtr(tb::NewPtr(static_cast<tb::Size>(n + 20)));
    if (!block) return NoMemory();
    copy = block.get();
  }
  CopySqlText(text, n, copy);
  return QUILL_CALL(SQLPrepare, HandleOf(holder), copy, SQLINTEGER(n));
}

SQLRETURN OdbcExecute(StatementHandleHolder* holder) {
  return QUILL_CALL(SQLExecute, HandleOf(holder));
}
SQLRETURN OdbcFetch(StatementHandleHolder* holder) { return QUILL_CALL(SQLFetch, HandleOf(holder)); }
SQLRETURN OdbcMoreResults(StatementHandleHolder* holder) {
  return QUILL_CALL(SQLMoreResults, HandleOf(holder));
}
SQLRETURN OdbcCancel(StatementHandleHolder* holder) {
  return QUILL_CALL(SQLCancel, HandleOf(holder));
}
SQLRETURN OdbcParamData(StatementHandleHolder* holder, SQLPOINTER* token) {
  return QUILL_CALL(SQLParamData, HandleOf(holder), token);
}
SQLRETURN OdbcPutData(StatementHandleHolder* holder, SQLPOINTER data, SQLLEN length) {
  return QUILL_CALL(SQLPutData, HandleOf(holder), data, length);
}

SQLRETURN OdbcBindParameter(StatementHandleHolder* holder, SQLUSMALLINT number,
                            SQLSMALLINT parameterType, SQLSMALLINT cType, SQLSMALLINT sqlType,
                            SQLULEN columnSize, SQLSMALLINT scale, SQLPOINTER value,
                            SQLLEN bufferLength, SQLLEN* lengthOrIndicator) {
  return QUILL_CALL(SQLBindParameter, HandleOf(holder), number, parameterType, cType, sqlType,
                    columnSize, scale, value, bufferLength, lengthOrIndicator);
}

SQLRETURN OdbcGetData(StatementHandleHolder* holder, SQLUSMALLINT column, SQLSMALLINT cType,
                      SQLPOINTER buffer, SQLLEN bufferSize, SQLLEN* length) {
  SQLRETURN rc = QUILL_CALL(SQLGetData, HandleOf(holder), column, cType, buffer, bufferSize, length);
  // The caller sees "no data" as success with information and cannot tell the two apart from the
  // result; the call record keeps the driver's original code.
  return rc == SQL_NO_DATA_FOUND ? SQL_SUCCESS_WITH_INFO : rc;
}

SQLRETURN OdbcNumResultCols(StatementHandleHolder* holder, SQLSMALLINT* count) {
  return QUILL_CALL(SQLNumResultCols, HandleOf(holder), count);
}
SQLRETURN OdbcNumParams(StatementHandleHolder* holder, SQLSMALLINT* count) {
  return QUILL_CALL(SQLNumParams, HandleOf(holder), count);
}
SQLRETURN OdbcRowCount(StatementHandleHolder* holder, SQLLEN* count) {
  return QUILL_CALL(SQLRowCount, HandleOf(holder), count);
}

SQLRETURN OdbcGetCursorName(StatementHandleHolder* holder, SQLCHAR* buffer, SQLSMALLINT size,
                            SQLSMALLINT* length) {
  return QUILL_CALL(SQLGetCursorName, HandleOf(holder), buffer, size, length);
}

SQLRETURN OdbcSetCursorName(StatementHandleHolder* holder, const SQLCHAR* name,
                            SQLSMALLINT length) {
  return QUILL_CALL(SQLSetCursorName, HandleOf(holder), const_cast<SQLCHAR*>(name), length);
}

SQLRETURN OdbcTransact(SQLHENV environment, SQLHDBC connection, std::int16_t type) {
  return QUILL_CALL(SQLTransact, environment, connection, SQLUSMALLINT(type));
}

// Gives the column name as a counted, translated string; `name` may be null when only the type is
// wanted and otherwise needs 63 bytes. On failure it is left untouched.
SQLRETURN OdbcDescribeCol(StatementHandleHolder* holder, SQLUSMALLINT column, Byte* name,
                          SQLSMALLINT* sqlType, SQLULEN* precision, SQLSMALLINT* scale,
                          SQLSMALLINT* nullable) {
  constexpr SQLSMALLINT kSize = 63;
  Byte buffer[kSize + 1] = {0};
  SQLSMALLINT length = 0;
  SQLRETURN rc = QUILL_CALL(SQLDescribeCol, HandleOf(holder), column, buffer, kSize, &length,
                            sqlType, precision, scale, nullable);
  if (name != nullptr && OdbcSucceeded(rc)) {
    // A driver may report the full length of a name it had to cut, so the reported length is
    // limited to what the buffer can hold: 100 becomes 62. A negative length counts as 0.
    std::size_t n = std::min<std::size_t>(length < 0 ? 0 : length, kSize - 1);
    n = static_cast<std::size_t>(tb::Utf8CutLength(buffer, static_cast<tb::Size>(n)));
    std::memcpy(name + 1, buffer, n);
    tb::TranslateSourceToHost(name + 1, static_cast<tb::Size>(n));
    name[0] = static_cast<Byte>(n);
  }
  return rc;
}

SQLRETURN OdbcDescribeParam(StatementHandleHolder* holder, SQLUSMALLINT number,
                            SQLSMALLINT* sqlType, SQLULEN* precision, SQLSMALLINT* scale,
                            SQLSMALLINT* nullable) {
  return QUILL_CALL(SQLDescribeParam, HandleOf(holder), number, sqlType, precision, scale,
                    nullable);
}

SQLRETURN OdbcColAttributes(StatementHandleHolder* holder, SQLUSMALLINT column,
                            std::int16_t descriptorType, Byte* answer, SQLSMALLINT bufferSize) {
  Byte buffer[257] = {0};
  // With at most 256 bytes of buffer, terminator included, the text is at most 255 bytes and its
  // length fits the count byte.
  if (bufferSize > 256) bufferSize = 256;
  SQLSMALLINT length = 0;
  SQLLEN number = 0;
  SQLRETURN rc = QUILL_CALL(SQLColAttributes, HandleOf(holder), column,
                            SQLUSMALLINT(descriptorType), buffer, bufferSize, &length, &number);
  if (!OdbcSucceeded(rc)) return rc;
  // The text descriptors are tested before the numeric range because SQL_COLUMN_NAME (1) lies
  // inside 0 to 13 as well.
  switch (descriptorType) {
    case SQL_COLUMN_NAME:
    case SQL_COLUMN_TYPE_NAME:
    case SQL_COLUMN_TABLE_NAME:
    case SQL_COLUMN_OWNER_NAME:
    case SQL_COLUMN_QUALIFIER_NAME:
    case SQL_COLUMN_LABEL: {
      std::size_t n = std::min<std::size_t>(length < 0 ? 0 : length, bufferSize - 1);
      n = static_cast<std::size_t>(tb::Utf8CutLength(buffer, static_cast<tb::Size>(n)));
      std::memcpy(answer + 1, buffer, n);
      SetCountedFromBuffer(answer, n, 255);
      return rc;
    }
    default:
      if (descriptorType >= 0 && descriptorType <= 13) {
        NumberAnswer(number, answer);
        return rc;
      }
      // Neither a listed text nor a number in range: the driver was asked, but `answer` is not
      // written and the caller sees a failure.
      return -1;
  }
}

// Mixed forms: `sqlState` gets a C string of six bytes, `message` a counted string of up to 253
// characters, neither translated yet. All outputs are written even when the call fails; they are
// then usually empty and 0.
SQLRETURN OdbcError(SQLHENV environment, SQLHDBC connection, StatementHandleHolder* holder,
                    Byte* sqlState, std::int32_t* native, Byte* message) {
  constexpr SQLSMALLINT kSize = 254;
  SQLCHAR state[6] = {0};
  SQLINTEGER code = 0;
  SQLCHAR text[kSize + 1] = {0};
  SQLSMALLINT length = 0;
  SQLRETURN rc = QUILL_CALL(SQLError, environment, connection, HandleOf(holder), state, &code,
                            text, kSize, &length);
  std::memcpy(sqlState, state, 6);
  sqlState[5] = 0;
  *native = code;
  std::size_t n = std::min<std::size_t>(length < 0 ? 0 : length, kSize - 1);
  n = static_cast<std::size_t>(tb::Utf8CutLength(text, static_cast<tb::Size>(n)));
  std::memcpy(message + 1, text, n);
  message[0] = static_cast<Byte>(n);
  return rc;
}

// Replaces the text in its own block with the driver's translation; the block and its length
// change only after the driver has answered in full.
SQLRETURN OdbcNativeSql(SQLHDBC connection, HostText* text) {
  if (text == nullptr || text->block == nullptr || *text->block == nullptr) return SQL_ERROR;
  const std::size_t n = SqlTextLength(text->block, text->length);
  tb::OwnedPtr in(tb::NewPtr(static_cast<tb::Size>(n + 1)));
  if (!in) return NoMemory();
  CopySqlText(text->block, n, in.get());
  // A translated statement is never cut: the buffer starts with room for
  // twice the text, and a full buffer is taken as truncated (some drivers
  // report the copied length instead of the whole) and asked again.
  SQLINTEGER room = static_cast<SQLINTEGER>(std::max<std::size_t>(255, 2 * n + 256));
  tb::OwnedPtr out;
  SQLINTEGER length = 0;
  SQLRETURN rc = SQL_ERROR;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // One byte more than the driver is told about, and cleared, so the answer is followed by a
    // zero.
    out = tb::OwnedPtr(tb::NewPtrClear(room + 1));
    if (!out) return NoMemory();
    // Reset for each attempt, so a driver that leaves the length unwritten does not seem to repeat
    // the earlier one.
    length = 0;
    rc = QUILL_CALL(SQLNativeSql, connection, in.get(), SQLINTEGER(n), out.get(), room, &length);
    if (!OdbcSucceeded(rc) || length < room - 1) break;
    // A text of 100 bytes starts with 456 bytes of room; a reported length of 455 or more leads to
    // a second try with at least 1824.
    room = std::max(length, room) * 4;
  }
  if (!OdbcSucceeded(rc)) return rc;
  if (length < 0 || length >= room - 1 || length > 65535) {
    // Still not whole, or too long for a host text: the text stays as it was.
    return SQL_ERROR;
  }
  tb::TranslateSourceToHost(out.get(), length);
  // Resizing may move the block, so its address is read again for the copy that follows.
  tb::SetHandleSize(text->block, length);
  if (tb::MemError() != tb::noErr) return NoMemory();
  std::memcpy(*text->block, out.get(), static_cast<std::size_t>(length));
  text->length = static_cast<std::uint16_t>(length);
  return rc;
}

SQLRETURN OdbcGetFunctions(SQLHDBC connection, std::int16_t function, SQLUSMALLINT* supported) {
  return QUILL_CALL(SQLGetFunctions, connection, SQLUSMALLINT(function), supported);
}

// An unknown type succeeds without a driver call and leaves `answer` as it was, so callers should
// set it beforehand. Known types are answered as counted text, numbers included.
SQLRETURN OdbcGetInfo(SQLHDBC connection, std::int16_t type, Byte* answer) {
  constexpr SQLSMALLINT kSize = 79;
  InfoClass cls = InfoClassOf(type);
  if (cls == InfoClass::kNone) return SQL_SUCCESS;
  Byte buffer[kSize + 1] = {0};
  SQLSMALLINT length = 0;
  SQLRETURN rc = QUILL_CALL(SQLGetInfo, connection, SQLUSMALLINT(type), buffer, kSize, &length);
  if (!OdbcSucceeded(rc)) return rc;
  switch (cls) {
    case InfoClass::kShort: {
      // Unsigned, so 65535 is answered as 65535 and not as -1. The bytes are copied out because
      // `buffer` has no alignment for a number.
      std::uint16_t v;  // SQLUSMALLINT answers
      std::memcpy(&v, buffer, sizeof v);
      NumberAnswer(v, answer);
      break;
    }
    case InfoClass::kLong: {
      // Signed, so a bit mask with the top bit set is answered as a negative number;
      // OdbcGetInfoNumber gives the unsigned value.
      std::int32_t v;
      std::memcpy(&v, buffer, sizeof v);
      NumberAnswer(v, answer);
      break;
    }
    case InfoClass::kText: {
      std::size_t n = std::min<std::size_t>(length < 0 ? 0 : length, kSize - 1);
      n = static_cast<std::size_t>(tb::Utf8CutLength(buffer, static_cast<tb::Size>(n)));
      std::memcpy(answer + 1, buffer, n);
      answer[0] = static_cast<Byte>(n);
      break;
    }
    case InfoClass::kNone:
      break;
  }
  return rc;
}

SQLRETURN OdbcSetStmtOption(StatementHandleHolder* holder, std::int16_t option,
                            const Byte* value) {
  // Out-of-range options never reach the driver; -1 equals SQL_ERROR, so callers see an ordinary
  // failure.
  if (option < 0 || option > 12) return -1;
  // Going through the signed SQLLEN extends the sign: "-1" becomes all ones in the full width.
  SQLULEN v = static_cast<SQLULEN>(static_cast<SQLLEN>(TextToNum(value)));
  return QUILL_CALL(SQLSetStmtOption, HandleOf(holder), SQLUSMALLINT(option), v);
}

// Returns its own codes, not ODBC's: 1 set, 0 refused by the driver, -1 option out of range. Do
// not pass them to ReportOdbcFailure.
std::int32_t OdbcSetConnectOption(SQLHDBC connection, std::int16_t option, const Byte* value) {
  if (option < SQL_ACCESS_MODE || option > SQL_PACKET_SIZE) return -1;
  SQLRETURN rc;
  if (IsTextConnectOption(option)) {
    // Holds the longest counted string, 255 bytes, plus the terminator. The driver gets its
    // address as the option value and must be done with it when the call returns.
    char text[256];
    std::memcpy(text, value + 1, value[0]);
    text[value[0]] = 0;
    rc = QUILL_CALL(SQLSetConnectOption, connection, SQLUSMALLINT(option),
                    reinterpret_cast<SQLULEN>(text));
  } else {
    SQLULEN v = static_cast<SQLULEN>(static_cast<SQLLEN>(TextToNum(value)));
    rc = QUILL_CALL(SQLSetConnectOption, connection, SQLUSMALLINT(option), v);
  }
  return OdbcSucceeded(rc) ? 1 : 0;
}

SQLRETURN OdbcGetStmtOption(StatementHandleHolder* holder, std::int16_t option, Byte* answer) {
  // Reading accepts two more options (13 and 14) than OdbcSetStmtOption does. An option out of
  // range leaves `answer` untouched, whereas a failed call empties it.
  if (option < 0 || option > 14) return -1;
  // Drivers write a 32- or 64-bit value; the cell is cleared so either reads right.
  SQLULEN value = 0;
  SQLRETURN rc = QUILL_CALL(SQLGetStmtOption, HandleOf(holder), SQLUSMALLINT(option), &value);
  if (OdbcSucceeded(rc)) {
    NumberAnswer(static_cast<std::int64_t>(value), answer);
  } else {
    answer[0] = 0;
  }
  return rc;
}

SQLRETURN OdbcGetConnectOption(SQLHDBC connection, std::int16_t option, Byte* answer) {
  // Text options answer up to SQL_MAX_OPTION_STRING_LENGTH bytes.
  union {
    SQLULEN number;
    char text[SQL_MAX_OPTION_STRING_LENGTH + 1];
  } value;
  // Cleared so that a driver writing only part of the union leaves no stray bytes in the number or
  // the text.
  std::memset(&value, 0, sizeof value);
  SQLRETURN rc = QUILL_CALL(SQLGetConnectOption, connection, SQLUSMALLINT(option), &value);
  if (!OdbcSucceeded(rc)) {
    answer[0] = 0;
    return rc;
  }
  if (option < SQL_ACCESS_MODE || option > SQL_PACKET_SIZE) return rc;
  if (IsTextConnectOption(option)) {
    // Forces an end to the text in case the driver filled the whole buffer, so strlen stays inside
    // it.
    value.text[SQL_MAX_OPTION_STRING_LENGTH] = 0;
    std::size_t n = std::strlen(value.text);
    if (n > 255) n = 255;
    n = static_cast<std::size_t>(
        tb::Utf8CutLength(reinterpret_cast<Byte*>(value.text), static_cast<tb::Size>(n)));
    std::memcpy(answer + 1, value.text, n);
    answer[0] = static_cast<Byte>(n);
  } else {
    // Only the low 32 bits count; a result above 2147483647 is then held at that bound by
    // NumberAnswer.
    NumberAnswer(static_cast<std::int64_t>(value.number & 0xFFFFFFFFu), answer);
  }
  return rc;
}

SQLRETURN OdbcDataSources(SQLHENV environment, SQLUSMALLINT direction, Byte* name,
                          Byte* description) {
  constexpr SQLSMALLINT kSize = 39;
  SQLSMALLINT nameLength = 0, descriptionLength = 0;
  // The driver writes directly behind the length bytes, so `name` and `description` each need 40
  // bytes: the count and 39 for the text with its terminator. The counts are therefore limited to
  // 38.
  SQLRETURN rc = QUILL_CALL(SQLDataSources, environment, direction, name + 1, kSize, &nameLength,
                            description + 1, kSize, &descriptionLength);
  if (OdbcSucceeded(rc)) {
    SetCountedFromBuffer(name, nameLength < 0 ? 0 : nameLength, kSize - 1);
    SetCountedFromBuffer(description, descriptionLength < 0 ? 0 : descriptionLength, kSize - 1);
  }
  return rc;
}

SQLRETURN OdbcDrivers(SQLHENV environment, SQLUSMALLINT direction, SQLCHAR* description,
                      SQLSMALLINT descriptionSize, SQLSMALLINT* descriptionLength,
                      SQLCHAR* attributes, SQLSMALLINT attributesSize,
                      SQLSMALLINT* attributesLength) {
  return QUILL_CALL(SQLDrivers, environment, direction, description, descriptionSize,
                    descriptionLength, attributes, attributesSize, attributesLength);
}

SQLRETURN OdbcExtendedFetch(StatementHandleHolder* holder, SQLUSMALLINT fetchType, SQLLEN row,
                            SQLULEN* rowCount, SQLUSMALLINT* rowStatus) {
  return QUILL_CALL(SQLExtendedFetch, HandleOf(holder), fetchType, row, rowCount, rowStatus);
}

// The length argument is fixed at 0, so this serves attributes with integer values, not strings. A
// missing entry returns kEntryMissing with nothing reported, and the caller picks another way.
SQLRETURN OdbcSetStmtAttr(StatementHandleHolder* holder, SQLINTEGER attribute, SQLPOINTER value) {
  return CallOptional(Binding().optional.SQLSetStmtAttr, HandleOf(holder), attribute, value,
                      SQLINTEGER(0));
}

// The offset is fixed at 0, so orientations that need a row number or a distance are of no use
// here.
SQLRETURN OdbcFetchScroll(StatementHandleHolder* holder, SQLSMALLINT orientation) {
  return CallOptional(Binding().optional.SQLFetchScroll, HandleOf(holder), orientation,
                      SQLLEN(0));
}

SQLRETURN OdbcSetPos(StatementHandleHolder* holder, SQLUSMALLINT row, SQLUSMALLINT operation,
                     SQLUSMALLINT lock) {
  return QUILL_CALL(SQLSetPos, HandleOf(holder), SQLSETPOSIROW(row), operation, lock);
}

// For numeric information types only: no class check is made, and the driver writes straight into
// four bytes. On failure the value is set to 0 along with the returned code.
SQLRETURN OdbcGetInfoNumber(SQLHDBC connection, SQLUSMALLINT type, SQLUINTEGER* value) {
  SQLUINTEGER answer = 0;
  SQLSMALLINT length = 0;
  const SQLRETURN rc = QUILL_CALL(SQLGetInfo, connection, type, &answer,
                                  SQLSMALLINT(sizeof answer), &length);
  *value = OdbcSucceeded(rc) ? answer : 0;
  return rc;
}

SQLRETURN OdbcBindCol(StatementHandleHolder* holder, SQLUSMALLINT column, SQLSMALLINT cType,
                      SQLPOINTER buffer, SQLLEN bufferSize, SQLLEN* length) {
  return QUILL_CALL(SQLBindCol, HandleOf(holder), column, cType, buffer, bufferSize, length);
}

namespace {
// The catalogue functions declare their name arguments without const although they only read them.
SQLCHAR* Mutable(const SQLCHAR* s) { return const_cast<SQLCHAR*>(s); }
}  // namespace

// A null name of length 0 sets no restriction. Like the other catalogue wrappers below, it leaves
// a result set on the statement, to be fetched like that of a query.
SQLRETURN OdbcTables(StatementHandleHolder* holder) {
  return QUILL_CALL(SQLTables, HandleOf(holder), nullptr, SQLSMALLINT(0), nullptr,
                    SQLSMALLINT(0), nullptr, SQLSMALLINT(0), nullptr, SQLSMALLINT(0));
}

SQLRETURN OdbcColumns(StatementHandleHolder* holder, const SQLCHAR* table, SQLSMALLINT tableLength,
                      const SQLCHAR* column, SQLSMALLINT columnLength) {
  return QUILL_CALL(SQLColumns, HandleOf(holder), nullptr, SQLSMALLINT(0), nullptr,
                    SQLSMALLINT(0), Mutable(table), tableLength, Mutable(column), columnLength);
}

SQLRETURN OdbcTablePrivileges(StatementHandleHolder* holder, const SQLCHAR* table,
                              SQLSMALLINT tableLength) {
  return QUILL_CALL(SQLTablePrivileges, HandleOf(holder), nullptr, SQLSMALLINT(0), nullptr,
                    SQLSMALLINT(0), Mutable(table), tableLength);
}

SQLRETURN OdbcPrimaryKeys(StatementHandleHolder* holder, const SQLCHAR* table,
                          SQLSMALLINT tableLength) {
  return QUILL_CALL(SQLPrimaryKeys, HandleOf(holder), nullptr, SQLSMALLINT(0), nullptr,
                    SQLSMALLINT(0), Mutable(table), tableLength);
}

SQLRETURN OdbcColumnPrivileges(StatementHandleHolder* holder, const SQLCHAR* table,
                               SQLSMALLINT tableLength, const SQLCHAR* column,
                               SQLSMALLINT columnLength) {
  return QUILL_CALL(SQLColumnPrivileges, HandleOf(holder), nullptr, SQLSMALLINT(0), nullptr,
                    SQLSMALLINT(0), Mutable(table), tableLength, Mutable(column), columnLength);
}

// Either table may be null: the primary key table selects the keys that refer to it, the foreign
// key table the keys it contains.
SQLRETURN OdbcForeignKeys(StatementHandleHolder* holder, const SQLCHAR* pkTable,
                          SQLSMALLINT pkTableLength, const SQLCHAR* fkTable,
                          SQLSMALLINT fkTableLength) {
  return QUILL_CALL(SQLForeignKeys, HandleOf(holder), nullptr, SQLSMALLINT(0), nullptr,
                    SQLSMALLINT(0), Mutable(pkTable), pkTableLength, nullptr, SQLSMALLINT(0),
                    nullptr, SQLSMALLINT(0), Mutable(fkTable), fkTableLength);
}

SQLRETURN OdbcStatistics(StatementHandleHolder* holder, const SQLCHAR* table,
                         SQLSMALLINT tableLength) {
  return QUILL_CALL(SQLStatistics, HandleOf(holder), nullptr, SQLSMALLINT(0), nullptr,
                    SQLSMALLINT(0), Mutable(table), tableLength, SQLUSMALLINT(SQL_INDEX_UNIQUE),
                    SQLUSMALLINT(SQL_QUICK));
}

SQLRETURN OdbcSpecialColumns(StatementHandleHolder* holder, std::int16_t columnType,
                             const SQLCHAR* table, SQLSMALLINT tableLength) {
  return QUILL_CALL(SQLSpecialColumns, HandleOf(holder), SQLUSMALLINT(columnType), nullptr,
                    SQLSMALLINT(0), nullptr, SQLSMALLINT(0), Mutable(table), tableLength,
                    SQLUSMALLINT(SQL_SCOPE_CURROW), SQLUSMALLINT(SQL_NO_NULLS));
}

SQLRETURN OdbcProcedures(StatementHandleHolder* holder) {
  return QUILL_CALL(SQLProcedures, HandleOf(holder), nullptr, SQLSMALLINT(0), nullptr,
                    SQLSMALLINT(0), nullptr, SQLSMALLINT(0));
}

SQLRETURN OdbcProcedureColumns(StatementHandleHolder* holder, const SQLCHAR* qualifier,
                               SQLSMALLINT qualifierLength, const SQLCHAR* owner,
                               SQLSMALLINT ownerLength, const SQLCHAR* procedure,
                               SQLSMALLINT procedureLength, const SQLCHAR* column,
                               SQLSMALLINT columnLength) {
  return QUILL_CALL(SQLProcedureColumns, HandleOf(holder), Mutable(qualifier), qualifierLength,
                    Mutable(owner), ownerLength, Mutable(procedure), procedureLength,
                    Mutable(column), columnLength);
}

SQLRETURN OdbcGetTypeInfo(StatementHandleHolder* holder, std::int16_t sqlType) {
  return QUILL_CALL(SQLGetTypeInfo, HandleOf(holder), SQLSMALLINT(sqlType));
}

// Unlike OdbcTables, restricts the list by catalogue, schema and table; a null part with length 0
// leaves that part open.
SQLRETURN OdbcTablesNamed(StatementHandleHolder* holder, const SQLCHAR* catalog,
                          SQLSMALLINT catalogLength, const SQLCHAR* schema,
                          SQLSMALLINT schemaLength, const SQLCHAR* table, SQLSMALLINT tableLength) {
  return QUILL_CALL(SQLTables, HandleOf(holder), Mutable(catalog), catalogLength, Mutable(schema),
                    schemaLength, Mutable(table), tableLength, nullptr, SQLSMALLINT(0));
}

SQLRETURN OdbcColumnsNamed(StatementHandleHolder* holder, const SQLCHAR* catalog,
                           SQLSMALLINT catalogLength, const SQLCHAR* schema,
                           SQLSMALLINT schemaLength, const SQLCHAR* table, SQLSMALLINT tableLength) {
  return QUILL_CALL(SQLColumns, HandleOf(holder), Mutable(catalog), catalogLength, Mutable(schema),
                    schemaLength, Mutable(table), tableLength, nullptr, SQLSMALLINT(0));
}

// ---------------------------------------------------------------------------
// Helpers.

SQLRETURN FetchNextRow(StatementHandleHolder* holder) {
  SQLULEN rowCount = 0;
  // Room for one row's status, so the statement's rowset size must be 1; a larger one would make
  // the driver write past the array.
  SQLUSMALLINT rowStatus[1] = {0};
  SQLRETURN rc = OdbcExtendedFetch(holder, SQL_FETCH_NEXT, 1, &rowCount, rowStatus);
  // The end of the rows is a normal outcome: it is returned without a report, so the caller's loop
  // can stop on it.
  if (!OdbcSucceeded(rc) && rc != SQL_NO_DATA_FOUND) ReportOdbcFailure(rc, nullptr, holder);
  return rc;
}

// Reports a failure itself; the result is for the caller's flow only and should not be reported
// again.
SQLRETURN CancelStatement(StatementHandleHolder* holder) {
  SQLRETURN rc = OdbcCancel(holder);
  if (!OdbcSucceeded(rc)) ReportOdbcFailure(rc, nullptr, holder);
  return rc;
}

void DisconnectAndFree(SQLHDBC connection) {
  // Disconnecting comes first because ODBC will not free a connection that is still open. Both
  // results are ignored, so a handle that never got connected is freed as well.
  OdbcDisconnect(connection);
  OdbcFreeConnect(connection);
}

// ---------------------------------------------------------------------------
// Test hooks.

std::int64_t OdbcCallCount() { return Binding().calls; }
OdbcCallRecord LastOdbcCall() { return Binding().last; }
// The entry stays missing until EnsureOdbc resolves the table again.
void DropOdbcEntryForTest(OdbcEntry e) { *EntrySlot(Binding().api, e) = nullptr; }
void DropOdbcEntryForTest(OdbcOptionalEntry e) { *EntrySlot(Binding().optional, e) = nullptr; }

}  // namespace quill
