// The JSON-for-web writer family, the answer of GetReport: "reporthf" (the
// report's header and footer), the "@"-keyed "headrow" and "row" with data,
// subtotal header and footer, extra-line, spacing and grand-total rows.
// Values are stored raw and the tree's serializer escapes them. A data cell
// keeps its line breaks as LF (CR LF and CR become LF); every other text
// (captions, totals, extra lines, header and footer lines) has each line
// break turned into one blank, as the callers have always received them.
#include "common/uVlxConvert.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "metadata/uVxProvider.h"
#include "viewengine/uMarvoQuery.h"

using wyv::JsonNode;
using wyv::JsonPtr;

namespace {

std::string ChildText(pugi::xml_node n, const char* name) { return n.child(name).text().as_string(); }

void AddNonEmpty(JsonNode& o, const char* key, std::string_view v) {
  if (!v.empty()) o.AddString(key, v);
}

// CR LF and CR become LF.
void CellBreaks(std::string& s) {
  // Text without a CR returns here untouched and uncopied, since a lone LF is already in the
  // wanted form.
  if (s.find('\r') == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\r') {
      out += s[i];
    } else {
      out += '\n';
      // The LF of a CR LF pair is skipped so that the pair gives one break: "a\r\nb" becomes
      // "a\nb", not "a\n\nb".
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    }
  }
  s.swap(out);
}

// CR LF, LF and CR become one blank.
std::string Flat(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += ' ';
      // A CR LF pair counts as one break and gives one blank, while two separate breaks such as
      // "\n\n" give two.
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else if (s[i] == '\n') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

JsonPtr WebFixed(const char* text) {
  JsonPtr e = JsonNode::MakeObject();
  e->AddString("@hide", "true");
  e->AddString("@width", "80");
  e->AddString("@dec", "0");
  e->AddString("@type", "c");
  e->AddString("#text", text);
  return e;
}

}  // namespace

// Builds the head from the column definitions. Nodes are hung into the tree first and filled
// through their pointers afterwards. The order of the Add calls matters, because
// SetCompPropsJSONforWeb finds its target by position, as the first pair of JsonData, and not by
// the name "reporthf".
void TMarvoQuery::CreateColumnsJSONforWeb() {
  Trace("Creating Columns");
  if (bIsPublishApi && !bExportMetaData) return;
  // For another value no head is built here, and a later AddColJSONforWeb returns early if it
  // finds none.
  if (firsttime != "yes") return;
  if (!JsonData) InitJsonVars();
  Trace("Creating Columns for first time");
  JsonData->Add("reporthf", JsonNode::MakeObject());
  JsonPtr head = JsonNode::MakeObject();
  JsonData->Add("headrow", head);
  head->Add("pivotghead", JsonNode::MakeObject());
  JsonPtr rowno = JsonNode::MakeObject();
  rowno->AddString("@hide", hideFirstCol ? "true" : "false");
  head->Add("rowno", rowno);
  head->Add("vxrowtype", WebFixed("vxrowtype"));
  head->Add("vlx__font", WebFixed("vlx__fontdetails"));
  const bool translate = wyv::LowerCase(gf().Applanguage) != "english" && fontCDS;
  for (auto& col : Cols) {
    TColData& c = *col;
    if (!TakesPart(c)) continue;
    ColData = &c;
    if (TraceHeeds()) Trace("Creating " + c.columnname);
    std::string caption =
        c.ColumnHeading.find('{') == std::string::npos ? c.ColumnHeading : RePlaceCaption("columncaption", c.ColumnHeading);
    if (translate) {
      std::string t = TGeneralFunctions::setColHeadings(c.columnname, &CaptionRows());
      // An empty translation leaves the caption taken from the column heading in place, so a
      // column without one still has a text.
      if (!t.empty()) caption = std::move(t);
    }
    JsonPtr e = JsonNode::MakeObject();
    head->Add(c.columnname, e);
    e->AddString("#text", Flat(caption));
    e->AddString("@hide", c.hidden ? "true" : "false");
    e->AddString("@width", std::to_string(c.width));
    e->AddString("@dec", std::to_string(c.decimals));
    AddNonEmpty(*e, "@align", c.alignment);
    AddNonEmpty(*e, "@type", c.columnname == "app_desc" ? std::string("c") : c.datatype);
    AddNonEmpty(*e, "@ctype", c.ctype);
    if (!c.actname.empty()) {
      e->AddString("@hlaction", c.actname);
      getActionPropsJSON(c.actname, *e);
    }
    if (hnode) {
      for (pugi::xml_node h = hnode.first_child(); h; h = h.next_sibling()) {
        if (h.type() != pugi::node_element) continue;
        Trace(std::string("source") + h.attribute("source").as_string());
        if (c.columnname != h.attribute("source").as_string()) continue;
        AddNonEmpty(*e, "@hlink", h.attribute("sname").as_string());
        AddNonEmpty(*e, "@pop", h.attribute("pop").as_string());
        // The comparison is exact: "False" gives "open", while a missing attribute, an empty one
        // or "false" gives "load".
        e->AddString("@hltype", std::string_view(h.attribute("load").as_string()) == "False" ? "open" : "load");
        e->AddString("@parentrefresh", wyv::LowerCase(h.attribute("refresh").as_string()) == "true" ? "true" : "false");
        pugi::xml_attribute ro = h.attribute("ronly");
        // This flag is set by the value "t" in either case, whereas "refresh" above needs the
        // whole word "true".
        e->AddString("@readonly", ro && wyv::LowerCase(ro.as_string()) == "t" ? "true" : "false");
        e->AddString("@map", HyperlinkMap(h, c.columnname));
      }
    }
    e->AddString("@freezecol", c.freezecol ? "T" : "F");
    AddNonEmpty(*e, "@negativenorep", c.negativerep);
    // Without a mask character the entry has no "@mask" at all, even when other mask settings are
    // filled.
    if (!c.maskchar.empty()) {
      JsonPtr m = JsonNode::MakeObject();
      AddNonEmpty(*m, "maskchar", c.maskchar);
      AddNonEmpty(*m, "maskroles", c.maskroles);
      AddNonEmpty(*m, "masking", c.masking);
      AddNonEmpty(*m, "firstcharmask", c.firstcharmask);
      AddNonEmpty(*m, "lastcharmask", c.lastcharmask);
      e->Add("@mask", m);
    }
  }
  Trace("Creating Columns for first time completed");
}

// Describes the last element of Cols, so the new column must be appended there before this call.
// Without a "headrow" object nothing is added.
void TMarvoQuery::AddColJSONforWeb() {
  if (bIsPublishApi && !bExportMetaData) return;
  JsonPtr head = JsonData ? JsonData->Find("headrow") : nullptr;
  if (!head || !head->IsObject() || Cols.empty()) return;
  const TColData& c = *Cols.back();
  JsonPtr e = JsonNode::MakeObject();
  e->AddString("#text", Flat(c.ColumnHeading));
  e->AddString("@hide", c.hidden ? "true" : "false");
  e->AddString("@width", std::to_string(c.width));
  e->AddString("@dec", std::to_string(c.decimals));
  e->AddString("@type", c.datatype);
  AddNonEmpty(*e, "@negativenorep", c.negativerep);
  head->Add(c.columnname, e);
}

// Writes one record on one of two paths. Without pivot, StartDataRow returns the text the row is
// written to, and cells are appended to it. With pivot it returns null, and MergeCell puts the
// cells into JsonObj1, which is a new row when the pivot key has changed and the running one
// otherwise.
void TMarvoQuery::CopyNewValuesToJSONforWeb() {
  if (rowTrace_) Trace("Creating Row");
  const bool fresh = pivot < 0 || pivotchanged;
  // A data row of a view without pivot never changes once written: it is
  // text at once (it may wait behind a head row whose total is to come). A
  // pivot row stays an object that later records merge into.
  std::string cells;
  std::string* keep = keepCells_ ? &cells : nullptr;
  // The returned pointer leads into the row storage, so no other row may be started before
  // EndDataRow closes this one. The hint of three extra pairs covers "rowno", "vlx__color" and
  // "vlx__font".
  std::string* out = StartDataRow(pivot < 0, fresh, keep, Cols.size() + 3);
  // StartDataRow has already written "rowno", so the count starts at 1. EndDataRow treats the row
  // as data when the count is above 1, which leaves out a row holding just its number.
  std::size_t pairs = 1;
  std::string colours, styles;
  for (size_t i = 0; i < Cols.size(); ++i) {
    TColData& c = *Cols[i];
    if (!TakesPart(c)) continue;
    std::string_view v = DataCellView(i, cellBuf_);
    if (rowTrace_) {
      Trace("Column Name : " + c.columnname);
      Trace("Column Value : " + wyv::MaskValue(c.columnname, v));
    }
    if (v.find('\r') != std::string_view::npos) {
      // The value may be a view into cellBuf_, so the changed copy needs a buffer of its own. The
      // view then points into cellBuf2_ and must be used before the next column overwrites it.
      cellBuf2_.assign(v);
      CellBreaks(cellBuf2_);
      v = cellBuf2_;
    }
    if (out) {
      AddCellPair(*out, keep, i, v);
      ++pairs;
    } else {
      MergeCell(c.columnname, std::string(v), fresh);
    }
    if (c.cellFont || (!c.font.empty() && c.font[0] == '~')) {
      std::string s = ParseTextStyle(c);
      if (!s.empty()) styles += s + "~";
    }
    // A leading "~" marks a colour for this cell: column "amt" with colour "~red" adds "amt,red~"
    // to the list.
    if (!c.colour.empty() && c.colour[0] == '~') colours += c.columnname + "," + c.colour.substr(1) + "~";
  }
  for (auto [key, list] : {std::pair<const char*, std::string*>{"vlx__color", &colours}, {"vlx__font", &styles}}) {
    if (list->empty()) continue;
    // Drops the "~" after the last item, so that it stands between items and not at the end.
    list->pop_back();
    if (out) {
      AddRowPair(*out, keep, key, *list);
      ++pairs;
    } else if (JsonObj1) {
      JsonObj1->AddString(key, *list);
    }
  }
  EndDataRow(out, std::move(cells), pairs);
  if (LineSpace()) AdvanceRow(1);
}

void TMarvoQuery::DisplayGrandTotalJSONforWeb() {
  if (purpose == "list" || TotRecCount == 0) return;
  std::string a11 = wyv::LowerCase(ChildText(XMaster, "a11"));
  if (a11.empty() || a11 == "false") return;
  // Runs before "displaytotal" is read, so that a value the expressions give it can still suppress
  // the row.
  DoEvalExprSet("beforeprintgt", "");
  if (wyv::UpperCase(parser->GetVarValue("displaytotal")) == "F") return;
  JsonPtr row = NewWebRow("gtot");
  bool labelPlaced = false;
  for (size_t i = 0; i < Cols.size(); ++i) {
    TColData& c = *Cols[i];
    if (!TakesPart(c)) continue;
    std::string v;
    // The label goes to the first visible column that takes part. If that column also shows a
    // numeric total, the total set below takes the label's place and the label is not moved on.
    if (!c.hidden && !labelPlaced) {
      v = "Grand Total";
      labelPlaced = true;
    }
    if (c.displaytotal && c.datatype == "n") v = GrandTotalCellValue(i);
    row->AddString(c.columnname, Flat(v));
  }
}

// ------------------------------------------------------------------ subtotal rows

// A new row object in JsonArray with "rowno" (xmlrow advances) and, when
// given, "vxrowtype".
JsonPtr TMarvoQuery::NewWebRow(const char* rowtype) {
  JsonPtr row = JsonNode::MakeObject();
  // AppendRow first writes out earlier rows that are final, then queues this one as an object. It
  // stays in pendingRows_ until a later flush, which is why callers can go on adding pairs after
  // this method returns. They refer to its number as xmlrow - 1.
  AppendRow(row, xmlrow);
  row->AddString("rowno", std::to_string(xmlrow));
  ++xmlrow;
  if (rowtype) row->AddString("vxrowtype", rowtype);
  return row;
}

void TMarvoQuery::WebEmptyRow() {
  JsonPtr row = NewWebRow(nullptr);
  // NewWebRow advances just xmlrow, so a spacing row is added to xmlrc here.
  ++xmlrc;
  // With DisplayTotRows set, the row keeps "rowno" alone, and DataRowCells does not take such a
  // row for data.
  if (!gf().DisplayTotRows) {
    row->AddString("vxrowtype", "emptyrow");
    for (auto& c : Cols) row->AddString(c->columnname, "");
  }
}

// Gives every column that takes part a cell, empty except for the caption's column.
// DisplayFooterJSONforWeb later replaces such empty cells when totals are shown on top.
void TMarvoQuery::AddWebLevelCells(JsonNode& row, const std::string& captionCol, const std::string& caption) {
  for (auto& c : Cols)
    if (TakesPart(*c)) row.AddString(c->columnname, c->columnname == captionCol ? caption : std::string());
}

// Handles a group change in two passes: footers from the innermost level outwards until the level
// whose "a13" equals order, then headers from order inwards. With levels 0 to 2 all active,
// matching "a13" values and order 1, it prints footers 2 and 1, then headers 1 and 2.
void TMarvoQuery::PrintSubTotalsJSONforWeb(int order) {
  auto setVars = [&](const TStringList& values) {
    for (size_t i = 0; i < Cols.size() && static_cast<int>(i) < values.Count(); ++i)
      parser->SetVarValue(Cols[i]->VIndex,
                          i < ColTypes.size() ? std::string(1, ColTypes[i]) : std::string("c"),
                          values[static_cast<int>(i)]);
  };
  // The footers belong to the group that has just ended, so their expressions must see the
  // previous record's values. The new values are set after the footer loop, before any header is
  // made.
  setVars(OldValues);
  for (int p = Subtotalscnt; p >= 0; --p) {
    XTotal = XTotals[static_cast<size_t>(p)];
    if (LevelInactive(p)) continue;
    SetTotalOnTop(p);
    Writers.CallDisplayFooter(p);
    // The footer has now put its totals into the head row. Removing the newest headrows entry of
    // this level lets RowIsOpen release that row, which would otherwise hold back itself and the
    // rows queued behind it.
    if (totalontop) {
      for (int h = headrows.Count() - 1; h >= 0; --h) {
        int n = -1;
        if (wyv::TryStrToInt(headrows.Names(h), n) && n == p) {
          headrows.Delete(h);
          break;
        }
      }
    }
    if (wyv::LowerCase(ChildText(XTotal, "a18")) == "true") WebEmptyRow();
    if (wyv::StrToInt(wyv::Trim(ChildText(XTotal, "a13"))) == order) break;
  }
  setVars(NewValues);
  for (int p = 0; p <= Subtotalscnt; ++p) {
    if (LevelInactive(p)) continue;
    SetTotalOnTop(p);
    if (p >= order) {
      XTotal = XTotals[static_cast<size_t>(p)];
      // The level's totals are cleared after its footer has used them and before the new group
      // begins to add up.
      ResetColValues(TotalsList[static_cast<size_t>(p)], true);
      totNumValid_ = false;
      Writers.CallDisplayHeader(p);
    }
  }
}

void TMarvoQuery::DisplayHeaderJSONforWeb(int totcnt) {
  EvalAdvExpressions("h");
  if (wyv::LowerCase(ChildText(XTotal, "a12")) == "true") WebEmptyRow();
  std::string cap = HeaderCaption(XTotal);
  if (!cap.empty()) {
    JsonPtr row = NewWebRow("subhead");
    // Records level=row number, which keeps the head row an object until its footer comes.
    // NewWebRow has already advanced xmlrow, hence the minus 1: for level 1 and row 5 the entry is
    // "1=5". It must be added before another row is started, since that could write this one out
    // as text.
    if (totalontop) headrows.Add(std::to_string(totcnt) + "=" + std::to_string(xmlrow - 1));
    AddWebLevelCells(*row, CaptionColumn(XTotal), Flat(cap));
    AddNonEmpty(*row, "vlx__color", XTotal.child("a4").attribute("fcolor").as_string());
  }
  DispAdvHeader();
}

void TMarvoQuery::PrintFirstHeadingJSONforWeb() {
  if (XTotals.empty()) return;
  for (int i = 0; i < ColNames.Count() && i < NewValues.Count(); ++i)
    parser->RegisterVar(ColNames[i], static_cast<size_t>(i) < ColTypes.size() ? std::string(1, ColTypes[static_cast<size_t>(i)]) : "c",
                        NewValues[i]);
  Trace("First Heading");
  for (size_t i = 0; i < XTotals.size(); ++i) {
    XTotal = XTotals[i];
    // At the first heading a level with an empty "a12" is passed over completely, including its
    // extra lines.
    if (LevelInactive(static_cast<int>(i)) || ChildText(XTotal, "a12").empty()) continue;
    SetTotalOnTop(static_cast<int>(i));
    // A level with a blank "a4" has no heading row, but its extra header lines are still printed.
    if (wyv::TrimView(ChildText(XTotal, "a4")).empty()) {
      EvalAdvExpressions("h");
      DispAdvHeader();
      continue;
    }
    std::string cap = HeaderCaption(XTotal);
    if (cap.empty()) continue;
    JsonObj1 = NewWebRow(nullptr);
    if (totalontop) headrows.Add(std::to_string(i) + "=" + std::to_string(xmlrow - 1));
    JsonObj1->AddString("vxrowtype", "subhead");
    AddNonEmpty(*JsonObj1, "vlx__color", XTotal.child("a4").attribute("fcolor").as_string());
    AddWebLevelCells(*JsonObj1, CaptionColumn(XTotal), Flat(cap));
    EvalAdvExpressions("h");
    DispAdvHeader();
  }
  Trace("Headrow : " + headrows.Text());
}

// Prints a level's totals as a row of their own or, with totals on top, writes them back into the
// head row queued earlier. An empty caption ends the footer before any cell or extra line is
// written.
void TMarvoQuery::DisplayFooterJSONforWeb(int totcnt) {
  std::string cap = StartFooter(totcnt);
  if (cap.empty()) return;
  cap = Flat(cap);
  JsonPtr row = totalontop ? nullptr : NewWebRow("stot");
  std::string capcol = CaptionColumn(XTotal);
  for (size_t i = 0; i < Cols.size(); ++i) {
    TColData& c = *Cols[i];
    if (!TakesPart(c)) continue;
    const bool total = c.datatype == "n" && c.displaytotal;
    std::string v = total ? Flat(FooterCellValue(i, totcnt)) : std::string();
    if (c.columnname == capcol) v = cap;
    if (row) {
      row->AddString(c.columnname, v);
      continue;
    }
    if (!total) continue;
    // Looks for the level's entries from the newest back; the name of an entry is the level and
    // its value the row number.
    for (int h = headrows.Count() - 1; h >= 0; --h) {
      int lvl = -1;
      if (!wyv::TryStrToInt(headrows.Names(h), lvl) || lvl != totcnt) continue;
      int at = -1;
      if (!wyv::TryStrToInt(headrows.ValueFromIndex(h), at)) continue;
      // the head row waits among the rows not yet text until this footer
      for (const TPendingRow& pr : pendingRows_) {
        // Rows queued as text have no object and are passed over; a head row is an object and is
        // matched by its "rowno".
        const JsonPtr& r = pr.obj;
        JsonPtr rn = r && r->IsObject() ? r->Find("rowno") : nullptr;
        int k = -1;
        if (!rn || !rn->IsString() || !wyv::TryStrToInt(rn->Text(), k) || k != at) continue;
        // The head row already has an empty cell for this column, so it is removed first. The
        // total then becomes the last pair of the row.
        if (r->Find(c.columnname)) r->Remove(c.columnname);
        r->AddString(c.columnname, v);
        break;
      }
    }
  }
  if (row) AddNonEmpty(*row, "vlx__color", XTotal.child("a5").attribute("fcolor").as_string());
  DispAdvFooter();
}

// Makes one "stot" row for each element below n. The colour comes from XTotal, so the caller must
// have set it to the current level.
void TMarvoQuery::DispAdvLineJSONforWeb(pugi::xml_node n) {
  std::string colour = wyv::Trim(XTotal.child("a5").attribute("fcolor").as_string());
  for (pugi::xml_node line = n.first_child(); line; line = line.next_sibling()) {
    if (line.type() != pugi::node_element) continue;
    JsonPtr row = NewWebRow("stot");
    AddNonEmpty(*row, "vlx__color", colour);
    for (size_t k = 0; k < Cols.size(); ++k)
      if (TakesPart(*Cols[k])) row->AddString(Cols[k]->columnname, Flat(AdvCellValue(line, k, true)));
  }
}

// ------------------------------------------------------------------ report header, total rows

void TMarvoQuery::SetCompPropsJSONforWeb(pugi::xml_node cnode_) {
  if (!JsonData || JsonData->PairCount() == 0) return;
  JsonPtr target = JsonData->PairAt(0).second;
  if (!target || !target->IsObject() || !cnode_) return;
  // Line breaks are flattened for the web family, while the plain JSON family gets the text
  // unchanged.
  const bool web = Family == TWriterFamily::JsonForWeb || ShowAsJsonForWeb;
  auto text = [&](std::string_view s) { return web ? Flat(s) : std::string(s); };
  // Here the "@" goes before the value and not the key: align="left" becomes "align":"@left".
  auto attrs = [&](pugi::xml_node from, JsonNode& to) {
    for (pugi::xml_attribute a = from.first_attribute(); a; a = a.next_attribute())
      to.AddString(a.name(), "@" + text(a.value()));
  };
  attrs(cnode_, *target);
  for (pugi::xml_node e = cnode_.first_child(); e; e = e.next_sibling()) {
    JsonPtr o = JsonNode::MakeObject();
    target->Add(e.name(), o);
    attrs(e, *o);
    bool elementsBelow = false;
    for (pugi::xml_node g = e.first_child(); g; g = g.next_sibling())
      if (g.type() == pugi::node_element) elementsBelow = true;
    // An element with elements below it is written through those children, and its own text is
    // left out. Just two levels are followed; a child contributes its attributes and text but not
    // its own child elements.
    if (!elementsBelow) {
      AddNonEmpty(*o, "text", text(e.text().as_string()));
      continue;
    }
    for (pugi::xml_node g = e.first_child(); g; g = g.next_sibling()) {
      if (g.type() != pugi::node_element) continue;
      JsonPtr p = JsonNode::MakeObject();
      o->Add(g.name(), p);
      attrs(g, *p);
      AddNonEmpty(*p, "text", text(g.text().as_string()));
    }
  }
}

// Wraps the finished data and the counts in one object and returns it as text, so the rows must be
// complete before this call.
std::string TMarvoQuery::SetTotalRowsJSONforWeb() {
  auto& g = gf();
  JsonPtr w = JsonNode::MakeObject();
  w->Add("data", JsonData ? JsonData : JsonNode::MakeObject());
  int n = g.pagination_pagesize;
  if (n == 0) n = xmlrow - 1;
  // A short page reports the rows it really has: with a page size of 50 and xmlrc at 13,
  // "reccount" is 12. With page size 0 this never applies, and xmlrow - 1 stands.
  if (xmlrc > 1 && g.pagination_pagesize > xmlrc - 1) n = xmlrc - 1;
  // Each count sits in an object under its own name, as in "reccount":{"reccount":"12"}.
  auto one = [&](const char* key, const std::string& v) {
    JsonPtr o = JsonNode::MakeObject();
    o->AddString(key, v);
    w->Add(key, o);
  };
  if (pagesize != -1) one("pagesize", std::to_string(g.pagination_pagesize));
  one("reccount", std::to_string(n));
  one("actualrows", std::to_string(actualrows));
  if (pivot >= 0) one("pivot", "true");
  return w->ToString();
}
