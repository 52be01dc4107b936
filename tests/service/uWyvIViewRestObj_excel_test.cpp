// SaveAsExcel as a library call on the sample application (PostgreSQL): a
// result document of the session's working folder becomes a spreadsheet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "reports/xlsx_reader.h"
#include "sampleapp.h"
#include "service/uWyvIViewRestObj.h"
#include "testenv.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a newly loaded sample database and its own folder, in which MobileLog/SESS-DEMO-1
// serves as the session's working folder for both inputs and results. Call() hands the request XML
// to a new TWyvIViewObj pointed at that folder. The answer is one string, either the path of the
// written sheet or an error text, so the tests check it before they open the sheet through it. A
// sheet can come from a document placed there beforehand or from a list view run by the call.
const char* kResult = R"(<Data><headrow><rowno hide="true" width="10">Row</rowno><t hide="true" width="10">T</t>
<region hide="false" width="80" type="c">Region</region><amount hide="false" width="96" type="n">Amount</amount></headrow>
<comps><x cat="txt" caption="Sales"/></comps>
<row><rowno>1</rowno><t/><region>North</region><amount>1,234.50</amount></row></Data>)";

class SaveAsExcel : public ::testing::Test {
 protected:
  void SetUp() override {
    WYV_REQUIRE_PG(pg);
    db = wyvtest::LoadSamplePg(pg, "excel");
    lib = wyvtest::FreshTestFolder("excel");
    wyvtest::WriteVxApps(lib, db);
    work = lib / "MobileLog" / "SESS-DEMO-1";
    fs::create_directories(work);
  }
  void TearDown() override {
    std::error_code ec;
    // GoogleTest runs TearDown even when SetUp was left early, and lib is then still empty. The
    // error_code overload keeps a failed removal from throwing.
    if (!lib.empty()) fs::remove_all(lib, ec);
  }
  std::string Call(const std::string& xml) {
    TWyvIViewObj v;
    v.LibraryFolder = lib.string();
    return v.SaveAsExcel(xml);
  }
  wyvtest::SampleDb db;
  fs::path lib, work;
};

TEST_F(SaveAsExcel, TheResultDocumentBecomesASheet) {
  // The temporary stream closes at the end of this statement, so the document is complete on disk
  // before Call reads it.
  std::ofstream(work / "sales.xml") << kResult;
  const std::string answer = Call(
      R"(<root sessionid="SESS-DEMO-1" vlxapp="wyvdemo" fname="" sname="sales">)"
      R"(<params><region hide="false" caption="Region">North</region></params></root>)");
  ASSERT_EQ(fs::path(answer), work / "sales.xls") << answer;
  // The cells are keyed by reference. Row 1 holds the caption, row 2 the visible parameter, row 3
  // the headings and row 4 the data. The hidden rowno and t take no column, so region lands in A
  // and amount in B. The text "1,234.50" of the type "n" column becomes the number 1234.5, and its
  // grouping and two decimals move into the number format.
  auto cells = reportkit::ReadSheet(answer);
  EXPECT_EQ(cells["A1"].value, "Sales");
  EXPECT_EQ(cells["A2"].value, "Region");
  EXPECT_EQ(cells["B2"].value, "North");
  EXPECT_EQ(cells["A3"].value, "Region");
  EXPECT_EQ(cells["B4"].value, "1234.5");
  EXPECT_EQ(cells["B4"].numFormat, "#,##0.00");
}

TEST_F(SaveAsExcel, RefusalsComeBeforeAnyWork) {
  struct Case {
    std::string xml, answer;
  } cases[] = {
      {R"(<root vlxapp="wyvdemo" fname="" sname="sales"/>)", "<error>Sessionid not specified in SaveAsExcel"},
      {R"(<root sessionid="SESS-DEMO-1" fname="" sname="sales"/>)",
       "<error>vlxapp tag not specified in call to SaveAsExcel"},
      {R"(<root sessionid="SESS-DEMO-1" vlxapp="wyvdemo" sname="sales"/>)",
       "<error>Structure Name tag not specified in call to SaveAsExcel"},
      {R"(<root sessionid="SESS-DEMO-1" vlxapp="wyvdemo" fname="" sname="nosuch"/>)",
       "<error>Required information not found."},
      {R"(<root sessionid="SESS-DEMO-1" vlxapp="wyvdemo" fname="" sname="../x"/>)",
       "<error>File name '../x' leads outside the working folder"},
  };
  // Answers are compared whole, and these texts have no closing tag. An empty fname passes as
  // given, while a missing one is refused.
  for (const Case& c : cases) EXPECT_EQ(Call(c.xml), c.answer) << c.xml;
  const std::string unknown = Call(R"(<root sessionid="NO-SUCH" vlxapp="wyvdemo" fname="" sname="sales"/>)");
  // An unknown session is answered as JSON instead of the "<error>" text, and just its beginning
  // is pinned.
  EXPECT_EQ(unknown.rfind("{\"error\":", 0), 0u) << unknown;
}

// A list view runs with the call's filter; its result document is written
// beside the sheet.
TEST_F(SaveAsExcel, AListViewIsRunWithItsFilter) {
  const std::string answer = Call(
      R"(<root sessionid="SESS-DEMO-1" vlxapp="wyvdemo" fname="" stype="lview" sname="lv_sale")"
      R"( fcolnm="City" fcolval1="K1" fcolopr="=" scol="1" sorder="DESC"/>)");
  ASSERT_EQ(fs::path(answer), work / "lv_sale.xls") << answer;
  pugi::xml_document result;
  ASSERT_TRUE(result.load_file((work / "lv_sale.xml").c_str()));
  EXPECT_EQ(std::string(result.document_element().first_child().name()), "comps");
  auto cells = reportkit::ReadSheet(answer);
  std::string cityCol;
  int headerRow = 0;
  // The heading's place is looked up rather than assumed. A reference such as "C4" splits at its
  // first digit into column "C" and row 4.
  for (auto& [ref, cell] : cells)
    if (cell.value == "City") {
      cityCol = ref.substr(0, ref.find_first_of("0123456789"));
      headerRow = std::stoi(ref.substr(cityCol.size()));
    }
  ASSERT_FALSE(cityCol.empty());
  int rows = 0;
  for (auto& [ref, cell] : cells) {
    // The prefix alone would let "AB5" pass for column "A", so the digits must also start right
    // after the column letters.
    if (ref.substr(0, cityCol.size()) != cityCol || ref.find_first_of("0123456789") != cityCol.size()) continue;
    if (std::stoi(ref.substr(cityCol.size())) <= headerRow) continue;
    EXPECT_EQ(cell.value, "K1") << ref;
    ++rows;
  }
  const auto want = wyvtest::SampleRows(db, "select count(*) from lvsale where city = 'K1'");
  EXPECT_EQ(std::to_string(rows), want.at(0).at(0));
  // Without this check, an empty sheet and an empty table would agree at 0 rows.
  EXPECT_GT(rows, 0);

  // The list view needs the user's access; a filter column outside the view fails.
  EXPECT_EQ(Call(R"(<root sessionid="SESS-IV-NODEF" vlxapp="wyvdemo" fname="" stype="lview" sname="lv_sale"/>)"),
            "<error>User does not have access to this structure...");
  const std::string bad = Call(
      R"(<root sessionid="SESS-DEMO-1" vlxapp="wyvdemo" fname="" stype="lview" sname="lv_sale" fcolnm="Nope")"
      R"( fcolval1="1" fcolopr="="/>)");
  EXPECT_EQ(bad.rfind("<error>", 0), 0u) << bad;
}

}  // namespace
