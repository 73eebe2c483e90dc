// Data transfer with awkward input: names that cannot be targets, arrays
// without element values, extreme row limits, texts at the 32752-byte limit,
// NUL bytes inside texts, and the wait cursor around a fetch.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "toolbox/screen.h"
#include "transfer_fixture.h"

namespace transfertest {
namespace {

class TransferRobustness : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    DropTable("qt_robust");
    Sql("CREATE TABLE qt_robust (n INTEGER, name VARCHAR(20))");
    for (int i = 1; i <= 25; ++i)
      Sql("INSERT INTO qt_robust VALUES (" + std::to_string(i) + ", 'row" + std::to_string(i) +
          "')");
    host().DefineArray("aN", quill::kLongIntArray);
    host().DefineArray("aName", quill::kStringArray, 20);
  }
  void TearDown() override {
    DropTable("qt_robust");
    DropTable("qt_robust_text");
    TransferTest::TearDown();
  }
  std::string RawText(const std::string& sql) {
    std::optional<std::string> v = db().scalar(sql);
    return v ? *v : std::string("<null>");
  }
  static constexpr const char* kAll = "SELECT n, name FROM qt_robust ORDER BY n";
};

TEST_P(TransferRobustness, NamesThatCannotBeTargetsAreRefusedWithError1020) {
  const std::string tooLong(255, 'v');
  const std::string longField = "[" + std::string(120, 'T') + "]" + std::string(133, 'F');
  const std::string names[] = {tooLong, longField, "[NoSuchTable]Field", "[]", "[", "]x"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 20));
    ClearErrors();
    const std::int32_t st = Statement();
    ASSERT_EQ(CallValue("QL_ExecDirect", {std::int64_t(st), std::string(kAll)}), 1) << Errors();
    EXPECT_EQ(CallValue("QL_BindColumn", {std::int64_t(st), std::int64_t(1), name}), -1);
    EXPECT_TRUE(HasError(1020)) << Errors();
    // The statement goes on working for the valid binding.
    EXPECT_EQ(CallValue("QL_BindColumn", {std::int64_t(st), std::int64_t(2), std::string("aName")}),
              1)
        << Errors();
    EXPECT_EQ(CallValue("QL_Fetch", {std::int64_t(st)}), 1) << Errors();
    Call("QL_FreeStatement", {std::int64_t(st)});
  }
  EXPECT_EQ(host().GetArray("aName").count(), 6);

  // An empty name binds nothing and reports it; in a target list it ends the list.
  const std::int32_t st = Statement();
  ASSERT_EQ(CallValue("QL_ExecDirect", {std::int64_t(st), std::string(kAll)}), 1) << Errors();
  ClearErrors();
  EXPECT_EQ(CallValue("QL_BindColumn", {std::int64_t(st), std::int64_t(1), std::string("")}), -1);
  EXPECT_TRUE(HasError(1020)) << Errors();
  Call("QL_FreeStatement", {std::int64_t(st)});
  EXPECT_EQ(SelectInto(cnx(), kAll, -1, {"", "aName"}), 0);
  EXPECT_EQ(host().GetArray("aName").count(), 6);

  // A name over 31 characters in a target list skips its column only.
  ClearErrors();
  EXPECT_EQ(SelectInto(cnx(), kAll, -1, {tooLong, "aName"}), 2);
  EXPECT_TRUE(HasError(1020)) << Errors();
  EXPECT_EQ(host().GetArray("aName").count(), 31);
}

TEST_P(TransferRobustness, ArraysWithoutElementValuesAreRefusedAtBinding) {
  // Picture arrays and the arrays of kinds 19 and 20 hold no element a column
  // value could become: the binding is refused with 1007 and the other
  // columns arrive in full.
  for (quill::ValueKind kind : {quill::kPictureArray, quill::kArray19, quill::kArray20}) {
    SCOPED_TRACE(int(kind));
    host().DeleteVariable("aOdd");
    host().DefineArray("aOdd", kind);
    ClearErrors();
    const std::int32_t before = host().GetArray("aN").count();
    EXPECT_EQ(SelectInto(cnx(), kAll, -1, {"aN", "aOdd"}), 2) << Errors();
    EXPECT_TRUE(HasError(1007)) << Errors();
    EXPECT_EQ(host().GetArray("aN").count(), before + 25);
    EXPECT_EQ(host().ArraySize("aOdd"), 0);

    // The one-column type information with such an array fetches nothing.
    const std::int32_t st = Statement();
    ClearErrors();
    Call("QL_TypeInfoColumn", {std::int64_t(st), std::int64_t(1), std::string("aOdd")});
    EXPECT_TRUE(HasError(1007)) << Errors();
    EXPECT_FALSE(HasError(1018)) << Errors();
    EXPECT_EQ(host().ArraySize("aOdd"), 0);
    Call("QL_FreeStatement", {std::int64_t(st)});
  }
}

TEST_P(TransferRobustness, RowLimitsOfMinusOneAnd32767ReadEveryRowAndClose) {
  for (std::int64_t limit : {std::int64_t(-1), std::int64_t(-32768), std::int64_t(32767)}) {
    SCOPED_TRACE(limit);
    host().DefineArray("aN", quill::kLongIntArray);
    const std::int32_t st = Statement();
    EXPECT_EQ(SelectInto(st, kAll, limit, {"aN"}), 1) << Errors();
    EXPECT_EQ(host().GetArray("aN").count(), 25);
    // The cursor was closed: an empty text continues with nothing.
    EXPECT_EQ(SelectInto(st, "", limit, {"aN"}), 1) << Errors();
    EXPECT_EQ(host().GetArray("aN").count(), 25);
    Call("QL_FreeStatement", {std::int64_t(st)});
  }
}

TEST_P(TransferRobustness, TextsAtTheLimitArriveWhole) {
  Sql("CREATE TABLE qt_robust_text (k INTEGER, v TEXT)");
  for (int size : {32752, 32753}) {
    SCOPED_TRACE(size);
    Sql("DELETE FROM qt_robust_text");
    Sql("INSERT INTO qt_robust_text VALUES (1, '" + std::string(std::size_t(size), 'q') + "')");
    host().SetVariable("vText", Value::Text(""));
    EXPECT_EQ(SelectInto(cnx(), "SELECT v FROM qt_robust_text", -1, {"vText"}), 1) << Errors();
    EXPECT_EQ(host().GetVariable("vText").bytes.size(), std::size_t(size));

    // Sent back as a parameter: 32752 bytes go, 32753 are refused before sending.
    const std::int32_t st = Statement();
    ASSERT_EQ(CallValue("QL_Prepare",
                        {std::int64_t(st), std::string("INSERT INTO qt_robust_text VALUES (2, ?)")}),
              1);
    ASSERT_EQ(CallValue("QL_BindParameter", {std::int64_t(st), std::int64_t(1),
                                             std::string("vText"), std::int64_t(1), std::int64_t(0)}),
              1)
        << Errors();
    ClearErrors();
    const std::int32_t r = CallValue("QL_Execute", {std::int64_t(st)});
    if (size == 32752) {
      EXPECT_EQ(r, 1) << Errors();
      EXPECT_EQ(RawText("SELECT length(v) FROM qt_robust_text WHERE k = 2"), "32752");
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_TRUE(HasError(1037)) << Errors();
      EXPECT_EQ(RawText("SELECT COUNT(*) FROM qt_robust_text WHERE k = 2"), "0");
    }
    Call("QL_FreeStatement", {std::int64_t(st)});
  }
}

TEST_P(TransferRobustness, NulBytesInsideTextsEndTheValueOrAreRefusedCleanly) {
  Sql("CREATE TABLE qt_robust_text (k INTEGER, v VARCHAR(40))");
  host().SetVariable("vText", Value::Text(std::string("ab\0cd", 5)));
  host().SetVariable("vString", Value::String(std::string("ef\0gh", 5), 40));
  const std::int32_t st = Statement();
  ASSERT_EQ(CallValue("QL_Prepare",
                      {std::int64_t(st), std::string("INSERT INTO qt_robust_text VALUES (?, ?)")}),
            1);
  host().SetVariable("vKey", Value::Long(1));
  ASSERT_EQ(CallValue("QL_BindParameter", {std::int64_t(st), std::int64_t(1), std::string("vKey"),
                                           std::int64_t(1), std::int64_t(0)}),
            1)
      << Errors();
  for (const char* name : {"vText", "vString"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(CallValue("QL_BindParameter", {std::int64_t(st), std::int64_t(2), std::string(name),
                                             std::int64_t(1), std::int64_t(0)}),
              1)
        << Errors();
    ClearErrors();
    const std::int32_t r = CallValue("QL_Execute", {std::int64_t(st)});
    // A driver may refuse a NUL byte inside text; it then says so.
    if (r != 1) {
      EXPECT_FALSE(errors().empty());
    }
  }
  Call("QL_FreeStatement", {std::int64_t(st)});

  // Character data is read up to its first NUL byte, whatever the driver kept.
  host().DefineArray("aText", quill::kTextArray);
  host().DefineArray("aString", quill::kStringArray, 40);
  const std::int32_t rows = std::stoi(RawText("SELECT COUNT(*) FROM qt_robust_text"));
  EXPECT_EQ(SelectInto(cnx(), "SELECT v, v FROM qt_robust_text ORDER BY k", -1,
                       {"aText", "aString"}),
            2)
      << Errors();
  const ArrayValue texts = host().GetArray("aText");
  const ArrayValue strings = host().GetArray("aString");
  ASSERT_EQ(texts.count(), rows);
  ASSERT_EQ(strings.count(), rows);
  for (std::int32_t i = 1; i <= rows; ++i) {
    EXPECT_EQ(texts.elements[i].bytes.find('\0'), std::string::npos);
    EXPECT_EQ(strings.elements[i].bytes.find('\0'), std::string::npos);
    EXPECT_LE(texts.elements[i].bytes.size(), 2u);
  }
}

TEST_P(TransferRobustness, WaitCursorShowsDuringTheFetchAndTheArrowAfterIt) {
  // A record that cannot be saved reports its error from inside the fetch
  // loop: the error method sees the cursor the fetch shows.
  std::int16_t seen = -1;
  host().DefineMethod("OnErrorCursor", [&seen](const std::vector<Value>&) {
    seen = tb::CurrentCursor();
    return Value::Undefined();
  });
  Call("QL_SetErrorMethod", {std::string("OnErrorCursor")});
  host().CreateTable("People", {{"Number", quill::kLongInt, 0, true, true}});
  Sql("INSERT INTO qt_robust VALUES (3, 'again')");
  tb::SetCursorID(tb::kIBeamCursor);
  EXPECT_EQ(SelectInto(cnx(), "SELECT n FROM qt_robust ORDER BY n", -1, {"[People]Number"}), -1);
  EXPECT_EQ(seen, tb::kWatchCursor);
  EXPECT_EQ(tb::CurrentCursor(), tb::kArrowCursor);

  // A fetch that succeeds restores the arrow as well.
  tb::SetCursorID(tb::kIBeamCursor);
  EXPECT_EQ(SelectInto(cnx(), kAll, 5, {"aN"}), 1);
  EXPECT_EQ(tb::CurrentCursor(), tb::kArrowCursor);
}

TEST_P(TransferRobustness, OutputParametersAnswerWithAClearResult) {
  // Input-output and output parameters bound for text transfer: whatever the
  // driver does with them, the execution ends with a result and a failure
  // says why.
  Sql("CREATE TABLE qt_robust_text (k INTEGER, v VARCHAR(40))");
  host().SetVariable("vOut", Value::String("sent", 40));
  for (std::int64_t type : {std::int64_t(2), std::int64_t(4)}) {
    SCOPED_TRACE(type);
    const std::int32_t st = Statement();
    ASSERT_EQ(CallValue("QL_Prepare",
                        {std::int64_t(st), std::string("INSERT INTO qt_robust_text VALUES (7, ?)")}),
              1);
    ClearErrors();
    const std::int32_t bound = CallValue(
        "QL_BindParameter", {std::int64_t(st), std::int64_t(1), std::string("vOut"), type,
                             std::int64_t(0)});
    if (bound != 1) {
      EXPECT_EQ(bound, -1);
      EXPECT_FALSE(errors().empty());
    } else {
      const std::int32_t r = CallValue("QL_Execute", {std::int64_t(st)});
      EXPECT_TRUE(r == 1 || r == -1) << r;
      if (r == -1) {
        EXPECT_FALSE(errors().empty());
      }
    }
    EXPECT_EQ(host().VariableKind("vOut"), quill::kString);
    Call("QL_FreeStatement", {std::int64_t(st)});
  }
}

TEST_P(TransferRobustness, ParametersNamingArraysWithoutElementValues) {
  // Kind 20 has no C type (1018 at binding); picture arrays go as text and
  // arrays of kind 19 as blocks, of which an empty array has none.
  Sql("CREATE TABLE qt_robust_text (k INTEGER, v VARCHAR(40))");
  for (quill::ValueKind kind : {quill::kPictureArray, quill::kArray19, quill::kArray20}) {
    for (std::int64_t native : {std::int64_t(0), std::int64_t(1)}) {
      SCOPED_TRACE(std::to_string(int(kind)) + " native " + std::to_string(native));
      host().DeleteVariable("aOdd");
      host().DefineArray("aOdd", kind);
      const std::int32_t st = Statement();
      ASSERT_EQ(CallValue("QL_Prepare", {std::int64_t(st),
                                         std::string("INSERT INTO qt_robust_text VALUES (9, ?)")}),
                1);
      ClearErrors();
      const std::int32_t bound = CallValue(
          "QL_BindParameter",
          {std::int64_t(st), std::int64_t(1), std::string("aOdd"), std::int64_t(1), native});
      if (kind == quill::kArray20) {
        EXPECT_EQ(bound, -1);
        EXPECT_TRUE(HasError(1018)) << Errors();
      } else {
        ASSERT_EQ(bound, 1) << Errors();
        ClearErrors();
        const std::int32_t r = CallValue("QL_Execute", {std::int64_t(st)});
        if (kind == quill::kPictureArray) {
          EXPECT_EQ(r, 1) << Errors();
        } else {
          // No current element, so no block to send: the execution says so.
          EXPECT_EQ(r, -1);
          EXPECT_TRUE(HasError(1020)) << Errors();
        }
      }
      Call("QL_FreeStatement", {std::int64_t(st)});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllDrivers, TransferRobustness, quilltest::AllDrivers(),
                         quilltest::DriverParamName);

}  // namespace
}  // namespace transfertest
