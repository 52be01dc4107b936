// The mass update of the business evaluator: one change request of the form
// data applied to every field that "Vlx_AppMgr" lists, in the stored
// structure definitions and in "VlxFlds", each structure in a transaction of
// its own, with a summary in the working folder.
#include <filesystem>

#include "business/UMarvoEVAL.h"
#include "business/uBusinessError.h"
#include "common/uFileUtils.h"
#include "common/uVlxConvert.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "data/uXDS.h"
#include "metadata/uVxProvider.h"

namespace {

// Every occurrence of what, in any letter case, replaced by with.
std::string ReplaceAllNoCase(const std::string& s, const std::string& what, const std::string& with) {
  // An empty search text would match everywhere without moving on, so the text is returned
  // unchanged.
  if (what.empty()) return s;
  std::string out;
  size_t from = 0;
  for (size_t at = wyv::FindNoCase(s, what); at != std::string::npos; at = wyv::FindNoCase(s, what, from)) {
    out.append(s, from, at - from);
    out += with;
    // The search resumes behind the match in the source text, so inserted text is not searched
    // again and replacing "a" with "aa" ends. "Qty*QTY" with "qty" replaced by "amt" gives
    // "amt*amt".
    from = at + what.size();
  }
  out.append(s, from, std::string::npos);
  return out;
}

// The VlxFlds column that mirrors a kind of change; "" for none.
std::string VlxFldsColumn(const std::string& kind) {
  // The comparison is exact, so kind must arrive in lower case; both callers in the update path
  // lower it first.
  if (kind == "caption") return "caption";
  if (kind == "expression") return "expression";
  if (kind == "validation") return "valexpr";
  if (kind == "sql") return "fldsql";
  if (kind == "source field in genmap" || kind == "source field in mdmap" ||
      kind == "source field in fillgrid")
    return "srcfld";
  return {};
}

constexpr const char* kCrLf = "\r\n";

}  // namespace

// Gives the definition node and its owner as "node,owner". DoMassUpdate uses only the part before
// the comma. An unknown kind gives "", which leaves the field's content alone while the readonly
// and visible flags are still applied.
std::string TMarvoEVAL::GetChangeTarget(const std::string& kind) const {
  static const std::pair<const char*, const char*> kTargets[] = {
      {"caption", "a2,field"},
      {"expression", "a13,field"},
      {"validation", "a14,field"},
      {"sql", "a22,field"},
      {"source field in genmap", "a8,genmap"},
      {"source field in mdmap", "a5,mdmap"},
      {"source field in fillgrid", "a7,fillgrid"},
  };
  for (const auto& [k, t] : kTargets)
    if (kind == k) return t;
  return {};
}

// Mirrors one field's change into its VlxFlds row. An error is traced and not passed on, so it
// does not by itself stop the mass update or the saving of the structure.
void TMarvoEVAL::UpdateVlxFlds(const std::string& tstruct, const std::string& fname,
                               const std::string& value, bool valueFound) {
  try {
    const std::string kind = wyv::LowerCase(fStoreData->GetFieldValue("changewhat", 1));
    const std::string readonly = wyv::LowerCase(fStoreData->GetFieldValue("readonly", 1));
    const std::string visible = wyv::LowerCase(fStoreData->GetFieldValue("visible", 1));
    const std::string column = VlxFldsColumn(kind);
    // Every name and value is bound: quote doubling alone is no guard on
    // servers that read a backslash as an escape.
    std::string sets;
    std::vector<std::pair<std::string, std::string>> values;
    // Adds a column to the statement and its value to the list under the same name, which the
    // binding below relies on. A caption change with visible "yes" gives "caption = :caption,
    // hidden = :hidden".
    auto set = [&](const std::string& col, const std::string& v) {
      sets += (sets.empty() ? "" : ", ") + col + " = :" + col;
      values.emplace_back(col, v);
    };
    // A field whose value node is missing keeps its mirrored value.
    if (!column.empty() && valueFound) set(column, value);
    // The column holds the opposite of the request: "yes" stores F. Only "n/a" leaves it
    // untouched; any other text stores T.
    if (visible != "n/a") set("hidden", visible == "yes" ? "F" : "T");
    if (readonly != "n/a") set("readonly", readonly == "yes" ? "T" : "F");
    if (sets.empty()) return;
    if (!work) work = dbm_.GetXDS();
    work->close();
    work->SqlText("update VlxFlds set " + sets + " where tstruct = :vlxtstruct and fname = :vlxfname");
    values.emplace_back("vlxtstruct", tstruct);
    values.emplace_back("vlxfname", fname);
    // Values are matched to positions by parameter name, in the order the query reports them, so
    // the order in which values were collected does not matter.
    const TStringList& names = work->GetParamNames();
    const std::vector<std::string> order(names.begin(), names.end());
    for (size_t i = 0; i < order.size(); ++i)
      for (const auto& [n, v] : values)
        if (wyv::SameText(n, order[i])) work->AssignParam(static_cast<int>(i), v, "c");
    work->execsql();
  } catch (const std::exception& e) {
    Trace(std::string("Error while updating VlxFlds table. ") + e.what());
  }
}

// Walks the listed fields structure by structure: the first row of a structure loads its
// definition and opens a transaction, each row changes one field in memory and its VlxFlds row,
// and finish saves or rolls back. A failure reported by finish concerns that structure alone, and
// the run goes on with the next.
void TMarvoEVAL::DoMassUpdate() {
  if (!WorkOnStoreData || !fStoreData) return;
  if (!vlx) throw wyv::EBusinessError("Structure definitions cannot be reached here");
  const std::filesystem::path summaryPath = std::filesystem::path(gf.StartPath) / "Results.txt";
  std::string summary;
  auto line = [&summary](const std::string& s) { summary += s + kCrLf; };
  // Releases the shared query on every way out, including exceptions.
  struct WorkReset {
    std::unique_ptr<TXDS>& w;
    ~WorkReset() { w.reset(); }
  } workReset{work};
  work = dbm_.GetXDS();
  auto list = dbm_.GetXDS();
  list->buffered(true);
  // The order keeps the rows of a structure together; the loop takes a change of name as the end
  // of the structure before it.
  list->CDS.CommandText = "select * from Vlx_AppMgr order by tstruct";
  list->open();

  const std::string kind = wyv::LowerCase(fStoreData->GetFieldValue("changewhat", 1));
  const std::string searchstr = fStoreData->GetFieldValue("searchstr", 1);
  const std::string replacestr = fStoreData->GetFieldValue("replacestr", 1);
  const std::string readonly = wyv::LowerCase(fStoreData->GetFieldValue("readonly", 1));
  const std::string visible = wyv::LowerCase(fStoreData->GetFieldValue("visible", 1));
  const std::string target = GetChangeTarget(kind);
  const std::string code = target.substr(0, target.find(','));
  line("Change Management Console Update Summary");
  line(std::string(36, '*'));

  std::string current;
  TXMLDocumentRef doc;
  bool stored = false, open = false;
  // The open flag makes this harmless when no transaction is running, for example when loading the
  // next structure fails after the previous one was committed.
  auto rollback = [&] {
    if (open) dbm_.RollBack(gf.connectionname);
    open = false;
  };
  // Closes the current structure. A non-empty message means failure and rolls back, which takes
  // the VlxFlds changes of the structure along. The definition is saved only after the dependency
  // update has returned an empty message, and the commit comes last.
  auto finish = [&] {
    line("Updating Tstruct : " + current);
    std::string message;
    if (!stored) {
      message = "Structure definition not found";
    } else if (!OnCallStoreDependency) {
      message = "Structure dependencies cannot be updated here; nothing saved";
    } else {
      try {
        message = OnCallStoreDependency(*doc, current);
        if (message.empty()) vlx->SetStructure("tstructs", current, "", *doc, false);
      } catch (const std::exception& e) {
        message = e.what();
      }
    }
    if (!message.empty()) {
      rollback();
      line("Error : " + message);
    } else {
      dbm_.Commit(gf.connectionname);
      open = false;
      line("Tstruct : " + current + " has been updated successfully.");
    }
    line("");
  };
  try {
    for (; !list->eof(); list->next()) {
      const std::string tstruct = list->fieldbyname("tstruct").AsString();
      const std::string fname = wyv::LowerCase(list->fieldbyname("fname").AsString());
      if (!current.empty() && tstruct != current) finish();
      if (current.empty() || tstruct != current) {
        current = tstruct;
        doc = vlx->GetStructure("tstructs", tstruct, "", "");
        pugi::xml_node root = doc->document_element();
        // A structure never stored loads as an empty root: saving it would
        // make an empty definition.
        stored = root && root.first_child();
        // Existing attributes are reused, since append_attribute would add a second one with the
        // same name.
        if (root) {
          (root.attribute("mupd") ? root.attribute("mupd") : root.append_attribute("mupd")).set_value("y");
          (root.attribute("mupddt") ? root.attribute("mupddt") : root.append_attribute("mupddt"))
              .set_value(wyv::DateToStr(wyv::Date(), gf.ShortDateFormat).c_str());
        }
        dbm_.StartTransaction(gf.connectionname);
        open = true;
      }
      // A field that the definition lacks yields an empty node; its row then changes neither the
      // definition nor VlxFlds.
      pugi::xml_node node = doc->document_element().child(fname.c_str());
      std::string value;
      bool found = false;
      if (node && !code.empty()) {
        pugi::xml_node vnode;
        if (code == "a22") {
          // The SQL text sits one level deeper, in a22 under a7, and both are created when
          // missing. The other kinds change a node only where it already exists.
          pugi::xml_node a7 = node.child("a7") ? node.child("a7") : node.append_child("a7");
          vnode = a7.child("a22") ? a7.child("a22") : a7.append_child("a22");
          // The text may be held as child elements, one per line, or directly as the node's own
          // text.
          if (vnode.first_child() && vnode.first_child().type() == pugi::node_element) {
            for (pugi::xml_node l = vnode.first_child(); l; l = l.next_sibling())
              value += std::string(l.text().get()) + kCrLf;
            value = wyv::Trim(value);
          } else {
            value = vnode.text().get();
          }
        } else {
          vnode = node.child(code.c_str());
          if (vnode) value = vnode.text().get();
        }
        if (wyv::Trim(value).empty()) value.clear();
        if (vnode) {
          found = true;
          // With a search text its matches are replaced; with only a replacement the whole value
          // is overwritten; with neither the value stays, because ReplaceAllNoCase returns it
          // unchanged.
          value = !searchstr.empty() || replacestr.empty() ? ReplaceAllNoCase(value, searchstr, replacestr)
                                                           : replacestr;
          if (code == "a22") {
            while (vnode.first_child()) vnode.remove_child(vnode.first_child());
            for (size_t at = 0; at < value.size(); at += 100)
              vnode.append_child("l").text().set(value.substr(at, 100).c_str());
          } else {
            vnode.text().set(value.c_str());
          }
        }
      }
      if (node) {
        auto flag = [&node](const char* name, const char* v) {
          (node.child(name) ? node.child(name) : node.append_child(name)).text().set(v);
        };
        if (readonly != "n/a") flag("a10", readonly == "yes" ? "True" : "False");
        // In a source field of a generated map, a8 holds the new value itself.
        if (visible != "n/a" && code != "a8") flag("a8", visible == "yes" ? "False" : "True");
        // Passes the complete new value, not the replacement text; found is false when the
        // definition has no such node, so the mirrored column is then left out.
        UpdateVlxFlds(tstruct, fname, value, found);
      }
    }
    // The last structure has no following row to close it. An empty list leaves current empty and
    // nothing to finish.
    if (!current.empty()) finish();
  } catch (...) {
    // Only the structure in progress is undone; those already committed stay. The error leaves
    // before the summary is written, so Results.txt is not updated by this run.
    rollback();
    throw;
  }
  list->close();
  wyv::WriteFileAside(summaryPath, summary);
  // Called after the file is written, so that a report shown from it finds this run's summary.
  if (OnShowReport) OnShowReport();
}
