// Error methods that free what the reporting command still uses: whatever the
// method does (free the statement, disconnect the connection), the command
// stops, answers its failure value and never touches the released record or
// handle; the free or disconnect takes full effect.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "toolbox/memory.h"
#include "transfer_fixture.h"

namespace transfertest {
namespace {

enum class Action { kFreeStatement, kDisconnect };

class ReentrantErrors;

struct Case {
  const char* name;
  Action action;
  // Runs the command that reports an error and answers its result; `cnx` and
  // `st` are a connection and a statement of the case's own.
  std::function<std::int32_t(ReentrantErrors&, std::int32_t cnx, std::int32_t st)> run;
  std::int32_t expectedCode;  // the error the command reported first
};

class ReentrantErrors : public TransferTest {
 public:
  using TransferTest::Call;
  using TransferTest::CallValue;
  using TransferTest::SelectInto;

 protected:
  void SetUp() override {
    TransferTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    DropTable("qt_reenter");
    Sql("CREATE TABLE qt_reenter (n INTEGER, v TEXT)");
    Sql("INSERT INTO qt_reenter VALUES (1, 'a')");
    Sql("INSERT INTO qt_reenter VALUES (2, 'b')");
    host().DefineArray("aN", quill::kLongIntArray);
    host().SetVariable("vScalar", hostsim::Value::Long(0));
    host().DefineMethod("Meddle", [this](const std::vector<hostsim::Value>& a) {
      codes_.push_back(a.empty() ? 0 : a[0].integer);
      if (acted_) return hostsim::Value::Undefined();
      acted_ = true;
      if (action_ == Action::kFreeStatement) {
        host().Call("QL_FreeStatement", {std::int64_t(st_)});
      } else {
        host().Call("QL_Disconnect", {std::int64_t(cnx_)});
      }
      return hostsim::Value::Undefined();
    });
  }
  void TearDown() override {
    Call("QL_SetErrorMethod", {std::string("OnError")});
    DropTable("qt_reenter");
    TransferTest::TearDown();
  }

  // A connection and statement of the case's own, and the error method that
  // records each error and then performs `action` on them (once).
  void Prepare(Action action) {
    Call("QL_SetErrorMethod", {std::string("OnError")});
    cnx_ = CallValue("QL_Connect", {ds().user, ds().password, ds().dsn});
    ASSERT_GT(cnx_, 10000) << Errors();
    st_ = CallValue("QL_AllocStatement", {std::int64_t(cnx_)});
    ASSERT_GT(st_, 1000) << Errors();
    action_ = action;
    acted_ = false;
    codes_.clear();
    Call("QL_SetErrorMethod", {std::string("Meddle")});
  }

  std::int32_t cnx_ = 0;
  std::int32_t st_ = 0;
  Action action_ = Action::kFreeStatement;
  bool acted_ = false;
  std::vector<std::int32_t> codes_;

  friend std::vector<Case> Cases();
};

// ODBC kinds carry the driver's native code: any code outside 1001..1099.
constexpr std::int32_t kDriverError = 0;

std::vector<Case> Cases() {
  using R = ReentrantErrors;
  auto selectUnknownTarget = [](R& t, std::int32_t, std::int32_t st) {
    return t.SelectInto(st, "SELECT n FROM qt_reenter", -1, {"vNoSuchVariable"});
  };
  auto selectOnConnection = [](R& t, std::int32_t cnx, std::int32_t) {
    return t.SelectInto(cnx, "SELECT n FROM qt_reenter", -1, {"[NoSuchTable]Name"});
  };
  auto bindColumn = [](R& t, std::int32_t, std::int32_t st) {
    t.CallValue("QL_ExecDirect", {std::int64_t(st), std::string("SELECT n FROM qt_reenter")});
    return t.CallValue("QL_BindColumn", {std::int64_t(st), std::int64_t(1), std::string("vNone")});
  };
  auto bindParameter = [](R& t, std::int32_t, std::int32_t st) {
    t.CallValue("QL_Prepare",
                {std::int64_t(st), std::string("INSERT INTO qt_reenter VALUES (?, 'x')")});
    return t.CallValue("QL_BindParameter", {std::int64_t(st), std::int64_t(1),
                                            std::string("vNone"), std::int64_t(1),
                                            std::int64_t(0)});
  };
  auto executeTooLong = [](R& t, std::int32_t, std::int32_t st) {
    t.CallValue("QL_Prepare",
                {std::int64_t(st), std::string("INSERT INTO qt_reenter VALUES (3, ?)")});
    t.host().SetVariable("vLong", hostsim::Value::Text(std::string(32753, 'x')));
    t.CallValue("QL_BindParameter", {std::int64_t(st), std::int64_t(1), std::string("vLong"),
                                     std::int64_t(1), std::int64_t(0)});
    return t.CallValue("QL_Execute", {std::int64_t(st)});
  };
  auto columnsIntoScalar = [](R& t, std::int32_t, std::int32_t st) {
    t.Call("QL_Columns", {std::int64_t(st), std::string("qt_reenter"), std::string("vScalar"),
                          std::string("aN")});
    return std::int32_t(-1);  // a procedure: nothing is answered
  };
  auto failingSql = [](R& t, std::int32_t, std::int32_t st) {
    return t.CallValue("QL_ExecDirect",
                       {std::int64_t(st), std::string("SELECT * FROM qt_no_such_table")});
  };
  std::vector<Case> cases;
  for (Action action : {Action::kFreeStatement, Action::kDisconnect}) {
    const bool free = action == Action::kFreeStatement;
    cases.push_back({free ? "SelectUnknownTarget/free" : "SelectUnknownTarget/disconnect", action,
                     selectUnknownTarget, 1020});
    cases.push_back({free ? "BindColumn/free" : "BindColumn/disconnect", action, bindColumn, 1020});
    cases.push_back({free ? "BindParameter/free" : "BindParameter/disconnect", action,
                     bindParameter, 1020});
    cases.push_back({free ? "ExecuteTooLong/free" : "ExecuteTooLong/disconnect", action,
                     executeTooLong, 1037});
    cases.push_back({free ? "ColumnsIntoScalar/free" : "ColumnsIntoScalar/disconnect", action,
                     columnsIntoScalar, 1020});
    cases.push_back({free ? "FailingSql/free" : "FailingSql/disconnect", action, failingSql,
                     kDriverError});
  }
  // The command's own temporary statement: only a disconnect reaches it.
  cases.push_back({"SelectOnConnection/disconnect", Action::kDisconnect, selectOnConnection, 1020});
  return cases;
}

TEST_P(ReentrantErrors, TheCommandStopsAndTheReleaseTakesEffect) {
  const std::size_t handlesBefore = tb::memdebug::LiveHandles();
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Prepare(c.action);
    if (HasFatalFailure()) return;
    const std::int32_t result = c.run(*this, cnx_, st_);

    ASSERT_TRUE(acted_) << "no error was reported";
    if (c.expectedCode == kDriverError) {
      EXPECT_TRUE(codes_[0] < 1001 || codes_[0] > 1099) << codes_[0];
    } else {
      EXPECT_EQ(codes_[0], c.expectedCode);
    }
    // Only the one error: the command stopped instead of failing again.
    EXPECT_EQ(codes_.size(), 1u);
    EXPECT_EQ(result, -1);

    // The release took full effect: the IDs are gone (1015, 1014 reported).
    codes_.clear();
    CallValue("QL_NumResultCols", {std::int64_t(st_)});
    Call("QL_Disconnect", {std::int64_t(cnx_)});
    if (c.action == Action::kDisconnect) {
      EXPECT_EQ(codes_, (std::vector<std::int32_t>{1015, 1014}));
    } else {
      EXPECT_EQ(codes_, (std::vector<std::int32_t>{1015}));
    }
  }
  // Nothing the stopped commands built was left behind.
  EXPECT_LE(tb::memdebug::LiveHandles(), handlesBefore + 2);
  // The fixture's own connection still works.
  Call("QL_SetErrorMethod", {std::string("OnError")});
  host().DefineArray("aBack", quill::kLongIntArray);
  EXPECT_EQ(SelectInto(cnx(), "SELECT n FROM qt_reenter", -1, {"aBack"}), 1) << Errors();
  EXPECT_EQ(host().ArraySize("aBack"), 2);
}

INSTANTIATE_TEST_SUITE_P(AllDrivers, ReentrantErrors, quilltest::AllDrivers(),
                         quilltest::DriverParamName);

}  // namespace
}  // namespace transfertest
