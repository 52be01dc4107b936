#include "reports/uVxReportFonts.h"

#include <filesystem>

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

TVxFontSet::TVxFontSet(HPDF_Doc doc, std::string fontDir) : doc_(doc), dir_(std::move(fontDir)) {
  if (dir_.empty()) dir_ = kDefaultReportFontDir;
}

HPDF_Font TVxFontSet::Get(const TVxFont& f) {
  std::string file = FaceFile(f);
  auto it = faces_.find(file);
  if (it != faces_.end()) return it->second;
  std::filesystem::path p = std::filesystem::path(dir_) / file;
  // The core package has no italic faces: fall back to the upright one.
  if (!std::filesystem::exists(p)) p = std::filesystem::path(dir_) / (FaceFile(TVxFont{f.Name, f.Size, f.Color, f.Bold}));
  if (!std::filesystem::exists(p)) p = std::filesystem::path(dir_) / "DejaVuSans.ttf";
  const char* name = HPDF_LoadTTFontFromFile(doc_, p.c_str(), HPDF_TRUE);
  HPDF_Font font = name ? HPDF_GetFont(doc_, name, "UTF-8") : nullptr;
  if (!font) throw EVlxError("The report font \"" + p.string() + "\" cannot be loaded");
  faces_.emplace(file, font);
  return font;
}

double TVxFontSet::TextWidth(const TVxFont& f, std::string_view text) {
  if (text.empty()) return 0;
  HPDF_TextWidth w = HPDF_Font_TextWidth(Get(f), reinterpret_cast<const HPDF_BYTE*>(text.data()),
                                         static_cast<HPDF_UINT>(text.size()));
  return w.width / 1000.0 * f.Size / 0.75;  // points to pixels
}

std::vector<std::string> WrapText(TVxFontSet& fonts, const TVxFont& f, std::string_view text,
                                  double width) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    std::size_t nl = text.find('\n', from);
    std::string_view para = text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    if (!para.empty() && para.back() == '\r') para.remove_suffix(1);
    std::string line;
    std::size_t p = 0;
    bool any = false;
    while (p <= para.size()) {
      std::size_t sp = para.find(' ', p);
      std::string_view word = para.substr(p, sp == std::string_view::npos ? std::string_view::npos : sp - p);
      std::string candidate = line.empty() && !any ? std::string(word) : line + " " + std::string(word);
      if (any && width > 0 && fonts.TextWidth(f, candidate) > width) {
        out.push_back(line);
        line = std::string(word);
      } else {
        line = std::move(candidate);
      }
      any = true;
      if (sp == std::string_view::npos) break;
      p = sp + 1;
    }
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  return out;
}

}  // namespace wyv
