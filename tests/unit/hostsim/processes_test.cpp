// Cooperative processes: started by command 85, switched only in 122, 94 and the
// Toolbox event wait, ended through 94 answering -1 and 86.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostsim/host.h"
#include "toolbox/scheduler.h"

using namespace hostsim;
using quill::HostBlock;
using quill::VariableRecord;
using tb::Byte;

namespace {

// Shared between the test and the routines; only one process runs at a time.
std::vector<std::string> gTrace;
int gTurnsBeforeLeaving = 0;

HostBlock Call(int command, HostBlock b = HostBlock{}) {
  Host::Callback(-command, &b);
  return b;
}

void SetName(HostBlock& b, const char* s) {
  b.name[0] = Byte(std::strlen(s));
  std::memcpy(b.name + 1, s, b.name[0]);
}

// The shape of the trace window's process: a turn for the others, then ask
// whether to end, until the host says so; then announce the end.
void LoopingRoutine() {
  // A process variable of this process.
  HostBlock set{};
  SetName(set, "vMine");
  VariableRecord r{};
  r.kind = quill::kLongInt;
  r.v.longValue = 2;
  set.ref = &r;
  set.flag398 = 1;
  Call(20, set);
  for (;;) {
    gTrace.push_back("p");
    Call(122);
    HostBlock q{};
    q.answer1 = 1;
    if (Call(94, q).answer2 == -1) break;
  }
  gTrace.push_back("p-end");
  Call(86);
}

// Leaves on its own after a number of turns.
void ShortRoutine() {
  for (int i = 0; i < gTurnsBeforeLeaving; ++i) {
    gTrace.push_back("s");
    Call(122);
  }
  Call(86);
}

HostBlock StartBlock(void (*routine)(), const char* name) {
  HostBlock b{};
  b.ref = reinterpret_cast<void*>(routine);
  b.alpha[0] = Byte(std::strlen(name));
  std::memcpy(b.alpha + 1, name, b.alpha[0]);
  b.answer2 = 1;
  b.arg3 = -16000;
  return b;
}

class Processes : public ::testing::Test {
 protected:
  void SetUp() override { gTrace.clear(); }
  static Settings Logged() {
    Settings s;
    s.keepLog = true;  // the tests read the host command log
    return s;
  }
  Host host{Logged()};
};

}  // namespace

TEST_F(Processes, SwitchOnlyInYieldAndEventWait) {
  host.SetVariable("vMine", Value::Long(1));
  HostBlock r = Call(85, StartBlock(&LoopingRoutine, "Trace"));
  ASSERT_EQ(r.answer1, 2);
  EXPECT_EQ(host.ProcessNames(), (std::vector<std::string>{"Trace"}));
  EXPECT_TRUE(gTrace.empty());  // started, but it has not had a turn

  // The process's loop has two switch points, 122 and 94: main's first turn
  // leaves it in 122, the second in 94, the third in 122 again.
  gTrace.push_back("m");
  Call(122);
  gTrace.push_back("m");
  tb::CallEventWaitHook();
  gTrace.push_back("m");
  Call(122);
  gTrace.push_back("m");
  EXPECT_EQ(gTrace, (std::vector<std::string>{"m", "p", "m", "m", "p", "m"}));

  // Each process has its own variables.
  EXPECT_EQ(host.GetVariable("vMine").integer, 1);
  EXPECT_EQ(host.CurrentProcess(), 1);

  EXPECT_EQ(host.LiveProcessCount(), 1);
  host.EndProcesses();
  EXPECT_EQ(host.LiveProcessCount(), 0);
  EXPECT_EQ(gTrace.back(), "p-end");

  bool sawEnd = false;
  for (const LogEntry& e : host.Log()) {
    if (e.command == 86 && e.process == 2) sawEnd = true;
    if (e.command == 94) {
      EXPECT_EQ(e.process, 2);
    }
  }
  EXPECT_TRUE(sawEnd);
}

TEST_F(Processes, AskedToEndThroughNinetyFour) {
  // The main process is never asked to end.
  HostBlock q{};
  q.answer1 = 1;
  EXPECT_EQ(Call(94, q).answer2, 0);
  Call(85, StartBlock(&LoopingRoutine, "Trace"));
  Call(122);
  EXPECT_EQ(gTrace.size(), 1u);
  host.EndProcesses();
  EXPECT_EQ(gTrace, (std::vector<std::string>{"p", "p-end"}));
}

TEST_F(Processes, ProcessEndingByItselfHandsBackTheBaton) {
  gTurnsBeforeLeaving = 2;
  ASSERT_EQ(Call(85, StartBlock(&ShortRoutine, "Short")).answer1, 2);
  for (int i = 0; i < 5; ++i) Call(122);
  EXPECT_EQ(gTrace, (std::vector<std::string>{"s", "s"}));
  EXPECT_EQ(host.LiveProcessCount(), 0);
  Call(122);  // nobody else: returns at once
  EXPECT_EQ(host.CurrentProcess(), 1);
}

TEST_F(Processes, TwoProcessesTakeTurnsInOrder) {
  gTurnsBeforeLeaving = 3;
  EXPECT_EQ(Call(85, StartBlock(&ShortRoutine, "A")).answer1, 2);
  EXPECT_EQ(Call(85, StartBlock(&LoopingRoutine, "B")).answer1, 3);
  Call(122);  // A, then B, then back to main
  EXPECT_EQ(gTrace, (std::vector<std::string>{"s", "p"}));
  host.EndProcesses();
  EXPECT_EQ(host.LiveProcessCount(), 0);
}

TEST_F(Processes, StartRefused) {
  EXPECT_EQ(Call(85, StartBlock(nullptr, "None")).answer1, 0);
  host.settings().refuseProcesses = true;
  EXPECT_EQ(Call(85, StartBlock(&LoopingRoutine, "Trace")).answer1, 0);
  EXPECT_EQ(host.LiveProcessCount(), 0);
}

TEST_F(Processes, DestroyingTheHostEndsItsProcesses) {
  {
    Host inner;
    Call(85, StartBlock(&LoopingRoutine, "Trace"));
    Call(122);
  }
  EXPECT_EQ(gTrace.back(), "p-end");
}

namespace {
int gSpins = 0;
void EventWaitingRoutine() {
  // The shape of an event loop: waiting for events lets the others run.
  for (;;) {
    ++gSpins;
    tb::CallEventWaitHook();
    HostBlock q{};
    q.answer1 = 1;
    if (Call(94, q).answer2 == -1) break;
  }
  Call(86);
}
}  // namespace

TEST_F(Processes, ManyTurnsThroughTheEventWait) {
  gSpins = 0;
  ASSERT_EQ(Call(85, StartBlock(&EventWaitingRoutine, "Events")).answer1, 2);
  // Each spin stops twice, in its event wait and in 94: one stop per yield of ours.
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(gSpins, (i + 1) / 2);
    if (i % 2) Call(122);
    else tb::CallEventWaitHook();
  }
  host.EndProcesses();
  EXPECT_EQ(gSpins, 2500);  // it ended at its pending question, without another spin
  EXPECT_EQ(host.LiveProcessCount(), 0);
}

namespace {
// Asks only 94, never 122: the question alone must let the others run.
void QuestionOnlyRoutine() {
  for (int i = 0; i < 1000; ++i) {
    gTrace.push_back("q");
    HostBlock q{};
    q.answer1 = 1;
    if (Call(94, q).answer2 == -1) break;
  }
  gTrace.push_back("q-end");
  Call(86);
}
}  // namespace

TEST_F(Processes, NinetyFourGivesTheOthersATurnBeforeAnswering) {
  ASSERT_EQ(Call(85, StartBlock(&QuestionOnlyRoutine, "Question")).answer1, 2);
  Call(122);
  EXPECT_EQ(gTrace, (std::vector<std::string>{"q"})) << "94 handed the baton back";
  // Main asking 94 is a turn for the others too, and main is never asked to end.
  HostBlock q{};
  q.answer1 = 1;
  EXPECT_EQ(Call(94, q).answer2, 0);
  EXPECT_EQ(gTrace, (std::vector<std::string>{"q", "q"}));
  // The end is asked for while the process waits inside 94: its answer sees it.
  host.EndProcesses();
  EXPECT_EQ(gTrace, (std::vector<std::string>{"q", "q", "q-end"}));
  EXPECT_EQ(host.LiveProcessCount(), 0);
}
