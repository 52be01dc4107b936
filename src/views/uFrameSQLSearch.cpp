// The search entry points of the SELECT builder and its condition-line
// translator.
#include <algorithm>
#include <array>

#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "metadata/uVxDialect.h"
#include "metadata/uVxProvider.h"
#include "views/uFrameSQL.h"

namespace {

// Names are compared through wyv::SameText, so lookups in the view field lists follow that
// comparison and not operator==.
bool Holds(const std::vector<std::string>& l, std::string_view s) {
  return std::any_of(l.begin(), l.end(), [&](const std::string& x) { return wyv::SameText(x, s); });
}

void AddUnlessPresent(TStringList& l, const std::string& s) {
  if (!Holds(l.Strings(), s)) l.Add(s);
}

// Operators of a condition line (lower case) and their SQL form.
enum class Op { Le, Ge, Ne, Eq, Lt, Gt, Between, Like, StartsWith, EndsWith };

// Compares the whole operator text, so "<=" is not taken for "<" and the order of the table does
// not matter. The caller passes lower-case, trimmed text. On false, out is left untouched and must
// not be read.
bool OperatorOf(const std::string& op, Op& out) {
  static const std::array<std::pair<const char*, Op>, 14> kOps = {{
      {"<=", Op::Le}, {"lessthan equal", Op::Le}, {">=", Op::Ge}, {"greaterthan equal", Op::Ge},
      {"<>", Op::Ne}, {"!=", Op::Ne}, {"=", Op::Eq}, {"<", Op::Lt}, {"lessthan", Op::Lt},
      {">", Op::Gt}, {"greaterthan", Op::Gt}, {"between", Op::Between},
      {"starts with", Op::StartsWith}, {"ends with", Op::EndsWith},
  }};
  for (const auto& [text, o] : kOps)
    if (op == text) {
      out = o;
      return true;
    }
  return false;
}

}  // namespace

// Builds the main select of the frame. Before BuildSelect runs, the list of view fields is widened
// by fields that the search or transaction condition names, then rebuilt in the order of
// sdef->flds.
std::string TFrameSQL::FrameSQL() {
  const std::string& P = sdef->PrimaryTable;
  std::string S;
  if (ForListView) {
    std::string_view cond = SearchCondition;
    std::size_t eq = cond.find('=');
    // Takes what follows the first "=" and drops its first and last character, which are the
    // quotes. For "a1.name = 'abc'" the trimmed rest is 'abc' in quotes, TempSearchVal becomes abc
    // and SearchValue %abc%. Without "=", or with fewer than two characters after it,
    // TempSearchVal is empty and SearchValue is "%%".
    std::string t = eq == std::string_view::npos ? std::string() : wyv::Trim(cond.substr(eq + 1));
    TempSearchVal = t.size() >= 2 ? t.substr(1, t.size() - 2) : std::string();
    SearchValue = "%" + TempSearchVal + "%";
    S = "select a1." + P + "id recordid";
  } else {
    S = "select a1." + P + "id";
  }
  std::string F, W;
  Lists b;
  Start(F, W, b);  // checks the primary table's name too

  TStringList empty;
  // An alias, not a copy: the changes below alter the list the caller lent. The local list stands
  // in when none was lent.
  TStringList& vf = ViewFields ? *ViewFields : empty;
  for (const std::string* cond : {&SearchCondition, &TransCondition}) {
    if (wyv::TrimView(*cond).empty()) continue;
    for (const auto& p : sdef->flds) {
      if (p->hidden || p->Tablename.empty()) continue;
      const std::string t = SchemaName + p->Tablename;
      // A field counts here when its table is not yet in b.tables but the condition text names it
      // as table.field. Start must therefore have run before this loop.
      if (std::find(b.tables.begin(), b.tables.end(), t) == b.tables.end() &&
          cond->find(t + "." + p->FieldName) != std::string::npos)
        AddUnlessPresent(vf, p->DispName);
      if (p->SourceKey && !p->SourceField.empty() &&
          std::find(b.tables.begin(), b.tables.end(), p->Sourcetable) == b.tables.end() &&
          cond->find(p->Sourcetable + "." + p->FieldName) != std::string::npos)
        AddUnlessPresent(vf, p->DispName);
    }
  }
  // Copied out before Clear, since the rebuild below still needs the old names. A name may match a
  // field's DispName or FieldName, but the DispName is what goes back. Fields without a table and
  // fields with pwchar set are dropped.
  const std::vector<std::string> wanted = vf.Strings();
  vf.Clear();
  for (const auto& p : sdef->flds) {
    if (!(Holds(wanted, p->DispName) || Holds(wanted, p->FieldName))) continue;
    if (p->Tablename.empty() || p->pwchar) continue;
    AddUnlessPresent(vf, p->DispName);
  }
  // Clear removed these two names as well, so they are put back by name after the fields.
  if (Holds(wanted, "Cancel")) vf.Add("Cancel");
  if (Holds(wanted, "CancelRemarks")) vf.Add("CancelRemarks");

  // The same list, or the empty one when none was lent (for this build only).
  struct Lend {
    TStringList*& field;
    TStringList* lent;
    // Runs on a throw from BuildSelect too. Without it ViewFields could keep pointing at the local
    // empty list after this method has returned.
    ~Lend() { field = lent; }
  } lend{ViewFields, ViewFields};
  ViewFields = &vf;
  std::string r = BuildSelect(S, F, W, b, "", "framesql");
  return FillCompanyParams(r);
}

std::string TFrameSQL::FrameSelectSQL() {
  std::string F, W;
  Lists b;
  Start(F, W, b);
  // Start is needed for F and the lists; the where text it gathers is dropped, so the statement
  // selects the primary id without it.
  W.clear();
  return BuildSelect("", F, W, b, "a1." + sdef->PrimaryTable + "id", "fromselectsql") + OrdBy;
}

// Each line is split at "$$" into connector, field, operator, first value and second value. Lines
// are bracketed in pairs: numeric qty > 5, "and" numeric rate < 9, "or" text name = Bob gives
// ((qty > 5 and rate < 9) or (lower(name) = 'bob')) when the lower-case function is lower.
std::string TFrameSQL::GetConditionString(const TStringList& CondDetails) {
  if (CondDetails.Empty()) return {};
  std::string text;
  try {
    for (int i = 0; i < CondDetails.Count(); ++i) {
      const std::string& line = CondDetails[i];
      auto piece = [&](int k) { return TGeneralFunctions::GetNthString(line, k, std::string_view("$$")); };
      std::string connector = wyv::Trim(piece(1));
      const std::string fname = wyv::Trim(piece(2));
      pFld f = sdef->GetField(fname);
      if (!f) throw EVlxError("Incorrect field name has been entered for search field.");
      const std::string lc = wyv::LowerCase(connector);
      // Checked before the first line's connector is cleared, so a wrong word there raises as
      // well.
      if (!lc.empty() && lc != "and" && lc != "or")
        throw EVlxError("Incorrect logical operator has been entered for search condition.");
      if (i == 0) connector.clear();  // nothing stands before the first condition
      // An even index closes the previous pair and opens a new one, with the connector between the
      // two brackets; an odd index joins inside the open bracket.
      if (i % 2 == 0) {
        if (!text.empty()) text += ")";
        if (!connector.empty()) text += " " + connector + " ";
        text += "(";
      } else if (!connector.empty()) {
        text += " " + connector + " ";
      }
      text += MakeCondition(fname, f->DataType, piece(3), piece(4), piece(5));
    }
    if (text == "(") {
      text.clear();
    } else {
      text += ")";
    }
    if (!text.empty()) text = "(" + text + ")";
  } catch (const std::exception& e) {
    Vlx->gf().LogError("uFrameSQL", "CondDetails", e.what());
    // Whatever was thrown leaves as EVlxError with the same text, so callers have one type to
    // catch.
    throw EVlxError(e.what());
  }
  return text;
}

std::string TFrameSQL::MakeCondition(std::string_view fname, std::string_view dtype,
                                     std::string_view op, std::string_view v1,
                                     std::string_view v2) const {
  // The field name goes into the SQL text unquoted, so it has to pass as a plain identifier first.
  if (!wyv::IsSqlIdentifier(fname)) throw EVlxError("Invalid SQL name " + std::string(fname));
  Op o;
  if (!OperatorOf(wyv::LowerCase(wyv::TrimView(op)), o))
    throw EVlxError("Incorrect operator has been entered for search condition.");
  const bool pattern = o == Op::StartsWith || o == Op::EndsWith;
  std::string F(fname), V1, V2;
  // Dates and numbers are checked and then compared directly. The remaining types take the else
  // branch, where both sides are lower-cased so that case does not matter.
  if (dtype == "d" || dtype == "n") {
    if (pattern) throw EVlxError("Incorrect operator has been entered for search condition.");
    auto prepare = [&](std::string_view v) {
      if (dtype == "n") {
        const std::string t = wyv::Trim(v);
        if (!wyv::IsSqlNumber(t)) throw EVlxError("Incorrect numeric value has been entered for search value.");
        return t;
      }
      std::string d = DateText(v);
      if (d.empty()) throw EVlxError("Incorrect date value has been entered for search value.");
      return d;
    };
    V1 = prepare(v1);
    if (!v2.empty()) V2 = prepare(v2);
  } else {
    // The conditional yields a temporary string, and binding it to a const reference keeps it
    // alive to the end of this block.
    const std::string& L = Vlx->gf().SQLLower.empty() ? std::string("lower") : Vlx->gf().SQLLower;
    if (o == Op::StartsWith) {
      // The wildcard is added before quoting so that it lands inside the literal: "starts with"
      // and Ab give lower(name) like 'ab%'.
      V1 = Lit(wyv::LowerCase(v1) + "%");
    } else if (o == Op::EndsWith) {
      V1 = Lit("%" + wyv::LowerCase(v1));
    } else {
      V1 = Lit(wyv::LowerCase(v1));
      if (!v2.empty()) V2 = Lit(wyv::LowerCase(v2));
    }
    F = L + "(" + std::string(fname) + ")";
  }
  switch (o) {
    case Op::Le: return F + " <= " + V1;
    case Op::Ge: return F + " >= " + V1;
    case Op::Ne: return F + " != " + V1;
    case Op::Eq: return F + " = " + V1;
    case Op::Lt: return F + " < " + V1;
    case Op::Gt: return F + " > " + V1;
    case Op::Between: return "(" + F + " between " + V1 + " and " + V2 + ")";
    default: return F + " like " + V1;
  }
}
