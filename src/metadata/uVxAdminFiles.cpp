// Attachments and images of records: files of the working folder stored
// over blobno rows and written back into it.
#include <filesystem>

#include "common/uFileUtils.h"
#include "common/uGeneralFunctions.h"
#include "common/uVlxText.h"
#include "metadata/uVxAdminRules.h"
#include "metadata/uVxAdminUtil.h"
#include "metadata/uVxDialect.h"

namespace fs = std::filesystem;

namespace {

// The fallback keeps the conditions valid when no dialect function is set, giving for example
// lower(filename).
std::string LowerFn(const TGeneralFunctions& g) { return g.SQLLower.empty() ? "lower" : g.SQLLower; }

// Table names cannot be bound as parameters, so a name must pass this test before it is joined
// into SQL text. The result refers to the argument: for a temporary it lasts only to the end of
// the full expression, so callers copy it into a std::string or use it at once.
const std::string& Table(const std::string& name) {
  if (!wyv::IsSqlIdentifier(name)) throw EVlxError("Invalid table name : " + name);
  return name;
}

// The comma list up to its first empty item.
std::vector<std::string> Files(std::string_view list) { return wyv::ListItems(list); }

}  // namespace

// The path of a working-folder file named by the caller.
std::string TVxProvider::WorkFile(std::string_view name) const {
  // An exception from ConfinePath becomes an EVlxError that quotes only the name the caller gave.
  try {
    return wyv::ConfinePath(gf().StartPath, name).string();
  } catch (const std::exception&) {
    throw EVlxError("Invalid file name : " + std::string(name));
  }
}

// An empty StartPath is left alone. Success is judged by a second look at the folder, not by the
// error code, so a folder that another process created in the meantime is accepted.
void TVxProvider::MakeWorkFolder() const {
  const fs::path root = gf().StartPath;
  std::error_code ec;
  if (root.empty() || fs::is_directory(root, ec)) return;
  fs::create_directories(root, ec);
  if (!fs::is_directory(root, ec)) throw EInOutError("Cannot create the folder " + root.string());
}

// Rebuilds a value spread over several rows: blobno 1, 2 and 3 are appended in that order, so the
// ordering is essential. No row gives nullopt, while rows with empty content give an empty string,
// which lets callers tell "not stored" from "stored empty". The where text goes into the SQL as it
// stands, so its literals must already be quoted.
std::optional<std::string> TVxProvider::ReadBlobRows(const std::string& column,
                                                     const std::string& table,
                                                     const std::string& where) {
  auto h = dbm->GetXDS();
  h->SqlText("select " + column + " from " + table + " where " + where + " order by blobno");
  h->open();
  if (h->eof()) return std::nullopt;
  std::string bytes;
  for (; !h->eof(); h->next()) bytes += h->fieldbyname(column).value;
  h->close();
  return bytes;
}

// Each listed file goes through its own RunOwn call, so the files before a failing one have
// already been handled. The result is "done", an error text for a file that is not in the folder,
// or the message of an exception; only the last case also fills ErrorStr.
std::string TVxProvider::SetAttachments(std::string_view sname, std::string_view recordid,
                                        std::string_view filename) {
  ErrorStr.clear();
  try {
    const std::string T = Table(std::string(sname) + "attach");
    for (const auto& F : Files(filename)) {
      x->close();
      const std::string P = WorkFile(F);
      std::error_code ec;
      if (!fs::is_regular_file(P, ec)) return "<error> File :" + P + " does not exists.</error>";
      // The content is read before RunOwn starts, so an unreadable file fails before its row is
      // touched.
      const std::optional<std::string> bytes = wyv::ReadWholeFile(P);
      if (!bytes) throw EVlxError("Cannot read " + P);
      // Record 105 with a.pdf gives the key "105$a.pdf". The same condition selects the row for
      // AddOrEdit and then for WriteContent, so the row has to be written before its content.
      const std::string K = wyv::Trim(std::string(recordid) + "$" + F);
      const std::string C = "recid =" + Lit(K);
      RunOwn(
          [&] {
            auto h = dbm->GetXDS();
            h->Submit("recordid", recordid, "c");
            h->Submit("recid", K, "c");
            h->Submit("filename", F, "c");
            h->AddOrEdit(T, C);
            dbm->WriteContent("template", T, C, *bytes, true);
          },
          true);
    }
    return "done";
  } catch (const std::exception& e) {
    ErrorStr = e.what();
    x->close();
    return e.what();
  }
}

// Both outcomes come back as text, the file name or an error message, so a caller tells them apart
// by ErrorStr, which is cleared on entry and filled on failure.
std::string TVxProvider::ViewAttachments(std::string_view, std::string_view sname,
                                         std::string_view recordid, std::string_view filename) {
  ErrorStr.clear();
  Trace("View attachments start");
  Trace("file = " + std::string(filename) + " sname = " + std::string(sname) +
        " recordid = " + std::string(recordid));
  try {
    const std::string P = WorkFile(filename);
    // A name such as po_image is itself the table and keeps its bytes in img; a plain po leads to
    // poattach and the column template.
    const bool image = sname.find("_image") != std::string_view::npos;
    const std::string T = Table(image ? std::string(sname) : std::string(sname) + "attach");
    // Both sides of the file name test are lower-cased, so the caller's spelling need not match
    // the stored one in case.
    const std::string C = "Recordid=" + Lit(recordid) + " and " + LowerFn(gf()) +
                          "(filename)=" + Lit(wyv::LowerCase(filename));
    const auto bytes = ReadBlobRows(image ? "img" : "template", T, C);
    if (!bytes) throw EInOutError("No stored file " + std::string(filename));
    MakeWorkFolder();
    wyv::WriteFileAside(P, *bytes);
    Trace("File stored at " + P);
    return std::string(filename);
  } catch (const std::exception& e) {
    ErrorStr = e.what();
    Trace(std::string("Error in view attachments : ") + e.what());
    return e.what();
  }
}

// Deletes the storage rows of each listed file; a copy in the working folder stays. A failure ends
// the loop at that name and is reported only through the returned message, since ErrorStr is not
// set here.
std::string TVxProvider::RemoveAttachments(std::string_view sname, std::string_view recordid,
                                           std::string_view filename) {
  try {
    const std::string T = Table(std::string(sname) + "attach");
    for (const auto& F : Files(filename)) {
      x->close();
      RunStatement("delete from " + T + " where Recordid=:r and " + LowerFn(gf()) + "(filename)=:f",
                   {{"r", std::string(recordid)}, {"f", wyv::LowerCase(F)}});
    }
    x->close();
    return "done";
  } catch (const std::exception& e) {
    x->close();
    return e.what();
  }
}

// Reads from the table sname itself, with no "attach" suffix, under a key such as "105-a.pdf"
// whose file name part is lower-cased. Unlike ViewAttachments it lets exceptions through and
// returns the full path.
std::string TVxProvider::ViewAttachment(std::string_view sname, std::string_view recordid,
                                        std::string_view filename) {
  const std::string T = Table(std::string(sname));
  const std::string P = WorkFile(filename);
  const auto bytes = ReadBlobRows("template", T,
                                  "recid=" + Lit(std::string(recordid) + "-" + wyv::LowerCase(filename)));
  if (!bytes) throw EInOutError("No stored file " + std::string(filename));
  MakeWorkFolder();
  wyv::WriteFileAside(P, *bytes);
  return P;
}

// A null result means the attachment table does not exist; a table without matching rows gives a
// document with an empty root.
TXMLDocumentRef TVxProvider::GetAttachments(std::string_view sname, std::string_view wrecid) {
  const std::string T = Table(wyv::LowerCase(sname) + "attach");
  if (!TableFound(std::string(sname) + "Attach")) return nullptr;
  auto doc = wyv::admin::NewRoot();
  pugi::xml_node root = doc->document_element();
  x->close();
  auto h = dbm->GetXDS();
  // The test on blobno yields one row for each file, however many rows its content fills. The
  // elements are named a0, a1 and so on in the order read.
  h->SqlText("select filename from " + T + " where blobno=1 and recordid=:r");
  h->parambyname("r").AsString(wrecid);
  int i = 0;
  for (h->open(); !h->eof(); h->next())
    root.append_child(("a" + std::to_string(i++)).c_str()).text() =
        h->fieldbyname("filename").value.c_str();
  h->close();
  return doc;
}

void TVxProvider::GetAttachments(std::string_view transid, pugi::xml_node enode, double recid) {
  Trace("# 1#Executing GetAttachments");
  auto h = dbm->GetXDS();
  h->SqlText("select distinct filename as fn from " + Table(std::string(transid) + "attach") +
             " where recordid = " + gf().FloatToStr(recid));
  h->open();
  // The Attachments node is added only when there is a row, so a record without files leaves enode
  // unchanged.
  if (!h->eof()) {
    pugi::xml_node a = enode.append_child("Attachments");
    for (; !h->eof(); h->next()) a.append_child("a").text() = h->fieldbyname("fn").value.c_str();
  }
  h->close();
}

std::string TVxProvider::GetAttachmentAsStr(std::string_view transid, double recid) {
  // Record id 0 has no attachments to look up and returns before a query is made.
  if (recid == 0) return {};
  Trace("# 1#Executing GetAttachments");
  auto h = dbm->GetXDS();
  h->SqlText("select distinct filename as fn from " + Table(std::string(transid) + "attach") +
             " where recordid = " + gf().FloatToStr(recid));
  std::string out;
  for (h->open(); !h->eof(); h->next()) out += (out.empty() ? "" : ",") + h->fieldbyname("fn").value;
  h->close();
  return out;
}

// Type "i" writes the record's single image and returns its file name; other types write the files
// listed in fldval and return an empty string. Errors leave as exceptions in both cases.
std::string TVxProvider::LoadImage(std::string_view sname, std::string_view fname,
                                   std::string_view dtype, std::string_view fldval, double recid) {
  const std::string T = Table(TGeneralFunctions::FindAndReplace(sname, "\\", ""));
  const std::string rec = "recordid=" + gf().FloatToStr(recid);
  if (dtype == "i") {
    auto d = dbm->GetXDS();
    d->SqlText("select ftype from " + T + " where " + rec);
    d->open();
    if (d->eof()) return {};
    const std::string E = d->fieldbyname("ftype").value;
    d->close();
    // The stored type supplies the extension: fname "photo" with ftype "jpg" gives photo.jpg.
    const std::string name = std::string(fname) + "." + E;
    const std::string P = WorkFile(name);
    const auto bytes = ReadBlobRows("img", T, rec);
    MakeWorkFolder();
    if (bytes) wyv::WriteFileAside(P, *bytes);
    return name;
  }
  for (const auto& F : Files(fldval)) {
    const std::string P = WorkFile(F);
    const auto bytes =
        ReadBlobRows("img", T, "recordid = " + gf().FloatToStr(recid) + " and filename=" + Lit(F));
    if (!bytes) throw EInOutError("No stored file " + F);
    MakeWorkFolder();
    wyv::WriteFileAside(P, *bytes);
  }
  return {};
}

bool TVxProvider::SaveImage(std::string_view sname, std::string_view imgName, double recid) {
  try {
    const std::string T = Table(std::string(sname));
    const std::string P = WorkFile(imgName);
    Trace("Image File Name :" + P);
    const std::size_t dot = P.rfind('.');
    const std::string E = dot == std::string::npos ? std::string() : P.substr(dot + 1);
    const std::optional<std::string> bytes = wyv::ReadWholeFile(P);
    if (!bytes) throw EInOutError("Cannot open file " + P);
    const std::string C = "recordid=" + gf().FloatToStr(recid);
    // The old image goes only together with the new one's arrival.
    RunOwn(
        [&] {
          // The delete covers all blobno rows of the record. Rows left over from a longer old
          // image would otherwise be appended to the new one by ReadBlobRows.
          RunStatement("delete from " + T + " where " + C, {});
          auto h = dbm->GetXDS();
          h->Submit("recordid", gf().FloatToStr(recid), "n");
          h->Submit("blobno", "1", "n");
          h->Submit("ftype", E, "c");
          h->AddOrEdit(T, C);
          auto w = dbm->GetXDS();
          w->WriteStream("img", T, C + " and blobno=1", *bytes, true);
        },
        true);
    // With savedimages empty the working file is removed at once, and a failed removal is ignored
    // because the image is already stored. Otherwise the file stays and its path joins the comma
    // list; this method never starts that list itself.
    if (savedimages.empty()) {
      std::error_code ec;
      fs::remove(P, ec);
    } else {
      savedimages += P + ",";
    }
    return true;
  } catch (const std::exception& e) {
    Trace(e.what());
    return false;
  }
}

// Success is marked by the prefix "openfile," before the path. No matching row gives an empty
// string, and an exception gives its bare message, so callers have to test for the prefix.
std::string TVxProvider::GetObject(std::string_view sname, std::string_view fname,
                                   std::string_view where) {
  try {
    const std::string T = Table(std::string(sname));
    if (!wyv::IsSqlIdentifier(fname)) throw EVlxError("Invalid column name : " + std::string(fname));
    x->close();
    auto h = dbm->GetXDS();
    h->SqlText("select ftype from " + T + " where " + std::string(where));
    h->open();
    if (h->eof()) return {};
    const std::string P = WorkFile(std::string(fname) + "." + h->fieldbyname("ftype").value);
    h->close();
    const auto bytes = ReadBlobRows(std::string(fname), T, std::string(where));
    MakeWorkFolder();
    if (bytes) wyv::WriteFileAside(P, *bytes);
    return "openfile," + P;
  } catch (const std::exception& e) {
    return e.what();
  }
}
