/*
 * Opens and positions dialogs, reads and changes their items, filters their events, draws
 * two-column list cells, and helps with menus and the creation of text files. GetPluginDialog
 * attaches one shared set of drawing procedures to the dialogs it opens, which routes their
 * bitmaps through ColorKeyBits. The item functions look an item up through Item and check its kind
 * before casting its handle, so a call on an item of the wrong kind does nothing or gives an empty
 * result. StandardFilter also records the latest click for LastClick. PairListDef keeps its
 * settings in the list's userHandle from the init message to the close message.
 */
#include "ui/dialog_helpers.h"

#include <algorithm>
#include <cstring>

#include "host/host_values.h"
#include "text/counted.h"
#include "toolbox/events.h"
#include "toolbox/memory.h"
#include "toolbox/resources.h"
#include "toolbox/screen.h"
#include "toolbox/text.h"

namespace quill {
namespace {

// Dialog ports point at this one object, so it must outlive them. GetPluginDialog resets it on
// every call, which drops changes made through DrawingHook().
tb::QDProcs gHook;
LastClickRecord gLastClick;

struct ItemInfo {
  std::int16_t kind = 0;  // masked with kItemKindMask
  void* handle = nullptr;
  tb::Rect rect;
};

// The kind from GetDialogItem can also carry the disabled flag; masking it lets callers compare
// with the plain kind constants.
ItemInfo Item(tb::DialogPtr d, std::int16_t item) {
  ItemInfo info;
  std::int16_t kind = 0;
  tb::GetDialogItem(d, item, &kind, &info.handle, &info.rect);
  info.kind = std::int16_t(kind & kItemKindMask);
  return info;
}

bool IsTextKind(std::int16_t kind) { return kind == kKindStaticText || kind == kKindEditText; }

// Resource data is big-endian whatever the processor's byte order: the bytes 0x01 0x2C give 300.
std::int16_t Be16(const Byte* p) { return std::int16_t((p[0] << 8) | p[1]); }
void PutBe16(Byte* p, std::int16_t v) {
  p[0] = Byte(std::uint16_t(v) >> 8);
  p[1] = Byte(v);
}

// Bytes that end a visible text: the first TAB.
std::size_t VisibleLength(const Byte* s, std::size_t n) {
  const Byte* tab = static_cast<const Byte*>(std::memchr(s, 9, n));
  return tab ? std::size_t(tab - s) : n;
}

// Works on a copy because FitText edits its text in place, and the source here is the list's own
// cell data.
void DrawFitted(const Byte* text, std::size_t n, std::int16_t width) {
  Byte buf[257];
  n = std::min<std::size_t>(VisibleLength(text, n), 255);
  buf[0] = Byte(n);
  std::memcpy(buf + 1, text, n);
  FitText(buf, width);
  tb::DrawString(buf);
}

}  // namespace

tb::QDProcs& DrawingHook() { return gHook; }
LastClickRecord& LastClick() { return gLastClick; }

tb::DialogPtr GetPluginDialog(std::int16_t templateNumber, void* storage, tb::WindowPtr behind) {
  tb::SetStdProcs(&gHook);
  gHook.bitsProc = ColorKeyBits;
  std::int16_t id = templateNumber;
  // A DLOG numbered 100 higher takes precedence when it exists: 200 opens 300 if present, else
  // 200. The limit of 32667 keeps the sum within 16 bits.
  if (templateNumber <= 32767 - 100 && tb::GetResource(tb::FourCC("DLOG"), std::int16_t(templateNumber + 100)))
    id = std::int16_t(templateNumber + 100);
  tb::DialogPtr d = tb::GetNewDialog(id, storage, behind);
  if (!d) return nullptr;
  d->grafProcs = &gHook;
  tb::DrawDialog(d);  // the first drawing goes through the hook too
  return d;
}

void CenterDialog(tb::DialogPtr dialog) {
  if (!dialog) return;
  tb::Rect area = tb::GetWMgrPort()->portRect;
  area.top = std::int16_t(area.top + tb::GetMBarHeight());
  tb::Rect content;
  tb::GetWindowContentRect(dialog, &content);
  std::int16_t left = content.left, top = content.top;
  // Half the free width goes to the left and a third of the free height above. With a 640 by 480
  // screen, a 20-pixel menu bar and a 340 by 160 dialog, left is 150 and top is 20 + 300 / 3 =
  // 120. A dialog too large in one direction keeps its position there.
  int freeWidth = tb::RectWidth(area) - tb::RectWidth(dialog->portRect);
  if (freeWidth > 0) left = std::int16_t(area.left + freeWidth / 2);
  int freeHeight = tb::RectHeight(area) - tb::RectHeight(dialog->portRect);
  if (freeHeight > 0) top = std::int16_t(area.top + freeHeight / 3);
  tb::MoveWindow(dialog, left, top, false);
  tb::SetArrowCursor();
}

// Moves the alert by rewriting the rectangle in the first 8 bytes of its template (top, left,
// bottom, right), so it must run before the alert is shown. The position comes from the size alone
// when there is free space, so repeated calls give the same result. The lock keeps p valid while
// the bytes are changed.
void PlaceAlert(std::int16_t alertNumber) {
  tb::Handle alrt = tb::GetResource(tb::FourCC("ALRT"), alertNumber);
  if (alrt && tb::GetHandleSize(alrt) >= 8) {
    tb::Rect screen = tb::GetWMgrPort()->portRect;
    tb::HandleLock lock(alrt);
    Byte* p = lock.get();
    tb::Rect r{Be16(p), Be16(p + 2), Be16(p + 4), Be16(p + 6)};
    int w = tb::RectWidth(r), h = tb::RectHeight(r);
    int freeWidth = tb::RectWidth(screen) - w;
    int freeHeight = tb::RectHeight(screen) - h;
    if (freeWidth > 0) {
      r.left = std::int16_t(screen.left + freeWidth / 2);
      r.right = std::int16_t(r.left + w);
    }
    if (freeHeight > 0) {
      r.top = std::int16_t(screen.top + freeHeight / 3);
      r.bottom = std::int16_t(r.top + h);
    }
    PutBe16(p, r.top);
    PutBe16(p + 2, r.left);
    PutBe16(p + 4, r.bottom);
    PutBe16(p + 6, r.right);
    tb::ChangedResource(alrt);
  }
  tb::SetArrowCursor();
}

// True only for item 1; any other item, or an alert that cannot be shown, counts as a refusal.
bool AskUser(std::int16_t messageIndex) {
  PlaceAlert(11762);
  Byte question[256];
  tb::GetIndString(question, 11763, messageIndex);
  Byte empty[1] = {0};
  tb::ParamText(question, empty, empty, empty);
  return tb::Alert(11762, StandardFilter) == 1;
}

bool StandardFilter(tb::DialogPtr dialog, tb::EventRecord* event, std::int16_t* itemHit) {
  switch (event->what) {
    case tb::updateEvt: {
      tb::WindowPtr w = tb::EventWindow(*event);
      if (w == dialog) {
        // The ring is no dialog item, so UpdateDialog would not draw it. BeginUpdate also clears
        // the update region; without it the same update event would keep coming back.
        tb::BeginUpdate(dialog);
        DrawDefaultRing(dialog);
        tb::UpdateDialog(dialog, dialog->visRgn);
        tb::EndUpdate(dialog);
      }
      *itemHit = 0;
      return true;
    }
    case tb::keyDown: {
      Byte ch = Byte(event->message & tb::charCodeMask);
      std::int16_t item = 0;
      if (ch == tb::kReturnChar || ch == tb::kEnterChar)
        item = 1;
      else if (ch == '.' && (event->modifiers & tb::cmdKey))
        item = 2;
      if (!item) return false;
      if (IsItemActive(dialog, item)) {
        *itemHit = item;
        FlashItem(dialog, item);
        return true;
      }
      // The key of an inactive button is turned into a null event, so the Dialog Manager neither
      // types it into a field nor acts on it.
      event->what = tb::nullEvent;
      return false;
    }
    case tb::mouseDown:
    case tb::mouseUp: {
      tb::PortSaver saver;
      // GlobalToLocal converts for the current port, so the dialog must be made current first.
      // Returning false leaves the click itself to the Dialog Manager.
      tb::SetPort(dialog);
      tb::Point p = event->where;
      tb::GlobalToLocal(&p);
      gLastClick = {p, event->modifiers, event->when};
      return false;
    }
    default:
      return false;
  }
}

void DrawDefaultRing(tb::DialogPtr dialog) {
  if (!dialog) return;
  tb::PortSaver saver;
  tb::SetPort(dialog);
  tb::PenState saved;
  tb::GetPenState(&saved);
  tb::Rect r;
  GetItemRect(dialog, tb::GetDialogDefaultItem(dialog), &r);
  // The frame lies 4 pixels outside the button and the pen is 3 wide, which leaves a 1-pixel gap
  // between ring and button.
  tb::InsetRect(&r, -4, -4);
  tb::PenSize(3, 3);
  tb::PenPat(&tb::kBlackPat);
  tb::PenMode(tb::patCopy);
  tb::FrameRoundRect(&r, 16, 16);
  tb::SetPenState(&saved);
}

void GetItemRect(tb::DialogPtr dialog, std::int16_t item, tb::Rect* rect) { *rect = Item(dialog, item).rect; }

void InvalidateItem(tb::DialogPtr dialog, std::int16_t item) {
  tb::PortSaver saver;
  tb::SetPort(dialog);
  tb::Rect r = Item(dialog, item).rect;
  tb::InvalRect(&r);
}

tb::ControlHandle GetItemControl(tb::DialogPtr dialog, std::int16_t item) {
  ItemInfo info = Item(dialog, item);
  return info.kind == kKindControl ? static_cast<tb::ControlHandle>(info.handle) : nullptr;
}

bool IsItemActive(tb::DialogPtr dialog, std::int16_t item) {
  tb::ControlHandle c = GetItemControl(dialog, item);
  return c && c->hilite != kHiliteInactive;
}

void SetItemHilite(tb::DialogPtr dialog, std::int16_t item, std::int16_t hilite) {
  if (tb::ControlHandle c = GetItemControl(dialog, item)) tb::HiliteControl(c, hilite);
}

bool FlashItem(tb::DialogPtr dialog, std::int16_t item) {
  if (!IsItemActive(dialog, item)) return false;
  tb::ControlHandle c = GetItemControl(dialog, item);
  tb::HiliteControl(c, 1);
  // 12 ticks, about a fifth of a second, keep the pressed look visible before the button returns
  // to active.
  tb::Delay(12);
  tb::HiliteControl(c, kHiliteActive);
  return true;
}

void SetItemValue(tb::DialogPtr dialog, std::int16_t item, std::int16_t value) {
  ItemInfo info = Item(dialog, item);
  if (info.kind == kKindControl) {
    tb::SetControlValue(static_cast<tb::ControlHandle>(info.handle), value);
  } else if (IsTextKind(info.kind)) {
    Byte text[256];
    tb::NumToString(value, text);
    tb::SetDialogItemText(static_cast<tb::Handle>(info.handle), text);
    // Selecting the whole text lets the next typed character replace the number.
    tb::SelectDialogItemText(dialog, item, 0, 32767);
  }
}

void GetItemText(tb::DialogPtr dialog, std::int16_t item, Byte* text) {
  ItemInfo info = Item(dialog, item);
  text[0] = 0;
  if (IsTextKind(info.kind)) tb::GetDialogItemText(static_cast<tb::Handle>(info.handle), text);
}

void SetItemText(tb::DialogPtr dialog, std::int16_t item, const Byte* text) {
  ItemInfo info = Item(dialog, item);
  if (IsTextKind(info.kind)) tb::SetDialogItemText(static_cast<tb::Handle>(info.handle), text);
}

// Swaps the handle but keeps the item's kind and rectangle. The old handle is not disposed of; it
// passes to the caller.
void* SetItemHandle(tb::DialogPtr dialog, std::int16_t item, void* handle) {
  std::int16_t kind = 0;
  void* old = nullptr;
  tb::Rect r;
  tb::GetDialogItem(dialog, item, &kind, &old, &r);
  tb::SetDialogItem(dialog, item, kind, handle, &r);
  return old;
}

void SetListFont() {
  if (TextSettings().doubleByteMode) {
    tb::TextFont(tb::applFont);
    tb::TextSize(12);
  } else {
    tb::TextFont(tb::kFontGeneva);
    tb::TextSize(9);
  }
}

std::int16_t FindMenuItem(tb::MenuHandle menu, const Byte* text) {
  if (!menu || !text || text[0] == 0) return 0;
  // Searches from the end, so of several equal items the last one is found. Items count from 1,
  // which leaves 0 to mean no match.
  for (std::int16_t i = tb::CountMenuItems(menu); i >= 1; --i) {
    Byte itemText[256];
    tb::GetMenuItemText(menu, i, itemText);
    if (EqualCounted(itemText, text)) return i;
  }
  return 0;
}

void FitText(Byte* text, std::int16_t width) {
  if (tb::StringWidth(text) + 2 < width) return;
  Byte ellipsis = tb::kEllipsisByte;
  std::int16_t ellipsisWidth = tb::TextWidth(&ellipsis, 0, 1);
  std::size_t n = text[0];
  // With 6-pixel characters, a 6-pixel ellipsis and a width of 50, ten characters shrink to seven
  // (42 + 6 + 2 = 50), and the result is eight bytes long with the ellipsis.
  while (n > 1 && tb::TextWidth(text + 1, 0, std::int16_t(n)) + ellipsisWidth + 2 > width) {
    // Remove one whole character (UTF-8 continuation bytes go with it).
    std::size_t cut = n - 1;
    while (cut > 1 && (text[1 + cut] & 0xC0) == 0x80) --cut;
    n = cut;
  }
  text[0] = Byte(std::min<std::size_t>(n + 1, 255));
  text[text[0]] = ellipsis;
}

PairListSettings* PairSettings(tb::ListHandle list) {
  if (!list || !list->userHandle || tb::GetHandleSize(list->userHandle) < tb::Size(sizeof(PairListSettings)))
    return nullptr;
  // Points into a relocatable block, so use or copy it before any call that can move memory, as
  // the draw message does.
  return reinterpret_cast<PairListSettings*>(*list->userHandle);
}

void PairListDef(std::int16_t message, bool selected, tb::Rect* r, tb::Cell, std::int16_t dataOffset,
                 std::int16_t dataLen, tb::ListHandle list) {
  switch (message) {
    case tb::lInitMsg: {
      PairListSettings s;
      if (TextSettings().doubleByteMode) s.font1 = s.font2 = 1;
      tb::Handle h = nullptr;
      // If the allocation fails the handle is not stored, and drawing falls back on the default
      // settings.
      if (tb::PtrToHand(&s, &h, sizeof s) == tb::noErr) list->userHandle = h;
      return;
    }
    case tb::lDrawMsg: {
      PairListSettings s;
      if (PairListSettings* p = PairSettings(list)) s = *p;
      tb::GrafPtr port = tb::GetPort();
      if (!port) return;
      tb::RGBColor savedBack;
      tb::GetBackColor(&savedBack);
      const tb::RGBColor white{0xFFFF, 0xFFFF, 0xFFFF};
      tb::RGBBackColor(&white);
      std::int16_t savedFont = port->txFont, savedSize = port->txSize;
      tb::Style savedFace = port->txFace;
      tb::TextFont(std::int16_t(s.font1));
      tb::TextFace(s.face1);
      tb::TextSize(std::int16_t(s.size1));
      tb::FontInfo fi;
      tb::GetFontInfo(&fi);
      std::int16_t a = fi.ascent;
      tb::MoveTo(std::int16_t(r->left + 4), std::int16_t(r->top + a));
      tb::PenNormal();
      tb::ClipRect(r);
      tb::EraseRect(r);
      if (dataLen > 0 && list->cells) {
        // Drawing can move memory while `first` points into the cells, hence the lock. Restoring
        // the saved state rather than unlocking preserves a lock that was already there.
        std::int8_t state = tb::HGetState(list->cells);
        tb::HLock(list->cells);
        const Byte* first = *list->cells + dataOffset;
        // A cell holds two counted strings in a row, and both lengths are limited to the cell's
        // data. For 3 a b c 2 d e, dataLen is 7, len1 is 3, the second string starts at 4 and len2
        // is 2.
        std::size_t len1 = std::min<std::size_t>(first[0], std::size_t(dataLen - 1));
        DrawFitted(first + 1, len1, s.tab);
        tb::MoveTo(std::int16_t(r->left + s.tab), std::int16_t(r->top + a));
        tb::TextFont(std::int16_t(s.font2));
        tb::TextFace(s.face2);
        tb::TextSize(std::int16_t(s.size2));
        std::size_t at = 1 + len1;
        if (at < std::size_t(dataLen)) {
          const Byte* second = first + at;
          std::size_t len2 = std::min<std::size_t>(second[0], std::size_t(dataLen) - at - 1);
          DrawFitted(second + 1, len2, s.tab);
        }
        tb::HSetState(list->cells, state);
      }
      tb::TextFont(savedFont);
      tb::TextFace(savedFace);
      tb::TextSize(savedSize);
      if (selected) tb::InvertRect(r);
      tb::RGBBackColor(&savedBack);
      return;
    }
    case tb::lHiliteMsg:
      // Inverting twice restores the cell, so the same call turns the highlight on and off without
      // a redraw.
      tb::InvertRect(r);
      return;
    case tb::lCloseMsg:
      // The settings die with the list.
      tb::DisposeHandle(list->userHandle);
      list->userHandle = nullptr;
      return;
    default:
      return;
  }
}

// Replaces magenta with the system's face colour, then draws normally. The change is made in the
// source image itself, so a later drawing finds no magenta left and keeps the colour chosen first.
void ColorKeyBits(const tb::BitMap* src, const tb::Rect* srcRect, const tb::Rect* dstRect, std::int16_t mode,
                  tb::RgnHandle maskRgn) {
  // The top bit of rowBytes marks a pixel map rather than a plain bitmap; the row length is in the
  // low 14 bits.
  if (src && src->baseAddr && (src->rowBytes & 0xC000) == 0x8000) {
    const auto* pm = reinterpret_cast<const tb::PixMap*>(src);
    std::uint32_t face = tb::GetSysColor(15);  // 0x00BBGGRR
    Byte red = Byte(face), green = Byte(face >> 8), blue = Byte(face >> 16);
    int rowBytes = src->rowBytes & 0x3FFF;
    if (pm->pixelSize == 32) {
      // The system colour has red in its low byte, while the pixels have blue there: 0x00C8D0D4
      // becomes 0x00D4D0C8.
      std::uint32_t facePixel = (std::uint32_t(red) << 16) | (std::uint32_t(green) << 8) | blue;
      // A negative height would turn into a huge unsigned count, so it is raised to 0.
      std::size_t count = std::size_t(rowBytes / 4) * std::size_t(std::max<int>(0, tb::RectHeight(*srcRect)));
      auto* pixels = reinterpret_cast<std::uint32_t*>(src->baseAddr);
      for (std::size_t i = 0; i < count; ++i)
        if (pixels[i] == 0x00FF00FF) pixels[i] = facePixel;
    } else if (pm->pixelSize <= 8 && pm->pmTable) {
      // The magenta entry (full red and blue, no green) takes the face colour.
      tb::ColorTable* ct = pm->pmTable;
      // ctSize is the number of entries less one, hence the <=.
      for (int i = 0; i <= ct->ctSize && i < 256; ++i) {
        tb::RGBColor& c = ct->ctTable[i].rgb;
        if (c.red == 0xFFFF && c.blue == 0xFFFF && c.green == 0) {
          c = {std::uint16_t(red * 257), std::uint16_t(green * 257), std::uint16_t(blue * 257)};
          break;
        }
      }
    }
  }
  tb::StdBits(src, srcRect, dstRect, mode, maskRgn);
}

tb::OSErr CreateTextFile(const Byte* name, tb::FolderRef folder, tb::OSType creator, tb::OSType type) {
  tb::FSSpec file;
  tb::OSErr err = tb::MakeFSSpec(folder, name, &file);
  if (err != tb::noErr && err != tb::fnfErr) return err;
  err = tb::FSpCreate(&file, creator, type);
  // Also returns success here, when the file was new. Only an existing file goes on to be
  // replaced, without a question if its type already matches.
  if (err != tb::dupFNErr) return err;
  tb::FInfo info;
  err = tb::FSpGetFInfo(&file, &info);
  if (err != tb::noErr) return err;
  if (info.fdType != type && !AskUser(2)) return -1;
  // Deleting and creating again discards the old contents; if the second creation fails, the old
  // file is already gone.
  err = tb::FSpDelete(&file);
  if (err != tb::noErr) return err;
  err = tb::FSpCreate(&file, creator, type);
  if (err != tb::noErr) return err;
  tb::FInfo fresh{type, creator};
  return tb::FSpSetFInfo(&file, &fresh);
}

// ---------------------------------------------------------------------------
// Menus.

void FillTableMenu(tb::MenuHandle menu) {
  const std::int16_t count = CountTables();
  for (std::int16_t t = 1; t <= count; ++t) {
    Byte name[kCountedStorage];
    GetTableName(t, name);
    // Nameless tables get no item, so positions can differ from table numbers: in an empty menu
    // with table 2 nameless, table 3 becomes item 2.
    if (name[0] != 0) AppendLiteralMenuItem(menu, name);
  }
}

void AppendLiteralMenuItem(tb::MenuHandle menu, const Byte* text) {
  static const Byte kPlaceholder[] = {1, ' '};
  // AppendMenu interprets characters such as "/" and ";" in its text, while SetMenuItemText takes
  // them literally, so the name is set on a placeholder item.
  tb::AppendMenu(menu, kPlaceholder);
  tb::SetMenuItemText(menu, tb::CountMenuItems(menu), text);
}

void ShortMenuName(const Byte* name, Byte* text) {
  constexpr int kMenuNameCharacters = 12;
  constexpr char kEllipsis[] = "\xE2\x80\xA6";  // U+2026 in the host's UTF-8
  const std::string_view full = CountedView(name);
  // Bytes of the first 12 characters: a character starts at every byte that
  // is not a UTF-8 continuation byte.
  std::size_t keep = 0;
  // Counts characters, not bytes: a 12-character name is copied whole, and a 13-character one
  // becomes its first 12 plus the ellipsis.
  for (int k = 0; k < kMenuNameCharacters && keep < full.size(); ++k) {
    ++keep;
    while (keep < full.size() && (Byte(full[keep]) & 0xC0) == 0x80) ++keep;
  }
  if (keep >= full.size()) {
    CopyCounted(name, text);
    return;
  }
  SetCounted(text, full.substr(0, keep));
  for (const char* p = kEllipsis; *p; ++p) AppendChar(static_cast<Byte>(*p), text);
}

}  // namespace quill
