// The view object's customized views as library calls on PostgreSQL and
// MariaDB: save (rows answered, both documents stored, the new-name test),
// get and delete, the attribute and session refusals; and over HTTP, GetLView
// of the saved view, while the three operations have no route.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "data/uSqlLiteral.h"
#include "service/uWyvIViewRestObj.h"
#include "views/views_testkit.h"
#include "wyvhostprocess.h"

namespace fs = std::filesystem;
using viewkit::FindReplaceAll;
using wyv::JsonNode;
using wyv::JsonPtr;

namespace {

const std::string kStoredSql =
    "select a1.invoiceid recordid,a1.wkid,a1.app_desc,a1.cancel ,a1.cancelremarks , a1.customer, a1.amount from "
    "invoice a1 where a1.transid='inv' {viewfilter}   AND ( lower(a1.customer) in('acme','bolt') and a1.amount > "
    "100 ) order by amount desc";

using Op = std::string (TWyvIViewObj::*)(const std::string&);

// Runs each test once per server, with a folder and a view name of its own. Tests build a request
// with Req, run it through Call directly on the library object, and check the effect with Rows and
// Stored in the database. Names passed to Req are collected so that TearDown can delete their
// rows. Only the HTTP test starts a host.
class CustomViewOps : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "pg") {
      WYV_REQUIRE_PG(pg);
      db = viewkit::LoadViewsDb(pg, "pg", "cvops");
    } else {
      WYV_REQUIRE_MY(my);
      db = viewkit::LoadViewsDb(my, "mariadb", "cvops");
    }
    // A parameterized test's name contains a slash, as in GetAndDelete/0, which would make a
    // nested path; it becomes GetAndDelete_0 before it goes into the folder name.
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : test)
      if (c == '/') c = '_';
    lib = fs::temp_directory_path() / ("wyv-cvops-" + viewkit::RunSuffix() + "-" + test);
    fs::remove_all(lib);
    wyvtest::WriteVxApps(lib, db);
    {
      // The inner block ends this admin request once the inv definitions are stored, so it is gone
      // before a test makes its own calls.
      viewkit::Request rq(lib, lib, "admin");
      viewkit::StoreInvDefinitions(db, *rq.p);
    }
    // Cutting to 20 characters can drop the _0 or _1 at the end: SaveAnswersTheRowsAn is the same
    // for both servers, while GetAndDelete_0 stays whole. The first 20 characters still differ
    // between the tests here, so a new test needs a distinct beginning.
    cv = "My open " + viewkit::RunSuffix() + " " + test.substr(0, 20);
  }
  // GoogleTest calls this even when SetUp failed or skipped, so each step must cope with members
  // that were never set. The host goes first because its library lies in the folder removed at the
  // end.
  void TearDown() override {
    host.reset();
    try {
      for (const std::string& n : names)
        for (const char* t : {"lviews", "vxcustomviews"})
          Rows(std::string("delete from ") + t + " where lower(name) = lower(" + Quote(n) + ")");
    } catch (const std::exception&) {
      // Cleaning up is a courtesy to later runs.
    }
    std::error_code ec;
    // lib is still empty when SetUp stopped before choosing a folder. The error_code form keeps a
    // failed removal from throwing.
    if (!lib.empty()) fs::remove_all(lib, ec);
  }
  // Also carries the tests' updates and deletes, whose result is ignored.
  std::vector<std::vector<std::string>> Rows(const std::string& sql) { return wyvtest::SampleRows(db, sql); }
  // A literal of the test's own statements in the server's dialect.
  std::string Quote(const std::string& v) const { return wyv::SqlLiteral(v, db.dialect != "pg"); }

  // Every call ends with its connection closed, whatever it answers.
  std::string Call(Op op, const std::string& text) {
    // A fresh object for each call, so one call can pass something on to the next only through the
    // database and the files under lib.
    TWyvIViewObj v;
    v.LibraryFolder = lib.string();
    std::string answer = (v.*op)(text);
    EXPECT_FALSE(v.WyvCommonObj || v.dbm || v.VxProvider) << "left open after " << answer;
    return answer;
  }
  // The request of the admin session for view name; body replaces the
  // customization.
  std::string Req(const std::string& name, const std::string& rootAttrs = "",
                  const std::string& body = "") {
    // Registered before the request is used, so the rows of a test that fails halfway are deleted
    // too. A name put into the text later by replacement is not registered here. The name enters
    // the XML unescaped and so must not hold a double quote, an ampersand or a less-than sign.
    names.push_back(name);
    const std::string custom =
        !body.empty() ? body
                      : "<customizeview name=\"" + name + "\" save=\"true\" new=\"t\"><conditions>"
                        "<column>amount, customer</column><norepeat>customer</norepeat>"
                        "<cond orderby=\"amount\" ordtype=\"desc\" status=\"on\">"
                        "<c1 fcaption=\"Customer\" op=\"=\" v1=\"Acme;Bolt\" ftype=\"c\" fname=\"customer\"/>"
                        "<x op=\"&gt;\" v1=\"100\" ftype=\"N\" fname=\"amount\" lopr=\"and\"/>"
                        "<subtotals><st1><a1>customer</a1><a12>customer</a12><a4>Customer</a4><a5>Total</a5>"
                        "<a13>1</a13><a18>False</a18></st1></subtotals>"
                        "</cond></conditions></customizeview>";
    // An empty rootAttrs means these defaults, so a caller testing a missing attribute passes the
    // remaining ones explicitly.
    const std::string attrs =
        rootAttrs.empty() ? "vlxapp=\"wyvdemo\" name=\"inv\" sessionid=\"SESS-ADMIN-1\"" : rootAttrs;
    return "<root " + attrs + ">" + custom + "</root>";
  }
  static std::string Named(const std::string& name) {
    return "<customizeview name=\"" + name + "\"/>";
  }
  size_t Stored(const char* table, const std::string& name) {
    return Rows(std::string("select name from ") + table + " where name = " + Quote(name)).size();
  }
  // Joins the record ids in answer order, so one comparison checks both the filter and the
  // sorting. An answer of another kind comes back behind a label, which makes the failed
  // comparison show its text; a data root without rows gives an empty string.
  static std::string RecordIds(const std::string& answer) {
    pugi::xml_document d;
    if (!d.load_string(answer.c_str())) return "not XML: " + answer;
    if (std::string_view(d.document_element().name()) != "data") return "not data: " + answer;
    std::string out;
    for (pugi::xml_node r : d.document_element().children("row"))
      out += (out.empty() ? "" : ",") + std::string(r.child("recordid").text().get());
    return out;
  }

  wyvtest::SampleDb db;
  fs::path lib;
  std::string cv;
  std::vector<std::string> names;
  // Stays null except in the HTTP test.
  std::unique_ptr<wyvtest::HostProcess> host;
};

// Goes through one name's life: first save, refusal as a duplicate, replacement once the new flag
// is gone, and last a refused save under a second name.
TEST_P(CustomViewOps, SaveAnswersTheRowsAndStoresOnceUnderItsName) {
  const std::string r = Req(cv);
  const std::string first = Call(&TWyvIViewObj::SaveCustomizeView, r);
  // The default customization keeps Acme and Bolt with an amount above 100 and sorts by amount
  // descending, hence 3 before 1.
  EXPECT_EQ(RecordIds(first), "3,1");
  {
    pugi::xml_document d;
    ASSERT_TRUE(d.load_string(first.c_str()));
    pugi::xml_node head = d.document_element().child("headrow");
    EXPECT_TRUE(head.child("customer")) << first;
    EXPECT_FALSE(head.attribute("reccount") || head.attribute("totalrows")) << "no counts: " << first;
    // the no-repeat column is blank on the second row
    EXPECT_STREQ(d.document_element().child("row").next_sibling("row").child("customer").text().get(), "");
  }
  auto rows = Rows("select username, transid from lviews where name = " + Quote(cv));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"admin", "inv"}));
  EXPECT_EQ(Stored("vxcustomviews", cv), 1u);

  const std::string exists = "<error>View name already exists. Please use another name to save the view...";
  EXPECT_EQ(Call(&TWyvIViewObj::SaveCustomizeView, r), exists);
  // found also where the stored keys differ in letter case
  Rows("update lviews set transid = 'INV', username = 'Admin' where name = " + Quote(cv));
  EXPECT_EQ(Call(&TWyvIViewObj::SaveCustomizeView, r), exists);
  // Puts the original keys back, so that the replacing save below meets the row as it was first
  // stored.
  Rows("update lviews set transid = 'inv', username = 'admin' where name = " + Quote(cv));
  // not new: replaces
  EXPECT_EQ(RecordIds(Call(&TWyvIViewObj::SaveCustomizeView, FindReplaceAll(r, " new=\"t\"", ""))), "3,1");
  // A count of 1 shows that the second save replaced the row and did not add another beside it.
  EXPECT_EQ(Stored("lviews", cv), 1u);
  EXPECT_EQ(Stored("vxcustomviews", cv), 1u);

  // a refused condition stores nothing under another name
  wyvtest::AllowRequestTrace(lib);
  const std::string other = cv + " b";
  // The name is swapped everywhere, the amount becomes 1O0 with a letter O in place of the first
  // zero so that it is no number, and the trace attribute is slipped in before sessionid.
  const std::string bad = FindReplaceAll(FindReplaceAll(FindReplaceAll(r, cv, other), "v1=\"100\"", "v1=\"1O0\""),
                                         "sessionid=", "trace=\"true\" sessionid=");
  EXPECT_EQ(Call(&TWyvIViewObj::SaveCustomizeView, bad),
            "<error>Incorrect numeric value has been entered for search value.");
  const std::string traced = wyvtest::TraceFilesText(lib);
  EXPECT_NE(traced.find("Executing SaveCustomizeView webservice"), std::string::npos) << traced.substr(0, 400);
  EXPECT_NE(traced.find("error messageIncorrect numeric value has been entered for search value."), std::string::npos)
      << traced.substr(0, 2000);
  // The completion entry is expected for a refused save too, and it says SaveLview, not the
  // operation's own name.
  EXPECT_NE(traced.find("SaveLview webservice completed"), std::string::npos);
  // The second name came in by replacement, so Req has not registered it; without this, rows
  // stored by mistake would outlive the test.
  names.push_back(other);
  EXPECT_EQ(Stored("lviews", other), 0u);
  EXPECT_EQ(Stored("vxcustomviews", other), 0u);
}

TEST_P(CustomViewOps, GetAndDelete) {
  // Everything below needs the stored view, so a failure here ends the test.
  ASSERT_EQ(RecordIds(Call(&TWyvIViewObj::SaveCustomizeView, Req(cv))), "3,1");
  const std::string keys = "vlxapp=\"wyvdemo\" name=\"inv\" sessionid=\"SESS-ADMIN-1\"";
  const std::string got = Call(&TWyvIViewObj::GetCustomizeViews, Req(cv, keys, Named(cv)));
  pugi::xml_document d;
  ASSERT_TRUE(d.load_string(got.c_str())) << got;
  // The cond element in the request had no name attribute, so the view's name must have been added
  // on the way through the store.
  EXPECT_EQ(std::string(d.document_element().child("conditions").child("cond").attribute("name").value()), cv);
  {
    // the answer is the stored document's root, as the user's load gives it
    const fs::path work = lib.string() + "-load";
    {
      // This work folder lies beside lib, not inside it, so nothing put there can be counted by
      // the file search below. TearDown does not know it, so it is removed here, after the block
      // has ended the request.
      viewkit::Request rq(lib, work, "admin");
      TXMLDocumentRef stored = rq.p->GetStructure("vxcustomviews", cv, cv, "", "admin", "inv");
      EXPECT_EQ(got, viewkit::Raw(stored->document_element()));
    }
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  // With no customizeview element, get answers as if the view did not exist, while delete and
  // save, at the end of this test, say that none was specified.
  EXPECT_EQ(Call(&TWyvIViewObj::GetCustomizeViews, Req(cv, keys, "<other/>")),
            "<error>Customize view not found.");
  // a request never chooses the working folder
  const fs::path elsewhere = lib / "elsewhere";
  EXPECT_EQ(Call(&TWyvIViewObj::GetCustomizeViews,
                 Req(cv, keys + " scriptpath=\"" + elsewhere.string() + "\"", Named(cv))),
            got);
  EXPECT_FALSE(fs::exists(elsewhere));

  // the file copies of both documents go with their rows
  auto copies = [&] {
    // Takes files in any subfolder whose name is the view's name followed by a dot. Directory
    // order is unspecified, hence the sorting.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(lib))
      if (e.is_regular_file() && e.path().filename().string().rfind(cv + ".", 0) == 0)
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  // Without this check, the empty list after the delete would prove nothing.
  EXPECT_FALSE(copies().empty());
  EXPECT_EQ(Call(&TWyvIViewObj::DeleteCustomizeView, Req(cv, keys, Named(cv))), "done");
  EXPECT_EQ(copies(), std::vector<std::string>{});
  EXPECT_EQ(Stored("lviews", cv), 0u);
  EXPECT_EQ(Stored("vxcustomviews", cv), 0u);
  // Deleting a name that is already gone still answers done.
  EXPECT_EQ(Call(&TWyvIViewObj::DeleteCustomizeView, Req(cv, keys, Named(cv))), "done");
  EXPECT_EQ(Call(&TWyvIViewObj::GetCustomizeViews, Req(cv, keys, Named(cv))), "<error>Customize view not found.");
  EXPECT_EQ(Call(&TWyvIViewObj::DeleteCustomizeView, Req(cv, keys, "<other/>")),
            "<error>Customize view not specified");
  EXPECT_EQ(Call(&TWyvIViewObj::SaveCustomizeView, Req(cv, keys, "<other/>")),
            "<error>Customize view not specified");
}

// Deletes a view whose name contains SQL text and checks that other views keep their rows.
TEST_P(CustomViewOps, ADeletedNameIsOnlyEverAValue) {
  const std::string keep = cv + " keep";
  ASSERT_EQ(RecordIds(Call(&TWyvIViewObj::SaveCustomizeView, FindReplaceAll(Req(cv), cv, keep))), "3,1");
  const std::string keys = "vlxapp=\"wyvdemo\" name=\"inv\" sessionid=\"SESS-ADMIN-1\"";
  // The text holds one backslash before the quote. If only the quote were doubled, a server that
  // takes backslash as an escape would read the first quote as data and end the literal at the
  // second, leaving "or 1=1" to match every row.
  const std::string hostile = "x\\') or 1=1 -- ";
  EXPECT_EQ(Call(&TWyvIViewObj::DeleteCustomizeView, Req(hostile, keys, Named(hostile))), "done");
  EXPECT_EQ(Stored("lviews", keep), 1u);
  EXPECT_EQ(Stored("vxcustomviews", keep), 1u);
  // The definition named inv was not saved by this test; it shows that rows of other names survive
  // as well.
  EXPECT_EQ(Rows("select name from lviews where name = 'inv'").size(), 1u);
}

TEST_P(CustomViewOps, MissingAttributesAndRefusedSessions) {
  struct Case {
    Op op;
    std::string attrs, want;
  };
  const Op save = &TWyvIViewObj::SaveCustomizeView, del = &TWyvIViewObj::DeleteCustomizeView,
           get = &TWyvIViewObj::GetCustomizeViews;
  // Each string leaves out exactly one of the three required attributes, so each message can be
  // tied to one check.
  const std::string noSess = "vlxapp=\"wyvdemo\" name=\"inv\"", noApp = "name=\"inv\" sessionid=\"SESS-ADMIN-1\"",
                    noName = "vlxapp=\"wyvdemo\" sessionid=\"SESS-ADMIN-1\"";
  // The texts are compared whole, including the lower-case deletecustomizeview in two of them. A
  // missing sessionid gives an error element, whereas an empty or unknown one gives a JSON error;
  // the last case has a valid session whose user lacks access.
  const std::vector<Case> cases = {
      {save, noSess, "<error>Sessionid not specified in SaveCustomizeView"},
      {save, noApp, "<error>vlxapp tag not specified in call to SaveCustomizeView webservice"},
      {save, noName, "<error>name tag not specified in call to SaveCustomizeView webservice"},
      {del, noSess, "<error>Sessionid not specified in DeleteCustomizeView"},
      {del, noApp, "<error>vlxapp tag not specified in call to deletecustomizeview webservice"},
      {del, noName, "<error>name tag not specified in call to deletecustomizeview webservice"},
      {get, noSess, "<error>Sessionid not specified in GetCustomizeViews"},
      {get, noApp, "<error>vlxapp tag not specified in call to GetCustomizeViews webservice"},
      {get, noName, "<error>name tag not specified in call to GetCustomizeViews webservice"},
      {save, "vlxapp=\"wyvdemo\" name=\"inv\" sessionid=\"\"", R"({"error":"Invalid Session"})"},
      {get, "vlxapp=\"wyvdemo\" name=\"inv\" sessionid=\"SESS-NONE-9\"",
       R"({"error":"Disconnected because you have logged into another session."})"},
      {save, "vlxapp=\"wyvdemo\" name=\"inv\" sessionid=\"SESS-DEMO-1\"",
       "<error>User does not have access to this structure..."},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(c.op, Req(cv, c.attrs)), c.want) << c.attrs;
  EXPECT_EQ(Stored("lviews", cv), 0u);
  EXPECT_EQ(Call(save, "<root"), Call(save, "<root")) << "not XML: an error answer";
  // Only the beginning is fixed; the rest of the message for unreadable XML is left open.
  EXPECT_EQ(Call(save, "<root").rfind("<error>", 0), 0u);
}

TEST_P(CustomViewOps, OverHttpGetLViewRunsTheSavedViewAndTheOperationsHaveNoRoute) {
  ASSERT_EQ(RecordIds(Call(&TWyvIViewObj::SaveCustomizeView, Req(cv))), "3,1");
  // The host loads the library from the test's own folder, where SetUp had the application
  // settings written.
  fs::copy_file(WYV_SERVICE_LIBRARY, lib / "libWyvIViewRest.so", fs::copy_options::overwrite_existing);
  host = std::make_unique<wyvtest::HostProcess>(std::vector<std::string>{}, (lib / "libWyvIViewRest.so").string());
  ASSERT_TRUE(host->Running());
  wyvtest::Client c(host->Port());
  // The request names the view but carries no conditions, so the filter and order seen in the
  // answer must come from what was saved.
  auto rs = c.Send(wyvtest::http::verb::post, "/datasnap/rest/TWyvIViewREST/GetLView",
                   R"({"getlview":{"s":"SESS-ADMIN-1","vlxapp":"wyvdemo","name":"inv","pageno":"1","pagesize":"10","custviewname":")" + cv +
                       R"("}})");
  ASSERT_EQ(rs.status, 200u) << rs.body;
  JsonPtr v = JsonNode::Parse(rs.body);
  JsonPtr res = v ? v->Find("result") : nullptr;
  ASSERT_TRUE(res && res->Size() > 0) << rs.body;
  JsonPtr rows = res->At(0)->Find("row");
  ASSERT_TRUE(rows) << rs.body;
  std::string ids;
  for (std::size_t i = 0; i < rows->Size(); ++i) {
    JsonPtr id = rows->At(i)->Find("recordid");
    // A row without a recordid shows as a question mark, so it fails the comparison visibly and is
    // not skipped.
    ids += (ids.empty() ? "" : ",") + (id ? id->Text() : std::string("?"));
  }
  EXPECT_EQ(ids, "3,1") << rs.body;
  // The same operations work as library calls above, so the 404 concerns only their HTTP route.
  for (const char* opName : {"SaveCustomizeView", "DeleteCustomizeView", "GetCustomizeViews"})
    EXPECT_EQ(c.Send(wyvtest::http::verb::post, std::string("/datasnap/rest/TWyvIViewREST/") + opName, Req(cv)).status,
              404u)
        << opName;
}

// SetUp compares only with pg and treats any other value as MariaDB, so a third server needs a
// branch there and in Quote.
INSTANTIATE_TEST_SUITE_P(Servers, CustomViewOps, ::testing::Values("pg", "mariadb"));

}  // namespace
