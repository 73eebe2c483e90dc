// Data transfer when the Toolbox has no memory left: every allocation of a
// fetch, a binding or a target list fails in turn. Whatever fails, the
// command reports it (1003, or 1013 for an array that cannot grow), answers
// its failure value, leaves its targets as they were, keeps every target
// array at the same count and gives back every block it took.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/alloc_sweep.h"
#include "transfer_fixture.h"

namespace transfertest {
namespace {

using quilltest::LiveBlocks;
using quilltest::SweepAllocations;

// 8 picture bytes after the native header (size + 6 = 14, 'PIC1').
constexpr const char* kPictureHex = "0E00000031434950" "0102030405060708";
constexpr const char* kPictureBytes = "\x01\x02\x03\x04\x05\x06\x07\x08";

class TransferMemory : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    DropTable("qt_mem");
    Sql("CREATE TABLE qt_mem (k INTEGER, t TEXT, p " + BinaryType() + ")");
    Sql("INSERT INTO qt_mem VALUES (1, 'some text', " + BinaryLiteral(kPictureHex) + ")");
    Sql("INSERT INTO qt_mem VALUES (2, NULL, NULL)");
    Sql("INSERT INTO qt_mem VALUES (3, 'more text', NULL)");
    mem_ = host().CreateTable("Mem", {{"Notes", quill::kText}, {"Photo", quill::kPicture}});
    rows_ = host().CreateTable("Rows", {{"Number", quill::kLongInt}, {"Name", quill::kAlpha, 20}});
    ASSERT_GT(mem_, 0);
    ASSERT_GT(rows_, 0);
    // The first error report loads the error texts, which stay loaded: one
    // report before any leak check.
    Call("QL_Fetch", {std::int64_t(0)});
    ASSERT_FALSE(errors().empty());
    ClearErrors();
  }
  void TearDown() override {
    FreeStatement();
    DropTable("qt_mem");
    TransferTest::TearDown();
  }

  std::string BinaryLiteral(const std::string& hex) {
    if (IsPostgres()) return "decode('" + hex + "', 'hex')";
    return "X'" + hex + "'";
  }
  void FreeStatement() {
    if (st_ > 1000) Call("QL_FreeStatement", {std::int64_t(st_)});
    st_ = 0;
  }
  // A new statement of the connection, with `sql` executed.
  void NewStatement(const std::string& sql) {
    FreeStatement();
    st_ = Statement();
    ASSERT_GT(st_, 1000) << Errors();
    ASSERT_EQ(CallValue("QL_ExecDirect", {std::int64_t(st_), sql}), 1) << Errors();
  }
  // Host calls that may meet the failure themselves: the host then refuses to
  // run the command (ran false), which is no fault of the plug-in.
  hostsim::CommandResult Try(const std::string& name, const std::vector<Arg>& args) {
    return host().Call(name, args);
  }
  bool ReportedNoMemory() const { return HasError(1003) || HasError(1013); }

  // A target's value as the host holds it: arrays by count and last element.
  struct TargetState {
    std::int32_t count = -1;
    std::string value;
    bool operator==(const TargetState&) const = default;
  };
  TargetState Read(const std::string& target) {
    if (target == "[Mem]Notes") return {-1, host().GetField(mem_, 1).bytes};
    if (target == "[Mem]Photo") return {-1, host().GetField(mem_, 2).bytes};
    if (quill::IsArrayKind(host().VariableKind(target))) {
      const ArrayValue a = host().GetArray(target);
      return {a.count(), a.count() > 0 ? a.elements[std::size_t(a.count())].bytes : ""};
    }
    return {-1, host().GetVariable(target).bytes};
  }

  int mem_ = 0;
  int rows_ = 0;
  std::int32_t st_ = 0;
};

// One column into one target by QL_Fetch: a text, an empty text for NULL, a
// picture or a block whose block cannot be made fails the fetch with 1003 and
// leaves the target as it was; an array that cannot grow (1013) keeps no
// block of the value.
TEST_P(TransferMemory, AValueWithoutItsBlockFailsTheFetchAndChangesNothing) {
  struct Case {
    const char* select;
    const char* target;
    std::string expected;  // the target's value after a fetch without failure
  };
  const Case cases[] = {
      {"SELECT t FROM qt_mem WHERE k = 1", "aText", "some text"},
      {"SELECT t FROM qt_mem WHERE k = 2", "aText", ""},
      {"SELECT t FROM qt_mem WHERE k = 1", "vText", "some text"},
      {"SELECT t FROM qt_mem WHERE k = 2", "vText", ""},
      {"SELECT t FROM qt_mem WHERE k = 1", "[Mem]Notes", "some text"},
      {"SELECT t FROM qt_mem WHERE k = 2", "[Mem]Notes", ""},
      {"SELECT p FROM qt_mem WHERE k = 1", "vPicture", kPictureBytes},
      {"SELECT p FROM qt_mem WHERE k = 1", "vBlock", kPictureBytes},
      {"SELECT p FROM qt_mem WHERE k = 1", "[Mem]Photo", kPictureBytes},
  };
  host().DefineArray("aText", quill::kTextArray);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.select) + " into " + c.target);
    host().SetVariable("vText", Value::Text("old"));
    host().SetVariable("vPicture", Value::Picture("old"));
    host().SetVariable("vBlock", Value::Block("old", quill::kBlockVar));
    ASSERT_TRUE(host().CreateRecord(mem_));
    host().SetField(mem_, 1, Value::Text("old"));
    host().SetField(mem_, 2, Value::Picture("old"));

    TargetState before;
    LiveBlocks live;
    std::int32_t result = 0;
    const int failures = SweepAllocations(
        [&] {
          NewStatement(c.select);
          ASSERT_EQ(CallValue("QL_BindColumn", {std::int64_t(st_), std::int64_t(1),
                                                std::string(c.target)}),
                    1)
              << Errors();
          ClearErrors();
          before = Read(c.target);
          live = LiveBlocks::Now();
        },
        [&] { result = Call("QL_Fetch", {std::int64_t(st_)}).value; },
        [&](bool failed) {
          const TargetState after = Read(c.target);
          if (!failed) {
            EXPECT_EQ(result, 1) << Errors();
            EXPECT_TRUE(errors().empty()) << Errors();
            EXPECT_EQ(after.value, c.expected);
            if (before.count >= 0) {
              EXPECT_EQ(after.count, before.count + 1);
            }
            return;
          }
          EXPECT_EQ(result, -1);
          EXPECT_TRUE(ReportedNoMemory()) << Errors();
          EXPECT_EQ(after, before);
          EXPECT_EQ(LiveBlocks::Now(), live);
        });
    // The value's block, and for the array its growth.
    EXPECT_GE(failures, before.count >= 0 ? 2 : 1);
    FreeStatement();
  }
}

// Selectors 4 and 5 and the catalog commands: whatever allocation fails (the
// target list, the statement, a binding, a value), the failure is reported;
// a command that answers success delivered every row.
TEST_P(TransferMemory, EveryFailureOfAnArrayFetchIsReported) {
  struct Case {
    const char* command;
    std::vector<Arg> args;
    std::vector<std::string> arrays;  // string arrays of 128 characters
  };
  host().DefineArray("aNames", quill::kStringArray, 40);
  host().SetArray("aNames", ArrayValue{quill::kStringArray, 0, 40,
                                       {Value::String("", 40), Value::String("aA", 40),
                                        Value::String("aB", 40)}});
  const std::int64_t c = cnx();
  const std::string sql = "SELECT k, t FROM qt_mem ORDER BY k";
  const Case cases[] = {
      {"QL_SelectIntoArrays", {c, sql, std::int64_t(-1), std::string("aA"), std::string("aB")},
       {"aA", "aB"}},
      {"QL_SelectIntoArrayNames", {c, sql, std::int64_t(-1), std::string("aNames")},
       {"aA", "aB"}},
      {"QL_Columns", {std::int64_t(0), std::string("qt_mem"), std::string("aA"),
                      std::string("aB"), std::string("aC"), std::string("aD"), std::string("aE")},
       {"aA", "aB", "aC", "aD", "aE"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.command);
    std::vector<Arg> args = k.args;
    const bool catalog = std::string(k.command) == "QL_Columns";
    std::int32_t full = -1;  // elements of a run without failure
    hostsim::CommandResult result;
    LiveBlocks live;
    const int failures = SweepAllocations(
        [&] {
          live = LiveBlocks::Now();
          if (catalog) {
            st_ = Statement();
            args[0] = std::int64_t(st_);
          }
          for (const std::string& a : k.arrays) host().DefineArray(a, quill::kStringArray, 128);
          ClearErrors();
        },
        [&] { result = Try(k.command, args); },
        [&](bool failed) {
          const std::int32_t count = host().ArraySize(k.arrays[0]);
          for (const std::string& a : k.arrays) EXPECT_EQ(host().ArraySize(a), count) << a;
          if (!failed) {
            ASSERT_TRUE(result.ran) << result.error;
            EXPECT_TRUE(errors().empty()) << Errors();
            EXPECT_GT(count, 0);
            full = count;
          } else if (!result.ran) {
            // The host could not make an argument's block: the command did not run.
            EXPECT_EQ(count, 0);
          } else if (count != full || (!catalog && result.value == -1)) {
            EXPECT_TRUE(ReportedNoMemory()) << Errors();
            if (!catalog) {
              EXPECT_EQ(result.value, -1);
            }
          }
          for (const std::string& a : k.arrays) host().DeleteVariable(a);
          if (catalog) FreeStatement();
          EXPECT_EQ(LiveBlocks::Now(), live);
        });
    EXPECT_GT(failures, 5);
  }
}

// QL_DataSources and QL_Drivers append one element per array for each source
// or attribute: a row that cannot be completed is taken back and reported,
// and the command stops there.
TEST_P(TransferMemory, DataSourcesAndDriversKeepTheirArraysEven) {
  struct Case {
    const char* command;
    std::vector<Arg> args;
    std::vector<std::string> arrays;
  };
  const Case cases[] = {
      {"QL_DataSources", {std::int64_t(0), std::string("aA"), std::string("aB")}, {"aA", "aB"}},
      {"QL_Drivers", {std::string("aA"), std::string("aB"), std::string("aC")}, {"aA", "aB", "aC"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.command);
    std::int32_t full = -1;
    LiveBlocks live;
    const int failures = SweepAllocations(
        [&] {
          live = LiveBlocks::Now();
          for (const std::string& a : k.arrays) host().DefineArray(a, quill::kStringArray, 40);
          ClearErrors();
        },
        [&] { Try(k.command, k.args); },
        [&](bool failed) {
          const std::int32_t count = host().ArraySize(k.arrays[0]);
          for (const std::string& a : k.arrays) EXPECT_EQ(host().ArraySize(a), count) << a;
          if (!failed) {
            EXPECT_TRUE(errors().empty()) << Errors();
            EXPECT_GT(count, 1);
            full = count;
          } else if (count != full) {
            EXPECT_TRUE(ReportedNoMemory()) << Errors();
          }
          for (const std::string& a : k.arrays) host().DeleteVariable(a);
          EXPECT_EQ(LiveBlocks::Now(), live);
        });
    EXPECT_GT(failures, 2);
  }
}

// QL_BindColumn and QL_BindParameter: a binding that cannot be made for want
// of memory is refused with 1003, not as a pairing without a C type (1018).
TEST_P(TransferMemory, ABindingWithoutMemoryIsRefusedWith1003) {
  struct Case {
    const char* sql;
    const char* command;
    std::int64_t native;
  };
  const Case cases[] = {
      {"SELECT k FROM qt_mem", "QL_BindColumn", 0},
      {"INSERT INTO qt_mem (k) VALUES (?)", "QL_BindParameter", 0},
      {"INSERT INTO qt_mem (k) VALUES (?)", "QL_BindParameter", 1},
  };
  host().DefineArray("aK", quill::kLongIntArray);
  host().SetVariable("vK", Value::Long(7));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " native " + std::to_string(c.native));
    const bool column = std::string(c.command) == "QL_BindColumn";
    std::int32_t result = 0;
    const int failures = SweepAllocations(
        [&] {
          FreeStatement();
          st_ = Statement();
          ASSERT_EQ(CallValue(column ? "QL_ExecDirect" : "QL_Prepare",
                              {std::int64_t(st_), std::string(c.sql)}),
                    1)
              << Errors();
          ClearErrors();
        },
        [&] {
          result = column ? Call(c.command, {std::int64_t(st_), std::int64_t(1), std::string("aK")})
                                .value
                          : Call(c.command, {std::int64_t(st_), std::int64_t(1), std::string("vK"),
                                             std::int64_t(1), c.native})
                                .value;
        },
        [&](bool failed) {
          if (!failed) {
            EXPECT_EQ(result, 1) << Errors();
            return;
          }
          EXPECT_EQ(result, -1);
          EXPECT_TRUE(HasError(1003)) << Errors();
          EXPECT_FALSE(HasError(1018)) << Errors();
        });
    // The binding list, its growth and the value buffer.
    EXPECT_GE(failures, 3);
  }
  FreeStatement();
}

// A row whose transfer fails part way is taken back: every target array keeps
// the same count, and the new record of its field targets is not saved.
TEST_P(TransferMemory, ARowCutShortIsTakenBack) {
  const std::string sql = "SELECT k, t, k, t FROM qt_mem ORDER BY k";
  const std::vector<std::string> arrays = {"aK", "aText"};
  for (const bool bound : {false, true}) {
    SCOPED_TRACE(bound ? "QL_Fetch of bound columns" : "QL_SelectIntoArrays");
    hostsim::CommandResult result;
    int records = 0;
    const int failures = SweepAllocations(
        [&] {
          host().DefineArray("aK", quill::kLongIntArray);
          host().DefineArray("aText", quill::kTextArray);
          records = host().RecordCount(rows_);
          if (bound) {
            NewStatement(sql);
            const char* targets[] = {"aK", "aText", "[Rows]Number", "[Rows]Name"};
            for (std::int64_t i = 1; i <= 4; ++i)
              ASSERT_EQ(CallValue("QL_BindColumn",
                                  {std::int64_t(st_), i, std::string(targets[i - 1])}),
                        1)
                  << Errors();
            ASSERT_TRUE(host().CreateRecord(rows_));
          }
          ClearErrors();
        },
        [&] {
          result = bound ? Try("QL_Fetch", {std::int64_t(st_)})
                         : Try("QL_SelectIntoArrays",
                               {std::int64_t(cnx()), sql, std::int64_t(-1), std::string("aK"),
                                std::string("aText"), std::string("[Rows]Number"),
                                std::string("[Rows]Name")});
        },
        [&](bool failed) {
          const std::int32_t count = host().ArraySize("aK");
          EXPECT_EQ(host().ArraySize("aText"), count);
          const ArrayValue texts = host().GetArray("aText");
          const char* expected[] = {"", "some text", "", "more text"};
          for (std::int32_t i = 1; i <= texts.count() && i <= 3; ++i)
            EXPECT_EQ(texts.elements[std::size_t(i)].bytes, expected[i]);
          if (!bound) {
            EXPECT_EQ(host().RecordCount(rows_) - records, count);
          }
          if (!result.ran) return;
          const bool complete = count == (bound ? 1 : 3);
          if (!failed || !complete) {
            EXPECT_EQ(result.value, bound ? (complete ? 1 : -1) : (complete ? 4 : -1)) << Errors();
          }
          if (result.value == -1) {
            EXPECT_TRUE(ReportedNoMemory()) << Errors();
          }
        });
    // One row's growths and its text block; three rows' and the bindings.
    EXPECT_GE(failures, bound ? 3 : 10);
    FreeStatement();
  }
}

INSTANTIATE_TEST_SUITE_P(AllDrivers, TransferMemory, quilltest::AllDrivers(),
                         quilltest::DriverParamName);

}  // namespace
}  // namespace transfertest
