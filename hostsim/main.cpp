// quillhost: runs a host method written in Lua against the plug-in.
//
//   quillhost [--plugin PATH] [--host-version N] [--extended-reals] SCRIPT.lua [ARG...]
//
// Exit status 0 when the script ends without a Lua error, else 1 with the error
// on stderr.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostsim/host.h"
#include "hostsim/lua_api.h"
#include "hostsim/lua_ui.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: quillhost [--plugin PATH] [--host-version N] [--extended-reals] SCRIPT.lua [ARG...]\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string plugin = QUILL_DEFAULT_PLUGIN;
  hostsim::Settings settings;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
    std::string opt = argv[i];
    if (opt == "--plugin" && i + 1 < argc) {
      plugin = argv[++i];
    } else if (opt == "--host-version" && i + 1 < argc) {
      char* end = nullptr;
      long v = std::strtol(argv[++i], &end, 0);
      if (!end || *end || v < 0 || v > 0xFFFF) {
        std::fprintf(stderr, "quillhost: --host-version wants a number from 0 to 65535, got %s\n", argv[i]);
        return 1;
      }
      settings.hostVersion = std::int16_t(v);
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
    hostsim::RegisterPluginCommands(L, host);
    hostsim::RegisterUiLibrary();
    hostsim::OpenLuaExtensions(L, host);

    std::string error;
    if (!hostsim::RunLuaScript(L, script, args, &error)) {
      std::fprintf(stderr, "quillhost: %s\n", error.c_str());
      status = 1;
    }
    // The other processes are asked to end, then the plug-in shuts down; the
    // Lua state stays open meanwhile because methods may still be called.
    host.EndProcesses();
    host.UnloadPlugin();
    if (hostsim::LuaMethodErrors() > 0) status = 1;
    lua_close(L);
  }
  return status;
}
