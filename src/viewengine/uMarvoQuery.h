// TMarvoQuery: the engine of one run of one stored view. It loads the view
// definition, builds the column model, binds the parameters, runs the view's
// SQL with paging and counting, and walks the rows: filter, groups,
// subtotals, running and grand totals, column expressions and pivot columns.
// Every output step goes through the eight writer pointers of `Writers`,
// which SetStringGrid fills with the family of the output mode (XML, JSON,
// JSON for web, grid, HTML); a host may install a family of its own.
// Ownership: the host creates, owns and frees the engine; the engine owns its
// parser, datasets, column records and lists; JsonData belongs to whoever
// takes it (the engine never frees it). One engine per request, on that
// request's thread; it takes no lock.
#pragma once

#include <pugixml.hpp>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "business/UMarvoEVAL.h"
#include "common/uGeneralFunctions.h"
#include "common/uJsonTree.h"
#include "common/uStringList.h"
#include "data/uXDS.h"
#include "viewengine/uStringGrid.h"

class TVxProvider;
class TDBManager;
class TStructDef;

// Method-pointer types of the writers.
using TCallProc = std::function<void()>;
using TDispFooter = std::function<void(int totcnt)>;
using TDispHeader = std::function<void(int totcnt)>;
using TDispAdvLine = std::function<void(pugi::xml_node n)>;
using TGetParamValue =
    std::function<std::string(const std::string& Paramname, const std::string& ParamType)>;

// The eight writer pointers of one output family. The row loop writes its
// output through these and nothing else.
struct TMarvoWriters {
  TCallProc CallCreateColumns;      // once before the rows: the column descriptions
  TCallProc CallPrintFirstHeading;  // before the first row (and a pivot heading rewrite)
  TCallProc CallCopyNewValues;      // every row that passes the filter
  TCallProc CallDisplayGrandTotal;  // after the last row
  TCallProc CallAddCol;             // a pivot value column was appended to Cols
  TDispFooter CallDisplayFooter;    // a subtotal footer of level totcnt (0-based)
  TDispHeader CallDisplayHeader;    // a subtotal header of level totcnt
  TDispAdvLine CallDispAdvLine;     // the extra lines of a level's header or footer
};

// The output families SetStringGrid chooses between.
enum class TWriterFamily { Xml, Json, JsonForWeb, Grid, Html, Host };

class TMarvoQuery {
 public:
  // The engine with its defaults on the request's provider (which must have
  // a database manager); installs the XML family.
  explicit TMarvoQuery(TVxProvider* provider);
  ~TMarvoQuery();
  TMarvoQuery(const TMarvoQuery&) = delete;
  TMarvoQuery& operator=(const TMarvoQuery&) = delete;

  // ---------------------------------------------------------------- output mode
  TStringGrid* StringGrid() const { return fStringGrid; }
  // Selects the writer family: HTML, JSON, JSON for web, grid, else XML (the
  // first flag set wins). Assigning the grid already held does nothing;
  // assigning no grid always selects again.
  void SetStringGrid(TStringGrid* Value);
  // Installs a family of the host's own (a recording family, a streaming
  // writer); the row loop then calls only these.
  void SetWriters(TMarvoWriters w);
  TMarvoWriters Writers;
  TWriterFamily Family = TWriterFamily::Xml;
  // JsonData (an empty object) and JsonArray (an empty pre-serialized array,
  // which takes each row of the JSON modes as text once the row is final).
  void InitJsonVars();
  // The most bytes the rows' text may take; 0: no limit. Past it the row
  // loop stops and raises EVlxError with AnswerTooLargeMessage.
  std::size_t MaxAnswerBytes = 0;
  static std::string AnswerTooLargeMessage(std::size_t limit);
  // The row loop's start in the JSON modes: forgets the rows still held and
  // keeps the cells of the rows for getrcell and getcell when the loaded
  // definition calls either (in any case).
  void StartRows();
  // Appends a row object of the JSON modes as the writers append theirs
  // (rowno: its "rowno"); it becomes text once it is final.
  void AppendRow(const wyv::JsonPtr& row, int rowno);

  // ---------------------------------------------------------------- loading
  const std::string& QueryName() const { return fQueryName; }
  // Loads the definition of the view of that name (nothing when it is the
  // name already loaded).
  void SetQueryName(const std::string& name);
  void Open(const std::string& pName, const std::string& pCaption);
  // Raises EVlxError "Parent List View not found for the structure [<name>].
  // Please check structure definition" for a list view without definition,
  // and "The view definition of <name> has no view properties" for a
  // definition without an "iview" node.
  void OpenTables();
  void LoadExprSetList();
  void ApplyButtonAccess();
  void FillTotCols();
  void AddtoXTotals(pugi::xml_node xnode);
  void DeleteFromXTotals(pugi::xml_node xnode);
  void FreeListViewLists();

  // ---------------------------------------------------------------- columns
  void FillColNames();
  void FillColNamesMobile();
  void LoadColData(const std::string& ColType);
  static TStringList ExtractColonNames(std::string_view text);
  void ProcessDisplayColumns();

  // ---------------------------------------------------------------- parameters
  void RegisterDefaultParams();
  std::string GetParamValues(const std::string& paramname);
  void AssignParamValues();
  TXDS* FindQueryByName(std::string_view name);
  // Replaces each "{name}" of the statement, left to right, by the value of
  // that variable; an inserted value is never scanned again. Raises EXDSError
  // "Invalid SQL" for a "{" without "}" and for a value that is not a plain
  // name ([A-Za-z0-9_.]*), except that "{viewfilter}" takes StoredViewFilter
  // as it stands.
  void FillDynamicParams(TXDS& ds);
  std::string ProcessParams();
  void SetChangedParamValue();
  // Completes tnode from the blank view-definition template: for each
  // property of the template's section of that name, a child of that name with its
  // default text. The template comes from BlankViewDefinition, built on the
  // first call; with the hook unset (or no such section) nothing is added.
  void AddDefProps(const std::string& section, pugi::xml_node tnode);
  // Builds the blank view-definition template. The engine cannot build it
  // itself (the template belongs to the view-definition layer above it):
  // whoever creates an engine and wants AddDefProps sets this.
  std::function<TXMLDocumentRef()> BlankViewDefinition;
  TXMLDocumentRef dxml;  // the template, built on first use
  // The saved parameter file "<StartPath>/Params/<app>/<user>/<view>.xml";
  // false when there is none (or a name is not one plain file name).
  bool LoadSavedParams();
  void GetMultiSelectParamTableForDrillDownIviews();

  // ---------------------------------------------------------------- execution
  bool ExecuteQuery();
  void ShowReport();
  void PrepareSQLs();
  void SetColQIndex(const std::string& name, int n);
  void RunSQLs();
  void DropTempSelTables();
  // The next block of rows of a grid host; no operation of the service.
  void ShowMore();
  void InitShowMore();
  void AssignQIndex();
  void ApplyPrimarySQL();
  static std::string ReplaceDynamicFilter(const std::string& sql);
  // The columns whose change can break a subtotal: TotCols itself.
  TStringList& GetTolCols() { return TotCols; }
  // Common start of a result before the CreateColumns writer runs: row
  // counters, OldValues, AlignmentList, HiColData, the running-total column
  // numbers, the variable "ActiveCol" and the prepared filter expression.
  void StartResult();

  // ---------------------------------------------------------------- row loop
  void CopyToGrid();
  void InitReport();
  void EvaluateFilter();
  bool AdvanceQueries();
  void SetValidQueries();
  void NextRecord(TXDS& ds);
  void AdvanceRow(int n);
  void InitColValues(TStringList& list);
  void ResetColValues(TStringList& list, bool zeroNumeric);
  void CopyNewToOldValues();
  int GetColNo(std::string_view name);
  pColData GetColData(std::string_view name);
  std::string GetParentVarValue(const std::string& name);
  std::string FormatValue(const std::string& value, int Declen, bool ApplyCommas);
  std::string RePlaceCaption(const std::string& Heading, const std::string& Caption);

  // ---------------------------------------------------------------- totals
  void FillGroupData();
  std::string CalculateGrpField(int GColNo);
  void SaveColumnVars();
  void RestoreColumnVars();
  void CheckSubTotalBreak();
  void PrintSubTotals(int order);
  void ResetOldKeyValues(int position);
  void CheckLastTotal();
  void RegisterGrandTotals();
  void ActivateSubTotal(int order);
  void UpdateTotals();
  void UpdateRunningTotals();
  void UpdateGrandTotal();
  void ResetGroupTotals();
  void InitTotalsList();
  // Writes the texts of Grandtotals and TotalsList from the numbers the row
  // loop adds. The loop keeps the texts current at every subtotal and grand
  // total writer call and at the carry-over; between them the per-row totals
  // are in the evaluator's "tot" variables.
  void MaterializeTotals();

  // ---------------------------------------------------------------- pivot
  void DetectPivot();
  void ProcessPivotRow();
  void CheckPivotChange();
  void UpdatePivotKeyTotals();
  void AddPivotColumns(const std::string& v);
  void UpdatePivotTotals(TColData& col, int i, std::string x);
  void ResetPivotCols();

  // ---------------------------------------------------------------- values
  void EvaluateColumnValues();
  std::string ColumnValue(int i);
  std::string EvaluateExpression(int handle);
  std::string EvaluateDisplayExpression(int Exprid) { return EvaluateExpression(Exprid); }
  std::string EvaluateTimeExpression(const std::string& expr);
  // Durations: "h.mm", "h:mm" or minutes. "/" by a zero duration gives "".
  // Raises EConvertError for a part that is not a whole number.
  static std::string TimeArith(const std::string& a, const std::string& b, const std::string& op);

  // ---------------------------------------------------------------- events, callbacks
  // The event points stay as hooks at fixed places of a run; they change
  // nothing.
  void DoEvalExprSet(std::string_view /*EventName*/, std::string_view /*CompName*/) {}
  std::string GetRCell(const std::string& ColName, int RowNo);
  std::string GetCell(const std::string& ColName, const std::string& RColName,
                      const std::string& Rvalue);
  void HideColumn(const std::string& columnname);
  void ActivateTotal(const std::string& ordno, const std::string& active);
  void CopyRecordId(const std::string& tables);
  TXDS* GetCopyTable(const std::string& t);
  std::string GetQryParamValue(const std::string& ParamName);
  void GetLedgerDetails(const std::string& Refno, TDateTime RefDt, const std::string& ChequeNo,
                        TDateTime ChqDt, const std::string& BnkName, const std::string& t1narr,
                        double trans1id, const std::string& Mname, std::string& ResultStr);
  std::string GetTotalCaptionColor(const std::string& kind);
  // ---------------------------------------------------------------- writer families
  // The writers of the XML, JSON and JSON-for-web families (their bodies
  // are in uMarvoQueryWriters.cpp). The JSON family writes subtotal
  // headers, the first heading, subtotal footers and extra lines with the
  // XML writers, into Data: they never reach the JSON answer.
  void CreateColumnsXML();
  void PrintFirstHeadingXML();
  void CopyNewValuesToXML();
  void DisplayGrandTotalXML();
  void AddColXML();
  void DisplayFooterXML(int totcnt);
  void DisplayHeaderXML(int totcnt);
  void DispAdvLineXML(pugi::xml_node n);
  void CreateColumnsJSON();
  void CopyNewValuesToJSON();
  void DisplayGrandTotalJSON();
  void AddColJSON();
  void CreateColumnsJSONforWeb();
  void PrintFirstHeadingJSONforWeb();
  void CopyNewValuesToJSONforWeb();
  void DisplayGrandTotalJSONforWeb();
  void AddColJSONforWeb();
  void DisplayFooterJSONforWeb(int totcnt);
  void DisplayHeaderJSONforWeb(int totcnt);
  void DispAdvLineJSONforWeb(pugi::xml_node n);
  // The JSON-for-web family writes a break's subtotal rows itself.
  void PrintSubTotalsJSONforWeb(int order);
  // The JSON head-row completion at the end of the rows.
  void CompleteHeadRowJSON();

  // ---------------------------------------------------------------- fast XML path
  // (uMarvoQueryPerf.cpp) On MS SQL and Oracle the database serialises the
  // rows of a view of plain columns as one XML text, which goes into Data as
  // it is: no row loop, no expressions, no totals. Taken only in service
  // mode, in the XML output mode, while bPerfData holds, for an interactive
  // view outside build mode.
  bool TakesPerfPath() const;
  // Runs the statements (wrapped), reacts to a reconnect, fills Data; raises
  // with the statement's message or "Exception on populating the XML data :"
  // and the parser's message.
  void ShowPerfReport();
  void RunPerfSQLs();
  // Moves the rowdata document of the first dataset into Data, with a
  // template row naming every column first, and sets the head row's counts.
  // Sets Errorstr "CDS object is not assigned" without a first dataset;
  // raises EVlxError with the parser's message for text that is not XML.
  void FillDataFromPerfXML();
  // Rewrites the first report statement so that it answers one row with one
  // XML column "xmlcol"; on Oracle QueryChanges_sql keeps the re-run form.
  void WrapSQLForXML();

  // ---------------------------------------------------------------- SmartView
  // (uMarvoQuerySmartView.cpp) The head-row completion of the XML result in
  // SmartView mode: counts, final hidden flags and the group heads, where
  // hidden columns take their place in the walk.
  void CompleteHeadRowSmartView();
  // The head-row completion of the JSON-for-web result for such a host
  // (ShowAsJsonForWeb, firsttime "yes", structxml empty): each column's
  // final "@hide", and "pivotghead" filled with the group heads or removed.
  void CompleteHeadRowJSONforWeb();
  // Writes each column's final hidden state under Key of its head entry
  // (moved to the entry's end); with OnlyTakingPart, only for the columns
  // the result takes.
  void RehideHeadColumns(wyv::JsonNode& head, const char* Key, bool OnlyTakingPart);

  // ---------------------------------------------------------------- result writers' helpers
  // (the XML, JSON and JSON-for-web writers: uMarvoQueryXml.cpp,
  // uMarvoQueryJson.cpp, uMarvoQueryJsonWeb.cpp, shared cells in
  // uMarvoQueryCells.cpp)
  // The XML head-row completion: counts, final hidden flags, group headings.
  void CompleteHeadRowXML();
  // Copies a report header and footer element into the first pair of
  // JsonData (JSON for web: "reporthf"; the paged JSON run: "headrow").
  void SetCompPropsJSONforWeb(pugi::xml_node cnode);
  // The text of {"data": JsonData, "pagesize", "reccount", "actualrows", "pivot"}.
  std::string SetTotalRowsJSONforWeb();
  // The text-style entry of a column for the current row, or "".
  std::string ParseTextStyle(TColData& col);
  // Adds "desc" and "apply" of an action of the definition (each only when
  // not empty).
  void getActionPropsJSON(const std::string& actname, wyv::JsonNode& target);
  void getActionProps(const std::string& actname, pugi::xml_node anode);
  pugi::xml_node FindHyperlinkNode(const std::string& colname);
  // One column group of the head row's group headings.
  struct THeadGroup {
    int sn = 0, snno = 0, en = 0, enno = 0;
    std::string ghead;
    bool grouped = false;  // a run under a group heading, not a column of its own
  };

 private:
  // A definition node's properties "a0" to "a99", found in one walk.
  class NodeProps;
  void LoadColData(std::string_view ColType, const NodeProps& props);
  // The cell of column i in a data row (NewValues), formatted; a blank
  // numeric entry becomes "0" in NewValues.
  std::string DataCellValue(size_t i);
  // The same cell as a view: of NewValues[i] itself when the cell is that
  // text, else of Buf, which holds it (valid until either changes).
  std::string_view DataCellView(size_t i, std::string& buf);
  // The grand total of column i (a numeric total column) formatted; sets the
  // column's variable to its (scaled) total.
  std::string GrandTotalCellValue(size_t i);
  // The subtotal of column i of a level, formatted; sets TotalPrinted.
  std::string FooterCellValue(size_t i, int level);
  // The cell of column k on one extra line of a level; columns that do not
  // take part (takesPart false) are passed over.
  std::string AdvCellValue(pugi::xml_node line, size_t k, bool webOnly);
  // The caption column of a level (exact name), the header and footer captions.
  std::string CaptionColumn(pugi::xml_node total);
  std::string HeaderCaption(pugi::xml_node total);
  std::string FooterCaption(pugi::xml_node total);
  // The common start of a subtotal footer of every family: the event, the
  // level's footer expressions and the caption; "" when no row is written.
  std::string StartFooter(int totcnt);
  // Fills the list-view text template: ":name" as a whole name, the blank
  // after it consumed.
  static void FillTextTemplate(std::string& text, std::string_view lname, std::string_view value);
  // The list-view text template taken apart once per run: literal pieces,
  // each followed by the value of a column (-1: none). It stands for the
  // column-by-column filling while every column name is a plain name, no
  // ":" of the template follows a name character and no value filled in
  // holds a ":" (so no filled value can make or end a placeholder).
  struct TTextPart {
    std::string literal;
    int col = -1;
  };
  std::vector<TTextPart> textPlan_;
  bool textPlanOk_ = false;
  std::vector<std::string> rowVals_;  // the row's values while its text is filled
  void PlanTextTemplate();
  // The row's text from its values (rowVals_), into Text.
  void FillRowText(std::string& text);
  bool TextListOnly(const TColData& c) const;
  bool TakesPart(const TColData& c) const { return !c.hidden || bExportHiddenColumn; }
  // The group headings of the head row, in column order; false when no
  // visible column has a heading. groupCaption: RePlaceCaption the headings.
  // exported: hidden columns that are exported stand in the walk too, and
  // under groupCaption each of them is a head of its own.
  bool GroupHeadings(std::vector<THeadGroup>& out, bool groupCaption, bool exported = false);
  std::string HyperlinkMap(pugi::xml_node link, const std::string& colname) const;
  const std::vector<TGeneralFunctions::TCaptionRow>& CaptionRows();
  // The JSON-for-web row writers' common steps.
  wyv::JsonPtr NewWebRow(const char* rowtype);
  void WebEmptyRow();
  void AddWebLevelCells(wyv::JsonNode& row, const std::string& captionCol, const std::string& caption);
  void XmlHeaderRow(int level, const std::string& caption);
  double CellNumber(const std::string& text, const char* tag);
  bool RowsInJsonArray() const;
  bool LineSpace() const;
  signed char lineSpace_ = -1;  // LineSpace() of the run of rows in progress; -1: none
  // ---- the rows of the JSON modes as text (uMarvoQueryJson.cpp)
  // A row goes into JsonArray as text once nothing can change it any more:
  // a pivot row when the next row starts, a JSON-for-web head row whose
  // subtotal stands on top once its footer is written, any other row when
  // the next one starts; a row behind one still open waits with it, so the
  // text keeps the rows' order. Until then it is held here (as an object
  // while it may change, as text when it cannot).
  struct TPendingRow {
    wyv::JsonPtr obj;  // null: the row is text already
    std::string text;
    std::string cells;  // of a data row held as text, for getrcell and getcell
    int rowno = 0;
    bool data = false;
  };
  std::deque<TPendingRow> pendingRows_;
  std::size_t pendingTextBytes_ = 0;
  // Rows as text for getrcell and getcell, kept only when the definition
  // calls them: per data row its pairs as "name\0value\0..." in order.
  bool keepCells_ = false;
  std::vector<std::string> cellRows_;
  // The buffer to write a final row's text into (it may wait behind an open
  // row); EndTextRow then files it. Cells: its pairs for the cell store.
  std::string& BeginTextRow(int rowno);
  void EndTextRow(std::string&& cells, bool data);
  bool textRowHeld_ = false;
  // The room of a page's rows is taken once, after its first data row.
  bool rowRoomTaken_ = false;
  void TakeRowRoom(std::string& rows);
  // Files the rows at the front that have become final; all of them at the
  // end of the run.
  void FlushFinalRows(bool all = false);
  bool RowIsOpen(const TPendingRow& r) const;
  void CheckAnswerBytes() const;
  // Appends the pair "K":"V" to the text of a row begun with "{" (after a
  // comma unless it is the first), and to Cells when given.
  static void AddRowPair(std::string& out, std::string* cells, std::string_view k, std::string_view v);
  // The same for column I, its key written once per run.
  void AddCellPair(std::string& out, std::string* cells, size_t i, std::string_view v);
  // The data-row writers' common steps: a new row (as text, answering its
  // buffer, or as JsonObj1 when Fresh; rowno and the counters), one cell
  // merged into JsonObj1 as a pivot row takes it, the text row's end.
  std::string* StartDataRow(bool asText, bool fresh, std::string* cells, std::size_t pairsHint);
  void MergeCell(const std::string& name, const std::string& v, bool fresh);
  void EndDataRow(std::string* out, std::string&& cells, std::size_t pairs);
  // Calls F with the cells of each data row written so far, in order, as
  // "name\0value\0..." texts, until F answers true.
  void ForEachDataRow(const std::function<bool(std::string_view cells)>& f) const;
  // The counts and final hidden flags of the XML head row (XML and SmartView
  // completions).
  void CompleteHeadCountsXML(pugi::xml_node head);
  // The group heads of the SmartView completion; false when no column has a
  // group heading.
  bool SmartViewHeads(pugi::xml_node pg, bool withHide);
  bool perfRun_ = false;  // RunSQLs runs the statements of the fast XML path

 public:

  // ---------------------------------------------------------------- carry-over, helpers
  // The carry-over file of this view and user: "<StartPath>/<view>.lst"
  // (the name made one safe file name). It holds a section for each of the
  // last 16 pages stored, each under its CarryOverKey and the page it was
  // written after.
  std::string CarryOverFile() const;
  // Writes this request's section for the current page, replacing an
  // earlier one of the same key and page, and drops the oldest sections
  // beyond 16, holding the lock file "<view>.lst.lock" beside it from its
  // read to its rename. Raises the file errors.
  void StoreSubTotals();
  // Page M takes only the section of its own key written after page M - 1;
  // with none, the engine's values stay. With firsttime "yes" it restores
  // nothing and drops its key's sections.
  void RestoreSubTotals();
  void EvalAdvExpressions(const std::string& which);
  void DispAdvHeader();
  void DispAdvFooter();
  void SetIndexPageProperty();
  void AssignHyperlinkCols();
  bool HasWkidColumn();
  std::string NextSerialNo(bool& newSerial);
  // The key of this request's sections of the carry-over file: the request's
  // parameter values and its filter and sort texts, as the host received
  // them. The file never holds it: a section is found by its HMAC-SHA-256
  // under CarryOverSecret, and a section under anything else (a file of an
  // older form) is none.
  std::string CarryOverKey;
  std::string CarryOverSecret;
  // The digest of CarryOverKey under CarryOverSecret, made once for both.
  const std::string& SectionKey();
  // What RestoreSubTotals read of the carry-over file, with the file held
  // open (so that no other file can take its number meanwhile):
  // StoreSubTotals takes it for its own read while the name still leads to
  // that very file, unchanged.
  struct TCarryRead;
  struct TCarryReadFree {
    void operator()(TCarryRead* r) const;
  };

  // ---------------------------------------------------------------- grid family
  // The writers of the grid family (uMarvoQueryGrid.cpp) fill StringGrid:
  // column 0 the row header, columns 1..N the view's columns, column N + 1
  // the tag column of bracketed row tags; rows below FixedRows are the body
  // and ActiveRow is the row being written. Each does nothing without a grid.
  // Exceptions of the grid or the evaluator pass to the row loop.
  void CreateColumns();
  void AddCol();
  void CopyNewValuesToGrid();
  void PrintFirstHeading();
  void DisplayHeader(int totcnt);
  void DisplayFooter(int totcnt);
  void DisplayGrandTotal();
  void DispAdvLine(pugi::xml_node n);
  // Empties the body of the grid and sets its head-row colour: the view's
  // a46 in a service, the session's GridHead otherwise (an empty text keeps
  // the colour; one that is no colour raises EConvertError).
  void ClearStringGrid();
  // Loads a data row of the grid (tag with "0", "1" or "[v]"; a negative
  // row is the current row) into the column variables; other rows change
  // nothing. The first form joins a record's continuation rows.
  void RegisterRow(int ARow);
  void RegisterRow(int ARow, TStringGrid& grid);
  // Writes text into grid column gcol from row on, wrapped to width pixels
  // in the grid's font; answers the rows used. The grid grows as needed.
  int WrapCellText(std::string_view text, int row, int gcol, int width, bool evaluate);
  // The first line of text for a budget of count characters: up to a "~"
  // within them (which is deleted from text), else up to and including the
  // last blank, comma or full stop from the second character on, else the
  // first count characters.
  static std::string BreakLine(std::string& text, int count);
  // "[skip]" after every a8-th body row, up to the grand-total row.
  void UpdatePageSkip();
  // Grid hosts only (no operation of the service reaches them): one record
  // into the totals without writing it; the grid's values recomputed or the
  // whole view run again; the view run again on its open datasets.
  void CopytoReport();
  void RefreshQuery(bool OnlyCompute);
  void RefreshView();
  // The grid's select event, saved while CreateColumns reshapes the grid.
  TStringGrid::TSelectCellEvent EventBak;
  // Grid mode: a copy of EnterParams; nothing calls it.
  TCallProc CallEnterParams;
  // Per group level a "row,column" entry where the grid's current cell goes
  // after the rows; a host may reset it.
  std::unique_ptr<TStringList> LevelList = std::make_unique<TStringList>();

  // ---------------------------------------------------------------- HTML family
  // (uMarvoQueryHtml.cpp) One page per run, assembled and saved when the rows
  // end. A library host sets ShowAsHtml, htmlFilePath (below StartPath),
  // ToSaveHtmlInTable, HtmlJobId and HtmlTableName before it assigns the
  // grid (SetStringGrid); no REST route does. Every text from the definition
  // or the rows is written escaped.
  void CreateColumnsHTML();
  void PrintFirstHeadingHTML();
  void CopyNewValuesToHTML();
  void DisplayGrandTotalHTML();
  void AddColHTML();
  void DisplayFooterHTML(int totcnt);
  void DisplayHeaderHTML(int totcnt);
  void DispAdvLineHTML(pugi::xml_node n);
  void DispAdvHeaderHTML();
  void CloseHTML();
  void WriteHtmlHead();
  void WriteHtmlReportHeader();
  void WriteHtmlReportFooter();
  void AddHtmlLine(std::string line) { HTML.Add(std::move(line)); }
  // The id attribute (" id=xc2dec ") of a cell from its raw text; "" for a
  // blank text.
  std::string HtmlNumberFormatId(std::string_view text) const;
  void SetHtmlFont();
  // Writes one wrapped column-header cell into rowdataHtml; answers its lines.
  int WrapHtmlText(const std::string& text, int width);
  // (BreakLine, shared with the grid family, is declared there.)
  // The page's group heading row (pivot and multi-row headers).
  void PivotGroupHeadingHTML();
  // Stores the page in HtmlTableName under HtmlJobId; traces failures as
  // "Error in SaveHtmlCodeInTable : <message>" and never raises.
  void SaveHtmlCodeInTable();
  // The end of the rows in the HTML mode: the pending row into HTML
  // (MoveHtmlRow), then the page closed, assembled and saved (raises when
  // the file cannot be written or its path leaves StartPath).
  void MoveHtmlRow();
  void FinishHtmlPage(bool groupHeading);
  // The next block of at most 100 rows of a run that stopped at the block
  // cap; the end of the data finishes the run as the row loop does.
  void CopyToGridCont();
  // The row loop from the current record on (cont: a continuation).
  void RowLoop(bool cont);
  TStringList HTML, ReportHeaderHtml, ReportColHtml, ReportGrpHeadHtml, rowdataHtml;
  std::string htmlfontcolor, htmlfontface, htmlfontsize, HtmlDATAAlignMent, htmlfontstyle, htmlSStyle1,
      htmlSStyle2;
  struct THtmlFont {
    std::string Name = "Tahoma";
    int Size = 8;
    bool Bold = false, Italic = false, Underline = false, StrikeOut = false;
  } HtmlFont;
  bool IsColumnCreation = false, ToSaveHtmlInTable = false;
  std::string htmlFilePath, HtmlJobId, HtmlTableName;

  // ---------------------------------------------------------------- fields
  TVxProvider* VxProvider;
  TDBManager* dbm = nullptr;
  std::unique_ptr<TMarvoEVAL> parser;
  TMarvoEVAL* ParentParser = nullptr;  // not owned
  TXDS* fontCDS = nullptr;             // not owned
  std::string fQueryName, fQueryCaption, QueryCaption, QueryMasterName, purpose, tname, block;

  TXMLDocumentRef xml;
  pugi::xml_node eNode, XMaster, cnode, hnode, btnaccessnode;
  std::vector<pugi::xml_node> XSQLs, XTotals, XParams, XBalances;
  pugi::xml_node XSQL, XTotal, XParam, XCol, xNode, pnode;

  std::vector<std::unique_ptr<TColData>> Cols;
  pColData ColData = nullptr;
  TStringList ColNames;
  std::string ColTypes;
  int QColNo = 0, totColWidth = 0;
  TStringList TotCols, NotInView, AlignmentList, HiColData;
  bool calculatetime = false;
  std::string HLinkColColor;
  bool bGroupHeader = false;
  int pivot = -1, LastDataCol = -1;
  TStringList pivotvals, valcols;
  bool pivotchanged = false;
  TStringList headrows;
  int FirstVisibleColNo = 0, TransidColNo = 0, FontColNo = 0, NextQueryColNo = 0,
      PageSkipColNo = 0;
  int FilterExprn = -1;
  bool hideFirstCol = false, rowseparator = false;
  std::string rowheight;
  int rfixedrow = 0;
  bool AbsCheck = false;

  bool ParamsGiven = false;
  pugi::xml_node paramvalues;
  bool ParamsAccepted = false, displayParamWin = false, Default_displayParamWin = false,
       ProcessParamForHiddenWin = false, PaginationParamsGiven = false;
  TGetParamValue GetParamValue;
  TOnAcceptParams EnterParams;

  std::vector<std::unique_ptr<TXDS>> QueryList, PQueryList;
  TStringList sql_slist, RelationFields;
  std::string validquerystr, QueryChanges_sql, selTables;
  bool DelSelTables = true;
  bool filtered_sql = false;
  std::string filtered_sqltext;
  // The form's view filter as the host computed it from the stored
  // expression alone, reading no value of the request; set by the host
  // before the run. Unset: "{viewfilter}" too must be a plain name.
  std::optional<std::string> StoredViewFilter;
  int pagesize = -1, org_pagesize = -1, pageno = 1, startingpageno = 0;
  int TotRecCount = 0, filterreccount = 0, RecordNo = 0, actualrows = 0;
  bool Cancelled = false, build = false, bPerfData = true, MatchCase = true;
  std::string DynamicFilterExprn;
  std::unique_ptr<TStringList> HiddenRows;

  int ActiveRow = 0, DbRow = 0, VActiveRow = 0, LastActiveRow = 0, ParentRowNo = 0, Level = 0;
  bool FirstFlag = true, Endoffile = false, ValidRowFlag = false, GroupQuery = false,
       PrintingSubTotal = false, SubTotalPrinted = false, TotalPrinted = false,
       totalontop = false, GTotal = false, chkgrandtotal = false, DirectPrint = false;
  int Subtotalscnt = 0;
  TStringList Grandtotals, RunningTotals, OldValues, NewValues, oldvaluelist, PList, CopyRecordIds;
  std::vector<TStringList> TotalsList;
  std::string Groupvalue, RunningGrpValue, OldvalidQueryStr, NoAppend, CopyTablesAtLoad;
  int Factor = 0;
  TStringList ExprSetList;
  TStringList AdvList;
  TXDS* CopyTable = nullptr;  // a member of CopyTables
  std::vector<std::unique_ptr<TXDS>> CopyTables;
  bool WkidFound = false;
  int VlxSNo = 0, TotPivotRows = 0;
  bool RefQuery = false;
  std::string Errorstr;

  pugi::xml_document Data;
  wyv::JsonPtr JsonData, JsonArray, JsonObj1;
  pugi::xml_node rownode, colnode;
  int xmlrow = 0, xmlrc = 0;
  bool ShowAsJson = false, ShowAsJsonForWeb = false, ShowAsHtml = false;
  bool SmartView = false;
  std::string firsttime, structxml = "yes";
  bool bIsPublishApi = false, bExportMetaData = false, bExportHiddenColumn = true;
  bool WordWrap = true;
  std::string colchar = "o";
  bool DirectView = false, printIndexPage = false, IsAppendIndpage = false;
  std::string Summary1, Summary2;

  std::unique_ptr<TStringList> VxFldList, VxTxtList, ViewList;
  std::string VxTextList;
  std::unique_ptr<TStructDef> sDef;
  TCallProc OnRefreshHeading;

  // The text of an SQL element: its a2, or the lines of its "l0", "l1", ...
  // children, each ended by CR LF.
  static std::string SqlTextOf(pugi::xml_node n);

 private:
  TGeneralFunctions& gf() const;
  void Trace(std::string_view s) const;
  // Whether a line given to Trace goes anywhere: a line that costs its
  // building is built only then.
  bool TraceHeeds() const;
  void LogErr(std::string_view tagAndMsg) const;
  void RegisterColumnVars(TColData& c, const std::string& name, const std::string& type);
  void ApplySelectionMarkers(TXDS& ds);
  void PageAndOpen(TXDS& d);
  // The SQL name (lower-cased element name) of the pos-th column node (from
  // 1) of the report SQL sqlName; "" when there is none.
  std::string ColumnNodeName(const std::string& sqlName, int pos) const;
  // The open that reads the rows (on the fast XML path, of the wrapped
  // first statement).
  void OpenRows(TXDS& d);
  bool IsExhausted(int i) const;
  int LevelOrder(int pos) const;
  bool LevelInactive(int pos) const;
  void SetTotalOnTop(int pos);
  void AddLineSpaceRow(int pos);
  std::string FieldText(int qindex, const std::string& name, bool useOldMarks);
  void ColumnValueInto(int i, std::string& out);
  void FixedNumber(const TColData& c, std::string& v) const;
  // Value: set to the text's number when it is taken.
  static bool PadFixed(std::string& v, int decimals, char sep, double* value = nullptr);
  // The decimals of a plain decimal text PadFixed takes (-2: none and no
  // separator while decimals are due), -1 for any other text; Value, when
  // given, is set to its number.
  static int PlainDecimals(std::string_view v, int decimals, char sep, double* value = nullptr);
  bool ReadsAsDateTime(std::string_view v) const;
  double Num(std::string_view s) const;
  std::string NumText(double v) const;
  void InstallFamily(TWriterFamily f);
  int LevelVar(size_t col, int level) {
    return level < 10 ? colvars_[col].lvl[static_cast<size_t>(level)] : DeepLevelVar(col, level);
  }
  int DeepLevelVar(size_t col, int level);
  int PrepareOrTrace(const std::string& expr);
  void ClearColumns();
  void LoadColumns(const TStringList* only);

  // Per column of Cols, found at the start of the rows: its type and the
  // position of its field in its dataset (-1: none), so that a row reads
  // them without comparing names or type texts.
  struct ColFast {
    int field = -1;
    bool numeric = false;    // datatype "n"
    bool numLetter = false;  // datatype one letter n or N
    bool date = false;       // datatype "d"
    bool appDesc = false;    // the column "app_desc"
    bool textListOnly = false;
    bool timeSum = false;  // calculatetime "t": totals add durations
    // A numeric cell whose plain fixed text is shown as it stands: no
    // zero-off, factor, display expression, formatting of its own.
    bool plainCell = false;
    std::string key;    // "name": as a row's text writes it
    std::string lname;  // the name in lower case
  };
  std::vector<ColFast> colFast_;
  std::vector<int> totColNos_;  // TotCols as numbers
  // Per column: this row's NewValues entry is the plain fixed text the
  // column's value made (with its decimals), untouched since.
  std::vector<char> cellFixed_;
  void FindColumnFields();
  const ColFast& Fast(size_t i) {
    if (i >= colFast_.size()) FindColumnFields();
    return colFast_[i];
  }
  // Evaluator slots of a column's total variables, parallel to Cols.
  struct ColVars {
    int tot = -1, group = -1;
    std::array<int, 10> lvl{};
  };
  std::vector<ColVars> colvars_;
  // The columns' variables of the load before the current one, by position:
  // a load of the same columns again finds their slots without a lookup.
  struct PriorColVars {
    std::string name;
    int value = -1;
    ColVars vars;
  };
  std::vector<PriorColVars> priorColVars_;
  // Numbers of the current row and of the totals, kept beside their texts so
  // that the totals are added without reading their texts back on every row;
  // totNumValid_ is cleared wherever the total texts change otherwise.
  std::vector<double> newNum_, grandNum_;
  std::vector<std::vector<double>> levelNum_;
  bool newNumValid_ = false, totNumValid_ = false, totTextDirty_ = false;
  std::unique_ptr<TCarryRead, TCarryReadFree> carryRead_;
  std::string sectionKey_;                              // SectionKey's digest
  std::pair<std::string, std::string> sectionKeyOf_;  // the secret and key it was made of
  void SyncTotalNumbers();
  double RowNumber(size_t i);
  int dbrowVar_ = -1;
  bool rowTrace_ = false;

  TStringGrid* fStringGrid = nullptr;
  void PlaceGridAtLevel();
  std::vector<TGeneralFunctions::TCaptionRow> captions_;
  bool captionsRead_ = false;
  std::string scratch_;  // reused per cell
  std::string rowText_;  // the row's text template being filled, reused per row
  std::string cellBuf_, cellBuf2_;  // a cell's text, reused per cell
};
