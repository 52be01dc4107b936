// The engine object, the definition load, the column model and the
// parameters. The run itself is in uMarvoQueryRun.cpp, the rows and totals in
// uMarvoQueryRows.cpp, callbacks and the carry-over in uMarvoQueryAux.cpp.
#include "viewengine/uMarvoQuery.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include <sys/stat.h>

#include "common/uFileUtils.h"
#include "common/uVlxConvert.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "common/uXmlText.h"
#include "data/uDBManager.h"
#include "metadata/uVxProvider.h"
#include "session/uWyvServiceSettings.h"
#include "structure/uStructDef.h"

namespace {

// A missing child reads as empty text, since pugixml lets a null node be asked for its text;
// callers need no test of their own.
std::string ChildText(pugi::xml_node n, const char* name) { return n.child(name).text().as_string(); }

bool IsTrue(pugi::xml_node n, const char* name) { return wyv::LowerCase(ChildText(n, name)) == "true"; }

// The same answer as IsTrue without building a lower-cased copy. "True" passes, "true " with a
// blank has five characters and does not.
bool TrueText(std::string_view v) {
  return v.size() == 4 && wyv::AsciiLowerChar(v[0]) == 't' && wyv::AsciiLowerChar(v[1]) == 'r' &&
         wyv::AsciiLowerChar(v[2]) == 'u' && wyv::AsciiLowerChar(v[3]) == 'e';
}


int WholeNumber(const std::string& s) { return wyv::StrToInt(s); }

// The type of a column without one.
const std::string kCharType = "c";

// A name that SafePathComponent would change is refused rather than repaired, so that no file of
// another name is read in its place.
bool OneFileName(const std::string& s) {
  return !s.empty() && s.find("..") == std::string::npos && wyv::SafePathComponent(s) == s;
}

// Outside the service a user's own page size of the view wins: the first
// line "name=value" of "<VorlixPath>/Params/<app>/<view>pagesize.txt"
// ("All": every row), then the view's, then the application's, then 500.
// A view without a page-size property is not paged. A file that is there
// but cannot be read is traced and passed over.
int DesktopPageSize(const TGeneralFunctions& g, const std::string& view, pugi::xml_node iview,
                    const std::function<void(std::string_view)>& trace) {
  // The presence of the element decides here, not its text: an empty a51 still goes through the
  // fallbacks below and may end at 500.
  if (!iview.child("a51")) return 0;
  std::string v;
  const std::string file = view + "pagesize.txt";
  if (!g.VorlixPath.empty() && OneFileName(g.AppName) && OneFileName(file)) {
    const std::filesystem::path p = std::filesystem::path(g.VorlixPath) / "Params" / g.AppName / file;
    std::error_code ec;
    // The error_code form turns a file system failure into "not there", so the view's own page
    // size is used instead of an exception ending the load.
    if (std::filesystem::exists(p, ec)) {
      std::optional<std::string> text =
          std::filesystem::is_regular_file(p, ec) ? wyv::ReadWholeFile(p) : std::nullopt;
      if (!text) {
        trace("Error in reading the page size : Cannot open file \"" + p.string() + "\"");
      } else {
        // Only the first line counts: "pagesize=50" split at "=" has "50" as its second part. A
        // file without a line break is taken whole.
        v = wyv::Trim(TGeneralFunctions::GetNthString(text->substr(0, text->find_first_of("\r\n")), 2, '='));
        // "0" means every row, and since it is not empty it also keeps the fallbacks below from
        // replacing the user's choice.
        if (v == "All") v = "0";
      }
    }
  }
  if (v.empty()) v = ChildText(iview, "a51");
  if (v.empty()) v = g.GetRegistry("pagesize");
  if (v.empty()) v = "500";
  return WholeNumber(v);
}

}  // namespace

// Relies on the constructor having refused a null provider or database manager.
TGeneralFunctions& TMarvoQuery::gf() const { return *VxProvider->dbm->gf; }

void TMarvoQuery::Trace(std::string_view s) const {
  auto& g = gf();
  if (g.DoDebug.Msg) g.DoDebug.Msg(s);
}

// Lets callers skip putting together trace text that would not be heeded; used on the paths that
// trace names and parameter values.
bool TMarvoQuery::TraceHeeds() const {
  const auto& d = gf().DoDebug;
  return d.Msg && d.Heeds();
}

void TMarvoQuery::LogErr(std::string_view tagAndMsg) const {
  auto& g = gf();
  std::string line = g.Vlx_logstr;
  line += "\\uMarvoQuery\\";
  line += tagAndMsg;
  Trace(line);
  try {
    g.DoDebug.Log(line);
  } catch (const std::exception&) {
    // a log file that cannot be written never stops a run
  }
}

// ------------------------------------------------------------------ lifecycle

TMarvoQuery::TMarvoQuery(TVxProvider* provider) : VxProvider(provider) {
  // Must come first: the evaluator on the next line takes the provider by reference, and gf() goes
  // through its database manager.
  if (!provider || !provider->dbm) throw EVlxError("The view engine needs a provider with a database manager");
  parser = std::make_unique<TMarvoEVAL>(*provider);
  // The parser gets pointers to members of this engine, and the callbacks below capture this, so
  // the engine must stay at one address while the parser can call back.
  parser->GrandTotals = &Grandtotals;
  parser->TotalsList = &TotalsList;
  parser->OnGetLedgerDetails = [this](const std::string& Refno, TDateTime RefDt, const std::string& ChequeNo,
                                      TDateTime ChqDt, const std::string& BnkName, const std::string& t1narr,
                                      double trans1id, const std::string& Mname, std::string& ResultStr) {
    GetLedgerDetails(Refno, RefDt, ChequeNo, ChqDt, BnkName, t1narr, trans1id, Mname, ResultStr);
  };
  parser->OnGetRCell = [this](const std::string& c, int r) { return GetRCell(c, r); };
  parser->OnHidecolumn = [this](const std::string& c) { HideColumn(c); };
  parser->onActivateTotal = [this](const std::string& o, const std::string& a) { ActivateTotal(o, a); };
  // A null grid passes the early return in SetStringGrid, so a writer family is in place before
  // anything is loaded.
  SetStringGrid(nullptr);
  Data.load_string("<data/>");
  // This list is held by the provider's functions object and not by the engine, so names added
  // through an earlier engine would otherwise still be in it.
  gf().selectTable.clear();
}

TMarvoQuery::~TMarvoQuery() {
  // An exception that left a destructor would end the program, so a failed drop is logged and the
  // queries are still closed below.
  try {
    DelSelTables = true;
    displayParamWin = true;
    DropTempSelTables();
  } catch (const std::exception& e) {
    LogErr(std::string("DropTempSelTables - ") + e.what());
  }
  for (auto& q : QueryList)
    if (q) q->close();
  for (auto& q : PQueryList)
    if (q) q->close();
  FreeListViewLists();
}

// The caption rows of the language dataset, read once.
const std::vector<TGeneralFunctions::TCaptionRow>& TMarvoQuery::CaptionRows() {
  // The mark is set only when a dataset is there, so one attached later is still read. It is set
  // before the Active test, so an inactive dataset gives no captions and is not asked again.
  if (!captionsRead_ && fontCDS) {
    captionsRead_ = true;
    if (fontCDS->Active()) {
      for (fontCDS->first(); !fontCDS->eof(); fontCDS->next()) {
        TGeneralFunctions::TCaptionRow r;
        // A dataset without this column leaves the text empty; the row is added all the same.
        if (auto* f = fontCDS->findfield("compname")) r.compname = f->AsString();
        if (auto* f = fontCDS->findfield("compcaption")) r.compcaption = f->AsString();
        captions_.push_back(std::move(r));
      }
    }
  }
  return captions_;
}

// Puts fresh, empty holders in place of both JSON results, so nothing written before the call
// remains in them.
void TMarvoQuery::InitJsonVars() {
  JsonData = wyv::JsonNode::MakeObject();
  JsonArray = wyv::JsonNode::MakeSerializedArray();
}

void TMarvoQuery::FreeListViewLists() {
  VxFldList.reset();
  VxTxtList.reset();
  ViewList.reset();
}

// ------------------------------------------------------------------ writer families

void TMarvoQuery::SetStringGrid(TStringGrid* Value) {
  // Setting the same grid again does nothing. A null grid never returns here, so a call with null
  // picks the family anew after one of the ShowAs flags has changed.
  if (Value && Value == fStringGrid) return;
  fStringGrid = Value;
  // The flags outrank the grid, in this order: HTML, JSON, JSON for the web. A grid set while
  // ShowAsHtml is on is remembered, but the HTML writers are installed.
  if (ShowAsHtml)
    InstallFamily(TWriterFamily::Html);
  else if (ShowAsJson)
    InstallFamily(TWriterFamily::Json);
  else if (ShowAsJsonForWeb)
    InstallFamily(TWriterFamily::JsonForWeb);
  else if (Value)
    InstallFamily(TWriterFamily::Grid);
  else
    InstallFamily(TWriterFamily::Xml);
  if (Family == TWriterFamily::Grid) {
    parser->StringGrid = Value;
    CallEnterParams = EnterParams;
  }
}

// Replaces the whole set of writers. A later SetStringGrid that gets past its early return
// installs a built-in family over it.
void TMarvoQuery::SetWriters(TMarvoWriters w) {
  Writers = std::move(w);
  Family = TWriterFamily::Host;
}

// Each family binds its writers to this engine; a host's own family comes
// through SetWriters.
void TMarvoQuery::InstallFamily(TWriterFamily f) {
  // The set is built in w and assigned once at the end, so no writer of the former family is left
  // among the new ones. A new family must fill all eight entries.
  Family = f;
  TMarvoWriters w;
  switch (f) {
    case TWriterFamily::Xml:
      w.CallCreateColumns = [this] { CreateColumnsXML(); };
      w.CallPrintFirstHeading = [this] { PrintFirstHeadingXML(); };
      w.CallCopyNewValues = [this] { CopyNewValuesToXML(); };
      w.CallDisplayGrandTotal = [this] { DisplayGrandTotalXML(); };
      w.CallAddCol = [this] { AddColXML(); };
      w.CallDisplayFooter = [this](int n) { DisplayFooterXML(n); };
      w.CallDisplayHeader = [this](int n) { DisplayHeaderXML(n); };
      w.CallDispAdvLine = [this](pugi::xml_node n) { DispAdvLineXML(n); };
      break;
    case TWriterFamily::Json:
      // This family has its own writers for columns, values, the grand total and the added column;
      // first heading, header, footer and advanced lines go through the XML writers. A change to
      // those four reaches both families.
      w.CallCreateColumns = [this] { CreateColumnsJSON(); };
      w.CallPrintFirstHeading = [this] { PrintFirstHeadingXML(); };
      w.CallCopyNewValues = [this] { CopyNewValuesToJSON(); };
      w.CallDisplayGrandTotal = [this] { DisplayGrandTotalJSON(); };
      w.CallAddCol = [this] { AddColJSON(); };
      w.CallDisplayFooter = [this](int n) { DisplayFooterXML(n); };
      w.CallDisplayHeader = [this](int n) { DisplayHeaderXML(n); };
      w.CallDispAdvLine = [this](pugi::xml_node n) { DispAdvLineXML(n); };
      break;
    case TWriterFamily::JsonForWeb:
      w.CallCreateColumns = [this] { CreateColumnsJSONforWeb(); };
      w.CallPrintFirstHeading = [this] { PrintFirstHeadingJSONforWeb(); };
      w.CallCopyNewValues = [this] { CopyNewValuesToJSONforWeb(); };
      w.CallDisplayGrandTotal = [this] { DisplayGrandTotalJSONforWeb(); };
      w.CallAddCol = [this] { AddColJSONforWeb(); };
      w.CallDisplayFooter = [this](int n) { DisplayFooterJSONforWeb(n); };
      w.CallDisplayHeader = [this](int n) { DisplayHeaderJSONforWeb(n); };
      w.CallDispAdvLine = [this](pugi::xml_node n) { DispAdvLineJSONforWeb(n); };
      break;
    case TWriterFamily::Grid:
      w.CallCreateColumns = [this] { CreateColumns(); };
      w.CallPrintFirstHeading = [this] { PrintFirstHeading(); };
      w.CallCopyNewValues = [this] { CopyNewValuesToGrid(); };
      w.CallDisplayGrandTotal = [this] { DisplayGrandTotal(); };
      w.CallAddCol = [this] { AddCol(); };
      w.CallDisplayFooter = [this](int n) { DisplayFooter(n); };
      w.CallDisplayHeader = [this](int n) { DisplayHeader(n); };
      w.CallDispAdvLine = [this](pugi::xml_node n) { DispAdvLine(n); };
      break;
    case TWriterFamily::Html:
      w.CallCreateColumns = [this] { CreateColumnsHTML(); };
      w.CallPrintFirstHeading = [this] { PrintFirstHeadingHTML(); };
      w.CallCopyNewValues = [this] { CopyNewValuesToHTML(); };
      w.CallDisplayGrandTotal = [this] { DisplayGrandTotalHTML(); };
      w.CallAddCol = [this] { AddColHTML(); };
      w.CallDisplayFooter = [this](int n) { DisplayFooterHTML(n); };
      w.CallDisplayHeader = [this](int n) { DisplayHeaderHTML(n); };
      w.CallDispAdvLine = [this](pugi::xml_node n) { DispAdvLineHTML(n); };
      break;
    case TWriterFamily::Host:
      // Writers that do nothing, so that each entry can be called without a null test.
      w.CallCreateColumns = w.CallPrintFirstHeading = w.CallCopyNewValues = w.CallDisplayGrandTotal =
          w.CallAddCol = [] {};
      w.CallDisplayFooter = w.CallDisplayHeader = [](int) {};
      w.CallDispAdvLine = [](pugi::xml_node) {};
      break;
  }
  Writers = std::move(w);
}

// ------------------------------------------------------------------ loading

void TMarvoQuery::SetQueryName(const std::string& name) {
  // The name already loaded is not loaded again; Open has no such test and runs the load each
  // time.
  if (name == fQueryName) return;
  fQueryCaption = name;
  fQueryName = name;
  parser->vlx = VxProvider;
  parser->valuestock.SetQueryMode(true);
  if (TraceHeeds()) Trace(">>Reading defintion - " + name);
  OpenTables();
  LoadExprSetList();
}

// Loads even when the name is unchanged, and takes a caption of its own where SetQueryName uses
// the name. A definition already held in xml is still used rather than fetched.
void TMarvoQuery::Open(const std::string& pName, const std::string& pCaption) {
  fQueryName = pName;
  fQueryCaption = pCaption;
  parser->vlx = VxProvider;
  parser->valuestock.SetQueryMode(true);
  Trace("Reading definition " + pName + "-" + pCaption);
  OpenTables();
  LoadExprSetList();
}

// Reads XMaster, so it has to run after OpenTables has found the view properties.
void TMarvoQuery::LoadExprSetList() {
  ExprSetList.Clear();
  TStringList lines;
  lines.SetText(ChildText(XMaster, "a6"));
  for (const auto& l : lines) {
    // Blank lines are added as empty entries, so an entry's index stays equal to its line number
    // in a6, counted from 0.
    std::string t = wyv::Trim(l);
    // A line that begins with "{" is lower-cased as a whole; other lines keep their letter case.
    if (!t.empty() && t[0] == '{') t = wyv::LowerCase(t);
    ExprSetList.Add(std::move(t));
  }
}

// Loads the view in a fixed order: fetch the definition, make sure it has a "comps" node, sort the
// root's children into their lists in one pass, load the columns, then do the work that needs
// them. The lists are emptied first because the pass only appends.
void TMarvoQuery::OpenTables() {
  XSQLs.clear();
  XTotals.clear();
  XBalances.clear();
  XParams.clear();
  auto& g = gf();
  // A definition that is already there is used as it is, and the lookup and the name changes below
  // are skipped.
  if (!xml) {
    if (purpose != "list") {
      xml = VxProvider->GetStructure("iviews", fQueryName, fQueryCaption, purpose);
    } else {
      xml = tname.empty() ? VxProvider->GetStructure("lviews", fQueryName, fQueryCaption, purpose, g.username)
                          : VxProvider->GetStructure("lviews", fQueryName, fQueryCaption, purpose, g.username,
                                                     tname);
      // For a list view, a document whose root has no children means that none was found.
      if (!xml->document_element().first_child())
        throw EVlxError("Parent List View not found for the structure [" + fQueryName +
                        "]. Please check structure definition");
      // Outside the service the view takes the stored name and caption of
      // the row the load found (it may have been asked for by caption or
      // in another case). Only the per-user load of a list view records
      // them; an interactive view keeps the name it was asked by rather
      // than take one left over from an earlier load.
      if (!g.IsService) {
        fQueryName = VxProvider->GetStructName;
        fQueryCaption = VxProvider->GetStructCaption;
      }
    }
  }
  pugi::xml_node root = xml->document_element();
  cnode = root.child("comps");
  // Runs before a missing "comps" is created below, since rights can only be applied to buttons
  // the definition holds.
  if (cnode && btnaccessnode && cnode.first_child()) ApplyButtonAccess();
  if (!cnode) {
    // Added to the held document itself, so cnode is a real node from here on, even for a view
    // without buttons.
    cnode = root.append_child("comps");
    cnode.append_attribute("cat") = "comps";
    cnode.append_attribute("localnum") = "0";
  }
  eNode = root;
  hnode = pugi::xml_node();
  HLinkColColor = wyv::Trim(parser->GetVarValue("Vlx_HyperLinkColColor"));
  XMaster = pugi::xml_node();
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    xNode = c;
    std::string cat = c.attribute("cat").as_string();
    // Recognised by cat or by element name, so a hyperlinks node without a cat is found too.
    if (cat == "hyperlinks" || std::string_view(c.name()) == "hyperlinks") {
      hnode = c;
    } else if (cat == "iview") {
      XMaster = c;
      hideFirstCol = false;
      if (auto b = c.attribute("block")) block = b.as_string();
      QueryMasterName = ChildText(c, "a0");
      QueryCaption = ChildText(c, "a2");
      // Only ever raised here: a GTotal that was already true stays true when the view does not
      // ask for a grand total.
      if (IsTrue(c, "a11")) GTotal = true;
      if (IsTrue(c, "a63")) hideFirstCol = true;
      if (QueryCaption.empty()) QueryCaption = fQueryCaption;
      // Without a value of its own, the view gets 1.
      std::string a60 = ChildText(c, "a60");
      rfixedrow = a60.empty() ? 1 : WholeNumber(a60);
      rowseparator = IsTrue(c, "a10") || purpose == "list";
      std::string a51 = ChildText(c, "a51");
      // "-1" turns paging off in every setting. Otherwise DesktopPageSize decides outside the
      // service; inside it the view's number is taken, and an empty a51 leaves pagesize as it was.
      if (a51 == "-1")
        pagesize = 0;
      else if (!g.IsService)
        pagesize = DesktopPageSize(g, fQueryName, c, [this](std::string_view m) { Trace(m); });
      else if (!a51.empty())
        pagesize = WholeNumber(a51);
      rowheight = ChildText(c, "a50");
    } else if (cat == "sql" || cat == "expr") {
      XSQLs.push_back(c);
    } else if (cat == "params") {
      XParams.push_back(c);
    } else if (cat == "subtotals") {
      XTotals.push_back(c);
    }
  }
  // Everything from here on reads XMaster, so a definition without view properties ends the load
  // now.
  if (!XMaster)
    throw EVlxError("The view definition of " + fQueryName + " has no view properties");
  displayParamWin = Default_displayParamWin = IsTrue(XMaster, "a57");
  // When the parent says the values are given and this view does not show its window, they count
  // as accepted, which keeps ProcessParams from asking for them again.
  if (ParentParser && ParentParser->GetVarValue("paramgiven") == "yes" && !Default_displayParamWin)
    ParamsAccepted = true;
  if (g.MobileWSFlag) {
    // The structure must be loaded before FillColNamesMobile, which takes the name of the record
    // id column from its primary table.
    if (purpose == "list") {
      std::string a3 = ChildText(XMaster, "a3");
      sDef = std::make_unique<TStructDef>(VxProvider, a3, QueryCaption, "",
                                          VxProvider->GetStructure("tstructs", a3, "", ""));
    }
    FillColNamesMobile();
  } else {
    FillColNames();
  }
  AssignHyperlinkCols();
  DetectPivot();
  AbsCheck = XMaster.child("a41") && IsTrue(XMaster, "a41");
  // Has to wait for the columns, because it turns column names into column numbers.
  FillTotCols();
  NotInView.Clear();
  // The not-in-view file is read only for a name that is one plain file name.
  std::string nivName = g.AppName + fQueryName;
  if (!g.StartPath.empty() && !g.AppName.empty() && !fQueryName.empty() &&
      nivName.find("..") == std::string::npos && wyv::SafePathComponent(nivName) == nivName) {
    // joined as a path joins "<StartPath>/Views/<name>.niv"
    std::string niv = wyv::FolderFile(g.StartPath, "Views/");
    niv.append(nivName).append(".niv");
    struct stat st {};
    // A missing file is a normal case and leaves NotInView empty.
    if (::stat(niv.c_str(), &st) == 0) NotInView.LoadFromFile(niv);
  }
}

// Applies access marks to the buttons of the same name: "h" removes the button from "comps", "d"
// marks it with dis="yes", other values change nothing. It edits the held definition, so a removed
// button is gone for later readers of that document.
void TMarvoQuery::ApplyButtonAccess() {
  for (pugi::xml_node b = btnaccessnode.first_child(); b; b = b.next_sibling()) {
    pugi::xml_attribute a = b.attribute("a");
    if (!a) continue;
    pugi::xml_node target = cnode.child(b.name());
    if (!target) continue;
    if (std::string_view(a.as_string()) == "h")
      cnode.remove_child(target);
    else if (std::string_view(a.as_string()) == "d") {
      // The attribute is added only when absent, so setting the mark twice does not leave two
      // attributes of the same name.
      if (!target.attribute("dis")) target.append_attribute("dis");
      target.attribute("dis") = "yes";
    }
  }
}

// Rebuilds the list from XTotals instead of patching it, which is why both methods below simply
// call it after a change. Names that give no positive column number are left out.
void TMarvoQuery::FillTotCols() {
  TotCols.Clear();
  for (auto& t : XTotals) {
    int n = GetColNo(ChildText(t, "a1"));
    if (n > 0) TotCols.Add(std::to_string(n));
  }
}

void TMarvoQuery::AddtoXTotals(pugi::xml_node xnode) {
  XTotals.push_back(xnode);
  FillTotCols();
}

// Compares node identity, not content. The loop must stop after the erase, which invalidates the
// iterator.
void TMarvoQuery::DeleteFromXTotals(pugi::xml_node xnode) {
  for (auto it = XTotals.begin(); it != XTotals.end(); ++it)
    if (*it == xnode) {
      XTotals.erase(it);
      break;
    }
  FillTotCols();
}

// Each property is the first child of its name, as child(name) finds it.
class TMarvoQuery::NodeProps {
 public:
  // One pass puts the children named a0 to a99 into slots: for "a17" k starts at 1 and becomes 1 *
  // 10 + 7. LoadColData asks for dozens of properties, and each child(name) call would search the
  // children again.
  explicit NodeProps(pugi::xml_node n) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
      const char* s = c.name();
      if (s[0] != 'a' || s[1] < '0' || s[1] > '9') continue;
      int k = s[1] - '0';
      if (s[2]) {
        // Turns away "a07", "a1x" and "a123", so that only the plain spelling of a number reaches
        // its slot.
        if (s[1] == '0' || s[2] < '0' || s[2] > '9' || s[3]) continue;
        k = k * 10 + (s[2] - '0');
      }
      // A later child of the same name does not replace the first.
      if (!slot_[k]) slot_[k] = c.internal_object();
    }
  }
  // An empty slot gives a null node, whose attributes and children read as empty.
  pugi::xml_node Node(int k) const { return pugi::xml_node(slot_[k]); }
  // An absent property reads empty, as the text of no node does.
  std::string_view View(int k) const { return slot_[k] ? Node(k).text().as_string() : std::string_view(); }
  bool True(int k) const { return TrueText(View(k)); }

 private:
  // The nodes' own pointers: testing one for a property costs no call into
  // the XML library.
  pugi::xml_node_struct* slot_[100] = {};
};

// ------------------------------------------------------------------ columns

void TMarvoQuery::RegisterColumnVars(TColData& c, const std::string& name, const std::string& type) {
  // a column being loaded is appended after the ones in Cols
  size_t pos = Cols.size();
  // FillDynamicParams calls this for a column already in Cols; that one keeps its place, so its
  // entry in colvars_ is replaced and not added at the end.
  for (size_t k = 0; k < Cols.size(); ++k)
    if (Cols[k].get() == &c) pos = k;
  // The same column at the same place in the load before this one had its
  // variables registered then: each slot that still holds the variable of
  // its name is emptied in place, as registering it again would.
  const PriorColVars* prior =
      pos < priorColVars_.size() && priorColVars_[pos].name == name ? &priorColVars_[pos] : nullptr;
  // The variable <prefix><name>; its name is written out only when it is
  // registered. A prefix is in lower case: the held name matches when it
  // starts with the prefix and holds the name itself or the name in lower case.
  std::string n;
  // Returns the slot of one variable, emptied. For the column "Amt" and the prefix "tot", a held
  // "totamt" or "totAmt" is used again; anything else is registered under its written name.
  auto reg = [&](int slot, std::string_view prefix) {
    const std::size_t size = prefix.size() + name.size();
    // The earlier slot is only a hint and is checked before use: it must be in range and its name
    // must match, since the parser's variables may have changed since the last load. Names over 64
    // characters are simply registered.
    if (slot >= 0 && slot < parser->VarCount() && size <= 64) {
      const std::string_view held = parser->VarName(slot);
      if (held.size() == size && held.substr(0, prefix.size()) == prefix) {
        const std::string_view rest = held.substr(prefix.size());
        if (rest == name || std::equal(name.begin(), name.end(), rest.begin(),
                                       [](char a, char b) { return wyv::AsciiLowerChar(a) == b; })) {
          parser->SetVarValue(slot, type, "");
          return slot;
        }
      }
    }
    // n is shared by the thirteen calls below, so its buffer is reused instead of allocated for
    // each name.
    n.clear();
    n.append(prefix).append(name);
    return parser->RegisterVar(n, type, "");
  };
  ColVars v;
  c.VIndex = reg(prior ? prior->value : -1, "");
  // "group<name>", "tot<name>", "tot1<name>" ... "tot10<name>"
  v.group = reg(prior ? prior->vars.group : -1, "group");
  v.tot = reg(prior ? prior->vars.tot : -1, "tot");
  static constexpr std::string_view kLevel[] = {"tot1", "tot2", "tot3", "tot4", "tot5",
                                                "tot6", "tot7", "tot8", "tot9", "tot10"};
  for (std::size_t l = 0; l < 10; ++l) v.lvl[l] = reg(prior ? prior->vars.lvl[l] : -1, kLevel[l]);
  // colvars_ runs parallel to Cols. While a column is loading it is not in Cols yet, so the entry
  // is made here, one ahead.
  if (colvars_.size() <= pos) colvars_.resize(pos + 1);
  colvars_[pos] = v;
}

// An expression that does not compile leaves its column without one (the
// column reads empty) and says why in the trace; the view still runs.
int TMarvoQuery::PrepareOrTrace(const std::string& expr) {
  try {
    return parser->Prepare(expr);
  } catch (const std::exception& e) {
    Trace(std::string("Error in LoadColData : ") + e.what());
    LogErr(std::string("LoadColData - ") + e.what());
    // The same value LoadColData gives a column that has no expression at all.
    return -1;
  }
}

void TMarvoQuery::FillColNames() {
  ClearColumns();
  LoadColumns(nullptr);
}

void TMarvoQuery::ClearColumns() {
  ColNames.Clear();
  ColTypes.clear();
  // The names and slots of the old columns are saved here for RegisterColumnVars, so this has to
  // happen before Cols and colvars_ are cleared.
  priorColVars_.clear();
  for (size_t k = 0; k < Cols.size() && k < colvars_.size(); ++k)
    priorColVars_.push_back({Cols[k]->columnname, Cols[k]->VIndex, colvars_[k]});
  Cols.clear();
  colvars_.clear();
  // Pointed into a record of Cols, which has just been destroyed.
  ColData = nullptr;
  totColWidth = 0;
  QColNo = 0;
}

// Loads every column element, or only those named in `only` (and
// "recordid"), numbering the loaded ones from 1.
void TMarvoQuery::LoadColumns(const TStringList* only) {
  for (pugi::xml_node c = eNode.first_child(); c; c = c.next_sibling()) {
    const std::string_view cat = c.attribute("cat").as_string();
    if (cat != "querycol" && cat != "column") continue;
    // The views handed out by props point into the document's text, so this element must not be
    // changed while the column is being read.
    const NodeProps props(c);
    std::string lname = wyv::LowerCase(props.View(2));
    if (only && only->IndexOf(lname) < 0 && lname != "recordid") continue;
    XCol = c;
    // Counts loaded columns only, so column n is Cols[n - 1] even when others were passed over.
    ++QColNo;
    ColNames.Add(std::move(lname));
    const std::string_view a4 = props.View(4);
    // One character for each column, a blank when it has no type, so that positions in ColTypes
    // match those in ColNames.
    ColTypes += a4.empty() ? ' ' : wyv::AsciiUpperChar(a4[0]);
    LoadColData(cat, props);
  }
}

// Collects the names that follow a colon, each running to the next blank or the end of the text:
// "a = :x and b = :yy" gives "x" and "yy". Repeated names are kept.
TStringList TMarvoQuery::ExtractColonNames(std::string_view text) {
  TStringList out;
  std::string t(text);
  for (;;) {
    std::size_t p = t.find(':');
    if (p == std::string::npos) break;
    t = t.substr(p + 1);
    std::size_t b = t.find(' ');
    out.Add(wyv::Trim(b == std::string::npos ? std::string_view(t) : std::string_view(t).substr(0, b + 1)));
  }
  return out;
}

void TMarvoQuery::FillColNamesMobile() {
  ClearColumns();
  // Without both lists, or with an empty field list, the restriction is off and every column is
  // loaded.
  bool restrict = VxTxtList && VxFldList && !VxFldList->Empty();
  if (restrict) {
    // A copy, so the names added below do not show up in VxFldList, which the tests below still
    // compare against.
    ViewList = std::make_unique<TStringList>(*VxFldList);
    VxTxtList = std::make_unique<TStringList>(ExtractColonNames(VxTextList));
    if (purpose == "list" && sDef) {
      // The record id column is the primary table plus "id": "orders" gives "ordersid". It is
      // added so that rows of a list view keep their key even when the field list leaves it out.
      std::string idf = sDef->PrimaryTable + "id";
      if (VxFldList->IndexOf(idf) < 0) ViewList->Add(idf);
    }
    if (VxFldList->IndexOf("app_desc") < 0) ViewList->Add("app_desc");
    for (const auto& n : *VxTxtList)
      if (VxFldList->IndexOf(n) < 0) ViewList->Add(n);
  }
  LoadColumns(restrict ? ViewList.get() : nullptr);
}

// Reads the element in XCol, so the caller has to set XCol and the column number QColNo first.
void TMarvoQuery::LoadColData(const std::string& ColType) { LoadColData(ColType, NodeProps(XCol)); }

// Fills one column record, registers its variables, prepares its expressions and appends it to
// Cols at the very end. RegisterColumnVars depends on that late append to work out the new
// column's place.
void TMarvoQuery::LoadColData(std::string_view ColType, const NodeProps& p) {
  auto& g = gf();
  // A new column: its texts are empty, and each read is appended to its own.
  auto rec = std::make_unique<TColData>();
  TColData& c = *rec;
  c.HlinkColNo = -1;
  c.pvcolno = -1;
  c.calculatetime.clear();
  c.columnname.append(p.View(2));
  // Also raises the engine's calculatetime, which stays on for the columns loaded after this one
  // and changes how their expressions are treated below.
  if (wyv::StartsText("vxtime_", c.columnname)) {
    c.calculatetime = "t";
    calculatetime = true;
  }
  if (ColType == "querycol") c.QuerySQLName.append(p.View(1));
  const std::string_view a4 = p.View(4);
  if (!a4.empty()) c.datatype.push_back(wyv::AsciiLowerChar(a4[0]));
  // The element's own attributes in one pass, the first of each name as
  // attribute(name) finds it.
  pugi::xml_attribute ctype, encrypted, freezecol, negativenorep, customdecimal;
  for (pugi::xml_attribute a = XCol.first_attribute(); a; a = a.next_attribute()) {
    const std::string_view n = a.name();
    pugi::xml_attribute* slot = n == "ctype"           ? &ctype
                                : n == "encrypted"     ? &encrypted
                                : n == "freezecol"     ? &freezecol
                                : n == "negativenorep" ? &negativenorep
                                : n == "customdecimal" ? &customdecimal
                                                       : nullptr;
    if (slot && !*slot) *slot = a;
  }
  c.ctype.append(ctype.as_string());
  c.encrypted = std::string_view(encrypted.as_string()) == "T";
  c.freezecol = std::string_view(freezecol.as_string()) == "T";
  if (negativenorep && *negativenorep.as_string()) c.negativerep = negativenorep.as_string();
  // Done before either expression is prepared, so the column's variables already exist by then. A
  // column without a type is registered as "c", while its datatype stays empty.
  RegisterColumnVars(c, c.columnname, c.datatype.empty() ? kCharType : c.datatype);
  const std::string_view a18 = p.View(18);
  c.displayexprn = -1;
  if (!wyv::TrimView(a18).empty()) {
    c.DisplayExpr.append(a18);
    c.displayexprn = PrepareOrTrace(c.DisplayExpr);
  }
  c.width = wyv::StrToInt(p.View(17));
  c.columnno = QColNo;
  const std::string_view a6 = p.View(6);
  c.exprid = -1;
  if (!wyv::TrimView(a6).empty()) {
    c.Expr.append(a6);
    // Applies only once a "vxtime_" column has been met, this one included, so the order of the
    // columns matters. The expression is kept in Expr but not prepared, and gets the fixed id
    // 99999 instead of one from the parser.
    if (calculatetime && wyv::FindNoCase(a6, "vxtime_") != std::string_view::npos)
      c.exprid = 99999;
    else
      c.exprid = PrepareOrTrace(c.Expr);
  }
  c.decimals = wyv::StrToInt(p.View(5));
  // The session's number of decimals replaces the column's own when the column allows it: a5 = 2
  // with vxdecimal = 3 gives 3. The value -1 means that none is set.
  if (std::string_view(customdecimal.as_string()) == "T" && g.vxdecimal != -1) c.decimals = g.vxdecimal;
  c.RunningTotal = p.True(7);
  c.ComputePost = p.True(19);
  c.ZeroOff = p.True(16);
  c.SetFactor = p.True(11);
  c.norepeat = p.True(13);
  c.hidden = p.True(21);
  c.displaytotal = p.True(8);
  c.applycomma = p.True(10);
  c.QIndex = -1;
  c.alignment.append(p.View(14));
  c.click.append(p.View(54));
  c.dblclick.append(p.View(55));
  // caption: the language dataset first, when the session has one
  c.langcaption.append(p.View(3));
  c.ColumnHeading.clear();
  // The dataset is asked only when a character set is configured. List views look their captions
  // up with "lbl" in front, so "amount" is searched as "lblamount"; without a match the caption
  // from a3 is used.
  if (!wyv::TrimView(g.AppFontCharSet).empty() && fontCDS) {
    c.ColumnHeading = TGeneralFunctions::setColHeadings(
        purpose == "list" ? "lbl" + c.columnname : c.columnname, &CaptionRows());
  }
  if (c.ColumnHeading.empty()) c.ColumnHeading = c.langcaption;
  // font "[name,size,colour,,bold,italic,underline,strike]"
  const std::string_view a9 = p.View(9);
  c.fontbold = c.fontitalic = c.fontunderline = c.fontstrike = false;
  if (wyv::TrimView(a9).empty()) {
    c.fontsize = 8;
  } else {
    std::string s(a9);
    // A leading "~" keeps the whole text in font and is then removed, so that the parts are split
    // in the same way with or without it.
    if (s[0] == '~') {
      c.font = s;
      s.erase(0, 1);
    }
    auto field = [&](int n) { return TGeneralFunctions::GetNthString(s, n); };
    std::string f1 = field(1);
    // The brackets stay on the outer parts after the split:
    // "[Arial,10,red,,true,false,false,true]" has "[Arial" as part 1 and "true]" as part 8, so one
    // character is cut from the front here and one from the end of part 8 below.
    c.fontname = f1.empty() ? f1 : f1.substr(1);
    c.fontcolor = field(3);
    c.fontbold = wyv::LowerCase(field(5)) == "true";
    c.fontitalic = wyv::LowerCase(field(6)) == "true";
    c.fontunderline = wyv::LowerCase(field(7)) == "true";
    std::string f8 = field(8);
    if (!f8.empty()) f8.pop_back();
    c.fontstrike = wyv::LowerCase(f8) == "true";
    std::string f2 = field(2);
    c.fontsize = f2.empty() ? 0 : WholeNumber(f2);
    // A missing size and a size of 0 both become 8, the size of a column without a font.
    if (c.fontsize == 0) c.fontsize = 8;
  }
  c.colour.append(p.View(12));
  c.tablename.append(p.View(58));
  c.searchname.append(p.View(59));
  // The element as written, tags and all.
  c.colseperator = wyv::FindNoCase(wyv::XmlNodeText(p.Node(15)), "true") != std::string_view::npos;
  const std::string_view a61 = p.View(61);
  c.groupno = a61.empty() ? 0 : wyv::StrToInt(a61);
  // Only raised here: one column with a group number is enough to give the view a group header.
  if (c.groupno > 0) bGroupHeader = true;
  c.groupheading.append(p.View(62));
  // totColWidth is the width of the visible columns, so hidden ones add nothing.
  if (!c.hidden) totColWidth += c.width;
  // The same property as dblclick above; a change to a55 reaches both.
  c.actname.append(p.View(55));
  if (pugi::xml_node m = p.Node(69)) {
    c.masking = m.attribute("masking").as_string();
    // The details are read only for a mask in use; with "No Mask" they stay empty even if the
    // definition gives them.
    if (!c.masking.empty() && c.masking != "No Mask") {
      c.maskroles = m.attribute("maskroles").as_string();
      c.maskchar = m.attribute("maskchar").as_string();
      c.firstcharmask = m.attribute("firstcharmask").as_string();
      c.lastcharmask = m.attribute("lastcharmask").as_string();
    }
  }
  pugi::xml_node a22 = p.Node(22);
  // Counts only when a22 holds an element. One with nothing but text or comments leaves cellFont
  // null, as if it were absent.
  c.cellFont = a22 && a22.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; })
                   ? a22
                   : pugi::xml_node();
  c.hlinknode = pugi::xml_node();
  // The flag can only be cleared here, so a single column that fails the test turns it off for the
  // whole view. The test reads XTotals and XSQLs, which is why OpenTables collects them before it
  // loads the columns.
  if (g.IsService && bPerfData && purpose != "list") {
    bool ok = ColType == "querycol" && !c.cellFont && c.displayexprn < 0 && !GTotal && !c.RunningTotal &&
              pivot < 0 && c.exprid < 0 && XTotals.empty() && XSQLs.size() <= 1 &&
              (c.font.empty() || c.font[0] != '~') && !XCol.attribute("org_datatype") &&
              g.Applanguage.empty() && !g.multilingual && !g.MobileWSFlag;
    if (!ok) bPerfData = false;
  }
  // The address stays right after the next line, since moving the unique_ptr does not move the
  // record.
  ColData = rec.get();
  Cols.push_back(std::move(rec));
}

// Changes loaded columns from two variables, so both the columns and the variables must be there
// before the call. It can hide a column but never shows a hidden one again.
void TMarvoQuery::ProcessDisplayColumns() {
  Trace("ProcessDisplayColumns starts...");
  TStringList hidden, captions;
  std::string h = parser->GetVarValue("vxhiddencolumn");
  if (!h.empty()) {
    Trace("vxhiddencolumn : " + h);
    for (auto part : wyv::SplitFields(h, ",")) hidden.Add(wyv::Trim(part));
  }
  std::string dc = parser->GetVarValue("vlxdynamiccaption");
  if (!dc.empty()) {
    Trace("vlxdynamiccaption : " + dc);
    // Turns each pair into name=value form for the lookups below: "qty|Quantity,amt|Amount"
    // becomes "qty=Quantity" and "amt=Amount".
    for (char& ch : dc)
      if (ch == '|') ch = '=';
    for (auto part : wyv::SplitFields(dc, ",")) captions.Add(wyv::Trim(part));
  }
  for (auto& c : Cols) {
    if (hidden.IndexOf(c->columnname) >= 0) c->hidden = true;
    int k = captions.IndexOfName(c->columnname);
    if (k >= 0) c->ColumnHeading = captions.ValueFromIndex(k);
  }
  Trace("ProcessDisplayColumns ends.");
}

// ------------------------------------------------------------------ parameters

void TMarvoQuery::RegisterDefaultParams() {
  // Defaults must not overwrite values the host has already placed.
  if (ParamsGiven) return;
  for (auto& p : XParams) {
    std::string name = ChildText(p, "a0");
    std::string a4 = ChildText(p, "a4");
    std::string type = a4.empty() ? "C" : std::string(1, a4[0]);
    // System variables are left alone, so a view parameter with such a name cannot replace one.
    if (name.empty() || TGeneralFunctions::IsSysVar(name)) continue;
    // The host's callback is asked first, then the default in the definition. The variable is
    // registered even when both are empty, so it exists when an expression names it.
    std::string v = GetParamValue ? GetParamValue(name, type) : std::string();
    if (v.empty()) v = GetParamValues(name);
    parser->RegisterVar(name, type, v);
  }
}

// Finds the parameter by its element name, in any letter case, and not by its a0 text. As a side
// effect it sets pnode and xNode back to the root.
std::string TMarvoQuery::GetParamValues(const std::string& paramname) {
  pnode = xNode = eNode;
  std::string lname = wyv::LowerCase(paramname);
  for (pugi::xml_node c = eNode.first_child(); c; c = c.next_sibling())
    if (std::string_view(c.attribute("cat").as_string()) == "params" && wyv::LowerCase(c.name()) == lname)
      return ChildText(c, "a56");
  return {};
}

// The service's hosts place the values themselves (ParamsGiven); this is the
// road of a host without a parameter window: defaults, value SQLs and checks.
std::string TMarvoQuery::ProcessParams() {
  // When the window is to be shown, EnterParams takes over and no values are worked out here. An
  // empty answer from this method means that no check has objected.
  if (displayParamWin && !XParams.empty() && !build) {
    if (EnterParams) EnterParams();
    return {};
  }
  if (!displayParamWin && !ParamsGiven && !XParams.empty() && !build && !ParamsAccepted && EnterParams) {
    // Tells the callback that the window stays hidden; the flag is true only while the call runs.
    ProcessParamForHiddenWin = true;
    EnterParams();
    ProcessParamForHiddenWin = false;
    return {};
  }
  // Without a readable file of saved values the method goes on and works them out as usual.
  if (PaginationParamsGiven && LoadSavedParams()) return {};
  Trace("Processing Params");
  std::string answer;
  auto ds = VxProvider->dbm->GetXDS();
  ds->buffered(true);
  // Registered before the loop, so that the lookups and expressions below can already see these
  // values.
  if (paramvalues)
    for (pugi::xml_node c = paramvalues.first_child(); c; c = c.next_sibling()) {
      std::string dt = c.attribute("datatype").as_string();
      parser->RegisterVar(c.attribute("param").as_string(),
                          dt.empty() ? "c" : std::string(1, wyv::AsciiLowerChar(dt[0])), c.attribute("value").as_string());
    }
  for (auto& p : XParams) {
    XParam = p;
    std::string name = ChildText(p, "a0");
    // When there is a parent parser only its value counts, even if it is empty.
    std::string v = ParentParser ? ParentParser->GetVarValue(name) : parser->GetVarValue(name);
    if (v == "null") v.clear();
    std::string a6 = ChildText(p, "a6");
    // Later sources replace earlier ones: the value found above, then the a6 expression, then the
    // a11 query.
    if (!wyv::TrimView(a6).empty()) {
      parser->Evaluate(a6);
      v = parser->Value;
    }
    std::string sql = wyv::Trim(ChildText(p, "a11"));
    if (!sql.empty()) {
      // One dataset serves all the parameters, so the result of the one before must be closed
      // before the text changes.
      ds->close();
      if (wyv::LowerCase(sql).find("{dynamicfilter") != std::string::npos) sql = ReplaceDynamicFilter(sql);
      ds->CDS.CommandText = sql;
      const TStringList& names = ds->GetParamNames();
      // names refers to a list inside ds, so a copy is walked while the loop works on ds.
      std::vector<std::string> ns(names.begin(), names.end());
      for (int k = 0; k < static_cast<int>(ns.size()); ++k) {
        std::string pv = parser->GetVarValue(ns[static_cast<size_t>(k)]);
        // LastVarType belongs to the GetVarValue call just above; another lookup between the two
        // lines would give the wrong type.
        ds->AssignParam(k, pv, parser->LastVarType.empty() ? "c" : parser->LastVarType);
      }
      ds->open();
      // The query's value is the first field of its first row, and only for a parameter whose a13
      // is "accept". In the other cases v becomes empty, even if a6 had given one.
      v = (!ds->eof() && wyv::LowerCase(ChildText(p, "a13")) == "accept" && !ds->Fields().empty())
              ? ds->CDS.FieldByName(ds->Fields()[0].FieldName).AsString()
              : std::string();
    }
    std::string a10 = ChildText(p, "a10");
    if (!wyv::TrimView(a10).empty()) {
      parser->Evaluate(a10);
      // "t" in either letter case means the check has passed; any other result is the message. If
      // several checks object, the last message is the one returned.
      if (wyv::LowerCase(parser->Value) != "t") answer = parser->Value;
    }
    std::string a4 = ChildText(p, "a4");
    std::string type = a4.empty() ? "C" : std::string(1, a4[0]);
    Trace(name + "[" + type + "]=" + v);
    parser->RegisterVar(name, type, v);
  }
  return answer;
}

// Returns false when there is nothing to read, which sends ProcessParams on to its own
// calculation. The file is <StartPath>/Params/<app>/<user>/<view>.xml.
bool TMarvoQuery::LoadSavedParams() {
  auto& g = gf();
  if (g.StartPath.empty() || g.AppName.empty() || g.username.empty() || fQueryName.empty()) return false;
  std::filesystem::path f;
  // A part that cannot be turned into a path counts as no saved values and does not end the run.
  try {
    f = std::filesystem::path(g.StartPath) / "Params" / wyv::SafePathComponent(g.AppName) /
        wyv::SafePathComponent(g.username) / (wyv::SafePathComponent(fQueryName) + ".xml");
  } catch (const std::exception&) {
    return false;
  }
  std::error_code ec;
  if (!std::filesystem::exists(f, ec)) return false;
  pugi::xml_document d;
  if (!d.load_file(f.c_str())) return false;
  for (pugi::xml_node c = d.document_element().first_child(); c; c = c.next_sibling()) {
    if (auto st = c.attribute("seltable")) {
      g.selectTable = st.as_string();
    } else if (auto pa = c.attribute("param")) {
      std::string dt = c.attribute("datatype").as_string();
      std::string type = dt.empty() ? "c" : std::string(1, wyv::AsciiLowerChar(dt[0]));
      parser->RegisterVar(pa.as_string(), type, c.attribute("value").as_string());
      // The parent gets the values as well, because FillDynamicParams and ProcessParams ask it
      // before this engine's own parser.
      if (ParentParser) ParentParser->RegisterVar(pa.as_string(), type, c.attribute("value").as_string());
    }
  }
  return true;
}

void TMarvoQuery::GetMultiSelectParamTableForDrillDownIviews() {
  Trace("GetMultiSelectParamTableForDrillDownIviews");
  auto& g = gf();
  for (auto& p : XParams) {
    // displayParamWin does not change in the loop, so with the window shown no table is added at
    // all.
    if (displayParamWin) break;
    if (wyv::LowerCase(ChildText(p, "a13")) != "multi select") continue;
    // The parameter "city" in session 12 gives "cityselection12".
    std::string t = ChildText(p, "a0") + "selection" + std::to_string(g.SesCount);
    // The name is going into a list of tables, so it must be a plain SQL name and the table must
    // exist.
    if (!wyv::IsPlainSqlName(t) || !VxProvider->TableFound(t)) continue;
    g.selectTable += g.selectTable.empty() ? t : "," + t;
  }
  Trace("Multi Select Table Names : " + g.selectTable);
}

void TMarvoQuery::SetChangedParamValue() {
  // Reset before the query runs again, so the group totals of the previous values are not carried
  // into the new result.
  ResetGroupTotals();
  ExecuteQuery();
}

void TMarvoQuery::AddDefProps(const std::string& section, pugi::xml_node tnode) {
  if (!tnode) return;
  // The blank definition is fetched on first use and kept for later calls. Without a source for
  // it, the node is left as it is.
  if (!dxml) {
    if (!BlankViewDefinition) return;
    dxml = BlankViewDefinition();
    if (!dxml) return;
  }
  pugi::xml_node props = dxml->document_element().child(section.c_str());
  if (!props) return;
  for (pugi::xml_node prop : props.children()) {
    if (prop.type() != pugi::node_element) continue;
    // Copies name and text but no attributes. Defaults go behind the children already there, so
    // child(name) still finds the node's own property first.
    tnode.append_child(prop.name()).text().set(prop.text().get());
  }
}

// QueryList is searched first and wins when both lists hold the name. The pointer belongs to the
// list and must not be kept once that list is cleared.
TXDS* TMarvoQuery::FindQueryByName(std::string_view name) {
  for (auto& q : QueryList)
    if (q->Name == name) return q.get();
  for (auto& q : PQueryList)
    if (q->Name == name) return q.get();
  return nullptr;
}

void TMarvoQuery::AssignParamValues() {
  Trace("Assigning values to IView parameters");
  auto& g = gf();
  for (auto& n : XSQLs) {
    TXDS* ds = FindQueryByName(wyv::Trim(n.name()));
    if (!ds) continue;
    // Must run before the parameter names are read, because it can change the SQL text they come
    // from.
    FillDynamicParams(*ds);
    const TStringList& names = ds->GetParamNames();
    std::vector<std::string> ns(names.begin(), names.end());
    for (int k = 0; k < static_cast<int>(ns.size()); ++k) {
      std::string pname = wyv::Trim(ns[static_cast<size_t>(k)]);
      std::string v, t;
      // Taken from the session and not from the parser, so a variable of the same name cannot
      // stand in for the user.
      if (wyv::SameText(pname, "username")) {
        v = g.username;
        t = "c";
      } else {
        v = parser->GetVarValue(pname);
        t = parser->LastVarType.empty() ? "c" : parser->LastVarType;
      }
      if (TraceHeeds()) Trace(pname + "(" + t + ")=" + wyv::MaskValue(pname, v));
      ds->AssignParam(k, v, t);
    }
  }
}

// Replaces each "{name}" in the SQL with the value of that variable and, unless build is set,
// renames the columns that carry the placeholder as their name.
void TMarvoQuery::FillDynamicParams(TXDS& ds) {
  std::string& text = ds.buffered() ? ds.CDS.CommandText : const_cast<std::string&>(ds.SqlText());
  if (text.find('{') == std::string::npos) return;
  Trace("Filling dynamic params");
  Trace(text);
  // The work is done on a copy that is written back at the end, so the dataset keeps its old text
  // when an exception is raised half-way.
  std::string out = text;
  for (std::size_t from = 0;;) {
    std::size_t a = out.find('{', from);
    if (a == std::string::npos) break;
    std::size_t b = out.find('}', from);
    if (b == std::string::npos) throw EXDSError("Invalid SQL");
    if (b < a) break;
    std::string name = wyv::LowerCase(wyv::Trim(std::string_view(out).substr(a + 1, b - a - 1)));
    if (name.empty()) break;
    std::string value, type;
    // The parent's value comes first. One that only this parser knows is copied to the parent, so
    // that the parent finds it on the next lookup.
    if (ParentParser) {
      value = ParentParser->GetVarValue(name);
      type = ParentParser->LastVarType;
      if (value.empty()) {
        value = parser->GetVarValue(name);
        type = parser->LastVarType;
        if (!value.empty()) {
          // The copy keeps the mark of a value that came from the request.
          const int i = parser->VarIndex(name);
          const std::string t = type.empty() ? "c" : type;
          if (i >= 0 && parser->RequestVar(i))
            ParentParser->RegisterRequestVar(name, t, value);
          else
            ParentParser->RegisterVar(name, t, value);
        }
      }
    } else {
      value = parser->GetVarValue(name);
      type = parser->LastVarType;
    }
    // The value becomes part of the SQL text and is not bound as a parameter, so it has to be a
    // plain SQL name. The one exception is a "viewfilter" equal to the stored filter, which goes
    // in as it is.
    const bool stored = name == "viewfilter" && StoredViewFilter && value == *StoredViewFilter;
    if (!stored && !wyv::IsPlainSqlName(value)) throw EXDSError("Invalid SQL");
    out.replace(a, b - a + 1, value);
    // Goes on behind the inserted value, so braces within it are not expanded again. In "select
    // {col} from t" with "amt", a is 7, five characters are replaced and the search resumes at 10.
    from = a + value.size();
    if (!build) {
      std::string col = value;
      // The column takes the bare name: "t.amt" goes into the SQL as it is, but the column is
      // called "amt".
      if (auto dot = col.find('.'); dot != std::string::npos) col.erase(0, dot + 1);
      int k = ColNames.IndexOf(name);
      if (k >= 0) ColNames[k] = col;
      for (auto& c : Cols)
        if (c->columnname == name) {
          Trace("Param Name1 : " + name);
          Trace("Param Type1 : " + type);
          Trace("Param Value1 : " + col);
          c->columnname = col;
          parser->RegisterVar(name, "c", col);
          // The new name needs its own set of group and total variables; the column keeps its
          // place, so its entry in colvars_ is replaced.
          RegisterColumnVars(*c, col, c->datatype.empty() ? "c" : c->datatype);
          // A heading of its own is kept; only an empty one, or one that still shows the
          // placeholder's name, is changed.
          if (c->ColumnHeading.empty() || c->ColumnHeading == name) c->ColumnHeading = col;
        }
    }
  }
  if (ds.buffered())
    ds.CDS.CommandText = out;
  else
    ds.SqlText(out);
}

// Despite its name it puts nothing in: "where x = 1 {dynamicfilter a}" becomes "where x = 1 ".
// Each turn removes one placeholder, so the loop comes to an end, and one without a closing brace
// raises an error.
std::string TMarvoQuery::ReplaceDynamicFilter(const std::string& sql) {
  std::string s = sql;
  for (;;) {
    std::size_t m = wyv::LowerCase(s).find("{dynamicfilter");
    if (m == std::string::npos) break;
    std::size_t e = s.find('}', m);
    if (e == std::string::npos) throw EXDSError("Invalid SQL");
    s.erase(m, e - m + 1);
  }
  return s;
}
