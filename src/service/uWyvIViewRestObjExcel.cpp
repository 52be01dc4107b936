// SaveAsExcel: a view result document of the working folder written to a
// spreadsheet file beside it.
#include <filesystem>

#include "common/uFileUtils.h"
#include "common/uVlxText.h"
#include "reports/uSaveAsXL.h"
#include "service/uWyvIViewRestObj.h"

namespace fs = std::filesystem;

std::string TWyvIViewObj::RequiredAttr(const pugi::xml_node& Root, const char* Attr, const char* Msg) {
  if (!Root.attribute(Attr)) throw EVlxError(Msg);
  return Root.attribute(Attr).value();
}

std::string TWyvIViewObj::SaveAsExcel(std::string_view S) {
  std::string answer;
  servicename = "Save as Excel";
  try {
    XMLDoc = LoadXMLText(S);
    pugi::xml_node root = XMLDoc->document_element();
    auto required = [&](const char* attr, const char* msg) { return RequiredAttr(root, attr, msg); };
    const std::string sessionid = required("sessionid", "Sessionid not specified in SaveAsExcel");
    const std::string project = required("vlxapp", "vlxapp tag not specified in call to SaveAsExcel");
    required("fname", "Structure Name tag not specified in call to SaveAsExcel");
    if (pugi::xml_attribute tr = root.attribute("trace")) tfile = tr.value();
    // "scriptpath" is not taken: the library folder is the working folder.
    openConnect = false;
    spath.clear();
    SessionId = wyv::Trim(sessionid);
    OpenConnection(project);
    TGeneralFunctions& g = WyvCommonObj->gf();
    g.SessionId = SessionId;
    Trace("Executing SaveAsExcel webservice");
    Trace("Reading parameters");
    const std::string check = WyvCommonObj->ValidateSessionForMob();
    Trace("Received XML : " + wyv::MaskSecrets(S));
    if (IsRefusal(check)) {
      answer = check;
    } else {
      const std::string stype = root.attribute("stype").value();
      const std::string sname = root.attribute("sname").value();
      WyvCommonObj->structname = sname;
      if (stype == "lview")
        throw EVlxError("List views cannot be saved as a spreadsheet in this build.");
      fs::path named;
      try {
        named = wyv::ConfinePath(g.StartPath, sname);
      } catch (const wyv::EPathError&) {
        throw EVlxError("File name '" + sname + "' leads outside the working folder");
      }
      const fs::path file = fs::path(named).replace_extension(".xml");
      pugi::xml_document result;
      if (fs::exists(file) && result.load_file(file.c_str())) {
        rnode = result.document_element();
        TSendToXL xl;
        xl.dbm = dbm;
        xl.enode = rnode;
        xl.XL_FileName = sname;
        xl.OVerWrite = true;
        xl.PrintDate = true;
        pugi::xml_node params = root.child("params");
        if (params && params.first_child()) xl.pnode = params;
        Trace("Calling send to excel");
        answer = xl.SendToExcel();
        Trace("Result : " + answer);
        rnode = pugi::xml_node();
      } else {
        answer = "<error>Required information not found.";
      }
    }
  } catch (const std::exception& e) {
    const std::string msg = e.what();
    if (WyvCommonObj) WyvCommonObj->restApiError = msg;
    Trace("Error : " + msg);
    NoteFailure(msg, msg);
    answer = "<error>" + msg;
  }
  if (WyvCommonObj) WyvCommonObj->restApiResponse = answer;
  CloseConnection();
  return answer;
}
