// Target arrays kept for a whole fetch call.
//
// Appending one element through AppendArrayElement reads the array's variable
// record from the host and writes it back: two host round trips per element.
// KeptArrays reads each array once, appends into its data block in place (the
// Memory Manager grows the block in amortised steps) and writes the record
// back once, in Flush. Between the read and the write the host's variable
// still shows its earlier count, so the owner must call Flush before anything
// that lets host code see the arrays: an error report (the error method may
// read them), a host method call, a process switch, the end of the call.
// Flush also forgets the records: host code that ran afterwards may have
// changed the arrays, so the next append reads them afresh.
//
// Appends grow the data block kAppendRoom elements at a time (a rowset's
// column, all its rows at once); Flush gives back the room left, so the host
// sees the block as appends one by one size it.
//
// Invariants: an entry's record is the host's record plus the appends and
// take-backs since it was read (dirty when there were any); its data handle
// is the host's own block, so a relocation on resize is seen by the host; the
// block holds `room` elements beyond the record's count.
#pragma once

#include <cstdint>
#include <vector>

#include "errors/error_codes.h"
#include "host/host_call.h"
#include "quill/abi.h"

namespace quill {

class KeptArrays {
 public:
  KeptArrays() = default;
  ~KeptArrays() { Flush(); }
  KeptArrays(const KeptArrays&) = delete;
  KeptArrays& operator=(const KeptArrays&) = delete;

  // AppendArrayElement and RemoveLastArrayElement (host/host_values.h) on the
  // kept record of `name`; the same answers. A failed append leaves the
  // record as it was.
  ErrorCode Append(const Byte* name, void* value, std::int16_t expectedKind = -1);
  ErrorCode RemoveLast(const Byte* name);

  // Runs of appends to one array, as a rowset's column makes them. Open
  // answers the position of the kept record of `name` (read when it is not
  // kept yet), or -1 when there is no such array; positions stay valid until
  // Flush. Reserve makes room for `extra` more elements with one resize
  // (answers as Append); Put appends one into that room; CutTo takes back
  // the elements after the first `count` and gives back the room left.
  int Open(const Byte* name);
  ErrorCode Reserve(int at, std::int32_t extra, std::int16_t expectedKind);
  void Put(int at, void* value);
  std::int32_t Count(int at) const { return entries_[std::size_t(at)].record.v.array.count; }
  void CutTo(int at, std::int32_t count);

  // Writes every changed record back to the host and forgets them all.
  void Flush();

 private:
  struct Entry {
    HostBlock block;        // name and ref (-> record) for GetVariable/SetVariable
    VariableRecord record;  // the host's record plus this call's changes
    std::int32_t room = 0;  // elements the data block holds beyond the count
    bool dirty = false;
  };
  // The entry of `name`, read from the host when it is not kept yet; nullptr
  // when there is no such array (nothing is kept then).
  Entry* Find(const Byte* name);

  static constexpr std::int32_t kAppendRoom = 64;

  void Fit(Entry& e);

  std::vector<Entry> entries_;
  HostBlock realBlock_ = NewHostBlock();  // for the real elements' conversions
  std::size_t next_ = 0;  // where the next lookup starts: columns append in turn
};

}  // namespace quill
