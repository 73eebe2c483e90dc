// rsrcdump: shows what a resource file holds.
//
//   rsrcdump FILE.rsrc             every type, id, name and size
//   rsrcdump FILE.rsrc TYPE        the resources of one type, with their contents
//   rsrcdump FILE.rsrc TYPE ID     one resource with its contents
//
// String lists and strings are shown item by item, 'COMP' as its command
// entries with function names, any other type as hexadecimal and text.
// Data is shown as stored (numbers most significant byte first).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "odbc_functions.h"
#include "toolbox/memory.h"
#include "toolbox/resources.h"

namespace {

// Takes the most significant byte first, the reverse of ParseType: 0x53545220 gives "STR ",
// trailing space included.
std::string TypeText(tb::ResType t) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(char((t >> shift) & 0xFF));
  return s;
}

// Reads two bytes without a bounds check, so callers test the size first. 01 2C gives 300.
unsigned Be16(const tb::Byte* p) { return unsigned(p[0]) << 8 | p[1]; }

// Prints a counted string's bytes with control characters escaped.
void PrintBytes(const tb::Byte* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = p[i];
    // The backslash is doubled so that it cannot be confused with the start of an escape such as
    // \x0D.
    if (c == '\\') std::fputs("\\\\", stdout);
    else if (c < 0x20 || c == 0x7F) std::printf("\\x%02X", c);
    else std::putchar(c);
  }
}

// Layout: a 16-bit item count, then the items packed together, each a length byte and its text.
// Items can only be found by walking from the start.
void DumpStringList(const tb::Byte* p, std::size_t size) {
  if (size < 2) {
    std::printf("  (too short for a string list)\n");
    return;
  }
  unsigned count = Be16(p);
  std::size_t at = 2;
  std::printf("  %u items\n", count);
  for (unsigned i = 1; i <= count; ++i) {
    // The first test keeps p[at] inside the data, the second the text it announces. With 5 bytes,
    // an item at 2 of length 3 would need 6 and is refused.
    if (at >= size || at + 1 + p[at] > size) {
      std::printf("  (item %u runs past the end of the data)\n", i);
      return;
    }
    std::printf("  %4u  \"", i);
    PrintBytes(p + at + 1, p[at]);
    std::printf("\"\n");
    at += 1 + std::size_t(p[at]);
  }
  if (at != size) std::printf("  (%zu bytes after the last item)\n", size - at);
}

void DumpString(const tb::Byte* p, std::size_t size) {
  if (size < 1 || std::size_t(p[0]) + 1 > size) {
    std::printf("  (not a counted string)\n");
    return;
  }
  std::printf("  \"");
  PrintBytes(p + 1, p[0]);
  std::printf("\"\n");
}

// Layout: a 16-bit entry count, then for each entry a selector, a number of identifiers and the
// identifiers, all 16 bits. 00 01 00 05 00 02 00 01 00 07 is one entry, selector 5, with
// identifiers 1 and 7.
void DumpRequirements(const tb::Byte* p, std::size_t size) {
  if (size < 2) {
    std::printf("  (too short)\n");
    return;
  }
  unsigned count = Be16(p);
  std::size_t at = 2;
  std::printf("  %u commands\n", count);
  for (unsigned i = 0; i < count; ++i) {
    // Covers the selector and the identifier count together, which the next line reads.
    if (at + 4 > size) {
      std::printf("  (entry %u runs past the end of the data)\n", i + 1);
      return;
    }
    unsigned selector = Be16(p + at), n = Be16(p + at + 2);
    at += 4;
    std::printf("  %4u:", selector);
    if (n == 0) std::printf(" (none)");
    for (unsigned k = 0; k < n; ++k) {
      // Tested for each identifier, since n comes from the data and may promise more than is
      // there.
      if (at + 2 > size) {
        std::printf(" (runs past the end of the data)\n");
        return;
      }
      unsigned id = Be16(p + at);
      at += 2;
      const char* name = rsrcc::OdbcFunctionName(int(id));
      if (name) std::printf(" %s", name);
      else std::printf(" #%u", id);
    }
    std::printf("\n");
  }
  if (at != size) std::printf("  (%zu bytes after the last entry)\n", size - at);
}

void DumpHex(const tb::Byte* p, std::size_t size) {
  for (std::size_t row = 0; row < size; row += 16) {
    std::printf("  %06zx ", row);
    // Runs the full 16 columns and pads past the end, so the text column of a short last row lines
    // up. For 20 bytes the second row has 4 values and 12 blanks.
    for (std::size_t i = row; i < row + 16; ++i) {
      if (i < size) std::printf(" %02x", p[i]);
      else std::printf("   ");
    }
    std::printf("  ");
    for (std::size_t i = row; i < row + 16 && i < size; ++i) std::putchar(p[i] >= 0x20 && p[i] < 0x7F ? p[i] : '.');
    std::printf("\n");
  }
}

// Prints the summary line, then the contents if asked, choosing the layout by type.
void Show(tb::Handle h, bool contents) {
  std::int16_t id = 0;
  tb::ResType type = 0;
  tb::Byte name[256] = {0};
  tb::GetResInfo(h, &id, &type, name);
  std::size_t size = std::size_t(tb::GetHandleSize(h));
  std::printf("'%s' %6d  %6zu bytes", TypeText(type).c_str(), id, size);
  if (name[0]) {
    std::printf("  \"");
    PrintBytes(name + 1, name[0]);
    std::printf("\"");
  }
  std::printf("\n");
  if (!contents) return;
  // Stays in scope until the dump returns, because p is obtained from it.
  tb::HandleLock lock(h);
  const tb::Byte* p = lock.get();
  if (type == tb::kStringListType) DumpStringList(p, size);
  else if (type == tb::kStringType) DumpString(p, size);
  else if (type == tb::FourCC("COMP")) DumpRequirements(p, size);
  else DumpHex(p, size);
}

// Packs one to four bytes into a type, padding short ones with spaces.
bool ParseType(const char* s, tb::ResType* out) {
  std::string t(s);
  if (t.size() > 4 || t.empty()) return false;
  t.resize(4, ' ');  // "STR" means 'STR '
  *out = 0;
  // The cast stops a negative char from being sign-extended over the bytes already packed.
  for (char c : t) *out = (*out << 8) | tb::Byte(c);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: rsrcdump FILE.rsrc [TYPE [ID]]\n");
    return 1;
  }
  tb::ResType only = 0;
  // The type argument both filters and turns on contents; a number can only follow a type.
  bool haveType = argc >= 3, haveId = argc == 4;
  long onlyId = 0;
  if (haveType && !ParseType(argv[2], &only)) {
    std::fprintf(stderr, "rsrcdump: %s is not a resource type (one to four characters)\n", argv[2]);
    return 1;
  }
  if (haveId) {
    char* end = nullptr;
    onlyId = std::strtol(argv[3], &end, 10);
    // Rejects trailing characters such as 12x, and anything outside the signed 16-bit range of
    // resource ids.
    if (*end != '\0' || onlyId < -32768 || onlyId > 32767) {
      std::fprintf(stderr, "rsrcdump: %s is not a resource number\n", argv[3]);
      return 1;
    }
  }
  tb::ResFileRef ref = tb::OpenResFile(argv[1], tb::fsRdPerm);
  if (ref == -1) {
    std::fprintf(stderr, "rsrcdump: %s: cannot open it as a resource file (error %d)\n", argv[1], tb::ResError());
    return 1;
  }
  int shown = 0;
  std::int16_t types = tb::Count1Types();
  // Types and resources are both indexed from 1, hence the inclusive bounds.
  for (std::int16_t t = 1; t <= types; ++t) {
    tb::ResType type = 0;
    tb::Get1IndType(&type, t);
    if (haveType && type != only) continue;
    std::int16_t count = tb::Count1Resources(type);
    for (std::int16_t i = 1; i <= count; ++i) {
      tb::Handle h = tb::Get1IndResource(type, i);
      if (!h) {
        std::printf("'%s' #%d: cannot be read (error %d)\n", TypeText(type).c_str(), i, tb::ResError());
        // An unreadable resource does not stop the listing, but it is not counted as shown.
        continue;
      }
      std::int16_t id = 0;
      tb::ResType ty = 0;
      // The index i is only a position, so the id has to be fetched before it can be compared.
      tb::GetResInfo(h, &id, &ty, nullptr);
      if (!haveId || id == onlyId) {
        Show(h, haveType);
        ++shown;
      }
      // Done for resources the filter skipped too, so handles do not pile up over a long listing.
      tb::ReleaseResource(h);
    }
  }
  tb::CloseResFile(ref);
  // Finding nothing is an error only when a type was asked for; a plain listing of an empty file
  // succeeds.
  if (haveType && shown == 0) {
    std::fprintf(stderr, "rsrcdump: no such resource in %s\n", argv[1]);
    return 1;
  }
  return 0;
}
