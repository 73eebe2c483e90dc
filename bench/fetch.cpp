// Fetch benchmark: a five-column result set (INTEGER, DOUBLE, VARCHAR(40),
// DATE, TEXT) fetched with QL_SelectIntoArrays into five host arrays, side by
// side with a plain loop of SQLFetch + SQLGetData into std::vectors through the
// same driver and data source. Prints the median of several runs per size and
// the ratio plug-in / raw; a child process measures the peak resident size of
// the largest plug-in fetch against the bytes the host arrays hold.
//
//   fetch [--short] [--runs N] [--driver sqlite|pg|all] [--rows N,...]
//   --short: 10^4 and 10^5 rows (CI); default: 10^5 and 10^6 rows.
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using bench::Clock;
using bench::Seconds;

const char* kTable = "bench_fetch";
const char* kSelect = "SELECT i, d, v, dt, t FROM bench_fetch ORDER BY i";

void CreateTable(bench::RawConnection& db, quilltest::Driver driver, long rows) {
  db.TryExec(std::string("DROP TABLE ") + kTable);
  db.Exec(std::string("CREATE TABLE ") + kTable +
          " (i INTEGER, d DOUBLE PRECISION, v VARCHAR(40), dt DATE, t TEXT)");
  const std::string n = std::to_string(rows);
  if (driver == quilltest::Driver::Postgres) {
    db.Exec(std::string("INSERT INTO ") + kTable +
            " SELECT g, g * 0.5, 'name-' || g, DATE '2000-01-01' + (g % 3650), "
            "'text value of row ' || g || ' with some more words in it' "
            "FROM generate_series(1, " + n + ") AS g");
  } else {
    db.Exec(std::string("INSERT INTO ") + kTable +
            " SELECT g, g * 0.5, 'name-' || g, date('2000-01-01', '+' || (g % 3650) || ' days'), "
            "'text value of row ' || g || ' with some more words in it' FROM "
            "(WITH RECURSIVE c(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM c WHERE g < " + n +
            ") SELECT g FROM c)");
  }
  const long count = db.Scalar(std::string("SELECT COUNT(*) FROM ") + kTable);
  if (count != rows) bench::Die("table setup made " + std::to_string(count) + " rows");
}

struct RawColumns {
  std::vector<std::int32_t> i;
  std::vector<double> d;
  std::vector<std::string> v;
  std::vector<SQL_DATE_STRUCT> dt;
  std::vector<std::string> t;
};

// The reference: SQLFetch + one SQLGetData per cell into vectors.
double RawFetch(bench::RawConnection& db, RawColumns* out) {
  *out = RawColumns{};
  std::vector<char> vbuf(256), tbuf(32761);
  const auto start = Clock::now();
  SQLHSTMT st;
  SQLAllocStmt(db.dbc(), &st);
  if (!SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)kSelect, SQL_NTS)))
    bench::Die("raw select: " + bench::Diagnostics(SQL_HANDLE_STMT, st));
  while (SQL_SUCCEEDED(SQLFetch(st))) {
    SQLINTEGER i = 0;
    double d = 0;
    SQL_DATE_STRUCT dt{};
    SQLLEN len = 0;
    SQLGetData(st, 1, SQL_C_LONG, &i, 0, &len);
    out->i.push_back(len == SQL_NULL_DATA ? 0 : i);
    SQLGetData(st, 2, SQL_C_DOUBLE, &d, 0, &len);
    out->d.push_back(len == SQL_NULL_DATA ? 0 : d);
    SQLGetData(st, 3, SQL_C_CHAR, vbuf.data(), SQLLEN(vbuf.size()), &len);
    out->v.emplace_back(len == SQL_NULL_DATA ? "" : vbuf.data());
    SQLGetData(st, 4, SQL_C_DATE, &dt, 0, &len);
    out->dt.push_back(dt);
    SQLGetData(st, 5, SQL_C_CHAR, tbuf.data(), SQLLEN(tbuf.size()), &len);
    out->t.emplace_back(len == SQL_NULL_DATA ? "" : tbuf.data());
  }
  SQLFreeStmt(st, SQL_DROP);
  return Seconds(start, Clock::now());
}

const std::vector<hostsim::Arg> kNames = {std::string("aI"), std::string("aD"),
                                          std::string("aV"), std::string("aDt"),
                                          std::string("aT")};

void DefineArrays(hostsim::Host& host) {
  host.DefineArray("aI", quill::kLongIntArray);
  host.DefineArray("aD", quill::kRealArray);
  host.DefineArray("aV", quill::kStringArray, 40);
  host.DefineArray("aDt", quill::kDateArray);
  host.DefineArray("aT", quill::kTextArray);
}

// The whole result through the plug-in: the 16-bit row limit (32767) makes
// the first call stop with the cursor open; calls with an empty SQL text
// continue until a call brings fewer rows than the limit.
double PluginFetch(bench::Plugin& p, long expected) {
  hostsim::Host& host = p.host();
  DefineArrays(host);
  const std::int32_t stmt = p.Call("QL_AllocStatement", {std::int64_t(p.connection())});
  const auto start = Clock::now();
  std::vector<hostsim::Arg> args = {std::int64_t(stmt), std::string(kSelect), std::int64_t(32767)};
  args.insert(args.end(), kNames.begin(), kNames.end());
  std::int32_t before = 0;
  for (;;) {
    const std::int32_t r = p.Call("QL_SelectIntoArrays", args);
    if (r != 5) bench::Die("QL_SelectIntoArrays answered " + std::to_string(r));
    const std::int32_t now = host.ArraySize("aI");
    if (now - before < 32767) break;
    before = now;
    args[1] = std::string();
  }
  const double t = Seconds(start, Clock::now());
  p.Call("QL_FreeStatement", {std::int64_t(stmt)});
  if (host.ArraySize("aI") != expected || host.ArraySize("aT") != expected)
    bench::Die("plug-in fetched " + std::to_string(host.ArraySize("aI")) + " rows, expected " +
               std::to_string(expected));
  return t;
}

void CheckSame(hostsim::Host& host, const RawColumns& raw) {
  const hostsim::ArrayValue ai = host.GetArray("aI");
  const hostsim::ArrayValue at = host.GetArray("aT");
  const hostsim::ArrayValue adt = host.GetArray("aDt");
  if (ai.count() != std::int32_t(raw.i.size())) bench::Die("row counts differ");
  for (size_t k = 0; k < raw.i.size(); k += 997) {
    if (ai.elements[k + 1].integer != raw.i[k] || at.elements[k + 1].bytes != raw.t[k] ||
        adt.elements[k + 1].date.day != raw.dt[k].day)
      bench::Die("values differ at row " + std::to_string(k + 1));
  }
}

// Bytes the host arrays hold after a fetch of `rows` rows: element storage of
// the five arrays plus the characters of the text elements.
double ArrayBytes(hostsim::Host& host, long rows) {
  double bytes = double(rows + 1) * (4 + 8 + 41 + 6 + sizeof(quill::TextArrayElement));
  const hostsim::ArrayValue at = host.GetArray("aT");
  for (const auto& e : at.elements) bytes += double(e.bytes.size());
  return bytes;
}

// Child process: one plug-in fetch of `rows` from the parent's data source
// (its ODBC configuration comes through the environment), printing the
// resident size before the fetch, the peak during it and the array bytes.
int MemoryChild(long rows) {
  quilltest::DataSource ds;
  const char* dsn = std::getenv("QUILL_BENCH_DSN");
  if (!dsn) return 1;
  ds.dsn = dsn;
  if (const char* u = std::getenv("QUILL_BENCH_UID")) ds.user = u;
  if (const char* w = std::getenv("QUILL_BENCH_PWD")) ds.password = w;
  // The parent's ODBC configuration (the test support may have written one of
  // its own for this process at start).
  if (const char* v = std::getenv("QUILL_BENCH_ODBCSYSINI")) setenv("ODBCSYSINI", v, 1);
  if (const char* v = std::getenv("QUILL_BENCH_ODBCINI")) setenv("ODBCINI", v, 1);
  bench::Plugin p(ds);
  const long baseline = bench::StatusKb("VmRSS");
  const bool reset = bench::ResetPeakRss();
  PluginFetch(p, rows);
  const long peak = bench::StatusKb("VmHWM");
  std::printf("%ld %ld %.0f %d\n", baseline, peak, ArrayBytes(p.host(), rows), reset ? 1 : 0);
  return 0;
}

void MeasureMemory(const char* self, const char* name, const quilltest::DataSource& ds, long rows) {
  setenv("QUILL_BENCH_DSN", ds.dsn.c_str(), 1);
  setenv("QUILL_BENCH_UID", ds.user.c_str(), 1);
  setenv("QUILL_BENCH_PWD", ds.password.c_str(), 1);
  if (const char* v = std::getenv("ODBCSYSINI")) setenv("QUILL_BENCH_ODBCSYSINI", v, 1);
  if (const char* v = std::getenv("ODBCINI")) setenv("QUILL_BENCH_ODBCINI", v, 1);
  const std::string cmd = std::string(self) + " --memory-child " + std::to_string(rows);
  FILE* f = popen(cmd.c_str(), "r");
  unsetenv("QUILL_BENCH_PWD");
  if (!f) return;
  long baseline = 0, peak = 0;
  double bytes = 0;
  int reset = 0;
  char line[512];
  bool got = false;
  while (std::fgets(line, sizeof line, f)) {
    if (line[0] == '#') continue;
    got = std::sscanf(line, "%ld %ld %lf %d", &baseline, &peak, &bytes, &reset) == 4;
  }
  pclose(f);
  if (!got) {
    std::printf("%-8s memory: the child process failed\n", name);
    return;
  }
  // Without a peak reset the growth is measured from zero (an upper bound).
  const double growth = (double(peak) - double(reset ? baseline : 0)) * 1024.0;
  std::printf("%-8s memory %ld rows: array data %.1f MiB, peak RSS %.1f MiB (before the fetch "
              "%.1f MiB); growth during the fetch %.1f MiB = %.2fx data, whole peak = %.2fx data\n",
              name, rows, bytes / 1048576.0, peak / 1024.0, baseline / 1024.0, growth / 1048576.0,
              growth / bytes, peak * 1024.0 / bytes);
}

}  // namespace

int main(int argc, char** argv) {
  bool shortMode = false;
  int runs = 0;
  std::string which = "all";
  std::vector<long> sizes;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--memory-child" && a + 1 < argc) return MemoryChild(std::atol(argv[a + 1]));
    if (arg == "--short") shortMode = true;
    else if (arg == "--runs" && a + 1 < argc) runs = std::atoi(argv[++a]);
    else if (arg == "--driver" && a + 1 < argc) which = argv[++a];
    else if (arg == "--rows" && a + 1 < argc) {
      for (char* s = argv[++a]; *s;) {
        sizes.push_back(std::strtol(s, &s, 10));
        if (*s == ',') ++s;
      }
    } else {
      std::fprintf(stderr, "usage: fetch [--short] [--runs N] [--driver sqlite|pg|all] [--rows N,...]\n");
      return 2;
    }
  }
  if (sizes.empty()) sizes = shortMode ? std::vector<long>{10000, 100000} : std::vector<long>{100000, 1000000};
  if (runs <= 0) runs = shortMode ? 3 : 5;

  std::vector<bench::Target> targets = bench::Targets(which);
  std::printf("fetch benchmark: %d runs per size, medians in seconds\n", runs);
  for (const bench::Target& target : targets) {
    const char* name = quilltest::DriverName(target.driver);
    bench::RawConnection db(target.ds);
    bench::Plugin p(target.ds);
    std::vector<double> perRow;
    for (long rows : sizes) {
      CreateTable(db, target.driver, rows);
      std::vector<double> raw, plugin;
      RawColumns columns;
      for (int r = 0; r < runs; ++r) {
        // Alternate the order so that caches favour neither side.
        if (r % 2 == 0) {
          raw.push_back(RawFetch(db, &columns));
          plugin.push_back(PluginFetch(p, rows));
        } else {
          plugin.push_back(PluginFetch(p, rows));
          raw.push_back(RawFetch(db, &columns));
        }
      }
      CheckSame(p.host(), columns);
      const double mr = bench::Median(raw), mp = bench::Median(plugin);
      perRow.push_back(mp / double(rows));
      std::printf("%-8s %8ld rows  raw %.3f s  plug-in %.3f s  ratio %.2f  (plug-in %.2f us/row)\n",
                  name, rows, mr, mp, mp / mr, 1e6 * mp / double(rows));
      std::fflush(stdout);
    }
    if (perRow.size() >= 2)
      std::printf("%-8s per-row time %ld -> %ld rows: x%.2f (1.00 is linear)\n", name, sizes.front(),
                  sizes.back(), perRow.back() / perRow.front());
    // Peak memory of the largest size, measured in a fresh process.
    MeasureMemory(argv[0], name, target.ds, sizes.back());
    db.TryExec(std::string("DROP TABLE ") + kTable);
  }
  return 0;
}
