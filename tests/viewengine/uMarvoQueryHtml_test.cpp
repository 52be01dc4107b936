// The HTML page of a view run (the sample view "html_sales" of
// sample/common/27_html_views.sql) written below the working folder or into
// a page table, the page's group heading row, and the continuation of a run
// that stopped at its block of 100 rows, on the real PostgreSQL and MariaDB
// test servers; the MS SQL and Oracle page tables as the SQL they send.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "common/uVlxText.h"
#include "data/recordingsession.h"
#include "data/uDBManager.h"
#include "metadata/uVxProvider.h"
#include "sampleapp.h"
#include "samplefixture.h"
#include "viewengine/uMarvoQuery.h"

namespace fs = std::filesystem;

namespace {

struct HtmlRun {
  std::unique_ptr<TDBManager> dbm;
  std::unique_ptr<TVxProvider> vx;
  std::unique_ptr<TMarvoQuery> q;
  std::unique_ptr<TMarvoEVAL> parent;
  TGeneralFunctions* gf = nullptr;
  std::string trace;

  HtmlRun(const fs::path& lib, bool html) {
    dbm = std::make_unique<TDBManager>(lib.string());
    gf = dbm->gf;
    gf->IsService = html;
    gf->MobileWSFlag = false;
    gf->Applanguage = "english";
    dbm->ConnectToDatabase("wyvdemo");
    gf->connectionname = "wyvdemo";
    gf->username = "demo<&>";
    gf->AppName = "wyvdemo";
    gf->StartPath = (lib / "work").string() + "/";
    fs::create_directories(lib / "work");
    gf->DoDebug.Msg = [this](std::string_view s) {
      trace += s;
      trace += '\n';
    };
    vx = std::make_unique<TVxProvider>(dbm.get());
    q = std::make_unique<TMarvoQuery>(vx.get());
    q->bPerfData = false;
    if (html) {
      q->ShowAsHtml = true;
      q->htmlFilePath = "pages/v1.html";
    }
    q->SetStringGrid(nullptr);
  }
  ~HtmlRun() {
    q.reset();
    parent.reset();
    vx.reset();
    dbm.reset();
  }
  void Go(const std::string& view, const std::function<void(TMarvoQuery&)>& loaded = {}, bool paramsGiven = true) {
    q->dbm = dbm.get();
    q->parser->RegisterVar("username", "c", gf->username);
    q->SetQueryName(view);
    if (loaded) loaded(*q);
    parent = std::make_unique<TMarvoEVAL>(*vx);
    parent->Assign(q->parser.get());
    q->ParentParser = parent.get();
    q->ParamsGiven = paramsGiven;
    q->ExecuteQuery();
  }
  std::string Page() const {
    std::ifstream in(fs::path(gf->StartPath) / "pages" / "v1.html", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

class HtmlPage : public wyvtest::SampleEngineTest {
 protected:
  HtmlPage() : SampleEngineTest("html") {}
  std::unique_ptr<HtmlRun> New(bool html = true) { return std::make_unique<HtmlRun>(dir, html); }
};

}  // namespace

std::string Fixture(const char* name) {
  std::ifstream in(fs::path(WYV_FIXTURES_DIR) / "viewengine" / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string WithoutCr(std::string s) {
  std::erase(s, '\r');
  return s;
}

std::size_t Count(const std::string& s, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + what.size())) ++n;
  return n;
}

// The page of a grouped view with a text column in red, an amount with
// commas, zero-off and a total, a "~" caption, a norepeat name, and a
// caption, a heading, cells and group captions that need escaping.
TEST_P(HtmlPage, WholePageOfAGroupedView) {
  auto r = New();
  r->Go("html_sales");
  const std::string page = r->Page();
  EXPECT_EQ(WithoutCr(page), Fixture("html_sales_page.html")) << r->trace;
  EXPECT_EQ(Count(page, "\r\n"), Count(page, "\n")) << "every line ends with CR LF";
  EXPECT_EQ(page, r->q->HTML.Text()) << "the file holds the page as built";
}

TEST_P(HtmlPage, DesignersSwitchesAndTheUserRow) {
  auto r = New();
  r->Go("html_sales", [](TMarvoQuery& q) {
    q.XTotals[0].child("a5").text() = "0";
    q.XMaster.append_child("b35").text() = "TRUE";
    q.XMaster.append_child("b37").text() = "right\" onclick=\"x";
    q.XMaster.append_child("b16").text() = "Page <2> & 'end'";
  });
  const std::string page = r->Page();
  EXPECT_EQ(page.find("Foot  A"), std::string::npos) << "a footer caption 0 writes no footer row";
  EXPECT_EQ(Count(page, "color:Maroon"), 3u) << "the three group headers only";
  EXPECT_NE(page.find("<h5 align = \"Left\"><font color=\"Blue\">demo&lt;&amp;&gt; "), std::string::npos) << page;
  EXPECT_TRUE(std::regex_search(page, std::regex("demo&lt;&amp;&gt; \\d\\d/\\d\\d/\\d{4}( \\d\\d:\\d\\d:\\d\\d)?</font>")))
      << "the server time in the session's date-time form";
  EXPECT_NE(page.find("<font color=\"Blue\">Page &lt;2&gt; &amp; &#39;end&#39;</font>"), std::string::npos)
      << "the report footers are escaped";
  EXPECT_EQ(page.find("onclick"), std::string::npos) << "an alignment word that is no word reads center";
  EXPECT_NE(page.find("<tr><td align=\"center\" width=\"250\" height=\"24\"><h4>"), std::string::npos);

  // without word wrap the "~" caption stays one cell text
  auto w = New();
  w->q->WordWrap = false;
  w->Go("html_sales");
  EXPECT_NE(w->Page().find("><b>Total~Amount</b></td>"), std::string::npos);
}

// A repeated norepeat value is blank, except in the first row after a
// subtotal; a grand total that reads empty under ZeroOff gives its own cell
// to the label when no visible text column comes before it.
TEST_P(HtmlPage, NorepeatAfterASubtotalAndTheGrandTotalLabel) {
  auto same = New();
  same->Go("html_sales", [](TMarvoQuery& q) {
    q.xml->document_element().child("q1").child("a2").text() =
        "select hid, grp, 'Same' as name, amount from html_sales order by grp, hid";
  });
  const std::string page = same->Page();
  EXPECT_EQ(Count(page, ">Same</td>"), 3u) << "the first row of each of the three groups";

  auto zero = New();
  zero->Go("html_sales", [](TMarvoQuery& q) {
    pugi::xml_node root = q.xml->document_element();
    root.child("q1").child("a2").text() = "select hid, grp, name, amount - amount as amount from html_sales order by grp, hid";
    root.child("grp").append_child("a21").text() = "true";
    root.child("name").append_child("a21").text() = "true";
    root.child("amount").child("a5").text() = "0";  // "0.00" would read as no integer and stay
  });
  const std::string z = WithoutCr(zero->Page());
  const auto at = z.find("<b>Grand Total</b>");
  ASSERT_NE(at, std::string::npos) << z;
  const auto open = z.rfind("<tr ", at);
  EXPECT_EQ(z.substr(open, z.find("</tr>", at) + 5 - open),
            "<tr bgcolor = \"#D9E3FC\">\n"
            " <td  height=\"18\"   style = \"font-family :Tahoma;color:Green;font-size:8pt\" ><b>Grand Total</b></td>\n"
            "</tr>")
      << z;
}

// Totals on top: the footer row holds only the total cells of levels whose
// header was written; the extra header lines come after each group header,
// followed by their spacer row.
TEST_P(HtmlPage, TotalsOnTopAndExtraHeaderLines) {
  auto r = New();
  r->Go("html_sales", [](TMarvoQuery& q) {
    q.XTotals[0].append_attribute("totalontop") = "True";
    pugi::xml_document d;
    d.load_string("<adv><header><line><amount>7</amount><nosuch>x</nosuch><name>n&lt;1&gt;</name></line></header></adv>");
    q.XTotals[0].append_copy(d.document_element());
  });
  const std::string page = WithoutCr(r->Page());
  const std::string footerA =
      "<tr bgcolor = \"#F1F1FF\">\n"
      " <td  id=xc2dec  height=\"18\"   style = \"font-family :Tahoma;color:Black;font-size:8pt;text-align:right\" ><b>1,234.50</b></td>\n"
      "</tr>\n";
  EXPECT_NE(page.find(footerA), std::string::npos) << page;
  EXPECT_EQ(page.find("Foot  A"), std::string::npos);
  const std::string adv =
      " <td  id=x2dec  height=\"18\"  >7.00</td>\n"
      " <td  id=x0dec  height=\"18\"  >n&lt;1&gt;</td>\n"
      "</tr>\n";
  EXPECT_EQ(Count(page, adv), 3u) << "one extra line per group header";
  EXPECT_EQ(Count(page, "<font color = \"Green\"><b></b> </font> </td>"), 3u);
  EXPECT_EQ(Count(r->trace, "DispAdvHeader\n"), 3u);
}

TEST_P(HtmlPage, NumberFormatIdsComeFromTheRawText) {
  auto r = New();
  const struct {
    const char* text;
    const char* id;
  } cases[] = {
      {"1,234.50", " id=xc2dec "}, {"(1,234.50)", " id=xcb2dec "}, {"12", " id=x0dec "},
      {"(12.5)", " id=xb1dec "},   {"", ""},                       {"  ", ""},
      {"a.b", " id=x1dec "},  // a text with a full stop gets one as well
  };
  for (const auto& c : cases) EXPECT_EQ(r->q->HtmlNumberFormatId(c.text), c.id) << c.text;
}

TEST_P(HtmlPage, GroupHeadingRowSpansTheGroups) {
  auto r = New();
  auto heading = [&](std::initializer_list<int> groups, std::initializer_list<int> hidden = {}) {
    TMarvoQuery& q = *r->q;
    q.Cols.clear();
    int k = 0;
    for (int g : groups) {
      auto c = std::make_unique<TColData>();
      c->columnname = "c" + std::to_string(++k);
      c->groupno = g;
      c->groupheading = "G<" + std::to_string(g) + ">";
      for (int h : hidden) c->hidden = c->hidden || h == k;
      q.Cols.push_back(std::move(c));
    }
    q.ReportGrpHeadHtml.Clear();
    q.rowheight = "18";
    q.PivotGroupHeadingHTML();
    std::string cells;
    for (int i = 2; i + 1 < q.ReportGrpHeadHtml.Count(); ++i) {
      const std::string& l = q.ReportGrpHeadHtml[i];
      auto at = l.find("colspan=\"");
      cells += l.substr(at + 9, l.find('"', at + 9) - at - 9) + ":";
      cells += l.substr(l.find("<b>") + 3, l.find("</b>") - l.find("<b>") - 3) + " ";
    }
    EXPECT_EQ(q.ReportGrpHeadHtml[0],
              " <table id=\"viewtable\" border=\"1\" width=\"auto\" align=\"center\" class=\"myborder\">");
    EXPECT_EQ(q.ReportGrpHeadHtml[q.ReportGrpHeadHtml.Count() - 1], "</tr>");
    return cells;
  };
  EXPECT_EQ(heading({0, 1, 1, 2, 0}), "1: 2:  G&lt;1&gt; 1:  G&lt;2&gt; ");
  EXPECT_EQ(heading({0, 0, 0}), "");
  EXPECT_EQ(heading({1, 0, 2}), "1:  G&lt;1&gt; 1: 1:  G&lt;2&gt; ");
  EXPECT_EQ(heading({1, 1}), "2:  G&lt;1&gt; ") << "no empty cell of span 0 before a first group";
  EXPECT_EQ(heading({0, 1, 1, 0}, {1, 3}), "1:  G&lt;1&gt; ") << "hidden columns span nothing";
  EXPECT_EQ(r->q->ReportGrpHeadHtml[2].substr(0, 35), " <td colspan=\"1\" height=\"18\" style ");
}

// A continued run in the HTML mode saves its page when the data ends, with
// every row once and the grand total.
TEST_P(HtmlPage, ContinuationFinishesTheHtmlPage) {
  auto r = New();
  r->gf->IsService = false;
  r->Go("html_many", {}, false);
  const fs::path file = fs::path(r->gf->StartPath) / "pages" / "v1.html";
  EXPECT_FALSE(fs::exists(file)) << "no page before the data ends";
  r->q->CopyToGridCont();
  EXPECT_FALSE(fs::exists(file));
  r->q->CopyToGridCont();
  const std::string page = r->Page();
  EXPECT_EQ(Count(page, "<tr bgcolor = "), 251u) << "250 rows and the grand total";
  EXPECT_EQ(Count(page, "color:Green"), 1u) << "the grand total (no text column takes its label)";
  EXPECT_EQ(page.substr(page.size() - 18), "</body>\r\n</html>\r\n");
}

TEST_P(HtmlPage, PageTableStoresThePageOnce) {
  const std::string table = "htmlpages_" + GetParam();
  auto r = New();
  {
    auto d = r->dbm->GetXDS();
    d->SqlText("drop table if exists " + table);
    d->execsql();
  }
  r->q->ToSaveHtmlInTable = true;
  r->q->HtmlTableName = table;
  r->q->HtmlJobId = "4242";
  r->Go("html_sales");
  EXPECT_FALSE(fs::exists(fs::path(r->gf->StartPath) / "pages" / "v1.html")) << "the table instead of the file";
  EXPECT_EQ(r->trace.find("Error in SaveHtmlCodeInTable"), std::string::npos) << r->trace;
  std::string code;
  r->dbm->ReadMemoStream("htmlcode", table, "JobId = 4242", code);
  EXPECT_EQ(code, r->q->HTML.Text()) << r->trace.substr(r->trace.size() > 3000 ? r->trace.size() - 3000 : 0);
  EXPECT_NE(code.find("Grand Total"), std::string::npos);
  auto x = r->dbm->GetXDS();
  x->SqlText("select iviewname, blobno from " + table + " where jobid = 4242");
  x->open();
  ASSERT_FALSE(x->eof());
  EXPECT_EQ(x->fieldbyname("iviewname").AsString(), "html_sales");

  // an empty page stores the row without code
  r->q->HTML.Clear();
  r->q->HtmlJobId = "4243";
  r->q->SaveHtmlCodeInTable();
  x->close();
  x->SqlText("select count(*) as n from " + table + " where jobid = 4243 and htmlcode is null");
  x->open();
  EXPECT_EQ(x->fieldbyname("n").AsInteger(), 1);

  // refused names and ids are traced, nothing is created or written
  const struct {
    const char* table;
    const char* job;
    const char* message;
  } refused[] = {
      {"x;drop", "1", "Error in SaveHtmlCodeInTable : Invalid table name x;drop"},
      {"", "1", "Error in SaveHtmlCodeInTable : Invalid table name "},
      {"htmlpages_x", "1 or 1=1", "Error in SaveHtmlCodeInTable : Invalid job id 1 or 1=1"},
      {"htmlpages_x", "12345678901", "Error in SaveHtmlCodeInTable : Invalid job id 12345678901"},
  };
  for (const auto& c : refused) {
    r->trace.clear();
    r->q->HTML.Add("x");
    r->q->HtmlTableName = c.table;
    r->q->HtmlJobId = c.job;
    EXPECT_NO_THROW(r->q->SaveHtmlCodeInTable());
    EXPECT_NE(r->trace.find(c.message), std::string::npos) << r->trace;
  }
  EXPECT_FALSE(r->vx->TableFound("x"));
  EXPECT_FALSE(r->vx->TableFound("htmlpages_x"));
  x->close();
  x->SqlText("drop table " + table);
  x->execsql();
}

TEST_P(HtmlPage, PagePathStaysBelowTheWorkingFolder) {
  auto r = New();
  r->q->htmlFilePath = "../x.html";
  EXPECT_ANY_THROW(r->Go("html_sales"));
  EXPECT_FALSE(fs::exists(dir / "x.html"));
  auto a = New();
  a->q->htmlFilePath = (dir / "abs.html").string();
  EXPECT_ANY_THROW(a->Go("html_sales"));
  EXPECT_FALSE(fs::exists(dir / "abs.html"));
}

TEST(HtmlText, BreakLineCutsAtTheMarkOrTheLastBreak) {
  const struct {
    const char* text;
    int n;
    const char* line;
    const char* after;
  } cases[] = {
      {"abc", 5, "abc", "abc"},
      {"ab~cd", 4, "ab", "abcd"},
      {"abc def, gh", 9, "abc def, ", "abc def, gh"},
      {"abcdefgh", 3, "abc", "abcdefgh"},
      {"ab.cd ef", 5, "ab.", "ab.cd ef"},
      {"abcd~ef", 3, "abc", "abcd~ef"},  // a mark beyond n is not seen
      {"", 4, "", ""},
      {"a~b", 5, "a~b", "a~b"},  // a text within the budget is one line
      {" abcdef", 3, " ab", " abcdef"},  // a blank in the first place is no break
      {"äöü ßx", 5, "äöü ", "äöü ßx"},     // counted in characters
      {"äb~c", 3, "äb", "äbc"},
  };
  for (const auto& c : cases) {
    std::string t = c.text;
    EXPECT_EQ(TMarvoQuery::BreakLine(t, c.n), c.line) << c.text << " " << c.n;
    EXPECT_EQ(t, c.after) << c.text << " " << c.n;
  }
}

// Captions wrapped to their column by the text metric (Tahoma 8: "Customer"
// is 46 pixels, "Customer name" 76), each line escaped and ended by "<br>".
TEST_P(HtmlPage, HeaderCaptionsWrapToTheirColumn) {
  auto r = New();
  TMarvoQuery& q = *r->q;
  auto col = std::make_unique<TColData>();
  col->columnname = "c";
  col->fontsize = 8;
  q.ColData = col.get();
  const struct {
    const char* caption;
    int width;
    const char* cell;
    int lines;
  } cases[] = {
      {"Total~Amount", 90, "Total<br>Amount<br>", 2},
      {"Customer name", 90, "Customer name<br>", 1},
      {"Customer name", 60, "Customer <br>name<br>", 2},
      {"A&B~<c>", 0, "A&amp;B<br>&lt;c&gt;<br>", 2},  // no width: 150 pixels
      {"abcdefghijklmnopqrstuvwxyz", 40, "abcdef<br>ghijklm<br>nopqrst<br>uvwxyz<br>", 4},
  };
  for (const auto& c : cases) {
    q.rowdataHtml.Clear();
    EXPECT_EQ(q.WrapHtmlText(c.caption, c.width), c.lines) << c.caption;
    ASSERT_EQ(q.rowdataHtml.Count(), 1);
    const std::string& cell = q.rowdataHtml[0];
    EXPECT_EQ(cell.substr(cell.find("><b>") + 4, cell.rfind("</b>") - cell.find("><b>") - 4), c.cell) << c.caption;
  }
}

// A pivot view: the group heading row opens the table, the header row is
// closed after the pivot value columns' cells, and the script pads the rows.
TEST_P(HtmlPage, PivotPageOpensWithItsGroupHeading) {
  auto r = New();
  r->Go("eng_pivot");
  const std::string page = r->Page();
  ASSERT_FALSE(page.empty()) << r->trace;
  EXPECT_NE(page.find("<body onload=\"InsertTableCellsForPivot()\">"), std::string::npos);
  EXPECT_EQ(Count(page, "<table id=\"viewtable\""), 1u) << "no table start of the columns";
  const auto grp = page.find(" <table id=\"viewtable\" border=\"1\" width=\"auto\" align=\"center\" class=\"myborder\">");
  const auto head = page.find("<tr align=center bgcolor = \"#55519A\" >");
  ASSERT_NE(grp, std::string::npos);
  ASSERT_NE(head, std::string::npos);
  EXPECT_LT(grp, head);
  EXPECT_NE(page.find("colspan=\"2\" height=\"\" style = \"font-family :Tahoma;color:#FFFFFF;font-size:11px;text-align:center\"  ><b>  Jan</b></td>"),
            std::string::npos)
      << page;
  // the header row: region, pivot, qty, amount, then the four value columns
  const std::string headRow = page.substr(head, page.find("</tr>", head) - head);
  EXPECT_EQ(Count(headRow, "<td "), 8u) << headRow;
  EXPECT_NE(headRow.find("><b>Qty</b></td>\r\n <td width=\"80\" height=\"\" style"), std::string::npos) << headRow;
  EXPECT_NE(page.find("<script> function InsertTableCellsForPivot() {  var text = \"\"; \tvar i,totaltdlength,"
                      "trlength,tdlength,Celltobeinsert; \ttotaltdlength = document.getElementById('viewtable')"
                      ".rows[0].cells.length; \ttrlength = document.getElementById(\"viewtable\").getElementsByTagName"
                      "(\"tr\").length; \tfor (i = 1; i < trlength; i++) \t{ \t\tvar row = document.getElementById"
                      "('viewtable').rows[i]; \t\ttdlength = row.cells.length; \t\twhile (tdlength < totaltdlength) "
                      "\t\t{         Celltobeinsert = tdlength;          row.insertCell(Celltobeinsert);          "
                      "tdlength = row.cells.length; \t\t} \t} } </script> \r\n"),
            std::string::npos);
  // one row per pivot key: N (two months) and S (one)
  EXPECT_EQ(Count(page, ">N</td>"), 1u) << page;
  EXPECT_EQ(Count(page, ">S</td>"), 1u);
  EXPECT_EQ(Count(page, "Grand Total"), 1u) << page;

  // a pivot column in first position: both records go into the one row
  auto f = New();
  f->Go("eng_pivot", [](TMarvoQuery& q) {
    pugi::xml_node root = q.xml->document_element();
    root.child("q1").child("a2").text() = "select month as pivot, qty, amount from eng_pivotsrc where ord <= 2 order by ord";
    root.remove_child("region");
  });
  EXPECT_EQ(Count(f->Page(), "<tr bgcolor = "), 2u) << "one row and the grand total\n" << f->Page();
}

// A view of 250 rows whose expression node switches the block output on:
// the run stops at 100 rows, each continuation adds up to 100 more, the last
// one finishes the run with its grand total and head completion.
TEST_P(HtmlPage, ContinuationAddsBlocksOfAHundredRows) {
  auto r = New(false);
  r->gf->pagination_pagesize = 7;
  r->Go("html_many", {}, false);
  auto rows = [&] {
    int n = 0, gtot = 0;
    for (pugi::xml_node row : r->q->Data.document_element().children("row")) {
      ++n;
      if (std::string_view(row.child_value("vxrowtype")) == "gtot") ++gtot;
    }
    return std::to_string(n) + "/" + std::to_string(gtot);
  };
  pugi::xml_node head = r->q->Data.document_element().child("headrow");
  EXPECT_EQ(rows(), "100/0");
  EXPECT_FALSE(head.attribute("reccount")) << "no completion before the data ends";
  r->trace.clear();
  r->q->CopyToGridCont();
  EXPECT_EQ(rows(), "200/0");
  EXPECT_NE(r->trace.find("Copying result to grid in CopyToGridCont\n"), std::string::npos);
  r->q->CopyToGridCont();
  EXPECT_EQ(rows(), "251/1");
  EXPECT_EQ(std::string(head.attribute("reccount").as_string()), "251");
  EXPECT_EQ(std::string(r->q->Data.document_element().last_child().child_value("amount")).substr(0, 4), "3250")
      << "10 rows each of the amounts 1 to 25";
  r->gf->pagination_pagesize = 0;
  r->q->CopyToGridCont();
  EXPECT_EQ(rows(), "251/1");
  EXPECT_EQ(r->gf->pagination_pagesize, r->q->org_pagesize);
}

INSTANTIATE_TEST_SUITE_P(Servers, HtmlPage, ::testing::Values("pg", "my"));

// The page table as MS SQL and Oracle receive it: created with their own
// column definitions (view names of up to 250 characters), the row inserted
// and the page written under the job id.
TEST(HtmlPageTable, MsSqlAndOracleDefinitions) {
  const struct {
    const char* dbtype;
    const char* create;
  } cases[] = {
      {"ms sql",
       "JobId Numeric(10), IviewName Varchar(250) , HtmlCode Varchar(MAX) , Blobno Numeric(2)"},
      {"oracle", "JobId Numeric(10), IviewName Varchar2(250) , HtmlCode NClob , Blobno Numeric(2)"},
  };
  const fs::path lib = fs::temp_directory_path() / ("wyv-htmltable-" + std::to_string(getpid()));
  fs::create_directories(lib);
  for (const auto& c : cases) {
    std::string trace;  // outlives the manager, which traces when it goes
    TDBManager m(lib.string());
    std::vector<dbkit::Sent> sent;
    auto rec = std::make_unique<TConnection>();
    rec->ConnectionName = "proj";
    rec->DbType = c.dbtype;
    rec->Driver = "ado";
    auto session = std::make_unique<dbkit::RecordingSession>(&sent);
    session->failQueries = 1;  // the table probe: no such table
    session->failText = "Invalid object name 'PAGES'.";
    session->failState = "42S02";
    rec->db = std::move(session);
    m.Connection = rec.get();
    m.Connect->Connections.push_back(std::move(rec));
    m.gf->IsService = true;
    m.gf->connectionname = "proj";
    m.gf->DoDebug.Msg = [&](std::string_view s) { trace += std::string(s) + "\n"; };
    TVxProvider p(&m);
    TMarvoQuery q(&p);
    q.HtmlTableName = "pages";
    q.HtmlJobId = "77";
    q.HTML.Add("<html>");
    q.SaveHtmlCodeInTable();
    EXPECT_EQ(trace.find("Error in SaveHtmlCodeInTable"), std::string::npos) << c.dbtype << "\n" << trace;
    std::string all;
    for (const auto& s : sent) all += s.sql + "\n";
    EXPECT_NE(all.find(c.create), std::string::npos) << c.dbtype << "\n" << all;
    EXPECT_NE(all.find("(jobid,iviewname) values ('77',"), std::string::npos) << c.dbtype << "\n" << all;
    EXPECT_NE(all.find("(JobId = 77)"), std::string::npos) << c.dbtype << "\n" << all;
  }
  std::error_code ec;
  fs::remove_all(lib, ec);
}
