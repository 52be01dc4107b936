#include "reports/uVxPageCells.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "reports/uVxReportFonts.h"

namespace wyv {

std::string VxViewText(const TVxPrintedView& v, std::string_view sep) {
  if (v.Html == TVxPrintedView::HtmlFirst) return v.HtmlText;
  std::string t;
  for (std::size_t i = 0; i < v.Lines.size(); ++i) {
    if (i > 0) {
      if (i < v.Hard.size() && v.Hard[i]) t += '\n';
      else if (!(i < v.Glued.size() && v.Glued[i])) t += sep;
    }
    t += v.Lines[i];
  }
  return t;
}

bool VxViewPrints(const TVxPrintedView& v) {
  if (v.What == TVxPrintedView::Picture || v.IsNumber) return true;
  if (v.Html == TVxPrintedView::HtmlFirst) return !v.HtmlText.empty();
  for (const std::string& line : v.Lines)
    if (!line.empty()) return true;
  return false;
}

std::string TVxCellContent::Text(std::string_view sep) const {
  std::string t;
  for (std::size_t i = 0; i < Texts.size(); ++i) t += (i ? "\n" : "") + VxViewText(*Texts[i], sep);
  return t;
}

double TVxCellContent::LinesHeight() const {
  double h = 0;
  for (const TVxPrintedView* v : Texts) {
    // The lines the view shows (a view that does not stretch clips).
    std::size_t lines = v->Shown < 0 ? v->Lines.size() : static_cast<std::size_t>(v->Shown);
    if (v->Html == TVxPrintedView::HtmlFirst) lines = 1 + static_cast<std::size_t>(std::count(v->HtmlText.begin(), v->HtmlText.end(), '\n'));
    h += static_cast<double>(std::max<std::size_t>(1, lines)) * TVxFontSet::LineHeight(v->Font);
  }
  return h;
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
    if (VxViewPrints(*v)) c.Texts.push_back(v);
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
  std::vector<double> tops;
  for (const auto& [top, byLeft] : lines) {
    // The views of one left edge and the span they cover.
    struct TGroup {
      double start, end;
      std::vector<const TVxPrintedView*> views;
      bool prints;
    };
    std::vector<TGroup> groups;
    double viewHeight = 0;
    for (const auto& [left, views] : byLeft) {
      TGroup g{leftOf(*views.front()) - margin, 0, views, false};
      for (const TVxPrintedView* v : views) {
        g.end = std::max(g.end, g.start + widthOf(*v));
        g.prints = g.prints || VxViewPrints(*v);
        viewHeight = std::max(viewHeight, v->Height);
      }
      groups.push_back(std::move(g));
    }
    // A view that prints nothing takes no room from the views it overlaps.
    std::vector<TGroup> shown;
    for (const TGroup& g : groups) {
      bool covers = false;
      for (const TGroup& o : groups)
        covers = covers || (&o != &g && o.prints && o.start < g.end - 0.5 && g.start < o.end - 0.5);
      if (g.prints || !covers) shown.push_back(g);
    }
    TVxTableRow& row = rows.emplace_back();
    tops.push_back(static_cast<double>(top));
    row.Height = viewHeight;
    double x = 0;
    std::vector<const TVxPrintedView*> lastViews;
    for (const TGroup& g : shown) {
      if (g.start >= x - 0.5 || row.Cells.empty()) {
        const double start = std::max(g.start, row.Cells.empty() ? 0.0 : x);
        if (start > x + 0.5) row.Cells.push_back({x, start - x, {}});
        row.Cells.push_back({start, std::max(1.0, g.end - start), VxCellOf(g.views)});
        x = start + row.Cells.back().Width;
        lastViews = g.views;
        continue;
      }
      // Overlapping the cell before: that one ends where this one starts
      // when it keeps at least half its width; otherwise both views share
      // the cell, their texts one below the other.
      TVxRowCell& prev = row.Cells.back();
      if (g.start - prev.Left >= prev.Width / 2 && g.end > g.start + 0.5) {
        prev.Width = g.start - prev.Left;
        row.Cells.push_back({g.start, g.end - g.start, VxCellOf(g.views)});
        x = g.end;
        lastViews = g.views;
      } else {
        lastViews.insert(lastViews.end(), g.views.begin(), g.views.end());
        prev.Content = VxCellOf(lastViews);
        x = std::max(x, g.end);
        prev.Width = x - prev.Left;
      }
    }
  }
  // A row is as tall as its tallest view, down to the next row's top where
  // that is nearer, and never less than its texts' lines.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    double h = rows[i].Height;
    if (i + 1 < rows.size()) h = std::min(h, tops[i + 1] - tops[i]);
    for (const TVxRowCell& c : rows[i].Cells) h = std::max(h, c.Content.LinesHeight());
    rows[i].Height = h;
  }
  return rows;
}

}  // namespace wyv
