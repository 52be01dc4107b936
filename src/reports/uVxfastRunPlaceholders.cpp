// Placeholders "{Caption [name]}" in template texts: at design time they
// become field references of the main query.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

#include "common/uVlxText.h"
#include "reports/uVxfastRun.h"
#include "reports/uVxPlaceholders.h"

namespace wyv {

namespace {
struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct DataFree {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

const pcre2_code* PlaceholderPattern() {
  static const std::unique_ptr<pcre2_code, CodeFree> code = [] {
    int err = 0;
    PCRE2_SIZE off = 0;
    // No DOTALL: a placeholder ends on its own line.
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("{(.*?)}"), PCRE2_ZERO_TERMINATED,
                                  PCRE2_UTF, &err, &off, nullptr);
    return std::unique_ptr<pcre2_code, CodeFree>(c);
  }();
  return code.get();
}
}  // namespace

std::vector<TVxPlaceholder> FindPlaceholders(std::string_view text) {
  std::vector<TVxPlaceholder> out;
  const pcre2_code* code = PlaceholderPattern();
  if (!code) return out;
  std::unique_ptr<pcre2_match_data, DataFree> md(pcre2_match_data_create_from_pattern(code, nullptr));
  PCRE2_SIZE from = 0;
  while (from <= text.size()) {
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from,
                         PCRE2_NOTEMPTY, md.get(), nullptr);
    if (rc < 0) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    TVxPlaceholder p;
    p.Whole = std::string(text.substr(ov[0], ov[1] - ov[0]));
    p.Inner = std::string(text.substr(ov[2], ov[3] - ov[2]));
    std::size_t b = p.Inner.find('[');
    p.HasBracket = b != std::string::npos;
    if (p.HasBracket) {
      std::size_t e = p.Inner.find(']', b + 1);
      if (e != std::string::npos) p.Name = p.Inner.substr(b + 1, e - b - 1);
    }
    out.push_back(std::move(p));
    from = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
  }
  return out;
}

bool IsImagePlaceholderName(std::string_view name) {
  return name.size() >= 9 && SameText(name.substr(0, 9), "frximage_");
}

bool ReplaceFirst(std::string& text, std::string_view what, std::string_view with) {
  std::size_t p = text.find(what);
  if (p == std::string::npos) return false;
  text.replace(p, what.size(), with);
  return true;
}

}  // namespace wyv

using namespace wyv;

std::string TVxfastRun::FillDynamicParamWithQueryColumn(const std::string& text, TVxQuery* q) {
  std::string result = text;
  if (TrimView(text).empty() || (text.find('{') == std::string::npos && text.find('}') == std::string::npos) ||
      !q)
    return result;
  Msg("Executing FillDynamicParamWithQueryColumn...");
  Msg(text);
  const std::string qname = QueryName(1);
  for (const TVxPlaceholder& p : FindPlaceholders(text)) {
    Msg("FillDynamicParamWithQueryColumn - Content " + text);
    Msg("FillDynamicParamWithQueryColumn - Data inside {} " + p.Inner);
    if (!p.HasBracket) continue;
    Msg("FillDynamicParamWithQueryColumn - ParamName " + p.Name);
    if (IsImagePlaceholderName(p.Name)) continue;
    std::string value;
    if (!p.Name.empty() && q->FindField(p.Name) >= 0) value = "[" + qname + ".\"" + p.Name + "\"]";
    Msg("FillDynamicParamWithQueryColumn - ParamValue " + value);
    if (!value.empty()) ReplaceFirst(result, p.Whole, value);
  }
  Msg("FillDynamicParamWithQueryColumn - Final result : " + result);
  return result;
}
