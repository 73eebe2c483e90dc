// Control Manager: push buttons, check boxes, radio buttons, pop-up menu
// controls and scroll bars, drawn in the classic grey look.
//
// Status: NewControl/GetNewControl ('CNTL'), value/min/max, hilite 0/1/255,
// show/hide, move/size, FindControl, TrackControl with an action procedure
// repeated while the button is held (scroll bar arrows and page regions),
// thumb dragging, pop-up menus through PopUpMenuSelect.
#pragma once

#include <cstdint>

#include "toolbox/windows.h"

namespace tb {

struct MenuInfo;
using MenuHandle = MenuInfo*;

enum : std::int16_t {
  pushButProc = 0, checkBoxProc = 1, radioButProc = 2, useWFont = 8, scrollBarProc = 16, popupMenuProc = 1008,
};
enum : std::int16_t {
  kControlNoPart = 0, inButton = 10, inCheckBox = 11, inUpButton = 20, inDownButton = 21, inPageUp = 22,
  inPageDown = 23, inThumb = 129,
};
enum : Byte { kHiliteActive = 0, kHilitePressed = 1, kHiliteInactive = 255 };

using ControlActionProc = void (*)(ControlHandle control, std::int16_t part);
// Passed to TrackControl: use the control's own action procedure.
inline ControlActionProc UseControlAction() { return reinterpret_cast<ControlActionProc>(std::intptr_t(-1)); }

struct ControlRecord {
  ControlRecord* nextControl = nullptr;
  WindowPtr owner = nullptr;
  Rect rect;               // local to the owner
  bool visible = true;
  Byte hilite = 0;
  std::int16_t value = 0;
  std::int16_t min = 0;
  std::int16_t max = 0;
  std::int16_t procID = pushButProc;
  std::int32_t refCon = 0;
  Str255 title = {0};
  ControlActionProc action = nullptr;
  // Pop-up menu controls: the menu (from 'MENU' min at creation) and the width
  // of the title part.
  std::int16_t popupMenuID = 0;
  MenuHandle popupMenu = nullptr;
  std::int16_t popupTitleWidth = 0;
};

ControlHandle NewControl(WindowPtr w, const Rect* r, ConstStr255Param title, bool visible, std::int16_t value,
                         std::int16_t min, std::int16_t max, std::int16_t procID, std::int32_t refCon);
ControlHandle GetNewControl(std::int16_t controlID, WindowPtr w);  // nullptr when missing
void DisposeControl(ControlHandle c);
void KillControls(WindowPtr w);
void ShowControl(ControlHandle c);
void HideControl(ControlHandle c);
void DrawControls(WindowPtr w);
void Draw1Control(ControlHandle c);
void HiliteControl(ControlHandle c, std::int16_t hilite);
void MoveControl(ControlHandle c, std::int16_t h, std::int16_t v);
void SizeControl(ControlHandle c, std::int16_t width, std::int16_t height);
void SetControlValue(ControlHandle c, std::int16_t value);  // clamped to min..max
std::int16_t GetControlValue(ControlHandle c);
void SetControlMinimum(ControlHandle c, std::int16_t min);
std::int16_t GetControlMinimum(ControlHandle c);
void SetControlMaximum(ControlHandle c, std::int16_t max);
std::int16_t GetControlMaximum(ControlHandle c);
void SetControlTitle(ControlHandle c, ConstStr255Param title);
void GetControlTitle(ControlHandle c, Byte* title);
void SetControlReference(ControlHandle c, std::int32_t refCon);
std::int32_t GetControlReference(ControlHandle c);
void SetControlAction(ControlHandle c, ControlActionProc action);
ControlActionProc GetControlAction(ControlHandle c);
MenuHandle GetControlPopupMenu(ControlHandle c);
// pt local to w. Answers the part (0 for none or an inactive control).
std::int16_t FindControl(Point pt, WindowPtr w, ControlHandle* c);
std::int16_t TestControl(ControlHandle c, Point pt);
// Tracks the mouse from pt (local) until release; answers the part where it was
// released (0 when outside). Buttons: hilite while inside; check boxes and
// radios do not change their value (the caller does). Scroll bar arrows and
// pages call the action while held; the thumb moves the value on release;
// pop-ups run PopUpMenuSelect and set the value to the chosen item.
std::int16_t TrackControl(ControlHandle c, Point pt, ControlActionProc action);
void UpdateControls(WindowPtr w, RgnHandle rgn);

}  // namespace tb
