-- The demo host method: builds a host table of employees and arrays from it,
-- then copies the staff into an SQL table of the SQLite data source "demo",
-- updates and queries it, and routes the errors it provokes to a host method.
-- Run it with `bash tools/demo.sh` (which also sets up the data source), or
-- directly: build/bin/quillhost examples/demo.lua

local emp = host.table("Employees", {
  {"Name", "alpha", 20, indexed = true, unique = true, mandatory = true},
  {"Age", "integer", indexed = true},
  {"Salary", "real"},
  {"Hired", "date"},
  {"Notes", "text"},
})

local staff = {
  {"Ann", 34, 4200.5, "2019-03-01", "Team lead"},
  {"Bob", 27, 3100.0, "2022-11-15", ""},
  {"Chloé", 45, 5150.25, "2008-06-30", "Speaks French"},
}
for _, s in ipairs(staff) do
  host.create_record(emp)
  host.set_field(emp, "Name", s[1])
  host.set_field(emp, "Age", s[2])
  host.set_field(emp, "Salary", s[3])
  host.set_field(emp, "Hired", s[4])
  host.set_field(emp, "Notes", s[5])
  host.save_record(emp)
end

-- Pads to a width in characters (string.format counts bytes).
local function pad(s, width) return s .. string.rep(" ", width - utf8.len(s)) end

print(string.format("Table Employees (number %d): %d records", emp, #host.selection(emp)))
for _, r in ipairs(host.records(emp)) do
  print(string.format("  %s %3d %10.2f  %s  %s", pad(r.Name, 8), r.Age, r.Salary, r.Hired, r.Notes))
end

-- Arrays: element 0 exists besides 1..n.
host.array("aNames", "string[]", 20)
host.array("aAges", "integer[]")
local names, ages = {n = 0}, {n = 0}
for i, r in ipairs(host.records(emp)) do
  names[i], ages[i] = r.Name, r.Age
  names.n, ages.n = i, i
end
host.set("aNames", names)
host.set("aAges", ages)

local got = host.get("aNames")
local gotAges = host.get("aAges")
print(string.format("Arrays aNames and aAges: %d elements", host.size("aNames")))
for i = 1, got.n do
  print(string.format("  [%d] %s %d", i, pad(got[i], 8), gotAges[i]))
end

host.var("vTotal", "real", 0)
local total = 0
for _, r in ipairs(host.records(emp)) do total = total + r.Salary end
host.set("vTotal", total)
print(string.format("Variable vTotal = %.2f", host.get("vTotal")))

-- The same staff in an SQL table of the data source "demo" (SQLite): every
-- error of the plug-in or of the driver goes to the method OnError instead
-- of an alert.
local errors = 0
host.method("OnError", function(code, kind, message, info, sqlstate)
  errors = errors + 1
  print(string.format("  OnError: %d/%d [%s] %s", kind, code, sqlstate, message))
end)
QL_SetErrorMethod("OnError")

local cnx = QL_Connect("", "", "demo")
assert(cnx > 10000, "cannot connect to the data source demo")
host.var("vInfoName", "text", "")
print(string.format("Connection %d to %s %s", cnx, QL_GetInfo(cnx, 17, "vInfoName"),
                    QL_GetInfo(cnx, 18, "vInfoName")))

local st = QL_AllocStatement(cnx)
QL_ExecDirect(st, "DROP TABLE IF EXISTS staff")
QL_ExecDirect(st, "CREATE TABLE staff (name VARCHAR(20) PRIMARY KEY, age INTEGER, " ..
                  "salary DOUBLE, hired DATE)")

-- One prepared INSERT, its parameters bound to the fields of the current
-- record: each execution sends the values of the record made current. The
-- native flag (last argument) sends numbers and dates in ODBC's binary form
-- rather than as text.
QL_Prepare(st, "INSERT INTO staff (name, age, salary, hired) VALUES (?, ?, ?, ?)")
for i, field in ipairs({"Name", "Age", "Salary", "Hired"}) do
  QL_BindParameter(st, i, "[Employees]" .. field, 1, 1)
end
local inserted = 0
for _, record in ipairs(host.selection(emp)) do
  host.goto_record(emp, record)
  if QL_Execute(st) == 1 then inserted = inserted + QL_RowCount(st) end
end
print(string.format("Statement %d inserted %d rows into staff", st, inserted))

QL_ExecDirect(st, "UPDATE staff SET salary = salary * 1.05 WHERE age < 40")
print(string.format("Raise of 5%% for %d people under 40", QL_RowCount(st)))

-- A whole result set into host arrays in one call.
host.array("aStaff", "string[]", 20)
host.array("aSalary", "real[]")
host.array("aHired", "date[]")
local columns = QL_SelectIntoArrays(cnx, "SELECT name, salary, hired FROM staff ORDER BY salary DESC",
                                    -1, "aStaff", "aSalary", "aHired")
local names, salaries, hired = host.get("aStaff"), host.get("aSalary"), host.get("aHired")
print(string.format("SELECT into arrays: %d columns, %d rows", columns, names.n))
for i = 1, names.n do
  print(string.format("  %s %10.2f  %s", pad(names[i], 8), salaries[i], hired[i]))
end

-- Row by row with a fetch loop: the count of rows is what fetch says.
QL_ExecDirect(st, "SELECT name FROM staff WHERE hired < '2020-01-01'")
local early = 0
while QL_Fetch(st) == 1 do early = early + 1 end
print(string.format("Hired before 2020: %d (fetch past the end answers 0)", early))

-- Errors reach OnError: a driver diagnostic, then plug-in errors.
print("Errors:")
if QL_ExecDirect(st, "SELECT salary FROM no_such_table") == -1 then
  print("  the SELECT answered -1")
end
QL_FreeStatement(st)
QL_Disconnect(cnx)
QL_Fetch(st)
QL_Disconnect(cnx)
print(string.format("Disconnected; %d errors reported", errors))
