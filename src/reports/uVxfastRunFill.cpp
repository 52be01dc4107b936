// Filling a loaded template from the form data of one transaction: memos
// named after form fields, HTML placeholders, and the queries' SQL and
// parameters. Form values never change what a statement does: they are
// bound, escaped inside literals, or checked numbers and names.
#include <cstdio>

#include "common/uDoDebug.h"
#include "common/uGeneralFunctions.h"
#include "common/uVlxConvert.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "data/uSqlLiteral.h"
#include "data/uConnect.h"
#include "reports/uVxfastRun.h"
#include "structure/uStructDef.h"

using namespace wyv;

namespace {

constexpr int kMaxFills = 1000;  // ends values that refer to themselves
constexpr std::size_t kOpenEnd = 20000;

// A value of a numeric field as the statement's number text: thousands
// separators removed, empty as "0", a negative one in brackets.
bool SqlNumber(TGeneralFunctions& gf, const std::string& value, std::string& out) {
  std::string v = gf.RemoveCommas(value);
  v = std::string(TrimView(v));
  if (v.empty()) v = "0";
  double d;
  if (!TryStrToFloat(v, d)) return false;
  out = v[0] == '-' ? "(" + v + ")" : v;
  return true;
}

bool PlainWord(const std::string& v) {
  for (unsigned char c : v)
    if (!std::isalnum(c) && c != '_' && c != '.') return false;
  return true;
}

// Whether position p of sql lies inside a quoted literal.
bool InsideLiteral(const std::string& sql, std::size_t p) {
  bool in = false;
  for (std::size_t i = 0; i < p; ++i)
    if (sql[i] == '\'') in = !in;
  return in;
}

}  // namespace

std::string TVxfastRun::FillSQLWithFormValues(const std::string& sql, TVxQuery* q) {
  if (!storedata) return sql;
  TGeneralFunctions& gf = *Dbm().gf;
  const std::string dbType = Dbm().Connection ? Dbm().Connection->DbType : std::string();
  std::string text = sql;
  std::vector<TVxParam> added;
  int n = q ? static_cast<int>(q->Params.size()) : 0;
  auto bound = [&](const std::string& value) {
    TVxParam p;
    p.Name = "vxfill" + std::to_string(++n);
    p.DataType = "c";
    p.Value = value;
    p.HasValue = true;
    added.push_back(p);
    return ":" + p.Name;
  };
  try {
    for (int fills = 0;; ++fills) {
      const std::size_t a = text.find('{');
      if (a == std::string::npos) break;
      if (fills >= kMaxFills) throw EVlxError("Invalid SQL");
      const std::size_t b = text.find('}', a);
      if (b == std::string::npos) throw EVlxError("Invalid SQL");
      std::string name(TrimView(std::string_view(text).substr(a + 1, b - a - 1)));
      const bool all = !name.empty() && name.back() == '*';
      if (all) name.pop_back();
      const TStoreStructField* f = storedata->GetStructField(name);
      if (!f) throw EVlxError("Invalid SQL");
      const bool numeric = UpperCase(f->DataType) == "N";
      const bool literal = InsideLiteral(text, a);
      const bool wholeLiteral = literal && a > 0 && text[a - 1] == '\'' && b + 1 < text.size() && text[b + 1] == '\'';
      std::size_t from = a, to = b + 1;
      std::string value;
      if (all && f->AsGrid) {
        const int rows = storedata->GetRowCount(f->FrameNo);
        for (int r = 1; r <= rows; ++r) {
          std::string v = storedata->GetFieldValue(name, r), item;
          if (numeric) {
            if (!SqlNumber(gf, v, item)) throw EVlxError("Invalid SQL");
          } else {
            item = bound(v);
          }
          value += (r > 1 ? "," : "") + item;
        }
        if (rows == 0) value = f->DataType == "n" ? "0" : "''";
      } else {
        const std::string v = storedata->GetFieldValue(name, 1);
        if (wholeLiteral) {
          value = bound(v);
          --from;
          ++to;
        } else if (literal) {
          const std::string lit =
              Dbm().Connection ? SqlLiteral(*Dbm().Connection, v) : SqlLiteral(v, false);
          value = lit.substr(1, lit.size() - 2);
        } else if (numeric) {
          if (!SqlNumber(gf, v, value)) throw EVlxError("Invalid SQL");
        } else if (PlainWord(v)) {
          value = v;
        } else {
          throw EVlxError("Invalid SQL");
        }
      }
      Msg(name + " = " + MaskValue(name, value));
      text.replace(from, to - from, value);
    }
  } catch (const std::exception&) {
    return sql;
  }
  if (q)
    for (TVxParam& p : added) q->Params.push_back(std::move(p));
  return text;
}

namespace {
// The scan of the text fillers: an opener, its closer or else the first
// blank within kOpenEnd characters (replaced with it); false when neither.
bool NextMark(const std::string& text, char open, char close, std::size_t& a, std::size_t& end) {
  a = text.find(open);
  if (a == std::string::npos) return false;
  std::size_t b = text.find(close, a);
  if (b != std::string::npos) {
    end = b + 1;
    return true;
  }
  std::size_t blank = text.find(' ', a);
  if (blank == std::string::npos || blank - a > kOpenEnd) return false;
  end = blank + 1;
  return true;
}
}  // namespace

std::string TVxfastRun::FillTextWithFormValues(const std::string& text) {
  if (!storedata) return text;
  std::string out = text;
  std::size_t done = 0;  // text before this offset is filled
  for (int fills = 0;; ++fills) {
    std::size_t a, end;
    std::string rest = out.substr(done);
    if (!NextMark(rest, '{', '}', a, end)) break;
    if (fills >= kMaxFills) return text;
    a += done;
    end += done;
    std::string name(TrimView(std::string_view(out).substr(a + 1, end - a - 1)));
    if (!name.empty() && (name.back() == '}' || name.back() == ' ')) name.pop_back();
    name = std::string(TrimView(name));
    const std::string value = storedata->GetFieldValue(name, 1);
    Msg(name + " = " + MaskValue(name, value));
    out.replace(a, end - a, value);
    done = 0;  // values may hold placeholders: scan again from the start
  }
  return out;
}

std::string TVxfastRun::RemoveMarkupTags(const std::string& text) {
  std::string out = text;
  for (int n = 0;; ++n) {
    std::size_t a, end;
    if (!NextMark(out, '<', '>', a, end)) break;
    if (n >= 100000) return text;
    out.erase(a, end - a);
  }
  return out;
}

void TVxfastRun::SetParamValues() {
  Msg("Calling PrepareDynamicContent...");
  PrepareDynamicContent();
  Msg("Assign Params Values to the Report Sql");
  for (TVxObject* o : frxReport.AllObjects()) {
    if ((o->Kind == TVxObjKind::Memo || o->Kind == TVxObjKind::Rich) && storedata) {
      std::string v = storedata->GetFieldValue(std::string(TrimView(o->Name)), 1);
      if (v.empty()) continue;
      for (std::size_t p; (p = v.find("&nbsp;")) != std::string::npos;) v.replace(p, 6, " ");
      o->SetText(RemoveMarkupTags(FillTextWithFormValues(v)));
    } else if (o->Kind == TVxObjKind::Html) {
      auto* h = static_cast<TVxHtmlView*>(o);
      if (!h->Html.empty()) h->Html = FillDynamicParams(h->Html);
    } else if (o->Kind == TVxObjKind::Query) {
      auto* q = static_cast<TVxQuery*>(o);
      const bool ado = q->QueryKind == "ado";
      (ado ? adoquery : dbquery) = q;
      Msg(std::string(ado ? "ADO" : "DBX") + " Report SQL Text : " + q->SQL);
      q->SQL = FillSQLWithFormValues(std::string(TrimView(q->SQL)), q);
      for (TVxParam& p : q->Params) {
        if (p.Name.rfind("vxfill", 0) == 0 || !TrimView(p.Expression).empty()) continue;
        std::string value;
        if (SameText(p.Name, "recordid")) {
          char buf[40];
          std::snprintf(buf, sizeof buf, "%.15g", storedata ? storedata->GetLastSavedRecordId() : 0.0);
          value = buf;
        } else if (storedata) {
          value = storedata->GetFieldValue(p.Name, 1);
        }
        p.Value = value;
        p.HasValue = true;
        if (p.DataType == "string") p.DataType = "widestring";
        Msg(p.Name + " : " + MaskValue(p.Name, value));
      }
      q->Close();
    }
  }
  Msg("Assign Params Completed");
}
