// Fetch benchmark: result sets of several shapes fetched with
// QL_SelectIntoArrays into host arrays, side by side in one process with two
// hand-written loops through the same driver and data source:
//   raw cell   SQLFetch + one SQLGetData per cell, with the plug-in's buffer
//              sizes (256 bytes for short character columns, 32761 for long);
//   raw block  columns bound with SQLBindCol, rowsets of up to 1000 rows with
//              SQL_ATTR_ROW_ARRAY_SIZE + SQLFetchScroll (long columns bound at
//              256 bytes: the values of these tables are shorter).
// The three run in interleaved rounds (their order rotates every round); the
// figures are medians of the time spent in the fetch calls, and the ratios
// plug-in / raw cell and raw block / raw cell. The SELECTs have no ORDER BY:
// sorting would add the same time to every side and hide part of the gap.
// A child process measures the peak resident size of one plug-in fetch of
// each shape against the bytes the host arrays hold.
//
//   fetch [--short] [--rounds N] [--driver sqlite|pg|all] [--shape NAME,...]
//         [--scale F] [--no-memory]
//   shapes: five (INTEGER, DOUBLE, VARCHAR(40), DATE, TEXT; 100k rows),
//           one (1 INTEGER; 1M rows), wide (20 mixed columns; 50k rows).
//   --short: a tenth of the rows and 3 rounds (CI); default 21 rounds.
//   --scale: multiplies the row counts.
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

// One column of a shape: how it is made and what reads it.
struct Column {
  const char* name;
  const char* sqlType;
  const char* sqliteValue;  // expression of g (the row number)
  const char* pgValue;
  quill::ValueKind arrayKind;
  int width;            // string arrays
  SQLSMALLINT cType;    // the plug-in's C type for this column and array
  SQLLEN cellBuffer;    // the plug-in's buffer size
  SQLLEN blockBuffer;   // the raw block loop's buffer size
};

constexpr SQLLEN kShortText = 256, kLongText = 32761;

const Column kInt{"i", "INTEGER", "g", "g", quill::kLongIntArray, 0, SQL_C_LONG, 4, 4};
const Column kDouble{"d", "DOUBLE PRECISION", "g * 0.5", "g * 0.5", quill::kRealArray, 0,
                     SQL_C_DOUBLE, 8, 8};
const Column kName{"v", "VARCHAR(40)", "'name-' || g", "'name-' || g", quill::kStringArray, 40,
                   SQL_C_CHAR, kShortText, 41};
const Column kDate{"dt", "DATE", "date('2000-01-01', '+' || (g % 3650) || ' days')",
                   "DATE '2000-01-01' + (g % 3650)", quill::kDateArray, 0, SQL_C_DATE, 6, 6};
const Column kText{"t", "TEXT", "'text value of row ' || g || ' with some more words in it'",
                   "'text value of row ' || g || ' with some more words in it'",
                   quill::kTextArray, 0, SQL_C_CHAR, kLongText, kShortText};

struct Shape {
  std::string name;
  long rows;
  std::vector<Column> columns;
};

// Twenty columns: integers, reals, short strings, dates, small integers and
// texts from VARCHAR(60) columns (all of bounded size).
std::vector<Column> WideColumns() {
  static const char* kNames[20] = {"c01", "c02", "c03", "c04", "c05", "c06", "c07",
                                   "c08", "c09", "c10", "c11", "c12", "c13", "c14",
                                   "c15", "c16", "c17", "c18", "c19", "c20"};
  std::vector<Column> out;
  const Column smallInt{"", "SMALLINT", "g % 30000", "g % 30000", quill::kIntegerArray, 0,
                        SQL_C_SHORT, 2, 2};
  const Column shortName{"", "VARCHAR(20)", "'n' || (g * 7)", "'n' || (g * 7)",
                         quill::kStringArray, 20, SQL_C_CHAR, kShortText, 21};
  const Column note{"", "VARCHAR(60)", "'note ' || g || ' of the wide table'",
                    "'note ' || g || ' of the wide table'", quill::kTextArray, 0, SQL_C_CHAR,
                    kShortText, 61};
  const Column* pattern[20] = {&kInt,   &kDouble,   &kName, &kDate, &kInt,      &smallInt, &note,
                               &kDouble, &shortName, &kInt,  &kDate, &kDouble,   &shortName,
                               &kInt,   &smallInt,  &note,  &kDate, &shortName, &kDouble, &kInt};
  for (int k = 0; k < 20; ++k) {
    Column c = *pattern[k];
    c.name = kNames[k];
    out.push_back(c);
  }
  return out;
}

std::vector<Shape> AllShapes(double scale) {
  auto rows = [scale](long n) { return long(double(n) * scale + 0.5); };
  return {{"five", rows(100000), {kInt, kDouble, kName, kDate, kText}},
          {"one", rows(1000000), {kInt}},
          {"wide", rows(50000), WideColumns()}};
}

std::string TableName(const Shape& s) { return "bench_fetch_" + s.name; }

std::string SelectOf(const Shape& s) {
  std::string sql = "SELECT ";
  for (size_t k = 0; k < s.columns.size(); ++k) {
    if (k) sql += ", ";
    sql += s.columns[k].name;
  }
  return sql + " FROM " + TableName(s);
}

void CreateTable(bench::RawConnection& db, quilltest::Driver driver, const Shape& s) {
  const std::string table = TableName(s);
  db.TryExec("DROP TABLE " + table);
  std::string create = "CREATE TABLE " + table + " (", values;
  for (size_t k = 0; k < s.columns.size(); ++k) {
    const Column& c = s.columns[k];
    if (k) create += ", ", values += ", ";
    create += std::string(c.name) + " " + c.sqlType;
    values += driver == quilltest::Driver::Postgres ? c.pgValue : c.sqliteValue;
  }
  db.Exec(create + ")");
  const std::string n = std::to_string(s.rows);
  if (driver == quilltest::Driver::Postgres) {
    db.Exec("INSERT INTO " + table + " SELECT " + values + " FROM generate_series(1, " + n +
            ") AS g");
  } else {
    db.Exec("INSERT INTO " + table + " SELECT " + values +
            " FROM (WITH RECURSIVE c(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM c WHERE g < " +
            n + ") SELECT g FROM c)");
  }
  const long count = db.Scalar("SELECT COUNT(*) FROM " + table);
  if (count != s.rows) bench::Die("table setup made " + std::to_string(count) + " rows");
}

// What the raw loops keep of a column: fixed-size values back to back, or
// strings.
struct RawColumn {
  std::vector<char> fixed;
  std::vector<std::string> text;
  void Clear() {
    fixed.clear();
    text.clear();
  }
  void Add(const Column& c, const char* buffer, SQLLEN length) {
    if (c.cType == SQL_C_CHAR) {
      text.emplace_back(length == SQL_NULL_DATA ? "" : buffer);
    } else {
      fixed.insert(fixed.end(), buffer, buffer + c.cellBuffer);
    }
  }
  size_t Count(const Column& c) const {
    return c.cType == SQL_C_CHAR ? text.size() : fixed.size() / size_t(c.cellBuffer);
  }
};

SQLHSTMT RawExecute(bench::RawConnection& db, const std::string& sql) {
  SQLHSTMT st;
  SQLAllocStmt(db.dbc(), &st);
  if (!SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS)))
    bench::Die("raw select: " + bench::Diagnostics(SQL_HANDLE_STMT, st));
  return st;
}

double RawCellFetch(bench::RawConnection& db, const Shape& s, std::vector<RawColumn>* out) {
  out->assign(s.columns.size(), RawColumn{});
  std::vector<std::vector<char>> buffers;
  for (const Column& c : s.columns) buffers.emplace_back(size_t(c.cellBuffer), '\0');
  const auto start = Clock::now();
  SQLHSTMT st = RawExecute(db, SelectOf(s));
  while (SQL_SUCCEEDED(SQLFetch(st))) {
    for (size_t k = 0; k < s.columns.size(); ++k) {
      const Column& c = s.columns[k];
      SQLLEN length = 0;
      SQLGetData(st, SQLUSMALLINT(k + 1), c.cType, buffers[k].data(), c.cellBuffer, &length);
      (*out)[k].Add(c, buffers[k].data(), length);
    }
  }
  SQLFreeStmt(st, SQL_DROP);
  return Seconds(start, Clock::now());
}

double RawBlockFetch(bench::RawConnection& db, const Shape& s, std::vector<RawColumn>* out) {
  constexpr SQLULEN kRowset = 1000;
  out->assign(s.columns.size(), RawColumn{});
  std::vector<std::vector<char>> buffers;
  std::vector<std::vector<SQLLEN>> lengths(s.columns.size(), std::vector<SQLLEN>(kRowset));
  for (const Column& c : s.columns) buffers.emplace_back(size_t(c.blockBuffer) * kRowset, '\0');
  const auto start = Clock::now();
  SQLHSTMT st = RawExecute(db, SelectOf(s));
  SQLULEN fetched = 0;
  SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowset, 0);
  SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  for (size_t k = 0; k < s.columns.size(); ++k) {
    const Column& c = s.columns[k];
    SQLBindCol(st, SQLUSMALLINT(k + 1), c.cType, buffers[k].data(), c.blockBuffer,
               lengths[k].data());
  }
  while (SQL_SUCCEEDED(SQLFetchScroll(st, SQL_FETCH_NEXT, 0))) {
    for (size_t k = 0; k < s.columns.size(); ++k) {
      const Column& c = s.columns[k];
      for (SQLULEN r = 0; r < fetched; ++r)
        (*out)[k].Add(c, buffers[k].data() + r * size_t(c.blockBuffer), lengths[k][r]);
    }
  }
  SQLFreeStmt(st, SQL_DROP);
  return Seconds(start, Clock::now());
}

std::string ArrayName(size_t k) { return "a" + std::to_string(k + 1); }

void DefineArrays(hostsim::Host& host, const Shape& s) {
  for (size_t k = 0; k < s.columns.size(); ++k)
    host.DefineArray(ArrayName(k), s.columns[k].arrayKind, s.columns[k].width);
}

// The whole result through the plug-in: the 16-bit row limit (32767) makes a
// call stop with the cursor open; calls with an empty SQL text continue until
// one brings fewer rows than the limit.
double PluginFetch(bench::Plugin& p, const Shape& s) {
  hostsim::Host& host = p.host();
  DefineArrays(host, s);
  const std::int32_t stmt = p.Call("QL_AllocStatement", {std::int64_t(p.connection())});
  std::vector<hostsim::Arg> args = {std::int64_t(stmt), SelectOf(s), std::int64_t(32767)};
  for (size_t k = 0; k < s.columns.size(); ++k) args.emplace_back(ArrayName(k));
  const std::string first = ArrayName(0);
  const auto start = Clock::now();
  std::int32_t before = 0;
  for (;;) {
    const std::int32_t r = p.Call("QL_SelectIntoArrays", args);
    if (r != std::int32_t(s.columns.size()))
      bench::Die("QL_SelectIntoArrays answered " + std::to_string(r));
    const std::int32_t now = host.ArraySize(first);
    if (now - before < 32767) break;
    before = now;
    args[1] = std::string();
  }
  const double t = Seconds(start, Clock::now());
  p.Call("QL_FreeStatement", {std::int64_t(stmt)});
  for (size_t k = 0; k < s.columns.size(); ++k) {
    if (host.ArraySize(ArrayName(k)) != s.rows)
      bench::Die("plug-in fetched " + std::to_string(host.ArraySize(ArrayName(k))) +
                 " rows into " + ArrayName(k) + ", expected " + std::to_string(s.rows));
  }
  return t;
}

// The plug-in's arrays against the raw cell loop's values, every 997th row.
void CheckSame(hostsim::Host& host, const Shape& s, const std::vector<RawColumn>& raw,
               const char* what) {
  for (size_t k = 0; k < s.columns.size(); ++k) {
    const Column& c = s.columns[k];
    if (raw[k].Count(c) != size_t(s.rows)) bench::Die(std::string(what) + ": row counts differ");
    const hostsim::ArrayValue a = host.GetArray(ArrayName(k));
    for (long r = 0; r < s.rows; r += 997) {
      const hostsim::Value& e = a.elements[size_t(r) + 1];
      bool same = true;
      const char* fixed = raw[k].fixed.data() + size_t(r) * size_t(c.cellBuffer);
      switch (c.arrayKind) {
        case quill::kLongIntArray: {
          SQLINTEGER v;
          std::memcpy(&v, fixed, 4);
          same = e.integer == v;
          break;
        }
        case quill::kIntegerArray: {
          SQLSMALLINT v;
          std::memcpy(&v, fixed, 2);
          same = e.integer == v;
          break;
        }
        case quill::kRealArray: {
          double v;
          std::memcpy(&v, fixed, 8);
          same = e.number == v;
          break;
        }
        case quill::kDateArray: {
          SQL_DATE_STRUCT v;
          std::memcpy(&v, fixed, sizeof v);
          same = e.date.day == v.day && e.date.month == v.month && e.date.year == v.year;
          break;
        }
        default:
          same = e.bytes == raw[k].text[size_t(r)].substr(0, c.width ? size_t(c.width) : 32760);
      }
      if (!same)
        bench::Die(std::string(what) + ": values differ at row " + std::to_string(r + 1) +
                   " of " + ArrayName(k));
    }
  }
}

// Bytes the host arrays hold: element storage plus the characters of texts.
double ArrayBytes(hostsim::Host& host, const Shape& s) {
  double bytes = 0;
  for (size_t k = 0; k < s.columns.size(); ++k) {
    const Column& c = s.columns[k];
    double element = 0;
    switch (c.arrayKind) {
      case quill::kLongIntArray: element = 4; break;
      case quill::kIntegerArray: element = 2; break;
      case quill::kRealArray: element = host.ExtendedReals() ? 10 : 8; break;
      case quill::kDateArray: element = 6; break;
      case quill::kStringArray: element = c.width + 1; break;
      default: element = sizeof(quill::TextArrayElement);
    }
    bytes += double(s.rows + 1) * element;
    if (c.arrayKind == quill::kTextArray) {
      for (const auto& e : host.GetArray(ArrayName(k)).elements) bytes += double(e.bytes.size());
    }
  }
  return bytes;
}

// Child process: one plug-in fetch of a shape from the parent's data source
// (its ODBC configuration comes through the environment), printing the
// resident size before the fetch, the peak during it and the array bytes.
int MemoryChild(const std::string& shapeName, double scale) {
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
  for (const Shape& s : AllShapes(scale)) {
    if (s.name != shapeName) continue;
    bench::Plugin p(ds);
    const long baseline = bench::StatusKb("VmRSS");
    const bool reset = bench::ResetPeakRss();
    PluginFetch(p, s);
    const long peak = bench::StatusKb("VmHWM");
    std::printf("%ld %ld %.0f %d\n", baseline, peak, ArrayBytes(p.host(), s), reset ? 1 : 0);
    return 0;
  }
  return 1;
}

void MeasureMemory(const char* self, const char* driver, const quilltest::DataSource& ds,
                   const Shape& s, double scale) {
  setenv("QUILL_BENCH_DSN", ds.dsn.c_str(), 1);
  setenv("QUILL_BENCH_UID", ds.user.c_str(), 1);
  setenv("QUILL_BENCH_PWD", ds.password.c_str(), 1);
  if (const char* v = std::getenv("ODBCSYSINI")) setenv("QUILL_BENCH_ODBCSYSINI", v, 1);
  if (const char* v = std::getenv("ODBCINI")) setenv("QUILL_BENCH_ODBCINI", v, 1);
  char scaleText[32];
  std::snprintf(scaleText, sizeof scaleText, "%.6g", scale);
  const std::string cmd =
      std::string(self) + " --memory-child " + s.name + " --scale " + scaleText;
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
    std::printf("%-8s %-5s memory: the child process failed\n", driver, s.name.c_str());
    return;
  }
  // Without a peak reset the growth is measured from zero (an upper bound).
  const double growth = (double(peak) - double(reset ? baseline : 0)) * 1024.0;
  std::printf("%-8s %-5s memory %ld rows: array data %.1f MiB, peak growth during the fetch "
              "%.1f MiB = %.2fx the array data (peak RSS %.1f MiB, before %.1f MiB)\n",
              driver, s.name.c_str(), s.rows, bytes / 1048576.0, growth / 1048576.0,
              growth / bytes, peak / 1024.0, baseline / 1024.0);
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t comma = text.find(',', at);
    out.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool shortMode = false, memory = true;
  int rounds = 0;
  double scale = 0;
  std::string which = "all", shapeList = "five,one,wide", memoryChild;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--memory-child" && a + 1 < argc) memoryChild = argv[++a];
    else if (arg == "--short") shortMode = true;
    else if (arg == "--rounds" && a + 1 < argc) rounds = std::atoi(argv[++a]);
    else if (arg == "--driver" && a + 1 < argc) which = argv[++a];
    else if (arg == "--shape" && a + 1 < argc) shapeList = argv[++a];
    else if (arg == "--scale" && a + 1 < argc) scale = std::atof(argv[++a]);
    else if (arg == "--no-memory") memory = false;
    else {
      std::fprintf(stderr,
                   "usage: fetch [--short] [--rounds N] [--driver sqlite|pg|all] "
                   "[--shape five,one,wide] [--scale F] [--no-memory]\n");
      return 2;
    }
  }
  if (scale <= 0) scale = shortMode ? 0.1 : 1.0;
  if (!memoryChild.empty()) return MemoryChild(memoryChild, scale);
  if (rounds <= 0) rounds = shortMode ? 3 : 21;
  const std::vector<std::string> wanted = SplitList(shapeList);

  std::vector<bench::Target> targets = bench::Targets(which);
  std::printf("fetch benchmark: %d interleaved rounds, medians of the fetch time in seconds\n",
              rounds);
  for (const bench::Target& target : targets) {
    const char* driver = quilltest::DriverName(target.driver);
    bench::RawConnection db(target.ds);
    bench::Plugin p(target.ds);
    for (const Shape& s : AllShapes(scale)) {
      if (std::find(wanted.begin(), wanted.end(), s.name) == wanted.end()) continue;
      CreateTable(db, target.driver, s);
      std::vector<double> cell, block, plugin;
      std::vector<RawColumn> cellValues, blockValues;
      for (int r = 0; r < rounds; ++r) {
        // The order rotates so that caches and the driver's state favour no side.
        for (int k = 0; k < 3; ++k) {
          switch ((r + k) % 3) {
            case 0: cell.push_back(RawCellFetch(db, s, &cellValues)); break;
            case 1: block.push_back(RawBlockFetch(db, s, &blockValues)); break;
            default: plugin.push_back(PluginFetch(p, s)); break;
          }
        }
      }
      CheckSame(p.host(), s, cellValues, "plug-in");
      CheckSame(p.host(), s, blockValues, "raw block");
      const double mc = bench::Median(cell), mb = bench::Median(block), mp = bench::Median(plugin);
      std::printf("%-8s %-5s %8ld rows x %2zu columns  raw cell %.3f s  raw block %.3f s  "
                  "plug-in %.3f s  plug-in/cell %.2f  plug-in/block %.2f  block/cell %.2f\n",
                  driver, s.name.c_str(), s.rows, s.columns.size(), mc, mb, mp, mp / mc, mp / mb,
                  mb / mc);
      std::fflush(stdout);
      if (memory) MeasureMemory(argv[0], driver, target.ds, s, scale);
      std::fflush(stdout);
      db.TryExec("DROP TABLE " + TableName(s));
    }
  }
  return 0;
}
