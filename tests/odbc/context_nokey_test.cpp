// Writes through a context on a table with neither primary key nor unique
// index, on every driver. Two rows are exact duplicates, so a write that hits
// more than the row fetched shows in a fresh SELECT.
//
// What the drivers offer for such a table (measured; unixODBC 2.3.11):
//   SQLite ODBC       SQLSpecialColumns names the rowid (_ROWID_): keyed
//                     writes on it. Its SQLSetPos refuses such a result
//                     ("incompatible rowset"), but is never needed.
//   psqlODBC          no row identifier (no OIDs); the keyset cursor asked for
//                     becomes static with row-version concurrency, whose cursor
//                     attributes offer SQLSetPos update and delete: writes go
//                     through the cursor, which follows the row's ctid.
//   MariaDB C/ODBC    no row identifier; the cursor becomes static and read
//                     only, with no positioned operations in its attributes:
//                     writes are refused with 1060. (Its SQLSetPos runs all
//                     the same, matching on the values first fetched: a second
//                     update of a row writes its duplicate instead.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context_fixture.h"

namespace contexttest {
namespace {

enum class NoKeyWrites { kKeyed, kCursor, kRefused };

class ContextNoKey : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    DropAfter("qt_nokey");
    Sql("CREATE TABLE qt_nokey (a INTEGER, b VARCHAR(10), c " + DoubleType() + ", note " +
        LongTextType() + ")");
    for (const char* row : {"(1, 'x', 1.5, 'n')", "(1, 'x', 1.5, 'n')", "(2, 'y', 2.5, 'm')"})
      Sql(std::string("INSERT INTO qt_nokey VALUES ") + row);
  }

  std::string LongTextType() const { return IsMariaDb() ? "LONGTEXT" : "TEXT"; }

  NoKeyWrites Expected() const {
    return IsSqlite() ? NoKeyWrites::kKeyed
                      : IsPostgres() ? NoKeyWrites::kCursor : NoKeyWrites::kRefused;
  }
  bool Writes() const { return Expected() != NoKeyWrites::kRefused; }

  // A context on qt_nokey into variables vA, vB, vC (and vNote), ordered by a,
  // opened on `connection` (default: the fixture's).
  std::int32_t NoKeyContext(bool withNote = false, std::int32_t connection = 0) {
    host().SetVariable("vA", Value::Long(0));
    host().SetVariable("vB", Value::String(""));
    host().SetVariable("vC", Value::Real(0));
    host().SetVariable("vNote", Value::Text(""));
    const std::int32_t ctx = Create("qt_nokey");
    Bind(ctx, "a", "vA");
    Bind(ctx, "b", "vB");
    Bind(ctx, "c", "vC");
    if (withNote) Bind(ctx, "note", "vNote");
    SetClause(ctx, 7, "a");
    const std::int32_t on = connection != 0 ? connection : cnx();
    EXPECT_EQ(CallValue("QL_ContextOpen", {std::int64_t(on), std::int64_t(ctx)}), 1) << Errors();
    return ctx;
  }

  std::string Count(const std::string& where) {
    return Raw("SELECT COUNT(*) FROM qt_nokey WHERE " + where);
  }
  std::string Total() { return Raw("SELECT COUNT(*) FROM qt_nokey"); }

  // The table as it was created.
  void ExpectUnchanged() {
    EXPECT_EQ(Count("a = 1 AND b = 'x' AND c = 1.5"), "2");
    EXPECT_EQ(Count("a = 2 AND b = 'y'"), "1");
    EXPECT_EQ(Total(), "3");
  }
  // A write the driver cannot make: 1060, -1, nothing changed.
  void ExpectRefused(std::int32_t result) {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(Codes(), std::vector<std::int32_t>{1060});
    ExpectUnchanged();
  }
};

TEST_P(ContextNoKey, UpdateWritesOnlyTheFetchedRowOfTwoDuplicates) {
  const int t = host().CreateTable("Rows", {{"A", quill::kLongInt},
                                            {"B", quill::kAlpha, 10},
                                            {"C", quill::kReal}});
  const std::int32_t ctx = Create("qt_nokey");
  Bind(ctx, "a", "[Rows]A");
  Bind(ctx, "b", "[Rows]B");
  Bind(ctx, "c", "[Rows]C");
  SetClause(ctx, 7, "a");
  ASSERT_EQ(Open(ctx), 1) << Errors();
  ASSERT_TRUE(host().CreateRecord(t));
  ASSERT_EQ(Fetch("QL_ContextFetchFirst", ctx), 1) << Errors();
  host().SetField(t, 2, Value::Alpha("z"));
  host().SetField(t, 3, Value::Real(9.25));
  const std::int32_t r = Write("QL_ContextUpdate", ctx);
  if (!Writes()) return ExpectRefused(r);
  EXPECT_EQ(r, 1) << Errors();
  EXPECT_EQ(Count("a = 1 AND b = 'z' AND c = 9.25"), "1");
  EXPECT_EQ(Count("a = 1 AND b = 'x' AND c = 1.5"), "1");
  EXPECT_EQ(Count("a = 2 AND b = 'y' AND c = 2.5"), "1");
  // Written again, the same row changes (an update gives a PostgreSQL row a
  // new ctid; the cursor follows it), never its duplicate.
  host().SetField(t, 2, Value::Alpha("w"));
  EXPECT_EQ(Write("QL_ContextUpdate", ctx), 1) << Errors();
  EXPECT_EQ(Count("a = 1 AND b = 'w' AND c = 9.25"), "1");
  EXPECT_EQ(Count("b = 'z'"), "0");
  EXPECT_EQ(Count("a = 1 AND b = 'x' AND c = 1.5"), "1");
  EXPECT_EQ(Total(), "3");
  EXPECT_TRUE(errors().empty()) << Errors();
  // The next row fetched is the duplicate, untouched.
  ASSERT_EQ(Fetch("QL_ContextFetchNext", ctx), 1) << Errors();
  EXPECT_EQ(host().GetField(t, 2).bytes.substr(0, 1), "x");
}

TEST_P(ContextNoKey, DeleteRemovesOnlyTheFetchedRowOfTwoDuplicates) {
  const std::int32_t ctx = NoKeyContext();
  ASSERT_EQ(Fetch("QL_ContextFetchNext", ctx), 1) << Errors();
  ASSERT_EQ(Fetch("QL_ContextFetchNext", ctx), 1) << Errors();  // the second duplicate
  host().SetVariable("vA", Value::Long(2));  // edited values do not choose the row
  const std::int32_t r = Write("QL_ContextDelete", ctx);
  if (!Writes()) return ExpectRefused(r);
  EXPECT_EQ(r, 1) << Errors();
  EXPECT_EQ(Count("a = 1 AND b = 'x'"), "1");
  EXPECT_EQ(Count("a = 2"), "1");
  EXPECT_EQ(Total(), "2");
  // The row is gone: deleting or updating it again writes nothing.
  for (const char* command : {"QL_ContextDelete", "QL_ContextUpdate"}) {
    ClearErrors();
    EXPECT_EQ(Write(command, ctx), -1) << command;
    EXPECT_EQ(Codes(), std::vector<std::int32_t>{1061}) << command << "\n" << Errors();
  }
  EXPECT_EQ(Total(), "2");
  EXPECT_EQ(Count("a = 1 AND b = 'x'"), "1");
}

TEST_P(ContextNoKey, AWriteToARowDeletedElsewhereReportsNoRowWritten) {
  const std::int32_t ctx = NoKeyContext();
  ASSERT_EQ(Fetch("QL_ContextFetchLast", ctx), 1) << Errors();
  Sql("DELETE FROM qt_nokey WHERE a = 2");
  host().SetVariable("vB", Value::String("z"));
  for (const char* command : {"QL_ContextUpdate", "QL_ContextDelete"}) {
    ClearErrors();
    EXPECT_EQ(Write(command, ctx), -1) << command;
    EXPECT_EQ(Codes(), std::vector<std::int32_t>{Writes() ? 1061 : 1060})
        << command << "\n" << Errors();
  }
  EXPECT_EQ(Count("a = 1 AND b = 'x'"), "2");
  EXPECT_EQ(Total(), "2");
}

TEST_P(ContextNoKey, AWriteAfterTheFetchRanOutReportsNoRowWritten) {
  const std::int32_t ctx = NoKeyContext();
  ASSERT_EQ(FetchRows(ctx, 0), 3) << Errors();
  host().SetVariable("vB", Value::String("z"));
  EXPECT_EQ(Write("QL_ContextUpdate", ctx), -1);
  EXPECT_EQ(Write("QL_ContextDelete", ctx), -1);
  const std::int32_t code = Writes() ? 1061 : 1060;
  EXPECT_EQ(Codes(), (std::vector<std::int32_t>{code, code}));
  ExpectUnchanged();
}

TEST_P(ContextNoKey, InsertNeedsNoKey) {
  const std::int32_t ctx = NoKeyContext();
  host().SetVariable("vA", Value::Long(3));
  host().SetVariable("vB", Value::String("x"));
  host().SetVariable("vC", Value::Real(1.5));
  EXPECT_EQ(Write("QL_ContextInsert", ctx), 1) << Errors();
  EXPECT_EQ(Count("a = 3 AND b = 'x' AND c = 1.5"), "1");
  EXPECT_EQ(Total(), "4");
}

// The host's texts hold at most 32,752 bytes: one that long is written whole
// (through the key or the cursor); one byte more is refused before anything is
// written.
TEST_P(ContextNoKey, TextsUpToTheHostLimitAreWrittenLongerOnesRefused) {
  const std::int32_t ctx = NoKeyContext(true);
  for (const std::size_t size : {std::size_t(32752), std::size_t(32753)}) {
    SCOPED_TRACE(size);
    ClearErrors();
    ASSERT_EQ(Fetch("QL_ContextFetchLast", ctx), 1) << Errors();
    std::string note(size, 'q');
    note.front() = '<';
    note.back() = '>';
    host().SetVariable("vNote", Value::Text(note));
    const std::int32_t r = Write("QL_ContextUpdate", ctx);
    if (!Writes()) {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(Codes(), std::vector<std::int32_t>{1060});
    } else if (size == 32752) {
      EXPECT_EQ(r, 1) << Errors();
      EXPECT_EQ(Raw("SELECT note FROM qt_nokey WHERE a = 2"), note);
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(Codes(), std::vector<std::int32_t>{1037}) << Errors();
      EXPECT_EQ(Raw("SELECT LENGTH(note) FROM qt_nokey WHERE a = 2"), "32752");
    }
  }
  EXPECT_EQ(Count("a = 1 AND note = 'n'"), "2");
  EXPECT_EQ(Total(), "3");
  if (!Writes()) return;
  // The refused write was cancelled: the cursor goes on fetching and writing.
  ClearErrors();
  ASSERT_EQ(Fetch("QL_ContextFetchFirst", ctx), 1) << Errors();
  host().SetVariable("vNote", Value::Text("short"));
  EXPECT_EQ(Write("QL_ContextUpdate", ctx), 1) << Errors();
  EXPECT_EQ(Count("a = 1 AND note = 'short'"), "1");
  EXPECT_EQ(Count("a = 1 AND note = 'n'"), "1");
}

// Values the write reads itself (no parameters) arrive unchanged: a date
// whatever the date order, a picture byte for byte, an apostrophe, an integer
// and a real, fields of the current record.
TEST_P(ContextNoKey, ValuesRoundTripThroughAnUpdate) {
  DropAfter("qt_nokey_values");
  Sql("CREATE TABLE qt_nokey_values (a INTEGER, name VARCHAR(40), score " + DoubleType() +
      ", day DATE, pic " + BinaryType() + ")");
  for (int i = 0; i < 2; ++i)
    Sql("INSERT INTO qt_nokey_values VALUES (1, 'same', 1.5, NULL, NULL)");
  const int t = host().CreateTable("Values", {{"A", quill::kLongInt},
                                              {"Name", quill::kAlpha, 40},
                                              {"Score", quill::kReal},
                                              {"Day", quill::kDate},
                                              {"Pic", quill::kPicture}});
  const std::int32_t ctx = Create("qt_nokey_values");
  for (auto [column, field] : {std::pair{"a", "[Values]A"}, {"name", "[Values]Name"},
                               {"score", "[Values]Score"}, {"day", "[Values]Day"},
                               {"pic", "[Values]Pic"}})
    Bind(ctx, column, field);
  ASSERT_EQ(Open(ctx), 1) << Errors();
  ASSERT_TRUE(host().CreateRecord(t));
  ASSERT_EQ(Fetch("QL_ContextFetchFirst", ctx), 1) << Errors();
  std::string picture(3000, '\0');
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = char((i * 13 + 5) & 0xFF);
  host().SetField(t, 1, Value::Long(-7));
  host().SetField(t, 2, Value::Alpha("O'Brien"));
  host().SetField(t, 3, Value::Real(-0.125));
  host().SetField(t, 4, Value::Date(2024, 1, 31));
  host().SetField(t, 5, Value::Picture(picture));
  Call("QL_SetOption", {std::int64_t(1), std::string("DMY")});
  const std::int32_t r = Write("QL_ContextUpdate", ctx);
  if (!Writes()) {
    EXPECT_EQ(r, -1);
    EXPECT_EQ(Codes(), std::vector<std::int32_t>{1060});
    return;
  }
  ASSERT_EQ(r, 1) << Errors();
  EXPECT_EQ(Raw("SELECT COUNT(*) FROM qt_nokey_values WHERE name = 'same'"), "1");
  EXPECT_EQ(Raw("SELECT name FROM qt_nokey_values WHERE a = -7"), "O'Brien");
  EXPECT_EQ(Raw("SELECT score FROM qt_nokey_values WHERE a = -7"), "-0.125");
  EXPECT_EQ(Raw("SELECT day FROM qt_nokey_values WHERE a = -7").substr(0, 10), "2024-01-31");
  // Read back through a context: the picture comes back as it was written.
  Close(ctx);
  SetClause(ctx, 2, "a = -7");
  ASSERT_EQ(Open(ctx), 1) << Errors();
  ASSERT_EQ(FetchRows(ctx, 0), 1) << Errors();
  ASSERT_EQ(host().Selection(t).size(), 1u);
  const int record = host().Selection(t)[0];
  EXPECT_EQ(host().RecordField(t, record, 5).bytes, picture);
  EXPECT_EQ(host().RecordField(t, record, 4), Value::Date(2024, 1, 31));
  EXPECT_EQ(host().RecordField(t, record, 2).bytes, "O'Brien");
}

// An error method that frees the context at the error of a write (here the
// refused long text, reported while the driver waits for the values): the
// write stops and answers -1, nothing is written, nothing released is touched
// (the sanitizer build checks).
TEST_P(ContextNoKey, FreeingTheContextFromTheErrorOfAWrite) {
  const std::int32_t ctx = NoKeyContext(true);
  ASSERT_EQ(Fetch("QL_ContextFetchLast", ctx), 1) << Errors();
  host().SetVariable("vNote", Value::Text(std::string(32753, 'q')));
  bool acted = false;
  host().DefineMethod("FreeIt", [&](const std::vector<Value>&) {
    if (!acted) {
      acted = true;
      Call("QL_ContextFree", {std::int64_t(ctx)});
    }
    return Value::Undefined();
  });
  Call("QL_SetErrorMethod", {std::string("FreeIt")});
  EXPECT_EQ(Write("QL_ContextUpdate", ctx), -1);
  EXPECT_TRUE(acted);
  Call("QL_SetErrorMethod", {std::string("OnError")});
  ClearErrors();
  EXPECT_EQ(Fetch("QL_ContextFetchFirst", ctx), -1);
  EXPECT_EQ(Codes(), std::vector<std::int32_t>{1016});
  EXPECT_EQ(Count("note = 'm' AND a = 2"), "1");
  ExpectUnchanged();
}

INSTANTIATE_TEST_SUITE_P(AllDrivers, ContextNoKey, quilltest::AllDrivers(),
                         quilltest::DriverParamName);

// psqlODBC without updatable cursors offers no SQLSetPos writes: the same
// table is then refused with 1060 and nothing changes.
class ContextNoKeyReadOnlyCursor : public ContextNoKey {};

TEST_P(ContextNoKeyReadOnlyCursor, WritesAreRefusedWithNoKey) {
  const quilltest::Server& pg = quilltest::OdbcEnv::Get().postgres();
  QUILLTEST_REQUIRE(pg);
  const std::string dsn = quilltest::OdbcEnv::Get().addDataSource(
      "quill_pg_readonly_cursor", quilltest::Driver::Postgres,
      {{"Servername", pg.socketDir()}, {"Port", std::to_string(pg.port())},
       {"Database", pg.database()}, {"SSLmode", "disable"}, {"UpdatableCursors", "0"}});
  const std::int32_t readOnly = CallValue("QL_Connect", {pg.user(), pg.password(), dsn});
  ASSERT_GT(readOnly, 10000) << Errors();
  const std::int32_t ctx = NoKeyContext(false, readOnly);
  ASSERT_EQ(Fetch("QL_ContextFetchFirst", ctx), 1) << Errors();
  host().SetVariable("vB", Value::String("z"));
  for (const char* command : {"QL_ContextUpdate", "QL_ContextDelete"}) {
    ClearErrors();
    EXPECT_EQ(Write(command, ctx), -1) << command;
    EXPECT_EQ(Codes(), std::vector<std::int32_t>{1060}) << command << "\n" << Errors();
  }
  ExpectUnchanged();
  Call("QL_Disconnect", {std::int64_t(readOnly)});
}

INSTANTIATE_TEST_SUITE_P(Postgres, ContextNoKeyReadOnlyCursor,
                         ::testing::Values(quilltest::Driver::Postgres),
                         quilltest::DriverParamName);

}  // namespace
}  // namespace contexttest
