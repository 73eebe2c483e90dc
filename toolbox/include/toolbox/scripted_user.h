// The scripted user: responders per dialog or alert number act on a modal
// dialog when its loop starts, by queueing real events (so event filters see
// them). A responder runs once per appearance of the dialog.
//
// In headless mode, a modal dialog whose queue runs dry without having ended
// is cancelled: command-. is posted once; if that does not end it, the loop
// answers the cancel item (2). One line on stderr names the dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "toolbox/dialogs.h"

namespace tb {

class DialogDriver {
 public:
  explicit DialogDriver(DialogPtr d) : d_(d) {}
  DialogPtr dialog() const { return d_; }
  std::int16_t number() const;
  std::int16_t count() const;
  std::string text(std::int16_t item) const;   // text items: the text; controls: the title
  std::int16_t value(std::int16_t item) const; // controls; 0 otherwise
  bool active(std::int16_t item) const;        // controls: hilite != 255; others: not disabled
  // Clicks the edit item, selects all and types the characters (replacing the text).
  void type(std::int16_t item, const std::string& text);
  void click(std::int16_t item);
  // Pop-up menu control: chooses menu item n (from 1), or the item with that text.
  void choose(std::int16_t item, std::int16_t menuItem);
  void choose(std::int16_t item, const std::string& menuItemText);
  // List in (the rectangle of) a user item; rows count from 1.
  void cell(std::int16_t item, std::int16_t row);
  void double_click(std::int16_t item, std::int16_t row);
  // Key presses: each byte is a key-down event with the modifiers.
  void key(const std::string& keys, std::uint16_t modifiers = 0);
  // Holds the mouse on a control part (a scroll bar arrow or page) for n tracking polls.
  void hold(std::int16_t item, std::int16_t part, int polls);

 private:
  DialogPtr d_;
};

using Responder = std::function<void(DialogDriver&)>;
void SetResponder(std::int16_t dialogID, Responder responder);
void ClearResponder(std::int16_t dialogID);
void ClearResponders();
bool HasResponder(std::int16_t dialogID);
// Called by the modal loop (dialogs.cpp) when a dialog's loop starts.
bool RunResponder(DialogPtr d);

// Menus: the next MenuSelect (a click in the menu bar is posted) answers this
// menu and item.
void ScriptMenuChoice(std::int16_t menuID, std::int16_t item);
// Takes the pending menu choice, if any (for MenuSelect / PopUpMenuSelect).
bool TakeScriptedMenuChoice(std::int16_t* menuID, std::int16_t* item);
// Menu choices scripted but not yet taken by a MenuSelect, and withdrawing them.
int PendingMenuChoices();
void WithdrawMenuChoices();
void ScriptPopUpChoice(std::int16_t item);
bool TakeScriptedPopUpChoice(std::int16_t* item);

// Synthetic mouse gestures at global points.
void PostClick(Point where, std::uint16_t modifiers = 0);
void PostDrag(Point from, Point to, std::uint16_t modifiers = 0);
// Mouse down held for n tracking polls (StillDown stays true n times), then released.
void PostHold(Point where, int polls, std::uint16_t modifiers = 0);
// Mouse down at the first point, moved through the others while held (each
// point is one tracking poll), released at the last.
void PostMousePath(const std::vector<Point>& path, std::uint16_t modifiers = 0);
void PostKey(Byte ch, std::uint16_t modifiers = 0, bool autoRepeat = false);

}  // namespace tb
