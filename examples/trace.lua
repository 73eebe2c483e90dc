-- A traced host method: run it with the trace window open and a trace file,
--   bash tools/demo.sh --trace trace.txt examples/trace.lua
-- (or build/bin/quillhost --trace trace.txt examples/trace.lua with an ODBC
-- configuration that has the SQLite data source "demo"). It connects,
-- prepares an INSERT and binds its parameters to host variables, executes it,
-- fetches a result set into host arrays, opens a query context and fails
-- once; trace.txt then holds one block per command. docs/trace.md shows it.

host.method("OnError", function(code, kind, message, info, sqlstate)
  print(string.format("OnError: %d/%d [%s] %s", kind, code, sqlstate, message))
end)
QL_SetErrorMethod("OnError")

-- The password goes to the driver, never to the trace.
local cnx = QL_Connect("tracer", "not-in-the-trace", "demo")
assert(cnx > 10000, "cannot connect to the data source demo")
local st = QL_AllocStatement(cnx)
QL_ExecDirect(st, "DROP TABLE IF EXISTS tools")
QL_ExecDirect(st, "CREATE TABLE tools (code INTEGER PRIMARY KEY, label VARCHAR(20))")

-- A prepared INSERT with its parameters bound to host variables.
host.var("vCode", "longint", 0)
host.var("vLabel", "string", 20, "")
QL_Prepare(st, "INSERT INTO tools (code, label) VALUES (?, ?)")
QL_BindParameter(st, 1, "vCode", 1, 1)
QL_BindParameter(st, 2, "vLabel", 1, 1)
for code, label in ipairs({"Saw", "Plane", "Chisel"}) do
  host.set("vCode", code)
  host.set("vLabel", label)
  QL_Execute(st)
end
QL_FreeStatement(st)

-- The whole result into host arrays.
host.array("aCode", "longint[]")
host.array("aLabel", "string[]", 20)
local columns = QL_SelectIntoArrays(cnx, "SELECT code, label FROM tools ORDER BY code", -1, "aCode", "aLabel")
print(string.format("%d columns, %d rows", columns, host.size("aLabel")))

-- A query context on a host table, opened on the connection.
local tools = host.table("Tools", {{"Code", "longint"}, {"Label", "alpha", 20}})
local ctx = QL_ContextCreate("", 0, 0, 0)
QL_ContextBind(ctx, "tools.code", "[Tools]Code")
QL_ContextBind(ctx, "label", "[Tools]Label")
print(string.format("context %d open: %d", ctx, QL_ContextOpen(cnx, ctx)))
host.create_record(tools)
QL_ContextFetchFirst(ctx)
print(string.format("first row: %s", host.field(tools, "Label")))
QL_ContextClose(ctx)
QL_ContextFree(ctx)

-- One failure: the driver's diagnostic reaches OnError and the trace.
QL_TraceComment("the next statement fails on purpose")
local failing = QL_AllocStatement(cnx)
print(string.format("failing SELECT: %d", QL_ExecDirect(failing, "SELECT * FROM no_such_table")))
QL_FreeStatement(failing)
QL_Disconnect(cnx)
