// The two entry points of Quill.QLX; everything else stays inside the module.
#include "entry/entry.h"
#include "resources/swap.h"

extern "C" {

__attribute__((visibility("default"))) void QuillPack(std::int32_t selector, quill::CommandParams params,
                                                      void* data, quill::ResultCell* result) {
  quill::QuillPackEntry(selector, params, data, result);
}

__attribute__((visibility("default"))) quill::Byte SwapRsrcProc(std::int32_t unused1, std::uint32_t type,
                                                                std::int32_t unused3, void* data) {
  return quill::SwapRsrcProc(unused1, type, unused3, data);
}

}  // extern "C"
