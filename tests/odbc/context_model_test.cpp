// Context life cycle through the commands: IDs, bindings, clauses, the
// default FROM clause, open and close with their state errors, closing on
// disconnect, and freeing.
#include <gtest/gtest.h>

#include "context_fixture.h"

namespace contexttest {
namespace {

// Takes contexts through their states by command and checks results, clauses and error codes. A
// context is created, bound and opened; a close or a disconnect brings it back to defined with its
// bindings kept, while a free ends it from either state and releases its ID. Errors accumulate, so
// a test clears them before provoking the next one it wants to check alone.
class ContextModel : public ContextTest {};

TEST_P(ContextModel, IdsStartAt101AndAFreedIdComesBackLowestFirst) {
  const std::int32_t a = Create("qt_ctx"), b = Create("qt_ctx"), c = Create("qt_ctx");
  EXPECT_EQ(a, 101);
  EXPECT_EQ(b, 102);
  EXPECT_EQ(c, 103);
  // 102 is freed before 101, so reuse in order of freeing would give 102 first. 103 stays in use,
  // which is why the third new ID below is 104.
  Free(b);
  Free(a);
  EXPECT_TRUE(errors().empty()) << Errors();
  EXPECT_EQ(Create("qt_ctx"), 101);
  EXPECT_EQ(Create("qt_ctx"), 102);
  EXPECT_EQ(Create("qt_ctx"), 104);
}

TEST_P(ContextModel, EveryCommandRefusesAnUnknownContextId) {
  const std::int32_t freed = Create("qt_ctx");
  Free(freed);
  // One ID below the first ever given, one given and freed, one never given.
  for (std::int32_t id : {100, freed, 105}) {
    SCOPED_TRACE(id);
    ClearErrors();
    // With 77 preset, a Bind that leaves its result alone can be told from one that answers 0.
    host().settings().resultSentinel = 77;
    EXPECT_EQ(Bind(id, "id", "vId"), 77);  // left as the host passed it
    host().settings().resultSentinel = 0;
    EXPECT_EQ(Open(id), -1);
    SetClause(id, 2, "id=1");
    EXPECT_EQ(GetClause(id, 2), "");
    Close(id);
    Free(id);
    EXPECT_EQ(Fetch("QL_ContextFetchFirst", id), -1);
    EXPECT_EQ(Write("QL_ContextUpdate", id), -1);
    for (std::int32_t code : Codes()) EXPECT_EQ(code, 1016);
    // Eight commands ran, each reporting once. The count matters because the loop above would also
    // pass on an empty list.
    EXPECT_EQ(Codes().size(), 8u) << Errors();
  }
}

struct DefaultFromCase {
  const char* contextName;
  const char* reference;
  const char* from;
};

// A context name wins over the column reference and is quoted when it holds spaces, with inner
// quotes doubled. Without a name, the reference is cut at its last dot: scott.EMP.ENAME gives
// scott.EMP, and ENAME alone gives an empty clause.
TEST_P(ContextModel, FirstBindGivesTheDefaultFromClause) {
  const DefaultFromCase cases[] = {
      {"", "EMP.ENAME", "EMP"},
      {"", "scott.EMP.ENAME", "scott.EMP"},
      {"", "ENAME", ""},
      {"my table", "ENAME", "\"my table\""},
      {"my \"odd\" table", "ENAME", "\"my \"\"odd\"\" table\""},
      {"qt_ctx", "other.ENAME", "qt_ctx"},
  };
  host().SetVariable("vName", Value::Text(""));
  for (const DefaultFromCase& k : cases) {
    SCOPED_TRACE(k.reference);
    const std::int32_t ctx = Create(k.contextName);
    EXPECT_EQ(Bind(ctx, k.reference, "vName"), 1);
    EXPECT_EQ(GetClause(ctx, 1), k.from);
    Free(ctx);
  }
  EXPECT_TRUE(errors().empty()) << Errors();
}

TEST_P(ContextModel, AFromClauseSetBeforeTheFirstBindIsKept) {
  host().SetVariable("vName", Value::Text(""));
  const std::int32_t ctx = Create("qt_ctx");
  // The alias q tells this text from the default, which would be plain qt_ctx.
  SetClause(ctx, 1, "qt_ctx q");
  EXPECT_EQ(Bind(ctx, "EMP.name", "vName"), 1);
  EXPECT_EQ(GetClause(ctx, 1), "qt_ctx q");
  EXPECT_TRUE(errors().empty()) << Errors();
}

TEST_P(ContextModel, FieldsOfASecondTableAreRefusedVariablesAreNot) {
  const int people = PeopleTable();
  host().CreateTable("Other", {{"X", quill::kAlpha, 10}});
  ASSERT_TRUE(host().CreateRecord(people));
  host().SetVariable("vScore", Value::Real(0));
  const std::int32_t ctx = Create("qt_ctx");
  EXPECT_EQ(Bind(ctx, "id", "[People]Id"), 1);
  // The refused binding still answers 1; only error 1007 shows the refusal. The first field
  // binding, [People]Id, has tied the context to People.
  EXPECT_EQ(Bind(ctx, "name", "[Other]X"), 1);
  EXPECT_EQ(Codes(), std::vector<std::int32_t>{1007});
  ClearErrors();
  EXPECT_EQ(Bind(ctx, "score", "vScore"), 1);
  EXPECT_EQ(Bind(ctx, "name", "[People]Name"), 1);
  EXPECT_TRUE(errors().empty()) << Errors();
  // The refused binding was not added: the cursor selects three columns.
  SetClause(ctx, 7, "id");
  ASSERT_EQ(Open(ctx), 1) << Errors();
  // Ordered by id, the last row is (3, 'three', 3.5), so each value shows which target its column
  // reached.
  EXPECT_EQ(Fetch("QL_ContextFetchLast", ctx), 1) << Errors();
  EXPECT_EQ(host().GetField(people, 1).integer, 3);
  EXPECT_EQ(host().GetField(people, 2).bytes, "three");
  EXPECT_DOUBLE_EQ(host().GetVariable("vScore").number, 3.5);
}

TEST_P(ContextModel, OpenNeedsBindingsAndAClosedContext) {
  host().SetVariable("vId", Value::Long(0));
  const std::int32_t ctx = Create("qt_ctx");
  EXPECT_EQ(Open(ctx), -1);
  EXPECT_EQ(Codes(), std::vector<std::int32_t>{1008});
  ClearErrors();
  Bind(ctx, "id", "vId");
  EXPECT_EQ(Open(ctx), 1) << Errors();
  // A second open is refused with 1026, not treated as a reopen.
  EXPECT_EQ(Open(ctx), -1);
  EXPECT_EQ(Codes(), std::vector<std::int32_t>{1026});
  ClearErrors();
  // Bind and set clause are refused while open; the bind result is left alone.
  host().settings().resultSentinel = 77;
  EXPECT_EQ(Bind(ctx, "name", "vId"), 77);
  host().settings().resultSentinel = 0;
  SetClause(ctx, 2, "id=1");
  EXPECT_EQ(Codes(), (std::vector<std::int32_t>{1026, 1026}));
  // Clauses can be read while open.
  EXPECT_EQ(GetClause(ctx, 1), "qt_ctx");
  ClearErrors();
  Close(ctx);
  // The first close is silent; the second finds the context defined but not open and reports 1024.
  Close(ctx);
  EXPECT_EQ(Codes(), std::vector<std::int32_t>{1024});
  ClearErrors();
  EXPECT_EQ(Fetch("QL_ContextFetchFirst", ctx), -1);
  EXPECT_EQ(Codes(), std::vector<std::int32_t>{1023});
  ClearErrors();
  // No new Bind is needed: closing kept the binding.
  EXPECT_EQ(Open(ctx), 1) << Errors();
}

TEST_P(ContextModel, OpenWithAnUnknownConnectionReports1014) {
  host().SetVariable("vId", Value::Long(0));
  const std::int32_t ctx = Create("qt_ctx");
  // Bound first, so that the missing-bindings error 1008 cannot come in place of 1014.
  Bind(ctx, "id", "vId");
  EXPECT_EQ(CallValue("QL_ContextOpen", {std::int64_t(10099), std::int64_t(ctx)}), -1);
  EXPECT_EQ(Codes(), std::vector<std::int32_t>{1014});
}

TEST_P(ContextModel, ClauseNumbersOutsideOneToSevenAreRefused) {
  const std::int32_t ctx = Create("qt_ctx");
  SetClause(ctx, 7, "name DESC");
  SetClause(ctx, 2, "id > 1");
  // 0 and 8 lie just outside the range; each round expects two errors, one from the set and one
  // from the get.
  for (int n : {0, 8, -1}) {
    ClearErrors();
    SetClause(ctx, n, "x");
    EXPECT_EQ(GetClause(ctx, n), "");
    EXPECT_EQ(Codes(), (std::vector<std::int32_t>{1029, 1029})) << n;
  }
  // The refused numbers must not have spilled into valid clauses: 7 and 2 keep their texts, 3 to 6
  // stay empty.
  EXPECT_EQ(GetClause(ctx, 7), "name DESC");
  EXPECT_EQ(GetClause(ctx, 2), "id > 1");
  for (int n = 3; n <= 6; ++n) EXPECT_EQ(GetClause(ctx, n), "") << n;
}

TEST_P(ContextModel, AFailedOpenLeavesTheContextDefined) {
  host().SetVariable("vId", Value::Long(0));
  const std::int32_t ctx = Create("qt_ctx");
  Bind(ctx, "id", "vId");
  SetClause(ctx, 2, "id >>> 1");
  EXPECT_EQ(Open(ctx), -1);
  ASSERT_FALSE(errors().empty());
  // Any positive code will do here; the test does not pin the one reported for the bad SQL.
  EXPECT_EQ(errors().back().code > 0, true);
  ClearErrors();
  EXPECT_EQ(GetClause(ctx, 2), "id >>> 1");
  Close(ctx);
  EXPECT_EQ(Codes(), std::vector<std::int32_t>{1024});  // still defined
  ClearErrors();
  SetClause(ctx, 2, "id > 1");
  SetClause(ctx, 7, "id");
  ASSERT_EQ(Open(ctx), 1) << Errors();
  EXPECT_EQ(Fetch("QL_ContextFetchFirst", ctx), 1) << Errors();
  // With id > 1 ordered by id, the first row is 2, so the corrected clause was used.
  EXPECT_EQ(host().GetVariable("vId").integer, 2);
}

TEST_P(ContextModel, FreeingAnOpenContextClosesItAndTheIdIsReused) {
  host().SetVariable("vId", Value::Long(0));
  const std::int32_t ctx = Create("qt_ctx");
  Bind(ctx, "id", "vId");
  ASSERT_EQ(Open(ctx), 1) << Errors();
  Free(ctx);
  EXPECT_TRUE(errors().empty()) << Errors();
  // 1016 rather than 1023 shows that the context is gone, not merely closed.
  EXPECT_EQ(Fetch("QL_ContextFetchFirst", ctx), -1);
  EXPECT_EQ(Codes(), std::vector<std::int32_t>{1016});
  // The table can be dropped: no cursor of the freed context holds it.
  ClearErrors();
  EXPECT_EQ(Create(""), ctx);
}

TEST_P(ContextModel, DisconnectClosesTheContextsOpenedOnTheConnection) {
  host().SetVariable("vId", Value::Long(0));
  const std::int32_t ctx = Create("qt_ctx");
  Bind(ctx, "id", "vId");
  const std::int32_t other =
      CallValue("QL_Connect", {ds().user, ds().password, ds().dsn});
  ASSERT_GT(other, 10000) << Errors();
  // Called directly because the Open helper would use the fixture's connection, which the
  // disconnect below must leave alone.
  ASSERT_EQ(CallValue("QL_ContextOpen", {std::int64_t(other), std::int64_t(ctx)}), 1) << Errors();
  Call("QL_Disconnect", {std::int64_t(other)});
  EXPECT_TRUE(errors().empty()) << Errors();
  // 1023, not 1016: the disconnect closed the context but did not free it.
  EXPECT_EQ(Fetch("QL_ContextFetchFirst", ctx), -1);
  EXPECT_EQ(Codes(), std::vector<std::int32_t>{1023});
  ClearErrors();
  // Defined again: it opens on another connection.
  ASSERT_EQ(Open(ctx), 1) << Errors();
  EXPECT_EQ(Fetch("QL_ContextFetchFirst", ctx), 1) << Errors();
}

TEST_P(ContextModel, ShutDownReleasesOpenAndDefinedContexts) {
  host().SetVariable("vId", Value::Long(0));
  const std::int32_t open = Create("qt_ctx");
  Bind(open, "id", "vId");
  ASSERT_EQ(Open(open), 1) << Errors();
  // This one stays unbound and unopened, so that tear-down meets both states; its ID is not
  // needed.
  Create("qt_ctx");
  // The fixture's tear-down unloads the plug-in (shut-down) with both in place;
  // the sanitizer build checks that nothing is touched after release.
  EXPECT_TRUE(errors().empty()) << Errors();
}

// Runs each test above once per driver; without an instantiation googletest would not run the
// TEST_P bodies.
INSTANTIATE_TEST_SUITE_P(AllDrivers, ContextModel, quilltest::AllDrivers(),
                         quilltest::DriverParamName);

}  // namespace
}  // namespace contexttest
