// Screenshots of an alert, a dialog with pop-up menus and lists, and a window
// with styled text and a scroll bar, written to build/screenshots/ for review.
// Each screenshot is read back from its PNG: the window's area must cover the
// desktop and its items must hold ink; once the window is gone, the same
// check on the same areas must report a blank desktop.
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "screenshot_check.h"
#include "toolbox/lists.h"
#include "toolbox/textedit.h"
#include "ui/dialog_helpers.h"
#include "ui_fixture.h"

namespace {
using namespace tb;
using uitest::CheckDrawn;
using uitest::GlobalRect;
using uitest::InkArea;
using uitest::Png;
using uitest::PStr;
using uitest::UiTest;
namespace fs = std::filesystem;

// The two helpers differ in one demand: Shot also requires a file of more than 2000 bytes, so it
// suits only pictures with a drawn window, while WriteShot accepts a nearly uniform screen, which
// compresses to very little.
class ScreenshotTest : public UiTest {
 public:
  std::string Shot(const char* name) {
    std::string path = WriteShot(name);
    EXPECT_GT(fs::file_size(path), 2000u);
    return path;
  }
  // A screenshot that may show a bare desktop (a small PNG).
  std::string WriteShot(const char* name) {
    std::string path = uitest::ScreenshotDir() + "/" + name;
    // An earlier run may have left a picture of this name. With it removed first, the existence
    // check below proves that this run wrote the file.
    fs::remove(path);
    EXPECT_EQ(Screenshot(path.c_str()), noErr);
    EXPECT_TRUE(fs::exists(path));
    return path;
  }
};

// The global rectangles of a dialog's items, each to hold ink.
std::vector<InkArea> ItemAreas(DialogPtr d, const std::vector<std::pair<std::int16_t, const char*>>& items) {
  // Item rectangles are local to the dialog, while the picture covers the screen, so each is
  // shifted by the content rectangle's corner. The areas keep the default minimum of 20 ink pixels
  // and the order of `items`, which lets a caller index them.
  Rect content;
  GetWindowContentRect(d, &content);
  std::vector<InkArea> areas;
  for (const auto& [item, name] : items) {
    Rect r;
    quill::GetItemRect(d, item, &r);
    areas.push_back({name, GlobalRect(content, r)});
  }
  return areas;
}

// With a start position of 0, rfind tests the prefix at the front only. As a named function it
// fits EXPECT_PRED2, which prints both strings when it fails.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

TEST_F(ScreenshotTest, Alert) {
  ParamText(PStr("300/7"), PStr("42S02"), PStr("0"),
            PStr("[SQLite]no such table: employees (1). The statement was not executed."));
  quill::PlaceAlert(11771);
  // The responder below captures nothing, so whatever it shares with the test body has static
  // storage. Statics outlive one run of the test, hence the clear before each use: four areas
  // afterwards can only come from this run's responder.
  static ScreenshotTest* self = nullptr;
  static Rect window;
  static std::vector<InkArea> areas;
  static std::int16_t lineWidth = 0;
  static std::string path;
  self = this;
  areas.clear();
  SetResponder(11771, [](DialogDriver& d) {
    DialogPtr dlg = d.dialog();
    GetWindowContentRect(dlg, &window);
    areas = ItemAreas(dlg, {{1, "the OK button"}, {2, "the error line"}, {3, "the message"}, {4, "the icon"}});
    // StringWidth measures in the current port's font, so the dialog must be the port for the
    // result to match the text drawn in it.
    SetPort(dlg);
    lineWidth = StringWidth(PStr("Error 300/7    SQLSTATE 42S02    Host information 0"));
    // The picture has to be taken before the Return key, which chooses item 1 and lets Alert
    // return.
    path = self->Shot("alert.png");
    d.key("\r");
  });
  EXPECT_EQ(Alert(11771, nullptr), 1);
  ASSERT_EQ(areas.size(), 4u) << "the alert's responder did not run";
  {
    Png png(path);
    ASSERT_TRUE(png.ok()) << path;
    EXPECT_EQ(CheckDrawn(png, window, areas), "") << path;
    // The error line shows the parameter texts in place of ^0 ^1 ^2: its ink
    // spans the width of the substituted text.
    uitest::AreaCount line = uitest::CountArea(png, areas[1].rect, uitest::FillColour(png, window));
    // Both ink columns are inclusive, so ink from column 10 to 19 gives 19 + 1 - 10 = 10 pixels. A
    // line without ink keeps the starting values and gives -32767, which fails as well.
    EXPECT_NEAR(line.inkRight + 1 - line.inkLeft, lineWidth, 6) << path;
  }
  Png gone(WriteShot("alert-closed.png"));
  EXPECT_PRED2(StartsWith, CheckDrawn(gone, window, areas), "blank:");
}

// Appends one row whose cell holds two Pascal strings back to back, each with a tab counted in its
// length. "ID" and "Long integer" become a length byte 3, three bytes, a length byte 13 and
// thirteen bytes, 18 in all. The buffer limits both texts together to 252 bytes.
void AddPair(ListHandle l, const std::string& a, const std::string& b) {
  Byte cell[256];
  std::string x = a + "\t", y = b + "\t";
  cell[0] = Byte(x.size());
  std::memcpy(cell + 1, x.data(), x.size());
  cell[1 + x.size()] = Byte(y.size());
  std::memcpy(cell + 2 + x.size(), y.data(), y.size());
  std::int16_t row = LAddRow(1, LRowCount(l), l);
  LSetCell(cell, std::int16_t(2 + x.size() + y.size()), {row, 0}, l);
}

TEST_F(ScreenshotTest, DialogWithPopUpsAndLists) {
  MenuHandle sql = GetMenu(11860), host = GetMenu(11861);
  ASSERT_NE(sql, nullptr);
  ASSERT_NE(host, nullptr);
  for (const char* t : {"departments", "employees", "projects"}) {
    // AppendMenu gives some characters a special meaning, whereas SetMenuItemText takes its text
    // literally. A blank item is therefore added first and then named; the new item is the last,
    // so the count is its number.
    AppendMenu(sql, PStr(" "));
    SetMenuItemText(sql, CountMenuItems(sql), PStr(t));
  }
  for (const char* t : {"[Staff]", "[Teams]"}) {
    AppendMenu(host, PStr(" "));
    SetMenuItemText(host, CountMenuItems(host), PStr(t));
  }
  // hierMenu puts a menu in the menu list without a title in the bar, where pop-ups can find it by
  // its ID.
  InsertMenu(sql, hierMenu);
  InsertMenu(host, hierMenu);
  DialogPtr d = quill::GetPluginDialog(11763);
  ASSERT_NE(d, nullptr);
  quill::CenterDialog(d);
  ShowWindow(d);
  SetPort(d);
  quill::SetItemValue(d, 7, 2);
  quill::SetItemValue(d, 9, 1);
  quill::SetListFont();
  RegisterListDefinition(quill::kPairListDefID, quill::PairListDef);
  ListHandle lists[3];
  // The order matters below: lists[0] is the binding list in item 14, lists[1] the columns in item
  // 10, lists[2] the fields in item 11.
  std::int16_t items[3] = {14, 10, 11};
  for (int i = 0; i < 3; ++i) {
    Rect r;
    quill::GetItemRect(d, items[i], &r);
    // The list's view leaves room at the right for the vertical scroll bar, which lies outside the
    // view, and one pixel on each side for the frame.
    r.right = std::int16_t(r.right - 16);
    InsetRect(&r, 1, 1);
    // No rows yet and one column. The lists also start with drawing off, so that filling them
    // draws nothing until LSetDrawingMode turns it on.
    Rect data{0, 0, 0, 1};
    lists[i] = LNew(&r, &data, {0, 0}, quill::kPairListDefID, d, false, false, false, true);
    ASSERT_NE(lists[i], nullptr);
  }
  // The definition has to be registered while LNew looks it up by ID. The three lists go on using
  // it for the rows added and drawn later.
  RegisterListDefinition(quill::kPairListDefID, nullptr);
  Rect h19, h20, l10, l11;
  quill::GetItemRect(d, 19, &h19);
  quill::GetItemRect(d, 20, &h20);
  quill::GetItemRect(d, 10, &l10);
  quill::GetItemRect(d, 11, &l11);
  // A tab is the distance from the list's left edge to its second text, here set so that this text
  // lines up with item 19 or 20. The binding list has no such item and splits its width: a view
  // 216 wide gives (216 - 16) / 2 = 100.
  quill::PairSettings(lists[1])->tab = std::int16_t(h19.left - l10.left);
  quill::PairSettings(lists[2])->tab = std::int16_t(h20.left - l11.left);
  quill::PairSettings(lists[0])->tab = std::int16_t((RectWidth(lists[0]->rView) - 16) / 2);
  const char* cols[][2] = {{"emp_id", "INTEGER"}, {"first_name", "VARCHAR"}, {"last_name", "VARCHAR"},
                           {"hired_on", "DATE"},  {"salary", "DECIMAL"},      {"department_identifier_code", "VARCHAR"},
                           {"notes", "TEXT"},     {"photo", "BLOB"},          {"manager_id", "INTEGER"}};
  for (auto& c : cols) AddPair(lists[1], c[0], c[1]);
  const char* fields[][2] = {{"ID", "Long integer"}, {"First", "Alpha"}, {"Last", "Alpha"},
                             {"Hired", "Date"},      {"Salary", "Real"}, {"Notes", "Text"}};
  for (auto& f : fields) AddPair(lists[2], f[0], f[1]);
  AddPair(lists[0], "employees.emp_id", "[Staff]ID");
  AddPair(lists[0], "employees.first_name", "[Staff]First");
  AddPair(lists[0], "employees.a_very_long_column_name_that_is_cut_short", "[Staff]Last");
  for (ListHandle l : lists) LSetDrawingMode(true, l);
  LSetSelect(true, {1, 0}, lists[1]);
  LSetSelect(true, {1, 0}, lists[2]);
  quill::SetItemHilite(d, 15, quill::kHiliteInactive);
  quill::SetItemHilite(d, 18, quill::kHiliteInactive);
  quill::SetItemValue(d, 23, 1);
  // The lists lie inside item rectangles, so they are drawn last, over the dialog's own drawing.
  DrawDialog(d);
  quill::DrawDefaultRing(d);
  for (ListHandle l : lists) LUpdate(nullptr, l);
  const std::string path = Shot("dialog.png");
  Rect window;
  GetWindowContentRect(d, &window);
  const std::vector<InkArea> areas =
      ItemAreas(d, {{1, "the OK button"},       {2, "the Cancel button"},     {6, "the SQL table label"},
                    {7, "the SQL table pop-up"}, {9, "the host table pop-up"}, {10, "the column list"},
                    {11, "the field list"},      {14, "the binding list"},     {15, "the Remove button"},
                    {23, "the DISTINCT box"}});
  {
    Png png(path);
    ASSERT_TRUE(png.ok()) << path;
    EXPECT_EQ(CheckDrawn(png, window, areas), "") << path;
    // The selected rows are drawn inverted: a dark band across each list.
    const std::uint32_t fill = uitest::FillColour(png, window);
    for (int i : {1, 2}) {
      Rect row;
      LRect(&row, {1, 0}, lists[i]);
      // In an inverted row the background itself is unlike the fill, so more than half of the
      // pixels count as ink. In a plain row only the glyphs do: of 1200 pixels, a selected row
      // needs over 600 and an unselected one between 11 and 299.
      uitest::AreaCount c = uitest::CountArea(png, GlobalRect(window, row), fill);
      EXPECT_GT(c.ink * 2, c.pixels) << "selected row of list " << i << " in " << path;
      LRect(&row, {3, 0}, lists[i]);
      c = uitest::CountArea(png, GlobalRect(window, row), fill);
      EXPECT_LT(c.ink * 4, c.pixels) << "unselected row of list " << i << " in " << path;
      EXPECT_GT(c.ink, 10) << "text of an unselected row of list " << i << " in " << path;
    }
  }
  // The same dialog driven to its end by the scripted user.
  SetResponder(11763, [](DialogDriver& dr) {
    dr.choose(7, "projects");
    dr.click(2);
  });
  std::int16_t hit = 0;
  // ModalDialog returns for each item hit, which may be the pop-up, so the loop runs until OK or
  // Cancel.
  do ModalDialog(quill::StandardFilter, &hit);
  while (hit != 1 && hit != 2);
  EXPECT_EQ(hit, 2);
  // "projects" was appended third, after "departments" and "employees".
  EXPECT_EQ(GetControlValue(quill::GetItemControl(d, 7)), 3);
  // The lists go before the dialog whose window holds their scroll bars, and the menus leave the
  // menu list before they are disposed, so that it never refers to a freed menu.
  for (ListHandle l : lists) LDispose(l);
  DisposeDialog(d);
  DeleteMenu(11860);
  DeleteMenu(11861);
  DisposeMenu(sql);
  DisposeMenu(host);
  Png gone(WriteShot("dialog-closed.png"));
  EXPECT_PRED2(StartsWith, CheckDrawn(gone, window, areas), "blank:");
}

TEST_F(ScreenshotTest, WindowWithStyledTextAndScrollBar) {
  Handle bar = GetNewMBar(11760);
  ASSERT_NE(bar, nullptr);
  SetMenuBar(bar);
  DisposeMenuBar(bar);
  DrawMenuBar();
  WindowPtr w = GetNewWindow(11760, nullptr, InFront());
  ASSERT_NE(w, nullptr);
  ShowWindow(w);
  SetPort(w);
  const Rect& pr = w->portRect;
  // The bar is 16 pixels wide and overlaps the window's frame by one: with a right edge of 400 it
  // spans 385 to 401. Its bottom stops above the size box.
  Rect sb{-1, std::int16_t(pr.right - 15), std::int16_t(pr.bottom - 14), std::int16_t(pr.right + 1)};
  ControlHandle scroll = NewControl(w, &sb, nullptr, true, 0, 0, 0, scrollBarProc, 1);
  Rect text = pr;
  text.top = std::int16_t(text.top + 5);
  text.left = std::int16_t(text.left + 5);
  text.bottom = std::int16_t(text.bottom - 5);
  text.right = std::int16_t(text.right - 21);
  TextFont(kFontGeneva);
  TextSize(9);
  TEHandle te = TEStyleNew(&text, &text);
  TextStyle base;
  base.tsFont = kFontGeneva;
  base.tsSize = 11;
  TextStyle cmd = base, err = base, res = base;
  cmd.tsFace = bold;
  err.tsColor = {0xC000, 0, 0};
  res.tsColor = {0, 0x6000, 0};
  // Each round inserts a command line and a result line, the fourth also an error. Without
  // wrapping, that error is the ninth line and stays in view after the scroll by two.
  for (int i = 0; i < 16; ++i) {
    std::string n = std::to_string(10001 + i);
    TEStyleInsert("QL_ExecDirect", 13, &cmd, te);
    std::string args = "(" + n + "; \"SELECT name, salary FROM employees WHERE dept = 7\")\r";
    TEStyleInsert(args.data(), std::int32_t(args.size()), &base, te);
    std::string r = "    -> 1\r";
    TEStyleInsert(r.data(), std::int32_t(r.size()), &res, te);
    if (i == 3) {
      std::string e = "    Error 300/1: [SQLite]no such column: salary (42S22)\r";
      TEStyleInsert(e.data(), std::int32_t(e.size()), &err, te);
    }
  }
  int lineHeight = te->lineHeights.empty() ? 13 : te->lineHeights[0];
  int visible = RectHeight(text) / lineHeight;
  // The maximum is the number of lines that do not fit, judged by the first line's height: 34
  // lines with 14 visible give 20. It is held at 0 when all fit.
  SetControlMaximum(scroll, std::int16_t(std::max(0, te->nLines - visible)));
  SetControlValue(scroll, 2);
  // A negative distance moves the text up, here by two lines to agree with the control's value of
  // 2.
  TEScroll(0, std::int16_t(-2 * lineHeight), te);
  Rect all = w->portRect;
  EraseRect(&all);
  TEUpdate(&text, te);
  DrawControls(w);
  Rect grow{std::int16_t(pr.bottom - 15), std::int16_t(pr.right - 15), pr.bottom, pr.right};
  // DrawGrowIcon also draws the lines that border the scroll bar areas along the window's edges.
  // The clip confines it to the corner, and the full clip is restored afterwards.
  ClipRect(&grow);
  DrawGrowIcon(w);
  ClipRect(&all);
  EXPECT_GT(GetControlMaximum(scroll), 0) << "more lines than the view shows";
  const std::string path = Shot("window.png");
  Rect window;
  GetWindowContentRect(w, &window);
  const Rect textArea = GlobalRect(window, text);
  const std::vector<InkArea> areas = {{"the styled text", textArea},
                                      {"the scroll bar", GlobalRect(window, sb)},
                                      {"the size box", GlobalRect(window, grow)}};
  Rect menuBar = ScreenBounds();
  menuBar.bottom = GetMBarHeight();
  Rect titleRow = menuBar;  // without the bar's bottom line
  // The bottom line remains when the bar is empty; counted as ink, it could hide that the titles
  // are gone.
  titleRow.bottom = std::int16_t(menuBar.bottom - 1);
  const std::vector<InkArea> titles = {{"the menu titles", titleRow}};
  {
    Png png(path);
    ASSERT_TRUE(png.ok()) << path;
    EXPECT_EQ(CheckDrawn(png, window, areas), "") << path;
    EXPECT_EQ(CheckDrawn(png, menuBar, titles), "") << path;
    // The error line is red, the results green.
    EXPECT_GT(uitest::CountTinted(png, textArea, 0), 20) << "red text in " << path;
    EXPECT_GT(uitest::CountTinted(png, textArea, 1), 20) << "green text in " << path;
  }
  TEDispose(te);
  DisposeWindow(w);
  ClearMenuBar();
  DrawMenuBar();
  Png gone(WriteShot("window-closed.png"));
  EXPECT_PRED2(StartsWith, CheckDrawn(gone, window, areas), "blank:");
  // The emptied bar still covers the desktop, so the expected fault is missing ink and not a blank
  // area.
  EXPECT_PRED2(StartsWith, CheckDrawn(gone, menuBar, titles), "no ink in the menu titles:");
  EXPECT_EQ(uitest::CountTinted(gone, textArea, 0), 0);
  EXPECT_EQ(uitest::CountTinted(gone, textArea, 1), 0);
}

// A window that is shown but has nothing drawn in it: the check finds its
// area covered but names the first area without ink, and no tinted text.
TEST_F(ScreenshotTest, CheckReportsAWindowWithNothingDrawnInIt) {
  WindowPtr w = GetNewWindow(11760, nullptr, InFront());
  ASSERT_NE(w, nullptr);
  ShowWindow(w);
  SetPort(w);
  Rect all = w->portRect;
  EraseRect(&all);
  Rect window;
  GetWindowContentRect(w, &window);
  Rect text = all;
  InsetRect(&text, 5, 5);
  const Rect textArea = GlobalRect(window, text);
  // WriteShot is used because a window without content may give a file below Shot's size limit.
  Png png(WriteShot("window-empty.png"));
  ASSERT_TRUE(png.ok());
  EXPECT_PRED2(StartsWith, CheckDrawn(png, window, {{"the text", textArea}}), "no ink in the text:");
  EXPECT_EQ(uitest::CountTinted(png, textArea, 0), 0);
  // A little ink is found where it is drawn.
  MoveTo(std::int16_t(text.left + 10), std::int16_t(text.top + 20));
  DrawString(PStr("QL_Connect"));
  Png drawn(WriteShot("window-one-word.png"));
  EXPECT_EQ(CheckDrawn(drawn, window, {{"the text", textArea}}), "");
  DisposeWindow(w);
}

}  // namespace
