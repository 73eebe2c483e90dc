// Resource Manager: files, the search chain, changes, swap procedures, string
// lists and damaged files.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "toolbox/memory.h"
#include "toolbox/resources.h"
#include "toolbox_test_util.h"

namespace {

using namespace tb;
using tbtest::Str;
using tbtest::Text;

// In the round-trip test DATA is both added first and smaller than OTHR, so the expected type
// order holds whether types are listed by insertion or by value.
constexpr ResType kData = FourCC("DATA");
constexpr ResType kOther = FourCC("OTHR");

// Copies the bytes into a new handle that the caller owns. A successful AddResource takes the
// handle over. When AddResource refuses it, the handle stays with the test, which then has to
// dispose of it.
Handle MakeHandle(const std::string& bytes) {
  Handle h = nullptr;
  PtrToHand(bytes.data(), &h, Size(bytes.size()));
  return h;
}

// A null handle reads as an empty string, so a failed lookup shows up as a mismatch instead of a
// crash. Where empty data is the expected value, check the handle for null first. The explicit
// length keeps embedded zero bytes.
std::string Contents(Handle h) {
  return h ? std::string(reinterpret_cast<const char*>(*h), std::size_t(GetHandleSize(h))) : "";
}

// 'STR#' data: big-endian count, counted strings back to back.
std::string StringList(const std::vector<std::string>& items) {
  std::string s;
  // High byte first, so three items start the data with 00 03.
  s += char(items.size() >> 8);
  s += char(items.size() & 0xFF);
  for (const auto& i : items) {
    // The length takes one byte, so an item may hold at most 255 characters; 256 would be stored
    // as 0 and shift everything after it.
    s += char(i.size());
    s += i;
  }
  return s;
}

// Fixture that gives each test a temporary folder and closes whatever resource files the test left
// open. Tests build a file with MakeFile, then go through Open and Close so that opened_ stays in
// step with the manager.
class ResourceTest : public tbtest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Clears a failure countdown that an earlier test may have armed, because the setting outlives
    // a single test.
    memdebug::FailAllocationAfter(0);
  }
  void TearDown() override {
    // Files are closed before the base class tears down, since closing can still write pending
    // changes into the temporary folder.
    for (ResFileRef r : opened_) CloseResFile(r);
    TempDirTest::TearDown();
  }
  // Creates a file holding the given (type, id, name, data) resources and closes it.
  struct Res {
    ResType type;
    std::int16_t id;
    std::string name;
    std::string data;
  };
  // Builds the file through the manager itself and closes it before returning, so a test that
  // opens the path reads from disk and not from handles left in memory. The reference never enters
  // opened_. Checks use EXPECT because the fatal ASSERT forms cannot be used in a function that
  // returns a value.
  std::string MakeFile(const std::string& name, const std::vector<Res>& resources) {
    const std::string path = Path(name);
    CreateResFile(path.c_str());
    EXPECT_EQ(ResError(), noErr);
    ResFileRef ref = OpenResFile(path.c_str());
    EXPECT_GT(ref, 0);
    for (const Res& r : resources) {
      AddResource(MakeHandle(r.data), r.type, r.id, Str(r.name));
      EXPECT_EQ(ResError(), noErr) << r.id;
    }
    CloseResFile(ref);
    EXPECT_EQ(ResError(), noErr);
    return path;
  }
  ResFileRef Open(const std::string& path, std::int8_t perm = fsRdWrPerm) {
    ResFileRef ref = OpenResFile(path.c_str(), perm);
    // A failed open gives -1, which must not be recorded or TearDown would try to close it.
    if (ref > 0) opened_.push_back(ref);
    return ref;
  }
  void Close(ResFileRef ref) {
    CloseResFile(ref);
    // Opening a file twice records the same reference twice, as ChainSearchOrder does; std::erase
    // removes every copy, so TearDown does not close it again.
    std::erase(opened_, ref);
  }
  std::vector<ResFileRef> opened_;
};

TEST_F(ResourceTest, RoundTripTypesIdsNamesData) {
  // The set covers the limits: the lowest and highest 16-bit ids, id 0, a name of 255 characters,
  // empty data, data with a leading zero byte, and 70000 bytes, which is more than a 16-bit length
  // could express.
  const std::string path = MakeFile("a.rsrc", {{kData, 128, "first", "hello"},
                                               {kData, -5, "", std::string("\0\1\2", 3)},
                                               {kOther, 0, "zero", ""},
                                               {kData, 32767, std::string(255, 'n'), "max"},
                                               {kOther, -32768, "min", std::string(70000, 'x')}});
  ResFileRef ref = Open(path);
  ASSERT_GT(ref, 0);
  EXPECT_EQ(CurResFile(), ref);
  EXPECT_EQ(Count1Types(), 2);
  // t3 starts at 1 so that the later check for 0 proves the out-of-range call really wrote to it.
  ResType t1 = 0, t2 = 0, t3 = 1;
  Get1IndType(&t1, 1);
  Get1IndType(&t2, 2);
  EXPECT_EQ(t1, kData);
  EXPECT_EQ(t2, kOther);
  Get1IndType(&t3, 3);
  EXPECT_EQ(t3, 0u);
  EXPECT_EQ(ResError(), resNotFound);
  EXPECT_EQ(Count1Resources(kData), 3);
  EXPECT_EQ(Count1Resources(kOther), 2);
  EXPECT_EQ(Count1Resources(FourCC("NONE")), 0);

  struct Case {
    ResType type;
    std::int16_t id;
    std::string name;
    std::string data;
  } cases[] = {{kData, 128, "first", "hello"},
               {kData, -5, "", std::string("\0\1\2", 3)},
               {kOther, 0, "zero", ""},
               {kData, 32767, std::string(255, 'n'), "max"},
               {kOther, -32768, "min", std::string(70000, 'x')}};
  for (const Case& c : cases) {
    // The null check has to be fatal: Contents would turn a missing "zero" resource into the empty
    // string that this case expects.
    Handle h = Get1Resource(c.type, c.id);
    ASSERT_NE(h, nullptr) << c.id;
    EXPECT_EQ(Contents(h), c.data) << c.id;
    EXPECT_NE(HGetState(h) & kHandleResource, 0);
    std::int16_t id = 0;
    ResType type = 0;
    Str name;
    GetResInfo(h, &id, &type, name);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(Text(name), c.name);
    EXPECT_EQ(HomeResFile(h), ref);
  }
  Handle named = GetNamedResource(kOther, Str("ZERO"));  // names compare without case
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named, Get1Resource(kOther, 0));
  // The name "first" exists, but under DATA, so a search by name stays within the type asked for.
  EXPECT_EQ(GetNamedResource(kOther, Str("first")), nullptr);
  EXPECT_EQ(ResError(), resNotFound);
  // Indexes count from 1. With three DATA resources, 2 is valid while 0 and 4 both give null.
  Handle second = Get1IndResource(kData, 2);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Get1IndResource(kData, 4), nullptr);
  EXPECT_EQ(Get1IndResource(kData, 0), nullptr);
}

TEST_F(ResourceTest, SameHandleUntilReleased) {
  const std::string path = MakeFile("a.rsrc", {{kData, 1, "", "one"}});
  ASSERT_GT(Open(path), 0);
  // The first call loads the data and the second must return the handle already in memory, so two
  // callers share one block and see each other's edits.
  Handle a = GetResource(kData, 1);
  Handle b = GetResource(kData, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  ReleaseResource(a);
  EXPECT_EQ(ResError(), noErr);
  EXPECT_FALSE(memdebug::IsLiveHandle(a));
  Handle c = GetResource(kData, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Contents(c), "one");

  // Detaching keeps the handle and its bytes alive but cuts the tie to the file: the resource flag
  // goes, the home file becomes -1, and the caller now has to dispose of it.
  DetachResource(c);
  EXPECT_EQ(ResError(), noErr);
  EXPECT_EQ(HGetState(c) & kHandleResource, 0);
  EXPECT_EQ(HomeResFile(c), -1);
  Handle d = GetResource(kData, 1);
  // c is still allocated here, so a different handle proves that the data was loaded afresh.
  EXPECT_NE(d, c);
  DisposeHandle(c);  // an ordinary handle now

  // Disposing a resource handle directly makes the manager forget it.
  DisposeHandle(d);
  // Had the manager kept its reference to d, this call would return a handle that no longer
  // exists.
  Handle e = GetResource(kData, 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Contents(e), "one");

  // Null and an ordinary handle are treated alike: neither is a resource, so both report
  // resNotFound. The plain handle is not taken over, and OwnedHandle still frees it at the end of
  // the test.
  ReleaseResource(nullptr);
  EXPECT_EQ(ResError(), resNotFound);
  OwnedHandle plain(NewHandle(1));
  ReleaseResource(plain.get());
  EXPECT_EQ(ResError(), resNotFound);
}

TEST_F(ResourceTest, ChainSearchOrder) {
  // Id 1 is in both files, while 2 is only in the older and 3 only in the newer, so each lookup
  // below shows which file answered.
  const std::string older = MakeFile("older.rsrc", {{kData, 1, "", "older 1"}, {kData, 2, "", "older 2"}});
  const std::string newer = MakeFile("newer.rsrc", {{kData, 1, "", "newer 1"}, {kData, 3, "", "newer 3"}});
  ResFileRef a = Open(older);
  ResFileRef b = Open(newer);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(CurResFile(), b);
  EXPECT_EQ(Open(newer), b) << "opening an open file gives its reference";

  EXPECT_EQ(Contents(GetResource(kData, 1)), "newer 1");
  EXPECT_EQ(Contents(GetResource(kData, 2)), "older 2");  // found further down the chain
  EXPECT_EQ(HomeResFile(GetResource(kData, 2)), a);
  // Get1Resource looks in the current file alone, so id 2 is missing here although GetResource has
  // just found it in the older file.
  EXPECT_EQ(Get1Resource(kData, 2), nullptr);
  EXPECT_EQ(ResError(), resNotFound);

  // Making the older file current starts the search there. Id 1 now gives the older copy, and id 3
  // is out of reach even though its file is still open.
  UseResFile(a);
  EXPECT_EQ(CurResFile(), a);
  EXPECT_EQ(Contents(GetResource(kData, 1)), "older 1");
  EXPECT_EQ(GetResource(kData, 3), nullptr) << "files opened later are not searched";
  // An unknown reference is refused and must leave the current file as it was.
  UseResFile(999);
  EXPECT_EQ(ResError(), resFNotFound);
  EXPECT_EQ(CurResFile(), a);

  // The newer file has to be current again, or id 3 could not be found. Closing it then moves the
  // current file down to the older one.
  UseResFile(b);
  Handle fromNewer = GetResource(kData, 3);
  Close(b);
  EXPECT_FALSE(memdebug::IsLiveHandle(fromNewer)) << "closing releases the file's resources";
  EXPECT_EQ(CurResFile(), a);
  EXPECT_EQ(Contents(GetResource(kData, 1)), "older 1");
  // Calls the manager directly because Close has already dropped this reference from opened_; a
  // second close must report an error and do no more.
  CloseResFile(b);
  EXPECT_EQ(ResError(), resFNotFound);
}

TEST_F(ResourceTest, ChangeRemoveUpdate) {
  const std::string path = MakeFile("a.rsrc", {{kData, 1, "one", "first"}, {kData, 2, "two", "second"}});
  ResFileRef ref = Open(path);
  Handle one = GetResource(kData, 1);
  ASSERT_NE(one, nullptr);
  // "first" has five bytes and "changed" seven, so the handle must grow before the copy. The
  // pointer is read from the handle after resizing because growing may move the block.
  SetHandleSize(one, 7);
  std::memcpy(*one, "changed", 7);
  // Editing the bytes alone does not tell the manager anything. This call sets resChanged, and
  // from then on both ReleaseResource and DetachResource refuse the handle until the change is
  // written.
  ChangedResource(one);
  EXPECT_EQ(ResError(), noErr);
  EXPECT_NE(GetResAttrs(one) & resChanged, 0);
  ReleaseResource(one);  // would lose the change
  EXPECT_EQ(ResError(), resAttrErr);
  EXPECT_TRUE(memdebug::IsLiveHandle(one));
  DetachResource(one);
  EXPECT_EQ(ResError(), resAttrErr);

  Handle two = GetResource(kData, 2);
  // Removing takes the resource out of the map but leaves the handle alive as an ordinary one, so
  // the test disposes of it.
  RemoveResource(two);
  EXPECT_EQ(ResError(), noErr);
  EXPECT_EQ(HGetState(two) & kHandleResource, 0);
  EXPECT_EQ(GetResource(kData, 2), nullptr);
  DisposeHandle(two);

  AddResource(MakeHandle("third"), kData, 3, Str("three"));
  EXPECT_EQ(ResError(), noErr);
  // Type and id together must be unique in a file; a different name does not help. After the
  // refusal the handle still belongs to the test.
  Handle dup = MakeHandle("dup");
  AddResource(dup, kData, 3, Str("again"));
  EXPECT_EQ(ResError(), addResFailed);
  DisposeHandle(dup);

  // Before the update the disk still holds the old map.
  {
    // Edits, removals and additions stay in memory until UpdateResFile, so the new text must not
    // be found in the file yet.
    std::vector<Byte> before = tbtest::ReadBytes(path);
    EXPECT_EQ(std::string(before.begin(), before.end()).find("changed"), std::string::npos);
  }
  UpdateResFile(ref);
  EXPECT_EQ(ResError(), noErr);
  // A successful update clears the changed mark, and that is what lets the release below go
  // through.
  EXPECT_EQ(GetResAttrs(one) & resChanged, 0);
  ReleaseResource(one);
  EXPECT_EQ(ResError(), noErr);
  Close(ref);

  // Reopening forces every check below to read what reached the disk: the edit, the removal and
  // the addition.
  ref = Open(path);
  EXPECT_EQ(Contents(GetResource(kData, 1)), "changed");
  EXPECT_EQ(GetResource(kData, 2), nullptr);
  Handle three = GetResource(kData, 3);
  EXPECT_EQ(Contents(three), "third");
  Str name;
  // Null is accepted for the id and type when only the name is wanted.
  GetResInfo(three, nullptr, nullptr, name);
  EXPECT_EQ(Text(name), "three");
}

TEST_F(ResourceTest, WriteResourceAndCloseWriteChanges) {
  const std::string path = MakeFile("a.rsrc", {{kData, 1, "", "v1"}});
  ResFileRef ref = Open(path);
  Handle h = GetResource(kData, 1);
  std::memcpy(*h, "v2", 2);
  ChangedResource(h);
  WriteResource(h);
  EXPECT_EQ(ResError(), noErr);
  Close(ref);
  ref = Open(path);
  // The earlier handle was released along with its file, so it must be fetched again after every
  // reopen.
  h = GetResource(kData, 1);
  EXPECT_EQ(Contents(h), "v2");
  std::memcpy(*h, "v3", 2);
  ChangedResource(h);
  Close(ref);  // closing writes
  ref = Open(path);
  EXPECT_EQ(Contents(GetResource(kData, 1)), "v3");
}

// Names in the folder of `path` other than its own.
std::vector<std::string> OtherNames(const std::string& path) {
  std::vector<std::string> names;
  const std::filesystem::path p(path);
  // Directory iteration has no fixed order, so callers that compare two lists have to sort them
  // first.
  for (const auto& e : std::filesystem::directory_iterator(p.parent_path()))
    if (e.path().filename() != p.filename()) names.push_back(e.path().filename().string());
  return names;
}

// Lowers the file size limit for its lifetime (root is bound by it too), with
// SIGXFSZ ignored so that a write past it fails with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // The signal is ignored before the limit drops, because the default action of SIGXFSZ ends the
    // process.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lower = old_;
    // Only the soft limit is lowered. An ordinary process cannot raise a hard limit again, so
    // lowering that one would make the destructor's restore fail.
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  // Undoes the constructor in reverse: the limit goes back up first, so no write can meet it once
  // the old signal handler is in place.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  struct rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
};

// A failed update must leave three things intact: the file byte for byte, the folder without
// leftovers, and the pending changes in memory, so that a later update can still succeed.
TEST_F(ResourceTest, FailedWriteLosesNothing) {
  const std::string path = MakeFile("a.rsrc", {{kData, 1, "", "old"}});
  const auto before = tbtest::ReadBytes(path);
  ResFileRef ref = Open(path);
  Handle h = GetResource(kData, 1);
  std::memcpy(*h, "new", 3);
  ChangedResource(h);
  // 256 KiB is four times the 64 KiB limit set below, so the write must fail however small the
  // rest of the image is.
  AddResource(MakeHandle(std::string(256 * 1024, 'b')), kData, 2, nullptr);
  {
    // The new image does not fit under the limit: the write fails.
    FileSizeLimit limit(64 * 1024);
    UpdateResFile(ref);
    EXPECT_NE(ResError(), noErr);
  }
  EXPECT_EQ(tbtest::ReadBytes(path), before);
  // The message indexes the list only when the check has failed, which means the list is then not
  // empty.
  EXPECT_TRUE(OtherNames(path).empty()) << "the temporary file was left: " << OtherNames(path)[0];
  EXPECT_NE(GetResAttrs(h) & resChanged, 0) << "the change is still pending";
  // The limit ended with the block above. The same pending changes are written now without being
  // marked again.
  UpdateResFile(ref);
  EXPECT_EQ(ResError(), noErr);
  Close(ref);
  ref = Open(path);
  EXPECT_EQ(Contents(GetResource(kData, 1)), "new");
  EXPECT_EQ(GetHandleSize(GetResource(kData, 2)), 256 * 1024);
}

// Something planted at the name a rewrite once used for its temporary file
// (PATH.tmp-<pid>): the rewrite makes its own file under a fresh name, so the
// planted one is neither followed, truncated nor moved, and the folder holds
// nothing new afterwards.
enum class Planted { kSymlinkToAnotherFile, kDanglingSymlink, kRegularFile, kFolder };

// Runs the one test body below once for each kind of planted item, with the fixture's temporary
// folder fresh each time.
class PlantedAtOldTemporaryName : public ResourceTest, public ::testing::WithParamInterface<Planted> {};

TEST_P(PlantedAtOldTemporaryName, IsLeftAloneAndTheWriteSucceeds) {
  const std::string path = MakeFile("a.rsrc", {{kData, 1, "", "old"}});
  const std::string victim = Path("victim.txt");
  // Uses this process's own id, because the rewrite happens in this same process.
  const std::string planted = path + ".tmp-" + std::to_string(::getpid());
  const std::vector<Byte> victimBytes = {'k', 'e', 'e', 'p'};
  tbtest::WriteBytes(victim, victimBytes);
  switch (GetParam()) {
    case Planted::kSymlinkToAnotherFile: std::filesystem::create_symlink(victim, planted); break;
    case Planted::kDanglingSymlink: std::filesystem::create_symlink(Path("nothing-here"), planted); break;
    case Planted::kRegularFile: tbtest::WriteBytes(planted, victimBytes); break;
    case Planted::kFolder: std::filesystem::create_directory(planted); break;
  }
  // Taken after planting, so the list already holds the victim and the planted item; the rewrite
  // must neither add to it nor take from it.
  std::vector<std::string> namesBefore = OtherNames(path);
  ResFileRef ref = Open(path);
  Handle h = GetResource(kData, 1);
  std::memcpy(*h, "new", 3);
  ChangedResource(h);
  UpdateResFile(ref);
  EXPECT_EQ(ResError(), noErr);

  EXPECT_EQ(tbtest::ReadBytes(victim), victimBytes);
  // Creating a file through the dangling link would make its target appear, so the target's
  // absence shows that the link was not followed.
  EXPECT_FALSE(std::filesystem::exists(Path("nothing-here")));
  EXPECT_FALSE(std::filesystem::is_symlink(path)) << "the resource file was replaced by the planted link";
  std::vector<std::string> namesAfter = OtherNames(path);
  std::sort(namesBefore.begin(), namesBefore.end());
  std::sort(namesAfter.begin(), namesAfter.end());
  EXPECT_EQ(namesAfter, namesBefore);
  // is_symlink examines the link itself, so the check also works for the link whose target does
  // not exist.
  switch (GetParam()) {
    case Planted::kSymlinkToAnotherFile:
    case Planted::kDanglingSymlink: EXPECT_TRUE(std::filesystem::is_symlink(planted)); break;
    case Planted::kRegularFile: EXPECT_EQ(tbtest::ReadBytes(planted), victimBytes); break;
    case Planted::kFolder: EXPECT_TRUE(std::filesystem::is_directory(planted)); break;
  }
  Close(ref);
  ref = Open(path);
  EXPECT_EQ(Contents(GetResource(kData, 1)), "new");
}

INSTANTIATE_TEST_SUITE_P(ResourceTest, PlantedAtOldTemporaryName,
                         ::testing::Values(Planted::kSymlinkToAnotherFile, Planted::kDanglingSymlink,
                                           Planted::kRegularFile, Planted::kFolder),
                         [](const auto& info) {
                           // These strings become the last part of each test's name, so they must
                           // be unique and contain no spaces or dashes. A new Planted value needs
                           // a case here as well as in both switches of the test.
                           switch (info.param) {
                             case Planted::kSymlinkToAnotherFile: return "SymlinkToAnotherFile";
                             case Planted::kDanglingSymlink: return "DanglingSymlink";
                             case Planted::kRegularFile: return "RegularFile";
                             case Planted::kFolder: return "Folder";
                           }
                           return "";
                         });

// The rewrite puts a new file in place of the old one, so the old permissions survive only if they
// are carried over. 0640 is set explicitly so that the result does not depend on the umask.
TEST_F(ResourceTest, RewriteLeavesNoTemporaryFileAndKeepsTheMode) {
  const std::string path = MakeFile("a.rsrc", {{kData, 1, "", "x"}});
  ::chmod(path.c_str(), 0640);
  ResFileRef ref = Open(path);
  // Adds ids 2 to 5 and updates after each one, so the folder is checked after every rewrite and
  // not only after the last.
  for (int i = 2; i < 6; ++i) {
    AddResource(MakeHandle("y"), kData, std::int16_t(i), nullptr);
    UpdateResFile(ref);
    ASSERT_EQ(ResError(), noErr);
    EXPECT_TRUE(OtherNames(path).empty()) << OtherNames(path)[0];
  }
  Close(ref);
  EXPECT_TRUE(OtherNames(path).empty());
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission bits along with setuid, setgid and
  // sticky.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Extended attributes belong to the file and not to its contents, so a rewrite that swaps in a new
// file has to copy them. The test is skipped where the file system does not accept them.
TEST_F(ResourceTest, RewriteKeepsTypeAndCreatorAttributes) {
  const std::string path = MakeFile("prefs.rsrc", {{kData, 1, "", "x"}});
  if (::setxattr(path.c_str(), "user.quill.type", "pref", 4, 0) != 0)
    GTEST_SKIP() << "no user extended attributes here";
  ::setxattr(path.c_str(), "user.quill.creator", "QLOD", 4, 0);
  ResFileRef ref = Open(path);
  AddResource(MakeHandle("y"), kData, 2, nullptr);
  UpdateResFile(ref);
  ASSERT_EQ(ResError(), noErr);
  // getxattr adds no terminator. Eight zeroed bytes around a four-byte value leave one in place
  // for the string comparison.
  char value[8] = {};
  EXPECT_EQ(::getxattr(path.c_str(), "user.quill.type", value, sizeof value), 4);
  EXPECT_STREQ(value, "pref");
  // Cleared so that the second comparison cannot pass on bytes left from the first read.
  std::memset(value, 0, sizeof value);
  EXPECT_EQ(::getxattr(path.c_str(), "user.quill.creator", value, sizeof value), 4);
  EXPECT_STREQ(value, "QLOD");
}

TEST_F(ResourceTest, ResInfoAndAttributes) {
  const std::string path = MakeFile("a.rsrc", {{kData, 1, "a", "x"}, {kData, 2, "b", "y"}});
  ResFileRef ref = Open(path);
  Handle h = GetResource(kData, 1);
  // Id 2 is already used by the other DATA resource, so the renumbering is refused and the
  // resource keeps id 1.
  SetResInfo(h, 2, nullptr);
  EXPECT_EQ(ResError(), resAttrErr);
  SetResInfo(h, 10, Str("ten"));
  EXPECT_EQ(ResError(), noErr);
  // A protected resource cannot be removed. The new id and attributes must also reach the disk at
  // Close, although ChangedResource is never called for them.
  SetResAttrs(h, resProtected | resPreload);
  RemoveResource(h);
  EXPECT_EQ(ResError(), rmvResFailed);
  Close(ref);
  ref = Open(path);
  h = GetResource(kData, 10);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetResAttrs(h), resProtected | resPreload);
  EXPECT_EQ(GetResource(kData, 1), nullptr);
}

TEST_F(ResourceTest, ReadOnlyFileRefusesChanges) {
  const std::string path = MakeFile("a.rsrc", {{kData, 1, "", "x"}});
  const auto before = tbtest::ReadBytes(path);
  // The file itself is writable; it is the read-only permission given at opening that makes each
  // change fail with wPrErr.
  ResFileRef ref = Open(path, fsRdPerm);
  ASSERT_GT(ref, 0);
  Handle h = GetResource(kData, 1);
  ChangedResource(h);
  EXPECT_EQ(ResError(), wPrErr);
  RemoveResource(h);
  EXPECT_EQ(ResError(), wPrErr);
  Handle add = MakeHandle("y");
  AddResource(add, kData, 2, nullptr);
  EXPECT_EQ(ResError(), wPrErr);
  DisposeHandle(add);
  Close(ref);
  // Closing writes pending changes in other tests, so this confirms that none of the refused calls
  // left something to write.
  EXPECT_EQ(tbtest::ReadBytes(path), before);
}

TEST_F(ResourceTest, FileErrors) {
  EXPECT_EQ(OpenResFile(Path("missing.rsrc").c_str()), -1);
  EXPECT_EQ(ResError(), fnfErr);
  // An empty list still gives a valid resource file, one that opens with no types in it. Creating
  // it again must report a duplicate and leave it alone.
  const std::string path = MakeFile("a.rsrc", {});
  CreateResFile(path.c_str());
  EXPECT_EQ(ResError(), dupFNErr);
  CreateResFile(Path("no/such/dir.rsrc").c_str());
  EXPECT_NE(ResError(), noErr);
  ResFileRef ref = Open(path);
  EXPECT_EQ(Count1Types(), 0);
  AddResource(nullptr, kData, 1, nullptr);
  EXPECT_EQ(ResError(), addResFailed);
  UpdateResFile(ref);
  EXPECT_EQ(ResError(), noErr);
}

TEST_F(ResourceTest, AllocationFailureWhileLoading) {
  const std::string path = MakeFile("a.rsrc", {{kData, 1, "", "abc"}});
  ASSERT_GT(Open(path), 0);
  // Armed only after the file is open, so the failure falls on the next allocation, the one made
  // for loading the resource. It fires once: the second GetResource succeeds, which also shows
  // that the failed load left no broken entry behind.
  memdebug::FailAllocationAfter(1);
  EXPECT_EQ(GetResource(kData, 1), nullptr);
  EXPECT_EQ(ResError(), memFullErr);
  EXPECT_EQ(Contents(GetResource(kData, 1)), "abc");
}

int gSwapCalls = 0;
// Reverses each of the two 16-bit values in place, turning 00 02 01 00 into 02 00 00 01. It
// touches exactly four bytes, so it fits only data at least that long.
Byte SwapShorts(std::int32_t, std::uint32_t type, std::int32_t, void* data) {
  ++gSwapCalls;
  EXPECT_EQ(type, FourCC("COMP"));
  auto* p = static_cast<Byte*>(data);
  std::swap(p[0], p[1]);
  std::swap(p[2], p[3]);
  return 1;
}

TEST_F(ResourceTest, SwapProcRunsOnceAfterLoading) {
  constexpr ResType kComp = FourCC("COMP");
  const std::string stored("\x00\x02\x01\x00", 4);
  const std::string path = MakeFile("a.rsrc", {{kComp, 11760, "", stored}, {kData, 1, "", "d"}});
  // Conversion happens while a resource is loaded, so the procedure has to be registered before
  // the first GetResource for the type.
  RegisterSwapProc(kComp, &SwapShorts);
  gSwapCalls = 0;
  ResFileRef ref = Open(path);
  Handle h = GetResource(kComp, 11760);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(gSwapCalls, 1);
  EXPECT_EQ(Contents(h), std::string("\x02\x00\x00\x01", 4));
  EXPECT_EQ(GetResource(kComp, 11760), h);
  EXPECT_EQ(gSwapCalls, 1) << "a cached handle is not converted again";
  // The converted handle cannot be written back over the stored data.
  ChangedResource(h);
  EXPECT_EQ(ResError(), resAttrErr);
  // Marks another resource as changed to force a rewrite of the whole file while the converted
  // handle is in memory. The rewrite must take COMP from the stored bytes and not from that
  // handle.
  Handle d = GetResource(kData, 1);
  ChangedResource(d);
  UpdateResFile(ref);
  // The release is allowed because the refused ChangedResource left the handle unmarked. Loading
  // again then has to convert again, so the count reaches 2.
  ReleaseResource(h);
  h = GetResource(kComp, 11760);
  EXPECT_EQ(gSwapCalls, 2);
  EXPECT_EQ(Contents(h), std::string("\x02\x00\x00\x01", 4));
  // The file keeps the stored (big-endian) bytes.
  const auto bytes = tbtest::ReadBytes(path);
  EXPECT_NE(std::string(bytes.begin(), bytes.end()).find(stored), std::string::npos);
  // The registration outlives the test, so it is removed here. With it gone, the reloaded data
  // comes back exactly as stored.
  RegisterSwapProc(kComp, nullptr);
  ReleaseResource(h);
  EXPECT_EQ(Contents(GetResource(kComp, 11760)), stored);
  EXPECT_EQ(gSwapCalls, 2);
}

TEST_F(ResourceTest, StringListsAndStrings) {
  // List 101 claims five strings: the first takes three bytes, then the second announces nine with
  // one byte left. List 102 has one byte where the count needs two. String 8 announces nine
  // characters and holds five. The literals are split because a hex escape would otherwise swallow
  // letters such as "abc".
  const std::string path =
      MakeFile("s.rsrc", {{kStringListType, 100, "", StringList({"alpha", "", std::string(255, 'z')})},
                          {kStringListType, 101, "", std::string("\x00\x05\x03" "abc" "\x09" "xy", 8)},
                          {kStringListType, 102, "", "\x01"},
                          {kStringType, 7, "", "\x05hello"},
                          {kStringType, 8, "", "\x09short"}});
  ASSERT_GT(Open(path), 0);
  struct Case {
    std::int16_t list, index;
    std::string expected;
    OSErr err;
  } cases[] = {
      {100, 1, "alpha", noErr},
      {100, 2, "", noErr},
      {100, 3, std::string(255, 'z'), noErr},
      {100, 4, "", resNotFound},
      {100, 0, "", resNotFound},
      {100, -1, "", resNotFound},
      {101, 1, "abc", noErr},
      {101, 2, "", resNotFound},  // count says 5, the second item runs past the end
      {102, 1, "", resNotFound},  // shorter than its count
      {999, 1, "", resNotFound},  // no such list
  };
  for (const Case& c : cases) {
    // Starts out filled so that an empty result proves the call cleared it, even when it fails.
    Str out("garbage");
    GetIndString(out, c.list, c.index);
    EXPECT_EQ(Text(out), c.expected) << c.list << "/" << c.index;
    EXPECT_EQ(ResError(), c.err) << c.list << "/" << c.index;
  }
  Str s("garbage");
  GetString(s, 7);
  EXPECT_EQ(Text(s), "hello");
  GetString(s, 8);
  EXPECT_EQ(Text(s), "");
  GetString(s, 9);
  EXPECT_EQ(Text(s), "");
  EXPECT_EQ(ResError(), resNotFound);
}

// Offsets of the header fields of the file format.
enum { kMapOffsetAt = 8, kMapLengthAt = 12, kDataOffsetAt = 16, kDataLengthAt = 20 };

// Overwrites four bytes in the file's big-endian order, so 0x12345678 is stored as 12 34 56 78.
// The vector must already reach at + 3, because nothing is appended.
void Put32(std::vector<Byte>& b, std::size_t at, std::uint32_t v) {
  b[at] = Byte(v >> 24);
  b[at + 1] = Byte(v >> 16);
  b[at + 2] = Byte(v >> 8);
  b[at + 3] = Byte(v);
}
std::uint32_t Get32(const std::vector<Byte>& b, std::size_t at) {
  // Each byte is widened before shifting; as a plain int, a byte of 0x80 or more would be shifted
  // into the sign bit.
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// Keeps the bytes of a well-formed file in good_. The tests damage copies of it, write them out
// and expect the open to fail with mapReadErr.
class DamagedFileTest : public ResourceTest {
 protected:
  void SetUp() override {
    ResourceTest::SetUp();
    good_ = tbtest::ReadBytes(MakeFile("good.rsrc", {{kData, 1, "one", "abcdef"}, {kOther, 2, "", "xyz"}}));
    // The last header field read by the tests starts at 20 and is four bytes long, so the image
    // has to go beyond 24 bytes.
    ASSERT_GT(good_.size(), 24u);
  }
  void ExpectRejected(const std::vector<Byte>& bytes, const std::string& what) {
    const std::string path = Path("bad.rsrc");
    tbtest::WriteBytes(path, bytes);
    ResFileRef ref = OpenResFile(path.c_str());
    EXPECT_EQ(ref, -1) << what;
    EXPECT_EQ(ResError(), mapReadErr) << what;
    // Every call reuses one path, and opening an open file returns its existing reference. A file
    // accepted by mistake must therefore be closed, or later cases would not read their own bytes.
    if (ref > 0) CloseResFile(ref);
  }
  std::vector<Byte> good_;
};

// Control case: the same bytes written in the same way do open, so the rejections in the other
// tests come from the damage.
TEST_F(DamagedFileTest, GoodImageOpens) {
  const std::string path = Path("copy.rsrc");
  tbtest::WriteBytes(path, good_);
  ResFileRef ref = Open(path);
  ASSERT_GT(ref, 0);
  EXPECT_EQ(Contents(GetResource(kData, 1)), "abcdef");
}

TEST_F(DamagedFileTest, EveryTruncationIsRejected) {
  // Starts at 0, so the empty file is covered, and stops one byte short of the full image.
  for (std::size_t n = 0; n < good_.size(); ++n)
    ExpectRejected(std::vector<Byte>(good_.begin(), good_.begin() + std::ptrdiff_t(n)),
                   "truncated to " + std::to_string(n));
}

TEST_F(DamagedFileTest, CorruptionsAreRejected) {
  const std::uint32_t mapOffset = Get32(good_, kMapOffsetAt);
  const std::uint32_t mapLength = Get32(good_, kMapLengthAt);
  const std::uint32_t dataLength = Get32(good_, kDataLengthAt);
  // A resource entry has a two-byte id, one more byte, the name length at offset 3, the name, then
  // a 32-bit data offset and a 32-bit data length. The first entry is named "one", so its data
  // offset is at 4 + 3 = 7 and its data length at 11.
  const std::size_t firstEntry = mapOffset + 2 + 2 * 8;  // after the type count and two type entries
  struct Case {
    const char* what;
    // All cases share this signature so that one loop can run them. The lambdas capture nothing,
    // which is what lets them convert to a plain function pointer.
    void (*damage)(std::vector<Byte>&, std::uint32_t mapOffset, std::uint32_t mapLength,
                   std::uint32_t dataLength, std::size_t firstEntry);
  } cases[] = {
      {"magic", [](auto& b, auto, auto, auto, auto) { b[0] = 'X'; }},
      {"version", [](auto& b, auto, auto, auto, auto) { b[5] = 2; }},
      {"map offset past the end", [](auto& b, auto, auto, auto, auto) { Put32(b, kMapOffsetAt, 0xFFFFFFF0u); }},
      {"map offset inside the header", [](auto& b, auto, auto, auto, auto) { Put32(b, kMapOffsetAt, 4); }},
      {"map length past the end", [](auto& b, auto, auto ml, auto, auto) { Put32(b, kMapLengthAt, ml + 1000); }},
      {"map length too short", [](auto& b, auto, auto ml, auto, auto) { Put32(b, kMapLengthAt, ml - 1); }},
      {"map length too long", [](auto& b, auto, auto ml, auto, auto) { Put32(b, kMapLengthAt, ml + 1); }},
      {"data length past the end", [](auto& b, auto, auto, auto dl, auto) { Put32(b, kDataLengthAt, dl + 1); }},
      {"data offset wraps", [](auto& b, auto, auto, auto, auto) { Put32(b, kDataOffsetAt, 0xFFFFFFFFu); }},
      {"type count too big", [](auto& b, auto mo, auto, auto, auto) { b[mo] = 0xFF; }},
      {"resource count too big", [](auto& b, auto mo, auto, auto, auto) { b[mo + 2 + 4] = 0x7F; }},
      {"duplicate type", [](auto& b, auto mo, auto, auto, auto) {
         // Copies the first type code over the second; type entries are eight bytes apart.
         std::memcpy(&b[mo + 2 + 8], &b[mo + 2], 4);
       }},
      {"name past the map", [](auto& b, auto, auto, auto, auto fe) { b[fe + 3] = 0xFF; }},
      {"data offset past the data", [](auto& b, auto, auto, auto dl, auto fe) { Put32(b, fe + 4 + 3, dl); }},
      {"data length past the data", [](auto& b, auto, auto, auto, auto fe) { Put32(b, fe + 4 + 3 + 4, 0x7FFFFFFF); }},
      {"data length wraps", [](auto& b, auto, auto, auto, auto fe) {
         // In 32 bits 2 + 0xFFFFFFFF wraps round to 1, which would look like an end inside the
         // data. The check must not rely on such a sum.
         Put32(b, fe + 4 + 3, 2);
         Put32(b, fe + 4 + 3 + 4, 0xFFFFFFFFu);
       }},
  };
  for (const Case& c : cases) {
    // Every case starts from an undamaged copy, so only one fault is tested at a time.
    std::vector<Byte> bytes = good_;
    c.damage(bytes, mapOffset, mapLength, dataLength, firstEntry);
    ExpectRejected(bytes, c.what);
  }
  // Two resources with one type and id.
  {
    const std::string path = MakeFile("dup.rsrc", {{kData, 1, "", "a"}, {kData, 2, "", "b"}});
    std::vector<Byte> bytes = tbtest::ReadBytes(path);
    // This file has a single type, so its entries start after the count and one eight-byte type
    // entry. Both names are empty, which makes each entry 12 bytes long.
    const std::size_t entry1 = Get32(bytes, kMapOffsetAt) + 2 + 8;
    const std::size_t entry2 = entry1 + 2 + 1 + 1 + 4 + 4;
    bytes[entry2] = bytes[entry1];
    bytes[entry2 + 1] = bytes[entry1 + 1];
    ExpectRejected(bytes, "duplicate id");
  }
}

TEST_F(DamagedFileTest, RandomDamageNeverCrashes) {
  // The fixed seed makes every run produce the same files, so a failure can be repeated.
  std::mt19937 random(12345);
  const std::string path = Path("fuzz.rsrc");
  for (int round = 0; round < 1000; ++round) {
    std::vector<Byte> bytes = good_;
    const int flips = 1 + int(random() % 4);
    // The new byte may equal the old one, or fall in resource data, so some damaged files are
    // still valid and do open. Both outcomes are accepted below.
    for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] = Byte(random());
    tbtest::WriteBytes(path, bytes);
    ResFileRef ref = OpenResFile(path.c_str(), fsRdPerm);
    if (ref < 0) {
      EXPECT_EQ(ResError(), mapReadErr);
      continue;
    }
    // Whatever opened must be readable.
    for (std::int16_t t = 1; t <= Count1Types(); ++t) {
      ResType type;
      Get1IndType(&type, t);
      for (std::int16_t i = 1; i <= Count1Resources(type); ++i) {
        Handle h = Get1IndResource(type, i);
        ASSERT_NE(h, nullptr);
        // volatile keeps the compiler from dropping the loop, so every byte of the handle is
        // really read.
        volatile Byte sink = 0;
        for (Size k = 0; k < GetHandleSize(h); ++k) sink = Byte(sink ^ (*h)[k]);
      }
    }
    // The next round writes to the same path, and an open file would be returned from memory
    // instead of being read again.
    CloseResFile(ref);
  }
}

}  // namespace
