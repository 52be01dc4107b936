// Placeholders "{Caption [name]}" in template texts: at design time they
// become field references of the main query.
#include "common/uGeneralFunctions.h"
#include "common/uPcre2.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "reports/uVxfastRun.h"
#include "reports/uVxPlaceholders.h"

namespace wyv {

namespace {
// Parses bracketed placeholders and fills them with column references of the main query or with
// variable and form values; a separate pass evaluates conditions enclosed by start and end
// markers. FindPlaceholders does the parsing for both fillers and for the image code of HTML
// views. The fillers walk the matches of the original text but replace in a copy, so inserted
// values are not parsed again, and a placeholder without a value stays in the text. Image names
// are skipped here, since they are resolved when the view prints.
const pcre2_code* PlaceholderPattern() {
  // No DOTALL: a placeholder ends on its own line.
  static const Pcre2Code code = CompilePcre2("{(.*?)}", PCRE2_UTF);
  return code.get();
}
}  // namespace

// "{Customer [cust_name]}" gives that text as Whole, "Customer [cust_name]" as Inner and
// "cust_name" as Name. If the closing bracket is missing, HasBracket is true but Name is empty, so
// callers must test both.
std::vector<TVxPlaceholder> FindPlaceholders(std::string_view text) {
  std::vector<TVxPlaceholder> out;
  const pcre2_code* code = PlaceholderPattern();
  if (!code) return out;
  Pcre2Data md(pcre2_match_data_create_from_pattern(code, nullptr));
  PCRE2_SIZE from = 0;
  while (from <= text.size()) {
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from,
                         PCRE2_NOTEMPTY, md.get(), nullptr);
    // Negative covers errors as well as "no match". Text that is not valid UTF-8 fails here and so
    // yields no placeholders.
    if (rc < 0) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    TVxPlaceholder p;
    p.Whole = std::string(text.substr(ov[0], ov[1] - ov[0]));
    p.Inner = std::string(text.substr(ov[2], ov[3] - ov[2]));
    std::size_t b = p.Inner.find('[');
    p.HasBracket = b != std::string::npos;
    if (p.HasBracket) {
      // Only the first pair of brackets counts: "{a [b] [c]}" has the name b.
      std::size_t e = p.Inner.find(']', b + 1);
      if (e != std::string::npos) p.Name = p.Inner.substr(b + 1, e - b - 1);
    }
    out.push_back(std::move(p));
    // The search goes on behind the closing brace; the other branch would keep an empty match from
    // repeating forever.
    from = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
  }
  return out;
}

// The bare nine-character prefix counts as an image name too.
bool IsImagePlaceholderName(std::string_view name) {
  return name.size() >= 9 && SameText(name.substr(0, 9), "frximage_");
}

// Works by text, not by position. Equal placeholders are still all filled, because each call
// removes the leftmost one and the next call meets the one after it.
bool ReplaceFirst(std::string& text, std::string_view what, std::string_view with) {
  std::size_t p = text.find(what);
  if (p == std::string::npos) return false;
  text.replace(p, what.size(), with);
  return true;
}

}  // namespace wyv

using namespace wyv;

// With a query named qry, "{Customer [cust_name]}" becomes [qry."cust_name"], which the report
// engine resolves for each row. The text comes back unchanged when there is no query or no brace.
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
    // A name that is no column leaves the value empty and the placeholder standing, so
    // FillDynamicParams can still fill it.
    if (!p.Name.empty() && q->FindField(p.Name) >= 0) value = "[" + qname + ".\"" + p.Name + "\"]";
    Msg("FillDynamicParamWithQueryColumn - ParamValue " + value);
    if (!value.empty()) ReplaceFirst(result, p.Whole, value);
  }
  Msg("FillDynamicParamWithQueryColumn - Final result : " + result);
  return result;
}

// Puts the values themselves into the text, a variable before the form field in row 1.
// Placeholders without a bracketed name, and names with no value, stay as they are.
std::string TVxfastRun::FillDynamicParams(const std::string& text) {
  std::string result = text;
  if (TrimView(text).empty() || (text.find('{') == std::string::npos && text.find('}') == std::string::npos))
    return result;
  Msg("FillDynamicParams");
  Msg(text);
  for (const TVxPlaceholder& p : FindPlaceholders(text)) {
    if (p.Name.empty() || IsImagePlaceholderName(p.Name)) continue;
    std::string value;
    if (parser) value = parser->GetVarValue(p.Name);
    if (value.empty() && storedata) value = storedata->GetFieldValue(p.Name, 1);
    if (!value.empty()) ReplaceFirst(result, p.Whole, value);
  }
  Msg("FillDynamicParams/ Result " + result);
  return result;
}

std::string TVxfastRun::EvalFRContent(const std::string& text) {
  static constexpr std::string_view kStart = "{vxfrconditionstart}", kEnd = "{vxfrconditionend}";
  Msg("EvalFRContent starts...");
  Msg("Actual content : " + text);
  // The markers are searched in the lower-cased copy, but the text is cut from result. Both must
  // change together, or the offsets s and e no longer fit.
  std::string result = text, lower = LowerCase(text);
  std::size_t s = lower.find(kStart);
  if (s == std::string::npos) return result;
  std::size_t e = lower.find(kEnd);
  if (e == std::string::npos) {
    Msg("EvalFRContent/ Invalid conditional statement found.");
    return result;
  }
  // An end marker in front of the condition gives an empty string; the subtraction would otherwise
  // wrap around to a huge length.
  auto condition = [&] {
    const std::size_t from = s + kStart.size();
    return std::string(TrimView(e > from ? std::string_view(result).substr(from, e - from) : std::string_view()));
  };
  std::string cond = condition();
  Msg("Conditional string : " + cond);
  if (!cond.empty()) {
    for (;;) {
      Msg("Evaluating Conditional string : " + cond);
      // Break tags from HTML content would otherwise reach the parser as part of the expression.
      for (const char* br : {"<br />", "<br/>"})
        for (std::size_t p; (p = cond.find(br)) != std::string::npos;) cond.erase(p, std::string_view(br).size());
      cond = std::string(TrimView(cond));
      Msg("Evaluating Conditional string After Trim : " + cond);
      std::string value;
      // Without a parser the value stays empty and the block, markers included, disappears.
      if (parser) {
        parser->Evaluate(cond);
        value = parser->Value;
      }
      Msg("Eval result : " + value);
      const std::size_t end = e + kEnd.size();
      if (end < s) break;  // an end marker before the start: nothing to replace
      // "A{vxfrconditionstart}x{vxfrconditionend}B" becomes A, the value of x, then B. The next
      // search starts at the beginning again, so markers inside a value are evaluated as well.
      result.replace(s, end - s, value);
      lower.replace(s, end - s, LowerCase(value));
      s = lower.find(kStart);
      if (s == std::string::npos) break;
      e = lower.find(kEnd);
      if (e == std::string::npos) {
        Msg("EvalFRContent/ Invalid conditional statement found.");
        break;
      }
      cond = condition();
      Msg("Conditional string : " + cond);
    }
  }
  Msg("EvalFRContent : Evaluated content : " + result);
  Msg("EvalFRContent ends.");
  return result;
}

// Overwrites the object texts in place. One try block spans the whole loop: when an object fails,
// those before it keep their new text and those after it are not evaluated.
void TVxfastRun::PrepareDynamicContent() {
  Msg("PrepareDynamicContent starts...");
  try {
    for (TVxObject* o : frxReport.AllObjects())
      if (o->Kind == TVxObjKind::Memo || o->Kind == TVxObjKind::Rich || o->Kind == TVxObjKind::Html)
        o->SetText(EvalFRContent(o->GetText()));
  } catch (const std::exception& ex) {
    const std::string line = std::string("Error in PrepareDynamicContent : ") + ex.what();
    if (TGeneralFunctions* gf = Dbm().gf) gf->DoDebug.Log(line);
    Msg(line);
  }
  Msg("PrepareDynamicContent ends.");
}
