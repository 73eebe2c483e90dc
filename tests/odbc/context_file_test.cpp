// Context files and blocks: the exact bytes, round trips through blocks and
// files (named and chosen with the file dialogs), files written in the other
// byte order, and damaged input refused without using up a ContextId.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "context_fixture.h"
#include "toolbox/files.h"
#include "toolbox/memory.h"
#include "toolbox/scripted_user.h"
#include "toolbox/stdfile.h"

namespace contexttest {
namespace {

namespace fs = std::filesystem;

// Bytes of a u32 or i16 in one byte order.
std::string U32(std::uint32_t v, bool big = false) {
  // Writes the lowest byte first, or into the last place when big is set: 0x01020304 gives 04 03
  // 02 01, or 01 02 03 04. Shifting and masking keeps the result independent of the machine
  // running the test.
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(big ? 3 - i : i)] = char((v >> (8 * i)) & 0xFF);
  return s;
}
// The unsigned copy makes the shift below bring in zeros for negative values as well, so -1 gives
// FF FF.
std::string I16(std::int16_t v, bool big = false) {
  const auto u = std::uint16_t(v);
  std::string s(2, '\0');
  s[big ? 1 : 0] = char(u & 0xFF);
  s[big ? 0 : 1] = char(u >> 8);
  return s;
}
// A tag as stored: its characters reversed on this platform, as written on a
// big-endian one.
std::string Tag(const char* t, bool big = false) {
  // Takes exactly four characters and reads no terminator, so t must have at least four. "FORM"
  // becomes "MROF" in this machine's order.
  std::string s(t, 4);
  return big ? s : std::string(s.rbegin(), s.rend());
}
// A one-byte length followed by the characters. It has no byte order flag because a single byte
// has none, so the same result serves both kinds of file. Lengths above 255 would not fit.
std::string Counted(const std::string& s) { return std::string(1, char(s.size())) + s; }
// The length covers the data alone, not the eight bytes of tag and length before it, and no
// padding follows data of odd length.
std::string Chunk(const char* tag, const std::string& data, bool big = false) {
  return Tag(tag, big) + U32(std::uint32_t(data.size()), big) + data;
}
// As in a chunk, the length leaves out the form's own eight header bytes. The body starts with the
// DFTB tag and a counted name, neither of which is wrapped in a chunk.
std::string Form(const std::string& body, bool big = false) {
  return Tag("FORM", big) + U32(std::uint32_t(body.size()), big) + body;
}
// The data of a BIND chunk.
std::string BindData(std::int16_t table, std::int16_t field, std::int16_t type,
                     const std::string& variable, const std::string& sqlTable,
                     const std::string& column, std::int16_t sqlType, bool big = false) {
  // Three 16-bit numbers, three counted strings, then a tail that is always 24 bytes: six 16-bit
  // values, two 32-bit ones and two more 16-bit ones. The first string's length byte is therefore
  // at offset 6. Other tests overwrite the tail or that byte by position, so a change of layout
  // here must be carried over to them.
  return I16(table, big) + I16(field, big) + I16(type, big) + Counted(variable) +
         Counted(sqlTable) + Counted(column) + I16(sqlType, big) + I16(10, big) + I16(1, big) +
         I16(1, big) + I16(0, big) + I16(256, big) + U32(0, big) + U32(40, big) + I16(0, big) +
         I16(1, big);
}
// Writes all seven clause chunks in slot order, with an empty chunk of length 0 for each slot the
// vector doesn't reach. Vector index 0 is clause 1 of SetClause and GetClause, so {"", "a=1"} puts
// "a=1" in the WHER chunk, clause 2.
std::string Clauses(const std::vector<std::string>& c, bool big = false) {
  static const char* kTags[] = {"FROM", "WHER", "GROU", "HAVI", "CONN", "STAR", "ORDE"};
  std::string s;
  for (int i = 0; i < 7; ++i) s += Chunk(kTags[i], i < int(c.size()) ? c[size_t(i)] : "", big);
  return s;
}

// Adds to the context fixture a scratch directory and wrappers for the four save and load
// commands. The save wrappers return the block's bytes or a result code, and the load wrappers
// return the new ContextId or -1.
class ContextFiles : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    // The base SetUp can skip or fail the test, and the return here does not end the test by
    // itself. Without this check the directory work would run for a test that will not.
    if (IsSkipped() || HasFatalFailure()) return;
    // The process id keeps test processes running side by side out of each other's files. The
    // removal below clears what an earlier process with the same id may have left.
    dir_ = fs::temp_directory_path() / ("quill-ctx-files-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Responders set by the tests capture locals of the test body by reference, so they must be
    // gone before another test can trigger them.
    tb::ClearResponders();
    fs::remove_all(dir_);
    ContextTest::TearDown();
  }
  std::string SaveBlock(std::int32_t ctx) {
    hostsim::CommandResult r = Call("QL_ContextSaveBlock", {std::int64_t(ctx)});
    // Saved bytes start with a form tag, so this text can't be equal to an expected form, and a
    // failed save shows up plainly in the comparison.
    if (r.block == nullptr) return "<none>";
    // The handle points to a pointer to the bytes, hence the double step. The bytes are copied
    // before the handle is disposed of, which is this caller's job. The size comes from the handle
    // because the content holds zero bytes.
    std::string bytes(reinterpret_cast<const char*>(*r.block), size_t(tb::GetHandleSize(r.block)));
    tb::DisposeHandle(r.block);
    return bytes;
  }
  std::int32_t LoadBlock(const std::string& bytes) {
    return CallValue("QL_ContextLoadBlock", {bytes});
  }
  std::int32_t SaveFile(std::int32_t ctx, const std::string& name) {
    return CallValue("QL_ContextSaveFile", {std::int64_t(ctx), name});
  }
  std::int32_t LoadFile(const std::string& name) { return CallValue("QL_ContextLoadFile", {name}); }
  static std::string ReadAll(const fs::path& p) {
    // A file that can't be opened gives an empty string, which differs from any saved form, so a
    // missing file fails the comparison.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void WriteAll(const fs::path& p, const std::string& bytes) {
    // Opening truncates, so a shorter text leaves nothing of an older one behind. The stream
    // closes on return, which puts the bytes in the file before a load reads it.
    std::ofstream out(p, std::ios::binary);
    out << bytes;
  }
  tb::FInfo InfoOf(const fs::path& p) {
    tb::FSSpec spec;
    tb::FInfo info;
    EXPECT_EQ(tb::MakeFSSpecFromPath(p.c_str(), &spec), tb::noErr);
    EXPECT_EQ(tb::FSpGetFInfo(&spec, &info), tb::noErr);
    return info;
  }
  // A context on qt_ctx with options, two bindings and clauses in several slots.
  std::int32_t Defined(int forUpdate = 0) {
    // Gives both variables a value of the type their columns are fetched into before Bind names
    // them.
    host().SetVariable("vId", Value::Long(0));
    host().SetVariable("vName", Value::String(""));
    const std::int32_t ctx = Create("qt_ctx", 0, forUpdate, forUpdate);
    Bind(ctx, "qt_ctx.id", "vId");
    Bind(ctx, "name", "vName");
    SetClause(ctx, 2, "id >= 2");
    SetClause(ctx, 7, "id DESC");
    return ctx;
  }

  fs::path dir_;
};

// With no bindings the FROM clause stays empty and no BIND chunk is written, yet all seven clause
// chunks are there.
TEST_P(ContextFiles, TheBytesOfAContextWithOnlyAWhereClause) {
  const std::int32_t ctx = Create("qt_ctx");
  SetClause(ctx, 2, "a=1");
  const std::string expected =
      Form(Tag("DFTB") + Counted("qt_ctx") + Chunk("GLOB", std::string(3, '\0')) +
           Clauses({"", "a=1"}));
  EXPECT_EQ(SaveBlock(ctx), expected);
  EXPECT_EQ(expected.substr(0, 4), "MROF");
  EXPECT_TRUE(errors().empty()) << Errors();
}

// Here the third GLOB byte is 1, where a context created without that argument has three zeros.
// Binding a column also fills the FROM clause: it becomes "qt_ctx", while the BIND chunk keeps the
// owner in "scott.qt_ctx".
TEST_P(ContextFiles, BindingsAreWrittenFieldByField) {
  host().SetVariable("vName", Value::String(""));
  const std::int32_t ctx = Create("qt_ctx", 1, 0, 0);
  Bind(ctx, "scott.qt_ctx.name", "vName");
  const std::string bytes = SaveBlock(ctx);
  const std::string bind = BindData(0, 0, quill::kString, "vName", "scott.qt_ctx", "name", 0);
  // Before open the fetch fields are clear.
  std::string cleared = bind;
  // Replaces the whole fixed tail, 24 bytes, and leaves the numbers and names in front of it
  // alone. Of the tail's values only the 10 remains; the others are zero until an open fills them
  // in.
  cleared.replace(cleared.size() - 24, 24,
                  I16(0) + I16(10) + I16(0) + I16(0) + I16(0) + I16(0) + U32(0) + U32(0) +
                      I16(0) + I16(0));
  EXPECT_EQ(bytes, Form(Tag("DFTB") + Counted("qt_ctx") + Chunk("GLOB", std::string("\0\0\1", 3)) +
                        Chunk("BIND", cleared) + Clauses({"qt_ctx"})));
}

TEST_P(ContextFiles, ABlockLoadsBackAsANewEqualDefinedContext) {
  const std::int32_t ctx = Defined();
  ASSERT_EQ(Open(ctx), 1) << Errors();  // the block carries the open's describe
  const std::string saved = SaveBlock(ctx);
  const std::int32_t loaded = LoadBlock(saved);
  // ContextIds start at 101 and a failed load gives -1, so this one comparison tells the two
  // apart.
  ASSERT_GT(loaded, 100) << Errors();
  EXPECT_NE(loaded, ctx);
  EXPECT_EQ(SaveBlock(loaded), saved);
  for (int n = 1; n <= 7; ++n) EXPECT_EQ(GetClause(loaded, n), GetClause(ctx, n)) << n;
  Close(loaded);
  EXPECT_EQ(Codes(), std::vector<std::int32_t>{1024});  // defined, not open
  ClearErrors();
  ASSERT_EQ(Open(loaded), 1) << Errors();
  // The loaded clauses must really be used: two rows match "id >= 2", and in descending order the
  // last one fetched leaves 2 in vId.
  EXPECT_EQ(FetchRows(loaded, 0), 2) << Errors();
  EXPECT_EQ(host().GetVariable("vId").integer, 2);
}

TEST_P(ContextFiles, AFileRoundTripKeepsTypeCreatorAndContent) {
  const std::int32_t ctx = Defined(1);
  const fs::path file = dir_ / "people.ctx";
  EXPECT_EQ(SaveFile(ctx, file.string()), 0);
  EXPECT_TRUE(errors().empty()) << Errors();
  EXPECT_EQ(ReadAll(file), SaveBlock(ctx));
  const tb::FInfo info = InfoOf(file);
  EXPECT_EQ(info.fdType, 0x436F6E74u);     // 'Cont'
  EXPECT_EQ(info.fdCreator, 0x514C4F44u);  // 'QLOD'
  const std::int32_t loaded = LoadFile(file.string());
  ASSERT_GT(loaded, 100) << Errors();
  EXPECT_EQ(SaveBlock(loaded), SaveBlock(ctx));
  // Saving again replaces the content.
  SetClause(ctx, 2, "id = 1");
  EXPECT_EQ(SaveFile(ctx, file.string()), 0);
  EXPECT_EQ(ReadAll(file), SaveBlock(ctx));
}

// A file that can't be found has its own code, apart from 1034 for input that is no form and 1033
// for a damaged one.
TEST_P(ContextFiles, AMissingFileReports1032) {
  EXPECT_EQ(LoadFile((dir_ / "none.ctx").string()), -1);
  EXPECT_EQ(Codes(), std::vector<std::int32_t>{1032});
}

TEST_P(ContextFiles, TheFileDialogsChooseTheFiles) {
  const std::int32_t ctx = Defined();
  const fs::path file = dir_ / "chosen.ctx";
  // An empty file name makes the command ask through the dialog. Item 4 is the name field and
  // accepts a full path, and item 1 confirms. In the open dialog below the path goes into item 5.
  tb::SetResponder(tb::kPutFileDialogID, [&](tb::DialogDriver& d) {
    EXPECT_EQ(d.text(3), "Save the context as:");
    EXPECT_EQ(d.text(4), "Untitled context");
    d.type(4, file.string());
    d.click(1);
  });
  EXPECT_EQ(SaveFile(ctx, ""), 0);
  EXPECT_EQ(ReadAll(file), SaveBlock(ctx));
  tb::SetResponder(tb::kGetFileDialogID, [&](tb::DialogDriver& d) {
    d.type(5, file.string());
    d.click(1);
  });
  const std::int32_t loaded = LoadFile("");
  ASSERT_GT(loaded, 100) << Errors();
  EXPECT_EQ(SaveBlock(loaded), SaveBlock(ctx));
  // Cancel: no context, no error, nothing written.
  tb::SetResponder(tb::kGetFileDialogID, [](tb::DialogDriver& d) { d.click(2); });
  EXPECT_EQ(LoadFile(""), -1);
  tb::SetResponder(tb::kPutFileDialogID, [](tb::DialogDriver& d) { d.click(2); });
  // A cancelled save returns 0 just as a completed one does, whereas a cancelled load returns -1
  // as a failed one does. Only the empty error list below separates cancelling from failure.
  EXPECT_EQ(SaveFile(ctx, ""), 0);
  EXPECT_TRUE(errors().empty()) << Errors();
}

TEST_P(ContextFiles, AFileOfAnotherTypeIsReplacedOnlyAfterConfirmation) {
  const std::int32_t ctx = Defined();
  const fs::path file = dir_ / "notes.txt";
  WriteAll(file, "keep me");
  tb::FSSpec spec;
  ASSERT_EQ(tb::MakeFSSpecFromPath(file.c_str(), &spec), tb::noErr);
  const tb::FInfo text{0x54455854, 0x74747874};  // 'TEXT', 'ttxt'
  ASSERT_EQ(tb::FSpSetFInfo(&spec, &text), tb::noErr);
  // Counts across both attempts. Without it, the first half would also pass if the save left the
  // file alone and never asked.
  int asked = 0;
  tb::SetResponder(11762, [&](tb::DialogDriver& d) {
    ++asked;
    d.click(2);
  });
  // Declining with item 2 is treated like a cancelled dialog: the result is 0 and the old content
  // stays.
  EXPECT_EQ(SaveFile(ctx, file.string()), 0);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ReadAll(file), "keep me");
  tb::SetResponder(11762, [&](tb::DialogDriver& d) {
    ++asked;
    d.click(1);
  });
  EXPECT_EQ(SaveFile(ctx, file.string()), 0);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(ReadAll(file), SaveBlock(ctx));
  EXPECT_EQ(InfoOf(file).fdType, 0x436F6E74u);
}

// A definition written on a big-endian machine: tags, lengths and numbers in
// the other byte order.
TEST_P(ContextFiles, AFileWrittenBigEndianIsRead) {
  // Each helper that takes the flag must be given it, nested ones included, or the form would mix
  // the two orders. Counted strings and the three GLOB bytes are the same in both.
  const bool big = true;
  const std::string bytes =
      Form(Tag("DFTB", big) + Counted("qt_ctx") + Chunk("GLOB", std::string("\0\0\0", 3), big) +
               Chunk("BIND", BindData(0, 0, quill::kLongInt, "vId", "", "id", 4, big), big) +
               Chunk("BIND", BindData(0, 0, quill::kString, "vName", "", "name", 12, big), big) +
               Clauses({"qt_ctx", "id < 3", "", "", "", "", "id DESC"}, big),
           big);
  // Makes sure the input really is in the other order: a form of this machine starts with "MROF".
  ASSERT_EQ(bytes.substr(0, 4), "FORM");
  const fs::path file = dir_ / "big.ctx";
  WriteAll(file, bytes);
  host().SetVariable("vId", Value::Long(0));
  host().SetVariable("vName", Value::String(""));
  const std::int32_t ctx = LoadFile(file.string());
  ASSERT_GT(ctx, 100) << Errors();
  EXPECT_EQ(GetClause(ctx, 1), "qt_ctx");
  EXPECT_EQ(GetClause(ctx, 2), "id < 3");
  EXPECT_EQ(GetClause(ctx, 7), "id DESC");
  // Written back in this machine's order, field by field the same.
  EXPECT_EQ(SaveBlock(ctx),
            Form(Tag("DFTB") + Counted("qt_ctx") + Chunk("GLOB", std::string(3, '\0')) +
                 Chunk("BIND", BindData(0, 0, quill::kLongInt, "vId", "", "id", 4)) +
                 Chunk("BIND", BindData(0, 0, quill::kString, "vName", "", "name", 12)) +
                 Clauses({"qt_ctx", "id < 3", "", "", "", "", "id DESC"})));
  // The swapped numbers have to work as well as compare equal. "id < 3" in descending order makes
  // row 2 the first one fetched.
  ASSERT_EQ(Open(ctx), 1) << Errors();
  EXPECT_EQ(Fetch("QL_ContextFetchFirst", ctx), 1) << Errors();
  EXPECT_EQ(host().GetVariable("vId").integer, 2);
  EXPECT_EQ(host().GetVariable("vName").bytes, "two");
  // The same bytes as a block.
  EXPECT_GT(LoadBlock(bytes), 100) << Errors();
}

TEST_P(ContextFiles, BlocksNotStartingWithFormAreRefusedWith1034) {
  for (const std::string& bytes : {std::string(), std::string("FOR"), std::string("XXXXabcdefgh"),
                                   Tag("DFTB") + U32(0)}) {
    // Errors are cleared on each pass so that the list compared below holds the code of this input
    // alone.
    ClearErrors();
    EXPECT_EQ(LoadBlock(bytes), -1);
    EXPECT_EQ(Codes(), std::vector<std::int32_t>{1034}) << bytes.size();
  }
  ClearErrors();
  // The first context of a test gets 101, so getting it here shows that the four refused loads
  // took nothing from the sequence.
  EXPECT_EQ(Create("qt_ctx"), 101);  // no ContextId was used up
}

TEST_P(ContextFiles, DamagedInputIsRefusedWith1033AndBuildsNoContext) {
  // The body's pieces: a body length at a piece boundary is a valid shorter
  // form (the reader does not insist on all seven clauses); any other is not.
  std::vector<std::string> pieces = {
      Tag("DFTB") + Counted("qt_ctx"), Chunk("GLOB", std::string(3, '\0')),
      Chunk("BIND", BindData(0, 0, quill::kLongInt, "vId", "", "id", 4)), Chunk("FROM", "qt_ctx")};
  for (const char* tag : {"WHER", "GROU", "HAVI", "CONN", "STAR", "ORDE"})
    pieces.push_back(Chunk(tag, ""));
  // Collects the end offset of each piece. The first is 11 (a four-byte tag, a length byte and six
  // letters), the GLOB chunk ends at 22 and the BIND chunk at 68.
  std::string whole;
  std::vector<std::size_t> boundaries;
  for (const std::string& piece : pieces) {
    whole += piece;
    boundaries.push_back(whole.size());
  }
  const std::string good = Form(whole);
  std::vector<std::pair<std::string, std::string>> damaged;
  // Every cut of the bytes whose header still claims the whole body.
  for (std::size_t n = 4; n < good.size(); ++n)
    damaged.push_back({"cut at " + std::to_string(n), good.substr(0, n)});
  // Every body length that ends inside the name or a chunk.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    // These forms have a header that agrees with their size, so the fault can only be found while
    // walking the chunks. Length 22 ends after GLOB and is skipped as valid; length 23 leaves one
    // stray byte and must be refused.
    if (std::find(boundaries.begin(), boundaries.end(), n) != boundaries.end()) continue;
    damaged.push_back({"body length " + std::to_string(n),
                       Tag("FORM") + U32(std::uint32_t(n)) + whole.substr(0, n)});
  }
  // Puts the given chunks behind a correct name and under a correct total length, which leaves the
  // chunk under test as the only thing wrong.
  auto body = [&](const std::string& chunks) {
    return Form(Tag("DFTB") + Counted("qt_ctx") + chunks);
  };
  damaged.push_back({"unknown tag", body(Chunk("XTRA", "abc") + Clauses({}))});
  damaged.push_back({"short GLOB", body(Chunk("GLOB", "ab"))});
  damaged.push_back({"long GLOB", body(Chunk("GLOB", "abcd"))});
  damaged.push_back({"BIND without fixed part", body(Chunk("BIND", I16(0) + I16(0)))});
  damaged.push_back(
      {"BIND with spare bytes", body(Chunk("BIND", BindData(0, 0, 9, "v", "", "c", 4) + "x"))});
  // One character more than the longest name allowed. The chunk's own length is correct, so only
  // the limit on the name can refuse it.
  std::string longName = BindData(0, 0, 9, std::string(32, 'v'), "", "c", 4);
  damaged.push_back({"variable name over 31", body(Chunk("BIND", longName))});
  std::string overrun = BindData(0, 0, 9, "v", "", "c", 4);
  // Offset 6 is the length byte of the variable name, after the three 16-bit numbers. The whole
  // chunk has 35 bytes of data, far fewer than 200.
  overrun[6] = char(200);  // the variable name claims more than the chunk holds
  damaged.push_back({"counted string beyond the chunk", body(Chunk("BIND", overrun))});
  damaged.push_back({"name beyond the body", Form(Tag("DFTB") + std::string(1, char(40)) + "abc")});
  // A length this close to the 32-bit limit tests the bounds check itself. The chunk's data starts
  // at body offset 19, and 19 + 0xFFFFFFF0 wraps round to 3 in 32 bits, which would look as if it
  // fitted.
  damaged.push_back({"chunk length beyond the body",
                     body(Tag("WHER") + U32(0xFFFFFFF0u) + "id=1")});
  // Each damaged input goes in both as a block and as a file, and both ways must report the same
  // single code.
  for (const auto& [what, bytes] : damaged) {
    SCOPED_TRACE(what);
    ClearErrors();
    EXPECT_EQ(LoadBlock(bytes), -1);
    EXPECT_EQ(Codes(), std::vector<std::int32_t>{1033});
    const fs::path file = dir_ / "damaged.ctx";
    WriteAll(file, bytes);
    ClearErrors();
    EXPECT_EQ(LoadFile(file.string()), -1);
    EXPECT_EQ(Codes(), std::vector<std::int32_t>{1033});
  }
  ClearErrors();
  EXPECT_GT(LoadBlock(good), 100) << Errors();
  // The good load took 101, so 102 here shows that none of the refused blocks and files took an
  // id.
  EXPECT_EQ(Create("qt_ctx"), 102);  // only the good load used an ID
}

INSTANTIATE_TEST_SUITE_P(Sqlite, ContextFiles, ::testing::Values(quilltest::Driver::Sqlite),
                         quilltest::DriverParamName);

}  // namespace
}  // namespace contexttest
