// The template model and our template format: what loads, what is kept,
// what is refused, and that saving gives the same bytes.
#include "reports/uVxReport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "report_docs.h"
#include "testfiles.h"

namespace {

using wyv::TVxObjKind;

using reportkit::DocTemplate;

// The text is compared byte for byte after a load and a save, so attribute order, indentation and
// number formatting in the writer are part of the format. A failed load stops the test here,
// before the unchecked casts below.
TEST(VxReportFormat, DocumentedTemplateLoadsAndSavesToTheSameBytes) {
  std::string text = DocTemplate();
  wyv::TVxReport r;
  ASSERT_TRUE(r.LoadFromStream(text)) << r.ErrorText();
  EXPECT_TRUE(r.Errors.empty());
  EXPECT_EQ(r.SaveToString(), text);

  // Walk order is document order; each object knows its kind and band.
  std::string walk;
  // Each object adds "Name:kind " with a trailing blank. A parent comes before its children:
  // Page1, then ReportTitle1, then the Html1 inside that band.
  for (wyv::TVxObject* o : r.AllObjects()) walk += o->Name + ":" + std::string(wyv::VxKindElement(o->Kind)) + " ";
  EXPECT_EQ(walk,
            "Data:datapage DBXQuery1:query Page1:page ReportTitle1:band Html1:html PageHeader1:band "
            "Picture1:picture MasterData1:band Html2:html DetailData1:band Memo1:memo "
            "PageFooter1:band Memo2:memo ");
  // The template spells the name "Memo1"; the lookup ignores case. The cast is not checked at run
  // time, so the walk above is what shows that this object is a memo.
  auto* memo = static_cast<wyv::TVxMemo*>(r.FindObject("memo1"));
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(memo->ParentBand()->BandKind, "detaildata");
  EXPECT_EQ(memo->ParentPage()->Name, "Page1");
  EXPECT_EQ(memo->GetText(), "[DBXQuery2.\"rate\"]");
  EXPECT_EQ(memo->HAlign, "right");
  // After name, size and colour come four style flags; the second is italic, the one set here.
  EXPECT_EQ(memo->Font, (wyv::TVxFont{"Arial", 9, wyv::clRed, false, true, false, false}));
  EXPECT_EQ(memo->DisplayFormat, "#,##0.00");
  EXPECT_DOUBLE_EQ(memo->Width, 80);
  auto* q = static_cast<wyv::TVxQuery*>(r.FindObject("DBXQuery1"));
  EXPECT_EQ(q->SQL, "select amt, logo from sinv_v where recordid = :recordid");
  ASSERT_EQ(q->Params.size(), 1u);
  EXPECT_EQ(q->Params[0], (wyv::TVxParam{"recordid", "n", "", "0", true}));
  auto* pic = static_cast<wyv::TVxPicture*>(r.FindObject("Picture1"));
  // Bytes holds the decoded picture, not the base64 text. The first byte of a PNG signature is not
  // printable, so the comparison starts at the second.
  EXPECT_EQ(pic->Bytes.substr(1, 3), "PNG");
  EXPECT_EQ(pic->Align, "right");
  auto* band = static_cast<wyv::TVxBand*>(r.FindObject("MasterData1"));
  EXPECT_TRUE(band->Stretched);
  EXPECT_EQ(band->DataSet, "DBXQuery1");
  EXPECT_EQ(r.DataPage(), r.FindObject("Data"));
  ASSERT_EQ(r.Pages().size(), 1u);
  EXPECT_EQ(r.Pages()[0]->PaperSize, 9);
}

// The sample puts unknown attributes on the root, page, band and memo, an unknown element with a
// nested child, and an unknown band kind. The load must accept them and the save must write them
// back where they stood.
TEST(VxReportFormat, UnknownElementsAndAttributesAreKeptInPlace) {
  // The layout has to match the writer exactly: two blanks per level, an escaped ampersand and a
  // final newline. The line break inside the memo is content, not indentation.
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<vxreport version=\"1\" origin=\"lab\">\n"
      "  <page name=\"Page1\" papersize=\"9\" paperwidth=\"210\" paperheight=\"297\" "
      "watermark=\"draft\">\n"
      "    <band name=\"B1\" kind=\"crosstab\" height=\"20\" columns=\"3\">\n"
      "      <gauge name=\"G1\" value=\"7\">\n"
      "        <needle colour=\"red\">long</needle>\n"
      "      </gauge>\n"
      "      <memo name=\"M1\" width=\"50\" spin=\"90\">a &amp; b\n"
      "second  line</memo>\n"
      "      <memo name=\"M2\"> </memo>\n"
      "    </band>\n"
      "  </page>\n"
      "</vxreport>\n";
  wyv::TVxReport r;
  ASSERT_TRUE(r.LoadFromStream(text)) << r.ErrorText();
  EXPECT_EQ(r.SaveToString(), text);
  auto* band = static_cast<wyv::TVxBand*>(r.FindObject("B1"));
  EXPECT_EQ(band->BandKind, "crosstab");
  ASSERT_EQ(band->Children.size(), 3u);
  // The unknown gauge takes a place among the children, so the memos are at indexes 1 and 2.
  EXPECT_EQ(band->Children[0]->Kind, TVxObjKind::Unknown);
  EXPECT_EQ(band->Children[0]->Name, "G1");
  auto* m1 = static_cast<wyv::TVxMemo*>(band->Children[1].get());
  // The entity is decoded, the line break splits the text into two lines, and the double blank
  // stays. Saving has to escape the ampersand again.
  EXPECT_EQ(m1->Lines, (std::vector<std::string>{"a & b", "second  line"}));
  // Known attributes such as width go to their own fields; only the unknown one is listed here.
  EXPECT_EQ(m1->ExtraAttrs, (std::vector<std::pair<std::string, std::string>>{{"spin", "90"}}));
  // Text made of a single blank is content and must not be dropped as whitespace.
  EXPECT_EQ(static_cast<wyv::TVxMemo*>(band->Children[2].get())->GetText(), " ");
}

// The reason in brackets is the root element's name when the XML is well formed but foreign, and
// the parser's message when the text does not parse.
TEST(VxReportFormat, OtherFormatsAreRefusedAndLeaveTheReportEmpty) {
  const std::string prefix = "The report template is not in this service's template format (";
  struct Case {
    std::string text, reason;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<TfrxReport Version=\"6.9\"><TfrxDataPage "
       "Name=\"Data\"/></TfrxReport>",
       "TfrxReport"},
      {"object frxReport1: TfrxReport\nend\n", "No document element found"},
      {"", "No document element found"},
      {"<vxreport version=\"1\"><page name=\"P\">", "Start-end tags mismatch"},
  };
  for (const Case& c : cases) {
    wyv::TVxReport r;
    // The report is filled first, so that the refused load has something to clear. An empty
    // report's saved text is itself loadable.
    ASSERT_TRUE(r.LoadFromStream(wyv::TVxReport().SaveToString()));
    r.CreatePage();
    EXPECT_FALSE(r.LoadFromStream(c.text)) << c.text;
    ASSERT_EQ(r.Errors.size(), 1u) << c.text;
    EXPECT_EQ(r.Errors[0], prefix + c.reason + ").") << c.text;
    EXPECT_TRUE(r.AllObjects().empty()) << c.text;
  }
}

// The message names the object and quotes the bad value. A decimal comma is refused, so "1,5" is
// not read as 1 or 15.
TEST(VxReportFormat, MalformedPropertiesFailTheLoad) {
  struct Case {
    std::string body, error;
  } cases[] = {
      {"<page name=\"P\" papersize=\"A4\"/>", "Object 'P': 'papersize' is not a number ('A4')."},
      {"<page name=\"P\"><band name=\"B\" kind=\"masterdata\" top=\"1,5\"/></page>",
       "Object 'B': 'top' is not a number ('1,5')."},
      {"<page name=\"P\"><band name=\"B\"><memo name=\"M\" fontcolor=\"clNoSuch\"/></band></page>",
       "Object 'M': 'clNoSuch' is not a colour."},
      {"<page name=\"P\"><band name=\"B\"><picture name=\"I\">abc</picture></band></page>",
       "Object 'I': the picture data is not base64."},
  };
  for (const Case& c : cases) {
    wyv::TVxReport r;
    // The body sits in a valid root element, so the failure comes from the property and not from
    // the format check. The objects that were sound must not remain either.
    EXPECT_FALSE(r.LoadFromStream("<vxreport version=\"1\">" + c.body + "</vxreport>"));
    EXPECT_EQ(r.ErrorText(), c.error);
    EXPECT_TRUE(r.Roots().empty());
  }
}

// Renaming frees a number at once. With Memo1 to Memo3 present, turning Memo2 into MEMO9 makes the
// next one Memo2; turning Memo1 into memo4 frees 1. Then 1, 2, 3, 4 and 9 are taken, so the next
// is Memo5.
TEST(VxReportModel, CreatedObjectsTakeTheSmallestFreeNumber) {
  wyv::TVxReport r;
  wyv::TVxDataPage* data = r.CreateDataPage();
  EXPECT_EQ(data->Name, "Data");
  wyv::TVxPage* page = r.CreatePage();
  wyv::TVxBand* band = r.CreateBand(*page, "masterdata");
  EXPECT_EQ(band->Name, "Band1");
  wyv::TVxMemo* a = r.CreateMemo(*band);
  wyv::TVxMemo* b = r.CreateMemo(*band);
  wyv::TVxMemo* c = r.CreateMemo(*band);
  EXPECT_EQ(c->Name, "Memo3");
  b->Name = "MEMO9";
  EXPECT_EQ(r.CreateMemo(*band)->Name, "Memo2");
  a->Name = "memo4";  // names compare without case
  EXPECT_EQ(r.CreateMemo(*band)->Name, "Memo1");
  EXPECT_EQ(r.CreateMemo(*band)->Name, "Memo5");
  EXPECT_EQ(r.CreateQuery(*data, "DBXQuery1", "dbx")->Name, "DBXQuery1");
  // The wanted name differs from an existing one only in case, so it counts as taken and a
  // numbered name is used instead.
  EXPECT_EQ(r.CreateQuery(*data, "dbxquery1", "ado")->Name, "Query1");
  EXPECT_EQ(r.FindObject("MEMO4"), a);
  EXPECT_EQ(a->ParentBand(), band);

  // What is created saves and loads back as it was.
  a->SetText("x\ny");
  a->Font.Bold = true;
  a->Frame = "LRBT";
  std::string saved = r.SaveToString();
  wyv::TVxReport back;
  ASSERT_TRUE(back.LoadFromStream(saved)) << back.ErrorText();
  EXPECT_EQ(back.SaveToString(), saved);
  auto* a2 = static_cast<wyv::TVxMemo*>(back.FindObject("memo4"));
  EXPECT_EQ(a2->Lines, (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(a2->Font.Bold);
  EXPECT_EQ(a2->Frame, "LRBT");
  r.Clear();
  EXPECT_TRUE(r.AllObjects().empty());
}

// A known code overwrites both sizes: 9 turns 100 by 150 into 210 by 297. Codes 256 and 70 are
// stored but leave 100 by 150.
TEST(VxReportModel, PaperCodesSetTheirSizeAndOthersKeepIt) {
  struct Case {
    int code;
    double w, h;
  } cases[] = {{9, 210, 297},     {11, 148, 210},     {1, 215.9, 279.4}, {5, 215.9, 355.6},
               {7, 184.15, 266.7}, {4, 431.8, 279.4}, {256, 100, 150},   {70, 100, 150}};
  for (const Case& c : cases) {
    wyv::TVxPage p;
    p.PaperWidth = 100;
    p.PaperHeight = 150;
    p.SetPaperSize(c.code);
    EXPECT_EQ(p.PaperSize, c.code);
    EXPECT_DOUBLE_EQ(p.PaperWidth, c.w) << c.code;
    EXPECT_DOUBLE_EQ(p.PaperHeight, c.h) << c.code;
  }
}

TEST(VxReportModel, PictureBytesSurviveSaveAndLoad) {
  // Lengths 1, 2 and 3 cover the base64 padding cases. The string with zero bytes needs its
  // explicit length, because the constructor would otherwise stop at the first zero and give an
  // empty string.
  for (std::string bytes : {std::string("\x89"), std::string("\x89P"), std::string("\x89PN"),
                            std::string("\0\xff\0\x10", 4), std::string(1000, '\xfe')}) {
    wyv::TVxReport r;
    wyv::TVxPage* page = r.CreatePage();
    wyv::TVxPicture* pic = r.CreatePicture(*r.CreateBand(*page, "pageheader"));
    pic->Bytes = bytes;
    wyv::TVxReport back;
    ASSERT_TRUE(back.LoadFromStream(r.SaveToString())) << back.ErrorText();
    EXPECT_EQ(static_cast<wyv::TVxPicture*>(back.FindObject(pic->Name))->Bytes, bytes);
  }
}

TEST(VxReportModel, SaveToFileWritesTheTemplate) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "vxreport_save_test";
  std::filesystem::create_directories(dir);
  wyv::TVxReport r;
  r.CreatePage();
  r.SaveToFile(dir / "t.fr3");
  wyv::TVxReport back;
  ASSERT_TRUE(back.LoadFromFile(dir / "t.fr3"));
  EXPECT_EQ(back.SaveToString(), r.SaveToString());
  // A file that is not there gives false, not an exception.
  EXPECT_FALSE(back.LoadFromFile(dir / "missing.fr3"));
  std::filesystem::remove_all(dir);
}

}  // namespace
