// TValueStock: values the stock movements of an item from the application's
// movement table "stockvalue" by weighted average ("w") or FIFO layers ("f"):
// the value of one movement, the cost rate of an issue, the closing stock with
// its receipt/issue/opening totals, and the spread of the closing stock over
// age buckets. One object per evaluator, used on that request's thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/uDateTime.h"

class TGeneralFunctions;

namespace wyv {

// One movement row as the walks read it (columns of "stockvalue"; a null
// reads as 0 or empty).
struct TStockRow {
  double stockvalueid = 0;
  double itemid = 0;
  TDateTime docdate;
  std::string plusorminus;
  double qty = 0;
  double stockvalue = 0;
  double sourceid = 0;
};

// A bound statement parameter: type 'n' (number) or 'd' (date-time).
struct TStockParam {
  std::string name;
  char type = 'n';
  double value = 0;
};

// How the valuation reaches the database: Open runs a statement with named
// ":x" parameters and answers all its rows (a buffered read, so the walks can
// move both ways); Columns answers the column names a statement returns.
// Both raise the data layer's error on failure. SQLLower is the dialect's
// lower-case function ("lower", "lcase" on Access).
// Sum answers the first column of the statement's first row as a number (a
// null sum or no row reads as 0). DbKind is the session's database kind
// (gf.dbase: "postgre", "mysql", "mariadb", "ms sql", "oracle", "access").
struct TStockData {
  std::function<std::vector<TStockRow>(const std::string& sql,
                                       const std::vector<TStockParam>& params)>
      Open;
  std::function<std::vector<std::string>(const std::string& sql)> Columns;
  std::function<double(const std::string& sql, const std::vector<TStockParam>& params)> Sum;
  std::string SQLLower = "lower";
  std::string DbKind;
};

// A buffered row set with the platform's cursor rules: First sets Bof, Next
// past the last row sets Eof and stays on it, Prior before the first sets Bof.
class TStockCursor {
 public:
  void Load(std::vector<TStockRow> rows);
  void First();
  void Next();
  void Prior();
  void Last();
  bool Eof() const { return fEof; }
  bool Bof() const { return fBof; }
  bool Empty() const { return fRows.empty(); }
  // The current row; an empty row when the set has none.
  const TStockRow& Row() const;

 private:
  std::vector<TStockRow> fRows;
  size_t fPos = 0;
  bool fEof = true, fBof = true;
};

}  // namespace wyv

class TValueStock {
 public:
  TValueStock();
  ~TValueStock() = default;
  TValueStock(const TValueStock&) = delete;
  TValueStock& operator=(const TValueStock&) = delete;

  // Query mode: statements carry no date bound and each GetStockValue values
  // the next movement row. Writing it drops the cache and ParentDocId.
  bool QueryMode() const { return fQueryMode; }
  void SetQueryMode(bool value);
  // Drops the cache so that the next GetStockValue reloads.
  void InitStock();

  // The valuations. VMethod "w" or "f" (any case); any other method answers 0.
  // pLocid is text (empty = 0); a text that is not a number raises
  // EConvertError. A failing statement raises the data layer's error; the
  // totals then keep what they had reached.
  double GetStockValue(double ItemId, TDateTime DocDate, double IssueQty, std::string_view VMethod,
                       std::string_view pLocid, double pCompid, double pBranchid,
                       double pBatchid);
  double GetCostRate(double ItemId, TDateTime DocDate, double IssueQty, std::string_view VMethod,
                     std::string_view pLocid, double pCompid, double pBranchid, double pBatchid);
  double GetClosingStock(double ItemId, TDateTime DocDate, std::string_view VMethod,
                         std::string_view pLocid, double pCompid, double pBranchid,
                         double pBatchid);
  // Whether saving a stock movement keeps its item's stock at its location at
  // or above zero from the movement's date on: "T", or "Not enough stock on "
  // + the first date it falls below zero. The ten texts: item, old item ("0"
  // for a new movement), date, old date (may be empty), "p" (receipt) or any
  // other direction (issue; compared with case), quantity, old quantity,
  // decimals of the running balance (empty: 2), location and old location
  // (empty: none). Dates read in the session's date format (gf must be set).
  // A text that is not a number or date raises EConvertError; a failing
  // statement raises the data layer's error. Changes nothing in the database.
  std::string CheckStock(std::string_view pitemid, std::string_view poldid,
                         std::string_view docdate, std::string_view olddate,
                         std::string_view porm, std::string_view pqty, std::string_view poldqty,
                         std::string_view dec, std::string_view plocid,
                         std::string_view poldlocid);
  // Fills SRange/ERange/RValue from PeriodStr ("0-30,31-60,..."); answers "".
  std::string GetStockAge(double ItemId, TDateTime DocDate, std::string_view PeriodStr,
                          std::string_view pLocid);

  // Set by the owner before each call: the request's database access (in
  // place of the database manager) and the document whose own movements a
  // cost walk must not pass (0 = none).
  wyv::TStockData Data;
  double ParentDocId = 0;
  // The session context whose date format, number reading and rounding the
  // stock check uses; set by the owner.
  const TGeneralFunctions* gf = nullptr;

  // Public results of the walks.
  double TotalValue = 0, TotalQty = 0, IQty = 0, IssueRate = 0;
  double Rec_StockQty = 0, Rec_StockValue = 0, Iss_StockQty = 0, Iss_StockValue = 0;
  double Op_StockQty = 0, Op_StockValue = 0;
  std::vector<std::string> SRange, ERange, RValue;
  std::string CancelStr;
  int csdec = 0;

 private:
  struct Keys {
    double item, loc, comp, branch, batch;
  };
  void SetCancelStr();
  static double LocNumber(std::string_view pLocid);
  bool RowOfItem(const wyv::TStockCursor& c, double item, TDateTime d) const;
  bool StopsAtParent(const wyv::TStockCursor& c) const;
  void OpenStockValue(const Keys& k, TDateTime d);
  void OpenStockFIFO(const Keys& k, TDateTime d);
  std::vector<wyv::TStockParam> Params(const Keys& k, TDateTime d, bool withDate,
                                       bool allKeys) const;
  void SetRate(bool absolute);

  void WAWalk(const Keys& k, TDateTime d, double q, bool opening);
  void WAOpeningStock(const Keys& k, TDateTime d, double q);
  double WAStockValue(double item, double q);
  double WACostValue(const Keys& k, TDateTime d, double q);
  double WAClosingStock(const Keys& k, TDateTime d);

  void StartLayer(const wyv::TStockRow& r);
  void FIFOWalk(const Keys& k, TDateTime d, bool opening);
  void FIFOOpeningStock(const Keys& k, TDateTime d);
  void FIFOConsume(double item, TDateTime d, double r, bool opening);
  double FIFOStockValue(double item, TDateTime d, double q);
  double FIFOIssueValue(double item, TDateTime d, double q, bool useReadValues);
  double FIFOCostValue(const Keys& k, TDateTime d, double q);
  double FIFOClosingStock(const Keys& k, TDateTime d);

  TDateTime ReadDate(std::string_view s) const;
  std::string BalanceSql(bool withLoc) const;
  std::string LaterRowsSql(bool withLoc) const;
  std::vector<wyv::TStockParam> CheckParams(double item, double loc, TDateTime d) const;
  double RoundQty(double v) const;
  std::string NotEnough(TDateTime d) const;
  std::string CheckStockAt(double item, double loc, TDateTime d, std::string_view porm,
                           double q);
  std::string CheckStockMove(double item, double loc, TDateTime n, TDateTime o,
                             std::string_view porm, double q, double p);

  bool fQueryMode = false;
  bool ReadValues = false;
  double OldItemId = 0, OldLocid = 0;
  double FIFOStartId = 0;
  wyv::TStockCursor StockValue, stockplus;
};
