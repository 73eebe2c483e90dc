// The Lua host API of quillhost: host.* and one global per plug-in command.
#include "hostsim/lua_api.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host_internal.h"
#include "toolbox/memory.h"

namespace hostsim {

using tb::Handle;

namespace {

// Binds a Host to a Lua state: scripts reach it through the functions in the global table "host"
// and through one global per plug-in command. Lua arguments are converted to Values or Args, the
// Host does the work, and its answers are pushed back as Lua values. The bound functions carry the
// Host's address as an upvalue, so the Host must outlive their calls. Control also runs the other
// way: methods and host statements held by the Host call back into the main Lua thread, guarded by
// a shared flag. OpenHostLibrary sets up that flag and the block metatable, so it has to run
// before methods are defined or blocks are pushed.
constexpr const char* kBlockMeta = "quillhost.block";
// Counts methods and host statements that failed. Such errors are printed and swallowed, so this
// counter, read through LuaMethodErrors, is how a caller learns of them after the script itself
// ended well.
int gMethodErrors = 0;

// The list is a function-local static, so it is built on first use and can take registrations made
// during another file's static initialisation, whatever the order.
std::vector<LuaExtension>& Extensions() {
  static std::vector<LuaExtension> list;
  return list;
}

// The Lua state's life as the host's callbacks see it: methods and the block
// runner that outlive the state (the host may still be asked to run them at
// plug-in shut-down) find the flag cleared and do nothing.
constexpr const char* kAnchorKey = "quillhost.anchor";
// Lua frees userdata memory without running C++ destructors. The shared_ptr therefore lives on the
// heap and AnchorGc deletes it.
struct Anchor {
  std::shared_ptr<bool>* alive;
};

// Runs when Lua collects the anchor, at the latest when the state closes. The callbacks hold their
// own copies of the shared_ptr, so the bool outlives this delete and they can still read false
// from it. Nulling the pointer makes a second run harmless.
int AnchorGc(lua_State* L) {
  auto* a = static_cast<Anchor*>(lua_touserdata(L, 1));
  if (a->alive) {
    **a->alive = false;
    delete a->alive;
    a->alive = nullptr;
  }
  return 0;
}

// Answers a copy of the state's flag. With no anchor in the registry it answers a fresh flag that
// is already false, so a callback made too early would never run; OpenHostLibrary stores the
// anchor before it asks.
std::shared_ptr<bool> StateAlive(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kAnchorKey);
  auto* a = static_cast<Anchor*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return a && a->alive ? *a->alive : std::make_shared<bool>(false);
}

// Upvalue 1 belongs to the C function Lua is running, so this works only in functions bound with
// the Host as their first upvalue, and in helpers they call directly.
Host& HostOf(lua_State* L) { return *static_cast<Host*>(lua_touserdata(L, lua_upvalueindex(1))); }

// --- blocks -------------------------------------------------------------------

struct BlockBox {
  // Owned by the userdata until BlockGc. The Toolbox may already have disposed of the handle while
  // a script still holds the block, so the pointer alone does not prove that there is memory
  // behind it.
  Handle h;
};

// The Lua value takes over h: from here on garbage collection decides when it is disposed of, so
// the caller must not dispose of it as well.
void PushBlock(lua_State* L, Handle h) {
  auto* box = static_cast<BlockBox*>(lua_newuserdatauv(L, sizeof(BlockBox), 0));
  box->h = h;
  luaL_setmetatable(L, kBlockMeta);
}

// Answers null for any other Lua value instead of raising an error, so callers can try for a block
// first and then fall back to a string or their own message.
BlockBox* TestBlock(lua_State* L, int idx) { return static_cast<BlockBox*>(luaL_testudata(L, idx, kBlockMeta)); }

int BlockGc(lua_State* L) {
  auto* b = static_cast<BlockBox*>(luaL_checkudata(L, 1, kBlockMeta));
  DisposeLive(b->h);
  b->h = nullptr;
  return 0;
}
int BlockBytesL(lua_State* L) {
  auto* b = static_cast<BlockBox*>(luaL_checkudata(L, 1, kBlockMeta));
  std::string s = BlockBytes(b->h);
  lua_pushlstring(L, s.data(), s.size());
  return 1;
}
int BlockSizeL(lua_State* L) {
  auto* b = static_cast<BlockBox*>(luaL_checkudata(L, 1, kBlockMeta));
  // A null or no longer live handle counts as size 0, so GetHandleSize is asked only about live
  // memory. This serves both #block and block:size().
  lua_pushinteger(L, b->h && tb::memdebug::IsLiveHandle(b->h) ? lua_Integer(tb::GetHandleSize(b->h)) : 0);
  return 1;
}

// --- kinds ----------------------------------------------------------------------

struct KindName {
  const char* name;
  ValueKind kind;
};
// Searched both ways: ParseKind goes from name to kind, HostFields from kind to name. A name added
// here becomes valid for variables at once, and for fields too unless HostTable refuses its kind.
const KindName kScalarKinds[] = {
    {"alpha", quill::kAlpha},     {"real", quill::kReal},       {"text", quill::kText},
    {"picture", quill::kPicture}, {"date", quill::kDate},       {"boolean", quill::kBoolean},
    {"integer", quill::kInteger}, {"longint", quill::kLongInt}, {"time", quill::kTime},
    {"string", quill::kString},   {"blob", quill::kRawBlock},   {"block", quill::kBlockVar},
};
const KindName kArrayKinds[] = {
    {"real[]", quill::kRealArray},       {"integer[]", quill::kIntegerArray}, {"longint[]", quill::kLongIntArray},
    {"date[]", quill::kDateArray},       {"text[]", quill::kTextArray},       {"string[]", quill::kStringArray},
    {"boolean[]", quill::kBooleanArray}, {"picture[]", quill::kPictureArray},
};

// "string(40)" -> kind string, width 40.
bool ParseKind(const std::string& text, bool array, ValueKind* kind, int* width) {
  // For "string(40)" the bracket is at 6, atoi reads "40)" and stops at the bracket with 40, and
  // the name shrinks to "string". Without a width in the text *width is left alone, so callers set
  // it to 0 first. *kind is set only when the answer is true.
  std::string name = text;
  size_t open = name.find('(');
  if (open != std::string::npos && name.back() == ')') {
    *width = std::atoi(name.substr(open + 1).c_str());
    name = name.substr(0, open) + name.substr(name.find(')') + 1);
    if (name.size() >= 2 && name.substr(name.size() - 2) == "[]" && !array) return false;
  }
  if (array) {
    // "string(40)[]" was turned into "string[]" above.
    for (const auto& k : kArrayKinds)
      if (name == k.name) {
        *kind = k.kind;
        return true;
      }
    return false;
  }
  for (const auto& k : kScalarKinds)
    if (name == k.name) {
      *kind = k.kind;
      return true;
    }
  return false;
}

// --- values ------------------------------------------------------------------------

void PushValue(lua_State* L, const Value& v) {
  // Pushes exactly one Lua value whatever the kind, nil for kinds not listed. Callers rely on
  // this, since they follow it with a call that pops one value or return it as a single result.
  switch (v.kind) {
    case quill::kReal: lua_pushnumber(L, v.number); break;
    case quill::kInteger:
    case quill::kLongInt:
    case quill::kTime: lua_pushinteger(L, v.integer); break;
    case quill::kBoolean: lua_pushboolean(L, v.integer != 0); break;
    case quill::kDate: {
      std::string s = DateText(v.date);
      lua_pushlstring(L, s.data(), s.size());
      break;
    }
    case quill::kAlpha:
    case quill::kString:
    case quill::kText:
    case quill::kPicture:
    case quill::kBlockVar:
    case quill::kRawBlock: lua_pushlstring(L, v.bytes.data(), v.bytes.size()); break;
    default: lua_pushnil(L); break;
  }
}

lua_Integer CheckInteger(lua_State* L, int idx) {
  // Booleans come first because lua_tointegerx does not take them as numbers. It does take numeric
  // strings, so "3" passes here as 3.
  if (lua_isboolean(L, idx)) return lua_toboolean(L, idx);
  int isnum = 0;
  lua_Integer i = lua_tointegerx(L, idx, &isnum);
  if (isnum) return i;
  if (lua_type(L, idx) == LUA_TNUMBER) {
    // Fractions round down, not towards zero: 2.7 gives 2 and -2.7 gives -3. The range test keeps
    // the cast inside 64 bits; NaN fails both comparisons and ends in the error as well.
    double d = std::floor(lua_tonumber(L, idx));
    if (d >= -9.0e18 && d <= 9.0e18) return lua_Integer(d);
    return luaL_error(L, "number %f has no integer value", lua_tonumber(L, idx));
  }
  return luaL_error(L, "integer expected, got %s", luaL_typename(L, idx));
}

// The Lua value at idx as a value of `kind` (nil gives the empty value).
Value ToValue(lua_State* L, int idx, ValueKind kind, int width) {
  Value v;
  v.kind = kind;
  v.width = std::int16_t(width);
  // A missing argument and an explicit nil are treated alike. Strings still get a usable width,
  // 255 when none was given, so an empty variable can be filled later.
  if (lua_isnoneornil(L, idx)) {
    if (kind == quill::kString || kind == quill::kAlpha) v.width = std::int16_t(width > 0 ? width : 255);
    return v;
  }
  switch (kind) {
    case quill::kReal: v.number = luaL_checknumber(L, idx); break;
    // The cast keeps the low 16 bits, so 40000 is stored as -25536. Longint and time values are
    // cut to 32 bits in the same way.
    case quill::kInteger: v.integer = std::int16_t(CheckInteger(L, idx)); break;
    case quill::kLongInt:
    case quill::kTime: v.integer = std::int32_t(CheckInteger(L, idx)); break;
    // Numbers follow the host's idea of truth, not Lua's: 0 becomes false, although Lua itself
    // treats 0 as true.
    case quill::kBoolean: v.integer = lua_isboolean(L, idx) ? lua_toboolean(L, idx) : (CheckInteger(L, idx) != 0); break;
    case quill::kDate: {
      auto d = ParseDate(luaL_checkstring(L, idx));
      if (!d) luaL_error(L, "date expected as YYYY-MM-DD, got '%s'", lua_tostring(L, idx));
      v.date = *d;
      break;
    }
    default: {
      size_t n = 0;
      const char* s = nullptr;
      BlockBox* b = TestBlock(L, idx);
      // Only the length is taken at first, so the limit for texts is tested before any bytes are
      // copied: 65535 bytes pass, 65536 raise the error. Lengths are explicit throughout, so zero
      // bytes inside a string survive.
      if (b) n = size_t(tb::GetHandleSize(b->h));
      else s = luaL_checklstring(L, idx, &n);
      // Host text has a 16-bit length; a longer text would be read cut short.
      if (kind == quill::kText && n > 0xFFFF)
        luaL_error(L, "a text of %d bytes is longer than the host's limit of 65535 bytes", int(n));
      if (b) {
        v.bytes = BlockBytes(b->h);
        break;
      }
      v.bytes.assign(s, n);
      if (kind == quill::kString || kind == quill::kAlpha) {
        v.width = std::int16_t(width > 0 ? width : 255);
        v.bytes.resize(Utf8Fit(v.bytes, size_t(v.width)));
      }
      break;
    }
  }
  return v;
}

// A Lua value's natural kind, for a variable that does not exist yet.
ValueKind InferKind(lua_State* L, int idx) {
  // Asked by HostSet only when the name has no kind yet. Lua's number subtype decides: 3 gives a
  // longint, 3.0 a real. Undefined means there is no natural kind, which HostSet turns into an
  // error.
  switch (lua_type(L, idx)) {
    case LUA_TBOOLEAN: return quill::kBoolean;
    case LUA_TNUMBER: return lua_isinteger(L, idx) ? quill::kLongInt : quill::kReal;
    case LUA_TUSERDATA: return TestBlock(L, idx) ? quill::kRawBlock : quill::kUndefined;
    case LUA_TSTRING: return quill::kText;
    default: return quill::kUndefined;
  }
}

void PushArray(lua_State* L, const ArrayValue& a) {
  // The three hash slots are for index 0, "n" and "current"; the elements from 1 on fit the array
  // part. Element 0 is passed along too, so a table from here can go back through ToArray without
  // losing it.
  lua_createtable(L, a.count(), 3);
  for (size_t i = 0; i < a.elements.size(); ++i) {
    PushValue(L, a.elements[i]);
    lua_rawseti(L, -2, lua_Integer(i));
  }
  lua_pushinteger(L, a.count());
  lua_setfield(L, -2, "n");
  lua_pushinteger(L, a.current);
  lua_setfield(L, -2, "current");
}

ArrayValue ToArray(lua_State* L, int idx, ValueKind kind, int width) {
  // A relative index such as -1 would point elsewhere as soon as the code below pushes something,
  // so it is made absolute first.
  idx = lua_absindex(L, idx);
  luaL_checktype(L, idx, LUA_TTABLE);
  ArrayValue a;
  a.kind = kind;
  a.width = std::int16_t(width);
  ValueKind ek = ElementKind(kind);
  lua_Integer n = luaL_len(L, idx);
  // An explicit "n" overrides the length operator, so arrays may have gaps or empty elements at
  // the end. {"a", "b"} gives n = 2, while {"a", n = 5} gives five elements of which four are
  // empty.
  if (lua_getfield(L, idx, "n") == LUA_TNUMBER) n = lua_tointeger(L, -1);
  lua_pop(L, 1);
  constexpr lua_Integer kMaxElements = 1 << 24;
  // Tested before the resize, so a negative or huge "n" ends in a Lua error and not in an enormous
  // allocation. The limit is 16777216 elements.
  if (n < 0 || n > kMaxElements) luaL_error(L, "an array of %I elements (0 to %I allowed)", n, kMaxElements);
  // One more than n because element 0 is stored as well: n = 2 makes three entries, and entry 0 is
  // empty unless the script set t[0].
  a.elements.resize(size_t(n) + 1);
  for (lua_Integer i = 0; i <= n; ++i) {
    lua_rawgeti(L, idx, i);
    a.elements[size_t(i)] = ToValue(L, -1, ek, width);
    lua_pop(L, 1);
  }
  if (lua_getfield(L, idx, "current") == LUA_TNUMBER) a.current = std::int16_t(lua_tointeger(L, -1));
  lua_pop(L, 1);
  return a;
}

// Answers only numbers of existing tables, since luaL_error does not return; callers may therefore
// dereference host.Fields(t) without a test. A string is always taken as a name, so "3" looks for
// a table called 3.
int TableArg(lua_State* L, Host& host, int idx) {
  if (lua_type(L, idx) == LUA_TSTRING) {
    int t = host.TableNumber(lua_tostring(L, idx));
    if (!t) luaL_error(L, "no table %s", lua_tostring(L, idx));
    return t;
  }
  int t = int(luaL_checkinteger(L, idx));
  if (!host.Fields(t)) luaL_error(L, "no table %d", t);
  return t;
}

// The table number must already have passed TableArg, because the field list is dereferenced here
// without a test. The answer lies between 1 and the number of fields, so callers index the list
// with f - 1.
int FieldArg(lua_State* L, Host& host, int table, int idx) {
  if (lua_type(L, idx) == LUA_TSTRING) {
    int f = host.FieldNumber(table, lua_tostring(L, idx));
    if (!f) luaL_error(L, "no field %s in table %s", lua_tostring(L, idx), host.TableName(table).c_str());
    return f;
  }
  int f = int(luaL_checkinteger(L, idx));
  if (f < 1 || f > int(host.Fields(table)->size())) luaL_error(L, "no field %d", f);
  return f;
}

// "[Table]Field" -> table and field numbers (0 when it is not one).
bool SplitFieldRef(Host& host, const std::string& s, int* table, int* field) {
  // "[People]Name" has its closing bracket at 7, which gives table "People" and field "Name". If
  // the table or the field is unknown the answer is false too, and host.get and host.set then take
  // the whole text as a variable name. Read *table and *field only after true.
  if (s.size() < 3 || s[0] != '[') return false;
  size_t close = s.find(']');
  if (close == std::string::npos) return false;
  *table = host.TableNumber(s.substr(1, close - 1));
  *field = *table ? host.FieldNumber(*table, s.substr(close + 1)) : 0;
  return *table && *field;
}

// --- host.* -------------------------------------------------------------------------

int HostTable(lua_State* L) {
  Host& host = HostOf(L);
  const char* name = luaL_checkstring(L, 1);
  luaL_checktype(L, 2, LUA_TTABLE);
  std::vector<FieldDef> fields;
  lua_Integer n = luaL_len(L, 2);
  for (lua_Integer i = 1; i <= n; ++i) {
    lua_rawgeti(L, 2, i);
    // The absolute index of this field's entry. The values read from it pile up above and are
    // dropped together by lua_settop(def - 1), which also removes the entry before the next round.
    int def = lua_gettop(L);
    luaL_checktype(L, def, LUA_TTABLE);
    FieldDef f;
    lua_rawgeti(L, def, 1);
    f.name = luaL_checkstring(L, -1);
    lua_rawgeti(L, def, 2);
    int width = 0;
    // String and block are kinds for variables only, so they are refused here although ParseKind
    // knows them. The kind's text is still on top of the stack for the message.
    if (!ParseKind(luaL_checkstring(L, -1), false, &f.kind, &width) || f.kind == quill::kString ||
        f.kind == quill::kBlockVar)
      return luaL_error(L, "field %s: unknown field kind %s", f.name.c_str(), lua_tostring(L, -1));
    lua_rawgeti(L, def, 3);
    // A third entry beats the width in the kind: {"Name", "alpha(20)", 30} gives 30. With neither
    // an alpha field gets 80, and other kinds store 0.
    if (lua_isinteger(L, -1)) width = int(lua_tointeger(L, -1));
    f.alphaLength = std::int16_t(f.kind == quill::kAlpha ? (width > 0 ? width : 80) : 0);
    lua_getfield(L, def, "indexed");
    f.indexed = lua_toboolean(L, -1);
    lua_getfield(L, def, "unique");
    f.unique = lua_toboolean(L, -1);
    lua_getfield(L, def, "mandatory");
    f.mandatory = lua_toboolean(L, -1);
    lua_settop(L, def - 1);
    fields.push_back(f);
  }
  int t = host.CreateTable(name, fields);
  if (!t) return luaL_error(L, "cannot create table %s (empty, too long or existing name, or a bad field)", name);
  lua_pushinteger(L, t);
  return 1;
}

// host.fields(t): the table's fields as {name, kind, alpha, indexed, unique,
// mandatory}; kind by its name in host.table's list ("refused" for kind 7).
int HostFields(lua_State* L) {
  Host& host = HostOf(L);
  const int t = TableArg(L, host, 1);
  const auto* fields = host.Fields(t);
  lua_createtable(L, int(fields->size()), 0);
  int i = 0;
  for (const FieldDef& f : *fields) {
    lua_createtable(L, 0, 6);
    lua_pushstring(L, f.name.c_str());
    lua_setfield(L, -2, "name");
    const char* kind = f.kind == quill::kRefused ? "refused" : "?";
    for (const auto& k : kScalarKinds)
      if (k.kind == f.kind) kind = k.name;
    lua_pushstring(L, kind);
    lua_setfield(L, -2, "kind");
    lua_pushinteger(L, f.alphaLength);
    lua_setfield(L, -2, "alpha");
    lua_pushboolean(L, f.indexed);
    lua_setfield(L, -2, "indexed");
    lua_pushboolean(L, f.unique);
    lua_setfield(L, -2, "unique");
    lua_pushboolean(L, f.mandatory);
    lua_setfield(L, -2, "mandatory");
    lua_rawseti(L, -2, ++i);
  }
  return 1;
}

int HostCreateRecord(lua_State* L) {
  Host& host = HostOf(L);
  lua_pushboolean(L, host.CreateRecord(TableArg(L, host, 1)));
  return 1;
}

int HostSaveRecord(lua_State* L) {
  Host& host = HostOf(L);
  std::string why;
  bool ok = host.SaveRecord(TableArg(L, host, 1), &why);
  // Success gives true alone, failure gives false and the reason, so a script can wrap the call in
  // assert and see the host's own text.
  lua_pushboolean(L, ok);
  if (ok) return 1;
  lua_pushstring(L, why.c_str());
  return 2;
}

int HostSetField(lua_State* L) {
  Host& host = HostOf(L);
  int t = TableArg(L, host, 1);
  int f = FieldArg(L, host, t, 2);
  const FieldDef& def = (*host.Fields(t))[f - 1];
  // The field's definition picks the conversion, so the host receives a value that already has the
  // field's kind and, for alpha fields, its width.
  if (!host.SetField(t, f, ToValue(L, 3, def.kind, def.alphaLength)))
    return luaL_error(L, "table %s has no current record", host.TableName(t).c_str());
  return 0;
}

int HostField(lua_State* L) {
  Host& host = HostOf(L);
  int t = TableArg(L, host, 1);
  int f = FieldArg(L, host, t, 2);
  PushValue(L, host.GetField(t, f));
  return 1;
}

int HostSelection(lua_State* L) {
  Host& host = HostOf(L);
  std::vector<int> sel = host.Selection(TableArg(L, host, 1));
  lua_createtable(L, int(sel.size()), 0);
  for (size_t i = 0; i < sel.size(); ++i) {
    lua_pushinteger(L, sel[i]);
    lua_rawseti(L, -2, lua_Integer(i + 1));
  }
  return 1;
}

int HostGotoRecord(lua_State* L) {
  Host& host = HostOf(L);
  int t = TableArg(L, host, 1);
  lua_pushboolean(L, host.GotoRecord(t, int(luaL_checkinteger(L, 2))));
  return 1;
}

int HostRecords(lua_State* L) {
  Host& host = HostOf(L);
  int t = TableArg(L, host, 1);
  const auto& fields = *host.Fields(t);
  int n = host.RecordCount(t);
  lua_createtable(L, n, 0);
  // Reads each record by number and does not go through GotoRecord, so listing a table does not
  // depend on its current record. A value pushed as nil leaves its field name absent from the row.
  for (int r = 1; r <= n; ++r) {
    lua_createtable(L, 0, int(fields.size()));
    for (size_t f = 0; f < fields.size(); ++f) {
      PushValue(L, host.RecordField(t, r, int(f) + 1));
      lua_setfield(L, -2, fields[f].name.c_str());
    }
    lua_rawseti(L, -2, r);
  }
  return 1;
}

int HostVar(lua_State* L) {
  Host& host = HostOf(L);
  std::string name = luaL_checkstring(L, 1);
  ValueKind kind;
  int width = 0;
  if (!ParseKind(luaL_checkstring(L, 2), false, &kind, &width))
    return luaL_error(L, "unknown variable kind %s", lua_tostring(L, 2));
  int valueAt = 3;
  // For string kinds an integer in third place is always the width, never the value: host.var("x",
  // "string", 5) makes an empty string of width 5. To store the digit, pass the width first or
  // write "5" as a string.
  if ((kind == quill::kString || kind == quill::kAlpha) && lua_isinteger(L, 3)) {
    width = int(lua_tointeger(L, 3));  // string(width): the width comes before the value
    valueAt = 4;
  }
  if (kind == quill::kAlpha) kind = quill::kString;  // alpha variables are string variables
  host.SetVariable(name, ToValue(L, valueAt, kind, width));
  return 0;
}

int HostArray(lua_State* L) {
  Host& host = HostOf(L);
  std::string name = luaL_checkstring(L, 1);
  ValueKind kind;
  int width = 0;
  if (!ParseKind(luaL_checkstring(L, 2), true, &kind, &width))
    return luaL_error(L, "unknown array kind %s", lua_tostring(L, 2));
  int valuesAt = 3;
  if (lua_isinteger(L, 3)) {
    width = int(lua_tointeger(L, 3));
    valuesAt = 4;
  }
  // Without a table of values the array is only defined with its kind and width; with one, its
  // contents are set in the same call.
  if (lua_istable(L, valuesAt)) host.SetArray(name, ToArray(L, valuesAt, kind, width));
  else host.DefineArray(name, kind, width);
  return 0;
}

int HostGet(lua_State* L) {
  Host& host = HostOf(L);
  std::string name = luaL_checkstring(L, 1);
  int t, f;
  if (SplitFieldRef(host, name, &t, &f)) {
    PushValue(L, host.GetField(t, f));
    return 1;
  }
  // Field references were tried first, so a variable whose name reads like an existing
  // "[Table]Field" cannot be reached through here.
  ValueKind k = host.VariableKind(name);
  if (quill::IsArrayKind(k)) PushArray(L, host.GetArray(name));
  else PushValue(L, host.GetVariable(name));
  return 1;
}

int HostSet(lua_State* L) {
  Host& host = HostOf(L);
  std::string name = luaL_checkstring(L, 1);
  int t, f;
  if (SplitFieldRef(host, name, &t, &f)) {
    const FieldDef& def = (*host.Fields(t))[f - 1];
    if (!host.SetField(t, f, ToValue(L, 2, def.kind, def.alphaLength)))
      return luaL_error(L, "table %s has no current record", host.TableName(t).c_str());
    return 0;
  }
  ValueKind k = host.VariableKind(name);
  if (quill::IsArrayKind(k)) {
    // The array's present width is carried over, because ToArray would otherwise build string
    // elements with the default of 255.
    int width = k == quill::kStringArray ? host.GetArray(name).width : 0;
    host.SetArray(name, ToArray(L, 2, k, width));
    return 0;
  }
  if (k == quill::kUndefined) {
    // A table does not say what kind its elements have, so an array must exist before it can be
    // filled here.
    if (lua_istable(L, 2)) return luaL_error(L, "%s is no array: define it with host.array first", name.c_str());
    k = InferKind(L, 2);
    if (k == quill::kUndefined) return luaL_error(L, "cannot store a %s in %s", luaL_typename(L, 2), name.c_str());
  }
  // Keeps the declared width: a 30-byte text set into a string variable of width 20 is fitted to
  // 20, not to 255.
  int width = k == quill::kString ? host.GetVariable(name).width : 0;
  host.SetVariable(name, ToValue(L, 2, k, width));
  return 0;
}

int HostSize(lua_State* L) {
  Host& host = HostOf(L);
  lua_pushinteger(L, host.ArraySize(luaL_checkstring(L, 1)));
  return 1;
}

int HostKind(lua_State* L) {
  Host& host = HostOf(L);
  lua_pushinteger(L, host.VariableKind(luaL_checkstring(L, 1)));
  return 1;
}

// Runs a Lua method from command 118. In a process other than the main one the
// call gets a Lua thread of its own, so the main script's stack is left alone.
Value CallLuaMethod(lua_State* main, int ref, const std::string& name, const std::vector<Value>& args) {
  Host* host = ActiveHost();
  lua_State* L = main;
  int threadRef = LUA_NOREF;
  if (host && host->CurrentProcess() != 1) {
    L = lua_newthread(main);
    // lua_newthread leaves the thread on the main stack, and luaL_ref takes it off and anchors it
    // in the registry. Without the anchor the collector could free the thread while the method
    // runs on it.
    threadRef = luaL_ref(main, LUA_REGISTRYINDEX);
  }
  // On the main thread the call may come in the middle of a plug-in command, whose arguments lie
  // below this mark. lua_settop(base) at the end drops the result or the error message and leaves
  // those untouched.
  int base = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  for (const Value& v : args) PushValue(L, v);
  Value result;
  // The protected call stops Lua errors here. Unprotected, they would jump over the host and
  // plug-in frames between this method and the script. After an error the caller gets an empty
  // Value.
  if (lua_pcall(L, int(args.size()), 1, 0) != LUA_OK) {
    ++gMethodErrors;
    std::fprintf(stderr, "quillhost: method %s: %s\n", name.c_str(), lua_tostring(L, -1));
  } else {
    switch (lua_type(L, -1)) {
      case LUA_TNUMBER:
        // Integers are cut to 32 bits, as the host's longint is; a float stays real even when it
        // is whole. Results of other types, nil included, leave the empty Value.
        result = lua_isinteger(L, -1) ? Value::Long(std::int32_t(lua_tointeger(L, -1))) : Value::Real(lua_tonumber(L, -1));
        break;
      case LUA_TBOOLEAN: result = Value::Boolean(lua_toboolean(L, -1)); break;
      case LUA_TSTRING: result = Value::String(lua_tostring(L, -1), 255); break;
      default: break;
    }
  }
  lua_settop(L, base);
  if (threadRef != LUA_NOREF) luaL_unref(main, LUA_REGISTRYINDEX, threadRef);
  return result;
}

void RunHostStatement(lua_State* main, const std::string& code) {
  Host* host = ActiveHost();
  lua_State* L = main;
  int threadRef = LUA_NOREF;
  if (host && host->CurrentProcess() != 1) {
    L = lua_newthread(main);
    threadRef = luaL_ref(main, LUA_REGISTRYINDEX);
  }
  int base = lua_gettop(L);
  // A syntax error and a run-time error both leave their message on top of the stack, so one
  // report serves both. A chunk that fails to load is not run.
  if (luaL_loadbuffer(L, code.data(), code.size(), "=host statement") != LUA_OK ||
      lua_pcall(L, 0, 0, 0) != LUA_OK) {
    ++gMethodErrors;
    std::fprintf(stderr, "quillhost: host statement: %s\n", lua_tostring(L, -1));
  }
  lua_settop(L, base);
  if (threadRef != LUA_NOREF) luaL_unref(main, LUA_REGISTRYINDEX, threadRef);
}

int HostMethod(lua_State* L) {
  Host& host = HostOf(L);
  std::string name = luaL_checkstring(L, 1);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  // luaL_ref pops what it stores, so a copy of the function is pushed for it. The registry
  // reference keeps the function from being collected after the script drops its own.
  lua_pushvalue(L, 2);
  int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_State* main = L;
  // The script may define a method from a coroutine that is gone when the host calls it. The main
  // thread lives as long as the state, so that is the one to capture.
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
  main = lua_tothread(L, -1);
  lua_pop(L, 1);
  // Both main and ref mean nothing once the state is closed, so the flag is tested before either
  // is used. The closure holds its own copy of it.
  int n = host.DefineMethod(name, [main, ref, name, alive = StateAlive(L)](const std::vector<Value>& args) {
    return *alive ? CallLuaMethod(main, ref, name, args) : Value{};
  });
  lua_pushinteger(L, n);
  return 1;
}

int HostBlockNew(lua_State* L) {
  size_t n = 0;
  const char* s = luaL_optlstring(L, 1, "", &n);
  Handle h = tb::NewHandle(tb::Size(n));
  // A null handle becomes a Lua error, which is also what a script sees here when host.fail_alloc
  // hits this allocation.
  if (!h) return luaL_error(L, "out of memory for a block of %d bytes", int(n));
  if (n) std::memcpy(*h, s, n);
  PushBlock(L, h);
  return 1;
}

// host.setting(name [, value]): reads, and with a value changes, a host
// setting that may change while the plug-in runs; answers the previous value.
int HostSetting(lua_State* L) {
  Host& host = HostOf(L);
  Settings& s = host.settings();
  std::string name = luaL_checkstring(L, 1);
  // Must be settled before anything is pushed: with one argument, the answer itself lands at index
  // 2 and would look like a new value. An explicit nil counts as given, so
  // host.setting("keep_log", nil) switches the log off.
  bool set = !lua_isnone(L, 2);
  auto flag = [&](bool& f) {
    lua_pushboolean(L, f);
    if (set) f = lua_toboolean(L, 2);
  };
  if (name == "decimal_comma") flag(s.decimalComma);
  else if (name == "no_prefs_folder") flag(s.noPrefsFolder);
  else if (name == "refuse_processes") flag(s.refuseProcesses);
  else if (name == "keep_log") flag(s.keepLog);
  else if (name == "host_info") {
    lua_pushinteger(L, s.hostInfoValue);
    if (set) s.hostInfoValue = std::int32_t(luaL_checkinteger(L, 2));
  } else if (name == "prefs_folder") {
    lua_pushstring(L, host.PrefsFolderPath().c_str());
    if (set) s.prefsFolder = luaL_checkstring(L, 2);
  } else if (name == "host_version" && !set) {
    lua_pushinteger(L, std::uint16_t(s.hostVersion));
  } else if (name == "extended_reals" && !set) {
    lua_pushboolean(L, host.ExtendedReals());
  } else {
    return luaL_error(L, "no changeable host setting %s", name.c_str());
  }
  return 1;
}

int HostYield(lua_State* L) {
  // The calling process blocks until it holds the baton again. Others may run in the meantime, so
  // the script should not expect variables or selections to be as it left them.
  HostOf(L).Yield();
  return 0;
}

int HostProcesses(lua_State* L) {
  lua_pushinteger(L, HostOf(L).LiveProcessCount());
  return 1;
}

int HostCommandCount(lua_State* L) {
  lua_pushinteger(L, HostOf(L).CommandCount(int(luaL_checkinteger(L, 1))));
  return 1;
}

int HostLog(lua_State* L) {
  const auto& log = HostOf(L).Log();
  lua_createtable(L, int(log.size()), 0);
  for (size_t i = 0; i < log.size(); ++i) {
    lua_createtable(L, 0, 4);
    lua_pushinteger(L, log[i].command);
    lua_setfield(L, -2, "command");
    lua_pushlstring(L, log[i].name.data(), log[i].name.size());
    lua_setfield(L, -2, "name");
    lua_pushinteger(L, log[i].error);
    lua_setfield(L, -2, "error");
    lua_pushinteger(L, log[i].process);
    lua_setfield(L, -2, "process");
    lua_rawseti(L, -2, lua_Integer(i + 1));
  }
  return 1;
}

int HostRunBlocks(lua_State* L) {
  const auto& blocks = HostOf(L).RunBlocks();
  lua_createtable(L, int(blocks.size()), 0);
  for (size_t i = 0; i < blocks.size(); ++i) {
    lua_pushlstring(L, blocks[i].data(), blocks[i].size());
    lua_rawseti(L, -2, lua_Integer(i + 1));
  }
  return 1;
}

// host.live_handles(): the live Toolbox handles and pointers, for leak checks.
int HostLiveHandles(lua_State* L) {
  lua_pushinteger(L, lua_Integer(tb::memdebug::LiveHandles()));
  lua_pushinteger(L, lua_Integer(tb::memdebug::LivePointers()));
  return 2;
}

// host.fail_alloc(n): the n-th Toolbox allocation from now fails (1: the next
// one; 0: none), as quillhost's --fail-alloc from the start of the script.
// Answers how many allocations the previous arming still had to go (0: none
// armed, or its failure has happened).
int HostFailAlloc(lua_State* L) {
  const lua_Integer n = luaL_checkinteger(L, 1);
  luaL_argcheck(L, n >= 0 && n <= INT_MAX, 1, "a count from 0");
  // The remaining count is read before the new arming replaces it. The upper limit above keeps the
  // cast to int exact.
  lua_pushinteger(L, tb::memdebug::AllocationsBeforeFailure());
  tb::memdebug::FailAllocationAfter(int(n));
  return 1;
}

// --- plug-in commands ----------------------------------------------------------------

// The body of a command global; C++ objects live only here, so a Lua error is
// raised by the caller after they are gone. Answers the number of results, or
// -1 with the error message pushed.
int PluginCommandBody(lua_State* L) {
  Host& host = HostOf(L);
  int selector = int(lua_tointeger(L, lua_upvalueindex(2)));
  std::vector<Arg> args;
  int top = lua_gettop(L);
  for (int i = 1; i <= top; ++i) {
    switch (lua_type(L, i)) {
      // Nil takes up a position of its own, so later arguments keep their numbers.
      case LUA_TNIL: args.emplace_back(NoValue{}); break;
      case LUA_TBOOLEAN: args.emplace_back(std::int64_t(lua_toboolean(L, i))); break;
      case LUA_TNUMBER:
        if (lua_isinteger(L, i)) {
          args.emplace_back(std::int64_t(lua_tointeger(L, i)));
        } else {
          double d = lua_tonumber(L, i);
          // Arguments have no floating-point form here. A whole float goes as an integer, 3.0 as
          // 3, and anything else as text, 2.5 as "2.5"; NaN and infinity take the text path as
          // well.
          if (d == std::floor(d) && std::fabs(d) < 9e18) args.emplace_back(std::int64_t(d));
          else args.emplace_back(std::string(lua_tostring(L, i)));
        }
        break;
      case LUA_TSTRING: {
        size_t n;
        const char* s = lua_tolstring(L, i, &n);
        args.emplace_back(std::string(s, n));
        break;
      }
      default:
        if (BlockBox* b = TestBlock(L, i)) {
          // Only the handle is passed on; the userdata stays its owner and still disposes of it
          // when collected.
          args.emplace_back(b->h);
          break;
        }
        lua_pushfstring(L, "bad argument #%d (integer, string, block or nil expected, got %s)", i,
                        luaL_typename(L, i));
        return -1;
    }
  }
  CommandResult r = host.Call(selector, args);
  if (!r.ran) {
    // Lua copies the message, so it survives the destruction of r when this function returns.
    lua_pushstring(L, r.error.c_str());
    return -1;
  }
  const CommandSignature* sig = nullptr;
  for (const auto& c : host.Commands())
    if (c.selector == selector) sig = &c;
  // The signature's result letter decides which member of r is read and how many values go back.
  // Without a matching signature, or with another letter, the command gives no result.
  switch (sig ? sig->result : 0) {
    case 'L': lua_pushinteger(L, r.value); return 1;
    case 'S':
    case 'T': lua_pushlstring(L, r.text.data(), r.text.size()); return 1;
    case 'B':
      // A returned handle is now the script's: it is wrapped in a block and disposed of with it. A
      // null one becomes nil, which a script can test.
      if (r.block) PushBlock(L, r.block);
      else lua_pushnil(L);
      return 1;
    default: return 0;
  }
}

int PluginCommand(lua_State* L) {
  int n = PluginCommandBody(L);
  if (n >= 0) return n;
  luaL_where(L, 1);  // "script.lua:12: " before the message, as luaL_error gives
  // The position was pushed after the message, and lua_concat joins in stack order, so the two are
  // swapped first.
  lua_insert(L, -2);
  lua_concat(L, 2);
  return lua_error(L);
}

// Used as the message handler of lua_pcall, which calls it before the stack unwinds, while the
// failing calls can still be listed. Errors that are not strings are turned into text first; level
// 1 leaves the handler itself out of the list.
int Traceback(lua_State* L) {
  const char* msg = lua_tostring(L, 1);
  if (!msg) msg = luaL_tolstring(L, 1, nullptr);
  luaL_traceback(L, L, msg, 1);
  return 1;
}

}  // namespace

void OpenHostLibrary(lua_State* L, Host& host) {
  // The metatable is pushed whether it is new or already registered, so the pop stands outside the
  // test and the fields are filled in only once.
  if (luaL_newmetatable(L, kBlockMeta)) {
    lua_pushcfunction(L, BlockGc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, BlockSizeL);
    lua_setfield(L, -2, "__len");
    lua_createtable(L, 0, 2);
    lua_pushcfunction(L, BlockBytesL);
    lua_setfield(L, -2, "bytes");
    lua_pushcfunction(L, BlockSizeL);
    lua_setfield(L, -2, "size");
    lua_setfield(L, -2, "__index");
  }
  lua_pop(L, 1);

  static const luaL_Reg functions[] = {
      {"table", HostTable},
      {"fields", HostFields},
      {"create_record", HostCreateRecord},
      {"save_record", HostSaveRecord},
      {"set_field", HostSetField},
      {"field", HostField},
      {"selection", HostSelection},
      {"goto_record", HostGotoRecord},
      {"records", HostRecords},
      {"var", HostVar},
      {"array", HostArray},
      {"get", HostGet},
      {"set", HostSet},
      {"size", HostSize},
      {"kind", HostKind},
      {"method", HostMethod},
      {"block", HostBlockNew},
      {"yield", HostYield},
      {"setting", HostSetting},
      {"processes", HostProcesses},
      {"command_count", HostCommandCount},
      {"log", HostLog},
      {"run_blocks", HostRunBlocks},
      {"live_handles", HostLiveHandles},
      {"fail_alloc", HostFailAlloc},
      {nullptr, nullptr},
  };
  auto* anchor = static_cast<Anchor*>(lua_newuserdatauv(L, sizeof(Anchor), 0));
  anchor->alive = new std::shared_ptr<bool>(std::make_shared<bool>(true));
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, AnchorGc);
  // The finalizer has to be in the metatable before lua_setmetatable, because that is the moment
  // Lua marks an object for finalization; added later it would not run.
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  // The registry keeps the anchor alive as long as the state. Opening the library again on the
  // same state replaces it, and once the old anchor is collected, callbacks made with its flag
  // stop working.
  lua_setfield(L, LUA_REGISTRYINDEX, kAnchorKey);

  lua_newtable(L);
  lua_pushlightuserdata(L, &host);
  // All functions share the one upvalue pushed above, the Host that HostOf reads. luaL_setfuncs
  // pops it, leaving the table on top for lua_setglobal.
  luaL_setfuncs(L, functions, 1);
  lua_setglobal(L, "host");

  // Host statements passed with command 30 run as Lua chunks; an error in one
  // is reported like an error in a method.
  lua_State* main = L;
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
  main = lua_tothread(L, -1);
  lua_pop(L, 1);
  // The runner may be called after the state is closed, so it tests its own copy of the flag
  // before it touches main.
  host.SetBlockRunner([main, alive = StateAlive(L)](const std::string& code) {
    if (*alive) RunHostStatement(main, code);
  });
}

void RegisterPluginCommands(lua_State* L, Host& host) {
  for (const auto& c : host.Commands()) {
    // The order of the upvalues is fixed: HostOf reads the Host from 1 and PluginCommandBody the
    // selector from 2. Only commands the Host lists at this moment get a global, and one of the
    // same name is overwritten.
    lua_pushlightuserdata(L, &host);
    lua_pushinteger(L, c.selector);
    lua_pushcclosure(L, PluginCommand, 2);
    lua_setglobal(L, c.name.c_str());
  }
}

void RegisterLuaExtension(LuaExtension extension) {
  // A null pointer is ignored. Duplicates are kept, so an extension registered twice is also
  // opened twice, in the order of registration.
  if (extension) Extensions().push_back(extension);
}

void OpenLuaExtensions(lua_State* L, Host& host) {
  for (LuaExtension e : Extensions()) e(L, host);
}

int LuaMethodErrors() { return gMethodErrors; }

bool RunLuaScript(lua_State* L, const std::string& path, const std::vector<std::string>& args, std::string* error) {
  lua_createtable(L, int(args.size()), 1);
  lua_pushstring(L, path.c_str());
  lua_rawseti(L, -2, 0);
  for (size_t i = 0; i < args.size(); ++i) {
    lua_pushstring(L, args[i].c_str());
    lua_rawseti(L, -2, lua_Integer(i + 1));
  }
  lua_setglobal(L, "arg");
  lua_pushcfunction(L, Traceback);
  // The handler lies below the chunk and its arguments, so lua_settop(handler - 1) on each way out
  // removes it with everything above and leaves the stack as it was.
  int handler = lua_gettop(L);
  if (luaL_loadfile(L, path.c_str()) != LUA_OK) {
    // Load errors carry no traceback, since the handler works only inside lua_pcall. The text is
    // copied before lua_settop takes it off the stack.
    if (error) *error = lua_tostring(L, -1);
    lua_settop(L, handler - 1);
    return false;
  }
  // The arguments reach the script twice: in the global "arg", with the path at index 0, and as
  // the chunk's own "..." values.
  for (const auto& a : args) lua_pushstring(L, a.c_str());
  int rc = lua_pcall(L, int(args.size()), 0, handler);
  if (rc != LUA_OK) {
    if (error) *error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "error object is not a string";
    lua_settop(L, handler - 1);
    return false;
  }
  lua_settop(L, handler - 1);
  return true;
}

}  // namespace hostsim
