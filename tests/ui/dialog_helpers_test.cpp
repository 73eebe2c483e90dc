// The plug-in's dialog and list helpers: creation with template override,
// placement, the standard filter, item helpers, FindMenuItem, the two-column
// list definition, colour keying, the preferences file and CreateTextFile.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "fixtures/in_process_plugin.h"
#include "toolbox/files.h"
#include "toolbox/memory.h"
#include "ui/dialog_helpers.h"
#include "ui/prefs.h"
#include "ui_fixture.h"

namespace {
using namespace tb;
using uitest::PStr;
using uitest::UiTest;
namespace fs = std::filesystem;

// Login() opens dialog 11760 centred and shown, for tests that call the helpers directly or run it
// through RunModal(). Responders play the user in the modal loop, and cancelLine_ tells whether
// the loop ended by a key or click or by the headless cancel.
class HelperTest : public UiTest {
 protected:
  // Only an EXPECT is possible here, as ASSERT needs a function returning void; callers therefore
  // check the result for null themselves before using it.
  DialogPtr Login() {
    DialogPtr d = quill::GetPluginDialog(11760);
    EXPECT_NE(d, nullptr);
    if (d) {
      quill::CenterDialog(d);
      SetPort(d);
      ShowWindow(d);
    }
    return d;
  }
  std::int16_t RunModal(DialogPtr d) {
    std::int16_t hit = 0;
    testing::internal::CaptureStderr();
    // Other items and 0 (an event the filter consumed) keep the loop going; just 1 and 2 end it.
    // Standard error is captured around the loop because the headless cancel reports itself there.
    do ModalDialog(quill::StandardFilter, &hit);
    while (hit == 0 || (hit != 1 && hit != 2));
    cancelLine_ = testing::internal::GetCapturedStderr();
    (void)d;
    return hit;
  }
  std::string cancelLine_;
};

TEST_F(HelperTest, TemplatePlus100OverridesTheTemplate) {
  // A resource file holding DLOG/DITL 11860 (a copy of 11760) in front of Quill.rsrc.
  fs::path dir = fs::temp_directory_path() / ("quill-ui-override-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string path = (dir / "override.rsrc").string();
  fs::remove(path);
  Handle dlog = GetResource(FourCC("DLOG"), 11760);
  ASSERT_NE(dlog, nullptr);
  // AddResource() needs a handle that is not a resource already, so the template is duplicated
  // first. HandToHand() replaces the handle in `copy` and leaves `dlog` alone.
  Handle copy = dlog;
  ASSERT_EQ(HandToHand(&copy), noErr);
  CreateResFile(path.c_str());
  // The file opened last becomes the current one: AddResource() writes to it and resource searches
  // start there.
  ResFileRef over = OpenResFile(path.c_str(), fsRdWrPerm);
  ASSERT_NE(over, -1);
  // The helper looks for the requested number plus 100 first, 11760 + 100 = 11860. Only the DLOG
  // is added; as a plain copy, it still names the item list of the original template.
  AddResource(copy, FourCC("DLOG"), 11860, PStr(""));
  ASSERT_EQ(ResError(), noErr);
  DialogPtr d = quill::GetPluginDialog(11760);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->resourceID, 11860);
  // The dialog's port draws through the shared hook, so bitmaps drawn in it pass through
  // ColorKeyBits().
  EXPECT_EQ(d->grafProcs, &quill::DrawingHook());
  EXPECT_EQ(quill::DrawingHook().bitsProc, &quill::ColorKeyBits);
  DisposeDialog(d);
  // Closing the file takes 11860 out of the search, and the same request must now fall back to
  // 11760.
  CloseResFile(over);
  d = quill::GetPluginDialog(11760);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->resourceID, 11760);
  fs::remove_all(dir);
}

TEST_F(HelperTest, CenterDialogAndTooTallDialogs) {
  DialogPtr d = Login();
  ASSERT_NE(d, nullptr);
  Rect c;
  GetWindowContentRect(d, &c);
  Rect scr = ScreenBounds();
  int w = RectWidth(d->portRect), h = RectHeight(d->portRect);
  // A dialog 400 wide and 300 high on a 1024 by 768 screen with a 20-pixel menu bar would get left
  // = 624 / 2 = 312 and top = 20 + 448 / 3 = 169: a third of the free height goes above it, not
  // half.
  EXPECT_EQ(c.left, (RectWidth(scr) - w) / 2);
  EXPECT_EQ(c.top, GetMBarHeight() + (RectHeight(scr) - GetMBarHeight() - h) / 3);
  // A screen lower than the dialog: the vertical position stays, the
  // horizontal one is still centred.
  MoveWindow(d, 7, 55, false);
  // At (7, 55) neither coordinate is a centred one, so the checks can tell a value that was kept
  // from one that was computed.
  SetScreenSize(800, 200);
  quill::CenterDialog(d);
  GetWindowContentRect(d, &c);
  EXPECT_EQ(c.top, 55);
  EXPECT_EQ(c.left, (800 - w) / 2);
  // Puts back the size that the alert test uses in its arithmetic.
  SetScreenSize(1024, 768);
  EXPECT_EQ(CurrentCursor(), kArrowCursor);
}

TEST_F(HelperTest, PlaceAlertMovesTheTemplateRectangle) {
  SetWaitCursor();
  quill::PlaceAlert(11762);
  // PlaceAlert() changes the template in memory, and GetResource() answers that same loaded copy,
  // so the new rectangle can be read from it.
  Handle alrt = GetResource(FourCC("ALRT"), 11762);
  ASSERT_NE(alrt, nullptr);
  const Byte* p = *alrt;
  // The template starts with top, left, bottom and right as big-endian 16-bit numbers: the bytes
  // 01 2C give 256 + 44 = 300.
  auto be = [&](int at) { return std::int16_t((p[at] << 8) | p[at + 1]); };
  Rect r{be(0), be(2), be(4), be(6)};
  EXPECT_EQ(r.left, (1024 - RectWidth(r)) / 2);
  // Unlike CenterDialog(), the height of the menu bar does not enter the vertical position.
  EXPECT_EQ(r.top, (768 - RectHeight(r)) / 3);
  EXPECT_EQ(CurrentCursor(), kArrowCursor);
  quill::PlaceAlert(-4321);  // missing: ignored
}

TEST_F(HelperTest, ReturnWithDisabledOkDoesNothing) {
  DialogPtr d = Login();
  ASSERT_NE(d, nullptr);
  quill::SetItemHilite(d, 1, quill::kHiliteInactive);
  EXPECT_FALSE(quill::IsItemActive(d, 1));
  EventRecord ev;
  ev.what = keyDown;
  ev.message = kReturnChar;
  std::int16_t hit = -7;
  EXPECT_FALSE(quill::StandardFilter(d, &ev, &hit));
  // The filter answers false, so ModalDialog() goes on to handle the event itself; turned into a
  // null event, the Return cannot press the disabled default button there.
  EXPECT_EQ(ev.what, nullEvent) << "the Return becomes a null event";
  // In the modal loop the dialog stays up: only the headless cancel ends it.
  SetResponder(11760, [](DialogDriver& dr) { dr.key("\r\x03"); });
  // Neither Return nor Enter ends the loop, so the 2 comes from the headless cancel, whose line
  // names the dialog.
  EXPECT_EQ(RunModal(d), 2);
  EXPECT_NE(cancelLine_.find("11760"), std::string::npos);
}

TEST_F(HelperTest, CommandPeriodFlashesCancelAndEndsWithItem2) {
  DialogPtr d = Login();
  ASSERT_NE(d, nullptr);
  EventRecord ev;
  ev.what = keyDown;
  ev.message = '.';
  ev.modifiers = cmdKey;
  std::int16_t hit = 0;
  std::uint32_t start = TickCount();
  EXPECT_TRUE(quill::StandardFilter(d, &ev, &hit));
  // Twelve ticks are about a fifth of a second. The filter waits them out before it answers, and
  // the button is back to its normal state afterwards.
  EXPECT_GE(TickCount() - start, 12u) << "the flash lasts 12 ticks";
  EXPECT_EQ(hit, 2);
  EXPECT_EQ(quill::GetItemControl(d, 2)->hilite, 0);
  // Auto-repeated keys are not handled.
  ev.what = autoKey;
  // The command key is still set here, so the event kind alone makes the difference.
  EXPECT_FALSE(quill::StandardFilter(d, &ev, &hit));
  ev.what = keyDown;
  // Without the command key the full stop is an ordinary key.
  ev.modifiers = 0;
  EXPECT_FALSE(quill::StandardFilter(d, &ev, &hit));
  // Through the modal loop with the responder's key press.
  SetResponder(11760, [](DialogDriver& dr) { dr.key(".", cmdKey); });
  EXPECT_EQ(RunModal(d), 2);
  // Item 2 alone would prove little, since the headless cancel also answers 2; the empty line
  // shows that the key ended the dialog.
  EXPECT_TRUE(cancelLine_.empty()) << cancelLine_;
}

TEST_F(HelperTest, FilterRecordsLastClickAndConsumesUpdates) {
  DialogPtr d = Login();
  ASSERT_NE(d, nullptr);
  EventRecord ev;
  ev.what = mouseDown;
  // Events carry global points while LastClick() keeps local ones, so the window's origin is added
  // here and must be gone again in the checks below.
  ev.where = {std::int16_t(d->globalOrigin.v + 30), std::int16_t(d->globalOrigin.h + 40)};
  ev.modifiers = shiftKey;
  ev.when = 777;
  std::int16_t hit = 0;
  EXPECT_FALSE(quill::StandardFilter(d, &ev, &hit));
  EXPECT_EQ(quill::LastClick().where.v, 30);
  EXPECT_EQ(quill::LastClick().where.h, 40);
  EXPECT_EQ(quill::LastClick().modifiers, shiftKey);
  EXPECT_EQ(quill::LastClick().when, 777u);
  Rect other{300, 600, 400, 700};
  WindowPtr w = NewWindow(nullptr, &other, PStr("x"), true, documentProc, nullptr, false, 0);
  ev = EventRecord{};
  ev.what = updateEvt;
  // An update event carries its window in the message field. This one is for a window other than
  // the dialog passed to the filter.
  ev.message = reinterpret_cast<std::uintptr_t>(w);
  hit = 5;
  EXPECT_TRUE(quill::StandardFilter(d, &ev, &hit));
  // True with item 0 means handled, but no item hit. The 5 set before shows that the filter itself
  // wrote the 0, on which a loop like RunModal() simply continues.
  EXPECT_EQ(hit, 0);
}

TEST_F(HelperTest, ItemHelpers) {
  DialogPtr d = Login();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(quill::GetItemControl(d, 3), nullptr) << "static text is no control";
  EXPECT_NE(quill::GetItemControl(d, 10), nullptr);
  quill::SetItemValue(d, 10, 1);
  EXPECT_EQ(GetControlValue(quill::GetItemControl(d, 10)), 1);
  // On an edit field the value is written as decimal text, and the field becomes the active one
  // with its whole text selected: four digits give a selection from 0 to 4.
  quill::SetItemValue(d, 6, 1234);
  Byte text[256];
  quill::GetItemText(d, 6, text);
  // Item texts are Pascal strings: text[0] is the length and the characters start at text + 1.
  EXPECT_EQ(PStr(std::string(reinterpret_cast<char*>(text + 1), text[0])).str(), "1234");
  EXPECT_EQ(d->editField, 6);
  EXPECT_EQ(d->selStart, 0);
  EXPECT_EQ(d->selEnd, 4) << "the number is selected";
  quill::SetItemText(d, 8, PStr("pw"));
  quill::GetItemText(d, 8, text);
  EXPECT_EQ(text[0], 2);
  quill::SetItemText(d, 4, PStr("ignored"));  // a control: nothing
  EXPECT_FALSE(quill::FlashItem(d, 3));
  quill::SetItemHilite(d, 2, quill::kHiliteInactive);
  EXPECT_FALSE(quill::FlashItem(d, 2));
  Rect r;
  quill::GetItemRect(d, 6, &r);
  // Item numbers start at 1 but the array at 0, so item 6 is items[5].
  EXPECT_EQ(r.left, d->items[5].rect.left);
  static int drawn = 0;
  drawn = 0;
  UserItemProc proc = [](DialogPtr, std::int16_t) { ++drawn; };
  DialogPtr ctx = quill::GetPluginDialog(11763);
  ASSERT_NE(ctx, nullptr);
  // SetItemHandle() answers the previous handle, which lets a caller put it back: null here, and
  // `proc` when it is removed further down.
  void* old = quill::SetItemHandle(ctx, 10, reinterpret_cast<void*>(proc));
  EXPECT_EQ(old, nullptr) << "a user item without a procedure";
  std::int16_t kind;
  void* h;
  Rect box;
  GetDialogItem(ctx, 10, &kind, &h, &box);
  EXPECT_EQ(kind, userItem);
  EXPECT_EQ(h, reinterpret_cast<void*>(proc));
  DrawDialog(ctx);
  EXPECT_GE(drawn, 1);
  EXPECT_EQ(quill::SetItemHandle(ctx, 10, nullptr), reinterpret_cast<void*>(proc));
  DisposeDialog(ctx);
  quill::InvalidateItem(d, 6);
  EXPECT_FALSE(EmptyRgn(d->updateRgn));
}

TEST_F(HelperTest, FindMenuItemAnswersTheHighestMatch) {
  MenuHandle m = NewMenu(999, PStr("m"));
  // Semicolons separate items, so "alpha" is item 1 and item 3, and the search must answer 3. The
  // match is exact in case and length, and 0 means not found, also for an empty text.
  AppendMenu(m, PStr("alpha;beta;alpha;gamma"));
  struct Case {
    const char* text;
    std::int16_t item;
  } cases[] = {{"alpha", 3}, {"beta", 2}, {"gamma", 4}, {"Alpha", 0}, {"alph", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(quill::FindMenuItem(m, PStr(c.text)), c.item) << c.text;
  DisposeMenu(m);
}

TEST_F(HelperTest, FitTextWithTheEllipsis) {
  Rect bounds{100, 100, 200, 400};
  WindowPtr w = NewWindow(nullptr, &bounds, PStr("fit"), true, documentProc, InFront(), false, 0);
  SetPort(w);
  quill::SetListFont();
  EXPECT_EQ(w->txFont, 3);
  EXPECT_EQ(w->txSize, 9);
  // The size is changed after SetListFont() has been checked, so the widths below are measured at
  // 11 points, by the test and by FitText() alike.
  TextSize(11);
  struct Case {
    std::string text;
    std::int16_t width;
  } cases[] = {{"short", 150}, {"a rather long column name that does not fit", 80}, {"W", 3}, {"WW", 3}};
  for (const auto& c : cases) {
    PStr s(c.text);
    Byte buf[256];
    std::memcpy(buf, s.b, 256);
    quill::FitText(buf, c.width);
    std::string out(reinterpret_cast<char*>(buf + 1), buf[0]);
    // Two pixels are kept free and the comparison is strict: for a width of 80, a text of 77 stays
    // (79 < 80) while one of 78 is shortened.
    if (StringWidth(s) + 2 < c.width) {
      EXPECT_EQ(out, c.text);
    } else {
      // FitText() works in place. In a width of 3 even "W" becomes "W" plus the ellipsis, although
      // that is longer than the original.
      ASSERT_GE(out.size(), 2u) << "at least one character and the ellipsis";
      EXPECT_EQ(Byte(out.back()), kEllipsisByte);
      EXPECT_EQ(out.substr(0, out.size() - 1), c.text.substr(0, out.size() - 1));
      // The width is guaranteed only while more than one character is left; the minimum of one
      // character and the ellipsis may be too wide.
      if (out.size() > 2) {
        EXPECT_LE(StringWidth(buf) + 2, c.width);
      }
    }
  }
}

TEST_F(HelperTest, PairListDefDrawsTwoColumns) {
  Rect bounds{100, 100, 300, 500};
  WindowPtr w = NewWindow(nullptr, &bounds, PStr("pairs"), true, documentProc, InFront(), false, 0);
  SetPort(w);
  quill::SetListFont();
  RegisterListDefinition(quill::kPairListDefID, quill::PairListDef);
  Rect view{10, 10, 110, 310};
  Rect data{0, 0, 0, 1};
  ListHandle l = LNew(&view, &data, {0, 0}, quill::kPairListDefID, w, true, false, false, false);
  // The number is needed just for LNew(): the list keeps its procedure and still draws the row
  // added below after the registration is gone.
  RegisterListDefinition(quill::kPairListDefID, nullptr);
  ASSERT_NE(l, nullptr);
  quill::PairListSettings* s = quill::PairSettings(l);
  ASSERT_NE(s, nullptr);
  // The second column starts 150 pixels from the cell's left edge, and the ink checks below split
  // the row at the same place.
  EXPECT_EQ(s->tab, 150);
  EXPECT_EQ(s->face2, 1);
  // Cell: "name\tHIDDEN" then "VARCHAR\t".
  Byte cell[64];
  std::string a = "EMPNAME\thidden", b = "VARCHAR\t";
  // A cell holds two Pascal strings back to back. The first has 14 characters, so its length byte
  // is at 0 and the second length byte at 15; the second has 8 characters, which makes 2 + 14 + 8
  // = 24 bytes in all.
  cell[0] = Byte(a.size());
  std::memcpy(cell + 1, a.data(), a.size());
  cell[1 + a.size()] = Byte(b.size());
  std::memcpy(cell + 2 + a.size(), b.data(), b.size());
  LAddRow(1, 0, l);
  LSetCell(cell, std::int16_t(2 + a.size() + b.size()), {0, 0}, l);
  Rect r;
  LRect(&r, {0, 0}, l);
  // Counts the pixels of the row that are not white, from `left` up to but not including `right`.
  // The coordinates are local to the current port, which must still be `w`.
  auto inkIn = [&](std::int16_t left, std::int16_t right) {
    int n = 0;
    for (std::int16_t v = r.top; v < r.bottom; ++v)
      for (std::int16_t h = left; h < right; ++h) n += GetPixelRGB(h, v) != 0xFFFFFF;
    return n;
  };
  EXPECT_GT(inkIn(r.left, std::int16_t(r.left + 150)), 0) << "first column drawn";
  EXPECT_GT(inkIn(std::int16_t(r.left + 150), r.right), 0) << "second column drawn";
  LSetSelect(true, {0, 0}, l);
  // This corner carries no text, so it is white before the selection and black once the cell is
  // inverted.
  EXPECT_EQ(GetPixelRGB(std::int16_t(r.right - 2), std::int16_t(r.top + 1)), 0u) << "selected cell inverted";
  LDispose(l);
}

TEST_F(HelperTest, ColorKeyingReplacesMagenta) {
  Rect bounds{100, 100, 200, 200};
  WindowPtr w = NewWindow(nullptr, &bounds, PStr("keys"), true, documentProc, InFront(), false, 0);
  SetPort(w);
  // The last pixel misses magenta by one in blue and must survive: the key colour is matched
  // exactly, without tolerance.
  std::uint32_t pixels[4] = {0x00FF00FF, 0x00123456, 0x00FF00FF, 0x00FF00FE};
  PixMap pm;
  pm.baseAddr = reinterpret_cast<Ptr>(pixels);
  // The row is 4 pixels of 4 bytes, 16 bytes. The flag bit marks the record as a PixMap, which is
  // how the callee can tell, as it receives a BitMap pointer.
  pm.rowBytes = std::int16_t(kPixMapFlag | 16);
  pm.bounds = {0, 0, 1, 4};
  pm.pixelSize = 32;
  Rect src = pm.bounds, dst{0, 0, 1, 4};
  quill::ColorKeyBits(reinterpret_cast<BitMap*>(&pm), &src, &dst, srcCopy, nullptr);
  std::uint32_t face = GetSysColor(15);
  // The system colour has red in its low byte, the pixels have blue there, so the two are swapped:
  // 0x00C8D0D4 becomes 0x00D4D0C8. The source pixels themselves are changed, not only the copy on
  // screen.
  std::uint32_t facePixel = ((face & 0xFF) << 16) | (face & 0xFF00) | ((face >> 16) & 0xFF);
  EXPECT_EQ(pixels[0], facePixel);
  EXPECT_EQ(pixels[1], 0x00123456u);
  EXPECT_EQ(pixels[2], facePixel);
  EXPECT_EQ(pixels[3], 0x00FF00FEu);
  EXPECT_EQ(GetPixelRGB(0, 0), facePixel) << "and the keyed pixels are copied";
  // Indexed: the magenta entry (not white) takes the face colour.
  ColorTable ct;
  // The size field holds the last index, not the count, so 2 means three entries.
  ct.ctSize = 2;
  ct.ctTable[0].rgb = {0xFFFF, 0xFFFF, 0xFFFF};
  ct.ctTable[1].rgb = {0xFFFF, 0, 0xFFFF};
  ct.ctTable[2].rgb = {0, 0, 0};
  // Two 4-bit pixels, the high half first: entry 1 (magenta), then entry 0 (white).
  Byte idx[1] = {0x10};
  PixMap ipm;
  ipm.baseAddr = idx;
  ipm.rowBytes = std::int16_t(kPixMapFlag | 1);
  ipm.bounds = {0, 0, 1, 2};
  ipm.pixelSize = 4;
  ipm.pmTable = &ct;
  Rect isrc = ipm.bounds;
  quill::ColorKeyBits(reinterpret_cast<BitMap*>(&ipm), &isrc, &isrc, srcCopy, nullptr);
  // White has full red and blue just as magenta does; only green tells them apart.
  EXPECT_EQ(ct.ctTable[0].rgb.green, 0xFFFF) << "white is left alone";
  // Table colours have 16 bits per component. Multiplying by 257 repeats the byte, so 0xD4 becomes
  // 0xD4D4.
  EXPECT_EQ(ct.ctTable[1].rgb.red, std::uint16_t((face & 0xFF) * 257));
}

// ---------------------------------------------------------------------------
// CreateTextFile and the preferences file, against the substitute host.

class FileHelperTest : public quilltest::InProcessPlugin {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quill-ui-files-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The settings have to be in place before Start(). The preferences folder is named here but
    // not created.
    settings.prefsFolder = (dir_ / "prefs").string();
    Start();
    SetScreenBackend(ScreenBackend::kHeadless);
    ClearResponders();
    ASSERT_EQ(FolderFromPath(dir_.c_str(), &folder_), noErr);
  }
  void TearDown() override {
    ClearResponders();
    // The plug-in is shut down before its folder is deleted, as it may still use files in there.
    InProcessPlugin::TearDown();
    fs::remove_all(dir_);
  }
  // Replaces a file of that name. The file is created through the toolbox first so that it has a
  // type, and the stream then fills in the contents; folder_ and dir_ must therefore mean the same
  // directory.
  void Write(const std::string& name, OSType type, const std::string& content) {
    FSSpec file;
    MakeFSSpec(folder_, PStr(name), &file);
    FSpDelete(&file);
    ASSERT_EQ(FSpCreate(&file, FourCC("ttxt"), type), noErr);
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  FInfo Info(const std::string& name) {
    FSSpec file;
    MakeFSSpec(folder_, PStr(name), &file);
    FInfo info;
    EXPECT_EQ(FSpGetFInfo(&file, &info), noErr);
    return info;
  }
  fs::path dir_;
  FolderRef folder_ = 0;
};

TEST_F(FileHelperTest, CreateTextFileNewSameTypeAndOtherType) {
  // New file.
  EXPECT_EQ(quill::CreateTextFile(PStr("new.txt"), folder_, FourCC("ttxt"), FourCC("TEXT")), noErr);
  EXPECT_EQ(Info("new.txt").fdType, FourCC("TEXT"));
  // Same type: replaced (emptied) without asking.
  Write("same.txt", FourCC("TEXT"), "old contents");
  int asked = 0;
  static int* askedp = nullptr;
  // The responders are lambdas without captures, so they reach the local counter through a static
  // pointer, which is set anew on each run.
  askedp = &asked;
  SetResponder(11762, [](DialogDriver& d) {
    ++*askedp;
    d.click(1);
  });
  EXPECT_EQ(quill::CreateTextFile(PStr("same.txt"), folder_, FourCC("ttxt"), FourCC("TEXT")), noErr);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(fs::file_size(dir_ / "same.txt"), 0u);
  // Another type: the user is asked; "No" keeps the file as it was.
  Write("other.dat", FourCC("Cont"), "context data");
  SetResponder(11762, [](DialogDriver& d) {
    ++*askedp;
    d.click(2);
  });
  // Refusing answers -1 and leaves contents and type alone: "context data" is still 12 bytes. The
  // counter runs on through the test, 0 after the silent replacement, 1 here and 2 after the
  // "Yes".
  EXPECT_EQ(quill::CreateTextFile(PStr("other.dat"), folder_, FourCC("ttxt"), FourCC("TEXT")), -1);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(fs::file_size(dir_ / "other.dat"), 12u);
  EXPECT_EQ(Info("other.dat").fdType, FourCC("Cont"));
  // "Yes" replaces it with the new type and creator.
  SetResponder(11762, [](DialogDriver& d) {
    ++*askedp;
    d.click(1);
  });
  EXPECT_EQ(quill::CreateTextFile(PStr("other.dat"), folder_, FourCC("ttxt"), FourCC("TEXT")), noErr);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(fs::file_size(dir_ / "other.dat"), 0u);
  EXPECT_EQ(Info("other.dat").fdType, FourCC("TEXT"));
  EXPECT_EQ(Info("other.dat").fdCreator, FourCC("ttxt"));
}

TEST_F(FileHelperTest, OpenPrefsFileCreatesAResourceFile) {
  ResFileRef ref = quill::OpenPrefsFile();
  ASSERT_NE(ref, -1);
  Handle h = nullptr;
  // A Pascal string: one length byte and three characters, 4 bytes. The literal is split because
  // "\x03abc" would be read as one long hex number.
  PtrToHand("\x03" "abc", &h, 4);
  // The open preferences file must be the current resource file, as AddResource() names none. From
  // here on the handle belongs to that file and is not disposed of separately.
  AddResource(h, kStringType, 11765, PStr(""));
  UpdateResFile(ref);
  CloseResFile(ref);
  Byte name[256];
  GetIndString(name, 11774, 4);
  fs::path file = fs::path(settings.prefsFolder) / std::string(reinterpret_cast<char*>(name + 1), name[0]);
  EXPECT_TRUE(fs::exists(file)) << file;
  // The second call must open the existing file and not start a new one, or the string stored
  // above would be lost.
  ref = quill::OpenPrefsFile();
  ASSERT_NE(ref, -1);
  Byte s[256];
  GetString(s, 11765);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s + 1), s[0]), "abc");
  CloseResFile(ref);
}

TEST_F(FileHelperTest, OpenPrefsFileWithoutAFolderAnswersMinus1) {
  // The plug-in is stopped and started again so that it runs with the changed setting.
  Stop();
  settings.noPrefsFolder = true;
  Start();
  EXPECT_EQ(quill::OpenPrefsFile(), -1);
}

}  // namespace
