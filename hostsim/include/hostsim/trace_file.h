// quillhost --trace FILE: what a user does to get a trace file. The host runs
// the open-trace command, waits for the trace window, then chooses the
// window's "start trace file" menu item and answers its save dialog with FILE.
#pragma once

#include <string>

#include "hostsim/host.h"

namespace hostsim {

// True once the window is open and FILE has been created as its trace file;
// false with a reason otherwise (old host, no window, file not creatable).
bool StartTraceFile(Host& host, const std::string& path, std::string* why);

}  // namespace hostsim
