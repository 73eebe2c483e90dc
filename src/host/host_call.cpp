#include "host/host_call.h"

#include "host/host_state.h"
#include "toolbox/quickdraw.h"
#include "toolbox/resources.h"

namespace quill {

namespace {

// Current resource file and drawing port around a host call.
class HostCallSaver {
 public:
  HostCallSaver() : resFile_(tb::CurResFile()), port_(tb::GetPort()) {}
  ~HostCallSaver() {
    if (port_ != nullptr) tb::SetPort(port_);
    if (resFile_ != -1) tb::UseResFile(resFile_);
  }
  HostCallSaver(const HostCallSaver&) = delete;
  HostCallSaver& operator=(const HostCallSaver&) = delete;

 private:
  tb::ResFileRef resFile_;
  tb::GrafPtr port_;
};

}  // namespace

void HostCall(std::int16_t command, HostBlock* block) {
  const HostCallback callback = HostInfo().hostCallback;
  if (callback == nullptr) {
    block->error = kNoHostError;  // port and resource file left alone
    return;
  }
  HostCallSaver saver;
  callback(-static_cast<std::int32_t>(command), block);
}

}  // namespace quill
