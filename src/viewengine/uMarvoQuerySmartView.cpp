// The SmartView completions of the head row. The XML one: its counts are
// the XML completion's; its group heads come from a walk over every column,
// hidden ones included, so that a SmartView host can place hidden columns
// too. The JSON-for-web one: the final "@hide" of each column and the group
// heads of the columns the result carries.
#include "common/uVlxText.h"
#include "viewengine/uMarvoQuery.h"

using wyv::JsonNode;
using wyv::JsonPtr;

void TMarvoQuery::CompleteHeadRowSmartView() {
  if (bIsPublishApi && !bExportMetaData) return;
  pugi::xml_node head = Data.document_element().child("headrow");
  if (!head) return;
  CompleteHeadCountsXML(head);
  pugi::xml_node pg = head.child("pivotghead");
  if (!pg) return;
  const bool withHide = pivot >= 0;
  if (!withHide && rfixedrow < 2) {
    head.remove_child(pg);
    return;
  }
  if (!SmartViewHeads(pg, withHide)) head.remove_child(pg);
}

// p walks the column positions (from 1), v counts the columns passed. A
// column without a group heading is a head of its own, hidden or not. A group
// is the run of adjacent columns from p with the same heading; its head spans
// the run's visible columns (v + 1 .. v + m) and the walk goes on after the
// whole run. A run of hidden columns only (m = 0) still gets one head and
// counts as one column, so that the walk always moves on.
bool TMarvoQuery::SmartViewHeads(pugi::xml_node pg, bool withHide) {
  Trace("Creating Pivot Group Heading");
  const int n = static_cast<int>(Cols.size());
  const bool trace = rowTrace_ || gf().DoDebug.Active();
  auto add = [&](int sn, int snno, const std::string& ghead, int en, int enno, bool hidden) {
    pugi::xml_node h = pg.append_child("head");
    h.append_attribute("snno") = snno;
    h.append_attribute("enno") = enno;
    if (withHide) h.append_attribute("hide") = hidden ? "true" : "false";
    h.append_child("sn").text() = sn;
    h.append_child("ghead").text() = ghead.c_str();
    h.append_child("en").text() = en;
  };
  int p = 1, v = 0;
  bool met = false;
  while (p <= n) {
    TColData& c = *Cols[static_cast<size_t>(p - 1)];
    ColData = &c;
    if (trace) {
      Trace("Column No : " + std::to_string(p));
      Trace("Column Name : " + c.columnname);
      Trace("Group No : " + std::to_string(c.groupno));
      Trace("Group Heading : " + c.groupheading);
    }
    ++v;
    if (wyv::TrimView(c.groupheading).empty()) {
      add(p, v, {}, p + 1, v, c.hidden);
      ++p;
      continue;
    }
    met = true;
    int end = p, m = 0;
    while (end <= n && Cols[static_cast<size_t>(end - 1)]->groupheading == c.groupheading) {
      if (!Cols[static_cast<size_t>(end - 1)]->hidden) ++m;
      ++end;
    }
    const int span = m > 0 ? m : 1;
    add(p, v, RePlaceCaption("groupcaption", c.groupheading), end, v + span - 1, c.hidden);
    v += span - 1;
    p = end;
  }
  return met;
}

// Keys as the JSON-for-web head has them: a column of its own, and every
// group without a pivot, count with "@snno" and "@enno"; a pivot group
// with "snno" and "enno" and its replaced caption.
void TMarvoQuery::CompleteHeadRowJSONforWeb() {
  if (!JsonData) return;
  JsonPtr head = JsonData->Find("headrow");
  if (!head || !head->IsObject()) return;
  RehideHeadColumns(*head, "@hide", true);
  JsonPtr pg = head->Find("pivotghead");
  if (!pg || !pg->IsObject()) return;
  JsonPtr heads = pg->Add("head", JsonNode::MakeArray());
  std::vector<THeadGroup> groups;
  if ((pivot < 0 && rfixedrow < 2) || !GroupHeadings(groups, pivot >= 0, true)) {
    head->Remove("pivotghead");
    return;
  }
  for (const auto& gr : groups) {
    const bool plain = !gr.grouped || pivot < 0;
    JsonPtr h = JsonNode::MakeObject();
    h->AddString("sn", std::to_string(gr.sn));
    h->AddString(plain ? "@snno" : "snno", std::to_string(gr.snno));
    if (gr.grouped) h->AddString("ghead", gr.ghead);
    h->AddString("en", std::to_string(gr.en));
    h->AddString(plain ? "@enno" : "enno", std::to_string(gr.enno));
    heads->Append(h);
  }
}
