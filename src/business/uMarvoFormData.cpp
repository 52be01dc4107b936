/*
 * Answers questions about stored form data by scanning its field entries or by looking one up by
 * name and row. The scanning readers go through ForEach, which filters entries by name and row and
 * hands each match to a lambda that adds, counts or compares. Number texts pass through
 * ReadNumber, which raises on a text it cannot read to the end; the sums let that error through,
 * while Extreme catches it and goes on with 0.
 */
#include "business/uMarvoFormData.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "business/uMarvoFormat.h"
#include "common/uVlxError.h"
#include "structure/uStructDef.h"

namespace wyv {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsNumberType(const TFieldRec& e) { return !e.DataType.empty() && Lower(e.DataType[0]) == 'n'; }

template <class F>
void ForEach(IStoreData* sd, std::string_view name, F&& f) {
  // Without form data no entry is visited, so the callers return their starting values: a sum of
  // 0, a row of -1, a count of 0.
  if (!sd) return;
  for (auto& e : sd->FieldList())
    if (e.RowNo > 0 && SameName(e.FieldName, name)) f(e);
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

double ReadNumber(std::string_view text, std::string_view decSep) {
  std::string t = TrimBlanks(text);
  if (!decSep.empty() && decSep != ".") {
    size_t p = t.find(decSep);
    // Only the first separator is replaced: with "," the text "1,234,5" becomes "1.234,5", which
    // strtod cannot read to its end, so it is refused.
    if (p != std::string::npos) t.replace(p, decSep.size(), ".");
  }
  char* end = nullptr;
  double v = t.empty() ? 0 : std::strtod(t.c_str(), &end);
  // strtod also accepts hexadecimal, "inf" and "nan"; the letters x and n shut them out, and
  // isfinite catches an overflow such as 1e999. An empty text is refused too, so callers skip
  // empty values first.
  if (t.empty() || end != t.c_str() + t.size() || !std::isfinite(v) ||
      t.find_first_of("xXnN") != std::string::npos)
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  return v;
}

double TotalFromSD(IStoreData* sd, std::string_view F, std::string_view decSep) {
  double sum = 0;
  ForEach(sd, F, [&](const TFieldRec& e) {
    if (!e.Value.empty()) sum += ReadNumber(e.Value, decSep);
  });
  return sum;
}

// Collects the rows up to and including RowNo where C equals V, then adds F of those rows. With C
// = A, B, A and F = 10, 20, 30 in rows 1 to 3, V = A gives 10 up to row 2 and 40 up to row 3.
double SumTillFromSD(IStoreData* sd, std::string_view C, std::string_view V, std::string_view F,
                     int RowNo, std::string_view decSep) {
  double sum = 0;
  std::vector<int> rows;
  ForEach(sd, C, [&](const TFieldRec& e) {
    if (e.Value == V && e.RowNo <= RowNo) rows.push_back(e.RowNo);
  });
  for (int r : rows) {
    int i = sd->GetFieldIndex(F, r);
    if (i >= 0 && !sd->FieldList()[i].Value.empty())
      sum += ReadNumber(sd->FieldList()[i].Value, decSep);
  }
  return sum;
}

double SumFromSD(IStoreData* sd, std::string_view C, std::string_view V, std::string_view F,
                 std::string_view decSep) {
  return SumTillFromSD(sd, C, V, F, std::numeric_limits<int>::max(), decSep);
}

namespace {
int Extreme(IStoreData* sd, std::string_view F, std::string_view decSep,
            const std::function<void(std::string_view)>& log, bool max, const char* tag) {
  std::string text;
  double num = 0;
  int row = -1;
  bool first = true;
  ForEach(sd, F, [&](const TFieldRec& e) {
    if (e.Value.empty()) return;
    if (!IsNumberType(e)) {
      // The smallest search takes its first entry unconditionally, since positive numbers would
      // not beat the starting 0. The comparisons are strict, so among equal values the entry met
      // first keeps the row.
      if ((!max && first) || (max ? e.Value > text : e.Value < text)) {
        text = e.Value;
        row = e.RowNo;
      }
    } else {
      double v = 0;
      try {
        v = ReadNumber(e.Value, decSep);
      } catch (const std::exception& ex) {
        if (log) log(std::string(tag) + ex.what());
      }
      if ((!max && first) || (max ? v > num : v < num)) {
        num = v;
        row = e.RowNo;
      }
    }
    first = false;
  });
  return row;
}
}  // namespace

int GetMaxFromSD(IStoreData* sd, std::string_view F, std::string_view decSep,
                 const std::function<void(std::string_view)>& log) {
  return Extreme(sd, F, decSep, log, true, "\\uMarvoEval\\GetMaxFromSD - ");
}

int GetminFromSD(IStoreData* sd, std::string_view F, std::string_view decSep,
                 const std::function<void(std::string_view)>& log) {
  return Extreme(sd, F, decSep, log, false, "\\uMarvoEval\\GetminFromSD - ");
}

std::string GetValueFromSD(IStoreData* sd, IStoreData* wsd, std::string_view F, int RowNo,
                           int& Width, int& Dec) {
  if (!sd) return {};
  IStoreData* src = sd;
  if (wsd && !(F.size() >= 7 && SameName(F.substr(0, 7), "parent."))) src = wsd;
  std::string answer;
  int i = src->GetFieldIndex(F, RowNo);
  if (i >= 0) {
    const TFieldRec& e = src->FieldList()[i];
    // An empty number reads as "0", while a missing entry leaves the answer empty.
    answer = IsNumberType(e) && e.Value.empty() ? "0" : e.Value;
  }
  // Without a structure field Width and Dec keep what the caller put in them.
  if (const TStoreStructField* f = src->GetStructField(F)) {
    Width = f->Width;
    Dec = f->Dec;
  }
  return answer;
}

double GetIdFromSD(IStoreData* sd, std::string_view F, int RowNo) {
  if (!sd) return 0;
  int i = sd->GetFieldIndex(F, RowNo);
  if (i < 0) return 0;
  const TFieldRec& e = sd->FieldList()[i];
  return e.Value == "sourcerecordid" ? sd->GetPublicSourceId() : e.IdValue;
}

double GetOldIdFromSD(IStoreData* sd, std::string_view F, int RowNo) {
  if (!sd) return 0;
  int i = sd->GetFieldIndex(F, RowNo);
  return i < 0 ? 0 : sd->FieldList()[i].OldIdValue;
}

int GetRowFromSD(IStoreData* sd, std::string_view F, std::string_view V) {
  int row = -1;
  ForEach(sd, F, [&](const TFieldRec& e) {
    // The scan runs on to the end; the test on row keeps the first match.
    if (row < 0 && e.Value == V) row = e.RowNo;
  });
  return row;
}

int GetRowCountFromSD(IStoreData* sd, std::string_view F) {
  int n = 0;
  ForEach(sd, F, [&](const TFieldRec&) { ++n; });
  return n;
}

}  // namespace wyv
