// Printing around the report's own prepare: designed templates get their
// image handler, and a template whose images lie on the image server needs
// that folder mounted. This server maps no drive and runs no printer: a
// folder that is not reachable stops the job with its message.
#include <cstdio>
#include <filesystem>
#include <random>

#include "common/uFileUtils.h"
#include "common/uGeneralFunctions.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "data/uXDS.h"
#include "metadata/uVxProvider.h"
#include "reports/uVxfastRun.h"
#include "structure/uStructDef.h"

using namespace wyv;
namespace fs = std::filesystem;

// Runs the steps around preparing and exporting a report, and writes the batch files that print a
// DOS text file. Prepare and export share one sequence: if an image server and its credentials are
// set and the template is flagged for server images, MapNetWorkDrive tests the folder and throws
// when it cannot be reached. The folder it returns goes to DisconnectMap afterwards. The database
// lookups go by Reportname and Structname in lower case, and an error in them counts as "no".
// TakeDosFileNumber reserves a number of the kind CreateDosPrintBatch takes.
void TVxfastRun::FrxPrepareReport(bool ClearLastReport) {
  TGeneralFunctions& gf = *Dbm().gf;
  Msg("frx PrepareReoprt executing.");
  // Makes the image handler find the main query afresh instead of using a pointer left from an
  // earlier prepare.
  frxPrimaryDataSet = nullptr;
  // Set or cleared on each call, because frxReport would otherwise keep the handler of the
  // template prepared before.
  if (IsTemplateCreatedThroughFastPrintForm())
    frxReport.OnBeforePrint = [this](TVxObject& o) { frxReport1BeforePrint(o); };
  else
    frxReport.OnBeforePrint = nullptr;
  const std::string server = GetImageServer();
  std::string mapped;
  // HasServerImage stands last because it goes to the database and may even add a field there.
  if (!server.empty() && !gf.sMapUserName.empty() && !gf.sMapPassword.empty() && HasServerImage())
    mapped = MapNetWorkDrive(server);
  // The handler clears the data fields of the pictures it loads and puts
  // the images into the HTML views; the next record of the job must find
  // the fields and placeholders again, or it would show this record's
  // images (or none).
  std::vector<std::pair<TVxObject*, std::string>> kept;
  // Only plain pointers are kept, so the objects must outlive PrepareReport.
  for (TVxObject* o : frxReport.AllObjects()) {
    if (o->Kind == TVxObjKind::Picture) kept.emplace_back(o, static_cast<TVxPicture*>(o)->DataField);
    if (o->Kind == TVxObjKind::Html) kept.emplace_back(o, static_cast<TVxHtmlView*>(o)->Html);
  }
  frxReport.PrepareReport(ClearLastReport);
  for (auto& [o, text] : kept) {
    if (o->Kind == TVxObjKind::Picture) static_cast<TVxPicture*>(o)->DataField = std::move(text);
    else static_cast<TVxHtmlView*>(o)->Html = std::move(text);
  }
  if (!mapped.empty()) gf.DisconnectMap(mapped, false);
  Msg("frx PrepareReoprt ends.");
}

// The export itself is the caller's function. If the folder test throws, it is not run at all.
void TVxfastRun::FrxExportReport(const std::function<void()>& exportCall) {
  TGeneralFunctions& gf = *Dbm().gf;
  Msg("frx ExportReoprt executing.");
  const std::string server = GetImageServer();
  std::string mapped;
  if (!server.empty() && !gf.sMapUserName.empty() && !gf.sMapPassword.empty() && HasServerImage())
    mapped = MapNetWorkDrive(server);
  exportCall();
  if (!mapped.empty()) gf.DisconnectMap(mapped, false);
  Msg("frx ExportReoprt ends.");
}

namespace {
// Number 7 gives DPfile7.txt in the start folder. CreateDosPrintBatch builds the same name again
// for the batch text, so the two must change together.
fs::path DosFile(const std::string& start, int n) {
  return fs::path(PathText(start)) / ("DPfile" + std::to_string(n) + ".txt");
}
}  // namespace

// Returns a number from 0 to 98. Drawing at random from the free ones makes it less likely that
// jobs running at once try the same file.
int TVxfastRun::TakeDosFileNumber() {
  const std::string& start = Dbm().gf->StartPath;
  std::vector<int> free;
  for (int n = 0; n <= 98; ++n)
    if (!fs::exists(DosFile(start, n))) free.push_back(n);
  std::mt19937 rng(std::random_device{}());
  while (!free.empty()) {
    const std::size_t i = rng() % free.size();
    const int n = free[i];
    // Exclusive create: a concurrent job that drew the same number loses.
    if (FILE* f = std::fopen(DosFile(start, n).c_str(), "wx")) {
      // The empty file left on disk is what marks the number as taken for other jobs.
      std::fclose(f);
      return n;
    }
    // A number that could not be created is dropped whatever the reason, so the loop ends after at
    // most 99 tries.
    free.erase(free.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // Nothing deletes the files: with all of them present the oldest goes.
  int oldest = 0;
  // Starts at the largest time so that the first readable file wins over it. Files whose time
  // cannot be read are passed over, and if that is all of them the result is 0.
  fs::file_time_type when = fs::file_time_type::max();
  for (int n = 0; n <= 98; ++n) {
    std::error_code ec;
    const fs::file_time_type t = fs::last_write_time(DosFile(start, n), ec);
    if (!ec && t < when) when = t, oldest = n;
  }
  return oldest;
}

std::string TVxfastRun::CreateDosPrintBatch(int n) {
  const std::string& start = Dbm().gf->StartPath;
  const std::string name = "DPfile" + std::to_string(n) + ".txt";
  const fs::path file = DosFile(start, n), folder = fs::path(PathText(start));
  Msg("Dos-filename :" + file.string());
  std::string result;
  try {
    const fs::path details = folder / "PrinterDetails.txt";
    if (fs::exists(details)) {
      Msg("Connecting Network printer... ");
      const std::string text = ReadWholeFile(details).value_or(std::string());
      std::vector<std::string> lines;
      // "pc1\r\nlaser\r\n" gives the two lines pc1 and laser: the carriage return is cut off, and
      // the final line break adds no empty line.
      for (std::size_t p = 0; p < text.size();) {
        std::size_t e = text.find('\n', p);
        if (e == std::string::npos) e = text.size();
        std::string line = text.substr(p, e - p);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        p = e + 1;
      }
      if (lines.size() < 2) throw EVlxError("Printer information not found in the file ''PrinterDetails.txt'");
      if (TrimView(lines[0]).empty())
        throw EVlxError(
            "Please provide the computer name or the IP address where the printer is located in the file "
            "'PrinterDetails.txt'");
      if (TrimView(lines[1]).empty())
        throw EVlxError("Please provide the share name of the printer in the file ''PrinterDetails.txt'");
      // For pc1 and laser the batch reads print /d:\\pc1\laser followed by the full path of the
      // text file.
      WriteFileAside(folder / "HandleNetworkPrint.bat",
                     "print /d:\\\\" + lines[0] + "\\" + lines[1] + " " + file.string() + "\r\n");
      result = "HandleNetworkPrint.bat";
    } else {
      Msg("Connecting Local printer... ");
      // The batch needs its folder as first argument, because it names the text file without a
      // path.
      WriteFileAside(folder / "Handle.bat", "cd %1\r\ntype " + name + " >prn\r\n");
      result = "Handle.bat";
    }
  } catch (const std::exception& e) {
    result.clear();
    Msg(e.what());
    // Rethrown as EVlxError, so callers get one type for file errors and missing printer details
    // alike.
    throw EVlxError(e.what());
  }
  return result;
}

// True when the form and template pair has a row in the configuration table. After an error the
// template prints without the image handler.
bool TVxfastRun::IsTemplateCreatedThroughFastPrintForm() {
  Msg("IsTemplateCreatedThroughFastPrintForm starts... ");
  try {
    const std::string& lower = Dbm().gf->SQLLower;
    auto x = Dbm().GetXDS();
    x->buffered(true);
    // The column side is lower-cased by the database function named in SQLLower and the parameters
    // by LowerCase, so the match ignores case.
    x->CDS.CommandText = "select * from vx_configure_fast_prints where " + lower + "(form_name)=:formname and " +
                         lower + "(template_name)=:templatename";
    x->parambyname("formname").AsString(LowerCase(Structname));
    x->parambyname("templatename").AsString(LowerCase(Reportname));
    x->open();
    const bool found = !x->eof();
    x->close();
    Msg("IsTemplateCreatedThroughFastPrintForm ends. ");
    return found;
  } catch (const std::exception& e) {
    Msg(std::string("Error in IsTemplateCreatedThroughFastPrintForm ") + e.what());
    return false;
  }
}

// The closing backslash lets GetImagePath be appended directly. An empty setting stays empty,
// which callers read as "no server".
std::string TVxfastRun::GetImageServer() {
  std::string s(TrimView(parser ? parser->GetVarValue("VlxImageServer") : std::string()));
  if (!s.empty() && s.back() != '\\') s += '\\';
  return s;
}

namespace {
bool HasImgPath(const IStoreData* store) {
  const TStructDef* sd = store ? store->GetStructDef() : nullptr;
  return sd && sd->HasImgPath;
}
}  // namespace

// Empty when the structure has its own image path, and also when the variable is not set.
std::string TVxfastRun::GetImagePath() {
  if (HasImgPath(storedata)) return {};
  std::string s = parser ? parser->GetVarValue("VlxImagePath") : std::string();
  if (!s.empty() && s.back() != '\\') s += '\\';
  return s;
}

bool TVxfastRun::HasServerImage() {
  try {
    // A field that has just been created cannot hold a flag yet, so the answer is no without a
    // query.
    if (!Vxpro1->FieldFound("hasserverimage", "Vxfastlink")) {
      Vxpro1->CreateField("Vxfastlink", "hasserverimage", "C", 5, 0);
      Msg("HasServerImage field created in Vxfastlink");
      return false;
    }
    auto x = Dbm().GetXDS();
    x->buffered(true);
    x->CDS.CommandText = "Select hasserverimage from Vxfastlink where Caption=:caption and transid =:transid";
    x->parambyname("caption").AsString(LowerCase(Reportname));
    x->parambyname("transid").AsString(LowerCase(Structname));
    x->open();
    // No matching row gives empty text, and thus false.
    const std::string v = x->eof() ? std::string() : LowerCase(x->fieldbyname("hasserverimage").value);
    x->close();
    return v == "t" || v == "true";
  } catch (const std::exception& e) {
    Msg(std::string("HasServerImage - ") + e.what());
    return false;
  }
}

std::string TVxfastRun::MapNetWorkDrive(const std::string& server) {
  Msg("MapNetWorkDrive executing.");
  const std::string folder = HasImgPath(storedata) ? server : server + GetImagePath();
  if (!Dbm().gf->IsAccessiblePath(folder))
    throw EVlxError("You do not have the access for the path which is used in the report.");
  Msg("MapNetWorkDrive execution ends.");
  return folder;
}
