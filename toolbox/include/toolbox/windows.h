// Window Manager: document windows and dialog boxes on the virtual desktop.
//
// Status: windows from 'WIND' templates or NewWindow, a front-to-back list,
// show/hide, select (with activate events), move, size, zoom, drag, grow with
// a size box, close box, FindWindow parts, update regions and update events,
// invalidation, titles, reference constants, window kinds.
// A window is also its own graphics port (local coordinates: portRect starts
// at 0, 0; the content lies at the window's global position).
#pragma once

#include <cstdint>

#include "toolbox/quickdraw.h"

namespace tb {

struct ControlRecord;
using ControlHandle = ControlRecord*;

enum : std::int16_t {
  documentProc = 0, dBoxProc = 1, plainDBox = 2, altDBoxProc = 3, noGrowDocProc = 4, movableDBoxProc = 5,
  zoomDocProc = 8, zoomNoGrow = 12, rDocProc = 16,
};
enum : std::int16_t { dialogKind = 2, userKind = 8 };
enum : std::int16_t {
  inDesk = 0, inMenuBar = 1, inSysWindow = 2, inContent = 3, inDrag = 4, inGrow = 5, inGoAway = 6, inZoomIn = 7,
  inZoomOut = 8,
};

struct WindowRecord : GrafPort {
  std::int16_t windowKind = userKind;
  bool visible = false;
  bool hilited = false;
  bool goAwayFlag = false;
  bool zoomed = false;
  std::int16_t procID = documentProc;
  RgnHandle updateRgn = nullptr;  // local coordinates
  Str255 title = {0};
  ControlHandle controlList = nullptr;
  std::int32_t refCon = 0;
  Rect userState;  // global content rectangle before zooming
  Rect stdState;   // global content rectangle when zoomed
  WindowRecord* nextWindow = nullptr;
  ~WindowRecord() override;
};
using WindowPtr = WindowRecord*;

// `behind` -1 (InFront()) puts the window in front of all others, nullptr behind all.
inline WindowPtr InFront() { return reinterpret_cast<WindowPtr>(std::intptr_t(-1)); }

// bounds: the content rectangle in global coordinates.
WindowPtr NewWindow(void* storage, const Rect* bounds, ConstStr255Param title, bool visible, std::int16_t procID,
                    WindowPtr behind, bool goAwayFlag, std::int32_t refCon);
WindowPtr GetNewWindow(std::int16_t windowID, void* storage, WindowPtr behind);  // nullptr when missing
void DisposeWindow(WindowPtr w);
void ShowWindow(WindowPtr w);
void HideWindow(WindowPtr w);
void SelectWindow(WindowPtr w);
void BringToFront(WindowPtr w);
void SendBehind(WindowPtr w, WindowPtr behind);
WindowPtr FrontWindow();  // the front visible window
WindowPtr FirstWindow();  // head of the window list (front to back), visible or not
bool IsLiveWindow(WindowPtr w);
void HiliteWindow(WindowPtr w, bool hilite);
void MoveWindow(WindowPtr w, std::int16_t h, std::int16_t v, bool front);  // content top-left, global
void SizeWindow(WindowPtr w, std::int16_t width, std::int16_t height, bool update);
void ZoomWindow(WindowPtr w, std::int16_t part, bool front);
void DragWindow(WindowPtr w, Point startPt, const Rect* bounds);
// Answers the new size (high word height, low word width), 0 when unchanged.
std::int32_t GrowWindow(WindowPtr w, Point startPt, const Rect* sizeRect);
bool TrackGoAway(WindowPtr w, Point pt);
bool TrackBox(WindowPtr w, Point pt, std::int16_t part);
std::int16_t FindWindow(Point pt, WindowPtr* w);
void SetWTitle(WindowPtr w, ConstStr255Param title);
void GetWTitle(WindowPtr w, Byte* title);
void SetWRefCon(WindowPtr w, std::int32_t refCon);
std::int32_t GetWRefCon(WindowPtr w);
std::int16_t GetWindowKind(WindowPtr w);
void SetWindowKind(WindowPtr w, std::int16_t kind);
// Content rectangle in global coordinates; structure = content + frame.
void GetWindowContentRect(WindowPtr w, Rect* r);
void GetWindowStructureRect(WindowPtr w, Rect* r);

// Updates. Rectangles and regions in the current port's local coordinates.
void InvalRect(const Rect* r);
void InvalRgn(RgnHandle rgn);
void ValidRect(const Rect* r);
void ValidRgn(RgnHandle rgn);
void InvalWindowRect(WindowPtr w, const Rect* r);
void BeginUpdate(WindowPtr w);
void EndUpdate(WindowPtr w);
void DrawGrowIcon(WindowPtr w);

// Window frame metrics.
constexpr std::int16_t kTitleBarHeight = 19;

}  // namespace tb
