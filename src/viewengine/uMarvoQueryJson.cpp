// The JSON writer family, the answer of GetIView and GetLView: "headrow"
// (fixed entries, one entry per column, the counts), "row" (one object per
// data row and the grand-total row) and "GrandTotal" (the same array). Every
// scalar is a JSON string and is stored as computed: the tree's serializer
// escapes it. Subtotal lines of this family go to the XML document Data.
// The rows of both JSON modes go into JsonArray as text as each becomes
// final, so that a run holds its answer once and not as a tree of it; a
// data row that nothing can change is written as text straight away.
#include <charconv>
#include <cstring>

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

JsonPtr FixedEntry(const char* firstKey, const char* firstValue) {
  JsonPtr e = JsonNode::MakeObject();
  e->Reserve(5);
  if (firstKey) e->AddString(firstKey, firstValue);
  e->AddString("hide", "true");
  e->AddString("width", "80");
  e->AddString("dec", "0");
  e->AddString("type", "c");
  return e;
}

// True when the definition calls getrcell or getcell anywhere (in any
// case): only then does a run keep the cells of its rows once they are text.
bool CallsCellFunctions(pugi::xml_node n) {
  // p starts with name (lower case) in any case; the text ends at its NUL.
  auto startsWith = [](const char* p, const char* name) {
    for (; *name; ++p, ++name)
      if (wyv::AsciiLowerChar(*p) != *name) return false;
    return true;
  };
  auto holds = [&](const char* t) {
    for (const char* p = t; *p; ++p)
      if ((*p | 0x20) == 'g' && (startsWith(p + 1, "etrcell") || startsWith(p + 1, "etcell"))) return true;
    return false;
  };
  for (; n; n = n.next_sibling()) {
    if (holds(n.value())) return true;
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
      if (holds(a.value())) return true;
    if (CallsCellFunctions(n.first_child())) return true;
  }
  return false;
}

void AddCell(std::string& cells, std::string_view name, std::string_view value) {
  cells.append(name);
  cells.push_back('\0');
  cells.append(value);
  cells.push_back('\0');
}

// The cells of a row object of the JSON modes; false when it is no data row
// (it has a "vxrowtype", or holds only its "rowno").
bool DataRowCells(const JsonNode& r, std::string& cells) {
  if (!r.IsObject() || r.PairCount() < 2 || r.Find("vxrowtype")) return false;
  cells.clear();
  for (const auto& [k, v] : r.Pairs()) AddCell(cells, k, v->IsString() ? std::string_view(v->Text()) : std::string_view());
  return true;
}

}  // namespace

// ------------------------------------------------------------------ rows as text

std::string TMarvoQuery::AnswerTooLargeMessage(std::size_t limit) {
  return "The answer is larger than this service sends (more than " + std::to_string(limit) +
         " bytes); ask for it in pages";
}

void TMarvoQuery::AddRowPair(std::string& out, std::string* cells, std::string_view k, std::string_view v) {
  if (out.back() != '{') out.push_back(',');
  wyv::AppendJsonString(out, k);
  out.push_back(':');
  wyv::AppendJsonString(out, v);
  if (cells) AddCell(*cells, k, v);
}

void TMarvoQuery::AddCellPair(std::string& out, std::string* cells, size_t i, std::string_view v) {
  const ColFast& f = Fast(i);
  if (cells) AddCell(*cells, Cols[i]->columnname, v);
  char buf[256];
  if (f.key.size() + v.size() + 3 <= sizeof buf && wyv::IsPlainJsonText(v)) {
    // the usual cell: one append of ,"name":"value"
    char* p = buf;
    if (out.back() != '{') *p++ = ',';
    std::memcpy(p, f.key.data(), f.key.size());
    p += f.key.size();
    *p++ = '"';
    std::memcpy(p, v.data(), v.size());
    p += v.size();
    *p++ = '"';
    out.append(buf, static_cast<std::size_t>(p - buf));
    return;
  }
  if (out.back() != '{') out.push_back(',');
  out.append(f.key);
  wyv::AppendJsonString(out, v);
}

std::string* TMarvoQuery::StartDataRow(bool asText, bool fresh, std::string* cells, std::size_t pairsHint) {
  std::string* out = nullptr;
  if (asText) {
    out = &BeginTextRow(xmlrow);
    // {"rowno":"<n>" in one append
    static constexpr std::string_view kHead = "{\"rowno\":\"";
    char buf[32];
    std::memcpy(buf, kHead.data(), kHead.size());
    char* const no = buf + kHead.size();
    char* const end = std::to_chars(no, buf + sizeof buf - 1, xmlrow).ptr;
    *end = '"';
    out->append(buf, static_cast<std::size_t>(end + 1 - buf));
    if (cells) AddCell(*cells, "rowno", std::string_view(no, static_cast<std::size_t>(end - no)));
  } else if (fresh) {
    JsonObj1 = JsonNode::MakeObject();
    JsonObj1->Reserve(pairsHint);
    AppendRow(JsonObj1, xmlrow);
    JsonObj1->AddString("rowno", std::to_string(xmlrow));
  }
  if (fresh) {
    if (rowTrace_) Trace("Row No" + std::to_string(xmlrow) + " Created");
    ++xmlrow;
    ++xmlrc;
    if (rowTrace_) Trace("Displaying columns");
  }
  return out;
}

// A repeated cell of a pivot row moves to the end with its new value; an
// empty value never overwrites one.
void TMarvoQuery::MergeCell(const std::string& name, const std::string& v, bool fresh) {
  if (!JsonObj1) {
    JsonObj1 = JsonNode::MakeObject();
    AppendRow(JsonObj1, xmlrow);
    JsonObj1->AddString("rowno", std::to_string(xmlrow));
  }
  if (fresh) {
    JsonObj1->AddString(name, v);
    return;
  }
  JsonPtr old = JsonObj1->Find(name);
  if (!old) {
    JsonObj1->AddString(name, v);
  } else if (!v.empty() && old->IsString() && old->Text() != v) {
    JsonObj1->Remove(name);
    JsonObj1->AddString(name, v);
  }
}

void TMarvoQuery::EndDataRow(std::string* out, std::string&& cells, std::size_t pairs) {
  if (!out) return;
  out->push_back('}');
  EndTextRow(std::move(cells), pairs > 1);
}

void TMarvoQuery::StartRows() {
  rowRoomTaken_ = false;
  pendingRows_.clear();
  pendingTextBytes_ = 0;
  cellRows_.clear();
  keepCells_ = RowsInJsonArray() && xml && CallsCellFunctions(xml->document_element());
}

bool TMarvoQuery::RowIsOpen(const TPendingRow& r) const {
  if (r.obj && pivot >= 0 && r.obj == JsonObj1) return true;  // the pivot row takes the next record
  for (int h = 0; h < headrows.Count(); ++h) {
    int at = -1;
    if (wyv::TryStrToInt(headrows.ValueFromIndex(h), at) && at == r.rowno) return true;  // its footer is to come
  }
  return false;
}

void TMarvoQuery::FlushFinalRows(bool all) {
  if (pendingRows_.empty()) return;
  std::string cells;
  while (!pendingRows_.empty()) {
    TPendingRow& r = pendingRows_.front();
    if (!all && RowIsOpen(r)) break;
    if (r.obj) {
      r.obj->SerializeTo(JsonArray->BeginSerialized());
      if (keepCells_ && DataRowCells(*r.obj, cells)) cellRows_.push_back(cells);
    } else {
      JsonArray->BeginSerialized().append(r.text);
      pendingTextBytes_ -= r.text.size();
      if (keepCells_ && r.data) cellRows_.push_back(std::move(r.cells));
    }
    pendingRows_.pop_front();
  }
  CheckAnswerBytes();
}

void TMarvoQuery::AppendRow(const JsonPtr& row, int rowno) {
  FlushFinalRows();
  pendingRows_.push_back(TPendingRow{row, {}, {}, rowno, false});
}

std::string& TMarvoQuery::BeginTextRow(int rowno) {
  FlushFinalRows();
  if (pendingRows_.empty()) {
    textRowHeld_ = false;
    return JsonArray->BeginSerialized();
  }
  textRowHeld_ = true;
  pendingRows_.push_back(TPendingRow{nullptr, {}, {}, rowno, false});
  return pendingRows_.back().text;
}

void TMarvoQuery::EndTextRow(std::string&& cells, bool data) {
  if (textRowHeld_) {
    TPendingRow& r = pendingRows_.back();
    r.data = data;
    pendingTextBytes_ += r.text.size();
    if (keepCells_ && data) r.cells = std::move(cells);
  } else if (keepCells_ && data) {
    cellRows_.push_back(std::move(cells));
  }
  CheckAnswerBytes();
}

void TMarvoQuery::CheckAnswerBytes() const {
  if (MaxAnswerBytes == 0 || !JsonArray) return;
  if (JsonArray->SerializedBytes() + pendingTextBytes_ > MaxAnswerBytes)
    throw EVlxError(AnswerTooLargeMessage(MaxAnswerBytes));
}

void TMarvoQuery::ForEachDataRow(const std::function<bool(std::string_view cells)>& f) const {
  for (const std::string& c : cellRows_)
    if (f(c)) return;
  std::string cells;
  for (const TPendingRow& r : pendingRows_) {
    if (r.obj) {
      if (DataRowCells(*r.obj, cells) && f(cells)) return;
    } else if (r.data && f(r.cells)) {
      return;
    }
  }
}

// ------------------------------------------------------------------ writers

void TMarvoQuery::CreateColumnsJSON() {
  Trace("Creating Columns");
  if (bIsPublishApi && !bExportMetaData) return;
  if (!JsonData) InitJsonVars();
  JsonPtr head = JsonNode::MakeObject();
  // the fixed entries, one per column, the counts
  head->Reserve(Cols.size() + 10);
  JsonData->Add("headrow", head);
  head->Add("pivotghead", JsonNode::MakeObject());
  JsonPtr rowno = JsonNode::MakeObject();
  rowno->AddString("hide", hideFirstCol ? "true" : "false");
  head->Add("rowno", rowno);
  head->Add(bIsPublishApi ? "rowtype" : "vxrowtype", FixedEntry(nullptr, nullptr));
  head->Add(bIsPublishApi ? "font" : "vlx__font",
            bIsPublishApi ? FixedEntry("font", "fontdetails") : FixedEntry("vlx__font", "vlx__fontdetails"));
  const bool english = wyv::LowerCase(gf().Applanguage) == "english";
  int ordinal = 1;
  for (auto& col : Cols) {
    TColData& c = *col;
    ColData = &c;
    if (TextListOnly(c)) continue;
    if (TraceHeeds()) Trace("Creating " + c.columnname);
    JsonPtr e = JsonNode::MakeObject();
    e->Reserve(10);
    head->Add(c.columnname, e);
    if (english) {
      e->AddString(c.columnname, c.ColumnHeading.find('{') == std::string::npos
                                     ? c.ColumnHeading
                                     : RePlaceCaption("columncaption", c.ColumnHeading));
    } else {
      e->AddString(c.columnname, c.langcaption);
      e->AddString("caption_french",
                   fontCDS ? TGeneralFunctions::setColHeadings(c.columnname, &CaptionRows()) : std::string());
    }
    e->AddString("hide", c.hidden ? "true" : "false");
    e->AddString("width", std::to_string(c.width));
    e->AddString("dec", std::to_string(c.decimals));
    AddNonEmpty(*e, "align", c.alignment);
    e->AddString("ordno", std::to_string(ordinal));
    e->AddString("runningtotal", c.RunningTotal ? "True" : "False");
    AddNonEmpty(*e, "type", c.columnname == "app_desc" ? std::string("c") : c.datatype);
    if (!c.actname.empty()) {
      e->AddString("hlaction", c.actname);
      getActionPropsJSON(c.actname, *e);
    }
    if (hnode) {
      for (pugi::xml_node h = hnode.first_child(); h; h = h.next_sibling()) {
        if (h.type() != pugi::node_element) continue;
        Trace(std::string("source") + h.attribute("source").as_string());
        if (c.columnname != h.attribute("source").as_string()) continue;
        AddNonEmpty(*e, "hlink", h.attribute("sname").as_string());
        AddNonEmpty(*e, "pop", h.attribute("pop").as_string());
        e->AddString("hltype", std::string_view(h.attribute("load").as_string()) == "False" ? "open" : "load");
        e->AddString("map", HyperlinkMap(h, c.columnname));
      }
    }
    ++ordinal;
  }
}

void TMarvoQuery::AddColJSON() {
  if (bIsPublishApi && !bExportMetaData) return;
  JsonPtr head = JsonData ? JsonData->Find("headrow") : nullptr;
  if (!head || !head->IsObject() || Cols.empty()) return;
  const TColData& c = *Cols.back();
  JsonPtr e = JsonNode::MakeObject();
  e->AddString(c.columnname, c.ColumnHeading);
  e->AddString("hide", c.hidden ? "true" : "false");
  e->AddString("width", std::to_string(c.width));
  e->AddString("dec", std::to_string(c.decimals));
  AddNonEmpty(*e, "type", c.datatype);
  head->Add(c.columnname, e);
}

void TMarvoQuery::CopyNewValuesToJSON() {
  if (rowTrace_) Trace("Creating Row");
  const bool fresh = pivot < 0 || pivotchanged;
  // Nothing changes a row of a view without pivot once it is written: it
  // becomes text at once. A pivot row stays an object that later records
  // merge into.
  std::string cells;
  std::string* keep = keepCells_ ? &cells : nullptr;
  std::string* out = StartDataRow(pivot < 0, fresh, keep, Cols.size() + 2);
  std::size_t pairs = 1;
  const bool fillText = !VxTextList.empty();
  std::string& text = rowText_;
  if (fillText) rowVals_.resize(Cols.size());
  for (size_t i = 0; i < Cols.size(); ++i) {
    TColData& c = *Cols[i];
    const std::string_view v = DataCellView(i, cellBuf_);
    const ColFast& f = Fast(i);
    if (fillText) rowVals_[i].assign(v);
    if (f.textListOnly) continue;
    if (rowTrace_) {
      Trace("Column Name : " + c.columnname);
      Trace("Column Value : " + wyv::MaskValue(c.columnname, v));
    }
    if (out) {
      AddCellPair(*out, keep, i, v);
      ++pairs;
    } else {
      MergeCell(c.columnname, std::string(v), fresh);
    }
  }
  if (fillText) FillRowText(text);
  if (fillText && !wyv::TrimView(text).empty()) {
    if (out) {
      AddRowPair(*out, keep, "vxtxtlist", text);
      ++pairs;
    } else if (JsonObj1) {
      JsonObj1->AddString("vxtxtlist", text);
    }
  }
  EndDataRow(out, std::move(cells), pairs);
  if (out && !textRowHeld_ && !rowRoomTaken_) TakeRowRoom(*out);
  if (LineSpace()) AdvanceRow(1);
}

// Room for a page of rows like the first one in the text the rows go into,
// no more than a piece of it holds: it then grows once, not row by row.
void TMarvoQuery::TakeRowRoom(std::string& rows) {
  rowRoomTaken_ = true;
  const auto& g = gf();
  if (!g.IViewSQLPagination || g.pagination_pagesize < 2 || rows.empty()) return;
  constexpr std::size_t kMostRoom = std::size_t(1) << 20;
  const std::size_t row = rows.size() + 1;  // and its comma
  const auto count = static_cast<std::size_t>(g.pagination_pagesize);
  const std::size_t want = count > kMostRoom / row ? kMostRoom : row * count;
  if (rows.capacity() < want) rows.reserve(want);
}

void TMarvoQuery::DisplayGrandTotalJSON() {
  if (purpose == "list" || TotRecCount == 0) return;
  std::string a11 = wyv::LowerCase(ChildText(XMaster, "a11"));
  if (a11.empty() || a11 == "false") return;
  DoEvalExprSet("beforeprintgt", "");
  if (wyv::UpperCase(parser->GetVarValue("displaytotal")) == "F") return;
  JsonPtr row = JsonNode::MakeObject();
  AppendRow(row, xmlrow);
  JsonData->Add("GrandTotal", JsonArray);
  row->AddString("rowno", std::to_string(xmlrow));
  ++xmlrow;
  row->AddString("vxrowtype", "gtot");
  bool labelPlaced = false;
  for (size_t i = 0; i < Cols.size(); ++i) {
    TColData& c = *Cols[i];
    std::string v;
    if (!c.hidden && !labelPlaced) {
      v = "Grand Total";
      labelPlaced = true;
    }
    if (c.displaytotal && c.datatype == "n") v = GrandTotalCellValue(i);
    row->AddString(c.columnname, v);
  }
}

void TMarvoQuery::RehideHeadColumns(JsonNode& head, const char* Key, bool OnlyTakingPart) {
  for (auto& col : Cols) {
    if (OnlyTakingPart && !TakesPart(*col)) continue;
    ColData = col.get();
    if (TraceHeeds()) Trace("Rehiding column " + col->columnname);
    JsonPtr e = head.Find(col->columnname);
    if (!e || !e->IsObject()) continue;
    e->Remove(Key);
    e->AddString(Key, col->hidden ? "true" : "false");
  }
}

// Adds the counts to the head, writes each column's final hidden state as
// its entry's last pair, and fills or removes the group headings.
void TMarvoQuery::CompleteHeadRowJSON() {
  if (bIsPublishApi && !bExportMetaData) return;
  if (!JsonData) return;
  JsonPtr head = JsonData->Find("headrow");
  if (!head || !head->IsObject()) return;
  auto& g = gf();
  if (g.IViewSQLPagination) {
    head->AddString("reccount", std::to_string(g.pagination_pagesize != 0 ? g.pagination_pagesize : xmlrow - 1));
    if (pagesize != -1) head->AddString("pagesize", std::to_string(g.pagination_pagesize));
  } else {
    head->AddString("reccount", std::to_string(xmlrow - 1));
  }
  if (g.pagination_totalrows > 0 || g.pagination_pageno == 1) {
    head->AddString("totalrows", std::to_string(g.pagination_totalrows));
    head->AddString("datarows", std::to_string(g.pagination_totalrows));
  }
  RehideHeadColumns(*head, "hide", false);
  JsonPtr pg = head->Find("pivotghead");
  if (!pg || !pg->IsObject()) return;
  if (pivot < 0 && rfixedrow < 2) {
    head->Remove("pivotghead");
    return;
  }
  std::vector<THeadGroup> groups;
  if (!GroupHeadings(groups, pivot >= 0)) {
    head->Remove("pivotghead");
    return;
  }
  for (const auto& gr : groups) {
    JsonPtr h = JsonNode::MakeObject();
    h->AddString("sn", std::to_string(gr.sn));
    h->AddString("snno", std::to_string(gr.snno));
    AddNonEmpty(*h, "ghead", gr.ghead);
    h->AddString("en", std::to_string(gr.en));
    h->AddString("enno", std::to_string(gr.enno));
    pg->Add("head", h);
  }
}
