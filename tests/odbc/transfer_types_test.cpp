// Column values into every kind of host target: the pairings of SQL types and
// host kinds each driver produces, NULLs into every kind, the rules for
// character data, dates and times, text limits and dates in every DateOrder.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "transfer_fixture.h"

namespace transfertest {
namespace {

class ColumnTypes : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    DropTable("qt_types");
    const std::string bit = IsPostgres() ? "BOOLEAN" : IsMariaDb() ? "BIT(1)" : "BIT";
    const std::string ts = IsMariaDb() ? "DATETIME(6)" : IsPostgres() ? "TIMESTAMP(6)" : "TIMESTAMP";
    Sql("CREATE TABLE qt_types (id INTEGER, c_int INTEGER, c_small SMALLINT, c_big BIGINT, c_dbl " +
        DoubleType() + ", c_real REAL, c_dec DECIMAL(12,3), c_bigdec DECIMAL(30,10), c_bit " + bit +
        ", c_char CHAR(10), c_vc VARCHAR(40), c_text TEXT, c_date DATE, c_time TIME, c_ts " + ts +
        ")");
    const std::string yes = IsPostgres() ? "TRUE" : "1";
    Sql("INSERT INTO qt_types VALUES (1, 42, -7, 31000, 12.5, 2.25, 12345.678, "
        "12345678901234567890.1234567890, " + yes +
        ", 'abc', 'hello', 'a long text value', '1999-12-31', '13:14:15', "
        "'2024-02-29 01:02:03.123456')");
    Sql("INSERT INTO qt_types (id) VALUES (2)");
  }
  void TearDown() override {
    DropTable("qt_types");
    TransferTest::TearDown();
  }

  std::string Select(const std::string& column, int id = 1) {
    return "SELECT " + column + " FROM qt_types WHERE id = " + std::to_string(id);
  }

  // One column of one row into a fresh host array of `kind`: its element 1.
  Value IntoArray(const std::string& sql, quill::ValueKind kind, int width = 40) {
    host().DefineArray("aX", kind, width);
    const std::int32_t r = SelectInto(cnx(), sql, -1, {"aX"});
    EXPECT_EQ(r, 1) << sql << "\n" << Errors();
    ArrayValue a = host().GetArray("aX");
    EXPECT_EQ(a.count(), 1) << sql << "\n" << Errors();
    return a.count() >= 1 ? a.elements[1] : Value{};
  }
  // One column into a scalar variable that starts as `initial`.
  Value IntoVariable(const std::string& sql, const Value& initial) {
    host().SetVariable("vX", initial);
    EXPECT_EQ(SelectInto(cnx(), sql, -1, {"vX"}), 1) << sql << "\n" << Errors();
    return host().GetVariable("vX");
  }
  // One column into a field of a new record.
  Value IntoField(const std::string& sql, quill::ValueKind kind, int alphaLength = 0) {
    const std::string table = "T" + std::to_string(++tables_);
    const int t = host().CreateTable(table, {{"F", kind, std::int16_t(alphaLength)}});
    EXPECT_EQ(SelectInto(cnx(), sql, -1, {"[" + table + "]F"}), 1) << sql << "\n" << Errors();
    const std::vector<int> selection = host().Selection(t);
    EXPECT_EQ(selection.size(), 1u) << sql;
    return selection.empty() ? Value{} : host().RecordField(t, selection[0], 1);
  }
  // The driver's own text of a value, as raw ODBC reads it.
  std::string RawText(const std::string& sql) {
    std::optional<std::string> v = db().scalar(sql);
    return v ? *v : std::string("<null>");
  }

 private:
  int tables_ = 0;
};

TEST_P(ColumnTypes, NumericColumnsByTargetKind) {
  struct Case {
    const char* column;
    double real;
    std::int32_t longValue;
  } cases[] = {{"c_int", 42, 42}, {"c_small", -7, -7}, {"c_big", 31000, 31000},
               {"c_dbl", 12.5, 12}, {"c_real", 2.25, 2}, {"c_dec", 12345.678, 12345}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_NEAR(IntoArray(Select(c.column), quill::kRealArray).number, c.real, 1e-9);
    EXPECT_EQ(IntoArray(Select(c.column), quill::kLongIntArray).integer, c.longValue);
    EXPECT_EQ(IntoArray(Select(c.column), quill::kIntegerArray).integer, c.longValue);
    EXPECT_NEAR(IntoVariable(Select(c.column), Value::Real(0)).number, c.real, 1e-9);
    EXPECT_EQ(IntoVariable(Select(c.column), Value::Long(0)).integer, c.longValue);
    EXPECT_EQ(IntoField(Select(c.column), quill::kInteger).integer, c.longValue);
    EXPECT_EQ(IntoField(Select(c.column), quill::kLongInt).integer, c.longValue);
    EXPECT_NEAR(IntoField(Select(c.column), quill::kReal).number, c.real, 1e-9);
    // Numbers as text: the driver's own text form, every digit kept.
    const std::string text = RawText(Select(c.column));
    EXPECT_EQ(IntoArray(Select(c.column), quill::kTextArray).bytes, text);
    EXPECT_EQ(IntoArray(Select(c.column), quill::kStringArray).bytes, text);
    EXPECT_EQ(IntoField(Select(c.column), quill::kAlpha, 80).bytes, text);
    EXPECT_EQ(IntoVariable(Select(c.column), Value::Text("")).bytes, text);
    // No date comes from a number.
    const Value d = IntoArray(Select(c.column), quill::kDateArray);
    EXPECT_EQ(d.date.year, 0);
  }
}

TEST_P(ColumnTypes, WideDecimalAsTextKeepsEveryDigit) {
  const std::string text = RawText(Select("c_bigdec"));
  ASSERT_GT(text.size(), 11u);  // more than the 11 characters of a 12-byte buffer
  EXPECT_EQ(IntoArray(Select("c_bigdec"), quill::kTextArray).bytes, text);
  EXPECT_EQ(IntoVariable(Select("c_bigdec"), Value::String("", 255)).bytes, text);
}

// Numbers other than 0 and 1 into a bit are the driver's to convert; the bit
// column itself and 0/1 values are not.
TEST_P(ColumnTypes, BitColumnIntoBooleans) {
  EXPECT_EQ(IntoArray("SELECT c_int - 41 FROM qt_types WHERE id = 1", quill::kBooleanArray).integer, 1);
  EXPECT_EQ(IntoArray("SELECT c_int - 42 FROM qt_types WHERE id = 1", quill::kBooleanArray).integer, 0);
  EXPECT_EQ(IntoArray(Select("c_bit"), quill::kBooleanArray).integer, 1);
  EXPECT_EQ(IntoVariable(Select("c_bit"), Value::Boolean(false)).integer, 1);
  EXPECT_EQ(IntoField(Select("c_bit"), quill::kBoolean).integer, 1);
}

TEST_P(ColumnTypes, CharacterColumnsIntoTextTargets) {
  EXPECT_EQ(IntoArray(Select("c_vc"), quill::kStringArray).bytes, "hello");
  EXPECT_EQ(IntoArray(Select("c_vc"), quill::kTextArray).bytes, "hello");
  EXPECT_EQ(IntoArray(Select("c_text"), quill::kTextArray).bytes, "a long text value");
  EXPECT_EQ(IntoArray(Select("c_text"), quill::kStringArray, 6).bytes, "a long");  // element width
  EXPECT_EQ(IntoVariable(Select("c_vc"), Value::String("", 3)).bytes, "hel");  // string width
  EXPECT_EQ(IntoVariable(Select("c_text"), Value::Text("")).bytes, "a long text value");
  EXPECT_EQ(IntoField(Select("c_text"), quill::kText).bytes, "a long text value");
  EXPECT_EQ(IntoField(Select("c_vc"), quill::kAlpha, 80).bytes, "hello");
  // CHAR(10) comes as the driver pads it.
  EXPECT_EQ(IntoArray(Select("c_char"), quill::kTextArray).bytes, RawText(Select("c_char")));
  // Character data never gives a date or a time.
  EXPECT_EQ(IntoArray(Select("c_vc"), quill::kDateArray).date.year, 0);
  EXPECT_EQ(IntoVariable(Select("c_vc"), Value::Time(5)).integer, 0);
  EXPECT_EQ(IntoArray(Select("c_vc"), quill::kRealArray).number, 0.0);
  EXPECT_EQ(IntoArray(Select("c_vc"), quill::kLongIntArray).integer, 0);
  EXPECT_EQ(IntoArray(Select("c_vc"), quill::kBooleanArray).integer, 0);
}

TEST_P(ColumnTypes, CharacterDataRulesForNumbersAndBooleans) {
  struct Case {
    const char* text;
    std::int32_t longValue;
    double real;
  } cases[] = {{"0042abc", 42, 42.0},     {"-5", -5, -5.0},        {"-12.5", -12, -12.5},
               {"12.5", 12, 12.5},         {"1.2.3", 1, 0.0},       {"+7", 7, 7.0},
               {"abc", 0, 0.0},            {"", 0, 0.0},
               {"1234567890123456789012345678901", 0, 1234567890123456789012345678901.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string sql = "SELECT c_vc FROM qt_types WHERE id = 1";
    Sql(std::string("UPDATE qt_types SET c_vc = '") + c.text + "' WHERE id = 1");
    EXPECT_EQ(IntoArray(sql, quill::kLongIntArray).integer, c.longValue);
    EXPECT_EQ(IntoArray(sql, quill::kIntegerArray).integer, std::int16_t(c.longValue));
    EXPECT_EQ(IntoVariable(sql, Value::Long(99)).integer, c.longValue);
    EXPECT_NEAR(IntoArray(sql, quill::kRealArray).number, c.real, std::fabs(c.real) * 1e-12);
  }
  Sql("UPDATE qt_types SET c_vc = '1yes' WHERE id = 1");
  EXPECT_EQ(IntoArray(Select("c_vc"), quill::kBooleanArray).integer, 1);
  Sql("UPDATE qt_types SET c_vc = 'true' WHERE id = 1");
  EXPECT_EQ(IntoArray(Select("c_vc"), quill::kBooleanArray).integer, 0);
}

TEST_P(ColumnTypes, DatesTimesAndTimestamps) {
  const Value d = IntoArray(Select("c_date"), quill::kDateArray);
  EXPECT_EQ(d.date.year, 1999);
  EXPECT_EQ(d.date.month, 12);
  EXPECT_EQ(d.date.day, 31);
  const Value dv = IntoVariable(Select("c_date"), Value::Date(2000, 1, 1));
  EXPECT_EQ(dv.date.year, 1999);
  EXPECT_EQ(IntoField(Select("c_date"), quill::kDate).date.day, 31);
  EXPECT_EQ(IntoArray(Select("c_date"), quill::kTextArray).bytes, "1999-12-31");
  // A date as characters into a long integer: its leading digits.
  EXPECT_EQ(IntoArray(Select("c_date"), quill::kLongIntArray).integer, 1999);

  EXPECT_EQ(IntoVariable(Select("c_time"), Value::Time(0)).integer, 13 * 3600 + 14 * 60 + 15);
  EXPECT_EQ(IntoField(Select("c_time"), quill::kTime).integer, 13 * 3600 + 14 * 60 + 15);
  EXPECT_EQ(IntoArray(Select("c_time"), quill::kTextArray).bytes.substr(0, 8), "13:14:15");

  // A timestamp gives the date to dates and the seconds of its time to numbers.
  const Value td = IntoArray(Select("c_ts"), quill::kDateArray);
  EXPECT_EQ(td.date.year, 2024);
  EXPECT_EQ(td.date.month, 2);
  EXPECT_EQ(td.date.day, 29);
  EXPECT_EQ(IntoArray(Select("c_ts"), quill::kLongIntArray).integer, 3723);
  EXPECT_EQ(IntoArray(Select("c_ts"), quill::kIntegerArray).integer, 3723);
  EXPECT_EQ(IntoArray(Select("c_ts"), quill::kRealArray).number, 3723.0);
  EXPECT_EQ(IntoVariable(Select("c_ts"), Value::Time(0)).integer, 3723);
  EXPECT_EQ(IntoVariable(Select("c_ts"), Value::Long(0)).integer, 3723);
  EXPECT_EQ(IntoField(Select("c_ts"), quill::kDate).date.year, 2024);
  // As text with its fractional seconds, nothing cut.
  const std::string text = RawText(Select("c_ts"));
  EXPECT_NE(text.find(".123456"), std::string::npos) << text;
  EXPECT_EQ(IntoArray(Select("c_ts"), quill::kTextArray).bytes, text);
}

TEST_P(ColumnTypes, NullIntoEveryKind) {
  const char* columns[] = {"c_int", "c_dbl", "c_dec", "c_bit", "c_vc", "c_text", "c_date", "c_time",
                           "c_ts"};
  for (const char* column : columns) {
    SCOPED_TRACE(column);
    const std::string sql = Select(column, 2);
    EXPECT_EQ(IntoArray(sql, quill::kRealArray).number, 0.0);
    EXPECT_EQ(IntoArray(sql, quill::kLongIntArray).integer, 0);
    EXPECT_EQ(IntoArray(sql, quill::kIntegerArray).integer, 0);
    EXPECT_EQ(IntoArray(sql, quill::kBooleanArray).integer, 0);
    EXPECT_EQ(IntoArray(sql, quill::kDateArray).date.year, 0);
    EXPECT_EQ(IntoArray(sql, quill::kTextArray).bytes, "");
    EXPECT_EQ(IntoArray(sql, quill::kStringArray).bytes, "");
    EXPECT_EQ(IntoVariable(sql, Value::Real(5)).number, 0.0);
    EXPECT_EQ(IntoVariable(sql, Value::Long(5)).integer, 0);
    EXPECT_EQ(IntoVariable(sql, Value::Time(5)).integer, 0);
    EXPECT_EQ(IntoVariable(sql, Value::Boolean(true)).integer, 0);
    EXPECT_EQ(IntoVariable(sql, Value::Date(2000, 1, 1)).date.year, 0);
    EXPECT_EQ(IntoVariable(sql, Value::Text("old")).bytes, "");
    EXPECT_EQ(IntoVariable(sql, Value::String("old", 40)).bytes, "");
    EXPECT_EQ(IntoField(sql, quill::kAlpha, 20).bytes, "");
    EXPECT_EQ(IntoField(sql, quill::kReal).number, 0.0);
    EXPECT_EQ(IntoField(sql, quill::kDate).date.year, 0);
    EXPECT_EQ(IntoField(sql, quill::kInteger).integer, 0);
  }
  EXPECT_TRUE(errors().empty()) << Errors();
}

TEST_P(ColumnTypes, RemainingPairingsGoThroughCharacters) {
  // A time into a number: the characters of the time, its leading digits.
  EXPECT_EQ(IntoArray(Select("c_time"), quill::kLongIntArray).integer, 13);
  EXPECT_EQ(IntoArray(Select("c_time"), quill::kRealArray).number, 13.0);
  // A date into a time, a time into a date: characters, so nothing.
  EXPECT_EQ(IntoVariable(Select("c_date"), Value::Time(5)).integer, 0);
  EXPECT_EQ(IntoArray(Select("c_time"), quill::kDateArray).date.year, 0);
  // A timestamp into a 16-bit integer field or variable is read as
  // characters (only integer arrays take the seconds): the year.
  EXPECT_EQ(IntoField(Select("c_ts"), quill::kInteger).integer, 2024);
  EXPECT_EQ(IntoField(Select("c_ts"), quill::kTime).integer, 3723);
  EXPECT_EQ(IntoField(Select("c_ts"), quill::kLongInt).integer, 3723);
  EXPECT_EQ(IntoField(Select("c_ts"), quill::kReal).number, 3723.0);
  // Numbers into a boolean field, a time (characters, which give no time)
  // and an alpha field.
  EXPECT_EQ(IntoField(Select("c_int"), quill::kBoolean).integer, 1);
  EXPECT_EQ(IntoVariable(Select("c_int"), Value::Time(5)).integer, 0);
  EXPECT_EQ(IntoField(Select("c_dec"), quill::kAlpha, 80).bytes, RawText(Select("c_dec")));
}

TEST_P(ColumnTypes, BinaryColumnsIntoBlocksTextsAndNulls) {
  DropTable("qt_types_bin");
  Sql("CREATE TABLE qt_types_bin (id INTEGER, b " + BinaryType() + ")");
  Sql("INSERT INTO qt_types_bin (id) VALUES (1)");
  const std::string bytes = IsPostgres() ? "decode('0A0B0C', 'hex')" : "X'0A0B0C'";
  Sql("INSERT INTO qt_types_bin VALUES (2, " + bytes + ")");
  const std::string nullSql = "SELECT b FROM qt_types_bin WHERE id = 1";
  const std::string rawSql = "SELECT b FROM qt_types_bin WHERE id = 2";
  const auto intoField = [&](const std::string& sql, quill::ValueKind kind) {
    const int t = host().CreateTable("B" + std::to_string(kind) + std::to_string(sql.size()),
                                     {{"F", kind}});
    EXPECT_EQ(SelectInto(cnx(), sql, -1, {"[" + host().TableName(t) + "]F"}), 1) << Errors();
    const std::vector<int> selection = host().Selection(t);
    EXPECT_EQ(selection.size(), 1u);
    return selection.empty() ? Value{} : host().RecordField(t, selection[0], 1);
  };
  // NULL gives no block to blocks and pictures, the empty value elsewhere.
  EXPECT_EQ(IntoVariable(nullSql, Value::Block("old", quill::kBlockVar)).bytes, "");
  EXPECT_EQ(intoField(nullSql, quill::kPicture).bytes, "");
  EXPECT_EQ(intoField(nullSql, quill::kRawBlock).bytes, "");
  EXPECT_EQ(intoField(nullSql, quill::kText).bytes, "");
  EXPECT_EQ(intoField(nullSql, quill::kBoolean).integer, 0);
  EXPECT_EQ(intoField(nullSql, quill::kLongInt).integer, 0);
  EXPECT_EQ(intoField(nullSql, quill::kTime).integer, 0);
  EXPECT_EQ(IntoArray(nullSql, quill::kTextArray).bytes, "");
  // Bytes without the picture header are the value whole.
  EXPECT_EQ(IntoVariable(rawSql, Value::Block("old", quill::kBlockVar)).bytes, "\x0A\x0B\x0C");
  // Into a text target a binary column comes as the driver's characters.
  EXPECT_EQ(IntoArray(rawSql, quill::kTextArray).bytes, RawText(rawSql));
  EXPECT_TRUE(errors().empty()) << Errors();
  DropTable("qt_types_bin");
}

// Characters never make a block: a character column into a block variable
// leaves it empty, never with its old contents.
TEST_P(ColumnTypes, CharacterColumnsIntoBlockVariablesGiveAnEmptyBlock) {
  for (quill::ValueKind kind : {quill::kRawBlock, quill::kBlockVar}) {
    SCOPED_TRACE(kind);
    for (const char* column : {"c_vc", "c_text"}) {
      SCOPED_TRACE(column);
      const Value selected = IntoVariable(Select(column), Value::Block("old bytes", kind));
      EXPECT_EQ(selected.kind, kind);
      EXPECT_EQ(selected.bytes, "");

      host().SetVariable("vB", Value::Block("old bytes", kind));
      const std::int32_t st = Statement();
      ASSERT_EQ(CallValue("QL_ExecDirect", {std::int64_t(st), Select(column)}), 1) << Errors();
      ASSERT_EQ(CallValue("QL_BindColumn", {std::int64_t(st), std::int64_t(1), std::string("vB")}),
                1)
          << Errors();
      EXPECT_EQ(CallValue("QL_Fetch", {std::int64_t(st)}), 1) << Errors();
      const Value fetched = host().GetVariable("vB");
      EXPECT_EQ(fetched.kind, kind);
      EXPECT_EQ(fetched.bytes, "");
      Call("QL_FreeStatement", {std::int64_t(st)});
    }
  }
  EXPECT_EQ(IntoField(Select("c_vc"), quill::kRawBlock).bytes, "");
  EXPECT_TRUE(errors().empty()) << Errors();
}

TEST_P(ColumnTypes, LongTextIsCutToTheRoomOfTheTarget) {
  std::string big(40000, 'x');
  for (size_t i = 0; i < big.size(); i += 100) big[i] = 'y';
  Sql("UPDATE qt_types SET c_text = '" + big + "' WHERE id = 1");
  // A long character column arrives in one piece of at most 32760 bytes.
  EXPECT_EQ(IntoArray(Select("c_text"), quill::kTextArray).bytes, big.substr(0, 32760));
  EXPECT_EQ(IntoField(Select("c_text"), quill::kAlpha, 80).bytes, big.substr(0, 80));
  EXPECT_EQ(IntoVariable(Select("c_text"), Value::String("", 255)).bytes, big.substr(0, 255));
  EXPECT_EQ(IntoArray(Select("c_text"), quill::kStringArray, 255).bytes, big.substr(0, 255));
}

TEST_P(ColumnTypes, DateFieldsAsTextKeepTheOdbcFormInEveryDateOrder) {
  // A date field sent as text goes as year-month-day whatever the DateOrder.
  struct Case {
    const char* order;
    const char* text;
  } cases[] = {{"MDY", "1999-12-31"}, {"DMY", "1999-12-31"}, {"YMD", "1999-12-31"},
               {"YDM", "1999-12-31"}, {"MYD", "1999-12-31"}, {"DYM", "1999-12-31"}};
  DropTable("qt_dates");
  Sql("CREATE TABLE qt_dates (k INTEGER, v VARCHAR(40))");
  const int t = host().CreateTable("Dates", {{"D", quill::kDate}});
  ASSERT_TRUE(host().CreateRecord(t));
  host().SetField(t, 1, Value::Date(1999, 12, 31));
  ASSERT_TRUE(host().SaveRecord(t));
  ASSERT_TRUE(host().GotoRecord(t, 1));
  const std::int32_t st = Statement();
  ASSERT_EQ(CallValue("QL_Prepare", {std::int64_t(st), std::string("INSERT INTO qt_dates VALUES (1, ?)")}), 1);
  ASSERT_EQ(CallValue("QL_BindParameter", {std::int64_t(st), std::int64_t(1), std::string("[Dates]D"),
                                           std::int64_t(1), std::int64_t(0)}),
            1)
      << Errors();
  for (const Case& c : cases) {
    Call("QL_SetOption", {std::int64_t(1), std::string(c.order)});
    EXPECT_EQ(Call("QL_GetOption", {std::int64_t(1)}).text, c.order);
    ASSERT_EQ(CallValue("QL_Execute", {std::int64_t(st)}), 1) << Errors();
    EXPECT_EQ(RawText("SELECT v FROM qt_dates"), c.text) << c.order;
    Sql("DELETE FROM qt_dates");
  }
  Call("QL_SetOption", {std::int64_t(1), std::string("MDY")});
  Call("QL_FreeStatement", {std::int64_t(st)});
  DropTable("qt_dates");
}

INSTANTIATE_TEST_SUITE_P(AllDrivers, ColumnTypes, quilltest::AllDrivers(),
                         quilltest::DriverParamName);

}  // namespace
}  // namespace transfertest
