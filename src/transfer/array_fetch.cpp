#include "transfer/array_fetch.h"

#include "toolbox/memory.h"

namespace quill {

TargetList::~TargetList() { tb::DisposeHandle(names); }
bool TargetList::Append(const Byte*) { return false; }
const Byte* TargetList::At(std::int16_t) const { return nullptr; }

// Placeholder bodies until the statement records land.
std::int32_t ExecuteIntoArrays(std::int32_t, const HostText*, std::int16_t, CommandParams) {
  return -1;
}
std::int32_t ExecuteIntoArrayNames(std::int32_t, const HostText*, std::int16_t, const Byte*) {
  return -1;
}
std::int32_t FetchIntoTargets(StatementRecord*, std::int32_t, const TargetList&, std::int16_t,
                              std::int16_t) {
  return -1;
}

}  // namespace quill
