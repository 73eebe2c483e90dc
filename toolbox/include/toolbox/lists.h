// List Manager: scrolling lists of cells in a window rectangle, drawn by a
// list definition (the standard text one, or one registered by number).
//
// Status: rows and columns, cell data in one relocatable block (offsets per
// cell), selection (single or extended with shift/command), click tracking
// with double clicks, a vertical scroll bar, drawing on/off, update, activate.
#pragma once

#include <cstdint>
#include <vector>

#include "toolbox/controls.h"
#include "toolbox/windows.h"

namespace tb {

using Cell = Point;  // v = row, h = column (from 0)
struct ListRec;
using ListHandle = ListRec*;

enum : std::int16_t { lInitMsg = 0, lDrawMsg = 1, lHiliteMsg = 2, lCloseMsg = 3 };
using ListDefProc = void (*)(std::int16_t message, bool selected, Rect* cellRect, Cell cell, std::int16_t dataOffset,
                             std::int16_t dataLen, ListHandle list);
// Selection flags.
enum : Byte { lOnlyOne = 0x80, lExtendDrag = 0x40, lNoDisjoint = 0x20, lNoExtend = 0x10, lNoRect = 0x08 };

struct ListRec {
  Rect rView;                 // local to the port
  GrafPtr port = nullptr;
  Point cellSize;             // v = height, h = width
  Rect visible;               // visible cells: top/bottom rows, left/right columns
  ControlHandle vScroll = nullptr;
  Byte selFlags = 0;
  bool lActive = true;
  bool drawing = true;
  Rect dataBounds;            // cells: 0..bottom rows, 0..right columns
  Handle userHandle = nullptr;
  std::int32_t refCon = 0;
  ListDefProc listDefProc = nullptr;
  std::int16_t listDefID = 0;
  Cell lastClick{-1, -1};
  std::uint32_t clikTime = 0;
  Point clikLoc;
  Handle cells = nullptr;     // cell data, one block
  std::vector<std::int32_t> offsets;  // start of each cell (row-major) + the end
  std::vector<bool> selected;
};

void RegisterListDefinition(std::int16_t id, ListDefProc proc);  // nullptr withdraws it
ListDefProc GetListDefinition(std::int16_t id);

// theProc: 0 for the standard text definition, else a registered number
// (nullptr when none is registered). cellSize 0 takes the view width and the
// port's font height.
ListHandle LNew(const Rect* rView, const Rect* dataBounds, Point cellSize, std::int16_t theProc, WindowPtr w,
                bool drawIt, bool hasGrow, bool scrollHoriz, bool scrollVert);
void LDispose(ListHandle l);
std::int16_t LAddRow(std::int16_t count, std::int16_t rowNum, ListHandle l);  // answers the first new row
void LDelRow(std::int16_t count, std::int16_t rowNum, ListHandle l);          // count 0: all rows
std::int16_t LAddColumn(std::int16_t count, std::int16_t colNum, ListHandle l);
void LSetCell(const void* data, std::int16_t dataLen, Cell c, ListHandle l);
void LAddToCell(const void* data, std::int16_t dataLen, Cell c, ListHandle l);
void LClrCell(Cell c, ListHandle l);
void LGetCell(void* data, std::int16_t* dataLen, Cell c, ListHandle l);  // *dataLen: buffer size in, length out
void LGetCellDataLocation(std::int16_t* offset, std::int16_t* len, Cell c, ListHandle l);
// From *c on (row-major), the next selected cell; false when none.
bool LGetSelect(bool next, Cell* c, ListHandle l);
void LSetSelect(bool setIt, Cell c, ListHandle l);
// pt local; answers true for a double click (same cell within the double-click time).
bool LClick(Point pt, std::uint16_t modifiers, ListHandle l);
Cell LLastClick(ListHandle l);
void LSetDrawingMode(bool drawIt, ListHandle l);
void LDraw(Cell c, ListHandle l);
void LUpdate(RgnHandle rgn, ListHandle l);
void LActivate(bool act, ListHandle l);
void LScroll(std::int16_t dCols, std::int16_t dRows, ListHandle l);
void LAutoScroll(ListHandle l);  // scrolls the first selected cell into view
bool LRect(Rect* cellRect, Cell c, ListHandle l);  // false when c is outside the data
void LSize(std::int16_t width, std::int16_t height, ListHandle l);
void LCellSize(Point cSize, ListHandle l);
std::int16_t LRowCount(ListHandle l);
// All lists drawn in a port (the scripted user finds them by rectangle).
std::vector<ListHandle> ListsOfPort(GrafPtr port);
// The first list of the port whose view meets the rectangle (a dialog item's), or nullptr.
ListHandle ListInRect(GrafPtr port, const Rect& r);

}  // namespace tb
