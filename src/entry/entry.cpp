#include "entry/entry.h"

#include <cstring>
#include <exception>
#include <string>

#include "entry/command_table.h"
#include "entry/error_presentation.h"
#include "context/context.h"
#include "entry/plugin_state.h"
#include "errors/errors.h"
#include "host/host_call.h"
#include "host/host_state.h"
#include "odbc/connections.h"
#include "odbc/id_tables.h"
#include "odbc/odbc_api.h"
#include "settings/options.h"
#include "text/counted.h"
#include "toolbox/memory.h"
#include "toolbox/resources.h"
#include "toolbox/text.h"
#include "trace/trace.h"
#include "trace/trace_window.h"

namespace quill {

namespace {

constexpr std::int32_t kSelLoadOdbc = 68;
constexpr std::int32_t kSelSetErrorMethod = 63;
constexpr std::int32_t kFirstCommand = 1;
constexpr std::int32_t kLastCommand = 78;

// Selectors that run without ODBC.
bool NeedsNoOdbc(std::int32_t selector) {
  return selector == kSelStartUp || selector == kSelShutDown || selector == kSelSetErrorMethod ||
         selector == kSelLoadOdbc;
}

void LoadPrefix(Byte* prefix, std::int16_t list, std::int16_t item) {
  tb::GetIndString(prefix, list, item);
  if (prefix[0] > kPrefixMax) prefix[0] = static_cast<Byte>(tb::Utf8CutLength(prefix + 1, kPrefixMax));
}

void Dispatch(std::int32_t selector, CommandParams params, ResultCell* result) {
  CommandArgs args;
  if (params != nullptr) {
    for (int i = 0; i < kMinParamWords; ++i) args.word[i] = params[i];
    args.params = params;
  }

  PluginState& state = State();
  if (selector == kSelStartUp) {
    if (state.started) PluginShutDown();
    PluginStartUp(reinterpret_cast<HostCallback>(args.word[3]));
    return;
  }
  // Not started (never, or shut down): the tables do not exist.
  if (!state.started) return;

  const bool ignored = selector == kSelIgnored1 || selector == kSelIgnored2;
  if (!NeedsNoOdbc(selector) && !ignored && !OdbcReady()) EnsureOdbc(true);
  if (!NeedsNoOdbc(selector) && !OdbcReady()) return;

  TraceCommand(selector);

  if (selector == kSelShutDown) {
    PluginShutDown();
  } else if (selector >= kFirstCommand && selector <= kLastCommand) {
    RunCommand(selector, args, result);
  }
}

}  // namespace

void QuillPackEntry(std::int32_t selector, CommandParams params, void* /*data*/, ResultCell* result) {
  // Nothing is thrown across the entry point: a failure inside a command (out
  // of memory in a standard container) ends that command only.
  try {
    Dispatch(selector, params, result);
  } catch (const std::exception& e) {
    tb::DebugLog(std::string("Quill: selector ") + std::to_string(selector) + " failed: " + e.what());
  } catch (...) {
    tb::DebugLog(std::string("Quill: selector ") + std::to_string(selector) + " failed");
  }
}

void PluginStartUp(HostCallback callback) {
  PluginState& state = State();
  HostState& host = HostInfo();

  // 1-2: the callback, and the plug-in's resource file (current now). Errors
  // from here on are presented by the error method or the alert.
  host.hostCallback = callback;
  state.pluginResFile = tb::CurResFile();
  ResetTraceWindow(state.pluginResFile);  // the window loads its resources from it
  state.started = true;
  SetErrorPresenter(ErrorPresenter);

  // 3: host version; an old host is reported, start-up goes on. No ErrorMethod
  // can be installed yet, and no template exists: this is the alert.
  state.errorMethodName[0] = 0;
  state.errorMethodNumber = 0;
  tb::DisposeHandle(state.errorMethodTemplate);
  state.errorMethodTemplate = nullptr;
  HostBlock b = NewHostBlock();
  HostCall(kHostVersion, &b);
  host.hostVersion = static_cast<std::int16_t>(b.answer2 & 0xFFFF);
  if (host.hostVersion < kMinHostVersion) ReportError(kErrOldHost);

  // 4: variable-name prefixes.
  LoadPrefix(host.variablePrefix1, kPrefix1List, kPrefix1Item);
  LoadPrefix(host.variablePrefix2, kPrefix2List, kPrefix2Item);

  // 5-8.
  state.errorMethodName[0] = 0;
  state.errorMethodNumber = 0;
  state.platformCode = kLinuxPlatformCode;
  TraceSettings().traceWindowRequested = false;
  ResetOptions();

  // 9: the ID tables. Tables left by a run that never loaded ODBC are empty
  // (no command could register anything) and go first.
  CreateIdTables();
  InstallContextHooks();

  // 10: double-byte text.
  TextSettings().doubleByteMode = tb::ScriptIsDoubleByte(tb::GetSystemScript()) ? 1 : 0;

  // 11: the ErrorMethod parameter template (hosts from 5.0 on).
  if (host.hostVersion >= kMinHostVersion) state.errorMethodTemplate = tb::NewHandleClear(kErrorMethodTemplateSize);

  // 12: the trace window's scroll-bar action routine.
  TraceSettings().traceScrollRoutine = TraceScrollAction;

  // 13: size of the host's reals; an error answer means extended reals.
  b = NewHostBlock();
  b.longValue = kFourCCReal;
  HostCall(kHostValueSize, &b);
  host.hostRealsExtended = b.error != 0 || b.shortValue == kExtendedRealSize;
}

void PluginShutDown() {
  PluginState& state = State();
  if (!state.started) return;

  // 1: connections with their statements and contexts, the tables, then the
  // environment.
  FreeAllContexts();
  if (OdbcReady()) {
    FreeAllConnections();
    FreeOdbcEnvironment();
  }
  // 2.
  CloseTraceWindow();
  // 3.
  if (OdbcReady()) FreeOdbcEnvironment();
  UnloadDriverManager();

  // Commands are not supported again until the next start-up.
  tb::DisposeHandle(state.errorMethodTemplate);
  state.errorMethodTemplate = nullptr;
  state.started = false;
}

}  // namespace quill
