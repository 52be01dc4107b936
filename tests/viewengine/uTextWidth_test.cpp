#include "viewengine/uTextWidth.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct WidthCase {
  const char* text;
  const char* font;
  int size;
  bool bold;
  int px;
};

// 8 pt at 96 dpi is 32/3 px per em; the expected widths are the table's
// advances summed and rounded once.
TEST(TextWidthPx, SumsClassAdvancesAndRoundsOnce) {
  const WidthCase cases[] = {
      {"", "Tahoma", 8, false, 0},
      {"abc", "Tahoma", 0, false, 0},
      {"W", "Tahoma", 8, false, 9},             // 833 * 32/3000 = 8.89
      {"WWWWW", "Tahoma", 8, false, 44},        // 44.4: one rounding, not five
      {"i", "Tahoma", 8, false, 3},             // 2.91
      {"iiiiiiiiii", "Tahoma", 8, false, 29},   // 29.12
      {"Ab c", "Tahoma", 8, false, 22},         // 650+556+313+556 = 2075 -> 22.13
      {"Ab c", "Tahoma", 8, true, 24},          // a tenth wider: 24.35
      {"Ab c", "Tahoma", 12, false, 33},        // 16 px per em: 33.2
      {"1,234.50", "Tahoma", 8, false, 41},     // 6*556+2*273 = 3882 -> 41.4
      {"mm", "Courier New", 10, false, 16},     // fixed pitch: 2*600 * 40/3000
      {"ii", "DejaVu Sans Mono", 10, false, 16},
      {"\xc3\xa9t\xc3\xa9", "Tahoma", 8, false, 17},  // 600+385+600 = 1585 -> 16.9
      {"\xe6\xbc\xa2\xe5\xad\x97", "Tahoma", 9, false, 24},  // two full-width: 2 em at 12 px
      {"a\tb\xcc\x81", "Tahoma", 8, false, 12},  // tab and combining mark add nothing
      {"\xff", "Tahoma", 8, false, 6},           // a bad byte counts as one other character
  };
  for (const auto& c : cases)
    EXPECT_EQ(wyv::TextWidthPx(c.text, c.font, c.size, c.bold), c.px)
        << '"' << c.text << "\" " << c.font << ' ' << c.size << (c.bold ? " bold" : "");
}

TEST(TextWidthPx, WiderTextNeverMeasuresNarrower) {
  // Wrapping cuts at the last break that fits, which relies on a prefix never
  // being wider than the whole text.
  const std::string text = "Customer name, city. Total~Amount 1,234.50 \xc3\xa9\xe6\xbc\xa2";
  int last = 0;
  for (std::size_t n = 0; n <= text.size(); ++n) {
    int w = wyv::TextWidthPx(std::string_view(text).substr(0, n), "Tahoma", 8, true);
    EXPECT_GE(w, last) << n;
    last = w;
  }
}

}  // namespace
