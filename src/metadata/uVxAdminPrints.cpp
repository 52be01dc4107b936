// Print forms of a transaction: the PDF, document and report-pack forms,
// the kind of a form, and the template files of document forms.
#include <filesystem>

#include "common/uFileUtils.h"
#include "common/uGeneralFunctions.h"
#include "common/uVlxText.h"
#include "metadata/uVxAccess.h"
#include "metadata/uVxAdminRules.h"
#include "metadata/uVxAdminText.h"
#include "metadata/uVxAdminUtil.h"

namespace fs = std::filesystem;
using wyv::admin::Command;

namespace {

// Names the SQL function wrapped around columns for case-blind tests. With SQLLower unset it falls
// back to "lower". Most queries here apply it to the column alone, so the value they compare must
// already be lower case.
std::string LowerFn(const TGeneralFunctions& g) { return g.SQLLower.empty() ? "lower" : g.SQLLower; }

// A report-pack output kind as a file extension.
std::string OutputExtension(std::string_view output) {
  // Trimming and lower-casing come first, so " MSWord " gives "doc" and "XLSX" gives "xlsx". Kinds
  // without a rule of their own serve as the extension unchanged.
  const std::string e = wyv::LowerCase(wyv::TrimView(output));
  if (e == "msword") return "doc";
  // A row without an output kind counts as PDF, in step with the null-or-empty test that
  // AddFastReportForms adds for 'pdf'.
  if (e.empty()) return "pdf";
  return e;
}

}  // namespace

// Adds one form under root, with the form's name as the element name and its caption as the text.
// A name that is no XML name raises, which ends the whole listing instead of skipping the one
// form.
void TVxProvider::AddFormElement(pugi::xml_node root, const std::string& name,
                                 const std::string& text, const char* source, bool once) {
  if (!wyv::IsXmlName(name)) throw EVlxError("Invalid element name : " + name);
  // The queries are distinct on caption and name together, so one name can arrive with two
  // captions. With once set, the first in caption order stays and later ones are dropped.
  if (once && root.child(name.c_str())) return;
  pugi::xml_node e = root.append_child(name.c_str());
  e.text() = text.c_str();
  // A null source leaves the attribute out, as GetPrintForms wants it.
  if (source) e.append_attribute("source") = source;
}

TXMLDocumentRef TVxProvider::GetPDFs(std::string_view stransid) {
  auto doc = wyv::admin::NewRoot();
  pugi::xml_node root = doc->document_element();
  const std::string T = wyv::LowerCase(stransid);
  root.append_child("transid").text() = T.c_str();
  auto h = dbm->GetXDS();
  h->SqlText("select distinct caption,name from pdfprops where " + LowerFn(gf()) +
             "(transid) = :t order by caption");
  h->parambyname("t").AsString(T);
  for (h->open(); !h->eof(); h->next()) {
    std::string name = h->fieldbyname("name").value;
    AddFormElement(root, name, h->fieldbyname("caption").value, "pdf", true);
  }
  h->close();
  // Report-pack forms join the list only in service mode, after the pdfprops rows. The inner
  // quotes belong to the argument because it is pasted into SQL as it stands.
  if (gf().IsService) AddFastReportForms(T, "'pdf'", *doc);
  return doc;
}

// Appends the transaction's report-pack forms to a document that already has its root. The outputs
// argument is SQL text, a comma list of quoted literals, so callers must pass fixed lists and no
// outside input. The exact text "'pdf'" also selects the rows without an output kind.
void TVxProvider::AddFastReportForms(std::string_view stransid, std::string_view outputs,
                                     pugi::xml_document& doc) {
  const std::string L = LowerFn(gf());
  auto d = dbm->GetXDS();
  d->buffered(true);
  std::string sql = "Select distinct caption,output from vxfastlink where " + L + "(transid) = " +
                    Lit(wyv::LowerCase(stransid)) + " and ";
  // Oracle reads '' as null: both tests serve every driver.
  if (outputs != "'pdf'")
    sql += L + "(output) in (" + wyv::LowerCase(outputs) + ")" + " Order by caption ";
  else
    sql += "(" + L + "(output) in (" + wyv::LowerCase(outputs) + ")" +
           " Or (output is null or output = '')) Order by caption ";
  Command(*d, sql);
  pugi::xml_node root = wyv::FirstElement(doc);
  for (d->open(); !d->eof(); d->next()) {
    // The element name is built from caption and extension: caption Invoice with output msword
    // becomes Invoice.doc, and with an empty output Invoice.pdf.
    const std::string n = d->fieldbyname("caption").value + "." +
                          OutputExtension(d->fieldbyname("output").value);
    AddFormElement(root, n, n, "fastreport", false);
  }
  d->close();
}

// Tells whether pdfprops holds a form for the transaction. Report-pack forms are not counted,
// although GetPDFs lists them in service mode.
bool TVxProvider::CheckForPDF(std::string_view stransid) {
  auto h = dbm->GetXDS();
  h->SqlText("select distinct caption,name from pdfprops where " + LowerFn(gf()) +
             "(transid) = :t order by caption");
  h->parambyname("t").AsString(wyv::LowerCase(stransid));
  h->open();
  const bool found = !h->eof();
  h->close();
  return found;
}

// Lists the forms in prints whose sname equals the given one, ignoring case. Unlike GetPrintDocs
// it takes the sname as it is, with no "t" put before it, and writes neither a transid element nor
// a source.
TXMLDocumentRef TVxProvider::GetPrintForms(std::string_view sname) {
  auto doc = wyv::admin::NewRoot();
  pugi::xml_node root = doc->document_element();
  auto h = dbm->GetXDS();
  // Only rows with blobno 1 are read, the number that SetPrintTemplate submits for a form.
  h->SqlText("select distinct caption,name,printdoctype from prints where " + LowerFn(gf()) +
             "(sname) = :s and blobno=1 order by caption");
  h->parambyname("s").AsString(wyv::LowerCase(sname));
  for (h->open(); !h->eof(); h->next()) {
    std::string name = h->fieldbyname("name").value;
    AddFormElement(root, name, h->fieldbyname("caption").value, nullptr, false);
  }
  h->close();
  return doc;
}

TXMLDocumentRef TVxProvider::GetPrintDocs(std::string_view stransid) {
  auto doc = wyv::admin::NewRoot();
  pugi::xml_node root = doc->document_element();
  const std::string T = wyv::LowerCase(stransid);
  root.append_child("transid").text() = T.c_str();
  auto h = dbm->GetXDS();
  h->SqlText("select distinct caption,name,printdoctype from prints where " + LowerFn(gf()) +
             "(sname) = :s and blobno=1 order by caption");
  // In prints a transaction is known by its id with a "t" in front: for the id Sord1 the query
  // looks for "tsord1".
  h->parambyname("s").AsString("t" + T);
  for (h->open(); !h->eof(); h->next()) {
    std::string name = h->fieldbyname("name").value;
    AddFormElement(root, name, h->fieldbyname("caption").value, "doc", true);
  }
  h->close();
  // PDF is absent from this list because GetPDFs asks for it.
  if (gf().IsService) AddFastReportForms(T, "'msword','html','docx','xls','xlsx'", *doc);
  return doc;
}

// Stores a form's properties as a printprops structure and its template file as content in prints.
// The file path is settled first, since a refused name must raise before anything is stored.
void TVxProvider::SetPrintTemplate(std::string_view name, std::string_view sname,
                                   std::string_view printdoctype, pugi::xml_document& PropsXML) {
  pugi::xml_node root = wyv::FirstElement(PropsXML);
  const std::string A = root.attribute("filename").value();
  // The template file lies below the working folder in both modes.
  auto confined = [&](const std::string& f) {
    // Whatever reason ConfinePath has for refusing a path, the caller gets one EVlxError that
    // shows the name.
    try {
      return wyv::ConfinePath(gf().StartPath, f);
    } catch (const std::exception&) {
      throw EVlxError("Invalid file name : " + f);
    }
  };
  fs::path file;
  if (bImportPrintDoc) {
    // On import, a name for which ImportedTemplateName has no answer ends the call quietly, with
    // nothing stored.
    const std::optional<std::string> kept = wyv::ImportedTemplateName(A);
    if (!kept) return;
    file = confined(A);
    // The file is read from the full name given, but the properties keep only the name from
    // ImportedTemplateName. This must precede SetStructure, which stores PropsXML.
    wyv::admin::Put(root, "filename", *kept);
  } else {
    // Outside an import only the last path component counts: "x/y/letter.docx" is read from
    // Docs/letter.docx.
    file = confined("Docs/" + fs::path(wyv::PathText(A)).filename().string());
  }
  SetStructure("printprops", name, name, PropsXML, false);
  // With RemoteLogin set the work ends with the structure, and prints is left untouched.
  if (gf().RemoteLogin) return;
  // The bytes are read before the old row is deleted, so a file that cannot be opened leaves the
  // stored template in place.
  const std::optional<std::string> bytes = wyv::ReadWholeFile(file);
  if (!bytes) throw EInOutError("Cannot open file " + file.string());
  // The condition tests the name alone, so saving a form replaces every prints row of that name,
  // whatever its sname.
  const std::string C = LowerFn(gf()) + "(name)=" + Lit(wyv::LowerCase(name));
  RunOwn(
      [&] {
        RunStatement("delete from prints where " + C, {});
        auto d = dbm->GetXDS();
        d->Submit("name", name, "c");
        d->Submit("caption", name, "c");
        d->Submit("sname", sname, "c");
        d->Submit("printdoctype", wyv::UpperCase(printdoctype), "c");
        d->Submit("blobno", "1", "n");
        // The row must exist before WriteContent, which finds it through the same condition.
        d->AddOrEdit("prints", C);
        dbm->WriteContent("template", "prints", C, *bytes, true);
      },
      true);
}

// Answers "pdf", "vxfast" or an empty string when nothing matches. With OnlyPDF, formname is one
// caption looked up within strans; otherwise it is a list of report names and strans plays no
// part.
std::string TVxProvider::FindPrintSourceFormat(std::string_view strans, std::string_view formname,
                                               bool OnlyPDF) {
  const std::string L = LowerFn(gf());
  auto d = dbm->GetXDS();
  d->buffered(true);
  std::string answer;
  if (OnlyPDF) {
    Command(*d, "select distinct caption from pdfprops where " + L + "(transid) =" + L +
                    "(:transid) and " + L + "(caption)=" + L + "(:caption) order by caption");
    d->parambyname("transid").AsString(strans);
    d->parambyname("caption").AsString(formname);
    d->open();
    if (!d->eof()) answer = "pdf";
  } else {
    std::vector<std::string> quoted;
    for (const auto& f : wyv::ListItems(formname))
      quoted.push_back(Lit(wyv::LowerCase(wyv::CutFileExtension(f))));
    // Without this return the query would contain "in ()", which is not valid SQL.
    if (quoted.empty()) return {};
    std::string names;
    for (const auto& n : quoted) names += (names.empty() ? "" : ",") + n;
    Command(*d, "select distinct caption from vorlixreports where " + L + "(caption) in (" + names +
                    ") order by caption");
    d->open();
    // One known report among the names is enough for the answer.
    if (!d->eof()) answer = "vxfast";
  }
  d->close();
  return answer;
}

std::string TVxProvider::ExtractFilenameWithoutExtension(std::string_view FRfileName) {
  return wyv::WithoutLastExtension(FRfileName);
}

// Gives the extension with its dot, from the first vxfastlink row for the transaction and report.
// An empty answer means the table is absent or the lookup failed, while a report without a row
// gets ".pdf".
std::string TVxProvider::GetFastReportFileExt(std::string_view stransid, std::string_view Rname) {
  Trace("Getting FastReport File extension");
  if (!TableFound("vxfastlink")) {
    Trace("Vxfastlink is not avilable.");
    return {};
  }
  const std::string L = LowerFn(gf());
  std::string answer;
  try {
    auto d = dbm->GetXDS();
    d->buffered(true);
    Command(*d, "select output from vxfastlink where " + L + "(transid) = " + L + "(:transid) and " +
                    L + "(caption) = " + L + "(:caption)");
    d->parambyname("transid").AsString(wyv::LowerCase(stransid));
    // Rname may carry an extension: Invoice.doc is looked up under the caption "invoice".
    d->parambyname("caption").AsString(wyv::LowerCase(ExtractFilenameWithoutExtension(Rname)));
    d->open();
    if (!d->eof()) answer = d->fieldbyname("output").value;
    d->close();
  } catch (const wyv::DbError& e) {
    Trace(std::string("Error while executing GetFastReportFileExt : ") + e.what());
    // Database errors are traced and not raised; the return skips the defaults below, so a failed
    // lookup does not pass for a PDF.
    return answer;
  }
  // Only msword is translated. Other kinds keep their stored case, so "XLSX" gives ".XLSX".
  if (wyv::LowerCase(answer) == "msword") answer = "doc";
  else if (answer.empty()) answer = "pdf";
  return "." + answer;
}
