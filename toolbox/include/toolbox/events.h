// Event Manager: one event queue fed by the screen backend (X11) and by the
// scripted user; update and activate events are generated from the windows.
//
// Status: queue, masks, GetNextEvent/WaitNextEvent/EventAvail, PostEvent,
// FlushEvents, tick count (60 Hz, from the monotonic clock), mouse state for
// tracking loops, modifiers, key/auto-key/mouse events, double-click time,
// the system beep (counted, for tests). WaitNextEvent calls the host's event
// wait hook (scheduler.h) every time it waits.
#pragma once

#include <cstdint>

#include "toolbox/quickdraw.h"

namespace tb {

struct EventRecord {
  std::uint16_t what = 0;
  std::uintptr_t message = 0;  // char and key code; a WindowPtr for update/activate events
  std::uint32_t when = 0;
  Point where;              // global
  std::uint16_t modifiers = 0;
};

enum : std::uint16_t {
  nullEvent = 0, mouseDown = 1, mouseUp = 2, keyDown = 3, keyUp = 4, autoKey = 5,
  updateEvt = 6, diskEvt = 7, activateEvt = 8, osEvt = 15,
};
enum : std::uint16_t {
  mDownMask = 1 << mouseDown, mUpMask = 1 << mouseUp, keyDownMask = 1 << keyDown, keyUpMask = 1 << keyUp,
  autoKeyMask = 1 << autoKey, updateMask = 1 << updateEvt, activMask = 1 << activateEvt,
  osMask = std::uint16_t(1u << osEvt), everyEvent = 0xFFFF,
};
// Modifier bits.
enum : std::uint16_t {
  activeFlag = 1, btnState = 128, cmdKey = 256, shiftKey = 512, alphaLock = 1024, optionKey = 2048, controlKey = 4096,
};
constexpr std::uintptr_t charCodeMask = 0x000000FF;
constexpr std::uintptr_t keyCodeMask = 0x0000FF00;

// Character codes the managers act on.
enum : Byte {
  kEnterChar = 3, kBackspaceChar = 8, kTabChar = 9, kReturnChar = 13, kFunctionKeyChar = 16, kEscapeChar = 27,
  kLeftArrowChar = 28, kRightArrowChar = 29, kUpArrowChar = 30, kDownArrowChar = 31, kDeleteChar = 127,
};

bool GetNextEvent(std::uint16_t mask, EventRecord* event);
// Waits at most `sleep` ticks for an event of the mask (in headless mode a
// wait without any source of events is cut to two ticks). Calls the event
// wait hook while waiting. Returns false for a null event.
bool WaitNextEvent(std::uint16_t mask, EventRecord* event, std::uint32_t sleep, RgnHandle mouseRgn = nullptr);
bool EventAvail(std::uint16_t mask, EventRecord* event);
OSErr PostEvent(std::uint16_t what, std::uintptr_t message);
// The window of an update or activate event.
inline struct WindowRecord* EventWindow(const EventRecord& e) { return reinterpret_cast<struct WindowRecord*>(e.message); }
// Posts a complete record (where and modifiers as given; when = now unless set).
OSErr PostEventRecord(const EventRecord& event);
void FlushEvents(std::uint16_t mask, std::uint16_t stopMask);

std::uint32_t TickCount();
void Delay(std::uint32_t ticks, std::uint32_t* finalTicks = nullptr);
std::uint32_t GetDblTime();    // 30 ticks
std::uint32_t GetCaretTime();  // 30 ticks

// Mouse state, for tracking loops. GetMouse answers in the current port's
// local coordinates.
void GetMouse(Point* pt);
bool Button();
bool StillDown();      // the button is still down since the last mouse-down
bool WaitMouseUp();    // like StillDown, but takes the mouse-up event when released
// Tracking step: true while the button is held (where = the global mouse
// position); false once released (where = the release point; the mouse-up is taken).
bool TrackMouse(Point* where);
std::uint16_t GetCurrentModifiers();
// When of the last mouse-down taken from the queue (for double-click checks).
std::uint32_t LastMouseDownWhen();

// System beep. The count is for tests.
void SysBeep(std::int16_t duration);
int BeepCount();

}  // namespace tb
