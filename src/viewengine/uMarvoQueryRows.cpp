// The row loop: the merge of the report datasets, the filter, the column
// values, groups, subtotals, running and grand totals, pivot columns and
// durations. Per row the loop writes into the engine's reused value lists
// and into evaluator slots found once per column.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <limits>

#include "common/uVlxConvert.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "metadata/uVxProvider.h"
#include "viewengine/uMarvoQuery.h"

namespace {

// A missing child reads as an empty text, because pugixml hands back a null node whose text is "".
// Callers compare the result without testing for the element first.
std::string ChildText(pugi::xml_node n, const char* name) { return n.child(name).text().as_string(); }

// The number of a text the engine wrote itself ("-12.50"), or NaN. A plain
// decimal of at most 15 digits is its digits as an integer over a power of
// ten: both exact, so their quotient is the correctly rounded number, the
// one a full parse gives.
double FastNumber(std::string_view t, char sep) {
  // Sixteen entries, 1e0 to 1e15. The digit limit of 15 tested after the loop keeps the number of
  // decimals within this table.
  static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (sep == '.' && !t.empty()) {
    // The index also serves as the sign: start is 1 when the text opens with a minus, and the
    // result is negated on that ground at the end.
    std::size_t i = t[0] == '-' ? 1 : 0;
    const std::size_t start = i;
    std::uint64_t m = 0;
    // digits counts both sides of the point. frac stays -1 until a point is met and then counts
    // the decimals, so a second point ends the scan.
    int digits = 0, frac = -1;
    for (; i < t.size(); ++i) {
      const char ch = t[i];
      if (ch >= '0' && ch <= '9') {
        // A very long run of digits wraps m around, which is defined for an unsigned type and
        // harmless here: such a text has more than 15 digits and is not taken from m.
        m = m * 10 + static_cast<std::uint64_t>(ch - '0');
        ++digits;
        if (frac >= 0) ++frac;
      } else if (ch == '.' && frac < 0 && i > start) {
        frac = 0;
      } else {
        break;
      }
    }
    // "-12.50" arrives with m = 1250, digits = 4 and frac = 2, so the result is -(1250 / 100) =
    // -12.5. A text that stopped the scan early, such as "1e5" or ".5", goes on to the full parse
    // below.
    if (i == t.size() && digits > 0 && digits <= 15) {
      const double v = static_cast<double>(m) / kPow10[frac < 0 ? 0 : frac];
      return start ? -v : v;
    }
  }
  double d = 0;
  if (sep == '.' && !t.empty()) {
    // from_chars stops quietly at the first character it can't use, so the end pointer is compared
    // as well; "12abc" must not pass as 12.
    auto r = std::from_chars(t.data(), t.data() + t.size(), d);
    if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return d;
  }
  // The last attempt, and the sole one when the separator is not a point. NaN tells the caller
  // that the text is no number, which a 0 could not do.
  if (wyv::TryStrToFloat(t, d, sep)) return d;
  return std::numeric_limits<double>::quiet_NaN();
}

// Empty or blanks only, without a call for the usual short number.
bool Blank(const std::string& s) {
  // A first byte above the blank settles the answer at once. Only a text that opens with a blank
  // or control character pays for the trim.
  return s.empty() || (static_cast<unsigned char>(s.front()) <= ' ' && wyv::TrimView(s).empty());
}

}  // namespace

// ------------------------------------------------------------------ numbers

double TMarvoQuery::Num(std::string_view s) const {
  std::string_view t = wyv::TrimView(s);
  // A blank text counts as 0, so empty cells can be summed. Other text that is no number ends in
  // StrToFloat below, and callers that must survive bad data wrap the call in a try block.
  if (t.empty()) return 0;
  auto& g = gf();
  char sep = g.ShortDateFormat.DecimalSeparator;
  double d = 0;
  if (wyv::TryStrToFloat(t, d, sep)) return d;
  // The separators are removed only after the plain reading failed and one was found, so the usual
  // ungrouped number is read without building a new string.
  if (t.find(g.ShortDateFormat.ThousandSeparator) != std::string_view::npos)
    return wyv::StrToFloat(g.RemoveCommas(t), sep);
  return wyv::StrToFloat(t, sep);
}

std::string TMarvoQuery::NumText(double v) const { return wyv::FloatToStr(v, gf().ShortDateFormat.DecimalSeparator); }

// A plain decimal text ("-12", "3.5") with no more than `decimals`
// decimals, padded with zeros to exactly that many: the fixed text without
// reading the number. False for any other form (the caller formats it).
int TMarvoQuery::PlainDecimals(std::string_view v, int decimals, char sep, double* value) {
  // The result is a code: -1 means the text is no plain decimal, -2 a whole number that still
  // needs the separator and its zeros, and any other value is the count of decimals present.
  // *value is written only when the result is not -1.
  const std::size_t n = v.size();
  if (n == 0 || n > 24) return -1;
  const char* p = v.data();
  const char* const end = p + n;
  const bool neg = *p == '-';
  if (neg) ++p;
  const char* const intStart = p;
  std::uint64_t m = 0;
  // The difference is held unsigned, so a character below '0' becomes a huge number and the single
  // test "< 10" rejects it together with those above '9'.
  for (unsigned d; p < end && (d = static_cast<unsigned char>(*p) - '0') < 10; ++p) m = m * 10 + d;
  const std::size_t intDigits = static_cast<std::size_t>(p - intStart);
  // Leading zeros are refused because a formatted number would not carry them: "007" must go
  // through the formatter, while a single "0" is fine.
  if (intDigits == 0 || intDigits > 15 || (intDigits > 1 && *intStart == '0')) return -1;
  if (neg && intDigits == 1 && *intStart == '0') return -1;  // "-0..." keeps the formatter's sign rule
  std::size_t frac = 0;
  const bool hasSep = p < end;
  if (hasSep) {
    if (*p++ != sep) return -1;
    const char* const f0 = p;
    // At most 16 decimals are read. Whatever is left over, further digits or a stray character,
    // fails the end test that follows.
    for (unsigned d; p < end && p - f0 < 16 && (d = static_cast<unsigned char>(*p) - '0') < 10; ++p) m = m * 10 + d;
    if (p != end) return -1;
    frac = static_cast<std::size_t>(p - f0);
    if (frac == 0) return -1;
  }
  // More decimals than wanted call for rounding, which padding can't do: "3.456" with 2 decimals
  // is left to the caller. The sum of 15 digits is also what keeps the division below exact.
  if (intDigits + frac > 15 || static_cast<int>(frac) > decimals) return -1;
  if (value) {
    // At most 15 digits: the digits and the power of ten are exact, so
    // their quotient is the correctly rounded number of the text.
    static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double d = static_cast<double>(m) / kPow10[frac];
    *value = neg ? -d : d;
  }
  // With 2 decimals wanted, "3.5" gives 1 and "12" gives -2. With 0 wanted, "12" gives 0, which
  // already equals the wanted count.
  return hasSep ? static_cast<int>(frac) : (decimals > 0 ? -2 : 0);
}

bool TMarvoQuery::PadFixed(std::string& v, int decimals, char sep, double* value) {
  // Works on the text in place: for 2 decimals "3.5" becomes "3.50", "12" becomes "12.00" and
  // "7.25" stays. On a false return neither the text nor *value has been touched, so the caller
  // can start afresh from v.
  const int frac = PlainDecimals(v, decimals, sep, value);
  if (frac == -1) return false;
  if (frac == decimals) return true;
  if (frac == -2) {
    v += sep;
    v.append(static_cast<std::size_t>(decimals), '0');
  } else {
    // The difference is above zero here: PlainDecimals refuses more decimals than wanted, and the
    // equal case has already returned.
    v.append(static_cast<std::size_t>(decimals - frac), '0');
  }
  return true;
}

void TMarvoQuery::FixedNumber(const TColData& c, std::string& v) const {
  double d = 0;
  // Tries the cheap padding first. What it refuses, for instance a text with too many decimals,
  // surrounding blanks or leading zeros, is parsed and formatted below.
  if (c.decimals >= 0 && c.decimals <= 15 && PadFixed(v, c.decimals, gf().ShortDateFormat.DecimalSeparator)) return;
  std::string_view t = wyv::TrimView(v);
  // A blank cell of a number column is formatted as zero, "0.00" with 2 decimals.
  if (t.empty()) {
    d = 0;
  } else if (!wyv::TryStrToFloat(t, d, gf().ShortDateFormat.DecimalSeparator)) {
    return;  // not a number: the text stays as read
  }
  // The count of decimals is held between 0 and 30 before it reaches the formatter, and a negative
  // setting counts as none.
  v = wyv::FloatToStrFixed(d, c.decimals < 0 ? 0 : (c.decimals > 30 ? 30 : c.decimals),
                           gf().ShortDateFormat.DecimalSeparator);
}

// ------------------------------------------------------------------ column value lists

void TMarvoQuery::InitColValues(TStringList& list) {
  // The values are appended, not assigned. Entry i must belong to column i, so a list that is used
  // again has to be cleared before this call.
  list.Strings().reserve(list.Strings().size() + Cols.size());
  for (auto& c : Cols) list.Add(c->datatype == "n" ? "0" : "");
}

void TMarvoQuery::ResetColValues(TStringList& list, bool zeroNumeric) {
  // Only the entries that both the list and Cols have are touched, so a list shorter than the
  // columns is no error. Without zeroNumeric the number columns become empty too, not "0".
  int n = std::min(list.Count(), static_cast<int>(Cols.size()));
  for (int i = 0; i < n; ++i) {
    if (zeroNumeric && Cols[static_cast<size_t>(i)]->datatype == "n")
      list[i] = "0";
    else
      list[i].clear();
  }
}

void TMarvoQuery::CopyNewToOldValues() {
  // Every column of a plain or group row is written anew before it is read
  // again, so the lists trade their texts; a pivot row builds on its values.
  if (pivot < 0 && NewValues.Count() == OldValues.Count()) {
    // After the swap OldValues holds the row just finished and NewValues the texts of the row
    // before it, whose buffers the next row overwrites. newNum_ is not swapped and would now
    // describe the wrong list, so its flag is dropped.
    std::swap(NewValues.Strings(), OldValues.Strings());
    if (newNumValid_) newNumValid_ = false;
    return;
  }
  // The pivot path copies, and lengthens OldValues when NewValues has gained columns in the
  // meantime.
  int n = std::min(NewValues.Count(), OldValues.Count());
  for (int i = 0; i < n; ++i) OldValues[i] = NewValues[i];
  for (int i = n; i < NewValues.Count(); ++i) OldValues.Add(NewValues[i]);
}

int TMarvoQuery::GetColNo(std::string_view name) {
  // Returns the column's number counted from 1, or -1, and never 0, so callers subtract 1 to index
  // Cols or a value list. ColNames is searched in lower case.
  int k = ColNames.IndexOf(wyv::LowerCase(name));
  if (k >= 0) return k + 1;
  // A name that is no column may be a variable of the parent whose value names one. The name is
  // followed one step, not further.
  if (ParentParser) {
    std::string v = ParentParser->GetVarValue(name);
    if (!v.empty()) {
      k = ColNames.IndexOf(wyv::LowerCase(v));
      if (k >= 0) return k + 1;
    }
  }
  return -1;
}

pColData TMarvoQuery::GetColData(std::string_view name) {
  // Compares with exact case, unlike GetColNo. The record stays owned by Cols: the pointer
  // survives added columns, but not the removal of its own column in ResetPivotCols.
  for (auto& c : Cols)
    if (c->columnname == name) return c.get();
  return nullptr;
}

std::string TMarvoQuery::GetParentVarValue(const std::string& name) {
  // An unset or empty variable gives back the name itself, so the caller has a text to show unless
  // the name is empty too.
  if (ParentParser) {
    std::string v = ParentParser->GetVarValue(name);
    if (!v.empty()) return v;
  }
  return name;
}

std::string TMarvoQuery::FormatValue(const std::string& value, int Declen, bool ApplyCommas) {
  if (value.empty()) return {};
  auto& g = gf();
  std::string s = g.RemoveCommas(value);
  double d = 0;
  // A text that is no number is logged and returned without its grouping separators, not raised as
  // an error.
  if (!wyv::TryStrToFloat(s, d, g.ShortDateFormat.DecimalSeparator)) {
    LogErr("FormatValue - '" + s + "' is not a valid floating point value");
    return s;
  }
  std::size_t p = g.LocDecimalSeparator.empty() ? std::string::npos : s.find(g.LocDecimalSeparator);
  if (p == std::string::npos) {
    if (Declen > 0) s += g.LocDecimalSeparator + std::string(static_cast<size_t>(Declen), '0');
  } else if (Declen > 0) {
    // Decimals are padded and then cut, not rounded: "12.345" with Declen 2 becomes "12.34" and
    // "12.3" becomes "12.30". A Declen of 0 or less leaves the decimals as they are.
    s += std::string(21, '0');
    s.resize(std::min(s.size(), p + 1 + static_cast<size_t>(Declen)));
  }
  if (ApplyCommas) s = g.InsertSeparator(s);
  return s;
}

std::string TMarvoQuery::RePlaceCaption(const std::string& Heading, const std::string& Caption) {
  if (build) return Caption;
  // Splits the caption around its first placeholder: "Total {region} only" gives the prefix "Total
  // ", the inner name "region" and the suffix " only". Without a brace the whole caption, at most
  // 100 characters of it, becomes the suffix.
  std::size_t a = Caption.find('{'), b = Caption.find('}');
  std::string prefix, suffix, inner;
  if (a == std::string::npos && b == std::string::npos) {
    suffix = Caption.substr(0, 100);
  } else {
    if (a != std::string::npos) prefix = Caption.substr(0, a);
    if (b != std::string::npos) suffix = Caption.substr(b + 1, 100);
    std::size_t from = a == std::string::npos ? 0 : a + 1;
    if (b != std::string::npos && b >= from) inner = Caption.substr(from, b - from);
  }
  // A footer belongs to the group that just ended, whose row is in OldValues, and a header to the
  // group that begins, whose row is in NewValues. Other headings, and names that are no column,
  // are evaluated as an expression.
  int c = inner.empty() ? -1 : GetColNo(inner);
  std::string value;
  if (Heading == "footercaption" && c > 0 && c <= OldValues.Count())
    value = wyv::Trim(OldValues[c - 1]);
  else if (Heading == "headercaption" && c > 0 && c <= NewValues.Count())
    value = wyv::Trim(NewValues[c - 1]);
  else if (!wyv::TrimView(inner).empty()) {
    parser->Evaluate(inner);
    value = wyv::Trim(parser->Value);
  }
  // The word "factor" replaces whatever was found above: a Factor of 1000 gives " in 1000's", and
  // 1 or less gives " in Actuals".
  if (wyv::SameText(inner, "factor"))
    value = Factor <= 1 ? " in Actuals" : " in " + std::to_string(Factor) + "'s";
  std::string result = (!prefix.empty() || !suffix.empty()) ? prefix + " " + value + " " + suffix : value;
  // The suffix may hold further placeholders, so the result is run through again, one pair of
  // braces per pass. The comparison with Caption ends it when a pass changed nothing.
  if (result.find('{') != std::string::npos && result != Caption) result = RePlaceCaption(Heading, result);
  if (result.empty() && Heading == "columncaption") result = GetParentVarValue(inner);
  return result;
}

// ------------------------------------------------------------------ datasets

bool TMarvoQuery::IsExhausted(int i) const { return QueryList[static_cast<size_t>(i)]->CDS.Eof(); }

// The relation keys compare as the database sorted them: keys of number
// columns as numbers, every other key as text by code units (lower-cased
// unless the view asks for an exact check), so "01" and "1" stay apart.
static int CompareKeys(const std::string& a, const std::string& b, bool exact, bool numbers) {
  double x = 0, y = 0;
  // As numbers 9 comes before 10, as text it comes after. An empty or unreadable key on either
  // side drops to the text comparison, where an empty key sorts first.
  if (numbers && !a.empty() && !b.empty() && wyv::TryStrToFloat(a, x) && wyv::TryStrToFloat(b, y))
    return x < y ? -1 : (x > y ? 1 : 0);
  if (exact) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  std::string la = wyv::LowerCase(a), lb = wyv::LowerCase(b);
  return la.compare(lb) < 0 ? -1 : (la == lb ? 0 : 1);
}

void TMarvoQuery::SetValidQueries() {
  // Marks with 'T' the queries whose current record carries the smallest key; together they form
  // the next row. For current keys 3, 2 and 2 the marks go from "T" to "FT" to "FTT". This works
  // only while each dataset is sorted by its key.
  int n = static_cast<int>(QueryList.size());
  if (static_cast<int>(validquerystr.size()) < n) validquerystr.resize(static_cast<size_t>(n), 'F');
  if (n == 0) return;
  bool numeric = false;  // the type of the key read last
  auto key = [&](int i) {
    // Query i has its own key field, named by entry i of RelationFields. A field that isn't found
    // gives an empty key.
    TXField* f = QueryList[static_cast<size_t>(i)]->CDS.FindField(wyv::Trim(RelationFields[i]));
    numeric = f && wyv::IsNumericFieldType(f->DataType);
    return f ? f->AsString() : std::string();
  };
  std::string ref;
  bool refNumeric = false;
  bool taken = false;
  if (IsExhausted(0)) {
    validquerystr[0] = 'F';
  } else {
    validquerystr[0] = 'T';
    ref = key(0);
    refNumeric = numeric;
    taken = true;
  }
  for (int i = 1; i < n; ++i) {
    // An ended query is passed over without touching its mark. AdvanceQueries set that mark to 'F'
    // when the query ran past its last record.
    if (IsExhausted(i)) continue;
    std::string k = key(i);
    // Until a key has been taken the comparison counts as smaller, so the first query that still
    // has a record becomes the reference. Keys compare as numbers only when both fields are of a
    // number type.
    int cmp = taken ? CompareKeys(k, ref, AbsCheck, numeric && refNumeric) : -1;
    if (cmp < 0) {
      // A smaller key disqualifies the earlier queries, including those that were tied for the old
      // minimum.
      for (int j = 0; j < i; ++j) validquerystr[static_cast<size_t>(j)] = 'F';
      ref = k;
      refNumeric = numeric;
      taken = true;
      validquerystr[static_cast<size_t>(i)] = 'T';
    } else if (cmp > 0) {
      validquerystr[static_cast<size_t>(i)] = 'F';
    } else {
      validquerystr[static_cast<size_t>(i)] = 'T';
    }
  }
}

void TMarvoQuery::NextRecord(TXDS& ds) { ds.CDS.Next(); }

bool TMarvoQuery::AdvanceQueries() {
  if (!RelationFields.Empty() && !wyv::TrimView(RelationFields[0]).empty()) {
    // Only the queries that supplied the finished row move on. One with a larger key keeps its
    // record until its key is the smallest. The marks must still be those of the finished row
    // here, so SetValidQueries is called after the loop.
    for (size_t i = 0; i < QueryList.size(); ++i)
      if (validquerystr[i] == 'T') {
        NextRecord(*QueryList[i]);
        if (IsExhausted(static_cast<int>(i))) validquerystr[i] = 'F';
      }
    SetValidQueries();
    Endoffile = validquerystr.find('T') == std::string::npos;
  } else {
    // Without a relation field the first query alone drives the rows.
    NextRecord(*QueryList[0]);
    Endoffile = IsExhausted(0);
  }
  // The number is raised even when the data has just ended, so after the loop DbRow is one past
  // the last record read.
  ++DbRow;
  parser->SetVarNumber(dbrowVar_, DbRow);
  return Endoffile;
}

void TMarvoQuery::AdvanceRow(int n) {
  // The grid itself grows only when it is the target and not viewed directly; ActiveRow moves in
  // any case and counts output rows, while DbRow counts source records.
  if (fStringGrid && !DirectView && Family == TWriterFamily::Grid) fStringGrid->SetRowCount(fStringGrid->RowCount() + n);
  ActiveRow += n;
  parser->SetVarNumber(dbrowVar_, DbRow);
}

// ------------------------------------------------------------------ the loop

void TMarvoQuery::FindColumnFields() {
  // Works out per column what would otherwise be decided for each cell. The result depends on
  // Cols, TotCols, the number format and the open datasets, so it has to be rebuilt after a change
  // to them.
  colFast_.resize(Cols.size());
  cellFixed_.assign(Cols.size(), 0);
  // The session's number format leaves a plain fixed text as it is: one
  // decimal separator, and no thousands separator such a text could hold.
  const auto& g = gf();
  const char sep = g.ShortDateFormat.DecimalSeparator;
  const std::string& ts = g.LocThousandSeparator;
  const bool plainFormat = g.LocDecimalSeparator.size() == 1 && g.LocDecimalSeparator[0] == sep &&
                           (ts.empty() || ts.find_first_not_of("0123456789-") != std::string::npos) &&
                           ts.find(sep) == std::string::npos;
  for (size_t i = 0; i < Cols.size(); ++i) {
    const TColData& c = *Cols[i];
    ColFast& f = colFast_[i];
    f.numeric = c.datatype == "n";
    f.numLetter = c.datatype.size() == 1 && wyv::AsciiLowerChar(c.datatype[0]) == 'n';
    f.date = c.datatype == "d";
    f.appDesc = c.columnname == "app_desc";
    f.textListOnly = TextListOnly(c);
    f.timeSum = c.calculatetime == "t";
    f.plainCell = plainFormat && !c.applycomma && !c.ZeroOff && !c.SetFactor && c.decimals >= 0 && c.decimals <= 15 &&
                  c.displayexprn < 0;
    f.key.clear();
    wyv::AppendJsonString(f.key, c.columnname);
    f.key.push_back(':');
    f.lname = wyv::LowerCase(c.columnname);
    // QIndex counts from 1. A column with an index outside the query list, or a field its dataset
    // lacks, keeps a negative number, and ColumnValueInto then leaves the cell empty.
    f.field = -1;
    if (c.QIndex >= 1 && c.QIndex <= static_cast<int>(QueryList.size()))
      f.field = QueryList[static_cast<size_t>(c.QIndex - 1)]->CDS.FieldIndex(c.columnname);
  }
  PlanTextTemplate();
  totColNos_.clear();
  for (const auto& t : TotCols) {
    int k = 0;
    // An entry that is no number becomes 0 instead of being left out. CheckSubTotalBreak skips
    // values below 1, and it compares the two list sizes to see whether the plan is out of date.
    totColNos_.push_back(wyv::TryStrToInt(t, k) ? k : 0);
  }
}

void TMarvoQuery::CopyToGrid() {
  if (QueryList.empty()) return;
  auto& g = gf();
  rowTrace_ = g.DoDebug.Active() || g.DoDebug.writelog;
  parser->valuestock.InitStock();
  NoAppend = wyv::UpperCase(parser->GetVarValue("noappend"));
  CopyTablesAtLoad = wyv::UpperCase(parser->GetVarValue("CopyTableName"));
  WkidFound = HasWkidColumn();
  CopyRecordId(CopyTablesAtLoad);
  Groupvalue.clear();
  // The index of the last level, not a count: -1 means no subtotals, and loops over the levels run
  // up to and including it.
  Subtotalscnt = static_cast<int>(XTotals.size()) - 1;
  OldValues.Clear();
  NewValues.Clear();
  // With chkgrandtotal set the grand totals of an earlier run are kept, and RowLoop doesn't add to
  // them either.
  if (!chkgrandtotal) Grandtotals.Clear();
  InitColValues(OldValues);
  InitColValues(NewValues);
  if (!chkgrandtotal) InitColValues(Grandtotals);
  ResetGroupTotals();
  // The lists were just written as texts, so the numbers kept beside them are out of date. With
  // these flags down SyncTotalNumbers reads them afresh at the first row.
  totTextDirty_ = false;
  totNumValid_ = false;
  newNumValid_ = false;
  filterreccount = 0;
  GroupQuery = !wyv::TrimView(ChildText(XMaster, "a7")).empty();
  // Has to come before RestoreSubTotals, since it replaces the level lists with fresh zero lists.
  InitTotalsList();
  if (firsttime == "yes") RestoreSubTotals();
  // A later page of a view paged by the database doesn't restart DbRow at 1. Pivot views, runs
  // with a purpose and the first page do.
  if (!purpose.empty() || pivot >= 0 || g.pagination_pageno < 2 || !g.IViewSQLPagination)
    DbRow = 1;
  else
    RestoreSubTotals();
  Endoffile = false;
  if (!RelationFields.Empty() && !wyv::TrimView(RelationFields[0]).empty()) {
    SetValidQueries();
  } else {
    if (validquerystr.empty()) validquerystr = "F";
    // Without a relation field the first mark alone says whether there is a row to show.
    validquerystr[0] = IsExhausted(0) ? 'F' : 'T';
  }
  Endoffile = validquerystr.find('T') == std::string::npos;
  dbrowVar_ = parser->RegisterVar("DBRow", "n", std::to_string(DbRow));
  parser->RegisterVar("Op_StockQty", "n", "0");
  parser->RegisterVar("Op_StockValue", "n", "0");
  // A direct print stops here with totals, marks and variables prepared, and the row loop is not
  // entered.
  if (DirectPrint) return;
  colFast_.clear();
  FindColumnFields();
  StartRows();
  RowLoop(false);
}

// The rows from the current record on, and the end of the run when the data
// ends. A continuation (CopyToGridCont) takes at most 100 valid rows, adds
// no "row" pair, completes the XML head whatever the mode, and leaves the
// group heading off an HTML page.
void TMarvoQuery::RowLoop(bool cont) {
  auto& g = gf();
  int shown = 0;
  lineSpace_ = -1;
  // Asked once per run and held as 0 or 1. The guard object below sets it back to -1 on each way
  // out, an exception included.
  lineSpace_ = LineSpace() ? 1 : 0;
  struct RunEnds {
    signed char& flag;
    ~RunEnds() { flag = -1; }
  } runEnds{lineSpace_};
  while (!Endoffile) {
    // Counts shown rows, not records read: rows the filter rejects don't use up the 100.
    if (cont && shown >= 100) break;
    // A trace that has reached its size stops; its row lines are not built.
    rowTrace_ = g.DoDebug.Active() || g.DoDebug.writelog;
    if (rowTrace_ || cont) Trace("Row " + std::to_string(DbRow));
    // The first run of an unpaged PerfIview stops after 100 matching rows with Endoffile still
    // false, and CopyToGridCont goes on from that record.
    if (!cont && g.PerfIview && pagesize == 0 && filterreccount >= 100) break;
    // Fills NewValues from the current record and then sets ValidRowFlag. A rejected row is not
    // copied to OldValues, so group breaks and running totals compare with the last row that was
    // shown.
    EvaluateFilter();
    if (ValidRowFlag) {
      ++shown;
      // Must precede CheckSubTotalBreak, which clears FirstFlag. A pivot row has already printed
      // its heading inside ProcessPivotRow.
      if (FirstFlag) Writers.CallPrintFirstHeading();
      if (pivot < 0) {
        // Closes the finished group before this row is added to any total; in the other order the
        // old group's footer would include the new group's first row.
        CheckSubTotalBreak();
        if (!chkgrandtotal) UpdateGrandTotal();
      }
      // Several pivot records build one output row, so a new row is opened only when a key changed
      // or none has been opened yet.
      if (pivot < 0 || pivotchanged || ActiveRow == rfixedrow - 1) AdvanceRow(1);
      VActiveRow = ActiveRow;
      // Runs before the writers so that the row which opens a new group shows the restarted
      // running value.
      if (!RunningTotals.Empty() && SubTotalPrinted) UpdateRunningTotals();
      Writers.CallCopyNewValues();
      if (pivot < 0) UpdateTotals();
      // Comes last because the running totals and UpdateTotals still need the previous row in
      // OldValues.
      CopyNewToOldValues();
    }
    // FillGroupData has already read up to the first record of the next group. A further step here
    // would lose that record.
    if (!GroupQuery) AdvanceQueries();
  }
  if (!cont && (g.MobileWSFlag || ShowAsJsonForWeb) && JsonData && JsonArray) JsonData->Set("row", JsonArray);
  ResetColValues(NewValues, true);
  // The loop stopped at its limit, so the last footers, the grand total and the head row wait for
  // the continuation that reaches the end of the data.
  if (!Endoffile) {
    FlushFinalRows(true);
    return;
  }
  CheckLastTotal();
  if (Family == TWriterFamily::Html) MoveHtmlRow();
  // Page 3 of 50 rows reaches 150, which covers a total of 120, so it is the last page; page 2
  // reaches 100 and is not. The product is formed as long long so that large page numbers can't
  // overflow an int.
  bool lastPage = pivot >= 0 || !g.IViewSQLPagination ||
                  static_cast<long long>(g.pagination_pageno) * g.pagination_pagesize >= g.pagination_totalrows ||
                  g.pagination_pagesize < 1;
  if (lastPage && wyv::LowerCase(ChildText(XMaster, "a11")) == "true" && ActiveRow > 0) {
    AdvanceRow(1);
    // The grand totals may exist only as numbers at this point; this writes them into their texts
    // for the writers.
    MaterializeTotals();
    Writers.CallDisplayGrandTotal();
  }
  if (Family == TWriterFamily::Grid) PlaceGridAtLevel();
  UpdatePageSkip();
  if (cont || (!fStringGrid && !ShowAsHtml)) {
    if (g.MobileWSFlag && !cont)
      CompleteHeadRowJSON();
    else if (!SmartView)
      CompleteHeadRowXML();
    else if (cont || !ShowAsJsonForWeb)
      CompleteHeadRowSmartView();
    else if (firsttime == "yes" && structxml.empty())
      CompleteHeadRowJSONforWeb();
  }
  if (purpose.empty() && pivot < 0 && g.pagination_pageno != 0 && g.IViewSQLPagination) {
    StoreSubTotals();
    if (fStringGrid)
      fStringGrid->MoveTo(std::clamp(FirstVisibleColNo, 0, fStringGrid->ColCount() - 1),
                          std::min(rfixedrow, fStringGrid->RowCount() - 1));
  }
  if (Family == TWriterFamily::Html) FinishHtmlPage(!cont);
  FlushFinalRows(true);
}

void TMarvoQuery::CopyToGridCont() {
  Trace("Copying result to grid in CopyToGridCont");
  // With all rows delivered the call only puts the page size back, unless org_pagesize is -1, and
  // adds nothing.
  if (Endoffile) {
    if (org_pagesize != -1) gf().pagination_pagesize = org_pagesize;
    return;
  }
  if (QueryList.empty()) return;
  const auto start = std::chrono::steady_clock::now();
  RowLoop(true);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  Trace("Time elapsed = " + std::to_string(ms.count()));
}

void TMarvoQuery::EvaluateFilter() {
  // The kept numbers and the plain-text marks belong to the previous row. They are dropped first,
  // so that a group or pivot row can't pick them up.
  newNumValid_ = false;
  std::fill(cellFixed_.begin(), cellFixed_.end(), 0);
  if (GroupQuery)
    FillGroupData();
  else if (pivot < 0)
    EvaluateColumnValues();
  else
    ProcessPivotRow();
  ValidRowFlag = true;
  // Counts evaluated rows, rejected ones included, because HiddenRows names rows by this number.
  ++RecordNo;
  // One filter applies per row, in this order: the hidden rows, then the dynamic filter, then the
  // prepared expression. With hidden rows present the other two are not looked at.
  if (HiddenRows && !HiddenRows->Empty()) {
    if (HiddenRows->IndexOf(std::to_string(RecordNo)) >= 0)
      ValidRowFlag = false;
    else
      ++filterreccount;
  } else if (!DynamicFilterExprn.empty()) {
    // The evaluator holds lower-cased column values when MatchCase is off, so texts inside the
    // filter must be lower case as well or they would not match.
    if (!MatchCase) wyv::LowerCaseInPlace(DynamicFilterExprn);
    parser->Evaluate(DynamicFilterExprn);
    // The dynamic filter has to answer "t" to keep the row. The prepared filter below is more
    // lenient and rejects only on "f", so an empty answer keeps the row there.
    if (wyv::LowerCase(parser->Value) == "t")
      ++filterreccount;
    else
      ValidRowFlag = false;
  } else if (FilterExprn < 0) {
    ++filterreccount;
  } else {
    if (rowTrace_) Trace("Evaluating filter expression");
    parser->EvalPrepared(FilterExprn);
    const std::string& v = parser->Value;
    if (v.size() == 1 && (v[0] == 'F' || v[0] == 'f'))
      ValidRowFlag = false;
    else
      ++filterreccount;
  }
}

// ------------------------------------------------------------------ column values

void TMarvoQuery::EvaluateColumnValues() {
  // Runs before any column of this row is stored, so the column variables still hold what the
  // previous row left.
  DoEvalExprSet("beforeprintrow", "");
  if (rowTrace_) Trace("Evaluating column values");
  auto& g = gf();
  if (newNum_.size() != Cols.size()) newNum_.assign(Cols.size(), 0);
  for (size_t i = 0; i < Cols.size(); ++i) {
    TColData& c = *Cols[i];
    // The column at hand. EvaluateExpression takes no column argument and looks here to see
    // whether it deals with a duration.
    ColData = &c;
    std::string& v = NewValues[static_cast<int>(i)];
    ColumnValueInto(static_cast<int>(i) + 1, v);
    if (c.encrypted) {
      // Decrypting replaces the text that ColumnValueInto had judged, padded and turned into a
      // number, so the mark, the number and the variable are all set again from the plain text.
      cellFixed_[i] = 0;
      v = g.DecryptFldValue(v, c.datatype);
      newNum_[i] = c.datatype == "n" ? FastNumber(wyv::TrimView(v), g.ShortDateFormat.DecimalSeparator)
                                     : std::numeric_limits<double>::quiet_NaN();
      parser->SetVarValue(c.VIndex, c.datatype, v);
    }
    if (!MatchCase) {
      // The evaluator alone gets the lower-cased text, and expressions of later columns see it
      // too. NewValues keeps the original case for output.
      scratch_ = wyv::LowerCase(v);
      parser->SetVarValue(c.VIndex, c.datatype, scratch_);
    }
    if (rowTrace_) Trace(c.columnname + " = " + wyv::MaskValue(c.columnname, v));
  }
  // Raised only after the last column is read. Group and pivot rows never raise it, so RowNumber
  // reads their numbers from the texts.
  newNumValid_ = true;
}

std::string TMarvoQuery::ColumnValue(int i) {
  // Evaluates into a text of its own, so NewValues stays as it is and the cell isn't marked as
  // plain fixed text. The evaluator's variable is set all the same.
  std::string out;
  ColumnValueInto(i, out);
  return out;
}

bool TMarvoQuery::ReadsAsDateTime(std::string_view v) const {
  TDateTime d;
  return wyv::TryStrToDateTime(v, d, gf().ShortDateFormat);
}

void TMarvoQuery::ColumnValueInto(int i, std::string& out) {
  TColData& c = *Cols[static_cast<size_t>(i - 1)];
  ColData = &c;
  DoEvalExprSet("beforeprintcol", c.columnname);
  const ColFast& fast = Fast(static_cast<size_t>(i - 1));
  // A column with both a dataset and an expression takes its value from the dataset; the
  // expression then acts as a condition further down.
  bool query = c.exprid < 0 || !c.QuerySQLName.empty();
  if (query) {
    out.clear();
    // The field test comes first and guards the index: a column with a bad QIndex has no field. In
    // a merged row a query marked 'F' holds a record of a later key, so its columns stay empty.
    if (fast.field >= 0 && validquerystr[static_cast<size_t>(c.QIndex - 1)] != 'F')
      out.append(QueryList[static_cast<size_t>(c.QIndex - 1)]->CDS.FieldView(fast.field));
  } else if (c.ComputePost) {
    out.clear();
  } else {
    if (rowTrace_) Trace(c.columnname + " - evaluating expression");
    if (calculatetime && c.exprid == 99999)
      out = EvaluateTimeExpression(c.Expr);
    else if (c.exprid >= 0 && parser->EvalPrepared(c.exprid))
      out.assign(parser->Value);  // the cell keeps its capacity from row to row
    else
      out.clear();
  }
  // The number of a plain decimal cell, read while it is padded.
  double known = std::numeric_limits<double>::quiet_NaN();
  if (!c.ComputePost || query) {
    if (fast.numLetter) {
      // For "3.5" with 2 decimals the cell becomes "3.50" and known becomes 3.5 in one pass. If
      // FixedNumber has to do the work, known stays NaN and the number is read from the finished
      // text below.
      const char sep = gf().ShortDateFormat.DecimalSeparator;
      if (!(sep == '.' && c.decimals >= 0 && c.decimals <= 15 && PadFixed(out, c.decimals, sep, &known)))
        FixedNumber(c, out);
    }
  }
  // A date that the session's format can't read is tried as ISO text and then by the rule for the
  // database type. If both fail the text stays as it came and the row goes on.
  if (fast.date && !wyv::TrimView(out).empty() && !ReadsAsDateTime(out)) {
    TDateTime dt;
    if (wyv::TryIsoToDateTime(wyv::TrimView(out), dt)) {
      out = wyv::DateTimeToStr(dt, gf().ShortDateFormat);
    } else {
      LogErr("ColumnValue - '" + out + "' is not a valid date and time");
      try {
        pConnection con = VxProvider->dbm->Connection;
        std::string conv = gf().ToShortDateFormat(con ? con->DbType : gf().dbase, out);
        if (!conv.empty()) out = conv;
      } catch (const std::exception& e) {
        LogErr(std::string("ColumnValue - ") + e.what());
      }
    }
  }
  if (c.RunningTotal) {
    known = std::numeric_limits<double>::quiet_NaN();
    try {
      // Own values 10 and 5 show as 10 and 15: the previous shown row's running value is added. A
      // value that can't be read is logged and left alone.
      double sum = Num(out) + Num(OldValues[i - 1]);
      out = wyv::FloatToStrFixed(sum, c.decimals, gf().ShortDateFormat.DecimalSeparator);
    } catch (const std::exception& e) {
      LogErr(std::string("ColumnValue - ") + e.what());
    }
  }
  if (c.exprid >= 0 && !c.QuerySQLName.empty()) {
    known = std::numeric_limits<double>::quiet_NaN();
    // The value is stored before the expression runs, so that a condition can refer to the column
    // itself. The answer "f" then drops the value, to "0" in a number column and to empty
    // elsewhere.
    parser->SetVarValue(c.VIndex, c.datatype, out);
    EvaluateExpression(c.exprid);
    const std::string& r = parser->Value;
    if (r.size() == 1 && (r[0] == 'f' || r[0] == 'F')) {
      if (c.datatype == "n")
        out.assign("0");
      else
        out.clear();
    }
  }
  // A row's own cell that left here as its plain fixed text: the writers
  // take it as it stands.
  if (!std::isnan(known) && &out == &NewValues[i - 1] && static_cast<size_t>(i - 1) < cellFixed_.size())
    cellFixed_[static_cast<size_t>(i - 1)] = 1;
  if (fast.numeric) {
    // Three sources in order: the number found while padding, the text read now, or NaN. On NaN
    // the evaluator receives the text itself instead of a number.
    double d = !std::isnan(known) ? known : FastNumber(wyv::TrimView(out), gf().ShortDateFormat.DecimalSeparator);
    if (static_cast<size_t>(i - 1) < newNum_.size()) newNum_[static_cast<size_t>(i - 1)] = d;
    if (std::isnan(d))
      parser->SetVarValue(c.VIndex, c.datatype, out);
    else
      parser->SetVarNumber(c.VIndex, d);
  } else {
    parser->SetVarValue(c.VIndex, c.datatype, out);
  }
  if (rowTrace_) Trace(c.columnname + " = " + wyv::MaskValue(c.columnname, out));
}

std::string TMarvoQuery::EvaluateExpression(int handle) {
  // The route for durations depends on ColData, not on the handle passed in, so ColData must name
  // the right column before the call. Without a usable handle, or when the evaluation fails, the
  // result is empty.
  if (calculatetime && ColData && ColData->exprid == 99999) return EvaluateTimeExpression(ColData->Expr);
  if (handle >= 0 && handle != 99999 && parser->EvalPrepared(handle)) return parser->Value;
  return {};
}

// ------------------------------------------------------------------ durations

namespace {

long long WholePart(std::string_view s) {
  std::string t = wyv::Trim(s);
  // An empty part counts as 0, so ".30" is no hours and 30 minutes.
  if (t.empty()) return 0;
  return wyv::StrToInt64(t);
}

// Minutes of a duration "h.mm", "h:mm" or a plain number of minutes.
long long Minutes(std::string_view text) {
  std::string_view t = wyv::TrimView(text);
  if (t.empty()) return 0;
  bool neg = t[0] == '-';
  // The sign is taken off first and applied to the total. In "-0.45" the hour part is zero and
  // could not carry it; the result is -45.
  if (neg) t.remove_prefix(1);
  std::size_t p = t.find('.');
  if (p == std::string_view::npos) p = t.find(':');
  // The digits after the separator are whole minutes, not a fraction: "2.30" is 150, "1:05" is 65
  // and "2.5" is 125. A text without separator, "90", is 90 minutes.
  long long m = p == std::string_view::npos ? WholePart(t) : WholePart(t.substr(0, p)) * 60 + WholePart(t.substr(p + 1));
  return neg ? -m : m;
}

}  // namespace

std::string TMarvoQuery::TimeArith(const std::string& a, const std::string& b, const std::string& op) {
  // Both operands become minutes and the result goes back to "h.mm": "1.45" + "0.30" is 105 + 30 =
  // 135 minutes, 2.25 hours, written "2.15". For * and / a plain number serves as the factor:
  // "1.30" * "2" is 90 * 2 = 180 minutes, "3.00".
  long long m1 = Minutes(a), m2 = Minutes(b);
  double hours = 0;
  if (op == "+")
    hours = static_cast<double>(m1 + m2) / 60.0;
  else if (op == "-")
    hours = static_cast<double>(m1 - m2) / 60.0;
  else if (op == "*")
    hours = static_cast<double>(m1) * static_cast<double>(m2) / 60.0;
  else if (op == "/") {
    // A division by zero yields an empty text, which counts as 0 when it becomes an operand again.
    if (m2 == 0) return {};
    hours = static_cast<double>(m1) / static_cast<double>(m2) / 60.0;
  } else {
    return {};
  }
  std::string h = wyv::FloatToStr(hours);
  std::size_t dot = h.find('.');
  if (dot == std::string::npos) return h + ".00";
  double frac = std::stod("0" + h.substr(dot));
  long long mins = std::llround(frac * 60);
  std::string hp = h.substr(0, dot);
  if (mins >= 60) {  // a fraction that rounds up to a whole hour
    // The hour moves away from zero. "-0" has to be looked at as text, since as a number it has
    // lost its sign: -0.9999 hours becomes -1, not 1.
    long long hv = std::stoll(hp == "-0" ? "0" : hp);
    hv += hv < 0 || hp[0] == '-' ? -1 : 1;
    hp = std::to_string(hv);
    mins = 0;
  }
  std::string ms = std::to_string(mins);
  if (ms.size() == 1) ms = "0" + ms;
  return hp + "." + ms;
}

// The operands are variables; the operators are applied from left to right.
std::string TMarvoQuery::EvaluateTimeExpression(const std::string& expr) {
  std::string e = wyv::Trim(expr);
  if (e.empty()) e = expr;
  if (e.empty()) return {};
  for (char& ch : e)
    if (ch == '\n' || ch == '\r') ch = ' ';
  std::vector<std::string> values;
  std::vector<std::string> ops;
  std::size_t start = 0;
  for (std::size_t i = 0; i < e.size(); ++i) {
    char ch = e[i];
    // Each operator character splits the text, so there are no brackets, no precedence and no such
    // characters inside a variable name: "a + b * c" is (a + b) * c.
    if (ch == '+' || ch == '-' || ch == '*' || ch == '/') {
      values.push_back(parser->GetVarValue(wyv::Trim(std::string_view(e).substr(start, i - start))));
      ops.emplace_back(1, ch);
      start = i + 1;
    }
  }
  std::string last = wyv::Trim(std::string_view(e).substr(start));
  // After a trailing operator there is no last operand. The list of operators is then one longer
  // than needed, and the loop below stops when the values run out.
  if (!last.empty()) values.push_back(parser->GetVarValue(last));
  if (values.empty()) return {};
  // A single variable is returned as it stands, without being brought into the "h.mm" form.
  if (values.size() == 1) return wyv::Trim(values[0]);
  std::string acc = values[0];
  for (std::size_t k = 0; k < ops.size() && k + 1 < values.size(); ++k) acc = TimeArith(acc, values[k + 1], ops[k]);
  return acc;
}

// ------------------------------------------------------------------ groups

std::string TMarvoQuery::NextSerialNo(bool& newSerial) {
  // The caller's flag limits the count to one step per group: the first record takes a new number,
  // and later records of the group get the same one again.
  if (newSerial) {
    ++VlxSNo;
    newSerial = false;
  }
  return std::to_string(VlxSNo);
}

namespace {
// Sum of two texts read as fixed-point numbers of 4 decimals.
std::string Add4(double a, double b) {
  auto r4 = [](double x) { return std::round(x * 10000.0) / 10000.0; };
  return wyv::FloatToStr(r4(r4(a) + r4(b)));
}
}  // namespace

std::string TMarvoQuery::FieldText(int qindex, const std::string& name, bool useOldMarks) {
  if (qindex < 1 || qindex > static_cast<int>(QueryList.size())) return {};
  // With useOldMarks the marks are those FillGroupData saved when the group began; the record read
  // is the current one in either case.
  const std::string& marks = useOldMarks ? OldvalidQueryStr : validquerystr;
  if (static_cast<size_t>(qindex - 1) < marks.size() && marks[static_cast<size_t>(qindex - 1)] == 'F') return {};
  TXDS& d = *QueryList[static_cast<size_t>(qindex - 1)];
  if (d.CDS.Eof()) return {};
  TXField* f = d.CDS.FindField(name);
  return f ? f->AsString() : std::string();
}

void TMarvoQuery::FillGroupData() {
  MaterializeTotals();
  // Needed because the records of the group are added onto NewValues, which still holds the texts
  // of an earlier row.
  ResetColValues(NewValues, true);
  OldvalidQueryStr = validquerystr;
  bool newSerial = true;
  std::string a7 = wyv::LowerCase(ChildText(XMaster, "a7"));
  std::string groupField = ChildText(XMaster, "a7");
  auto firstValid = [&]() -> TXDS* {
    for (size_t i = 0; i < QueryList.size(); ++i)
      if (i < validquerystr.size() && validquerystr[i] != 'F') return QueryList[i].get();
    return nullptr;
  };
  // Gathers consecutive records with one group value into a single row. For records A, A, B the
  // first call sums both A records, reads ahead to B and leaves the loop; the next call starts at
  // B. The data must be sorted by the group field, or a value that returns later forms a second
  // row.
  while (Groupvalue == RunningGrpValue && !Endoffile) {
    int gcol = -1;
    if (rowTrace_) Trace("Preparing Group " + RunningGrpValue + " Row " + std::to_string(DbRow));
    for (size_t j = 0; j < Cols.size(); ++j) {
      TColData& c = *Cols[j];
      ColData = &c;
      std::string name = wyv::Trim(c.columnname);
      DoEvalExprSet("beforeprintcol", wyv::LowerCase(name));
      if (wyv::LowerCase(name) == a7) gcol = c.columnno;
      std::string& nv = NewValues[static_cast<int>(j)];
      bool numeric = wyv::LowerCase(c.datatype) == "n";
      std::string v;
      if (c.exprid < 0 || !c.QuerySQLName.empty()) {
        v = FieldText(c.QIndex, c.columnname, false);
        if (!numeric) {
          // A text column keeps the first value found in the group. "0" counts as not yet filled,
          // so a later record may replace it.
          if (nv.empty() || nv == "0") {
            if (c.exprid < 0) {
              nv = v;
            } else if (wyv::LowerCase(EvaluateExpression(c.exprid)) == "t") {
              nv = v;
            } else {
              v.clear();
            }
          }
        } else {
          if (v.empty()) v = "0";
          try {
            if (c.exprid < 0) {
              nv = Add4(Num(nv), Num(v));
            } else if (wyv::LowerCase(EvaluateExpression(c.exprid)) == "t") {
              nv = Add4(Num(nv), Num(v));
            } else {
              v = "0";
            }
          } catch (const std::exception& e) {
            LogErr(std::string("FillGroupData - ") + e.what());
          }
        }
      } else {
        if (!c.ComputePost) {
          v = EvaluateExpression(c.exprid);
          if (numeric) FixedNumber(c, v);
        }
        if (!numeric) {
          if (nv.empty() || nv == "0") nv = v;
        } else {
          try {
            nv = Add4(Num(nv), Num(v));
          } catch (const std::exception& e) {
            LogErr(std::string("FillGroupData - ") + e.what());
          }
        }
      }
      if (wyv::LowerCase(name) == "vlx_sno" || wyv::LowerCase(c.ColumnHeading) == "vlx_sno")
        nv = NextSerialNo(newSerial);
      // Makes the totals so far available to the expressions of columns further right. The "tot"
      // slot doesn't yet include this group.
      if (numeric && c.displaytotal) {
        parser->SetVarValue(colvars_[j].tot, "n", Grandtotals[static_cast<int>(j)]);
        parser->SetVarValue(colvars_[j].group, "n", nv);
      }
      // The column's own variable gets the value of this single record, not the sum gathered in
      // nv.
      parser->SetVarValue(c.VIndex, c.datatype, v);
      if (rowTrace_) Trace("Value = " + v);
      if (c.columnno == gcol) RunningGrpValue = v;
    }
    TXDS* d = firstValid();
    // Without a valid query there is no record to take the group value from, so the run ends with
    // an error.
    if (!d)
      throw EXDSError("Query Not Found : " + (Cols.empty() ? std::string() : Cols.back()->QuerySQLName));
    if (gcol == -1) {
      if (TXField* f = d->CDS.FindField(groupField)) RunningGrpValue = f->AsString();
    }
    // Working out the next record's group value below overwrites the column variables. They are
    // saved first and put back afterwards, so that the finished group is printed with its own
    // values.
    SaveColumnVars();
    if (AdvanceQueries()) break;
    // Looked up again because the step to the next record may have changed which queries are
    // valid.
    d = firstValid();
    try {
      if (gcol == -1) {
        if (d)
          if (TXField* f = d->CDS.FindField(groupField)) Groupvalue = f->AsString();
      } else {
        Groupvalue = CalculateGrpField(gcol);
        RestoreColumnVars();
      }
    } catch (const std::exception& e) {
      LogErr(std::string("FillGroupData - ") + e.what());
    }
  }
  // Makes the two values equal again, which is the condition for entering the loop on the next
  // call.
  RunningGrpValue = Groupvalue;
}

std::string TMarvoQuery::CalculateGrpField(int GColNo) {
  MaterializeTotals();
  std::string result;
  // Evaluates the columns from the left up to the group column and stops there, since the group
  // expression may build on columns before it.
  for (size_t j = 0; j < Cols.size(); ++j) {
    TColData& c = *Cols[j];
    ColData = &c;
    std::string v;
    if (c.exprid < 0) {
      v = FieldText(c.QIndex, c.columnname, true);
    } else {
      v = EvaluateExpression(c.exprid);
      if (c.datatype == "n") FixedNumber(c, v);
    }
    if (c.datatype == "n") {
      if (v.empty()) v = "0";
      parser->SetVarValue(colvars_[j].tot, "n", Grandtotals[static_cast<int>(j)]);
    }
    parser->SetVarValue(c.VIndex, c.datatype, v);
    if (c.columnno == GColNo) return v;
  }
  return result;
}

void TMarvoQuery::SaveColumnVars() {
  oldvaluelist.Clear();
  for (auto& c : Cols)
    oldvaluelist.Add(wyv::Trim(c->columnname) + "," + c->datatype + "," + parser->VarValue(c->VIndex));
}

// Each entry is "name,type,value"; the value is everything after the second
// comma, commas included.
void TMarvoQuery::RestoreColumnVars() {
  for (const auto& e : oldvaluelist) {
    std::size_t a = e.find(',');
    if (a == std::string::npos) continue;
    std::size_t b = e.find(',', a + 1);
    std::string name = e.substr(0, a);
    std::string type = b == std::string::npos ? e.substr(a + 1) : e.substr(a + 1, b - a - 1);
    std::string value = b == std::string::npos ? std::string() : e.substr(b + 1);
    // Restored by name, not by slot. A missing type counts as "c", and an entry without a comma is
    // passed over.
    parser->RegisterVar(name, type.empty() ? "c" : type.substr(0, 1), value);
  }
}

// ------------------------------------------------------------------ subtotals

int TMarvoQuery::LevelOrder(int pos) const {
  int v = 0;
  wyv::TryStrToInt(wyv::Trim(ChildText(XTotals[static_cast<size_t>(pos)], "a13")), v);
  return v;
}

bool TMarvoQuery::LevelInactive(int pos) const {
  // A level counts as active unless the attribute is there and is exactly "F"; a missing attribute
  // means active.
  pugi::xml_attribute a = XTotals[static_cast<size_t>(pos)].attribute("active");
  return a && std::string_view(a.as_string()) == "F";
}

void TMarvoQuery::SetTotalOnTop(int pos) {
  totalontop = std::string_view(XTotals[static_cast<size_t>(pos)].attribute("totalontop").as_string()) == "True";
}

void TMarvoQuery::CheckSubTotalBreak() {
  bool changed = false;
  // A cheap test for a plan that no longer fits TotCols. It compares the sizes only.
  if (totColNos_.size() != static_cast<size_t>(TotCols.Count())) FindColumnFields();
  for (int k : totColNos_) {
    if (k < 1 || k > NewValues.Count()) continue;
    if (OldValues[k - 1] != NewValues[k - 1]) {
      changed = true;
      break;
    }
  }
  SubTotalPrinted = false;
  if (changed) {
    // Level 0 is the outermost. The first level whose key changed decides, and PrintSubTotals
    // closes that one and the levels inside it, so the search ends there.
    for (size_t p = 0; p < XTotals.size(); ++p) {
      std::string key = ChildText(XTotals[p], "a1");
      int c = GetColNo(key);
      if (c < 0) throw EVlxError("Invalid Column Name :  " + key);
      // The first row differs from the empty start values, but there is no earlier group to close.
      if (OldValues[c - 1] != NewValues[c - 1] && !FirstFlag) {
        PrintingSubTotal = true;
        PrintSubTotals(LevelOrder(static_cast<int>(p)));
        SubTotalPrinted = true;
        PrintingSubTotal = false;
        ResetOldKeyValues(LevelOrder(static_cast<int>(p)));
        DoEvalExprSet("afterprintst", ChildText(XTotals[p], "a13"));
        break;
      }
    }
  }
  // Cleared whether or not anything was printed: from here on a row has been seen, and
  // CheckLastTotal relies on that to close the last group.
  FirstFlag = false;
}

void TMarvoQuery::ResetOldKeyValues(int position) {
  // The level order is used as an index into XTotals, so this fits levels whose a13 equals their
  // place in the list. The keys of that level and of those inside it are emptied.
  for (int p = std::max(position, 0); p < static_cast<int>(XTotals.size()); ++p) {
    int c = GetColNo(ChildText(XTotals[static_cast<size_t>(p)], "a1"));
    if (c < 0) continue;
    bool num = static_cast<size_t>(c - 1) < ColTypes.size() && wyv::AsciiLowerChar(ColTypes[static_cast<size_t>(c - 1)]) == 'n';
    OldValues[c - 1] = num ? "0" : "";
  }
}

void TMarvoQuery::AddLineSpaceRow(int pos) {
  if (wyv::LowerCase(ChildText(XTotals[static_cast<size_t>(pos)], "a18")) != "true") return;
  pugi::xml_node root = Data.document_element();
  pugi::xml_node row = root.append_child("row");
  row.append_child("rowno").text() = std::to_string(xmlrow).c_str();
  // The column elements are added only when DisplayTotRows is off; otherwise the row carries
  // nothing but its number.
  if (!gf().DisplayTotRows) {
    row.append_child("vxrowtype").text() = "emptyrow";
    for (auto& c : Cols) row.append_child(c->columnname.c_str());
  }
  ++xmlrow;
  ++xmlrc;
}

void TMarvoQuery::PrintSubTotals(int order) {
  if (XTotals.empty()) return;
  MaterializeTotals();
  if (Family == TWriterFamily::JsonForWeb) {
    PrintSubTotalsJSONforWeb(order);
    return;
  }
  // Footers describe the group that ended, so the variables go back to its last row. They are set
  // to the new row again before the headers are printed.
  for (size_t i = 0; i < Cols.size(); ++i) parser->SetVarValue(Cols[i]->VIndex, Cols[i]->datatype, OldValues[static_cast<int>(i)]);
  // From the innermost level outwards. With three levels and order 1 the footers of 2 and 1 are
  // printed, then the headers of 1 and 2; level 0 stays open and keeps its totals.
  for (int p = Subtotalscnt; p >= 0; --p) {
    if (LevelInactive(p)) continue;
    XTotal = XTotals[static_cast<size_t>(p)];
    SetTotalOnTop(p);
    Writers.CallDisplayFooter(p);
    if (totalontop) {
      // Searched from the end, so the latest entry for this level is removed, and just that one.
      for (int h = headrows.Count() - 1; h >= 0; --h) {
        int n = -1;
        if (wyv::TryStrToInt(headrows.Names(h), n) && n == p) {
          headrows.Delete(h);
          break;
        }
      }
    }
    if (fStringGrid) {
      if (ActiveRow != 0 && wyv::LowerCase(ChildText(XTotal, "a18")) == "true") AdvanceRow(1);
    } else if (gf().IsService) {
      AddLineSpaceRow(p);
    }
    if (LevelOrder(p) == order) break;
  }
  for (size_t i = 0; i < Cols.size(); ++i) parser->SetVarValue(Cols[i]->VIndex, Cols[i]->datatype, NewValues[static_cast<int>(i)]);
  for (int p = 0; p <= Subtotalscnt; ++p) {
    if (LevelInactive(p)) continue;
    SetTotalOnTop(p);
    if (p >= order) {
      XTotal = XTotals[static_cast<size_t>(p)];
      // The totals may be cleared only now, after the footers have shown them. The numbers kept
      // beside the texts are then out of date, hence the flag.
      ResetColValues(TotalsList[static_cast<size_t>(p)], true);
      totNumValid_ = false;
      Writers.CallDisplayHeader(p);
    }
  }
}

// The last group gets its subtotals whenever a row was shown, whatever its
// key value (an empty or zero key included).
void TMarvoQuery::CheckLastTotal() {
  MaterializeTotals();
  parser->RegisterVar("LastTotal", "c", "t");
  RegisterGrandTotals();
  // All levels are checked before the first footer is printed, so a bad column name doesn't leave
  // half a set of subtotals.
  for (auto& t : XTotals) {
    std::string key = ChildText(t, "a1");
    if (GetColNo(key) < 0) throw EVlxError("Subtotal column " + key + " not Found");
  }
  if (!XTotals.empty() && !FirstFlag) ActivateSubTotal(LevelOrder(0));
  parser->RegisterVar("LastTotal", "c", "f");
}

void TMarvoQuery::RegisterGrandTotals() {
  for (size_t i = 0; i < Cols.size(); ++i)
    if (Cols[i]->datatype == "n") parser->SetVarValue(colvars_[i].tot, "n", Grandtotals[static_cast<int>(i)]);
}

void TMarvoQuery::ActivateSubTotal(int /*order*/) {
  MaterializeTotals();
  // At the end of the data the active levels all close, the innermost first. No headers follow, as
  // no group begins.
  for (int p = Subtotalscnt; p >= 0; --p) {
    if (LevelInactive(p)) continue;
    XTotal = XTotals[static_cast<size_t>(p)];
    SetTotalOnTop(p);
    Writers.CallDisplayFooter(p);
    ResetColValues(TotalsList[static_cast<size_t>(p)], true);
    totNumValid_ = false;
  }
}

// A running-total column adds its rows' own values: a row's running value
// less the one before it, or the value itself on the row that restarted it.
void TMarvoQuery::UpdateTotals() {
  SyncTotalNumbers();
  for (int p = 0; p <= Subtotalscnt && p < static_cast<int>(TotalsList.size()); ++p) {
    TStringList& lvl = TotalsList[static_cast<size_t>(p)];
    std::vector<double>& num = levelNum_[static_cast<size_t>(p)];
    for (size_t i = 0; i < Cols.size(); ++i) {
      const ColFast& f = Fast(i);
      if (!f.numeric) continue;
      TColData& c = *Cols[i];
      int ii = static_cast<int>(i);
      try {
        if (f.timeSum) {
          std::string& e = lvl[ii];
          // Durations are summed as "h.mm" text: "1.45" and "0.30" give "2.15", where decimal
          // adding would give 1.75. They have no part in the number lists.
          e = TimeArith(e, NewValues[ii], "+");
          parser->SetVarValue(LevelVar(i, p), "n", e);
          continue;
        }
        double own = RowNumber(i);
        // Own values 10 and 5 run as 10 and 15, and 15 - 10 gives the 5 to add. After a group
        // break UpdateRunningTotals has already taken the previous value off, so it must not be
        // subtracted twice.
        if (c.RunningTotal && !SubTotalPrinted) own -= Num(OldValues[ii]);
        num[i] += own;
        totTextDirty_ = true;
        parser->SetVarNumber(LevelVar(i, p), num[i]);
      } catch (const std::exception& ex) {
        LogErr(std::string("UpdateTotals - ") + ex.what());
      }
    }
  }
}

// The totals' numbers read again from their texts, once after the texts
// changed elsewhere (a reset, a restore, a pivot column).
void TMarvoQuery::MaterializeTotals() {
  // Writes the totals kept as numbers into the list texts, if the numbers are the newer side. Code
  // that reads or edits Grandtotals or TotalsList as text has to call this first, or it works on
  // old values.
  if (!totTextDirty_) return;
  totTextDirty_ = false;
  char sep = gf().ShortDateFormat.DecimalSeparator;
  auto write = [&](TStringList& l, const std::vector<double>& num) {
    for (size_t i = 0; i < Cols.size() && i < num.size() && static_cast<int>(i) < l.Count(); ++i) {
      // For durations the text itself is the total, so it must not be overwritten by a number.
      if (Cols[i]->datatype != "n" || Cols[i]->calculatetime == "t") continue;
      std::string& e = l[static_cast<int>(i)];
      e.clear();
      wyv::AppendFloat(e, num[i], sep);
    }
  };
  write(Grandtotals, grandNum_);
  for (size_t p = 0; p < TotalsList.size() && p < levelNum_.size(); ++p) write(TotalsList[p], levelNum_[p]);
}

void TMarvoQuery::SyncTotalNumbers() {
  if (totTextDirty_) return;  // the numbers are the newer side
  // The sizes are compared as well as the flag, so that added columns or levels force a new
  // reading.
  if (totNumValid_ && grandNum_.size() == Cols.size() && levelNum_.size() == TotalsList.size()) return;
  auto read = [&](const TStringList& l, std::vector<double>& out) {
    out.assign(Cols.size(), 0);
    for (size_t i = 0; i < Cols.size() && static_cast<int>(i) < l.Count(); ++i) {
      if (Cols[i]->datatype != "n") continue;
      try {
        out[i] = Num(l[static_cast<int>(i)]);
      } catch (const std::exception&) {
        // A total that can't be read starts again from 0 instead of ending the run.
        out[i] = 0;
      }
    }
  };
  read(Grandtotals, grandNum_);
  levelNum_.resize(TotalsList.size());
  for (size_t p = 0; p < TotalsList.size(); ++p) read(TotalsList[p], levelNum_[p]);
  totNumValid_ = true;
}

// The number of the current row's column i: the one the row's evaluation
// kept, else its text read (which may raise EConvertError).
double TMarvoQuery::RowNumber(size_t i) {
  if (newNumValid_ && i < newNum_.size() && !std::isnan(newNum_[i])) return newNum_[i];
  return Num(NewValues[static_cast<int>(i)]);
}

void TMarvoQuery::UpdateRunningTotals() {
  for (const auto& t : RunningTotals) {
    int k = 0;
    if (!wyv::TryStrToInt(t, k) || k < 1 || k > static_cast<int>(Cols.size())) continue;
    TColData& c = *Cols[static_cast<size_t>(k - 1)];
    if (wyv::LowerCase(c.ColumnHeading) == "vlx_sno") continue;
    try {
      // Restarts the running value in a new group: with 15 on the last row and 22 on this one, the
      // row shows 7. The entries of RunningTotals are column numbers counted from 1.
      double v = Num(NewValues[k - 1]) - Num(OldValues[k - 1]);
      NewValues[k - 1] = wyv::FloatToStrFixed(v, c.decimals, gf().ShortDateFormat.DecimalSeparator);
      if (static_cast<size_t>(k - 1) < cellFixed_.size()) cellFixed_[static_cast<size_t>(k - 1)] = 0;
      parser->SetVarValue(c.VIndex, c.datatype, NewValues[k - 1]);
      // UpdateTotals runs next and prefers the kept number to the text, so the number has to
      // follow the change.
      if (static_cast<size_t>(k - 1) < newNum_.size())
        newNum_[static_cast<size_t>(k - 1)] = FastNumber(NewValues[k - 1], gf().ShortDateFormat.DecimalSeparator);
    } catch (const std::exception& e) {
      LogErr(std::string("UpdateRunningTotals - ") + e.what());
    }
  }
}

// A running-total column's grand total is the sum of the rows' own values:
// the running value of a row less that of the row before it.
void TMarvoQuery::UpdateGrandTotal() {
  SyncTotalNumbers();
  for (size_t i = 0; i < Cols.size(); ++i) {
    TColData& c = *Cols[i];
    int ii = static_cast<int>(i);
    if (!Fast(i).numeric) {
      // With MatchCase off the variable held a lower-cased copy for the filter; the text in its
      // own case is put back here.
      if (!newNumValid_ || !MatchCase) parser->SetVarValue(c.VIndex, c.datatype, NewValues[ii]);
      if (GroupQuery) parser->SetVarValue(colvars_[i].group, c.datatype, NewValues[ii]);
      continue;
    }
    // The zero is written into the row itself, so the output shows it too, and the readings below
    // find a number.
    if (Blank(NewValues[ii])) NewValues[ii] = "0";
    if (Blank(OldValues[ii])) OldValues[ii] = "0";
    try {
      if (Fast(i).timeSum) {
        Grandtotals[ii] = TimeArith(Grandtotals[ii], NewValues[ii], "+");
        grandNum_[i] = 0;
        if (!GroupQuery) parser->SetVarValue(colvars_[i].tot, "n", Grandtotals[ii]);
        continue;
      }
      double own = RowNumber(i);
      // The previous value is taken off even after a group break, unlike in UpdateTotals: this
      // runs before UpdateRunningTotals, while the cell still holds the full running value.
      if (c.RunningTotal) own -= Num(OldValues[ii]);
      grandNum_[i] += own;
      totTextDirty_ = true;
    } catch (const std::exception& e) {
      LogErr(std::string("UpdateGrandTotal - ") + e.what());
    }
    // Stands after the try block, so the variable is set even if this row's value could not be
    // read; the total is then unchanged.
    if (!GroupQuery) parser->SetVarNumber(colvars_[i].tot, grandNum_[i]);
  }
}

void TMarvoQuery::ResetGroupTotals() {
  int levels = static_cast<int>(XTotals.size());
  for (size_t i = 0; i < Cols.size(); ++i) {
    TColData& c = *Cols[i];
    if (c.datatype != "n") {
      parser->SetVarValue(c.VIndex, c.datatype, "");
      continue;
    }
    parser->SetVarValue(colvars_[i].tot, c.datatype, "0");
    parser->SetVarValue(colvars_[i].group, c.datatype, "0");
    // One slot per level and column, so that an expression evaluated before the first row finds
    // zeros and not values of an earlier run.
    for (int n = 0; n < levels; ++n) parser->SetVarValue(LevelVar(i, n), c.datatype, "0");
  }
}

void TMarvoQuery::InitTotalsList() {
  totTextDirty_ = false;
  totNumValid_ = false;
  TotalsList.clear();
  TotalsList.resize(XTotals.size());
  for (auto& l : TotalsList) InitColValues(l);
}

int TMarvoQuery::DeepLevelVar(size_t col, int level) {
  const TColData& c = *Cols[col];
  // Names count the levels from 1: level 0 of a column "amount" is the variable "tot1amount".
  return parser->RegisterVar("tot" + std::to_string(level + 1) + c.columnname, c.datatype.empty() ? "c" : c.datatype, "");
}

// ------------------------------------------------------------------ pivot

void TMarvoQuery::DetectPivot() {
  int n = GetColNo("pivot");
  if (n == -1) n = GetColNo("pivotcol");
  if (n == -1) {
    pivot = -1;
    return;
  }
  // pivot is an index from 0, while GetColNo counts from 1. -1 means no pivot.
  pivot = n - 1;
  bPerfData = false;
  pivotvals.Clear();
  valcols.Clear();
  // The last column of the report itself. Columns added later for pivot values lie behind it, and
  // ResetPivotCols uses this border to remove them.
  LastDataCol = static_cast<int>(Cols.size()) - 1;
  if (LastDataCol > pivot) {
    if (fStringGrid) fStringGrid->SetRowCount(fStringGrid->RowCount() + 1);
    rfixedrow = 2;
  }
  // One output row gathers several records, so a page measured in records could cut a row in two.
  gf().IViewSQLPagination = false;
}

void TMarvoQuery::CheckPivotChange() {
  for (int i = 0; i < pivot; ++i) {
    // Read into the scratch text first, because the comparison with OldValues decides whether this
    // record continues the open row or starts another.
    ColumnValueInto(i + 1, scratch_);
    if (scratch_ != OldValues[i]) pivotchanged = true;
    NewValues[i] = scratch_;
  }
}

void TMarvoQuery::UpdatePivotKeyTotals() {
  for (int i = 0; i < pivot; ++i) {
    std::string v = ColumnValue(i + 1);
    // A key column is counted once per output row. Adding it for each record would count it as
    // often as the row has pivot values.
    if (pivotchanged) UpdatePivotTotals(*Cols[static_cast<size_t>(i)], i, v);
  }
}

void TMarvoQuery::ProcessPivotRow() {
  pivotchanged = false;
  std::string v = ColumnValue(pivot + 1);
  // A record without a pivot value belongs to no column, so it adds nothing and leaves the open
  // row as it is.
  if (v.empty()) return;
  CheckPivotChange();
  // The first record opens the first row, also when no key column stands
  // before the pivot column (then every record goes into that one row).
  if (FirstFlag) pivotchanged = true;
  // Has to stand before CheckSubTotalBreak, which clears FirstFlag. Afterwards RowLoop finds the
  // flag down and doesn't print the heading again.
  if (FirstFlag) Writers.CallPrintFirstHeading();
  if (pivotchanged) CheckSubTotalBreak();
  UpdatePivotKeyTotals();
  NewValues[pivot] = v;
  int k = pivotvals.IndexOf(v);
  if (k < 0) {
    pivotvals.Add(v);
    // Stores the index of the first column about to be added, so it must be taken before
    // AddPivotColumns lengthens Cols. With 5 columns and 2 value columns the first pivot value
    // gets "5" and the second "7".
    valcols.Add(std::to_string(Cols.size()));
    AddPivotColumns(v);
    k = pivotvals.Count() - 1;
  }
  if (pivotchanged)
    for (int i = pivot + 1; i < static_cast<int>(Cols.size()); ++i) NewValues[i].clear();
  int base = wyv::StrToInt(valcols[k]);
  for (int b = pivot + 1; b <= LastDataCol; ++b) {
    // Finds the added column that matches value column b. With pivot 2 and base 7, column 4 maps
    // to 7 + (4 - 2 - 1) = 8.
    int t = base + (b - pivot - 1);
    std::string x = ColumnValue(b + 1);
    TColData& cb = *Cols[static_cast<size_t>(b)];
    if (cb.datatype != "n") {
      NewValues[b] = x;
    } else {
      // The original value column adds up all pivot values of the row, while the added column t
      // takes only the values of its own pivot value.
      NewValues[b] = NumText(Num(NewValues[b]) + Num(x));
      UpdatePivotTotals(cb, b, x);
    }
    TColData& ct = *Cols[static_cast<size_t>(t)];
    if (ct.datatype != "n") {
      NewValues[t] = x;
    } else {
      if (NewValues[t].empty()) NewValues[t] = "0";
      if (x.empty()) x = "0";
      NewValues[t] = NumText(Num(x) + Num(NewValues[t]));
      UpdatePivotTotals(ct, t, x);
    }
  }
}

void TMarvoQuery::AddPivotColumns(const std::string& v) {
  // The totals must be current as text before the lists gain entries, because the number lists
  // still have the old length.
  MaterializeTotals();
  int valueCols = LastDataCol - pivot;
  for (int a = pivot + 1; a <= LastDataCol; ++a) {
    auto rec = std::make_unique<TColData>(*Cols[static_cast<size_t>(a)]);
    TColData& c = *rec;
    int n = static_cast<int>(Cols.size());
    std::string N = std::to_string(n);
    // Index 5 stays "5" in the name, index 12 becomes "012".
    if (n >= 10) N = "0" + N;
    c.columnname = "p_v_" + N + "_" + Cols[static_cast<size_t>(a)]->columnname;
    c.columnno = n + 1;
    c.pvcolno = a;
    c.hidden = false;
    c.QuerySQLName.clear();
    c.exprid = -1;  // the cell is filled by the pivot step, never read from a dataset
    // With several value columns the pivot value is the heading over them. With one, "2023^Jan" is
    // split into the group heading "2023" and the column heading "Jan", and neighbours with the
    // same group heading share a group number.
    if (valueCols > 1) {
      c.groupno = pivotvals.Count();
      c.groupheading = v;
    } else if (auto caret = v.find('^'); caret != std::string::npos) {
      c.groupheading = v.substr(0, caret);
      c.ColumnHeading = v.substr(caret + 1);
      const TColData& prev = *Cols.back();
      c.groupno = prev.groupheading == c.groupheading ? prev.groupno : prev.groupno + 1;
    } else {
      c.groupno = 0;
      c.ColumnHeading = v;
    }
    // These lists are all indexed by column, so each gets one entry per added column; leaving one
    // out would shift or overrun it in later loops.
    ColNames.Add(wyv::LowerCase(c.columnname));
    ColTypes += c.datatype.empty() ? ' ' : wyv::AsciiUpperChar(c.datatype[0]);
    Cols.push_back(std::move(rec));
    RegisterColumnVars(*Cols.back(), Cols.back()->columnname, c.datatype.empty() ? "c" : c.datatype);
    AlignmentList.Add(c.alignment);
    HiColData.Add("");
    if (c.RunningTotal) RunningTotals.Add(std::to_string(a + 1));
    const char* init = c.datatype == "n" ? "0" : "";
    OldValues.Add(init);
    NewValues.Add(init);
    Grandtotals.Add(init);
    for (auto& l : TotalsList) l.Add("0");
    totNumValid_ = false;
    ColData = Cols.back().get();
    Writers.CallAddCol();
  }
}

void TMarvoQuery::UpdatePivotTotals(TColData& col, int i, std::string x) {
  // This function edits the total texts directly. They are brought up to date first, and the flag
  // below has the numbers read again later.
  MaterializeTotals();
  if (col.datatype != "n" || !col.displaytotal || x.empty()) return;
  totNumValid_ = false;
  if (Grandtotals[i].empty()) Grandtotals[i] = "0";
  char sep = gf().ShortDateFormat.DecimalSeparator;
  // The value is rounded to the column's decimals before it is added: 2.346 with 2 decimals adds
  // 2.35.
  double xv = wyv::StrToFloat(wyv::FloatToStrFixed(Num(x), col.decimals, sep), sep);
  Grandtotals[i] = NumText(Num(Grandtotals[i]) + xv);
  if (!GroupQuery) parser->SetVarValue(colvars_[static_cast<size_t>(i)].tot, "n", Grandtotals[i]);
  for (int L = 0; L <= Subtotalscnt && L < static_cast<int>(TotalsList.size()); ++L) {
    std::string& e = TotalsList[static_cast<size_t>(L)][i];
    e = NumText(Num(e) + xv);
    parser->SetVarValue(LevelVar(static_cast<size_t>(i), L), "n", e);
  }
}

void TMarvoQuery::ResetPivotCols() {
  if (LastDataCol == -1) return;
  while (static_cast<int>(Cols.size()) > LastDataCol + 1) {
    // The index stays the same in each pass, since every removal moves the next added column into
    // this place.
    int k = LastDataCol + 1;
    TColData& c = *Cols[static_cast<size_t>(k)];
    ColNames.Delete(k);
    if (static_cast<int>(ColTypes.size()) > k) ColTypes.erase(static_cast<size_t>(k), 1);
    // The variables are looked up by name and emptied, so that a later run can't read totals of a
    // column that is gone.
    parser->RegisterVar("group" + c.columnname, c.datatype.empty() ? "c" : c.datatype, "");
    parser->RegisterVar("tot" + c.columnname, c.datatype.empty() ? "c" : c.datatype, "");
    for (int n = 1; n <= 10; ++n) parser->RegisterVar("tot" + std::to_string(n) + c.columnname, c.datatype.empty() ? "c" : c.datatype, "");
    AlignmentList.Delete(k);
    HiColData.Delete(k);
    // c refers to the record destroyed here, so nothing after this line may use it.
    Cols.erase(Cols.begin() + k);
    colvars_.erase(colvars_.begin() + k);
  }
  pivotvals.Clear();
  valcols.Clear();
  // The cached plan was made for the longer list of columns and no longer fits.
  colFast_.clear();
  if (fStringGrid) {
    TStringGrid& g = *fStringGrid;
    g.SetColCount(static_cast<int>(Cols.size()) + 2);
    g.SetColWidths(g.ColCount() - 1, -1);
    for (int r = 0; r < g.FixedRows(); ++r) g.SetCells(g.ColCount() - 1, r, "[b][l]");
    // Stands on the last heading row, so the next AdvanceRow(1) opens the first data row.
    ActiveRow = g.FixedRows() - 1;
  }
}
