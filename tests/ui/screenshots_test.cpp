// Screenshots of an alert, a dialog with pop-up menus and lists, and a window
// with styled text and a scroll bar, written to build/screenshots/ for review.
#include <cstring>
#include <filesystem>
#include <string>

#include "toolbox/lists.h"
#include "toolbox/textedit.h"
#include "ui/dialog_helpers.h"
#include "ui_fixture.h"

namespace {
using namespace tb;
using uitest::PStr;
using uitest::UiTest;
namespace fs = std::filesystem;

class ScreenshotTest : public UiTest {
 public:
  std::string Shot(const char* name) {
    std::string path = uitest::ScreenshotDir() + "/" + name;
    fs::remove(path);
    EXPECT_EQ(Screenshot(path.c_str()), noErr);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_GT(fs::file_size(path), 2000u);
    return path;
  }
};

TEST_F(ScreenshotTest, Alert) {
  ParamText(PStr("300/7"), PStr("42S02"), PStr("0"),
            PStr("[SQLite]no such table: employees (1). The statement was not executed."));
  quill::PlaceAlert(11771);
  static ScreenshotTest* self = nullptr;
  self = this;
  SetResponder(11771, [](DialogDriver& d) {
    self->Shot("alert.png");
    d.key("\r");
  });
  EXPECT_EQ(Alert(11771, nullptr), 1);
}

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
    AppendMenu(sql, PStr(" "));
    SetMenuItemText(sql, CountMenuItems(sql), PStr(t));
  }
  for (const char* t : {"[Staff]", "[Teams]"}) {
    AppendMenu(host, PStr(" "));
    SetMenuItemText(host, CountMenuItems(host), PStr(t));
  }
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
  std::int16_t items[3] = {14, 10, 11};
  for (int i = 0; i < 3; ++i) {
    Rect r;
    quill::GetItemRect(d, items[i], &r);
    r.right = std::int16_t(r.right - 16);
    InsetRect(&r, 1, 1);
    Rect data{0, 0, 0, 1};
    lists[i] = LNew(&r, &data, {0, 0}, quill::kPairListDefID, d, false, false, false, true);
    ASSERT_NE(lists[i], nullptr);
  }
  RegisterListDefinition(quill::kPairListDefID, nullptr);
  Rect h19, h20, l10, l11;
  quill::GetItemRect(d, 19, &h19);
  quill::GetItemRect(d, 20, &h20);
  quill::GetItemRect(d, 10, &l10);
  quill::GetItemRect(d, 11, &l11);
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
  DrawDialog(d);
  quill::DrawDefaultRing(d);
  for (ListHandle l : lists) LUpdate(nullptr, l);
  Shot("dialog.png");
  // The same dialog driven to its end by the scripted user.
  SetResponder(11763, [](DialogDriver& dr) {
    dr.choose(7, "projects");
    dr.click(2);
  });
  std::int16_t hit = 0;
  do ModalDialog(quill::StandardFilter, &hit);
  while (hit != 1 && hit != 2);
  EXPECT_EQ(hit, 2);
  EXPECT_EQ(GetControlValue(quill::GetItemControl(d, 7)), 3);
  for (ListHandle l : lists) LDispose(l);
  DisposeDialog(d);
  DeleteMenu(11860);
  DeleteMenu(11861);
  DisposeMenu(sql);
  DisposeMenu(host);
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
  SetControlMaximum(scroll, std::int16_t(std::max(0, te->nLines - visible)));
  SetControlValue(scroll, 2);
  TEScroll(0, std::int16_t(-2 * lineHeight), te);
  Rect all = w->portRect;
  EraseRect(&all);
  TEUpdate(&text, te);
  DrawControls(w);
  Rect grow{std::int16_t(pr.bottom - 15), std::int16_t(pr.right - 15), pr.bottom, pr.right};
  ClipRect(&grow);
  DrawGrowIcon(w);
  ClipRect(&all);
  EXPECT_GT(GetControlMaximum(scroll), 0) << "more lines than the view shows";
  Shot("window.png");
  TEDispose(te);
}

}  // namespace
