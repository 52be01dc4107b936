// SQL text helpers and the scans of application variables used by a view.
#include "common/uGeneralFunctions.h"
#include "common/uVlxText.h"

namespace {
using sv = std::string_view;

bool TokenEnd(char c) { return c == ' ' || c == '(' || c == ')' || c == '\n' || c == '\r'; }

// Line breaks become blanks, so that a keyword at a line's start or end is
// found, except the break that ends a "--" comment (outside quotes): joined
// to the next line, the comment would take the rest of the statement.
void BlankLineBreaks(std::string& s) {
  char quote = 0;
  bool comment = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (comment) {
      if (c == '\n' || c == '\r') {
        comment = false;
        // A carriage return and line feed pair stays whole.
        if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      }
      continue;
    }
    if (quote) {
      if (c == quote) quote = 0;  // a doubled quote closes and opens again
      else if (c == '\n' || c == '\r') s[i] = ' ';
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') quote = c;
    else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') comment = true, ++i;
    else if (c == '\n' || c == '\r') s[i] = ' ';
  }
}
}  // namespace

std::string TGeneralFunctions::CallChangeTableNametoLowercase(sv ORG_SQL, sv Sub_Str) {
  std::string stmt(ORG_SQL);
  BlankLineBreaks(stmt);
  const std::string search = wyv::LowerCase(stmt);
  const size_t k = Sub_Str.size();
  if (k == 0 || search.size() <= k) return stmt;
  // From the right, so that each rewrite (which keeps the length) leaves the
  // positions still to be visited untouched; a match that ends the text is
  // not examined.
  for (size_t p = search.size() - k; p-- > 0;) {
    if (sv(search).substr(p, k) != Sub_Str) continue;
    const size_t q = p + k - 1;
    size_t e = q;
    bool blank = true;
    for (; e < search.size(); ++e) {
      const char c = search[e];
      if (!blank && TokenEnd(c)) break;
      if (c != ' ') blank = false;
    }
    const sv token = sv(search).substr(q, e - q);
    const sv trimmed = wyv::TrimView(token);
    if (blank || (!trimmed.empty() && trimmed[0] == '(')) continue;
    stmt.replace(q, token.size(), token);
    const size_t first = wyv::FindNoCase(stmt, token);
    if (first != std::string::npos) stmt.replace(first, token.size(), token);
  }
  return stmt;
}

std::string TGeneralFunctions::SQLTrimLower(sv dbtype) {
  return dbtype == "access" ? "LCase(Trim(" : "Lower(Trim(";
}

std::string TGeneralFunctions::GetQuotedStr(sv DelimitedStr, sv Delimiter) {
  if (Delimiter.empty()) Delimiter = ",";
  std::string r;
  // The items in one walk (as GetNthString reads them), up to the first empty one.
  for (size_t start = 0; start <= DelimitedStr.size();) {
    const size_t end = DelimitedStr.find(Delimiter, start);
    const sv item = DelimitedStr.substr(start, end == sv::npos ? sv::npos : end - start);
    if (item.empty()) break;
    if (!r.empty()) r += ',';
    r += wyv::QuotedStr(item);
    if (end == sv::npos) break;
    start = end + Delimiter.size();
  }
  return r;
}

namespace {
void AddPair(std::optional<TStringList>& list, std::string pair) {
  if (!list) list.emplace(false);
  for (const std::string& e : *list)
    if (e == pair) return;
  list->Add(std::move(pair));
}
}  // namespace

void TGeneralFunctions::GetUsedGlobalVarsInSqlParams(const std::vector<std::string>& ParamNames) {
  if (MobileWSFlag) return;
  for (const std::string& name : ParamNames) {
    const int i = AppVars ? AppVars->IndexOfName(name) : -1;
    if (i >= 0) AddPair(GlobalVarsInSqlParams, name + "=" + AppVars->ValueFromIndex(i));
    else if (wyv::SameText(name, "username")) AddPair(GlobalVarsInSqlParams, "username=" + username);
  }
}

void TGeneralFunctions::GetUsedGlobalVarsInExpr(sv fld_expr) {
  if (MobileWSFlag) return;
  const std::string expr = wyv::LowerCase(fld_expr);
  if (AppVars) {
    for (int i = 0; i < AppVars->Count(); ++i) {
      const std::string name = AppVars->Names(i);
      if (!name.empty() && expr.find(wyv::LowerCase(name)) != std::string::npos)
        AddPair(GlobalVarsInSqlParams, name + "=" + AppVars->ValueFromIndex(i));
    }
  }
  if (expr.find("username") != std::string::npos) AddPair(GlobalVarsInSqlParams, "username=" + username);
}

std::string TGeneralFunctions::GlobalVarsInExprAndSqls() const {
  if (!GlobalVarsInSqlParams) return {};
  std::string r;
  for (int i = 0; i < GlobalVarsInSqlParams->Count(); ++i) {
    const std::string name = wyv::Trim(GlobalVarsInSqlParams->Names(i));
    const std::string value =
        FindAndReplace(wyv::Trim(GlobalVarsInSqlParams->Values(name)), "\"", "^^dq");
    if (!r.empty()) r += ',';
    r += "{\"n\":\"" + name + "\",\"v\":\"" + value + "\"}";
  }
  return r;
}
