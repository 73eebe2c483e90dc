// Control Manager (scroll bar tracking with an action procedure, thumb, buttons)
// and List Manager (cells, selection, double-click detection).
#include <string>
#include <vector>

#include "toolbox/lists.h"
#include "toolbox/memory.h"
#include "ui_fixture.h"

namespace {
using namespace tb;
using uitest::PStr;
using uitest::UiTest;

// Puts one scroll bar in a window and drives it as an event loop would: a test queues a gesture in
// global points, TrackQueued() takes the mouse-down, finds the part and runs TrackControl(), and
// Action() records the call and moves the value. Points are written {v, h}, rectangles top, left,
// bottom, right.
class ControlTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    Rect bounds{100, 100, 400, 400};
    w_ = NewWindow(nullptr, &bounds, PStr("Controls"), true, documentProc, InFront(), true, 0);
    SetPort(w_);
    // The bar is 16 wide and 287 high, and reaches one pixel past the top and right edges of the
    // 300 by 300 window. The tests depend on these numbers: h = 292 lies inside the bar, v = 7 in
    // the up arrow and v = 277 in the down arrow.
    Rect sb{-1, 285, 286, 301};
    bar_ = NewControl(w_, &sb, nullptr, true, 0, 0, 100, scrollBarProc, 0);
    calls_.clear();
  }
  Point Global(Point local) {
    local.h = std::int16_t(local.h + w_->globalOrigin.h);
    local.v = std::int16_t(local.v + w_->globalOrigin.v);
    return local;
  }
  // Tracks a click that the scripted user queued, as an event loop would.
  std::int16_t TrackQueued(ControlActionProc action) {
    EventRecord ev;
    // No mouse-down while user steps are still pending is no failure, so the loop asks again. Once
    // nothing is pending either, -1 ends a wait that could not succeed.
    while (GetNextEvent(mDownMask, &ev) == false) {
      if (uitest::UiTest::HasPending()) continue;
      return -1;
    }
    Point local = ev.where;
    GlobalToLocal(&local);
    ControlHandle c = nullptr;
    std::int16_t part = FindControl(local, w_, &c);
    // A click on no part or on another control answers -2, so a wrongly placed point fails the
    // caller's comparison instead of tracking something else.
    if (!part || c != bar_) return -2;
    return TrackControl(c, local, action);
  }
  // An action procedure gets just the control and the part, with no fixture object, so its record
  // is the static calls_. A part other than the arrows and page-up counts as page-down. The range
  // is not checked here: SetControlValue() has to clamp the result.
  static void Action(ControlHandle c, std::int16_t part) {
    calls_.push_back(part);
    std::int16_t step = part == inUpButton ? -1 : part == inDownButton ? 1 : part == inPageUp ? -10 : 10;
    SetControlValue(c, std::int16_t(GetControlValue(c) + step));
  }
  WindowPtr w_ = nullptr;
  ControlHandle bar_ = nullptr;
  // Static data outlives a single test, hence the clearing in SetUp() and again before each table
  // case.
  static std::vector<std::int16_t> calls_;
};
std::vector<std::int16_t> ControlTest::calls_;

TEST_F(ControlTest, ScrollBarPartsAndActionRepeatsWhileHeld) {
  struct Case {
    std::int16_t v;      // local point on the bar
    std::int16_t start;  // value before
    std::int16_t part;
    int polls;
    std::int16_t expectValue;
  } cases[] = {
      {277, 0, inDownButton, 4, 5},   // the action runs once, then once per poll
      {7, 5, inUpButton, 1, 3},
      {250, 10, inPageDown, 0, 20},
      {20, 50, inPageUp, 2, 20},
      {7, 0, inUpButton, 3, 0},       // clamped at the minimum
  };
  // The procedure runs once more than the number of polls: from 0, four polls give five steps of 1
  // and end at 5; from 50, two polls give three steps of -10 and end at 20. The last case stays at
  // 0 but still counts four calls. The start value also places the thumb, which decides whether a
  // point on the track pages up or down.
  for (const auto& c : cases) {
    SetControlValue(bar_, c.start);
    calls_.clear();
    EXPECT_EQ(TestControl(bar_, {c.v, 292}), c.part) << "at " << c.v;
    PostHold(Global({c.v, 292}), c.polls);
    EXPECT_EQ(TrackQueued(Action), c.part);
    EXPECT_EQ(calls_.size(), std::size_t(c.polls + 1));
    EXPECT_EQ(GetControlValue(bar_), c.expectValue) << "part " << c.part;
  }
}

TEST_F(ControlTest, ThumbDragSetsTheValueOnRelease) {
  SetControlValue(bar_, 0);
  Rect r = bar_->rect;
  // At value 0 the thumb sits directly below the 16-pixel up arrow, so its middle is at v = -1 +
  // 16 + 8 = 23.
  Point thumb{std::int16_t(r.top + 16 + 8), 292};
  ASSERT_EQ(TestControl(bar_, thumb), inThumb);
  // Dragging to the far end of the track reaches the maximum.
  PostDrag(Global(thumb), Global({std::int16_t(r.bottom + 40), 292}));
  EXPECT_EQ(TrackQueued(nullptr), inThumb);
  EXPECT_EQ(GetControlValue(bar_), 100);
  // Half the track is about half the range.
  SetControlValue(bar_, 0);
  // The thumb can travel the bar's height less two arrows and the thumb itself: 287 - 48 = 239.
  // Half of that is 119, and 119 / 239 of the range 100 is about 49.8, hence the tolerance for
  // rounding.
  int room = RectHeight(r) - 3 * 16;
  PostDrag(Global(thumb), Global({std::int16_t(thumb.v + room / 2), 292}));
  EXPECT_EQ(TrackQueued(nullptr), inThumb);
  EXPECT_NEAR(GetControlValue(bar_), 50, 2);
}

TEST_F(ControlTest, InactiveOrEmptyScrollBarDoesNotTrack) {
  HiliteControl(bar_, kHiliteInactive);
  EXPECT_EQ(TestControl(bar_, {277, 292}), kControlNoPart);
  HiliteControl(bar_, kHiliteActive);
  // The minimum is 0 as well, so the range is empty although the control is active again.
  SetControlMaximum(bar_, 0);
  EXPECT_EQ(TestControl(bar_, {150, 292}), kControlNoPart) << "no page regions without a range";
}

TEST_F(ControlTest, ButtonReleasedOutsideAnswersNoPart) {
  Rect br{20, 20, 40, 100};
  ControlHandle b = NewControl(w_, &br, PStr("Push"), true, 0, 0, 1, pushButProc, 0);
  PostDrag(Global({30, 50}), Global({200, 200}));
  EventRecord ev;
  ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
  Point local = ev.where;
  GlobalToLocal(&local);
  // TrackControl() is called directly, as TrackQueued() answers -2 for a control other than bar_.
  // The press is inside the button, and the release at {200, 200} decides the answer.
  EXPECT_EQ(TrackControl(b, local, nullptr), kControlNoPart);
  PostClick(Global({30, 50}));
  ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
  local = ev.where;
  GlobalToLocal(&local);
  EXPECT_EQ(TrackControl(b, local, nullptr), inButton);
  EXPECT_EQ(b->hilite, kHiliteActive);
}

// ---------------------------------------------------------------------------

class ListTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    Rect view{20, 20, 120, 200};
    // One column and no rows: the loop below adds each row at the current end, and uses the number
    // LAddRow() answers to fill the new cell.
    Rect data{0, 0, 0, 1};
    list_ = LNew(&view, &data, {0, 0}, 0, w_, true, false, false, true);
    ASSERT_NE(list_, nullptr);
    for (int i = 0; i < 20; ++i) {
      std::string s = "row " + std::to_string(i + 1);
      std::int16_t row = LAddRow(1, LRowCount(list_), list_);
      LSetCell(s.data(), std::int16_t(s.size()), {row, 0}, list_);
    }
  }
  void TearDown() override {
    LDispose(list_);
    ControlTest::TearDown();
  }
  Point CellPoint(std::int16_t row) {
    Rect r;
    LRect(&r, {row, 0}, list_);
    return Global({std::int16_t(r.top + 2), std::int16_t(r.left + 5)});
  }
  // True means that LClick() saw a double click. False stands for a single click, but also for no
  // mouse-down in the queue.
  bool ClickQueued() {
    EventRecord ev;
    if (!GetNextEvent(mDownMask, &ev)) return false;
    Point local = ev.where;
    GlobalToLocal(&local);
    return LClick(local, ev.modifiers, list_);
  }
  std::string CellText(std::int16_t row) {
    char buf[64];
    // The length works both ways: the buffer's capacity goes in, the cell's length comes out.
    std::int16_t len = sizeof buf;
    LGetCell(buf, &len, {row, 0}, list_);
    return std::string(buf, std::size_t(len));
  }
  ListHandle list_ = nullptr;
};

TEST_F(ListTest, CellsSurviveInsertAndDelete) {
  EXPECT_EQ(LRowCount(list_), 20);
  EXPECT_EQ(CellText(0), "row 1");
  // The count comes first, then the row: this removes two rows from index 1, "row 2" and "row 3",
  // so "row 4" moves up to index 1.
  LDelRow(2, 1, list_);
  EXPECT_EQ(CellText(1), "row 4");
  LAddRow(1, 0, list_);
  LSetCell("first", 5, {0, 0}, list_);
  EXPECT_EQ(CellText(0), "first");
  EXPECT_EQ(CellText(1), "row 1");
  LAddToCell("!", 1, {1, 0}, list_);
  EXPECT_EQ(CellText(1), "row 1!");
  EXPECT_EQ(CellText(2), "row 4");
  // A count of 0 means all rows, not none.
  LDelRow(0, 0, list_);
  EXPECT_EQ(LRowCount(list_), 0);
  EXPECT_EQ(GetHandleSize(list_->cells), 0);
}

TEST_F(ListTest, DoubleClickIsTheSameCellWithinTheDoubleClickTime) {
  std::uint32_t t = TickCount();
  // Posts the events with chosen times, so the result does not depend on how fast the test runs.
  // The release is queued before LClick() starts, so tracking can find it.
  auto click = [&](std::int16_t row, std::uint32_t when) {
    EventRecord down, up;
    down.what = mouseDown;
    down.where = CellPoint(row);
    down.when = when;
    up = down;
    up.what = mouseUp;
    up.when = when + 1;
    PostEventRecord(down);
    PostEventRecord(up);
    return ClickQueued();
  };
  EXPECT_FALSE(click(3, t));
  EXPECT_TRUE(click(3, t + 10)) << "same cell, 10 ticks later";
  EXPECT_FALSE(click(4, t + 15)) << "another cell";
  EXPECT_FALSE(click(4, t + 15 + GetDblTime() + 1)) << "too late";
  // The search starts at row 0, so finding row 4 first also shows that the earlier selection of
  // row 3 is gone.
  Cell sel{0, 0};
  ASSERT_TRUE(LGetSelect(true, &sel, list_));
  EXPECT_EQ(sel.v, 4);
  // The scripted user's gestures: a double click and two single clicks.
  PostClick(CellPoint(6));
  EXPECT_FALSE(ClickQueued());
  PostClick(CellPoint(6));
  EXPECT_FALSE(ClickQueued()) << "separate clicks are not a double click";
}

TEST_F(ListTest, SelectionModesAndScrolling) {
  PostClick(CellPoint(2));
  ClickQueued();
  PostClick(CellPoint(5));
  EventRecord ev;
  ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
  Point local = ev.where;
  GlobalToLocal(&local);
  // The shift key is passed in place of the event's own modifiers, which is why ClickQueued() is
  // not used here. The selection extends from row 2 to row 5.
  LClick(local, shiftKey, list_);
  std::vector<int> selected;
  Cell c{0, 0};
  while (LGetSelect(true, &c, list_)) {
    selected.push_back(c.v);
    // LGetSelect() also considers the cell it starts from, so without this step the loop would
    // find the same row forever.
    ++c.v;
  }
  EXPECT_EQ(selected, (std::vector<int>{2, 3, 4, 5}));
  // The scroll bar follows the list.
  ASSERT_NE(list_->vScroll, nullptr);
  EXPECT_GT(GetControlMaximum(list_->vScroll), 0);
  LScroll(0, 5, list_);
  EXPECT_EQ(list_->visible.top, 5);
  EXPECT_EQ(GetControlValue(list_->vScroll), 5);
  LScroll(0, 100, list_);
  EXPECT_EQ(list_->visible.top, GetControlMaximum(list_->vScroll));
}

TEST_F(ListTest, RegisteredDefinitionsByNumber) {
  // A lambda without captures can reach a static local, but not an ordinary one. The separate
  // reset makes a repeated run in one process count from 0 again.
  static int draws = 0;
  draws = 0;
  RegisterListDefinition(4242, [](std::int16_t msg, bool, Rect*, tb::Cell, std::int16_t, std::int16_t, ListHandle) {
    if (msg == lDrawMsg) ++draws;
  });
  Rect view{150, 20, 200, 200};
  Rect data{0, 0, 3, 1};
  ListHandle l = LNew(&view, &data, {0, 0}, 4242, w_, true, false, false, false);
  ASSERT_NE(l, nullptr);
  EXPECT_GE(draws, 3);
  LDispose(l);
  RegisterListDefinition(4242, nullptr);
  // With the registration withdrawn, the number has no definition and LNew() answers null instead
  // of a list with default drawing.
  EXPECT_EQ(LNew(&view, &data, {0, 0}, 4242, w_, true, false, false, false), nullptr);
}

}  // namespace
