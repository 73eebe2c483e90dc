// The scripted user: responders per dialog number that queue real events.
#include "toolbox/scripted_user.h"

#include <algorithm>
#include <deque>
#include <map>

#include "toolbox/lists.h"
#include "toolbox/menus.h"
#include "ui_internal.h"

namespace tb {
namespace {

// Plays the part of a user by queueing input events instead of calling dialog code directly.
// RunResponder looks up the function registered for a dialog's number and gives it a DialogDriver,
// which turns item numbers into global points and posts clicks and keys there. Menu and pop-up
// answers wait in two first-in, first-out queues until the Take functions collect them. Mouse
// gestures also move a shared time offset forward, which keeps successive gestures apart.
std::map<std::int16_t, Responder>& Responders() {
  static std::map<std::int16_t, Responder> r;
  return r;
}
std::deque<std::pair<std::int16_t, std::int16_t>> gMenuChoices;
std::deque<std::int16_t> gPopUpChoices;
// Synthetic events carry a virtual time so that separate clicks are never
// taken for a double click, and a double click always is.
std::uint32_t gTimeOffset = 0;

std::uint32_t Now() { return TickCount() + gTimeOffset; }

Point ToGlobal(DialogPtr d, Point local) {
  local.h = std::int16_t(local.h + d->globalOrigin.h);
  local.v = std::int16_t(local.v + d->globalOrigin.v);
  return local;
}

Point Centre(const Rect& r) { return {std::int16_t((r.top + r.bottom) / 2), std::int16_t((r.left + r.right) / 2)}; }

// The default hold of -1 marks an ordinary event; PostHold passes zero or more.
void PostMouse(std::uint16_t what, Point where, std::uint16_t modifiers, std::uint32_t when, int hold = -1) {
  EventRecord ev;
  ev.what = what;
  ev.where = where;
  ev.modifiers = modifiers;
  ev.when = when;
  uii::QueueEvent(ev, hold);
}

void ClickAt(Point where, std::uint16_t modifiers) {
  std::uint32_t t = Now();
  PostMouse(mouseDown, where, modifiers, t);
  PostMouse(mouseUp, where, modifiers, t + 1);
  // If GetDblTime() is 30, a click goes down at t and up at t + 1, and the next gesture starts no
  // earlier than t + 32, too late to pair with it.
  gTimeOffset += GetDblTime() + 2;
}

// The list is found by the item's rectangle, so the two must coincide.
ListHandle ListInItem(DialogPtr d, std::int16_t item) {
  std::int16_t kind;
  void* h;
  Rect box;
  GetDialogItem(d, item, &kind, &h, &box);
  return ListInRect(d, box);
}

// Rows count from 1 here but from 0 in the list. A row out of view is scrolled to near the middle:
// with rows 0 to 9 showing, row 21 is cell 20, the scroll is 20 - 0 - 4 = 16, and the cell becomes
// the fifth visible. Returns false for a missing list or a row out of range.
bool CellPoint(DialogPtr d, std::int16_t item, std::int16_t row, Point* where) {
  ListHandle l = ListInItem(d, item);
  if (!l || row < 1 || row > LRowCount(l)) return false;
  Cell c{std::int16_t(row - 1), 0};
  std::int16_t visibleRows = std::int16_t(l->visible.bottom - l->visible.top);
  if (c.v < l->visible.top || c.v >= l->visible.bottom)
    LScroll(0, std::int16_t(c.v - l->visible.top - std::max(0, visibleRows / 2 - 1)), l);
  Rect r;
  if (!LRect(&r, c, l)) return false;
  *where = ToGlobal(d, {std::int16_t(r.top + 2), std::int16_t(r.left + 4)});
  return true;
}

}  // namespace

std::int16_t DialogDriver::number() const { return d_->resourceID; }
std::int16_t DialogDriver::count() const { return CountDITL(d_); }
std::string DialogDriver::text(std::int16_t item) const { return ItemTextUtf8(d_, item); }

std::int16_t DialogDriver::value(std::int16_t item) const {
  std::int16_t kind;
  void* h;
  Rect box;
  GetDialogItem(d_, item, &kind, &h, &box);
  // The mask drops the disable bit and the two low bits that tell kinds of control apart. Items
  // that are not controls report 0.
  if ((kind & 0x7C) == ctrlItem && h) return GetControlValue(static_cast<ControlHandle>(h));
  return 0;
}

bool DialogDriver::active(std::int16_t item) const {
  std::int16_t kind;
  void* h;
  Rect box;
  GetDialogItem(d_, item, &kind, &h, &box);
  if (item < 1 || item > count()) return false;
  // For a control its highlight state decides, not the item's disable bit.
  if ((kind & 0x7C) == ctrlItem) return h && static_cast<ControlHandle>(h)->hilite != kHiliteInactive;
  return !(kind & itemDisable);
}

void DialogDriver::click(std::int16_t item) {
  std::int16_t kind;
  void* h;
  Rect box;
  GetDialogItem(d_, item, &kind, &h, &box);
  if (item < 1 || item > count()) return;
  Point p = Centre(box);
  if ((kind & 0x7C) == ctrlItem && h) {
    auto* c = static_cast<ControlHandle>(h);
    // Aims at the middle of the part after the title: with left 100, right 300 and a title width
    // of 80, h is 240 rather than 200.
    if (c->popupTitleWidth > 0) p.h = std::int16_t((box.left + c->popupTitleWidth + box.right) / 2);
    // Controls other than push buttons and resource controls are clicked near the left edge.
    if ((kind & 3) != btnCtrl && (kind & 3) != resCtrl) p.h = std::int16_t(box.left + 6);
  }
  ClickAt(ToGlobal(d_, p), 0);
}

// The click moves to the field and command-A selects its contents, so the typed keys replace the
// old text. Empty text needs a backspace to delete the selection.
void DialogDriver::type(std::int16_t item, const std::string& text) {
  click(item);
  key("a", cmdKey);
  if (text.empty()) {
    key(std::string(1, char(kBackspaceChar)));
    return;
  }
  key(text);
}

void DialogDriver::choose(std::int16_t item, std::int16_t menuItem) {
  // The answer is queued before the click, so it is already waiting when the pop-up asks for it.
  gPopUpChoices.push_back(menuItem);
  click(item);
}

void DialogDriver::choose(std::int16_t item, const std::string& menuItemText) {
  std::int16_t kind;
  void* h;
  Rect box;
  GetDialogItem(d_, item, &kind, &h, &box);
  std::int16_t found = 0;
  if ((kind & 0x7C) == ctrlItem && h) {
    MenuHandle m = GetControlPopupMenu(static_cast<ControlHandle>(h));
    for (std::int16_t i = 1; i <= CountMenuItems(m); ++i) {
      Str255 t;
      GetMenuItemText(m, i, t);
      // Str255 keeps its length in byte 0 and its text from byte 1. The match is exact, the last
      // duplicate wins, and no match passes 0 on to choose.
      if (std::string(reinterpret_cast<const char*>(t + 1), t[0]) == menuItemText) found = i;
    }
  }
  choose(item, found);
}

void DialogDriver::cell(std::int16_t item, std::int16_t row) {
  Point where;
  if (CellPoint(d_, item, row, &where)) ClickAt(where, 0);
}

void DialogDriver::double_click(std::int16_t item, std::int16_t row) {
  Point where;
  if (!CellPoint(d_, item, row, &where)) return;
  std::uint32_t t = Now();
  PostMouse(mouseDown, where, 0, t);
  PostMouse(mouseUp, where, 0, t + 1);
  // The second press comes 3 ticks after the first, close enough to count as a double click.
  PostMouse(mouseDown, where, 0, t + 3);
  PostMouse(mouseUp, where, 0, t + 4);
  gTimeOffset += GetDblTime() + 6;
}

void DialogDriver::key(const std::string& keys, std::uint16_t modifiers) {
  for (char ch : keys) PostKey(Byte(ch), modifiers);
}

// Works along the longer side of the box; a square counts as vertical. For a vertical bar from 50
// to 250, inUpButton aims at 58, inPageUp at 67, inPageDown at 233 and inDownButton at 242.
void DialogDriver::hold(std::int16_t item, std::int16_t part, int polls) {
  std::int16_t kind;
  void* h;
  Rect box;
  GetDialogItem(d_, item, &kind, &h, &box);
  Point p = Centre(box);
  bool vertical = RectHeight(box) >= RectWidth(box);
  std::int16_t a = vertical ? box.top : box.left, b = vertical ? box.bottom : box.right;
  std::int16_t at = p.v;
  switch (part) {
    case inUpButton: at = std::int16_t(a + 8); break;
    case inDownButton: at = std::int16_t(b - 8); break;
    case inPageUp: at = std::int16_t(a + 17); break;
    case inPageDown: at = std::int16_t(b - 17); break;
    default: break;
  }
  if (vertical) p.v = at; else p.h = at;
  PostHold(ToGlobal(d_, p), polls);
}

void SetResponder(std::int16_t dialogID, Responder responder) { Responders()[dialogID] = std::move(responder); }
void ClearResponder(std::int16_t dialogID) { Responders().erase(dialogID); }
// Also drops unused menu and pop-up answers, so they cannot leak into a later script.
void ClearResponders() {
  Responders().clear();
  gMenuChoices.clear();
  gPopUpChoices.clear();
}
bool HasResponder(std::int16_t dialogID) { return Responders().count(dialogID) > 0; }

// Runs the responder to its end before returning, so its events are queued by then. False means
// that no responder is registered for the dialog.
bool RunResponder(DialogPtr d) {
  auto it = Responders().find(d->resourceID);
  if (it == Responders().end()) return false;
  Responder r = it->second;  // the responder may replace itself
  DialogDriver driver(d);
  r(driver);
  return true;
}

void ScriptMenuChoice(std::int16_t menuID, std::int16_t item) {
  gMenuChoices.emplace_back(menuID, item);
  Rect r;
  // Used when the menu has no title rectangle; the queued choice still names the menu and item.
  Point where{5, 5};
  if (GetMenuTitleRect(menuID, &r)) where = Centre(r);
  ClickAt(where, 0);
}

// When nothing is queued it returns false and leaves both outputs untouched.
bool TakeScriptedMenuChoice(std::int16_t* menuID, std::int16_t* item) {
  if (gMenuChoices.empty()) return false;
  *menuID = gMenuChoices.front().first;
  *item = gMenuChoices.front().second;
  gMenuChoices.pop_front();
  return true;
}

int PendingMenuChoices() { return int(gMenuChoices.size()); }
// Clicks already queued by ScriptMenuChoice stay in the event queue.
void WithdrawMenuChoices() { gMenuChoices.clear(); }

// Queues only the answer; the caller must open the pop-up itself.
void ScriptPopUpChoice(std::int16_t item) { gPopUpChoices.push_back(item); }
bool TakeScriptedPopUpChoice(std::int16_t* item) {
  if (gPopUpChoices.empty()) return false;
  *item = gPopUpChoices.front();
  gPopUpChoices.pop_front();
  return true;
}

void PostClick(Point where, std::uint16_t modifiers) { ClickAt(where, modifiers); }

void PostDrag(Point from, Point to, std::uint16_t modifiers) {
  std::uint32_t t = Now();
  PostMouse(mouseDown, from, modifiers, t);
  PostMouse(mouseUp, to, modifiers, t + 1);
  gTimeOffset += GetDblTime() + 2;
}

// The moves share the press time and carry btnState, so they read as a drag with the button down.
// A single point amounts to a click.
void PostMousePath(const std::vector<Point>& path, std::uint16_t modifiers) {
  if (path.empty()) return;
  std::uint32_t t = Now();
  PostMouse(mouseDown, path.front(), modifiers, t);
  for (std::size_t i = 1; i < path.size(); ++i) {
    EventRecord ev;
    ev.what = osEvt;
    ev.message = uii::kMouseMovedMessage << 24;
    ev.where = path[i];
    ev.modifiers = std::uint16_t(modifiers | btnState);
    ev.when = t;
    uii::QueueEvent(ev);
  }
  PostMouse(mouseUp, path.back(), modifiers, t + 1);
  gTimeOffset += GetDblTime() + 2;
}

// Posts no mouseUp of its own; the poll count travels with the press. Negative counts become 0,
// because -1 means an ordinary press.
void PostHold(Point where, int polls, std::uint16_t modifiers) {
  PostMouse(mouseDown, where, modifiers, Now(), std::max(polls, 0));
  gTimeOffset += GetDblTime() + 2;
}

void PostKey(Byte ch, std::uint16_t modifiers, bool autoRepeat) {
  EventRecord ev;
  ev.what = autoRepeat ? autoKey : keyDown;
  // Only the character is filled in; the key code byte stays 0, unlike events from
  // PumpScreenEvents.
  ev.message = ch;
  ev.modifiers = modifiers;
  ev.when = Now();
  uii::QueueEvent(ev);
}

}  // namespace tb
