// Host commands answered through the callback, each with a HostBlock built by
// hand the way the plug-in builds it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "hostsim/host.h"
#include "toolbox/files.h"
#include "toolbox/memory.h"

using namespace hostsim;
using quill::HostBlock;
using quill::VariableRecord;
using tb::Byte;
using tb::Handle;

namespace {

// Names travel as counted strings: byte 0 holds the length and the characters follow without a
// terminator. The copy takes s.size() bytes as given, so callers must pass names that fit both
// b.name and a one-byte length.
void SetName(HostBlock& b, const std::string& s) {
  b.name[0] = Byte(s.size());
  std::memcpy(b.name + 1, s.data(), s.size());
}
// Reverses SetName's layout for checking. The length comes from byte 0 alone, so bytes left over
// from a longer earlier value do not show up in the result.
std::string Counted(const Byte* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

// Commands reach the callback negated, so Send(56) calls it with -56. The block is taken by value:
// the caller's own block stays unchanged and can be sent again, while the returned copy holds the
// answers. Pointers inside it are still shared, so what the host writes through ref shows up in
// the caller's record. No Host is named here, so the test must have one constructed first.
HostBlock Send(int command, HostBlock b = HostBlock{}) {
  Host::Callback(-command, &b);
  return b;
}

// Gives each test a fresh host with one Employees table whose nine fields have nine different
// kinds. Fields are numbered from 1 in the order listed in SetUp, so inserting one in the middle
// shifts the numbers used throughout the tests.
class HostCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings s;
    s.keepLog = true;
    // The two prefixes must differ from ordinary name characters;
    // PrefixedNamesReachSharedVariables builds its variable names from exactly these strings.
    s.prefix1 = "<>";
    s.prefix2 = "$";
    host = std::make_unique<Host>(s);
    // After name and kind come the alpha length and the flags. Age sets just the first flag, which
    // command 12 later reports as indexed, with the unique and mandatory bits clear. Name has all
    // three set, so a record without a Name cannot be saved.
    emp = host->CreateTable("Employees", {{"Name", quill::kAlpha, 20, true, true, true},
                                          {"Age", quill::kInteger, 0, true},
                                          {"Salary", quill::kReal},
                                          {"Hired", quill::kDate},
                                          {"Notes", quill::kText},
                                          {"Photo", quill::kPicture},
                                          {"Active", quill::kBoolean},
                                          {"Badge", quill::kLongInt},
                                          {"Start", quill::kTime}});
    // Many tests write table number 1 as a literal, so a different number must stop them here.
    ASSERT_EQ(emp, 1);
  }
  // Addresses one field of Employees: int1 is the table and int2 the field, both counted from 1.
  // All other members start at zero, and setters then fill the one that fits the field's kind.
  HostBlock Field(int command, int field) {
    HostBlock b{};
    b.int1 = std::int16_t(emp);
    b.int2 = std::int16_t(field);
    return b;
  }
  std::unique_ptr<Host> host;
  int emp = 0;
};

}  // namespace

TEST_F(HostCommands, VersionInfoAndRealSize) {
  // The version sits in the low 16 bits of answer2, so the upper half is masked off before
  // comparing.
  EXPECT_EQ(Send(56).answer2 & 0xFFFF, 0x0600);
  host->settings().hostVersion = 0x04FF;
  EXPECT_EQ(Send(56).answer2 & 0xFFFF, 0x04FF);

  host->settings().hostInfoValue = 123456;
  EXPECT_EQ(Send(91).answer1, 123456);

  HostBlock b{};
  // Command 153 is asked by type code and answers the size in bytes: 8 for plain reals, 10 once
  // extendedReals is on.
  b.longValue = quill::kFourCCReal;
  HostBlock r = Send(153, b);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.shortValue, 8);
  host->settings().extendedReals = true;
  EXPECT_EQ(Send(153, b).shortValue, 10);
  host->settings().realSizeError = true;
  EXPECT_NE(Send(153, b).error, 0);
  b.longValue = 0x6C6F6E67;  // 'long': not answered
  // Switched off again so that the error below can come from the type code alone and not from the
  // setting.
  host->settings().realSizeError = false;
  EXPECT_NE(Send(153, b).error, 0);
}

// Command 155 turns a real into the host's byte order and 154 turns it back, both in the same
// member. 1.5 is 0x3FF8000000000000 as a double, so with the most significant byte first the block
// must begin 3F F8.
TEST_F(HostCommands, RealFormConversionInPlace) {
  HostBlock b{};
  b.real = 1.5;
  HostBlock host_form = Send(155, b);
  Byte bytes[8];
  // The converted member no longer holds a meaningful number, so its bytes are inspected rather
  // than its value.
  std::memcpy(bytes, &host_form.real, 8);
  EXPECT_EQ(bytes[0], 0x3F);
  EXPECT_EQ(bytes[1], 0xF8);
  EXPECT_DOUBLE_EQ(Send(154, host_form).real, 1.5);
}

TEST_F(HostCommands, TablesAndFieldInfo) {
  host->CreateTable("Depts", {{"Code", quill::kAlpha, 4}});
  EXPECT_EQ(Send(9).answer1, 2);
  HostBlock b{};
  b.int1 = 1;
  EXPECT_EQ(Send(10, b).answer1, 9);
  EXPECT_EQ(Counted(Send(11, b).name), "Employees");
  // Two tables exist, so 3 is the first number out of range. The name must come back with length
  // 0, so that a caller who overlooks the error reads an empty name.
  b.int1 = 3;
  HostBlock bad = Send(11, b);
  EXPECT_NE(bad.error, 0);
  EXPECT_EQ(bad.name[0], 0);
  EXPECT_NE(Send(10, b).error, 0);

  HostBlock f = Send(12, Field(12, 1));
  EXPECT_EQ(Counted(f.name), "Name");
  EXPECT_EQ(f.answer1, quill::kAlpha);
  EXPECT_EQ(f.answer2, 20);
  EXPECT_EQ(f.shortValue, 1);                   // indexed
  EXPECT_EQ(f.arg3 & (1 << 14), 1 << 14);       // unique
  EXPECT_EQ(f.arg4 & (1 << 13), 1 << 13);       // mandatory
  HostBlock age = Send(12, Field(12, 2));
  EXPECT_EQ(age.answer1, quill::kInteger);
  EXPECT_EQ(age.answer2, 0);
  EXPECT_EQ(age.shortValue, 1);
  EXPECT_EQ(age.arg3, 0);
  EXPECT_EQ(age.arg4, 0);
  // Employees has nine fields, so 10 is just past the end.
  EXPECT_NE(Send(12, Field(12, 10)).error, 0);
}

// Walks a record through its life: command 1 creates it, 18 fills one field per call, 2 saves it
// and 17 reads the fields back. Each kind uses its own member of the block, so a value put in the
// wrong member would not reach the field.
TEST_F(HostCommands, CreateSetGetSaveRecord) {
  HostBlock c{};
  c.int1 = 1;
  EXPECT_EQ(Send(1, c).error, 0);
  // A new record has no number until it is saved; -1 marks that state, and after command 2 the
  // same call gives 1.
  EXPECT_EQ(host->CurrentRecord(emp), -1);

  HostBlock name = Field(18, 1);
  const char* ann = "Ann";
  name.alpha[0] = 3;
  std::memcpy(name.alpha + 1, ann, 3);
  EXPECT_EQ(Send(18, name).error, 0);
  HostBlock age = Field(18, 2);
  age.shortValue = 41;
  Send(18, age);
  HostBlock sal = Field(18, 3);
  sal.real = 1234.5;
  Send(18, sal);
  HostBlock hired = Field(18, 4);
  hired.date = {5, 1, 1999};
  Send(18, hired);
  HostBlock notes = Field(18, 5);
  Handle text = tb::NewHandle(5);
  std::memcpy(*text, "hello", 5);
  notes.textLength = 5;
  // Ownership passes to the host with command 18, which is why neither this block nor the
  // picture's is disposed of in this test.
  notes.textBlock = text;  // the host takes it
  Send(18, notes);
  HostBlock photo = Field(18, 6);
  Handle pic = tb::NewHandle(3);
  std::memcpy(*pic, "PIC", 3);
  photo.textLength = 3;
  photo.textBlock = pic;
  Send(18, photo);
  HostBlock active = Field(18, 7);
  active.shortValue = 1;
  Send(18, active);
  HostBlock badge = Field(18, 8);
  badge.longValue = 70000;
  Send(18, badge);
  HostBlock start = Field(18, 9);
  // Times are seconds since midnight, so nine o'clock is 32400.
  start.longValue = 3600 * 9;
  Send(18, start);

  EXPECT_EQ(Send(2, c).error, 0);
  EXPECT_EQ(host->RecordCount(emp), 1);
  EXPECT_EQ(host->CurrentRecord(emp), 1);

  HostBlock g = Send(17, Field(17, 1));
  EXPECT_EQ(g.answer1, quill::kAlpha);
  EXPECT_EQ(Counted(g.alpha), "Ann");
  EXPECT_EQ(Send(17, Field(17, 2)).shortValue, 41);
  EXPECT_DOUBLE_EQ(Send(17, Field(17, 3)).real, 1234.5);
  HostBlock d = Send(17, Field(17, 4));
  EXPECT_EQ(d.date.day, 5);
  EXPECT_EQ(d.date.month, 1);
  EXPECT_EQ(d.date.year, 1999);
  HostBlock t = Send(17, Field(17, 5));
  EXPECT_EQ(t.answer1, quill::kText);
  EXPECT_EQ(t.textLength, 5);
  EXPECT_EQ(t.textBlock, text);  // the host's own block
  HostBlock p = Send(17, Field(17, 6));
  EXPECT_EQ(p.answer1, quill::kPicture);
  // As with the text, the handle itself comes back and not a copy, so a reader must neither
  // dispose of it nor expect it to be independent of the field.
  EXPECT_EQ(p.textBlock, pic);
  EXPECT_EQ(Send(17, Field(17, 7)).shortValue, 1);
  EXPECT_EQ(Send(17, Field(17, 8)).longValue, 70000);
  EXPECT_EQ(Send(17, Field(17, 9)).longValue, 3600 * 9);
}

TEST_F(HostCommands, SaveChecksMandatoryAndUnique) {
  HostBlock c{};
  c.int1 = 1;
  Send(1, c);
  EXPECT_NE(Send(2, c).error, 0);  // Name is mandatory and empty
  host->SetField(emp, 1, Value::Alpha("Bob"));
  EXPECT_EQ(Send(2, c).error, 0);
  Send(1, c);
  host->SetField(emp, 1, Value::Alpha("Bob"));
  EXPECT_NE(Send(2, c).error, 0);  // unique
  // A refused save leaves the new record current, so correcting the name and saving again is
  // enough, with no second command 1. Bob and Cy then make two records.
  host->SetField(emp, 1, Value::Alpha("Cy"));
  EXPECT_EQ(Send(2, c).error, 0);
  EXPECT_EQ(host->RecordCount(emp), 2);
  HostBlock none{};
  none.int1 = 9;
  EXPECT_NE(Send(1, none).error, 0);
  EXPECT_NE(Send(2, none).error, 0);
}

TEST_F(HostCommands, ResolveFieldReference) {
  HostBlock b{};
  SetName(b, "[Employees]Salary");
  HostBlock r = Send(50, b);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.int1, 1);
  EXPECT_EQ(r.int2, 3);
  // Resolving a field reference is also expected to leave its table as the default table.
  EXPECT_EQ(host->DefaultTable(), 1);
  // The failures cover an unknown field, an unknown table, a name without brackets, a variable's
  // name and a bracket that is never closed. Each must give zero for both numbers, never a table
  // without its field.
  for (const char* bad : {"[Employees]Nope", "[Nope]Name", "Employees", "vName", "[Employees"}) {
    HostBlock x{};
    SetName(x, bad);
    HostBlock y = Send(50, x);
    EXPECT_NE(y.error, 0) << bad;
    EXPECT_EQ(y.int1, 0) << bad;
    EXPECT_EQ(y.int2, 0) << bad;
  }
}

// The set is created empty by command 75, gains the current record with each 74, becomes the
// table's selection through 29 and is removed by 76. The first 74 finds the set by name and
// returns a reference; later ones pass that reference back.
TEST_F(HostCommands, NamedSetProtocol) {
  // Three records exist; a fetch adds two new ones to "zzDBSet".
  for (const char* n : {"A", "B", "C"}) {
    host->CreateRecord(emp);
    host->SetField(emp, 1, Value::Alpha(n));
    ASSERT_TRUE(host->SaveRecord(emp));
  }
  HostBlock create{};
  create.int1 = 1;
  SetName(create, quill::kNamedSetName);
  EXPECT_EQ(Send(75, create).error, 0);

  void* ref = nullptr;
  for (const char* n : {"D", "E"}) {
    host->CreateRecord(emp);
    host->SetField(emp, 1, Value::Alpha(n));
    ASSERT_TRUE(host->SaveRecord(emp));
    HostBlock add{};
    add.int1 = 1;
    add.ref = ref;
    // Once a reference is held the name stays empty, which proves that the reference alone finds
    // the set.
    if (!ref) SetName(add, quill::kNamedSetName);
    HostBlock r = Send(74, add);
    EXPECT_EQ(r.error, 0);
    ASSERT_NE(r.ref, nullptr);
    if (ref) {
      EXPECT_EQ(r.ref, ref);  // the same set reference comes back
    }
    ref = r.ref;
  }
  // A, B and C took record numbers 1 to 3, so the set must hold 4 and 5 and none of the earlier
  // records.
  EXPECT_EQ(host->NamedSetRecords(emp, quill::kNamedSetName), (std::vector<int>{4, 5}));

  HostBlock use{};
  use.int1 = 1;
  SetName(use, quill::kNamedSetName);
  EXPECT_EQ(Send(29, use).error, 0);
  EXPECT_EQ(host->Selection(emp), (std::vector<int>{4, 5}));

  EXPECT_EQ(Send(76, use).error, 0);
  EXPECT_FALSE(host->HasNamedSet(emp, quill::kNamedSetName));
  EXPECT_NE(Send(29, use).error, 0);  // gone

  HostBlock stale{};
  stale.int1 = 1;
  stale.ref = ref;  // refers to the removed set
  EXPECT_NE(Send(74, stale).error, 0);
}

TEST_F(HostCommands, AddToNamedSetNeedsASavedCurrentRecord) {
  HostBlock create{};
  create.int1 = 1;
  SetName(create, quill::kNamedSetName);
  Send(75, create);
  host->CreateRecord(emp);  // not saved
  HostBlock add{};
  add.int1 = 1;
  SetName(add, quill::kNamedSetName);
  // The unsaved record has no record number yet, so there is nothing the set could store.
  EXPECT_NE(Send(74, add).error, 0);
}

TEST_F(HostCommands, VariablesThroughNineteenAndTwenty) {
  host->SetVariable("vCount", Value::Long(7));
  HostBlock b{};
  SetName(b, "vCount");
  VariableRecord r{};
  // The host reads and writes the variable through this pointer. Send copies the block but not the
  // record, so r itself receives the answer of command 19 and supplies the value for 20.
  b.ref = &r;
  EXPECT_EQ(Send(19, b).error, 0);
  EXPECT_EQ(r.kind, quill::kLongInt);
  EXPECT_EQ(r.v.longValue, 7);

  r.v.longValue = 8;
  b.flag398 = 1;
  EXPECT_EQ(Send(20, b).error, 0);
  EXPECT_EQ(host->GetVariable("vCount").integer, 8);

  HostBlock missing{};
  SetName(missing, "vNothing");
  VariableRecord m{};
  // Preset to a real kind so that the check below shows the host overwriting it with kUndefined,
  // not a record that was merely left alone.
  m.kind = quill::kLongInt;
  missing.ref = &m;
  HostBlock a = Send(19, missing);
  EXPECT_NE(a.error, 0);
  EXPECT_EQ(m.kind, quill::kUndefined);

  // Setting a variable that does not exist creates it ("OK" after a dialog).
  HostBlock ok{};
  SetName(ok, "OK");
  VariableRecord okr{};
  okr.kind = quill::kLongInt;
  okr.v.longValue = 1;
  ok.ref = &okr;
  ok.flag398 = 1;
  EXPECT_EQ(Send(20, ok).error, 0);
  EXPECT_EQ(host->GetVariable("OK").integer, 1);
}

TEST_F(HostCommands, PrefixedNamesReachSharedVariables) {
  host->SetVariable("<>shared", Value::Text("one"));
  host->SetVariable("$other", Value::Long(5));
  EXPECT_EQ(host->VariableKind("shared"), quill::kUndefined);  // not a process variable

  HostBlock b{};
  SetName(b, "shared");  // the plug-in removed the prefix
  VariableRecord r{};
  b.ref = &r;
  // The same block fails with command 19 and succeeds with 125: the command number, not the name,
  // selects shared variables. Command 126 is the matching setter.
  EXPECT_NE(Send(19, b).error, 0);
  EXPECT_EQ(Send(125, b).error, 0);
  EXPECT_EQ(r.kind, quill::kText);
  // The text block has no terminator, so the length must come from the record.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(*r.v.text.block), r.v.text.length), "one");

  HostBlock o{};
  SetName(o, "other");
  VariableRecord orec{};
  orec.kind = quill::kLongInt;
  orec.v.longValue = 9;
  o.ref = &orec;
  o.flag398 = 1;
  EXPECT_EQ(Send(126, o).error, 0);
  EXPECT_EQ(host->GetVariable("$other").integer, 9);
  EXPECT_EQ(host->GetVariable("<>other").integer, 9);  // either prefix names the same variable
}

// A string array's block starts with a two-byte element size, followed by the elements, each a
// counted string in a slot of that size. Element 0 has a slot too but is not part of the count, so
// an array of count n needs 2 + (n + 1) * size bytes.
TEST_F(HostCommands, ArrayGrownByThePlugInIsTakenBack) {
  host->DefineArray("aNames", quill::kStringArray, 10);
  HostBlock b{};
  SetName(b, "aNames");
  VariableRecord r{};
  b.ref = &r;
  ASSERT_EQ(Send(19, b).error, 0);
  ASSERT_EQ(r.kind, quill::kStringArray);
  EXPECT_EQ(r.v.array.count, 0);
  Handle data = r.v.array.data;
  std::int16_t s;
  std::memcpy(&s, *data, 2);
  // Strings of up to 10 characters plus the length byte give slots of 11 bytes. The resize below
  // therefore makes a block of 2 + 2 * 11 = 24 bytes.
  ASSERT_EQ(s, 11);
  // Append one element the way the plug-in does: resize, write, command 20.
  tb::SetHandleSize(data, 2 + 2 * s);
  // Element 1 starts at 2 + 11 = 13, past the size word and element 0. The handle is dereferenced
  // after the resize, so the pointer is right even if the block moved.
  Byte* e = *data + 2 + s;
  e[0] = 3;
  std::memcpy(e + 1, "abc", 3);
  r.v.array.count = 1;
  b.flag398 = 0;
  EXPECT_EQ(Send(20, b).error, 0);
  ArrayValue a = host->GetArray("aNames");
  ASSERT_EQ(a.count(), 1);
  EXPECT_EQ(a.elements[1].bytes, "abc");
  EXPECT_EQ(host->ArraySize("aNames"), 1);

  // A count the block cannot hold is refused and changes nothing.
  r.v.array.count = 5;
  // Count 5 would need 2 + 6 * 11 = 68 bytes, but the block has 24.
  EXPECT_NE(Send(20, b).error, 0);
  EXPECT_EQ(host->ArraySize("aNames"), 1);
}

TEST_F(HostCommands, FormatValue) {
  struct Case {
    int kind;
    bool comma;
    double real;
    std::int32_t longValue;
    std::int16_t shortValue;
    const char* text;
  };
  const Case cases[] = {
      {quill::kReal, false, 3.25, 0, 0, "3.25"},   {quill::kReal, true, 3.25, 0, 0, "3,25"},
      {quill::kReal, false, -1e20, 0, 0, "-1e+20"}, {quill::kLongInt, false, 0, -42, 0, "-42"},
      {quill::kInteger, false, 0, 0, 12, "12"},     {quill::kTime, false, 0, 3723, 0, "01:02:03"},
      {quill::kBoolean, false, 0, 0, 1, "True"},
  };
  for (const Case& c : cases) {
    host->settings().decimalComma = c.comma;
    HostBlock b{};
    // The kind decides which member the host formats: real for kReal, longValue for kLongInt and
    // kTime, shortValue for kInteger and kBoolean. The time 3723 is 3600 + 2 * 60 + 3, hence
    // 01:02:03.
    b.answer1 = c.kind;
    b.answer2 = 1;
    b.real = c.real;
    b.longValue = c.longValue;
    b.shortValue = c.shortValue;
    HostBlock r = Send(47, b);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(Counted(r.alpha), c.text) << c.kind;
  }
  HostBlock bad{};
  // An array has no single value to format, so its kind must be refused.
  bad.answer1 = quill::kTextArray;
  EXPECT_NE(Send(47, bad).error, 0);
}

TEST_F(HostCommands, PrefsFolderIsCreatedAndNamed) {
  // The process number keeps test runs that overlap apart. The parent folder does not exist
  // either, so the host has to create two levels.
  std::string dir = std::filesystem::temp_directory_path() / ("hostsim-prefs-" + std::to_string(::getpid())) / "q";
  host->settings().prefsFolder = dir;
  HostBlock r = Send(115);
  ASSERT_EQ(r.error, 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  tb::FolderRef ref = r.answer1 & 0xFFFF;
  // Both paths are made canonical because the temporary folder may be reached through a symbolic
  // link, which would make equal folders compare as different.
  EXPECT_EQ(std::filesystem::canonical(tb::FolderPath(ref)), std::filesystem::canonical(dir));
  // The folder already exists at this point, so the error can come from this setting alone.
  host->settings().noPrefsFolder = true;
  EXPECT_NE(Send(115).error, 0);
  std::filesystem::remove_all(std::filesystem::path(dir).parent_path());
}

TEST_F(HostCommands, MethodNumberAndCallWithSlots) {
  std::vector<Value> seen;
  host->DefineMethod("OnError", [&](const std::vector<Value>& args) {
    seen = args;
    return Value::Long(77);
  });
  HostBlock n{};
  SetName(n, "OnError");
  // Methods are numbered from 1, which leaves 0 free to mean that no method has that name.
  EXPECT_EQ(Send(117, n).answer1, 1);
  HostBlock none{};
  SetName(none, "Nope");
  EXPECT_EQ(Send(117, none).answer1, 0);

  // An error call: slot 0 result, 1 code, 2 kind, 3 message text, 4 info, 5 SQLSTATE text.
  Handle slots = tb::NewHandleClear(7 * quill::kVariableRecordSize);
  // Goes through the handle on every use instead of keeping a pointer, so a slot is still found
  // correctly if the block has moved.
  auto slot = [&](int i) { return reinterpret_cast<VariableRecord*>(*slots + i * quill::kVariableRecordSize); };
  // Slot 0 starts undefined, so finding 77 there afterwards shows that the host stored the
  // method's return value.
  slot(0)->kind = quill::kUndefined;
  slot(1)->kind = quill::kLongInt;
  slot(1)->v.longValue = 1014;
  slot(2)->kind = quill::kLongInt;
  slot(2)->v.longValue = 200;
  Handle msg = tb::NewHandle(7);
  std::memcpy(*msg, "no such", 7);
  slot(3)->kind = quill::kText;
  slot(3)->v.text.length = 7;
  slot(3)->v.text.block = msg;
  slot(4)->kind = quill::kLongInt;
  slot(4)->v.longValue = 5;
  // An empty text still has a block, of size 0, so the argument arrives as a text with no bytes
  // rather than as an undefined value.
  Handle state = tb::NewHandle(0);
  slot(5)->kind = quill::kText;
  slot(5)->v.text.length = 0;
  slot(5)->v.text.block = state;

  HostBlock call{};
  call.answer1 = 1;
  call.ref = slots;
  // Counts the arguments without the result slot: five arguments occupy slots 1 to 5, and slot n
  // arrives as seen[n - 1].
  call.answer2 = 5;
  EXPECT_EQ(Send(118, call).error, 0);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].integer, 1014);
  EXPECT_EQ(seen[1].integer, 200);
  EXPECT_EQ(seen[2].bytes, "no such");
  EXPECT_EQ(seen[3].integer, 5);
  EXPECT_EQ(seen[4].kind, quill::kText);
  EXPECT_EQ(seen[4].bytes, "");
  EXPECT_EQ(slot(0)->kind, quill::kLongInt);
  EXPECT_EQ(slot(0)->v.longValue, 77);
  // The host owned the two text blocks and released them.
  EXPECT_FALSE(tb::memdebug::IsLiveHandle(msg));
  EXPECT_FALSE(tb::memdebug::IsLiveHandle(state));

  call.answer1 = 2;  // no such method
  EXPECT_NE(Send(118, call).error, 0);
  call.answer1 = 1;
  call.answer2 = 9;  // more slots than the block holds
  // Nine arguments and the result need ten slots, while the block was made with seven.
  EXPECT_NE(Send(118, call).error, 0);
  tb::DisposeHandle(slots);
}

// The record is a two-byte field count followed by entries of fixed size. The entry size and the
// offsets inside it depend on the host version, so the same two fields are laid out once for each
// layout and must give the same table.
TEST_F(HostCommands, CreateTableFromStructureRecord) {
  // The entry member is the size of one entry; type, alpha and attr are byte offsets from its
  // start. The name is a counted string at offset 0 with room for maxName characters.
  struct Layout {
    std::int16_t version;
    int entry, type, alpha, attr, maxName;
  };
  const Layout layouts[] = {{0x0600, 66, 32, 34, 48, 31}, {0x0500, 46, 16, 18, 30, 15}};
  for (const Layout& l : layouts) {
    host->settings().hostVersion = l.version;
    // Two entries and room for one more, as the plug-in builds it.
    Handle rec = tb::NewHandleClear(2 + 3 * l.entry);
    std::int16_t count = 2;
    std::memcpy(*rec, &count, 2);
    Byte* e0 = *rec + 2;
    // A name over the layout's room (with a two-byte character across the
    // limit) is cut before that character.
    std::string longName = std::string(size_t(l.maxName - 1), 'x') + "\xC3\xA9";
    e0[0] = Byte(longName.size());
    std::memcpy(e0 + 1, longName.data(), e0[0]);
    // The type must be written after the name. The overlong name has maxName + 1 bytes, so its
    // last byte lands on this offset: with maxName 31, the 32 bytes fill offsets 1 to 32. The host
    // cuts to 31 and then drops the half character, leaving 30 letters.
    e0[l.type] = quill::kAlpha;
    std::int16_t alpha = 10;
    std::memcpy(e0 + l.alpha, &alpha, 2);
    // Bit 13 makes the field mandatory. The second field leaves it clear, which the checks on f[0]
    // and f[1] tell apart.
    std::uint16_t attr = (1u << 13) | (1u << 10) | (1u << 11) | (1u << 6) | (1u << 5);
    std::memcpy(e0 + l.attr, &attr, 2);
    Byte* e1 = *rec + 2 + l.entry;
    e1[0] = 3;
    std::memcpy(e1 + 1, "SAL", 3);
    e1[l.type] = quill::kLongInt;
    std::uint16_t attr1 = (1u << 10) | (1u << 11);
    std::memcpy(e1 + l.attr, &attr1, 2);

    HostBlock b{};
    // Each layout needs its own table name, or the second pass would fail because the name is
    // already taken.
    std::string table = "EMP" + std::to_string(l.version);
    SetName(b, table);
    b.ref = rec;
    EXPECT_EQ(Send(167, b).error, 0);
    int t = host->TableNumber(table);
    ASSERT_NE(t, 0);
    const auto& f = *host->Fields(t);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].name, std::string(size_t(l.maxName - 1), 'x'));
    EXPECT_EQ(f[0].kind, quill::kAlpha);
    EXPECT_EQ(f[0].alphaLength, 10);
    EXPECT_TRUE(f[0].mandatory);
    EXPECT_EQ(f[1].name, "SAL");
    EXPECT_EQ(f[1].kind, quill::kLongInt);
    EXPECT_FALSE(f[1].mandatory);
    EXPECT_NE(Send(167, b).error, 0);  // the name exists now
    // Command 167 leaves the structure record with the caller, after a success as well as after a
    // refusal.
    tb::DisposeHandle(rec);
  }
  HostBlock bad{};
  SetName(bad, "Broken");
  Handle tiny = tb::NewHandleClear(2);
  std::int16_t many = 5;
  std::memcpy(*tiny, &many, 2);
  bad.ref = tiny;
  EXPECT_NE(Send(167, bad).error, 0);  // count beyond the block
  tb::DisposeHandle(tiny);
}

TEST_F(HostCommands, RunBlockRowsFetchedUnknownAndLog) {
  host->ClearLog();
  Handle blk = tb::NewHandle(5);
  std::memcpy(*blk, "print", 5);
  HostBlock b{};
  b.ref = blk;
  EXPECT_EQ(Send(30, b).error, 0);
  ASSERT_EQ(host->RunBlocks().size(), 1u);
  EXPECT_EQ(host->RunBlocks()[0], "print");
  // The block given to command 30 also stays the caller's to dispose of.
  tb::DisposeHandle(blk);

  Send(93);
  Send(93);
  EXPECT_EQ(host->RowsFetched(), 2);
  EXPECT_NE(Send(999).error, 0);

  const auto& log = host->Log();
  // The entries are 30, 93, 93 and 999: an unknown command is logged too, together with its error.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].command, 30);
  EXPECT_EQ(log[3].command, 999);
  EXPECT_NE(log[3].error, 0);
  EXPECT_EQ(host->CommandCount(93), 2);
}

// Array elements are 10 bytes wide either when extended reals are on or when the size query is set
// to fail. The third case has extendedReals off, so the wide elements there come from the error
// setting alone.
TEST(HostRealWidth, SizeErrorMeansExtendedArrays) {
  struct Case {
    bool extended, error;
    tb::Size elementSize;
  };
  for (Case c : {Case{false, false, 8}, Case{true, false, 10}, Case{false, true, 10}}) {
    Settings s;
    s.extendedReals = c.extended;
    s.realSizeError = c.error;
    Host host(s);
    ArrayValue a;
    a.kind = quill::kRealArray;
    // Element 0 comes first and takes up space, so this array of count 1 fills two elements: 16
    // bytes at width 8 and 20 at width 10. Unlike a string array, the block has no leading size
    // word.
    a.elements = {Value::Real(0), Value::Real(2.5)};
    host.SetArray("aR", a);
    Slot* slot = host.FindSlot("aR");
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(tb::GetHandleSize(slot->rec().v.array.data), 2 * c.elementSize);
    EXPECT_DOUBLE_EQ(host.GetArray("aR").elements[1].number, 2.5);
  }
}

// The log costs a name copy per command: by default the host only counts.
TEST(HostLog, IsKeptOnlyWhenAskedFor) {
  Host host;
  for (int c : {9, 56, 93}) {
    HostBlock b{};
    Host::Callback(-c, &b);
  }
  EXPECT_TRUE(host.Log().empty());
  EXPECT_EQ(host.CommandCount(93), 1);
  host.settings().keepLog = true;
  HostBlock b{};
  Host::Callback(-91, &b);
  // The three commands sent before keepLog was turned on are not added afterwards.
  ASSERT_EQ(host.Log().size(), 1u);
  EXPECT_EQ(host.Log().front().command, 91);
}

TEST(HostLog, KeepsTheMostRecentEntries) {
  Settings s;
  s.keepLog = true;
  s.logLimit = 3;
  Host host(s);
  for (int c : {9, 56, 91, 93, 93}) {
    HostBlock b{};
    Host::Callback(-c, &b);
  }
  // Of the five commands the limit of 3 keeps 91, 93 and 93, so the oldest entries, 9 and 56, have
  // dropped out.
  ASSERT_EQ(host.Log().size(), 3u);
  EXPECT_EQ(host.Log().front().command, 91);
  EXPECT_EQ(host.CommandCount(93), 2);  // counters count everything
  EXPECT_EQ(host.CommandCount(9), 1);
}
