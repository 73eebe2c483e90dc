// The command table against string list 11760, from which the host learns the
// commands: the same name, argument kinds and result kind for every selector,
// so that the host builds exactly the argument storage the table decodes.
#include <gtest/gtest.h>

#include <string>

#include "entry/command_table.h"
#include "fixtures/in_process_plugin.h"
#include "toolbox/resources.h"

namespace quilltest {
namespace {

class CommandTable : public InProcessPlugin {
 protected:
  void SetUp() override { Start(); }
};

TEST_F(CommandTable, EverySelectorMatchesItsCommandListItem) {
  for (std::int32_t selector = 1; selector <= 78; ++selector) {
    SCOPED_TRACE(selector);
    tb::Byte item[256];
    tb::GetIndString(item, 11760, static_cast<std::int16_t>(selector));
    std::string text = quill::CountedToString(item);
    std::size_t open = text.find('(');
    std::size_t close = text.find(')');
    ASSERT_NE(open, std::string::npos) << text;
    ASSERT_NE(close, std::string::npos) << text;
    const quill::CommandDecoding* d = quill::FindCommandDecoding(selector);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(text.substr(0, open), d->name);
    EXPECT_EQ(text.substr(open + 1, close - open - 1), d->kinds);
    std::string result = text.substr(close + 1);
    EXPECT_EQ(result, d->result ? std::string(":") + d->result : std::string()) << text;
  }
  EXPECT_EQ(quill::FindCommandDecoding(0), nullptr);
  EXPECT_EQ(quill::FindCommandDecoding(79), nullptr);
}

}  // namespace
}  // namespace quilltest
