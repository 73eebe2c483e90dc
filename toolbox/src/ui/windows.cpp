// Window Manager: the window list, frames, parts, dragging, sizing, zooming,
// update and activate events.
#include "toolbox/windows.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <set>

#include "qd_internal.h"
#include "toolbox/controls.h"
#include "toolbox/dialogs.h"
#include "toolbox/memory.h"
#include "toolbox/menus.h"
#include "toolbox/resources.h"
#include "toolbox/screen.h"
#include "ui_internal.h"

namespace tb {
namespace {

// Head of the window list, linked front to back through nextWindow. Hidden windows keep their
// place in it.
WindowPtr gFirst = nullptr;
// Windows initialised and not yet released. IsLiveWindow looks here, which lets its callers ignore
// a stale pointer instead of following it.
std::set<WindowPtr> gLive;
// Kept apart from updateRgn: taking the event clears the mark but leaves the region until
// BeginUpdate, so an unanswered update is not reported over and over.
std::set<WindowPtr> gUpdatePending;  // invalidated since their last update event
// Activates and deactivates in the order they were caused, waiting for TakeActivateEvent.
std::deque<EventRecord> gActivates;

// Clearing the two low bits makes the zoom variants match as groups of four ids. HasGrow and
// HasZoom compare exact ids instead.
bool HasTitleBar(std::int16_t procID) {
  std::int16_t base = std::int16_t(procID & ~3);
  return procID == documentProc || procID == noGrowDocProc || procID == movableDBoxProc || base == zoomDocProc ||
         base == zoomNoGrow || procID == rDocProc;
}
bool HasGrow(std::int16_t procID) { return procID == documentProc || procID == zoomDocProc; }
bool HasZoom(std::int16_t procID) { return procID == zoomDocProc || procID == zoomNoGrow; }

// Walks the links rather than the windows, so removing the head needs no special case. A window
// that is not in the list only has its nextWindow cleared.
void Unlink(WindowPtr w) {
  WindowPtr* p = &gFirst;
  while (*p && *p != w) p = &(*p)->nextWindow;
  if (*p) *p = w->nextWindow;
  w->nextWindow = nullptr;
}

// InFront() puts w at the head, null puts it at the back, and any other value puts it directly
// after that window. The caller must have unlinked w first, and behind must be a listed window
// other than w.
void LinkBehind(WindowPtr w, WindowPtr behind) {
  // Compared before behind is dereferenced. An empty list also ends here, so the walk below has a
  // window to start from.
  if (behind == InFront() || !gFirst) {
    w->nextWindow = gFirst;
    gFirst = w;
    return;
  }
  if (!behind) {
    WindowPtr last = gFirst;
    while (last->nextWindow) last = last->nextWindow;
    last->nextWindow = w;
    return;
  }
  w->nextWindow = behind->nextWindow;
  behind->nextWindow = w;
}

// Only queues the event; callers set hilited themselves. The window travels as a pointer in
// message, which is why ReleaseWindowRecord purges the queue.
void PostActivate(WindowPtr w, bool active) {
  EventRecord ev;
  ev.what = activateEvt;
  ev.message = reinterpret_cast<std::uintptr_t>(w);
  ev.when = TickCount();
  ev.modifiers = active ? activeFlag : 0;
  gActivates.push_back(ev);
}


// In global coordinates, directly above the content and one pixel wider on both sides to cover the
// outline. Content from left 10 to right 210 gives a bar from 9 to 211.
void TitleBarRect(WindowPtr w, Rect* r) {
  Rect c;
  GetWindowContentRect(w, &c);
  *r = {std::int16_t(c.top - kTitleBarHeight), std::int16_t(c.left - 1), c.top, std::int16_t(c.right + 1)};
}
// An 11 by 11 box near the left end of the title bar. Drawing, hit testing and tracking share it,
// so they stay in agreement.
void GoAwayRect(WindowPtr w, Rect* r) {
  Rect t;
  TitleBarRect(w, &t);
  *r = {std::int16_t(t.top + 4), std::int16_t(t.left + 8), std::int16_t(t.top + 15), std::int16_t(t.left + 19)};
}
// Mirror image of the close box, with the same 8 pixel margin from the right end.
void ZoomRect(WindowPtr w, Rect* r) {
  Rect t;
  TitleBarRect(w, &t);
  *r = {std::int16_t(t.top + 4), std::int16_t(t.right - 19), std::int16_t(t.top + 15), std::int16_t(t.right - 8)};
}

// Blocks until TrackMouse reports the end of the press, then judges only the last point. Leaving
// the box and coming back before the release still counts as a hit.
bool TrackInRect(const Rect& r) {
  Point where;
  while (TrackMouse(&where)) {
  }
  return PtInRect(where, &r);
}

}  // namespace

WindowRecord::~WindowRecord() = default;

namespace uii {

// Distance from the content edge to the structure edge on each side. Hit testing and the standard
// zoom state depend on these numbers, and the frame drawing takes its top left corner from them.
void FrameInsets(std::int16_t procID, int* top, int* left, int* bottom, int* right) {
  if (HasTitleBar(procID)) {
    *top = kTitleBarHeight;
    *left = 1;
    *bottom = 2;
    *right = 2;
  } else if (procID == dBoxProc) {
    *top = *left = *bottom = *right = 5;
  } else if (procID == altDBoxProc) {
    *top = *left = 1;
    *bottom = *right = 3;
  } else {
    *top = *left = *bottom = *right = 1;
  }
}

// Depends on windowKind, so a dialog must have its kind set before InitWindowRecord stores the
// result in bkColor. A null window gives white.
RGBColor WindowBackground(WindowPtr w) {
  if (w && w->windowKind == dialogKind) return SysColorRGB(15);
  return {0xFFFF, 0xFFFF, 0xFFFF};
}

// Fills a record the caller has allocated and enters it in the list. bounds is in global
// coordinates and must not be null; title may be null.
void InitWindowRecord(WindowPtr w, const Rect* bounds, ConstStr255Param title, bool visible, std::int16_t procID,
                      WindowPtr behind, bool goAway, std::int32_t refCon) {
  EnsureScreen();
  w->portKind = PortKind::kWindow;
  w->procID = procID;
  w->goAwayFlag = goAway;
  w->refCon = refCon;
  if (title) std::memcpy(w->title, title, std::size_t(title[0]) + 1);
  // The port starts at (0,0) and globalOrigin maps it to the screen. Bounds of top 50, left 20,
  // bottom 250, right 320 give a port 300 wide and 200 high with origin v 50, h 20.
  Rect local{0, 0, RectHeight(*bounds), RectWidth(*bounds)};
  w->surface = nullptr;
  OpenPort(w, &local);
  w->globalOrigin = {bounds->top, bounds->left};
  w->bkColor = WindowBackground(w);
  w->txFont = systemFont;
  w->txSize = 12;
  {
    // Paints the background once so that the surface has defined content before the first update
    // is answered.
    cairo_t* cr = qdi::BeginDraw(w, false);
    if (cr) {
      qdi::SetColor(cr, w->bkColor);
      cairo_paint(cr);
      qdi::EndDraw(cr);
    }
  }
  w->updateRgn = NewRgn();
  w->userState = *bounds;
  Rect scr = ScreenBounds();
  int t, l, b, r;
  FrameInsets(procID, &t, &l, &b, &r);
  // The zoomed-out content rectangle: the screen less the menu bar, the frame and a 3 pixel
  // margin. For altDBoxProc on a 640 by 480 screen with a 20 pixel menu bar this is top 24, left
  // 4, bottom 474, right 634.
  w->stdState = {std::int16_t(GetMBarHeight() + t + 3), std::int16_t(l + 3), std::int16_t(scr.bottom - b - 3),
                 std::int16_t(scr.right - r - 3)};
  // Must precede ShowWindow, which ignores windows that are not live and searches the list to
  // learn whether w is in front.
  gLive.insert(w);
  LinkBehind(w, behind);
  if (visible) ShowWindow(w);
}

void ReleaseWindowRecord(WindowPtr w) {
  if (!gLive.count(w)) return;
  // Taken before unlinking, since afterwards FrontWindow can no longer return w.
  bool wasFront = FrontWindow() == w;
  ReleaseControls(w);
  Unlink(w);
  gLive.erase(w);
  gUpdatePending.erase(w);
  // A queued event naming w would hand out a pointer to a record that the caller is about to
  // delete.
  std::erase_if(gActivates, [&](const EventRecord& e) { return EventWindow(e) == w; });
  DisposeRgn(w->updateRgn);
  w->updateRgn = nullptr;
  // The current port is noted before it closes, then replaced by the front window or the Window
  // Manager port, so drawing does not continue into a closed port.
  bool wasCurrent = GetPort() == w;
  ClosePort(w);
  if (wasCurrent) SetPort(FrontWindow() ? static_cast<GrafPtr>(FrontWindow()) : GetWMgrPort());
  // The next visible window becomes active. No deactivate is posted for w, because it no longer
  // exists for the receiver.
  if (wasFront) {
    WindowPtr f = FrontWindow();
    if (f) {
      f->hilited = true;
      PostActivate(f, true);
    }
  }
}

// Draws in global coordinates and leaves the list and the window state untouched. Strokes sit on
// half pixels so that one-pixel lines fill whole pixels with antialiasing off.
void DrawWindowFrameInto(cairo_t* cr, WindowPtr w) {
  Rect c;
  GetWindowContentRect(w, &c);
  int t, l, b, r;
  FrameInsets(w->procID, &t, &l, &b, &r);
  // x1 and y1 lie one past the outline. Content from 10 to 210 with a left inset of 1 gives x0 = 9
  // and x1 = 211, so the outline covers pixel columns 9 and 210.
  double x0 = c.left - l, y0 = c.top - t, x1 = c.right + 1, y1 = c.bottom + 1;
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_width(cr, 1);
  if (HasTitleBar(w->procID)) {
    // Shadow, outline, title bar.
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
    // Painted first, shifted by two pixels, so that the title bar and outline cover all but its
    // right and bottom edges around the frame.
    cairo_rectangle(cr, x0 + 2, y0 + 2, x1 - x0, y1 - y0);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.87, 0.87, 0.87);
    cairo_rectangle(cr, x0, y0, x1 - x0, t);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, x0 + 0.5, y0 + 0.5, x1 - x0 - 1, y1 - y0 - 1);
    cairo_stroke(cr);
    cairo_move_to(cr, x0, c.top - 0.5);
    cairo_line_to(cr, x1, c.top - 0.5);
    cairo_stroke(cr);
    // Title text, centred; stripes beside it when active.
    std::string title = BytesToUtf8(w->title + 1, w->title[0]);
    int tw = qdi::TextPixelWidth(systemFont, bold, 12, title);
    double cx = (x0 + x1) / 2;
    // Leaves 6 pixels clear beside the text. With a centre at 110 and a text width of 60, the
    // stripes stop at 74 and resume at 146.
    double tx0 = cx - tw / 2.0 - 6, tx1 = cx + tw / 2.0 + 6;
    if (w->hilited) {
      cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
      // Six lines two pixels apart, gathered into one path and stroked together after the loop.
      for (int i = 0; i < 6; ++i) {
        double y = y0 + 4.5 + i * 2;
        double left = x0 + 4, right = x1 - 4;
        double gapL = w->goAwayFlag ? x0 + 6 : left, gapR = w->goAwayFlag ? x0 + 22 : left;
        (void)gapR;
        cairo_move_to(cr, left, y);
        cairo_line_to(cr, tx0, y);
        cairo_move_to(cr, tx1, y);
        cairo_line_to(cr, right, y);
        (void)gapL;
      }
      cairo_stroke(cr);
    }
    // Drawn after the stripes: a grey patch slightly larger than the box wipes them out around it.
    // Inactive windows show no boxes, although FindWindow still reports them.
    if (w->goAwayFlag && w->hilited) {
      Rect g;
      GoAwayRect(w, &g);
      cairo_set_source_rgb(cr, 0.87, 0.87, 0.87);
      cairo_rectangle(cr, g.left - 2, g.top - 1, RectWidth(g) + 4, RectHeight(g) + 2);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_rectangle(cr, g.left + 0.5, g.top + 0.5, RectWidth(g) - 1, RectHeight(g) - 1);
      cairo_stroke(cr);
    }
    if (HasZoom(w->procID) && w->hilited) {
      Rect z;
      ZoomRect(w, &z);
      cairo_set_source_rgb(cr, 0.87, 0.87, 0.87);
      cairo_rectangle(cr, z.left - 2, z.top - 1, RectWidth(z) + 4, RectHeight(z) + 2);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_rectangle(cr, z.left + 0.5, z.top + 0.5, RectWidth(z) - 1, RectHeight(z) - 1);
      // The smaller rectangle in the corner sets the zoom box apart from the close box.
      cairo_rectangle(cr, z.left + 0.5, z.top + 0.5, 6, 5);
      cairo_stroke(cr);
    }
    qdi::DrawTextAt(cr, cx - tw / 2.0, y0 + 14, systemFont, bold, 12,
                    w->hilited ? RGBColor{0, 0, 0} : RGBColor{0x8000, 0x8000, 0x8000}, title);
  } else if (w->procID == dBoxProc) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0.4);
    cairo_rectangle(cr, x0 + 3, y0 + 3, x1 - x0, y1 - y0);
    cairo_fill(cr);
    // Fills the whole frame including the content area, then the outline and the light and dark
    // edges go on top.
    qdi::SetColor(cr, WindowBackground(w));
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, x0 + 0.5, y0 + 0.5, x1 - x0 - 1, y1 - y0 - 1);
    cairo_stroke(cr);
    // White along the top and left and grey along the bottom and right make the box look raised.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, x0 + 1.5, y1 - 2);
    cairo_line_to(cr, x0 + 1.5, y0 + 1.5);
    cairo_line_to(cr, x1 - 2, y0 + 1.5);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.53, 0.53, 0.53);
    cairo_move_to(cr, x0 + 2, y1 - 1.5);
    cairo_line_to(cr, x1 - 1.5, y1 - 1.5);
    cairo_line_to(cr, x1 - 1.5, y0 + 2);
    cairo_stroke(cr);
  } else {
    if (w->procID == altDBoxProc) {
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_rectangle(cr, x0 + 2, y0 + 2, x1 - x0, y1 - y0);
      cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, x0 + 0.5, y0 + 0.5, x1 - x0 - 1 - (w->procID == altDBoxProc ? 2 : 0),
                    y1 - y0 - 1 - (w->procID == altDBoxProc ? 2 : 0));
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

bool TakeActivateEvent(EventRecord* ev) {
  if (gActivates.empty()) return false;
  *ev = gActivates.front();
  gActivates.pop_front();
  return true;
}

// Scans front to back, so the frontmost window is updated first. A hidden window keeps its mark
// and is reported once shown; one whose region has been validated to nothing is passed over.
bool TakeUpdateEvent(EventRecord* ev) {
  for (WindowPtr w = gFirst; w; w = w->nextWindow) {
    if (w->visible && gUpdatePending.count(w) && !EmptyRgn(w->updateRgn)) {
      gUpdatePending.erase(w);
      *ev = EventRecord{};
      ev->what = updateEvt;
      ev->when = TickCount();
      ev->message = reinterpret_cast<std::uintptr_t>(w);
      return true;
    }
  }
  return false;
}

// Looks at all live windows, hidden ones included. ClearDirty resets the same set.
bool AnyPortDirty() {
  for (WindowPtr w : gLive)
    if (w->dirty) return true;
  return false;
}
void ClearDirty() {
  for (WindowPtr w : gLive) w->dirty = false;
}

}  // namespace uii
}  // namespace tb

namespace tb {

// Returns null without bounds. The record belongs to the Window Manager and is freed through
// DisposeWindow.
WindowPtr NewWindow(void* storage, const Rect* bounds, ConstStr255Param title, bool visible, std::int16_t procID,
                    WindowPtr behind, bool goAwayFlag, std::int32_t refCon) {
  (void)storage;  // records are always allocated by the Window Manager
  if (!bounds) return nullptr;
  auto* w = new WindowRecord;
  uii::InitWindowRecord(w, bounds, title, visible, procID, behind, goAwayFlag, refCon);
  return w;
}

// Decodes a big-endian 'WIND' resource: bounds at 0, procID at 8, visible at 10, goAway at 12,
// refCon at 14 and a counted title at 18. Fewer than 18 bytes gives null.
WindowPtr GetNewWindow(std::int16_t windowID, void* storage, WindowPtr behind) {
  Handle h = GetResource(FourCC("WIND"), windowID);
  if (!h || GetHandleSize(h) < 18) return nullptr;
  // Holds the block in place while p points into it, up to the return.
  HandleLock lock(h);
  const Byte* p = lock.get();
  // The cast restores the sign: bytes FF FE become -2.
  auto be16 = [&](int at) { return std::int16_t((p[at] << 8) | p[at + 1]); };
  Rect bounds{be16(0), be16(2), be16(4), be16(6)};
  std::int16_t procID = be16(8);
  bool visible = p[10] != 0;
  bool goAway = p[12] != 0;
  // The top byte is widened to unsigned first, because shifting an int into its sign bit by 24
  // could overflow.
  std::int32_t refCon = std::int32_t((std::uint32_t(p[14]) << 24) | (p[15] << 16) | (p[16] << 8) | p[17]);
  Str255 title = {0};
  if (GetHandleSize(h) > 18) {
    Byte n = p[18];
    // The title is taken only if it fits completely. With a length of 5 the resource needs 24
    // bytes; a shorter one leaves the title empty.
    if (Size(19 + n) <= GetHandleSize(h)) std::memcpy(title, p + 18, n + 1u);
  }
  return NewWindow(storage, &bounds, title, visible, procID, behind, goAway, refCon);
}

// Dialogs are handed to DisposeDialog. Other windows must be released before the delete, as
// ReleaseWindowRecord does not free the record.
void DisposeWindow(WindowPtr w) {
  if (!w || !gLive.count(w)) return;
  if (DialogPtr d = AsDialog(w)) {
    DisposeDialog(d);
    return;
  }
  uii::ReleaseWindowRecord(w);
  delete w;
}

// Compares the pointer without dereferencing it, so a pointer to a deleted record may be passed.
bool IsLiveWindow(WindowPtr w) { return w && gLive.count(w); }
WindowPtr FirstWindow() { return gFirst; }

// The first visible window, which need not be gFirst.
WindowPtr FrontWindow() {
  for (WindowPtr w = gFirst; w; w = w->nextWindow)
    if (w->visible) return w;
  return nullptr;
}

// Makes the window visible at its present place in the list; activation changes only if that place
// turns out to be the front.
void ShowWindow(WindowPtr w) {
  if (!IsLiveWindow(w) || w->visible) return;
  w->visible = true;
  if (FrontWindow() == w) {
    // Deactivates are queued before the activate, so the receiver sees the old window go inactive
    // first.
    for (WindowPtr o = w->nextWindow; o; o = o->nextWindow)
      if (o->visible && o->hilited) {
        o->hilited = false;
        PostActivate(o, false);
      }
    w->hilited = true;
    PostActivate(w, true);
  }
  InvalWindowRect(w, &w->portRect);
}

void HideWindow(WindowPtr w) {
  if (!IsLiveWindow(w) || !w->visible) return;
  // Asked before visible is cleared, because FrontWindow skips hidden windows.
  bool wasFront = FrontWindow() == w;
  w->visible = false;
  if (wasFront) {
    w->hilited = false;
    PostActivate(w, false);
    if (WindowPtr f = FrontWindow()) {
      f->hilited = true;
      PostActivate(f, true);
    }
  }
}

void SelectWindow(WindowPtr w) {
  if (!IsLiveWindow(w)) return;
  WindowPtr old = FrontWindow();
  // Both tests are needed: a hidden window may stand ahead of the front visible one, and then w
  // must still be moved to the head.
  if (old == w && gFirst == w) return;
  Unlink(w);
  LinkBehind(w, InFront());
  if (old && old != w) {
    old->hilited = false;
    PostActivate(old, false);
  }
  if (w->visible) {
    w->hilited = true;
    PostActivate(w, true);
  }
}

// Changes the order only; unlike SelectWindow it neither highlights nor posts activates.
void BringToFront(WindowPtr w) {
  if (!IsLiveWindow(w)) return;
  Unlink(w);
  LinkBehind(w, InFront());
}

// Compares the front window before and after the move, and posts an activate pair only if it
// changed.
void SendBehind(WindowPtr w, WindowPtr behind) {
  if (!IsLiveWindow(w)) return;
  WindowPtr oldFront = FrontWindow();
  Unlink(w);
  LinkBehind(w, behind);
  WindowPtr f = FrontWindow();
  if (f != oldFront) {
    if (oldFront) {
      oldFront->hilited = false;
      PostActivate(oldFront, false);
    }
    if (f) {
      f->hilited = true;
      PostActivate(f, true);
    }
  }
}

// Sets the flag alone, with no activate event.
void HiliteWindow(WindowPtr w, bool hilite) {
  if (IsLiveWindow(w)) w->hilited = hilite;
}

// Shifts the port rectangle from local to global coordinates.
void GetWindowContentRect(WindowPtr w, Rect* r) {
  *r = w->portRect;
  OffsetRect(r, w->globalOrigin.h, w->globalOrigin.v);
}

void GetWindowStructureRect(WindowPtr w, Rect* r) {
  GetWindowContentRect(w, r);
  int t, l, b, rr;
  uii::FrameInsets(w->procID, &t, &l, &b, &rr);
  r->top = std::int16_t(r->top - t);
  r->left = std::int16_t(r->left - l);
  r->bottom = std::int16_t(r->bottom + b);
  r->right = std::int16_t(r->right + rr);
}

void MoveWindow(WindowPtr w, std::int16_t h, std::int16_t v, bool front) {
  if (!IsLiveWindow(w)) return;
  // h and v are where the content's top left corner should land. A port whose left is -10 moved to
  // h 100 gets origin 110, and -10 + 110 is 100 again.
  w->globalOrigin = {std::int16_t(v - w->portRect.top), std::int16_t(h - w->portRect.left)};
  // The pixels of the window are unchanged, but the screen has to be composed again.
  w->dirty = true;
  if (front) SelectWindow(w);
}

void SizeWindow(WindowPtr w, std::int16_t width, std::int16_t height, bool update) {
  if (!IsLiveWindow(w) || width <= 0 || height <= 0) return;
  // PortSize works on the current port, so w is made current for the call and the caller's port
  // put back.
  GrafPtr saved = GetPort();
  SetPort(w);
  PortSize(width, height);
  {
    cairo_t* cr = qdi::BeginDraw(w, false);
    if (cr) cairo_destroy(cr);
  }
  SetPort(saved);
  if (update) InvalWindowRect(w, &w->portRect);
}

void ZoomWindow(WindowPtr w, std::int16_t part, bool front) {
  if (!IsLiveWindow(w)) return;
  Rect target;
  if (part == inZoomOut) {
    // Remembers the present place and size, so that zooming in later returns to where the user
    // left the window.
    GetWindowContentRect(w, &w->userState);
    target = w->stdState;
    // FindWindow reads this flag to decide which zoom part the box stands for.
    w->zoomed = true;
  } else {
    target = w->userState;
    w->zoomed = false;
  }
  MoveWindow(w, target.left, target.top, front);
  SizeWindow(w, RectWidth(target), RectHeight(target), true);
}

// The window does not follow the mouse; it moves once, after the release, by the distance between
// start and end point.
void DragWindow(WindowPtr w, Point startPt, const Rect* bounds) {
  if (!IsLiveWindow(w)) return;
  Point where = startPt;
  while (TrackMouse(&where)) {
  }
  // Pins the end point inside bounds. Right and bottom are exclusive, so a right edge of 640
  // allows at most 639.
  if (bounds && !PtInRect(where, bounds)) {
    where.h = std::clamp(where.h, bounds->left, std::int16_t(bounds->right - 1));
    where.v = std::clamp(where.v, bounds->top, std::int16_t(bounds->bottom - 1));
  }
  Rect c;
  GetWindowContentRect(w, &c);
  std::int16_t dh = std::int16_t(where.h - startPt.h), dv = std::int16_t(where.v - startPt.v);
  if (dh || dv) MoveWindow(w, std::int16_t(c.left + dh), std::int16_t(c.top + dv), false);
  // Holding the command key moves a window without bringing it to the front. Otherwise even a
  // click without movement selects it.
  if (!(GetCurrentModifiers() & cmdKey)) SelectWindow(w);
}

// Resizes nothing: the caller passes the result to SizeWindow. Height is in the high word and
// width in the low word, and 0 means no change. Growing 300 by 200 by 20 and 10 gives 210 << 16 |
// 320.
std::int32_t GrowWindow(WindowPtr w, Point startPt, const Rect* sizeRect) {
  if (!IsLiveWindow(w)) return 0;
  Point where = startPt;
  while (TrackMouse(&where)) {
  }
  int width = RectWidth(w->portRect) + (where.h - startPt.h);
  int height = RectHeight(w->portRect) + (where.v - startPt.v);
  // sizeRect is a set of limits, not a place: left and right bound the width, top and bottom the
  // height, both ends inclusive.
  if (sizeRect) {
    width = std::clamp(width, int(sizeRect->left), int(sizeRect->right));
    height = std::clamp(height, int(sizeRect->top), int(sizeRect->bottom));
  }
  if (width == RectWidth(w->portRect) && height == RectHeight(w->portRect)) return 0;
  return (std::int32_t(height) << 16) | (width & 0xFFFF);
}

bool TrackGoAway(WindowPtr w, Point) {
  if (!IsLiveWindow(w)) return false;
  Rect g;
  GoAwayRect(w, &g);
  return TrackInRect(g);
}

bool TrackBox(WindowPtr w, Point, std::int16_t) {
  if (!IsLiveWindow(w)) return false;
  Rect z;
  ZoomRect(w, &z);
  return TrackInRect(z);
}

// The menu bar wins over any window; then the first visible window whose structure holds the point
// decides. wOut stays null for the menu bar and the desktop.
std::int16_t FindWindow(Point pt, WindowPtr* wOut) {
  *wOut = nullptr;
  if (pt.v >= 0 && pt.v < GetMBarHeight()) return inMenuBar;
  for (WindowPtr w = gFirst; w; w = w->nextWindow) {
    if (!w->visible) continue;
    Rect s;
    GetWindowStructureRect(w, &s);
    if (!PtInRect(pt, &s)) continue;
    *wOut = w;
    Rect c;
    GetWindowContentRect(w, &c);
    if (PtInRect(pt, &c)) {
      // The same 15 pixel corner that DrawGrowIcon draws. It is part of the content, so it is
      // tested first.
      Rect grow{std::int16_t(c.bottom - 15), std::int16_t(c.right - 15), c.bottom, c.right};
      if (HasGrow(w->procID) && PtInRect(pt, &grow)) return inGrow;
      return inContent;
    }
    if (HasTitleBar(w->procID)) {
      Rect t;
      TitleBarRect(w, &t);
      if (PtInRect(pt, &t)) {
        Rect g, z;
        GoAwayRect(w, &g);
        ZoomRect(w, &z);
        // Both boxes lie inside the title bar and must be tried before it is reported as a drag.
        if (w->goAwayFlag && PtInRect(pt, &g)) return inGoAway;
        if (HasZoom(w->procID) && PtInRect(pt, &z)) return w->zoomed ? inZoomIn : inZoomOut;
        return inDrag;
      }
      // The thin border around a titled window also drags it.
      return inDrag;
    }
    return inContent;
  }
  return inDesk;
}

// Copies the length byte and the text, and marks the window dirty because the title is part of the
// frame.
void SetWTitle(WindowPtr w, ConstStr255Param title) {
  if (!IsLiveWindow(w) || !title) return;
  std::memcpy(w->title, title, std::size_t(title[0]) + 1);
  w->dirty = true;
}
// title must have room for up to 256 bytes. A window that is not live gives an empty string.
void GetWTitle(WindowPtr w, Byte* title) {
  if (IsLiveWindow(w)) std::memcpy(title, w->title, std::size_t(w->title[0]) + 1);
  else title[0] = 0;
}
void SetWRefCon(WindowPtr w, std::int32_t refCon) {
  if (IsLiveWindow(w)) w->refCon = refCon;
}
std::int32_t GetWRefCon(WindowPtr w) { return IsLiveWindow(w) ? w->refCon : 0; }
std::int16_t GetWindowKind(WindowPtr w) { return IsLiveWindow(w) ? w->windowKind : 0; }
void SetWindowKind(WindowPtr w, std::int16_t kind) {
  if (IsLiveWindow(w)) w->windowKind = kind;
}

// r is in local coordinates and is clipped to the port. If nothing remains, no update becomes
// pending.
void InvalWindowRect(WindowPtr w, const Rect* r) {
  if (!IsLiveWindow(w) || !r) return;
  Rect s;
  if (!SectRect(r, &w->portRect, &s)) return;
  Region add;
  add.rects.push_back(s);
  UnionRgn(w->updateRgn, &add, w->updateRgn);
  gUpdatePending.insert(w);
}

void InvalRect(const Rect* r) {
  GrafPtr p = GetPort();
  // The kind is checked before the cast, as the current port need not be a window.
  if (p && p->portKind == PortKind::kWindow) InvalWindowRect(static_cast<WindowPtr>(p), r);
}

void InvalRgn(RgnHandle rgn) {
  if (!rgn) return;
  for (const Rect& r : rgn->rects) InvalRect(&r);
}

void ValidRect(const Rect* r) {
  GrafPtr p = GetPort();
  if (!p || p->portKind != PortKind::kWindow || !r) return;
  auto* w = static_cast<WindowPtr>(p);
  Region sub;
  sub.rects.push_back(*r);
  // The pending mark stays; TakeUpdateEvent ignores it while the region is empty.
  DiffRgn(w->updateRgn, &sub, w->updateRgn);
}

void ValidRgn(RgnHandle rgn) {
  if (!rgn) return;
  for (const Rect& r : rgn->rects) ValidRect(&r);
}

// Limits drawing to the damaged part of the content until EndUpdate, which must follow.
void BeginUpdate(WindowPtr w) {
  if (!IsLiveWindow(w)) return;
  Region vis;
  RectRgn(&vis, &w->portRect);
  SectRgn(&vis, w->updateRgn, w->visRgn);
  // Emptied after visRgn has taken its copy, so anything invalidated during the redraw starts a
  // new update.
  SetEmptyRgn(w->updateRgn);
  gUpdatePending.erase(w);
}

void EndUpdate(WindowPtr w) {
  if (!IsLiveWindow(w)) return;
  // Makes the whole content drawable again.
  RectRgn(w->visRgn, &w->portRect);
}

void DrawGrowIcon(WindowPtr w) {
  if (!IsLiveWindow(w)) return;
  GrafPtr saved = GetPort();
  SetPort(w);
  const Rect& pr = w->portRect;
  // The lines below run one pixel outside this box. In a port 300 wide the box spans 285 to 300
  // and the vertical line is at 284.
  Rect box{std::int16_t(pr.bottom - 15), std::int16_t(pr.right - 15), pr.bottom, pr.right};
  PenState ps;
  GetPenState(&ps);
  PenNormal();
  EraseRect(&box);
  MoveTo(std::int16_t(pr.right - 16), std::int16_t(pr.top));
  LineTo(std::int16_t(pr.right - 16), std::int16_t(pr.bottom - 1));
  MoveTo(std::int16_t(pr.left), std::int16_t(pr.bottom - 16));
  LineTo(std::int16_t(pr.right - 1), std::int16_t(pr.bottom - 16));
  if (w->hilited) {
    Rect a{std::int16_t(box.top + 3), std::int16_t(box.left + 3), std::int16_t(box.top + 10), std::int16_t(box.left + 10)};
    Rect b{std::int16_t(box.top + 6), std::int16_t(box.left + 6), std::int16_t(box.top + 13), std::int16_t(box.left + 13)};
    FrameRect(&b);
    // Erasing the smaller box's area hides the part of the other that it overlaps. An inactive
    // window keeps just the two lines.
    EraseRect(&a);
    FrameRect(&a);
  }
  SetPenState(&ps);
  SetPort(saved);
}

}  // namespace tb
