// TextEdit with style runs: a text in a destination rectangle, wrapped into
// lines and shown through a view rectangle.
//
// Status: insert, delete, key typing, selection, line breaks (words; CR, LF
// and CR LF each end one line), style runs (font, face, size, colour), scrolling, drawing, line heights,
// click to place the caret, activate/deactivate. The text is UTF-8/Mac bytes
// as QuickDraw draws them; a line never splits a UTF-8 character.
#pragma once

#include <cstdint>
#include <vector>

#include "toolbox/quickdraw.h"

namespace tb {

struct TextStyle {
  std::int16_t tsFont = kFontGeneva;
  Style tsFace = normal;
  std::int16_t tsSize = 12;
  RGBColor tsColor{0, 0, 0};
};
struct StyleRun {
  std::int32_t startChar = 0;
  TextStyle style;
};
struct TERec {
  Rect destRect;
  Rect viewRect;
  GrafPtr inPort = nullptr;
  Handle hText = nullptr;
  std::int32_t teLength = 0;
  std::int32_t selStart = 0;
  std::int32_t selEnd = 0;
  bool active = false;
  bool styled = true;
  std::int16_t just = 0;
  std::vector<StyleRun> runs;            // sorted by startChar; runs[0].startChar == 0
  std::vector<std::int32_t> lineStarts;  // nLines + 1 entries (the last is teLength)
  std::vector<std::int16_t> lineHeights; // per line
  std::vector<std::int16_t> lineAscents;
  std::int16_t nLines = 0;
  std::uint32_t clikTime = 0;
  bool hasNullStyle = false;             // style of the next insertion at an empty selection
  TextStyle nullStyle;
};
using TEHandle = TERec*;

// Style modes of TESetStyle.
enum : std::int16_t { doFont = 1, doFace = 2, doSize = 4, doColor = 8, doAll = 15 };

TEHandle TEStyleNew(const Rect* destRect, const Rect* viewRect);  // in the current port, its font as the style
TEHandle TENew(const Rect* destRect, const Rect* viewRect);
void TEDispose(TEHandle te);
void TESetText(const void* text, std::int32_t length, TEHandle te);
Handle TEGetText(TEHandle te);  // the record's own text block
// Insertion and deletion redraw the view in the record's port at once.
void TEInsert(const void* text, std::int32_t length, TEHandle te);  // at the selection, replacing it
void TEStyleInsert(const void* text, std::int32_t length, const TextStyle* style, TEHandle te);
void TEDelete(TEHandle te);    // the selection
void TEKey(char key, TEHandle te);
void TESetSelect(std::int32_t selStart, std::int32_t selEnd, TEHandle te);
void TESetStyle(std::int16_t mode, const TextStyle* style, bool redraw, TEHandle te);  // the selection
void TEGetStyleAt(std::int32_t offset, TextStyle* style, TEHandle te);
void TECalText(TEHandle te);
void TEUpdate(const Rect* rUpdate, TEHandle te);
void TEScroll(std::int16_t dh, std::int16_t dv, TEHandle te);
void TEActivate(TEHandle te);
void TEDeactivate(TEHandle te);
void TEClick(Point pt, bool extend, TEHandle te);
std::int32_t TEGetHeight(std::int32_t endLine, std::int32_t startLine, TEHandle te);  // lines from 1, inclusive
std::int32_t TEGetOffset(Point pt, TEHandle te);

}  // namespace tb
