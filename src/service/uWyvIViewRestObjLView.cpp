// GetLView: one page of a list view, or of one of the user's customized
// views of it, for a client with a session or a password; the access step
// that the list-view operations share, and the list view's filter and sort.
//
// Request values reach the evaluator only for the parameters the list view
// declares, with RegisterRequestVar, so that a request can neither set an
// engine variable nor splice text into a statement. The filter's values are
// bound, never written into the statement, and its column must be a column
// of the view.
#include <memory>
#include <string>
#include <vector>

#include "business/UMarvoEVAL.h"
#include "common/uDoDebug.h"
#include "common/uMasking.h"
#include "common/uStringList.h"
#include "common/uVlxConvert.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "metadata/uVxAccess.h"
#include "metadata/uVxProvider.h"
#include "service/uWyvIViewFilter.h"
#include "service/uWyvIViewRestObj.h"
#include "service/uWyvParamNodes.h"
#include "structure/uStructDef.h"
#include "viewengine/uMarvoQuery.h"

using wyv::JsonNode;
using wyv::JsonPtr;
using wyv::params::ChildText;

namespace {

bool IsReportSql(pugi::xml_node n) { return wyv::LowerCase(ChildText(n, "a4")) == "reportsql"; }

// The first parameter of the definition whose a0 is Name, in any letter case.
pugi::xml_node DeclaredParam(pugi::xml_node root, const std::string& name) {
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling())
    if (std::string_view(c.attribute("cat").value()) == "params" && wyv::SameText(ChildText(c, "a0"), name))
      return c;
  return {};
}

// A column list as sent: split at commas only, so blanks stay in the names.
std::unique_ptr<TStringList> CommaItems(const std::string& text) {
  auto list = std::make_unique<TStringList>();
  if (text.empty()) return list;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    list->Add(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return list;
}

std::string DocText(const TXMLDocumentRef& d) {
  return d && d->document_element() ? wyv::MaskedXmlText(d->document_element()) : std::string();
}

}  // namespace

void TWyvIViewObj::CheckLViewAccess(const std::string& Name) {
  if (!WyvCommonObj || !VxProvider) throw EVlxError("No project connection");
  if (wyv::HasDefaultRole(gf()->userroles)) {
    accxml = LoadXMLText("<root></root>");
  } else {
    WyvCommonObj->MakeInUserRoles();
    if (!VxProvider->CheckStructureAccess("tstructs", Name))
      throw EVlxError("User does not have access to this structure...");
    Trace("Calling Access Control ");
    accxml = VxProvider->CheckStructureAccess("lviews", Name);
    if (!accxml) accxml = LoadXMLText("<root></root>");
  }
  if (Tracing()) Trace("Access Control : " + DocText(accxml));
}

std::string TWyvIViewObj::AddListViewCont(const std::string& SearchField, TMarvoQuery& Q) {
  (void)SearchField;  // the list SQL is never rebuilt here: no operation sets a trans condition
  // The engine has loaded the list view's structure already; another one is
  // read only when the view lists a different structure.
  std::unique_ptr<TStructDef> own;
  const TStructDef* s = Q.sDef.get();
  if (!s || !wyv::SameText(s->Transid, loadstruct)) {
    own = std::make_unique<TStructDef>(Q.VxProvider, loadstruct, Q.QueryCaption, "",
                                       Q.VxProvider->GetStructure("tstructs", loadstruct, "", ""));
    s = own.get();
  }
  pFld f = s->GetField("viewfilter");
  if (f && !f->cexp.empty()) {
    // The variables the expression reads, to tell a filter of the stored
    // form alone from one that carries a request value.
    TMarvoEVAL& ev = *Q.parser;
    const TStringList before = ev.Varsused;
    ev.Varsused.Clear();
    ev.Evaluate(f->cexp);
    const std::string value = ev.Value;
    bool fromRequest = false;
    const TStringList read = ev.Varsused;
    ev.Varsused = before;
    for (const std::string& v : read) {
      const int i = ev.VarIndex(v);
      fromRequest = fromRequest || (i >= 0 && ev.RequestVar(i));
      if (ev.Varsused.IndexOf(v) < 0) ev.Varsused.Add(v);
    }
    if (!Q.ParentParser) Q.ParentParser = Q.parser.get();
    Q.ParentParser->RegisterVar("viewfilter", "c", value);
    Q.parser->RegisterVar("viewfilter", "c", value);
    if (fromRequest)
      Q.StoredViewFilter.reset();
    else
      Q.StoredViewFilter = value;
  }
  return {};
}

void TWyvIViewObj::ApplyListViewFilter(TMarvoQuery& Q, const wyv::TIViewFilterRequest& R) {
  if (!Q.xml) throw EVlxError("No list view is loaded");
  pugi::xml_node root = Q.xml->document_element();
  std::string sql;
  for (pugi::xml_node n : Q.XSQLs) {
    Q.XSQL = n;
    if (IsReportSql(n)) sql = TMarvoQuery::SqlTextOf(n);
  }
  const std::string::size_type eq = listviewcont.find('=');
  const std::string searchField = eq == std::string::npos ? std::string() : listviewcont.substr(0, eq);
  Trace("Going to AddListViewCont");
  const std::string rebuilt = AddListViewCont(searchField, Q);
  Trace("AddListViewCont Completed");
  if (!rebuilt.empty()) sql = rebuilt;
  Trace("Result SQL : " + sql);

  // The engine's own database decides the dialect, so the routine serves
  // any host of a list-view engine.
  TDBManager& m = *Q.VxProvider->dbm;
  const std::string dbType = m.Connection ? wyv::LowerCase(m.Connection->DbType) : std::string();
  const wyv::TIViewFilter f = wyv::BuildListViewFilter(sql, wyv::IViewColumns(root), R, dbType, *m.gf,
                                                       [this](const std::string& l) { Trace(l); });
  for (const wyv::TFilterVar& v : f.vars) {
    if (Q.ParentParser) Q.ParentParser->RegisterRequestVar(v.name, v.type, v.value);
    Q.parser->RegisterRequestVar(v.name, v.type, v.value);
  }
  if (f.sql.empty()) return;
  for (pugi::xml_node n : Q.XSQLs) {
    if (!IsReportSql(n)) continue;
    pugi::xml_node a2 = n.child("a2");
    if (!a2) a2 = n.append_child("a2");
    while (a2.first_child()) a2.remove_child(a2.first_child());
    a2.text().set(f.sql.c_str());
  }
}

void TWyvIViewObj::SetUpListEngine(TMarvoQuery& Q) {
  Q.SetStringGrid(nullptr);
  Q.dbm = dbm;
  Q.DirectView = false;
  Q.purpose = "list";
  TMarvoQuery* engine = &Q;
  Q.parser->OnGetCell = [engine](const std::string& c, const std::string& rc, const std::string& rv) {
    return engine->GetCell(c, rc, rv);
  };
  Q.parser->RegisterVar("username", "c", gf()->username);
}

void TWyvIViewObj::BindListViewParams(TMarvoQuery& Q) {
  TGeneralFunctions& g = *gf();
  TMarvoEVAL& ev = *Q.parser;
  pugi::xml_node def = Q.xml->document_element();
  for (pugi::xml_node p = XMLDoc->document_element().child("params").first_child(); p; p = p.next_sibling()) {
    if (p.type() != pugi::node_element) continue;
    const std::string name = p.name();
    pugi::xml_node d = DeclaredParam(def, name);
    // only what the view declares becomes a variable, whatever its name
    if (!d) continue;
    const std::string a4 = wyv::LowerCase(ChildText(d, "a4"));
    const std::string type(1, a4.empty() ? 'c' : a4[0]);
    if (wyv::LowerCase(ChildText(d, "a21")) != "true") {
      ev.RegisterRequestVar(name, type, p.text().get());
      continue;
    }
    // A hidden parameter is computed; the request's value is never used.
    const std::string key = wyv::Trim(name);
    const std::string expr = wyv::Trim(ChildText(d, "a6"));
    const std::string sql = wyv::Trim(ChildText(d, "a11"));
    std::string value;
    if (!expr.empty()) {
      ev.Evaluate(expr);
      value = ev.Value;
      ev.RegisterVar(key, type, value);
    }
    if (sql.empty()) continue;
    std::unique_ptr<TXDS> x = dbm->GetXDS();
    x->buffered(true);
    x->CDS.CommandText = sql;
    wyv::params::BindFromEvaluator(*x, ev, g);
    x->open();
    if (!x->CDS.IsEmpty() && wyv::LowerCase(ChildText(d, "a13")) == "accept") {
      x->CDS.First();
      const auto& cols = x->CDS.Fields();
      if (!cols.empty()) value = x->CDS.FieldByName(cols[0].FieldName).AsString();
    }
    x->close();
    ev.RegisterVar(key, type, value);
  }
}

JsonPtr TWyvIViewObj::GetLView(const JsonPtr& S) {
  WriteDayLog("");
  WriteDayLog("GetLView Service is starting here...");
  servicename = "Get LView";
  dbm = nullptr;
  std::string answer;
  bool answered = false;  // answer is the view's own answer, not an envelope
  std::unique_ptr<TMarvoQuery> q;
  try {
    const JsonPtr req = S && S->IsObject() ? S : JsonNode::MakeObject();
    const char* op = "getlview";
    std::string project, name;
    if (std::string refused =
            TakeSessionRequest(req, DayLogEnabled ? "JSON input received: " + wyv::MaskedRequestText(req->ToString()) : "",
                               op, "getLView", project, name);
        !refused.empty())
      return AnswerObject(refused);
    ConnectSessionRequest(op, project);
    TGeneralFunctions& g = WyvCommonObj->gf();
    g.SessionId = SessionId;
    Trace("Executing GetLView webservice");
    Trace(std::string(29, '-'));
    if (Tracing()) Trace("Received XML : " + wyv::MaskedRequestText(req->ToString()));

    const std::string check = WyvCommonObj->ValidateSessionForMob();
    if (IsRefusal(check)) {
      answer = SessionRefusedJSON(check);
    } else {
      WyvCommonObj->structname = name;
      CheckLViewAccess(name);

      g.pagination_pageno = 0;
      g.pagination_pageno = wyv::StrToInt(GetJSONValue(JsonObject, op, "pageno"));
      g.pagination_pagesize = wyv::StrToInt(GetJSONValue(JsonObject, op, "pagesize"));

      if (wyv::LowerCase(g.Applanguage) != "english") {
        g.AppFontCharSet = g.Applanguage;
        fontCDS = dbm->GetXDS();
        fontCDS->buffered(true);
        VxProvider->GetFontCDS("t" + name, *fontCDS);
      }

      q = std::make_unique<TMarvoQuery>(VxProvider);
      q->ShowAsJson = true;
      q->InitJsonVars();
      q->VxFldList = CommaItems(GetJSONValue(JsonObject, op, "vxfldlist"));
      q->VxTxtList = std::make_unique<TStringList>();
      q->VxTextList = GetJSONValue(JsonObject, op, "vxtxtlist");
      SetUpListEngine(*q);
      q->fontCDS = fontCDS.get();
      q->MaxAnswerBytes = MaxAnswerBytes();
      q->tname.clear();

      const std::string custview = wyv::Trim(GetJSONValue(JsonObject, op, "custviewname"));
      if (!custview.empty() && !wyv::SameText(custview, name)) {
        q->tname = name;
        q->SetQueryName(custview);
      } else {
        q->SetQueryName(name);
      }
      q->DirectPrint = false;

      pugi::xml_node def = q->xml->document_element();
      if (Tracing()) Trace("Access Control : " + DocText(accxml));
      ApplyCompAccess(accxml.get(), def.child("comps"));
      BindListViewParams(*q);
      SubstituteCaptions(*q);
      q->ParamsGiven = true;
      loadstruct = ChildText(q->XMaster, "a3");

      wyv::TIViewFilterRequest fr;
      fr.fcolnm = GetJSONValue(JsonObject, op, "fcolnm");
      fr.fcolval1 = GetJSONValue(JsonObject, op, "fcolval1");
      fr.fcolval2 = GetJSONValue(JsonObject, op, "fcolval2");
      fr.fcolopr = GetJSONValue(JsonObject, op, "fcolopr");
      fr.scol = GetJSONValue(JsonObject, op, "scol");
      fr.sorder = wyv::LowerCase(GetJSONValue(JsonObject, op, "sorder"));
      Trace("Going to change sql ");
      ApplyListViewFilter(*q, fr);
      Trace("Change sql completed");

      q->ExecuteQuery();
      Trace("Execute completed");
      JsonPtr answerObj = q->JsonData;
      q.reset();  // the engine and its fetched rows go before the answer is written
      if (answerObj) {
        answer = AnswerText(answerObj);
        answered = true;
      }
      answerObj.reset();
      if (Tracing()) Trace("LView JSON Result :" + wyv::MaskSecrets(answer));
    }
  } catch (const std::exception& e) {
    answered = false;
    answer = ErrorJSON(e.what());
    NoteFailure(e.what(), answer);
  }
  q.reset();  // the engine borrows the language dataset
  if (fontCDS) fontCDS->close();
  fontCDS.reset();
  TraceCompleted("GetLView");
  NoteAnswer(answer, answer);
  CloseConnection();
  if (!close_err.empty()) return AnswerObject(ErrorJSON(close_err));
  return answered ? JsonNode::MakeSerialized(std::move(answer)) : AnswerObject(answer);
}
