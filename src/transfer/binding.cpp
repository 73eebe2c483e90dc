#include "transfer/binding.h"

namespace quill {

// Placeholder bodies until the statement records land.
std::int32_t BindColumnCommand(StatementRecord*, std::int16_t, const Byte*) { return -1; }
std::int32_t BindTarget(StatementRecord*, std::int16_t, std::int16_t, const Byte*, std::int16_t) {
  return -1;
}
std::int32_t BindTargetInList(Handle*, StatementHandleHolder*, std::int16_t, std::int16_t,
                              const Byte*, std::int16_t) {
  return -1;
}
std::int32_t TransferRow(StatementHandleHolder*, Handle, void*, bool) { return -1; }
std::int32_t TransferRow(StatementRecord*, void*, bool) { return -1; }
std::int32_t TransferBinding(StatementHandleHolder*, ColumnBinding&, bool) { return -1; }
Handle NewBindingList() { return nullptr; }
std::int16_t BindingCount(Handle) { return 0; }
ColumnBinding* BindingAt(Handle, std::int16_t) { return nullptr; }
void DropBindingList(Handle*) {}
void DropBindingList(StatementRecord*) {}

}  // namespace quill
