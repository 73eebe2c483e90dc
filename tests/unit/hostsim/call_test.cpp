// Argument lists and result cells the host builds for a command call, seen from
// an entry point of the test's own.
#include <gtest/gtest.h>

#include <cstring>

#include "hostsim/host.h"
#include "toolbox/memory.h"

using namespace hostsim;
using quill::CommandParams;
using quill::HostText;
using quill::ResultCell;
using tb::Byte;
using tb::Handle;

namespace {

// What the fake entry point saw on its last call.
struct Seen {
  int selector = 0;
  std::vector<void*> words;  // up to and including the first null word after 16
  std::int32_t l0 = 0;
  std::int16_t i1 = 0;
  std::string s[30];
  std::string text;
  bool textHasBlock = false;
  ResultCell resultBefore{};
} gSeen;

std::string Counted(const void* p) {
  auto* b = static_cast<const Byte*>(p);
  return std::string(reinterpret_cast<const char*>(b + 1), b[0]);
}

void FakePack(std::int32_t selector, CommandParams params, void*, ResultCell* result) {
  if (selector < 0) return;
  gSeen = Seen{};
  gSeen.selector = selector;
  gSeen.resultBefore = *result;
  for (int i = 0; i < 64; ++i) {
    gSeen.words.push_back(params[i]);
    if (i >= 15 && params[i] == nullptr) break;
  }
  switch (selector) {
    case 1: {  // Names(L;T;I;*N):L — answers the number of names before the null word
      gSeen.l0 = *static_cast<std::int32_t*>(params[0]);
      auto* t = static_cast<HostText*>(params[1]);
      gSeen.textHasBlock = t->block != nullptr;
      if (t->block) gSeen.text.assign(reinterpret_cast<char*>(*t->block), t->length);
      gSeen.i1 = *static_cast<std::int16_t*>(params[2]);
      int n = 0;
      for (int i = 3; params[i] != nullptr; ++i, ++n) gSeen.s[n] = Counted(params[i]);
      result->value = n;
      break;
    }
    case 2: {  // Describe(L;&S;&I):S — writes both out arguments and a string result
      auto* name = static_cast<Byte*>(params[1]);
      gSeen.s[0] = Counted(name);
      const char* col = "EMPNO";
      name[0] = 5;
      std::memcpy(name + 1, col, 5);
      *static_cast<std::int16_t*>(params[2]) += 1;
      auto* out = static_cast<Byte*>(result->address);
      out[0] = 2;
      out[1] = 'o';
      out[2] = 'k';
      break;
    }
    case 3: {  // Clause(L):T — a new block in the host's text
      auto* t = static_cast<HostText*>(result->address);
      t->block = tb::NewHandle(6);
      std::memcpy(*t->block, "WHERE1", 6);
      t->length = 5;
      break;
    }
    case 4:  // Save(L):B
      result->block = tb::NewHandle(4);
      std::memcpy(*result->block, "FORM", 4);
      break;
    case 5:  // Load(B):L — answers the block size
      result->value = *static_cast<Handle*>(params[0]) ? std::int32_t(tb::GetHandleSize(*static_cast<Handle*>(params[0]))) : -1;
      break;
    case 6:  // Native(L;&T) — replaces the text in place
    {
      auto* t = static_cast<HostText*>(params[1]);
      tb::SetHandleSize(t->block, 3);
      std::memcpy(*t->block, "new", 3);
      t->length = 3;
      break;
    }
    case 7:  // Nothing(L): leaves the cell alone
      break;
  }
}

class Calls : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<CommandSignature> specs;
    const char* items[] = {"Names(L;T;I;*N):L", "Describe(L;&S;&I):S", "Clause(L):T", "Save(L):B",
                           "Load(B):L",         "Native(L;&T)",        "Nothing(L)"};
    for (int i = 0; i < 7; ++i) {
      CommandSignature c;
      ASSERT_TRUE(ParseCommandSignature(items[i], i + 1, &c));
      specs.push_back(c);
    }
    host.SetCommands(specs);
    host.UsePack(&FakePack);
    handlesBefore = tb::memdebug::LiveHandles();
  }
  Host host;
  std::size_t handlesBefore = 0;
};

}  // namespace

TEST_F(Calls, NamesRunToANullWordAfterAtLeastSixteen) {
  std::vector<Arg> args{std::int64_t(10001), std::string("SELECT 1"), std::int64_t(-1)};
  for (int i = 0; i < 22; ++i) args.emplace_back("a" + std::to_string(i));
  CommandResult r = host.Call("Names", args);
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(r.value, 22);
  EXPECT_EQ(gSeen.l0, 10001);
  EXPECT_EQ(gSeen.text, "SELECT 1");
  EXPECT_EQ(gSeen.i1, -1);
  EXPECT_EQ(gSeen.s[21], "a21");
  EXPECT_EQ(gSeen.words.size(), 26u);  // 25 arguments and the null word

  CommandResult few = host.Call("Names", {std::int64_t(1), std::string("x"), std::int64_t(5), std::string("one")});
  EXPECT_EQ(few.value, 1);
  ASSERT_EQ(gSeen.words.size(), 16u);  // always 16 readable words
  for (size_t i = 4; i < 16; ++i) EXPECT_EQ(gSeen.words[i], nullptr);
  EXPECT_EQ(tb::memdebug::LiveHandles(), handlesBefore);  // the text block went after the call
}

TEST_F(Calls, TextWithoutBlockAndEmptyText) {
  host.Call("Names", {std::int64_t(1), NoValue{}, std::int64_t(0)});
  EXPECT_FALSE(gSeen.textHasBlock);
  host.Call("Names", {std::int64_t(1), std::string(""), std::int64_t(0)});
  EXPECT_TRUE(gSeen.textHasBlock);
  EXPECT_EQ(gSeen.text, "");
}

TEST_F(Calls, OutArgumentsGoInAndComeBack) {
  host.SetVariable("vName", Value::String("before", 40));
  host.SetVariable("vType", Value::Integer(11));
  CommandResult r = host.Call("Describe", {std::int64_t(1001), std::string("vName"), std::string("vType")});
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(r.text, "ok");
  EXPECT_EQ(gSeen.s[0], "before");  // in-out: the value went in
  EXPECT_EQ(host.GetVariable("vName").bytes, "EMPNO");
  EXPECT_EQ(host.VariableKind("vName"), quill::kString);
  EXPECT_EQ(host.GetVariable("vType").integer, 12);
  // An out argument naming no variable creates it.
  host.Call("Describe", {std::int64_t(1001), std::string("vNew"), std::string("vNewType")});
  EXPECT_EQ(host.GetVariable("vNew").bytes, "EMPNO");
  EXPECT_EQ(host.GetVariable("vNewType").integer, 1);
}

TEST_F(Calls, TextAndBlockResults) {
  CommandResult t = host.Call("Clause", {std::int64_t(101)});
  EXPECT_EQ(t.text, "WHERE");
  EXPECT_EQ(tb::memdebug::LiveHandles(), handlesBefore);  // the host released the result text

  CommandResult b = host.Call("Save", {std::int64_t(101)});
  ASSERT_NE(b.block, nullptr);
  EXPECT_EQ(tb::GetHandleSize(b.block), 4);
  CommandResult size = host.Call("Load", {b.block});
  EXPECT_EQ(size.value, 4);
  EXPECT_TRUE(tb::memdebug::IsLiveHandle(b.block));  // still the caller's
  tb::DisposeHandle(b.block);
  EXPECT_EQ(host.Call("Load", {std::string("abc")}).value, 3);
  EXPECT_EQ(host.Call("Load", {NoValue{}}).value, -1);
  EXPECT_EQ(tb::memdebug::LiveHandles(), handlesBefore);
}

TEST_F(Calls, InOutTextReplacedInPlace) {
  host.SetVariable("vSql", Value::Text("SELECT {fn NOW()}"));
  ASSERT_TRUE(host.Call("Native", {std::int64_t(10001), std::string("vSql")}).ran);
  EXPECT_EQ(host.GetVariable("vSql").bytes, "new");
}

TEST_F(Calls, UnwrittenCellKeepsTheSentinel) {
  host.settings().resultSentinel = -12345;
  CommandResult r = host.Call("Nothing", {std::int64_t(1)});
  EXPECT_EQ(gSeen.resultBefore.value, -12345);
  EXPECT_EQ(r.value, -12345);
}

TEST_F(Calls, BadArgumentsAndUnknownCommands) {
  CommandResult r = host.Call("Names", {std::string("not a number")});
  EXPECT_FALSE(r.ran);
  EXPECT_NE(r.error.find("integer"), std::string::npos);
  EXPECT_FALSE(host.Call("QL_Nothing", {}).ran);
}

// Host text carries a 16-bit length: a longer text argument is refused with an
// error naming the limit, before the entry point runs and without leaving a
// block behind; a text at the limit goes through whole.
struct TextLengthCase {
  std::size_t length;
  bool accepted;
  friend void PrintTo(const TextLengthCase& c, std::ostream* os) {
    *os << c.length << " bytes, " << (c.accepted ? "accepted" : "refused");
  }
};

class TextArgumentLength : public Calls, public ::testing::WithParamInterface<TextLengthCase> {};

TEST_P(TextArgumentLength, LimitIsSixtyFiveThousandFiveHundredThirtyFiveBytes) {
  const TextLengthCase c = GetParam();
  gSeen = Seen{};
  const std::string sql = "SELECT 1" + std::string(c.length - 10, ' ') + "+1";
  ASSERT_EQ(sql.size(), c.length);
  CommandResult r = host.Call("Names", {std::int64_t(1), sql, std::int64_t(0)});
  EXPECT_EQ(r.ran, c.accepted) << r.error;
  if (c.accepted) {
    EXPECT_EQ(gSeen.text.size(), c.length);
    EXPECT_EQ(gSeen.text, sql);
  } else {
    EXPECT_EQ(gSeen.selector, 0) << "the entry point ran";
    EXPECT_NE(r.error.find("65535 bytes"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("argument 2"), std::string::npos) << r.error;
  }
  EXPECT_EQ(tb::memdebug::LiveHandles(), handlesBefore);
}

INSTANTIATE_TEST_SUITE_P(Calls, TextArgumentLength,
                         ::testing::Values(TextLengthCase{65534, true}, TextLengthCase{65535, true},
                                           TextLengthCase{65536, false}, TextLengthCase{70000, false},
                                           TextLengthCase{1 << 20, false}),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param.length); });

TEST_F(Calls, RefusedArgumentReleasesTheBlocksMadeBeforeIt) {
  // The text (argument 2) gets its block before argument 3 is found not to be a number.
  CommandResult r = host.Call("Names", {std::int64_t(1), std::string("SELECT 1"), std::string("x")});
  EXPECT_FALSE(r.ran);
  EXPECT_EQ(tb::memdebug::LiveHandles(), handlesBefore);
}
