// Access editing, the structure and page lists and the role items, through
// the provider on the real PostgreSQL and MariaDB servers.
#include "adminfixture.h"

#include "common/uVlxText.h"

namespace {

using admintest::AdminDb;
using admintest::Names;
using admintest::Raw;

// The access-editing node with every group.
pugi::xml_node EditingNode(pugi::xml_document& d) {
  // The returned node is a handle into d, so the document must outlive it. The groups start empty
  // and are filled by the load calls.
  pugi::xml_node e = d.append_child("access");
  for (const char* g : {"dcs", "fields", "tcfld", "buttons", "listviewbuttons", "tcexpr"})
    e.append_child(g);
  return e;
}

// Writes each entry as name=caption[view/enable], so "docno=Order No[false/true]" is a hidden
// field that is still enabled. An empty caption leaves a bare "=", as in "Item=", while a missing
// one leaves no sign at all.
std::string Entries(pugi::xml_node group) {
  std::string s;
  for (pugi::xml_node c = group.first_child(); c; c = c.next_sibling()) {
    s += std::string(s.empty() ? "" : " ") + c.name();
    if (c.attribute("cap")) s += std::string("=") + c.attribute("cap").value();
    if (c.attribute("view"))
      s += std::string("[") + c.attribute("view").value() + "/" + c.attribute("enable").value() + "]";
  }
  return s;
}

TEST_P(AdminDb, ControlsOfAStructureForAccessEditing) {
  Structures();
  pugi::xml_document d;
  pugi::xml_node e = EditingNode(d);
  p->LoadTstructDetails(e, "sorder");
  EXPECT_EQ(Entries(e.child("dcs")), "dc1=Order[true/true] dc2=Items[true/true]");
  EXPECT_EQ(Entries(e.child("fields")),
            "docno=Order No[true/true] orderdate=Date[true/true] Item=[true/true] "
            "qty=Quantity[true/true]");
  // Item and qty follow the grid frame dc2: no condition may test them.
  EXPECT_EQ(Raw(e.child("tcfld")), "<tcfld><docno/><orderdate/></tcfld>");
  // The caption of btnprint is empty, so its hint stands in, and lbl1 is absent because its cat is
  // not btn.
  EXPECT_EQ(Entries(e.child("buttons")), "btnsave=Save[true/true] btnprint=Print[true/true]");
  EXPECT_EQ(Entries(e.child("listviewbuttons")), "lvnew=New[true/true]");

  // The same structure with its list view switched off: the ordinary buttons must still come, the
  // list view ones must not.
  Structures(false);
  pugi::xml_document d2;
  pugi::xml_node e2 = EditingNode(d2);
  p->LoadTstructDetails(e2, "sorder");
  EXPECT_FALSE(e2.child("listviewbuttons").first_child());
  EXPECT_TRUE(e2.child("buttons").first_child());

  Run("insert into iviews (name, caption, blobno, props) values ('stock', 'Stock', 1, "
      "'<root><a1>x</a1></root>')");
  pugi::xml_document d3;
  pugi::xml_node e3 = EditingNode(d3);
  // Neither a stored view nor an unknown name may add anything or fail, so the node still equals a
  // fresh one. The temporary document in the comparison lives until the whole expression ends,
  // long enough for Raw to read it.
  p->LoadIviewDetails(e3, "stock");
  p->LoadIviewDetails(e3, "nosuchview");
  EXPECT_EQ(Raw(e3), Raw(EditingNode(*std::make_unique<pugi::xml_document>())));
}

// The administration's literals are written as the session reads them: on
// MariaDB under NO_BACKSLASH_ESCAPES a backslash is a plain character, and a
// value written or matched through a literal keeps its one backslash.
TEST_P(AdminDb, LiteralsFollowTheSessionsBackslashRule) {
  Structures();
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string("<root><vc><docno c=\"f\" a=\"h\"/></vc></root>"));
  const std::string odd = "a\\b'c";
  // The sql_mode belongs to one session, so it has to be changed through the manager, whose
  // session the provider writes with; Run would set it elsewhere.
  auto session = [&](const std::string& sql) {
    auto x = dbm->GetXDS();
    x->SqlText(sql);
    x->execsql();
  };
  // The first pass runs on both engines under the default mode. The second is for MariaDB alone,
  // since the mode it sets does not exist on PostgreSQL.
  for (bool noEscapes : {false, true}) {
    if (noEscapes) {
      if (Pg()) break;
      session("set session sql_mode = concat(@@sql_mode, ',NO_BACKSLASH_ESCAPES')");
    }
    SCOPED_TRACE(noEscapes ? "NO_BACKSLASH_ESCAPES" : "the default sql_mode");
    Run("delete from vxuseraccess");
    // The rows are found again by a literal of the role name: the memo
    // lands in the row only when the literal reads back as the name.
    EXPECT_EQ(p->SaveAccessDetails(doc, odd, "sorder", "t"), "done");
    auto rows = Run("select rname, props from vxuseraccess where sname = 'sorder' and stype = 't'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], wyv::LowerCase(odd));
    EXPECT_EQ(rows[0][1], Raw(doc.document_element()));
    // Tests Lit by itself: the manager's session reads the literal and Run fetches the stored
    // value, which must be a\b'c again, with neither a lost nor a doubled backslash.
    session("update vxuseraccess set props = " + p->Lit(odd) + " where sname = 'sorder'");
    EXPECT_EQ(Run("select props from vxuseraccess where sname = 'sorder'")[0][0], odd);
  }
  if (!Pg()) session("set session sql_mode = replace(@@sql_mode, 'NO_BACKSLASH_ESCAPES', '')");
}

TEST_P(AdminDb, AccessDocumentRoundTrip) {
  Structures();
  Grant({{"sales", "sorder", "t"}});
  pugi::xml_document doc;
  // In vc, c gives the kind of control (f field, d frame, b button) and a the restriction: h hides
  // it, d disables it. The name gone matches no control of the structure, so it must do no harm on
  // loading. In tc each element is a condition on a field.
  ASSERT_TRUE(doc.load_string(
      "<root><vc><docno c=\"f\" a=\"h\"/><dc2 c=\"d\" a=\"d\"/><btnsave c=\"b\" a=\"h\"/>"
      "<gone c=\"f\" a=\"h\"/></vc><tc><l1 a=\"e\" f=\"qty\" op=\"btw\" d=\"n\">10,20</l1>"
      "<l2 a=\"v\" f=\"orderdate\" op=\"eq\" d=\"d\">01/04/2025</l2></tc></root>"));
  // Stored under the role as another spelling: the row found case-blind is rewritten.
  EXPECT_EQ(p->SaveAccessDetails(doc, "Sales", "sorder", "t"), "done");
  // One row proves that the save replaced the grant made as "sales" and did not add a second
  // beside it.
  auto rows = Run("select rname, props from vxuseraccess where sname = 'sorder' and stype = 't'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(wyv::LowerCase(rows[0][0]), "sales");
  EXPECT_EQ(rows[0][1], Raw(doc.document_element()));
  // A role name that holds a quote and a backslash keeps its own row.
  const std::string odd = "o'b\\";
  EXPECT_EQ(p->SaveAccessDetails(doc, odd, "sorder", "t"), "done");
  EXPECT_EQ(Run("select props from vxuseraccess where sname = 'sorder' and stype = 't' and rname "
                "<> 'Sales'")[0][0],
            Raw(doc.document_element()));
  // Removes the row of the odd role. PostgreSQL compares with case, so this also relies on the
  // save having rewritten the stored name as "Sales"; a row left as "sales" would go too and the
  // load below would find nothing.
  Run("delete from vxuseraccess where rname <> 'Sales'");
  pugi::xml_document lv;
  lv.load_string("<root><vc><lvnew c=\"b\" a=\"d\"/></vc></root>");
  EXPECT_EQ(p->SaveAccessDetails(lv, "sales", "sorder", "l"), "done");

  pugi::xml_document d;
  pugi::xml_node e = EditingNode(d);
  p->LoadTstructDetails(e, "sorder");
  // The controls must be in the node before this call, which only turns their marks to false where
  // the stored document restricts them. The name in capitals still finds sorder, and a load of
  // type t brings the list view row stored as type l along, so lvnew comes out disabled.
  p->LoadAccControl(e, "SORDER", "sales", "t", true);
  EXPECT_EQ(Entries(e.child("fields")),
            "docno=Order No[false/true] orderdate=Date[true/true] Item=[true/true] "
            "qty=Quantity[true/true]");
  EXPECT_EQ(Entries(e.child("dcs")), "dc1=Order[true/true] dc2=Items[true/false]");
  EXPECT_EQ(Entries(e.child("buttons")), "btnsave=Save[false/true] btnprint=Print[true/true]");
  EXPECT_EQ(Entries(e.child("listviewbuttons")), "lvnew=New[true/false]");
  // The value "10,20" of a btw condition is split at the comma into val 10 and bval 20, while a
  // single value leaves bval empty. The letter e gives view and edit, v gives view alone, and
  // d="n" in the first condition has no bearing on delete, which is false in both.
  EXPECT_EQ(Raw(e.child("tcexpr")),
            "<tcexpr><row><expr>if qty Between 10 and 20</expr><view>true</view><edit>true</edit>"
            "<delete>false</delete><selfld>qty</selfld><opr>Between</opr><val>10</val>"
            "<bval>20</bval></row><row><expr>if orderdate Equal to 01/04/2025</expr>"
            "<view>true</view><edit>false</edit><delete>false</delete><selfld>orderdate</selfld>"
            "<opr>Equal to</opr><val>01/04/2025</val><bval></bval></row></tcexpr>");

  // Written back, the same entries come out.
  pugi::xml_document out;
  pugi::xml_node root = out.append_child("root");
  // Entries are written group by group, so dc2 now precedes docno although the stored document had
  // them the other way round. Only restricted controls are written, and gone is dropped because no
  // entry was ever made for it.
  EXPECT_EQ(p->AddViewControlDetails(e, root.append_child("vc")), "");
  EXPECT_EQ(p->AddTransControlDetails(e, root.append_child("tc"), "sorder"), "");
  EXPECT_EQ(Raw(root),
            "<root><vc><dc2 c=\"d\" a=\"d\"/><docno c=\"f\" a=\"h\"/><btnsave c=\"b\" a=\"h\"/>"
            "</vc><tc><l1 a=\"e\" f=\"qty\" op=\"btw\" d=\"n\">10,20</l1><l2 a=\"v\" "
            "f=\"orderdate\" op=\"eq\" d=\"d\">01/04/2025</l2></tc></root>");
  pugi::xml_document lout;
  pugi::xml_node lvc = lout.append_child("vc");
  // This call takes the button group itself, unlike the two above, which take the whole editing
  // node.
  EXPECT_EQ(p->AddListViewControlDetails(e.child("listviewbuttons"), lvc), "");
  EXPECT_EQ(Raw(lvc), "<vc><lvnew c=\"b\" a=\"d\"/></vc>");

  // A condition row without expression leaves no gap; a field the structure
  // lacks gets an empty type.
  pugi::xml_document t;
  pugi::xml_node te = t.append_child("e").append_child("tcexpr");
  // The first row has an empty expr and is skipped, and the numbering counts written conditions
  // only, so the second row becomes l1. It has neither view nor edit set and comes out with a="d".
  te.append_child("row").append_child("expr");
  pugi::xml_node r2 = te.append_child("row");
  r2.append_child("expr").text() = "if gone Equal to 1";
  r2.append_child("selfld").text() = "gone";
  r2.append_child("opr").text() = "Equal to";
  r2.append_child("val").text() = "1";
  pugi::xml_document tout;
  pugi::xml_node tc = tout.append_child("tc");
  EXPECT_EQ(p->AddTransControlDetails(t.child("e"), tc, "sorder"), "");
  EXPECT_EQ(Raw(tc), "<tc><l1 a=\"d\" f=\"gone\" op=\"eq\" d=\"\">1</l1></tc>");

  // The role default, in any case, has no restrictions to load.
  pugi::xml_document dd;
  pugi::xml_node de = EditingNode(dd);
  p->LoadTstructDetails(de, "sorder");
  Grant({{"DeFault", "sorder", "t"}});
  // The stored document would hide docno, so if the load applied it, a "false" would show up among
  // the fields.
  Run("update vxuseraccess set props = '<root><vc><docno c=\"f\" a=\"h\"/></vc></root>' where "
      "rname = 'DeFault'");
  p->LoadAccControl(de, "sorder", "DeFault", "t", true);
  EXPECT_EQ(Entries(de.child("fields")).find("false"), std::string::npos);
}

TEST_P(AdminDb, RightsAreChangedByAdministratorsOnly) {
  Structures();
  Grant({{"sales", "sorder", "t"}});
  // The fixture's role "default" may change rights, so the case needs a role list without it.
  // Holding the edited role, as here with sales, is not enough.
  gf->userroles = "sales,viewer";
  pugi::xml_document doc;
  doc.load_string("<root><vc><docno c=\"f\" a=\"h\"/></vc></root>");
  EXPECT_EQ(p->SaveAccessDetails(doc, "sales", "sorder", "t"),
            "Administrator rights are needed for SaveAccessDetails");
  pugi::xml_document in;
  pugi::xml_node n = in.append_child("roles");
  n.append_attribute("role") = "sales";
  n.append_attribute("act") = "T";
  EXPECT_EQ(p->AddRoles(n), "Administrator rights are needed for AddRoles");
  pugi::xml_document m;
  m.append_child("menu").append_attribute("name") = "H";
  // The refusal arrives here as an exception, while SaveAccessDetails and AddRoles return it as
  // their answer.
  try {
    p->AlterMenu(m.document_element());
    FAIL() << "no error";
  } catch (const EVlxError& e) {
    EXPECT_STREQ(e.what(), "Administrator rights are needed for AlterMenu");
  }
  // Grant leaves props unset, so one row with a null there shows that neither refused call wrote.
  // The menu check does the same for AlterMenu.
  auto rows = Run("select sname, stype, props from vxuseraccess");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][2], "<null>");
  EXPECT_EQ(MenuRows(), "H:0 A:1 A1:2 B:1 inbox:0 K:0 K1:1 K2:1");
}

TEST_P(AdminDb, StructureListsFollowTheRoles) {
  Structures();
  // sorder is granted both as a structure (t) and as a page (p), cust as a structure only. That
  // difference tells below which kind of grant a call has looked at.
  Grant({{"sales", "sorder", "t"}, {"sales", "cust", "t"}, {"sales", "sorder", "p"}});
  auto texts = [](const TXMLDocumentRef& d) {
    std::string s;
    for (pugi::xml_node c = d->document_element().first_child(); c; c = c.next_sibling())
      s += std::string(s.empty() ? "" : ",") + c.name() + "=" + c.text().get();
    return s;
  };
  EXPECT_EQ(texts(p->GetAllStructures("tstructs")),
            "cust=Customers,receipt=Receipt,sorder=Sales order");
  gf->userroles = "sales";
  // receipt has no grant and disappears from the list, while the role default saw all three
  // without any grant.
  EXPECT_EQ(texts(p->GetAllStructures("tstructs")), "cust=Customers,sorder=Sales order");
  // Kinds are compared with case: any other spelling checks page rows.
  EXPECT_EQ(texts(p->GetAllStructures("TSTRUCTS")), "sorder=Sales order");
  // The print of "sorder" only, not the one of "sorderx".
  EXPECT_EQ(texts(p->GetAllStructures("prints")), "pr1=Order print");
  // Two conditions meet here: cust is granted but has no workflow, and receipt has a workflow but
  // no grant, so sorder alone remains.
  EXPECT_EQ(texts(p->GetAllWorkFlowTStructs()), "sorder=Sales order");
  gf->userroles = "default";
  EXPECT_EQ(texts(p->GetAllWorkFlowTStructs()), "receipt=Receipt,sorder=Sales order");
  // A role text that would widen the IN list were it spliced in.
  gf->userroles = Pg() ? "x' or 1=1 -- " : "x\\' or 1=1 -- ";
  // The whole text has to be taken as one unknown role. The MariaDB form puts a backslash before
  // the quote, because doubling the quote alone would not do there: the backslash would consume
  // the first quote and the second would end the literal.
  EXPECT_EQ(Raw(p->GetAllStructures("tstructs")->document_element()), "<root/>");
  EXPECT_THROW(p->GetPageOrderXML(), EVlxError);
}

TEST_P(AdminDb, PageOrderBringsTheParentsOfAccessiblePages) {
  // The single grant is for A1, two levels down. Its direct parent A is answered as well, but H is
  // only named as A's parent and gets no element. A1 appears once although it is stored in two
  // rows.
  Grant({{"sales", "A1", "p"}});
  gf->userroles = "sales";
  auto d = p->GetPageOrderXML();
  EXPECT_EQ(Raw(d->document_element()),
            "<root><A group=\"true\" img=\"\" visible=\"T\" parent=\"H\">Orders</A>"
            "<A1 group=\"false\" img=\"\" visible=\"T\" parent=\"A\">Sales order</A1></root>");
  // A role without any page grant gets an error and not an empty document.
  gf->userroles = "nobody";
  try {
    p->GetPageOrderXML();
    FAIL() << "no error";
  } catch (const EVlxError& e) {
    EXPECT_STREQ(e.what(), "User Roles not defined for this user");
  }
  // A name that is no XML name is passed over, the rest answered.
  Run("update vxpages set name = 'A 1' where name = 'A1'");
  // The grant is renamed along with the page; otherwise the page would be missing for lack of
  // access and the case would not reach the name check.
  Run("update vxuseraccess set sname = 'A 1'");
  gf->userroles = "sales";
  EXPECT_EQ(Names(p->GetPageOrderXML()->document_element()), "A");
  EXPECT_NE(std::find(trace.begin(), trace.end(), "Invalid element name : A 1"), trace.end());
}

TEST_P(AdminDb, WorkflowStructuresUnderAHead) {
  Structures();
  // The search goes below the direct children: sorder is found through A1, which lies under A and
  // has the page type "tsorder". The answer shows the caption with the name in brackets.
  auto d = p->GetModuleWiseTStruct("H");
  EXPECT_EQ(Raw(d->document_element()), "<root><sorder>Sales order(sorder)</sorder></root>");
  // Nothing under K opens a structure: an empty answer, no failing statement.
  EXPECT_EQ(Raw(p->GetModuleWiseTStruct("K")->document_element()), "<root/>");
  // The granted page B is of type web and opens no structure, so the head H has nothing to show
  // this role.
  Grant({{"sales", "B", "p"}});
  gf->userroles = "sales";
  EXPECT_EQ(Raw(p->GetModuleWiseTStruct("H")->document_element()), "<root/>");
}

TEST_P(AdminDb, RoleItemTree) {
  Structures();
  pugi::xml_document t;
  pugi::xml_node tree = t.append_child("tree");
  pugi::xml_node ts = tree.append_child("Tstructs");
  // The role default has every item checked without a single access row.
  p->LoadItems(ts, "tstructs", "default");
  EXPECT_EQ(Raw(ts),
            "<Tstructs checked=\"true\"><cust checked=\"true\" cap=\"Customers\"/>"
            "<receipt checked=\"true\" cap=\"Receipt\"/><sorder checked=\"true\" cap=\"Sales "
            "order\"/></Tstructs>");
  pugi::xml_document t2;
  pugi::xml_node tree2 = t2.append_child("tree");
  pugi::xml_node pages = tree2.append_child("Pages");
  pugi::xml_node ts2 = tree2.append_child("Tstructs");
  pugi::xml_node iv2 = tree2.append_child("Iviews");
  // Without grants all items are listed unchecked. Pages are nested by their parent, the hidden
  // page K1 is included and inbox is left out.
  p->LoadItems(pages, "pages", "sales");
  p->LoadItems(ts2, "tstructs", "sales");
  EXPECT_EQ(Raw(pages),
            "<Pages><H type=\"parent\" parent=\"\" checked=\"false\" cap=\"Sales\" sname=\"\">"
            "<A type=\"parent\" parent=\"H\" checked=\"false\" cap=\"Orders\" sname=\"\">"
            "<A1 parent=\"A\" checked=\"false\" cap=\"Sales order\" sname=\"tsorder\"/></A>"
            "<B parent=\"H\" checked=\"false\" cap=\"Order site\" sname=\"web\"/></H>"
            "<K type=\"parent\" parent=\"\" checked=\"false\" cap=\"Reports\" sname=\"\">"
            "<K1 parent=\"K\" checked=\"false\" cap=\"Old reports\" sname=\"ireports\"/>"
            "<K2 parent=\"K\" checked=\"false\" cap=\"Stock report\" sname=\"istock\"/></K>"
            "</Pages>");
  EXPECT_EQ(Raw(ts2).find("\"true\""), std::string::npos);
  // A tree without the group gives a null node, which must be passed over without an error.
  p->LoadItems(pugi::xml_node(), "pages", "sales");

  // A page search stays inside the Pages group: no page is named cust.
  Grant({{"r9", "sorder", "t"}, {"r9", "cust", "p"}});
  // Works on the tree LoadItems has built and sets the marks of the items and of the groups. Pages
  // ends up checked although the page grant of r9 matches none of its items.
  p->LoadAccess(tree2, "r9");
  EXPECT_STREQ(ts2.child("sorder").attribute("checked").value(), "true");
  EXPECT_STREQ(ts2.child("cust").attribute("checked").value(), "false");
  EXPECT_STREQ(ts2.attribute("checked").value(), "true");
  EXPECT_STREQ(pages.attribute("checked").value(), "true");
  // A second load on the same tree must take back the group marks of the role before it.
  p->LoadAccess(tree2, "nobody");
  EXPECT_STREQ(pages.attribute("checked").value(), "false");
  EXPECT_STREQ(iv2.attribute("checked").value(), "false");
  // The name is compared without regard to case but as a whole: "r" begins "r9" and is still no
  // role.
  EXPECT_TRUE(p->RoleExists("R9"));
  EXPECT_FALSE(p->RoleExists("r"));
}

// The AddRoles input of one role for sorder and A1.
pugi::xml_node RolesInput(pugi::xml_document& d, const char* role) {
  // The parent attribute decides the type of grant: sorder under "tstructs" becomes a row of type
  // t, A1 under the menu head A a row of type p. The role text may be a list, as in "r1,r2".
  pugi::xml_node n = d.append_child("roles");
  n.append_attribute("role") = role;
  n.append_attribute("act") = "T";
  n.append_child("sorder").append_attribute("parent") = "tstructs";
  n.append_child("A1").append_attribute("parent") = "A";
  n.append_child("Tstructs").text() = "tstructs";
  return n;
}

// The queries name no order, so the rows are sorted here, on a copy taken by value. A row becomes
// "Sales:A1:p:T" and rows are separated by a space.
std::string Held(std::vector<std::vector<std::string>> rows) {
  std::sort(rows.begin(), rows.end());
  std::string s;
  for (const auto& r : rows) {
    s += (s.empty() ? "" : " ");
    for (std::size_t i = 0; i < r.size(); ++i) s += (i ? ":" : "") + r[i];
  }
  return s;
}

TEST_P(AdminDb, AddRolesRewritesTheGrantsOfEachRole) {
  if (Pg()) {
    // Stored as "sales", rewritten as "Sales": the revocation must see them.
    Grant({{"sales", "sorder", "t"}, {"sales", "cust", "t"}, {"sales", "cust", "l"},
           {"sales", "sorder", "p"}, {"sales", "A1", "p"}, {"sales", "B", "p"}});
  } else {
    Grant({{"Sales", "sorder", "t"}, {"Sales", "cust", "t"}, {"Sales", "cust", "l"},
           {"Sales", "sorder", "p"}, {"Sales", "A1", "p"}, {"Sales", "B", "p"}});
  }
  pugi::xml_document d;
  EXPECT_EQ(p->AddRoles(RolesInput(d, "Sales")), "success");
  // Only the two items of the input remain. The earlier grants on cust, B and the page sorder are
  // gone, whichever type they had, and no row with the old spelling is left beside the new ones.
  EXPECT_EQ(Held(Run("select rname, sname, stype, actflag from vxuseraccess")),
            "Sales:A1:p:T Sales:sorder:t:T");
  EXPECT_EQ(Run("select updatedon from vxuseraccess where sname = 'A1'")[0][0].empty(), false);
}

TEST_P(AdminDb, AFailedRoleIsUndoneAndNamedInTheAnswer) {
  Grant({{"r1", "cust", "t"}, {"r2", "cust", "t"}});
  // Makes the server refuse one particular row, the A1 grant of r1, so the first role fails while
  // it is being rewritten and r2 is not affected.
  Run("alter table vxuseraccess add constraint admin_no_r1_a1 check (not (rname = 'r1' and "
      "sname = 'A1'))");
  pugi::xml_document d;
  std::string answer;
  try {
    answer = p->AddRoles(RolesInput(d, "r1,r2"));
  } catch (...) {
    // The cases share the database, and SetUp does not undo changes to a table's definition, so
    // the constraint has to go even when the call throws.
    Run("alter table vxuseraccess drop constraint admin_no_r1_a1");
    throw;
  }
  Run("alter table vxuseraccess drop constraint admin_no_r1_a1");
  EXPECT_NE(answer, "success");
  EXPECT_NE(answer.find("admin_no_r1_a1"), std::string::npos) << answer;
  // r1 has its old cust grant back and nothing of the new set, so its changes were undone as a
  // whole. r2 comes after the failure and is still rewritten completely.
  EXPECT_EQ(Held(Run("select rname, sname, stype from vxuseraccess")),
            "r1:cust:t r2:A1:p r2:sorder:t");
  // A transaction left open by the failed role would take in whatever the manager does next.
  EXPECT_FALSE(dbm->InTransaction());
  // Two commas end the list: only the first role is handled.
  pugi::xml_document d2;
  EXPECT_EQ(p->AddRoles(RolesInput(d2, "r3,,r4")), "success");
  EXPECT_TRUE(p->RoleExists("r3"));
  EXPECT_FALSE(p->RoleExists("r4"));
}

// Runs each case once per dialect; the fixture compares the text with "pg" to choose the server.
INSTANTIATE_TEST_SUITE_P(Dialects, AdminDb, ::testing::Values("pg", "mariadb"));

}  // namespace
