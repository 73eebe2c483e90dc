// HandleTable and the three ID tables: the block form, registration with
// lowest-first reuse, look-ups and their errors, release, and tables that
// cannot grow. No driver is involved: records are made by the test.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fixtures/in_process_plugin.h"
#include "odbc/id_tables.h"
#include "toolbox/memory.h"

namespace quilltest {
namespace {

// Contexts are records of the context subsystem; the tables only hold their
// addresses, so any object stands in for one here.
quill::Context* AsContext(int* p) { return reinterpret_cast<quill::Context*>(p); }


using quill::ConnectionRecord;
using quill::StatementRecord;

TEST(HandleTable, NewTableIsSixteenBytesWithCountZero) {
  tb::Handle t = quill::NewHandleTable(10);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(tb::GetHandleSize(t), 16);
  EXPECT_EQ(quill::HandleTableCount(t), 0);
  EXPECT_EQ(quill::HandleTableEntrySize(t), 10);
  std::int16_t header[2];
  std::memcpy(header, *t, 4);
  EXPECT_EQ(header[0], 0);
  EXPECT_EQ(header[1], 10);
  quill::ReleaseHandleTable(&t);
  EXPECT_EQ(t, nullptr);
}

TEST(HandleTable, GrowTruncateAndEntryAddresses) {
  tb::memdebug::SetScramble(true);
  tb::Handle t = quill::NewHandleTable(6);
  ASSERT_TRUE(quill::GrowHandleTable(t, 1));
  ASSERT_TRUE(quill::GrowHandleTable(t, 2));
  EXPECT_EQ(quill::HandleTableCount(t), 3);
  EXPECT_GE(tb::GetHandleSize(t), 4 + 3 * 6);
  for (std::int16_t i = 0; i < 3; ++i) {
    tb::Byte* e = quill::HandleTableEntry(t, i);
    EXPECT_EQ(e, *t + 4 + 6 * i);
    std::memset(e, 'a' + i, 6);
  }
  // Growing keeps the entries (the block may move).
  ASSERT_TRUE(quill::GrowHandleTable(t, 1));
  EXPECT_EQ(quill::HandleTableEntry(t, 2)[5], 'c');
  // Truncating to the count or beyond changes nothing; below it drops entries.
  tb::Size size = tb::GetHandleSize(t);
  quill::TruncateHandleTable(t, 4);
  quill::TruncateHandleTable(t, 9);
  EXPECT_EQ(quill::HandleTableCount(t), 4);
  EXPECT_EQ(tb::GetHandleSize(t), size);
  quill::TruncateHandleTable(t, 2);
  EXPECT_EQ(quill::HandleTableCount(t), 2);
  EXPECT_EQ(tb::GetHandleSize(t), 4 + 2 * 6);
  EXPECT_EQ(quill::HandleTableEntry(t, 1)[0], 'b');
  quill::TruncateHandleTable(t, -3);
  EXPECT_EQ(quill::HandleTableCount(t), 0);
  EXPECT_EQ(tb::GetHandleSize(t), 4);
  quill::ReleaseHandleTable(&t);
  tb::memdebug::SetScramble(false);
}

TEST(HandleTable, FailedGrowthLeavesTheTableAlone) {
  tb::Handle t = quill::NewHandleTable(10);
  ASSERT_TRUE(quill::GrowHandleTable(t, 1));
  tb::HLock(t);
  tb::memdebug::FailAllocationAfter(1);
  EXPECT_FALSE(quill::GrowHandleTable(t, 1));
  tb::memdebug::FailAllocationAfter(0);
  EXPECT_EQ(quill::HandleTableCount(t), 1);
  // The lock state is restored.
  EXPECT_NE(tb::HGetState(t) & tb::kHandleLocked, 0);
  tb::HUnlock(t);
  quill::ReleaseHandleTable(&t);
}

// The count is 16-bit: growth that would pass 32767 entries is refused and
// leaves the table as it was.
TEST(HandleTable, GrowthStopsAt32767Entries) {
  struct Case {
    std::int16_t before;  // entries made first
    std::int16_t n;       // then grown by
    bool grows;
  };
  const Case cases[] = {{0, 32767, true},  {32766, 1, true},    {32767, 1, false},
                        {32766, 2, false}, {32767, 32767, false}, {1, 32767, false},
                        {16384, 16383, true}, {16384, 16384, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " + " + std::to_string(c.n));
    tb::Handle t = quill::NewHandleTable(2);
    ASSERT_NE(t, nullptr);
    if (c.before > 0) {
      ASSERT_TRUE(quill::GrowHandleTable(t, c.before));
    }
    const tb::Size size = tb::GetHandleSize(t);
    EXPECT_EQ(quill::GrowHandleTable(t, c.n), c.grows);
    const std::int32_t expected = c.grows ? c.before + c.n : c.before;
    EXPECT_EQ(quill::HandleTableCount(t), expected);
    if (!c.grows) {
      EXPECT_EQ(tb::GetHandleSize(t), size);
    }
    EXPECT_EQ(quill::HandleTableEntrySize(t), 2);
    quill::ReleaseHandleTable(&t);
  }
}

// The ID tables of a started plug-in; errors are captured by an ErrorMethod.
class IdTables : public InProcessPlugin {
 protected:
  void SetUp() override {
    Start();
    CaptureErrors();
  }
  void TearDown() override {
    // The records are the test's: free the entries so shut-down closes none
    // (the contexts are stand-ins that shut-down must not read).
    for (auto& c : connections) quill::FreeConnectionEntry(&c);
    const quill::Handle contexts = quill::IdTables().contextTable;
    for (std::int16_t i = 0; i < quill::HandleTableCount(contexts); ++i) {
      quill::Context* c = reinterpret_cast<quill::ContextEntry*>(
                              quill::HandleTableEntry(contexts, i))->context;
      if (c != nullptr) quill::FreeContextEntry(c);
    }
    InProcessPlugin::TearDown();
  }
  std::vector<ConnectionRecord> connections = std::vector<ConnectionRecord>(4);
  std::vector<StatementRecord> statements = std::vector<StatementRecord>(6);
};

TEST_F(IdTables, FirstIdsAndLowestFirstReuse) {
  EXPECT_EQ(quill::RegisterConnection(&connections[0]), 1);  // ConnectionId 10001
  EXPECT_EQ(quill::RegisterConnection(&connections[1]), 2);
  EXPECT_EQ(quill::RegisterStatement(&connections[0], &statements[0]), 1);  // 1001
  EXPECT_EQ(quill::RegisterStatement(&connections[0], &statements[1]), 2);
  EXPECT_EQ(quill::RegisterStatement(&connections[1], &statements[2]), 3);
  int contextA = 0, contextB = 0;
  EXPECT_EQ(quill::RegisterContext(AsContext(&contextA)), 1);  // 101

  EXPECT_EQ(quill::FindConnection(10001, true), &connections[0]);
  EXPECT_EQ(quill::FindStatement(1003, true), &statements[2]);
  std::int16_t state = 9;
  EXPECT_EQ(quill::FindContext(101, true, &state), AsContext(&contextA));
  EXPECT_EQ(state, 0);
  EXPECT_EQ(quill::StatementConnection(&statements[2]), &connections[1]);
  EXPECT_EQ(quill::ActiveConnectionCount(), 2);

  // 1001 comes back before a new position, though 1002 and 1003 are in use.
  quill::FreeStatementEntry(&statements[0]);
  EXPECT_EQ(quill::FindStatement(1001, true), nullptr);
  EXPECT_EQ(quill::RegisterStatement(&connections[1], &statements[3]), 1);
  EXPECT_EQ(quill::FindStatement(1001, true), &statements[3]);
  EXPECT_EQ(quill::RegisterStatement(&connections[1], &statements[4]), 4);

  quill::FreeConnectionEntry(&connections[0]);
  EXPECT_EQ(quill::FindConnection(10001, true), nullptr);
  EXPECT_EQ(quill::ActiveConnectionCount(), 1);
  EXPECT_EQ(quill::RegisterConnection(&connections[2]), 1);

  quill::FreeContextEntry(AsContext(&contextA));
  EXPECT_EQ(quill::FindContext(101, true, &state), nullptr);
  EXPECT_EQ(state, -1);
  EXPECT_EQ(quill::RegisterContext(AsContext(&contextB)), 1);
  EXPECT_EQ(ErrorCodes(), (std::vector<std::int32_t>{1015, 1014, 1016}));
}

TEST_F(IdTables, InvalidIdsByTable) {
  quill::RegisterConnection(&connections[0]);
  quill::RegisterStatement(&connections[0], &statements[0]);
  int context = 0;
  quill::RegisterContext(AsContext(&context));
  struct Case {
    std::int32_t id;
    std::int32_t error;  // 0: valid
  };
  // Base values, one beyond the last position, the other tables' ranges.
  const Case connectionCases[] = {{10000, 1014}, {10002, 1014}, {10001, 0}, {1001, 1014},
                                  {0, 1014},     {-10001, 1014}};
  for (const Case& c : connectionCases) {
    errors.clear();
    bool found = quill::FindConnection(c.id, true) != nullptr;
    EXPECT_EQ(found, c.error == 0) << c.id;
    EXPECT_EQ(ErrorCodes(), c.error ? std::vector<std::int32_t>{c.error} : std::vector<std::int32_t>{})
        << c.id;
  }
  const Case statementCases[] = {{1000, 1015}, {1002, 1015}, {1001, 0}, {101, 1015}, {0, 1015}};
  for (const Case& c : statementCases) {
    errors.clear();
    bool found = quill::FindStatement(c.id, true) != nullptr;
    EXPECT_EQ(found, c.error == 0) << c.id;
    EXPECT_EQ(ErrorCodes(), c.error ? std::vector<std::int32_t>{c.error} : std::vector<std::int32_t>{})
        << c.id;
  }
  const Case contextCases[] = {{100, 1016}, {102, 1016}, {101, 0}, {1, 1016}};
  for (const Case& c : contextCases) {
    errors.clear();
    std::int16_t state = 9;
    bool found = quill::FindContext(c.id, true, &state) != nullptr;
    EXPECT_EQ(found, c.error == 0) << c.id;
    EXPECT_EQ(state, c.error ? -1 : 0) << c.id;
    EXPECT_EQ(ErrorCodes(), c.error ? std::vector<std::int32_t>{c.error} : std::vector<std::int32_t>{})
        << c.id;
  }
  // Without report nothing is reported.
  errors.clear();
  EXPECT_EQ(quill::FindConnection(10000, false), nullptr);
  EXPECT_EQ(quill::FindStatement(1000, false), nullptr);
  EXPECT_TRUE(errors.empty());
}

TEST_F(IdTables, RegistrationEmptiesTheTextArea) {
  quill::RegisterConnection(&connections[0]);
  statements[0].textArea[0] = 5;
  std::memcpy(statements[0].textArea + 1, "stale", 5);
  ASSERT_EQ(quill::RegisterStatement(&connections[0], &statements[0]), 1);
  EXPECT_EQ(statements[0].textArea[0], 0);
}

TEST_F(IdTables, ATableThatCannotGrowGivesNoPosition) {
  ASSERT_EQ(quill::RegisterConnection(&connections[0]), 1);
  tb::memdebug::FailAllocationAfter(1);
  quill::ErrorCode why = quill::kNoError;
  EXPECT_EQ(quill::RegisterConnection(&connections[1], &why), 0);
  EXPECT_EQ(why, quill::kErrNoMemory);
  tb::memdebug::FailAllocationAfter(0);
  EXPECT_EQ(quill::HandleTableCount(quill::IdTables().connectionTable), 1);
  // A free entry is still taken without growing.
  quill::FreeConnectionEntry(&connections[0]);
  tb::memdebug::FailAllocationAfter(1);
  EXPECT_EQ(quill::RegisterConnection(&connections[1]), 1);
  tb::memdebug::FailAllocationAfter(0);
}

// In scramble mode every growth of a table moves it: tens of thousands of
// registrations one by one would copy gigabytes. The bulk of a fill runs
// without it; the registrations under test run with the mode as it was.
class ScrambleOff {
 public:
  ScrambleOff() : was_(tb::memdebug::Scramble()) { tb::memdebug::SetScramble(false); }
  ~ScrambleOff() { tb::memdebug::SetScramble(was_); }

 private:
  bool was_;
};

// A statement table filled up to its capacity of 32767 entries (IDs 1001 to
// 33767), all of one connection.
class FullStatementTable : public IdTables {
 protected:
  static constexpr std::int32_t kCapacity = 32767;
  std::vector<StatementRecord> many = std::vector<StatementRecord>(kCapacity + 2);

  // Registers many[0] to many[n - 1], each expected at the next position.
  void RegisterMany(std::int32_t n) {
    ScrambleOff quiet;
    for (std::int32_t i = 0; i < n; ++i)
      ASSERT_EQ(quill::RegisterStatement(&connections[0], &many[std::size_t(i)]), i + 1);
  }
  // Every entry still names its record and its connection.
  void ExpectAllRegistered(std::int32_t n) {
    ASSERT_EQ(quill::HandleTableCount(quill::IdTables().statementTable), n);
    for (std::int32_t i = 0; i < n; ++i) {
      ASSERT_EQ(quill::FindStatement(quill::kStatementIdBase + i + 1, false), &many[std::size_t(i)])
          << i + 1;
      ASSERT_EQ(quill::StatementConnection(&many[std::size_t(i)]), &connections[0]) << i + 1;
    }
  }
};

TEST_F(FullStatementTable, TheEntryPastTheCapacityIsRefused) {
  ASSERT_NO_FATAL_FAILURE(RegisterMany(kCapacity - 2));
  struct Step {
    std::int16_t answer;    // of registration 32766, 32767, 32768, 32769
    quill::ErrorCode why;   // left by it
    std::int32_t count;     // entries afterwards
  };
  const Step steps[] = {{32766, quill::kNoError, 32766},
                        {32767, quill::kNoError, 32767},
                        {0, quill::kErrTableFull, 32767},
                        {0, quill::kErrTableFull, 32767}};
  std::size_t next = kCapacity - 2;
  for (const Step& step : steps) {
    SCOPED_TRACE(next + 1);
    quill::ErrorCode why = quill::kNoError;
    EXPECT_EQ(quill::RegisterStatement(&connections[0], &many[next], &why), step.answer);
    EXPECT_EQ(why, step.why);
    ASSERT_NO_FATAL_FAILURE(ExpectAllRegistered(step.count));
    // Nothing beyond the last entry is an ID.
    EXPECT_EQ(quill::FindStatement(quill::kStatementIdBase + step.count + 1, false), nullptr);
    if (step.answer != 0) ++next;
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(FullStatementTable, AFreeEntryOfAFullTableIsReused) {
  ASSERT_NO_FATAL_FAILURE(RegisterMany(kCapacity));
  // Freed in this order, they come back lowest first.
  for (std::int32_t position : {20000, 1, kCapacity, 64, 4097, 65})
    quill::FreeStatementEntry(&many[std::size_t(position - 1)]);
  EXPECT_EQ(quill::FindStatement(quill::kStatementIdBase + 20000, false), nullptr);
  for (std::int16_t expected : {1, 64, 65, 4097, 20000, kCapacity}) {
    StatementRecord* again = &many[std::size_t(expected - 1)];
    EXPECT_EQ(quill::RegisterStatement(&connections[1], again), expected);
    EXPECT_EQ(quill::StatementConnection(again), &connections[1]);
  }
  quill::ErrorCode why = quill::kNoError;
  EXPECT_EQ(quill::RegisterStatement(&connections[0], &many[kCapacity], &why), 0);
  EXPECT_EQ(why, quill::kErrTableFull);
  EXPECT_EQ(quill::HandleTableCount(quill::IdTables().statementTable), kCapacity);
}

TEST_F(FullStatementTable, AfterARefusalEveryStatementIsStillFreed) {
  ASSERT_NO_FATAL_FAILURE(RegisterMany(kCapacity));
  EXPECT_EQ(quill::RegisterStatement(&connections[0], &many[kCapacity]), 0);
  ASSERT_NO_FATAL_FAILURE(ExpectAllRegistered(kCapacity));
  // As a disconnect does: every statement of the connection, lowest first.
  std::int32_t visited = 0;
  quill::ForEachStatementOf(&connections[0], [&](StatementRecord* st) {
    ++visited;
    quill::FreeStatementEntry(st);
  });
  EXPECT_EQ(visited, kCapacity);
  for (std::int32_t i = 0; i < kCapacity; ++i)
    ASSERT_EQ(quill::FindStatement(quill::kStatementIdBase + i + 1, false), nullptr) << i + 1;
  EXPECT_EQ(quill::StatementConnection(&many[0]), nullptr);
  // The table keeps its entries; the IDs come back from 1001.
  EXPECT_EQ(quill::HandleTableCount(quill::IdTables().statementTable), kCapacity);
  EXPECT_EQ(quill::RegisterStatement(&connections[0], &many[kCapacity]), 1);
  EXPECT_EQ(quill::RegisterStatement(&connections[0], &many[0]), 2);
  EXPECT_TRUE(errors.empty());
}

// Statements freed one by one in any order: each free names its own entry
// (the others keep their IDs) and registration takes the lowest free one.
TEST_F(IdTables, FreesInAnyOrderAndLowestFirstReuse) {
  std::vector<StatementRecord> st(300);
  for (std::size_t i = 0; i < st.size(); ++i)
    ASSERT_EQ(quill::RegisterStatement(&connections[i % 2], &st[i]), std::int16_t(i + 1));
  // Every third statement, from the last down.
  for (std::size_t i = st.size(); i-- > 0;)
    if (i % 3 == 0) quill::FreeStatementEntry(&st[i]);
  // A record that is not registered (or no longer) changes nothing.
  StatementRecord stranger;
  quill::FreeStatementEntry(&stranger);
  quill::FreeStatementEntry(&st[0]);
  quill::FreeStatementEntry(nullptr);
  for (std::size_t i = 0; i < st.size(); ++i) {
    StatementRecord* found = quill::FindStatement(std::int32_t(1001 + i), false);
    EXPECT_EQ(found, i % 3 == 0 ? nullptr : &st[i]) << i + 1;
    EXPECT_EQ(quill::StatementConnection(&st[i]), i % 3 == 0 ? nullptr : &connections[i % 2])
        << i + 1;
  }
  for (std::size_t i = 0; i < st.size(); i += 3)
    EXPECT_EQ(quill::RegisterStatement(&connections[0], &st[i]), std::int16_t(i + 1));
  EXPECT_EQ(quill::RegisterStatement(&connections[0], &stranger), 301);
  EXPECT_EQ(quill::HandleTableCount(quill::IdTables().statementTable), 301);
}

TEST_F(IdTables, ContextStateComesFromTheContextSubsystem) {
  int open = 1, closed = 0;
  quill::RegisterContext(AsContext(&open));
  quill::RegisterContext(AsContext(&closed));
  quill::ContextHooks hooks;
  hooks.isOpen = [](const quill::Context* c) { return *reinterpret_cast<const int*>(c) != 0; };
  quill::SetContextHooks(hooks);
  std::int16_t state = 9;
  EXPECT_EQ(quill::FindContext(101, true, &state), AsContext(&open));
  EXPECT_EQ(state, 1);
  EXPECT_EQ(quill::FindContext(102, true, &state), AsContext(&closed));
  EXPECT_EQ(state, 0);
  quill::SetContextHooks({});
}

}  // namespace
}  // namespace quilltest
