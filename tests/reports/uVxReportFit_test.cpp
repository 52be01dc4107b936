// What a view shows of its text where the text does not fit: a number
// never wraps and prints as "#" signs where too wide, clipped text ends in
// "…"; which lines start after a line break of the text; the table rows
// of the word exports where views overlap; right-to-left lines in drawing
// order; a box for a character no face has.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "common/uUtf8.h"
#include "reports/uVxPageCells.h"
#include "reports/uVxReportExport.h"
#include "reports/uVxReportFonts.h"
#include "reports_testkit.h"

namespace {

TEST(VxReportFit, TextsThatReadWholeAsNumbers) {
  struct Case {
    const char* text;
    bool number;
  } cases[] = {{"-1234567.891234", true}, {"\xE2\x88\x92" "12,345,678.90", true}, {" 42 ", true},
               {"12.5%", true},           {"+3e-5", true},                      {"176.366841443", true},
               {"SKU-1001", false},       {"02/01/2024", false},                {"1,,2", false},
               {"", false},               {"-", false},                         {"12 345", false},
               {"1.", false},             {"1e", false},                        {"Item 4", false}};
  for (const Case& c : cases) EXPECT_EQ(wyv::VxReadsAsNumber(c.text), c.number) << c.text;
}

struct Printed {
  wyv::TVxReport r;
  wyv::TVxBand* band;
  Printed() : band(reportkit::AddBand(r, *r.CreatePage(), "reporttitle", 0, 200)) {}
  wyv::TVxMemo* Memo(const std::string& text, double left, double width, double height) {
    wyv::TVxMemo* m = r.CreateMemo(*band);
    m->SetText(text);
    m->Left = left;
    m->Width = width;
    m->Height = height;
    m->Font.Size = 9;
    return m;
  }
  const wyv::TVxPrintedView& View(const std::string& name) const {
    for (const auto& v : r.PreparedPages.at(0).Views)
      if (v.Name == name) return v;
    throw std::runtime_error("no view " + name);
  }
};

// A number keeps its one line whole (the exports that keep every character
// write it so); PDF and HTML draw "#" signs across the width where it does
// not fit, in a stretched view too. A text of more lines than its view
// shows ends its last shown line in "…" within the width.
TEST(VxReportFit, NumbersPrintWholeOrAsSignsAndClippedTextIsMarked) {
  Printed p;
  wyv::TVxMemo* wide = p.Memo("-12,345,678.90", 0, 50, 18);
  wyv::TVxMemo* fits = p.Memo("-1.5", 60, 50, 18);
  wyv::TVxMemo* stretched = p.Memo("-1763.668414429", 120, 60, 18);
  stretched->StretchMode = "actualheight";
  wyv::TVxMemo* note = p.Memo("Payment within thirty days of the invoice date to the account below", 200, 120, 18);
  wyv::TVxMemo* address = p.Memo("Demo Traders\nHauptstraße 1", 400, 200, 40);
  ASSERT_TRUE(p.r.PrepareReport()) << p.r.ErrorText();
  wyv::TVxPdfDoc doc;
  wyv::TVxFontSet fonts(doc, "");
  wyv::TVxFont f;
  f.Size = 9;
  const double hash = fonts.CharWidth(f, '#');
  for (wyv::TVxMemo* m : {wide, stretched}) {
    const auto& v = p.View(m->Name);
    EXPECT_TRUE(v.NumberText) << m->Name;
    EXPECT_EQ(v.Lines, std::vector<std::string>{m->GetText()}) << m->Name;
    EXPECT_EQ(v.Shown, 1) << m->Name;
    ASSERT_FALSE(v.ShownLast.empty()) << m->Name;
    EXPECT_EQ(v.ShownLast.find_first_not_of('#'), std::string::npos) << v.ShownLast;
    const double room = m->Width - 2 * wyv::kVxTextGapPx, drawn = fonts.TextWidth(f, v.ShownLast);
    EXPECT_LE(drawn, room) << m->Name;
    EXPECT_GT(drawn + hash, room) << m->Name;  // filling the width
  }
  EXPECT_EQ(p.View(fits->Name).Shown, -1);
  EXPECT_TRUE(p.View(fits->Name).ShownLast.empty());

  const auto& n = p.View(note->Name);
  ASSERT_GT(n.Lines.size(), 1u);
  EXPECT_EQ(n.Shown, 1);
  ASSERT_GE(n.ShownLast.size(), 3u);
  EXPECT_EQ(n.ShownLast.substr(n.ShownLast.size() - 3), "\xE2\x80\xA6");
  EXPECT_EQ(n.Lines[0].rfind(n.ShownLast.substr(0, n.ShownLast.size() - 3), 0), 0u) << n.ShownLast;
  EXPECT_LE(fonts.TextWidth(f, n.ShownLast), note->Width - 2 * wyv::kVxTextGapPx);

  // Every line shows: nothing marked; the second line follows a break of
  // the text itself, which the word exports keep.
  const auto& a = p.View(address->Name);
  EXPECT_EQ(a.Shown, -1);
  EXPECT_EQ(a.Hard, (std::vector<bool>{false, true}));
  EXPECT_EQ(wyv::VxViewText(a, " "), "Demo Traders\nHauptstraße 1");
  const std::string doc2 = wyv::TVxDocxExport().DocumentXml(p.r);
  EXPECT_NE(doc2.find("Demo Traders</w:t></w:r><w:r>"), std::string::npos);
  EXPECT_NE(doc2.find("<w:br/><w:t xml:space=\"preserve\">Hauptstraße 1"), std::string::npos);
  EXPECT_NE(wyv::TVxRtfExport().Rtf(p.r).find("Demo Traders\\line Hauptstra"), std::string::npos);
  // The wide number stays whole in the word exports, drawn narrower on
  // its one line.
  EXPECT_NE(doc2.find("<w:noWrap/>"), std::string::npos);
  EXPECT_NE(doc2.find("-12,345,678.90"), std::string::npos);
  EXPECT_NE(doc2.find("<w:w w:val=\""), std::string::npos);
}

// The word exports' rows: a view that prints nothing takes no width from
// the views over it; of two overlapping views that print, the first ends
// where the second starts, or both share a cell where it would keep less
// than half its width. A row is as tall as its shown lines need.
TEST(VxReportFit, OverlappingViewsKeepTheirWidthInTableRows) {
  Printed p;
  p.Memo("", 0, 700, 18);  // under the others
  p.Memo("C-10000", 4, 60, 18);
  p.Memo("Margaret Thompson", 70, 150, 18);
  p.Memo("02/01/2024", 452, 75, 18);
  p.Memo("Upper", 0, 200, 18)->Top = 40;
  p.Memo("Lower", 150, 100, 18)->Top = 40;  // leaves the first 150 of 200
  p.Memo("Left", 0, 200, 18)->Top = 80;
  p.Memo("Right", 40, 100, 18)->Top = 80;  // would leave it 40 of 200
  ASSERT_TRUE(p.r.PrepareReport()) << p.r.ErrorText();
  const auto rows = wyv::VxTableRows(p.r.PreparedPages.at(0));
  ASSERT_EQ(rows.size(), 3u);
  auto texts = [](const wyv::TVxTableRow& row) {
    std::vector<std::pair<std::string, long>> out;
    for (const auto& c : row.Cells)
      if (!c.Gap()) out.emplace_back(c.Content.Text(" "), std::lround(c.Width));
    return out;
  };
  using Cells = std::vector<std::pair<std::string, long>>;
  EXPECT_EQ(texts(rows[0]), (Cells{{"C-10000", 60}, {"Margaret Thompson", 150}, {"02/01/2024", 75}}));
  EXPECT_NEAR(rows[0].Cells.front().Width, 4, 0.01);  // the gap before the code
  EXPECT_TRUE(rows[0].Cells.front().Gap());
  EXPECT_EQ(texts(rows[1]), (Cells{{"Upper", 150}, {"Lower", 100}}));
  EXPECT_EQ(texts(rows[2]), (Cells{{"Left\nRight", 200}}));
  // Two lines in the shared cell: the row holds both.
  EXPECT_NEAR(rows[2].Height, 2 * wyv::TVxFontSet::LineHeight(p.View("Memo7").Font), 0.01);
  // Rows down to the next row's top where that is nearer than the views.
  EXPECT_NEAR(rows[0].Height, 18, 0.01);
}

// Right-to-left text in the order it is drawn, Arabic in joined forms: the
// letters of a word reversed, each its presentation form; left-to-right
// text as it is.
TEST(VxReportFit, RightToLeftLinesInDrawingOrder) {
  EXPECT_EQ(wyv::VxVisualLine("Invoice 12"), "Invoice 12");
  const std::u32string word = wyv::Utf8ToCodePoints(wyv::VxVisualLine("فاتورة"));
  ASSERT_EQ(word.size(), 6u);
  // ة (isolated: ر joins nothing after it) first, ف (initial form) last.
  EXPECT_EQ(word.front(), U'\uFE93');
  EXPECT_EQ(word.back(), U'\uFED3');
  const std::string mixed = wyv::VxVisualLine("Invoice فاتورة 2024");
  EXPECT_EQ(mixed.rfind("Invoice ", 0), 0u) << mixed;
  EXPECT_NE(mixed.find("2024"), std::string::npos) << mixed;
}

// A character no face has, and one above U+FFFF that a face has, is drawn
// as a box of the width the layout measured.
TEST(VxReportFit, CharactersNoFaceDrawsPrintAsBoxes) {
  wyv::TVxPdfDoc doc;
  wyv::TVxFontSet fonts(doc, "");
  wyv::TVxFont f;
  std::string drawn;
  for (const auto& run : fonts.Runs(f, "a\xF0\x9F\x98\x80" "b\xF0\x9F\x91\x8D")) drawn += run.Text;
  EXPECT_EQ(drawn, "a\xE2\x96\xA1" "b\xE2\x96\xA1");
  EXPECT_NEAR(fonts.TextWidth(f, "\xF0\x9F\x98\x80"), fonts.TextWidth(f, "\xE2\x96\xA1"), 0.001);
}

}  // namespace
