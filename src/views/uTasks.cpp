/*
 * Supplies fixed lists of task and event names, finds shortcut letters for tasks, and builds the
 * entries of a task popup from a definition document. The popup starts from the run-time lists of
 * VorlixTaskList, adds the document's own actions and drops names already present among its
 * default tasks or buttons. For each remaining name it settles in turn whether the entry is
 * enabled, its shortcut and its caption. The methods that fill string lists append to them, except
 * FillActionEvents, which first clears the list when it knows the type.
 */
#include "views/uTasks.h"

#include <utility>

#include "common/uVlxText.h"

namespace {

// A leading underscore is a mark, not part of the name: tasksPopup strips it for the caption and
// disables the marked entries of a view when associate is empty.
const char* const kIviewRun[] = {"_Delete", "Find", "_New", "Print", "Preview", "Params", "_Preview Form",
                                 "_Print Form", "_PDF", "_Regenerate Packets", "Save As", "To XL",
                                 "View Attachment"};
// Here the mark makes tasksPopup test the entry against the access letters. A new entry that
// depends on a letter needs the underscore, or that test is skipped.
const char* const kTStructRun[] = {"_Attach", "New", "Remove", "_Print", "_Preview", "_PDF",
                                   "_Regenerate Packets", "Save", "Search", "_View History"};
const char* const kIview[] = {"Attach", "Cancel Transaction", "Close Window", "Import Into Grid", "CSV Import",
                              "DBF Import", "Delete Transaction", "EMail", "Excel Import", "Load Transaction",
                              "New", "Open TStruct", "Open Iview", "Page Load", "Page Open", "Preview Form",
                              "Print Form", "PDF", "Post", "Refresh", "Regenerate Packets", "Save",
                              "Select Row", "Show Message", "To XL", "User Defined Task", "XCall",
                              "XML Export", "XML Import", "View Attachment"};
const char* const kTStructWeb[] = {"Set Value", "Field Access", "User Defined Task"};
const char* const kTStruct[] = {"Attach", "Cancel Transaction", "Close Window", "Clear Form", "Import Into Grid",
                                "CSV Import", "DBF Import", "Delete Transaction", "EMail", "Excel Import",
                                "Field Access", "Fill", "Load Transaction", "New", "Open TStruct", "Open Iview",
                                "Page Load", "Page Open", "Preview Form", "Print Form", "PDF",
                                "Regenerate Packets", "Remote Save", "Remote Del", "Remote Load",
                                "Remote ExecSql", "Save", "Save As", "Set Value", "Show Message",
                                "User Defined Task", "XCall", "XML Export", "XML Import", "View Attachment"};

const char* const kDesignIview[] = {"", "tasks", "new", "delete", "find", "print", "preview", "dosprint",
                                    "params", "select row", "search", "tbmarking", "to xl", "view", "first",
                                    "prev", "next", "last", "printersetting", "regenerate packets"};
const char* const kDesignTStruct[] = {"", "new", "save", "search", "remove", "regenerate packets", "tasks",
                                      "view history"};
const char* const kDesignTStructBtn[] = {"", "new", "save", "search", "remove", "print", "preview", "attach",
                                         "pdf", "goprior", "gonext", "gofirst", "golast", "view history",
                                         "clear form", "regenerate packets", "tasks"};
const char* const kViewEvents[] = {"", "Current Row", "Each Selected Rows", "All Selected Rows", "All Rows"};
const char* const kTStructEvents[] = {
    "", "Before save transaction", "After save transaction", "Before delete transaction",
    "After delete transaction", "Before cancel transaction", "After cancel transaction", "On post genmap",
    "On Row Enter", "On Row Exit", "On Delete row", "On Form Load", "On Data Load", "On Frame Enter",
    "On Frame Exit", "On Field Enter", "On Field Exit", "On Field Change", "On Click", "On ClearForm",
    "On Approve", "On Every Approve", "On Return", "On Reject"};
const char* const kTStructWebEvents[] = {"", "On Form Load", "On Data Load", "On Field Enter", "On Field Exit",
                                         "On Click"};

// Taking the array by reference lets N be deduced, so a table can grow without a separate count to
// maintain.
template <std::size_t N>
void AddAll(TStringList& l, const char* const (&names)[N]) {
  for (const char* n : names) l.Add(n);
}

// Brings a task name to the form of the shortcut tables: "_View History" becomes "view history".
// One underscore at most is removed.
std::string Key(std::string_view task) {
  std::string t = wyv::LowerCase(task);
  if (!t.empty() && t[0] == '_') t.erase(0, 1);
  return t;
}

// The comparison is exact after Key, so table entries must be lower case and carry no leading
// underscore. A task that is not in the table yields an empty string, meaning no shortcut.
std::string Lookup(std::string_view task, const std::pair<const char*, const char*>* table, std::size_t n) {
  const std::string t = Key(task);
  for (std::size_t i = 0; i < n; ++i)
    if (t == table[i].first) return table[i].second;
  return {};
}

bool Has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

void TTasks::VorlixTaskList(TStringList& slist, std::string_view stype) {
  // The reference keeps the array type; passed by value, the table would decay to a pointer and
  // the range loop would not compile.
  auto add = [&](auto& names) {
    for (const char* n : names) slist.Add(n);
  };
  if (stype == "iview") return add(kIview);
  if (stype == "iviewrun") return add(kIviewRun);
  if (stype == "tstructrun") return add(kTStructRun);
  if (stype == "tstructweb") return add(kTStructWeb);
  if (stype == "tstruct") return add(kTStruct);
  // Any other stype gets the full tstruct list with five view tasks woven in, each placed right
  // after a fixed neighbour, such as "Refresh" after "Page Open". Renaming one of those neighbours
  // in kTStruct would silently drop the task that follows it.
  for (const char* n : kTStruct) {
    slist.Add(n);
    std::string_view s = n;
    if (s == "Page Open") slist.Add("Refresh");
    if (s == "PDF") slist.Add("Post");
    if (s == "Set Value") slist.Add("Select Row");
    if (s == "Show Message") {
      slist.Add("Post From Sql Result");
      slist.Add("To XL");
    }
  }
}

void TTasks::DefualtIviewTasks(TStringList& tasks) { AddAll(tasks, kDesignIview); }

void TTasks::DefaultTStructTasks(TStringList& tasks) { AddAll(tasks, kDesignTStruct); }

void TTasks::DefaultTStructBtnTasks(TStringList& tasks) { AddAll(tasks, kDesignTStructBtn); }

// Clearing happens inside each branch, so an unknown StructType leaves the caller's list as it
// was.
void TTasks::FillActionEvents(TStringList& cbEvent, std::string_view StructType) {
  if (StructType == "view" || StructType == "iview") {
    cbEvent.Clear();
    AddAll(cbEvent, kViewEvents);
  } else if (StructType == "tstruct") {
    cbEvent.Clear();
    AddAll(cbEvent, kTStructEvents);
  } else if (StructType == "tstructweb") {
    cbEvent.Clear();
    AddAll(cbEvent, kTStructWebEvents);
  }
}

void TTasks::RunTimeTasks(TStringList&, std::string_view) {}

void TTasks::saveroworder(pugi::xml_node) {}

std::string TTasks::shortcutkey(std::string_view task) {
  static const std::pair<const char*, const char*> t[] = {
      {"attach", "H"}, {"customize", "Z"}, {"cancel", "L"}, {"delete", "D"}, {"email", "E"},
      {"find", "F"}, {"new", "N"}, {"print", "P"}, {"preview", "W"}, {"params", "M"},
      {"preview form", "I"}, {"print form", "T"}, {"post", "O"}, {"refresh", "R"}, {"save as", "A"},
      {"to xl", "X"}, {"view attachment", "B"}, {"pdf", "R"}};
  return Lookup(task, t, std::size(t));
}

// Kept apart from shortcutkey because the names differ: D belongs to "remove" and F to "search"
// here, to "delete" and "find" there.
std::string TTasks::TStructShortCutKey(std::string_view task) {
  static const std::pair<const char*, const char*> t[] = {
      {"attach", "H"}, {"remove", "D"}, {"email", "E"}, {"search", "F"}, {"new", "N"}, {"save", "S"},
      {"print", "P"}, {"preview", "W"}, {"save as", "A"}, {"view history", "Y"}, {"pdf", "R"}};
  return Lookup(task, t, std::size(t));
}

std::string TTasks::GetAccessLetters(pugi::xml_node root) {
  std::string out;
  const std::pair<const char*, char> pairs[] = {{"pform", 'P'}, {"attach", 'A'}, {"track", 'T'}, {"regen", 'R'}};
  for (const auto& [attr, letter] : pairs) {
    // A missing attribute reads as empty and grants its letter, just as "t" does; other values
    // withhold it. With pform="f", attach="t" and the other two absent, the result is "ATR".
    std::string_view v = root.attribute(attr).value();
    if (v.empty() || v == "t") out += letter;
  }
  return out;
}

void TTasks::tasksPopup(std::vector<TTaskItem>& tasks, const pugi::xml_document& xml, std::string_view wType,
                        const std::string& associate, const TStringList* acsList) const {
  // A list that already has entries is kept, so a caller must empty it to have the popup rebuilt.
  if (!tasks.empty()) return;
  pugi::xml_node root = xml.document_element();
  TStringList list;
  bool params = false;
  std::string letters;
  const bool view = wType == "iview" || wType == "lview";
  if (view) {
    VorlixTaskList(list, "iviewrun");
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling())
      if (std::string_view(c.attribute("cat").value()) == "params") params = true;
    // For lview the letters come from the document's root attributes; for tstruct the caller
    // passes them in associate.
    if (wType == "lview") letters = GetAccessLetters(root);
  } else if (wType == "tstruct") {
    VorlixTaskList(list, "tstructrun");
    letters = associate;
  }
  for (pugi::xml_node a = root.child("actions").first_child(); a; a = a.next_sibling())
    if (a.type() == pugi::node_element && !wyv::SameText(a.name(), "formcontrol")) list.Add(a.name());
  std::string hidden = root.child("dtasks").text().get();
  for (pugi::xml_node c = root.child("comps").first_child(); c; c = c.next_sibling())
    if (Has(c.name(), "btn")) hidden += std::string(c.attribute("hint").value()) + ",";
  // The outer commas make the later search match whole names: ",print form," does not hide
  // "Print", and lower case on both sides makes it case-blind.
  hidden = "," + wyv::LowerCase(hidden) + ",";

  // Counts listed entries only, so the pop names run without gaps when others are hidden.
  // CompCaption is asked by these names, so an entry's number depends on what was dropped before
  // it.
  int n = 1;
  for (int i = 0; i < list.Count(); ++i) {
    const std::string& entry = list[i];
    const bool under = !entry.empty() && entry[0] == '_';
    const std::string s = under ? entry.substr(1) : entry;
    // In an lview, "Delete" is hidden by the name "Remove"; its caption and access key still use
    // "Delete".
    std::string tested = wType == "lview" && wyv::SameText(s, "delete") ? "Remove" : s;
    if (Has(hidden, "," + wyv::LowerCase(tested) + ",")) continue;
    std::string acc;
    if (acsList) {
      // Access entries are looked up without spaces, so "Save As" is found as "SaveAs".
      std::string key;
      for (char ch : s)
        if (ch != ' ') key += ch;
      int k = acsList->IndexOfName(key);
      if (k >= 0)
        for (char ch : acsList->ValueFromIndex(k))
          if (ch != ' ') acc += ch;
    }
    // No entry, or a blank one, counts as "e". Then "h" leaves the task out, "d" lists it
    // disabled, and other values leave it enabled.
    if (acc.empty()) acc = "e";
    if (acc == "h") continue;
    TTaskItem item;
    item.Name = "pop" + std::to_string(n);
    item.Enabled = acc != "d";
    if (view) {
      if (s == "Params" && !params) item.Enabled = false;
      if (under && associate.empty()) item.Enabled = false;
    }
    // These tests only ever disable, so they cannot undo a "d" from the access list. For a tstruct
    // with the letters "AT", "_Print", "_Preview" and "_Regenerate Packets" are disabled, while
    // "_Attach", "_View History" and "_PDF" are untouched.
    if ((wType == "tstruct" || wType == "lview") && under) {
      const bool noP = letters.find('P') == std::string::npos;
      if (noP && (Has(entry, "Preview") || (wType == "tstruct" && Has(entry, "Print")))) item.Enabled = false;
      if (noP && (Has(entry, "Preview Form") || (wType == "lview" && Has(entry, "Print Form")))) item.Enabled = false;
      if (letters.find('A') == std::string::npos && Has(entry, "Attach")) item.Enabled = false;
      if (letters.find('T') == std::string::npos && Has(entry, "View History")) item.Enabled = false;
      if (letters.find('R') == std::string::npos && Has(entry, "Regenerate Packets")) item.Enabled = false;
    }
    item.Caption = s;
    // Must follow all the tests on Enabled: a disabled tstruct entry gets no shortcut, whereas
    // view entries keep theirs.
    if (wType != "tstruct")
      item.ShortCut = shortcutkey(s);
    else if (item.Enabled)
      item.ShortCut = TStructShortCutKey(s);
    if (CompCaption) {
      // The hint keeps the standard name, so the task can still be recognised once its caption is
      // replaced.
      item.Hint = item.Caption;
      std::string c = CompCaption((wType == "lview" ? "l" : "") + item.Name);
      if (!c.empty()) item.Caption = c;
    }
    tasks.push_back(std::move(item));
    ++n;
  }
}
