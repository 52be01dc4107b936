// A view result document written to a spreadsheet file, read back.
#include "reports/uSaveAsXL.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "data/uDBManager.h"
#include "testfiles.h"
#include "xlsx_reader.h"

namespace {

namespace fs = std::filesystem;

// Three columns (region text 80, amount number 96, docdate date 64), a
// column with an empty "hide" between them, a group heading over 1-2.
const char* kResult = R"(<Data>
<headrow><rowno hide="true" width="10">Row</rowno><vxrowtype hide="true" width="10">T</vxrowtype>
<region hide="false" width="80" type="c">Region</region>
<amount hide="false" width="96" type="n">Amount</amount>
<note hide="" width="40" type="c">Note</note>
<docdate hide="false" width="64" type="d">Date</docdate>
<pivotghead><head snno="1" enno="2"><ghead>Q1</ghead></head></pivotghead></headrow>
<comps><x cat="txt" caption="Sales by region"/><x cat="btn" caption="no"/></comps>
<row><rowno>1</rowno><t></t><region>00123</region><amount>1,234.50</amount><note>n</note><docdate>17/08/2023</docdate></row>
<row><rowno>2</rowno><t></t><region>South</region><amount>12</amount><note>n</note><docdate>31/02/2023</docdate></row>
<row><rowno>3</rowno><t>subhead</t><region>Sub</region><amount>x1</amount></row>
<row><rowno>4</rowno><t>GTOT</t><region>Total</region><amount>1246.5</amount><note/><docdate/></row>
</Data>)";

// Gives each test a scratch folder, the parsed result document and a parameter document with one
// shown and one hidden entry. Tests may edit doc, since it is parsed anew for each test.
class SendToXL : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep the folders of tests running in parallel apart, so
    // TearDown removes only this test's files.
    dir = fs::temp_directory_path() / ("wyv-xl-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    // File names given to an export resolve under StartPath, which is why the returned paths start
    // with dir.
    dbm.gf->StartPath = dir.string();
    ASSERT_TRUE(doc.load_string(kResult));
    ASSERT_TRUE(params.load_string(
        "<params><region hide=\"false\" caption=\"Region\">North</region><secret hide=\"true\" "
        "caption=\"Key\">k</secret></params>"));
  }
  void TearDown() override { fs::remove_all(dir); }
  // The export holds a pointer to dbm and node handles into doc and params, so it must not outlive
  // the fixture. Edits to doc made between two exports show in the later one.
  TSendToXL Export(const std::string& name) {
    TSendToXL x;
    x.XL_FileName = name;
    x.PrintDate = true;
    x.enode = doc.document_element();
    x.pnode = params.document_element();
    x.dbm = &dbm;
    return x;
  }
  fs::path dir;
  TDBManager dbm;
  pugi::xml_document doc, params;
};

// Expected layout: row 1 caption and date, row 2 the shown parameter, row 3 group headings, row 4
// column headings, rows 5 to 8 the data. The hidden parameter takes no row, and region, amount and
// docdate land in A, B and C.
TEST_F(SendToXL, TheSheetHoldsTheLinesWithTheirTypes) {
  TSendToXL x = Export("sales");
  const std::string path = x.SendToExcel();
  ASSERT_EQ(path, (dir / "sales.xls").string());
  auto cells = reportkit::ReadSheet(path);
  EXPECT_EQ(cells["A1"].value, "Sales by region");
  EXPECT_EQ(cells["B1"].value.substr(0, 7), "Date : ");
  EXPECT_EQ(cells["B1"].value.size(), 7u + 20u);  // dd-mmm-yyyy hh:mm AM
  EXPECT_EQ(cells["A2"].value, "Region");
  EXPECT_TRUE(cells["A2"].bold);
  EXPECT_EQ(cells["B2"].value, "North");
  // Counted before A3 is read by subscript, which would itself create a missing entry. Both cells
  // under the group heading must exist, though only A3 carries its text.
  EXPECT_EQ(cells.count("A3") + cells.count("B3"), 2u);
  EXPECT_EQ(cells["A3"].value, "Q1");
  EXPECT_EQ(cells["A4"].value, "Region");
  EXPECT_TRUE(cells["A4"].bold);
  EXPECT_EQ(cells["C4"].value, "Date");  // the column with an empty hide gets no cells
  // The column's type c keeps the leading zeros; read as a number this would become 123.
  EXPECT_EQ(cells["A5"].value, "00123");
  EXPECT_FALSE(cells["A5"].number);
  EXPECT_TRUE(cells["B5"].number);
  // The grouping comma is dropped from the stored value, and the format shows it again. The format
  // goes with the single value: 12 in the same column has none.
  EXPECT_EQ(cells["B5"].value, "1234.5");
  EXPECT_EQ(cells["B5"].numFormat, "#,##0.00");
  EXPECT_TRUE(cells["C5"].number);
  // The day serial of 17/08/2023: 1 January 2023 is 44927, and 228 days later gives 45155.
  EXPECT_EQ(cells["C5"].value, "45155");
  EXPECT_EQ(cells["C5"].numFormat, "#14");
  EXPECT_EQ(cells["B6"].value, "12");
  EXPECT_EQ(cells["B6"].numFormat, "");
  // February has no 31st, so the text is kept as it came instead of being moved to another date.
  EXPECT_FALSE(cells["C6"].number);
  EXPECT_EQ(cells["C6"].value, "31/02/2023");
  EXPECT_EQ(cells["B7"].value, "x1");  // not a number: text
  EXPECT_EQ(cells["A7"].color, "FF800000");
  EXPECT_TRUE(cells["A7"].bold);
  EXPECT_TRUE(cells["A7"].underline);
  EXPECT_EQ(cells["C7"].value, "");  // a short line gets empty cells
  EXPECT_EQ(cells["A8"].color, "FF008000");

  // Merges, the active cell and widths are checked in the sheet's own XML. The active cell is the
  // last shown column of the last row, and each width is pixels over 8 plus 0.7109375.
  const std::string sheet = reportkit::ZipEntry(path, "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("<mergeCell ref=\"A3:B3\"/>"), std::string::npos);
  EXPECT_NE(sheet.find("activeCell=\"C8\""), std::string::npos);
  // Widths 80/8, 96/8, 64/8: the hidden column takes none.
  for (const char* w : {"width=\"10.7109375\"", "width=\"12.7109375\"", "width=\"8.7109375\""})
    EXPECT_NE(sheet.find(w), std::string::npos) << w << sheet.substr(0, 600);
}

// Failures come back as an error text in place of the path. The steps share one folder and one
// document, so their order matters.
TEST_F(SendToXL, FailuresAndFileNames) {
  TSendToXL empty = Export("");
  EXPECT_EQ(empty.SendToExcel(), "<error>File Name empty</error>");
  EXPECT_EQ(Export("../x").SendToExcel(), "<error>File name '../x' leads outside the working folder</error>");
  TSendToXL a = Export("r.xlsx");
  ASSERT_EQ(a.SendToExcel(), (dir / "r.xlsx").string());
  // The bytes are compared around the refused export, so a file that was truncated or rewritten
  // before the refusal would be noticed.
  const std::string before = wyvtest::ReadFile(dir / "r.xlsx");
  EXPECT_EQ(Export("r.xlsx").SendToExcel(), "<error>File is already Exists</error>");
  EXPECT_EQ(wyvtest::ReadFile(dir / "r.xlsx"), before);
  TSendToXL over = Export("r.xlsx");
  over.OVerWrite = true;
  EXPECT_EQ(over.SendToExcel(), (dir / "r.xlsx").string());
  EXPECT_EQ(reportkit::RegularFiles(dir), 1u);  // no temporary is left
  fs::remove(dir / "r.xlsx");

  // Without group headings the sheet streams row by row (constant memory).
  doc.document_element().child("headrow").remove_child("pivotghead");
  // With the group heading row gone, everything below moves up one: the column headings are in row
  // 3 and the first amount in B4 instead of B5.
  const std::string streamed = Export("nopivot").SendToExcel();
  auto cells = reportkit::ReadSheet(streamed);
  EXPECT_EQ(cells["A1"].value, "Sales by region");
  EXPECT_EQ(cells["B1"].value.substr(0, 7), "Date : ");
  EXPECT_EQ(cells["A3"].value, "Region");
  EXPECT_EQ(cells["B4"].value, "1234.5");

  doc.document_element().child("headrow").child("amount").attribute("width") = "9.5";
  EXPECT_EQ(Export("w").SendToExcel(), "<error>Width '9.5' of column amount is not an integer</error>");
  doc.document_element().remove_child("comps");
  // The bad width from the step above is still in the document, so this also shows that the
  // missing comps is reported first.
  EXPECT_EQ(Export("c").SendToExcel(), "<error>Result document has no comps</error>");
}

// Names count from 1 and index names from 0, so index 26 and number 27 are both AA.
TEST(XlColumnNames, NumbersAndIndexes) {
  struct Case {
    int n;
    const char* name;
  } numbers[] = {{1, "A"}, {25, "Y"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}};
  for (const Case& c : numbers) EXPECT_EQ(wyv::XlColumnName(c.n), c.name) << c.n;
  Case indexes[] = {{0, "A"}, {25, "Z"}, {26, "AA"}, {52, "BA"}};
  for (const Case& c : indexes) EXPECT_EQ(wyv::XlColumnIndexName(c.n), c.name) << c.n;
  // Two letters reach 26 * 26 + 26 = 702, so 703 is the first number past the end, as 0 is the one
  // before the start.
  for (int bad : {0, 703}) EXPECT_THROW(wyv::XlColumnName(bad), EVlxError);
}

}  // namespace
