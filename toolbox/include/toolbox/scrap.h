// Scrap Manager: the clipboard, by type.
// Status: ZeroScrap, PutScrap, GetScrap; the text is also available to tests.
#pragma once

#include <cstdint>
#include <string>

#include "toolbox/types.h"

namespace tb {

std::int32_t ZeroScrap();
std::int32_t PutScrap(std::int32_t length, ResType type, const void* source);
// Copies the data of a type into dest (resized); answers its length or -102 (noTypeErr).
std::int32_t GetScrap(Handle dest, ResType type, std::int32_t* offset);
std::string ScrapContents(ResType type);  // empty when none

}  // namespace tb
