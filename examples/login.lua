-- Connecting through the login dialog (QL_LoginDialog), twice. The scripted
-- user fills the first dialog: it chooses the data source, types a user name
-- and a password and ticks both remember boxes. The second dialog opens with
-- all three remembered (the password through the desktop's secret service,
-- where one answers) and needs only Return.
--   bash tools/demo.sh examples/login.lua [DATA_SOURCE [USER [PASSWORD]]]
-- The defaults suit the SQLite data source "demo", which takes any user name
-- and password.

local source = arg[1] or "demo"
local user = arg[2] or "ann"
local password = arg[3] or "not-a-real-password"

local function state(d)
  return string.format("user %q, %d password characters, remember user %d, remember password %d%s",
    d:text(6), #d:text(8), d:value(10), d:value(11), d:active(11) and "" or " (not offered)")
end

host.method("OnError", function(code, kind, message)
  print(string.format("  OnError: %d/%d %s", kind, code, message))
end)
QL_SetErrorMethod("OnError")

ui.respond(11760, function(d)
  print("First dialog: " .. state(d))
  d:choose(4, source)
  d:type(6, user)
  d:type(8, password)
  d:click(10)
  d:click(11)
  d:click(1)
end)
local first = QL_LoginDialog()
print(string.format("First run: connection %d, OK = %d", first, host.get("OK")))
if first > 0 then QL_Disconnect(first) end

ui.respond(11760, function(d)
  print("Second dialog: " .. state(d))
  d:key("\r")
end)
local second = QL_LoginDialog()
print(string.format("Second run (Return only): connection %d, OK = %d", second, host.get("OK")))
if second > 0 then QL_Disconnect(second) end
