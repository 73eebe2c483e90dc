// Fixture of the context tests: the transfer fixture (plug-in in the host,
// connected, errors recorded) with the context commands as helpers and a
// table qt_ctx of three rows, created fresh for each test.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "transfer_fixture.h"

namespace contexttest {

using transfertest::TransferTest;
using hostsim::Value;

// Gives each context test a fresh three-row qt_ctx table and wraps the context commands as typed
// helper calls. SetUp builds on the base fixture, and TearDown drops the tables before handing
// back to it. The helpers return a command's result or text; errors gather separately in errors(),
// which tests read through Codes().
class ContextTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    // A skip or fatal failure in the base only returns from the base's own SetUp, so it must be
    // checked here before any SQL runs.
    if (IsSkipped() || HasFatalFailure()) return;
    // A table left by an aborted run would make the CREATE fail.
    DropTable("qt_ctx");
    Sql("CREATE TABLE qt_ctx (id INTEGER PRIMARY KEY, name VARCHAR(40), score " + DoubleType() +
        ")");
    Sql("INSERT INTO qt_ctx VALUES (1, 'one', 1.5)");
    Sql("INSERT INTO qt_ctx VALUES (2, 'two', 2.5)");
    Sql("INSERT INTO qt_ctx VALUES (3, 'three', 3.5)");
  }
  void TearDown() override {
    // googletest calls TearDown even after a skipped or failed SetUp, so these drops can meet
    // tables that were never created.
    for (const std::string& t : dropAfter_) DropTable(t);
    DropTable("qt_ctx");
    TransferTest::TearDown();
  }
  // Drops at once as well as at tear-down, so call it before creating the table, not after.
  void DropAfter(const std::string& table) {
    DropTable(table);
    dropAfter_.push_back(table);
  }

  std::int32_t Create(const std::string& name, int distinct = 0, int forUpdate = 0,
                      int nowait = 0) {
    return CallValue("QL_ContextCreate",
                     {name, std::int64_t(distinct), std::int64_t(forUpdate), std::int64_t(nowait)});
  }
  std::int32_t Bind(std::int32_t ctx, const std::string& column, const std::string& target) {
    return CallValue("QL_ContextBind", {std::int64_t(ctx), column, target});
  }
  void SetClause(std::int32_t ctx, int clause, const std::string& text) {
    Call("QL_ContextSetClause", {std::int64_t(ctx), std::int64_t(clause), text});
  }
  std::string GetClause(std::int32_t ctx, int clause) {
    return Call("QL_ContextGetClause", {std::int64_t(ctx), std::int64_t(clause)}).text;
  }
  // Uses the fixture's own connection; to open on another, a test calls QL_ContextOpen itself.
  std::int32_t Open(std::int32_t ctx) {
    return CallValue("QL_ContextOpen", {std::int64_t(cnx()), std::int64_t(ctx)});
  }
  void Close(std::int32_t ctx) { Call("QL_ContextClose", {std::int64_t(ctx)}); }
  void Free(std::int32_t ctx) { Call("QL_ContextFree", {std::int64_t(ctx)}); }
  std::int32_t Fetch(const std::string& command, std::int32_t ctx) {
    return CallValue(command, {std::int64_t(ctx)});
  }
  std::int32_t FetchRows(std::int32_t ctx, int count) {
    return CallValue("QL_ContextFetchRows", {std::int64_t(ctx), std::int64_t(count)});
  }
  std::int32_t FetchAbsolute(std::int32_t ctx, int row) {
    return CallValue("QL_ContextFetchAbsolute", {std::int64_t(ctx), std::int64_t(row)});
  }
  std::int32_t Write(const std::string& command, std::int32_t ctx) {
    return CallValue(command, {std::int64_t(ctx)});
  }

  // One entry per error, repeats included, so tests can check counts and order.
  std::vector<std::int32_t> Codes() const {
    std::vector<std::int32_t> codes;
    for (const auto& e : errors()) codes.push_back(e.code);
    return codes;
  }
  std::string Raw(const std::string& sql) {
    std::optional<std::string> v = db().scalar(sql);
    return v ? *v : std::string("<null>");
  }

  // A host table People (Id long, Name alpha 40, Score real) for field bindings.
  int PeopleTable() {
    return host().CreateTable("People", {{"Id", quill::kLongInt},
                                         {"Name", quill::kAlpha, 40},
                                         {"Score", quill::kReal}});
  }

 private:
  std::vector<std::string> dropAfter_;
};

}  // namespace contexttest
