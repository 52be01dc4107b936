// The paged lists of users, user groups and responsibilities through the
// provider on the real PostgreSQL and MariaDB servers.
#include "admin2fixture.h"

namespace {

using admintest::UsersDb;

// The first child's text of each row, joined with ",".
std::string Firsts(const TXMLDocumentRef& d) {
  // Gives an empty text for a list without rows. Only elements named row are read, so other
  // children of the root do not count.
  std::string s;
  for (pugi::xml_node r : d->document_element().children("row"))
    s += (s.empty() ? "" : ",") + std::string(r.first_child().text().get());
  return s;
}

// Fixture for the three paged lists. It adjusts the sample users and groups to a known set, which
// the expected names and totals of the tests rest on.
class ListsDb : public UsersDb {
 protected:
  void SetUp() override {
    UsersDb::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // After this there are six users. The group default is added so that the groups test can show
    // that it is not listed.
    Run("insert into vxusers (username, password, usergroup, actflag, email) values "
        "('sysadmin', 'x', 'admin', 'T', 's@x');"
        "insert into vxusergroups (groupno, groupname, userroles, actflag) values "
        "(0, 'default', 'default', 'T');"
        "delete from vxuserlevelgroups where username = 'prmaudit';"
        "delete from vxusers where username = 'prmaudit'");
  }
  // The lists take their page from the session and not from arguments, so a setting stays in force
  // until the next call. With 0 and 0 the lists come back whole.
  void Page(int no, int size) {
    gf->pagination_pageno = no;
    gf->pagination_pagesize = size;
  }
};

TEST_P(ListsDb, UsersList) {
  Grant({{"viewer", "K2", "p"}});
  Page(1, 2);
  // Two of the six users fit the page, while totalrows counts all the matching ones.
  auto d = p->GetUsersList("", "", "", "", "", "");
  EXPECT_EQ(Firsts(d), "demo,inactf");
  EXPECT_STREQ(d->document_element().attribute("totalrows").value(), "6");
  pugi::xml_node demo = d->document_element().child("row");
  std::string roles = demo.child_value("roles");
  // The order of the groups is not fixed. Each name is looked for on its own, and the length check
  // after the loop then rules out extra or repeated names: all three with their separators make 20
  // characters.
  for (const char* g : {"sales", "auditors", "old"})
    EXPECT_NE(roles.find(g), std::string::npos) << roles;
  EXPECT_EQ(roles.size(), std::string("sales, auditors, old").size()) << roles;
  EXPECT_STREQ(demo.child_value("act"), "T");
  EXPECT_STREQ(demo.child_value("email"), "demo@wyvdemo.example");
  // Page 3 with two rows a page holds the fifth and sixth user.
  Page(3, 2);
  d = p->GetUsersList("", "", "", "", "", "");
  EXPECT_EQ(Firsts(d), "nogroup,sysadmin");
  // Later pages keep the count of page 1.
  EXPECT_STREQ(d->document_element().attribute("totalrows").value(), "6");

  Page(0, 0);
  EXPECT_EQ(Firsts(p->GetUsersList("", "", "n", "", "", "")), "inactn");
  // The name filter matches a part of the name in either case, so Adm finds sysadmin.
  EXPECT_EQ(Firsts(p->GetUsersList("Adm", "", "", "", "", "")), "sysadmin");
  EXPECT_EQ(Firsts(p->GetUsersList("", "", "", "viewer", "", "")),
            "demo,inactf,inactn,mary smith@x");
  // The filter takes several groups separated by commas, here with an empty item between them. The
  // user demo belongs to more than one group and is still listed once.
  EXPECT_EQ(Firsts(p->GetUsersList("", "audit,,sales", "", "", "", "")), "demo");
  // A page caption reaches the users through the groups of its role.
  EXPECT_EQ(Firsts(p->GetUsersList("", "", "", "", "stock", "")), "demo,inactf,inactn,mary smith@x");
  Page(1, 10);
  auto none = p->GetUsersList("", "nosuchgroup", "", "", "", "");
  // A list without matches is an empty root without the totalrows attribute, so a reader must not
  // expect a 0 there.
  EXPECT_FALSE(none->document_element().first_child());
  EXPECT_FALSE(none->document_element().attribute("totalrows"));
}

TEST_P(ListsDb, GroupsList) {
  Grant({{"sales", "B", "p"}});
  Page(0, 0);
  auto d = p->GetRolesList("", "", "", "", "");
  // The group default, inserted in SetUp, is left out, so four groups remain.
  EXPECT_EQ(Firsts(d), "admin,auditors,old,sales");
  pugi::xml_node sales = d->document_element().last_child();
  EXPECT_STREQ(sales.child_value("res"), "sales,viewer");
  // Matches inside the name without regard to case: the letters al are found in sales.
  EXPECT_EQ(Firsts(p->GetRolesList("AL", "", "", "", "")), "sales");
  EXPECT_EQ(Firsts(p->GetRolesList("", "", "auditor", "", "")), "auditors");
  Run("update vxusergroups set actflag = null where groupname = 'old'");
  // A null flag counts as "y"; the stored "T" does not.
  EXPECT_EQ(Firsts(p->GetRolesList("", "Y", "", "", "")), "old");
  // The flag is compared without regard to case, so t finds the stored T. The group old is missing
  // because its flag is now NULL.
  EXPECT_EQ(Firsts(p->GetRolesList("", "t", "", "", "")), "admin,auditors,sales");
  // The caption belongs to page B, which was granted to the role sales above, so the group holding
  // that role is found.
  EXPECT_EQ(Firsts(p->GetRolesList("", "", "", "Order site", "")), "sales");
  EXPECT_FALSE(p->GetRolesList("", "", "", "no such page", "")->document_element().first_child());
  Page(1, 3);
  d = p->GetRolesList("", "", "", "", "");
  EXPECT_EQ(Firsts(d), "admin,auditors,old");
  EXPECT_STREQ(d->document_element().attribute("totalrows").value(), "4");
}

TEST_P(ListsDb, ResponsibilityList) {
  std::vector<std::vector<std::string>> grants;
  std::string pages;
  // Gives the role many twelve pages, more than the list shows in one row.
  for (int i = 1; i <= 12; ++i) {
    pages += std::string(i > 1 ? "," : "") + "('P" + std::to_string(i) + "', 'Page " +
             std::to_string(i) + "', 1, 'p', 40)";
    grants.push_back({"many", "P" + std::to_string(i), "p"});
  }
  Run("insert into vxpages (name, caption, blobno, type, ordno) values " + pages);
  // A row that the sample data may already have is removed first, so the name zorder has exactly
  // the caption given here.
  Run("delete from tstructs where name = 'zorder'");
  Run("insert into tstructs (name, caption, blobno) values ('zorder', 'Zone order', 1)");
  // The four roles cover the cases of the caption column: many has more pages than are shown,
  // mixed has a page and a structure, others has neither of these, and structs has a structure
  // only.
  grants.push_back({"mixed", "A1", "p"});
  grants.push_back({"mixed", "zorder", "t"});
  grants.push_back({"others", "stock", "i"});
  grants.push_back({"structs", "zorder", "t"});
  Grant(grants);
  Page(1, 10);
  auto d = p->GetResponsibilityList("", "", "", "");
  EXPECT_STREQ(d->document_element().attribute("totalrows").value(), "4");
  std::string shown;
  for (pugi::xml_node r : d->document_element().children("row")) {
    const std::string res = r.child_value("res"), ar = r.child_value("ar");
    shown += res + ";";
    EXPECT_STREQ(r.child_value("more"), "yes");
    EXPECT_STREQ(r.child_value("act"), "Y");
    // The twelve captions are cut to ten, which leaves nine commas. For mixed only the page is
    // shown, and the caption of a structure appears only for the role without pages.
    if (res == "many") EXPECT_EQ(std::count(ar.begin(), ar.end(), ','), 9) << ar;
    if (res == "mixed") EXPECT_EQ(ar, "Sales order");
    if (res == "others") EXPECT_EQ(ar, "");
    if (res == "structs") EXPECT_EQ(ar, "Zone order");
  }
  EXPECT_EQ(shown, "many;mixed;others;structs;");
  // Four roles fill two pages of two, so page 3 is past the end. It has no rows but still carries
  // the total.
  Page(3, 2);
  d = p->GetResponsibilityList("", "", "", "");
  EXPECT_FALSE(d->document_element().child("row"));
  EXPECT_STREQ(d->document_element().attribute("totalrows").value(), "4");
  Page(0, 0);
  EXPECT_EQ(Firsts(p->GetResponsibilityList("", "", "", "")), "many,mixed,others,structs");
  EXPECT_EQ(Firsts(p->GetResponsibilityList("IX", "", "", "")), "mixed");
  // The text page 1 also occurs in the captions Page 10, Page 11 and Page 12, yet the role is
  // listed once.
  EXPECT_EQ(Firsts(p->GetResponsibilityList("", "", "page 1", "")), "many");
  // The filter finds mixed through its structure, although the caption column of that role shows
  // the page only.
  EXPECT_EQ(Firsts(p->GetResponsibilityList("", "", "", "zone")), "mixed,structs");
  EXPECT_FALSE(p->GetResponsibilityList("", "", "nothing", "")->document_element().first_child());
}

INSTANTIATE_TEST_SUITE_P(Dialects, ListsDb, ::testing::Values("pg", "mariadb"));

}  // namespace
