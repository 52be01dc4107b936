/*
 * Posts the values of a transaction's rows to master tables, as its posting maps say. LoadDef
 * reads the maps into defs and has to run first. Submit, SubmitOnApprove and DeleteRow then ask
 * the callbacks for row values and merge them into datalist, with one TData per map link text.
 * DoUpdate adds the parents of tree maps, writes the postings in a transaction and clears the
 * list. The members positive, LinkChanged, ControlChanged, InitOld and FieldData carry the state
 * of the row in hand between these methods, so calls on one object must not overlap.
 */
#include "storage/uMDMap.h"

#include <algorithm>
#include <cmath>

#include "common/uGeneralFunctions.h"
#include "common/uVlxConvert.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "data/uSqlLiteral.h"
#include "metadata/uVxDialect.h"
#include "metadata/uVxProvider.h"
#include "structure/uStructDef.h"

namespace {

constexpr std::string_view kTaken = "~@*";  // a highest or lowest value taken back

// Removes the mark of a value taken back, so it can be compared as a plain value; a text without
// the mark comes back unchanged.
std::string Strip(const std::string& p) {
  return p.rfind(kTaken, 0) == 0 ? p.substr(kTaken.size()) : p;
}

// Drops a schema: "hr.stock" gives "stock", and a name without a dot is returned as it is.
std::string AfterDot(const std::string& t) {
  std::size_t d = t.find('.');
  return d == std::string::npos ? t : wyv::Trim(std::string_view(t).substr(d + 1));
}

// The letters steer comparing, binding and link texts: n for numbers, d for dates, c for every
// type not listed.
char TypeLetter(TFieldType t) {
  switch (t) {
    case ftInteger: case ftFloat: case ftBCD: case ftFMTBcd: return 'n';
    case ftDate: case ftDateTime: case ftTimeStamp: return 'd';
    default: return 'c';
  }
}

std::string Text(pugi::xml_node n, const char* code) { return n.child(code).text().get(); }

}  // namespace

bool HasColumn(const TXDS& x, std::string_view name) {
  for (const auto& f : x.Fields())
    if (wyv::SameText(f.FieldName, name)) return true;
  return false;
}

TMDMap::TMDMap() = default;
TMDMap::~TMDMap() = default;

// Null as long as no structure with a provider is loaded. Trace and DoUpdate allow for that; the
// methods that read or write tables need it set.
TDBManager* TMDMap::dbm() const {
  return sdef && sdef->vxprovider ? sdef->vxprovider->dbm : nullptr;
}

TGeneralFunctions* TMDMap::gf() const {
  TDBManager* m = dbm();
  return m ? m->gf : nullptr;
}

void TMDMap::Trace(const std::string& s) const {
  if (TGeneralFunctions* g = gf())
    if (g->DoDebug.Msg) g->DoDebug.Msg(s);
}

// Table and column names cannot be bound as parameters and become part of the SQL text, so they
// have to pass here first.
void TMDMap::CheckName(std::string_view name) const {
  if (!wyv::IsSqlIdentifier(name)) throw EDatabaseError("Invalid name in posting map: " + std::string(name));
}

// ------------------------------------------------------------ reading

void TMDMap::LoadDef(TStructDef* pStruct) {
  sdef = pStruct;
  if (!sdef || !sdef->XML) return;
  pugi::xml_node root = sdef->XML->document_element();
  pugi::xml_node last;
  // A map is either a field map (a16 is exactly "False") or a script held line by line under a15.
  // Maps join defs in document order.
  for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
    if (std::string_view(n.attribute("cat").value()) != "mdmap") continue;
    last = n;
    try {
      if (Text(n, "a16") == "False") {
        ReadFieldMap(n);
      } else if (pugi::xml_node s = n.child("a15")) {
        std::vector<std::string> lines;
        std::string all;
        for (pugi::xml_node l = s.first_child(); l; l = l.next_sibling()) {
          lines.emplace_back(l.text().get());
          all += lines.back();
        }
        if (!wyv::TrimView(all).empty()) {
          // ReadMapScript opens a map only at such a header line, and the a15 lines are read as
          // the body of one.
          lines.insert(lines.begin(), "{mdmap}");
          ReadMapScript(lines, n);
        }
      }
    } catch (const std::exception& e) {
      // An error in one map is traced and the loop goes on with the next node. The structure's own
      // script lines below stand outside this try, so an error there reaches the caller.
      Trace(std::string("LoadDef - ") + e.what());
    }
  }
  // These lines bring their own {mdmap headers, and take the approval flags from the last mdmap
  // node, if there was one.
  std::vector<std::string> extra(sdef->ExprSetList.begin(), sdef->ExprSetList.end());
  if (!extra.empty()) ReadMapScript(extra, last);
}

int TMDMap::GetSourceFrame(const std::string& op, const std::string& detail,
                           const std::string& search, const std::string& control) {
  // Finds the frame whose rows Collect walks. The detail field's frame is the start, or frame 1
  // for Inc and Dec, which have no detail field. A grid wins over a plain frame, asked in the
  // order detail, search, control: a detail field in frame 1 outside a grid with a search field in
  // grid frame 2 gives 2.
  int frame = 1;
  bool grid = false;
  if (op != "Inc" && op != "Dec") {
    TFld* f = sdef->GetField(detail);
    if (!f) throw EDatabaseError("DetailField of MdMap does not exist");
    frame = f->FrameNo;
    grid = f->AsGrid;
  }
  TFld* s = sdef->GetField(search);
  if (!s) throw EDatabaseError("DetailSearchField of MdMap does not exist");
  if (s->AsGrid && !grid) {
    frame = s->FrameNo;
    grid = true;
  }
  if (!control.empty()) {
    TFld* c = sdef->GetField(control);
    if (!c) throw EDatabaseError("ControlField of MdMap does not exist");
    if (c->AsGrid && !grid) frame = c->FrameNo;
  }
  return frame;
}

std::string TMDMap::GetSchemaPrefix(const std::string& transid) {
  // Returns the schema with its dot, such as "hr.", or an empty text when the transaction has no
  // row, so the caller can put it straight before a table name.
  auto x = dbm()->GetXDS();
  x->buffered(true);
  x->CDS.CommandText = "select distinct(schemaname) from vxschema where " + gf()->SQLLower +
                       "(transid)=:transid";
  x->AssignParam(0, wyv::LowerCase(transid), "c");
  x->open();
  std::string r;
  if (!x->eof()) r = wyv::Trim(x->fieldbyname("schemaname").AsString()) + ".";
  x->close();
  if (!r.empty()) CheckName(r.substr(0, r.size() - 1));
  return r;
}

char TMDMap::GetTargetType(const std::string& table, const std::string& column) {
  CheckName(table);
  CheckName(column);
  if (!w) w = dbm()->GetXDS();
  w->close();
  w->buffered(true);
  // Only the column's type is wanted, not a row. The statement counts on the table having a column
  // named after itself plus "id", such as stockid for stock.
  w->CDS.CommandText = "select " + column + " from " + table + " where " + AfterDot(table) + "id=0";
  w->open();
  char t = w->Fields().empty() ? 'c' : TypeLetter(w->Fields()[0].DataType);
  w->close();
  return t;
}

void TMDMap::ReadFieldMap(pugi::xml_node map) {
  // Field maps with the same table, transaction, control field and search link are gathered in one
  // TDef, so their columns reach the master row in a single posting. Two maps on stock, both keyed
  // by stockid, can give the targets "@stockid", "+qty" and "*rate".
  const std::string a3 = wyv::LowerCase(Text(map, "a3"));
  const std::string col = wyv::LowerCase(Text(map, "a4"));
  const std::string detail = wyv::LowerCase(Text(map, "a5"));
  std::string key = wyv::LowerCase(Text(map, "a6"));
  const std::string search = wyv::LowerCase(Text(map, "a7"));
  std::string table = wyv::LowerCase(Text(map, "a8"));
  const std::string op = Text(map, "a9");
  const std::string control = wyv::LowerCase(Text(map, "a11"));
  const int decs = gf()->strtointz(TGeneralFunctions::FindAndReplace(Text(map, "a14"), ",", ""));
  const int frame = GetSourceFrame(op, detail, search, control);
  CompanyName = GetSchemaPrefix(a3);
  // The schema found for the transaction replaces one written in the table name; keeping both
  // would qualify the table twice.
  if (!CompanyName.empty() && table.find('.') != std::string::npos) table = AfterDot(table);
  CheckName(table);
  if (key == "default") key = AfterDot(table) + "id";
  CheckName(key);
  CheckName(col);
  const std::string keyEntry = "@" + key;
  const std::string transid = wyv::LowerCase(sdef->Transid);
  TDef* d = nullptr;
  // A TDef is reused only when its key column is filled from the same search field. The same table
  // reached through another field is another master row and needs its own TDef.
  for (auto& x : defs) {
    if (x->Table != table || x->Transid != transid || x->ControlField != control) continue;
    for (std::size_t i = 0; i < x->target.size(); ++i)
      if (x->target[i] == keyEntry && i < x->source.size() && x->source[i] == search) d = x.get();
    if (d) break;
  }
  if (!d) {
    auto nd = std::make_unique<TDef>();
    nd->Transid = transid;
    nd->Table = table;
    nd->CompanyName = CompanyName;
    nd->ControlField = control;
    nd->Tree = Text(map, "a10") == "True";
    nd->InitOnDel = Text(map, "a13") == "True";
    nd->SourceFrame = frame;
    nd->PostOnApprove = wyv::SameText(Text(map, "a17"), "true");
    nd->PostOnReject = wyv::SameText(Text(map, "a18"), "true");
    d = nd.get();
    defs.push_back(std::move(nd));
  }
  const std::string qtable = d->CompanyName + d->Table;
  std::size_t k = 0;
  while (k < d->source.size() && !wyv::SameText(d->source[k], search)) ++k;
  // The key is stored once per TDef, before the first value column. The lists target, source and
  // decs and the text TargetTypes must grow together, because one index describes one column in
  // all four.
  if (k >= d->source.size() || d->target[k] != keyEntry) {
    d->target.push_back(keyEntry);
    d->source.push_back(search);
    d->decs.push_back(decs);
    d->TargetTypes += GetTargetType(qtable, key);
  }
  std::string mark;
  if (op == "Add") mark = "+";
  else if (op == "Less") mark = "-";
  else if (op == "Highest") mark = ">";
  else if (op == "Lowest") mark = "<";
  else if (op == "Inc") mark = "^";
  else if (op == "Dec") mark = "!";
  else if (op == "Replace") mark = "*";
  std::string source = detail;
  std::string target = mark + col;
  // Counting up or down becomes a plain addition from a special source name, so the later steps
  // need no case for it. GetFieldData is asked for "__autoinc" or "__autodec" like for any field.
  if (!target.empty() && (target[0] == '^' || target[0] == '!')) {
    source = target[0] == '^' ? "__autoinc" : "__autodec";
    target[0] = '+';
  }
  d->target.push_back(target);
  d->source.push_back(source);
  d->decs.push_back(decs);
  d->TargetTypes += GetTargetType(qtable, col);
}

void TMDMap::ReadMapScript(const std::vector<std::string>& lines, pugi::xml_node map) {
  // Points at the map whose lines are being read. A line starting with "{" closes it, and "{mdmap"
  // opens the next; lines outside a map are passed over.
  TDef* open = nullptr;
  for (const std::string& raw : lines) {
    std::string line = wyv::Trim(raw);
    if (line.empty() || line.rfind("//", 0) == 0) continue;
    if (open) {
      if (line[0] == '{') {
        // The types are looked up only when the map is complete, because the table name may stand
        // after the target lines.
        SetTargetTypes(*open);
        open = nullptr;
      } else {
        ReadMapLine(*open, line);
      }
    }
    if (line.rfind("{mdmap", 0) == 0) {
      auto d = std::make_unique<TDef>();
      d->PostOnApprove = map && wyv::SameText(Text(map, "a17"), "true");
      d->PostOnReject = map && wyv::SameText(Text(map, "a18"), "true");
      // The pointer stays valid after the move into defs, since only the owner changes and the
      // object itself stays where it is.
      open = d.get();
      defs.push_back(std::move(d));
    }
  }
  if (open) SetTargetTypes(*open);
}

void TMDMap::ReadMapLine(TDef& d, const std::string& line) {
  // Reads "name=value". A known name, written in lower case, sets a property of the map. Any other
  // name is a target, made of a mark and a column, whose value gives the source field and
  // optionally the decimals.
  std::size_t eq = line.find('=');
  if (eq == std::string::npos) throw EDatabaseError("Improper Map definition" + line);
  const std::string key = wyv::Trim(std::string_view(line).substr(0, eq));
  std::string value = wyv::Trim(std::string_view(line).substr(eq + 1));
  // Longer values are cut to 100 bytes before they are used.
  if (value.size() > 100) value.resize(100);
  auto yes = [&] { return wyv::SameText(value, "true"); };
  if (key == "transid") d.Transid = wyv::LowerCase(value);
  else if (key == "sourceframe") d.SourceFrame = wyv::StrToInt(value);
  else if (key == "tablename") { CheckName(value); d.Table = value; }
  else if (key == "mastertransid") {}
  else if (key == "controlfield") d.ControlField = value;
  else if (key == "append") d.Append = yes();
  else if (key == "treeupdate") d.Tree = yes();
  else if (key == "treetable") { CheckName(value); d.TreeTable = value; }
  else if (key == "treelink") { CheckName(value); d.TreeLink = value; }
  else if (key == "initondel") d.InitOnDel = yes();
  else {
    std::string target = key;
    if (target.size() < 2) throw EDatabaseError("Improper Map definition" + line);
    CheckName(target.substr(1));
    std::string source = TGeneralFunctions::GetNthString(value, 1);
    std::string dec = wyv::Trim(TGeneralFunctions::GetNthString(value, 2));
    int decs = 0;
    // "_currdecimal" is replaced by the number valid while the map is read; a later change of the
    // setting does not reach this map.
    if (wyv::SameText(dec, "_currdecimal")) decs = gf()->_CurrDecimal;
    else if (!dec.empty()) decs = wyv::StrToInt(dec);
    if (target[0] == '^' || target[0] == '!') {
      source = target[0] == '^' ? "__autoinc" : "__autodec";
      target[0] = '+';
    }
    d.target.push_back(target);
    d.source.push_back(source);
    d.decs.push_back(decs);
  }
}

// The type letters of a script map, from its table's columns.
void TMDMap::SetTargetTypes(TDef& d) {
  if (d.target.empty()) return;
  CheckName(d.CompanyName + d.Table);
  if (!w) w = dbm()->GetXDS();
  w->close();
  w->buffered(true);
  // The condition is never true, so the statement brings the column descriptions without a row.
  w->CDS.CommandText = "select * from " + d.CompanyName + d.Table + " where 1=0";
  w->open();
  d.TargetTypes.clear();
  for (const auto& t : d.target) {
    // A target whose column the table lacks keeps the letter c, so the text still has one letter
    // per target.
    char letter = 'c';
    for (const auto& f : w->Fields())
      if (wyv::SameText(f.FieldName, t.substr(1))) letter = TypeLetter(f.DataType);
    d.TargetTypes += letter;
  }
  w->close();
}

void TMDMap::ShowDefList() {
  for (const auto& d : defs) {
    std::string l = "Source Transid = " + d->Transid + ", SourceFrame=" + std::to_string(d->SourceFrame) +
                    ", Table=" + d->CompanyName + d->Table + ", Control=" + d->ControlField;
    if (d->Append) l += ", Append";
    if (d->Tree) l += ", TreeUpdate";
    Trace(l);
    for (std::size_t i = 0; i < d->target.size(); ++i)
      Trace(d->target[i] + "=" + d->source[i] + " Datatype = " + std::string(1, d->TypeOf(i)) +
            " dec = " + std::to_string(d->decs[i]));
  }
}

// ------------------------------------------------------------ collecting

namespace {
// Makes new TData objects, so changing one list leaves the other as it was. Their def pointers
// still lead to the same maps in defs.
std::vector<std::unique_ptr<TData>> Copy(const std::vector<std::unique_ptr<TData>>& list) {
  std::vector<std::unique_ptr<TData>> out;
  out.reserve(list.size());
  for (const auto& d : list) out.push_back(std::make_unique<TData>(*d));
  return out;
}
}  // namespace

void TMDMap::ForRecord() {
  // The pending list belongs to one record. Each collecting method calls this first, so a new
  // value of Record starts with an empty list.
  if (Record == pendingFor_) return;
  // What was left for another record (a refused save, an abandoned row
  // delete) is not this record's to post.
  if (!datalist.empty()) Trace("Pending postings of record " + pendingFor_ + " dropped");
  ClearDataList();
  pendingFor_ = Record;
}

// Can be repeated for one record without counting twice: the first call keeps a copy of the list
// as before_, and a later call starts again from that copy. A row quantity of 5 submitted twice
// stays +5 and does not become +10. Row deletions collected before the first call are part of the
// copy and are kept.
void TMDMap::Submit(std::string_view Transid, bool Delete) {
  ForRecord();
  if (collected_)
    datalist = Copy(before_);
  else
    before_ = Copy(datalist);
  collected_ = true;
  Collect(Transid, Delete, false);
}

// Adds the maps that wait for approval or rejection to what is already collected; it takes no copy
// to start over from.
void TMDMap::SubmitOnApprove(std::string_view transid, bool Delete) {
  ForRecord();
  Collect(transid, Delete, true);
}

void TMDMap::Collect(std::string_view Transid, bool Delete, bool approveOnly) {
  const std::string t = wyv::LowerCase(Transid);
  positive = !Delete;
  for (const auto& dp : defs) {
    const TDef& d = *dp;
    if (d.Transid != t) continue;
    InitOld = false;
    const bool flagged = d.PostOnApprove || d.PostOnReject;
    // A flagged map posts only when WorkFlow names its event. Without a workflow Submit treats it
    // like an unflagged one, while SubmitOnApprove passes over every unflagged map.
    if (approveOnly || (HasWorkFlow && flagged)) {
      if (!flagged) continue;
      const bool posts = (d.PostOnApprove && WorkFlow == "approve") || (d.PostOnReject && WorkFlow == "reject");
      if (!posts) continue;
      // With InitOld set, AddRowValues ignores the old values and posts the full amount instead of
      // the difference.
      InitOld = SetInitOld;
    }
    const int rows = GetRowCount ? GetRowCount(d.SourceFrame) : 0;
    for (int row = 1; row <= rows; ++row) {
      // Set again for each row, because PostRow and the posting to the old link can turn it to
      // false.
      positive = !Delete;
      TData link, oldlink;
      if (!MakeLinks(d, row, link, oldlink)) continue;
      // An edit that moves a row needs two postings. If item A with quantity 5 becomes item B with
      // 8, B gets the full 8, because LinkChanged drops the old value, and A then gets -5 through
      // the reversing pass.
      LinkChanged = !oldlink.SQLString.empty();
      PostRow(d, link, row);
      if (!oldlink.SQLString.empty()) {
        positive = false;
        PostRow(d, oldlink, row);
      }
    }
  }
}

void TMDMap::DeleteRow(std::string_view transid, int FrameNo, int RowNo) {
  ForRecord();
  const std::string t = wyv::LowerCase(transid);
  // The link is built from the old values, since those are what the master row received. No old
  // link arises in this direction.
  positive = false;
  for (const auto& dp : defs) {
    const TDef& d = *dp;
    if (d.Transid != t || d.SourceFrame != FrameNo) continue;
    TData link, oldlink;
    if (MakeLinks(d, RowNo, link, oldlink) && !link.SQLString.empty()) PostRow(d, link, RowNo);
  }
}

// Gives a key value as SQL text for the link, which serves to match and trace postings. An empty
// date becomes the dummy date and other text is quoted; numbers pass unchanged, as MakeLinks has
// checked them.
std::string TMDMap::SQLValue(const std::string& text, char type) const {
  TGeneralFunctions* g = gf();
  if (type == 'n') return text;
  if (type == 'd') {
    TDateTime dt = g->strtodtz(text.empty() ? g->DummyDate : text);
    return TGeneralFunctions::FindAndReplace(g->DbDateString, ":value",
                                             g->ConvertToDBDateTime(dbm()->Connection->DbType, dt));
  }
  return wyv::SqlLiteral(*dbm()->Connection, text);
}

void TMDMap::GetLinkValue(const std::string& source, char type, int row, std::string& nv,
                          std::string& ov) {
  // The field data are emptied first, so a callback that fills nothing cannot leave the values of
  // the previous field behind.
  FieldData = TFieldData();
  if (GetFieldData) GetFieldData(source, row, &FieldData);
  // A text field that fills a numeric key is linked by its id, not by the text it shows. When
  // reversing, the old id or value is returned as the new one, and ov stays empty.
  if (FieldData.datatype == "c" && type == 'n') {
    if (positive) {
      nv = wyv::FloatToStr(FieldData.id);
      ov = FieldData.oldid == 0 ? std::string() : wyv::FloatToStr(FieldData.oldid);
    } else {
      nv = wyv::FloatToStr(FieldData.oldid);
      ov.clear();
    }
  } else if (positive) {
    nv = FieldData.Value;
    ov = FieldData.OldValue;
  } else {
    nv = FieldData.OldValue;
    ov.clear();
  }
}

// The link of the row's master row, and the old link when an edit moved the
// row to another master row. The link text is the posting's key; the key
// values themselves are bound when the row is read and written.
bool TMDMap::MakeLinks(const TDef& d, int row, TData& link, TData& oldlink) {
  std::string terms, oldterms;
  bool oldChanged = false;
  for (std::size_t i = 0; i < d.target.size(); ++i) {
    if (d.target[i].empty() || d.target[i][0] != '@') continue;
    const std::string col = wyv::LowerCase(d.target[i].substr(1));
    const char type = d.TypeOf(i);
    std::string nv, ov;
    GetLinkValue(d.source[i], type, row, nv, ov);
    if (nv.empty() && ov.empty()) continue;
    if (type == 'n') {
      // a key number must be one: it is bound, never spliced
      if (!nv.empty()) (void)wyv::StrToFloat(nv);
      if (!ov.empty()) (void)wyv::StrToFloat(ov);
      // A key of 0 means that no master row is chosen, so it counts as empty.
      if (nv == "0") nv.clear();
      if (ov == "0") ov.clear();
    }
    std::string lit = SQLValue(nv, type);
    if (type == 'n' && nv.empty()) lit.clear();
    std::string oldlit = ov.empty() ? std::string() : SQLValue(ov, type);
    // The same term coming from two targets is taken once, in the text as well as in the bound
    // keys.
    if (!lit.empty() && (" " + terms).find(" " + col + "=" + lit + " ") == std::string::npos) {
      terms += col + "=" + lit + " and ";
      link.keys.push_back({col, nv, type});
    }
    // With several key columns the old link needs all of them. A changed one takes its old value
    // and an unchanged one the current value, as in "item=7 and store=2" after item went from 7 to
    // 9.
    if (!oldlit.empty() && oldlit != lit) {
      oldterms += col + "=" + oldlit + " and ";
      oldlink.keys.push_back({col, ov, type});
      oldChanged = true;
    } else if (!lit.empty()) {
      oldterms += col + "=" + lit + " and ";
      oldlink.keys.push_back({col, nv, type});
    }
  }
  const std::string table = wyv::LowerCase(d.CompanyName + wyv::Trim(d.Table));
  link.table = oldlink.table = table;
  // The five characters cut off are the " and " after the last term. Key 12 gives "stock where
  // stockid=12".
  if (!terms.empty()) link.SQLString = table + " where  " + terms.substr(0, terms.size() - 5);
  if (oldChanged && !oldterms.empty())
    oldlink.SQLString = table + " where  " + oldterms.substr(0, oldterms.size() - 5);
  else
    oldlink.keys.clear();
  // False means the row names no master row, neither now nor before the edit, and posts nothing.
  return !link.SQLString.empty() || !oldlink.SQLString.empty();
}

void TMDMap::PostRow(const TDef& d, const TData& link, int row) {
  // A control field of "f" keeps a row out of the master. Turned from "f" to another value, the
  // row posts in full. Turned to "f", what it posted before is taken back.
  ControlChanged = false;
  if (!d.ControlField.empty()) {
    FieldData = TFieldData();
    if (GetFieldData) GetFieldData(d.ControlField, row, &FieldData);
    const std::string v = wyv::LowerCase(FieldData.Value), o = wyv::LowerCase(FieldData.OldValue);
    if (positive) {
      if (v != "f") {
        ControlChanged = v != o;
      } else {
        // There is nothing to take back at this link if the row was off before or is new. After a
        // change of link the old master row is reversed by Collect in its own pass.
        if (LinkChanged || o == "f" || o.empty()) return;
        positive = false;
        ControlChanged = true;
      }
    } else if (o == "f") {
      return;
    }
  }
  if (link.SQLString.empty()) return;
  TData* p = nullptr;
  // Rows and maps that lead to the same master row share one entry, so the row is normally written
  // once with the combined values.
  for (auto& x : datalist)
    if (x->SQLString == link.SQLString) p = x.get();
  // The entry copies the columns of its map and starts with empty values. It keeps a pointer to
  // the map, so defs must not lose that map while the entry is pending.
  if (!p) {
    auto n = std::make_unique<TData>();
    n->SQLString = link.SQLString;
    n->table = link.table;
    n->keys = link.keys;
    n->TargetTypes = d.TargetTypes;
    n->target = d.target;
    n->source = d.source;
    n->decs = d.decs;
    n->value.assign(d.target.size(), std::string());
    n->Append = d.Append;
    n->Positive = positive;
    n->def = &d;
    p = n.get();
    datalist.push_back(std::move(n));
  }
  if (positive)
    AddRowValues(*p, d, row);
  else
    ReverseRowValues(*p, d, row);
}

int TMDMap::FindColumn(TData& p, const TDef& d, std::size_t i) {
  // A column is the same only if both target and source agree. Another map on the same master row
  // can bring further columns, which are appended with their type letter at the matching index.
  for (std::size_t c = 0; c < p.target.size(); ++c)
    if (p.source[c] == d.source[i] && p.target[c] == d.target[i]) return static_cast<int>(c);
  p.target.push_back(d.target[i]);
  p.source.push_back(d.source[i]);
  p.decs.push_back(d.decs[i]);
  p.value.emplace_back();
  while (p.TargetTypes.size() + 1 < p.target.size()) p.TargetTypes += 'c';
  p.TargetTypes += d.TypeOf(i);
  return static_cast<int>(p.target.size()) - 1;
}

double TMDMap::Num(const std::string& s) const { return gf()->strtofloatz(gf()->RemoveCommas(s)); }

std::string TMDMap::Fixed(double v, int decs) const { return wyv::FloatToStrFixed(v, decs); }

// Only the sign of the result has a meaning. Numbers and dates compare by value, other text byte
// by byte, so "10" stands before "9" as text but after it as a number.
double TMDMap::CompareValues(const std::string& a, const std::string& b, char t) const {
  if (t == 'n') return Num(a) - Num(b);
  if (t == 'd') {
    TGeneralFunctions* g = gf();
    return g->strtodtz(a.empty() ? g->DummyDate : a) - g->strtodtz(b.empty() ? g->DummyDate : b);
  }
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void TMDMap::AddRowValues(TData& p, const TDef& d, int row) {
  // Posts the difference between the new and the old value of each column. A quantity changed from
  // 5 to 8 gives +3 for a "+" column and -3 for a "-" column, added to what other rows have
  // collected.
  for (std::size_t i = 0; i < d.target.size(); ++i) {
    const int c = FindColumn(p, d, i);
    FieldData = TFieldData();
    if (GetFieldData) GetFieldData(p.source[c], row, &FieldData);
    std::string v = FieldData.Value;
    // The old value counts as empty when this master row never received it: after a change of the
    // control field or link, or on a first posting at approval.
    std::string o = ControlChanged || LinkChanged || InitOld ? std::string() : FieldData.OldValue;
    // Taken after FindColumn, which can add to p.value and so move its strings.
    std::string& pv = p.value[c];
    const int dec = p.decs[c];
    const char t = p.TypeOf(c);
    switch (p.target[c].empty() ? ' ' : p.target[c][0]) {
      case '@': pv = t == 'n' && FieldData.datatype == "c" ? wyv::FloatToStr(FieldData.id) : v; break;
      case '+': pv = Fixed(Num(pv) + Num(v) - Num(o), dec); break;
      case '-': pv = Fixed(Num(pv) - Num(v) + Num(o), dec); break;
      case '>': if (CompareValues(v, Strip(pv), t) > 0) pv = v; break;
      case '<': if (Strip(pv).empty() || CompareValues(v, Strip(pv), t) < 0) pv = v; break;
      case '*': pv = v; break;
      default: break;
    }
  }
}

void TMDMap::ReverseRowValues(TData& p, const TDef& d, int row) {
  // Takes back the old values, as those are what was posted: a deleted row that had 5 gives -5 for
  // a "+" column and +5 for a "-" column.
  for (std::size_t i = 0; i < d.target.size(); ++i) {
    const int c = FindColumn(p, d, i);
    FieldData = TFieldData();
    if (GetFieldData) GetFieldData(p.source[c], row, &FieldData);
    const std::string o = FieldData.OldValue;
    std::string& pv = p.value[c];
    const int dec = p.decs[c];
    const char t = p.TypeOf(c);
    switch (p.target[c].empty() ? ' ' : p.target[c][0]) {
      case '@': pv = t == 'n' && FieldData.datatype == "c" ? wyv::FloatToStr(FieldData.oldid) : o; break;
      case '+': pv = Fixed(Num(pv) - Num(o), dec); break;
      case '-': pv = Fixed(Num(pv) + Num(o), dec); break;
      // A sum can be reversed by arithmetic, but a highest or lowest value cannot. It is kept with
      // the mark, which tells WritePosting to look in the source rows.
      case '>': if (CompareValues(o, Strip(pv), t) > 0) pv = std::string(kTaken) + o; break;
      case '<': if (pv.empty() || CompareValues(o, Strip(pv), t) < 0) pv = std::string(kTaken) + o; break;
      case '*':
        // The value that a replacement overwrote is not known any more. The column is either
        // emptied or left alone, and NoChange applies to all "*" columns of this entry.
        if (d.InitOnDel) {
          pv.clear();
          p.NoChange = false;
        } else {
          p.NoChange = true;
        }
        break;
      default: break;
    }
  }
}

// ------------------------------------------------------------ writing

std::vector<std::string> TMDMap::LoadParents(const TDef& d, const std::string& keyvalue) {
  std::vector<std::string> parents;
  // Reads the ancestors of a node from its own row in the tree table, which is the map's table
  // unless another is named.
  const std::string tree = d.TreeTable.empty() ? d.Table : d.TreeTable;
  const std::string idcol =
      tree.find('.') == std::string::npos ? tree + "id" : wyv::LowerCase(AfterDot(tree)) + "id";
  CheckName(tree);
  CheckName(idcol);
  if (!QTree) QTree = dbm()->GetXDS();
  QTree->close();
  QTree->buffered(true);
  QTree->CDS.CommandText = "Select * from " + tree + " where " + idcol + "=:k";
  QTree->AssignParam(0, keyvalue, "n");
  QTree->open();
  if (!QTree->eof()) {
    // The ancestors stand in mparent1, mparent2 and so on. The first missing column, empty value
    // or 0 ends the list: 4, 1, 0 gives the parents 4 and 1.
    for (int k = 1; k <= 100; ++k) {
      const std::string col = "mparent" + std::to_string(k);
      if (!HasColumn(*QTree, col)) break;
      std::string v = QTree->fieldbyname(col).AsString();
      if (v == "0" || v.empty()) break;
      parents.push_back(v);
    }
  }
  QTree->close();
  return parents;
}

void TMDMap::PostToParents(std::vector<std::unique_ptr<TData>>& list, TData& leaf) {
  // Repeats a leaf's posting for each of its ancestors, so that totals at the upper levels follow.
  // A parent already in the list is added to; otherwise the posting is copied under the parent's
  // key.
  const TDef& d = *leaf.def;
  const std::string keycol =
      d.TreeLink.empty() ? wyv::LowerCase(AfterDot(d.Table)) + "id" : wyv::LowerCase(d.TreeLink);
  int k = -1;
  for (std::size_t i = 0; i < leaf.target.size(); ++i)
    if (wyv::SameText(leaf.target[i], "@" + keycol)) k = static_cast<int>(i);
  // Without the tree's key column there is no value to exchange for a parent's id, so the leaf is
  // posted alone.
  if (k < 0) return;
  const bool sign = leaf.Positive;
  // copies: appending parents moves the leaf
  const TData base = leaf;
  for (const std::string& pid : LoadParents(d, base.value[k])) {
    (void)wyv::StrToFloat(pid);
    positive = sign;
    std::string link = base.SQLString;
    // In the link text only the value between the "=" and the next space is exchanged; further key
    // terms stay as they are.
    std::size_t at = link.find(keycol + "=");
    if (at != std::string::npos) {
      std::size_t vstart = at + keycol.size() + 1;
      std::size_t vend = link.find(' ', vstart);
      link = link.substr(0, vstart) + pid + " " + (vend == std::string::npos ? "" : link.substr(vend + 1));
    }
    TData* p = nullptr;
    for (auto& x : list)
      if (x->SQLString == link) p = x.get();
    if (p) {
      // The values of several leaves meet here. A "-" column is added too, since its value already
      // carries the sign: leaves with +3 and +5 under one parent give +8.
      for (std::size_t c = 0; c < p->target.size() && c < base.value.size(); ++c) {
        const std::string& v = base.value[c];
        std::string& pv = p->value[c];
        const char t = p->TypeOf(c);
        switch (p->target[c].empty() ? ' ' : p->target[c][0]) {
          case '+': case '-': pv = Fixed(Num(pv) + Num(v), p->decs[c]); break;
          case '>':
            // Strip comes before the mark is put on, so a value that is already marked does not
            // get it twice.
            if (CompareValues(Strip(v), Strip(pv), t) > 0) pv = positive ? v : std::string(kTaken) + Strip(v);
            break;
          case '<':
            if (Strip(pv).empty() || CompareValues(Strip(v), Strip(pv), t) < 0)
              pv = positive ? v : std::string(kTaken) + Strip(v);
            break;
          case '*':
            if (positive) {
              pv = v;
            } else if (d.InitOnDel) {
              pv.clear();
              p->NoChange = false;
            } else {
              p->NoChange = true;
            }
            break;
          default: break;
        }
      }
      continue;
    }
    auto n = std::make_unique<TData>(base);
    n->SQLString = link;
    // The parent's id must go into the keys and into the value list as well: the keys find the
    // row, while an insert takes its key columns from the values.
    for (auto& key : n->keys)
      if (key.column == keycol) key.value = pid;
    n->value[k] = pid;
    // A parent gets "g" in a column named mstatus in place of the leaf's value; the comparison
    // leaves out the mark before the name.
    for (std::size_t c = 0; c < n->target.size(); ++c)
      if (wyv::LowerCase(n->target[c].substr(1)) == "mstatus") n->value[c] = "g";
    n->Positive = positive;
    list.push_back(std::move(n));
  }
}

std::string TMDMap::Condition(const TData& p, int first) const {
  // The numbers continue from first, so the key parameters can follow the value parameters of an
  // update: after two values the first key is ":k2".
  std::string c;
  for (std::size_t i = 0; i < p.keys.size(); ++i) {
    if (i) c += " and ";
    c += p.keys[i].column + " = :k" + std::to_string(first + static_cast<int>(i));
  }
  return c;
}

void TMDMap::Bind(TXDS& x, const TData& p, int first) {
  // Binds by position in the same order as Condition writes the terms. An empty date key becomes
  // the dummy date, just as in the link text.
  for (std::size_t i = 0; i < p.keys.size(); ++i) {
    const TKeyTerm& k = p.keys[i];
    std::string v = k.value;
    if (k.type == 'd' && v.empty()) v = gf()->DummyDate;
    x.AssignParam(first + static_cast<int>(i), v, std::string(1, k.type));
  }
}

void TMDMap::WritePosting(TData& p, bool again) {
  // Reads the master row with a lock, works out the new column values from it and writes them
  // back. The lock lasts only as long as the transaction, so the call belongs inside one, as
  // DoUpdate arranges.
  TDBManager* m = dbm();
  TGeneralFunctions* g = gf();
  CheckName(p.table);
  for (const auto& k : p.keys) CheckName(k.column);
  for (const auto& t : p.target)
    if (t.size() > 1) CheckName(t.substr(1));
  const std::string dbtype = m->Connection->DbType;
  const bool access = g->dbase == "access" || dbtype == "access";
  const std::string cond = Condition(p, 0);
  // The master row is read by the locking select itself: a second, plain
  // read could see the row as it stood before another writer's committed
  // posting, and the update would then lose that posting.
  std::string sql;
  // The lock text goes where each database takes it: left out for Access, after the table name for
  // MS SQL, at the end for the others.
  if (access)
    sql = "SELECT * FROM " + p.table + " where " + cond;
  else if (dbtype == "ms sql")
    sql = "SELECT * FROM " + p.table + g->forupdate + " where " + cond;
  else
    sql = "SELECT * FROM " + p.table + " where " + cond + g->forupdate;
  LastSql.push_back(sql);
  if (!QUAL) QUAL = m->GetXDS();
  TXDS& Q = *QUAL;
  Q.close();
  Q.buffered(true);
  Q.CDS.CommandText = sql;
  Bind(Q, p, 0);
  Q.open();
  const bool found = !Q.eof();
  // A master row that does not exist is created only for maps with Append; for others the posting
  // is dropped without an error.
  if (!found && !p.Append) {
    Q.close();
    return;
  }
  std::vector<std::pair<std::string, std::pair<std::string, char>>> cols;  // column, value, type
  // Setting a column again replaces its value, because a column may appear only once in the
  // statement.
  auto set = [&](const std::string& c, const std::string& v, char t) {
    for (auto& x : cols)
      if (wyv::SameText(x.first, c)) {
        x.second = {v, t};
        return;
      }
    cols.push_back({c, {v, t}});
  };
  // A new row starts with 0 in its number columns and with its keys. The posted columns set below
  // then replace these starting values.
  if (!found) {
    for (const auto& f : Q.Fields())
      if (f.DataType == ftInteger || f.DataType == ftFloat || f.DataType == ftBCD || f.DataType == ftFMTBcd)
        set(wyv::LowerCase(f.FieldName), "0", 'n');
    for (std::size_t c = 0; c < p.target.size(); ++c)
      if (!p.target[c].empty() && p.target[c][0] == '@') set(p.target[c].substr(1), p.value[c], p.TypeOf(c));
  }
  auto current = [&](const std::string& col) {
    return found && HasColumn(Q, col) ? Q.fieldbyname(col).AsString() : std::string();
  };
  for (std::size_t c = 0; c < p.target.size(); ++c) {
    if (p.target[c].empty()) continue;
    const char mark = p.target[c][0];
    const std::string col = p.target[c].substr(1);
    const char t = p.TypeOf(c);
    const std::string& v = p.value[c];
    // Both marks add, because the sign is already in the collected value: a master quantity of 10
    // with -3 becomes 7.
    if (mark == '+' || mark == '-') {
      set(col, Fixed(Num(current(col)) + Num(v), p.decs[c]), 'n');
    } else if (mark == '>' || mark == '<') {
      const bool highest = mark == '>';
      const std::string cur = current(col);
      // A value without the mark needs no look at the source rows; it is written only if it beats
      // what the master holds.
      if (v.rfind(kTaken, 0) != 0) {
        if (highest ? CompareValues(v, cur, t) > 0 : (cur.empty() || CompareValues(v, cur, t) < 0))
          set(col, v, t);
        continue;
      }
      // The master holds the value taken back (numbers compare as numbers:
      // "9" and "9.00" are one value): recompute it from the source rows.
      const std::string r = Strip(v);
      // If the master holds another value, the one taken back was not the record and nothing
      // changes. With a highest value of 9, taking back 7 is ignored, while taking back 9 leads to
      // the search below.
      if (t == 'n' || t == 'd' ? CompareValues(r, cur, t) != 0 : r != cur) continue;
      int kc = -1;
      for (std::size_t x = 0; x < p.target.size(); ++x)
        if (!p.target[x].empty() && p.target[x][0] == '@') {
          kc = static_cast<int>(x);
          break;
        }
      if (kc < 0 || p.source[kc].empty()) continue;
      FieldData = TFieldData();
      if (GetFieldData) GetFieldData(p.source[c], 1, &FieldData);
      std::string srctable = FieldData.table;
      // Without a source table there is nothing to recompute from, so the master keeps its value.
      if (srctable.empty()) continue;
      if (g->lowercase_tablenames) srctable = wyv::LowerCase(srctable);
      CheckName(srctable);
      CheckName(p.source[c]);
      CheckName(p.source[kc]);
      std::string where = " where ";
      // Cancelled rows must not supply the new highest or lowest value, but the test can stand in
      // the statement only if the table has that column.
      if (sdef->vxprovider->FieldFound("cancel", srctable)) where += " cancel <> 'T' and ";
      where += p.source[kc] + " = :k0";
      if (!QMaxMin) QMaxMin = m->GetXDS();
      QMaxMin->close();
      QMaxMin->buffered(true);
      QMaxMin->CDS.CommandText = std::string(highest ? "select max(" : "select min(") + p.source[c] +
                                 ") as v from " + srctable + where;
      std::string kv = p.value[kc];
      QMaxMin->AssignParam(0, kv, std::string(1, p.TypeOf(kc)));
      // The source table is read as it stands now, so the change of the row itself must be stored
      // before DoUpdate runs; otherwise the old value would be found again.
      QMaxMin->open();
      std::string nv = QMaxMin->eof() ? std::string() : QMaxMin->fieldbyname("v").AsString();
      QMaxMin->close();
      set(col, nv, t);
    } else if (mark == '*') {
      if (!p.NoChange) set(col, v, t);
    }
  }
  // The reader may be closed only here, as current() reads the master row from it during the loop.
  Q.close();
  if (cols.empty()) return;
  // The row is written with bound values: the keys and the new values.
  if (!QUA) QUA = m->GetXDS();
  std::string text;
  int n = 0;
  // The values come first and the keys after them: two columns and one key give "update stock set
  // qty = :v0, rate = :v1 where stockid = :k2".
  if (found) {
    for (const auto& c : cols) {
      text += (n ? ", " : "") + c.first + " = :v" + std::to_string(n);
      ++n;
    }
    text = "update " + p.table + " set " + text + " where " + Condition(p, n);
  } else {
    std::string names, marks;
    for (const auto& c : cols) {
      names += (n ? "," : "") + c.first;
      marks += (n ? "," : "") + std::string(":v") + std::to_string(n);
      ++n;
    }
    text = "insert into " + p.table + " (" + names + ") values (" + marks + ")";
  }
  LastSql.push_back(text);
  QUA->SqlText(text);
  int k = 0;
  for (const auto& c : cols) {
    std::string v = c.second.first;
    char t = c.second.second;
    // An empty number is written as 0, which also covers a highest or lowest value with no source
    // row left.
    if (t == 'n' && wyv::TrimView(v).empty()) v = "0";
    // An empty date is bound as text, so the empty value is not handed over as a date.
    QUA->AssignParam(k++, v, t == 'd' && v.empty() ? "c" : std::string(1, t));
  }
  if (found) {
    Bind(*QUA, p, n);
    QUA->execsql();
    return;
  }
  try {
    QUA->execsql();
  } catch (const std::exception& e) {
    // Another save appended the row first (the key columns carry a unique
    // key): this posting adds to that row. The failed insert took back
    // only itself (a savepoint on PostgreSQL).
    if (again || !wyv::IsDuplicateKey(e)) throw;
    Trace("Posting MD Maps : the row was appended by another save; it is updated");
    // The second pass finds the row, locks it and adds to it. With again set, another duplicate is
    // thrown on, so the call repeats itself at most once.
    WritePosting(p, true);
  }
}

void TMDMap::ShowDataList(int i) { ShowPosting(*datalist.at(static_cast<std::size_t>(i))); }

void TMDMap::ShowPosting(const TData& p) {
  // The statement traced here is for reading only; it shows the link text, while WritePosting runs
  // its own with bound keys.
  Trace(">>Posting MD Maps : ");
  Trace("Select * from " + p.SQLString);
  for (std::size_t c = 0; c < p.target.size(); ++c) Trace(p.target[c] + "=" + p.value[c]);
}

void TMDMap::DoUpdate() {
  // Without a database manager the pending postings are discarded, as they cannot be written.
  TDBManager* m = dbm();
  if (!m) {
    ClearDataList();
    return;
  }
  auto run = [&] {
    LastSql.clear();
    // The parents come from the leaves on every call and never join the
    // pending list: a retry posts each of them once.
    std::vector<std::unique_ptr<TData>> work = Copy(datalist);
    // The count is taken before parents are appended. LoadParents already gives all levels above a
    // leaf, so a parent treated as a leaf would post its own ancestors a second time.
    const std::size_t n = work.size();
    for (std::size_t i = 0; i < n; ++i) {
      positive = work[i]->Positive;
      if (work[i]->def && work[i]->def->Tree) PostToParents(work, *work[i]);
    }
    for (auto& p : work) {
      if (p->SQLString.empty()) continue;
      ShowPosting(*p);
      WritePosting(*p);
    }
  };
  // Inside a caller's transaction nothing is committed or rolled back here; an exception goes to
  // the caller, who decides about the whole save.
  if (m->InTransaction() || !m->Connection) {
    run();
  } else {
    const std::string name = m->Connection->ConnectionName;
    m->StartTransaction(name);
    try {
      run();
      m->Commit(name);
    } catch (...) {
      // A failing rollback is swallowed, so that the error which caused it is the one thrown on.
      try {
        m->RollBack(name);
      } catch (const std::exception&) {
      }
      throw;
    }
  }
  // Reached only after success. When a write fails the list is still there, and the same postings
  // can be tried again.
  ClearDataList();
}
