// Error methods that free or close what a running context command uses: the
// command stops and answers its failure value, the free, close or disconnect
// takes effect, and nothing released is touched (the sanitizer build checks).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "context_fixture.h"

namespace contexttest {
namespace {

class ContextReentrant : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    host().SetVariable("vId", Value::Long(0));
    host().SetVariable("vName", Value::String(""));
    ctx_ = Create("qt_ctx");
    Bind(ctx_, "id", "vId");
    Bind(ctx_, "name", "vName");
    SetClause(ctx_, 7, "id");
  }
  void TearDown() override {
    Call("QL_SetErrorMethod", {std::string("OnError")});
    ContextTest::TearDown();
  }
  // Installs an error method that runs `act` at the first error it gets.
  void Meddle(std::function<void()> act) {
    host().DefineMethod("Meddle", [this, act](const std::vector<Value>& a) {
      codes_.push_back(a.empty() ? 0 : a[0].integer);
      if (!acted_) {
        acted_ = true;
        act();
      }
      return Value::Undefined();
    });
    Call("QL_SetErrorMethod", {std::string("Meddle")});
  }

  std::int32_t ctx_ = 0;
  bool acted_ = false;
  std::vector<std::int32_t> codes_;
};

TEST_P(ContextReentrant, FreeingTheContextFromTheErrorOfItsOpen) {
  SetClause(ctx_, 2, "no_such_column = 1");
  Meddle([this] { Call("QL_ContextFree", {std::int64_t(ctx_)}); });
  EXPECT_EQ(Open(ctx_), -1);
  ASSERT_FALSE(codes_.empty());
  EXPECT_TRUE(acted_);
  // The context is gone: its ID is unknown, and given again.
  codes_.clear();
  EXPECT_EQ(Fetch("QL_ContextFetchFirst", ctx_), -1);
  EXPECT_EQ(codes_, std::vector<std::int32_t>{1016});
  EXPECT_EQ(Create("qt_ctx"), ctx_);
}

TEST_P(ContextReentrant, ClosingAndFreeingFromTheErrorOfAFetch) {
  ASSERT_EQ(Open(ctx_), 1) << Errors();
  // A fetch that reports an error: the second binding's variable is gone.
  host().DeleteVariable("vName");
  Meddle([this] {
    Call("QL_ContextClose", {std::int64_t(ctx_)});
    Call("QL_ContextFree", {std::int64_t(ctx_)});
  });
  EXPECT_EQ(Fetch("QL_ContextFetchFirst", ctx_), -1);
  EXPECT_TRUE(acted_);
  codes_.clear();
  EXPECT_EQ(Fetch("QL_ContextFetchFirst", ctx_), -1);
  EXPECT_EQ(codes_, std::vector<std::int32_t>{1016});
}

TEST_P(ContextReentrant, DisconnectingFromTheErrorOfAWrite) {
  const std::int32_t other = CallValue("QL_Connect", {ds().user, ds().password, ds().dsn});
  ASSERT_GT(other, 10000);
  ASSERT_EQ(CallValue("QL_ContextOpen", {std::int64_t(other), std::int64_t(ctx_)}), 1) << Errors();
  ASSERT_EQ(Fetch("QL_ContextFetchFirst", ctx_), 1) << Errors();
  Sql("DELETE FROM qt_ctx WHERE id = 1");
  Meddle([&] { Call("QL_Disconnect", {std::int64_t(other)}); });
  EXPECT_EQ(Write("QL_ContextUpdate", ctx_), -1);
  EXPECT_TRUE(acted_);
  // The context was closed by the disconnect and can be opened again.
  codes_.clear();
  EXPECT_EQ(Fetch("QL_ContextFetchNext", ctx_), -1);
  EXPECT_EQ(codes_, std::vector<std::int32_t>{1023});
  Call("QL_SetErrorMethod", {std::string("OnError")});
  host().SetVariable("vName", Value::String(""));
  ASSERT_EQ(Open(ctx_), 1) << Errors();
  EXPECT_EQ(Fetch("QL_ContextFetchFirst", ctx_), 1) << Errors();
  EXPECT_EQ(host().GetVariable("vId").integer, 2);
}

INSTANTIATE_TEST_SUITE_P(AllDrivers, ContextReentrant, quilltest::AllDrivers(),
                         quilltest::DriverParamName);

}  // namespace
}  // namespace contexttest
