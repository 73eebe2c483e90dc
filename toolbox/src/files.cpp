// File Manager: folder references, FSSpecs, type and creator, data forks.
#include "toolbox/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tb {
namespace {

namespace fs = std::filesystem;

// RegisterFolder hands out references 1 to 32767. The limit is tested before a path is appended,
// so the 32767th folder still gets in and the next one is refused.
constexpr FolderRef kMaxFolderRef = 32767;
// Type and creator are kept as two extended attributes of four bytes each, most significant byte
// first.
constexpr const char* kTypeAttr = "user.quill.type";
constexpr const char* kCreatorAttr = "user.quill.creator";
constexpr OSType kUnknownCode = FourCC("????");

// Both containers grow together and nothing is removed, so a reference keeps its path for the life
// of the process. For reference n, byPath[paths[n - 1]] is n. A defaultFolder of 0 means it has
// not been determined yet.
struct Folders {
  std::mutex mutex;
  std::vector<std::string> paths;  // folder reference n is paths[n - 1]
  std::unordered_map<std::string, FolderRef> byPath;
  FolderRef defaultFolder = 0;
};

// Allocated on first use and never destroyed, so it is still usable from code that runs during
// static destruction.
Folders& F() {
  static Folders* f = new Folders;
  return *f;
}

// The two flags record what the caller was granted. They are checked before the system call, so a
// refused read or write gets its own result code instead of a translated errno.
struct OpenFile {
  int fd = -1;
  bool canRead = false;
  bool canWrite = false;
};

// lastRef is the number handed out last, where the search for the next one starts. Map nodes do
// not move, so a pointer to one entry survives adding or erasing others.
struct FileTable {
  std::mutex mutex;
  std::map<FileRefNum, OpenFile> files;
  FileRefNum lastRef = 0;
};

FileTable& O() {
  static FileTable* o = new FileTable;
  return *o;
}

// While set, ReadCode finds no attribute and WriteCode reports success without storing anything,
// as on a file system that lacks them.
std::atomic<bool> gNoXattrs{false};

OSErr ErrnoToOSErr(int err) {
  switch (err) {
    case ENOENT: return fnfErr;
    case ENOTDIR: return dirNFErr;
    case EEXIST: return dupFNErr;
    case EACCES:
    case EPERM: return permErr;
    case EROFS: return wPrErr;
    case ENOSPC:
    case EDQUOT: return dskFulErr;
    case ENAMETOOLONG: return bdNamErr;
    case ENOTEMPTY:
    case EBUSY: return fBsyErr;
    case EMFILE:
    case ENFILE: return tmfoErr;
    default: return ioErr;
  }
}

// Registers a canonical directory path; 0 when the table is full.
FolderRef RegisterFolder(const std::string& path) {
  Folders& f = F();
  std::lock_guard<std::mutex> lock(f.mutex);
  // The lookup precedes the limit check, so a known folder still resolves when the table is full.
  // Paths are compared as text, which is why FolderFromPath makes them canonical first.
  auto it = f.byPath.find(path);
  if (it != f.byPath.end()) return it->second;
  if (FolderRef(f.paths.size()) >= kMaxFolderRef) return 0;
  f.paths.push_back(path);
  FolderRef ref = FolderRef(f.paths.size());
  f.byPath.emplace(path, ref);
  return ref;
}

// stat follows symbolic links, so a link to a directory counts as one. Any failure answers false.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Resolves links in the part of the path that exists and tidies the rest, so different spellings
// of one directory share a reference. On an error only the text is normalized.
std::string Canonical(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return (ec ? p.lexically_normal() : c).string();
}

// Full path of `name` (a name or a path) seen from `folder`; empty when the
// folder is unknown.
std::string Resolve(FolderRef folder, const std::string& name) {
  // An absolute name ignores the folder altogether. Normalizing works on the text alone:
  // "../b.txt" seen from /x/a gives /x/b.txt without looking at the disk.
  if (!name.empty() && name[0] == '/') return fs::path(name).lexically_normal().string();
  const std::string base = FolderPath(folder);
  if (base.empty()) return std::string();
  return (fs::path(base) / name).lexically_normal().string();
}

// Fills the spec even when it answers fnfErr, so a caller can pass that spec to FSpCreate. The
// parent directory must exist, though. An empty path or one ending in a slash has no leaf and
// gives bdNamErr.
OSErr SpecFromFullPath(const std::string& full, FSSpec* spec) {
  fs::path p(full);
  std::string leaf = p.filename().string();
  if (leaf.empty() || leaf == "." || leaf == "..") return bdNamErr;
  if (leaf.size() > 255) return bdNamErr;
  const std::string parent = p.has_parent_path() ? p.parent_path().string() : std::string(1, '/');
  FolderRef folder = 0;
  if (OSErr err = FolderFromPath(parent.c_str(), &folder); err != noErr) return err;
  spec->folder = folder;
  spec->name[0] = Byte(leaf.size());
  std::memcpy(spec->name + 1, leaf.data(), leaf.size());
  struct stat st;
  // lstat examines the name itself, so a link whose target is gone still counts as existing.
  return ::lstat(SpecPath(*spec).c_str(), &st) == 0 ? noErr : fnfErr;
}

// A null spec and an unknown folder both give an empty path; callers then test spec to choose
// between paramErr and dirNFErr.
std::string PathOf(const FSSpec* spec) { return spec ? SpecPath(*spec) : std::string(); }

// The comparison is case-sensitive: "a.txt" is TEXT, but "a.TXT" is unknown.
OSType CodeFromExtension(const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  if (ext == ".txt") return FourCC("TEXT");
  if (ext == ".rsrc") return FourCC("rsrc");
  if (ext == ".ctx") return FourCC("Cont");
  return kUnknownCode;
}

bool XattrUnsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

// Reads a 4-character attribute; false when absent or not supported.
bool ReadCode(const std::string& path, const char* attr, OSType* code) {
  if (gNoXattrs) return false;
  Byte value[4];
  // A value longer than the buffer makes getxattr fail and a shorter one returns fewer than 4, so
  // an attribute of the wrong size is treated as absent.
  ssize_t n = ::getxattr(path.c_str(), attr, value, sizeof value);
  if (n != 4) return false;
  *code = (OSType(value[0]) << 24) | (OSType(value[1]) << 16) | (OSType(value[2]) << 8) | value[3];
  return true;
}

OSErr WriteCode(const std::string& path, const char* attr, OSType code) {
  if (gNoXattrs) return noErr;
  const Byte value[4] = {Byte(code >> 24), Byte(code >> 16), Byte(code >> 8), Byte(code)};
  if (::setxattr(path.c_str(), attr, value, sizeof value, 0) == 0) return noErr;
  if (XattrUnsupported(errno)) return noErr;  // the extension stands in for it
  return ErrnoToOSErr(errno);
}

// The pointer is valid until that reference is closed. Reference 0 is never issued, so it always
// yields nullptr.
OpenFile* FindOpen(FileRefNum ref) {
  auto& files = O().files;
  auto it = files.find(ref);
  return it == files.end() ? nullptr : &it->second;
}

}  // namespace

FolderRef DefaultFolder() {
  Folders& f = F();
  {
    std::lock_guard<std::mutex> lock(f.mutex);
    if (f.defaultFolder) return f.defaultFolder;
  }
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  // The lock is released by now because RegisterFolder takes the same non-recursive mutex. Another
  // thread may have set the default meanwhile, hence the second test below. Once set, a later
  // change of the working directory has no effect.
  FolderRef ref = RegisterFolder(ec ? std::string("/") : Canonical(cwd));
  std::lock_guard<std::mutex> lock(f.mutex);
  if (!f.defaultFolder) f.defaultFolder = ref;
  return f.defaultFolder;
}

OSErr FolderFromPath(const char* path, FolderRef* folder) {
  if (!path || !folder) return paramErr;
  fs::path p(path);
  // Relative paths start at the default folder, not at the process's present working directory.
  if (p.is_relative()) p = fs::path(FolderPath(DefaultFolder())) / p;
  const std::string canonical = Canonical(p);
  if (!IsDirectory(canonical)) return dirNFErr;
  FolderRef ref = RegisterFolder(canonical);
  if (!ref) return tmfoErr;
  *folder = ref;
  return noErr;
}

std::string FolderPath(FolderRef folder) {
  // 0 stands for the default folder. It must be replaced before the lock is taken, since
  // DefaultFolder locks the same mutex.
  if (folder == 0) folder = DefaultFolder();
  Folders& f = F();
  std::lock_guard<std::mutex> lock(f.mutex);
  if (folder < 1 || folder > FolderRef(f.paths.size())) return std::string();
  return f.paths[std::size_t(folder - 1)];
}

OSErr MakeFSSpec(FolderRef folder, ConstStr255Param name, FSSpec* spec) {
  if (!spec) return paramErr;
  if (!name || name[0] == 0) return bdNamErr;
  // Without this test an unknown folder would give Resolve an empty result for a relative name,
  // and the answer would be bdNamErr.
  if (FolderPath(folder).empty()) return dirNFErr;
  const std::string text(reinterpret_cast<const char*>(name + 1), name[0]);
  return SpecFromFullPath(Resolve(folder, text), spec);
}

OSErr MakeFSSpecFromPath(const char* path, FSSpec* spec) {
  if (!spec) return paramErr;
  if (!path || !*path) return bdNamErr;
  return SpecFromFullPath(Resolve(0, path), spec);
}

std::string SpecPath(const FSSpec& spec) {
  return Resolve(spec.folder, std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]));
}

OSErr FSpCreate(const FSSpec* spec, OSType creator, OSType type) {
  const std::string path = PathOf(spec);
  if (path.empty()) return spec ? dirNFErr : paramErr;
  // O_EXCL makes the existence check and the creation one step, so an existing file is left alone
  // and answers dupFNErr.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return ErrnoToOSErr(errno);
  ::close(fd);
  FInfo info;
  info.fdType = type;
  info.fdCreator = creator;
  return FSpSetFInfo(spec, &info);
}

OSErr FSpDelete(const FSSpec* spec) {
  const std::string path = PathOf(spec);
  if (path.empty()) return spec ? dirNFErr : paramErr;
  // remove also deletes an empty directory, and for a symbolic link it deletes the link, not its
  // target.
  if (std::remove(path.c_str()) != 0) return ErrnoToOSErr(errno);
  return noErr;
}

OSErr FSpGetFInfo(const FSSpec* spec, FInfo* info) {
  if (!info) return paramErr;
  const std::string path = PathOf(spec);
  if (path.empty()) return spec ? dirNFErr : paramErr;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return ErrnoToOSErr(errno);
  if (!ReadCode(path, kTypeAttr, &info->fdType)) info->fdType = CodeFromExtension(path);
  if (!ReadCode(path, kCreatorAttr, &info->fdCreator)) info->fdCreator = kUnknownCode;
  return noErr;
}

OSErr FSpSetFInfo(const FSSpec* spec, const FInfo* info) {
  if (!info) return paramErr;
  const std::string path = PathOf(spec);
  if (path.empty()) return spec ? dirNFErr : paramErr;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return ErrnoToOSErr(errno);
  if (OSErr err = WriteCode(path, kTypeAttr, info->fdType); err != noErr) return err;
  return WriteCode(path, kCreatorAttr, info->fdCreator);
}

OSErr FSpOpenDF(const FSSpec* spec, std::int8_t permission, FileRefNum* ref) {
  if (!ref) return paramErr;
  *ref = 0;
  const std::string path = PathOf(spec);
  if (path.empty()) return spec ? dirNFErr : paramErr;
  // This has to come before open, which would succeed on a directory with read-only access.
  if (IsDirectory(path)) return fnfErr;  // a folder has no data fork
  OpenFile file;
  int flags = O_CLOEXEC;
  switch (permission) {
    case fsRdPerm: flags |= O_RDONLY; file.canRead = true; break;
    case fsWrPerm: flags |= O_WRONLY; file.canWrite = true; break;
    case fsRdWrPerm: flags |= O_RDWR; file.canRead = file.canWrite = true; break;
    case fsCurPerm: flags |= O_RDWR; file.canRead = file.canWrite = true; break;
    default: return paramErr;
  }
  file.fd = ::open(path.c_str(), flags);
  // Only fsCurPerm settles for less: if read/write access is denied it retries read-only and
  // clears canWrite, so FSWrite then answers wPrErr. fsRdWrPerm fails instead.
  if (file.fd < 0 && permission == fsCurPerm && (errno == EACCES || errno == EROFS)) {
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    file.canWrite = false;
  }
  if (file.fd < 0) return ErrnoToOSErr(errno);
  FileTable& o = O();
  std::lock_guard<std::mutex> lock(o.mutex);
  // With all 32767 numbers in use the search below would never end.
  if (o.files.size() >= 32767) {
    ::close(file.fd);
    return tmfoErr;
  }
  // Numbers are not reused until they wrap, so a stale number rarely hits another file.
  FileRefNum n = o.lastRef;
  // After 1, 2 and 3 are opened and 2 is closed, the next file gets 4. After 32767 the search goes
  // on from 1, skipping numbers still open.
  do {
    n = n >= 32767 ? 1 : FileRefNum(n + 1);
  } while (o.files.count(n));
  o.lastRef = n;
  o.files.emplace(n, file);
  *ref = n;
  return noErr;
}

// count holds the bytes wanted on entry and the bytes read on return. Asking for 100 with 40 left
// gives 40 and eofErr; asking for 0 gives noErr even at the end.
OSErr FSRead(FileRefNum ref, std::int32_t* count, void* buffer) {
  OpenFile* f = FindOpen(ref);
  if (!f) return rfNumErr;
  if (!count || *count < 0 || (!buffer && *count > 0)) return paramErr;
  if (!f->canRead) return permErr;
  const std::int32_t wanted = *count;
  std::int32_t got = 0;
  // read may deliver less than asked before the end of the file, so only a result of 0 ends the
  // loop early.
  while (got < wanted) {
    ssize_t n = ::read(f->fd, static_cast<Byte*>(buffer) + got, std::size_t(wanted - got));
    if (n < 0) {
      if (errno == EINTR) continue;
      *count = got;
      return ioErr;
    }
    if (n == 0) break;
    got += std::int32_t(n);
  }
  *count = got;
  return got < wanted ? eofErr : noErr;
}

OSErr FSWrite(FileRefNum ref, std::int32_t* count, const void* buffer) {
  OpenFile* f = FindOpen(ref);
  if (!f) return rfNumErr;
  if (!count || *count < 0 || (!buffer && *count > 0)) return paramErr;
  if (!f->canWrite) return wPrErr;
  const std::int32_t wanted = *count;
  std::int32_t done = 0;
  while (done < wanted) {
    ssize_t n = ::write(f->fd, static_cast<const Byte*>(buffer) + done, std::size_t(wanted - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      *count = done;
      return ErrnoToOSErr(errno);
    }
    done += std::int32_t(n);
  }
  *count = done;
  return noErr;
}

OSErr GetEOF(FileRefNum ref, std::int32_t* length) {
  OpenFile* f = FindOpen(ref);
  if (!f) return rfNumErr;
  if (!length) return paramErr;
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return ioErr;
  if (st.st_size > INT32_MAX) {
    *length = INT32_MAX;
    return ioErr;  // beyond what a 32-bit length can say
  }
  *length = std::int32_t(st.st_size);
  return noErr;
}

OSErr SetEOF(FileRefNum ref, std::int32_t length) {
  OpenFile* f = FindOpen(ref);
  if (!f) return rfNumErr;
  if (length < 0) return paramErr;
  if (!f->canWrite) return wPrErr;
  // ftruncate leaves the mark where it was, so it is pulled back below: with the mark at 500, a
  // new length of 200 moves it to 200. A greater length extends the file with zero bytes and keeps
  // the mark.
  if (::ftruncate(f->fd, length) != 0) return ErrnoToOSErr(errno);
  off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
  if (pos > length) ::lseek(f->fd, length, SEEK_SET);  // the mark never lies past the end
  return noErr;
}

OSErr GetFPos(FileRefNum ref, std::int32_t* position) {
  OpenFile* f = FindOpen(ref);
  if (!f) return rfNumErr;
  if (!position) return paramErr;
  off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0 || pos > INT32_MAX) return ioErr;
  *position = std::int32_t(pos);
  return noErr;
}

OSErr SetFPos(FileRefNum ref, std::int32_t position) {
  OpenFile* f = FindOpen(ref);
  if (!f) return rfNumErr;
  if (position < 0) return posErr;
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return ioErr;
  // Position 10 in an 8-byte file puts the mark at 8 and answers eofErr. Position 8 itself is
  // accepted.
  if (position > st.st_size) {
    ::lseek(f->fd, st.st_size, SEEK_SET);
    return eofErr;
  }
  if (::lseek(f->fd, position, SEEK_SET) < 0) return ioErr;
  return noErr;
}

OSErr FSClose(FileRefNum ref) {
  FileTable& o = O();
  std::lock_guard<std::mutex> lock(o.mutex);
  auto it = o.files.find(ref);
  if (it == o.files.end()) return rfNumErr;
  const int rc = ::close(it->second.fd);
  // The entry goes even when close reports an error, so the reference is dead either way and must
  // not be closed again.
  o.files.erase(it);
  return rc == 0 ? noErr : ioErr;
}

namespace filesdebug {
// Attributes already on disk are not touched while the switch is on, and they are seen again once
// it is off.
void SimulateNoXattrs(bool on) { gNoXattrs = on; }
std::size_t OpenFiles() {
  auto& o = O();
  std::lock_guard<std::mutex> lock(o.mutex);
  return o.files.size();
}
}  // namespace filesdebug

}  // namespace tb
