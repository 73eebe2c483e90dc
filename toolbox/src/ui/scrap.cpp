// Scrap Manager: the clipboard as data by type.
#include "toolbox/scrap.h"

#include <cstring>
#include <map>

#include "toolbox/memory.h"

namespace tb {
namespace {
// Keeps the clipboard as one byte string per type, in a map built on first use. Puts append, so
// replacing data means calling ZeroScrap first.
std::map<ResType, std::string>& Scrap() {
  static std::map<ResType, std::string> s;
  return s;
}
}  // namespace

std::int32_t ZeroScrap() {
  Scrap().clear();
  return noErr;
}

// Puts of 3 and 4 bytes under one type leave 7. A zero length still creates the entry, so GetScrap
// then returns 0, not -102.
std::int32_t PutScrap(std::int32_t length, ResType type, const void* source) {
  if (length < 0 || (length > 0 && !source)) return paramErr;
  Scrap()[type].append(static_cast<const char*>(source), std::size_t(length));
  return noErr;
}

std::int32_t GetScrap(Handle dest, ResType type, std::int32_t* offset) {
  auto it = Scrap().find(type);
  if (it == Scrap().end()) return -102;  // noTypeErr
  if (offset) *offset = 0;
  if (dest) {
    SetHandleSize(dest, Size(it->second.size()));
    if (MemError() != noErr) return MemError();
    // *dest is read after the resize because resizing may move the block.
    if (!it->second.empty()) std::memcpy(*dest, it->second.data(), it->second.size());
  }
  return std::int32_t(it->second.size());
}

std::string ScrapContents(ResType type) {
  auto it = Scrap().find(type);
  return it == Scrap().end() ? std::string() : it->second;
}

}  // namespace tb
