// What becomes of a reported error: it goes to the trace, then either to the
// host method installed with selector 63 (the ErrorMethod, called through host
// command 118) or, when none is installed or the host is older than 5.0, to
// alert 11771. Installed into errors/ at start-up (errors/errors.h).
#pragma once

#include <cstdint>

#include "quill/abi.h"
#include "toolbox/dialogs.h"

namespace quill {

// The error alert; its static texts show ^0 kind/code, ^1 SQLSTATE, ^2 host
// information value, ^3 message.
constexpr std::int16_t kErrorAlert = 11771;
// The ErrorMethod parameter template: seven 260-byte VariableRecord slots.
constexpr int kErrorMethodSlots = 7;
constexpr int kErrorMethodTemplateSize = kErrorMethodSlots * kVariableRecordSize;  // 1820
constexpr int kErrorMethodParams = 5;  // slots 1..5 are passed
constexpr int kErrorMethodNameMax = 63;

// The presenter: shows or forwards one error. message and sqlState are counted
// strings; sqlState may be null (empty). Double quotes in the message become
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
