// Pieces of the dialogs that show lists and run-time pop-up menus: a dialog
// shown for the life of a scope, menus installed for the dialog's pop-ups,
// one-column lists in user items (standard text cells or the two-column cells
// of PairListDef), their drawing, activation and clicks.
//
// A list lives in the rectangle of its user item, less a 16-pixel scroll bar;
// the item's drawing procedure redraws whichever list occupies the item, so a
// dialog needs no table of its lists. Lists select one cell at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quill/abi.h"
#include "toolbox/dialogs.h"
#include "toolbox/lists.h"
#include "toolbox/menus.h"

namespace quill {

// A menu put in the pop-up list for the scope (its pop-up control finds it
// by number when the dialog is created), then removed and released. Owns the
// menu; a null menu is ignored.
class InstalledMenu {
 public:
  InstalledMenu(tb::MenuHandle menu, std::int16_t menuId);
  ~InstalledMenu();
  InstalledMenu(const InstalledMenu&) = delete;
  InstalledMenu& operator=(const InstalledMenu&) = delete;
  tb::MenuHandle get() const { return menu_; }

 private:
  tb::MenuHandle menu_;
  std::int16_t menuId_;
};

// A plug-in dialog (GetPluginDialog), centred, made the current port and
// shown; disposed at the end of the scope with the previous port restored.
// Lists made in it must be disposed first (ItemList does).
class ShownDialog {
 public:
  explicit ShownDialog(std::int16_t templateNumber);
  ~ShownDialog();
  ShownDialog(const ShownDialog&) = delete;
  ShownDialog& operator=(const ShownDialog&) = delete;
  tb::DialogPtr get() const { return dialog_; }

 private:
  tb::GrafPtr port_;
  tb::DialogPtr dialog_ = nullptr;
};

// A list in a user item of a dialog, disposed with the scope.
class ItemList {
 public:
  enum class Cells : std::uint8_t { kText, kPairs };
  // Cells::kPairs registers PairListDef (list definition 11760) just for the
  // creation. get() is null when the list cannot be made.
  ItemList(tb::DialogPtr dialog, std::int16_t item, Cells cells);
  ~ItemList();
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  tb::ListHandle get() const { return list_; }

  std::int16_t rows() const;
  void Clear();
  // A new last row; false (no row added) when memory is short.
  bool AddText(std::string_view text);
  // A two-part cell: each part ends with a TAB (what follows it is hidden).
  bool AddPair(std::string_view first, std::string_view second);
  // Plain cell text, or the visible text of one part of a pair cell (part 0
  // or 1, cut at its TAB); rows from 0.
  std::string Text(std::int16_t row, int part = 0) const;
  // The selected row, or -1.
  std::int16_t Selected() const;
  // Selects `row` only (-1: none) and scrolls it into view.
  void Select(std::int16_t row);
  void DeleteRow(std::int16_t row);
  // The click the modal loop reported in the list's item (LastClick): true
  // for a double click.
  bool Click();
  // The second column's offset from the list's left edge (pair cells).
  void SetTab(std::int16_t tab);

 private:
  tb::ListHandle list_ = nullptr;
};

// The whole text of a text item (never cut to 255 bytes).
std::string ItemBytes(tb::DialogPtr dialog, std::int16_t item);
// Replaces an edit text's whole text and puts the caret at its end; false
// (the text unchanged) when memory is short.
bool SetItemBytes(tb::DialogPtr dialog, std::int16_t item, std::string_view text);

// Activates or deactivates every list of the dialog.
void ActivateDialogLists(tb::DialogPtr dialog, bool active);
// For an activate event of a dialog (the one in front, or one a dialog in
// front of it deactivates): its lists follow. Other events are ignored.
void ActivateListsFor(const tb::EventRecord& event);

// Cells are shown in at most 255 bytes.
constexpr std::size_t kMaxCellText = 255;

}  // namespace quill
