// Parameters sent at execution by kind of host object: picture variables and
// raw data block fields with their picture header, date fields as text, times
// natively, a prepared SELECT executed once per key, and variables whose kind
// changed after they were bound.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "transfer_fixture.h"

namespace transfertest {
namespace {

class ParameterKinds : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    st_ = Statement();
    ASSERT_GT(st_, 1000) << Errors();
  }
  void TearDown() override {
    if (st_ > 1000) Call("QL_FreeStatement", {std::int64_t(st_)});
    DropTable("qt_pk");
    TransferTest::TearDown();
  }

  std::int32_t Prepare(const std::string& sql) {
    return CallValue("QL_Prepare", {std::int64_t(st_), sql});
  }
  std::int32_t BindParam(std::int64_t n, const std::string& name, std::int64_t native) {
    return CallValue("QL_BindParameter", {std::int64_t(st_), n, name, std::int64_t(1), native});
  }
  std::int32_t BindColumn(std::int64_t n, const std::string& name) {
    return CallValue("QL_BindColumn", {std::int64_t(st_), n, name});
  }
  std::int32_t Execute() { return CallValue("QL_Execute", {std::int64_t(st_)}); }
  std::int32_t Fetch() { return CallValue("QL_Fetch", {std::int64_t(st_)}); }

  std::string RawText(const std::string& sql) {
    std::optional<std::string> v = db().scalar(sql);
    return v ? *v : std::string("<null>");
  }
  std::string HexOf(const std::string& column) {
    if (IsPostgres()) return RawText("SELECT upper(encode(" + column + ", 'hex')) FROM qt_pk");
    return RawText("SELECT hex(" + column + ") FROM qt_pk");
  }
  // A new table qt_pk (v <type>) and the statement prepared to insert into it.
  void PrepareInsert(const std::string& columnType) {
    DropTable("qt_pk");
    Sql("CREATE TABLE qt_pk (v " + columnType + ")");
    ASSERT_EQ(Prepare("INSERT INTO qt_pk VALUES (?)"), 1) << Errors();
  }

  std::int32_t st_ = 0;
};

std::string Bytes(int n) {
  std::string s(std::size_t(n), '\0');
  for (int i = 0; i < n; ++i) s[std::size_t(i)] = char((i * 11 + 5) & 0xFF);
  return s;
}

std::string Hex(const std::string& bytes) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The picture header of a value of `size` bytes as this platform writes it.
std::string HeaderHex(std::uint32_t size) {
  std::string header(8, '\0');
  const std::uint32_t length = size + 6, signature = 0x50494331;
  std::memcpy(header.data(), &length, 4);
  std::memcpy(header.data() + 4, &signature, 4);
  return Hex(header);
}

// A block parameter sends the picture header, then the bytes; reading the
// column back gives the bytes. `set` gives the bound object its value.
struct BlockCase {
  const char* label;
  const char* name;
  std::function<void(hostsim::Host&, const std::string&)> set;
};

class BlockParameters : public ParameterKinds {
 protected:
  void SendBlocks(const BlockCase& c) {
    for (int size : {40, 5000, 32752}) {
      for (std::int64_t native : {0, 1}) {
        SCOPED_TRACE(std::string(c.label) + " of " + std::to_string(size) +
                     (native ? " native" : " as text"));
        const std::string data = Bytes(size);
        c.set(host(), data);
        PrepareInsert(BinaryType());
        ASSERT_EQ(BindParam(1, c.name, native), 1) << Errors();
        ASSERT_EQ(Execute(), 1) << Errors();
        EXPECT_TRUE(SameBytes(HexOf("v"), HeaderHex(std::uint32_t(size)) + Hex(data)));
        host().SetVariable("vBack", Value::Picture(""));
        EXPECT_EQ(SelectInto(cnx(), "SELECT v FROM qt_pk", -1, {"vBack"}), 1) << Errors();
        EXPECT_TRUE(SameBytes(host().GetVariable("vBack").bytes, data));
        EXPECT_TRUE(errors().empty()) << Errors();
        ClearErrors();
      }
    }
  }
};

TEST_P(BlockParameters, PictureVariablesGoWithTheirHeader) {
  const BlockCase cases[] = {
      {"picture variable", "vPic",
       [](hostsim::Host& h, const std::string& b) { h.SetVariable("vPic", Value::Picture(b)); }},
      {"block variable", "vBlock",
       [](hostsim::Host& h, const std::string& b) {
         h.SetVariable("vBlock", Value::Block(b, quill::kBlockVar));
       }},
  };
  for (const BlockCase& c : cases) SendBlocks(c);
}

TEST_P(BlockParameters, RawDataFieldsGoWithTheirHeader) {
  const int t = host().CreateTable("Blobs", {{"Raw", quill::kRawBlock}, {"Pic", quill::kPicture}});
  ASSERT_TRUE(host().CreateRecord(t));
  const BlockCase cases[] = {
      {"raw data field", "[Blobs]Raw",
       [t](hostsim::Host& h, const std::string& b) { h.SetField(t, 1, Value::Block(b)); }},
      {"picture field", "[Blobs]Pic",
       [t](hostsim::Host& h, const std::string& b) { h.SetField(t, 2, Value::Picture(b)); }},
  };
  for (const BlockCase& c : cases) SendBlocks(c);
}

// A date field goes as text in the ODBC form, whatever the date order, so
// that DATE columns take it as they take date variables.
TEST_P(ParameterKinds, DateFieldsAsTextUseTheOdbcForm) {
  const int t = host().CreateTable("Days", {{"D", quill::kDate}});
  ASSERT_TRUE(host().CreateRecord(t));
  struct Case {
    int year, month, day;
    const char* text;
  } dates[] = {{1999, 1, 5, "1999-01-05"}, {2024, 12, 31, "2024-12-31"}};
  for (const char* order : {"MDY", "DMY", "YMD"}) {
    Call("QL_SetOption", {std::int64_t(1), std::string(order)});
    for (const Case& d : dates) {
      for (const char* type : {"DATE", "VARCHAR(40)"}) {
        SCOPED_TRACE(std::string(order) + " " + d.text + " into " + type);
        host().SetField(t, 1, Value::Date(d.year, d.month, d.day));
        PrepareInsert(type);
        ASSERT_EQ(BindParam(1, "[Days]D", 0), 1) << Errors();
        ASSERT_EQ(Execute(), 1) << Errors();
        EXPECT_EQ(RawText("SELECT v FROM qt_pk").substr(0, std::strlen(d.text)), d.text);
        host().SetVariable("vBack", Value::Date(0, 0, 0));
        if (std::string(type) == "DATE") {
          EXPECT_EQ(SelectInto(cnx(), "SELECT v FROM qt_pk", -1, {"vBack"}), 1) << Errors();
          const Value back = host().GetVariable("vBack");
          EXPECT_EQ(back.date.year, d.year);
          EXPECT_EQ(back.date.month, d.month);
          EXPECT_EQ(back.date.day, d.day);
        }
      }
    }
  }
  // The empty date is still NULL.
  host().SetField(t, 1, Value::Date(0, 0, 0));
  PrepareInsert("DATE");
  ASSERT_EQ(BindParam(1, "[Days]D", 0), 1) << Errors();
  ASSERT_EQ(Execute(), 1) << Errors();
  EXPECT_EQ(RawText("SELECT v FROM qt_pk"), "<null>");
  Call("QL_SetOption", {std::int64_t(1), std::string("MDY")});
  EXPECT_TRUE(errors().empty()) << Errors();
}

// A time sent natively keeps its seconds: hours, minutes and seconds reach a
// TIME column and come back unchanged. Sent as text it does the same.
// MariaDB Connector/ODBC 3.1 refuses binary C types sent at execution, times
// as numbers and dates: there the native execution is refused with a report.
TEST_P(ParameterKinds, TimesKeepTheirSecondsNativelyAndAsText) {
  const int t = host().CreateTable("Clock", {{"T", quill::kTime}});
  ASSERT_TRUE(host().CreateRecord(t));
  struct Case {
    std::int32_t seconds;
    const char* text;
  } times[] = {{10 * 3600 + 20 * 60 + 30, "10:20:30"}, {0, "00:00:00"}, {59, "00:00:59"},
               {23 * 3600 + 59 * 60 + 59, "23:59:59"}, {3723, "01:02:03"}};
  for (std::int64_t native : {1, 0}) {
    for (const char* name : {"vTime", "[Clock]T"}) {
      for (const Case& c : times) {
        SCOPED_TRACE(std::string(name) + " " + c.text + (native ? " native" : " as text"));
        host().SetVariable("vTime", Value::Time(c.seconds));
        host().SetField(t, 1, Value::Time(c.seconds));
        PrepareInsert("TIME");
        ASSERT_EQ(BindParam(1, name, native), 1) << Errors();
        if (native && IsMariaDb()) {
          EXPECT_EQ(Execute(), -1);
          EXPECT_EQ(errors().size(), 1u) << Errors();
          EXPECT_EQ(RawText("SELECT COUNT(*) FROM qt_pk"), "0");
          ClearErrors();
          continue;
        }
        ASSERT_EQ(Execute(), 1) << Errors();
        EXPECT_EQ(RawText("SELECT v FROM qt_pk").substr(0, 8), c.text);
        host().SetVariable("vBack", Value::Time(-1));
        EXPECT_EQ(SelectInto(cnx(), "SELECT v FROM qt_pk", -1, {"vBack"}), 1) << Errors();
        EXPECT_EQ(host().GetVariable("vBack").integer, c.seconds);
        EXPECT_TRUE(errors().empty()) << Errors();
        ClearErrors();
      }
    }
  }
}

// Prepare once, execute per key: every execution after the first finds the
// cursor of the previous one open, whether its rows were all read or not.
TEST_P(ParameterKinds, PreparedSelectRunsOncePerKey) {
  DropTable("qt_pk");
  Sql("CREATE TABLE qt_pk (k INTEGER, v VARCHAR(20))");
  for (int k = 1; k <= 4; ++k)
    for (int r = 1; r <= 2; ++r)
      Sql("INSERT INTO qt_pk VALUES (" + std::to_string(k) + ", 'k" + std::to_string(k) + "r" +
          std::to_string(r) + "')");
  struct Case {
    const char* label;
    int fetches;  // fetches after each execution; 3 reads past the last row
  } cases[] = {{"every row read", 3}, {"one row read", 1}, {"nothing read", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Call("QL_FreeStatement", {std::int64_t(st_)});
    st_ = Statement();
    host().DefineArray("aV", quill::kStringArray, 20);
    host().SetVariable("vKey", Value::Long(0));
    ASSERT_EQ(Prepare("SELECT v FROM qt_pk WHERE k = ? ORDER BY v"), 1) << Errors();
    ASSERT_EQ(BindParam(1, "vKey", 0), 1) << Errors();
    ASSERT_EQ(BindColumn(1, "aV"), 1) << Errors();
    std::vector<std::string> expected;
    for (int k = 1; k <= 4; ++k) {
      host().SetVariable("vKey", Value::Long(k));
      ASSERT_EQ(Execute(), 1) << "key " << k << "\n" << Errors();
      for (int f = 1; f <= c.fetches; ++f) {
        EXPECT_EQ(Fetch(), f <= 2 ? 1 : 0) << "key " << k;
        if (f <= 2) expected.push_back("k" + std::to_string(k) + "r" + std::to_string(f));
      }
    }
    const ArrayValue a = host().GetArray("aV");
    ASSERT_EQ(a.count(), std::int32_t(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(a.elements[i + 1].bytes, expected[i]);
    EXPECT_TRUE(errors().empty()) << Errors();
    ClearErrors();
  }
}

// A variable whose kind changed after it was bound is refused when its value
// is sent (error 1007, the execution answers -1), never sent as bytes of
// another kind.
TEST_P(ParameterKinds, VariablesWhoseKindChangedAreRefusedWhenSent) {
  struct Case {
    const char* label;
    Value bound;
    Value now;
    std::int64_t native;
  } cases[] = {
      {"text now real", Value::Text("abc"), Value::Real(1.5), 0},
      {"long now real, native", Value::Long(7), Value::Real(2.5), 1},
      {"real now text, native", Value::Real(2.5), Value::Text("2.5"), 1},
      {"date now long", Value::Date(1999, 1, 5), Value::Long(19990105), 0},
      {"block now text", Value::Block("bytes", quill::kBlockVar), Value::Text("text"), 0},
      {"long now gone", Value::Long(7), Value::Undefined(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClearErrors();
    const bool block = c.bound.kind == quill::kBlockVar;
    PrepareInsert(block ? BinaryType() : "VARCHAR(40)");
    host().SetVariable("vP", c.bound);
    ASSERT_EQ(BindParam(1, "vP", c.native), 1) << Errors();
    if (c.now.kind == quill::kUndefined) {
      host().DeleteVariable("vP");
    } else {
      host().DeleteVariable("vP");
      host().SetVariable("vP", c.now);
    }
    EXPECT_EQ(Execute(), -1);
    EXPECT_TRUE(HasError(c.now.kind == quill::kUndefined ? 1020 : 1007)) << Errors();
    EXPECT_EQ(RawText("SELECT COUNT(*) FROM qt_pk"), "0");
  }
}

INSTANTIATE_TEST_SUITE_P(AllDrivers, ParameterKinds, quilltest::AllDrivers(),
                         quilltest::DriverParamName);
INSTANTIATE_TEST_SUITE_P(AllDrivers, BlockParameters, quilltest::AllDrivers(),
                         quilltest::DriverParamName);

}  // namespace
}  // namespace transfertest
