/*
 * Draws the prepared pages of a report into a PDF with libharu and writes it to a file. Export
 * makes one PDF page per prepared page and walks its views in order, turning pixel boxes measured
 * from the top into points measured from the bottom. Before drawing a page it picks embedded or
 * standard fonts, trying the page's lines in TCp1252 when embedding was not asked for. Font, size,
 * fill colour and the open text object carry over between views, so new drawing code must keep
 * their trackers in step with the page.
 */
#include <iconv.h>
#include <openssl/rand.h>

#include <algorithm>
#include <map>

#include "common/uFileUtils.h"
#include "common/uVlxError.h"
#include "reports/uVxReportExport.h"
#include "reports/uVxReportFonts.h"

namespace wyv {

namespace {

// Turns 24 random bytes into 48 hex digits, high half first, so 0xA7 gives "a7". A failed
// generator throws instead of going on with unfilled bytes.
std::string RandomOwnerPassword() {
  unsigned char b[24];
  if (RAND_bytes(b, sizeof b) != 1) throw EVlxError("No random bytes for the PDF owner password");
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

// Red sits in the lowest byte: 0x0000FF gives (1, 0, 0) and 0xFF0000 gives (0, 0, 1). With stroke
// the colour applies to lines, otherwise to text.
void SetColor(HPDF_Page page, TColor c, bool stroke) {
  const double r = (c & 0xFF) / 255.0, g = ((c >> 8) & 0xFF) / 255.0, b = ((c >> 16) & 0xFF) / 255.0;
  if (c < 0) {  // a system colour: black
    stroke ? HPDF_Page_SetRGBStroke(page, 0, 0, 0) : HPDF_Page_SetRGBFill(page, 0, 0, 0);
    return;
  }
  stroke ? HPDF_Page_SetRGBStroke(page, r, g, b) : HPDF_Page_SetRGBFill(page, r, g, b);
}

bool IsPng(const std::string& b) { return b.size() > 8 && b.compare(0, 4, "\x89PNG") == 0; }
bool IsJpeg(const std::string& b) { return b.size() > 3 && b.compare(0, 3, "\xFF\xD8\xFF") == 0; }

// UTF-8 text in Windows-1252, the encoding of the standard PDF fonts.
class TCp1252 {
 public:
  TCp1252() : cd_(iconv_open("CP1252", "UTF-8")) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw EVlxError("No Windows-1252 converter");
  }
  ~TCp1252() { iconv_close(cd_); }
  // A copy would make two destructors close the same cd_.
  TCp1252(const TCp1252&) = delete;
  TCp1252& operator=(const TCp1252&) = delete;
  // False when a character has no place in Windows-1252.
  bool Convert(std::string_view utf8, std::string& out) {
    // Puts the converter back in its initial state, since one cd_ serves many lines and an earlier
    // conversion may have failed midway.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // Windows-1252 takes one byte per character and UTF-8 at least one, so the input size is
    // enough. "é" goes from 2 bytes to 1, and outLeft cuts the spare byte off below.
    out.assign(utf8.size(), '\0');
    char* in = const_cast<char*>(utf8.data());
    char* o = out.data();
    std::size_t inLeft = utf8.size(), outLeft = out.size();
    if (iconv(cd_, &in, &inLeft, &o, &outLeft) == static_cast<std::size_t>(-1)) return false;
    out.resize(out.size() - outLeft);
    return true;
  }

 private:
  iconv_t cd_;
};

// Tests lines hidden by Shown as well, so one unsuitable character there is enough to move the
// whole page to embedded fonts.
bool PageFits1252(const TVxPreparedPage& p, TCp1252& cp) {
  std::string scratch;
  for (const TVxPrintedView& v : p.Views)
    for (const std::string& line : v.Lines)
      if (!cp.Convert(line, scratch)) return false;
  return true;
}

// The standard font of the view's family and style.
std::string Base14Name(const TVxFont& f) {
  switch (FontFamilyOf(f.Name)) {
    case TVxFamily::Serif:
      return f.Bold && f.Italic ? "Times-BoldItalic" : f.Bold ? "Times-Bold" : f.Italic ? "Times-Italic" : "Times-Roman";
    case TVxFamily::Mono:
      return std::string("Courier") + (f.Bold && f.Italic ? "-BoldOblique" : f.Bold ? "-Bold" : f.Italic ? "-Oblique" : "");
    case TVxFamily::Sans: break;
  }
  return std::string("Helvetica") + (f.Bold && f.Italic ? "-BoldOblique" : f.Bold ? "-Bold" : f.Italic ? "-Oblique" : "");
}

}  // namespace

void TVxPdfExport::Export(const TVxReport& r, const std::filesystem::path& file) {
  TVxPdfDoc pdf;
  HPDF_Doc doc = pdf.doc;
  if (Compressed) HPDF_SetCompressionMode(doc, HPDF_COMP_ALL);
  TVxFontSet fonts(pdf, FontDir, FallbackFonts);
  fonts.OnTrace = OnTrace;
  TCp1252 cp;
  std::map<std::string, HPDF_Font> standard;
  std::string encoded;
  std::vector<TVxFontSet::TRun> runs;
  for (const TVxPreparedPage& pp : r.PreparedPages) {
    // Embedded when asked, or when the page holds text the standard fonts
    // cannot show.
    const bool embed = EmbeddedFonts || !PageFits1252(pp, cp);
    HPDF_Page page = HPDF_AddPage(doc);
    const double w = pp.PaperWidth * kPxPerMm * kPtPerPx, h = pp.PaperHeight * kPxPerMm * kPtPerPx;
    HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(w));
    HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(h));
    // Most views share the font and colour of the one before: set only changes.
    const TVxFont* lastFont = nullptr;
    // A new PDF page has no font set, so pageFont and pageSize start empty. lastFont starts over
    // too, because embed may differ from the page before.
    HPDF_Font font = nullptr, pageFont = nullptr;
    double pageSize = 0;
    TColor fill = clBlack;
    // Consecutive texts share one text object; lines and pictures end it.
    bool inText = false;
    // libharu refuses path and image calls inside a text object, so this must run before them. It
    // does nothing when no text is open.
    auto endText = [&] {
      if (inText) HPDF_Page_EndText(page);
      inText = false;
    };
    for (const TVxPrintedView& v : pp.Views) {
      // PDF counts y upwards from the bottom edge: on a page 842 points high, a view 100 points
      // down has top = 742.
      const double x = v.Left * kPtPerPx, top = h - v.Top * kPtPerPx;
      const double vw = v.Width * kPtPerPx, vh = v.Height * kPtPerPx;
      if (v.What == TVxPrintedView::Picture) {
        HPDF_Image img = nullptr;
        const auto* bytes = reinterpret_cast<const HPDF_BYTE*>(v.Bytes.data());
        if (IsPng(v.Bytes)) img = HPDF_LoadPngImageFromMem(doc, bytes, static_cast<HPDF_UINT>(v.Bytes.size()));
        else if (IsJpeg(v.Bytes)) img = HPDF_LoadJpegImageFromMem(doc, bytes, static_cast<HPDF_UINT>(v.Bytes.size()));
        endText();
        // An unusable picture is skipped without failing the export. Both error states are
        // cleared, or the lastError check before saving would throw.
        if (!img) {
          pdf.lastError = 0;
          HPDF_ResetError(doc);
          if (OnTrace) OnTrace("Picture " + v.Name + " is neither PNG nor JPEG and is left out");
          continue;
        }
        // libharu places an image by its lower left corner, hence top - vh. The picture is
        // stretched to the view's box.
        HPDF_Page_DrawImage(page, img, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(top - vh),
                            static_cast<HPDF_REAL>(vw), static_cast<HPDF_REAL>(vh));
        continue;
      }
      if (!lastFont || !(*lastFont == v.Font)) {
        if (embed) {
          font = fonts.Get(v.Font);
        } else {
          const std::string name = Base14Name(v.Font);
          auto it = standard.find(name);
          if (it == standard.end()) it = standard.emplace(name, HPDF_GetFont(doc, name.c_str(), "WinAnsiEncoding")).first;
          font = it->second;
          if (!font) throw EVlxError("The PDF font " + name + " cannot be loaded");
        }
        lastFont = &v.Font;
      }
      const double size = v.Font.Size, lineH = TVxFontSet::LineHeight(v.Font) * kPtPerPx;
      // fill can start as black because that is the initial fill colour of a PDF page.
      if (v.Font.Color != fill) {
        SetColor(page, v.Font.Color, false);
        fill = v.Font.Color;
      }
      // The stroke colour is not tracked: a frame sets it to black, so it is set again here.
      if (v.Font.Underline || v.Font.Strike) SetColor(page, v.Font.Color, true);
      const double gap = kVxTextGapPx * kPtPerPx;
      // A negative Shown means the whole text, otherwise it is a cap: of 5 lines, Shown 3 gives 3
      // and Shown 9 gives 5.
      const std::size_t count = v.Shown < 0 ? v.Lines.size() : std::min(v.Lines.size(), static_cast<std::size_t>(v.Shown));
      for (std::size_t i = 0; i < count; ++i) {
        // Only lines whose box ends inside the view: a view that does not
        // stretch shows nothing outside its rectangle.
        if ((i + 1) * lineH > vh + 0.01) break;
        const std::string& text = i + 1 == count && !v.ShownLast.empty() ? v.ShownLast : v.Lines[i];
        if (text.empty()) continue;
        runs.clear();
        double tw = 0;
        if (embed) {
          // Right-to-left text is drawn in its visual order.
          runs = fonts.Runs(v.Font, VxVisualLine(text));
          for (auto& run : runs) {
            run.Width *= kPtPerPx;
            tw += run.Width;
          }
        } else {
          cp.Convert(text, encoded);
          const HPDF_TextWidth measured = HPDF_Font_TextWidth(font, reinterpret_cast<const HPDF_BYTE*>(encoded.data()),
                                                       static_cast<HPDF_UINT>(encoded.size()));
          // libharu measures in thousandths of the font size: 2500 at size 10 is 25 points.
          tw = measured.width * size / 1000.0;
          runs.push_back({font, encoded, tw});
        }
        // With x = 100, vw = 200, tw = 50 and gap = 2, the text starts at 102 on the left, 248 on
        // the right and 175 centred.
        double lx = x + gap;
        if (v.HAlign == "right") lx = x + vw - tw - gap;
        else if (v.HAlign == "center") lx = x + (vw - tw) / 2;
        // The baseline lies a quarter of the font size above the line's bottom: top 700, lineH 12
        // and size 10 give 690.5 for the first line.
        const double base = top - (i + 1) * lineH + size * 0.25;
        if (!inText) HPDF_Page_BeginText(page);
        inText = true;
        double rx = lx;
        for (const auto& run : runs) {
          if (run.Face != pageFont || size != pageSize) {
            HPDF_Page_SetFontAndSize(page, run.Face, static_cast<HPDF_REAL>(size));
            pageFont = run.Face;
            pageSize = size;
          }
          HPDF_Page_TextOut(page, static_cast<HPDF_REAL>(rx), static_cast<HPDF_REAL>(base), run.Text.c_str());
          rx += run.Width;
        }
        if (v.Font.Underline || v.Font.Strike) {
          endText();
          HPDF_Page_SetLineWidth(page, static_cast<HPDF_REAL>(size / 15));
          const double ly = v.Font.Underline ? base - size * 0.12 : base + size * 0.3;
          HPDF_Page_MoveTo(page, static_cast<HPDF_REAL>(lx), static_cast<HPDF_REAL>(ly));
          HPDF_Page_LineTo(page, static_cast<HPDF_REAL>(lx + tw), static_cast<HPDF_REAL>(ly));
          HPDF_Page_Stroke(page);
        }
      }
      if (!v.Frame.empty()) {
        endText();
        HPDF_Page_SetRGBStroke(page, 0, 0, 0);
        HPDF_Page_SetLineWidth(page, 0.75f);
        auto line = [&](double x1, double y1, double x2, double y2) {
          HPDF_Page_MoveTo(page, static_cast<HPDF_REAL>(x1), static_cast<HPDF_REAL>(y1));
          HPDF_Page_LineTo(page, static_cast<HPDF_REAL>(x2), static_cast<HPDF_REAL>(y2));
          HPDF_Page_Stroke(page);
        };
        if (v.Frame.find('L') != std::string::npos) line(x, top, x, top - vh);
        if (v.Frame.find('R') != std::string::npos) line(x + vw, top, x + vw, top - vh);
        if (v.Frame.find('T') != std::string::npos) line(x, top, x + vw, top);
        if (v.Frame.find('B') != std::string::npos) line(x, top - vh, x + vw, top - vh);
      }
    }
    endText();
  }
  if (!UserPassword.empty()) {
    const std::string owner = RandomOwnerPassword();
    // The password has to come before the encryption mode, which libharu rejects without one. The
    // key length is in bytes, so 16 means 128 bits.
    HPDF_SetPassword(doc, owner.c_str(), UserPassword.c_str());
    HPDF_SetEncryptionMode(doc, HPDF_ENCRYPT_R3, 16);
  }
  // The drawing calls above are not checked one by one; their errors are tested here, before
  // anything is saved.
  if (pdf.lastError != 0)
    throw EVlxError("The PDF could not be made (error " + std::to_string(pdf.lastError) + ")");
  if (HPDF_SaveToStream(doc) != HPDF_OK) throw EVlxError("The PDF could not be written");
  std::string out(HPDF_GetStreamSize(doc), '\0');
  HPDF_UINT32 len = static_cast<HPDF_UINT32>(out.size());
  HPDF_ReadFromStream(doc, reinterpret_cast<HPDF_BYTE*>(out.data()), &len);
  out.resize(len);
  // The target path is not touched before this point, so an export that throws earlier leaves an
  // existing file as it was.
  WriteFileAside(file, out);
}

}  // namespace wyv
