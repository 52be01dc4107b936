// The fonts every export measures and draws with. Each character is drawn
// in the first face that has it: the DejaVu face of the view's font from
// the configured folder (serif and monospaced names map to their DejaVu
// families, any other to DejaVu Sans; the style picks the face), then the
// fallback families in their order, then the face fontconfig offers for
// the character. Only TrueType faces are taken (libharu cannot load CFF
// outlines); a character no face has, and one above U+FFFF (which libharu
// cannot encode), prints as a box (U+25A1), so a reader of the file finds
// a character in its place. The layout measures with the same faces, so wrapping
// and drawing agree in every export.
#pragma once
#include <hpdf.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "reports/uVxReport.h"

namespace wyv {

// The family a font name stands for: courier, mono and consol names are
// monospaced; times, serif, georgia and roman names (not sans) serif.
enum class TVxFamily { Sans, Serif, Mono };
TVxFamily FontFamilyOf(std::string_view name);

inline constexpr const char* kDefaultReportFontDir = "/usr/share/fonts/truetype/dejavu";
// The fallback families ("reportfallbackfonts"): these draw Chinese and
// Tamil right with libharu.
inline constexpr const char* kDefaultReportFallbackFonts =
    "WenQuanYi Zen Hei, AR PL UMing CN, Noto Sans Tamil, Noto Sans";

// A document for measuring and drawing; libharu's errors land here instead
// of ending the program. Freed by the holder.
struct TVxPdfDoc {
  TVxPdfDoc();
  ~TVxPdfDoc();
  TVxPdfDoc(const TVxPdfDoc&) = delete;
  TVxPdfDoc& operator=(const TVxPdfDoc&) = delete;
  HPDF_Doc doc = nullptr;
  HPDF_STATUS lastError = 0;
  HPDF_STATUS detail = 0;
};

class TVxFontSet {
 public:
  // Fonts are loaded into doc (embedded, UTF-8), which the caller owns.
  // fallbacks: fontconfig family names separated by commas; empty: the
  // default list.
  TVxFontSet(TVxPdfDoc& doc, std::string fontDir, std::string_view fallbacks = {});
  ~TVxFontSet();
  TVxFontSet(const TVxFontSet&) = delete;
  TVxFontSet& operator=(const TVxFontSet&) = delete;

  // The DejaVu face of the view's font; raises EVlxError when none loads.
  HPDF_Font Get(const TVxFont& f);
  // Width of one character in pixels at the font's size.
  double CharWidth(const TVxFont& f, char32_t c);
  // Width of the text in pixels at the font's size.
  double TextWidth(const TVxFont& f, std::string_view text);
  // Height of one line in pixels.
  static double LineHeight(const TVxFont& f) { return f.Size * 1.2 / 0.75; }

  // A piece of a text drawn in one face.
  struct TRun {
    HPDF_Font Face;
    std::string Text;
    double Width;  // pixels
  };
  // The text cut into runs of characters of one face.
  std::vector<TRun> Runs(const TVxFont& f, std::string_view text);

  // Told once, of the first character that no face has.
  std::function<void(const std::string&)> OnTrace;

 private:
  struct TGlyph {
    int face = -1;  // index into faces_; -1: not looked up yet
    int units = 0;  // advance in 1/1000 of the font size
    // What is drawn: the character itself, a box (no face has it) or, for
    // an invisible format character no face has, nothing.
    enum : unsigned char { Itself, Box, Nothing } drawn = Itself;
  };
  struct TStyle;
  struct TFace;
  TStyle& StyleOf(const TVxFont& f);
  TGlyph Glyph(TStyle& s, char32_t c);
  int FaceFor(TStyle& s, char32_t c);
  int FaceOf(const std::string& file, int index);
  bool Has(int face, char32_t c);
  HPDF_Font Loaded(int face);
  double Px(const TVxFont& f, long long units) const { return units / 1000.0 * f.Size / 0.75; }

  TVxPdfDoc& pdf_;
  std::string dir_;
  std::vector<std::string> families_;
  std::vector<std::unique_ptr<TFace>> faces_;
  bool traced_ = false;
  // fontconfig's configuration (an FcConfig), loaded when a character
  // first needs it and freed with the set.
  void* config_ = nullptr;
  void* Config();
  std::map<std::string, std::unique_ptr<TStyle>> styles_;
  TVxFont lastFont_;
  TStyle* lastStyle_ = nullptr;
};

// Lines of text fitted to width (pixels): lines break at "\n", at the last
// blank that fits, else after the last character that fits (a long word,
// a URL, CJK text). glued, when given, gets a flag per line: true where
// the line goes on from the one before inside a word; it is left empty
// when no line does.
// hard, when given, gets a flag per line: true where the line starts after
// a "\n" of the text; it is left empty when no line does.
std::vector<std::string> WrapText(TVxFontSet& fonts, const TVxFont& f, std::string_view text, double width,
                                  std::vector<bool>* glued = nullptr, std::vector<bool>* hard = nullptr);

// True when the whole text (blanks around it aside) is one number: a sign,
// digits with "," or "." between them, an exponent or a "%" at the end.
bool VxReadsAsNumber(std::string_view text);

// The lines of a view as PDF and HTML draw them: Shown and ShownLast of
// the view set from its lines, width, height and font (see TVxPrintedView).
void VxFitShownLines(TVxFontSet& fonts, TVxPrintedView& v);

// A right-to-left or mixed line in the order it is drawn from left to
// right, Arabic letters in their joined presentation forms; a line
// without right-to-left characters is returned as it is.
std::string VxVisualLine(std::string_view line);

}  // namespace wyv
