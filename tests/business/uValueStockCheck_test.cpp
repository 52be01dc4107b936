// The stock availability check through the evaluator's "checkstock", on the
// real PostgreSQL and MariaDB: new, edited, moved and relocated movements,
// the case of the direction, the rounding decimals and bad input.
#include "uBizDb.h"

namespace {

class StockCheck : public wyvtest::BizDb {
 protected:
  void SetUp() override {
    BizDb::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Sql("create table stockvalue (stockvalueid numeric(10), itemid numeric(10), docdate date, "
        "doctime varchar(8), plusorminus varchar(1), qty numeric(12,3), stockvalue numeric(14,2), "
        "sourceid numeric(10), locid numeric(10), cancel varchar(1))");
    Sql("insert into stockvalue values "
        "(1, 7, '2024-01-01', '09:00', 'p', 10, 100, 1, 1, null),"
        "(2, 7, '2024-01-05', '09:00', 'm', 4, 0, 2, 1, 'F'),"
        "(3, 7, '2024-01-10', '09:00', 'm', 5, 0, 3, 1, null),"
        "(4, 7, '2024-01-15', '09:00', 'p', 3, 30, 4, 1, null),"
        "(5, 7, '2024-01-12', '09:00', 'p', 50, 0, 5, 1, 'T'),"
        "(6, 8, '2024-01-01', '09:00', 'p', 5, 50, 6, 0, null),"
        "(7, 8, '2024-01-02', '09:00', 'P', 5, 50, 7, 0, null),"
        "(8, 9, '2024-01-01', '09:00', 'p', 1, 10, 8, 0, null)");
  }
};

TEST_P(StockCheck, AnswersTheFirstDateTheStockFallsBelowZero) {
  struct Case {
    std::vector<std::string> args;
    const char* answer;
  };
  // item, old item, date, old date, direction, qty, old qty, dec, location, old location
  const Case cases[] = {
      {{"7", "0", "08/01/2024", "", "m", "2", "0", "", "1", ""}, "Not enough stock on 10/01/2024"},
      {{"7", "0", "08/01/2024", "", "m", "1", "0", "", "1", ""}, "T"},
      {{"7", "7", "10/01/2024", "10/01/2024", "m", "8", "5", "", "1", "1"},
       "Not enough stock on 10/01/2024"},
      {{"7", "7", "10/01/2024", "10/01/2024", "m", "6", "5", "", "1", "1"}, "T"},
      {{"7", "7", "12/01/2024", "01/01/2024", "p", "10", "10", "", "1", "1"},
       "Not enough stock on 05/01/2024"},
      // The old location fails first; the new one is not checked.
      {{"7", "7", "01/01/2024", "01/01/2024", "p", "10", "10", "", "2", "1"},
       "Not enough stock on 05/01/2024"},
      // An upper-case "P" is no receipt to the check.
      {{"8", "0", "03/01/2024", "", "m", "1", "0", "", "0", ""}, "Not enough stock on 03/01/2024"},
      {{"9", "0", "02/01/2024", "", "m", "1.4", "0", "0", "0", ""}, "T"},
      {{"9", "0", "02/01/2024", "", "m", "1.4", "0", "", "0", ""}, "Not enough stock on 02/01/2024"},
      // An issue moved earlier, and grown beyond the stock it meets there.
      {{"7", "7", "03/01/2024", "10/01/2024", "m", "5", "5", "", "1", "1"}, "T"},
      {{"7", "7", "03/01/2024", "10/01/2024", "m", "8", "5", "", "1", "1"},
       "Not enough stock on 05/01/2024"},
      {{"7", "7", "16/01/2024", "10/01/2024", "m", "5", "5", "", "1", "1"}, "T"},
  };
  for (const auto& c : cases) EXPECT_EQ(Call("checkstock", c.args), c.answer) << c.args[2] << " " << c.args[5];
}

TEST_P(StockCheck, SkippedWhileAFormLoadsAndBadInputAnswersEmpty) {
  const std::vector<std::string> failing = {"7", "0", "08/01/2024", "", "m", "2", "0", "", "1", ""};
  e_->RegisterVar("onsave", "c", "l");
  TakeTrace();
  EXPECT_EQ(Call("checkstock", failing), "T");
  EXPECT_EQ(TakeTrace().find("stockvalue"), std::string::npos) << "a statement ran";
  e_->RegisterVar("onsave", "c", "L");
  EXPECT_EQ(Call("checkstock", failing), "Not enough stock on 10/01/2024");
  EXPECT_EQ(Call("checkstock", {"7", "0", "08/01/2024", "", "m", "x", "0", "", "1", ""}), "");
  EXPECT_NE(TakeTrace().find("'x'"), std::string::npos);
  EXPECT_EQ(Call("checkstock", {"7", "0", "31/02/2024", "", "m", "1", "0", "", "1", ""}), "");
}

INSTANTIATE_TEST_SUITE_P(Engines, StockCheck, ::testing::Values("pg", "my"), wyvtest::EngineName);

}  // namespace
