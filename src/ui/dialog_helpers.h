// What every dialog of the plug-in shares: creation with the drawing hook,
// placement of dialogs and alerts, the standard event filter, item helpers
// (active at hilite 0, inactive at 255), the yes/no question, the two-column
// list definition and the creation of text files.
#pragma once

#include <cstdint>

#include "quill/abi.h"
#include "toolbox/dialogs.h"
#include "toolbox/files.h"
#include "toolbox/lists.h"
#include "toolbox/menus.h"

namespace quill {

// Item kinds with the disable bit and the control sub-kind masked off (mask 124).
constexpr std::int16_t kItemKindMask = 124;
enum : std::int16_t { kKindControl = 4, kKindStaticText = 8, kKindEditText = 16 };
enum : std::int16_t { kHiliteActive = 0, kHiliteInactive = 255 };

// The drawing routines every plug-in dialog points at: the standard ones with
// the bit-copy routine replaced by ColorKeyBits. Refilled by GetPluginDialog.
tb::QDProcs& DrawingHook();

// Written by StandardFilter on every mouse-down and mouse-up.
struct LastClickRecord {
  tb::Point where;              // local to the dialog
  std::uint16_t modifiers = 0;
  std::uint32_t when = 0;       // tick count
};
LastClickRecord& LastClick();

// Creates dialog `templateNumber` (or templateNumber + 100 when that exists),
// invisible until shown, with the drawing hook. nullptr when there is no template.
tb::DialogPtr GetPluginDialog(std::int16_t templateNumber, void* storage = nullptr,
                              tb::WindowPtr behind = tb::InFront());
// Centred horizontally, one third of the free height below the menu bar; a
// dimension larger than the screen keeps its coordinate. Not brought to front.
void CenterDialog(tb::DialogPtr dialog);
// Moves the rectangle of alert template `alertNumber` the same way (from the
// top of the screen); a missing template is ignored.
void PlaceAlert(std::int16_t alertNumber);
// Alert 11762 with item `messageIndex` of string list 11763; true for item 1.
bool AskUser(std::int16_t messageIndex);

bool StandardFilter(tb::DialogPtr dialog, tb::EventRecord* event, std::int16_t* itemHit);
void DrawDefaultRing(tb::DialogPtr dialog);

// Item helpers; items of the wrong kind are left alone.
void GetItemRect(tb::DialogPtr dialog, std::int16_t item, tb::Rect* rect);
void InvalidateItem(tb::DialogPtr dialog, std::int16_t item);
tb::ControlHandle GetItemControl(tb::DialogPtr dialog, std::int16_t item);
bool IsItemActive(tb::DialogPtr dialog, std::int16_t item);
void SetItemHilite(tb::DialogPtr dialog, std::int16_t item, std::int16_t hilite);
bool FlashItem(tb::DialogPtr dialog, std::int16_t item);
void SetItemValue(tb::DialogPtr dialog, std::int16_t item, std::int16_t value);
void GetItemText(tb::DialogPtr dialog, std::int16_t item, Byte* text);         // counted
void SetItemText(tb::DialogPtr dialog, std::int16_t item, const Byte* text);   // counted
void* SetItemHandle(tb::DialogPtr dialog, std::int16_t item, void* handle);   // answers the previous one

// Font 3 at 9 points in the current port (double-byte: font 1 at 12).
void SetListFont();
// The highest item whose text equals `text` exactly; 0 when none or empty.
std::int16_t FindMenuItem(tb::MenuHandle menu, const Byte* text);
// Appends the name of every host table 1..CountTables whose name is not empty
// (taken literally, metacharacters included).
void FillTableMenu(tb::MenuHandle menu);
// Appends one item whose text is taken literally (names may hold menu
// metacharacters).
void AppendLiteralMenuItem(tb::MenuHandle menu, const Byte* text);
// The menu text of a table name (counted): its first 12 characters and an
// ellipsis when it is longer.
void ShortMenuName(const Byte* name, Byte* text);

// Two-column cells: list definition 11760 (register it around LNew).
constexpr std::int16_t kPairListDefID = 11760;
#pragma pack(push, 2)
struct PairListSettings {
  std::int16_t tab = 150;   // offset of the second column; each column is fitted into it
  std::uint16_t size1 = 11;
  std::uint16_t size2 = 11;
  std::uint16_t font1 = 3;
  std::uint16_t font2 = 3;
  std::int16_t reserved1 = 0;
  Byte face1 = 0;           // plain
  Byte face2 = 1;           // bold
  std::int16_t reserved2 = 0;
};
#pragma pack(pop)
static_assert(sizeof(PairListSettings) == 16);
void PairListDef(std::int16_t message, bool selected, tb::Rect* cellRect, tb::Cell cell, std::int16_t dataOffset,
                 std::int16_t dataLen, tb::ListHandle list);
PairListSettings* PairSettings(tb::ListHandle list);  // nullptr before initialisation
// Cuts a counted text so that it fits `width` in the current port's font,
// ending with the ellipsis byte when shortened (never below one character).
void FitText(Byte* text, std::int16_t width);

// The bit-copy routine of the drawing hook: magenta (32-bit) or the magenta
// colour-table entry (indexed) becomes the button-face colour, then the
// standard routine copies.
void ColorKeyBits(const tb::BitMap* srcBits, const tb::Rect* srcRect, const tb::Rect* dstRect, std::int16_t mode,
                  tb::RgnHandle maskRgn);

// Creates an empty text file of that type and creator, replacing an existing
// one (after asking when its type differs). 0, a File Manager error, or -1
// when the user refused.
tb::OSErr CreateTextFile(const Byte* name, tb::FolderRef folder, tb::OSType creator, tb::OSType type);

}  // namespace quill
