// Printing around the report's own prepare: designed templates get their
// image handler, and a template whose images lie on the image server needs
// that folder mounted. This server maps no drive and runs no printer: a
// folder that is not reachable stops the job with its message.
#include "common/uGeneralFunctions.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "data/uXDS.h"
#include "metadata/uVxProvider.h"
#include "reports/uVxfastRun.h"
#include "structure/uStructDef.h"

using namespace wyv;

void TVxfastRun::FrxPrepareReport(bool ClearLastReport) {
  TGeneralFunctions& gf = *Dbm().gf;
  Msg("frx PrepareReoprt executing.");
  frxPrimaryDataSet = nullptr;
  if (IsTemplateCreatedThroughFastPrintForm())
    frxReport.OnBeforePrint = [this](TVxObject& o) { frxReport1BeforePrint(o); };
  else
    frxReport.OnBeforePrint = nullptr;
  const std::string server = GetImageServer();
  std::string mapped;
  if (!server.empty() && !gf.sMapUserName.empty() && !gf.sMapPassword.empty() && HasServerImage())
    mapped = MapNetWorkDrive(server);
  frxReport.PrepareReport(ClearLastReport);
  if (!mapped.empty()) gf.DisconnectMap(mapped, false);
  Msg("frx PrepareReoprt ends.");
}

bool TVxfastRun::IsTemplateCreatedThroughFastPrintForm() {
  Msg("IsTemplateCreatedThroughFastPrintForm starts... ");
  try {
    const std::string& lower = Dbm().gf->SQLLower;
    auto x = Dbm().GetXDS();
    x->buffered(true);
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

std::string TVxfastRun::GetImagePath() {
  if (HasImgPath(storedata)) return {};
  std::string s = parser ? parser->GetVarValue("VlxImagePath") : std::string();
  if (!s.empty() && s.back() != '\\') s += '\\';
  return s;
}

bool TVxfastRun::HasServerImage() {
  try {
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
