/*
 * Keeps a grid of text cells in memory, together with its column widths, fixed rows and current
 * cell. Reading outside the grid gives an empty text or a zero width, while writing or moving
 * outside it throws. The size setters reshape the storage first and then pull the current cell
 * back inside. OnSelectCell hears of both kinds of move, but can refuse only those made through
 * MoveTo.
 */
#include "viewengine/uStringGrid.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "viewengine/uTextWidth.h"

namespace {

// Cells returns a reference, so the answer for a cell outside the grid must outlive the call.
const std::string kEmpty;

// The basic colours as the grid's painter reads them (0x00BBGGRR).
constexpr std::array<std::pair<std::string_view, int>, 16> kColours{{
    {"clBlack", 0x000000},  {"clMaroon", 0x000080}, {"clGreen", 0x008000},   {"clOlive", 0x008080},
    {"clNavy", 0x800000},   {"clPurple", 0x800080}, {"clTeal", 0x808000},    {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0}, {"clRed", 0x0000FF},    {"clLime", 0x00FF00},    {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},   {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00},   {"clWhite", 0xFFFFFF},
}};

[[noreturn]] void OutOfRange() { throw EVlxError("Grid index out of range"); }

}  // namespace

// Both initialisers read fRowCount and fColCount, so those members must stay declared ahead of
// fRows and fColWidths.
TStringGrid::TStringGrid()
    : fRows(static_cast<size_t>(fRowCount), std::vector<std::string>(static_cast<size_t>(fColCount))),
      fColWidths(static_cast<size_t>(fColCount), DefaultColWidth) {}

const std::string& TStringGrid::Cells(int ACol, int ARow) const {
  if (ACol < 0 || ARow < 0 || ACol >= fColCount || ARow >= fRowCount) return kEmpty;
  return fRows[static_cast<size_t>(ARow)][static_cast<size_t>(ACol)];
}

std::string& TStringGrid::At(int ACol, int ARow) {
  if (ACol < 0 || ARow < 0 || ACol >= fColCount || ARow >= fRowCount) OutOfRange();
  return fRows[static_cast<size_t>(ARow)][static_cast<size_t>(ACol)];
}

void TStringGrid::SetCells(int ACol, int ARow, std::string_view Value) { At(ACol, ARow).assign(Value); }

void TStringGrid::AppendCells(int ACol, int ARow, std::string_view Value) { At(ACol, ARow).append(Value); }

// Shrinking discards the cells and widths on the right for good; growing again brings empty cells
// and the default width.
void TStringGrid::SetColCount(int Value) {
  if (Value < 1) throw EVlxError("Grid column count must be at least 1");
  fColCount = Value;
  for (auto& r : fRows) r.resize(static_cast<size_t>(Value));
  fColWidths.resize(static_cast<size_t>(Value), DefaultColWidth);
  KeepCurrentInside();
}

void TStringGrid::SetRowCount(int Value) {
  if (Value < 1) throw EVlxError("Grid row count must be at least 1");
  fRowCount = Value;
  // New rows are created at the full column count. Cells and At check only against fColCount, so
  // every row must have that length.
  fRows.resize(static_cast<size_t>(Value), std::vector<std::string>(static_cast<size_t>(fColCount)));
  // Leaves at least one row below the fixed ones: with 3 fixed rows, a cut to 2 rows leaves 1
  // fixed.
  if (fFixedRows >= fRowCount) fFixedRows = fRowCount - 1;
  KeepCurrentInside();
}

void TStringGrid::SetFixedRows(int Value) {
  if (Value < 0 || Value >= fRowCount) throw EVlxError("Fixed row count must be less than row count");
  fFixedRows = Value;
  KeepCurrentInside();
}

int TStringGrid::ColWidths(int ACol) const {
  if (ACol < 0 || ACol >= fColCount) return 0;
  return fColWidths[static_cast<size_t>(ACol)];
}

void TStringGrid::SetColWidths(int ACol, int Value) {
  if (ACol < 0 || ACol >= fColCount) OutOfRange();
  fColWidths[static_cast<size_t>(ACol)] = Value;
}

void TStringGrid::MoveTo(int ACol, int ARow) {
  if (ACol < 0 || ARow < 0 || ACol >= fColCount || ARow >= fRowCount) OutOfRange();
  if (ACol == fCol && ARow == fRow) return;
  bool can = true;
  // Called before fCol and fRow change, so a handler that reads them still sees the old cell.
  if (OnSelectCell) OnSelectCell(ACol, ARow, can);
  if (!can) return;
  fCol = ACol;
  fRow = ARow;
}

// A current cell left outside by a smaller grid moves to the nearest cell of
// the body, as the control moves its selection.
void TStringGrid::KeepCurrentInside() {
  // With 1 fixed row, a cut to 4 rows moves row 9 to row 3, and row 0 moves to row 1. std::clamp
  // needs its low bound no higher than the high one, which the inner min ensures.
  int r = std::clamp(fRow, std::min(fFixedRows, fRowCount - 1), fRowCount - 1);
  int c = std::clamp(fCol, 0, fColCount - 1);
  if (r == fRow && c == fCol) return;
  bool can = true;
  if (OnSelectCell) OnSelectCell(c, r, can);
  // the cell no longer exists: the move happens even when the event declines
  fRow = r;
  fCol = c;
}

int TStringGrid::TextWidth(std::string_view Text) const { return wyv::TextWidthPx(Text, FontName, FontSize, FontBold); }

int TStringGrid::StringToColor(std::string_view Text) {
  for (const auto& [name, value] : kColours)
    if (wyv::SameText(name, Text)) return value;
  std::string t(Text);
  if (!t.empty() && t.size() <= 16) {
    const char* begin = t.c_str();
    int base = 10;
    if (t[0] == '$') {
      ++begin;
      base = 16;
    }
    char* end = nullptr;
    // strtoll would itself skip leading blanks and take a sign, so " 5", "+5" and "$-1" are turned
    // away first; "-5" passes.
    if (*begin && !std::isspace(static_cast<unsigned char>(*begin)) && *begin != '+' && !(base == 16 && *begin == '-')) {
      long long v = std::strtoll(begin, &end, base);
      // The whole text must be used up, so "12a" fails. Values above the int range wrap:
      // "$FFFFFFFF" gives -1.
      if (end && *end == 0 && v >= -2147483648LL && v <= 0xFFFFFFFFLL) return static_cast<int>(static_cast<unsigned>(v));
    }
  }
  throw EConvertError("'" + t + "' is not a valid integer value");
}
