-- The demo host method: builds a host table of employees, fills arrays from
-- it and prints both. Run it with `bash tools/demo.sh` (which also sets up the
-- SQLite data source "demo"), or directly: build/bin/quillhost examples/demo.lua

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
