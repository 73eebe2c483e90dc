/*
 * Runs the modal dialog in which columns of an SQL table are paired with host fields, and turns
 * the result into a registered context, a file or host-language text. DefineContextCommand
 * supplies the statement and the clause work; Run fills menus and lists and then dispatches item
 * hits until OK or Cancel. The binding list holds the pairs as text, and BuildContext and Copy
 * read them back and resolve the host names again. A change of either table empties that list, and
 * the handlers enable buttons to match what the lists hold.
 */
#include "context/context_dialog.h"

#include <string>
#include <vector>

#include "context/clause_dialog.h"
#include "context/context_catalog.h"
#include "context/context_file.h"
#include "errors/errors.h"
#include "host/host_state.h"
#include "host/host_values.h"
#include "odbc/binding_list.h"
#include "odbc/owned.h"
#include "odbc/statements.h"
#include "text/counted.h"
#include "text/text_buffer.h"
#include "toolbox/events.h"
#include "toolbox/memory.h"
#include "toolbox/resources.h"
#include "toolbox/scrap.h"
#include "ui/dialog_helpers.h"
#include "ui/dialog_lists.h"

namespace quill {
namespace {

constexpr std::int16_t kDefinitionDialog = 11763;
constexpr std::int16_t kSqlTableMenu = 11860;
constexpr std::int16_t kHostTableMenu = 11861;
constexpr std::int16_t kFieldTypeNames = 11770;  // item kind + 1
constexpr std::int16_t kContextTexts = 11764;
constexpr std::int16_t kCreateText = 2;          // " = QL_ContextCreate(\""
constexpr std::int16_t kBindText = 4;            // "QL_ContextBind("
constexpr std::int16_t kDefaultVariable = 5;
constexpr std::int16_t kSetClauseText = 7;       // "QL_ContextSetClause("
constexpr std::int16_t kHostKeywords = 42;       // the host's list: 2 opens, 4 closes a conditional
constexpr std::int16_t kIfKeyword = 2;
constexpr std::int16_t kEndKeyword = 4;

constexpr std::int16_t kNameDialog = 11777;
constexpr std::int16_t kNameItem = 3;
constexpr std::size_t kNameCharacters = 11;  // 12 for a name that starts with a variable prefix

enum Item : std::int16_t {
  kOk = 1,
  kCancel = 2,
  kClauses = 3,
  kSave = 4,
  kLoad = 5,
  kSqlPopUp = 7,
  kHostPopUp = 9,
  kColumnItem = 10,
  kFieldItem = 11,
  kAdd = 12,
  kBindingItem = 14,
  kRemove = 15,
  kForUpdate = 16,
  kCopy = 17,
  kNowait = 18,
  kColumnHeading = 19,
  kFieldHeading = 20,
  kDistinct = 23,
};

// ---------------------------------------------------------------------------
// The variable name of the copied text (dialog 11777).

std::size_t Characters(std::string_view text) {
  // Counts the bytes that do not have the form 10xxxxxx, which is one per character in UTF-8: the
  // two bytes C3 A9 count as 1.
  std::size_t n = 0;
  for (char c : text) n += (Byte(c) & 0xC0) != 0x80;
  return n;
}

bool StartsWithPrefix(std::string_view name) {
  for (const Byte* prefix : {HostInfo().variablePrefix1, HostInfo().variablePrefix2}) {
    const std::string_view p = CountedView(prefix);
    // An empty prefix is skipped, since it would match every name.
    if (!p.empty() && name.substr(0, p.size()) == p) return true;
  }
  return false;
}

// Typing stops at the name's length limit; control keys and command keys pass.
bool NameFilter(tb::DialogPtr d, tb::EventRecord* ev, std::int16_t* itemHit) {
  ActivateListsFor(*ev);  // the definition dialog behind it
  if (ev->what == tb::keyDown || ev->what == tb::autoKey) {
    const Byte ch = Byte(ev->message & tb::charCodeMask);
    const bool typed = ch >= 0x20 && ch != 0x7F && (ev->modifiers & tb::cmdKey) == 0;
    // A continuation byte of a UTF-8 character is not measured, because the character is counted
    // when its lead byte comes through.
    if (typed && (ch & 0xC0) != 0x80) {
      const std::string text = ItemBytes(d, kNameItem);
      const std::size_t a = std::size_t(std::min(d->selStart, d->selEnd));
      const std::size_t b = std::size_t(std::max(d->selStart, d->selEnd));
      // The text as it would be after the key replaces the selection. With 11 characters and 2 of
      // them selected the result has 10, so the key passes; with no selection it has 12, which
      // passes only when the name starts with a variable prefix.
      std::string after = text.substr(0, std::min(a, text.size())) + char(ch) +
                          text.substr(std::min(b, text.size()));
      const std::size_t limit = StartsWithPrefix(after) ? kNameCharacters + 1 : kNameCharacters;
      if (Characters(after) > limit) {
        ev->what = tb::nullEvent;
        return false;
      }
    }
  }
  return StandardFilter(d, ev, itemHit);
}

// The name typed (empty after Cancel), or item 5 of list 11764 for none.
std::string AskVariableName() {
  std::string name;
  {
    // The inner block ends the dialog before the fallback name is looked up, and a dialog that
    // could not be made leaves name empty, as Cancel does.
    ShownDialog shown(kNameDialog);
    tb::DialogPtr d = shown.get();
    if (d) {
      SetItemHilite(d, kOk, kHiliteInactive);
      tb::SelectDialogItemText(d, kNameItem, 0, 0);
      std::int16_t hit = 0;
      for (;;) {
        tb::ModalDialog(NameFilter, &hit);
        if (hit == kOk || hit == kCancel || hit < 0) break;
        SetItemHilite(d, kOk, ItemBytes(d, kNameItem).empty() ? kHiliteInactive : kHiliteActive);
      }
      if (hit == kOk) name = ItemBytes(d, kNameItem);
    }
  }
  if (name.empty()) {
    Byte fallback[kCountedStorage] = {0};
    tb::GetIndString(fallback, kContextTexts, kDefaultVariable);
    name = CountedToString(fallback);
  }
  return name;
}

std::string ListItem(std::int16_t list, std::int16_t item) {
  Byte text[kCountedStorage] = {0};
  tb::GetIndString(text, list, item);
  return CountedToString(text);
}

// ---------------------------------------------------------------------------
// The dialog.

// The standard filter; an activate event also activates or deactivates the
// three lists.
bool DefinitionFilter(tb::DialogPtr d, tb::EventRecord* ev, std::int16_t* itemHit) {
  ActivateListsFor(*ev);
  return StandardFilter(d, ev, itemHit);
}

struct Binding {
  std::string reference;  // column reference
  std::string host;       // "[Table]Field", or a variable name
};

// State of one run of the dialog. dialog_ and the three list pointers refer to objects local to
// Run, so the other methods may be called only while Run is active. The connection, statement and
// clause work belong to the caller and must outlive the object.
class DefinitionDialog {
 public:
  DefinitionDialog(ConnectionRecord* connection, StatementRecord* st, ClauseWork& work)
      : connection_(connection), st_(st), work_(work) {}

  // ContextId, 0 or -1 (see DefineContextCommand).
  std::int32_t Run(const Byte* sqlTable, std::int16_t hostTable);
  bool okPressed() const { return okPressed_; }

 private:
  void FillHostMenu(tb::MenuHandle menu, std::int16_t hostTable);
  void FillSqlMenu(tb::MenuHandle menu, const Byte* sqlTable);
  void FillColumns();
  void FillFields();
  // Menu items count from 1 and the vector from 0, so item 3 is hostTables_[2]; 0 stands for no
  // table, for example with an empty menu.
  std::int16_t CurrentHostTable() const {
    return hostItem_ >= 1 && std::size_t(hostItem_) <= hostTables_.size() ? hostTables_[std::size_t(hostItem_ - 1)]
                                                                         : 0;
  }
  std::string CurrentSqlTable() const {
    return sqlItem_ >= 1 && std::size_t(sqlItem_) <= sqlTables_.size() ? sqlTables_[std::size_t(sqlItem_ - 1)]
                                                                       : std::string();
  }
  std::int16_t PopUpValue(std::int16_t item) const {
    tb::ControlHandle c = GetItemControl(dialog_, item);
    return c ? tb::GetControlValue(c) : 0;
  }
  void Enable(std::initializer_list<std::int16_t> items, bool on) {
    for (std::int16_t i : items) SetItemHilite(dialog_, i, on ? kHiliteActive : kHiliteInactive);
  }
  std::vector<Binding> Bindings() const;
  // False after 1003 was reported.
  bool AddBinding(std::string_view reference, std::string_view host) {
    if (bindings_->AddPair(reference, host)) return true;
    ReportError(kErrNoMemory);
    return false;
  }

  void ClickColumnsOrFields(ItemList& list);
  void Add();
  void Remove();
  void SqlTableChanged();
  void HostTableChanged();
  void ToggleForUpdate();
  void Load();
  void Save();
  void Copy();
  // A new, unregistered context from the dialog's state; nullptr after the
  // error was reported.
  Context* BuildContext() const;

  ConnectionRecord* connection_;
  StatementRecord* st_;
  ClauseWork& work_;
  tb::DialogPtr dialog_ = nullptr;
  std::vector<std::string> sqlTables_;      // full names, one per item of menu 11860
  std::vector<std::int16_t> hostTables_;    // table number of each item of menu 11861
  std::vector<std::int16_t> fieldOfRow_;    // field number of each row of list 11
  // Item numbers in the pop-ups, counted from 1; hostItem_ is not a table number, which
  // hostTables_ supplies.
  std::int16_t sqlItem_ = 1;
  std::int16_t hostItem_ = 1;
  bool distinct_ = false;
  bool forUpdate_ = false;
  bool nowait_ = false;
  bool okPressed_ = false;
  ItemList* bindings_ = nullptr;
  ItemList* columns_ = nullptr;
  ItemList* fields_ = nullptr;
};

void DefinitionDialog::FillHostMenu(tb::MenuHandle menu, std::int16_t hostTable) {
  if (hostTable == 0) hostTable = 1;
  const std::int16_t count = CountTables();
  for (std::int16_t t = 1; t <= count && hostTables_.size() < 255; ++t) {
    Byte name[kCountedStorage];
    GetTableName(t, name);
    // Nameless tables get no menu item, so positions and table numbers can differ: if table 2 has
    // no name, table 3 becomes item 2 and hostTables_ is {1, 3}.
    if (name[0] == 0) continue;
    if (menu) AppendLiteralMenuItem(menu, name);
    hostTables_.push_back(t);
    if (t == hostTable) hostItem_ = std::int16_t(hostTables_.size());
  }
}

void DefinitionDialog::FillSqlMenu(tb::MenuHandle menu, const Byte* sqlTable) {
  sqlTables_ = ReadTableNames(connection_, st_);
  if (sqlTables_.size() > 255) sqlTables_.resize(255);
  const std::string_view wanted = CountedView(sqlTable);
  for (std::size_t i = 0; i < sqlTables_.size(); ++i) {
    Byte full[kCountedStorage], shown[kCountedStorage];
    SetCounted(full, sqlTables_[i]);
    ShortMenuName(full, shown);
    // Only the menu gets the shortened name; sqlTables_ keeps the full one, which queries and
    // bindings need.
    if (menu) AppendLiteralMenuItem(menu, shown);
    if (!wanted.empty() && sqlTables_[i] == wanted && sqlItem_ == 1) sqlItem_ = std::int16_t(i + 1);
  }
}

void DefinitionDialog::FillColumns() {
  columns_->Clear();
  for (const CatalogColumn& c : ReadColumns(connection_, st_, CurrentSqlTable())) columns_->AddPair(c.name, c.typeName);
}

void DefinitionDialog::FillFields() {
  fields_->Clear();
  // fieldOfRow_ must be rebuilt with the list, because Add uses a row number of the list as its
  // index.
  fieldOfRow_.clear();
  const std::int16_t table = CurrentHostTable();
  if (table == 0) return;
  const std::int16_t count = CountFields(table);
  for (std::int16_t f = 1; f <= count; ++f) {
    FieldInfo info;
    GetFieldInfo(table, f, &info);
    if (info.name[0] == 0) continue;
    // The field number is recorded only when the row was really added, which keeps both in step.
    // With fields 1 to 3 and no name on field 2, row 1 maps to field 3.
    if (fields_->AddPair(CountedView(info.name), ListItem(kFieldTypeNames, std::int16_t(info.kind + 1))))
      fieldOfRow_.push_back(f);
  }
}

std::vector<Binding> DefinitionDialog::Bindings() const {
  std::vector<Binding> out;
  for (std::int16_t row = 0; row < bindings_->rows(); ++row)
    out.push_back({bindings_->Text(row, 0), bindings_->Text(row, 1)});
  return out;
}

void DefinitionDialog::ClickColumnsOrFields(ItemList& list) {
  const bool twice = list.Click();
  const bool both = columns_->Selected() >= 0 && fields_->Selected() >= 0;
  Enable({kAdd}, both);
  if (twice && both) Add();
}

void DefinitionDialog::Add() {
  const std::int16_t column = columns_->Selected(), field = fields_->Selected();
  if (column < 0 || field < 0 || std::size_t(field) >= fieldOfRow_.size()) return;
  Byte host[kCountedStorage];
  const std::string name = columns_->Text(column, 0);
  // The host part is stored as qualified text rather than as numbers; BuildContext and Copy turn
  // it back into table and field with ResolveFieldName.
  if (name.empty() || !GetQualifiedFieldName(host, CurrentHostTable(), fieldOfRow_[std::size_t(field)])) {
    tb::SysBeep(1);
    return;
  }
  if (!AddBinding(CurrentSqlTable() + "." + name, CountedView(host))) return;
  bindings_->Select(std::int16_t(bindings_->rows() - 1));
  Enable({kRemove, kSave}, true);
  // Both lists move on to their next row, so that repeated Add pairs columns and fields in order.
  // In a list of 4 rows, row 3 has no successor: the selection is dropped and Add goes inactive.
  bool next = true;
  for (ItemList* list : {columns_, fields_}) {
    const std::int16_t following = std::int16_t(list->Selected() + 1);
    if (following < list->rows()) {
      list->Select(following);
    } else {
      list->Select(-1);
      next = false;
    }
  }
  Enable({kAdd}, next);
  Enable({kOk, kCopy}, true);
}

void DefinitionDialog::Remove() {
  const std::int16_t row = bindings_->Selected();
  if (row < 0) return;
  bindings_->DeleteRow(row);
  if (bindings_->rows() == 0) {
    Enable({kOk, kCopy, kRemove, kSave}, false);
    return;
  }
  // The selection moves to the row above; after deleting row 0 it stays at 0, which is now the
  // following binding.
  bindings_->Select(row > 0 ? std::int16_t(row - 1) : 0);
}

void DefinitionDialog::SqlTableChanged() {
  const std::int16_t chosen = PopUpValue(kSqlPopUp);
  // Choosing the current table again changes nothing, so the bindings survive it.
  if (chosen == sqlItem_) return;
  sqlItem_ = chosen;
  // Existing bindings belong to the former choice and are dropped. Refilling the field list as
  // well clears its selection, so pairing starts afresh on both sides.
  if (bindings_->rows() > 0) {
    bindings_->Clear();
    FillFields();
  }
  FillColumns();
  Enable({kOk, kCopy, kAdd, kRemove, kSave}, false);
}

void DefinitionDialog::HostTableChanged() {
  const std::int16_t chosen = PopUpValue(kHostPopUp);
  if (chosen == hostItem_) return;
  hostItem_ = chosen;
  if (bindings_->rows() > 0) {
    bindings_->Clear();
    FillColumns();
  }
  FillFields();
  Enable({kOk, kCopy, kAdd, kRemove, kSave}, false);
}

// NOWAIT only means something with FOR UPDATE: its box follows. The nowait
// flag itself keeps its value while FOR UPDATE is off.
void DefinitionDialog::ToggleForUpdate() {
  forUpdate_ = !forUpdate_;
  SetItemValue(dialog_, kForUpdate, forUpdate_ ? 1 : 0);
  SetItemValue(dialog_, kNowait, forUpdate_ && nowait_ ? 1 : 0);
  Enable({kNowait}, forUpdate_);
}

// The caller must register or dispose of the result. Host names are resolved at this moment, not
// taken over from when the rows were added.
Context* DefinitionDialog::BuildContext() const {
  static const Byte kNoName[1] = {0};
  Context* context = CreateContext(kNoName, distinct_, forUpdate_, nowait_);
  if (context == nullptr) {
    ReportError(kErrNoMemory);
    return nullptr;
  }
  for (const Binding& b : Bindings()) {
    Byte reference[kCountedStorage], host[kCountedStorage];
    SetCounted(reference, b.reference);
    SetCounted(host, b.host);
    std::int16_t table = 0, field = 0;
    ResolveFieldName(host, &table, &field);
    // Rows whose host part names no field, such as a variable name loaded from a file, are left
    // out of the context.
    if (table == 0 || field == 0) continue;
    // The count before and after tells whether BindContext took the binding: from 2 it must become
    // 3.
    const std::int16_t before = BindingCount(context->bindings);
    BindContext(context, reference, host);
    if (BindingCount(context->bindings) == before + 1) continue;
    // Refused for naming another table than the rows before it (reported:
    // 1007), or no room for the binding.
    const bool otherTable = before > 0 && BindingAt(context->bindings, 0)->hostTable != table;
    // A row for another table is skipped and the rest are still tried, whereas lack of memory
    // gives up the whole context.
    if (otherTable) continue;
    ReportError(kErrNoMemory);
    DisposeContext(context);
    return nullptr;
  }
  for (int slot = 0; slot < kClauseCount; ++slot) {
    const std::string clause(work_.View(slot));
    if (!ReplaceClause(context, ClauseSlot(slot), {reinterpret_cast<const Byte*>(clause.data()), clause.size()})) {
      ReportError(kErrNoMemory);
      DisposeContext(context);
      return nullptr;
    }
  }
  return context;
}

void DefinitionDialog::Save() {
  Context* context = BuildContext();
  if (context == nullptr) return;
  // With no name argument the save command asks for the file. The context exists only for this
  // call and is never registered.
  SaveContextFileCommand(context, nullptr);
  DisposeContext(context);
}

void DefinitionDialog::Load() {
  Context* loaded = LoadContextFile(nullptr);
  if (loaded == nullptr) return;
  auto dispose = ScopeGuard([loaded] { DisposeContext(loaded); });
  bindings_->Clear();
  const std::int16_t count = BindingCount(loaded->bindings);
  for (std::int16_t i = 0; i < count; ++i) {
    const ColumnBinding b = *BindingAt(loaded->bindings, i);
    std::string reference = CountedToString(b.sqlTableName);
    // A binding without a table name is shown as the bare column name, with no leading dot: Orders
    // and Id give Orders.Id, an empty table name gives Id.
    if (!reference.empty()) reference += '.';
    reference += CountedView(b.columnName);
    Byte host[kCountedStorage] = {0};
    if (b.hostTable != 0) GetQualifiedFieldName(host, b.hostTable, b.hostField);
    else CopyCounted(b.variableName, host);
    if (!AddBinding(reference, CountedView(host))) break;
  }
  for (int slot = 0; slot < kClauseCount; ++slot)
    if (!work_.Replace(slot, ClauseText(loaded, ClauseSlot(slot)))) ReportError(kErrNoMemory);
  forUpdate_ = loaded->forUpdate != 0;
  distinct_ = loaded->distinct != 0;
  SetItemValue(dialog_, kForUpdate, forUpdate_ ? 1 : 0);
  SetItemValue(dialog_, kDistinct, distinct_ ? 1 : 0);
  // The file's NOWAIT is taken over only together with FOR UPDATE; otherwise nowait_ keeps its
  // earlier value while its box is shown empty.
  if (forUpdate_) nowait_ = loaded->nowait != 0;
  SetItemValue(dialog_, kNowait, forUpdate_ && nowait_ ? 1 : 0);
  Enable({kNowait}, forUpdate_);
  // The pop-ups and the column and field lists stay as they were; only the buttons that depend on
  // bindings are updated. Remove stays off until a row is clicked.
  const bool any = bindings_->rows() > 0;
  Enable({kOk, kCopy, kSave}, any);
  Enable({kRemove}, false);
}

void DefinitionDialog::Copy() {
  const std::string v = AskVariableName();
  // Item 2 opens the string of the table name.
  std::string text = v + ListItem(kContextTexts, kCreateText) + EscapedHostString(CurrentSqlTable()) + "\"";
  // The three flags follow the table name in the order DISTINCT, FOR UPDATE, NOWAIT: DISTINCT
  // alone gives ;1;0;0.
  for (bool flag : {distinct_, forUpdate_, nowait_}) text += flag ? ";1" : ";0";
  text += ")\r";
  // The lines that follow are wrapped in a conditional on the variable, so the copied code does
  // not bind or set clauses when the create call leaves 0 in it.
  text += ListItem(kHostKeywords, kIfKeyword) + "(" + v + "#0)\r";
  const std::string bind = ListItem(kContextTexts, kBindText);
  for (const Binding& b : Bindings()) {
    Byte host[kCountedStorage];
    SetCounted(host, b.host);
    std::int16_t table = 0, field = 0;
    ResolveFieldName(host, &table, &field);
    if (table == 0 || field == 0) continue;
    text += bind + v + ";" + HostStringLiteral(b.reference) + ";" + HostStringLiteral(b.host) + ")\r";
  }
  const std::string setClause = ListItem(kContextTexts, kSetClauseText);
  for (int slot = 0; slot < kClauseCount; ++slot) {
    const std::string_view clause = work_.View(slot);
    if (clause.empty()) continue;
    // Clause numbers in the text count from 1, so slot 0 is written as 1; empty clauses get no
    // line.
    text += setClause + v + ";" + char('1' + slot) + ";" + HostStringLiteral(clause) + ")\r";
  }
  text += ListItem(kHostKeywords, kEndKeyword);
  // PutScrap adds to what the scrap holds, so it is emptied first.
  if (tb::ZeroScrap() != tb::noErr ||
      tb::PutScrap(std::int32_t(text.size()), tb::FourCC("TEXT"), text.data()) != tb::noErr)
    ReportError(kErrNoCodeMemory);
}

std::int32_t DefinitionDialog::Run(const Byte* sqlTable, std::int16_t hostTable) {
  InstalledMenu sqlMenu(tb::GetMenu(kSqlTableMenu), kSqlTableMenu);
  InstalledMenu hostMenu(tb::GetMenu(kHostTableMenu), kHostTableMenu);
  FillHostMenu(hostMenu.get(), hostTable);
  FillSqlMenu(sqlMenu.get(), sqlTable);
  ShownDialog shown(kDefinitionDialog);
  dialog_ = shown.get();
  if (!dialog_) {
    tb::SysBeep(1);
    return 0;
  }
  SetItemValue(dialog_, kHostPopUp, hostItem_);
  SetItemValue(dialog_, kSqlPopUp, sqlItem_);
  // Declared after the dialog, so the lists are destroyed before it.
  ItemList bindings(dialog_, kBindingItem, ItemList::Cells::kPairs);
  ItemList columns(dialog_, kColumnItem, ItemList::Cells::kPairs);
  ItemList fields(dialog_, kFieldItem, ItemList::Cells::kPairs);
  bindings_ = &bindings;
  columns_ = &columns;
  fields_ = &fields;
  if (!bindings.get() || !columns.get() || !fields.get()) return -1;
  FillColumns();
  FillFields();
  tb::Rect item, heading;
  GetItemRect(dialog_, kColumnItem, &item);
  GetItemRect(dialog_, kColumnHeading, &heading);
  // The second part of a cell starts under its heading: with the list at 20 and the heading at 150
  // the tab is 130.
  columns.SetTab(std::int16_t(heading.left - item.left));
  GetItemRect(dialog_, kFieldItem, &item);
  GetItemRect(dialog_, kFieldHeading, &heading);
  fields.SetTab(std::int16_t(heading.left - item.left));
  bindings.SetTab(std::int16_t((tb::RectWidth(bindings.get()->rView) - 16) / 2));
  Enable({kAdd, kRemove, kSave, kOk, kCopy, kNowait}, false);
  for (ItemList* l : {&bindings, &columns, &fields}) tb::LUpdate(nullptr, l->get());

  std::int16_t hit = 0;
  for (;;) {
    tb::ModalDialog(DefinitionFilter, &hit);
    if (hit == kOk || hit == kCancel || hit < 0) break;
    switch (hit) {
      case kClauses: RunClauseDialog(connection_, st_, work_); break;
      case kSave: Save(); break;
      case kLoad: Load(); break;
      case kSqlPopUp: SqlTableChanged(); break;
      case kHostPopUp: HostTableChanged(); break;
      case kColumnItem: ClickColumnsOrFields(columns); break;
      case kFieldItem: ClickColumnsOrFields(fields); break;
      case kAdd: Add(); break;
      case kBindingItem:
        bindings.Click();
        Enable({kRemove}, bindings.Selected() >= 0);
        break;
      case kRemove: Remove(); break;
      case kForUpdate: ToggleForUpdate(); break;
      case kCopy: Copy(); break;
      case kNowait:
        // Reached only while FOR UPDATE is on, since the box is inactive otherwise.
        nowait_ = !nowait_;
        SetItemValue(dialog_, kNowait, nowait_ ? 1 : 0);
        break;
      case kDistinct:
        distinct_ = !distinct_;
        SetItemValue(dialog_, kDistinct, distinct_ ? 1 : 0);
        break;
      default: break;
    }
  }
  if (hit != kOk) return 0;
  // Set before the context is built: the host's OK variable tells which button ended the dialog,
  // even when the result is -1.
  okPressed_ = true;
  Context* context = BuildContext();
  if (context == nullptr) return -1;
  const std::int32_t id = RegisterNewContext(context);
  if (id < 0) ReportError(kErrNoMemory);
  return id;
}

}  // namespace

std::string EscapedHostString(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The backslash goes out first and the character itself follows through the last branch, so
    // a"b becomes a\"b. Line breaks are replaced as a whole and never appear raw in the output.
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string HostStringLiteral(std::string_view text) { return "\"" + EscapedHostString(text) + "\""; }

std::int32_t DefineContextCommand(ConnectionRecord* connection, const Byte* sqlTable, std::int16_t hostTable) {
  std::int32_t result = -1;
  bool ok = false;
  if (StatementRecord* st = AllocateStatement(connection)) {
    // The statement is released after work and dialog are gone, since they are declared later in
    // this block.
    ScopeGuard release([st] { ReleaseStatement(st, false); });
    ClauseWork work;
    if (work.ok()) {
      DefinitionDialog dialog(connection, st, work);
      result = dialog.Run(sqlTable, hostTable);
      ok = dialog.okPressed();
    } else {
      ReportError(kErrNoMemory);
    }
  }
  SetOkVariable(ok ? 1 : 0);
  return result;
}

}  // namespace quill
