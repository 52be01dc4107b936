// The word-processor exports of prepared pages: RTF and DOCX.
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>

#include "common/uFileUtils.h"
#include "common/uUtf8.h"
#include "common/uVlxError.h"
#include "reports/uVxPageCells.h"
#include "reports/uVxReportExport.h"
#include "reports/uVxReportFonts.h"

namespace wyv {

namespace {

// At 96 pixels and 1440 twips to the inch a pixel is 15 twips, so 9.6 px gives 144.
long Twips(double px) { return std::lround(px * 15); }

std::string RtfText(std::string_view utf8) {
  std::string out;
  for (char32_t c : Utf8ToCodePoints(utf8)) {
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // RTF takes signed 16-bit numbers; characters beyond go as pairs.
      auto unit = [&](unsigned u) { out += "\\u" + std::to_string(static_cast<int16_t>(u)) + "?"; };
      if (c < 0x10000) {
        unit(static_cast<unsigned>(c));
      } else {
        const char32_t v = c - 0x10000;
        unit(0xD800 + (v >> 10));
        unit(0xDC00 + (v & 0x3FF));
      }
    }
  }
  return out;
}

std::string Hex(std::string_view bytes) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes are taken as unsigned: a negative char would index in front of the digit table.
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Text and attribute values of the DOCX parts: what XML 1.0 forbids (the
// control characters but tab, line feed and carriage return; U+FFFE and
// U+FFFF) is dropped, and bytes that are not UTF-8 become U+FFFD, so one odd
// field value cannot make the document unreadable.
std::string XmlText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The loop has no step of its own: NextCodePoint moves i past what it read, so the continue
  // branches that drop a character still get on.
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = NextCodePoint(s, i);
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    else if (c == 0xFFFE || c == 0xFFFF) continue;
    else AppendUtf8(out, c);
  }
  return out;
}

// The colour keeps red in its lowest byte, while the text wants red first: 0x0000FF becomes
// FF0000. Negative values are not plain colours and come out black, the same choice the RTF colour
// table makes.
std::string RgbHex(TColor c) {
  if (c < 0) return "000000";
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return buf;
}

// The width in percent that a number too wide for its view is drawn at,
// so it stays whole on one line; 100 when it fits.
int NumberScale(const TVxCellContent& c) {
  if (!c.WholeNumber()) return 100;
  const TVxPrintedView& v = *c.Texts[0];
  const double room = v.Width - 2 * kVxTextGapPx;
  if (v.NumberWidth <= room || room <= 0) return 100;
  // A little narrower than exact: the reader's face may be wider.
  return std::max(1, static_cast<int>(90 * room / v.NumberWidth));
}

}  // namespace

namespace {

// Pictures are told apart by their first bytes. Data shorter than the signature, or empty, does
// not match, and the writers below skip a picture that is neither PNG nor JPEG.
bool IsPngBytes(const std::string& b) { return b.compare(0, 4, "\x89PNG") == 0; }
bool IsJpegBytes(const std::string& b) { return b.compare(0, 3, "\xFF\xD8\xFF") == 0; }

// 1440 twips / 25.4 mm is 56.6929, so a paper width of 210 mm becomes 11906.
long MmTwips(double mm) { return std::lround(mm * 56.6929); }

// The views a document shows in its own header and footer instead of its
// body.
bool InHeaderOrFooter(const TVxPrintedView& v) { return v.BandKind == "pageheader" || v.BandKind == "pagefooter"; }

}  // namespace

// A paragraph one point high: what a group ends with after its last
// table row, and what holds a page break, take no room from the rows.
constexpr const char* kRtfTinyParagraph = "\\pard\\plain\\fs2\\sl-20\\slmult0";

// Builds the document in one string: the font and colour tables, the page setup and the header and
// footer groups from the first page, then the table rows of each page. Text refers to fonts and
// colours by index, so the tables are gathered from all pages before a row is written.
std::string TVxRtfExport::Rtf(const TVxReport& r) const {
  // Font and colour tables of every font used.
  std::vector<std::string> fonts;
  // Entry 0 stands for the empty first entry of the RTF colour table, the reader's default colour.
  // Text in colour 0 therefore gets no \cf at all.
  std::vector<TColor> colors{0};
  for (const auto& p : r.PreparedPages)
    for (const auto& v : p.Views) {
      // Fonts are numbered in order of first use, so the first view's font becomes \f0, which
      // \deff0 names as the default. This pass must see each view that can reach a row: the
      // lookups in the row writer have no branch for a font or colour that is not found.
      if (std::find(fonts.begin(), fonts.end(), v.Font.Name) == fonts.end()) fonts.push_back(v.Font.Name);
      if (std::find(colors.begin(), colors.end(), v.Font.Color) == colors.end()) colors.push_back(v.Font.Color);
    }
  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl";
  for (std::size_t i = 0; i < fonts.size(); ++i) out += "{\\f" + std::to_string(i) + " " + RtfText(fonts[i]) + ";}";
  out += "}{\\colortbl;";
  // Starts at 1 because the lone semicolon above is already entry 0. With colors {0, 0xFF} the
  // table reads ";\red255\green0\blue0;" and the red text uses \cf1.
  for (std::size_t i = 1; i < colors.size(); ++i) {
    const TColor c = colors[i] < 0 ? 0 : colors[i];
    out += "\\red" + std::to_string(c & 0xFF) + "\\green" + std::to_string((c >> 8) & 0xFF) + "\\blue" +
           std::to_string((c >> 16) & 0xFF) + ";";
  }
  out += "}\n";
  // A printed line is a table row: a cell per view (or per views sharing a
  // left edge) with its width, alignment and frame, a gap an empty cell.
  auto tableRow = [&](const TVxTableRow& row) {
    // \trowd clears the settings of the row before, so each row states its own in full. \trgaph is
    // the space kept at the sides of a cell's text, the same gap NumberScale takes off twice.
    out += "\\trowd\\trgaph" + std::to_string(Twips(kVxTextGapPx)) + "\\trleft0";
    // The layout's exact height (a negative height is exact).
    if (row.Height > 0) out += "\\trrh-" + std::to_string(Twips(row.Height));
    // RTF wants a row in two passes: first the definition of each cell, closed by its \cellx, then
    // the contents, each closed by \cell. Both loops run over the same cells, so the counts agree;
    // a cell skipped in just one of them would shift the rest of the row.
    for (const TVxRowCell& cell : row.Cells) {
      const std::string frame = cell.Content.Format ? cell.Content.Format->Frame : std::string();
      for (const auto& [letter, word] : {std::pair{'T', "t"}, {'L', "l"}, {'B', "b"}, {'R', "r"}})
        if (frame.find(letter) != std::string::npos) out += std::string("\\clbrdr") + word + "\\brdrs\\brdrw10";
      // Goes with the \charscalex below: a number too wide for its view is drawn narrower instead
      // of being broken over two lines.
      if (cell.Content.WholeNumber()) out += "\\clNoWrap";
      // \cellx is the cell's right edge measured from the row's start, not its width: Left 96 and
      // Width 48 give 2160. Rounding the sum, and not each width, keeps errors from adding up
      // across the row.
      out += "\\cellx" + std::to_string(Twips(cell.Left + cell.Width));
    }
    out += "\n";
    for (const TVxRowCell& cell : row.Cells) {
      // The paragraph and character settings carry over from cell to cell in RTF, so both are
      // reset before the new ones are set.
      out += "\\pard\\intbl\\plain";
      if (const TVxPrintedView* v = cell.Content.Format) {
        out += v->HAlign == "right" ? "\\qr" : v->HAlign == "center" ? "\\qc" : v->HAlign == "block" ? "\\qj" : "\\ql";
        // A negative \sl is an exact line height; a positive one would let the reader make the
        // line taller than the layout did.
        out += "\\sl-" + std::to_string(Twips(TVxFontSet::LineHeight(v->Font))) + "\\slmult0";
        const auto f = std::find(fonts.begin(), fonts.end(), v->Font.Name) - fonts.begin();
        const auto c = std::find(colors.begin(), colors.end(), v->Font.Color) - colors.begin();
        std::string text = RtfText(cell.Content.Text(" "));
        // Runs after the escaping, so the backslash of \line stays a control word. The replacement
        // holds no line feed, so the search from the same position moves on to the next one.
        for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at))
          text.replace(at, 1, "\\line ");
        // \fs counts half points, so a 10 point font is \fs20. \af and \afs repeat font and size
        // for complex scripts. The braces keep the formatting from leaking out of this run, and
        // the blank before the text ends the last control word, so text starting with a digit is
        // not read as its number.
        out += "{\\f" + std::to_string(f) + "\\af" + std::to_string(f) + "\\fs" + std::to_string(v->Font.Size * 2) +
               "\\afs" + std::to_string(v->Font.Size * 2) +
               (c ? "\\cf" + std::to_string(c) : std::string()) + (v->Font.Bold ? "\\b" : "") +
               (v->Font.Italic ? "\\i" : "") + (v->Font.Underline ? "\\ul" : "") +
               (v->Font.Strike ? "\\strike" : "") +
               (NumberScale(cell.Content) < 100 ? "\\charscalex" + std::to_string(NumberScale(cell.Content)) : "") +
               " " + text + "}";
      }
      for (const TVxPrintedView* pic : cell.Content.Pictures) {
        const bool png = IsPngBytes(pic->Bytes);
        if (!png && !IsJpegBytes(pic->Bytes)) continue;
        // The goal sizes are in twips and set the printed size whatever the picture's own
        // resolution: 96 px wide is 1440, one inch. The bytes follow as hex digits up to the
        // closing brace.
        out += std::string("{\\pict") + (png ? "\\pngblip" : "\\jpegblip") + "\\picwgoal" +
               std::to_string(Twips(pic->Width)) + "\\pichgoal" + std::to_string(Twips(pic->Height)) + " " +
               Hex(pic->Bytes) + "}";
      }
      // Written for cells without text or picture too, since an empty cell still has to be closed.
      out += "\\cell\n";
    }
    out += "\\row\n";
  };
  // The first page's page header and footer as the document's own, not
  // repeated in the body.
  const bool ownHeaders = SuppressPageHeadersFooters && HeaderFooterMode == "hfPrint";
  for (std::size_t pi = 0; pi < r.PreparedPages.size(); ++pi) {
    const TVxPreparedPage& p = r.PreparedPages[pi];
    if (pi == 0) {
      // Paper size and margins are set once, from the first page, and hold for the whole document.
      out += "\\paperw" + std::to_string(MmTwips(p.PaperWidth)) + "\\paperh" + std::to_string(MmTwips(p.PaperHeight)) +
             "\\margl" + std::to_string(MmTwips(p.LeftMargin)) + "\\margr" + std::to_string(MmTwips(p.RightMargin)) +
             "\\margt" + std::to_string(MmTwips(p.TopMargin)) + "\\margb" + std::to_string(MmTwips(p.BottomMargin)) +
             // The header and footer start at the margins, as the page's do.
             "\\headery" + std::to_string(MmTwips(p.TopMargin)) + "\\footery" + std::to_string(MmTwips(p.BottomMargin)) +
             "\n";
      if (ownHeaders) {
        const std::pair<const char*, const char*> parts[] = {{"header", "pageheader"}, {"footer", "pagefooter"}};
        for (const auto& [group, kind] : parts) {
          // VxTableRows sees just the views of this one band, so the header's rows are laid out
          // apart from the body's.
          const auto rows = VxTableRows(p, [kind = std::string(kind)](const TVxPrintedView& v) { return v.BandKind == kind; });
          // A page without such a band gets no group, so the document has no empty header or
          // footer.
          if (rows.empty()) continue;
          out += std::string("{\\") + group + "\n";
          for (const auto& row : rows) tableRow(row);
          out += std::string(kRtfTinyParagraph) + "\\par}\n";
        }
      }
    } else {
      // The page break in a paragraph of its own, a point high: LibreOffice
      // passes over one that stands between two table rows.
      out += std::string(kRtfTinyParagraph) + "\\page\\par\n";
    }
    // With headers of its own the document drops these bands from the body of every page, not just
    // the first; otherwise the reader would print them twice. Without them they stay ordinary rows
    // at their place on the page.
    for (const auto& row : VxTableRows(p, [&](const TVxPrintedView& v) { return !ownHeaders || !InHeaderOrFooter(v); }))
      tableRow(row);
  }
  // The last brace closes the group opened by {\rtf1.
  out += std::string(kRtfTinyParagraph) + "\\par}\n";
  return out;
}

void TVxRtfExport::Export(const TVxReport& r, const std::filesystem::path& file) const {
  WriteFileAside(file, Rtf(r));
}

namespace {

// The XML parts of a DOCX and the pictures they show (word/media/imageN,
// relationship "rIdImgN" of the part that shows it).
struct TDocxParts {
  // Each is a complete XML part. Whether Header or Footer is empty decides in Export if its file,
  // its relationship and its content type are written at all.
  std::string Body, Header, Footer;  // the header and footer: empty when none
  std::vector<std::pair<std::string, std::string>> Media;  // part name, bytes
  // Indexes into Media, kept apart for each part because a DOCX part finds its pictures only
  // through its own relationships file.
  std::vector<std::size_t> BodyMedia, HeaderMedia, FooterMedia;
};

// 914400 EMU to the inch over 96 pixels is 9525, so a picture 96 px wide is 914400.
long Emu(double px) { return std::lround(px * 9525); }

// A paragraph one point high: what a part must end with after its last
// table, and what holds a page break, take no room from the rows.
std::string TinyParagraph(const std::string& runs = {}) {
  // Line height 20 is in twips and size 2 in half points, so both come to one point. The runs go
  // behind the paragraph properties, which have to come first.
  return "<w:p><w:pPr><w:spacing w:before=\"0\" w:after=\"0\" w:line=\"20\" w:lineRule=\"exact\"/><w:rPr><w:sz "
         "w:val=\"2\"/><w:szCs w:val=\"2\"/></w:rPr></w:pPr>" + runs + "</w:p>";
}

// Goes on the root element of the document, header and footer alike: Table and Paragraph use these
// prefixes in any of the three.
const char* kWordNamespaces =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"";

// Turns table rows into WordprocessingML and collects the pictures on the way. One writer serves
// body, header and footer, so picture numbers run on through parts_.Media and stay unique in the
// whole package, while the caller's media list records which part shows which picture. The parts
// are held by reference and must outlive the writer.
class TDocxWriter {
 public:
  explicit TDocxWriter(TDocxParts& parts) : parts_(parts) {}

  // The rows as one table on a grid of every cell edge among them.
  std::string Table(const std::vector<TVxTableRow>& rows, std::vector<std::size_t>& media) {
    // Word describes a table by one set of columns for all rows, so a cell reaching across edges
    // of other rows must span columns. The 0 makes the grid start at the table's left side.
    std::vector<long> edges{0};
    for (const TVxTableRow& row : rows)
      for (const TVxRowCell& c : row.Cells) {
        edges.push_back(Twips(c.Left));
        edges.push_back(Twips(c.Left + c.Width));
      }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    // Gives the number of the grid line at a position. The same rounded sums were put into edges,
    // so the search finds an exact match and a cell's edge does not land between two lines.
    auto column = [&](double px) {
      return static_cast<long>(std::lower_bound(edges.begin(), edges.end(), Twips(px)) - edges.begin());
    };
    std::string x = "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblInd w:w=\"0\" w:type=\"dxa\"/>"
                    "<w:tblLayout w:type=\"fixed\"/><w:tblCellMar><w:left w:w=\"" +
                    std::to_string(Twips(kVxTextGapPx)) + "\" w:type=\"dxa\"/><w:right w:w=\"" +
                    std::to_string(Twips(kVxTextGapPx)) + "\" w:type=\"dxa\"/></w:tblCellMar>"
                    "<w:tblLook w:val=\"0000\"/></w:tblPr><w:tblGrid>";
    // The widths are the distances between neighbouring edges: {0, 1440, 2880, 4320} gives three
    // columns of 1440.
    for (std::size_t i = 1; i < edges.size(); ++i) x += "<w:gridCol w:w=\"" + std::to_string(edges[i] - edges[i - 1]) + "\"/>";
    x += "</w:tblGrid>";
    const long columns = static_cast<long>(edges.size()) - 1;
    for (const TVxTableRow& row : rows) {
      // A row that ends before the widest one states the columns it leaves free, so cells and
      // remainder add up to the full grid: with two of three columns used, gridAfter is 1. A row
      // without cells leaves them all.
      const long used = row.Cells.empty() ? 0 : column(row.Cells.back().Left + row.Cells.back().Width);
      x += "<w:tr><w:trPr>";
      if (used < columns) x += "<w:gridAfter w:val=\"" + std::to_string(columns - used) + "\"/>";
      if (row.Height > 0) x += "<w:trHeight w:val=\"" + std::to_string(Twips(row.Height)) + "\" w:hRule=\"exact\"/>";
      x += "</w:trPr>";
      for (const TVxRowCell& c : row.Cells) {
        const long span = column(c.Left + c.Width) - column(c.Left);
        x += "<w:tc><w:tcPr><w:tcW w:w=\"" + std::to_string(Twips(c.Width)) + "\" w:type=\"dxa\"/>";
        // The schema fixes the order inside tcPr: width, span, borders, noWrap. Word may refuse a
        // file that has them in another order.
        if (span > 1) x += "<w:gridSpan w:val=\"" + std::to_string(span) + "\"/>";
        // The frame letters are the cell's only borders.
        const std::string frame = c.Content.Format ? c.Content.Format->Frame : std::string();
        x += "<w:tcBorders>";
        // Size 4 counts eighths of a point, the same half point as \brdrw10 in the RTF. The sides
        // come in schema order too, top, left, bottom, right.
        for (const auto& [letter, side] : {std::pair{'T', "top"}, {'L', "left"}, {'B', "bottom"}, {'R', "right"}})
          x += std::string("<w:") + side +
               (frame.find(letter) != std::string::npos ? " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"000000\"/>"
                                                        : " w:val=\"nil\"/>");
        x += "</w:tcBorders>";
        if (c.Content.WholeNumber()) x += "<w:noWrap/>";
        x += "</w:tcPr>" + Paragraph(c.Content, media) + "</w:tc>";
      }
      x += "</w:tr>";
    }
    return x + "</w:tbl>";
  }

 private:
  // Returns exactly one paragraph, also for a cell with nothing in it, because Word requires a
  // paragraph in each table cell. The text comes first, then the pictures as further runs of the
  // same paragraph. Without a format there is no font to take a height from, so the line spacing
  // is single and automatic.
  std::string Paragraph(const TVxCellContent& content, std::vector<std::size_t>& media) {
    const TVxPrintedView* v = content.Format;
    // The layout's line spacing, exactly.
    std::string x = "<w:p><w:pPr><w:spacing w:before=\"0\" w:after=\"0\" " +
                    (v ? "w:line=\"" + std::to_string(Twips(TVxFontSet::LineHeight(v->Font))) + "\" w:lineRule=\"exact\"/>"
                       : std::string("w:line=\"240\" w:lineRule=\"auto\"/>"));
    if (v)
      x += std::string("<w:jc w:val=\"") +
           (v->HAlign == "right" ? "right" : v->HAlign == "center" ? "center" : v->HAlign == "block" ? "both" : "left") +
           "\"/>";
    x += "</w:pPr>";
    if (v) {
      // Every script in the view's font and size: complex scripts (Tamil,
      // Arabic) and East Asian text too.
      const std::string name = XmlText(v->Font.Name), size = std::to_string(v->Font.Size * 2);
      // The order of these elements is the schema's as well, so a new property has to go in at its
      // proper place and not at the end. w:w is the percentage the characters are narrowed to, the
      // counterpart of \charscalex.
      const std::string props = "<w:rPr><w:rFonts w:ascii=\"" + name + "\" w:hAnsi=\"" + name + "\" w:eastAsia=\"" +
                                name + "\" w:cs=\"" + name + "\"/>" + (v->Font.Bold ? "<w:b/><w:bCs/>" : "") +
                                (v->Font.Italic ? "<w:i/><w:iCs/>" : "") + (v->Font.Strike ? "<w:strike/>" : "") +
                                "<w:color w:val=\"" + RgbHex(v->Font.Color) + "\"/>" +
                                (NumberScale(content) < 100 ? "<w:w w:val=\"" + std::to_string(NumberScale(content)) + "\"/>"
                                                            : "") +
                                "<w:sz w:val=\"" + size +
                                "\"/><w:szCs w:val=\"" + size + "\"/>" +
                                (v->Font.Underline ? "<w:u w:val=\"single\"/>" : "") + "</w:rPr>";
      const std::string text = content.Text(" ");
      // One run for each line, each later one opening with a break. "ab\ncd" gives the run "ab"
      // from 0, then a break and "cd" from 3. Empty text still gives one empty run. The split is
      // made on the raw text because XmlText keeps a line feed, which would not break the line in
      // Word.
      for (std::size_t from = 0;;) {
        const std::size_t nl = text.find('\n', from);
        x += "<w:r>" + props + (from > 0 ? "<w:br/>" : "") + "<w:t xml:space=\"preserve\">" +
             XmlText(std::string_view(text).substr(from, nl == std::string::npos ? std::string::npos : nl - from)) +
             "</w:t></w:r>";
        if (nl == std::string::npos) break;
        from = nl + 1;
      }
    }
    for (const TVxPrintedView* pic : content.Pictures) {
      const bool png = IsPngBytes(pic->Bytes);
      if (!png && !IsJpegBytes(pic->Bytes)) continue;
      // Counted from 1 and used for the file name, the drawing's id and the relationship id, which
      // Rels forms again as index + 1.
      const std::string n = std::to_string(parts_.Media.size() + 1);
      const std::string part = "image" + n + (png ? ".png" : ".jpeg");
      // The index is taken before the picture is added, so it is the place the picture is about to
      // get.
      media.push_back(parts_.Media.size());
      parts_.Media.emplace_back(part, pic->Bytes);
      const std::string cx = std::to_string(Emu(pic->Width)), cy = std::to_string(Emu(pic->Height));
      // The size stands in the drawing twice, as the room kept in the line and as the extent of
      // the picture itself; both must change together.
      x += "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"" + cx +
           "\" cy=\"" + cy + "\"/><wp:docPr id=\"" + n + "\" name=\"Picture " + n +
           "\"/><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
           "<pic:pic><pic:nvPicPr><pic:cNvPr id=\"" + n + "\" name=\"" + part +
           "\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rIdImg" + n +
           "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" "
           "y=\"0\"/><a:ext cx=\"" + cx + "\" cy=\"" + cy +
           "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>"
           "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
    }
    return x + "</w:p>";
  }

  TDocxParts& parts_;
};

// The document: the pages' bodies as tables, a page break between pages;
// the first page's page header and footer in header and footer parts of
// their own, and no page's in the body.
TDocxParts DocxParts(const TVxReport& r) {
  TDocxParts out;
  // The writer adds pictures to out.Media while the part texts are still being put together here.
  TDocxWriter w(out);
  std::string body;
  for (std::size_t pi = 0; pi < r.PreparedPages.size(); ++pi) {
    const TVxPreparedPage& p = r.PreparedPages[pi];
    // The page break in a paragraph of a point's height, so the page after
    // it starts with its own rows.
    if (pi > 0) body += TinyParagraph("<w:r><w:rPr><w:sz w:val=\"2\"/><w:szCs w:val=\"2\"/></w:rPr><w:br w:type=\"page\"/></w:r>");
    const auto rows = VxTableRows(p, [](const TVxPrintedView& v) { return !InHeaderOrFooter(v); });
    // A page without body rows adds no table, but its page break above is kept, so later pages
    // keep their numbers.
    if (!rows.empty()) body += w.Table(rows, out.BodyMedia);
    // Just the first page gives a header and footer; Word repeats them on each page.
    if (pi > 0) continue;
    const auto head = VxTableRows(p, [](const TVxPrintedView& v) { return v.BandKind == "pageheader"; });
    const auto foot = VxTableRows(p, [](const TVxPrintedView& v) { return v.BandKind == "pagefooter"; });
    if (!head.empty())
      out.Header = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:hdr " + std::string(kWordNamespaces) +
                   ">" + w.Table(head, out.HeaderMedia) + TinyParagraph() + "</w:hdr>";
    if (!foot.empty())
      out.Footer = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:ftr " + std::string(kWordNamespaces) +
                   ">" + w.Table(foot, out.FooterMedia) + TinyParagraph() + "</w:ftr>";
  }
  // A report without pages still gets a section, with the values of a default page.
  const TVxPreparedPage first = r.PreparedPages.empty() ? TVxPreparedPage{} : r.PreparedPages[0];
  // The section properties must be the last element of the body, and the small paragraph stands
  // between them and the last table.
  body += TinyParagraph() + "<w:sectPr>";
  // The ids must match those Export puts into the document's relationships. The references come
  // before the page size, as the schema orders them.
  if (!out.Header.empty()) body += "<w:headerReference w:type=\"default\" r:id=\"rIdHeader\"/>";
  if (!out.Footer.empty()) body += "<w:footerReference w:type=\"default\" r:id=\"rIdFooter\"/>";
  body += "<w:pgSz w:w=\"" + std::to_string(MmTwips(first.PaperWidth)) + "\" w:h=\"" +
          std::to_string(MmTwips(first.PaperHeight)) + "\"/><w:pgMar w:top=\"" + std::to_string(MmTwips(first.TopMargin)) +
          "\" w:right=\"" + std::to_string(MmTwips(first.RightMargin)) + "\" w:bottom=\"" +
          std::to_string(MmTwips(first.BottomMargin)) + "\" w:left=\"" + std::to_string(MmTwips(first.LeftMargin)) +
          "\" w:header=\"" + std::to_string(MmTwips(first.TopMargin)) + "\" w:footer=\"" +
          std::to_string(MmTwips(first.BottomMargin)) + "\" w:gutter=\"0\"/></w:sectPr>";
  out.Body = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document " +
             std::string(kWordNamespaces) + "><w:body>" + body + "</w:body></w:document>";
  return out;
}

// The relationships of a part: its pictures, and what else it names.
std::string Rels(const TDocxParts& parts, const std::vector<std::size_t>& media, const std::string& more = {}) {
  std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + more;
  // Targets are relative to the word folder, where the part itself lies. Media holds the bare file
  // name.
  for (std::size_t i : media)
    rels += "<Relationship Id=\"rIdImg" + std::to_string(i + 1) +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\"media/" +
            parts.Media[i].first + "\"/>";
  return rels + "</Relationships>";
}

}  // namespace

// Gives the main part alone. Its picture, header and footer ids have a meaning only next to the
// relationships that Export writes.
std::string TVxDocxExport::DocumentXml(const TVxReport& r) const { return DocxParts(r).Body; }

// Builds all parts in memory, zips them into a temporary file beside the target and renames it
// over the target at the end. A failure on the way throws EInOutError and leaves an existing
// target as it was.
void TVxDocxExport::Export(const TVxReport& r, const std::filesystem::path& file) const {
  TDocxParts body = DocxParts(r);
  std::string more, overrides;
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  const std::string type = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
  // A header takes three entries that must agree: the relationship and the content type here, and
  // the part itself further down. The footer works the same way.
  if (!body.Header.empty()) {
    more += "<Relationship Id=\"rIdHeader\" Type=\"" + rel + "header\" Target=\"header1.xml\"/>";
    overrides += "<Override PartName=\"/word/header1.xml\" ContentType=\"" + type + "header+xml\"/>";
  }
  if (!body.Footer.empty()) {
    more += "<Relationship Id=\"rIdFooter\" Type=\"" + rel + "footer\" Target=\"footer1.xml\"/>";
    overrides += "<Override PartName=\"/word/footer1.xml\" ContentType=\"" + type + "footer+xml\"/>";
  }
  // The content types go by file extension, with overrides for the main parts. The png and jpeg
  // entries match the extensions Paragraph gives its pictures, so a new picture format needs an
  // entry here as well.
  std::vector<std::pair<std::string, std::string>> parts = {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Types "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
       "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
       "ContentType=\"application/xml\"/><Default Extension=\"png\" ContentType=\"image/png\"/><Default "
       "Extension=\"jpeg\" ContentType=\"image/jpeg\"/><Override PartName=\"/word/document.xml\" "
       "ContentType=\"" + type + "document.main+xml\"/>" + overrides + "</Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
       "Type=\"" + rel + "officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
      {"word/document.xml", body.Body},
      {"word/_rels/document.xml.rels", Rels(body, body.BodyMedia, more)},
  };
  if (!body.Header.empty()) {
    parts.emplace_back("word/header1.xml", body.Header);
    parts.emplace_back("word/_rels/header1.xml.rels", Rels(body, body.HeaderMedia));
  }
  if (!body.Footer.empty()) {
    parts.emplace_back("word/footer1.xml", body.Footer);
    parts.emplace_back("word/_rels/footer1.xml.rels", Rels(body, body.FooterMedia));
  }
  // Moves the picture bytes out to avoid a second copy; afterwards body.Media has its names but no
  // longer its data.
  for (auto& [name, bytes] : body.Media) parts.emplace_back("word/media/" + name, std::move(bytes));
  std::random_device rd;
  // In the target's own folder, so the rename stays within one file system. The random number
  // keeps two exports of the same file from writing to one temporary name.
  const std::filesystem::path temp =
      file.parent_path() / ("." + file.filename().string() + "." + std::to_string(rd()) + ".tmp");
  zipFile z = zipOpen(temp.c_str(), APPEND_STATUS_CREATE);
  if (!z) throw EInOutError("Cannot create file \"" + file.string() + "\"");
  bool ok = true;
  for (const auto& [name, data] : parts) {
    zip_fileinfo info{};
    // Once a step has failed, the && skips the remaining zip calls and the loop just runs out.
    ok = ok && zipOpenNewFileInZip(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION) == ZIP_OK;
    ok = ok && zipWriteInFileInZip(z, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK;
    ok = ok && zipCloseFileInZip(z) == ZIP_OK;
  }
  // zipClose stands first so that it runs after a failure too; with ok in front, the archive would
  // stay open. Closing also writes the zip's directory, so its result counts like the others.
  ok = zipClose(z, nullptr) == ZIP_OK && ok;
  std::error_code ec;
  if (ok) std::filesystem::rename(temp, file, ec);
  // ec is set only if the rename was tried and failed. The removal reuses it so as not to throw
  // itself, and the error below is raised whether or not the temporary file could be deleted.
  if (!ok || ec) {
    std::filesystem::remove(temp, ec);
    throw EInOutError("Cannot write file \"" + file.string() + "\"");
  }
}

}  // namespace wyv
