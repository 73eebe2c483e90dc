// Dialog Manager: templates, items, drawing, editing, the modal loop, alerts.
#include "toolbox/dialogs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "qd_internal.h"
#include "toolbox/memory.h"
#include "toolbox/menus.h"
#include "toolbox/resources.h"
#include "toolbox/scrap.h"
#include "toolbox/screen.h"
#include "toolbox/scripted_user.h"
#include "ui_internal.h"

namespace tb {
namespace {

// Dialogs that have been made and not yet disposed. Lookups compare addresses against this set
// before touching a record, so a stale pointer is ignored.
std::set<DialogPtr> gDialogs;
// Pascal strings that replace ^0 to ^3 in static text. They are shared by all dialogs and stay set
// until the next ParamText.
Str255 gParam[4] = {{0}, {0}, {0}, {0}};
// The innermost running alert. RunAlert saves the previous one and restores it afterwards, so
// alerts can nest.
DialogPtr gAlert = nullptr;
int gCancelCount = 0;
std::string gCancelLine;

constexpr std::int16_t kDialogFont = systemFont;
constexpr std::int16_t kDialogSize = 12;

// Reads a big-endian signed word: the bytes FF FE give -2.
std::int16_t Be16(const Byte* p) { return std::int16_t((p[0] << 8) | p[1]); }

// Item numbers start at 1. The answer is null for an unregistered dialog or a number out of range.
// The pointer goes into the items vector, so it does not survive adding an item.
DialogItem* ItemOf(DialogPtr d, std::int16_t item) {
  if (!d || !gDialogs.count(d) || item < 1 || item > std::int16_t(d->items.size())) return nullptr;
  return &d->items[std::size_t(item - 1)];
}

// Strips the itemDisable flag, which is kept in the same field. The three tests below also ignore
// the low two bits, which for controls hold the subtype.
std::int16_t BaseKind(const DialogItem& it) { return std::int16_t(it.type & 0x7F); }
bool IsEdit(const DialogItem& it) { return (BaseKind(it) & ~3) == editText; }
bool IsStatic(const DialogItem& it) { return (BaseKind(it) & ~3) == statText; }
bool IsControlItem(const DialogItem& it) { return (BaseKind(it) & ~3) == ctrlItem; }

// Returns a copy, so callers can edit the text without keeping the handle's block in place.
std::string TextBytes(Handle h) {
  if (!h || !*h) return {};
  return std::string(reinterpret_cast<const char*>(*h), std::size_t(GetHandleSize(h)));
}

void SetTextBytes(Handle h, const std::string& s) {
  if (!h) return;
  // Resizing may move the block, so *h is read only afterwards. If the resize fails, no bytes are
  // copied.
  SetHandleSize(h, Size(s.size()));
  if (MemError() == noErr && !s.empty()) std::memcpy(*h, s.data(), s.size());
}

// Static text with ^0..^3 replaced by the parameter texts.
std::string Substituted(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // With parameter 0 set to "Notes", "Save ^0?" becomes "Save Notes?". A caret at the end or
    // before another character stays as it is, and inserted text is not searched again.
    if (s[i] == '^' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
      const Byte* p = gParam[s[i + 1] - '0'];
      out.append(reinterpret_cast<const char*>(p + 1), p[0]);
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Display text of an item: UTF-8 for Pango, CR as a line break, bullets for
// masked entry. map[i] = display byte index of source byte i (size n + 1).
std::string DisplayText(const std::string& src, bool masked, std::vector<int>* map) {
  std::string out;
  // The map lets selection offsets, which count source bytes, be turned into positions in the
  // layout. For "ab" shown as bullets of 3 bytes each it holds 0, 3, 6.
  if (map) map->assign(src.size() + 1, 0);
  std::size_t i = 0;
  while (i < src.size()) {
    if (map) (*map)[i] = int(out.size());
    Byte b = Byte(src[i]);
    std::size_t len = 1;
    // Text may be UTF-8 or single-byte. A lead byte followed by enough continuation bytes is kept
    // as one character; otherwise the byte is converted on its own by BytesToUtf8.
    if (b >= 0xC2 && b < 0xF5) {
      std::size_t want = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      bool ok = i + want <= src.size();
      for (std::size_t k = 1; ok && k < want; ++k) ok = (Byte(src[i + k]) & 0xC0) == 0x80;
      if (ok) len = want;
    }
    if (masked) {
      // One bullet per character, not per byte: a two-byte character also gives a single bullet.
      out += "\xE2\x80\xA2";
    } else if (b == '\r' || b == '\n') {
      out += '\n';
    } else if (len > 1) {
      out.append(src, i, len);
    } else {
      out += BytesToUtf8(&b, 1);
    }
    // Offsets inside a multi-byte character map to its end in the display text, so a lookup never
    // lands inside a character.
    for (std::size_t k = 1; k < len && map; ++k) (*map)[i + k] = int(out.size());
    i += len;
  }
  // The extra entry serves a caret that stands after the last character.
  if (map) (*map)[src.size()] = int(out.size());
  return out;
}

// Start of the UTF-8 character before offset.
std::int16_t PrevChar(const std::string& s, std::int16_t at) {
  if (at <= 0) return 0;
  // Steps back at least one byte, then over continuation bytes (binary 10xxxxxx), so the caret
  // lands on the start of a character.
  --at;
  while (at > 0 && (Byte(s[std::size_t(at)]) & 0xC0) == 0x80) --at;
  return at;
}
// The counterpart of PrevChar; at or past the end it answers the text length.
std::int16_t NextChar(const std::string& s, std::int16_t at) {
  if (at >= std::int16_t(s.size())) return std::int16_t(s.size());
  ++at;
  while (at < std::int16_t(s.size()) && (Byte(s[std::size_t(at)]) & 0xC0) == 0x80) ++at;
  return at;
}

// Used for drawing and for hit testing alike, so that line breaks agree between the two. The width
// is kept at 1 or more because Pango takes -1 to mean no wrapping. The caller must unref the
// layout.
PangoLayout* ItemLayout(cairo_t* cr, const DialogItem& it, const std::string& display) {
  PangoLayout* layout = qdi::NewLayout(cr, kDialogFont, 0, kDialogSize, display);
  pango_layout_set_width(layout, std::max<int>(1, RectWidth(it.rect)) * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  return layout;
}

// Stands in when no icon resource was found. The picture is scaled to the shorter side of the
// rectangle and placed at its top left. An id other than stop or caution gets the note picture.
void DrawStandardIcon(cairo_t* cr, const Rect& r, std::int16_t id) {
  double x = r.left, y = r.top, s = std::min(RectWidth(r), RectHeight(r));
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  if (id == kStopIcon) {
    cairo_new_path(cr);
    for (int i = 0; i < 8; ++i) {
      // Starting at 22.5 degrees and stepping by 45 gives an octagon with flat top and bottom
      // sides.
      double a = M_PI / 8 + i * M_PI / 4;
      cairo_line_to(cr, x + s / 2 + std::cos(a) * s / 2, y + s / 2 + std::sin(a) * s / 2);
    }
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.8, 0.1, 0.1);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, x + s * 0.42, y + s * 0.18, s * 0.16, s * 0.42);
    cairo_rectangle(cr, x + s * 0.42, y + s * 0.68, s * 0.16, s * 0.14);
    cairo_fill(cr);
  } else if (id == kCautionIcon) {
    cairo_move_to(cr, x + s / 2, y + 1);
    cairo_line_to(cr, x + s - 1, y + s - 2);
    cairo_line_to(cr, x + 1, y + s - 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 1.0, 0.85, 0.2);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    cairo_rectangle(cr, x + s * 0.45, y + s * 0.32, s * 0.1, s * 0.34);
    cairo_rectangle(cr, x + s * 0.45, y + s * 0.72, s * 0.1, s * 0.1);
    cairo_fill(cr);
  } else {
    cairo_arc(cr, x + s / 2, y + s / 2, s / 2 - 1, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 0.95, 0.95, 1.0);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.1, 0.2, 0.6);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    qdi::DrawTextAt(cr, x + s / 2 - 4, y + s * 0.78, kFontTimes, bold, std::int16_t(s * 0.7),
                    {0x1800, 0x3000, 0x9800}, "i");
  }
  cairo_restore(cr);
}

// Draws one item according to its kind; index counts from 1 and must be valid. Controls, user
// items, pictures and icon resources are drawn by other calls, so the cairo context is opened only
// for what is drawn here.
void DrawItem(DialogPtr d, std::int16_t index) {
  DialogItem& it = d->items[std::size_t(index - 1)];
  if (it.hidden) return;
  std::int16_t kind = BaseKind(it);
  if (IsControlItem(it)) {
    if (it.control) Draw1Control(it.control);
    return;
  }
  if (kind == userItem) {
    if (it.userProc) {
      // The user's procedure draws into the current port, so the dialog is made current for the
      // call and the saver restores the previous port.
      PortSaver saver;
      SetPort(d);
      it.userProc(d, index);
    }
    return;
  }
  if (kind == picItem) {
    PortSaver saver;
    SetPort(d);
    DrawPicture(it.resource, &it.rect);
    return;
  }
  cairo_t* cr = qdi::BeginDraw(d);
  if (!cr) return;
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  if (kind == iconItem) {
    if (it.resource) {
      // PlotIcon draws through the port, so this context is closed before it runs, and the
      // function returns without reaching the EndDraw at the bottom.
      qdi::EndDraw(cr);
      PortSaver saver;
      SetPort(d);
      PlotIcon(&it.rect, it.resource);
      return;
    }
    DrawStandardIcon(cr, it.rect, it.resourceID);
  } else if (IsStatic(it) || IsEdit(it)) {
    bool edit = IsEdit(it);
    std::string src = TextBytes(it.text);
    // Editable text is shown as typed, so a user can enter ^0 and see it.
    if (!edit) src = Substituted(src);
    std::vector<int> map;
    std::string display = DisplayText(src, it.masked, &map);
    if (edit) {
      // The frame lies 3 pixels outside the item's rectangle, so the text area keeps its full
      // size.
      Rect frame = it.rect;
      InsetRect(&frame, -3, -3);
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_rectangle(cr, frame.left, frame.top, RectWidth(frame), RectHeight(frame));
      cairo_fill(cr);
      cairo_set_line_width(cr, 1);
      cairo_set_source_rgb(cr, 0.45, 0.45, 0.45);
      cairo_rectangle(cr, frame.left + 0.5, frame.top + 0.5, RectWidth(frame) - 1, RectHeight(frame) - 1);
      cairo_stroke(cr);
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    } else {
      qdi::SetColor(cr, d->bkColor);
      cairo_rectangle(cr, it.rect.left, it.rect.top, RectWidth(it.rect), RectHeight(it.rect));
      cairo_fill(cr);
    }
    // Text that is too long is cut off at the item's rectangle instead of running over its
    // neighbours.
    cairo_save(cr);
    cairo_rectangle(cr, it.rect.left, it.rect.top, RectWidth(it.rect), RectHeight(it.rect));
    cairo_clip(cr);
    PangoLayout* layout = ItemLayout(cr, it, display);
    // Selection and caret appear only in the current edit field, and only while the dialog is
    // highlighted. This is why an activate event redraws that field.
    bool active = edit && d->editField == index && d->hilited;
    if (active && d->selStart != d->selEnd) {
      PangoAttrList* attrs = pango_attr_list_new();
      PangoAttribute* a = pango_attr_background_new(0xB000, 0xC800, 0xFFFF);
      // The stored selection can lie past the end when the text was changed through its handle, so
      // it is cut to the present length before the map is read.
      a->start_index = unsigned(map[std::size_t(std::min<int>(d->selStart, int(src.size())))]);
      a->end_index = unsigned(map[std::size_t(std::min<int>(d->selEnd, int(src.size())))]);
      // The list takes over the attribute and the layout keeps its own reference to the list, so
      // only the list is released here.
      pango_attr_list_insert(attrs, a);
      pango_layout_set_attributes(layout, attrs);
      pango_attr_list_unref(attrs);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, it.rect.left, it.rect.top);
    pango_cairo_show_layout(cr, layout);
    if (active && d->selStart == d->selEnd) {
      PangoRectangle pos;
      pango_layout_get_cursor_pos(layout, map[std::size_t(std::min<int>(d->selStart, int(src.size())))], &pos,
                                  nullptr);
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
      // Pango reports positions in its own units, so they are divided by PANGO_SCALE to get
      // pixels. The caret is 1 pixel wide and at least 1 high.
      cairo_rectangle(cr, it.rect.left + pos.x / PANGO_SCALE, it.rect.top + pos.y / PANGO_SCALE, 1,
                      std::max(1, pos.height / PANGO_SCALE));
      cairo_fill(cr);
    }
    g_object_unref(layout);
    cairo_restore(cr);
  }
  qdi::EndDraw(cr);
}

// Turns a local point into a byte offset in the item's text, using the same layout as DrawItem and
// reading the map backwards.
std::int16_t OffsetAtPoint(DialogPtr d, const DialogItem& it, Point local) {
  std::string src = TextBytes(it.text);
  std::vector<int> map;
  std::string display = DisplayText(src, it.masked, &map);
  PangoLayout* layout = ItemLayout(nullptr, it, display);
  int index = 0, trailing = 0;
  pango_layout_xy_to_index(layout, (local.h - it.rect.left) * PANGO_SCALE, (local.v - it.rect.top) * PANGO_SCALE,
                           &index, &trailing);
  g_object_unref(layout);
  (void)d;
  std::size_t off = 0;
  while (off < src.size() && map[off] < index) ++off;
  std::int16_t o = std::int16_t(off);
  // Pango gives the start of the character hit and, for its far half, a trailing count. In a
  // masked "abc", a click on the right half of b gives index 3 and trailing 1: the map leads to
  // offset 1, then one step to 2.
  for (int t = 0; t < trailing; ++t) o = NextChar(src, o);
  return o;
}

// The new state is stored before the old field is redrawn, so the old field is drawn without its
// caret. item must name an edit field.
void ActivateEditField(DialogPtr d, std::int16_t item, std::int16_t start, std::int16_t end) {
  std::int16_t old = d->editField;
  d->editField = item;
  d->selStart = start;
  d->selEnd = end;
  if (old && old != item) DrawItem(d, old);
  DrawItem(d, item);
}

std::int16_t NextEditItem(DialogPtr d, std::int16_t from) {
  std::int16_t n = std::int16_t(d->items.size());
  for (std::int16_t k = 1; k <= n; ++k) {
    // Counts on from the given item and wraps around: with 5 items and from = 4 the order is 5, 1,
    // 2, 3, 4. The starting item comes last, so a lone field finds itself. 0 means that no visible
    // edit field exists.
    std::int16_t i = std::int16_t((from - 1 + k) % n + 1);
    if (IsEdit(d->items[std::size_t(i - 1)]) && !d->items[std::size_t(i - 1)].hidden) return i;
  }
  return 0;
}

// Decides whether a key may stand for a click on the item. A control is judged by its highlight
// state, another item by its disable flag; missing and hidden items do not count.
bool ItemActive(DialogPtr d, std::int16_t item) {
  DialogItem* it = ItemOf(d, item);
  if (!it || it->hidden) return false;
  if (IsControlItem(*it)) return it->control && it->control->hilite != kHiliteInactive;
  return !(it->type & itemDisable);
}

// Shows a button pressed for 8 ticks when a key chose it. It is left active afterwards, so callers
// check ItemActive first.
void Flash(DialogPtr d, std::int16_t item) {
  DialogItem* it = ItemOf(d, item);
  if (!it || !it->control) return;
  HiliteControl(it->control, kHilitePressed);
  Delay(8);
  HiliteControl(it->control, kHiliteActive);
}

// Typing into the active edit field. Answers true when the text changed or
// the caret moved (the item is then reported as hit).
bool EditKey(DialogPtr d, const EventRecord& ev) {
  DialogItem* it = ItemOf(d, d->editField);
  if (!it || !IsEdit(*it)) return false;
  // Edits are made on this copy and written back in one place at the end. Branches that return
  // early leave the text untouched.
  std::string s = TextBytes(it->text);
  Byte ch = Byte(ev.message & charCodeMask);
  // A shift-click before the anchor leaves selEnd smaller than selStart, so the two are sorted,
  // then limited to the text in case it has become shorter.
  std::int16_t a = std::min(d->selStart, d->selEnd), b = std::max(d->selStart, d->selEnd);
  a = std::clamp<std::int16_t>(a, 0, std::int16_t(s.size()));
  b = std::clamp<std::int16_t>(b, 0, std::int16_t(s.size()));
  if (ev.modifiers & cmdKey) {
    if (ch == 'a' || ch == 'A') {
      d->selStart = 0;
      d->selEnd = std::int16_t(s.size());
    } else if (ch == 'c' || ch == 'C' || ch == 'x' || ch == 'X') {
      // Masked text is not put on the scrap. Cutting still removes the selection from the field.
      if (!it->masked && b > a) {
        ZeroScrap();
        PutScrap(b - a, FourCC("TEXT"), s.data() + a);
      }
      if ((ch == 'x' || ch == 'X') && b > a) {
        s.erase(std::size_t(a), std::size_t(b - a));
        d->selStart = d->selEnd = a;
      }
    } else if (ch == 'v' || ch == 'V') {
      std::string paste = ScrapContents(FourCC("TEXT"));
      // The limit keeps offsets within 16 bits. A paste that would exceed it is refused as a
      // whole, not shortened.
      if (s.size() - std::size_t(b - a) + paste.size() > 32000) return false;
      s.replace(std::size_t(a), std::size_t(b - a), paste);
      d->selStart = d->selEnd = std::int16_t(a + paste.size());
    } else {
      return false;
    }
  } else if (ch == kBackspaceChar) {
    if (b > a) {
      s.erase(std::size_t(a), std::size_t(b - a));
    } else if (a > 0) {
      // With no selection one whole character goes, even when it takes several bytes.
      std::int16_t p = PrevChar(s, a);
      s.erase(std::size_t(p), std::size_t(a - p));
      a = p;
    }
    d->selStart = d->selEnd = a;
  } else if (ch == kDeleteChar) {
    if (b > a) {
      s.erase(std::size_t(a), std::size_t(b - a));
    } else if (a < std::int16_t(s.size())) {
      s.erase(std::size_t(a), std::size_t(NextChar(s, a) - a));
    }
    d->selStart = d->selEnd = a;
  } else if (ch == kLeftArrowChar) {
    // With a selection, the arrow only collapses it to its left edge; without one it moves by a
    // character. The right arrow does the same at the other edge.
    d->selStart = d->selEnd = (b > a) ? a : PrevChar(s, a);
  } else if (ch == kRightArrowChar) {
    d->selStart = d->selEnd = (b > a) ? b : NextChar(s, b);
  } else if (ch == kUpArrowChar) {
    // Up and down go to the start and end of the whole text, not to the neighbouring line.
    d->selStart = d->selEnd = 0;
  } else if (ch == kDownArrowChar) {
    d->selStart = d->selEnd = std::int16_t(s.size());
  } else if (ch == kTabChar) {
    // Tab selects the whole text of the next field. It answers false, so the move is not reported
    // as a hit.
    std::int16_t next = NextEditItem(d, d->editField);
    if (next) {
      DialogItem* n = ItemOf(d, next);
      ActivateEditField(d, next, 0, std::int16_t(GetHandleSize(n->text)));
    }
    return false;
  } else if (ch >= 0x20 || ch == kReturnChar) {
    if (s.size() - std::size_t(b - a) >= 32000) return false;
    s.replace(std::size_t(a), std::size_t(b - a), 1, char(ch));
    d->selStart = d->selEnd = std::int16_t(a + 1);
  } else {
    return false;
  }
  // Caret moves come through here too; they write the same text back and need the redraw.
  SetTextBytes(it->text, s);
  DrawItem(d, d->editField);
  return true;
}

// Handles one event for dialog d; true with the item when an enabled item was hit.
bool HandleDialogEvent(DialogPtr d, EventRecord* ev, std::int16_t* itemHit) {
  *itemHit = 0;
  switch (ev->what) {
    case updateEvt: {
      WindowPtr w = EventWindow(*ev);
      if (!IsLiveWindow(w)) return false;
      // Done for other windows as well, although only d is drawn: without this pair their update
      // area would stay pending and the same event would keep coming back.
      BeginUpdate(w);
      if (w == d) uii::DrawDialogContents(d);
      EndUpdate(w);
      return false;
    }
    case activateEvt: {
      WindowPtr w = EventWindow(*ev);
      // Redraws the field so that its caret or selection appears or vanishes with the window's
      // highlight.
      if (w == d && d->editField) DrawItem(d, d->editField);
      return false;
    }
    case mouseDown: {
      WindowPtr w = nullptr;
      std::int16_t part = FindWindow(ev->where, &w);
      // Clicks outside the dialog go no further. They beep, except in the menu bar.
      if (w != d) {
        if (part != inMenuBar) SysBeep(1);
        return false;
      }
      if (part == inDrag) {
        Rect bounds = ScreenBounds();
        DragWindow(d, ev->where, &bounds);
        return false;
      }
      if (part != inContent) return false;
      PortSaver saver;
      SetPort(d);
      Point local = ev->where;
      GlobalToLocal(&local);
      std::int16_t item = FindDialogItem(d, local);
      if (!item) return false;
      DialogItem& it = d->items[std::size_t(item - 1)];
      if (IsControlItem(it)) {
        if (!it.control) return false;
        // A disabled control still tracks the mouse and gives its usual feedback; only the report
        // is held back. Letting go outside the control yields no part and no hit.
        std::int16_t cpart = TrackControl(it.control, local, UseControlAction());
        if (!cpart || (it.type & itemDisable)) return false;
        *itemHit = item;
        return true;
      }
      if (IsEdit(it)) {
        std::int16_t off = OffsetAtPoint(d, it, local);
        // A shift-click keeps selStart as the anchor and moves only the other end.
        if ((ev->modifiers & shiftKey) && d->editField == item)
          ActivateEditField(d, item, d->selStart, off);
        else
          ActivateEditField(d, item, off, off);
        // Waits for the release before the click is reported; moving the mouse meanwhile does not
        // extend the selection.
        while (WaitMouseUp()) {
        }
      }
      if (it.type & itemDisable) return false;
      *itemHit = item;
      return true;
    }
    case keyDown:
    case autoKey: {
      if (!d->editField) return false;
      // Noted before EditKey runs, because Tab can change editField.
      std::int16_t field = d->editField;
      if (EditKey(d, *ev) && !(ItemOf(d, field)->type & itemDisable)) {
        *itemHit = field;
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

// Builds the items from a packed list: a count word, then for each item 4 skipped bytes, the
// rectangle, a type byte, a length byte and its data. Building stops at the first entry that does
// not fit in the handle.
void BuildItems(DialogPtr d, Handle ditl) {
  if (!ditl || GetHandleSize(ditl) < 2) return;
  HandleLock lock(ditl);
  const Byte* p = lock.get();
  Size n = GetHandleSize(ditl);
  // The stored word is the count less one, so FFFF, read as -1, means an empty list.
  int count = Be16(p) + 1;
  Size at = 2;
  for (int i = 0; i < count && at + 14 <= n; ++i) {
    DialogItem it;
    it.rect = {Be16(p + at + 4), Be16(p + at + 6), Be16(p + at + 8), Be16(p + at + 10)};
    it.type = p[at + 12];
    Byte len = p[at + 13];
    const Byte* data = p + at + 14;
    if (at + 14 + len > n) break;
    // Data is padded to an even length: 5 bytes advance by 14 + 5 + 1 = 20.
    at += 14 + len + (len & 1);
    std::int16_t kind = std::int16_t(it.type & 0x7F);
    Str255 title = {0};
    title[0] = len;
    std::memcpy(title + 1, data, len);
    if ((kind & ~3) == ctrlItem) {
      std::int16_t sub = std::int16_t(kind & 3);
      if (sub == resCtrl) {
        if (len >= 2) {
          it.control = GetNewControl(Be16(data), d);
          if (it.control) {
            // The item list decides position and visibility, overriding the control's own
            // template. Nothing is redrawn here, as MakeDialog draws the contents afterwards.
            it.control->rect = it.rect;
            it.control->visible = true;
          }
        }
      } else {
        // Buttons made from the list get the range 0 to 1, so a check box or radio button can be
        // only off or on.
        std::int16_t proc = sub == btnCtrl ? pushButProc : sub == chkCtrl ? checkBoxProc : radioButProc;
        it.control = NewControl(d, &it.rect, title, true, 0, 0, 1, proc, 0);
      }
    } else if ((kind & ~3) == statText || (kind & ~3) == editText) {
      it.text = NewHandle(len);
      if (it.text && len) std::memcpy(*it.text, data, len);
    } else if (kind == iconItem || kind == picItem) {
      if (len >= 2) {
        it.resourceID = Be16(data);
        // The ID is kept even when the resource is not found, so that DrawItem can choose a
        // built-in icon from it.
        it.resource = GetResource(kind == iconItem ? FourCC("ICON") : FourCC("PICT"), it.resourceID);
      }
    }
    // The item is added even when its control or resource could not be made, so later items keep
    // their numbers.
    d->items.push_back(it);
  }
}

DialogPtr MakeDialog(const Rect* bounds, ConstStr255Param title, bool visible, std::int16_t procID, WindowPtr behind,
                     bool goAway, std::int32_t refCon, Handle itemList) {
  auto* d = new DialogRecord;
  d->windowKind = dialogKind;
  // The window starts hidden and is shown only after its contents are drawn. It must be live
  // before BuildItems, because NewControl refuses a window that is not.
  uii::InitWindowRecord(d, bounds, title, false, procID, behind, goAway, refCon);
  d->txFont = kDialogFont;
  d->txSize = kDialogSize;
  // Must come before the contents are drawn, as DrawDialogContents ignores an unregistered dialog.
  gDialogs.insert(d);
  BuildItems(d, itemList);
  for (std::size_t i = 0; i < d->items.size(); ++i)
    if (IsEdit(d->items[i]) && !d->editField) {
      d->editField = std::int16_t(i + 1);
      d->selStart = 0;
      d->selEnd = std::int16_t(GetHandleSize(d->items[i].text));
    }
  uii::DrawDialogContents(d);
  if (visible) ShowWindow(d);
  return d;
}

// Runs an alert from start to finish and answers the item that ended it, or -1 when the alert or
// its item list is missing. A negative icon means none is added.
std::int16_t RunAlert(std::int16_t alertID, ModalFilterProc filter, int icon) {
  Handle alrt = GetResource(FourCC("ALRT"), alertID);
  if (!alrt || GetHandleSize(alrt) < 12) return -1;
  Rect bounds;
  std::int16_t itemsID;
  std::uint16_t stages;
  {
    HandleLock lock(alrt);
    const Byte* p = lock.get();
    bounds = {Be16(p), Be16(p + 2), Be16(p + 4), Be16(p + 6)};
    itemsID = Be16(p + 8);
    stages = std::uint16_t(Be16(p + 10));
  }
  Handle ditl = GetResource(FourCC("DITL"), itemsID);
  if (!ditl) return -1;
  PortSaver saver;
  DialogPtr d = MakeDialog(&bounds, nullptr, false, dBoxProc, InFront(), false, 0, ditl);
  d->resourceID = alertID;
  d->isAlert = true;
  // This bit of the stage word makes item 2 the default; the cancel item is then the other of the
  // first two. A word of 0005 gives default 1 and cancel 2.
  d->defaultItem = (stages & 0x8) ? 2 : 1;
  d->cancelItem = d->defaultItem == 1 ? 2 : 1;
  if (icon >= 0) {
    DialogItem it;
    it.type = std::int16_t(iconItem | itemDisable);
    it.rect = {10, 20, 42, 52};
    it.resourceID = std::int16_t(icon);
    it.resource = GetResource(FourCC("ICON"), std::int16_t(icon));
    // The icon goes last so that the numbers of the listed items do not shift. It is marked
    // disabled, so clicking it does not end the alert.
    d->items.push_back(it);
  }
  // MakeDialog drew the contents before the alert flag, the default item and the icon were set, so
  // they are drawn again while the window is still hidden.
  uii::DrawDialogContents(d);
  ShowWindow(d);
  SelectWindow(d);
  SetPort(d);
  DialogPtr outer = gAlert;
  gAlert = d;
  std::int16_t hit = 0;
  // A filter may end ModalDialog with item 0, which does not count as an answer. The failure value
  // -1 does end the loop.
  do {
    ModalDialog(filter, &hit);
  } while (hit == 0);
  gAlert = outer;
  DisposeDialog(d);
  return hit;
}

}  // namespace

DialogRecord::~DialogRecord() = default;

namespace uii {

// Erases the whole window, then draws the items in list order, so later ones cover earlier ones.
void DrawDialogContents(DialogPtr d) {
  if (!d || !gDialogs.count(d)) return;
  cairo_t* cr = qdi::BeginDraw(d);
  if (cr) {
    qdi::SetColor(cr, d->bkColor);
    cairo_paint(cr);
    qdi::EndDraw(cr);
  }
  for (std::size_t i = 0; i < d->items.size(); ++i) DrawItem(d, std::int16_t(i + 1));
  if (d->isAlert) {
    // Alerts show the ring around their default button themselves.
    DialogItem* it = ItemOf(d, d->defaultItem);
    if (it && it->control && !it->hidden) {
      PortSaver saver;
      SetPort(d);
      // The port's pen may be in use elsewhere, so its state is saved around the ring.
      PenState ps;
      GetPenState(&ps);
      PenNormal();
      PenSize(3, 3);
      Rect r = it->rect;
      // The ring starts 4 pixels outside the button and is 3 thick, which leaves a gap of 1.
      InsetRect(&r, -4, -4);
      FrameRoundRect(&r, 16, 16);
      SetPenState(&ps);
    }
  }
}

}  // namespace uii

// Reads the big-endian template: bounds at 0, procID at 8, the visible and close box flags at 10
// and 12, refCon at 14, item list ID at 18 and title at 20. The storage argument is ignored, as
// the record is always allocated.
DialogPtr GetNewDialog(std::int16_t dialogID, void* storage, WindowPtr behind) {
  (void)storage;
  Handle dlog = GetResource(FourCC("DLOG"), dialogID);
  if (!dlog || GetHandleSize(dlog) < 20) return nullptr;
  Rect bounds;
  std::int16_t procID, itemsID;
  bool visible, goAway;
  std::int32_t refCon;
  Str255 title = {0};
  {
    HandleLock lock(dlog);
    const Byte* p = lock.get();
    bounds = {Be16(p), Be16(p + 2), Be16(p + 4), Be16(p + 6)};
    procID = Be16(p + 8);
    visible = p[10] != 0;
    goAway = p[12] != 0;
    refCon = std::int32_t((std::uint32_t(p[14]) << 24) | (p[15] << 16) | (p[16] << 8) | p[17]);
    itemsID = Be16(p + 18);
    if (GetHandleSize(dlog) > 20 && Size(21 + p[20]) <= GetHandleSize(dlog)) std::memcpy(title, p + 20, p[20] + 1u);
  }
  // Looked up before anything is created, so a missing list needs no cleanup.
  Handle ditl = GetResource(FourCC("DITL"), itemsID);
  if (!ditl) return nullptr;
  DialogPtr d = MakeDialog(&bounds, title, visible, procID, behind, goAway, refCon, ditl);
  // ModalDialog uses this ID in its headless message and to ask whether a responder exists.
  d->resourceID = dialogID;
  return d;
}

DialogPtr NewDialog(void* storage, const Rect* bounds, ConstStr255Param title, bool visible, std::int16_t procID,
                    WindowPtr behind, bool goAway, std::int32_t refCon, Handle itemList) {
  (void)storage;
  if (!bounds) return nullptr;
  return MakeDialog(bounds, title, visible, procID, behind, goAway, refCon, itemList);
}

// Items own their text handles, so these are disposed of here; icon and picture handles are left
// alone. The dialog leaves the registry before the memory is freed, and a repeated call does
// nothing.
void DisposeDialog(DialogPtr d) {
  if (!d || !gDialogs.count(d)) return;
  for (DialogItem& it : d->items) DisposeHandle(it.text);
  d->items.clear();
  gDialogs.erase(d);
  uii::ReleaseWindowRecord(d);
  delete d;
}

void CloseDialog(DialogPtr d) { DisposeDialog(d); }
bool IsDialog(WindowPtr w) { return AsDialog(w) != nullptr; }
DialogPtr AsDialog(WindowPtr w) {
  if (!w) return nullptr;
  // Compare addresses first: only a registered dialog may be cast.
  for (DialogPtr d : gDialogs)
    if (static_cast<WindowPtr>(d) == w) return d;
  return nullptr;
}

// Runs until an item is hit, a key picks the default or cancel item, the filter ends it or the
// headless fallback answers. -1 means there was no dialog or it vanished during the loop.
void ModalDialog(ModalFilterProc filter, std::int16_t* itemHit) {
  *itemHit = 0;
  DialogPtr d = AsDialog(FrontWindow());
  if (!d) {
    // When the front window is not a dialog, a visible registered one is used. The set is ordered
    // by address, not by depth on the screen.
    for (DialogPtr x : gDialogs)
      if (x->visible) d = x;
  }
  if (!d) {
    *itemHit = -1;
    return;
  }
  // Callers usually call ModalDialog again after each hit, so the flag keeps the responder to one
  // run per dialog.
  if (!d->responderRun) {
    d->responderRun = true;
    RunResponder(d);
  }
  // Headless: the dialog is cancelled once its loop has been idle for a few
  // waits (other host processes get their turns meanwhile and may post events).
  constexpr int kIdleWaitsBeforeCancel = 5;
  int idle = 0;
  for (;;) {
    EventRecord ev;
    bool got = WaitNextEvent(everyEvent, &ev, 1, nullptr);
    // Counts waits without an event in a row; one event starts the count again.
    idle = got ? 0 : idle + 1;
    bool quiet = !got && IsHeadless() && uii::QueueEmpty();
    // On the fifth idle wait a Command-period is posted, once per dialog. It goes through the
    // normal path, so the filter or the cancel button can answer it.
    if (quiet && !d->cancelPosted && idle >= kIdleWaitsBeforeCancel) {
      d->cancelPosted = true;
      ++gCancelCount;
      char line[160];
      std::snprintf(line, sizeof line, "quill-ui: %s %d %s in headless mode; cancelled",
                    d->isAlert ? "alert" : "dialog", d->resourceID,
                    HasResponder(d->resourceID) ? "was not ended by its responder" : "has no responder");
      gCancelLine = line;
      std::fprintf(stderr, "%s\n", line);
      EventRecord key;
      key.what = keyDown;
      key.message = '.';
      key.modifiers = cmdKey;
      key.where = ev.where;
      PostEventRecord(key);
      continue;
    }
    // Reached when the queue is quiet again after that key, such as when the cancel item was
    // missing or inactive. This keeps a headless run from waiting forever.
    if (quiet && d->cancelPosted) {
      // The cancel key did not end it: the loop answers the cancel button,
      // or the default item when there is no such button.
      DialogItem* cancel = ItemOf(d, d->cancelItem);
      *itemHit = cancel && IsControlItem(*cancel) ? d->cancelItem : d->defaultItem;
      return;
    }
    std::int16_t hit = 0;
    if (filter) {
      // With a filter, the Return and Escape handling below is skipped and those keys are the
      // filter's business. Events it does not claim go on to HandleDialogEvent.
      if (filter(d, &ev, &hit)) {
        *itemHit = hit;
        return;
      }
    } else if (ev.what == keyDown || ev.what == autoKey) {
      Byte ch = Byte(ev.message & charCodeMask);
      if (ch == kReturnChar || ch == kEnterChar) {
        if (ItemActive(d, d->defaultItem)) {
          Flash(d, d->defaultItem);
          *itemHit = d->defaultItem;
          return;
        }
        // An inactive default item swallows the key, so Return does not end up in an edit field.
        // Escape and Command-period are treated alike below.
        continue;
      }
      if (ch == kEscapeChar || (ch == '.' && (ev.modifiers & cmdKey))) {
        if (ItemActive(d, d->cancelItem)) {
          Flash(d, d->cancelItem);
          *itemHit = d->cancelItem;
          return;
        }
        continue;
      }
    }
    // The filter may have disposed of the dialog, so this must be checked before d is used again.
    if (!IsLiveWindow(d) || !gDialogs.count(d)) {
      *itemHit = -1;
      return;
    }
    if (HandleDialogEvent(d, &ev, &hit)) {
      *itemHit = hit;
      return;
    }
  }
}

// Update and activate events belong to the window they name; other events count for the front
// window.
bool IsDialogEvent(const EventRecord* event) {
  if (event->what == updateEvt || event->what == activateEvt) return IsDialog(EventWindow(*event));
  return IsDialog(FrontWindow());
}

// Handles a single event for a dialog that is not run modally. Return, Escape and responders get
// no special treatment here; those belong to ModalDialog. The event is copied because the handler
// takes a modifiable one.
bool DialogSelect(const EventRecord* event, DialogPtr* dialog, std::int16_t* itemHit) {
  EventRecord ev = *event;
  DialogPtr d = (ev.what == updateEvt || ev.what == activateEvt) ? AsDialog(EventWindow(ev)) : AsDialog(FrontWindow());
  *dialog = d;
  *itemHit = 0;
  if (!d) return false;
  return HandleDialogEvent(d, &ev, itemHit);
}

void DrawDialog(DialogPtr d) { uii::DrawDialogContents(d); }
// Redraws the items without erasing first. The region is ignored, and the ring of an alert is not
// drawn.
void UpdateDialog(DialogPtr d, RgnHandle) {
  if (!d || !gDialogs.count(d)) return;
  for (std::size_t i = 0; i < d->items.size(); ++i) DrawItem(d, std::int16_t(i + 1));
}
void DrawDialogItem(DialogPtr d, std::int16_t item) {
  if (ItemOf(d, item)) DrawItem(d, item);
}

std::int16_t CountDITL(DialogPtr d) { return d && gDialogs.count(d) ? std::int16_t(d->items.size()) : 0; }

// What *handle points to depends on the kind: a control, a text handle, the user procedure or a
// resource. A missing item gives kind 0, null and an empty box. Each output may be null.
void GetDialogItem(DialogPtr d, std::int16_t item, std::int16_t* kind, void** handle, Rect* box) {
  DialogItem* it = ItemOf(d, item);
  if (kind) *kind = it ? it->type : 0;
  if (handle) {
    *handle = nullptr;
    if (it) {
      if (IsControlItem(*it))
        *handle = it->control;
      else if (IsStatic(*it) || IsEdit(*it))
        *handle = it->text;
      else if (BaseKind(*it) == userItem)
        *handle = reinterpret_cast<void*>(it->userProc);
      else
        *handle = it->resource;
    }
  }
  if (box) *box = it ? it->rect : Rect{};
}

void SetDialogItem(DialogPtr d, std::int16_t item, std::int16_t kind, void* handle, const Rect* box) {
  DialogItem* it = ItemOf(d, item);
  if (!it) return;
  std::int16_t base = std::int16_t(kind & 0x7F);
  // Applied before the handle is checked, so a refused control or text handle still leaves the new
  // box in place, while the type stays as it was.
  if (box) it->rect = *box;
  if (base == userItem) {
    it->userProc = reinterpret_cast<UserItemProc>(handle);
  } else if ((base & ~3) == ctrlItem) {
    auto* c = static_cast<ControlHandle>(handle);
    if (c && !uii::IsLiveControl(c)) return;  // only a control of the Control Manager
    it->control = c;
  } else if ((base & ~3) == statText || (base & ~3) == editText) {
    // Only a live handle can hold an item's text.
    if (handle && !memdebug::IsLiveHandle(static_cast<Handle>(handle))) return;
    // The item takes ownership of the new handle and disposes of the old one. Passing back the
    // handle it already has must not free it, and null keeps the present text.
    if (handle && handle != it->text) {
      DisposeHandle(it->text);
      it->text = static_cast<Handle>(handle);
    }
  } else {
    it->resource = static_cast<Handle>(handle);
  }
  it->type = kind;
}

void HideDialogItem(DialogPtr d, std::int16_t item) {
  DialogItem* it = ItemOf(d, item);
  if (!it || it->hidden) return;
  it->hidden = true;
  if (it->control) HideControl(it->control);
  // The whole dialog is redrawn, since hiding one item can uncover another beneath it.
  uii::DrawDialogContents(d);
}

void ShowDialogItem(DialogPtr d, std::int16_t item) {
  DialogItem* it = ItemOf(d, item);
  if (!it || !it->hidden) return;
  it->hidden = false;
  if (it->control) ShowControl(it->control);
  DrawItem(d, item);
}

// The first visible item in list order wins, so an item meant to take clicks must come before one
// that overlaps it. 0 means none.
std::int16_t FindDialogItem(DialogPtr d, Point pt) {
  if (!d || !gDialogs.count(d)) return 0;
  for (std::size_t i = 0; i < d->items.size(); ++i) {
    const DialogItem& it = d->items[i];
    if (!it.hidden && PtInRect(pt, &it.rect)) return std::int16_t(i + 1);
  }
  return 0;
}

void GetDialogItemText(Handle itemHandle, Byte* text) {
  std::string s = TextBytes(itemHandle);
  // A Pascal string holds at most 255 bytes, so longer text is cut. The buffer must have room for
  // 256.
  std::size_t n = std::min<std::size_t>(s.size(), 255);
  text[0] = Byte(n);
  std::memcpy(text + 1, s.data(), n);
}

void SetDialogItemText(Handle itemHandle, ConstStr255Param text) {
  if (!itemHandle || !text) return;
  SetTextBytes(itemHandle, std::string(reinterpret_cast<const char*>(text + 1), text[0]));
  // Redraw the item that owns this handle.
  for (DialogPtr d : gDialogs)
    for (std::size_t i = 0; i < d->items.size(); ++i)
      if (d->items[i].text == itemHandle) {
        // Old offsets may not fit the new text, so the caret goes to its end.
        if (d->editField == std::int16_t(i + 1)) d->selStart = d->selEnd = std::int16_t(text[0]);
        DrawItem(d, std::int16_t(i + 1));
      }
}

void GetItemTextOf(DialogPtr d, std::int16_t item, Byte* text) {
  DialogItem* it = ItemOf(d, item);
  text[0] = 0;
  if (it && it->text) GetDialogItemText(it->text, text);
}

void SetItemTextOf(DialogPtr d, std::int16_t item, ConstStr255Param text) {
  DialogItem* it = ItemOf(d, item);
  if (it && it->text) SetDialogItemText(it->text, text);
}

std::string ItemTextUtf8(DialogPtr d, std::int16_t item) {
  DialogItem* it = ItemOf(d, item);
  if (!it) return {};
  // A control answers with its title. Static text is returned as the user sees it, with the
  // parameters filled in.
  if (it->control) {
    Str255 t;
    GetControlTitle(it->control, t);
    return std::string(reinterpret_cast<const char*>(t + 1), t[0]);
  }
  std::string s = TextBytes(it->text);
  return IsStatic(*it) ? Substituted(s) : s;
}

// Also makes the item the current edit field. Both ends are limited to the text length, so a large
// end selects up to the end.
void SelectDialogItemText(DialogPtr d, std::int16_t item, std::int16_t start, std::int16_t end) {
  DialogItem* it = ItemOf(d, item);
  if (!it || !IsEdit(*it)) return;
  std::int16_t len = std::int16_t(GetHandleSize(it->text));
  ActivateEditField(d, item, std::clamp<std::int16_t>(start, 0, len), std::clamp<std::int16_t>(end, 0, len));
}

// Changes only what is shown and what may be copied; the stored text stays the same.
void SetDialogItemMasked(DialogPtr d, std::int16_t item, bool masked) {
  DialogItem* it = ItemOf(d, item);
  if (!it || !IsEdit(*it)) return;
  it->masked = masked;
  DrawItem(d, item);
}

std::int16_t GetDialogDefaultItem(DialogPtr d) { return d && gDialogs.count(d) ? d->defaultItem : 0; }
// Return picks this item in ModalDialog, and Escape the cancel item. The number is not checked
// here; an invalid one makes the key do nothing.
void SetDialogDefaultItem(DialogPtr d, std::int16_t item) {
  if (d && gDialogs.count(d)) d->defaultItem = item;
}
void SetDialogCancelItem(DialogPtr d, std::int16_t item) {
  if (d && gDialogs.count(d)) d->cancelItem = item;
}

// A null argument clears its text instead of keeping the old one. Substitution happens when an
// item is drawn, so dialogs already on the screen change only at their next redraw.
void ParamText(ConstStr255Param p0, ConstStr255Param p1, ConstStr255Param p2, ConstStr255Param p3) {
  ConstStr255Param ps[4] = {p0, p1, p2, p3};
  for (int i = 0; i < 4; ++i) {
    if (ps[i])
      std::memcpy(gParam[i], ps[i], std::size_t(ps[i][0]) + 1);
    else
      gParam[i][0] = 0;
  }
}

void GetParamText(std::int16_t index, Byte* text) {
  if (index < 0 || index > 3) {
    text[0] = 0;
    return;
  }
  std::memcpy(text, gParam[index], std::size_t(gParam[index][0]) + 1);
}

// The -1 asks for no icon; the three variants below differ only in the icon they pass.
std::int16_t Alert(std::int16_t alertID, ModalFilterProc filter) { return RunAlert(alertID, filter, -1); }
std::int16_t StopAlert(std::int16_t alertID, ModalFilterProc filter) { return RunAlert(alertID, filter, kStopIcon); }
std::int16_t NoteAlert(std::int16_t alertID, ModalFilterProc filter) { return RunAlert(alertID, filter, kNoteIcon); }
std::int16_t CautionAlert(std::int16_t alertID, ModalFilterProc filter) {
  return RunAlert(alertID, filter, kCautionIcon);
}
// Null when no alert is running.
DialogPtr CurrentAlert() { return gAlert; }

// Counts the cancel keys posted by ModalDialog since the program started; the line below is the
// latest message written for one.
int HeadlessCancelCount() { return gCancelCount; }
std::string LastHeadlessCancelLine() { return gCancelLine; }

}  // namespace tb
