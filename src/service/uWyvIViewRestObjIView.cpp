// GetIView: one interactive view's rows for a client with a session or a
// password, and the run that the view operations share: paging, the
// request's declared parameters bound (multi-select values through
// selection tables of their own), filter and sort, the engine's run.
//
// Request values reach the evaluator only for the view's declared
// parameters, with RegisterRequestVar, so that a request can neither set an
// engine variable nor splice text into a statement. A selection table is
// named from a fresh random session part, so two calls of one session never
// share one, and it is dropped when the call ends, whatever happened.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "business/UMarvoEVAL.h"
#include "common/uDoDebug.h"
#include "common/uFileUtils.h"
#include "common/uKeyedDigest.h"
#include "common/uMasking.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "data/uDbBackend.h"
#include "metadata/uVxProvider.h"
#include "service/platform/uDSRestServer.h"
#include "service/uWyvIViewFilter.h"
#include "service/uWyvIViewRestObj.h"
#include "service/uWyvParamNodes.h"
#include "session/uWyvServiceSettings.h"
#include "viewengine/uMarvoQuery.h"

using wyv::JsonNode;
using wyv::JsonPtr;
using wyv::params::ChildText;

namespace {

// The file of the library folder that keeps the secret of the carry-over
// keys' digests.
constexpr const char* kCarryOverKeyFile = "wyvcarryover.key";

std::string LowerChild(pugi::xml_node n, const char* name) { return wyv::LowerCase(ChildText(n, name)); }

char TypeOf(pugi::xml_node d) {
  std::string a4 = LowerChild(d, "a4");
  return a4.empty() ? 'c' : a4[0];
}

// The first parameter node of the definition whose a0 is Name (lower case),
// with its position among the root's children.
pugi::xml_node DeclaredParam(pugi::xml_node root, const std::string& name, int& pos) {
  pos = 0;
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling(), ++pos)
    if (std::string_view(c.attribute("cat").value()) == "params" && LowerChild(c, "a0") == name) return c;
  return {};
}

// The report SQL of the definition: the text of the last node of kind
// "reportsql" (lines of an "l0" list each followed by a line break).
pugi::xml_node ReportSqlNode(pugi::xml_node root) {
  pugi::xml_node found;
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling())
    if (std::string_view(c.attribute("cat").value()) == "sql" && LowerChild(c, "a4") == "reportsql") found = c;
  return found;
}

bool WantsFilter(const wyv::TIViewFilterRequest& r) {
  return (!r.fcolnm.empty() && !r.fcolval1.empty() && !r.fcolopr.empty()) ||
         (!r.scol.empty() && !r.sorder.empty());
}

int PageNumber(pugi::xml_node root, const char* name, int current) {
  pugi::xml_node n = root.child(name);
  if (!n) return current;
  const std::string t = wyv::Trim(n.text().get());
  try {
    std::size_t used = 0;
    int v = std::stoi(t, &used);
    if (used == t.size()) return v;
  } catch (const std::exception&) {
  }
  throw EVlxError("'" + t + "' is not a valid integer value");
}

// Selection tables that a call could not drop, its connection lost and no
// fresh one answering, per database: the next call on that database drops
// them first. A few are kept; beyond kMaxLeftTables the oldest names are
// forgotten (and traced by the call that forgets them).
class LeftSelectionTables {
 public:
  static constexpr std::size_t kMaxLeftTables = 256;
  // Keeps Names of database Db; answers the names forgotten to make room.
  std::vector<std::string> Keep(const std::string& Db, const std::vector<std::string>& Names) {
    std::lock_guard g(m_);
    for (const std::string& n : Names) left_.emplace_back(Db, n);
    std::vector<std::string> forgotten;
    while (left_.size() > kMaxLeftTables) {
      forgotten.push_back(left_.front().second);
      left_.pop_front();
    }
    return forgotten;
  }
  // Takes (and forgets) the names kept for Db.
  std::vector<std::string> Take(const std::string& Db) {
    std::vector<std::string> out;
    std::lock_guard g(m_);
    for (auto it = left_.begin(); it != left_.end();) {
      if (it->first != Db) {
        ++it;
        continue;
      }
      out.push_back(std::move(it->second));
      it = left_.erase(it);
    }
    return out;
  }

 private:
  std::mutex m_;
  std::deque<std::pair<std::string, std::string>> left_;  // database, table; oldest first
};

LeftSelectionTables& LeftTables() {
  static LeftSelectionTables t;
  return t;
}

}  // namespace

std::string TWyvIViewObj::SelectionTableDDL(std::string_view DbType, const std::string& Name,
                                            std::string_view Type) {
  const bool msOrMy = DbType == "ms sql" || DbType == "mysql" || DbType == "mariadb";
  std::string col;
  if (Type == "n")
    col = "numeric(16)";
  else if (Type == "d")
    col = msOrMy ? "datetime" : "date";
  else
    col = msOrMy || DbType == "postgre" || DbType == "postgresql" ? "varchar(600)" : "varchar2(600)";
  return "create table " + Name + " (selection " + col + " primary key)";
}

void TWyvIViewObj::CreateMultiSelectTable(const std::string& Name, const std::string& Values,
                                          const std::string& Type) {
  TGeneralFunctions& g = *gf();
  const std::string conn = connection ? connection->ConnectionName : g.connectionname;
  const std::string type = wyv::LowerCase(Type);
  g.selectTable += Name + ",";
  SelTables.push_back(Name);
  const std::string dbtype = wyv::LowerCase(connection->DbType);
  const std::string ddl = SelectionTableDDL(dbtype, Name, type);
  Trace(ddl);
  // Where DDL commits an open transaction, the table is made before it.
  const bool before = wyv::DdlEndsTransactions(dbtype);
  if (before) VxProvider->ExecSQL(ddl, "", "", false);
  dbm->StartTransaction(conn);
  try {
    if (!before) VxProvider->ExecSQL(ddl, "", "", false);
    std::vector<std::string> seen;
    std::unique_ptr<TXDS> x = dbm->GetXDS();
    x->buffered(true);
    x->CDS.CommandText = "insert into " + Name + " (selection) values (:selection)";
    x->GetParamNames();
    const std::string all = Values + "~";
    for (int i = 1;; ++i) {
      std::string v = TGeneralFunctions::GetNthString(all, i, '~');
      if (v.empty()) break;
      if (std::find(seen.begin(), seen.end(), v) != seen.end()) continue;
      if (type != "n" && type != "d" && v.size() > 600) continue;  // does not fit the column
      seen.push_back(v);
      x->AssignParam(0, v, std::string(1, type.empty() ? 'c' : type[0]));
      x->execsql();
    }
    dbm->Commit(conn);
  } catch (...) {
    dbm->RollBack(conn);
    throw;
  }
}

std::string TWyvIViewObj::SelTablesDatabase() const {
  std::string key = connection->DbType + '\x1f' + connection->DbName + '\x1f' + connection->ProjectName;
  if (const TGeneralFunctions* g = gf()) key += '\x1f' + g->postgre_search_path;
  return key;
}

std::vector<std::string> TWyvIViewObj::DropEachSelTable(const std::vector<std::string>& Names) {
  const std::string conn = connection->ConnectionName;
  // Where DDL ends a transaction, the drop runs in none.
  const bool bare = wyv::DdlEndsTransactions(wyv::LowerCase(connection->DbType));
  std::vector<std::string> lost;
  for (const std::string& t : Names) {
    if (!lost.empty()) {
      lost.push_back(t);  // the connection is gone: the rest waits for another
      continue;
    }
    try {
      dbm->RollBack(conn);
      if (!bare) dbm->StartTransaction(conn);
      VxProvider->ExecSQL("drop table " + t, "", "", false);
      if (!bare) dbm->Commit(conn);
    } catch (const std::exception& e) {
      Trace(std::string("DropSelTables - ") + wyv::MaskSecrets(e.what()));
      try {
        dbm->RollBack(conn);
      } catch (...) {
      }
      // Any other failure (the table is not there) leaves nothing to retry.
      if (wyv::IsConnectionFailure(e) || !connection->db || !connection->db->IsOpen()) lost.push_back(t);
    }
  }
  return lost;
}

void TWyvIViewObj::DropSelTables() noexcept {
  if (SelTables.empty()) return;
  if (dbm && VxProvider && connection) {
    try {
      std::vector<std::string> left = DropEachSelTable(SelTables);
      if (!left.empty()) {
        Trace("DropSelTables - the connection was lost; dropping on a fresh one");
        if (dbm->Connection == connection && dbm->ReConnectToDatabase()) left = DropEachSelTable(left);
      }
      if (!left.empty())
        for (const std::string& t : LeftTables().Keep(SelTablesDatabase(), left))
          Trace("DropSelTables - too many tables left to drop; forgotten: " + t);
    } catch (const std::exception& e) {
      Trace(std::string("DropSelTables - ") + wyv::MaskSecrets(e.what()));
    }
  }
  SelTables.clear();
  if (TGeneralFunctions* g = gf()) g->selectTable.clear();
}

void TWyvIViewObj::DropLeftSelTables() noexcept {
  if (!dbm || !VxProvider || !connection) return;
  try {
    const std::string db = SelTablesDatabase();
    std::vector<std::string> left = LeftTables().Take(db);
    if (left.empty()) return;
    Trace("Dropping selection tables an earlier call left: " + std::to_string(left.size()));
    left = DropEachSelTable(left);
    if (!left.empty()) LeftTables().Keep(db, left);
  } catch (const std::exception& e) {
    Trace(std::string("DropLeftSelTables - ") + wyv::MaskSecrets(e.what()));
  }
}

void TWyvIViewObj::ApplyIViewFilter(TMarvoQuery& Q, const wyv::TIViewFilterRequest& R) {
  pugi::xml_node root = Q.xml ? Q.xml->document_element() : pugi::xml_node();
  pugi::xml_node sqlNode = ReportSqlNode(root);
  if (!sqlNode) return;
  const std::string sql = TMarvoQuery::SqlTextOf(sqlNode);
  std::function<void(const std::string&)> trace;
  if (gf()->DoDebug.Heeds()) trace = [this](const std::string& l) { Trace(l); };
  wyv::TIViewFilter f =
      wyv::BuildIViewFilter(sql, wyv::IViewColumns(root), R, MatchCase, wyv::LowerCase(connection->DbType), *gf(), trace);
  for (const wyv::TFilterVar& v : f.vars) {
    if (Q.ParentParser) Q.ParentParser->RegisterRequestVar(v.name, v.type, v.value);
    Q.parser->RegisterRequestVar(v.name, v.type, v.value);
  }
  Q.filtered_sql = true;
  Q.filtered_sqltext = f.sql;
}

void TWyvIViewObj::RunView(TMarvoQuery& Q, std::unique_ptr<TMarvoEVAL>& Parent, bool Paged) {
  TGeneralFunctions& g = *gf();
  pugi::xml_node in = XMLDoc->document_element();
  g.pagination_pageno = 0;
  g.pagination_pageno = PageNumber(in, "pageno", g.pagination_pageno);
  g.pagination_pagesize = PageNumber(in, "pagesize", g.pagination_pagesize);
  if (Paged) g.pagination_totalrows = PageNumber(in, "totalrows", g.pagination_totalrows);
  const wyv::TIViewFilterRequest fr = wyv::FilterRequestOf(in);

  pugi::xml_node def = Q.xml->document_element();
  pugi::xml_node comps = def.child("comps");
  ApplyCompAccess(accxml.get(), comps);
  const std::string a3 = ChildText(def.child("iview"), "a3");
  if (!a3.empty())
    for (pugi::xml_node c = comps.first_child(); c; c = c.next_sibling()) {
      std::string_view hint = c.attribute("hint").value();
      if (hint == "New" || hint == "Delete") wyv::params::SetAttr(c, "sname", a3);
    }

  // The carry-over key: the parameters as sent, then filter and sort.
  std::string key;
  std::string selPart;  // drawn once per run
  TMarvoEVAL& ev = *Q.parser;
  for (pugi::xml_node p = in.child("params").first_child(); p; p = p.next_sibling()) {
    if (p.type() != pugi::node_element) continue;
    const std::string name = wyv::LowerCase(p.name());
    std::string value = p.text().get();
    key += name + "=" + value + "\n";
    int pos = 0;
    pugi::xml_node d = DeclaredParam(def, name, pos);
    if (!d && isVorlixPublishedApi && (name == "vxhiddencolumn" || name == "vlxdynamiccaption")) {
      // the published API's column controls, read by the engine
      ev.RegisterRequestVar(wyv::Trim(name), "c", value);
      continue;
    }
    if (!d) continue;  // a declared one is bound whatever its name; its value is traced masked
    const char t = TypeOf(d);
    const std::string type(1, t);
    const std::string mode = LowerChild(d, "a13");
    if (mode == "multi select") {
      if (selPart.empty()) selPart = wyv::LowerCase(wyv::TDSSession::GenerateSessionId()).substr(0, 16);
      CreateMultiSelectTable("ms" + selPart + std::to_string(pos), value, LowerChild(d, "a4"));
      continue;
    }
    if (t == 'n' && value == "0") value.clear();
    if (!value.empty()) {
      ev.RegisterRequestVar(name, type, value);
      g.DoDebug.Msg("Register Var : " + name + "=" + wyv::MaskValue(name, value));
    } else if (LowerChild(d, "a21") == "true") {
      const std::string sql = wyv::Trim(ChildText(d, "a11"));
      const std::string expr = wyv::Trim(ChildText(d, "a6"));
      if (!expr.empty()) {
        ev.Evaluate(expr);
        value = ev.Value;
      }
      if (!sql.empty()) {
        std::unique_ptr<TXDS> x = dbm->GetXDS();
        x->buffered(true);
        x->CDS.CommandText = sql;
        wyv::params::BindFromEvaluator(*x, ev, g);
        x->open();
        if (!x->CDS.IsEmpty() && mode == "accept") {
          x->CDS.First();
          const auto& cols = x->CDS.Fields();
          if (!cols.empty()) value = x->CDS.FieldByName(cols[0].FieldName).AsString();
        }
        x->close();
      }
      if (!expr.empty() || !sql.empty() || t == 'n') {
        if (value.empty() && t == 'n') value = "0";
        ev.RegisterVar(name, type, value);
      }
    }
    const std::string a10 = wyv::Trim(ChildText(d, "a10"));
    if (!a10.empty()) ev.Evaluate(a10);
  }
  key += "fcolnm=" + fr.fcolnm + "\nfcolval1=" + fr.fcolval1 + "\nfcolval2=" + fr.fcolval2 +
         "\nfcolopr=" + fr.fcolopr + "\nscol=" + fr.scol + "\nsorder=" + fr.sorder;
  Q.CarryOverKey = key;
  if (Paged && g.pagination_pageno != 0)
    Q.CarryOverSecret = wyv::KeptSecret(std::filesystem::path(LibraryFolderOrDefault()) / kCarryOverKeyFile);

  Parent = std::make_unique<TMarvoEVAL>(VxProvider, *dbm);
  Parent->Assign(Q.parser.get());
  Q.ParentParser = Parent.get();
  SubstituteCaptions(Q);
  Q.build = false;
  Q.ParamsGiven = true;
  if (WantsFilter(fr)) {
    Trace("Going to change sql ");
    ApplyIViewFilter(Q, fr);
    Trace("Change sql completed");
  }
  Q.ExecuteQuery();
  if (Paged || (isVorlixPublishedApi && Q.bExportMetaData)) {
    pugi::xml_document hf;
    pugi::xml_node r = hf.append_child("root");
    AddReportHeaderFooter(r, Q);
    Q.SetCompPropsJSONforWeb(r);
  }
}

JsonPtr TWyvIViewObj::GetIView(const JsonPtr& S) {
  WriteDayLog("");
  WriteDayLog("GetIView Service is starting here...");
  servicename = "Get IView";
  dbm = nullptr;
  std::string answer;
  bool answered = false;  // answer is the view's own answer, not an envelope
  std::unique_ptr<TMarvoEVAL> parent;  // outlives the engine, which borrows it
  std::unique_ptr<TMarvoQuery> q;
  try {
    const JsonPtr req = S && S->IsObject() ? S : JsonNode::MakeObject();
    const char* op = "getiview";
    std::string project, name;
    // The request masked once, and only when something writes it down.
    std::string masked;
    auto maskedText = [&]() -> const std::string& {
      if (masked.empty()) masked = wyv::MaskedJson(req)->ToString();
      return masked;
    };
    if (std::string refused =
            TakeSessionRequest(req, DayLogEnabled ? "JSON input received: " + maskedText() : "", op, "getIView",
                               project, name);
        !refused.empty())
      return AnswerObject(refused);
    const bool paged = wyv::Trim(GetJSONValue(JsonObject, op, "sqlpagination")) == "true";
    // The reads of a request that passes its checks (the session row, the
    // language, the view and its definition) go in the connect's round
    // trip; the access statements and the page follow their checks.
    std::string language = GetJSONValue(JsonObject, op, "language");
    RequestReads = [this, name, language] {
      TWyvCommonObj& c = *WyvCommonObj;
      if (!c.gf().SessionId.empty()) c.SessionRowReader()->Prefetch();
      LanguageReader(language.empty() ? "english" : language)->Prefetch();
      ViewRowReader(name, "")->Prefetch();
      if (!c.VxProvider) c.VxProvider = std::make_unique<TVxProvider>(c.dbm.get());
      c.VxProvider->PrefetchStructure("iviews", name);
    };
    ConnectSessionRequest(op, project);
    Trace("Executing GetIView webservice");
    Trace(std::string(29, '-'));
    if (Tracing()) {
      Trace("Received JSON : " + maskedText());
      Trace("Received XML (converted from JSON) : " + wyv::MaskedXmlText(XMLDoc->document_element()));
    }
    TGeneralFunctions& g = WyvCommonObj->gf();
    g.SessionId = SessionId;

    const std::string check = WyvCommonObj->ValidateSessionForMob();
    if (IsRefusal(check)) {
      answer = SessionRefusedJSON(check);
    } else {
      WyvCommonObj->saverequest = wyv::LowerCase(GetJSONValue(JsonObject, op, "saverequest"));
      WyvCommonObj->savereponce = wyv::LowerCase(GetJSONValue(JsonObject, op, "savereponce"));
      if (WyvCommonObj->saverequest == "true") WyvCommonObj->requeststring = maskedText();
      curlang = GetJSONValue(JsonObject, op, "language");
      if (curlang.empty()) curlang = "english";
      WyvCommonObj->structname = name;
      if (curlang == "english") g.AppFontCharSet = "default";
      g.Applanguage = curlang;
      SetLanguageFont(curlang);
      CheckIViewAccess(name);

      MatchCase = true;
      if (paged) g.IViewSQLPagination = true;
      if (wyv::LowerCase(g.Applanguage) != "english") {
        g.AppFontCharSet = g.Applanguage;
        fontCDS = dbm->GetXDS();
        fontCDS->buffered(true);
        VxProvider->GetFontCDS("i" + name, *fontCDS);
      }
      q = std::make_unique<TMarvoQuery>(VxProvider);
      q->ShowAsJson = true;
      q->InitJsonVars();
      q->SetStringGrid(nullptr);
      q->dbm = dbm;
      q->DirectView = false;
      q->DirectPrint = false;
      TMarvoQuery* engine = q.get();
      q->parser->OnGetCell = [engine](const std::string& c, const std::string& rc, const std::string& rv) {
        return engine->GetCell(c, rc, rv);
      };
      q->parser->RegisterVar("username", "c", g.username);
      q->fontCDS = fontCDS.get();
      q->MaxAnswerBytes = MaxAnswerBytes();
      q->SetQueryName(name);

      RunView(*q, parent, paged);
      JsonPtr answerObj = q->JsonData;
      if (!paged) {
        // The session folder's copy of the result: the definition's
        // components first, then the rows the run wrote.
        pugi::xml_document doc;
        pugi::xml_node root = doc.append_child("data");
        pugi::xml_node comps = root.append_copy(q->xml->document_element().child("comps"));
        if (!comps) comps = root.append_child("comps");
        for (pugi::xml_node c = comps.first_child(); c; c = c.next_sibling())
          if (pugi::xml_attribute act = c.attribute("action"); act && *act.value())
            q->getActionProps(act.value(), c);
        AddRuntimeTasks(comps, q->xml->document_element().child("actions"), *q->xml);
        AddReportHeaderFooter(comps, *q);
        AddCompProps(comps);
        if (pugi::xml_node data = q->Data.document_element()) {
          for (pugi::xml_node c = data.first_child(); c; c = c.next_sibling()) root.append_copy(c);
          if (pugi::xml_node first = root.first_child().next_sibling()) {
            const std::string rc = first.attribute("reccount").value();
            wyv::params::SetAttr(first, "totalrows", rc);
            wyv::params::SetAttr(first, "tmptotalrows", rc);
          }
        }
        try {
          std::filesystem::create_directories(g.StartPath);
          std::ostringstream os;
          doc.save(os, "", pugi::format_raw);
          wyv::WriteFileAside(ResultDocumentFile(g.StartPath, name, false), os.str(), wyv::TFileDurability::Scratch);
        } catch (const std::exception& e) {
          Trace(std::string("Cache file not written : ") + e.what());
        }
      }
      // The engine and its fetched rows go before the answer is written.
      q.reset();
      parent.reset();
      if (answerObj) {
        answer = AnswerText(answerObj);
        answered = true;
      }
      answerObj.reset();
      if (Tracing()) Trace("IView JSON Result :" + wyv::MaskSecrets(answer));
    }
  } catch (const std::exception& e) {
    answered = false;
    answer = ErrorJSON(e.what());
    NoteFailure(e.what(), answer);
  }
  q.reset();
  parent.reset();
  DropSelTables();
  fontCDS.reset();
  TraceCompleted("GetIView");
  NoteAnswer(answer, answer);
  CloseConnection();
  if (!close_err.empty()) return AnswerObject(ErrorJSON(close_err));
  return answered ? JsonNode::MakeSerialized(std::move(answer)) : AnswerObject(answer);
}
