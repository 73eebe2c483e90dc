// The error alert: AlertFilter on real dialogs of the Dialog Manager, and
// alert 11771 run modally with its four texts and a scripted user.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "errors/errors.h"
#include "fixtures/in_process_plugin.h"
#include "toolbox/dialogs.h"
#include "toolbox/memory.h"
#include "toolbox/resources.h"
#include "toolbox/screen.h"
#include "toolbox/scripted_user.h"
#include "toolbox/windows.h"
#include "entry/error_presentation.h"

namespace quill {
namespace {

// Appends the low 16 bits of v, high byte first, as resources store them: 300 (0x012C) gives 01
// 2C, and -1 gives FF FF.
void PutBe16(std::vector<Byte>& out, int v) {
  out.push_back(static_cast<Byte>((v >> 8) & 0xFF));
  out.push_back(static_cast<Byte>(v & 0xFF));
}

// One item before encoding. Its data may hold at most 255 bytes, because the length is written as
// a single byte.
struct DitlItem {
  Byte type;
  tb::Rect rect;
  std::string data;
};

// An item list in the Dialog Manager's 'DITL' form.
std::vector<Byte> Ditl(const std::vector<DitlItem>& items) {
  std::vector<Byte> out;
  // The list starts with the count less one: three items give 2, and an empty list gives -1,
  // stored as FF FF.
  PutBe16(out, static_cast<int>(items.size()) - 1);
  for (const auto& it : items) {
    // Four bytes are reserved for the item's handle, which the Dialog Manager fills in once the
    // list is in memory.
    for (int i = 0; i < 4; ++i) out.push_back(0);
    PutBe16(out, it.rect.top);
    PutBe16(out, it.rect.left);
    PutBe16(out, it.rect.bottom);
    PutBe16(out, it.rect.right);
    out.push_back(it.type);
    out.push_back(static_cast<Byte>(it.data.size()));
    out.insert(out.end(), it.data.begin(), it.data.end());
    // Each item must start at an even offset. The 11 characters of "^0|^1|^2|^3" get a pad byte
    // that the length byte does not count, while "OK" needs none.
    if (it.data.size() & 1) out.push_back(0);
  }
  return out;
}

// OK button, Cancel button, and a static text showing the four parameter texts.
std::vector<Byte> AlertItems() {
  // The order sets the item numbers the tests use: 1 is OK, 2 is Cancel and 3 is the text.
  return Ditl({{tb::ctrlItem + tb::btnCtrl, {110, 300, 130, 370}, "OK"},
               {tb::ctrlItem + tb::btnCtrl, {110, 220, 130, 290}, "Cancel"},
               {tb::statText | tb::itemDisable, {10, 60, 100, 370}, "^0|^1|^2|^3"}});
}

// The character code goes in the low byte of the message, where the Event Manager puts it for key
// events.
tb::EventRecord KeyEvent(std::uint16_t what, Byte key) {
  tb::EventRecord e;
  e.what = what;
  e.message = key;
  return e;
}

// Builds a new dialog for each test, because some of them change the default item or a button's
// highlighting.
class AlertFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<Byte> items = AlertItems();
    Handle ditl = nullptr;
    ASSERT_EQ(tb::PtrToHand(items.data(), &ditl, static_cast<tb::Size>(items.size())), tb::noErr);
    tb::Rect bounds{100, 100, 240, 480};
    dialog_ = tb::NewDialog(nullptr, &bounds, nullptr, true, tb::dBoxProc, tb::InFront(), false, 0, ditl);
    // The list is freed before the items are counted, so the dialog must not depend on this
    // handle.
    tb::DisposeHandle(ditl);
    ASSERT_NE(dialog_, nullptr);
    ASSERT_EQ(tb::CountDITL(dialog_), 3);
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped early, and then there may be no dialog.
    if (dialog_ != nullptr) tb::DisposeDialog(dialog_);
  }
  // The cast holds for items 1 and 2, which are controls, but not for the static text.
  tb::ControlHandle Button(std::int16_t item) {
    std::int16_t kind = 0;
    void* h = nullptr;
    tb::Rect box;
    tb::GetDialogItem(dialog_, item, &kind, &h, &box);
    return static_cast<tb::ControlHandle>(h);
  }
  tb::DialogPtr dialog_ = nullptr;
};

TEST_F(AlertFilterTest, ReturnAndEnterPressTheActiveDefaultItem) {
  for (std::uint16_t what : {std::uint16_t(tb::keyDown), std::uint16_t(tb::autoKey)}) {
    // 13 is the Return character and 3 is Enter.
    for (Byte key : {Byte(13), Byte(3)}) {
      tb::EventRecord e = KeyEvent(what, key);
      std::int16_t hit = 0;
      EXPECT_TRUE(AlertFilter(dialog_, &e, &hit)) << what << " " << int(key);
      EXPECT_EQ(hit, tb::GetDialogDefaultItem(dialog_));
    }
  }
  // With another default item the hit must follow, which shows that the filter asks the dialog and
  // does not assume item 1.
  tb::SetDialogDefaultItem(dialog_, 2);
  tb::EventRecord e = KeyEvent(tb::keyDown, 13);
  std::int16_t hit = 0;
  EXPECT_TRUE(AlertFilter(dialog_, &e, &hit));
  EXPECT_EQ(hit, 2);
}

TEST_F(AlertFilterTest, InactiveDefaultItemIsNotPressed) {
  // A highlight value of 255 makes a control inactive.
  tb::HiliteControl(Button(1), 255);
  tb::EventRecord e = KeyEvent(tb::keyDown, 13);
  std::int16_t hit = 0;
  EXPECT_FALSE(AlertFilter(dialog_, &e, &hit));
  EXPECT_EQ(hit, 0);
}

TEST_F(AlertFilterTest, OtherKeysAndEventsAreNotHandled) {
  // Shared by the three calls, so the last check shows that none of them touched it.
  std::int16_t hit = 0;
  tb::EventRecord key = KeyEvent(tb::keyDown, 'a');
  EXPECT_FALSE(AlertFilter(dialog_, &key, &hit));
  tb::EventRecord up = KeyEvent(tb::keyUp, 13);
  EXPECT_FALSE(AlertFilter(dialog_, &up, &hit));
  tb::EventRecord mouse;
  mouse.what = tb::mouseDown;
  EXPECT_FALSE(AlertFilter(dialog_, &mouse, &hit));
  EXPECT_EQ(hit, 0);
}

TEST_F(AlertFilterTest, UpdateHighlightsTheFrontAlert) {
  tb::SelectWindow(dialog_);
  ASSERT_EQ(tb::FrontWindow(), dialog_);
  // Switched off by hand, so that the highlight found below must come from the filter.
  tb::HiliteWindow(dialog_, false);
  tb::EventRecord e;
  e.what = tb::updateEvt;
  // The message has 32 bits, so a 64-bit window pointer is cut to its low half.
  e.message = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(dialog_));
  std::int16_t hit = 0;
  // False leaves the update itself to the Dialog Manager, although the filter has acted on the
  // event.
  EXPECT_FALSE(AlertFilter(dialog_, &e, &hit));
  EXPECT_TRUE(dialog_->hilited);
}

// Alert 11771 run by ReportError. When the plug-in's resource file lacks the
// alert, a resource file of the test provides one with the same roles.
class ErrorAlertTest : public quilltest::InProcessPlugin {
 protected:
  void SetUp() override {
    // Must precede Start(). The alert test looks for this number among the texts shown.
    settings.hostInfoValue = 99;
    Start();
    // The test's file, when made, stays current: the search runs from it on
    // through the plug-in's own file.
    if (tb::GetResource(tb::FourCC("ALRT"), kErrorAlert) == nullptr) ProvideAlert();
  }
  // The responder goes first, since it refers to locals of a finished test. The file is closed
  // before it is deleted, and the base class tears down last.
  void TearDown() override {
    tb::ClearResponders();
    if (testFile_ >= 0) tb::CloseResFile(testFile_);
    if (!path_.empty()) std::remove(path_.c_str());
    InProcessPlugin::TearDown();
  }
  void ProvideAlert() {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char folder[] = "/tmp/quill-alert-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    path_ = std::string(folder) + "/alert.rsrc";
    tb::CreateResFile(path_.c_str());
    testFile_ = tb::OpenResFile(path_.c_str());
    ASSERT_GE(testFile_, 0);
    std::vector<Byte> alrt;
    // The alert template: top 60, left 100, bottom 200, right 480, the ID of the item list and the
    // stages word. The ID must match the one under which the DITL is added below.
    for (int v : {60, 100, 200, 480, 11771, 0x5555}) PutBe16(alrt, v);
    const std::vector<Byte> items = AlertItems();
    Handle a = nullptr, d = nullptr;
    ASSERT_EQ(tb::PtrToHand(alrt.data(), &a, static_cast<tb::Size>(alrt.size())), tb::noErr);
    ASSERT_EQ(tb::PtrToHand(items.data(), &d, static_cast<tb::Size>(items.size())), tb::noErr);
    const Byte name[] = {0};
    // From here on the resource file owns both handles, so they are not disposed of here.
    tb::AddResource(a, tb::FourCC("ALRT"), kErrorAlert, name);
    tb::AddResource(d, tb::FourCC("DITL"), kErrorAlert, name);
    tb::UpdateResFile(testFile_);
  }
  std::string path_;
  tb::ResFileRef testFile_ = -1;
};

TEST_F(ErrorAlertTest, ReturnClosesTheAlertShowingTheFourTexts) {
  std::string shown;
  bool ran = false;
  int centre = -1;
  // The responder runs while ReportError is inside the modal alert, so the captured locals are
  // filled in by the time that call returns.
  tb::SetResponder(kErrorAlert, [&](tb::DialogDriver& d) {
    ran = true;
    const tb::GrafPort* port = d.dialog();
    centre = port->globalOrigin.h + tb::RectWidth(port->portRect) / 2;
    for (std::int16_t i = 1; i <= d.count(); ++i) shown += d.text(i) + "\n";
    d.key("\r");
  });
  // Move the template to the left edge: the placement must bring it back.
  Handle alrt = tb::GetResource(tb::FourCC("ALRT"), kErrorAlert);
  ASSERT_NE(alrt, nullptr);
  ASSERT_GE(tb::GetHandleSize(alrt), 8);
  {
    // Bytes 2 and 3 hold the left edge, 6 and 7 the right, high byte first. The width is kept: the
    // test's own alert, 480 - 100 = 380 wide, gets left 4 and right 384, stored as 01 80.
    Byte* p = *alrt;
    const int width = ((p[6] << 8) | p[7]) - ((p[2] << 8) | p[3]);
    p[2] = 0;
    p[3] = 4;
    p[6] = static_cast<Byte>((4 + width) >> 8);
    p[7] = static_cast<Byte>((4 + width) & 0xFF);
  }
  const int cancels = tb::HeadlessCancelCount();
  ReportError(1014);
  EXPECT_TRUE(ran);
  EXPECT_EQ(tb::HeadlessCancelCount(), cancels);  // ended by Return, not cancelled
  // Placed before it ran: centred horizontally on the screen.
  const tb::Rect screen = tb::ScreenBounds();
  // One pixel of tolerance covers the rounding of the integer halves.
  EXPECT_NEAR(centre, (screen.left + screen.right) / 2, 1);
  Byte text[256];
  // The text's index is the error code less 1000.
  tb::GetIndString(text, kErrorTextList, 14);
  // Whatever the layout, the alert shows the four texts.
  EXPECT_NE(shown.find("200/1014"), std::string::npos) << shown;
  EXPECT_NE(shown.find("99"), std::string::npos) << shown;
  EXPECT_NE(shown.find(CountedToString(text)), std::string::npos) << shown;
  if (testFile_ >= 0) {
    // The exact layout is known just for the test's own item list. The second text, the SQL state,
    // is empty for a plug-in error, hence the two bars in a row.
    EXPECT_NE(shown.find("200/1014||99|" + CountedToString(text)), std::string::npos) << shown;
  }
}

TEST_F(ErrorAlertTest, WithoutResponderTheHeadlessAlertIsCancelledNotHung) {
  const int cancels = tb::HeadlessCancelCount();
  ReportError(1016);
  // Exactly one more cancel, and the fact that ReportError returned, show that the alert ended by
  // itself.
  EXPECT_EQ(tb::HeadlessCancelCount(), cancels + 1);
}

}  // namespace
}  // namespace quill
