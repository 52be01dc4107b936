// The fonts every export measures and draws with: DejaVu faces from the
// configured folder, chosen by the view's font name (serif and monospaced
// names map to their DejaVu families, any other to DejaVu Sans) and style.
// Text is measured with these faces' metrics, so word wrapping is the same
// for every export.
#pragma once
#include <hpdf.h>

#include <map>
#include <string>
#include <string_view>

#include "reports/uVxReport.h"

namespace wyv {

// The family a font name stands for: courier, mono and consol names are
// monospaced; times, serif, georgia and roman names (not sans) serif.
enum class TVxFamily { Sans, Serif, Mono };
TVxFamily FontFamilyOf(std::string_view name);

inline constexpr const char* kDefaultReportFontDir = "/usr/share/fonts/truetype/dejavu";

class TVxFontSet {
 public:
  // Fonts are loaded into doc (embedded, UTF-8), which the caller owns.
  TVxFontSet(HPDF_Doc doc, std::string fontDir);
  // The face of the view's font; raises EVlxError when no face can be loaded.
  HPDF_Font Get(const TVxFont& f);
  // Width of the text in pixels at the font's size.
  double TextWidth(const TVxFont& f, std::string_view text);
  // Height of one line in pixels.
  static double LineHeight(const TVxFont& f) { return f.Size * 1.2 / 0.75; }

 private:
  HPDF_Doc doc_;
  std::string dir_;
  std::map<std::string, HPDF_Font> faces_;
};

// Words of text fitted to width (pixels): lines break at "\n" and between
// words; a word wider than the line stands alone.
std::vector<std::string> WrapText(TVxFontSet& fonts, const TVxFont& f, std::string_view text,
                                  double width);

// A document for measuring only (no error leaves it); freed by the holder.
struct TVxPdfDoc {
  TVxPdfDoc();
  ~TVxPdfDoc();
  TVxPdfDoc(const TVxPdfDoc&) = delete;
  TVxPdfDoc& operator=(const TVxPdfDoc&) = delete;
  HPDF_Doc doc = nullptr;
  HPDF_STATUS lastError = 0;
  HPDF_STATUS detail = 0;
};

}  // namespace wyv
