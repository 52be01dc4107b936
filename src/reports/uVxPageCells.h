// The views of a prepared page as the cells of a grid or a table: what the
// exports that show a view as one cell (XLSX, RTF, DOCX) print where
// several views share a cell.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/uVxReport.h"

namespace wyv {

// The view's text as one string: its lines joined by sep, except where
// the layout broke a word (nothing between) and where the text itself
// broke the line ("\n"); an HTML view's whole text, its lines joined by
// "\n".
std::string VxViewText(const TVxPrintedView& v, std::string_view sep);
// True when the view prints something: a picture, a number, a text.
bool VxViewPrints(const TVxPrintedView& v);

// What views printed at one place show as one cell, in print order.
//  - A view without text, number or picture shows nothing where another
//    view of the cell shows something; when none does, the cell is the
//    first view's, blank and formatted.
//  - Two or more views with text make one wrapping text cell: their texts
//    joined by "\n" in print order (a number by its printed text), in the
//    first one's format.
struct TVxCellContent {
  const TVxPrintedView* Format = nullptr;  // null: no text cell (pictures only)
  std::vector<const TVxPrintedView*> Texts;
  std::vector<const TVxPrintedView*> Pictures;
  bool Joined() const { return Texts.size() > 1; }
  // A single number view: written as its number.
  bool IsNumber() const { return Texts.size() == 1 && Texts[0]->IsNumber; }
  // A single view whose text reads as a number: kept on one line.
  bool WholeNumber() const { return Texts.size() == 1 && Texts[0]->NumberText; }
  // The cell's text: each view's VxViewText(sep), joined by "\n".
  std::string Text(std::string_view sep) const;
  // The height of the lines the texts show, in their fonts, pixels.
  double LinesHeight() const;
};
TVxCellContent VxCellOf(const std::vector<const TVxPrintedView*>& views);

// A printed line of a page (the views of one top) as a table row: cells
// left to right from the page's left margin with the views' widths, an
// empty cell for a gap between views, one cell for views sharing a left
// edge (an HTML view by its own box). A view that prints nothing gives
// way to the views it overlaps; of two overlapping views that print, the
// first ends where the second starts, or, where that would leave it less
// than half its width, both share one cell.
struct TVxRowCell {
  double Left = 0, Width = 0;  // pixels from the left margin
  TVxCellContent Content;      // a gap: no format, no pictures
  bool Gap() const { return !Content.Format && Content.Pictures.empty(); }
};
struct TVxTableRow {
  // Pixels: the tallest view's, or the distance to the next row's top
  // where that is less, but never less than the lines of its texts.
  double Height = 0;
  std::vector<TVxRowCell> Cells;
};
// The rows of the page's views that keep (all when none is given).
std::vector<TVxTableRow> VxTableRows(const TVxPreparedPage& p,
                                     const std::function<bool(const TVxPrintedView&)>& keep = nullptr);

}  // namespace wyv
