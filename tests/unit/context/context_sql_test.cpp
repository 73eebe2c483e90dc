// The statement texts of a context, built from a record made in the test:
// the exact SELECT (options, clause order, quoted names) and the
// parameterised INSERT, keyed UPDATE and DELETE.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/context.h"
#include "context/context_sql.h"
#include "fixtures/in_process_plugin.h"
#include "odbc/binding_list.h"
#include "text/counted.h"

namespace {

using quill::Context;

// Builds a context by hand and compares the SQL generated from it, character by character. Make
// creates the record with its column bindings, Clause and Key add the optional parts, and Built
// generates one kind of statement and returns its text without the terminator. All of them work on
// context_, which the fixture owns, so Make has to run first, and a test that calls it again must
// dispose of the old context beforehand.
class ContextSql : public quilltest::InProcessPlugin {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override {
    quill::DisposeContext(context_);
    context_ = nullptr;
    Stop();
  }

  Context* Make(const std::vector<std::string>& columns, int distinct = 0, int forUpdate = 0,
                int nowait = 0) {
    // This name does not reach the statements by itself: until a FROM clause is set, the built
    // text names no table.
    const Counted name("T");
    context_ = quill::CreateContext(name.s, std::int16_t(distinct), std::int16_t(forUpdate),
                                    std::int16_t(nowait));
    EXPECT_NE(context_, nullptr);
    context_->bindings = quill::NewBindingList();
    // The table gets its full size first, because the loop below fills the bindings by index.
    EXPECT_TRUE(quill::GrowHandleTable(context_->bindings, std::int16_t(columns.size())));
    for (std::size_t i = 0; i < columns.size(); ++i)
      quill::SetCounted(quill::BindingAt(context_->bindings, std::int16_t(i))->columnName,
                        columns[i]);
    return context_;
  }
  void Clause(quill::ClauseSlot slot, const std::string& text) {
    ASSERT_TRUE(quill::ReplaceClause(
        context_, slot, {reinterpret_cast<const quill::Byte*>(text.data()), text.size()}));
  }
  // The tests pass the key's 1-based place in the SELECT list, after the data columns: with A and
  // B bound, K1 is 3 and K2 is 4.
  void Key(const std::string& name, std::int16_t column) {
    quill::KeyColumn k;
    k.name = name;
    k.column = column;
    context_->keys.push_back(k);
  }
  // The built text, which must end with exactly one zero byte.
  std::string Built(quill::ContextSqlKind kind) {
    // Each kind has its own entry in statementTexts, so one context can yield several statements
    // in turn.
    quill::BuildContextSql(context_, kind);
    std::string text(quill::BufView(context_->statementTexts[kind]));
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\0');
    if (!text.empty()) text.pop_back();
    EXPECT_EQ(text.find('\0'), std::string::npos);
    return text;
  }

  Context* context_ = nullptr;
};

struct SelectCase {
  int distinct, forUpdate, nowait;
  const char* expected;
};

TEST_F(ContextSql, SelectOptions) {
  // The last row's 0x100 is still 256 after Make's cast to int16_t, but its low byte is 0, so no
  // FOR UPDATE appears.
  const SelectCase cases[] = {
      {0, 0, 0, "SELECT A,B FROM T WHERE A>1"},
      {1, 0, 0, "SELECT  DISTINCT A,B FROM T WHERE A>1"},
      {0, 1, 0, "SELECT A,B FROM T WHERE A>1 FOR UPDATE"},
      {0, 1, 1, "SELECT A,B FROM T WHERE A>1 FOR UPDATE NOWAIT"},
      {0, 0, 1, "SELECT A,B FROM T WHERE A>1"},  // nowait alone adds nothing
      {1, 1, 0, "SELECT  DISTINCT A,B FROM T WHERE A>1 FOR UPDATE"},
      {0, 0x100, 0, "SELECT A,B FROM T WHERE A>1"},  // only the low byte counts
  };
  for (const SelectCase& k : cases) {
    SCOPED_TRACE(k.expected);
    // Make overwrites context_, so the previous row's context is released first and none of its
    // clauses carry over.
    quill::DisposeContext(context_);
    Make({"A", "B"}, k.distinct, k.forUpdate, k.nowait);
    Clause(quill::kFromClause, "T");
    Clause(quill::kWhereClause, "A>1");
    EXPECT_EQ(Built(quill::kSelectSql), k.expected);
  }
}

TEST_F(ContextSql, SelectWithoutClausesIsTheColumnList) {
  Make({"A", "B", "C"});
  EXPECT_EQ(Built(quill::kSelectSql), "SELECT A,B,C");
}

TEST_F(ContextSql, ClausesFollowTheSlotOrderWhateverTheOrderSet) {
  // The clauses are set in exactly the reverse of their order in the statement, so output in order
  // of setting would fail.
  Make({"A"});
  Clause(quill::kOrderByClause, "A DESC");
  Clause(quill::kStartWithClause, "A=1");
  Clause(quill::kConnectByClause, "PRIOR A=B");
  Clause(quill::kHavingClause, "COUNT(*)>1");
  Clause(quill::kGroupByClause, "A");
  Clause(quill::kWhereClause, "A>0");
  Clause(quill::kFromClause, "T");
  EXPECT_EQ(Built(quill::kSelectSql),
            "SELECT A FROM T WHERE A>0 GROUP BY A HAVING COUNT(*)>1 CONNECT BY PRIOR A=B "
            "START WITH A=1 ORDER BY A DESC");
}

TEST_F(ContextSql, NamesWithBlanksAreQuotedInEveryStatement) {
  Make({"ORDER DATE", "B"});
  Clause(quill::kFromClause, "\"my table\"");
  Key("row id", 3);
  EXPECT_EQ(Built(quill::kSelectSql), "SELECT \"ORDER DATE\",B,\"row id\" FROM \"my table\"");
  // Key columns are left out of the INSERT; SELECT lists them last, and UPDATE and DELETE use them
  // only in WHERE.
  EXPECT_EQ(Built(quill::kInsertSql), "INSERT INTO \"my table\" (\"ORDER DATE\",B) VALUES (?,?)");
  EXPECT_EQ(Built(quill::kUpdateSql),
            "UPDATE \"my table\" SET \"ORDER DATE\"=?,B=? WHERE \"row id\"=?");
  EXPECT_EQ(Built(quill::kDeleteSql), "DELETE FROM \"my table\" WHERE \"row id\"=?");
}

TEST_F(ContextSql, WritesUseParameterMarkersAndTheKey) {
  Make({"A", "B"});
  Clause(quill::kFromClause, "T");
  Key("K1", 3);
  Key("K2", 4);
  EXPECT_EQ(Built(quill::kSelectSql), "SELECT A,B,K1,K2 FROM T");
  EXPECT_EQ(Built(quill::kInsertSql), "INSERT INTO T (A,B) VALUES (?,?)");
  // The markers run through the data columns and then the keys, here A, B, K1, K2, the same order
  // as the SELECT list.
  EXPECT_EQ(Built(quill::kUpdateSql), "UPDATE T SET A=?,B=? WHERE K1=? AND K2=?");
  EXPECT_EQ(Built(quill::kDeleteSql), "DELETE FROM T WHERE K1=? AND K2=?");
}

TEST_F(ContextSql, AnEmptyFromLeavesTheTablePositionEmpty) {
  Make({"A"});
  // The two blanks after INTO are the separators on either side of the empty table name.
  EXPECT_EQ(Built(quill::kInsertSql), "INSERT INTO  (A) VALUES (?)");
}

TEST_F(ContextSql, DefaultFromClauseQuotesNamesWithBlanks) {
  struct Case {
    const char* contextName;
    const char* bindingTable;
    const char* from;
  };
  // The context's own name wins over the binding's table. Only a blank triggers quoting, and then
  // inner quotes are doubled; a quote without a blank stays as it is.
  const Case cases[] = {{"EMP", "", "EMP"},
                        {"", "EMP", "EMP"},
                        {"my table", "EMP", "\"my table\""},
                        {"a \"b\" c", "", "\"a \"\"b\"\" c\""},
                        {"a\"b", "", "a\"b"},  // no blank: unchanged
                        {"", "", ""}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.contextName);
    quill::DisposeContext(context_);
    Make({"A"});
    quill::SetCounted(context_->sqlTableName, k.contextName);
    quill::SetCounted(quill::BindingAt(context_->bindings, 0)->sqlTableName, k.bindingTable);
    quill::DefaultFromClause(context_);
    EXPECT_EQ(quill::ClauseText(context_, quill::kFromClause), k.from);
    // Applied only to an empty FROM clause.
    Clause(quill::kFromClause, "X");
    quill::DefaultFromClause(context_);
    EXPECT_EQ(quill::ClauseText(context_, quill::kFromClause), "X");
  }
}

TEST_F(ContextSql, TheTableAskedForItsKeyIsUnquotedWithoutOwner) {
  Make({"A"});
  // With no table name the FROM text is used: its outer quotes go and each doubled quote becomes
  // one. Once set, the table name takes precedence and loses its owner, so scott.EMP gives EMP.
  quill::SetCounted(context_->sqlTableName, "");
  Clause(quill::kFromClause, "\"my \"\"x\"\" table\"");
  EXPECT_EQ(quill::ContextTableName(context_), "my \"x\" table");
  quill::SetCounted(context_->sqlTableName, "scott.EMP");
  EXPECT_EQ(quill::ContextTableName(context_), "EMP");
}

}  // namespace
