#include "context/clause_dialog.h"

#include <algorithm>
#include <string>
#include <vector>

#include "context/context_catalog.h"
#include "context/context_sql.h"
#include "errors/errors.h"
#include "host/host_values.h"
#include "odbc/owned.h"
#include "odbc/statements.h"
#include "text/counted.h"
#include "toolbox/events.h"
#include "toolbox/memory.h"
#include "toolbox/resources.h"
#include "ui/dialog_helpers.h"
#include "ui/dialog_lists.h"

namespace quill {
namespace {

constexpr std::int16_t kClauseDialog = 11764;
constexpr std::int16_t kClauseMenu = 11864;  // item k names clause k (WHERE .. START WITH)
constexpr std::int16_t kTableMenu = 11865;
constexpr std::int16_t kWordsList = 11776;
constexpr std::int16_t kFunctionsList = 11777;

enum Item : std::int16_t {
  kOk = 1,
  kCancel = 2,
  kRevert = 3,
  kWordItem = 4,
  kColumnItem = 5,
  kFunctionItem = 6,
  kClauseItem = 7,
  kClausePopUp = 13,
  kTablePopUp = 14,
};

constexpr int kFirstEdited = kWhereClause;     // buffers 1..5 are written back
constexpr int kLastEdited = kStartWithClause;

// Return goes into the clause text (it becomes a blank when stored); every
// other event goes to the standard filter. Activate events move the lists'
// state (also those of the definition dialog behind this one).
bool ClauseFilter(tb::DialogPtr d, tb::EventRecord* ev, std::int16_t* itemHit) {
  if (ev->what == tb::keyDown && Byte(ev->message & tb::charCodeMask) == '\r') return false;
  ActivateListsFor(*ev);
  return StandardFilter(d, ev, itemHit);
}

// Every item of a string list, up to its first empty one.
void FillFromStringList(ItemList& list, std::int16_t listId) {
  for (std::int16_t i = 1; i < 256; ++i) {
    Byte entry[kCountedStorage] = {0};
    tb::GetIndString(entry, listId, i);
    if (entry[0] == 0) break;
    list.AddText(CountedView(entry));
  }
}

std::string WithoutReturns(std::string text) {
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

class ClauseDialog {
 public:
  ClauseDialog(ConnectionRecord* connection, StatementRecord* st, ClauseWork& work)
      : connection_(connection), st_(st), work_(work) {}

  bool Run();

 private:
  std::int16_t PopUpValue(std::int16_t item) const {
    tb::ControlHandle c = GetItemControl(dialog_, item);
    return c ? tb::GetControlValue(c) : 0;
  }
  std::string CurrentTable() const {
    return table_ >= 1 && std::size_t(table_) <= tables_.size() ? tables_[std::size_t(table_ - 1)] : std::string();
  }
  void FillColumns(ItemList& columns) {
    columns.Clear();
    for (const CatalogColumn& c : ReadColumns(connection_, st_, CurrentTable())) columns.AddText(c.name);
  }
  // False (the text item unchanged) when memory is short.
  bool Show(int buffer) { return SetItemBytes(dialog_, kClauseItem, work_.View(buffer)); }
  // False (the buffer unchanged) when memory is short.
  bool Store(int buffer) { return work_.Replace(buffer, WithoutReturns(ItemBytes(dialog_, kClauseItem))); }
  void SwitchClause();
  void Append(std::string_view entry);
  void AppendColumn(const std::string& column);
  void Revert();
  // The entry double-clicked in a pick list, or empty.
  static std::string ClickedEntry(ItemList& list) {
    if (!list.Click()) return {};
    return list.Text(tb::LLastClick(list.get()).v);
  }

  ConnectionRecord* connection_;
  StatementRecord* st_;
  ClauseWork& work_;
  std::vector<std::string> tables_;
  tb::DialogPtr dialog_ = nullptr;
  std::int16_t clause_ = kWhereClause;  // the clause shown: menu item k is slot k
  std::int16_t table_ = 1;
  bool modified_ = false;
};

void ClauseDialog::Append(std::string_view entry) {
  if (entry.empty()) return;
  std::string text = ItemBytes(dialog_, kClauseItem);
  text += entry;
  text += ' ';
  if (!SetItemBytes(dialog_, kClauseItem, text)) {
    tb::SysBeep(1);
    return;
  }
  if (!modified_) {
    modified_ = true;
    SetItemHilite(dialog_, kRevert, kHiliteActive);
  }
}

// "table.column": each name as the context writes names into SQL.
void ClauseDialog::AppendColumn(const std::string& column) {
  if (column.empty()) return;
  Append(QuoteNameWithBlank(CurrentTable()) + "." + QuoteNameWithBlank(column));
}

void ClauseDialog::Revert() {
  if (!Show(clause_)) {
    tb::SysBeep(1);
    return;
  }
  modified_ = false;
  SetItemHilite(dialog_, kRevert, kHiliteInactive);
}

// The text item always shows the working copy of clause_: a switch that
// cannot store the text shown or show the next clause stays where it was.
void ClauseDialog::SwitchClause() {
  const std::int16_t chosen = PopUpValue(kClausePopUp);
  if (chosen == clause_ || chosen < kFirstEdited || chosen > kLastEdited) return;
  if (!Store(kClauseWorkCopies + clause_) || !Show(kClauseWorkCopies + chosen)) {
    tb::SysBeep(1);
    SetItemValue(dialog_, kClausePopUp, clause_);
    return;
  }
  clause_ = chosen;
}

bool ClauseDialog::Run() {
  InstalledMenu clauseMenu(tb::GetMenu(kClauseMenu), kClauseMenu);
  InstalledMenu tableMenu(tb::GetMenu(kTableMenu), kTableMenu);
  tables_ = ReadTableNames(connection_, st_);
  if (tableMenu.get()) {
    for (const std::string& name : tables_) {
      Byte full[kCountedStorage], shown[kCountedStorage];
      SetCounted(full, name);
      ShortMenuName(full, shown);
      AppendLiteralMenuItem(tableMenu.get(), shown);
    }
  }
  ShownDialog shown(kClauseDialog);
  dialog_ = shown.get();
  if (!dialog_) {
    tb::SysBeep(1);
    return false;
  }
  ItemList words(dialog_, kWordItem, ItemList::Cells::kText);
  ItemList columns(dialog_, kColumnItem, ItemList::Cells::kText);
  ItemList functions(dialog_, kFunctionItem, ItemList::Cells::kText);
  FillFromStringList(words, kWordsList);
  FillColumns(columns);
  FillFromStringList(functions, kFunctionsList);
  SetItemValue(dialog_, kClausePopUp, clause_);
  SetItemValue(dialog_, kTablePopUp, table_);
  SetItemHilite(dialog_, kRevert, kHiliteInactive);
  // A dialog whose clause text cannot be shown would write what it did not
  // show: it ends as after Cancel.
  for (int slot = 0; slot < kClauseCount; ++slot)
    if (!work_.Replace(kClauseWorkCopies + slot, work_.View(slot))) return false;
  if (!Show(kClauseWorkCopies + clause_)) {
    tb::SysBeep(1);
    return false;
  }

  std::int16_t hit = 0;
  for (;;) {
    tb::ModalDialog(ClauseFilter, &hit);
    if (hit == kCancel || hit < 0) break;
    if (hit == kOk) {
      if (Store(kClauseWorkCopies + clause_)) break;
      tb::SysBeep(1);  // the text stays for another try, or Cancel
      continue;
    }
    switch (hit) {
      case kRevert:
        Revert();
        break;
      case kWordItem:
        Append(ClickedEntry(words));
        break;
      case kFunctionItem:
        Append(ClickedEntry(functions));
        break;
      case kColumnItem:
        AppendColumn(ClickedEntry(columns));
        break;
      case kClausePopUp:
        SwitchClause();
        break;
      case kTablePopUp: {
        const std::int16_t chosen = PopUpValue(kTablePopUp);
        if (chosen != table_) {
          table_ = chosen;
          FillColumns(columns);
        }
        break;
      }
      default:
        break;
    }
  }
  if (hit != kOk) return false;
  // Copied back into buffers 1 to 5 all or none.
  std::string edited[kLastEdited + 1];
  for (int slot = kFirstEdited; slot <= kLastEdited; ++slot) edited[slot] = work_.View(kClauseWorkCopies + slot);
  for (int slot = kFirstEdited; slot <= kLastEdited; ++slot) {
    if (work_.Replace(slot, edited[slot])) continue;
    ReportError(kErrNoMemory);
    return false;
  }
  return true;
}

}  // namespace

ClauseWork::ClauseWork() {
  for (TextBuffer& b : buffers_) b = NewTextBuffer();
}

ClauseWork::~ClauseWork() {
  for (TextBuffer b : buffers_) tb::DisposeHandle(b);
}

bool ClauseWork::ok() const {
  return std::all_of(std::begin(buffers_), std::end(buffers_), [](TextBuffer b) { return b != nullptr; });
}

std::string_view ClauseWork::View(int buffer) const {
  TextBuffer b = buffer >= 0 && buffer < kClauseWorkBuffers ? buffers_[buffer] : nullptr;
  return b ? BufView(b) : std::string_view();
}

bool ClauseWork::Replace(int buffer, std::string_view text) {
  if (buffer < 0 || buffer >= kClauseWorkBuffers || buffers_[buffer] == nullptr) return false;
  // A copy first: `text` may be a view into one of the buffers.
  const std::string copy(text);
  TextBuffer fresh = NewTextBuffer();
  if (fresh == nullptr) return false;
  BufAppendText(copy, fresh);
  if (BufView(fresh).size() != copy.size()) {
    tb::DisposeHandle(fresh);
    return false;
  }
  tb::DisposeHandle(buffers_[buffer]);
  buffers_[buffer] = fresh;
  return true;
}

bool RunClauseDialog(ConnectionRecord* connection, StatementRecord* statement, ClauseWork& work) {
  const bool ok = work.ok() && ClauseDialog(connection, statement, work).Run();
  SetOkVariable(ok ? 1 : 0);
  return ok;
}

void EditClausesCommand(ConnectionRecord* connection, Context* context) {
  CheckContext(context);
  StatementRecord* st = AllocateStatement(connection);
  if (st == nullptr) return;
  ScopeGuard release([st] { ReleaseStatement(st, false); });
  ClauseWork work;
  if (!work.ok()) {
    ReportError(kErrNoMemory);
    return;
  }
  for (int slot = 0; slot < kClauseCount; ++slot) work.Replace(slot, ClauseText(context, ClauseSlot(slot)));
  if (!RunClauseDialog(connection, st, work)) return;
  for (int slot = kFirstEdited; slot <= kLastEdited; ++slot) {
    const std::string_view text = work.View(slot);
    if (!ReplaceClause(context, ClauseSlot(slot), {reinterpret_cast<const Byte*>(text.data()), text.size()}))
      ReportError(kErrNoMemory);
  }
}

}  // namespace quill
