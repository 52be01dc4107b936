// Names, reserved words and the platform's small code sets.
#include <algorithm>
#include <array>
#include <unordered_set>

#include "common/uGeneralFunctions.h"
#include "common/uVlxText.h"

namespace {
using sv = std::string_view;

// The lists hold lower-case names; the name is compared without case, so
// no lowered copy is made for each test.
template <size_t N>
bool InList(const std::array<sv, N>& list, sv name) {
  // The first entry that matches ends the scan. An empty name matches nothing as long as the list
  // holds no empty entry.
  for (sv entry : list)
    if (wyv::SameText(entry, name)) return true;
  return false;
}

// The array size must equal the number of entries. A size set too high leaves empty views at the
// end, and an empty name would then count as a match; one set too low does not compile.
constexpr std::array<sv, 22> kSysVars{
    "username",  "recordid",     "finyrst",     "finyred",      "afinyrst",      "afinyred",
    "usergroup", "usergroupno",  "activerow",   "_maincurr",    "rolename",      "responsibilities",
    "siteno",    "wf_applevel",  "wf_status",   "wf_maxlevel",  "vlx_language",  "vlx_timezone",
    "vlx_service", "vlx_apipath", "vlx_appschema", "vlx_devschema"};

constexpr std::array<sv, 13> kDefaultFlds{"cancel",     "sourceid",  "mapname",   "username",
                                          "modifiedon", "createdby", "createdon", "wkid",
                                          "app_level",  "app_desc",  "app_slevel", "cancelremarks",
                                          "wfroles"};

// The reserved words in list order: Oracle's reserved words, further SQL
// words and the names of expression functions.
constexpr std::array<sv, 169> kKeywords{
    "ADD", "ALTER", "AND", "ANY", "AS", "ASC", "AUDIT", "BETWEEN", "BY", "CHAR", "CHECK",
    "CLUSTER", "COLUMN", "COMMENT", "COMPRESS", "CONNECT", "CREATE", "CURRENT", "DATE",
    "DECIMAL", "DEFAULT", "DELETE", "DESC", "DISTINCT", "DROP", "ELSE", "EXCLUSIVE", "EXISTS",
    "FILE", "FLOAT", "FOR", "FROM", "GRANT", "GROUP", "HAVING", "IDENTIFIED", "IMMEDIATE", "IN",
    "INCREMENT", "INDEX", "INITIAL", "INSERT", "INTEGER", "INTERSECT", "INTO", "IS", "LEVEL",
    "LIKE", "LOCK", "LONG", "MAXEXTENTS", "MINUS", "MODE", "MODIFY", "NOAUDIT", "NOCOMPRESS",
    "NOT", "NOWAIT", "NULL", "NUMBER", "OF", "OFFLINE", "OPTION", "OR", "ORDER", "PCTFREE",
    "PRIOR", "PRIVILEGES", "PUBLIC", "RAW", "RENAME", "RESOURCE", "REVOKE", "ROW", "ROWID",
    "ROWLABEL", "ROWNUM", "ROWS", "SELECT", "SESSION", "SET", "SHARE", "SIZE", "SMALLINT",
    "START", "SUCCESSFUL", "SYNONYM", "SYSDATE", "TABLE", "THEN", "TO", "TRIGGER", "UID",
    "UNION", "UNIQUE", "USER", "VALIDATE", "VALUES", "VARCHAR", "VARCHAR2", "VIEW", "WHENEVER",
    "WHERE", "WITH", "UPDATE", "FIELD", "TAB", "DATABASE", "VALUE", "JOINT", "PASSWORD", "NO",
    "FIELDCHANGED", "GETRCELL", "UPPER", "LOWER", "DTOC", "CTOD", "RND", "ROUND", "STUFF",
    "IIF", "AMTWORD", "VAL", "STR", "SUBSTR", "CONVERT", "REVCONVERT", "ENCODE", "DECODE",
    "HASHCHAR", "MANDY", "DAYSELAPSED", "TIMEELAPSED", "ADDTOTIME", "ADDTODATE", "ADDTOMONTH",
    "ISEMPTYVALUE", "LASTDAYOFMONTH", "VALIDENCODEDATE", "EVAL", "ISEMPTY", "ABS", "MAKEDATE",
    "FORMATDATETIME", "TIME", "DAYOFDATE", "MONTHOFDATE", "YEAROFDATE", "GEN_ID", "TOTAL", "SUM",
    "GETMAX", "GETVALUE", "GETID", "GETROW", "GETROWCOUNT", "GETCOSTRATE", "GETADJUSTEDAMOUNT",
    "SUMTILL", "GETCELL", "GETINTEGER", "POWER", "CREATEDBY", "CREATEDON", "VLXCEIL",
    "VLXFLOOR", "DAYS360", "DATA"};

// Built on the first call and shared from then on. The set holds views of the literals in
// kKeywords, so no word is copied, and those views stay valid for the whole run.
const std::unordered_set<sv>& KeywordSet() {
  static const std::unordered_set<sv> set(kKeywords.begin(), kKeywords.end());
  return set;
}

// Compares byte by byte and stops at the first one outside the allowed set. An empty text passes,
// so callers that need content must test for it themselves.
bool AllIn(sv s, sv allowed) {
  for (char c : s)
    if (allowed.find(c) == sv::npos) return false;
  return true;
}

// The underscore counts as alphanumeric here, which lets names such as app_level pass.
constexpr sv kAlnum = "abcdefghijklmnopqrstuvwxyz0123456789_ABCDEFGHIJKLMNOPQRSTUVWXYZ";
}  // namespace

bool TGeneralFunctions::IsSysVar(sv S) { return InList(kSysVars, S); }

// Without an AppVars list every name is accepted; only a loaded list can turn a name down.
bool TGeneralFunctions::IsAppVar(sv S) const {
  return !AppVars || AppVars->IndexOfName(S) >= 0;
}

bool TGeneralFunctions::IsKeyword(sv fname) {
  // The public list is filled once, in the order of kKeywords, when it is still unset.
  if (!srlKeyWords) {
    srlKeyWords.emplace(false);
    for (sv w : kKeywords) srlKeyWords->Add(std::string(w));
  }
  // The list stays for the callers that read it; lookups go through a hash set.
  return KeywordSet().count(wyv::UpperCase(fname)) != 0;
}

bool TGeneralFunctions::IsDefaultFldName(sv S) { return InList(kDefaultFlds, S); }

// Blanks around the text are ignored but inner ones are not: " ab_1 " passes, "a b" fails, and an
// empty text passes.
bool TGeneralFunctions::IsAlphaNumeric(sv s) { return AllIn(wyv::TrimView(s), kAlnum); }

// Only the text is lowered, not schar, so schar must list its letters in lower case; an upper-case
// letter in it can never match.
bool TGeneralFunctions::IsAlphaNumeric(sv s, sv schar) {
  return AllIn(wyv::LowerCase(wyv::TrimView(s)), schar);
}

// Demands a mix: at least one letter or underscore and at least one digit, with nothing else
// between. "ab1" and "_1" pass, while "abc", "12" and an empty text fail.
bool TGeneralFunctions::AlphaNumericCheck(sv s) {
  const std::string t = wyv::LowerCase(wyv::TrimView(s));
  bool letter = false, digit = false;
  for (char c : t) {
    if ((c >= 'a' && c <= 'z') || c == '_') letter = true;
    else if (c >= '0' && c <= '9') digit = true;
    else return false;
  }
  return letter && digit;
}

// The limit of -1 switches the length test off.
std::string TGeneralFunctions::isValidName(sv nm) { return isValidName(nm, -1); }

// Returns the message of the first rule broken, or an empty text when the name is valid.
std::string TGeneralFunctions::isValidName(sv nm, int allowed) {
  std::string n(nm);
  // A dot is allowed in a name, so it is swapped for a plain letter in the working copy before the
  // character test: "a.b" is tested as "anb".
  std::replace(n.begin(), n.end(), '.', 'n');
  // Has to come before the character test, which trims its input and would let a leading or
  // trailing space through.
  if (n.find(' ') != std::string::npos) return "Space not allowed.";
  if (!IsAlphaNumeric(n)) return "Special characters not allowed.";
  // An empty name has no first character to test; it is reported as such.
  if (n.empty()) return "Name should not be empty.";
  if (n[0] >= '0' && n[0] <= '9') return "Should not begin with number.";
  // The limit counts characters, not bytes, and a negative one means no limit. With 0, every name
  // that reaches this line is refused.
  if (allowed >= 0 && static_cast<int>(wyv::Utf8Length(n)) > allowed)
    return "Should not allow more than " + std::to_string(allowed) + " characters";
  return {};
}

bool TGeneralFunctions::IsValidEmailid(sv Mailid) {
  // The split is at the first "@". A second one falls into the domain and is refused there,
  // because kMail does not contain it.
  const size_t at = Mailid.find('@');
  if (at == sv::npos || Mailid.find("..") != sv::npos) return false;
  const sv local = Mailid.substr(0, at);
  const sv domain = Mailid.substr(at + 1);
  const size_t n = domain.size();
  // The domain needs at least four bytes, so "a.co" is long enough and "x.y" is not. This also
  // keeps the index n - 2 below in range.
  if (n <= 3 || domain.find('.') == sv::npos) return false;
  // The test at n - 2 asks for two or more characters after the last dot: "ab.c" is refused,
  // "ab.cd" passes.
  if (domain[0] == '.' || domain[n - 1] == '.' || domain[n - 2] == '.') return false;
  constexpr sv kMail = "abcdefghijklmnopqrstuvwxyz0123456789-_.";
  return IsAlphaNumeric(local, kMail) && IsAlphaNumeric(domain, kMail);
}

namespace {
// Word and letter of each field type, as the platform's datasets name them.
struct TypeWords {
  sv word, letter;
};

// Single source for GetDataType and GetFieldType, so a field type's word and letter are kept side
// by side. The views point to literals and outlive the call.
TypeWords WordsOf(TFieldType t) {
  switch (t) {
    case ftString: case ftFixedChar: case ftWideString:
      return {"Character", "c"};
    case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftBCD:
    case ftBytes: case ftVarBytes: case ftAutoInc: case ftLargeint: case ftFMTBcd:
      return {"Numeric", "n"};
    case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
      return {"Date", "d"};
    case ftMemo: case ftFmtMemo: case ftOraClob:
      return {"Text", "t"};
    // Kept apart from the other memo types because it shares their word but has no letter.
    case ftWideMemo:
      return {"Text", ""};
    case ftBlob: case ftGraphic: case ftOraBlob:
      return {"Image", "i"};
    case ftBoolean:
      return {"", "b"};
    case ftUnknown: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary: case ftCursor:
    case ftADT: case ftArray: case ftReference: case ftDataSet: case ftVariant: case ftInterface:
    case ftIDispatch: case ftGuid:
      return {"Unknown", "u"};
    // A type not listed above yields two empty texts, unlike the group before it, which is
    // reported as "Unknown" and "u".
    default:
      return {"", ""};
  }
}
}  // namespace

std::string TGeneralFunctions::GetDataType(TFieldType t) { return std::string(WordsOf(t).word); }

std::string TGeneralFunctions::GetFieldType(TFieldType t) { return std::string(WordsOf(t).letter); }

std::string TGeneralFunctions::GetWFString(int stint) {
  switch (stint) {
    case 0: return "Created";
    case 1: return "Approved";
    case 2: return "Review";
    case 3: return "Return";
    case 4: return "Approve";
    case 5: return "Rejected";
    case 9: return "Orphan";
    default: return {};
  }
}

// Reverse of GetWFString, without regard to case, and it also takes "reject" for 5. Any other
// text, an empty one included, gives -2, so the empty text GetWFString returns for an unlisted
// code does not map back to that code.
int TGeneralFunctions::GetWFInt(sv stat) {
  const std::string s = wyv::LowerCase(stat);
  if (s == "created") return 0;
  if (s == "approved") return 1;
  if (s == "review") return 2;
  if (s == "return") return 3;
  if (s == "approve") return 4;
  if (s == "rejected" || s == "reject") return 5;
  if (s == "orphan") return 9;
  return -2;
}

// Every mode but the first two becomes "c", so plmNone written here is read back by
// GetPickListMode as plmAnywhere.
std::string TGeneralFunctions::GetPickListModeValue(TPickListMode plMode) {
  switch (plMode) {
    case plmStartwith: return "s";
    case plmEndsWith: return "e";
    default: return "c";
  }
}

TPickListMode TGeneralFunctions::GetPickListMode(sv smode) {
  const std::string s = wyv::LowerCase(smode);
  if (s == "s") return plmStartwith;
  if (s == "e") return plmEndsWith;
  return plmAnywhere;
}

std::string TGeneralFunctions::GetPickListModeItem(sv smode) {
  switch (GetPickListMode(smode)) {
    case plmStartwith: return "Starts with";
    case plmEndsWith: return "Ends with";
    default: return "Contains";
  }
}

// Builds the LIKE pattern. A mode of plmNone defers first to the form's setting and then to the
// general one; if all are plmNone, the search is for text anywhere. For "ab" the results are
// "ab%", "%ab" or "%ab%".
std::string TGeneralFunctions::GetSearchValue(TPickListMode plmode, sv SrchVal) const {
  if (plmode == plmNone) plmode = FormLevelPickListMode;
  if (plmode == plmNone) plmode = PickListMode;
  switch (plmode) {
    case plmStartwith: return std::string(SrchVal) + "%";
    case plmEndsWith: return "%" + std::string(SrchVal);
    default: return "%" + std::string(SrchVal) + "%";
  }
}
