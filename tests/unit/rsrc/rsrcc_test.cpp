// The resource compiler and dump tool, run as programs on small sources.
#include <gtest/gtest.h>

#include <sqlext.h>

#include "rsrc_test_util.h"

namespace {

using rsrctest::OpenFile;
using rsrctest::ResourceBytes;
using rsrctest::RunRsrcc;
using rsrctest::RunTool;
using rsrctest::ScratchDir;
using rsrctest::StringList;
using Bytes = std::vector<unsigned char>;

// Each test writes small JSON sources into a scratch folder, runs the resource compiler as a
// separate process, and judges it by exit status, printed text and output file. For accepted
// input, the compiled file is opened through the Toolbox and its resources are compared byte for
// byte, so writer and reader are checked against each other. Refused input must give status 1, a
// message naming file and line, and no change to the output path. The last test feeds compiled
// files to the dump tool. The compiled file must be opened before resources are read, because the
// read helpers work on the current resource file.
TEST(Rsrcc, EncodesEveryContentFormBigEndian) {
  ScratchDir dir;
  std::string src = dir.Write("a.json", R"([
    {"type": "STR#", "id": 300, "name": "List", "items": ["ab", "", {"item": 5, "text": "e", "note": "n"}, "\u00e9"]},
    {"type": "STR ", "id": -2, "text": "hi"},
    {"type": "COMP", "id": 11760, "entries": [
      {"selector": 3, "functions": ["SQLConnect"]}, {"selector": 4, "functions": []},
      {"selector": 9, "functions": ["SQLBindParameter", 13]}]},
    {"type": "RAW ", "id": 1, "hex": "00 ff 10"},
    {"type": "FLDS", "id": 2, "fields": [
      ["i8", -1], ["u8", 200], ["i16", -2], ["u16", 65535], ["i32", 305419896], ["u32", 4294967295],
      ["rect", [1, 2, 3, -4]], ["point", [5, 6]], ["pstr", "ab"], ["pstr", "c", 4], ["cstr", "d"],
      ["str", "ef"], ["ostype", "TEXT"], ["bytes", "0102"], ["zero", 2], ["u8", 7], ["align", 4]]}
  ])");
  // The output lies inside the scratch folder, so it is removed with it even when an assertion
  // ends the test early.
  std::string out = (dir.path() / "a.rsrc").string();
  auto r = RunRsrcc(out, {src});
  ASSERT_EQ(r.status, 0) << r.output;
  OpenFile f(out);
  ASSERT_TRUE(f.ok());

  // The count is 6 although four items are given: "item": 5 jumps ahead, so items 3 and 4 are
  // filled in as empty strings (a single 0 byte each) and é becomes item 6. Its length byte is 2,
  // for the two UTF-8 bytes C3 A9. The "note" member leaves no trace in the data.
  EXPECT_EQ(ResourceBytes(tb::kStringListType, 300),
            (Bytes{0, 6, 2, 'a', 'b', 0, 0, 0, 1, 'e', 2, 0xC3, 0xA9}));
  EXPECT_EQ(ResourceBytes(tb::kStringType, -2), (Bytes{2, 'h', 'i'}));
  // Every number takes 16 bits: the entry count 3, then for each entry its selector, its function
  // count and the function identifiers. Selector 4 has no functions, so it ends after a count of
  // 0. Names and plain numbers can be mixed, as in selector 9.
  EXPECT_EQ(ResourceBytes(tb::FourCC("COMP"), 11760),
            (Bytes{0, 3, 0, 3, 0, 1, 0, SQL_API_SQLCONNECT, 0, 4, 0, 0, 0, 9, 0, 2, 0, SQL_API_SQLBINDPARAMETER, 0, 13}));
  EXPECT_EQ(ResourceBytes(tb::FourCC("RAW "), 1), (Bytes{0x00, 0xFF, 0x10}));
  // Fields are packed with no padding between them: 305419896 is 0x12345678 and comes out as 12 34
  // 56 78. A width of 4 for "c" includes the length byte, giving 1, 'c', 0, 0. The u8 7 ends at
  // offset 46, so "align" 4 adds two zero bytes to reach 48.
  EXPECT_EQ(ResourceBytes(tb::FourCC("FLDS"), 2),
            (Bytes{0xFF, 200, 0xFF, 0xFE, 0xFF, 0xFF, 0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0xFF, 0xFF,
                   0, 1, 0, 2, 0, 3, 0xFF, 0xFC, 0, 5, 0, 6, 2, 'a', 'b', 1, 'c', 0, 0, 'd', 0,
                   'e', 'f', 'T', 'E', 'X', 'T', 1, 2, 0, 0, 7, 0, 0}));

  // The Toolbox reads the list the same way; the name is kept.
  tb::Str255 item;
  // String indexes start at 1, so 5 asks for the item placed by "item": 5 and would give an empty
  // string if the gap had not been filled.
  tb::GetIndString(item, 300, 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(item + 1), item[0]), "e");
  tb::Handle h = tb::Get1Resource(tb::kStringListType, 300);
  ASSERT_NE(h, nullptr);
  tb::Str255 name;
  std::int16_t id;
  tb::ResType type;
  tb::GetResInfo(h, &id, &type, name);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "List");
  tb::ReleaseResource(h);
}

// The limits are an item of 255 bytes, the most a length byte can express, and both ends of the
// signed 16-bit id range.
TEST(Rsrcc, MergesSeveralFilesAndAcceptsLimits) {
  ScratchDir dir;
  std::string s255(255, 'x');
  std::string a = dir.Write("a.json", R"([{"type": "STR#", "id": 1, "items": [")" + s255 + R"("]}])");
  // Ids need to be unique only within a type: 'STR ' 1 here stands beside 'STR#' 1 of the other
  // file.
  std::string b = dir.Write("b.json", R"([{"type": "STR ", "id": 1, "text": "other type, same id"},
                                          {"type": "STR#", "id": 32767, "items": []},
                                          {"type": "STR#", "id": -32768, "items": [""]}])");
  std::string out = (dir.path() / "m.rsrc").string();
  auto r = RunRsrcc(out, {a, b});
  ASSERT_EQ(r.status, 0) << r.output;
  OpenFile f(out);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(StringList(1), std::vector<std::string>{s255});
  // An empty vector is returned both for a missing list and for a list without items; the flag
  // tells them apart.
  bool found = false;
  EXPECT_TRUE(StringList(32767, &found).empty());
  EXPECT_TRUE(found);
  EXPECT_EQ(StringList(-32768).size(), 1u);
  // Four resources from two files share two types, 'STR#' and 'STR ', so each type must be entered
  // once in the merged file.
  EXPECT_EQ(tb::Count1Types(), 2);
}

// One faulty source for the parameterized test. `what` becomes part of the test's name, so it must
// be unique and hold only letters, digits and underscores. `json` is a C string and therefore
// cannot contain a NUL byte.
struct BadSource {
  const char* what;
  const char* json;
  const char* message;  // expected part of the error message
};

class RsrccRefuses : public ::testing::TestWithParam<BadSource> {};

// Runs once for each BadSource and checks that a refusal is reported and leaves the output path
// untouched.
TEST_P(RsrccRefuses, WithFileLineResourceAndStatus1) {
  const BadSource& c = GetParam();
  ScratchDir dir;
  std::string src = dir.Write("bad.json", c.json);
  std::string out = (dir.path() / "out.rsrc").string();
  // An existing output stays as it was.
  std::string before = "previous contents";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the compiler starts.
  std::ofstream(out) << before;
  auto r = RunRsrcc(out, {src});
  // Status 1 means an orderly refusal; a process ended by a signal gives -1 from RunTool and fails
  // here.
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("bad.json:"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(c.message), std::string::npos) << "expected \"" << c.message << "\" in:\n" << r.output;
  std::ifstream in(out);
  std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, before);
  // No temporary file may stay beside the output after a refusal.
  EXPECT_FALSE(rsrctest::fs::exists(out + ".tmp"));
}

// One byte more than a length byte can express.
const std::string kLong256 = std::string(256, 'y');

// Each source has one defect, and the message must identify it. In "descending_items" the plain
// strings take numbers 1 and 2, so an explicit 2 does not move forward. In "pstr_width" the text
// "abc" needs 4 bytes with its length byte, one more than the width 3. "syntax" and "not_utf8" use
// ordinary literals because they need a real line break and real bytes; "surrogate" uses a raw one
// so that the escape reaches the compiler.
INSTANTIATE_TEST_SUITE_P(
    Cases, RsrccRefuses,
    ::testing::Values(
        BadSource{"descending_items", R"([{"type": "STR#", "id": 1, "items": ["a", "b", {"item": 2, "text": "c"}]}])",
                  "item 2 comes after item 2"},
        BadSource{"bad_type", R"([{"type": "STR", "id": 1, "items": []}])", "type \"STR\" is not four"},
        BadSource{"id_range", R"([{"type": "STR#", "id": 32768, "items": []}])", "\"id\" must be an integer"},
        BadSource{"no_content", R"([{"type": "STR#", "id": 1}])", "no content"},
        BadSource{"two_contents", R"([{"type": "STR#", "id": 1, "items": [], "hex": ""}])", "cannot both be given"},
        BadSource{"unknown_member", R"([{"type": "STR#", "id": 1, "items": [], "colour": 2}])", "unknown member \"colour\""},
        BadSource{"items_wrong_type", R"([{"type": "XXXX", "id": 1, "items": []}])", "only for type STR#"},
        BadSource{"field_range", R"([{"type": "XXXX", "id": 3, "fields": [["u8", 256]]}])", "field 1 (u8): 256 is not an integer from 0 to 255"},
        BadSource{"field_kind", R"([{"type": "XXXX", "id": 3, "fields": [["i64", 1]]}])", "unknown field kind"},
        BadSource{"rect_shape", R"([{"type": "XXXX", "id": 3, "fields": [["rect", [1, 2, 3]]]}])", "a rect is [top, left, bottom, right]"},
        BadSource{"pstr_width", R"([{"type": "XXXX", "id": 3, "fields": [["pstr", "abc", 3]]}])", "does not fit in 3 bytes"},
        BadSource{"fraction", R"([{"type": "XXXX", "id": 3, "fields": [["i16", 1.5]]}])", "1.5 is not an integer"},
        BadSource{"hex_digit", R"([{"type": "XXXX", "id": 3, "hex": "0g"}])", "'g' is not a hexadecimal digit"},
        BadSource{"hex_odd", R"([{"type": "XXXX", "id": 3, "hex": "012"}])", "odd number of hexadecimal digits"},
        BadSource{"comp_name", R"([{"type": "COMP", "id": 1, "entries": [{"selector": 2, "functions": ["SQLConect"]}]}])",
                  "entry for selector 2: \"SQLConect\" is not an ODBC 2 function name"},
        BadSource{"comp_number", R"([{"type": "COMP", "id": 1, "entries": [{"selector": 2, "functions": [30]}]}])",
                  "30 is not an ODBC 2 function identifier"},
        BadSource{"comp_twice", R"([{"type": "COMP", "id": 1, "entries": [{"selector": 2, "functions": []}, {"selector": 2, "functions": []}]}])",
                  "selector given twice"},
        BadSource{"duplicate", R"([{"type": "STR ", "id": 5, "text": "a"}, {"type": "STR ", "id": 5, "text": "b"}])",
                  "resource 'STR ' 5: defined twice"},
        BadSource{"syntax", "[{\"type\": \"STR \", \"id\": 5, \"text\": \"a\"},\n{\"type\" \"STR \"}]", "bad.json:2: expected ':'"},
        BadSource{"unterminated", "[{\"type\": \"STR \", \"id\": 5, \"text\": \"a", "unterminated string"},
        BadSource{"surrogate", R"([{"type": "STR ", "id": 5, "text": "\ud800"}])", "unpaired surrogate"},
        BadSource{"not_utf8", "[{\"type\": \"STR \", \"id\": 5, \"text\": \"\xC3\x28\"}]", "not valid UTF-8"},
        BadSource{"not_array", R"({"type": "STR ", "id": 5, "text": "a"})", "must hold an array of resources"}),
    [](const ::testing::TestParamInfo<BadSource>& i) { return std::string(i.param.what); });

// Length limits, with generated texts.
TEST(RsrccLength, ItemAndTextOverLimitNameFileAndItem) {
  ScratchDir dir;
  // The raw literal is closed and reopened around kLong256, which puts the generated text inside
  // the JSON quotes.
  std::string src = dir.Write("bad.json", R"([{"type": "STR#", "id": 7, "name": "L", "items": ["ok", ")" + kLong256 +
                                                R"("]}, {"type": "STR ", "id": 8, "text": ")" + kLong256 + R"("}])");
  auto r = RunRsrcc((dir.path() / "o.rsrc").string(), {src});
  EXPECT_EQ(r.status, 1);
  // Item numbers in messages start at 1, and the resource name "L" follows the id when there is
  // one.
  EXPECT_NE(r.output.find("bad.json:1: resource 'STR#' 7 \"L\": item 2 is 256 bytes long"), std::string::npos) << r.output;
  // Both messages must come from the same run, so the compiler has to go on to the next resource
  // after an error.
  EXPECT_NE(r.output.find("resource 'STR ' 8: text is 256 bytes long"), std::string::npos) << r.output;
  EXPECT_FALSE(rsrctest::fs::exists(dir.path() / "o.rsrc"));
}

// The limit applies to encoded bytes: 128 characters would pass a character count but need 256
// bytes.
TEST(RsrccLength, MultiByteCharactersCountAsBytes) {
  ScratchDir dir;
  std::string e128;  // 128 two-byte characters: 256 bytes
  for (int i = 0; i < 128; ++i) e128 += "\xC3\xA9";
  std::string src = dir.Write("bad.json", R"([{"type": "STR#", "id": 7, "items": [")" + e128 + R"("]}])");
  auto r = RunRsrcc((dir.path() / "o.rsrc").string(), {src});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("item 1 is 256 bytes long"), std::string::npos) << r.output;
}

TEST(Rsrcc, DuplicateAcrossFilesNamesBothPlaces) {
  ScratchDir dir;
  std::string a = dir.Write("first.json", R"([{"type": "STR#", "id": 11768, "items": ["a"]}])");
  std::string b = dir.Write("second.json", "[\n{\"type\": \"STR#\", \"id\": 11768, \"items\": [\"b\"]}]");
  auto r = RunRsrcc((dir.path() / "o.rsrc").string(), {a, b});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("second.json:2: resource 'STR#' 11768: defined twice (first at " + a + ":1)"), std::string::npos)
      << r.output;
}

TEST(Rsrcc, UsageAndUnreadableInput) {
  ScratchDir dir;
  // Three incomplete command lines: no arguments at all, -o without a path, and an output without
  // inputs.
  EXPECT_EQ(RunTool("rsrcc", {}).status, 1);
  EXPECT_EQ(RunTool("rsrcc", {"-o"}).status, 1);
  EXPECT_EQ(RunTool("rsrcc", {"-o", (dir.path() / "o.rsrc").string()}).status, 1);
  auto r = RunRsrcc((dir.path() / "o.rsrc").string(), {(dir.path() / "missing.json").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("missing.json:0: cannot be read"), std::string::npos) << r.output;
  // An output folder that does not exist is an error, not a crash.
  std::string ok = dir.Write("ok.json", R"([{"type": "STR ", "id": 1, "text": "a"}])");
  r = RunRsrcc((dir.path() / "no" / "such" / "o.rsrc").string(), {ok});
  EXPECT_EQ(r.status, 1) << r.output;
}

// The dump tool takes a file, then optionally a type and an id. The file alone gives a listing; a
// type, with or without an id, shows contents.
TEST(Rsrcdump, ListsAndShowsContents) {
  ScratchDir dir;
  std::string src = dir.Write("a.json", R"([
    {"type": "STR#", "id": 300, "name": "Labels", "items": ["first", "tab\there"]},
    {"type": "STR ", "id": 9, "text": "single"},
    {"type": "COMP", "id": 11760, "entries": [{"selector": 3, "functions": ["SQLDisconnect"]}, {"selector": 22, "functions": []}]},
    {"type": "RAW ", "id": 1, "hex": "414243"}
  ])");
  std::string out = (dir.path() / "a.rsrc").string();
  ASSERT_EQ(RunRsrcc(out, {src}).status, 0);

  auto all = RunTool("rsrcdump", {out});
  EXPECT_EQ(all.status, 0);
  // Ids are right-aligned in seven columns: four spaces before 300, two before 11760. A change of
  // the column width breaks both checks.
  EXPECT_NE(all.output.find("'STR#'    300"), std::string::npos) << all.output;
  EXPECT_NE(all.output.find("\"Labels\""), std::string::npos) << all.output;
  EXPECT_NE(all.output.find("'COMP'  11760"), std::string::npos) << all.output;
  EXPECT_EQ(all.output.find("first"), std::string::npos) << "contents only with a type";

  auto list = RunTool("rsrcdump", {out, "STR#", "300"});
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.output.find("2 items"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("1  \"first\""), std::string::npos) << list.output;
  // The JSON escape \t is compiled to a real tab byte, which the dump prints as the visible text
  // \x09.
  EXPECT_NE(list.output.find("2  \"tab\\x09here\""), std::string::npos) << list.output;

  auto comp = RunTool("rsrcdump", {out, "COMP"});
  EXPECT_NE(comp.output.find("3: SQLDisconnect"), std::string::npos) << comp.output;
  // A selector with an empty function list is still printed, so it can be told from a selector
  // that is absent.
  EXPECT_NE(comp.output.find("22: (none)"), std::string::npos) << comp.output;

  auto str = RunTool("rsrcdump", {out, "STR", "9"});  // "STR" means 'STR '
  EXPECT_NE(str.output.find("\"single\""), std::string::npos) << str.output;

  auto raw = RunTool("rsrcdump", {out, "RAW"});
  // Data of a type without a format of its own is shown as hexadecimal bytes and as characters: 41
  // 42 43 is ABC.
  EXPECT_NE(raw.output.find("41 42 43"), std::string::npos) << raw.output;
  EXPECT_NE(raw.output.find("ABC"), std::string::npos) << raw.output;

  // A missing resource, an id that is not a number, a missing file and a file of another format
  // all end with status 1.
  EXPECT_EQ(RunTool("rsrcdump", {out, "STR#", "301"}).status, 1);
  EXPECT_EQ(RunTool("rsrcdump", {out, "STR#", "x"}).status, 1);
  EXPECT_EQ(RunTool("rsrcdump", {(dir.path() / "none.rsrc").string()}).status, 1);
  EXPECT_EQ(RunTool("rsrcdump", {src}).status, 1) << "a JSON file is not a resource file";
}

}  // namespace
