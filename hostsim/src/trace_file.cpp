#include "hostsim/trace_file.h"

#include <filesystem>
#include <system_error>

#include "toolbox/menus.h"
#include "toolbox/scripted_user.h"
#include "toolbox/stdfile.h"
#include "toolbox/windows.h"

namespace hostsim {

namespace {

constexpr std::int16_t kTraceFileMenu = 11761;
constexpr std::int16_t kStartTraceFileItem = 1;
constexpr std::int16_t kPutFileSave = 1;
constexpr std::int16_t kPutFileName = 4;
// Turns the trace process gets to open its window and to handle the menu
// choice and its dialog; bounded so that a process that never answers cannot
// hang the host.
constexpr int kMaxTurns = 5000;

bool DialogInFront() {
  tb::WindowPtr w = tb::FrontWindow();
  return w != nullptr && tb::GetWindowKind(w) == tb::dialogKind;
}

// The window's menus are installed and its window is in front.
bool TraceWindowOpen() { return tb::GetMenuHandle(kTraceFileMenu) != nullptr && tb::FrontWindow() != nullptr; }

}  // namespace

bool StartTraceFile(Host& host, const std::string& path, std::string* why) {
  std::error_code ec;
  const std::string absolute = std::filesystem::absolute(path, ec).string();
  if (ec || path.empty()) {
    *why = "--trace: no usable file name: " + path;
    return false;
  }
  std::filesystem::remove(absolute, ec);  // a fresh trace, not one appended to an older file

  CommandResult opened = host.Call("QL_OpenTrace", {});
  if (!opened.ran) {
    *why = "--trace: " + opened.error;
    return false;
  }
  int turns = 0;
  for (; turns < kMaxTurns && !TraceWindowOpen(); ++turns) host.Yield();
  if (!TraceWindowOpen()) {
    *why = "--trace: the trace window did not open (it needs host version 0x0500 or later)";
    return false;
  }

  tb::SetResponder(tb::kPutFileDialogID, [absolute](tb::DialogDriver& d) {
    d.type(kPutFileName, absolute);
    d.click(kPutFileSave);
  });
  tb::ScriptMenuChoice(kTraceFileMenu, kStartTraceFileItem);
  for (; turns < kMaxTurns && tb::PendingMenuChoices() > 0; ++turns) host.Yield();
  for (; turns < kMaxTurns && DialogInFront(); ++turns) host.Yield();
  tb::ClearResponder(tb::kPutFileDialogID);
  if (!std::filesystem::exists(absolute, ec)) {
    *why = "--trace: the trace file could not be created: " + absolute;
    return false;
  }
  return true;
}

}  // namespace hostsim
