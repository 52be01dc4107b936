// The blank view-definition template: its sections, codes, editor
// attributes and defaults.
#include <gtest/gtest.h>

#include "views/uiViewXML.h"
#include "viewengine/uMarvoQuery.h"
#include "views_testkit.h"

namespace {

// Walks the root's children in step with the expected list, so a section that is missing, extra or
// out of place fails, as does one with a different number of properties.
TEST(ViewTemplate, SectionsInOrderWithTheirPropertyCounts) {
  TiViewXML t;
  TXMLDocumentRef d = t.ConstructXML();
  pugi::xml_node root = d->document_element();
  EXPECT_STREQ(root.name(), "root");
  // Each pair is a section's name and its number of property elements. The hook test at the end
  // relies on the same 28 for querycol and 4 for sql.
  const std::vector<std::pair<std::string, int>> want = {
      {"iview", 67}, {"sql", 4}, {"querycol", 28}, {"column", 27},
      {"params", 15}, {"subtotals", 9}, {"buttons", 5}};
  std::size_t i = 0;
  for (pugi::xml_node s = root.first_child(); s; s = s.next_sibling(), ++i) {
    // An assert rather than an expect: a surplus section must end the test here, before want[i]
    // reads past the end.
    ASSERT_LT(i, want.size());
    EXPECT_EQ(s.name(), want[i].first);
    EXPECT_FALSE(s.first_attribute()) << s.name() << " carries no attributes";
    int n = 0;
    for (pugi::xml_node p = s.first_child(); p; p = p.next_sibling()) {
      ++n;
      // Every property carries the four editor attributes in this order.
      std::vector<std::string> attrs;
      for (pugi::xml_attribute a = p.first_attribute(); a; a = a.next_attribute()) attrs.emplace_back(a.name());
      EXPECT_EQ(attrs, (std::vector<std::string>{"cap", "type", "desc", "hide"})) << s.name() << "/" << p.name();
    }
    EXPECT_EQ(n, want[i].second) << s.name();
  }
  // Catches sections missing from the end, which the loop alone would pass over.
  EXPECT_EQ(i, want.size());
}

TEST(ViewTemplate, CodesGivenTwiceKeepTheirPlaceAndTakeTheLaterValues) {
  TiViewXML t;
  pugi::xml_node root = t.ConstructXML()->document_element();
  pugi::xml_node iv = root.child("iview").first_child();
  // Nineteen steps from the first child reach the twentieth property. Looking it up by position
  // and not by code is what proves that a51 kept its place.
  for (int k = 1; k < 20; ++k) iv = iv.next_sibling();
  EXPECT_EQ(viewkit::Raw(iv), "<a51 cap=\"pagesize\" type=\"accept\" desc=\"\" hide=\"t\"/>");
  pugi::xml_node st = root.child("subtotals").first_child().next_sibling();
  EXPECT_EQ(viewkit::Raw(st),
            "<a12 cap=\"LineSeperator\" type=\"select\" desc=\"!True,False\" hide=\"t\">False</a12>");
  // A lookup by name would find only the first a12, so the matches are counted to show that the
  // repeated code left no second element.
  int a12 = 0;
  for (pugi::xml_node n : root.child("subtotals").children("a12")) a12 += n ? 1 : 0;
  EXPECT_EQ(a12, 1);
}

TEST(ViewTemplate, ValuesThatDifferBySection) {
  TiViewXML t;
  pugi::xml_node root = t.ConstructXML()->document_element();
  struct Case {
    const char* section;
    const char* code;
    const char* xml;
  } cases[] = {
      {"sql", "a4", "<a4 cap=\"SqlType\" type=\"Select\" desc=\"!ReportSQL,ParamSQL,UtilSQL,FunctionSQL,TreeSQL\" hide=\"f\">ReportSQL</a4>"},
      {"iview", "b18", "<b18 cap=\"\" type=\"\" desc=\"\" hide=\"f\"/>"},
      {"querycol", "a69", "<a69 cap=\"\" type=\"\" desc=\"\" hide=\"f\"/>"},
      {"column", "a69", "<a69 cap=\"\" type=\"\" desc=\"\" hide=\"f\"/>"},
      {"querycol", "a2", "<a2 cap=\"ColumnName\" type=\"accept\" desc=\"sqlcolumn\" hide=\"f\"/>"},
      {"column", "a2", "<a2 cap=\"ColumnName\" type=\"accept\" desc=\"column\" hide=\"f\"/>"},
      {"querycol", "a4", "<a4 cap=\"DataType\" type=\"select\" desc=\"!Numeric,Character,Date/Time\" hide=\"f\">Numeric</a4>"},
      {"column", "a4", "<a4 cap=\"DataType\" type=\"select\" desc=\"!Numeric,Character,Date/Time\" hide=\"f\">Character</a4>"},
      {"column", "a6", "<a6 cap=\"Expression\" type=\"others\" desc=\"exprdialog\" hide=\"f\">0</a6>"},
      {"column", "a10", "<a10 cap=\"ApplyComma\" type=\"select\" desc=\"!True,False\" hide=\"f\">True</a10>"},
      {"params", "a12", "<a12 cap=\"SaveValue\" type=\"select\" desc=\"!True,False\" hide=\"f\">True</a12>"},
      {"params", "a14", "<a14 cap=\"DynamicParam\" type=\"select\" desc=\"!True,False\" hide=\"f\">False</a14>"},
      {"iview", "a43", "<a43 cap=\"Heading1Font\" type=\"accept\" desc=\"\" hide=\"t\">[Tahoma,9,clBlack,,True,False,False,False]</a43>"},
  };
  // A missing section or code gives a null node, which prints as empty text, so the case fails
  // with its section and code named.
  for (const Case& c : cases)
    EXPECT_EQ(viewkit::Raw(root.child(c.section).child(c.code)), c.xml) << c.section << "/" << c.code;
  EXPECT_FALSE(root.child("column").child("a1"));
}

TEST(ViewTemplate, TwoCallsGiveTwoDocumentsOfTheSameText) {
  TiViewXML t;
  TXMLDocumentRef a = t.ConstructXML();
  TXMLDocumentRef b = t.ConstructXML();
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(viewkit::Raw(*a), viewkit::Raw(*b));
  // Changing one document and finding the other intact shows that they share no nodes. This comes
  // after the text comparison because it makes the two differ.
  a->document_element().remove_child("iview");
  EXPECT_TRUE(b->document_element().child("iview"));
}

}  // namespace

namespace {

// The engine reaches the template only through its hook.
TEST(ViewTemplate, EngineCompletesANodeThroughItsHook) {
  viewkit::Recorder rec(viewkit::kMsSql);
  pugi::xml_document d;
  pugi::xml_node col = d.append_child("customer");
  {
    // An engine without the hook comes first, while col is still empty, so the counts below start
    // from nothing.
    TMarvoQuery q(rec.p.get());
    q.AddDefProps("querycol", col);
    EXPECT_FALSE(col.first_child()) << "unset hook adds nothing";
  }
  TMarvoQuery q(rec.p.get());
  int built = 0;
  q.BlankViewDefinition = [&built] {
    ++built;
    TiViewXML t;
    return t.ConstructXML();
  };
  q.AddDefProps("querycol", col);
  // An unknown section must add nothing: col is compared only after this call and still has to
  // match querycol alone.
  q.AddDefProps("nosuchsection", col);
  // The expected values come from a separately built template, which bypasses the hook and so
  // leaves the built count alone.
  TXMLDocumentRef blank = TiViewXML().ConstructXML();
  pugi::xml_node tmpl = blank->document_element().child("querycol");
  std::vector<std::pair<std::string, std::string>> want, got;
  for (pugi::xml_node p : tmpl.children()) want.emplace_back(p.name(), p.text().get());
  for (pugi::xml_node p : col.children()) {
    got.emplace_back(p.name(), p.text().get());
    EXPECT_FALSE(p.first_attribute()) << "only the default text is copied";
  }
  // The fixed number guards the comparison below, which two empty lists would also pass.
  EXPECT_EQ(got.size(), 28u);
  EXPECT_EQ(got, want);
  // A second known section on the same engine: after three calls with the hook set, the count of
  // builds must still be one.
  q.AddDefProps("sql", d.append_child("row1"));
  EXPECT_EQ(built, 1) << "the template is built once per engine";
  EXPECT_EQ(std::distance(d.child("row1").begin(), d.child("row1").end()), 4);
}

}  // namespace
