// Filter conditions turned into expression-language text.
#include <gtest/gtest.h>

#include "common/uGeneralFunctions.h"

using GF = TGeneralFunctions;

namespace {
// Parentheses outside {...} literals pair up: the evaluator rejects anything else.
bool Balanced(const std::string& e) {
  int depth = 0;
  bool literal = false;
  for (char c : e) {
    if (literal) {
      // The first closing brace ends a literal, so braces do not nest.
      literal = c != '}';
    } else if (c == '{') {
      literal = true;
    } else if (c == '(' || c == ')') {
      depth += c == '(' ? 1 : -1;
      // A closing parenthesis with no partner must fail here: ")(" goes to -1 and back to 0, so
      // the final test alone would accept it.
      if (depth < 0) return false;
    }
  }
  return depth == 0;
}
}  // namespace

// Each row runs through both functions: ConvertToExpr wraps the condition in iif with {T} and {F},
// and GetCondStr returns it in parentheses. The type shapes a plain value: "n" leaves 100 bare,
// "c" gives {north} and "d" gives ctod({01/04/2024}). For a comparison, a leading colon marks a
// variable, so :region becomes a bare region, while "containing" keeps the colon inside the
// braces. Operator case does not matter, but a leading blank or an operator such as "like" gives
// empty text from both.
TEST(GfConditions, ConvertToExprAndGetCondStr) {
  struct Case {
    const char *fld, *type, *op, *v, *v1, *expr, *cond;
  } cases[] = {
      {"amount", "n", "Greater Than", "100", "", "iif (amount > 100 , {T} , {F})", "(amount > 100)"},
      {"amount", "c", "equal to", "north", "", "iif (amount = {north} , {T} , {F})",
       "(amount = {north})"},
      {"amount", "c", "EQUAL TO", ":region", "", "iif (amount = region , {T} , {F})",
       "(amount = region)"},
      {"dt", "d", "less than", "01/04/2024", "", "iif (dt < ctod({01/04/2024}) , {T} , {F})",
       "(dt < ctod({01/04/2024}))"},
      {"q", "n", "not equal to", "0", "", "iif (q # 0 , {T} , {F})", "(q # 0)"},
      {"q", "n", "less than or equal to", "5", "", "iif ((q < 5) | (q = 5), {T} , {F})",
       "((q < 5) | (q = 5))"},
      {"q", "n", "greater than or equal to", "5", "", "iif ((q > 5) | (q = 5), {T} , {F})",
       "((q > 5) | (q = 5))"},
      {"dt", "d", "between", "01/04/2024", ":todate",
       "iif (((dt > ctod({01/04/2024})) | (dt = ctod({01/04/2024}))) & ((dt < todate) | (dt = "
       "todate)), {T} , {F})",
       "(((dt > ctod({01/04/2024})) | (dt = ctod({01/04/2024}))) & ((dt < todate) | (dt = "
       "todate)))"},
      {"name", "c", "between", "a", "m",
       "iif (((name > a) | (name = a)) & ((name < m) | (name = m)), {T} , {F})",
       "(((name > a) | (name = a)) & ((name < m) | (name = m)))"},
      {"name", "c", "isempty", "x", "y", "isemptyvalue (name , {c})", "isemptyvalue (name , {c})"},
      {"name", "c", "containing", ":abc", "", "iif ({:abc} $ name , {T} , {F})", "({:abc} $ name)"},
      {"name", "c", " equal to", "x", "", "", ""},
      {"name", "c", "like", "x", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GF::ConvertToExpr(c.fld, c.type, c.op, c.v, c.v1), c.expr) << c.op;
    EXPECT_EQ(GF::GetCondStr(c.fld, c.type, c.op, c.v, c.v1), c.cond) << c.op;
    // This checks the expected texts, which the two comparisons above tie to the results. Empty
    // text counts as balanced.
    EXPECT_TRUE(Balanced(c.expr) && Balanced(c.cond)) << c.op;
  }
  // The underscore spellings are understood by ConvertToExpr alone; GetCondStr answers the same
  // operator with empty text.
  EXPECT_EQ(GF::ConvertToExpr("q", "n", "less_than", "5", ""), "iif (q < 5 , {T} , {F})");
  EXPECT_EQ(GF::ConvertToExpr("q", "n", "not_equal_to", "5", ""), "iif (q # 5 , {T} , {F})");
  EXPECT_EQ(GF::GetCondStr("q", "n", "less_than", "5", ""), "");
}

// Here field, operator and value arrive as one text, and the result starts with the field and a
// dash. No type is passed, so a literal goes into braces even when it is a number. The field keeps
// the blank behind it, hence the two blanks in "qty  <". Unlike in ConvertToExpr, operator case
// matters: "qty less than 5" gives empty text. Between splits its bounds at the comma and includes
// both ends.
TEST(GfConditions, ConvertToExprSet) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"qty Less Than 5", "qty -iif (qty  < {5} , {T} , {F})"},
      {"qty Not Equal to :lim", "qty -iif (qty  # lim , {T} , {F})"},
      {"qty Equal to 5", "qty -iif (qty  = {5} , {T} , {F})"},
      {"qty Less Than or Equal to 5", "qty -iif ((qty  < {5}) | (qty  = {5}), {T} , {F})"},
      {"qty Greater Than or Equal to 5", "qty -iif ((qty  > {5}) | (qty  = {5}), {T} , {F})"},
      {"qty Greater Than 5 ", "qty -iif (qty  > {5} , {T} , {F})"},
      {"qty Between 1,9",
       "qty -iif (((qty  > {1}) | (qty  = {1})) & ((qty  < {9}) | (qty  = {9})), {T} , {F})"},
      {"qty Between :a,:b",
       "qty -iif (((qty  > a) | (qty  = a)) & ((qty  < b) | (qty  = b)), {T} , {F})"},
      {"qty Between 1,:b",
       "qty -iif (((qty  > {1}) | (qty  = {1})) & ((qty  < {:b}) | (qty  = {:b})), {T} , {F})"},
      {"qty Between 5", "qty -iif (((qty  > ) | (qty  = )) & ((qty  < ) | (qty  = )), {T} , {F})"},
      {"name Contains :ab", "name -iif ({:ab} $ name  , {T} , {F})"},
      {"name Is Empty", "name -isemptyvalue (name  , {})"},
      {"t.amount Between 1,2",
       "t-iif (((t > {amount . 1}) | (t = {amount . 1})) & ((t < {2}) | (t = {2})), {T} , {F})"},
      {"qty less than 5", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GF::ConvertToExprSet(c.in), c.want) << c.in;
    EXPECT_TRUE(Balanced(c.want)) << c.in;
  }
}
