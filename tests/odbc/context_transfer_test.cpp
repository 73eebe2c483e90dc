// Rows through an open context on every driver: the scrolling fetches, the
// multi-row fetch in record mode with the selection, variables only, and the
// keyed writes checked against a fresh SELECT on the raw connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context_fixture.h"

namespace contexttest {
namespace {

// Drives the context commands against real tables and checks both ends: what reaches the host's
// variables or records, and what a separate SELECT finds afterwards. The fixture opens a context
// on qt_ctx with three columns bound either to variables or to record fields, and many tests start
// from it. Control runs in a fixed order: create, bind, set clauses, open, then fetch. A keyed
// update or delete also needs a row that is still current from a fetch, while an insert takes
// whatever the host holds. Reported error codes are compared exactly, so tests clear them between
// steps they want to tell apart.
class ContextTransfer : public ContextTest {
 protected:
  // A context on qt_ctx: id, name and score into fields of People (or into
  // variables vId, vName, vScore), ordered by id.
  std::int32_t PeopleContext(bool fields, const std::string& where = "") {
    // The table and the three variables are set up whichever way the columns are bound, so tests
    // can read people_ or vId in both modes. This also resets the variables, so a test that wants
    // its own starting value must set it after this call.
    people_ = PeopleTable();
    host().SetVariable("vId", Value::Long(0));
    host().SetVariable("vName", Value::String(""));
    host().SetVariable("vScore", Value::Real(0));
    const std::int32_t ctx = Create("qt_ctx");
    Bind(ctx, "id", fields ? "[People]Id" : "vId");
    Bind(ctx, "name", fields ? "[People]Name" : "vName");
    Bind(ctx, "score", fields ? "[People]Score" : "vScore");
    // Clause 2 takes the bare condition, for example "id > 100", and is left unset when there is
    // none. Clause 7 takes the sort column; the row numbers and record numbers the tests expect
    // depend on that order.
    if (!where.empty()) SetClause(ctx, 2, where);
    SetClause(ctx, 7, "id");
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed open is
    // recorded here and the test carries on with the context.
    EXPECT_EQ(Open(ctx), 1) << Errors();
    return ctx;
  }
  // Meaningful with variable binding; when the columns go to fields, vId keeps the 0 it was given.
  std::int32_t Id() { return host().GetVariable("vId").integer; }

  int people_ = 0;
};

// The steps share one open context, so each starts from the position the previous one left. With
// ids 1, 2, 3 the path is first 1, next 2, last 3, prior 2, then row 1, row 3, and two fetches
// outside the result. The closing first-row fetch shows that the cursor recovers from those.
// Reordering the steps changes the expected ids.
TEST_P(ContextTransfer, ScrollingFetchesPositionTheCursor) {
  const std::int32_t ctx = PeopleContext(false);
  struct Step {
    const char* command;
    int row;
    std::int32_t result;
    std::int32_t id;  // vId afterwards
  };
  // The row number counts for the absolute fetch alone; the other steps carry 0 there.
  const Step steps[] = {
      {"QL_ContextFetchFirst", 0, 1, 1}, {"QL_ContextFetchNext", 0, 1, 2},
      {"QL_ContextFetchLast", 0, 1, 3},  {"QL_ContextFetchPrior", 0, 1, 2},
      {"QL_ContextFetchAbsolute", 1, 1, 1}, {"QL_ContextFetchAbsolute", 3, 1, 3},
      {"QL_ContextFetchNext", 0, 0, 3},  // past the end: no data, values kept
      {"QL_ContextFetchAbsolute", 5, 0, 3},
      {"QL_ContextFetchFirst", 0, 1, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.command) + " " + std::to_string(s.row));
    // The command is turned into a std::string because comparing two char pointers would compare
    // addresses, not text.
    const std::int32_t r = std::string(s.command) == "QL_ContextFetchAbsolute"
                               ? FetchAbsolute(ctx, s.row)
                               : Fetch(s.command, ctx);
    EXPECT_EQ(r, s.result) << Errors();
    // Checked after failed steps too, which is how a fetch without data is shown to keep the old
    // value.
    EXPECT_EQ(Id(), s.id);
  }
  // The last step fetched row 1, so the other two columns must show that row and not the one
  // before it.
  EXPECT_EQ(host().GetVariable("vName").bytes, "one");
  EXPECT_DOUBLE_EQ(host().GetVariable("vScore").number, 1.5);
  EXPECT_TRUE(errors().empty()) << Errors();
}

TEST_P(ContextTransfer, FetchOnAnEmptyResultLeavesTheHostValues) {
  const std::int32_t ctx = PeopleContext(false, "id > 100");
  // Set after the open because PeopleContext puts 0 into vId. 42 is neither that 0 nor an id the
  // condition could match, so any write to the variable would show.
  host().SetVariable("vId", Value::Long(42));
  EXPECT_EQ(Fetch("QL_ContextFetchFirst", ctx), 0);
  EXPECT_EQ(Id(), 42);
  // A count of 0 asks for all remaining rows; with none, the answer is 0 rows and no error.
  EXPECT_EQ(FetchRows(ctx, 0), 0);
  EXPECT_TRUE(errors().empty()) << Errors();
}

TEST_P(ContextTransfer, RecordModeLoadsAllRowsAndSelectsThem) {
  const int before = 2;
  const std::int32_t ctx = PeopleContext(true);
  // Two records exist before the load, so the three rows become records 3, 4 and 5. A selection
  // that also held 1 or 2 would mean that older records were mixed in.
  for (int i = 0; i < before; ++i) {
    ASSERT_TRUE(host().CreateRecord(people_));
    ASSERT_TRUE(host().SaveRecord(people_));
  }
  EXPECT_EQ(FetchRows(ctx, 0), 3) << Errors();
  EXPECT_EQ(host().RecordCount(people_), before + 3);
  EXPECT_EQ(host().Selection(people_), (std::vector<int>{3, 4, 5}));
  // Record 5 is the third row loaded, and field 2 is the name.
  EXPECT_EQ(host().RecordField(people_, 5, 2).bytes, "three");
  // The working set may be gone or may remain empty; what fails the test is a set that still holds
  // records. The existence check comes first so that a missing set is not read.
  EXPECT_FALSE(host().HasNamedSet(people_, "zzDBSet") &&
               !host().NamedSetRecords(people_, "zzDBSet").empty());
  EXPECT_TRUE(errors().empty()) << Errors();
}

TEST_P(ContextTransfer, RecordModeWithACountLoadsThatManyAtATime) {
  const std::int32_t ctx = PeopleContext(true);
  EXPECT_EQ(FetchRows(ctx, 2), 2) << Errors();
  EXPECT_EQ(host().Selection(people_), (std::vector<int>{1, 2}));
  // The second call goes on after row 2. One row is left, so it returns 1 although 2 were asked
  // for, and the selection is replaced by record 3 instead of growing to three records.
  EXPECT_EQ(FetchRows(ctx, 2), 1) << Errors();
  EXPECT_EQ(host().Selection(people_), (std::vector<int>{3}));
  EXPECT_EQ(host().RecordField(people_, 3, 1).integer, 3);
  // No row arrives: the selection becomes empty, no record is saved.
  EXPECT_EQ(FetchRows(ctx, 2), 0) << Errors();
  EXPECT_EQ(host().RecordCount(people_), 3);
  EXPECT_TRUE(host().Selection(people_).empty());
}

TEST_P(ContextTransfer, SingleRowFetchesFillTheCurrentRecord) {
  const std::int32_t ctx = PeopleContext(true);
  // A single-row fetch fills the current record, so one has to exist first. It is not saved, which
  // is why the record count at the end is still 0.
  ASSERT_TRUE(host().CreateRecord(people_));
  EXPECT_EQ(Fetch("QL_ContextFetchLast", ctx), 1) << Errors();
  // GetField reads the current record, whereas RecordField in the tests above reads a saved one by
  // number.
  EXPECT_EQ(host().GetField(people_, 1).integer, 3);
  EXPECT_EQ(host().RecordCount(people_), 0);  // nothing created or saved
}

TEST_P(ContextTransfer, VariablesOnlyFetchCreatesNoRecord) {
  const std::int32_t ctx = PeopleContext(false);
  EXPECT_EQ(FetchRows(ctx, 0), 3) << Errors();
  // The rows pass through the same variables one after another, so the values of the last row, id
  // 3, are the ones that remain.
  EXPECT_EQ(Id(), 3);
  EXPECT_EQ(host().GetVariable("vName").bytes, "three");
  EXPECT_EQ(host().RecordCount(people_), 0);
}

TEST_P(ContextTransfer, ANegativeCountIsRefused) {
  const std::int32_t ctx = PeopleContext(false);
  EXPECT_EQ(FetchRows(ctx, -1), 0);
  // The refusal returns 0 rows with code 1028, unlike the calls on an unopened context further
  // down, which return -1.
  EXPECT_EQ(Codes(), std::vector<std::int32_t>{1028});
  ClearErrors();
  // The next row is row 1, so the cursor still stood before the first row.
  EXPECT_EQ(Fetch("QL_ContextFetchNext", ctx), 1) << Errors();
  EXPECT_EQ(Id(), 1);  // nothing was fetched by the refused call
}

TEST_P(ContextTransfer, UpdateWritesExactlyTheFetchedRow) {
  const std::int32_t ctx = PeopleContext(true);
  ASSERT_TRUE(host().CreateRecord(people_));
  // This fetch settles which row the update addresses: id 2. The key edited below to 20 is written
  // as new data and is not used to find the row.
  ASSERT_EQ(FetchAbsolute(ctx, 2), 1) << Errors();
  // The host edits the record, its key field included: the row fetched is
  // written all the same.
  host().SetField(people_, 2, Value::Alpha("O'Brien"));
  host().SetField(people_, 3, Value::Real(9.25));
  host().SetField(people_, 1, Value::Long(20));
  EXPECT_EQ(Write("QL_ContextUpdate", ctx), 1) << Errors();
  // Id 20 holds the new name and id 2 is gone, so the key itself was changed. The neighbours'
  // names and the total of 3 rule out a wider update and an added row.
  EXPECT_EQ(Raw("SELECT name FROM qt_ctx WHERE id = 20"), "O'Brien");
  EXPECT_EQ(Raw("SELECT COUNT(*) FROM qt_ctx WHERE id = 2"), "0");
  EXPECT_EQ(Raw("SELECT COUNT(*) FROM qt_ctx WHERE name = 'O''Brien'"), "1");
  EXPECT_EQ(Raw("SELECT name FROM qt_ctx WHERE id = 1"), "one");
  EXPECT_EQ(Raw("SELECT name FROM qt_ctx WHERE id = 3"), "three");
  EXPECT_EQ(Raw("SELECT COUNT(*) FROM qt_ctx"), "3");
}

TEST_P(ContextTransfer, DeleteRemovesExactlyTheFetchedRow) {
  const std::int32_t ctx = PeopleContext(false);
  ASSERT_EQ(Fetch("QL_ContextFetchLast", ctx), 1) << Errors();
  // Were the edited variable used as the key, row 1 would go and row 3 would stay.
  host().SetVariable("vId", Value::Long(1));  // an edited key does not matter
  EXPECT_EQ(Write("QL_ContextDelete", ctx), 1) << Errors();
  EXPECT_EQ(Raw("SELECT COUNT(*) FROM qt_ctx WHERE id = 3"), "0");
  EXPECT_EQ(Raw("SELECT COUNT(*) FROM qt_ctx"), "2");
}

TEST_P(ContextTransfer, AWriteToARowDeletedElsewhereIsRefused) {
  const std::int32_t ctx = PeopleContext(false);
  ASSERT_EQ(Fetch("QL_ContextFetchFirst", ctx), 1) << Errors();
  // The row is removed by a direct statement while the context still has it as its current row.
  // Both keyed writes then match nothing and must answer -1 with 1061, not report success.
  Sql("DELETE FROM qt_ctx WHERE id = 1");
  EXPECT_EQ(Write("QL_ContextUpdate", ctx), -1);
  EXPECT_EQ(Codes(), std::vector<std::int32_t>{1061});
  ClearErrors();
  EXPECT_EQ(Write("QL_ContextDelete", ctx), -1);
  EXPECT_EQ(Codes(), std::vector<std::int32_t>{1061});
  // Rows 2 and 3 remain, so neither refused write fell on another row.
  EXPECT_EQ(Raw("SELECT COUNT(*) FROM qt_ctx"), "2");
}

TEST_P(ContextTransfer, AWriteAfterTheFetchRanOutIsRefused) {
  const std::int32_t ctx = PeopleContext(false);
  // Loading everything runs past the last row and leaves no current one, although vId still holds
  // 3. The writes must not fall back on that value; row 3 is checked below for this reason.
  ASSERT_EQ(FetchRows(ctx, 0), 3) << Errors();
  EXPECT_EQ(Write("QL_ContextUpdate", ctx), -1);
  EXPECT_EQ(Write("QL_ContextDelete", ctx), -1);
  // The errors are not cleared between the two writes, so one code is expected from each.
  EXPECT_EQ(Codes(), (std::vector<std::int32_t>{1061, 1061}));
  EXPECT_EQ(Raw("SELECT COUNT(*) FROM qt_ctx"), "3");
  EXPECT_EQ(Raw("SELECT name FROM qt_ctx WHERE id = 3"), "three");
}

TEST_P(ContextTransfer, InsertSendsTheHostValues) {
  const std::int32_t ctx = PeopleContext(false);
  // No fetch comes before the insert: it needs an open context but no current row.
  host().SetVariable("vId", Value::Long(7));
  host().SetVariable("vName", Value::String("it's \"quoted\""));
  // -0.125 is exactly -1/8 in binary, so its text can be compared without rounding trouble.
  host().SetVariable("vScore", Value::Real(-0.125));
  EXPECT_EQ(Write("QL_ContextInsert", ctx), 1) << Errors();
  EXPECT_EQ(Raw("SELECT name FROM qt_ctx WHERE id = 7"), "it's \"quoted\"");
  EXPECT_EQ(Raw("SELECT score FROM qt_ctx WHERE id = 7"), "-0.125");
}

TEST_P(ContextTransfer, WritesNeedAnOpenContext) {
  // PeopleContext is not used here because it would open the context, so the bound variable is
  // created by hand.
  host().SetVariable("vId", Value::Long(0));
  const std::int32_t ctx = Create("qt_ctx");
  Bind(ctx, "id", "vId");
  for (const char* command : {"QL_ContextUpdate", "QL_ContextInsert", "QL_ContextDelete",
                              "QL_ContextFetchNext", "QL_ContextFetchRows"}) {
    ClearErrors();
    // One argument list serves all five commands; the 0 is there for the row count of the
    // multi-row fetch.
    EXPECT_EQ(CallValue(command, {std::int64_t(ctx), std::int64_t(0)}), -1) << command;
    EXPECT_EQ(Codes(), std::vector<std::int32_t>{1023}) << command;
  }
}

// Byte i is (7i + 3) mod 256: 3, 10, 17 and so on, wrapping from 255 at i = 36 to 6 at i = 37. As
// 7 is odd, any 256 bytes in a row hold each value once, including a zero byte at i = 219, so data
// cut at a zero would be noticed. n must not be negative.
std::string PictureBytes(int n) {
  std::string s(size_t(n), '\0');
  for (int i = 0; i < n; ++i) s[size_t(i)] = char((i * 7 + 3) & 0xFF);
  return s;
}

// Values that literals used to damage go through a context and come back
// unchanged: a long text, a picture, a date, a name with an apostrophe.
TEST_P(ContextTransfer, ValuesRoundTripThroughInsertAndFetch) {
  DropAfter("qt_rt");
  const std::string textType = IsPostgres() ? "TEXT" : IsMariaDb() ? "LONGTEXT" : "TEXT";
  Sql("CREATE TABLE qt_rt (id INTEGER PRIMARY KEY, name VARCHAR(40), note " + textType +
      ", pic " + BinaryType() + ", day DATE)");
  // The field numbers used below, 1 to 5, follow this order.
  const int t = host().CreateTable("Docs", {{"Id", quill::kLongInt},
                                            {"Name", quill::kAlpha, 40},
                                            {"Note", quill::kText},
                                            {"Pic", quill::kPicture},
                                            {"Day", quill::kDate}});
  std::string note;
  // The loop stops at or beyond 32752 bytes and the resize trims the text to exactly that. Its
  // apostrophes, semicolons and line breaks would upset a badly quoted literal.
  for (int i = 0; note.size() < 32752; ++i) note += "line " + std::to_string(i) + " it's; \n";
  note.resize(32752);
  const std::string picture = PictureBytes(5000);
  const std::int32_t ctx = Create("qt_rt");
  for (auto [column, field] : {std::pair{"id", "[Docs]Id"}, {"name", "[Docs]Name"},
                               {"note", "[Docs]Note"}, {"pic", "[Docs]Pic"}, {"day", "[Docs]Day"}})
    Bind(ctx, column, field);
  ASSERT_EQ(Open(ctx), 1) << Errors();
  ASSERT_TRUE(host().CreateRecord(t));
  host().SetField(t, 1, Value::Long(1));
  host().SetField(t, 2, Value::Alpha("O'Brien"));
  host().SetField(t, 3, Value::Text(note));
  host().SetField(t, 4, Value::Picture(picture));
  host().SetField(t, 5, Value::Date(2024, 1, 31));
  // Day and month apart whatever the date order: 31 cannot be a month.
  Call("QL_SetOption", {std::int64_t(1), std::string("DMY")});
  EXPECT_EQ(Write("QL_ContextInsert", ctx), 1) << Errors();
  EXPECT_EQ(Raw("SELECT name FROM qt_rt WHERE id = 1"), "O'Brien");
  // The first ten characters are the date; a driver that adds a time part still passes.
  EXPECT_EQ(Raw("SELECT day FROM qt_rt WHERE id = 1").substr(0, 10), "2024-01-31");
  EXPECT_EQ(Raw("SELECT note FROM qt_rt WHERE id = 1"), note);

  // The context was opened on an empty table, so it is opened again to run its SELECT with the new
  // row present.
  Close(ctx);
  ASSERT_EQ(Open(ctx), 1) << Errors();
  ASSERT_EQ(FetchRows(ctx, 0), 1) << Errors();
  // Fatal, because the next line indexes the selection.
  ASSERT_EQ(host().Selection(t).size(), 1u);
  const int record = host().Selection(t)[0];
  EXPECT_EQ(host().RecordField(t, record, 2).bytes, "O'Brien");
  EXPECT_EQ(host().RecordField(t, record, 3).bytes, note);
  EXPECT_EQ(host().RecordField(t, record, 4).bytes, picture);
  EXPECT_EQ(host().RecordField(t, record, 5), Value::Date(2024, 1, 31));

  // The same values written back by an update arrive unchanged too (the
  // load ran out of rows: the row is fetched again into its record).
  ASSERT_TRUE(host().GotoRecord(t, record));
  ASSERT_EQ(Fetch("QL_ContextFetchFirst", ctx), 1) << Errors();
  // The name alone is edited; the note and the day must survive being fetched and written back.
  host().SetField(t, 2, Value::Alpha("D'Arcy"));
  EXPECT_EQ(Write("QL_ContextUpdate", ctx), 1) << Errors();
  EXPECT_EQ(Raw("SELECT name FROM qt_rt WHERE id = 1"), "D'Arcy");
  EXPECT_EQ(Raw("SELECT note FROM qt_rt WHERE id = 1"), note);
  EXPECT_EQ(Raw("SELECT day FROM qt_rt WHERE id = 1").substr(0, 10), "2024-01-31");
}

// The host's texts hold at most 32,752 bytes: a text that long goes through an
// insert and a keyed update whole; one byte more is refused with 1037 before
// anything is written.
TEST_P(ContextTransfer, TextsUpToTheHostLimitAreWrittenLongerOnesRefused) {
  DropAfter("qt_long");
  Sql("CREATE TABLE qt_long (id INTEGER PRIMARY KEY, note " +
      std::string(IsMariaDb() ? "LONGTEXT" : "TEXT") + ")");
  // Row 1 is the target of the keyed updates; the inserts use the text's size as their id.
  Sql("INSERT INTO qt_long VALUES (1, 'old')");
  host().SetVariable("vId", Value::Long(0));
  host().SetVariable("vNote", Value::Text(""));
  const std::int32_t ctx = Create("qt_long");
  Bind(ctx, "id", "vId");
  Bind(ctx, "note", "vNote");
  SetClause(ctx, 7, "id");
  ASSERT_EQ(Open(ctx), 1) << Errors();
  struct Case {
    std::size_t size;
    bool written;
  };
  // The order matters: the first case leaves its 32752-byte text in row 1, and the second must
  // find that text unchanged after its refused update.
  for (const Case c : {Case{32752, true}, Case{32753, false}}) {
    SCOPED_TRACE(c.size);
    std::string note(c.size, 'q');
    // Distinct end characters show a text that lost its first or last byte.
    note.front() = '<';
    note.back() = '>';
    const std::string id = std::to_string(c.size);
    const std::string before = Raw("SELECT note FROM qt_long WHERE id = 1");
    ClearErrors();
    host().SetVariable("vId", Value::Long(std::int32_t(c.size)));
    host().SetVariable("vNote", Value::Text(note));
    EXPECT_EQ(Write("QL_ContextInsert", ctx), c.written ? 1 : -1) << Errors();
    EXPECT_EQ(Raw("SELECT note FROM qt_long WHERE id = " + id), c.written ? note : "<null>");
    ClearErrors();
    // The fetch makes row 1 current again and overwrites vNote, so the long text is put back
    // before the update. Errors were cleared just before, so the 1037 checked below comes from the
    // update and not from the insert.
    ASSERT_EQ(Fetch("QL_ContextFetchFirst", ctx), 1) << Errors();
    host().SetVariable("vNote", Value::Text(note));
    EXPECT_EQ(Write("QL_ContextUpdate", ctx), c.written ? 1 : -1) << Errors();
    EXPECT_EQ(Raw("SELECT note FROM qt_long WHERE id = 1"), c.written ? note : before);
    if (!c.written) {
      EXPECT_EQ(Codes(), std::vector<std::int32_t>{1037});
    }
  }
  // The original row and the one accepted insert.
  EXPECT_EQ(Raw("SELECT COUNT(*) FROM qt_long"), "2");
}

// Runs each test above once per driver, with the driver in the test's name.
INSTANTIATE_TEST_SUITE_P(AllDrivers, ContextTransfer, quilltest::AllDrivers(),
                         quilltest::DriverParamName);

}  // namespace
}  // namespace contexttest
