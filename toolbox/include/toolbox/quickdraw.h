// QuickDraw on Cairo: graphics ports, rectangles, regions (rectangle sets),
// pen and patterns, lines, text by font number/size/face (Pango), colours and
// pixel maps.
//
// Status: ports, rectangles, round rectangles, ovals, regions, clipping, pen,
// patterns (8x8, drawn as Cairo pattern surfaces), lines, text drawing and
// measuring (every face: outline and shadow as hollow letters), RGB colours, CopyBits of bit maps and 32/16/8-bit pixel maps,
// pictures of the 'PICT' form documented in docs/ui.md. Transfer modes: copy,
// or, xor (invert), bic; arithmetic modes are not implemented.
//
// Coordinates are local to the current port: the port's portRect top-left is
// the first pixel of its backing surface. Each window has its own surface; the
// screen (screen.h) composes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolbox/types.h"

namespace tb {

struct Point {
  std::int16_t v = 0;
  std::int16_t h = 0;
};
struct Rect {
  std::int16_t top = 0;
  std::int16_t left = 0;
  std::int16_t bottom = 0;
  std::int16_t right = 0;
};
struct RGBColor {
  std::uint16_t red = 0;
  std::uint16_t green = 0;
  std::uint16_t blue = 0;
};
struct Pattern {
  Byte pat[8];
};

inline constexpr Pattern kBlackPat = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
inline constexpr Pattern kWhitePat = {{0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr Pattern kGrayPat = {{0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}};
inline constexpr Pattern kLtGrayPat = {{0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22}};
inline constexpr Pattern kDkGrayPat = {{0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD}};

// Regions are sets of non-overlapping rectangles.
struct Region {
  std::vector<Rect> rects;
};
using RgnHandle = Region*;

struct PenState {
  Point pnLoc;
  Point pnSize{1, 1};
  std::int16_t pnMode = 8;  // patCopy
  Pattern pnPat = kBlackPat;
};

struct FontInfo {
  std::int16_t ascent = 0;
  std::int16_t descent = 0;
  std::int16_t widMax = 0;
  std::int16_t leading = 0;
};

using Style = Byte;
enum : Style { normal = 0, bold = 1, italic = 2, underline = 4, outline = 8, shadow = 16, condense = 32, extend = 64 };

// Transfer modes.
enum : std::int16_t {
  srcCopy = 0, srcOr = 1, srcXor = 2, srcBic = 3,
  patCopy = 8, patOr = 9, patXor = 10, patBic = 11, notPatCopy = 12,
};

// Font numbers.
enum : std::int16_t { systemFont = 0, applFont = 1, kFontGeneva = 3, kFontMonaco = 4, kFontTimes = 20, kFontHelvetica = 21, kFontCourier = 22 };

// Bit maps and pixel maps. A PixMap starts like a BitMap; the top two bits of
// rowBytes are 10 for a pixel map (rowBytes & 0x3FFF is the row length).
struct BitMap {
  Ptr baseAddr = nullptr;
  std::int16_t rowBytes = 0;
  Rect bounds;
};
struct ColorSpec {
  std::int16_t value = 0;
  RGBColor rgb;
};
struct ColorTable {
  std::int32_t ctSeed = 0;
  std::int16_t ctFlags = 0;
  std::int16_t ctSize = -1;  // number of entries - 1
  ColorSpec ctTable[256];
};
struct PixMap {
  Ptr baseAddr = nullptr;
  std::int16_t rowBytes = 0;  // | 0x8000
  Rect bounds;
  std::int16_t pixelSize = 32;  // 32: 0x00RRGGBB words (native order); 16: xRRRRRGGGGGBBBBB; 8/4/2/1: indexed
  ColorTable* pmTable = nullptr;  // for indexed pixels
};
constexpr std::int16_t kPixMapFlag = std::int16_t(0x8000);

// Pictures ('PICT'): picSize, picFrame, then pixel data (docs/ui.md).
struct Picture {
  std::int16_t picSize;
  Rect picFrame;
};
using PicHandle = Handle;

// The drawing routines of a port. When a port's grafProcs is set, drawing of
// that kind goes through it; the standard routines are the Std* functions.
struct GrafPort;
using GrafPtr = GrafPort*;
struct QDProcs {
  void (*textProc)(std::int16_t byteCount, const void* text, Point numer, Point denom) = nullptr;
  void (*lineProc)(Point newPt) = nullptr;
  void (*rectProc)(std::int16_t verb, const Rect* r) = nullptr;
  void (*rRectProc)(std::int16_t verb, const Rect* r, std::int16_t ovalWidth, std::int16_t ovalHeight) = nullptr;
  void (*ovalProc)(std::int16_t verb, const Rect* r) = nullptr;
  void (*arcProc)(std::int16_t verb, const Rect* r, std::int16_t startAngle, std::int16_t arcAngle) = nullptr;
  void (*polyProc)(std::int16_t verb, void* poly) = nullptr;
  void (*rgnProc)(std::int16_t verb, RgnHandle rgn) = nullptr;
  void (*bitsProc)(const BitMap* srcBits, const Rect* srcRect, const Rect* dstRect, std::int16_t mode, RgnHandle maskRgn) = nullptr;
  void (*commentProc)(std::int16_t kind, std::int16_t dataSize, Handle dataHandle) = nullptr;
  std::int16_t (*txMeasProc)(std::int16_t byteCount, const void* text, Point* numer, Point* denom, FontInfo* info) = nullptr;
  void (*getPicProc)(void* data, std::int16_t byteCount) = nullptr;
  void (*putPicProc)(const void* data, std::int16_t byteCount) = nullptr;
};
// Verbs of the shape routines.
enum : std::int16_t { kFrame = 0, kPaint = 1, kErase = 2, kInvert = 3, kFill = 4 };
void SetStdProcs(QDProcs* procs);
void StdText(std::int16_t byteCount, const void* text, Point numer, Point denom);
void StdLine(Point newPt);
void StdRect(std::int16_t verb, const Rect* r);
void StdRRect(std::int16_t verb, const Rect* r, std::int16_t ovalWidth, std::int16_t ovalHeight);
void StdOval(std::int16_t verb, const Rect* r);
void StdRgn(std::int16_t verb, RgnHandle rgn);
void StdBits(const BitMap* srcBits, const Rect* srcRect, const Rect* dstRect, std::int16_t mode, RgnHandle maskRgn);

enum class PortKind : std::uint8_t { kOffscreen, kWindow, kScreen, kPrint };

struct GrafPort {
  virtual ~GrafPort();
  PortKind portKind = PortKind::kOffscreen;
  Rect portRect;            // local coordinates of the drawing area
  Point globalOrigin;       // global position of local (0, 0)
  RgnHandle visRgn = nullptr;
  RgnHandle clipRgn = nullptr;
  PenState pen;
  std::int16_t pnVis = 0;   // < 0: pen hidden
  std::int16_t txFont = applFont;
  Style txFace = normal;
  std::int16_t txMode = srcOr;
  std::int16_t txSize = 12;
  RGBColor fgColor{0, 0, 0};
  RGBColor bkColor{0xFFFF, 0xFFFF, 0xFFFF};
  Pattern bkPat = kWhitePat;
  QDProcs* grafProcs = nullptr;
  void* surface = nullptr;  // cairo_surface_t*, owned by the port
  Point deviceOffset;       // surface position of portRect's top-left (printing margins)
  bool dirty = false;       // drawn since the screen last composed it
};

// Ports. OpenPort gives the port a white image surface of the port rectangle's
// size (nothing is allocated for an empty rectangle). ClosePort releases it.
void OpenPort(GrafPtr port, const Rect* portRect = nullptr);
void ClosePort(GrafPtr port);
void PortSize(std::int16_t width, std::int16_t height);  // current port; keeps content
void GetPort(GrafPtr* port);
GrafPtr GetPort();
void SetPort(GrafPtr port);  // nullptr is ignored
void SetOrigin(std::int16_t h, std::int16_t v);
void LocalToGlobal(Point* pt);
void GlobalToLocal(Point* pt);
// RAII: restores the current port on destruction.
class PortSaver {
 public:
  PortSaver() : saved_(GetPort()) {}
  ~PortSaver() { SetPort(saved_); }
  PortSaver(const PortSaver&) = delete;
  PortSaver& operator=(const PortSaver&) = delete;

 private:
  GrafPtr saved_;
};

// Points and rectangles.
void SetPt(Point* pt, std::int16_t h, std::int16_t v);
bool EqualPt(Point a, Point b);
void AddPt(Point src, Point* dst);
void SubPt(Point src, Point* dst);
void SetRect(Rect* r, std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom);
void OffsetRect(Rect* r, std::int16_t dh, std::int16_t dv);
void InsetRect(Rect* r, std::int16_t dh, std::int16_t dv);
bool SectRect(const Rect* a, const Rect* b, Rect* dst);  // false and an empty dst when apart
void UnionRect(const Rect* a, const Rect* b, Rect* dst);
bool PtInRect(Point pt, const Rect* r);
bool EqualRect(const Rect* a, const Rect* b);
bool EmptyRect(const Rect* r);
void Pt2Rect(Point a, Point b, Rect* dst);
inline std::int16_t RectWidth(const Rect& r) { return std::int16_t(r.right - r.left); }
inline std::int16_t RectHeight(const Rect& r) { return std::int16_t(r.bottom - r.top); }

// Shapes in the current port.
void FrameRect(const Rect* r);
void PaintRect(const Rect* r);
void EraseRect(const Rect* r);
void InvertRect(const Rect* r);
void FillRect(const Rect* r, const Pattern* pat);
void FrameRoundRect(const Rect* r, std::int16_t ovalWidth, std::int16_t ovalHeight);
void PaintRoundRect(const Rect* r, std::int16_t ovalWidth, std::int16_t ovalHeight);
void EraseRoundRect(const Rect* r, std::int16_t ovalWidth, std::int16_t ovalHeight);
void InvertRoundRect(const Rect* r, std::int16_t ovalWidth, std::int16_t ovalHeight);
void FillRoundRect(const Rect* r, std::int16_t ovalWidth, std::int16_t ovalHeight, const Pattern* pat);
void FrameOval(const Rect* r);
void PaintOval(const Rect* r);
void EraseOval(const Rect* r);
void InvertOval(const Rect* r);

// Pen and lines.
void PenNormal();
void PenSize(std::int16_t width, std::int16_t height);
void PenMode(std::int16_t mode);
void PenPat(const Pattern* pat);
void BackPat(const Pattern* pat);
void GetPenState(PenState* state);
void SetPenState(const PenState* state);
void HidePen();
void ShowPen();
void GetPen(Point* pt);
void MoveTo(std::int16_t h, std::int16_t v);
void Move(std::int16_t dh, std::int16_t dv);
void LineTo(std::int16_t h, std::int16_t v);
void Line(std::int16_t dh, std::int16_t dv);

// Colours.
void RGBForeColor(const RGBColor* c);
void RGBBackColor(const RGBColor* c);
void GetForeColor(RGBColor* c);
void GetBackColor(RGBColor* c);
// System colours by Win32 index (15 = button face), as 0x00BBGGRR.
std::uint32_t GetSysColor(int index);
RGBColor SysColorRGB(int index);

// Text. Bytes are UTF-8; a byte that does not start a valid UTF-8 sequence is
// taken from the Mac OS Roman set (so 201 is the ellipsis).
void TextFont(std::int16_t font);
void TextFace(Style face);
void TextMode(std::int16_t mode);
void TextSize(std::int16_t size);  // 0: 12
void DrawChar(char c);
void DrawString(ConstStr255Param s);  // counted string
void DrawText(const void* text, std::int16_t first, std::int16_t count);
void DrawUtf8(const std::string& text);
std::int16_t StringWidth(ConstStr255Param s);
std::int16_t TextWidth(const void* text, std::int16_t first, std::int16_t count);
std::int16_t CharWidth(char c);
void GetFontInfo(FontInfo* info);
void GetFNum(ConstStr255Param name, std::int16_t* font);
// Text of given bytes as UTF-8 (the decoding DrawText uses).
std::string BytesToUtf8(const void* text, std::size_t count);
constexpr Byte kEllipsisByte = 201;

// Clipping (in local coordinates of the current port).
void ClipRect(const Rect* r);
void GetClip(RgnHandle rgn);
void SetClip(RgnHandle rgn);

// Regions.
RgnHandle NewRgn();
void DisposeRgn(RgnHandle rgn);
void CopyRgn(RgnHandle src, RgnHandle dst);
void SetEmptyRgn(RgnHandle rgn);
void SetRectRgn(RgnHandle rgn, std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom);
void RectRgn(RgnHandle rgn, const Rect* r);
void OffsetRgn(RgnHandle rgn, std::int16_t dh, std::int16_t dv);
void SectRgn(RgnHandle a, RgnHandle b, RgnHandle dst);
void UnionRgn(RgnHandle a, RgnHandle b, RgnHandle dst);
void DiffRgn(RgnHandle a, RgnHandle b, RgnHandle dst);
bool PtInRgn(Point pt, RgnHandle rgn);
bool RectInRgn(const Rect* r, RgnHandle rgn);  // true when they meet
bool EmptyRgn(RgnHandle rgn);
void GetRegionBounds(RgnHandle rgn, Rect* bounds);
void FrameRgn(RgnHandle rgn);
void PaintRgn(RgnHandle rgn);
void EraseRgn(RgnHandle rgn);
void InvertRgn(RgnHandle rgn);
void FillRgn(RgnHandle rgn, const Pattern* pat);

// Bits. CopyBits draws srcRect of src into dstRect of the current port
// (through the port's bitsProc when it has one). The destination is always the
// current port.
void CopyBits(const BitMap* src, const Rect* srcRect, const Rect* dstRect, std::int16_t mode, RgnHandle maskRgn);
void DrawPicture(PicHandle pic, const Rect* dst);
// 'ICON' (32x32, one bit per pixel, 128 bytes) into r.
void PlotIcon(const Rect* r, Handle icon);
// Reads one pixel of the current port (local coordinates) as 0x00RRGGBB, for tests.
std::uint32_t GetPixelRGB(std::int16_t h, std::int16_t v);

}  // namespace tb
