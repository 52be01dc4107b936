// A second database manager on another project connection, statements run
// on it, and the menu rows of numbered web pages written into either one.
#include "common/uGeneralFunctions.h"
#include "common/uVlxText.h"
#include "data/uSqlLiteral.h"
#include "metadata/uVxAdminUtil.h"
#include "metadata/uVxDialect.h"

namespace {

// Copies table rows between the provider's own database and a second one, and keeps the menu rows
// of numbered web pages. GetDBM opens the second manager with this session's settings. RunCopy
// gives the table copies their common frame of rights check, target name, connection and
// transaction, then calls the work passed to it, which reads through OpenRows and writes through
// CopyRow or SubmitCopied. Failures of a copy are raised as EVlxError, whereas ExecuteSQL absorbs
// those of its statement.
void Log(TGeneralFunctions& g, const std::string& op, const std::string& message) {
  try {
    g.DoDebug.Log(g.Vlx_logstr + "\\uVxProvider\\" + op + " - " + message);
  } catch (const std::exception&) {
    // The trace line already went out.
  }
}

}  // namespace

// Builds a separate manager that takes over this session's settings but has its own connection;
// the caller owns it. On failure the half-built manager is released, the error is traced and
// logged, and EVlxError is raised, so the returned pointer is never null.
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
    // append_copy copies the whole subtree, so LocalProps of the new manager points into its own
    // document and not into this session's. Without local settings the document stays empty and
    // LocalProps is an empty node.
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
  // op is only the label in the trace and log lines. The bare throw keeps the original exception,
  // and the caller decides whether to wrap it, absorb it or roll back.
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

// Runs a statement on the given manager, or on the provider's own when the pointer is null. The
// caller is not told of a failed statement; code that must know uses RunOn, as the copies do.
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

// On an empty table max yields NULL, so the first page gets "1"; a highest number of 41 gives
// "42". A failed query is traced through the message hook of m and also answers "1".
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
    auto Q = [&](std::string_view v) { return wyv::SqlLiteral(*m.Connection, v); };
    // Date-time columns take the written database's own literal form.
    const std::string D = m.gf->ConvertToDBDateTime(kind, m.GetServerDateTime());
    const std::string U = m.gf->username;
    // Page "12" under "sect" is named HP12 with the address htmlPages.aspx?load=12; under "ad_sp"
    // it is SP12, so the two kinds can share a number. Any other transid writes nothing and raises
    // nothing.
    const std::string name = prefix + std::string(pHTMLPageNo);
    std::string sql;
    if (pIsNewPage) {
      sql = "insert into vxpages (name, caption, props, blobno, visible, type, ordno, levelno, "
            "updatedon, createdon, createdby, updatedby, pagetype, websubtype) values (" +
            Q(name) + "," + Q(pHTMLPagecaption) + "," + Q(address + std::string(pHTMLPageNo)) +
            ", 1, 'T', 'p'," + GetHTMLOrdNo(m) + ",0," + Q(D) + "," + Q(D) + "," + Q(U) + "," +
            Q(U) + ",'web'," + Q(subtype) + ")";
    } else {
      // An existing page gets only a new caption and update time. If no row has the name, the
      // table stays unchanged, as an update adds nothing.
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

// ---------------------------------------------------------------- copies

namespace {

// A table name cannot be bound as a parameter and is joined into the SQL text, so it has to pass
// as an identifier first. The result refers to the argument and is valid only as long as that
// lives.
const std::string& Ident(const std::string& name) {
  if (!wyv::IsSqlIdentifier(name)) throw EVlxError("Invalid table name : " + name);
  return name;
}

std::unique_ptr<TXDS> OpenRows(TDBManager& m, const std::string& sql) {
  auto h = m.GetXDS();
  h->buffered(true);
  wyv::admin::Command(*h, sql);
  h->open();
  return h;
}

// A column of the current row of from, submitted to w under the name as so
// that the copy holds what the source holds: NULL as NULL, a text exactly
// (an empty one as ''), the bytes of a blob or image bound as binary.
void SubmitCopied(TXDS& from, TXDS& w, const wyv::XFieldDef& def, const std::string& as) {
  TXField& f = from.fieldbyname(def.FieldName);
  if (f.IsNull) {
    w.Submit(as, "", "z");
    return;
  }
  const std::string t = from.GetFieldType(def.FieldName);
  const bool bytes = def.DataType == ftBlob || def.DataType == ftGraphic;
  // The column definition decides on bytes, and the field type on the rest: "n" and "d" keep their
  // own code, and everything else goes as exact text under "e".
  w.Submit(as, f.value, bytes ? "b" : t == "n" || t == "d" ? t : "e");
}

}  // namespace

// Writes the current row of from into table of into, every column as it
// stands (SubmitCopied), in the one statement of the row.
void TVxProvider::CopyRow(TXDS& from, TDBManager& into, const std::string& table, CopyWrite how,
                          const std::string& key, const std::string& rename) {
  auto w = into.GetXDS();
  std::string keyValue;
  for (const auto& def : from.Fields()) {
    const std::string lname = wyv::LowerCase(def.FieldName);
    if (lname == "vxrnum") continue;
    // The key must be given in lower case, since it is compared with the lower-cased column name;
    // an empty key matches no column.
    if (lname == key) keyValue = from.fieldbyname(def.FieldName).value;
    SubmitCopied(from, *w, def, !rename.empty() && lname == "language" ? rename : lname);
  }
  // The condition is built from the row's own key value, so a target row with that key is
  // overwritten and otherwise a new one is added. The plain insert looks for no existing row.
  if (how == CopyWrite::ByKey) w->AddOrEdit(table, key + "=" + wyv::SqlLiteral(*into.Connection, keyValue));
  else w->insert(table);
}

// The work receives the second manager first and the manager to be written second. With intoTarget
// both are the second manager, and the callers read from dbm themselves; without it the second
// manager is read and the provider's own database is written.
void TVxProvider::RunCopy(const char* op, bool framed, std::string_view table,
                          std::string_view target, bool intoTarget,
                          const std::function<void(TDBManager&, TDBManager&)>& work) {
  const std::string name = std::string(op);
  if (framed) Trace(name + " method starts.");
  RequireAdmin(name, true);
  std::string con = wyv::Trim(target);
  // A blank target falls back to the web application's connection. If that is blank too, or the
  // table is, the copy ends with a trace line and no exception, so a normal return does not prove
  // that rows were written.
  if (con.empty()) con = dbm->webAppCon;
  Trace("TargetConnectionName=" + con);
  if (con.empty()) {
    Trace("Invalid target schema connection name...");
    return;
  }
  if (wyv::TrimView(table).empty()) {
    Trace("Invalid source table...");
    return;
  }
  std::unique_ptr<TDBManager> t;
  try {
    // Checked ahead of GetDBM, so that a bad table name is refused without opening a connection.
    Ident(std::string(table));
    t = GetDBM(con);
    if (intoTarget) {
      t->StartTransaction(t->gf->connectionname);
      try {
        work(*t, *t);
        t->Commit(t->gf->connectionname);
      } catch (...) {
        // Whatever the work throws, not only a std::exception, undoes the partial copy before it
        // travels on; the commit is reached only when the work returns.
        t->RollBack(t->gf->connectionname);
        throw;
      }
    } else {
      RunOwn([&] { work(*t, *dbm); }, true);
    }
  } catch (const std::exception& e) {
    Trace("Error in " + name + " :" + e.what());
    if (name == "CopyTableDataBetweenDBSchema") Log(gf(), name, e.what());
    t.reset();
    throw EVlxError((framed ? "Error in " + name + "." : std::string()) + e.what());
  }
  t.reset();
  if (framed) Trace(name + " method ends.");
}

void TVxProvider::CopyTableDataBetweenDBSchema(std::string_view sTargetDBSchemaConnectionName,
                                               std::string_view sSourceTable,
                                               std::string_view sWhereCond,
                                               std::string_view sTargetTable) {
  const std::string source(sSourceTable);
  const std::string tableName = sTargetTable.empty() ? source : std::string(sTargetTable);
  RunCopy("CopyTableDataBetweenDBSchema", true, sSourceTable, sTargetDBSchemaConnectionName, true,
          [&](TDBManager& t, TDBManager&) {
            // RunCopy checks only the source name, so the target name needs its own check before
            // it goes into a statement.
            Ident(tableName);
            const std::string where(sWhereCond);
            // The one condition both picks the source row and finds the target row, so it must be
            // valid for both tables. It is given without the word where.
            if (wyv::TrimView(where).empty()) throw EVlxError("A condition is needed for the copy");
            auto src = OpenRows(*dbm, "select * from " + source + " where " + where);
            // Every source row would be written over the one target row.
            if (src->RecordCount() > 1)
              throw EVlxError("The condition selects more than one row of " + source);
            for (; !src->eof(); src->next()) {
              auto w = t.GetXDS();
              std::vector<std::pair<std::string, bool>> large;
              for (const auto& def : src->Fields()) {
                const bool blob = def.DataType == ftBlob || def.DataType == ftGraphic;
                const bool memo = def.DataType == ftMemo || def.DataType == ftWideMemo;
                if (blob || memo) {
                  large.emplace_back(def.FieldName, blob);
                  continue;
                }
                SubmitCopied(*src, *w, def, def.FieldName);
              }
              // The row is written first because WriteMemoStream then finds it by the same
              // condition. When the source has no such row, nothing is written and no error is
              // raised.
              w->AddOrEdit(tableName, where);
              // Each memo or image column keeps its own content.
              for (const auto& [col, blob] : large)
                t.WriteMemoStream(wyv::LowerCase(col), tableName, where,
                                  src->fieldbyname(col).value, blob);
            }
          });
}

void TVxProvider::CopyFlatTableDataBetweenDBSchema(std::string_view sSourceTable,
                                                   std::string_view sTargetDBSchemaConnectionName) {
  const std::string table(sSourceTable);
  RunCopy("CopyFlatTableDataBetweenDBSchema", false, sSourceTable, sTargetDBSchemaConnectionName, true,
          [&](TDBManager& t, TDBManager&) {
            auto src = OpenRows(*dbm, "select * from " + table);
            auto emptied = [&](const std::string& tb) {
              Trace("Delete table " + tb + " in CopyFlatTableDataBetweenDBSchema function");
              RunOn(t, "delete from " + tb, "CopyFlatTableDataBetweenDBSchema");
              Trace("Delete table " + tb + " in CopyFlatTableDataBetweenDBSchema function done");
            };
            // The deletes belong to the copy: a failed one fails it.
            if (table == "vxpages") emptied(table);
            const std::string countLine = table + " Record Count : " + std::to_string(src->RecordCount());
            Trace(countLine);
            // Names are compared in exact case. vxpages was emptied above and is filled by plain
            // inserts, whereas the two definition tables are merged by key, so target rows that
            // the source lacks remain. Other tables, apart from vxlanguage below, are only
            // counted.
            if (table == "vxpages" || table == "vlxdef_tstruct" || table == "kzr_iviews") {
              const std::string label = table == "vxpages" ? std::string("VxPages") : table;
              Trace("copying " + label + " table...");
              const std::string key = table == "vxpages" ? std::string() : table + "id";
              for (src->first(); !src->eof(); src->next())
                CopyRow(*src, t, table, key.empty() ? CopyWrite::Insert : CopyWrite::ByKey, key, "");
              Trace("copying " + label + " table ends...");
            }
            if (table == "vxlanguage") {
              emptied(table);
              emptied("vxlangsource");
            }
            Trace(countLine);
            if (table != "vxlanguage") return;
            Trace("copying vxlanguage table...");
            for (src->first(); !src->eof(); src->next())
              CopyRow(*src, t, "vxlanguage", CopyWrite::Insert, "", "");
            Trace("copying vxlanguage table ends...");
            Trace("copying vxlangsource table...");
            src->close();
            // vxlangsource is filled from VLXDEF_LANGUAGE, whose language column is written as
            // langname through the rename of CopyRow.
            auto langs =
                OpenRows(*dbm, "select language,fontcharset,fontname,fontsize from VLXDEF_LANGUAGE");
            for (; !langs->eof(); langs->next())
              CopyRow(*langs, t, "vxlangsource", CopyWrite::Insert, "", "langname");
            Trace("copying vxlangsource table ends...");
          });
}

void TVxProvider::CopyFlatTableDataFromDefToApp(std::string_view sSourceTable,
                                                std::string_view sTargetDBSchemaConnectionName,
                                                std::string_view sWhereCond) {
  const std::string table(sSourceTable);
  RunCopy("CopyFlatTableDataFromDefToApp", true, sSourceTable, sTargetDBSchemaConnectionName, false,
          [&](TDBManager& t, TDBManager& own) {
            const std::string where(sWhereCond);
            // This copy runs the other way: rows come from the named connection and go into the
            // provider's own database. The condition is appended as it stands, so it has to bring
            // its own keyword, as in where name = 'x'; an empty one selects the whole table.
            auto src = OpenRows(t, "select * from " + table + (where.empty() ? "" : " " + where));
            Trace(table + " Record Count : " + std::to_string(src->RecordCount()));
            const bool keyed = table == "vlxdef_tstruct" || table == "kzr_iviews";
            const std::string label = table == "vxpages" ? std::string("VxPages") : table;
            Trace("copying " + label + " table...");
            // For a table without a merge key, the own rows that the condition selects are
            // cleared, so the inserts replace them. Without a condition, and for vxpages, nothing
            // is deleted and the rows are added to those present.
            if (!keyed && table != "vxpages" && !where.empty())
              RunOn(own, "delete from " + table + " " + where, "ExecuteSQL");
            for (; !src->eof(); src->next())
              CopyRow(*src, own, table, keyed ? CopyWrite::ByKey : CopyWrite::Insert,
                      keyed ? table + "id" : std::string(), "");
            Trace("copying " + label + " table ends...");
          });
}

void TVxProvider::CopyFlatTableDataBetweenSchema(std::string_view sSourceTable,
                                                 std::string_view sPrimaryField, bool bDeleteIfExists,
                                                 std::string_view sTargetDBSchemaConnectionName) {
  const std::string table(sSourceTable);
  const std::string key = wyv::Trim(sPrimaryField);
  RunCopy("CopyFlatTableDataBetweenSchema", true, sSourceTable, sTargetDBSchemaConnectionName, true,
          [&](TDBManager& t, TDBManager&) {
            // The key column is joined into the delete statement as text, so it is held to the
            // same rule as a table name.
            if (!wyv::IsSqlIdentifier(key)) throw EVlxError("Invalid column name : " + key);
            auto src = OpenRows(*dbm, "select * from " + table);
            Trace(table + " Record Count : " + std::to_string(src->RecordCount()));
            Trace("copying " + table + " table...");
            std::string previous;
            bool first = true;
            for (; !src->eof(); src->next()) {
              const std::string k = src->fieldbyname(key).value;
              // The delete runs only when the key differs from that of the row before, since
              // repeating it would remove rows just inserted. Keys 7, 7, 9 give a delete for 7,
              // two inserts, a delete for 9 and one insert. The first flag covers an opening row
              // with an empty key, which would equal the initial value of previous.
              if (bDeleteIfExists && (first || k != previous))
                RunOn(t, "delete from " + table + " where " + key + " = " +
                             wyv::SqlLiteral(*t.Connection, k),
                      "ExecuteSQL");
              CopyRow(*src, t, table, CopyWrite::Insert, "", "");
              previous = k;
              first = false;
            }
            Trace("copying " + table + " table ends...");
          });
}

// Runs the query of orgXDS again on the second database and puts the rows into orgXDS itself. The
// pointer returned is the one passed in, so the caller gains no new object to release; with no
// connection name, or a null set, it comes back untouched.
TXDS* TVxProvider::GetDataFromAppDB(TXDS* orgXDS, std::string_view TargetConnectionName) {
  Trace("GetDataFromAppDB method starts.");
  std::string con = wyv::Trim(TargetConnectionName);
  if (con.empty()) con = dbm->webAppCon;
  Trace("TargetConnectionName=" + con);
  if (con.empty()) {
    Trace("Invalid App schema connection name...");
    return orgXDS;
  }
  if (!orgXDS) {
    Trace("Invalid XDS App schema...");
    return orgXDS;
  }
  std::unique_ptr<TDBManager> t;
  try {
    t = GetDBM(con);
    auto h = t->GetXDS();
    h->buffered(true);
    const std::string sql = orgXDS->buffered() ? orgXDS->CDS.CommandText : orgXDS->SqlText();
    wyv::admin::Command(*h, sql);
    // The conditional yields a copy of the parameters or an empty list, and the const reference
    // keeps that temporary alive to the end of the block. A set that is not buffered thus supplies
    // its SQL text but no parameters.
    const wyv::XParamList& from = orgXDS->buffered() ? orgXDS->CDS.Params : wyv::XParamList();
    for (const auto& slot : from.Slots())
      if (slot.bound) h->parambyname(slot.name).AsString(slot.value);
    h->open();
    // The rows are taken over while h is still alive; t is declared outside the block so that the
    // manager outlives it.
    orgXDS->TakeRows(*h);
  } catch (const std::exception& e) {
    Trace(std::string("Error in GetDataFromAppDB :") + e.what());
    try {
      gf().DoDebug.Log(gf().Vlx_logstr + "\\uMarvoEval\\GetDataFromAppDB - " + e.what());
    } catch (const std::exception&) {
      // The trace line already went out.
    }
    throw EVlxError(std::string("Error in GetDataFromAppDB.") + e.what());
  }
  Trace("GetDataFromAppDB method ends.");
  return orgXDS;
}
