// Dialog Manager: templates, the modal loop, the scripted user, edit text,
// masked entry, alerts with parameter texts, the headless cancel.
#include <string>

#include "toolbox/memory.h"
#include "ui_fixture.h"

namespace {
using namespace tb;
using uitest::PStr;
using uitest::UiTest;

class DialogTest : public UiTest {
 protected:
  // Opens dialog 11760, shows it and makes it the current port. A function that returns a value
  // can't use ASSERT, so a failed load comes back as null and each caller must check it before
  // going on.
  DialogPtr Login() {
    DialogPtr d = GetNewDialog(11760, nullptr, InFront());
    EXPECT_NE(d, nullptr);
    if (d) {
      ShowWindow(d);
      SetPort(d);
    }
    return d;
  }
};

TEST_F(DialogTest, TemplateGivesItemsOfEveryKind) {
  DialogPtr d = Login();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(CountDITL(d), 12);
  // A kind is a sum: the class of the item, for a control its variety, and itemDisable for items
  // whose clicks are not reported.
  struct Expect {
    std::int16_t item, kind;
  } cases[] = {{1, ctrlItem + btnCtrl}, {2, ctrlItem + btnCtrl}, {3, statText + itemDisable},
               {4, ctrlItem + resCtrl}, {6, editText},           {10, ctrlItem + chkCtrl},
               {12, statText + itemDisable}};
  for (const auto& c : cases) {
    std::int16_t kind;
    void* h;
    Rect r;
    GetDialogItem(d, c.item, &kind, &h, &r);
    EXPECT_EQ(kind, c.kind) << "item " << c.item;
    EXPECT_NE(h, nullptr) << "item " << c.item;
    EXPECT_FALSE(EmptyRect(&r)) << "item " << c.item;
  }
  // The pop-up control takes its menu from the template's CNTL.
  std::int16_t kind;
  void* h;
  Rect r;
  GetDialogItem(d, 4, &kind, &h, &r);
  EXPECT_EQ(static_cast<ControlHandle>(h)->popupMenuID, 11862);
  // An ID without a template answers null.
  EXPECT_EQ(GetNewDialog(-1234, nullptr, InFront()), nullptr);
}

TEST_F(DialogTest, HeadlessWithoutResponderCancelsWithALine) {
  DialogPtr d = Login();
  ASSERT_NE(d, nullptr);
  // The counter runs on from earlier tests, so the check is on its increase and not on its value.
  int before = HeadlessCancelCount();
  testing::internal::CaptureStderr();
  std::int16_t hit = 0;
  ModalDialog(nullptr, &hit);
  std::string err = testing::internal::GetCapturedStderr();
  // Item 2 is what a cancelled run reports, the same item that a click on Cancel gives.
  EXPECT_EQ(hit, 2);
  EXPECT_EQ(HeadlessCancelCount(), before + 1);
  EXPECT_NE(err.find("dialog 11760"), std::string::npos) << err;
  EXPECT_NE(err.find("no responder"), std::string::npos) << err;
}

TEST_F(DialogTest, ResponderTypesAndClicksThroughRealEvents) {
  DialogPtr d = Login();
  ASSERT_NE(d, nullptr);
  int filterKeys = 0;
  // The filter captures nothing and reaches its counter through a static pointer. The assignment
  // stands apart from the initializer, which runs once per process: a repeated run must not count
  // into the local of an earlier one.
  static int* keys = nullptr;
  keys = &filterKeys;
  // Each type() sends one select-all key and then the characters: 1 + 3 for item 6 and 1 + 6 for
  // item 8, so the filter should count 11 key-downs. The clicks add none.
  SetResponder(11760, [](DialogDriver& dr) {
    dr.type(6, "ann");
    dr.type(8, "secret");
    dr.click(10);
    dr.click(1);
  });
  auto filter = [](DialogPtr, EventRecord* ev, std::int16_t*) {
    if (ev->what == keyDown) ++*keys;
    return false;
  };
  std::int16_t hit = 0;
  std::vector<std::int16_t> hits;
  // ModalDialog returns after each reported item, not just at the end, so the caller loops until
  // OK (1) or Cancel (2) is hit.
  do {
    ModalDialog(filter, &hit);
    hits.push_back(hit);
    if (hit == 10) {
      ControlHandle c = static_cast<ControlHandle>(d->items[9].control);
      // The dialog reports a click on a check box but leaves its value alone; flipping it is the
      // caller's work. Items are numbered from 1 and stored from 0, so item 10 is items[9].
      SetControlValue(c, std::int16_t(!GetControlValue(c)));
    }
  } while (hit != 1 && hit != 2);
  EXPECT_EQ(hit, 1);
  EXPECT_EQ(ItemTextUtf8(d, 6), "ann");
  EXPECT_EQ(ItemTextUtf8(d, 8), "secret");
  EXPECT_EQ(GetControlValue(d->items[9].control), 1);
  // The filter saw every typed character and the select-all keys.
  EXPECT_EQ(filterKeys, 3 + 6 + 2);
}

TEST_F(DialogTest, ReturnChoosesTheDefaultOnlyWhenActive) {
  DialogPtr d = Login();
  ASSERT_NE(d, nullptr);
  SetResponder(11760, [](DialogDriver& dr) { dr.key("\r"); });
  std::int16_t hit = 0;
  ModalDialog(nullptr, &hit);
  EXPECT_EQ(hit, 1);

  HiliteControl(d->items[0].control, kHiliteInactive);
  // Clearing the flag lets the responder run a second time for the same dialog. Its Return then
  // finds item 1 inactive, and with no keys left the headless cancel ends the run with item 2.
  d->responderRun = false;
  testing::internal::CaptureStderr();
  ModalDialog(nullptr, &hit);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(hit, 2) << "Return with an inactive default must not end the dialog with item 1";
}

TEST_F(DialogTest, EditingKeysAndSelection) {
  DialogPtr d = Login();
  ASSERT_NE(d, nullptr);
  SetItemTextOf(d, 6, PStr("hello"));
  // An empty selection at 5 puts the caret behind the last letter of "hello", where the first
  // backspace needs it.
  SelectDialogItemText(d, 6, 5, 5);
  // The rows build on each other: each starts with the text and caret the row before left behind.
  // After "hell" the caret is at 4, two left arrows bring it to 2, and X lands between "he" and
  // "ll". Rows can't be reordered or dropped singly.
  struct Case {
    std::string keys;
    std::uint16_t mods;
    std::string expect;
  } cases[] = {
      {"\x08", 0, "hell"},                 // backspace
      {"\x1C\x1C" "X", 0, "heXll"},        // two left arrows, then a letter
      {"\x1F" "!", 0, "heXll!"},           // down arrow: to the end
      {"a", cmdKey, "heXll!"},             // select all
      {"new", 0, "new"},                   // typing replaces the selection
      {"\x1E\x7F", 0, "ew"},               // up arrow: start; forward delete
  };
  for (const auto& c : cases) {
    // A row's keys are queued together before the first is handled, so DialogSelect must keep
    // their order.
    for (char ch : c.keys) PostKey(Byte(ch), c.mods);
    std::int16_t hit = 0;
    EventRecord ev;
    DialogPtr which = nullptr;
    while (GetNextEvent(everyEvent, &ev)) DialogSelect(&ev, &which, &hit);
    EXPECT_EQ(ItemTextUtf8(d, 6), c.expect) << "after keys " << c.keys.size();
  }
  // Tab moves to the next edit item with all its text selected.
  SetItemTextOf(d, 8, PStr("pw"));
  PostKey(kTabChar);
  EventRecord ev;
  std::int16_t hit;
  DialogPtr which;
  while (GetNextEvent(everyEvent, &ev)) DialogSelect(&ev, &which, &hit);
  // From item 6 the next edit item is 8; its selection runs from 0 to 2, the length of "pw".
  EXPECT_EQ(d->editField, 8);
  EXPECT_EQ(d->selStart, 0);
  EXPECT_EQ(d->selEnd, 2);
}

TEST_F(DialogTest, MaskedEntryHidesTheTextButKeepsIt) {
  DialogPtr d = Login();
  ASSERT_NE(d, nullptr);
  MoveWindow(d, 100, 100, false);
  Rect r = d->items[7].rect;
  // Draws a text into item 8 and returns the item's pixels as a string, so that two renderings can
  // be compared as a whole. The caret is sent to item 6 last, or its blinking could make equal
  // texts look different.
  auto render = [&](const char* text, bool masked) {
    SetDialogItemMasked(d, 8, masked);
    SetItemTextOf(d, 8, PStr(text));
    SelectDialogItemText(d, 6, 0, 0);  // caret elsewhere
    std::string pixels;
    for (std::int16_t v = r.top; v < r.bottom; ++v)
      for (std::int16_t h = r.left; h < r.right; ++h) {
        std::uint32_t px = GetPixelRGB(h, v);
        // Takes the first three bytes of the pixel in memory; on a little-endian machine they are
        // the low 24 bits, which hold the colour.
        pixels.append(reinterpret_cast<const char*>(&px), 3);
      }
    return pixels;
  };
  // The texts are six characters each: masking hides the letters but not their number, so texts of
  // unequal length could not be expected to match.
  std::string clearA = render("abcdef", false), clearB = render("uvwxyz", false);
  std::string maskedA = render("abcdef", true), maskedB = render("uvwxyz", true);
  EXPECT_NE(clearA, clearB);
  EXPECT_EQ(maskedA, maskedB) << "masked text of equal length must look the same";
  EXPECT_NE(maskedA, clearA);
  // The last call of render left "uvwxyz" in the item with masking on; reading it gives the real
  // text, not the marks.
  EXPECT_EQ(ItemTextUtf8(d, 8), "uvwxyz");
}

TEST_F(DialogTest, AlertShowsTheFourParameterTexts) {
  // The texts are set before the alert opens, since its items are filled from them. Item 2 shows
  // the first three and item 3 the fourth.
  ParamText(PStr("200/1014"), PStr("S1000"), PStr("42"), PStr("No such connection"));
  std::string seen2, seen3;
  static std::string* s2 = &seen2;
  static std::string* s3 = &seen3;
  // Assigned again although just initialized: the statics are initialized once per process, while
  // the strings are new in each run.
  s2 = &seen2;
  s3 = &seen3;
  SetResponder(11771, [](DialogDriver& dr) {
    *s2 = dr.text(2);
    *s3 = dr.text(3);
    dr.key("\r");
  });
  EXPECT_EQ(StopAlert(11771, nullptr), 1);
  EXPECT_NE(seen2.find("200/1014"), std::string::npos) << seen2;
  EXPECT_NE(seen2.find("S1000"), std::string::npos) << seen2;
  EXPECT_NE(seen2.find("42"), std::string::npos) << seen2;
  EXPECT_EQ(seen3, "No such connection");
  // The alert has been taken down by the time StopAlert returns.
  EXPECT_EQ(CurrentAlert(), nullptr);
  // An alert without a template answers -1, which can't be taken for an item number.
  EXPECT_EQ(Alert(-999, nullptr), -1);
  // Headless without a responder, a filter that ignores the cancel key: the
  // alert still ends, with its default button (item 2 is static text).
  ClearResponder(11771);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Alert(11771, [](DialogPtr, EventRecord*, std::int16_t*) { return false; }), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("alert 11771"), std::string::npos);
}

TEST_F(DialogTest, PopUpChoiceThroughTheResponder) {
  MenuHandle m = GetMenu(11862);
  ASSERT_NE(m, nullptr);
  AppendMenu(m, PStr("alpha;beta;gamma"));
  // hierMenu puts the menu into the menu list without a title in the bar. Filling and inserting it
  // come before the dialog is made, because the pop-up control looks its menu up by ID 11862.
  InsertMenu(m, hierMenu);
  DialogPtr d = Login();
  ASSERT_NE(d, nullptr);
  ControlHandle popup = d->items[3].control;
  EXPECT_EQ(GetControlValue(popup), 1);
  SetResponder(11760, [](DialogDriver& dr) {
    dr.choose(4, "gamma");
    dr.click(2);
  });
  std::int16_t hit = 0;
  std::vector<std::int16_t> hits;
  do {
    ModalDialog(nullptr, &hit);
    hits.push_back(hit);
  } while (hit != 1 && hit != 2);
  // The choice itself is reported as a hit on item 4; the click on Cancel follows as a separate
  // hit.
  EXPECT_EQ(hits.front(), 4);
  // The value of a pop-up control is the number of the chosen item: "gamma" is the third.
  EXPECT_EQ(GetControlValue(popup), 3);
  // The dialog goes first, as its control still refers to the menu; then the menu leaves the menu
  // list, and last its memory is released.
  DisposeDialog(d);
  DeleteMenu(11862);
  DisposeMenu(m);
}

TEST_F(DialogTest, ClicksOnDisabledItemsAreNotReported) {
  DialogPtr d = Login();
  ASSERT_NE(d, nullptr);
  HiliteControl(d->items[10].control, kHiliteInactive);
  SetResponder(11760, [](DialogDriver& dr) {
    dr.click(3);   // static text (disabled)
    dr.click(11);  // inactive check box
    dr.click(2);
  });
  std::int16_t hit = 0;
  // One call is enough: ModalDialog returns at the first reported item, so a report for 3 or 11
  // would show up here in place of 2.
  ModalDialog(nullptr, &hit);
  EXPECT_EQ(hit, 2);
}

}  // namespace
