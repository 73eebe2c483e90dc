// Print Manager: print records, the page-setup and job dialogs, and documents
// rendered page by page into a PDF file.
#include "toolbox/print.h"

#include <cairo-pdf.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "toolbox/dialogs.h"
#include "toolbox/memory.h"
#include "toolbox/menus.h"
#include "toolbox/screen.h"
#include "toolbox/text.h"

namespace tb {
namespace {

// Keeps print-settings records, lets the user change them in two modal dialogs, and turns ordinary
// drawing into a PDF file. A job runs PrOpenDoc, then PrOpenPage, drawing and PrClosePage for each
// page, then PrCloseDoc. PrOpenDoc builds a port on a PDF surface and makes it current, so the
// usual drawing calls land on paper. Results are left in the shared gPrError for the caller to
// poll through PrError, and the page total is copied to gLastPages because the port itself is
// deleted at the end.
OSErr gPrError = noErr;
int gOpenCount = 0;
std::string gOutput;
int gLastPages = 0;

constexpr double kPaperWidth = 612, kPaperHeight = 792, kMargin = 36;

// Checks the block size as well as both pointers, since callers read and write a whole TPrint
// through the handle.
bool Valid(THPrint h) { return h && *h && GetHandleSize(reinterpret_cast<Handle>(h)) >= Size(sizeof(TPrint)); }

std::int16_t ItemNumber(DialogPtr d, std::int16_t item, std::int16_t fallback) {
  Str255 t;
  GetItemTextOf(d, item, t);
  std::int32_t n = 0;
  if (t[0] == 0) return fallback;
  StringToNum(t, &n);
  // Text such as "0" or "40000" yields the fallback; the upper bound keeps the cast to 16 bits
  // from wrapping.
  return n > 0 && n <= 32767 ? std::int16_t(n) : fallback;
}

void SetItemNumber(DialogPtr d, std::int16_t item, std::int32_t n) {
  Str255 t;
  NumToString(n, t);
  SetItemTextOf(d, item, t);
}

ControlHandle ControlOf(DialogPtr d, std::int16_t item) {
  std::int16_t kind;
  void* h;
  Rect r;
  GetDialogItem(d, item, &kind, &h, &r);
  // The mask ignores the low two bits and bit 7, so kinds 4 to 7 pass with or without the disabled
  // flag: 134 & 0x7C is 4.
  return (kind & 0x7C) == 4 ? static_cast<ControlHandle>(h) : nullptr;
}

void Centre(DialogPtr d) {
  Rect scr = ScreenBounds();
  Rect c;
  GetWindowContentRect(d, &c);
  MoveWindow(d, std::int16_t((RectWidth(scr) - RectWidth(c)) / 2), std::int16_t(GetMBarHeight() + 40), false);
}

}  // namespace

void PrOpen() {
  ++gOpenCount;
  gPrError = noErr;
}
void PrClose() {
  if (gOpenCount > 0) --gOpenCount;
}
OSErr PrError() { return gPrError; }
void PrSetError(OSErr err) { gPrError = err; }

void PrintDefault(THPrint hPrint) {
  if (!Valid(hPrint)) {
    gPrError = paramErr;
    return;
  }
  TPrint& p = **hPrint;
  p = TPrint{};
  p.iPrVersion = 3;
  p.prInfo = {0, 72, 72, {0, 0, 720, 540}};
  // The paper is the page grown by 36 on each side: 756 + 36 = 792 high and 576 + 36 = 612 wide,
  // the same as kPaperHeight and kPaperWidth.
  p.rPaper = {-36, -36, 756, 576};
  p.prStl = {0, 1100, 850, 0, 0};
  p.prInfoPT = p.prInfo;
  p.prJob.iFstPage = 1;
  p.prJob.iLstPage = 9999;
  p.prJob.iCopies = 1;
  p.prJob.bJDocLoop = bDraftLoop;
  p.prJob.fFromUsr = 1;
  gPrError = noErr;
}

bool PrValidate(THPrint hPrint) {
  if (!Valid(hPrint)) return false;
  // A record of another version is replaced by the defaults, and true tells the caller that its
  // settings changed.
  if ((**hPrint).iPrVersion != 3) {
    PrintDefault(hPrint);
    return true;
  }
  return false;
}

namespace {
// Shows a print dialog centred, as the current port; nullptr (PrError
// resNotFound) when its template is missing.
DialogPtr OpenPrintDialog(std::int16_t templateID) {
  DialogPtr d = GetNewDialog(templateID, nullptr, InFront());
  if (!d) {
    gPrError = resNotFound;
    return nullptr;
  }
  Centre(d);
  ShowWindow(d);
  SetPort(d);
  return d;
}
}  // namespace

bool PrStlDialog(THPrint hPrint) {
  if (!Valid(hPrint)) return false;
  PrValidate(hPrint);
  PortSaver saver;
  DialogPtr d = OpenPrintDialog(kPageSetupDialogID);
  if (!d) return false;
  bool landscape = (**hPrint).prStl.bPort != 0;
  SetControlValue(ControlOf(d, 3), landscape ? 0 : 1);
  SetControlValue(ControlOf(d, 4), landscape ? 1 : 0);
  std::int16_t hit = 0;
  do {
    ModalDialog(nullptr, &hit);
    if (hit == 3 || hit == 4) {
      landscape = hit == 4;
      SetControlValue(ControlOf(d, 3), landscape ? 0 : 1);
      SetControlValue(ControlOf(d, 4), landscape ? 1 : 0);
    }
  } while (hit != 1 && hit != 2 && hit != -1);
  DisposeDialog(d);
  // The choice is written to the record only after item 1, so cancelling keeps the old
  // orientation.
  if (hit != 1) return false;
  TPrint& p = **hPrint;
  p.prStl.bPort = landscape ? 1 : 0;
  // Rect lists top, left, bottom, right, so the landscape page is 540 high and 720 wide.
  p.prInfo.rPage = landscape ? Rect{0, 0, 540, 720} : Rect{0, 0, 720, 540};
  p.rPaper = landscape ? Rect{-36, -36, 576, 756} : Rect{-36, -36, 756, 576};
  p.prInfoPT = p.prInfo;
  return true;
}

bool PrJobDialog(THPrint hPrint) {
  if (!Valid(hPrint)) return false;
  PrValidate(hPrint);
  PortSaver saver;
  DialogPtr d = OpenPrintDialog(kPrintJobDialogID);
  if (!d) return false;
  SetItemNumber(d, 3, (**hPrint).prJob.iCopies);
  SelectDialogItemText(d, 3, 0, 32767);
  std::int16_t hit = 0;
  do {
    ModalDialog(nullptr, &hit);
  } while (hit != 1 && hit != 2 && hit != -1);
  if (hit == 1) {
    TPrint& p = **hPrint;
    p.prJob.iCopies = ItemNumber(d, 3, 1);
    p.prJob.iFstPage = ItemNumber(d, 4, 1);
    p.prJob.iLstPage = ItemNumber(d, 5, 9999);
  }
  DisposeDialog(d);
  gPrError = hit == 1 ? OSErr(noErr) : OSErr(iPrAbort);
  return hit == 1;
}

TPPrPort PrOpenDoc(THPrint hPrint, TPPrPort, void*) {
  if (!Valid(hPrint)) {
    gPrError = paramErr;
    return nullptr;
  }
  PrValidate(hPrint);
  bool landscape = (**hPrint).prStl.bPort != 0;
  double w = landscape ? kPaperHeight : kPaperWidth, h = landscape ? kPaperWidth : kPaperHeight;
  std::string path = PrintOutputPath();
  cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), w, h);
  // Cairo hands back a surface object even when creation fails, so the status is what reveals an
  // unwritable path.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    gPrError = ioErr;
    return nullptr;
  }
  auto* port = new TPrPort;
  port->portKind = PortKind::kPrint;
  // Set before OpenPort, which would otherwise create an image surface of its own.
  port->surface = s;
  Rect page = (**hPrint).prInfo.rPage;
  OpenPort(port, &page);
  // Local (0, 0) lands 36 units in from the paper's corner; 540 + 2 * 36 fills the 612 width.
  port->deviceOffset = {std::int16_t(kMargin), std::int16_t(kMargin)};
  port->txFont = kFontGeneva;
  port->txSize = 12;
  gPrError = noErr;
  return port;
}

void PrOpenPage(TPPrPort port, const Rect*) {
  if (!port) return;
  port->pageOpen = true;
}

void PrClosePage(TPPrPort port) {
  if (!port || !port->pageOpen) return;
  cairo_surface_show_page(static_cast<cairo_surface_t*>(port->surface));
  port->pageOpen = false;
  ++port->pageCount;
}

void PrCloseDoc(TPPrPort port) {
  if (!port) return;
  if (port->pageOpen) PrClosePage(port);
  auto* s = static_cast<cairo_surface_t*>(port->surface);
  // Finishing writes out the rest of the PDF, so the status must be read after it and before the
  // surface is destroyed.
  cairo_surface_finish(s);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) gPrError = ioErr;
  cairo_surface_destroy(s);
  // Cleared so that ClosePort does not destroy the surface a second time.
  port->surface = nullptr;
  gLastPages = port->pageCount;
  // Asked before ClosePort, which resets the current port to null when it is this one.
  bool current = GetPort() == port;
  ClosePort(port);
  delete port;
  if (current) SetPort(GetWMgrPort());
}

// Documents are rendered directly; there is no spool file to print.
void PrPicFile(THPrint, void*, void*, void*, void*) { gPrError = noErr; }

void SetPrintOutputPath(const std::string& path) { gOutput = path; }
std::string PrintOutputPath() {
  // A path set by the program wins over the environment variable, and the per-process name in /tmp
  // is the last resort.
  if (!gOutput.empty()) return gOutput;
  if (const char* env = std::getenv("QUILL_PRINT_OUTPUT"); env && *env) return env;
  return "/tmp/quill-print-" + std::to_string(getpid()) + ".pdf";
}
int PrintedPageCount() { return gLastPages; }

}  // namespace tb
