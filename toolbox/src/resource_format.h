// The resource file format ("QRSF", docs/resource-format.md): parsing and
// writing of whole file images. Pure functions, no Resource Manager state.
#pragma once

#include <string>
#include <vector>

#include "toolbox/types.h"

namespace tb::rsrcformat {

constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kHeaderSize = 24;

// One resource as the map describes it. offset/length locate its data in the
// file image (offset is from the start of the file).
struct MapEntry {
  ResType type = 0;
  std::int16_t id = 0;
  std::uint8_t attributes = 0;
  std::string name;  // at most 255 bytes
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// Parses and checks a whole file image: every count, offset and length must lie
// within the file, names within the map, and no type/id may appear twice.
// False on any inconsistency (the output is then unspecified).
bool ParseImage(const std::vector<Byte>& image, std::vector<MapEntry>* entries);

// A resource to write: its map fields and its data.
struct OutEntry {
  ResType type = 0;
  std::int16_t id = 0;
  std::uint8_t attributes = 0;
  std::string name;
  const Byte* data = nullptr;
  std::size_t length = 0;
};

// Builds a file image. Resources of one type are grouped in the order their
// types first appear; written[i] receives where entries[i] ended up (offset
// from the start of the image). False when the image would exceed 4 GiB.
bool BuildImage(const std::vector<OutEntry>& entries, std::vector<Byte>* image,
                std::vector<MapEntry>* written);

}  // namespace tb::rsrcformat
