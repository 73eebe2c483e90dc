// QuickDraw on Cairo image surfaces, text through Pango.
#include "toolbox/quickdraw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

#include "qd_internal.h"
#include "toolbox/memory.h"

namespace tb {
namespace {

// Draws shapes, text and bitmaps into the current port, gPort, whose pixels live on a Cairo
// surface. A drawing call goes to the matching handler in the port's grafProcs if there is one,
// otherwise to the Std routine. The Std routines get a context from BeginDraw, build a path or
// image in local coordinates, paint it, and finish with EndDraw. Text bytes become UTF-8 first and
// are then measured and drawn through Pango. Regions are plain lists of rectangles, used both for
// area arithmetic and as the clip of each drawing.
GrafPtr gPort = nullptr;

// Mac OS Roman 0x80..0xFF as Unicode code points.
constexpr char32_t kMacRoman[128] = {
    0xC4, 0xC5, 0xC7, 0xC9, 0xD1, 0xD6, 0xDC, 0xE1, 0xE0, 0xE2, 0xE4, 0xE3, 0xE5, 0xE7, 0xE9, 0xE8,
    0xEA, 0xEB, 0xED, 0xEC, 0xEE, 0xEF, 0xF1, 0xF3, 0xF2, 0xF4, 0xF6, 0xF5, 0xFA, 0xF9, 0xFB, 0xFC,
    0x2020, 0xB0, 0xA2, 0xA3, 0xA7, 0x2022, 0xB6, 0xDF, 0xAE, 0xA9, 0x2122, 0xB4, 0xA8, 0x2260, 0xC6, 0xD8,
    0x221E, 0xB1, 0x2264, 0x2265, 0xA5, 0xB5, 0x2202, 0x2211, 0x220F, 0x3C0, 0x222B, 0xAA, 0xBA, 0x3A9, 0xE6, 0xF8,
    0xBF, 0xA1, 0xAC, 0x221A, 0x192, 0x2248, 0x2206, 0xAB, 0xBB, 0x2026, 0xA0, 0xC0, 0xC3, 0xD5, 0x152, 0x153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0xF7, 0x25CA, 0xFF, 0x178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0xB7, 0x201A, 0x201E, 0x2030, 0xC2, 0xCA, 0xC1, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0xD3, 0xD4,
    0xF8FF, 0xD2, 0xDA, 0xDB, 0xD9, 0x131, 0x2C6, 0x2DC, 0xAF, 0x2D8, 0x2D9, 0x2DA, 0xB8, 0x2DD, 0x2DB, 0x2C7};

// Picks the shortest encoding for the code point. U+2022 takes the three-byte arm and becomes E2
// 80 A2.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Length of a valid UTF-8 sequence starting at p (n bytes available), 0 if none.
std::size_t Utf8SeqLength(const Byte* p, std::size_t n) {
  Byte b = p[0];
  // Lead bytes 0xC0 and 0xC1 give 0 because they could only begin overlong forms; continuation
  // bytes 0x80 to 0xBF give 0 as well.
  std::size_t len = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  // Bytes from 0xF5 up match the b >= 0xE0 arm above and come out as 3, so they are rejected here.
  if (b >= 0xF5) len = 0;
  // A sequence cut off by the end of the buffer counts as invalid, which also keeps the loop below
  // from reading past n bytes.
  if (len == 0 || len > n) return 0;
  for (std::size_t i = 1; i < len; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return len;
}

const char* FamilyOf(std::int16_t font) {
  switch (font) {
    case kFontMonaco:
    case kFontCourier:
      return "DejaVu Sans Mono";
    case kFontTimes:
      return "DejaVu Serif";
    default:
      return "DejaVu Sans";
  }
}

PangoFontDescription* DescriptionOf(std::int16_t font, Style face, std::int16_t size) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, FamilyOf(font));
  // An absolute size is in device units, so size 12 means 12 pixels whatever the screen
  // resolution; zero or negative sizes become 12.
  pango_font_description_set_absolute_size(d, double(size > 0 ? size : 12) * PANGO_SCALE);
  if (face & bold) pango_font_description_set_weight(d, PANGO_WEIGHT_BOLD);
  if (face & italic) pango_font_description_set_style(d, PANGO_STYLE_ITALIC);
  if (face & condense) pango_font_description_set_stretch(d, PANGO_STRETCH_CONDENSED);
  // With both condense and extend set this later call wins, while their letter spacing in
  // NewLayout cancels out.
  if (face & extend) pango_font_description_set_stretch(d, PANGO_STRETCH_EXPANDED);
  return d;
}

// A small surface for measuring.
cairo_t* MeasureContext() {
  // Both statics are created on first use and kept for the life of the process. Nothing is painted
  // here, so 4 by 4 pixels are enough for laying out text of whatever length.
  static cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
  static cairo_t* cr = cairo_create(s);
  return cr;
}

std::uint32_t PixelOf(const RGBColor& c) {
  // Keeps the high byte of each 16-bit channel and sets full alpha: red 0xFFFF, green 0x8000, blue
  // 0 gives 0xFFFF8000.
  return 0xFF000000u | (std::uint32_t(c.red >> 8) << 16) | (std::uint32_t(c.green >> 8) << 8) | (c.blue >> 8);
}

void ClipToRegion(cairo_t* cr, RgnHandle rgn) {
  // A null region sets no limit, whereas an empty one leaves an empty path and so clips everything
  // away.
  if (!rgn) return;
  cairo_new_path(cr);
  for (const Rect& r : rgn->rects) qdi::AddRectPath(cr, r);
  // Clipping intersects with the clip already in force, which is how BeginDraw combines the
  // visible and the clip region.
  cairo_clip(cr);
}

// Cuts b out of a, leaving up to four pieces that do not overlap: full-width bands above and
// below, then the left and right remains beside the hole. Taking {2, 3, 5, 6} out of {0, 0, 10,
// 10} leaves {0, 0, 2, 10}, {5, 0, 10, 10}, {2, 0, 5, 3} and {2, 6, 5, 10}. If b covers a, the
// result is empty.
Region Subtract(const Rect& a, const Rect& b) {
  Region out;
  Rect s;
  if (!SectRect(&a, &b, &s)) {
    out.rects.push_back(a);
    return out;
  }
  if (a.top < s.top) out.rects.push_back({a.top, a.left, s.top, a.right});
  if (s.bottom < a.bottom) out.rects.push_back({s.bottom, a.left, a.bottom, a.right});
  if (a.left < s.left) out.rects.push_back({s.top, a.left, s.bottom, s.left});
  if (s.right < a.right) out.rects.push_back({s.top, s.right, s.bottom, a.right});
  return out;
}

void ShapeVerb(std::int16_t verb, GrafPtr port, cairo_t* cr) {
  switch (verb) {
    case kPaint:
      qdi::FillPathWithPattern(cr, port, port->pen.pnPat, port->pen.pnMode);
      break;
    case kErase:
      qdi::FillPathWithPattern(cr, port, port->bkPat, patCopy);
      break;
    case kInvert:
      // The difference from white turns each channel c into 255 - c, so inverting the same shape
      // twice restores it.
      cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_fill(cr);
      break;
    default:
      break;
  }
}

// The verb handlers take no pattern argument, so the Fill calls leave theirs here first. A custom
// handler that passes kFill on to a Std routine gets the same pattern.
Pattern gFillPat = kBlackPat;

}  // namespace

GrafPort::~GrafPort() = default;

// ---------------------------------------------------------------------------
// Internal helpers.
namespace qdi {

cairo_surface_t* NewWhiteSurface(int width, int height) {
  // Zero or negative sizes become one pixel, so the caller still gets a usable surface.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 1), std::max(height, 1));
  cairo_t* cr = cairo_create(s);
  // A new ARGB surface starts out transparent; painting makes it opaque white.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  return s;
}

cairo_t* BeginDraw(GrafPtr port, bool clip) {
  if (!port || !port->surface) return nullptr;
  cairo_t* cr = cairo_create(static_cast<cairo_surface_t*>(port->surface));
  // Maps local to device coordinates: with portRect.left at 100 and no device offset, local 100
  // falls on device column 0. The regions are in local coordinates too, so this has to precede the
  // clipping.
  cairo_translate(cr, port->deviceOffset.h - port->portRect.left, port->deviceOffset.v - port->portRect.top);
  if (clip) {
    ClipToRegion(cr, port->visRgn);
    ClipToRegion(cr, port->clipRgn);
  }
  cairo_new_path(cr);
  // Shapes get hard pixel edges by default; rounded shapes and text switch smoothing back on for
  // themselves.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // The port is marked dirty as soon as a context is handed out, even if the caller then paints
  // nothing.
  port->dirty = true;
  return cr;
}

// Must follow each successful BeginDraw; it releases the context, and a null one is accepted. The
// flush makes the drawing visible to code that reads the pixels directly.
void EndDraw(cairo_t* cr) {
  if (!cr) return;
  cairo_surface_flush(cairo_get_target(cr));
  cairo_destroy(cr);
}

void SetColor(cairo_t* cr, const RGBColor& c) {
  cairo_set_source_rgb(cr, c.red / 65535.0, c.green / 65535.0, c.blue / 65535.0);
}

void AddRectPath(cairo_t* cr, const Rect& r) {
  // Cairo would draw a rectangle with negative width or height as its mirror image, so empty and
  // inverted ones are left out of the path.
  if (r.right <= r.left || r.bottom <= r.top) return;
  cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void AddRoundRectPath(cairo_t* cr, const Rect& r, double ovalW, double ovalH) {
  double w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return;
  // Radii are half the oval's size, held to half the rectangle so that opposite corners cannot
  // overlap.
  double rx = std::min(ovalW / 2, w / 2), ry = std::min(ovalH / 2, h / 2);
  if (rx <= 0 || ry <= 0) {
    AddRectPath(cr, r);
    return;
  }
  cairo_save(cr);
  cairo_translate(cr, r.left, r.top);
  // Scaling by the radii lets each corner be an arc of radius 1. A 40 by 20 rectangle with 16 by
  // 10 ovals has radii 8 and 5, so in scaled units it measures W = 5 by H = 4.
  cairo_scale(cr, rx, ry);
  double W = w / rx, H = h / ry;
  // Without a new subpath the first arc would be joined by a line to an outline already in the
  // path, such as the outer edge of a frame.
  cairo_new_sub_path(cr);
  cairo_arc(cr, W - 1, 1, 1, -M_PI / 2, 0);
  cairo_arc(cr, W - 1, H - 1, 1, 0, M_PI / 2);
  cairo_arc(cr, 1, H - 1, 1, M_PI / 2, M_PI);
  cairo_arc(cr, 1, 1, 1, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  // The path keeps its place when the scaling is undone, so the later fill works in unscaled
  // coordinates.
  cairo_restore(cr);
}

void FillPathWithPattern(cairo_t* cr, GrafPtr port, const Pattern& pat, std::int16_t mode) {
  // A pattern that is entirely on or off is filled as a plain colour; only mixed patterns need the
  // tile built below.
  bool allOn = true, allOff = true;
  for (Byte b : pat.pat) {
    allOn = allOn && b == 0xFF;
    allOff = allOff && b == 0;
  }
  bool invertBits = mode == notPatCopy;
  RGBColor fg = port->fgColor, bk = port->bkColor;
  if (mode == patXor || mode == srcXor) {
    if (allOff) {
      // An all-off pattern changes nothing in exclusive-or mode, but the path is still dropped so
      // that it cannot leak into the next fill.
      cairo_new_path(cr);
      return;
    }
    cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
  }
  if (allOn != invertBits && !(allOff && invertBits) && (allOn || allOff)) {
    // Solid: pattern all foreground (or all background).
  }
  bool solidFg = (allOn && !invertBits) || (allOff && invertBits);
  bool solidBk = (allOff && !invertBits) || (allOn && invertBits);
  if (mode == patXor || mode == srcXor) {
    // White combined with the difference operator inverts the pixels under set bits, whatever the
    // port's foreground colour.
    fg = {0xFFFF, 0xFFFF, 0xFFFF};
  }
  // In this mode the set bits paint the background colour and the clear bits leave the destination
  // alone.
  if (mode == patBic) fg = bk;
  bool transparentBk = mode == patOr || mode == patXor || mode == patBic || mode == srcOr;
  if (solidFg) {
    SetColor(cr, fg);
    cairo_fill(cr);
  } else if (solidBk) {
    if (transparentBk) {
      cairo_new_path(cr);
    } else {
      SetColor(cr, bk);
      cairo_fill(cr);
    }
  } else {
    cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(tile));
    int stride = cairo_image_surface_get_stride(tile) / 4;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        // The high bit is the leftmost pixel: a row of 0x80 sets only x = 0.
        bool on = (pat.pat[y] >> (7 - x)) & 1;
        if (invertBits) on = !on;
        // Zero is a fully transparent pixel, so clear bits keep what is already there in the
        // transparent modes.
        data[y * stride + x] = on ? PixelOf(fg) : transparentBk ? 0u : PixelOf(bk);
      }
    // Cairo has to be told about pixels written behind its back before the tile is used as a
    // source.
    cairo_surface_mark_dirty(tile);
    cairo_pattern_t* p = cairo_pattern_create_for_surface(tile);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
    // The pattern is anchored at local (0, 0), not at the shape, so neighbouring shapes filled
    // separately join without a seam.
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    cairo_surface_destroy(tile);
  }
  // Undoes the difference operator set for the exclusive-or modes, so the caller can go on drawing
  // normally.
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
}

// The caller owns the returned layout and releases it with g_object_unref. A null context means
// the shared measuring context.
PangoLayout* NewLayout(cairo_t* cr, std::int16_t font, Style face, std::int16_t size, const std::string& utf8) {
  PangoLayout* layout = pango_cairo_create_layout(cr ? cr : MeasureContext());
  PangoFontDescription* d = DescriptionOf(font, face, size);
  pango_layout_set_font_description(layout, d);
  // The layout has taken its own copy of the description, so ours can go.
  pango_font_description_free(d);
  if (face & (underline | condense | extend | outline | shadow)) {
    PangoAttrList* attrs = pango_attr_list_new();
    if (face & underline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    // Condensed and extended text: one pixel less or more between characters;
    // outlined and shadowed letters take one pixel more each.
    int spacing = (face & condense ? -1 : 0) + (face & extend ? 1 : 0) + (face & (outline | shadow) ? 1 : 0);
    // Opposing styles can cancel: condense with shadow gives -1 + 1 = 0, and no spacing attribute
    // is added.
    if (spacing) pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(spacing * PANGO_SCALE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  pango_layout_set_text(layout, utf8.data(), int(utf8.size()));
  return layout;
}

int TextPixelWidth(std::int16_t font, Style face, std::int16_t size, const std::string& utf8) {
  if (utf8.empty()) return 0;
  static std::map<std::tuple<std::int16_t, Style, std::int16_t, std::string>, int> cache;
  auto key = std::make_tuple(font, face, size, utf8);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  PangoLayout* layout = NewLayout(nullptr, font, face, size, utf8);
  PangoRectangle logical;
  // The logical extents give the advance including spaces; ink extents would ignore a trailing
  // blank.
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  // Bounds the memory used by dropping the whole cache once it exceeds 20000 entries. This happens
  // before the insertion, so the new width is kept.
  if (cache.size() > 20000) cache.clear();
  cache[key] = logical.width;
  return logical.width;
}

void FontMetrics(std::int16_t font, Style face, std::int16_t size, FontInfo* info) {
  static std::map<std::tuple<std::int16_t, Style, std::int16_t>, FontInfo> cache;
  auto key = std::make_tuple(font, Style(face & (bold | italic)), size);
  if (auto it = cache.find(key); it != cache.end()) {
    *info = it->second;
    return;
  }
  PangoLayout* layout = NewLayout(nullptr, font, face, size, "Wg");
  PangoContext* ctx = pango_layout_get_context(layout);
  PangoFontDescription* d = DescriptionOf(font, face, size);
  PangoFontMetrics* m = pango_context_get_metrics(ctx, d, nullptr);
  FontInfo fi;
  // Pango reports in units of 1/PANGO_SCALE pixel; rounding up, for instance 11.3 to 12, leaves no
  // part of a line outside its height.
  fi.ascent = std::int16_t(std::ceil(pango_font_metrics_get_ascent(m) / double(PANGO_SCALE)));
  fi.descent = std::int16_t(std::ceil(pango_font_metrics_get_descent(m) / double(PANGO_SCALE)));
  fi.widMax = std::int16_t(TextPixelWidth(font, face, size, "W"));
  fi.leading = std::int16_t(size > 12 ? 2 : 1);  // room for underscores and descenders
  pango_font_metrics_unref(m);
  pango_font_description_free(d);
  g_object_unref(layout);
  cache[key] = fi;
  *info = fi;
}

int DrawTextAt(cairo_t* cr, double x, double y, std::int16_t font, Style face, std::int16_t size,
               const RGBColor& color, const std::string& utf8) {
  if (utf8.empty()) return 0;
  cairo_save(cr);
  // BeginDraw turned smoothing off; the save and restore around this routine bring that state back
  // for the caller.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  PangoLayout* layout = NewLayout(cr, font, face, size, utf8);
  // Pango places a layout by its top edge while callers give the baseline, so this distance is
  // subtracted from y below.
  int baseline = pango_layout_get_baseline(layout) / PANGO_SCALE;
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  SetColor(cr, color);
  if (face & (outline | shadow)) {
    // Hollow letters: their outline only; a shadow repeats it one pixel
    // down and right.
    cairo_set_line_width(cr, 1);
    // With shadow set the pass at offset 1 comes first and the letters at offset 0 go over it;
    // plain outline runs only the offset 0 pass.
    for (int offset = face & shadow ? 1 : 0; offset >= 0; --offset) {
      cairo_new_path(cr);
      cairo_move_to(cr, x + offset, y - baseline + offset);
      pango_cairo_layout_path(cr, layout);
      cairo_stroke(cr);
    }
  } else {
    cairo_move_to(cr, x, y - baseline);
    pango_cairo_show_layout(cr, layout);
  }
  g_object_unref(layout);
  cairo_restore(cr);
  return logical.width;
}

}  // namespace qdi

// ---------------------------------------------------------------------------
// Ports.

void OpenPort(GrafPtr port, const Rect* portRect) {
  // Prepares a port in memory the caller owns and makes it current. A null portRect keeps the
  // rectangle already in the port.
  if (!port) return;
  if (portRect) port->portRect = *portRect;
  if (!port->visRgn) port->visRgn = NewRgn();
  if (!port->clipRgn) port->clipRgn = NewRgn();
  RectRgn(port->visRgn, &port->portRect);
  // The clip starts out close to the full 16-bit range, so at first the visible region is what
  // limits drawing.
  SetRectRgn(port->clipRgn, -32000, -32000, 32000, 32000);
  int w = RectWidth(port->portRect), h = RectHeight(port->portRect);
  // A surface that is already set is kept, which is how PrOpenDoc gets its PDF surface used. An
  // empty port gets none, and BeginDraw then returns null for it.
  if (!port->surface && w > 0 && h > 0) port->surface = qdi::NewWhiteSurface(w, h);
  gPort = port;
}

// Frees the surface and both regions but not the port itself, which the caller deletes. The
// pointers are cleared, so a second call finds nothing left to free.
void ClosePort(GrafPtr port) {
  if (!port) return;
  if (port->surface) cairo_surface_destroy(static_cast<cairo_surface_t*>(port->surface));
  port->surface = nullptr;
  DisposeRgn(port->visRgn);
  DisposeRgn(port->clipRgn);
  port->visRgn = port->clipRgn = nullptr;
  // With no current port the drawing calls do nothing until SetPort names another one.
  if (gPort == port) gPort = nullptr;
}

void PortSize(std::int16_t width, std::int16_t height) {
  GrafPtr port = gPort;
  if (!port) return;
  port->portRect.right = std::int16_t(port->portRect.left + width);
  port->portRect.bottom = std::int16_t(port->portRect.top + height);
  // The visible region becomes the whole new rectangle, replacing whatever shape it had.
  RectRgn(port->visRgn, &port->portRect);
  // A print port changes only its coordinates, since its surface is a PDF page of fixed size and
  // not an image to be reallocated.
  if (port->portKind == PortKind::kPrint) return;
  cairo_surface_t* old = static_cast<cairo_surface_t*>(port->surface);
  cairo_surface_t* s = qdi::NewWhiteSurface(width, height);
  if (old) {
    cairo_t* cr = cairo_create(s);
    // The old picture is copied unscaled to the top left corner; added area stays white, and what
    // no longer fits is cut off.
    cairo_set_source_surface(cr, old, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(old);
  }
  port->surface = s;
  port->dirty = true;
}

void GetPort(GrafPtr* port) { *port = gPort; }
GrafPtr GetPort() { return gPort; }
void SetPort(GrafPtr port) {
  // Null is ignored and the current port stays; ClosePort is what clears it.
  if (port) gPort = port;
}

// Renumbers the port's top left corner without moving its pixels. The visible region moves along
// with portRect, but the clip region keeps its local coordinates and so covers other pixels
// afterwards.
void SetOrigin(std::int16_t h, std::int16_t v) {
  GrafPtr p = gPort;
  if (!p) return;
  std::int16_t dh = std::int16_t(h - p->portRect.left), dv = std::int16_t(v - p->portRect.top);
  OffsetRect(&p->portRect, dh, dv);
  OffsetRgn(p->visRgn, dh, dv);
  // Moves the opposite way so that a pixel keeps its global position: setting the origin from 0 to
  // 10 turns a global origin of 100 into 90, and local 10 still maps to 100.
  p->globalOrigin.h = std::int16_t(p->globalOrigin.h - dh);
  p->globalOrigin.v = std::int16_t(p->globalOrigin.v - dv);
}

void LocalToGlobal(Point* pt) {
  if (!gPort) return;
  pt->h = std::int16_t(pt->h + gPort->globalOrigin.h);
  pt->v = std::int16_t(pt->v + gPort->globalOrigin.v);
}

void GlobalToLocal(Point* pt) {
  if (!gPort) return;
  pt->h = std::int16_t(pt->h - gPort->globalOrigin.h);
  pt->v = std::int16_t(pt->v - gPort->globalOrigin.v);
}

// ---------------------------------------------------------------------------
// Points and rectangles.

void SetPt(Point* pt, std::int16_t h, std::int16_t v) { *pt = {v, h}; }
bool EqualPt(Point a, Point b) { return a.h == b.h && a.v == b.v; }
void AddPt(Point src, Point* dst) {
  dst->h = std::int16_t(dst->h + src.h);
  dst->v = std::int16_t(dst->v + src.v);
}
void SubPt(Point src, Point* dst) {
  dst->h = std::int16_t(dst->h - src.h);
  dst->v = std::int16_t(dst->v - src.v);
}
// The arguments run left, top, right, bottom, while the structure is stored as top, left, bottom,
// right.
void SetRect(Rect* r, std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom) {
  *r = {top, left, bottom, right};
}
void OffsetRect(Rect* r, std::int16_t dh, std::int16_t dv) {
  r->left = std::int16_t(r->left + dh);
  r->right = std::int16_t(r->right + dh);
  r->top = std::int16_t(r->top + dv);
  r->bottom = std::int16_t(r->bottom + dv);
}
void InsetRect(Rect* r, std::int16_t dh, std::int16_t dv) {
  r->left = std::int16_t(r->left + dh);
  r->right = std::int16_t(r->right - dh);
  r->top = std::int16_t(r->top + dv);
  r->bottom = std::int16_t(r->bottom - dv);
  // An inset that uses up the rectangle gives the zero rectangle and not an inverted one. Frames
  // depend on this: a pen too thick to leave a hole paints the shape solid.
  if (r->left >= r->right || r->top >= r->bottom) *r = {};
}
bool SectRect(const Rect* a, const Rect* b, Rect* dst) {
  Rect s{std::max(a->top, b->top), std::max(a->left, b->left), std::min(a->bottom, b->bottom),
         std::min(a->right, b->right)};
  // Rectangles that merely share an edge do not intersect. The result is computed in s first, so
  // dst may be one of the inputs.
  if (s.left >= s.right || s.top >= s.bottom) {
    *dst = {};
    return false;
  }
  *dst = s;
  return true;
}
void UnionRect(const Rect* a, const Rect* b, Rect* dst) {
  // An empty operand adds nothing, wherever it lies, which lets GetRegionBounds start from the
  // zero rectangle.
  if (EmptyRect(a)) {
    *dst = *b;
    return;
  }
  if (EmptyRect(b)) {
    *dst = *a;
    return;
  }
  *dst = {std::min(a->top, b->top), std::min(a->left, b->left), std::max(a->bottom, b->bottom),
          std::max(a->right, b->right)};
}
bool PtInRect(Point pt, const Rect* r) {
  // The right and bottom edges lie outside, so a point on the edge shared by two adjacent
  // rectangles belongs to just one of them.
  return pt.h >= r->left && pt.h < r->right && pt.v >= r->top && pt.v < r->bottom;
}
bool EqualRect(const Rect* a, const Rect* b) {
  return a->top == b->top && a->left == b->left && a->bottom == b->bottom && a->right == b->right;
}
bool EmptyRect(const Rect* r) { return r->left >= r->right || r->top >= r->bottom; }
void Pt2Rect(Point a, Point b, Rect* dst) {
  *dst = {std::min(a.v, b.v), std::min(a.h, b.h), std::max(a.v, b.v), std::max(a.h, b.h)};
}

// ---------------------------------------------------------------------------
// Standard drawing routines.

void SetStdProcs(QDProcs* procs) {
  *procs = QDProcs{};
  // With these entries a port draws as it would with no grafProcs, so a caller can fill the table
  // and then replace single handlers.
  procs->textProc = StdText;
  procs->lineProc = StdLine;
  procs->rectProc = StdRect;
  procs->rRectProc = StdRRect;
  procs->ovalProc = StdOval;
  procs->rgnProc = StdRgn;
  procs->bitsProc = StdBits;
}

void StdRect(std::int16_t verb, const Rect* r) {
  GrafPtr port = gPort;
  cairo_t* cr = qdi::BeginDraw(port);
  if (!cr) return;
  if (verb == kFrame) {
    // A negative pen level means the pen is hidden, and then no frame is drawn.
    if (port->pnVis >= 0) {
      Rect inner = *r;
      InsetRect(&inner, port->pen.pnSize.h, port->pen.pnSize.v);
      // Under the even-odd rule the inner rectangle becomes a hole. A 10 by 10 frame with a 2 by 2
      // pen has its hole from 2 to 8, so the border lies wholly inside the rectangle.
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
      qdi::AddRectPath(cr, *r);
      qdi::AddRectPath(cr, inner);
      qdi::FillPathWithPattern(cr, port, port->pen.pnPat, port->pen.pnMode);
    }
  } else {
    qdi::AddRectPath(cr, *r);
    if (verb == kFill)
      qdi::FillPathWithPattern(cr, port, gFillPat, patCopy);
    else
      ShapeVerb(verb, port, cr);
  }
  qdi::EndDraw(cr);
}

void StdRRect(std::int16_t verb, const Rect* r, std::int16_t ovalWidth, std::int16_t ovalHeight) {
  GrafPtr port = gPort;
  cairo_t* cr = qdi::BeginDraw(port);
  if (!cr) return;
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  if (verb == kFrame) {
    if (port->pnVis >= 0) {
      Rect inner = *r;
      InsetRect(&inner, port->pen.pnSize.h, port->pen.pnSize.v);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
      qdi::AddRoundRectPath(cr, *r, ovalWidth, ovalHeight);
      // The inner corner ovals shrink by the pen on both sides, 16 becoming 12 with a pen of 2, so
      // the border keeps its width round the bend. At 0 the inner corners turn square.
      qdi::AddRoundRectPath(cr, inner, std::max(0, ovalWidth - 2 * port->pen.pnSize.h),
                            std::max(0, ovalHeight - 2 * port->pen.pnSize.v));
      qdi::FillPathWithPattern(cr, port, port->pen.pnPat, port->pen.pnMode);
    }
  } else {
    qdi::AddRoundRectPath(cr, *r, ovalWidth, ovalHeight);
    if (verb == kFill)
      qdi::FillPathWithPattern(cr, port, gFillPat, patCopy);
    else
      ShapeVerb(verb, port, cr);
  }
  qdi::EndDraw(cr);
}

// Corner ovals as large as the rectangle make the four arcs meet, which turns the rounded
// rectangle into an ellipse.
void StdOval(std::int16_t verb, const Rect* r) { StdRRect(verb, r, RectWidth(*r), RectHeight(*r)); }

void StdRgn(std::int16_t verb, RgnHandle rgn) {
  if (!rgn) return;
  GrafPtr port = gPort;
  if (verb == kFrame) {
    for (const Rect& r : rgn->rects) StdRect(kFrame, &r);
    return;
  }
  cairo_t* cr = qdi::BeginDraw(port);
  if (!cr) return;
  // The rectangles are gathered in one path and filled once, so inverting touches a pixel only
  // once even where two of them overlap.
  for (const Rect& r : rgn->rects) qdi::AddRectPath(cr, r);
  if (verb == kFill)
    qdi::FillPathWithPattern(cr, port, gFillPat, patCopy);
  else
    ShapeVerb(verb, port, cr);
  qdi::EndDraw(cr);
}

void StdLine(Point newPt) {
  GrafPtr port = gPort;
  Point from = port ? port->pen.pnLoc : Point{};
  if (!port) return;
  // The pen moves before the checks below, so a hidden pen or a port without a surface still ends
  // up at the new point.
  port->pen.pnLoc = newPt;
  if (port->pnVis < 0) return;
  cairo_t* cr = qdi::BeginDraw(port);
  if (!cr) return;
  const Point sz = port->pen.pnSize;
  if (from.h == newPt.h || from.v == newPt.v) {
    // The pen hangs below and to the right of its position. From h = 10 to h = 20 with a 1 by 1
    // pen, the rectangle spans 10 to 21, and a line of no length gives one pen-sized dot.
    Rect r{std::min(from.v, newPt.v), std::min(from.h, newPt.h), std::int16_t(std::max(from.v, newPt.v) + sz.v),
           std::int16_t(std::max(from.h, newPt.h) + sz.h)};
    qdi::AddRectPath(cr, r);
  } else {
    // The pen rectangle swept along the line.
    double x0 = from.h, y0 = from.v, x1 = newPt.h, y1 = newPt.v;
    // Going left to right leaves only two cases, a falling and a rising line.
    if (x1 < x0) {
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    cairo_move_to(cr, x0, y0);
    // Each branch traces the six-sided outline around the pen rectangle at both ends; the
    // direction of the slope decides which corners lie on the outside.
    if (y1 > y0) {
      cairo_line_to(cr, x0 + sz.h, y0);
      cairo_line_to(cr, x1 + sz.h, y1);
      cairo_line_to(cr, x1 + sz.h, y1 + sz.v);
      cairo_line_to(cr, x1, y1 + sz.v);
      cairo_line_to(cr, x0, y0 + sz.v);
    } else {
      cairo_line_to(cr, x1, y1);
      cairo_line_to(cr, x1 + sz.h, y1);
      cairo_line_to(cr, x1 + sz.h, y1 + sz.v);
      cairo_line_to(cr, x0 + sz.h, y0 + sz.v);
      cairo_line_to(cr, x0, y0 + sz.v);
    }
    cairo_close_path(cr);
  }
  qdi::FillPathWithPattern(cr, port, port->pen.pnPat, port->pen.pnMode);
  qdi::EndDraw(cr);
}

void StdText(std::int16_t byteCount, const void* text, Point, Point) {
  GrafPtr port = gPort;
  if (!port || byteCount <= 0) return;
  std::string utf8 = BytesToUtf8(text, std::size_t(byteCount));
  // Measured before the context is requested, because the pen has to advance even when the port
  // cannot be drawn into.
  int width = qdi::TextPixelWidth(port->txFont, port->txFace, port->txSize, utf8);
  cairo_t* cr = qdi::BeginDraw(port);
  if (cr) {
    // Copy mode first fills a box in the background colour, from the ascent above the baseline to
    // the descent below it; the other modes leave the background showing between the letters.
    if (port->txMode == srcCopy) {
      FontInfo fi;
      qdi::FontMetrics(port->txFont, port->txFace, port->txSize, &fi);
      qdi::SetColor(cr, port->bkColor);
      cairo_rectangle(cr, port->pen.pnLoc.h, port->pen.pnLoc.v - fi.ascent, width, fi.ascent + fi.descent);
      cairo_fill(cr);
    }
    if (port->txMode == srcXor) cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
    qdi::DrawTextAt(cr, port->pen.pnLoc.h, port->pen.pnLoc.v, port->txFont, port->txFace, port->txSize,
                    port->txMode == srcXor ? RGBColor{0xFFFF, 0xFFFF, 0xFFFF} : port->fgColor, utf8);
    qdi::EndDraw(cr);
  }
  // Moves the pen to the end of the text, so successive calls continue on the same line.
  port->pen.pnLoc.h = std::int16_t(port->pen.pnLoc.h + width);
}

// Converts the source rectangle to a 32-bit image pixel by pixel, then paints that image scaled
// into the destination.
void StdBits(const BitMap* src, const Rect* srcRect, const Rect* dstRect, std::int16_t mode, RgnHandle maskRgn) {
  GrafPtr port = gPort;
  if (!src || !src->baseAddr || !port) return;
  int w = RectWidth(*srcRect), h = RectHeight(*srcRect);
  if (w <= 0 || h <= 0) return;
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  auto* out = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(img));
  int stride = cairo_image_surface_get_stride(img) / 4;
  // The top two bits of rowBytes tell the records apart: 10 marks a PixMap, which is then
  // reinterpreted as one. The low 14 bits hold the row length in bytes.
  bool isPixMap = (src->rowBytes & 0xC000) == 0x8000;
  int rowBytes = src->rowBytes & 0x3FFF;
  const PixMap* pm = isPixMap ? reinterpret_cast<const PixMap*>(src) : nullptr;
  int depth = pm ? pm->pixelSize : 1;
  std::uint32_t fg = PixelOf(port->fgColor), bk = PixelOf(port->bkColor);
  for (int y = 0; y < h; ++y) {
    int sy = srcRect->top + y - src->bounds.top;
    // Rows outside the source bitmap are skipped and stay transparent, as the image starts zeroed;
    // columns outside are treated alike below.
    if (sy < 0 || sy >= RectHeight(src->bounds)) continue;
    const Byte* row = src->baseAddr + std::ptrdiff_t(sy) * rowBytes;
    for (int x = 0; x < w; ++x) {
      int sx = srcRect->left + x - src->bounds.left;
      std::uint32_t px = 0;
      if (sx < 0 || sx >= RectWidth(src->bounds)) {
        out[y * stride + x] = 0;
        continue;
      }
      if (depth == 32) {
        std::uint32_t v;
        std::memcpy(&v, row + sx * 4, 4);
        // The top byte of the source pixel is dropped and the pixel is made opaque.
        px = 0xFF000000u | (v & 0xFFFFFF);
      } else if (depth == 16) {
        std::uint16_t v;
        std::memcpy(&v, row + sx * 2, 2);
        std::uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        // Widens five bits to eight so that both ends of the range are reached: 31 becomes 255 and
        // 16 becomes 131.
        px = 0xFF000000u | ((r * 255 / 31) << 16) | ((g * 255 / 31) << 8) | (b * 255 / 31);
      } else if (pm) {
        // Holds the bit offset of the pixel within its row. Pixels are packed from the high bits
        // down: at depth 4, pixel 3 starts at bit 12, in byte 1 with shift 0, the low half.
        int bitsPerRow = sx * depth;
        Byte b = row[bitsPerRow / 8];
        int shift = 8 - depth - (bitsPerRow % 8);
        int index = (b >> shift) & ((1 << depth) - 1);
        RGBColor c{};
        // ctSize is the last valid index, hence the <=. An index beyond it, or a missing table,
        // gives black.
        if (pm->pmTable && index <= pm->pmTable->ctSize) c = pm->pmTable->ctTable[index].rgb;
        px = PixelOf(c);
      } else {
        bool on = (row[sx / 8] >> (7 - sx % 8)) & 1;
        // One-bit sources take the port's colours, and in srcOr mode clear bits become
        // transparent.
        px = on ? fg : (mode == srcOr ? 0u : bk);
      }
      out[y * stride + x] = px;
    }
  }
  cairo_surface_mark_dirty(img);
  cairo_t* cr = qdi::BeginDraw(port);
  if (cr) {
    if (maskRgn) {
      // The mask is in the port's local coordinates, so it is applied before the context is moved
      // and scaled to the destination.
      for (const Rect& r : maskRgn->rects) qdi::AddRectPath(cr, r);
      cairo_clip(cr);
    }
    cairo_translate(cr, dstRect->left, dstRect->top);
    cairo_scale(cr, double(RectWidth(*dstRect)) / w, double(RectHeight(*dstRect)) / h);
    cairo_set_source_surface(cr, img, 0, 0);
    // Nearest-neighbour sampling keeps enlarged pixels as sharp blocks and blends no colours.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    if (mode == srcXor) cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
    cairo_paint(cr);
    qdi::EndDraw(cr);
  }
  cairo_surface_destroy(img);
}

// ---------------------------------------------------------------------------
// Shapes.
namespace {
// The dispatch step shared by the rectangle calls; a handler in grafProcs replaces StdRect
// entirely and may call it itself. The three routines after it do the same for the other shapes.
void RectVerb(std::int16_t verb, const Rect* r) {
  if (!gPort || !r) return;
  if (gPort->grafProcs && gPort->grafProcs->rectProc)
    gPort->grafProcs->rectProc(verb, r);
  else
    StdRect(verb, r);
}
void RRectVerb(std::int16_t verb, const Rect* r, std::int16_t w, std::int16_t h) {
  if (!gPort || !r) return;
  if (gPort->grafProcs && gPort->grafProcs->rRectProc)
    gPort->grafProcs->rRectProc(verb, r, w, h);
  else
    StdRRect(verb, r, w, h);
}
void OvalVerb(std::int16_t verb, const Rect* r) {
  if (!gPort || !r) return;
  if (gPort->grafProcs && gPort->grafProcs->ovalProc)
    gPort->grafProcs->ovalProc(verb, r);
  else
    StdOval(verb, r);
}
void RgnVerb(std::int16_t verb, RgnHandle rgn) {
  if (!gPort || !rgn) return;
  if (gPort->grafProcs && gPort->grafProcs->rgnProc)
    gPort->grafProcs->rgnProc(verb, rgn);
  else
    StdRgn(verb, rgn);
}
}  // namespace

void FrameRect(const Rect* r) { RectVerb(kFrame, r); }
void PaintRect(const Rect* r) { RectVerb(kPaint, r); }
void EraseRect(const Rect* r) { RectVerb(kErase, r); }
void InvertRect(const Rect* r) { RectVerb(kInvert, r); }
void FillRect(const Rect* r, const Pattern* pat) {
  gFillPat = *pat;
  RectVerb(kFill, r);
}
void FrameRoundRect(const Rect* r, std::int16_t w, std::int16_t h) { RRectVerb(kFrame, r, w, h); }
void PaintRoundRect(const Rect* r, std::int16_t w, std::int16_t h) { RRectVerb(kPaint, r, w, h); }
void EraseRoundRect(const Rect* r, std::int16_t w, std::int16_t h) { RRectVerb(kErase, r, w, h); }
void InvertRoundRect(const Rect* r, std::int16_t w, std::int16_t h) { RRectVerb(kInvert, r, w, h); }
void FillRoundRect(const Rect* r, std::int16_t w, std::int16_t h, const Pattern* pat) {
  gFillPat = *pat;
  RRectVerb(kFill, r, w, h);
}
void FrameOval(const Rect* r) { OvalVerb(kFrame, r); }
void PaintOval(const Rect* r) { OvalVerb(kPaint, r); }
void EraseOval(const Rect* r) { OvalVerb(kErase, r); }
void InvertOval(const Rect* r) { OvalVerb(kInvert, r); }
void FrameRgn(RgnHandle rgn) { RgnVerb(kFrame, rgn); }
void PaintRgn(RgnHandle rgn) { RgnVerb(kPaint, rgn); }
void EraseRgn(RgnHandle rgn) { RgnVerb(kErase, rgn); }
void InvertRgn(RgnHandle rgn) { RgnVerb(kInvert, rgn); }
void FillRgn(RgnHandle rgn, const Pattern* pat) {
  gFillPat = *pat;
  RgnVerb(kFill, rgn);
}

// ---------------------------------------------------------------------------
// Pen.

void PenNormal() {
  if (!gPort) return;
  // Resetting the pen restores size, mode and pattern but keeps its position, so it can be used in
  // the middle of a drawing.
  Point loc = gPort->pen.pnLoc;
  gPort->pen = PenState{};
  gPort->pen.pnLoc = loc;
}
void PenSize(std::int16_t width, std::int16_t height) {
  // A Point is stored as v then h, so the height comes first.
  if (gPort) gPort->pen.pnSize = {height, width};
}
void PenMode(std::int16_t mode) {
  if (gPort) gPort->pen.pnMode = mode;
}
void PenPat(const Pattern* pat) {
  if (gPort) gPort->pen.pnPat = *pat;
}
void BackPat(const Pattern* pat) {
  if (gPort) gPort->bkPat = *pat;
}
void GetPenState(PenState* state) {
  if (gPort) *state = gPort->pen;
}
void SetPenState(const PenState* state) {
  if (gPort) gPort->pen = *state;
}
void HidePen() {
  // Hiding is a counter, not a flag: two HidePen calls need two ShowPen calls before lines and
  // frames appear again.
  if (gPort) --gPort->pnVis;
}
void ShowPen() {
  if (gPort) ++gPort->pnVis;
}
void GetPen(Point* pt) {
  if (gPort) *pt = gPort->pen.pnLoc;
}
void MoveTo(std::int16_t h, std::int16_t v) {
  if (gPort) gPort->pen.pnLoc = {v, h};
}
void Move(std::int16_t dh, std::int16_t dv) {
  if (!gPort) return;
  gPort->pen.pnLoc.h = std::int16_t(gPort->pen.pnLoc.h + dh);
  gPort->pen.pnLoc.v = std::int16_t(gPort->pen.pnLoc.v + dv);
}
void LineTo(std::int16_t h, std::int16_t v) {
  if (!gPort) return;
  // StdLine is what moves the pen, so a custom lineProc has to call it or update pnLoc itself.
  if (gPort->grafProcs && gPort->grafProcs->lineProc)
    gPort->grafProcs->lineProc({v, h});
  else
    StdLine({v, h});
}
void Line(std::int16_t dh, std::int16_t dv) {
  if (!gPort) return;
  LineTo(std::int16_t(gPort->pen.pnLoc.h + dh), std::int16_t(gPort->pen.pnLoc.v + dv));
}

// ---------------------------------------------------------------------------
// Colours.

void RGBForeColor(const RGBColor* c) {
  if (gPort) gPort->fgColor = *c;
}
void RGBBackColor(const RGBColor* c) {
  if (gPort) gPort->bkColor = *c;
}
void GetForeColor(RGBColor* c) {
  if (gPort) *c = gPort->fgColor;
}
void GetBackColor(RGBColor* c) {
  if (gPort) *c = gPort->bkColor;
}

// Colours are packed with red in the low byte: 0x00CC9966 is red 0x66, green 0x99, blue 0xCC. An
// index not listed gives a light grey.
std::uint32_t GetSysColor(int index) {
  switch (index) {
    case 15:  // button face: the dialog background of this look
      return 0x00DDDDDD;
    case 16:  // button shadow
      return 0x00888888;
    case 20:  // button highlight
      return 0x00FFFFFF;
    case 5:   // window
      return 0x00FFFFFF;
    case 8:   // window text
    case 18:  // button text
      return 0x00000000;
    case 13:  // highlight
      return 0x00CC9966;
    case 14:  // highlight text
      return 0x00FFFFFF;
    default:
      return 0x00C0C0C0;
  }
}

RGBColor SysColorRGB(int index) {
  std::uint32_t v = GetSysColor(index);
  // Multiplying by 257 repeats the byte in both halves, so 0x66 becomes 0x6666 and 0xFF reaches
  // the full 0xFFFF.
  auto ch = [](std::uint32_t b) { return std::uint16_t(b * 257); };
  return {ch(v & 0xFF), ch((v >> 8) & 0xFF), ch((v >> 16) & 0xFF)};
}

// ---------------------------------------------------------------------------
// Text.

std::string BytesToUtf8(const void* text, std::size_t count) {
  const Byte* p = static_cast<const Byte*>(text);
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count;) {
    Byte b = p[i];
    if (b < 0x80) {
      // A tab becomes a space and other control characters below 0x20 are dropped, so a line break
      // cannot make the layout start a second line.
      if (b == '\t')
        out += ' ';
      else if (b >= 0x20)
        out += char(b);
      ++i;
      continue;
    }
    // Text may mix two encodings. A valid UTF-8 sequence is copied as it is, so C3 A9 stays one
    // character; a high byte that starts none is read as Mac Roman, so a lone A5 becomes U+2022.
    std::size_t len = Utf8SeqLength(p + i, count - i);
    if (len) {
      out.append(reinterpret_cast<const char*>(p + i), len);
      i += len;
    } else {
      AppendUtf8(out, kMacRoman[b - 0x80]);
      ++i;
    }
  }
  return out;
}

void TextFont(std::int16_t font) {
  if (gPort) gPort->txFont = font;
}
void TextFace(Style face) {
  if (gPort) gPort->txFace = face;
}
void TextMode(std::int16_t mode) {
  if (gPort) gPort->txMode = mode;
}
void TextSize(std::int16_t size) {
  if (gPort) gPort->txSize = size > 0 ? size : 12;
}
void DrawText(const void* text, std::int16_t first, std::int16_t count) {
  if (!gPort || !text || count <= 0) return;
  // The offset and the count are in bytes, not characters.
  const Byte* p = static_cast<const Byte*>(text) + first;
  if (gPort->grafProcs && gPort->grafProcs->textProc)
    gPort->grafProcs->textProc(count, p, {1, 1}, {1, 1});
  else
    StdText(count, p, {1, 1}, {1, 1});
}
void DrawChar(char c) { DrawText(&c, 0, 1); }
void DrawString(ConstStr255Param s) {
  // The first byte of a Pascal string is its length and the text follows it.
  if (s) DrawText(s + 1, 0, s[0]);
}
void DrawUtf8(const std::string& text) {
  // The count is a 16-bit value, so longer text is cut at 32767 bytes.
  if (!text.empty()) DrawText(text.data(), 0, std::int16_t(std::min<std::size_t>(text.size(), 32767)));
}
std::int16_t TextWidth(const void* text, std::int16_t first, std::int16_t count) {
  if (!gPort || !text || count <= 0) return 0;
  // Uses the same conversion and the same measurement as StdText, so the result matches how far
  // drawing would move the pen.
  std::string utf8 = BytesToUtf8(static_cast<const Byte*>(text) + first, std::size_t(count));
  return std::int16_t(qdi::TextPixelWidth(gPort->txFont, gPort->txFace, gPort->txSize, utf8));
}
std::int16_t StringWidth(ConstStr255Param s) { return s ? TextWidth(s + 1, 0, s[0]) : 0; }
std::int16_t CharWidth(char c) { return TextWidth(&c, 0, 1); }
void GetFontInfo(FontInfo* info) {
  if (!gPort) {
    *info = {};
    return;
  }
  qdi::FontMetrics(gPort->txFont, gPort->txFace, gPort->txSize, info);
}
void GetFNum(ConstStr255Param name, std::int16_t* font) {
  std::string n(reinterpret_cast<const char*>(name + 1), name[0]);
  static const std::map<std::string, std::int16_t> fonts = {
      {"Chicago", systemFont}, {"System", systemFont}, {"Geneva", kFontGeneva}, {"Monaco", kFontMonaco},
      {"Times", kFontTimes},   {"Helvetica", kFontHelvetica}, {"Courier", kFontCourier}};
  // Names must match exactly, including case; an unknown one gives font 0.
  auto it = fonts.find(n);
  *font = it == fonts.end() ? 0 : it->second;
}

// ---------------------------------------------------------------------------
// Clipping.

void ClipRect(const Rect* r) {
  if (gPort && gPort->clipRgn) RectRgn(gPort->clipRgn, r);
}
void GetClip(RgnHandle rgn) {
  if (gPort && gPort->clipRgn) CopyRgn(gPort->clipRgn, rgn);
}
void SetClip(RgnHandle rgn) {
  // The rectangles are copied, so the caller keeps its region and may change or dispose of it
  // afterwards.
  if (gPort && gPort->clipRgn) CopyRgn(rgn, gPort->clipRgn);
}

// ---------------------------------------------------------------------------
// Regions.

RgnHandle NewRgn() { return new Region; }
// Deletes the region, so the handle must not be used again; null is allowed.
void DisposeRgn(RgnHandle rgn) { delete rgn; }
void CopyRgn(RgnHandle src, RgnHandle dst) {
  if (src && dst && src != dst) dst->rects = src->rects;
}
void SetEmptyRgn(RgnHandle rgn) {
  if (rgn) rgn->rects.clear();
}
void SetRectRgn(RgnHandle rgn, std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom) {
  if (!rgn) return;
  rgn->rects.clear();
  // An empty or inverted rectangle leaves the region with no entries, which is what EmptyRgn tests
  // for.
  if (left < right && top < bottom) rgn->rects.push_back({top, left, bottom, right});
}
void RectRgn(RgnHandle rgn, const Rect* r) { SetRectRgn(rgn, r->left, r->top, r->right, r->bottom); }
void OffsetRgn(RgnHandle rgn, std::int16_t dh, std::int16_t dv) {
  if (!rgn) return;
  for (Rect& r : rgn->rects) OffsetRect(&r, dh, dv);
}
void SectRgn(RgnHandle a, RgnHandle b, RgnHandle dst) {
  if (!a || !b || !dst) return;
  // Collects the overlap of each pair apart from the inputs, so dst may be the same region as a or
  // b.
  Region out;
  for (const Rect& ra : a->rects)
    for (const Rect& rb : b->rects) {
      Rect s;
      if (SectRect(&ra, &rb, &s)) out.rects.push_back(s);
    }
  dst->rects = std::move(out.rects);
}
void DiffRgn(RgnHandle a, RgnHandle b, RgnHandle dst) {
  if (!a || !b || !dst) return;
  std::vector<Rect> cur = a->rects;
  for (const Rect& rb : b->rects) {
    std::vector<Rect> next;
    for (const Rect& ra : cur) {
      // Cuts one rectangle of b at a time out of whatever is left of a; the pieces from one round
      // are the input of the next.
      Region pieces = Subtract(ra, rb);
      next.insert(next.end(), pieces.rects.begin(), pieces.rects.end());
    }
    cur = std::move(next);
  }
  dst->rects = std::move(cur);
}
void UnionRgn(RgnHandle a, RgnHandle b, RgnHandle dst) {
  if (!a || !b || !dst) return;
  Region extra;
  // Only the part of b outside a is added, so two regions without internal overlaps give a union
  // without them. UnionRgn of {0, 0, 10, 10} and {0, 5, 10, 15} stores the first rectangle and {0,
  // 10, 10, 15}.
  DiffRgn(b, a, &extra);
  std::vector<Rect> out = a->rects;
  out.insert(out.end(), extra.rects.begin(), extra.rects.end());
  dst->rects = std::move(out);
}
bool PtInRgn(Point pt, RgnHandle rgn) {
  if (!rgn) return false;
  for (const Rect& r : rgn->rects)
    if (PtInRect(pt, &r)) return true;
  return false;
}
bool RectInRgn(const Rect* r, RgnHandle rgn) {
  if (!rgn) return false;
  for (const Rect& x : rgn->rects) {
    Rect s;
    // True for partial overlap too; the rectangle need not lie inside the region.
    if (SectRect(r, &x, &s)) return true;
  }
  return false;
}
bool EmptyRgn(RgnHandle rgn) { return !rgn || rgn->rects.empty(); }
void GetRegionBounds(RgnHandle rgn, Rect* bounds) {
  *bounds = {};
  if (!rgn) return;
  // Grows the zero rectangle by each entry in turn; for an empty region that zero rectangle is the
  // result.
  for (const Rect& r : rgn->rects) UnionRect(bounds, &r, bounds);
}

// ---------------------------------------------------------------------------
// Bits, pictures, icons.

void CopyBits(const BitMap* src, const Rect* srcRect, const Rect* dstRect, std::int16_t mode, RgnHandle maskRgn) {
  if (!gPort) return;
  if (gPort->grafProcs && gPort->grafProcs->bitsProc)
    gPort->grafProcs->bitsProc(src, srcRect, dstRect, mode, maskRgn);
  else
    StdBits(src, srcRect, dstRect, mode, maskRgn);
}

void DrawPicture(PicHandle pic, const Rect* dst) {
  if (!pic || !*pic || !dst) return;
  Size size = GetHandleSize(pic);
  if (size < 14) return;
  HandleLock lock(pic);
  const Byte* p = lock.get();
  auto be16 = [&](Size at) { return std::uint16_t((p[at] << 8) | p[at + 1]); };
  // The header takes 14 bytes, with width at 10 and height at 12, high byte first.
  int w = be16(10), h = be16(12);
  // The pixels need 4 bytes each after the header, so a 2 by 2 picture must be at least 30 bytes
  // long; shorter data draws nothing.
  if (w <= 0 || h <= 0 || size < 14 + Size(w) * h * 4) return;
  std::vector<std::uint32_t> pixels(std::size_t(w) * h);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const Byte* q = p + 14 + i * 4;
    // The first byte of each stored pixel is skipped, and the next three are packed as red, green
    // and blue into the native 32-bit form that StdBits reads.
    pixels[i] = (std::uint32_t(q[1]) << 16) | (std::uint32_t(q[2]) << 8) | q[3];
  }
  PixMap pm;
  pm.baseAddr = reinterpret_cast<Ptr>(pixels.data());
  // The flag in the high bits makes StdBits read the record as a PixMap even though it arrives
  // through a BitMap pointer.
  pm.rowBytes = std::int16_t(kPixMapFlag | (w * 4));
  pm.bounds = {0, 0, std::int16_t(h), std::int16_t(w)};
  pm.pixelSize = 32;
  Rect srcRect = pm.bounds;
  CopyBits(reinterpret_cast<const BitMap*>(&pm), &srcRect, dst, srcCopy, nullptr);
}

void PlotIcon(const Rect* r, Handle icon) {
  // An icon is 32 rows of 4 bytes, one bit per pixel, which makes 128 bytes.
  if (!icon || !*icon || GetHandleSize(icon) < 128) return;
  HandleLock lock(icon);
  BitMap bm;
  bm.baseAddr = lock.get();
  bm.rowBytes = 4;
  bm.bounds = {0, 0, 32, 32};
  Rect srcRect = bm.bounds;
  // In srcOr mode the clear bits stay transparent, so the icon shows the background around its
  // shape.
  CopyBits(&bm, &srcRect, r, srcOr, nullptr);
}

// Takes local coordinates and returns 0xRRGGBB without alpha. Zero also comes back with no port,
// on a surface that is not an image such as a PDF, and outside the image, so it cannot be told
// from black.
std::uint32_t GetPixelRGB(std::int16_t h, std::int16_t v) {
  GrafPtr port = gPort;
  if (!port || !port->surface) return 0;
  auto* s = static_cast<cairo_surface_t*>(port->surface);
  if (cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE) return 0;
  cairo_surface_flush(s);
  int x = h - port->portRect.left, y = v - port->portRect.top;
  if (x < 0 || y < 0 || x >= cairo_image_surface_get_width(s) || y >= cairo_image_surface_get_height(s)) return 0;
  auto* data = cairo_image_surface_get_data(s);
  std::uint32_t px;
  std::memcpy(&px, data + y * cairo_image_surface_get_stride(s) + x * 4, 4);
  return px & 0xFFFFFF;
}

}  // namespace tb

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig (under Pango) keeps its caches for the life of the process; the
// leak checker of sanitizer builds is told so, for every program that draws text.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  // The leak checker calls this function by name at run time, which is why it has C linkage and
  // default visibility. Each entry is a pattern matched against the frames of a leak's allocation
  // stack.
  return "leak:libfontconfig.so\nleak:libpango\nleak:libharfbuzz\n";
}
#endif
