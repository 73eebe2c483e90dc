/*
 * Runs numbered host commands from one constant table. RunCommand picks the row by selector and
 * puts the arguments into a Call, which every later step shares. The row's tracers log the
 * parameters, then its check steps look up the connection, statement or context and leave it in
 * the Call for the handler. CheckAndRun calls the handler with those records marked busy and
 * traces out arguments after success. A failed check or an abort skips the rest and stores the
 * row's failure value instead. FindCommandDecoding serves names, argument kinds and result letters
 * from the same table.
 */
#include "entry/command_table.h"

#include <cstring>

#include "context/clause_dialog.h"
#include "context/context.h"
#include "context/context_dialog.h"
#include "context/context_file.h"
#include "context/context_transfer.h"
#include "entry/error_presentation.h"
#include "errors/command_frame.h"
#include "errors/errors.h"
#include "login/login_dialog.h"
#include "odbc/busy.h"
#include "odbc/connections.h"
#include "odbc/driver_info.h"
#include "odbc/id_tables.h"
#include "odbc/odbc_api.h"
#include "odbc/statements.h"
#include "settings/options.h"
#include "tables/create_host_table.h"
#include "tables/create_sql_table.h"
#include "text/counted.h"
#include "toolbox/memory.h"
#include "trace/trace.h"
#include "trace/trace_window.h"
#include "transfer/array_fetch.h"
#include "transfer/binding.h"
#include "transfer/catalog.h"
#include "transfer/parameters.h"

namespace quill {

namespace {


constexpr std::int16_t kOptionDateOrder = 1;
constexpr std::int16_t kLoginTimeoutOption = 103;

// What the command leaves in the ResultCell.
enum class Result : std::uint8_t {
  kNone,         // the cell is not touched
  kI32,          // -1 when the check fails
  // Selectors 24 and 78 use this. RunCommand also leaves out the result trace when their check
  // fails, because the cell then holds nothing the command wrote.
  kI32Unwritten, // as kI32, but a failed check leaves the cell alone (78)
  kI32CheckOnly, // -1 when the check fails; the operation writes nothing (45, 72)
  kStr,          // counted string; empty when the check fails
  kText,         // host text; empty when the check fails
  kBlock,        // block reference; none when the check fails
};

// Tracers, named by what they trace; parameter tracers run in order before
// the check, result tracers after a successful operation.
enum class Trace : std::uint8_t {
  // The default of a TraceStep, so the slots a table row leaves out end its list of tracers.
  kEnd,
  kConnectionId,    // the argument as a ConnectionId
  kStatementId,     // the argument as a StatementId
  kIdByValue,       // connection or statement, by the value
  kUserName,        // connect; the password is never traced
  kDataSourceName,
  kSqlText,
  kName,
  kSqlName,         // a table name or column reference
  kCursorName,
  kBoolean,         // commit or rollback
  kLabeled,         // TraceLabeledParameter(label, argument)
  kNameList,        // names from the argument to the end of the list
  kBindList,        // TraceBindList(P2 text, names from the argument on, P3 count)
  kBindArray,       // TraceBindArray(P2 text, the argument array name, P3 count)
  kResultSqlName,   // out arguments of describe calls
  kResultSqlType,
  kResultParameterType,
  kContextId,       // the argument as a ContextId, with its state
  kClauseNumber,
  kClauseText,
  kFileName,
  kLabeledLong,     // TraceLabeledParameter(label, 32-bit argument)
  kHostTable,       // a host table number (i16)
  kOptions,         // an option word (i32)
  kComment,         // the trace comment's text
};

// One tracer of a table row. `arg` is the zero-based argument word, so P1 is 0; `label` is read
// only by kLabeled and kLabeledLong.
struct TraceStep {
  Trace what = Trace::kEnd;
  std::int8_t arg = 0;
  std::int16_t label = 0;
};

// One decoded command while it runs.
struct Call {
  // Kept for OpCatalog, which serves twelve selectors and passes this on to tell them apart.
  std::int32_t selector;
  // A reference to the caller's arguments, so a Call must not outlive the RunCommand that made it.
  const CommandArgs& args;
  ResultCell* result;
  ConnectionRecord* connection = nullptr;  // set by the connection check
  StatementRecord* statement = nullptr;    // set by the statement check
  Context* context = nullptr;              // set by the context check
  // Three handlers clear it: OpDescribeColumn, OpDescribeParam and OpNativeSql. It stops only the
  // tracers of out arguments; the result itself is still traced.
  bool succeeded = true;                   // cleared by a failed operation: no result tracers
  Byte scratch[256] = {0};                 // string result when the host gave none

  // Every argument accessor goes through here. An index outside the kMinParamWords words gives
  // null, the same as an argument the host left out, so the callers need one test only.
  void* Word(int i) const { return i >= 0 && i < kMinParamWords ? args.word[i] : nullptr; }
  // Each word is a pointer to the host's value, not the value itself. The bytes are copied out,
  // which needs no alignment, and a missing argument reads as 0.
  std::int32_t I32(int i) const {
    std::int32_t v = 0;
    if (void* p = Word(i)) std::memcpy(&v, p, sizeof v);
    return v;
  }
  std::int16_t I16(int i) const {
    std::int16_t v = 0;
    if (void* p = Word(i)) std::memcpy(&v, p, sizeof v);
    return v;
  }
  // A missing string reads as a counted string of length 0, so handlers and tracers can look at
  // the length byte without a null test.
  const Byte* Str(int i) const {
    static const Byte kEmpty[1] = {0};
    const Byte* p = static_cast<const Byte*>(Word(i));
    return p ? p : kEmpty;
  }
  // Unlike Str, the out accessors return null for a missing argument, since there is nowhere to
  // write; the command that receives the pointer sees that null.
  Byte* OutStr(int i) const { return static_cast<Byte*>(Word(i)); }
  std::int16_t* OutI16(int i) const { return static_cast<std::int16_t*>(Word(i)); }
  HostText* Text(int i) const { return static_cast<HostText*>(Word(i)); }

  void SetI32(std::int32_t v) const {
    if (result) result->value = v;
  }
  // The host's 256-byte counted-string result buffer.
  Byte* StrResult() {
    // Falling back to `scratch` gives string handlers and StoreFailure a buffer to write to even
    // when there is no result cell or it has no address. TraceOutcome reads the same buffer back,
    // so the result is traced even if the host never gets it.
    Byte* p = result ? static_cast<Byte*>(result->address) : nullptr;
    return p ? p : scratch;
  }
  HostText* TextResult() const { return result ? static_cast<HostText*>(result->address) : nullptr; }
};

using Handler = void (*)(Call&);

// ---------------------------------------------------------------------------
// Checks: each step checks one argument and records what it found in the
// Call; false after it reported the failure. A command runs its steps in
// order and stops at the first that fails.

using CheckStep = bool (*)(Call&);

// The length is not looked at: a text of length 0 passes as long as it has a block.
bool HasBlock(const HostText* t) { return t != nullptr && t->block != nullptr; }

// P1 a ConnectionId (1014).
bool ConnectionArg(Call& c) { return (c.connection = FindConnection(c.I32(0), true)) != nullptr; }
// P1 a StatementId (1015).
bool StatementArg(Call& c) { return (c.statement = FindStatement(c.I32(0), true)) != nullptr; }
// P1 a ConnectionId, unless P2 is option 103 (login timeout): the plug-in's
// own setting, which needs no connection (P1 is then looked up silently).
bool ConnectionUnlessLoginTimeout(Call& c) {
  if (c.I16(1) != kLoginTimeoutOption) return ConnectionArg(c);
  // The silent lookup may leave the connection null and the check still passes, so for option 103
  // the handlers of selectors 46 and 47 can hand a null connection on.
  c.connection = FindConnection(c.I32(0), false);
  return true;
}
// P2 a text with a block (1017).
bool TextArg2(Call& c) {
  if (HasBlock(c.Text(1))) return true;
  ReportError(kErrNoTextBlock);
  return false;
}
// A ContextId (1016) at argument `arg`, then the state the command needs:
// closed (an open one reports 1026), open (a closed one reports 1023, or 1024
// for close) or either.
enum class Needs : std::uint8_t { kAny, kClosed, kOpen, kOpenToClose };
template <int arg, Needs needs>
bool ContextArg(Call& c) {
  // Only state 1 means open. Starting from -1 makes a context whose state was not filled in count
  // as not open.
  std::int16_t state = -1;
  c.context = FindContext(c.I32(arg), true, &state);
  // The lookup was asked to report an unknown id itself, so no second error is raised here.
  if (c.context == nullptr) return false;
  // `needs` is fixed for each instance of the template, so at most one of the three tests can
  // apply. A closed context given to selector 40 (kOpen) is refused with 1023, the same context
  // given to selector 33 (kOpenToClose) with 1024, and selector 23 (kAny) accepts either state.
  ErrorCode refusal = kNoError;
  if (needs == Needs::kClosed && state == 1) refusal = kErrContextOpen;
  if (needs == Needs::kOpen && state != 1) refusal = kErrContextNotOpen;
  if (needs == Needs::kOpenToClose && state != 1) refusal = kErrContextNotOpenToClose;
  if (refusal == kNoError) return true;
  ReportError(refusal);
  // A refused context is taken out of the Call again, so after a failed check `context` never
  // names one the command may not use.
  c.context = nullptr;
  return false;
}
// The check steps of a command; at most two, unused ones null.
struct Checks {
  CheckStep first = nullptr;
  CheckStep second = nullptr;
};
// The letters name the steps: C connection, S statement, X context. Order matters where there are
// two, because only the first failure is reported: with kCText, a bad connection and a missing
// text together give 1014 and not 1017.
constexpr Checks kNoCheck{};
constexpr Checks kC{ConnectionArg};
constexpr Checks kS{StatementArg};
constexpr Checks kCText{ConnectionArg, TextArg2};
constexpr Checks kSText{StatementArg, TextArg2};
constexpr Checks kText{TextArg2};
constexpr Checks kCOption{ConnectionUnlessLoginTimeout};
constexpr Checks kX{ContextArg<0, Needs::kAny>};
constexpr Checks kXClosed{ContextArg<0, Needs::kClosed>};
constexpr Checks kXOpen{ContextArg<0, Needs::kOpen>};
constexpr Checks kXToClose{ContextArg<0, Needs::kOpenToClose>};
// The connection is P1 here, so the context is looked up in word 1 instead of word 0; the rows
// using this check trace it with kXid2 for the same reason.
constexpr Checks kCXClosed{ConnectionArg, ContextArg<1, Needs::kClosed>};

// One row of the table: everything that differs between commands. Slots left out of `traces` and
// `results` default to kEnd, and a check left out is null and skipped.
struct CommandEntry {
  std::int16_t selector;
  const char* name;   // as in string list 11760 (documentation and debugging)
  const char* kinds;  // argument kinds, as in string list 11760
  Checks checks;
  Result result;
  TraceStep traces[4];   // parameter tracers
  TraceStep results[2];  // result tracers of out arguments, after success
  Handler handler;
};

// ---------------------------------------------------------------------------
// Handlers. The check has run; records in `c` are valid.

void OpLoginDialog(Call& c) { c.SetI32(LoginDialog()); }
void OpConnect(Call& c) {
  std::int32_t id = SqlConnectCommand(c.Str(0), c.Str(1), c.Str(2));
  c.SetI32(id);
}
void OpDisconnect(Call& c) { CloseConnection(c.connection); }
void OpAllocStatement(Call& c) { c.SetI32(AllocateStatementCommand(c.connection)); }
void OpFreeStatement(Call& c) { ReleaseStatement(c.statement, true); }
void OpSetCursorName(Call& c) { SetCursorNameCommand(c.statement, c.Str(1)); }
void OpGetCursorName(Call& c) { GetCursorNameCommand(c.statement, c.StrResult()); }
void OpPrepare(Call& c) { c.SetI32(PrepareStatement(c.statement, c.Text(1))); }
// There is no text to pass, since the statement was prepared earlier; OpExecDirect runs through
// the same function with the host's text and the other mode.
void OpExecute(Call& c) {
  c.SetI32(ExecuteBoundStatement(c.statement, nullptr, 0, kExecutePrepared));
}
void OpExecDirect(Call& c) {
  // The check kSText has made sure that both the text and its block exist, so neither is tested
  // again.
  const HostText* t = c.Text(1);
  c.SetI32(ExecuteBoundStatement(c.statement, t->block, t->length, kExecuteDirect));
}
void OpFetch(Call& c) { c.SetI32(FetchCommand(c.statement)); }
void OpMoreResults(Call& c) { c.SetI32(MoreResultsCommand(c.statement)); }
void OpNumResultCols(Call& c) { c.SetI32(NumResultColsCommand(c.statement)); }
void OpDescribeColumn(Call& c) {
  const std::int32_t r = DescribeColumnCommand(c.statement, c.I16(1), c.OutStr(2), c.OutI16(3));
  // Only a result of 1 means that the name and type were filled in. For any other value the out
  // arguments are not traced, as they may still hold what the host had in them.
  c.succeeded = r == 1;
  c.SetI32(r);
}
void OpColumnAttribute(Call& c) {
  ColumnAttributeCommand(c.statement, c.I16(1), c.I16(2), c.StrResult());
}
void OpRowCount(Call& c) { c.SetI32(RowCountCommand(c.statement)); }
void OpFunctionSupportReport(Call& c) {
  // The report writes through these three functions, so its output goes to the trace and the host
  // gets no result value.
  static constexpr SupportReportSink kToTrace{TraceCommandHeader, TraceFunctionSupport,
                                              TraceCommandSupport};
  FunctionSupportReport(c.connection, c.I16(1), kToTrace);
}
// Two outputs: the buffer of P3, null when the host gave none, and the string result, which is
// never null.
void OpGetInfo(Call& c) { GetInfoCommand(c.connection, c.I16(1), c.OutStr(2), c.StrResult()); }
void OpGetFunction(Call& c) { c.SetI32(GetFunctionCommand(c.connection, c.I16(1), c.OutStr(2))); }
void OpGetConnectOption(Call& c) {
  GetConnectOptionCommand(c.connection, c.I16(1), c.StrResult());
}
void OpSetConnectOption(Call& c) {
  c.SetI32(SetConnectOptionCommand(c.connection, c.I16(1), c.Str(2)));
}
void OpGetStmtOption(Call& c) { GetStmtOptionCommand(c.statement, c.I16(1), c.StrResult()); }
void OpSetStmtOption(Call& c) { c.SetI32(SetStmtOptionCommand(c.statement, c.I16(1), c.Str(2))); }
void OpCancel(Call& c) { CancelCommand(c.statement); }
void OpTransact(Call& c) { TransactCommand(c.connection, c.I16(2)); }
void OpSetErrorMethod(Call& c) { InstallErrorMethod(c.Str(0)); }
void OpDescribeParam(Call& c) {
  const std::int32_t r = DescribeParamCommand(c.statement, c.I16(1), c.OutI16(2));
  c.succeeded = r == 1;
  c.SetI32(r);
}
void OpNumParams(Call& c) { c.SetI32(NumParamsCommand(c.statement)); }
// The comment is the command: its tracer wrote it.
void OpTraceComment(Call&) {}
void OpLoadOdbc(Call& c) { c.SetI32(EnsureOdbc(false)); }
// P2 is both input and output: the row traces it as a parameter before the call and again as a
// result after it. The second trace is skipped unless the command returned 1.
void OpNativeSql(Call& c) { c.succeeded = NativeSqlCommand(c.connection, c.Text(1)) == 1; }
void OpCommandSupport(Call& c) {
  c.SetI32(CommandSupportCommand(c.connection, c.I16(1), c.OutStr(2)));
}

// Plug-in options: the only one is 1, the date order.
void OpSetOption(Call& c) {
  if (c.I16(0) != kOptionDateOrder) {
    ReportError(kErrNoSuchOption);
    return;
  }
  // All six orders of the three letters, so a value with a repeated or foreign letter matches none
  // of them and is refused.
  static constexpr const char* kOrders[] = {"MDY", "MYD", "YMD", "YDM", "DMY", "DYM"};
  const Byte* value = c.Str(1);
  // The first byte is the length. At least three characters are needed and only the first three
  // count: "dmy" (length 3) becomes DMY and matches the fifth entry, and "dmy/" is accepted the
  // same way, while "dm" goes to the error below.
  if (value[0] >= 3) {
    char order[4] = {0};
    for (int i = 0; i < 3; ++i) order[i] = static_cast<char>(UpperChar(value[1 + i]));
    for (const char* known : kOrders) {
      if (std::memcmp(order, known, 3) == 0) {
        // Four bytes, to take the closing zero of `order` along. The option changes only on a
        // match; a refused value leaves the old order in force.
        std::memcpy(PluginOptions().dateOrder, order, 4);
        return;
      }
    }
  }
  ReportError(kErrDateOrder);
}
void OpGetOption(Call& c) {
  Byte* out = c.StrResult();
  if (c.I16(0) != kOptionDateOrder) {
    // The buffer is emptied before the error is reported, so the host does not take old bytes in
    // it for an answer.
    out[0] = 0;
    ReportError(kErrNoSuchOption);
    return;
  }
  // Builds a counted string by hand: the length byte 3, then the three letters without the closing
  // zero.
  out[0] = 3;
  std::memcpy(out + 1, PluginOptions().dateOrder, 3);
}

// Data transfer.
void OpSelectIntoArrays(Call& c) {
  // The id goes on unresolved, because P1 may be a connection or a statement and the row checks
  // only the text. For the same reason the Call holds no record here, and CheckAndRun has none to
  // mark busy.
  c.SetI32(ExecuteIntoArrays(c.I32(0), c.Text(1), c.I16(2), c.args.params));
}
void OpSelectIntoArrayNames(Call& c) {
  c.SetI32(ExecuteIntoArrayNames(c.I32(0), c.Text(1), c.I16(2), c.Str(3)));
}
void OpBindColumn(Call& c) { c.SetI32(BindColumnCommand(c.statement, c.I16(1), c.Str(2))); }
void OpBindParameter(Call& c) {
  c.SetI32(BindParameterCommand(c.statement, c.I16(1), c.Str(2), c.I16(3), c.I16(4)));
}
// Table creation.
void OpCreateSqlTable(Call& c) { c.SetI32(CreateSqlTableCommand(c.connection, c.I16(1), c.I32(2))); }
void OpCreateHostTable(Call& c) { c.SetI32(CreateHostTableCommand(c.connection, c.Str(1))); }

// Shared by selectors 45, 51 to 57 and 72 to 75. The whole argument list is passed on, since the
// number and meaning of the arguments differ by selector.
void OpCatalog(Call& c) { CatalogIntoArrays(c.selector, c.statement, c.args.params); }
void OpDataSources(Call& c) { DataSourcesIntoArrays(c.args.params); }
void OpDrivers(Call& c) { DriversIntoArrays(c.args.params); }

// Contexts.
void OpContextCreate(Call& c) {
  c.SetI32(ContextCreateCommand(c.Str(0), c.I16(1), c.I16(2), c.I16(3)));
}
void OpContextFree(Call& c) { FreeContext(c.context); }
void OpContextBind(Call& c) { c.SetI32(BindContext(c.context, c.Str(1), c.Str(2))); }
void OpContextSetClause(Call& c) { SetClause(c.context, c.I16(1), c.Text(2)); }
void OpContextGetClause(Call& c) { GetClause(c.context, c.I16(1), c.TextResult()); }
void OpContextOpen(Call& c) { c.SetI32(OpenContext(c.connection, c.context)); }
void OpContextClose(Call& c) { CloseContext(c.context); }
void OpDefineContext(Call& c) { c.SetI32(DefineContextCommand(c.connection, c.Str(1), c.I16(2))); }
void OpContextEditClauses(Call& c) { EditClausesCommand(c.connection, c.context); }
void OpContextLoadFile(Call& c) { c.SetI32(LoadContextFileCommand(c.Text(0))); }
void OpContextLoadBlock(Call& c) {
  // The argument word points to the host's handle, so it is followed once more to get the block; a
  // missing argument becomes a null block.
  Handle* block = static_cast<Handle*>(c.Word(0));
  c.SetI32(LoadContextBlockCommand(block != nullptr ? *block : nullptr));
}
void OpContextSaveFile(Call& c) { c.SetI32(SaveContextFileCommand(c.context, c.Text(1))); }
void OpContextSaveBlock(Call& c) {
  Handle block = SaveContextBlockCommand(c.context);
  // The new block passes to the host through the result cell. Without a cell nobody would own it,
  // so it is disposed of here.
  if (c.result != nullptr) c.result->block = block;
  else tb::DisposeHandle(block);
}
void OpOpenTrace(Call&) { OpenTraceWindow(); }
void OpCloseTrace(Call&) { CloseTraceWindow(); }

// The single-row fetches pass a count of 1, which fills the bound fields in place and never makes
// new records.
void OpContextFetchFirst(Call& c) { c.SetI32(FetchContext(c.context, SQL_FETCH_FIRST, 0, 1)); }
void OpContextFetchPrior(Call& c) { c.SetI32(FetchContext(c.context, SQL_FETCH_PRIOR, 0, 1)); }
void OpContextFetchLast(Call& c) { c.SetI32(FetchContext(c.context, SQL_FETCH_LAST, 0, 1)); }
void OpContextFetchAbsolute(Call& c) {
  // The only fetch where the host chooses the row; it is read as 32 bits, matching the
  // kLabeledLong tracer of the row.
  c.SetI32(FetchContext(c.context, SQL_FETCH_ABSOLUTE, c.I32(1), 1));
}
// The only fetch where the host chooses the count, so the only one that can load several rows as
// new records. A missing P2 reads as 0, which asks for all rows.
void OpContextFetchRows(Call& c) { c.SetI32(FetchContext(c.context, SQL_FETCH_NEXT, 0, c.I16(1))); }
void OpContextFetchNext(Call& c) { c.SetI32(FetchContext(c.context, SQL_FETCH_NEXT, 0, 1)); }
void OpContextUpdate(Call& c) { c.SetI32(WriteContext(c.context, kUpdateSql)); }
void OpContextInsert(Call& c) { c.SetI32(WriteContext(c.context, kInsertSql)); }
void OpContextDelete(Call& c) { c.SetI32(WriteContext(c.context, kDeleteSql)); }

// ---------------------------------------------------------------------------
// The table.

using T = TraceStep;
constexpr T kCid{Trace::kConnectionId, 0};
constexpr T kSid{Trace::kStatementId, 0};
// Takes the label first, while TraceStep stores the argument first: Lab(22, 1) becomes {kLabeled,
// 1, 22} and traces P2 under label 22. Steps written out in braces, as for selector 38, use the
// stored order.
constexpr T Lab(std::int16_t label, std::int8_t arg) { return {Trace::kLabeled, arg, label}; }
constexpr T kXid{Trace::kContextId, 0};
constexpr T kXid2{Trace::kContextId, 1};

// Rows stand in selector order without gaps, because both lookups index with selector - 1.
// Selector 14, for example, checks P1 as a statement, traces the id, P2 under label 22 and the
// name in P3, then runs OpBindColumn and returns a 32-bit value. A new command goes at the end,
// and the number 78 must then change in the assertions, FindCommandDecoding and RunCommand
// together.
constexpr CommandEntry kCommands[] = {
    {1, "QL_LoginDialog", "", kNoCheck, Result::kI32, {}, {}, OpLoginDialog},
    {2, "QL_Connect", "S;S;S", kNoCheck, Result::kI32,
     {{Trace::kUserName, 0}, {Trace::kDataSourceName, 2}}, {}, OpConnect},
    {3, "QL_Disconnect", "L", kC, Result::kNone, {kCid}, {}, OpDisconnect},
    {4, "QL_SelectIntoArrays", "L;T;I;*N", kText, Result::kI32,
     {{Trace::kIdByValue, 0}, {Trace::kBindList, 3}}, {}, OpSelectIntoArrays},
    {5, "QL_SelectIntoArrayNames", "L;T;I;A", kText, Result::kI32,
     {{Trace::kIdByValue, 0}, {Trace::kBindArray, 3}}, {}, OpSelectIntoArrayNames},
    {6, "QL_CreateSqlTable", "L;I;L", kC, Result::kI32,
     {kCid, {Trace::kHostTable, 1}, {Trace::kOptions, 2}}, {}, OpCreateSqlTable},
    {7, "QL_AllocStatement", "L", kC, Result::kI32, {kCid}, {}, OpAllocStatement},
    {8, "QL_FreeStatement", "L", kS, Result::kNone, {kSid}, {}, OpFreeStatement},
    {9, "QL_SetCursorName", "L;S", kS, Result::kNone, {kSid, {Trace::kCursorName, 1}}, {}, OpSetCursorName},
    {10, "QL_GetCursorName", "L", kS, Result::kStr, {kSid}, {}, OpGetCursorName},
    {11, "QL_Prepare", "L;T", kSText, Result::kI32, {kSid, {Trace::kSqlText, 1}}, {}, OpPrepare},
    {12, "QL_Execute", "L", kS, Result::kI32, {kSid}, {}, OpExecute},
    {13, "QL_ExecDirect", "L;T", kSText, Result::kI32, {kSid, {Trace::kSqlText, 1}}, {}, OpExecDirect},
    {14, "QL_BindColumn", "L;I;N", kS, Result::kI32,
     {kSid, Lab(22, 1), {Trace::kName, 2}}, {}, OpBindColumn},
    {15, "QL_Fetch", "L", kS, Result::kI32, {kSid}, {}, OpFetch},
    {16, "QL_MoreResults", "L", kS, Result::kI32, {kSid}, {}, OpMoreResults},
    {17, "QL_NumResultCols", "L", kS, Result::kI32, {kSid}, {}, OpNumResultCols},
    {18, "QL_DescribeColumn", "L;I;&S;&I", kS, Result::kI32, {kSid, Lab(22, 1)},
     {{Trace::kResultSqlName, 2}, {Trace::kResultSqlType, 3}}, OpDescribeColumn},
    {19, "QL_ColumnAttribute", "L;I;I", kS, Result::kStr, {kSid, Lab(22, 1), Lab(43, 2)}, {}, OpColumnAttribute},
    {20, "QL_RowCount", "L", kS, Result::kI32, {kSid}, {}, OpRowCount},
    {21, "QL_DefineContext", "L;S;I", kC, Result::kI32, {kCid}, {}, OpDefineContext},
    {22, "QL_ContextCreate", "S;I;I;I", kNoCheck, Result::kI32, {}, {}, OpContextCreate},
    {23, "QL_ContextFree", "L", kX, Result::kNone, {kXid}, {}, OpContextFree},
    {24, "QL_ContextBind", "L;S;N", kXClosed, Result::kI32Unwritten,
     {kXid, {Trace::kSqlName, 1}, {Trace::kName, 2}}, {}, OpContextBind},
    {25, "QL_ContextLoadFile", "T", kNoCheck, Result::kI32, {{Trace::kFileName, 0}}, {},
     OpContextLoadFile},
    {26, "QL_ContextLoadBlock", "B", kNoCheck, Result::kI32, {}, {}, OpContextLoadBlock},
    {27, "QL_ContextSaveFile", "L;T", kX, Result::kI32, {kXid}, {}, OpContextSaveFile},
    {28, "QL_ContextSaveBlock", "L", kX, Result::kBlock, {kXid}, {}, OpContextSaveBlock},
    {29, "QL_ContextEditClauses", "L;L", kCXClosed, Result::kNone, {kCid, kXid2}, {},
     OpContextEditClauses},
    {30, "QL_ContextSetClause", "L;I;T", kXClosed, Result::kNone,
     {kXid, {Trace::kClauseNumber, 1}, {Trace::kClauseText, 2}}, {}, OpContextSetClause},
    {31, "QL_ContextGetClause", "L;I", kX, Result::kText, {kXid, {Trace::kClauseNumber, 1}}, {},
     OpContextGetClause},
    {32, "QL_ContextOpen", "L;L", kCXClosed, Result::kI32, {kCid, kXid2}, {}, OpContextOpen},
    {33, "QL_ContextClose", "L", kXToClose, Result::kNone, {kXid}, {}, OpContextClose},
    {34, "QL_ContextFetchFirst", "L", kXOpen, Result::kI32, {kXid}, {}, OpContextFetchFirst},
    {35, "QL_FunctionSupportReport", "L;I", kC, Result::kNone, {kCid}, {}, OpFunctionSupportReport},
    {36, "QL_ContextFetchPrior", "L", kXOpen, Result::kI32, {kXid}, {}, OpContextFetchPrior},
    {37, "QL_ContextFetchLast", "L", kXOpen, Result::kI32, {kXid}, {}, OpContextFetchLast},
    {38, "QL_ContextFetchAbsolute", "L;L", kXOpen, Result::kI32,
     {kXid, {Trace::kLabeledLong, 1, 30}}, {}, OpContextFetchAbsolute},
    {39, "QL_ContextFetchRows", "L;I", kXOpen, Result::kI32, {kXid}, {}, OpContextFetchRows},
    {40, "QL_ContextUpdate", "L", kXOpen, Result::kI32, {kXid}, {}, OpContextUpdate},
    {41, "QL_ContextInsert", "L", kXOpen, Result::kI32, {kXid}, {}, OpContextInsert},
    {42, "QL_ContextDelete", "L", kXOpen, Result::kI32, {kXid}, {}, OpContextDelete},
    {43, "QL_GetInfo", "L;I;&S", kC, Result::kStr, {kCid, Lab(11, 1)}, {}, OpGetInfo},
    {44, "QL_GetFunction", "L;I;&S", kC, Result::kI32, {kCid}, {}, OpGetFunction},
    {45, "QL_TypeInfoIntoArrays", "L;N;N;N;N;N;N;N;N;N;N;N;N;N;N;N", kS,
     Result::kI32CheckOnly, {kSid}, {}, OpCatalog},
    {46, "QL_GetConnectOption", "L;I", kCOption, Result::kStr, {kCid, Lab(11, 1)}, {}, OpGetConnectOption},
    {47, "QL_SetConnectOption", "L;I;S", kCOption, Result::kI32, {kCid}, {}, OpSetConnectOption},
    {48, "QL_GetStmtOption", "L;I", kS, Result::kStr, {kSid, Lab(11, 1)}, {}, OpGetStmtOption},
    {49, "QL_SetStmtOption", "L;I;S", kS, Result::kI32, {kSid, Lab(11, 1)}, {}, OpSetStmtOption},
    {50, "QL_DataSources", "L;N;N", kNoCheck, Result::kNone, {{Trace::kNameList, 1}}, {}, OpDataSources},
    {51, "QL_Tables", "L;N;N;N;N", kS, Result::kNone, {kSid, {Trace::kNameList, 1}}, {}, OpCatalog},
    {52, "QL_Columns", "L;S;N;N;N;N;N", kS, Result::kNone,
     {kSid, {Trace::kSqlName, 1}, {Trace::kNameList, 1}}, {}, OpCatalog},
    {53, "QL_PrimaryKeys", "L;S;N;N;N;N;N;N", kS, Result::kNone,
     {kSid, {Trace::kNameList, 1}}, {}, OpCatalog},
    {54, "QL_TablePrivileges", "L;S;N;N;N;N;N;N;N", kS, Result::kNone,
     {kSid, {Trace::kNameList, 1}}, {}, OpCatalog},
    {55, "QL_ColumnPrivileges", "L;S;S;N;N;N;N;N;N;N;N", kS, Result::kNone,
     {kSid, {Trace::kNameList, 1}}, {}, OpCatalog},
    {56, "QL_Procedures", "L;N;N;N;N;N", kS, Result::kNone,
     {kSid, {Trace::kNameList, 1}}, {}, OpCatalog},
    {57, "QL_ProcedureColumns", "L;S;N;N;N", kS, Result::kNone,
     {kSid, {Trace::kNameList, 1}}, {}, OpCatalog},
    {58, "QL_Cancel", "L", kS, Result::kNone, {kSid}, {}, OpCancel},
    {59, "QL_Transact", "L;L;I", kC, Result::kNone, {kCid, {Trace::kBoolean, 2}}, {}, OpTransact},
    {60, "QL_OpenTrace", "", kNoCheck, Result::kNone, {}, {}, OpOpenTrace},
    {61, "QL_CloseTrace", "", kNoCheck, Result::kNone, {}, {}, OpCloseTrace},
    {62, "QL_TraceComment", "T", kNoCheck, Result::kNone, {{Trace::kComment, 0}}, {}, OpTraceComment},
    {63, "QL_SetErrorMethod", "S", kNoCheck, Result::kNone, {}, {}, OpSetErrorMethod},
    {64, "QL_BindParameter", "L;I;N;I;I", kS, Result::kI32,
     {kSid, Lab(22, 1), {Trace::kName, 2}, Lab(40, 3)}, {}, OpBindParameter},
    {65, "QL_DescribeParam", "L;I;&I", kS, Result::kI32, {kSid, Lab(41, 1)},
     {{Trace::kResultParameterType, 2}}, OpDescribeParam},
    {66, "QL_NumParams", "L", kS, Result::kI32, {kSid}, {}, OpNumParams},
    {67, "QL_CreateHostTable", "L;S", kC, Result::kI32, {kCid}, {}, OpCreateHostTable},
    {68, "QL_LoadOdbc", "", kNoCheck, Result::kI32, {}, {}, OpLoadOdbc},
    {69, "QL_ContextFetchNext", "L", kXOpen, Result::kI32, {kXid}, {}, OpContextFetchNext},
    {70, "QL_SetOption", "I;S", kNoCheck, Result::kNone, {}, {}, OpSetOption},
    {71, "QL_GetOption", "I", kNoCheck, Result::kStr, {}, {}, OpGetOption},
    {72, "QL_TypeInfoColumn", "L;I;N", kS, Result::kI32CheckOnly, {kSid}, {}, OpCatalog},
    {73, "QL_ForeignKeys", "L;S;S;N;N;N;N;N;N;N;N;N;N;N;N;N", kS, Result::kNone,
     {kSid, {Trace::kNameList, 1}}, {}, OpCatalog},
    {74, "QL_Statistics", "L;S;N;N;N;N;N;N;N;N;N;N;N;N;N", kS, Result::kNone,
     {kSid, {Trace::kNameList, 1}}, {}, OpCatalog},
    {75, "QL_SpecialColumns", "L;I;S;N;N;N;N;N;N;N;N", kS, Result::kNone,
     {kSid, {Trace::kNameList, 1}}, {}, OpCatalog},
    {76, "QL_Drivers", "N;N;N", kNoCheck, Result::kNone, {}, {}, OpDrivers},
    {77, "QL_NativeSql", "L;&T", kCText, Result::kNone, {kCid, {Trace::kSqlText, 1}},
     {{Trace::kSqlText, 1}}, OpNativeSql},
    {78, "QL_CommandSupport", "L;I;&S", kC, Result::kI32Unwritten, {kCid}, {}, OpCommandSupport},
};
// The loops and range tests below use the plain number 78; this stops the build when the table and
// that number part.
static_assert(sizeof(kCommands) / sizeof(kCommands[0]) == 78);

// Evaluated while compiling: row 0 must hold selector 1 and row 77 selector 78. A row moved or
// left out would otherwise make RunCommand run a different command without any error.
constexpr bool SelectorsInOrder() {
  for (int i = 0; i < 78; ++i)
    if (kCommands[i].selector != i + 1) return false;
  return true;
}
static_assert(SelectorsInOrder(), "kCommands[i] must be selector i + 1");

// ---------------------------------------------------------------------------
// The shared steps.

void RunTracers(const TraceStep* steps, int count, Call& c) {
  for (int k = 0; k < count; ++k) {
    const TraceStep& step = steps[k];
    switch (step.what) {
      case Trace::kEnd:
        return;
      case Trace::kConnectionId:
        TraceConnectionId(c.I32(step.arg));
        break;
      case Trace::kStatementId:
        TraceStatementId(c.I32(step.arg));
        break;
      case Trace::kIdByValue: {
        std::int32_t id = c.I32(step.arg);
        // Ids above kConnectionIdBase are connections; the base itself and everything below it is
        // taken as a statement.
        if (id > kConnectionIdBase) TraceConnectionId(id); else TraceStatementId(id);
        break;
      }
      case Trace::kSqlText:
        TraceSqlText(c.Text(step.arg));
        break;
      case Trace::kName:
        TraceName(c.Str(step.arg));
        break;
      case Trace::kUserName:
        TraceUserName(c.Str(step.arg));
        break;
      case Trace::kDataSourceName:
        TraceDataSourceName(c.Str(step.arg));
        break;
      case Trace::kSqlName:
        TraceSqlName(c.Str(step.arg));
        break;
      case Trace::kCursorName:
        TraceCursorName(c.Str(step.arg));
        break;
      case Trace::kResultSqlName:
        // The handler has written through this same argument pointer, so reading it as an input
        // now gives the value just returned.
        TraceResultSqlName(c.Str(step.arg));
        break;
      case Trace::kResultSqlType:
        TraceResultSqlType(c.I16(step.arg));
        break;
      case Trace::kResultParameterType:
        TraceResultParameterType(c.I16(step.arg));
        break;
      case Trace::kBoolean:
        TraceBoolean(c.I16(step.arg));
        break;
      case Trace::kLabeled:
        TraceLabeledParameter(step.label, c.I16(step.arg));
        break;
      case Trace::kNameList:
      case Trace::kBindList: {
        // One slot more than there are words, so the list can still be closed with a null when
        // every word is used.
        const Byte* names[kMinParamWords + 1] = {};
        int n = 0;
        // Stops at the first missing argument. For selector 51, which starts at word 1, a missing
        // P4 means that P2 and P3 are traced, even if P5 is present.
        for (int i = step.arg; i < kMinParamWords && c.Word(i) != nullptr; ++i)
          names[n++] = static_cast<const Byte*>(c.Word(i));
        names[n] = nullptr;
        if (step.what == Trace::kNameList)
          TraceNameList(names);
        else
          TraceBindList(c.Text(1), names, c.I16(2));
        break;
      }
      case Trace::kContextId: {
        std::int16_t state = -1;
        // A silent lookup, because the tracers run before the checks: an unknown id is traced with
        // state -1 here and reported once, by ContextArg.
        FindContext(c.I32(step.arg), false, &state);
        TraceContextId(c.I32(step.arg), state);
        break;
      }
      case Trace::kClauseNumber:
        TraceClauseNumber(c.I16(step.arg));
        break;
      case Trace::kClauseText:
        TraceClauseText(c.Text(step.arg));
        break;
      case Trace::kFileName:
        TraceFileName(c.Text(step.arg));
        break;
      case Trace::kLabeledLong:
        TraceLabeledParameter(step.label, c.I32(step.arg));
        break;
      case Trace::kHostTable:
        TraceHostTable(c.I16(step.arg));
        break;
      case Trace::kOptions:
        TraceOptions(c.I32(step.arg));
        break;
      case Trace::kComment:
        TraceComment(c.Text(step.arg));
        break;
      case Trace::kBindArray:
        // Here the names come from one host array, so its name is passed instead of a list
        // collected from the argument words.
        TraceBindArray(c.Text(1), c.Str(step.arg), c.I16(2));
        break;
    }
  }
}

// The checks; false when one failed (its error has been reported).
bool RunChecks(const Checks& checks, Call& c) {
  // Runs the steps in order, so the second can count on the first having succeeded; null steps are
  // skipped, and a row without checks passes.
  for (CheckStep step : {checks.first, checks.second}) {
    if (step != nullptr && !step(c)) return false;
  }
  return true;
}

// The failure value of a command whose check failed.
void StoreFailure(const CommandEntry& entry, Call& c) {
  switch (entry.result) {
    case Result::kNone:
    case Result::kI32Unwritten:
      break;
    case Result::kI32:
    case Result::kI32CheckOnly:
      c.SetI32(-1);
      break;
    case Result::kStr:
      c.StrResult()[0] = 0;
      break;
    case Result::kText:
      if (HostText* t = c.TextResult()) {
        t->length = 0;
        // The host gets an empty text with a real block instead of a null one. A block already
        // there is kept, and only the length is set to 0.
        if (t->block == nullptr) t->block = tb::NewHandle(0);
      }
      break;
    case Result::kBlock:
      if (c.result) c.result->block = nullptr;
      break;
  }
}

// Traces what the host receives, after success and failure alike. kI32CheckOnly is left out
// because its operation writes nothing to the cell, so there would be no value of the command to
// show.
void TraceOutcome(const CommandEntry& entry, Call& c) {
  switch (entry.result) {
    case Result::kI32:
    case Result::kI32Unwritten:
      if (c.result) TraceResult(c.result->value);
      break;
    case Result::kStr:
      TraceResultString(c.StrResult());
      break;
    case Result::kText:
      if (HostText* t = c.TextResult()) TraceResultText(t);
      break;
    case Result::kNone:
    case Result::kI32CheckOnly:
    case Result::kBlock:
      break;
  }
}

// The checks, the operation and the result tracers, with the records the
// checks found marked busy for the operation (odbc/busy.h). False when a
// check failed.
bool CheckAndRun(const CommandEntry& entry, Call& c) {
  if (!RunChecks(entry.checks, c)) return false;
  // A command that checks only a statement still needs its connection marked. For commands that
  // check neither, the statement passed here is null.
  ConnectionRecord* connection =
      c.connection != nullptr ? c.connection : StatementConnection(c.statement);
  // The scopes can start only now, since the checks supply the records. They last through the
  // handler and the result tracers, and they also end when CommandAborted leaves this function, so
  // nothing is marked busy any more when RunCommand stores the failure value.
  BusyScope busy(connection, c.statement);
  ContextBusyScope contextBusy(c.context);
  entry.handler(c);
  // Only the out arguments depend on `succeeded`. The function still returns true after a failed
  // operation, because the handler has already set the result and StoreFailure must not overwrite
  // it.
  if (c.succeeded) RunTracers(entry.results, 2, c);
  return true;
}

}  // namespace

// The returned pointer refers to a static table and stays valid for the rest of the run; the
// caller does not free it.
const CommandDecoding* FindCommandDecoding(std::int32_t selector) {
  // Built once, on the first call, from kCommands, so that the decoding cannot drift from the
  // commands actually run. The three 32-bit results differ only in how failure is handled and all
  // become L; a command without a result gets 0.
  static const auto kDecodings = [] {
    struct Table {
      CommandDecoding entries[78];
    } t{};
    for (int i = 0; i < 78; ++i) {
      char result = 0;
      switch (kCommands[i].result) {
        case Result::kI32:
        case Result::kI32Unwritten:
        case Result::kI32CheckOnly: result = 'L'; break;
        case Result::kStr: result = 'S'; break;
        case Result::kText: result = 'T'; break;
        case Result::kBlock: result = 'B'; break;
        case Result::kNone: result = 0; break;
      }
      t.entries[i] = {kCommands[i].name, kCommands[i].kinds, result};
    }
    return t;
  }();
  // Selector 10 gives entry 9, with result S; 0, 79 or a negative number gives null.
  if (selector < 1 || selector > 78) return nullptr;
  return &kDecodings.entries[selector - 1];
}

void RunCommand(std::int32_t selector, const CommandArgs& args, ResultCell* result) {
  // An unknown selector does nothing at all: no trace, no error, and the result cell stays as it
  // was.
  if (selector < 1 || selector > 78) return;
  const CommandEntry& entry = kCommands[selector - 1];
  Call c{selector, args, result};
  // Constructed before the first tracer and kept until the return, so it spans the checks, the
  // handler and the failure handling as well.
  CommandFrame frame;
  // Parameters are traced before the checks, so a command that is then refused still shows in the
  // trace with the arguments it was given.
  RunTracers(entry.traces, 4, c);
  bool checked = false;
  try {
    checked = CheckAndRun(entry, c);
  } catch (const CommandAborted&) {
    // Host code run by an error report released what the command used: it
    // stopped there, and answers its failure value.
    StoreFailure(entry, c);
    TraceOutcome(entry, c);
    return;
  }
  if (!checked) {
    // Stored before tracing, so the trace shows the failure value the host receives, such as -1 or
    // an empty string.
    StoreFailure(entry, c);
    // For kI32Unwritten nothing was stored, and tracing the cell would show a value left there by
    // someone else as this command's result.
    if (entry.result != Result::kI32Unwritten) TraceOutcome(entry, c);
    return;
  }
  // Reached whenever the handler ran to its end, including operations that failed and answered
  // with their own error value.
  TraceOutcome(entry, c);
}

}  // namespace quill
