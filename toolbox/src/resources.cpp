// Resource Manager.
//
// An open file keeps its whole image in memory (resource files are small) and
// its map as a list of entries. An entry's data comes from the image until the
// resource is loaded; a loaded entry owns one Memory Manager handle carrying
// the resource bit. gHandles maps each such handle back to its entry.
//
// Entry states:
//   on disk only   handle == nullptr, inImage
//   loaded         handle != nullptr (GetResource; swap procedure already run)
//   changed        changed == true: the handle holds data newer than the image
//                  (AddResource, ChangedResource); cleared by a successful write
// A changed entry always has a handle (ReleaseResource/DetachResource refuse it;
// disposing its handle drops the change and, for a never written entry, the entry).
//
// The chain is gFiles, oldest first; searches start at the current file and go
// towards older files.
#include "toolbox/resources.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "memory_internal.h"
#include "resource_format.h"
#include "toolbox/memory.h"
#include "toolbox/text.h"

namespace tb {
namespace {
// Resource lookups by type and number or name (string lists included).
std::atomic<std::size_t> gLookups{0};
}  // namespace

namespace {

struct ResFile;

struct ResEntry {
  ResType type = 0;
  std::int16_t id = 0;
  std::uint8_t attributes = 0;
  std::string name;
  bool inImage = false;  // offset/length valid in file->image
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  Handle handle = nullptr;
  bool changed = false;
  bool swapped = false;  // the handle holds data converted by a swap procedure
  ResFile* file = nullptr;
};

struct ResFile {
  ResFileRef ref = -1;
  std::string path;
  bool writable = false;
  bool dirty = false;  // the map changed (added, removed, renamed, attributes)
  std::vector<Byte> image;
  std::vector<std::unique_ptr<ResEntry>> entries;
};

struct State {
  std::vector<std::unique_ptr<ResFile>> files;  // oldest first
  ResFileRef current = -1;
  ResFileRef lastRef = 0;
  std::unordered_map<Handle, ResEntry*> handles;
  std::unordered_map<ResType, SwapProc> swapProcs;
};

// Never destroyed: handles may still be disposed during static teardown.
State& S() {
  static State* s = new State;
  return *s;
}

std::atomic<OSErr> gResErr{noErr};
inline void SetErr(OSErr e) { gResErr.store(e, std::memory_order_relaxed); }

ResFile* FindFile(ResFileRef ref) {
  for (auto& f : S().files)
    if (f->ref == ref) return f.get();
  return nullptr;
}

int FileIndex(ResFileRef ref) {
  auto& files = S().files;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (files[i]->ref == ref) return int(i);
  return -1;
}

ResEntry* EntryOf(Handle h) {
  if (!h) return nullptr;
  auto it = S().handles.find(h);
  return it == S().handles.end() ? nullptr : it->second;
}

// The entry of a resource handle; sets `missing` as the result when there is none.
ResEntry* FoundEntry(Handle resource, OSErr missing = resNotFound) {
  ResEntry* e = EntryOf(resource);
  if (!e) SetErr(missing);
  return e;
}

// As FoundEntry, for changes: the file must be open for writing (else wPrErr).
ResEntry* WritableEntry(Handle resource, OSErr missing = resNotFound) {
  ResEntry* e = FoundEntry(resource, missing);
  if (e && !e->file->writable) {
    SetErr(wPrErr);
    return nullptr;
  }
  return e;
}


ResEntry* FindEntry(ResFile* f, ResType type, std::int16_t id) {
  for (auto& e : f->entries)
    if (e->type == type && e->id == id) return e.get();
  return nullptr;
}

bool NamesEqual(const std::string& a, ConstStr255Param b) {
  if (a.size() != b[0]) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    Byte x = Byte(a[i]), y = b[i + 1];
    if (x >= 'a' && x <= 'z') x = Byte(x - 32);
    if (y >= 'a' && y <= 'z') y = Byte(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Forgets the handle of an entry (the caller disposes or keeps the block).
void UnbindHandle(ResEntry* e) {
  if (!e->handle) return;
  internal::SetResourceBit(e->handle, false);
  S().handles.erase(e->handle);
  e->handle = nullptr;
  e->swapped = false;
}

void RemoveEntry(ResEntry* e) {
  ResFile* f = e->file;
  UnbindHandle(e);
  for (auto it = f->entries.begin(); it != f->entries.end(); ++it) {
    if (it->get() == e) {
      f->entries.erase(it);
      break;
    }
  }
  f->dirty = true;
}

// A resource handle was disposed directly: drop its unwritten change.
void OnResourceHandleDisposed(Handle h) {
  ResEntry* e = EntryOf(h);
  if (!e) return;
  S().handles.erase(h);
  e->handle = nullptr;
  e->swapped = false;
  if (e->changed) {
    DebugLog("Resource Manager: a changed resource was disposed before it was written");
    e->changed = false;
    e->attributes &= std::uint8_t(~resChanged);
    if (!e->inImage) {
      ResFile* f = e->file;
      for (auto it = f->entries.begin(); it != f->entries.end(); ++it) {
        if (it->get() == e) {
          f->entries.erase(it);
          break;
        }
      }
    }
  }
}

struct HookInstaller {
  HookInstaller() { internal::SetResourceDisposeHook(&OnResourceHandleDisposed); }
} gHookInstaller;

Handle Load(ResEntry* e) {
  if (e->handle) {
    SetErr(noErr);
    return e->handle;
  }
  Handle h = NewHandle(e->length);
  if (!h) {
    SetErr(memFullErr);
    return nullptr;
  }
  if (e->length) std::memcpy(*h, e->file->image.data() + e->offset, e->length);
  auto& procs = S().swapProcs;
  auto proc = procs.find(e->type);
  if (proc != procs.end() && e->length > 0) {
    proc->second(0, e->type, 0, *h);
    e->swapped = true;
  }
  internal::SetResourceBit(h, true);
  e->handle = h;
  S().handles[h] = e;
  SetErr(noErr);
  return h;
}

OSErr ErrnoToOSErr(int err) {
  switch (err) {
    case ENOENT: return fnfErr;
    case ENOTDIR: return dirNFErr;
    case EACCES:
    case EPERM: return permErr;
    case EROFS: return wPrErr;
    case ENOSPC: return dskFulErr;
    case EEXIST: return dupFNErr;
    default: return ioErr;
  }
}

// Creates a file of its own beside `path` under a random name: exclusive, so
// nothing already there (a file, a planted link) is opened, truncated or
// followed. Answers the descriptor (-1 with errno set) and the name in *tmp.
int CreateTemporaryBeside(const std::string& path, mode_t mode, std::string* tmp) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[12];
    if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) {
      std::random_device device;
      for (auto& b : random) b = static_cast<unsigned char>(device());
    }
    std::string name = path + ".tmp-";
    for (unsigned char b : random) name += kDigits[b % 36];
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      *tmp = std::move(name);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

bool WriteAll(int fd, const Byte* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= std::size_t(n);
  }
  return true;
}

// Replaces the file at `path` with `image`: written and flushed to disk in a
// temporary file of the same folder, then renamed over it, so the file is
// either the old one or the whole new one. The temporary goes on any failure.
OSErr WriteImageFile(const std::string& path, const std::vector<Byte>& image) {
  // The temporary is private until it gets the file's mode (a new file's mode
  // follows the umask).
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  std::string tmp;
  const int fd = CreateTemporaryBeside(path, exists ? 0600 : 0666, &tmp);
  if (fd < 0) return ErrnoToOSErr(errno);
  bool ok = WriteAll(fd, image.data(), image.size());
  if (ok && exists) {
    // Keep the file's mode and its type and creator attributes.
    ::fchmod(fd, st.st_mode & 07777);
    for (const char* attr : {"user.quill.type", "user.quill.creator"}) {
      char value[16];
      ssize_t n = ::getxattr(path.c_str(), attr, value, sizeof value);
      if (n > 0) ::fsetxattr(fd, attr, value, std::size_t(n), 0);
    }
  }
  ok = ok && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return ErrnoToOSErr(err);
  }
  // The rename itself reaches the disk with the folder.
  const std::string folder = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/') + 1);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return noErr;
}

OSErr ReadWholeFile(const std::string& path, std::vector<Byte>* image) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return ErrnoToOSErr(errno);
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? fnfErr : ioErr;
  if (st.st_size > 0xFFFFFFFFLL) return mapReadErr;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return ErrnoToOSErr(errno);
  image->resize(std::size_t(st.st_size));
  const std::size_t got = image->empty() ? 0 : std::fread(image->data(), 1, image->size(), f);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return ioErr;
  image->resize(got);  // the file may have shrunk meanwhile
  return noErr;
}

bool NeedsWrite(const ResFile* f) {
  if (f->dirty) return true;
  for (const auto& e : f->entries)
    if (e->changed) return true;
  return false;
}

// Writes the whole file: changed entries from their handles, the rest from the image.
OSErr WriteFile(ResFile* f) {
  if (!f->writable) return wPrErr;
  std::vector<rsrcformat::OutEntry> out;
  out.reserve(f->entries.size());
  for (const auto& e : f->entries) {
    rsrcformat::OutEntry o;
    o.type = e->type;
    o.id = e->id;
    o.attributes = std::uint8_t(e->attributes & ~resChanged);
    o.name = e->name;
    if (e->changed && e->handle) {
      o.data = *e->handle;
      o.length = std::size_t(GetHandleSize(e->handle));
    } else if (e->inImage) {
      o.data = f->image.data() + e->offset;
      o.length = e->length;
    }
    out.push_back(std::move(o));
  }
  std::vector<Byte> image;
  std::vector<rsrcformat::MapEntry> written;
  if (!rsrcformat::BuildImage(out, &image, &written)) return memFullErr;
  OSErr err = WriteImageFile(f->path, image);
  if (err != noErr) return err;
  f->image = std::move(image);
  for (std::size_t i = 0; i < f->entries.size(); ++i) {
    ResEntry* e = f->entries[i].get();
    e->inImage = true;
    e->offset = written[i].offset;
    e->length = written[i].length;
    e->changed = false;
    e->attributes &= std::uint8_t(~resChanged);
  }
  f->dirty = false;
  return noErr;
}

void ReleaseAll(ResFile* f) {
  for (auto& e : f->entries) {
    if (Handle h = e->handle) {
      UnbindHandle(e.get());
      DisposeHandle(h);
    }
  }
}

std::string CanonicalPath(const char* path) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  return ec ? std::string(path) : p.string();
}

ResFile* CurrentFile() { return FindFile(S().current); }

}  // namespace

void RegisterSwapProc(ResType type, SwapProc proc) {
  if (proc)
    S().swapProcs[type] = proc;
  else
    S().swapProcs.erase(type);
  SetErr(noErr);
}

ResFileRef OpenResFile(const char* path, std::int8_t permission) {
  if (!path || !*path) {
    SetErr(paramErr);
    return -1;
  }
  const std::string canonical = CanonicalPath(path);
  State& s = S();
  for (auto& f : s.files) {
    if (f->path == canonical) {
      s.current = f->ref;
      SetErr(noErr);
      return f->ref;
    }
  }
  auto file = std::make_unique<ResFile>();
  if (OSErr err = ReadWholeFile(canonical, &file->image); err != noErr) {
    SetErr(err);
    return -1;
  }
  std::vector<rsrcformat::MapEntry> map;
  if (!rsrcformat::ParseImage(file->image, &map)) {
    DebugLog("Resource Manager: damaged resource file " + canonical);
    SetErr(mapReadErr);
    return -1;
  }
  const bool canWrite = ::access(canonical.c_str(), W_OK) == 0;
  if ((permission == fsWrPerm || permission == fsRdWrPerm) && !canWrite) {
    SetErr(permErr);
    return -1;
  }
  file->writable = permission != fsRdPerm && canWrite;
  file->path = canonical;
  for (auto& m : map) {
    auto e = std::make_unique<ResEntry>();
    e->type = m.type;
    e->id = m.id;
    e->attributes = std::uint8_t(m.attributes & ~resChanged);
    e->name = std::move(m.name);
    e->inImage = true;
    e->offset = m.offset;
    e->length = m.length;
    e->file = file.get();
    file->entries.push_back(std::move(e));
  }
  // References are small positive numbers, not reused until they wrap.
  ResFileRef ref = s.lastRef;
  do {
    ref = ref >= 32767 ? 1 : ResFileRef(ref + 1);
  } while (FindFile(ref));
  s.lastRef = ref;
  file->ref = ref;
  s.files.push_back(std::move(file));
  s.current = ref;
  SetErr(noErr);
  return ref;
}

void CreateResFile(const char* path) {
  if (!path || !*path) {
    SetErr(paramErr);
    return;
  }
  std::vector<Byte> image;
  std::vector<rsrcformat::MapEntry> written;
  rsrcformat::BuildImage({}, &image, &written);
  std::FILE* f = std::fopen(path, "wbx");  // exclusive: an existing file is left alone
  if (!f) {
    SetErr(ErrnoToOSErr(errno));
    return;
  }
  const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
  const bool closed = std::fclose(f) == 0;
  if (!ok || !closed) {
    std::remove(path);
    SetErr(ioErr);
    return;
  }
  SetErr(noErr);
}

void CloseResFile(ResFileRef ref) {
  State& s = S();
  const int index = FileIndex(ref);
  if (index < 0) {
    SetErr(resFNotFound);
    return;
  }
  ResFile* f = s.files[std::size_t(index)].get();
  OSErr err = noErr;
  if (f->writable && NeedsWrite(f)) err = WriteFile(f);
  if (err != noErr) DebugLog("Resource Manager: could not write " + f->path + " while closing it");
  ReleaseAll(f);
  s.files.erase(s.files.begin() + index);
  if (s.current == ref) {
    // The file opened before it becomes current, else the newest one left.
    if (index > 0)
      s.current = s.files[std::size_t(index - 1)]->ref;
    else
      s.current = s.files.empty() ? ResFileRef(-1) : s.files.back()->ref;
  }
  SetErr(err);
}

void UpdateResFile(ResFileRef ref) {
  ResFile* f = FindFile(ref);
  if (!f) {
    SetErr(resFNotFound);
    return;
  }
  if (!NeedsWrite(f)) {
    SetErr(noErr);
    return;
  }
  SetErr(WriteFile(f));
}

ResFileRef CurResFile() {
  SetErr(noErr);
  return S().current;
}

void UseResFile(ResFileRef ref) {
  if (!FindFile(ref)) {
    SetErr(resFNotFound);
    return;
  }
  S().current = ref;
  SetErr(noErr);
}

ResFileRef HomeResFile(Handle resource) {
  ResEntry* e = FoundEntry(resource);
  if (!e) return -1;
  SetErr(noErr);
  return e->file->ref;
}

std::string ResFilePath(ResFileRef ref) {
  ResFile* f = FindFile(ref);
  return f ? f->path : std::string();
}

Handle GetResource(ResType type, std::int16_t id) {
  ++gLookups;
  State& s = S();
  for (int i = FileIndex(s.current); i >= 0; --i) {
    if (ResEntry* e = FindEntry(s.files[std::size_t(i)].get(), type, id)) return Load(e);
  }
  SetErr(resNotFound);
  return nullptr;
}

Handle Get1Resource(ResType type, std::int16_t id) {
  ++gLookups;
  if (ResFile* f = CurrentFile()) {
    if (ResEntry* e = FindEntry(f, type, id)) return Load(e);
  }
  SetErr(resNotFound);
  return nullptr;
}

Handle GetNamedResource(ResType type, ConstStr255Param name) {
  ++gLookups;
  State& s = S();
  if (name) {
    for (int i = FileIndex(s.current); i >= 0; --i) {
      for (auto& e : s.files[std::size_t(i)]->entries)
        if (e->type == type && NamesEqual(e->name, name)) return Load(e.get());
    }
  }
  SetErr(resNotFound);
  return nullptr;
}

namespace {
// Release and detach: the handle stops being the resource's. A changed
// resource keeps its handle until it is written.
bool UnbindResource(Handle resource) {
  ResEntry* e = FoundEntry(resource);
  if (!e) return false;
  if (e->changed) {
    SetErr(resAttrErr);
    return false;
  }
  UnbindHandle(e);
  return true;
}
}  // namespace

void ReleaseResource(Handle resource) {
  if (!UnbindResource(resource)) return;
  DisposeHandle(resource);
  SetErr(noErr);
}

void DetachResource(Handle resource) {
  if (UnbindResource(resource)) SetErr(noErr);
}

void AddResource(Handle data, ResType type, std::int16_t id, ConstStr255Param name) {
  ResFile* f = CurrentFile();
  if (!f) {
    SetErr(resFNotFound);
    return;
  }
  if (!f->writable) {
    SetErr(wPrErr);
    return;
  }
  if (!memdebug::IsLiveHandle(data) || EntryOf(data) || FindEntry(f, type, id)) {
    SetErr(addResFailed);
    return;
  }
  auto e = std::make_unique<ResEntry>();
  e->type = type;
  e->id = id;
  e->attributes = resChanged;
  if (name) e->name.assign(reinterpret_cast<const char*>(name + 1), name[0]);
  e->handle = data;
  e->changed = true;
  e->file = f;
  internal::SetResourceBit(data, true);
  S().handles[data] = e.get();
  f->entries.push_back(std::move(e));
  f->dirty = true;
  SetErr(noErr);
}

void ChangedResource(Handle resource) {
  ResEntry* e = WritableEntry(resource);
  if (!e) return;
  if (e->swapped) {  // the handle holds converted data: writing it would corrupt the file
    SetErr(resAttrErr);
    return;
  }
  e->changed = true;
  e->attributes |= resChanged;
  SetErr(noErr);
}

void RemoveResource(Handle resource) {
  ResEntry* e = WritableEntry(resource, rmvResFailed);
  if (!e) return;
  if (e->attributes & resProtected) {
    SetErr(rmvResFailed);
    return;
  }
  RemoveEntry(e);
  SetErr(noErr);
}

void WriteResource(Handle resource) {
  ResEntry* e = FoundEntry(resource);
  if (!e) return;
  SetErr(e->changed ? WriteFile(e->file) : OSErr(noErr));
}

void GetResInfo(Handle resource, std::int16_t* id, ResType* type, Byte* name) {
  ResEntry* e = FoundEntry(resource);
  if (!e) return;
  if (id) *id = e->id;
  if (type) *type = e->type;
  if (name) {
    name[0] = Byte(e->name.size());
    std::memcpy(name + 1, e->name.data(), e->name.size());
  }
  SetErr(noErr);
}

std::uint8_t GetResAttrs(Handle resource) {
  ResEntry* e = FoundEntry(resource);
  if (!e) return 0;
  SetErr(noErr);
  return e->attributes;
}

void SetResAttrs(Handle resource, std::uint8_t attrs) {
  ResEntry* e = WritableEntry(resource);
  if (!e) return;
  // resChanged follows the entry's state, not the caller.
  e->attributes = std::uint8_t((attrs & ~resChanged) | (e->changed ? resChanged : 0));
  e->file->dirty = true;
  SetErr(noErr);
}

void SetResInfo(Handle resource, std::int16_t id, ConstStr255Param name) {
  ResEntry* e = WritableEntry(resource);
  if (!e) return;
  ResEntry* other = FindEntry(e->file, e->type, id);
  if (other && other != e) {
    SetErr(resAttrErr);
    return;
  }
  e->id = id;
  if (name) e->name.assign(reinterpret_cast<const char*>(name + 1), name[0]);
  e->file->dirty = true;
  SetErr(noErr);
}

std::int16_t Count1Types() {
  ResFile* f = CurrentFile();
  if (!f) {
    SetErr(resFNotFound);
    return 0;
  }
  std::vector<ResType> types;
  for (auto& e : f->entries)
    if (std::find(types.begin(), types.end(), e->type) == types.end()) types.push_back(e->type);
  SetErr(noErr);
  return std::int16_t(types.size());
}

void Get1IndType(ResType* type, std::int16_t index) {
  if (!type) return;
  *type = 0;
  ResFile* f = CurrentFile();
  if (!f) {
    SetErr(resFNotFound);
    return;
  }
  std::vector<ResType> types;
  for (auto& e : f->entries)
    if (std::find(types.begin(), types.end(), e->type) == types.end()) types.push_back(e->type);
  if (index < 1 || index > std::int16_t(types.size())) {
    SetErr(resNotFound);
    return;
  }
  *type = types[std::size_t(index - 1)];
  SetErr(noErr);
}

std::int16_t Count1Resources(ResType type) {
  ResFile* f = CurrentFile();
  if (!f) {
    SetErr(resFNotFound);
    return 0;
  }
  std::int16_t n = 0;
  for (auto& e : f->entries)
    if (e->type == type) ++n;
  SetErr(noErr);
  return n;
}

Handle Get1IndResource(ResType type, std::int16_t index) {
  if (ResFile* f = CurrentFile()) {
    std::int16_t n = 0;
    for (auto& e : f->entries)
      if (e->type == type && ++n == index) return Load(e.get());
  }
  SetErr(resNotFound);
  return nullptr;
}

OSErr ResError() { return gResErr.load(std::memory_order_relaxed); }

void GetIndString(Byte* dst, std::int16_t listId, std::int16_t index) {
  if (!dst) return;
  dst[0] = 0;
  Handle h = GetResource(kStringListType, listId);
  if (!h) return;
  // Big-endian count, then counted strings back to back; damaged lists read as short.
  const Size size = GetHandleSize(h);
  const Byte* p = *h;
  if (size < 2 || index < 1) {
    SetErr(resNotFound);
    return;
  }
  const int count = (p[0] << 8) | p[1];
  Size pos = 2;
  for (int i = 1; i <= count && pos < size; ++i) {
    const Size length = p[pos];
    if (pos + 1 + length > size) break;
    if (i == index) {
      dst[0] = Byte(length);
      std::memcpy(dst + 1, p + pos + 1, std::size_t(length));
      SetErr(noErr);
      return;
    }
    pos += 1 + length;
  }
  SetErr(resNotFound);
}

void GetString(Byte* dst, std::int16_t id) {
  if (!dst) return;
  dst[0] = 0;
  Handle h = GetResource(kStringType, id);
  if (!h) return;
  const Size size = GetHandleSize(h);
  if (size < 1 || 1 + Size((*h)[0]) > size) {
    SetErr(resNotFound);
    return;
  }
  std::memcpy(dst, *h, std::size_t(1 + (*h)[0]));
  SetErr(noErr);
}

namespace resdebug {
std::size_t Lookups() { return gLookups.load(); }
}  // namespace resdebug

}  // namespace tb
