// Shared fixture of the data transfer tests: the plug-in loaded into the
// substitute host, connected to the driver's default data source, with an
// ErrorMethod that records every reported error, and a raw ODBC connection
// for setup SQL.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures/odbc_env.h"
#include "hostsim/host.h"

namespace transfertest {

using hostsim::Arg;
using hostsim::ArrayValue;
using hostsim::Value;
using quilltest::Driver;

// Sends plug-in commands through Call, while their errors come back by a second path: the OnError
// callback appends each report to errors_, which Errors, HasError and ClearErrors work on. A test
// therefore checks a command's value and its reports separately. Setup SQL goes through db_ and
// bypasses the plug-in, so it adds no reports. Derived fixtures run this SetUp before their own
// and this TearDown after it.
struct ReportedError {
  std::int32_t code = 0;
  std::string message;
  std::string sqlState;
};

class TransferTest : public quilltest::DriverTest {
 protected:
  void SetUp() override {
    quilltest::DriverTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    host_ = std::make_unique<hostsim::Host>(HostSettings());
    std::string why;
    ASSERT_TRUE(host_->LoadPlugin(QUILL_PLUGIN_PATH, &why)) << why;
    host_->DefineMethod("OnError", [this](const std::vector<Value>& a) {
      ReportedError e;
      if (a.size() > 0) e.code = a[0].integer;
      if (a.size() > 2) e.message = a[2].bytes;
      if (a.size() > 4) e.sqlState = a[4].bytes;
      errors_.push_back(e);
      return Value::Undefined();
    });
    Call("QL_SetErrorMethod", {std::string("OnError")});
    db_ = std::make_unique<quilltest::RawOdbc>(ds());
    ASSERT_TRUE(db_->connected()) << db_->error();
    cnx_ = Call("QL_Connect", {ds().user, ds().password, ds().dsn}).value;
    ASSERT_GT(cnx_, 10000) << Errors();
  }

  // The substitute host's settings, read before the plug-in is loaded (a
  // suite that needs extended reals, say, overrides this).
  virtual hostsim::Settings HostSettings() const { return {}; }

  void TearDown() override {
    // host_ is null when SetUp stopped early. The disconnect has to precede the unload, while the
    // plug-in can still run commands.
    if (host_) {
      if (cnx_ > 10000) Call("QL_Disconnect", {std::int64_t(cnx_)});
      host_->UnloadPlugin();
    }
    db_.reset();
  }

  // A command the host refuses to run fails the test but does not end it. Tests that expect a
  // refusal call host().Call directly.
  hostsim::CommandResult Call(const std::string& name, const std::vector<Arg>& args) {
    hostsim::CommandResult r = host_->Call(name, args);
    EXPECT_TRUE(r.ran) << name << ": " << r.error;
    return r;
  }
  std::int32_t CallValue(const std::string& name, const std::vector<Arg>& args) {
    return Call(name, args).value;
  }

  // Runs SQL on the raw connection, failing the test on an error.
  void Sql(const std::string& sql) { ASSERT_TRUE(db_->exec(sql)) << sql; }
  // The result is ignored, so a missing table is no failure, unlike in Sql.
  void DropTable(const std::string& table) { db_->exec("DROP TABLE " + table); }

  std::int32_t Statement() { return CallValue("QL_AllocStatement", {std::int64_t(cnx_)}); }

  // QL_SelectIntoArrays on the connection with target names.
  std::int32_t SelectInto(std::int64_t id, const std::string& sql, std::int64_t limit,
                          const std::vector<std::string>& names) {
    // The connection is a parameter rather than cnx_, so a test can pass another number. The
    // targets follow the limit in the order of names.
    std::vector<Arg> args = {id, sql, limit};
    for (const auto& n : names) args.push_back(n);
    return CallValue("QL_SelectIntoArrays", args);
  }

  std::string Errors() const {
    std::string s;
    for (const auto& e : errors_) s += std::to_string(e.code) + " " + e.sqlState + " " + e.message + "\n";
    return s;
  }
  bool HasError(std::int32_t code) const {
    for (const auto& e : errors_)
      if (e.code == code) return true;
    return false;
  }
  // Reports stay until this is called, so call it before checking the errors of a single command.
  void ClearErrors() { errors_.clear(); }

  // Dialect helpers.
  bool IsSqlite() const { return driver() == Driver::Sqlite; }
  bool IsPostgres() const { return driver() == Driver::Postgres; }
  bool IsMariaDb() const { return driver() == Driver::MariaDb; }
  // PostgreSQL has no type named DOUBLE.
  std::string DoubleType() const { return IsPostgres() ? "DOUBLE PRECISION" : "DOUBLE"; }
  std::string TimestampType() const { return IsMariaDb() ? "DATETIME" : "TIMESTAMP"; }
  std::string BinaryType() const {
    // A MariaDB BLOB ends at 65,535 bytes, too small for values of megabytes.
    return IsPostgres() ? "BYTEA" : IsMariaDb() ? "LONGBLOB" : "BLOB";
  }

  // Valid only after SetUp has created the host, as is db() for the raw connection.
  hostsim::Host& host() { return *host_; }
  quilltest::RawOdbc& db() { return *db_; }
  std::int32_t cnx() const { return cnx_; }
  const std::vector<ReportedError>& errors() const { return errors_; }

 private:
  std::unique_ptr<hostsim::Host> host_;
  std::unique_ptr<quilltest::RawOdbc> db_;
  std::int32_t cnx_ = 0;
  std::vector<ReportedError> errors_;
};

// Equal byte strings, or where they first differ (never the whole values:
// they run to megabytes).
inline ::testing::AssertionResult SameBytes(const std::string& got, const std::string& expected) {
  if (got == expected) return ::testing::AssertionSuccess();
  // When one string is the start of the other, i stops at the shorter length: "abc" against "abcd"
  // gives 3, and "abX" against "abc" gives 2.
  std::size_t i = 0;
  while (i < got.size() && i < expected.size() && got[i] == expected[i]) ++i;
  return ::testing::AssertionFailure() << got.size() << " bytes where " << expected.size()
                                       << " were expected, first difference at " << i;
}

}  // namespace transfertest
