/*
 * Ties menus, dialogs and lists to C++ scopes and moves text between strings and list cells or
 * edit items. Declaring InstalledMenu, then ShownDialog, then ItemList makes the destructors run
 * in the order the Toolbox needs: list, dialog, menu. AddText and AddPair both append through
 * AppendRow, which takes back a row it could not fill, and Text decodes the layout AppendPart
 * writes. Clicks come in through the shared LastClick record, redraws through DrawItemList.
 */
#include "ui/dialog_lists.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "toolbox/memory.h"
#include "toolbox/quickdraw.h"
#include "toolbox/text.h"
#include "ui/dialog_helpers.h"

namespace quill {
namespace {

constexpr std::int16_t kScrollBarWidth = 16;

// The item's drawing procedure: the list in its rectangle, with its frame.
void DrawItemList(tb::DialogPtr dialog, std::int16_t item) {
  tb::Rect r;
  GetItemRect(dialog, item, &r);
  // The list is looked up at each draw, so an item whose rectangle holds no list draws nothing.
  if (tb::ListHandle l = tb::ListInRect(dialog, r)) tb::LUpdate(nullptr, l);
}

// Bytes of `text` that fit `limit` without splitting a UTF-8 character.
std::size_t CutLength(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  return std::size_t(tb::Utf8CutLength(reinterpret_cast<const Byte*>(text.data()), tb::Size(limit)));
}

// A part of a pair cell: length byte, the text (cut to 254 bytes), a TAB.
void AppendPart(std::string_view text, std::vector<Byte>* cell) {
  const std::size_t n = CutLength(text, kMaxCellText - 1);
  // The length counts the TAB but not itself: "id" is stored as 3, 'i', 'd', 9. Cutting the text
  // at 254 bytes keeps n + 1 within one byte.
  cell->push_back(Byte(n + 1));
  cell->insert(cell->end(), text.begin(), text.begin() + std::ptrdiff_t(n));
  cell->push_back(9);
}

std::string_view BeforeTab(std::string_view s) { return s.substr(0, std::min(s.find('\t'), s.size())); }

// A new last row holding `data`; false (no row added) when memory is short.
bool AppendRow(tb::ListHandle l, const void* data, std::int16_t length) {
  const std::int16_t before = tb::LRowCount(l);
  const std::int16_t row = tb::LAddRow(1, before, l);
  if (tb::LRowCount(l) != before + 1) return false;
  tb::LSetCell(data, length, {row, 0}, l);
  // Success is judged by reading the cell back; stored starts at -1 so that it cannot match even
  // an empty text's length of 0 by accident.
  std::int16_t offset = 0, stored = -1;
  tb::LGetCellDataLocation(&offset, &stored, {row, 0}, l);
  if (stored == length) return true;
  tb::LDelRow(1, row, l);
  return false;
}

}  // namespace

InstalledMenu::InstalledMenu(tb::MenuHandle menu, std::int16_t menuId) : menu_(menu), menuId_(menuId) {
  if (menu_) tb::InsertMenu(menu_, tb::hierMenu);
}

InstalledMenu::~InstalledMenu() {
  if (!menu_) return;
  // The menu leaves the menu list before its memory goes, or the list would keep a dangling
  // handle.
  tb::DeleteMenu(menuId_);
  tb::DisposeMenu(menu_);
}

ShownDialog::ShownDialog(std::int16_t templateNumber) : port_(tb::GetPort()) {
  dialog_ = GetPluginDialog(templateNumber);
  if (!dialog_) return;
  CenterDialog(dialog_);
  tb::SetPort(dialog_);
  tb::ShowWindow(dialog_);
}

ShownDialog::~ShownDialog() {
  if (dialog_) tb::DisposeDialog(dialog_);
  // Restoring the port comes last, because until then the current port may be the dialog just
  // disposed.
  tb::SetPort(port_);
}

ItemList::ItemList(tb::DialogPtr dialog, std::int16_t item, Cells cells) {
  if (!dialog) return;
  tb::Rect r;
  GetItemRect(dialog, item, &r);
  // An item from 10 to 210 across gives a list from 11 to 193: 16 pixels go to the scroll bar,
  // then one on each side to the frame.
  r.right = std::int16_t(r.right - kScrollBarWidth);
  tb::InsetRect(&r, 1, 1);
  const tb::Rect data{0, 0, 0, 1};
  tb::PortSaver saver;
  tb::SetPort(dialog);
  // The cell size passed to LNew is {0, 0}, which makes the List Manager derive it from the port's
  // font, so port and font must be set first.
  SetListFont();
  const bool pairs = cells == Cells::kPairs;
  if (pairs) tb::RegisterListDefinition(kPairListDefID, PairListDef);
  list_ = tb::LNew(&r, &data, {0, 0}, pairs ? kPairListDefID : 0, dialog, true, false, false, true);
  if (pairs) tb::RegisterListDefinition(kPairListDefID, nullptr);
  if (!list_) return;
  list_->selFlags = tb::lOnlyOne;
  SetItemHandle(dialog, item, reinterpret_cast<void*>(&DrawItemList));
}

ItemList::~ItemList() {
  if (list_) tb::LDispose(list_);
}

std::int16_t ItemList::rows() const { return list_ ? tb::LRowCount(list_) : 0; }

void ItemList::Clear() {
  // A count of 0 tells LDelRow to delete all rows.
  if (list_) tb::LDelRow(0, 0, list_);
}

bool ItemList::AddText(std::string_view text) {
  return list_ && AppendRow(list_, text.data(), std::int16_t(CutLength(text, kMaxCellText)));
}

bool ItemList::AddPair(std::string_view first, std::string_view second) {
  if (!list_) return false;
  std::vector<Byte> cell;
  AppendPart(first, &cell);
  AppendPart(second, &cell);
  return AppendRow(list_, cell.data(), std::int16_t(cell.size()));
}

std::string ItemList::Text(std::int16_t row, int part) const {
  if (!list_ || row < 0 || row >= rows()) return {};
  // Room for the longest pair cell: two parts of 1 + 254 + 1 bytes, 512 in all.
  Byte buffer[2 * (kMaxCellText + 1)] = {0};
  std::int16_t length = sizeof buffer;
  tb::LGetCell(buffer, &length, {row, 0}, list_);
  std::string_view cell(reinterpret_cast<const char*>(buffer), std::size_t(std::max<std::int16_t>(length, 0)));
  if (list_->listDefID != kPairListDefID) return std::string(cell);
  for (int k = 0;; ++k) {
    if (cell.empty()) return {};
    // Clamping to the bytes that remain keeps a wrong length byte from reading past the cell. For
    // 3 "id" TAB 5 "Name" TAB, part 1 skips four bytes and yields "Name"; a part beyond the last
    // yields an empty string.
    const std::size_t n = std::min<std::size_t>(Byte(cell[0]), cell.size() - 1);
    if (k == part) return std::string(BeforeTab(cell.substr(1, n)));
    cell.remove_prefix(1 + n);
  }
}

std::int16_t ItemList::Selected() const {
  // The search starts at this cell and moves forward, so the first selected row is found.
  tb::Cell c{0, 0};
  return list_ && tb::LGetSelect(true, &c, list_) ? c.v : -1;
}

void ItemList::Select(std::int16_t row) {
  if (!list_) return;
  // LSetSelect leaves other cells as they are, so each row is set explicitly; -1 matches none and
  // clears the selection.
  for (std::int16_t r = 0; r < rows(); ++r) tb::LSetSelect(r == row, {r, 0}, list_);
  tb::LAutoScroll(list_);
}

void ItemList::DeleteRow(std::int16_t row) {
  if (list_ && row >= 0 && row < rows()) tb::LDelRow(1, row, list_);
}

bool ItemList::Click() {
  if (!list_) return false;
  tb::PortSaver saver;
  // LastClick holds coordinates local to the dialog, so the list's own port must be current while
  // LClick tracks the mouse.
  tb::SetPort(list_->port);
  return tb::LClick(LastClick().where, LastClick().modifiers, list_);
}

void ItemList::SetTab(std::int16_t tab) {
  if (PairListSettings* s = PairSettings(list_)) s->tab = tab;
}

std::string ItemBytes(tb::DialogPtr dialog, std::int16_t item) { return tb::ItemTextUtf8(dialog, item); }

bool SetItemBytes(tb::DialogPtr dialog, std::int16_t item, std::string_view text) {
  std::int16_t kind = 0;
  void* handle = nullptr;
  tb::Rect r;
  tb::GetDialogItem(dialog, item, &kind, &handle, &r);
  auto h = static_cast<tb::Handle>(handle);
  // The 32000 limit also keeps the caret position below within 16 bits. A wrong item kind or an
  // overlong text answers false with nothing changed.
  if ((kind & kItemKindMask) != kKindEditText || h == nullptr || text.size() > 32000) return false;
  // Resizing may move the block, so `text` must not point into this item's own handle.
  tb::SetHandleSize(h, tb::Size(text.size()));
  if (tb::MemError() != tb::noErr) return false;
  if (!text.empty()) std::memcpy(*h, text.data(), text.size());
  const auto end = std::int16_t(text.size());
  tb::SelectDialogItemText(dialog, item, end, end);
  tb::DrawDialogItem(dialog, item);
  return true;
}

void ActivateDialogLists(tb::DialogPtr dialog, bool active) {
  for (tb::ListHandle l : tb::ListsOfPort(dialog)) tb::LActivate(active, l);
}

}  // namespace quill

namespace quill {

void ActivateListsFor(const tb::EventRecord& event) {
  if (event.what != tb::activateEvt) return;
  // An activate event carries its window pointer in the message field; windows that are not
  // dialogs are passed over.
  tb::WindowPtr window = reinterpret_cast<tb::WindowPtr>(event.message);
  if (tb::DialogPtr d = window && tb::IsDialog(window) ? tb::AsDialog(window) : nullptr)
    ActivateDialogLists(d, (event.modifiers & tb::activeFlag) != 0);
}

}  // namespace quill
