// The relational mirror of view definitions on the PostgreSQL and MariaDB
// test servers (and, for an empty store, on a recording session).
#include <gtest/gtest.h>

#include <algorithm>

#include "common/uVlxConvert.h"
#include "common/uVlxText.h"
#include "data/uSqlLiteral.h"
#include "views/uIViewTables.h"
#include "views/uListView.h"
#include "views/uiViewXML.h"
#include "views_testkit.h"

namespace {

using viewkit::OnServers;
using viewkit::ParseXml;
namespace fs = std::filesystem;

// A full interactive-view definition named name: its "iview" node holds
// every template property with its default, then the test's own values.
TXMLDocumentRef FullView(const std::string& name, bool withComps = true) {
  TiViewXML t;
  TXMLDocumentRef tpl = t.ConstructXML();
  auto d = ParseXml("<root/>");
  pugi::xml_node root = d->document_element();
  root.append_attribute("name") = name.c_str();
  root.append_attribute("caption") = "Mirror test";
  pugi::xml_node iv = root.append_child("iview");
  iv.append_attribute("cat") = "iview";
  // The loop carries over names and texts, and the settings after it depend on it: pugixml ignores
  // text().set on a missing child, so a property absent from the template would silently stay
  // absent.
  for (pugi::xml_node p : tpl->document_element().child("iview").children())
    iv.append_child(p.name()).text().set(p.text().get());
  iv.child("a5").text().set("True");
  iv.child("a10").text().set("TRUE");
  iv.child("a21").text().set("true");
  iv.child("a35").text().set("recordid");
  const char* events[] = {"tinv", "extract", "fill", "click", "dblclick"};
  // The index k runs from 0 to 4 and the names from a51 to a55, so "tinv" lands in a51 and
  // "dblclick" in a55. The first test reads the five texts back from the event columns of
  // iviewmain.
  for (int k = 0; k < 5; ++k) iv.child(("a5" + std::to_string(k + 1)).c_str()).text().set(events[k]);
  // The pieces are chosen for their edge cases. c1 and c2 share the name customer in a2, so two of
  // the three columns survive. row1 keeps its script in line nodes while row2 has plain text.
  // x__head has neither hint nor task, and total has a task in a1 that must not reach its row.
  const std::string rest =
      "<r><c1 cat=\"querycol\"><a2>customer</a2><a3>First</a3><a1>Task1</a1><a4>Character</a4><a5>0</a5><a14>Right</a14><a21>true</a21></c1>"
      "<c2 cat=\"querycol\"><a2>customer</a2><a3>Later</a3><a1>Task1</a1><a4>Character</a4><a5>2</a5><a14>Right</a14><a21>true</a21><a17>120</a17><a18>qty*2</a18></c2>"
      "<total cat=\"column\"><a2>total</a2><a3>Total</a3><a1>Task9</a1><a4>Numeric</a4><a5>2</a5><a14>left</a14></total>"
      "<row1 cat=\"sql\"><a1>Task1</a1><a2><l0>select 1</l0><l1>from x</l1></a2><a3>invoiceid</a3><a4>ReportSQL</a4></row1>"
      "<row2 cat=\"sql\"><a1>Task2</a1><a2>select 2</a2><a3></a3><a4>ParamSQL</a4></row2>"
      "<p1 cat=\"params\" ord=\"1\"><a0>p1</a0><a2>From</a2><a4>Date/Time</a4><a6 sugg=\"true\">1+1</a6><a12>True</a12><a14>False</a14><a1>Task1</a1></p1>"
      "<st1 cat=\"subtotals\"><a1>customer</a1><a4>Head</a4><a5>Foot</a5><a12>False</a12><a13>1</a13><a18>True</a18><a7>False</a7></st1>"
      + std::string(withComps ? "<comps cat=\"comps\"><btn2 caption=\"\" hint=\"Find\" task=\"find\" flat=\"True\"/><x__head caption=\"Mirror test\" cat=\"txt\"/></comps>" : "") +
      "<hyperlinks cat=\"hyperlinks\"><hl__customer sname=\"tinv\" source=\"customer\" pop=\"True\"><p1 n=\"invoiceid\" v=\":recordid\"/><p2 n=\"transid\" v=\"inv\"/></hl__customer></hyperlinks></r>";
  auto more = ParseXml(rest);
  // append_copy makes deep copies owned by d, so the temporary document may go away when the
  // function returns.
  for (pugi::xml_node n : more->document_element().children()) root.append_copy(n);
  return d;
}

class ViewTables : public OnServers {
 protected:
  void SetUp() override {
    OnServers::SetUp();
    // A skip or a fatal failure in the base SetUp does not stop this function by itself. Without
    // the return, the set-up would go on with no usable server.
    if (IsSkipped() || HasFatalFailure()) return;
    // The run suffix keeps rows of different runs apart and is also what TearDown searches for.
    name = "ivt" + viewkit::RunSuffix();
  }
  void TearDown() override {
    // r is empty when the set-up was skipped or failed early, and then there is no session to
    // clean up with.
    if (r) {
      // The stored definitions are keyed by name, the mirror tables by iname. Matching on the
      // suffix alone also catches the other names the tests make up, such as ivu1 and ivu2. The
      // try block sits inside the loop so that one failing delete does not keep the remaining
      // tables from being emptied.
      for (const char* t : {"iviewmain", "iviewcols", "iviewbuttons", "iviewsubtotals", "iviewparams",
                            "iviewsql", "iviewhyplink", "iviewhypparval", "iviews"}) {
        try {
          Rows(std::string("delete from ") + t + " where " + (std::string_view(t) == "iviews" ? "name" : "iname") +
               " like '%" + viewkit::RunSuffix() + "%'");
        } catch (const std::exception&) {
          // Cleaning up is a courtesy to later runs.
        }
      }
    }
    OnServers::TearDown();
  }
  // The object lives just for this call. That frees its error file name again, so the next call
  // writes to iviewtbl_service.txt too and starts with an empty file.
  void Mirror(const TXMLDocumentRef& d) {
    TIViewTables t(r->p.get());
    t.enode = d->document_element();
    t.InsertIntoIViewTables();
  }
  // Sorting by the first two columns gives both servers the same row order, so callers must ask
  // for at least two columns and put the distinguishing ones first. An empty who means the name of
  // the current test.
  std::vector<std::vector<std::string>> Of(const std::string& table, const std::string& cols,
                                           const std::string& who = "") {
    return Rows("select " + cols + " from " + table + " where iname = '" + (who.empty() ? name : who) +
                "' order by 1, 2");
  }
  std::vector<std::string> ErrorLines(const std::string& file = "iviewtbl_service.txt") {
    TStringList l;
    l.LoadFromFile((dir / file).string());
    return l.Strings();
  }
  std::string name;
};

TEST_P(ViewTables, OneDefinitionIsMirroredIntoEveryTable) {
  Mirror(FullView(name));
  // The main row takes its flags as T or F, while the caption comes from the root node and not
  // from the iview node.
  EXPECT_EQ(Of("iviewmain", "printpage_total, row_seperator, hidden, recordid_column, caption"),
            (std::vector<std::vector<std::string>>{{"T", "T", "F", "recordid", "Mirror test"}}));
  // Of the two customer nodes the later one wins, hence the caption "Later". The words shrink to
  // one letter: Character to C, Right to R and also lower-case left to L. total is a "column" and
  // no "querycol", so its Task9 is dropped and query_name stays null.
  EXPECT_EQ(Of("iviewcols", "f_name, f_caption, datatype, hidden, alignment, query_name"),
            (std::vector<std::vector<std::string>>{{"customer", "Later", "C", "T", "R", "Task1"},
                                                   {"total", "Total", "N", "F", "L", "<null>"}}));
  auto sql = Of("iviewsql", "task, type, scripttext, relation_field");
  ASSERT_EQ(sql.size(), 2u);
  // Line nodes are joined with a CRLF after each line, the last one included, whereas a script
  // held as plain text is stored without any addition.
  EXPECT_EQ(sql[0], (std::vector<std::string>{"Task1", "ReportSQL", "select 1\r\nfrom x\r\n", "invoiceid"}));
  EXPECT_EQ(sql[1][2], "select 2");
  EXPECT_EQ(Of("iviewparams", "pname, dtype, suggestive, save_value, dynamic_param"),
            (std::vector<std::vector<std::string>>{{"p1", "D", "T", "T", "F"}}));
  EXPECT_EQ(Of("iviewsubtotals", "key_column, header, line_space, pageskip"),
            (std::vector<std::vector<std::string>>{{"customer", "Head", "T", "F"}}));
  // Missing attributes are stored as null, not as empty text: x__head has no hint and no task.
  EXPECT_EQ(Of("iviewbuttons", "button_name, hint, btask"),
            (std::vector<std::vector<std::string>>{{"btn2", "Find", "find"}, {"x__head", "<null>", "<null>"}}));
  EXPECT_EQ(Of("iviewhyplink", "hypname, sname, popup"),
            (std::vector<std::vector<std::string>>{{"hl__customer", "tinv", "T"}}));
  // Each parameter node below a link becomes a row of its own, with n as the field and v as the
  // value.
  EXPECT_EQ(Of("iviewhypparval", "field, parvalue"),
            (std::vector<std::vector<std::string>>{{"invoiceid", ":recordid"}, {"transid", "inv"}}));
  EXPECT_EQ(Of("iviewmain", "open_form, extract_data, before_fill, click, dblclick"),
            (std::vector<std::vector<std::string>>{{"tinv", "extract", "fill", "click", "dblclick"}}));
  // the column's width and display expression keep their own columns
  auto widths = Of("iviewcols", "f_name, dos_graphicmode, linespace");
  ASSERT_EQ(widths.size(), 2u);
  // The width is compared as a number because the servers may write 120 with different decimals.
  // Row 0 is customer, which sorts before total.
  EXPECT_EQ(wyv::StrToFloat(widths[0][1]), 120.0);
  EXPECT_EQ(widths[0][2], "qty*2");
  // Replacing the first customer column by the second is normal work and must not leave a line in
  // the error file.
  EXPECT_TRUE(ErrorLines().empty());

  // Mirroring again replaces the rows.
  Mirror(FullView(name));
  // The counts equal those of one pass. If the old rows were not deleted first, there would be
  // four columns here instead of two.
  EXPECT_EQ(Of("iviewcols", "f_name, f_caption").size(), 2u);
  EXPECT_EQ(Of("iviewhypparval", "field, parvalue").size(), 2u);
  EXPECT_EQ(Of("iviewmain", "iname, caption").size(), 1u);
}

TEST_P(ViewTables, AFailingItemFailsAloneWithItsLineInTheErrorFile) {
  auto d = FullView(name);
  // The new name stops c1 from being replaced by c2, so its own failure can be seen. The text x in
  // a5, where the other columns have a number, then makes the insert fail, and just customer and
  // total remain.
  d->document_element().child("c1").child("a2").text().set("amount");
  d->document_element().child("c1").child("a5").text().set("x");
  Mirror(d);
  EXPECT_EQ(Of("iviewcols", "f_name, f_caption"),
            (std::vector<std::vector<std::string>>{{"customer", "Later"}, {"total", "Total"}}));
  EXPECT_EQ(ErrorLines().size(), 1u);

  // Without "a42" there is no main row; every other table is written.
  auto e = FullView(name);
  e->document_element().child("iview").remove_child("a42");
  Mirror(e);
  // Empty also shows that no main row from the first call is left, since both documents carry the
  // same view name.
  EXPECT_TRUE(Of("iviewmain", "iname, caption").empty());
  EXPECT_EQ(Of("iviewcols", "f_name, f_caption").size(), 2u);
  EXPECT_EQ(Of("iviewhyplink", "hypname, sname").size(), 1u);
  EXPECT_EQ(ErrorLines().size(), 1u) << "each object empties the file";
}

TEST_P(ViewTables, APersonalListViewWithoutToolbarStillWritesItsOtherRows) {
  auto lvdoc = viewkit::FixtureXml("inv_lview.xml");
  // The rows are filed under the name attribute of the root node. lv.name stays "inv", yet the
  // queries below find the rows under the test's own name.
  lvdoc->document_element().attribute("name").set_value(name.c_str());
  TListView lv;
  lv.Vlx = r->p.get();
  lv.xml = lvdoc;
  lv.name = "inv";
  lv.ptable = "invoice";
  // Init has to come before the calls that add to the document, and GetXML has to run before the
  // save because it creates the column links expected in iviewhyplink. With uname left empty the
  // view is personal, so Init adds no toolbar.
  lv.Init();
  lv.ViewDefaultParamProperties("fromdate", "From", "Date/Time", 1);
  lv.GetXML();
  lv.SaveIntoTable();
  EXPECT_TRUE(Of("iviewbuttons", "button_name, hint").empty());
  EXPECT_EQ(Of("iviewparams", "pname, dtype"), (std::vector<std::vector<std::string>>{{"fromdate", "D"}}));
  EXPECT_EQ(Of("iviewsql", "task, type").size(), 1u);
  EXPECT_EQ(Of("iviewhyplink", "hypname, sname"),
            (std::vector<std::vector<std::string>>{{"hl__customer", "tinv"}, {"hl__postdate", "tinv"}}));
  EXPECT_EQ(Of("iviewcols", "f_name, f_caption").size(), 5u);
  EXPECT_TRUE(Of("iviewmain", "iname, caption").empty()) << "its iview node lacks the view properties";
  EXPECT_EQ(ErrorLines().size(), 1u);
}

TEST_P(ViewTables, EveryStoredViewIsMirroredWithProgress) {
  const std::string v1 = "ivu1" + viewkit::RunSuffix(), v2 = "ivu2" + viewkit::RunSuffix();
  // This fills just the iviews table. The mirror rows checked below can come from nowhere but
  // UpdateIViewTables.
  for (const std::string& v : {v1, v2}) r->p->SetStructure("iviews", v, "Mirror test", *FullView(v), false);
  std::vector<std::string> progress;
  TIViewTables t(r->p.get());
  t.pnlBtm = [&](const std::string& s) { progress.push_back(s); };
  // The update walks through all names in iviews, which may include views the test did not store.
  // That is why the progress texts are searched for the two names and not compared as a whole.
  t.UpdateIViewTables();
  for (const std::string& v : {v1, v2}) {
    EXPECT_EQ(Of("iviewcols", "f_name, f_caption", v).size(), 2u) << v;
    EXPECT_EQ(Of("iviewmain", "iname, caption", v).size(), 1u) << v;
    EXPECT_NE(std::find(progress.begin(), progress.end(), "Storing Values to " + v + "(IView) tables"),
              progress.end());
  }
}

TEST_P(ViewTables, QuotesAndBackslashesInTheNameStayInTheirRows) {
  const std::string odd = "o'k\\x" + viewkit::RunSuffix();
  const std::string other = "ok" + viewkit::RunSuffix();
  // This view is the witness: its count must stay at 2 while the oddly named one is replaced and
  // emptied.
  Mirror(FullView(other));
  Mirror(FullView(odd));
  Mirror(FullView(odd));
  auto count = [&](const std::string& who) {
    // The literal must suit the dialect, because MariaDB by default reads a backslash inside
    // quotes as an escape and PostgreSQL by default does not.
    return Rows("select count(*) from iviewcols where iname = " + wyv::SqlLiteral(who, db.dialect != "pg"))[0][0];
  };
  EXPECT_EQ(count(odd), "2");
  EXPECT_EQ(count(other), "2");
  TIViewTables t(r->p.get());
  auto empty = FullView(odd);
  for (pugi::xml_node c = empty->document_element().first_child(); c;) {
    // The next sibling is fetched before the removal, as a removed node can no longer lead to it.
    pugi::xml_node next = c.next_sibling();
    if (std::string_view(c.name()) != "iview") empty->document_element().remove_child(c);
    c = next;
  }
  // The name is unchanged but no column nodes are left, so the old rows are deleted and none take
  // their place.
  t.enode = empty->document_element();
  t.InsertIntoIViewTables();
  EXPECT_EQ(count(odd), "0");
  EXPECT_EQ(count(other), "2");
}

TEST_P(ViewTables, TheErrorFileOfABusyObjectMovesToTheNextName) {
  TIViewTables a(r->p.get());
  TIViewTables b(r->p.get());
  EXPECT_EQ(a.ErrorFile(), dir / "iviewtbl_service.txt");
  EXPECT_EQ(b.ErrorFile(), dir / "iviewtbl_service1.txt");
  std::vector<std::unique_ptr<TIViewTables>> more;
  // Entry i of the list is object number i + 2. Entry 7 therefore gets the suffix 9, the last of
  // the ten names, and entry 8 finds them all taken.
  for (int n = 2; n <= 10; ++n) more.push_back(std::make_unique<TIViewTables>(r->p.get()));
  EXPECT_EQ(more[7]->ErrorFile(), dir / "iviewtbl_service9.txt");
  EXPECT_TRUE(more[8]->ErrorFile().empty()) << "all ten are held: no file";
  // The first pop_back destroys the object without a file, which frees nothing. The second
  // destroys the holder of iviewtbl_service9.txt.
  more.pop_back();
  more.pop_back();
  EXPECT_EQ(TIViewTables(r->p.get()).ErrorFile(), dir / "iviewtbl_service9.txt") << "a released name is free again";
}

INSTANTIATE_TEST_SUITE_P(Servers, ViewTables, ::testing::Values("pg", "mariadb"));

TEST(ViewTablesText, AnEmptyStoreMirrorsNothing) {
  viewkit::Recorder rec(viewkit::kMsSql);
  TIViewTables t(rec.p.get());
  std::vector<std::string> progress;
  t.pnlBtm = [&](const std::string& s) { progress.push_back(s); };
  t.UpdateIViewTables();
  // The recording session returns no names, so the list query must be the single statement sent,
  // without deletes or inserts.
  ASSERT_EQ(rec.sent.size(), 1u);
  EXPECT_EQ(rec.sent[0].sql, "select distinct name from iviews");
  EXPECT_TRUE(progress.empty());
}

}  // namespace
