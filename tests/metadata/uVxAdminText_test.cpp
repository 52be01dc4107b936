// The pure pieces of the administration operations: operator captions,
// rights letters, quoted-name lists and IN lists, menu names, links and
// icons, and the level-stack menu builder.
#include <gtest/gtest.h>

#include <sstream>

#include "common/uVlxError.h"
#include "metadata/uVxAccess.h"
#include "metadata/uVxAdminText.h"

namespace {

// Printing raw, with no indentation, makes the text depend only on the nodes and the order of
// their attributes, so one string comparison checks a whole element.
std::string Raw(const pugi::xml_node& n) {
  std::ostringstream s;
  n.print(s, "", pugi::format_raw);
  return s.str();
}

TEST(AdminText, OperatorTableWorksBothWaysOnTheWholeText) {
  const std::pair<const char*, const char*> pairs[] = {
      {"Less Than or Equal to", "le"}, {"Greater Than or Equal to", "ge"},
      {"Not Equal to", "ne"},          {"Equal to", "eq"},
      {"Less Than", "lt"},             {"Greater Than", "gt"},
      {"Between", "btw"},              {"Not Contains", "notin"},
      {"Contains", "in"},              {"Is Empty", "isempty"}};
  // Each pair is looked up from both sides, so no caption may share a code with another: "Between"
  // gives "btw" and "btw" gives "Between".
  for (const auto& [cap, code] : pairs) {
    EXPECT_EQ(wyv::OperatorText(cap), code);
    EXPECT_EQ(wyv::OperatorText(code), cap);
  }
  // Neither letter case nor blanks are forgiven: "BTW" and "Equal to " with its trailing blank
  // both answer an empty text, as an unknown operator does.
  for (const char* s : {"between", "BTW", "Equal", "", "Equal to "})
    EXPECT_EQ(wyv::OperatorText(s), "") << s;
}

TEST(AdminText, RightsLettersRoundTrip) {
  for (const char* l : {"n", "v", "e", "d"}) {
    // The letter is spread into the three texts view, edit and del, which RightsLetter must fold
    // back into the same letter. The assert comes first because an unknown letter gives no value
    // to read.
    auto r = wyv::RightsOfLetter(l);
    ASSERT_TRUE(r) << l;
    EXPECT_EQ(std::string(1, wyv::RightsLetter(r->view, r->edit, r->del)), l);
  }
  EXPECT_FALSE(wyv::RightsOfLetter("x"));
  EXPECT_FALSE(wyv::RightsOfLetter(""));
  // Only the first "false" decides, in any case.
  EXPECT_EQ(wyv::RightsLetter("FALSE", "true", "true"), 'n');
  // The checks run in the order view, edit, del. Here view passes and edit is the first "false",
  // so the answer is v and del no longer matters.
  EXPECT_EQ(wyv::RightsLetter("true", "False", "false"), 'v');
  // An empty text is not "false", so three empty texts pass every check and end at d.
  EXPECT_EQ(wyv::RightsLetter("", "", ""), 'd');
}

TEST(AdminText, QuotedNamesKeepEachNameOnceAndCloseChunksAtRowEnds) {
  wyv::QuotedNames n;
  EXPECT_TRUE(n.Add("'a'"));
  EXPECT_FALSE(n.Add("'a'"));
  // A quoted empty name is two quote characters, not an empty text, and counts as a name like any
  // other.
  EXPECT_TRUE(n.Add("''"));
  n.EndRow();
  ASSERT_EQ(n.Chunks().size(), 1u);
  EXPECT_EQ(n.Chunks()[0], "'a',''");

  // Rows of two names each: no chunk passes 999 names, none is empty, and
  // every name lands in exactly one chunk.
  wyv::QuotedNames big;
  // The 1500 p names all differ, while i % 7 yields only h0 to h6. Rows after the seventh
  // therefore add one new name each, and the set ends at 1500 + 7 = 1507.
  for (int i = 0; i < 1500; ++i) {
    big.Add("'p" + std::to_string(i) + "'");
    big.Add("'h" + std::to_string(i % 7) + "'");
    big.EndRow();
  }
  std::size_t total = 0;
  for (const auto& c : big.Chunks()) {
    // No name holds a comma, so commas plus one is the number of names. An empty chunk would count
    // as one name too and push the total past Size().
    const std::size_t items = static_cast<std::size_t>(std::count(c.begin(), c.end(), ',')) + 1;
    EXPECT_LE(items, 999u);
    total += items;
  }
  EXPECT_EQ(total, big.Size());
  EXPECT_EQ(big.Size(), 1507u);
}

TEST(AdminText, InConditionSplitsLongListsIntoOredListsOf999) {
  // SQL has no empty IN list, so no items must give a condition that is false for every row.
  EXPECT_EQ(wyv::InCondition("name", {}), "1=0");
  EXPECT_EQ(wyv::InCondition("name", {"'a'", "'b'"}), "name in ('a','b')");
  std::vector<std::string> items;
  for (int i = 0; i < 2000; ++i) items.push_back("'n" + std::to_string(i) + "'");
  const std::string c = wyv::InCondition("name", items);
  // The outer brackets hold the ORed lists together, so that a condition joined with AND applies
  // to all of them.
  EXPECT_EQ(c.front(), '(');
  EXPECT_EQ(c.back(), ')');
  std::size_t lists = 0;
  for (std::size_t p = c.find("name in ("); p != std::string::npos; p = c.find("name in (", p + 1))
    ++lists;
  // 2000 items make 999 + 999 + 2, hence three lists.
  EXPECT_EQ(lists, 3u);
  // The first list runs from n0 to n998, so n999 has to open the second. That one ends at n1997
  // and leaves two names for the last.
  EXPECT_NE(c.find("'n998') or name in ('n999'"), std::string::npos);
  EXPECT_NE(c.find("'n1997') or name in ('n1998','n1999'))"), std::string::npos);
}

TEST(AdminText, MenuNameNumbers) {
  // A number counts only after "page" or "head" in any letter case, with blanks allowed around it
  // and nothing else behind it. "Page 12 " gives 12, while "page3x", "Heads1" and "Head-2" give 0,
  // the same answer as a real "Page0".
  const std::pair<const char*, int> cases[] = {
      {"Page7", 7},  {"HEAD12", 12}, {"page 3", 3}, {"Page0", 0}, {"PageX", 0},
      {"HP4", 0},    {"Head-2", 0},  {"Pag", 0},    {"", 0},      {"Page 12 ", 12},
      {"Heads1", 0}, {"page3x", 0}};
  for (const auto& [name, n] : cases) EXPECT_EQ(wyv::MenuNameNumber(name), n) << name;
}

TEST(AdminText, MenuTargetsAndIcons) {
  // The first letter picks the kind of page and the rest is the name: "tsorder" is t plus
  // "sorder".
  EXPECT_EQ(wyv::MenuTarget("tsorder", "", true), "tstruct.aspx?transid=sorder");
  EXPECT_EQ(wyv::MenuTarget("istock", "", true), "iview.aspx?ivname=stock");
  EXPECT_EQ(wyv::MenuTarget("nstock", "", true), "iviewInteractive.aspx?ivname=stock");
  // The last argument decides whether an n entry gets a link at all; the "web" entry below takes
  // its link from the second argument even when it is false.
  EXPECT_EQ(wyv::MenuTarget("nstock", "", false), "");
  EXPECT_EQ(wyv::MenuTarget("web", "orders.aspx", false), "orders.aspx");
  EXPECT_EQ(wyv::MenuTarget("", "", true), "");
  auto plain = wyv::SplitIcon("fa");
  EXPECT_FALSE(plain.hasClass);
  EXPECT_EQ(plain.text, "fa");
  auto two = wyv::SplitIcon("fa|big|x");
  EXPECT_TRUE(two.hasClass);
  EXPECT_EQ(two.text, "fa");
  // Only the first bar splits, so later bars stay in the class text.
  EXPECT_EQ(two.addClass, "big|x");
}

TEST(AdminText, ExactDefaultRoleIsTheAdministrator) {
  // The role must match a whole list entry in exact case, which is why "nodefault" and "Default"
  // fail below.
  EXPECT_TRUE(wyv::HasDefaultRole("sales,default"));
  EXPECT_TRUE(wyv::HasDefaultRole("sales, default"));  // roles as stored, blank kept
  for (const char* r : {"Default", "nodefault", "", "sales"}) EXPECT_FALSE(wyv::HasDefaultRole(r)) << r;
}

// ------------------------------------------------------------ the builder

wyv::MenuRow Row(const char* name, int level, const char* visible = "T", const char* type = "p") {
  wyv::MenuRow r;
  r.name = name;
  // The caption differs from the name, so a mix-up of the name and oname attributes shows in the
  // expected texts.
  r.caption = std::string("C") + name;
  r.levelno = level;
  r.visible = visible;
  r.type = type;
  return r;
}

// The tree as nested names: parent/child tags and oname.
std::string Shape(pugi::xml_node n) {
  std::string s;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    // Icons are left out because they carry no oname and are no menu entries.
    if (std::string_view(c.name()) == "icon") continue;
    s += std::string(c.name()) + ":" + c.attribute("oname").value();
    std::string inner = Shape(c);
    if (!inner.empty()) s += "(" + inner + ")";
    s += " ";
  }
  // Every entry ends with a blank as a separator, so the last one is cut off.
  if (!s.empty()) s.pop_back();
  return s;
}

// Build fills this through a reference, so the trace and a partly built tree can still be read
// when the builder skips rows.
struct Built {
  pugi::xml_document doc;
  std::vector<std::string> trace;
};

void Build(Built& b, wyv::MenuTreeKind kind, const std::vector<wyv::MenuRow>& rows) {
  pugi::xml_node root = b.doc.append_child("root");
  wyv::MenuTreeBuilder t(root, kind, [&](std::string_view s) { b.trace.emplace_back(s); });
  for (const auto& r : rows) t.Add(r);
  t.Finish();
}

TEST(MenuTreeBuilder, NestsByLevelAndHidesByKind) {
  const std::vector<wyv::MenuRow> rows = {Row("a", 0), Row("b", 1), Row("c", 2), Row("d", 1),
                                          Row("e", 0)};
  Built plain;
  Build(plain, wyv::MenuTreeKind::Web, rows);
  // Level 0 rows become parent tags and deeper ones child tags. After c at level 2, d at level 1
  // goes back under a, not under b.
  EXPECT_EQ(Shape(plain.doc.child("root")), "parent:a(child:b(child:c) child:d) parent:e");
  EXPECT_STREQ(plain.doc.child("root").attribute("max").value(), "2");

  // A hidden page hides its subtree in the web tree; only hidden heads do
  // in the filtered tree; the arranging tree places everything.
  const std::vector<wyv::MenuRow> hidden = {Row("h", 0, "T", "h"), Row("x", 1, "F"), Row("x1", 2),
                                            Row("y", 1),           Row("k", 1, "F", "h"),
                                            Row("k1", 2),          Row("inbox", 0), Row("z", 0)};
  // The inbox row appears in none of the three shapes, although it is visible and at level 0.
  const std::pair<wyv::MenuTreeKind, const char*> cases[] = {
      {wyv::MenuTreeKind::Web, "parent:h(child:y) parent:z"},
      {wyv::MenuTreeKind::Filter, "parent:h(child:y) parent:z"},
      {wyv::MenuTreeKind::Arrange,
       "parent:h(child:x(child:x1) child:y child:k(child:k1)) parent:z"}};
  for (const auto& [kind, shape] : cases) {
    Built b;
    if (kind == wyv::MenuTreeKind::Filter) {
      // x is not a head: its sub-page stays, under the last placed level.
      std::vector<wyv::MenuRow> f = hidden;
      // Index 2 is x1, the row below the hidden page x. Without it the filtered tree comes out the
      // same as the web tree.
      f.erase(f.begin() + 2);
      Build(b, kind, f);
    } else {
      Build(b, kind, hidden);
    }
    EXPECT_EQ(Shape(b.doc.child("root")), shape);
  }
  Built empty;
  Build(empty, wyv::MenuTreeKind::Web, {});
  // With no rows the deepest level is given as -1, which keeps it apart from a menu that has only
  // level 0.
  EXPECT_EQ(Raw(empty.doc.child("root")), "<root max=\"-1\"/>");
}

TEST(MenuTreeBuilder, AttributesInOrderPerKind) {
  wyv::MenuRow r = Row("B", 0);
  r.pagetype = "web";
  r.props = "orders.aspx";
  r.intview = "f";
  r.img = "b.png";
  r.icon = "fa|big|x";
  Built web, arrange, filter;
  Build(web, wyv::MenuTreeKind::Web, {r});
  Build(arrange, wyv::MenuTreeKind::Arrange, {r});
  Build(filter, wyv::MenuTreeKind::Filter, {r});
  // With the page type "web", props serves as both target and url. The web tree leaves out
  // visible, since it drops hidden rows anyway.
  EXPECT_EQ(Raw(web.doc.child("root").first_child()),
            "<parent target=\"orders.aspx\" name=\"CB\" url=\"orders.aspx\" level=\"0\" "
            "oname=\"B\" intview=\"f\" img=\"b.png\"><icon><text>fa</text><addClass>big|x"
            "</addClass></icon></parent>");
  // The arranging tree also places hidden rows, so it has to say which are visible; the attribute
  // sits between intview and img.
  EXPECT_EQ(Raw(arrange.doc.child("root").first_child()),
            "<parent target=\"orders.aspx\" name=\"CB\" url=\"orders.aspx\" level=\"0\" "
            "oname=\"B\" intview=\"f\" visible=\"T\" img=\"b.png\"><icon><text>fa</text>"
            "<addClass>big|x</addClass></icon></parent>");
  // The filtered tree stops after oname, so intview, the image and the icon are absent even though
  // the row has them.
  EXPECT_EQ(Raw(filter.doc.child("root").first_child()),
            "<parent target=\"orders.aspx\" name=\"CB\" url=\"orders.aspx\" level=\"0\" "
            "oname=\"B\"/>");
}

TEST(MenuTreeBuilder, LevelJumpsAreSkippedOrRefused) {
  // Going deeper by two leaves entry 1 missing: the next row at level 2 is
  // to replace a missing entry, which no tree accepts.
  Built web;
  EXPECT_THROW(Build(web, wyv::MenuTreeKind::Web, {Row("a", 0), Row("b", 2), Row("c", 2)}),
               EVlxError);
  // Going deeper from a level whose entry is missing is skipped in the web tree.
  Built skip;
  Build(skip, wyv::MenuTreeKind::Web, {Row("a", 1), Row("b", 2), Row("c", 3)});
  // Row a at level 1 has nothing above it and still lands directly below the root; b and c are
  // dropped and only a trace line tells of it.
  EXPECT_EQ(Shape(skip.doc.child("root")), "child:a");
  EXPECT_NE(std::find(skip.trace.begin(), skip.trace.end(), "Parent not found 1"), skip.trace.end());
  try {
    Built f;
    // The filtered tree refuses the same step from level 1 to 2 that the web tree skipped, and its
    // message names the row that broke the order.
    Build(f, wyv::MenuTreeKind::Filter, {Row("a", 1), Row("b", 2)});
    FAIL() << "no error";
  } catch (const EVlxError& e) {
    EXPECT_STREQ(e.what(), "Menu levels out of order at b");
  }
}

}  // namespace
