// Internal seams between the user-interface managers.
#pragma once

#include <cairo.h>

#include "toolbox/dialogs.h"
#include "toolbox/events.h"
#include "toolbox/windows.h"

namespace tb::uii {

// windows.cpp
void InitWindowRecord(WindowPtr w, const Rect* bounds, ConstStr255Param title, bool visible, std::int16_t procID,
                      WindowPtr behind, bool goAway, std::int32_t refCon);
void ReleaseWindowRecord(WindowPtr w);  // unlinks, releases controls and the port; does not delete
void FrameInsets(std::int16_t procID, int* top, int* left, int* bottom, int* right);
void DrawWindowFrameInto(cairo_t* cr, WindowPtr w);
bool TakeActivateEvent(EventRecord* ev);
bool TakeUpdateEvent(EventRecord* ev);
bool AnyPortDirty();
void ClearDirty();
// The window's content colour (dialogs: the button face colour).
RGBColor WindowBackground(WindowPtr w);

// events.cpp
void QueueEvent(const EventRecord& ev, int holdPolls = -1);
void QueueFront(const EventRecord& ev);
// Synthetic moves of a held mouse: osEvt with this message in the high byte.
constexpr std::uintptr_t kMouseMovedMessage = 0xFA;
bool IsMouseMove(const EventRecord& ev);
bool QueueEmpty();
void NoteMouseMoved(Point global);
// The button is held by a scripted gesture for a number of polls.
bool SyntheticHold();
void NoteButton(bool down);
void SetKeyModifiers(std::uint16_t mods);

// screen.cpp
void EnsureScreen();
cairo_surface_t* ComposeScreen();
void PresentIfDirty();
bool X11Active();
bool X11WaitForEvent(int milliseconds);  // true when an X event is pending

// menus.cpp: the menu being shown by MenuSelect / PopUpMenuSelect, if any.
bool MenuOpen();

// controls.cpp
void ReleaseControls(WindowPtr w);
bool IsLiveControl(ControlHandle c);

// dialogs.cpp
void DrawDialogContents(DialogPtr d);

}  // namespace tb::uii
