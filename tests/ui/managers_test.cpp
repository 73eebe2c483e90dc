// QuickDraw, events, windows, menus, TextEdit, Standard File and printing.
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "toolbox/files.h"
#include "toolbox/lists.h"
#include "toolbox/memory.h"
#include "toolbox/print.h"
#include "toolbox/scheduler.h"
#include "toolbox/scrap.h"
#include "toolbox/stdfile.h"
#include "toolbox/textedit.h"
#include "ui_fixture.h"

namespace {
using namespace tb;
using uitest::PStr;
using uitest::UiTest;
namespace fs = std::filesystem;

// Adds up the rectangles of a region. The sum is the true area as long as the rectangles don't
// overlap, so a union that kept a shared part twice would show up as too large a number.
double Area(RgnHandle r) {
  double a = 0;
  for (const Rect& x : r->rects) a += double(RectWidth(x)) * RectHeight(x);
  return a;
}

TEST(QuickDraw, RegionsAreRectangleSets) {
  // Rectangles are written top, left, bottom, right. In the first row two squares of 100 share a 5
  // by 5 corner: the union is 100 + 100 - 25 = 175, the difference 100 - 25 = 75.
  struct Case {
    Rect a, b;
    double unionArea, sectArea, diffArea;
  } cases[] = {
      {{0, 0, 10, 10}, {5, 5, 15, 15}, 175, 25, 75},
      {{0, 0, 10, 10}, {20, 20, 30, 30}, 200, 0, 100},
      {{0, 0, 10, 10}, {2, 2, 8, 8}, 100, 36, 64},
      {{0, 0, 10, 10}, {0, 0, 10, 10}, 100, 100, 0},
  };
  for (const auto& c : cases) {
    RgnHandle a = NewRgn(), b = NewRgn(), out = NewRgn();
    RectRgn(a, &c.a);
    RectRgn(b, &c.b);
    UnionRgn(a, b, out);
    EXPECT_EQ(Area(out), c.unionArea);
    SectRgn(a, b, out);
    EXPECT_EQ(Area(out), c.sectArea);
    EXPECT_EQ(EmptyRgn(out), c.sectArea == 0);
    DiffRgn(a, b, out);
    EXPECT_EQ(Area(out), c.diffArea);
    // The top left corner of b belongs to b, so it can't be in a minus b, whether the two overlap
    // or not.
    EXPECT_EQ(PtInRgn({c.b.top, c.b.left}, out), false);
    DisposeRgn(a);
    DisposeRgn(b);
    DisposeRgn(out);
  }
  Rect r{0, 0, 10, 10};
  // Taking 6 from each side of a 10-pixel square would put the left edge at 6 and the right at 4.
  InsetRect(&r, 6, 6);
  EXPECT_TRUE(EmptyRect(&r)) << "an inset past the middle empties the rectangle";
}

// Opens a window with a content area 100 high and 200 wide and makes it the current port. Drawing
// and GetPixelRGB in the tests then use its local coordinates, with 0, 0 at the top left of the
// content.
class DrawTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    Rect b{100, 100, 200, 300};
    w_ = NewWindow(nullptr, &b, PStr("draw"), true, documentProc, InFront(), false, 0);
    SetPort(w_);
  }
  WindowPtr w_ = nullptr;
};

TEST_F(DrawTest, FacesChangeTheDrawnLettersAndTheirWidths) {
  TextFont(kFontGeneva);
  TextSize(24);
  Rect area{0, 0, 40, 200};
  // Draws the word in one face on a cleared area and counts the dark pixels. Looking at the low
  // colour byte is enough for black text on white; below 0x80 counts as dark, so faint edge pixels
  // are left out.
  auto draw = [&](Style face) {
    EraseRect(&area);
    TextFace(face);
    MoveTo(4, 30);
    DrawString(PStr("HOME"));
    int dark = 0;
    for (std::int16_t v = 0; v < 40; ++v)
      for (std::int16_t h = 0; h < 200; ++h) dark += (GetPixelRGB(h, v) & 0xFF) < 0x80;
    return dark;
  };
  // The width depends on the face set in the port, so the face has to be set before measuring.
  auto width = [&](Style face) {
    TextFace(face);
    return StringWidth(PStr("HOME"));
  };
  int plain = draw(normal), hollow = draw(outline), shadowed = draw(shadow);
  EXPECT_GT(plain, 0);
  EXPECT_NE(hollow, plain) << "outlined letters are not the plain ones";
  EXPECT_GT(shadowed, hollow) << "the shadow adds a second outline";
  // About a pixel per character (the font's own spacing rounds the sum).
  EXPECT_GE(width(outline), width(normal) + 3);
  // Four letters should gain about four pixels; a bound of 3 leaves one for rounding.
  EXPECT_GE(width(extend), width(normal) + 3);
  EXPECT_LE(width(condense), width(normal) - 3);
  // Inside a stem of the H, outlined text leaves the background.
  EraseRect(&area);
  TextFace(bold);
  MoveTo(4, 30);
  DrawString(PStr("H"));
  bool stemFilled = false;
  std::int16_t stemH = 0, stemV = 20;
  // Searches row 20, ten pixels above the baseline, for three dark pixels in a row and keeps the
  // middle one. If they are 5, 6 and 7, stemH is 6, which has stem on both sides and so is not
  // part of an edge.
  for (std::int16_t h = 4; h < 12 && !stemFilled; ++h)
    if ((GetPixelRGB(h, stemV) & 0xFF) < 0x40 && (GetPixelRGB(std::int16_t(h + 1), stemV) & 0xFF) < 0x40 &&
        (GetPixelRGB(std::int16_t(h + 2), stemV) & 0xFF) < 0x40) {
      stemFilled = true;
      stemH = std::int16_t(h + 1);
    }
  ASSERT_TRUE(stemFilled) << "a bold H has a stem at least 3 pixels wide";
  EraseRect(&area);
  // The same letter at the same place, so the column found in the solid H is still inside the stem
  // here.
  TextFace(bold | outline);
  MoveTo(4, 30);
  DrawString(PStr("H"));
  EXPECT_GT(GetPixelRGB(stemH, stemV) & 0xFF, 0x80u) << "hollow inside the stem";
  // For review: the faces side by side.
  SizeWindow(w_, 620, 100, true);
  // Read after SizeWindow, so that the erase covers the widened window.
  Rect all = w_->portRect;
  EraseRect(&all);
  TextSize(28);
  const std::pair<Style, const char*> faces[] = {{normal, "Plain"}, {outline, "Outline"}, {shadow, "Shadow"},
                                                 {condense, "Condense"}, {extend, "Extend"}};
  std::int16_t x = 4;
  for (auto [face, name] : faces) {
    TextFace(face);
    MoveTo(x, 40);
    DrawString(PStr(name));
    // Must come while the face is still set: the next word starts at the width just drawn plus a
    // gap of 8.
    x = std::int16_t(x + StringWidth(PStr(name)) + 8);
  }
  Screenshot((uitest::ScreenshotDir() + "/faces.png").c_str());
}

TEST_F(DrawTest, ShapesPensPatternsAndClipping) {
  Rect r{10, 10, 30, 50};
  PaintRect(&r);
  EXPECT_EQ(GetPixelRGB(20, 20), 0u);
  // Turns the black rectangle white again, which gives the frame below a clean ground.
  InvertRect(&r);
  EXPECT_EQ(GetPixelRGB(20, 20), 0xFFFFFFu);
  PenSize(3, 3);
  // With a pen of 3 the left side covers columns 10, 11 and 12, and column 13 is the first one
  // inside.
  FrameRect(&r);
  EXPECT_EQ(GetPixelRGB(10, 20), 0u);
  EXPECT_EQ(GetPixelRGB(12, 20), 0u);
  EXPECT_EQ(GetPixelRGB(13, 20), 0xFFFFFFu) << "the frame lies inside the rectangle, pen-size wide";
  // Back to a pen of one pixel, or the line drawn further down would be three pixels thick.
  PenNormal();
  Rect g{40, 10, 48, 18};
  FillRect(&g, &kGrayPat);
  EXPECT_NE(GetPixelRGB(10, 40), GetPixelRGB(11, 40)) << "gray alternates";
  // Leaves rows 60 to 69 and columns 0 to 19 open. The line in row 65 runs to column 100, but
  // should leave ink at column 10 and none at 50.
  Rect clip{60, 0, 70, 20};
  ClipRect(&clip);
  MoveTo(0, 65);
  LineTo(100, 65);
  Rect all{-32000, -32000, 32000, 32000};
  // Opens the clip again; the circle at 80, 80 lies outside the old one and would not appear.
  ClipRect(&all);
  EXPECT_EQ(GetPixelRGB(10, 65), 0u);
  EXPECT_EQ(GetPixelRGB(50, 65), 0xFFFFFFu) << "clipped away";
  RGBColor red{0xFFFF, 0, 0};
  RGBForeColor(&red);
  Rect c{80, 80, 90, 90};
  PaintOval(&c);
  EXPECT_EQ(GetPixelRGB(85, 85), 0xFF0000u);
}

TEST_F(DrawTest, TextByFontSizeAndFace) {
  TextFont(kFontGeneva);
  TextSize(12);
  std::int16_t plain = StringWidth(PStr("Hello world"));
  TextFace(bold);
  std::int16_t boldW = StringWidth(PStr("Hello world"));
  TextFace(normal);
  TextSize(24);
  std::int16_t big = StringWidth(PStr("Hello world"));
  EXPECT_GT(plain, 40);
  EXPECT_GT(boldW, plain);
  // Twice the size should give about twice the width; the bound of one and a half allows for
  // widths rounded at each size.
  EXPECT_GT(big, plain * 3 / 2);
  FontInfo fi;
  GetFontInfo(&fi);
  EXPECT_GT(fi.ascent, 15);
  TextSize(12);
  MoveTo(10, 50);
  DrawString(PStr("Hi"));
  Point pen;
  // Read after drawing: the pen now stands behind the last letter, and its position also ends the
  // area searched for ink below.
  GetPen(&pen);
  EXPECT_EQ(pen.h, 10 + StringWidth(PStr("Hi"))) << "drawing advances the pen";
  int ink = 0;
  for (std::int16_t v = 35; v < 52; ++v)
    for (std::int16_t h = 10; h < pen.h; ++h) ink += GetPixelRGB(h, v) != 0xFFFFFF;
  EXPECT_GT(ink, 10);
  // A single byte 201 is not valid UTF-8 and is taken from the Mac character set; the two bytes C3
  // A9 are valid UTF-8 and pass unchanged.
  Byte ell = kEllipsisByte;
  EXPECT_EQ(BytesToUtf8(&ell, 1), "\xE2\x80\xA6") << "byte 201 is the ellipsis";
  EXPECT_EQ(BytesToUtf8("\xC3\xA9", 2), "\xC3\xA9") << "UTF-8 stays UTF-8";
}

TEST_F(DrawTest, CopyBitsOfPixelMapsAndPictures) {
  std::uint32_t px[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF};
  PixMap pm;
  pm.baseAddr = reinterpret_cast<Ptr>(px);
  // Two pixels of four bytes make a row of 8. The flag in the high bits tells CopyBits that the
  // record behind the BitMap pointer is really a PixMap.
  pm.rowBytes = std::int16_t(kPixMapFlag | 8);
  pm.bounds = {0, 0, 2, 2};
  // Scaling 2 by 2 pixels to 20 by 20 turns each into a block of 10. Points 2 and 15 on each axis
  // lie well inside different blocks, away from the seams.
  Rect src = pm.bounds, dst{0, 0, 20, 20};
  CopyBits(reinterpret_cast<BitMap*>(&pm), &src, &dst, srcCopy, nullptr);
  EXPECT_EQ(GetPixelRGB(2, 2), 0xFF0000u);
  EXPECT_EQ(GetPixelRGB(15, 2), 0x00FF00u);
  EXPECT_EQ(GetPixelRGB(2, 15), 0x0000FFu);
  // A picture: size, frame, width, height, pixels.
  Byte pict[14 + 4] = {0, 18, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0x12, 0x34, 0x56};
  Handle h = nullptr;
  PtrToHand(pict, &h, sizeof pict);
  Rect pr{30, 30, 40, 40};
  // The picture is a single pixel, so the whole 10 by 10 rectangle takes its colour, 0x123456.
  DrawPicture(h, &pr);
  EXPECT_EQ(GetPixelRGB(35, 35), 0x123456u);
  DisposeHandle(h);
}

// ---------------------------------------------------------------------------

TEST_F(UiTest, EventQueueMasksAndTicks) {
  PostEvent(keyDown, 'a');
  PostEvent(mouseDown, 0);
  PostEvent(keyDown, 'b');
  EventRecord ev;
  // The mask passes over the mouse-down but keeps the order of the keys, so 'a' comes out first.
  ASSERT_TRUE(GetNextEvent(keyDownMask, &ev));
  EXPECT_EQ(ev.message & charCodeMask, std::uintptr_t('a'));
  // EventAvail looks without removing: the mouse-down is still queued and is what FlushEvents then
  // throws away, leaving 'b'.
  ASSERT_TRUE(EventAvail(everyEvent, &ev));
  EXPECT_EQ(ev.what, mouseDown);
  FlushEvents(mDownMask, 0);
  ASSERT_TRUE(GetNextEvent(everyEvent, &ev));
  EXPECT_EQ(ev.message & charCodeMask, std::uintptr_t('b'));
  EXPECT_FALSE(GetNextEvent(everyEvent, &ev));
  EXPECT_EQ(ev.what, nullEvent);
  // Six ticks are a tenth of a second. The upper bound is twice that, to allow for a busy machine
  // while still catching a clock that runs at another rate.
  std::uint32_t t0 = TickCount();
  Delay(6);
  std::uint32_t dt = TickCount() - t0;
  EXPECT_GE(dt, 6u);
  EXPECT_LE(dt, 12u) << "60 ticks a second";
  int beeps = BeepCount();
  SysBeep(1);
  EXPECT_EQ(BeepCount(), beeps + 1);
}

// A global, because the hook captures nothing.
int gHookCalls = 0;
TEST_F(UiTest, WaitNextEventCallsTheEventWaitHook) {
  gHookCalls = 0;
  SetEventWaitHook([] {
    // The event is posted from inside the wait, on the third call. It can arrive only if
    // WaitNextEvent keeps calling the hook and looks at the queue afterwards.
    if (++gHookCalls == 3) PostEvent(keyDown, 'z');
  });
  EventRecord ev;
  bool got = false;
  // Each try waits at most two ticks, and ten tries bound the test if the hook is never called.
  for (int i = 0; i < 10 && !got; ++i) got = WaitNextEvent(everyEvent, &ev, 2);
  // Removed before the checks, so that a failure can't leave the hook in place for later tests.
  SetEventWaitHook(nullptr);
  EXPECT_TRUE(got);
  EXPECT_GE(gHookCalls, 3);
  EXPECT_EQ(ev.message & charCodeMask, std::uintptr_t('z'));
}

TEST_F(UiTest, WindowsFromTemplatesPartsAndEvents) {
  WindowPtr w = GetNewWindow(11760, nullptr, InFront());
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->visible);
  ShowWindow(w);
  EXPECT_EQ(FrontWindow(), w);
  Rect c;
  // The content rectangle is in screen coordinates, as are the points given to FindWindow. The
  // title bar lies above it, which is why the drag, close and zoom points are at top - 8.
  GetWindowContentRect(w, &c);
  EXPECT_EQ(c.top, 60);
  EXPECT_EQ(c.left, 40);
  WindowPtr hit = nullptr;
  struct Case {
    Point p;
    std::int16_t part;
  } cases[] = {{{std::int16_t(c.top + 50), std::int16_t(c.left + 50)}, inContent},
               {{std::int16_t(c.top - 8), std::int16_t(c.left + 100)}, inDrag},
               {{std::int16_t(c.top - 8), std::int16_t(c.left + 12)}, inGoAway},
               {{std::int16_t(c.top - 8), std::int16_t(c.right - 12)}, inZoomOut},
               {{std::int16_t(c.bottom - 5), std::int16_t(c.right - 5)}, inGrow},
               {{5, 5}, inMenuBar},
               {{700, 1000}, inDesk}};
  for (const auto& k : cases) EXPECT_EQ(FindWindow(k.p, &hit), k.part) << k.p.v << "," << k.p.h;
  // Activate and update events.
  EventRecord ev;
  bool activated = false, updated = false;
  // Empties the queue. BeginUpdate clears the window's update region; without it the same update
  // event would be offered again and the loop would not end.
  while (GetNextEvent(everyEvent, &ev)) {
    if (ev.what == activateEvt && EventWindow(ev) == w && (ev.modifiers & activeFlag)) activated = true;
    if (ev.what == updateEvt && EventWindow(ev) == w) {
      updated = true;
      BeginUpdate(w);
      EndUpdate(w);
    }
  }
  EXPECT_TRUE(activated);
  EXPECT_TRUE(updated);
  EXPECT_FALSE(GetNextEvent(updateMask, &ev)) << "no update after BeginUpdate";
  SetPort(w);
  Rect inval{0, 0, 10, 10};
  // Takes local coordinates of the current port, hence the SetPort before it.
  InvalRect(&inval);
  ASSERT_TRUE(GetNextEvent(updateMask, &ev));
  EXPECT_EQ(EventWindow(ev), w);
  // Drag and grow through the mouse.
  PostDrag({std::int16_t(c.top - 8), std::int16_t(c.left + 100)}, {std::int16_t(c.top + 42), std::int16_t(c.left + 130)});
  ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
  Rect bounds{0, 0, 5000, 5000};
  // The mouse goes from top - 8 to top + 42 and from left + 100 to left + 130, so the window moves
  // by 50 and 30: from 60, 40 to 110, 70.
  DragWindow(w, ev.where, &bounds);
  GetWindowContentRect(w, &c);
  EXPECT_EQ(c.top, 110);
  EXPECT_EQ(c.left, 70);
  PostDrag({std::int16_t(c.bottom - 5), std::int16_t(c.right - 5)}, {std::int16_t(c.bottom + 95), std::int16_t(c.right - 105)});
  ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
  Rect limits{50, 50, 4000, 4000};
  // GrowWindow answers the new size, height in the high word and width in the low one, and leaves
  // the window as it is. That is why the result is compared with the old portRect plus 100 and
  // minus 100.
  std::int32_t size = GrowWindow(w, ev.where, &limits);
  EXPECT_EQ(size >> 16, RectHeight(w->portRect) + 100);
  EXPECT_EQ(size & 0xFFFF, RectWidth(w->portRect) - 100);
  ZoomWindow(w, inZoomOut, false);
  GetWindowContentRect(w, &c);
  EXPECT_GT(RectWidth(c), 900);
  // Zooming in returns the window to the place it had before zooming out, so the top is 110 again,
  // as the drag left it.
  ZoomWindow(w, inZoomIn, false);
  GetWindowContentRect(w, &c);
  EXPECT_EQ(c.top, 110);
  // A second window in front deactivates the first.
  Rect b2{300, 300, 400, 400};
  // Created in front, which takes the hilite from the first window; SelectWindow then swaps the
  // two.
  WindowPtr w2 = NewWindow(nullptr, &b2, PStr("two"), true, documentProc, InFront(), true, 0);
  EXPECT_EQ(FrontWindow(), w2);
  EXPECT_FALSE(w->hilited);
  SelectWindow(w);
  EXPECT_TRUE(w->hilited);
  EXPECT_FALSE(w2->hilited);
  DisposeWindow(w2);
  EXPECT_FALSE(IsLiveWindow(w2));
}

TEST_F(UiTest, MenusFromTemplatesAndSelection) {
  Handle bar = GetNewMBar(11760);
  ASSERT_NE(bar, nullptr);
  SetMenuBar(bar);
  // The bar handle can go once SetMenuBar has installed its menus: they are still found by ID
  // afterwards.
  DisposeMenuBar(bar);
  MenuHandle trace = GetMenuHandle(11761);
  MenuHandle opts = GetMenuHandle(11762);
  ASSERT_NE(trace, nullptr);
  ASSERT_NE(opts, nullptr);
  EXPECT_EQ(CountMenuItems(trace), 8);
  EXPECT_FALSE(IsMenuItemEnabled(trace, 4)) << "separator";
  EXPECT_TRUE(IsMenuItemEnabled(trace, 6));
  EXPECT_EQ(CountMenuItems(opts), 51);
  // The classic enable flags are one 32-bit word, with bit 0 for the menu and bits 1 to 31 for
  // items, so items further down have no bit of their own and need a case here.
  EXPECT_TRUE(IsMenuItemEnabled(opts, 50)) << "items past 31 are enabled";
  CheckMenuItem(opts, 2, true);
  Byte mark;
  GetItemMark(opts, 2, &mark);
  EXPECT_EQ(mark, kCheckMark);
  // Scripted choice through a real click in the menu bar.
  ScriptMenuChoice(11761, 3);
  EventRecord ev;
  // The scripted choice arrives as an ordinary mouse-down, so the test goes the way an application
  // does: FindWindow, then MenuSelect with the same point.
  ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
  WindowPtr w;
  ASSERT_EQ(FindWindow(ev.where, &w), inMenuBar);
  EXPECT_EQ(MenuSelect(ev.where), (11761 << 16) | 3);
  EXPECT_EQ(HilitedMenu(), 11761);
  // The title stays hilited after a choice until the caller clears it.
  HiliteMenu(0);
  DisableMenuItem(trace, 3);
  ScriptMenuChoice(11761, 3);
  ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
  EXPECT_EQ(MenuSelect(ev.where), 0) << "disabled items cannot be chosen";
  // The key is given in lower case and still finds item 8.
  EXPECT_EQ(MenuKey('w'), (11761 << 16) | 8);
  // AppendMenu metacharacters and literal item texts.
  MenuHandle m = NewMenu(500, PStr("m"));
  // A semicolon parts the items, <B makes one bold, an opening parenthesis disables one, and a
  // slash gives the command key. That leaves four items, the last a separator.
  AppendMenu(m, PStr("Bold<B;(Dim;Key/K;-"));
  EXPECT_EQ(CountMenuItems(m), 4);
  EXPECT_EQ(m->items[0].style, bold);
  EXPECT_FALSE(IsMenuItemEnabled(m, 2));
  EXPECT_EQ(m->items[2].keyEquivalent, 'K');
  AppendMenu(m, PStr(" "));
  // AppendMenu would read the semicolon and parenthesis as metacharacters. Setting the text of an
  // existing item takes them literally, so the item is first added as a blank.
  SetMenuItemText(m, 5, PStr("a;b(c"));
  Byte text[256];
  GetMenuItemText(m, 5, text);
  // The text comes back with its length in byte 0 and the characters from byte 1.
  EXPECT_EQ(PStr("a;b(c").str(), std::string(reinterpret_cast<char*>(text + 1), text[0]));
  DisposeMenu(m);
}

// Builds three levels: item 2 of Data (300) opens Export (201), whose item 4 opens More (202). The
// rectangle helpers work out where each box should appear, Select() drives the mouse through them,
// and an observer notes how many are open.
class HierMenuTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    bar_ = NewMenu(300, PStr("Data"));
    AppendMenu(bar_, PStr("Open;Export;Close"));
    // A command character of hMenuCmd marks the item as hierarchical. Its mark is then no check
    // mark but the ID of the submenu, here 201.
    SetItemCmd(bar_, 2, hMenuCmd);
    SetItemMark(bar_, 2, 201);
    sub_ = NewMenu(201, PStr("Export"));
    AppendMenu(sub_, PStr("Text;CSV/E;(Dim;More"));
    SetItemCmd(sub_, 4, hMenuCmd);
    SetItemMark(sub_, 4, 202);
    deep_ = NewMenu(202, PStr("More"));
    AppendMenu(deep_, PStr("Deep A;Deep B"));
    InsertMenu(bar_, 0);
    // Submenus go into the menu list with hierMenu, where they can be found by ID without taking a
    // title in the bar.
    InsertMenu(sub_, hierMenu);
    InsertMenu(deep_, hierMenu);
    // The title has a place only once the menu is in the bar, so this follows InsertMenu.
    ASSERT_TRUE(GetMenuTitleRect(300, &title_));
    SetMenuTrackingObserver([this] { depths_.push_back(Depth()); });
  }
  void TearDown() override {
    // The observer uses this fixture and its menus, so it goes before they do.
    SetMenuTrackingObserver({});
    DeleteMenu(201);
    DeleteMenu(202);
    DisposeMenu(sub_);
    DisposeMenu(deep_);
    UiTest::TearDown();
  }
  // Open menus, as seen on the screen: the black left edge of each box (a
  // submenu's lies inside its parent, which is grey or hilited there).
  int Depth() const {
    // Counts by looking at the screen, not at the menus' own state, so a box that is open but not
    // drawn doesn't count.
    int n = 0;
    for (Rect r : {Menu(), Sub(), Deep()})
      if (ScreenPixel(r.left, std::int16_t(r.top + 5)) == 0x000000) ++n;
    return n;
  }
  static Point ItemPoint(const Rect& r, int item) {
    // Rows are 18 pixels high below a border of 1, and 9 more reach the middle: item 2 is at top +
    // 28. Going 24 pixels in keeps the point clear of the strip where a submenu overlaps its
    // parent.
    return {std::int16_t(r.top + 1 + 18 * (item - 1) + 9), std::int16_t(r.left + 24)};
  }
  Rect Menu() const {
    // The box hangs below the menu bar, at row 20, with its left edge on that of the title.
    return {20, title_.left, std::int16_t(20 + bar_->menuHeight), std::int16_t(title_.left + bar_->menuWidth)};
  }
  // The submenu opens beside item 2, overlapping the parent's right edge by 2.
  Rect Sub() const {
    Rect m = Menu();
    // One row down, for item 2; the submenu's first row is then level with the item that opens it.
    std::int16_t top = std::int16_t(m.top + 18);
    std::int16_t left = std::int16_t(m.right - 2);
    return {top, left, std::int16_t(top + sub_->menuHeight), std::int16_t(left + sub_->menuWidth)};
  }
  Rect Deep() const {
    Rect s = Sub();
    // Three rows of 18 down, level with item 4 of the Export menu.
    std::int16_t top = std::int16_t(s.top + 3 * 18);
    std::int16_t left = std::int16_t(s.right - 2);
    return {top, left, std::int16_t(top + deep_->menuHeight), std::int16_t(left + deep_->menuWidth)};
  }
  // Plays a mouse path that starts in the menu bar and returns what MenuSelect answers. The depths
  // are cleared first, so depths_.back() tells how many menus were open at the end of this path
  // alone.
  std::int32_t Select(const std::vector<Point>& path) {
    depths_.clear();
    PostMousePath(path);
    EventRecord ev;
    // EXPECT and not ASSERT, since the function returns a value; it also takes the mouse-down off
    // the queue for MenuSelect.
    EXPECT_TRUE(GetNextEvent(mDownMask, &ev));
    std::int32_t r = MenuSelect(ev.where);
    HiliteMenu(0);
    return r;
  }
  MenuHandle bar_, sub_, deep_;
  Rect title_;
  // One entry for each call of the observer during the last Select().
  std::vector<int> depths_;
};

TEST_F(HierMenuTest, MenuSelectFollowsHierarchicalItemsIntoSubmenus) {
  // The middle of the title, in row 10 of the bar; each path starts here with the button going
  // down.
  Point t{10, std::int16_t((title_.left + title_.right) / 2)};
  EXPECT_EQ(Select({t, ItemPoint(Menu(), 2), ItemPoint(Sub(), 2)}), (201 << 16) | 2);
  EXPECT_EQ(depths_.back(), 2) << "the submenu is drawn while the mouse is in it";
  EXPECT_EQ(Select({t, ItemPoint(Menu(), 2), ItemPoint(Sub(), 4), ItemPoint(Deep(), 1)}), (202 << 16) | 1)
      << "a submenu's own hierarchical item opens the next level";
  EXPECT_EQ(depths_.back(), 3);
  EXPECT_EQ(Select({t, ItemPoint(Menu(), 2)}), 0) << "a hierarchical item is no choice itself";
  EXPECT_EQ(Select({t, ItemPoint(Menu(), 2), ItemPoint(Sub(), 3)}), 0) << "disabled submenu item";
  EXPECT_EQ(Select({t, ItemPoint(Menu(), 2), ItemPoint(Sub(), 1), ItemPoint(Menu(), 3)}), (300 << 16) | 3)
      << "moving back to the parent chooses there";
  EXPECT_EQ(depths_.back(), 1) << "the submenu closed when another parent item was hilited";
  // The point lies where the submenu would be, but with item 3 hilited it was never opened, and
  // the point is outside the parent as well.
  Point below = ItemPoint(Sub(), 2);
  EXPECT_EQ(Select({t, ItemPoint(Menu(), 3), below}), 0) << "a submenu that is not open answers nothing";
}

TEST_F(HierMenuTest, PopUpMenuSelectKeysAndScriptedChoices) {
  MenuHandle pop = NewMenu(203, PStr("Pop"));
  AppendMenu(pop, PStr("Plain;Formats"));
  SetItemCmd(pop, 2, hMenuCmd);
  SetItemMark(pop, 2, 201);
  // The pop-up is put into the menu list before it is used; DeleteMenu takes it out again before
  // it is disposed.
  InsertMenu(pop, hierMenu);
  Rect pr{100, 200, std::int16_t(100 + pop->menuHeight), std::int16_t(200 + pop->menuWidth)};
  // The submenu sits one row down and two pixels over the parent's edge, as in Sub(); the bottom
  // and right edges follow from the size of the menu.
  Rect sr{std::int16_t(pr.top + 18), std::int16_t(pr.right - 2), 0, 0};
  sr.bottom = std::int16_t(sr.top + sub_->menuHeight);
  sr.right = std::int16_t(sr.left + sub_->menuWidth);
  PostMousePath({ItemPoint(pr, 1), ItemPoint(pr, 2), ItemPoint(sr, 1)});
  EventRecord ev;
  ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
  // The caller names the top of item 1, not of the box. The border is one pixel, so 101 puts the
  // box at 100, where pr expects it.
  EXPECT_EQ(PopUpMenuSelect(pop, std::int16_t(pr.top + 1), pr.left, 1), (201 << 16) | 1);
  DeleteMenu(203);
  DisposeMenu(pop);
  // Key equivalents of submenus reached from the bar; the bar title is hilited.
  EXPECT_EQ(MenuKey('e'), (201 << 16) | 2);
  // The chosen menu, 201, has no title in the bar, so the title of the menu it hangs from is
  // hilited instead.
  EXPECT_EQ(HilitedMenu(), 300);
  HiliteMenu(0);
  Byte cmd;
  GetItemCmd(bar_, 2, &cmd);
  EXPECT_EQ(cmd, hMenuCmd);
  // Goes through two levels, from Data over Export to More, to reach its item.
  ScriptMenuChoice(202, 2);
  ASSERT_TRUE(GetNextEvent(mDownMask, &ev));
  EXPECT_EQ(MenuSelect(ev.where), (202 << 16) | 2);
  EXPECT_EQ(HilitedMenu(), 300) << "the bar menu the submenu belongs to";
}

TEST_F(HierMenuTest, ScreenshotOfOpenSubmenus) {
  std::string path = uitest::ScreenshotDir() + "/menu_hierarchical.png";
  // A picture left by an earlier run would satisfy the check for the file below.
  fs::remove(path);
  // Replaces the fixture's observer. The picture has to be taken during tracking, as the menus are
  // gone once MenuSelect returns.
  SetMenuTrackingObserver([&] {
    if (Depth() == 3) Screenshot(path.c_str());
  });
  Point t{10, std::int16_t((title_.left + title_.right) / 2)};
  Point deepB = ItemPoint(Deep(), 2);
  EXPECT_EQ(Select({t, ItemPoint(Menu(), 2), ItemPoint(Sub(), 4), deepB}), (202 << 16) | 2);
  ASSERT_TRUE(fs::exists(path));
  EXPECT_GT(fs::file_size(path), 2000u);
}

// ---------------------------------------------------------------------------

class TextEditTest : public DrawTest {
 protected:
  // The window and port of the base class come first: the font is set in that port, and the text
  // record starts out with the port's font and size. The rectangle is 90 high and 115 wide.
  void SetUp() override {
    DrawTest::SetUp();
    TextFont(kFontGeneva);
    TextSize(12);
    Rect r{5, 5, 95, 120};
    te_ = TEStyleNew(&r, &r);
  }
  void TearDown() override {
    // The record draws into the window, so it is disposed of before the base class takes its turn.
    TEDispose(te_);
    DrawTest::TearDown();
  }
  // The text has no terminating zero; its length is teLength.
  std::string Text() { return std::string(reinterpret_cast<char*>(*TEGetText(te_)), std::size_t(te_->teLength)); }
  TEHandle te_ = nullptr;
};

TEST_F(TextEditTest, InsertDeleteAndStyleRuns) {
  TEInsert("hello world", 11, te_);
  EXPECT_EQ(Text(), "hello world");
  TESetSelect(0, 5, te_);
  TextStyle st;
  st.tsFace = bold;
  // doFace limits the change to the face, so the other fields of st don't matter.
  TESetStyle(doFace, &st, false, te_);
  // Styling the first five characters splits the text in two runs, bold from 0 and plain from 5.
  ASSERT_EQ(te_->runs.size(), 2u);
  EXPECT_EQ(te_->runs[1].startChar, 5);
  TextStyle at;
  TEGetStyleAt(2, &at, te_);
  EXPECT_EQ(at.tsFace, bold);
  TEGetStyleAt(7, &at, te_);
  EXPECT_EQ(at.tsFace, normal);
  // Selects just the blank at 5; deleting it joins the two words across the border of the runs.
  TESetSelect(5, 6, te_);
  TEDelete(te_);
  EXPECT_EQ(Text(), "helloworld");
  TESetSelect(10, 10, te_);
  TextStyle red;
  red.tsColor = {0xFFFF, 0, 0};
  // The text is 10 characters long, so the mark lands at index 10 and brings a style of its own.
  TEStyleInsert("!", 1, &red, te_);
  TEGetStyleAt(10, &at, te_);
  EXPECT_EQ(at.tsColor.red, 0xFFFF);
  TEKey(char(kBackspaceChar), te_);
  EXPECT_EQ(Text(), "helloworld");
}

TEST_F(TextEditTest, LineBreaksHeightsAndScrolling) {
  TEInsert("one\rtwo\r", 8, te_);
  EXPECT_EQ(te_->nLines, 3) << "two lines and the empty one after the last return";
  TESetText("", 0, te_);
  std::string words;
  for (int i = 0; i < 30; ++i) words += "word" + std::to_string(i) + " ";
  TEInsert(words.data(), std::int32_t(words.size()), te_);
  EXPECT_GT(te_->nLines, 5) << "wrapped into the 115-pixel destination";
  // lineStarts has an entry after the last line, so a line runs from its own start to the next.
  // The last line is left out, as it ends with the text and not at a break.
  for (int l = 0; l + 1 < te_->nLines; ++l) {
    std::int32_t a = te_->lineStarts[std::size_t(l)], b = te_->lineStarts[std::size_t(l) + 1];
    // The blank at which a line breaks may hang over the edge, so its width is taken off before
    // comparing with 115.
    EXPECT_LE(TextWidth(words.data(), std::int16_t(a), std::int16_t(b - a)) - TextWidth(" ", 0, 1), 115)
        << "line " << l;
    EXPECT_EQ(words[std::size_t(b - 1)], ' ') << "lines break after blanks";
  }
  std::int32_t h = TEGetHeight(te_->nLines, 1, te_);
  // The product works because the text has one style throughout, which gives the lines the same
  // height.
  EXPECT_EQ(h, te_->lineHeights[0] * te_->nLines);
  Rect before = te_->destRect;
  // A negative distance moves the text up: the destination rectangle rises by two lines while the
  // view stays where it is.
  TEScroll(0, std::int16_t(-2 * te_->lineHeights[0]), te_);
  EXPECT_EQ(te_->destRect.top, before.top - 2 * te_->lineHeights[0]);
  TEUpdate(&te_->viewRect, te_);
  int ink = 0;
  for (std::int16_t v = 5; v < 95; ++v)
    for (std::int16_t x = 5; x < 120; ++x) ink += GetPixelRGB(x, v) != 0xFFFFFF;
  EXPECT_GT(ink, 100);
}

TEST_F(TextEditTest, EachKindOfLineEndEndsOneLine) {
  struct Case {
    const char* text;
    std::int16_t lines;
    // Where each line starts, and then the length of the text. "one\r\ntwo\r\n" has 10 bytes:
    // lines start at 0 and 5, an empty one at 10, and the end is 10 again.
    std::vector<std::int32_t> starts;
  };
  const Case cases[] = {
      {"one\r\ntwo\r\n", 3, {0, 5, 10, 10}},
      {"one\ntwo", 2, {0, 4, 7}},
      {"one\r\rtwo", 3, {0, 4, 5, 8}},
      {"one\n\r\ntwo", 3, {0, 4, 6, 9}},
  };
  for (const Case& c : cases) {
    TESetText(c.text, std::int32_t(std::strlen(c.text)), te_);
    EXPECT_EQ(te_->nLines, c.lines) << c.text;
    EXPECT_EQ(te_->lineStarts, c.starts) << c.text;
  }
  // Appending the LF of a CR LF later joins it to the line the CR ended.
  TESetText("one\r", 4, te_);
  // The LF arrives as byte 4, where the empty second line starts. It must not end a line of its
  // own: the second start moves from 4 to 5 and the count stays at 2.
  TESetSelect(4, 4, te_);
  TEInsert("\n", 1, te_);
  EXPECT_EQ(te_->nLines, 2);
  EXPECT_EQ(te_->lineStarts, (std::vector<std::int32_t>{0, 5, 5}));
}

TEST_F(TextEditTest, InsertingAndDeletingRedrawTheView) {
  // Starts from a blank view, so that the ink counted below can come only from the insertion.
  // TEUpdate is not called here, as the edits themselves have to draw.
  EraseRect(&te_->viewRect);
  TEInsert("WWWW", 4, te_);
  int ink = 0;
  for (std::int16_t v = 5; v < 30; ++v)
    for (std::int16_t x = 5; x < 60; ++x) ink += GetPixelRGB(x, v) != 0xFFFFFF;
  EXPECT_GT(ink, 20) << "the inserted text is drawn at once";
  TESetSelect(0, 4, te_);
  TEDelete(te_);
  ink = 0;
  for (std::int16_t v = 5; v < 30; ++v)
    for (std::int16_t x = 5; x < 60; ++x) ink += GetPixelRGB(x, v) != 0xFFFFFF;
  EXPECT_EQ(ink, 0) << "the deleted text is erased at once";
}

TEST_F(TextEditTest, IncrementalLineBreaksMatchAFullRecalculation) {
  std::string all;
  for (int i = 0; i < 60; ++i) {
    std::string line = "entry " + std::to_string(i) + " with some words to wrap around the edge\r";
    // An empty selection at the end makes TEInsert append, which breaks only the tail of the text
    // anew.
    TESetSelect(te_->teLength, te_->teLength, te_);
    TEInsert(line.data(), std::int32_t(line.size()), te_);
  }
  // The early entries are 48 bytes long, so bytes 100 to 179 include the return at 143: the
  // deletion joins two lines and shifts the starts that follow.
  TESetSelect(100, 180, te_);
  TEDelete(te_);
  // An insertion before the deleted place moves the later line starts a second time, now by 40.
  TESetSelect(40, 40, te_);
  TEInsert("inserted in the middle of an early line ", 40, te_);
  // Copied before TECalText, which overwrites the line starts with freshly computed ones.
  std::vector<std::int32_t> incremental = te_->lineStarts;
  TECalText(te_);
  EXPECT_EQ(incremental, te_->lineStarts);
  EXPECT_GT(te_->nLines, 60);
}

// ---------------------------------------------------------------------------

class FileDialogTest : public UiTest {
 protected:
  // Makes a folder of its own with three files of two types and lets the file dialogs start there.
  // The process ID in the name keeps test runs at the same time apart, and remove_all clears what
  // an earlier run left behind.
  void SetUp() override {
    UiTest::SetUp();
    dir_ = fs::temp_directory_path() / ("quill-ui-sf-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(FolderFromPath(dir_.c_str(), &folder_), noErr);
    SetStandardFileFolder(folder_);
    for (auto [name, type] : {std::pair{"a.txt", FourCC("TEXT")}, {"b.ctx", FourCC("Cont")}, {"c.txt", FourCC("TEXT")}}) {
      FSSpec s;
      MakeFSSpec(folder_, PStr(name), &s);
      ASSERT_EQ(FSpCreate(&s, FourCC("ttxt"), type), noErr);
    }
  }
  void TearDown() override {
    // The dialogs must stop pointing at the folder before it is removed.
    SetStandardFileFolder(0);
    UiTest::TearDown();
    fs::remove_all(dir_);
  }
  fs::path dir_;
  FolderRef folder_ = 0;
};

TEST_F(FileDialogTest, GetFileListsOnlyTheTypesAndOpensADoubleClickedFile) {
  // Static, so that the responder reaches it without a capture; cleared because it outlives the
  // test.
  static std::vector<std::string> listed;
  listed.clear();
  SetResponder(kGetFileDialogID, [](DialogDriver& d) {
    for (ListHandle l : ListsOfPort(d.dialog()))
      for (std::int16_t r = 0; r < LRowCount(l); ++r) {
        char buf[256];
        // LGetCell uses the length both ways: it is given the room in the buffer and answers the
        // bytes copied, so it has to be set again for each cell.
        std::int16_t len = sizeof buf;
        LGetCell(buf, &len, {r, 0}, l);
        listed.emplace_back(buf, std::size_t(len));
      }
    // Rows count from 1 here: "..", a.txt, c.txt. The third is c.txt, since b.ctx is of another
    // type and takes no row.
    d.double_click(4, 3);
  });
  OSType text = FourCC("TEXT");
  StandardFileReply reply;
  StandardGetFile(1, &text, &reply);
  EXPECT_EQ(listed, (std::vector<std::string>{"..", "a.txt", "c.txt"}));
  ASSERT_TRUE(reply.sfGood);
  EXPECT_EQ(SpecPath(reply.sfFile), (dir_ / "c.txt").string());
  EXPECT_EQ(reply.sfType, text);
  // Cancel.
  SetResponder(kGetFileDialogID, [](DialogDriver& d) { d.click(2); });
  // A count of -1 asks for files of any type, so no list is needed.
  StandardGetFile(-1, nullptr, &reply);
  EXPECT_FALSE(reply.sfGood);
}

TEST_F(FileDialogTest, GetFileOpensFoldersAndTheirParent) {
  fs::create_directories(dir_ / "docs" / "deeper");
  FolderRef docs = 0;
  ASSERT_EQ(FolderFromPath((dir_ / "docs").c_str(), &docs), noErr);
  for (auto [name, type] : {std::pair{"ca.ctx", FourCC("Cont")}, {"d.txt", FourCC("TEXT")}}) {
    FSSpec s;
    MakeFSSpec(docs, PStr(name), &s);
    ASSERT_EQ(FSpCreate(&s, FourCC("ttxt"), type), noErr);
  }
  static std::vector<std::string> listed;
  listed.clear();
  // The top folder lists "..", a.txt, c.txt, docs/; docs lists "..", d.txt,
  // deeper/ (ca.ctx is of another type).
  struct Case {
    const char* name;
    std::function<void(DialogDriver&)> act;
    fs::path expect;
  } cases[] = {
      {"double-click a folder, then a file in it",
       [](DialogDriver& d) {
         DrawDialog(d.dialog());
         Screenshot((uitest::ScreenshotDir() + "/getfile.png").c_str());
         // Row 4 of the top folder is docs. The next click already counts in the new list, where
         // row 2 is d.txt.
         d.double_click(4, 4);
         d.double_click(4, 2);
       },
       dir_ / "docs" / "d.txt"},
      {"into the folder and back up through the parent entry",
       [](DialogDriver& d) {
         d.double_click(4, 4);
         // Row 1 is the parent entry, after which row 3 means c.txt in the top folder again.
         d.double_click(4, 1);
         d.double_click(4, 3);
       },
       dir_ / "c.txt"},
      {"Open with a folder selected opens the folder",
       [](DialogDriver& d) {
         // cell() selects without opening. The button then opens the folder and keeps the dialog
         // running; the second time a file is selected, and the same button ends it.
         d.cell(4, 4);
         d.click(1);
         d.cell(4, 2);
         d.click(1);
       },
       dir_ / "docs" / "d.txt"},
  };
  OSType text = FourCC("TEXT");
  for (auto& c : cases) {
    // Each case counts its rows from the top folder, so every run has to start there again,
    // although the first one ended in docs.
    SetResponder(kGetFileDialogID, c.act);
    StandardFileReply reply;
    StandardGetFile(1, &text, &reply);
    ASSERT_TRUE(reply.sfGood) << c.name;
    EXPECT_EQ(SpecPath(reply.sfFile), c.expect.string()) << c.name;
  }
  // Opening the folder entry and cancelling answers nothing.
  SetResponder(kGetFileDialogID, [](DialogDriver& d) {
    d.double_click(4, 4);
    d.click(2);
  });
  StandardFileReply reply;
  StandardGetFile(1, &text, &reply);
  EXPECT_FALSE(reply.sfGood);
}

TEST_F(FileDialogTest, PutFileProposesANameAndReportsReplacing) {
  // Return accepts the proposed name, and a.txt already exists in the folder.
  SetResponder(kPutFileDialogID, [](DialogDriver& d) { d.key("\r"); });
  StandardFileReply reply;
  StandardPutFileAt({50, 50}, PStr(""), PStr("a.txt"), &reply);
  ASSERT_TRUE(reply.sfGood);
  EXPECT_TRUE(reply.sfReplacing);
  SetResponder(kPutFileDialogID, [](DialogDriver& d) {
    // Typing replaces the proposed "x" as a whole, so the name is "fresh.txt" with nothing left in
    // front.
    d.type(4, "fresh.txt");
    d.click(1);
  });
  OSType text = FourCC("TEXT");
  // Has to be called before the dialog it is meant for, the next one to open.
  SetNextFileTypes(1, &text);
  StandardPutFile(PStr("Save the trace as:"), PStr("x"), &reply);
  ASSERT_TRUE(reply.sfGood);
  EXPECT_FALSE(reply.sfReplacing);
  EXPECT_EQ(SpecPath(reply.sfFile), (dir_ / "fresh.txt").string());
}

// ---------------------------------------------------------------------------

int CountPages(const std::string& path) {
  // Opened as binary, since a PDF holds bytes that must not be translated.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string pdf = ss.str();
  // Page objects: "/Type", optional white space, "/Page" and a byte other
  // than 's' (not the "/Pages" tree node).
  int pages = 0;
  for (std::size_t at = pdf.find("/Type"); at != std::string::npos; at = pdf.find("/Type", at + 1)) {
    // Skips the five characters of "/Type". From there "/Page" followed by a blank counts and
    // "/Pages" doesn't; at least one byte must follow, so that pdf[i + 5] exists.
    std::size_t i = at + 5;
    while (i < pdf.size() && std::isspace(static_cast<unsigned char>(pdf[i]))) ++i;
    if (pdf.compare(i, 5, "/Page") == 0 && i + 5 < pdf.size() && pdf[i + 5] != 's') ++pages;
  }
  return pages;
}

TEST_F(UiTest, PrintManagerWritesAPdfPageByPage) {
  std::string out = (fs::temp_directory_path() / ("quill-ui-print-" + std::to_string(getpid()) + ".pdf")).string();
  fs::remove(out);
  SetPrintOutputPath(out);
  // The print record is an ordinary zeroed handle, cast because THPrint points to a typed record;
  // it is cast back when disposed of.
  THPrint h = reinterpret_cast<THPrint>(NewHandleClear(sizeof(TPrint)));
  ASSERT_NE(h, nullptr);
  PrOpen();
  PrintDefault(h);
  EXPECT_EQ((**h).prJob.bJDocLoop, bDraftLoop);
  // Reads the record as raw bytes to pin its layout: code that goes by the offset must find the
  // same field as code that goes by the name.
  EXPECT_EQ(reinterpret_cast<Byte*>(*h)[68], 0) << "document-loop byte at offset 68";
  SetResponder(kPrintJobDialogID, [](DialogDriver& d) {
    // Item 3 takes the number of copies, which the check below finds in the job part of the
    // record.
    d.type(3, "2");
    d.click(1);
  });
  ASSERT_TRUE(PrJobDialog(h));
  EXPECT_EQ((**h).prJob.iCopies, 2);
  SetResponder(kPageSetupDialogID, [](DialogDriver& d) { d.click(2); });
  EXPECT_FALSE(PrStlDialog(h)) << "cancelled";
  // Opening the document also makes its port the current one, so the drawing calls below go to the
  // page and not to a window.
  TPPrPort port = PrOpenDoc(h);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(GetPort(), port);
  EXPECT_EQ(port->portRect.bottom, 720);
  // Each page is opened, drawn and closed before the next, and the document is closed after the
  // last.
  for (int page = 1; page <= 2; ++page) {
    PrOpenPage(port, nullptr);
    TextFont(kFontGeneva);
    TextSize(12);
    MoveTo(10, 20);
    DrawUtf8("Page " + std::to_string(page));
    Rect r{40, 10, 60, 200};
    FrameRect(&r);
    PrClosePage(port);
  }
  PrCloseDoc(port);
  EXPECT_EQ(PrError(), noErr);
  PrClose();
  EXPECT_EQ(PrintedPageCount(), 2);
  ASSERT_TRUE(fs::exists(out));
  // The record asks for two copies, yet the file has two pages and not four: copies are not
  // written out as extra pages.
  EXPECT_EQ(CountPages(out), 2);
  DisposeHandle(reinterpret_cast<Handle>(h));
  // Clears the path, so that later printing doesn't go to this test's file.
  SetPrintOutputPath("");
  fs::remove(out);
}

TEST_F(UiTest, ScrapHoldsDataByType) {
  ZeroScrap();
  PutScrap(5, FourCC("TEXT"), "hello");
  EXPECT_EQ(ScrapContents(FourCC("TEXT")), "hello");
  Handle h = NewHandle(0);
  // The handle starts empty and the answer is the length of the data, 5 for "hello". The null says
  // that the caller has no use for the offset.
  EXPECT_EQ(GetScrap(h, FourCC("TEXT"), nullptr), 5);
  // A negative answer is an error: the scrap holds nothing of this type.
  EXPECT_EQ(GetScrap(h, FourCC("PICT"), nullptr), -102);
  DisposeHandle(h);
  ZeroScrap();
  EXPECT_EQ(ScrapContents(FourCC("TEXT")), "");
}

}  // namespace
