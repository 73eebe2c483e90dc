// Shared pieces of the benchmarks: timing, medians, resident-size probes, a raw
// ODBC connection (the comparison side links libodbc directly; the plug-in
// never does), and the plug-in loaded into the substitute host.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/odbc_env.h"
#include "hostsim/host.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), 0 when unreadable.
inline long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
      return std::atol(line.c_str() + n + 1);
  }
  return 0;
}

// Resets the peak resident size (VmHWM) to the current size; false when the
// kernel does not allow it.
inline bool ResetPeakRss() {
  std::ofstream out("/proc/self/clear_refs");
  if (!out) return false;
  out << "5";
  out.flush();
  return bool(out);
}

[[noreturn]] inline void Die(const std::string& why) {
  std::fprintf(stderr, "bench: %s\n", why.c_str());
  std::exit(2);
}

inline std::string Diagnostics(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = {0}, message[512] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  if (SQLGetDiagRec(type, h, 1, state, &native, message, sizeof message, &len) == SQL_SUCCESS)
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
  return "(no diagnostics)";
}

// An ODBC 2 connection like the plug-in's own (SQLAllocEnv), through the same
// driver manager and data source.
class RawConnection {
 public:
  explicit RawConnection(const quilltest::DataSource& ds) {
    if (SQLAllocEnv(&env_) != SQL_SUCCESS) Die("SQLAllocEnv failed");
    if (SQLAllocConnect(env_, &dbc_) != SQL_SUCCESS) Die("SQLAllocConnect failed");
    const SQLRETURN rc = SQLConnect(
        dbc_, (SQLCHAR*)ds.dsn.c_str(), SQL_NTS, (SQLCHAR*)ds.user.c_str(), SQL_NTS,
        (SQLCHAR*)ds.password.c_str(), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) Die("connect " + ds.dsn + ": " + Diagnostics(SQL_HANDLE_DBC, dbc_));
  }
  ~RawConnection() {
    SQLDisconnect(dbc_);
    SQLFreeConnect(dbc_);
    SQLFreeEnv(env_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  SQLHDBC dbc() const { return dbc_; }

  void Exec(const std::string& sql) {
    SQLHSTMT st;
    SQLAllocStmt(dbc_, &st);
    const SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
      Die("exec " + sql.substr(0, 60) + ": " + Diagnostics(SQL_HANDLE_STMT, st));
    SQLFreeStmt(st, SQL_DROP);
  }
  // Runs SQL and ignores a failure (DROP TABLE of a table that may be absent).
  void TryExec(const std::string& sql) {
    SQLHSTMT st;
    SQLAllocStmt(dbc_, &st);
    SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
    SQLFreeStmt(st, SQL_DROP);
  }
  long Scalar(const std::string& sql) {
    SQLHSTMT st;
    SQLAllocStmt(dbc_, &st);
    long v = -1;
    if (SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS)) &&
        SQL_SUCCEEDED(SQLFetch(st))) {
      SQLINTEGER x = 0;
      SQLLEN len = 0;
      SQLGetData(st, 1, SQL_C_LONG, &x, 0, &len);
      v = x;
    }
    SQLFreeStmt(st, SQL_DROP);
    return v;
  }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
};

// The plug-in loaded into the substitute host and connected to a data source.
class Plugin {
 public:
  explicit Plugin(const quilltest::DataSource& ds) {
    // The host's command log (off unless asked for) would hold millions of entries.
    host_.settings().keepLog = false;
    std::string why;
    if (!host_.LoadPlugin(QUILL_PLUGIN_PATH, &why)) Die("load plug-in: " + why);
    // Errors go to stderr instead of an alert.
    host_.DefineMethod("BenchError", [](const std::vector<hostsim::Value>& a) {
      std::fprintf(stderr, "bench: plug-in error %d %s %s\n", a.empty() ? 0 : a[0].integer,
                   a.size() > 4 ? a[4].bytes.c_str() : "", a.size() > 2 ? a[2].bytes.c_str() : "");
      return hostsim::Value::Undefined();
    });
    host_.Call("QL_SetErrorMethod", {std::string("BenchError")});
    hostsim::CommandResult r = host_.Call("QL_Connect", {ds.user, ds.password, ds.dsn});
    if (!r.ran || r.value <= 10000) Die("QL_Connect " + ds.dsn + " gave " + std::to_string(r.value) + " " + r.error);
    connection_ = r.value;
  }
  ~Plugin() {
    host_.Call("QL_Disconnect", {std::int64_t(connection_)});
    host_.UnloadPlugin();
  }
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  hostsim::Host& host() { return host_; }
  std::int32_t connection() const { return connection_; }

  std::int32_t Call(const std::string& name, const std::vector<hostsim::Arg>& args) {
    hostsim::CommandResult r = host_.Call(name, args);
    if (!r.ran) Die(name + " did not run: " + r.error);
    return r.value;
  }

 private:
  hostsim::Host host_;
  std::int32_t connection_ = 0;
};

struct Target {
  quilltest::Driver driver;
  quilltest::DataSource ds;
};

// Streaming data sources of the drivers asked for (SQLite always; PostgreSQL
// when its server starts). Streaming keeps the driver from holding the whole
// result in memory, on both sides alike.
inline std::vector<Target> Targets(const std::string& which) {
  std::vector<Target> out;
  auto& env = quilltest::OdbcEnv::Get();
  if (which == "all" || which == "sqlite")
    out.push_back({quilltest::Driver::Sqlite, env.streamingDataSource(quilltest::Driver::Sqlite)});
  if (which == "all" || which == "pg") {
    quilltest::DataSource ds = env.streamingDataSource(quilltest::Driver::Postgres);
    if (ds) out.push_back({quilltest::Driver::Postgres, ds});
    else std::printf("# PostgreSQL skipped: %s\n", ds.skipReason().c_str());
  }
  return out;
}

}  // namespace bench
