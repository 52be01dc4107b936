// TStringGrid: the in-memory string grid that the grid writer family of the
// view engine fills, in place of a desktop grid control. A host (or a test)
// owns it and reads it after the run: cells of UTF-8 text by column and row,
// the column and row counts with the fixed header rows, column widths in
// pixels (-1: not shown), the colour of the fixed cells, the current cell and
// its select event, and the font that text widths are measured in.
// One grid per host; it is not shared between threads and takes no lock.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct TStringGrid {
  // Asked before the current cell moves (col, row, CanSelect); setting
  // CanSelect false keeps the current cell where it is.
  using TSelectCellEvent = std::function<void(int ACol, int ARow, bool& CanSelect)>;

  TStringGrid();

  // The text of a cell; a cell outside the grid reads empty.
  const std::string& Cells(int ACol, int ARow) const;
  // Writes (or appends to) a cell. Raises EVlxError "Grid index out of
  // range" for a cell outside the grid.
  void SetCells(int ACol, int ARow, std::string_view Value);
  void AppendCells(int ACol, int ARow, std::string_view Value);

  int ColCount() const { return fColCount; }
  int RowCount() const { return fRowCount; }
  int FixedRows() const { return fFixedRows; }
  // Growing keeps every cell; shrinking drops the columns or rows beyond the
  // new count. A RowCount at or below FixedRows lowers FixedRows to
  // RowCount - 1. A count below 1 raises EVlxError. The current cell is kept
  // inside the grid (through OnSelectCell when it has to move).
  void SetColCount(int Value);
  void SetRowCount(int Value);
  // Raises EVlxError "Fixed row count must be less than row count" when
  // Value is not below RowCount (or is negative).
  void SetFixedRows(int Value);

  // Pixel width of a column; -1 means the column is not shown. New columns
  // get DefaultColWidth. Reading a column outside the grid gives 0; writing
  // one raises EVlxError.
  int ColWidths(int ACol) const;
  void SetColWidths(int ACol, int Value);
  static constexpr int DefaultColWidth = 64;

  // The colour of the fixed cells, as an integer colour (0x00BBGGRR).
  int FixedColor = 0xC0C0C0;

  // The current cell. MoveTo asks OnSelectCell first; it raises EVlxError
  // "Grid index out of range" for a cell outside the grid.
  int Row() const { return fRow; }
  int Col() const { return fCol; }
  void SetRow(int ARow) { MoveTo(fCol, ARow); }
  void SetCol(int ACol) { MoveTo(ACol, fRow); }
  void MoveTo(int ACol, int ARow);
  TSelectCellEvent OnSelectCell;

  // The font text is measured in (Tahoma 8 unless the host sets another).
  std::string FontName = "Tahoma";
  int FontSize = 8;
  bool FontBold = false;
  // The pixel width of text in the grid's font.
  int TextWidth(std::string_view Text) const;

  // A colour text: one of the 16 basic names "clBlack" ... "clWhite" (any
  // letter case), a decimal number, or "$" and hexadecimal digits. Raises
  // EConvertError "'<text>' is not a valid integer value" for anything else.
  static int StringToColor(std::string_view Text);

 private:
  std::string& At(int ACol, int ARow);
  void KeepCurrentInside();

  int fColCount = 5, fRowCount = 5, fFixedRows = 1;
  int fRow = 1, fCol = 1;
  std::vector<std::vector<std::string>> fRows;  // fRowCount rows of fColCount cells
  std::vector<int> fColWidths;
};
