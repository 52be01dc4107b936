// The grid output mode: views over the sample rows "grid_items"
// (sample/<dialect>/47_grid_rows.sql) run into a TStringGrid on the real
// PostgreSQL and MariaDB test servers, and the whole grid compared with the
// expected cells and row tags. The grid model, BreakLine and the colour
// texts are checked without a database.
#include <gtest/gtest.h>


#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/uVlxError.h"
#include "data/uDBManager.h"
#include "metadata/uVxProvider.h"
#include "samplefixture.h"
#include "viewengine/uMarvoQuery.h"
#include "viewengine/uStringGrid.h"

namespace fs = std::filesystem;

namespace {

// The grid one row a line: "cell|cell|...|tag", trailing empty rows included.
std::string Dump(const TStringGrid& g) {
  std::string s;
  for (int r = 0; r < g.RowCount(); ++r) {
    for (int c = 0; c < g.ColCount(); ++c) {
      if (c) s += '|';
      s += g.Cells(c, r);
    }
    s += '\n';
  }
  return s;
}

std::string Widths(const TStringGrid& g) {
  std::string s;
  for (int c = 0; c < g.ColCount(); ++c) s += (c ? "," : "") + std::to_string(g.ColWidths(c));
  return s;
}

// A view definition over grid_items: its view properties, its columns
// ("<name cat=querycol>" elements) and subtotal levels as XML text.
std::string View(const std::string& props, const std::string& where, const std::string& cols,
                 const std::string& totals = "") {
  return "<root><iview cat=\"iview\"><a0>grid_test</a0><a2>Grid test</a2><a32>1</a32>" + props +
         "</iview><q1 cat=\"sql\"><a1>q1</a1><a2>select itemid, grp, name, qty, amount from grid_items where " + where +
         " order by itemid</a2><a3></a3><a4>ReportSQL</a4></q1>" + cols + totals + "</root>";
}

std::string Col(const std::string& name, const std::string& caption, const std::string& type, int width,
                const std::string& more = "") {
  return "<" + name + " cat=\"querycol\"><a1>q1</a1><a2>" + name + "</a2><a3>" + caption + "</a3><a4>" + type +
         "</a4><a5>" + (type == "Numeric" ? "2" : "0") + "</a5><a17>" + std::to_string(width) + "</a17>" + more + "</" +
         name + ">";
}

// A desktop host of the grid mode: the engine, a grid assigned before the
// run, the definition handed in as a document.
struct GridRun {
  std::unique_ptr<TDBManager> dbm;
  std::unique_ptr<TVxProvider> vx;
  std::unique_ptr<TMarvoQuery> q;
  std::unique_ptr<TMarvoEVAL> parent;
  TStringGrid grid;
  TGeneralFunctions* gf = nullptr;

  explicit GridRun(const fs::path& lib) {
    dbm = std::make_unique<TDBManager>(lib.string());
    gf = dbm->gf;
    gf->IsService = true;
    gf->MobileWSFlag = false;
    dbm->ConnectToDatabase("wyvdemo");
    gf->connectionname = "wyvdemo";
    gf->username = "demo";
    gf->AppName = "wyvdemo";
    gf->StartPath = (lib / "work").string();
    vx = std::make_unique<TVxProvider>(dbm.get());
    q = std::make_unique<TMarvoQuery>(vx.get());
    q->SetStringGrid(&grid);
  }
  ~GridRun() {
    q.reset();
    parent.reset();
    vx.reset();
    dbm.reset();
  }
  // A definition text, or the name of a stored view.
  void Load(const std::string& definition) {
    q->dbm = dbm.get();
    q->bPerfData = false;
    if (definition[0] == '<') {
      q->xml = std::make_shared<pugi::xml_document>();
      ASSERT_TRUE(q->xml->load_string(definition.c_str())) << definition;
      q->SetQueryName("grid_test");
    } else {
      q->SetQueryName(definition);
    }
    parent = std::make_unique<TMarvoEVAL>(*vx);
    parent->Assign(q->parser.get());
    q->ParentParser = parent.get();
    q->ParamsGiven = true;
  }
  void Go(const std::string& definition, const std::function<void(TMarvoQuery&)>& loaded = {}) {
    Load(definition);
    if (loaded) loaded(*q);
    q->ExecuteQuery();
  }
};

class Grid : public wyvtest::SampleEngineTest {
 protected:
  Grid() : SampleEngineTest("grid") {}
  std::unique_ptr<GridRun> New() { return std::make_unique<GridRun>(dir); }
};

}  // namespace

// Two header rows from the caption "Total~Amount"; a hidden column; the long
// name wrapped after the last blank, comma or full stop that fits the 100
// pixels; record tags with alternating bands; the record without any value
// leaves no row (and none of its cells).
TEST_P(Grid, ShapeCaptionsWrappingAndRecordTags) {
  auto r = New();
  r->Go(View("", "itemid in (1, 2, 3, 4)",
             Col("name", "Name", "Character", 100) + Col("qty", "Qty", "Numeric", 40, "<a21>true</a21>") +
                 Col("amount", "Total~Amount", "Numeric", 80, "<a10>true</a10>")));
  const TStringGrid& g = r->grid;
  EXPECT_EQ(g.ColCount(), 5);
  EXPECT_EQ(Widths(g), "22,100,-1,80,-1");
  EXPECT_EQ(g.FixedRows(), 2);
  EXPECT_EQ(Dump(g),
            "|||Total|[b][l]\n"
            "|Name|Qty|Amount|1o\n"
            "|Bolt|2.00|1,234.50|0o[v][RC1RC]\n"
            "|Long washer, |1.00|10.00|0e[v][RC2RC]\n"
            "|zinc plated. For |||1e\n"
            "|outdoor use|||1e\n"
            "|Nut|3.00|0.75|0o[v][RC4RC]\n"
            "||||\n");
  // the widest text of each column, padded with "W" to the column's width
  EXPECT_EQ(r->q->HiColData[0], "Long washer, zinc plated. For outdoor use");
  EXPECT_EQ(r->q->HiColData[2], "1,234.50WWWWW");

  // the cell lookups of the view's expressions: data rows only
  EXPECT_EQ(r->q->GetRCell("amount", 1), "1234.50");
  EXPECT_EQ(r->q->GetRCell("name", 3), "Nut");
  EXPECT_EQ(r->q->GetRCell("name", 4), "");
  EXPECT_EQ(r->q->GetRCell("name", 0), "");

  // a record's continuation rows come back joined; a header row changes nothing
  r->q->RegisterRow(5);
  EXPECT_EQ(r->q->parser->GetVarValue("name"), "Long washer, zinc plated. For outdoor use");
  EXPECT_EQ(r->q->parser->GetVarValue("amount"), "10");
  r->q->RegisterRow(0);
  r->q->RegisterRow(0, r->grid);
  EXPECT_EQ(r->q->parser->GetVarValue("name"), "Long washer, zinc plated. For outdoor use");
  r->q->RegisterRow(2, r->grid);
  EXPECT_EQ(r->q->parser->GetVarValue("name"), "Bolt");

  r->q->HideColumn("name");
  EXPECT_EQ(r->grid.ColWidths(1), -1);

  // the view's line space (a18) leaves an empty row after every record
  auto s = New();
  s->Go(View("<a18>TRUE</a18>", "itemid in (1, 4)",
             Col("name", "Name", "Character", 100) + Col("amount", "Amount", "Numeric", 80)));
  EXPECT_EQ(Dump(s->grid),
            "|Name|Amount|[b][l]\n"
            "|Bolt|1234.50|0o[v][RC1RC]\n"
            "|||\n"
            "|Nut|0.75|0e[v][RC2RC]\n"
            "|||\n"
            "|||\n");
}

// With a grouped column the caption lines move one row down; without
// WordWrap the caption goes into row 1 whole.
TEST_P(Grid, CaptionRowsFollowGroupsAndWordWrap) {
  struct Case {
    std::string more;
    bool wrap;
    int fixed;
    std::string head;
  } cases[] = {
      {"", true, 2, "|Total|[b][l]\n|Amount|1o\n"},
      {"<a61>1</a61><a62>Money</a62>", true, 3, "||[b][l]\n|Total|0o\n|Amount|1o\n"},
      {"", false, 2, "||[b][l]\n|Total~Amount|\n"},
  };
  for (const auto& c : cases) {
    auto r = New();
    r->Go(View("", "itemid = 1", Col("amount", "Total~Amount", "Numeric", 80, c.more)),
          [&](TMarvoQuery& q) { q.WordWrap = c.wrap; });
    ASSERT_EQ(r->grid.FixedRows(), c.fixed) << c.more;
    std::string head;
    for (int row = 0; row < c.fixed; ++row) head += r->grid.Cells(0, row) + "|" + r->grid.Cells(1, row) + "|" + r->grid.Cells(2, row) + "\n";
    EXPECT_EQ(head, c.head) << c.more;
  }

  // a pivot column moves the caption lines one row down as well (one-line
  // captions stay in row 1)
  auto p = New();
  p->Go("eng_pivot", [](TMarvoQuery& q) { q.xml->document_element().child("qty").child("a3").text() = "Total~Qty"; });
  ASSERT_EQ(p->grid.FixedRows(), 3);
  std::string head;
  for (int row = 0; row < 3; ++row) head += p->grid.Cells(1, row) + "|" + p->grid.Cells(3, row) + "\n";
  EXPECT_EQ(head, "|\nRegion|Total\n|Qty\n") << Dump(p->grid);
}

// A group level with header and footer captions, an extra header line, a
// repeated name left empty, the grand total; with "totalontop" the totals
// go into the header rows and no footer row is written. The head-row
// colour is the view's a46.
TEST_P(Grid, GroupRowsTotalsAndTheirTags) {
  const std::string cols = Col("grp", "Group", "Character", 60) + Col("name", "Name", "Character", 100, "<a13>true</a13>") +
                           Col("amount", "Amount", "Numeric", 80, "<a8>true</a8>");
  const std::string level =
      "<st1 cat=\"subtotals\"><a1>grp</a1><a4>Group {grp}</a4><a5 fcolor=\"clRed\">Total {grp}</a5><a12>grp</a12>"
      "<a13>0</a13><adv><header><l1><amount>5</amount></l1></header><footer><l1><amount>7</amount></l1></footer></adv></st1>";
  auto r = New();
  r->Go(View("<a11>true</a11><a46>clRed</a46>", "itemid in (1, 4, 5)", cols, level));
  EXPECT_EQ(Dump(r->grid),
            "|Group|Name|Amount|[b][l]\n"
            "|Group  A |||[b][u][TP][ST]o\n"
            "|||5.00|[b][TP][ST]e\n"
            "|A|Bolt|1234.50|0e[v][RC1RC]\n"
            "|Total  A ||1234.50|[b][T][ST][TC clRed TC]o\n"
            "|||7.00|[b][T][ST]o\n"
            "|Group  B |||[b][u][TP][ST]e\n"
            "|||5.00|[b][TP][ST]o\n"
            "|B|Nut|0.75|0o[v][RC2RC]\n"
            "|B||1.00|0e[v][RC3RC]\n"
            "|Total  B ||1.75|[b][T][ST][TC clRed TC]o\n"
            "|||7.00|[b][T][ST]o\n"
            "|Grand Total||1236.25|[b][GT]e\n"
            "||||\n");
  EXPECT_EQ(r->grid.FixedColor, 0x0000FF);

  // a12 "true" marks the row before a header with a line space (the caption
  // then goes into column 1), a7 "true" with a page break; a18 "true" leaves
  // an empty row after a footer that a new group follows
  std::string spaced = level;
  spaced.replace(spaced.find("<a12>grp</a12>"), 14, "<a12>true</a12><a7>true</a7><a18>true</a18>");
  auto l = New();
  l->Go(View("", "itemid in (1, 4)", cols, spaced));
  EXPECT_EQ(Dump(l->grid),
            "|Group|Name|Amount|[b][l]\n"
            "|Group  A |||[b][u][TP][ST]o\n"
            "|||5.00|[b][TP][ST]e\n"
            "|A|Bolt|1234.50|0e[v][RC1RC]\n"
            "|Total  A ||1234.50|[b][T][ST][TC clRed TC]o\n"
            "|||7.00|[b][T][ST]o\n"
            "||||[lS][skip]\n"
            "|Group  B |||[b][u][TP][ST]e\n"
            "|||5.00|[b][TP][ST]o\n"
            "|B|Nut|0.75|0o[v][RC2RC]\n"
            "|Total  B ||0.75|[b][T][ST][TC clRed TC]e\n"
            "|||7.00|[b][T][ST]e\n"
            "||||\n");

  auto t = New();
  t->Go(View("<a11>true</a11>", "itemid in (1, 4, 5)", cols, level),
        [](TMarvoQuery& q) { q.XTotals[0].append_attribute("totalontop") = "True"; });
  EXPECT_EQ(Dump(t->grid),
            "|Group|Name|Amount|[b][l]\n"
            "|Group  A ||1234.50|[b][u][TP][ST]o\n"
            "|||5.00|[b][TP][ST]e\n"
            "|A|Bolt|1234.50|0e[v][RC1RC]\n"
            "|||7.00|[b][T][ST]o\n"
            "|Group  B ||1.75|[b][u][TP][ST]e\n"
            "|||5.00|[b][TP][ST]o\n"
            "|B|Nut|0.75|0o[v][RC2RC]\n"
            "|B||1.00|0e[v][RC3RC]\n"
            "|||7.00|[b][T][ST]o\n"
            "|Grand Total||1236.25|[b][GT]e\n"
            "||||\n");
}

// Every second body row gets "[skip]" up to the grand-total row; the label
// "Grand Total" falls back to column 1 when the first visible column holds
// a total. A record without values is taken back with its cells.
TEST_P(Grid, PageSkipsAndTheGrandTotalLabel) {
  auto r = New();
  r->Go(View("<a11>true</a11><a8>2</a8><a63>true</a63>", "itemid in (1, 2, 3, 4, 5)",
             Col("name", "Name", "Character", 100, "<a21>true</a21>") + Col("amount", "Amount", "Numeric", 80, "<a8>true</a8>")));
  EXPECT_EQ(Dump(r->grid),
            "|Name|Amount|[b][l]\n"
            "|Bolt|1234.50|[v][RC1RC]\n"
            "|Long washer, zinc plated. For outdoor use|10.00|[v][RC2RC][skip]\n"
            "|Nut|0.75|[v][RC4RC]\n"
            "|Nut|1.00|[v][RC5RC]\n"
            "|Grand Total|1246.25|[b][GT]o\n"
            "|||\n");
  EXPECT_EQ(r->q->FirstVisibleColNo, 2);
  EXPECT_EQ(Widths(r->grid), "1,-1,80,-1");  // the row-header column hidden by a63
}

// The head-row colour of a service run: the view's a46, kept when empty,
// and a text that is no colour raises.
TEST_P(Grid, HeadRowColourOfTheView) {
  auto r = New();
  r->Load(View("", "itemid = 1", Col("name", "Name", "Character", 100)));
  r->grid.FixedColor = 0x123456;
  r->q->ClearStringGrid();
  EXPECT_EQ(r->grid.FixedColor, 0x123456);
  r->q->XMaster.append_child("a46").text() = "clRed";
  r->q->ClearStringGrid();
  EXPECT_EQ(r->grid.FixedColor, 0x0000FF);
  r->q->XMaster.child("a46").text() = "nocolour";
  EXPECT_THROW(r->q->ClearStringGrid(), EConvertError);
}

// Each new pivot value adds its value columns before the tag column, which
// moves along with its tags; the records of one pivot row write into it.
TEST_P(Grid, PivotColumns) {
  auto r = New();
  r->Go("eng_pivot");
  EXPECT_EQ(Widths(r->grid), "22,80,80,80,80,80,80,80,80,-1");
  EXPECT_EQ(Dump(r->grid),
            "|||||||||[b][l]\n"
            "|Region|Month|Qty|Amount|Qty|Amount|Qty|Amount|\n"
            "|N|Feb|15|150|10|100|5|50|0o[v][RC1RC][v][RC2RC]\n"
            "|S|Jan|1|10|1|10|0|0|0o[v][RC3RC]\n"
            "|Grand Total||16|160|11|110|5|50|[b][GT]e\n"
            "|||||||||\n");

  // a refresh runs the view again on the same grid: the pivot columns are
  // rebuilt, the fixed rows tagged as header rows
  r->grid.MoveTo(2, 3);
  r->q->RefreshView();
  EXPECT_EQ(Dump(r->grid),
            "|||||||||[b][l]\n"
            "|Region|Month|Qty|Amount|Qty|Amount|Qty|Amount|[b][l]\n"
            "|N|Feb|15|150|10|100|5|50|0o[v][RC1RC][v][RC2RC]\n"
            "|S|Jan|1|10|1|10|0|0|0o[v][RC3RC]\n"
            "|Grand Total||16|160|11|110|5|50|[b][GT]e\n"
            "|||||||||\n");
  EXPECT_EQ(r->grid.Row(), 3);
  EXPECT_EQ(r->q->parser->GetVarValue("region"), "S");
  EXPECT_FALSE(r->q->RefQuery);

  // a pivot column in first position has no key columns before it: every
  // record goes into the one row
  auto f = New();
  f->Go("eng_pivot", [](TMarvoQuery& q) {
    pugi::xml_node root = q.xml->document_element();
    root.child("q1").child("a2").text() = "select month as pivot, qty, amount from eng_pivotsrc where ord <= 2 order by ord";
    root.remove_child("region");
  });
  EXPECT_EQ(Dump(f->grid),
            "||||||||[b][l]\n"
            "|Month|Qty|Amount|Qty|Amount|Qty|Amount|\n"
            "|Feb|15|150|10|100|5|50|0o[v][RC1RC][v][RC2RC]\n"
            "|Grand Total|15|150|10|100|5|50|[b][GT]o\n"
            "||||||||\n");

  // and its first heading is written once, not for every record
  auto h = New();
  h->Go("eng_pivot", [](TMarvoQuery& q) {
    pugi::xml_node root = q.xml->document_element();
    root.child("q1").child("a2").text() = "select month as pivot, qty, amount from eng_pivotsrc where ord <= 2 order by ord";
    root.remove_child("region");
    pugi::xml_document d;
    d.load_string("<st1 cat=\"subtotals\"><a1>pivot</a1><a4>All months</a4><a13>0</a13></st1>");
    q.XTotals.push_back(root.append_copy(d.document_element()));
  });
  EXPECT_EQ(Dump(h->grid),
            "||||||||[b][l]\n"
            "|Month|Qty|Amount|Qty|Amount|Qty|Amount|\n"
            "|All months|||||||[b][u][TP][ST]o\n"
            "|Feb|15|150|10|100|5|50|0e[v][RC1RC][v][RC2RC]\n"
            "|Grand Total|15|150|10|100|5|50|[b][GT]e\n"
            "||||||||\n");
}

// A "~" or a line break in a text ends its line there and is not shown; a
// text wider than the column breaks after its last blank that fits; the
// first line's tag is "0" and the band, the further lines' "1".
TEST_P(Grid, WrapCellTextBreaksAtMarksAndLineBreaks) {
  struct Case {
    std::string text;
    int width;
    std::string cells;
    int lines;
  } cases[] = {
      {"ab~cd", 100, "ab:0o|cd:1o|", 2},
      {"ab\r\ncd\nef", 100, "ab:0o|cd:1o|ef:1o|", 3},
      {"Bolt and nut", 40, "Bolt :0o|and :1o|nut:1o|", 3},
      {"Bolt and nut", 0, "Bolt and nut:0o|", 1},  // no width: 150 pixels
      {"   ", 100, "", 0},
  };
  for (const auto& c : cases) {
    auto r = New();
    r->Load(View("", "itemid = 1", Col("name", "Name", "Character", 100)));
    TStringGrid g;
    g.SetColCount(3);
    g.SetRowCount(2);
    r->q->SetStringGrid(&g);
    EXPECT_EQ(r->q->WrapCellText(c.text, 1, 1, c.width, false), c.lines) << c.text;
    std::string cells;
    for (int row = 1; row < g.RowCount() && !g.Cells(1, row).empty(); ++row) cells += g.Cells(1, row) + ":" + g.Cells(2, row) + "|";
    EXPECT_EQ(cells, c.cells) << c.text;
    EXPECT_EQ(g.RowCount(), c.lines + 2) << "the grid grows past every line written into its last row";
  }
}

// Assigning a grid installs the grid family and hands the grid to the
// evaluator; a JSON flag still wins (the grid is only kept); the same grid
// twice changes nothing. The grid's select event is not raised while the
// run takes the columns away from under the current cell, and stays in
// place afterwards.
TEST_P(Grid, GridModeSelectionAndTheSelectEvent) {
  auto r = New();
  TMarvoQuery& q = *r->q;
  EXPECT_EQ(q.Family, TWriterFamily::Grid);
  EXPECT_EQ(q.parser->StringGrid, &r->grid);
  bool entered = false;
  q.EnterParams = [&] { entered = true; };
  TStringGrid other;
  q.SetStringGrid(&other);
  ASSERT_TRUE(q.CallEnterParams);
  q.CallEnterParams();
  EXPECT_TRUE(entered);
  q.ShowAsJson = true;
  q.SetStringGrid(&other);
  EXPECT_EQ(q.Family, TWriterFamily::Grid) << "the grid already held: nothing happens";
  q.SetStringGrid(&r->grid);
  EXPECT_EQ(q.Family, TWriterFamily::Json);
  EXPECT_EQ(q.StringGrid(), &r->grid);
  q.ShowAsJson = false;
  q.SetStringGrid(nullptr);
  q.SetStringGrid(&r->grid);
  EXPECT_EQ(q.Family, TWriterFamily::Grid);

  int asked = 0;
  r->grid.MoveTo(4, 1);
  r->grid.OnSelectCell = [&](int, int, bool&) { ++asked; };
  r->Go(View("", "itemid = 1", Col("name", "Name", "Character", 100)));
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(r->grid.Col(), 2);
  ASSERT_TRUE(r->grid.OnSelectCell);
  r->grid.MoveTo(1, 1);
  EXPECT_EQ(asked, 1);
}

// After the rows the grid's current cell goes to the LevelList entry of the
// current level ("row,column"); a paged run that stores its carry-over
// moves it to the first body row and the first visible column.
TEST_P(Grid, CurrentCellAfterTheRows) {
  const std::string view = View("", "itemid in (1, 4)", Col("qty", "Qty", "Numeric", 40, "<a21>true</a21>") +
                                                          Col("name", "Name", "Character", 100));
  auto r = New();
  r->q->LevelList->Add("2,1");
  r->Go(view);
  EXPECT_EQ(r->grid.Row(), 2);
  EXPECT_EQ(r->grid.Col(), 1);

  auto p = New();
  p->q->LevelList->Add("2,1");
  p->gf->IViewSQLPagination = true;
  p->gf->pagination_pageno = 1;
  p->gf->pagination_pagesize = 10;
  p->Go(view);
  EXPECT_EQ(p->grid.Row(), 1);
  EXPECT_EQ(p->grid.Col(), 2);

  auto bad = New();
  bad->q->LevelList->Add("x,1");
  EXPECT_NO_THROW(bad->Go(view)) << "a bad entry is logged, the run goes on";
}

// The values of a column with an expression computed again from the grid's
// rows (a changed amount doubles anew), and the whole view run again.
TEST_P(Grid, RefreshQueryRecomputesOrRunsAgain) {
  auto r = New();
  r->Go(View("", "itemid in (1, 4)",
             Col("name", "Name", "Character", 100) + Col("amount", "Amount", "Numeric", 80) +
                 "<dbl cat=\"column\"><a2>dbl</a2><a3>Double</a3><a4>Numeric</a4><a5>2</a5><a6>amount * 2</a6>"
                 "<a17>80</a17></dbl>"));
  const std::string first = Dump(r->grid);
  EXPECT_EQ(first,
            "|Name|Amount|Double|[b][l]\n"
            "|Bolt|1234.50|2469.00|0o[v][RC1RC]\n"
            "|Nut|0.75|1.50|0e[v][RC2RC]\n"
            "||||\n");
  r->grid.SetCells(2, 2, "5");
  r->grid.MoveTo(1, 1);
  r->q->RefreshQuery(true);
  EXPECT_EQ(r->grid.Cells(3, 2), "10.00");
  EXPECT_EQ(r->grid.Cells(3, 1), "2469.00");
  EXPECT_EQ(r->q->parser->GetVarValue("name"), "Bolt") << "the current row's values afterwards";

  int headings = 0;
  r->q->OnRefreshHeading = [&] { ++headings; };
  r->q->RefreshQuery(false);
  EXPECT_EQ(Dump(r->grid), first);
  EXPECT_EQ(headings, 1);
  EXPECT_FALSE(r->q->RefQuery);
}

// The report copy walks one record at a time into the totals without
// writing it; at the end of the data it writes the grand total.
TEST_P(Grid, CopytoReportTakesOneRecordAtATime) {
  auto r = New();
  r->Go(View("<a11>true</a11>", "itemid in (1, 4)", Col("name", "Name", "Character", 100) +
                                                      Col("amount", "Amount", "Numeric", 80, "<a8>true</a8>")));
  TMarvoQuery& q = *r->q;
  q.QueryList[0]->CDS.First();
  q.Endoffile = false;
  q.FirstFlag = true;
  q.InitTotalsList();
  q.CopytoReport();
  EXPECT_EQ(q.OldValues[0], "Bolt");
  EXPECT_EQ(q.ActiveRow, 1);
  q.CopytoReport();
  EXPECT_EQ(q.OldValues[0], "Nut");
  q.CopytoReport();  // the end of the data
  EXPECT_EQ(r->grid.Cells(3, q.ActiveRow).substr(0, 7), "[b][GT]");
}

INSTANTIATE_TEST_SUITE_P(Db, Grid, ::testing::Values("pg", "mariadb"));

// ------------------------------------------------------------------ without a database

TEST(GridText, ColourTexts) {
  struct Case {
    std::string text;
    int colour;
  } cases[] = {{"clBlack", 0}, {"CLRED", 0x0000FF}, {"clwhite", 0xFFFFFF}, {"clNavy", 0x800000},
               {"255", 255},   {"-1", -1},          {"$FF0000", 0xFF0000}, {"$00ff00", 0x00FF00}};
  for (const auto& c : cases) EXPECT_EQ(TStringGrid::StringToColor(c.text), c.colour) << c.text;
  for (const char* bad : {"nocolour", "", "$", "12x", " 12", "$-1", "Red"})
    EXPECT_THROW(TStringGrid::StringToColor(bad), EConvertError) << bad;
}

TEST(GridModel, CountsFixedRowsAndCells) {
  TStringGrid g;
  g.SetColCount(3);
  g.SetRowCount(4);
  g.SetFixedRows(2);
  g.SetCells(2, 3, "x");
  g.AppendCells(2, 3, "y");
  g.SetRowCount(6);
  EXPECT_EQ(g.Cells(2, 3), "xy");  // growing keeps the cells
  g.SetColCount(2);
  g.SetColCount(3);
  EXPECT_EQ(g.Cells(2, 3), "");  // a dropped column comes back empty
  EXPECT_EQ(g.Cells(7, 9), "");
  EXPECT_THROW(g.SetCells(3, 0, "z"), EVlxError);
  EXPECT_THROW(g.SetFixedRows(6), EVlxError);
  g.SetRowCount(2);  // at or below the fixed rows: one row stays in the body
  EXPECT_EQ(g.FixedRows(), 1);
  EXPECT_EQ(g.ColWidths(1), TStringGrid::DefaultColWidth);

  // moving the current cell asks the select event, which may decline
  int asked = 0;
  g.OnSelectCell = [&](int c, int r, bool& can) {
    ++asked;
    can = !(c == 0 && r == 1);
  };
  g.MoveTo(2, 1);
  EXPECT_EQ(g.Col(), 2);
  g.MoveTo(0, 1);
  EXPECT_EQ(g.Col(), 2);
  EXPECT_EQ(asked, 2);
  g.SetColCount(1);  // the cell is gone: the current cell moves anyway
  EXPECT_EQ(g.Col(), 0);
  EXPECT_THROW(g.MoveTo(0, 5), EVlxError);
}
