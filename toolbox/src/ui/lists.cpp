// List Manager: cells in one block, selection, scrolling, click tracking.
#include "toolbox/lists.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "toolbox/events.h"
#include "toolbox/memory.h"

namespace tb {
namespace {

// Keeps lists whose cell bytes lie end to end in one handle, row by row, with an offsets table one
// entry longer than the number of cells: cell i runs from offsets[i] to offsets[i + 1]. The
// selected flags use the same index. Row and column edits change offsets, flags and bounds
// together, then call UpdateVisible and DrawAll in that order. Drawing goes through DrawCell to
// the list's definition procedure. Public calls that take a list first look it up in gLists, so a
// disposed handle is ignored.
std::map<std::int16_t, ListDefProc>& Defs() {
  static std::map<std::int16_t, ListDefProc> d;
  return d;
}
// The live lists. The lookup compares pointers only, so it can be asked about a handle whose
// record is already gone.
std::set<ListHandle> gLists;
// A control action receives just the control and the part, so this map leads ScrollAction back to
// the list.
std::map<ControlHandle, ListHandle> gByScrollBar;

std::int16_t Rows(ListHandle l) { return std::int16_t(l->dataBounds.bottom - l->dataBounds.top); }
std::int16_t Cols(ListHandle l) { return std::int16_t(l->dataBounds.right - l->dataBounds.left); }
// With 3 columns, row 2, column 1 gives 2 * 3 + 1 = 7.
int IndexOf(ListHandle l, Cell c) { return c.v * Cols(l) + c.h; }
bool InData(ListHandle l, Cell c) { return c.v >= 0 && c.h >= 0 && c.v < Rows(l) && c.h < Cols(l); }
// Counts whole rows only: a view 100 high with cells 16 high gives 6. UpdateVisible rounds up
// instead, to draw the cut-off row as well.
std::int16_t VisibleRows(ListHandle l) {
  return l->cellSize.v > 0 ? std::int16_t(RectHeight(l->rView) / l->cellSize.v) : 0;
}

// Standard definition: the cell's bytes as text.
void TextListDef(std::int16_t message, bool selected, Rect* r, Cell, std::int16_t offset, std::int16_t len,
                 ListHandle l) {
  if (message == lDrawMsg) {
    RGBColor back;
    GetBackColor(&back);
    const RGBColor white{0xFFFF, 0xFFFF, 0xFFFF};
    RGBBackColor(&white);
    EraseRect(r);
    RGBBackColor(&back);
    if (len > 0 && l->cells) {
      FontInfo fi;
      GetFontInfo(&fi);
      // The lock keeps the block in place while DrawText reads through a raw pointer into it.
      HandleLock lock(l->cells);
      MoveTo(std::int16_t(r->left + 4), std::int16_t(r->top + fi.ascent));
      DrawText(lock.get() + offset, 0, len);
    }
    // The cell is drawn plain and then inverted, so the highlight message can switch the look by
    // inverting once more.
    if (selected) InvertRect(r);
  } else if (message == lHiliteMsg) {
    InvertRect(r);
  }
}

void CallDef(ListHandle l, std::int16_t message, bool selected, Rect* r, Cell c, std::int16_t offset,
             std::int16_t len) {
  if (l->listDefProc) l->listDefProc(message, selected, r, c, offset, len, l);
}

// Cells scrolled out of view are skipped here, so callers may pass any cell after a change. The
// data check must come before the offsets and flags are indexed.
void DrawCell(ListHandle l, Cell c) {
  if (!l->drawing || !InData(l, c)) return;
  if (c.v < l->visible.top || c.v >= l->visible.bottom || c.h < l->visible.left || c.h >= l->visible.right) return;
  Rect r;
  LRect(&r, c, l);
  // The bottom row may reach past the view; clipping to the overlap keeps its text inside the
  // list.
  Rect clipped;
  if (!SectRect(&r, &l->rView, &clipped)) return;
  PortSaver saver;
  SetPort(l->port);
  RgnHandle saved = NewRgn();
  GetClip(saved);
  ClipRect(&clipped);
  int i = IndexOf(l, c);
  // An inactive list keeps its selected flags but draws its cells without the highlight.
  CallDef(l, lDrawMsg, l->selected[std::size_t(i)] && l->lActive, &r, c, std::int16_t(l->offsets[std::size_t(i)]),
          std::int16_t(l->offsets[std::size_t(i) + 1] - l->offsets[std::size_t(i)]));
  SetClip(saved);
  DisposeRgn(saved);
}

void DrawAll(ListHandle l) {
  if (!l->drawing) return;
  PortSaver saver;
  SetPort(l->port);
  RgnHandle saved = NewRgn();
  GetClip(saved);
  ClipRect(&l->rView);
  // Lists are white whatever the window's background.
  RGBColor back;
  GetBackColor(&back);
  const RGBColor white{0xFFFF, 0xFFFF, 0xFFFF};
  RGBBackColor(&white);
  // Clearing the whole view also blanks the space below the last row, which DrawCell does not
  // touch.
  EraseRect(&l->rView);
  RGBBackColor(&back);
  SetClip(saved);
  DisposeRgn(saved);
  for (std::int16_t v = l->visible.top; v < l->visible.bottom && v < Rows(l); ++v)
    for (std::int16_t h = l->visible.left; h < l->visible.right && h < Cols(l); ++h) DrawCell(l, {v, h});
  // The frame lies one pixel outside the view, so it is drawn after the clip has been restored.
  Rect frame = l->rView;
  InsetRect(&frame, -1, -1);
  PenState ps;
  GetPenState(&ps);
  PenNormal();
  FrameRect(&frame);
  SetPenState(&ps);
}

// Brings the visible range and the scroll bar back in line with the list. Call it after a change
// to the rows, view, cell size, active state or visible.top; it clamps the top, so callers may set
// it out of range first. With 20 rows and 6 whole rows in view, the top goes no further than 14.
void UpdateVisible(ListHandle l) {
  std::int16_t vis = VisibleRows(l);
  std::int16_t maxTop = std::int16_t(std::max(0, Rows(l) - vis));
  l->visible.top = std::clamp<std::int16_t>(l->visible.top, 0, maxTop);
  // Rounded up: (100 + 16 - 1) / 16 = 7 rows, the last one cut off. The bottom may pass the row
  // count, which the drawing code checks for itself.
  std::int16_t rowsShown = l->cellSize.v > 0
                               ? std::int16_t((RectHeight(l->rView) + l->cellSize.v - 1) / l->cellSize.v)
                               : 0;
  l->visible.bottom = std::int16_t(l->visible.top + rowsShown);
  l->visible.left = 0;
  l->visible.right = std::max<std::int16_t>(Cols(l), 1);
  if (l->vScroll) {
    SetControlMaximum(l->vScroll, maxTop);
    SetControlValue(l->vScroll, l->visible.top);
    HiliteControl(l->vScroll, l->lActive && maxTop > 0 ? kHiliteActive : kHiliteInactive);
  }
}

void ScrollAction(ControlHandle c, std::int16_t part) {
  auto it = gByScrollBar.find(c);
  if (it == gByScrollBar.end()) return;
  ListHandle l = it->second;
  // A page is one row less than the view holds, so one row stays in sight as a landmark: 6 whole
  // rows scroll by 5.
  std::int16_t page = std::max<std::int16_t>(1, std::int16_t(VisibleRows(l) - 1));
  std::int16_t d = part == inUpButton ? -1 : part == inDownButton ? 1 : part == inPageUp ? -page
                   : part == inPageDown ? page : 0;
  if (d) LScroll(0, d, l);
}

// Replaces or extends the bytes of one cell and shifts what follows. With offsets 0, 3, 5, 9,
// giving cell 1 four bytes instead of two makes delta 2: the last 4 bytes move from 5 to 7 and the
// offsets become 0, 3, 7, 11. The data must not point into the list's own cells, since these move
// before the copy.
void ReplaceCellData(ListHandle l, int index, const void* data, std::int32_t len, bool append) {
  std::int32_t start = l->offsets[std::size_t(index)], end = l->offsets[std::size_t(index) + 1];
  std::int32_t oldLen = end - start;
  std::int32_t keep = append ? oldLen : 0;
  std::int32_t newLen = keep + len;
  std::int32_t total = l->offsets.back();
  std::int32_t delta = newLen - oldLen;
  // Growing comes before the move, to make room for the tail. If it fails, the cell and the
  // offsets stay as they were.
  if (delta > 0) {
    SetHandleSize(l->cells, total + delta);
    if (MemError() != noErr) return;
  }
  // Fetched after the resize, which may have moved the block.
  Byte* p = *l->cells;
  std::memmove(p + start + newLen, p + end, std::size_t(total - end));
  if (len > 0) std::memcpy(p + start + keep, data, std::size_t(len));
  // Shrinking waits until the tail has moved down, or its last bytes would be cut off.
  if (delta < 0) SetHandleSize(l->cells, total + delta);
  for (std::size_t i = std::size_t(index) + 1; i < l->offsets.size(); ++i) l->offsets[i] += delta;
}

}  // namespace

void RegisterListDefinition(std::int16_t id, ListDefProc proc) {
  if (proc)
    Defs()[id] = proc;
  else
    Defs().erase(id);
}

ListDefProc GetListDefinition(std::int16_t id) {
  // Id 0 is the built-in text definition, so a procedure registered under 0 is not used.
  if (id == 0) return TextListDef;
  auto it = Defs().find(id);
  return it == Defs().end() ? nullptr : it->second;
}

ListHandle LNew(const Rect* rView, const Rect* dataBounds, Point cellSize, std::int16_t theProc, WindowPtr w,
                bool drawIt, bool hasGrow, bool scrollHoriz, bool scrollVert) {
  (void)hasGrow;
  (void)scrollHoriz;
  ListDefProc def = GetListDefinition(theProc);
  if (!def || !IsLiveWindow(w) || !rView || !dataBounds) return nullptr;
  auto* l = new ListRec;
  l->rView = *rView;
  l->port = w;
  l->listDefProc = def;
  l->listDefID = theProc;
  // Bounds are shifted to start at 0, and there is at least one column, which keeps the divisions
  // by Cols valid.
  l->dataBounds = {0, 0, std::int16_t(std::max<int>(0, RectHeight(*dataBounds))), std::int16_t(std::max<int>(1, RectWidth(*dataBounds)))};
  {
    PortSaver saver;
    SetPort(w);
    FontInfo fi;
    GetFontInfo(&fi);
    l->cellSize = cellSize;
    // A line of the port's font and two pixels, so that descenders and
    // underscores of a slightly larger cell font are not cut.
    if (l->cellSize.v <= 0) l->cellSize.v = std::int16_t(fi.ascent + fi.descent + fi.leading + 2);
    // Needs dataBounds to be set already: a view 90 wide with 3 columns gives cells 30 wide.
    if (l->cellSize.h <= 0) l->cellSize.h = std::int16_t(RectWidth(*rView) / Cols(l));
  }
  l->cells = NewHandle(0);
  if (!l->cells) {
    delete l;
    return nullptr;
  }
  std::size_t n = std::size_t(Rows(l)) * std::size_t(Cols(l));
  // One offset more than cells, all zero, so each cell starts out empty.
  l->offsets.assign(n + 1, 0);
  l->selected.assign(n, false);
  l->drawing = drawIt;
  // Must come before the first drawing, because DrawCell calls LRect, which refuses a list that is
  // not in gLists.
  gLists.insert(l);
  if (scrollVert) {
    // One pixel taller than the view at each end, so the bar lines up with the frame that DrawAll
    // puts around the list.
    Rect sb{std::int16_t(rView->top - 1), rView->right, std::int16_t(rView->bottom + 1), std::int16_t(rView->right + 16)};
    l->vScroll = NewControl(w, &sb, nullptr, true, 0, 0, 0, scrollBarProc, 0);
    if (l->vScroll) {
      SetControlAction(l->vScroll, ScrollAction);
      gByScrollBar[l->vScroll] = l;
    }
  }
  CallDef(l, lInitMsg, false, &l->rView, {0, 0}, 0, 0);
  UpdateVisible(l);
  DrawAll(l);
  return l;
}

void LDispose(ListHandle l) {
  if (!gLists.count(l)) return;
  // Sent while the list is still registered and its cells exist, so the definition can use both.
  CallDef(l, lCloseMsg, false, &l->rView, {0, 0}, 0, 0);
  if (l->vScroll) {
    gByScrollBar.erase(l->vScroll);
    if (IsLiveWindow(l->vScroll->owner)) DisposeControl(l->vScroll);
  }
  DisposeHandle(l->cells);
  gLists.erase(l);
  delete l;
}

// Inserts empty rows and returns where they went, with rowNum clamped into the list. A refused
// call returns 0, the same value as an insertion at the top.
std::int16_t LAddRow(std::int16_t count, std::int16_t rowNum, ListHandle l) {
  if (!gLists.count(l) || count <= 0) return 0;
  std::int16_t at = std::clamp<std::int16_t>(rowNum, 0, Rows(l));
  std::size_t cols = std::size_t(Cols(l));
  std::size_t pos = std::size_t(at) * cols;
  std::int32_t off = l->offsets[pos];
  // Repeating the offset at the insertion point makes the new cells empty without moving bytes:
  // one column with offsets 0, 3, 5 and a row added at 1 becomes 0, 3, 3, 5.
  l->offsets.insert(l->offsets.begin() + std::ptrdiff_t(pos), std::size_t(count) * cols, off);
  l->selected.insert(l->selected.begin() + std::ptrdiff_t(pos), std::size_t(count) * cols, false);
  l->dataBounds.bottom = std::int16_t(l->dataBounds.bottom + count);
  UpdateVisible(l);
  DrawAll(l);
  return at;
}

void LDelRow(std::int16_t count, std::int16_t rowNum, ListHandle l) {
  if (!gLists.count(l)) return;
  // A count of 0 means all rows, whatever rowNum says.
  if (count == 0) {
    rowNum = 0;
    count = Rows(l);
  }
  if (rowNum < 0 || rowNum >= Rows(l)) return;
  // Of 10 rows, deleting 5 from row 8 removes just 2.
  count = std::min<std::int16_t>(count, std::int16_t(Rows(l) - rowNum));
  std::size_t cols = std::size_t(Cols(l));
  std::size_t a = std::size_t(rowNum) * cols, b = a + std::size_t(count) * cols;
  std::int32_t start = l->offsets[a], end = l->offsets[b], total = l->offsets.back();
  Byte* p = *l->cells;
  std::memmove(p + start, p + end, std::size_t(total - end));
  SetHandleSize(l->cells, total - (end - start));
  l->offsets.erase(l->offsets.begin() + std::ptrdiff_t(a), l->offsets.begin() + std::ptrdiff_t(b));
  // Deleting row 1 from offsets 0, 3, 5, 9 in a single column first leaves 0, 5, 9; taking the 2
  // removed bytes off from there on gives 0, 3, 7.
  for (std::size_t i = a; i < l->offsets.size(); ++i) l->offsets[i] -= end - start;
  l->selected.erase(l->selected.begin() + std::ptrdiff_t(a), l->selected.begin() + std::ptrdiff_t(b));
  l->dataBounds.bottom = std::int16_t(l->dataBounds.bottom - count);
  // The remembered click may now name another row or none, so it is dropped and cannot anchor a
  // shift-click or complete a double click.
  if (l->lastClick.v >= rowNum) l->lastClick = {-1, -1};
  UpdateVisible(l);
  DrawAll(l);
}

// Cells are stored row by row, so a new column shifts indexes in every row and both tables are
// rebuilt. The bytes stay where they are, because the new cells are empty.
std::int16_t LAddColumn(std::int16_t count, std::int16_t colNum, ListHandle l) {
  if (!gLists.count(l) || count <= 0) return 0;
  std::int16_t at = std::clamp<std::int16_t>(colNum, 0, Cols(l));
  std::int16_t rows = Rows(l), cols = Cols(l);
  std::vector<std::int32_t> offsets;
  std::vector<bool> selected;
  for (std::int16_t r = 0; r < rows; ++r)
    for (std::int16_t c = 0; c < cols + count; ++c) {
      // -1 marks a cell of a new column; cells to its right are read from count places back.
      std::int16_t src = c < at ? c : c < at + count ? -1 : std::int16_t(c - count);
      // A new cell takes the start of the old cell at that place. Past the last column this is the
      // start of the next row, or the closing offset after the last row.
      std::size_t i = std::size_t(r) * std::size_t(cols) + std::size_t(src < 0 ? at : src);
      offsets.push_back(src < 0 ? l->offsets[std::min(i, l->offsets.size() - 1)] : l->offsets[i]);
      selected.push_back(src < 0 ? false : bool(l->selected[i]));
    }
  offsets.push_back(l->offsets.back());
  l->offsets = offsets;
  l->selected = selected;
  l->dataBounds.right = std::int16_t(l->dataBounds.right + count);
  UpdateVisible(l);
  DrawAll(l);
  return at;
}

void LSetCell(const void* data, std::int16_t dataLen, Cell c, ListHandle l) {
  if (!gLists.count(l) || !InData(l, c) || dataLen < 0) return;
  ReplaceCellData(l, IndexOf(l, c), data, dataLen, false);
  DrawCell(l, c);
}

void LAddToCell(const void* data, std::int16_t dataLen, Cell c, ListHandle l) {
  if (!gLists.count(l) || !InData(l, c) || dataLen < 0) return;
  ReplaceCellData(l, IndexOf(l, c), data, dataLen, true);
  DrawCell(l, c);
}

// With length 0 the null pointer is not read.
void LClrCell(Cell c, ListHandle l) { LSetCell(nullptr, 0, c, l); }

// dataLen is the buffer size on entry and the number of bytes copied on return: a 10-byte cell
// read with 4 gives the first 4 bytes.
void LGetCell(void* data, std::int16_t* dataLen, Cell c, ListHandle l) {
  if (!gLists.count(l) || !InData(l, c)) {
    *dataLen = 0;
    return;
  }
  int i = IndexOf(l, c);
  std::int32_t len = l->offsets[std::size_t(i) + 1] - l->offsets[std::size_t(i)];
  std::int16_t n = std::int16_t(std::min<std::int32_t>(len, *dataLen));
  if (n > 0) std::memcpy(data, *l->cells + l->offsets[std::size_t(i)], std::size_t(n));
  *dataLen = n;
}

void LGetCellDataLocation(std::int16_t* offset, std::int16_t* len, Cell c, ListHandle l) {
  if (!gLists.count(l) || !InData(l, c)) {
    *offset = *len = -1;
    return;
  }
  int i = IndexOf(l, c);
  *offset = std::int16_t(l->offsets[std::size_t(i)]);
  *len = std::int16_t(l->offsets[std::size_t(i) + 1] - l->offsets[std::size_t(i)]);
}

// With next set, the search begins at c itself, so a caller must step past a found cell before
// asking again. Adding 1 to h is enough: with 3 columns, row 1 and h 3 give index 6, the start of
// row 2.
bool LGetSelect(bool next, Cell* c, ListHandle l) {
  if (!gLists.count(l)) return false;
  if (!next) return InData(l, *c) && l->selected[std::size_t(IndexOf(l, *c))];
  int start = std::max(0, IndexOf(l, {std::max<std::int16_t>(c->v, 0), std::max<std::int16_t>(c->h, 0)}));
  for (std::size_t i = std::size_t(start); i < l->selected.size(); ++i)
    if (l->selected[i]) {
      c->v = std::int16_t(int(i) / Cols(l));
      c->h = std::int16_t(int(i) % Cols(l));
      return true;
    }
  return false;
}

void LSetSelect(bool setIt, Cell c, ListHandle l) {
  if (!gLists.count(l) || !InData(l, c)) return;
  std::size_t i = std::size_t(IndexOf(l, c));
  if (l->selected[i] == setIt) return;
  l->selected[i] = setIt;
  DrawCell(l, c);
}

// Handles a press, including tracking until the release, and returns true for a double click. The
// mouse-down must have been taken from the queue first, since TrackMouse and LastMouseDownWhen
// rely on it.
bool LClick(Point pt, std::uint16_t modifiers, ListHandle l) {
  if (!gLists.count(l)) return false;
  if (l->vScroll && PtInRect(pt, &l->vScroll->rect)) {
    PortSaver saver;
    SetPort(l->port);
    std::int16_t part = TestControl(l->vScroll, pt);
    if (part == inThumb) {
      TrackControl(l->vScroll, pt, nullptr);
      // The thumb is tracked without an action, and the list then jumps by the difference: value 9
      // with top row 4 scrolls by 5.
      LScroll(0, std::int16_t(GetControlValue(l->vScroll) - l->visible.top), l);
    } else if (part) {
      // Arrows and page areas scroll through ScrollAction during tracking.
      TrackControl(l->vScroll, pt, ScrollAction);
    }
    return false;
  }
  if (!PtInRect(pt, &l->rView)) return false;
  // With row 4 at the top and cells 16 high, a click 40 pixels down lands in row 4 + 40 / 16 = 6.
  // Below the last row the result lies outside the data, hence the inData tests.
  Cell c{std::int16_t(l->visible.top + (pt.v - l->rView.top) / std::max<std::int16_t>(l->cellSize.v, 1)),
         std::int16_t(l->visible.left + (pt.h - l->rView.left) / std::max<std::int16_t>(l->cellSize.h, 1))};
  std::uint32_t when = LastMouseDownWhen();
  bool inData = InData(l, c);
  bool toggle = (modifiers & cmdKey) && !(l->selFlags & lOnlyOne);
  bool extend = (modifiers & shiftKey) && !(l->selFlags & lOnlyOne) && !(l->selFlags & lNoExtend);
  if (toggle && inData) {
    LSetSelect(!l->selected[std::size_t(IndexOf(l, c))], c, l);
  } else if (extend && inData && InData(l, l->lastClick)) {
    // The range follows index order, not a rectangle: with 3 columns, from row 0, column 2 to row
    // 1, column 1 covers indexes 2 to 4. Cells outside it are deselected.
    int a = std::min(IndexOf(l, l->lastClick), IndexOf(l, c)), b = std::max(IndexOf(l, l->lastClick), IndexOf(l, c));
    for (int i = 0; i < int(l->selected.size()); ++i) {
      Cell x{std::int16_t(i / Cols(l)), std::int16_t(i % Cols(l))};
      LSetSelect(i >= a && i <= b, x, l);
    }
  } else {
    // A plain click on empty space clears the selection.
    for (int i = 0; i < int(l->selected.size()); ++i) {
      Cell x{std::int16_t(i / Cols(l)), std::int16_t(i % Cols(l))};
      if (!(inData && x.v == c.v && x.h == c.h)) LSetSelect(false, x, l);
    }
    if (inData) LSetSelect(true, c, l);
  }
  // Follow the mouse while it is held (single selection moves with it).
  Point where;
  PortSaver saver;
  SetPort(l->port);
  while (TrackMouse(&where)) {
    GlobalToLocal(&where);
    if (!toggle && !extend && PtInRect(where, &l->rView)) {
      // The column stays that of the click; only the row follows the mouse.
      Cell m{std::int16_t(l->visible.top + (where.v - l->rView.top) / std::max<std::int16_t>(l->cellSize.v, 1)), c.h};
      if (InData(l, m) && (m.v != c.v)) {
        LSetSelect(false, c, l);
        LSetSelect(true, m, l);
        c = m;
      }
    }
  }
  // Must be worked out before lastClick and clikTime are overwritten below. The time runs from
  // press to press, so how long the button was held does not count.
  bool isDouble = inData && l->lastClick.v == c.v && l->lastClick.h == c.h && when - l->clikTime <= GetDblTime();
  l->lastClick = inData ? c : Cell{-1, -1};
  l->clikTime = when;
  l->clikLoc = pt;
  return isDouble;
}

Cell LLastClick(ListHandle l) { return gLists.count(l) ? l->lastClick : Cell{-1, -1}; }

// Turning drawing off lets a caller make many changes and pay for one redraw when it is turned on
// again.
void LSetDrawingMode(bool drawIt, ListHandle l) {
  if (!gLists.count(l)) return;
  bool was = l->drawing;
  l->drawing = drawIt;
  if (drawIt && !was) DrawAll(l);
}

void LDraw(Cell c, ListHandle l) {
  if (gLists.count(l)) DrawCell(l, c);
}

void LUpdate(RgnHandle, ListHandle l) {
  if (!gLists.count(l)) return;
  DrawAll(l);
  // DrawAll leaves out the scroll bar, so it is drawn here.
  if (l->vScroll) Draw1Control(l->vScroll);
}

void LActivate(bool act, ListHandle l) {
  if (!gLists.count(l) || l->lActive == act) return;
  l->lActive = act;
  UpdateVisible(l);
  DrawAll(l);
}

// Horizontal scrolling is ignored. UpdateVisible clamps the new top, and nothing is redrawn if it
// ends where it was: with a limit of 14, scrolling by 5 from 12 stops at 14.
void LScroll(std::int16_t, std::int16_t dRows, ListHandle l) {
  if (!gLists.count(l)) return;
  std::int16_t old = l->visible.top;
  l->visible.top = std::int16_t(l->visible.top + dRows);
  UpdateVisible(l);
  if (l->visible.top != old) DrawAll(l);
}

void LAutoScroll(ListHandle l) {
  Cell c{0, 0};
  if (!gLists.count(l) || !LGetSelect(true, &c, l)) return;
  // Counts whole rows, so a selected row that is cut off at the bottom is brought to the top as
  // well.
  if (c.v < l->visible.top || c.v >= l->visible.top + VisibleRows(l)) LScroll(0, std::int16_t(c.v - l->visible.top), l);
}

// The rectangle is relative to the scroll position and may lie outside the view. With the view at
// 10, row 4 on top and cells 16 high, row 6 starts at 10 + 2 * 16 = 42.
bool LRect(Rect* cellRect, Cell c, ListHandle l) {
  if (!gLists.count(l) || !InData(l, c)) {
    *cellRect = {};
    return false;
  }
  std::int16_t top = std::int16_t(l->rView.top + (c.v - l->visible.top) * l->cellSize.v);
  std::int16_t left = std::int16_t(l->rView.left + (c.h - l->visible.left) * l->cellSize.h);
  *cellRect = {top, left, std::int16_t(top + l->cellSize.v), std::int16_t(left + l->cellSize.h)};
  return true;
}

// The width is that of the cells alone; the scroll bar takes another 16 pixels to the right.
void LSize(std::int16_t width, std::int16_t height, ListHandle l) {
  if (!gLists.count(l)) return;
  l->rView.right = std::int16_t(l->rView.left + width);
  l->rView.bottom = std::int16_t(l->rView.top + height);
  if (l->vScroll) {
    MoveControl(l->vScroll, l->rView.right, std::int16_t(l->rView.top - 1));
    SizeControl(l->vScroll, 16, std::int16_t(height + 2));
  }
  UpdateVisible(l);
  DrawAll(l);
}

void LCellSize(Point cSize, ListHandle l) {
  if (!gLists.count(l)) return;
  l->cellSize = cSize;
  UpdateVisible(l);
  DrawAll(l);
}

std::int16_t LRowCount(ListHandle l) { return gLists.count(l) ? Rows(l) : 0; }

// The order is that of the set of pointers, not of creation, so ListInRect promises no particular
// list when several overlap the rectangle.
std::vector<ListHandle> ListsOfPort(GrafPtr port) {
  std::vector<ListHandle> out;
  for (ListHandle l : gLists)
    if (l->port == port) out.push_back(l);
  return out;
}

ListHandle ListInRect(GrafPtr port, const Rect& r) {
  for (ListHandle l : ListsOfPort(port)) {
    Rect sect;
    if (SectRect(&l->rView, &r, &sect)) return l;
  }
  return nullptr;
}

}  // namespace tb
