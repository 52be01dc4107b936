// Completion of a deferred automatic number: the final number is taken from
// its counter (or from the record it copies) and written into the saved row.
#include <memory>

#include "common/uGeneralFunctions.h"
#include "common/uVlxConvert.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "expr/UParse.h"
#include "metadata/uVxProvider.h"

namespace {

// Schema, table and column names come from structure definitions; they are
// spliced into the statements, so they must be plain names.
const std::string& Checked(const std::string& name) {
  if (!wyv::IsPlainSqlName(name)) throw EEvalError("Invalid name in automatic number: " + name);
  return name;
}

}  // namespace

void TEVAL::AutoGenPost(pAutoGenRec arec, TVxProvider* pvlx) {
  if (!arec) return;
  TVxProvider* prov = pvlx ? pvlx : vlx;
  std::function<std::unique_ptr<TXDS>()> getxds = OnGetXDS;
  if (prov && prov->dbm) {
    TDBManager* dbm = prov->dbm;
    getxds = [dbm] { return dbm->GetXDS(); };
  }
  if (!getxds) throw EEvalError("AutoGenPost: no database connection");
  const std::string& schema = Checked(arec->Schema);
  const std::string& table = Checked(arec->TableName);
  const std::string& field = Checked(arec->FieldName);
  // Case-sensitive MySQL/MariaDB servers hold the tables in lower case.
  const bool lowerNames = gf.lowercase_tablenames && (gf.dbase == "mysql" || gf.dbase == "mariadb");
  auto tableName = [&](const std::string& t) { return lowerNames ? wyv::LowerCase(schema + t) : schema + t; };
  std::string number;
  if (wyv::SameText(arec->RType, "auto")) {
    // A dynamic prefix (the prefix text without its ":") may name the
    // counter's transaction type and field (pieces 4 and 5) and its width
    // (piece 3); the counter row is the one of the record's prefix.
    const std::string& prefixtext = arec->PrefixField;
    auto piece = [&](int n) { return wyv::Trim(TGeneralFunctions::GetNthString(prefixtext, n, ',')); };
    const bool dynamic = !prefixtext.empty();
    const std::string tt = wyv::LowerCase(dynamic && !piece(4).empty() ? piece(4) : arec->Transid);
    const std::string fn = wyv::LowerCase(dynamic && !piece(5).empty() ? piece(5) : arec->FieldName);
    const std::string lower = gf.SQLLower.empty() ? "lower" : gf.SQLLower;
    const bool mssql = gf.dbase == "ms sql", access = gf.dbase == "access";
    std::string sql = "select sequenceid, prefix, prefixfield, lastno, noofdigits from " + tableName("SEQUENCE") +
                      (mssql ? " with(holdlock,rowlock)" : "") + " where " + lower +
                      "(transtype) = :tt and " + lower + "(fieldname) = :fn and ";
    const bool byPrefix = dynamic || !arec->Active;
    sql += byPrefix ? lower + "(prefix) = :px" : "activesequence = 'T'";
    if (!mssql && !access) sql += gf.forupdate.empty() ? " for update" : " " + wyv::Trim(gf.forupdate);
    std::unique_ptr<TXDS> q = getxds();
    q->buffered(true);
    q->CDS.CommandText = sql;
    q->parambyname("tt").AsString(tt);
    q->parambyname("fn").AsString(fn);
    if (byPrefix) q->parambyname("px").AsString(wyv::LowerCase(arec->Prefix));
    q->open();
    if (q->eof())
      throw EEvalError("No sequence for " + arec->Transid + "." + arec->FieldName);
    const std::string seqid = q->fieldbyname("sequenceid").AsString();
    const std::string rowPrefix = wyv::Trim(q->fieldbyname("prefix").AsString());
    const bool fromField = dynamic || !wyv::Trim(q->fieldbyname("prefixfield").AsString()).empty();
    const std::string lastno = wyv::Trim(q->fieldbyname("lastno").AsString());
    const int digits = dynamic && !piece(3).empty() ? wyv::StrToInt(piece(3))
                                                    : q->fieldbyname("noofdigits").AsInteger();
    const int64_t next = wyv::StrToInt64(lastno.empty() ? "0" : lastno) + 1;
    q->close();
    // A prefix-field or dynamic counter's number takes the record's prefix
    // (the field's value when it was drawn): that row's own prefix column
    // is not part of the number.
    number = fromField ? arec->Prefix : rowPrefix;
    const int len = static_cast<int>(lastno.size());
    if (digits > len) number.append(static_cast<size_t>(digits - len), '0');
    number += lastno;
    std::unique_ptr<TXDS> u = getxds();
    u->SqlText("update " + tableName("SEQUENCE") + " set lastno = :nextno where sequenceid = :sid");
    u->parambyname("nextno").AsString(wyv::IntToStr(next));
    u->parambyname("sid").AsString(seqid);
    u->execsql();
  } else {
    for (const TAutoGenRec& r : gf.AutoGenData) {
      if (wyv::SameText(r.Transid, arec->ParentTransid) &&
          wyv::SameText(r.FieldName, arec->ParentFldName)) {
        number = r.Value;
        break;
      }
    }
    // Writing an empty number would wipe the row's temporary one.
    if (number.empty())
      throw EEvalError("No final number of " + arec->ParentTransid + "." + arec->ParentFldName +
                       " to copy");
  }
  arec->Value = number;
  Value = number;
  std::unique_ptr<TXDS> w = getxds();
  w->SqlText("update " + tableName(table) + " set " + field + " = :agvalue where " + table +
             "id = :agrecid");
  w->parambyname("agvalue").AsString(number);
  const double id = arec->RecordId;
  w->parambyname("agrecid").AsString(id == static_cast<double>(static_cast<int64_t>(id))
                                         ? wyv::IntToStr(static_cast<int64_t>(id))
                                         : wyv::FloatToStr(id));
  w->execsql();
}
