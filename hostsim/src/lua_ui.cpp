// The `ui` Lua library: responders, menu choices and screenshots.
#include "hostsim/lua_ui.h"

#include <lua.hpp>

#include <string>

#include "hostsim/lua_api.h"
#include "toolbox/dialogs.h"
#include "toolbox/events.h"
#include "toolbox/screen.h"
#include "toolbox/windows.h"
#include "toolbox/scripted_user.h"

namespace hostsim {
namespace {

// Registry name of the metatable that marks a driver userdata; luaL_checkudata compares against
// it, so a table or a foreign userdata passed as d raises a Lua error.
constexpr const char* kDriverMeta = "quill.ui.dialog";

// The userdata is a box holding a pointer, not the driver itself. Respond nulls that pointer once
// the responder returns, so a script that stored d gets a Lua error here and not a dangling
// pointer. The error call does not return.
tb::DialogDriver* CheckDriver(lua_State* L) {
  auto* d = static_cast<tb::DialogDriver**>(luaL_checkudata(L, 1, kDriverMeta));
  if (!*d) luaL_error(L, "the dialog is no longer shown (use d only inside its responder)");
  return *d;
}

// The range is checked before narrowing: without it 40000 would wrap to -25536 and address a
// different item.
std::int16_t CheckItem(lua_State* L, int index) {
  lua_Integer v = luaL_checkinteger(L, index);
  luaL_argcheck(L, v >= -32768 && v <= 32767, index, "item number out of range");
  return std::int16_t(v);
}

// Matching is by substring, so "cmd+shift" and "shift cmd" set the same two bits. Words it does
// not know are ignored, and an absent or nil argument gives 0.
std::uint16_t Modifiers(lua_State* L, int index) {
  std::string m = luaL_optstring(L, index, "");
  std::uint16_t mods = 0;
  if (m.find("cmd") != std::string::npos) mods |= tb::cmdKey;
  if (m.find("shift") != std::string::npos) mods |= tb::shiftKey;
  if (m.find("option") != std::string::npos) mods |= tb::optionKey;
  if (m.find("control") != std::string::npos) mods |= tb::controlKey;
  return mods;
}

int DNumber(lua_State* L) {
  lua_pushinteger(L, CheckDriver(L)->number());
  return 1;
}
int DCount(lua_State* L) {
  lua_pushinteger(L, CheckDriver(L)->count());
  return 1;
}
int DText(lua_State* L) {
  std::string t = CheckDriver(L)->text(CheckItem(L, 2));
  // Pushed with its length, so a zero byte inside the text does not cut it short.
  lua_pushlstring(L, t.data(), t.size());
  return 1;
}
int DValue(lua_State* L) {
  lua_pushinteger(L, CheckDriver(L)->value(CheckItem(L, 2)));
  return 1;
}
int DActive(lua_State* L) {
  lua_pushboolean(L, CheckDriver(L)->active(CheckItem(L, 2)));
  return 1;
}
int DType(lua_State* L) {
  tb::DialogDriver* d = CheckDriver(L);
  std::size_t n = 0;
  const char* s = luaL_checklstring(L, 3, &n);
  d->type(CheckItem(L, 2), std::string(s, n));
  return 0;
}
int DClick(lua_State* L) {
  CheckDriver(L)->click(CheckItem(L, 2));
  return 0;
}
int DChoose(lua_State* L) {
  tb::DialogDriver* d = CheckDriver(L);
  // lua_type is used because lua_isstring also accepts numbers: the number 3 must reach the
  // overload taking an item number, while the string "3" must reach the one taking text.
  if (lua_type(L, 3) == LUA_TSTRING)
    d->choose(CheckItem(L, 2), std::string(lua_tostring(L, 3)));
  else
    d->choose(CheckItem(L, 2), CheckItem(L, 3));
  return 0;
}
int DCell(lua_State* L) {
  CheckDriver(L)->cell(CheckItem(L, 2), CheckItem(L, 3));
  return 0;
}
int DDoubleClick(lua_State* L) {
  CheckDriver(L)->double_click(CheckItem(L, 2), CheckItem(L, 3));
  return 0;
}
int DKey(lua_State* L) {
  tb::DialogDriver* d = CheckDriver(L);
  std::size_t n = 0;
  const char* s = luaL_checklstring(L, 2, &n);
  d->key(std::string(s, n), Modifiers(L, 3));
  return 0;
}
int DHold(lua_State* L) {
  tb::DialogDriver* d = CheckDriver(L);
  lua_Integer polls = luaL_checkinteger(L, 4);
  // Checked while still a lua_Integer, so the conversion to int below cannot overflow.
  luaL_argcheck(L, polls >= 0 && polls <= 100000, 4, "polls out of range");
  d->hold(CheckItem(L, 2), CheckItem(L, 3), int(polls));
  return 0;
}

// Ties a Lua function to a dialog id. The function is kept in the registry, since the toolbox runs
// the stored closure long after this call's stack has gone; passing nil or nothing clears the
// responder.
int Respond(lua_State* L) {
  std::int16_t id = CheckItem(L, 1);
  if (lua_isnoneornil(L, 2)) {
    tb::ClearResponder(id);
    return 0;
  }
  luaL_checktype(L, 2, LUA_TFUNCTION);
  // luaL_ref pops the value it stores, so it is given a copy.
  lua_pushvalue(L, 2);
  int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  tb::SetResponder(id, [L, ref](tb::DialogDriver& driver) {
    // The closure can run while other Lua code is using the same stack, so the height is saved
    // here and restored at the end, which also drops an error message left by a failed call.
    int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    auto* box = static_cast<tb::DialogDriver**>(lua_newuserdatauv(L, sizeof(tb::DialogDriver*), 0));
    *box = &driver;
    luaL_setmetatable(L, kDriverMeta);
    // lua_pcall consumes the box as its argument. This second reference keeps it from being
    // collected and lets the code below find it again to null the pointer.
    lua_pushvalue(L, -1);
    int boxRef = luaL_ref(L, LUA_REGISTRYINDEX);
    // A script error is caught and printed here, so it does not jump through the toolbox frames
    // that called the responder.
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
      std::fprintf(stderr, "quillhost: ui responder %d: %s\n", driver.number(), lua_tostring(L, -1));
    }
    // The driver lives only while the responder runs.
    lua_rawgeti(L, LUA_REGISTRYINDEX, boxRef);
    *static_cast<tb::DialogDriver**>(lua_touserdata(L, -1)) = nullptr;
    // From here the box lives on only if the script kept it, and it then holds null.
    luaL_unref(L, LUA_REGISTRYINDEX, boxRef);
    lua_settop(L, top);
  });
  return 0;
}

// Chooses a menu item of the front window: the next MenuSelect answers it.
// When the window's event loop runs in another host process, the others get
// turns until the choice has been taken and any dialog it opened has ended
// (bounded, so a process that never takes it cannot hang the script); a choice
// no process took is withdrawn. Without other processes the choice waits for
// the script's own next MenuSelect. Answers whether it has been taken.
int Menu(lua_State* L) {
  auto* host = static_cast<Host*>(lua_touserdata(L, lua_upvalueindex(1)));
  tb::ScriptMenuChoice(CheckItem(L, 1), CheckItem(L, 2));
  if (host->LiveProcessCount() == 0) {
    lua_pushboolean(L, false);
    return 1;
  }
  // One budget covers both loops below, as turns is not reset: a choice taken after 120 turns
  // leaves 380 for its dialog to end.
  constexpr int kMaxTurns = 500;
  int turns = 0;
  for (; turns < kMaxTurns && tb::PendingMenuChoices() > 0; ++turns) host->Yield();
  // Read before the withdrawal, so emptying the queue is not mistaken for the choice having been
  // taken.
  bool taken = tb::PendingMenuChoices() == 0;
  if (!taken) tb::WithdrawMenuChoices();
  auto dialogInFront = [] {
    tb::WindowPtr w = tb::FrontWindow();
    return w != nullptr && tb::GetWindowKind(w) == tb::dialogKind;
  };
  // Running out of turns here still answers true, because the choice itself was taken.
  for (; taken && turns < kMaxTurns && dialogInFront(); ++turns) host->Yield();
  lua_pushboolean(L, taken);
  return 1;
}

int ScreenshotL(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  // A failed screenshot gives the script false, not a Lua error.
  lua_pushboolean(L, tb::Screenshot(path) == tb::noErr);
  return 1;
}

int Cancelled(lua_State* L) {
  lua_pushinteger(L, tb::HeadlessCancelCount());
  return 1;
}

int Beeps(lua_State* L) {
  lua_pushinteger(L, tb::BeepCount());
  return 1;
}

void OpenUi(lua_State* L, Host& host) {
  // luaL_newmetatable pushes the table whether or not it already existed, so the pop after this
  // block balances both cases.
  if (luaL_newmetatable(L, kDriverMeta)) {
    static const luaL_Reg methods[] = {{"number", DNumber}, {"count", DCount}, {"text", DText},
                                       {"value", DValue},   {"active", DActive}, {"type", DType},
                                       {"click", DClick},   {"choose", DChoose}, {"cell", DCell},
                                       {"double_click", DDoubleClick}, {"key", DKey}, {"hold", DHold},
                                       {nullptr, nullptr}};
    luaL_newlib(L, methods);
    // Lets d:text(3) find its function through the metatable.
    lua_setfield(L, -2, "__index");
  }
  lua_pop(L, 1);
  static const luaL_Reg functions[] = {{"respond", Respond},     {"screenshot", ScreenshotL},
                                       {"cancelled", Cancelled}, {"beeps", Beeps}, {nullptr, nullptr}};
  luaL_newlib(L, functions);
  // Menu gets its host as an upvalue. Lua does not own this pointer, so the host must outlive the
  // state.
  lua_pushlightuserdata(L, &host);
  lua_pushcclosure(L, Menu, 1);
  lua_setfield(L, -2, "menu");
  lua_setglobal(L, "ui");
}

bool gRegistered = false;

}  // namespace

// Repeated calls have no effect, so OpenUi is registered once per process.
void RegisterUiLibrary() {
  if (gRegistered) return;
  gRegistered = true;
  RegisterLuaExtension(OpenUi);
}

}  // namespace hostsim
