// Internal drawing helpers shared by the user-interface managers.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>

#include "toolbox/quickdraw.h"

namespace tb::qdi {

// A Cairo context on the port's surface, in local coordinates, clipped to the
// port's clip and visible regions. nullptr when the port cannot be drawn into.
cairo_t* BeginDraw(GrafPtr port, bool clip = true);
void EndDraw(cairo_t* cr);

cairo_surface_t* NewWhiteSurface(int width, int height);
void SetColor(cairo_t* cr, const RGBColor& c);
// Fills the current path with a pattern in a transfer mode (pat*), using the
// port's colours.
void FillPathWithPattern(cairo_t* cr, GrafPtr port, const Pattern& pat, std::int16_t mode);
void AddRectPath(cairo_t* cr, const Rect& r);
void AddRoundRectPath(cairo_t* cr, const Rect& r, double ovalW, double ovalH);

// Text through Pango: layout of UTF-8 text in a font by number, face and size.
PangoLayout* NewLayout(cairo_t* cr, std::int16_t font, Style face, std::int16_t size, const std::string& utf8);
int TextPixelWidth(std::int16_t font, Style face, std::int16_t size, const std::string& utf8);
void FontMetrics(std::int16_t font, Style face, std::int16_t size, FontInfo* info);
// Draws text with its baseline at (x, y); returns the advance.
int DrawTextAt(cairo_t* cr, double x, double y, std::int16_t font, Style face, std::int16_t size,
               const RGBColor& color, const std::string& utf8);

}  // namespace tb::qdi
