// Statement ID benchmark: 32,767 statements (the whole statement table)
// allocated with QL_AllocStatement and then freed, newest first, with
// QL_FreeStatement through the plug-in, side by side with a plain loop of
// SQLAllocStmt and SQLFreeStmt(SQL_DROP) through the same driver and data
// source (SQLite), the two sides taking turns. Prints the medians of each
// side and the ratio plug-in / raw.
//
// The driver manager keeps every statement and descriptor of the process in
// linked lists and walks them when a statement is allocated or dropped, so
// both sides take time that grows faster than the number of open statements
// (minutes for 32,767). The ID tables' own share is therefore also timed
// alone: the same registrations, look-ups and releases (RegisterStatement,
// FindStatement, FreeStatementEntry) on records made here, without ODBC, at
// an eighth of the capacity and at the capacity; their per-statement times
// stay equal when each step costs O(1).
//
//   id_tables [--short] [--runs N] [--count N]
//   --short: 3 runs, 4,096 statements through ODBC (CI); default: 1 run of
//   32,767. --count: statements through ODBC per run (at most 32767).
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "odbc/id_tables.h"

namespace {

using bench::Clock;
using bench::Seconds;

constexpr long kTableCapacity = 32767;

struct Times {
  double alloc = 0;
  double free = 0;
  double total() const { return alloc + free; }
};

Times RawLoop(bench::RawConnection& db, long count) {
  std::vector<SQLHSTMT> statements(static_cast<size_t>(count));
  Times t;
  auto start = Clock::now();
  for (long i = 0; i < count; ++i) {
    if (!SQL_SUCCEEDED(SQLAllocStmt(db.dbc(), &statements[size_t(i)])))
      bench::Die("SQLAllocStmt " + std::to_string(i + 1) + ": " +
                 bench::Diagnostics(SQL_HANDLE_DBC, db.dbc()));
  }
  auto middle = Clock::now();
  for (long i = count - 1; i >= 0; --i) SQLFreeStmt(statements[size_t(i)], SQL_DROP);
  auto end = Clock::now();
  t.alloc = Seconds(start, middle);
  t.free = Seconds(middle, end);
  return t;
}

// Allocates `count` statements, checks that they got the IDs 1001 and up,
// then frees them in the order they were allocated.
Times PluginLoop(bench::Plugin& p, long count) {
  std::vector<std::int32_t> ids(static_cast<size_t>(count));
  const std::vector<hostsim::Arg> connection = {std::int64_t(p.connection())};
  Times t;
  auto start = Clock::now();
  for (long i = 0; i < count; ++i) ids[size_t(i)] = p.Call("QL_AllocStatement", connection);
  auto middle = Clock::now();
  for (long i = count - 1; i >= 0; --i) p.Call("QL_FreeStatement", {std::int64_t(ids[size_t(i)])});
  auto end = Clock::now();
  for (long i = 0; i < count; ++i) {
    if (ids[size_t(i)] != 1001 + i)
      bench::Die("allocation " + std::to_string(i + 1) + " answered " +
                 std::to_string(ids[size_t(i)]));
  }
  t.alloc = Seconds(start, middle);
  t.free = Seconds(middle, end);
  return t;
}

// The ID tables alone: `count` statements registered on one connection
// record, each looked up by its ID, then freed newest first.
Times TablesLoop(long count) {
  if (!quill::CreateIdTables()) bench::Die("no memory for the ID tables");
  std::vector<quill::StatementRecord> records(static_cast<size_t>(count));
  quill::ConnectionRecord connection;
  Times t;
  auto start = Clock::now();
  for (long i = 0; i < count; ++i) {
    const std::int16_t position = quill::RegisterStatement(&connection, &records[size_t(i)]);
    if (position != i + 1) bench::Die("registration " + std::to_string(i + 1) + " gave " +
                                      std::to_string(position));
  }
  auto middle = Clock::now();
  for (long i = count - 1; i >= 0; --i) {
    quill::StatementRecord* record =
        quill::FindStatement(std::int32_t(quill::kStatementIdBase + i + 1), false);
    if (record != &records[size_t(i)]) bench::Die("look-up " + std::to_string(i + 1) + " failed");
    quill::FreeStatementEntry(record);
  }
  auto end = Clock::now();
  quill::ReleaseIdTables();
  t.alloc = Seconds(start, middle);
  t.free = Seconds(middle, end);
  return t;
}

struct Medians {
  Times raw, plugin;
};

Medians Measure(bench::RawConnection& db, bench::Plugin& p, long count, int runs) {
  std::vector<double> rawAlloc, rawFree, plugAlloc, plugFree;
  for (int r = 0; r < runs; ++r) {
    // Alternate the order so that caches favour neither side.
    Times raw, plugin;
    if (r % 2 == 0) {
      raw = RawLoop(db, count);
      plugin = PluginLoop(p, count);
    } else {
      plugin = PluginLoop(p, count);
      raw = RawLoop(db, count);
    }
    rawAlloc.push_back(raw.alloc);
    rawFree.push_back(raw.free);
    plugAlloc.push_back(plugin.alloc);
    plugFree.push_back(plugin.free);
  }
  Medians m;
  m.raw = {bench::Median(rawAlloc), bench::Median(rawFree)};
  m.plugin = {bench::Median(plugAlloc), bench::Median(plugFree)};
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  bool shortMode = false;
  int runs = 0;
  long count = kTableCapacity;
  bool countGiven = false;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--short") shortMode = true;
    else if (arg == "--runs" && a + 1 < argc) runs = std::atoi(argv[++a]);
    else if (arg == "--count" && a + 1 < argc) {
      count = std::atol(argv[++a]);
      countGiven = true;
    } else {
      std::fprintf(stderr, "usage: id_tables [--short] [--runs N] [--count N]\n");
      return 2;
    }
  }
  if (count < 1 || count > kTableCapacity) bench::Die("--count must lie between 1 and 32767");
  if (runs <= 0) runs = shortMode ? 3 : 1;
  if (shortMode && !countGiven) count = 4096;

  std::printf("statement ID benchmark: %d runs, medians in seconds\n", runs);
  // The ID tables alone, at 1/8 of the capacity and at the capacity.
  double perSmall = 0;
  for (long n : {kTableCapacity / 8, kTableCapacity}) {
    std::vector<double> reg, rel, total;
    for (int r = 0; r < runs; ++r) {
      const Times t = TablesLoop(n);
      reg.push_back(t.alloc);
      rel.push_back(t.free);
      total.push_back(t.total());
    }
    const double per = bench::Median(total) / double(n);
    std::printf("tables   %6ld statements  registration %.4f s  release %.4f s  (%.3f us/statement)\n",
                n, bench::Median(reg), bench::Median(rel), 1e6 * per);
    if (perSmall == 0) perSmall = per;
    else
      std::printf("tables   per-statement time %ld -> %ld statements: x%.2f (1.00 is linear)\n",
                  kTableCapacity / 8, n, per / perSmall);
  }
  std::fflush(stdout);

  const quilltest::DataSource ds = quilltest::OdbcEnv::Get().dataSource(quilltest::Driver::Sqlite);
  bench::RawConnection db(ds);
  bench::Plugin p(ds);
  const Medians m = Measure(db, p, count, runs);
  std::printf("Sqlite   %6ld statements  raw %.3f s (alloc %.3f, free %.3f)  plug-in %.3f s "
              "(alloc %.3f, free %.3f)  ratio %.2f\n",
              count, m.raw.total(), m.raw.alloc, m.raw.free, m.plugin.total(), m.plugin.alloc,
              m.plugin.free, m.plugin.total() / m.raw.total());
  return 0;
}
