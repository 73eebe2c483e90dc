-- Table creation both ways: a host table becomes an SQL table of the SQLite
-- data source "demo" (QL_CreateSqlTable), its records are inserted, and the
-- SQL table becomes a new host table (QL_CreateHostTable) that is loaded
-- back with QL_SelectIntoArrays into its fields.
-- Run it with `bash tools/demo.sh examples/tables.lua`.

local staff = host.table("Staff", {
  {"Name", "alpha", 20, indexed = true, unique = true, mandatory = true},
  {"Age", "integer", indexed = true},
  {"Salary", "real"},
  {"Badge", "longint"},
  {"Active", "boolean"},
  {"Hired", "date"},
  {"Notes", "text"},
})
local people = {
  {"Ann", 34, 4200.5, 1001, true, "2019-03-01", "Team lead"},
  {"Bob", 27, 3100.0, 1002, false, "2022-11-15", ""},
  {"Chloé", 45, 1234567.89, 1003, true, "2008-06-30", "Speaks French"},
}
for _, p in ipairs(people) do
  host.create_record(staff)
  for i, field in ipairs({"Name", "Age", "Salary", "Badge", "Active", "Hired", "Notes"}) do
    host.set_field(staff, field, p[i])
  end
  host.save_record(staff)
end

host.method("OnError", function(code, kind, message, info, sqlstate)
  print(string.format("  OnError: %d/%d [%s] %s", kind, code, sqlstate, message))
end)
QL_SetErrorMethod("OnError")
local cnx = QL_Connect("", "", "demo")
assert(cnx > 10000, "cannot connect to the data source demo")

-- Pads to a width in characters (string.format counts bytes).
local function pad(s, width) return s .. string.rep(" ", width - utf8.len(s)) end

local function describe(t)
  for _, f in ipairs(host.fields(t)) do
    local extra = f.kind == "alpha" and string.format("(%d)", f.alpha) or ""
    print(string.format("  %-8s %s%s%s", f.name, f.kind, extra, f.mandatory and ", mandatory" or ""))
  end
end
print(string.format("Host table Staff (number %d):", staff))
describe(staff)

-- Option 1: drop an SQL table of the same name first (a second run finds it).
print(string.format("QL_CreateSqlTable: %d", QL_CreateSqlTable(cnx, staff, 1)))
local st = QL_AllocStatement(cnx)
host.array("aSql", "text[]")
QL_SelectIntoArrays(cnx, "SELECT sql FROM sqlite_master WHERE tbl_name = 'Staff' ORDER BY type DESC, name",
                    -1, "aSql")
local sql = host.get("aSql")
for i = 1, sql.n do print("  " .. sql[i]) end

QL_Prepare(st, "INSERT INTO Staff (Name, Age, Salary, Badge, Active, Hired, Notes) VALUES (?, ?, ?, ?, ?, ?, ?)")
for i, field in ipairs({"Name", "Age", "Salary", "Badge", "Active", "Hired", "Notes"}) do
  QL_BindParameter(st, i, "[Staff]" .. field, 1, 0)
end
local inserted = 0
for _, record in ipairs(host.selection(staff)) do
  host.goto_record(staff, record)
  if QL_Execute(st) == 1 then inserted = inserted + QL_RowCount(st) end
end
print(string.format("Inserted %d rows", inserted))
QL_FreeStatement(st)

-- The SQL table back as a new host table: its name is the SQL table's, so the
-- copy is made of a view of another name.
local view = QL_AllocStatement(cnx)
QL_ExecDirect(view, "DROP VIEW IF EXISTS StaffCopy")
QL_ExecDirect(view, "CREATE VIEW StaffCopy AS SELECT * FROM Staff")
QL_FreeStatement(view)
print(string.format("QL_CreateHostTable: %d", QL_CreateHostTable(cnx, "StaffCopy")))
local copy = "StaffCopy"  -- host commands take a table's name or number
print("Host table StaffCopy:")
describe(copy)

local targets = {}
for _, f in ipairs(host.fields(copy)) do targets[#targets + 1] = "[StaffCopy]" .. f.name end
local columns = QL_SelectIntoArrays(cnx, "SELECT * FROM StaffCopy ORDER BY Badge", -1, table.unpack(targets))
print(string.format("QL_SelectIntoArrays into the fields: %d columns, %d records", columns,
                    #host.selection(copy)))
for _, r in ipairs(host.records(copy)) do
  print(string.format("  %s %3d %12.2f %5d %-5s %s  %s", pad(r.Name, 6), r.Age, r.Salary, r.Badge,
                      tostring(r.Active), r.Hired, r.Notes))
end
QL_Disconnect(cnx)
