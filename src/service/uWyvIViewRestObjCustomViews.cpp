// The view object's customized views: save (build, store, run), delete and
// get, as library calls taking and answering XML text. The customized
// view's keys reach SQL only through the provider, which binds or quotes
// them; the name test binds its values.
#include <sstream>

#include "common/uMasking.h"
#include "common/uVlxConvert.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "data/uXDS.h"
#include "metadata/uDbRetry.h"
#include "metadata/uVxProvider.h"
#include "service/uWyvIViewFilter.h"
#include "service/uWyvIViewRestObj.h"
#include "session/uWyvCommonObj.h"
#include "viewengine/uMarvoQuery.h"
#include "views/UCustomizeViewObj.h"

// Saves, deletes and fetches customized views through one shared frame. Each operation hands
// RunCustomViewOp a constant record of its texts and a function with its own steps. The frame
// parses the request, tests its attributes, opens the connection, validates the session, runs the
// steps and closes again. Steps report failure by throwing, and the frame turns the exception into
// the error answer. The steps can rely on an open connection, a validated session and the parsed
// request in XMLDoc.
struct TWyvIViewObj::TCustomViewOp {
  const char* service;      // servicename
  const char* executing;    // "Executing <x> webservice"
  const char* completed;    // "<x> webservice completed"
  const char* noSession;    // message of a missing "sessionid"
  const char* noProject;    // of a missing "vlxapp"
  const char* noName;       // of a missing "name"
  bool sessionAfterOpen;    // "sessionid" is tested once the connection is open
};

namespace {

std::string XmlText(pugi::xml_node n) {
  std::ostringstream s;
  n.print(s, "", pugi::format_raw);
  return s.str();
}

// A missing attribute reads as an empty text, not as null, so presence has to be tested on the
// attribute itself. The pointer belongs to the document and must not outlive it.
const char* Attr(pugi::xml_node n, const char* name) { return n.attribute(name).value(); }

std::string ErrorAnswer(std::string_view msg) { return "<error>" + std::string(msg); }

}  // namespace

// The outer try covers the request tests, the inner one all that happens from opening the
// connection on. Only failures of the inner part are traced and noted as restApiError; earlier
// ones just become the answer. Standard exceptions of both parts end in a returned text.
std::string TWyvIViewObj::RunCustomViewOp(const TCustomViewOp& Op, const std::string& S,
                                          const std::function<std::string(pugi::xml_node Root)>& Steps) {
  std::string answer = "done";
  servicename = Op.service;
  // Cleared so that a request failing before the connection opens finds no manager of an earlier
  // call; TraceCompleted then writes nothing.
  dbm = nullptr;
  try {
    // Attribute values are read as C strings, which would end silently at the first NUL, so the
    // raw text is tested before it is parsed.
    if (S.find('\0') != std::string::npos) throw EVlxError("The request holds a NUL character");
    XMLDoc = LoadXMLText(S);
    pugi::xml_node root = XMLDoc->document_element();
    // Only presence is tested: sessionid="" passes here and is left to the session check.
    if (!Op.sessionAfterOpen && !root.attribute("sessionid")) throw EVlxError(Op.noSession);
    if (!root.attribute("vlxapp")) throw EVlxError(Op.noProject);
    if (!root.attribute("name")) throw EVlxError(Op.noName);
    tfile = Attr(root, "trace");
    spath.clear();  // a request never chooses the script folder
    openConnect = false;
    // Until here nothing is open and nothing traced.
    try {
      OpenConnection(Attr(root, "vlxapp"));
      // Thrown inside the inner try, so for such an operation a missing session id is traced and
      // noted, and a failing connection is reported before it.
      if (Op.sessionAfterOpen && !root.attribute("sessionid")) throw EVlxError(Op.noSession);
      // Both copies of the session id are set before the session is validated below.
      SessionId = wyv::Trim(Attr(root, "sessionid"));
      gf()->SessionId = SessionId;
      Trace(Op.executing);
      Trace(std::string(29, '-'));
      Trace("Received XML : " + wyv::MaskedXmlText(root));
      const std::string check = WyvCommonObj->ValidateSessionForMob();
      // The refusal is passed on as the JSON text it is, although other answers are XML, and the
      // steps do not run.
      if (IsRefusal(check))
        answer = check;
      else
        answer = Steps(root);
    } catch (const std::exception& e) {
      const std::string msg = e.what();
      // An exception with a blank message leaves the answer at "done" and notes no failure.
      if (!wyv::TrimView(msg).empty()) {
        answer = ErrorAnswer(msg);
        if (WyvCommonObj) WyvCommonObj->restApiError = msg;
        NoteFailure(msg, msg, "error message");
      }
    }
  } catch (const std::exception& e) {
    answer = ErrorAnswer(e.what());
  }
  // The closing trace needs the database manager, so it comes before the connection is closed.
  TraceCompleted(Op.completed);
  if (WyvCommonObj) WyvCommonObj->restApiResponse = answer;
  CloseConnection();
  // A close error is added only to an answer that already reports a failure; a finished result is
  // returned unchanged.
  if (!close_err.empty() && answer.rfind("<error>", 0) == 0)
    answer = "<error>" + close_err + " " + answer + "</error>";
  return answer;
}

// Table and Column are spliced into the statement, so they have to be fixed names from the code,
// while the three values are bound. Both sides are lowered: "Sales" finds a stored "SALES" of the
// same user and the same view.
bool TWyvIViewObj::NameExists(const std::string& Table, const std::string& Column, const std::string& Value,
                              const std::string& StructName) {
  if (!dbm) throw EVlxError("No project connection");
  const std::string lower = gf() && !gf()->SQLLower.empty() ? gf()->SQLLower : "lower";
  auto x = dbm->GetXDS();
  x->buffered(true);
  x->CDS.CommandText = "select " + Column + " from " + Table + " where " + lower + "(" + Column + ") = :v and " +
                       lower + "(transid) = :t and " + lower + "(username) = :u";
  x->parambyname("v").AsString(wyv::LowerCase(Value));
  x->parambyname("t").AsString(wyv::LowerCase(StructName));
  x->parambyname("u").AsString(wyv::LowerCase(gf()->username));
  x->open();
  const bool found = !x->CDS.IsEmpty();
  x->close();
  return found;
}

// Builds the customized view from the request, stores it when asked to, and answers the rows of
// its query.
std::string TWyvIViewObj::SaveCustomizeView(const std::string& S) {
  static const TCustomViewOp op{"Save CustomizeView",
                                "Executing SaveCustomizeView webservice",
                                "SaveLview",
                                "Sessionid not specified in SaveCustomizeView",
                                "vlxapp tag not specified in call to SaveCustomizeView webservice",
                                "name tag not specified in call to SaveCustomizeView webservice",
                                true};
  return RunCustomViewOp(op, S, [this](pugi::xml_node root) {
    const std::string name = Attr(root, "name");
    pugi::xml_node cv = root.child("customizeview");
    // The name is tested only for a new view that is to be stored. Saving over an existing view,
    // or running one without storing it, has to get past a name that is already there.
    if (cv && wyv::SameText(Attr(cv, "save"), "true") && std::string_view(Attr(cv, "new")) == "t" &&
        NameExists("lviews", "name", Attr(cv, "name"), name))
      throw EVlxError("View name already exists. Please use another name to save the view...");
    TGeneralFunctions& g = *gf();
    WyvCommonObj->structname = name;
    CheckLViewAccess(name);
    // Reset first, so a request without "pageno" does not take over an earlier page number. The
    // page size is changed only when the request gives one.
    g.pagination_pageno = 0;
    if (root.attribute("pageno")) g.pagination_pageno = wyv::StrToInt(Attr(root, "pageno"));
    if (root.attribute("pagesize")) g.pagination_pagesize = wyv::StrToInt(Attr(root, "pagesize"));
    if (wyv::LowerCase(g.Applanguage) != "english") g.AppFontCharSet = g.Applanguage;
    wyv::TIViewFilterRequest fr;
    fr.fcolnm = Attr(root, "fcolnm");
    fr.fcolval1 = Attr(root, "fcolval1");
    fr.fcolval2 = Attr(root, "fcolval2");
    fr.fcolopr = Attr(root, "fcolopr");
    fr.scol = Attr(root, "scol");
    fr.sorder = wyv::LowerCase(Attr(root, "sorder"));

    auto obj = std::make_unique<TCustomizeViewObj>(VxProvider);
    obj->Init();
    // The view object reads the whole request document, so it is handed over before Save builds
    // the query.
    obj->InputXml = XMLDoc;
    loadstruct = name;
    obj->SetQueryName(name);
    obj->Save();
    // The query is reached through obj, so obj has to stay alive until the data has been printed
    // to text.
    TMarvoQuery& q = *obj->Marvoquery;
    SubstituteCaptions(q);
    q.ParamsGiven = true;
    Trace("Going to change sql ");
    // The filter changes the SQL text, so it has to come between Save, which provides the query,
    // and ExecuteQuery, which runs it.
    ApplyListViewFilter(q, fr);
    Trace("Change sql completed");
    Trace("Executing Query");
    q.ExecuteQuery();
    Trace("Execute completed");
    TXMLDocumentRef result = LoadXMLText(XmlText(q.Data));
    const std::string text = XmlText(result->document_element());
    Trace("Lview XML :" + text);
    return text;
  });
}

// Deletes the two stored documents of one customized view and answers "done". A request without a
// "customizeview" element fails before anything is deleted.
std::string TWyvIViewObj::DeleteCustomizeView(const std::string& S) {
  static const TCustomViewOp op{"Delete CustomizeView",
                                "Executing DeleteCustomizeView webservice",
                                "DeleteCustomizeView",
                                "Sessionid not specified in DeleteCustomizeView",
                                "vlxapp tag not specified in call to deletecustomizeview webservice",
                                "name tag not specified in call to deletecustomizeview webservice",
                                false};
  return RunCustomViewOp(op, S, [this](pugi::xml_node root) {
    const std::string name = Attr(root, "name");
    WyvCommonObj->structname = name;
    pugi::xml_node cv = root.child("customizeview");
    if (!cv) throw EVlxError("Customize view not specified");
    const std::string cvname = Attr(cv, "name");
    Trace("Calling DeleteStructure");
    // Both documents go, or neither; a deadlock with another user's store
    // or delete on the same tables runs the pair again.
    wyv::RunRetryingOwnTransaction(
        *dbm, connection->ConnectionName,
        [&] {
          VxProvider->DeleteStructure("lviews", cvname, "", name);
          VxProvider->DeleteStructure("vxcustomviews", cvname, "", name);
        },
        [&](const std::exception& e) { Trace(std::string("Deleting the customized view again after: ") + e.what()); });
    Trace("Structure Deleted : List view name - " + cvname);
    return std::string("done");
  });
}

// Answers the stored definition as XML text without running its query. The lookup uses the view
// name, the session's user and the structure name together, so it asks for the caller's own view.
std::string TWyvIViewObj::GetCustomizeViews(const std::string& S) {
  static const TCustomViewOp op{"Get CustomizeView",
                                "Executing GetCustomizeViews webservice",
                                "GetCustomizeViews",
                                "Sessionid not specified in GetCustomizeViews",
                                "vlxapp tag not specified in call to GetCustomizeViews webservice",
                                "name tag not specified in call to GetCustomizeViews webservice",
                                false};
  return RunCustomViewOp(op, S, [this](pugi::xml_node root) {
    const std::string name = Attr(root, "name");
    WyvCommonObj->structname = name;
    pugi::xml_node cv = root.child("customizeview");
    if (!cv) throw EVlxError("Customize view not found.");
    const std::string cvname = Attr(cv, "name");
    TXMLDocumentRef d = VxProvider->GetStructure("vxcustomviews", cvname, cvname, "", gf()->username, name);
    pugi::xml_node stored = d ? d->document_element() : pugi::xml_node();
    // A null document gives an empty node above, so no document, no root and a root without
    // content all end in the same message.
    if (!stored || !stored.first_child()) throw EVlxError("Customize view not found.");
    return XmlText(stored);
  });
}
