// quillhost: runs a host method written in Lua against the plug-in.
//
//   quillhost [--plugin PATH] [--host-version N] [--extended-reals] [--fail-alloc N]
//             [--trace FILE] SCRIPT.lua [ARG...]
//
// Exit status 0 when the script ends without a Lua error, else 1 with the error
// on stderr.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostsim/host.h"
#include "hostsim/lua_api.h"
#include "hostsim/lua_ui.h"
#include "hostsim/trace_file.h"
#include "toolbox/memory.h"

namespace {

// Gives back 1, the failure status, so that a caller in main can end with `return Usage()`.
int Usage() {
  std::fprintf(stderr,
               "usage: quillhost [--plugin PATH] [--host-version N] [--extended-reals] [--fail-alloc N]\n"
               "                 [--trace FILE] SCRIPT.lua [ARG...]\n"
               "  --plugin PATH     the plug-in to load (its Quill.rsrc beside it)\n"
               "  --host-version N  the host version reported to the plug-in (default 0x0600)\n"
               "  --extended-reals  reals are 10 bytes wide\n"
               "  --fail-alloc N    the N-th Toolbox allocation counted from the start of the\n"
               "                    script fails (out of memory); 0 none. The environment\n"
               "                    variable QUILL_FAIL_ALLOC=N does the same; the option wins.\n"
               "  --trace FILE      opens the trace window before the script runs and starts\n"
               "                    the trace file FILE (through the window's menu)\n");
  return 1;
}

// A count for --fail-alloc / QUILL_FAIL_ALLOC: decimal, 0 to INT_MAX.
bool ParseFailCount(const char* text, int* out) {
  // strtol by itself would skip leading blanks and take a sign. Asking for a digit first turns
  // away " 5", "+5" and "-1", and the empty string as well.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure. With "12x" the number ends at the x, *end is not 0 and the text is refused.
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != 0 || v < 0 || v > INT_MAX) return false;
  *out = int(v);
  return true;
}

}  // namespace

// Reads the environment and the options, then brings the host up, runs the script and takes
// everything down in a fixed order. Set-up failures return 1 at once; after the script, a failure
// is kept in `status` so that the shut-down still runs.
int main(int argc, char** argv) {
  std::string plugin = QUILL_DEFAULT_PLUGIN;
  hostsim::Settings settings;
  int failAlloc = 0;
  std::string traceFile;
  // Read before the options, so a later --fail-alloc simply overwrites the count.
  if (const char* env = std::getenv("QUILL_FAIL_ALLOC"); env != nullptr && *env != 0) {
    if (!ParseFailCount(env, &failAlloc)) {
      std::fprintf(stderr, "quillhost: QUILL_FAIL_ALLOC wants a count from 0, got %s\n", env);
      return 1;
    }
  }
  int i = 1;
  // Options stop at the first argument without two dashes. That one is the script, and whatever
  // follows belongs to it, even "--trace". An option whose value is absent fails its `i + 1 <
  // argc` test and ends in the usage text.
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
    std::string opt = argv[i];
    if (opt == "--plugin" && i + 1 < argc) {
      plugin = argv[++i];
    } else if (opt == "--host-version" && i + 1 < argc) {
      char* end = nullptr;
      // Base 0 takes the C notations: 0x0600 and 1536 are the same version, while 0600 is octal
      // and means 384.
      long v = std::strtol(argv[++i], &end, 0);
      if (!end || *end || v < 0 || v > 0xFFFF) {
        std::fprintf(stderr, "quillhost: --host-version wants a number from 0 to 65535, got %s\n", argv[i]);
        return 1;
      }
      // Versions above 0x7FFF turn negative here. The version command casts back through 16
      // unsigned bits, so 0xFFFF is stored as -1 and reported as 65535.
      settings.hostVersion = std::int16_t(v);
    } else if (opt == "--fail-alloc" && i + 1 < argc) {
      if (!ParseFailCount(argv[++i], &failAlloc)) {
        std::fprintf(stderr, "quillhost: --fail-alloc wants a count from 0, got %s\n", argv[i]);
        return 1;
      }
    } else if (opt == "--trace" && i + 1 < argc) {
      traceFile = argv[++i];
      if (traceFile.empty()) return Usage();
    } else if (opt == "--extended-reals") {
      settings.extendedReals = true;
    } else if (opt == "--") {
      ++i;
      break;
    } else {
      return Usage();
    }
  }
  if (i >= argc) return Usage();
  std::string script = argv[i++];
  std::vector<std::string> args(argv + i, argv + argc);

  int status = 0;
  {
    hostsim::Host host(settings);
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    hostsim::OpenHostLibrary(L, host);
    std::string why;
    if (!host.LoadPlugin(plugin, &why)) {
      std::fprintf(stderr, "quillhost: %s\n", why.c_str());
      lua_close(L);
      return 1;
    }
    // The commands are known only after the plug-in has loaded, and the ui library must be
    // registered before the extensions are opened.
    hostsim::RegisterPluginCommands(L, host);
    hostsim::RegisterUiLibrary();
    hostsim::OpenLuaExtensions(L, host);

    std::string error;
    if (!traceFile.empty() && !hostsim::StartTraceFile(host, traceFile, &error)) {
      std::fprintf(stderr, "quillhost: %s\n", error.c_str());
      host.EndProcesses();
      host.UnloadPlugin();
      lua_close(L);
      return 1;
    }
    // Counted from here: the plug-in's start-up and the host's own set-up are
    // not part of the script.
    if (failAlloc > 0) tb::memdebug::FailAllocationAfter(failAlloc);
    if (!hostsim::RunLuaScript(L, script, args, &error)) {
      std::fprintf(stderr, "quillhost: %s\n", error.c_str());
      status = 1;
    }
    if (failAlloc > 0) {
      if (tb::memdebug::AllocationsBeforeFailure() > 0)
        std::fprintf(stderr, "quillhost: the script made fewer than %d Toolbox allocations; none failed\n",
                     failAlloc);
      // Disarms the counter, so that a count the script did not use up cannot make an allocation
      // fail during the shut-down.
      tb::memdebug::FailAllocationAfter(0);
    }
    // The other processes are asked to end, then the plug-in shuts down; the
    // Lua state stays open meanwhile because methods may still be called.
    host.EndProcesses();
    host.UnloadPlugin();
    // Read after the shut-down, because methods called while the processes end can still raise
    // errors.
    if (hostsim::LuaMethodErrors() > 0) status = 1;
    lua_close(L);
  }
  return status;
}
