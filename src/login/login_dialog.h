// Selector 1: connecting through the login dialog (dialog 11760, data source
// menu 11862). The dialog lists the driver manager's data sources, asks for a
// user name and a password, and can remember the data source, the user name
// and (in the desktop's secret service) the password in the preferences file.
//
// Items: 1 Connect, 2 Cancel, 4 data source pop-up, 6 user name, 8 password
// (masked), 10 remember the user name, 11 remember the password (usable only
// while 10 is on, and only where a secret service answers), 12 the note shown
// when no secret service answers.
#pragma once

#include <cstdint>

namespace quill {

// The new ConnectionId; -1 when connecting failed (reported by the connect);
// 0 after Cancel or when the data source menu is missing (with a beep).
// Sets the host variable OK to 1 after Connect, 0 otherwise.
std::int32_t LoginDialog();

}  // namespace quill
