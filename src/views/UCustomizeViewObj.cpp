// Customized list views: the request's records, the stored conditions
// document, the condition and sort SQL, and the build and store of the view.
#include "views/UCustomizeViewObj.h"

#include <algorithm>
#include <cctype>

#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "data/uSqlLiteral.h"
#include "metadata/uDbRetry.h"
#include "metadata/uVxDialect.h"
#include "metadata/uVxProvider.h"
#include "metadata/uVxSqlKind.h"
#include "structure/uStructDef.h"
#include "viewengine/uMarvoQuery.h"
#include "views/uFrameSQL.h"

namespace {

constexpr std::string_view kViewFilter = "{viewfilter}";
constexpr auto npos = std::string_view::npos;

const char* const kFieldMsg = "Incorrect field name has been entered for search field.";
const char* const kOperatorMsg = "Incorrect operator has been entered for search condition.";
const char* const kLogicalMsg = "Incorrect logical operator has been entered for search condition.";
const char* const kNumberMsg = "Incorrect numeric value has been entered for search value.";
const char* const kDateMsg = "Incorrect date value has been entered for search value.";
const char* const kSortMsg = "Incorrect sort field or order has been entered.";
const char* const kSubtotalMsg = "Incorrect subtotal name has been entered.";
const char* const kNoMarkerMsg =
    "The list view's SQL has no {viewfilter} marker; it cannot be customized.";

// The cast is needed because std::isalnum is undefined for a negative char, which a byte of a
// UTF-8 sequence can be.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Overwrites the attribute when it exists, so setting the same name twice leaves one attribute.
// The copy into a std::string supplies the terminating zero that pugixml expects and a string_view
// may lack.
void SetAttr(pugi::xml_node n, const char* name, std::string_view v) {
  pugi::xml_attribute a = n.attribute(name);
  if (!a) a = n.append_attribute(name);
  a.set_value(std::string(v).c_str());
}

void SetChildText(pugi::xml_node n, const char* name, std::string_view v) {
  pugi::xml_node c = n.child(name);
  if (!c) c = n.append_child(name);
  c.text().set(std::string(v).c_str());
}

std::string ChildText(pugi::xml_node n, const char* name) { return n.child(name).text().get(); }

bool IsQueryCol(pugi::xml_node n) {
  return n.type() == pugi::node_element && std::string_view(n.attribute("cat").value()) == "querycol";
}

// A subtotal name from the request becomes an XML element name, so it has to start with a letter
// or underscore and go on with word characters: "st_1" passes, "1st" and the empty string do not.
bool IsElementName(std::string_view s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), IsWordChar);
}

// The start of a keyword of the outer statement, or npos.
size_t Outer(std::string_view s, std::string_view keyword) { return wyv::FindOuterKeyword(s, keyword); }

// One past the last character of the keyword starting at pos whose last
// word is last ("order by" -> after "by").
size_t KeywordEnd(std::string_view s, size_t pos, std::string_view last) {
  size_t at = wyv::FindNoCase(s, last, pos);
  return at == npos ? s.size() : at + last.size();
}

// The text before an "order by" at ob: up to and including the character
// after "{viewfilter}" when only blanks stand between it and the sort, else
// everything before the sort (a period block after the marker stays).
std::string HeadBeforeOrder(std::string_view s, size_t ob) {
  size_t vf = wyv::FindNoCase(s, kViewFilter);
  if (vf != npos && vf < ob) {
    size_t end = vf + kViewFilter.size() + 1;
    if (end <= ob && wyv::TrimView(s.substr(end, ob - end)).empty()) return std::string(s.substr(0, end));
  }
  return std::string(s.substr(0, ob));
}

// Picks the word that links a predicate to s. Only a "where" of the outer statement counts, since
// one inside a subquery does not filter the outer rows.
std::string Joiner(std::string_view s) { return Outer(s, "where") != npos ? " AND " : " where "; }

}  // namespace

// ------------------------------------------------------------------ text steps

std::string wyv::CustomColumnAlias(int n) {
  // n counts the visible fields from 1. Examples: 9 gives "SFLD9", 10 gives "SFLD_1_10" and 25
  // gives "SFLD_6_25". ConditionToSQL writes these aliases and ReplaceColumnAliases resolves them,
  // so both have to number the fields alike.
  if (n < 10) return "SFLD" + std::to_string(n);
  return "SFLD_" + std::to_string(n % 10 + 1) + "_" + std::to_string(n);
}

// Turns a semicolon list such as "A;B" into comma-separated literals. The list is lower-cased
// because ConditionToSQL compares it with lower(column).
std::string wyv::QuoteValueList(std::string_view value, bool backslashEscapes) {
  std::string out;
  for (std::string_view item : wyv::SplitFields(value, ";")) {
    if (!out.empty()) out += ',';
    out += wyv::SqlLiteral(item, backslashEscapes);
  }
  return wyv::LowerCase(out);
}

std::string wyv::ReplaceAliasToken(std::string_view text, std::string_view alias, std::string_view replacement) {
  // An empty alias would match at every position without moving i forward, and the loop below
  // would not end.
  if (alias.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t at = text.find(alias, i);
    if (at == npos) break;
    const size_t end = at + alias.size();
    // A match counts only when no word character touches it on either side, so replacing "SFLD1"
    // leaves "SFLD12" as it is. The replacement text goes straight to out and is not searched
    // again.
    const bool whole = (at == 0 || !IsWordChar(text[at - 1])) && (end >= text.size() || !IsWordChar(text[end]));
    out.append(text.substr(i, at - i));
    if (whole)
      out.append(replacement);
    else
      out.append(alias);
    i = end;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

// Adds the predicate first and the sort last. The predicate has to stand before any "group by" or
// "order by", and in a union it has to be repeated in each branch, hence the separate paths.
// Clauses are looked up with Outer, so those inside subqueries do not steer the split.
std::string wyv::SpliceSQL(std::string_view sql, std::string_view sortColumn, std::string_view sortOrder,
                           std::string_view predicate) {
  const std::string_view S = sql;
  const size_t ob = Outer(S, "order by");
  std::string result;
  if (predicate.empty()) {
    if (ob != npos)
      result = HeadBeforeOrder(S, ob) + " " + " " + std::string(S.substr(ob)) + " ";
    else
      result = std::string(S) + " ";
  } else if (Outer(S, "union") == npos) {
    std::string head(S), groupTail, orderTail;
    const size_t gb = Outer(S, "group by");
    if (gb != npos) {
      head = std::string(S.substr(0, gb));
      groupTail = " " + std::string(S.substr(gb)) + " ";
    }
    // With a "group by", groupTail already runs to the end of the statement and carries the sort
    // with it. Taking the "order by" here as well would write it twice.
    if (ob != npos && groupTail.empty()) {
      head = HeadBeforeOrder(S, ob);
      orderTail = " " + std::string(S.substr(ob)) + " ";
    }
    result = head + Joiner(S) + std::string(predicate) + groupTail + orderTail;
  } else {
    // The sort of a union applies to the whole result, so it is cut off before the branches are
    // split and put back once after the last of them.
    const std::string orderTail = ob != npos ? " " + std::string(S.substr(ob)) + " " : std::string();
    // The extra " union" closes the last branch as well, so each branch is cut at a separator. "A
    // union all B" becomes "A union all B union": the first pass takes A and keeps "union all",
    // the second takes B, leaves rest empty and so writes no separator after it.
    std::string rest = std::string(ob != npos ? S.substr(0, ob) : S) + " union";
    while (!rest.empty()) {
      size_t at = Outer(rest, "union");
      std::string sep = "union";
      std::string branch;
      if (at == npos) {
        branch = rest;
        rest.clear();
      } else {
        size_t end = KeywordEnd(rest, at, "union");
        size_t all = Outer(rest, "union all");
        // The first "union all" in rest may belong to a later branch. In "A union B union all C"
        // it lies beyond at, so A and B stay joined by a plain union, which removes duplicate
        // rows.
        if (all == at) {
          sep = "union all";
          end = KeywordEnd(rest, at, "all");
        }
        branch = rest.substr(0, at);
        rest = wyv::Trim(std::string_view(rest).substr(end));
      }
      std::string head = branch, groupTail;
      const size_t gb = Outer(branch, "group by");
      if (gb != npos) {
        head = branch.substr(0, gb);
        groupTail = " " + branch.substr(gb) + " ";
      }
      // Joiner looks at this branch alone, because one branch may have its own "where" while its
      // neighbour has none.
      result += head + Joiner(branch) + std::string(predicate) + groupTail;
      if (!rest.empty()) result += " " + sep + " ";
    }
    result += orderTail;
  }
  // A requested sort replaces the existing one instead of extending it: "order by x desc" with
  // column y and order asc ends as "order by y asc". An empty sortColumn leaves the statement's
  // own sort in place.
  if (!sortColumn.empty()) {
    const size_t o = Outer(result, "order by");
    if (o != npos)
      result = result.substr(0, KeywordEnd(result, o, "by")) + " " + std::string(sortColumn) + " " +
               std::string(sortOrder);
    else
      result += " order by " + std::string(sortColumn) + " " + std::string(sortOrder);
  }
  return result;
}

// Builds one condition, led by its own logical operator, so that BuildCustomView can simply append
// the results. The column is written as its SFLD alias, which ReplaceColumnAliases later turns
// into the real expression. A second visible field compared by "=" and joined by "and" yields "
// and lower(SFLD2) in(" followed by the literals and a closing bracket. Bad fields, operators or
// values raise EVlxError.
std::string wyv::ConditionToSQL(const TConditions& c, const TStructDef& sdef, const TGeneralFunctions& gf,
                                const TConnection& con) {
  const std::string& dbType = con.DbType;
  const pFld f = sdef.GetField(c.fname);
  if (!f || !wyv::IsSqlIdentifier(f->FieldName)) throw EVlxError(kFieldMsg);
  const std::string lopr = wyv::LowerCase(wyv::Trim(c.opr));
  if (!lopr.empty() && lopr != "and" && lopr != "or") throw EVlxError(kLogicalMsg);
  const bool isNumber = c.ftype == "N";
  const bool isDate = wyv::LowerCase(c.ftype) == "d";
  std::string alias;
  int n = 0;
  // Hidden fields do not use up a number, just as they are left out of fieldList in
  // BuildCustomView. A hidden field gets no alias here and is written under its own name.
  for (const auto& p : sdef.flds) {
    if (p->hidden) continue;
    ++n;
    if (p->FieldName == c.fname) {
      alias = wyv::CustomColumnAlias(n);
      break;
    }
  }
  const std::string& name = alias.empty() ? f->FieldName : alias;
  const bool character = !isNumber && !isDate;
  const std::string column = character ? "lower(" + name + ")" : name;
  const std::string prefix = lopr.empty() ? std::string() : " " + lopr + " ";
  const std::string op = wyv::LowerCase(wyv::Trim(c.op));
  if (isNumber || isDate) {
    static const std::vector<std::string> kOps = {"=",       "<>",      "<",          ">", "<=", ">=",
                                                  "between", "is null", "is not null"};
    const auto it = std::find(kOps.begin(), kOps.end(), op);
    // The order of kOps matters: positions 7 and 8 are the two null tests, which are refused for
    // dates. An operator added before them would move this limit.
    if (it == kOps.end() || (isDate && it - kOps.begin() >= 7)) throw EVlxError(kOperatorMsg);
    const bool between = op == "between";
    if (op == "is null" || op == "is not null") {
      // A null test has no operand, so a value sent along with it is treated as an input error
      // rather than dropped.
      if (!wyv::TrimView(c.v1).empty() || !wyv::TrimView(c.v2).empty()) throw EVlxError(kNumberMsg);
      return prefix + column + " " + op + " ";
    }
    // Numbers enter the SQL without quotes, so text that IsSqlNumber rejects must stop here. Dates
    // are written in the form the connection's DbType needs, and an empty literal means that the
    // text was not accepted as a date.
    auto value = [&](const std::string& v) {
      if (isNumber) {
        std::string t = wyv::Trim(v);
        if (!wyv::IsSqlNumber(t)) throw EVlxError(kNumberMsg);
        return t;
      }
      std::string d = wyv::DbDateLiteral(gf, dbType, v);
      if (d.empty()) throw EVlxError(kDateMsg);
      return d;
    };
    std::string r = prefix + column + " " + op + " " + value(c.v1);
    if (between) r += " AND " + value(c.v2);
    return r;
  }
  // Empty character values are asked for as null: "=" with no value becomes "is null". "like" is
  // left out of this step and goes on with the pattern "%%".
  if (c.v1.empty() && op != "like") {
    if (c.op == "=" || op == "is null") return prefix + column + " is null ";
    return prefix + column + " is not null ";
  }
  // The value is lower-cased because the column is wrapped in lower(); with only one side changed,
  // mixed-case text would not match.
  auto literal = [&](const std::string& v) { return wyv::LowerCase(wyv::SqlLiteral(con, v)); };
  if (op == "like") return prefix + column + " Like " + literal("%" + c.v1 + "%");
  if (op == "not like") return prefix + column + " not like " + literal("%" + c.v1 + "%");
  if (op == "between")
    return prefix + "(" + column + " Between " + literal(c.v1) + " and " + literal(c.v2) + ")";
  // Even a single value goes through the list form, so "=" with "a;b" matches either value and "="
  // with "a" gives a list of one.
  const char* inOp = c.op == "=" ? " in(" : " not in(";
  return prefix + column + inOp + wyv::QuoteValueList(c.v1, wyv::BackslashEscapes(con)) + ")";
}

// ------------------------------------------------------------------ object

TCustomizeViewObj::TCustomizeViewObj(TVxProvider* provider) : Vxprovider(provider) {
  // Checked once here because StoreBoth and BuildCustomView dereference the database manager
  // without testing it again.
  if (!provider || !provider->dbm) throw EVlxError("A customized view needs a provider with a database manager");
}

TCustomizeViewObj::~TCustomizeViewObj() = default;

void TCustomizeViewObj::Trace(std::string_view s) const {
  const TGeneralFunctions& gf = Vxprovider->gf();
  if (gf.DoDebug.Msg) gf.DoDebug.Msg(s);
}

// Has to run before SetQueryName, which raises an error while Marvoquery is null. It creates both
// the query and the list view object; the latter is filled only in PrepareListView.
void TCustomizeViewObj::Init() {
  Marvoquery = std::make_unique<TMarvoQuery>(Vxprovider);
  Marvoquery->SetStringGrid(nullptr);
  Marvoquery->dbm = Vxprovider->dbm;
  Marvoquery->DirectView = false;
  Marvoquery->DirectPrint = false;
  Marvoquery->purpose = "list";
  Marvoquery->fontCDS = fontCDS;
  Marvoquery->parser->RegisterVar("username", "c", Vxprovider->gf().username);
  lview = std::make_unique<TListView>();
}

void TCustomizeViewObj::SetQueryName(const std::string& name) {
  if (!Marvoquery) throw EVlxError("The customized view is used before Init");
  // Handed over again so that a fontCDS set after Init still reaches the query before it loads.
  Marvoquery->fontCDS = fontCDS;
  tname = name;
  Marvoquery->SetQueryName(name);
  // The order below follows the data: the loaded query names the structure in "a3", that name
  // fetches the structure's XML, and the XML builds sdef. FindField finds nothing until sdef
  // exists.
  loadstruct = ChildText(Marvoquery->XMaster, "a3");
  xml = Marvoquery->xml;
  lviewname = "l" + name;
  // Without InputXml, or without a customizeview element, cvnode is a null handle.
  // ParseCustomizeView then adds no record and Save reports that no view was specified.
  customizenode = InputXml ? InputXml->document_element() : pugi::xml_node();
  cvnode = customizenode.child("customizeview");
  txml = Vxprovider->GetStructure("tstructs", loadstruct, "", "");
  sdef = std::make_unique<TStructDef>(Vxprovider, loadstruct, Marvoquery->QueryCaption, "", txml);
}

// Matches caption or field name without case and returns the first hit in structure order. The
// field belongs to sdef, so the pointer must not be kept across another SetQueryName, which
// replaces sdef.
TFld* TCustomizeViewObj::FindField(std::string_view text) const {
  if (!sdef) return nullptr;
  for (const auto& f : sdef->flds)
    if (wyv::SameText(f->Caption, text) || wyv::SameText(f->FieldName, text)) return f.get();
  return nullptr;
}

// Reads the request into one record and appends it to Custom_list, of which BuildCustomView uses
// the first. It also sets customviewname and can_save, which Save depends on. Absent attributes
// and elements read as empty text, because pugixml allows reads through null handles.
void TCustomizeViewObj::ParseCustomizeView() {
  Trace("Get values from inputxml, and adding values to CustomList.");
  if (!cvnode) return;
  TCustomviews v;
  v.cus_view_name = cvnode.attribute("name").value();
  customviewname = v.cus_view_name;
  v.save_tag = wyv::SameText(cvnode.attribute("save").value(), "true");
  can_save = v.save_tag;
  pugi::xml_node conditions = cvnode.child("conditions");
  if (!conditions) {
    Custom_list.push_back(std::move(v));
    return;
  }
  v.cond_cols = ChildText(conditions, "column");
  selectedcollist.SetCommaText(v.cond_cols);
  v.norepeat = ChildText(conditions, "norepeat");
  pugi::xml_node cond = conditions.child("cond");
  pugi::xml_node subs;
  // The subtotals element is a sibling of the conditions, so it is picked out first and skipped in
  // the condition loop. If several are present the first is used; if none is, subs stays null and
  // the subtotal loop does not run.
  for (pugi::xml_node c = cond.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && wyv::SameText(c.name(), "subtotals")) {
      if (!subs) subs = c;
    }
  v.sortby = cond.attribute("orderby").value();
  v.sortorder = cond.attribute("ordtype").value();
  v.groupby = cond.attribute("groupby").value();
  v.Condition_status = wyv::SameText(cond.attribute("status").value(), "on");
  for (pugi::xml_node c = cond.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element || wyv::SameText(c.name(), "subtotals")) continue;
    // The values are given by position, so their order has to follow the members of TConditions:
    // caption, operator, two values, type, field name, logical operator.
    v.Conditions.push_back({c.attribute("fcaption").value(), c.attribute("op").value(), c.attribute("v1").value(),
                            c.attribute("v2").value(), c.attribute("ftype").value(), c.attribute("fname").value(),
                            c.attribute("lopr").value()});
  }
  for (pugi::xml_node s = subs.first_child(); s; s = s.next_sibling()) {
    if (s.type() != pugi::node_element) continue;
    TSubtotals t;
    t.name = s.name();
    t.blockedcol = ChildText(s, "a1");
    t.captioncol = ChildText(s, "a12");
    t.headercap = ChildText(s, "a4");
    t.footercap = ChildText(s, "a5");
    t.totorder = ChildText(s, "a13");
    t.linespace = ChildText(s, "a18");
    v.Subtotals.push_back(std::move(t));
  }
  Custom_list.push_back(std::move(v));
}

// Loads the user's document for this view, or gives an empty one a root and a first conditions
// block carrying the name. The result goes into VxCustomviewXMLdoc, which BuildCustomView
// dereferences, so this has to run first.
void TCustomizeViewObj::CreateConditionsNode(const std::string& name) {
  const TGeneralFunctions& gf = Vxprovider->gf();
  TXMLDocumentRef d = Vxprovider->GetStructure("vxcustomviews", name, name, "", gf.username, loadstruct);
  Trace("Creating conditions node.");
  pugi::xml_node root = d->document_element();
  if (!root) root = d->append_child("root");
  if (!root.child("conditions")) {
    pugi::xml_node cond = root.append_child("conditions").append_child("cond");
    SetAttr(cond, "name", name);
    SetAttr(cond, "type", "c");
  }
  VxCustomviewXMLdoc = d;
}

std::string TCustomizeViewObj::ReportSQL() const {
  std::string sql;
  for (pugi::xml_node n : Marvoquery->XSQLs)
    if (wyv::SameText(ChildText(n, "a4"), "reportsql")) sql = ChildText(n, "a2");
  return sql;
}

// Returns the field name of the structure, not the text of the request, since the result is placed
// in the SQL unquoted. The direction is checked for the same reason, even when no sort field is
// given. An empty result means no new sort.
std::string TCustomizeViewObj::SortColumn(const TCustomviews& v) const {
  const std::string dir = wyv::LowerCase(wyv::Trim(v.sortorder));
  if (!dir.empty() && dir != "asc" && dir != "desc") throw EVlxError(kSortMsg);
  if (wyv::TrimView(v.sortby).empty()) return {};
  const TFld* f = FindField(wyv::TrimView(v.sortby));
  if (!f || !wyv::IsSqlIdentifier(f->FieldName)) throw EVlxError(kSortMsg);
  return f->FieldName;
}

// The steps depend on each other: parsing sets the view name, the conditions document is loaded by
// that name, and the build fills it. Storing comes last, so a condition, sort or subtotal that the
// build rejects does not reach StoreBoth. Without the save flag the view is built for this object
// only.
void TCustomizeViewObj::Save() {
  ParseCustomizeView();
  if (Custom_list.empty()) throw EVlxError("Customize view not specified");
  if (!sdef) throw EVlxError("The customized view is saved before its list view is loaded");
  CreateConditionsNode(customviewname);
  BuildCustomView();
  if (can_save) StoreBoth();
}

void TCustomizeViewObj::StoreBoth() {
  TDBManager& dbm = *Vxprovider->dbm;
  const std::string& user = Vxprovider->gf().username;
  // Two users storing views at once can deadlock on the definition tables.
  wyv::RunRetryingOwnTransaction(
      dbm, dbm.Connection->ConnectionName,
      [&] {
        // Both documents are written inside one callback so that a retry repeats the pair. The
        // callback can run more than once, so whatever is added to it must bear repeating.
        Vxprovider->SetStructure("vxcustomviews", customviewname, customviewname, user, loadstruct, "",
                                 *VxCustomviewXMLdoc, false);
        Trace("Calling Setstructure");
        Vxprovider->SetStructure("lviews", customviewname, customviewname, user, loadstruct, "",
                                 *Marvoquery->xml, false);
        Trace("Setstructure Completed");
      },
      [&](const std::exception& e) { Trace(std::string("Storing the customized view again after: ") + e.what()); });
}

void TCustomizeViewObj::BuildCustomView() {
  // The position in this list fixes the alias number: entry 0 is SFLD1. Leaving out hidden fields
  // keeps it in step with the count in ConditionToSQL.
  std::vector<std::string> fieldList;
  for (const auto& f : sdef->flds)
    if (!f->hidden) fieldList.push_back(f->FieldName);
  std::vector<std::string> condColList;
  const std::string report = ReportSQL();
  if (wyv::FindNoCase(report, kViewFilter) == npos) throw EVlxError(kNoMarkerMsg);
  const TCustomviews& v = Custom_list.front();
  // Worked out before either document is edited, like the marker check above, so these two errors
  // leave both as they were.
  const std::string sortColumn = SortColumn(v);

  pugi::xml_node defRoot = Marvoquery->xml->document_element();
  norepeatlist.Clear();
  for (pugi::xml_node c = defRoot.first_child(); c; c = c.next_sibling()) {
    if (ChildText(c, "a59").empty() || !IsQueryCol(c) || wyv::LowerCase(ChildText(c, "a13")) != "true") continue;
    if (pFld f = sdef->GetField(c.name())) norepeatlist.Add(f->Caption);
  }

  Constring.clear();
  pugi::xml_node root = VxCustomviewXMLdoc->document_element();
  pugi::xml_node block;
  // A block already stored under this name is emptied and filled again, so saving a view twice
  // replaces its conditions instead of adding a second block.
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling())
    if (wyv::SameText(c.child("cond").attribute("name").value(), customviewname)) {
      block = c;
      break;
    }
  pugi::xml_node cond;
  if (block) {
    cond = block.child("cond");
    while (cond.first_child()) cond.remove_child(cond.first_child());
    if (!block.child("norepeat")) block.append_child("norepeat");
    if (!block.child("column")) block.append_child("column");
  } else {
    block = root.append_child("conditions");
    block.append_child("column");
    block.append_child("norepeat");
    cond = block.append_child("cond");
    SetAttr(cond, "name", customviewname);
    SetAttr(cond, "type", "c");
  }

  customviewname = v.cus_view_name;
  Vflist.SetCommaText(v.cond_cols);
  const TGeneralFunctions& gf = Vxprovider->gf();
  const TConnection& con = *Vxprovider->dbm->Connection;
  int k = 0;
  // Each condition is stored as c1, c2 and so on, and in the same pass adds its SQL to Constring.
  // The order of the request is kept because each piece begins with the operator that links it to
  // the one before.
  for (const TConditions& c : v.Conditions) {
    pugi::xml_node e = cond.append_child(("c" + std::to_string(++k)).c_str());
    SetAttr(e, "fcaption", c.fcaption);
    SetAttr(e, "op", c.op);
    SetAttr(e, "v1", c.v1);
    SetAttr(e, "v2", c.v2);
    SetAttr(e, "ftype", c.ftype);
    SetAttr(e, "fname", c.fname);
    SetAttr(e, "lopr", c.opr);
    condColList.push_back(c.fname);
    Constring += wyv::ConditionToSQL(c, *sdef, gf, con);
  }
  // Cleared only after the loop, so the conditions of a view that is switched off are still
  // checked and stored. SpliceSQL then receives an empty predicate and adds no filter.
  if (!v.Condition_status) Constring.clear();

  pugi::xml_node subs = cond.append_child("subtotals");
  for (const TSubtotals& s : v.Subtotals) {
    if (!IsElementName(s.name)) throw EVlxError(kSubtotalMsg);
    pugi::xml_node e = subs.append_child(s.name.c_str());
    SetAttr(e, "cat", "subtotals");
    SetAttr(e, "totalontop", "False");
    SetChildText(e, "a1", s.blockedcol);
    SetChildText(e, "a12", s.captioncol);
    SetChildText(e, "a4", s.headercap);
    SetChildText(e, "a5", s.footercap);
    SetChildText(e, "a13", s.totorder);
    SetChildText(e, "a18", s.linespace);
    // The subtotal is written twice: into the conditions document and, through this call, into the
    // query's own definition.
    PutSubtotalNode(e);
  }
  if (!wyv::TrimView(v.cond_cols).empty()) block.child("column").text().set(v.cond_cols.c_str());
  if (!wyv::TrimView(v.norepeat).empty()) block.child("norepeat").text().set(v.norepeat.c_str());
  // The brackets keep an "or" from escaping the statement's own filter: "where x AND p or q" would
  // also return rows that fail x, while "where x AND ( p or q )" does not.
  if (v.Conditions.size() >= 2 && !wyv::TrimView(Constring).empty()) Constring = "( " + Constring + " )";

  const TFld* sortField = FindField(v.sortby);
  const TFld* groupField = FindField(v.groupby);
  SetAttr(cond, "orderby", v.sortby);
  SetAttr(cond, "orderbycap", sortField ? sortField->Caption : std::string());
  SetAttr(cond, "groupbycap", groupField ? groupField->Caption : std::string());
  SetAttr(cond, "groupby", v.groupby);
  SetAttr(cond, "ordtype", v.sortorder);
  SetAttr(cond, "status", v.Condition_status ? "on" : "off");

  // The calls from here on feed one another. PrepareListView sets Lstxml for the column steps,
  // these fill ViewFields for FrameCustomSQL, SpliceSQL supplies the cvsqltext it combines,
  // ReplaceColumnAliases reads chng_sqltext, and FinishListView takes the finished sqltext. Moving
  // one of them makes a later step work on empty or old data.
  Repeatlist.SetCommaText(v.norepeat);
  ApplyNoRepeat();
  PrepareListView();
  AddViewColumns();
  AddConditionFields(condColList);
  cvsqltext = wyv::SpliceSQL(report, sortColumn, v.sortorder, Constring);
  sqltext = chng_sqltext = FrameCustomSQL();
  sqltext = ReplaceColumnAliases(fieldList);
  FinishListView();
  for (pugi::xml_node n : Marvoquery->XSQLs)
    if (wyv::SameText(ChildText(n, "a4"), "reportsql")) {
      SetChildText(n, "a2", sqltext);
      break;
    }
}

// A list in the request decides for every query column: listed names get "true", the others
// "false". With no list, the flags are switched off if BuildCustomView found any set, and are
// otherwise left untouched. Names are compared with the element name, case included.
void TCustomizeViewObj::ApplyNoRepeat() {
  pugi::xml_node root = Marvoquery->xml->document_element();
  if (Repeatlist.Empty()) {
    if (norepeatlist.Empty()) return;
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling())
      if (IsQueryCol(c)) SetChildText(c, "a13", "false");
    return;
  }
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
    if (!IsQueryCol(c)) continue;
    const bool listed =
        std::find(Repeatlist.begin(), Repeatlist.end(), std::string(c.name())) != Repeatlist.end();
    SetChildText(c, "a13", listed ? "true" : "false");
  }
}

void TCustomizeViewObj::PrepareListView() {
  Lstxml = Marvoquery->xml;
  lview->Vlx = Vxprovider;
  lview->name = loadstruct;
  lview->caption = Marvoquery->QueryCaption;
  lview->uname.clear();
  lview->xml = Lstxml;
  lview->ptable = sdef->PrimaryTable;
  lview->Init();
}

// The outer loop runs over the structure, so columns are added in structure order, not in the
// order requested. The width is taken from the column's "a17" in the current definition, or is 80
// when that is empty.
void TCustomizeViewObj::AddViewColumns() {
  pugi::xml_node root = Lstxml->document_element();
  for (const auto& f : sdef->flds) {
    for (const std::string& want : Vflist) {
      if (want != f->FieldName) continue;
      ViewFields.Add(f->FieldName);
      std::string width = ChildText(root.child(f->FieldName.c_str()), "a17");
      if (width.empty()) width = "80";
      lview->ViewDefaultColProperties(f->FieldName, f->Caption, f->DataType, width, std::to_string(f->Dec),
                                      f->Tablename, f->ApplyComma ? "True" : "False",
                                      f->hidden ? "True" : "False");
    }
  }
}

// Adds a condition's field only when no view field comes from its table. With name from table cust
// already shown, a condition on city from cust adds nothing. Fields added here reach the framed
// SQL through ViewFields but get no column properties, as AddViewColumns has already run.
void TCustomizeViewObj::AddConditionFields(const std::vector<std::string>& condColList) {
  for (const std::string& name : condColList) {
    const TFld* c = FindField(name);
    if (!c || ViewFields.IndexOf(name) >= 0) continue;
    const std::string& table = c->SourceKey ? c->Sourcetable : c->Tablename;
    bool supplied = false;
    for (const std::string& vf : ViewFields) {
      const TFld* f = FindField(vf);
      if (f && f->Tablename == table) {
        supplied = true;
        break;
      }
    }
    if (!supplied) ViewFields.Add(name);
  }
}

void TCustomizeViewObj::PutSubtotalNode(pugi::xml_node st) {
  enode = Marvoquery->xml->document_element();
  pugi::xml_node same = enode.child(st.name());
  if (!same) {
    // append_copy makes a deep copy, which is needed because a pugixml node belongs to one
    // document and st stays in the conditions document.
    enode.append_copy(st);
    return;
  }
  // The engine holds handles to the definition's view, SQL and column
  // nodes; only a subtotal may be rewritten, and in place, so that a handle
  // to it stays valid.
  if (std::string_view(same.attribute("cat").value()) != "subtotals") throw EVlxError(kSubtotalMsg);
  while (same.first_attribute()) same.remove_attribute(same.first_attribute());
  same.remove_children();
  for (pugi::xml_attribute a : st.attributes()) same.append_attribute(a.name()) = a.value();
  for (pugi::xml_node c : st.children()) same.append_copy(c);
}

// Joins two statements at the marker. The framed SQL supplies the select list and tables up to the
// marker and the character after it; cvsqltext supplies what follows, which holds the new
// predicate and sort. From "select a from t {viewfilter} " and a tail " where p" comes one
// statement with both. A marker absent from either side raises kNoMarkerMsg.
std::string TCustomizeViewObj::FrameCustomSQL() {
  if (!sdef->flds.empty()) lview->source = sdef->flds.front()->FieldName;
  TFrameSQL fs(sdef.get(), &ViewFields, "", "");
  fs.Vlx = Vxprovider;
  fs.ForListView = true;
  fs.block = Marvoquery->block;
  const std::string framed = fs.FrameListSQL();
  const size_t a = wyv::FindNoCase(cvsqltext, kViewFilter);
  const size_t b = wyv::FindNoCase(framed, kViewFilter);
  if (a == npos || b == npos) throw EVlxError(kNoMarkerMsg);
  const size_t after = a + kViewFilter.size();
  const std::string tail = cvsqltext.substr(after);
  const std::string head = framed.substr(0, std::min(framed.size(), b + kViewFilter.size() + 1));
  return head + tail;
}

std::string TCustomizeViewObj::ReplaceColumnAliases(const std::vector<std::string>& fieldList) const {
  std::string text = chng_sqltext;
  for (size_t i = 0; i < fieldList.size(); ++i) {
    const std::string alias = wyv::CustomColumnAlias(static_cast<int>(i) + 1);
    // Aliases that do not occur are passed over, which spares the search in ColumnExpression. The
    // test reads the untouched chng_sqltext while the replacements gather in text, so an
    // expression already put in cannot trigger another one.
    if (wyv::ReplaceAliasToken(chng_sqltext, alias, "") == chng_sqltext) continue;
    text = wyv::ReplaceAliasToken(text, alias, ColumnExpression(fieldList[i]));
  }
  return text;
}

// Finds how the SQL itself refers to a field. The query column whose "a2" or "a3" holds the field
// name gives the name to look for, and the text in front of that name gives its qualifier or
// source. In "select a.code, b.name from" the name "name" yields "b.name". The search runs on
// lower-cased text, so what it finds is returned in lower case.
std::string TCustomizeViewObj::ColumnExpression(const std::string& fieldName) const {
  Trace("Result SQL : " + chng_sqltext);
  std::string low = wyv::LowerCase(chng_sqltext);
  // The sort is cut off so that a column named there is not taken for its entry in the select
  // list.
  if (size_t ob = low.find("order by"); ob != npos) low.erase(ob);
  std::string name;
  const std::string lfield = wyv::LowerCase(fieldName);
  for (pugi::xml_node c = Lstxml->document_element().first_child(); c; c = c.next_sibling()) {
    if (!IsQueryCol(c)) continue;
    if (wyv::LowerCase(ChildText(c, "a2")) == lfield || wyv::LowerCase(ChildText(c, "a3")) == lfield) {
      name = wyv::LowerCase(c.name());
      if (name == "wkstatus") name = "app_desc";
      break;
    }
  }
  Trace("Sql field name :" + name);
  std::string result;
  if (!name.empty()) {
    // Tries the most telling form first: qualified and followed by a comma, then bare before a
    // comma, then before a blank, and last anywhere. The first form matches at the dot, so p is
    // moved on to the name itself.
    size_t p = low.find("." + name + ",");
    if (p != npos)
      ++p;
    else if ((p = low.find(name + ",")) == npos && (p = low.find(name + " ")) == npos)
      p = low.find(name);
    // Walks back from the character at from to the nearest blank or comma and returns the text in
    // between, that character included.
    auto collect = [&low](size_t from) {
      size_t start = from + 1;
      while (start > 0 && low[start - 1] != ' ' && low[start - 1] != ',') --start;
      return low.substr(start, from + 1 - start);
    };
    // The lower bounds on p keep p - 2 here and p - 5 below from wrapping around, since size_t is
    // unsigned.
    if (p != npos && p >= 2 && low[p - 1] == '.') {
      result = collect(p - 2) + "." + name;
    } else if (p != npos && p >= 5 && wyv::Trim(low.substr(p - 3, 2)) == "as") {
      // The name is itself a column alias, so the expression before "as" is taken: for "a.qty as
      // total," p - 5 is the "y" of "a.qty" and the result is "a.qty".
      result = collect(p - 5);
    }
  }
  if (result.empty()) result = fieldName;
  // A result without a dot has no table qualifier, so the structure is asked for one; this also
  // covers a field that was not found in the SQL.
  if (result.find('.') == std::string::npos) result = StructureColumnRef(fieldName);
  return result;
}

// Builds the reference from the structure: the word after the table's name in the "from" part is
// taken as its alias, so "from orders o" and the field city give "o.city". A field with SourceKey
// uses the table and column it points to. With no table found the bare column is returned, and an
// unknown field comes back unchanged.
std::string TCustomizeViewObj::StructureColumnRef(const std::string& fieldName) const {
  const TFld* f = FindField(fieldName);
  if (!f) return fieldName;
  const std::string& table = f->SourceKey ? f->Sourcetable : f->Tablename;
  const std::string& column = f->SourceKey ? f->SourceField : f->FieldName;
  std::string_view search = chng_sqltext;
  if (size_t from = search.find("from"); from != npos) search = search.substr(from);
  std::string alias;
  // An empty table name would match at the very start of search and make the word "from" the
  // alias, so it is treated as not found.
  if (size_t at = table.empty() ? npos : search.find(table); at != npos) {
    std::string_view after = wyv::TrimView(search.substr(at + table.size()));
    size_t n = 0;
    while (n < after.size() && IsWordChar(after[n])) ++n;
    alias = std::string(after.substr(0, n));
  }
  return wyv::Trim(alias.empty() ? column : alias + "." + column);
}

// Gives the view the finished SQL before its columns are reset from it. flist holds the address of
// Vflist, so that member has to outlive its use by the view. GetXML comes last because the
// document it returns becomes the query's definition, the one StoreBoth writes.
void TCustomizeViewObj::FinishListView() {
  lview->ViewDefaultSqlProperties(sqltext);
  lview->flist = &Vflist;
  lview->ColumnsReset(sqltext);
  lview->RecordidCol();
  lview->ptable = sdef->PrimaryTable;
  Marvoquery->xml = lview->GetXML();
}
