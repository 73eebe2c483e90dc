// The quillhost program: command line, exit status, Lua globals of the plug-in's
// commands, against the real Quill.QLX.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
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
  RunResult RunScript(const std::string& code, const std::string& options = "", const std::string& args = "") {
    std::string path = (dir / "script.lua").string();
    std::ofstream(path) << code;
    // HACK: unixODBC 2.3.11 leaks about 200 bytes of its configuration per
    // SQLAllocEnv/SQLFreeEnv pair, and the plug-in unloads it at shut-down, so
    // the leak checker of a sanitizer build cannot tell it from the program's
    // own. The program's own blocks are leak-checked by the in-process tests.
    std::string cmd = "ASAN_OPTIONS=detect_leaks=0 " + program + " " + options + " " + path + " " + args + " 2>&1";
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
