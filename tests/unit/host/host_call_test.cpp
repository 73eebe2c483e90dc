// HostCall: negated command numbers, the missing callback, and the drawing
// port and resource file restored whatever the host does meanwhile.
#include "host/host_call.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "entry/plugin_state.h"
#include "toolbox/quickdraw.h"
#include "toolbox/resources.h"
#include "host/host_state.h"

namespace quill {
namespace {

// The callback is a plain function pointer and cannot reach fixture members, so what it records
// and what it should switch live in globals that SetUp resets before a test body runs.
std::int32_t gLastCommand = 0;
// The value -1 leaves the current resource file alone, as nullptr does for the port below.
tb::ResFileRef gSwitchResFileTo = -1;
tb::GrafPtr gSwitchPortTo = nullptr;

// Plays the host: it keeps the number it was handed, answers through the block, and then moves the
// resource file and port if a test asked for it. HostCall must undo those moves after the callback
// returns.
void RecordingCallback(std::int32_t negatedCommand, HostBlock* block) {
  gLastCommand = negatedCommand;
  block->answer2 = 0x0600;
  if (gSwitchResFileTo != -1) tb::UseResFile(gSwitchResFileTo);
  if (gSwitchPortTo != nullptr) tb::SetPort(gSwitchPortTo);
}

class HostCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // HostInfo() outlives a single test, so the callback found here is put back in TearDown.
    saved_ = HostInfo().hostCallback;
    gLastCommand = 0;
    gSwitchResFileTo = -1;
    gSwitchPortTo = nullptr;
  }
  void TearDown() override { HostInfo().hostCallback = saved_; }

  // Two resource files in a temporary folder; the first one is current.
  void OpenTwoResourceFiles() {
    // mkdtemp replaces the X's in place, so the path must be a writable array and not a string
    // literal.
    char folder[] = "/tmp/quill-hostcall-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    for (const char* name : {"/a.rsrc", "/b.rsrc"}) {
      const std::string path = folder_ + name;
      tb::CreateResFile(path.c_str());
      paths_.push_back(path);
    }
    // The file opened last becomes current, so b.rsrc is opened before a.rsrc. The last assertion
    // of this method confirms that order.
    second_ = tb::OpenResFile(paths_[1].c_str());
    first_ = tb::OpenResFile(paths_[0].c_str());
    ASSERT_GE(first_, 0);
    ASSERT_GE(second_, 0);
    ASSERT_EQ(tb::CurResFile(), first_);
  }
  // The files are removed before the folder, because rmdir refuses a folder that still has
  // entries.
  void CloseResourceFiles() {
    if (first_ >= 0) tb::CloseResFile(first_);
    if (second_ >= 0) tb::CloseResFile(second_);
    for (const auto& p : paths_) std::remove(p.c_str());
    if (!folder_.empty()) rmdir(folder_.c_str());
  }

  HostCallback saved_ = nullptr;
  std::string folder_;
  std::vector<std::string> paths_;
  tb::ResFileRef first_ = -1;
  tb::ResFileRef second_ = -1;
};

TEST_F(HostCallTest, WithoutCallbackTheBlockCarriesError2) {
  HostInfo().hostCallback = nullptr;
  HostBlock b = NewHostBlock();
  HostCall(kHostVersion, &b);
  EXPECT_EQ(b.error, kNoHostError);
  // RecordingCallback would have left 0x0600 here, so 0 fits a call that reached no host.
  EXPECT_EQ(b.answer2, 0);
}

TEST_F(HostCallTest, WithoutCallbackPortAndResourceFileAreLeftAlone) {
  OpenTwoResourceFiles();
  tb::GrafPort port;
  tb::Rect r{0, 0, 10, 10};
  tb::OpenPort(&port, &r);
  tb::SetPort(&port);
  HostInfo().hostCallback = nullptr;
  HostBlock b = NewHostBlock();
  HostCall(kHostVersion, &b);
  EXPECT_EQ(tb::CurResFile(), first_);
  EXPECT_EQ(tb::GetPort(), &port);
  tb::ClosePort(&port);
  CloseResourceFiles();
}

TEST_F(HostCallTest, CommandNumbersArriveNegated) {
  HostInfo().hostCallback = &RecordingCallback;
  for (std::int16_t command : {kHostVersion, kHostRunMethod, kHostCreateRecord}) {
    HostBlock b = NewHostBlock();
    HostCall(command, &b);
    EXPECT_EQ(gLastCommand, -command);
    EXPECT_EQ(b.error, 0);
  }
}

TEST_F(HostCallTest, PortAndResourceFileChangedByTheHostAreRestored) {
  OpenTwoResourceFiles();
  tb::GrafPort mine;
  tb::GrafPort hosts;
  tb::Rect r{0, 0, 10, 10};
  tb::OpenPort(&hosts, &r);
  tb::OpenPort(&mine, &r);
  tb::SetPort(&mine);
  // Both targets differ from what is current at this point, so an unrestored port or file would
  // show in the checks after the call.
  gSwitchResFileTo = second_;
  gSwitchPortTo = &hosts;
  HostInfo().hostCallback = &RecordingCallback;

  HostBlock b = NewHostBlock();
  HostCall(kHostRunMethod, &b);
  EXPECT_EQ(gLastCommand, -kHostRunMethod);
  EXPECT_EQ(tb::CurResFile(), first_);
  EXPECT_EQ(tb::GetPort(), &mine);

  tb::ClosePort(&mine);
  tb::ClosePort(&hosts);
  CloseResourceFiles();
}

}  // namespace
}  // namespace quill
