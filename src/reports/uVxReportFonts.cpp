/*
 * Finds a font face for each character of a report text, measures the text with it, and cuts it
 * into the lines and runs that a PDF page is drawn from. StyleOf turns a font's name and style
 * into a DejaVu face. Glyph asks FaceFor which face draws a character and caches the answer with
 * its advance. Widths, wrapping, runs and the fitting of lines all go through Glyph, so what is
 * measured is also what is drawn. Faces are passed around as indices into faces_, which only grows
 * while the set lives. Fontconfig is first consulted for a character beyond ASCII.
 */
#include "reports/uVxReportFonts.h"

#include <fontconfig/fontconfig.h>
#include <fribidi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/uUtf8.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"

namespace wyv {

namespace {
// libharu calls this from inside a failing call. It only stores the codes and returns, so no
// exception crosses the C library; the failure shows in lastError and in the call's own result.
void OnPdfError(HPDF_STATUS error, HPDF_STATUS detail, void* user) {
  auto* d = static_cast<TVxPdfDoc*>(user);
  d->lastError = error;
  d->detail = detail;
}

// Builds the DejaVu file name, which StyleOf also uses as its cache key. "Courier New" in bold
// italic gives "DejaVuSansMono-BoldOblique.ttf", "Times New Roman" in italic
// "DejaVuSerif-Italic.ttf", and a plain sans font "DejaVuSans.ttf" without a dash.
std::string FaceFile(const TVxFont& f) {
  std::string family = "DejaVuSans", italic = "Oblique";
  switch (FontFamilyOf(f.Name)) {
    case TVxFamily::Mono: family = "DejaVuSansMono"; break;
    case TVxFamily::Serif:
      family = "DejaVuSerif";
      italic = "Italic";
      break;
    case TVxFamily::Sans: break;
  }
  std::string style;
  if (f.Bold) style += "Bold";
  if (f.Italic) style += italic;
  return style.empty() ? family + ".ttf" : family + "-" + style + ".ttf";
}

// Only U+0020 counts as a place to wrap; a tab or a no-break space stays inside its word.
bool IsBlank(char32_t c) { return c == ' '; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// What a character no face has prints as: WHITE SQUARE.
constexpr char32_t kBox = 0x25A1;
}  // namespace

// Fixed-width names are tested first, so "DejaVu Sans Mono" is Mono although it contains "sans".
// The exclusion of "sans" keeps "MS Sans Serif" out of Serif. A name that matches nothing is Sans.
TVxFamily FontFamilyOf(std::string_view name) {
  const std::string n = LowerCase(name);
  if (n.find("courier") != std::string::npos || n.find("mono") != std::string::npos ||
      n.find("consol") != std::string::npos)
    return TVxFamily::Mono;
  if ((n.find("times") != std::string::npos || n.find("serif") != std::string::npos ||
       n.find("georgia") != std::string::npos || n.find("roman") != std::string::npos) &&
      n.find("sans") == std::string::npos)
    return TVxFamily::Serif;
  return TVxFamily::Sans;
}

TVxPdfDoc::TVxPdfDoc() {
  doc = HPDF_New(OnPdfError, this);
  if (!doc) throw EVlxError("The PDF library could not start");
  // The UTF-8 encoder exists only after this call, so it must come before the encoder is selected
  // here and before Loaded asks for a font with "UTF-8".
  HPDF_UseUTFEncodings(doc);
  HPDF_SetCurrentEncoder(doc, "UTF-8");
}

TVxPdfDoc::~TVxPdfDoc() {
  if (doc) HPDF_Free(doc);
}

// A face the set may draw with: its file and index in the file, the
// characters it has (read from fontconfig when first needed) and, once a
// character needs it, the libharu font.
struct TVxFontSet::TFace {
  std::string file;
  int index = 0;
  FcCharSet* chars = nullptr;  // a reference of our own
  // Set before the reading starts, so a face whose characters cannot be read is not queried again;
  // chars then stays null and Has answers false for it.
  bool charsRead = false;
  HPDF_Font font = nullptr;
  bool failed = false;  // libharu cannot load it
  ~TFace() {
    if (chars) FcCharSetDestroy(chars);
  }
};

// The faces of one font name and style: the DejaVu face first, the
// fallback families' faces of the style, the face fontconfig offered for
// each block of 256 code points, and the face and advance of each
// character met so far.
struct TVxFontSet::TStyle {
  // An index into faces_. StyleOf stores a style only after this face has loaded, so users of a
  // stored style need not check it.
  int primary = -1;
  bool bold = false, italic = false;
  bool fallbacksFound = false;
  std::vector<int> fallbacks;
  // Keyed by the code point shifted right by 8, with -1 for a block where no usable face was
  // found, so a failed search is remembered too.
  std::unordered_map<char32_t, int> blocks;
  // A face of 0 or more marks a filled slot; Glyph fills them one by one.
  std::array<TGlyph, 128> ascii{};
  std::unordered_map<char32_t, TGlyph> other;
};

namespace {

// A fontconfig object that frees itself.
template <typename T, void (*Free)(T*)>
struct TFc {
  T* p;
  explicit TFc(T* v) : p(v) {}
  ~TFc() {
    if (p) Free(p);
  }
  TFc(const TFc&) = delete;
  TFc& operator=(const TFc&) = delete;
};
using TFcPattern = TFc<FcPattern, FcPatternDestroy>;
using TFcSet = TFc<FcFontSet, FcFontSetDestroy>;
using TFcObjects = TFc<FcObjectSet, FcObjectSetDestroy>;
using TFcChars = TFc<FcCharSet, FcCharSetDestroy>;

// The string belongs to the pattern, so it is copied out here; a missing property gives an empty
// text.
std::string FcText(FcPattern* p, const char* object) {
  FcChar8* v = nullptr;
  return FcPatternGetString(p, object, 0, &v) == FcResultMatch && v ? reinterpret_cast<const char*>(v) : "";
}

int FcInt(FcPattern* p, const char* object, int otherwise) {
  int v = 0;
  return FcPatternGetInteger(p, object, 0, &v) == FcResultMatch ? v : otherwise;
}

// Only TrueType outlines load in libharu (a CFF face does not).
bool Loadable(FcPattern* p) { return FcText(p, FC_FONTFORMAT) == "TrueType" && !FcText(p, FC_FILE).empty(); }

// The character set in a pattern goes away with the pattern. FcCharSetCopy takes a further
// reference, which lets the set outlive the font list it came from; ~TFace gives it back.
FcCharSet* CharsOf(FcPattern* p) {
  FcCharSet* c = nullptr;
  return FcPatternGetCharSet(p, FC_CHARSET, 0, &c) == FcResultMatch && c ? FcCharSetCopy(c) : nullptr;
}

}  // namespace

TVxFontSet::TVxFontSet(TVxPdfDoc& doc, std::string fontDir, std::string_view fallbacks)
    : pdf_(doc), dir_(std::move(fontDir)) {
  if (dir_.empty()) dir_ = kDefaultReportFontDir;
  if (TrimView(fallbacks).empty()) fallbacks = kDefaultReportFallbackFonts;
  // Splits at commas, trimming each name and dropping empty ones. For "A, B" p is 0, then 2, then
  // 5, which is past the size of 4 and ends the loop. Their order is the order in which FaceFor
  // tries the families.
  for (std::size_t p = 0; p <= fallbacks.size();) {
    std::size_t e = fallbacks.find(',', p);
    if (e == std::string_view::npos) e = fallbacks.size();
    const std::string_view family = TrimView(fallbacks.substr(p, e - p));
    if (!family.empty()) families_.emplace_back(family);
    p = e + 1;
  }
}

TVxFontSet::~TVxFontSet() {
  // The faces give back their character sets while the fontconfig configuration still exists.
  faces_.clear();
  if (config_) FcConfigDestroy(static_cast<FcConfig*>(config_));
}

void* TVxFontSet::Config() {
  if (!config_) config_ = FcInitLoadConfigAndFonts();
  return config_;
}

// One entry per file and index, so styles that share a file share its libharu font and its
// character set. Entries are held by pointer, so a TFace reference stays good when the vector
// grows.
int TVxFontSet::FaceOf(const std::string& file, int index) {
  for (std::size_t i = 0; i < faces_.size(); ++i)
    if (faces_[i]->file == file && faces_[i]->index == index) return static_cast<int>(i);
  auto face = std::make_unique<TFace>();
  face->file = file;
  face->index = index;
  faces_.push_back(std::move(face));
  return static_cast<int>(faces_.size() - 1);
}

// The index must be one that FaceOf returned. The character set is read once per face, at the
// first question.
bool TVxFontSet::Has(int face, char32_t c) {
  TFace& f = *faces_[static_cast<std::size_t>(face)];
  if (!f.charsRead) {
    f.charsRead = true;
    // From fontconfig's cache when it knows the file, else from the file.
    TFcPattern pat(FcPatternCreate());
    FcPatternAddString(pat.p, FC_FILE, reinterpret_cast<const FcChar8*>(f.file.c_str()));
    FcPatternAddInteger(pat.p, FC_INDEX, f.index);
    TFcObjects os(FcObjectSetBuild(FC_CHARSET, nullptr));
    TFcSet set(FcFontList(static_cast<FcConfig*>(Config()), pat.p, os.p));
    if (set.p && set.p->nfont > 0) f.chars = CharsOf(set.p->fonts[0]);
    // Fontconfig lists only the fonts of its own configuration, and a report font folder need not
    // be among them; then the file itself is examined.
    if (!f.chars) {
      int count = 0;
      TFcPattern q(FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(f.file.c_str()),
                                   static_cast<unsigned>(f.index), nullptr, &count));
      if (q.p) f.chars = CharsOf(q.p);
    }
  }
  return f.chars && FcCharSetHasChar(f.chars, c);
}

// Loads a face into the document at its first use and returns null for one that failed, without
// trying again. The index matters only for a ".ttc" collection; other files hold one face.
HPDF_Font TVxFontSet::Loaded(int face) {
  TFace& f = *faces_[static_cast<std::size_t>(face)];
  if (f.font || f.failed) return f.font;
  const bool collection = LowerCase(std::filesystem::path(f.file).extension().string()) == ".ttc";
  const char* name = collection ? HPDF_LoadTTFontFromFile2(pdf_.doc, f.file.c_str(), static_cast<HPDF_UINT>(f.index), HPDF_TRUE)
                                : HPDF_LoadTTFontFromFile(pdf_.doc, f.file.c_str(), HPDF_TRUE);
  f.font = name ? HPDF_GetFont(pdf_.doc, name, "UTF-8") : nullptr;
  if (!f.font) {
    // A face libharu cannot read is passed over; the document goes on.
    f.failed = true;
    // libharu keeps an error and refuses further work until it is reset, so both our copy and the
    // library's are cleared here.
    pdf_.lastError = 0;
    HPDF_ResetError(pdf_.doc);
  }
  return f.font;
}

// Size and colour play no part in choosing a face, so the quick test at the top ignores them and
// one style serves all sizes. The returned reference stays good because styles are held by
// pointer.
TVxFontSet::TStyle& TVxFontSet::StyleOf(const TVxFont& f) {
  if (lastStyle_ && lastFont_.Name == f.Name && lastFont_.Bold == f.Bold && lastFont_.Italic == f.Italic)
    return *lastStyle_;
  const std::string file = FaceFile(f);
  auto it = styles_.find(file);
  if (it == styles_.end()) {
    std::filesystem::path p = std::filesystem::path(dir_) / file;
    // The core package has no italic faces: fall back to the upright one.
    if (!std::filesystem::exists(p)) p = std::filesystem::path(dir_) / (FaceFile(TVxFont{f.Name, f.Size, f.Color, f.Bold}));
    // The last resort is the plain sans face, even for a serif or fixed-width font. The style is
    // still stored under the file first asked for, so the folder is searched once per style.
    if (!std::filesystem::exists(p)) p = std::filesystem::path(dir_) / "DejaVuSans.ttf";
    auto style = std::make_unique<TStyle>();
    style->primary = FaceOf(p.string(), 0);
    // The wanted weight and slant are kept even when an upright file stands in, so the fallback
    // faces are still chosen in the style asked for.
    style->bold = f.Bold;
    style->italic = f.Italic;
    if (!Loaded(style->primary)) throw EVlxError("The report font \"" + p.string() + "\" cannot be loaded");
    it = styles_.emplace(file, std::move(style)).first;
  }
  lastFont_ = f;
  lastStyle_ = it->second.get();
  return *lastStyle_;
}

// Tries the primary face, the configured families, then fontconfig's own offer. Each face it
// returns has loaded in libharu, which Glyph relies on when measuring. The face may still lack the
// character, so Glyph asks Has again.
int TVxFontSet::FaceFor(TStyle& s, char32_t c) {
  // ASCII is DejaVu's whatever the font, so pages of it stay as they were.
  if (c < 128 || Has(s.primary, c)) return s.primary;
  const int wantWeight = s.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;
  const int wantSlant = s.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN;
  if (!s.fallbacksFound) {
    s.fallbacksFound = true;
    for (const std::string& family : families_) {
      TFcPattern pat(FcPatternCreate());
      FcPatternAddString(pat.p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
      TFcObjects os(FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FONTFORMAT, FC_WEIGHT, FC_SLANT, FC_CHARSET, nullptr));
      TFcSet set(FcFontList(static_cast<FcConfig*>(Config()), pat.p, os.p));
      FcPattern* best = nullptr;
      int bestScore = 0;
      for (int i = 0; set.p && i < set.p->nfont; ++i) {
        FcPattern* font = set.p->fonts[i];
        if (!Loadable(font)) continue;
        // The distance from the wanted style, lower being better; on a tie the first listed stays.
        // With fontconfig's values (regular 80, bold 200, roman 0, italic 100), a wish for bold
        // italic scores a bold upright face 100 and a regular italic one 120, so bold wins.
        const int score = std::abs(FcInt(font, FC_WEIGHT, FC_WEIGHT_REGULAR) - wantWeight) +
                          std::abs(FcInt(font, FC_SLANT, FC_SLANT_ROMAN) - wantSlant);
        if (!best || score < bestScore) best = font, bestScore = score;
      }
      // A family that is not installed, or has no TrueType face, is passed over without an error.
      if (!best) continue;
      const int face = FaceOf(FcText(best, FC_FILE), FcInt(best, FC_INDEX, 0));
      TFace& f = *faces_[static_cast<std::size_t>(face)];
      // The listing already asked for the character set, so keeping it here saves Has a second
      // query.
      if (!f.charsRead) {
        f.charsRead = true;
        f.chars = CharsOf(best);
      }
      s.fallbacks.push_back(face);
    }
  }
  for (int face : s.fallbacks)
    if (Has(face, c) && Loaded(face)) return face;
  // What fontconfig offers, looked up once per block of code points.
  const char32_t block = c >> 8;
  auto it = s.blocks.find(block);
  if (it == s.blocks.end()) {
    int found = -1;
    TFcPattern pat(FcPatternCreate());
    TFcChars want(FcCharSetCreate());
    FcCharSetAddChar(want.p, c);
    FcPatternAddCharSet(pat.p, FC_CHARSET, want.p);
    FcPatternAddInteger(pat.p, FC_WEIGHT, wantWeight);
    FcPatternAddInteger(pat.p, FC_SLANT, wantSlant);
    FcConfigSubstitute(static_cast<FcConfig*>(Config()), pat.p, FcMatchPattern);
    FcDefaultSubstitute(pat.p);
    FcResult result = FcResultNoMatch;
    // The result is sorted by closeness to the wanted style, so the first face that has the
    // character and loads is the best usable one.
    TFcSet set(FcFontSort(static_cast<FcConfig*>(Config()), pat.p, FcTrue, nullptr, &result));
    for (int i = 0; set.p && i < set.p->nfont && found < 0; ++i) {
      FcPattern* font = set.p->fonts[i];
      FcCharSet* chars = nullptr;
      if (!Loadable(font) || FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) != FcResultMatch ||
          !FcCharSetHasChar(chars, c))
        continue;
      const int face = FaceOf(FcText(font, FC_FILE), FcInt(font, FC_INDEX, 0));
      if (Loaded(face)) found = face;
    }
    it = s.blocks.emplace(block, found).first;
  }
  // The block's face was chosen for another character perhaps, so this one must be checked on its
  // own.
  if (it->second >= 0 && Has(it->second, c)) return it->second;
  // No face has it: the caller draws a box instead.
  if (!traced_ && OnTrace) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    OnTrace(std::string("No report font has the character ") + code + "; it prints as a box");
  }
  traced_ = true;
  for (int face : s.fallbacks)
    if (Loaded(face)) return face;
  return s.primary;
}

// Face, way of drawing and advance of one character, cached per style. The advance is in font
// units and does not depend on the size, which Px applies later.
TVxFontSet::TGlyph TVxFontSet::Glyph(TStyle& s, char32_t c) {
  TGlyph* slot = nullptr;
  if (c < 128) {
    slot = &s.ascii[c];
    if (slot->face >= 0) return *slot;
  } else {
    auto it = s.other.find(c);
    if (it != s.other.end()) return it->second;
  }
  TGlyph g;
  g.face = FaceFor(s, c);
  char32_t measured = c;
  // libharu encodes the basic multilingual plane only: a character above
  // it prints as a box even where a face has it.
  if (c >= 128 && (c > 0xFFFF || !Has(g.face, c))) {
    // Zero-width spaces, joiners, direction marks, variation selectors and the byte order mark.
    // When no face can draw them they are left out rather than shown as boxes; Runs skips them.
    const bool invisible = (c >= 0x200B && c <= 0x200F) || (c >= 0x2060 && c <= 0x2064) ||
                           (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) || c == 0xFEFF;
    if (invisible) {
      g.drawn = TGlyph::Nothing;
      if (slot) *slot = g;
      else s.other.emplace(c, g);
      return g;
    }
    g.drawn = TGlyph::Box;
    // The box is measured in place of the character, so U+1F600 takes the advance of U+25A1 and
    // the line width agrees with what Runs puts out.
    g.face = Has(s.primary, kBox) ? s.primary : FaceFor(s, kBox);
    measured = kBox;
  }
  std::string utf8;
  AppendUtf8(utf8, measured);
  const HPDF_TextWidth w = HPDF_Font_TextWidth(Loaded(g.face), reinterpret_cast<const HPDF_BYTE*>(utf8.data()),
                                               static_cast<HPDF_UINT>(utf8.size()));
  g.units = static_cast<int>(w.width);
  if (slot) *slot = g;
  else s.other.emplace(c, g);
  return g;
}

// Gives the primary face only; text that may need fallback faces has to be drawn through Runs.
HPDF_Font TVxFontSet::Get(const TVxFont& f) {
  return Loaded(StyleOf(f).primary);
}

double TVxFontSet::CharWidth(const TVxFont& f, char32_t c) { return Px(f, Glyph(StyleOf(f), c).units); }

// Adds up whole font units and scales once at the end. No kerning is applied, so the result is the
// sum of the characters' advances.
double TVxFontSet::TextWidth(const TVxFont& f, std::string_view text) {
  if (text.empty()) return 0;
  TStyle& s = StyleOf(f);
  long long units = 0;
  for (std::size_t i = 0; i < text.size();) units += Glyph(s, NextCodePoint(text, i)).units;
  return Px(f, units);
}

// Cuts the text where the face changes: with "a" and "b" in the primary face and a kanji between
// them in a fallback, three runs come out. A run's width is filled in when the next one starts, or
// after the loop for the last. Characters drawn as nothing neither add text nor split a run.
std::vector<TVxFontSet::TRun> TVxFontSet::Runs(const TVxFont& f, std::string_view text) {
  std::vector<TRun> out;
  TStyle& s = StyleOf(f);
  int face = -1;
  long long units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const TGlyph g = Glyph(s, NextCodePoint(text, i));
    if (g.drawn == TGlyph::Nothing) continue;
    if (g.face != face) {
      if (!out.empty()) out.back().Width = Px(f, units);
      out.push_back({Loaded(g.face), std::string(), 0});
      face = g.face;
      units = 0;
    }
    if (g.drawn == TGlyph::Itself) out.back().Text.append(text.substr(at, i - at));
    else if (g.drawn == TGlyph::Box) AppendUtf8(out.back().Text, kBox);
    units += g.units;
  }
  if (!out.empty()) out.back().Width = Px(f, units);
  return out;
}

// Wraps each paragraph on its own. Every paragraph gives at least one line, so an empty text gives
// one empty line, and a width of 0 or less turns wrapping off. The lines and both flag lists are
// filled in step, one entry each per line.
std::vector<std::string> WrapText(TVxFontSet& fonts, const TVxFont& f, std::string_view text, double width,
                                  std::vector<bool>* glued, std::vector<bool>* hard) {
  std::vector<std::string> out;
  std::vector<bool> joins, hards;
  bool anyGlued = false;
  struct TChar {
    std::size_t at;  // byte offset
    char32_t c;
    double w;
  };
  std::vector<TChar> chars;
  std::size_t from = 0;
  for (;;) {
    std::size_t nl = text.find('\n', from);
    std::string_view para = text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    if (!para.empty() && para.back() == '\r') para.remove_suffix(1);
    chars.clear();
    for (std::size_t i = 0; i < para.size();) {
      const std::size_t at = i;
      const char32_t c = NextCodePoint(para, i);
      chars.push_back({at, c, fonts.CharWidth(f, c)});
    }
    // The text of characters a up to but not including b. An index past the last character means
    // the end of the paragraph.
    auto bytes = [&](std::size_t a, std::size_t b) {
      const std::size_t s = a < chars.size() ? chars[a].at : para.size();
      const std::size_t e = b < chars.size() ? chars[b].at : para.size();
      return std::string(para.substr(s, e - s));
    };
    // Lines from a to the break; x the width of chars[a, i).
    std::size_t a = 0;
    bool gluedNext = false;
    double x = 0;
    std::size_t i = 0;
    while (i < chars.size()) {
      const double cw = chars[i].w;
      // The test i > a leaves at least one character on each line, so a view narrower than a
      // character still makes progress. With characters 10 wide and a width of 30, "ab cde" breaks
      // at "c" and gives "ab" and "cde", while "abcde" gives "abc" and a glued "de".
      if (width > 0 && i > a && x + cw > width) {
        // At the last blank that fits (the one that does not fit
        // included), else inside the word.
        std::size_t cut = IsBlank(chars[i].c) ? i : std::string_view::npos;
        // The search stops before the line's first character: a cut there would put out an empty
        // line.
        for (std::size_t k = i; cut == std::string_view::npos && k > a + 1; --k)
          if (IsBlank(chars[k - 1].c)) cut = k - 1;
        std::size_t end = i, next = i;
        if (cut != std::string_view::npos) {
          // Blanks on both sides of the cut are dropped, so a line neither ends nor starts with
          // blanks because of a wrap.
          end = cut;
          while (end > a && IsBlank(chars[end - 1].c)) --end;
          next = cut;
          while (next < chars.size() && IsBlank(chars[next].c)) ++next;
        }
        out.push_back(bytes(a, end));
        // The flag describes how this line began, so it is stored before it is set anew for the
        // next line.
        joins.push_back(gluedNext);
        hards.push_back(from > 0 && a == 0);
        gluedNext = cut == std::string_view::npos;
        anyGlued = anyGlued || gluedNext;
        a = next;
        // Skipping blanks may have moved the start beyond i. Otherwise the characters from a to i
        // were measured for the old line and move to the new one, so their widths are added again:
        // in "a bcd" at width 30, "b" carries its 10 over.
        if (i < a) i = a;
        x = 0;
        for (std::size_t k = a; k < i; ++k) x += chars[k].w;
        continue;
      }
      x += cw;
      ++i;
    }
    out.push_back(bytes(a, chars.size()));
    joins.push_back(gluedNext);
    hards.push_back(from > 0 && a == 0);
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  if (glued) {
    glued->clear();
    if (anyGlued) *glued = std::move(joins);
  }
  if (hard) {
    hard->clear();
    // A start beyond 0 means that a line break was found, so at least one line is hard: "x\ny"
    // gives false, true. Without a break the list stays empty, which readers take as none.
    if (from > 0) *hard = std::move(hards);
  }
  return out;
}

// Takes off the sign, a percent sign and an exponent in turn, then wants digits with single
// separators between them. "-1,234.50", "5%" and "1e5" pass; "1..2", "1e" and "12/05" do not.
// Group sizes are not checked, and comma and dot are treated alike, so "1.234.567,89" passes too.
bool VxReadsAsNumber(std::string_view text) {
  std::string_view t = TrimView(text);
  if (t.empty()) return false;
  // The sign: "-", "+" or the minus sign U+2212.
  if (t.front() == '-' || t.front() == '+') t.remove_prefix(1);
  else if (t.substr(0, 3) == "\xE2\x88\x92") t.remove_prefix(3);
  if (!t.empty() && t.back() == '%') t.remove_suffix(1);
  std::size_t e = t.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view exp = t.substr(e + 1);
    t = t.substr(0, e);
    if (!exp.empty() && (exp.front() == '-' || exp.front() == '+')) exp.remove_prefix(1);
    if (exp.empty() || exp.find_first_not_of("0123456789") != std::string_view::npos) return false;
  }
  // Digits first and last, a separator only between digits.
  if (t.empty() || !IsDigit(t.front()) || !IsDigit(t.back())) return false;
  for (std::size_t i = 1; i < t.size(); ++i) {
    const char c = t[i];
    if (IsDigit(c)) continue;
    // Only the character before is tested: two separators in a row fail at the second, and the
    // last character is already known to be a digit.
    if ((c != ',' && c != '.') || !IsDigit(t[i - 1])) return false;
  }
  return true;
}

// Expects Lines to be wrapped already and leaves them whole; only Shown and ShownLast change what
// is drawn. Pictures and HTML runs are left showing everything.
void VxFitShownLines(TVxFontSet& fonts, TVxPrintedView& v) {
  v.Shown = -1;
  v.ShownLast.clear();
  if (v.What != TVxPrintedView::Text || v.Html != TVxPrintedView::NoHtml) return;
  // The gap on each side is 2 / 0.75, about 2.67 pixels, so a view 100 wide has about 94.67 for
  // its text.
  const double room = std::max(0.0, v.Width - 2 * kVxTextGapPx);
  if (v.NumberText && v.Lines.size() == 1) {
    v.NumberWidth = fonts.TextWidth(v.Font, v.Lines[0]);
    if (v.NumberWidth <= room) return;
    // Too wide: a row of "#" filling the width, never part of the digits.
    const double hash = fonts.CharWidth(v.Font, '#');
    // A room of 94.67 and a "#" 10 wide give 9 signs. At least one is shown however narrow the
    // view, and the 0.01 keeps a rounding error from costing a sign that just fits.
    const long n = std::max(1L, static_cast<long>((room + 0.01) / hash));
    v.Shown = 1;
    v.ShownLast.assign(static_cast<std::size_t>(n), '#');
    return;
  }
  // The lines whose box ends inside the view, as the exports draw them.
  const double lineH = TVxFontSet::LineHeight(v.Font);
  std::size_t fit = 0;
  while (fit < v.Lines.size() && (fit + 1) * lineH <= v.Height + 0.01) ++fit;
  bool more = false;
  // Hidden lines that are all empty lose no text, so such a view gets no ellipsis.
  for (std::size_t i = fit; i < v.Lines.size() && !more; ++i) more = !v.Lines[i].empty();
  if (!more) return;
  v.Shown = static_cast<int>(fit);
  // Not even one line fits: Shown is 0 and there is no line to carry the ellipsis.
  if (fit == 0) return;
  // The last line shown ends in "…", which takes the place of as many of
  // its last characters as it needs.
  static const std::string kEllipsis = "\xE2\x80\xA6";
  const double ew = fonts.TextWidth(v.Font, kEllipsis);
  const std::string& last = v.Lines[fit - 1];
  double w = 0;
  std::size_t keep = 0;
  for (std::size_t i = 0; i < last.size();) {
    const double cw = fonts.CharWidth(v.Font, NextCodePoint(last, i));
    // Each character must leave room for the ellipsis after it. With a room of 50 and all advances
    // 10, four characters stay and the ellipsis takes the fifth place.
    if (w + cw + ew > room) break;
    w += cw;
    // NextCodePoint has already moved i on, so keep is the byte just after this character and the
    // cut never splits a UTF-8 sequence.
    keep = i;
  }
  std::string shown = last.substr(0, keep);
  while (!shown.empty() && shown.back() == ' ') shown.pop_back();
  v.ShownLast = shown + kEllipsis;
}

// libharu draws characters in the order given, so right-to-left text must be put in visual order
// first. This is for one line after wrapping; reordering a whole paragraph earlier would move
// words to the wrong lines. A line without right-to-left characters comes back unchanged, as does
// one that FriBidi fails on.
std::string VxVisualLine(std::string_view line) {
  bool rtl = false;
  std::u32string cps;
  for (std::size_t i = 0; i < line.size();) {
    const char32_t c = NextCodePoint(line, i);
    cps.push_back(c);
    rtl = rtl || FRIBIDI_IS_RTL(fribidi_get_bidi_type(c));
  }
  if (!rtl) return std::string(line);
  std::vector<FriBidiChar> in(cps.begin(), cps.end()), out(cps.size() + 1, 0);
  // Neutral: FriBidi takes the direction from the line's first strong character.
  FriBidiParType dir = FRIBIDI_PAR_ON;
  if (!fribidi_log2vis(in.data(), static_cast<FriBidiStrIndex>(in.size()), &dir, out.data(), nullptr, nullptr,
                       nullptr))
    return std::string(line);
  std::string s;
  // FriBidi leaves U+FEFF as a filler where shaping joins two letters into one, such as lam and
  // alef. The joiners have done their work in the shaping by now, so they are dropped as well.
  for (std::size_t i = 0; i < in.size(); ++i)
    if (out[i] != 0xFEFF && out[i] != 0x200D && out[i] != 0x200C) AppendUtf8(s, static_cast<char32_t>(out[i]));
  return s;
}

}  // namespace wyv
