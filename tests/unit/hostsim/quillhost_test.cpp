// The quillhost program: command line, exit status, Lua globals of the plug-in's
// commands, against the real Quill.QLX.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fixtures/odbc_env.h"

namespace {

struct RunResult {
  int status = -1;
  std::string out;  // stdout and stderr together
};

class Quillhost : public ::testing::Test {
 protected:
  void SetUp() override {
    program = std::string(QUILL_BIN_DIR) + "/quillhost";
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "quillhost not built at " << program;
    if (!std::filesystem::exists(QUILL_PLUGIN_PATH)) GTEST_SKIP() << "Quill.QLX not built";
    dir = std::filesystem::temp_directory_path() / ("quillhost-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  RunResult RunScript(const std::string& code, const std::string& options = "", const std::string& args = "",
                      const std::string& env = "") {
    std::string path = (dir / "script.lua").string();
    std::ofstream(path) << code;
    // HACK: unixODBC 2.3.11 leaks about 200 bytes of its configuration per
    // SQLAllocEnv/SQLFreeEnv pair, and the plug-in unloads it at shut-down, so
    // the leak checker of a sanitizer build cannot tell it from the program's
    // own. The program's own blocks are leak-checked by the in-process tests.
    std::string cmd = "ASAN_OPTIONS=detect_leaks=0 " + env + " " + program + " " + options + " " + path + " " + args + " 2>&1";
    RunResult r;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }
  std::string program;
  std::filesystem::path dir;
};

}  // namespace

TEST_F(Quillhost, ArgumentsAndSuccess) {
  RunResult r = RunScript("print(#arg, arg[1], arg[2]); print(QL_LoadOdbc ~= nil, QL_CommandSupport ~= nil)", "",
                    "one two");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("2\tone\ttwo"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("true\ttrue"), std::string::npos) << r.out;
}

TEST_F(Quillhost, LuaErrorGivesStatusOneAndTheMessage) {
  RunResult r = RunScript("error('boom here')");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("boom here"), std::string::npos) << r.out;
  RunResult syntax = RunScript("this is not lua");
  EXPECT_EQ(syntax.status, 1);
}

TEST_F(Quillhost, ErrorInsideAMethodFailsTheRun) {
  RunResult r = RunScript(R"(
    host.method("OnError", function() error("method failed") end)
    QL_SetErrorMethod("OnError")
    QL_Disconnect(10000)   -- an invalid connection: the plug-in calls the method
  )");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("method failed"), std::string::npos) << r.out;
}

TEST_F(Quillhost, OptionsReachTheHost) {
  RunResult v = RunScript("print(QL_SetOption(1, 'ymd')); print(QL_GetOption(1)); print(host.command_count(56))",
                    "--host-version 0x0500");
  EXPECT_EQ(v.status, 0) << v.out;
  EXPECT_NE(v.out.find("YMD"), std::string::npos) << v.out;
  RunResult bad = RunScript("print(1)", "--host-version many");
  EXPECT_EQ(bad.status, 1);
  RunResult unknown = RunScript("print(1)", "--no-such-option");
  EXPECT_EQ(unknown.status, 1);
  RunResult noPlugin = RunScript("print(1)", "--plugin /nonexistent/Quill.QLX");
  EXPECT_EQ(noPlugin.status, 1);
  EXPECT_NE(noPlugin.out.find("cannot load"), std::string::npos) << noPlugin.out;
}

TEST_F(Quillhost, ErrorMethodReceivesTheFourValues) {
  RunResult r = RunScript(R"(
    host.method("OnError", function(code, kind, message, info, sqlstate)
      print("got", kind .. "/" .. code, sqlstate == "", #message > 0)
      return 0
    end)
    QL_SetErrorMethod("OnError")
    QL_Disconnect(10000)
  )");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("got\t200/1014\ttrue\ttrue"), std::string::npos) << r.out;
}

// The host against the real plug-in and the SQLite driver: arrays in both real
// widths, a fetch into fields through the named-set protocol, out arguments.
TEST_F(Quillhost, SqliteFetchIntoArraysAndFields) {
  quilltest::OdbcEnv::Get();  // private ODBC configuration, inherited by the child
  const std::string script = R"lua(
    local cnx = QL_Connect("", "", "quill_sqlite")
    assert(cnx > 10000, "no connection")
    local st = QL_AllocStatement(cnx)
    QL_ExecDirect(st, "DROP TABLE IF EXISTS hs_emp")
    assert(QL_ExecDirect(st, "CREATE TABLE hs_emp (name VARCHAR(20), age INTEGER, sal DOUBLE)") == 1)
    assert(QL_ExecDirect(st, "INSERT INTO hs_emp VALUES ('Ann', 34, 4200.5), ('Bob', 27, 3100.25), ('Cy', 51, 10)") == 1)
    host.array("aN", "string[]", 20); host.array("aS", "real[]")
    print("cols", QL_SelectIntoArrays(cnx, "SELECT name, sal FROM hs_emp ORDER BY name", -1, "aN", "aS"))
    local n, s = host.get("aN"), host.get("aS")
    print("rows", n.n, n[1], s[1], n[3], s[3])
    local t = host.table("E", {{"name", "alpha", 20}, {"age", "longint"}})
    host.create_record(t); host.set_field(t, "name", "old"); assert(host.save_record(t))
    print("cols", QL_SelectIntoArrays(cnx, "SELECT name, age FROM hs_emp WHERE age > 30 ORDER BY name", -1,
                                      "[E]name", "[E]age"))
    local r = host.records(t)
    print("sel", table.concat(host.selection(t), ","), #r, r[2].name, r[3].age)
    print("fetched", host.command_count(93) >= 5)
    host.var("vName", "string", 40); host.var("vType", "integer", 0)
    assert(QL_Prepare(st, "SELECT age FROM hs_emp") == 1)
    print("describe", QL_DescribeColumn(st, 1, "vName", "vType"), host.get("vName"))
    QL_Disconnect(cnx)
  )lua";
  for (const char* option : {"", "--extended-reals"}) {
    RunResult r = RunScript(script, option);
    ASSERT_EQ(r.status, 0) << option << "\n" << r.out;
    EXPECT_NE(r.out.find("cols\t2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rows\t3\tAnn\t4200.5\tCy\t10.0"), std::string::npos) << option << "\n" << r.out;
    EXPECT_NE(r.out.find("sel\t2,3\t3\tAnn\t51"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fetched\ttrue"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("describe\t1\tage"), std::string::npos) << r.out;
  }
}

// A SQL text longer than host text can carry (16-bit length) is a Lua error
// naming the limit, never a silently shortened statement; one at the limit runs whole.
TEST_F(Quillhost, TextArgumentOverTheHostLimitIsALuaError) {
  quilltest::OdbcEnv::Get();
  RunResult r = RunScript(R"lua(
    local cnx = QL_Connect("", "", "quill_sqlite")
    assert(cnx > 10000, "no connection")
    host.array("aSum", "longint[]")
    local function sum(blanks)
      local sql = "SELECT 1" .. string.rep(" ", blanks) .. "+1"
      local ok, err = pcall(QL_SelectIntoArrays, cnx, sql, -1, "aSum")
      if not ok then return "error: " .. err end
      return #sql .. " bytes: " .. tostring(host.get("aSum")[1])
    end
    print(sum(65535 - 10))
    print(sum(70000))
    QL_Disconnect(cnx)
  )lua");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("65535 bytes: 2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("error: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("longer than the host's limit of 65535 bytes"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("70010 bytes: "), std::string::npos) << r.out;
}

// --fail-alloc N and QUILL_FAIL_ALLOC=N fail the N-th Toolbox allocation
// counted from the start of the script (0: none); the option wins over the
// variable. Each host.block makes one allocation.
struct FailAllocCase {
  const char* name;
  const char* options;
  const char* env;
  const char* blocks;  // which of three host.block calls succeeded
};

class QuillhostFailAlloc : public Quillhost, public ::testing::WithParamInterface<FailAllocCase> {};

TEST_P(QuillhostFailAlloc, FailsTheNthAllocationOfTheScript) {
  const FailAllocCase& c = GetParam();
  RunResult r = RunScript(R"lua(
    local ok = {}
    for i = 1, 3 do ok[i] = tostring((pcall(host.block, "abc"))) end
    print("blocks " .. table.concat(ok, " "))
  )lua", c.options, "", c.env);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(std::string("blocks ") + c.blocks + "\n"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Quillhost, QuillhostFailAlloc,
    ::testing::Values(FailAllocCase{"None", "", "", "true true true"},
                      FailAllocCase{"OptionFirst", "--fail-alloc 1", "", "false true true"},
                      FailAllocCase{"OptionSecond", "--fail-alloc 2", "", "true false true"},
                      FailAllocCase{"OptionThird", "--fail-alloc 3", "", "true true false"},
                      FailAllocCase{"OptionZero", "--fail-alloc 0", "", "true true true"},
                      FailAllocCase{"VariableSecond", "", "QUILL_FAIL_ALLOC=2", "true false true"},
                      FailAllocCase{"VariableThird", "", "QUILL_FAIL_ALLOC=3", "true true false"},
                      FailAllocCase{"VariableEmpty", "", "QUILL_FAIL_ALLOC=", "true true true"},
                      FailAllocCase{"OptionOverVariable", "--fail-alloc 1", "QUILL_FAIL_ALLOC=3",
                                    "false true true"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Quillhost, FailAllocRefusesWhatIsNotACount) {
  for (const char* option : {"--fail-alloc many", "--fail-alloc -1", "--fail-alloc 3x", "--fail-alloc"}) {
    RunResult r = RunScript("print('ran')", option);
    EXPECT_EQ(r.status, 1) << option << "\n" << r.out;
    EXPECT_EQ(r.out.find("ran"), std::string::npos) << option << "\n" << r.out;
  }
  RunResult env = RunScript("print('ran')", "", "", "QUILL_FAIL_ALLOC=lots");
  EXPECT_EQ(env.status, 1) << env.out;
  EXPECT_NE(env.out.find("QUILL_FAIL_ALLOC"), std::string::npos) << env.out;
}

// The failure reaches the plug-in. Each N from 1 fails a different allocation
// of the same script, until N is past the script's last one (quillhost says
// so): no run crashes, every run ends normally or with an out-of-memory Lua
// error from the host, and the plug-in reports its own failures as error 1003
// through the error method.
TEST_F(Quillhost, FailAllocSweepReachesThePlugIn) {
  quilltest::OdbcEnv::Get();
  const std::string script = R"lua(
    host.method("OnError", function(code, kind) print("error " .. kind .. "/" .. code); return 0 end)
    QL_SetErrorMethod("OnError")
    local cnx = QL_Connect("", "", "quill_sqlite")
    local st = QL_AllocStatement(cnx)
    QL_ExecDirect(st, "SELECT 1")
    QL_FreeStatement(st)
    QL_Disconnect(cnx)
    print("end of script")
  )lua";
  int reported = 0, hostErrors = 0, n = 1;
  for (; n <= 200; ++n) {
    RunResult r = RunScript(script, "--fail-alloc " + std::to_string(n));
    SCOPED_TRACE("--fail-alloc " + std::to_string(n) + "\n" + r.out);
    ASSERT_TRUE(r.status == 0 || r.status == 1);
    EXPECT_EQ(r.out.find("AddressSanitizer"), std::string::npos);
    EXPECT_EQ(r.out.find("runtime error"), std::string::npos);
    if (r.status == 1) {
      EXPECT_NE(r.out.find("out of memory"), std::string::npos);
      ++hostErrors;
    } else {
      EXPECT_NE(r.out.find("end of script"), std::string::npos);
    }
    if (r.out.find("error 200/1003") != std::string::npos) ++reported;
    if (r.out.find("none failed") != std::string::npos) break;
  }
  EXPECT_LE(n, 200) << "the sweep never got past the script's allocations";
  EXPECT_GT(n, 2);
  EXPECT_GT(reported, 0) << "no failure reached the plug-in";
}

// host.fail_alloc(n) arms the same failure from inside a script. A sweep over
// a connection's whole life, run twice (the first time fills what the plug-in
// keeps after first use: loaded string lists): in the second, every failed
// allocation gives back all it took.
TEST_F(Quillhost, FailAllocInsideTheScriptLeaksNothing) {
  quilltest::OdbcEnv::Get();
  RunResult r = RunScript(R"lua(
    host.method("OnError", function() return 0 end)
    QL_SetErrorMethod("OnError")
    local function work()
      local cnx = QL_Connect("", "", "quill_sqlite")
      pcall(function()
        local st = QL_AllocStatement(cnx)
        QL_ExecDirect(st, "DROP TABLE IF EXISTS fa_t")
        QL_ExecDirect(st, "CREATE TABLE fa_t (a INTEGER, b TEXT)")
        QL_ExecDirect(st, "INSERT INTO fa_t VALUES (1, 'one'), (2, 'two')")
        QL_Prepare(st, "SELECT a, b FROM fa_t WHERE a > 1")
        QL_Execute(st)
        QL_FreeStatement(st)
      end)
      QL_Disconnect(cnx)   -- also frees a statement left by a failure
    end
    local function sweep()
      local leaks, n = {}, 0
      repeat
        n = n + 1
        local h0, p0 = host.live_handles()
        host.fail_alloc(n)
        work()
        local left = host.fail_alloc(0)
        collectgarbage(); collectgarbage()
        local h1, p1 = host.live_handles()
        if h1 ~= h0 or p1 ~= p0 then leaks[#leaks + 1] = n .. ":" .. (h1 - h0) .. "/" .. (p1 - p0) end
      until left > 0 or n == 500
      return n, table.concat(leaks, " ")
    end
    work()
    print("first", sweep())
    local n, leaks = sweep()
    print("second " .. n .. " [" .. leaks .. "]")
  )lua");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" []\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("second 500 "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("second 1 "), std::string::npos) << r.out;
}

// host.live_handles() answers the live Toolbox handles and pointers, so a
// script can check that a loop gives back what it takes.
TEST_F(Quillhost, LiveHandlesForLeakChecks) {
  quilltest::OdbcEnv::Get();
  RunResult r = RunScript(R"lua(
    local h0, p0 = host.live_handles()
    assert(math.type(h0) == "integer" and math.type(p0) == "integer")
    local kept = {}
    for i = 1, 5 do kept[i] = host.block("x") end
    local h1 = host.live_handles()
    print("grew " .. (h1 - h0))
    kept = nil; collectgarbage(); collectgarbage()
    print("back " .. (host.live_handles() - h0))
    local cnx = QL_Connect("", "", "quill_sqlite")
    local st = QL_AllocStatement(cnx)
    QL_FreeStatement(st)
    QL_Disconnect(cnx)
    local h2, p2 = host.live_handles()
    local cnx2 = QL_Connect("", "", "quill_sqlite")
    for i = 1, 50 do QL_FreeStatement(QL_AllocStatement(cnx2)) end
    QL_Disconnect(cnx2)
    local h3, p3 = host.live_handles()
    print("cycle " .. (h3 - h2) .. " " .. (p3 - p2))
  )lua");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("grew 5\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("back 0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("cycle 0 0\n"), std::string::npos) << r.out;
}

// --trace FILE: the trace window opens and FILE receives the trace before the
// script runs; a FILE that cannot be created stops quillhost first.
TEST_F(Quillhost, TraceOptionStartsTheTraceFileBeforeTheScript) {
  const std::string env = "XDG_CONFIG_HOME=" + dir.string();
  const std::string file = (dir / "trace.txt").string();
  RunResult r = RunScript("QL_TraceComment('from the script'); print('ran')", "--trace " + file, "", env);
  ASSERT_EQ(r.status, 0) << r.out;
  std::ifstream in(file, std::ios::binary);
  const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(trace.find("\r\nQL_TraceComment\r\nComment: from the script\r\n"), std::string::npos) << trace;

  struct Case {
    const char* options;
    const char* says;
  };
  const Case refused[] = {
      {"--trace /no/such/folder/trace.txt", "the trace file could not be created"},
      {"--trace", "usage"},
  };
  for (const Case& k : refused) {
    RunResult bad = RunScript("print('ran')", k.options, "", env);
    EXPECT_EQ(bad.status, 1) << k.options << "\n" << bad.out;
    EXPECT_EQ(bad.out.find("ran"), std::string::npos) << k.options << "\n" << bad.out;
    EXPECT_NE(bad.out.find(k.says), std::string::npos) << k.options << "\n" << bad.out;
  }
}
