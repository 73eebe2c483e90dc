// Host value services against the substitute host: prefix routing, array
// appends of every kind, reading variables, fields and blocks, names, records
// and named sets.
#include "host/host_values.h"
#include "ui/dialog_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixtures/in_process_plugin.h"
#include "host/host_call.h"
#include "host/kept_arrays.h"
#include "toolbox/memory.h"
#include "toolbox/menus.h"
#include "host/host_state.h"

namespace quill {
namespace {

using hostsim::ArrayValue;
using hostsim::FieldDef;
using hostsim::Value;

// The fixture runs the host value services in process against the substitute host. Tests set up
// variables, arrays or tables through host, call a service, and check what the host stored, the
// raw array bytes, or the commands in the host's log. The log also records calls made by set-up,
// so a test that counts commands clears it first. Arrays keep an uncounted element 0, which is why
// sizes and indexes below are one higher than the count.
class HostValuesTest : public quilltest::InProcessPlugin {
 protected:
  // Start() comes first, so scramble mode covers only the test body. With it on, grown memory
  // holds a fill pattern, and code that relies on new bytes happening to be zero fails here.
  void SetUp() override {
    Start();
    tb::memdebug::SetScramble(true);
  }
  // Both settings belong to the toolbox and outlive the fixture. They are reset before the base
  // class shuts down, because a failed ASSERT can leave a test before it disarms its own
  // allocation failure, and the next test would then inherit it.
  void TearDown() override {
    tb::memdebug::SetScramble(false);
    tb::memdebug::FailAllocationAfter(0);
    InProcessPlugin::TearDown();
  }

  // Commands the host received since the log was last cleared.
  std::vector<int> Commands() const {
    // Order and repeats are kept, so comparing the result with a one-element vector proves that
    // exactly one host call was made, not merely that the expected one occurred.
    std::vector<int> c;
    for (const auto& e : host->Log()) c.push_back(e.command);
    return c;
  }
  // The log must hold at least one entry: back() on an empty vector is undefined, so call this
  // only after a service that reached the host.
  const hostsim::LogEntry& LastEntry() const { return host->Log().back(); }

  // The pointer must lead to the native form of the array's kind: a 32-bit integer for long
  // integers, a 16-bit one for integers, a double for reals, a HostDate, a counted string, one
  // Byte for a Boolean or a TextArrayElement. This form passes no kind along, so a mismatch is not
  // noticed here.
  bool Append(const std::string& name, void* value) {
    Counted n(name);
    // The callers of AppendArrayElement report what it answers.
    const ErrorCode e = AppendArrayElement(n.get(), value);
    // Reporting the code sends it through the error method once CaptureErrors() has run, which is
    // how tests read refusals with ErrorCodes().
    if (e != kNoError) ReportError(e);
    return e == kNoError;
  }
  bool AppendLong(const std::string& name, std::int32_t v) { return Append(name, &v); }
  bool AppendBool(const std::string& name, bool v) {
    Byte b = v ? 1 : 0;
    return Append(name, &b);
  }
  bool AppendString(const std::string& name, const std::string& v) {
    Counted s(v);
    return Append(name, s.get());
  }
  bool AppendReal(const std::string& name, double v) { return Append(name, &v); }

  // Raw data bytes of a host array.
  std::string ArrayData(const std::string& name) {
    // Gives the whole block, element 0 included. The bytes are copied because a later append may
    // move the block behind the handle. A missing variable or an array without data gives an empty
    // string. The name has to be that of an array, since the kind is not checked.
    hostsim::Slot* slot = host->FindSlot(name);
    if (slot == nullptr || slot->rec().v.array.data == nullptr) return {};
    Handle h = slot->rec().v.array.data;
    return std::string(reinterpret_cast<const char*>(*h), static_cast<std::size_t>(tb::GetHandleSize(h)));
  }

  // Table number, 0 until MakeEmployees() runs. Field numbers follow the order of the list from 1,
  // so Name is 1, Salary 3 and Start 8; the tests use these numbers directly, and inserting a
  // field in the middle would shift them.
  int emp = 0;
  void MakeEmployees() {
    emp = host->CreateTable("Employees", {{"Name", quill::kAlpha, 20, true, true, true},
                                          {"Age", quill::kInteger},
                                          {"Salary", quill::kReal},
                                          {"Hired", quill::kDate},
                                          {"Notes", quill::kText},
                                          {"Photo", quill::kPicture},
                                          {"Badge", quill::kLongInt},
                                          {"Start", quill::kTime}});
    // An ASSERT in a helper leaves only the helper. The calling test goes on, with emp not
    // positive.
    ASSERT_GT(emp, 0);
  }
};

// ---------------------------------------------------------------------------
// Prefix routing.

TEST_F(HostValuesTest, PrefixesComeFromTheResourceFile) {
  // Byte 0 of a counted string is its length, so each prefix must have one to three characters. A
  // length of 0 would send plain names to the shared-variable commands, as
  // EmptyPrefixMatchesEveryName shows.
  EXPECT_GT(HostInfo().variablePrefix1[0], 0);
  EXPECT_GT(HostInfo().variablePrefix2[0], 0);
  EXPECT_LE(HostInfo().variablePrefix1[0], 3);
  EXPECT_LE(HostInfo().variablePrefix2[0], 3);
}

TEST_F(HostValuesTest, PlainNamesUseCommands19And20) {
  host->SetVariable("vCount", Value::Long(7));
  host->ClearLog();
  Counted name("vCount");
  VariableRecord r{};
  HostBlock b = NewHostBlock();
  CopyCounted(name.get(), b.name);
  b.ref = &r;
  GetVariable(&b);
  EXPECT_EQ(Commands(), std::vector<int>{kHostGetVariable});
  EXPECT_EQ(r.kind, kLongInt);
  EXPECT_EQ(r.v.longValue, 7);
  // Only the value changes. The kind stays as GetVariable left it in the same record, so
  // SetVariable writes a long integer back.
  r.v.longValue = 8;
  b.flag398 = 1;
  SetVariable(&b);
  EXPECT_EQ(LastEntry().command, kHostSetVariable);
  EXPECT_EQ(host->GetVariable("vCount").integer, 8);
}

TEST_F(HostValuesTest, PrefixedNamesGoTo125And126WithoutPrefixAndComeBackWhole) {
  for (const Byte* prefix : {HostInfo().variablePrefix1, HostInfo().variablePrefix2}) {
    const std::string full = CountedToString(prefix) + "Shared";
    host->SetVariable(full, Value::Long(41));
    host->ClearLog();
    VariableRecord r{};
    HostBlock b = NewHostBlock();
    SetCounted(b.name, full);
    b.ref = &r;
    GetVariable(&b);
    ASSERT_EQ(Commands(), std::vector<int>{kHostGetSharedVariable}) << full;
    EXPECT_EQ(LastEntry().name, "Shared");
    // The prefix is taken off for the host call and must be put back in the caller's block. The
    // same block is used for SetVariable below; if it still held the bare "Shared", that call
    // would be routed to the plain command and write another variable.
    EXPECT_EQ(CountedToString(b.name), full);
    EXPECT_EQ(r.v.longValue, 41);
    r.v.longValue = 42;
    b.flag398 = 1;
    SetVariable(&b);
    EXPECT_EQ(LastEntry().command, kHostSetSharedVariable);
    EXPECT_EQ(LastEntry().name, "Shared");
    EXPECT_EQ(CountedToString(b.name), full);
    EXPECT_EQ(host->GetVariable(full).integer, 42);
  }
}

TEST_F(HostValuesTest, EmptyPrefixMatchesEveryName) {
  // A prefix of length 0 equals the start of any name, so even "vPlain" takes the shared route.
  // Nothing is stripped, and the host receives the name whole.
  HostInfo().variablePrefix2[0] = 0;  // a missing string resource
  host->ClearLog();
  Counted name("vPlain");
  VariableRecord r{};
  HostBlock b = NewHostBlock();
  CopyCounted(name.get(), b.name);
  b.ref = &r;
  GetVariable(&b);
  ASSERT_EQ(Commands(), std::vector<int>{kHostGetSharedVariable});
  EXPECT_EQ(LastEntry().name, "vPlain");
  EXPECT_EQ(CountedToString(b.name), "vPlain");
}

TEST_F(HostValuesTest, GetVariableKind) {
  host->SetVariable("vText", Value::Text("abc"));
  host->DefineArray("aLong", quill::kLongIntArray);
  Counted text("vText"), array("aLong"), none("vNothing");
  EXPECT_EQ(GetVariableKind(text.get()), kText);
  EXPECT_EQ(GetVariableKind(array.get()), kLongIntArray);
  EXPECT_EQ(GetVariableKind(none.get()), kUndefined);
}

TEST_F(HostValuesTest, ServicesBeforeStartUpSeeError2) {
  // With the plug-in stopped the services still have to answer with neutral results. The inherited
  // TearDown later runs on a plug-in that is already stopped.
  Stop();
  Counted name("vX");
  EXPECT_EQ(GetVariableKind(name.get()), kUndefined);
  EXPECT_EQ(CountTables(), 0);
  EXPECT_EQ(CountFields(1), 0);
  // The buffer starts with a three-character name, so a length of 0 afterwards proves that
  // GetTableName wrote an empty string and did not just leave the buffer alone.
  Byte table[256] = {3, 'x', 'y', 'z'};
  GetTableName(1, table);
  EXPECT_EQ(table[0], 0);
}

// ---------------------------------------------------------------------------
// AppendArrayElement.

TEST_F(HostValuesTest, AppendLongIntegers) {
  host->DefineArray("aLong", quill::kLongIntArray);
  // The largest 32-bit value and a negative one would both come back changed if an element were
  // narrowed or its sign lost on the way.
  for (std::int32_t v : {5, -1, 2147483647}) ASSERT_TRUE(AppendLong("aLong", v));
  ArrayValue a = host->GetArray("aLong");
  ASSERT_EQ(a.count(), 3);
  EXPECT_EQ(a.elements[1].integer, 5);
  EXPECT_EQ(a.elements[2].integer, -1);
  EXPECT_EQ(a.elements[3].integer, 2147483647);
  EXPECT_EQ(ArrayData("aLong").size(), 16u);  // elements 0..3
  EXPECT_EQ(LastEntry().command, kHostSetVariable);
}

// Appends keep the array block's visible size exact (elements 0..count, or bits
// 0..count), while the Memory Manager's hidden capacity keeps the block from
// moving on every append: n appends cost O(n), not O(n^2).
TEST_F(HostValuesTest, ManyAppendsKeepExactSizesAndRarelyMove) {
  tb::memdebug::SetScramble(false);  // measure the real growth, not the test mode
  // The 40000 appends would otherwise each leave entries in the log.
  host->settings().keepLog = false;
  host->DefineArray("aLong", quill::kLongIntArray);
  host->DefineArray("aBool", quill::kBooleanArray);
  const std::size_t before = tb::memdebug::Relocations();
  constexpr std::int32_t kAppends = 20000;
  for (std::int32_t i = 1; i <= kAppends; ++i) {
    ASSERT_TRUE(AppendLong("aLong", i));
    ASSERT_TRUE(AppendBool("aBool", i % 3 == 0));
    // ArrayData() copies the whole block, so checking after every append would itself cost
    // quadratic time. At i = 997 the long integers take 998 * 4 = 3992 bytes and the Booleans 997
    // / 8 + 1 = 125.
    if (i % 997 == 0 || i == kAppends) {
      ASSERT_EQ(ArrayData("aLong").size(), std::size_t(i + 1) * 4) << i;
      ASSERT_EQ(ArrayData("aBool").size(), std::size_t(i / 8 + 1)) << i;
    }
  }
  EXPECT_LT(tb::memdebug::Relocations() - before, 200u);
  EXPECT_EQ(host->ArraySize("aLong"), kAppends);
  ArrayValue bools = host->GetArray("aBool");
  ASSERT_EQ(bools.count(), kAppends);
  // The last places hold both values: 19999 leaves remainder 1 and must be false, while 19998 is
  // divisible by 3 and must be true.
  EXPECT_EQ(bools.elements[kAppends - 1].integer, (kAppends - 1) % 3 == 0 ? 1 : 0);
  EXPECT_EQ(bools.elements[kAppends - 2].integer, (kAppends - 2) % 3 == 0 ? 1 : 0);
}

// Kept arrays grow in runs (one resize for many appends) and are cut back
// when a run goes too far; once written back, the host sees the blocks sized
// exactly as appends one by one size them, the values in order, and the text
// blocks of cut elements disposed.
TEST_F(HostValuesTest, KeptArraysWriteBackExactBlocksAfterRunsAndCuts) {
  tb::memdebug::SetScramble(false);
  host->DefineArray("aLong", quill::kLongIntArray);
  host->DefineArray("aBool", quill::kBooleanArray);
  host->DefineArray("aText", quill::kTextArray);
  Counted nLong("aLong"), nBool("aBool"), nText("aText");
  // Counted after the arrays are defined, so that the difference at the end consists of text
  // blocks only.
  const std::size_t handlesBefore = tb::memdebug::LiveHandles();
  {
    // The inner scope matters: the test never calls Flush itself, and the arrays are written back
    // when kept is destroyed at the closing brace. The checks on the host's blocks must stay after
    // it.
    KeptArrays kept;
    for (std::int32_t i = 1; i <= 70; ++i) {  // past one growth step
      ASSERT_EQ(kept.Append(nLong.get(), &i, quill::kLongIntArray), kNoError);
      Byte b = i % 2;
      ASSERT_EQ(kept.Append(nBool.get(), &b, quill::kBooleanArray), kNoError);
    }
    // Open gives an index to use in place of the name, negative on failure. For an array that
    // Append already works on it continues the same kept array, so the values put next follow the
    // first 70.
    const int atLong = kept.Open(nLong.get()), atText = kept.Open(nText.get());
    ASSERT_GE(atLong, 0);
    ASSERT_GE(atText, 0);
    // Put returns nothing and so cannot report a lack of room. Space has to be reserved
    // beforehand, where a failure still comes back as an error code.
    ASSERT_EQ(kept.Reserve(atLong, 500, quill::kLongIntArray), kNoError);
    ASSERT_EQ(kept.Reserve(atText, 500, quill::kTextArray), kNoError);
    for (std::int32_t i = 71; i <= 400; ++i) {
      kept.Put(atLong, &i);
      Handle text = nullptr;
      ASSERT_EQ(tb::PtrToHand("t", &text, 1), tb::noErr);
      TextArrayElement e{};
      e.block = text;
      e.length = 1;
      kept.Put(atText, &e);
    }
    // The long integers go from 400 to 300 elements. The texts began at i = 71, so they go from
    // 330 to 230, and the 100 blocks cut off have no other owner.
    kept.CutTo(atLong, 300);
    kept.CutTo(atText, 230);
    EXPECT_EQ(kept.Count(atLong), 300);
    EXPECT_EQ(host->ArraySize("aLong"), 0);  // nothing reaches the host before Flush
    // After the cut the next append must land at place 301, directly behind the last element kept,
    // and not at 401 where the run had ended.
    std::int32_t next = 301;
    ASSERT_EQ(kept.Append(nLong.get(), &next, quill::kLongIntArray), kNoError);
  }
  EXPECT_EQ(ArrayData("aLong").size(), std::size_t(302) * 4);
  EXPECT_EQ(ArrayData("aBool").size(), std::size_t(70 / 8 + 1));
  EXPECT_EQ(ArrayData("aText").size(), std::size_t(231) * sizeof(TextArrayElement));
  const ArrayValue longs = host->GetArray("aLong");
  ASSERT_EQ(longs.count(), 301);
  for (std::int32_t i = 1; i <= 301; ++i) ASSERT_EQ(longs.elements[std::size_t(i)].integer, i);
  const ArrayValue bools = host->GetArray("aBool");
  ASSERT_EQ(bools.count(), 70);
  for (std::int32_t i = 1; i <= 70; ++i) ASSERT_EQ(bools.elements[std::size_t(i)].integer, i % 2);
  EXPECT_EQ(host->ArraySize("aText"), 230);
  // The 100 text blocks cut back are gone; the 230 kept belong to the host.
  EXPECT_EQ(tb::memdebug::LiveHandles() - handlesBefore, 230u);
}

// With the kind the value was made for, an array of another kind is left
// alone: 1007 and nothing appended.
TEST_F(HostValuesTest, AppendRefusesAnArrayOfAnotherKind) {
  host->DefineArray("aReal", quill::kRealArray);
  Counted n("aReal");
  std::int32_t v = 7;
  EXPECT_EQ(AppendArrayElement(n.get(), &v, quill::kLongIntArray), kErrNoExchange);
  EXPECT_EQ(host->GetArray("aReal").count(), 0);
  // The same array accepts a value of its own kind, which shows that the refusal above came from
  // the kind alone and left the array usable.
  double d = 2.5;
  EXPECT_EQ(AppendArrayElement(n.get(), &d, quill::kRealArray), kNoError);
  ASSERT_EQ(host->GetArray("aReal").count(), 1);
  EXPECT_EQ(host->GetArray("aReal").elements[1].number, 2.5);
}

TEST_F(HostValuesTest, AppendKeepsTheCurrentElement) {
  ArrayValue a;
  a.kind = quill::kIntegerArray;
  // Element 1 is the current one. The append raises the count to 2 but must not move the current
  // element to the new place, because code that reads with index 0 depends on it.
  a.current = 1;
  a.elements = {Value::Integer(0), Value::Integer(9)};
  host->SetArray("aInt", a);
  std::int16_t v = 12;
  ASSERT_TRUE(Append("aInt", &v));
  ArrayValue after = host->GetArray("aInt");
  ASSERT_EQ(after.count(), 2);
  EXPECT_EQ(after.current, 1);
  EXPECT_EQ(after.elements[2].integer, 12);
}

TEST_F(HostValuesTest, AppendDatesAndTexts) {
  host->DefineArray("aDate", quill::kDateArray);
  // HostDate is ordered day, month, year, the reverse of Value::Date.
  HostDate d{24, 12, 2026};
  ASSERT_TRUE(Append("aDate", &d));
  EXPECT_EQ(host->GetArray("aDate").elements[1].date.year, 2026);
  EXPECT_EQ(host->GetArray("aDate").elements[1].date.day, 24);

  host->DefineArray("aText", quill::kTextArray);
  Handle text = nullptr;
  ASSERT_EQ(tb::PtrToHand("hello", &text, 5), tb::noErr);
  TextArrayElement e{};
  e.length = 5;
  e.block = text;
  ASSERT_TRUE(Append("aText", &e));  // the block becomes the host's
  ArrayValue t = host->GetArray("aText");
  ASSERT_EQ(t.count(), 1);
  EXPECT_EQ(t.elements[1].bytes, "hello");
}

TEST_F(HostValuesTest, BooleanBitsPackedAndNinthElementStartsACleanByte) {
  host->DefineArray("aBool", quill::kBooleanArray);
  const bool values[] = {true, false, true, true, false, false, false, true, false, true};
  for (bool v : values) ASSERT_TRUE(AppendBool("aBool", v));
  const std::string data = ArrayData("aBool");
  // Elements 1..10 are bits 1..10: byte 0 holds bits 0-7, byte 1 bits 8-10.
  ASSERT_EQ(data.size(), 2u);
  // Element n is bit n % 8 of byte n / 8, counted from the low end. Elements 1, 3 and 4 give 2 + 8
  // + 16 = 0x1A. In the second byte element 8 is bit 0 and element 10 is bit 2, so 1 + 4 = 0x05.
  EXPECT_EQ(static_cast<Byte>(data[0]), 0x1A);  // bits 1, 3, 4
  EXPECT_EQ(static_cast<Byte>(data[1]), 0x05);  // bits 8 and 10
  ArrayValue a = host->GetArray("aBool");
  ASSERT_EQ(a.count(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(a.elements[i + 1].integer != 0, values[i]) << i;
}

TEST_F(HostValuesTest, BooleanEighthElementAddsSecondByteCleared) {
  host->DefineArray("aBool", quill::kBooleanArray);
  // Seven elements and the unused bit 0 fill one byte exactly. The eighth needs 8 / 8 + 1 = 2
  // bytes.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(AppendBool("aBool", true));
  EXPECT_EQ(ArrayData("aBool").size(), 1u);
  // Grown memory is never cleared by the Memory Manager (fill pattern in
  // scramble mode): the new byte must be cleared by the append.
  ASSERT_TRUE(AppendBool("aBool", false));  // count 8: bit 0 of byte 1
  const std::string data = ArrayData("aBool");
  ASSERT_EQ(data.size(), 2u);
  // Bits 1 to 7 are set and bit 0, the place of element 0, stays clear.
  EXPECT_EQ(static_cast<Byte>(data[0]), 0xFE);
  EXPECT_EQ(static_cast<Byte>(data[1]), 0x00);
}

TEST_F(HostValuesTest, BooleanFalseClearsAStaleBit) {
  ArrayValue a;
  a.kind = quill::kBooleanArray;
  // Elements 1 and 2 are true, so the data byte has bits 1 and 2 set. With the count lowered to 1,
  // the append writes element 2 again. An append that only ever set bits would leave the old true
  // in place of the new false.
  a.elements = {Value::Boolean(false), Value::Boolean(true), Value::Boolean(true)};
  host->SetArray("aBool", a);
  // Shrink the count but leave bit 2 set in the data, as a host may.
  hostsim::Slot* slot = host->FindSlot("aBool");
  ASSERT_NE(slot, nullptr);
  slot->rec().v.array.count = 1;
  ASSERT_TRUE(AppendBool("aBool", false));
  EXPECT_EQ(static_cast<Byte>(ArrayData("aBool")[0]) & 0b100, 0);
}

TEST_F(HostValuesTest, StringWidthCutsToSizeMinusOne) {
  host->DefineArray("aStr", quill::kStringArray, 5);  // element size 6
  ASSERT_TRUE(AppendString("aStr", "abcdefghij"));
  ArrayValue a = host->GetArray("aStr");
  ASSERT_EQ(a.count(), 1);
  EXPECT_EQ(a.elements[1].bytes, "abcde");
  // Elements 0 and 1 take 6 bytes each, a length byte and five characters, and the block holds two
  // more bytes that belong to no element: 14 in all.
  EXPECT_EQ(ArrayData("aStr").size(), 2u + 2 * 6);
}

TEST_F(HostValuesTest, StringWidthCutNeverSplitsAUtf8Character) {
  host->DefineArray("aStr", quill::kStringArray, 5);
  // A plain cut at five bytes would keep the first half of the two-byte character, so the cut goes
  // back to four. In the second string 2 + 3 bytes fill the width exactly and nothing is lost. In
  // such literals a hex digit straight after an escape would become part of it; the z here ends
  // the escape.
  ASSERT_TRUE(AppendString("aStr", "abcd\xC3\xA9z"));  // é at bytes 4..5
  ASSERT_TRUE(AppendString("aStr", "ab\xE2\x82\xAC"));  // € fits exactly
  ArrayValue a = host->GetArray("aStr");
  ASSERT_EQ(a.count(), 2);
  EXPECT_EQ(a.elements[1].bytes, "abcd");
  EXPECT_EQ(a.elements[2].bytes, "ab\xE2\x82\xAC");
}

TEST_F(HostValuesTest, RealsPassThroughCommand155WithEightByteHostReals) {
  ASSERT_FALSE(HostInfo().hostRealsExtended);
  host->DefineArray("aReal", quill::kRealArray);
  host->ClearLog();
  ASSERT_TRUE(AppendReal("aReal", 3.25));
  EXPECT_EQ(host->CommandCount(kHostNativeToReal), 1);
  EXPECT_EQ(ArrayData("aReal").size(), 16u);
  // The stored element is the host's (big-endian) form.
  Byte expected[8];
  hostsim::DoubleToHostForm(3.25, expected);
  // Offset 8 skips element 0. The bytes are compared directly because reading through GetArray
  // alone would not show in which form the element is stored.
  EXPECT_EQ(std::memcmp(ArrayData("aReal").data() + 8, expected, 8), 0);
  EXPECT_DOUBLE_EQ(host->GetArray("aReal").elements[1].number, 3.25);
}

TEST_F(HostValuesTest, ReadRealElementPassesThroughCommand154) {
  ArrayValue a;
  a.kind = quill::kRealArray;
  a.current = 2;
  a.elements = {Value::Real(0), Value::Real(1.5), Value::Real(-2.75)};
  host->SetArray("aReal", a);
  host->ClearLog();
  double d = 0;
  Counted name("aReal");
  // Index 0 means the array's current element, here the second, hence -2.75. Any other index names
  // the element itself, as the read with 1 shows. The command count is checked between the two
  // reads so that it covers just the first.
  ASSERT_TRUE(ReadVariableValue(name.get(), &d, 0));
  EXPECT_DOUBLE_EQ(d, -2.75);
  EXPECT_EQ(host->CommandCount(kHostRealToNative), 1);
  ASSERT_TRUE(ReadVariableValue(name.get(), &d, 1));
  EXPECT_DOUBLE_EQ(d, 1.5);
}

TEST_F(HostValuesTest, AppendToScalarOrMissingVariableReports1012AndWritesNothing) {
  CaptureErrors();
  host->SetVariable("vLong", Value::Long(3));
  host->ClearLog();
  EXPECT_FALSE(AppendLong("vLong", 1));
  EXPECT_FALSE(AppendLong("aMissing", 1));
  EXPECT_EQ(ErrorCodes(), (std::vector<std::int32_t>{1012, 1012}));
  // The refusal must come before any write command. The scalar would otherwise be overwritten, or
  // the missing name could come into being as a variable.
  EXPECT_EQ(host->CommandCount(kHostSetVariable), 0);
  EXPECT_EQ(host->GetVariable("vLong").integer, 3);
}

TEST_F(HostValuesTest, AppendThatCannotGrowReports1013AndWritesNothing) {
  CaptureErrors();
  host->DefineArray("aLong", quill::kLongIntArray);
  ASSERT_TRUE(AppendLong("aLong", 1));
  host->ClearLog();
  // An argument of 1 makes the next allocation fail and 0 disarms it. The first append was made
  // before this, so the array has contents that the failed append has to leave alone.
  tb::memdebug::FailAllocationAfter(1);
  EXPECT_FALSE(AppendLong("aLong", 2));
  tb::memdebug::FailAllocationAfter(0);
  EXPECT_EQ(ErrorCodes(), std::vector<std::int32_t>{1013});
  EXPECT_EQ(host->CommandCount(kHostSetVariable), 0);
  EXPECT_EQ(host->GetArray("aLong").count(), 1);
}

// RemoveLastArrayElement: the array is as it was before its last append, its
// data block as AppendArrayElement sized it, a text element's block disposed.
TEST_F(HostValuesTest, RemoveLastElementUndoesTheLastAppendOfEveryKind) {
  // The width counts only for string arrays; the other kinds pass 0.
  struct Case {
    ValueKind kind;
    int width;
  };
  const Case cases[] = {{quill::kLongIntArray, 0}, {quill::kIntegerArray, 0},
                        {quill::kRealArray, 0},    {quill::kDateArray, 0},
                        {quill::kStringArray, 12}, {quill::kBooleanArray, 0},
                        {quill::kTextArray, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.kind));
    host->DefineArray("aAny", c.kind, c.width);
    // Booleans: nine elements, so that the ninth took a byte of its own.
    const int before = c.kind == quill::kBooleanArray ? 8 : 2;
    // ASSERT macros can be used only in functions returning void, so this lambda returns nothing.
    auto append = [&](int i) {
      // One buffer serves each kind: 256 bytes hold the longest counted string, and the alignment
      // lets a double or a handle be read in place. It is zeroed, so the kinds that set only the
      // first byte still get a defined value.
      alignas(8) Byte value[256] = {};
      if (c.kind == quill::kTextArray) {
        Handle block = nullptr;
        ASSERT_EQ(tb::PtrToHand("t", &block, 1), tb::noErr);
        const TextArrayElement e{1, block};
        std::memcpy(value, &e, sizeof e);
      } else if (c.kind == quill::kStringArray) {
        value[0] = 1;
        value[1] = Byte('a' + i);
      } else if (c.kind == quill::kRealArray) {
        const double d = i;
        std::memcpy(value, &d, sizeof d);
      } else {
        value[0] = Byte(i % 2 == 0 ? 1 : i);
      }
      ASSERT_TRUE(Append("aAny", value));
    };
    for (int i = 1; i <= before; ++i) append(i);
    const ArrayValue expected = host->GetArray("aAny");
    const std::string data = ArrayData("aAny");
    // Taken before the extra append. For a text array that append brings in a new block, and the
    // count returns to this number only if the removal disposes of it.
    const std::size_t handles = tb::memdebug::LiveHandles();
    append(before + 1);
    Counted name("aAny");
    EXPECT_EQ(RemoveLastArrayElement(name.get()), kNoError);
    EXPECT_EQ(tb::memdebug::LiveHandles(), handles);
    const ArrayValue after = host->GetArray("aAny");
    ASSERT_EQ(after.count(), before);
    for (int i = 1; i <= before; ++i) EXPECT_EQ(after.elements[i], expected.elements[i]) << i;
    // Comparing elements would miss a block left too long, so the raw bytes are compared as well.
    EXPECT_EQ(ArrayData("aAny"), data);
  }
}

TEST_F(HostValuesTest, RemoveLastElementKeepsTheCurrentElementWithinTheCount) {
  ArrayValue a;
  a.kind = quill::kLongIntArray;
  a.current = 2;
  a.elements = {Value::Long(0), Value::Long(1), Value::Long(2)};
  host->SetArray("aLong", a);
  Counted name("aLong");
  // The count drops from 2 to 1, and the current element, which was 2, must follow to 1. Otherwise
  // it would point at an element that no longer exists.
  ASSERT_EQ(RemoveLastArrayElement(name.get()), kNoError);
  ArrayValue after = host->GetArray("aLong");
  EXPECT_EQ(after.count(), 1);
  EXPECT_EQ(after.current, 1);
  ASSERT_EQ(RemoveLastArrayElement(name.get()), kNoError);
  ASSERT_EQ(RemoveLastArrayElement(name.get()), kNoError);  // empty: nothing to take back
  after = host->GetArray("aLong");
  EXPECT_EQ(after.count(), 0);
  EXPECT_EQ(after.current, 0);
  host->SetVariable("vLong", Value::Long(3));
  Counted scalar("vLong");
  EXPECT_EQ(RemoveLastArrayElement(scalar.get()), kErrNoArrayData);
  EXPECT_EQ(host->GetVariable("vLong").integer, 3);
}

TEST_F(HostValuesTest, ArraysWithoutElementTransferAreRefused) {
  CaptureErrors();
  host->DefineArray("aPict", quill::kPictureArray);
  std::int32_t v = 0;
  EXPECT_FALSE(Append("aPict", &v));
  EXPECT_EQ(ErrorCodes(), std::vector<std::int32_t>{1007});
}

TEST_F(HostValuesTest, ArrayElementSizes) {
  VariableRecord r{};
  // A size of 0 means that elements cannot be copied as fixed-size values. Booleans are here
  // because eight of them share a byte, and scalars because they have no elements. The record is
  // zeroed apart from its kind, so the sizes follow from the kind and from the host's eight-byte
  // reals. String arrays are left out, as their element size depends on the width.
  const std::pair<int, int> sizes[] = {{kRealArray, 8},      {kIntegerArray, 2},
                                       {kLongIntArray, 4},   {kDateArray, 6},
                                       {kTextArray, int(sizeof(TextArrayElement))},
                                       {kPictureArray, 0},   {kArray19, 0},
                                       {kArray20, 0},        {kBooleanArray, 0},
                                       {kLongInt, 0},        {kText, 0}};
  for (auto [kind, size] : sizes) {
    r.kind = static_cast<std::int8_t>(kind);
    EXPECT_EQ(ArrayElementSize(r), size) << kind;
  }
}

// Extended (10-byte) host reals: a host of its own.
class ExtendedRealsTest : public HostValuesTest {
 protected:
  // The setting has to be made before the base class calls Start(), since the plug-in learns the
  // form of the host's reals at start-up.
  void SetUp() override {
    settings.extendedReals = true;
    HostValuesTest::SetUp();
  }
};

TEST_F(ExtendedRealsTest, RealElementsAreTenNativeBytes) {
  ASSERT_TRUE(HostInfo().hostRealsExtended);
  host->DefineArray("aReal", quill::kRealArray);
  host->ClearLog();
  ASSERT_TRUE(AppendReal("aReal", 6.5));
  ASSERT_TRUE(AppendReal("aReal", -1.0));
  EXPECT_EQ(host->CommandCount(kHostNativeToReal), 0);
  const std::string data = ArrayData("aReal");
  // Three elements of ten bytes, element 0 included. Element 1 starts at byte 10: eight bytes of
  // native double, then bytes 18 and 19 as zero filler. No conversion command is sent in either
  // direction.
  ASSERT_EQ(data.size(), 30u);
  double d;
  std::memcpy(&d, data.data() + 10, 8);
  EXPECT_DOUBLE_EQ(d, 6.5);
  EXPECT_EQ(data[18], 0);
  EXPECT_EQ(data[19], 0);
  EXPECT_DOUBLE_EQ(host->GetArray("aReal").elements[2].number, -1.0);

  Counted name("aReal");
  double back = 0;
  ASSERT_TRUE(ReadVariableValue(name.get(), &back, 1));
  EXPECT_DOUBLE_EQ(back, 6.5);
  EXPECT_EQ(host->CommandCount(kHostRealToNative), 0);
}

// ---------------------------------------------------------------------------
// ReadVariableValue and GetVariableBlock.

TEST_F(HostValuesTest, ReadScalarVariables) {
  host->SetVariable("vReal", Value::Real(2.5));
  host->SetVariable("vLong", Value::Long(-9));
  host->SetVariable("vDate", Value::Date(2024, 2, 29));
  host->SetVariable("vTime", Value::Time(3725));
  Counted real("vReal"), lng("vLong"), date("vDate"), time("vTime");
  double d = 0;
  ASSERT_TRUE(ReadVariableValue(real.get(), &d, 0));
  EXPECT_DOUBLE_EQ(d, 2.5);
  std::int32_t l = 0;
  ASSERT_TRUE(ReadVariableValue(lng.get(), &l, 0));
  EXPECT_EQ(l, -9);
  SQL_TIMESTAMP_STRUCT ts;
  // The fill makes any member that the read leaves unwritten show up as nonzero. A date has to
  // clear the time members, and a time, below, the date members.
  std::memset(&ts, 0x55, sizeof(ts));
  ASSERT_TRUE(ReadVariableValue(date.get(), &ts, 0));
  EXPECT_EQ(ts.year, 2024);
  EXPECT_EQ(ts.month, 2);
  EXPECT_EQ(ts.day, 29);
  EXPECT_EQ(ts.hour, 0);
  EXPECT_EQ(ts.minute, 0);
  EXPECT_EQ(ts.second, 0);
  EXPECT_EQ(ts.fraction, 0u);
  std::memset(&ts, 0x55, sizeof(ts));
  ASSERT_TRUE(ReadVariableValue(time.get(), &ts, 0));
  EXPECT_EQ(ts.year, 0);
  EXPECT_EQ(ts.month, 0);
  EXPECT_EQ(ts.day, 0);
  // 3725 seconds are 1 * 3600 + 2 * 60 + 5.
  EXPECT_EQ(ts.hour, 1);
  EXPECT_EQ(ts.minute, 2);
  EXPECT_EQ(ts.second, 5);
  EXPECT_EQ(ts.fraction, 0u);
}

TEST_F(HostValuesTest, ReadArrayElements) {
  ArrayValue ints;
  ints.kind = quill::kIntegerArray;
  ints.current = 1;
  ints.elements = {Value::Integer(0), Value::Integer(-300), Value::Integer(17)};
  host->SetArray("aInt", ints);
  ArrayValue dates;
  dates.kind = quill::kDateArray;
  // No current element is set here, so the date is read by its own index below.
  dates.elements = {Value::Date(0, 0, 0), Value::Date(1999, 12, 31)};
  host->SetArray("aDate", dates);
  Counted i("aInt"), d("aDate");
  std::int16_t v = 0;
  ASSERT_TRUE(ReadVariableValue(i.get(), &v, 0));
  EXPECT_EQ(v, -300);
  ASSERT_TRUE(ReadVariableValue(i.get(), &v, 2));
  EXPECT_EQ(v, 17);
  SQL_TIMESTAMP_STRUCT ts{};
  ASSERT_TRUE(ReadVariableValue(d.get(), &ts, 1));
  EXPECT_EQ(ts.year, 1999);
  EXPECT_EQ(ts.day, 31);
}

TEST_F(HostValuesTest, ReadWithoutCurrentElementOrBeyondCountWritesNothing) {
  ArrayValue a;
  a.kind = quill::kLongIntArray;
  a.current = 0;
  a.elements = {Value::Long(0), Value::Long(5)};
  host->SetArray("aLong", a);
  Counted name("aLong");
  // The odd starting value shows whether a refused read touched the caller's variable. Refused are
  // index 0 with no current element, 2 with a count of 1, -1, a missing variable, and a text,
  // which has no fixed-size value and is read with GetVariableBlock instead.
  std::int32_t v = 12345;
  EXPECT_FALSE(ReadVariableValue(name.get(), &v, 0));
  EXPECT_EQ(v, 12345);
  EXPECT_FALSE(ReadVariableValue(name.get(), &v, 2));
  EXPECT_FALSE(ReadVariableValue(name.get(), &v, -1));
  EXPECT_EQ(v, 12345);
  Counted none("vNone");
  EXPECT_FALSE(ReadVariableValue(none.get(), &v, 0));
  host->SetVariable("vText", Value::Text("t"));
  Counted text("vText");
  EXPECT_FALSE(ReadVariableValue(text.get(), &v, 0));
  EXPECT_EQ(v, 12345);
}

TEST_F(HostValuesTest, VariableBlocksAreTheHostsOwn) {
  host->SetVariable("vText", Value::Text("some text"));
  host->SetVariable("vBlob", Value::Block("\x01\x02\x03", quill::kRawBlock));
  ArrayValue texts;
  texts.kind = quill::kTextArray;
  texts.current = 2;
  texts.elements = {Value::Text(""), Value::Text("one"), Value::Text("second")};
  host->SetArray("aText", texts);

  Handle block = nullptr;
  // The outputs start with values that a successful call must replace. A copy of false means that
  // the handle is the host's own block, so the caller must not dispose of it; the comparison with
  // the host's record below confirms that it is the same handle.
  bool copy = true;
  std::int32_t length = -1;
  Counted text("vText"), blob("vBlob"), array("aText");
  ASSERT_EQ(GetVariableBlock(text.get(), &block, &copy, &length, 0), 0);
  EXPECT_FALSE(copy);
  ASSERT_EQ(length, 9);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(*block), 9), "some text");
  EXPECT_EQ(block, host->FindSlot("vText")->rec().v.text.block);

  ASSERT_EQ(GetVariableBlock(blob.get(), &block, &copy, &length, 0), 0);
  EXPECT_EQ(length, 3);
  EXPECT_FALSE(copy);

  // A picture variable holds its picture as a block too.
  host->SetVariable("vPic", Value::Picture("\x0A\x0B\x0C\x0D"));
  Counted pic("vPic");
  block = nullptr;
  copy = true;
  ASSERT_EQ(GetVariableBlock(pic.get(), &block, &copy, &length, 0), 0);
  EXPECT_EQ(length, 4);
  EXPECT_FALSE(copy);
  EXPECT_EQ(block, host->FindSlot("vPic")->rec().v.block.block);

  // Index 0 follows the current element, which is 2, and index 1 overrides it.
  ASSERT_EQ(GetVariableBlock(array.get(), &block, &copy, &length, 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(*block), static_cast<std::size_t>(length)), "second");
  ASSERT_EQ(GetVariableBlock(array.get(), &block, &copy, &length, 1), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(*block), static_cast<std::size_t>(length)), "one");
}

TEST_F(HostValuesTest, VariableBlockFailuresAnswer1020) {
  ArrayValue texts;
  texts.kind = quill::kTextArray;
  texts.current = 0;
  texts.elements = {Value::Text(""), Value::Text("one")};
  host->SetArray("aText", texts);
  host->SetVariable("vLong", Value::Long(1));
  for (const char* name : {"vMissing", "aText", "vLong"}) {
    // A made-up non-null handle, never dereferenced. It shows that a failure sets the output to
    // null, so that a caller cannot go on using a stale block from an earlier call.
    Handle block = reinterpret_cast<Handle>(1);
    bool copy = false;
    std::int32_t length = 77;
    Counted n(name);
    EXPECT_EQ(GetVariableBlock(n.get(), &block, &copy, &length, 0), 1020) << name;
    EXPECT_TRUE(copy) << name;
    EXPECT_EQ(length, 0) << name;
    EXPECT_EQ(block, nullptr) << name;
  }
  Handle block = nullptr;
  bool copy = false;
  std::int32_t length = 0;
  Counted n("aText");
  EXPECT_EQ(GetVariableBlock(n.get(), &block, &copy, &length, 5), 1020);  // beyond the count
}

TEST_F(HostValuesTest, SetOkVariable) {
  SetOkVariable(1);
  EXPECT_EQ(host->GetVariable("OK").kind, kLongInt);
  EXPECT_EQ(host->GetVariable("OK").integer, 1);
  SetOkVariable(0);
  EXPECT_EQ(host->GetVariable("OK").integer, 0);
}

// ---------------------------------------------------------------------------
// Tables, fields, records and named sets.

TEST_F(HostValuesTest, TableAndFieldNames) {
  MakeEmployees();
  EXPECT_EQ(CountTables(), 1);
  EXPECT_EQ(CountFields(emp), 8);
  EXPECT_EQ(CountFields(99), 0);
  Byte s[256];
  GetTableName(emp, s);
  EXPECT_EQ(CountedToString(s), "Employees");
  GetTableName(99, s);
  EXPECT_EQ(s[0], 0);
  GetBracketedTableName(emp, s);
  EXPECT_EQ(CountedToString(s), "[Employees]");
  GetFieldName(emp, 3, s);
  EXPECT_EQ(CountedToString(s), "Salary");
  std::int16_t kind = -1;
  ASSERT_TRUE(GetQualifiedFieldName(s, emp, 4, &kind));
  EXPECT_EQ(CountedToString(s), "[Employees]Hired");
  EXPECT_EQ(kind, kDate);
  EXPECT_EQ(GetFieldKind(emp, 5), kText);
  EXPECT_EQ(GetFieldKind(emp, 2), kInteger);
}

TEST_F(HostValuesTest, QualifiedNameOver255BytesIsRefused) {
  const std::string table(31, 'T');  // the host's longest table name
  const std::string field(223, 'F');  // 31 + 223 + 2 = 256
  const std::string fits(222, 'G');   // exactly 255
  const int t = host->CreateTable(table, {{field, quill::kLongInt}, {fits, quill::kLongInt}});
  ASSERT_GT(t, 0);
  // Old contents in the buffer prove that the refusal empties it. With the two brackets the first
  // name needs 256 bytes, one more than a length byte can express. The kind argument is optional
  // and left out here.
  Byte s[256] = {3, 'o', 'l', 'd'};
  EXPECT_FALSE(GetQualifiedFieldName(s, static_cast<std::int16_t>(t), 1));
  EXPECT_EQ(s[0], 0);
  ASSERT_TRUE(GetQualifiedFieldName(s, static_cast<std::int16_t>(t), 2));
  EXPECT_EQ(CountedToString(s), "[" + table + "]" + fits);
}

TEST_F(HostValuesTest, ResolveFieldName) {
  MakeEmployees();
  std::int16_t table = -1, field = -1;
  Counted ok("[Employees]Salary");
  ResolveFieldName(ok.get(), &table, &field);
  EXPECT_EQ(table, emp);
  EXPECT_EQ(field, 3);
  Counted bad("[Employees]Nothing");
  // The outputs still hold the table and field of the successful call, so the zeros below show
  // that a failed lookup overwrites them.
  ResolveFieldName(bad.get(), &table, &field);
  EXPECT_EQ(table, 0);
  EXPECT_EQ(field, 0);
}

// A host that resolves a name to table 3, field 0.
void ResolvesToFieldZero(std::int32_t negated, HostBlock* b) {
  if (-negated == kHostResolveField) {
    b->error = 0;
    b->int1 = 3;
    b->int2 = 0;
    return;
  }
  hostsim::Host::Callback(negated, b);
}

TEST_F(HostValuesTest, ResolveToFieldZeroAnswersZeroZero) {
  HostInfo().hostCallback = &ResolvesToFieldZero;
  std::int16_t table = -1, field = -1;
  Counted name("[Third]");
  ResolveFieldName(name.get(), &table, &field);
  // The host did name table 3, but without a field the answer is of no use as a field reference.
  // Both outputs become 0, so a caller never sees a table paired with field 0.
  EXPECT_EQ(table, 0);
  EXPECT_EQ(field, 0);
}

TEST_F(HostValuesTest, ReadFieldValuesByKind) {
  MakeEmployees();
  ASSERT_TRUE(host->CreateRecord(emp));
  host->SetField(emp, 1, Value::Alpha("Ann", 20));
  host->SetField(emp, 2, Value::Integer(-42));
  host->SetField(emp, 3, Value::Real(1234.5));
  host->SetField(emp, 4, Value::Date(2020, 1, 31));
  host->SetField(emp, 5, Value::Text("notes"));
  host->SetField(emp, 6, Value::Picture("PICTDATA"));
  host->SetField(emp, 7, Value::Long(100000));
  host->SetField(emp, 8, Value::Time(86399));

  std::int16_t i = 0;
  ASSERT_TRUE(ReadFieldValue(emp, 2, &i));
  EXPECT_EQ(i, -42);
  double d = 0;
  ASSERT_TRUE(ReadFieldValue(emp, 3, &d));
  EXPECT_DOUBLE_EQ(d, 1234.5);
  SQL_TIMESTAMP_STRUCT ts{};
  ASSERT_TRUE(ReadFieldValue(emp, 4, &ts));
  EXPECT_EQ(ts.year, 2020);
  EXPECT_EQ(ts.month, 1);
  EXPECT_EQ(ts.day, 31);
  std::int32_t l = 0;
  ASSERT_TRUE(ReadFieldValue(emp, 7, &l));
  EXPECT_EQ(l, 100000);
  ASSERT_TRUE(ReadFieldValue(emp, 8, &ts));
  EXPECT_EQ(ts.hour, 23);
  EXPECT_EQ(ts.minute, 59);
  EXPECT_EQ(ts.second, 59);
  // An Alpha field has no fixed-size value to give. The marker byte shows that the refusal writes
  // nothing.
  Byte untouched[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_FALSE(ReadFieldValue(emp, 1, untouched));
  EXPECT_EQ(untouched[0], 9);

  std::uint16_t length = 0;
  // The length comes back separately, and the bytes are read with it rather than up to a
  // terminator. A field of another kind, even Alpha, gives null.
  Handle text = GetFieldText(emp, 5, &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(*text), length), "notes");
  EXPECT_EQ(GetFieldText(emp, 1, &length), nullptr);
  Handle pict = GetFieldPicture(emp, 6);
  ASSERT_NE(pict, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(*pict), 8), "PICTDATA");
  EXPECT_EQ(GetFieldPicture(emp, 5), nullptr);
  // For a picture field both functions give the same handle. GetFieldBlock does not cover text
  // fields, which have GetFieldText.
  EXPECT_EQ(GetFieldBlock(emp, 6), pict);
  EXPECT_EQ(GetFieldBlock(emp, 5), nullptr);
}

// A raw data block field gives its block in the picture slot of command 17,
// as a picture field does.
TEST_F(HostValuesTest, RawDataFieldsGiveTheirBlock) {
  const int t = host->CreateTable("Raw", {{"Blob", quill::kRawBlock}, {"N", quill::kLongInt}});
  ASSERT_TRUE(host->CreateRecord(t));
  // The length is given because the data starts with a zero byte, at which a C string would
  // already end.
  host->SetField(t, 1, Value::Block(std::string("\x00\x01\x02\xFF", 4)));
  Handle block = GetFieldBlock(std::int16_t(t), 1);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(tb::GetHandleSize(block), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(*block), 4), std::string("\x00\x01\x02\xFF", 4));
  EXPECT_EQ(GetFieldPicture(std::int16_t(t), 1), nullptr);  // pictures only
  EXPECT_EQ(GetFieldBlock(std::int16_t(t), 2), nullptr);
}

TEST_F(HostValuesTest, CreateAndSaveRecordAnswerFalseOnHostError) {
  MakeEmployees();
  EXPECT_TRUE(CreateRecord(emp));
  // A refused save keeps the new record current, so filling in the name and saving again works
  // without another CreateRecord. In the end the table holds one record, not two.
  EXPECT_FALSE(SaveRecord(emp));  // the mandatory name is empty
  host->SetField(emp, 1, Value::Alpha("Bob", 20));
  EXPECT_TRUE(SaveRecord(emp));
  EXPECT_FALSE(CreateRecord(42));
  EXPECT_EQ(host->RecordCount(emp), 1);
}

TEST_F(HostValuesTest, NamedSetBecomesTheSelection) {
  MakeEmployees();
  for (const char* n : {"A", "B", "C"}) {
    ASSERT_TRUE(CreateRecord(emp));
    host->SetField(emp, 1, Value::Alpha(n, 20));
    ASSERT_TRUE(SaveRecord(emp));
  }
  // The set is created after A, B and C are saved, so it starts without them, and the selection at
  // the end holds only records 4 and 5.
  CreateNamedSet(emp);
  void* set = nullptr;
  ASSERT_TRUE(CreateRecord(emp));
  host->SetField(emp, 1, Value::Alpha("D", 20));
  ASSERT_TRUE(SaveRecord(emp));
  // The pointer must be null before the first call. That call finds the set by name and fills in
  // the pointer; later calls pass the pointer with an empty name, as the two log checks show. The
  // caller therefore keeps it for the whole run.
  AddToNamedSet(emp, &set);
  EXPECT_NE(set, nullptr);
  EXPECT_EQ(host->Log().back().name, "zzDBSet");
  ASSERT_TRUE(CreateRecord(emp));
  host->SetField(emp, 1, Value::Alpha("E", 20));
  ASSERT_TRUE(SaveRecord(emp));
  void* before = set;
  AddToNamedSet(emp, &set);
  EXPECT_EQ(host->Log().back().name, "");
  EXPECT_EQ(set, before);
  // The selection is made from the set before the set is cleared, and has to survive the clearing.
  // In the other order there would be nothing left to select.
  UseNamedSet(emp);
  ClearNamedSet(emp);
  EXPECT_EQ(host->Selection(emp), (std::vector<int>{4, 5}));
}

TEST_F(HostValuesTest, FillTableMenuTakesNamesLiterally) {
  host->CreateTable("People", {{"Name", quill::kAlpha, 10}});
  // A semicolon separates items when the Menu Manager appends from a string, so this table name
  // would become two entries if it were passed that way. The count of 2 for two tables rules that
  // out.
  host->CreateTable("A;B", {{"X", quill::kLongInt}});
  tb::MenuHandle menu = tb::NewMenu(300, reinterpret_cast<const Byte*>("\x05Table"));
  ASSERT_NE(menu, nullptr);
  FillTableMenu(menu);
  ASSERT_EQ(tb::CountMenuItems(menu), 2);
  Byte item[256];
  tb::GetMenuItemText(menu, 1, item);
  EXPECT_EQ(CountedToString(item), "People");
  tb::GetMenuItemText(menu, 2, item);
  EXPECT_EQ(CountedToString(item), "A;B");
  tb::DisposeMenu(menu);
}

TEST_F(HostValuesTest, HostRealConversionsRoundTrip) {
  Byte bytes[8];
  // -0.125 is a power of two with a sign and exact in binary, so the comparison is not blurred by
  // rounding. Checking the bytes as well as the way back matters: two conversions wrong in the
  // same way would still round-trip.
  DoubleToHostRealBytes(-0.125, bytes);
  Byte expected[8];
  hostsim::DoubleToHostForm(-0.125, expected);
  EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
  EXPECT_DOUBLE_EQ(HostRealBytesToDouble(bytes), -0.125);
}

}  // namespace
}  // namespace quill
