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

// The ID tables of a started plug-in; errors are captured by an ErrorMethod.
class IdTables : public InProcessPlugin {
 protected:
  void SetUp() override {
    Start();
    CaptureErrors();
  }
  void TearDown() override {
    // The records are the test's: free the entries so shut-down closes none.
    for (auto& c : connections) quill::FreeConnectionEntry(&c);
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
  EXPECT_EQ(quill::RegisterConnection(&connections[1]), 0);
  tb::memdebug::FailAllocationAfter(0);
  EXPECT_EQ(quill::HandleTableCount(quill::IdTables().connectionTable), 1);
  // A free entry is still taken without growing.
  quill::FreeConnectionEntry(&connections[0]);
  tb::memdebug::FailAllocationAfter(1);
  EXPECT_EQ(quill::RegisterConnection(&connections[1]), 1);
  tb::memdebug::FailAllocationAfter(0);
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
