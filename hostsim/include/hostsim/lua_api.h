// The Lua side of the substitute host: the `host` library, one global per
// plug-in command, and a registry through which other parts (the scripted
// user's `ui` library) add their bindings to every quillhost state.
#pragma once

#include <string>
#include <vector>

#include <lua.hpp>

#include "hostsim/host.h"

namespace hostsim {

// Opens the `host` table in L (host.table, host.var, host.get, ...).
void OpenHostLibrary(lua_State* L, Host& host);

// Defines one global per command the host learnt from the plug-in.
void RegisterPluginCommands(lua_State* L, Host& host);

// Extension registry: each function is called with every new quillhost state
// after the host library and the commands are in place.
using LuaExtension = void (*)(lua_State* L, Host& host);
void RegisterLuaExtension(LuaExtension extension);
void OpenLuaExtensions(lua_State* L, Host& host);

// Number of errors raised by Lua methods run through command 118 (they are
// reported on stderr; the script's exit status counts them as failures).
int LuaMethodErrors();

// Runs a script with `arg` set as the lua program does (arg[0] the script).
// Returns true when it ended without a Lua error; otherwise *error holds it.
bool RunLuaScript(lua_State* L, const std::string& path, const std::vector<std::string>& args,
                  std::string* error);

}  // namespace hostsim
