// The plug-in's preferences file: a resource file in the folder the host
// names (host command 115), holding the trace window placement and the login
// dialog's remembered values.
#pragma once

#include "toolbox/resources.h"

namespace quill {

// Opens (creating when missing) the preferences file; -1 when the host names
// no folder or the file can be neither opened nor created. The opened file
// becomes the current resource file; the caller updates and closes it.
tb::ResFileRef OpenPrefsFile();

}  // namespace quill
