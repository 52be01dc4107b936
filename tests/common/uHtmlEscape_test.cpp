/*
 * Runs each text through both the returning and the appending escape function and expects the same
 * result: markup characters become entities, while plain text and UTF-8 characters pass unchanged.
 */
#include "common/uHtmlEscape.h"

#include <gtest/gtest.h>

namespace {

TEST(HtmlEscape, WritesTheFiveMarkupCharactersAsEntities) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"plain text 1,234.50", "plain text 1,234.50"},
      {"<b>&", "&lt;b&gt;&amp;"},
      {"a \"quoted\" 'word'", "a &quot;quoted&quot; &#39;word&#39;"},
      {"&amp;", "&amp;amp;"},  // an entity in the data is data, not mark-up
      {"caf\xc3\xa9 <\xe6\xbc\xa2>", "caf\xc3\xa9 &lt;\xe6\xbc\xa2&gt;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wyv::HtmlEscape(c.in), c.out) << c.in;
    // Text already in the target must stay in front of what is appended.
    std::string appended = "x";
    wyv::AppendHtmlEscaped(appended, c.in);
    EXPECT_EQ(appended, std::string("x") + c.out) << c.in;
  }
}

}  // namespace
