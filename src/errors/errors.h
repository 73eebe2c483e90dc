// Error reporting: one entry for plug-in errors (1001-1046) and ODBC diagnostics.
#pragma once

#include <cstdint>

#include "quill/abi.h"

namespace quill {

struct StatementHandleHolder;  // odbc/odbc_binding.h

enum ErrorKind : std::int32_t { kPluginError = 200, kOdbcError = 300 };

// code > 0: plug-in error `code` (text: item code - 1000 of list 11768).
// code <= 0: the first ODBC diagnostic of the statement (holder given), else of
// the connection (handle given), else of the environment.
void ReportError(std::int32_t code, void* connection = nullptr,
                 StatementHandleHolder* holder = nullptr);

// Shows or forwards one error. message and sqlState are counted strings;
// sqlState may be null. The message is modified in place (double quotes).
void ErrorPresenter(std::int32_t code, Byte* message, const Byte* sqlState, std::int32_t kind);

}  // namespace quill
