// Error reporting: one entry for plug-in errors (1001-1046) and ODBC diagnostics.
//
// An error is four values: code, message, SQLSTATE and kind (200 plug-in, 300
// ODBC). Every error goes to the trace, then either to the host method
// installed with selector 63 (the ErrorMethod, called through host command 118)
// or, when none is installed or the host is older than 5.0, to alert 11771.
#pragma once

#include <cstdint>

#include "errors/error_codes.h"
#include "quill/abi.h"
#include "toolbox/dialogs.h"

namespace quill {

struct StatementHandleHolder;  // odbc/odbc_api.h

enum ErrorKind : std::int32_t { kPluginError = 200, kOdbcError = 300 };

// Plug-in error texts: item code - 1000 of this string list.
constexpr std::int16_t kErrorTextList = 11768;
// The error alert; its static texts show ^0 kind/code, ^1 SQLSTATE, ^2 host
// information value, ^3 message.
constexpr std::int16_t kErrorAlert = 11771;
// The ErrorMethod parameter template: seven 260-byte VariableRecord slots.
constexpr int kErrorMethodSlots = 7;
constexpr int kErrorMethodTemplateSize = kErrorMethodSlots * kVariableRecordSize;  // 1820
constexpr int kErrorMethodParams = 5;  // slots 1..5 are passed
constexpr int kErrorMethodNameMax = 63;

// code > 0: plug-in error `code` (text: item code - 1000 of list 11768).
// code <= 0: the first ODBC diagnostic of the statement (holder given), else of
// the connection (handle given), else of the environment; when it cannot be
// read the error becomes plug-in error 1042.
void ReportError(std::int32_t code, void* connection = nullptr,
                 StatementHandleHolder* holder = nullptr);

// The ODBC branch of ReportError, provided by the ODBC binding (odbc/): reads
// the first diagnostic record with SQLError for the statement (holder given),
// else the connection (handle given), else the environment. On success it
// answers true with `sqlState` (counted, five characters), `nativeCode` and
// `message` (counted, at most 253 characters), both already converted to the
// host's character set. False when SQLError fails or ODBC is not loaded.
bool ReadOdbcDiagnostic(void* connection, StatementHandleHolder* holder, Byte* sqlState,
                        std::int32_t* nativeCode, Byte* message);

// Shows or forwards one error. message and sqlState are counted strings;
// sqlState may be null (empty). Double quotes in the message become
// apostrophes, in place.
void ErrorPresenter(std::int32_t code, Byte* message, const Byte* sqlState, std::int32_t kind);

// Event filter of the error alert: Return or Enter press the default item when
// it is active; an update of the front, unhighlighted alert highlights it.
bool AlertFilter(tb::DialogPtr dialog, tb::EventRecord* event, std::int16_t* itemHit);

// Selector 63: installs the host method `name` (counted) as the ErrorMethod,
// or removes it when the name is empty. A name that names no host method, or
// is longer than 63 characters, is refused with error 1021 and the previous
// method stays installed.
void InstallErrorMethod(const Byte* name);

}  // namespace quill
