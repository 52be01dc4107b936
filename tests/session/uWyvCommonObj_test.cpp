// The request context against the sample application on the private
// PostgreSQL (and MariaDB where the dialect matters): connect, session and
// password checks, published-API user keys, the log rows of closing, and
// many contexts at once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <unistd.h>

#include "common/MessageDigest_5.h"
#include "common/uAESFieldCrypt.h"
#include "common/uCodedPassword.h"
#include "common/uFileUtils.h"
#include "common/uRedis.h"
#include "metadata/uVxAccess.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "sampleapp.h"
#include "secretforms.h"
#include "session/uWyvCommonObj.h"
#include "testenv.h"

namespace fs = std::filesystem;

namespace {

// A library folder of this test process with the sample's configuration.
fs::path LibFolder(const wyvtest::SampleDb& db, const std::string& name) {
  // The process id and the name together keep folders apart, so two test processes running at
  // once, or two tests of one process, do not overwrite each other's connection file, settings or
  // logs.
  fs::path dir = fs::temp_directory_path() /
                 ("wyv-session-" + std::to_string(::getpid()) + "-" + name);
  wyvtest::WriteVxApps(dir, db);
  return dir;
}

// The stream opens the file afresh, so each call replaces all earlier settings, and a test that
// still needs an earlier switch has to write it again. The temporary stream is closed at the end
// of the statement, so the file is complete before the next context reads it.
void WriteSettings(const fs::path& dir, const std::string& body) {
  std::ofstream(dir / "wyvservice.xml") << "<wyvservice>" << body << "</wyvservice>";
}

// A parse error is reported with the text of the document but does not stop the test: an ASSERT
// cannot be used in a function that returns a value. The caller then gets whatever pugixml kept of
// the document.
TXMLDocumentRef Doc(const std::string& xml) {
  auto d = std::make_shared<pugi::xml_document>();
  EXPECT_TRUE(d->load_string(xml.c_str())) << xml;
  return d;
}

// A context on project "wyvdemo" of folder lib, connected, with the input
// document xml (and the API log record of its request, when there is one).
std::unique_ptr<TWyvCommonObj> Connect(const fs::path& lib, const std::string& xml,
                                       const std::string& project = "wyvdemo",
                                       wyv::TAPIRequestRecord record = {},
                                       const std::string& service = "Test Service") {
  // The record goes in through the constructor because the request row is built from what the
  // context holds from its start. Moving it leaves the caller's record spent.
  auto c = std::make_unique<TWyvCommonObj>(std::move(record));
  c->LibraryFolder = lib.string();
  c->XMLDoc = Doc(xml);
  c->servicename = service;
  // The folder, the document and the service name are in place before this point, and the flags of
  // gf() are set between making the manager and connecting. Connecting reads the settings and
  // takes nodes out of the document. When it throws, the unique_ptr frees the half-made context
  // and the caller gets none, which the tests of refused connections rely on.
  c->CreateDbManager(project);
  c->gf().MobileWSFlag = true;
  c->gf().ConnectRestDll = true;
  c->ConnectToDB(project);
  return c;
}

// Gives each PostgreSQL test its own load of the sample database and its own library folder, named
// after the test. GoogleTest builds a new fixture object for every test, so settings, logs and
// connection files written by one test are not there for the next. Tests write into lib before
// they call Connect, since a context takes its configuration from that folder.
class SessionPg : public ::testing::Test {
 protected:
  // The macro declares pg, the server that the sample is then loaded into. lib is assigned last,
  // so if an earlier step ends the set-up it is still empty, which TearDown checks.
  void SetUp() override {
    WYV_REQUIRE_PG(pg);
    db = wyvtest::LoadSamplePg(pg, "session");
    lib = LibFolder(db, ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp skipped or failed, hence the test for an empty
    // path. The error_code overload keeps a file that cannot be removed from throwing out of the
    // clean-up.
    std::error_code ec;
    if (!lib.empty()) fs::remove_all(lib, ec);
  }
  wyvtest::SampleDb db;
  fs::path lib;
};

}  // namespace

// The order of the replacements shows in the row "&amp;gt;": with "&amp;" turned back first, the
// text would become "&gt;" and then ">", so text that was escaped twice would lose both layers in
// one call.
TEST(WyvCommonObjText, EntityWordsTurnBackInOrder) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a&perc;b", "a%b"},
      {"x &equalto; 1", "x = 1"},
      {"&lt;b&gt;", "<b>"},
      {"&amp;gt;", "&gt;"},  // "&amp;" goes after "&gt;": the result is not searched again
      {"it&apos;s &quot;q&quot;", "it's \"q\""},
      {"&AMP;", "&AMP;"},  // case-sensitive
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TWyvCommonObj::ReplaceSepcialCharsInJSON(c.in), c.out) << c.in;
}

// The list is split at commas and blanks around an item do not count, so "sales, default" holds
// the role. A plain substring search would wrongly accept "nodefault" and "defaults".
TEST(WyvCommonObjText, DefaultRoleIsAWholeItem) {
  EXPECT_TRUE(TWyvCommonObj::HasDefaultRole("default"));
  EXPECT_TRUE(TWyvCommonObj::HasDefaultRole("sales, default"));
  EXPECT_FALSE(TWyvCommonObj::HasDefaultRole("nodefault,sales"));
  EXPECT_FALSE(TWyvCommonObj::HasDefaultRole("defaults"));
  EXPECT_FALSE(TWyvCommonObj::HasDefaultRole(""));
  // One reader with the access check: the letter case counts.
  EXPECT_FALSE(TWyvCommonObj::HasDefaultRole("Default"));
  // The two functions are compared with each other and not with a fixed value, so they cannot
  // drift apart on a list with an empty item in the middle.
  EXPECT_EQ(TWyvCommonObj::HasDefaultRole("sales,,default"), wyv::HasDefaultRole("sales,,default"));
}

// Characters that could separate folders are percent-encoded while dots stay, so "../etc" becomes
// the single name "..%2Fetc" and cannot climb out of its parent. The names ".", ".." and the empty
// one hold nothing that encoding would change, so they have to raise instead.
TEST(WyvCommonObjText, PathComponentsAreConfined) {
  EXPECT_EQ(wyv::SafePathComponent("demo"), "demo");
  EXPECT_EQ(wyv::SafePathComponent("mary smith@x"), "mary%20smith%40x");
  EXPECT_EQ(wyv::SafePathComponent("../etc"), "..%2Fetc");
  EXPECT_EQ(wyv::SafePathComponent("a\\b"), "a%5Cb");
  EXPECT_THROW(wyv::SafePathComponent(".."), EVlxError);
  EXPECT_THROW(wyv::SafePathComponent("."), EVlxError);
  EXPECT_THROW(wyv::SafePathComponent(""), EVlxError);
}

TEST_F(SessionPg, SessionCheckAnswers) {
  struct Case {
    std::string sessionid;
    std::string answer;
  } cases[] = {
      {"", R"({"error":"Invalid Session"})"},
      {"NO-SUCH-SESSION",
       R"({"error":"Disconnected because you have logged into another session."})"},
      {"SESS-OLD-9",  // audited, but no longer connected
       R"({"error":"Disconnected because you have logged into another session."})"},
      {"SESS-DEMO-1", "done"},
  };
  // Every case gets a context of its own, because connecting alters the document and closing frees
  // the connection. The checks are EXPECTs, so a wrong answer in one case still lets its context
  // close and the other cases run.
  for (const auto& c : cases) {
    auto ctx = Connect(lib, "<root sessionid=\"" + c.sessionid + "\"/>");
    EXPECT_EQ(ctx->ValidateSessionForMob(), c.answer) << c.sessionid;
    ctx->CloseProject();
    EXPECT_EQ(ctx->close_err, "");
  }
}

TEST_F(SessionPg, SessionRowFillsTheSession) {
  // This session's row differs from the defaults in its language, so the test can tell that the
  // values are read from the row. User, groups, roles, page access and language are in place as
  // soon as the check answers "done".
  auto ctx = Connect(lib, R"(<root sessionid="SESS-TAMIL-1"/>)");
  ASSERT_EQ(ctx->ValidateSessionForMob(), "done");
  TGeneralFunctions& g = ctx->gf();
  EXPECT_EQ(g.username, "demo");
  EXPECT_EQ(g.usergroup, "sales");
  EXPECT_EQ(g.usergroupno, "2");
  EXPECT_EQ(g.userroles, "sales,viewer");
  EXPECT_EQ(g.pageaccess, "p1,p2");
  EXPECT_EQ(g.Applanguage, "tamil");
  ASSERT_TRUE(g.AppVars.has_value());
  EXPECT_EQ(g.AppVars->Values("vlx_lockonread"), "t");
  EXPECT_TRUE(g.Vlx_LockOnRead);
  // Only the parent of StartPath is fixed here: for a session it is MobileLog and the session id,
  // while a password login uses the user name instead. The last part of the path is left open, but
  // the folder has to exist already.
  EXPECT_EQ(fs::path(g.StartPath).parent_path(), lib / "MobileLog" / "SESS-TAMIL-1");
  EXPECT_TRUE(fs::is_directory(g.StartPath));
  // After a session check the test asks for the quoted list itself. Each item of "sales,viewer"
  // gets its own quotes, giving 'sales','viewer'. After a password login or a published-API key
  // the list is expected without this call.
  ctx->MakeInUserRoles();
  EXPECT_EQ(g.inuserroles, "'sales','viewer'");
  ctx->CloseProject();
}

// What the client sends is MD5(seed + MD5(password)), and the stored value is MD5(password). With
// the seed "s33d" the digest covers both; with an empty seed the stored digest itself is the right
// answer. User name and hex digits compare without case, as the "DEMO" row shows. A wrong password
// and an unknown user get the same text, so the answer does not tell which of the two was wrong.
TEST_F(SessionPg, PasswordLogin) {
  const std::string stored = wyv::MD5Hex("demo123");
  struct Case {
    std::string user, password, seed, answer;
  } cases[] = {
      {"demo", wyv::MD5Hex("s33d" + stored), "s33d", "done"},
      {"DEMO", wyv::UpperCase(wyv::MD5Hex("s33d" + stored)), "s33d", "done"},
      {"demo", stored, "", "done"},
      {"demo", wyv::MD5Hex("other" + stored), "s33d", R"({"error":"Invalid username or password."})"},
      {"ghost", wyv::MD5Hex("s33d" + stored), "s33d", R"({"error":"Invalid username or password."})"},
      {"inactn", wyv::MD5Hex("inactive1"), "",
       R"({"error":"The username inactn belongs to an inactive user."})"},
      {"nogroup", wyv::MD5Hex("nogroup1"), "",
       R"({"error":"User roles are either expired or not assigned for the user nogroup."})"},
  };
  for (const auto& c : cases) {
    pugi::xml_document d;
    pugi::xml_node r = d.append_child("root");
    r.append_attribute("username").set_value(c.user.c_str());
    r.append_attribute("password").set_value(c.password.c_str());
    r.append_attribute("seed").set_value(c.seed.c_str());
    // A session id that would be accepted by itself goes along in every case. The refusals show
    // that it does not rescue a bad login, and the empty SessionId below shows that the user name
    // decides which check runs.
    r.append_attribute("sessionid").set_value("SESS-DEMO-1");
    std::ostringstream s;
    // Saving through pugixml escapes the attribute values as needed, and the raw format without a
    // declaration gives just the root element for Connect to parse again.
    d.save(s, "", pugi::format_raw | pugi::format_no_declaration);
    auto ctx = Connect(lib, s.str());
    EXPECT_EQ(ctx->ValidateSessionForMob(), c.answer) << c.user << " " << c.password;
    if (c.answer == "done") {
      TGeneralFunctions& g = ctx->gf();
      EXPECT_EQ(g.username, "demo");
      EXPECT_EQ(g.SessionId, "");  // a password login is no session
      // The same user has "sales,viewer" in the session row checked above, so a login takes the
      // roles from the user's groups and not from a session. The order is part of the expected
      // value.
      EXPECT_EQ(g.userroles, "viewer,auditor,sales");  // current groups only
      EXPECT_EQ(g.inuserroles, "'viewer','auditor','sales'");
      EXPECT_EQ(fs::path(g.StartPath).parent_path(), lib / "MobileLog" / "demo");
    }
    ctx->CloseProject();
  }
}

// The request has no seed attribute, which counts like an empty one: the plain MD5 of the password
// is accepted. The blank and the "@" of the name become %20 and %40, the same encoding that
// SafePathComponent gives.
TEST_F(SessionPg, UserNamesAreEncodedInFolders) {
  auto ctx = Connect(lib, R"(<root username="mary smith@x" password=")" + wyv::MD5Hex("mary123") +
                              R"("/>)");
  ASSERT_EQ(ctx->ValidateSessionForMob(), "done");
  EXPECT_EQ(fs::path(ctx->gf().StartPath).parent_path(), lib / "MobileLog" / "mary%20smith%40x");
  ctx->CloseProject();
}

// A published-API key is the user name coded by EncryptPwd. Keys that do not decode, such as
// "not-a-number" and "00", end as an empty user name and so are answered like an unknown user,
// with '' in the text. The context is built by hand because isVorlixPublishedAPI is set before
// connecting, which Connect does not do.
TEST_F(SessionPg, AppUserKeys) {
  struct Case {
    std::string key, answer;
  } cases[] = {
      {wyv::EncryptPwd("ghost"), "The username 'ghost' is not a valid user."},
      {wyv::EncryptPwd("inactn"), "The username inactn belongs to an inactive user."},
      {wyv::EncryptPwd("inactf"), "The username inactf belongs to an inactive user."},
      {wyv::EncryptPwd("nogroup"), "User roles are either expired or not assigned for the user nogroup."},
      {"not-a-number", "The username '' is not a valid user."},
      {"00", "The username '' is not a valid user."},
      {wyv::EncryptPwd("demo"), "done"},
  };
  for (const auto& c : cases) {
    auto ctx = std::make_unique<TWyvCommonObj>();
    ctx->LibraryFolder = lib.string();
    ctx->XMLDoc = Doc("<root/>");
    ctx->isVorlixPublishedAPI = true;
    // Process id and key make the name unique to this case, so the query below can expect exactly
    // one row for it.
    const std::string svc = "Get Report " + std::to_string(::getpid()) + " " + c.key;
    ctx->servicename = svc;
    ctx->CreateDbManager("wyvdemo");
    ctx->ConnectToDB("wyvdemo");
    EXPECT_EQ(ctx->ValidateAppUser(c.key), c.answer) << c.key;
    if (c.answer == "done") {
      EXPECT_EQ(ctx->gf().username, "demo");
      EXPECT_EQ(ctx->gf().userroles, "viewer,auditor,sales");
      EXPECT_EQ(ctx->gf().inuserroles, "'viewer','auditor','sales'");
      EXPECT_EQ(ctx->gf().AppVars->Values("companyname"), "Wyvern Demo Ltd");
      EXPECT_EQ(fs::path(ctx->gf().StartPath).parent_path(), lib / "MobileLog" / "demo");
      // A published call records its request once the user is known.
      auto rows = wyvtest::SampleRows(
          db, "select username from vxrequest where servicename = '" + svc + "'");
      // The row is read while the context is still open, which proves that it is written during
      // the key check and not by CloseProject. The ASSERT also guards the access to the first row
      // below.
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0][0], "demo");
    }
    ctx->CloseProject();
  }
}

TEST_F(SessionPg, ConnectFailures) {
  // No connection file at all.
  fs::path empty = lib / "empty";
  fs::create_directories(empty);
  {
    auto c = std::make_unique<TWyvCommonObj>();
    c->LibraryFolder = empty.string();
    c->XMLDoc = Doc("<root/>");
    c->CreateDbManager("wyvdemo");
    try {
      c->ConnectToDB("wyvdemo");
      FAIL() << "connected without vxapps.xml";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Connection parameters file not found");
    }
  }
  struct Case {
    std::string project, xml, message;
  } cases[] = {
      {"nosuch", "<root/>", "Specified project not available"},
  };
  for (const auto& c : cases) {
    try {
      Connect(lib, c.xml, c.project);
      FAIL() << c.project;
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // The project from the file but no properties file beside it.
  fs::path noprops = lib / "noprops";
  wyvtest::WriteVxApps(noprops, db);
  fs::remove(noprops / "vxprops.xml");
  try {
    Connect(noprops, "<root/>");
    FAIL() << "connected without vxprops.xml";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Local properties node (vxprops) not specified in INPUT XML");
  }
  // A server that does not answer raises instead of going on unconnected.
  std::ofstream(lib / "vxapps.xml")
      << "<connections><deadproj><dbuser>wyv\\nodb</dbuser><db>postgresql</db><version/>"
         "<dbcon>127.0.0.1:1</dbcon><driver>dbx</driver><pwd>"
      << wyvtest::CodedPassword("x") << "</pwd></deadproj></connections>";
  // Port 1 of the loopback address is expected to have no listener, so the system refuses at once
  // and the test does not wait for a timeout. Only a part of the message is compared, as the rest
  // depends on the driver.
  try {
    Connect(lib, "<root/>", "deadproj");
    FAIL() << "connected to a dead server";
  } catch (const EVlxError& e) {
    EXPECT_NE(std::string(e.what()).find("failed: Connection refused"), std::string::npos) << e.what();
  }
}

TEST_F(SessionPg, ConnectionNodeOfTheRequest) {
  // vxapps.xml names a dead project: only the node of the request can connect.
  std::ofstream(lib / "vxapps.xml") << "<connections><other/></connections>";
  std::string node = wyvtest::SampleConnectionNode(db);
  std::string rowNode = R"(<wyvdemo rowno="1"><dbcon>1.2.3.4</dbcon></wyvdemo>)";
  std::string props = R"(<vxprops getfrom=" " setto=" "><skin>DarkBlue</skin></vxprops>)";
  std::string withProps = "<root>" + rowNode + node + props + "</root>";

  // Not allowed by the settings: the node is ignored and the file decides.
  EXPECT_THROW(Connect(lib, withProps), EVlxError);

  WriteSettings(lib, "<allowrequestconnection>true</allowrequestconnection>"
                     "<allowedhosts>127.0.0.1</allowedhosts>");
  auto ctx = Connect(lib, withProps);
  ASSERT_NE(ctx->connection, nullptr);
  pugi::xml_node root = ctx->XMLDoc->document_element();
  // The connection node and the properties are taken out; the data row stays.
  int left = 0;
  // Both elements were named "wyvdemo", so a count of one together with the rowno attribute shows
  // that the right one was removed. The connection node holds a coded password and must not stay
  // in a document that is worked on later.
  for (pugi::xml_node n : root.children("wyvdemo")) {
    EXPECT_TRUE(n.attribute("rowno"));
    ++left;
  }
  EXPECT_EQ(left, 1);
  EXPECT_FALSE(root.child("vxprops"));
  EXPECT_EQ(std::string(ctx->gf().LocalProps.child_value("skin")), "DarkBlue");
  ctx->CloseProject();

  // A request connection needs its properties in the request.
  try {
    Connect(lib, "<root>" + node + "</root>");
    FAIL() << "connected without vxprops";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Local properties node (vxprops) not specified in INPUT XML");
  }

  // A host that is not on the list is refused.
  WriteSettings(lib, "<allowrequestconnection>true</allowrequestconnection>"
                     "<allowedhosts>db.example</allowedhosts>");
  try {
    Connect(lib, withProps);
    FAIL() << "a host off the list was taken";
  } catch (const EVlxError& e) {
    EXPECT_STREQ(e.what(), "Connection to host 127.0.0.1 is not allowed");
  }
  // Host names compare without case, on the list and in the node.
  WriteSettings(lib, "<allowrequestconnection>true</allowrequestconnection>"
                     "<allowedhosts>db.example, LocalHost</allowedhosts>");
  std::string upper = withProps;
  upper.replace(upper.find("<dbcon>127.0.0.1:"), 17, "<dbcon>LOCALHOST:");
  auto mixed = Connect(lib, upper);
  ASSERT_NE(mixed->connection, nullptr);
  mixed->CloseProject();
}

// An entry has to match as a whole, so "db.example.org" is not covered by "db.example". Blanks
// around the asked name are dropped. The doubled comma at the end of the list makes empty entries,
// and these must not let an empty host name pass.
TEST(WyvServiceSettings, AllowedHostsCompareWithoutCase) {
  fs::path dir = fs::temp_directory_path() / ("wyv-session-hosts-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  WriteSettings(dir, "<allowedhosts>Db.Example, 127.0.0.1,,</allowedhosts>");
  TWyvServiceSettings s = TWyvServiceSettings::Load(dir.string());
  EXPECT_TRUE(s.HostAllowed("db.example"));
  EXPECT_TRUE(s.HostAllowed("DB.EXAMPLE"));
  EXPECT_TRUE(s.HostAllowed(" Db.Example "));
  EXPECT_TRUE(s.HostAllowed("127.0.0.1"));
  EXPECT_FALSE(s.HostAllowed("db.example.org"));
  EXPECT_FALSE(s.HostAllowed(""));
  fs::remove_all(dir);
}

// A request's "vxprops" naming the database user would choose the schemas
// every statement reads: taken only when the service settings allow it.
TEST_F(SessionPg, RequestSearchPathOnlyWhenAllowed) {
  const std::string root = "<root><vxprops getfrom=\" \" setto=\" \"><" + db.server.user +
                           ">sales</" + db.server.user + "></vxprops></root>";
  // Asks the server itself, over the connection of the context under test, so the answer is the
  // path in force there and not a value the context merely remembers.
  auto searchPath = [](TWyvCommonObj& c) {
    auto x = c.dbm->GetXDS();
    x->SqlText("show search_path");
    x->open();
    return x->fieldbyname("search_path").value;
  };
  auto ignored = Connect(lib, root);
  EXPECT_EQ(searchPath(*ignored).find("sales"), std::string::npos) << searchPath(*ignored);
  ignored->CloseProject();
  // The settings are read anew for each context: the one made before this line ignored the
  // element, the next one follows it, in the same process. The comma expected before "sales" means
  // that another schema still comes first, and "public" stays behind it.
  WriteSettings(lib, "<allowrequestsearchpath>true</allowrequestsearchpath>");
  auto taken = Connect(lib, root);
  EXPECT_NE(searchPath(*taken).find(", sales, public"), std::string::npos) << searchPath(*taken);
  taken->CloseProject();
}

// Both contexts connect with the password from vxapps.xml. The attribute of the request concerns
// only the dbpwd value that the manager keeps, which stays empty unless the setting allows it.
TEST_F(SessionPg, RequestDbPwdOnlyWhenAllowed) {
  const std::string root = R"(<root sessionid="SESS-DEMO-1" dbpwd="FromRequest"/>)";
  auto ignored = Connect(lib, root);
  EXPECT_EQ(ignored->dbm->dbpwd, "");
  ignored->CloseProject();
  WriteSettings(lib, "<allowrequestdbpwd>true</allowrequestdbpwd>");
  auto taken = Connect(lib, root);
  EXPECT_EQ(taken->dbm->dbpwd, "FromRequest");
  taken->CloseProject();
}

TEST_F(SessionPg, GlobalVarsAndRulesAreTakenOut) {
  // All of this happens while connecting; no session check is called. The time difference is kept
  // as the number 330, and the rules and messages stay readable from gf() after their nodes have
  // left the document. The "keep" element shows that globalvars is thinned out and not dropped as
  // a whole.
  auto ctx = Connect(lib,
                     "<root><globalvars><auth_path>/x</auth_path><timediff>330</timediff>"
                     "<keep>1</keep></globalvars><vxrules><r1/></vxrules>"
                     "<vxvalerrorcode><e1>m</e1></vxvalerrorcode><vlx_rconn><c/></vlx_rconn></root>");
  pugi::xml_node root = ctx->XMLDoc->document_element();
  EXPECT_FALSE(root.child("globalvars").child("auth_path"));
  EXPECT_FALSE(root.child("globalvars").child("timediff"));
  EXPECT_TRUE(root.child("globalvars").child("keep"));
  EXPECT_FALSE(root.child("vxrules"));
  EXPECT_FALSE(root.child("vxvalerrorcode"));
  EXPECT_FALSE(root.child("vlx_rconn"));
  TGeneralFunctions& g = ctx->gf();
  EXPECT_EQ(g.timezone_diff, 330);
  EXPECT_TRUE(g.VxRuleNode.child("r1"));
  EXPECT_EQ(std::string(g.VxValErrMsgs.child_value("e1")), "m");
  ctx->CloseProject();
}

TEST_F(SessionPg, CloseProjectWritesMaskedRows) {
  // The first pass asks for the request and answer texts in the call log, the second does not. The
  // request and response rows are expected in both passes; only the two text columns of vxmwslog
  // depend on the switches. Different sessions let the user name column be checked with two
  // values.
  for (bool save : {true, false}) {
    std::string sid = save ? "SESS-DEMO-1" : "SESS-ADMIN-1";
    std::string svc = std::string("Close ") + (save ? "saving" : "plain") + " " +
                      std::to_string(::getpid());
    auto ctx = std::make_unique<TWyvCommonObj>();
    ctx->LibraryFolder = lib.string();
    ctx->XMLDoc = Doc(R"(<root sessionid=")" + sid +
                      R"(" password="S3cret!" dbpwd="DbS3cret" token="T0ken" seed="Se3d"/>)");
    ctx->servicename = svc;
    ctx->CreateDbManager("wyvdemo");
    ctx->gf().MobileWSFlag = true;
    ctx->ConnectToDB("wyvdemo");
    ASSERT_EQ(ctx->ValidateSessionForMob(), save ? "done" : "done");
    ctx->saverequest = save ? "true" : "false";
    ctx->savereponce = save ? "true" : "";
    ctx->requeststring = R"({"getiview":{"s":"x","password":"S3cret!"}})";
    ctx->reponcestring = R"({"row":[],"token":"T0ken"})";
    ctx->structname = "custlist";
    // 300 characters go in and 199 are expected back from the row, so the text is cut before the
    // insert.
    ctx->serviceresult = std::string(300, 'e');
    ctx->restApiResponse = R"({"row":[]})";
    // The request's database times so far: the log rows' own statements add
    // to the first, the connect time stays.
    ctx->gf().dbtimetaken = 5000;
    ctx->gf().dbconnectiontime = 1234;
    ctx->CloseProject();
    EXPECT_EQ(ctx->close_err, "");
    EXPECT_EQ(ctx->dbm, nullptr);

    auto req = wyvtest::SampleRows(
        db, "select requestid, sessionid, requeststring from vxrequest where servicename = '" + svc + "'");
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0][1], sid);
    for (const char* secret : {"S3cret!", "DbS3cret", "T0ken", "Se3d"})
      EXPECT_EQ(req[0][2].find(secret), std::string::npos) << req[0][2];
    // Finding no secret would also be true of an empty text. The mask itself has to be there,
    // which shows that the document was stored with its values replaced.
    EXPECT_NE(req[0][2].find("****"), std::string::npos);
    auto resp = wyvtest::SampleRows(
        db, "select status, response, error from vxresponse where requestid = '" + req[0][0] + "'");
    ASSERT_EQ(resp.size(), 1u);
    EXPECT_EQ(resp[0][0], "success");
    // The response row takes its text from restApiResponse, while the call-log row takes
    // reponcestring. The two are set differently above, so a mix-up would show here as the token
    // element.
    EXPECT_EQ(resp[0][1], R"({"row":[]})");
    auto log = wyvtest::SampleRows(
        db, "select username, structname, serviceresult, requeststring, reponcestring, "
            "dbtimetaken, db_conntime from vxmwslog where servicename = '" + svc + "'");
    ASSERT_EQ(log.size(), 1u);
    const double dbtime = std::stod(log[0][5]);
    // The log rows' own statements run before the sum is stored, so an exact value cannot be
    // expected. The sum may not fall below the 5000 set above, and the wide upper bound only
    // catches a nonsensical figure.
    EXPECT_GE(dbtime, 5000.0);
    EXPECT_LT(dbtime, 5000.0 + 60000.0);
    EXPECT_EQ(std::stod(log[0][6]), 1234.0) << log[0][6];
    EXPECT_EQ(log[0][0], save ? "demo" : "admin");
    EXPECT_EQ(log[0][1], "custlist");
    EXPECT_EQ(log[0][2], std::string(199, 'e'));
    if (save) {
      EXPECT_EQ(log[0][3].find("S3cret!"), std::string::npos);
      EXPECT_NE(log[0][3].find("getiview"), std::string::npos);
      EXPECT_EQ(log[0][4].find("T0ken"), std::string::npos);
    } else {
      EXPECT_EQ(log[0][3], "<null>");
      EXPECT_EQ(log[0][4], "<null>");
    }
  }
}

// The response row goes with the call-log row, each its own transaction:
// a response row that fails leaves the call-log row written and the answer
// standing.
TEST_F(SessionPg, AFailingResponseRowLeavesTheCallLogRow) {
  const std::string svc = "Response failing " + std::to_string(::getpid());
  auto ctx = Connect(lib, R"(<root sessionid="SESS-DEMO-1"/>)");
  ctx->servicename = svc;
  ASSERT_EQ(ctx->ValidateSessionForMob(), "done");
  // The service name was changed after Connect, so the request row still has the old one and only
  // the call-log row can be found by svc. The response row is found by this text, which therefore
  // has to be unique to the run.
  const std::string answer = "kept " + std::to_string(::getpid());
  ctx->restApiResponse = answer;
  // The length is given because the constructor from a plain C string would stop at the NUL and
  // store "bad", a harmless text. The 9 bytes are 3, the NUL and 5.
  ctx->restApiError = std::string("bad\0error", 9);  // a NUL is never stored: the insert fails
  ctx->CloseProject();
  // A lost response row is not reported here, unlike a lost call-log row, which the next test
  // expects in close_err.
  EXPECT_EQ(ctx->close_err, "");
  EXPECT_EQ(wyvtest::SampleRows(db, "select count(*) from vxmwslog where servicename = '" + svc + "'")[0][0],
            "1");
  EXPECT_EQ(wyvtest::SampleRows(db, "select count(*) from vxresponse where response = '" + answer + "'")[0][0],
            "0");
}

TEST_F(SessionPg, FailingCallLogGoesToCloseErr) {
  const std::string svc = "Close failing " + std::to_string(::getpid());
  auto ctx = Connect(lib, R"(<root sessionid="SESS-DEMO-1"/>)");
  ctx->servicename = svc;
  ASSERT_EQ(ctx->ValidateSessionForMob(), "done");
  // The 8 bytes are 3, the NUL and 4. structname goes into the call-log row and not into the
  // response row, so just the later of the two inserts fails.
  ctx->structname = std::string("bad\0name", 8);  // a NUL is never stored: the insert fails
  const std::string answer = "kept " + std::to_string(::getpid());
  ctx->restApiResponse = answer;
  ctx->CloseProject();  // must not raise
  EXPECT_NE(ctx->close_err, "");
  EXPECT_EQ(ctx->dbm, nullptr);  // freed all the same
  EXPECT_EQ(ctx->VxProvider, nullptr);
  EXPECT_EQ(ctx->connection, nullptr);
  // The response row went before the failing call-log row.
  auto rows = wyvtest::SampleRows(
      db, "select q.sessionid from vxrequest q join vxresponse r on r.requestid = q.requestid "
          "where r.response = '" + answer + "'");
  // The join goes through requestid, so it also proves that the response row is tied to the
  // request row of this very session.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "SESS-DEMO-1");
  EXPECT_EQ(wyvtest::SampleRows(db, "select count(*) from vxmwslog where servicename = '" + svc + "'")[0][0],
            "0");
}

TEST_F(SessionPg, KeptTraceLinesGoToTheErrorLog) {
  auto ctx = Connect(lib, R"(<root sessionid="SESS-DEMO-1"/>)");
  ASSERT_EQ(ctx->ValidateSessionForMob(), "done");
  TDoDebug& dbg = ctx->gf().DoDebug;
  // The switch has to be on before the lines are given: Msg drops a line when writelog is off, as
  // the second half of the test shows. Kept lines reach the file when the project closes, in a
  // folder named after the user, and secrets in them are masked.
  dbg.writelog = true;
  dbg.Msg("first kept line");
  dbg.Msg(R"(login with password="S3cret!" failed)");
  ctx->CloseProject();
  EXPECT_EQ(ctx->close_err, "");
  fs::path folder = lib / "Errorslog" / "demo";
  ASSERT_TRUE(fs::is_directory(folder));
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().substr(0, 2), "E_");
  std::string text = wyvtest::ReadWholeFile(files[0]);
  EXPECT_NE(text.find("first kept line\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("login with password="), std::string::npos) << text;
  EXPECT_EQ(text.find("S3cret!"), std::string::npos) << text;

  // Nothing kept: no error log.
  auto quiet = Connect(lib, R"(<root sessionid="SESS-ADMIN-1"/>)");
  ASSERT_EQ(quiet->ValidateSessionForMob(), "done");
  quiet->gf().DoDebug.Msg("dropped: writelog is off");
  quiet->CloseProject();
  EXPECT_FALSE(fs::exists(lib / "Errorslog" / "admin"));
}

namespace {

// The trace files below lib's MobileLog, as paths relative to it.
std::vector<std::string> TraceFiles(const fs::path& lib) {
  // A missing MobileLog folder is an expected outcome here, since a refused call must not create
  // one, and the directory iterator would throw on it. So it counts as no files. In the relative
  // paths the part before the file name is the user's folder.
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::is_directory(lib / "MobileLog", ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(lib / "MobileLog"))
    if (e.is_regular_file() && e.path().filename().string().rfind("M_", 0) == 0)
      out.push_back(fs::relative(e.path(), lib / "MobileLog").string());
  return out;
}

}  // namespace

// A request's "trace" (and "tracesql") counts only where the operator
// allows it. The lines are held until the caller is accepted and go to a
// file named after the user the check accepted, whatever "username" the
// request sent; a refused call writes nothing. A trace stops at its size.
TEST_F(SessionPg, TraceIsTheOperatorsChoiceAndNamedAfterTheAcceptedUser) {
  // By default a request cannot switch the trace on.
  {
    auto ctx = Connect(lib, R"(<root sessionid="SESS-DEMO-1" tracesql="true"/>)");
    ctx->tfile = "true";
    // tfile carries the request's wish and CreateLogFile decides on it, so tfile has to be set
    // first. Without the setting the trace stays inactive and the later Msg call goes nowhere.
    ctx->CreateLogFile();
    EXPECT_FALSE(ctx->gf().DoDebug.Active());
    EXPECT_FALSE(ctx->gf().trace_servicesql);
    ASSERT_EQ(ctx->ValidateSessionForMob(), "done");
    ctx->gf().DoDebug.Msg("not traced");
    ctx->CloseProject();
    EXPECT_TRUE(TraceFiles(lib).empty());
  }
  WriteSettings(lib, "<allowrequesttrace>true</allowrequesttrace>");
  // Runs one whole call with a line on either side of the check. The tag in both lines lets calls
  // that end in different files be told apart once the files are read as one text.
  auto traced = [&](const std::string& xml, const std::string& line) {
    auto ctx = Connect(lib, xml);
    ctx->tfile = "true";
    ctx->CreateLogFile();
    EXPECT_TRUE(ctx->gf().DoDebug.Active());
    ctx->gf().DoDebug.Msg("before the check " + line);
    std::string answer = ctx->ValidateSessionForMob();
    ctx->gf().DoDebug.Msg("after the check " + line);
    ctx->CloseProject();
    return answer;
  };
  // Refused: nothing at all, under no name.
  EXPECT_EQ(traced(R"(<root sessionid="SESS-OLD-9" username="victim_admin"/>)", "refused").rfind("{\"error\":", 0), 0u);
  EXPECT_TRUE(TraceFiles(lib).empty());
  // A session: the session row's user names the folder.
  ASSERT_EQ(traced(R"(<root sessionid="SESS-DEMO-1" username="victim_admin" tracesql="true"/>)", "session"), "done");
  // A password login: the user as stored, whatever the case sent.
  const std::string pwd = wyv::MD5Hex("s33d" + wyv::MD5Hex("demo123"));
  ASSERT_EQ(traced(R"(<root username="DEMO" password=")" + pwd + R"(" seed="s33d"/>)", "password"), "done");
  std::vector<std::string> files = TraceFiles(lib);
  // One file each for the session and the password login; the refused call before them adds none.
  // The folder may be listed in either order, so the checks below look for each pair of lines by
  // its tag and not by its place in the joined text.
  ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files);
  for (const std::string& f : files) EXPECT_EQ(fs::path(f).parent_path().string(), "demo") << f;
  EXPECT_FALSE(fs::exists(lib / "MobileLog" / "victim_admin"));
  std::string text;
  for (const std::string& f : files) text += wyvtest::ReadWholeFile(lib / "MobileLog" / f);
  // The first line names the binary that answered, with its version line;
  // the held lines come first, in order, then the rest.
  EXPECT_EQ(text.rfind(TGeneralFunctions::GetRealExeName() + " [Compiled on ", 0), 0u) << text;
  for (const char* kind : {"session", "password"}) {
    auto before = text.find(std::string("before the check ") + kind + "\r\n");
    auto after = text.find(std::string("after the check ") + kind + "\r\n");
    EXPECT_NE(before, std::string::npos) << kind;
    EXPECT_NE(after, std::string::npos) << kind;
    EXPECT_LT(before, after) << kind;
  }
  EXPECT_EQ(text.find("refused"), std::string::npos);
  {
    auto ctx = Connect(lib, R"(<root sessionid="SESS-DEMO-1" tracesql="true"/>)");
    // The SQL switch comes from the document while connecting, so it is already on here although
    // tfile and CreateLogFile were not used.
    EXPECT_TRUE(ctx->gf().trace_servicesql);
    ctx->CloseProject();
  }
  // A published-API key: the user it resolved.
  {
    auto ctx = std::make_unique<TWyvCommonObj>();
    ctx->LibraryFolder = lib.string();
    ctx->XMLDoc = Doc(R"(<root username="victim_admin"/>)");
    ctx->isVorlixPublishedAPI = true;
    ctx->CreateDbManager("wyvdemo");
    ctx->ConnectToDB("wyvdemo");
    ctx->tfile = "true";
    ctx->CreateLogFile();
    ctx->gf().DoDebug.Msg("published");
    ASSERT_EQ(ctx->ValidateAppUser(wyv::EncryptPwd("demo")), "done");
    ctx->CloseProject();
    EXPECT_EQ(TraceFiles(lib).size(), 3u);
    EXPECT_FALSE(fs::exists(lib / "MobileLog" / "victim_admin"));
  }

  // At its size the trace stops with a last line saying so, and from then
  // on it is no longer active.
  fs::remove_all(lib / "MobileLog");
  WriteSettings(lib, "<allowrequesttrace>true</allowrequesttrace><maxtracebytes>2000</maxtracebytes>");
  auto ctx = Connect(lib, R"(<root sessionid="SESS-DEMO-1"/>)");
  ctx->tfile = "true";
  ctx->CreateLogFile();
  ASSERT_EQ(ctx->ValidateSessionForMob(), "done");
  TDoDebug& dbg = ctx->gf().DoDebug;
  int lines = 0;
  // Each line takes 100 bytes in the file, 98 characters and the line end. The loop ends when the
  // trace switches itself off; the limit of 1000 lines turns a trace that does not stop into a
  // failed test instead of an endless loop.
  for (; dbg.Active() && lines < 1000; ++lines) dbg.Msg(std::string(98, 'x'));
  EXPECT_LT(lines, 1000);
  dbg.Msg("past the size");
  ctx->CloseProject();
  files = TraceFiles(lib);
  ASSERT_EQ(files.size(), 1u);
  text = wyvtest::ReadWholeFile(lib / "MobileLog" / files[0]);
  const std::string last = "\r\nTrace stopped at ";
  const auto at = text.rfind(last);
  ASSERT_NE(at, std::string::npos) << text;
  // The found position is that of the line end before the notice, so two more is the offset of the
  // notice itself and equals the bytes written before it. This is the number the notice has to
  // give.
  const std::string bytes = std::to_string(at + 2);
  EXPECT_EQ(text.substr(at + 2), "Trace stopped at " + bytes + " bytes (maxtracebytes)\r\n");
  EXPECT_LE(at + 2, 2000u);
  // The trace may stop early only when the next line would not fit. With 100-byte lines the notice
  // therefore starts above 1900 and at most at 2000.
  EXPECT_GT(at + 2 + 100, 2000u);
  EXPECT_EQ(text.find("past the size"), std::string::npos);
}

TEST_F(SessionPg, FiftyContextsOnFiftyThreads) {
  const int n = 50;
  const std::string tag = "Thread" + std::to_string(::getpid()) + "-";
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    // The index is captured by value, as the loop goes on changing it. Everything else may be
    // captured by reference because the threads are joined before those variables end. Exceptions
    // are caught inside the thread, since one that left it would end the whole test program.
    threads.emplace_back([&, i] {
      try {
        auto ctx = std::make_unique<TWyvCommonObj>();
        ctx->LibraryFolder = lib.string();
        ctx->XMLDoc = Doc(R"(<root sessionid="SESS-DEMO-1" password="pw)" + std::to_string(i) +
                          R"("/>)");
        ctx->servicename = tag + std::to_string(i);
        ctx->CreateDbManager("wyvdemo");
        ctx->gf().MobileWSFlag = true;
        ctx->ConnectToDB("wyvdemo");
        ctx->structname = tag + std::to_string(i);
        ctx->restApiResponse = "answer " + std::to_string(i);
        ctx->CloseProject();
        if (!ctx->close_err.empty()) ++failures;
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // Unlike in the tests that rename the service after connecting, the name is set before it here,
  // so request and call-log rows both have it. The response is joined by requestid. If contexts
  // shared any of this state, some name would come back with the answer of another thread.
  auto rows = wyvtest::SampleRows(
      db, "select q.servicename, r.response, l.structname from vxrequest q "
          "join vxresponse r on r.requestid = q.requestid "
          "join vxmwslog l on l.servicename = q.servicename "
          "where q.servicename like '" + tag + "%' order by q.servicename");
  // Fewer rows mean that a log row was lost; more mean that one was written twice, since the joins
  // would multiply it. The number is then taken from each name, so the text order of the names (10
  // before 2) does not matter.
  ASSERT_EQ(rows.size(), static_cast<size_t>(n));
  for (const auto& r : rows) {
    std::string i = r[0].substr(tag.size());
    EXPECT_EQ(r[1], "answer " + i);
    EXPECT_EQ(r[2], tag + i);
  }
}

TEST(SessionMy, SessionCheckAndRowsOnMariaDb) {
  WYV_REQUIRE_MY(my);
  auto db = wyvtest::LoadSampleMy(my, "session");
  fs::path lib = LibFolder(db, "mariadb");
  std::string svc = "Maria " + std::to_string(::getpid());
  {
    auto ctx = std::make_unique<TWyvCommonObj>();
    ctx->LibraryFolder = lib.string();
    ctx->XMLDoc = Doc(R"(<root sessionid="SESS-DEMO-1" password="S3cret!"/>)");
    ctx->servicename = svc;
    ctx->CreateDbManager("wyvdemo");
    ctx->gf().MobileWSFlag = true;
    ctx->gf().ConnectRestDll = true;
    ctx->ConnectToDB("wyvdemo");
    EXPECT_EQ(ctx->ValidateSessionForMob(), "done");
    EXPECT_EQ(ctx->gf().userroles, "sales,viewer");
    // A second check on the same context runs the group query in the MariaDB dialect too. Its
    // refusal does not undo the request: the rows of closing are still expected below.
    EXPECT_EQ(ctx->ValidateAppUser(wyv::EncryptPwd("nogroup")),
              "User roles are either expired or not assigned for the user nogroup.");
    ctx->restApiResponse = "maria answer";
    ctx->CloseProject();
    EXPECT_EQ(ctx->close_err, "");
  }
  auto rows = wyvtest::SampleRows(
      db, "select r.response, q.requeststring from vxrequest q join vxresponse r on r.requestid = "
          "q.requestid where q.servicename = '" + svc + "'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "maria answer");
  EXPECT_EQ(rows[0][1].find("S3cret!"), std::string::npos);
  EXPECT_EQ(wyvtest::SampleRows(db, "select count(*) from vxmwslog where servicename = '" + svc + "'")[0][0], "1");
  std::error_code ec;
  fs::remove_all(lib, ec);
}

// An operation that opened a transaction and then failed leaves it open (on
// PostgreSQL aborted); closing rolls it back, so the log rows of the call
// are written and stay.
TEST(SessionClose, LogRowsSurviveAFailedStatementInAnOpenTransaction) {
  for (const char* engine : {"pg", "my"}) {
    SCOPED_TRACE(engine);
    wyvtest::SampleDb db;
    if (std::string(engine) == "pg") {
      WYV_REQUIRE_PG(pg);
      db = wyvtest::LoadSamplePg(pg, "session");
    } else {
      WYV_REQUIRE_MY(my);
      db = wyvtest::LoadSampleMy(my, "session");
    }
    fs::path lib = LibFolder(db, std::string("open-transaction-") + engine);
    const std::string svc = std::string("Open transaction ") + engine + " " + std::to_string(::getpid());
    const std::string answer = "answer of " + svc;
    {
      auto ctx = Connect(lib, R"(<root sessionid="SESS-DEMO-1"/>)");
      ctx->servicename = svc;
      ASSERT_EQ(ctx->ValidateSessionForMob(), "done");
      // The transaction is opened on the context's own connection, by its name, because the
      // statements of closing run there and would meet the leftover state. On another connection
      // the test would prove nothing.
      ctx->dbm->StartTransaction(ctx->connection->ConnectionName);
      auto x = ctx->dbm->GetXDS();
      x->SqlText("insert into no_such_table (a) values (1)");
      EXPECT_ANY_THROW(x->execsql());
      // The dataset came from the manager, which CloseProject frees, so it is released first.
      x.reset();
      ctx->restApiResponse = answer;
      ctx->CloseProject();
      EXPECT_EQ(ctx->close_err, "");
    }
    // The counts are read after the context is gone, so they find only rows that were committed
    // and not rows visible merely inside its own transaction.
    EXPECT_EQ(wyvtest::SampleRows(db, "select count(*) from vxresponse where response = '" + answer + "'")[0][0],
              "1");
    EXPECT_EQ(wyvtest::SampleRows(db, "select count(*) from vxmwslog where servicename = '" + svc + "'")[0][0],
              "1");
    std::error_code ec;
    fs::remove_all(lib, ec);
  }
}

TEST_F(SessionPg, NotedRequestGoesIntoItsRow) {
  const std::string svc = "Noted " + std::to_string(::getpid());
  std::string type;
  GetAPILogHandler().PrepareServerResponse(type);
  EXPECT_EQ(type, "application/json");
  wyv::TAPIRequestInfo info;
  info.Method = "POST";
  info.PathInfo = "/datasnap/rest/TWyvIViewREST/GetIView";
  info.RemoteAddr = "10.1.2.3";
  // The connection node a request may carry holds the coded database
  // password, also with the escaped slash some clients write.
  info.Content = R"({"getiview":{"username":"demo","password":"Pa55word","vlxapp":"wyvdemo",)"
                 R"("wyvdemo":"<wyvdemo><pwd>0007017101760167</pwd><dbpwd>Db5ecret<\/dbpwd></wyvdemo>"}})";
  // LogRequest hands the record back to the caller and the context gets it by move. The masking
  // has already to cope with the connection node as a string inside JSON, where the closing tag
  // may read "<\/dbpwd>".
  wyv::TAPIRequestRecord record = GetAPILogHandler().LogRequest(info);
  EXPECT_TRUE(record.noted);
  auto ctx = Connect(lib, R"(<root sessionid="SESS-DEMO-1"/>)", "wyvdemo", std::move(record));
  ctx->servicename = svc;
  ctx->CloseProject();
  // The record came with the context when it was made, so the row has it
  // even though the service name changed later only for the call log.
  auto rows = wyvtest::SampleRows(
      db, "select method, url, remoteaddr, requeststring from vxrequest where requestid in "
          "(select requestid from vxresponse) and remoteaddr = '10.1.2.3' and url like '%GetIView'");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back()[0], "POST");
  EXPECT_EQ(rows.back()[2], "10.1.2.3");
  for (const char* secret : {"Pa55word", "0007017101760167", "Db5ecret"})
    EXPECT_EQ(rows.back()[3].find(secret), std::string::npos) << rows.back()[3];
  EXPECT_NE(rows.back()[3].find("getiview"), std::string::npos);

  // A request noted on this thread and never handed to a context (a static
  // file, a refused call) reaches no later context: one made without a
  // record writes only what it knows itself.
  info.PathInfo = "/datasnap/rest/TWyvIViewREST/Orphan";
  info.Content = R"({"orphan":{"secretbody":1}})";
  (void)GetAPILogHandler().LogRequest(info);
  const std::string bare = "Bare " + std::to_string(::getpid());
  // The service name is passed to Connect here, so that the request row itself has it and can be
  // found by it. The test above changed the name afterwards and has to look for its row by address
  // and URL.
  auto next = Connect(lib, R"(<root sessionid="SESS-DEMO-1"/>)", "wyvdemo", {}, bare);
  next->CloseProject();
  auto own = wyvtest::SampleRows(
      db, "select coalesce(url, ''), coalesce(remoteaddr, ''), requeststring, sessionid from vxrequest "
          "where servicename = '" + bare + "'");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0][0], "");
  EXPECT_EQ(own[0][1], "");
  EXPECT_EQ(own[0][2].find("orphan"), std::string::npos) << own[0][2];
  // The row's own document, its session id (a bearer credential) masked;
  // the row still names the session in its column.
  EXPECT_EQ(own[0][2], R"(<root sessionid="****"/>)");
  EXPECT_EQ(own[0][3], "SESS-DEMO-1");
}

TEST_F(SessionPg, NoFormOfASecretReachesTheRequestRow) {
  const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(std::rand());
  // Beside every form, a secret written inside a key's name: masking by key
  // leaves names as they are, the row's text masking finds it.
  std::vector<wyvtest::SecretForm> forms(std::begin(wyvtest::kSecretForms), std::end(wyvtest::kSecretForms));
  forms.push_back({R"({"getiview":{"note password=S3CR3T90":"1"}})", "S3CR3T90"});
  int i = 0;
  for (const auto& f : forms) {
    wyv::TAPIRequestInfo info;
    info.Method = "POST";
    info.PathInfo = "/datasnap/rest/TWyvIViewREST/GetIView";
    // The counter starts at 1 and goes into the URL column with the tag, which is how a row is
    // matched to its form later.
    info.Query = "form=" + tag + "-" + std::to_string(++i);
    info.Content = f.text;
    auto ctx = Connect(lib, R"(<root sessionid="SESS-DEMO-1"/>)", "wyvdemo", GetAPILogHandler().LogRequest(info));
    ctx->CloseProject();
  }
  auto rows = wyvtest::SampleRows(db, "select url, requeststring from vxrequest where url like '%form=" + tag + "-%'");
  ASSERT_EQ(rows.size(), forms.size());
  for (const auto& row : rows) {
    // The number behind the last hyphen leads back to the form: a URL ending in "-3" belongs to
    // forms[2]. This is needed because the query has no order. The row count was checked first, so
    // a form whose row was lost cannot pass unnoticed.
    const auto& f = forms[std::stoul(row[0].substr(row[0].rfind('-') + 1)) - 1];
    EXPECT_EQ(row[1].find(f.secret), std::string::npos) << f.text << " -> " << row[1];
  }
}

TEST(APILogRecord, KeepsTheMaskedHeadOfALargeBody) {
  wyv::TAPIRequestInfo info;
  info.Method = "POST";
  // A secret first, then far more than the record keeps, with a two-byte
  // character across the cut.
  info.Content = R"({"getiview":{"password":"Pa55word","p":")";
  // The filler brings the body to one byte short of kLoggedBodyBytes. The first byte of the
  // two-byte character is then the last one inside the limit and the second falls outside, so a
  // cut by plain byte count would split it.
  info.Content += std::string(wyv::kLoggedBodyBytes - info.Content.size() - 1, 'x') + "\xc3\xa9";
  info.Content += std::string(1 << 20, 'y') + "\"}}";
  wyv::TAPIRequestRecord rec = GetAPILogHandler().LogRequest(info);
  ASSERT_TRUE(rec.noted);
  EXPECT_EQ(rec.requeststring.find("Pa55word"), std::string::npos);
  EXPECT_NE(rec.requeststring.find("getiview"), std::string::npos);
  EXPECT_LE(rec.requeststring.size(), wyv::kLoggedBodyBytes);
  // No "y" occurs in the part that may be kept, so finding one would mean that text from beyond
  // the cut got in.
  EXPECT_EQ(rec.requeststring.find('y'), std::string::npos);
  EXPECT_NE(static_cast<unsigned char>(rec.requeststring.back()), 0xc3u);  // never half a character
}

// What a log row keeps of an answer: the whole answer masked up to the
// limit; past it the masked head cut on a character boundary (a secret cut
// at the end stays hidden) and the marker with the whole size.
TEST(APILogAnswer, LargeAnswersAreKeptCutWithTheirSize) {
  const std::string marker = " \xE2\x80\xA6 [cut: ";
  // A total of 0 means that the answer given is the whole one and its own size counts; otherwise
  // total is the real size of an answer of which only the head is passed. In "abcd\xc3\xa9" "fg"
  // the literal is split because "f" would be read as a further hex digit. Its 8 bytes cut at 5
  // would split the character, so 4 remain.
  struct Case {
    std::string answer;
    std::size_t total, limit;
    std::string want;
  } cases[] = {
      {R"({"row":[],"token":"T0ken"})", 0, 100, R"({"row":[],"token":"****"})"},
      {"abcdef", 0, 6, "abcdef"},
      {"abcdefg", 0, 6, "abcdef" + marker + "7 bytes in all]"},
      {"abcd\xc3\xa9" "fg", 0, 5, "abcd" + marker + "8 bytes in all]"},  // never half a character
      {"abcdef", 5000, 10, "abcdef" + marker + "5000 bytes in all]"},     // a head kept by the operation
      {R"({"x":"y","password":"S3cretS3cret"})", 0, 30, std::string(R"({"x":"y","password":"****)") + marker + "35 bytes in all]"},
  };
  // In the last case the first 30 of 35 bytes end nine characters into the password, with no
  // closing quote. The value is masked all the same, so a cut cannot expose the beginning of a
  // secret.
  for (const Case& c : cases) EXPECT_EQ(wyv::LoggedAnswerText(c.answer, c.total, c.limit), c.want) << c.answer;
  // The head alone is cut on a character boundary but gets no marker, so an operation can keep it
  // and pass the full size separately.
  EXPECT_EQ(wyv::LoggedAnswerHead("abcdef", 10), "abcdef");
  EXPECT_EQ(wyv::LoggedAnswerHead("abcd\xc3\xa9" "fg", 5), "abcd");
}

TEST(WyvServiceSettings, AnswerSizesAreWholeNumbersOfBytes) {
  fs::path dir = fs::temp_directory_path() / ("wyv-session-sizes-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  WriteSettings(dir, "");
  TWyvServiceSettings d = TWyvServiceSettings::Load(dir.string());
  // An empty settings element gives the defaults: 256 << 20 is 268435456 bytes for an answer and 1
  // << 20 is 1048576 for its logged part.
  EXPECT_EQ(d.MaxAnswerBytes, std::size_t(256) << 20);
  EXPECT_EQ(d.MaxLoggedAnswerBytes, std::size_t(1) << 20);
  WriteSettings(dir, "<maxanswerbytes> 5000 </maxanswerbytes><maxloggedanswerbytes>70</maxloggedanswerbytes>");
  TWyvServiceSettings s = TWyvServiceSettings::Load(dir.string());
  EXPECT_EQ(s.MaxAnswerBytes, 5000u);
  EXPECT_EQ(s.MaxLoggedAnswerBytes, 70u);
  // "1e6" has to be refused as a whole; a reader that stopped at the first non-digit would take it
  // as a limit of 1 byte. Zero and negative numbers raise as well, and the message starts the same
  // for both settings.
  for (const char* bad : {"<maxanswerbytes>1e6</maxanswerbytes>", "<maxanswerbytes>0</maxanswerbytes>",
                          "<maxloggedanswerbytes>-1</maxloggedanswerbytes>"}) {
    WriteSettings(dir, bad);
    try {
      TWyvServiceSettings::Load(dir.string());
      ADD_FAILURE() << bad;
    } catch (const EVlxError& e) {
      EXPECT_NE(std::string(e.what()).find("Service setting max"), std::string::npos) << e.what();
    }
  }
  fs::remove_all(dir);
}

// A switch is on for "true", "t", "yes" (any case) and "1", blanks around
// them aside; every other text leaves it off.
TEST(WyvServiceSettings, SwitchesReadTheirSpellings) {
  fs::path dir = fs::temp_directory_path() / ("wyv-session-flags-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::pair<const char*, bool> cases[] = {
      {"true", true}, {" TRUE ", true}, {"T", true},   {"Yes", true},  {"\n1\t", true},
      {"", false},    {"tru", false},   {"no", false}, {"2", false},   {"yes please", false},
      {"false", false}, {"trues", false}};
  for (const auto& [text, on] : cases) {
    // Two switches get the same text, so both are held to the same spellings. "trues" and "yes
    // please" show that the whole text is compared and not only its beginning.
    WriteSettings(dir, std::string("<allowrequesttrace>") + text + "</allowrequesttrace><allowrequestredis>" +
                           text + "</allowrequestredis>");
    const TWyvServiceSettings s = TWyvServiceSettings::Load(dir.string());
    EXPECT_EQ(s.AllowRequestTrace, on) << "'" << text << "'";
    EXPECT_EQ(s.AllowRequestRedis, on) << "'" << text << "'";
  }
  fs::remove_all(dir);
}

// An answer above the setting reaches both log rows cut, its secrets
// hidden; one below it reaches them whole.
TEST_F(SessionPg, LogRowsKeepAtMostTheLoggedAnswerBytes) {
  WriteSettings(lib, "<maxloggedanswerbytes>40</maxloggedanswerbytes>");
  const std::string svc = "Close cut " + std::to_string(::getpid());
  auto ctx = std::make_unique<TWyvCommonObj>();
  ctx->LibraryFolder = lib.string();
  ctx->XMLDoc = Doc(R"(<root sessionid="SESS-DEMO-1"/>)");
  ctx->servicename = svc;
  ctx->CreateDbManager("wyvdemo");
  ctx->gf().MobileWSFlag = true;
  ctx->ConnectToDB("wyvdemo");
  ASSERT_EQ(ctx->ValidateSessionForMob(), "done");
  ctx->saverequest = "true";
  ctx->savereponce = "true";
  ctx->requeststring = R"({"getiview":{"s":"x"}})";
  const std::string answer = R"({"row":[{"rowno":"1","token":"T0ken-far-too-long-to-fit"}]})";
  // This stands in for an operation that keeps just the head of its answer. The context is told
  // the real size in the two Bytes fields, because the kept 40 bytes no longer show it.
  ctx->reponcestring = wyv::LoggedAnswerHead(answer, 40);
  ctx->reponcestringBytes = answer.size();
  ctx->restApiResponse = ctx->reponcestring;
  ctx->restApiResponseBytes = answer.size();
  ctx->CloseProject();
  EXPECT_EQ(ctx->close_err, "");
  // The 40 bytes end ten characters into the token, which is masked although its closing quote is
  // gone. The marker gives the size of the whole answer, 59 bytes, and not the 40 that were kept.
  const std::string want = std::string(R"({"row":[{"rowno":"1","token":"****)") + " \xE2\x80\xA6 [cut: " +
                           std::to_string(answer.size()) + " bytes in all]";
  auto resp = wyvtest::SampleRows(db, "select r.response from vxresponse r join vxrequest q on q.requestid = r.requestid "
                                      "where q.servicename = '" + svc + "'");
  ASSERT_EQ(resp.size(), 1u);
  EXPECT_EQ(resp[0][0], want);
  auto log = wyvtest::SampleRows(db, "select reponcestring from vxmwslog where servicename = '" + svc + "'");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0][0], want);
  WriteSettings(lib, "");
}

TEST_F(SessionPg, RedisRecordsTheSessionUserWhenAllowed) {
  WYV_REQUIRE_REDIS(redis);
  const std::string sid = "SESS-DEMO-1";
  std::string root = "<root sessionid=\"" + sid + "\" redisserver=\"" + redis.host +
                     "\" redisportno=\"" + std::to_string(redis.port) + "\" redispwd=\"" +
                     redis.password + "\"/>";
  // The test has its own Redis connection, so it can put another user under the session id
  // beforehand and look at the key afterwards, independently of the contexts.
  wyv::TRedisClient client(redis.host, redis.port);
  client.Auth(redis.password);
  client.Set(sid, "intruder");

  // Without the setting the request's Redis keys are ignored.
  auto quiet = Connect(lib, root);
  EXPECT_EQ(quiet->ValidateSessionForMob(), "done");
  // The value is unchanged, so the check neither followed the foreign entry nor replaced it with
  // the session's user.
  EXPECT_EQ(client.Get(sid).value_or(""), "intruder");
  quiet->CloseProject();

  WriteSettings(lib, "<allowrequestredis>true</allowrequestredis><allowedhosts>" + redis.host +
                         "</allowedhosts>");
  auto held = Connect(lib, root);
  EXPECT_EQ(held->ValidateSessionForMob(),
            R"({"error":"Disconnected because you have logged into another session."})");
  held->CloseProject();

  client.Set(sid, "demo");
  auto mine = Connect(lib, root);
  EXPECT_EQ(mine->ValidateSessionForMob(), "done");
  EXPECT_EQ(client.Get(sid).value_or(""), "demo");
  std::int64_t ttl = client.Ttl(sid);
  // The accepted check leaves the key with a lifetime of at most 1200 seconds, and the lower bound
  // allows a slow run 100 of them. Redis reports -1 for a key without expiry, which would fail
  // here.
  EXPECT_GT(ttl, 1100);
  EXPECT_LE(ttl, 1200);
  mine->CloseProject();
  client.DeleteKeys(sid);
}

TEST_F(SessionPg, AesStoredPasswordNeedsTheKeySetting) {
  const std::string user = "aes" + std::to_string(::getpid());
  const std::string key = "0123456789abcdef";
  // The password is stored encrypted and not as an MD5 digest. The client still sends MD5(seed +
  // MD5(password)), so the check can form the same value only after decrypting the stored text.
  // Without the key it answers as for a wrong password.
  wyvtest::SampleRows(db, "insert into vxusers (username, password, actflag) values ('" + user +
                              "', '" + wyv::EncryptText("aes123", key) + "', 'T')");
  wyvtest::SampleRows(db, "insert into vxuserlevelgroups (username, usergroup) values ('" + user +
                              "', 'sales')");
  std::string root = "<root username=\"" + user + "\" password=\"" +
                     wyv::MD5Hex("s1" + wyv::MD5Hex("aes123")) + "\" seed=\"s1\"/>";
  auto without = Connect(lib, root);
  EXPECT_EQ(without->ValidateSessionForMob(), R"({"error":"Invalid username or password."})");
  without->CloseProject();
  WriteSettings(lib, "<aeskey>" + key + "</aeskey>");
  auto with = Connect(lib, root);
  // The session's own AES routines use the same setting.
  EXPECT_EQ(with->gf().AESKeyText, key);
  EXPECT_EQ(with->gf().DecryptStr(wyv::EncryptText("field value", key)), "field value");
  EXPECT_EQ(with->ValidateSessionForMob(), "done");
  EXPECT_EQ(with->gf().userroles, "sales,viewer");
  with->CloseProject();
}

TEST_F(SessionPg, FallbackDatabasePasswordComesOnlyFromTheSettings) {
  // A connection with neither a coded password nor a password file.
  std::string node = wyvtest::SampleConnectionNode(db);
  std::size_t from = node.find("<pwd>"), to = node.find("</pwd>");
  // The range runs from "<pwd>" up to but not including "</pwd>", so writing "<pwd>" back leaves
  // an empty element and drops the coded password between the tags.
  node.replace(from, to - from, "<pwd>");
  std::ofstream(lib / "vxapps.xml", std::ios::binary) << "<connections>" << node << "</connections>";
  fs::remove(lib / (db.server.user + ".pwd"));

  try {
    Connect(lib, "<root/>");
    FAIL() << "connected with a built-in fallback password";
  } catch (const EVlxError& e) {
    // This text comes from the PostgreSQL client library when the server asks for a password and
    // none was given. It shows that the server was reached and that no password was tried, which a
    // failed login with a wrong one would not show.
    EXPECT_NE(std::string(e.what()).find("fe_sendauth: no password supplied"), std::string::npos) << e.what();
  }

  // With the real password as the fallback, the same connection file now works, so the setting is
  // the only thing that changed between the two attempts.
  WriteSettings(lib, "<dbfallbackpassword>" + db.server.password + "</dbfallbackpassword>");
  auto ctx = Connect(lib, R"(<root sessionid="SESS-DEMO-1"/>)");
  EXPECT_EQ(ctx->ValidateSessionForMob(), "done");
  ctx->CloseProject();
}
