// Lists in dialog user items (ui/dialog_lists.h): text and two-part cells,
// selection, rows taken away, the whole text of an edit item, and lists that
// follow their dialog's activate events.
#include <string>

#include "toolbox/lists.h"
#include "ui/dialog_helpers.h"
#include "ui/dialog_lists.h"
#include "ui_fixture.h"

namespace {
using uitest::UiTest;

// Adds nothing to the common fixture: the derived class gives these tests a suite name of their
// own.
class DialogListTest : public UiTest {};

TEST_F(DialogListTest, TextAndPairCellsReadBackTheirVisibleParts) {
  quill::ShownDialog shown(11763);
  ASSERT_NE(shown.get(), nullptr);
  // Both lists hang on items of the same dialog, so the loop below can give each case to a
  // two-part cell and to a plain one and compare how they are cut.
  quill::ItemList pairs(shown.get(), 14, quill::ItemList::Cells::kPairs);
  quill::ItemList texts(shown.get(), 10, quill::ItemList::Cells::kText);
  ASSERT_NE(pairs.get(), nullptr);
  ASSERT_NE(texts.get(), nullptr);
  struct Case {
    std::string first, second;
  };
  // The rows cover an empty first part, an empty second part, a non-ASCII byte sequence, and a
  // text too long for a cell.
  const Case cases[] = {{"emp.ename", "[Staff]Name"}, {"", "vName"}, {"t.é", ""},
                        {std::string(300, 'x'), "cut"}};
  for (const Case& k : cases) {
    EXPECT_TRUE(pairs.AddPair(k.first, k.second));
    EXPECT_TRUE(texts.AddText(k.first));
  }
  ASSERT_EQ(pairs.rows(), 4);
  // Row 3 is left out because its 300 bytes are cut; the lines after the loop check it on its own.
  for (std::int16_t row = 0; row < 3; ++row) {
    EXPECT_EQ(pairs.Text(row, 0), cases[row].first) << row;
    EXPECT_EQ(pairs.Text(row, 1), cases[row].second) << row;
    EXPECT_EQ(texts.Text(row), cases[row].first) << row;
  }
  EXPECT_EQ(pairs.Text(3, 0), std::string(254, 'x')) << "a part keeps 254 bytes and its TAB";
  EXPECT_EQ(pairs.Text(3, 1), "cut");
  EXPECT_EQ(texts.Text(3), std::string(255, 'x'));
  EXPECT_EQ(pairs.Text(9, 0), "") << "no such row";

  EXPECT_EQ(pairs.Selected(), -1);
  pairs.Select(2);
  EXPECT_EQ(pairs.Selected(), 2);
  pairs.DeleteRow(0);
  EXPECT_EQ(pairs.rows(), 3);
  // With row 0 gone, the old row 1, {"", "vName"}, moves up to index 0.
  EXPECT_EQ(pairs.Text(0, 1), "vName");
  // -1 works both ways: as an argument it clears the selection, as an answer it means that nothing
  // is selected.
  pairs.Select(-1);
  EXPECT_EQ(pairs.Selected(), -1);
  pairs.Clear();
  EXPECT_EQ(pairs.rows(), 0);
}

TEST_F(DialogListTest, EditItemTextIsNeverCutTo255Bytes) {
  quill::ShownDialog shown(11764);
  ASSERT_NE(shown.get(), nullptr);
  // 7 + 400 + 1 = 408 bytes, well past what a one-byte length could count.
  const std::string clause = "id IN (" + std::string(400, '7') + ")";
  ASSERT_TRUE(quill::SetItemBytes(shown.get(), 7, clause));
  EXPECT_EQ(quill::ItemBytes(shown.get(), 7), clause);
  EXPECT_EQ(shown.get()->selStart, std::int16_t(clause.size())) << "the caret goes to the end";
  EXPECT_FALSE(quill::SetItemBytes(shown.get(), 8, "static")) << "only edit texts";
}

TEST_F(DialogListTest, ListsFollowTheActivateEventsOfTheirDialog) {
  quill::ShownDialog shown(11764);
  ASSERT_NE(shown.get(), nullptr);
  quill::ItemList words(shown.get(), 4, quill::ItemList::Cells::kText);
  ASSERT_NE(words.get(), nullptr);
  tb::EventRecord ev;
  ev.what = tb::activateEvt;
  // The cast to WindowPtr comes before the one to an integer, so the message holds the address of
  // the window as an activate event carries it.
  ev.message = reinterpret_cast<std::uintptr_t>(static_cast<tb::WindowPtr>(shown.get()));
  ev.modifiers = 0;
  quill::ActivateListsFor(ev);
  EXPECT_FALSE(words.get()->lActive);
  ev.modifiers = tb::activeFlag;
  quill::ActivateListsFor(ev);
  EXPECT_TRUE(words.get()->lActive);
  ev.what = tb::updateEvt;
  // Without activeFlag an activate event would switch the list off, so a list that stays active
  // shows that the kind of event is looked at first.
  ev.modifiers = 0;
  quill::ActivateListsFor(ev);
  EXPECT_TRUE(words.get()->lActive) << "other events leave the lists alone";
}

}  // namespace
