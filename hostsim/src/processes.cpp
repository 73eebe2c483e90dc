// Cooperative processes. Every process is a thread, but a baton (running_,
// guarded by mutex_ and signalled through turn_) lets exactly one of them run.
// The baton changes hands only in Yield (host commands 122 and 94, the Toolbox
// event wait), when a process's routine returns, and while the main process waits for
// the others to end. Everything the processes share is therefore touched by one
// thread at a time, and the mutex hand-over orders their memory accesses.
#include <algorithm>
#include <cstdio>

#include "host_internal.h"

namespace hostsim {

void Host::WaitForTurnLocked(std::unique_lock<std::mutex>& lock, int process) {
  turn_.wait(lock, [&] { return running_ == process; });
}

// The next process after `after` in number order (wrapping round) that can
// take the baton: the main process, or a started process whose routine has not
// returned. `after` itself when no other can.
int Host::NextRunnableLocked(int after) const {
  std::vector<int> ids{1};
  for (const auto& p : processes_)
    if (!p->finished) ids.push_back(p->id);
  std::sort(ids.begin(), ids.end());
  for (int id : ids)
    if (id > after) return id;
  return ids.front();
}

void Host::Yield() {
  std::unique_lock<std::mutex> lock(mutex_);
  int me = running_;
  int next = NextRunnableLocked(me);
  if (next == me) return;
  running_ = next;
  turn_.notify_all();
  WaitForTurnLocked(lock, me);
}

int Host::LiveProcessCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& p : processes_)
    if (!p->finished) ++n;
  return n;
}

std::vector<std::string> Host::ProcessNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (const auto& p : processes_) names.push_back(p->name);
  return names;
}

void Host::ProcessMain(Process* p) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    WaitForTurnLocked(lock, p->id);
  }
  p->routine();
  std::lock_guard<std::mutex> lock(mutex_);
  p->finished = true;
  processVars_.erase(p->id);
  running_ = NextRunnableLocked(p->id);
  turn_.notify_all();
}

void Host::CmdStartProcess(quill::HostBlock* b) {
  auto routine = reinterpret_cast<void (*)()>(b->ref);
  if (!routine || settings_.refuseProcesses || ending_) {
    b->answer1 = 0;
    return;
  }
  auto p = std::make_unique<Process>();
  p->name = CountedToString(b->alpha);
  p->routine = routine;
  Process* raw = p.get();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    p->id = nextProcess_++;
    processes_.push_back(std::move(p));
  }
  // The thread waits for its first turn; the caller goes on running.
  raw->thread = std::thread([this, raw] { ProcessMain(raw); });
  b->answer1 = raw->id;
}

void Host::EndProcesses() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (processes_.empty()) return;
    ending_ = true;
    for (auto& p : processes_) p->askedToEnd = true;
  }
  // The others run in turn until each has seen command 94 answer -1 and returned.
  while (LiveProcessCount() > 0) Yield();
  for (auto& p : processes_)
    if (p->thread.joinable()) p->thread.join();
  std::lock_guard<std::mutex> lock(mutex_);
  processes_.clear();
  ending_ = false;
}

}  // namespace hostsim
