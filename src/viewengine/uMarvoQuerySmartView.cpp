// The SmartView completion of the XML head row. Its counts are the XML
// completion's; its group heads come from a walk over every column, hidden
// ones included, so that a SmartView host can place hidden columns too.
#include "common/uVlxText.h"
#include "viewengine/uMarvoQuery.h"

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
