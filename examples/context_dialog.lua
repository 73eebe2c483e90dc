-- A query context defined entirely through the context definition dialog, the
-- way a user would: the scripted user picks the SQL table dlg_parts and the
-- host table Parts, pairs their columns and fields, types a WHERE clause in
-- the clause dialog and presses OK. A second session saves a definition to a
-- file with the dialog's Save button, a third loads that file with its Load
-- button; a file-loaded context then gets its clause through
-- QL_ContextEditClauses. Each context is opened and fetched into records.
--
--   quillhost examples/context_dialog.lua [DSN [USER [PASSWORD [SHOTS]]]]
--
-- DSN defaults to the SQLite source "demo"; SHOTS names a folder for
-- screenshots of the dialogs.

local dsn, user, password, shots = arg[1] or "demo", arg[2] or "", arg[3] or "", arg[4]
-- A fresh name: saving over a file of another kind would ask first.
local base = os.tmpname()
local file = base .. ".context"
os.remove(base)

local function shot(name)
  if shots then ui.screenshot(shots .. "/" .. name .. ".png") end
end

local parts = host.table("Parts", {
  {"Code", "longint"},
  {"Label", "alpha", 20},
  {"Price", "real"},
})

host.method("OnError", function(code, kind, message, info, sqlstate)
  print(string.format("  OnError: %d/%d [%s] %s", kind, code, sqlstate, message))
end)
QL_SetErrorMethod("OnError")

local cnx = QL_Connect(user, password, dsn)
assert(cnx > 10000, "cannot connect to the data source " .. dsn)
local st = QL_AllocStatement(cnx)
QL_ExecDirect(st, "DROP TABLE IF EXISTS dlg_parts")
QL_ExecDirect(st, "CREATE TABLE dlg_parts (code INTEGER PRIMARY KEY, label VARCHAR(20), price REAL)")
for _, row in ipairs({{1, "Bolt", 0.25}, {2, "Nut", 0.5}, {3, "Hinge", 3.5}}) do
  QL_ExecDirect(st, string.format("INSERT INTO dlg_parts VALUES (%d, '%s', %g)", table.unpack(row)))
end
QL_FreeStatement(st)

-- The rows a context fetches, as new records of Parts (the fetch makes them
-- the selection), in code order.
local function fetch(ctx)
  if QL_ContextOpen(cnx, ctx) ~= 1 then return "not opened" end
  QL_ContextFetchRows(ctx, 0)
  local rows = {}
  for _, n in ipairs(host.selection(parts)) do
    host.goto_record(parts, n)
    rows[#rows + 1] = string.format("%d %s %.2f", host.field(parts, "Code"), host.field(parts, "Label"),
                                    host.field(parts, "Price"))
  end
  table.sort(rows)
  QL_ContextClose(ctx)
  return table.concat(rows, ", ")
end

-- Pick the tables, then pair the three columns with the three fields: Add
-- moves both selections to the next row.
local function bindAll(d)
  d:choose(7, "dlg_parts")
  d:choose(9, "Parts")
  d:cell(10, 1)
  d:cell(11, 1)
  for _ = 1, 3 do d:click(12) end
end

-- 1. Bindings and a WHERE clause; Return in the definition dialog is OK.
ui.respond(11763, function(d)
  bindAll(d)
  d:click(3)
end)
ui.respond(11764, function(c)
  shot("clauses_opened")
  c:type(7, "price ")
  c:double_click(4, 3)  -- "<" from the SQL words
  c:key("1")
  c:click(1)
  c:key("\r")
end)
local ctx = QL_DefineContext(cnx, "", 0)
print(string.format("Defined context %d (OK = %d), WHERE %s", ctx, host.get("OK"), QL_ContextGetClause(ctx, 2)))
print("  rows: " .. fetch(ctx))

-- 2. Bindings with DISTINCT, saved with Save...; the session is cancelled.
ui.respond(11764, nil)
ui.respond(11763, function(d)
  bindAll(d)
  d:click(23)
  d:click(4)
end)
ui.respond(-6043, function(p)
  shot("definition_saving")
  p:type(4, file)
  p:click(1)
  p:key(".", "cmd")
end)
print(string.format("Saving session: %d (OK = %d)", QL_DefineContext(cnx, "", 0), host.get("OK")))

-- 3. The file loaded with Load...; OK defines the context.
ui.respond(11763, function(d) d:click(5) end)
ui.respond(-6042, function(g)
  g:type(5, file)
  g:click(1)
  g:key("\r")
end)
local loaded = QL_DefineContext(cnx, "", 0)
print(string.format("Loaded in the dialog: context %d (OK = %d)", loaded, host.get("OK")))
print("  rows: " .. fetch(loaded))

-- 4. The same file with QL_ContextLoadFile, its WHERE clause from the clause dialog.
local fromFile = QL_ContextLoadFile(file)
ui.respond(11764, function(c)
  c:type(7, "code <> 2")
  c:click(1)
end)
QL_ContextEditClauses(cnx, fromFile)
print(string.format("Loaded from the file: context %d, WHERE %s", fromFile, QL_ContextGetClause(fromFile, 2)))
print("  rows: " .. fetch(fromFile))

os.remove(file)
QL_Disconnect(cnx)
