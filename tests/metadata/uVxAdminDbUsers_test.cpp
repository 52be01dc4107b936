// User groups, responsibilities, users and password changes through the
// provider on the real PostgreSQL and MariaDB servers.
#include "admin2fixture.h"

#include <functional>

#include "common/uVlxText.h"

namespace {

using admintest::Raw;
using admintest::UsersDb;

// Writes the children as name=text in document order, so the numbered tags and the sorting are
// checked in one comparison.
std::string Texts(pugi::xml_node n) {
  std::string s;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    s += std::string(s.empty() ? "" : " ") + c.name() + "=" + c.text().get();
  return s;
}

TEST_P(UsersDb, GroupAndResponsibilityOverviews) {
  // Names are sorted without regard to case: alpha, sales, Zeta. A sort by bytes would put Zeta
  // first. "sales" is granted twice and must be listed once.
  Grant({{"sales", "A1", "p"}, {"Zeta", "B", "p"}, {"alpha", "B", "p"}, {"sales", "B", "p"}});
  auto d = p->GetDetails();
  pugi::xml_node root = d->document_element();
  EXPECT_EQ(Texts(root.child("roles")), "l1=alpha l2=sales l3=Zeta");
  EXPECT_EQ(Texts(root.child("usergroup")), "l1=admin l2=auditors l3=old l4=sales");

  Run("delete from vxuseraccess;");
  // These names test the match against the group's list "sales,hr": "SALES" has to match in spite
  // of its case, and "sale" must not match as a part of "sales". "hr" has no access row, so it is
  // not offered at all.
  Grant({{"SALES", "A1", "p"}, {"sale", "A1", "p"}, {"default", "A1", "p"}});
  Run("insert into vxusergroups (groupno, groupname, userroles, actflag) values "
      "(0, 'g2', 'sales,hr', 'T')");
  // Returns the ticked responsibilities of a group. They are sorted here, so the result does not
  // depend on the order in which a server delivers them.
  auto checked = [&](const std::string& group) {
    std::string s;
    auto doc = p->GetUserGroupDetails(group);
    std::vector<std::string> on;
    for (pugi::xml_node c : doc->document_element().children())
      if (std::string_view(c.attribute("checked").value()) == "true") on.push_back(c.text().get());
    std::sort(on.begin(), on.end());
    for (const auto& v : on) s += (s.empty() ? "" : ",") + v;
    return s;
  };
  // An unknown group is no error: the answer is a list with "default" ticked.
  EXPECT_EQ(checked("nosuch"), "default");
  EXPECT_EQ(checked("g2"), "SALES");
}

TEST_P(UsersDb, GroupWriters) {
  // The group exists as "sales", so names are compared without regard to case.
  EXPECT_EQ(p->AddUserGroup("Sales", "x", "", "T"), "Usergroup already exists");
  // The apostrophe has to reach the column unchanged; it would end a string literal if it were
  // pasted into the statement as it is.
  EXPECT_EQ(p->AddUserGroup("it", "sales,o'neil", "", "T"), "success");
  EXPECT_EQ(One("select userroles from vxusergroups where groupname = 'it'"), "sales,o'neil");
  EXPECT_EQ(p->UpdateUserGroup("it", "viewer", "", "F"), "success");
  EXPECT_EQ(One("select userroles from vxusergroups where groupname = 'it'"), "viewer");

  // The inner handler checks the message and throws again, because the macro only sees that
  // something was thrown. A swallowed exception would make the macro fail.
  EXPECT_THROW(
      {
        try {
          p->RemoveUserGroup("sales");
        } catch (const std::exception& e) {
          EXPECT_STREQ(e.what(), "Since this role has been assigned to users, it can't be deleted");
          throw;
        }
      },
      std::exception);
  // A group of number 0 shares msgs0 with every other such group; a group's
  // own table goes with it.
  Run("drop table if exists msgs0; drop table if exists msgs7;"
      "create table msgs0 (id integer); create table msgs7 (id integer);"
      "insert into vxusergroups (groupno, groupname, userroles, actflag) values "
      "(7, 'seven', 'x', 'T')");
  // "it" was added without a number of its own and falls under the rule above, so msgs0 has to
  // survive its removal, while "seven" takes msgs7 along.
  EXPECT_EQ(p->RemoveUserGroup("it"), "success");
  EXPECT_EQ(One("select count(*) from vxusergroups where groupname = 'it'"), "0");
  EXPECT_TRUE(p->TableFound("msgs0"));
  EXPECT_EQ(p->RemoveUserGroup("seven"), "success");
  EXPECT_FALSE(p->TableFound("msgs7"));
  // Removing a group that does not exist counts as a success.
  EXPECT_EQ(p->RemoveUserGroup("nosuch"), "success");
  Run("drop table if exists msgs0");

  Session("demo", "sales,viewer");
  // Three of these calls return the refusal as text, whereas RemoveUserGroup throws, so a caller
  // has to handle both.
  EXPECT_EQ(p->AddUserGroup("hr", "x", "", "T"), "Administrator rights are needed for AddUserGroup");
  EXPECT_EQ(p->UpdateUserGroup("sales", "x", "", "T"),
            "Administrator rights are needed for UpdateUserGroup");
  EXPECT_THROW(p->RemoveUserGroup("old"), std::exception);
  EXPECT_EQ(p->RemoveRole("b"), "Administrator rights are needed for RemoveRole");
  // Both added groups are gone again, which leaves the four the fixture starts with: admin,
  // auditors, old and sales.
  EXPECT_EQ(One("select count(*) from vxusergroups"), "4");
  EXPECT_EQ(One("select userroles from vxusergroups where groupname = 'sales'"), "sales,viewer");
}

TEST_P(UsersDb, RemoveRoleRefusesListedResponsibilities) {
  // "a" stands second in this list, so a check of the first entry alone would miss it.
  Run("insert into vxusergroups (groupno, groupname, userroles, actflag) values (0, 'ga', 'x,a', 'T')");
  auto count = [&](const std::string& r) {
    return One("select count(*) from vxuseraccess where rname = '" + r + "'");
  };
  Grant({{"a", "A1", "p"}, {"b", "A1", "p"}, {"b", "B", "p"}});
  // One refused name does not stop the rest: "a" is kept and reported, and "b" after it is still
  // removed.
  EXPECT_EQ(p->RemoveRole("a,b"), "Since a assigned to User Roles, can't be deleted");
  EXPECT_EQ(count("a"), "1");
  EXPECT_EQ(count("b"), "0");
  Grant({{"b", "A1", "p"}});
  // With an empty name between them, "b" is not reached: its new row stays, although "a,b" removed
  // it above.
  EXPECT_EQ(p->RemoveRole("a,,b"), "Since a assigned to User Roles, can't be deleted");
  EXPECT_EQ(count("b"), "1");
  EXPECT_EQ(p->RemoveRole("b"), "success");
  EXPECT_EQ(count("b"), "0");
  // The group "sales" lists "sales": another spelling is refused as well.
  Grant({{"Sales", "A1", "p"}});
  EXPECT_EQ(p->RemoveRole("Sales"), "Since Sales assigned to User Roles, can't be deleted");
  EXPECT_EQ(count("Sales"), "1");
}

// Builds a complete user request, with the part that varies put in last. The returned node is only
// a handle into the document passed in, so that document must outlive every use of the node; hence
// each case below has its own.
pugi::xml_node UserNode(pugi::xml_document& d, const std::string& extra) {
  const std::string text =
      "<user><usergroup>sales</usergroup><mailid>n@x</mailid><build>t</build><tools>f</tools>"
      "<act>t</act><workflow>f</workflow><exp>F</exp><imp>F</imp><manage>F</manage>" +
      extra + "</user>";
  EXPECT_TRUE(d.load_string(text.c_str()));
  return d.document_element();
}

TEST_P(UsersDb, UserDetails) {
  // An unknown user is answered with a blank form: the name asked for, all flags F and zero days,
  // so the same screen can serve a new user.
  auto d = p->GetUserDetails("nobody");
  EXPECT_EQ(Raw(d->document_element()),
            "<root><uname>nobody</uname><usergroup value=\"\"/><mailid></mailid><build>F</build>"
            "<tools>F</tools><act>F</act><workflow>F</workflow><exp>F</exp><imp>F</imp>"
            "<manage>F</manage><pwdexpdays>0</pwdexpdays></root>");
  d = p->GetUserDetails("demo");
  pugi::xml_node root = d->document_element();
  EXPECT_STREQ(root.child("usergroup").attribute("value").value(), "sales");
  EXPECT_STREQ(root.child_value("mailid"), "demo@wyvdemo.example");
  // The rows are the user's level groups, three for demo. Their names are collected only to be
  // printed when the count is wrong.
  int rows = 0;
  std::string groups;
  for (pugi::xml_node r : root.child("usergroup").children("row")) {
    ++rows;
    groups += std::string(r.child_value("usergroup")) + ";";
    if (std::string_view(r.child_value("usergroup")) == "sales") {
      // Dates are handed out day first, and a group without an end has an empty text here, not the
      // word null.
      EXPECT_STREQ(r.child_value("startdate"), "01/01/2020");
      EXPECT_STREQ(r.child_value("enddate"), "");
    }
  }
  EXPECT_EQ(rows, 3) << groups;
}

TEST_P(UsersDb, AddUser) {
  const std::string pw = wyv::MD5Hex("newuser1");
  pugi::xml_document d;
  pugi::xml_node n = UserNode(d, "<pwd>" + pw + "</pwd>");
  // Turns an exception into its message and a normal return into "success", so accepted and
  // refused requests can be compared in the same way.
  auto message = [&](const std::string& user, pugi::xml_node node) {
    try {
      p->AddUser(user, node);
      return std::string("success");
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  // The stored name is "demo"; a second account that differs only in case is refused.
  EXPECT_EQ(message("Demo", n), "Username already exists");
  pugi::xml_document e;
  // An "ug" element that is present but empty is refused, because it states that the user has no
  // groups.
  EXPECT_EQ(message("nu", UserNode(e, "<pwd>" + pw + "</pwd><ug/>")),
            "Usergroups is not assigned to this user");
  // A user added without a usable password could never log in.
  for (const std::string& empty : {"<pwd>" + wyv::MD5Hex("") + "</pwd>", std::string("<pwd></pwd>"),
                                   std::string("<pwd>  </pwd>"), std::string()}) {
    pugi::xml_document f;
    EXPECT_EQ(message("nu", UserNode(f, empty)), "Password should not be empty") << empty;
    EXPECT_EQ(One("select count(*) from vxusers where username = 'nu'"), "0");
  }

  pugi::xml_document g;
  // The three group rows cover blank dates, real dates and an empty group name. The last is
  // skipped, so two level groups are expected.
  pugi::xml_node ok = UserNode(
      g, "<pwd>" + pw + "</pwd><ug><r><USERGROUP>sales</USERGROUP><STARTDATE/><ENDDATE/></r>"
                        "<r><USERGROUP>old</USERGROUP><STARTDATE>05/03/2024</STARTDATE>"
                        "<ENDDATE>31/12/2024</ENDDATE></r><r><USERGROUP/></r></ug>");
  EXPECT_EQ(message("nu", ok), "success");
  auto row = Run("select password, workflow, actflag, isfirsttime, pwdexpdays, groupno from "
                 "vxusers where username = 'nu'");
  ASSERT_EQ(row.size(), 1u);
  // The password is stored as it was sent, and the lower-case flags of the request arrive in upper
  // case. A new user is marked as logging in for the first time.
  EXPECT_EQ(row[0], (std::vector<std::string>{pw, "F", "T", "T", "0", "0"}));
  auto levels = Run("select usergroup, startdate, enddate from vxuserlevelgroups where username = "
                    "'nu' order by usergroup");
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0][0], "old");
  // Only the date part is compared, since the servers may write the time differently. 05/03/2024
  // is 5 March; read month first it would become 3 May.
  EXPECT_EQ(levels[0][1].substr(0, 10), "2024-03-05");
  EXPECT_EQ(levels[1], (std::vector<std::string>{"sales", "<null>", "<null>"}));
  auto policy = Run("select pwdchange, prevpwds, pwdchangedate from vxuserspwdpolicy where "
                    "username = 'nu'");
  ASSERT_EQ(policy.size(), 1u);
  EXPECT_EQ(policy[0][0], "N");
  // Null and the empty text are both accepted as an empty password history.
  EXPECT_TRUE(policy[0][1] == "<null>" || policy[0][1].empty()) << policy[0][1];
  EXPECT_NE(policy[0][2], "<null>");
  NoTraceHolds({pw, "newuser1"});

  // A failing level group leaves no user behind.
  pugi::xml_document h;
  // 31 February passes as text and fails only as a date. The user's own data is valid, so the
  // count of 0 shows that user and groups are written together or not at all.
  EXPECT_NE(message("nu2", UserNode(h, "<pwd>" + pw + "</pwd><ug><r><USERGROUP>old</USERGROUP>"
                                       "<STARTDATE>31/02/2024</STARTDATE></r></ug>")),
            "success");
  EXPECT_EQ(One("select count(*) from vxusers where username = 'nu2'"), "0");

  Session("demo", "sales,viewer");
  pugi::xml_document k;
  // The request has no password either, so this message also shows that the rights are checked
  // before the content.
  EXPECT_EQ(message("nu3", UserNode(k, "")), "Administrator rights are needed for AddUser");
  EXPECT_EQ(One("select count(*) from vxusers where username = 'nu3'"), "0");
}

TEST_P(UsersDb, UpdateUser) {
  Run("insert into vxuserspwdpolicy (username, pwdchange, pwdchangedate, prevpwds) values "
      "('demo', 'N', '2025-01-02 03:04:05', 'h1,h2,h3')");
  // Read back from the server so that later comparisons use its own way of writing a date, not the
  // literal inserted above.
  const std::string before = One("select pwdchangedate from vxuserspwdpolicy where username = 'demo'");
  auto message = [&](const std::string& user, pugi::xml_node node) {
    try {
      return p->UpdateUser(user, node);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  gf->pwdprevnos = 3;
  pugi::xml_document a;
  // Unlike in AddUser, an empty password element means that the password stays. Neither the change
  // date nor the history may move, as nothing was changed.
  EXPECT_EQ(message("demo", UserNode(a, "<pwd/>")), "success");
  EXPECT_EQ(One("select password from vxusers where username = 'demo'"), wyv::MD5Hex("demo123"));
  EXPECT_EQ(One("select pwdchangedate from vxuserspwdpolicy where username = 'demo'"), before);
  EXPECT_EQ(One("select prevpwds from vxuserspwdpolicy where username = 'demo'"), "h1,h2,h3");
  // Without "ug" the level groups stay.
  EXPECT_EQ(One("select count(*) from vxuserlevelgroups where username = 'demo'"), "3");
  EXPECT_EQ(One("select isfirsttime from vxusers where username = 'demo'"), "F");

  pugi::xml_document blank;
  // Blanks are not the same as an empty element and are refused. The CDATA section is needed
  // because pugixml by default drops text that is only whitespace, which would turn this into the
  // case above.
  EXPECT_EQ(message("demo", UserNode(blank, "<pwd><![CDATA[  ]]></pwd>")), "Password should not be empty");
  EXPECT_EQ(One("select password from vxusers where username = 'demo'"), wyv::MD5Hex("demo123"));

  pugi::xml_document b;
  // The history holds "h2", so old passwords are compared without regard to case.
  EXPECT_EQ(message("demo", UserNode(b, "<pwd>H2</pwd>")),
            "New password should not be same as last 3 passwords");
  const std::string pw = wyv::MD5Hex("fresh1");
  pugi::xml_document c;
  EXPECT_EQ(message("demo", UserNode(c, "<pwd>" + pw + "</pwd>")), "success");
  // The history keeps the last three: h1,h2,h3 takes the new digest at the end and loses h1 at the
  // front.
  EXPECT_EQ(One("select prevpwds from vxuserspwdpolicy where username = 'demo'"), "h2,h3," + pw);
  EXPECT_NE(One("select pwdchangedate from vxuserspwdpolicy where username = 'demo'"), before);
  NoTraceHolds({pw});

  // Raised first, so that the 0 found afterwards must come from the administrator's change.
  Run("update vxusers set logintry = 4 where username = 'demo'");
  pugi::xml_document e;
  pugi::xml_node byAdmin = UserNode(e, "<pwd>" + wyv::MD5Hex("reset1") + "</pwd>");
  // Here the mark is an attribute of the request and its case does not matter. It sets pwdchange
  // to "Y", whereas a user's own change leaves "N".
  byAdmin.append_attribute("changebyadmin") = "YES";
  EXPECT_EQ(message("demo", byAdmin), "success");
  EXPECT_EQ(One("select logintry from vxusers where username = 'demo'"), "0");
  EXPECT_EQ(One("select pwdchange from vxuserspwdpolicy where username = 'demo'"), "Y");

  // A date that is no date changes nothing at all.
  const auto user = Run("select * from vxusers where username = 'demo'");
  const auto levels = Run("select * from vxuserlevelgroups where username = 'demo' order by usergroup");
  const auto policy = Run("select * from vxuserspwdpolicy where username = 'demo'");
  pugi::xml_document f;
  // The password and the mail address are valid and only the group's date is not. All three tables
  // must therefore be left as they were.
  EXPECT_NE(message("demo", UserNode(f, "<pwd>" + wyv::MD5Hex("other9") + "</pwd><mailid>z</mailid>"
                                        "<ug><r><USERGROUP>old</USERGROUP><STARTDATE>31/02/2024"
                                        "</STARTDATE></r></ug>")),
            "success");
  EXPECT_EQ(Run("select * from vxusers where username = 'demo'"), user);
  EXPECT_EQ(Run("select * from vxuserlevelgroups where username = 'demo' order by usergroup"), levels);
  EXPECT_EQ(Run("select * from vxuserspwdpolicy where username = 'demo'"), policy);

  pugi::xml_document g;
  // An update of an unknown user has to be refused before groups or policy are written, or rows
  // without a user would be left behind.
  EXPECT_EQ(message("nobody", UserNode(g, "<ug><r><USERGROUP>old</USERGROUP></r></ug>")),
            "Username does not exist");
  EXPECT_EQ(One("select count(*) from vxuserlevelgroups where username = 'nobody'"), "0");
  EXPECT_EQ(One("select count(*) from vxuserspwdpolicy where username = 'nobody'"), "0");

  // The administrator's policy row is only updated, never made without its name.
  pugi::xml_document h;
  // This user has no policy row and gets none from the update: the single row counted is still
  // demo's.
  EXPECT_EQ(message("admin", UserNode(h, "")), "success");
  EXPECT_EQ(One("select count(*) from vxuserspwdpolicy"), "1");
}

// The user and its level groups go, while the policy row stays, so code that adds a user may meet
// a row from an earlier one of the same name.
TEST_P(UsersDb, RemoveUserKeepsThePolicyRow) {
  Run("insert into vxuserspwdpolicy (username, pwdchange) values ('inactf', 'N')");
  EXPECT_EQ(p->RemoveUser("inactf"), "success");
  EXPECT_EQ(One("select count(*) from vxusers where username = 'inactf'"), "0");
  EXPECT_EQ(One("select count(*) from vxuserlevelgroups where username = 'inactf'"), "0");
  EXPECT_EQ(One("select count(*) from vxuserspwdpolicy where username = 'inactf'"), "1");
}

// Builds a password change request: the new password as a digest, the old one in clear text. An
// empty last argument means that the request does not claim to come from an administrator. The
// node lives only as long as the document passed in.
pugi::xml_node Change(pugi::xml_document& d, const std::string& md5, const std::string& old,
                      const std::string& byAdmin = "") {
  const std::string t = "<c><md5pwd>" + md5 + "</md5pwd><oldpwd>" + old + "</oldpwd><changebyadmin>" +
                        byAdmin + "</changebyadmin></c>";
  EXPECT_TRUE(d.load_string(t.c_str()));
  return d.document_element();
}

TEST_P(UsersDb, ChangePasswordOfTheSessionUser) {
  Session("demo", "sales,viewer");
  gf->pwdprevnos = 3;
  const std::string pw = wyv::MD5Hex("newpass1");
  // Gives returned texts and exception messages in one form, as the call can answer in either way.
  auto change = [&](const std::string& user, pugi::xml_node n, const std::string& first = "F") {
    try {
      return p->ChangePassword(user, n, first);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  const std::string stored = wyv::MD5Hex("demo123");
  // Each entry breaks one rule and keeps the others, so the message can have only one cause. A
  // minimum of 40 rejects every MD5 digest, which has 32 characters: the length is measured on the
  // text that was sent.
  struct Refusal {
    std::string md5, old;
    bool alnum;
    int minchars;
    const char* message;
  } refusals[] = {
      {pw, "wrong", false, 0, "Incorrect old password."},
      {"ab-c", "demo123", true, 0, "Password should be Alpha Numeric"},
      {pw, "demo123", false, 40, "Password should be minimum 40 characters"},
      {wyv::MD5Hex(""), "demo123", false, 0, "Password should not be empty"},
  };
  for (const auto& r : refusals) {
    gf->pwdalphanum = r.alnum;
    gf->pwdminchars = r.minchars;
    pugi::xml_document d;
    // Each refusal must leave both tables alone. The stored password being the same in every round
    // also keeps "demo123" valid as the old one for the next.
    EXPECT_EQ(change("demo", Change(d, r.md5, r.old)), r.message);
    EXPECT_EQ(One("select password from vxusers where username = 'demo'"), stored);
    EXPECT_EQ(One("select count(*) from vxuserspwdpolicy"), "0");
  }
  gf->pwdalphanum = false;
  gf->pwdminchars = 0;
  // A missing or blank new password would lock the user out: the login
  // refuses an empty stored password. Both answer before the old one is read.
  for (const char* request : {"<c><md5pwd></md5pwd><oldpwd>demo123</oldpwd></c>",
                              "<c><md5pwd><![CDATA[ ]]></md5pwd><oldpwd>demo123</oldpwd></c>",
                              "<c><pwd>x</pwd><oldpwd>demo123</oldpwd></c>",
                              "<c><md5pwd/><oldpwd>wrong</oldpwd></c>"}) {
    pugi::xml_document d;
    ASSERT_TRUE(d.load_string(request));
    EXPECT_EQ(change("demo", d.document_element()), "Password should not be empty") << request;
    EXPECT_EQ(One("select password from vxusers where username = 'demo'"), stored);
    EXPECT_EQ(One("select count(*) from vxuserspwdpolicy"), "0");
  }
  gf->pwdalphanum = false;
  gf->pwdminchars = 0;
  pugi::xml_document d;
  // Until now no policy row existed, so the change has to create it, dated and with the new digest
  // at the end of the history.
  EXPECT_EQ(change("demo", Change(d, pw, "demo123")), "Password is changed successfully");
  EXPECT_EQ(One("select password from vxusers where username = 'demo'"), pw);
  auto policy = Run("select pwdchange, pwdchangedate, prevpwds from vxuserspwdpolicy where "
                    "username = 'demo'");
  ASSERT_EQ(policy.size(), 1u);
  EXPECT_EQ(policy[0][0], "N");
  EXPECT_NE(policy[0][1], "<null>");
  EXPECT_TRUE(policy[0][2].ends_with(pw)) << policy[0][2];
  // Covers the old and the new password, each in clear text and as a digest.
  NoTraceHolds({pw, "newpass1", "demo123", stored});

  // The old password in its AES form; FirstTime "T" resets.
  Run("update vxusers set password = '" + gf->EncryptStr("demo123") + "' where username = 'demo'");
  pugi::xml_document e;
  EXPECT_EQ(change("demo", Change(e, wyv::MD5Hex("newpass2"), "demo123"), "T"), "Password is reset");
  EXPECT_EQ(One("select isfirsttime from vxusers where username = 'demo'"), "T");
  pugi::xml_document f;
  // The old password given here is the one just set, which proves that the reset was stored. A
  // lower-case "t" is not taken as "T" and counts as an ordinary change.
  EXPECT_EQ(change("demo", Change(f, wyv::MD5Hex("newpass3"), "newpass2"), "t"),
            "Password is changed successfully");

  // Another user's password, even as a reset, is not this session's to change.
  const std::string mary = One("select password from vxusers where username = 'mary smith@x'");
  pugi::xml_document g;
  // The "yes" in the request gives no rights by itself; what counts is the user of the session.
  EXPECT_EQ(change("mary smith@x", Change(g, wyv::MD5Hex("x1"), "mary123", "yes")),
            "Administrator rights are needed for ChangePassword");
  EXPECT_EQ(One("select password from vxusers where username = 'mary smith@x'"), mary);
}

TEST_P(UsersDb, ChangePasswordByTheAdministrator) {
  Session("admin", "default");
  Run("insert into vxuserspwdpolicy (username, pwdchange, pwdchangedate, prevpwds) values "
      "('demo', 'N', '2025-01-02 03:04:05', 'h1')");
  // An administrator's reset must not touch the date and the history, so both are kept for
  // comparison; only pwdchange turns to "Y".
  const auto before = Run("select pwdchangedate, prevpwds from vxuserspwdpolicy");
  Run("update vxusers set logintry = 3 where username = 'demo'");
  pugi::xml_document d;
  const std::string pw = wyv::MD5Hex("reset77");
  // The old password is left empty, since an administrator does not need to know it.
  EXPECT_EQ(p->ChangePassword("demo", Change(d, pw, "", "yes"), "T"), "Password is reset");
  EXPECT_EQ(One("select logintry from vxusers where username = 'demo'"), "0");
  EXPECT_EQ(One("select pwdchange from vxuserspwdpolicy where username = 'demo'"), "Y");
  EXPECT_EQ(Run("select pwdchangedate, prevpwds from vxuserspwdpolicy"), before);
  const std::string reset = One("select password from vxusers where username = 'demo'");
  // Set to a value a reset would clear, so the 5 found after each refusal shows that the counter
  // was not touched before the password was checked.
  Run("update vxusers set logintry = 5 where username = 'demo'");
  for (const char* request : {"<c><changebyadmin>yes</changebyadmin></c>",
                              "<c><md5pwd></md5pwd><changebyadmin>yes</changebyadmin></c>",
                              "<c><pwd>x</pwd><changebyadmin>yes</changebyadmin></c>"}) {
    pugi::xml_document r;
    ASSERT_TRUE(r.load_string(request));
    try {
      p->ChangePassword("demo", r.document_element(), "T");
      // Records the failure and carries on, so the remaining requests are still tried; FAIL would
      // leave the test here.
      ADD_FAILURE() << "reset without a password answered success: " << request;
    } catch (const EVlxError& x) {
      EXPECT_STREQ(x.what(), "Password should not be empty") << request;
    }
    EXPECT_EQ(One("select password from vxusers where username = 'demo'"), reset);
    EXPECT_EQ(One("select logintry from vxusers where username = 'demo'"), "5");
  }
  pugi::xml_document e;
  // An unknown user has to raise an error and must not be given a policy row.
  EXPECT_THROW(p->ChangePassword("nobody", Change(e, pw, "", "yes"), "T"), std::exception);
  EXPECT_EQ(One("select count(*) from vxuserspwdpolicy where username = 'nobody'"), "0");

  // With the AES form switched on, "pwd" carries the new password; its
  // form of the empty text is refused.
  gf->pwd_AES = true;
  pugi::xml_document aes;
  // The encrypted text is stored just as it was sent, not decrypted and turned into a digest.
  const std::string enc = gf->EncryptStr("aespass1");
  aes.load_string(("<c><pwd>" + enc + "</pwd><changebyadmin>yes</changebyadmin></c>").c_str());
  EXPECT_EQ(p->ChangePassword("demo", aes.document_element(), "F"), "Password is changed successfully");
  EXPECT_EQ(One("select password from vxusers where username = 'demo'"), enc);
  pugi::xml_document empty;
  // This text is not blank although it stands for an empty password, so it can be recognised only
  // by what it encrypts.
  empty.load_string(("<c><pwd>" + gf->EncryptStr("") + "</pwd><changebyadmin>yes</changebyadmin></c>").c_str());
  EXPECT_THROW(p->ChangePassword("demo", empty.document_element(), "F"), EVlxError);
  EXPECT_EQ(One("select password from vxusers where username = 'demo'"), enc);
  gf->pwd_AES = false;
  NoTraceHolds({enc, "aespass1"});

  // A refused policy row takes the password change back with it.
  Run("alter table vxuserspwdpolicy drop constraint if exists nrefused");
  // Makes the server refuse the policy row of this one user. The password update itself is valid,
  // so only a rollback can bring the old password back.
  Run("alter table vxuserspwdpolicy add constraint nrefused check (username <> 'inactf')");
  const std::string old = One("select password from vxusers where username = 'inactf'");
  pugi::xml_document f;
  EXPECT_THROW(p->ChangePassword("inactf", Change(f, pw, "", "yes"), "F"), std::exception);
  EXPECT_EQ(One("select password from vxusers where username = 'inactf'"), old);
  // The failure must also end the transaction; one left open would take in the statements that
  // follow.
  EXPECT_FALSE(dbm->InTransaction());
  Run("alter table vxuserspwdpolicy drop constraint nrefused");
  NoTraceHolds({pw});
}

// A new password of nothing but blanks, in any form, would lock its user
// out: refused, the old password kept. A digest sent with blanks around it
// is stored without them; any other text keeps its blanks.
TEST_P(UsersDb, BlankPasswordsInAnyFormAreRefusedAndDigestsLoseTheirBlanks) {
  const std::string empty = wyv::MD5Hex("");
  // The first four are the digest of the empty text wrapped in different blanks, which must be
  // stripped before it can be recognised. The others are blanks alone: the no-break, em and
  // ideographic spaces, a line feed, and the zero-width characters U+200B and U+FEFF. A check for
  // ASCII blanks would let most of them through.
  const std::string blanks[] = {
      " " + empty + " ", empty + "\n", "\r\n" + empty + "\t", "\u00A0" + empty + "\u3000",
      "\n", "\u00A0", "\u2003", "\u3000", "\u00A0 \u2003\u3000\n", "\u200B\uFEFF",
  };
  // Wrapped in CDATA so the blanks reach the provider; pugixml by default discards ordinary text
  // made only of whitespace.
  auto cdata = [](const std::string& v) { return "<![CDATA[" + v + "]]>"; };
  auto password = [&](const std::string& user) {
    return One("select password from vxusers where username = '" + user + "'");
  };
  const std::string demo = password("demo");
  ASSERT_EQ(demo, wyv::MD5Hex("demo123"));
  // The call's returned text is dropped, so a refusal counts only if it is thrown; one returned as
  // text would show up here as "success".
  auto refused = [&](const std::function<void()>& call) {
    try {
      call();
      return std::string("success");
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  for (const std::string& b : blanks) {
    // Puts the current text into every failure message of this round, as the checks below are the
    // same for all of them.
    SCOPED_TRACE(b);
    // The first three requests need an administrator and the last is the user's own, so each round
    // changes the session twice. All four ways to set a password have to refuse the same texts.
    Session("admin", "default");
    pugi::xml_document r;
    ASSERT_TRUE(r.load_string(("<c><md5pwd>" + cdata(b) + "</md5pwd><changebyadmin>yes</changebyadmin></c>").c_str()));
    EXPECT_EQ(refused([&] { p->ChangePassword("demo", r.document_element(), "T"); }), "Password should not be empty");
    pugi::xml_document a;
    EXPECT_EQ(refused([&] { p->AddUser("nu", UserNode(a, "<pwd>" + cdata(b) + "</pwd>")); }),
              "Password should not be empty");
    pugi::xml_document u;
    EXPECT_EQ(refused([&] { p->UpdateUser("demo", UserNode(u, "<pwd>" + cdata(b) + "</pwd>")); }),
              "Password should not be empty");
    Session("demo", "sales,viewer");
    pugi::xml_document c;
    ASSERT_TRUE(c.load_string(("<c><md5pwd>" + cdata(b) + "</md5pwd><oldpwd>demo123</oldpwd></c>").c_str()));
    EXPECT_EQ(refused([&] { p->ChangePassword("demo", c.document_element(), "F"); }), "Password should not be empty");
    EXPECT_EQ(password("demo"), demo);
    EXPECT_EQ(One("select count(*) from vxusers where username = 'nu'"), "0");
  }
  // The old password still logs in: it changes the password, and a digest
  // with blanks around it is stored bare.
  const std::string fresh = wyv::MD5Hex("fresh9");
  pugi::xml_document d;
  // The ideographic space, the blank and the line end around the digest are removed. Kept, they
  // would make the stored text differ from the digest.
  ASSERT_TRUE(d.load_string(("<c><md5pwd>" + cdata("\u3000 " + fresh + "\r\n") + "</md5pwd><oldpwd>demo123</oldpwd></c>").c_str()));
  EXPECT_EQ(p->ChangePassword("demo", d.document_element(), "F"), "Password is changed successfully");
  EXPECT_EQ(password("demo"), fresh);
  // Text other than a digest is stored as typed, blanks and all.
  Session("admin", "default");
  // Has a blank at each end and a no-break space inside. All three are kept, since the text is no
  // digest and might have been meant that way.
  const std::string typed = " a\u00A0b ";
  pugi::xml_document t;
  ASSERT_TRUE(t.load_string(("<c><md5pwd>" + cdata(typed) + "</md5pwd><changebyadmin>yes</changebyadmin></c>").c_str()));
  EXPECT_EQ(p->ChangePassword("demo", t.document_element(), "T"), "Password is reset");
  EXPECT_EQ(password("demo"), typed);
  pugi::xml_document n;
  // The same stripping has to happen when a user is added, not only when a password is changed.
  EXPECT_EQ(refused([&] { p->AddUser("nu", UserNode(n, "<pwd>" + cdata("\t" + fresh + " ") + "</pwd>")); }), "success");
  EXPECT_EQ(password("nu"), fresh);
}

// Runs each test once per server. The message tests use the same fixture and have no instantiation
// beside them; linked into one program with this file, they run through this one, and a second
// would run them all again.
INSTANTIATE_TEST_SUITE_P(Dialects, UsersDb, ::testing::Values("pg", "mariadb"));

}  // namespace
