// The screen: a virtual desktop (default 1024x768, QUILL_SCREEN=WxH) with a
// menu bar, composed of the windows from back to front.
//
// Backends: headless (default; nothing is shown) and X11 (when DISPLAY is set
// and QUILL_HEADLESS is not 1, or when selected explicitly): one real X window
// shows the desktop, its mouse and keys feed the event queue.
#pragma once

#include <cstdint>
#include <string>

#include "toolbox/quickdraw.h"

namespace tb {

enum class ScreenBackend { kHeadless, kX11 };

// Selects the backend (display: an X display name, nullptr for $DISPLAY).
// Answers noErr, or -1 when the X display cannot be opened (headless stays).
OSErr SetScreenBackend(ScreenBackend backend, const char* display = nullptr);
ScreenBackend CurrentScreenBackend();
bool IsHeadless();

Rect ScreenBounds();
void SetScreenSize(std::int16_t width, std::int16_t height);
GrafPtr GetWMgrPort();  // the whole screen; its portRect is the screen bounds
RgnHandle GetGrayRgn(); // the desktop region (the union of the screens)

// Composes the desktop and, with X11, shows it.
void RedrawScreen();
// Writes the composed desktop as PNG. noErr, or ioErr.
OSErr Screenshot(const char* path);
// The composed desktop pixel at a global point, as 0x00RRGGBB (for tests).
std::uint32_t ScreenPixel(std::int16_t h, std::int16_t v);

// Cursors.
enum : std::int16_t { kArrowCursor = 0, kIBeamCursor = 1, kWatchCursor = 4 };
void InitCursor();
void SetCursorID(std::int16_t id);
void SetWaitCursor();
void SetArrowCursor();
std::int16_t CurrentCursor();

// X11 backend, for tests and the event pump.
unsigned long X11WindowId();  // 0 in headless mode
void PumpScreenEvents();      // takes pending X events into the event queue

}  // namespace tb
