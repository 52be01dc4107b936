// The row map: grid, page, stored and parent-page rows of each frame's grid
// rows. Independent of the field list. Lookups answer the first record that
// matches, so the list order matters where numbers repeat.
#include <string>

#include "storage/uStoreData.h"

namespace {

// Numbers of 0 or less mark static rows and are never shifted.
void Shift(TRowRec& r, int by) {
  // PPgRow is left out, since it numbers a row of the parent page and not of this frame. With by =
  // 1, a record of SgRow 3, PgRow 2, SdRow 0 becomes 4, 3, 0.
  r.SgRow += by;
  if (r.PgRow > 0) r.PgRow += by;
  if (r.SdRow > 0) r.SdRow += by;
}

}  // namespace

void TStoreData::TraceRowRec(const char* what, int FrmNo, std::initializer_list<std::pair<const char*, int>> rest) const {
  // Leaves before any text is built, so the calls cost little when tracing is off.
  if (!Tracing()) return;
  Trace(std::string("  ") + what + " FrameNo= " + std::to_string(FrmNo));
  for (const auto& [label, n] : rest) Trace(std::string("    ") + label + "= " + std::to_string(n));
}

// The current record is kept as an index, so it outlives a reallocation of RowList; -1 or a
// position past the end gives null. The returned pointer holds only until the list next gains or
// loses a record.
TRowRec* TStoreData::RowRec() {
  return rowRec_ >= 0 && rowRec_ < static_cast<int>(RowList.size()) ? &RowList[rowRec_] : nullptr;
}

// Appends without looking for a record of the same SgRow and without shifting any; with a
// duplicate, lookups keep answering the older one.
void TStoreData::AddRowRec(int FrmNo, int SgRow, int PgRow, int SdRow, int PPgRow) {
  TraceRowRec("Adding RowRec.", FrmNo, {{"SgRow", SgRow}, {"PgRow", PgRow}, {"SdRow", SdRow}, {"PPgRow", PPgRow}});
  RowList.push_back({FrmNo, SgRow, PgRow, SdRow, PPgRow});
  rowRec_ = static_cast<int>(RowList.size()) - 1;
}

void TStoreData::AddStaticRowRec(int FrmNo, int SgRow) {
  TraceRowRec("Adding Static RowRec.", FrmNo, {{"SgRow", SgRow}});
  // The zeros mark the row as static, so later shifts move its SgRow alone.
  RowList.push_back({FrmNo, SgRow, 0, 0, 0});
  rowRec_ = static_cast<int>(RowList.size()) - 1;
}

// The new record goes to list position SgRow; a position past the end is
// refused before any record is shifted, so a failed insert changes nothing.
void TStoreData::InsertAt(int FrmNo, const TRowRec& r, bool onlyGrid) {
  if (r.SgRow < 0 || r.SgRow > static_cast<int>(RowList.size()))
    throw EDatabaseError("List index out of bounds (" + std::to_string(r.SgRow) + ")");
  for (auto& e : RowList) {
    // Other frames and the rows above the insertion point keep their numbers.
    if (e.FrmNo != FrmNo || e.SgRow < r.SgRow) continue;
    // A static row takes a grid line but no page or stored row. Inserting one at 3 turns a record
    // of 3, 2, 2 into 4, 2, 2, while an ordinary row turns it into 4, 3, 3.
    if (onlyGrid)
      ++e.SgRow;
    else
      Shift(e, 1);
  }
  // Comes after the loop; otherwise the new record would be shifted too.
  RowList.insert(RowList.begin() + r.SgRow, r);
  rowRec_ = r.SgRow;
}

void TStoreData::InsertRowRec(int FrmNo, int SgRow, int PgRow, int SdRow, int PPgRow) {
  TraceRowRec("Inserting RowRec.", FrmNo, {{"SgRow", SgRow}, {"PgRow", PgRow}, {"SdRow", SdRow}, {"PPgRow", PPgRow}});
  InsertAt(FrmNo, {FrmNo, SgRow, PgRow, SdRow, PPgRow}, false);
}

void TStoreData::InsertStaticRowRec(int FrmNo, int SgRow) {
  TraceRowRec("Inserting Static RowRec.", FrmNo, {{"SgRow", SgRow}});
  InsertAt(FrmNo, {FrmNo, SgRow, 0, 0, 0}, true);
}

int TStoreData::GetRowRecIndex(int FrmNo, int SgRow) const {
  for (std::size_t i = 0; i < RowList.size(); ++i)
    if (RowList[i].FrmNo == FrmNo && RowList[i].SgRow == SgRow) return static_cast<int>(i);
  return -1;
}

void TStoreData::SetRowRec(int FrmNo, int SgRow, int PgRow, int SdRow, int PPgRow) {
  TraceRowRec("Setting RowRec.", FrmNo, {{"SgRow", SgRow}, {"PgRow", PgRow}, {"SdRow", SdRow}, {"PPgRow", PPgRow}});
  int i = GetRowRecIndex(FrmNo, SgRow);
  // An unknown grid row is appended, so this method serves as add or update; the zeros are
  // overwritten just below.
  if (i < 0) {
    RowList.push_back({FrmNo, SgRow, 0, 0, 0});
    i = static_cast<int>(RowList.size()) - 1;
  }
  TRowRec& r = RowList[i];
  r.PgRow = PgRow;
  r.SdRow = SdRow;
  r.PPgRow = PPgRow;
  rowRec_ = i;
}

void TStoreData::DeleteRowRec(int FrmNo, int SgRow) {
  TraceRowRec("Deleting RowRec.", FrmNo, {{"SgRow", SgRow}});
  int i = GetRowRecIndex(FrmNo, SgRow);
  if (i >= 0) RowList.erase(RowList.begin() + i);
  // The gap closes even when no record matched.
  for (auto& e : RowList)
    if (e.FrmNo == FrmNo && e.SgRow > SgRow) Shift(e, -1);
  // The old index may now name another record, so there is no current record until one is added,
  // inserted or set.
  rowRec_ = -1;
}

void TStoreData::DelRowRecWithSdRow(int FrmNo, int SdRow) {
  TraceRowRec("Deleting RowRec with sdrow.", FrmNo, {{"SdRow", SdRow}});
  int i = -1;
  for (std::size_t k = 0; k < RowList.size() && i < 0; ++k)
    if (RowList[k].FrmNo == FrmNo && RowList[k].SdRow == SdRow) i = static_cast<int>(k);
  // Unlike DeleteRowRec, nothing shifts when no record matches.
  if (i < 0) return;
  // Read before the erase, because the shift below still needs the removed grid row.
  const int g = RowList[i].SgRow;
  RowList.erase(RowList.begin() + i);
  // Either number being higher is enough, and a record still moves only once. After removing SgRow
  // 3 with SdRow 2, a static row at SgRow 4 has SdRow 0 and is caught by its grid row alone; it
  // moves to 3.
  for (auto& e : RowList)
    if (e.FrmNo == FrmNo && (e.SdRow > SdRow || e.SgRow > g)) Shift(e, -1);
  rowRec_ = -1;
}

void TStoreData::DeleteRowList(int FrmNo) {
  std::erase_if(RowList, [FrmNo](const TRowRec& r) { return r.FrmNo == FrmNo; });
  rowRec_ = -1;
}

// One search serves the six lookups below: the first member pointer picks the number to match, the
// second the number to return. -1 means no record, while 0 is a real answer, the page or stored
// row of a static row. Searching for page row 0 therefore finds the frame's first static record.
int TStoreData::RowMapFind(int FrmNo, int TRowRec::*from, int value, int TRowRec::*to) const {
  for (const auto& r : RowList)
    if (r.FrmNo == FrmNo && r.*from == value) return r.*to;
  return -1;
}

int TStoreData::Sg2Pg(int FrmNo, int SgRow) const { return RowMapFind(FrmNo, &TRowRec::SgRow, SgRow, &TRowRec::PgRow); }
int TStoreData::Sg2Sd(int FrmNo, int SgRow) const { return RowMapFind(FrmNo, &TRowRec::SgRow, SgRow, &TRowRec::SdRow); }
int TStoreData::Pg2Sg(int FrmNo, int PgRow) const { return RowMapFind(FrmNo, &TRowRec::PgRow, PgRow, &TRowRec::SgRow); }
int TStoreData::Pg2Sd(int FrmNo, int PgRow) const { return RowMapFind(FrmNo, &TRowRec::PgRow, PgRow, &TRowRec::SdRow); }
int TStoreData::Sd2Sg(int FrmNo, int SdRow) const { return RowMapFind(FrmNo, &TRowRec::SdRow, SdRow, &TRowRec::SgRow); }
int TStoreData::Sd2Pg(int FrmNo, int SdRow) const { return RowMapFind(FrmNo, &TRowRec::SdRow, SdRow, &TRowRec::PgRow); }

// Both page numbers must match, which tells apart equal PgRow values under different parent rows.
int TStoreData::PrPg2Sd(int FrmNo, int PPgRow, int PgRow) const {
  for (const auto& r : RowList)
    if (r.FrmNo == FrmNo && r.PPgRow == PPgRow && r.PgRow == PgRow) return r.SdRow;
  return -1;
}

int TStoreData::GetSubRowCount(int FrmNo, int PPgRow) const {
  int n = 0;
  // Each match adds 1. Static records carry PPgRow 0, so a count for parent row 0 includes them.
  for (const auto& r : RowList) n += r.FrmNo == FrmNo && r.PPgRow == PPgRow;
  return n;
}
