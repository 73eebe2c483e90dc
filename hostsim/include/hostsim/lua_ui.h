// The `ui` library of quillhost: the scripted user for host scripts.
//
//   ui.respond(number, function(d) ... end)   -- responder for a dialog or alert (nil removes it)
//     d:number() d:count() d:text(i) d:value(i) d:active(i)
//     d:type(i, "text") d:click(i) d:choose(i, n or "item text")
//     d:cell(i, row) d:double_click(i, row)      -- rows count from 1
//     d:key("\r") d:key(".", "cmd")              -- modifiers: cmd shift option control
//     d:hold(i, part, polls)                     -- hold the mouse on a control part
//   ui.menu(menu, item)       -- choose a menu item (a click in the menu bar is posted)
//   ui.screenshot("x.png")    -- true when written
//   ui.cancelled()            -- dialogs cancelled in headless mode so far
//   ui.beeps()                -- system beeps so far
#pragma once

namespace hostsim {

// Registers the ui library as a Lua extension (once; later calls do nothing).
void RegisterUiLibrary();

}  // namespace hostsim
