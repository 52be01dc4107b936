// The sample application in a database of the administration cases' own
// (one per dialect), whose menu, access rows and definitions each case
// replaces with the fixtures below before it starts. The cases run one at a
// time (a ctest resource lock), since they rewrite whole tables.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "metadata/uVxProvider.h"
#include "sampleapp.h"

namespace admintest {

namespace fs = std::filesystem;

// The raw format adds no indentation or line breaks, so the cases can compare an answer with one
// literal string, character by character.
inline std::string Raw(const pugi::xml_node& n) {
  std::ostringstream s;
  n.print(s, "", pugi::format_raw);
  return s.str();
}

// The tree of a menu answer as nested tags and names (oname, else target).
inline std::string Shape(pugi::xml_node n) {
  // Calls itself for the children and puts their text in brackets, so an element x with oname A
  // that holds an element y with target B gives "x:A(y:B)". Text nodes and icon elements are
  // passed over together with all they hold.
  std::string s;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element || std::string_view(c.name()) == "icon") continue;
    std::string id = c.attribute("oname") ? c.attribute("oname").value() : c.attribute("target").value();
    s += std::string(c.name()) + ":" + id;
    std::string inner = Shape(c);
    if (!inner.empty()) s += "(" + inner + ")";
    s += " ";
  }
  // Every entry leaves a space behind it, and the last one goes here. The check matters for a node
  // without elements, since pop_back on an empty string is undefined.
  if (!s.empty()) s.pop_back();
  return s;
}

// The element names of n's children, joined with ",".
inline std::string Names(pugi::xml_node n) {
  std::string s;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) s += std::string(s.empty() ? "" : ",") + c.name();
  return s;
}

// Menu M: H(A(A1), B), inbox, K(K1 hidden, K2). A1's definition takes two
// storage rows.
inline const char* kMenu =
    "delete from vxpages;"
    "insert into vxpages (name, caption, blobno, props, type, parent, ordno, levelno, img, "
    "visible, pagetype, icon, category, intview, webenable) values "
    "('H', 'Sales', 1, null, 'h', null, 1, 0, 'h.png', 'T', null, 'fa|big|x', null, null, 't'),"
    "('A', 'Orders', 1, null, 'h', 'H', 2, 1, '', 'T', null, null, null, null, 't'),"
    "('A1', 'Sales order', 1, '<root>', 'p', 'A', 3, 2, '', 'T', 'tsorder', null, null, 'f', 't'),"
    "('A1', 'Sales order', 2, '</root>', 'p', 'A', 3, 2, '', 'T', 'tsorder', null, null, 'f', 't'),"
    "('B', 'Order site', 1, 'orders.aspx', 'p', 'H', 4, 1, '', 'T', 'web', null, null, null, 't'),"
    "('inbox', 'Inbox', 1, null, 'p', null, 5, 0, '', 'T', null, null, null, null, 't'),"
    "('K', 'Reports', 1, null, 'h', null, 6, 0, '', 'T', null, null, null, null, 't'),"
    "('K1', 'Old reports', 1, null, 'p', 'K', 7, 1, '', 'F', 'ireports', null, null, null, 't'),"
    "('K2', 'Stock report', 1, null, 'p', 'K', 8, 1, '', 'T', 'istock', null, null, null, 't');";

// The parameter names the dialect: "pg" takes the PostgreSQL branch and any other value the
// MariaDB one. A case calls the provider p, which works through the manager dbm, and checks the
// outcome with Run, which goes to the database through db and not through the manager.
class AdminDb : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "pg") {
      WYV_REQUIRE_PG(pg);
      db = wyvtest::LoadSamplePg(pg, "admin");
    } else {
      WYV_REQUIRE_MY(my);
      db = wyvtest::LoadSampleMy(my, "admin");
    }
    // Process id and dialect are part of the folder name, as in "wyv-admin-4711-pg", so runs of
    // different processes do not remove each other's files in TearDown.
    dir = fs::temp_directory_path() / ("wyv-admin-" + std::to_string(getpid()) + "-" + GetParam());
    fs::create_directories(dir);
    wyvtest::WriteVxApps(dir, db);
    dbm = std::make_unique<TDBManager>(dir.string());
    dbm->gf->IsService = true;
    dbm->ConnectToDatabase("wyvdemo");
    gf = dbm->gf;
    gf->connectionname = "wyvdemo";
    gf->username = "tester";
    gf->SessionId = "ADMIN-" + std::to_string(getpid());
    gf->StartPath = dir.string();
    gf->AppName = "wyvdemo";
    gf->userroles = "default";
    // The text is copied into trace because the view need not outlive the call. The handler
    // captures this fixture, so the manager has to be gone before trace is destroyed, which
    // TearDown sees to.
    gf->DoDebug.Msg = [this](std::string_view m) { trace.emplace_back(m); };
    p = std::make_unique<TVxProvider>(dbm.get());
    // Access rows are emptied and not refilled, so a case starts without grants and adds its own
    // through Grant.
    Run("delete from vxuseraccess; delete from vxlanguage where sname = 'menu';" +
        std::string(kMenu));
  }
  void TearDown() override {
    // The provider was built on the manager's raw pointer, so it is released first. The error code
    // overload of remove_all keeps a failed cleanup from throwing.
    p.reset();
    dbm.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::vector<std::vector<std::string>> Run(const std::string& sql) {
    return wyvtest::SampleRows(db, sql);
  }
  bool Pg() const { return GetParam() == "pg"; }
  // Grants as (role, item, type).
  void Grant(const std::vector<std::vector<std::string>>& rows) {
    // The values are spliced in without escaping, so a role name with a quote cannot go through
    // here. At least one row is needed, or the statement ends after "values". A single row gives
    // "('sales','A1','p',1)".
    std::string sql = "insert into vxuseraccess (rname, sname, stype, blobno) values ";
    for (std::size_t i = 0; i < rows.size(); ++i)
      sql += (i ? "," : "") + std::string("('") + rows[i][0] + "','" + rows[i][1] + "','" +
             rows[i][2] + "',1)";
    Run(sql);
  }
  // The structures "sorder" (from the fixture, with components and a list
  // view for the session user), "cust" and "receipt".
  void Structures(bool listView = true) {
    // Emptying the four tables first lets a case call this a second time with the other listView
    // value.
    Run("delete from tstructs; delete from lviews; delete from iviews; delete from prints;");
    pugi::xml_document d;
    const std::string text =
        wyvtest::ReadWholeFile(fs::path(WYV_FIXTURES_DIR) / "structure" / "sorder.xml");
    // A failed assertion here leaves only this helper, and the calling case goes on with empty
    // tables.
    ASSERT_TRUE(d.load_string(text.c_str()));
    pugi::xml_node root = d.document_element();
    // With this text set to false the provider offers no list view buttons for the structure, even
    // though the list view itself is still stored below.
    if (!listView) root.child("sorder").child("a20").text() = "false";
    pugi::xml_node comps = root.append_child("comps");
    pugi::xml_node b1 = comps.append_child("btnsave");
    b1.append_attribute("cat") = "btn";
    b1.append_attribute("caption") = "Save";
    // The empty caption is deliberate input: the editing entry of this button is expected to show
    // the hint "Print" instead. The label lbl1 after it must not be listed among the buttons.
    pugi::xml_node b2 = comps.append_child("btnprint");
    b2.append_attribute("cat") = "btn";
    b2.append_attribute("caption") = "";
    b2.append_attribute("hint") = "Print";
    comps.append_child("lbl1").append_attribute("cat") = "label";
    p->SetStructure("tstructs", "sorder", "Sales order", d, false);
    // The workflow flag is set after SetStructure because that call makes the sorder row. The
    // print pr2 belongs to "tsorderx", which begins with "tsorder", so a lookup by prefix would
    // bring it in wrongly.
    Run("update tstructs set workflow = 't' where name = 'sorder';"
        "insert into tstructs (name, caption, blobno, workflow) values "
        "('cust', 'Customers', 1, 'f'), ('receipt', 'Receipt', 1, 't');"
        "insert into prints (name, caption, sname, printdoctype, blobno) values "
        "('pr1', 'Order print', 'tsorder', 'DOC', 1), ('pr2', 'Other print', 'tsorderx', 'DOC', 1);");
    pugi::xml_document lv;
    lv.load_string("<root><comps><lvnew cat=\"btn\" caption=\"New\"/></comps></root>");
    p->SetStructure("lviews", "sorder", "Sales order", "tester", lv, false);
  }
  // The menu's entry rows in order, as "name:ordno:levelno", and a check of
  // the invariants: order numbers 1..n, pre-order, continuation rows beside
  // their entry.
  std::string MenuRows() {
    // Sorting by blobno within ordno puts the continuation rows directly behind the first row of
    // their entry, which the loop relies on.
    auto rows = Run(
        "select name, ordno, levelno, blobno, parent from vxpages order by ordno, blobno");
    std::string s;
    int expected = 1;
    std::vector<std::string> stack;
    for (const auto& r : rows) {
      const int ord = std::stoi(r[1]), level = std::stoi(r[2]);
      // By now expected has moved past the entry, so a continuation must carry the number before
      // it: the second row of A1 has 3 while expected is 4.
      if (r[3] != "1") {
        EXPECT_EQ(ord, expected - 1) << r[0] << " continuation apart from its entry";
        continue;
      }
      EXPECT_EQ(ord, expected) << "order numbers with a gap at " << r[0];
      ++expected;
      // An entry may lie at most one level below the one before it; the stack holds the path down
      // to that previous entry.
      EXPECT_LE(static_cast<std::size_t>(level), stack.size()) << "level jump at " << r[0];
      // Cutting to the entry's level leaves its ancestors. At B, level 1, the stack H, A, A1
      // shrinks to H, so B's parent must be H.
      stack.resize(std::min(stack.size(), static_cast<std::size_t>(level)));
      const std::string parent = r[4] == "<null>" ? "" : r[4];
      // The entry inbox is excused from the parent check alone; its order number and level are
      // checked like the others.
      if (r[0] != "inbox") EXPECT_EQ(parent, stack.empty() ? "" : stack.back()) << r[0];
      stack.push_back(r[0]);
      // The text holds name and level, as in "A1:2"; the order shows in the position of the
      // entries.
      s += (s.empty() ? "" : " ") + r[0] + ":" + std::to_string(level);
    }
    return s;
  }

  wyvtest::SampleDb db;
  fs::path dir;
  std::unique_ptr<TDBManager> dbm;
  // Borrowed from dbm and not owned, so it must not be used once TearDown has reset the manager.
  TGeneralFunctions* gf = nullptr;
  std::unique_ptr<TVxProvider> p;
  std::vector<std::string> trace;
};

}  // namespace admintest
