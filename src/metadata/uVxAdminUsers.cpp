// User groups, responsibilities and users: the overview documents, the
// group and role writers, the user writers with their level groups and
// password-policy rows, and the password-history check they share.
#include "common/MessageDigest_5.h"
#include "common/uGeneralFunctions.h"
#include "common/uUtf8.h"
#include "common/uVlxText.h"
#include "metadata/uVxAdminRules.h"
#include "metadata/uVxAdminUtil.h"
#include "metadata/uVxDialect.h"

using wyv::admin::Child;
using wyv::admin::Put;

using wyv::admin::Command;

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Gives the name of the lower-casing function alone; callers add the parenthesised expression
// behind it. Where a column is wrapped this way, the value compared with it has to go through
// LowerCase too.
std::string LowerFn(const TGeneralFunctions& g) { return g.SQLLower.empty() ? "lower" : g.SQLLower; }

std::string Text(pugi::xml_node n, const char* name) { return Child(n, name).text().get(); }

// The view need not end in a null character, which pugixml's text assignment expects, so it is
// copied into a string first.
void AddText(pugi::xml_node n, const char* name, std::string_view v) {
  n.append_child(name).text() = std::string(v).c_str();
}

// Blanks and comments between tags are nodes as well, so first_child alone would not show whether
// an "ug" element really has rows.
bool HasElementChild(pugi::xml_node n) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return true;
  return false;
}

// The first column of every row of sql on a handle of its own.
std::vector<std::string> ColumnValues(TDBManager& dbm, const std::string& sql, const Params& params,
                                const char* col) {
  auto h = dbm.GetXDS();
  Command(*h, sql);
  for (const auto& [n, v] : params) h->parambyname(n).AsString(v);
  std::vector<std::string> out;
  // No row gives an empty vector. Callers rely on that: they use empty() as an existence test and
  // read element 0 only after checking it.
  for (h->open(); !h->eof(); h->next()) out.push_back(h->fieldbyname(col).value);
  h->close();
  return out;
}

}  // namespace

// raise chooses how a refusal reaches the caller: true throws, false only reports, for those
// operations that answer with a message text.
bool TVxProvider::RequireAdmin(std::string_view operation, bool raise) const {
  if (IsAdministrator()) return true;
  if (raise) throw EVlxError("Administrator rights are needed for " + std::string(operation));
  return false;
}

// ------------------------------------------------ groups and responsibilities

TXMLDocumentRef TVxProvider::GetDetails() {
  const std::string L = LowerFn(gf());
  auto doc = wyv::admin::NewRoot();
  pugi::xml_node root = doc->document_element();
  // The distinct names are ordered outside their derived table: a DISTINCT
  // selection may not be ordered by an expression it does not select.
  const std::pair<const char*, std::string> lists[] = {
      {"roles", "select rname from (select distinct rname from vxuseraccess) d order by " + L +
                    "(rname)"},
      {"usergroup", "select groupname from vxusergroups order by " + L + "(groupname)"}};
  for (const auto& [name, sql] : lists) {
    pugi::xml_node list = root.append_child(name);
    // The count starts again for each list, so the roles and the user groups are both named l1, l2
    // and so on.
    int n = 0;
    for (const auto& v : ColumnValues(*dbm, sql, {}, std::string_view(name) == "roles" ? "rname" : "groupname"))
      AddText(list, ("l" + std::to_string(++n)).c_str(), v);
  }
  return doc;
}

TXMLDocumentRef TVxProvider::GetUserGroupDetails(std::string_view UserGrp) {
  const auto found = ColumnValues(*dbm, "select userroles from vxusergroups where groupname = :g",
                            {{"g", std::string(UserGrp)}}, "userroles");
  // Commas around the list and around each role make the search match whole names: ",sales,hr,"
  // does not contain ",sale,". Both sides are lower-cased.
  const std::string L = wyv::LowerCase("," + (found.empty() ? std::string() : found[0]) + ",");
  auto doc = wyv::admin::NewRoot();
  pugi::xml_node root = doc->document_element();
  int n = 0;
  for (const auto& r : ColumnValues(*dbm, "select distinct rname from vxuseraccess", {}, "rname")) {
    pugi::xml_node e = root.append_child(("l" + std::to_string(++n)).c_str());
    e.text() = r.c_str();
    // When the group is not found, as for one about to be created, only the role "default" comes
    // back checked.
    const bool checked = L.find("," + wyv::LowerCase(r) + ",") != std::string::npos ||
                         (found.empty() && r == "default");
    e.append_attribute("checked") = checked ? "true" : "false";
  }
  return doc;
}

std::string TVxProvider::AddUserGroup(std::string_view gName, std::string_view sRoles,
                                      std::string_view, std::string_view actflag) {
  if (!RequireAdmin("AddUserGroup", false)) return "Administrator rights are needed for AddUserGroup";
  try {
    // The test ignores case, so "Sales" is refused when "sales" exists. UpdateUserGroup and
    // RemoveUserGroup instead compare the name as it is given.
    if (!ColumnValues(*dbm, "select groupname from vxusergroups where " + LowerFn(gf()) + "(groupname) = :g",
                {{"g", wyv::LowerCase(gName)}}, "groupname")
             .empty())
      return "Usergroup already exists";
    // New groups get number 0, the number that RemoveUserGroup takes as having no message table of
    // its own.
    RunStatement("insert into vxusergroups(groupno,groupname,userroles,actflag) values(0,:g,:r,:a)",
                 {{"g", std::string(gName)}, {"r", std::string(sRoles)}, {"a", std::string(actflag)}});
    return "success";
  } catch (const std::exception& e) {
    // Failures come back as the answer text, so a caller has to compare the result with "success".
    return e.what();
  }
}

std::string TVxProvider::UpdateUserGroup(std::string_view gName, std::string_view sRoles,
                                         std::string_view, std::string_view actflag) {
  if (!RequireAdmin("UpdateUserGroup", false))
    return "Administrator rights are needed for UpdateUserGroup";
  try {
    RunStatement("update vxusergroups set userroles = :r,actflag = :a where groupname = :g",
                 {{"g", std::string(gName)}, {"r", std::string(sRoles)}, {"a", std::string(actflag)}});
    return "success";
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string TVxProvider::RemoveUserGroup(std::string_view gName) {
  RequireAdmin("RemoveUserGroup", true);
  try {
    const Params g = {{"g", std::string(gName)}};
    // A group still assigned to a user is refused before anything is changed.
    if (!ColumnValues(*dbm, "select usergroup from vxuserlevelgroups WHERE usergroup = :g", g, "usergroup")
             .empty())
      throw EVlxError("Since this role has been assigned to users, it can't be deleted");
    // The number has to be read before the delete below, because it exists only in the group's
    // row.
    const auto no = ColumnValues(*dbm, "select groupno from vxusergroups where groupname = :g", g, "groupno");
    // Groups of number 0 share msgs0: only a group's own table goes with it.
    std::string msgs;
    if (!no.empty()) {
      const std::string n = wyv::Trim(no[0]);
      const bool digits = !n.empty() && n.find_first_not_of("0123456789") == std::string::npos;
      // The number becomes part of a table name, so only plain digits are accepted. "12" leads to
      // msgs12 if that table exists; "0", "000" and an empty value lead to no drop.
      if (digits && n.find_first_not_of('0') != std::string::npos && TableFound("msgs" + n)) msgs = "msgs" + n;
    }
    // Where the drop would commit the caller's open transaction, the removal
    // is refused before anything is deleted.
    if (!msgs.empty() && dbm->InTransaction()) wyv::RefuseTransactionEnding(wyv::DropTableSql(msgs), DbType());
    // The row is deleted before the table is dropped, so a failed delete leaves the table in
    // place.
    RunStatement("delete from vxusergroups where groupname = :g", g);
    if (!msgs.empty()) DropTable(msgs);
    return "success";
  } catch (const std::exception& e) {
    x->close();
    throw EVlxError(e.what());
  }
}

std::string TVxProvider::RemoveRole(std::string_view rName) {
  if (!RequireAdmin("RemoveRole", false)) return "Administrator rights are needed for RemoveRole";
  std::string refused;
  // A single name is taken whole, without ListItems. In a list, a refused role does not stop the
  // ones after it; the refused ones are gathered for the answer.
  const std::vector<std::string> items =
      rName.find(',') == std::string_view::npos ? std::vector<std::string>{std::string(rName)}
                                               : wyv::ListItems(rName);
  for (const auto& r : items) {
    const std::string a = RemoveSingleRole(r);
    if (!a.empty()) refused += (refused.empty() ? "" : ",") + a;
  }
  if (refused.empty()) return "success";
  return "Since " + refused + " assigned to User Roles, can't be deleted";
}

// Returns the empty text when the role was removed and the role's own name when a user group still
// holds it; RemoveRole builds its message from the answers that are not empty.
std::string TVxProvider::RemoveSingleRole(std::string_view r) {
  Trace("Delete Role " + std::string(r));
  try {
    const std::string L = LowerFn(gf());
    // MariaDB reads "||" as OR: it joins texts with concat.
    const std::string t = DbType();
    // The parentheses turn the joined text into the argument of the lower function put in front of
    // it. Userroles "HR,Sales" becomes ",hr,sales,", which "%,sales,%" matches, while the role
    // "sale" does not.
    const std::string joined = t == "ms sql"                      ? "(',' + userroles + ',')"
                               : t == "mysql" || t == "mariadb" ? "(concat(',', userroles, ','))"
                                                                : "(',' || userroles || ',')";
    // Both statements ignore case, as the grants of AddRoles do.
    if (!ColumnValues(*dbm, "select userroles from vxusergroups where " + L + joined + " like :pat",
                {{"pat", "%," + wyv::LowerCase(r) + ",%"}}, "userroles")
             .empty())
      return std::string(r);
    RunStatement("delete from vxuseraccess where " + L + "(rname) = :r", {{"r", wyv::LowerCase(r)}});
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Besides the verdict this sets prev_pwds, which WritePolicyRow later stores when its history flag
// is set, so it must run before that write. p has to be in its stored form, since it is compared
// with stored entries and appended to them.
bool TVxProvider::CheckPreviousPasswords(std::string_view p, std::string_view user) {
  const auto h = ColumnValues(*dbm, "select prevpwds from vxuserspwdpolicy where " + LowerFn(gf()) +
                                  "(username) = :u",
                        {{"u", wyv::LowerCase(user)}}, "prevpwds");
  // A user without a policy row starts from an empty history, so any password is accepted and
  // becomes the first entry.
  const wyv::PasswordHistory r =
      wyv::NextPasswordHistory(h.empty() ? std::string() : h[0], p, gf().pwdprevnos);
  prev_pwds = r.history;
  return r.accepted;
}

// The login refuses an empty stored password and never matches blanks, so a
// new password that is missing, nothing but blanks (any Unicode blank), or
// the stored form of the empty text would lock its user out.
bool TVxProvider::IsEmptyPasswordForm(std::string_view stored) const {
  const std::string_view bare = wyv::TrimUnicodeBlanks(stored);
  if (bare.empty() || wyv::DigestEquals(bare, wyv::MD5Hex(""))) return true;
  if (gf().AESKeyText.empty()) return false;
  const std::string empty = gf().EncryptStr("");
  // Both the text as sent and its trimmed form are compared, because StoredPasswordForm leaves the
  // blanks around anything that is not a digest.
  return wyv::SecretEquals(stored, empty) || wyv::SecretEquals(bare, empty);
}

namespace {
// A new password as it is stored: a digest holds no blanks, so the blanks a
// request put around one go; any other text stays as typed.
std::string StoredPasswordForm(std::string_view sent) {
  const std::string_view bare = wyv::TrimUnicodeBlanks(sent);
  // A digest here is exactly 32 hexadecimal characters after trimming. With 31, or with one other
  // letter, the text keeps its blanks, as they may belong to the password.
  const bool digest = bare.size() == 32 && bare.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  return std::string(digest ? bare : sent);
}
}  // namespace

// AddUser and ChangePassword ask without regard to case. UpdateUser asks for the exact name,
// because its update statement matches the exact name too.
bool TVxProvider::UserExists(std::string_view user, bool caseBlind) {
  const std::string where =
      caseBlind ? LowerFn(gf()) + "(username) = :u" : std::string("username = :u");
  return !ColumnValues(*dbm, "select username from vxusers where " + where,
                 {{"u", caseBlind ? wyv::LowerCase(user) : std::string(user)}}, "username")
              .empty();
}

// ----------------------------------------------------------------- users

TXMLDocumentRef TVxProvider::GetUserDetails(std::string_view sUser) {
  auto doc = wyv::admin::NewRoot();
  pugi::xml_node root = doc->document_element();
  auto h = dbm->GetXDS();
  h->buffered(true);
  Command(*h, "select username,usergroup,build,tools,email,actflag,workflow,exportstruct,"
             "importstruct,manage,pwdexpdays from vxusers where username = :u");
  h->parambyname("u").AsString(sUser);
  h->open();
  AddText(root, "uname", sUser);
  // The first name of each pair is the element in the document, the second the column it is read
  // from.
  static const std::pair<const char*, const char*> kCols[] = {
      {"mailid", "email"},        {"build", "build"},          {"tools", "tools"},
      {"act", "actflag"},         {"workflow", "workflow"},    {"exp", "exportstruct"},
      {"imp", "importstruct"},    {"manage", "manage"},        {"pwdexpdays", "pwdexpdays"}};
  pugi::xml_node ug = root.append_child("usergroup");
  // An unknown user is not an error: the document then holds an empty mail address, "0" expiry
  // days, "F" for the flags and an empty group.
  const bool found = !h->eof();
  ug.append_attribute("value") = found ? h->fieldbyname("usergroup").value.c_str() : "";
  for (const auto& [el, col] : kCols) {
    std::string v;
    if (found) v = h->fieldbyname(col).value;
    else v = std::string_view(el) == "mailid" ? "" : std::string_view(el) == "pwdexpdays" ? "0" : "F";
    AddText(root, el, v);
  }
  h->close();
  auto g = dbm->GetXDS();
  g->buffered(true);
  Command(*g, "select usergroup,startdate,enddate from VXUSERLEVELGROUPS where username = :u");
  g->parambyname("u").AsString(sUser);
  g->open();
  // The field list is taken once after opening; each row then gets one child element per column,
  // named after it.
  const std::vector<wyv::XFieldDef> defs = g->Fields();
  for (; !g->eof(); g->next()) {
    pugi::xml_node row = ug.append_child("row");
    // After the inner loop this is the element of the last column selected, the end date, and that
    // is the value traced.
    pugi::xml_node last;
    for (const auto& d : defs) {
      last = row.append_child(d.FieldName.c_str());
      last.text() = g->fieldbyname(d.FieldName).value.c_str();
    }
    Trace(std::string("CDS Value : ") + last.text().get());
  }
  g->close();
  return doc;
}

// Only inserts rows. UpdateUser deletes the stored ones first; without that, the old assignments
// would stay beside the new ones.
void TVxProvider::SaveUserLevelGroups(pugi::xml_node ug, std::string_view user) {
  Trace("Updating vxuserlevelgroups");
  std::ostringstream node;
  ug.print(node, "", pugi::format_raw);
  Trace("ug node : " + node.str());
  for (pugi::xml_node c = ug.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const std::string group = Text(c, "USERGROUP");
    // A row without a group is passed over, not refused, so an "ug" whose rows are all blank
    // stores nothing.
    if (group.empty()) continue;
    // Dates are bound as date-times read in the session's date form; an
    // empty one is NULL (no empty text, which no date column takes).
    auto h = dbm->GetXDS();
    h->Submit("username", user, "c");
    h->Submit("usergroup", group, "c");
    h->Submit("startdate", Text(c, "STARTDATE"), "d");
    h->Submit("enddate", Text(c, "ENDDATE"), "d");
    h->insert("vxuserlevelgroups");
    Trace("SQL Text : " + h->LastWriteSql);
  }
}

// The three flags are independent. byAdmin sets the pwdchange mark to "Y" or "N", stamp renews the
// change date, and history stores prev_pwds. A column whose flag is off is not submitted, which is
// how callers leave the stored date or history as it is.
void TVxProvider::WritePolicyRow(std::string_view user, bool byAdmin, bool stamp, bool history) {
  // The condition is passed to the handle as text without parameters, so the user name goes
  // through Lit instead of being bound.
  const std::string where = LowerFn(gf()) + "(username) = " + Lit(wyv::LowerCase(user));
  auto h = dbm->GetXDS();
  const bool admin = wyv::LowerCase(user) == "admin";
  if (!admin) h->Submit("username", wyv::Trim(user), "c");
  h->Submit("pwdchange", byAdmin ? "Y" : "N", "c");
  if (stamp) h->Submit("pwdchangedate", gf().DateTimeToStr(ServerNow()), "d");
  if (history) h->Submit("prevpwds", prev_pwds, "c");
  // The administrator's row is only ever updated: a row without its user
  // name would be an orphan.
  if (admin) {
    if (h->FindRecord("vxuserspwdpolicy", where)) h->update("vxuserspwdpolicy", where);
    return;
  }
  h->AddOrEdit("vxuserspwdpolicy", where);
}

namespace {

// ReadUser fills this by position, so the order of the fields must match the order of its
// initialiser list; all of them are strings, and the compiler would not notice a swap.
struct UserValues {
  std::string usergroup, pwd, mailid, build, tools, act, workflow, exp, imp, manage, pwdexpdays;
};

UserValues ReadUser(pugi::xml_node n) {
  UserValues u{Text(n, "usergroup"), StoredPasswordForm(Text(n, "pwd")),  Text(n, "mailid"), Text(n, "build"),
               Text(n, "tools"),     Text(n, "act"),  Text(n, "workflow"), Text(n, "exp"),
               Text(n, "imp"),       Text(n, "manage"), Text(n, "pwdexpdays")};
  // A missing number of expiry days is stored as "0", the same value GetUserDetails gives for an
  // unknown user.
  if (u.pwdexpdays.empty()) u.pwdexpdays = "0";
  return u;
}

}  // namespace

std::string TVxProvider::AddUser(std::string_view uName, pugi::xml_node enode) {
  // The policy row below is written with its history flag set and without a history check, so a
  // value left by an earlier call would be stored as this new user's history.
  prev_pwds.clear();
  RequireAdmin("AddUser", true);
  try {
    if (UserExists(uName, true)) throw EVlxError("Username already exists");
    const pugi::xml_node ug = Child(enode, "ug");
    // A request without "ug" is accepted and stores no level groups; one that has the element but
    // no row in it is refused.
    if (ug && !HasElementChild(ug)) throw EVlxError("Usergroups is not assigned to this user");
    const UserValues u = ReadUser(enode);
    // This also covers a missing "pwd", which reads as the empty text. UpdateUser differs: there a
    // missing one means no change.
    if (IsEmptyPasswordForm(u.pwd)) throw EVlxError("Password should not be empty");
    // All checks come before this call, so a refused request has written nothing. The user, the
    // level groups and the policy row are then written in that order.
    RunOwn(
        [&] {
          RunStatement(
              "insert into vxusers(username,password,usergroup,groupno,build,tools,workflow,actflag,"
              "email,exportstruct,importstruct,manage,isfirsttime,pwdexpdays) values(:un,:password,"
              ":ug,0,:bu,:to,:wf,:ac,:em,:ex,:im,:ma,'T',:pd)",
              {{"un", std::string(uName)}, {"password", u.pwd}, {"ug", u.usergroup},
               {"bu", wyv::UpperCase(u.build)}, {"to", wyv::UpperCase(u.tools)},
               {"wf", wyv::UpperCase(u.workflow)}, {"ac", wyv::UpperCase(u.act)},
               {"em", u.mailid}, {"ex", u.exp}, {"im", u.imp}, {"ma", u.manage},
               {"pd", u.pwdexpdays}});
          if (ug) {
            Trace("Adding Userlevel groups ");
            SaveUserLevelGroups(ug, uName);
          }
          if (wyv::LowerCase(uName) != "admin") WritePolicyRow(uName, false, true, true);
        },
        true);
    return "success";
  } catch (const std::exception& e) {
    x->close();
    throw EVlxError(e.what());
  }
}

std::string TVxProvider::UpdateUser(std::string_view uName, pugi::xml_node enode) {
  prev_pwds.clear();
  RequireAdmin("UpdateUser", true);
  try {
    const pugi::xml_node ug = Child(enode, "ug");
    if (ug && !HasElementChild(ug)) throw EVlxError("Usergroups is not assigned to this user");
    const UserValues u = ReadUser(enode);
    // The flag is an attribute of the request element here, while ChangePassword reads it from a
    // child element.
    const bool byAdmin = wyv::LowerCase(enode.attribute("changebyadmin").value()) == "yes";
    if (!UserExists(uName, false)) throw EVlxError("Username does not exist");
    // Without "pwd" the stored password stays; a blank one is refused.
    if (!u.pwd.empty() && IsEmptyPasswordForm(u.pwd)) throw EVlxError("Password should not be empty");
    // Without a new password the expiry and the history stay as they are.
    bool history = false;
    // A change made as administrator skips the history check and leaves history false, so the
    // stored history stays untouched. The same holds when pwdprevnos is 0.
    if (!u.pwd.empty() && !byAdmin && gf().pwdprevnos > 0) {
      if (!CheckPreviousPasswords(u.pwd, uName))
        throw EVlxError("New password should not be same as last " +
                        std::to_string(gf().pwdprevnos) + " passwords");
      history = true;
    }
    RunOwn(
        [&] {
          // The parameters must match the placeholders in the statement, so the password value is
          // added only together with its clause.
          Params v = {{"ug", u.usergroup}, {"bu", wyv::UpperCase(u.build)},
                      {"to", wyv::UpperCase(u.tools)}, {"em", u.mailid},
                      {"ac", u.act}, {"wf", u.workflow}, {"ex", u.exp}, {"im", u.imp},
                      {"ma", u.manage}, {"pd", u.pwdexpdays}, {"un", std::string(uName)}};
          std::string sql = "update vxusers set usergroup=:ug,groupno=0,build=:bu,tools=:to,email=:em";
          if (!u.pwd.empty()) {
            sql += ",password=:password";
            v.emplace_back("password", u.pwd);
          }
          // A change made as administrator also sets the count of login tries back to zero.
          if (byAdmin) sql += ",logintry='0'";
          sql += ",actflag=:ac,workflow=:wf,exportstruct=:ex,importstruct=:im,manage=:ma,"
                 "isfirsttime='F',pwdexpdays=:pd where username = :un";
          RunStatement(sql, v);
          // A request without "ug" keeps the stored level groups.
          if (ug) {
            RunStatement("delete  from vxuserlevelgroups where " + LowerFn(gf()) + "(username) = :un",
                         {{"un", wyv::LowerCase(uName)}});
            SaveUserLevelGroups(ug, uName);
          }
          // The policy row is written even when only other details changed: the mark then becomes
          // "N" or "Y", but the date is renewed only for a new password not set as administrator.
          WritePolicyRow(uName, byAdmin, !byAdmin && !u.pwd.empty(), history);
        },
        true);
    return "success";
  } catch (const std::exception& e) {
    x->close();
    throw EVlxError(e.what());
  }
}

std::string TVxProvider::RemoveUser(std::string_view uName) {
  if (!RequireAdmin("RemoveUser", false)) return "Administrator rights are needed for RemoveUser";
  try {
    RunOwn(
        [&] {
          const Params u = {{"u", std::string(uName)}};
          // The level groups go before the user they belong to. Both statements use the name
          // exactly as given.
          RunStatement("delete from vxuserlevelgroups where username = :u", u);
          RunStatement("delete from vxusers where username = :u", u);
        },
        true);
    return "success";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// ------------------------------------------------------- password change

bool TVxProvider::CheckOldPassword(std::string_view O, std::string_view user) {
  const auto s = ColumnValues(*dbm, "select password from vxusers where " + LowerFn(gf()) +
                                  "(username) = :u",
                        {{"u", wyv::LowerCase(user)}}, "password");
  // For an unknown user this is empty, and the digest comparison then fails, since an MD5 text
  // always has 32 characters.
  const std::string S = s.empty() ? std::string() : s[0];
  // Without a key the AES form cannot be made: only the digest is compared.
  const bool aes = !gf().AESKeyText.empty() && wyv::SecretEquals(gf().EncryptStr(O), S);
  // The stored value may be in either form, and both comparisons run whichever one matches. O must
  // be the old password itself; a digest sent in its place would be hashed again and not match.
  return wyv::SecretEquals(wyv::MD5Hex(O), S) || aes;
}

std::string TVxProvider::ChangePassword(std::string_view uname, pugi::xml_node enode,
                                        std::string_view FirstTime) {
  // Cleared so that no history from an earlier call on this object can reach the policy row.
  prev_pwds.clear();
  const bool admin = IsAdministrator();
  // The element read depends on the password mode: "pwd" when pwd_AES is set, otherwise "md5pwd".
  const std::string P = StoredPasswordForm(Text(enode, gf().pwd_AES ? "pwd" : "md5pwd"));
  // Only an administrator session resets; any other session changes only
  // its own user's password.
  const bool byAdmin = admin && wyv::LowerCase(Text(enode, "changebyadmin")) == "yes";
  if (!admin && wyv::LowerCase(uname) != wyv::LowerCase(gf().username))
    throw EVlxError("Administrator rights are needed for ChangePassword");
  // Only an administrator can name another user, so only then is the name looked up; otherwise it
  // has already been matched with the session's own user.
  if (admin && !UserExists(uname, true)) throw EVlxError("Username does not exist");
  if (IsEmptyPasswordForm(P)) throw EVlxError("Password should not be empty");
  bool history = false;
  // A reset by an administrator skips the old password, the policy rules and the history. An
  // administrator who does not send the flag goes through all of them, for another user's password
  // too.
  if (!byAdmin) {
    const std::string O = Text(enode, "oldpwd");
    // The rules are measured on the trimmed text, so blanks around it do not count towards the
    // minimum length; what is stored is still P.
    const std::string t = wyv::Trim(P);
    if (gf().pwdalphanum && !TGeneralFunctions::IsAlphaNumeric(t))
      throw EVlxError("Password should be Alpha Numeric");
    if (gf().pwdminchars > 0 && static_cast<int>(t.size()) < gf().pwdminchars)
      throw EVlxError("Password should be minimum " + std::to_string(gf().pwdminchars) +
                      " characters");
    // This comes before the history check, so CheckPreviousPasswords runs only once the old
    // password has matched.
    if (!CheckOldPassword(O, uname)) throw EVlxError("Incorrect old password.");
    if (gf().pwdprevnos > 0) {
      if (!CheckPreviousPasswords(P, uname))
        throw EVlxError("New password should not be same as last " +
                        std::to_string(gf().pwdprevnos) + " passwords");
      history = true;
    }
  }
  try {
    RunOwn(
        [&] {
          std::string sql = "update vxusers set password = :password,isfirsttime = :ft";
          if (byAdmin) sql += ",logintry = '0'";
          // Both sides are lower-cased because the checks above ignored case: uname may be written
          // differently from the stored name.
          RunStatement(sql + " where " + LowerFn(gf()) + "(username) = :u",
                       {{"password", P}, {"ft", std::string(FirstTime)}, {"u", wyv::LowerCase(uname)}});
          // A reset marks the row "Y" and leaves the change date and history alone; a user's own
          // change marks it "N", renews the date and stores the history if it was checked.
          WritePolicyRow(uname, byAdmin, !byAdmin, history);
        },
        true);
  } catch (const std::exception& e) {
    throw EVlxError(e.what());
  }
  // The message follows FirstTime, the value just stored in isfirsttime, and not whether an
  // administrator made the change.
  return FirstTime == "T" ? "Password is reset" : "Password is changed successfully";
}
