// The dialogs of table creation under the scripted user: 11769 (QL_CreateSqlTable
// with table number 0) and 11774 (QL_CreateHostTable without a name), with the
// host variable OK after each, and screenshots of both.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tables_fixture.h"
#include "toolbox/screen.h"
#include "toolbox/scripted_user.h"

namespace transfertest {
namespace {

// Creates the folder on first use, because the screenshot call gets only a file path. It lies
// beside QUILL_BIN_DIR: for /b/bin the result is /b/screenshots/<name>.
std::string Shot(const std::string& name) {
  std::filesystem::path p = std::filesystem::path(QUILL_BIN_DIR).parent_path() / "screenshots";
  std::filesystem::create_directories(p);
  return (p / name).string();
}

// Responders are cleared on both sides of a test. The lambdas below capture test locals by
// reference, so one left registered would point at dead variables when a later dialog opens.
class TableDialogs : public TablesTest {
 protected:
  void SetUp() override {
    TablesTest::SetUp();
    tb::ClearResponders();
  }
  void TearDown() override {
    tb::ClearResponders();
    TablesTest::TearDown();
  }
  std::int32_t Ok() { return host().GetVariable("OK").integer; }
};

TEST_P(TableDialogs, OptionsDialogChoosesTheTableAndTheBits) {
  Forget("Projects");
  host().CreateTable("Staff", {Field("Name", quill::kAlpha, 10)});
  const int projects = host().CreateTable("Projects", {Field("Title", quill::kAlpha, 30), Field("Notes", quill::kText),
                                                       Field("Budget", quill::kReal)});
  ASSERT_GT(projects, 0);
  // -5 is neither the 1 of a confirmed dialog nor the 0 of a cancelled one, so Ok() == 1 further
  // down shows that the command wrote the variable.
  host().SetVariable("OK", Value::Long(-5));
  bool okWasInactive = false;
  std::int16_t items = 0;
  std::int16_t firstItem = 0;
  tb::SetResponder(11769, [&](tb::DialogDriver& d) {
    // These three readings come before the first choose or click, so they describe the dialog as
    // it opens. They are checked after the command returns.
    items = d.count();
    okWasInactive = !d.active(1);
    firstItem = d.value(4);
    tb::Screenshot(Shot("create_sql_table_dialog.png").c_str());
    // Staff was created first and is the table preselected in item 4, so the test has to move the
    // choice to Projects for the choice to matter.
    d.choose(4, "Projects");
    d.click(9);   // bit 2: leave out text fields
    d.click(7);   // bit 0: drop an existing table
    d.click(10);  // bit 3 on ...
    d.click(10);  // ... and off again
    d.click(1);
  });
  // The options argument is 0, so whatever the created table leaves out comes from the clicks in
  // the dialog and not from the call.
  EXPECT_EQ(CreateSql(0, 0), 1) << Errors();
  EXPECT_TRUE(errors().empty()) << Errors();
  EXPECT_EQ(items, 11);
  EXPECT_TRUE(okWasInactive) << "OK is enabled once a table is chosen";
  EXPECT_EQ(firstItem, 1) << "the first table is chosen at start";
  EXPECT_EQ(Ok(), 1);
  // Names are compared in lower case because Stored() folds them only for PostgreSQL. Title, Notes
  // and Budget go in; Notes is a text field, so bit 2 leaves title and budget.
  std::vector<std::string> got;
  for (const auto& c : ColumnNames(Stored("Projects"))) got.push_back(Lower(c));
  EXPECT_EQ(got, (std::vector<std::string>{"title", "budget"}));
  EXPECT_TRUE(ColumnNames(Stored("Staff")).empty());
}

TEST_P(TableDialogs, CancellingTheOptionsDialogSendsNothing) {
  Forget("Staff");
  host().CreateTable("Staff", {Field("Name", quill::kAlpha, 10)});
  host().SetVariable("OK", Value::Long(7));
  tb::SetResponder(11769, [](tb::DialogDriver& d) {
    d.choose(4, 1);
    // An option is changed before item 2 cancels, so the test also covers a dialog that was edited
    // and then abandoned.
    d.click(7);
    d.click(2);
  });
  // Cancelling gives result 0 with no error reported, which sets it apart from a failed command.
  EXPECT_EQ(CreateSql(0, 1), 0);
  EXPECT_TRUE(errors().empty()) << Errors();
  EXPECT_EQ(Ok(), 0);
  EXPECT_TRUE(ColumnNames(Stored("Staff")).empty());
}

TEST_P(TableDialogs, ChoiceDialogUsesTheFullNameOfALongTable) {
  const std::string longName = "qt_a_rather_long_table_name";
  Forget(longName);
  Forget("qt_short");
  Sql("CREATE TABLE " + longName + " (id INTEGER, label VARCHAR(12))");
  Sql("CREATE TABLE qt_short (x INTEGER)");
  host().SetVariable("OK", Value::Long(-5));
  std::string chosenText;
  tb::SetResponder(11774, [&](tb::DialogDriver& d) {
    tb::Screenshot(Shot("create_host_table_dialog.png").c_str());
    // The item is picked by its shortened text: the first 11 characters of the name followed by
    // the three UTF-8 bytes of an ellipsis. The lookup at the end uses the full name.
    d.choose(3, Stored("qt_a_rather") + "\xE2\x80\xA6");
    d.click(1);
  });
  EXPECT_EQ(CallValue("QL_CreateHostTable", {std::int64_t(cnx()), std::string("")}), 1) << Errors();
  EXPECT_EQ(Ok(), 1);
  const int t = host().TableNumber(Stored(longName));
  // Collected only for the failure message below. Host tables are numbered from 1 up to and
  // including TableCount().
  std::string names;
  for (int i = 1; i <= host().TableCount(); ++i) names += host().TableName(i) + " ";
  ASSERT_GT(t, 0) << "the host table carries the full name; tables: " << names;
  // Has to stop the test on a mismatch, since the next line reads the second field by index.
  ASSERT_EQ(host().Fields(t)->size(), 2u);
  EXPECT_EQ(Lower((*host().Fields(t))[1].name), "label");
}

TEST_P(TableDialogs, CancellingTheChoiceDialogCreatesNothing) {
  Forget("qt_short");
  Sql("CREATE TABLE qt_short (x INTEGER)");
  host().SetVariable("OK", Value::Long(9));
  // Other host tables may already exist, so the check compares with this count and not with zero.
  const int before = host().TableCount();
  tb::SetResponder(11774, [](tb::DialogDriver& d) { d.click(2); });
  EXPECT_EQ(CallValue("QL_CreateHostTable", {std::int64_t(cnx()), std::string("")}), 0);
  EXPECT_EQ(Ok(), 0);
  EXPECT_EQ(host().TableCount(), before);
}

INSTANTIATE_TEST_SUITE_P(AllDrivers, TableDialogs, quilltest::AllDrivers(), quilltest::DriverParamName);

}  // namespace
}  // namespace transfertest
