// Error reporting: one entry for plug-in errors (error_codes.h) and one for
// errors the layers above have already put into words (ODBC diagnostics).
//
// An error is four values: code, message, SQLSTATE and kind (200 plug-in, 300
// ODBC). Reporting sits low so that every layer can report; what is done with
// a report — the trace, then the host's error method or the error alert — is
// the presenter that the entry layer installs at start-up. Without a
// presenter an error goes to the debug log only.
#pragma once

#include <cstdint>

#include "errors/error_codes.h"
#include "quill/abi.h"

namespace quill {

enum ErrorKind : std::int32_t { kPluginError = 200, kOdbcError = 300 };

// Plug-in error texts: item code - 1000 of this string list.
constexpr std::int16_t kErrorTextList = 11768;

// Shows or forwards one error. message and sqlState are counted strings;
// sqlState may be null (empty). The presenter may change the message in place.
using ErrorPresenterProc = void (*)(std::int32_t code, Byte* message, const Byte* sqlState,
                                    std::int32_t kind);
void SetErrorPresenter(ErrorPresenterProc presenter);

// Plug-in error `code` with its text from list 11768. A code of 0 or below
// stands for an ODBC error whose diagnostic could not be read: error 1042.
void ReportError(std::int32_t code);

// An error already put into words: hands it to the presenter. Throws
// CommandAborted (errors/command_frame.h) when host code run by the presenter
// released a record the running command holds.
void PresentError(std::int32_t code, Byte* message, const Byte* sqlState, std::int32_t kind);

// A plug-in error whose text from list 11768 is followed by `suffix` (a
// function name, a system error number), cut to fit 255 bytes.
void ReportErrorWithSuffix(ErrorCode code, const char* suffix);

}  // namespace quill
