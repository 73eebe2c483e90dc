/*
 * Runs two modal dialogs, one choosing a host table with its option bits, the other an SQL table
 * from the data source's catalog. Both fill a pop-up menu first and keep a parallel list that
 * leads from the item number back to the table number or the full name. PopUpDialog then shows the
 * dialog, and the choice is read while it still exists. Item numbers count from 1 and must stay in
 * step with the parallel list, so the menu resources have to start without items. Both functions
 * end by setting the OK variable.
 */
#include "tables/table_dialogs.h"

#include <sqlext.h>

#include <cstring>

#include "errors/errors.h"
#include "host/host_values.h"
#include "odbc/driver_info.h"
#include "odbc/id_tables.h"
#include "odbc/odbc_api.h"
#include "odbc/owned.h"
#include "tables/sql_names.h"
#include "text/counted.h"
#include "toolbox/memory.h"
#include "toolbox/menus.h"
#include "toolbox/screen.h"
#include "toolbox/text.h"
#include "ui/dialog_helpers.h"

namespace quill {

namespace {

constexpr std::int16_t kOptionsDialog = 11769;
constexpr std::int16_t kHostTableMenu = 11863;
constexpr std::int16_t kTablePopUpItem = 4;
constexpr std::int16_t kFirstOptionItem = 7;   // items 7..11: option bits 0..4
constexpr std::int16_t kLastOptionItem = 11;

constexpr std::int16_t kChoiceDialog = 11774;
constexpr std::int16_t kSqlTableMenu = 11866;
constexpr std::int16_t kChoicePopUpItem = 3;
constexpr std::size_t kFullNameSlot = 64;       // one slot per menu item

// A modal dialog with its pop-up menu installed for the time it is shown: the
// menu is inserted before the dialog is created (its pop-up control finds it)
// and removed and released after the dialog is disposed.
class PopUpDialog {
 public:
  PopUpDialog(std::int16_t dialogNumber, tb::MenuHandle menu, std::int16_t menuId)
      : menu_(menu), menuId_(menuId), port_(tb::GetPort()) {
    // The menu goes in even if the dialog then cannot be created; the destructor takes it out
    // again in either case.
    if (menu_) tb::InsertMenu(menu_, tb::hierMenu);
    dialog_ = GetPluginDialog(dialogNumber);
    if (!dialog_) return;
    CenterDialog(dialog_);
    tb::SetPort(dialog_);
    tb::ShowWindow(dialog_);
  }
  ~PopUpDialog() {
    if (dialog_) tb::DisposeDialog(dialog_);
    if (menu_) {
      tb::DeleteMenu(menuId_);
      tb::DisposeMenu(menu_);
    }
    // The constructor made the dialog the current port, so the saved port has to be restored once
    // the dialog is gone.
    tb::SetPort(port_);
  }
  // A copy would dispose of the same dialog and menu a second time.
  PopUpDialog(const PopUpDialog&) = delete;
  PopUpDialog& operator=(const PopUpDialog&) = delete;
  tb::DialogPtr dialog() const { return dialog_; }

 private:
  tb::MenuHandle menu_;
  std::int16_t menuId_;
  tb::GrafPtr port_;
  tb::DialogPtr dialog_ = nullptr;
};

}  // namespace

std::int16_t TableAndOptionsDialog(std::int32_t* options) {
  tb::MenuHandle menu = tb::GetMenu(kHostTableMenu);
  // Tables with an empty name are left out of the menu; the table number of
  // each item is kept beside it so that the choice names the right table.
  std::int16_t tableOfItem[256] = {0};
  std::int16_t items = 0;
  if (menu) {
    const std::int16_t count = CountTables();
    // Items 1 to 255 fill the 256 entries of the list, whose entry 0 stays unused; further tables
    // are not offered.
    for (std::int16_t t = 1; t <= count && items < 255; ++t) {
      Byte name[kCountedStorage];
      GetTableName(t, name);
      if (name[0] == 0) continue;
      AppendLiteralMenuItem(menu, name);
      tableOfItem[++items] = t;
    }
  }
  std::int16_t table = 0;
  {
    PopUpDialog shown(kOptionsDialog, menu, kHostTableMenu);
    tb::DialogPtr d = shown.dialog();
    if (d) {
      SetItemValue(d, kTablePopUpItem, 1);
      // OK stays inactive until the pop-up has been used, and also after that when the menu has no
      // items.
      SetItemHilite(d, 1, kHiliteInactive);
      for (std::int16_t i = kFirstOptionItem; i <= kLastOptionItem; ++i) SetItemValue(d, i, 0);
      std::int16_t hit = 0;
      for (;;) {
        tb::ModalDialog(StandardFilter, &hit);
        if (hit == 1 || hit == 2) break;
        if (hit == kTablePopUpItem) {
          SetItemHilite(d, 1, items > 0 ? kHiliteActive : kHiliteInactive);
        } else if (hit >= kFirstOptionItem && hit <= kLastOptionItem) {
          tb::ControlHandle c = GetItemControl(d, hit);
          // ModalDialog only reports the click, so the check box has to be toggled here.
          SetItemValue(d, hit, c && tb::GetControlValue(c) != 0 ? 0 : 1);
        }
      }
      if (hit == 1) {
        tb::ControlHandle popUp = GetItemControl(d, kTablePopUpItem);
        const std::int16_t item = popUp ? tb::GetControlValue(popUp) : 0;
        // The range check turns a missing control or an empty menu into table 0, which the caller
        // treats as cancelled.
        table = item >= 1 && item <= items ? tableOfItem[item] : 0;
        std::int32_t bits = 0;
        for (std::int16_t i = kFirstOptionItem; i <= kLastOptionItem; ++i) {
          tb::ControlHandle c = GetItemControl(d, i);
          // Item 7 gives bit 0 and item 11 bit 4: ticking items 7 and 9 yields 1 + 4 = 5, which is
          // kCreateDropExisting with kCreateWithoutText.
          if (c && tb::GetControlValue(c) != 0) bits |= 1 << (i - kFirstOptionItem);
        }
        *options = bits;
      }
    }
  }
  SetOkVariable(table != 0 ? 1 : 0);
  return table;
}

bool TableChoiceDialog(ConnectionRecord* connection, StatementRecord* st, Byte* name) {
  name[0] = 0;
  tb::MenuHandle menu = tb::GetMenu(kSqlTableMenu);
  tb::OwnedHandle fullNames(tb::NewHandle(0));
  std::int16_t items = 0;
  if (menu && fullNames.get()) {
    tb::SetWaitCursor();
    ScopeGuard arrow([] { tb::SetArrowCursor(); });
    const std::string catalog = ListedCatalog(connection->connection);
    const SQLRETURN rc =
        !catalog.empty()
            ? OdbcTablesNamed(st->holder, reinterpret_cast<const SQLCHAR*>(catalog.data()),
                              SQLSMALLINT(catalog.size()), nullptr, 0, nullptr, 0)
            : OdbcTables(st->holder);
    if (!OdbcSucceeded(rc)) {
      ReportOdbcFailure(rc, SQL_NULL_HDBC, st->holder);
    } else {
      ScopeGuard close([st] { OdbcFreeStmt(st->holder, SQL_CLOSE); });
      while (items < 255) {
        const SQLRETURN f = OdbcFetch(st->holder);
        if (f == SQL_NO_DATA_FOUND) break;
        if (!OdbcSucceeded(f)) {
          ReportOdbcFailure(f, SQL_NULL_HDBC, st->holder);
          break;
        }
        // The buffer takes 63 bytes of the name and a terminating zero; a longer name is cut by
        // the driver call.
        char slot[kFullNameSlot] = {0};
        SQLLEN length = 0;
        if (!OdbcSucceeded(OdbcGetData(st->holder, 3, SQL_C_CHAR, slot, sizeof slot, &length)) ||
            length == SQL_NULL_DATA || slot[0] == 0)
          continue;
        const std::size_t n = std::strlen(slot);
        tb::TranslateSourceToHost(reinterpret_cast<Byte*>(slot), static_cast<tb::Size>(n));
        // The whole slot is stored, not just the text, so that the name of item 3 is found at byte
        // 2 x 64 = 128.
        BufAppendBytes(slot, sizeof slot, fullNames.get());
        // Leaving before the menu item is added keeps the item count equal to the number of stored
        // slots.
        if (tb::MemError() != tb::noErr) break;
        Byte full[kCountedStorage];
        Byte shown[kCountedStorage];
        BytesToCounted(slot, static_cast<int>(n), full);
        // Only the menu shows the shortened name. Two long names may look alike there, so the
        // choice goes by item number and returns the stored name.
        ShortMenuName(full, shown);
        AppendLiteralMenuItem(menu, shown);
        ++items;
      }
    }
  }
  bool chosen = false;
  {
    // The dialog also appears when the listing failed or was empty. The item count is then 0, so
    // that even OK chooses nothing.
    PopUpDialog shown(kChoiceDialog, menu, kSqlTableMenu);
    tb::DialogPtr d = shown.dialog();
    if (d) {
      SetItemValue(d, kChoicePopUpItem, 1);
      std::int16_t hit = 0;
      do {
        tb::ModalDialog(StandardFilter, &hit);
      } while (hit != 1 && hit != 2);
      tb::ControlHandle popUp = GetItemControl(d, kChoicePopUpItem);
      const std::int16_t item = popUp ? tb::GetControlValue(popUp) : 0;
      if (hit == 1 && item >= 1 && item <= items) {
        const char* slot = reinterpret_cast<const char*>(*fullNames.get()) +
                           std::ptrdiff_t(item - 1) * std::ptrdiff_t(kFullNameSlot);
        BytesToCounted(slot, static_cast<int>(strnlen(slot, kFullNameSlot - 1)), name);
        chosen = true;
      }
    }
  }
  SetOkVariable(chosen ? 1 : 0);
  return chosen;
}

}  // namespace quill
