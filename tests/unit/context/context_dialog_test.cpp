// The host string literals of the definition dialog's copied text.
#include <gtest/gtest.h>

#include <string>

#include "context/context_dialog.h"

namespace quill {
namespace {

// Checks that quotes, backslashes and line breaks are escaped, so text cannot end its literal
// early, while accented letters pass unchanged.
TEST(ContextDialogText, HostStringLiteralsKeepTheirTextInside) {
  struct Case {
    std::string text, literal;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"qt_ctx.id", "\"qt_ctx.id\""},
      {"name <> \"x\"", "\"name <> \\\"x\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"a\"); QL_ContextFree(v", "\"a\\\"); QL_ContextFree(v\""},
      {"line\rbreak\n", "\"line\\rbreak\\n\""},
      {"Chloé", "\"Chloé\""},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(HostStringLiteral(k.text), k.literal) << k.text;
    // The escaped form is the literal without its outer quotes; for empty text, substr(1, 0)
    // leaves nothing.
    EXPECT_EQ(EscapedHostString(k.text), k.literal.substr(1, k.literal.size() - 2)) << k.text;
  }
}

}  // namespace
}  // namespace quill
