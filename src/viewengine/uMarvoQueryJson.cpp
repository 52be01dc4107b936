// The JSON writer family, the answer of GetIView and GetLView: "headrow"
// (fixed entries, one entry per column, the counts), "row" (one object per
// data row and the grand-total row) and "GrandTotal" (the same array). Every
// scalar is a JSON string and is stored as computed: the tree's serializer
// escapes it. Subtotal lines of this family go to the XML document Data.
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
  if (firstKey) e->AddString(firstKey, firstValue);
  e->AddString("hide", "true");
  e->AddString("width", "80");
  e->AddString("dec", "0");
  e->AddString("type", "c");
  return e;
}

}  // namespace

void TMarvoQuery::CreateColumnsJSON() {
  Trace("Creating Columns");
  if (bIsPublishApi && !bExportMetaData) return;
  if (!JsonData) InitJsonVars();
  JsonPtr head = JsonNode::MakeObject();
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
    Trace("Creating " + c.columnname);
    JsonPtr e = JsonNode::MakeObject();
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
  if (fresh) {
    JsonObj1 = JsonNode::MakeObject();
    JsonObj1->Reserve(Cols.size() + 2);
    JsonArray->Append(JsonObj1);
    JsonObj1->AddString("rowno", std::to_string(xmlrow));
    if (rowTrace_) Trace("Row No" + std::to_string(xmlrow) + " Created");
    ++xmlrow;
    ++xmlrc;
    if (rowTrace_) Trace("Displaying columns");
  }
  const bool fillText = !VxTextList.empty();
  std::string& text = rowText_;
  text.assign(fillText ? VxTextList : std::string_view());
  for (size_t i = 0; i < Cols.size(); ++i) {
    TColData& c = *Cols[i];
    std::string v = DataCellValue(i);
    if (fillText) FillTextTemplate(text, wyv::LowerCase(c.columnname), v);
    if (TextListOnly(c)) continue;
    if (rowTrace_) {
      Trace("Column Name : " + c.columnname);
      Trace("Column Value : " + wyv::MaskValue(c.columnname, v));
    }
    if (!JsonObj1) {
      JsonObj1 = JsonNode::MakeObject();
      JsonArray->Append(JsonObj1);
      JsonObj1->AddString("rowno", std::to_string(xmlrow));
    }
    if (fresh) {
      JsonObj1->AddString(c.columnname, v);
      continue;
    }
    JsonPtr old = JsonObj1->Find(c.columnname);
    if (!old) {
      JsonObj1->AddString(c.columnname, v);
    } else if (!v.empty() && old->IsString() && old->Text() != v) {
      JsonObj1->Remove(c.columnname);
      JsonObj1->AddString(c.columnname, v);
    }
  }
  if (fillText && JsonObj1 && !wyv::TrimView(text).empty()) JsonObj1->AddString("vxtxtlist", text);
  if (LineSpace()) AdvanceRow(1);
}

void TMarvoQuery::DisplayGrandTotalJSON() {
  if (purpose == "list" || TotRecCount == 0) return;
  std::string a11 = wyv::LowerCase(ChildText(XMaster, "a11"));
  if (a11.empty() || a11 == "false") return;
  DoEvalExprSet("beforeprintgt", "");
  if (wyv::UpperCase(parser->GetVarValue("displaytotal")) == "F") return;
  JsonPtr row = JsonNode::MakeObject();
  JsonArray->Append(row);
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
  for (auto& col : Cols) {
    ColData = col.get();
    Trace("Rehiding column " + col->columnname);
    JsonPtr e = head->Find(col->columnname);
    if (!e || !e->IsObject()) continue;
    e->Remove("hide");
    e->AddString("hide", col->hidden ? "true" : "false");
  }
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
