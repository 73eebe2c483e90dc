// The name part of the command-name list's items, as QL_CommandSupport gives
// it and the trace shows it.
#include <gtest/gtest.h>

#include <string>

#include "odbc/driver_info.h"

namespace quilltest {
namespace {

struct CutCase {
  const char* item;
  const char* name;
};

class CutCommandNameTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutCommandNameTest, KeepsTheNameBeforeTheKinds) {
  const std::string item = GetParam().item;
  quill::Byte counted[256];
  counted[0] = quill::Byte(item.size());
  item.copy(reinterpret_cast<char*>(counted + 1), item.size());
  quill::CutCommandName(counted);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(counted + 1), counted[0]), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Items, CutCommandNameTest,
    ::testing::Values(CutCase{"QL_Fetch(L):L", "QL_Fetch"},
                      CutCase{"QL_Disconnect(L)", "QL_Disconnect"},
                      CutCase{"QL_LoadOdbc():L", "QL_LoadOdbc"},
                      CutCase{"QL_Name:L", "QL_Name"},          // no "(": cut at ":"
                      CutCase{"QL_Name", "QL_Name"},            // neither: whole
                      CutCase{"(L):L", "(L)"},                  // "(" first: cut at ":"
                      CutCase{"(L)", "(L)"},                    // "(" first, no ":": whole
                      CutCase{":L", ":L"},                      // ":" first: whole
                      CutCase{"Q(a:b)", "Q"},                   // the first "(" wins
                      CutCase{"", ""}));

}  // namespace
}  // namespace quilltest
