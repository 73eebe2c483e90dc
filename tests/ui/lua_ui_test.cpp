// The ui library of quillhost: a Lua responder drives a real modal dialog.
#include <lua.hpp>

#include <cstring>
#include <vector>

#include "hostsim/host.h"
#include "hostsim/lua_api.h"
#include "hostsim/lua_ui.h"
#include "ui_fixture.h"

namespace {
using namespace tb;

// Gives each test a fresh Lua state with the standard libraries and the host's extensions.
// Registering the ui library comes before the extensions are opened, so that the new state gets it
// too.
class LuaUiTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    L_ = luaL_newstate();
    luaL_openlibs(L_);
    hostsim::RegisterUiLibrary();
    hostsim::OpenLuaExtensions(L_, host_);
  }
  void TearDown() override {
    // Responders set from Lua call functions that live in this state, so they must be gone before
    // lua_close.
    ClearResponders();
    lua_close(L_);
    UiTest::TearDown();
  }
  // ASSERT in a helper leaves the helper but not the test, so later lines of the test still run
  // after a failed chunk. The error text is the value on top of the stack.
  void Run(const char* code) {
    ASSERT_EQ(luaL_dostring(L_, code), LUA_OK) << lua_tostring(L_, -1);
  }
  // Reads a global as text. lua_tostring converts numbers but gives null for nil and booleans,
  // which become "". The string is copied before the pop, after which Lua may free it.
  std::string Global(const char* name) {
    lua_getglobal(L_, name);
    std::string s = lua_tostring(L_, -1) ? lua_tostring(L_, -1) : "";
    lua_pop(L_, 1);
    return s;
  }
  hostsim::Host host_;
  lua_State* L_ = nullptr;
};

TEST_F(LuaUiTest, RespondTypesClicksAndReadsItems) {
  // Command-period is the cancel key, so the run ends with item 2 after the check box has been
  // reported.
  Run(R"(
    ui.respond(11760, function(d)
      seen = d:number() .. ":" .. d:count() .. ":" .. d:text(3) .. ":" .. tostring(d:active(1))
      d:type(6, "ann")
      d:click(10)
      d:key(".", "cmd")
    end))");
  DialogPtr d = GetNewDialog(11760, nullptr, InFront());
  ASSERT_NE(d, nullptr);
  ShowWindow(d);
  SetPort(d);
  std::int16_t hit = 0;
  std::vector<std::int16_t> hits;
  do {
    ModalDialog(nullptr, &hit);
    hits.push_back(hit);
  } while (hit != 1 && hit != 2);
  EXPECT_EQ(hit, 2);
  // The double colon is no slip: the text of item 3 is "Data source:" and the script adds its own
  // separator.
  EXPECT_EQ(Global("seen"), "11760:12:Data source::true");
  EXPECT_EQ(ItemTextUtf8(d, 6), "ann");
  EXPECT_NE(std::find(hits.begin(), hits.end(), 10), hits.end());
  // Removing the responder: the next run is cancelled headless.
  Run("ui.respond(11760, nil)");
  EXPECT_FALSE(HasResponder(11760));
}

TEST_F(LuaUiTest, MenuScreenshotAndCounters) {
  Handle bar = GetNewMBar(11760);
  ASSERT_NE(bar, nullptr);
  SetMenuBar(bar);
  DisposeMenuBar(bar);
  Run("ui.menu(11761, 5)");
  EventRecord ev;
  ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
  // MenuSelect packs the menu ID into the high word and the item number into the low word.
  EXPECT_EQ(MenuSelect(ev.where), (11761 << 16) | 5);
  std::string path = uitest::ScreenshotDir() + "/lua.png";
  Run(("ok = ui.screenshot('" + path + "')").c_str());
  EXPECT_EQ(Global("ok"), "");  // booleans are not strings
  lua_getglobal(L_, "ok");
  EXPECT_TRUE(lua_toboolean(L_, -1));
  lua_pop(L_, 1);
  Run("n = ui.beeps(); c = ui.cancelled()");
  EXPECT_EQ(std::stoi(Global("n")), BeepCount());
  EXPECT_EQ(std::stoi(Global("c")), HeadlessCancelCount());
  // Misuse is a Lua error, not a crash.
  EXPECT_NE(luaL_dostring(L_, "ui.respond('x', 1)"), LUA_OK);
  lua_pop(L_, 1);
}

// A menu-bar loop in a process of its own, as the trace window runs: it takes
// mouse-downs (or, when told to, nothing at all) and records the choices.
std::vector<std::int32_t> gChoices;
// Set before the process starts; when false, the loop asks for events with mask 0 and leaves
// mouse-downs in the queue.
bool gTakeClicks = true;

// Takes events one tick at a time and asks the host after each whether to go on; an answer2 of -1
// ends the loop, and a last callback closes the process. Choices reach the test through gChoices.
void MenuLoopProcess() {
  for (;;) {
    EventRecord ev;
    WaitNextEvent(gTakeClicks ? std::uint16_t(everyEvent) : std::uint16_t(0), &ev, 1);
    if (ev.what == mouseDown) {
      WindowPtr w = nullptr;
      if (FindWindow(ev.where, &w) == inMenuBar) gChoices.push_back(MenuSelect(ev.where));
      // MenuSelect leaves the title hilited, so the loop has to clear it.
      HiliteMenu(0);
    }
    quill::HostBlock q{};
    q.answer1 = 1;
    hostsim::Host::Callback(-94, &q);
    if (q.answer2 == -1) break;
  }
  quill::HostBlock end{};
  hostsim::Host::Callback(-86, &end);
}

TEST_F(LuaUiTest, MenuWaitsForTheProcessThatRunsTheMenuBar) {
  Handle bar = GetNewMBar(11760);
  ASSERT_NE(bar, nullptr);
  SetMenuBar(bar);
  DisposeMenuBar(bar);
  for (bool take : {true, false}) {
    gChoices.clear();
    gTakeClicks = take;
    quill::HostBlock b{};
    b.ref = reinterpret_cast<void*>(&MenuLoopProcess);
    // The name is a length byte followed by its characters: 4, then "Menu".
    b.alpha[0] = 4;
    std::memcpy(b.alpha + 1, "Menu", 4);
    hostsim::Host::Callback(-85, &b);
    ASSERT_GT(b.answer1, 0);
    Run("taken = ui.menu(11761, 5)");
    lua_getglobal(L_, "taken");
    const bool taken = lua_toboolean(L_, -1);
    lua_pop(L_, 1);
    EXPECT_EQ(taken, take);
    if (take) {
      EXPECT_EQ(gChoices, std::vector<std::int32_t>{(11761 << 16) | 5}) << "taken before ui.menu answered";
    } else {
      EXPECT_TRUE(gChoices.empty());
      EXPECT_EQ(PendingMenuChoices(), 0) << "a choice nobody took is withdrawn";
    }
    // The loop process must end before the next pass, or it would go on taking clicks meant for
    // the new one. The flush drops mouse-downs that nobody took.
    host_.EndProcesses();
    FlushEvents(everyEvent, 0);
  }
}

}  // namespace
