// Context benchmark: a context on a three-column table (INTEGER key, DOUBLE,
// VARCHAR(40)) loads every row as a host record with QL_ContextFetchRows, then
// writes rows back one by one (QL_ContextFetchAbsolute, an edited field,
// QL_ContextUpdate). Side by side: raw ODBC through the same driver and data
// source, SQLExtendedFetch + SQLGetData into vectors for the load, and for
// the writes SQLExtendedFetch(SQL_FETCH_ABSOLUTE) + SQLGetData of the key +
// one prepared, parameterised keyed UPDATE. Prints the median of several
// runs and the ratios plug-in / raw.
//
//   contexts [--short] [--runs N] [--driver sqlite|pg|all]
//   default: 10,000 rows loaded, 1,000 written; --short: 2,000 and 200 (CI).
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using bench::Clock;
using bench::Seconds;

// Both sides work on this one table, so it is rebuilt before each of them runs.
const char* kTable = "bench_ctx";

// Drops and refills the table, so whichever side runs next starts from the same rows. Keys run
// from 1 to rows without gaps; row 3, for example, is (3, 1.5, 'name-3'). The later absolute
// fetches rely on this, because position k in key order is then the row with id k.
void CreateTable(bench::RawConnection& db, quilltest::Driver driver, long rows) {
  db.TryExec(std::string("DROP TABLE ") + kTable);
  db.Exec(std::string("CREATE TABLE ") + kTable +
          " (id INTEGER PRIMARY KEY, d DOUBLE PRECISION, v VARCHAR(40))");
  const std::string n = std::to_string(rows);
  if (driver == quilltest::Driver::Postgres) {
    db.Exec(std::string("INSERT INTO ") + kTable +
            " SELECT g, g * 0.5, 'name-' || g FROM generate_series(1, " + n + ") AS g");
  } else {
    // The recursive part adds g + 1 while g < n: for n = 3 it yields 1, then 2, then 3, and stops
    // because 3 < 3 is false.
    db.Exec(std::string("INSERT INTO ") + kTable +
            " SELECT g, g * 0.5, 'name-' || g FROM (WITH RECURSIVE c(g) AS (SELECT 1 UNION ALL "
            "SELECT g + 1 FROM c WHERE g < " + n + ") SELECT g FROM c)");
  }
  // Scalar answers -1 when the query fails, so a failed count ends the run just like a wrong one.
  if (db.Scalar(std::string("SELECT COUNT(*) FROM ") + kTable) != rows)
    bench::Die("table setup failed");
}

// Returns an executed statement that the caller must drop. ORDER BY id ties row positions to keys.
SQLHSTMT ScrollCursor(bench::RawConnection& db) {
  SQLHSTMT st;
  SQLAllocStmt(db.dbc(), &st);
  // Both options must be set before execution. The write loop jumps back to row 1 after the load
  // has read to the end, which a forward-only cursor could not do.
  SQLSetStmtOption(st, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  SQLSetStmtOption(st, SQL_CONCURRENCY, SQL_CONCUR_LOCK);
  const std::string sql = std::string("SELECT id, d, v FROM ") + kTable + " ORDER BY id";
  if (!SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS)))
    bench::Die("raw select: " + bench::Diagnostics(SQL_HANDLE_STMT, st));
  return st;
}

struct RawTimes {
  double load = 0, write = 0;
};

// Times the load and the writes on one cursor. The SELECT is executed before the clock starts,
// just as PluginRun opens its context outside the timed part.
RawTimes RawRun(bench::RawConnection& db, long rows, long writes) {
  RawTimes t;
  std::vector<std::int32_t> ids;
  std::vector<double> ds;
  std::vector<std::string> vs;
  SQLHSTMT st = ScrollCursor(db);
  auto a = Clock::now();
  SQLULEN fetched = 0;
  SQLUSMALLINT status = 0;
  char v[64];
  // With the default rowset of one row, each call brings a single row. End of data and an error
  // both end the loop, so the row count checked afterwards is what exposes a load that stopped
  // early.
  while (SQL_SUCCEEDED(SQLExtendedFetch(st, SQL_FETCH_NEXT, 0, &fetched, &status))) {
    SQLINTEGER id = 0;
    double d = 0;
    SQLLEN len = 0;
    SQLGetData(st, 1, SQL_C_LONG, &id, 0, &len);
    SQLGetData(st, 2, SQL_C_DOUBLE, &d, 0, &len);
    SQLGetData(st, 3, SQL_C_CHAR, v, sizeof v, &len);
    ids.push_back(id);
    ds.push_back(d);
    vs.emplace_back(v);
  }
  t.load = Seconds(a, Clock::now());
  if (long(ids.size()) != rows) bench::Die("raw load got " + std::to_string(ids.size()));

  SQLHSTMT up;
  SQLAllocStmt(db.dbc(), &up);
  // The key is set to its own value, so ids stay unchanged and later absolute positions still
  // match them.
  const std::string sql = std::string("UPDATE ") + kTable + " SET id=?,d=?,v=? WHERE id=?";
  SQLPrepare(up, (SQLCHAR*)sql.c_str(), SQL_NTS);
  SQLINTEGER id = 0, key = 0;
  double d = 0;
  char text[64];
  SQLLEN textLen = SQL_NTS;
  // Parameters are bound by address and read at each SQLExecute. The loop therefore only assigns
  // new values, and these variables must outlive the last execution. SQL_NTS in textLen makes the
  // driver find each text's length from its terminator.
  SQLBindParameter(up, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
  SQLBindParameter(up, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &d, 0, nullptr);
  SQLBindParameter(up, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, text, 0, &textLen);
  SQLBindParameter(up, 4, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &key, 0, nullptr);
  a = Clock::now();
  for (long k = 1; k <= writes; ++k) {
    // For k = 5 this positions on id 5, which is then updated to d = 10 and v = 'raw-5'.
    if (!SQL_SUCCEEDED(SQLExtendedFetch(st, SQL_FETCH_ABSOLUTE, SQLLEN(k), &fetched, &status)))
      bench::Die("raw absolute fetch: " + bench::Diagnostics(SQL_HANDLE_STMT, st));
    SQLLEN len = 0;
    SQLGetData(st, 1, SQL_C_LONG, &key, 0, &len);
    id = key;
    d = double(k) * 2;
    std::snprintf(text, sizeof text, "raw-%ld", k);
    if (!SQL_SUCCEEDED(SQLExecute(up))) bench::Die("raw update: " + bench::Diagnostics(SQL_HANDLE_STMT, up));
  }
  t.write = Seconds(a, Clock::now());
  SQLFreeStmt(up, SQL_DROP);
  SQLFreeStmt(st, SQL_DROP);
  return t;
}

// The plug-in's counterpart of RawRun. The caller must already have defined the host table [Rows],
// and table must be its number. Bindings and the clause are set before the context is opened.
RawTimes PluginRun(bench::Plugin& p, int table, long rows, long writes) {
  RawTimes t;
  const std::int32_t ctx = p.Call("QL_ContextCreate", {std::string(kTable), std::int64_t(0),
                                                        std::int64_t(0), std::int64_t(0)});
  p.Call("QL_ContextBind", {std::int64_t(ctx), std::string("id"), std::string("[Rows]Id")});
  p.Call("QL_ContextBind", {std::int64_t(ctx), std::string("d"), std::string("[Rows]D")});
  p.Call("QL_ContextBind", {std::int64_t(ctx), std::string("v"), std::string("[Rows]V")});
  p.Call("QL_ContextSetClause", {std::int64_t(ctx), std::int64_t(7), std::string("id")});
  if (p.Call("QL_ContextOpen", {std::int64_t(p.connection()), std::int64_t(ctx)}) != 1)
    bench::Die("QL_ContextOpen failed");
  auto a = Clock::now();
  const std::int32_t loaded = p.Call("QL_ContextFetchRows", {std::int64_t(ctx), std::int64_t(0)});
  t.load = Seconds(a, Clock::now());
  // The command's answer is taken as the number of rows loaded and must equal the table's full
  // count.
  if (loaded != rows) bench::Die("context load got " + std::to_string(loaded));
  a = Clock::now();
  for (long k = 1; k <= writes; ++k) {
    // Plugin::Call already exits when a command did not run; comparing with 1 also catches one
    // that ran but reported something else.
    if (p.Call("QL_ContextFetchAbsolute", {std::int64_t(ctx), std::int64_t(k)}) != 1)
      bench::Die("context absolute fetch failed");
    // Fields 2 and 3 are D and V, in the order main defines them; Id is left alone so the row
    // keeps its key. For k = 5 the row gets 15 and 'ctx-5'.
    p.host().SetField(table, 2, hostsim::Value::Real(double(k) * 3));
    p.host().SetField(table, 3, hostsim::Value::Alpha("ctx-" + std::to_string(k), 40));
    if (p.Call("QL_ContextUpdate", {std::int64_t(ctx)}) != 1) bench::Die("QL_ContextUpdate failed");
  }
  t.write = Seconds(a, Clock::now());
  p.Call("QL_ContextFree", {std::int64_t(ctx)});
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  bool shortRun = false;
  int runs = 3;
  std::string which = "all";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--short") shortRun = true;
    else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (a == "--driver" && i + 1 < argc) which = argv[++i];
  }
  const long rows = shortRun ? 2000 : 10000;
  const long writes = shortRun ? 200 : 1000;
  auto& env = quilltest::OdbcEnv::Get();
  // The list is built here from dataSource, since bench::Targets would supply the streaming data
  // sources instead.
  std::vector<bench::Target> targets;
  if (which == "all" || which == "sqlite")
    targets.push_back({quilltest::Driver::Sqlite, env.dataSource(quilltest::Driver::Sqlite)});
  if (which == "all" || which == "pg") {
    quilltest::DataSource ds = env.dataSource(quilltest::Driver::Postgres);
    if (ds) targets.push_back({quilltest::Driver::Postgres, ds});
    else std::printf("# PostgreSQL skipped: %s\n", ds.skipReason().c_str());
  }
  for (const bench::Target& target : targets) {
    const char* name = quilltest::DriverName(target.driver);
    bench::RawConnection db(target.ds);
    std::vector<double> rawLoad, rawWrite, plugLoad, plugWrite;
    for (int r = 0; r < runs; ++r) {
      CreateTable(db, target.driver, rows);
      RawTimes raw = RawRun(db, rows, writes);
      rawLoad.push_back(raw.load);
      rawWrite.push_back(raw.write);
      // Rebuilt so the plug-in does not start from rows the raw side has already changed.
      CreateTable(db, target.driver, rows);
      // Made anew in each run and destroyed at the end of the iteration, so its connection is
      // closed before the next run drops the table. Loading and connecting stay outside the
      // timings.
      bench::Plugin p(target.ds);
      const int table = p.host().CreateTable(
          "Rows", {{"Id", quill::kLongInt}, {"D", quill::kReal}, {"V", quill::kAlpha, 40}});
      RawTimes plug = PluginRun(p, table, rows, writes);
      plugLoad.push_back(plug.load);
      plugWrite.push_back(plug.write);
      // Checks the writes through the separate raw connection. Fresh rows hold 'name-...' values,
      // so only the plug-in's updates can match: 200 are expected with --short, 1,000 otherwise.
      if (db.Scalar(std::string("SELECT COUNT(*) FROM ") + kTable + " WHERE v LIKE 'ctx-%'") != writes)
        bench::Die("the context did not write every row");
    }
    // Each figure gets its own median, so the load and write values may come from different runs.
    // The printed ratios divide these medians and are not medians of per-run ratios.
    const double rl = bench::Median(rawLoad), rw = bench::Median(rawWrite);
    const double pl = bench::Median(plugLoad), pw = bench::Median(plugWrite);
    std::printf("contexts %s: load %ld rows: plug-in %.3f s, raw %.3f s, ratio %.2f\n", name, rows,
                pl, rl, pl / rl);
    std::printf("contexts %s: write %ld rows: plug-in %.3f s, raw %.3f s, ratio %.2f\n", name,
                writes, pw, rw, pw / rw);
    db.TryExec(std::string("DROP TABLE ") + kTable);
  }
  return 0;
}
