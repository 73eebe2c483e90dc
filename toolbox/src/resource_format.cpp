// Reading and writing "QRSF" resource file images. Every number is big-endian.
//
//   header (24 bytes): "QRSF", version u16, reserved u16,
//                      map offset u32, map length u32, data offset u32, data length u32
//   map:  type count u16, then per type: type u32, resource count u16, reserved u16,
//         then per type in the same order, per resource:
//         id i16, attributes u8, name length u8, name bytes,
//         data offset u32 (from the data section), data length u32
//   data: the resources' bytes
#include "resource_format.h"

#include <cstring>
#include <set>
#include <utility>

namespace tb::rsrcformat {
namespace {

constexpr Byte kMagic[4] = {'Q', 'R', 'S', 'F'};

// Bounds-checked big-endian reader over [pos, end) of a byte vector.
class Reader {
 public:
  // Keeps a reference to the vector, so the bytes must outlive the reader and keep their size. The
  // caller must pass pos <= end <= bytes.size(), since the reads check against end only.
  Reader(const std::vector<Byte>& bytes, std::size_t pos, std::size_t end)
      : bytes_(bytes), pos_(pos), end_(end) {}
  bool U8(std::uint8_t* v) {
    // Comparing the bytes left, rather than pos_ + n with end_, cannot overflow, and pos_ never
    // passes end_, so the unsigned difference cannot wrap. A failed read leaves both the position
    // and the output as they were.
    if (end_ - pos_ < 1) return false;
    *v = bytes_[pos_++];
    return true;
  }
  bool U16(std::uint16_t* v) {
    if (end_ - pos_ < 2) return false;
    *v = std::uint16_t((bytes_[pos_] << 8) | bytes_[pos_ + 1]);
    pos_ += 2;
    return true;
  }
  bool U32(std::uint32_t* v) {
    if (end_ - pos_ < 4) return false;
    *v = (std::uint32_t(bytes_[pos_]) << 24) | (std::uint32_t(bytes_[pos_ + 1]) << 16) |
         (std::uint32_t(bytes_[pos_ + 2]) << 8) | std::uint32_t(bytes_[pos_ + 3]);
    pos_ += 4;
    return true;
  }
  bool Bytes(std::size_t n, std::string* out) {
    if (end_ - pos_ < n) return false;
    out->assign(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
    pos_ += n;
    return true;
  }
  bool AtEnd() const { return pos_ == end_; }

 private:
  const std::vector<Byte>& bytes_;
  std::size_t pos_, end_;
};

void Put16(std::vector<Byte>& out, std::uint16_t v) {
  out.push_back(Byte(v >> 8));
  out.push_back(Byte(v));
}
void Put32(std::vector<Byte>& out, std::uint32_t v) {
  out.push_back(Byte(v >> 24));
  out.push_back(Byte(v >> 16));
  out.push_back(Byte(v >> 8));
  out.push_back(Byte(v));
}

}  // namespace

// Checks the header, then walks the map in two passes, the type list first and then each type's
// resources, adding entries in map order. No resource bytes are copied; an entry only records
// where they lie in the image. On false, entries may hold those read before the fault, so callers
// must ignore it.
bool ParseImage(const std::vector<Byte>& image, std::vector<MapEntry>* entries) {
  entries->clear();
  if (image.size() < kHeaderSize || std::memcmp(image.data(), kMagic, 4) != 0) return false;
  Reader header(image, 4, kHeaderSize);
  std::uint16_t version, reserved;
  std::uint32_t mapOffset, mapLength, dataOffset, dataLength;
  // These results need no check: the size test above already guarantees a whole header, and 4 + 2
  // + 2 + 4 * 4 bytes is exactly 24.
  header.U16(&version);
  header.U16(&reserved);
  header.U32(&mapOffset);
  header.U32(&mapLength);
  header.U32(&dataOffset);
  header.U32(&dataLength);
  if (version != kVersion) return false;
  const std::uint64_t size = image.size();
  // Summed in 64 bits, because an offset near 0xFFFFFFFF plus a small length would wrap in 32 and
  // pass.
  if (mapOffset < kHeaderSize || std::uint64_t(mapOffset) + mapLength > size) return false;
  if (dataOffset < kHeaderSize || std::uint64_t(dataOffset) + dataLength > size) return false;

  // Ends at the map's own end, so a bad count or name length fails instead of reading on into
  // other bytes.
  Reader map(image, mapOffset, std::size_t(mapOffset) + mapLength);
  std::uint16_t typeCount;
  if (!map.U16(&typeCount)) return false;
  std::vector<std::pair<ResType, std::uint16_t>> types;
  std::set<ResType> seenTypes;
  for (int t = 0; t < typeCount; ++t) {
    std::uint32_t type;
    std::uint16_t count, pad;
    if (!map.U32(&type) || !map.U16(&count) || !map.U16(&pad)) return false;
    if (!seenTypes.insert(type).second) return false;
    types.emplace_back(type, count);
  }
  std::set<std::pair<ResType, std::int16_t>> seen;
  for (const auto& [type, count] : types) {
    for (int i = 0; i < count; ++i) {
      MapEntry e;
      std::uint16_t id;
      std::uint8_t nameLength;
      std::uint32_t offset, length;
      if (!map.U16(&id) || !map.U8(&e.attributes) || !map.U8(&nameLength) ||
          !map.Bytes(nameLength, &e.name) || !map.U32(&offset) || !map.U32(&length))
        return false;
      if (std::uint64_t(offset) + length > dataLength) return false;
      e.type = type;
      e.id = std::int16_t(id);
      // From section-relative to image-relative: offset 5 with the data section at 60 becomes 65.
      e.offset = dataOffset + offset;
      e.length = length;
      if (!seen.insert({type, e.id}).second) return false;
      entries->push_back(std::move(e));
    }
  }
  // Bytes left over in the map mean its counts and length disagree, so the image is refused.
  return map.AtEnd();
}

// Builds the map in its own buffer first, since the data offset depends on the map's size, then
// writes header, map and data in turn. image is untouched on false, but written may already be
// filled.
bool BuildImage(const std::vector<OutEntry>& entries, std::vector<Byte>* image,
                std::vector<MapEntry>* written) {
  // Group by type, types in order of first appearance.
  std::vector<ResType> typeOrder;
  // Runs parallel to typeOrder and holds indexes into entries: types A, B, A give {0, 2} and {1},
  // so data is laid out in the order 0, 2, 1.
  std::vector<std::vector<std::size_t>> byType;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::size_t t = 0;
    while (t < typeOrder.size() && typeOrder[t] != entries[i].type) ++t;
    if (t == typeOrder.size()) {
      typeOrder.push_back(entries[i].type);
      byType.emplace_back();
    }
    byType[t].push_back(i);
  }
  if (typeOrder.size() > 0xFFFF) return false;
  for (const auto& list : byType)
    if (list.size() > 0xFFFF) return false;

  std::uint64_t dataLength = 0;
  for (const OutEntry& e : entries) dataLength += e.length;
  std::vector<Byte> map;
  Put16(map, std::uint16_t(typeOrder.size()));
  for (std::size_t t = 0; t < typeOrder.size(); ++t) {
    Put32(map, typeOrder[t]);
    Put16(map, std::uint16_t(byType[t].size()));
    Put16(map, 0);
  }
  // Indexed like entries, not in map order, so callers can match results to their input.
  written->assign(entries.size(), MapEntry{});
  std::uint64_t dataPos = 0;
  std::vector<std::size_t> dataOrder;
  for (const auto& list : byType) {
    for (std::size_t i : list) {
      const OutEntry& e = entries[i];
      // The length is stored in one byte, so a 300-byte name is cut to 255, and written reports
      // the cut name.
      const std::size_t nameLength = e.name.size() > 255 ? 255 : e.name.size();
      Put16(map, std::uint16_t(e.id));
      map.push_back(e.attributes);
      map.push_back(Byte(nameLength));
      map.insert(map.end(), e.name.begin(), e.name.begin() + std::ptrdiff_t(nameLength));
      Put32(map, std::uint32_t(dataPos));
      Put32(map, std::uint32_t(e.length));
      MapEntry& w = (*written)[i];
      w.type = e.type;
      w.id = e.id;
      w.attributes = e.attributes;
      w.name = e.name.substr(0, nameLength);
      w.offset = std::uint32_t(dataPos);  // made absolute below
      w.length = std::uint32_t(e.length);
      dataPos += e.length;
      dataOrder.push_back(i);
    }
  }
  const std::uint64_t mapOffset = kHeaderSize;
  // One resource with a 3-byte name makes a map of 2 + 8 + 15 = 25 bytes, so its data starts at 24
  // + 25 = 49.
  const std::uint64_t dataOffset = mapOffset + map.size();
  // Also covers the 32-bit offsets and lengths narrowed above: if any did not fit, the total does
  // not either, and the map is dropped.
  if (dataOffset + dataLength > 0xFFFFFFFFull) return false;

  image->clear();
  image->reserve(std::size_t(dataOffset + dataLength));
  image->insert(image->end(), kMagic, kMagic + 4);
  Put16(*image, kVersion);
  Put16(*image, 0);
  Put32(*image, std::uint32_t(mapOffset));
  Put32(*image, std::uint32_t(map.size()));
  Put32(*image, std::uint32_t(dataOffset));
  Put32(*image, std::uint32_t(dataLength));
  image->insert(image->end(), map.begin(), map.end());
  // Must follow the order in which dataPos was handed out, or the offsets in the map would point
  // at other resources' bytes.
  for (std::size_t i : dataOrder) {
    const OutEntry& e = entries[i];
    if (e.length) image->insert(image->end(), e.data, e.data + e.length);
    (*written)[i].offset += std::uint32_t(dataOffset);
  }
  return true;
}

}  // namespace tb::rsrcformat
