// Private records of the substitute host.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "hostsim/host.h"

namespace hostsim {

struct Host::Record {
  std::vector<Slot> cells;  // one per field, in field order
};

struct Host::Table {
  std::string name;
  std::vector<FieldDef> fields;
  std::vector<std::unique_ptr<Record>> records;  // record number n is records[n - 1]
  std::vector<int> selection;                    // current selection, record numbers
  int current = 0;                               // current record number, 0 when none
  std::unique_ptr<Record> pending;               // created (command 1), not saved yet; current while it exists
};

struct Host::NamedSet {
  int id = 0;  // the set reference handed to the plug-in
  int table = 0;
  std::string name;
  std::vector<int> records;
};

// A process started by command 85. It runs `routine` on its own thread, but only
// while it holds the baton (Host::running_ == id).
//
//   started --(first turn: someone yields)--> running <--(122, 94, event wait)--> waiting
//   running --(86)--> ending --(routine returns)--> finished (baton passed on)
//
//   started:  thread created, waiting for its first turn; nothing of it ran.
//   waiting:  blocked in Yield; another process holds the baton.
//   finished: routine returned; never given the baton again; joined by
//             EndProcesses. askedToEnd makes command 94 answer -1 in any state.
struct Host::Process {
  int id = 0;
  std::string name;
  void (*routine)() = nullptr;
  std::thread thread;
  bool finished = false;     // the routine returned
  bool announcedEnd = false; // command 86 was issued
  bool askedToEnd = false;   // command 94 answers -1
};

std::string CountedToString(const tb::Byte* s);
void StringToCounted(const std::string& s, tb::Byte* dst, size_t maxLen);

}  // namespace hostsim
