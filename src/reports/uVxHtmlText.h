// The HTML of HTML views, read through a small subset of our own: text and
// entities; br, p, div, h1-h6, li and tr start lines; b/strong, i/em, u,
// s/strike, font and span set the font; the style items font-size (px),
// font-family, font-weight, color and text-align; td cells in equal-width
// columns; img pictures. Script and style content is dropped, any other tag
// is dropped with its text kept, and no attribute outside the subset is
// read, so nothing of a view's markup but this reaches a printed page.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "reports/uVxReport.h"

namespace wyv {

// A piece of an HTML view: a run of text in one font, a line break inside
// a cell, or a picture.
struct TVxHtmlPiece {
  enum Kind { Run, Break, Image } What = Run;
  std::string Text;  // blanks collapsed
  TVxFont Font;
  std::string Src;               // a picture's src attribute
  double Width = 0, Height = 0;  // a picture's size in pixels; 0 when not given
};

// A line-started block: one cell, or the cells of a table row.
struct TVxHtmlBlock {
  std::string Align = "left";  // left, right, center, block
  std::vector<std::vector<TVxHtmlPiece>> Cells;
  bool Empty() const;
};

// The blocks of the HTML, the text in base's font where no tag sets one.
std::vector<TVxHtmlBlock> HtmlBlocks(std::string_view html, const TVxFont& base);

// The text lines of the HTML (cells joined by two blanks).
std::vector<std::string> HtmlTextLines(std::string_view html);

// A CSS colour ("#rgb", "#rrggbb", "rgb(r, g, b)" or one of the basic
// colour names); false for anything else.
bool HtmlColor(std::string_view s, TColor& out);

}  // namespace wyv
