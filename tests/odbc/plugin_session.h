// The loaded plug-in (Quill.QLX) in the substitute host, with every reported
// error captured by an ErrorMethod, for the connection and statement tests.
//
//   PluginSession s;                         // loads the plug-in, installs the method
//   std::int32_t cnx = s.Connect(ds());      // QL_Connect with the data source
//   s.Int("QL_AllocStatement", {cnx});       // integer result of any command
//   s.errors                                 // {code, kind, message, hostInfo, sqlState}
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/odbc_env.h"
#include "hostsim/host.h"

namespace quilltest {

struct CapturedError {
  std::int32_t code = 0;
  std::int32_t kind = 0;
  std::string message;
  std::int32_t hostInfo = 0;
  std::string sqlState;
};

// What the ResultCell holds before an integer command: a value no command
// answers, so an unwritten result is visible.
constexpr std::int32_t kUnwritten = 0x5A5A5A5A;

class PluginSession {
 public:
  // `plugin`: the module to load (its resource file lies beside it).
  explicit PluginSession(hostsim::Settings settings = DefaultSettings(), bool captureErrors = true,
                         const std::string& plugin = QUILL_PLUGIN_PATH) {
    OdbcEnv::Get();  // ODBCSYSINI/ODBCINI before the driver manager starts
    host_ = std::make_unique<hostsim::Host>(settings);
    std::string why;
    loaded_ = host_->LoadPlugin(plugin, &why);
    EXPECT_TRUE(loaded_) << why;
    if (loaded_ && captureErrors) InstallCapture();
  }
  ~PluginSession() {
    if (host_ && host_->PluginLoaded()) host_->UnloadPlugin();
  }

  static hostsim::Settings DefaultSettings() {
    hostsim::Settings s;
    s.resultSentinel = kUnwritten;
    s.hostInfoValue = 4242;
    return s;
  }

  bool loaded() const { return loaded_; }
  hostsim::Host& host() { return *host_; }

  void InstallCapture(const std::string& method = "QuillTestOnError") {
    host_->DefineMethod(method, [this](const std::vector<hostsim::Value>& a) {
      CapturedError e;
      if (a.size() > 0) e.code = a[0].integer;
      if (a.size() > 1) e.kind = a[1].integer;
      if (a.size() > 2) e.message = a[2].bytes;
      if (a.size() > 3) e.hostInfo = a[3].integer;
      if (a.size() > 4) e.sqlState = a[4].bytes;
      errors.push_back(e);
      return hostsim::Value::Undefined();
    });
    Run("QL_SetErrorMethod", {method});
  }

  hostsim::CommandResult Run(const std::string& name, const std::vector<hostsim::Arg>& args) {
    hostsim::CommandResult r = host_->Call(name, args);
    EXPECT_TRUE(r.ran) << name << ": " << r.error;
    return r;
  }
  std::int32_t Int(const std::string& name, const std::vector<hostsim::Arg>& args) {
    return Run(name, args).value;
  }
  std::string Str(const std::string& name, const std::vector<hostsim::Arg>& args) {
    return Run(name, args).text;
  }

  std::int32_t Connect(const DataSource& ds) {
    return Int("QL_Connect", {ds.user, ds.password, ds.dsn});
  }
  // A statement with `sql` executed directly; 0 when a step failed.
  std::int32_t Exec(std::int32_t cnx, const std::string& sql) {
    std::int32_t st = Int("QL_AllocStatement", {cnx});
    if (st <= 1000) return 0;
    if (Int("QL_ExecDirect", {st, sql}) != 1) return 0;
    return st;
  }

  std::vector<std::int32_t> ErrorCodes() const {
    std::vector<std::int32_t> codes;
    for (const auto& e : errors) codes.push_back(e.code);
    return codes;
  }
  std::string ErrorSummary() const {
    std::string s;
    for (const auto& e : errors)
      s += std::to_string(e.kind) + "/" + std::to_string(e.code) + " [" + e.sqlState + "] " +
           e.message + "\n";
    return s;
  }

  std::vector<CapturedError> errors;

 private:
  std::unique_ptr<hostsim::Host> host_;
  bool loaded_ = false;
};

// A driver test with the plug-in loaded in a fresh host for each case.
class PluginDriverTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    session = std::make_unique<PluginSession>();
    ASSERT_TRUE(session->loaded());
  }
  void TearDown() override { session.reset(); }
  PluginSession& s() { return *session; }

  std::unique_ptr<PluginSession> session;
};

// The text of plug-in error `code` (item code - 1000 of list 11768) from the
// plug-in's resource file, which the host has open.
std::string ErrorText(std::int32_t code);

// One record of 'COMP' 11760: a command selector and the ODBC function
// numbers it needs.
struct Requirement {
  std::int16_t selector;
  std::vector<std::int16_t> functions;
};

// The data of a 'COMP' 11760 resource holding `records`, as a resource file
// stores it (most significant byte first).
inline std::string RequirementsResourceData(const std::vector<Requirement>& records) {
  std::string data;
  auto word = [&data](std::int16_t v) {
    data += static_cast<char>((static_cast<std::uint16_t>(v) >> 8) & 0xFF);
    data += static_cast<char>(static_cast<std::uint16_t>(v) & 0xFF);
  };
  word(static_cast<std::int16_t>(records.size()));
  for (const Requirement& r : records) {
    word(r.selector);
    word(static_cast<std::int16_t>(r.functions.size()));
    for (std::int16_t f : r.functions) word(f);
  }
  return data;
}

}  // namespace quilltest
