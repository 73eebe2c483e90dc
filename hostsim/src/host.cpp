// The substitute host: tables, records, named sets, variables, methods and the
// answers to the plug-in's host commands.
#include "hostsim/host.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host_internal.h"
#include "toolbox/files.h"
#include "toolbox/memory.h"
#include "toolbox/scheduler.h"
#include "toolbox/text.h"

namespace hostsim {

using quill::HostBlock;
using tb::Byte;
using tb::Handle;

namespace {

// The host that answers the plug-in. Neither the static Callback nor the Toolbox wait hook is
// given a Host, so both find it here. Hosts may be nested: each constructor puts itself in this
// place and remembers the one before in previous_.
Host* gActive = nullptr;

// Runs when the Toolbox waits for an event, and gives the other processes a turn meanwhile.
void EventWaitHook() {
  if (gActive) gActive->Yield();
}

}  // namespace

Host* ActiveHost() { return gActive; }

// The length comes from the first byte, so zero bytes inside the text are kept.
std::string CountedToString(const Byte* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

// dst needs room for maxLen + 1 bytes, and maxLen may be at most 255 because the length is one
// byte. The cut falls between characters: with maxLen 80, 79 ASCII letters followed by a two-byte
// letter give a length of 79.
void StringToCounted(const std::string& s, Byte* dst, size_t maxLen) {
  size_t n = Utf8Fit(s, maxLen);
  dst[0] = Byte(n);
  std::memcpy(dst + 1, s.data(), n);
}

// ---------------------------------------------------------------------------

Host::Host(Settings settings) : settings_(std::move(settings)) {
  previous_ = gActive;
  gActive = this;
  tb::SetEventWaitHook(&EventWaitHook);
}

// Processes end before the plug-in is unloaded, since they may be running its code. The wait hook
// goes away once no earlier host is left to take over.
Host::~Host() {
  EndProcesses();
  UnloadPlugin();
  if (gActive == this) {
    gActive = previous_;
    if (!gActive) tb::SetEventWaitHook(nullptr);
  }
}

// The plug-in passes the command number negated: -18 arrives here and is dispatched as 18. Error 2
// tells it that no host is active; a command that fails reports 1.
void Host::Callback(std::int32_t negatedCommand, HostBlock* block) {
  if (!block) return;
  if (!gActive) {
    block->error = 2;
    return;
  }
  gActive->Dispatch(-negatedCommand, block);
}

// Counts live in two places, a flat array for small numbers and a map for the others. The split
// must match the one in Dispatch.
int Host::CommandCount(int command) const {
  if (command >= 0 && command < kSmallCommands) return smallCounts_[size_t(command)];
  auto it = counts_.find(command);
  return it == counts_.end() ? 0 : it->second;
}

// Runs one host command: notes the request for the log, counts it, calls the handler and logs the
// outcome. The block carries both request and answer, so the entry is taken before the handler
// overwrites the name and the answer fields.
void Host::Dispatch(int command, HostBlock* b) {
  // The entry is filled only when the log is kept: a benchmark's millions of
  // calls then cost no name copy each.
  const bool keep = settings_.keepLog && settings_.logLimit != 0;
  LogEntry entry;
  if (keep) {
    entry.command = command;
    entry.int1 = b->int1;
    entry.int2 = b->int2;
    entry.name = CountedToString(b->name);
    entry.answer1 = b->answer1;
    entry.answer2 = b->answer2;
    entry.process = running_;
  }
  // Handlers set the error only when they fail, so it has to be cleared first.
  b->error = 0;
  if (command >= 0 && command < kSmallCommands) {
    // Counted before the command runs, so failed and unknown commands are included.
    ++smallCounts_[size_t(command)];
  } else {
    ++counts_[command];
  }

  switch (command) {
    case quill::kHostCreateRecord: CmdCreateRecord(b); break;
    case quill::kHostSaveRecord: CmdSaveRecord(b); break;
    case quill::kHostCountTables: b->answer1 = std::int32_t(tables_.size()); break;
    case quill::kHostCountFields: {
      const Table* t = FindTable(b->int1);
      b->answer1 = t ? std::int32_t(t->fields.size()) : 0;
      if (!t) b->error = 1;
      break;
    }
    case quill::kHostTableName: CmdTableName(b); break;
    case quill::kHostFieldInfo: CmdFieldInfo(b); break;
    case quill::kHostGetField: CmdGetField(b); break;
    case quill::kHostSetField: CmdSetField(b); break;
    case quill::kHostGetVariable: CmdGetVariable(b, false); break;
    case quill::kHostSetVariable: CmdSetVariable(b, false); break;
    case quill::kHostGetSharedVariable: CmdGetVariable(b, true); break;
    case quill::kHostSetSharedVariable: CmdSetVariable(b, true); break;
    case quill::kHostUseNamedSet:
    case quill::kHostAddToNamedSet:
    case quill::kHostCreateNamedSet:
    case quill::kHostClearNamedSet: CmdNamedSet(command, b); break;
    case quill::kHostRunBlock: {
      Handle h = static_cast<Handle>(b->ref);
      if (h && tb::memdebug::IsLiveHandle(h)) {
        // The statements are copied out of the block before they run, over the whole size of the
        // handle; a dead or null handle is error 1.
        runBlocks_.emplace_back(reinterpret_cast<const char*>(*h), size_t(tb::GetHandleSize(h)));
        if (blockRunner_) {
          auto runner = blockRunner_;  // a copy: the statements may replace it
          runner(runBlocks_.back());
        }
      } else {
        b->error = 1;
      }
      break;
    }
    case quill::kHostFormatValue: CmdFormatValue(b); break;
    case quill::kHostResolveField: CmdResolveField(b); break;
    // The cast keeps a version above 0x7FFF from being sign-extended into a negative answer.
    case quill::kHostVersion: b->answer2 = std::uint16_t(settings_.hostVersion); break;
    case quill::kHostStartProcess: CmdStartProcess(b); break;
    case quill::kHostEndProcess: {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& p : processes_)
        if (p->id == running_) p->announcedEnd = true;
      break;
    }
    case quill::kHostInfoValue: b->answer1 = settings_.hostInfoValue; break;
    case quill::kHostRowFetched: break;  // counted above
    case quill::kHostProcessShouldEnd: {
      // A switch point like 122: the others run a turn first, so the answer
      // sees what they did meanwhile (an end asked for, a window closed).
      Yield();
      // Locked only after the yield has returned. Other processes take the same mutex in their own
      // commands and would be stuck if it were held during their turn.
      std::lock_guard<std::mutex> lock(mutex_);
      bool end = false;
      for (auto& p : processes_)
        if (p->id == running_) end = p->askedToEnd || ending_;
      // True is -1 and false 0. A process should end when it was asked to itself or when the whole
      // host is ending.
      b->answer2 = end ? -1 : 0;
      break;
    }
    case quill::kHostPrefsFolder: CmdPrefsFolder(b); break;
    case quill::kHostMethodNumber: b->answer1 = MethodNumber(CountedToString(b->name)); break;
    case quill::kHostRunMethod: CmdRunMethod(b); break;
    case quill::kHostYield: Yield(); break;
    case quill::kHostValueSize:
      // Only the size of a real can be asked for. The realSizeError setting makes even that
      // question fail.
      if (settings_.realSizeError || b->longValue != quill::kFourCCReal) {
        b->error = 1;
      } else {
        b->shortValue = settings_.extendedReals ? 10 : 8;
      }
      break;
    case quill::kHostRealToNative: {
      Byte bytes[8];
      // On entry `real` holds the host's byte order and not a usable number, so its bytes are
      // moved without being read as a double.
      std::memcpy(bytes, &b->real, 8);
      b->real = HostFormToDouble(bytes);
      break;
    }
    case quill::kHostNativeToReal: {
      Byte bytes[8];
      // The reverse way: 1.0 leaves as the bytes 3F F0 followed by six zero bytes, stored in the
      // `real` member.
      DoubleToHostForm(b->real, bytes);
      std::memcpy(&b->real, bytes, 8);
      break;
    }
    case quill::kHostCreateTable: CmdCreateTable(b); break;
    default:
      b->error = 1;
      std::fprintf(stderr, "quillhost: unknown host command %d\n", command);
      break;
  }
  // The settings are tested again because a method or block run by this command may have changed
  // them. `keep` is needed too: without it the entry was not filled.
  if (!keep || !settings_.keepLog || settings_.logLimit == 0) return;
  entry.error = b->error;
  // The oldest entry makes room. Entries are in order of completion: a command issued while
  // another is running comes before it in the log.
  if (log_.size() >= settings_.logLimit) log_.pop_front();
  log_.push_back(std::move(entry));
}

// ---------------------------------------------------------------------------
// Tables

Host::Table* Host::FindTable(int table) {
  // Table numbers count from 1, so table 3 is tables_[2]; 0, negative and too large numbers give
  // nullptr.
  if (table < 1 || table > int(tables_.size())) return nullptr;
  return tables_[table - 1].get();
}
const Host::Table* Host::FindTable(int table) const {
  if (table < 1 || table > int(tables_.size())) return nullptr;
  return tables_[table - 1].get();
}

namespace {

// Kinds a field may have. Strings and arrays are for variables and are turned down, while kRefused
// is let through because CmdCreateTable uses it for kinds it does not know.
bool ValidFieldKind(int k) {
  switch (k) {
    case quill::kAlpha: case quill::kReal: case quill::kText: case quill::kPicture:
    case quill::kDate: case quill::kBoolean: case quill::kInteger: case quill::kLongInt:
    case quill::kTime: case quill::kRawBlock: case quill::kRefused:
      return true;
    default:
      return false;
  }
}

// Gives a new cell the kind of its field, so that readers see an empty value of the right kind and
// not an undefined one.
Value EmptyValueOf(const FieldDef& f) {
  Value v;
  v.kind = f.kind;
  if (f.kind == quill::kAlpha) v.width = f.alphaLength;
  return v;
}

// Decides what a mandatory field turns down. Numbers, times and booleans are not empty even when
// zero, so a mandatory real field may be saved holding 0.
bool IsEmptyValue(const Value& v) {
  switch (v.kind) {
    case quill::kAlpha: case quill::kText: case quill::kPicture: case quill::kRawBlock:
    case quill::kString:
      return v.bytes.empty();
    case quill::kDate: return v.date.day == 0 && v.date.month == 0 && v.date.year == 0;
    default: return false;
  }
}

}  // namespace

// Cells are in field order: cells[i] belongs to fields[i], and the rest of the code indexes both
// with field number - 1.
std::unique_ptr<Host::Record> Host::NewRecord(const Table& t) {
  auto r = std::make_unique<Record>();
  r->cells.resize(t.fields.size());
  for (size_t i = 0; i < t.fields.size(); ++i) r->cells[i].SetValue(EmptyValueOf(t.fields[i]));
  return r;
}

// Returns the new table's number, or 0 for a name that is empty, longer than 31 bytes or taken, or
// for a bad field. The table is built aside and appended last, so a failure leaves the list as it
// was.
int Host::CreateTable(const std::string& name, const std::vector<FieldDef>& fields) {
  if (name.empty() || name.size() > 31 || TableNumber(name) != 0) return 0;
  auto t = std::make_unique<Table>();
  t->name = name;
  for (FieldDef f : fields) {
    if (f.name.empty() || !ValidFieldKind(f.kind)) return 0;
    // A length of 0 stands for the default of 80; others are forced into 1 to 80, so 200 becomes
    // 80 and -5 becomes 1.
    if (f.kind == quill::kAlpha) f.alphaLength = std::int16_t(std::clamp<int>(f.alphaLength ? f.alphaLength : 80, 1, 80));
    else f.alphaLength = 0;
    // A unique field is reported as indexed whether or not the caller asked for it.
    if (f.unique) f.indexed = true;
    t->fields.push_back(f);
  }
  tables_.push_back(std::move(t));
  return int(tables_.size());
}

int Host::TableNumber(const std::string& name) const {
  for (size_t i = 0; i < tables_.size(); ++i)
    if (tables_[i]->name == name) return int(i) + 1;
  return 0;
}

// Matches the name exactly, case included, and returns a number from 1; 0 means no such table or
// field.
int Host::FieldNumber(int table, const std::string& field) const {
  const Table* t = FindTable(table);
  if (!t) return 0;
  for (size_t i = 0; i < t->fields.size(); ++i)
    if (t->fields[i].name == field) return int(i) + 1;
  return 0;
}

const std::vector<FieldDef>* Host::Fields(int table) const {
  const Table* t = FindTable(table);
  return t ? &t->fields : nullptr;
}

std::string Host::TableName(int table) const {
  const Table* t = FindTable(table);
  return t ? t->name : std::string();
}

// The new record waits in `pending`, outside the table's records, until SaveRecord. An earlier
// unsaved one is dropped, and `current` keeps its value.
bool Host::CreateRecord(int table) {
  Table* t = FindTable(table);
  if (!t) return false;
  t->pending = NewRecord(*t);
  return true;
}

// An unsaved new record takes precedence over the current one, so reads and writes after
// CreateRecord go to it. nullptr means a bad number or no record at all.
Slot* Host::CurrentCell(int table, int field) {
  Table* t = FindTable(table);
  if (!t || field < 1 || field > int(t->fields.size())) return nullptr;
  Record* r = nullptr;
  if (t->pending) r = t->pending.get();
  else if (t->current > 0) r = t->records[t->current - 1].get();
  return r ? &r->cells[field - 1] : nullptr;
}

// The cast is harmless: the other overload only looks the cell up and changes nothing.
const Slot* Host::CurrentCell(int table, int field) const {
  return const_cast<Host*>(this)->CurrentCell(table, field);
}

// Checks all the fields first and stores a new record only if they pass; a failed one stays
// pending and can be corrected. An existing record is edited in place, so for it a save is just
// the check, and false does not undo the edits.
bool Host::SaveRecord(int table, std::string* why) {
  Table* t = FindTable(table);
  if (!t) {
    if (why) *why = "no such table";
    return false;
  }
  Record* r = t->pending ? t->pending.get() : (t->current > 0 ? t->records[t->current - 1].get() : nullptr);
  if (!r) {
    if (why) *why = "no current record";
    return false;
  }
  for (size_t f = 0; f < t->fields.size(); ++f) {
    const FieldDef& def = t->fields[f];
    Value v = r->cells[f].GetValue();
    if (def.mandatory && IsEmptyValue(v)) {
      if (why) *why = "mandatory field " + def.name + " is empty";
      return false;
    }
    if (def.unique) {
      for (size_t i = 0; i < t->records.size(); ++i) {
        // The record being saved must not clash with itself when it is saved again.
        if (t->records[i].get() == r) continue;
        // Compares kind and content but not width. Empty values are equal too, so two records
        // cannot both leave a unique field empty.
        if (t->records[i]->cells[f].GetValue() == v) {
          if (why) *why = "duplicate value in unique field " + def.name;
          return false;
        }
      }
    }
  }
  if (t->pending) {
    t->records.push_back(std::move(t->pending));
    // The number is taken after the append: the third record gets number 3. It also joins the
    // selection, whatever the selection held before.
    t->current = int(t->records.size());
    t->selection.push_back(t->current);
  }
  return true;
}

// Writes to the pending or current record. Only the kind is changed to the field's and nothing is
// converted, so the caller has to fill the member that kind uses: `number` for a real, `integer`
// for a long integer.
bool Host::SetField(int table, int field, const Value& v) {
  Slot* cell = CurrentCell(table, field);
  if (!cell) return false;
  const FieldDef& def = FindTable(table)->fields[field - 1];
  Value w = v;
  w.kind = def.kind;
  if (def.kind == quill::kAlpha) {
    w.width = def.alphaLength;
    // Cuts to the field's length between characters, so the stored text may be a few bytes shorter
    // than the limit.
    w.bytes.resize(Utf8Fit(w.bytes, size_t(def.alphaLength)));
  }
  cell->SetValue(w);
  return true;
}

Value Host::GetField(int table, int field) const {
  const Slot* cell = CurrentCell(table, field);
  return cell ? cell->GetValue() : Value{};
}

int Host::RecordCount(int table) const {
  const Table* t = FindTable(table);
  return t ? int(t->records.size()) : 0;
}

std::vector<int> Host::Selection(int table) const {
  const Table* t = FindTable(table);
  return t ? t->selection : std::vector<int>{};
}

// Moving to a stored record throws away an unsaved new one. A bad number changes nothing, and the
// selection stays as it is.
bool Host::GotoRecord(int table, int record) {
  Table* t = FindTable(table);
  if (!t || record < 1 || record > int(t->records.size())) return false;
  t->pending.reset();
  t->current = record;
  return true;
}

// -1 stands for a new record not yet saved, 0 for no table or no record.
int Host::CurrentRecord(int table) const {
  const Table* t = FindTable(table);
  if (!t) return 0;
  return t->pending ? -1 : t->current;
}

// Reads a stored record directly by number, without looking at the pending record or moving the
// current one.
Value Host::RecordField(int table, int record, int field) const {
  const Table* t = FindTable(table);
  if (!t || record < 1 || record > int(t->records.size()) || field < 1 || field > int(t->fields.size()))
    return Value{};
  return t->records[record - 1]->cells[field - 1].GetValue();
}

void Host::CmdCreateRecord(HostBlock* b) {
  if (!CreateRecord(b->int1)) b->error = 1;
}

void Host::CmdSaveRecord(HostBlock* b) {
  if (!SaveRecord(b->int1)) b->error = 1;
}

void Host::CmdTableName(HostBlock* b) {
  const Table* t = FindTable(b->int1);
  if (!t) {
    b->name[0] = 0;
    b->error = 1;
    return;
  }
  StringToCounted(t->name, b->name, 255);
}

void Host::CmdFieldInfo(HostBlock* b) {
  const Table* t = FindTable(b->int1);
  // On failure the name and kind are blanked as well, so that nothing from the request can pass
  // for an answer.
  if (!t || b->int2 < 1 || b->int2 > int(t->fields.size())) {
    b->name[0] = 0;
    b->answer1 = quill::kUndefined;
    b->error = 1;
    return;
  }
  const FieldDef& f = t->fields[b->int2 - 1];
  StringToCounted(f.name, b->name, 255);
  b->answer1 = f.kind;
  b->answer2 = f.kind == quill::kAlpha ? f.alphaLength : 0;
  b->shortValue = f.indexed ? 1 : 0;
  // The flags are given as bits, 16384 for unique and 8192 for mandatory, the same positions
  // CmdCreateTable reads in its attribute word.
  b->arg3 = f.unique ? (1 << 14) : 0;
  b->arg4 = f.mandatory ? (1 << 13) : 0;
}

// Answers from the pending or current record, putting the value into the block member that belongs
// to the field's kind; answer1 tells the plug-in which one to read.
void Host::CmdGetField(HostBlock* b) {
  const Table* t = FindTable(b->int1);
  const Slot* cell = CurrentCell(b->int1, b->int2);
  if (!t || !cell) {
    b->answer1 = quill::kUndefined;
    b->error = 1;
    return;
  }
  int kind = t->fields[b->int2 - 1].kind;
  const VariableRecord& r = cell->rec();
  b->answer1 = kind;
  switch (kind) {
    case quill::kAlpha: {
      int n = std::min<int>(r.v.string.value[0], 80);
      b->alpha[0] = Byte(n);
      std::memcpy(b->alpha + 1, r.v.string.value + 1, size_t(n));
      break;
    }
    case quill::kReal: b->real = r.v.real; break;
    case quill::kText:
      b->textLength = r.v.text.length;
      // The cell's own block goes out, not a copy. The cell still owns it, and replacing the
      // field's value may dispose it.
      b->textBlock = r.v.text.block;
      break;
    case quill::kPicture:
    case quill::kRawBlock:
      b->textBlock = r.v.block.block;
      // The length field has 16 bits, so a picture larger than 65535 bytes is reported as 65535
      // while the handle refers to the whole block.
      b->textLength = std::uint16_t(std::min<std::int32_t>(r.v.block.size, 0xFFFF));
      break;
    case quill::kDate: b->date = r.v.date; break;
    case quill::kBoolean: b->shortValue = r.v.boolean ? 1 : 0; break;
    // An integer occupies the first two bytes of the value union.
    case quill::kInteger: std::memcpy(&b->shortValue, &r.v, 2); break;
    case quill::kLongInt:
    case quill::kTime: b->longValue = r.v.longValue; break;
    default: break;
  }
}

// Builds a record of the field's kind from the block and lets the cell adopt it. Alpha values and
// null blocks go through SetField instead, since they bring no Toolbox block to take over.
void Host::CmdSetField(HostBlock* b) {
  const Table* t = FindTable(b->int1);
  Slot* cell = CurrentCell(b->int1, b->int2);
  if (!t || !cell) {
    b->error = 1;
    return;
  }
  const FieldDef& f = t->fields[b->int2 - 1];
  VariableRecord in;
  // Members the kind does not use stay zero instead of holding stray stack bytes.
  std::memset(&in, 0, sizeof in);
  in.kind = std::int8_t(f.kind);
  switch (f.kind) {
    case quill::kAlpha: {
      std::string s(reinterpret_cast<const char*>(b->alpha + 1), std::min<int>(b->alpha[0], 81));
      SetField(b->int1, b->int2, Value::Alpha(s, f.alphaLength));
      return;
    }
    case quill::kReal: in.v.real = b->real; break;
    case quill::kText:
      in.v.text.length = b->textLength;
      in.v.text.block = b->textBlock;
      // A null block is the plug-in's way to send an empty text, so it is not treated as an error.
      if (!b->textBlock) {
        SetField(b->int1, b->int2, Value::Text(""));
        return;
      }
      break;
    case quill::kPicture:
    case quill::kRawBlock:
      in.v.block.size = b->textLength;
      in.v.block.block = b->textBlock;
      if (!b->textBlock) {
        SetField(b->int1, b->int2, Value::Block("", f.kind));
        return;
      }
      break;
    case quill::kDate: in.v.date = b->date; break;
    case quill::kBoolean: in.v.boolean = b->shortValue ? 1 : 0; break;
    case quill::kInteger: std::memcpy(&in.v, &b->shortValue, 2); break;
    case quill::kLongInt:
    case quill::kTime: in.v.longValue = b->longValue; break;
    default: b->error = 1; return;
  }
  // From here on the cell owns the text or picture block. If the record is refused, the old value
  // stays.
  if (!cell->Adopt(in, ExtendedReals())) b->error = 1;
}

void Host::CmdResolveField(HostBlock* b) {
  std::string s = CountedToString(b->name);
  // Cleared first, so that each failure below leaves 0 and 0.
  b->int1 = 0;
  b->int2 = 0;
  size_t close = s.find(']');
  if (s.size() < 3 || s[0] != '[' || close == std::string::npos) {
    b->error = 1;
    return;
  }
  // For "[Orders]Total" the bracket closes at index 7, so the table name is the 6 characters from
  // index 1 and the field name starts at index 8.
  int table = TableNumber(s.substr(1, close - 1));
  int field = table ? FieldNumber(table, s.substr(close + 1)) : 0;
  if (!table || !field) {
    b->error = 1;
    return;
  }
  b->int1 = std::int16_t(table);
  b->int2 = std::int16_t(field);
  // A name that resolves also makes its table the default one; a failed lookup leaves the default
  // alone.
  defaultTable_ = table;
}

// ---------------------------------------------------------------------------
// Named sets. A set reference handed to the plug-in is the set's number; the
// host checks it against its sets, so a stale or foreign reference is an error.

Host::NamedSet* Host::FindSet(int table, const std::string& name) {
  // A set is identified by table and name together, so two tables may each have a set of the same
  // name.
  for (auto& s : sets_)
    if (s->table == table && s->name == name) return s.get();
  return nullptr;
}

// Sets hold record numbers, not records. The four commands share the name from the block and
// differ in whether a set must exist already.
void Host::CmdNamedSet(int command, HostBlock* b) {
  std::string name = CountedToString(b->name);
  switch (command) {
    case quill::kHostCreateNamedSet: {
      if (!FindTable(b->int1) || name.empty()) {
        b->error = 1;
        return;
      }
      NamedSet* s = FindSet(b->int1, name);
      if (s) {
        // An existing set is emptied but keeps its number, so references to it given out earlier
        // still work.
        s->records.clear();
      } else {
        auto n = std::make_unique<NamedSet>();
        n->id = nextSetId_++;
        n->table = b->int1;
        n->name = name;
        sets_.push_back(std::move(n));
      }
      return;
    }
    case quill::kHostAddToNamedSet: {
      Table* t = FindTable(b->int1);
      if (!t) {
        b->error = 1;
        return;
      }
      NamedSet* s = nullptr;
      // A reference wins over the name. It is compared as a number and not followed as a pointer,
      // and the set must also belong to the given table.
      if (b->ref) {
        auto id = std::intptr_t(b->ref);
        for (auto& x : sets_)
          if (x->id == id && x->table == b->int1) s = x.get();
      } else if (!name.empty()) {
        s = FindSet(b->int1, name);
        // Adding by name creates the set when there is none; adding by an unknown reference is an
        // error.
        if (!s) {
          auto n = std::make_unique<NamedSet>();
          n->id = nextSetId_++;
          n->table = b->int1;
          n->name = name;
          s = n.get();
          sets_.push_back(std::move(n));
        }
      }
      // Only a stored record has a number to put in a set, so adding is refused while a new record
      // is unsaved.
      if (!s || t->pending || t->current < 1) {
        b->error = 1;
        return;
      }
      // A record is entered once, however often it is added.
      if (std::find(s->records.begin(), s->records.end(), t->current) == s->records.end())
        s->records.push_back(t->current);
      // Hands the set's number back, so that the next call can pass it instead of the name.
      b->ref = reinterpret_cast<void*>(std::intptr_t(s->id));
      return;
    }
    case quill::kHostUseNamedSet: {
      Table* t = FindTable(b->int1);
      NamedSet* s = t ? FindSet(b->int1, name) : nullptr;
      if (!s) {
        b->error = 1;
        return;
      }
      // The selection becomes a copy of the set, in the order the records were added. The current
      // record does not move.
      t->selection = s->records;
      return;
    }
    case quill::kHostClearNamedSet: {
      // The size before and after shows whether anything was removed. Table 0 clears the name in
      // all tables.
      size_t before = sets_.size();
      std::erase_if(sets_, [&](const std::unique_ptr<NamedSet>& s) {
        return s->name == name && (b->int1 == 0 || s->table == b->int1);
      });
      if (sets_.size() == before) b->error = 1;
      return;
    }
  }
}

std::vector<int> Host::NamedSetRecords(int table, const std::string& name) const {
  for (auto& s : sets_)
    if (s->table == table && s->name == name) return s->records;
  return {};
}

bool Host::HasNamedSet(int table, const std::string& name) const {
  for (auto& s : sets_)
    if (s->table == table && s->name == name) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Command 167: a table from a structure record.

void Host::CmdCreateTable(HostBlock* b) {
  // The block starts with a 16-bit field count, followed by entries of fixed size. It is only read
  // here and not disposed.
  Handle h = static_cast<Handle>(b->ref);
  std::string name = CountedToString(b->name);
  if (!h || !tb::memdebug::IsLiveHandle(h) || tb::GetHandleSize(h) < 2 || name.empty()) {
    b->error = 1;
    return;
  }
  // Hosts from version 0x0600 on use longer names and so a larger entry. The offsets below count
  // from the start of an entry, whose first byte is the name's length.
  bool longLayout = std::uint16_t(settings_.hostVersion) >= 0x0600;
  const int entrySize = longLayout ? 66 : 46;
  const int maxName = longLayout ? 31 : 15;
  const int typeAt = longLayout ? 32 : 16;
  const int alphaAt = longLayout ? 34 : 18;
  const int attrAt = longLayout ? 48 : 30;
  tb::Size size = tb::GetHandleSize(h);
  std::int16_t count;
  std::memcpy(&count, *h, 2);
  // The count is checked against the block before any entry is read: two fields in the long layout
  // need 2 + 2 * 66 = 134 bytes.
  if (count < 0 || 2 + tb::Size(count) * entrySize > size) {
    b->error = 1;
    return;
  }
  std::vector<FieldDef> fields;
  for (int i = 0; i < count; ++i) {
    const Byte* e = *h + 2 + tb::Size(i) * entrySize;
    FieldDef f;
    // A longer name is cut to the layout's room, never inside a character.
    tb::Size nameLength = e[0] > maxName ? tb::Utf8CutLength(e + 1, maxName) : e[0];
    f.name.assign(reinterpret_cast<const char*>(e + 1), size_t(nameLength));
    f.kind = ValueKind(e[typeAt]);
    std::int16_t alpha;
    // Copied bytewise because an entry need not be aligned for a 16-bit read.
    std::memcpy(&alpha, e + alphaAt, 2);
    std::uint16_t attr;
    std::memcpy(&attr, e + attrAt, 2);
    f.alphaLength = alpha;
    f.mandatory = (attr & (1u << 13)) != 0;
    f.unique = (attr & (1u << 14)) != 0;
    // A field of unknown kind or without a name does not spoil the table. It is kept as a refused
    // kind, or named after its position, such as "Field3", so the field numbers still match the
    // entries.
    if (!ValidFieldKind(f.kind)) f.kind = quill::kRefused;
    if (f.name.empty()) f.name = "Field" + std::to_string(i + 1);
    fields.push_back(f);
  }
  // Brings the name within CreateTable's limit of 31 bytes, which would otherwise turn it down.
  name.resize(Utf8Fit(name, 31));
  if (!CreateTable(name, fields)) b->error = 1;
}

// ---------------------------------------------------------------------------
// Variables

bool Host::SplitShared(const std::string& name, std::string* bare) const {
  // The longer prefix is tried first so that one prefix being the start of the
  // other does not hide it.
  const std::string* order[2] = {&settings_.prefix1, &settings_.prefix2};
  // With "*" and "**" as prefixes, "**x" must give "x"; trying "*" first would give "*x".
  if (settings_.prefix2.size() > settings_.prefix1.size()) std::swap(order[0], order[1]);
  for (const std::string* p : order) {
    // An empty prefix would match every name and make all variables shared, so it is skipped.
    if (!p->empty() && name.compare(0, p->size(), *p) == 0) {
      if (bare) *bare = name.substr(p->size());
      return true;
    }
  }
  return false;
}

// Each process has variables of its own, chosen by the running process. The map is created on
// first use.
Host::VariableMap& Host::ProcessVariables() { return processVars_[running_]; }

// Finds a variable by the name a script uses, where a prefix sends it to the shared map under the
// bare name. With `create` an absent variable is added with undefined kind; otherwise the result
// is nullptr.
Slot* Host::Lookup(const std::string& name, bool create) {
  std::string bare;
  bool shared = SplitShared(name, &bare);
  VariableMap& vars = shared ? shared_ : ProcessVariables();
  const std::string& key = shared ? bare : name;
  auto it = vars.find(key);
  if (it != vars.end()) return &it->second;
  if (!create) return nullptr;
  return &vars[key];
}

const Slot* Host::Lookup(const std::string& name) const { return const_cast<Host*>(this)->Lookup(name, false); }

Slot* Host::FindSlot(const std::string& name) { return Lookup(name, false); }

void Host::SetVariable(const std::string& name, const Value& v) {
  Slot* s = Lookup(name, true);
  Value w = v;
  // A string of width 0 leaves the length to the variable: one declared for 20 characters keeps
  // that limit when a new value is assigned.
  if (w.kind == quill::kString && s->kind() == quill::kString && w.width == 0) w.width = s->rec().v.string.maxLength;
  if (w.kind == quill::kAlpha) w.kind = quill::kString;  // the host has no alpha variables
  s->SetValue(w);
}

void Host::SetArray(const std::string& name, const ArrayValue& a) {
  Slot* s = Lookup(name, true);
  ArrayValue b = a;
  // As for strings, a width of 0 keeps the element length the array already has.
  if (b.kind == quill::kStringArray && b.width == 0 && s->kind() == quill::kStringArray)
    b.width = std::int16_t(s->GetArray(ExtendedReals()).width);
  s->SetArray(b, ExtendedReals());
}

void Host::DefineArray(const std::string& name, ValueKind kind, int width) {
  ArrayValue a;
  a.kind = kind;
  a.width = std::int16_t(width);
  // One element means element 0 alone, so the array has a count of 0. Any earlier value of the
  // variable is replaced.
  a.elements.resize(1);
  if (kind == quill::kStringArray) a.elements[0] = Value::String("", width > 0 ? width : 255);
  Lookup(name, true)->SetArray(a, ExtendedReals());
}

bool Host::HasVariable(const std::string& name) const { return Lookup(name) != nullptr; }

Value Host::GetVariable(const std::string& name) const {
  const Slot* s = Lookup(name);
  // Arrays are not scalars and come back undefined here, the same as an unknown name; GetArray
  // reads them.
  if (!s || quill::IsArrayKind(s->kind())) return Value{};
  return s->GetValue();
}

ArrayValue Host::GetArray(const std::string& name) const {
  const Slot* s = Lookup(name);
  if (!s || !quill::IsArrayKind(s->kind())) {
    ArrayValue a;
    // Has to be set, because a fresh ArrayValue calls itself a long integer array and would look
    // like a real, empty one.
    a.kind = quill::kUndefined;
    return a;
  }
  return s->GetArray(ExtendedReals());
}

ValueKind Host::VariableKind(const std::string& name) const {
  const Slot* s = Lookup(name);
  return s ? ValueKind(s->kind()) : quill::kUndefined;
}

std::int32_t Host::ArraySize(const std::string& name) const {
  const Slot* s = Lookup(name);
  return s ? s->ArrayCount() : 0;
}

// Erasing the slot disposes its blocks, so handles to them that were given out earlier are dead
// afterwards.
bool Host::DeleteVariable(const std::string& name) {
  std::string bare;
  if (SplitShared(name, &bare)) return shared_.erase(bare) > 0;
  return ProcessVariables().erase(name) > 0;
}

// Whether the variable is shared comes from the command and not from a prefix, so the name is used
// as it stands. The record is copied but its blocks are not: they remain the slot's.
void Host::CmdGetVariable(HostBlock* b, bool shared) {
  auto* rec = static_cast<VariableRecord*>(b->ref);
  if (!rec) {
    b->error = 1;
    return;
  }
  const std::string_view name(reinterpret_cast<const char*>(b->name + 1), b->name[0]);
  VariableMap& vars = shared ? shared_ : ProcessVariables();
  auto it = vars.find(name);
  if (it == vars.end()) {
    // An unknown variable gives an empty record of undefined kind along with the error, so no
    // stale handle is left for the plug-in to use.
    std::memset(rec, 0, sizeof *rec);
    rec->kind = quill::kUndefined;
    b->error = 1;
    return;
  }
  *rec = it->second.rec();
}

// Passes the plug-in's record to the slot, which then owns its blocks. A record of undefined kind
// is refused, so this command cannot empty a variable.
void Host::CmdSetVariable(HostBlock* b, bool shared) {
  auto* rec = static_cast<VariableRecord*>(b->ref);
  const std::string_view name(reinterpret_cast<const char*>(b->name + 1), b->name[0]);
  if (!rec || name.empty() || rec->kind == quill::kUndefined) {
    b->error = 1;
    return;
  }
  VariableMap& vars = shared ? shared_ : ProcessVariables();
  auto it = vars.find(name);
  const bool created = it == vars.end();
  if (created) it = vars.try_emplace(std::string(name)).first;
  if (!it->second.Adopt(*rec, ExtendedReals())) {
    b->error = 1;
    // A variable added just for this call is removed again when its record is refused. Otherwise
    // HasVariable would report a name that was not set.
    if (created) vars.erase(it);
  }
}

// ---------------------------------------------------------------------------
// Command 47: a value as text.

std::string Host::FormatValue(int kind, int selector, const HostBlock& b) const {
  char buf[64];
  switch (kind) {
    case quill::kAlpha:
    case quill::kString: return CountedToString(b.alpha);
    case quill::kReal: {
      // 15 significant digits hide the noise of binary fractions: 0.1 + 0.2 becomes "0.3". Values
      // that are not finite are given fixed words first.
      double d = b.real;
      if (std::isnan(d) || std::isinf(d)) return std::isnan(d) ? "NaN" : (d > 0 ? "INF" : "-INF");
      // As "%.15g" formats it, without the locale and format-string work.
      const auto end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15).ptr;
      std::string s(buf, end);
      if (settings_.decimalComma) std::replace(s.begin(), s.end(), '.', ',');
      return s;
    }
    case quill::kInteger: return std::to_string(b.shortValue);
    case quill::kLongInt: return std::to_string(b.longValue);
    case quill::kTime: {
      std::int32_t t = b.longValue;
      bool neg = t < 0;
      // Widened before the sign is changed, because the smallest 32-bit number has no positive
      // counterpart. 3725 seconds give "01:02:05" and -90 give "-00:01:30"; hours can take more
      // than two digits.
      std::int64_t a = neg ? -std::int64_t(t) : t;
      std::snprintf(buf, sizeof buf, "%s%02lld:%02lld:%02lld", neg ? "-" : "", (long long)(a / 3600),
                    (long long)(a % 3600 / 60), (long long)(a % 60));
      return buf;
    }
    case quill::kDate:
      // The empty date has a fixed text with a two-digit year, while others are month, day and
      // four-digit year.
      if (b.date.day == 0 && b.date.month == 0 && b.date.year == 0) return "00/00/00";
      std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", b.date.month, b.date.day, b.date.year);
      return buf;
    case quill::kBoolean: return b.shortValue ? "True" : "False";
    default: return {};
  }
}

// answer1 names the kind and so the member that holds the value. `alpha` can be both source and
// target, which works because the text is built as a separate string before it is written back.
void Host::CmdFormatValue(HostBlock* b) {
  int kind = b->answer1;
  switch (kind) {
    case quill::kAlpha: case quill::kString: case quill::kReal: case quill::kInteger:
    case quill::kLongInt: case quill::kTime: case quill::kDate: case quill::kBoolean:
      break;
    default:
      b->alpha[0] = 0;
      b->error = 1;
      return;
  }
  std::string s = FormatValue(kind, b->answer2, *b);
  StringToCounted(s, b->alpha, 80);
}

// ---------------------------------------------------------------------------
// Command 115

std::string Host::PrefsFolderPath() const {
  // The setting comes first, then the two environment variables. An empty variable counts as not
  // set, and an empty result makes the command fail.
  if (!settings_.prefsFolder.empty()) return settings_.prefsFolder;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/quill";
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config/quill";
  return {};
}

namespace {
// Creates each folder on the way down, as the system call makes one level at a time.
bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Starting one past the last slash skips the leading one: "/a/b" yields "/a" and then "/a/b".
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    if (cur.empty()) continue;
    // A folder that exists already is fine. The same error comes back for a plain file, which is
    // why the last step checks that the path really is a folder.
    if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

void Host::CmdPrefsFolder(HostBlock* b) {
  std::string path = PrefsFolderPath();
  tb::FolderRef ref = 0;
  // The folder is created on demand. Its reference must also fit a positive 16-bit number, or the
  // command fails.
  if (settings_.noPrefsFolder || !MakeFolders(path) || tb::FolderFromPath(path.c_str(), &ref) != tb::noErr ||
      ref < 0 || ref > 0x7FFF) {
    b->error = 1;
    return;
  }
  b->answer1 = ref & 0xFFFF;
}

// ---------------------------------------------------------------------------
// Methods (117, 118)

int Host::DefineMethod(const std::string& name, Method m) {
  for (size_t i = 0; i < methods_.size(); ++i)
    if (methods_[i].first == name) {
      // Redefining a method keeps its number, so a number the plug-in has looked up runs the new
      // body.
      methods_[i].second = std::move(m);
      return int(i) + 1;
    }
  methods_.emplace_back(name, std::move(m));
  return int(methods_.size());
}

// Numbers count from 1, and 0 means that there is no such method.
int Host::MethodNumber(const std::string& name) const {
  for (size_t i = 0; i < methods_.size(); ++i)
    if (methods_[i].first == name) return int(i) + 1;
  return 0;
}

// The handle holds count + 1 records: record 0 receives the result and records 1 to count are the
// arguments. Arguments are turned into values first, then the method runs, and then record 0 is
// filled.
void Host::CmdRunMethod(HostBlock* b) {
  int number = b->answer1;
  int count = b->answer2;
  Handle h = static_cast<Handle>(b->ref);
  // Two arguments need room for three records, so the size is tested against count + 1 before
  // anything is read.
  if (number < 1 || number > int(methods_.size()) || count < 0 || !h || !tb::memdebug::IsLiveHandle(h) ||
      tb::GetHandleSize(h) < tb::Size(count + 1) * quill::kVariableRecordSize) {
    b->error = 1;
    return;
  }
  std::vector<Value> args;
  std::vector<Handle> texts;
  {
    // The lock covers the reading only. It ends with this scope, before the method runs.
    tb::HandleLock lock(h);
    for (int i = 1; i <= count; ++i) {
      VariableRecord r;
      std::memcpy(&r, *h + tb::Size(i) * quill::kVariableRecordSize, sizeof r);
      Slot tmp;
      Value v;
      v.kind = ValueKind(r.kind);
      switch (r.kind) {
        case quill::kReal: v.number = r.v.real; break;
        case quill::kText: {
          Handle t = r.v.text.block;
          if (t && tb::memdebug::IsLiveHandle(t)) {
            // The shorter of the stated length and the block's real size is used, so a wrong
            // length cannot read past the block.
            v.bytes.assign(reinterpret_cast<const char*>(*t),
                           size_t(std::min<tb::Size>(r.v.text.length, tb::GetHandleSize(t))));
            texts.push_back(t);
          }
          break;
        }
        case quill::kDate: v.date = r.v.date; break;
        case quill::kBoolean: v.integer = r.v.boolean ? 1 : 0; break;
        case quill::kLongInt:
        case quill::kTime: v.integer = r.v.longValue; break;
        case quill::kString:
          v.bytes.assign(reinterpret_cast<const char*>(r.v.string.value + 1), r.v.string.value[0]);
          break;
        // A kind that cannot be passed becomes an undefined argument, which keeps the later ones
        // in their places.
        default: v.kind = quill::kUndefined; break;
      }
      args.push_back(std::move(v));
    }
  }
  Method m = methods_[number - 1].second;  // a copy: the method may redefine methods
  Value result = m ? m(args) : Value{};
  // The text blocks handed over belong to the host now.
  for (Handle t : texts)
    if (tb::memdebug::IsLiveHandle(t)) tb::DisposeHandle(t);
  // The method may have disposed the parameter block, and then there is nowhere to put a result.
  if (!tb::memdebug::IsLiveHandle(h)) return;
  tb::HandleLock lock(h);
  // Taken from the handle again, because the block may have moved while it was unlocked.
  auto* slot0 = reinterpret_cast<VariableRecord*>(*h);
  switch (result.kind) {
    case quill::kLongInt:
    case quill::kTime:
    case quill::kInteger:
      // Integers and times go back as long integers too, so the plug-in has a single whole-number
      // kind to deal with.
      slot0->kind = quill::kLongInt;
      slot0->v.longValue = result.integer;
      break;
    case quill::kReal:
      slot0->kind = quill::kReal;
      slot0->v.real = result.number;
      break;
    case quill::kBoolean:
      slot0->kind = quill::kBoolean;
      slot0->v.boolean = result.integer ? 1 : 0;
      break;
    case quill::kString:
    case quill::kText:
    case quill::kAlpha:
      // A text result goes back as a string: no block for anybody to release.
      slot0->kind = quill::kString;
      slot0->v.string.maxLength = 255;
      // Text longer than 255 bytes is cut between characters.
      StringToCounted(result.bytes, slot0->v.string.value, 255);
      break;
    // Without a usable result, record 0 stays as the plug-in passed it.
    default: break;
  }
}

}  // namespace hostsim
