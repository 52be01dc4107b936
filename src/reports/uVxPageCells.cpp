#include "reports/uVxPageCells.h"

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

}  // namespace wyv
