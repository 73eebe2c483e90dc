// Dialog Manager: dialogs from 'DLOG'/'DITL' templates, alerts from 'ALRT',
// the modal loop with an event filter, parameter texts, item access.
//
// Item numbers count from 1. Item kinds (the type code of GetDialogItem):
// userItem 0, ctrlItem 4 + btnCtrl 0 / chkCtrl 1 / radCtrl 2 / resCtrl 3
// ('CNTL' template, e.g. a pop-up menu), statText 8, editText 16, iconItem 32,
// picItem 64; itemDisable 128 marks an item that does not answer clicks.
// Item handles (GetDialogItem): a ControlHandle for control items, a text
// Handle (the bytes, no length) for text items, the UserItemProc for user
// items, the resource handle for icon and picture items.
//
// Status: templates, items of every kind, edit text with a selection, caret,
// typing, backspace/delete, arrows, Tab to the next edit item, select-all
// (command-A), masked entry; ^0..^3 parameter texts; ModalDialog (filter first;
// Return/Enter = default item when active; Escape and command-. = item 2 when
// active; clicks on enabled items); alerts with stages' default item and the
// stop/note/caution icons; DialogSelect for modeless use; the scripted user
// (scripted_user.h) and the headless cancel (a line on stderr).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolbox/controls.h"
#include "toolbox/events.h"
#include "toolbox/windows.h"

namespace tb {

struct DialogRecord;
using DialogPtr = DialogRecord*;

using ModalFilterProc = bool (*)(DialogPtr dialog, EventRecord* event, std::int16_t* itemHit);
using UserItemProc = void (*)(DialogPtr dialog, std::int16_t item);

enum : std::int16_t {
  userItem = 0, ctrlItem = 4, btnCtrl = 0, chkCtrl = 1, radCtrl = 2, resCtrl = 3, statText = 8, editText = 16,
  iconItem = 32, picItem = 64, itemDisable = 128,
};
enum : std::int16_t { kStopIcon = 0, kNoteIcon = 1, kCautionIcon = 2 };

struct DialogItem {
  std::int16_t type = 0;       // kind | itemDisable
  Rect rect;                   // local
  ControlHandle control = nullptr;
  Handle text = nullptr;       // text items: the bytes
  UserItemProc userProc = nullptr;
  Handle resource = nullptr;   // icon / picture
  std::int16_t resourceID = 0;
  bool hidden = false;
  bool masked = false;         // edit text: shown as bullets
};

struct DialogRecord : WindowRecord {
  std::int16_t resourceID = 0;  // the DLOG or ALRT number
  bool isAlert = false;
  std::vector<DialogItem> items;
  std::int16_t editField = 0;   // active edit item, 0 when none
  std::int16_t selStart = 0;    // selection in the active edit item
  std::int16_t selEnd = 0;
  std::int16_t defaultItem = 1;
  std::int16_t cancelItem = 2;
  bool responderRun = false;     // the scripted user has acted on it
  bool cancelPosted = false;     // headless cancel already attempted
  ~DialogRecord() override;
};

DialogPtr GetNewDialog(std::int16_t dialogID, void* storage, WindowPtr behind);  // nullptr when missing
// Builds a dialog from a DITL handle (the handle is copied).
DialogPtr NewDialog(void* storage, const Rect* bounds, ConstStr255Param title, bool visible, std::int16_t procID,
                    WindowPtr behind, bool goAway, std::int32_t refCon, Handle itemList);
void DisposeDialog(DialogPtr d);
void CloseDialog(DialogPtr d);
bool IsDialog(WindowPtr w);
DialogPtr AsDialog(WindowPtr w);  // nullptr when w is not a dialog

void ModalDialog(ModalFilterProc filter, std::int16_t* itemHit);
bool IsDialogEvent(const EventRecord* event);
// Handles an event for the front dialog; true with the item when an enabled item was hit.
bool DialogSelect(const EventRecord* event, DialogPtr* dialog, std::int16_t* itemHit);
void DrawDialog(DialogPtr d);
void UpdateDialog(DialogPtr d, RgnHandle rgn);
void DrawDialogItem(DialogPtr d, std::int16_t item);

std::int16_t CountDITL(DialogPtr d);
void GetDialogItem(DialogPtr d, std::int16_t item, std::int16_t* kind, void** handle, Rect* box);
void SetDialogItem(DialogPtr d, std::int16_t item, std::int16_t kind, void* handle, const Rect* box);
void HideDialogItem(DialogPtr d, std::int16_t item);
void ShowDialogItem(DialogPtr d, std::int16_t item);
std::int16_t FindDialogItem(DialogPtr d, Point pt);  // local point; item number, 0 when none

// Text of a text item, by item handle (classic form) or by dialog and item.
void GetDialogItemText(Handle itemHandle, Byte* text);        // counted
void SetDialogItemText(Handle itemHandle, ConstStr255Param text);
void GetItemTextOf(DialogPtr d, std::int16_t item, Byte* text);
void SetItemTextOf(DialogPtr d, std::int16_t item, ConstStr255Param text);
std::string ItemTextUtf8(DialogPtr d, std::int16_t item);
void SelectDialogItemText(DialogPtr d, std::int16_t item, std::int16_t start, std::int16_t end);
// Masked entry: the item shows one bullet per character; its text stays readable.
void SetDialogItemMasked(DialogPtr d, std::int16_t item, bool masked);

std::int16_t GetDialogDefaultItem(DialogPtr d);
void SetDialogDefaultItem(DialogPtr d, std::int16_t item);
void SetDialogCancelItem(DialogPtr d, std::int16_t item);

// Alerts. ^0..^3 in static texts are replaced by the parameter texts.
void ParamText(ConstStr255Param p0, ConstStr255Param p1, ConstStr255Param p2, ConstStr255Param p3);
void GetParamText(std::int16_t index, Byte* text);
std::int16_t Alert(std::int16_t alertID, ModalFilterProc filter);  // -1 when the template is missing
std::int16_t StopAlert(std::int16_t alertID, ModalFilterProc filter);
std::int16_t NoteAlert(std::int16_t alertID, ModalFilterProc filter);
std::int16_t CautionAlert(std::int16_t alertID, ModalFilterProc filter);
// The alert being shown (nullptr when none), e.g. for a filter that needs it.
DialogPtr CurrentAlert();

// Number of dialogs ended by the headless cancel, and the last line written.
int HeadlessCancelCount();
std::string LastHeadlessCancelLine();

}  // namespace tb
