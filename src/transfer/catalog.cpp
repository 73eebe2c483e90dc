#include "transfer/catalog.h"

namespace quill {

// Placeholder bodies until the statement records land.
std::int32_t CatalogIntoArrays(std::int32_t, StatementRecord*, CommandParams) { return -1; }
void DataSourcesIntoArrays(CommandParams) {}
void DriversIntoArrays(CommandParams) {}

}  // namespace quill
