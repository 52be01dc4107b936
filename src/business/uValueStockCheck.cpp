// The stock availability check of TValueStock: the balance of an item up to a
// date and the walk over its later movements, for a new, edited or moved
// movement.
#include <cmath>

#include "business/uValueStock.h"
#include "common/uGeneralFunctions.h"
#include "common/uVlxConvert.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"

namespace {

// The signed sum of an item's movements, "p" counted up and any other
// direction down, with case as the walk compares it: MariaDB's and MS SQL's
// default collations ignore case, so they compare bytes.
std::string SignedSum(std::string_view kind) {
  if (wyv::SameText(kind, "access")) return "sum(iif(plusorminus='p',qty,-qty))";
  if (wyv::SameText(kind, "oracle")) return "sum(decode(plusorminus,'p',qty,-qty))";
  if (wyv::SameText(kind, "mysql") || wyv::SameText(kind, "mariadb"))
    return "sum(case when binary plusorminus='p' then qty else -qty end)";
  if (wyv::SameText(kind, "ms sql"))
    return "sum(case when plusorminus collate Latin1_General_CS_AS='p' then qty else -qty end)";
  // The test for "p" has to agree with the one in the later-row loops, or the opening balance and
  // the walk would count a row in different directions.
  return "sum(case when plusorminus='p' then qty else -qty end)";
}

}  // namespace

TDateTime TValueStock::ReadDate(std::string_view s) const {
  return wyv::StrToDateTime(s, gf->ShortDateFormat);
}

// Takes rows up to and including d, while LaterRowsSql takes those after d, so together they count
// each movement once. withLoc must match the loc != 0 test in CheckParams, which binds :l.
std::string TValueStock::BalanceSql(bool withLoc) const {
  return "Select " + SignedSum(Data.DbKind) +
         " from stockvalue where itemid=:i and docdate <= :d" + (withLoc ? " and locid=:l" : "") +
         CancelStr;
}

std::string TValueStock::LaterRowsSql(bool withLoc) const {
  return std::string("select * from stockvalue where itemid = :i and docdate > :d ") +
         (withLoc ? "and locid=:l " : "") + CancelStr + " order by  DOCDATE, DOCTIME";
}

std::vector<wyv::TStockParam> TValueStock::CheckParams(double item, double loc, TDateTime d) const {
  std::vector<wyv::TStockParam> p{{"i", 'n', item}, {"d", 'd', d}};
  if (loc != 0) p.push_back({"l", 'n', loc});
  return p;
}

// Rounding after each step keeps binary fractions from faking a shortage: 0.3 - 0.1 - 0.2 comes
// out just below zero in doubles, but rounds to 0 at two decimals.
double TValueStock::RoundQty(double v) const { return gf->PRound(v, csdec); }

std::string TValueStock::NotEnough(TDateTime d) const {
  return "Not enough stock on " + gf->DateTimeToStr(d);
}

std::string TValueStock::CheckStock(std::string_view pitemid, std::string_view poldid,
                                    std::string_view docdate, std::string_view olddate,
                                    std::string_view porm, std::string_view pqty,
                                    std::string_view poldqty, std::string_view dec,
                                    std::string_view plocid, std::string_view poldlocid) {
  if (!gf || !Data.Open || !Data.Sum) throw EVlxError("Database connection not established");
  SetCancelStr();
  const double item = gf->StrToFloat(pitemid), oldItem = gf->StrToFloat(poldid);
  const double qty = gf->StrToFloat(pqty), oldQty = gf->StrToFloat(poldqty);
  const double loc = gf->strtofloatz(plocid), oldLoc = gf->strtofloatz(poldlocid);
  csdec = dec.empty() ? 2 : wyv::StrToInt(dec);
  std::string answer = "T";
  const bool inPlace =
      (oldItem == 0 || oldItem == item) && (oldLoc == 0 || loc == 0 || oldLoc == loc);
  if (inPlace) {
    // The stored rows still contain the old movement, so on an unchanged date only the difference
    // is applied: a receipt edited from 10 to 7 counts as -3. A changed date needs both dates
    // checked.
    if (!olddate.empty() && olddate != docdate)
      answer = CheckStockMove(item, loc, ReadDate(docdate), ReadDate(olddate),
                              porm, qty, oldQty);
    else
      answer = CheckStockAt(item, loc, ReadDate(docdate), porm, qty - oldQty);
  } else {
    // Another item or location means two separate balances: the old one must bear losing the
    // movement before the new one is tried.
    answer = CheckStockAt(oldItem, oldLoc, ReadDate(olddate.empty() ? docdate : olddate),
                          porm, -oldQty);
    if (answer == "T") answer = CheckStockAt(item, loc, ReadDate(docdate), porm, qty);
  }
  return answer;
}

std::string TValueStock::CheckStockAt(double item, double loc, TDateTime d, std::string_view porm,
                                      double q) {
  const auto params = CheckParams(item, loc, d);
  const double balance = Data.Sum(BalanceSql(loc != 0), params);
  double b = porm == "p" ? RoundQty(balance + q) : RoundQty(balance - q);
  if (b < 0) return NotEnough(d);
  // Carries the balance through the later rows, as a change at d can cause a shortage afterwards.
  // With 5 in stock, a new issue of 3 leaves 2, and a stored later issue of 4 fails on its own
  // date.
  for (const auto& r : Data.Open(LaterRowsSql(loc != 0), params)) {
    b = r.plusorminus == "p" ? RoundQty(b + r.qty) : RoundQty(b - r.qty);
    if (b < 0) return NotEnough(r.docdate);
  }
  return "T";
}

std::string TValueStock::CheckStockMove(double item, double loc, TDateTime n, TDateTime o,
                                        std::string_view porm, double q, double p) {
  const bool receipt = porm == "p";
  TDateTime early, late;
  double d, c;
  // A move is two changes: removing quantity p at the old date and adding q at the new one. The
  // earlier goes into the opening balance, the later waits in c. Moving a receipt of 10 from day 1
  // to day 5 takes 10 off at day 1, so an issue on day 3 may now fail.
  if (n < o) {
    early = n, d = receipt ? q : -q;
    late = o, c = receipt ? -p : p;
  } else {
    early = o, d = receipt ? -p : p;
    late = n, c = receipt ? q : -q;
  }
  const auto params = CheckParams(item, loc, early);
  d = RoundQty(d + Data.Sum(BalanceSql(loc != 0), params));
  if (d < 0) return NotEnough(early);
  bool pending = true;
  for (const auto& r : Data.Open(LaterRowsSql(loc != 0), params)) {
    // A receipt's later change goes in before the first row of that day, an issue's before that
    // day's first issue, so receipts sorted ahead of it count first.
    if (pending && receipt && r.docdate >= late) {
      d = RoundQty(d + c);
      pending = false;
    } else if (pending && porm == "m" &&
               ((r.docdate == late && r.plusorminus == "m") || r.docdate > late)) {
      d = RoundQty(d + c);
      pending = false;
    }
    d = r.plusorminus == "p" ? RoundQty(d + r.qty) : RoundQty(d - r.qty);
    if (d < 0) return NotEnough(r.docdate);
  }
  // Covers a later change that no row in the walk triggered, such as when no movements follow.
  if (pending && RoundQty(d + c) < 0) return NotEnough(late);
  return "T";
}
