// The plug-in's own resources: rsrc/*.json compiled with the real rsrcc and
// read back through the Toolbox, checked against what the plug-in and the
// host expect of each list.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "rsrc_test_util.h"

namespace {

using rsrctest::ResourceBytes;
using rsrctest::StringList;

// One argument or result of a command name item.
struct CommandForm {
  std::string name;
  // One string per argument, in order, with any leading & or * kept: "(L;I;&S)" gives {"L", "I",
  // "&S"}.
  std::vector<std::string> args;
  std::string result;  // "", "L", "S", "T" or "B"
};

// Parses `Name(kinds):result` with the kinds L I S T N A B, &x for out and
// in-out arguments (x one of L I S T B), and *N as the last argument.
bool ParseCommandForm(const std::string& item, CommandForm* out, std::string* why) {
  // Both searches take the first match. In "QL_Connect(S;S;S):L" open is 10 and close is 16, so
  // the name is the first 10 characters, the kinds are the 5 characters between the two, and ":L"
  // is left over as the result.
  std::size_t open = item.find('(');
  std::size_t close = item.find(')');
  // Refusing close < open keeps the unsigned length close - open - 1 below from wrapping round,
  // and refusing open == 0 rules out an item with no name, such as "(L):L".
  if (open == std::string::npos || close == std::string::npos || close < open || open == 0) {
    *why = "no (kinds)";
    return false;
  }
  // The fields of out are filled as parsing goes on, so after a false return they may hold part of
  // the refused item. They are meaningful only after a true return.
  out->name = item.substr(0, open);
  // The cast matters because isalnum is undefined for a negative char, which a non-ASCII byte can
  // be.
  for (char c : out->name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) {
      *why = "bad character in the name";
      return false;
    }
  std::string kinds = item.substr(open + 1, close - open - 1);
  out->args.clear();
  // "()" means no arguments. Without this test the loop would push one empty string, which is not
  // a known kind, and "QL_X()" would be refused.
  if (!kinds.empty()) {
    std::size_t start = 0;
    // The exit is in the middle so that the piece after the last semicolon is pushed as well. For
    // "L;&S" the first pass pushes "L" and moves start to 2, and the second finds no semicolon,
    // pushes "&S" and stops. A trailing semicolon yields an empty last piece, which the kind check
    // then refuses.
    while (true) {
      std::size_t semi = kinds.find(';', start);
      out->args.push_back(kinds.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
      if (semi == std::string::npos) break;
      start = semi + 1;
    }
  }
  // N and A have no & form here, so "&N" is refused like an unknown letter.
  static const std::set<std::string> kKinds = {"L", "I", "S", "T", "N", "A", "B", "&L", "&I", "&S", "&T", "&B"};
  for (std::size_t i = 0; i < out->args.size(); ++i) {
    const std::string& a = out->args[i];
    // *N is deliberately absent from kKinds, so this line is the only way it is accepted. In
    // "*N;L" it is not the last argument, falls through to the lookup and fails as a bad kind.
    if (a == "*N" && i + 1 == out->args.size()) continue;
    if (!kKinds.count(a)) {
      *why = "bad kind \"" + a + "\"";
      return false;
    }
  }
  std::string rest = item.substr(close + 1);
  // What follows the closing parenthesis is either nothing or exactly a colon and one letter of
  // LSTB. "(L)L" fails on the size and "(L):Z" on the letter.
  if (rest.empty()) {
    out->result.clear();
  } else if (rest.size() == 2 && rest[0] == ':' && std::string("LSTB").find(rest[1]) != std::string::npos) {
    out->result = rest.substr(1);
  } else {
    *why = "bad result \"" + rest + "\"";
    return false;
  }
  return true;
}

// The JSON sources are compiled once for the whole suite into path_, and every test then opens
// that same file afresh through file_. The static members carry the outcome of the compilation
// from SetUpTestSuite to each SetUp.
class PluginResources : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Owned by the suite and deleted in TearDownTestSuite. The compiled file lies inside this
    // directory, so the object has to live until the last test has finished.
    dir_ = new rsrctest::ScratchDir;
    path_ = (dir_->path() / "Quill.rsrc").string();
    auto r = rsrctest::RunRsrcc(path_, rsrctest::PluginSources());
    // The outcome is only recorded here. SetUp asserts on it, so a failed compilation shows up in
    // each test together with the compiler's output.
    compiled_ = r.status == 0;
    output_ = r.output;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running. TearDown still runs, and
    // resetting the null file_ it then finds does nothing.
    ASSERT_TRUE(compiled_) << output_;
    file_ = std::make_unique<rsrctest::OpenFile>(path_);
    ASSERT_TRUE(file_->ok());
  }
  void TearDown() override { file_.reset(); }

  static std::vector<std::string> List(std::int16_t id) {
    bool found = false;
    auto items = StringList(id, &found);
    // This has to be an EXPECT, since the ASSERT macros need a function returning void. A missing
    // list is therefore reported but does not stop the caller, which is why tests assert on the
    // size before they index the items.
    EXPECT_TRUE(found) << "string list " << id << " is missing";
    return items;
  }

  static inline rsrctest::ScratchDir* dir_ = nullptr;
  static inline std::string path_;
  static inline bool compiled_ = false;
  static inline std::string output_;
  std::unique_ptr<rsrctest::OpenFile> file_;
};

// The position is the selector minus one, so QL_LoginDialog is selector 1 and QL_CommandSupport
// selector 78. The order does not group related commands: QL_ContextFetchFirst is 34,
// QL_ContextFetchPrior 36 and QL_ContextFetchNext 69. Moving a name changes the selector it is
// checked against. With the bound written out, a 79th name does not compile, while a missing one
// would leave a null pointer at the end.
const char* const kCommandNames[78] = {
    "QL_LoginDialog", "QL_Connect", "QL_Disconnect", "QL_SelectIntoArrays", "QL_SelectIntoArrayNames",
    "QL_CreateSqlTable", "QL_AllocStatement", "QL_FreeStatement", "QL_SetCursorName", "QL_GetCursorName",
    "QL_Prepare", "QL_Execute", "QL_ExecDirect", "QL_BindColumn", "QL_Fetch", "QL_MoreResults",
    "QL_NumResultCols", "QL_DescribeColumn", "QL_ColumnAttribute", "QL_RowCount", "QL_DefineContext",
    "QL_ContextCreate", "QL_ContextFree", "QL_ContextBind", "QL_ContextLoadFile", "QL_ContextLoadBlock",
    "QL_ContextSaveFile", "QL_ContextSaveBlock", "QL_ContextEditClauses", "QL_ContextSetClause",
    "QL_ContextGetClause", "QL_ContextOpen", "QL_ContextClose", "QL_ContextFetchFirst",
    "QL_FunctionSupportReport", "QL_ContextFetchPrior", "QL_ContextFetchLast", "QL_ContextFetchAbsolute",
    "QL_ContextFetchRows", "QL_ContextUpdate", "QL_ContextInsert", "QL_ContextDelete", "QL_GetInfo",
    "QL_GetFunction", "QL_TypeInfoIntoArrays", "QL_GetConnectOption", "QL_SetConnectOption",
    "QL_GetStmtOption", "QL_SetStmtOption", "QL_DataSources", "QL_Tables", "QL_Columns", "QL_PrimaryKeys",
    "QL_TablePrivileges", "QL_ColumnPrivileges", "QL_Procedures", "QL_ProcedureColumns", "QL_Cancel",
    "QL_Transact", "QL_OpenTrace", "QL_CloseTrace", "QL_TraceComment", "QL_SetErrorMethod",
    "QL_BindParameter", "QL_DescribeParam", "QL_NumParams", "QL_CreateHostTable", "QL_LoadOdbc",
    "QL_ContextFetchNext", "QL_SetOption", "QL_GetOption", "QL_TypeInfoColumn", "QL_ForeignKeys",
    "QL_Statistics", "QL_SpecialColumns", "QL_Drivers", "QL_NativeSql", "QL_CommandSupport",
};

TEST_F(PluginResources, CommandNamesParseInSelectorOrder) {
  auto items = List(11760);
  // Fatal, because the loop below reads items[0] to items[77] without looking at the size again.
  ASSERT_EQ(items.size(), 78u);
  for (int sel = 1; sel <= 78; ++sel) {
    CommandForm form;
    std::string why;
    ASSERT_TRUE(ParseCommandForm(items[sel - 1], &form, &why)) << "item " << sel << " \"" << items[sel - 1] << "\": " << why;
    EXPECT_EQ(form.name, kCommandNames[sel - 1]) << "item " << sel;
  }
}

// Arguments and results of the commands whose lists are easiest to get wrong.
struct ExpectedForm {
  // Counted from 1, so the item it refers to is items[selector - 1].
  int selector;
  std::vector<std::string> args;
  std::string result;
};

TEST_F(PluginResources, CommandArgumentKinds) {
  auto items = List(11760);
  ASSERT_EQ(items.size(), 78u);
  const std::vector<std::string> n13(13, "N");
  // The first list is taken by value, so it can be extended and returned without changing the
  // caller's. It joins the distinct leading arguments to a run of equal ones: selector 73 is 3
  // arguments plus the 13 of n13.
  auto cat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const ExpectedForm cases[] = {
      {1, {}, "L"},
      {2, {"S", "S", "S"}, "L"},
      {3, {"L"}, ""},
      {4, {"L", "T", "I", "*N"}, "L"},
      {5, {"L", "T", "I", "A"}, "L"},
      {10, {"L"}, "S"},
      {18, {"L", "I", "&S", "&I"}, "L"},
      {26, {"B"}, "L"},
      {28, {"L"}, "B"},
      {31, {"L", "I"}, "T"},
      {43, {"L", "I", "&S"}, "S"},
      {45, cat({"L"}, std::vector<std::string>(15, "N")), "L"},
      {50, {"L", "N", "N"}, ""},
      {52, {"L", "S", "N", "N", "N", "N", "N"}, ""},
      {55, cat({"L", "S", "S"}, std::vector<std::string>(8, "N")), ""},
      {59, {"L", "L", "I"}, ""},
      {64, {"L", "I", "N", "I", "I"}, "L"},
      {65, {"L", "I", "&I"}, "L"},
      {72, {"L", "I", "N"}, "L"},
      {73, cat({"L", "S", "S"}, n13), ""},
      {74, cat({"L", "S"}, n13), ""},
      {75, cat({"L", "I", "S"}, std::vector<std::string>(8, "N")), ""},
      {76, {"N", "N", "N"}, ""},
      {77, {"L", "&T"}, ""},
      {78, {"L", "I", "&S"}, "L"},
  };
  for (const ExpectedForm& c : cases) {
    CommandForm form;
    std::string why;
    ASSERT_TRUE(ParseCommandForm(items[c.selector - 1], &form, &why)) << why;
    EXPECT_EQ(form.args, c.args) << "selector " << c.selector << ": " << items[c.selector - 1];
    EXPECT_EQ(form.result, c.result) << "selector " << c.selector << ": " << items[c.selector - 1];
  }
  // The host's parameter list has 16 words: no command takes more.
  for (int sel = 1; sel <= 78; ++sel) {
    CommandForm form;
    std::string why;
    ASSERT_TRUE(ParseCommandForm(items[sel - 1], &form, &why));
    // The limit is reached: selector 45 has 1 + 15 arguments and selector 73 has 3 + 13, both
    // exactly 16, so neither can take another one.
    EXPECT_LE(form.args.size(), 16u) << items[sel - 1];
  }
}

TEST_F(PluginResources, CommandNameGrammarRejectsMalformedItems) {
  CommandForm form;
  std::string why;
  // The items fail for different reasons, in turn: no parentheses, no name, unknown kind Q, *N
  // before the end, unknown result Z, result without a colon, blank in the name, and & before a
  // kind that has no out form.
  for (const char* bad : {"QL_X", "(L):L", "QL_X(L;Q)", "QL_X(*N;L)", "QL_X(L):Z", "QL_X(L)L", "QL X(L)", "QL_X(&N)"})
    EXPECT_FALSE(ParseCommandForm(bad, &form, &why)) << bad;
  // form still holds the "&N" of the last refused item at this point, so the empty argument list
  // expected next also shows that parsing clears what an earlier call left.
  EXPECT_TRUE(ParseCommandForm("QL_X()", &form, &why));
  EXPECT_TRUE(form.args.empty());
}

TEST_F(PluginResources, ErrorTextsCoverEveryCode) {
  auto items = List(11768);
  ASSERT_GE(items.size(), 49u);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Item i, counted from 0, is the text of error 1001 + i, so the 49 items required above reach
    // at least to error 1049.
    EXPECT_FALSE(items[i].empty()) << "error " << 1001 + i;
    EXPECT_EQ(items[i].find('"'), std::string::npos) << "error " << 1001 + i << " (quotes become apostrophes)";
  }
  // 1043 is followed directly by "(errno)": it ends in a word and one blank.
  const std::string& t43 = items[42];
  // items[42] is error 1043. The size check comes first because the index size() - 2 below would
  // wrap round on a shorter text.
  ASSERT_GE(t43.size(), 2u);
  EXPECT_EQ(t43.back(), ' ') << t43;
  EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(t43[t43.size() - 2]))) << t43;
  // The Toolbox's reader agrees with the raw data.
  tb::Str255 s;
  // GetIndString counts items from 1, so its item 14 is items[13]. It fills a counted string, with
  // the length in s[0] and the text from s[1] on.
  tb::GetIndString(s, 11768, 14);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s + 1), s[0]), items[13]);
}

TEST_F(PluginResources, DriverManagerAndVariablePrefixes) {
  auto dm = List(11780);
  ASSERT_GE(dm.size(), 1u);
  EXPECT_EQ(dm[0], "libodbc.so.2");
  EXPECT_LE(dm[0].size(), 15u);

  auto host = List(104);
  auto second = List(11779);
  ASSERT_GE(host.size(), 39u);
  ASSERT_GE(second.size(), 1u);
  // The host's prefix is item 39 of its list, hence index 38 and the required size of 39 above.
  const std::string& p1 = host[38];
  const std::string& p2 = second[0];
  EXPECT_EQ(p1, "<>");
  EXPECT_EQ(p2, "$");
  for (const std::string& p : {p1, p2}) {
    EXPECT_FALSE(p.empty());
    EXPECT_LE(p.size(), 3u);
    // The range excludes the blank at 0x20 and DEL at 0x7F. Where char is signed, a non-ASCII byte
    // is negative and fails the first comparison.
    for (char c : p) EXPECT_TRUE(c > 0x20 && c < 0x7F) << "prefixes are printable ASCII";
  }
  // Neither prefix begins the other, so a name has at most one.
  EXPECT_NE(p1.rfind(p2, 0), 0u);
  // rfind with position 0 can match only at the start, so it returns 0 exactly when the one prefix
  // begins the other, and npos otherwise.
  EXPECT_NE(p2.rfind(p1, 0), 0u);
}

TEST_F(PluginResources, OdbcFunctionNamesByIdentifier) {
  auto items = List(11778);
  // The list is as long as the highest identifier it covers, which lets item n stand for the
  // function whose identifier is n.
  ASSERT_EQ(items.size(), std::size_t(SQL_API_SQLBINDPARAMETER));
// The name is given twice because the two spellings differ in case: FN(SQLConnect, SQLCONNECT)
// becomes {SQL_API_SQLCONNECT, "SQLConnect"}.
#define FN(name, macro) {SQL_API_##macro, #name}
  const std::map<int, std::string> functions = {
      FN(SQLAllocConnect, SQLALLOCCONNECT), FN(SQLAllocEnv, SQLALLOCENV), FN(SQLAllocStmt, SQLALLOCSTMT),
      FN(SQLBindCol, SQLBINDCOL), FN(SQLCancel, SQLCANCEL), FN(SQLColAttributes, SQLCOLATTRIBUTES),
      FN(SQLConnect, SQLCONNECT), FN(SQLDescribeCol, SQLDESCRIBECOL), FN(SQLDisconnect, SQLDISCONNECT),
      FN(SQLError, SQLERROR), FN(SQLExecDirect, SQLEXECDIRECT), FN(SQLExecute, SQLEXECUTE),
      FN(SQLFetch, SQLFETCH), FN(SQLFreeConnect, SQLFREECONNECT), FN(SQLFreeEnv, SQLFREEENV),
      FN(SQLFreeStmt, SQLFREESTMT), FN(SQLGetCursorName, SQLGETCURSORNAME),
      FN(SQLNumResultCols, SQLNUMRESULTCOLS), FN(SQLPrepare, SQLPREPARE), FN(SQLRowCount, SQLROWCOUNT),
      FN(SQLSetCursorName, SQLSETCURSORNAME), FN(SQLSetParam, SQLSETPARAM), FN(SQLTransact, SQLTRANSACT),
      FN(SQLColumns, SQLCOLUMNS), FN(SQLDriverConnect, SQLDRIVERCONNECT),
      FN(SQLGetConnectOption, SQLGETCONNECTOPTION), FN(SQLGetData, SQLGETDATA),
      FN(SQLGetFunctions, SQLGETFUNCTIONS), FN(SQLGetInfo, SQLGETINFO), FN(SQLGetStmtOption, SQLGETSTMTOPTION),
      FN(SQLGetTypeInfo, SQLGETTYPEINFO), FN(SQLParamData, SQLPARAMDATA), FN(SQLPutData, SQLPUTDATA),
      FN(SQLSetConnectOption, SQLSETCONNECTOPTION), FN(SQLSetStmtOption, SQLSETSTMTOPTION),
      FN(SQLSpecialColumns, SQLSPECIALCOLUMNS), FN(SQLStatistics, SQLSTATISTICS), FN(SQLTables, SQLTABLES),
      FN(SQLBrowseConnect, SQLBROWSECONNECT), FN(SQLColumnPrivileges, SQLCOLUMNPRIVILEGES),
      FN(SQLDataSources, SQLDATASOURCES), FN(SQLDescribeParam, SQLDESCRIBEPARAM),
      FN(SQLExtendedFetch, SQLEXTENDEDFETCH), FN(SQLForeignKeys, SQLFOREIGNKEYS),
      FN(SQLMoreResults, SQLMORERESULTS), FN(SQLNativeSql, SQLNATIVESQL), FN(SQLNumParams, SQLNUMPARAMS),
      FN(SQLParamOptions, SQLPARAMOPTIONS), FN(SQLPrimaryKeys, SQLPRIMARYKEYS),
      FN(SQLProcedureColumns, SQLPROCEDURECOLUMNS), FN(SQLProcedures, SQLPROCEDURES), FN(SQLSetPos, SQLSETPOS),
      FN(SQLSetScrollOptions, SQLSETSCROLLOPTIONS), FN(SQLTablePrivileges, SQLTABLEPRIVILEGES),
      FN(SQLDrivers, SQLDRIVERS), FN(SQLBindParameter, SQLBINDPARAMETER),
  };
#undef FN
  // This goes through every number and not just the map's entries. An identifier absent from the
  // map must have an empty item, which keeps the later names at their own positions; a name put
  // into such a gap fails too.
  for (int n = 1; n <= SQL_API_SQLBINDPARAMETER; ++n) {
    auto it = functions.find(n);
    EXPECT_EQ(items[n - 1], it == functions.end() ? "" : it->second) << "item " << n;
  }
}

TEST_F(PluginResources, InformationTypeNamesByType) {
  auto items = List(11781);
  ASSERT_EQ(items.size(), std::size_t(SQL_QUALIFIER_LOCATION));
// The # operator takes the argument unexpanded, so each pair holds the macro's value and its own
// spelling.
#define INFO(macro) {macro, #macro}
  const std::pair<int, const char*> sample[] = {
      INFO(SQL_ACTIVE_STATEMENTS), INFO(SQL_DATA_SOURCE_NAME), INFO(SQL_DRIVER_HDBC), INFO(SQL_DRIVER_NAME),
      INFO(SQL_FETCH_DIRECTION), INFO(SQL_ODBC_VER), INFO(SQL_SERVER_NAME), INFO(SQL_DATABASE_NAME),
      INFO(SQL_DBMS_NAME), INFO(SQL_DBMS_VER), INFO(SQL_IDENTIFIER_QUOTE_CHAR), INFO(SQL_MAX_OWNER_NAME_LEN),
      INFO(SQL_MAX_QUALIFIER_NAME_LEN), INFO(SQL_TXN_CAPABLE), INFO(SQL_USER_NAME), INFO(SQL_CONVERT_FUNCTIONS),
      INFO(SQL_CONVERT_LONGVARBINARY), INFO(SQL_TXN_ISOLATION_OPTION), INFO(SQL_ODBC_SQL_OPT_IEF),
      INFO(SQL_DRIVER_HLIB), INFO(SQL_GETDATA_EXTENSIONS), INFO(SQL_KEYWORDS), INFO(SQL_OWNER_USAGE),
      INFO(SQL_MAX_COLUMNS_IN_TABLE), INFO(SQL_MAX_USER_NAME_LEN), INFO(SQL_LIKE_ESCAPE_CLAUSE),
      INFO(SQL_QUALIFIER_LOCATION),
  };
#undef INFO
  // Type n is item n, hence index n - 1. Type 0 has no item, so it cannot be added to the sample.
  for (const auto& [type, name] : sample) EXPECT_EQ(items[type - 1], name) << "type " << type;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Covers the items that are not in the sample: each has to begin with "SQL_", which also rules
    // out empty ones.
    EXPECT_EQ(items[i].rfind("SQL_", 0), 0u) << "item " << i + 1 << ": " << items[i];
  }
}

TEST_F(PluginResources, TraceLabelsAndClauseKeywords) {
  auto labels = List(11771);
  ASSERT_GE(labels.size(), 49u);
  // Labels 1 to 49 are all used by the tracers except 6, 9 and 10.
  for (int n = 1; n <= 49; ++n) {
    // These three may be empty or filled; the test makes no demand on them.
    if (n == 6 || n == 9 || n == 10) continue;
    EXPECT_FALSE(labels[n - 1].empty()) << "label " << n;
  }
  // Comparing the whole vector fixes the number of keywords and their order as well as their
  // spelling.
  EXPECT_EQ(List(11775), (std::vector<std::string>{"FROM", "WHERE", "GROUP BY", "HAVING", "CONNECT BY", "START WITH",
                                                   "ORDER BY"}));
}

TEST_F(PluginResources, ItemsReadByTheDialogsAndTables) {
  // The item numbers count from 1, as the Toolbox counts them, so each is looked up at index i -
  // 1.
  struct Need {
    std::int16_t list;
    std::vector<int> items;
  };
  const Need needs[] = {
      {11763, {2}},                                  // replace-file question
      {11764, {2, 4, 5, 7, 12, 22, 23, 24, 27}},      // context text, prompts, about, trace
      {11772, {1, 2}},                               // probe and drop prefixes
      {11774, {1, 3, 4}},                            // index template, preferences file names
      {157, {8}},                                    // on-error host statement
      {42, {2, 4}},                                  // host conditional keywords
  };
  for (const Need& n : needs) {
    auto items = List(n.list);
    for (int i : n.items) {
      // Checked for each item before it is read. A list that is too short ends the test here
      // instead of being indexed past its end.
      ASSERT_GE(items.size(), std::size_t(i)) << "list " << n.list;
      EXPECT_FALSE(items[i - 1].empty()) << "list " << n.list << " item " << i;
    }
  }
  // Host field type t is shown as item t + 1; the types a host table can hold all have names.
  auto types = List(11770);
  // Type 30 is the highest one looked up below and is item 31, so the list needs at least 31
  // items. The type itself serves as the index from 0.
  ASSERT_GE(types.size(), 31u);
  for (int t : {0, 1, 2, 3, 4, 6, 8, 9, 11, 30}) EXPECT_NE(types[t], "Other") << "type " << t;
  EXPECT_FALSE(List(11776).empty());
  EXPECT_FALSE(List(11777).empty());
  // The default variable name fits the 11 characters of the name dialog.
  EXPECT_LE(List(11764)[4].size(), 11u);
  // Version: the short version string is a counted string at byte 6.
  auto vers = ResourceBytes(tb::FourCC("vers"), 11760);
  // The two checks depend on their order: the first makes sure the length byte vers[6] exists, the
  // second that the text it announces is all there. For "1.0.0" the length is 5, so at least 12
  // bytes are needed.
  ASSERT_GE(vers.size(), 7u);
  ASSERT_GE(vers.size(), 7u + vers[6]);
  EXPECT_EQ(std::string(vers.begin() + 7, vers.begin() + 7 + vers[6]), "1.0.0");
  auto help = ResourceBytes(tb::FourCC("QHLP"), 11760);
  // Fatal because back() must not be called on an empty vector.
  ASSERT_FALSE(help.empty());
  EXPECT_EQ(help.back(), 0) << "the help file name is NUL-terminated";
}

// The byte swap of the plug-in's COMP resource, done here by the test itself.
tb::Byte SwapComp(std::int32_t, std::uint32_t type, std::int32_t, void* data) {
  // Data of another type is left as it is, and the answer is the same 1 as after a conversion.
  if (type != tb::FourCC("COMP")) return 1;
  auto* p = static_cast<std::uint16_t*>(data);
  // Converts one word in place and also returns the new value, so a count can be used as soon as
  // it is swapped. The stored bytes 00 4E read as 0x4E00 on a little-endian machine and become
  // 0x004E, which is 78.
  auto swap = [](std::uint16_t* v) { *v = std::uint16_t(*v >> 8 | *v << 8); return *v; };
  std::uint16_t count = swap(p++);
  for (std::uint16_t i = 0; i < count; ++i) {
    swap(p++);
    // n is the converted value. Taken before the swap, a stored 1 would read as 256 and the walk
    // would run far beyond this entry.
    std::uint16_t n = swap(p++);
    for (std::uint16_t k = 0; k < n; ++k) swap(p++);
  }
  return 1;
}

TEST_F(PluginResources, CommandRequirementsCoverAllCommands) {
  auto raw = ResourceBytes(tb::FourCC("COMP"), 11760);
  ASSERT_GE(raw.size(), 2u);
  // These bytes are fetched before SwapComp is registered below, so they show the stored order: 00
  // 4E for 78 entries.
  EXPECT_EQ(raw[0], 0);
  EXPECT_EQ(raw[1], 78) << "stored most significant byte first";

  // Registered before the resource is fetched, since the conversion takes place as it is loaded.
  tb::RegisterSwapProc(tb::FourCC("COMP"), SwapComp);
  tb::Handle h = tb::Get1Resource(tb::FourCC("COMP"), 11760);
  ASSERT_NE(h, nullptr);
  std::size_t words = std::size_t(tb::GetHandleSize(h)) / 2;
  std::vector<std::int16_t> v(words);
  // The words are copied out before the handle is released, so everything below works on v alone.
  std::memcpy(v.data(), *h, words * 2);
  tb::ReleaseResource(h);
  // Undoes the registration, so that later loads of this type are not converted by SwapComp.
  tb::RegisterSwapProc(tb::FourCC("COMP"), nullptr);

  auto names = List(11778);
  std::map<int, std::vector<int>> bySelector;
  ASSERT_EQ(v[0], 78);
  // Index of the next entry, starting after the count. An entry takes 2 words, selector and number
  // of functions, plus one word per function. With the words {2, 3, 1, 7, 4, 0} it goes from 1 to
  // 4 for selector 3 with its one function, then to 6 for selector 4 with none, which is the
  // number of words.
  std::size_t at = 1;
  for (int i = 0; i < v[0]; ++i) {
    // Both words of the entry's head must exist before they are read.
    ASSERT_LE(at + 2, words);
    int sel = v[at], n = v[at + 1];
    at += 2;
    ASSERT_LE(at + std::size_t(n), words);
    // emplace does not replace an existing key, and second is false then, so a selector listed
    // twice is reported.
    EXPECT_TRUE(bySelector.emplace(sel, std::vector<int>(v.begin() + at, v.begin() + at + n)).second) << sel;
    for (int k = 0; k < n; ++k) {
      int id = v[at + k];
      // Fatal, because the identifier serves as an index into names on the next line. The name has
      // to be there too, so an identifier in a gap of the function list is refused.
      ASSERT_TRUE(id >= 1 && id <= SQL_API_SQLBINDPARAMETER) << "selector " << sel << ": " << id;
      EXPECT_FALSE(names[id - 1].empty()) << "selector " << sel << ": " << id;
    }
    at += std::size_t(n);
  }
  EXPECT_EQ(at, words) << "nothing after the last entry";
  // 78 different selectors with 1 as the smallest and 78 as the largest can only be all of 1 to
  // 78, so none is missing.
  ASSERT_EQ(bySelector.size(), 78u);
  EXPECT_EQ(bySelector.begin()->first, 1);
  EXPECT_EQ(bySelector.rbegin()->first, 78);

  // The subscript would insert an empty list for an unknown selector. The checks above have
  // established that 1 to 78 are all present, so looking one up here adds nothing, and an empty
  // list in the loop below means an entry without functions, not a missing one.
  auto needs = [&](int sel, int fn) {
    const auto& f = bySelector[sel];
    return std::find(f.begin(), f.end(), fn) != f.end();
  };
  EXPECT_TRUE(needs(2, SQL_API_SQLCONNECT));
  EXPECT_TRUE(needs(4, SQL_API_SQLEXECDIRECT));
  EXPECT_TRUE(needs(13, SQL_API_SQLPUTDATA)) << "data at execution";
  EXPECT_TRUE(needs(34, SQL_API_SQLEXTENDEDFETCH));
  EXPECT_TRUE(needs(44, SQL_API_SQLGETFUNCTIONS));
  EXPECT_TRUE(needs(52, SQL_API_SQLCOLUMNS));
  EXPECT_TRUE(needs(64, SQL_API_SQLBINDPARAMETER));
  EXPECT_TRUE(needs(73, SQL_API_SQLFOREIGNKEYS));
  EXPECT_TRUE(needs(76, SQL_API_SQLDRIVERS));
  EXPECT_TRUE(needs(77, SQL_API_SQLNATIVESQL));
  for (int sel : {22, 24, 25, 26, 27, 28, 30, 31, 60, 61, 62, 63, 70, 71})
    EXPECT_TRUE(bySelector[sel].empty()) << "selector " << sel << " calls no ODBC function";
  // Context writes to a table without a key go through the cursor.
  EXPECT_TRUE(needs(40, SQL_API_SQLSETPOS));
  EXPECT_TRUE(needs(40, SQL_API_SQLBINDCOL));
  EXPECT_TRUE(needs(42, SQL_API_SQLSETPOS));
  EXPECT_TRUE(needs(32, SQL_API_SQLGETSTMTOPTION)) << "the cursor in effect";
  // SQLBindCol and SQLSetPos serve those writes only; no command lists a
  // function the plug-in never resolves.
  for (const auto& [sel, fns] : bySelector)
    for (int fn : fns) {
      // Selector 40 is QL_ContextUpdate and 42 is QL_ContextDelete. QL_ContextInsert, 41, is not
      // exempt and must list neither function.
      if (sel != 40 && sel != 42) {
        EXPECT_NE(fn, SQL_API_SQLBINDCOL) << sel;
        EXPECT_NE(fn, SQL_API_SQLSETPOS) << sel;
      }
      EXPECT_NE(fn, SQL_API_SQLDRIVERCONNECT) << sel;
    }
}

// Every resource of the current file, by type and id.
std::map<std::pair<tb::ResType, std::int16_t>, std::vector<unsigned char>> AllResources() {
  // Keyed by type and id, so two files can be compared whatever order their resources are stored
  // in.
  std::map<std::pair<tb::ResType, std::int16_t>, std::vector<unsigned char>> all;
  // Types, and the resources within a type, are both numbered from 1, so the last number equals
  // the count and the loops include it.
  for (std::int16_t t = 1; t <= tb::Count1Types(); ++t) {
    tb::ResType type = 0;
    tb::Get1IndType(&type, t);
    for (std::int16_t i = 1; i <= tb::Count1Resources(type); ++i) {
      tb::Handle h = tb::Get1IndResource(type, i);
      if (!h) continue;
      std::int16_t id = 0;
      // Only the id is new here. The type written back is the one being enumerated, so the inner
      // loop's condition goes on counting the same type.
      tb::GetResInfo(h, &id, &type, nullptr);
      // Copies the bytes while the handle is still valid; the release follows.
      all[{type, id}] = std::vector<unsigned char>(*h, *h + tb::GetHandleSize(h));
      tb::ReleaseResource(h);
    }
  }
  return all;
}

TEST_F(PluginResources, BuiltFileMatchesSources) {
  // Taken while the freshly compiled file opened by SetUp is the current one. The same call after
  // the built file is opened reads that file instead, so this line cannot move below it.
  auto fresh = AllResources();
  // A floor that keeps two nearly empty files from passing as equal. It is checked even where no
  // built file exists and the rest is skipped.
  EXPECT_GE(fresh.size(), 20u);
  // The Quill.rsrc beside the plug-in holds exactly what the sources compile to.
  if (!rsrctest::fs::exists(QUILL_RSRC_PATH)) GTEST_SKIP() << "no built " << QUILL_RSRC_PATH;
  // A local object, so it is destroyed at the end of the test body, before TearDown resets file_:
  // the file opened last goes first.
  rsrctest::OpenFile built(QUILL_RSRC_PATH);
  ASSERT_TRUE(built.ok());
  auto fromBuild = AllResources();
  // Equal sizes, together with every fresh key being found below, mean both files hold the same
  // set of resources. The loop alone would not notice an extra one in the built file.
  EXPECT_EQ(fromBuild.size(), fresh.size());
  for (const auto& [key, bytes] : fresh) {
    auto it = fromBuild.find(key);
    // Fatal, since the next line dereferences the iterator.
    ASSERT_NE(it, fromBuild.end()) << "resource " << key.second << " missing from the built file";
    EXPECT_EQ(it->second, bytes) << "resource " << key.second << " differs";
  }
}

}  // namespace
