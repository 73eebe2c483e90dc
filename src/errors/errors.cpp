/*
 * Turns an error code into a counted message and hands it to the one installed presenter, or to
 * the debug log when there is none. ReportError and ReportErrorWithSuffix build the text in a
 * local 256-byte buffer, and both end in PresentError. The buffer lives only for that call, so a
 * presenter must copy text it wants to keep.
 */
#include "errors/errors.h"

#include <cstring>
#include <string>

#include "errors/command_frame.h"
#include "toolbox/resources.h"
#include "toolbox/text.h"

namespace quill {

namespace {

ErrorPresenterProc& Presenter() {
  static ErrorPresenterProc presenter = nullptr;
  return presenter;
}

void ErrorText(std::int32_t code, Byte* message) {
  tb::GetIndString(message, kErrorTextList, ErrorTextItem(static_cast<ErrorCode>(code)));
}

}  // namespace

void SetErrorPresenter(ErrorPresenterProc presenter) { Presenter() = presenter; }

void ReportError(std::int32_t code) {
  if (code <= 0) code = kErrNoDiagnostic;
  Byte message[256] = {0};
  ErrorText(code, message);
  PresentError(code, message, nullptr, kPluginError);
}

void ReportErrorWithSuffix(ErrorCode code, const char* suffix) {
  Byte message[256] = {0};
  ErrorText(code, message);
  std::size_t n = std::strlen(suffix);
  // The length byte holds at most 255: a 250-byte text with a 10-byte suffix keeps 5 suffix bytes.
  if (message[0] + n > 255) n = 255 - message[0];
  std::memcpy(message + 1 + message[0], suffix, n);
  message[0] = static_cast<Byte>(message[0] + n);
  PresentError(code, message, nullptr, kPluginError);
}

void PresentError(std::int32_t code, Byte* message, const Byte* sqlState, std::int32_t kind) {
  if (ErrorPresenterProc presenter = Presenter()) {
    presenter(code, message, sqlState, kind);
    // The presenter may have run host code that released what this command
    // holds: the command stops here.
    StopIfAborted();
    return;
  }
  tb::DebugLog("Quill: error " + std::to_string(kind) + "/" + std::to_string(code) + ": " +
               std::string(reinterpret_cast<const char*>(message + 1), message[0]));
}

}  // namespace quill
