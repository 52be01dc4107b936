// Readers of stored form data for the form-data functions of the business
// evaluator (totals, classified sums, running sums, the row of the largest
// or smallest value, values, ids and rows). Every reader gives its empty
// answer when no form data is handed in. Names compare without case, values
// exactly; entries with a row of 0 or below are skipped. One request, one
// thread; the form data is not owned.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "business/uStoreDataIntf.h"

namespace wyv {

// A number text read with decSep (or "."); raises EConvertError.
double ReadNumber(std::string_view text, std::string_view decSep);

double TotalFromSD(IStoreData* sd, std::string_view F, std::string_view decSep);
double SumFromSD(IStoreData* sd, std::string_view C, std::string_view V, std::string_view F,
                 std::string_view decSep);
double SumTillFromSD(IStoreData* sd, std::string_view C, std::string_view V, std::string_view F,
                     int RowNo, std::string_view decSep);
// Row of the largest / smallest value; -1 when none. A number that does not
// read is passed to `log` and counts as 0.
int GetMaxFromSD(IStoreData* sd, std::string_view F, std::string_view decSep,
                 const std::function<void(std::string_view)>& log);
int GetminFromSD(IStoreData* sd, std::string_view F, std::string_view decSep,
                 const std::function<void(std::string_view)>& log);
// The value at a row; "parent." names read from sd, others from wsd when it
// is set. Width and Dec receive the structure field's, when it has one.
std::string GetValueFromSD(IStoreData* sd, IStoreData* wsd, std::string_view F, int RowNo,
                           int& Width, int& Dec);
double GetIdFromSD(IStoreData* sd, std::string_view F, int RowNo);
double GetOldIdFromSD(IStoreData* sd, std::string_view F, int RowNo);
int GetRowFromSD(IStoreData* sd, std::string_view F, std::string_view V);
int GetRowCountFromSD(IStoreData* sd, std::string_view F);

// Same name without case (ASCII letters).
bool SameName(std::string_view a, std::string_view b);

}  // namespace wyv
