// Date texts per dialect, date texts read back, completed dates; serials and
// time stamps, including NowString uniqueness across concurrent sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "common/uGeneralFunctions.h"

namespace {
// Day 5 and month 3 are both valid as a month, so a swapped order would still read as a date and
// only the exact comparisons reveal it.
const TDateTime kMidnight = wyv::EncodeDate(2024, 3, 5);
// A TDateTime counts days, with the time of day as the fraction, so date and time are simply
// added. This must stay below kMidnight, because constants in one file are initialised in the
// order they are written.
const TDateTime kAfternoon = kMidnight + wyv::EncodeTime(14, 7, 9, 0);
}  // namespace

// "ms sql" writes the month first and "mysql" the year first, and both leave out the time at exact
// midnight. The other names in the table share the day-first form, which writes the time even when
// it is zero.
TEST(GfDates, ConvertToDBDateTimePerDialect) {
  TGeneralFunctions gf;
  struct Case {
    const char* db;
    const char* midnight;
    const char* afternoon;
  } cases[] = {
      {"oracle", "05/03/2024 00:00:00", "05/03/2024 14:07:09"},
      {"ms sql", "03/05/2024", "03/05/2024 14:07:09"},
      {"mysql", "2024-03-05", "2024-03-05 14:07:09"},
      {"postgre", "05/03/2024 00:00:00", "05/03/2024 14:07:09"},
      {"access", "05/03/2024 00:00:00", "05/03/2024 14:07:09"},
      {"mariadb", "05/03/2024 00:00:00", "05/03/2024 14:07:09"},  // only "mysql" is the mysql form
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gf.ConvertToDBDateTime(c.db, kMidnight), c.midnight) << c.db;
    EXPECT_EQ(gf.ConvertToDBDateTime(c.db, kAfternoon), c.afternoon) << c.db;
  }
  // A millisecond after midnight is not midnight.
  EXPECT_EQ(gf.ConvertToDBDateTime("mysql", kMidnight + wyv::EncodeTime(0, 0, 0, 1)),
            "2024-03-05 00:00:00");
}

// ConvertDateTime returns a piece of SQL with its quotes and conversion calls, where
// ConvertToDBDateTime returns the bare text.
TEST(GfDates, ConvertDateTimeLiterals) {
  TGeneralFunctions gf;
  EXPECT_EQ(gf.ConvertDateTime("oracle", kAfternoon),
            "to_date('05/03/2024 14:07:09','dd-mm-yyyy hh24:mi:ss')");
  EXPECT_EQ(gf.ConvertDateTime("ms sql", kMidnight),
            "(CONVERT(VARCHAR(23), '05/03/2024', 103) + ' ' + CONVERT(VARCHAR(23),'05/03/2024', 108))");
  // The year-first literal uses slashes here, while ConvertToDBDateTime writes dashes for the same
  // dialect.
  EXPECT_EQ(gf.ConvertDateTime("mysql", kAfternoon), "'2024/03/05 14:07:09'");
  EXPECT_EQ(gf.ConvertDateTime("postgre", kMidnight), "'05/03/2024 00:00:00'");
}

// The input is read in the order of the named dialect and comes back as dd/mm/yyyy, so
// "03/05/2024" from "ms sql" turns into 05/03/2024.
TEST(GfDates, ToShortDateFormat) {
  TGeneralFunctions gf;
  EXPECT_EQ(gf.ToShortDateFormat("oracle", "05-Mar-2024"), "05/03/2024");
  // Month names are matched by exact case: "Mar" is read and "MAR" throws.
  EXPECT_THROW(gf.ToShortDateFormat("oracle", "05-MAR-2024"), EConvertError);
  EXPECT_EQ(gf.ToShortDateFormat("ms sql", "03/05/2024"), "05/03/2024");
  EXPECT_EQ(gf.ToShortDateFormat("mysql", "2024-03-05"), "05/03/2024");
  EXPECT_EQ(gf.ToShortDateFormat("postgre", "05.03.2024"), "05/03/2024");
  // A dialect without a reading rule gives empty text instead of an exception, so a caller has to
  // test for both outcomes.
  EXPECT_EQ(gf.ToShortDateFormat("access", "05/03/2024"), "");
  EXPECT_THROW(gf.ToShortDateFormat("mysql", "2024-03-05 10:00:00"), EConvertError);
  // A day the month does not have is refused, not carried over into March.
  EXPECT_THROW(gf.ToShortDateFormat("oracle", "31-02-2024"), EConvertError);
}

TEST(GfDates, StrToDtzAndDummyDate) {
  TGeneralFunctions gf;
  EXPECT_EQ(gf.DummyDate, "01/01/1900");
  // Blank text stands for the dummy date of 1 January 1900, while text that cannot be read throws.
  EXPECT_DOUBLE_EQ(gf.strtodtz("  "), wyv::EncodeDate(1900, 1, 1));
  EXPECT_DOUBLE_EQ(gf.strtodtz("05/03/2024 14:07:09"), kAfternoon);
  EXPECT_THROW(gf.strtodtz("not a date"), EConvertError);
  TGeneralFunctions dash;
  // Changing the format also rewrites DummyDate with the new separator, so that blank text can
  // still be read as the same day.
  dash.SetDateFormat('-', "dd-mm-yyyy");
  EXPECT_EQ(dash.DummyDate, "01-01-1900");
  EXPECT_DOUBLE_EQ(dash.strtodtz(""), wyv::EncodeDate(1900, 1, 1));
  EXPECT_EQ(dash.DateTimeToStr(kMidnight), "05-03-2024");
  // UTC and back is the identity.
  const TDateTime utc = TGeneralFunctions::LocaleToGMT(kAfternoon);
  // The tolerance is in days: 1e-9 of a day is about 0.09 milliseconds, enough for the rounding of
  // two conversions.
  EXPECT_NEAR(TGeneralFunctions::GMTToLocale(utc), kAfternoon, 1e-9);
}

// Parts that are missing or do not fit come from the given day, 15 June 2025. "3" takes its month
// and year from there, "31/2" takes day 15 because February has no 31st, and "3/13" falls back to
// month 6. A two-digit year such as 24 means 2024, and blanks around the parts are ignored.
TEST(GfDates, GetAutoFilledDate) {
  TGeneralFunctions gf;
  const TDateTime today = wyv::EncodeDate(2025, 6, 15);
  struct Case {
    const char* in;
    int y, m, d;
  } cases[] = {
      {"3", 2025, 6, 3},     {"3/4", 2025, 4, 3},   {"3/4/24", 2024, 4, 3},
      {"31/2", 2025, 2, 15}, {"3/13", 2025, 6, 3},  {"03/04/2023", 2023, 4, 3},
      {" 7 / 8 ", 2025, 8, 7}, {"3-4", 2025, 4, 3},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(gf.GetAutoFilledDate(c.in, today), wyv::EncodeDate(c.y, c.m, c.d)) << c.in;
}

// The three calls draw on one counter, GlobalSerialNo, which is raised before use. From 1 the text
// is "0", session 12 and 00002. Gen_id returns the next number too: neither the table name nor the
// 5 changes the step of one.
TEST(GfSerials, GetNumberAndGenId) {
  TGeneralFunctions gf;
  gf.SesCount = 12;
  gf.GlobalSerialNo = 1;
  EXPECT_EQ(gf.GetNumber(), "01200002");
  EXPECT_DOUBLE_EQ(gf.GenerateNumber(), 1200003);
  EXPECT_DOUBLE_EQ(gf.Gen_id("anytable", 5), 1200004);
  // Five digits is a minimum width: the counter goes on to 100000 and the text grows by a digit.
  gf.GlobalSerialNo = 99999;
  EXPECT_EQ(gf.GetNumber(), "012100000");
  // The number is what the text reads as, on both sides of five digits.
  gf.GlobalSerialNo = 99998;
  EXPECT_DOUBLE_EQ(gf.GenerateNumber(), 1299999);
  EXPECT_DOUBLE_EQ(gf.GenerateNumber(), 12100000);
}

// An id is fourteen digits of time, a counter of at least four digits, the session number padded
// to four and the site number padded to three. The literals are split at those borders, and the
// compiler joins them.
TEST(GfSerials, NowStringLayout) {
  TGeneralFunctions gf;
  gf.SesCount = 12;
  gf.SiteNo = 7;
  gf.SetConnectVariables();
  const TDateTime t = kAfternoon;
  EXPECT_EQ(gf.NowString(t), "20240305140709" "0001" "0012" "007");
  EXPECT_EQ(gf.NowString(t), "20240305140709" "0002" "0012" "007");
  EXPECT_EQ(gf.NowString(t), "20240305140709" "0003" "0012" "007");
  // The counter starts again at 1 when the second changes, and the next check shows that going
  // back to an earlier second counts as a change too.
  EXPECT_EQ(gf.NowString(t + wyv::EncodeTime(0, 0, 1, 0)), "20240305140710" "0001" "0012" "007");
  gf.SesCount = 12345;
  EXPECT_EQ(gf.NowString(t), "20240305140709" "0001" "12345" "007");
  // This call takes its time from the clock, so only the tail is fixed: session 12345, the
  // priority padded to 005, then the site.
  const std::string withPriority = gf.NowStringWithPriority("5");
  EXPECT_EQ(withPriority.substr(withPriority.size() - 11), "12345" "005" "007");
}

TEST(GfSerials, NowStringUniqueAcrossConcurrentSessions) {
  // As in the service: every request has its own context, none takes a
  // connection number, and many run in the same second.
  constexpr int kThreads = 16, kPerThread = 400;
  // The outer vector gets its full size before a thread starts, and each thread appends to its own
  // element, so no lock is needed.
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      // Each thread makes 100 contexts with four ids each. kPerThread must stay divisible by 4, or
      // the total below would not match.
      for (int k = 0; k < kPerThread / 4; ++k) {
        TGeneralFunctions gf;  // one request
        gf.SetConnectVariables();
        for (int j = 0; j < 4; ++j) ids[static_cast<size_t>(i)].push_back(gf.NowString());
      }
    });
  }
  for (auto& t : threads) t.join();
  // The set drops duplicates, so it reaches 6400 entries only if no id occurs twice.
  std::set<std::string> all;
  for (const auto& v : ids) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}

TEST(GfSerials, TimeStamps) {
  const std::string stamp = TGeneralFunctions::GetDateTimeStampString();
  EXPECT_EQ(stamp.size(), 17u);
  EXPECT_TRUE(TGeneralFunctions::Isnumeral(stamp));
  TGeneralFunctions gf;
  EXPECT_EQ(gf.ConvertTimestampToDateTime("20240305140709123"), "05/03/2024 14:07:09");
  // Month 13 does not throw: the digits come back rearranged, year first. Text that is too short
  // does throw.
  EXPECT_EQ(gf.ConvertTimestampToDateTime("20241305140709123"), "2024/13/05 14:07:09");
  EXPECT_THROW(gf.ConvertTimestampToDateTime("2024030514"), EConvertError);
}

// SetConnectVariables changes the limits: MaxLastNo drops from nine nines to eight, and MaxRecid
// and LenMaxSiteNo leave zero. Code that depends on them has to call it first.
TEST(GfObject, DefaultsAndConnectVariables) {
  TGeneralFunctions gf;
  EXPECT_DOUBLE_EQ(gf.MaxLastNo, 999999999);
  EXPECT_EQ(gf.MaxRecid, 0);
  EXPECT_EQ(gf.LenMaxSiteNo, 0);
  EXPECT_EQ(gf.datemode, "8909mode");
  EXPECT_EQ(gf.defaultdbtimeout, 30);
  EXPECT_EQ(gf.vxdecimal, -1);
  EXPECT_TRUE(gf.DisplayTotRows);
  EXPECT_TRUE(gf.ReConnectDB);
  EXPECT_EQ(gf.PickListMode, plmAnywhere);
  EXPECT_FALSE(gf.DoDebug.Active());
  gf.SetConnectVariables();
  EXPECT_DOUBLE_EQ(gf.MaxLastNo, 99999999);
  EXPECT_EQ(gf.MaxRecid, 15);
  EXPECT_EQ(gf.LenMaxSiteNo, 3);
}

TEST(GfObject, CurrencySeparatorSwapsSeparators) {
  TGeneralFunctions gf;
  // A point as currency separator becomes the thousands separator, so the decimal separator has to
  // move to the comma to keep the two apart.
  gf.CurrencySeparator = ".";
  gf.VlxGetLocaleInfo();
  EXPECT_EQ(gf.LocThousandSeparator, ".");
  EXPECT_EQ(gf.LocDecimalSeparator, ",");
  TGeneralFunctions plain;
  plain.VlxGetLocaleInfo();
  EXPECT_EQ(plain.LocThousandSeparator, ",");
  EXPECT_EQ(plain.LocDecimalSeparator, ".");
}

TEST(GfObject, ClearAutoGenData) {
  TGeneralFunctions gf;
  // Kept and dropped rows alternate, so cutting off just one end of the list would not pass.
  for (const char* kind : {"mod", "auto", "mod", "auto"}) {
    TAutoGenRec r;
    r.RType = kind;
    r.ParentList.emplace();
    r.ParentList->Add("x");
    gf.AutoGenData.push_back(std::move(r));
  }
  gf.ClearAutoGenData(false);
  ASSERT_EQ(gf.AutoGenData.size(), 2u);
  for (const auto& r : gf.AutoGenData) EXPECT_EQ(r.RType, "mod");
  gf.ClearAutoGenData(true);
  EXPECT_TRUE(gf.AutoGenData.empty());
}
