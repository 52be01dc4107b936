// One run of a loaded view: the set-up, the SQL preparation, the statements
// with paging, counting and the multi-select tables, and the hand-over to the
// row loop.
#include <chrono>

#include "common/uVlxConvert.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "metadata/uVxProvider.h"
#include "viewengine/uMarvoQuery.h"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock is unaffected by changes to the system time, so a measured span cannot turn
// negative.
long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A missing node or child yields an empty string in pugixml, so callers test for empty text and
// need no null check.
std::string ChildText(pugi::xml_node n, const char* name) { return n.child(name).text().as_string(); }

// The kind is lowercased here because callers compare it with lowercase words such as "reportsql",
// "paramsql" and "expr".
std::string Kind(pugi::xml_node n) { return wyv::LowerCase(ChildText(n, "a4")); }

}  // namespace

// Runs set-up, parameter assignment and result start in that order, then hands over to ShowReport
// or ShowPerfReport. A cancelled run also returns true; errors leave as exceptions.
bool TMarvoQuery::ExecuteQuery() {
  auto start = Clock::now();
  auto& g = gf();
  Cancelled = false;
  headrows.Clear();
  if (HiddenRows) HiddenRows->Clear();
  RecordNo = 0;
  // The page size is saved before the lines below override it, since the cancel branch puts it
  // back.
  org_pagesize = g.pagination_pagesize;
  if (pagesize != -1 && g.IViewSQLPagination)
    g.pagination_pagesize = pagesize;
  else if (pivot >= 0 && !g.IsService && !g.MobileWSFlag)
    g.pagination_pagesize = 0;
  // The order matters: InitReport looks up column numbers and tests pivot, so the column names and
  // DetectPivot come first. It also empties the query lists that PrepareSQLs then appends to.
  auto setUp = [&] {
    if (g.MobileWSFlag)
      FillColNamesMobile();
    else
      FillColNames();
    AssignHyperlinkCols();
    DetectPivot();
    InitReport();
    PrepareSQLs();
    RegisterDefaultParams();
    // With ParamsGiven set, parameter processing is skipped; otherwise a non-empty message from it
    // ends the run as an exception.
    if (!ParamsGiven) {
      std::string msg = ProcessParams();
      if (!msg.empty()) throw EVlxError(msg);
    }
  };
  // A service call does the full set-up each time. Other callers skip it when ParamsGiven is set
  // and go on with the columns and statements already prepared.
  if (g.IsService) {
    setUp();
  } else {
    std::string p = wyv::LowerCase(wyv::Trim(parser->GetVarValue("vlx_sqlpagination")));
    if (p == "false" || p == "f") g.pagination_pagesize = 0;
    if (!ParamsGiven) setUp();
    GetMultiSelectParamTableForDrillDownIviews();
  }
  if (bIsPublishApi) ProcessDisplayColumns();
  AssignParamValues();
  ApplyPrimarySQL();
  // Cancelled was reset on entry, so a true value here was set during this run. The total is
  // zeroed and no statement of the report is opened.
  if (Cancelled) {
    Cancelled = false;
    g.pagination_pagesize = org_pagesize;
    g.pagination_totalrows = 0;
    return true;
  }
  DoEvalExprSet("beforestartreport", "");
  for (const char* v : {"DBRow", "Op_StockQty", "Op_StockValue", "Rec_StockQty", "Rec_StockValue",
                        "Iss_StockQty", "Iss_StockValue"})
    parser->RegisterVar(v, "n", "0");
  if (OnRefreshHeading && !build) OnRefreshHeading();
  StartResult();
  Writers.CallCreateColumns();
  // In build mode the run stops after the columns are created; no report rows are fetched.
  if (!build) {
    if (TakesPerfPath())
      ShowPerfReport();
    else
      ShowReport();
  }
  if (TraceHeeds()) Trace("Total Time elapsed = " + std::to_string(MsSince(start)));
  return true;
}

void TMarvoQuery::StartResult() {
  xmlrow = 1;
  xmlrc = 1;
  OldValues.Clear();
  AlignmentList.Clear();
  HiColData.Clear();
  // Running totals are keyed by the column number as text, so column 4 is added as "4".
  for (auto& c : Cols)
    if (c->RunningTotal) RunningTotals.Add(std::to_string(c->columnno));
  if (parser->VarIndex("activecol") < 0) parser->RegisterVar("ActiveCol", "n", "");
  // -1 stands for no row filter; an index replaces it only when a31 holds more than blanks.
  FilterExprn = -1;
  std::string a31 = ChildText(XMaster, "a31");
  if (!wyv::TrimView(a31).empty()) FilterExprn = parser->Prepare(a31);
}

void TMarvoQuery::ShowReport() {
  // An empty status or "t" in either case lets the report go on. Other text is itself the error
  // message shown to the caller.
  std::string ps = parser->GetVarValue("ProceedStatus");
  if (!ps.empty() && wyv::LowerCase(ps) != "t") throw EVlxError(ps);
  Errorstr.clear();
  try {
    // Failures are gathered in Errorstr so that they are traced, logged and rethrown as one type,
    // EVlxError, whatever standard exception RunSQLs raised.
    RunSQLs();
  } catch (const std::exception& e) {
    Errorstr = e.what();
    if (Errorstr.empty()) Errorstr = "Unknown error";
  }
  if (!Errorstr.empty()) {
    Trace("Exception on Show Iview :" + Errorstr);
    LogErr("ShowReport :" + Errorstr);
    throw EVlxError(Errorstr);
  }
  DoEvalExprSet("beforeprintreport", "");
  if (fStringGrid) ClearStringGrid();
  Trace("Copying result to grid");
  TotPivotRows = 0;
  auto t = Clock::now();
  CopyToGrid();
  if (TraceHeeds()) Trace("Time elapsed = " + std::to_string(MsSince(t)));
}

// An l0 child marks text stored in pieces. Each element then becomes one line ending in CR LF, the
// last one included; without l0 the text of a2 is taken as it is.
std::string TMarvoQuery::SqlTextOf(pugi::xml_node n) {
  pugi::xml_node a2 = n.child("a2");
  if (a2.child("l0")) {
    std::string s;
    for (pugi::xml_node l = a2.first_child(); l; l = l.next_sibling()) {
      if (l.type() != pugi::node_element) continue;
      s += l.text().as_string();
      s += "\r\n";
    }
    return s;
  }
  return a2.text().as_string();
}

// Appends one dataset per statement to QueryList or PQueryList in XSQLs order. RunSQLs pairs nodes
// and datasets by that same order, and the lists must be empty on entry or old datasets would be
// paired first.
void TMarvoQuery::PrepareSQLs() {
  Trace("Preparing SQL statements");
  validquerystr.clear();
  RelationFields.Clear();
  for (auto& n : XSQLs) {
    XSQL = n;
    std::string kind = Kind(n);
    if (kind != "reportsql" && kind != "paramsql") continue;
    auto& list = kind == "reportsql" ? QueryList : PQueryList;
    auto ds = VxProvider->dbm->GetXDS();
    ds->buffered(true);
    ds->Name = wyv::Trim(n.name());
    list.push_back(std::move(ds));
    // The size after push_back is the 1-based position within its own list, so the first report
    // SQL and the first parameter SQL both get 1.
    SetColQIndex(ChildText(n, "a1"), static_cast<int>(list.size()));
    if (kind == "reportsql") {
      list.back()->CDS.CommandText = filtered_sql && !filtered_sqltext.empty() ? filtered_sqltext : SqlTextOf(n);
      RelationFields.Add(ChildText(n, "a3"));
      // One letter is added per report SQL, so two report statements give "FF" and positions match
      // QueryList.
      validquerystr += 'F';
    } else {
      list.back()->CDS.CommandText = SqlTextOf(n);
    }
  }
}

void TMarvoQuery::SetColQIndex(const std::string& name, int n) {
  for (auto& c : Cols)
    if (c->QuerySQLName == name) c->QIndex = n;
}

// Puts the names from selectTable in place of the markers in the statement. A text without "select
// " is left alone.
void TMarvoQuery::ApplySelectionMarkers(TXDS& ds) {
  std::string& s = ds.CDS.CommandText;
  const std::string& list = gf().selectTable;
  // The lowercase copy is searched while the real text is edited. Both get the same replacement at
  // the same offset, so positions found in one stay valid in the other.
  std::string low = wyv::LowerCase(s);
  std::size_t f = low.find("select ");
  if (f == std::string::npos) return;
  std::size_t k = f + 7;
  for (;;) {
    for (int i = 1;; ++i) {
      std::string item = TGeneralFunctions::GetNthString(list, i);
      if (item.empty()) break;
      // Each name fills one marker, trying c, then n, then d. With one c and one n marker, the
      // first name goes to c and the second to n. The break keeps a name from filling two markers
      // in one pass.
      for (const char* marker : {"vlxselectionc", "vlxselectionn", "vlxselectiond"}) {
        std::size_t m = low.find(marker);
        if (m == std::string::npos) continue;
        // 13 is the length of each of the three markers.
        s.replace(m, 13, item);
        low.replace(m, 13, wyv::LowerCase(item));
        break;
      }
    }
    if (k >= low.size()) break;
    // The whole name list is applied again for each further "select ", so a subquery repeating a
    // marker gets its table too.
    std::size_t nx = low.find("select ", k);
    if (nx == std::string::npos) break;
    k = nx + 7;
  }
}

std::string TMarvoQuery::ColumnNodeName(const std::string& sqlName, int pos) const {
  if (!xml || pos < 1) return {};
  // The report SQL's own columns; a definition that ties none to it, all.
  for (const bool own : {true, false}) {
    int k = 0;
    // The counter k rises only for query columns that pass the ownership test, because && stops
    // before ++k otherwise. Positions are 1-based.
    for (pugi::xml_node c = xml->document_element().first_child(); c; c = c.next_sibling())
      if (std::string_view(c.attribute("cat").value()) == "querycol" && (!own || ChildText(c, "a1") == sqlName) &&
          ++k == pos)
        return wyv::LowerCase(c.name());
    // Falling back to all columns is allowed only when none is tied to this SQL. With three own
    // columns, position 5 gives an empty name, not the fifth column of the view.
    if (k > 0) break;
  }
  return {};
}

void TMarvoQuery::PageAndOpen(TXDS& d) {
  auto& g = gf();
  TDBManager& m = *VxProvider->dbm;
  std::string& cmd = d.CDS.CommandText;
  // ahead: the page that follows a count above zero goes after the count,
  // in its round trip (TXDS::Prefetch); a count of zero leaves it unread.
  auto count = [&](bool ahead) {
    // S keeps the unwrapped statement and is returned, because cmd is left holding the counting
    // text. The caller must set cmd again before opening rows.
    std::string S = cmd;
    const std::string counting = m.ChangeSqlForPagination(S, true);
    if (ahead) {
      cmd = counting;
      d.Prefetch();
      cmd = m.ChangeSqlForPagination(S, false);
      d.Prefetch();
    }
    // After a prefetch cmd holds the page statement, so the counting text must be put back or open
    // would run the page instead of the count.
    cmd = counting;
    d.open();
    d.first();
    g.pagination_totalrows = d.CDS.FieldByName("recno").AsInteger();
    d.close();
    return S;
  };
  // Mirrors the two paging conditions further down; a change to one of them must be made here as
  // well.
  const bool paged = g.IViewSQLPagination ? pivot < 0 && g.pagination_pagesize > 0
                                          : purpose == "list" && g.pagination_pagesize > 0;
  // Runs before count copies cmd, so the counting and the page statement are both built from the
  // changed text.
  if (paged && g.pagination_pageno != 0 && m.Connection && wyv::LowerCase(m.Connection->DbType) == "ms sql")
    cmd = wyv::NameOrderPositions(cmd, [&](int pos) { return ColumnNodeName(d.Name, pos); });
  if (g.IViewSQLPagination) {
    if (pivot < 0 && g.pagination_pagesize > 0) {
      if (g.pagination_pageno == 1 && g.DisplayTotRows) {
        // When only the total is wanted, nothing is prefetched. The total is already stored when
        // the exception stops the run before the page is read.
        std::string S = count(!g.GetTotalRowsForWeb);
        if (g.GetTotalRowsForWeb) throw EVlxError("<totalrows>");
        cmd = S;
        // A count of zero leaves the unwrapped statement in cmd, and that is what OpenRows gets.
        if (g.pagination_totalrows > 0 && g.pagination_pagesize > 0) cmd = m.ChangeSqlForPagination(S, false);
      } else {
        cmd = m.ChangeSqlForPagination(std::string(cmd), false);
      }
    }
    auto t = Clock::now();
    OpenRows(d);
    if (TraceHeeds()) Trace("Time elapsed = " + std::to_string(MsSince(t)));
    actualrows = d.RecordCount();
    // The wrapped statement of the fast XML path answers one row; the counts
    // come from its text.
    if (perfRun_) return;
    if (actualrows > 0) d.first();
    // On page one the total comes from the count: with 420 rows and a page size of 50, TotRecCount
    // is 420 while actualrows covers the page. Without a count, a total of 0 is replaced by the
    // rows read. Later pages leave pagination_totalrows as it was.
    if (pivot < 0 && g.pagination_pagesize > 0 && g.pagination_pageno == 1) {
      TotRecCount = g.pagination_totalrows;
      if (TotRecCount == 0 && !g.DisplayTotRows) TotRecCount = d.RecordCount();
    } else {
      TotRecCount = d.RecordCount();
      if (g.pagination_pagesize == 0) g.pagination_totalrows = TotRecCount;
    }
    return;
  }
  // Without SQL pagination only a list view is paged, and only with a page
  // size to page by.
  if (purpose == "list" && g.pagination_pagesize > 0) {
    if (g.pagination_pageno == 1) {
      std::string S = count(true);
      cmd = S;
      if (g.pagination_totalrows > 0) cmd = m.ChangeSqlForPagination(S, false);
    } else {
      cmd = m.ChangeSqlForPagination(std::string(cmd), false);
    }
  }
  auto t = Clock::now();
  OpenRows(d);
  if (TraceHeeds()) Trace("Time elapsed = " + std::to_string(MsSince(t)));
  actualrows = d.RecordCount();
  // An empty answer leaves TotRecCount at the 0 set by RunSQLs. A list view keeps the total from
  // its count, which the rows of one page must not overwrite.
  if (actualrows > 0) {
    TotRecCount = actualrows;
    if (purpose != "list") g.pagination_totalrows = TotRecCount;
    d.first();
  }
  // An unpaged list view counts what it read, so that its first page does
  // not report no rows over a full answer.
  if (purpose == "list" && g.pagination_pagesize <= 0 && g.pagination_pageno == 1)
    g.pagination_totalrows = actualrows;
}

// Works in two passes: all expression nodes first, then the statements, because expressions can
// change the timeout, paging and perf settings the statements run under.
void TMarvoQuery::RunSQLs() {
  auto& g = gf();
  TotRecCount = 0;
  if (!perfRun_) RecordNo = 0;
  actualrows = 0;
  pConnection con = VxProvider->dbm->Connection;
  // A blank vlx_sqltimeout selects the default. It is called again after each expression node,
  // which may have set the variable.
  auto timeout = [&] {
    if (!con || con->DbType != "ms sql") return;
    std::string t = wyv::Trim(parser->GetVarValue("vlx_sqltimeout"));
    con->dbtimeout = t.empty() ? g.defaultdbtimeout : wyv::StrToInt(t);
  };
  timeout();
  for (auto& n : XSQLs) {
    if (Kind(n) != "expr") continue;
    XSQL = n;
    TStringList lines;
    pugi::xml_node a2 = n.child("a2");
    if (a2.child("l0")) {
      std::string cur;
      bool any = false;
      // An l0 element continues the current line and another name starts a new one: l0 "a", l0
      // "b", l1 "c", l0 "d" gives the lines "ab" and "cd".
      for (pugi::xml_node l = a2.first_child(); l; l = l.next_sibling()) {
        if (l.type() != pugi::node_element) continue;
        if (std::string_view(l.name()) == "l0") {
          cur += l.text().as_string();
          any = true;
        } else {
          lines.Add(cur);
          cur = l.text().as_string();
          any = true;
        }
      }
      if (any) lines.Add(cur);
    } else {
      lines.Add(a2.text().as_string());
    }
    parser->EvalExps(lines);
    timeout();
    if (!g.IsService && !perfRun_) {
      std::string p = wyv::LowerCase(wyv::Trim(parser->GetVarValue("vlx_sqlpagination")));
      g.pagination_pagesize = (p == "false" || p == "f") ? 0 : pagesize;
      std::string perf = wyv::LowerCase(parser->GetVarValue("Vlx_PerfIview"));
      g.PerfIview = perf == "t" || perf == "true";
    }
  }
  // Separate counters walk the two lists in the order PrepareSQLs filled them; the size checks
  // below skip nodes that have no dataset.
  std::size_t r = 0, p = 0;
  auto ready = [&](TXDS& d) -> TXDS& {
    d.close();
    d.buffered(true);
    // Markers are replaced before PageAndOpen wraps the text, so the counting and page statements
    // name the real tables.
    if (!g.selectTable.empty()) ApplySelectionMarkers(d);
    return d;
  };
  for (auto& n : XSQLs) {
    std::string kind = Kind(n);
    if (kind == "paramsql" && p < PQueryList.size()) {
      TXDS& d = ready(*PQueryList[p++]);
      Trace(d.CDS.CommandText);
      if (g.RemoteLogin)
        d.open();
      else
        d.execsql();
    } else if (kind == "reportsql" && r < QueryList.size()) {
      PageAndOpen(ready(*QueryList[r++]));
    }
  }
  if (!g.selectTable.empty()) {
    // The names move to selTables, where DropTempSelTables finds them, and the request's list is
    // emptied so that a later run does not apply them again.
    selTables = g.selectTable;
    g.selectTable.clear();
  }
  SetIndexPageProperty();
}

// Only the multi-select tables of this session are dropped: a plain name
// ending in "selection" and the session's connection number, as the host
// names the tables it creates for the request.
void TMarvoQuery::DropTempSelTables() {
  if (!DelSelTables || !displayParamWin || selTables.empty()) return;
  auto& g = gf();
  std::string suffix = "selection" + std::to_string(g.SesCount);
  TStringList done;
  for (int i = 1;; ++i) {
    std::string t = wyv::Trim(TGeneralFunctions::GetNthString(selTables, i));
    if (t.empty()) break;
    // A repeated name is skipped, as a second drop of the same table would fail.
    if (done.IndexOf(t) >= 0) continue;
    done.Add(t);
    std::string lt = wyv::LowerCase(t);
    // The name is joined into the drop statement, so it must be plain and longer than the suffix.
    // With session number 7, "abcselection7" passes, while "selection7" and "abcselection17" are
    // refused and logged.
    if (!wyv::IsPlainSqlName(t) || lt.size() <= suffix.size() ||
        lt.compare(lt.size() - suffix.size(), suffix.size(), suffix) != 0) {
      LogErr("DropTempSelTables - " + t + " is not a selection table of this session");
      continue;
    }
    try {
      // Where DDL commits an open transaction, the drop runs without one.
      TDBManager& dm = *VxProvider->dbm;
      const bool bare = dm.Connection && wyv::DdlEndsTransactions(wyv::LowerCase(dm.Connection->DbType));
      if (!bare) dm.StartTransaction(g.connectionname);
      VxProvider->ExecSQL("drop table " + t, "", "", false);
      if (!bare) dm.Commit(g.connectionname);
    } catch (const std::exception& e) {
      // A failed drop is logged and rolled back, and the loop goes on with the next table.
      LogErr(std::string("DropTempSelTables - ") + e.what());
      VxProvider->dbm->RollBack(g.connectionname);
    }
  }
  selTables.clear();
}

// A view expression may set the report SQL of a single-SQL view; a value
// that came with the request never replaces it.
void TMarvoQuery::ApplyPrimarySQL() {
  if (build) return;
  int idx = parser->VarIndex("vlx_primarysql");
  if (idx < 0 || parser->RequestVar(idx)) return;
  std::string v = parser->VarValue(idx);
  // Every node counts towards the size, expression nodes included, so a report SQL accompanied by
  // one expression is not replaced. PrepareSQLs must have filled QueryList before this point.
  if (XSQLs.size() == 1 && !v.empty() && !QueryList.empty() && QueryList.front()->buffered())
    QueryList.front()->CDS.CommandText = v;
}

void TMarvoQuery::InitShowMore() {
  Trace("Initializing Report to show more records");
  OldValues.Clear();
  NewValues.Clear();
  Grandtotals.Clear();
  for (auto& t : TotalsList) t.Clear();
  RunningTotals.Clear();
  // The datasets are closed before the list releases them; clearing is needed because PrepareSQLs
  // only appends.
  for (auto& q : QueryList) q->close();
  QueryList.clear();
  PQueryList.clear();
  if (pagesize != -1 && gf().IViewSQLPagination) gf().pagination_pagesize = pagesize;
}

// Repeats the statement part of a run without the column set-up. RunSQLs is called directly, so
// its exceptions reach the caller without passing through ShowReport.
void TMarvoQuery::ShowMore() {
  InitShowMore();
  PrepareSQLs();
  RegisterDefaultParams();
  ProcessParams();
  AssignParamValues();
  RunSQLs();
  CopyToGrid();
}

// Gives the columns the same 1-based report SQL numbers as PrepareSQLs, but without creating
// datasets.
void TMarvoQuery::AssignQIndex() {
  int n = 0;
  for (auto& x : XSQLs) {
    XSQL = x;
    if (Kind(x) != "reportsql") continue;
    SetColQIndex(ChildText(x, "a1"), ++n);
  }
}

void TMarvoQuery::InitReport() {
  Trace("Initializing Report");
  auto& g = gf();
  OldValues.Clear();
  NewValues.Clear();
  Grandtotals.Clear();
  if (!DirectView) ClearStringGrid();
  // The active row starts one above the first data row: with one fixed row it is 0.
  if (fStringGrid) ActiveRow = fStringGrid->FixedRows() - 1;
  FontColNo = NextQueryColNo = PageSkipColNo = TransidColNo = -1;
  TotalPrinted = false;
  FirstFlag = true;
  RunningGrpValue.clear();
  // Relies on DetectPivot having run. This flag decides which paging branch PageAndOpen takes.
  if (!g.IsService && pivot < 0) g.IViewSQLPagination = true;
  Factor = wyv::StrToInt(wyv::Trim(ChildText(XMaster, "a32")));
  // A factor of zero is replaced by 1, and the parser variable gets the corrected value.
  if (Factor == 0) Factor = 1;
  parser->RegisterVar("factor", "n", std::to_string(Factor));
  for (auto& t : TotalsList) t.Clear();
  RunningTotals.Clear();
  for (auto& q : QueryList) q->close();
  QueryList.clear();
  // the parameter statements are prepared again with the report statements
  PQueryList.clear();
  AlignmentList.Clear();
  // These lookups need the column names filled in beforehand, which is why set-up does that first.
  FontColNo = GetColNo("FontColumn");
  NextQueryColNo = GetColNo("NextQuery");
  PageSkipColNo = GetColNo("PageSkip");
  TransidColNo = GetColNo("Transid");
  TotPivotRows = 0;
  if (fStringGrid && !g.IsService && !wyv::TrimView(g.GridHead).empty())
    fStringGrid->FixedColor = TStringGrid::StringToColor(wyv::TrimView(g.GridHead));
  VlxSNo = 0;
}
