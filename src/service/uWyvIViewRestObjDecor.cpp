// The decoration of a view definition before and after a run: component
// access, parameter values in captions, the report header and footer lines,
// and the component captions of the session language.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "business/UMarvoEVAL.h"
#include "common/uVlxText.h"
#include "service/uWyvIViewRestObj.h"
#include "viewengine/uMarvoQuery.h"
#include "views/uTasks.h"

// Changes view definitions in place around a run: it drops hidden components, fills placeholders
// in captions, adds report lines and menu tasks, and puts in captions of the session language.
// SubstituteCaptions feeds each text caption through SubstituteCaption with the values of the
// query's parser. LoadCachedRows stands apart and cuts one page out of an already cached result.
// Missing nodes are mostly treated as nothing to do, so a sparse definition passes through
// unchanged.
void TWyvIViewObj::ApplyCompAccess(const pugi::xml_document* Access, pugi::xml_node Comps) {
  if (!Access || !Comps) return;
  pugi::xml_node first = Access->document_element().first_child();
  for (pugi::xml_node c = first.first_child(); c; c = c.next_sibling()) {
    if (std::string_view(c.attribute("a").value()) != "h") continue;
    if (pugi::xml_node gone = Comps.child(c.name())) Comps.remove_child(gone);
  }
}

// One pass from left to right: a placeholder is the text from a ":" up to
// the next blank (a lone ":" when a blank or the end follows it); its value
// replaces it and every later occurrence, and inserted values are never
// scanned again, so a value holding ":" or its own name stays as it is.
std::string TWyvIViewObj::SubstituteCaption(std::string_view Text,
                                            const std::function<std::string(const std::string&)>& Value) {
  // Placeholders met so far with their values, so Value is asked once for each. With d1 = "Jan"
  // and d2 = "Mar", "From :d1 to :d2" becomes "From Jan to Mar".
  std::vector<std::pair<std::string, std::string>> decided;
  std::string out;
  std::size_t i = 0;
  while (i < Text.size()) {
    std::size_t c = Text.find(':', i);
    if (c == std::string_view::npos) {
      out.append(Text.substr(i));
      break;
    }
    out.append(Text.substr(i, c - i));
    std::string_view tail = Text.substr(c);
    const std::pair<std::string, std::string>* hit = nullptr;
    // The entries are tried in the order they were met and compared as prefixes, so a later word
    // that starts with a decided placeholder takes that value and keeps the rest of its letters.
    for (const auto& d : decided)
      if (tail.substr(0, d.first.size()) == d.first) {
        hit = &d;
        break;
      }
    if (!hit) {
      std::size_t b = tail.find(' ');
      std::string ph = b == std::string_view::npos ? std::string(tail) : wyv::Trim(tail.substr(0, b));
      std::string name = wyv::Trim(std::string_view(ph).substr(1));
      // A lone colon has no name, so Value is not called and the colon is dropped: "Total : 5"
      // loses it and keeps both blanks.
      decided.emplace_back(ph, name.empty() ? std::string() : Value(name));
      // The pointer goes into the vector and holds only until the next emplace_back, which may
      // move the entries; it is used up before that.
      hit = &decided.back();
    }
    out += hit->second;
    // Moves past the placeholder in the source text, not past the value. A placeholder has at
    // least its colon, so each turn makes progress.
    i = c + hit->first.size();
  }
  return out;
}

// Touches only components of category "txt" that have a caption. The query's parser must already
// hold the parameter values, since names are looked up there without their colon.
void TWyvIViewObj::SubstituteCaptions(TMarvoQuery& Q) {
  if (!Q.cnode) return;
  TMarvoEVAL& ev = *Q.parser;
  auto value = [&ev](const std::string& n) { return ev.GetVarValue(n); };
  for (pugi::xml_node c = Q.cnode.first_child(); c; c = c.next_sibling()) {
    if (std::string_view(c.attribute("cat").value()) != "txt") continue;
    pugi::xml_attribute cap = c.attribute("caption");
    if (!cap) continue;
    cap.set_value(SubstituteCaption(cap.value(), value).c_str());
  }
}

void TWyvIViewObj::AddReportHeaderFooter(pugi::xml_node Node, TMarvoQuery& Q) {
  Trace("Creating Report Header/Footer");
  try {
    // A master definition takes precedence; otherwise the "iview" element of the query's own
    // document is read.
    pugi::xml_node m = Q.XMaster ? Q.XMaster : Q.xml->document_element().child("iview");
    auto child = [&](const char* n) { return std::string(m.child(n).text().get()); };
    const std::string b9 = child("b9"), b10 = child("b10"), b11 = child("b11");
    const std::string hide1 = wyv::LowerCase(m.attribute("hideprojname").value());
    const std::string hide2 = wyv::LowerCase(m.attribute("hidereportdate").value());
    const std::string b36 = wyv::LowerCase(child("b36")), b37 = wyv::LowerCase(child("b37"));
    const std::string b2 = wyv::Trim(child("b2")), b1 = child("b1");
    // A blank size means 12. Text that does not start with a number throws here, before anything
    // has been added to Node, so the report then has no header or footer lines from this method.
    const int size = b2.empty() ? 12 : std::stoi(b2);
    // only a line with a placeholder goes through the engine, which pads
    // the text around the value it fills in
    auto fill = [&](const char* kind, const std::string& t) {
      return t.find('{') == std::string::npos ? t : Q.RePlaceCaption(kind, t);
    };
    auto font = [&](int s, const char* flag) {
      // With size 12 and b1 = "Arial" the first header line gets "clBlack,12,Arial,T", the second
      // 10 and the third 8. The footer lines use 8 as well.
      return "clBlack," + std::to_string(s) + "," + b1 + "," + flag;
    };
    Node.append_attribute("hideprojname").set_value(hide1.c_str());
    Node.append_attribute("hidereportdate").set_value(hide2.c_str());
    // With fresh set, a new group element is opened; otherwise the line joins the first group of
    // that name, which is created when missing. So h2 still gets a header when b9 is empty and h1
    // was never written.
    auto line = [&](const char* group, const char* name, const std::string& text, const std::string& f,
                    const char* alignAttr, const std::string& align, bool fresh) {
      pugi::xml_node g = fresh ? pugi::xml_node() : Node.child(group);
      if (!g) g = Node.append_child(group);
      pugi::xml_node e = g.append_child(name);
      e.text().set(text.c_str());
      e.append_attribute("font").set_value(f.c_str());
      if (alignAttr) e.append_attribute(alignAttr).set_value(align.c_str());
    };
    if (!b9.empty()) line("header", "h1", fill("headercaption", b9), font(size, "T"), "header_aline", b36, true);
    if (!b10.empty()) line("header", "h2", fill("headercaption", b10), font(size - 2, "T"), nullptr, "", false);
    if (!b11.empty()) line("header", "h3", fill("headercaption", b11), font(size - 4, "T"), nullptr, "", false);
    // A text in the definition replaces the query's summary; a blank one leaves what the query
    // already holds.
    if (!wyv::Trim(child("b15")).empty()) Q.Summary1 = child("b15");
    if (!wyv::Trim(child("b16")).empty()) Q.Summary2 = child("b16");
    if (!Q.Summary1.empty()) {
      // The filled text is stored back, so the query carries the same summary as the footer.
      Q.Summary1 = fill("footercaption", Q.Summary1);
      line("footer", "f1", Q.Summary1, font(size - 4, "F"), "footer_aline", b37, true);
    }
    if (!Q.Summary2.empty()) {
      Q.Summary2 = fill("footercaption", Q.Summary2);
      line("footer", "f2", Q.Summary2, font(size - 4, "F"), nullptr, "", false);
    }
  } catch (const std::exception&) {
    // a malformed size ends the decoration; the run goes on
  }
  Trace("Creating Report Header/Footer over");
}

// Looks up each component and each of its child elements in the caption rows. Only captions and
// hints that already have a text are replaced, so an element left without one stays that way.
void TWyvIViewObj::AddCompProps(pugi::xml_node Node) {
  if (!fontCDS || !Node) return;
  // Both results are cleared first, so a name without a row does not take over the texts of the
  // one before. Each lookup scans from the first row and moves the cursor of fontCDS.
  auto find = [&](const std::string& name, std::string& cap, std::string& hint) {
    cap.clear();
    hint.clear();
    for (fontCDS->CDS.First(); !fontCDS->CDS.Eof(); fontCDS->CDS.Next())
      if (wyv::SameText(fontCDS->CDS.FieldByName("compname").AsString(), name)) {
        cap = fontCDS->CDS.FieldByName("compcaption").AsString();
        hint = fontCDS->CDS.FieldByName("comphint").AsString();
        return;
      }
  };
  std::string cap, hint;
  for (pugi::xml_node c = Node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    // Components of a list are stored with an "l" in front: "name" is looked up as "lname" when
    // fromlist is "yes".
    find((fromlist == "yes" ? "l" : "") + std::string(c.name()), cap, hint);
    if (pugi::xml_attribute a = c.attribute("caption"); a && *a.value() && !cap.empty()) a.set_value(cap.c_str());
    if (pugi::xml_attribute a = c.attribute("hint"); a && *a.value() && !hint.empty()) a.set_value(hint.c_str());
    for (pugi::xml_node h = c.first_child(); h; h = h.next_sibling()) {
      if (h.type() != pugi::node_element) continue;
      std::string n = h.name();
      // Report header lines have their own names in the caption rows: "h1" is looked up as "RH1".
      if (n == "h1" || n == "h2" || n == "h3") n = "RH" + n.substr(1);
      find(n, cap, hint);
      if (!cap.empty()) {
        pugi::xml_attribute a = h.attribute("caption");
        // A filled caption attribute is replaced. If the attribute is there but empty, the
        // element's own text is replaced instead, and without the attribute nothing changes.
        if (a && *a.value())
          a.set_value(cap.c_str());
        else if (a && !h.text().empty())
          h.text().set(cap.c_str());
      }
      if (pugi::xml_attribute a = h.attribute("hint"); a && *a.value() && !hint.empty()) a.set_value(hint.c_str());
    }
  }
}

// Hangs the menu entries under the first component marked task="tasks" and returns Comps in either
// case. Without such a component no menu is built.
pugi::xml_node TWyvIViewObj::AddRuntimeTasks(pugi::xml_node Comps, pugi::xml_node Actions,
                                             const pugi::xml_document& Def) {
  pugi::xml_node tasks;
  for (pugi::xml_node c = Comps.first_child(); c && !tasks; c = c.next_sibling())
    if (std::string_view(c.attribute("task").value()) == "tasks") tasks = c;
  if (!tasks) return Comps;
  Trace("Creating runtime menu");
  std::vector<TTaskItem> menu;
  TTasks().tasksPopup(menu, Def, "iview", "");
  Trace("Created runtime menu");
  for (const TTaskItem& m : menu) {
    const std::string low = wyv::LowerCase(m.Caption);
    // Disabled entries and these five captions get no element; the comparison is on the lowered
    // caption.
    if (!m.Enabled || low == "print form" || low == "preview form" || low == "pdf" || low == "view attachment")
      continue;
    pugi::xml_node t = tasks.append_child(m.Name.c_str());
    t.append_attribute("caption").set_value(m.Caption.c_str());
    if (Actions) {
      // An entry whose caption names a child of Actions is run as an action and has an empty task;
      // any other keeps its caption as the task. For "Approve" that gives either action="Approve"
      // or task="Approve".
      pugi::xml_node a = Actions.child(m.Caption.c_str());
      t.append_attribute("task").set_value(a ? "" : m.Caption.c_str());
      t.append_attribute("action").set_value(a ? m.Caption.c_str() : "");
      if (a)
        for (const char* k : {"fileupload", "fmsg", "ftype"})
          if (pugi::xml_attribute v = a.attribute(k)) t.append_attribute(k).set_value(v.value());
    } else {
      // Without an Actions node the task is the caption in lower case, not as written.
      t.append_attribute("task").set_value(low.c_str());
      t.append_attribute("action").set_value("");
    }
  }
  return Comps;
}

// Expects the components as the first child of the cached root, the head as the second and the
// rows behind them. All nodes are copied, so the page does not depend on the cached document
// afterwards.
TXMLDocumentRef TWyvIViewObj::LoadCachedRows(const pugi::xml_document& Cached, int PageNo, int PageSize) {
  auto page = std::make_shared<pugi::xml_document>();
  pugi::xml_node out = page->append_child("data");
  pugi::xml_node root = Cached.document_element();
  pugi::xml_node comps = root.first_child();
  pugi::xml_node head = comps.next_sibling();
  out.append_copy(comps);
  pugi::xml_node headCopy = out.append_copy(head);
  std::vector<pugi::xml_node> rows;
  for (pugi::xml_node r = head.next_sibling(); r; r = r.next_sibling()) rows.push_back(r);
  Trace("Row Counto : " + std::to_string(rows.size()));
  // Without rows the page keeps the copied head as it is, and neither count is set.
  if (rows.empty() || !headCopy) return page;
  // a page before the first row places none
  const long first = PageNo < 1 ? -1 : static_cast<long>(PageNo - 1) * PageSize;
  const long last = static_cast<long>(PageNo) * PageSize;
  long placed = 0;
  // Page 3 of size 10 over 25 rows runs from 20 up to but not including 30, stops at the end of
  // the rows and places 5. A page behind the last row places none.
  for (long i = std::max(first, 0L); first >= 0 && i < last && i < static_cast<long>(rows.size()); ++i, ++placed)
    out.append_copy(rows[static_cast<std::size_t>(i)]);
  auto set = [&](const char* n, const std::string& v) {
    // The head was copied with its attributes, so an old count is overwritten and no second
    // attribute of that name appears.
    pugi::xml_attribute a = headCopy.attribute(n);
    if (!a) a = headCopy.append_attribute(n);
    a.set_value(v.c_str());
  };
  // Only the first page gets the total, taken from the cached head.
  if (PageNo == 1) set("totalrows", headCopy.attribute("tmptotalrows").value());
  set("reccount", std::to_string(placed));
  return page;
}
