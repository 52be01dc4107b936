// The exports of prepared pages to files. Each filter writes the whole file
// aside and renames it into place, so a failed export leaves no part file.
#pragma once
#include <filesystem>
#include <string>

#include "reports/uVxReport.h"

namespace wyv {

// PDF through libharu: a page per prepared page at its paper size, frame
// lines, PNG and JPEG pictures. Texts in the report fonts (DejaVu, then the
// fallback faces for what it lacks), embedded, when EmbeddedFonts is set or
// the page holds text outside Windows-1252; otherwise in the standard
// Helvetica, Times and Courier families.
class TVxPdfExport {
 public:
  std::string FontDir;        // "reportfontdir"; empty: the package's folder
  std::string FallbackFonts;  // "reportfallbackfonts"; empty: the default list
  bool EmbeddedFonts = false;
  bool Compressed = true;
  std::string UserPassword;  // opens the file; the owner password is random
  // Changes nothing in this service; kept for the callers that set them.
  int Quality = 95;
  bool PrintOptimized = false, Background = false;
  // One line per picture left out (neither PNG nor JPEG).
  std::function<void(const std::string&)> OnTrace;

  void Export(const TVxReport& r, const std::filesystem::path& file);
};

// XLSX through libxlsxwriter in constant-memory mode, one sheet for all
// pages: a row per distinct printed top, a column per distinct left edge.
// A memo that is one numeric field is a number cell with its display
// format; every other view a text cell.
class TVxXlsxExport {
 public:
  bool EmptyLines = false;       // keep band rows without text
  bool ExportPageBreaks = false;  // a page break after each page
  bool Wysiwyg = false;          // no merges either way; widths from the widest text
  void Export(const TVxReport& r, const std::filesystem::path& file);
};

// Text ("dos"): a grid of 10 characters per inch and 6 lines per inch,
// UTF-8, a form feed between pages unless PageBreaks is false. Nothing is
// cut or overwritten: each line of a view is written whole on its row, at
// the view's column or one blank after the text before it on that row
// (a line may run past its view and the paper), a view moves down below a
// taller one above it in its columns (a page may grow longer than its
// paper), and an East Asian wide character takes two cells.
class TVxTextExport {
 public:
  bool PageBreaks = true;
  std::string Text(const TVxReport& r) const;
  void Export(const TVxReport& r, const std::filesystem::path& file) const;
};

// HTML: one file, a positioned block per page and per view, texts escaped,
// pictures as data: URIs. No markup of the template reaches the file.
class TVxHtmlExport {
 public:
  std::string Html(const TVxReport& r) const;
  void Export(const TVxReport& r, const std::filesystem::path& file) const;
};

// RTF ("msword") and DOCX: each printed line of a page a table row from
// the page's left margin, a cell per view with its width, alignment, font,
// style and colour and its frame letters as the cell's only borders (views
// sharing a left edge share a cell, a gap is an empty cell); a page break
// between pages; the paper size and margins; PNG and JPEG pictures inline.
// DOCX always shows the first page's page header and footer in its own
// header and footer parts and leaves them out of every page's body.
class TVxRtfExport {
 public:
  // With "hfPrint", the first page's page header and footer become the
  // document's header and footer and are not repeated in the body.
  bool SuppressPageHeadersFooters = false;
  std::string HeaderFooterMode = "hfPrint";
  std::string Rtf(const TVxReport& r) const;
  void Export(const TVxReport& r, const std::filesystem::path& file) const;
};

class TVxDocxExport {
 public:
  std::string DocumentXml(const TVxReport& r) const;  // word/document.xml
  void Export(const TVxReport& r, const std::filesystem::path& file) const;
};

}  // namespace wyv
