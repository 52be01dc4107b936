// A second database manager on another project connection, statements run
// on it, and the menu rows of numbered web pages written into either one.
#include "common/uGeneralFunctions.h"
#include "common/uVlxText.h"
#include "data/uSqlLiteral.h"
#include "metadata/uVxAdminUtil.h"

namespace {

void Log(TGeneralFunctions& g, const std::string& op, const std::string& message) {
  try {
    g.DoDebug.Log(g.Vlx_logstr + "\\uVxProvider\\" + op + " - " + message);
  } catch (const std::exception&) {
    // The trace line already went out.
  }
}

}  // namespace

std::unique_ptr<TDBManager> TVxProvider::GetDBM(std::string_view pTargetDBSchemaConnectionName) {
  Trace("GetDBM method starts.");
  const std::string name = wyv::Trim(pTargetDBSchemaConnectionName);
  try {
    auto t = std::make_unique<TDBManager>(dbm->LibraryFolder());
    t->DbFallbackPassword = dbm->DbFallbackPassword;
    t->AllowRequestConnections = dbm->AllowRequestConnections;
    t->AllowedConnectionHosts = dbm->AllowedConnectionHosts;
    t->OdbcDriverMsSql = dbm->OdbcDriverMsSql;
    t->OdbcDriverOracle = dbm->OdbcDriverOracle;
    t->OdbcDriverAccess = dbm->OdbcDriverAccess;
    t->AccessDataSource = dbm->AccessDataSource;
    TGeneralFunctions& g = *t->gf;
    g.IsService = gf().IsService;
    g.ConnectRestDll = gf().ConnectRestDll;
    g.username = gf().username;
    g.connectionname = gf().connectionname;
    g.DoDebug.Msg = gf().DoDebug.Msg;
    // The target's own copy of the local settings, kept by its document.
    g.VxProps = std::make_shared<pugi::xml_document>();
    if (gf().LocalProps) g.VxProps->append_copy(gf().LocalProps);
    g.LocalProps = g.VxProps->document_element();
    // Only the session's node of that very name stands in for vxapps.xml.
    if (gf().WebAppConXML && gf().WebAppConXML->document_element() &&
        name == gf().WebAppConXML->document_element().name())
      t->conXML = gf().WebAppConXML;
    t->remoteOpen = false;
    t->SetDefaultValues = false;
    t->ConnectToDatabase(name);
    Trace("GetDBM method ends.");
    return t;
  } catch (const std::exception& e) {
    Trace(std::string("Error in GetDBM :") + e.what());
    Log(gf(), "GetDBM", e.what());
    throw EVlxError(std::string("Error in GetDBM.") + e.what());
  }
}

// The inner form: the same trace and log lines, then the failure raised.
void TVxProvider::RunOn(TDBManager& m, const std::string& sql, const char* op) {
  try {
    auto h = m.GetXDS();
    h->close();
    h->SqlText(sql);
    h->execsql();
    h->close();
  } catch (const std::exception& e) {
    Trace(std::string("Error in ") + op + " :" + e.what());
    Log(gf(), op, e.what());
    throw;
  }
}

void TVxProvider::ExecuteSQL(std::string_view pSQLQuery, TDBManager* targetDBM) {
  Trace("ExecuteSQL method starts.");
  if (wyv::TrimView(pSQLQuery).empty()) {
    Trace("Invalid sql query...");
    return;
  }
  try {
    RunOn(targetDBM ? *targetDBM : *dbm, std::string(pSQLQuery), "ExecuteSQL");
  } catch (const std::exception&) {
    // Traced and logged by the inner form; this form absorbs it.
  }
  Trace("ExecuteSQL method ends.");
}

std::string TVxProvider::GetHTMLOrdNo(TDBManager& m) {
  std::string result = "1";
  try {
    auto h = m.GetXDS();
    h->buffered(true);
    wyv::admin::Command(*h, "select max(ordno)+1 nextno from vxpages");
    h->open();
    if (!h->eof() && !h->fieldbyname("nextno").value.empty()) result = h->fieldbyname("nextno").value;
    h->close();
  } catch (const std::exception& e) {
    if (m.gf->DoDebug.Msg) m.gf->DoDebug.Msg(std::string("Error in GetHTMLOrdNo :") + e.what());
  }
  return result;
}

void TVxProvider::UpdateVxpagesTableforHTMLPage(std::string_view pHTMLPageNo,
                                                std::string_view pHTMLPagecaption,
                                                std::string_view transid, bool pIsNewPage,
                                                TDBManager* targetDBM) {
  Trace("UpdateVxpagesTableforHTMLPage method starts.");
  RequireAdmin("UpdateVxpagesTableforHTMLPage", true);
  TDBManager& m = targetDBM ? *targetDBM : *dbm;
  if (pHTMLPageNo.empty()) {
    Trace("Invalid HTML page name...");
    return;
  }
  const char *prefix = nullptr, *address = nullptr, *subtype = nullptr;
  if (transid == "sect") {
    prefix = "HP", address = "htmlPages.aspx?load=", subtype = "htmlpage";
  } else if (transid == "ad_sp") {
    prefix = "SP", address = "standardPage.aspx?pageid=", subtype = "standardpage";
  }
  if (prefix) {
    const std::string kind = m.Connection->DbType;
    auto Q = [&](std::string_view v) { return wyv::SqlLiteral(kind, v); };
    // Date-time columns take the written database's own literal form.
    const std::string D = m.gf->ConvertToDBDateTime(kind, m.GetServerDateTime());
    const std::string U = m.gf->username;
    const std::string name = prefix + std::string(pHTMLPageNo);
    std::string sql;
    if (pIsNewPage) {
      sql = "insert into vxpages (name, caption, props, blobno, visible, type, ordno, levelno, "
            "updatedon, createdon, createdby, updatedby, pagetype, websubtype) values (" +
            Q(name) + "," + Q(pHTMLPagecaption) + "," + Q(address + std::string(pHTMLPageNo)) +
            ", 1, 'T', 'p'," + GetHTMLOrdNo(m) + ",0," + Q(D) + "," + Q(D) + "," + Q(U) + "," +
            Q(U) + ",'web'," + Q(subtype) + ")";
    } else {
      sql = "update vxpages set caption = " + Q(pHTMLPagecaption) + "," + "updatedon = " + Q(D) +
            " where name = " + Q(name);
    }
    try {
      RunOn(m, sql, "ExecuteSQL");
    } catch (const std::exception& e) {
      Trace(std::string("Error in UpdateVxpagesTableforHTMLPage :") + e.what());
      Log(gf(), "UpdateVxpagesTableforHTMLPage", e.what());
      Trace("UpdateVxpagesTableforHTMLPage method ends.");
      throw EVlxError(e.what());
    }
  }
  Trace("UpdateVxpagesTableforHTMLPage method ends.");
}
