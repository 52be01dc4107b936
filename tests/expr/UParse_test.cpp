// The expression language: grammar and precedence, literals, names and
// functions, variables and their normalisation, prepared programs, failures,
// dependency recording and line scripts.
#include "expr/UParse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each evaluator in these tests is built on a Session's gf and keeps working with it, so the
// Session is declared first and must outlive the evaluator. Changes to gf made after construction
// are still seen, and trace collects what the evaluator reports through the debug callback.
struct Session {
  TGeneralFunctions gf;
  std::vector<std::string> trace;
  Session() {
    // These must be set before an evaluator is constructed, because its constructor turns them
    // into variables; the table case joining UserName and companyname relies on that.
    gf.username = "alice";
    gf.companyname = "Acme";
    // The callback captures this, so a copied Session would still write to the first one's trace.
    // The message arrives as a view and is copied into a string to outlast the call.
    gf.DoDebug.Msg = [this](std::string_view s) { trace.emplace_back(s); };
  }
};

// A business-style evaluator: its own functions after the common ones, one
// of them failing as an action error.
class TTestEval : public TEVAL {
 public:
  TTestEval(TVxProvider* p, TGeneralFunctions& g) : TEVAL(p, g) {
    RegisterFnc("bump", "c");
    RegisterFnc("fail", "c");
  }
  int calls = 0;
  // Starts at -1, which no argument count can be, so a test can tell that bump has not run yet.
  int lastcount = -1;
  void CallFunction(const std::string& Name, TEvalParams& Params, int Count,
                    std::string& Result) override {
    // The base dispatcher runs first: it turns "~e~" arguments into empty texts and leaves Result
    // alone for names it does not know, so the branches below see cleaned parameters.
    TEVAL::CallFunction(Name, Params, Count, Result);
    std::string buf;
    // buf is working space for the lowered name and has to live as long as n, which may refer to
    // it. Lowering makes a call such as "BuMp" arrive at the bump branch.
    const std::string& n = wyv::LowerName(Name, buf);
    if (n == "bump") {
      ++calls;
      lastcount = Count;
      Result = Params[0] + "!";
    } else if (n == "fail") {
      // A non-empty argument leaves a pending action error before the throw, which makes Evaluate
      // raise instead of answering false. With an empty argument the same throw is an ordinary
      // failure.
      if (!Params[0].empty()) gf.ErrorInActionExecution = Params[0];
      throw EEvalError("fail called");
    }
  }
  // The comparison is exact in case, and false sends the name on to the usual "is not defined"
  // failure. The type is given as a capital "N" so that its lower-casing is exercised.
  bool ResolveVariable(const std::string& Name, std::string& Out, std::string& Type) override {
    if (Name != "Magic") return false;
    Out = "42";
    Type = "N";
    return true;
  }
};

struct EvalCase {
  const char* expr;
  const char* value;
  const char* type;
};

TEST(Grammar, PrecedenceLiteralsAndOperators) {
  Session s;
  TEVAL ev(nullptr, s.gf);
  // The variable a holds the text "a", so in the iif cases a < {b} is true and gives T, while a >
  // {b} and a = {b} are both false and give F.
  ev.RegisterVar("a", "c", "a");
  ev.RegisterVar("Amount", "n", "1,234.50");
  ev.RegisterVar("two", "n", "2");
  // "~e~" is the marker for an empty text: the variable reads as "" and its length is 0.
  ev.RegisterVar("empty", "c", "~e~");
  // Several rows are chosen so that a wrong grouping gives another answer. 10 - 4 - 3 is 3 from
  // the left but 9 from the right, and 24 / 4 / 2 is 3 rather than 12. {T} | {F} & {F} is T only
  // if the "&" is taken first. In {a{b} the inner brace is plain text, since the first closing
  // brace ends the literal.
  const EvalCase cases[] = {
      {"1 + 2 * 3", "7", "n"},
      {"(1 + 2) * 3", "9", "n"},
      {"10 - 4 - 3", "3", "n"},
      {"24 / 4 / 2", "3", "n"},
      {"-2 * 3", "-6", "n"},
      {"5 - -2", "7", "n"},
      {"-two + 5", "3", "n"},
      {"- (2 + 3)", "-5", "n"},
      {"10 / 4", "2.5", "n"},
      {"0.1 + 0.2", "0.3", "n"},
      {"1000000 * 1000000000", "1E15", "n"},
      {"1 / 100000", "1E-5", "n"},
      {"5.50", "5.5", "n"},
      {"{ab} + {cd}", "abcd", "c"},
      {"{a{b}", "a{b", "c"},
      {"{  kept  }", "  kept  ", "c"},
      {"{}", "", "c"},
      // "&" binds tighter than "|", comparisons tighter than both
      {"{T} | {F} & {F}", "T", "c"},
      {"1 < 2 & 3 > 4", "F", "c"},
      {"1 < 2 | 3 > 4", "T", "c"},
      {"1 + 2 = 3", "T", "c"},
      {"{t} & {T}", "T", "c"},
      {"{yes} | {F}", "F", "c"},
      {"2 # 3", "T", "c"},
      {"2 # 2", "F", "c"},
      {"iif ((a < {b}) | (a = {b}), {T} , {F})", "T", "c"},
      {"iif ((a > {b}) | (a = {b}), {T} , {F})", "F", "c"},
      {"iif (amount > 100 , {T} , {F})", "T", "c"},
      {"AMOUNT = 1234.5", "T", "c"},
      {"amount = {1234.5}", "T", "c"},  // mixed types compare as text
      {"9 < 10", "T", "c"},
      {"{9} < {10}", "F", "c"},  // texts compare by characters
      {"{B} = {b}", "F", "c"},
      {"{bc} $ {abcd}", "T", "c"},
      {"{x} $ {abcd}", "F", "c"},
      {"getlength ({abc})", "3", "n"},
      {"GetLength({h\xc3\xa9llo})", "5", "n"},
      {"getlength(empty)", "0", "n"},
      {"empty", "", "c"},
      {"ctod({01/04/2024})", "01/04/2024", "d"},
      {"ctod({15/03/2024}) < ctod({01/04/2024})", "T", "c"},  // as dates, not as text
      {"ctod({1/4/2024}) = ctod({01/04/2024})", "T", "c"},
      {"isemptyvalue (empty , {c})", "T", "c"},
      {"isemptyvalue (a , {c})", "F", "c"},
      {"isemptyvalue ({/  /} , {d})", "T", "c"},
      {"iif(1 < 2, amount, {x})", "1234.5", "n"},
      {"iif(1 > 2, amount, {x})", "x", "c"},
      {"iif(1 > 2, amount)", "", "c"},
      {"UserName + {@} + companyname", "alice@Acme", "c"},
      // an operator right after an iif takes its right operand from either branch
      {"10 + iif(1 < 2, 1, 2)", "11", "n"},
      {"10 + iif(1 > 2, 1, 2)", "12", "n"},
      {"10 + iif(1 > 2, 1)", "10", "c"},
      {"iif(1 < 2, 1, 2) + 3", "4", "n"},
      {"iif(1 > 2, 1, two) * two", "4", "n"},
      {"two * iif(1 > 2, two, 3) - iif(two = 2, two, 0)", "4", "n"},
  };
  // All rows share one evaluator, so state left over from one expression would show up in the
  // next. Value and ValueType belong to the latest Evaluate and are read before the next one.
  for (const auto& c : cases) {
    EXPECT_TRUE(ev.Evaluate(c.expr)) << c.expr << ": " << ev.ErrorMsg;
    EXPECT_EQ(ev.Value, c.value) << c.expr;
    EXPECT_EQ(ev.ValueType, c.type) << c.expr;
  }
}

TEST(Grammar, SyntaxErrorsRaiseInPrepareAndFailInEvaluate) {
  Session s;
  TEVAL ev(nullptr, s.gf);
  // Comparisons do not chain, so 1 < 2 < 3 is an error; iif needs at least a condition and one
  // branch; and in {x}y} the literal ends at the first brace, leaving y} without an operator.
  const char* bad[] = {"1 +", "(1 + 2", "{abc", "{x}y}", "1 < 2 < 3", "iif(1)", "f(1,",
                       "2abc", "1 ) 2", "a b", "@"};
  for (const char* b : bad) {
    EXPECT_THROW(ev.Prepare(b), EEvalError) << b;
    // Emptied after the Prepare call, so the count below covers Evaluate alone and shows that one
    // failure is traced once.
    s.trace.clear();
    EXPECT_FALSE(ev.Evaluate(b)) << b;
    EXPECT_EQ(ev.Value, "") << b;
    EXPECT_FALSE(ev.ErrorMsg.empty()) << b;
    ASSERT_EQ(s.trace.size(), 1u) << b;
    EXPECT_EQ(s.trace[0], "   Error while evaluating - " + ev.ErrorMsg);
  }
  std::string args = "getlength(1";
  for (int i = 0; i < 20; ++i) args += ",1";
  EXPECT_THROW(ev.Prepare(args + ")"), EEvalError);  // 21 arguments
  // Nesting is bounded: hostile texts fail instead of exhausting the stack.
  EXPECT_TRUE(ev.Evaluate(std::string(100, '(') + "1" + std::string(100, ')')));
  EXPECT_EQ(ev.Value, "1");
  // The brackets balance, so depth is the only thing wrong with this text. The limit has to lie
  // somewhere between the 100 levels accepted above and this.
  EXPECT_THROW(ev.Prepare(std::string(100000, '(') + "1" + std::string(100000, ')')), EEvalError);
  // A run of minus signs nests as brackets do and needs the same bound, though it has no closing
  // part.
  EXPECT_THROW(ev.Prepare(std::string(100000, '-') + "1"), EEvalError);
  EXPECT_FALSE(ev.Evaluate(std::string(100000, '(')));
}

TEST(Evaluate, FailuresAnswerFalseWithTheMessage) {
  Session s;
  TTestEval ev(nullptr, s.gf);
  struct Fail {
    const char* expr;
    const char* msg;
  };
  // The operand of * has to be a number, so the text {abc} fails in conversion. fail({}) passes an
  // empty argument, which leaves no pending action error, so it too ends in false and not in an
  // exception.
  const Fail cases[] = {
      {"zz + 1", "zz is not defined"},
      {"Nope(1)", "Nope is not defined"},
      {"1 / 0", "Division by zero"},
      {"{abc} * 2", "'abc' is not a valid floating point value"},
      {"ctod({31/02/2024})", "'31/02/2024' is not a valid date"},
      {"fail({})", "fail called"},
  };
  for (const auto& c : cases) {
    // Puts a value in place that the failing call must clear, so a caller that ignores the false
    // answer cannot pick up an old result.
    ev.Value = "stale";
    EXPECT_FALSE(ev.Evaluate(c.expr)) << c.expr;
    EXPECT_EQ(ev.Value, "");
    EXPECT_EQ(ev.ErrorMsg, c.msg);
  }
  // A message quoting a secret is traced masked.
  s.trace.clear();
  // The multiplication forces the text into a number, and the resulting message quotes that text,
  // which is how the secret would get into the trace.
  EXPECT_FALSE(ev.Evaluate("{password=hunter2} * 2"));
  ASSERT_EQ(s.trace.size(), 1u);
  EXPECT_EQ(s.trace[0].find("hunter2"), std::string::npos) << s.trace[0];
  // A blank expression counts as success with an empty value, and it also clears the ErrorMsg left
  // by the failure just before.
  EXPECT_TRUE(ev.Evaluate("   "));
  EXPECT_EQ(ev.Value, "");
  EXPECT_EQ(ev.ErrorMsg, "");
  // A name the subclass resolves is known; its type letter is lower-cased.
  EXPECT_TRUE(ev.Evaluate("Magic + 1")) << ev.ErrorMsg;
  // 42 from ResolveVariable plus 1. The addition works as arithmetic because the returned type "N"
  // is taken as a number.
  EXPECT_EQ(ev.Value, "43");
  EXPECT_FALSE(ev.Evaluate("magic_not + 1"));
}

TEST(Evaluate, PendingActionErrorIsRaisedAndClearedOnTheNextStart) {
  Session s;
  TTestEval ev(nullptr, s.gf);
  // Stands for an error left by earlier work; if Evaluate did not clear it at the start, the
  // harmless "1" below would raise.
  s.gf.ErrorInActionExecution = "left over";
  EXPECT_TRUE(ev.Evaluate("1"));  // a new evaluation starts clean
  EXPECT_EQ(s.gf.ErrorInActionExecution, "");
  try {
    // The exception carries the pending text, not the "fail called" that the function threw, so
    // the user sees the action's own message.
    ev.Evaluate("1 + fail({stock is short})");
    FAIL() << "no raise";
  } catch (const EEvalError& e) {
    EXPECT_STREQ(e.what(), "stock is short");
  }
  // Prepare does not run the function, so nothing is raised here; the exception comes from
  // EvalPrepared, which follows the same rule as Evaluate.
  int h = ev.Prepare("fail({again})");
  EXPECT_THROW(ev.EvalPrepared(h), EEvalError);
}

TEST(Evaluate, IifRunsOnlyTheChosenBranch) {
  Session s;
  TTestEval ev(nullptr, s.gf);
  // zz is not defined, so evaluating the branch that was not chosen would make the whole
  // expression fail.
  EXPECT_TRUE(ev.Evaluate("iif({T}, 1, zz)")) << ev.ErrorMsg;
  EXPECT_EQ(ev.Value, "1");
  EXPECT_TRUE(ev.Evaluate("iif({f}, zz, 2)")) << ev.ErrorMsg;
  EXPECT_EQ(ev.Value, "2");
  // Four bump calls are written but two run: the first iif gives a! and the second d!, hence the
  // count of 2 below.
  EXPECT_TRUE(ev.Evaluate("iif(1 < 2, bump({a}), bump({b})) + iif(1 > 2, bump({c}), bump({d}))"));
  EXPECT_EQ(ev.Value, "a!d!");
  EXPECT_EQ(ev.calls, 2);
  // The condition is itself an iif that yields F, so the else branch runs, and its own true
  // condition picks 2.
  EXPECT_TRUE(ev.Evaluate("iif(iif({F}, {T}, {F}), 1, iif({T}, 2, 3))"));
  EXPECT_EQ(ev.Value, "2");
}

TEST(Functions, TableKeepsFirstEntryAndDispatchIsCaseBlind) {
  Session s;
  TTestEval ev(nullptr, s.gf);
  // The evaluator has already registered this name as "n", so the "c" given here is ignored. The
  // same goes for "BUMP", whose first entry came from the TTestEval constructor.
  ev.RegisterFnc("GetLength", "c");
  ev.RegisterFnc("Bump", "c");
  ev.RegisterFnc("BUMP", "n");
  ev.RegisterFnc("noop", "s");
  EXPECT_EQ(ev.FunctionType("getlength"), "n");
  EXPECT_EQ(ev.FunctionType("sqlregvar"), "n");
  EXPECT_EQ(ev.FunctionType("bump"), "c");
  EXPECT_EQ(ev.FunctionType("unknown"), "");
  EXPECT_TRUE(ev.Evaluate("BuMp ({x}, {}, 3)"));
  EXPECT_EQ(ev.Value, "x!");
  // The empty literal in the middle counts as an argument, so the function is told 3 and not 2.
  EXPECT_EQ(ev.lastcount, 3);
  // Registered but answered by no dispatcher: empty, no failure.
  EXPECT_TRUE(ev.Evaluate("noop(1)"));
  EXPECT_EQ(ev.Value, "");
  EXPECT_EQ(ev.ValueType, "c");
  // The base dispatcher clears "~e~" arguments and leaves unknown names alone.
  TEvalParams p;
  p[0] = "~e~";
  std::string r = "kept";
  // The qualified call goes round the override in TTestEval, so this tests the base dispatcher by
  // itself.
  ev.TEVAL::CallFunction("UNKNOWN", p, 1, r);
  EXPECT_EQ(r, "kept");
  EXPECT_EQ(p[0], "");
  // p[0] was emptied in place by the call before, so the length is 0, and this time the name is
  // known and r is overwritten.
  ev.TEVAL::CallFunction("GETLENGTH", p, 1, r);
  EXPECT_EQ(r, "0");
}

TEST(Variables, RegisterNormalisesNumbersAndKeepsTheFirstType) {
  Session s;
  TEVAL ev(nullptr, s.gf);
  struct Case {
    const char* name;
    const char* type;
    const char* value;
    const char* stored;
    const char* storedtype;
    bool zeroflag;
  };
  // The rows run in order on one evaluator, so QTY meets the slot made by qty. A blank number is
  // stored as 0 with the flag false, which tells it from a given value. The E form is used for
  // long whole numbers only when it loses nothing: 1200000000000000 becomes 1.2E15.
  // -9007199254740993 is beyond what a double holds exactly, so its digits must be kept as text.
  const Case cases[] = {
      {"qty", "n", "1,234.50", "1234.5", "n", true},
      {"QTY", "c", "7", "7", "n", true},  // existing: keeps "n"
      {"zero", "n", "", "0", "n", false},
      {"blank", "N", "  ", "0", "n", false},
      {"big", "n", "1,000,000,000,000,000", "1E15", "n", true},
      // a record id of 16 digits keeps them all; the general form would round it
      {"recid", "n", "1234500000012345", "1234500000012345", "n", true},
      {"negid", "n", "-9,007,199,254,740,993", "-9007199254740993", "n", true},
      {"round", "n", "1200000000000000", "1.2E15", "n", true},
      {"frac", "n", "-0.000012", "-1.2E-5", "n", true},
      {"odd", "n", "12abc", "12abc", "n", true},  // not a number: kept as given
      {"text", "c", "1,234.50", "1,234.50", "c", true},
      {"when", "D", "01/04/2024", "01/04/2024", "d", true},
  };
  for (const auto& c : cases) {
    int i = ev.RegisterVar(c.name, c.type, c.value);
    EXPECT_EQ(ev.VarValue(i), c.stored) << c.name;
    EXPECT_EQ(ev.VarType(i), c.storedtype) << c.name;
    EXPECT_EQ(ev.VarZeroFlag(i), c.zeroflag) << c.name;
    EXPECT_EQ(ev.GetVarValue(c.name), c.stored);
    // LastVarType is set by the GetVarValue call just before, so it has to be read before another
    // lookup.
    EXPECT_EQ(ev.LastVarType, c.storedtype);
  }
  // Registering a known name in another case updates the old slot and returns its index.
  EXPECT_EQ(ev.RegisterVar("Qty", "n", "1"), ev.VarIndex("qty"));
  EXPECT_THROW(ev.RegisterVar("x", "", "1"), EEvalError);
  EXPECT_THROW(ev.RegisterVar("", "c", "1"), EEvalError);
  // An unknown name is not an error here: it reads as empty and also clears LastVarType.
  EXPECT_EQ(ev.GetVarValue("nosuch"), "");
  EXPECT_EQ(ev.LastVarType, "");
  // SetVarValue: same normalisation by the slot's own type; bad slots ignored.
  int q = ev.VarIndex("qty");
  // The "c" passed in is overruled by the slot's own "n", so the thousands separator is still
  // dropped.
  ev.SetVarValue(q, "c", "2,500");
  EXPECT_EQ(ev.VarValue(q), "2500");
  ev.SetVarValue(q, "n", "");
  EXPECT_EQ(ev.VarValue(q), "0");
  EXPECT_FALSE(ev.VarZeroFlag(q));
  // An index outside the table is ignored; the test passes simply because neither call raises or
  // crashes.
  ev.SetVarValue(-1, "n", "5");
  ev.SetVarValue(10000, "n", "5");
  // The exact digits of an id survive expressions that pass it on whole.
  ev.RegisterVar("rid", "n", "1234500000012345");
  EXPECT_TRUE(ev.Evaluate("rid"));
  EXPECT_EQ(ev.Value, "1234500000012345");
  // Adding a number to a text joins them, and the number goes in with its 16 digits and not in the
  // E form.
  EXPECT_TRUE(ev.Evaluate("{id=} + rid"));
  EXPECT_EQ(ev.Value, "id=1234500000012345");
  EXPECT_TRUE(ev.Evaluate("iif(rid > 0, rid, 0)"));
  EXPECT_EQ(ev.Value, "1234500000012345");
  EXPECT_TRUE(ev.Evaluate("rid = 1234500000012345"));
  EXPECT_EQ(ev.Value, "T");
  // A new value must also replace the exact digits kept for the old one, or the product below
  // would not be 10.
  ev.SetVarValue(ev.VarIndex("rid"), "n", "5");
  EXPECT_TRUE(ev.Evaluate("rid * 2"));
  EXPECT_EQ(ev.Value, "10");
  // SetVarNumber: a number slot takes the value itself, a text slot its text.
  ev.SetVarNumber(q, 2.5);
  EXPECT_TRUE(ev.Evaluate("qty * 2"));
  EXPECT_EQ(ev.Value, "5");
  EXPECT_EQ(ev.VarValue(q), "2.5");
  int t = ev.RegisterVar("label", "c", "x");
  ev.SetVarNumber(t, 1e20);
  EXPECT_EQ(ev.VarValue(t), "1E20");
  ev.SetVarNumber(-1, 1);
  // A comma as decimal separator: "." groups thousands.
  s.gf.LocDecimalSeparator = ",";
  // The separators change after the evaluator was built, so they must be looked up when a value is
  // stored and when it is read.
  s.gf.LocThousandSeparator = ".";
  ev.SetVarValue(q, "n", "1.234,5");
  EXPECT_EQ(ev.VarValue(q), "1234,5");
  // The stored text "1234,5" is read back with the same separators: 1234.5 * 2 = 2469.
  EXPECT_TRUE(ev.Evaluate("qty * 2"));
  EXPECT_EQ(ev.Value, "2469");
}

// A text variable set from its own text, or a part of it, or another's,
// holds exactly that text, long or short.
TEST(Variables, ATextSetFromItsOwnTextOrAnothersKeepsIt) {
  Session s;
  TEVAL ev(nullptr, s.gf);
  const std::string shortText = "abcdef";
  const std::string longText = "a text longer than a short string holds: 0123456789";
  // Short strings usually sit inside the string object and long ones on the heap, so overwriting a
  // source while reading it goes wrong in different ways. The second round reuses the slots of the
  // first.
  for (const std::string& text : {shortText, longText}) {
    const int v = ev.RegisterVar("own", "c", text);
    const int w = ev.RegisterVar("other", "c", "x");
    // The argument refers to the very storage being assigned, so clearing the slot before taking
    // the text would lose it.
    ev.SetVarValue(v, "c", ev.VarValue(v));
    EXPECT_EQ(ev.VarValue(v), text);
    // Source and target overlap but start at different places: "abcdef" becomes "cdef", and the
    // next step cuts it to "cde".
    ev.SetVarValue(v, "c", std::string_view(ev.VarValue(v)).substr(2));
    EXPECT_EQ(ev.VarValue(v), text.substr(2));
    ev.SetVarValue(v, "c", std::string_view(ev.VarValue(v)).substr(0, 3));
    EXPECT_EQ(ev.VarValue(v), text.substr(2, 3));
    // The name exists, so RegisterVar stores into the same slot and has the same overlap to deal
    // with.
    ev.RegisterVar("own", "c", ev.VarValue(v));
    EXPECT_EQ(ev.VarValue(v), text.substr(2, 3));
    ev.SetVarValue(w, "c", text);
    ev.SetVarValue(v, "c", ev.VarValue(w));
    EXPECT_EQ(ev.VarValue(v), text);
    EXPECT_EQ(ev.VarValue(w), text);
    ev.SetVarValue(v, "c", "");
    EXPECT_EQ(ev.VarValue(v), "");
  }
}

// A number written as digits alone stores what the same number written with
// a decimal part of zero stores.
TEST(Variables, DigitsAloneStoreWhatTheirDecimalFormStores) {
  Session s;
  TEVAL ev(nullptr, s.gf);
  // The list includes leading zeros and the largest number of 15 digits. The last entry has 17
  // characters but is just 12, so the length of the text alone must not decide how it is stored.
  for (const char* digits : {"0", "7", "007", "51", "1000", "123456789012345", "999999999999999",
                             "00000000000000012"}) {
    const int a = ev.RegisterVar("plain", "n", digits);
    const int b = ev.RegisterVar("decimal", "n", std::string(digits) + ".0");
    EXPECT_EQ(ev.VarValue(a), ev.VarValue(b)) << digits;
    EXPECT_EQ(ev.VarZeroFlag(a), ev.VarZeroFlag(b)) << digits;
    // Equal texts could still hide different numbers behind them, so both variables are also used
    // in arithmetic.
    ASSERT_TRUE(ev.Evaluate("plain * 3 + 1"));
    // Copied because the next Evaluate overwrites Value.
    const std::string plain = ev.Value;
    ASSERT_TRUE(ev.Evaluate("decimal * 3 + 1"));
    EXPECT_EQ(plain, ev.Value) << digits;
    ASSERT_TRUE(ev.Evaluate("plain = decimal"));
    EXPECT_EQ(ev.Value, "T") << digits;
  }
}

// A number given only thousands separators holds no digits: it keeps its
// text, as any value that reads as no number does.
TEST(Variables, ThousandsSeparatorsAloneAreNoNumber) {
  Session s;
  s.gf.LocThousandSeparator = ",";
  TEVAL ev(nullptr, s.gf);
  const int a = ev.RegisterVar("seps", "n", ",,");
  // Removing the separators leaves nothing, yet this must not pass for a blank value, which would
  // be stored as 0.
  EXPECT_EQ(ev.VarValue(a), ",,");
}

// A name of any length is found in any case of its letters A to Z, and only
// those: the bytes beside them ('@', '[', '`', '{') and bytes past ASCII are
// names' own.
TEST(Variables, ANameIsFoundInAnyCaseOfItsLettersOnly) {
  Session s;
  TEVAL ev(nullptr, s.gf);
  // Each odd byte is paired with the one 32 away from it, the same distance as between A and a:
  // '@' with '`', '[' with '{', \xC4 with \xE4. Folding case by flipping that bit without a range
  // check would confuse them.
  const std::string pattern = "Az@[`{\xC4\xE4_09Zq";
  // Written out by hand for A to Z alone, so the expected names depend neither on the locale nor
  // on the code under test.
  auto lower = [](std::string t) {
    for (char& c : t)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return t;
  };
  auto upper = [](std::string t) {
    for (char& c : t)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return t;
  };
  for (size_t len = 1; len <= 70; ++len) {
    std::string name;
    // The starting point moves with the length, so the letters and odd bytes fall on different
    // positions: length 1 gives "z", length 2 gives "@[".
    for (size_t i = 0; i < len; ++i) name += pattern[(i + len) % pattern.size()];
    const int i = ev.RegisterVar(name, "c", "v" + std::to_string(len));
    EXPECT_EQ(ev.VarName(i), lower(name)) << len;
    EXPECT_EQ(ev.VarIndex(lower(name)), i) << len;
    EXPECT_EQ(ev.VarIndex(upper(name)), i) << len;
    EXPECT_EQ(ev.GetVarValue(upper(name)), "v" + std::to_string(len)) << len;
    // each byte that is no letter, turned into its neighbour in case, names another
    for (size_t k = 0; k < len; ++k) {
      std::string other = name;
      // A copy, because other[k] is changed inside the chain that tests it.
      const char c = other[k];
      if (c == '@') other[k] = '`';
      else if (c == '`') other[k] = '@';
      else if (c == '[') other[k] = '{';
      else if (c == '{') other[k] = '[';
      else if (c == '\xC4') other[k] = '\xE4';
      else if (c == '\xE4') other[k] = '\xC4';
      else continue;
      // One pattern name of each length is registered, so a changed byte must find nothing.
      EXPECT_EQ(ev.VarIndex(other), -1) << len << " at " << k;
    }
  }
  // At least 70 and not exactly, because the constructor has already added the session's
  // variables.
  EXPECT_GE(ev.VarCount(), 70);
}

TEST(Variables, CreateLoadsSessionAndApplicationVariables) {
  Session s;
  s.gf.userroles = "admin,sales";
  s.gf.Applanguage = "ENGLISH";
  s.gf.finyrst = wyv::EncodeDate(2024, 4, 1);
  // AppVars has to be created before entries are added, and all of this comes before the
  // constructor that reads it.
  s.gf.AppVars.emplace();
  s.gf.AppVars->Add("vlx_region=North");
  s.gf.AppVars->Add("Rate=1,250.5");
  // The type list says rate while the entry says Rate, so the two are matched without regard to
  // case. vlx_region has no type here and becomes "c".
  s.gf.AppVarTypes = "rate=n";
  TEVAL ev(nullptr, s.gf);
  EXPECT_EQ(ev.GetVarValue("USERNAME"), "alice");
  EXPECT_EQ(ev.GetVarValue("userroles"), "admin,sales");
  EXPECT_EQ(ev.GetVarValue("CompanyName"), "Acme");
  EXPECT_EQ(ev.GetVarValue("finyrst"), "01/04/2024");
  EXPECT_EQ(ev.LastVarType, "d");
  // This date was left unset in gf, and an unset date reads as an empty text.
  EXPECT_EQ(ev.GetVarValue("finyred"), "");
  EXPECT_EQ(ev.GetVarValue("vlx_language"), "ENGLISH");
  EXPECT_EQ(ev.GetVarValue("vlx_region"), "North");
  EXPECT_EQ(ev.LastVarType, "c");
  EXPECT_EQ(ev.GetVarValue("rate"), "1250.5");
  EXPECT_EQ(ev.LastVarType, "n");
  // The name list and the value list run in parallel, so index 0 in both belongs to the user name.
  EXPECT_EQ(ev.Varlist().IndexOf("username"), 0);
  EXPECT_EQ(ev.ValueList()[0], "alice");
  // These are the session's own, whatever is registered later; others not.
  ev.RegisterRequestVar("UserRoles", "c", "default");
  ev.RegisterVar("pcust", "c", "x");
  for (const char* own : {"UserName", "USERROLES", "companyname", "finyrst", "finyred", "vlx_language", "VLX_REGION", "rate"})
    EXPECT_TRUE(ev.SessionVar(own)) << own;
  for (const char* other : {"pcust", "nosuch", ""}) EXPECT_FALSE(ev.SessionVar(other)) << other;
  TEVAL copy(nullptr, s.gf);
  // Assign replaces the whole table, so the marks for the session's own variables have to hold
  // afterwards as well.
  copy.Assign(&ev);
  EXPECT_TRUE(copy.SessionVar("userroles"));
}

TEST(Prepared, ProgramsSeeLaterVariablesAndValueChanges) {
  Session s;
  TEVAL ev(nullptr, s.gf);
  // Preparing checks grammar only. None of these names exists yet; they are looked up when the
  // program runs.
  int h = ev.Prepare("price * qty - discount");
  EXPECT_EQ(h, 0);
  EXPECT_EQ(ev.Prepare("{x}"), 1);
  // Evaluation stops at the first missing name from the left, so price is reported and not qty or
  // discount.
  EXPECT_FALSE(ev.EvalPrepared(h));
  EXPECT_EQ(ev.ErrorMsg, "price is not defined");
  int price = ev.RegisterVar("price", "n", "2.5");
  int qty = ev.RegisterVar("qty", "n", "4");
  // A blank number counts as 0, so the result is 2.5 * 4 - 0 = 10.
  ev.RegisterVar("discount", "n", "");
  EXPECT_TRUE(ev.EvalPrepared(h)) << ev.ErrorMsg;
  EXPECT_EQ(ev.Value, "10");
  ev.SetVarValue(qty, "n", "1,000");
  ev.SetVarValue(price, "n", "0.1");
  EXPECT_TRUE(ev.EvalPrepared(h));
  EXPECT_EQ(ev.Value, "100");
  // A handle that was not given out answers false and does not raise.
  EXPECT_FALSE(ev.EvalPrepared(-1));
  EXPECT_FALSE(ev.EvalPrepared(99));
  // Every variable used is listed once, lower-cased, in order of first use.
  EXPECT_EQ(ev.Varsused.CommaText(), "price,qty,discount");
  ev.Varsused.Clear();
  // The program has run before, but each run must record its variables again for a caller that has
  // cleared the list.
  EXPECT_TRUE(ev.EvalPrepared(h));
  EXPECT_EQ(ev.Varsused.CommaText(), "price,qty,discount");
  // An empty-marker value reads as empty at the edge.
  ev.RegisterVar("mark", "c", "~e~");
  EXPECT_TRUE(ev.EvalPrepared(ev.Prepare("mark")));
  EXPECT_EQ(ev.Value, "");
}

TEST(Prepared, AssignCopiesTheTableAndProgramsFollowTheNewSlots) {
  Session s;
  TEVAL src(nullptr, s.gf);
  src.RegisterVar("p1", "n", "");
  src.RegisterVar("p2", "c", "west");
  TEVAL dst(nullptr, s.gf);
  dst.RegisterVar("only_here", "c", "x");
  dst.RegisterVar("p2", "c", "east");
  int h = dst.Prepare("p2");
  // Running the program once before Assign matters: it has found its variable by then, and must
  // still read the new table afterwards.
  EXPECT_TRUE(dst.EvalPrepared(h));
  EXPECT_EQ(dst.Value, "east");
  dst.Assign(&src);
  EXPECT_TRUE(dst.EvalPrepared(h));
  EXPECT_EQ(dst.Value, "west");
  // The table is replaced, not merged, so a variable that only the target had is gone.
  EXPECT_EQ(dst.VarIndex("only_here"), -1);
  int p1 = dst.VarIndex("p1");
  EXPECT_EQ(dst.VarValue(p1), "0");
  EXPECT_FALSE(dst.VarZeroFlag(p1));
  dst.Assign(nullptr);  // nothing to copy: table stays
  EXPECT_EQ(dst.VarCount(), src.VarCount());
}

TEST(Dependencies, ParameterReferencesAreRecordedUnderTheNameAsWritten) {
  Session s;
  TEVAL ev(nullptr, s.gf);
  // With this flag on, a name listed in slParams but without a variable reads as empty; the last
  // check shows it failing once the flag is off.
  s.gf.MobileWSFlag = true;
  ev.slParams.Add("p1");
  ev.slParams.Add("P2");
  ev.RegisterVar("p1", "n", "5");
  ev.ParamName = "p3";
  // P2 yields an empty text, so the pluses join and do not add: "" then 5 then 5 gives "55", not
  // 10. p1 occurs twice but is recorded once.
  EXPECT_TRUE(ev.Evaluate("P2 + p1 + p1")) << ev.ErrorMsg;  // P2 has no variable: ""
  EXPECT_EQ(ev.Value, "55");
  ev.ParamName = "p4";
  EXPECT_TRUE(ev.Evaluate("p1"));
  // Going back to p3 must not list it a second time under p1, so "p3,p4" stays as it is.
  ev.ParamName = "p3";
  EXPECT_TRUE(ev.Evaluate("p1"));
  std::map<std::string, std::string> want{{"P2", "p3"}, {"p1", "p3,p4"}};
  EXPECT_EQ(ev.Dict, want);
  // Without the flag an unknown parameter name fails as any other name.
  s.gf.MobileWSFlag = false;
  EXPECT_FALSE(ev.Evaluate("P2"));
  EXPECT_EQ(ev.ErrorMsg, "P2 is not defined");
}

TEST(Scripts, LinesAssignSkipAndGoOnAfterAFailure) {
  Session s;
  TEVAL ev(nullptr, s.gf);
  ev.RegisterVar("displaytotal", "c", "t");
  TStringList lines;
  lines.SetText(
      "// totals off for this view\n"
      "{beforestartreport}\n"
      "\n"
      "x := 2 + 3\n"
      "  y:=x * 2\n"
      "zz + 1\n"
      "displaytotal := {f}\n"
      "CompanyName := {Wyv} + { Ltd}\n"
      "getlength({abc})\n");
  // Lines run from top to bottom and see earlier results: x becomes 5, so y becomes 10. A new name
  // on the left of := is registered with the type of its result.
  ev.EvalExps(lines);
  EXPECT_EQ(ev.GetVarValue("x"), "5");
  EXPECT_EQ(ev.LastVarType, "n");
  EXPECT_EQ(ev.GetVarValue("y"), "10");
  EXPECT_EQ(ev.GetVarValue("displaytotal"), "f");
  // Assigning to CompanyName also changes the session's own field, not just the evaluator's
  // variable.
  EXPECT_EQ(s.gf.companyname, "Wyv Ltd");
  // One trace means that only the zz line failed; the comment, blank and braced lines caused no
  // failure.
  ASSERT_EQ(s.trace.size(), 1u);
  EXPECT_EQ(s.trace[0], "   Error while evaluating - zz is not defined");
  EXPECT_EQ(ev.Value, "3");  // the last line ran
}

TEST(Scripts, PendingActionErrorEndsTheScript) {
  Session s;
  TTestEval ev(nullptr, s.gf);
  std::vector<std::string> lines{"a := 1", "fail({stopped})", "b := 2"};
  EXPECT_THROW(ev.EvalExps(lines), EEvalError);
  // The assignment made before the error stays; nothing is rolled back.
  EXPECT_EQ(ev.GetVarValue("a"), "1");
  EXPECT_EQ(ev.VarIndex("b"), -1);
}

TEST(Helpers, RndAndRpad) {
  struct Case {
    double frm;
    int rv;
    double want;
  };
  // The second number is a step in hundredths. 12.34 is 4 over a multiple of 5 and goes up to
  // 12.35. A remainder of 2 already rounds up, so 12.32 gives 12.35 while 12.31 gives 12.30. The
  // negative row goes towards zero.
  const Case cases[] = {{12.34, 5, 12.35}, {12.30, 5, 12.30}, {12.31, 5, 12.30},
                        {12.32, 5, 12.35}, {1.0, 1, 1.0},     {-12.34, 5, -12.3}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(TEVAL::Rnd(c.frm, c.rv), c.want) << c.frm;
  EXPECT_THROW(TEVAL::Rnd(1.5, 0), EEvalError);
  EXPECT_EQ(TEVAL::Rpad("ab", 5, "*"), "ab***");
  // The width counts characters, not bytes: the text has 3 characters in 5 bytes, so one dot is
  // added to reach 4.
  EXPECT_EQ(TEVAL::Rpad("\xc3\xa9t\xc3\xa9", 4, "."), "\xc3\xa9t\xc3\xa9.");
  // A text longer than the width is returned whole, not cut.
  EXPECT_EQ(TEVAL::Rpad("abcdef", 3, "*"), "abcdef");
}

TEST(Nesting, AFunctionMayEvaluateOnTheSameEvaluator) {
  Session s;
  struct TInner : TEVAL {
    using TEVAL::TEVAL;
    void CallFunction(const std::string& Name, TEvalParams& P, int Count,
                      std::string& Result) override {
      TEVAL::CallFunction(Name, P, Count, Result);
      if (Name == "eval") {
        // Value is shared between the outer run and the nested one, so it is saved here and put
        // back once the nested result has been moved to Result.
        std::string saved = Value;
        Result = Evaluate(P[0]) ? Value : "err";
        Value = saved;
      }
    }
  } ev(nullptr, s.gf);
  ev.RegisterFnc("eval", "n");
  ev.RegisterVar("k", "n", "3");
  ev.RegisterVar("kexpr", "c", "k");
  // kexpr holds the text "k", so the inner eval gives 3. The outer one gives 3 * 2 + 3 = 9, and 1
  // + 9 * 10 = 91.
  EXPECT_TRUE(ev.Evaluate("1 + eval({k * 2 + eval(kexpr)}) * 10")) << ev.ErrorMsg;
  EXPECT_EQ(ev.Value, "91");
  // An expression that evaluates itself ends with a failure, not a crash.
  ev.RegisterVar("self", "c", "eval(self)");
  // The deepest call is refused and its eval returns "err" as an ordinary result. That text passes
  // out through each level, so the outermost Evaluate still answers true.
  EXPECT_TRUE(ev.Evaluate("eval(self)"));
  EXPECT_EQ(ev.Value, "err");
}

}  // namespace
