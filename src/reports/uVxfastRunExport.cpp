// The export driver: the job's templates loaded, filled per record and
// prepared, then one file written in the output format; and the store of
// exported documents in "vxfastdocs".
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "common/uDoDebug.h"
#include "common/uFileUtils.h"
#include "common/uGeneralFunctions.h"
#include "common/uStringList.h"
#include "common/uVlxText.h"
#include "data/uConnect.h"
#include "data/uDBManager.h"
#include "data/uXDS.h"
#include "metadata/uVxProvider.h"
#include "metadata/uVxStructFiles.h"
#include "reports/uVxReportExport.h"
#include "reports/uVxfastRun.h"

namespace fs = std::filesystem;
using namespace wyv;

namespace {

std::string IdText(double id) {
  char buf[40];
  // Whole ids below 10^15 print as plain digits, 1234567 as "1234567"; from there on the format
  // switches to an exponent.
  std::snprintf(buf, sizeof buf, "%.15g", id);
  return buf;
}

// The prepared pages as XML (the ".fp3" file of saved pages).
std::string PreparedXml(const TVxReport& r) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("vxprepared");
  for (const TVxPreparedPage& p : r.PreparedPages) {
    pugi::xml_node pn = root.append_child("page");
    pn.append_attribute("papersize") = p.PaperSize;
    pn.append_attribute("paperwidth") = p.PaperWidth;
    pn.append_attribute("paperheight") = p.PaperHeight;
    for (const TVxPrintedView& v : p.Views) {
      pugi::xml_node vn = pn.append_child(v.What == TVxPrintedView::Picture ? "picture" : "text");
      vn.append_attribute("name") = v.Name.c_str();
      vn.append_attribute("left") = v.Left;
      vn.append_attribute("top") = v.Top;
      vn.append_attribute("width") = v.Width;
      vn.append_attribute("height") = v.Height;
      if (v.What == TVxPrintedView::Picture) {
        // Picture bytes are not valid XML text, so they are stored in base64.
        vn.text().set(VxBase64(v.Bytes).c_str());
      } else {
        std::string t;
        // Newlines go between lines only, so two lines "a" and "b" become "a\nb" with none at the
        // end.
        for (std::size_t i = 0; i < v.Lines.size(); ++i) t += (i ? "\n" : "") + v.Lines[i];
        vn.text().set(t.c_str());
      }
    }
  }
  std::ostringstream s;
  doc.save(s, "  ");
  return s.str();
}

}  // namespace

void TVxfastRun::CheckBlankEntries(const TStringList& list, const std::string& kind) {
  // Throws at the first blank entry; kind only picks the message, and an empty list passes.
  for (const std::string& e : list.Strings())
    if (TrimView(e).empty())
      throw EVlxError(kind == "recordid" ? "Recordid not defined to create the print document."
                                         : "Print form not defined to create the print document.");
}

void TVxfastRun::GetOutputFormat() {
  // Cleared first so that a form without a Vxfastlink row does not inherit the format of the form
  // looked up before it.
  Output_Format.clear();
  Embeddedfont.clear();
  if (Structname.empty()) return;
  const std::string& lower = Dbm().gf->SQLLower;
  auto open = [&] {
    auto x = Dbm().GetXDS();
    x->buffered(true);
    x->CDS.CommandText = "Select TRANSID,CAPTION,OUTPUT,EFONT From Vxfastlink where " + lower +
                         "(transid) =:transid and " + lower + "(caption) =:caption";
    x->parambyname("transid").AsString(LowerCase(TrimView(Structname)));
    x->parambyname("caption").AsString(LowerCase(TrimView(Reportname)));
    x->open();
    // If several rows match, the last one read wins.
    for (; !x->eof(); x->next()) {
      Output_Format = x->fieldbyname("output").value;
      Embeddedfont = x->fieldbyname("Efont").value;
    }
  };
  try {
    open();
  } catch (const std::exception& e) {
    Errorstr = e.what();
    Msg("Error in GetOutputFormat :" + Errorstr);
    // A failed query is taken as a sign that the columns may not exist yet: each absent one is
    // added and the query is run once more. An error in that second run goes to the caller.
    if (!Vxpro1->FieldFound("OUTPUT", "Vxfastlink")) {
      Vxpro1->CreateField("Vxfastlink", "OUTPUT", "C", 50, 0);
      Msg("Output field created in Vxfastlink");
    }
    if (!Vxpro1->FieldFound("EFONT", "Vxfastlink")) {
      Vxpro1->CreateField("Vxfastlink", "EFONT", "C", 1, 0);
      Msg("EFONT field created in Vxfastlink");
    }
    open();
  }
}

void TVxfastRun::LoadTemplate(const std::string& name) {
  std::string stm;
  frxPrimaryDataSet = nullptr;  // a query of the template being replaced
  frxReport.Clear();
  ReadFastReport(name, stm);
  // Empties the list after the template is read, so that the text thrown below speaks of this load
  // alone.
  frxReport.Errors.clear();
  if (!frxReport.LoadFromStream(stm)) throw EVlxError(frxReport.ErrorText());
}

void TVxfastRun::PrintVxreport() {
  TGeneralFunctions& gf = *Dbm().gf;
  try {
    frxReport.Errors.clear();
    // Doubled backslashes are made single before the path is used; a blank path falls back to
    // StartPath.
    fastpath = std::string(TrimView(TGeneralFunctions::FindAndReplace(fastpath, "\\\\", "\\")));
    if (fastpath.empty()) fastpath = gf.StartPath;
    fs::create_directories(PathText(fastpath));
    // Read once, before the loop's SetRecid calls, and used afterwards for the file name and the
    // stored row. Without storedata it is 0, which the naming code below treats as having no id.
    const double recid = storedata ? storedata->GetLastSavedRecordId() : 0;
    if (Reclist && Reclist->Count() > 0) {
      CheckBlankEntries(*Reclist, "recordid");
      double previous = 0;
      std::string lastForm, firstFormat;
      bool formatSet = false;
      for (int i = 0; i < Reclist->Count(); ++i) {
        const double id = gf.StrToFloat((*Reclist)[i]);
        // SetRecid is called only when the id differs from the one before: the list 5, 5, 7 calls
        // it for 5 and for 7.
        if (id != previous && SetRecid) SetRecid(id);
        previous = id;
        if (F_PrintFormList && F_PrintFormList->Count() > 0) {
          CheckBlankEntries(*F_PrintFormList, "report");
          Reportname = LowerCase(TrimView(i < F_PrintFormList->Count() ? (*F_PrintFormList)[i] : ""));
          Msg("Multiple printdocument - " + Reportname);
          // A template is loaded again only when the form changes between neighbouring records:
          // forms a, a, b cause two loads, and a, b, a causes three.
          if (Reportname != lastForm) {
            GetOutputFormat();
            // All records end up in one output file, so each newly loaded form must have the same
            // format as the first. The comparison is exact, including letter case.
            if (formatSet && Output_Format != firstFormat)
              throw EVlxError(" The Selected Print Documents should have similar output format. ");
            if (!formatSet) firstFormat = Output_Format, formatSet = true;
            LoadTemplate(Reportname);
            lastForm = Reportname;
          }
        } else if (i == 0) {
          // Without a form list a single template serves all records, so it is loaded for the
          // first one only.
          LoadTemplate(Reportname);
        }
        SetParamValues();
        FrxPrepareReport(i == 0);
      }
    } else {
      LoadTemplate(Reportname);
      Msg(Reportname + " is loaded from vorlixreports");
      SetParamValues();
      FrxPrepareReport(true);
    }
    // Errors in the report's list stop the run here, before an output file is written.
    if (!frxReport.Errors.empty()) throw EVlxError(frxReport.ErrorText());

    // Saving prepared pages is a path of its own: it returns before the format lookup, ExportFile
    // and the database store.
    if (exportfp3) {
      fastpath = gf.FrPrintPath.empty() ? gf.StartPath : gf.FrPrintPath;
      const std::string base = fs::path(PathText(TrimView(outfile))).stem().string();
      const std::string user = gf.username.empty() ? std::string() : SafePathComponent(gf.username);
      // For user u1, record 42 and outfile "inv.pdf" the name is "u1_42_inv.fp3"; with record id 0
      // it is "u1_inv.fp3". A client address, when set, goes in front with a dash.
      std::string name = recid != 0 ? user + "_" + IdText(recid) + "_" + base + ".fp3" : user + "_" + base + ".fp3";
      if (!gf.ClientIP.empty()) name = SafePathComponent(gf.ClientIP) + "-" + name;
      outfile = name;
      WriteFileAside(fs::path(PathText(fastpath)) / name, PreparedXml(frxReport));
      return;
    }
    if (parser) Vlx_VirtualPDFPrinter = parser->GetVarValue("Vlx_VirtualPDFPrinter");
    // An unset variable reads as its own name.
    if (SameText(Vlx_VirtualPDFPrinter, "Vlx_VirtualPDFPrinter")) Vlx_VirtualPDFPrinter.clear();
    // HTML output overrides the link table. Otherwise the format is looked up if still empty, and
    // looked up again for scheduled runs even when one is set.
    if (SaveFastRepAsHtml) Output_Format = "html";
    else if (Output_Format.empty() || isScheduled) GetOutputFormat();
    const std::string format = LowerCase(TrimView(Output_Format));
    if (DoFastPrint && format != "dos") throw EVlxError("Printing to a printer is not available on this server.");

    const std::string requested(TrimView(outfile));
    std::string ext = LowerCase(fs::path(PathText(requested)).extension().string());
    // extension() keeps its dot, while the formats are written without one.
    if (!ext.empty()) ext.erase(0, 1);
    // "doc" is a present extension only for the word formats (and HTML).
    const bool present = ext == format || format == "msword" ||
                         (ext == "doc" && format != "pdf" && !format.empty() && format != "xlsx");
    Msg("Output Format :" + Output_Format);
    Msg("Embeddedfont :" + Embeddedfont);
    // Only the last part of the requested path is kept; the folder comes from fastpath. A blank
    // name is allowed, as ExportFile then names the file after the report.
    std::string n = fs::path(PathText(requested)).filename().string();
    if (!n.empty() && !IsSafeFileName(n)) throw EVlxError("The output file name '" + n + "' cannot name a file.");
    if (parser && recid != 0) {
      const std::string flag = LowerCase(parser->GetVarValue("vlx_fastreportwithrecid"));
      if (flag == "t" || flag == "true") {
        // Record 42 turns "inv.pdf" into "42-inv.pdf". With a blank name the prefix goes on
        // Reportname instead, since ExportFile builds the name from that.
        if (!TrimView(n).empty()) n = IdText(recid) + "-" + n;
        else Reportname = IdText(recid) + "-" + Reportname;
      }
    }
    // Must run before the store below: ExportFile rewrites outfile and fastpath to the file it
    // wrote, and SaveFastReportInToDB looks for the document under those values.
    const bool written = ExportFile(format, n, present);
    Msg("Outfile: " + outfile);
    // A format outside the table wrote nothing: an older file of that name
    // is not this record's document.
    if (SavefrToDB && !written) throw EVlxError("Fastreport (" + outfile + ") file does not exist.");
    if (SavefrToDB) SaveFastReportInToDB(Structname, IdText(recid), Output_Format, fastpath, outfile);
  } catch (const std::exception& e) {
    // Whatever went wrong is logged and passed on as an EVlxError that carries just the message,
    // so callers cannot tell the original exception types apart.
    gf.DoDebug.Log(gf.Vlx_logstr + "\\uVxFastRun\\PrintVxreport - " + e.what());
    Msg(std::string("Exeception on  : ") + e.what());
    throw EVlxError(e.what());
  }
}

// Picks the exporter by format, an empty format meaning PDF. present says that the extension of n
// already suits the format, which decides whether n is kept, cut or extended. The result is false
// only for a format that has no branch here.
bool TVxfastRun::ExportFile(const std::string& format, std::string n, bool present) {
  TGeneralFunctions& gf = *Dbm().gf;
  fs::path folder = PathText(fastpath);
  const bool blank = TrimView(n).empty();
  // Cuts at the first dot, not the last: "inv.v2.doc" becomes "inv", to which the word formats add
  // their extension.
  auto cutAtDot = [](std::string s) { return s.substr(0, s.find('.')); };
  std::string file;
  if (format == "pdf" || format.empty()) {
    if (blank) {
      file = Reportname + ".pdf";
    } else if (present) {
      file = n;
    } else {
      // Unlike cutAtDot, stem() removes the last extension only: "a.b.txt" becomes "a.b.pdf".
      file = fs::path(n).stem().string() + ".pdf";
      // Only a service, and only when the extension had to be replaced, puts the file in a "pdf"
      // subfolder.
      if (gf.IsService && LowerCase(folder.filename().string()) != "pdf") folder /= "pdf";
    }
    // Needed because the subfolder may have just been added to the path; PrintVxreport created
    // only the base folder.
    fs::create_directories(folder);
    TVxPdfExport pdf;
    pdf.FontDir = frxReport.FontDir;
    pdf.FallbackFonts = frxReport.FallbackFonts;
    pdf.EmbeddedFonts = LowerCase(TrimView(Embeddedfont)) == "t";
    // The password comes from row 1 of the form's pdf_password field; without form data the
    // exporter keeps its default.
    if (storedata) pdf.UserPassword = std::string(TrimView(storedata->GetFieldValue("pdf_password", 1)));
    pdf.Quality = 30;
    pdf.PrintOptimized = pdf.Background = true;
    pdf.OnTrace = [this](const std::string& m) { Msg(m); };
    Msg("Checking for Vlx_VirtualPDFPrinter ...");
    Msg("Vlx_VirtualPDFPrinter " + Vlx_VirtualPDFPrinter);
    if (!Vlx_VirtualPDFPrinter.empty()) {
      // No printer list on this server: a named printer is never found, and
      // the PDF goes through the filter.
      Msg("Calling PrintReportToPDFPrinter...");
      Msg("PrintReportToPDFPrinter starts...");
      Msg("Restoring default printer");
      Msg("Error in PrintReportToPDFPrinter PrintReportToPDFPrinter/ PDF printer " + Vlx_VirtualPDFPrinter +
          " not found.");
      Msg("Calling frxReportExport due to virtual printer error...");
    } else {
      Msg("Calling frxReportExport...");
    }
    FrxExportReport([&] { pdf.Export(frxReport, folder / file); });
    Msg("PDF Exported");
  } else if (format == "msword" || format == "docx") {
    const std::string extn = format == "msword" ? ".doc" : ".docx";
    // For msword the caller always passes present as true, so a given name is cut at its first
    // dot. For docx a name with another extension is kept whole: "inv.txt" gives "inv.txt.docx".
    file = blank ? Reportname + extn : (present ? cutAtDot(n) : n) + extn;
    if (format == "msword") {
      TVxRtfExport rtf;
      rtf.SuppressPageHeadersFooters = true;
      rtf.HeaderFooterMode = "hfPrint";
      FrxExportReport([&] { rtf.Export(frxReport, folder / file); });
    } else {
      FrxExportReport([&] { TVxDocxExport().Export(frxReport, folder / file); });
    }
    Msg(format == "msword" ? "Ms-word Exported" : "Docx Exported");
  } else if (format == "html" || format == "xlsx") {
    const std::string extn = "." + format;
    // A different extension is extended rather than replaced: "inv.txt" as xlsx gives
    // "inv.txt.xlsx".
    file = blank ? Reportname + extn : present ? n : n + extn;
    if (format == "html") {
      FrxExportReport([&] { TVxHtmlExport().Export(frxReport, folder / file); });
    } else {
      TVxXlsxExport x;
      x.EmptyLines = true;
      x.ExportPageBreaks = true;
      FrxExportReport([&] { x.Export(frxReport, folder / file); });
    }
    Msg(format == "html" ? "HTML Exported" : "XLSX Exported");
  } else if (format == "dos") {
    // This branch returns on its own, so outfile stays empty and fastpath is left as it was.
    outfile.clear();
    TVxTextExport text;
    text.PageBreaks = false;
    if (DoFastPrint) {
      // One number ties the text file to its batch: number 7 writes DPfile7.txt and is handed to
      // CreateDosPrintBatch.
      const int number = TakeDosFileNumber();
      const fs::path dos = fs::path(PathText(gf.StartPath)) / ("DPfile" + std::to_string(number) + ".txt");
      FrxExportReport([&] { text.Export(frxReport, dos); });
      Msg("DOS Exported");
      const std::string batch = CreateDosPrintBatch(number);
      // The text file has already been written at this point and stays in StartPath when this
      // throws.
      if (batch.empty()) throw EVlxError("Unable to find 'Handle.bat' file.");
      // No shell and no printer here: the batch stays for whoever prints.
      Msg("Batch printing is not available on this server: " +
          (fs::path(PathText(gf.StartPath)) / batch).string() + " was written and not run.");
    } else {
      TrimExportFilters();
      Msg("DOS Preview created.");
    }
    return true;
  } else {
    // A format outside the table writes nothing.
    outfile = n;
    return false;
  }
  // Set last, once folder and file are final: outfile holds the bare name, fastpath the folder
  // with a closing slash.
  outfile = file;
  fastpath = folder.string() + "/";
  return true;
}

void TVxfastRun::SaveFastReportInToDB(const std::string& transid, const std::string& recordid,
                                      const std::string& /*format*/, const std::string& folder,
                                      const std::string& fileName) {
  TGeneralFunctions& gf = *Dbm().gf;
  const fs::path file = fs::path(PathText(folder)) / PathText(fileName);
  // Checked before the database is touched, so a missing file leaves no row without a document.
  if (!fs::exists(file)) throw EVlxError("Fastreport (" + fileName + ") file does not exist.");
  const std::string db = Dbm().Connection ? Dbm().Connection->DbType : std::string();
  // The table is created on first use, with column types chosen by the database kind.
  if (!Vxpro1->TableFound("vxfastdocs")) {
    std::string sql;
    if (db == "oracle")
      sql = "create table vxfastdocs(transid varchar2(5),recordid varchar2(16),frfilename varchar2(255),frreport "
            "blob,blobno number(3),createdby varchar2(30),createdon date)";
    else if (db == "ms sql")
      sql = "create table vxfastdocs(transid varchar(5),recordid varchar(16),frfilename varchar(255),frreport "
            "varbinary(MAX),blobno numeric(3),createdby varchar(30),createdon datetime)";
    else if (db == "postgre")
      sql = "create table vxfastdocs(transid varchar(5),recordid varchar(16),frfilename varchar(255),frreport "
            "bytea,blobno numeric(3),createdby varchar(30),createdon timestamp)";
    else if (db == "mysql" || db == "mariadb")
      sql = "create table vxfastdocs(transid varchar(5),recordid varchar(16),frfilename varchar(255),frreport "
            "blob,blobno numeric(3),createdby varchar(30),createdon datetime)";
    try {
      auto x = Dbm().GetXDS();
      x->SqlText(sql);
      x->execsql();
    } catch (const std::exception& e) {
      // A failed create is only logged, and the code goes on to the row update, whose own errors
      // do reach the caller.
      gf.DoDebug.Log(gf.Vlx_logstr + "\\uVxFastRun\\SaveFastReportInToDB - " + e.what());
      Msg("Firing SQL " + sql + ". Error : " + e.what());
    }
  }
  // Transaction, record and file name together identify a stored document. The same condition
  // serves both the row and its blob, so it has to match the values submitted below.
  const std::string where = "transid = " + Vxpro1->Lit(transid) + "and recordid= " + Vxpro1->Lit(recordid) +
                            "and frfilename= " + Vxpro1->Lit(fileName);
  try {
    auto x = Dbm().GetXDS();
    x->Submit("transid", transid, "c");
    x->Submit("recordid", recordid, "c");
    x->Submit("frfilename", fileName, "c");
    x->Submit("createdon", gf.DateTimeToStr(Dbm().GetServerDateTime()), "d");
    x->Submit("createdby", gf.username, "c");
    // The row has to be in place before the blob is written, because WriteBlobHuge is pointed at
    // it by the same condition.
    x->AddOrEdit("vxfastdocs", where);
    x->close();
    Dbm().WriteBlobHuge("frreport", "vxfastdocs", where, file.string());
  } catch (const std::exception& e) {
    gf.DoDebug.Log(gf.Vlx_logstr + "\\uVxFastRun\\SaveFastReportInToDB - " + e.what());
    Msg(std::string("Updating SaveFastReportInToDB. Error : ") + e.what());
    throw EVlxError(e.what());
  }
}
