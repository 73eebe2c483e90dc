// Print Manager: the print record, page-setup and job dialogs, and printing
// documents page by page into a PDF file through Cairo.
//
// The print record is the classic 120-byte layout (TPrint); its document-loop
// byte (bJDocLoop) is at offset 68: bSpoolLoop (1) asks for PrPicFile after
// PrCloseDoc. Pages are US Letter at 72 dpi; the printable page rectangle
// (rPage) is 0, 0, 720, 540 inside a half-inch margin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "toolbox/quickdraw.h"

namespace tb {

#pragma pack(push, 2)
struct TPrInfo {
  std::int16_t iDev;
  std::int16_t iVRes;
  std::int16_t iHRes;
  Rect rPage;
};
struct TPrStl {
  std::int16_t wDev;
  std::int16_t iPageV;
  std::int16_t iPageH;
  std::int8_t bPort;
  std::int8_t feed;
};
struct TPrJob {
  std::int16_t iFstPage;
  std::int16_t iLstPage;
  std::int16_t iCopies;
  std::int8_t bJDocLoop;
  std::int8_t fFromUsr;
  std::uint32_t pIdleProc;   // 32-bit slots of the record's fixed layout (unused here)
  std::uint32_t pFileName;
  std::int16_t iFileVol;
  std::int8_t bFileVers;
  std::int8_t bJobX;
};
struct TPrint {
  std::int16_t iPrVersion;
  TPrInfo prInfo;
  Rect rPaper;
  TPrStl prStl;
  TPrInfo prInfoPT;
  Byte prXInfo[16];
  TPrJob prJob;
  Byte printX[38];
};
#pragma pack(pop)
static_assert(sizeof(TPrint) == 120);
static_assert(offsetof(TPrint, prJob) + offsetof(TPrJob, bJDocLoop) == 68);

using THPrint = TPrint**;
enum : std::int8_t { bDraftLoop = 0, bSpoolLoop = 1 };
enum : std::int16_t { iPrAbort = 128, iPrSavPFil = -1, iMemFullErr = -108 };

constexpr std::int16_t kPageSetupDialogID = -8191;
constexpr std::int16_t kPrintJobDialogID = -8192;

struct TPrPort : GrafPort {
  std::int16_t pageCount = 0;
  bool pageOpen = false;
};
using TPPrPort = TPrPort*;

void PrOpen();
void PrClose();
OSErr PrError();
void PrSetError(OSErr err);
void PrintDefault(THPrint hPrint);
bool PrValidate(THPrint hPrint);
bool PrStlDialog(THPrint hPrint);   // true when confirmed
bool PrJobDialog(THPrint hPrint);
// Opens the document: a PDF file at the output path; the port is the page
// rectangle rPage in local coordinates.
TPPrPort PrOpenDoc(THPrint hPrint, TPPrPort port = nullptr, void* ioBuf = nullptr);
void PrOpenPage(TPPrPort port, const Rect* pageFrame);
void PrClosePage(TPPrPort port);
void PrCloseDoc(TPPrPort port);
void PrPicFile(THPrint hPrint, void* port = nullptr, void* ioBuf = nullptr, void* devBuf = nullptr, void* status = nullptr);

// Output file of the next document. Default: $QUILL_PRINT_OUTPUT, else
// /tmp/quill-print-<pid>.pdf.
void SetPrintOutputPath(const std::string& path);
std::string PrintOutputPath();
int PrintedPageCount();  // pages of the last closed document

}  // namespace tb
