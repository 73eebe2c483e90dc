-- A query context on a host table: the host table Parts is mapped onto the SQL
-- table parts of the SQLite data source "demo"; the context browses it,
-- loads all rows as records, edits one record and writes it back, inserts
-- one row and deletes one, then saves its definition as a block and loads it
-- back. Run it with `bash tools/demo.sh examples/contexts.lua`.

local parts = host.table("Parts", {
  {"Code", "longint", indexed = true, unique = true},
  {"Label", "alpha", 30},
  {"Price", "real"},
  {"Added", "date"},
})

host.method("OnError", function(code, kind, message, info, sqlstate)
  print(string.format("  OnError: %d/%d [%s] %s", kind, code, sqlstate, message))
end)
QL_SetErrorMethod("OnError")

local cnx = QL_Connect("", "", "demo")
assert(cnx > 10000, "cannot connect to the data source demo")
local st = QL_AllocStatement(cnx)
QL_ExecDirect(st, "DROP TABLE IF EXISTS parts")
QL_ExecDirect(st, "CREATE TABLE parts (code INTEGER PRIMARY KEY, label VARCHAR(30), " ..
                  "price DOUBLE, added DATE)")
for _, row in ipairs({{1, "Bolt", 0.25, "2024-01-15"}, {2, "Nut", 0.1, "2024-02-01"},
                      {3, "Washer", 0.05, "2024-02-20"}, {4, "Hinge", 3.5, "2024-03-05"}}) do
  QL_ExecDirect(st, string.format("INSERT INTO parts VALUES (%d, '%s', %g, '%s')", table.unpack(row)))
end
QL_FreeStatement(st)

-- The context: each binding pairs an SQL column with a field of Parts; the
-- first binding's table (parts) becomes the FROM clause.
local ctx = QL_ContextCreate("", 0, 0, 0)
QL_ContextBind(ctx, "parts.code", "[Parts]Code")
QL_ContextBind(ctx, "label", "[Parts]Label")
QL_ContextBind(ctx, "price", "[Parts]Price")
QL_ContextBind(ctx, "added", "[Parts]Added")
QL_ContextSetClause(ctx, 7, "code")
print(string.format("Context %d on FROM %s, ORDER BY %s", ctx, QL_ContextGetClause(ctx, 1),
                    QL_ContextGetClause(ctx, 7)))
print(string.format("Open: %d", QL_ContextOpen(cnx, ctx)))

-- Browsing fills the fields of the current record.
host.create_record(parts)
local function show(what, n)
  print(string.format("  %-12s %d row: %d %-7s %5.2f %s", what, n, host.field(parts, "Code"),
                      host.field(parts, "Label"), host.field(parts, "Price"),
                      host.field(parts, "Added")))
end
show("first", QL_ContextFetchFirst(ctx))
show("next", QL_ContextFetchNext(ctx))
show("last", QL_ContextFetchLast(ctx))
show("absolute 2", QL_ContextFetchAbsolute(ctx, 2))
print(string.format("  absolute 9   %d rows", QL_ContextFetchAbsolute(ctx, 9)))

-- All rows as new records (from the start again: close and reopen); they
-- become the selection of Parts.
QL_ContextClose(ctx)
QL_ContextOpen(cnx, ctx)
local loaded = QL_ContextFetchRows(ctx, 0)
local labels = {}
for _, r in ipairs(host.records(parts)) do labels[#labels + 1] = r.Label end
print(string.format("Loaded %d rows as records %s: %s", loaded,
                    table.concat(host.selection(parts), ","), table.concat(labels, ", ")))

-- Edit the Nut record and write it back: the update is keyed on the row
-- fetched (its primary key), and every value goes as a parameter.
QL_ContextFetchAbsolute(ctx, 2)
host.set_field(parts, "Label", "Nut M8 'hex'")
host.set_field(parts, "Price", 0.12)
print(string.format("Update: %d", QL_ContextUpdate(ctx)))

-- Insert a new row from the current values, then delete the Washer row.
host.set_field(parts, "Code", 5)
host.set_field(parts, "Label", "Spring")
host.set_field(parts, "Price", 1.75)
host.set_field(parts, "Added", "2024-04-30")
print(string.format("Insert: %d", QL_ContextInsert(ctx)))
QL_ContextFetchAbsolute(ctx, 3)
print(string.format("Delete of %s: %d", host.field(parts, "Label"), QL_ContextDelete(ctx)))
QL_ContextFetchLast(ctx)
QL_ContextFetchNext(ctx)
print(string.format("Update after the last row: %d", QL_ContextUpdate(ctx)))

-- What the table holds now, read through a second context on variables.
QL_ContextClose(ctx)
host.var("vCode", "longint", 0)
host.var("vLabel", "string", "")
local check = QL_ContextCreate("parts", 0, 0, 0)
QL_ContextBind(check, "code", "vCode")
QL_ContextBind(check, "label", "vLabel")
QL_ContextSetClause(check, 7, "code")
QL_ContextOpen(cnx, check)
print("Table parts:")
while QL_ContextFetchNext(check) == 1 do
  print(string.format("  %d %s", host.get("vCode"), host.get("vLabel")))
end

-- The definition as a block, loaded back as a new context.
local block = QL_ContextSaveBlock(ctx)
local copy = QL_ContextLoadBlock(block)
print(string.format("Saved context %d as a block, loaded back as context %d (FROM %s)", ctx,
                    copy, QL_ContextGetClause(copy, 1)))
QL_ContextFree(copy)
QL_ContextFree(check)
QL_ContextFree(ctx)
QL_Disconnect(cnx)
