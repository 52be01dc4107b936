// TEVAL: the expression and line-script evaluator of the platform's language.
// An expression is compiled once into a postfix program (Prepare) and run as
// often as needed (EvalPrepared); Evaluate compiles and runs in one call.
// Variables are (text, type letter) pairs kept in slots whose indexes never
// change; programs find them by a cached slot index at run time, so variables
// registered after Prepare are seen. Functions are dispatched by name through
// hash tables built once; TMarvoEVAL adds its own after the common ones.
// Thread rules: one evaluator per request, used on that request's thread
// only; it takes no lock. Evaluations may nest (a function may evaluate).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/uGeneralFunctions.h"
#include "common/uStringList.h"
#include "common/uVlxError.h"

class TVxProvider;
class TXDS;

// A syntax error, an unknown name or a failed operation; what() is the message
// ("zz is not defined", "Division by zero", ...).
class EEvalError : public EVlxError {
 public:
  using EVlxError::EVlxError;
};

// The argument texts of one function call; those not given are empty.
using TEvalParams = std::array<std::string, 20>;

namespace wyv {

// Not noexcept on purpose: a table with a hash that may throw keeps each
// key's hash beside it, so that a lookup, a copy of the table or its growth
// compares the kept hashes instead of hashing every name again.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A lower-cased name -> routine table, built once by its owner. A name added
// twice keeps its first routine. Lookups take an already lower-cased name.
template <class Routine>
class FunctionDispatch {
 public:
  // Adds r under name (lower-cased); false when the name was already there.
  bool Add(std::string_view name, Routine r) {
    std::string key(name);
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return map_.try_emplace(std::move(key), std::move(r)).second;
  }
  const Routine* Find(std::string_view lname) const {
    auto it = map_.find(lname);
    return it == map_.end() ? nullptr : &it->second;
  }
  size_t size() const { return map_.size(); }

 private:
  std::unordered_map<std::string, Routine, NameHash, std::equal_to<>> map_;
};

// One value on the evaluation stack: a text and a type letter; numbers may be
// carried as a double (hasnum) with the text written only when it is read.
struct EvalValue {
  std::string text;
  double num = 0;
  char type = 'c';
  bool hasnum = false;
  bool hastext = true;
};

struct EvalProgram;  // a compiled expression (UParse.cpp)
struct EvName;
struct EvInstr;
struct EvalFrame;    // the scratch state of one nesting level

// Name when already lower case, else its lower-cased copy in buf.
const std::string& LowerName(const std::string& name, std::string& buf);
// True when s is a name of the language: a letter, "_" or a byte of a
// multi-byte character first, then also digits.
bool IsEvalName(std::string_view s);
// True when s holds only [A-Za-z0-9_.] (empty included): the one form a value
// from outside may take where it is spliced into statement text.
bool IsPlainSqlName(std::string_view s);

}  // namespace wyv

class TEVAL {
 public:
  // Builds the evaluator for one session: the common variables (UserName,
  // UserRoles, CompanyName, finyrst, finyred, vlx_language, then the
  // application variables of gf with their type letters, else "c") and the
  // common functions. Keeps VxPro in vlx and gf by reference; owns neither.
  // With a provider that has a database manager, OnGetXDS takes its handles
  // from that manager.
  TEVAL(TVxProvider* VxPro, TGeneralFunctions& gf);
  // The same on the provider's own session context; raises EEvalError when
  // VxPro is null or has no database manager.
  explicit TEVAL(TVxProvider* VxPro);
  virtual ~TEVAL();
  TEVAL(const TEVAL&) = delete;
  TEVAL& operator=(const TEVAL&) = delete;

  // ---- virtual operations, in slot order
  // The common dispatcher: clears every "~e~" argument, lower-cases Name and
  // runs the common function of that name, writing its answer into Result;
  // an unknown name leaves Result unchanged. Failures reach the caller. A
  // subclass overrides it, calls TEVAL::CallFunction first, then its own table.
  virtual void CallFunction(const std::string& Name, TEvalParams& Params, int Count,
                            std::string& Result);
  // Asked for a name that is not a variable, before the evaluation fails with
  // "<name> is not defined": answer true with Value and Type (one letter) to
  // make the name known. The base knows no further names.
  virtual bool ResolveVariable(const std::string& Name, std::string& Value, std::string& Type);

  // ---- functions
  // Appends the lower-cased name with its type letter ("n", "c", "d"; "s"
  // reads as "c"); a name registered twice keeps its first entry. Answers the
  // position of the new entry.
  int RegisterFnc(std::string_view FncName, std::string_view FncType);
  // Type letter of a function ("" when not registered).
  std::string FunctionType(std::string_view FncName) const;

  // ---- variables
  // Adds the variable under its lower-cased name, or replaces the value of an
  // existing one, which keeps its first type letter. "n" values lose the
  // thousands separators and are written as number text (a whole number the
  // general form would round keeps its digits); empty gives "0".
  // Answers the slot index. Raises EEvalError for an empty name or type.
  int RegisterVar(std::string_view VarName, std::string_view VarType, std::string_view Value);
  // The same for a value that came from a request: ReplaceParams splices it
  // into statement text only when it is a plain name ([A-Za-z0-9_.]*).
  int RegisterRequestVar(std::string_view VarName, std::string_view VarType,
                         std::string_view Value);
  // Stores NewValue into slot index, normalised by the slot's type letter (which
  // stays); a negative or unknown index does nothing.
  void SetVarValue(int index, std::string_view /*VarType*/, std::string_view NewValue) {
    if (index >= 0 && index < VarCount()) StoreValue(vars_[static_cast<size_t>(index)], NewValue);
  }
  // Stores a number into slot index without a text round trip: a number slot
  // keeps v (its text is written when read), any other slot the general
  // number text of v. A negative or unknown index does nothing.
  void SetVarNumber(int index, double v) {
    if (index < 0 || index >= VarCount()) return;
    Var& var = vars_[static_cast<size_t>(index)];
    if (var.type != 'n' || !std::isfinite(v)) {
      StoreNumberText(var, v);
      return;
    }
    var.zeroflag = true;
    var.exact = false;
    var.num = v;
    var.hasnum = true;
    var.textok = false;
  }
  // The value of the variable (any letter case), "" when none; sets
  // LastVarType to its type letter, "" when none.
  std::string GetVarValue(std::string_view VarName);
  // Slot index of a variable, -1 when none.
  int VarIndex(std::string_view VarName) const;
  int VarCount() const { return static_cast<int>(vars_.size()); }
  // Name (lower case), value, type letter and zero-value flag of slot i;
  // raise std::out_of_range for a bad index.
  const std::string& VarName(int i) const { return vars_.at(static_cast<size_t>(i)).name; }
  const std::string& VarValue(int i) const { return VarText(vars_.at(static_cast<size_t>(i))); }
  std::string VarType(int i) const { return std::string(1, vars_.at(static_cast<size_t>(i)).type); }
  bool VarZeroFlag(int i) const { return vars_.at(static_cast<size_t>(i)).zeroflag; }
  // True when a request's value was stored in slot i (RegisterRequestVar).
  bool RequestVar(int i) const { return vars_.at(static_cast<size_t>(i)).fromrequest; }
  // True when VarName (any case) is one of the session's or the
  // application's own variables, registered when the evaluator was made
  // ("UserName", "UserRoles", "CompanyName", "finyrst", "finyred",
  // "vlx_language", the application variables): values a request must not
  // replace unless a view declares a parameter of that name.
  bool SessionVar(std::string_view VarName) const;
  // The variable table as two index-aligned lists (copies).
  TStringList Varlist() const;
  TStringList ValueList() const;

  // ---- evaluation
  // Evaluates Expr; the result text goes to Value (cleared first) and its type
  // letter to ValueType. A failure answers false with Value "", the message in
  // ErrorMsg and a trace line; only a pending gf.ErrorInActionExecution is
  // raised (EEvalError with that text). A blank expression answers true, "".
  bool Evaluate(std::string_view Expr);
  // Compiles expr into the prepared list and answers its handle (from 0).
  // Raises EEvalError on a syntax error; unknown names fail when run.
  int Prepare(std::string_view expr);
  // Runs a prepared expression like Evaluate. Answers false for the handle -1,
  // an unknown handle or a failed run, true otherwise.
  bool EvalPrepared(int handle);
  // Runs the lines as one script: blank lines and lines starting "//" or "{"
  // are skipped; "name := expr" assigns (RegisterVar with the result's type);
  // any other line is evaluated for its effect. A failing line is traced and
  // the script goes on; a pending action error ends it and is raised.
  void EvalExps(const TStringList& lines);
  void EvalExps(const std::vector<std::string>& lines);

  // ---- statements (through the dataset handle of OnGetXDS)
  // Replaces every "{name}" in the statement text of ds by the value of that
  // variable ("" when there is none; a request value must be a plain name;
  // braces around anything but a name stay), then binds every parameter of
  // the statement that names a variable, typed by its letter.
  // Raises EEvalError "Invalid sql <text>" for a "{" without "}" or a request
  // value that is not a plain name.
  void ReplaceParams(TXDS& ds);
  // Runs SQLText and registers variables from its rows: Direct "true"/"t":
  // every column of every row (type from the column); otherwise one variable
  // per row from the columns varname, varvalue and vartype, when present.
  // Pairs go to MemVarList too. Raises EEvalError without OnGetXDS; statement
  // failures propagate.
  void SQLRegVar(std::string_view SQLText, std::string_view Direct);

  // Completes a deferred automatic number: RType "auto" takes the number
  // (prefix, zero padding to noofdigits, lastno) from the counter row of
  // Transid and FieldName in Schema + "SEQUENCE" (the active row when Active,
  // else the row of Prefix) and advances it; any other RType copies the Value
  // of the AutoGenData record of ParentTransid and ParentFldName. The number
  // goes to arec->Value and Value and into column FieldName of the row of
  // Schema + TableName whose TableName + "id" is RecordId. Runs through the
  // provider's manager (pvlx, else vlx, else OnGetXDS) inside the caller's
  // transaction. Raises EEvalError for a missing counter or copied number
  // (the row keeps its temporary number), a dynamic prefix
  // (PrefixField, completed by the store) or a name that is not plain;
  // statement failures propagate.
  void AutoGenPost(pAutoGenRec arec, TVxProvider* pvlx);

  // ---- helpers
  // Frm rounded to a multiple of RV hundredths; raises EEvalError
  // "Division by zero" for RV 0.
  static double Rnd(double Frm, int RV);
  // str followed by padChar up to Width characters; never cut.
  static std::string Rpad(std::string_view str, int Width, std::string_view padChar);
  // When Source is set, replaces the whole variable table by a copy of its.
  void Assign(const TEVAL* Source);

  // ---- fields
  std::string Value;       // result of the last evaluation
  std::string ValueType;   // its type letter
  TVxProvider* vlx;        // not owned
  std::string LastVarType;
  TStringList Varsused;    // lower-cased names of variables used, each once
  std::string FilesGeneratedByFunctions;
  TStringList MemVarList;  // name=value pairs registered by SQLRegVar
  bool raiseonactionerr = false;
  std::string ErrorMsg;
  std::string ParamName;
  TStringList slParams;
  std::map<std::string, std::string> Dict;  // keys exactly as written
  // Dataset handles for SQLRegVar; the caller of SQLRegVar owns nothing: the
  // handle is freed before SQLRegVar returns.
  std::function<std::unique_ptr<TXDS>()> OnGetXDS;
  TGeneralFunctions& gf;

 protected:
  // Runs a compiled program at the current nesting level; raises on failure.
  void Run(const wyv::EvalProgram& p);
  // Clears every argument that is the empty-value marker "~e~".
  static void ClearEmptyMarkers(TEvalParams& Params);

  // Registered function names with their type letters, in registration
  // order, and their positions by name. Every evaluator of one kind starts
  // on the same table, built once; a name registered later gives this
  // evaluator a copy of its own.
  struct FunctionNames {
    std::vector<std::pair<std::string, char>> list;
    std::unordered_map<std::string, int, wyv::NameHash, std::equal_to<>> index;
    int Add(std::string_view FncName, std::string_view FncType);
  };
  // The table of base with the names and types of fncs added: a subclass's
  // shared table, built once by its first constructor.
  template <class Fncs>
  static std::shared_ptr<const FunctionNames> Extended(const TEVAL& base, const Fncs& fncs) {
    auto t = std::make_shared<FunctionNames>(*base.fnames_);
    for (const auto& f : fncs) t->Add(f.name, std::string_view(&f.type, 1));
    return t;
  }
  void ShareFunctionNames(std::shared_ptr<const FunctionNames> t) { fnames_ = std::move(t); }

 private:
  struct Var {
    std::string name;  // lower case
    size_t hash = 0;   // of name, as the slot table finds it
    // The text; for a number it is written from num when first read.
    mutable std::string value;
    mutable bool textok = true;
    double num = 0;
    char type = 'c';
    bool hasnum = false;
    // A whole number whose general form would lose digits (a record id):
    // value holds its exact digits, num the nearest double.
    bool exact = false;
    bool zeroflag = true;
    bool fromrequest = false;
    bool session = false;  // registered by LoadCommonVariables
    bool used = false;  // listed in Varsused
  };
  using CommonFn = void (TEVAL::*)(TEvalParams&, int, std::string&);
  static const wyv::FunctionDispatch<CommonFn>& CommonFunctions();
  void FnGetLength(TEvalParams& P, int Count, std::string& Result);
  void FnSqlRegVar(TEvalParams& P, int Count, std::string& Result);
  void FnCtod(TEvalParams& P, int Count, std::string& Result);
  void FnIsEmptyValue(TEvalParams& P, int Count, std::string& Result);

  int AddVar(std::string_view VarName, std::string_view VarType, std::string_view Value,
             bool fromrequest);
  void StoreValue(Var& v, std::string_view Value);
  // A number stored as its general text: the form of a slot that is no number slot.
  void StoreNumberText(Var& v, double d);
  const std::string& VarText(const Var& v) const;
  void NoteUsed(Var& v);
  void LoadCommonVariables();
  bool Finish(bool ok, const std::exception* e);
  wyv::EvalFrame& Frame();
  void Compile(std::string_view text, wyv::EvalProgram& p) const;
  const std::string& TextOf(wyv::EvalValue& v) const;
  void LoadConst(wyv::EvalValue& d, const wyv::EvalValue& c) const;
  void LoadName(wyv::EvalValue& d, const wyv::EvName& nm);
  void LoadNameSlow(wyv::EvalValue& d, const wyv::EvName& nm);
  void LoadVar(wyv::EvalValue& d, Var& v);
  void LoadOperand(wyv::EvalValue& d, const wyv::EvalProgram& p, const wyv::EvInstr& in);
  bool NumOf(wyv::EvalValue& v, double& out) const;
  bool TextNum(wyv::EvalValue& v, double& out) const;
  char DecimalSeparator() const;

  std::vector<Var> vars_;
  // The slot of each variable by its lower-cased name: a table of slot
  // numbers (-1 free) of a power-of-two size at least twice the number of
  // variables, looked through in turn from the name's hash. A copy of the
  // evaluator copies two vectors and no node.
  std::vector<int> varslots_;
  int FindVar(std::string_view lname, size_t hash) const;
  int FindVar(std::string_view lname) const { return FindVar(lname, VarHash(lname)); }
  // The hash of a lower-cased name, as LowerName takes it.
  static size_t VarHash(std::string_view lname);
  void IndexVar(size_t slot);
  struct LowerName;
  unsigned generation_ = 1;  // bumped when slots are rebuilt (Assign)
  int usedcount_ = 0;        // Varsused.Count() when the used flags were last right
  std::shared_ptr<const FunctionNames> fnames_;
  std::deque<wyv::EvalProgram> prepared_;
  std::vector<std::unique_ptr<wyv::EvalFrame>> frames_;
  int depth_ = 0;
};
