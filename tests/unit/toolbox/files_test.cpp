// File Manager: folder references, specs, create/delete, type and creator, data forks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

#include "toolbox/files.h"
#include "toolbox_test_util.h"

namespace {

using namespace tb;
using tbtest::Str;
using tbtest::Text;

// Each test works in a temporary directory of its own, reached through the reference in folder_.
// SetUp notes how many files are open and TearDown expects the same number, so a test that forgets
// FSClose fails. TearDown also ends the simulated lack of extended attributes, which is global and
// would otherwise reach later tests.
class FilesTest : public tbtest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    open_ = filesdebug::OpenFiles();
    ASSERT_EQ(FolderFromPath(dir_.c_str(), &folder_), noErr);
  }
  void TearDown() override {
    filesdebug::SimulateNoXattrs(false);
    EXPECT_EQ(filesdebug::OpenFiles(), open_) << "file left open";
    TempDirTest::TearDown();
  }
  // fnfErr is accepted because the spec is filled in even when the file does not exist yet. That
  // is how a test gets the spec it then passes to FSpCreate.
  FSSpec Spec(const std::string& name) {
    FSSpec spec;
    OSErr err = MakeFSSpec(folder_, Str(name), &spec);
    EXPECT_TRUE(err == noErr || err == fnfErr) << name << ": " << err;
    return spec;
  }
  // Support depends on the file system that holds the temporary directory, so it is tried on a
  // real file, which is then removed.
  bool XattrsSupported() {
    const std::string probe = Path("probe");
    tbtest::WriteBytes(probe, {});
    const bool ok = ::setxattr(probe.c_str(), "user.quill.probe", "x", 1, 0) == 0;
    ::unlink(probe.c_str());
    return ok;
  }
  FolderRef folder_ = 0;
  std::size_t open_ = 0;
};

TEST_F(FilesTest, FolderReferences) {
  EXPECT_GT(folder_, 0);
  EXPECT_LE(folder_, 32767);
  FolderRef again = 0;
  // The added "/." names the same directory with different text, so references must be matched by
  // directory and not by spelling.
  ASSERT_EQ(FolderFromPath((dir_ + "/.").c_str(), &again), noErr);
  EXPECT_EQ(again, folder_) << "one reference per directory";
  // The stored path is the resolved one, which matters when the temporary directory is reached
  // through a symbolic link.
  EXPECT_EQ(FolderPath(folder_), std::filesystem::canonical(dir_).string());
  // Reference 0 stands for the default folder, which is the current directory here.
  EXPECT_EQ(FolderPath(0), FolderPath(DefaultFolder()));
  EXPECT_EQ(FolderPath(DefaultFolder()), std::filesystem::current_path().string());
  // An unknown reference gives an empty path. MakeFSSpec reports the same number as dirNFErr.
  EXPECT_EQ(FolderPath(32000), "");
  FolderRef none = 0;
  EXPECT_EQ(FolderFromPath((dir_ + "/missing").c_str(), &none), dirNFErr);
  tbtest::WriteBytes(Path("plain"), {});
  // A path that exists but is not a directory is refused just like a missing one.
  EXPECT_EQ(FolderFromPath(Path("plain").c_str(), &none), dirNFErr);
}

TEST_F(FilesTest, MakeSpecs) {
  FSSpec spec;
  EXPECT_EQ(MakeFSSpec(folder_, Str("new.txt"), &spec), fnfErr);
  EXPECT_EQ(spec.folder, folder_);
  EXPECT_EQ(Text(spec.name), "new.txt");
  EXPECT_EQ(SpecPath(spec), FolderPath(folder_) + "/new.txt");

  std::filesystem::create_directory(Path("sub"));
  tbtest::WriteBytes(Path("sub/inner"), {'x'});
  // The path is split: the spec's folder becomes the reference for "sub" and only the last part is
  // kept as the name.
  EXPECT_EQ(MakeFSSpec(folder_, Str("sub/inner"), &spec), noErr);  // a relative path
  EXPECT_EQ(Text(spec.name), "inner");
  EXPECT_EQ(FolderPath(spec.folder), FolderPath(folder_) + "/sub");
  // The folder reference is checked even though the absolute path does not need it. The next call
  // succeeds with a valid one.
  EXPECT_EQ(MakeFSSpec(32000, Str(Path("sub/inner")), &spec), dirNFErr);
  EXPECT_EQ(MakeFSSpec(folder_, Str(Path("sub/inner")), &spec), noErr);  // absolute
  EXPECT_EQ(MakeFSSpecFromPath(Path("sub/inner").c_str(), &spec), noErr);
  EXPECT_EQ(SpecPath(spec), FolderPath(folder_) + "/sub/inner");

  // A missing last part is fnfErr with a usable spec, while a missing folder on the way is
  // dirNFErr.
  EXPECT_EQ(MakeFSSpec(folder_, Str("nodir/x"), &spec), dirNFErr);
  EXPECT_EQ(MakeFSSpec(folder_, Str(""), &spec), bdNamErr);
  // 256 bytes is one more than a name may have.
  EXPECT_EQ(MakeFSSpecFromPath((dir_ + "/" + std::string(256, 'n')).c_str(), &spec), bdNamErr);
}

TEST_F(FilesTest, CreateDuplicateDelete) {
  FSSpec spec = Spec("a.dat");
  // The creator comes before the type in this call, as the round-trip test confirms by reading
  // both back.
  EXPECT_EQ(FSpCreate(&spec, FourCC("QLOD"), FourCC("Cont")), noErr);
  EXPECT_TRUE(std::filesystem::exists(Path("a.dat")));
  EXPECT_EQ(FSpCreate(&spec, FourCC("QLOD"), FourCC("Cont")), dupFNErr);
  EXPECT_EQ(FSpDelete(&spec), noErr);
  EXPECT_FALSE(std::filesystem::exists(Path("a.dat")));
  EXPECT_EQ(FSpDelete(&spec), fnfErr);
  FInfo info;
  // The spec outlives the file it names, so each call has to find out for itself that the file is
  // gone.
  EXPECT_EQ(FSpGetFInfo(&spec, &info), fnfErr);
  EXPECT_EQ(FSpSetFInfo(&spec, &info), fnfErr);
  FileRefNum ref = 0;
  EXPECT_EQ(FSpOpenDF(&spec, fsRdPerm, &ref), fnfErr);
}

TEST_F(FilesTest, TypeAndCreatorRoundTrip) {
  if (!XattrsSupported()) GTEST_SKIP() << "no user extended attributes in " << dir_;
  FSSpec spec = Spec("trace.log");
  ASSERT_EQ(FSpCreate(&spec, FourCC("ttxt"), FourCC("TEXT")), noErr);
  FInfo info;
  ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
  EXPECT_EQ(info.fdType, FourCC("TEXT"));
  EXPECT_EQ(info.fdCreator, FourCC("ttxt"));
  // The attribute holds four bytes without a terminator. The zeroed buffer supplies one, so the
  // result can be compared as a string.
  char raw[8] = {};
  EXPECT_EQ(::getxattr(Path("trace.log").c_str(), "user.quill.type", raw, sizeof raw), 4);
  EXPECT_STREQ(raw, "TEXT");
  info.fdType = FourCC("Cont");
  info.fdCreator = FourCC("QLOD");
  ASSERT_EQ(FSpSetFInfo(&spec, &info), noErr);
  // A second FInfo is used so that values left in the first cannot make the check pass.
  FInfo back;
  ASSERT_EQ(FSpGetFInfo(&spec, &back), noErr);
  EXPECT_EQ(back.fdType, FourCC("Cont"));
  EXPECT_EQ(back.fdCreator, FourCC("QLOD"));
}

TEST_F(FilesTest, TypeFromExtensionWithoutAttributes) {
  struct Case {
    const char* name;
    OSType type;
  } cases[] = {{"notes.txt", FourCC("TEXT")},
               {"prefs.rsrc", FourCC("rsrc")},
               {"query.ctx", FourCC("Cont")},
               {"image.png", FourCC("????")},
               {"noextension", FourCC("????")}};
  // The first pass relies on files that simply have no attributes, the second on attributes that
  // cannot be used at all. Both must give the same types.
  for (bool simulated : {false, true}) {
    filesdebug::SimulateNoXattrs(simulated);
    for (const Case& c : cases) {
      // A file made outside the File Manager carries no attributes at all.
      tbtest::WriteBytes(Path(c.name), {});
      FSSpec spec = Spec(c.name);
      FInfo info;
      ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
      EXPECT_EQ(info.fdType, c.type) << c.name;
      EXPECT_EQ(info.fdCreator, FourCC("????")) << c.name;
      if (simulated) {
        // Setting silently succeeds; the extension still decides.
        FInfo other{FourCC("XXXX"), FourCC("YYYY")};
        EXPECT_EQ(FSpSetFInfo(&spec, &other), noErr);
        ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
        EXPECT_EQ(info.fdType, c.type) << c.name;
      }
      ::unlink(Path(c.name).c_str());
    }
  }
}

TEST_F(FilesTest, ReadWriteEof) {
  FSSpec spec = Spec("data.bin");
  ASSERT_EQ(FSpCreate(&spec, FourCC("QLOD"), FourCC("BINA")), noErr);
  FileRefNum ref = 0;
  ASSERT_EQ(FSpOpenDF(&spec, fsRdWrPerm, &ref), noErr);
  EXPECT_GT(ref, 0);
  // count goes in as the number of bytes wanted and comes out as the number moved, so it has to be
  // set again before each call.
  std::int32_t count = 10;
  ASSERT_EQ(FSWrite(ref, &count, "0123456789"), noErr);
  EXPECT_EQ(count, 10);
  std::int32_t eof = 0, pos = -1;
  ASSERT_EQ(GetEOF(ref, &eof), noErr);
  EXPECT_EQ(eof, 10);
  ASSERT_EQ(GetFPos(ref, &pos), noErr);
  EXPECT_EQ(pos, 10);

  ASSERT_EQ(SetFPos(ref, 2), noErr);
  char buffer[32] = {};
  count = 4;
  ASSERT_EQ(FSRead(ref, &count, buffer), noErr);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(std::string(buffer, 4), "2345");
  // The mark is at 2 + 4 = 6, so bytes 6 to 9 remain. A short read reports eofErr but still
  // delivers what there was, so callers must look at count as well as the result.
  count = 10;  // only 4 bytes are left
  EXPECT_EQ(FSRead(ref, &count, buffer), eofErr);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  count = 1;
  EXPECT_EQ(FSRead(ref, &count, buffer), eofErr);
  EXPECT_EQ(count, 0);

  // A position beyond the end is an error and not a way to grow the file. The mark is at the end,
  // 10, afterwards.
  EXPECT_EQ(SetFPos(ref, 11), eofErr);
  ASSERT_EQ(GetFPos(ref, &pos), noErr);
  EXPECT_EQ(pos, 10);
  EXPECT_EQ(SetFPos(ref, -1), posErr);

  ASSERT_EQ(SetEOF(ref, 3), noErr);
  ASSERT_EQ(GetEOF(ref, &eof), noErr);
  EXPECT_EQ(eof, 3);
  ASSERT_EQ(GetFPos(ref, &pos), noErr);
  EXPECT_EQ(pos, 3) << "the mark follows a shorter end";
  ASSERT_EQ(SetEOF(ref, 6), noErr);  // grows with zero bytes
  ASSERT_EQ(SetFPos(ref, 0), noErr);
  count = 6;
  ASSERT_EQ(FSRead(ref, &count, buffer), noErr);
  // The length 6 is given explicitly, because the string would otherwise stop at the first zero
  // byte.
  EXPECT_EQ(std::string(buffer, 6), std::string("012\0\0\0", 6));
  EXPECT_EQ(SetEOF(ref, -1), paramErr);
  count = -1;
  EXPECT_EQ(FSRead(ref, &count, buffer), paramErr);
  EXPECT_EQ(FSClose(ref), noErr);

  // A closed reference number must be refused by each call below, and so must 0 and negative
  // numbers.
  EXPECT_EQ(FSClose(ref), rfNumErr);
  count = 1;
  EXPECT_EQ(FSRead(ref, &count, buffer), rfNumErr);
  EXPECT_EQ(FSWrite(ref, &count, buffer), rfNumErr);
  EXPECT_EQ(GetEOF(ref, &eof), rfNumErr);
  EXPECT_EQ(SetEOF(ref, 0), rfNumErr);
  EXPECT_EQ(GetFPos(ref, &pos), rfNumErr);
  EXPECT_EQ(SetFPos(ref, 0), rfNumErr);
  EXPECT_EQ(FSClose(0), rfNumErr);
  EXPECT_EQ(FSClose(-3), rfNumErr);
}

TEST_F(FilesTest, PermissionsAreKept) {
  tbtest::WriteBytes(Path("ro.txt"), {'a', 'b', 'c'});
  FSSpec spec = Spec("ro.txt");
  FileRefNum reader = 0, writer = 0;
  // The same file is opened twice. Each opening has its own number, and the permission belongs to
  // that number, not to the file.
  ASSERT_EQ(FSpOpenDF(&spec, fsRdPerm, &reader), noErr);
  ASSERT_EQ(FSpOpenDF(&spec, fsWrPerm, &writer), noErr);
  EXPECT_NE(reader, writer);
  std::int32_t count = 1;
  EXPECT_EQ(FSWrite(reader, &count, "x"), wPrErr);
  EXPECT_EQ(SetEOF(reader, 0), wPrErr);
  char c;
  count = 1;
  EXPECT_EQ(FSRead(writer, &count, &c), permErr);
  count = 1;
  // The refused calls did not move the reader's mark, so it still reads the first byte.
  EXPECT_EQ(FSRead(reader, &count, &c), noErr);
  EXPECT_EQ(c, 'a');
  EXPECT_EQ(FSClose(reader), noErr);
  EXPECT_EQ(FSClose(writer), noErr);
  // Opening for writing does not empty the file, and neither the refused write nor the refused
  // SetEOF changed it.
  EXPECT_EQ(tbtest::ReadBytes(Path("ro.txt")), (std::vector<Byte>{'a', 'b', 'c'}));

  // The spec is made before the directory exists. Once it does, the name is found but has no data
  // fork to open.
  FSSpec folder = Spec("sub");
  std::filesystem::create_directory(Path("sub"));
  FileRefNum none = 0;
  EXPECT_EQ(FSpOpenDF(&folder, fsRdPerm, &none), fnfErr);
}

}  // namespace
