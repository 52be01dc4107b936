/*
 * Replays an item's movement rows in date order, keeping a running quantity, value and rate from
 * which the public operations take their answers. Each valuation builds the cancel filter, then
 * loads buffered cursors through Data.Open: one for weighted average, and for FIFO a second one
 * holding the receipts as layers. Totals, rate and cursor positions are members that outlive a
 * call, so GetStockValue can go on from where its last call stopped, and a cost or closing walk in
 * between overwrites them. GetStockAge works from the state a FIFO closing walk leaves behind.
 */
#include "business/uValueStock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "business/uMarvoFormat.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"

namespace wyv {

void TStockCursor::Load(std::vector<TStockRow> rows) {
  fRows = std::move(rows);
  First();
}

void TStockCursor::First() {
  fPos = 0;
  fBof = true;
  fEof = fRows.empty();
}

// Moving past the last row leaves fPos on it, so Row() still answers that row once Eof is set, and
// a loop has to test Eof to end. An empty set keeps both flags true.
void TStockCursor::Next() {
  if (fRows.empty()) return;
  if (fPos + 1 < fRows.size()) {
    ++fPos;
    fBof = false;
  } else {
    fEof = true;
  }
}

void TStockCursor::Prior() {
  if (fRows.empty()) return;
  if (fPos > 0) {
    --fPos;
    fEof = false;
  } else {
    fBof = true;
  }
}

void TStockCursor::Last() {
  fPos = fRows.empty() ? 0 : fRows.size() - 1;
  fEof = true;
  fBof = fRows.empty();
}

const TStockRow& TStockCursor::Row() const {
  static const TStockRow empty;
  return fRows.empty() ? empty : fRows[fPos];
}

}  // namespace wyv

namespace {


// The two tests are not opposites. The weighted-average walks take a row that is not "p" as an
// issue, while the loops of FIFOWalk and FIFOClosingStock take a row that is not "m" as a receipt.
bool IsReceipt(const wyv::TStockRow& r) { return wyv::LowerCase(r.plusorminus) == "p"; }
bool IsFifoIssue(const wyv::TStockRow& r) { return wyv::LowerCase(r.plusorminus) == "m"; }

}  // namespace

TValueStock::TValueStock() = default;

void TValueStock::SetQueryMode(bool value) {
  fQueryMode = value;
  OldItemId = 0;
  ParentDocId = 0;
}

void TValueStock::InitStock() { OldItemId = 0; }

double TValueStock::LocNumber(std::string_view pLocid) {
  std::string t = wyv::TrimBlanks(wyv::StripCommas(pLocid));
  if (t.empty()) return 0;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // strtod stops at the first character it cannot read, so "12x" is caught by the end pointer. It
  // also accepts "inf" and "nan", which the finite test refuses.
  if (end != t.c_str() + t.size() || !std::isfinite(v))
    throw EConvertError("'" + std::string(pLocid) + "' is not a valid floating point value");
  return v;
}

void TValueStock::SetCancelStr() {
  if (!Data.Columns) throw EVlxError("Database connection not established");
  bool has = false;
  for (const auto& c : Data.Columns("Select * from stockvalue where stockvalueid = 0"))
    if (wyv::LowerCase(c) == "cancel") has = true;
  // A movement whose cancel flag was never written (null) is not cancelled;
  // a bare "<>" would drop it.
  CancelStr = has ? " and (CANCEL is null or CANCEL <> 'T') " : "";
}

// Eof has to be tested because the cursor rests on the last row after the end, and that row would
// go on matching. The date test ends a walk in query mode, where the statement has no upper date.
bool TValueStock::RowOfItem(const wyv::TStockCursor& c, double item, TDateTime d) const {
  return !c.Eof() && c.Row().itemid == item && c.Row().docdate <= d;
}

bool TValueStock::StopsAtParent(const wyv::TStockCursor& c) const {
  return ParentDocId > 0 && c.Row().sourceid == ParentDocId;
}

// The names and the "above 0" tests mirror KeyConditions, so that placeholders and parameters stay
// in step; a key added to one has to be added to the other. Without allKeys the location is bound
// even when it is 0, because the dated FIFO statements contain :l unconditionally.
std::vector<wyv::TStockParam> TValueStock::Params(const Keys& k, TDateTime d, bool withDate,
                                                  bool allKeys) const {
  std::vector<wyv::TStockParam> p{{"i", 'n', k.item}};
  if (withDate) p.push_back({"d", 'd', d});
  if (allKeys) {
    if (k.loc > 0) p.push_back({"l", 'n', k.loc});
    if (k.comp > 0) p.push_back({"c", 'n', k.comp});
    if (k.branch > 0) p.push_back({"br", 'n', k.branch});
    if (k.batch > 0) p.push_back({"bt", 'n', k.batch});
  } else {
    p.push_back({"l", 'n', k.loc});
  }
  return p;
}

namespace {
std::string KeyConditions(double loc, double comp, double branch, double batch) {
  std::string s;
  if (loc > 0) s += " and Locid=:l ";
  if (comp > 0) s += " and Compid=:c ";
  if (branch > 0) s += " and Branchid=:br ";
  if (batch > 0) s += " and batchid=:bt ";
  return s;
}
}  // namespace

void TValueStock::OpenStockValue(const Keys& k, TDateTime d) {
  std::string sql = fQueryMode ? "Select * from stockvalue where itemid = :i "
                               : "Select * from stockvalue where itemid = :i and DOCDATE <= :d ";
  sql += KeyConditions(k.loc, k.comp, k.branch, k.batch) + CancelStr + "order by DOCDATE, DOCTIME";
  StockValue.Load(Data.Open(sql, Params(k, d, !fQueryMode, true)));
}

// Both statements share their filters and order, so stockplus lists the receipts in the order the
// walk over StockValue meets them, and its Next steps to the following layer.
void TValueStock::OpenStockFIFO(const Keys& k, TDateTime d) {
  std::string moves, receipts;
  const std::string lower = Data.SQLLower.empty() ? "lower" : Data.SQLLower;
  if (fQueryMode) {
    std::string keys = KeyConditions(k.loc, k.comp, k.branch, k.batch) + CancelStr;
    moves = "Select * from STOCKVALUE where itemid= :i " + keys + "order by DOCDATE, DOCTIME";
    receipts = "Select * from STOCKVALUE where itemid= :i and " + lower + "(plusorminus) = 'p' " +
               keys + "order by DOCDATE, DOCTIME";
  } else {
    moves = "Select * from STOCKVALUE where ITEMID = :i and DOCDATE <= :d and LOCID=:l" +
            CancelStr + " order by DOCDATE, DOCTIME";
    receipts = "Select * from STOCKVALUE where itemid= :i and docdate <= :d and " + lower +
               "(plusorminus) = 'p' and locid=:l" + CancelStr + " order by DocDate, DOCTIME";
  }
  auto params = Params(k, d, !fQueryMode, fQueryMode);
  StockValue.Load(Data.Open(moves, params));
  stockplus.Load(Data.Open(receipts, params));
}

// A zero quantity keeps the last rate, at which later issues are still priced. With TotalQty -5
// and TotalValue 50 the signed rate is -10 and the absolute one 10.
void TValueStock::SetRate(bool absolute) {
  if (TotalQty != 0)
    IssueRate = absolute ? std::fabs(TotalValue) / std::fabs(TotalQty) : TotalValue / TotalQty;
}

// ---------------------------------------------------------- weighted average

// The weighted-average walk up to d. The opening walk (`opening`) keeps the
// signed rate and publishes the opening totals; the cost walk uses the rate
// of absolute values and leaves them alone. Both stop after the row before
// the parent document's own movement, and take q for that document's issue.
void TValueStock::WAWalk(const Keys& k, TDateTime d, double q, bool opening) {
  OpenStockValue(k, d);
  TotalQty = TotalValue = IssueRate = 0;
  if (opening) Op_StockQty = Op_StockValue = 0;
  StockValue.First();
  while (RowOfItem(StockValue, k.item, d)) {
    const auto& r = StockValue.Row();
    // Issues leave at the current rate and do not change it; receipts do. A receipt of 10 for 100
    // gives rate 10, and a second of 10 for 140 gives 240 / 20 = 12. An issue of 5 then takes 60
    // and leaves 15 worth 180.
    if (!IsReceipt(r)) {
      IQty = StopsAtParent(StockValue) ? q : r.qty;
      TotalQty -= IQty;
      TotalValue -= IQty * IssueRate;
    } else {
      TotalQty += r.qty;
      TotalValue += r.stockvalue;
      SetRate(!opening);
    }
    if (opening) {
      Op_StockQty = TotalQty;
      Op_StockValue = TotalValue;
    }
    StockValue.Next();
    // Tested after Next, so the parent's row stays uncounted. Only when it is the first row of the
    // set is it walked, and an issue there uses q.
    if (StopsAtParent(StockValue)) break;
  }
}

void TValueStock::WAOpeningStock(const Keys& k, TDateTime d, double q) { WAWalk(k, d, q, true); }

// Values the row under the cursor and moves on by one. An issue lowers the totals by the row's own
// quantity, but the answer prices the caller's q. With no row left for the item, q is priced at
// the last rate and the totals stay.
double TValueStock::WAStockValue(double item, double q) {
  if (StockValue.Eof() || StockValue.Row().itemid != item) return IssueRate * q;
  const auto r = StockValue.Row();
  double answer;
  if (!IsReceipt(r)) {
    TotalQty -= r.qty;
    TotalValue -= r.qty * IssueRate;
    answer = IssueRate * q;
  } else {
    TotalQty += r.qty;
    TotalValue += r.stockvalue;
    SetRate(true);
    answer = r.stockvalue;
  }
  StockValue.Next();
  return answer;
}

double TValueStock::WACostValue(const Keys& k, TDateTime d, double q) {
  WAWalk(k, d, q, false);
  return q * IssueRate;
}

double TValueStock::WAClosingStock(const Keys& k, TDateTime d) {
  OpenStockValue(k, d);
  TotalQty = TotalValue = IssueRate = 0;
  Rec_StockQty = Rec_StockValue = Iss_StockQty = Iss_StockValue = Op_StockQty = Op_StockValue = 0;
  StockValue.First();
  while (RowOfItem(StockValue, k.item, d)) {
    const auto& r = StockValue.Row();
    if (!IsReceipt(r)) {
      IQty = r.qty;
      TotalQty -= r.qty;
      TotalValue -= r.qty * IssueRate;
      Iss_StockQty += r.qty;
      Iss_StockValue += r.qty * IssueRate;
    } else {
      TotalQty += r.qty;
      TotalValue += r.stockvalue;
      Rec_StockQty += r.qty;
      Rec_StockValue += r.stockvalue;
      SetRate(true);
    }
    // Rewritten after each row dated before d, so the last such row fixes the opening totals and
    // movements on d stay out. A receipt of 10 and an issue of 3 before d, then an issue of 2 on
    // d, give opening 7 and closing 5.
    if (r.docdate < d) {
      Op_StockQty = Rec_StockQty - Iss_StockQty;
      Op_StockValue = Rec_StockValue - Iss_StockValue;
    }
    StockValue.Next();
  }
  return TotalQty;
}

// ---------------------------------------------------------------------- FIFO

// A receipt starts the first layer when none has started yet.
void TValueStock::StartLayer(const wyv::TStockRow& r) {
  // FIFOStartId doubles as the flag that a layer has started. Later receipts leave these totals
  // alone, because their quantity comes from stockplus once an issue needs it; adding it here too
  // would count it twice.
  if (FIFOStartId != 0) return;
  FIFOStartId = r.stockvalueid;
  TotalQty += r.qty;
  TotalValue += r.stockvalue;
  SetRate(true);
}

// The FIFO walk up to d over the movements and the receipt layers. The
// opening walk (`opening`) clears ReadValues and keeps the opening totals;
// the cost walk leaves both alone and stops after the row before the parent
// document's own movement.
void TValueStock::FIFOWalk(const Keys& k, TDateTime d, bool opening) {
  TotalQty = TotalValue = IssueRate = FIFOStartId = 0;
  if (opening) ReadValues = false;
  OpenStockFIFO(k, d);
  if (opening) Op_StockQty = Op_StockValue = 0;
  StockValue.First();
  if (!StockValue.Eof() && IsReceipt(StockValue.Row())) {
    const auto& r = StockValue.Row();
    FIFOStartId = r.stockvalueid;
    TotalQty = r.qty;
    TotalValue = r.stockvalue;
    if (TotalQty != 0) IssueRate = std::fabs(r.stockvalue) / std::fabs(TotalQty);
  }
  while (RowOfItem(StockValue, k.item, d)) {
    const auto& r = StockValue.Row();
    if (!IsFifoIssue(r)) {
      StartLayer(r);
      if (opening) {
        Op_StockQty += r.qty;
        Op_StockValue += r.stockvalue;
      }
    } else if (r.qty <= TotalQty) {
      TotalQty -= r.qty;
      TotalValue -= r.qty * IssueRate;
      if (opening) {
        Op_StockQty -= r.qty;
        Op_StockValue -= r.qty * IssueRate;
      }
    } else {
      // The issue is larger than the current layer, so the layer is emptied and the excess comes
      // from the next ones. With layers of 10 for 100 and 10 for 120, an issue of 15 takes 100
      // from the first. FIFOConsume then takes 5 at rate 12, which leaves 5 worth 60.
      IQty = r.qty - TotalQty;
      TotalValue -= TotalQty * IssueRate;
      if (opening) {
        Op_StockQty -= TotalQty;
        Op_StockValue -= TotalQty * IssueRate;
      }
      TotalQty = 0;
      FIFOConsume(k.item, d, IQty, opening);
    }
    StockValue.Next();
    if (!opening && StopsAtParent(StockValue)) break;
  }
}

void TValueStock::FIFOOpeningStock(const Keys& k, TDateTime d) { FIFOWalk(k, d, true); }

// Takes r from the layers after the current one; with `opening` the opening
// totals are lowered too. A remainder no layer covers is dropped.
void TValueStock::FIFOConsume(double item, TDateTime d, double r, bool opening) {
  if (FIFOStartId == 0) return;
  stockplus.Next();
  while (RowOfItem(stockplus, item, d)) {
    const auto& l = stockplus.Row();
    TotalQty += l.qty;
    TotalValue += l.stockvalue;
    SetRate(true);
    if (r <= TotalQty) {
      TotalQty -= r;
      TotalValue -= r * IssueRate;
      if (opening) {
        Op_StockQty -= r;
        Op_StockValue -= r * IssueRate;
      }
      return;
    }
    if (opening) {
      Op_StockQty -= TotalQty;
      Op_StockValue -= TotalQty * IssueRate;
    }
    TotalValue -= TotalQty * IssueRate;
    r -= TotalQty;
    TotalQty = 0;
    stockplus.Next();
  }
}

double TValueStock::FIFOStockValue(double item, TDateTime d, double q) {
  if (StockValue.Eof() || StockValue.Row().itemid != item) return 0;
  const auto r = StockValue.Row();
  double answer = IsReceipt(r) ? r.stockvalue : FIFOIssueValue(item, d, q, true);
  StockValue.Next();
  return answer;
}

// The value of issuing q from the current layer on. With useReadValues a
// layer reached is loaded on the next round (the issue path); without, it is
// loaded at once (the cost path).
double TValueStock::FIFOIssueValue(double item, TDateTime d, double q, bool useReadValues) {
  if (FIFOStartId == 0) return 0;
  double sum = 0;
  auto load = [this](const wyv::TStockRow& l) {
    TotalQty = l.qty;
    TotalValue = l.stockvalue;
    if (l.qty != 0) IssueRate = std::fabs(l.stockvalue) / std::fabs(l.qty);
  };
  // Empties layers in turn until q is met. With 4 left at rate 10, a next layer of 10 for 120 and
  // q = 6, the first round adds 40 and leaves q at 2; the second adds 2 * 12, for 64 in all, and
  // leaves 8 in the layer. ReadValues is cleared once q is met, or the next issue would load that
  // layer at its full 10 again.
  while (RowOfItem(stockplus, item, d)) {
    if (useReadValues && ReadValues) load(stockplus.Row());
    if (q <= TotalQty) {
      TotalQty -= q;
      TotalValue -= q * IssueRate;
      sum += q * IssueRate;
      if (useReadValues) ReadValues = false;
      q = 0;
      break;
    }
    sum += TotalQty * IssueRate;
    TotalValue -= TotalQty * IssueRate;
    q -= TotalQty;
    TotalQty = 0;
    stockplus.Next();
    if (useReadValues)
      ReadValues = true;
    else if (RowOfItem(stockplus, item, d))
      load(stockplus.Row());
  }
  // What no layer covers is priced at the last rate. In the example above, q = 20 gives 40 + 120 +
  // 6 * 12 = 232.
  if (q > 0) sum += q * IssueRate;
  return sum;
}

double TValueStock::FIFOCostValue(const Keys& k, TDateTime d, double q) {
  FIFOWalk(k, d, false);
  return FIFOIssueValue(k.item, d, q, false);
}

double TValueStock::FIFOClosingStock(const Keys& k, TDateTime d) {
  TotalQty = TotalValue = IssueRate = FIFOStartId = 0;
  ReadValues = false;
  OpenStockFIFO(k, d);
  TotalQty = TotalValue = IssueRate = FIFOStartId = 0;
  Rec_StockQty = Rec_StockValue = Iss_StockQty = Iss_StockValue = Op_StockQty = Op_StockValue = 0;
  StockValue.First();
  while (RowOfItem(StockValue, k.item, d)) {
    const auto r = StockValue.Row();
    if (!IsFifoIssue(r)) {
      StartLayer(r);
      Rec_StockQty += r.qty;
      Rec_StockValue += r.stockvalue;
    } else {
      Iss_StockQty += r.qty;
      if (r.qty <= TotalQty) {
        TotalQty -= r.qty;
        TotalValue -= r.qty * IssueRate;
        Iss_StockValue += r.qty * IssueRate;
      } else {
        ReadValues = false;
        IQty = r.qty;
        Iss_StockValue += FIFOIssueValue(k.item, d, r.qty, true);
      }
    }
    if (r.docdate < d) {
      Op_StockQty = Rec_StockQty - Iss_StockQty;
      Op_StockValue = Rec_StockValue - Iss_StockValue;
    }
    StockValue.Next();
  }
  return TotalQty;
}

// ------------------------------------------------------------- the operations

double TValueStock::GetStockValue(double ItemId, TDateTime DocDate, double IssueQty,
                                  std::string_view VMethod, std::string_view pLocid,
                                  double pCompid, double pBranchid, double pBatchid) {
  SetCancelStr();
  const double loc = LocNumber(pLocid);
  const Keys k{ItemId, loc, pCompid, pBranchid, pBatchid};
  const std::string m = wyv::LowerCase(VMethod);
  double answer;
  // Only the item and location decide on a reload; a change of date, method or another key alone
  // continues the current walk unless InitStock was called. The opening walk ends one day before
  // DocDate. In query mode, with no parent document set, that leaves the cursor on the first later
  // row, which this call and the following ones value one by one.
  const bool reload = ItemId != OldItemId || loc != OldLocid;
  if (m == "w") {
    if (reload) WAOpeningStock(k, DocDate - 1, IssueQty);
    answer = WAStockValue(ItemId, IssueQty);
  } else if (m == "f") {
    if (reload) FIFOOpeningStock(k, DocDate - 1);
    answer = FIFOStockValue(ItemId, DocDate, IssueQty);
  } else {
    return 0;
  }
  OldItemId = ItemId;
  OldLocid = loc;
  return answer;
}

double TValueStock::GetCostRate(double ItemId, TDateTime DocDate, double IssueQty,
                                std::string_view VMethod, std::string_view pLocid, double pCompid,
                                double pBranchid, double pBatchid) {
  SetCancelStr();
  const Keys k{ItemId, LocNumber(pLocid), pCompid, pBranchid, pBatchid};
  const std::string m = wyv::LowerCase(VMethod);
  double value;
  if (m == "w")
    value = WACostValue(k, DocDate, IssueQty);
  else if (m == "f")
    value = FIFOCostValue(k, DocDate, IssueQty);
  else
    return 0;
  OldItemId = ItemId;
  // Turns the issue's value into a rate per unit. A FIFO issue that spans layers gets their
  // average: 6 units worth 64 give about 10.67. A zero quantity answers 0 instead of dividing by
  // it.
  return IssueQty == 0 ? 0 : value / IssueQty;
}

double TValueStock::GetClosingStock(double ItemId, TDateTime DocDate, std::string_view VMethod,
                                    std::string_view pLocid, double pCompid, double pBranchid,
                                    double pBatchid) {
  SetCancelStr();
  const Keys k{ItemId, LocNumber(pLocid), pCompid, pBranchid, pBatchid};
  const std::string m = wyv::LowerCase(VMethod);
  double answer;
  if (m == "w")
    answer = WAClosingStock(k, DocDate);
  else if (m == "f")
    answer = FIFOClosingStock(k, DocDate);
  else
    return 0;
  OldItemId = ItemId;
  return answer;
}

std::string TValueStock::GetStockAge(double ItemId, TDateTime DocDate, std::string_view PeriodStr,
                                     std::string_view pLocid) {
  SRange.clear();
  ERange.clear();
  RValue.clear();
  for (int n = 1;; ++n) {
    std::string entry = wyv::GetNthItem(PeriodStr, n);
    if (entry.empty()) break;
    size_t dash = entry.find('-');
    SRange.push_back(wyv::TrimBlanks(entry.substr(0, dash)));
    ERange.push_back(dash == std::string::npos ? "" : wyv::TrimBlanks(entry.substr(dash + 1)));
    RValue.push_back("0");
  }
  GetClosingStock(ItemId, DocDate, "f", pLocid, 0, 0, 0);
  FIFOStartId = stockplus.Row().stockvalueid;
  // After a FIFO walk TotalQty holds the current layer alone, so the quantity over all layers is
  // taken as receipts minus issues.
  TotalQty = Rec_StockQty - Iss_StockQty;
  auto asInt = [](const std::string& s) { return std::atoi(s.c_str()); };
  stockplus.Last();
  // Places the closing quantity from the newest receipt back, since FIFO issues the oldest first.
  // With a closing quantity of 16 and receipts of 10 aged 40 and 5 days, the newer one puts 10
  // into "0-30". The older one is the current layer, so it takes the remaining 6 into "31-60" and
  // the loop ends.
  while (!stockplus.Empty() && !stockplus.Bof() && stockplus.Row().itemid == ItemId) {
    const auto& r = stockplus.Row();
    const double age = DocDate - r.docdate;
    if (age >= 0) {
      // A closing quantity below zero leaves nothing to place in any bucket.
      double c = r.stockvalueid == FIFOStartId ? std::max(TotalQty, 0.0) : r.qty;
      TotalQty -= c;
      if (TotalQty < 0) TotalQty = c = 0;
      for (size_t b = 0; b < SRange.size(); ++b) {
        if (age >= asInt(SRange[b]) && age <= asInt(ERange[b])) {
          RValue[b] = wyv::NumberText(std::strtod(RValue[b].c_str(), nullptr) + c);
          break;
        }
      }
      if (TotalQty == 0) break;
    }
    stockplus.Prior();
  }
  return {};
}
