// The substitute host: the desktop database environment as far as the plug-in
// relies on it. It answers the plug-in's host commands (the callback), keeps
// tables, records, named sets, process and shared variables and methods, runs
// cooperative processes, and loads Quill.QLX and calls its commands.
//
// Host command answers (HostBlock fields by name):
//   1, 2     int1 table: create a record (it becomes current) / save the current record.
//            Saving checks mandatory fields (not empty) and unique fields (no other
//            record with the same value); a failure sets error and keeps the record.
//   9        answer1 = number of tables.
//   10       int1 table -> answer1 = number of fields; error for an unknown table.
//   11       int1 table -> name = table name; error for an unknown table.
//   12       int1 table, int2 field -> name = field name, answer1 = ValueKind,
//            answer2 = alpha length (0 unless alpha), shortValue = indexed flag (0/1),
//            arg3 = first attribute word (bit 14: unique), arg4 = second attribute
//            word (bit 13: mandatory).
//   17       int1, int2 -> answer1 = kind, the value in the slot of the kind (alpha at
//            alpha, real at real, text length/block at textLength/textBlock (the host's
//            own block), picture and raw block at textBlock with textLength, date at
//            date, boolean and integer at shortValue, long integer and time at longValue).
//   18       int1, int2, the value in the slot of the field's kind: assigns it. A text,
//            picture or raw block handed in becomes the host's.
//   19, 20   name, ref = VariableRecord*: read (kind 5 and error when there is no such
//            variable) / assign (flag398 1 for scalars, 0 after an array grew).
//            A process variable of the calling process. Blocks handed in become the host's.
//   125, 126 as 19/20 for a shared variable (the name comes without its prefix).
//   29       int1 table, name: the named set becomes the table's selection.
//   30       ref = block: recorded (RunBlocks()) and run by the block runner, if any.
//   47       answer1 = kind, answer2 = format selector, the value in its slot ->
//            alpha = the value as text (decimal comma when the setting says so).
//   50       name "[Table]Field" -> int1 table, int2 field; error when not a field.
//            The table becomes the default table.
//   56       answer2 low 16 bits = host version.
//   74       int1 table, ref = set reference or null (name "zzDBSet" on the first call):
//            adds the current record; ref = the set reference.
//   75       int1 table, name: creates the named set (empty) for the table.
//   76       name (int1 table, or 0 for every table): removes the named set.
//   85       ref = routine (void()), alpha = process name -> answer1 = process number,
//            0 when no process was started.
//   86       the calling process is about to end.
//   91       answer1 = host information value.
//   93       a row was fetched: counted.
//   94       a turn for the others, then answer2 = -1 when the calling process
//            should end, else 0.
//   115      answer1 low 16 bits = folder reference of the preferences folder; error
//            when there is none.
//   117      name -> answer1 = method number, 0 when there is none.
//   118      answer1 = method number, ref = Handle of 260-byte slots, answer2 = count:
//            runs the method with slots 1..count, the result into slot 0. Text blocks
//            of the slots are the host's and are disposed after the call.
//   122      lets the other processes run one turn.
//   153      longValue = 'real' -> shortValue = 8 (10 with extended reals); error
//            when the setting says so.
//   154/155  real: host form (big-endian) <-> native double, in place.
//   167      name = table name, ref = Handle of the structure record: creates the
//            table (short layout below host version 0x0600, long layout from it).
//   Any other command: error set, logged.
#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "hostsim/values.h"
#include "quill/abi.h"

namespace hostsim {

// Settings that shape array layouts (extendedReals, realSizeError) are set
// before arrays are defined.
struct Settings {
  std::int16_t hostVersion = 0x0600;   // command 56
  bool extendedReals = false;          // command 153 answers 10, real array elements 10 bytes
  bool realSizeError = false;          // command 153 answers with an error (reals then count as extended)
  bool decimalComma = false;           // command 47 writes "," in reals
  std::int32_t hostInfoValue = 0;      // command 91
  std::string prefsFolder;             // command 115; empty: $XDG_CONFIG_HOME/quill or ~/.config/quill
  bool noPrefsFolder = false;          // command 115 answers with an error
  bool refuseProcesses = false;        // command 85 answers 0
  std::string prefix1;                 // variable-name prefixes (list 104 item 39, list 11779 item 1);
  std::string prefix2;                 // LoadPlugin reads them from the plug-in's resource file
  std::int32_t resultSentinel = 0;     // what the ResultCell holds before an integer command
  std::size_t logLimit = 100000;       // host command log keeps the most recent entries (0: none)
  bool keepLog = false;                // host commands are always counted; the log of them
                                       // (Log()) is kept only when this asks for it

};

// Field definition of a host table.
struct FieldDef {
  std::string name;
  ValueKind kind = quill::kAlpha;
  std::int16_t alphaLength = 0;  // alpha fields: 1 to 80
  bool indexed = false;
  bool unique = false;
  bool mandatory = false;
};

// One entry of the host command log.
struct LogEntry {
  int command = 0;            // positive host command number
  std::int16_t int1 = 0;
  std::int16_t int2 = 0;
  std::string name;           // the name field as received
  std::int32_t answer1 = 0;   // as received
  std::int32_t answer2 = 0;   // as received
  std::int16_t error = 0;     // as answered
  int process = 0;            // process that issued it
};

// A method: receives the parameter values of slots 1..count and answers the
// value for slot 0 (kinds 1, 6, 9 and 24 are written; undefined leaves it).
using Method = std::function<Value(const std::vector<Value>& args)>;

// A plug-in command learnt from string list 11760: `Name(kinds):result`.
struct CommandSignature {
  int selector = 0;
  std::string name;
  std::vector<std::string> args;  // "L", "I", "S", "T", "N", "A", "B", "&S", ..., "*N"
  char result = 0;                // 'L', 'S', 'T', 'B' or 0
};
// Parses one item; false when it does not follow the grammar.
bool ParseCommandSignature(const std::string& item, int selector, CommandSignature* out);

// An argument of a command call: an integer, a text (strings, texts, names,
// variable names of out arguments), a block, or no value (a text without block,
// a null block).
struct NoValue {};
using Arg = std::variant<NoValue, std::int64_t, std::string, tb::Handle>;

struct CommandResult {
  bool ran = false;            // the command exists and QuillPack was called
  std::int32_t value = 0;      // :L
  std::string text;            // :S and :T
  tb::Handle block = nullptr;  // :B, owned by the caller
  std::string error;           // why it did not run
};

class Host {
 public:
  explicit Host(Settings settings = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  Settings& settings() { return settings_; }
  // Width of real array elements: 10 bytes with extended reals, and also when
  // command 153 answers with an error (the plug-in then takes reals as extended).
  bool ExtendedReals() const { return settings_.extendedReals || settings_.realSizeError; }

  // The callback handed to the plug-in; it reaches the most recently created Host.
  static void Callback(std::int32_t negatedCommand, quill::HostBlock* block);
  // Answers one host command (positive number) as the callback does.
  void Dispatch(int command, quill::HostBlock* block);

  // --- tables -------------------------------------------------------------
  int CreateTable(const std::string& name, const std::vector<FieldDef>& fields);  // number, 0 on error
  int TableCount() const { return int(tables_.size()); }
  int TableNumber(const std::string& name) const;                 // 0 when none
  int FieldNumber(int table, const std::string& field) const;     // 0 when none
  const std::vector<FieldDef>* Fields(int table) const;
  std::string TableName(int table) const;
  bool CreateRecord(int table);
  bool SaveRecord(int table, std::string* why = nullptr);
  bool SetField(int table, int field, const Value& v);
  Value GetField(int table, int field) const;                    // of the current record
  int RecordCount(int table) const;
  std::vector<int> Selection(int table) const;                   // record numbers from 1
  bool GotoRecord(int table, int record);                        // record number from 1
  int CurrentRecord(int table) const;                            // 0: none, -1: new, not saved
  Value RecordField(int table, int record, int field) const;
  int DefaultTable() const { return defaultTable_; }
  // Named sets (74, 75, 29, 76): the record numbers a set holds.
  bool HasNamedSet(int table, const std::string& name) const;
  std::vector<int> NamedSetRecords(int table, const std::string& name) const;

  // --- variables ----------------------------------------------------------
  // A name starting with one of the prefixes is a shared variable (stored
  // without the prefix); others are variables of the calling process.
  void SetVariable(const std::string& name, const Value& v);
  void SetArray(const std::string& name, const ArrayValue& a);
  void DefineArray(const std::string& name, ValueKind kind, int width = 0);  // empty array
  bool HasVariable(const std::string& name) const;
  Value GetVariable(const std::string& name) const;     // undefined when none or an array
  ArrayValue GetArray(const std::string& name) const;   // empty when none
  ValueKind VariableKind(const std::string& name) const;  // kUndefined when none
  std::int32_t ArraySize(const std::string& name) const;
  bool DeleteVariable(const std::string& name);
  // The slot itself (nullptr when none); for tests that inspect the exact layout.
  Slot* FindSlot(const std::string& name);
  // Prefix split: true and the bare name when `name` carries a prefix.
  bool SplitShared(const std::string& name, std::string* bare) const;

  // --- methods ------------------------------------------------------------
  int DefineMethod(const std::string& name, Method m);  // method number (from 1)
  int MethodNumber(const std::string& name) const;     // 0 when none

  // Runs the statements the plug-in passes with command 30 (they are recorded
  // in RunBlocks() whether or not a runner is set). quillhost runs them as Lua.
  void SetBlockRunner(std::function<void(const std::string&)> runner) { blockRunner_ = std::move(runner); }

  // --- processes ------------------------------------------------------------
  // Process 1 is the main process (the thread that created the Host).
  int CurrentProcess() const { return running_; }
  int LiveProcessCount() const;                 // processes other than main still running
  void Yield();                                 // one turn for the others (122, 94, event wait)
  void EndProcesses();                          // ask the others to end (94 answers -1), join
  std::vector<std::string> ProcessNames() const;  // names of the processes started (85)

  // --- the plug-in ------------------------------------------------------------
  // Loads Quill.QLX and its resource file (beside it, Quill.rsrc), reads the
  // prefixes and the command list, then calls QuillPack(-1). False with a reason.
  bool LoadPlugin(const std::string& path, std::string* why = nullptr);
  void UnloadPlugin();  // QuillPack(-2), then the library is closed
  bool PluginLoaded() const { return pack_ != nullptr; }
  quill::QuillPackProc Pack() const { return pack_; }
  const std::vector<CommandSignature>& Commands() const { return commands_; }
  const CommandSignature* FindCommand(const std::string& name) const;
  void SetCommands(std::vector<CommandSignature> commands) { commands_ = std::move(commands); }
  // Test hook: an entry point of the test's own in place of a loaded library
  // (it receives the commands' calls and -2 at unload; no -1 is sent).
  void UsePack(quill::QuillPackProc pack) { pack_ = pack; }
  // Calls a command with arguments by its kinds. Out arguments (&x) are variable
  // names: the variable's value goes in, the written value comes back to it.
  CommandResult Call(const std::string& name, const std::vector<Arg>& args);
  CommandResult Call(int selector, const std::vector<Arg>& args);
  // The command of `signature` with these arguments.
  CommandResult CallWith(const CommandSignature& signature, const std::vector<Arg>& args);

  // --- test hooks -------------------------------------------------------------
  const std::deque<LogEntry>& Log() const { return log_; }  // the most recent logLimit commands
  void ClearLog() {
    log_.clear();
    counts_.clear();
    smallCounts_.fill(0);
  }
  int CommandCount(int command) const;
  int RowsFetched() const { return CommandCount(quill::kHostRowFetched); }
  const std::vector<std::string>& RunBlocks() const { return runBlocks_; }  // command 30
  std::string PrefsFolderPath() const;

 private:
  struct Table;
  struct NamedSet;
  struct Process;
  struct Record;

  // Command handlers.
  void CmdCreateRecord(quill::HostBlock* b);
  void CmdSaveRecord(quill::HostBlock* b);
  void CmdTableName(quill::HostBlock* b);
  void CmdFieldInfo(quill::HostBlock* b);
  void CmdGetField(quill::HostBlock* b);
  void CmdSetField(quill::HostBlock* b);
  void CmdGetVariable(quill::HostBlock* b, bool shared);
  void CmdSetVariable(quill::HostBlock* b, bool shared);
  void CmdFormatValue(quill::HostBlock* b);
  void CmdResolveField(quill::HostBlock* b);
  void CmdNamedSet(int command, quill::HostBlock* b);
  void CmdStartProcess(quill::HostBlock* b);
  void CmdPrefsFolder(quill::HostBlock* b);
  void CmdRunMethod(quill::HostBlock* b);
  void CmdCreateTable(quill::HostBlock* b);

  Table* FindTable(int table);
  const Table* FindTable(int table) const;
  std::unique_ptr<Record> NewRecord(const Table& t);
  Slot* CurrentCell(int table, int field);
  const Slot* CurrentCell(int table, int field) const;
  NamedSet* FindSet(int table, const std::string& name);
  std::string FormatValue(int kind, int selector, const quill::HostBlock& b) const;
  // Variables by name; the transparent order lets host commands look a name
  // up without making a string of it.
  using VariableMap = std::map<std::string, Slot, std::less<>>;
  VariableMap& ProcessVariables();
  const VariableMap* ProcessVariablesOf(int process) const;
  Slot* Lookup(const std::string& name, bool create);
  const Slot* Lookup(const std::string& name) const;

  // Scheduler (baton): exactly one process runs; running_ is its number.
  void WaitForTurnLocked(std::unique_lock<std::mutex>& lock, int process);
  int NextRunnableLocked(int after) const;
  void ProcessMain(Process* p);

  Settings settings_;
  Host* previous_ = nullptr;  // the host that was active before this one
  std::vector<std::unique_ptr<Table>> tables_;
  int defaultTable_ = 0;
  std::vector<std::unique_ptr<NamedSet>> sets_;
  int nextSetId_ = 1;
  VariableMap shared_;
  std::map<int, VariableMap> processVars_;
  std::vector<std::pair<std::string, Method>> methods_;
  std::deque<LogEntry> log_;
  std::map<int, int> counts_;  // commands from kSmallCommands on
  static constexpr int kSmallCommands = 256;
  std::array<int, kSmallCommands> smallCounts_{};  // commands 0..255: counted without a lookup
  std::vector<std::string> runBlocks_;
  std::function<void(const std::string&)> blockRunner_;

  mutable std::mutex mutex_;
  std::condition_variable turn_;
  int running_ = 1;
  int nextProcess_ = 2;
  std::vector<std::unique_ptr<Process>> processes_;
  bool ending_ = false;

  void* library_ = nullptr;
  quill::QuillPackProc pack_ = nullptr;
  std::int16_t resFile_ = -1;
  std::vector<CommandSignature> commands_;
};

// The host most recently created (the one the callback and the event wait reach).
Host* ActiveHost();

}  // namespace hostsim
