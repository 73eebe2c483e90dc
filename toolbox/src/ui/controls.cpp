// Control Manager: buttons, check boxes, radio buttons, pop-up menus and
// scroll bars.
#include "toolbox/controls.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "qd_internal.h"
#include "toolbox/events.h"
#include "toolbox/memory.h"
#include "toolbox/menus.h"
#include "toolbox/resources.h"
#include "toolbox/screen.h"
#include "ui_internal.h"

namespace tb {
namespace {

// Every control NewControl has made and DisposeControl has not yet freed. The public calls that
// take a control handle look it up here before dereferencing, so a null or stale handle does
// nothing or yields a zero or empty answer.
std::set<ControlHandle> gLive;
std::set<ControlHandle> gOwnsMenu;  // pop-ups whose menu they loaded themselves

// Serves both as the length of an arrow box and as the length of the thumb along the bar's axis,
// which is why the travel computations subtract it once more after the arrows are taken off.
constexpr int kArrow = 16;

// The low three bits of procID hold a variation, so they are masked off before the family is
// compared.
bool IsPopUp(ControlHandle c) { return (c->procID & ~7) == popupMenuProc; }
bool IsScrollBar(ControlHandle c) { return (c->procID & ~7) == scrollBarProc; }
// The pop-up and scroll bar families must be tested first. Only when both fail do the low three
// bits tell push button, check box and radio button apart; higher flags such as useWFont are
// dropped by the mask.
int Kind(ControlHandle c) { return IsPopUp(c) ? popupMenuProc : IsScrollBar(c) ? scrollBarProc : (c->procID & 7); }
// Orientation is not stored but derived from the rectangle on each call, with a square counting as
// vertical. Resizing a scroll bar can therefore turn it.
bool Vertical(ControlHandle c) { return RectHeight(c->rect) >= RectWidth(c->rect); }

std::string TitleOf(ControlHandle c) { return BytesToUtf8(c->title + 1, c->title[0]); }

const RGBColor kBlack{0, 0, 0}, kWhite{0xFFFF, 0xFFFF, 0xFFFF}, kGrey{0x8000, 0x8000, 0x8000};

void FillRectC(cairo_t* cr, double x, double y, double w, double h, double g) {
  cairo_set_source_rgb(cr, g, g, g);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}
// The half-pixel inset makes a line of width 1 fall on whole pixels inside the box: for x = 0 and
// w = 10 the path runs from 0.5 to 9.5 and covers pixels 0 to 9. Callers must have the line width
// at 1.
void StrokeRectC(cairo_t* cr, double x, double y, double w, double h, double g) {
  cairo_set_source_rgb(cr, g, g, g);
  cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1, h - 1);
  cairo_stroke(cr);
}

// Scroll bar geometry along its axis.
struct Track {
  int start, end;  // the track between the arrows
  int thumbStart;  // -1 when no thumb
};
// Maps the value to a pixel position. A vertical bar from 0 to 116 with min 0, max 100 and value
// 50 has its track at 16 to 100, room 68, and the thumb at 16 + 50 * 68 / 100 = 50.
Track TrackOf(ControlHandle c) {
  bool v = Vertical(c);
  int a = v ? c->rect.top : c->rect.left;
  int b = v ? c->rect.bottom : c->rect.right;
  Track t{a + kArrow, b - kArrow, -1};
  // The distance the thumb can travel, not the track length. At max the thumb starts at 84 in that
  // example and ends flush with the track end at 100.
  int room = t.end - t.start - kArrow;
  // An empty range, a bar too short for a thumb and an inactive bar all leave thumbStart at -1.
  // The range test also keeps the division below from dividing by zero.
  if (c->max > c->min && room > 0 && c->hilite != kHiliteInactive)
    t.thumbStart = t.start + int((long(c->value - c->min) * room) / (c->max - c->min));
  return t;
}

// The triangle is 8 units across its base and 4 deep, centred on (cx, cy).
void DrawTriangle(cairo_t* cr, double cx, double cy, int dir, bool enabled) {
  // dir: 0 up, 1 down, 2 left, 3 right
  cairo_set_source_rgb(cr, enabled ? 0 : 0.6, enabled ? 0 : 0.6, enabled ? 0 : 0.6);
  double s = 4;
  switch (dir) {
    case 0: cairo_move_to(cr, cx - s, cy + 2); cairo_line_to(cr, cx + s, cy + 2); cairo_line_to(cr, cx, cy - 2); break;
    case 1: cairo_move_to(cr, cx - s, cy - 2); cairo_line_to(cr, cx + s, cy - 2); cairo_line_to(cr, cx, cy + 2); break;
    case 2: cairo_move_to(cr, cx + 2, cy - s); cairo_line_to(cr, cx + 2, cy + s); cairo_line_to(cr, cx - 2, cy); break;
    default: cairo_move_to(cr, cx - 2, cy - s); cairo_line_to(cr, cx - 2, cy + s); cairo_line_to(cr, cx + 2, cy); break;
  }
  cairo_close_path(cr);
  cairo_fill(cr);
}

// Light top and left edges and dark bottom and right edges make the box look raised, and other
// greys make it look pushed in. The black outline goes last so that it covers the ends of the edge
// lines. The line width is taken as it stands.
void DrawBevel(cairo_t* cr, double x, double y, double w, double h, bool pressed) {
  FillRectC(cr, x, y, w, h, pressed ? 0.6 : 0.87);
  cairo_set_source_rgb(cr, pressed ? 0.4 : 1, pressed ? 0.4 : 1, pressed ? 0.4 : 1);
  cairo_move_to(cr, x + 1.5, y + h - 1);
  cairo_line_to(cr, x + 1.5, y + 1.5);
  cairo_line_to(cr, x + w - 1, y + 1.5);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, pressed ? 0.8 : 0.55, pressed ? 0.8 : 0.55, pressed ? 0.8 : 0.55);
  cairo_move_to(cr, x + 2, y + h - 1.5);
  cairo_line_to(cr, x + w - 1.5, y + h - 1.5);
  cairo_line_to(cr, x + w - 1.5, y + 2);
  cairo_stroke(cr);
  StrokeRectC(cr, x, y, w, h, 0);
}

// Only inUpButton and inDownButton change the picture; a page part or 0 draws both arrows raised.
// For a horizontal bar the same two codes mean the left and right arrows.
void DrawScrollBar(cairo_t* cr, ControlHandle c, std::int16_t pressedPart) {
  const Rect& r = c->rect;
  bool v = Vertical(c);
  // A bar with nothing to scroll is drawn like an inactive one, with a pale trough and grey
  // arrows.
  bool active = c->hilite != kHiliteInactive && c->max > c->min;
  double x = r.left, y = r.top, w = RectWidth(r), h = RectHeight(r);
  FillRectC(cr, x, y, w, h, active ? 0.75 : 0.93);
  StrokeRectC(cr, x, y, w, h, 0);
  if (v) {
    DrawBevel(cr, x, y, w, kArrow, pressedPart == inUpButton);
    DrawTriangle(cr, x + w / 2, y + kArrow / 2.0, 0, active);
    DrawBevel(cr, x, y + h - kArrow, w, kArrow, pressedPart == inDownButton);
    DrawTriangle(cr, x + w / 2, y + h - kArrow / 2.0, 1, active);
  } else {
    DrawBevel(cr, x, y, kArrow, h, pressedPart == inUpButton);
    DrawTriangle(cr, x + kArrow / 2.0, y + h / 2, 2, active);
    DrawBevel(cr, x + w - kArrow, y, kArrow, h, pressedPart == inDownButton);
    DrawTriangle(cr, x + w - kArrow / 2.0, y + h / 2, 3, active);
  }
  Track t = TrackOf(c);
  if (t.thumbStart >= 0) {
    if (v) {
      DrawBevel(cr, x, t.thumbStart, w, kArrow, false);
      cairo_set_source_rgb(cr, 0.45, 0.45, 0.7);
      // Three grip lines at offsets 5, 7 and 9 sit about in the middle of the 16-pixel thumb.
      for (int i = 0; i < 3; ++i) cairo_rectangle(cr, x + 4, t.thumbStart + 5 + i * 2, w - 8, 1);
      cairo_fill(cr);
    } else {
      DrawBevel(cr, t.thumbStart, y, kArrow, h, false);
      cairo_set_source_rgb(cr, 0.45, 0.45, 0.7);
      for (int i = 0; i < 3; ++i) cairo_rectangle(cr, t.thumbStart + 5 + i * 2, y + 4, 1, h - 8);
      cairo_fill(cr);
    }
  }
}

void DrawButtonLike(cairo_t* cr, ControlHandle c) {
  const Rect& r = c->rect;
  bool inactive = c->hilite == kHiliteInactive;
  // While tracking, hilite holds a part code, so whatever is neither active nor inactive counts as
  // pressed.
  bool pressed = c->hilite != kHiliteActive && !inactive;
  GrafPtr port = c->owner;
  std::int16_t font = (c->procID & useWFont) ? port->txFont : std::int16_t(systemFont);
  std::int16_t size = (c->procID & useWFont) ? port->txSize : 12;
  std::string title = TitleOf(c);
  FontInfo fi;
  qdi::FontMetrics(font, 0, size, &fi);
  int kind = Kind(c);
  RGBColor fg = inactive ? kGrey : kBlack;
  double midY = (r.top + r.bottom) / 2.0;
  // Centres the text's ascent and descent on midY. With ascent 12, descent 3 and midY 20 the
  // result is floor(24.5) = 24, so the text spans 12 to 27.
  double baseline = std::floor(midY + (fi.ascent - fi.descent) / 2.0);
  if (kind == pushButProc) {
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    Rect rr = r;
    qdi::AddRoundRectPath(cr, rr, 8, 8);
    cairo_set_source_rgb(cr, pressed ? 0.35 : 0.93, pressed ? 0.35 : 0.93, pressed ? 0.45 : 0.93);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1);
    // The fill above preserved its path, which must be dropped before the outline path is built,
    // or it would count as a third shape under the even-odd rule.
    cairo_new_path(cr);
    Rect inner = r;
    qdi::AddRoundRectPath(cr, inner, 8, 8);
    // With two nested rounded rectangles the even-odd rule paints only the area between them,
    // giving a one-pixel border without stroking.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    Rect in2 = r;
    InsetRect(&in2, 1, 1);
    qdi::AddRoundRectPath(cr, in2, 6, 6);
    cairo_set_source_rgb(cr, inactive ? 0.55 : 0, inactive ? 0.55 : 0, inactive ? 0.55 : 0);
    cairo_fill(cr);
    // Puts back cairo's default rule for whatever is drawn next in this context.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    int tw = qdi::TextPixelWidth(font, 0, size, title);
    qdi::DrawTextAt(cr, (r.left + r.right - tw) / 2.0, baseline, font, 0, size, pressed ? kWhite : fg, title);
    return;
  }
  if (kind == checkBoxProc || kind == radioButProc) {
    // The mark is 12 pixels square and 2 pixels in from the left, so the title at offset 19 leaves
    // a gap of 5.
    double bx = r.left + 2, by = std::floor(midY - 6);
    cairo_set_antialias(cr, kind == radioButProc ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    if (kind == checkBoxProc) {
      FillRectC(cr, bx, by, 12, 12, pressed ? 0.6 : 1);
      StrokeRectC(cr, bx, by, 12, 12, inactive ? 0.55 : 0);
      if (c->value) {
        cairo_set_source_rgb(cr, inactive ? 0.55 : 0, inactive ? 0.55 : 0, inactive ? 0.55 : 0);
        cairo_set_line_width(cr, 2);
        // The slanted strokes of the tick need smoothing, while the straight box edges were drawn
        // without it.
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
        cairo_move_to(cr, bx + 2.5, by + 6);
        cairo_line_to(cr, bx + 5, by + 9);
        cairo_line_to(cr, bx + 10, by + 2.5);
        cairo_stroke(cr);
        cairo_set_line_width(cr, 1);
      }
    } else {
      // Radius 5.5 plus half of the one-pixel line gives an outer radius of 6, which just fills
      // the 12-pixel square.
      cairo_arc(cr, bx + 6, by + 6, 5.5, 0, 2 * M_PI);
      cairo_set_source_rgb(cr, pressed ? 0.6 : 1, pressed ? 0.6 : 1, pressed ? 0.6 : 1);
      cairo_fill_preserve(cr);
      cairo_set_source_rgb(cr, inactive ? 0.55 : 0, inactive ? 0.55 : 0, inactive ? 0.55 : 0);
      cairo_stroke(cr);
      if (c->value) {
        // The dot is filled with the colour the ring was stroked in, so it greys along with an
        // inactive control.
        cairo_arc(cr, bx + 6, by + 6, 2.5, 0, 2 * M_PI);
        cairo_fill(cr);
      }
    }
    qdi::DrawTextAt(cr, r.left + 19, baseline, font, 0, size, fg, title);
    return;
  }
  if (kind == popupMenuProc) {
    // The left strip of this width belongs to the title, which is right-aligned to end 4 pixels
    // before the box. A width of 0 means no title is drawn.
    int tw = c->popupTitleWidth;
    if (tw > 0) {
      int w = qdi::TextPixelWidth(font, 0, size, title);
      qdi::DrawTextAt(cr, r.left + tw - w - 4, baseline, font, 0, size, fg, title);
    }
    double x = r.left + tw, y = r.top, w = RectWidth(r) - tw - 1, h = RectHeight(r) - 1;
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    // The shadow is shifted by 2 while the box is 1 smaller than the rectangle, so it reaches one
    // pixel past the right and bottom edges. DrawControl and HideControl erase a wider area for
    // that reason.
    FillRectC(cr, x + 2, y + 2, w, h, 0.3);
    DrawBevel(cr, x, y, w, h, pressed);
    std::string text;
    // A value of 0 means that nothing is chosen, and the box is then drawn without text.
    if (c->popupMenu && c->value >= 1 && c->value <= CountMenuItems(c->popupMenu)) {
      Str255 t;
      GetMenuItemText(c->popupMenu, c->value, t);
      text = BytesToUtf8(t + 1, t[0]);
    }
    cairo_save(cr);
    // Clips the item text 2 pixels short of the divider at w - 18. The max keeps the width from
    // going negative in a very narrow box.
    cairo_rectangle(cr, x + 2, y, std::max(0.0, w - 22), h);
    cairo_clip(cr);
    qdi::DrawTextAt(cr, x + 8, baseline, font, 0, size, fg, text);
    cairo_restore(cr);
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    cairo_rectangle(cr, x + w - 18, y + 3, 1, h - 6);
    cairo_fill(cr);
    DrawTriangle(cr, x + w - 9, y + h / 2.0, 1, !inactive);
  }
}

// All control drawing passes through here. Hidden controls and those whose window is gone are
// skipped, so setters can ask for a redraw without checking first. pressedPart matters only to
// scroll bars; the other kinds show their state through hilite.
void DrawControl(ControlHandle c, std::int16_t pressedPart) {
  if (!c->visible || !c->owner || !IsLiveWindow(c->owner)) return;
  cairo_t* cr = qdi::BeginDraw(c->owner);
  if (!cr) return;
  cairo_set_line_width(cr, 1);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // A scroll bar paints its whole rectangle itself. The other kinds leave gaps between mark and
  // text, so old pixels must be erased first.
  if (Kind(c) != scrollBarProc) {
    // Controls draw on the window's background.
    qdi::SetColor(cr, uii::WindowBackground(c->owner));
    int extra = Kind(c) == popupMenuProc ? 3 : 0;
    cairo_rectangle(cr, c->rect.left, c->rect.top, RectWidth(c->rect) + extra, RectHeight(c->rect) + extra);
    cairo_fill(cr);
  }
  if (Kind(c) == scrollBarProc)
    DrawScrollBar(cr, c, pressedPart);
  else
    DrawButtonLike(cr, c);
  qdi::EndDraw(cr);
}

void Redraw(ControlHandle c) { DrawControl(c, 0); }

// The inverse of TrackOf, measured from where the drag began rather than from the last value, so
// rounding does not add up. With room 68 and a range of 100, moving 34 pixels adds 50. The final
// clamp needs min <= max, which holds because TestControl reports inThumb only when max > min.
std::int16_t ThumbValueAt(ControlHandle c, Point startPt, Point pt, std::int16_t startValue) {
  Track t = TrackOf(c);
  int room = t.end - t.start - kArrow;
  if (room <= 0) return startValue;
  int delta = Vertical(c) ? pt.v - startPt.v : pt.h - startPt.h;
  long v = startValue + long(delta) * (c->max - c->min) / room;
  return std::int16_t(std::clamp<long>(v, c->min, c->max));
}

}  // namespace

namespace uii {
void ReleaseControls(WindowPtr w) { KillControls(w); }
bool IsLiveControl(ControlHandle c) { return c && gLive.count(c); }
}  // namespace uii

// Returns null when the window is not live or the rectangle is missing. Otherwise the new record
// hangs in the window's list until DisposeControl or KillControls frees it.
ControlHandle NewControl(WindowPtr w, const Rect* r, ConstStr255Param title, bool visible, std::int16_t value,
                         std::int16_t min, std::int16_t max, std::int16_t procID, std::int32_t refCon) {
  if (!IsLiveWindow(w) || !r) return nullptr;
  auto* c = new ControlRecord;
  c->owner = w;
  c->rect = *r;
  c->visible = visible;
  c->value = value;
  c->min = min;
  c->max = max;
  c->procID = procID;
  c->refCon = refCon;
  // The title is a Pascal string, so its length byte is copied along with the text.
  if (title) std::memcpy(c->title, title, std::size_t(title[0]) + 1);
  if (IsPopUp(c)) {
    // min holds the menu ID and max the title width; the value becomes the choice.
    c->popupMenuID = min;
    c->popupTitleWidth = max;
    // A menu that is already loaded is shared. Only one loaded here is noted in gOwnsMenu, so that
    // disposing the control does not take a menu away from someone else.
    c->popupMenu = GetMenuHandle(min);
    if (!c->popupMenu) {
      c->popupMenu = GetMenu(min);
      if (c->popupMenu) gOwnsMenu.insert(c);
    }
    std::int16_t n = CountMenuItems(c->popupMenu);
    // The caller's starting value is not used for a pop-up: the first item is chosen, or 0 with
    // the range 0 to 0 when the menu is empty.
    c->min = n > 0 ? 1 : 0;
    c->max = n;
    c->value = n > 0 ? 1 : 0;
  }
  // Append to the window's list.
  ControlHandle* p = &w->controlList;
  while (*p) p = &(*p)->nextControl;
  *p = c;
  gLive.insert(c);
  if (visible) Redraw(c);
  return c;
}

// Reads a big-endian template: rectangle at 0, value at 8, visible flag at 10, max at 12, min at
// 14, procID at 16, refCon at 18 and the title at 22. Note that max comes before min here, the
// reverse of NewControl's parameters.
ControlHandle GetNewControl(std::int16_t controlID, WindowPtr w) {
  Handle h = GetResource(FourCC("CNTL"), controlID);
  if (!h || GetHandleSize(h) < 22) return nullptr;
  HandleLock lock(h);
  const Byte* p = lock.get();
  auto be16 = [&](int at) { return std::int16_t((p[at] << 8) | p[at + 1]); };
  Rect r{be16(0), be16(2), be16(4), be16(6)};
  std::int16_t value = be16(8);
  bool visible = p[10] != 0;
  std::int16_t max = be16(12), min = be16(14), procID = be16(16);
  std::int32_t refCon = std::int32_t((std::uint32_t(p[18]) << 24) | (p[19] << 16) | (p[20] << 8) | p[21]);
  Str255 title = {0};
  // The title is taken only when all of it is present: a length byte of 5 needs 23 + 5 = 28 bytes.
  // Otherwise the control gets an empty title.
  if (GetHandleSize(h) > 22 && Size(23 + p[22]) <= GetHandleSize(h)) std::memcpy(title, p + 22, p[22] + 1u);
  return NewControl(w, &r, title, visible, value, min, max, procID, refCon);
}

// Unlinks the control from its window, disposes of the menu if the control loaded it, and leaves
// the registries before the memory is freed. A second call with the same handle finds nothing in
// gLive and returns.
void DisposeControl(ControlHandle c) {
  if (!gLive.count(c)) return;
  if (c->owner) {
    // Walking with a pointer to the link, not to the record, lets the first control be removed in
    // the same way as the others.
    ControlHandle* p = &c->owner->controlList;
    while (*p && *p != c) p = &(*p)->nextControl;
    if (*p) *p = c->nextControl;
  }
  if (gOwnsMenu.count(c)) {
    DisposeMenu(c->popupMenu);
    gOwnsMenu.erase(c);
  }
  gLive.erase(c);
  delete c;
}

// The loop ends because each disposal unlinks the head of the list.
void KillControls(WindowPtr w) {
  if (!w) return;
  while (w->controlList) DisposeControl(w->controlList);
}

void ShowControl(ControlHandle c) {
  if (!gLive.count(c) || c->visible) return;
  c->visible = true;
  Redraw(c);
}

// Paints the window background over the control. The 3 extra pixels take in a pop-up's shadow.
// Neighbours that overlapped are not redrawn here.
void HideControl(ControlHandle c) {
  if (!gLive.count(c) || !c->visible) return;
  c->visible = false;
  cairo_t* cr = qdi::BeginDraw(c->owner);
  if (cr) {
    qdi::SetColor(cr, uii::WindowBackground(c->owner));
    cairo_rectangle(cr, c->rect.left, c->rect.top, RectWidth(c->rect) + 3, RectHeight(c->rect) + 3);
    cairo_fill(cr);
    qdi::EndDraw(cr);
  }
}

void DrawControls(WindowPtr w) {
  if (!IsLiveWindow(w)) return;
  for (ControlHandle c = w->controlList; c; c = c->nextControl) Redraw(c);
}
void Draw1Control(ControlHandle c) {
  if (gLive.count(c)) Redraw(c);
}
// A null region redraws the visible controls as DrawControls does; otherwise only controls whose
// rectangle touches the region are drawn.
void UpdateControls(WindowPtr w, RgnHandle rgn) {
  if (!IsLiveWindow(w)) return;
  for (ControlHandle c = w->controlList; c; c = c->nextControl)
    if (!rgn || RectInRgn(&c->rect, rgn)) Redraw(c);
}

void HiliteControl(ControlHandle c, std::int16_t hilite) {
  if (!gLive.count(c)) return;
  // The record stores a byte, so the argument is narrowed before the comparison: -1 becomes 255
  // and matches a stored 255 instead of causing another redraw.
  Byte h = Byte(hilite);
  if (c->hilite == h) return;
  c->hilite = h;
  Redraw(c);
}

void MoveControl(ControlHandle c, std::int16_t h, std::int16_t v) {
  if (!gLive.count(c)) return;
  OffsetRect(&c->rect, std::int16_t(h - c->rect.left), std::int16_t(v - c->rect.top));
  Redraw(c);
}

void SizeControl(ControlHandle c, std::int16_t width, std::int16_t height) {
  if (!gLive.count(c)) return;
  c->rect.right = std::int16_t(c->rect.left + width);
  c->rect.bottom = std::int16_t(c->rect.top + height);
  Redraw(c);
}

void SetControlValue(ControlHandle c, std::int16_t value) {
  if (!gLive.count(c)) return;
  // A pop-up counts its items again on each call, since the menu may have changed after the
  // control was made. 0 is allowed and clears the choice; with 4 items a value of 9 becomes 4.
  if (IsPopUp(c)) {
    c->max = CountMenuItems(c->popupMenu);
    c->min = c->max > 0 ? 1 : 0;
    value = value <= 0 ? 0 : std::min(value, c->max);
  } else {
    // The inner max keeps the bounds of clamp in order when a control was made with max below min:
    // with min 5 and max 3 the result is 5.
    value = std::clamp(value, c->min, std::max(c->min, c->max));
  }
  if (c->value == value) return;
  c->value = value;
  Redraw(c);
}
std::int16_t GetControlValue(ControlHandle c) { return gLive.count(c) ? c->value : 0; }
// Raises the value when needed but leaves max alone. If max is now at or below min, the bar has no
// thumb until a larger maximum is set.
void SetControlMinimum(ControlHandle c, std::int16_t min) {
  if (!gLive.count(c)) return;
  c->min = min;
  if (c->value < min) c->value = min;
  Redraw(c);
}
std::int16_t GetControlMinimum(ControlHandle c) { return gLive.count(c) ? c->min : 0; }
// A maximum below the current minimum is raised to it, so set the minimum first when both change.
void SetControlMaximum(ControlHandle c, std::int16_t max) {
  if (!gLive.count(c)) return;
  c->max = std::max(max, c->min);
  if (c->value > c->max) c->value = c->max;
  Redraw(c);
}
std::int16_t GetControlMaximum(ControlHandle c) { return gLive.count(c) ? c->max : 0; }
void SetControlTitle(ControlHandle c, ConstStr255Param title) {
  if (!gLive.count(c) || !title) return;
  std::memcpy(c->title, title, std::size_t(title[0]) + 1);
  Redraw(c);
}
// The buffer must hold the length byte and up to 255 bytes of text. A dead handle gives an empty
// string.
void GetControlTitle(ControlHandle c, Byte* title) {
  if (gLive.count(c)) std::memcpy(title, c->title, std::size_t(c->title[0]) + 1);
  else title[0] = 0;
}
void SetControlReference(ControlHandle c, std::int32_t refCon) {
  if (gLive.count(c)) c->refCon = refCon;
}
std::int32_t GetControlReference(ControlHandle c) { return gLive.count(c) ? c->refCon : 0; }
// TrackControl uses this procedure only when its caller passes the UseControlAction() marker.
void SetControlAction(ControlHandle c, ControlActionProc action) {
  if (gLive.count(c)) c->action = action;
}
ControlActionProc GetControlAction(ControlHandle c) { return gLive.count(c) ? c->action : nullptr; }
MenuHandle GetControlPopupMenu(ControlHandle c) { return gLive.count(c) ? c->popupMenu : nullptr; }

// Takes a point in the window's local coordinates. Hidden and inactive controls are never hit.
std::int16_t TestControl(ControlHandle c, Point pt) {
  if (!gLive.count(c) || !c->visible || c->hilite == kHiliteInactive) return kControlNoPart;
  if (!PtInRect(pt, &c->rect)) return kControlNoPart;
  switch (Kind(c)) {
    case pushButProc:
      return inButton;
    case checkBoxProc:
    case radioButProc:
      return inCheckBox;
    case popupMenuProc:
      // Clicks on the title strip to the left of the pop-up box do not count.
      return pt.h >= c->rect.left + c->popupTitleWidth ? inButton : kControlNoPart;
    default:
      break;
  }
  int p = Vertical(c) ? pt.v : pt.h;
  Track t = TrackOf(c);
  if (p < t.start) return inUpButton;
  if (p >= t.end) return inDownButton;
  // With an empty range the arrows still answer, but the track between them does not.
  if (c->max <= c->min) return kControlNoPart;
  if (t.thumbStart >= 0 && p >= t.thumbStart && p < t.thumbStart + kArrow) return inThumb;
  // For a thumb at 50, a point at 40 pages up, 60 hits the thumb and 70 pages down. When the bar
  // is too short for a thumb, the track counts as page down.
  return t.thumbStart >= 0 && p < t.thumbStart ? inPageUp : inPageDown;
}

// Searches the whole list and keeps the last hit, because later controls are drawn over earlier
// ones. The point is local, and *c is null when nothing is hit.
std::int16_t FindControl(Point pt, WindowPtr w, ControlHandle* c) {
  *c = nullptr;
  if (!IsLiveWindow(w) || !w->visible) return kControlNoPart;
  std::int16_t found = kControlNoPart;
  for (ControlHandle x = w->controlList; x; x = x->nextControl) {
    std::int16_t part = TestControl(x, pt);
    if (part) {
      *c = x;
      found = part;
    }
  }
  return found;
}

// The start point is local, but TrackMouse reports global points. The owner is therefore made the
// current port so that toLocal converts correctly, and the caller's port is put back at the end.
std::int16_t TrackControl(ControlHandle c, Point pt, ControlActionProc action) {
  if (!gLive.count(c)) return kControlNoPart;
  if (action == UseControlAction()) action = c->action;
  std::int16_t part = TestControl(c, pt);
  if (!part) return kControlNoPart;
  GrafPtr saved = GetPort();
  SetPort(c->owner);
  auto toLocal = [&](Point g) {
    GlobalToLocal(&g);
    return g;
  };
  Point where;
  std::int16_t result = kControlNoPart;
  if (Kind(c) == popupMenuProc) {
    Point topLeft{c->rect.top, std::int16_t(c->rect.left + c->popupTitleWidth)};
    LocalToGlobal(&topLeft);
    c->hilite = kHilitePressed;
    Redraw(c);
    // The menu opens at the box, past the title, with the current item as its starting point, or
    // item 1 when nothing is chosen. The low 16 bits of the answer are the item number; 0 leaves
    // the value as it was.
    std::int32_t choice = PopUpMenuSelect(c->popupMenu, topLeft.v, topLeft.h, std::max<std::int16_t>(c->value, 1));
    c->hilite = kHiliteActive;
    Redraw(c);
    if (choice) {
      SetControlValue(c, std::int16_t(choice & 0xFFFF));
      result = part;
    }
  } else if (Kind(c) != scrollBarProc) {
    bool inside = true;
    c->hilite = Byte(part);
    Redraw(c);
    while (TrackMouse(&where)) {
      bool now = TestControl(c, toLocal(where)) == part || PtInRect(toLocal(where), &c->rect);
      // Redraws only when the pointer crosses the control's edge, not on each poll. The action
      // below runs on each poll, inside or out.
      if (now != inside) {
        inside = now;
        c->hilite = inside ? Byte(part) : Byte(kHiliteActive);
        Redraw(c);
        PumpScreenEvents();
      }
      if (action) action(c, part);
    }
    // Only the release point decides the result. The value is not changed here, so toggling a
    // check box or radio button is up to the caller.
    inside = PtInRect(toLocal(where), &c->rect);
    c->hilite = kHiliteActive;
    Redraw(c);
    result = inside ? part : std::int16_t(kControlNoPart);
  } else if (part == inThumb) {
    // The value follows the thumb during the drag, and each position is computed from this
    // starting value. The action procedure is not called in this branch.
    std::int16_t startValue = c->value;
    Point startLocal = pt;
    while (TrackMouse(&where)) {
      std::int16_t v = ThumbValueAt(c, startLocal, toLocal(where), startValue);
      if (v != c->value) {
        c->value = v;
        DrawControl(c, 0);
      }
    }
    c->value = ThumbValueAt(c, startLocal, toLocal(where), startValue);
    Redraw(c);
    result = inThumb;
  } else {
    // Arrows and page regions repeat the action while the button is held.
    DrawControl(c, part);
    // The first step comes at once on the press; the loop below adds only the repeats.
    if (action) action(c, part);
    std::uint32_t last = TickCount();
    while (TrackMouse(&where)) {
      bool inside = TestControl(c, toLocal(where)) == part;
      // When paging moves the thumb under the pointer, the part becomes inThumb and no longer
      // matches, so the paging stops there.
      if (!inside) continue;
      if (!IsHeadless() && !uii::SyntheticHold()) {
        // Auto-repeat about every 3 ticks under a real mouse; a scripted
        // hold repeats once per poll, as it does headless.
        if (TickCount() - last < 3) continue;
        last = TickCount();
      }
      if (action) action(c, part);
    }
    DrawControl(c, 0);
    // The second test accepts a release anywhere in the bar, because the thumb may have moved
    // under the pointer and changed the part found there.
    result = TestControl(c, toLocal(where)) == part || PtInRect(toLocal(where), &c->rect) ? part : std::int16_t(kControlNoPart);
  }
  SetPort(saved);
  return result;
}

}  // namespace tb
