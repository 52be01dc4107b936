#include "reports/uVxReportFonts.h"

#include <filesystem>

#include "common/uUtf8.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"

namespace wyv {

namespace {
void OnPdfError(HPDF_STATUS error, HPDF_STATUS detail, void* user) {
  auto* d = static_cast<TVxPdfDoc*>(user);
  d->lastError = error;
  d->detail = detail;
}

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

bool IsBlank(char32_t c) { return c == ' '; }
}  // namespace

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
  HPDF_UseUTFEncodings(doc);
  HPDF_SetCurrentEncoder(doc, "UTF-8");
}

TVxPdfDoc::~TVxPdfDoc() {
  if (doc) HPDF_Free(doc);
}

// The faces of one font name and style: the DejaVu face first, and the
// face and advance of each character met so far.
struct TVxFontSet::TStyle {
  int primary = -1;
  std::array<TGlyph, 128> ascii{};
  std::unordered_map<char32_t, TGlyph> other;
};

TVxFontSet::TVxFontSet(TVxPdfDoc& doc, std::string fontDir) : pdf_(doc), dir_(std::move(fontDir)) {
  if (dir_.empty()) dir_ = kDefaultReportFontDir;
}

TVxFontSet::~TVxFontSet() = default;

TVxFontSet::TStyle& TVxFontSet::StyleOf(const TVxFont& f) {
  if (lastStyle_ && lastFont_.Name == f.Name && lastFont_.Bold == f.Bold && lastFont_.Italic == f.Italic)
    return *lastStyle_;
  const std::string file = FaceFile(f);
  auto it = styles_.find(file);
  if (it == styles_.end()) {
    std::filesystem::path p = std::filesystem::path(dir_) / file;
    // The core package has no italic faces: fall back to the upright one.
    if (!std::filesystem::exists(p)) p = std::filesystem::path(dir_) / (FaceFile(TVxFont{f.Name, f.Size, f.Color, f.Bold}));
    if (!std::filesystem::exists(p)) p = std::filesystem::path(dir_) / "DejaVuSans.ttf";
    const char* name = HPDF_LoadTTFontFromFile(pdf_.doc, p.c_str(), HPDF_TRUE);
    HPDF_Font font = name ? HPDF_GetFont(pdf_.doc, name, "UTF-8") : nullptr;
    if (!font) throw EVlxError("The report font \"" + p.string() + "\" cannot be loaded");
    auto style = std::make_unique<TStyle>();
    style->primary = static_cast<int>(faces_.size());
    faces_.push_back(font);
    it = styles_.emplace(file, std::move(style)).first;
  }
  lastFont_ = f;
  lastStyle_ = it->second.get();
  return *lastStyle_;
}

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
  g.face = s.primary;
  std::string utf8;
  AppendUtf8(utf8, c);
  const HPDF_TextWidth w = HPDF_Font_TextWidth(faces_[static_cast<std::size_t>(g.face)],
                                               reinterpret_cast<const HPDF_BYTE*>(utf8.data()),
                                               static_cast<HPDF_UINT>(utf8.size()));
  g.units = static_cast<int>(w.width);
  if (slot) *slot = g;
  else s.other.emplace(c, g);
  return g;
}

HPDF_Font TVxFontSet::Get(const TVxFont& f) {
  return faces_[static_cast<std::size_t>(StyleOf(f).primary)];
}

double TVxFontSet::CharWidth(const TVxFont& f, char32_t c) { return Px(f, Glyph(StyleOf(f), c).units); }

double TVxFontSet::TextWidth(const TVxFont& f, std::string_view text) {
  if (text.empty()) return 0;
  TStyle& s = StyleOf(f);
  long long units = 0;
  for (std::size_t i = 0; i < text.size();) units += Glyph(s, NextCodePoint(text, i)).units;
  return Px(f, units);
}

std::vector<TVxFontSet::TRun> TVxFontSet::Runs(const TVxFont& f, std::string_view text) {
  std::vector<TRun> out;
  TStyle& s = StyleOf(f);
  int face = -1;
  long long units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const TGlyph g = Glyph(s, NextCodePoint(text, i));
    if (g.face != face) {
      if (!out.empty()) out.back().Width = Px(f, units);
      out.push_back({faces_[static_cast<std::size_t>(g.face)], std::string(), 0});
      face = g.face;
      units = 0;
    }
    out.back().Text.append(text.substr(at, i - at));
    units += g.units;
  }
  if (!out.empty()) out.back().Width = Px(f, units);
  return out;
}

std::vector<std::string> WrapText(TVxFontSet& fonts, const TVxFont& f, std::string_view text, double width,
                                  std::vector<bool>* glued) {
  std::vector<std::string> out;
  std::vector<bool> joins;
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
      if (width > 0 && i > a && x + cw > width) {
        // At the last blank that fits (the one that does not fit
        // included), else inside the word.
        std::size_t cut = IsBlank(chars[i].c) ? i : std::string_view::npos;
        for (std::size_t k = i; cut == std::string_view::npos && k > a + 1; --k)
          if (IsBlank(chars[k - 1].c)) cut = k - 1;
        std::size_t end = i, next = i;
        if (cut != std::string_view::npos) {
          end = cut;
          while (end > a && IsBlank(chars[end - 1].c)) --end;
          next = cut;
          while (next < chars.size() && IsBlank(chars[next].c)) ++next;
        }
        out.push_back(bytes(a, end));
        joins.push_back(gluedNext);
        gluedNext = cut == std::string_view::npos;
        anyGlued = anyGlued || gluedNext;
        a = next;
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
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  if (glued) {
    glued->clear();
    if (anyGlued) *glued = std::move(joins);
  }
  return out;
}

}  // namespace wyv
