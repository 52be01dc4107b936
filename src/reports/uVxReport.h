// The report layer of this service: a report template held as a tree of
// objects (data page with its queries, report pages, bands, views), read
// from and written to our own XML template format (docs/report-templates.md).
// Templates of other report designers are refused, never converted: their
// content stays as stored. Elements and attributes this layer does not know
// are kept and written back unchanged, and saving is deterministic, so a
// template that is loaded and saved again gives the same bytes.
// One report per job and thread; nothing here is shared.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "common/uDesktopHelpers.h"

namespace wyv {

enum class TVxObjKind { DataPage, Query, Page, Band, Memo, Rich, Html, Picture, Unknown };

// The element name of a kind ("datapage", "query", "page", "band", "memo",
// "rich", "html", "picture"; "" for Unknown).
std::string_view VxKindElement(TVxObjKind k);

class TVxBand;
class TVxPage;

// One object of the template. Geometry is in pixels of 1/96 inch, relative
// to the parent band (views) or the page's printable area (bands).
class TVxObject {
 public:
  explicit TVxObject(TVxObjKind kind) : Kind(kind) {}
  virtual ~TVxObject() = default;
  TVxObject(const TVxObject&) = delete;
  TVxObject& operator=(const TVxObject&) = delete;

  const TVxObjKind Kind;
  std::string Name;
  TVxObject* Parent = nullptr;
  std::vector<std::unique_ptr<TVxObject>> Children;
  double Left = 0, Top = 0, Width = 0, Height = 0;

  // The nearest band above this object in the tree; null for a band itself
  // and for objects outside any band.
  TVxBand* ParentBand() const;
  TVxPage* ParentPage() const;

  // Attributes that this layer does not know, in their order in the file.
  std::vector<std::pair<std::string, std::string>> ExtraAttrs;

  // The properties of the kind, read from / written to its element; the
  // known ones only (the common ones and extras are done by the report).
  virtual void LoadProps(const pugi::xml_node& n) { (void)n; }
  virtual void SaveProps(pugi::xml_node& n) const { (void)n; }
  // Attribute names LoadProps reads (so they do not become extras).
  virtual bool KnowsAttr(std::string_view name) const;
  // Child elements LoadProps reads (so they do not become objects).
  virtual bool OwnsChild(std::string_view name) const { (void)name; return false; }
  // True when the kind keeps text as its element's text.
  virtual bool HasText() const { return false; }
  virtual std::string GetText() const { return {}; }
  virtual void SetText(std::string_view) {}
};

// An element this layer does not know, kept whole with its subtree.
class TVxUnknown : public TVxObject {
 public:
  TVxUnknown() : TVxObject(TVxObjKind::Unknown) {}
  pugi::xml_document Copy;  // holds the element as its one child
  std::string ElementName() const { return Copy.first_child().name(); }
};

class TVxDataPage : public TVxObject {
 public:
  TVxDataPage() : TVxObject(TVxObjKind::DataPage) {}
};

struct TVxParam {
  std::string Name, DataType, Expression, Value;
  bool HasValue = false;  // false: bound as NULL
  bool operator==(const TVxParam&) const = default;
};

// A query of the data page: its kind ("dbx" or "ado") only names it; both
// run through the request's connection. The result is buffered whole once
// opened (see uVxReportData).
class TVxQuery : public TVxObject {
 public:
  TVxQuery() : TVxObject(TVxObjKind::Query) {}
  std::string QueryKind = "dbx";
  std::string SQL;
  std::vector<TVxParam> Params;

  // The open result (never saved): fields with their type letters
  // ("c", "n", "d", ...; blobs "b") and every row's values as text,
  // numbers with "." as their decimal separator whatever the session's.
  struct TField {
    std::string Name, Type;
    bool IsBlob = false;
  };
  bool Active = false;
  std::vector<TField> Fields;
  std::vector<std::vector<std::string>> Rows;
  std::size_t Cur = 0;  // the current row
  // Index of the field of that name (without case), or -1.
  int FindField(std::string_view name) const;
  void First() { Cur = 0; }
  void Close() {
    Active = false;
    Fields.clear();
    Rows.clear();
    Cur = 0;
  }

  void LoadProps(const pugi::xml_node& n) override;
  void SaveProps(pugi::xml_node& n) const override;
  bool KnowsAttr(std::string_view name) const override;
  bool OwnsChild(std::string_view name) const override { return name == "sql" || name == "param"; }
};

// Paper size codes and their millimetres; 256 keeps the given size.
struct TVxPaper {
  int Code;
  double Width, Height;
};
// The size of a code of the table (9 A4, 11 A5, 1 Letter, 5 Legal,
// 7 Executive, 4 Ledger); false for any other code.
bool VxPaperOfCode(int code, TVxPaper& out);

class TVxPage : public TVxObject {
 public:
  TVxPage() : TVxObject(TVxObjKind::Page) {}
  int PaperSize = 9;
  double PaperWidth = 210, PaperHeight = 297;  // millimetres
  double LeftMargin = 10, RightMargin = 10, TopMargin = 10, BottomMargin = 10;

  // Sets the code; a code of the table also sets width and height.
  void SetPaperSize(int code);

  void LoadProps(const pugi::xml_node& n) override;
  void SaveProps(pugi::xml_node& n) const override;
  bool KnowsAttr(std::string_view name) const override;
};

class TVxBand : public TVxObject {
 public:
  TVxBand() : TVxObject(TVxObjKind::Band) {}
  // "reporttitle", "pageheader", "header", "masterdata", "detaildata",
  // "reportsummary", "pagefooter"; any other kind is kept as written.
  std::string BandKind;
  bool Stretched = false, KeepHeader = false;
  int RowCount = 0;
  std::string DataSet;  // the name of the query the band prints over

  bool Is(std::string_view kind) const { return BandKind == kind; }
  void LoadProps(const pugi::xml_node& n) override;
  void SaveProps(pugi::xml_node& n) const override;
  bool KnowsAttr(std::string_view name) const override;
};

struct TVxFont {
  std::string Name = "Tahoma";
  int Size = 10;
  TColor Color = clBlack;
  bool Bold = false, Italic = false, Underline = false, Strike = false;
  bool operator==(const TVxFont&) const = default;
};

// A memo; also the rich-text view, whose text is printed as a memo.
class TVxMemo : public TVxObject {
 public:
  explicit TVxMemo(TVxObjKind kind = TVxObjKind::Memo) : TVxObject(kind) {}
  std::vector<std::string> Lines;
  std::string HAlign = "left";       // left, right, center, block
  std::string Align = "none";        // the view's alignment in its band
  std::string StretchMode = "none";  // none, actualheight, maxheight
  std::string ShiftMode = "always";  // always, whenoverlapped
  std::string Frame;                 // frame letters from "LRBT"
  std::string DisplayFormatKind;     // "numeric" or empty
  std::string DisplayFormat;
  bool AutoWidth = false;
  // Expression delimiters: empty means "[" and "]".
  std::string ExprDelimiters;
  TVxFont Font;

  std::string GetText() const override;  // the lines joined by "\n"
  void SetText(std::string_view s) override;
  bool HasText() const override { return true; }
  void LoadProps(const pugi::xml_node& n) override;
  void SaveProps(pugi::xml_node& n) const override;
  bool KnowsAttr(std::string_view name) const override;
};

class TVxHtmlView : public TVxObject {
 public:
  TVxHtmlView() : TVxObject(TVxObjKind::Html) {}
  std::string Html;
  std::string Align = "none";
  std::string GetText() const override { return Html; }
  void SetText(std::string_view s) override { Html = s; }
  bool HasText() const override { return true; }
  void LoadProps(const pugi::xml_node& n) override;
  void SaveProps(pugi::xml_node& n) const override;
  bool KnowsAttr(std::string_view name) const override;
};

class TVxPicture : public TVxObject {
 public:
  TVxPicture() : TVxObject(TVxObjKind::Picture) {}
  std::string DataField;
  std::string Align = "none";  // none, left, right, center, ...
  bool Visible = true;
  std::string Bytes;  // the picture file's bytes (PNG, JPEG)
  void LoadProps(const pugi::xml_node& n) override;
  void SaveProps(pugi::xml_node& n) const override;
  bool KnowsAttr(std::string_view name) const override;
};

// ------------------------------------------------------------ prepared pages
// What a report prints, view by view, at its place on the page; every
// export writes from these, so all show one layout. Positions are pixels of
// 1/96 inch from the page's top left.
struct TVxPrintedView {
  enum Kind { Text, Picture } What = Text;
  std::string Name;      // the template view it comes from
  std::string BandKind;  // the kind of its band
  double Left = 0, Top = 0, Width = 0, Height = 0;
  std::vector<std::string> Lines;  // wrapped to the width
  // Glued[i]: line i goes on from line i - 1 inside a word (the layout
  // broke it where no blank was), so joining them adds nothing between.
  // Empty when no line does.
  std::vector<bool> Glued;
  // Hard[i]: line i starts after a line break of the text itself (not a
  // wrap of the layout). Empty when no line does.
  std::vector<bool> Hard;
  // What PDF and HTML draw of the lines: the first Shown (all when -1),
  // the last of them as ShownLast when that is not empty: a number too
  // wide for its view as "#" signs filling the width, the last line of a
  // view that holds more lines than it shows ending in "…".
  int Shown = -1;
  std::string ShownLast;
  // A number view: the width of its one line in its font (pixels), which
  // may be more than the view's.
  double NumberWidth = 0;
  TVxFont Font;
  std::string HAlign = "left";
  std::string Frame;
  std::string Bytes;  // a picture's file bytes
  // The runs of an HTML view: the first text run holds the view's whole
  // text as well (for exports that show a view as one cell), the others
  // are marked as the rest.
  enum HtmlRun { NoHtml, HtmlFirst, HtmlRest } Html = NoHtml;
  std::string HtmlText;
  // The first run's HTML view: its left edge and width on the page.
  double HtmlLeft = 0, HtmlWidth = 0;
  // The view's whole text reads as one number (a numeric field, or a
  // text such as "-1,234.50"): its one line is never wrapped.
  bool NumberText = false;
  // A memo whose whole text is one numeric field: its value and format.
  bool IsNumber = false;
  double Number = 0;
  std::string NumberFormat;
};

struct TVxPreparedPage {
  int PaperSize = 9;
  double PaperWidth = 210, PaperHeight = 297;  // millimetres
  // The template page's margins (millimetres), where its bands start.
  double LeftMargin = 10, RightMargin = 10, TopMargin = 10, BottomMargin = 10;
  std::vector<TVxPrintedView> Views;
};

inline constexpr double kPxPerMm = 96.0 / 25.4;
inline constexpr double kPtPerPx = 0.75;
// Between a memo's left and right edges and its text: 2 points.
inline constexpr double kVxTextGapPx = 2 / kPtPerPx;


// Base64 without line breaks (picture bytes in files and data: URIs).
std::string VxBase64(std::string_view bytes);
// The bytes of base64 text (blanks and line breaks skipped); false when
// the text is not base64.
bool VxBase64Decode(std::string_view text, std::string& out);

// The refusal of content that is not a template of this service.
std::string VxForeignTemplateMessage(std::string_view reason);

class TVxReport {
 public:
  TVxReport();
  ~TVxReport();
  TVxReport(const TVxReport&) = delete;
  TVxReport& operator=(const TVxReport&) = delete;

  // Empties the report: no pages, no queries, no datasets (the errors stay).
  void Clear();
  // Replaces the report by the template text. False (and one line in
  // Errors) when the text is not a template of this service; the report is
  // then empty.
  bool LoadFromStream(std::string_view text);
  bool LoadFromFile(const std::filesystem::path& p);
  // The template text; the same report gives the same bytes.
  std::string SaveToString() const;
  // Written aside and renamed into place.
  void SaveToFile(const std::filesystem::path& p) const;

  // The object of that name (without case), or null.
  TVxObject* FindObject(std::string_view name) const;
  // Every object in document order (unknown elements included).
  std::vector<TVxObject*> AllObjects() const;
  const std::vector<std::unique_ptr<TVxObject>>& Roots() const { return roots_; }
  std::vector<TVxPage*> Pages() const;
  TVxDataPage* DataPage() const;  // the data page named "Data", or null

  // New objects with a unique name: the kind word and the smallest free
  // number ("Memo3"); a query takes the name given.
  TVxPage* CreatePage();
  TVxDataPage* CreateDataPage();
  TVxBand* CreateBand(TVxPage& page, std::string_view bandKind);
  TVxMemo* CreateMemo(TVxBand& band);
  TVxHtmlView* CreateHtml(TVxBand& band);
  TVxPicture* CreatePicture(TVxBand& band);
  TVxQuery* CreateQuery(TVxDataPage& data, std::string_view name, std::string_view kind);
  std::string UniqueName(std::string_view word) const;

  // The queries registered for printing (names); the first use opens them.
  std::vector<TVxQuery*> DataSets;

  // Load and print errors; reading them never raises.
  std::vector<std::string> Errors;
  std::string ErrorText() const;  // the lines joined by "\n"

  // Called for each view just before it is copied into a prepared page;
  // its changes to the template view stay.
  std::function<void(TVxObject&)> OnBeforePrint;

  // ---- printing
  std::string FontDir;  // the DejaVu folder; empty: the package's folder
  // "reportfallbackfonts": families for what DejaVu lacks; empty: the default
  std::string FallbackFonts;
  // Opens a query for printing (the report holds no connection).
  std::function<void(TVxQuery&)> OnOpenQuery;
  // The bytes of an HTML view's picture whose src is not a data: URI;
  // empty for none. Unset, such pictures are left out.
  std::function<std::string(const std::string& src)> OnHtmlImage;
  std::vector<TVxPreparedPage> PreparedPages;
  // Prints the bands over their queries' rows into PreparedPages (appended
  // on a new page unless clear). False with the reason in Errors.
  bool PrepareReport(bool clear = true);

 private:
  std::vector<std::unique_ptr<TVxObject>> roots_;
  std::string version_ = "1";
  std::vector<std::pair<std::string, std::string>> rootExtras_;
};

}  // namespace wyv
