// Stock valuation against a small movements table on the real PostgreSQL:
// weighted average and FIFO values, cost rates, closing stock and stock age.
#include "business/uValueStock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "business/uMarvoFormat.h"
#include "common/uVlxError.h"
#include "testenv.h"
#include "uPgTestDb.h"

namespace {

using wyvtest::IsoToDays;

// Item 1 at location 1: receipts 10 @ 10 and 10 @ 20, an issue of 15
// (document 500), a receipt 5 @ 30, an issue of 4 (document 501), and one
// cancelled receipt that must never count. Item 2 is noise.
constexpr const char* kRows =
    "insert into stockvalue values"
    "(1, 1, '2024-01-01', '09:00', 'p', 10, 100, 100, 1, 0, 0, 0, 'F'),"
    "(2, 1, '2024-01-05', '09:00', 'P', 10, 200, 101, 1, 0, 0, 0, null),"
    "(3, 1, '2024-01-10', '09:00', 'm', 15,   0, 500, 1, 0, 0, 0, 'F'),"
    "(6, 1, '2024-01-12', '09:00', 'p', 100, 9999, 102, 1, 0, 0, 0, 'T'),"
    "(4, 1, '2024-01-15', '09:00', 'p', 5, 150, 103, 1, 0, 0, 0, 'F'),"
    "(5, 1, '2024-01-20', '09:00', 'm', 4,    0, 501, 1, 0, 0, 0, 'F'),"
    "(7, 2, '2024-01-02', '09:00', 'p', 3, 333, 104, 1, 0, 0, 0, 'F'),"
    "(8, 3, '2024-01-02', '09:00', 'p', 10, 100, 105, 1, 0, 0, 0, 'F'),"
    "(9, 3, '2024-01-03', '09:00', 'm', 15,   0, 106, 1, 0, 0, 0, 'F')";

// Checks TValueStock against movements small enough to work out by hand, once through callbacks on
// a test schema and once through the application's database manager. The fixture gives each test a
// new table and plugs two functions into stock_.Data: Open runs a statement with named parameters
// and returns typed rows, Columns returns the column names. The expected figures derive from the
// rows in kRows, so a change there shifts totals, rates and age buckets together. stock_ keeps its
// state between calls, and several tests depend on that, for ParentDocId, query mode and the open
// cursor.
class ValueStockPg : public ::testing::Test {
 protected:
  void SetUp() override {
    WYV_REQUIRE_PG(pg);
    db_ = std::make_unique<wyvtest::PgSchema>(pg, "stock");
    db_->Exec(
        "create table stockvalue (stockvalueid numeric, itemid numeric, docdate date, "
        "doctime varchar(8), plusorminus varchar(1), qty numeric, stockvalue numeric, "
        "sourceid numeric, locid numeric, compid numeric, branchid numeric, batchid numeric, "
        "cancel varchar(1))");
    db_->Exec(kRows);
    stock_.Data.Open = [this](const std::string& sql, const std::vector<wyv::TStockParam>& ps) {
      std::map<std::string, std::string> values;
      for (const auto& p : ps)
        values[p.name] = p.type == 'd' ? wyvtest::DaysToIso(p.value) : wyv::NumberText(p.value);
      // Lets a test tell whether a call ran a new statement or went on with the rows already
      // fetched.
      ++opens_;
      std::vector<wyv::TStockRow> rows;
      for (auto& r : db_->Query(sql, values).rows) {
        auto num = [&](const char* c) { return r.count(c) ? std::stod(r[c]) : 0.0; };
        wyv::TStockRow row;
        row.stockvalueid = num("stockvalueid");
        row.itemid = num("itemid");
        row.docdate = IsoToDays(r["docdate"]);
        row.plusorminus = r["plusorminus"];
        row.qty = num("qty");
        row.stockvalue = num("stockvalue");
        row.sourceid = num("sourceid");
        rows.push_back(row);
      }
      return rows;
    };
    stock_.Data.Columns = [this](const std::string& sql) { return db_->Query(sql, {}).columns; };
  }

  std::unique_ptr<wyvtest::PgSchema> db_;
  TValueStock stock_;
  int opens_ = 0;
};

TEST_F(ValueStockPg, WeightedAverageClosingStockAndTotals) {
  // Receipts 10 + 10 + 5 less issues 15 + 4 leave 6; the cancelled receipt of 100 stays out.
  EXPECT_DOUBLE_EQ(stock_.GetClosingStock(1, IsoToDays("2024-01-31"), "W", "1", 0, 0, 0), 6);
  EXPECT_DOUBLE_EQ(stock_.Rec_StockQty, 25);
  EXPECT_DOUBLE_EQ(stock_.Rec_StockValue, 450);
  EXPECT_DOUBLE_EQ(stock_.Iss_StockQty, 19);
  EXPECT_DOUBLE_EQ(stock_.Iss_StockValue, 315);  // 15 @ 15 + 4 @ 22.5
  EXPECT_DOUBLE_EQ(stock_.Op_StockQty, 6);
  EXPECT_DOUBLE_EQ(stock_.Op_StockValue, 135);
  EXPECT_EQ(stock_.CancelStr, " and (CANCEL is null or CANCEL <> 'T') ");

  // On the 15th, the opening totals stop at the rows strictly before it.
  EXPECT_DOUBLE_EQ(stock_.GetClosingStock(1, IsoToDays("2024-01-15"), "w", "1", 0, 0, 0), 10);
  // Before the 15th, 20 - 15 = 5 pieces remain, worth 300 - 225 = 75; that day's receipt of 5
  // counts in the closing stock of 10 but not here.
  EXPECT_DOUBLE_EQ(stock_.Op_StockQty, 5);
  EXPECT_DOUBLE_EQ(stock_.Op_StockValue, 75);
}

TEST_F(ValueStockPg, FifoClosingStockAnswersTheCurrentLayer) {
  // The first issue uses up the 10 @ 10 and 5 of the 10 @ 20, the second takes 4 more of these.
  // One piece is left in the layer being consumed, and the newer 5 @ 30 are not in the answer.
  EXPECT_DOUBLE_EQ(stock_.GetClosingStock(1, IsoToDays("2024-01-31"), "f", "1", 0, 0, 0), 1);
  EXPECT_DOUBLE_EQ(stock_.Rec_StockQty - stock_.Iss_StockQty, 6);
  EXPECT_DOUBLE_EQ(stock_.Iss_StockValue, 280);  // 10 @ 10 + 5 @ 20 + 4 @ 20
  EXPECT_DOUBLE_EQ(stock_.Rec_StockValue - stock_.Iss_StockValue, 170);
  // Outside query mode FIFO selects location 0 when none is given.
  EXPECT_DOUBLE_EQ(stock_.GetClosingStock(1, IsoToDays("2024-01-31"), "f", "", 0, 0, 0), 0);
}

TEST_F(ValueStockPg, CostRates) {
  EXPECT_DOUBLE_EQ(stock_.GetCostRate(1, IsoToDays("2024-01-10"), 15, "w", "1", 0, 0, 0), 15);
  // The 5 pieces left at 15 and the 5 received at 30 give (75 + 150) / 10 = 22.5.
  EXPECT_DOUBLE_EQ(stock_.GetCostRate(1, IsoToDays("2024-01-20"), 4, "w", "1", 0, 0, 0), 22.5);
  EXPECT_DOUBLE_EQ(stock_.GetCostRate(1, IsoToDays("2024-01-20"), 0, "w", "1", 0, 0, 0), 0);
  // FIFO: without a parent document the walk passes the issue itself; with
  // it, the walk stops before the document's own movement.
  EXPECT_DOUBLE_EQ(stock_.GetCostRate(1, IsoToDays("2024-01-20"), 4, "f", "1", 0, 0, 0), 27.5);
  stock_.ParentDocId = 501;
  // Document 501 is the issue of the 20th itself; before it 5 pieces @ 20 remain, enough for the
  // 4.
  EXPECT_DOUBLE_EQ(stock_.GetCostRate(1, IsoToDays("2024-01-20"), 4, "f", "1", 0, 0, 0), 20);
  // Weighted average: the walk stops before document 500's own issue.
  stock_.ParentDocId = 500;
  EXPECT_DOUBLE_EQ(stock_.GetCostRate(1, IsoToDays("2024-01-20"), 4, "w", "1", 0, 0, 0), 15);
}

TEST_F(ValueStockPg, QueryModeValuesOneRowPerCall) {
  struct Step { const char* date; double qty; double wa; double fifo; };
  // The uncancelled movements of item 1 in date order. Receipts answer their own value; the issue
  // of 15 is 15 * 15 = 225 by average and 10 * 10 + 5 * 20 = 200 by FIFO, the issue of 4 is 4 *
  // 22.5 = 90 or 4 * 20 = 80.
  const std::vector<Step> steps = {{"2024-01-01", 10, 100, 100}, {"2024-01-05", 10, 200, 200},
                                   {"2024-01-10", 15, 225, 200}, {"2024-01-15", 5, 150, 150},
                                   {"2024-01-20", 4, 90, 80}};
  for (const char* method : {"w", "f"}) {
    stock_.SetQueryMode(true);
    // Starts the walk over; the second method has to begin at the first receipt again.
    stock_.InitStock();
    for (const auto& s : steps) {
      double want = std::string(method) == "w" ? s.wa : s.fifo;
      EXPECT_DOUBLE_EQ(stock_.GetStockValue(1, IsoToDays(s.date), s.qty, method, "1", 0, 0, 0),
                       want)
          << method << " " << s.date;
    }
  }
}

TEST_F(ValueStockPg, OutsideQueryModeTheCursorStandsPastTheEnd) {
  EXPECT_DOUBLE_EQ(stock_.GetStockValue(1, IsoToDays("2024-01-21"), 2, "w", "1", 0, 0, 0), 45);
  const int opened = opens_;
  // Same item and location: no reopening, the end position again.
  EXPECT_DOUBLE_EQ(stock_.GetStockValue(1, IsoToDays("2024-01-21"), 2, "w", "1", 0, 0, 0), 45);
  EXPECT_EQ(opens_, opened);
  stock_.InitStock();
  EXPECT_DOUBLE_EQ(stock_.GetStockValue(1, IsoToDays("2024-01-21"), 2, "f", "1", 0, 0, 0), 0);
  EXPECT_DOUBLE_EQ(stock_.GetStockValue(1, IsoToDays("2024-01-21"), 2, "x", "1", 0, 0, 0), 0);
  // The location arrives as text, and one that is no number raises instead of selecting nothing.
  EXPECT_THROW(stock_.GetStockValue(1, IsoToDays("2024-01-21"), 2, "w", "abc", 0, 0, 0),
               EConvertError);
}

TEST_F(ValueStockPg, StockAgeBuckets) {
  stock_.GetStockAge(1, IsoToDays("2024-01-31"), "0-10,11-20,21-40", "1");
  EXPECT_EQ(stock_.SRange, (std::vector<std::string>{"0", "11", "21"}));
  EXPECT_EQ(stock_.ERange, (std::vector<std::string>{"10", "20", "40"}));
  // The 6 pieces in stock are taken from the newest receipts back: 5 from the 15th, 16 days old,
  // and 1 from the 5th, 26 days old.
  EXPECT_EQ(stock_.RValue, (std::vector<std::string>{"0", "5", "1"}));
  // An empty entry ends the list.
  stock_.GetStockAge(1, IsoToDays("2024-01-31"), "0-30,,31-60", "1");
  EXPECT_EQ(stock_.RValue, (std::vector<std::string>{"6"}));
  // Item 3 issued more than it received: every bucket stays empty.
  stock_.GetStockAge(3, IsoToDays("2024-01-31"), "0-10,11-40", "1");
  EXPECT_EQ(stock_.RValue, (std::vector<std::string>{"0", "0"}));
}

TEST_F(ValueStockPg, MissingTableRaisesTheDatabaseError) {
  db_->Exec("drop table stockvalue");
  EXPECT_ANY_THROW(stock_.GetClosingStock(1, IsoToDays("2024-01-31"), "w", "1", 0, 0, 0));
}

}  // namespace

// The same valuation through the request's database manager and dataset
// handles, on the sample application's database.
#include "business/uValueStockData.h"
#include "data/dbtestkit.h"

namespace {

TEST(ValueStockXds, ClosingStockThroughTheDatabaseManager) {
  WYV_REQUIRE_PG(pg);
  auto db = dbkit::Load(pg, "pg", "business");
  auto lib = dbkit::LibDir(db, "-stock");
  auto m = dbkit::Connect(lib);
  // The process id keeps parallel test runs out of each other's schema.
  const std::string schema = "h7_xstock_" + std::to_string(getpid());
  auto run = [&](const std::string& sql) {
    auto x = m->GetXDS();
    x->SqlText(sql);
    x->execsql();
  };
  run("drop schema if exists " + schema + " cascade");
  run("create schema " + schema);
  run("create table " + schema +
      ".stockvalue (stockvalueid numeric, itemid numeric, docdate date, doctime varchar(8), "
      "plusorminus varchar(1), qty numeric, stockvalue numeric, sourceid numeric, locid numeric, "
      "compid numeric, branchid numeric, batchid numeric, cancel varchar(1))");
  // The leading "insert into " is swapped for one with the schema name, because the search path is
  // not set yet.
  run(std::string(kRows).replace(0, std::string("insert into ").size(),
                                 "insert into " + schema + "."));
  // The search path belongs to the database session, so the valuation has to run on the same
  // connection to find the table by its bare name.
  run("set search_path to " + schema + ", public");
  TValueStock stock;
  stock.Data = wyv::StockDataOn(*m);
  EXPECT_DOUBLE_EQ(stock.GetClosingStock(1, IsoToDays("2024-01-31"), "w", "1", 0, 0, 0), 6);
  EXPECT_DOUBLE_EQ(stock.Iss_StockValue, 315);
  EXPECT_DOUBLE_EQ(stock.GetClosingStock(1, IsoToDays("2024-01-15"), "w", "1", 0, 0, 0), 10);
  EXPECT_DOUBLE_EQ(stock.GetCostRate(1, IsoToDays("2024-01-20"), 4, "f", "1", 0, 0, 0), 27.5);
  run("drop schema if exists " + schema + " cascade");
}

}  // namespace
