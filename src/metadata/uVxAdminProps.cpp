// The mail settings of the application properties, and the process
// definitions of a transaction type.
#include <sstream>

#include "common/uDoDebug.h"
#include "common/uGeneralFunctions.h"
#include "common/uVlxText.h"
#include "metadata/uVxAccess.h"
#include "metadata/uVxAdminUtil.h"

using wyv::admin::Command;

namespace {

// GetAppProps shows this in place of a password and SetAppProps recognises it on the way back.
// Both must use the same text, or saving an unchanged form would store the mask as the password.
// It follows that this text cannot itself be set as a password.
constexpr const char* kMask = "****";
// The settings that GetAppProps and SetAppProps carry. A key added here passes through both, but
// SetMailVars names the ones it uses itself.
const char* const kMailKeys[] = {"host", "port", "userid", "password"};

std::string LowerFn(const TGeneralFunctions& g) { return g.SQLLower.empty() ? "lower" : g.SQLLower; }

// Returns the named child, appending it when absent, so nested calls build a path without doubling
// elements.
pugi::xml_node Need(pugi::xml_node parent, const char* name) {
  pugi::xml_node n = parent.child(name);
  return n ? n : parent.append_child(name);
}

}  // namespace

// Changes only the mail settings, yet loads the whole properties document and writes all of it
// back, so that the other settings survive.
std::string TVxProvider::SetAppProps(pugi::xml_node enode) {
  try {
    // The rights check comes before anything is read or changed; as it lies inside the try, its
    // standard exceptions also reach the caller as EVlxError.
    RequireAdmin("SetAppProps", true);
    Trace("Saving Application Properties");
    TXMLDocumentRef P = GetStructure("vxprops", "app", "app", "");
    pugi::xml_node root = wyv::FirstElement(*P);
    if (!root) root = P->append_child("root");
    pugi::xml_node mail = Need(Need(root, "props"), "mail");
    for (const char* key : kMailKeys) {
      pugi::xml_node given = wyv::admin::Child(enode, key);
      // A key missing from the input is stored as empty, so callers must send all the keys. That
      // includes the password, which is kept only when the mask itself comes in.
      std::string v = given ? given.text().get() : "";
      // The mask that GetAppProps answered keeps the stored password.
      if (std::string_view(key) == "password" && v == kMask) v = mail.child_value(key);
      Need(mail, key).text() = v.c_str();
    }
    const std::string C = "name =" + Lit("app");
    std::ostringstream text;
    P->save(text, "", pugi::format_raw | pugi::format_no_declaration);
    RunOwn(
        [&] {
          auto h = dbm->GetXDS();
          h->Submit("name", "app", "c");
          h->Submit("updatedon", Now(), "c");
          h->Submit("updusername", gf().username, "c");
          // The row is written ahead of the memo, which is filled in through the same condition,
          // and both run in one RunOwn call.
          h->AddOrEdit("vxprops", C);
          dbm->WriteMemoStream("props", "vxprops", C, text.str(), false);
        },
        true);
    return "done";
  } catch (const std::exception& e) {
    throw EVlxError(e.what());
  }
}

// Answers the mail settings as one row. Without a stored mail element the row has its caption and
// no settings.
TXMLDocumentRef TVxProvider::GetAppProps() {
  try {
    Trace("Getting Application Properties");
    auto doc = wyv::admin::NewRoot();
    pugi::xml_node row = doc->document_element().append_child("row");
    row.append_attribute("caption") = "Mail Settings";
    TXMLDocumentRef P = GetStructure("vxprops", "app", "app", "");
    if (pugi::xml_node mail = wyv::FirstElement(*P).child("props").child("mail")) {
      for (const char* key : kMailKeys) {
        std::string v = mail.child_value(key);
        // Only a non-empty password is masked, so the client can tell a password that is set from
        // one that is not.
        if (std::string_view(key) == "password" && !v.empty()) v = kMask;
        row.append_child(key).text() = v.c_str();
      }
    }
    return doc;
  } catch (const std::exception& e) {
    throw EVlxError(e.what());
  }
}

// Copies the stored mail settings into the session and works out the sender address. That comes
// from the mailfrom element of n if there is one, else from the user's email in vxusers, and if
// the result is empty, from MailUserId.
void TVxProvider::SetMailVars(pugi::xml_node n) {
  TXMLDocumentRef P = GetStructure("vxprops", "app", "", "");
  pugi::xml_node root = wyv::FirstElement(*P);
  {
    std::ostringstream text;
    root.print(text, "", pugi::format_raw);
    // The document can hold the mail password, so its text passes through MaskSecrets before it is
    // traced.
    Trace("xml : " + wyv::MaskSecrets(text.str()));
  }
  pugi::xml_node first = wyv::FirstElement(root);
  // This check stands ahead of the session assignments, so a failure here leaves the earlier
  // settings in force.
  if (!first) throw EVlxError("The application properties hold no settings");
  // The session keeps the document its nodes belong to.
  gf().AppXML = P;
  gf().GlobalProps = first;
  pugi::xml_node mail = root.child("props").child("mail");
  gf().mailprops = mail;
  if (mail) {
    gf().MailHost = mail.child_value("host");
    gf().MailPort = mail.child_value("port");
    // User id and password are taken as a pair, and only when the session has neither. If one is
    // already set, both stay, so credentials from two sources do not mix.
    if (gf().MailUserId.empty() && gf().MailPassword.empty()) {
      gf().MailUserId = mail.child_value("userid");
      gf().MailPassword = mail.child_value("password");
    }
  }
  Trace("Reading mail parameters");
  // The element decides by being there, not by its text: an empty mailfrom skips the vxusers
  // lookup and falls through to MailUserId.
  if (pugi::xml_node from = wyv::admin::Child(n, "mailfrom")) {
    gf().MailFrom = from.text().get();
  } else {
    auto h = dbm->GetXDS();
    h->SqlText("select email from vxusers where username = :u");
    // In the Login service the admin user's address is looked up instead of the session user's.
    h->parambyname("u").AsString(gf().ServiceName == "Login" ? std::string("admin") : gf().username);
    h->open();
    gf().MailFrom = h->eof() ? std::string() : h->fieldbyname("email").value;
    h->close();
  }
  if (gf().MailFrom.empty()) gf().MailFrom = gf().MailUserId;
  Trace("Mail from " + gf().MailFrom);
}

// ------------------------------------------------------ process lookups

namespace {

// Ends in WHERE, so each use must append a condition. The inner join drops definitions whose
// processname matches no caption in the process master.
const char* kProcessJoin =
    "SELECT ppm.powner as processowner , ppm.pownerflg as processownerflg, ppm.amendment, pdv.*  "
    "FROM VxprocessDefV2 pdv  JOIN vlxdef_tuv_processmaster ppm ON pdv.processname = ppm.caption  "
    "WHERE ";

// The failure's trace line and its error-log line; the log is a best effort.
void LogFailure(TGeneralFunctions& g, const char* op, const char* message) {
  // Msg can be unset, hence the test before the call.
  if (g.DoDebug.Msg) g.DoDebug.Msg(std::string(op) + " Error : " + message);
  try {
    g.DoDebug.Log(g.Vlx_logstr + "\\uVxProvider\\" + op + " - " + message);
  } catch (const std::exception&) {
    // The trace line already went out.
  }
}

}  // namespace

// Looks up the active "make" steps of a transaction type and returns an open dataset that the
// caller owns. "v1" reads VxProcessDef, "v2" reads the joined definitions, and an empty version
// tries the first and then the second. Another version, or a failure, gives null.
std::unique_ptr<TXDS> TVxProvider::CheckVxProcessDef(std::string_view transtype,
                                                     std::string_view TuvVersion) {
  Trace("CheckVxProcessDef starts...");
  std::unique_ptr<TXDS> answer;
  try {
    const std::string L = LowerFn(gf()), X = Lit(wyv::LowerCase(transtype));
    const std::string V = wyv::LowerCase(TuvVersion);
    auto d = dbm->GetXDS();
    d->buffered(true);
    bool found = false;
    if (V.empty() || V == "v1") {
      Command(*d, "select * from VxProcessDef where " + L + "(transid)=" + X + " and " + L +
                      "(active)='t' and " + L + "(tasktype)='make' ");
      d->open();
      found = !d->eof();
      if (found) answer = std::move(d);
    }
    if (!found && (V == "v2" || V.empty())) {
      if (!d) d = dbm->GetXDS();
      // The first query found nothing; its handle is closed before the second query reuses it.
      d->close();
      d->buffered(true);
      // Amendment processes are left out here and belong to IsAmendmentEnabled. Null needs its own
      // test, because in SQL null <> 't' is not true and such rows would be lost.
      Command(*d, std::string(kProcessJoin) + L + "(transid)=" + X + " and " + L + "(active)='t' " +
                      " and " + L + "(tasktype)=" + Lit("make") +
                      " and (ppm.amendment is null or ppm.amendment = '' or " + L +
                      "(ppm.amendment)<> 't')");
      d->open();
      // This dataset is handed over even without rows, unlike the first lookup's, so callers must
      // test eof as well as null.
      answer = std::move(d);
    }
  } catch (const std::exception& e) {
    LogFailure(gf(), "CheckVxProcessDef", e.what());
    answer.reset();
  }
  Trace("CheckVxProcessDef ends.");
  return answer;
}

// Returns the active amendment steps in indexno order, or null when there are none or the lookup
// fails. A non-null answer therefore stands on at least one row.
std::unique_ptr<TXDS> TVxProvider::IsAmendmentEnabled(std::string_view transtype) {
  Trace("IsAmendmentEnabled starts...");
  std::unique_ptr<TXDS> answer;
  try {
    const std::string L = LowerFn(gf()), X = Lit(wyv::LowerCase(transtype));
    auto d = dbm->GetXDS();
    d->buffered(true);
    Command(*d, std::string(kProcessJoin) + L + "(transid)=" + X + " and " + L + "(active)='t' " +
                    " and " + L + "(ppm.amendment) = 't' " + " order by indexno");
    d->open();
    if (!d->eof()) answer = std::move(d);
  } catch (const std::exception& e) {
    LogFailure(gf(), "IsAmendmentEnabled", e.what());
    answer.reset();
  }
  Trace("IsAmendmentEnabled ends.");
  return answer;
}
