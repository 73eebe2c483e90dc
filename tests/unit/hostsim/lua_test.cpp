// The Lua host API (host.*) on the real host, without the plug-in.
#include <gtest/gtest.h>

#include <cstring>

#include "hostsim/lua_api.h"
#include "toolbox/memory.h"

using namespace hostsim;
using quill::HostBlock;
using quill::VariableRecord;
using tb::Byte;

namespace {

// Drives the Lua side of the simulated host and checks both what scripts see and what the C++ Host
// holds afterwards. The fixture pairs a fresh Host with a fresh Lua state, and Lua globals set by
// one Run stay readable for later Run and Eval calls of the same test. Several tests come in from
// the other side: they fill a HostBlock as a plug-in would and pass it to the static
// Host::Callback, which finds the live Host by itself. LuaHostLifetime makes its own pair, because
// it has to close the state while the host lives on.
class LuaHost : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings s;
    // Both prefixes mark a shared variable, so "<>x" and "$x" name the same one;
    // PrefixedNamesAreSharedVariables relies on these two values.
    s.prefix1 = "<>";
    s.prefix2 = "$";
    host = std::make_unique<Host>(s);
    L = luaL_newstate();
    luaL_openlibs(L);
    OpenHostLibrary(L, *host);
  }
  void TearDown() override {
    // The library was opened on this host, and closing the state runs the finalizers of values
    // that scripts still hold, so the host has to outlive the state.
    lua_close(L);
    host.reset();
  }
  // Runs a chunk; returns "" or the error.
  std::string Run(const std::string& code) {
    // luaL_dostring compiles and runs, so a syntax error comes back the same way as a run-time
    // one. The code is passed as a C string and would end at a real NUL byte, which is why scripts
    // spell that byte as the Lua escape \0.
    if (luaL_dostring(L, code.c_str()) != LUA_OK) {
      std::string e = lua_tostring(L, -1);
      lua_pop(L, 1);
      return e;
    }
    return "";
  }
  std::string Eval(const std::string& expr) {
    // tostring makes nil, booleans and numbers comparable as text and ignores results after the
    // first, so pcall(host.block, 'x') gives just "true". An expression that returns no value at
    // all is an error here, not "nil".
    std::string code = "return tostring(" + expr + ")";
    if (luaL_dostring(L, code.c_str()) != LUA_OK) {
      // The prefix keeps a failure apart from a real result such as "false".
      std::string e = std::string("error: ") + lua_tostring(L, -1);
      lua_pop(L, 1);
      return e;
    }
    std::string r = lua_tostring(L, -1);
    lua_pop(L, 1);
    return r;
  }
  std::unique_ptr<Host> host;
  lua_State* L = nullptr;
};

}  // namespace

TEST_F(LuaHost, TablesRecordsAndSelection) {
  ASSERT_EQ(Run(R"(
    emp = host.table("Employees", {
      {"Name", "alpha", 20, indexed = true, unique = true, mandatory = true},
      {"Age", "integer", indexed = true}, {"Salary", "real"}, {"Hired", "date"},
      {"Notes", "text"}, {"Photo", "picture"} })
    host.create_record(emp); host.set_field(emp, "Name", "Ann"); host.set_field(emp, "Age", 41)
    host.set_field(emp, "Hired", "1999-01-05"); host.set_field(emp, "Photo", "\0\1\2")
    assert(host.save_record(emp))
    host.create_record(emp); host.set_field(emp, "Name", "Ann")
    ok, why = host.save_record(emp)
  )"), "");
  EXPECT_EQ(Eval("emp"), "1");
  // The second "Ann" breaks the unique rule on Name. save_record answers false and a reason
  // instead of raising, so the chunk itself still succeeds.
  EXPECT_EQ(Eval("ok"), "false");
  EXPECT_NE(Eval("why").find("unique"), std::string::npos);
  // The refused record is still the current one, so changing its Name is enough to save it as
  // record 2.
  EXPECT_EQ(Run("host.set_field(emp, 'Name', 'Bob'); assert(host.save_record(emp))"), "");
  EXPECT_EQ(Eval("#host.records(emp)"), "2");
  EXPECT_EQ(Eval("host.records(emp)[1].Hired"), "1999-01-05");
  // Hired was not set on the second record, and an unset date reads as all zeros.
  EXPECT_EQ(Eval("host.records(emp)[2].Hired"), "0000-00-00");
  EXPECT_EQ(Eval("#host.records(emp)[1].Photo"), "3");
  EXPECT_EQ(Eval("table.concat(host.selection(emp), ',')"), "1,2");
  // goto_record makes record 1 current, and the field reference on the next line reads from the
  // current record: without this step it would not be tied to Ann.
  EXPECT_EQ(Eval("host.goto_record(emp, 1) and host.field(emp, 'Age')"), "41");
  EXPECT_EQ(Eval("host.get('[Employees]Name')"), "Ann");
  // Going to a record that does not exist is an ordinary false, while an unknown field or field
  // kind below is a Lua error.
  EXPECT_EQ(Eval("host.goto_record(emp, 3)"), "false");
  EXPECT_NE(Run("host.field(emp, 'Nope')"), "");
  EXPECT_NE(Run("host.table('Bad', {{'X', 'nokind'}})"), "");
}

TEST_F(LuaHost, ScalarVariablesOfEveryKind) {
  ASSERT_EQ(Run(R"(
    host.var("vName", "text", "x")
    host.var("vReal", "real", 2.5)
    host.var("vDate", "date", "2020-02-29")
    host.var("vBool", "boolean", true)
    host.var("vInt", "integer", 12)
    host.var("vLong", "longint", 100000)
    host.var("vTime", "time", 3600)
    host.var("vStr", "string", 4, "abcdef")
    host.var("vAlpha", "alpha", 3, "xyz!")
    host.var("vBlob", "blob", "\0ab")
    host.var("vPic", "picture", "PNG")
  )"), "");
  EXPECT_EQ(host->VariableKind("vName"), quill::kText);
  EXPECT_EQ(Eval("host.get('vName')"), "x");
  EXPECT_EQ(Eval("host.get('vReal')"), "2.5");
  EXPECT_EQ(Eval("host.get('vDate')"), "2020-02-29");
  EXPECT_EQ(Eval("host.get('vBool')"), "true");
  EXPECT_EQ(Eval("host.get('vInt')"), "12");
  EXPECT_EQ(Eval("host.get('vLong')"), "100000");
  EXPECT_EQ(Eval("host.get('vTime')"), "3600");
  // The declared length cuts the value: 4 turns "abcdef" into "abcd", as 3 turns "xyz!" into "xyz"
  // for the alpha variable, which is stored under the same kind as a string.
  EXPECT_EQ(Eval("host.get('vStr')"), "abcd");
  EXPECT_EQ(host->VariableKind("vAlpha"), quill::kString);
  EXPECT_EQ(Eval("host.get('vAlpha')"), "xyz");
  EXPECT_EQ(Eval("#host.get('vBlob')"), "3");
  EXPECT_EQ(host->VariableKind("vBlob"), quill::kRawBlock);
  EXPECT_EQ(Eval("host.get('vNothing')"), "nil");
  // Dates are given as year-month-day; another layout is refused, not reinterpreted.
  EXPECT_NE(Run("host.var('vD', 'date', '31/12/1999')"), "");

  // Setting an existing variable keeps its kind and length. A new name takes its kind from the Lua
  // value: the integer 5 becomes a longint, 0.5 a real.
  ASSERT_EQ(Run("host.set('vStr', 'zzzzzz'); host.set('vNew', 5); host.set('vF', 0.5)"), "");
  EXPECT_EQ(Eval("host.get('vStr')"), "zzzz");  // keeps its maximum length
  EXPECT_EQ(host->VariableKind("vNew"), quill::kLongInt);
  EXPECT_EQ(host->VariableKind("vF"), quill::kReal);
}

TEST_F(LuaHost, ArraysWithElementZeroAndCurrent) {
  ASSERT_EQ(Run(R"(
    host.array("aNames", "string[]", 40)
    host.array("aR", "real[]", {1.5, 2.5, [0] = 0.5, current = 2})
    host.array("aB", "boolean[]", {true, false, true})
    host.array("aT", "text[]", {"one", "two"})
    host.array("aD", "date[]", {"2001-02-03"})
  )"), "");
  EXPECT_EQ(Eval("host.size('aNames')"), "0");
  EXPECT_EQ(host->GetArray("aNames").width, 40);
  // Element 0 is not counted: {1.5, 2.5, [0] = 0.5} has n = 2, and the zero element is read by its
  // own index.
  EXPECT_EQ(Eval("host.get('aR').n"), "2");
  EXPECT_EQ(Eval("host.get('aR').current"), "2");
  EXPECT_EQ(Eval("host.get('aR')[0]"), "0.5");
  EXPECT_EQ(Eval("host.get('aR')[2]"), "2.5");
  EXPECT_EQ(Eval("host.get('aB')[3]"), "true");
  EXPECT_EQ(Eval("host.get('aT')[2]"), "two");
  EXPECT_EQ(Eval("host.get('aD')[1]"), "2001-02-03");
  ASSERT_EQ(Run("host.set('aNames', {'a', 'b', 'c'})"), "");
  EXPECT_EQ(Eval("host.size('aNames')"), "3");
  EXPECT_EQ(host->GetArray("aNames").width, 40);  // the element size stays
  EXPECT_NE(Run("host.array('aX', 'complex[]')"), "");
  // A plain table does not say what kind its elements are, so set needs an array that already
  // exists.
  EXPECT_NE(Run("host.set('vUndefinedArray', {1, 2})"), "");
  EXPECT_NE(Run("host.set('aNames', {n = -1})"), "");
  EXPECT_NE(Run("host.set('aNames', {n = 1e12})"), "");
  EXPECT_EQ(Eval("host.size('aNames')"), "3");  // unchanged by the refused values
}

TEST_F(LuaHost, PrefixedNamesAreSharedVariables) {
  ASSERT_EQ(Run("host.var('<>x', 'longint', 3); host.var('x', 'longint', 4)"), "");
  // Command 125 finds "x" shared, command 19 the process variable.
  HostBlock b{};
  // Names carry their length in the first byte, with no terminator.
  b.name[0] = 1;
  b.name[1] = 'x';
  VariableRecord r{};
  b.ref = &r;
  // Callback takes the command number negated, and the answer lands in the record that b.ref
  // points to, so r is overwritten by the second call.
  Host::Callback(-125, &b);
  EXPECT_EQ(r.v.longValue, 3);
  Host::Callback(-19, &b);
  EXPECT_EQ(r.v.longValue, 4);
  EXPECT_EQ(Eval("host.get('$x')"), "3");
}

TEST_F(LuaHost, MethodCalledThroughOneEighteen) {
  ASSERT_EQ(Run(R"(
    calls = {}
    n = host.method("OnError", function(code, kind, message, info, sqlstate)
      calls[#calls + 1] = table.concat({code, kind, message, info, sqlstate}, "|")
      return 1
    end)
  )"), "");
  EXPECT_EQ(Eval("n"), "1");
  EXPECT_EQ(host->MethodNumber("OnError"), 1);

  // Slot 0 receives the method's result and the arguments follow from slot 1; the last of the
  // seven stays cleared.
  tb::Handle slots = tb::NewHandleClear(7 * quill::kVariableRecordSize);
  // Slots are kVariableRecordSize bytes apart, which need not equal sizeof(VariableRecord). The
  // address is worked out from *slots on each use, so no pointer is kept across the allocations
  // below.
  auto slot = [&](int i) { return reinterpret_cast<VariableRecord*>(*slots + i * quill::kVariableRecordSize); };
  slot(0)->kind = quill::kUndefined;
  slot(1)->kind = quill::kLongInt;
  slot(1)->v.longValue = 1014;
  slot(2)->kind = quill::kLongInt;
  slot(2)->v.longValue = 200;
  tb::Handle msg = tb::NewHandle(3);
  std::memcpy(*msg, "bad", 3);
  slot(3)->kind = quill::kText;
  // A text value is a length and a handle to bytes without a terminator.
  slot(3)->v.text = {3, msg};
  slot(4)->kind = quill::kLongInt;
  slot(4)->v.longValue = 0;
  tb::Handle st = tb::NewHandle(5);
  std::memcpy(*st, "S1000", 5);
  slot(5)->kind = quill::kText;
  slot(5)->v.text = {5, st};
  HostBlock call{};
  // answer1 is the method's number, as host.method returned it, and answer2 the number of
  // arguments.
  call.answer1 = 1;
  call.answer2 = 5;
  call.ref = slots;
  Host::Callback(-118, &call);
  EXPECT_EQ(call.error, 0);
  EXPECT_EQ(Eval("calls[1]"), "1014|200|bad|0|S1000");
  // The slot went in as undefined, so both its kind and its value come from the integer the Lua
  // function returned.
  EXPECT_EQ(slot(0)->kind, quill::kLongInt);
  EXPECT_EQ(slot(0)->v.longValue, 1);
  tb::DisposeHandle(slots);
}

// Host text has a 16-bit length: a longer Lua string stored as text (variable,
// field, text array element) is a Lua error naming the limit, never a text the
// plug-in would read cut short. Blobs and pictures have no such limit.
struct TextStoreCase {
  const char* name;
  const char* code;  // with s, a string of n bytes
  // Makes a failing case print its Lua code instead of the bytes of the struct.
  friend void PrintTo(const TextStoreCase& c, std::ostream* os) { *os << c.code; }
};

class LuaHostTextLimit : public LuaHost, public ::testing::WithParamInterface<TextStoreCase> {};

TEST_P(LuaHostTextLimit, LongerThanSixtyFiveThousandFiveHundredThirtyFiveBytesIsRefused) {
  ASSERT_EQ(Run("t = host.table('T', {{'Notes', 'text'}, {'Data', 'blob'}}); host.create_record(t)"), "");
  // 65535 is the largest 16-bit length. Cut to 16 bits, 65536 would become 0 and 70000 would
  // become 4464, so both would pass for valid shorter texts.
  for (int n : {65535, 65536, 70000}) {
    SCOPED_TRACE(n);
    ASSERT_EQ(Run("s = string.rep('x', " + std::to_string(n) + ")"), "");
    // The case runs three times in one Lua state, so its code must stand repetition. SetNew adds
    // #s to the name for this reason: "vNew65535" and "vNew65536" are both new variables.
    const std::string error = Run(GetParam().code);
    if (n <= 65535) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find("longer than the host's limit of 65535 bytes"), std::string::npos) << error;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    LuaHost, LuaHostTextLimit,
    ::testing::Values(TextStoreCase{"Var", "host.var('vT', 'text', s)"},
                      TextStoreCase{"SetExisting", "host.var('vT2', 'text', ''); host.set('vT2', s)"},
                      TextStoreCase{"SetNew", "host.set('vNew' .. #s, s)"},
                      TextStoreCase{"Field", "host.set_field(t, 'Notes', s)"},
                      TextStoreCase{"FieldReference", "host.set('[T]Notes', s)"},
                      TextStoreCase{"TextArray", "host.array('aT', 'text[]', {'a', s})"},
                      TextStoreCase{"TextArraySet", "host.array('aT2', 'text[]'); host.set('aT2', {s})"},
                      TextStoreCase{"BlockAsText", "host.var('vT3', 'text', host.block(s))"}),
    [](const auto& info) { return info.param.name; });

TEST_F(LuaHost, BlobsAndPicturesTakeMoreThanSixtyFiveThousandFiveHundredThirtyFiveBytes) {
  ASSERT_EQ(Run("s = string.rep('x', 70000); host.var('vB', 'blob', s); host.var('vP', 'picture', s)"), "");
  EXPECT_EQ(Eval("#host.get('vB')"), "70000");
  EXPECT_EQ(Eval("#host.get('vP')"), "70000");
}

TEST_F(LuaHost, LiveHandlesAndFailAlloc) {
  ASSERT_EQ(Run("h0, p0 = host.live_handles(); b = host.block('abc'); h1, p1 = host.live_handles()"), "");
  // b is a global and cannot be collected, so its one handle is still live here and h0 is one less
  // than the present count.
  EXPECT_EQ(Eval("h0"), std::to_string(tb::memdebug::LiveHandles() - 1));
  EXPECT_EQ(Eval("p0"), std::to_string(tb::memdebug::LivePointers()));
  EXPECT_EQ(Eval("h1 - h0"), "1");
  EXPECT_EQ(Eval("p1 - p0"), "0");
  // Armed for the second allocation from now; the answer is what was pending.
  EXPECT_EQ(Eval("host.fail_alloc(2)"), "0");
  EXPECT_EQ(Eval("pcall(host.block, 'x')"), "true");
  // The failure strikes once: the first block used up one allocation, this one is the second, and
  // the next succeeds again.
  EXPECT_EQ(Eval("pcall(host.block, 'y')"), "false");
  EXPECT_EQ(Eval("pcall(host.block, 'z')"), "true");
  EXPECT_EQ(Eval("host.fail_alloc(5)"), "0");
  // Zero disarms the failure and hands back the 5 that had not been used up.
  EXPECT_EQ(Eval("host.fail_alloc(0)"), "5");
  EXPECT_NE(Run("host.fail_alloc(-1)"), "");
}

TEST_F(LuaHost, Blocks) {
  EXPECT_EQ(Eval("host.block('abc'):size()"), "3");
  EXPECT_EQ(Eval("host.block('a\\0b'):bytes() == 'a\\0b'"), "true");
  EXPECT_EQ(Eval("#host.block()"), "0");
}

namespace {
// A process routine takes no parameters, so the test hands it the slots through this global.
tb::Handle gProcessSlots = nullptr;
void CallMethodFromProcess() {
  HostBlock call{};
  call.answer1 = 1;
  call.answer2 = 1;
  call.ref = gProcessSlots;
  Host::Callback(-118, &call);
  HostBlock end{};
  // Command 86 announces the end of the process; the test then expects no live process.
  Host::Callback(-86, &end);
}
}  // namespace

TEST_F(LuaHost, MethodRunsInAnotherProcess) {
  ASSERT_EQ(Run("seen = nil; host.method('M', function(x) seen = x; return x * 2 end)"), "");
  gProcessSlots = tb::NewHandleClear(2 * quill::kVariableRecordSize);
  auto* s1 = reinterpret_cast<VariableRecord*>(*gProcessSlots + quill::kVariableRecordSize);
  s1->kind = quill::kLongInt;
  s1->v.longValue = 21;
  HostBlock start{};
  start.ref = reinterpret_cast<void*>(&CallMethodFromProcess);
  Host::Callback(-85, &start);
  // The answer is the number of the new process; the main one is number 1.
  ASSERT_EQ(start.answer1, 2);
  EXPECT_EQ(Eval("seen"), "nil");  // not run before the script gives a turn
  ASSERT_EQ(Run("host.yield()"), "");
  EXPECT_EQ(Eval("seen"), "21");
  EXPECT_EQ(reinterpret_cast<VariableRecord*>(*gProcessSlots)->v.longValue, 42);
  EXPECT_EQ(Eval("host.processes()"), "0");
  tb::DisposeHandle(gProcessSlots);
}

TEST_F(LuaHost, Settings) {
  // setting returns the value from before the change, so the new one is checked on the host
  // itself.
  EXPECT_EQ(Eval("host.setting('host_info', 99)"), "0");
  EXPECT_EQ(host->settings().hostInfoValue, 99);
  EXPECT_EQ(Eval("host.setting('decimal_comma', true)"), "false");
  EXPECT_TRUE(host->settings().decimalComma);
  EXPECT_EQ(Eval("host.setting('host_version')"), "1536");
  EXPECT_NE(Run("host.setting('host_version', 5)"), "");  // fixed at start-up
  EXPECT_NE(Run("host.setting('nonsense')"), "");
}

TEST_F(LuaHost, HostStatementsOfCommandThirtyRunAsLua) {
  tb::Handle blk = tb::NewHandle(0);
  std::string code = "ran = (ran or 0) + 1";
  // The handle starts empty and PtrAndHand appends the code, so its size is the exact length of
  // the statement.
  tb::PtrAndHand(code.data(), blk, tb::Size(code.size()));
  HostBlock b{};
  b.ref = blk;
  Host::Callback(-30, &b);
  // The second run sees the global left by the first, which shows that both run in the fixture's
  // Lua state.
  Host::Callback(-30, &b);
  EXPECT_EQ(b.error, 0);
  EXPECT_EQ(Eval("ran"), "2");
  ASSERT_EQ(host->RunBlocks().size(), 2u);
  EXPECT_EQ(host->RunBlocks()[0], code);
  tb::DisposeHandle(blk);
}

TEST(LuaHostLifetime, MethodsOutlivingTheStateDoNothing) {
  Host host;
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  OpenHostLibrary(L, host);
  ASSERT_EQ(luaL_dostring(L, "host.method('M', function() return 5 end)"), LUA_OK);
  lua_close(L);
  tb::Handle slots = tb::NewHandleClear(quill::kVariableRecordSize);
  HostBlock call{};
  call.answer1 = 1;
  call.ref = slots;
  Host::Callback(-118, &call);  // must not touch the closed state
  // The slot is still cleared: a method that had run would have stored a number and its kind here.
  EXPECT_EQ(reinterpret_cast<VariableRecord*>(*slots)->kind, 0);
  tb::Handle blk = tb::NewHandle(1);
  **blk = 'x';
  HostBlock run{};
  run.ref = blk;
  Host::Callback(-30, &run);
  // The block is recorded even though no Lua state is left to run it.
  EXPECT_EQ(host.RunBlocks().size(), 1u);
  tb::DisposeHandle(blk);
  tb::DisposeHandle(slots);
}

TEST_F(LuaHost, FieldsDescribeTheStructure) {
  ASSERT_EQ(Run(R"(
    t = host.table("Staff", {
      {"Name", "alpha", 20, indexed = true, unique = true, mandatory = true},
      {"Age", "integer", indexed = true}, {"Notes", "text"}, {"Data", "blob"} })
    f = host.fields("Staff")
  )"), "");
  EXPECT_EQ(Eval("#f"), "4");
  EXPECT_EQ(Eval("f[1].name .. ' ' .. f[1].kind .. ' ' .. f[1].alpha"), "Name alpha 20");
  EXPECT_EQ(Eval("tostring(f[1].indexed) .. tostring(f[1].unique) .. tostring(f[1].mandatory)"), "truetruetrue");
  // Flags left out of the definition read as false, and alpha is 0 for a kind without a declared
  // length.
  EXPECT_EQ(Eval("f[2].kind .. ' ' .. f[2].alpha .. ' ' .. tostring(f[2].unique)"), "integer 0 false");
  EXPECT_EQ(Eval("f[3].kind .. f[4].kind"), "textblob");
  EXPECT_EQ(Eval("#host.fields(t)"), "4");
  EXPECT_NE(Run("host.fields('Nope')"), "");
}
