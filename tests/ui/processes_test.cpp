// Host processes switching through the Toolbox event wait: a second process
// (started with command 85) runs an event loop while the caller waits in a
// modal dialog, and each wait lets the other run.
#include <cstring>
#include <string>
#include <vector>

#include "hostsim/host.h"
#include "ui_fixture.h"

namespace {
using namespace tb;
using quill::HostBlock;

std::vector<std::string> gTrace;
int gPostAfter = -1;  // the process posts a Return key after this many turns

HostBlock Call(int command, HostBlock b = HostBlock{}) {
  hostsim::Host::Callback(-command, &b);
  return b;
}

// A trace-window-like process: wait for events, ask 94 whether to end.
void EventLoopProcess() {
  for (int turn = 0;; ++turn) {
    gTrace.push_back("p");
    if (turn == gPostAfter) PostEvent(keyDown, kReturnChar);
    EventRecord ev;
    WaitNextEvent(everyEvent & ~(keyDownMask | mDownMask | mUpMask), &ev, 1);
    HostBlock q{};
    q.answer1 = 1;
    if (Call(94, q).answer2 == -1) break;
  }
  gTrace.push_back("p-end");
  Call(86);
}

class ProcessTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    gTrace.clear();
    gPostAfter = -1;
    host_ = std::make_unique<hostsim::Host>();
  }
  void TearDown() override {
    host_->EndProcesses();
    host_.reset();
    UiTest::TearDown();
  }
  void Start() {
    HostBlock b{};
    b.ref = reinterpret_cast<void*>(&EventLoopProcess);
    const char* name = "Events";
    b.alpha[0] = Byte(std::strlen(name));
    std::memcpy(b.alpha + 1, name, b.alpha[0]);
    b.answer2 = 1;
    b.arg3 = -16000;
    ASSERT_GT(Call(85, b).answer1, 0);
  }
  std::unique_ptr<hostsim::Host> host_;
};

TEST_F(ProcessTest, EventWaitAnd122SwitchBetweenTheProcesses) {
  Start();
  EXPECT_TRUE(gTrace.empty());
  Call(122);
  ASSERT_EQ(gTrace, (std::vector<std::string>{"p"})) << "122 gave the process one turn";
  gTrace.push_back("m");
  // The caller's event waits let the process run: it records a turn each time
  // its own event wait (which hands back) has ended.
  EventRecord ev;
  for (int i = 0; i < 50 && gTrace.back() != "p"; ++i) WaitNextEvent(everyEvent, &ev, 1);
  gTrace.push_back("m");
  ASSERT_GE(gTrace.size(), 4u);
  EXPECT_EQ(gTrace[1], "m");
  EXPECT_EQ(gTrace[2], "p");
  EXPECT_EQ(gTrace.back(), "m");
  EXPECT_EQ(host_->CurrentProcess(), 1);
  host_->EndProcesses();
  EXPECT_EQ(gTrace.back(), "p-end");
  EXPECT_EQ(host_->LiveProcessCount(), 0);
}

TEST_F(ProcessTest, ModalDialogEndsByAnEventThatTheOtherProcessPosts) {
  DialogPtr d = GetNewDialog(11760, nullptr, InFront());
  ASSERT_NE(d, nullptr);
  ShowWindow(d);
  SetPort(d);
  // Drain the dialog's own update and activate events first.
  uitest::UiTest::Drain();
  // Each of the process's turns yields twice (its event wait and command 94),
  // so post early: the caller's idle waits must not reach the headless cancel.
  gPostAfter = 1;
  Start();
  std::int16_t hit = 0;
  ModalDialog(nullptr, &hit);
  EXPECT_EQ(hit, 1) << "the Return posted by the other process chose the default item";
  int turns = 0;
  for (const auto& t : gTrace) turns += t == "p";
  EXPECT_GE(turns, 2);
  EXPECT_EQ(host_->CurrentProcess(), 1);
}

}  // namespace
