// Printing a report into prepared pages: bands over their queries' rows,
// texts with their field references filled and wrapped, stretched views
// and bands, page breaks above the page footer.
#include <algorithm>
#include <map>

#include "common/uVlxConvert.h"
#include "common/uVlxError.h"
#include "common/uUtf8.h"
#include "common/uVlxText.h"
#include "reports/uVxHtmlText.h"
#include "reports/uVxReport.h"
#include "reports/uVxReportFonts.h"

namespace wyv {

namespace {

// A kind listed here also needs a role in PrepareReport. Without one, its bands would pass the
// check there and then print nothing.
bool Printable(const TVxBand& b) {
  static const char* kinds[] = {"reporttitle", "pageheader",    "header",    "masterdata",
                                "detaildata",  "reportsummary", "pagefooter"};
  for (const char* k : kinds)
    if (b.BandKind == k) return true;
  return false;
}

// The bands of one page by role, built by PrepareReport and read by TPrinter. The pointers refer
// to the page's own children, so a set is valid only while the page keeps them.
struct TBandSet {
  TVxBand* title = nullptr;
  TVxBand* pageHeader = nullptr;
  TVxBand* pageFooter = nullptr;
  TVxBand* summary = nullptr;
  // Kept from top to bottom, which is also the printing order.
  std::vector<TVxBand*> masters;
  std::map<TVxBand*, std::vector<TVxBand*>> details;  // per master
  std::map<TVxBand*, TVxBand*> headerOf;             // data band -> its header
};

// Prints one page object as many prepared pages as its rows need. y_ is where the next band starts
// and bottom_ where the footer begins, both in pixels from the paper's top edge. Place moves y_
// on, while NewPage sets both afresh.
class TPrinter {
 public:
  TPrinter(TVxReport& r, TVxPage& page, TVxFontSet& fonts) : r_(r), page_(page), fonts_(fonts) {}

  void Run(const TBandSet& set) {
    // NewPage already needs the page header and footer, so the set must be in place before it is
    // called.
    set_ = &set;
    NewPage();
    if (set.title) PrintBand(*set.title, nullptr, 0);
    for (TVxBand* m : set.masters) {
      TVxQuery* q = Query(m->DataSet);
      // A band without a query of its own prints RowCount times; a negative count prints nothing.
      const std::size_t rows = q ? q->Rows.size() : static_cast<std::size_t>(std::max(0, m->RowCount));
      for (std::size_t i = 0; i < rows; ++i) {
        // Cur has to move before anything is printed, because the header and the detail bands read
        // this query's row through it. After the loop it stays on the last row, which is what the
        // summary then shows.
        if (q) q->Cur = i;
        // Printed on the first row only, so a band without rows prints no header either. A detail
        // band's header comes again for each master row that has details.
        if (i == 0) PrintHeader(m);
        PrintBand(*m, q, i);
        auto it = set.details.find(m);
        if (it == set.details.end()) continue;
        for (TVxBand* d : it->second) {
          TVxQuery* dq = Query(d->DataSet);
          const std::size_t drows = dq ? dq->Rows.size() : static_cast<std::size_t>(std::max(0, d->RowCount));
          for (std::size_t j = 0; j < drows; ++j) {
            if (dq) dq->Cur = j;
            if (j == 0) PrintHeader(d);
            PrintBand(*d, dq, j);
          }
        }
      }
    }
    if (set.summary) PrintBand(*set.summary, nullptr, 0);
    // NewPage does not close the page before it, so the last page gets its footer here.
    EndPage();
  }

 private:
  TVxQuery* Query(const std::string& name) {
    // Null, for an empty name or one that is not a query's, makes Run count by RowCount and
    // FieldValue leave the reference unfilled.
    if (name.empty()) return nullptr;
    TVxObject* o = r_.FindObject(name);
    return o && o->Kind == TVxObjKind::Query ? static_cast<TVxQuery*>(o) : nullptr;
  }

  void PrintHeader(TVxBand* data) {
    auto it = set_->headerOf.find(data);
    if (it != set_->headerOf.end()) PrintBand(*it->second, nullptr, 0);
  }

  // Page sizes and margins are in millimetres, while bands and views are in pixels.
  double PagePx(double mm) const { return mm * kPxPerMm; }

  void NewPage() {
    TVxPreparedPage p;
    p.PaperSize = page_.PaperSize;
    p.PaperWidth = page_.PaperWidth;
    p.PaperHeight = page_.PaperHeight;
    p.LeftMargin = page_.LeftMargin;
    p.RightMargin = page_.RightMargin;
    p.TopMargin = page_.TopMargin;
    p.BottomMargin = page_.BottomMargin;
    r_.PreparedPages.push_back(std::move(p));
    // y_ and bottom_ must be set before the page header is placed, since Place draws at y_ and
    // then moves it below the header.
    y_ = PagePx(page_.TopMargin);
    // The footer's height is taken off here, so bands break above the space that EndPage later
    // draws it in.
    bottom_ = PagePx(page_.PaperHeight - page_.BottomMargin) -
              (set_->pageFooter ? set_->pageFooter->Height : 0);
    // Placed without leave to break: a break inside Place calls NewPage, which would come back
    // here.
    if (set_->pageHeader) Place(*set_->pageHeader, nullptr, 0, false);
  }

  void EndPage() {
    if (!set_->pageFooter) return;
    y_ = bottom_;
    Place(*set_->pageFooter, nullptr, 0, false);
  }

  // Bands of the report's flow go through here and may start a new page; page headers and footers
  // call Place directly and may not.
  void PrintBand(TVxBand& band, TVxQuery* own, std::size_t row) { Place(band, own, row, true); }

  // The value of a reference "Q."f"" (or Q.f); false when it names no field.
  bool FieldValue(std::string_view ref, TVxQuery* own, std::size_t row, std::string& value,
                  std::string& type) {
    std::size_t dot = ref.find('.');
    if (dot == std::string_view::npos) return false;
    std::string_view qn = TrimView(ref.substr(0, dot));
    std::string_view fn = TrimView(ref.substr(dot + 1));
    if (fn.size() >= 2 && fn.front() == '"' && fn.back() == '"') fn = fn.substr(1, fn.size() - 2);
    TVxQuery* q = Query(std::string(qn));
    // A closed query counts as no match, so the reference stays in the text as it was written.
    if (!q || !q->Active) return false;
    int f = q->FindField(fn);
    if (f < 0) return false;
    // The band's own query is read at the row being printed; another one, such as the master's
    // from a detail band, at its current row.
    std::size_t i = q == own ? row : q->Cur;
    // A row past the end gives an empty value but still counts as found, so the reference
    // disappears from the text instead of being printed.
    value = i < q->Rows.size() ? q->Rows[i][static_cast<std::size_t>(f)] : std::string();
    type = q->Fields[static_cast<std::size_t>(f)].Type;
    return true;
  }

  // The text with its references filled. A text that is one reference to
  // a numeric field also gives pv its number and format.
  std::string Fill(const TVxMemo& m, TVxQuery* own, std::size_t row, TVxPrintedView& pv) {
    // The delimiters are stored as a pair around a comma: "<%,%>" gives "<%" and "%>". An empty
    // setting means "[" and "]", and one without a comma is the opening mark alone, closed by "]".
    const std::size_t comma = m.ExprDelimiters.find(',');
    const std::string open = m.ExprDelimiters.empty() ? "[" : m.ExprDelimiters.substr(0, comma);
    const std::string close = comma == std::string::npos ? "]" : m.ExprDelimiters.substr(comma + 1);
    const std::string format = m.DisplayFormatKind == "numeric" ? m.DisplayFormat : std::string();
    return FillRefs(m.GetText(), open, close, format, own, row, &pv);
  }

  std::string FillRefs(const std::string& text, const std::string& open, const std::string& close,
                       const std::string& format, TVxQuery* own, std::size_t row, TVxPrintedView* pv) {
    std::string out;
    std::size_t p = 0;
    for (;;) {
      std::size_t a = text.find(open, p);
      // The search for the closing mark starts after the opening one, so the two may be the same
      // string. An opening mark that is never closed ends the loop, and the rest of the text is
      // kept as it is.
      std::size_t b = a == std::string::npos ? a : text.find(close, a + open.size());
      if (a == std::string::npos || b == std::string::npos) break;
      std::string value, type;
      std::string_view ref = std::string_view(text).substr(a + open.size(), b - a - open.size());
      if (FieldValue(ref, own, row, value, type)) {
        out.append(text, p, a - p);
        // With "[Q.x]" the reference starts at 0 and ends at 5, the text's length, so it is whole.
        // In "[Q.x] kg" it ends at 5 of 8, and the view stays plain text.
        const bool whole = a == 0 && b + close.size() == text.size();
        // Read in the report's own form, never through the C locale.
        double number = 0;
        const bool numeric = type == "n" && TryStrToFloat(value, number);
        if (pv && whole && numeric) {
          pv->IsNumber = true;
          pv->Number = number;
          pv->NumberFormat = format;
        }
        // Done after the view has taken the number, so it keeps the unrounded value while the text
        // shows the formatted one.
        if (numeric && !format.empty()) value = FormatFloat(format, number, fs_);
        out += value;
      } else {
        // Not a field: the text is copied with its brackets, so ordinary words in brackets
        // survive.
        out.append(text, p, b + close.size() - p);
      }
      // The search goes on behind the closing mark, so brackets inside a filled value are never
      // read as references.
      p = b + close.size();
    }
    out.append(text, std::min(p, text.size()), std::string::npos);
    return out;
  }

  // The bytes of an HTML view's picture: a data: URI or what the report's
  // resolver reads; empty for none.
  std::string HtmlImage(const std::string& src) {
    if (src.size() > 5 && LowerCase(std::string_view(src).substr(0, 5)) == "data:") {
      const std::size_t b64 = src.find(";base64,");
      std::string bytes;
      // Data that is not base64, or that does not decode, gives no bytes, and LayoutCell then
      // leaves the picture out.
      if (b64 != std::string::npos && VxBase64Decode(std::string_view(src).substr(b64 + 8), bytes)) return bytes;
      return {};
    }
    return r_.OnHtmlImage && !src.empty() ? r_.OnHtmlImage(src) : std::string();
  }

  // One cell's pieces in lines of the width from x0, y0 (relative to the
  // view); answers the height used.
  double LayoutCell(const std::vector<TVxHtmlPiece>& pieces, const std::string& align, double x0, double width,
                    double y0, const TVxPrintedView& proto, std::vector<TVxPrintedView>& out) {
    // The views of the open line wait here with Left counted from the line's start. Alignment
    // needs the full width of the line, so their final place is known only when flush runs.
    std::vector<TVxPrintedView> line;
    double x = 0, lineH = 0, y = y0;
    bool lastText = false, blank = false;
    const double emptyLine = TVxFontSet::LineHeight(TVxFont());
    auto flush = [&] {
      double off = 0;
      // In a cell of 200 pixels, a line of 120 moves right by 40 when centred and by 80 when
      // right-aligned. A line wider than the cell starts at its left edge.
      if (align == "center") off = std::max(0.0, (width - x) / 2);
      else if (align == "right") off = std::max(0.0, width - x);
      for (TVxPrintedView& v : line) {
        v.Left += x0 + off;
        v.Top = y;
        // Runs of different sizes share the height of the tallest item on the line; pictures keep
        // their own.
        if (v.What == TVxPrintedView::Text) v.Height = lineH;
        out.push_back(std::move(v));
      }
      // A break with nothing before it still moves down one line of the default font, so two
      // breaks in a row leave a blank line.
      y += line.empty() ? emptyLine : lineH;
      line.clear();
      x = lineH = 0;
      lastText = blank = false;
    };
    for (const TVxHtmlPiece& piece : pieces) {
      if (piece.What == TVxHtmlPiece::Break) {
        flush();
        continue;
      }
      if (piece.What == TVxHtmlPiece::Image) {
        std::string bytes = HtmlImage(piece.Src);
        if (bytes.empty()) continue;
        const double w = piece.Width > 0 ? piece.Width : 100, h = piece.Height > 0 ? piece.Height : 100;
        // A picture too wide for the rest of the line goes to the next one. The first on a line
        // stays even if it is wider than the cell, since a new line would give it no more room.
        if (x > 0 && x + w > width) flush();
        TVxPrintedView pic = proto;
        pic.What = TVxPrintedView::Picture;
        pic.Bytes = std::move(bytes);
        pic.Left = x;
        pic.Width = w;
        pic.Height = h;
        line.push_back(std::move(pic));
        x += w;
        lineH = std::max(lineH, h);
        lastText = blank = false;
        continue;
      }
      std::size_t p = 0;
      const std::string& t = piece.Text;
      while (p < t.size()) {
        if (t[p] == ' ') {
          // Blanks are only remembered, so several in a row count as one. The flag outlives the
          // piece, so a blank at the end of one run still separates it from the next.
          blank = true;
          ++p;
          continue;
        }
        std::size_t e = t.find(' ', p);
        if (e == std::string::npos) e = t.size();
        std::string_view word = std::string_view(t).substr(p, e - p);
        p = e;
        double ww = fonts_.TextWidth(piece.Font, word);
        // A blank at the start of a line takes no width.
        double sw = blank && x > 0 ? fonts_.TextWidth(piece.Font, " ") : 0;
        if (x > 0 && x + sw + ww > width) {
          flush();
          sw = 0;
        }
        // A word wider than the whole line breaks after its last character
        // that fits, on lines of its own.
        while (width > 0 && ww > width && x == 0) {
          std::size_t cut = 0, i = 0;
          double w = 0;
          while (i < word.size()) {
            std::size_t next = i;
            const double cw = fonts_.CharWidth(piece.Font, NextCodePoint(word, next));
            // At least one character is taken even if it is wider than the cell; otherwise the
            // loop would never end. With a width of 50 and seven characters of 20 each, three
            // lines take two characters each and the last one is placed below as a normal word.
            if (cut > 0 && w + cw > width) break;
            w += cw;
            cut = i = next;
          }
          // All of the word is taken, so nothing is left to split and the code below places it.
          if (cut >= word.size()) break;
          TVxPrintedView v = proto;
          v.Font = piece.Font;
          v.Lines = {std::string(word.substr(0, cut))};
          v.Width = w + 1;
          line.push_back(std::move(v));
          x = w;
          lineH = std::max(lineH, TVxFontSet::LineHeight(piece.Font));
          flush();
          word.remove_prefix(cut);
          ww = fonts_.TextWidth(piece.Font, word);
        }
        // Words in one font join the view before them, so a line becomes one view per run and not
        // one per word. lastText is set only after a text view was added to the open line, which
        // is what makes line.back() valid here.
        if (lastText && line.back().Font == piece.Font) {
          if (sw > 0) line.back().Lines[0] += ' ';
          line.back().Lines[0] += word;
          line.back().Width += sw + ww;
        } else {
          TVxPrintedView v = proto;
          v.Font = piece.Font;
          v.Lines = {std::string(word)};
          v.Left = x + sw;
          v.Width = ww + 1;  // the last pixel of the run stays inside
          line.push_back(std::move(v));
        }
        x += sw + ww;
        lineH = std::max(lineH, TVxFontSet::LineHeight(piece.Font));
        lastText = true;
        blank = false;
      }
    }
    // Closes a last line that no break ended. A break at the very end of the cell therefore adds
    // no blank line.
    if (!line.empty()) flush();
    return y - y0;
  }

  // An HTML view through the subset: runs in their fonts, td cells in
  // equal-width columns, pictures; positions relative to the view.
  std::vector<TVxPrintedView> LayoutHtml(const TVxHtmlView& h, const std::string& html, const std::string& bandKind,
                                         double& height) {
    std::vector<TVxPrintedView> out;
    TVxPrintedView proto;
    proto.Name = h.Name;
    proto.BandKind = bandKind;
    double y = 0;
    for (const TVxHtmlBlock& b : HtmlBlocks(html, TVxFont())) {
      // Three cells in a view 600 wide get 200 each, at 0, 200 and 400. A block without cells
      // counts as one, which avoids dividing by zero.
      const double colw = h.Width / static_cast<double>(std::max<std::size_t>(1, b.Cells.size()));
      double rowH = 0;
      for (std::size_t c = 0; c < b.Cells.size(); ++c) {
        const double cellH = LayoutCell(b.Cells[c], b.Align, colw * static_cast<double>(c), colw, y, proto, out);
        // The cells of a block start at the same height, and the next block goes below the
        // tallest.
        rowH = std::max(rowH, cellH);
      }
      y += rowH > 0 ? rowH : TVxFontSet::LineHeight(TVxFont());
    }
    height = y;
    bool first = true;
    for (TVxPrintedView& v : out) {
      if (v.What != TVxPrintedView::Text) continue;
      // The first text piece carries the text of the whole view and the others are marked as its
      // rest, so the text can be taken once and not piece by piece. Pictures get no mark.
      v.Html = first ? TVxPrintedView::HtmlFirst : TVxPrintedView::HtmlRest;
      if (first) {
        for (const std::string& line : HtmlTextLines(html)) v.HtmlText += (v.HtmlText.empty() ? "" : "\n") + line;
        first = false;
      }
    }
    return out;
  }

  // Lays the band out relative to its own top left corner first, since its height decides whether
  // it still fits on the page. Only then are the views moved to their place and added.
  void Place(TVxBand& band, TVxQuery* own, std::size_t row, bool mayBreak) {
    // These five lists run side by side, one entry per view that prints. A child that is skipped
    // must leave the loop before the first push, or the indexes used below no longer match.
    std::vector<TVxPrintedView> views;
    std::vector<double> growth;
    std::vector<bool> maxStretch;
    std::vector<TVxObject*> srcs;
    std::vector<std::vector<TVxPrintedView>> parts;
    double maxHeight = 0;
    for (auto& child : band.Children) {
      TVxObject& o = *child;
      // Called before the object's fields are read, so what the handler changes is what prints.
      if (r_.OnBeforePrint) r_.OnBeforePrint(o);
      TVxPrintedView pv;
      std::vector<TVxPrintedView> part;  // an HTML view's runs and pictures
      double htmlHeight = 0;
      bool isHtml = false;
      pv.Name = o.Name;
      pv.BandKind = band.BandKind;
      pv.Left = o.Left;
      pv.Top = o.Top;
      pv.Width = o.Width;
      pv.Height = o.Height;
      std::string stretch = "none";
      if (o.Kind == TVxObjKind::Memo || o.Kind == TVxObjKind::Rich) {
        auto& m = static_cast<TVxMemo&>(o);
        pv.Font = m.Font;
        pv.HAlign = m.HAlign;
        pv.Frame = m.Frame;
        const std::string text = Fill(m, own, row, pv);
        // A number is never wrapped: it prints whole or as "#" signs.
        pv.NumberText = pv.IsNumber || VxReadsAsNumber(text);
        if (pv.NumberText) pv.Lines = {std::string(TrimView(text))};
        else pv.Lines = WrapText(fonts_, m.Font, text, std::max(1.0, m.Width - 2 * kVxTextGapPx), &pv.Glued, &pv.Hard);
        stretch = m.StretchMode;
      } else if (o.Kind == TVxObjKind::Html) {
        auto& h = static_cast<TVxHtmlView&>(o);
        pv.Lines.clear();
        part = LayoutHtml(h, FillRefs(h.Html, "[", "]", "", own, row, nullptr), band.BandKind, htmlHeight);
        isHtml = true;
        stretch = "actualheight";
      } else if (o.Kind == TVxObjKind::Picture) {
        auto& pic = static_cast<TVxPicture&>(o);
        if (!pic.Visible) continue;
        pv.What = TVxPrintedView::Picture;
        pv.Bytes = pic.Bytes;
        // The row's own bytes replace the fixed picture, even when they are empty. If the query
        // has no such field, the fixed picture stays.
        if (!pic.DataField.empty() && own) {
          int f = own->FindField(pic.DataField);
          if (f >= 0 && row < own->Rows.size()) pv.Bytes = own->Rows[row][static_cast<std::size_t>(f)];
        }
        if (pv.Bytes.empty()) continue;
      } else {
        continue;
      }
      const double need = isHtml ? htmlHeight : pv.Lines.size() * TVxFontSet::LineHeight(pv.Font);
      // This can also make a view lower than designed. Its growth is then negative, and the shift
      // below ignores it.
      if (stretch == "actualheight") pv.Height = need;
      if (stretch == "maxheight") {
        pv.Height = std::max(pv.Height, need);
        maxHeight = std::max(maxHeight, pv.Height);
      }
      growth.push_back(pv.Height - o.Height);
      maxStretch.push_back(stretch == "maxheight");
      srcs.push_back(&o);
      views.push_back(std::move(pv));
      parts.push_back(std::move(part));
    }
    // "maxheight" views all take the tallest of the band.
    for (std::size_t i = 0; i < views.size(); ++i)
      if (maxStretch[i]) {
        // Growth must be raised before the height is overwritten. Two views designed 20 high that
        // need 50 and 30 have growths of 30 and 10; the second gains 50 - 30 = 20, so both end at
        // 50 with a growth of 30.
        growth[i] += maxHeight - views[i].Height;
        views[i].Height = maxHeight;
      }
    // The lines shown depend on a view's height, so this waits until the heights are final.
    for (TVxPrintedView& v : views) VxFitShownLines(fonts_, v);
    // A view that moves when overlapped goes below grown views above it.
    for (std::size_t i = 0; i < views.size(); ++i) {
      TVxObject* src = srcs[i];
      if (src->Kind != TVxObjKind::Memo || static_cast<TVxMemo*>(src)->ShiftMode != "whenoverlapped") continue;
      double shift = 0;
      for (std::size_t j = 0; j < views.size(); ++j) {
        if (j == i || growth[j] <= 0) continue;
        const bool above = views[j].Top < views[i].Top;
        const bool overlaps = views[j].Left < views[i].Left + views[i].Width &&
                              views[i].Left < views[j].Left + views[j].Width;
        // The largest growth counts, not the sum: below two views side by side that grew by 16 and
        // 32, the view moves down by 32.
        if (above && overlaps) shift = std::max(shift, growth[j]);
      }
      views[i].Top += shift;
    }
    double height = band.Height;
    // Only a stretched band grows with its views, and no band gets lower than designed. In a band
    // that does not stretch, taller views reach into the space of the next one.
    if (band.Stretched)
      for (const auto& v : views) height = std::max(height, v.Top + v.Height);
    // With bottom_ at 1000, a band 60 high at 960 would end at 1020 and moves to a new page. The
    // last test skips the break when the page holds nothing but its header, because a band taller
    // than the page would only leave an empty page behind.
    if (mayBreak && y_ + height > bottom_ && y_ > PagePx(page_.TopMargin) + HeaderHeight()) {
      EndPage();
      NewPage();
    }
    const double left = PagePx(page_.LeftMargin) + band.Left;
    // Taken after the break, because NewPage adds to PreparedPages: an earlier reference would
    // point to the old page and could dangle.
    auto& out = r_.PreparedPages.back().Views;
    for (std::size_t i = 0; i < views.size(); ++i) {
      TVxPrintedView& v = views[i];
      v.Left += left;
      v.Top += y_;
      // Views without parts are added themselves. An HTML view with parts is replaced by them,
      // each moved from the view's corner to its place on the page.
      if (parts[i].empty()) {
        out.push_back(std::move(v));
        continue;
      }
      for (TVxPrintedView& piece : parts[i]) {
        piece.Left += v.Left;
        piece.Top += v.Top;
        // The first text piece also keeps the bounds of the whole view, which is not added to the
        // page itself.
        if (piece.Html == TVxPrintedView::HtmlFirst) {
          piece.HtmlLeft = v.Left;
          piece.HtmlWidth = v.Width;
        }
        out.push_back(std::move(piece));
      }
    }
    y_ += height;
  }

  double HeaderHeight() const { return set_->pageHeader ? set_->pageHeader->Height : 0; }

  TVxReport& r_;
  TVxPage& page_;
  TVxFontSet& fonts_;
  const TBandSet* set_ = nullptr;
  TFormatSettings fs_;
  double y_ = 0, bottom_ = 0;
};

}  // namespace

// Checks the objects, opens the queries, then prints page by page. On failure the reason is added
// to Errors and the result is false; pages prepared before an exception stay in PreparedPages.
bool TVxReport::PrepareReport(bool clear) {
  // Without clear, the new pages follow those already prepared.
  if (clear) PreparedPages.clear();
  std::vector<TVxQuery*> queries;
  // The checks come before any query is opened, so a report that is refused here leaves nothing to
  // close. An unknown object matters only when it lies on a page.
  for (TVxObject* o : AllObjects()) {
    if (o->Kind == TVxObjKind::Unknown && o->ParentPage()) {
      Errors.push_back("Object '" + o->Name + "' of kind '" + static_cast<TVxUnknown*>(o)->ElementName() +
                       "' cannot be printed by this service.");
      return false;
    }
    if (o->Kind == TVxObjKind::Band && !Printable(*static_cast<TVxBand*>(o))) {
      Errors.push_back("Object '" + o->Name + "' of kind '" + static_cast<TVxBand*>(o)->BandKind +
                       "' cannot be printed by this service.");
      return false;
    }
    if (o->Kind == TVxObjKind::Query && o->ParentPage() == nullptr) queries.push_back(static_cast<TVxQuery*>(o));
  }
  try {
    for (TVxQuery* q : queries)
      if (OnOpenQuery) OnOpenQuery(*q);
    // Used for measuring only. The font set keeps a reference to it, so it must be declared first
    // in order to be destroyed last.
    TVxPdfDoc metrics;
    TVxFontSet fonts(metrics, FontDir, FallbackFonts);
    for (TVxPage* page : Pages()) {
      TBandSet set;
      std::vector<TVxBand*> bands, data;
      for (auto& c : page->Children)
        if (c->Kind == TVxObjKind::Band) bands.push_back(static_cast<TVxBand*>(c.get()));
      // The order of the children says nothing about the layout, so bands are sorted by Top; those
      // at the same height keep their order. The search for a detail's master relies on this.
      std::stable_sort(bands.begin(), bands.end(), [](TVxBand* a, TVxBand* b) { return a->Top < b->Top; });
      for (TVxBand* b : bands) {
        if (b->Is("reporttitle")) set.title = b;
        else if (b->Is("pageheader")) set.pageHeader = b;
        else if (b->Is("pagefooter")) set.pageFooter = b;
        else if (b->Is("reportsummary")) set.summary = b;
        else if (b->Is("masterdata")) set.masters.push_back(b), data.push_back(b);
        else if (b->Is("detaildata")) {
          data.push_back(b);
          TVxBand* owner = nullptr;
          // The last master at or above the detail wins: with masters at 100 and 300, a detail at
          // 350 belongs to the one at 300.
          for (TVxBand* m : set.masters)
            if (m->Top <= b->Top) owner = m;
          if (owner) set.details[owner].push_back(b);
        }
      }
      // A second pass, because a header belongs to a data band below it, which the first pass had
      // not reached yet. A header at 80 over data bands at 100 and 140 goes to the one at 100.
      for (TVxBand* b : bands) {
        if (!b->Is("header")) continue;
        TVxBand* below = nullptr;
        for (TVxBand* d : data)
          if (d->Top >= b->Top && (!below || d->Top < below->Top)) below = d;
        if (below) set.headerOf[below] = b;
      }
      TPrinter(*this, *page, fonts).Run(set);
    }
  } catch (const std::exception& e) {
    Errors.push_back(e.what());
    // Queries are closed on both ways out.
    for (TVxQuery* q : queries) q->Close();
    return false;
  }
  for (TVxQuery* q : queries) q->Close();
  return true;
}

}  // namespace wyv
