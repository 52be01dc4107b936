#include "expr/UParse.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/uDoDebug.h"
#include "common/uVlxConvert.h"
#include "common/uVlxText.h"
#include "metadata/uVxProvider.h"

namespace wyv {

const std::string& LowerName(const std::string& name, std::string& buf) {
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      buf = name;
      LowerCaseInPlace(buf);
      return buf;
    }
  }
  return name;
}

enum class EvOp : std::uint8_t {
  Const, Name, Call, Neg, Add, Sub, Mul, Div, Lt, Gt, Eq, Ne, In, And, Or, JumpIfFalse, Jump
};

// A binary operator may carry its right operand (src 1: constant b, src 2:
// name b) instead of finding it on the stack: one dispatch less per operand.
struct EvInstr {
  EvOp op;
  std::uint8_t src = 0;
  int a = 0;  // constant, name or call index; jump target
  int b = 0;
};

// A variable reference; the slot is found on the first run and kept while the
// evaluator's slots stay the same (generation).
struct EvName {
  std::string lname;
  std::string written;
  mutable int slot = -1;
  mutable unsigned gen = 0;
};

struct EvCall {
  std::string lname;
  std::string written;
  int argc = 0;
  mutable int fnc = -1;  // entry in the function table, found on the first run
};

struct EvalProgram {
  std::vector<EvInstr> code;
  std::vector<EvalValue> consts;
  std::vector<EvName> names;
  std::vector<EvCall> calls;
  size_t maxstack = 0;
  void Clear() {
    code.clear();
    consts.clear();
    names.clear();
    calls.clear();
    maxstack = 0;
  }
};

struct EvalFrame {
  std::vector<EvalValue> stack;
  TEvalParams params;
  std::string result;
  std::string namebuf;
  EvalProgram scratch;
};

namespace {

bool IsIdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool IsEvalName(std::string_view s) {
  if (s.empty() || !IsIdentStart(s[0])) return false;
  for (char c : s)
    if (!IsIdentChar(c)) return false;
  return true;
}

bool IsPlainSqlName(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

namespace {

// Recursive descent over the grammar, writing postfix code as it goes:
//   or := and {"|" and};  and := cmp {"&" cmp};  cmp := add [op add]
//   add := mul {("+"|"-") mul};  mul := unary {("*"|"/") unary}
//   unary := "-" unary | primary
class Compiler {
 public:
  Compiler(std::string_view s, EvalProgram& p) : s_(s), p_(p) {}

  void Run() {
    Or();
    Blanks();
    if (pos_ < s_.size()) Fail(std::string("Unexpected \"") + s_[pos_] + "\"");
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw EEvalError(what + " in expression " + std::string(s_));
  }
  void Blanks() {
    while (pos_ < s_.size() && IsBlank(s_[pos_])) ++pos_;
  }
  char Peek() {
    Blanks();
    return pos_ < s_.size() ? s_[pos_] : '\0';
  }
  void Emit(EvOp op, int a = 0) {
    if (op >= EvOp::Add && op <= EvOp::Or && !p_.code.empty() &&
        barrier_ != p_.code.size()) {
      EvInstr& last = p_.code.back();
      if (last.op == EvOp::Const || last.op == EvOp::Name) {
        last.src = last.op == EvOp::Const ? 1 : 2;
        last.b = last.a;
        last.op = op;
        last.a = 0;
        --depth_;  // the operand was counted when it was pushed
        return;
      }
    }
    p_.code.push_back({op, 0, a, 0});
    switch (op) {
      case EvOp::Const: case EvOp::Name: Grow(1); break;
      case EvOp::Neg: case EvOp::Jump: break;
      case EvOp::Call: break;  // accounted by the caller
      default: --depth_; break;  // binary operators and JumpIfFalse pop one
    }
  }
  void Grow(int n) {
    depth_ += n;
    if (depth_ > static_cast<int>(p_.maxstack)) p_.maxstack = static_cast<size_t>(depth_);
  }

  // Bounds the recursion of the parser, so that no text can exhaust the stack.
  struct Nest {
    explicit Nest(Compiler& c) : c_(c) {
      if (++c_.nest_ > kMaxNesting) c_.Fail("Expression nested too deeply");
    }
    ~Nest() { --c_.nest_; }
    Compiler& c_;
  };
  static constexpr int kMaxNesting = 256;

  void Or() {
    Nest guard(*this);
    And();
    while (Peek() == '|') {
      ++pos_;
      And();
      Emit(EvOp::Or);
    }
  }
  void And() {
    Cmp();
    while (Peek() == '&') {
      ++pos_;
      Cmp();
      Emit(EvOp::And);
    }
  }
  void Cmp() {
    AddSub();
    EvOp op;
    switch (Peek()) {
      case '<': op = EvOp::Lt; break;
      case '>': op = EvOp::Gt; break;
      case '=': op = EvOp::Eq; break;
      case '#': op = EvOp::Ne; break;
      case '$': op = EvOp::In; break;
      default: return;
    }
    ++pos_;
    AddSub();
    Emit(op);
  }
  void AddSub() {
    MulDiv();
    for (;;) {
      char c = Peek();
      if (c != '+' && c != '-') return;
      ++pos_;
      MulDiv();
      Emit(c == '+' ? EvOp::Add : EvOp::Sub);
    }
  }
  void MulDiv() {
    Unary();
    for (;;) {
      char c = Peek();
      if (c != '*' && c != '/') return;
      ++pos_;
      Unary();
      Emit(c == '*' ? EvOp::Mul : EvOp::Div);
    }
  }
  void Unary() {
    if (Peek() == '-') {
      Nest guard(*this);
      ++pos_;
      Unary();
      Emit(EvOp::Neg);
      return;
    }
    Primary();
  }

  void Primary() {
    char c = Peek();
    if (c == '\0') Fail("Operand missing");
    if (IsDigit(c)) return Number();
    if (c == '{') {
      size_t close = s_.find('}', pos_ + 1);
      if (close == std::string_view::npos) Fail("Missing }");
      EvalValue v;
      v.text.assign(s_.substr(pos_ + 1, close - pos_ - 1));
      pos_ = close + 1;
      return Constant(std::move(v));
    }
    if (c == '(') {
      ++pos_;
      Or();
      if (Peek() != ')') Fail("Missing )");
      ++pos_;
      return;
    }
    if (!IsIdentStart(c)) Fail(std::string("Unexpected \"") + c + "\"");
    size_t start = pos_;
    while (pos_ < s_.size() && IsIdentChar(s_[pos_])) ++pos_;
    std::string written(s_.substr(start, pos_ - start));
    if (Peek() == '(') return Call(std::move(written));
    EvName n;
    n.lname = LowerCase(written);
    n.written = std::move(written);
    p_.names.push_back(std::move(n));
    Emit(EvOp::Name, static_cast<int>(p_.names.size() - 1));
  }

  void Number() {
    size_t start = pos_;
    while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    if (pos_ + 1 < s_.size() && s_[pos_] == '.' && IsDigit(s_[pos_ + 1])) {
      ++pos_;
      while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && IsIdentChar(s_[pos_])) Fail("Invalid number");
    EvalValue v;
    v.type = 'n';
    std::from_chars(s_.data() + start, s_.data() + pos_, v.num);
    v.hasnum = true;
    v.hastext = false;  // its text is the general form, written when read
    Constant(std::move(v));
  }

  void Constant(EvalValue v) {
    p_.consts.push_back(std::move(v));
    Emit(EvOp::Const, static_cast<int>(p_.consts.size() - 1));
  }

  // After the name; pos_ at "(".
  void Call(std::string written) {
    ++pos_;
    std::string lname = LowerCase(written);
    if (lname == "iif") return Iif();
    int argc = 0;
    if (Peek() == ')') {
      ++pos_;
    } else {
      for (;;) {
        if (argc == 20) Fail("Too many arguments of " + written);
        Or();
        ++argc;
        char c = Peek();
        ++pos_;
        if (c == ')') break;
        if (c != ',') Fail("Missing ) after the arguments of " + written);
      }
    }
    p_.calls.push_back({std::move(lname), std::move(written), argc});
    p_.code.push_back({EvOp::Call, 0, static_cast<int>(p_.calls.size() - 1), 0});
    depth_ -= argc;
    Grow(1);
  }

  // iif(cond, a, b): only the chosen branch runs.
  void Iif() {
    Or();
    if (Peek() != ',') Fail("iif needs a condition and two results");
    ++pos_;
    Emit(EvOp::JumpIfFalse);
    size_t jf = p_.code.size() - 1;
    Or();
    Emit(EvOp::Jump);
    size_t jend = p_.code.size() - 1;
    --depth_;  // the two branches share one result slot
    p_.code[jf].a = static_cast<int>(p_.code.size());
    barrier_ = p_.code.size();
    if (Peek() == ',') {
      ++pos_;
      Or();
    } else {
      Constant(EvalValue{});
    }
    if (Peek() != ')') Fail("Missing ) after the results of iif");
    ++pos_;
    p_.code[jend].a = static_cast<int>(p_.code.size());
    barrier_ = p_.code.size();
  }

  std::string_view s_;
  size_t pos_ = 0;
  EvalProgram& p_;
  int depth_ = 0;
  int nest_ = 0;
  // A jump lands here: the next operator may not take over the instruction
  // before it.
  size_t barrier_ = static_cast<size_t>(-1);
};

bool Truthy(std::string_view s) { return s.size() == 1 && (s[0] == 'T' || s[0] == 't'); }

const std::string kEmptyMarker = "~e~";

}  // namespace
}  // namespace wyv

using wyv::EvalFrame;
using wyv::EvalProgram;
using wyv::EvalValue;
using wyv::EvOp;

// ---------------------------------------------------------------- create

namespace {
TGeneralFunctions& SessionOf(TVxProvider* VxPro) {
  if (!VxPro || !VxPro->dbm || !VxPro->dbm->gf)
    throw EEvalError("The evaluator needs a provider with a database manager");
  return VxPro->gf();
}
}  // namespace

TEVAL::TEVAL(TVxProvider* VxPro) : TEVAL(VxPro, SessionOf(VxPro)) {}

TEVAL::TEVAL(TVxProvider* VxPro, TGeneralFunctions& g) : vlx(VxPro), gf(g) {
  if (VxPro && VxPro->dbm) {
    TDBManager* dbm = VxPro->dbm;
    OnGetXDS = [dbm] { return dbm->GetXDS(); };
  }
  static const std::shared_ptr<const FunctionNames> kCommon = [] {
    auto t = std::make_shared<FunctionNames>();
    t->Add("GetLength", "n");
    t->Add("SQLRegVar", "n");
    t->Add("iif", "c");
    t->Add("ctod", "d");
    t->Add("isemptyvalue", "c");
    return t;
  }();
  fnames_ = kCommon;
  // A view registers some dozens (thirteen per column): room for them at once.
  vars_.reserve(128);
  varslots_.assign(256, -1);
  LoadCommonVariables();
}

TEVAL::~TEVAL() = default;

void TEVAL::LoadCommonVariables() {
  auto date = [this](TDateTime d) {
    return d.Value() == 0 ? std::string() : wyv::DateToStr(d, gf.ShortDateFormat);
  };
  auto own = [this](int slot) { vars_[static_cast<size_t>(slot)].session = true; };
  own(RegisterVar("UserName", "c", gf.username));
  own(RegisterVar("UserRoles", "c", gf.userroles));
  own(RegisterVar("CompanyName", "c", gf.companyname));
  own(RegisterVar("finyrst", "d", date(gf.finyrst)));
  own(RegisterVar("finyred", "d", date(gf.finyred)));
  own(RegisterVar("vlx_language", "c", gf.Applanguage));
  if (!gf.AppVars) return;
  // AppVarTypes: name=letter entries, one a line or separated by commas.
  TStringList types;
  std::string t = gf.AppVarTypes;
  for (char& c : t)
    if (c == ',') c = '\n';
  types.SetText(t);
  for (int i = 0; i < gf.AppVars->Count(); ++i) {
    std::string name = gf.AppVars->Names(i);
    if (wyv::TrimView(name).empty()) continue;
    std::string type = wyv::Trim(types.Values(name));
    own(RegisterVar(name, type.empty() ? "c" : type, gf.AppVars->ValueFromIndex(i)));
  }
}

bool TEVAL::SessionVar(std::string_view VarName) const {
  const int i = VarIndex(VarName);
  return i >= 0 && vars_[static_cast<size_t>(i)].session;
}

// ------------------------------------------------------------- functions

int TEVAL::FunctionNames::Add(std::string_view FncName, std::string_view FncType) {
  std::string lname = wyv::LowerCase(FncName);
  char t = FncType.empty() ? 'c' : wyv::AsciiLowerChar(FncType[0]);
  int idx = static_cast<int>(list.size());
  index.try_emplace(lname, idx);
  list.emplace_back(std::move(lname), t);
  return idx;
}

int TEVAL::RegisterFnc(std::string_view FncName, std::string_view FncType) {
  auto own = std::make_shared<FunctionNames>(*fnames_);
  int idx = own->Add(FncName, FncType);
  fnames_ = std::move(own);
  return idx;
}

std::string TEVAL::FunctionType(std::string_view FncName) const {
  auto it = fnames_->index.find(wyv::LowerCase(FncName));
  return it == fnames_->index.end() ? std::string() : std::string(1, fnames_->list[it->second].second);
}

const wyv::FunctionDispatch<TEVAL::CommonFn>& TEVAL::CommonFunctions() {
  static const wyv::FunctionDispatch<CommonFn> table = [] {
    wyv::FunctionDispatch<CommonFn> t;
    t.Add("getlength", &TEVAL::FnGetLength);
    t.Add("sqlregvar", &TEVAL::FnSqlRegVar);
    t.Add("ctod", &TEVAL::FnCtod);
    t.Add("isemptyvalue", &TEVAL::FnIsEmptyValue);
    return t;
  }();
  return table;
}

void TEVAL::ClearEmptyMarkers(TEvalParams& Params) {
  for (auto& p : Params)
    if (p.size() == 3 && p == wyv::kEmptyMarker) p.clear();
}

void TEVAL::CallFunction(const std::string& Name, TEvalParams& Params, int Count,
                         std::string& Result) {
  ClearEmptyMarkers(Params);
  std::string buf;
  const std::string& lname = wyv::LowerName(Name, buf);
  if (const CommonFn* fn = CommonFunctions().Find(lname)) (this->**fn)(Params, Count, Result);
}

bool TEVAL::ResolveVariable(const std::string&, std::string&, std::string&) { return false; }

void TEVAL::FnGetLength(TEvalParams& P, int, std::string& Result) {
  Result = wyv::IntToStr(static_cast<int64_t>(wyv::Utf8Length(P[0])));
}

void TEVAL::FnSqlRegVar(TEvalParams& P, int, std::string&) { SQLRegVar(P[0], P[1]); }

void TEVAL::FnCtod(TEvalParams& P, int, std::string& Result) {
  std::string_view s = wyv::TrimView(P[0]);
  if (s.empty()) {
    Result.clear();
    return;
  }
  TDateTime d;
  if (!wyv::TryStrToDate(s, d, gf.ShortDateFormat))
    throw EEvalError("'" + std::string(s) + "' is not a valid date");
  Result = wyv::DateToStr(d, gf.ShortDateFormat);
}

void TEVAL::FnIsEmptyValue(TEvalParams& P, int, std::string& Result) {
  Result = gf.IsEmptyValue(P[0], P[1]);
}

// ------------------------------------------------------------- variables

char TEVAL::DecimalSeparator() const {
  return gf.LocDecimalSeparator.empty() ? '.' : gf.LocDecimalSeparator[0];
}

const std::string& TEVAL::VarText(const Var& v) const {
  if (!v.textok) {
    v.value.clear();
    wyv::AppendFloat(v.value, v.num, DecimalSeparator());
    v.textok = true;
  }
  return v.value;
}

namespace {

// s = t. A text that is no part of s's own room is appended to s emptied,
// which costs less than assign's allowing for the two to overlap.
void SetText(std::string& s, std::string_view t) {
  const std::less<const char*> before;
  if (before(t.data() + t.size(), s.data()) || before(s.data() + s.capacity(), t.data())) {
    s.clear();
    s.append(t);
  } else {
    s.assign(t);
  }
}

}  // namespace

void TEVAL::StoreValue(Var& v, std::string_view NewValue) {
  v.zeroflag = true;
  v.hasnum = false;
  v.exact = false;
  v.textok = true;
  if (v.type != 'n') {
    SetText(v.value, NewValue);
    return;
  }
  std::string_view s = wyv::TrimView(NewValue);
  if (s.empty() || s == wyv::kEmptyMarker) {
    v.value.clear();
    v.value.push_back('0');
    v.num = 0;
    v.hasnum = true;
    v.zeroflag = false;
    return;
  }
  const std::string& ts = gf.LocThousandSeparator;
  const char dec = DecimalSeparator();
  char buf[64];
  if (!ts.empty() && !(ts.size() == 1 && ts[0] == dec) && s.size() <= sizeof buf &&
      s.find(ts) != std::string_view::npos) {
    size_t n = 0;
    for (size_t i = 0; i < s.size();) {
      if (s.compare(i, ts.size(), ts) == 0) {
        i += ts.size();
      } else {
        buf[n++] = s[i++];
      }
    }
    s = std::string_view(buf, n);
  }
  // Digits alone, at most 15 of them, are a whole number that a double
  // holds exactly: the one the text reads as.
  if (!s.empty() && s.size() <= 15) {
    std::uint64_t whole = 0;
    size_t i = 0;
    for (unsigned digit; i < s.size() && (digit = static_cast<unsigned char>(s[i]) - '0') < 10; ++i)
      whole = whole * 10 + digit;
    if (i == s.size()) {
      v.num = static_cast<double>(whole);
      v.hasnum = true;
      v.textok = false;
      return;
    }
  }
  double d;
  if (wyv::TryStrToFloat(s, d, dec) && std::isfinite(d)) {
    v.num = d;
    v.hasnum = true;
    v.textok = false;  // the number text is written when it is read
    int64_t whole;
    if (std::fabs(d) >= 1e15 && wyv::TryStrToInt64(s, whole)) {
      // Ids of 16 or more digits would come back rounded from the general
      // form, and so would the row they name: keep every digit.
      uint64_t u = whole < 0 ? 0 - static_cast<uint64_t>(whole) : static_cast<uint64_t>(whole);
      while (u % 10 == 0) u /= 10;  // u > 0: |whole| >= 1E15
      int digits = 0;
      for (; u > 0; u /= 10) ++digits;
      if (digits > 15) {
        v.value = wyv::IntToStr(whole);
        v.textok = true;
        v.exact = true;
      }
    }
  } else {
    v.value.assign(NewValue);  // kept as given: a stored value never fails
  }
}

size_t TEVAL::VarHash(std::string_view lname) { return std::hash<std::string_view>{}(lname); }

// A name lower-cased for a lookup, with its hash. Most names are short:
// they are lower-cased on the stack, so that looking one up costs no
// allocation.
struct TEVAL::LowerName {
  explicit LowerName(std::string_view n) {
    if (n.size() <= sizeof buf) {
      std::memcpy(buf, n.data(), n.size());
      wyv::LowerCaseInPlace(buf, n.size());
      name = std::string_view(buf, n.size());
    } else {
      heap = wyv::LowerCase(n);
      name = heap;
    }
    hash = VarHash(name);
  }
  LowerName(const LowerName&) = delete;
  LowerName& operator=(const LowerName&) = delete;
  char buf[64];
  std::string heap;
  std::string_view name;
  size_t hash;
};

int TEVAL::AddVar(std::string_view VarName, std::string_view VarType, std::string_view NewValue,
                  bool fromrequest) {
  if (VarName.empty()) throw EEvalError("Variable name is empty");
  if (VarType.empty()) throw EEvalError("Type of variable " + std::string(VarName) + " is empty");
  const LowerName low(VarName);
  const std::string_view lname = low.name;
  const size_t hash = low.hash;
  const int found = FindVar(lname, hash);
  if (found >= 0) {
    Var& v = vars_[static_cast<size_t>(found)];
    StoreValue(v, NewValue);
    v.fromrequest = v.fromrequest || fromrequest;
    return found;
  }
  // Made in place: its name and value are written once, never moved. A
  // value read from a variable is kept aside before the table grows.
  std::string keep;
  if (vars_.size() == vars_.capacity()) {
    keep.assign(NewValue);
    NewValue = keep;
    vars_.reserve(vars_.capacity() * 2 + 16);
  }
  const size_t idx = vars_.size();
  Var& v = vars_.emplace_back();
  v.name.append(lname);  // a new variable's name is empty
  v.hash = hash;
  v.type = wyv::AsciiLowerChar(VarType[0]);
  v.fromrequest = fromrequest;
  StoreValue(v, NewValue);
  IndexVar(idx);
  return static_cast<int>(idx);
}

int TEVAL::FindVar(std::string_view lname, size_t hash) const {
  if (varslots_.empty()) return -1;
  const size_t mask = varslots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const int s = varslots_[i];
    if (s < 0) return -1;
    const Var& v = vars_[static_cast<size_t>(s)];
    if (v.hash == hash && v.name == lname) return s;
  }
}

void TEVAL::IndexVar(size_t slot) {
  auto place = [this](size_t k) {
    const size_t mask = varslots_.size() - 1;
    size_t i = vars_[k].hash & mask;
    while (varslots_[i] >= 0) i = (i + 1) & mask;
    varslots_[i] = static_cast<int>(k);
  };
  if (vars_.size() * 2 <= varslots_.size()) {
    place(slot);
    return;
  }
  // Grown to twice the size, the slots placed again in their order.
  size_t n = varslots_.empty() ? 256 : varslots_.size() * 2;
  while (n < vars_.size() * 2) n *= 2;
  varslots_.assign(n, -1);
  for (size_t k = 0; k < vars_.size(); ++k) place(k);
}

int TEVAL::RegisterVar(std::string_view VarName, std::string_view VarType, std::string_view NewValue) {
  return AddVar(VarName, VarType, NewValue, false);
}

int TEVAL::RegisterRequestVar(std::string_view VarName, std::string_view VarType,
                              std::string_view NewValue) {
  return AddVar(VarName, VarType, NewValue, true);
}

void TEVAL::StoreNumberText(Var& v, double d) { StoreValue(v, wyv::FloatToStr(d, DecimalSeparator())); }

int TEVAL::VarIndex(std::string_view VarName) const {
  const LowerName low(VarName);
  return FindVar(low.name, low.hash);
}

std::string TEVAL::GetVarValue(std::string_view VarName) {
  int i = VarIndex(VarName);
  if (i < 0) {
    LastVarType.clear();
    return std::string();
  }
  const Var& v = vars_[static_cast<size_t>(i)];
  LastVarType.assign(1, v.type);
  return VarText(v);
}

TStringList TEVAL::Varlist() const {
  TStringList l;
  for (const auto& v : vars_) l.Add(v.name);
  return l;
}

TStringList TEVAL::ValueList() const {
  TStringList l;
  for (const auto& v : vars_) l.Add(VarText(v));
  return l;
}

void TEVAL::Assign(const TEVAL* Source) {
  if (!Source || Source == this) return;
  vars_ = Source->vars_;
  for (auto& v : vars_) v.used = false;
  varslots_ = Source->varslots_;
  ++generation_;
  usedcount_ = -1;  // the used flags are rebuilt on the next use
}

void TEVAL::NoteUsed(Var& v) {
  if (Varsused.Count() != usedcount_) {
    // The list was changed from outside: take the flags from it again.
    for (auto& x : vars_) x.used = false;
    for (const auto& s : Varsused) {
      const int k = FindVar(s);
      if (k >= 0) vars_[static_cast<size_t>(k)].used = true;
    }
  }
  if (!v.used) {
    Varsused.Add(v.name);
    v.used = true;
  }
  usedcount_ = Varsused.Count();
}

// ------------------------------------------------------------ evaluation

EvalFrame& TEVAL::Frame() {
  size_t i = static_cast<size_t>(depth_ - 1);
  while (frames_.size() <= i) frames_.push_back(std::make_unique<EvalFrame>());
  return *frames_[i];
}

namespace {
// One nesting level of evaluation for the lifetime of the guard.
// Functions may evaluate in turn; a chain that never ends fails instead of
// exhausting the stack.
constexpr int kMaxEvalDepth = 64;
struct DepthGuard {
  explicit DepthGuard(int& d) : depth(d) {
    if (depth >= kMaxEvalDepth) throw EEvalError("Expressions nested too deeply");
    ++depth;
  }
  ~DepthGuard() { --depth; }
  int& depth;
};
}  // namespace

void TEVAL::Compile(std::string_view text, EvalProgram& p) const {
  p.Clear();
  wyv::Compiler(text, p).Run();
}

const std::string& TEVAL::TextOf(EvalValue& v) const {
  if (!v.hastext) {
    v.text.clear();
    wyv::AppendFloat(v.text, v.num, DecimalSeparator());
    v.hastext = true;
  }
  return v.text;
}

inline bool TEVAL::NumOf(EvalValue& v, double& out) const {
  if (v.hasnum) [[likely]] {
    out = v.num;
    return true;
  }
  return TextNum(v, out);
}

bool TEVAL::TextNum(EvalValue& v, double& out) const {
  std::string_view s = wyv::TrimView(v.text);
  if (s.empty() || s == wyv::kEmptyMarker) {
    out = 0;
  } else if (!wyv::TryStrToFloat(s, out, DecimalSeparator())) {
    return false;
  }
  v.num = out;
  v.hasnum = true;
  return true;
}

inline void TEVAL::LoadConst(EvalValue& d, const EvalValue& c) const {
  d.num = c.num;
  d.type = c.type;
  d.hasnum = c.hasnum;
  // A number literal's text is its general form: written only if read.
  d.hastext = !c.hasnum;
  if (d.hastext) d.text = c.text;
}

void TEVAL::LoadVar(EvalValue& d, Var& v) {
  if (!v.used || Varsused.Count() != usedcount_) NoteUsed(v);
  d.type = v.type;
  if (v.hasnum) {
    d.num = v.num;
    d.hasnum = true;
    d.hastext = v.exact;
    if (v.exact) [[unlikely]] d.text = v.value;
  } else {
    d.text = v.value;
    d.hasnum = false;
    d.hastext = true;
  }
}

inline void TEVAL::LoadName(EvalValue& d, const wyv::EvName& nm) {
  if (nm.gen == generation_ && nm.slot >= 0 && !gf.MobileWSFlag) [[likely]] {
    LoadVar(d, vars_[static_cast<size_t>(nm.slot)]);
    return;
  }
  LoadNameSlow(d, nm);
}

void TEVAL::LoadNameSlow(EvalValue& d, const wyv::EvName& nm) {
  if (gf.MobileWSFlag && slParams.Count() > 0 && slParams.IndexOf(nm.lname) >= 0) {
    // A parameter's evaluation depends on this one: note it under the
    // name as written, each parameter once, in the order of reference.
    if (!ParamName.empty()) {
      std::string& list = Dict[nm.written];
      bool listed = false;
      for (int k = 1;; ++k) {
        std::string item = TGeneralFunctions::GetNthString(list, k);
        if (item.empty()) break;
        if (item == ParamName) {
          listed = true;
          break;
        }
      }
      if (!listed) list += (list.empty() ? "" : ",") + ParamName;
    }
    const int k = FindVar(nm.lname);
    if (k < 0) {
      d.text.clear();
      d.type = 'c';
      d.hasnum = false;
      d.hastext = true;
      return;
    }
    nm.slot = k;
    nm.gen = generation_;
  }
  int slot = nm.slot;
  if (nm.gen != generation_ || slot < 0) {
    slot = FindVar(nm.lname);
    if (slot >= 0) {
      nm.slot = slot;
      nm.gen = generation_;
    }
  }
  if (slot < 0) {
    std::string type;
    if (!ResolveVariable(nm.written, d.text, type))
      throw EEvalError(nm.written + " is not defined");
    d.type = type.empty() ? 'c' : wyv::AsciiLowerChar(type[0]);
    d.hasnum = false;
    d.hastext = true;
    return;
  }
  LoadVar(d, vars_[static_cast<size_t>(slot)]);
}

inline void TEVAL::LoadOperand(EvalValue& d, const EvalProgram& p, const wyv::EvInstr& in) {
  if (in.src == 1) {
    LoadConst(d, p.consts[static_cast<size_t>(in.b)]);
  } else {
    LoadName(d, p.names[static_cast<size_t>(in.b)]);
  }
}

void TEVAL::Run(const EvalProgram& p) {
  EvalFrame& f = Frame();
  auto& st = f.stack;
  if (st.size() < p.maxstack + 1) st.resize(p.maxstack + 1);
  size_t sp = 0;
  const size_t n = p.code.size();
  for (size_t ip = 0; ip < n; ++ip) {
    const wyv::EvInstr& in = p.code[ip];
    switch (in.op) {
      case EvOp::Const:
        LoadConst(st[sp++], p.consts[static_cast<size_t>(in.a)]);
        break;
      case EvOp::Name:
        LoadName(st[sp++], p.names[static_cast<size_t>(in.a)]);
        break;
      case EvOp::Call: {
        const wyv::EvCall& c = p.calls[static_cast<size_t>(in.a)];
        if (c.fnc < 0) {
          auto it = fnames_->index.find(c.lname);
          if (it == fnames_->index.end()) throw EEvalError(c.written + " is not defined");
          c.fnc = it->second;
        }
        char type = fnames_->list[static_cast<size_t>(c.fnc)].second;
        if (type == 's') type = 'c';
        size_t base = sp - static_cast<size_t>(c.argc);
        for (size_t k = 0; k < f.params.size(); ++k) {
          if (k < static_cast<size_t>(c.argc)) {
            f.params[k] = TextOf(st[base + k]);
          } else {
            f.params[k].clear();
          }
        }
        f.result.clear();
        CallFunction(c.lname, f.params, c.argc, f.result);
        sp = base;
        EvalValue& d = st[sp++];
        d.text.swap(f.result);
        d.type = type;
        d.hasnum = false;
        d.hastext = true;
        break;
      }
      case EvOp::Neg: {
        EvalValue& a = st[sp - 1];
        double x;
        if (!NumOf(a, x)) throw EEvalError("'" + a.text + "' is not a valid floating point value");
        a.num = -x;
        a.type = 'n';
        a.hasnum = true;
        a.hastext = false;
        break;
      }
      case EvOp::Add: case EvOp::Sub: case EvOp::Mul: case EvOp::Div: {
        if (in.src) LoadOperand(st[sp++], p, in);
        EvalValue& a = st[sp - 2];
        EvalValue& b = st[sp - 1];
        --sp;
        double x, y;
        if (in.op == EvOp::Add && !(a.type == 'n' && b.type == 'n' && NumOf(a, x) && NumOf(b, y))) {
          TextOf(a);
          a.text += TextOf(b);
          a.type = 'c';
          a.hasnum = false;
          break;
        }
        if (!NumOf(a, x)) throw EEvalError("'" + a.text + "' is not a valid floating point value");
        if (!NumOf(b, y)) throw EEvalError("'" + b.text + "' is not a valid floating point value");
        double r;
        switch (in.op) {
          case EvOp::Add: r = x + y; break;
          case EvOp::Sub: r = x - y; break;
          case EvOp::Mul: r = x * y; break;
          default:
            if (y == 0) throw EEvalError("Division by zero");
            r = x / y;
            break;
        }
        a.num = r;
        a.type = 'n';
        a.hasnum = true;
        a.hastext = false;
        break;
      }
      case EvOp::Lt: case EvOp::Gt: case EvOp::Eq: case EvOp::Ne: {
        if (in.src) LoadOperand(st[sp++], p, in);
        EvalValue& a = st[sp - 2];
        EvalValue& b = st[sp - 1];
        --sp;
        int cmp;
        double x, y;
        TDateTime dx, dy;
        if (a.type == 'n' && b.type == 'n' && NumOf(a, x) && NumOf(b, y)) {
          cmp = x < y ? -1 : (x > y ? 1 : 0);
        } else if (a.type == 'd' && b.type == 'd' &&
                   wyv::TryStrToDate(wyv::TrimView(a.text), dx, gf.ShortDateFormat) &&
                   wyv::TryStrToDate(wyv::TrimView(b.text), dy, gf.ShortDateFormat)) {
          cmp = dx.Value() < dy.Value() ? -1 : (dx.Value() > dy.Value() ? 1 : 0);
        } else {
          int c = TextOf(a).compare(TextOf(b));
          cmp = c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        bool r = in.op == EvOp::Lt ? cmp < 0 : in.op == EvOp::Gt ? cmp > 0 : in.op == EvOp::Eq ? cmp == 0 : cmp != 0;
        a.text.assign(1, r ? 'T' : 'F');
        a.type = 'c';
        a.hasnum = false;
        a.hastext = true;
        break;
      }
      case EvOp::In: {
        if (in.src) LoadOperand(st[sp++], p, in);
        EvalValue& a = st[sp - 2];
        EvalValue& b = st[sp - 1];
        --sp;
        bool r = TextOf(b).find(TextOf(a)) != std::string::npos;
        a.text.assign(1, r ? 'T' : 'F');
        a.type = 'c';
        a.hasnum = false;
        break;
      }
      case EvOp::And: case EvOp::Or: {
        if (in.src) LoadOperand(st[sp++], p, in);
        EvalValue& a = st[sp - 2];
        EvalValue& b = st[sp - 1];
        --sp;
        bool x = wyv::Truthy(TextOf(a)), y = wyv::Truthy(TextOf(b));
        bool r = in.op == EvOp::And ? (x && y) : (x || y);
        a.text.assign(1, r ? 'T' : 'F');
        a.type = 'c';
        a.hasnum = false;
        break;
      }
      case EvOp::JumpIfFalse: {
        --sp;
        if (!wyv::Truthy(TextOf(st[sp]))) ip = static_cast<size_t>(in.a) - 1;
        break;
      }
      case EvOp::Jump:
        ip = static_cast<size_t>(in.a) - 1;
        break;
    }
  }
  if (sp == 0) {
    Value.clear();
    ValueType.assign(1, 'c');
    return;
  }
  EvalValue& r = st[sp - 1];
  const std::string& t = TextOf(r);
  if (t.size() == 3 && t == wyv::kEmptyMarker) {
    Value.clear();
  } else {
    Value = t;
  }
  ValueType.assign(1, r.type);
}

bool TEVAL::Finish(bool ok, const std::exception* e) {
  if (ok) return true;
  if (!gf.ErrorInActionExecution.empty()) throw EEvalError(gf.ErrorInActionExecution);
  Value.clear();
  ErrorMsg = e ? e->what() : "Evaluation failed";
  // The message may quote statement text or settings: secrets stay out of the trace.
  if (gf.DoDebug.Msg) gf.DoDebug.Msg(wyv::MaskSecrets("   Error while evaluating - " + ErrorMsg));
  return false;
}

bool TEVAL::Evaluate(std::string_view Expr) {
  Value.clear();
  ValueType.assign(1, 'c');
  ErrorMsg.clear();
  if (depth_ == 0) gf.ErrorInActionExecution.clear();
  if (wyv::TrimView(Expr).empty()) return true;
  DepthGuard g(depth_);
  EvalFrame& f = Frame();
  try {
    Compile(Expr, f.scratch);
    Run(f.scratch);
  } catch (const std::exception& e) {
    return Finish(false, &e);
  }
  return true;
}

int TEVAL::Prepare(std::string_view expr) {
  EvalProgram p;
  Compile(expr, p);
  prepared_.push_back(std::move(p));
  return static_cast<int>(prepared_.size() - 1);
}

bool TEVAL::EvalPrepared(int handle) {
  Value.clear();
  ValueType.assign(1, 'c');
  if (handle == -1) return false;
  ErrorMsg.clear();
  if (handle < 0 || handle >= static_cast<int>(prepared_.size())) {
    ErrorMsg = "Invalid expression handle " + std::to_string(handle);
    return false;
  }
  if (depth_ == 0) gf.ErrorInActionExecution.clear();
  DepthGuard g(depth_);
  try {
    Run(prepared_[static_cast<size_t>(handle)]);
  } catch (const std::exception& e) {
    return Finish(false, &e);
  }
  return true;
}

// ------------------------------------------------------------ line scripts

void TEVAL::EvalExps(const std::vector<std::string>& lines) {
  for (const std::string& raw : lines) {
    std::string_view line = wyv::TrimView(raw);
    if (line.empty() || line[0] == '{' || line.substr(0, 2) == "//") continue;
    // "name := expr" assigns; anything else runs for its effect.
    size_t i = 0;
    if (wyv::IsIdentStart(line[0])) {
      while (i < line.size() && wyv::IsIdentChar(line[i])) ++i;
    }
    size_t j = i;
    while (j < line.size() && wyv::IsBlank(line[j])) ++j;
    if (i > 0 && line.compare(j, 2, ":=") == 0) {
      std::string name(line.substr(0, i));
      if (!Evaluate(line.substr(j + 2))) continue;
      int idx = RegisterVar(name, ValueType.empty() ? "c" : ValueType, Value);
      if (vars_[static_cast<size_t>(idx)].name == "companyname")
        gf.companyname = VarValue(idx);
      continue;
    }
    Evaluate(line);
  }
}

void TEVAL::EvalExps(const TStringList& lines) { EvalExps(lines.Strings()); }

// ----------------------------------------------------------------- helpers

double TEVAL::Rnd(double Frm, int RV) {
  if (RV == 0) throw EEvalError("Division by zero");
  const double scaled = std::trunc(Frm * 100);
  if (!(std::fabs(scaled) < 9e18)) return Frm;  // beyond whole hundredths: nothing to round
  const auto a = static_cast<int64_t>(scaled);
  const int64_t r = a - RV * (a / RV);
  const int64_t h = RV / 2;
  if (r == 0) return static_cast<double>(a) / 100;
  if (r >= h) return static_cast<double>(a + RV - r) / 100;
  return static_cast<double>(a - r) / 100;
}

std::string TEVAL::Rpad(std::string_view str, int Width, std::string_view padChar) {
  if (padChar.empty()) return std::string(str);
  return TGeneralFunctions::Pad(str, Width, padChar);
}
