/*
 * Loads, saves and deletes the XML definitions of an application, runs statements into XML, checks
 * role access, keeps record locks, and changes tables and columns. A definition is stored as text
 * split over rows ordered by blobno; loading joins and parses these rows, and saving stamps the
 * document, replaces its rows in one transaction and then writes a file copy. The connection,
 * settings and session come from the database manager. The handles q, x, forcds and xTransCheck
 * are shared between methods, so each use closes its handle first, and a result still open on one
 * does not survive a call that uses it. Writes mostly go through RunOwn, which joins the caller's
 * transaction or retries on its own.
 */
#include "metadata/uVxProvider.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/uCompress.h"
#include "common/uFileUtils.h"
#include "common/uVlxText.h"
#include "data/uSqlLiteral.h"
#include "metadata/uVxAccess.h"
#include "metadata/uVxAdminText.h"
#include "metadata/uVxDialect.h"
#include "metadata/uVxSqlKind.h"
#include "metadata/uVxStructFiles.h"

namespace fs = std::filesystem;

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Whether the failure of a probe or a drop says that the table, column or
// constraint is not there; any other failure (a lost connection, a refused
// permission) is no answer about the object and is raised.
bool MeansAbsent(std::string_view dbtype, const std::exception& e) { return wyv::IsMissingObject(e, dbtype); }

// ExecSQL tries a curable failure this many times in all.
constexpr int kExecAttempts = 4;

TXMLDocumentRef NewDoc(const char* text) {
  auto d = std::make_shared<pugi::xml_document>();
  d->load_string(text);
  return d;
}

// Raises on text without a root element, and so on empty text. Callers that may find nothing
// stored test for that first and use an empty root instead.
TXMLDocumentRef ParseDoc(std::string_view text) {
  auto d = std::make_shared<pugi::xml_document>();
  const auto t = wyv::TrimView(text);
  pugi::xml_parse_result r = d->load_buffer(t.data(), t.size());
  if (!r) throw EVlxError(std::string("Invalid XML : ") + r.description());
  return d;
}

// The form that is stored and copied to file: no indentation and no XML declaration.
std::string XmlText(const pugi::xml_document& d) {
  std::ostringstream s;
  d.save(s, "", pugi::format_raw | pugi::format_no_declaration);
  return s.str();
}

std::string NodeText(pugi::xml_node n) {
  std::ostringstream s;
  n.print(s, "", pugi::format_raw);
  return s.str();
}

// Reuses an attribute that is already there, so setting it twice never leaves a duplicate. The
// copy into a string supplies the terminating zero that a string_view does not promise.
void SetAttr(pugi::xml_node n, const char* name, std::string_view value) {
  pugi::xml_attribute a = n.attribute(name);
  if (!a) a = n.append_attribute(name);
  a.set_value(std::string(value).c_str());
}

std::string Attr(pugi::xml_node n, const char* name) { return n.attribute(name).value(); }

// The platform's first n characters (code points) of s.
std::string FirstChars(std::string_view s, std::size_t n) {
  return std::string(s.substr(0, wyv::Utf8Prefix(s, n)));
}

// Gives the letters that AssignParam also takes as parameter types here: n for numbers, d for
// dates and times, c for everything else.
char TypeLetter(TFieldType t) {
  switch (t) {
    case ftSmallint: case ftInteger: case ftFloat: case ftCurrency: case ftBCD: case ftLargeint:
      return 'n';
    case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
      return 'd';
    default:
      return 'c';
  }
}

// Whole numbers below 1e15 are written without point or exponent, so 42.0 becomes "42" and can
// serve as a record id. Doubles hold such values exactly, and sign and digits fit the buffer. A
// value like 12.5 goes to FloatToStr.
std::string NumberText(double v) {
  if (std::floor(v) == v && std::fabs(v) < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
  }
  return wyv::FloatToStr(v);
}

// Uses the error-code form, so a missing file or a refused removal is passed over and never fails
// the save or delete around it.
void RemoveIfExists(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

// ============================================================== the object

TVxProvider::TVxProvider(TDBManager* pdbm) : dbm(pdbm) {
  // Everything below relies on the manager, its settings and its connection being present, so this
  // is checked once, before the first handle is taken. The manager is not freed by the provider.
  if (!dbm || !dbm->gf || !dbm->Connection) throw EVlxError("Database connection not established");
  x = dbm->GetXDS();
  q = dbm->GetXDS();
  forcds = dbm->GetXDS();
  xTransCheck = dbm->GetXDS();
}

// Runs work as one unit. Outside a transaction a retryable failure leads to a new attempt, up to
// four in all, with waits of 50, 100 and 150 ms between them. The work may therefore run several
// times and must not depend on what an earlier attempt left in memory. Pass begin as false for a
// single statement that needs no explicit transaction.
void TVxProvider::RunOwn(const std::function<void()>& work, bool begin) {
  // In the caller's transaction the work runs once, without commit or rollback; a failure goes
  // straight up, because only the caller can repeat the whole of its work.
  if (dbm->InTransaction()) {
    work();
    return;
  }
  for (int attempt = 1;; ++attempt) {
    try {
      if (begin) Begin();
      work();
      // The commit stands inside the try, so a commit that fails is rolled back and may be retried
      // like a failure of the work.
      if (begin) Commit();
      return;
    } catch (const std::exception& e) {
      if (begin) {
        try {
          Rollback();
        } catch (const std::exception&) {
          // The work's own failure is the one the caller must see.
        }
      }
      if (attempt >= kExecAttempts || !wyv::IsRetryableDbFailure(e)) throw;
      Trace(std::string("Tried again after : ") + e.what());
      std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
    }
  }
}

void TVxProvider::Begin() { dbm->StartTransaction(gf().connectionname); }
void TVxProvider::Commit() { dbm->Commit(gf().connectionname); }
void TVxProvider::Rollback() { dbm->RollBack(gf().connectionname); }
TDateTime TVxProvider::ServerNow() const { return dbm->GetServerDateTime(); }

TVxProvider::~TVxProvider() {
  // An exception that leaves a destructor ends the program, so each close is guarded on its own
  // and the remaining handles are still closed and released.
  for (auto* h : {&x, &q, &forcds, &xTransCheck}) {
    if (!*h) continue;
    try {
      (*h)->close();
    } catch (...) {
      // Closing never keeps the provider from going away.
    }
    h->reset();
  }
}

// Lower-cased because this source compares it with plain ==, for example to "ms sql" and "mysql".
std::string TVxProvider::DbType() const { return wyv::LowerCase(Con()->DbType); }

std::string TVxProvider::Lit(std::string_view v) const { return wyv::SqlLiteral(*Con(), v); }

// Takes the database server's clock, not this machine's, so the stamps written by several
// application servers stay comparable.
std::string TVxProvider::Now() const {
  return gf().ConvertToDBDateTime(Con()->DbType, ServerNow());
}

void TVxProvider::Trace(std::string_view s) const {
  if (gf().DoDebug.Msg) gf().DoDebug.Msg(s);
}

void TVxProvider::TraceAndLog(std::string_view s) const {
  Trace(s);
  try {
    gf().DoDebug.Log(s);
  } catch (const std::exception&) {
    // The error log is a best effort; the trace line already went out.
  }
}

// For operations that answer a bad name with a trace line and do nothing. Where going on without
// the table would mislead the caller, RequireTable raises instead.
bool TVxProvider::CheckName(std::string_view what, std::string_view name) {
  if (wyv::IsSqlIdentifier(name)) return true;
  Trace("Invalid " + std::string(what) + " name refused : " + std::string(name));
  return false;
}

static std::string Lower(std::string_view s) { return wyv::LowerCase(s); }

// A table name cannot be bound as a parameter. It is concatenated into the statements, so it has
// to pass the identifier check before any text is built.
static void RequireTable(std::string_view table) {
  if (!wyv::IsSqlIdentifier(table))
    throw EVlxError("Invalid table name : " + std::string(table));
}

static std::string SqlLowerOf(const TGeneralFunctions& g) {
  return g.SQLLower.empty() ? std::string("lower") : g.SQLLower;
}

void TVxProvider::RunOnQ(const std::string& sql) { RunStatement(sql, {}); }

// Closes q before setting the new text, so this must not be called while rows are still being read
// from q. Values given in params are bound by name.
void TVxProvider::RunStatement(const std::string& sql, const Params& params) {
  q->close();
  q->SqlText(sql);
  for (const auto& [n, v] : params) q->parambyname(n).AsString(v);
  q->execsql();
}

// ================================================================ loading

std::unique_ptr<TXDS> TVxProvider::ContentReader(std::string_view table, std::string_view clause,
                                                const Params& values) {
  // Uses a handle of its own, so q and x stay free and several readers can exist side by side, as
  // CheckStructureAccess needs. The order by blobno puts the pieces back in the order in which
  // they were split.
  auto h = dbm->GetXDS();
  h->PrepareOnce = true;  // clause holds markers only, never values
  std::string text;
  text.reserve(40 + table.size() + clause.size());
  text.append("select props from ").append(table).append(" where ").append(clause).append(" order by blobno");
  h->SqlText(text);
  for (const auto& [n, v] : values) h->parambyname(n).AsString(v);
  return h;
}

namespace {
// The "props" texts of the rows the handle reads, joined in their order.
std::string JoinedProps(TXDS& h) {
  std::string content;
  h.open();
  for (; !h.eof(); h.next()) content += h.fieldbyname("props").value;
  h.close();
  return content;
}
}  // namespace

std::string TVxProvider::ReadContent(std::string_view table, std::string_view clause,
                                     const Params& values) {
  return JoinedProps(*ContentReader(table, clause, values));
}

std::unique_ptr<TXDS> TVxProvider::StructureReader(std::string_view sname, std::string_view name,
                                                  std::string_view caption) {
  // A name is compared in lower case on both sides, so "Orders" finds "orders". Without a name the
  // caption is used, and it must match exactly.
  RequireTable(sname);
  const std::string lower = SqlLowerOf(gf());
  const std::string clause = name.empty() ? "caption= :name " : lower + "(name)= " + lower + "(:name) ";
  const std::string value = name.empty() ? std::string(caption) : Lower(name);
  return ContentReader(sname, clause, {{"name", value}});
}

// Goes through StructureReader like GetStructure, so both issue the same text with the same
// values; changing the statement in only one of them would make the prefetch useless.
void TVxProvider::PrefetchStructure(std::string_view sname, std::string_view name) {
  StructureReader(sname, name, "")->Prefetch();
}

// Loads a shared definition. No stored content gives a document with an empty root, not null, so
// callers can read attributes without a test. Content that is stored but cannot be parsed raises.
// For "printprops" the template file named in the document is fetched as a side effect.
TXMLDocumentRef TVxProvider::GetStructure(std::string_view sname, std::string_view name,
                                          std::string_view caption, std::string_view) {
  std::string content = JoinedProps(*StructureReader(sname, name, caption));
  TXMLDocumentRef doc;
  if (content.empty()) {
    doc = NewDoc("<root/>");
  } else if (sname == "tstructs") {
    // Rows of "tstructs" hold a compressed stream, as Save writes it; the other tables hold plain
    // XML.
    doc = ParseDoc(TCompress().DecompressStream(content, true));
  } else {
    doc = ParseDoc(content);
  }
  Trace("Step5");
  if (sname == "printprops") {
    std::string file = Attr(doc->document_element(), "filename");
    // The stored file name may carry the folder of the machine it was chosen on. Only the part
    // after the last slash or backslash is kept: "C:\forms\bill.doc" becomes "bill.doc".
    const auto slash = file.find_last_of("/\\");
    if (slash != std::string::npos) file = file.substr(slash + 1);
    // The layout's own name keys its template: GetStructName may still hold
    // the name of whatever a per-user load found earlier in the request.
    std::string key(name);
    if (key.empty()) key = Attr(doc->document_element(), "name");
    if (key.empty()) key = GetStructName;
    if (!file.empty()) FetchPrintTemplate(key, file);
  }
  return doc;
}

TXMLDocumentRef TVxProvider::GetStructureForScript(std::string_view sname, std::string_view name,
                                                   std::string_view caption,
                                                   std::string_view purpose) {
  return GetStructure(sname, name, caption, purpose);
}

void TVxProvider::FetchPrintTemplate(std::string_view name, std::string_view filename) {
  // The name comes from a stored document and becomes part of a path, so it has to pass as a plain
  // file name. Without a start path there is no Docs folder to write to.
  if (!wyv::IsSafeFileName(filename) || gf().StartPath.empty()) {
    Trace("Print template file name refused : " + std::string(filename));
    return;
  }
  const fs::path docs = fs::path(gf().StartPath) / "Docs";
  fs::create_directories(docs);
  const fs::path target = docs / fs::path(filename);
  if (fs::exists(target)) return;
  auto h = dbm->GetXDS();
  // Templates span rows: they join in their order.
  h->SqlText("select template from prints where " + SqlLowerOf(gf()) + "(name)= " + SqlLowerOf(gf()) +
             "(:name) order by blobno");
  h->parambyname("name").AsString(Lower(name));
  std::string data;
  // Tells "no row" from "rows without content": the former writes nothing, so a later load asks
  // the database again.
  bool found = false;
  h->open();
  for (; !h->eof(); h->next()) {
    found = true;
    data += h->fieldbyname("template").value;
  }
  h->close();
  // No empty stand-in: a file that is present is never fetched again.
  if (!found) {
    Trace("No print template stored for " + std::string(name));
    return;
  }
  wyv::WriteFileAside(target, data);
}

TXMLDocumentRef TVxProvider::GetStructure(std::string_view sname, std::string_view name,
                                          std::string_view caption, std::string_view,
                                          std::string_view uname) {
  return LoadPerUser(sname, name, caption, uname, {}, false);
}

TXMLDocumentRef TVxProvider::GetStructure(std::string_view sname, std::string_view name,
                                          std::string_view caption, std::string_view,
                                          std::string_view uname, std::string_view transid) {
  // The transid condition is added even if transid is empty, which sets this overload apart from
  // the one without the parameter.
  return LoadPerUser(sname, name, caption, uname, transid, true);
}

// Looks for the user's own variant first and then for the one stored under the user "all". The
// first lookup only settles which variant exists; the content is read afterwards with the same
// clause and values. The name and caption found are left in the GetStruct fields, or in the
// GetPage fields for "vxpages", where callers can read them.
TXMLDocumentRef TVxProvider::LoadPerUser(std::string_view sname, std::string_view name,
                                         std::string_view caption, std::string_view uname,
                                         std::string_view transid, bool withTrans) {
  RequireTable(sname);
  std::string clause = name.empty() ? "caption= :name and username= :uname"
                                    : SqlLowerOf(gf()) + "(name)= " + SqlLowerOf(gf()) + "(:name) and username= :uname";
  if (withTrans) clause += " and transid = :transid";
  // The order matters: the fallback below changes the user at index 1 and the transid at index 2.
  Params values = {{"name", name.empty() ? std::string(caption) : Lower(name)},
                   {"uname", std::string(uname)}};
  if (withTrans) values.emplace_back("transid", std::string(transid));

  // Captures by reference, so the second call runs with the values that the fallback has changed
  // in between.
  auto lookup = [&] {
    x->close();
    x->SqlText("select * from " + std::string(sname) + " where " + clause);
    for (const auto& [n, v] : values) x->parambyname(n).AsString(v);
    x->open();
    return !x->eof();
  };
  if (!lookup()) {
    // The general variant belongs to the user "all" and to no transaction, so the transid is
    // cleared along with the user being replaced.
    values[1].second = "all";
    if (withTrans) values[2].second.clear();
    if (!lookup()) {
      x->close();
      return NewDoc("<root/>");
    }
  }
  // Both values are copied out before x is closed. The name is taken from the row, so the document
  // gets the stored spelling even when the caller used another case.
  const std::string rowName = x->fieldbyname("name").value;
  std::string rowCaption;
  // The lookup may give null, in which case the caption stays empty.
  if (TXField* f = x->findfield("caption")) rowCaption = f->value;
  x->close();

  // By now the values describe whichever variant was found, so the content comes from that one and
  // not from the user first asked for.
  std::string content = ReadContent(sname, clause, values);
  TXMLDocumentRef doc = wyv::TrimView(content).empty() ? NewDoc("<root/>") : ParseDoc(content);
  pugi::xml_node root = doc->document_element();
  if (sname != "vxpages") {
    GetStructName = rowName;
    GetStructCaption = rowCaption;
    SetAttr(root, "name", GetStructName);
    SetAttr(root, "caption", GetStructCaption);
  } else {
    // Clears what an earlier page load left in these fields, so that the attributes set below
    // belong to this page.
    GetPageImg.clear();
    GetPageVisible.clear();
    GetPageOrdNo = 0;
    GetPageName = rowName;
    GetPageCaption = rowCaption;
    SetAttr(root, "name", GetPageName);
    SetAttr(root, "caption", GetPageCaption);
    SetAttr(root, "orderno", std::to_string(GetPageOrdNo));
  }
  return doc;
}

// ========================================================= saving, deleting

void TVxProvider::SetStructure(std::string_view sname, std::string_view name,
                               std::string_view caption, pugi::xml_document& xml,
                               bool UpdSrcDate) {
  // The shared form has neither user nor transid in its key: one definition per name serves
  // everybody.
  Save(SaveKind::Shared, sname, std::string(name), std::string(caption), {}, {}, xml, UpdSrcDate);
}

void TVxProvider::SetStructure(std::string_view sname, std::string_view name,
                               std::string_view caption, std::string_view uname,
                               pugi::xml_document& xml, bool UpdSrcDate) {
  Save(SaveKind::User, sname, std::string(name), std::string(caption), uname, {}, xml, UpdSrcDate);
}

void TVxProvider::SetStructure(std::string_view sname, std::string_view name,
                               std::string_view caption, std::string_view uname,
                               std::string_view transid, pugi::xml_document& xml,
                               bool UpdSrcDate) {
  Save(SaveKind::UserTrans, sname, std::string(name), std::string(caption), uname, transid, xml,
       UpdSrcDate);
}

void TVxProvider::SetStructure(std::string_view sname, std::string_view name,
                               std::string_view caption, std::string_view uname,
                               std::string_view transid, std::string_view,
                               pugi::xml_document& xml, bool UpdSrcDate) {
  // Save treats this kind like UserTrans; the purpose argument is not passed on.
  Save(SaveKind::UserTransPurpose, sname, std::string(name), std::string(caption), uname, transid,
       xml, UpdSrcDate);
}

// Reads the stamps of the row that a save is about to replace and leaves them in the four fields
// that Save uses. They are cleared first, so a structure without a row cannot inherit the stamps
// of the one saved before it. The result tells whether a row exists.
bool TVxProvider::ReadCreatedStamps(std::string_view sname, const std::string& clause) {
  CreatedOn.clear();
  CreatedBy.clear();
  ImportedOn.clear();
  ImportedBy.clear();
  auto h = dbm->GetXDS();
  h->buffered(true);
  h->CDS.CommandText = "select createdon, createdby, importedon, importedby from " +
                       std::string(sname) + " where " + clause;
  h->open();
  const bool found = !h->CDS.Eof();
  if (found) {
    CreatedOn = h->CDS.FieldByName("createdon").value;
    CreatedBy = h->CDS.FieldByName("createdby").value;
    ImportedOn = h->CDS.FieldByName("importedon").value;
    ImportedBy = h->CDS.FieldByName("importedby").value;
  }
  h->close();
  return found;
}

// Two columns give "insert into t (caption,name,blobno) values (:p0,:p1,1)". The clause must
// select exactly this new row, because WriteContent finds its target through it. Old rows have to
// be deleted beforehand, and both steps belong in one transaction so that no reader meets a row
// without its content.
void TVxProvider::StoreRows(std::string_view sname, const std::vector<Column>& cols,
                            const std::string& clause, std::string_view content, bool isblob,
                            const char* column) {
  // The first row carries the key columns; the manager splits the content
  // over it and the rows it adds.
  std::string names, marks;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    names += (i ? "," : "") + cols[i].name;
    marks += (i ? ",:p" : ":p") + std::to_string(i);
  }
  q->close();
  q->SqlText("insert into " + std::string(sname) + " (" + names + ",blobno) values (" + marks +
             ",1)");
  for (std::size_t i = 0; i < cols.size(); ++i)
    q->AssignParam(static_cast<int>(i), cols[i].value, std::string(1, cols[i].type));
  q->execsql();
  dbm->WriteContent(column, std::string(sname), clause, content, isblob);
}

void TVxProvider::WriteFileCopy(const std::string& fileName, std::string_view content) {
  // With "folder" the copy is the only store of the definition: its failure
  // is the save's failure. Otherwise the database holds the committed save
  // and a copy that cannot be written is only traced.
  const bool only = gf().structSetTo == "folder";
  auto folder = wyv::StructureFolder(gf().StartPath, gf().AppName);
  auto file = wyv::StructureFile(gf().StartPath, gf().AppName, fileName);
  if (!folder || !file) {
    // A refused name raises only if the file would be the sole store; otherwise the row is already
    // saved and a trace line is enough.
    if (only) throw EVlxError("The structure " + fileName + " cannot be saved : not a safe file name");
    Trace("No file copy for the name " + fileName + " : not a safe file name");
    return;
  }
  try {
    fs::create_directories(*folder);
    // The file is compressed for every table, while in the database only "tstructs" is. A reader
    // of these files must not go by the database format.
    wyv::WriteFileAside(*file, TCompress().CompressStream(content), wyv::TFileDurability::Synced,
                        [this](const std::string& s) { Trace(s); });
  } catch (const std::exception& e) {
    if (only) throw EVlxError("The structure " + fileName + " could not be saved : " + e.what());
    TraceAndLog("The file copy of " + fileName + " was not written : " + e.what());
  }
}

// Order of a save: drop derived files, tell the remote server, settle name and key, read the old
// stamps, complete the document, write the rows, write the file copy. The document is changed in
// place, so the caller sees the new stamps and names in its own xml. A database failure raises
// before the file copy is touched.
void TVxProvider::Save(SaveKind kind, std::string_view sname, std::string name,
                       std::string caption, std::string_view uname, std::string_view transid,
                       pugi::xml_document& xml, bool UpdSrcDate) {
  const bool shared = kind == SaveKind::Shared;
  const bool withTrans = kind == SaveKind::UserTrans || kind == SaveKind::UserTransPurpose;
  // The shared page order is not stored through this path; the call ends without an error.
  if (shared && sname == "vxpages" && name == "pageorder") return;
  // The test ignores case. The refusal is only traced and logged, so the caller sees a normal
  // return although nothing was stored.
  if (Lower(name) == "resource") {
    TraceAndLog("Resource is an reserved word..Use another name to save the structure..");
    return;
  }
  RequireTable(sname);
  // The attributes set below need an element to sit on, so an empty document gets a root first.
  pugi::xml_node root = xml.document_element();
  if (!root) root = xml.append_child("root");

  const auto folder = wyv::StructureFolder(gf().StartPath, gf().AppName);
  if (shared && sname == "tstructs" && folder && wyv::IsSafeFileName(name) &&
      fs::is_directory(*folder)) {
    // Caches that other parts derive from the structure go with its change.
    for (const char* ext : {".res", ".cls", ".pfx", ".agf"}) RemoveIfExists(*folder / (name + ext));
    const std::string prefix = name + "_";
    // For "orders" this removes files such as "orders_list.cds". The length test comes first, so
    // that the subtraction of 4 cannot wrap around on short file names.
    for (const auto& e : fs::directory_iterator(*folder)) {
      const std::string f = e.path().filename().string();
      if (f.size() >= prefix.size() + 4 && f.compare(0, prefix.size(), prefix) == 0 &&
          f.compare(f.size() - 4, 4, ".cds") == 0)
        RemoveIfExists(e.path());
    }
  }
  // The attribute stays but is emptied, so the stored definition does not carry the flag of the
  // loaded one.
  if (root.attribute("readonly")) root.attribute("readonly").set_value("");
  if (!shared) SetAttr(root, "type", "lview");
  if (gf().RemoteLogin) {
    const std::string answer = RemoteSaveStructure(sname, name, caption, uname, xml);
    // A prefix test: the answer must begin with "done". With such an answer the local save still
    // follows.
    if (answer.rfind("done", 0) != 0)
      throw EVlxError("The structure " + name + " cannot be saved: no remote server is available");
  }

  // One of the two can stand in for the other. A missing name is cut from the caption, counted in
  // characters and not bytes: "Sales order register" gives "Sales order reg". A missing caption
  // becomes the name.
  if (name.empty())
    name = FirstChars(caption, 15);
  else if (caption.empty())
    caption = name;
  const std::string lower = SqlLowerOf(gf());
  // The same clause reads the old stamps, deletes the old rows and locates the new row, so all
  // three steps mean the same definition. Its values are written as literals by Lit, since
  // WriteContent takes the clause as bare text.
  std::string clause = !name.empty() ? lower + "(name)=" + lower + "(" + Lit(Lower(name)) + ")"
                                     : "caption=" + Lit(caption);
  if (!shared) clause += " and username=" + Lit(uname);
  if (withTrans) clause += " and transid =" + Lit(transid);

  // Must come before the delete further down, which removes the stored stamps along with the rows.
  const bool stored = ReadCreatedStamps(sname, clause);
  const std::string now = Now();
  const std::string& user = gf().username;
  SetAttr(root, "name", name);
  SetAttr(root, "caption", caption);
  // With UpdSrcDate the save counts as an import: the import stamp is renewed, the creation stamp
  // comes from the stored row, and the document's update stamp stays as it is. Otherwise it counts
  // as an edit and renews the update stamp.
  if (UpdSrcDate) {
    if (stored) {
      SetAttr(root, "createdon", CreatedOn);
      SetAttr(root, "createdby", CreatedBy);
    }
    SetAttr(root, "importedon", now);
    SetAttr(root, "importedby", user);
  } else {
    if (stored && Attr(root, "createdon").empty()) {
      // A document that lost its creation stamp keeps the stored one.
      SetAttr(root, "createdon", CreatedOn);
      SetAttr(root, "createdby", CreatedBy);
    }
    // A definition saved for the first time gets its creation stamp now, and import stamps it may
    // have brought along from elsewhere are blanked.
    if (!stored) {
      SetAttr(root, "createdon", now);
      SetAttr(root, "createdby", user);
      SetAttr(root, "importedon", "");
      SetAttr(root, "importedby", "");
    }
    SetAttr(root, "updatedon", now);
    SetAttr(root, "updatedby", user);
  }

  bool pageRow = false;
  std::vector<Column> pageCols;
  // A page's place in the tree and its display settings live in row columns. The delete and insert
  // below would lose them, so they are read from the stored row, copied into the document and
  // collected for the new row.
  if (shared && sname == "vxpages") {
    q->close();
    q->SqlText("select type,parent,ordno,levelno,img,visible,pagetype,icon,category,intview,"
               "webenable,websubtype from " +
               std::string(sname) + " where " + clause);
    q->open();
    if (!q->eof()) {
      pageRow = true;
      for (const char* c : {"img", "visible", "type", "ordno", "levelno", "parent", "pagetype", "icon",
                            "category", "intview", "webenable", "websubtype"})
        SetAttr(root, c, q->fieldbyname(c).value);
    }
    q->close();
    if (pageRow) {
      // These four columns are written even when empty. The eight below are left out when empty,
      // so that no blank text is bound to the numbers ordno and levelno.
      for (const char* c : {"img", "visible", "type", "parent"}) pageCols.push_back({c, Attr(root, c), 'c'});
      for (const char* c : {"ordno", "levelno", "pagetype", "icon", "category", "intview",
                            "webenable", "websubtype"}) {
        const std::string v = Attr(root, c);
        const bool number = std::string_view(c) == "ordno" || std::string_view(c) == "levelno";
        if (!v.empty()) pageCols.push_back({c, v, number ? 'n' : 'c'});
      }
    }
  }

  // Has to follow the last attribute change: this text goes into both the rows and the file copy,
  // and a later change to the document would reach neither.
  const std::string text = XmlText(xml);
  const bool compressed = shared && sname == "tstructs";
  std::string framed;
  if (compressed) framed = TCompress().CompressStream(text);

  // With "folder" no row is written at all, and WriteFileCopy below becomes the actual save.
  if (gf().structSetTo != "folder") {
    std::vector<Column> cols = {{"caption", caption, 'c'}, {"name", name, 'c'}};
    if (kind == SaveKind::User) cols.push_back({"username", std::string(uname), 'c'});
    if (withTrans) {
      cols.push_back({"transid", std::string(transid), 'c'});
      cols.push_back({"username", std::string(uname), 'c'});
    }
    auto stamp = [&](const char* col, std::string v) { cols.push_back({col, std::move(v), 'c'}); };
    // The same three cases as for the attributes above: import, edit of a stored definition, and
    // first save. If a stamp rule changes here it must change there too, or the row and its
    // document will disagree.
    if (UpdSrcDate) {
      stamp("createdon", stored ? CreatedOn : Attr(root, "createdon"));
      stamp("createdby", stored ? CreatedBy : Attr(root, "createdby"));
      stamp("updatedon", Attr(root, "updatedon"));
      stamp("updatedby", Attr(root, "updatedby"));
      stamp("importedon", now);
      stamp("importedby", user);
    } else if (stored) {
      stamp("createdon", Attr(root, "createdon"));
      stamp("createdby", Attr(root, "createdby"));
      stamp("updatedon", now);
      stamp("updatedby", user);
      // The delete also removes the import stamps, so an edit puts back the values read from the
      // old row.
      stamp("importedon", ImportedOn);
      stamp("importedby", ImportedBy);
    } else {
      stamp("createdon", now);
      stamp("createdby", user);
      stamp("updatedon", now);
      stamp("updatedby", user);
    }
    // These columns exist as copies of root attributes and are filled only if the attribute is
    // present; otherwise the insert leaves them out.
    if (sname == "tstructs") {
      for (auto [attr, col] : {std::pair{"wflow", "workflow"}, {"runtimemod", "runtimemod"},
                               {"runtimetstruct", "runtimetstruct"}})
        if (root.attribute(attr)) stamp(col, Attr(root, attr));
    }
    cols.insert(cols.end(), pageCols.begin(), pageCols.end());

    // Two saves at once may deadlock on the rows' index gaps (MariaDB); a
    // save of its own transaction is then simply run again.
    try {
      // Delete and insert share one transaction, so a failure in between leaves the old definition
      // in place. The lambda refers only to values that are complete by now, which makes a second
      // run equal to the first.
      RunOwn(
          [&] {
            RunStatement("delete from " + std::string(sname) + " where " + clause, {});
            StoreRows(sname, cols, clause,
                      compressed ? std::string_view(framed) : std::string_view(text), compressed);
          },
          true);
    } catch (const std::exception& e) {
      if (withTrans)
        TraceAndLog(gf().Vlx_logstr + "\\uVxprovider\\SetStructure(Overload with 7 params) - " +
                    e.what());
      else
        Trace(std::string("Error in SetStructure : ") + e.what());
      // Leaves the method, so a file copy cannot get ahead of the database.
      throw EVlxError(std::string("The structure ") + name + " could not be saved : " + e.what());
    }
  }

  if (compressed) {
    // The plain text is passed, not the framed one, because WriteFileCopy compresses by itself.
    // The file is named like "orders.tstructs".
    WriteFileCopy(name + "." + std::string(sname), text);
    return;
  }
  if (name == "pageorder") return;
  if (shared) {
    // A page without a stored row before this save gets no file copy.
    if (sname == "vxpages" && !pageRow) return;
    WriteFileCopy(name + "." + std::string(sname), text);
  } else {
    // The user is appended to the file name, as in "orders.lviews.user1", so one user's variant
    // does not overwrite another's or the shared copy.
    WriteFileCopy(name + "." + std::string(sname) + "." + std::string(uname), text);
  }
}

void TVxProvider::DeleteStructure(std::string_view sname, std::string_view name,
                                  std::string_view, std::string_view transid) {
  RequireTable(sname);
  // The key includes the session's user, so variants that other users saved for the same transid
  // stay.
  const std::string clause = SqlLowerOf(gf()) + "(name)=" + SqlLowerOf(gf()) + "(" + Lit(Lower(name)) + ")" +
                             " and transid =" + Lit(transid) + " and username = " +
                             Lit(gf().username);
  try {
    // A single statement needs no explicit transaction. If it fails, the error is raised before
    // any file is removed.
    RunOwn([&] { RunStatement("delete from " + std::string(sname) + " where " + clause, {}); }, false);
  } catch (const std::exception& e) {
    throw EVlxError("The structure " + std::string(name) + " could not be deleted : " + e.what());
  }
  const std::string base = std::string(name) + "." + std::string(sname);
  if (auto f = wyv::StructureFile(gf().StartPath, gf().AppName, base); f && fs::exists(*f))
    RemoveIfExists(*f);
  else if (auto u = wyv::StructureFile(gf().StartPath, gf().AppName, base + "." + gf().username))
    RemoveIfExists(*u);
}

void TVxProvider::DeleteStructure(std::string_view tName, std::string_view cvName,
                                  std::string_view transid) {
  RequireTable(tName);
  // No user stands in this clause, so the variants of all users for this name and transid are
  // deleted.
  const std::string del = "delete from " + std::string(tName) + " where " + SqlLowerOf(gf()) +
                          "(name)=" + SqlLowerOf(gf()) + "(" + Lit(Lower(cvName)) +
                          ") and  transid=" + Lit(transid);
  try {
    RunOwn([&] { RunStatement(del, {}); }, false);
  } catch (const std::exception& e) {
    throw EVlxError("The structure " + std::string(cvName) + " could not be deleted : " + e.what());
  }
  for (const std::string& f : {std::string(cvName) + ".xml",
                               std::string(cvName) + "." + std::string(transid) + "." + gf().username})
    if (auto p = wyv::StructureFile(gf().StartPath, gf().AppName, f)) RemoveIfExists(*p);
}

void TVxProvider::DeleteStructure(std::string_view tName, std::string_view cvName) {
  RequireTable(tName);
  // Selects by name alone, so rows of every user and transid under that name go.
  const std::string del = "delete from " + std::string(tName) + " where " + SqlLowerOf(gf()) +
                          "(name)=" + SqlLowerOf(gf()) + "(" + Lit(Lower(cvName)) + ")";
  try {
    RunOwn([&] { RunStatement(del, {}); }, false);
  } catch (const std::exception& e) {
    throw EVlxError("The structure " + std::string(cvName) + " could not be deleted : " + e.what());
  }
  if (auto p = wyv::StructureFile(gf().StartPath, gf().AppName, std::string(cvName) + ".xml"))
    RemoveIfExists(*p);
}

// Copies the regular files of one folder without descending into subfolders, replacing files of
// the same name. A file that cannot be copied is skipped, and a missing source folder simply ends
// the loop; the caller is told of neither.
void TVxProvider::CopyFiles(std::string_view sFolder, std::string_view tFolder) {
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(sFolder), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code cec;
    if (!it->is_regular_file(cec)) continue;
    fs::copy_file(it->path(), fs::path(tFolder) / it->path().filename(),
                  fs::copy_options::overwrite_existing, cec);
  }
}

// ============================================================ access check

TXMLDocumentRef TVxProvider::CheckStructureAccess(std::string_view sname, std::string_view name) {
  // The result has three meanings. Null says that no role gives access to the structure, a root
  // without children says that there is access without listed restrictions, and children carry the
  // restrictions of the roles. A caller has to test for null before using the document.
  TGeneralFunctions& g = gf();
  // Filled at first need and kept in the settings, where other code can use the quoted list.
  if (g.inuserroles.empty()) g.inuserroles = wyv::QuotedRoleList(g.userroles);
  // The default role sees everything, so no query is needed.
  if (wyv::HasDefaultRole(g.userroles)) return NewDoc("<root></root>");
  RequireTable(sname);
  const std::vector<std::string> roles = wyv::RoleItems(g.userroles);
  if (roles.empty()) return nullptr;
  const std::string kind(1, wyv::AccessKindLetter(sname));
  const std::string lower = SqlLowerOf(g);

  // The access documents of the roles go in the check's round trip; where
  // the check refuses, they are read and dropped unseen.
  const std::string clause =
      lower + "(rname)= " + lower + "(:rname) and " + lower + "(sname)= " + lower +
      "(:sname) and stype = :stype";
  // One reader per role, in the order of roles, so that docs[i] belongs to roles[i] in the loop
  // below. They are sent ahead of the check and read only if it passes.
  const std::string lowerName = Lower(name);
  std::vector<std::unique_ptr<TXDS>> docs;
  docs.reserve(roles.size());
  for (const std::string& role : roles) {
    docs.push_back(ContentReader("vxuseraccess", clause, {{"rname", Lower(role)}, {"sname", lowerName}, {"stype", kind}}));
    docs.back()->Prefetch();
  }

  // Three roles give ":r0,:r1,:r2". Role names are bound, not quoted into the text, so the
  // statement differs only by the number of roles.
  std::string inlist;
  for (std::size_t i = 0; i < roles.size(); ++i) inlist += (i ? ",:r" : ":r") + std::to_string(i);
  auto a = dbm->GetXDS();
  a->PrepareOnce = true;  // one text per number of roles
  a->SqlText("select name from " + std::string(sname) +
             " where blobno=1 and name in (SELECT SNAME FROM VXUSERACCESS WHERE RNAME IN (" + inlist +
             ") and " + lower + "(sname)= " + lower + "(:sname) and stype = :stype )");
  for (std::size_t i = 0; i < roles.size(); ++i)
    a->parambyname("r" + std::to_string(i)).AsString(roles[i]);
  a->parambyname("sname").AsString(lowerName);
  a->parambyname("stype").AsString(kind);
  a->open();
  const bool any = !a->eof();
  a->close();
  // Returning here drops the prefetched readers without their content being used.
  if (!any) return nullptr;

  auto result = NewDoc("<root></root>");
  for (std::size_t i = 0; i < roles.size(); ++i) {
    // Counts roles from 1 and follows their position in the list, so a role skipped below leaves a
    // gap and does not shift the numbers of later ones.
    const int k = static_cast<int>(i) + 1;
    const std::string text = JoinedProps(*docs[i]);
    Trace("Reading data from stream");
    Trace(wyv::TrimView(text));
    // An unrestricted role has nothing to list. If this holds for all roles, the result stays an
    // empty root.
    if (wyv::IsUnrestrictedAccessText(text)) continue;
    TXMLDocumentRef role = ParseDoc(text);
    Trace("Result XML :" + NodeText(result->document_element()));
    if (!wyv::FirstElement(result->document_element()))
      Trace("accxml :" + NodeText(role->document_element()));
    wyv::AddRoleAccess(result->document_element(), kind[0], k, role->document_element());
  }
  // For these two kinds the collected role entries are combined into a fresh document, which
  // replaces the list per role.
  if (kind == "i" || kind == "l") {
    auto merged = std::make_shared<pugi::xml_document>();
    wyv::MergeViewAccess(*result, *merged);
    result = merged;
  }
  Trace("CheckStructureAccess completed2");
  return result;
}

// ============================================================== SQL to XML

TXMLDocumentRef TVxProvider::RunToXml(std::string_view SQLText, std::string_view ParamValues,
                                      std::string_view ParamTypes, bool WithData, bool schema) {
  // Serves both ExecSQL and GetOneRecord. With schema the root holds a "schema" element with the
  // column types and, if asked for, a "data" element with the rows; without it the rows sit
  // directly under the root. A statement that returns no rows gives an empty root.
  auto doc = NewDoc("<root></root>");
  pugi::xml_node root = doc->document_element();
  q->close();
  q->SqlText(SQLText);
  for (int i = 1;; ++i) {
    // Values are counted from 1 and parameters from 0. The first empty value ends the list, so a
    // parameter meant to be empty cannot be passed this way.
    const std::string v = TGeneralFunctions::GetNthString(ParamValues, i);
    if (v.empty()) break;
    const std::size_t t = static_cast<std::size_t>(i - 1);
    // One type letter per parameter: with "cn" the first is text and the second a number.
    // Parameters beyond the end of the letters are taken as text.
    q->AssignParam(i - 1, v, t < ParamTypes.size() ? ParamTypes.substr(t, 1) : "c");
  }
  const bool query = wyv::IsQueryStatement(SQLText);
  // On MS SQL a SELECT ... INTO creates a table and returns no rows, so it is executed rather than
  // opened even though it reads like a query.
  if (!query || (schema && DbType() == "ms sql" && wyv::HasIntoKeyword(SQLText))) {
    q->execsql();
    return doc;
  }
  q->open();
  const auto fields = q->Fields();
  // Each column name becomes an element name. All are checked before the first row is written, and
  // q is closed before raising, so no open result is left behind. An expression without a usable
  // alias is the usual cause.
  for (const auto& f : fields)
    if (!wyv::IsXmlName(f.FieldName)) {
      q->close();
      throw EVlxError("The column name " + f.FieldName + " cannot be an XML element name");
    }
  if (schema) {
    pugi::xml_node s = root.append_child("schema");
    for (const auto& f : fields)
      s.append_child(f.FieldName.c_str()).append_attribute("type").set_value(
          std::string(1, TypeLetter(f.DataType)).c_str());
  }
  // Without the schema part the rows are the only content, so WithData matters only together with
  // schema.
  if (WithData || !schema) {
    pugi::xml_node data = schema ? root.append_child("data") : root;
    for (; !q->eof(); q->next()) {
      pugi::xml_node row = data.append_child("row");
      for (const auto& f : fields)
        row.append_child(f.FieldName.c_str()).text().set(q->fieldbyname(f.FieldName).value.c_str());
    }
  }
  q->close();
  return doc;
}

TXMLDocumentRef TVxProvider::ExecSQL(std::string_view SQLText, std::string_view ParamValues,
                                     std::string_view ParamTypes, bool WithData) {
  // Only a statement that is its own transaction is tried again: inside the
  // caller's transaction a deadlock has undone the caller's work (MariaDB) or
  // keeps the locks that caused it (PostgreSQL), and a new attempt would
  // answer success over lost work.
  const bool own = !dbm->InTransaction();
  for (int attempt = 1;; ++attempt) {
    try {
      return RunToXml(SQLText, ParamValues, ParamTypes, WithData, true);
    } catch (const std::exception& e) {
      Trace(std::string("SQL Error - ") + e.what());
      // Three retries with waits of 50, 100 and 150 ms add at most 300 ms of waiting. The failure
      // that ends the loop is raised as EVlxError with the text of the original.
      if (!own || attempt >= kExecAttempts || !wyv::IsRetryableDbFailure(e))
        throw EVlxError(e.what());
      std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
    }
  }
}

TXMLDocumentRef TVxProvider::GetOneRecord(std::string_view SQLText, std::string_view ParamValues,
                                          std::string_view ParamTypes, std::string_view) {
  // The number of rows is not limited here: the document gets one "row" element for each row the
  // statement returns.
  return RunToXml(SQLText, ParamValues, ParamTypes, true, false);
}

// ======================================================== captions, images

void TVxProvider::GetFontCDS(std::string_view sname, TXDS& fcds) {
  // The statement is set on the row set, so fcds must be a buffered handle. It is left open on
  // return, and the caller reads and closes it. Sheet name and language are compared without
  // regard to case.
  fcds.close();
  const std::string lower = SqlLowerOf(gf());
  fcds.CDS.CommandText =
      "select compname,compcaption,comphint,fontname,fontsize from vxlanguage where " + lower +
      "(sname)= " + lower + "(:sname) and " + lower + "(dispname) = " + lower + "(:lang)";
  fcds.parambyname("sname").AsString(Lower(sname));
  fcds.parambyname("lang").AsString(Lower(gf().Applanguage));
  fcds.open();
}

void TVxProvider::SaveImage(std::string_view foldername, std::string_view filename,
                            std::string_view tblname, double recid) {
  RequireTable(tblname);
  // Folder and file name are joined as they are, so the folder must end with a separator. The file
  // is read completely before the database is touched, so a missing file leaves the stored image
  // alone.
  std::ifstream in(std::string(foldername) + wyv::PathText(filename), std::ios::binary);
  if (!in) throw EInOutError("Cannot open file " + std::string(foldername) + std::string(filename));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string data = bytes.str();
  // The record id goes into the clause without quotes, which is why it is formatted by NumberText
  // and not taken as text from outside.
  const std::string rec = NumberText(recid);
  const std::string clause = "filename=" + Lit(filename) + " and recordid=" + rec;
  // The old image goes only together with the new one's arrival.
  RunOwn(
      [&] {
        RunStatement("delete from " + std::string(tblname) + " where " + clause, {});
        StoreRows(tblname, {{"recordid", rec, 'n'}, {"filename", std::string(filename), 'c'}},
                  clause, data, true, "img");
      },
      true);
}

void TVxProvider::SaveImage(std::string_view sFolderName, std::string_view sFileName,
                            std::string_view tFolderName, std::string_view tFileName) {
  // Copies from file to file without the database. Both folders need their trailing separator, and
  // a failed copy is not reported to the caller.
  std::error_code ec;
  fs::copy_file(std::string(sFolderName) + std::string(sFileName),
                std::string(tFolderName) + std::string(tFileName),
                fs::copy_options::overwrite_existing, ec);
}

// ============================================= transaction check, in use

void TVxProvider::InsertIntoTransCheck() {
  // The flag is set before the session test, so it is on even for a session without an id, for
  // which no row is written.
  gf().GenMapTrans = true;
  if (gf().SessionId.empty()) return;
  RunOwn(
      [&] {
        xTransCheck->close();
        xTransCheck->SqlText("insert into Vlx_TransCheck(sessionid) values (:sessionid)");
        xTransCheck->parambyname("sessionid").AsString(gf().SessionId);
        xTransCheck->execsql();
      },
      false);
}

void TVxProvider::DeleteFromTransCheck() {
  // Undoes InsertIntoTransCheck: count and flag are reset in any case, and the rows are deleted
  // only if there is a session id.
  gf().TransCheckCount = 0;
  gf().GenMapTrans = false;
  if (gf().SessionId.empty()) return;
  RunOwn(
      [&] {
        xTransCheck->close();
        xTransCheck->SqlText("delete from Vlx_TransCheck where sessionid = :sessionid");
        xTransCheck->parambyname("sessionid").AsString(gf().SessionId);
        xTransCheck->execsql();
      },
      false);
}

bool TVxProvider::ValidateTransCheck() {
  Trace("uVxProvider\\ValidateTransCheck starts.");
  // Only shows whether a session id is present; the id itself stays out of the trace.
  Trace(std::string("uVxProvider\\SessioID ") + (gf().SessionId.empty() ? "" : "****"));
  bool ok = true;
  if (!gf().SessionId.empty()) {
    forcds->close();
    forcds->buffered(true);
    forcds->CDS.CommandText = "select sessionid from Vlx_TransCheck where sessionid = :sessionid";
    forcds->parambyname("sessionid").AsString(gf().SessionId);
    forcds->open();
    // The session's rows plus one must equal the count kept in the settings: with 2 rows n is 3,
    // and the check passes only if TransCheckCount is 3. Without a session id nothing is compared
    // and the result is true.
    const int n = forcds->CDS.RecordCount() + 1;
    if (n == gf().TransCheckCount) {
      Trace("uVxProvider\\TransCheckCounts are same.");
    } else {
      Trace("uVxProvider\\TransCheckCounts : " + std::to_string(n));
      Trace("uVxProvider\\TransCheckCount mismatching.");
      ok = false;
    }
    forcds->close();
  }
  Trace("uVxProvider\\ValidateTransCheck ends.");
  return ok;
}

// The methods that look up, take and release record locks ask this first and return at once if it
// holds, so switching the lock off needs no change in their callers.
bool TVxProvider::LockControlOff() const {
  return wyv::StartsText("portal", gf().username) || !gf().Vlx_LockOnRead;
}

const char* TVxProvider::TransControlTable() const {
  return gf().MobileWSFlag ? "vxmtranscontrol" : "vxtranscontrol";
}

// A service uses the session id; otherwise the connection number identifies the session. Locks are
// written, looked up and deleted with this key, so all three must take it from here.
std::string TVxProvider::SessionKey() const {
  return gf().IsService ? gf().SessionId : std::to_string(Con()->ConnectNo);
}

// Record ids stand unquoted in the lock statements, so anything but a plain decimal number is
// refused by raising.
static void RequireNumber(std::string_view recid) {
  if (!wyv::IsSqlNumber(recid)) throw EVlxError("Invalid record id : " + std::string(recid));
}

bool TVxProvider::CheckExistanceInTransControl(std::string_view recid, std::string_view transid) {
  // With lock control off the answer is "not held", and RecordLockedBy keeps its old content; it
  // is meaningful only after a result of true.
  if (LockControlOff()) return false;
  RequireNumber(recid);
  Trace(">>CheckExistanceInTransControl starts");
  auto h = dbm->GetXDS();
  h->buffered(true);
  // Looks only for rows of other sessions, so a record that this session has locked itself does
  // not count as held.
  h->CDS.CommandText = std::string("select username from ") + TransControlTable() +
                       " where recordid = " + std::string(recid) +
                       " and sessionid <> :sessionid and transid = :transid";
  h->parambyname("sessionid").AsString(SessionKey());
  h->parambyname("transid").AsString(transid);
  h->open();
  gf().RecordLockedBy.clear();
  const bool held = !h->CDS.Eof();
  if (held) gf().RecordLockedBy = h->CDS.FieldByName("username").value;
  h->close();
  Trace(">>CheckExistanceInTransControl ends");
  return held;
}

void TVxProvider::InsertIntoTransControl(std::string_view transid, double recid) {
  if (LockControlOff()) return;
  Trace(">>InsertIntoTransControl procedure starts");
  // The session's old row and its new one change together, so that the
  // session holds exactly one row whatever fails.
  RunOwn(
      [&] {
        // Joins the transaction that RunOwn has opened or found. It removes every lock of this
        // session, so taking a new lock gives up the previous one even if the insert concerns
        // another record.
        DeleteTransControl();
        auto h = dbm->GetXDS();
        h->SqlText(std::string("insert into ") + TransControlTable() +
                   " (username,sessionid,transid,recordid,loadedon) values "
                   "(:username,:sessionid,:transid,:recordid,:loadedon)");
        // Values are assigned by position and must keep the order of the markers in the statement.
        // The date is passed as text with type "d".
        h->AssignParam(0, gf().username, "c");
        h->AssignParam(1, SessionKey(), "c");
        h->AssignParam(2, transid, "c");
        h->AssignParam(3, NumberText(recid), "n");
        h->AssignParam(4, gf().DateTimeToStr(ServerNow()), "d");
        h->execsql();
        h->close();
      },
      true);
  Trace(">>InsertIntoTransControl procedure end.");
}

void TVxProvider::DeleteTransControl() {
  if (LockControlOff()) return;
  Trace(">>DeleteTransControl procedure starts");
  std::string sql = std::string("delete from ") + TransControlTable() + " where ";
  // The user narrows the delete only when one is known; the session key is part of the condition
  // in both cases.
  if (!gf().username.empty()) sql += "username = " + Lit(gf().username) + " and ";
  sql += "sessionid = " + Lit(SessionKey());
  ExecSQL(sql, "", "", false);
  Trace(">>DeleteTransControl procedure ends");
}

void TVxProvider::DeleteTransControl(std::string_view recid, std::string_view transid,
                                     std::string_view suser) {
  if (LockControlOff()) return;
  RequireNumber(recid);
  Trace(">>DeleteTransControl (Overload) procedure starts");
  std::string sql = std::string("delete from ") + TransControlTable() + " where ";
  // Without suser only this session's lock on the record is released. With it the session
  // condition is left out, so a lock that another session holds on the same record and transid
  // goes too.
  if (suser.empty()) sql += "sessionid = " + Lit(SessionKey()) + " and ";
  sql += "recordid = " + std::string(recid) + " and transid = " + Lit(transid);
  ExecSQL(sql, "", "", false);
  Trace(">>DeleteTransControl (Overload) procedure ends");
}

// ===================================================== tables and columns

std::string TVxProvider::GetJoinStr(std::string_view Fname, std::string_view DType, int Width,
                                    int Dec, bool ToModify) const {
  return wyv::JoinStr(DbType(), Fname, DType, Width, Dec, ToModify, gf().MsSql_Unicode_Char);
}

bool TVxProvider::TableFound(std::string_view Tablename) {
  // A refused name counts as "not found", so false does not by itself mean that a table of this
  // name can be created.
  if (!CheckName("table", Tablename)) return false;
  try {
    q->close();
    q->SqlText(wyv::TableFoundSql(DbType(), Tablename));
    q->open();
    // The result stays open on q; the next use of q closes it before setting its own statement.
    return true;
  } catch (const std::exception& e) {
    q->close();
    // Only an error that says the table is missing becomes false. Answering false to a lost
    // connection would make a caller create a table that exists.
    if (!MeansAbsent(DbType(), e)) throw;
    return false;
  }
}

bool TVxProvider::FieldFound(std::string_view FldName, std::string_view TblName) {
  // Works like TableFound but on a handle of its own, so q keeps its state.
  if (!CheckName("column", FldName) || !CheckName("table", TblName)) return false;
  auto h = dbm->GetXDS();
  h->buffered(true);
  h->CDS.CommandText = wyv::FieldFoundSql(FldName, TblName);
  try {
    h->open();
    h->close();
    return true;
  } catch (const std::exception& e) {
    h->close();
    if (!MeansAbsent(DbType(), e)) throw;
    return false;
  }
}

void TVxProvider::CreateTable(std::string_view TableName, std::string_view FName) {
  const std::string T(TableName);
  // An empty FName passes the fragment check and gives the table with a single id column. A
  // refusal or a failed statement is logged and not raised, so a caller that must be sure has to
  // ask TableFound.
  if (!wyv::IsSqlIdentifier(T) || !wyv::IsSqlFragment(FName)) {
    TraceAndLog("TablesCreated ~ " + T + "  invalid table name or column definitions");
    return;
  }
  try {
    RunOnQ(wyv::CreateTableSql(DbType(), T, FName));
  } catch (const std::exception& e) {
    q->close();
    TraceAndLog("TablesCreated ~ " + T + "  " + e.what());
  }
}

void TVxProvider::CreateField(std::string_view TableName, std::string_view FName,
                              std::string_view DType, int FWidth, int FDec) {
  // The outcome is told through ErrorStr alone: empty after success, the cause otherwise. It is
  // cleared first, so an old message cannot be taken for a new failure.
  ErrorStr.clear();
  if (!wyv::IsSqlIdentifier(TableName) || !wyv::IsSqlIdentifier(FName)) {
    ErrorStr = "Invalid table or column name : " + std::string(TableName) + "." + std::string(FName);
    TraceAndLog(ErrorStr);
    return;
  }
  try {
    RunOnQ(wyv::CreateFieldSql(DbType(), TableName, GetJoinStr(FName, DType, FWidth, FDec, false)));
  } catch (const std::exception& e) {
    ErrorStr = e.what();
    TraceAndLog(ErrorStr);
  }
}

std::string TVxProvider::EditField(std::string_view TableName, std::string_view FName,
                                   std::string_view DType, int FWidth, int FDec) {
  // An empty result means success. A failure returns the fixed message for the user, while
  // ErrorStr holds the actual cause, which may be a different one.
  ErrorStr.clear();
  const std::string failed = "Column[" + std::string(FName) +
                             "] to be modified must be empty to change datatype or to decrease "
                             "width or decimal.";
  if (gf().RemoteLogin) {
    std::string r = RemoteEditField(TableName, FName, DType);
    // Blanks and case are ignored, but otherwise the remote answer must be exactly this text; any
    // other answer raises.
    if (Lower(wyv::Trim(r)) != "field edited successfully")
      throw EVlxError("The column " + std::string(FName) + " of " + std::string(TableName) +
                      " cannot be changed: no remote server is available");
    return {};
  }
  if (!wyv::IsSqlIdentifier(TableName) || !wyv::IsSqlIdentifier(FName)) {
    ErrorStr = "Invalid table or column name";
    return failed;
  }
  const std::string sql =
      wyv::EditFieldSql(DbType(), TableName, GetJoinStr(FName, DType, FWidth, FDec, true));
  // Where DDL commits an open transaction, the change runs without one (and
  // is refused inside the caller's).
  const bool own = !dbm->InTransaction() && !wyv::DdlEndsTransactions(DbType());
  try {
    if (own) Begin();
    RunOnQ(sql);
    if (own) Commit();
    return {};
  } catch (const std::exception& e) {
    ErrorStr = e.what();
    if (own) {
      try {
        Rollback();
      } catch (const std::exception&) {
        // ErrorStr keeps the cause that matters.
      }
    }
    return failed;
  }
}

void TVxProvider::DropTable(std::string_view TableName) {
  const std::string T(TableName);
  // Nothing is raised from here on: a refused name is traced, and a failed drop, including that of
  // a missing table, is logged.
  if (!CheckName("table", T)) return;
  try {
    RunOnQ(wyv::DropTableSql(T));
  } catch (const std::exception& e) {
    q->close();
    TraceAndLog("Cannot Drop Table  ~ " + T + "  " + e.what());
  }
}

void TVxProvider::Deletefields(std::string_view TableName, std::string_view FieldName) {
  if (!CheckName("table", TableName) || !CheckName("column", FieldName)) return;
  try {
    RunOnQ(wyv::DeleteFieldSql(DbType(), TableName, FieldName));
  } catch (const std::exception& e) {
    // Dropping a column that is not there is no failure for the callers.
    q->close();
    if (!MeansAbsent(DbType(), e)) throw;
  }
}

void TVxProvider::DropConstraint(std::string_view TableName, std::string_view Constraints) {
  // With a remote login the local database is left alone, and the request goes to the remote form
  // before any name check.
  if (gf().RemoteLogin) return RemoteDropConstraint(TableName, Constraints);
  if (!CheckName("table", TableName) || !CheckName("constraint", Constraints)) return;
  try {
    RunOnQ(wyv::DropConstraintSql(DbType(), TableName, Constraints));
  } catch (const std::exception& e) {
    // A constraint that is already gone needs no report.
    q->close();
    if (!MeansAbsent(DbType(), e)) throw;
  }
}

void TVxProvider::AddConstraint(std::string_view TableName, std::string_view Constraints) {
  if (gf().RemoteLogin) return RemoteAddConstraint(TableName, Constraints);
  if (!CheckName("table", TableName)) return;
  // The definition is free text after "add constraint", so it cannot be checked as a name; the
  // fragment check keeps it from ending the statement or opening a comment. A failure of the
  // statement is only traced.
  if (!wyv::IsSqlFragment(Constraints)) {
    Trace("Error in AddConstraint invalid constraint definition");
    return;
  }
  try {
    RunOnQ(wyv::AddConstraintSql(DbType(), TableName, Constraints));
  } catch (const std::exception& e) {
    Trace(std::string("Error in AddConstraint ") + e.what());
  }
}

void TVxProvider::RemoteAddConstraint(std::string_view table, std::string_view constraint) {
  throw EVlxError("The constraint " + std::string(constraint) + " cannot be added to " +
                  std::string(table) + ": no remote server is available");
}

void TVxProvider::RemoteDropConstraint(std::string_view table, std::string_view constraint) {
  throw EVlxError("The constraint " + std::string(constraint) + " cannot be dropped from " +
                  std::string(table) + ": no remote server is available");
}

std::string TVxProvider::GetConstraintName(std::string_view Tablenm) {
  // Only MS SQL and Oracle have a query for this; for other databases the result is empty. A
  // failing query raises, unlike in the methods that change constraints.
  const std::string sql = wyv::ConstraintNameSql(DbType(), SqlLowerOf(gf()), Tablenm);
  if (sql.empty()) return {};
  auto h = dbm->GetXDS();
  h->buffered(true);
  h->CDS.CommandText = sql;
  h->open();
  std::string name;
  // The loop runs to the end, so with several constraints on the table the name in the last row is
  // returned. No row leaves it empty.
  for (h->CDS.First(); !h->CDS.Eof(); h->CDS.Next()) name = h->CDS.FieldByName("constraint_name").value;
  h->close();
  return name;
}

void TVxProvider::AlterNOTNULLConstraint(std::string_view sTableName, std::string_view sColumnName,
                                         std::string_view sDataType, int iWidth, int iDec,
                                         bool bToModify, bool bIsNullable) {
  if (!CheckName("table", sTableName) || !CheckName("column", sColumnName)) return;
  const std::string sql =
      wyv::AlterNotNullSql(DbType(), sTableName, sColumnName,
                           GetJoinStr(sColumnName, sDataType, iWidth, iDec, bToModify), bIsNullable);
  try {
    RunOnQ(sql);
  } catch (const std::exception& e) {
    // The failure ends in the trace, so the caller cannot tell from the return whether the null
    // rule was changed.
    Trace(std::string("Error in AlterNOTNULLConstraint ") + e.what());
  }
}

void TVxProvider::AlterDEFAULTConstraint(std::string_view sTableName, std::string_view sColumnName,
                                         std::string_view sDataType, int iWidth, int iDec,
                                         bool bToModify, bool bIsNullable,
                                         std::string_view sDefaultValue) {
  if (!CheckName("table", sTableName) || !CheckName("column", sColumnName)) return;
  if (!wyv::IsSqlFragment(sDefaultValue)) {
    Trace("Error in AlterDEFAULTConstraint invalid default value");
    return;
  }
  std::string J = GetJoinStr(sColumnName, sDataType, iWidth, iDec, bToModify);
  // Only the MySQL statement restates the column in full; without this addition, changing the
  // default would also make a NOT NULL column nullable.
  if (DbType() == "mysql" && !bIsNullable) J += " NOT NULL ";
  const auto change = wyv::AlterDefaultSql(DbType(), sTableName, sColumnName, J, sDefaultValue);
  if (change.sql.empty()) {
    Trace("Error in AlterDEFAULTConstraint no statement for this database");
    return;
  }
  // The statements must run in order: on MS SQL the old default is dropped before the new one is
  // added. Each has its own try, so a failed drop does not keep the next statement from running.
  // Failures are not raised, and only those of statements not marked as tolerated are reported
  // here.
  for (std::size_t i = 0; i < change.sql.size(); ++i) {
    try {
      if (change.tolerated[i]) {
        ExecSQL(change.sql[i], "", "", false);
      } else {
        RunOnQ(change.sql[i]);
      }
    } catch (const std::exception& e) {
      if (!change.tolerated[i]) Trace(std::string("Error in AlterDEFAULTConstraint ") + e.what());
    }
  }
}
