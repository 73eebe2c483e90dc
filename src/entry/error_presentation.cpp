/*
 * Takes one reported error, writes it to the trace and then presents it by one of two routes.
 * ErrorPresenter prefers the host method that InstallErrorMethod stored in PluginState, and falls
 * back to the alert when no name or template is set or the template cannot be copied. The method
 * gets its values in a filled copy of the template, while the alert gets them as parameter texts
 * and leaves its key handling to AlertFilter.
 */
#include "entry/error_presentation.h"

#include <cstring>

#include "entry/plugin_state.h"
#include "errors/errors.h"
#include "host/host_call.h"
#include "host/host_state.h"
#include "text/counted.h"
#include "toolbox/memory.h"
#include "toolbox/resources.h"
#include "toolbox/text.h"
#include "trace/trace.h"
#include "ui/dialog_helpers.h"

namespace quill {

namespace {

constexpr Byte kEnterKey = 3;
constexpr Byte kReturnKey = 13;

// The host information value of host command 91.
std::int32_t HostInfoValue() {
  HostBlock b = NewHostBlock();
  HostCall(kHostInfoValue, &b);
  return b.answer1;
}

// A new block holding the text of a counted string (slots 3 and 5; the host
// takes it over).
Handle TextBlockOf(const Byte* s) {
  // The copy starts at s + 1, past the length byte, so the block holds characters only; a failed
  // allocation yields null.
  Handle h = nullptr;
  if (tb::PtrToHand(s + 1, &h, s[0]) != tb::noErr) return nullptr;
  return h;
}

VariableRecord* SlotAt(Byte* slots, int index) {
  return reinterpret_cast<VariableRecord*>(slots + index * kVariableRecordSize);
}

void SetLongSlot(Byte* slots, int index, std::int32_t value) {
  VariableRecord* slot = SlotAt(slots, index);
  slot->kind = kLongInt;
  slot->v.longValue = value;
}

void SetTextSlot(Byte* slots, int index, const Byte* text) {
  VariableRecord* slot = SlotAt(slots, index);
  slot->kind = kText;
  slot->v.text.length = text[0];
  slot->v.text.block = TextBlockOf(text);
}

// Calls the ErrorMethod with a copy of the template filled for this error;
// false when there is no memory for the copy (the error then goes to the
// alert rather than being lost).
bool CallErrorMethod(std::int32_t code, const Byte* message, const Byte* sqlState,
                     std::int32_t kind, std::int32_t hostInfo) {
  PluginState& state = State();
  Handle copy = state.errorMethodTemplate;
  // HandToHand replaces copy with a new handle, so the template itself is never filled and can
  // serve the next error too.
  if (tb::HandToHand(&copy) != tb::noErr || copy == nullptr) return false;
  tb::OwnedHandle owner(copy);
  {
    // The lock keeps slots valid while SetTextSlot allocates blocks, and ends with this scope,
    // before the host receives the handle.
    tb::HandleLock lock(copy);
    Byte* slots = lock.get();
    std::memset(slots, 0, static_cast<std::size_t>(tb::GetHandleSize(copy)));
    SlotAt(slots, 0)->kind = kUndefined;
    SetLongSlot(slots, 1, code);
    SetLongSlot(slots, 2, kind);
    SetTextSlot(slots, 3, message);
    SetLongSlot(slots, 4, hostInfo);
    SetTextSlot(slots, 5, sqlState);
  }

  HostBlock b = NewHostBlock();
  // Before the call the answer fields carry input: the method number in answer1 and the parameter
  // count in answer2.
  b.answer1 = state.errorMethodNumber;
  b.ref = copy;
  b.answer2 = kErrorMethodParams;
  HostCall(kHostRunMethod, &b);
  // The method's result (slot 0) is not used; the text blocks are the host's.
  return true;
}

// Alert 11771 with the four texts.
void ShowErrorAlert(std::int32_t code, const Byte* message, const Byte* sqlState,
                    std::int32_t kind, std::int32_t hostInfo) {
  Byte kindCode[kCountedStorage];
  Byte number[kCountedStorage];
  // Both numbers share one text: kind 200 with code 1021 reads 200/1021.
  tb::NumToString(kind, kindCode);
  AppendChar('/', kindCode);
  tb::NumToString(code, number);
  AppendCounted(number, kindCode);
  Byte info[kCountedStorage];
  tb::NumToString(hostInfo, info);
  tb::ParamText(kindCode, sqlState, info, message);
  PlaceAlert(kErrorAlert);
  tb::Alert(kErrorAlert, AlertFilter);
}

}  // namespace

void ErrorPresenter(std::int32_t code, Byte* message, const Byte* sqlState, std::int32_t kind) {
  static const Byte kEmpty[kCountedStorage] = {0};
  if (sqlState == nullptr) sqlState = kEmpty;
  const std::int32_t hostInfo = HostInfoValue();
  TraceError(code, kind, message, hostInfo, sqlState);
  // Comes after TraceError, so the trace gets the double quotes that the method or alert sees as
  // apostrophes.
  ReplaceChar(message, '"', '\'');

  const PluginState& state = State();
  const bool toMethod = state.errorMethodName[0] != 0 && state.errorMethodTemplate != nullptr;
  if (!toMethod || !CallErrorMethod(code, message, sqlState, kind, hostInfo)) {
    ShowErrorAlert(code, message, sqlState, kind, hostInfo);
  }
}

bool AlertFilter(tb::DialogPtr dialog, tb::EventRecord* event, std::int16_t* itemHit) {
  switch (event->what) {
    case tb::keyDown:
    case tb::autoKey: {
      const Byte key = static_cast<Byte>(event->message & tb::charCodeMask);
      if (key != kEnterKey && key != kReturnKey) return false;
      const std::int16_t item = tb::GetDialogDefaultItem(dialog);
      std::int16_t itemKind = 0;
      void* handle = nullptr;
      tb::Rect box;
      tb::GetDialogItem(dialog, item, &itemKind, &handle, &box);
      // With the disable bit masked off, the item must be of a control type; only then may handle
      // be cast to a ControlHandle below.
      if ((itemKind & ~tb::itemDisable) < tb::ctrlItem || (itemKind & ~tb::itemDisable) > tb::ctrlItem + tb::resCtrl ||
          handle == nullptr) {
        return false;
      }
      const auto control = static_cast<tb::ControlHandle>(handle);
      if (control->hilite == kHiliteInactive) return false;
      *itemHit = item;
      return true;
    }
    case tb::updateEvt:
      // False is returned even after highlighting, so the update itself is still left to the
      // dialog's normal handling.
      if (tb::FrontWindow() == dialog && !dialog->hilited) tb::HiliteWindow(dialog, true);
      return false;
    default:
      return false;
  }
}

void InstallErrorMethod(const Byte* name) {
  PluginState& state = State();
  if (name[0] == 0) {
    state.errorMethodNumber = 0;
    state.errorMethodName[0] = 0;
    return;
  }
  if (name[0] > kErrorMethodNameMax) {
    ReportError(kErrNoSuchMethod);
    return;
  }
  HostBlock b = NewHostBlock();
  CopyCounted(name, b.name);
  HostCall(kHostMethodNumber, &b);
  // Only the low 16 bits count, so an answer of 65536 is refused like 0.
  const auto number = static_cast<std::int16_t>(b.answer1);
  if (b.error != 0 || number == 0) {
    ReportError(kErrNoSuchMethod);
    return;
  }
  // Name and number are stored together once the lookup has succeeded, so they describe the same
  // method.
  TraceErrorMethodName(name);
  CopyCounted(name, state.errorMethodName);
  state.errorMethodNumber = number;
}

}  // namespace quill
