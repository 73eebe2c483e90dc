// The plug-in's error codes: one enumerator per code. Code n's text is item
// n - 1000 of string list 11768 (kErrorTextList); errors of kind 200 carry
// these codes, errors of kind 300 the driver's native code.
//
// Return convention of helpers (all subsystems):
//   - a helper that reports its own failure answers an ErrorCode: kNoError on
//     success, else the code it reported (callers only pass it on);
//   - a helper that leaves reporting to its caller says so in its comment and
//     answers an ErrorCode the caller reports;
//   - a helper answering bool answers true on success, false on failure;
//   - commands answer what the command table gives them to answer (1, 0, -1,
//     an ID or a count), after reporting.
#pragma once

#include <cstdint>

namespace quill {

enum ErrorCode : std::int32_t {
  kNoError = 0,
  kErrEmptySql = 1001,             // the SQL text is empty
  kErrNoStatementRecord = 1002,    // no statement to prepare or execute
  kErrNoMemory = 1003,             // no memory for a record, list or copy
  kErrNoLiteral = 1004,            // a context column has no SQL literal form
  kErrInternal1005 = 1005,
  kErrNoCodeMemory = 1006,         // no memory for a context's host-language text
  kErrNoExchange = 1007,           // kind cannot be exchanged / field of another table
  kErrNoBindings = 1008,           // context without bindings
  kErrInternal1009 = 1009,
  kErrInternal1010 = 1010,
  kErrInternal1011 = 1011,
  kErrNoArrayData = 1012,          // the host array has no data block
  kErrArrayGrow = 1013,            // the host array cannot grow
  kErrBadConnectionId = 1014,
  kErrBadStatementId = 1015,
  kErrBadContextId = 1016,
  kErrNoTextBlock = 1017,          // a text argument without a block
  kErrNoTransferType = 1018,       // no C type for this SQL type and host kind
  kErrInternal1019 = 1019,
  kErrNoTarget = 1020,             // the name designates no usable host object
  kErrNoSuchMethod = 1021,         // error method name unknown or too long
  kErrNoTraceProcess = 1022,
  kErrContextNotOpen = 1023,
  kErrContextNotOpenToClose = 1024,
  kErrInternal1025 = 1025,
  kErrContextOpen = 1026,
  kErrNoCursorName = 1027,
  kErrNegativeRowCount = 1028,
  kErrBadClauseNumber = 1029,
  kErrOldHost = 1030,
  kErrContextFileWrite = 1031,
  kErrContextFileMissing = 1032,
  kErrContextFileRead = 1033,
  kErrNotAContextBlock = 1034,
  kErrOutOfRange = 1035,           // function or command number out of range
  kErrInfoRefused = 1036,          // GetInfo type without a number or text answer
  kErrValueTooLong = 1037,         // a value over 32752 bytes
  kErrCreateRecord = 1038,
  kErrSaveRecord = 1039,
  kErrNotStringArrays = 1040,
  kErrInternal1041 = 1041,
  kErrNoDiagnostic = 1042,         // the driver's diagnostic could not be read
  kErrDriverManagerLoad = 1043,    // followed by the system error number
  kErrDateOrder = 1044,
  kErrNoSuchOption = 1045,
  kErrNoSqlType = 1046,            // the data source offers no type for a field
  kErrConnectValueTooLong = 1047,  // user, password, source over 79; timeout over 7
  kErrMissingEntry = 1048,         // followed by the ODBC function's name
  kErrNotAvailable = 1049,         // the command is not in this version
  kErrTableFull = 1050,            // an ID table or binding list holds 32767 entries
  // A parameter number below 1 or above the statement's parameter markers.
  // Not 1035: its text gives the ranges of function and command numbers, which
  // would mislead about a parameter; this text names the parameters' own range.
  kErrBadParameterNumber = 1051,
  kErrTooManyFieldTables = 1052,   // field targets of more than 20 tables in one fetch
  kErrNoKey = 1060,                // a context's table has neither key nor updatable cursor
  kErrNoRowWritten = 1061,         // a keyed context write affected no row
  kErrUnsafeSqlName = 1070,        // a name cannot be written safely in SQL; the name follows
  kErrAmbiguousTable = 1071,       // a table name found in several schemas; the name follows
  kErrPasswordNotKept = 1090,      // the secret service refused the password to remember
};

// Item of the error text list for a plug-in error code.
constexpr std::int16_t ErrorTextItem(ErrorCode code) {
  return static_cast<std::int16_t>(code - 1000);
}

}  // namespace quill
