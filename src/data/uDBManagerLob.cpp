// Large contents stored over rows that share the caller's key condition and
// are numbered by "blobno" from 1, at most 30000 bytes a row.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/uDBManager.h"

namespace {

// The limit counts bytes, not characters: content of exactly 30000 bytes makes one piece, 30001
// bytes make two.
constexpr std::size_t kPiece = 30000;

using wyv::ReadFileBytes;
using wyv::WriteFileBytes;

// Pieces of at most kPiece bytes. Text is cut only between characters, so
// that each piece is valid text of its own; bytes are cut at kPiece.
std::vector<std::string_view> Pieces(std::string_view content, bool isblob) {
  // The views point into the caller's content, which must outlive the returned vector. The loop
  // runs at least once, so empty content gives one empty piece and WriteContent can count on
  // pieces[0].
  std::vector<std::string_view> out;
  std::size_t p = 0;
  do {
    std::size_t n = std::min(kPiece, content.size() - p);
    // content[cut] would be the first byte of the next piece. While it is a UTF-8 continuation
    // byte (10xxxxxx) the cut moves back: a three-byte character starting at offset 29999 moves
    // whole into the next piece, leaving 29999 bytes here. The last piece ends with the content
    // and needs no check.
    if (!isblob && p + n < content.size()) {
      std::size_t cut = p + n;
      while (cut > p && (static_cast<unsigned char>(content[cut]) & 0xC0) == 0x80) --cut;
      // Where no character start is found after p, the cut stays at kPiece; a piece of no bytes
      // would keep the loop from ever advancing.
      if (cut > p) n = cut - p;
    }
    out.push_back(content.substr(p, n));
    p += n;
  } while (p < content.size());
  return out;
}

// Without brackets "a=1 or b=2" followed by " and blobno=1" would read as a=1 or (b=2 and
// blobno=1).
std::string Keyed(const std::string& where) { return "(" + where + ")"; }

}  // namespace

void TDBManager::WriteContent(const std::string& fname, const std::string& table,
                              const std::string& where, std::string_view content, bool isblob,
                              bool Append) {
  // The caller's condition may hold an "or": it is bracketed before the
  // piece number is added, so that only this content's rows are touched.
  const std::string W = Keyed(where);
  std::vector<std::string_view> pieces = Pieces(content, isblob);
  auto x = GetXDS();
  if (!Append) {
    // Readers join all rows in blobno order, so rows left from a longer content would add its old
    // tail. Going from five pieces to three removes rows 4 and 5.
    x->SqlText("delete from " + table + " where " + W + " and blobno>" + std::to_string(pieces.size()));
    x->execsql();
    // A row the caller has just made may carry no number yet: it is row 1.
    x->SqlText("update " + table + " set blobno=1 where " + W +
               (pieces.size() == 1 ? std::string() : std::string(" and blobno is null")));
    // A row with a null blobno survives the delete above, as a comparison with null is not true in
    // SQL. With several pieces only such rows are renumbered, so that rows 2 and up keep their
    // numbers.
    x->execsql();
  }
  if (pieces.size() == 1) {
    x->WriteStream(fname, table, W + " and blobno=1", pieces[0], isblob);
    return;
  }
  auto tmpl = GetXDS();
  tmpl->buffered(true);
  // The lowest numbered row serves as the template for the others. It is read in full and closed
  // before the first piece row is written.
  tmpl->CDS.CommandText = "select * from " + table + " where " + W + " order by blobno";
  tmpl->open();
  if (tmpl->CDS.Eof()) throw EVlxError("No row of " + table + " matches " + where);
  // The first row's other columns, copied into every piece row.
  std::vector<std::pair<std::string, std::pair<std::string, std::string>>> cols;
  for (const auto& f : tmpl->CDS.Fields()) {
    // Large columns are not carried over; the rest are, key columns included, so that each new row
    // meets the caller's condition too.
    if (f.IsBlob) continue;
    std::string lname = f.FieldName;
    // Databases differ in the case in which they report column names, so the number column is
    // recognised in lower case.
    for (char& c : lname) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lname == "blobno") continue;
    bool isdate = f.DataType == ftDate || f.DataType == ftDateTime || f.DataType == ftTimeStamp;
    cols.push_back({f.FieldName, {tmpl->CDS.FieldByName(f.FieldName).value, isdate ? "d" : "c"}});
  }
  tmpl->close();
  auto w = GetXDS();
  for (std::size_t k = 1; k <= pieces.size(); ++k) {
    for (const auto& [name, v] : cols) w->Submit(name, v.first, v.second);
    w->Submit("blobno", std::to_string(k), "n");
    std::string cond = W + " and blobno=" + std::to_string(k);
    // The row for piece k is submitted before WriteStream is given the same condition, because the
    // stream needs a row to go into.
    w->AddOrEdit(table, cond);
    x->WriteStream(fname, table, cond, pieces[k - 1], isblob);
  }
}

void TDBManager::WriteMemo(const std::string& fname, const std::string& table,
                           const std::string& where, const std::string& filename, bool Append) {
  // The temporary string from ReadFileBytes lives until the call ends, so the views taken of it
  // stay valid throughout.
  WriteContent(fname, table, where, ReadFileBytes(filename), false, Append);
}

void TDBManager::WriteMemoStream(const std::string& fname, const std::string& table,
                                 const std::string& where, std::string_view stm, bool isblob) {
  WriteContent(fname, table, where, stm, isblob, false);
}

void TDBManager::WriteBlob(const std::string& fname, const std::string& table,
                           const std::string& where, const std::string& filename, bool Append) {
  WriteContent(fname, table, where, ReadFileBytes(filename), true, Append);
}

void TDBManager::WriteBlobHuge(const std::string& fname, const std::string& table,
                               const std::string& where, const std::string& filename) {
  // The whole file goes into row 1 without being cut at kPiece. The higher rows are deleted first,
  // or a content stored earlier in pieces would leave its tail behind.
  const std::string W = Keyed(where);
  std::string data = ReadFileBytes(filename);
  auto x = GetXDS();
  x->SqlText("delete from " + table + " where " + W + " and blobno>1");
  x->execsql();
  x->SqlText("update " + table + " set blobno=1 where " + W);
  x->execsql();
  x->WriteStream(fname, table, W + " and blobno=1", data, true);
}

void TDBManager::WriteCLOB(const std::string& Fieldnm, const std::string& Tablenm,
                           const std::string& Whr, const std::string& FieldVal) {
  // An empty value leaves the stored one as it is. The condition is used as given, with no piece
  // number added, so this also works for tables without blobno.
  if (FieldVal.empty()) return;
  try {
    auto x = GetXDS();
    x->WriteStream(Fieldnm, Tablenm, Whr, FieldVal, false);
  } catch (const std::exception& e) {
    wyv::RaiseXdsError(e);
  }
}

namespace {
std::string ColumnExpr(const std::string& fname, const TConnection& c, bool cast) {
  // The alias keeps the column's own name, so that a later lookup by fname still finds it: "props"
  // becomes "cast(props as text) as props".
  if (cast && c.MsDBverno == "Above 2012") return "cast(" + fname + " as text) as " + fname;
  return fname;
}
}  // namespace

void TDBManager::ReadMemo(const std::string& fname, const std::string& table,
                          const std::string& where, const std::string& filename) {
  std::string joined;
  try {
    auto x = GetXDS();
    x->SqlText("select " + ColumnExpr(fname, *Connection, true) + " from " + table + " where " + where +
               " order by blobno");
    x->open();
    for (; !x->eof(); x->next()) joined += x->fieldbyname(fname).value;
  } catch (const std::exception& e) {
    // A failed read is logged and not raised; the file is then written with the rows joined so
    // far.
    Log("ReadMemo", e.what());
  }
  WriteFileBytes(filename, joined);
}

void TDBManager::ReadMemoStream(const std::string& fname, const std::string& table,
                          const std::string& where, const std::string& prmval,
                          const std::string& prmtype, std::string& stm, bool lock) {
  stm.clear();
  bool cast = table != "tstructs" && table != "vorlixreports";
  auto x = GetXDS();
  std::string sql = "select " + ColumnExpr(fname, *Connection, cast) + " from " + table + " where " +
                    where + " order by blobno" + (lock ? gf->forupdate : std::string());
  x->SqlText(sql);
  Trace("Sql : " + sql);
  Trace("Paramval : " + prmval);
  Trace("ParamTYpe : " + prmtype);
  Trace("Param List : " + x->GetParamNames().Text());
  std::vector<std::string> vals;
  // Commas separate the values, so no value may hold one, and the first empty value ends the list:
  // "a,,b" binds only "a". A text without a comma is one value, even when empty.
  if (prmval.find(',') == std::string::npos) {
    vals.push_back(prmval);
  } else {
    for (int k = 1;; ++k) {
      std::string v = TGeneralFunctions::GetNthString(prmval, k, ',');
      if (v.empty()) break;
      vals.push_back(v);
    }
  }
  const auto& names = x->GetParamNames();
  // Values meet parameters by position, and surplus values are dropped. A missing type letter
  // counts as 'c', and a letter other than 'c' or 'n' as a date: with "cn" the third value is
  // bound as text.
  for (std::size_t k = 0; k < vals.size() && static_cast<int>(k) < names.Count(); ++k) {
    char t = k < prmtype.size() ? prmtype[k] : 'c';
    TXParam& p = x->parambyname(names[static_cast<int>(k)]);
    if (t == 'c') p.AsString(vals[k]);
    else if (t == 'n') p.AsFloat(gf->StrToFloat(vals[k]));
    else p.AsDateTime(gf->strtodtz(vals[k]));
  }
  x->open();
  for (; !x->eof(); x->next()) x->ReadStream(fname, table, stm);
}

std::unique_ptr<TXDS> TDBManager::MemoReader(const std::string& fname, const std::string& table,
                                             const std::string& where, bool prepared) {
  auto x = GetXDS();
  // The statement is built but not opened, so that ReadMemoStream can open it and
  // PrefetchConnectReads can queue the same text.
  x->SqlText("select " + ColumnExpr(fname, *Connection, true) + " from " + table + " where " + where +
             " order by blobno");
  x->PrepareOnce = prepared;
  return x;
}

void TDBManager::ReadMemoStream(const std::string& fname, const std::string& table,
                                const std::string& where, std::string& stm, bool prepared) {
  if (!ForRapidImport) stm.clear();
  auto x = MemoReader(fname, table, where, prepared);
  x->open();
  std::string joined;
  for (; !x->eof(); x->next()) x->ReadStream(fname, table, joined);
  // In rapid import a shorter content overwrites only the start of the buffer, which keeps its
  // length: "ABCDE" with "xy" read becomes "xyCDE". Content of equal or greater length replaces it
  // all.
  if (ForRapidImport && joined.size() < stm.size()) {
    stm.replace(0, joined.size(), joined);
  } else {
    stm = std::move(joined);
  }
}

void TDBManager::ReadBlob(const std::string& fname, const std::string& table,
                          const std::string& where, const std::string& filename) {
  auto x = GetXDS();
  x->SqlText("select " + fname + " from " + table + " where " + where + " order by blobno");
  x->open();
  // With no row the target file is left untouched; ReadBlobHuge, by contrast, has removed it by
  // then.
  if (x->eof()) return;
  std::string joined;
  for (; !x->eof(); x->next()) joined += x->fieldbyname(fname).value;
  WriteFileBytes(filename, joined);
}

void TDBManager::ReadBlobHuge(const std::string& fname, const std::string& table,
                              const std::string& where, const std::string& filename) {
  std::error_code ec;
  // The error code overload keeps a file that does not exist from raising an exception.
  std::filesystem::remove(filename, ec);
  auto x = GetXDS();
  x->SqlText("select " + fname + " from " + table + " where " + where + " order by blobno");
  x->open();
  for (; !x->eof(); x->next()) WriteFileBytes(filename, x->fieldbyname(fname).value);
}
