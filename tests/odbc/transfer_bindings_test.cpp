// Column binding with the fetch command, parameters sent at execution (as
// text and natively), pictures through binary columns in both header byte
// orders, and the 32752-byte limit of block values.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "odbc/plugin_session.h"
#include "transfer_fixture.h"

namespace transfertest {
namespace {

// Exercises the step-by-step commands on one statement: columns are bound and fetched row by row,
// and parameters are prepared, bound by name and executed. The fixture creates a two-row table and
// holds the statement id that its helpers pass on, so each call in a test acts on the same cursor
// and bindings. Expected values are set in the simulated host and read back through a raw database
// query, or travel the other way from the table into host variables, arrays and fields. The
// derived fixture adds a round trip through a one-column table, which the parameter and binary
// tests build on.
class Bindings : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    DropTable("qt_bind");
    Sql("CREATE TABLE qt_bind (a INTEGER, b VARCHAR(20), c " + DoubleType() + ")");
    Sql("INSERT INTO qt_bind VALUES (1, 'one', 1.5)");
    Sql("INSERT INTO qt_bind VALUES (2, 'two', 2.5)");
    st_ = Statement();
    // Ids of statements lie above 1000. Failing here stops the test body from running with an
    // unusable id.
    ASSERT_GT(st_, 1000) << Errors();
  }
  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp, when st_ may still be 0; the test keeps
    // such a value from being passed to the free command.
    if (st_ > 1000) Call("QL_FreeStatement", {std::int64_t(st_)});
    // The tables go only after the statement is freed, since an open cursor can hold a lock that
    // makes the drop fail or wait.
    DropTable("qt_bind");
    DropTable("qt_param");
    DropTable("qt_pics");
    TransferTest::TearDown();
  }
  // Answers 1 when the name was bound and -1 when it was refused. The name may be a variable, an
  // array or a [Table]Field.
  std::int32_t Bind(std::int64_t column, const std::string& name) {
    return CallValue("QL_BindColumn", {std::int64_t(st_), column, name});
  }
  std::int32_t BindParam(std::int64_t n, const std::string& name, std::int64_t native,
                         std::int64_t type = 1) {
    // The command takes the type before the native flag, the reverse of this helper's order, which
    // lets type default to 1. Swapping them here would still compile, as both are integers.
    return CallValue("QL_BindParameter", {std::int64_t(st_), n, name, type, native});
  }
  std::int32_t ExecDirect(const std::string& sql) {
    return CallValue("QL_ExecDirect", {std::int64_t(st_), sql});
  }
  std::int32_t Prepare(const std::string& sql) {
    return CallValue("QL_Prepare", {std::int64_t(st_), sql});
  }
  std::int32_t Execute() { return CallValue("QL_Execute", {std::int64_t(st_)}); }
  // Answers 1 for a row that was moved and 0 past the last row, so it can drive a loop.
  std::int32_t Fetch() { return CallValue("QL_Fetch", {std::int64_t(st_)}); }
  std::string RawText(const std::string& sql) {
    std::optional<std::string> v = db().scalar(sql);
    // The marker keeps an SQL NULL apart from an empty string; the test of empty dates and empty
    // texts depends on that difference.
    return v ? *v : std::string("<null>");
  }
  std::string HexOf(const std::string& column, const std::string& table) {
    // PostgreSQL's encode writes lower-case digits, so upper brings them to the form that hex()
    // gives and one expected string serves all drivers.
    if (IsPostgres()) return RawText("SELECT upper(encode(" + column + ", 'hex')) FROM " + table);
    return RawText("SELECT hex(" + column + ") FROM " + table);
  }
  std::string BinaryLiteral(const std::string& hex) {
    if (IsPostgres()) return "decode('" + hex + "', 'hex')";
    return "X'" + hex + "'";
  }

  // Zero until SetUp obtains a statement. A test that frees the statement must store a new id
  // here, or TearDown would free the old one again.
  std::int32_t st_ = 0;
};

TEST_P(Bindings, FetchMovesEachRowIntoVariableArrayAndField) {
  const int t = host().CreateTable("Rows", {{"B", quill::kAlpha, 20}});
  // A field target in this test means the field of the current record, so a record has to exist
  // before the fetch.
  ASSERT_TRUE(host().CreateRecord(t));
  host().SetVariable("vA", Value::Long(0));
  host().DefineArray("aB", quill::kStringArray, 20);
  ASSERT_EQ(ExecDirect("SELECT a, b, c FROM qt_bind ORDER BY a"), 1) << Errors();
  EXPECT_EQ(Bind(1, "vA"), 1) << Errors();
  EXPECT_EQ(Bind(2, "aB"), 1) << Errors();
  EXPECT_EQ(Bind(2 + 1, "[Rows]B"), 1) << Errors();  // a real column into an alpha field
  EXPECT_EQ(Fetch(), 1);
  EXPECT_EQ(host().GetVariable("vA").integer, 1);
  // Each fetch overwrites the variable and the field, while the array grows by one element per
  // row. That is why these two are checked between fetches and the array only at the end.
  EXPECT_EQ(host().GetField(t, 1).bytes, "1.5");
  EXPECT_EQ(Fetch(), 1);
  EXPECT_EQ(host().GetVariable("vA").integer, 2);
  EXPECT_EQ(host().GetField(t, 1).bytes, "2.5");
  ArrayValue b = host().GetArray("aB");
  ASSERT_EQ(b.count(), 2);
  EXPECT_EQ(b.elements[1].bytes, "one");
  EXPECT_EQ(b.elements[2].bytes, "two");
  EXPECT_EQ(Fetch(), 0);  // past the last row: no alert
  EXPECT_TRUE(errors().empty()) << Errors();
}

TEST_P(Bindings, BindingAColumnTwiceReplacesTheFirstBinding) {
  host().DefineArray("aFirst", quill::kLongIntArray);
  host().DefineArray("aSecond", quill::kLongIntArray);
  ASSERT_EQ(ExecDirect("SELECT a, b FROM qt_bind ORDER BY a"), 1);
  EXPECT_EQ(Bind(1, "aFirst"), 1);
  // Both arrays exist and suit the column, so only the replacement explains why aFirst stays empty
  // while aSecond gets both rows.
  EXPECT_EQ(Bind(1, "aSecond"), 1);
  while (Fetch() == 1) {
  }
  EXPECT_EQ(host().ArraySize("aFirst"), 0);
  EXPECT_EQ(host().ArraySize("aSecond"), 2);
}

TEST_P(Bindings, ANameThatIsNothingIsRefusedAndTheOthersKeepWorking) {
  host().DefineArray("aA", quill::kLongIntArray);
  ASSERT_EQ(ExecDirect("SELECT a, b FROM qt_bind ORDER BY a"), 1);
  EXPECT_EQ(Bind(1, "aA"), 1);
  // The refused name leaves column 2 without a target; the binding of column 1 made before it
  // still receives the row.
  EXPECT_EQ(Bind(2, "noSuchThing"), -1);
  EXPECT_TRUE(HasError(1020)) << Errors();
  EXPECT_EQ(Fetch(), 1);
  EXPECT_EQ(host().ArraySize("aA"), 1);
}

TEST_P(Bindings, VariableNamesLongerThan31CharactersAreRefused) {
  const std::string prefix(31, 'v');
  host().SetVariable(prefix, Value::Long(0));
  // Both variables exist and differ only in character 32. If the long name were cut to 31
  // characters instead of refused, the fetched value would silently land in the shorter variable.
  host().SetVariable(prefix + "X", Value::Long(0));
  ASSERT_EQ(ExecDirect("SELECT a FROM qt_bind ORDER BY a"), 1);
  EXPECT_EQ(Bind(1, prefix + "X"), -1);
  EXPECT_TRUE(HasError(1020));
  EXPECT_EQ(Bind(1, prefix), 1) << Errors();
  EXPECT_EQ(Fetch(), 1);
  EXPECT_EQ(host().GetVariable(prefix).integer, 1);
  EXPECT_EQ(host().GetVariable(prefix + "X").integer, 0);
}

TEST_P(Bindings, FetchWithoutBindingsAnswersOnePerRow) {
  ASSERT_EQ(ExecDirect("SELECT a FROM qt_bind"), 1);
  // With no target the cursor still advances: the two rows answer 1 twice, then 0.
  EXPECT_EQ(Fetch(), 1);
  EXPECT_EQ(Fetch(), 1);
  EXPECT_EQ(Fetch(), 0);
}

TEST_P(Bindings, ExecutingNewTextDropsTheBindings) {
  host().DefineArray("aA", quill::kLongIntArray);
  ASSERT_EQ(ExecDirect("SELECT a FROM qt_bind ORDER BY a"), 1);
  EXPECT_EQ(Bind(1, "aA"), 1);
  EXPECT_EQ(Fetch(), 1);
  Call("QL_FreeStatement", {std::int64_t(st_)});
  st_ = Statement();
  ASSERT_EQ(ExecDirect("SELECT a FROM qt_bind ORDER BY a"), 1);
  // The fetch succeeds on the new statement, yet aA keeps its single element, because the binding
  // belonged to the statement that was freed.
  EXPECT_EQ(Fetch(), 1);
  EXPECT_EQ(host().ArraySize("aA"), 1);
}

// ---------------------------------------------------------------------------
// Parameters.

struct ParamCase {
  // Appears in the failure trace along with the sending mode, since all cases share the same
  // assertion.
  const char* label;
  std::function<void(hostsim::Host&)> set;  // defines "vP"
  const char* sqlType;                      // column type; "DOUBLE" and "TS" are dialect words
  const char* expected;                     // the stored value as raw ODBC reads it (prefix)
};

// Adds the parameter helpers to the statement fixture. The tests written for the base suite are
// not repeated here, because GoogleTest registers them under the base suite's name.
class Parameters : public Bindings {
 protected:
  // MariaDB Connector/ODBC 3.1 sends data at execution as long data, which
  // the server refuses for numeric and date parameters ("Incorrect arguments
  // to mysqld_stmt_execute"): binary C types for them cannot be sent there.
  // The failure is reported and the execution answers -1.
  bool NativeNumbersUnsupported(const std::string& columnType) const {
    // rfind with position 0 can match only at the start, so VARCHAR(40) counts as text and each
    // other type counts as unsupported on MariaDB.
    return IsMariaDb() && columnType.rfind("VARCHAR", 0) != 0;
  }
  // Two words are replaced by the driver's own type name; any other type goes into CREATE TABLE
  // unchanged.
  std::string Column(const std::string& t) {
    if (t == "DOUBLE") return DoubleType();
    if (t == "BLOB") return BinaryType();
    return t;
  }
  // Inserts vP through a bound parameter and reads the stored value back.
  std::string RoundTrip(const std::string& columnType, std::int64_t native) {
    // The table is made anew each time, so the value read back can only come from this execution.
    DropTable("qt_param");
    Sql("CREATE TABLE qt_param (v " + Column(columnType) + ")");
    // Each stage that can fail returns its own marker. None of them equals an expected value, so a
    // failure shows where it happened, and a test can also expect one on purpose.
    if (Prepare("INSERT INTO qt_param VALUES (?)") != 1) return "<prepare failed>";
    if (BindParam(1, "vP", native) != 1) return "<bind failed>";
    if (Execute() != 1) return "<execute failed>";
    return RawText("SELECT v FROM qt_param");
  }
};

TEST_P(Parameters, EveryVariableKindAsTextAndNatively) {
  auto var = [](Value v) { return [v](hostsim::Host& h) { h.SetVariable("vP", v); }; };
  auto array = [](quill::ValueKind k, std::vector<Value> e, int width = 0) {
    // The values are captured by copy because the function is called later, after the arguments of
    // this builder are gone.
    return [k, e, width](hostsim::Host& h) {
      // The 2 is the array's current element, and that element is what a bound array sends. For
      // the long array 0, 7, 8 the stored value must be 8; a 7 would mean that the first element
      // was sent.
      ArrayValue a{k, 2, std::int16_t(width), e};
      h.SetArray("vP", a);
    };
  };
  const ParamCase cases[] = {
      {"long integer", var(Value::Long(-123456)), "INTEGER", "-123456"},
      {"real", var(Value::Real(12.5)), "DOUBLE", "12.5"},
      {"text", var(Value::Text("some text")), "VARCHAR(40)", "some text"},
      {"string", var(Value::String("a string", 40)), "VARCHAR(40)", "a string"},
      {"boolean", var(Value::Boolean(true)), "INTEGER", "1"},
      {"date", var(Value::Date(1999, 1, 5)), "DATE", "1999-01-05"},
      {"long array current", array(quill::kLongIntArray, {Value::Long(0), Value::Long(7), Value::Long(8)}),
       "INTEGER", "8"},
      {"integer array current",
       array(quill::kIntegerArray, {Value::Integer(0), Value::Integer(5), Value::Integer(-6)}), "INTEGER",
       "-6"},
      {"real array current", array(quill::kRealArray, {Value::Real(0), Value::Real(1.5), Value::Real(2.75)}),
       "DOUBLE", "2.75"},
      {"date array current",
       array(quill::kDateArray, {Value::Date(0, 0, 0), Value::Date(2001, 2, 3), Value::Date(2004, 5, 6)}),
       "DATE", "2004-05-06"},
      {"text array current",
       array(quill::kTextArray, {Value::Text(""), Value::Text("first"), Value::Text("second")}),
       "VARCHAR(40)", "second"},
      {"string array current",
       array(quill::kStringArray, {Value::String(""), Value::String("x", 20), Value::String("yz", 20)}, 20),
       "VARCHAR(40)", "yz"},
  };
  for (std::int64_t native : {0, 1}) {
    for (const ParamCase& c : cases) {
      // On MariaDB the native pass keeps only the VARCHAR cases. The refusal of the others has a
      // test of its own.
      if (native && NativeNumbersUnsupported(c.sqlType)) continue;
      SCOPED_TRACE(std::string(c.label) + (native ? " native" : " as text"));
      c.set(host());
      const std::string got = RoundTrip(c.sqlType, native);
      // Only the beginning is compared, since drivers may write more digits: 12.500 passes for
      // 12.5. A shorter result still fails, because substr then returns all of it.
      EXPECT_EQ(got.substr(0, std::string(c.expected).size()), c.expected) << got << "\n" << Errors();
      ClearErrors();
    }
  }
}

TEST_P(Parameters, NativeNumberIsSentOrRefusedWithAReport) {
  host().SetVariable("vP", Value::Long(5));
  if (IsMariaDb()) {
    EXPECT_EQ(RoundTrip("INTEGER", 1), "<execute failed>");
    EXPECT_FALSE(errors().empty());
    // The count proves that the refused execution stored no row, not even one with NULL.
    EXPECT_EQ(RawText("SELECT COUNT(*) FROM qt_param"), "0");
  } else {
    EXPECT_EQ(RoundTrip("INTEGER", 1), "5") << Errors();
  }
}

TEST_P(Parameters, EmptyDateIsNullAndEmptyTextIsNot) {
  for (std::int64_t native : {0, 1}) {
    SCOPED_TRACE(native);
    // A date of 0, 0, 0 is the host's empty date. It has no valid SQL form and is sent as NULL,
    // whereas an empty text stays a value of length zero.
    host().SetVariable("vP", Value::Date(0, 0, 0));
    EXPECT_EQ(RoundTrip("DATE", native), "<null>") << Errors();
    host().SetVariable("vP", Value::Text(""));
    EXPECT_EQ(RoundTrip("VARCHAR(10)", native), "") << Errors();
  }
}

TEST_P(Parameters, FieldsOfTheCurrentRecord) {
  const int t = host().CreateTable("P", {{"Alpha", quill::kAlpha, 20},
                                         {"Real", quill::kReal},
                                         {"Text", quill::kText},
                                         {"Date", quill::kDate},
                                         {"Bool", quill::kBoolean},
                                         {"Int", quill::kInteger},
                                         {"Long", quill::kLongInt}});
  ASSERT_TRUE(host().CreateRecord(t));
  host().SetField(t, 1, Value::Alpha("alpha", 20));
  host().SetField(t, 2, Value::Real(3.25));
  host().SetField(t, 3, Value::Text("field text"));
  host().SetField(t, 4, Value::Date(1999, 1, 5));
  host().SetField(t, 5, Value::Boolean(true));
  host().SetField(t, 6, Value::Integer(-12));
  host().SetField(t, 7, Value::Long(70000));
  struct Case {
    const char* field;
    const char* type;
    const char* text;    // sent as text
    const char* native;  // sent natively
  } cases[] = {{"[P]Alpha", "VARCHAR(40)", "alpha", "alpha"},
               {"[P]Real", "DOUBLE", "3.25", "3.25"},
               {"[P]Text", "VARCHAR(40)", "field text", "field text"},
               {"[P]Date", "VARCHAR(40)", "1999-01-05", nullptr},  // the ODBC form
               {"[P]Date", "DATE", nullptr, "1999-01-05"},
               {"[P]Bool", "INTEGER", "1", "1"},
               {"[P]Int", "INTEGER", "-12", "-12"},
               {"[P]Long", "INTEGER", "70000", "70000"}};
  for (const Case& c : cases) {
    for (std::int64_t native : {0, 1}) {
      const char* expected = native ? c.native : c.text;
      if (!expected || (native && NativeNumbersUnsupported(c.type) &&
                        std::string(c.field) != "[P]Alpha" && std::string(c.field) != "[P]Text"))
        continue;
      SCOPED_TRACE(std::string(c.field) + (native ? " native" : " as text"));
      DropTable("qt_param");
      Sql("CREATE TABLE qt_param (v " + Column(c.type) + ")");
      ASSERT_EQ(Prepare("INSERT INTO qt_param VALUES (?)"), 1);
      ASSERT_EQ(BindParam(1, c.field, native), 1) << Errors();
      ASSERT_EQ(Execute(), 1) << Errors();
      const std::string got = RawText("SELECT v FROM qt_param");
      EXPECT_EQ(got.substr(0, std::string(expected).size()), expected) << got;
    }
  }
}

TEST_P(Parameters, TimesBooleanArraysAndDecimalCommasAsText) {
  // The time is a count of seconds: 3723 = 1 * 3600 + 2 * 60 + 3, which is sent as 01:02:03.
  host().SetVariable("vP", Value::Time(3723));
  EXPECT_EQ(RoundTrip("VARCHAR(20)", 0), "01:02:03") << Errors();
  // The current element is 1, the true one; element 0 holds false, so a wrong index would store 0.
  host().SetArray("vP", ArrayValue{quill::kBooleanArray, 1, 0,
                                   {Value::Boolean(false), Value::Boolean(true)}});
  EXPECT_EQ(RoundTrip("INTEGER", 0), "1") << Errors();
  // A host that writes reals with a decimal comma: the text still has a point.
  host().settings().decimalComma = true;
  host().SetVariable("vP", Value::Real(2.5));
  EXPECT_EQ(RoundTrip("VARCHAR(20)", 0), "2.5") << Errors();
  // The same rule is checked for a field. RoundTrip always binds vP, so its steps are written out
  // here with the field's name.
  const int t = host().CreateTable("R", {{"Real", quill::kReal}});
  ASSERT_TRUE(host().CreateRecord(t));
  host().SetField(t, 1, Value::Real(7.25));
  DropTable("qt_param");
  Sql("CREATE TABLE qt_param (v VARCHAR(20))");
  ASSERT_EQ(Prepare("INSERT INTO qt_param VALUES (?)"), 1);
  ASSERT_EQ(BindParam(1, "[R]Real", 0), 1) << Errors();
  ASSERT_EQ(Execute(), 1) << Errors();
  EXPECT_EQ(RawText("SELECT v FROM qt_param"), "7.25");
  host().settings().decimalComma = false;
}

TEST_P(Parameters, ValuesAreReadAtEachExecution) {
  DropTable("qt_param");
  Sql("CREATE TABLE qt_param (v INTEGER)");
  host().SetVariable("vP", Value::Long(1));
  ASSERT_EQ(Prepare("INSERT INTO qt_param VALUES (?)"), 1);
  ASSERT_EQ(BindParam(1, "vP", 0), 1) << Errors();
  for (int i = 1; i <= 3; ++i) {
    // Binding keeps the name and not the value: 10, 20 and 30 are stored, together 60. A value
    // captured while binding would be the 1 set before it, and the sum would be 3.
    host().SetVariable("vP", Value::Long(i * 10));
    ASSERT_EQ(Execute(), 1) << Errors();
  }
  EXPECT_EQ(RawText("SELECT SUM(v) FROM qt_param"), "60");
}

TEST_P(Parameters, BindingAParameterTwiceReplacesItInPlace) {
  DropTable("qt_param");
  Sql("CREATE TABLE qt_param (v INTEGER)");
  host().SetVariable("vA", Value::Long(1));
  host().SetVariable("vB", Value::Long(2));
  ASSERT_EQ(Prepare("INSERT INTO qt_param VALUES (?)"), 1);
  ASSERT_EQ(BindParam(1, "vA", 0), 1);
  ASSERT_EQ(BindParam(1, "vB", 0), 1);
  // With a single marker, a second binding that was added instead of replacing could not match the
  // statement. The stored 2 is the value of vB.
  ASSERT_EQ(Execute(), 1) << Errors();
  EXPECT_EQ(RawText("SELECT v FROM qt_param"), "2");
  EXPECT_EQ(RawText("SELECT COUNT(*) FROM qt_param"), "1");
}

// Parameter numbers run from 1 to the prepared statement's markers. Any other
// number is refused with 1051 before anything is bound (65535 reaches the
// command as -1, its 16-bit form), so the statement still executes with the
// binding it had.
TEST_P(Parameters, NumbersOutsideTheMarkersAreRefused) {
  DropTable("qt_param");
  Sql("CREATE TABLE qt_param (v INTEGER)");
  host().SetVariable("vP", Value::Long(42));
  // A value other than 42 makes it visible if one of the refused calls changed the binding after
  // all.
  host().SetVariable("vX", Value::Long(7));
  ASSERT_EQ(Prepare("INSERT INTO qt_param VALUES (?)"), 1) << Errors();
  ASSERT_EQ(BindParam(1, "vP", 0), 1) << Errors();
  for (std::int64_t native : {0, 1}) {
    // The statement has one marker, so 2 and 3 are just past the end, -1 and 0 just before the
    // start, and the others lie at the edges of the 16-bit range.
    for (std::int64_t number : {-1, 0, 2, 3, 32767, 65535, -32768}) {
      SCOPED_TRACE("parameter " + std::to_string(number) + " native " + std::to_string(native));
      // Clearing before each attempt lets the check below demand exactly one report per refused
      // call.
      ClearErrors();
      EXPECT_EQ(BindParam(number, "vX", native), -1);
      ASSERT_EQ(errors().size(), 1u) << Errors();
      EXPECT_EQ(errors()[0].code, 1051);
      EXPECT_EQ(errors()[0].message, quilltest::ErrorText(1051));
    }
  }
  ClearErrors();
  ASSERT_EQ(Execute(), 1) << Errors();
  EXPECT_EQ(RawText("SELECT COUNT(*) FROM qt_param"), "1");
  EXPECT_EQ(RawText("SELECT v FROM qt_param"), "42");
  // The number of the marker itself still binds (and replaces vP).
  ASSERT_EQ(BindParam(1, "vX", 0), 1) << Errors();
  ASSERT_EQ(Execute(), 1) << Errors();
  // The first row is still there, so the sum is 42 + 7 = 49. Any other total would mean that a
  // wrong variable was sent.
  EXPECT_EQ(RawText("SELECT SUM(v) FROM qt_param"), "49");
  EXPECT_TRUE(errors().empty()) << Errors();
}

// Before anything is prepared the driver reports no parameter count: only
// numbers below 1 are refused then.
TEST_P(Parameters, BeforePrepareOnlyNumbersBelowOneAreRefused) {
  host().SetVariable("vX", Value::Long(7));
  for (std::int64_t number : {-1, 0, 65535}) {
    ClearErrors();
    EXPECT_EQ(BindParam(number, "vX", 1), -1) << number;
    EXPECT_EQ(errors().size(), 1u) << Errors();
    EXPECT_TRUE(HasError(1051)) << number;
  }
  ClearErrors();
  // No statement text is there to compare with, so 3 is accepted. The number is not tested any
  // further, as nothing is executed.
  EXPECT_EQ(BindParam(3, "vX", 1), 1) << Errors();
  EXPECT_TRUE(errors().empty()) << Errors();
}

TEST_P(Parameters, UnknownNameAndOutputParametersWithNativeFlagAreRefused) {
  ASSERT_EQ(Prepare("SELECT a FROM qt_bind WHERE a = ?"), 1);
  EXPECT_EQ(BindParam(1, "noSuchVariable", 0), -1);
  EXPECT_TRUE(HasError(1020));
  host().SetVariable("vP", Value::Long(1));
  // The marker number is valid and vP exists, so the refusal with 1018 can only come from
  // combining an output parameter with the native flag.
  EXPECT_EQ(BindParam(1, "vP", 1, /*output*/ 4), -1);
  EXPECT_TRUE(HasError(1018)) << Errors();
}

// ---------------------------------------------------------------------------
// Pictures and blocks through binary columns.

std::string Bytes(int n) {
  std::string s(size_t(n), '\0');
  // The pattern runs 3, 10, 17 and so on, modulo 256. As 7 is odd, it passes through all 256 byte
  // values before repeating, and index 219 gives a zero byte (219 * 7 + 3 = 1536 = 6 * 256). Data
  // of 300 bytes would therefore expose a copy that stops at a zero.
  for (int i = 0; i < n; ++i) s[size_t(i)] = char((i * 7 + 3) & 0xFF);
  return s;
}

TEST_P(Parameters, BlockRoundTripWritesTheNativeHeader) {
  Sql("CREATE TABLE qt_pics (k INTEGER, p " + BinaryType() + ")");
  const std::string data = Bytes(300);
  host().SetVariable("vBlob", Value::Block(data, quill::kBlockVar));
  ASSERT_EQ(Prepare("INSERT INTO qt_pics VALUES (1, ?)"), 1);
  ASSERT_EQ(BindParam(1, "vBlob", 1), 1) << Errors();
  ASSERT_EQ(Execute(), 1) << Errors();
  // 300 + 6 = 0x132 little-endian, then 'PIC1' as a little-endian integer.
  EXPECT_EQ(HexOf("p", "qt_pics").substr(0, 16), "3201000031434950");

  // The variable has to be there before the fetch, because a name that the host does not know is
  // reported and skipped.
  host().SetVariable("vBack", Value::Block("", quill::kBlockVar));
  EXPECT_EQ(SelectInto(cnx(), "SELECT p FROM qt_pics", -1, {"vBack"}), 1) << Errors();
  // The header is taken off on the way back: the variable holds the 300 data bytes alone.
  EXPECT_EQ(host().GetVariable("vBack").bytes, data);
  const int t = host().CreateTable("Pics", {{"Pic", quill::kPicture}});
  // The same column can go to a picture field; the fetch then creates and selects one record, as
  // with other field targets.
  EXPECT_EQ(SelectInto(cnx(), "SELECT p FROM qt_pics", -1, {"[Pics]Pic"}), 1) << Errors();
  ASSERT_EQ(host().Selection(t).size(), 1u);
  EXPECT_EQ(host().RecordField(t, host().Selection(t)[0], 1).bytes, data);
}

TEST_P(Parameters, PictureFieldSentAsTextOrNativeGoesWithItsHeader) {
  Sql("CREATE TABLE qt_pics (k INTEGER, p " + BinaryType() + ")");
  const int t = host().CreateTable("Pics", {{"Pic", quill::kPicture}});
  ASSERT_TRUE(host().CreateRecord(t));
  host().SetField(t, 1, Value::Picture(Bytes(40)));
  for (std::int64_t native : {0, 1}) {
    SCOPED_TRACE(native);
    // Leaves one row per pass, so the hex query reads the value of the current sending mode.
    Sql("DELETE FROM qt_pics");
    ASSERT_EQ(Prepare("INSERT INTO qt_pics VALUES (1, ?)"), 1);
    ASSERT_EQ(BindParam(1, "[Pics]Pic", native), 1) << Errors();
    ASSERT_EQ(Execute(), 1) << Errors();
    // 40 + 6 = 46 = 0x2E in little-endian order, then the same four tag bytes as for a block. Both
    // passes expect it, so the native flag does not change how a picture is sent.
    EXPECT_EQ(HexOf("p", "qt_pics").substr(0, 16), "2E00000031434950");
  }
}

TEST_P(Parameters, BigEndianHeaderIsReadWithItsWordsSwapped) {
  Sql("CREATE TABLE qt_pics (k INTEGER, p " + BinaryType() + ")");
  // Header of a 20-byte picture written by a big-endian machine, then the data
  // 01 02 ... 14.
  std::string hex = "0000001A50494331";
  // Two hex digits per byte plus the terminating zero fill b exactly. The length in the header,
  // 0x1A = 26, is 20 + 6.
  for (int i = 1; i <= 20; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", i);
    hex += b;
  }
  Sql("INSERT INTO qt_pics VALUES (1, " + BinaryLiteral(hex) + ")");
  host().SetVariable("vBack", Value::Block("", quill::kBlockVar));
  EXPECT_EQ(SelectInto(cnx(), "SELECT p FROM qt_pics", -1, {"vBack"}), 1) << Errors();
  std::string expected;
  // The first five 16-bit words come back with their bytes exchanged: 01 02 becomes 02 01, up to
  // 09 0A, which becomes 0A 09.
  for (int w = 0; w < 5; ++w) {
    expected += char(2 * w + 2);
    expected += char(2 * w + 1);
  }
  // The data from byte 11 on keeps its order, so the swap covers only the first ten bytes and not
  // the whole picture.
  for (int i = 11; i <= 20; ++i) expected += char(i);
  EXPECT_EQ(host().GetVariable("vBack").bytes, expected);
}

TEST_P(Parameters, BlocksUpTo32752BytesAreSentAndLongerOnesRefused) {
  Sql("CREATE TABLE qt_pics (k INTEGER, p " + BinaryType() + ")");
  ASSERT_EQ(Prepare("INSERT INTO qt_pics VALUES (1, ?)"), 1);
  host().SetVariable("vBlob", Value::Block(Bytes(32752), quill::kBlockVar));
  ASSERT_EQ(BindParam(1, "vBlob", 1), 1) << Errors();
  ASSERT_EQ(Execute(), 1) << Errors();
  const std::string length = IsPostgres() ? "octet_length(p)" : "length(p)";
  // 32752 data bytes plus the 8 header bytes make 32760. The limit applies to the data, not to
  // what is stored.
  EXPECT_EQ(RawText("SELECT " + length + " FROM qt_pics"), "32760");
  host().SetVariable("vBack", Value::Block("", quill::kBlockVar));
  EXPECT_EQ(SelectInto(cnx(), "SELECT p FROM qt_pics", -1, {"vBack"}), 1) << Errors();
  // The largest block also has to survive the way back, so the read path must hold the full 32760
  // bytes.
  EXPECT_EQ(host().GetVariable("vBack").bytes, Bytes(32752));

  // One byte over the limit. No new binding is needed, as the execution reads the variable again.
  host().SetVariable("vBlob", Value::Block(Bytes(32753), quill::kBlockVar));
  EXPECT_EQ(Execute(), -1);
  EXPECT_TRUE(HasError(1037)) << Errors();
  // The single row is the earlier block: a value that is too long is refused whole, not cut to the
  // limit and stored.
  EXPECT_EQ(RawText("SELECT COUNT(*) FROM qt_pics"), "1");

  // The same limit for texts.
  DropTable("qt_param");
  Sql("CREATE TABLE qt_param (v TEXT)");
  // Preparing on the same statement replaces the picture insert, so the marker has to be bound
  // again, this time to vText.
  ASSERT_EQ(Prepare("INSERT INTO qt_param VALUES (?)"), 1);
  host().SetVariable("vText", Value::Text(std::string(32752, 't')));
  ASSERT_EQ(BindParam(1, "vText", 0), 1) << Errors();
  ASSERT_EQ(Execute(), 1) << Errors();
  // A text has no header, so the stored length equals the length sent.
  EXPECT_EQ(RawText("SELECT length(v) FROM qt_param"), "32752");
  // The block test has already left a 1037 in the list; without clearing it, the last check would
  // pass even if the text were accepted.
  ClearErrors();
  host().SetVariable("vText", Value::Text(std::string(32753, 't')));
  EXPECT_EQ(Execute(), -1);
  EXPECT_TRUE(HasError(1037)) << Errors();
}

// Each suite needs its own instantiation, even though one derives from the other; without it
// GoogleTest would not run that suite's tests.
INSTANTIATE_TEST_SUITE_P(AllDrivers, Bindings, quilltest::AllDrivers(), quilltest::DriverParamName);
INSTANTIATE_TEST_SUITE_P(AllDrivers, Parameters, quilltest::AllDrivers(),
                         quilltest::DriverParamName);

}  // namespace
}  // namespace transfertest
