// Filling a loaded template from the form data of one transaction: memos
// named after form fields, HTML placeholders, and the queries' SQL and
// parameters. Form values never change what a statement does: they are
// bound, escaped inside literals, or checked numbers and names.
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>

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

constexpr std::size_t kOpenEnd = 20000;
// A filled text grows to at most this many times its length plus kFillRoom.
constexpr std::size_t kFillGrowth = 16;
constexpr std::size_t kFillRoom = std::size_t{1} << 20;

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

}  // namespace

// One pass from left to right: what goes in (a bind marker, a checked
// number or word, escaped literal text) is never scanned again, so a value
// holding "{" cannot make a placeholder of its own.
std::string TVxfastRun::FillSQLWithFormValues(const std::string& sql, TVxQuery* q) {
  if (!storedata) return sql;
  TGeneralFunctions& gf = *Dbm().gf;
  const std::string dbType = Dbm().Connection ? Dbm().Connection->DbType : std::string();
  std::string text;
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
    bool literal = false;  // whether the scan stands inside a quoted literal
    std::size_t pos = 0;
    for (;;) {
      const std::size_t a = sql.find('{', pos);
      if (a == std::string::npos) break;
      const std::size_t b = sql.find('}', a);
      if (b == std::string::npos) throw EVlxError("Invalid SQL");
      const std::size_t seg = pos;  // the template's own text since the last value
      for (std::size_t i = seg; i < a; ++i)
        if (sql[i] == '\'') literal = !literal;
      text.append(sql, seg, a - seg);
      pos = b + 1;
      std::string name(TrimView(std::string_view(sql).substr(a + 1, b - a - 1)));
      const bool all = !name.empty() && name.back() == '*';
      if (all) name.pop_back();
      const TStoreStructField* f = storedata->GetStructField(name);
      if (!f) throw EVlxError("Invalid SQL");
      const bool numeric = UpperCase(f->DataType) == "N";
      // '{f}' alone between its quotes: neither quote is half of a doubled one.
      auto quoteAt = [&](std::size_t i) { return i < sql.size() && sql[i] == '\''; };
      const bool wholeLiteral = literal && a > seg && quoteAt(a - 1) && !(a - 1 > seg && quoteAt(a - 2)) &&
                                quoteAt(b + 1) && !quoteAt(b + 2);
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
          text.pop_back();
          ++pos;
          literal = false;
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
      text += value;
    }
    text.append(sql, pos);
  } catch (const std::exception&) {
    return sql;
  }
  if (q)
    for (TVxParam& p : added) q->Params.push_back(std::move(p));
  return text;
}

namespace {

// The scan of the text fillers from position from: an opener, its closer or
// else the first blank within kOpenEnd characters (replaced with it); false
// when neither.
bool NextMark(const std::string& text, std::size_t from, char open, char close, std::size_t& a,
              std::size_t& end) {
  a = text.find(open, from);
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

std::string MarkName(const std::string& text, std::size_t a, std::size_t end) {
  std::string name(TrimView(std::string_view(text).substr(a + 1, end - a - 1)));
  if (!name.empty() && (name.back() == '}' || name.back() == ' ')) name.pop_back();
  return std::string(TrimView(name));
}

}  // namespace

// A value's placeholders are filled in turn, so each field is expanded once,
// its own placeholders filled the same way and the result kept by name. A
// placeholder of a field whose expansion is under way (a value that leads
// back to itself) stays as written. The work is done on an explicit stack:
// a long chain of fields must not run out of the thread's stack.
std::string TVxfastRun::FillTextWithFormValues(const std::string& text) {
  if (!storedata) return text;
  const std::uint64_t limit = kFillGrowth * static_cast<std::uint64_t>(text.size()) + kFillRoom;
  struct Expansion {
    std::string name, key;  // the field as written and in lower case; "" for the text itself
    std::string source, out;
    std::size_t pos = 0;
  };
  std::map<std::string, std::string> filled;
  std::set<std::string> underWay;
  std::vector<Expansion> stack;
  stack.push_back({"", "", text, {}, 0});
  // The filled text may reach limit; all the fill writes, the values kept by
  // name included, at most twice that.
  std::uint64_t held = 0;
  auto grow = [&](std::string& out, std::string_view piece) {
    held += piece.size();
    if (static_cast<std::uint64_t>(out.size()) + piece.size() > limit || held > 2 * limit)
      throw EVlxError("the filled text would pass " + std::to_string(limit) + " bytes");
    out += piece;
  };
  auto insert = [&](std::string& out, const std::string& name, const std::string& value) {
    Msg(name + " = " + MaskValue(name, value));
    grow(out, value);
  };
  try {
    for (;;) {
      Expansion& e = stack.back();
      std::size_t a, end;
      if (!NextMark(e.source, e.pos, '{', '}', a, end)) {
        grow(e.out, std::string_view(e.source).substr(e.pos));
        if (stack.size() == 1) return std::move(e.out);
        Expansion done = std::move(e);
        stack.pop_back();
        underWay.erase(done.key);
        insert(stack.back().out, done.name, filled.emplace(done.key, std::move(done.out)).first->second);
        continue;
      }
      grow(e.out, std::string_view(e.source).substr(e.pos, a - e.pos));
      e.pos = end;
      std::string name = MarkName(e.source, a, end), key = LowerCase(name);
      if (underWay.count(key)) {
        grow(e.out, std::string_view(e.source).substr(a, end - a));
      } else if (auto it = filled.find(key); it != filled.end()) {
        insert(e.out, name, it->second);
      } else {
        std::string value = storedata->GetFieldValue(name, 1);
        underWay.insert(key);
        stack.push_back({std::move(name), std::move(key), std::move(value), {}, 0});
      }
    }
  } catch (const std::exception& x) {
    Msg("FillTextWithFormValues: " + std::string(x.what()) + "; the text is left unfilled");
    return text;
  }
}

// Text before the first "<" holds no tag, so the scan goes on where the
// removed tag began, which is where the text after it now starts.
std::string TVxfastRun::RemoveMarkupTags(const std::string& text) {
  std::string out;
  std::size_t pos = 0, a, end;
  while (NextMark(text, pos, '<', '>', a, end)) {
    out.append(text, pos, a - pos);
    pos = end;
  }
  out.append(text, pos);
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
