/*
 * Keeps bills of material as flat lines in bomtree, where the order number is a line's place in a
 * depth-first listing and the level number is its depth. ExplodeBOM works through the CreateBOM
 * queue and, for each row, either builds a tree from nothing or adds revised lines, which are then
 * carried into the parent trees that hold a copy. The component SQL comes from the xbom node of a
 * settings document. PrepareBOM is a separate path: it copies finished lines into a table named by
 * the caller, marked with the session number, and thins them to one effective date. Revision steps
 * share the bomtemp table, so their order and its clearing matter.
 */
#include "business/uBOM.h"

#include <algorithm>

#include "business/uBusinessError.h"
#include "business/uMarvoFormat.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "common/uXmlText.h"
#include "data/uDBManager.h"
#include "data/uXDS.h"
#include "metadata/uVxDialect.h"
#include "metadata/uVxProvider.h"
#include "metadata/uVxSqlKind.h"

namespace {

// A whole number's text for a number field (ids and order numbers).
std::string NumOf(TXDS& q, std::string_view field) { return wyv::NumberText(q.fieldbyname(field).AsFloat()); }

int IntOf(TXDS& q, std::string_view field) {
  return static_cast<int>(q.fieldbyname(field).AsFloat());
}

// One statement only: no ";" outside literals and no SELECT ... INTO.
bool IsSingleSelect(std::string_view sql) {
  // Holds the quote character that opened the current literal, or 0 outside one. A doubled quote
  // inside a literal closes and at once reopens it, so a semicolon after it still counts as text.
  char quote = 0;
  for (char c : sql) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      return false;
    }
  }
  return wyv::IsQueryStatement(sql) && !wyv::HasIntoKeyword(sql);
}

}  // namespace

TBOM::TBOM() = default;

TBOM::~TBOM() { CloseLevelQueries(); }

// Throws when there is no connection, whereas Trace tests the same pointers itself and stays
// silent, so tracing works before a connection exists.
TGeneralFunctions& TBOM::gf() const {
  if (!dbm || !dbm->gf) throw EVlxError("Database connection not established");
  return *dbm->gf;
}

void TBOM::Trace(const std::string& s) const {
  if (dbm && dbm->gf && dbm->gf->DoDebug.Msg) dbm->gf->DoDebug.Msg(s);
}

// A notice never waits for anyone: it is traced and kept for the caller.
void TBOM::Notice(const std::string& s) {
  Trace(s);
  Notices.push_back(s);
}

std::string TBOM::DateParam(TDateTime d) const { return gf().DateTimeToStr(d); }

namespace {

// Binds every occurrence of each name (any letter case) by position with its
// type letter, so that dates go in through the dialect's date form.
template <typename P>
void Bind(TXDS& h, const std::vector<P>& ps) {
  const TStringList& names = h.GetParamNames();
  const std::vector<std::string> order(names.begin(), names.end());
  for (size_t i = 0; i < order.size(); ++i)
    for (const auto& p : ps)
      if (wyv::SameText(p.name, order[i]))
        h.AssignParam(static_cast<int>(i), p.value, std::string(1, p.type));
}

}  // namespace

// Reuses one dataset for all modifying statements, created on first use. It is closed first
// because it may still hold the previous statement.
void TBOM::Exec(const std::string& sql, const Params& ps) {
  if (!work) work = dbm->GetXDS();
  work->close();
  work->SqlText(sql);
  Bind(*work, ps);
  work->execsql();
}

// Returns a separate, buffered dataset owned by the caller, so it can stay open and be walked
// while Exec changes the same tables.
std::unique_ptr<TXDS> TBOM::Query(const std::string& sql, const Params& ps) {
  auto q = dbm->GetXDS();
  q->buffered(true);
  q->CDS.CommandText = sql;
  Bind(*q, ps);
  q->open();
  return q;
}

int TBOM::CountRows(TXDS& q) { return q.RecordCount(); }

// Empties the three walk containers together, since QList and parents must stay the same length.
// Also runs after a failure, so the next item starts clean of leftovers.
void TBOM::CloseLevelQueries() {
  for (auto& q : QList)
    if (q) q->close();
  QList.clear();
  ords.clear();
  parents.clear();
}

// The settings document is required only when the queue has rows; an empty queue returns before
// that check.
void TBOM::ExplodeBOM() {
  TXMLDocumentRef doc = SettingsDocument ? SettingsDocument() : (vlx ? vlx->GetBOMXML() : nullptr);
  Trace(">>Executing Explode BOM");
  auto queue = Query("Select * from CreateBOM", {});
  if (queue->eof()) return;
  if (!doc) throw wyv::EBusinessError("BOM settings document not found");
  const std::string text = wyv::XmlDocumentText(*doc);
  for (; !queue->eof(); queue->next()) {
    const std::string item = NumOf(*queue, "itemid");
    const std::string action = wyv::LowerCase(queue->fieldbyname("bomaction").AsString());
    // Within a caller's transaction the whole queue belongs to that transaction. Otherwise each
    // item gets its own, so a failure on the third item leaves the first two committed and ends
    // the run.
    const bool own = !dbm->InTransaction();
    if (own) dbm->StartTransaction(gf().connectionname);
    try {
      if (action == "new")
        CreateBOMTree(item, text);
      else
        ReviseBOM(item, text);
      // Removed in the same transaction as the tree change, so a rollback puts the item back in
      // the queue. An item that ended with a mere notice is removed too.
      Exec("delete from createbom where itemid=:id", {{"id", item}});
      if (own) dbm->Commit(gf().connectionname);
    } catch (...) {
      CloseLevelQueries();
      if (own) dbm->RollBack(gf().connectionname);
      throw;
    }
  }
}

// Walks the components depth first with a stack of open queries instead of recursion. Lines are
// first written level by level with provisional numbers; ords collects those numbers in
// depth-first order, and a final pass turns each position into the real order number.
void TBOM::CreateBOMTree(const std::string& B, const std::string& docText) {
  // The two zeros are end markers: component numbers are inserted between them, and the
  // renumbering skips both.
  ords = {"0", "0"};
  size_t p = 0;
  int n = 0;
  pugi::xml_document doc;
  doc.load_string(docText.c_str());
  const pugi::xml_node xbom = doc.document_element().child("xbom");
  if (!xbom) {
    Notice("Unable to find the xbom node in XML");
    CloseLevelQueries();
    return;
  }
  const pugi::xml_node createbom = xbom.child("createbom");
  if (!createbom) {
    Notice("Unable to find the createbom node in xbom Node");
    CloseLevelQueries();
    return;
  }
  // The same text runs alone as the level query and behind an insert without a column list. It
  // must therefore give orderno, childid and hasbom by name and also fit the columns of bomtree.
  const std::string S = createbom.text().get();
  Trace("id - " + B);
  Exec("delete from bomtree where bomid=:id", {{"id", B}});

  auto traceParams = [this](const std::string& parent, int order, const std::string& bom, int level) {
    Trace("prmparentid - " + parent);
    Trace("prmorderno - " + std::to_string(order));
    Trace("prmbomid - " + bom);
    Trace("prmlevelno - " + std::to_string(level));
  };
  // Captures n by reference, so each call passes the number of component rows counted up to that
  // moment.
  auto levelParams = [&](const std::string& parent, int level) {
    traceParams(parent, n, B, level);
    return Params{{"prmparentid", parent},
                  {"prmorderno", std::to_string(n)},
                  {"prmbomid", B},
                  {"prmlevelno", std::to_string(level)}};
  };
  std::string cur = B;
  QList.push_back(Query(S, levelParams(cur, 1)));
  parents = {B};
  bool cycle = false;
  for (;;) {
    TXDS& last = *QList.back();
    if (!last.eof()) {
      // The current parent has components: write them and go down to the first.
      const int depth = static_cast<int>(QList.size());
      // Must run before n grows, so that the insert gets the same prmorderno as the query whose
      // orderno values go into ords.
      Exec("Insert into bomtree " + S, levelParams(cur, depth));
      const int count = CountRows(last);
      n += count;
      size_t at = p + 1;
      for (last.first(); !last.eof(); last.next())
        ords.insert(ords.begin() + static_cast<std::ptrdiff_t>(std::min(at++, ords.size())),
                    NumOf(last, "orderno"));
      ++p;
      last.first();
      // The first component is entered without looking at hasbom; if it has no components, its
      // query is empty and the next round climbs back.
      cur = NumOf(last, "childid");
    } else {
      // Up to the next row of a level above that has a BOM of its own; a
      // component without one is passed, and only a level with no row left
      // sends the walk further up.
      bool found = false;
      for (;;) {
        QList.back()->close();
        QList.pop_back();
        parents.pop_back();
        if (QList.empty()) break;
        TXDS& up = *QList.back();
        for (up.next(); !up.eof(); up.next()) {
          // Passed rows count as well, because p must stay on the current row's place in ords.
          ++p;
          if (up.fieldbyname("hasbom").AsBoolean()) {
            cur = NumOf(up, "childid");
            found = true;
            break;
          }
        }
        if (found) break;
      }
      if (!found) break;
    }
    QList.push_back(Query(S, levelParams(cur, static_cast<int>(QList.size()))));
    // Only the ancestors of the current row are compared, so a component may appear in several
    // branches; one that contains itself would make the walk endless.
    if (std::find(parents.begin(), parents.end(), cur) != parents.end()) {
      Notice("Cyclic reference encountered in BOMTree. Parent Id " + cur);
      cycle = true;
      break;
    }
    parents.push_back(cur);
  }
  // After a cycle the numbering is skipped, and the lines written so far keep their provisional
  // numbers.
  if (!cycle) {
    for (size_t i = 1; i + 1 < ords.size(); ++i) {
      // Negative numbers keep new and old values apart. Turning 3 into 2 directly would merge it
      // with the line still numbered 2, and the next update would then move both.
      const std::string newno = std::to_string(-static_cast<long long>(i));
      Trace("newno - " + newno);
      Trace("oldno - " + ords[i]);
      Trace("bomid - " + B);
      Exec("update bomtree set orderno = :newno where orderno = :oldno and bomid=:bomid",
           {{"newno", newno}, {"oldno", ords[i]}, {"bomid", B}});
    }
    // Only this BOM's lines: another BOM's renumbering may be in flight.
    Exec("update bomtree set orderno = abs(orderno) where orderno < 0 and bomid=:bomid", {{"bomid", B}});
  }
  CloseLevelQueries();
}

// Splices each new component, together with its own stored tree, into B's lines, then refreshes
// the trees that contain B. A missing settings node ends the work with a notice, leaving the
// earlier steps in place.
void TBOM::ReviseBOM(const std::string& B, const std::string& docText) {
  pugi::xml_document doc;
  doc.load_string(docText.c_str());
  const pugi::xml_node xbom = doc.document_element().child("xbom");
  if (!xbom) return Notice("xbom tag is not found in xml doc");
  const pugi::xml_node revisemod = xbom.child("revisemod");
  if (!revisemod) return Notice("<revisemod> tag is not found in <xbom> node");
  Exec("Insert into bomtree " + std::string(revisemod.text().get()), {{"parentid", B}});
  Exec("update bomtree set orderno=abs(orderno) where orderno<0 and bomid=:itemid", {{"itemid", B}});
  const pugi::xml_node revisecount = xbom.child("revisecount");
  if (!revisecount) return Notice("<revisecount> tag is not found in <xbom> tag");
  int k = 0;
  {
    auto q = Query(revisecount.text().get(), {{"parentid", B}});
    k = CountRows(*q);
    q->close();
  }
  const pugi::xml_node revisenew = xbom.child("revisenew");
  if (!revisenew) return Notice("<revisenew> tag is not found in <xbom> tag");
  // Sum of the shifts made so far. The order numbers read from revisenew are raised by it to match
  // lines that have already moved.
  int s = 0;
  for (int r = 1; r <= k; ++r) {
    Exec("delete from bomtemp", {});
    Exec("insert into bomtemp " + std::string(revisenew.text().get()),
         {{"parentid", B}, {"rno", std::to_string(r)}});
    auto t = Query("select * from bomtemp", {});
    if (t->eof()) continue;
    const int f = IntOf(*t, "orderno");
    const std::string C = NumOf(*t, "childid");
    t->close();
    Exec("update bomtemp set orderno = orderno + :uorderno", {{"uorderno", std::to_string(s)}});
    Exec("insert into bomtemp select * from bomtree where bomid = :prmbomid", {{"prmbomid", C}});
    // With s = 0, f = 2 and three stored lines under C, C takes 2, its lines take 3 to 5, and m is
    // 4. B's lines from 2 onwards then move to 6 onwards, leaving room for the insert.
    const int m = RenumberBOMTemp(C, s + f);
    // Has to come before the bomid change below, since bomid C is what still tells the copied
    // lines apart.
    Exec("update bomtemp set levelno = levelno+1 where bomid = :childid", {{"childid", C}});
    Exec("update bomtemp set bomid = :bomid where bomid = :childid", {{"bomid", B}, {"childid", C}});
    // Makes room before the insert; run afterwards, it would move the new lines as well.
    Exec("update bomtree set orderno = orderno + :uorderno where bomid = :bomid and orderno >= :porderno",
         {{"uorderno", std::to_string(m)}, {"bomid", B}, {"porderno", std::to_string(s + f)}});
    Exec("insert into bomtree select * from bomtemp", {});
    s += m;
  }
  // Parents listed in ApplyRevisions take precedence; only when there are none is every tree with
  // B as a child refreshed.
  auto up = Query("Select ParentId as ChangeBOM from ApplyRevisions where bomid = :itemid", {{"itemid", B}});
  if (up->eof()) up = Query("Select BOMID as ChangeBOM from BOMTree where ChildId = :itemid", {{"itemid", B}});
  std::vector<std::string> targets;
  for (; !up->eof(); up->next()) {
    const std::string P = NumOf(*up, "changebom");
    // One ApplyRevision call replaces all copies within a parent, so a parent holding B several
    // times is needed once.
    if (std::find(targets.begin(), targets.end(), P) == targets.end()) targets.push_back(P);
  }
  up->close();
  for (const auto& P : targets) ApplyRevision(P, B);
}

// Numbers C's lines in bomtemp from a + 1 and returns the row count plus one, the extra one being
// the line of C itself.
int TBOM::RenumberBOMTemp(const std::string& C, int a) {
  auto q = Query("select * from bomtemp where BOMId = :prmbomid order by orderno", {{"prmbomid", C}});
  int v = a + 1, rows = 0;
  std::string lastParent, lastChild;
  for (; !q->eof(); q->next(), ++rows) {
    const std::string parent = NumOf(*q, "parentid"), child = NumOf(*q, "childid");
    // Neighbouring rows with the same parent and child are versions of one line and share a
    // number, though each still counts in the returned total.
    if (rows > 0 && !(parent == lastParent && child == lastChild)) ++v;
    Exec("update bomtemp set orderno = :prmuord where bomid = :prmbomid and parentid = :prmparentid "
         "and childid = :prmchildid and orderno = :prmord",
         {{"prmuord", std::to_string(v)},
          {"prmbomid", C},
          {"prmparentid", parent},
          {"prmchildid", child},
          {"prmord", NumOf(*q, "orderno")}});
    lastParent = parent, lastChild = child;
  }
  return rows + 1;
}

// Replaces each copy of B's tree inside P by B's current tree. The places are
// taken from the highest order number down, so that moving the lines behind
// one copy never moves a place still to come; the lines behind a copy move
// by the difference of the new and the old copy's size, so the parent's
// order numbers stay without gap or overlap.
void TBOM::ApplyRevision(const std::string& P, const std::string& B) {
  Exec("delete from bomtemp", {});
  struct Place {
    int order, level;
  };
  std::vector<Place> places;
  {
    auto q = Query("Select * from BOMTree where BOMId = :BOMId and ChildId = :ItemId order by orderno desc",
                   {{"BOMId", P}, {"ItemId", B}});
    for (; !q->eof(); q->next()) {
      const Place pl{IntOf(*q, "orderno"), IntOf(*q, "levelno")};
      // Versions of one line share an order number and arrive together, so the place is taken
      // once.
      if (places.empty() || places.back().order != pl.order) places.push_back(pl);
    }
  }
  int size = 0;
  {
    // The highest order number serves as the size of B's current tree.
    auto q = Query("Select Max(OrderNo) As MaxOrd from BOMTree where BOMId = :BomId", {{"BomId", B}});
    size = q->eof() ? 0 : IntOf(*q, "maxord");
  }
  for (const Place& pl : places) {
    const int o = pl.order;
    Exec("Insert into bomtemp select * from bomtree where BOMId = :Itemid", {{"Itemid", B}});
    int e;
    {
      auto q = Query("Select Min(OrderNo) As MaxOrd from BOMTree where BOMId = :BomId and OrderNo > :StartOrder "
                     "and LevelNo <= :LevelNo",
                     {{"BomId", P}, {"StartOrder", std::to_string(o)}, {"LevelNo", std::to_string(pl.level)}});
      // The old copy ends just before the next line at the same or a higher level. No such line
      // gives 0 - 1 = -1, and the limit below then stands for the end of the tree.
      e = (q->eof() ? 0 : IntOf(*q, "maxord")) - 1;
    }
    if (e < 0) e = 32000;
    Exec("Delete from BOMTree where BOMId = :Bomid and OrderNo >= :StartOrder and OrderNo <= :EndOrder",
         {{"Bomid", P}, {"StartOrder", std::to_string(o + 1)}, {"EndOrder", std::to_string(e)}});
    const int shift = size - (e - o);
    Exec("Update BOMTree Set OrderNo = OrderNo + :RCount where BOMId = :BOMId and OrderNo > :EndOrder",
         {{"RCount", std::to_string(shift)}, {"BOMId", P}, {"EndOrder", std::to_string(e)}});
    // B's lines start at 1, so adding the place's order and level puts them right behind and below
    // the line of B, which itself stays.
    Exec("Update BOMTemp set OrderNo = :StartOrder + OrderNo, BOMId = :BOMId, LevelNo = LevelNo + :ParentLevel",
         {{"StartOrder", std::to_string(o)}, {"BOMId", P}, {"ParentLevel", std::to_string(pl.level)}});
    Exec("insert into bomtree select * from bomtemp", {});
    Exec("delete from bomtemp", {});
  }
}

// Takes either one item id or a query whose first column lists ids, and prepares the items one
// after another.
void TBOM::PrepareBOM(std::string_view TableName, std::string_view Itemid, TDateTime EffectiveDate) {
  const std::string T(TableName);
  // The name is joined into the SQL text, where it cannot be bound as a parameter, so it must be a
  // plain identifier.
  if (!wyv::IsSqlIdentifier(T)) throw wyv::EBusinessError("Invalid table name " + T);
  if (!vlx || !vlx->TableFound(T)) throw wyv::EBusinessError("Table " + T + " not found");
  const std::string id = wyv::TrimBlanks(Itemid);
  // When the id comes from a request it is always converted to a number, so text beginning with
  // select is not run as a query.
  if (ItemIdFromRequest || wyv::LowerCase(id.substr(0, 6)) != "select") {
    const std::string I = wyv::NumberText(gf().StrToFloat(id));
    PrepareItemBOM(T, I, EffectiveDate);
    return;
  }
  std::string sql(Itemid);
  if (OnReplaceTempTable) sql = OnReplaceTempTable(sql);
  // Checked after the replacement hook, so the test applies to the text that is actually run.
  if (!IsSingleSelect(sql)) throw wyv::EBusinessError("Invalid SQL " + sql);
  std::vector<std::string> items;
  {
    auto q = Query(sql, {});
    for (; !q->eof(); q->next()) items.push_back(NumOf(*q, q->Fields().at(0).FieldName));
  }
  for (const auto& I : items) PrepareItemBOM(T, I, EffectiveDate);
}

// Builds a work copy named after the session, adds the item as its own top line, moves everything
// into T and then filters T by date.
void TBOM::PrepareItemBOM(const std::string& T, const std::string& I, TDateTime E) {
  const std::string c = std::to_string(gf().SesCount);
  const std::string N = "btemp" + c;
  const std::string kind = wyv::LowerCase(gf().dbase);
  const bool selectInto = kind == "ms sql" || kind == "access";
  // MySQL commits an open transaction at DDL, but not at a temporary
  // table's create or drop: the copy is a temporary table there, made with
  // its connectno column, as no alter may follow.
  const bool temporary = kind == "mysql" || kind == "mariadb";
  const std::string drop = (temporary ? "drop temporary table " : "drop table ") + N;
  Trace(">>Executing Prepare BOM-");
  try {
    Exec(drop, {});
  } catch (const std::exception&) {
    // Nothing left from an earlier call.
  }
  Exec(temporary    ? "create temporary table " + N +
                          " as select *, cast(null as decimal(5)) as connectno from bomtree where 1=0"
       : selectInto ? "select * into " + N + " from bomtree where 1=0"
                    : "create table " + N + " as select * from bomtree where 1=0",
       {});
  Trace("itemid - " + I);
  Exec("insert into " + N +
           " (orderno, parentid, childid, bomid, parentqty, childqty, levelno) values "
           "(0,:itemid,:itemid,:itemid, 1,1,0)",
       {{"itemid", I}});
  Trace("itemid - " + I);
  Exec("insert into " + N + (temporary ? " select *, null" : " select *") + " from bomtree where bomid = :itemid",
       {{"itemid", I}});
  if (!temporary)
    Exec(kind == "access" ? "alter table " + N + " add column connectno integer"
                          : "alter table " + N + " add connectno numeric(5)",
         {});
  Trace("c - " + c);
  Exec("update " + N + " set connectno=:c", {{"c", c}});
  Trace("cno - " + c);
  Trace("id - " + I);
  // Clears this session's earlier result for the item, so preparing it twice does not double the
  // lines.
  Exec("delete from " + T + " where connectno=:cno and bomid=:id", {{"cno", c}, {"id", I}});
  // No columns are named, so T must have the columns of bomtree in the same order, followed by
  // connectno.
  Exec("Insert into " + T + " select * from " + N, {});
  Exec(drop, {});

  // Keep only the versions in force on E.
  const std::string del = "delete from " + T;
  const std::string D1 = del + " where orderno = :ono and bomid=:bomid and connectno=:cno and effectivedate=:edate";
  const std::string D2 = del + " where orderno = :ono and effectivedate = :edate and bomid=:bomid and connectno=:cno";
  const std::string D3 = del + " where orderno = :ono and effectivedate <= :edate and bomid=:bomid and connectno=:cno";
  const std::string D4 = del + " where orderno = :ono and bomid=:bomid and connectno=:cno";
  // The order puts versions of a line side by side, oldest first, and the buffered rows can be
  // walked while the deletes run on T.
  auto rows = Query("Select * from " + T + " where bomid = :bomid and connectno = :cno order by orderno, effectivedate",
                    {{"bomid", I}, {"cno", c}});
  struct Kept {
    std::string parent, child, order;
    TDateTime date = 0;
    bool dated = false;
    int level = 0;
  };
  bool havePrev = false;
  Kept prev;
  // Level of the removed line whose components are being dropped, or -1 for none, as 0 is the
  // item's own level.
  int x = -1;
  auto run = [&](const std::string& sql, const std::string& order, const Kept* dated) {
    Params ps{{"ono", order}, {"bomid", I}, {"cno", c}};
    if (dated) ps.push_back({"edate", DateParam(dated->date), 'd'});
    Exec(sql, ps);
  };
  for (; !rows->eof(); rows->next()) {
    Kept r{NumOf(*rows, "parentid"), NumOf(*rows, "childid"), NumOf(*rows, "orderno")};
    const TXField& ed = rows->fieldbyname("effectivedate");
    r.dated = !ed.IsNull;
    if (r.dated) r.date = ed.AsDateTime();
    r.level = IntOf(*rows, "levelno");
    const bool withdrawn = rows->fieldbyname("rstatus").AsString() == "d";
    // A version dated exactly E is already in force.
    const bool future = r.dated && r.date > E;
    // A further version of the line before. With versions at day 10 and day 30, E = 20 drops the
    // second and keeps the first, while E = 40 drops the first and keeps the second.
    if (havePrev && r.parent == prev.parent && r.child == prev.child) {
      if (future) {
        run(D1, r.order, &r);
        continue;
      }
      if (prev.dated) run(D2, prev.order, &prev);
      // A valid newer version brings the line back, so its components must no longer be dropped.
      if (!withdrawn) x = -1;
    }
    if (x >= 0) {
      // Deeper lines belong to the removed one and go with it; the first line at its level or
      // above ends the removal.
      if (r.level > x) {
        run(D4, r.order, nullptr);
        continue;
      }
      x = -1;
    }
    prev = r;
    havePrev = true;
    // No earlier version was kept here, so the line is not yet in force and its components go too.
    if (future) {
      run(D1, r.order, &r);
      x = r.level;
    } else if (withdrawn && r.dated) {
      // The withdrawal removes itself and the dated versions up to its date; without a date, the
      // branch below removes all versions under that order number.
      run(D3, r.order, &r);
      x = r.level;
    } else if (withdrawn) {
      run(D4, r.order, nullptr);
      x = r.level;
    }
  }
  rows->close();
  // Comes last because the deletes above match the order numbers as read. The item's line then
  // moves from order 0, level 0 to order 1, level 1.
  Exec("update " + T + " set orderno=orderno+1, levelno=levelno+1 where connectno=:cno and bomid=:id",
       {{"cno", c}, {"id", I}});
}
