// Menu Manager: menus, the menu bar, pop-up menus and menu tracking.
#include "toolbox/menus.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "qd_internal.h"
#include "toolbox/events.h"
#include "toolbox/memory.h"
#include "toolbox/resources.h"
#include "toolbox/screen.h"
#include "toolbox/scripted_user.h"
#include "ui_internal.h"

namespace tb {
namespace {

constexpr std::int16_t kMenuBarHeight = 20;
constexpr int kItemHeight = 18;
constexpr int kSeparatorHeight = 8;

// The state that menu building, tracking and drawing share. The building calls fill bar and hier,
// TrackOpenMenu keeps open up to date while the button is down, and the two Draw...Into functions
// paint from what they find here. So a change shows on screen after it is stored here and
// RedrawScreen is called. A hilited value of 0 stands for no title.
struct MenuState {
  std::vector<MenuHandle> bar;
  std::vector<MenuHandle> hier;
  std::int16_t hilited = 0;
  // The menus being shown by a tracking call: the menu, then the submenus
  // opened from its hierarchical items.
  struct Open {
    // A plain pointer with no ownership, which is why DisposeMenu clears the whole chain when the
    // menu being deleted is in it.
    MenuHandle menu;
    Rect rect;
    // The 1-based number of the item drawn hilited, or 0 when none is.
    std::int16_t hot;
  };
  std::vector<Open> open;
  std::function<void()> trackingObserver;
  std::string lastDA;
};
// A function-local static is built on first use, so menu calls made during the start-up of other
// static objects still find it constructed.
MenuState& M() {
  static MenuState m;
  return m;
}

// The first character decides: any text starting with '-' is a dividing line, however long it is,
// and the rest of the text is not drawn.
bool IsSeparator(const MenuItem& it) { return it.text[0] >= 1 && it.text[1] == '-'; }
// A placeholder (text: one NUL byte) keeps the numbers of the items after it
// and is never shown.
bool IsHidden(const MenuItem& it) { return it.text[0] == 1 && it.text[1] == 0; }
// With hMenuCmd in the key field, the mark field holds a submenu ID instead of a character. Code
// that draws marks or matches keys has to make this test first.
bool IsHierItem(const MenuItem& it) { return it.keyEquivalent == hMenuCmd; }
int ItemHeight(const MenuItem& it) { return IsHidden(it) ? 0 : IsSeparator(it) ? kSeparatorHeight : kItemHeight; }

std::string ItemUtf8(const MenuItem& it) { return BytesToUtf8(it.text + 1, it.text[0]); }
std::string TitleUtf8(MenuHandle m) { return BytesToUtf8(m->title + 1, m->title[0]); }

// Menus made by this manager; others are ignored by every call.
std::set<MenuHandle>& LiveMenus() {
  static std::set<MenuHandle> s;
  return s;
}
// Looks the pointer up by value without dereferencing it, so the test also works on a menu that
// has already been disposed.
bool Live(MenuHandle m) { return m && LiveMenus().count(m); }

// Builds a Pascal string: a length byte, then the text. The length is cut to 255 because one byte
// has to hold it, so dst needs room for up to 256 bytes.
void SetText(Byte* dst, const Byte* src, std::size_t n) {
  n = std::min<std::size_t>(n, 255);
  dst[0] = Byte(n);
  std::memcpy(dst + 1, src, n);
}

// Recomputes the stored size from the current items. MenuSelect sizes its menu from these fields
// without measuring again, so code that changes item texts, keys or the number of items has to
// call this afterwards. Two plain items and one separator give 18 + 18 + 8 + 2 = 46 pixels in
// height.
void CalcMenuSize(MenuHandle m) {
  int width = qdi::TextPixelWidth(systemFont, bold, 12, TitleUtf8(m)) + 20;
  int height = 0;
  for (const MenuItem& it : m->items) {
    if (IsHidden(it)) continue;
    // A hierarchical item has a non-zero key field too, so it is tested first and gets the
    // narrower 16 pixels for its triangle, not the 34 for a "Ctrl-" text.
    int w = qdi::TextPixelWidth(systemFont, it.style, 12, ItemUtf8(it)) + 22 + 14 + (IsHierItem(it) ? 16 : it.keyEquivalent ? 34 : 0);
    width = std::max(width, w);
    height += ItemHeight(it);
  }
  m->menuWidth = std::int16_t(std::max(width, 60));
  // The 2 extra pixels are the frame, one row above the items and one below. ItemAt, ItemTop and
  // DrawMenuBox all start their items at top + 1 to match.
  m->menuHeight = std::int16_t(height + 2);
}

// Adds up title widths from the left until the ID is found, or returns -1 and leaves width alone.
// With texts of 30 and 40 pixels the first title covers 12 to 58 and the second starts at 58 and
// is 56 wide. The search goes by ID, so two bar menus with the same ID would both get the position
// of the first.
std::int16_t TitleLeft(std::int16_t menuID, std::int16_t* width) {
  int x = 12;
  for (MenuHandle m : M().bar) {
    int w = qdi::TextPixelWidth(systemFont, 0, 12, TitleUtf8(m)) + 16;
    if (m->menuID == menuID) {
      if (width) *width = std::int16_t(w);
      return std::int16_t(x);
    }
    x += w;
  }
  return -1;
}

MenuHandle BarMenuAt(Point pt) {
  if (pt.v < 0 || pt.v >= kMenuBarHeight) return nullptr;
  for (MenuHandle m : M().bar) {
    std::int16_t w = 0;
    std::int16_t x = TitleLeft(m->menuID, &w);
    if (pt.h >= x && pt.h < x + w) return m;
  }
  return nullptr;
}

// Walks down the rows adding up heights and returns a 1-based number, or 0 for the frame and for
// points outside. With r.top at 20, an item covers 21 to 38, a separator 39 to 46 and the next
// item starts at 47, so v = 50 gives 3. Hidden items have no height but still count in the number.
std::int16_t ItemAt(MenuHandle m, const Rect& r, Point pt) {
  if (!PtInRect(pt, &r)) return 0;
  int y = r.top + 1;
  for (std::size_t i = 0; i < m->items.size(); ++i) {
    int h = ItemHeight(m->items[i]);
    if (h > 0 && pt.v >= y && pt.v < y + h) return std::int16_t(i + 1);
    y += h;
  }
  return 0;
}

// An item the mouse can rest on (hilited; a hierarchical one opens its submenu).
bool ItemHilitable(MenuHandle m, std::int16_t item) {
  // The range test has to come first. CountMenuItems gives 0 for a null or disposed menu, so no
  // item number passes and m is not dereferenced.
  return item >= 1 && item <= CountMenuItems(m) && m->enabled && m->items[std::size_t(item - 1)].enabled &&
         !IsSeparator(m->items[std::size_t(item - 1)]) && !IsHidden(m->items[std::size_t(item - 1)]);
}
// An item that can be chosen: a hierarchical item only leads to its submenu.
bool ItemSelectable(MenuHandle m, std::int16_t item) {
  return ItemHilitable(m, item) && !IsHierItem(m->items[std::size_t(item - 1)]);
}

// The submenu of a hierarchical item: the menu of the pop-up/hierarchical
// list whose ID is the item's mark.
MenuHandle SubmenuOf(MenuHandle m, std::int16_t item) {
  if (!Live(m) || item < 1 || item > CountMenuItems(m)) return nullptr;
  const MenuItem& it = m->items[std::size_t(item - 1)];
  if (!IsHierItem(it)) return nullptr;
  for (MenuHandle h : M().hier)
    if (h->menuID == it.mark) return h;
  return nullptr;
}

// Caps how many menus a tracking call shows at once, and ends the recursion in BarOwner when
// submenus refer back to each other.
constexpr std::size_t kMaxMenuDepth = 5;

// The bar menu from which a menu is reached (itself, or through hierarchical
// items), or nullptr.
MenuHandle BarOwner(MenuHandle target) {
  std::function<bool(MenuHandle, std::size_t)> reaches = [&](MenuHandle m, std::size_t depth) {
    if (m == target) return true;
    if (depth >= kMaxMenuDepth) return false;
    for (std::int16_t i = 1; i <= CountMenuItems(m); ++i)
      if (MenuHandle sub = SubmenuOf(m, i); sub && reaches(sub, depth + 1)) return true;
    return false;
  };
  for (MenuHandle m : M().bar)
    if (reaches(m, 0)) return m;
  return nullptr;
}

// The inverse of ItemAt: the y coordinate of the item's first row. For item 3 after two plain
// items in a menu with top 20 it is 21 + 36 = 57.
int ItemTop(MenuHandle m, const Rect& r, std::int16_t item) {
  int y = r.top + 1;
  for (std::int16_t i = 1; i < item && i <= CountMenuItems(m); ++i) y += ItemHeight(m->items[std::size_t(i - 1)]);
  return y;
}

// Where a submenu opens: beside its item, to the right of the parent menu
// (to the left when the screen ends), kept on the screen vertically.
Rect SubmenuRect(MenuHandle parent, const Rect& pr, std::int16_t item, MenuHandle sub) {
  CalcMenuSize(sub);
  Rect scr = ScreenBounds();
  // One pixel higher than the item, to make up for the submenu's own frame, so that its first row
  // lines up with the parent item.
  int top = ItemTop(parent, pr, item) - 1;
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
  // not allow. A submenu taller than the space available starts right under the menu bar.
  top = std::clamp(top, int(kMenuBarHeight), std::max(int(kMenuBarHeight), scr.bottom - sub->menuHeight));
  // The submenu overlaps its parent by 2 pixels, so the mouse crosses no gap between them. With
  // pr.right at 200 it opens at 198; if it is 100 wide and the screen ends at 250, it goes to the
  // left side instead, at pr.left + 2 - 100 but not below 0.
  int left = pr.right - 2;
  if (left + sub->menuWidth > scr.right) left = std::max(0, pr.left + 2 - sub->menuWidth);
  return {std::int16_t(top), std::int16_t(left), std::int16_t(top + sub->menuHeight),
          std::int16_t(left + sub->menuWidth)};
}

// Redraws before calling the observer, so the observer runs after the new state has been handed to
// the screen. It is called from inside the tracking loop.
void ShowTrackingState() {
  RedrawScreen();
  if (M().trackingObserver) M().trackingObserver();
}

struct TrackResult {
  MenuHandle otherTitle = nullptr;  // the mouse moved to another menu bar title
  std::int32_t choice = 0;          // menu ID << 16 | item
};

// Tracks the mouse over an open menu and the submenus it opens until
// release. Resting on a hierarchical item opens its submenu beside it;
// moving back to an item of a menu further up closes the submenus below it.
TrackResult TrackOpenMenu(MenuHandle m, const Rect& r, bool fromBar) {
  MenuState& s = M();
  s.open = {{m, r, 0}};
  ShowTrackingState();
  Point where;
  TrackResult result;
  for (;;) {
    // The position is handled before the result is tested, so the point of release still updates
    // the hilited item and decides the choice.
    bool down = TrackMouse(&where);
    int level = -1;
    // Searches from the deepest menu up because a submenu overlaps its parent, and the one drawn
    // on top has to get the mouse.
    for (int k = int(s.open.size()) - 1; k >= 0; --k)
      if (PtInRect(where, &s.open[std::size_t(k)].rect)) {
        level = k;
        break;
      }
    bool changed = false;
    std::int16_t item = 0;
    if (level >= 0) {
      auto& o = s.open[std::size_t(level)];
      item = ItemAt(o.menu, o.rect, where);
      std::int16_t hot = ItemHilitable(o.menu, item) ? item : 0;
      // Submenus close when the hot item at this level changes. Going back from a submenu to the
      // item that opened it leaves hot the same, so the submenu stays; moving to a sibling or a
      // separator changes hot and cuts the chain below this level.
      if (hot != o.hot) {
        o.hot = hot;
        s.open.resize(std::size_t(level) + 1);
        changed = true;
      }
      MenuHandle sub = SubmenuOf(o.menu, hot);
      bool shown = std::any_of(s.open.begin(), s.open.end(), [&](const MenuState::Open& x) { return x.menu == sub; });
      // Opens the submenu if nothing is open below this level and the depth limit allows it. The
      // shown test keeps a menu from appearing twice in the chain, which could happen when a
      // submenu leads back to one of its parents.
      if (sub && s.open.size() == std::size_t(level) + 1 && !shown && s.open.size() < kMaxMenuDepth) {
        Rect sr = SubmenuRect(o.menu, o.rect, hot, sub);
        // Adding to the vector may move its elements, so the reference o must not be used after
        // this line.
        s.open.push_back({sub, sr, 0});
        changed = true;
      }
    } else if (s.open.back().hot) {
      // Outside every menu: the deepest menu shows no item.
      s.open.back().hot = 0;
      changed = true;
    }
    if (changed) ShowTrackingState();
    if (fromBar) {
      // Checked after the menu itself, and also when the button has just been released. Pop-ups
      // skip this, so passing over the bar does not switch them to another menu.
      MenuHandle other = BarMenuAt(where);
      if (other && other != m) {
        // Moving to another title opens that menu instead.
        s.open.clear();
        result.otherTitle = other;
        return result;
      }
    }
    if (!down) {
      // Releasing on a separator, a disabled item or a hierarchical item leaves choice at 0.
      // Otherwise the menu ID goes in the high half: item 3 of menu 129 gives 129 * 65536 + 3 =
      // 8454147.
      if (level >= 0 && ItemSelectable(s.open[std::size_t(level)].menu, item))
        result.choice = (std::int32_t(s.open[std::size_t(level)].menu->menuID) << 16) | item;
      break;
    }
  }
  // Emptied before the redraw, as DrawOpenMenuInto paints whatever the list still holds.
  s.open.clear();
  RedrawScreen();
  return result;
}

// Paints shadow, box, frame and then the rows from top to bottom. Row heights have to agree with
// ItemHeight, or the item drawn under the mouse would differ from the one ItemAt reports.
void DrawMenuBox(cairo_t* cr, MenuHandle m, const Rect& r, std::int16_t hot) {
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // The shadow is drawn first, shifted by 3 pixels, so that the box covers all but its right and
  // bottom edges.
  cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
  cairo_rectangle(cr, r.left + 3, r.top + 3, RectWidth(r), RectHeight(r));
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.93, 0.93, 0.93);
  cairo_rectangle(cr, r.left, r.top, RectWidth(r), RectHeight(r));
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  // Cairo centres a stroke on its path. The half-pixel shift puts the 1-pixel line on whole pixels
  // just inside the rectangle.
  cairo_rectangle(cr, r.left + 0.5, r.top + 0.5, RectWidth(r) - 1, RectHeight(r) - 1);
  cairo_stroke(cr);
  int y = r.top + 1;
  for (std::size_t i = 0; i < m->items.size(); ++i) {
    const MenuItem& it = m->items[i];
    if (IsHidden(it)) continue;
    if (IsSeparator(it)) {
      cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
      cairo_move_to(cr, r.left + 1, y + 3.5);
      cairo_line_to(cr, r.right - 1, y + 3.5);
      cairo_stroke(cr);
      y += kSeparatorHeight;
      continue;
    }
    bool enabled = m->enabled && it.enabled;
    bool isHot = std::int16_t(i + 1) == hot;
    if (isHot) {
      cairo_set_source_rgb(cr, 0.20, 0.20, 0.45);
      cairo_rectangle(cr, r.left + 1, y, RectWidth(r) - 2, kItemHeight);
      cairo_fill(cr);
    }
    RGBColor fg = isHot ? RGBColor{0xFFFF, 0xFFFF, 0xFFFF} : enabled ? RGBColor{0, 0, 0} : RGBColor{0x8000, 0x8000, 0x8000};
    // For a hierarchical item the mark is a submenu ID, which would otherwise appear as a stray
    // character.
    if (it.mark && !IsHierItem(it)) {
      std::string mark = it.mark == kCheckMark ? "\xE2\x9C\x93" : BytesToUtf8(&it.mark, 1);
      qdi::DrawTextAt(cr, r.left + 4, y + 13, systemFont, 0, 12, fg, mark);
    }
    qdi::DrawTextAt(cr, r.left + 18, y + 13, systemFont, it.style, 12, fg, ItemUtf8(it));
    if (IsHierItem(it)) {
      // A hierarchical item: a triangle pointing to its submenu.
      cairo_set_source_rgb(cr, fg.red / 65535.0, fg.green / 65535.0, fg.blue / 65535.0);
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
      cairo_move_to(cr, r.right - 14, y + 4);
      cairo_line_to(cr, r.right - 14, y + 14);
      cairo_line_to(cr, r.right - 8, y + 9);
      cairo_close_path(cr);
      cairo_fill(cr);
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    } else if (it.keyEquivalent) {
      std::string key = std::string("Ctrl-") + char(it.keyEquivalent);
      // Measured first so that the key text can end 8 pixels before the right edge: with r.right
      // at 200 and a text 40 wide it starts at 152.
      int kw = qdi::TextPixelWidth(systemFont, 0, 12, key);
      qdi::DrawTextAt(cr, r.right - 8 - kw, y + 13, systemFont, 0, 12, fg, key);
    }
    y += kItemHeight;
  }
  cairo_restore(cr);
}

}  // namespace

namespace uii {
// True during pop-up tracking as well as for menus pulled down from the bar, since both use the
// same list.
bool MenuOpen() { return !M().open.empty(); }
}  // namespace uii

// The caller gets a menu that is in no list yet; InsertMenu puts it in the bar or the hierarchical
// list. A null title leaves the title as MenuInfo initialises it.
MenuHandle NewMenu(std::int16_t menuID, ConstStr255Param title) {
  auto* m = new MenuInfo;
  LiveMenus().insert(m);
  m->menuID = menuID;
  if (title) SetText(m->title, title + 1, title[0]);
  CalcMenuSize(m);
  return m;
}

// Builds a new menu from the resource bytes on each call, so calling twice with one ID gives two
// separate menus. Numbers are read byte by byte with the high byte first, whatever the byte order
// of the machine.
MenuHandle GetMenu(std::int16_t resourceID) {
  Handle h = GetResource(FourCC("MENU"), resourceID);
  if (!h) return nullptr;
  Size n = GetHandleSize(h);
  // The fixed part takes 14 bytes and the title needs at least its length byte, at offset 14.
  if (n < 15) return nullptr;
  HandleLock lock(h);
  const Byte* p = lock.get();
  auto be16 = [&](Size at) { return std::int16_t((p[at] << 8) | p[at + 1]); };
  auto* m = new MenuInfo;
  LiveMenus().insert(m);
  m->menuID = be16(0);
  m->procID = be16(6);
  // Bit 0 enables the menu as a whole and bits 1 to 31 the items with those numbers. Flags of
  // binary 1011 enable the menu and items 1 and 3 and disable item 2.
  std::uint32_t flags = (std::uint32_t(p[10]) << 24) | (p[11] << 16) | (p[12] << 8) | p[13];
  m->enabled = flags & 1;
  Size at = 14;
  Byte tl = p[at];
  // A title length that runs past the end of the data is taken as 0, so the items are then read
  // from offset 15.
  if (at + 1 + tl > n) tl = 0;
  SetText(m->title, p + at + 1, tl);
  at += 1 + tl;
  // A zero length byte ends the item list. An item whose text or four attribute bytes would pass
  // the end stops the loop too, keeping the items read so far.
  while (at < n && p[at] != 0) {
    Byte len = p[at];
    if (at + 1 + len + 4 > n) break;
    MenuItem it;
    SetText(it.text, p + at + 1, len);
    at += 1 + len;
    it.icon = p[at];
    it.keyEquivalent = p[at + 1];
    it.mark = p[at + 2];
    it.style = p[at + 3];
    at += 4;
    std::size_t index = m->items.size() + 1;
    // The flags have no bits for items after number 31, so those start enabled. The index test
    // also keeps the shift below the 32-bit width.
    it.enabled = index > 31 || (flags >> index) & 1;
    m->items.push_back(it);
  }
  CalcMenuSize(m);
  return m;
}

void DisposeMenu(MenuHandle m) {
  if (!Live(m)) return;
  LiveMenus().erase(m);
  MenuState& s = M();
  // The shared lists drop the pointer before the delete, because drawing and lookup dereference
  // their entries without a Live test.
  std::erase(s.bar, m);
  std::erase(s.hier, m);
  if (std::any_of(s.open.begin(), s.open.end(), [&](const MenuState::Open& o) { return o.menu == m; })) s.open.clear();
  delete m;
}

// Splits the text at ';' or return into items and takes attribute characters out of it.
// "Save/S;(Undo" gives an enabled Save with key S and a disabled Undo. Empty text between
// separators still makes an item.
void AppendMenu(MenuHandle m, ConstStr255Param data) {
  if (!Live(m) || !data) return;
  std::size_t n = data[0];
  const Byte* p = data + 1;
  std::size_t i = 0;
  while (i <= n) {
    MenuItem it;
    std::string text;
    for (; i < n && p[i] != ';' && p[i] != '\r'; ++i) {
      Byte c = p[i];
      // These characters take the next one as their argument. When one is the last byte of the
      // data it has no argument and is kept as ordinary text.
      if ((c == '^' || c == '!' || c == '<' || c == '/') && i + 1 < n) {
        Byte arg = p[++i];
        if (c == '^') it.icon = arg;
        if (c == '!') it.mark = arg;
        if (c == '/') it.keyEquivalent = arg;
        if (c == '<') {
          if (arg == 'B') it.style |= bold;
          if (arg == 'I') it.style |= italic;
          if (arg == 'U') it.style |= underline;
          if (arg == 'O') it.style |= outline;
          if (arg == 'S') it.style |= shadow;
        }
      } else if (c == '(') {
        it.enabled = false;
      } else {
        text += char(c);
      }
    }
    ++i;
    SetText(it.text, reinterpret_cast<const Byte*>(text.data()), text.size());
    if (!text.empty() && text[0] == '-') it.enabled = false;
    m->items.push_back(it);
  }
  CalcMenuSize(m);
}

// Parses the text through a temporary menu, so it takes the same attribute characters as
// AppendMenu and may hold several items, which keep their order. Inserting "A;B" after item 1
// makes them items 2 and 3.
void InsertMenuItem(MenuHandle m, ConstStr255Param text, std::int16_t afterItem) {
  if (!Live(m) || !text) return;
  MenuHandle tmp = NewMenu(0, nullptr);
  AppendMenu(tmp, text);
  // An afterItem of 0 or less inserts at the front, and one past the end appends.
  std::size_t at = std::clamp<std::size_t>(std::size_t(std::max<int>(afterItem, 0)), 0, m->items.size());
  m->items.insert(m->items.begin() + std::ptrdiff_t(at), tmp->items.begin(), tmp->items.end());
  delete tmp;
  CalcMenuSize(m);
}

void DeleteMenuItem(MenuHandle m, std::int16_t item) {
  if (!Live(m) || item < 1 || item > CountMenuItems(m)) return;
  m->items.erase(m->items.begin() + (item - 1));
  CalcMenuSize(m);
}

// Giving 0 for a menu that is not live lets callers reject null and disposed menus with their
// ordinary range test.
std::int16_t CountMenuItems(MenuHandle m) { return Live(m) ? std::int16_t(m->items.size()) : 0; }

// Stores the text literally: unlike in AppendMenu, '/' or '(' has no special meaning here. Key,
// mark, style and enabled state stay as they were.
void SetMenuItemText(MenuHandle m, std::int16_t item, ConstStr255Param text) {
  if (!Live(m) || !text || item < 1 || item > CountMenuItems(m)) return;
  SetText(m->items[std::size_t(item - 1)].text, text + 1, text[0]);
  CalcMenuSize(m);
}

// Gives an empty string for a bad menu or item. The caller's buffer must hold the length byte plus
// up to 255 characters.
void GetMenuItemText(MenuHandle m, std::int16_t item, Byte* text) {
  text[0] = 0;
  if (!Live(m) || item < 1 || item > CountMenuItems(m)) return;
  const Byte* t = m->items[std::size_t(item - 1)].text;
  std::memcpy(text, t, std::size_t(t[0]) + 1);
}

void EnableMenuItem(MenuHandle m, std::int16_t item) {
  if (!Live(m)) return;
  if (item == 0) m->enabled = true;
  else if (item <= CountMenuItems(m)) m->items[std::size_t(item - 1)].enabled = true;
}
void DisableMenuItem(MenuHandle m, std::int16_t item) {
  if (!Live(m)) return;
  if (item == 0) m->enabled = false;
  else if (item >= 1 && item <= CountMenuItems(m)) m->items[std::size_t(item - 1)].enabled = false;
}
// Item 0 asks about the menu itself. Other items report their own flag even when the whole menu is
// disabled, whereas ItemHilitable requires both.
bool IsMenuItemEnabled(MenuHandle m, std::int16_t item) {
  if (!Live(m)) return false;
  if (item == 0) return m->enabled;
  return item >= 1 && item <= CountMenuItems(m) && m->items[std::size_t(item - 1)].enabled;
}
void CheckMenuItem(MenuHandle m, std::int16_t item, bool checked) { SetItemMark(m, item, checked ? kCheckMark : 0); }
void SetItemMark(MenuHandle m, std::int16_t item, Byte mark) {
  if (Live(m) && item >= 1 && item <= CountMenuItems(m)) m->items[std::size_t(item - 1)].mark = mark;
}
void GetItemMark(MenuHandle m, std::int16_t item, Byte* mark) {
  *mark = (Live(m) && item >= 1 && item <= CountMenuItems(m)) ? m->items[std::size_t(item - 1)].mark : 0;
}
void SetItemCmd(MenuHandle m, std::int16_t item, Byte cmd) {
  if (Live(m) && item >= 1 && item <= CountMenuItems(m)) {
    // Storing hMenuCmd here turns the item into a hierarchical one. The size is recomputed because
    // the room needed at the right edge depends on this field.
    m->items[std::size_t(item - 1)].keyEquivalent = cmd;
    CalcMenuSize(m);
  }
}
void GetItemCmd(MenuHandle m, std::int16_t item, Byte* cmd) {
  *cmd = (Live(m) && item >= 1 && item <= CountMenuItems(m)) ? m->items[std::size_t(item - 1)].keyEquivalent : 0;
}
void SetMenuTrackingObserver(std::function<void()> observer) { M().trackingObserver = std::move(observer); }
void SetItemStyle(MenuHandle m, std::int16_t item, Style style) {
  if (Live(m) && item >= 1 && item <= CountMenuItems(m)) m->items[std::size_t(item - 1)].style = style;
}
// There are no desk accessories on this platform: nothing is appended.
void AppendResMenu(MenuHandle, ResType) {}
// Opens nothing: it records the name for LastDeskAccessory and returns 0. A null name is recorded
// as an empty string.
std::int16_t OpenDeskAcc(ConstStr255Param name) {
  M().lastDA = name ? std::string(reinterpret_cast<const char*>(name + 1), name[0]) : std::string();
  return 0;
}
std::string LastDeskAccessory() { return M().lastDA; }

void InsertMenu(MenuHandle m, std::int16_t beforeID) {
  if (!Live(m)) return;
  MenuState& s = M();
  auto& list = beforeID == hierMenu ? s.hier : s.bar;
  // A menu already in either list stays where it is, so repeated calls do not add a second entry.
  if (std::find(s.bar.begin(), s.bar.end(), m) != s.bar.end() ||
      std::find(s.hier.begin(), s.hier.end(), m) != s.hier.end())
    return;
  // If no menu has that ID, the search ends at the end of the list and the menu is appended. With
  // 128 and 129 in the bar, a beforeID of 129 puts the new menu between them.
  auto it = std::find_if(list.begin(), list.end(), [&](MenuHandle x) { return x->menuID == beforeID; });
  list.insert(it, m);
}

// Takes the menu out of the lists without freeing it. It stays live and can be inserted again
// until DisposeMenu is called.
void DeleteMenu(std::int16_t menuID) {
  MenuState& s = M();
  std::erase_if(s.bar, [&](MenuHandle m) { return m->menuID == menuID; });
  std::erase_if(s.hier, [&](MenuHandle m) { return m->menuID == menuID; });
  if (s.hilited == menuID) s.hilited = 0;
}

// The hierarchical list is searched first, so its menu wins when a bar menu has the same ID.
MenuHandle GetMenuHandle(std::int16_t menuID) {
  for (MenuHandle m : M().hier)
    if (m->menuID == menuID) return m;
  for (MenuHandle m : M().bar)
    if (m->menuID == menuID) return m;
  return nullptr;
}

void ClearMenuBar() {
  M().bar.clear();
  M().hilited = 0;
}
void DrawMenuBar() { RedrawScreen(); }
void InvalMenuBar() {}

Handle GetNewMBar(std::int16_t menuBarID) {
  Handle h = GetResource(FourCC("MBAR"), menuBarID);
  if (!h || GetHandleSize(h) < 2) return nullptr;
  HandleLock lock(h);
  const Byte* p = lock.get();
  int count = (p[0] << 8) | p[1];
  // The resource has a 2-byte count followed by 2 bytes per ID, so a count of 3 needs at least 8
  // bytes.
  if (GetHandleSize(h) < 2 + 2 * count) return nullptr;
  std::vector<MenuHandle> menus;
  for (int i = 0; i < count; ++i) {
    std::int16_t id = std::int16_t((p[2 + 2 * i] << 8) | p[3 + 2 * i]);
    // Menus that cannot be loaded are left out, and the count stored below is that of the menus
    // found.
    if (MenuHandle m = GetMenu(id)) menus.push_back(m);
  }
  Handle list = NewHandle(Size(sizeof(std::int16_t) + menus.size() * sizeof(MenuHandle)));
  if (!list) return nullptr;
  std::int16_t n = std::int16_t(menus.size());
  // The list is a native 16-bit count with raw menu pointers right behind it. The pointers start
  // at offset 2 and may be misaligned, so they are copied with memcpy here, in SetMenuBar and in
  // GetMenuBar.
  std::memcpy(*list, &n, sizeof n);
  if (!menus.empty()) std::memcpy(*list + sizeof n, menus.data(), menus.size() * sizeof(MenuHandle));
  return list;
}

void SetMenuBar(Handle menuList) {
  if (!menuList || GetHandleSize(menuList) < Size(sizeof(std::int16_t))) return;
  std::int16_t n;
  std::memcpy(&n, *menuList, sizeof n);
  std::vector<MenuHandle> menus(std::size_t(std::max<std::int16_t>(n, 0)));
  // A count of 0 or less, or a block too small for its count, empties the bar.
  if (menus.empty() || GetHandleSize(menuList) < Size(sizeof n + menus.size() * sizeof(MenuHandle))) {
    M().bar.clear();
    return;
  }
  std::memcpy(menus.data(), *menuList + sizeof n, menus.size() * sizeof(MenuHandle));
  M().bar = menus;
}

// A snapshot of the bar in the layout SetMenuBar reads. It holds pointers to the same menus, not
// copies of them.
Handle GetMenuBar() {
  const auto& bar = M().bar;
  Handle list = NewHandle(Size(sizeof(std::int16_t) + bar.size() * sizeof(MenuHandle)));
  if (!list) return nullptr;
  std::int16_t n = std::int16_t(bar.size());
  std::memcpy(*list, &n, sizeof n);
  if (!bar.empty()) std::memcpy(*list + sizeof n, bar.data(), bar.size() * sizeof(MenuHandle));
  return list;
}

// Frees the list alone; the menus it points to remain.
void DisposeMenuBar(Handle menuList) { DisposeHandle(menuList); }

// Redraws on a real change, so repeating the current ID costs nothing. MenuSelect relies on this
// redraw when the mouse moves to another title.
void HiliteMenu(std::int16_t menuID) {
  if (M().hilited != menuID) {
    M().hilited = menuID;
    RedrawScreen();
  }
}
std::int16_t HilitedMenu() { return M().hilited; }
std::int16_t GetMBarHeight() { return kMenuBarHeight; }

bool GetMenuTitleRect(std::int16_t menuID, Rect* r) {
  std::int16_t w = 0;
  std::int16_t x = TitleLeft(menuID, &w);
  // r is left untouched when the menu is not in the bar.
  if (x < 0) return false;
  *r = {0, x, kMenuBarHeight, std::int16_t(x + w)};
  return true;
}

std::int32_t MenuSelect(Point startPt) {
  std::int16_t menuID = 0, item = 0;
  if (TakeScriptedMenuChoice(&menuID, &item)) {
    // Reads the mouse until the button is up, so a scripted choice ends at the release as real
    // tracking does.
    while (TrackMouse(&startPt)) {
    }
    MenuHandle m = GetMenuHandle(menuID);
    if (!ItemSelectable(m, item)) return 0;
    MenuHandle owner = BarOwner(m);
    if (!owner) return 0;  // neither on the menu bar nor reached from it
    // For an item in a submenu the title to hilite is that of the bar menu above it, while the
    // result carries the submenu's own ID.
    HiliteMenu(owner->menuID);
    return (std::int32_t(menuID) << 16) | item;
  }
  MenuHandle m = BarMenuAt(startPt);
  // One round per menu opened: reaching another title returns it in otherTitle, and the next round
  // hilites and tracks that menu.
  while (m) {
    HiliteMenu(m->menuID);
    Rect title;
    GetMenuTitleRect(m->menuID, &title);
    Rect r{kMenuBarHeight, title.left, std::int16_t(kMenuBarHeight + m->menuHeight),
           std::int16_t(title.left + m->menuWidth)};
    TrackResult t = TrackOpenMenu(m, r, true);
    if (t.otherTitle) {
      m = t.otherTitle;
      continue;
    }
    // The title stays hilited after a choice, until a later HiliteMenu(0) clears it. Without a
    // choice it is cleared here.
    if (t.choice) return t.choice;
    HiliteMenu(0);
    return 0;
  }
  // The press hit no title. Waiting for the release keeps the call from returning while the button
  // is still down.
  while (TrackMouse(&startPt)) {
  }
  return 0;
}

std::int32_t PopUpMenuSelect(MenuHandle m, std::int16_t top, std::int16_t left, std::int16_t popUpItem) {
  if (!Live(m)) return 0;
  std::int16_t item = 0;
  if (TakeScriptedPopUpChoice(&item)) {
    Point p;
    while (TrackMouse(&p)) {
    }
    return ItemSelectable(m, item) ? (std::int32_t(m->menuID) << 16) | item : 0;
  }
  CalcMenuSize(m);
  // The height of the items above popUpItem, by which the menu is raised to put that item at top.
  // For item 3 after two plain items and a top of 100, the offset is 36 and the menu starts at 63,
  // so item 3 is at 63 + 1 + 36 = 100.
  int offset = 0;
  for (int i = 1; i < popUpItem && i <= CountMenuItems(m); ++i)
    offset += ItemHeight(m->items[std::size_t(i - 1)]);
  Rect scr = ScreenBounds();
  int t = std::clamp(top - offset - 1, int(kMenuBarHeight), std::max(int(kMenuBarHeight), scr.bottom - m->menuHeight));
  Rect r{std::int16_t(t), left, std::int16_t(t + m->menuHeight), std::int16_t(left + m->menuWidth)};
  return TrackOpenMenu(m, r, false).choice;
}

std::int32_t MenuKey(char ch) {
  // Folds the letters A to Z, so 'S' and 's' find the same item.
  auto lower = [](int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  // The bar menus, then the submenus reached from them.
  std::vector<MenuHandle> menus = M().bar;
  // The list grows while it is being walked, so submenus of submenus are found too. It goes by
  // index because push_back may move the elements, and the search for existing entries ends the
  // walk when submenus refer to each other.
  for (std::size_t k = 0; k < menus.size(); ++k)
    for (std::int16_t i = 1; i <= CountMenuItems(menus[k]); ++i)
      if (MenuHandle sub = SubmenuOf(menus[k], i);
          sub && std::find(menus.begin(), menus.end(), sub) == menus.end())
        menus.push_back(sub);
  // The first selectable match wins, with bar menus ahead of submenus. A disabled item with the
  // same key is passed over and the search goes on.
  for (MenuHandle m : menus)
    for (std::size_t i = 0; i < m->items.size(); ++i)
      if (m->items[i].keyEquivalent && !IsHierItem(m->items[i]) &&
          lower(m->items[i].keyEquivalent) == lower(Byte(ch)) && ItemSelectable(m, std::int16_t(i + 1))) {
        if (MenuHandle owner = BarOwner(m)) HiliteMenu(owner->menuID);
        return (std::int32_t(m->menuID) << 16) | std::int32_t(i + 1);
      }
  return 0;
}

void DrawMenuBarInto(void* cairoContext, std::int16_t screenWidth) {
  auto* cr = static_cast<cairo_t*>(cairoContext);
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_source_rgb(cr, 0.93, 0.93, 0.93);
  // The fill stops one row short of the bar's height; the black line below takes that last row.
  cairo_rectangle(cr, 0, 0, screenWidth, kMenuBarHeight - 1);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_rectangle(cr, 0, kMenuBarHeight - 1, screenWidth, 1);
  cairo_fill(cr);
  for (MenuHandle m : M().bar) {
    Rect r;
    GetMenuTitleRect(m->menuID, &r);
    bool hot = M().hilited == m->menuID;
    if (hot) {
      cairo_set_source_rgb(cr, 0.20, 0.20, 0.45);
      cairo_rectangle(cr, r.left, 0, RectWidth(r), kMenuBarHeight - 1);
      cairo_fill(cr);
    }
    RGBColor fg = hot ? RGBColor{0xFFFF, 0xFFFF, 0xFFFF} : m->enabled ? RGBColor{0, 0, 0} : RGBColor{0x8000, 0x8000, 0x8000};
    // The 8 pixels on the left are half of the 16 that TitleLeft adds to the text width, which
    // centres the title in its slot.
    qdi::DrawTextAt(cr, r.left + 8, 14, systemFont, 0, 12, fg, TitleUtf8(m));
  }
  cairo_restore(cr);
}

void DrawOpenMenuInto(void* cairoContext) {
  // Goes from the first menu to the deepest, so that a submenu is painted over the edge of its
  // parent.
  for (const MenuState::Open& o : M().open) DrawMenuBox(static_cast<cairo_t*>(cairoContext), o.menu, o.rect, o.hot);
}

}  // namespace tb
