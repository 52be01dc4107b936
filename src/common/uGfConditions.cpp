// Simple filter conditions turned into expression-language text.
#include "common/uGeneralFunctions.h"
#include "common/uVlxText.h"

namespace {
using sv = std::string_view;

// A leading colon marks a reference to another name; Written and Bound drop the colon and put the
// name in bare, where a literal would get its own notation.
bool IsRef(sv v) { return !v.empty() && v[0] == ':'; }

// Writes a value as the expression language reads it: ":lim" gives lim, a date v of type d gives
// ctod({v}), 5 of type n stays 5, and abc of another type gives {abc}. The type must already be in
// lower case.
std::string Written(sv v, sv type) {
  if (IsRef(v)) return std::string(v.substr(1));
  if (type == "d") return "ctod({" + std::string(v) + "})";
  if (type == "n") return std::string(v);
  return "{" + std::string(v) + "}";
}

// The form for the limits of a range. It differs from Written in that values other than dates and
// references are put in bare, whatever their type.
std::string Bound(sv v, sv type) {
  if (IsRef(v)) return std::string(v.substr(1));
  if (type == "d") return "ctod({" + std::string(v) + "})";
  return std::string(v);
}

// Adds up the lengths first so that the text is allocated once. The parts are views, and
// temporaries passed in live until the call is over.
std::string Cat(std::initializer_list<sv> parts) {
  size_t n = 0;
  for (sv p : parts) n += p.size();
  std::string r;
  r.reserve(n);
  for (sv p : parts) r.append(p);
  return r;
}

// Both limits belong to the range. For qty from 1 to 9 the result is (((qty > 1) | (qty = 1)) &
// ((qty < 9) | (qty = 9))), whose outermost pair Conditional relies on.
std::string BetweenCond(sv F, sv X, sv Y) {
  return Cat({"(((", F, " > ", X, ") | (", F, " = ", X, ")) & ((", F, " < ", Y, ") | (", F, " = ",
              Y, ")))"});
}

enum class Op { None, Le, Ge, Ne, Eq, Lt, Gt, Between, IsEmpty, Containing };

// Compares the whole phrase without regard to case, so the order of the table does not matter.
// With underscores set, "less_than" is accepted beside "less than". An unknown phrase gives
// Op::None, which ends as an empty text.
Op ParseOp(sv op, bool underscores) {
  static constexpr std::pair<sv, Op> kOps[] = {
      {"less than or equal to", Op::Le}, {"greater than or equal to", Op::Ge},
      {"not equal to", Op::Ne},          {"equal to", Op::Eq},
      {"less than", Op::Lt},             {"greater than", Op::Gt},
      {"between", Op::Between},          {"isempty", Op::IsEmpty},
      {"containing", Op::Containing}};
  const std::string l = wyv::LowerCase(op);
  for (const auto& [word, code] : kOps) {
    if (l == word) return code;
    if (underscores) {
      std::string u(word);
      for (char& c : u)
        if (c == ' ') c = '_';
      if (l == u) return code;
    }
  }
  return Op::None;
}

// The bare condition of op; empty for Op::None.
std::string Condition(Op op, sv F, sv dtype, sv V, sv V1) {
  // The lowered type serves the choice of notation; IsEmpty below writes dtype in the caller's own
  // spelling.
  const std::string type = wyv::LowerCase(dtype);
  switch (op) {
    case Op::Le: {
      const std::string X = Written(V, type);
      return Cat({"((", F, " < ", X, ") | (", F, " = ", X, "))"});
    }
    case Op::Ge: {
      const std::string X = Written(V, type);
      return Cat({"((", F, " > ", X, ") | (", F, " = ", X, "))"});
    }
    case Op::Ne: return Cat({"(", F, " # ", Written(V, type), ")"});
    case Op::Eq: return Cat({"(", F, " = ", Written(V, type), ")"});
    case Op::Lt: return Cat({"(", F, " < ", Written(V, type), ")"});
    case Op::Gt: return Cat({"(", F, " > ", Written(V, type), ")"});
    case Op::Between: return BetweenCond(F, Bound(V, type), Bound(V1, type));
    case Op::IsEmpty: return Cat({"isemptyvalue (", F, " , {", dtype, "})"});
    // The operands are reversed here: the text searched for stands left of $ and the field right
    // of it.
    case Op::Containing: return Cat({"({", V, "} $ ", F, ")"});
    case Op::None: break;
  }
  return {};
}

// The conditional form: single comparisons as "iif (F op X , {T} , {F})",
// alternatives as "iif ((..) | (..), {T} , {F})": the condition's own outer
// parentheses give way to those of the iif.
std::string Conditional(Op op, const std::string& cond) {
  switch (op) {
    // This must come before the cases that strip parentheses: the condition is empty here, and
    // taking substr from position 1 of an empty view throws.
    case Op::None: return {};
    case Op::IsEmpty: return cond;
    case Op::Le: case Op::Ge: case Op::Between:
      // Cuts the first and last character, so cond must be wrapped in one outer pair. ((a < 5) |
      // (a = 5)) becomes iif ((a < 5) | (a = 5), {T} , {F}); single comparisons differ by the
      // blank before the first comma.
      return Cat({"iif (", sv(cond).substr(1, cond.size() - 2), ", {T} , {F})"});
    default:
      return Cat({"iif (", sv(cond).substr(1, cond.size() - 2), " , {T} , {F})"});
  }
}
}  // namespace

std::string TGeneralFunctions::ConvertToExpr(sv fldname, sv dtype, sv op, sv fldvalue, sv fldvalue1) {
  const Op o = ParseOp(op, true);
  return Conditional(o, Condition(o, fldname, dtype, fldvalue, fldvalue1));
}

// Gives the bare condition without iif and, unlike ConvertToExpr, does not accept operators
// written with underscores. fldvalue1 is read only for a range.
std::string TGeneralFunctions::GetCondStr(sv fldname, sv dtype, sv op, sv fldvalue, sv fldvalue1) {
  return Condition(ParseOp(op, false), fldname, dtype, fldvalue, fldvalue1);
}

std::string TGeneralFunctions::ConvertToExprSet(sv exprstr) {
  static constexpr std::pair<sv, sv> kPhrases[] = {
      {"Less Than or Equal to", "<="}, {"Greater Than or Equal to", ">="}, {"Not Equal to", "#"},
      {"Equal to", "="},               {"Less Than", "<"},                 {"Greater Than", ">"},
      {"Between", "."},                {"Contains", "."},                  {"Is Empty", "."}};
  // The first phrase found anywhere in the text wins, so longer phrases must precede those they
  // contain: "Less Than or Equal to" also holds "Less Than", and "Not Equal to" holds "Equal to".
  // The search respects case.
  size_t which = 0;
  while (which < std::size(kPhrases) && exprstr.find(kPhrases[which].first) == sv::npos) ++which;
  if (which == std::size(kPhrases)) return {};
  const auto [phrase, marker] = kPhrases[which];
  const std::string s = FindAndReplace(exprstr, phrase, marker);
  const size_t m = s.find(marker);
  // The field keeps the blanks around it while the value is trimmed: "qty Less Than 5" gives F as
  // "qty " and R as "5".
  const std::string F = s.substr(0, m);
  const std::string R = wyv::Trim(sv(s).substr(m + marker.size()));
  // No data type is passed in, so every literal goes into braces, numbers included: 5 becomes {5},
  // and :lim becomes lim.
  const std::string X = IsRef(R) ? R.substr(1) : "{" + R + "}";
  const std::string head = F + "-";
  switch (which) {
    case 0: return head + Conditional(Op::Le, Cat({"((", F, " < ", X, ") | (", F, " = ", X, "))"}));
    case 1: return head + Conditional(Op::Ge, Cat({"((", F, " > ", X, ") | (", F, " = ", X, "))"}));
    case 2: return head + Conditional(Op::Ne, Cat({"(", F, " # ", X, ")"}));
    case 3: return head + Conditional(Op::Eq, Cat({"(", F, " = ", X, ")"}));
    case 4: return head + Conditional(Op::Lt, Cat({"(", F, " < ", X, ")"}));
    case 5: return head + Conditional(Op::Gt, Cat({"(", F, " > ", X, ")"}));
    case 6: {
      std::string A, B;
      const bool ref = IsRef(R);
      const sv body = ref ? sv(R).substr(1) : sv(R);
      // One comma separates the limits: 1,9 gives {1} and {9}. For references the colon of the
      // first decides for both, so :a,:b and :a,b each give a and b.
      const size_t comma = body.find(',');
      if (comma != sv::npos) {
        A = std::string(body.substr(0, comma));
        B = std::string(body.substr(comma + 1));
        if (ref) {
          if (IsRef(B)) B.erase(0, 1);
        } else {
          A = "{" + A + "}";
          B = "{" + B + "}";
        }
      }
      return head + Conditional(Op::Between, BetweenCond(F, A, B));
    }
    case 7: return head + Conditional(Op::Containing, Cat({"({", R, "} $ ", F, ")"}));
    default: return head + "isemptyvalue (" + F + " , {})";
  }
}
