// The virtual desktop: composition of windows and menu bar, the headless and
// X11 backends, screenshots and cursors.
#include "toolbox/screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "qd_internal.h"
#include "toolbox/menus.h"
#include "ui_internal.h"

namespace tb {
namespace {

// Keeps one off-screen desktop bitmap and, while an X display is connected, a window that shows
// it. EnsureScreen sets up the size, port, regions and backend once, on first need. ComposeScreen
// paints the whole picture into the bitmap, and screenshots, pixel reads and X11 presentation
// start from it, so both backends show the same image. PumpScreenEvents works in the other
// direction, turning X events into toolbox events. The parts share this state, in which a non-null
// dpy marks X11 as connected.
struct ScreenState {
  bool initialised = false;
  std::int16_t width = 1024;
  std::int16_t height = 768;
  ScreenBackend backend = ScreenBackend::kHeadless;
  cairo_surface_t* desktop = nullptr;
  GrafPort wmgr;
  Region gray;
  std::int16_t cursor = kArrowCursor;
  Display* dpy = nullptr;
  ::Window win = 0;
  GC gc = nullptr;
  std::set<unsigned> keysDown;
};

ScreenState& S() {
  static ScreenState s;
  return s;
}

// Rebuilds what depends on width and height, so those must be set first. The two port regions are
// allocated once and then reused, while the bitmap is replaced, which makes a surface pointer
// obtained earlier from ComposeScreen invalid.
void ResetGeometry() {
  ScreenState& s = S();
  s.wmgr.portKind = PortKind::kScreen;
  s.wmgr.portRect = {0, 0, s.height, s.width};
  s.wmgr.globalOrigin = {0, 0};
  if (!s.wmgr.visRgn) s.wmgr.visRgn = NewRgn();
  if (!s.wmgr.clipRgn) s.wmgr.clipRgn = NewRgn();
  RectRgn(s.wmgr.visRgn, &s.wmgr.portRect);
  RectRgn(s.wmgr.clipRgn, &s.wmgr.portRect);
  Rect below{GetMBarHeight(), 0, s.height, s.width};
  RectRgn(&s.gray, &s.wmgr.portRect);
  (void)below;
  if (s.desktop) cairo_surface_destroy(s.desktop);
  s.desktop = cairo_image_surface_create(CAIRO_FORMAT_RGB24, s.width, s.height);
}

// The graphics context and window go before the connection they belong to. Clearing the fields
// makes a second call harmless and lets the dpy tests elsewhere see that X11 is gone.
void CloseX11() {
  ScreenState& s = S();
  if (!s.dpy) return;
  if (s.gc) XFreeGC(s.dpy, s.gc);
  if (s.win) XDestroyWindow(s.dpy, s.win);
  XCloseDisplay(s.dpy);
  s.dpy = nullptr;
  s.win = 0;
  s.gc = nullptr;
}

// An earlier connection is closed first, so at most one is open. A null display lets Xlib use the
// DISPLAY variable.
bool OpenX11(const char* display) {
  ScreenState& s = S();
  CloseX11();
  s.dpy = XOpenDisplay(display);
  if (!s.dpy) return false;
  int scr = DefaultScreen(s.dpy);
  s.win = XCreateSimpleWindow(s.dpy, RootWindow(s.dpy, scr), 0, 0, unsigned(s.width), unsigned(s.height), 0,
                              BlackPixel(s.dpy, scr), WhitePixel(s.dpy, scr));
  XStoreName(s.dpy, s.win, "Quill desktop");
  XSelectInput(s.dpy, s.win,
               ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask);
  Bool supported = False;
  // With detectable auto-repeat a held key sends repeated presses without releases between them.
  // PumpScreenEvents needs that to tell autoKey from keyDown.
  XkbSetDetectableAutoRepeat(s.dpy, True, &supported);
  s.gc = XCreateGC(s.dpy, s.win, 0, nullptr);
  XMapWindow(s.dpy, s.win);
  XFlush(s.dpy);
  return true;
}

// Control plays the part of the command key and Mod1 that of option, so Shift with Control gives
// shiftKey | cmdKey.
std::uint16_t ModsOf(unsigned state) {
  std::uint16_t m = 0;
  if (state & ShiftMask) m |= shiftKey;
  if (state & ControlMask) m |= cmdKey;
  if (state & Mod1Mask) m |= optionKey;
  if (state & LockMask) m |= alphaLock;
  if (state & Button1Mask) m |= btnState;
  return m;
}

void Present() {
  ScreenState& s = S();
  if (!s.dpy || !s.win) return;
  cairo_surface_t* img = uii::ComposeScreen();
  cairo_surface_flush(img);
  int scr = DefaultScreen(s.dpy);
  // The XImage borrows the cairo pixels without copying, so it must use cairo's own stride as its
  // bytes per line.
  XImage* xi = XCreateImage(s.dpy, DefaultVisual(s.dpy, scr), unsigned(DefaultDepth(s.dpy, scr)), ZPixmap, 0,
                            reinterpret_cast<char*>(cairo_image_surface_get_data(img)), unsigned(s.width),
                            unsigned(s.height), 32, cairo_image_surface_get_stride(img));
  if (!xi) return;
  XPutImage(s.dpy, s.win, s.gc, xi, 0, 0, 0, 0, unsigned(s.width), unsigned(s.height));
  // XDestroyImage would also free the data, but the desktop surface owns that buffer, so the
  // pointer is detached first.
  xi->data = nullptr;
  XDestroyImage(xi);
  XFlush(s.dpy);
}

}  // namespace

namespace uii {

void EnsureScreen() {
  ScreenState& s = S();
  if (s.initialised) return;
  // Set before the work starts, so a nested call during setup returns at once.
  s.initialised = true;
  if (const char* env = std::getenv("QUILL_SCREEN")) {
    int w = 0, h = 0;
    // "1280x800" is accepted; "200x800" fails the minimum width and leaves 1024 by 768. The upper
    // limit also keeps both values within 16 bits.
    if (std::sscanf(env, "%dx%d", &w, &h) == 2 && w >= 320 && h >= 240 && w <= 8192 && h <= 8192) {
      s.width = std::int16_t(w);
      s.height = std::int16_t(h);
    }
  }
  ResetGeometry();
  const char* headless = std::getenv("QUILL_HEADLESS");
  const char* display = std::getenv("DISPLAY");
  // An unset or empty DISPLAY, or QUILL_HEADLESS equal to exactly "1", keeps the headless backend.
  // So does a failed connection.
  if (display && *display && !(headless && std::strcmp(headless, "1") == 0)) {
    if (OpenX11(nullptr)) s.backend = ScreenBackend::kX11;
  }
}

// Repaints everything on each call. The returned surface still belongs to the screen state:
// callers must not destroy it or keep it across a size change.
cairo_surface_t* ComposeScreen() {
  EnsureScreen();
  ScreenState& s = S();
  cairo_t* cr = cairo_create(s.desktop);
  // Desktop.
  cairo_set_source_rgb(cr, 0.40, 0.45, 0.60);
  cairo_paint(cr);
  // Windows, back to front.
  std::vector<WindowPtr> order;
  // The window list runs front to back. It is gathered and then walked in reverse so that nearer
  // windows paint over farther ones.
  for (WindowPtr w = FirstWindow(); w; w = w->nextWindow) order.push_back(w);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    WindowPtr w = *it;
    if (!w->visible) continue;
    DrawWindowFrameInto(cr, w);
    if (w->surface) {
      Rect content;
      GetWindowContentRect(w, &content);
      // The clip holds the window's pixels inside its content area, and save and restore stop it
      // from affecting the next window.
      cairo_save(cr);
      cairo_rectangle(cr, content.left, content.top, RectWidth(content), RectHeight(content));
      cairo_clip(cr);
      cairo_surface_flush(static_cast<cairo_surface_t*>(w->surface));
      cairo_set_source_surface(cr, static_cast<cairo_surface_t*>(w->surface), content.left, content.top);
      cairo_paint(cr);
      cairo_restore(cr);
    }
  }
  DrawMenuBarInto(cr, s.width);
  DrawOpenMenuInto(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s.desktop);
  ClearDirty();
  return s.desktop;
}

void PresentIfDirty() {
  if (!S().dpy) return;
  if (AnyPortDirty()) Present();
}

bool X11Active() { return S().dpy != nullptr; }

bool X11WaitForEvent(int milliseconds) {
  ScreenState& s = S();
  if (!s.dpy) return false;
  // Xlib may already have read events into its own queue, where poll on the socket would not
  // notice them, so the queue is checked before sleeping.
  if (XPending(s.dpy)) return true;
  pollfd pfd{ConnectionNumber(s.dpy), POLLIN, 0};
  poll(&pfd, 1, milliseconds);
  // Checked again because a readable socket does not guarantee a complete event, and poll may
  // simply have timed out.
  return XPending(s.dpy) > 0;
}

}  // namespace uii

OSErr SetScreenBackend(ScreenBackend backend, const char* display) {
  // Setup runs first; otherwise a later first use would choose a backend from the environment and
  // override this choice.
  uii::EnsureScreen();
  ScreenState& s = S();
  if (backend == ScreenBackend::kHeadless) {
    CloseX11();
    s.backend = ScreenBackend::kHeadless;
    return noErr;
  }
  if (!OpenX11(display)) return -1;
  s.backend = ScreenBackend::kX11;
  Present();
  return noErr;
}

ScreenBackend CurrentScreenBackend() {
  uii::EnsureScreen();
  return S().backend;
}
bool IsHeadless() { return CurrentScreenBackend() == ScreenBackend::kHeadless; }

Rect ScreenBounds() {
  uii::EnsureScreen();
  return S().wmgr.portRect;
}

// The new size is stored before ResetGeometry reads it. The X window is then resized to match the
// new bitmap.
void SetScreenSize(std::int16_t width, std::int16_t height) {
  uii::EnsureScreen();
  ScreenState& s = S();
  s.width = width;
  s.height = height;
  ResetGeometry();
  if (s.dpy) XResizeWindow(s.dpy, s.win, unsigned(width), unsigned(height));
}

// Points into the static state, so the address stays the same across size changes and callers must
// not dispose of it.
GrafPtr GetWMgrPort() {
  uii::EnsureScreen();
  return &S().wmgr;
}

RgnHandle GetGrayRgn() {
  uii::EnsureScreen();
  return &S().gray;
}

void RedrawScreen() {
  uii::EnsureScreen();
  if (S().dpy)
    Present();
  else
    uii::ComposeScreen();
}

OSErr Screenshot(const char* path) {
  cairo_surface_t* img = uii::ComposeScreen();
  return cairo_surface_write_to_png(img, path) == CAIRO_STATUS_SUCCESS ? noErr : ioErr;
}

// Composes first, so the value reflects current window contents. Points outside the screen give 0,
// the same as black. At 1024 wide the stride is 4096, so h 10, v 2 reads at byte 2 * 4096 + 10 * 4
// = 8232; the mask drops the unused top byte.
std::uint32_t ScreenPixel(std::int16_t h, std::int16_t v) {
  cairo_surface_t* img = uii::ComposeScreen();
  if (h < 0 || v < 0 || h >= S().width || v >= S().height) return 0;
  std::uint32_t px;
  std::memcpy(&px, cairo_image_surface_get_data(img) + v * cairo_image_surface_get_stride(img) + h * 4, 4);
  return px & 0xFFFFFF;
}

void InitCursor() { SetCursorID(kArrowCursor); }
// Without an X window only the number is remembered. With one, kWatchCursor shows the watch and
// other ids show the arrow.
void SetCursorID(std::int16_t id) {
  S().cursor = id;
  ScreenState& s = S();
  if (s.dpy && s.win) {
    static Cursor arrow = 0, watch = 0;
    if (!arrow) arrow = XCreateFontCursor(s.dpy, 68 /* XC_left_ptr */);
    if (!watch) watch = XCreateFontCursor(s.dpy, 150 /* XC_watch */);
    XDefineCursor(s.dpy, s.win, id == kWatchCursor ? watch : arrow);
    XFlush(s.dpy);
  }
}
void SetWaitCursor() { SetCursorID(kWatchCursor); }
void SetArrowCursor() { SetCursorID(kArrowCursor); }
std::int16_t CurrentCursor() { return S().cursor; }

unsigned long X11WindowId() {
  uii::EnsureScreen();
  return S().win;
}

void PumpScreenEvents() {
  uii::EnsureScreen();
  ScreenState& s = S();
  if (!s.dpy) return;
  uii::PresentIfDirty();
  while (XPending(s.dpy)) {
    XEvent xe;
    XNextEvent(s.dpy, &xe);
    EventRecord ev;
    ev.when = TickCount();
    switch (xe.type) {
      case Expose:
        // Count tells how many Expose events of the same series follow, so only the last one
        // triggers a repaint.
        if (xe.xexpose.count == 0) Present();
        break;
      case MotionNotify:
        // Motion updates the tracked position and modifiers without queueing an event. X gives x
        // then y, while Point takes the vertical value first.
        uii::NoteMouseMoved({std::int16_t(xe.xmotion.y), std::int16_t(xe.xmotion.x)});
        uii::SetKeyModifiers(ModsOf(xe.xmotion.state));
        break;
      case ButtonPress:
      case ButtonRelease:
        // Other buttons, including the wheel, which X reports as buttons, are ignored.
        if (xe.xbutton.button != Button1) break;
        ev.what = xe.type == ButtonPress ? mouseDown : mouseUp;
        ev.where = {std::int16_t(xe.xbutton.y), std::int16_t(xe.xbutton.x)};
        ev.modifiers = ModsOf(xe.xbutton.state);
        uii::NoteMouseMoved(ev.where);
        uii::NoteButton(xe.type == ButtonPress);
        uii::QueueEvent(ev);
        break;
      case KeyPress:
      case KeyRelease: {
        char buf[8] = {0};
        KeySym sym = 0;
        int n = XLookupString(&xe.xkey, buf, sizeof buf, &sym, nullptr);
        Byte ch = n > 0 ? Byte(buf[0]) : 0;
        // Named keys are chosen by symbol, since keys such as the arrows yield no text from
        // XLookupString.
        switch (sym) {
          case XK_Return: ch = kReturnChar; break;
          case XK_KP_Enter: ch = kEnterChar; break;
          case XK_BackSpace: ch = kBackspaceChar; break;
          case XK_Tab: ch = kTabChar; break;
          case XK_Escape: ch = kEscapeChar; break;
          case XK_Left: ch = kLeftArrowChar; break;
          case XK_Right: ch = kRightArrowChar; break;
          case XK_Up: ch = kUpArrowChar; break;
          case XK_Down: ch = kDownArrowChar; break;
          case XK_Delete: ch = kDeleteChar; break;
          case XK_F1: case XK_Help: ch = kFunctionKeyChar; break;
          default: break;
        }
        // With the control key, XLookupString gives control codes; keep the letter.
        if ((xe.xkey.state & ControlMask) && n > 0 && Byte(buf[0]) < 0x20 && sym >= 0x20 && sym < 0x7F)
          ch = Byte(sym);
        if (sym == XK_period) ch = '.';
        // Keys with no character, such as Shift alone, queue nothing.
        if (ch == 0) break;
        unsigned code = xe.xkey.keycode;
        if (xe.type == KeyPress) {
          // Tracked by key code rather than character, so a release still matches its press if
          // Shift changed meanwhile.
          ev.what = s.keysDown.count(code) ? autoKey : keyDown;
          s.keysDown.insert(code);
        } else {
          ev.what = keyUp;
          s.keysDown.erase(code);
        }
        // The character is in the low byte and the key code in the next: 'a' (0x61) on key code 38
        // (0x26) gives 0x2661.
        ev.message = ch | (std::uint32_t(code & 0xFF) << 8);
        ev.modifiers = ModsOf(xe.xkey.state);
        ev.where = {std::int16_t(xe.xkey.y), std::int16_t(xe.xkey.x)};
        uii::SetKeyModifiers(ev.modifiers);
        uii::QueueEvent(ev);
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace tb
