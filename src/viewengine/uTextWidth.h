// Pixel width of a text as a screen would draw it, for the HTML and grid
// output modes, which wrap cell texts to their column widths. No font files
// or canvas are read: the width comes from one small table of advances per
// character class, so the widths are approximate but stable on every machine,
// and the wrapping they give is what tests check. Stateless; any thread.
#pragma once
#include <string_view>

namespace wyv {

// Width in pixels of utf8 drawn in fontName at sizePt points on a 96 dpi
// screen: the sum of the characters' advances (in thousandths of an em,
// table below) times sizePt * 96 / 72 / 1000, and a tenth more when bold,
// rounded to the nearest pixel once for the whole text. A sizePt of 0 or
// less answers 0; invalid UTF-8 counts one "other" character per bad byte.
//
// Proportional faces (every face not named below):
//   class      characters                                   advance
//   control    below U+0020, U+007F, combining U+0300-036F      0
//   narrow     i j l I | ! . , : ; ' `                         273
//   space      U+0020, U+00A0                                  313
//   semi       f r t ( ) [ ] { } / \ - "                       385
//   regular    other a-z, 0-9, other ASCII punctuation         556
//   capital    A-Z except I M W                                650
//   wide       m w M W @ % &                                   833
//   full       East Asian wide and full-width forms           1000
//   other      every other code point                          600
// Fixed-pitch faces (name holding "courier", "consolas", "lucida console",
// "mono" or "fixedsys", without case): 600 for every character above the
// control class, which stays 0.
int TextWidthPx(std::string_view utf8, std::string_view fontName, int sizePt, bool bold);

}  // namespace wyv
