// Fuzz target: the bytes are a whole resource file. The Resource Manager opens
// it from a file (the only way in); a file it accepts is walked completely —
// every type, every resource loaded (with the plug-in's SwapRsrcProc for
// 'COMP', as the host registers it), names, attributes, string lists and
// strings — then copied, given one more resource, rewritten and opened again:
// what the reader accepted, the writer must write so that the reader accepts
// it again with the same resources.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "resources/swap.h"
#include "toolbox/memory.h"
#include "toolbox/resources.h"

namespace {

std::string gInput;  // the file holding the bytes
std::string gCopy;   // the copy that gets rewritten

struct Seen {
  tb::ResType type;
  std::int16_t id;
  std::uint8_t attributes;
  std::string name;
  std::string data;
  bool operator==(const Seen&) const = default;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

bool WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  while (size > 0 && ok) {
    const ssize_t n = ::write(fd, data, size);
    ok = n > 0;
    if (ok) {
      data += n;
      size -= std::size_t(n);
    }
  }
  return ::close(fd) == 0 && ok;
}

// Every resource of the current file, loaded; string lists and strings read
// through their own calls as well.
std::vector<Seen> Walk() {
  std::vector<Seen> seen;
  const std::int16_t types = tb::Count1Types();
  for (std::int16_t t = 1; t <= types; ++t) {
    tb::ResType type = 0;
    tb::Get1IndType(&type, t);
    const std::int16_t count = tb::Count1Resources(type);
    for (std::int16_t i = 1; i <= count; ++i) {
      tb::Handle h = tb::Get1IndResource(type, i);
      if (h == nullptr) continue;  // out of memory for its data
      Seen s{};
      tb::Byte name[256] = {0};
      tb::GetResInfo(h, &s.id, &s.type, name);
      Check(s.type == type);
      s.attributes = tb::GetResAttrs(h);
      s.name.assign(reinterpret_cast<const char*>(name + 1), name[0]);
      s.data.assign(reinterpret_cast<const char*>(*h), std::size_t(tb::GetHandleSize(h)));
      Check(tb::Get1Resource(type, s.id) == h);  // loaded once, the same handle
      if (name[0] > 0) Check(tb::GetNamedResource(type, name) != nullptr);
      tb::Byte text[256];
      if (type == tb::kStringListType) {
        const int items = s.data.size() >= 2 ? (std::uint8_t(s.data[0]) << 8 | std::uint8_t(s.data[1])) : 0;
        // The ends of the list and just past them (each read walks the list).
        for (int k : {-1, 0, 1, 2, items - 1, items, items + 1, 32767})
          tb::GetIndString(text, s.id, std::int16_t(k));
      } else if (type == tb::kStringType) {
        tb::GetString(text, s.id);
      }
      tb::ReleaseResource(h);
      seen.push_back(std::move(s));
    }
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A damaged file is reported to the debug log; keep it out of the output.
  setenv("QUILL_DEBUG_LOG", "/dev/null", 0);
  const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  std::string pattern = std::string(base) + "/quill-fuzz-rsrc-XXXXXX";
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back(0);
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  gInput = std::string(dir.data()) + "/input.rsrc";
  gCopy = std::string(dir.data()) + "/copy.rsrc";
  tb::RegisterSwapProc(quill::kCommandRequirementsType, &quill::SwapRsrcProc);
  std::atexit([] {
    ::unlink(gInput.c_str());
    ::unlink(gCopy.c_str());
    ::rmdir(gInput.substr(0, gInput.rfind('/')).c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  const std::size_t handles = tb::memdebug::LiveHandles();
  if (!WriteFile(gInput, data, size)) std::abort();
  tb::ResFileRef ref = tb::OpenResFile(gInput.c_str(), tb::fsRdPerm);
  if (ref < 0) {
    Check(tb::ResError() != tb::noErr);
    return 0;
  }
  std::vector<Seen> before = Walk();
  tb::CloseResFile(ref);
  Check(tb::ResError() == tb::noErr);

  // Rewrite a copy with one more resource of a type the file does not have.
  if (!WriteFile(gCopy, data, size)) std::abort();
  ref = tb::OpenResFile(gCopy.c_str(), tb::fsRdWrPerm);
  Check(ref >= 0);
  tb::ResType added = tb::FourCC("QFZ0");
  while (tb::Count1Resources(added) > 0) ++added;
  tb::Handle extra = nullptr;
  tb::PtrToHand("added", &extra, 5);
  tb::AddResource(extra, added, 128, nullptr);
  Check(tb::ResError() == tb::noErr);
  tb::UpdateResFile(ref);
  Check(tb::ResError() == tb::noErr);
  tb::CloseResFile(ref);
  Check(tb::ResError() == tb::noErr);

  ref = tb::OpenResFile(gCopy.c_str(), tb::fsRdPerm);
  Check(ref >= 0);
  std::vector<Seen> after = Walk();
  tb::CloseResFile(ref);
  before.push_back(Seen{added, 128, 0, "", "added"});
  // Resources of one type are written together: compare as sets.
  auto key = [](const Seen& a, const Seen& b) { return a.type != b.type ? a.type < b.type : a.id < b.id; };
  std::sort(before.begin(), before.end(), key);
  std::sort(after.begin(), after.end(), key);
  Check(before == after);
  Check(tb::memdebug::LiveHandles() == handles);  // everything loaded was released
  return 0;
}
