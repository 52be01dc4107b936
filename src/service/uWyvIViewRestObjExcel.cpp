// SaveAsExcel: a view result document of the working folder written to a
// spreadsheet file beside it.
#include <filesystem>

#include <sstream>

#include "common/uFileUtils.h"
#include "common/uMasking.h"
#include "common/uVlxText.h"
#include "reports/uSaveAsXL.h"
#include "service/uWyvIViewFilter.h"
#include "service/uWyvIViewRestObj.h"
#include "service/uWyvParamNodes.h"
#include "viewengine/uMarvoQuery.h"

namespace fs = std::filesystem;

// Tests for presence only: an attribute that is there but empty passes and yields an empty string.
std::string TWyvIViewObj::RequiredAttr(const pugi::xml_node& Root, const char* Attr, const char* Msg) {
  if (!Root.attribute(Attr)) throw EVlxError(Msg);
  return Root.attribute(Attr).value();
}

// SaveAsExcel passes true because its name is that of a spreadsheet; GetIView passes false and the
// view's name is taken as it stands.
fs::path TWyvIViewObj::ResultDocumentFile(const std::string& Folder, std::string_view Name, bool SpreadsheetName) {
  // At most one ending goes, in any letter case: "Sales.xlsx" becomes "Sales", "a.xls.xlsx"
  // becomes "a.xls", and a bare ".xlsx" stays whole because nothing would be left.
  if (SpreadsheetName)
    for (std::string_view ext : {".xlsx", ".xls"})
      if (Name.size() > ext.size() && wyv::SameText(Name.substr(Name.size() - ext.size()), ext)) {
        Name.remove_suffix(ext.size());
        break;
      }
  return fs::path(Folder) / (wyv::SafePathComponent(Name) + ".xml");
}

std::string TWyvIViewObj::SaveAsExcel(std::string_view S) {
  std::string answer;
  servicename = "Save as Excel";
  try {
    // Kept in the member because BuildListViewXML reads the filter from the same request.
    XMLDoc = LoadXMLText(S);
    pugi::xml_node root = XMLDoc->document_element();
    auto required = [&](const char* attr, const char* msg) { return RequiredAttr(root, attr, msg); };
    const std::string sessionid = required("sessionid", "Sessionid not specified in SaveAsExcel");
    const std::string project = required("vlxapp", "vlxapp tag not specified in call to SaveAsExcel");
    // The value is dropped: "fname" has only to be present, and the file is named from "sname".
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
    Trace("Received XML : " + wyv::MaskedRequestText(S));
    if (IsRefusal(check)) {
      answer = check;
    } else {
      const std::string stype = root.attribute("stype").value();
      const std::string sname = root.attribute("sname").value();
      WyvCommonObj->structname = sname;
      // The spreadsheet goes where "sname" leads: it must stay in the folder.
      try {
        // Called for its exception alone; the rethrown error reaches the outer handler and becomes
        // the answer.
        wyv::ConfinePath(g.StartPath, sname);
      } catch (const wyv::EPathError&) {
        throw EVlxError("File name '" + sname + "' leads outside the working folder");
      }
      fs::path file;
      try {
        // An empty path skips both the list view run and the read below, so such a name ends in
        // the "not found" answer.
        file = ResultDocumentFile(g.StartPath, sname, true);
      } catch (const EVlxError&) {
        file.clear();  // no view has such a name
      }
      // A list view is run afresh here. Any other type needs a result document already in the
      // folder, such as the one GetIView writes when it is not paged.
      if (stype == "lview" && !file.empty()) {
        Trace("LView Name : " + sname);
        Trace("File Name : " + file.string());
        BuildListViewXML(file.string(), sname);
      }
      pugi::xml_document result;
      // A missing file and one that does not parse get the same answer.
      if (!file.empty() && fs::exists(file) && result.load_file(file.c_str())) {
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
        // The node belongs to the local document, which ends with this block, so the member must
        // let go of it first.
        rnode = pugi::xml_node();
      } else {
        answer = "<error>Required information not found.";
      }
    }
  } catch (const std::exception& e) {
    // Failures are answered, not thrown, so the response is still recorded and the connection
    // closed below.
    const std::string msg = e.what();
    if (WyvCommonObj) WyvCommonObj->restApiError = msg;
    NoteFailure(msg, msg, "Error : ");
    answer = "<error>" + msg;
  }
  if (WyvCommonObj) WyvCommonObj->restApiResponse = answer;
  CloseConnection();
  return answer;
}

void TWyvIViewObj::BuildListViewXML(const std::string& FilePath, const std::string& Name) {
  TGeneralFunctions& g = *gf();
  Trace("Creating GetLView");
  // The user must have the list view, as GetLView demands.
  CheckLViewAccess(Name);
  g.pagination_pageno = 0;
  const wyv::TIViewFilterRequest fr = wyv::FilterRequestOf(XMLDoc->document_element());
  auto q = std::make_unique<TMarvoQuery>(VxProvider);
  SetUpListEngine(*q);  // no JSON flag: the XML writers
  q->SetQueryName(Name);
  q->DirectPrint = false;
  // A handle into the engine's own document: the engine must live until the components and actions
  // have been copied from it.
  pugi::xml_node def = q->xml->document_element();
  Trace("Creating GetLView1");
  BindListViewParams(*q);
  Trace("Creating GetLView2");
  SubstituteCaptions(*q);
  q->ParamsGiven = true;
  loadstruct = wyv::params::ChildText(q->XMaster, "a3");
  Trace("Going to change sql ");
  // Has to precede ExecuteQuery, which runs the changed statement.
  ApplyListViewFilter(*q, fr);
  Trace("Change sql completed");
  q->ExecuteQuery();

  // The result document, its first child the view's components with the
  // run-time task menu.
  pugi::xml_document out;
  // Copying a missing node yields an empty handle, so a run without data still gets a root to hold
  // the components.
  pugi::xml_node root = out.append_copy(q->Data.document_element());
  if (!root) root = out.append_child("Data");
  pugi::xml_document defComps;
  pugi::xml_node comps = defComps.append_copy(def.child("comps"));
  if (!comps) comps = defComps.append_child("comps");
  // Done before the copy into the result, which would not pick up later additions; the definition
  // itself stays unchanged.
  AddRuntimeTasks(comps, def.child("actions"), *q->xml);
  root.prepend_copy(comps);
  fs::create_directories(g.StartPath);
  std::ostringstream os;
  out.save(os, "", pugi::format_raw);
  // A failed write is not swallowed as for GetIView's copy: it reaches SaveAsExcel and becomes its
  // error answer.
  wyv::WriteFileAside(fs::path(FilePath), os.str());
  Trace("GetLView webservice completed");
}
