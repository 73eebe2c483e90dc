// Binding lists and target lists: records kept in place, buffers released
// with the list, names kept in order.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "errors/errors.h"
#include "odbc/id_tables.h"
#include "toolbox/memory.h"
#include "transfer/array_fetch.h"
#include "transfer/binding.h"
#include "transfer/type_mapping.h"

namespace quill {
namespace {

TEST(BindingList, RecordsArePackedAtTheHandleTableStride) {
  EXPECT_EQ(sizeof(ColumnBinding), 200u);  // the 196-byte record with an 8-byte address
  Handle list = NewBindingList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(BindingCount(list), 0);
  EXPECT_EQ(HandleTableEntrySize(list), std::int16_t(sizeof(ColumnBinding)));
  ASSERT_TRUE(GrowHandleTable(list, 2));
  EXPECT_EQ(BindingCount(list), 2);
  EXPECT_EQ(reinterpret_cast<Byte*>(BindingAt(list, 1)) - reinterpret_cast<Byte*>(BindingAt(list, 0)),
            std::ptrdiff_t(sizeof(ColumnBinding)));
  DropBindingList(&list);
  EXPECT_EQ(list, nullptr);
}

TEST(BindingList, DroppingReleasesEveryValueBuffer) {
  const std::size_t before = tb::memdebug::LivePointers();
  Handle list = NewBindingList();
  ASSERT_TRUE(GrowHandleTable(list, 3));
  for (std::int16_t i = 0; i < 3; ++i) {
    ColumnBinding* b = BindingAt(list, i);
    std::memset(static_cast<void*>(b), 0, sizeof *b);
    b->sqlType = kSqlVarchar;
    b->hostType = kText;
    if (i != 1) {
      ASSERT_EQ(ChooseOutputType(*b), kNoError);  // the middle one has no buffer
    }
  }
  EXPECT_EQ(tb::memdebug::LivePointers(), before + 2);
  DropBindingList(&list);
  EXPECT_EQ(tb::memdebug::LivePointers(), before);
  DropBindingList(&list);  // nothing left: no effect
  Handle none = nullptr;
  DropBindingList(&none);
}

TEST(BindingList, NamesTargetOnlyWhenResolved) {
  ColumnBinding b{};
  EXPECT_FALSE(NamesTarget(b));
  b.variableName[0] = 2;
  EXPECT_TRUE(NamesTarget(b));
  b.variableName[0] = 0;
  b.hostTable = 3;
  EXPECT_TRUE(NamesTarget(b));
}

TEST(BindingList, TransferRowWithoutListOrBindingsSucceeds) {
  EXPECT_EQ(TransferRow(static_cast<StatementHandleHolder*>(nullptr), nullptr, nullptr, false), 1);
  Handle list = NewBindingList();
  EXPECT_EQ(TransferRow(static_cast<StatementHandleHolder*>(nullptr), list, nullptr, false), 1);
  // A token that names no parameter is a failure.
  int token = 0;
  EXPECT_EQ(TransferRow(static_cast<StatementHandleHolder*>(nullptr), list, &token, false), -1);
  DropBindingList(&list);
}

// A binding list holds at most 32767 records: one more is refused with error
// 1050 before anything is resolved or bound, and the list stays as it was.
std::vector<std::int32_t> gReported;
void RecordError(std::int32_t code, Byte*, const Byte*, std::int32_t) { gReported.push_back(code); }

TEST(BindingList, AFullListRefusesANewBinding) {
  Handle list = NewBindingList();
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(GrowHandleTable(list, kMaxHandleTableCount));
  for (std::int16_t i = 0; i < kMaxHandleTableCount; ++i) {
    ColumnBinding* b = BindingAt(list, i);
    b->bindingKind = kResultColumn;
    b->number = std::int16_t(i + 1);
  }
  const tb::Size size = tb::GetHandleSize(list);
  gReported.clear();
  SetErrorPresenter(&RecordError);
  const Byte name[] = {2, 'v', 'A'};
  // Column 0 names no record of the list: a new record would be needed.
  EXPECT_EQ(BindTargetInList(&list, nullptr, kResultColumn, 0, name, 0), -1);
  SetErrorPresenter(nullptr);
  EXPECT_EQ(gReported, std::vector<std::int32_t>{kErrTableFull});
  EXPECT_EQ(BindingCount(list), kMaxHandleTableCount);
  EXPECT_EQ(tb::GetHandleSize(list), size);
  EXPECT_EQ(BindingAt(list, kMaxHandleTableCount - 1)->number, kMaxHandleTableCount);
  DropBindingList(&list);
}

TEST(TargetList, KeepsNamesInOrderAndEmptyEntries) {
  TargetList list;
  const Byte a[] = {2, 'a', 'A'};
  const Byte empty[] = {0};
  const Byte b[] = {4, '[', 'T', ']', 'F'};
  ASSERT_TRUE(list.Append(a));
  ASSERT_TRUE(list.Append(empty));
  ASSERT_TRUE(list.Append(b));
  EXPECT_EQ(list.count, 3);
  EXPECT_EQ(std::memcmp(list.At(0), a, sizeof a), 0);
  EXPECT_EQ(list.At(1)[0], 0);
  EXPECT_EQ(std::memcmp(list.At(2), b, sizeof b), 0);
  EXPECT_EQ(list.At(3)[0], 0);   // beyond the list: empty
  EXPECT_EQ(list.At(-1)[0], 0);
}

TEST(TargetList, MemoryFailureIsAnswered) {
  TargetList list;
  const Byte a[] = {1, 'a'};
  ASSERT_TRUE(list.Append(a));
  tb::memdebug::FailAllocationAfter(1);
  const bool appended = list.Append(a);
  tb::memdebug::FailAllocationAfter(0);
  EXPECT_FALSE(appended);
  EXPECT_EQ(list.count, 1);
}

}  // namespace
}  // namespace quill
