// The checks of the request context: session id, password with seed, and
// the published-API user key; and loading a user's groups, roles and
// application variables. Every value from the request is bound as a
// statement parameter.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "common/MessageDigest_5.h"
#include "common/uJsonTree.h"
#include "common/uAESFieldCrypt.h"
#include "common/uCodedPassword.h"
#include "common/uRedis.h"
#include "common/uFileUtils.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "data/uXDS.h"
#include "session/uWyvCommonObj.h"

namespace fs = std::filesystem;

namespace {

// {"error":"MESSAGE"} built with the JSON tree, so any message stays valid.
std::string ErrorText(std::string_view msg) {
  wyv::JsonPtr o = wyv::JsonNode::MakeObject();
  o->AddString("error", msg);
  return o->ToString();
}

// Accepts text that is not empty and holds no control character. Reading the bytes as unsigned
// char matters: where plain char is signed, a byte of 0x80 or more would be negative, fall below
// 0x20 and refuse every UTF-8 name.
bool Printable(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// The empty test is needed because find_first_not_of also answers npos for an empty text, which
// would then count as digits.
bool AllDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// "<base>/MobileLog/<name>/", made when missing; the name is made safe.
std::string WorkFolder(const std::string& base, const std::string& name) {
  std::string p = wyv::FolderFile(base, "MobileLog/");
  p += wyv::SafePathComponent(name);
  // With an error code create_directories reports a failure there instead of throwing, so the path
  // is returned whether or not the folder could be made.
  std::error_code ec;
  fs::create_directories(p, ec);
  p += '/';
  return p;
}

constexpr int kSessionRedisExpiry = 1200;

}  // namespace

// Replaceable password rule: a stored text of more than 32 characters is
// the AES form (decrypted, then digested), otherwise the lower-case MD5 of
// the password. The request sends md5hex(seed + stored digest), or the
// stored digest itself when it sends no seed.
std::string TWyvCommonObj::ValidatePassword(const std::string& user, const std::string& password,
                                            const std::string& seed) {
  // An unknown username and a wrong password give the same text, so the answer does not tell which
  // usernames exist.
  static const char* kRefused = "Invalid username or password.";
  TGeneralFunctions& g = gf();
  auto x = dbm->GetXDS();
  x->buffered(true);
  x->CDS.CommandText = "select username, password, actflag from vxusers where " + g.SQLLower +
                       "(username) = :uname";
  x->parambyname("uname").AsString(wyv::LowerCase(user));
  x->open();
  if (x->CDS.IsEmpty()) return kRefused;
  std::string stored = wyv::Trim(x->CDS.FieldByName("password").AsString());
  std::string actflag = wyv::LowerCase(wyv::Trim(x->CDS.FieldByName("actflag").AsString()));
  std::string storedName = x->CDS.FieldByName("username").AsString();
  x->close();
  std::string digest;
  // An MD5 digest in hex has exactly 32 characters, so a longer stored text cannot be a plain
  // digest.
  if (stored.size() > 32) {
    // The AES form needs the application's key text, which is a setting.
    if (!Settings.AESKeyText.empty()) digest = wyv::MD5Hex(wyv::DecryptText(stored, Settings.AESKeyText));
  } else {
    digest = wyv::LowerCase(stored);
  }
  // With seed "ab" the request must send md5hex("ab" + digest); without a seed it must send the
  // digest itself.
  std::string expected = seed.empty() ? digest : wyv::MD5Hex(seed + digest);
  // The digest is empty when no password is stored or the AES form has no key text. It must be
  // refused here: an empty password without a seed would otherwise equal the empty expected text,
  // and with a seed the answer could be worked out from the seed alone.
  if (digest.empty() || !wyv::DigestEquals(password, expected)) return kRefused;
  // Tested only after the password has matched, so the inactive state is told only to a caller who
  // knows the password.
  if (actflag == "n" || actflag == "f")
    return "The username " + storedName + " belongs to an inactive user.";
  // From here on the table's spelling of the name is used. The parameter user can be g.username
  // itself, as in ValidateSessionForMob, so it must not be read after this assignment as the name
  // that was typed.
  g.username = storedName;
  return {};
}

// Returns the reader with its statement and parameter set but not opened; the caller opens it. The
// session id is taken at the time of the call, so g.SessionId must be set before.
std::unique_ptr<TXDS> TWyvCommonObj::SessionRowReader() {
  auto x = dbm->GetXDS();
  x->buffered(true);
  x->CDS.CommandText =
      "select username, usergroup, usergroupno, userroles, pageaccess, project, appvars "
      "from vxmconnections where sessionid = :sessionid";
  x->PrepareOnce = true;
  x->parambyname("sessionid").AsString(gf().SessionId);
  return x;
}

// Has two ways in: a request with both a password and a username logs in through ValidatePassword
// and LoadUser, and any other request needs the row of its session id. The result is "done" or an
// {"error":...} text.
std::string TWyvCommonObj::ValidateSessionForMob() {
  TGeneralFunctions& g = gf();
  std::string password = RootAttr("password");
  if (!password.empty() && !g.username.empty()) {
    std::string msg = ValidatePassword(g.username, password, RootAttr("seed"));
    // The groups are loaded only once the password has passed; the first message that is not empty
    // ends the login.
    if (msg.empty()) msg = LoadUser(g.username);
    if (!msg.empty()) return ErrorText(msg);
    ReleaseTrace(g.username);
    g.StartPath = WorkFolder(Folder(), g.username);
    // A login by password goes on without a session id, even when the request sent one along.
    g.SessionId.clear();
    g.pagination_pageno = 0;
    return "done";
  }
  if (g.SessionId.empty()) return ErrorText("Invalid Session");

  auto x = SessionRowReader();
  x->open();
  if (x->CDS.IsEmpty()) return ErrorText("Disconnected because you have logged into another session.");
  auto col = [&](const char* n) { return x->CDS.FieldByName(n).AsString(); };
  g.username = col("username");
  g.usergroup = col("usergroup");
  g.usergroupno = col("usergroupno");
  g.userroles = col("userroles");
  g.pageaccess = col("pageaccess");
  std::string project = col("project");
  std::string appvars = col("appvars");
  x->close();
  // The language is what follows the first comma of the project column: "sales, fr" gives "fr".
  // Without a comma Applanguage keeps the value it had.
  if (std::size_t comma = project.find(','); comma != std::string::npos)
    g.Applanguage = wyv::Trim(std::string_view(project).substr(comma + 1));
  // A session takes its variables from its own row, while a login by password gets them from the
  // settings through LoadUser.
  LoadAppVarsFromText(appvars);
  if (std::string refused = SessionRedisCheck(); !refused.empty()) return ErrorText(refused);
  ReleaseTrace(g.username);
  g.StartPath = WorkFolder(spath.empty() ? Folder() : spath, g.SessionId);
  return "done";
}

// With a Redis server named in the request (and allowed), a session id is
// bound to its first user for 1200 seconds; another user is refused.
std::string TWyvCommonObj::SessionRedisCheck() {
  TGeneralFunctions& g = gf();
  // Without a Redis host there is no binding to check, and the empty result lets the session pass.
  if (g.WebRedisHost.empty()) return {};
  wyv::TRedisEndpoint ep = wyv::ParseRedisHost(g.WebRedisHost);
  wyv::TRedisClient client(ep.host, ep.port);
  if (!wyv::TrimView(g.WebRedisPwd).empty()) client.Auth(g.WebRedisPwd);
  std::optional<std::string> holder = client.Get(g.SessionId);
  // A missing or empty holder means the session id is still free; the same user may come back as
  // often as needed.
  if (holder && !holder->empty() && *holder != g.username)
    return "Disconnected because you have logged into another session.";
  // Each request that passes writes the pair again, so the 1200 seconds count from the latest one.
  // Expire has to follow Set, because a plain Redis SET drops the time limit a key had.
  client.Set(g.SessionId, g.username);
  client.Expire(g.SessionId, kSessionRedisExpiry);
  return {};
}

// Walks the user's group rows, leaves out those outside their dates and gathers groups and roles
// in local variables. The context is changed only when at least one group is valid; otherwise the
// message is returned and the old values stay.
std::string TWyvCommonObj::LoadUser(const std::string& name) {
  TGeneralFunctions& g = gf();
  // Dates are compared without their time, so both the start day and the end day count in full: an
  // end date of the 10th is valid all through the 10th and ended on the 11th.
  TDateTime today = wyv::DateOf(wyv::Now());
  auto x = dbm->GetXDS();
  x->buffered(true);
  x->CDS.CommandText =
      "select l.usergroup, l.startdate, l.enddate, g.groupno, g.userroles from vxuserlevelgroups l "
      "join vxusergroups g on g.groupname = l.usergroup where " +
      g.SQLLower + "(l.username) = :uname order by l.usergroup";
  x->parambyname("uname").AsString(wyv::LowerCase(name));
  x->open();
  std::string groups, groupno;
  std::vector<std::string> roles;
  for (x->CDS.First(); !x->CDS.Eof(); x->CDS.Next()) {
    TXField& s = x->CDS.FieldByName("startdate");
    // A null or empty start date means the group has already started; a null or empty end date
    // below means it does not end.
    bool started = s.IsNull || s.value.empty() || wyv::DateOf(s.AsDateTime()) <= today;
    TXField& e = x->CDS.FieldByName("enddate");
    bool ended = !(e.IsNull || e.value.empty()) && wyv::DateOf(e.AsDateTime()) < today;
    if (!started || ended) continue;
    std::string grp = x->CDS.FieldByName("usergroup").AsString();
    // Only one group number is kept: the first one that is not empty, in the order of the group
    // names.
    if (groupno.empty()) groupno = x->CDS.FieldByName("groupno").AsString();
    groups += (groups.empty() ? "" : ",") + grp;
    // Roles are joined without repeats, in the order they first appear: groups with "a,b" and
    // "b,c" give "a,b,c".
    for (const auto& role : wyv::CommaItems(x->CDS.FieldByName("userroles").AsString()))
      if (std::find(roles.begin(), roles.end(), role) == roles.end()) roles.push_back(role);
  }
  x->close();
  if (groups.empty()) return "User roles are either expired or not assigned for the user " + name + ".";
  g.username = name;
  g.usergroup = groups;
  g.usergroupno = groupno;
  g.userroles.clear();
  for (const auto& r : roles) g.userroles += (g.userroles.empty() ? "" : ",") + r;
  MakeInUserRoles();
  LoadAppVarsFromProps();
  return {};
}

// Turns an all-digit key into a username, then checks and loads that user without a password.
// Unlike ValidateSessionForMob it returns its refusals as plain text, not JSON, and a thrown
// exception becomes its own message.
std::string TWyvCommonObj::ValidateAppUser(const std::string& key) {
  std::string name;
  try {
    TGeneralFunctions& g = gf();
    std::string invalid;
    if (AllDigits(key)) {
      try {
        wyv::TCodedPasswordParts parts = wyv::SplitCodedPassword(key);
        name = wyv::Get_Password(parts.dtid, parts.mid);
        // The second reading of the same two parts is tried only when the first gives no printable
        // name.
        if (!Printable(name)) name = wyv::Get_MacId(parts.dtid, parts.mid);
      } catch (const std::exception&) {
        // A key that cannot be split counts as one without a name, so it ends in the refusal below
        // and not in the outer handler.
        name.clear();
      }
    }
    if (!Printable(name)) return "The username '' is not a valid user.";

    auto x = dbm->GetXDS();
    x->buffered(true);
    x->CDS.CommandText = "select username, actflag from vxusers where " + g.SQLLower +
                         "(username) = :uname";
    x->parambyname("uname").AsString(wyv::LowerCase(name));
    x->open();
    if (x->CDS.IsEmpty()) return "The username '" + name + "' is not a valid user.";
    std::string stored = x->CDS.FieldByName("username").AsString();
    std::string actflag = wyv::LowerCase(wyv::Trim(x->CDS.FieldByName("actflag").AsString()));
    x->close();
    if (actflag == "n" || actflag == "f")
      return "The username " + name + " belongs to an inactive user.";
    // The stored spelling is passed on, not the decoded one, so the context and the work folder
    // follow the table.
    if (std::string msg = LoadUser(stored); !msg.empty()) return msg;
    ReleaseTrace(stored);
    g.StartPath = WorkFolder(Folder(), stored);
    if (enableAPILogging) SaveRequestRow();
    return "done";
  } catch (const std::exception& e) {
    if (enableAPILogging) SaveRequestRow();
    return e.what();
  }
}

// Application variables as "name=value" lines (the session row's form).
void TWyvCommonObj::LoadAppVarsFromText(std::string_view lines) {
  TGeneralFunctions& g = gf();
  // A fresh list replaces the earlier one, so no variable of a previous load stays behind.
  g.AppVars.emplace(false);
  g.AppVars->SetText(lines);
  g.AppVarTypes.clear();
  // The session row carries no types, so each variable is given the letter c: the lines "a=1" and
  // "b=2" give "a=c,b=c".
  for (int i = 0; i < g.AppVars->Count(); ++i)
    g.AppVarTypes += (g.AppVarTypes.empty() ? "" : ",") + g.AppVars->Names(i) + "=c";
  ApplyAppVars();
}

// Application variables from the settings row "app" of "vxprops": the
// children of "appvars", name = element, value = text, letter = "type".
void TWyvCommonObj::LoadAppVarsFromProps() {
  TGeneralFunctions& g = gf();
  g.AppVars.emplace(false);
  g.AppVarTypes.clear();
  TXMLDocumentRef props;
  // A failing read is only traced, and text that does not parse leaves props empty. In both cases
  // the user is loaded without application variables.
  try {
    std::string text;
    dbm->ReadMemoStream("props", "vxprops", g.SQLLower + "(name) = :name", "app", "c", text);
    if (!wyv::TrimView(text).empty()) {
      auto doc = std::make_shared<pugi::xml_document>();
      if (doc->load_string(text.c_str())) props = doc;
    }
  } catch (const std::exception& e) {
    g.DoDebug.Msg(std::string("Error in reading application variables : ") + e.what());
  }
  if (props) {
    // A missing "appvars" element gives an empty node, whose children are an empty range, so no
    // test is needed here.
    for (pugi::xml_node v : props->document_element().child("appvars").children()) {
      if (v.type() != pugi::node_element) continue;
      g.AppVars->Add(std::string(v.name()) + "=" + v.text().get());
      std::string type = v.attribute("type").value();
      g.AppVarTypes += (g.AppVarTypes.empty() ? "" : ",") + std::string(v.name()) + "=" +
                       (type.empty() ? "c" : wyv::LowerCase(type));
    }
  }
  ApplyAppVars();
}

// Needs g.AppVars to be set, which both loaders do first. They call it even for an empty list, so
// the lock setting of an earlier load does not stay on.
void TWyvCommonObj::ApplyAppVars() {
  TGeneralFunctions& g = gf();
  std::string lock = wyv::LowerCase(wyv::Trim(g.AppVars->Values("vlx_lockonread")));
  g.Vlx_LockOnRead = lock == "t" || lock == "true";
}
