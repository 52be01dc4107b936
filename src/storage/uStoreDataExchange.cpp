// The traces a save, delete or cancel leaves for other parties: the pending
// outbound row of the data exchange, one packet per target site, and the
// ancestor links of tree-shaped structures. Every value is bound.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/uDateTime.h"
#include "common/uFileUtils.h"
#include "common/uGeneralFunctions.h"
#include "common/uVlxConvert.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "data/uDbBackend.h"
#include "metadata/uVxDialect.h"
#include "storage/uStoreData.h"

namespace {

// Blank items are not filtered out here. SendToEachSite and UpdateTreeLinks both treat one as the
// end of their list.
std::vector<std::string> Items(const std::string& list) {
  std::vector<std::string> r;
  for (std::string_view v : wyv::SplitFields(list, ",")) r.push_back(wyv::Trim(v));
  return r;
}

// A failed write that ended the transaction open before it: going on would
// write the rest of the save in autocommit.
bool EndedTransaction(const std::exception& e, bool wasopen, bool stillopen) {
  // With no transaction open beforehand there was nothing to lose, so the failure can be handled
  // locally.
  if (!wasopen) return false;
  if (!stillopen) return true;
  // These two codes count as a lost transaction even when the connection still reports one open.
  // An exception of another type has no code to check and gives false.
  auto* d = dynamic_cast<const wyv::DbError*>(&e);
  return d && (d->errcode == 1213 || d->errcode == 1205);
}

}  // namespace

// Answers whether the transaction type has an exchange definition in the "o" direction. Without
// the exchange switch or a connection the answer is false, and no query is run.
bool TStoreData::HasOutboundExchange(std::string_view Transid) {
  TGeneralFunctions* g = gf();
  TDBManager* m = dbm();
  if (!g || !g->vlxdataexchange || !m || !m->Connection) return false;
  auto q = m->GetXDS();
  q->buffered(true);
  q->CDS.CommandText = "select transid from " + Table("vlxexchange") +
                       " where (transid = :tid) and (vdxinout = :vdxinout)";
  q->parambyname("tid").AsString(Transid);
  q->parambyname("vdxinout").AsString("o");
  q->open();
  const bool r = !q->eof();
  q->close();
  return r;
}

// Date-times bound as text in the form the server reads without a format.
static std::string BoundNow(TGeneralFunctions& g, const std::string& kind) {
  std::string t = g.ConvertToDBDateTime("mysql", wyv::Now());
  // SQL Server reads a date and time joined by "T" the same way under any language or date-order
  // setting, which is not so for the form with a space.
  if (kind == "ms sql") {
    auto sp = t.find(' ');
    if (sp != std::string::npos) t[sp] = 'T';
  }
  return t;
}

// Keeps one waiting row per transaction type and record: an unsent row is refreshed with the user
// and time, and a new one is inserted only when none is waiting. Saving the same record three
// times before it is sent therefore leaves one row.
void TStoreData::InsertinOutboundTable(std::string_view Transid, double RecordId) {
  TGeneralFunctions* g = gf();
  TDBManager* m = dbm();
  if (!m || !connection) return;
  const std::string kind = wyv::LowerCase(connection->DbType);
  const bool ado = connection->Driver == "ado";
  const std::string rid = RecordIdText(RecordId);
  auto q = m->GetXDS();
  q->buffered(true);
  q->CDS.CommandText = "select outboundid from " + Table("outbound") +
                       " where (transid = :tid) and (recordid = :rid) and (SentOn is NULL)";
  q->parambyname("tid").AsString(Transid);
  q->parambyname("rid").AsString(rid);
  q->open();  // a failure here reaches the caller
  const bool pending = !q->eof();
  // The id is copied out before the query is closed, as the update below needs it.
  const std::string oid = pending ? wyv::Trim(q->fieldbyname("outboundid").AsString()) : std::string();
  q->close();
  // Noted before the write, so the handler can tell whether a transaction existed that the failure
  // may have ended.
  const bool wasopen = m->InTransaction();
  try {
    auto w = m->GetXDS();
    if (pending) {
      // Oracle needs the bound text converted with an explicit format; the other databases take
      // the parameter directly.
      const std::string at = kind == "oracle" ? "to_date(:modifiedon, 'yyyy-mm-dd hh24:mi:ss')" : ":modifiedon";
      w->SqlText("update " + Table("outbound") + " set username = :uname, modifiedon = " + at +
                 " where outboundid = :outboundid");
      w->parambyname("uname").AsString(UserName);
      w->parambyname("modifiedon").AsString(BoundNow(*g, kind));
      w->parambyname("outboundid").AsString(ado ? wyv::Trim(oid) : oid);
    } else if (kind == "ms sql" || kind == "mysql" || kind == "postgre") {
      // No outboundid is given, so these databases must supply it themselves. The Oracle branch
      // draws it from the sequence.
      w->SqlText("insert into " + Table("outbound") + " (transid, recordid, oaction, username, modifiedon, senton)" +
                 " values (:tid,:rid,NULL,:uname,NULL,NULL)");
      w->parambyname("tid").AsString(Transid);
      w->parambyname("rid").AsString(rid);
      w->parambyname("uname").AsString(UserName);
    } else if (kind == "oracle") {
      w->SqlText("insert into " + Table("outbound") +
                 " (outboundid, transid, recordid, oaction, username, modifiedon, senton)" + " values (" +
                 Table("outbound_seq") + ".nextval,:tid,:rid,NULL,:uname,NULL,NULL)");
      w->parambyname("tid").AsString(Transid);
      w->parambyname("rid").AsString(rid);
      w->parambyname("uname").AsString(UserName);
    } else {
      return;  // no outbound rows on this kind of database
    }
    w->execsql();
  } catch (const std::exception& e) {
    // The exchange row is a by-product: its failure does not fail the save,
    // unless it took the save's transaction with it.
    if (EndedTransaction(e, wasopen, m->InTransaction())) throw;
    if (structdef) {
      g->LogError("uStoreData", "InsertinOutboundTable", e.what());
      Trace(std::string("   ") + e.what());
    }
  }
}

// Translates the operation into the action letter of the packets: 1 is "d", 2 is "c", and anything
// else is "a" for a new transaction or "m" for a changed one. DeleteTrans passes 1 and CancelTrans
// passes 2.
void TStoreData::SendToSites(int op) {
  if (!HasSendToSite) return;
  SendTransid = fTransType;
  // The names are matched in lower case exactly. If a field occurs in several records, the last
  // one decides, and without a sendtransid field the transaction's own type is used.
  for (const auto& e : FieldList_) {
    if (e.FieldName == "sendtosite") tosites = e.Value;
    if (e.FieldName == "sendtransid") SendTransid = e.Value;
  }
  if (op == 1)
    SyncAction = "d";
  else if (op == 2)
    SyncAction = "c";
  else
    SyncAction = NewTrans ? "a" : "m";
  SendToEachSite();
}

void TStoreData::SendToEachSite() {
  if (tosites.empty()) return;
  // A star means every site up to a number: "*4" at site 2 makes packets for 1, 3 and 4. Commas
  // are removed first, so "*1,2" reads as 12, and a bare star sends nothing.
  if (tosites[0] == '*') {
    std::string n = wyv::Trim(tosites.substr(1, 100));
    n = TGeneralFunctions::FindAndReplace(n, ",", "");
    const int count = n.empty() ? 0 : wyv::StrToInt(n);
    for (int s = 1; s <= count; ++s)
      if (s != fsiteno) AddSendPacket(s);
    return;
  }
  for (const std::string& item : Items(tosites)) {
    // A blank item ends the list, so sites written after it get no packet. The own site is passed
    // over without ending it.
    if (item.empty()) break;
    const int s = wyv::StrToInt(item);
    if (s != fsiteno) AddSendPacket(s);
  }
}

// Packets carry LastSavedRecordId, for deletes and cancels too, so it must already hold the
// record's id when this runs.
void TStoreData::AddSendPacket(int SiteNo) {
  TGeneralFunctions* g = gf();
  TDBManager* m = dbm();
  if (!m) throw EDatabaseError("No database connection for site packets");
  const std::string pkts = LowerNames() ? "sendpkts" : "SendPkts";
  // A new transaction has no earlier packets to replace. For others this runs before the new
  // packet is added: that packet is given no status, and an update made afterwards could abandon
  // it as well.
  if (!NewTrans) {
    // The record's unsent packets for that site are superseded.
    auto w = m->GetXDS();
    w->SqlText("update " + std::string("sendpkts") +
               " set status = 'abdn' where  ((status ='resend')  or (status is null)) and recordid = :recid "
               " and tosite = :siteno and transid = :tid");
    w->parambyname("recid").AsString(RecordIdText(LastSavedRecordId));
    w->parambyname("siteno").AsString(std::to_string(SiteNo));
    w->parambyname("tid").AsString(fTransType);
    w->execsql();
  }
  // Created on first use and kept, so the packets for all sites go through one dataset.
  if (!qpkt) qpkt = m->GetXDS();
  TXDS& p = *qpkt;
  p.Append(pkts);
  // The site number is padded and joined to the time, so packets made for several sites at the
  // same moment still differ. With a length of 3, site 7 adds "007".
  p.Submit("pktdate", g->NowString() + TGeneralFunctions::LeftPad(std::to_string(SiteNo), g->LenMaxSiteNo, '0'), "c");
  p.Submit("tosite", std::to_string(SiteNo), "n");
  p.Submit("transid", fTransType, "c");
  p.Submit("username", UserName, "c");
  p.Submit("action", SyncAction, "c");
  p.Submit("totransid", SendTransid, "c");
  p.Submit("recordid", RecordIdText(LastSavedRecordId), "n");
  p.Submit("pktid", GetFieldValue("vx_pktid", 1), "s");
  p.Post();
  p.close();
}

// The parent key of a tree link: the chosen record of a source-key field,
// otherwise the field's value when it is a whole number.
double TStoreData::TreeParentKey(const TFieldRec& e) const {
  if (e.SourceKey) return e.IdValue;
  std::int64_t v = 0;
  return wyv::TryStrToInt64(wyv::Trim(e.Value), v) ? static_cast<double>(v) : 0;
}

// treetables and treeparents are parallel lists: the table at position i takes its parent from the
// field at position i. Surplus entries in the longer list are ignored, and a blank in either one
// ends the work.
void TStoreData::UpdateTreeLinks(std::string_view Action) {
  if (!structdef) return;
  const std::vector<std::string> tabs = Items(structdef->treetables), pars = Items(structdef->treeparents);
  for (std::size_t i = 0; i < tabs.size() && i < pars.size(); ++i) {
    if (tabs[i].empty() || pars[i].empty()) break;
    // A table name cannot be bound as a parameter and is joined into the SQL text, so it has to be
    // a plain identifier.
    if (!wyv::IsSqlIdentifier(tabs[i])) throw EDatabaseError("Invalid tree table name " + tabs[i]);
    const std::string table = LowerNames() ? wyv::LowerCase(tabs[i]) : tabs[i];
    // Any action other than "add" removes the links. Removal goes by PrimaryTableId, the record
    // being deleted, while adding uses LastSavedRecordId, the record just saved.
    if (Action != "add") {
      DeleteTreeLinks(table, PrimaryTableId);
      continue;
    }
    const int k = GetFieldIndex(pars[i], 1);
    // A parent field missing from the list leaves this table's links unchanged, unlike a field
    // that is present but empty, which clears the ancestors.
    if (k < 0) continue;
    AddTreeLinks(table, LastSavedRecordId, TreeParentKey(FieldList_[k]));
  }
}

// The record's links become its parent's ancestors (its own row, which
// its children inherit, stays); a record without a parent keeps no other.
void TStoreData::AddTreeLinks(const std::string& TableName_, double ChildId, double ParentId) {
  TDBManager* m = dbm();
  if (!m) throw EDatabaseError("No database connection for tree links");
  if (!tlink) tlink = m->GetXDS();
  if (!tparents) tparents = m->GetXDS();
  const std::string c = RecordIdText(ChildId);
  tlink->close();
  // Old ancestors go first, so a record moved to another parent does not keep links to the former
  // one. The same id is bound under two names because it appears twice in the statement.
  tlink->SqlText("delete from " + TableName_ + " where child = :c and parent <> :c2");
  tlink->parambyname("c").AsString(c);
  tlink->parambyname("c2").AsString(c);
  tlink->execsql();
  if (ParentId > 0) {
    TXDS& q = *tparents;
    q.close();
    q.buffered(true);
    // The dataset is reused between calls, so parameters of the previous query are cleared.
    q.ClearParams();
    q.CDS.CommandText = "select parent from " + TableName_ + " where child=:id";
    q.parambyname("id").AsString(RecordIdText(ParentId));
    q.open();
    // The ancestors are read in full and the query closed before inserting, because the inserts go
    // into the very table being read.
    std::vector<std::string> ancestors;
    for (; !q.eof(); q.next()) ancestors.push_back(RecordIdText(q.fieldbyname("parent").AsFloat()));
    q.close();
    for (const std::string& a : ancestors) {
      if (a == c) continue;  // a cycle back to the record itself
      tlink->Append(TableName_);
      tlink->Submit("parent", a, "n");
      tlink->Submit("child", c, "n");
      tlink->Post();
    }
  }
  tlink->close();
}

// Removes every row with the record as child, including its own row, which AddTreeLinks would
// keep.
void TStoreData::DeleteTreeLinks(const std::string& TableName_, double ChildId) {
  TDBManager* m = dbm();
  if (!m) throw EDatabaseError("No database connection for tree links");
  if (!tlink) tlink = m->GetXDS();
  tlink->DeleteRecord(TableName_, "child=" + RecordIdText(ChildId));
  tlink->close();
}

// The field list as diagnostic lines, appended to "slist.txt" of the
// session's working folder.
void TStoreData::SaveList(std::string_view source) {
  TGeneralFunctions* g = gf();
  const std::filesystem::path file = std::filesystem::path(g && !g->StartPath.empty() ? g->StartPath : ".") / "slist.txt";
  std::string text;
  // The old text is carried over because the file is written again as a whole at the end. The
  // stream is limited to this block, so the file is closed before that write.
  if (std::ifstream in(file, std::ios::binary); in) {
    std::ostringstream b;
    b << in.rdbuf();
    text = b.str();
    // A last line left without a break gets one, so the new heading starts on its own line.
    if (!text.empty() && text.back() != '\n') text += "\r\n";
  }
  text += std::string(source) + "\r\n";
  for (const auto& e : FieldList_) {
    text += e.FieldName + "," + std::to_string(e.FrameNo) + "," + std::to_string(e.RowNo) + "," +
            RecordIdText(e.RecordId) + "," + e.Value + " ";
    // Records with a field definition also list its data rows after the value. A field "qty" in
    // frame 2, row 1, record 25, value 10 and data rows 1 and 2 gives "qty,2,1,25,10 1,2".
    if (e.fld) {
      std::string rows;
      for (int i : e.fld->DataRows) rows += (rows.empty() ? "" : ",") + std::to_string(i);
      text += rows;
    }
    text += "\r\n";
  }
  wyv::WriteFileAside(file, text, wyv::TFileDurability::Scratch);
}
