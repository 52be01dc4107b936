#include "reports/uVxPageCells.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace wyv {

std::string VxViewText(const TVxPrintedView& v, std::string_view sep) {
  if (v.Html == TVxPrintedView::HtmlFirst) return v.HtmlText;
  std::string t;
  for (std::size_t i = 0; i < v.Lines.size(); ++i) {
    if (i > 0 && !(i < v.Glued.size() && v.Glued[i])) t += sep;
    t += v.Lines[i];
  }
  return t;
}

std::string TVxCellContent::Text(std::string_view sep) const {
  std::string t;
  for (std::size_t i = 0; i < Texts.size(); ++i) t += (i ? "\n" : "") + VxViewText(*Texts[i], sep);
  return t;
}

TVxCellContent VxCellOf(const std::vector<const TVxPrintedView*>& views) {
  TVxCellContent c;
  const TVxPrintedView* firstText = nullptr;
  for (const TVxPrintedView* v : views) {
    if (v->Html == TVxPrintedView::HtmlRest) continue;
    if (v->What == TVxPrintedView::Picture) {
      c.Pictures.push_back(v);
      continue;
    }
    if (!firstText) firstText = v;
    if (v->IsNumber || !VxViewText(*v, "").empty()) c.Texts.push_back(v);
  }
  if (!c.Texts.empty()) c.Format = c.Texts.front();
  else if (c.Pictures.empty()) c.Format = firstText;
  return c;
}

std::vector<TVxTableRow> VxTableRows(const TVxPreparedPage& p,
                                     const std::function<bool(const TVxPrintedView&)>& keep) {
  auto leftOf = [](const TVxPrintedView& v) { return v.Html == TVxPrintedView::HtmlFirst ? v.HtmlLeft : v.Left; };
  auto widthOf = [](const TVxPrintedView& v) { return v.Html == TVxPrintedView::HtmlFirst ? v.HtmlWidth : v.Width; };
  // Printed lines by top; in each, the views by left edge in print order.
  std::map<long, std::map<long, std::vector<const TVxPrintedView*>>> lines;
  for (const TVxPrintedView& v : p.Views)
    if (v.Html != TVxPrintedView::HtmlRest && (!keep || keep(v)))
      lines[std::lround(v.Top)][std::lround(leftOf(v))].push_back(&v);
  const double margin = p.LeftMargin * kPxPerMm;
  std::vector<TVxTableRow> rows;
  for (const auto& [top, byLeft] : lines) {
    TVxTableRow& row = rows.emplace_back();
    double x = 0;
    for (const auto& [left, views] : byLeft) {
      double width = 0;
      for (const TVxPrintedView* v : views) {
        width = std::max(width, widthOf(*v));
        row.Height = std::max(row.Height, v->Height);
      }
      double start = leftOf(*views.front()) - margin;
      if (start > x + 0.5) row.Cells.push_back({x, start - x, {}});
      // A view overlapping the one before starts where that one ends.
      start = std::max(start, x);
      width = std::max(1.0, leftOf(*views.front()) - margin + width - start);
      row.Cells.push_back({start, width, VxCellOf(views)});
      x = start + width;
    }
  }
  return rows;
}

}  // namespace wyv
