// Insert benchmark: rows of (INTEGER, DOUBLE, VARCHAR(40), DATE, TEXT) through
// a prepared INSERT with five parameters bound to host variables
// (QL_BindParameter, then QL_Execute per row, one transaction), side by side
// with raw ODBC doing the same with SQLBindParameter on bound buffers, through
// the same driver and data source. The plug-in runs once with values sent as
// text and once with native C types. The same host loop with the execute left
// out (the host setting its variables) is timed too: the plug-in's part is the
// plug-in total minus that loop, and its ratio to the raw loop is printed.
// The four run in interleaved rounds (the order rotates); medians.
//
//   insert [--short] [--runs N] [--driver sqlite|pg|all] [--rows N]
//   --short: 10^4 rows, 3 rounds (CI); default: 10^5 rows, 11 rounds.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using bench::Clock;
using bench::Seconds;

const char* kInsert = "INSERT INTO bench_insert (i, d, v, dt, t) VALUES (?, ?, ?, ?, ?)";

void ResetTable(bench::RawConnection& db) {
  db.TryExec("DROP TABLE bench_insert");
  db.Exec("CREATE TABLE bench_insert (i INTEGER, d DOUBLE PRECISION, v VARCHAR(40), dt DATE, t TEXT)");
}

std::string Name(long i) { return "name-" + std::to_string(i); }
std::string Text(long i) { return "text value of row " + std::to_string(i) + " with some more words in it"; }
void DateOf(long i, int* y, int* m, int* d) {
  *y = 2000 + int(i % 20);
  *m = 1 + int(i % 12);
  *d = 1 + int(i % 28);
}

double RawInsert(bench::RawConnection& db, long rows) {
  SQLHSTMT st;
  SQLAllocStmt(db.dbc(), &st);
  SQLSetConnectOption(db.dbc(), SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF);
  const auto start = Clock::now();
  if (!SQL_SUCCEEDED(SQLPrepare(st, (SQLCHAR*)kInsert, SQL_NTS)))
    bench::Die("raw prepare: " + bench::Diagnostics(SQL_HANDLE_STMT, st));
  SQLINTEGER iv = 0;
  double dv = 0;
  char vbuf[64];
  SQL_DATE_STRUCT dt{};
  std::vector<char> tbuf(32761);
  SQLLEN nts = SQL_NTS, vlen = SQL_NTS, tlen = SQL_NTS;
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &iv, 0, nullptr);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &dv, 0, nullptr);
  SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, vbuf, sizeof vbuf, &vlen);
  SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_DATE, SQL_DATE, 10, 0, &dt, 0, nullptr);
  SQLBindParameter(st, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 32760, 0, tbuf.data(),
                   SQLLEN(tbuf.size()), &tlen);
  (void)nts;
  for (long i = 1; i <= rows; ++i) {
    iv = SQLINTEGER(i);
    dv = double(i) * 0.5;
    std::snprintf(vbuf, sizeof vbuf, "%s", Name(i).c_str());
    int y, m, d;
    DateOf(i, &y, &m, &d);
    dt.year = SQLSMALLINT(y);
    dt.month = SQLUSMALLINT(m);
    dt.day = SQLUSMALLINT(d);
    const std::string t = Text(i);
    std::memcpy(tbuf.data(), t.c_str(), t.size() + 1);
    if (!SQL_SUCCEEDED(SQLExecute(st)))
      bench::Die("raw execute: " + bench::Diagnostics(SQL_HANDLE_STMT, st));
  }
  SQLTransact(SQL_NULL_HENV, db.dbc(), SQL_COMMIT);
  const double seconds = Seconds(start, Clock::now());
  SQLFreeStmt(st, SQL_DROP);
  SQLSetConnectOption(db.dbc(), SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON);
  return seconds;
}

// Sets the host variables of row i as the insert loop does.
void SetRowVariables(hostsim::Host& host, long i) {
  host.SetVariable("vI", hostsim::Value::Long(std::int32_t(i)));
  host.SetVariable("vD", hostsim::Value::Real(double(i) * 0.5));
  host.SetVariable("vV", hostsim::Value::String(Name(i), 40));
  int y, m, d;
  DateOf(i, &y, &m, &d);
  host.SetVariable("vDt", hostsim::Value::Date(y, m, d));
  host.SetVariable("vT", hostsim::Value::Text(Text(i)));
}

// The host method of PluginInsert with the execute left out.
double HostLoop(bench::Plugin& p, long rows) {
  hostsim::Host& host = p.host();
  const auto start = Clock::now();
  for (long i = 1; i <= rows; ++i) SetRowVariables(host, i);
  return Seconds(start, Clock::now());
}

double PluginInsert(bench::Plugin& p, long rows, int native) {
  hostsim::Host& host = p.host();
  const std::int64_t cnx = p.connection();
  host.SetVariable("vI", hostsim::Value::Long(0));
  host.SetVariable("vD", hostsim::Value::Real(0));
  host.SetVariable("vV", hostsim::Value::String("", 40));
  host.SetVariable("vDt", hostsim::Value::Date(2000, 1, 1));
  host.SetVariable("vT", hostsim::Value::Text(""));
  p.Call("QL_SetConnectOption", {cnx, std::int64_t(SQL_AUTOCOMMIT), std::string("0")});
  const auto start = Clock::now();
  const std::int32_t stmt = p.Call("QL_AllocStatement", {cnx});
  if (p.Call("QL_Prepare", {std::int64_t(stmt), std::string(kInsert)}) != 1)
    bench::Die("QL_Prepare failed");
  const char* names[] = {"vI", "vD", "vV", "vDt", "vT"};
  for (int n = 1; n <= 5; ++n) {
    if (p.Call("QL_BindParameter", {std::int64_t(stmt), std::int64_t(n), std::string(names[n - 1]),
                                    std::int64_t(SQL_PARAM_INPUT), std::int64_t(native)}) != 1)
      bench::Die("QL_BindParameter " + std::to_string(n) + " failed");
  }
  const std::vector<hostsim::Arg> exec = {std::int64_t(stmt)};
  for (long i = 1; i <= rows; ++i) {
    SetRowVariables(host, i);
    if (p.Call("QL_Execute", exec) != 1) bench::Die("QL_Execute failed at row " + std::to_string(i));
  }
  p.Call("QL_Transact", {cnx, std::int64_t(0), std::int64_t(SQL_COMMIT)});
  const double seconds = Seconds(start, Clock::now());
  p.Call("QL_FreeStatement", {std::int64_t(stmt)});
  p.Call("QL_SetConnectOption", {cnx, std::int64_t(SQL_AUTOCOMMIT), std::string("1")});
  return seconds;
}

void CheckRows(bench::RawConnection& db, long rows) {
  if (db.Scalar("SELECT COUNT(*) FROM bench_insert") != rows) bench::Die("row count differs");
  if (db.Scalar("SELECT COUNT(*) FROM bench_insert WHERE v = 'name-7' AND i = 7") != 1)
    bench::Die("row 7 differs");
}

}  // namespace

int main(int argc, char** argv) {
  bool shortMode = false;
  int runs = 0;
  long rows = 0;
  std::string which = "all";
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--short") shortMode = true;
    else if (arg == "--runs" && a + 1 < argc) runs = std::atoi(argv[++a]);
    else if (arg == "--driver" && a + 1 < argc) which = argv[++a];
    else if (arg == "--rows" && a + 1 < argc) rows = std::atol(argv[++a]);
    else {
      std::fprintf(stderr, "usage: insert [--short] [--runs N] [--driver sqlite|pg|all] [--rows N]\n");
      return 2;
    }
  }
  if (rows <= 0) rows = shortMode ? 10000 : 100000;
  if (runs <= 0) runs = shortMode ? 3 : 11;

  std::printf("insert benchmark: %ld rows, %d runs, medians in seconds\n", rows, runs);
  for (const bench::Target& target : bench::Targets(which)) {
    const char* name = quilltest::DriverName(target.driver);
    bench::RawConnection db(target.ds);
    bench::Plugin p(target.ds);
    std::vector<double> raw, text, native, loop;
    for (int r = 0; r < runs; ++r) {
      for (int k = 0; k < 4; ++k) {
        switch ((r + k) % 4) {
          case 0:
            ResetTable(db);
            raw.push_back(RawInsert(db, rows));
            CheckRows(db, rows);
            break;
          case 1:
            ResetTable(db);
            text.push_back(PluginInsert(p, rows, 0));
            CheckRows(db, rows);
            break;
          case 2:
            ResetTable(db);
            native.push_back(PluginInsert(p, rows, 1));
            CheckRows(db, rows);
            break;
          default:
            loop.push_back(HostLoop(p, rows));
        }
      }
    }
    const double mr = bench::Median(raw), mt = bench::Median(text), mn = bench::Median(native);
    const double ml = bench::Median(loop);
    std::printf("%-8s raw %.3f s  host loop without execute %.3f s (%.2fx raw)\n", name, mr, ml,
                ml / mr);
    std::printf("%-8s plug-in as text %.3f s (total %.2fx raw, plug-in part %.2fx raw)  "
                "plug-in native %.3f s (total %.2fx raw, plug-in part %.2fx raw)\n",
                name, mt, mt / mr, (mt - ml) / mr, mn, mn / mr, (mn - ml) / mr);
    std::fflush(stdout);
    db.TryExec("DROP TABLE bench_insert");
  }
  return 0;
}
