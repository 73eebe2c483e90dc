-- Soak test: many connect/disconnect cycles and statement alloc/free cycles on
-- the SQLite data source "demo", with the process's resident memory and the
-- live Toolbox handles and pointers at the start, along the way and at the end.
-- Not part of the test suite; run with the demo's ODBC configuration:
--   bash tools/demo.sh tests/soak/soak.lua [CONNECTS [STATEMENTS [DSN]]]
-- (defaults 10000 and 100000 on "demo"). Fails when a cycle fails or when
-- handles or pointers are left over after the cycles.

local connects = tonumber(arg[1]) or 10000
local statements = tonumber(arg[2]) or 100000
local dsn = arg[3] or "demo"

local errors = 0
host.method("OnSoakError", function(code, kind, message)
  errors = errors + 1
  if errors <= 5 then print(string.format("error %d/%d: %s", kind, code, message)) end
  return 0
end)
QL_SetErrorMethod("OnSoakError")

local function rss_kib()
  for line in io.lines("/proc/self/status") do
    local kib = line:match("^VmRSS:%s+(%d+)%s+kB")
    if kib then return tonumber(kib) end
  end
  return -1
end

-- Wall-clock seconds (10 ms steps), from the system's uptime.
local function now()
  local f = assert(io.open("/proc/uptime"))
  local up = f:read("n")
  f:close()
  return up
end

local function report(label, seconds)
  collectgarbage(); collectgarbage()
  local handles, pointers = host.live_handles()
  print(string.format("%-28s RSS %8d KiB  handles %6d  pointers %6d%s", label, rss_kib(), handles, pointers,
                      seconds and string.format("  (%.1f s)", seconds) or ""))
  return handles, pointers
end

-- One cycle before counting: the driver manager is loaded and the plug-in's
-- first-use state exists from here on.
local warm = QL_Connect("", "", dsn)
assert(warm > 0, "no connection to " .. dsn)
QL_FreeStatement(QL_AllocStatement(warm))
QL_Disconnect(warm)

local h0, p0 = report("start")
local rss0 = rss_kib()

local t = now()
local step = math.max(1, connects // 4)
for i = 1, connects do
  local cnx = QL_Connect("", "", dsn)
  if cnx <= 0 then error("connect " .. i .. " failed: " .. cnx) end
  QL_Disconnect(cnx)
  if i % step == 0 and i < connects then report(string.format("  after %d connects", i), now() - t) end
end
local h1, p1 = report(string.format("%d connect/disconnect", connects), now() - t)

local cnx = QL_Connect("", "", dsn)
assert(cnx > 0, "no connection for the statements")
t = now()
step = math.max(1, statements // 4)
for i = 1, statements do
  local st = QL_AllocStatement(cnx)
  if st <= 0 then error("statement " .. i .. " failed: " .. st) end
  QL_FreeStatement(st)
  if i % step == 0 and i < statements then report(string.format("  after %d statements", i), now() - t) end
end
local elapsed = now() - t
QL_Disconnect(cnx)
local h2, p2 = report(string.format("%d statement alloc/free", statements), elapsed)

print(string.format("end: RSS %+d KiB, handles %+d, pointers %+d, errors %d", rss_kib() - rss0, h2 - h0, p2 - p0,
                    errors))
if h1 ~= h0 or p1 ~= p0 or h2 ~= h0 or p2 ~= p0 then error("Toolbox blocks left over after the cycles") end
if errors > 0 then error(errors .. " errors reported") end
