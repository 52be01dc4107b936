// The list-view store on the PostgreSQL and MariaDB test servers: personal
// and shared saves, the update of every user's copy in one transaction,
// removal, and the cached copies under "Structures".
#include <gtest/gtest.h>

#include <fstream>

#include "common/uVlxText.h"
#include "views/uListView.h"
#include "views_testkit.h"

namespace {

using viewkit::OnServers;
using viewkit::ParseXml;
using viewkit::Raw;
namespace fs = std::filesystem;

// A user copy of list view name: customer, region and a source-key column
// custref that the structure no longer has, with the select items of each.
std::string DemoCopy(const std::string& name) {
  // region is a plain select item and custref an alias of a column from the joined table, so the
  // update has to cut both forms. The filled hyperlinks node shows whether links are cleared.
  return "<root name=\"" + name + "\" caption=\"Invoices\">"
         "<customer cat=\"querycol\"><a2>customer</a2><a4>c</a4></customer>"
         "<region cat=\"querycol\"><a2>region</a2><a4>c</a4></region>"
         "<custref cat=\"querycol\"><a2>custref</a2><a4>c</a4></custref>"
         "<recordid cat=\"querycol\"><a2>recordid</a2><a4>n</a4></recordid>"
         "<row1 cat=\"sql\"><a2>select a1.invoiceid recordid,a1.wkid,a1.app_desc, a1.customer, a1.region, "
         "a3.custname as custref from invoice a1 left outer join acct a3 on a1.custid=a3.acctid "
         "where a1.transid='inv' {viewfilter} </a2></row1>"
         "<hyperlinks cat=\"hyperlinks\"><hl__customer sname=\"x\" source=\"customer\"/></hyperlinks></root>";
}

// A copy already in line with the structure.
std::string InLineCopy(const std::string& name) {
  // Both columns exist in the structure and the hyperlinks node is already empty, so a shared save
  // finds nothing to change here.
  return "<root name=\"" + name + "\" caption=\"Invoices\">"
         "<customer cat=\"querycol\"><a2>customer</a2><a4>c</a4></customer>"
         "<amount cat=\"querycol\"><a2>amount</a2><a4>n</a4></amount>"
         "<row1 cat=\"sql\"><a2>select a1.invoiceid recordid, a1.customer, a1.amount from invoice a1</a2></row1>"
         "<hyperlinks cat=\"hyperlinks\"/></root>";
}

class ListViewStore : public OnServers {
 protected:
  void SetUp() override {
    OnServers::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The structure is kept in a member because orgNode is only a handle into it, and the document
    // must outlive each view built from it.
    org = viewkit::FixtureXml("inv.xml");
    name = "lvs" + viewkit::RunSuffix();
  }
  void TearDown() override {
    // An empty name means that set-up stopped early or that the test cleared it to prevent this
    // delete. lower(name) also reaches copies stored in upper case.
    if (!name.empty() && r) {
      try {
        Rows("delete from lviews where lower(name) = '" + name + "'");
      } catch (const std::exception&) {
        // Cleaning up is a courtesy to later runs.
      }
    }
    OnServers::TearDown();
  }
  void StoreCopy(const std::string& user, const std::string& xml, const std::string& asName = "") {
    auto d = ParseXml(xml);
    r->p->SetStructure("lviews", asName.empty() ? name : asName, "Invoices", user, *d, false);
  }
  // The user is part of the file name, so each user's copy of the view is cached separately.
  fs::path Cache(const std::string& user) const {
    return dir / "Structures" / "wyvdemo" / (name + ".lviews." + user);
  }
  // The content does not matter: the tests check just whether the file still exists after a save
  // or a removal.
  void Touch(const std::string& user) {
    fs::create_directories(Cache(user).parent_path());
    std::ofstream(Cache(user)) << "cached";
  }
  // The value "all" makes the view shared. Each call loads a fresh document, so views do not see
  // each other's changes, and Init comes last because it works from the fields set before it.
  std::unique_ptr<TListView> View(const std::string& uname) {
    auto lv = std::make_unique<TListView>();
    lv->Vlx = r->p.get();
    lv->xml = viewkit::FixtureXml("inv_lview.xml");
    lv->name = name;
    lv->caption = "Invoices";
    lv->uname = uname;
    lv->ptable = "invoice";
    lv->orgNode = org->document_element();
    lv->Init();
    return lv;
  }
  std::vector<std::vector<std::string>> Users() {
    return Rows("select username, transid from lviews where lower(name) = '" + name +
                "' order by username");
  }
  TXMLDocumentRef org;
  std::string name;
};

TEST_P(ListViewStore, PersonalSaveGoesToTheRequestUserWithoutColumnLinks) {
  auto lv = View("x");
  lv->GetXML();
  // The link must exist before the save. Otherwise its absence from the stored copy would prove
  // nothing.
  ASSERT_TRUE(lv->xml->document_element().child("hyperlinks").child("hl__customer"));
  lv->Save();
  // The row belongs to admin, the user of the request, although uname says "x". A personal row has
  // an empty transid.
  EXPECT_EQ(Users(), (std::vector<std::vector<std::string>>{{"admin", ""}}));
  TXMLDocumentRef stored = r->p->GetStructure("lviews", name, "", "", "admin");
  EXPECT_TRUE(stored->document_element().child("hyperlinks"));
  EXPECT_FALSE(stored->document_element().child("hyperlinks").first_child());
}

TEST_P(ListViewStore, SharedSaveBringsEveryUserCopyInLine) {
  // The copies are found by name in any letter case.
  StoreCopy("demo", DemoCopy(name), wyv::UpperCase(name));
  StoreCopy("mary smith@x", InLineCopy(name));
  // The mark would be overwritten if the save stored this copy again, so finding it afterwards
  // proves that an unchanged copy is left alone.
  Rows("update lviews set updatedon = 'kept' where username = 'mary smith@x' and lower(name) = '" + name + "'");
  // SetStructure cached the copy under the upper-case name. Renaming the file gives it the
  // lower-case name that Cache checks after the save.
  fs::rename(dir / "Structures" / "wyvdemo" / (wyv::UpperCase(name) + ".lviews.demo"), Cache("demo"));
  ASSERT_TRUE(fs::exists(Cache("mary smith@x")));
  Touch("all");
  Touch("admin");

  View("all")->Save();

  TXMLDocumentRef demo = r->p->GetStructure("lviews", name, "", "", "demo");
  pugi::xml_node root = demo->document_element();
  EXPECT_FALSE(root.child("region"));
  EXPECT_FALSE(root.child("custref"));
  EXPECT_TRUE(root.child("customer"));
  EXPECT_TRUE(root.child("recordid")) << "the builder's own columns stay";
  // Cutting ", a1.region" and ", a3.custname as custref" leaves the rest of the statement as it
  // was, including the join that served custref and the space at the end.
  EXPECT_EQ(std::string(root.child("row1").child("a2").text().get()),
            "select a1.invoiceid recordid,a1.wkid,a1.app_desc, a1.customer from invoice a1 left "
            "outer join acct a3 on a1.custid=a3.acctid where a1.transid='inv' {viewfilter} ");
  EXPECT_FALSE(root.child("hyperlinks").first_child()) << "column links are rebuilt only by GetXML";

  EXPECT_EQ(Rows("select distinct updatedon from lviews where username = 'mary smith@x' and lower(name) = '" + name + "'"),
            (std::vector<std::vector<std::string>>{{"kept"}}));
  EXPECT_TRUE(fs::exists(Cache("mary smith@x")));
  EXPECT_FALSE(fs::exists(Cache("demo")));
  EXPECT_FALSE(fs::exists(Cache("all")));
  EXPECT_FALSE(fs::exists(Cache("admin")));

  auto users = Users();
  ASSERT_EQ(users.size(), 3u);
  // "all" sorts before demo and mary smith@x. Unlike a personal row, the shared one carries the
  // view name in transid.
  EXPECT_EQ(users[0], (std::vector<std::string>{"all", name}));
  TXMLDocumentRef shared = r->p->GetStructure("lviews", name, "", "", "all");
  EXPECT_TRUE(shared->document_element().child("comps"));
  EXPECT_FALSE(r->dbm->InTransaction());
}

TEST_P(ListViewStore, WithoutTheStructureNoColumnCountsAsDropped) {
  StoreCopy("demo", DemoCopy(name));
  auto lv = View("all");
  // The handle is cleared after Init, so the save has no list of columns to compare with. Treating
  // that as an empty structure would remove all the columns of the user copies.
  lv->orgNode = pugi::xml_node();
  lv->Save();
  const auto doc = r->p->GetStructure("lviews", name, "", "", "demo");
  const pugi::xml_node root = doc->document_element();
  EXPECT_TRUE(root.child("region"));
  EXPECT_NE(std::string(root.child("row1").child("a2").text().get()).find(", a1.region"), std::string::npos);
  EXPECT_FALSE(root.child("hyperlinks").first_child()) << "the links are still rebuilt";
}

TEST_P(ListViewStore, AFailingCopyLeavesEveryRowAsItWas) {
  StoreCopy("demo", DemoCopy(name));
  StoreCopy("zz", InLineCopy(name));
  // The broken text is written by SQL because StoreCopy starts from a parsed document. The user zz
  // sorts after demo, so demo can already be rewritten when this copy fails.
  Rows("update lviews set props = '<root><broken' where username = 'zz' and lower(name) = '" + name + "'");
  const auto before = Rows("select username, props from lviews where lower(name) = '" + name + "' order by username");
  EXPECT_ANY_THROW(View("all")->Save());
  EXPECT_FALSE(r->dbm->InTransaction());
  // Comparing the full props texts shows that the rollback also covers demo and that no "all" row
  // was added.
  EXPECT_EQ(Rows("select username, props from lviews where lower(name) = '" + name + "' order by username"), before);
  EXPECT_FALSE(fs::exists(Cache("demo"))) << "a copy written before the rollback is not left cached";
}

TEST_P(ListViewStore, RemoveDeletesEveryUsersRowsButOnlyTwoCachedCopies) {
  StoreCopy("demo", InLineCopy(name), wyv::UpperCase(name));
  View("")->Save();
  for (const char* u : {"admin", "all", "demo"}) Touch(u);
  // The two rows are admin from the personal save and demo under the upper-case name. Removal has
  // to find both.
  ASSERT_EQ(Users().size(), 2u);
  auto lv = View("");
  lv->Remove();
  EXPECT_TRUE(Users().empty());
  EXPECT_FALSE(fs::exists(Cache("admin")));
  EXPECT_FALSE(fs::exists(Cache("all")));
  // The cached file of another user outlives its row, as removal clears the files of the request
  // user and of "all".
  EXPECT_TRUE(fs::exists(Cache("demo")));
}

TEST_P(ListViewStore, TheReservedNameStoresNothing) {
  // The name must change before View copies it into the list view. It is cleared at the end so
  // that TearDown deletes no rows under the reserved name.
  name = "resource";
  View("")->Save();
  EXPECT_TRUE(Users().empty());
  name.clear();
}

INSTANTIATE_TEST_SUITE_P(Servers, ListViewStore, ::testing::Values("pg", "mariadb"));

}  // namespace
