// Reads a screenshot back from its PNG file and judges whether a window's
// area of it holds drawn content: the window covers the desktop there, and
// each named item rectangle holds ink (pixels unlike the window's fill).
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "toolbox/quickdraw.h"

namespace uitest {

// A decoded PNG (through Cairo), pixels as 0xRRGGBB.
class Png {
 public:
  explicit Png(const std::string& path) : surface_(cairo_image_surface_create_from_png(path.c_str())) {
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) return;
    cairo_surface_flush(surface_);
    data_ = cairo_image_surface_get_data(surface_);
    stride_ = cairo_image_surface_get_stride(surface_);
    width_ = cairo_image_surface_get_width(surface_);
    height_ = cairo_image_surface_get_height(surface_);
  }
  ~Png() { cairo_surface_destroy(surface_); }
  Png(const Png&) = delete;
  Png& operator=(const Png&) = delete;

  bool ok() const { return data_ != nullptr; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Outside the image: 0xFF000000, unlike any pixel.
  std::uint32_t at(int h, int v) const {
    if (!ok() || h < 0 || v < 0 || h >= width_ || v >= height_) return 0xFF000000u;
    std::uint32_t px;  // Cairo's pixels are native-endian 0xAARRGGBB words
    std::memcpy(&px, data_ + std::ptrdiff_t(v) * stride_ + std::ptrdiff_t(h) * 4, sizeof px);
    return px & 0xFFFFFFu;
  }
  // The desktop colour: the bottom-right corner, which no test window reaches.
  std::uint32_t desktop() const { return at(width_ - 1, height_ - 1); }

 private:
  cairo_surface_t* surface_;
  unsigned char* data_ = nullptr;
  int stride_ = 0, width_ = 0, height_ = 0;
};

inline int Red(std::uint32_t c) { return int(c >> 16 & 0xFF); }
inline int Green(std::uint32_t c) { return int(c >> 8 & 0xFF); }
inline int Blue(std::uint32_t c) { return int(c & 0xFF); }
// Largest difference of one channel.
inline int ColourDistance(std::uint32_t a, std::uint32_t b) {
  int d = std::abs(Red(a) - Red(b));
  d = std::max(d, std::abs(Green(a) - Green(b)));
  return std::max(d, std::abs(Blue(a) - Blue(b)));
}

// Ink: a pixel at least this far from the fill (the edges of anti-aliased
// glyphs that barely differ do not count).
constexpr int kInkDistance = 64;

// A rectangle (global coordinates) that must hold at least minInk ink pixels.
struct InkArea {
  std::string name;
  tb::Rect rect;
  long minInk = 20;
};

struct AreaCount {
  long pixels = 0;
  long desktop = 0;  // exactly the desktop colour
  long ink = 0;      // far from the fill colour
  int inkLeft = 32767, inkRight = -1;  // columns of the leftmost and rightmost ink
};

// The commonest colour of a rectangle: a window's fill.
inline std::uint32_t FillColour(const Png& png, const tb::Rect& r) {
  std::map<std::uint32_t, long> seen;
  for (int v = r.top; v < r.bottom; ++v)
    for (int h = r.left; h < r.right; ++h) ++seen[png.at(h, v)];
  std::uint32_t best = 0xFF000000u;
  long most = -1;
  for (const auto& [colour, n] : seen)
    if (n > most) best = colour, most = n;
  return best;
}

inline AreaCount CountArea(const Png& png, const tb::Rect& r, std::uint32_t fill) {
  AreaCount c;
  const std::uint32_t desk = png.desktop();
  for (int v = r.top; v < r.bottom; ++v) {
    for (int h = r.left; h < r.right; ++h) {
      std::uint32_t px = png.at(h, v);
      ++c.pixels;
      if (px == desk) ++c.desktop;
      if (ColourDistance(px, fill) >= kInkDistance) {
        ++c.ink;
        c.inkLeft = std::min(c.inkLeft, h);
        c.inkRight = std::max(c.inkRight, h);
      }
    }
  }
  return c;
}

// "" when `window` (global content rectangle) shows drawn content: at most
// 0.5% of it is desktop colour and every area holds its ink. Otherwise the
// first fault: "blank: ..." when the window's area is (mostly) bare desktop,
// "not covered: ..." when part of it is, "no ink in NAME: ..." for an area
// that shows only the fill.
inline std::string CheckDrawn(const Png& png, const tb::Rect& window, const std::vector<InkArea>& areas) {
  if (!png.ok()) return "unreadable PNG";
  if (window.right <= window.left || window.bottom <= window.top) return "empty window rectangle";
  const std::uint32_t fill = FillColour(png, window);
  const AreaCount all = CountArea(png, window, fill);
  auto counted = [](long n, long of) { return std::to_string(n) + " of " + std::to_string(of) + " pixels"; };
  if (all.desktop * 10 >= all.pixels * 9)
    return "blank: " + counted(all.desktop, all.pixels) + " of the window's area are desktop colour";
  if (all.desktop * 200 > all.pixels)
    return "not covered: " + counted(all.desktop, all.pixels) + " of the window's area are desktop colour";
  for (const InkArea& a : areas) {
    const AreaCount c = CountArea(png, a.rect, fill);
    if (c.ink < a.minInk)
      return "no ink in " + a.name + ": " + counted(c.ink, c.pixels) + " unlike the fill (at least " +
             std::to_string(a.minInk) + " wanted)";
  }
  return "";
}

// Pixels of a rectangle whose colour leans clearly to one channel: text
// drawn in red (channel 0) or green (channel 1) on white or grey.
inline long CountTinted(const Png& png, const tb::Rect& r, int channel) {
  long n = 0;
  for (int v = r.top; v < r.bottom; ++v) {
    for (int h = r.left; h < r.right; ++h) {
      std::uint32_t px = png.at(h, v);
      int c[3] = {Red(px), Green(px), Blue(px)};
      int o1 = c[(channel + 1) % 3], o2 = c[(channel + 2) % 3];
      n += c[channel] >= o1 + 48 && c[channel] >= o2 + 48;
    }
  }
  return n;
}

// A rectangle in a window's local coordinates, made global.
inline tb::Rect GlobalRect(const tb::Rect& content, const tb::Rect& local) {
  return {std::int16_t(local.top + content.top), std::int16_t(local.left + content.left),
          std::int16_t(local.bottom + content.top), std::int16_t(local.right + content.left)};
}

}  // namespace uitest
