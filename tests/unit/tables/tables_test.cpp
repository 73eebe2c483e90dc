// Table creation without a data source: names in SQL text, index names,
// SQL types of host fields, host kinds of SQL types and the structure record
// of host command 167, byte by byte in both layouts.
#include <gtest/gtest.h>

#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "tables/create_host_table.h"
#include "tables/create_sql_table.h"
#include "tables/sql_names.h"
#include "tables/table_dialogs.h"
#include "text/text_buffer.h"
#include "toolbox/memory.h"

namespace quill {
namespace {

// These tests call the table creation functions directly, mostly by walking a local array of
// inputs and expected results, so no driver or connection is needed. Functions that produce SQL
// text append to a text buffer held by an OwnedHandle, and a new buffer for each case makes the
// comparison exact. The structure record is compared with a second one that small helpers build
// from literal offsets, so an error in the tested layout cannot hide in the expectation. Name
// rules come from a helper that sets the quote given by the case and a backslash as escape.
SqlNameRules Rules(const char* quote) {
  SqlNameRules r;
  std::strcpy(r.quote, quote);
  std::strcpy(r.escape, "\\");
  return r;
}

// One name under one quote string, with the form it must be given and the exact text appended to
// the buffer.
struct NameCase {
  std::string name;
  const char* quote;
  SqlNameForm form;
  std::string written;  // empty when refused
};

// A name stays plain when it is an ordinary identifier, accented letters included, and not a
// reserved word. Others are quoted, with the quote character doubled inside: a"b becomes "a""b",
// while a backquote is doubled only when it is the quote itself. A blank or empty quote means
// quoting is unavailable, so such names are refused. Empty names, control characters and malformed
// UTF-8 are refused even with a quote: C3 lacks its second byte, and C0 80 is an overlong form.
TEST(SqlNames, PlainQuotedOrRefused) {
  const NameCase cases[] = {
      {"My_Table", "\"", SqlNameForm::kPlain, "My_Table"},
      {"_x1", "\"", SqlNameForm::kPlain, "_x1"},
      {"Prénom", "\"", SqlNameForm::kPlain, "Prénom"},
      {"1st", "\"", SqlNameForm::kQuoted, "\"1st\""},
      {"Pay-Rate", "\"", SqlNameForm::kQuoted, "\"Pay-Rate\""},
      {"Pay-Rate", "`", SqlNameForm::kQuoted, "`Pay-Rate`"},
      {"Order", "\"", SqlNameForm::kQuoted, "\"Order\""},
      {"select", "`", SqlNameForm::kQuoted, "`select`"},
      {"a\"b", "\"", SqlNameForm::kQuoted, "\"a\"\"b\""},
      {"a`b", "`", SqlNameForm::kQuoted, "`a``b`"},
      {"x); DROP TABLE t; --", "\"", SqlNameForm::kQuoted, "\"x); DROP TABLE t; --\""},
      {"Pay-Rate", " ", SqlNameForm::kRefused, ""},
      {"Pay-Rate", "", SqlNameForm::kRefused, ""},
      {"", "\"", SqlNameForm::kRefused, ""},
      {"a\tb", "\"", SqlNameForm::kRefused, ""},
      {"a\x7F", "\"", SqlNameForm::kRefused, ""},
      {std::string("bad\xC3"), "\"", SqlNameForm::kRefused, ""},
      {std::string("\xC0\x80"), "\"", SqlNameForm::kRefused, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name + " with quote [" + k.quote + "]");
    const SqlNameRules r = Rules(k.quote);
    EXPECT_EQ(ClassifySqlName(k.name, r), k.form);
    tb::OwnedHandle b(NewTextBuffer());
    // The append function must agree with the classification, and a refused name must leave the
    // buffer empty, so no partial name can end up in a statement.
    EXPECT_EQ(AppendSqlName(k.name, r, b.get()), k.form != SqlNameForm::kRefused);
    EXPECT_EQ(std::string(BufView(b.get())), k.written);
  }
}

TEST(SqlNames, ReservedWordsInAnyCase) {
  for (const char* w : {"ORDER", "order", "Date", "user", "END-EXEC", "zone"}) EXPECT_TRUE(IsReservedSqlWord(w)) << w;
  // The whole word must match: ORDERS only begins with a reserved word, and an empty string is not
  // one.
  for (const char* w : {"Name", "Age", "ORDERS", "", "Salary"}) EXPECT_FALSE(IsReservedSqlWord(w)) << w;
}

// `limit` is the longest index name the data source takes; 0 means no limit.
struct IndexCase {
  std::string pattern, table, field;
  int counter, limit;
  std::string expected;
};

// ^T stands for the table, ^C for the field, and the counter goes at the end. An empty template
// acts like ^T_^C. With a limit, each part is cut to (limit - 4) / 2 characters: 20 gives 8, and
// 10 gives 3 even though that template has one fixed character. The sign matters before the
// division: 3 - 4 is negative and means no cut, while -1 / 2 would be 0 in C++. A lone ^ at the
// end is copied.
TEST(SqlNames, IndexNamesFromTheTemplate) {
  const IndexCase cases[] = {
      {"", "My_Table", "Name", 1, 0, "My_Table_Name1"},
      {"^T_^C", "My_Table", "Age", 2, 0, "My_Table_Age2"},
      {"IX_^T_^C", "CUSTOMERS", "LASTNAME", 3, 20, "IX_CUSTOMER_LASTNAME3"},
      {"IX_^T_^C", "CUSTOMERS", "LASTNAME", 3, 21, "IX_CUSTOMER_LASTNAME3"},  // (21 - 4) / 2 = 8
      {"IX_^T_^C", "CUSTOMERS", "LASTNAME", 3, 3, "IX_CUSTOMERS_LASTNAME3"},  // negative: no cut
      {"IX_^T_^C", "CUSTOMERS", "LASTNAME", 3, 4, "IX__3"},                   // part length 0
      {"^T^X^", "AB", "CD", 10, 0, "AB^X^10"},                                // other pairs copied
      {"^C_^T", "ÉtéHiver", "Noël", 1, 10, "Noë_Été1"},                        // 3 characters, not bytes
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.pattern + " " + std::to_string(k.limit));
    tb::OwnedHandle b(NewTextBuffer());
    AppendIndexName(k.pattern, k.table, k.field, k.counter, k.limit, b.get());
    EXPECT_EQ(std::string(BufView(b.get())), k.expected);
  }
}

// ODBC catalog functions read _ and % in a name argument as wildcards, so both need the escape in
// front, and so does the escape character itself.
TEST(SqlNames, SearchPatternsMatchOnlyTheName) {
  tb::OwnedHandle b(NewTextBuffer());
  AppendSearchPattern("qt_a%b\\c", Rules("\""), b.get());
  EXPECT_EQ(std::string(BufView(b.get())), "qt\\_a\\%b\\\\c");
  SqlNameRules none = Rules("\"");
  // With an empty escape string nothing can be escaped, and the name passes through unchanged.
  none.escape[0] = 0;
  tb::OwnedHandle c(NewTextBuffer());
  AppendSearchPattern("qt_a", none, c.get());
  EXPECT_EQ(std::string(BufView(c.get())), "qt_a");
}

// The result is a byte count for a number of characters: in "a€b" two characters take 1 + 3 = 4
// bytes. Asking for more than there is gives the full length.
TEST(SqlNames, Utf8PrefixCountsCharacters) {
  EXPECT_EQ(Utf8PrefixBytes("abc", 2), 2u);
  EXPECT_EQ(Utf8PrefixBytes("éé", 1), 2u);
  EXPECT_EQ(Utf8PrefixBytes("a€b", 2), 4u);
  EXPECT_EQ(Utf8PrefixBytes("ab", 5), 2u);
  EXPECT_EQ(Utf8PrefixBytes("ab", 0), 0u);
}

TEST(CreateSqlTable, SqlTypeOfEachKindAndOption) {
  // A `type` of 0 means that the field gets no SQL type.
  struct Case {
    std::int16_t kind;
    std::int32_t options;
    SQLSMALLINT type;
  };
  // Each option bit leaves out one kind of field: 4 text, 8 pictures, 16 raw blocks. Text with 8 |
  // 16 keeps its type, and kAlpha is unaffected by all five low bits.
  const Case cases[] = {
      {kAlpha, 0, SQL_VARCHAR},       {kReal, 0, SQL_DOUBLE},         {kText, 0, SQL_LONGVARCHAR},
      {kText, 4, 0},                  {kText, 8 | 16, SQL_LONGVARCHAR}, {kPicture, 0, SQL_LONGVARBINARY},
      {kPicture, 8, 0},               {kRawBlock, 0, SQL_LONGVARBINARY}, {kRawBlock, 16, 0},
      {kDate, 0, SQL_TIMESTAMP},      {kTime, 0, SQL_TIMESTAMP},      {kBoolean, 0, SQL_BIT},
      {kInteger, 0, SQL_SMALLINT},    {kLongInt, 0, SQL_INTEGER},     {kRefused, 0, 0},
      {kUndefined, 0, 0},             {kString, 0, 0},                {kAlpha, 31, SQL_VARCHAR},
  };
  for (const auto& k : cases) EXPECT_EQ(SqlTypeForField(k.kind, k.options), k.type) << k.kind << " " << k.options;
}

// Only SQL_LONGVARBINARY depends on the host version: a raw block from 0x0600 on, a picture
// before. Date and time types appear under both their ODBC 2 and ODBC 3 codes, and unknown codes
// such as 1234 fall back to kAlpha.
TEST(CreateHostTable, HostKindOfEachSqlType) {
  struct Case {
    SQLSMALLINT type;
    std::int16_t kind6;  // host version 0x0600
    std::int16_t kind5;  // host version 0x0500
  };
  const Case cases[] = {
      {SQL_CHAR, kAlpha, kAlpha},          {SQL_VARCHAR, kAlpha, kAlpha},
      {SQL_BINARY, kAlpha, kAlpha},        {SQL_VARBINARY, kAlpha, kAlpha},
      {SQL_TIMESTAMP, kAlpha, kAlpha},     {SQL_NUMERIC, kReal, kReal},
      {SQL_DECIMAL, kReal, kReal},         {SQL_FLOAT, kReal, kReal},
      {SQL_REAL, kReal, kReal},            {SQL_BIGINT, kReal, kReal},
      {SQL_DOUBLE, kReal, kReal},          {SQL_LONGVARCHAR, kText, kText},
      {SQL_LONGVARBINARY, kRawBlock, kPicture}, {SQL_DATE, kDate, kDate},
      {SQL_BIT, kBoolean, kBoolean},       {SQL_SMALLINT, kInteger, kInteger},
      {SQL_TINYINT, kInteger, kInteger},   {SQL_INTEGER, kLongInt, kLongInt},
      {SQL_TIME, kTime, kTime},            {SQL_TYPE_DATE, kDate, kDate},
      {SQL_TYPE_TIME, kTime, kTime},       {SQL_TYPE_TIMESTAMP, kAlpha, kAlpha},
      {SQL_WCHAR, kAlpha, kAlpha},         {SQL_WVARCHAR, kAlpha, kAlpha},
      {SQL_WLONGVARCHAR, kText, kText},    {SQL_GUID, kAlpha, kAlpha},
      {-150, kAlpha, kAlpha},              {1234, kAlpha, kAlpha},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(HostKindForSqlType(k.type, 0x0600), k.kind6) << k.type;
    EXPECT_EQ(HostKindForSqlType(k.type, 0x0500), k.kind5) << k.type;
    EXPECT_EQ(HostKindForSqlType(k.type, 0x04FF), k.kind5) << k.type;
  }
}

TEST(CreateHostTable, AttributeWordBitByBit) {
  // Bits 5, 6, 10, 11 set; 13 only when not nullable; every other bit clear.
  EXPECT_EQ(StructureAttributes(true), 0x0C60);
  // The argument tells whether the column is nullable; false adds bit 13, 0x2000, to 0x0C60.
  EXPECT_EQ(StructureAttributes(false), 0x2C60);
}

// Copies the data out of the handle, so the result stays valid when the record later grows and its
// block moves.
std::vector<tb::Byte> Bytes(tb::Handle h) {
  return std::vector<tb::Byte>(*h, *h + tb::GetHandleSize(h));
}

// Writes in the machine's own byte order, unlike the big-endian numbers of resource data. The
// caller must make sure that two bytes exist at `at`.
void Put16(std::vector<tb::Byte>& v, std::size_t at, std::uint16_t x) { std::memcpy(v.data() + at, &x, 2); }

// Builds a length byte followed by the text. `s` must not exceed 255 bytes, or the length would
// not fit.
std::vector<tb::Byte> Counted(const std::string& s) {
  std::vector<tb::Byte> v(s.size() + 1);
  v[0] = tb::Byte(s.size());
  std::memcpy(v.data() + 1, s.data(), s.size());
  return v;
}

// The expected record, built from the layout table by hand.
struct Entry {
  std::string name;  // as written (already cut)
  std::uint8_t kind;
  std::int16_t alpha;
  std::uint16_t attributes;
};
// An empty list still yields room for one entry, 2 + 66 or 2 + 46 bytes, all zero. The zero fill
// also requires the tested code to clear unused name bytes and gaps. In the long layout the second
// entry starts at 2 + 66 = 68, so its kind is at 100 and its attributes at 116.
std::vector<tb::Byte> Expected(bool longLayout, const std::vector<Entry>& entries) {
  const std::size_t size = longLayout ? 66 : 46;
  std::vector<tb::Byte> v(2 + size * std::max<std::size_t>(entries.size(), 1), 0);
  Put16(v, 0, std::uint16_t(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t e = 2 + i * size;
    auto c = Counted(entries[i].name);
    std::memcpy(v.data() + e, c.data(), c.size());
    v[e + (longLayout ? 32 : 16)] = entries[i].kind;
    Put16(v, e + (longLayout ? 34 : 18), std::uint16_t(entries[i].alpha));
    Put16(v, e + (longLayout ? 48 : 30), entries[i].attributes);
  }
  return v;
}

// Appends five entries in each layout, checking the size on the way and the full contents at the
// end.
TEST(CreateHostTable, StructureRecordByteByByteInBothLayouts) {
  const std::string forty = "a_column_name_of_forty_characters_long_x";
  // The short layout has room for 15 name bytes, which would split the é; the cut must drop the
  // whole character and keep 14.
  const std::string accented = std::string(14, 'c') + "\xC3\xA9" + "xyz";  // é at bytes 14-15
  for (std::int16_t version : {std::int16_t(0x0600), std::int16_t(0x0500)}) {
    SCOPED_TRACE(version);
    const bool longLayout = version >= 0x0600;
    const StructureLayout layout = LayoutForHostVersion(version);
    tb::OwnedHandle record(NewStructureRecord(layout));
    ASSERT_NE(record.get(), nullptr);
    EXPECT_EQ(Bytes(record.get()), Expected(longLayout, {})) << "count 0, room for one entry";
    auto c1 = Counted("EMPNO"), c2 = Counted("ENAME"), c3 = Counted(forty), c4 = Counted(accented),
         c5 = Counted("WIDE");
    ASSERT_TRUE(AppendStructureEntry(record.get(), layout, c1.data(), kReal, 4, false));
    // The first entry fills the room reserved at creation, so the size changes only with the
    // second append.
    EXPECT_EQ(tb::GetHandleSize(record.get()), tb::Size(2 + layout.entrySize));
    ASSERT_TRUE(AppendStructureEntry(record.get(), layout, c2.data(), kAlpha, 10, true));
    EXPECT_EQ(tb::GetHandleSize(record.get()), tb::Size(2 + 2 * layout.entrySize));
    ASSERT_TRUE(AppendStructureEntry(record.get(), layout, c3.data(), kLongInt, 10, true));
    ASSERT_TRUE(AppendStructureEntry(record.get(), layout, c4.data(), kDate, 10, false));
    ASSERT_TRUE(AppendStructureEntry(record.get(), layout, c5.data(), kAlpha, 200, true));
    // The length is kept only for kAlpha: the 4 and 10 passed with other kinds become 0, and 200
    // is limited to 80. Names are cut to 31 or 15 bytes, one less than the name field because of
    // the length byte.
    const std::vector<Entry> entries = {
        {"EMPNO", kReal, 0, 0x2C60},
        {"ENAME", kAlpha, 10, 0x0C60},
        {forty.substr(0, longLayout ? 31 : 15), kLongInt, 0, 0x0C60},
        {longLayout ? accented : std::string(14, 'c'), kDate, 0, 0x2C60},
        {"WIDE", kAlpha, 80, 0x0C60},
    };
    EXPECT_EQ(Bytes(record.get()), Expected(longLayout, entries));
  }
}

// Twelve characters fit unchanged; from thirteen on, the first twelve are kept and an ellipsis
// follows.
TEST(TableDialogs, MenuTextsAreCutToTwelveCharacters) {
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"employees", "employees"},
      {"twelve_chars", "twelve_chars"},
      {"thirteen_char", "thirteen_cha\xE2\x80\xA6"},
      {"ééééééééééééé", "éééééééééééé\xE2\x80\xA6"},
  };
  for (const auto& k : cases) {
    auto c = Counted(k.name);
    // Large enough for the longest counted string, a length byte and 255 bytes of text.
    tb::Byte out[256];
    ShortMenuName(c.data(), out);
    // The length byte counts bytes, not characters: twelve é and the three-byte ellipsis make 27.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), k.shown);
  }
}

}  // namespace
}  // namespace quill
