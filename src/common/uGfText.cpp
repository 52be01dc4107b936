// Text helpers of the session context: cuts, pads, counts and rewrites.
#include "common/uGeneralFunctions.h"
#include "common/uVlxText.h"

namespace {
using sv = std::string_view;
constexpr size_t npos = sv::npos;

// Pads and repeats take their counts from expressions and definitions; a
// result beyond this is refused instead of exhausting the process.
constexpr size_t kMaxBuiltText = size_t{64} << 20;

void CheckBuiltSize(size_t bytes) {
  if (bytes > kMaxBuiltText) throw EVlxError("Text too long: " + std::to_string(bytes) + " bytes");
}

std::string RemoveAll(sv s, char ch) {
  std::string r;
  r.reserve(s.size());
  for (char c : s)
    if (c != ch) r += c;
  return r;
}

std::string PadWith(sv S, int MaxLength, sv c, bool left) {
  const size_t len = wyv::Utf8Length(S);
  if (MaxLength <= 0 || len >= static_cast<size_t>(MaxLength) || c.empty()) return std::string(S);
  const size_t missing = static_cast<size_t>(MaxLength) - len;
  CheckBuiltSize(S.size() + missing * c.size());
  std::string r;
  r.reserve(S.size() + missing * c.size());
  if (!left) r.append(S);
  for (size_t i = 0; i < missing; ++i) r.append(c);
  if (left) r.append(S);
  return r;
}
}  // namespace

std::string TGeneralFunctions::GetNthString(sv SrcString, int StrPos) {
  return GetNthString(SrcString, StrPos, ',');
}

std::string TGeneralFunctions::GetNthString(sv SrcString, int StrPos, char Separator) {
  return std::string(wyv::NthField(SrcString, StrPos, sv(&Separator, 1)));
}

std::string TGeneralFunctions::GetNthString(sv SrcString, int StrPos, sv Separator) {
  return std::string(wyv::NthField(SrcString, StrPos, Separator));
}

std::string TGeneralFunctions::Pad(sv S, int MaxLength, char c) {
  return PadWith(S, MaxLength, sv(&c, 1), false);
}
std::string TGeneralFunctions::Pad(sv S, int MaxLength, sv c) {
  return PadWith(S, MaxLength, c.substr(0, wyv::Utf8Prefix(c, 1)), false);
}
std::string TGeneralFunctions::LeftPad(sv S, int MaxLength, char c) {
  return PadWith(S, MaxLength, sv(&c, 1), true);
}
std::string TGeneralFunctions::LeftPad(sv S, int MaxLength, sv c) {
  return PadWith(S, MaxLength, c.substr(0, wyv::Utf8Prefix(c, 1)), true);
}

std::string TGeneralFunctions::AddString(sv str, int RepeatTime) { return RepeatString(str, RepeatTime); }

std::string TGeneralFunctions::RepeatString(sv s, int n) {
  std::string r;
  if (n <= 0) return r;
  CheckBuiltSize(s.size() * static_cast<size_t>(n));
  r.reserve(s.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) r.append(s);
  return r;
}

std::string TGeneralFunctions::FindAndReplace(sv S, sv FindWhat, sv ReplaceWith) {
  if (FindWhat.empty()) return std::string(S);
  size_t p = S.find(FindWhat);
  if (p == npos) return std::string(S);
  std::string r;
  r.reserve(S.size() + (ReplaceWith.size() > FindWhat.size() ? 16 : 0));
  size_t from = 0;
  while (p != npos) {
    r.append(S.substr(from, p - from));
    r.append(ReplaceWith);
    from = p + FindWhat.size();
    p = S.find(FindWhat, from);
  }
  r.append(S.substr(from));
  return r;
}

std::string TGeneralFunctions::ReplaceStr(sv s, sv findstr, sv replstr) {
  std::string r(s);
  if (findstr.empty()) return r;
  // Searching again from the start lets a replacement join with the text
  // around it into a new match. When the inserted text holds the searched
  // text itself that would never end, so the search then goes on behind the
  // insertion; a step budget guards every other growing case.
  const bool selfContaining = replstr.find(findstr) != npos;
  size_t budget = s.size() * 4 + 64;
  size_t from = 0;
  for (size_t p = r.find(findstr); p != npos; p = r.find(findstr, from)) {
    r.replace(p, findstr.size(), replstr);
    if (selfContaining || budget == 0) from = p + replstr.size();
    // The text before p held no match; only its last findstr.size() - 1
    // characters can join the replacement into one, so the search from the
    // start resumes there.
    else --budget, from = p >= findstr.size() - 1 ? p - (findstr.size() - 1) : 0;
  }
  return r;
}

std::string TGeneralFunctions::RemoveSpecificChar(char ch, sv S) { return RemoveAll(S, ch); }
std::string TGeneralFunctions::RemoveAmpherSand(sv PString) { return RemoveAll(PString, '&'); }
std::string TGeneralFunctions::RemoveSlash(sv PString) { return RemoveAll(PString, '/'); }
std::string TGeneralFunctions::RemoveSpace(sv PString) { return RemoveAll(PString, ' '); }

std::string TGeneralFunctions::RemoveExtraSpaces(sv PString) {
  const sv t = wyv::TrimView(PString);
  std::string r;
  r.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == ' ' && !r.empty() && r.back() == ' ') continue;
    r += t[i];
  }
  return r;
}

std::string TGeneralFunctions::TrimToSingleSpace(sv s) { return RemoveExtraSpaces(s); }

int TGeneralFunctions::GetSeperatorCount(sv SrcStr, char Seperator) {
  int n = 0;
  for (char c : SrcStr) n += c == Seperator;
  return n;
}

int TGeneralFunctions::CountNumberOfComma(sv FieldValue) { return GetSeperatorCount(FieldValue, ','); }

int TGeneralFunctions::PosOfLastSeperator(sv Str, sv Seperator) {
  if (Seperator.empty() || wyv::Utf8Length(Seperator) != 1) return 0;
  const size_t p = Str.rfind(Seperator);
  if (p == npos) return 0;
  return static_cast<int>(wyv::Utf8Length(Str.substr(0, p))) + 1;
}

int TGeneralFunctions::SubStringOccurences(sv subString, sv sourceString, bool caseSensitive) {
  if (subString.empty()) return 0;
  std::string lsub, lsrc;
  if (!caseSensitive) {
    lsub = wyv::LowerCase(subString);
    lsrc = wyv::LowerCase(sourceString);
    subString = lsub;
    sourceString = lsrc;
  }
  int n = 0;
  for (size_t p = sourceString.find(subString); p != npos;
       p = sourceString.find(subString, p + subString.size()))
    ++n;
  return n;
}

std::string TGeneralFunctions::GetValueFromStringList(sv InputStr, sv ValSide) {
  const size_t p = InputStr.find('=');
  if (ValSide == "r")
    return std::string(wyv::TrimView(p == npos ? InputStr : InputStr.substr(p + 1)));
  if (ValSide == "l") return p == npos ? std::string() : std::string(wyv::TrimView(InputStr.substr(0, p)));
  return {};
}

TStringList TGeneralFunctions::SplitString(sv S, sv Delimiter) {
  TStringList list;
  // One character, which in UTF-8 may take several bytes ("§", "→").
  if (Delimiter.empty() || wyv::Utf8Length(Delimiter) != 1) {
    if (!S.empty()) list.Add(std::string(S));
    return list;
  }
  size_t items = 1;
  for (size_t p = S.find(Delimiter); p != npos; p = S.find(Delimiter, p + Delimiter.size())) ++items;
  list.Strings().reserve(items);
  size_t start = 0;
  for (size_t p = S.find(Delimiter); p != npos; p = S.find(Delimiter, start)) {
    list.Add(std::string(S.substr(start, p - start)));
    start = p + Delimiter.size();
  }
  if (start < S.size()) list.Add(std::string(S.substr(start)));
  return list;
}

std::string TGeneralFunctions::getValueBetweenCurlyBraces(sv dccaptionStr) {
  std::string result;
  sv work = dccaptionStr;
  for (;;) {
    const size_t open = work.find('{');
    const size_t close = work.find('}');
    if (open == npos || close == npos) break;
    const sv piece = close > open ? work.substr(open + 1, close - open - 1) : sv();
    if (result.empty()) {
      result.assign(piece);
    } else {
      result += ',';
      result.append(piece);
    }
    work.remove_prefix(close + 1);
  }
  return result;
}

std::string TGeneralFunctions::RemoveDynamicFilterCBraces(sv Input) {
  constexpr sv kOpen = "{dynamicfilter";
  std::string r(Input);
  for (size_t p = wyv::FindNoCase(r, kOpen); p != npos;) {
    const size_t close = r.find('}', p);
    // An unclosed block runs to the end of the text.
    r.erase(p, close == npos ? npos : close - p + 1);
    // The text before p held no block, but its tail may join what follows
    // the removed block into a new one.
    p = wyv::FindNoCase(r, kOpen, p >= kOpen.size() - 1 ? p - (kOpen.size() - 1) : 0);
  }
  return r;
}

std::string TGeneralFunctions::FormatXmlString(sv str) {
  std::string r;
  r.reserve(str.size() + 16);
  for (char ch : str) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '&': r += "&amp;"; break;
      case '\'': r += "&apos;"; break;
      case '"': r += "&quot;"; break;
      // Left raw, "<" breaks an attribute and both break element text.
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      default:
        // XML cannot carry control characters other than tab, LF and CR.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
        r += ch;
    }
  }
  return r;
}

std::string TGeneralFunctions::ReplaceSpecialChars(sv sVal) {
  std::string r;
  r.reserve(sVal.size());
  for (char ch : sVal) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c < 0x20)
      r += ch;
  }
  return r;
}
