#include "ui/prefs.h"

#include <string>

#include "host/host_call.h"
#include "host/host_state.h"
#include "toolbox/files.h"

namespace quill {

tb::ResFileRef OpenPrefsFile() {
  HostBlock block = NewHostBlock();
  HostCall(kHostPrefsFolder, &block);
  if (block.error != 0) return -1;
  tb::FolderRef folder = std::int16_t(block.answer1 & 0xFFFF);
  std::string dir = tb::FolderPath(folder);
  if (dir.empty()) return -1;
  Byte name[256];
  tb::GetIndString(name, 11774, HostInfo().hostVersion >= 0x0600 ? 4 : 3);
  if (name[0] == 0) return -1;
  // The file is addressed by its full path in the host's folder, which has the
  // effect of making that folder the default for the open.
  std::string path = dir + "/" + std::string(reinterpret_cast<const char*>(name + 1), name[0]);
  tb::ResFileRef ref = tb::OpenResFile(path.c_str(), tb::fsRdWrPerm);
  if (ref == -1) {
    tb::CreateResFile(path.c_str());
    if (tb::ResError() == tb::noErr) ref = tb::OpenResFile(path.c_str(), tb::fsRdWrPerm);
  }
  return ref;
}

}  // namespace quill
