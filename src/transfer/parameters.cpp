#include "transfer/parameters.h"

namespace quill {

// Placeholder bodies until the statement records land.
std::int32_t BindParameterCommand(StatementRecord*, std::int16_t, const Byte*, std::int16_t,
                                  std::int16_t) {
  return -1;
}
std::int32_t BindParameterSteps(StatementHandleHolder*, ColumnBinding&) { return -1; }
std::int32_t SendParameterData(StatementHandleHolder*, Handle, void*) { return -1; }
std::int32_t SendParameterData(StatementRecord*, void*) { return -1; }
std::int32_t PutParameterValue(StatementHandleHolder*, ColumnBinding&) { return -1; }
std::int32_t PutText(StatementHandleHolder*, ColumnBinding&, const Byte*) { return -1; }
std::int32_t PutBlock(StatementHandleHolder*, ColumnBinding&, Handle, std::int32_t) { return -1; }

}  // namespace quill
