// The fast XML path: on MS SQL and Oracle the first report statement is
// wrapped so that the database answers one row holding the whole result as
// one XML text, and that text is parsed straight into Data. The rows are
// held once, in Data; the engine reads only the head row and the first row
// to build the template row that names every column.
#include <chrono>

#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "metadata/uVxProvider.h"
#include "viewengine/uMarvoQuery.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

void SetAttr(pugi::xml_node n, const char* name, const std::string& value) {
  pugi::xml_attribute a = n.attribute(name);
  if (!a) a = n.append_attribute(name);
  a = value.c_str();
}

// The head-row entries that are no columns of the database.
bool FixedHeadEntry(std::string_view name) {
  return name == "pivotghead" || name == "rowno" || name == "vxrowtype" || name == "vlx__font";
}

const char* const kPopulating = "Exception on populating the XML data :";

// Strips the table qualifiers of an ORDER BY clause: every dot goes with the
// characters before it, back to the nearest blank, comma or opening bracket
// ("t.a, x.y.z desc" becomes "a, z desc", "isnull(t.a, 0)" "isnull(a, 0)").
std::string StripQualifiers(std::string s) {
  for (std::size_t dot = s.find('.'); dot != std::string::npos; dot = s.find('.')) {
    std::size_t from = s.find_last_of(" ,(", dot);
    from = from == std::string::npos ? 0 : from + 1;
    s.erase(from, dot + 1 - from);
  }
  return s;
}

}  // namespace

bool TMarvoQuery::TakesPerfPath() const {
  const auto& g = gf();
  if (!g.IsService || !bPerfData || purpose == "list" || build || Family != TWriterFamily::Xml) return false;
  pConnection con = VxProvider->dbm->Connection;
  return con && (con->DbType == "ms sql" || con->DbType == "oracle");
}

void TMarvoQuery::OpenRows(TXDS& d) {
  if (perfRun_ && !QueryList.empty() && &d == QueryList.front().get()) {
    WrapSQLForXML();
    // ShowPerfReport reads ServiceReconnected: a lost Oracle session answers
    // no rows and leaves the re-run to it.
    d.QuietOnLostOracleSession = true;
  }
  d.open();
}

void TMarvoQuery::WrapSQLForXML() {
  QueryChanges_sql.clear();
  if (QueryList.empty()) return;
  TXDS& d = *QueryList.front();
  std::string& cmd = d.CDS.CommandText;
  pConnection con = VxProvider->dbm->Connection;
  const std::string kind = con ? con->DbType : std::string();
  if (kind == "ms sql") {
    std::string inner;
    if (gf().IViewSQLPagination) {
      inner = cmd;  // already limited to the page
    } else {
      const std::string low = wyv::LowerCase(cmd);
      std::size_t at = low.rfind("order by");
      // An ORDER BY followed by a FROM or a WHERE belongs to an inner query.
      if (at != std::string::npos &&
          (low.find("from", at) != std::string::npos || low.find("where", at) != std::string::npos))
        at = std::string::npos;
      if (at == std::string::npos)
        inner = "select * from ( " + cmd + " ) VxXML ";
      else
        inner = "select * from ( " + cmd.substr(0, at) + " ) VxXML " + StripQualifiers(cmd.substr(at));
    }
    cmd = "select cast(( " + inner + " for xml raw, root('rowdata')) as text) as xmlcol ";
  } else if (kind == "oracle") {
    const std::string head = "select (XMLELEMENT(\"rowdata\",XMLAGG (XMLELEMENT(\"row\", XMLATTRIBUTES(" +
                             ColNames.CommaText();
    const std::string tail = " ( " + cmd + " ) VxXML ";
    QueryChanges_sql = head + ")) ))) as xmlcol from" + tail;
    d.close();
    cmd = head + ")) ))).getClobVal() as xmlcol from" + tail;
  }
}

void TMarvoQuery::RunPerfSQLs() {
  struct Flag {
    bool& f;
    explicit Flag(bool& b) : f(b) { f = true; }
    ~Flag() { f = false; }
  } perf(perfRun_);
  RunSQLs();
}

void TMarvoQuery::ShowPerfReport() {
  auto& g = gf();
  auto start = Clock::now();
  Errorstr.clear();
  try {
    RunPerfSQLs();
  } catch (const std::exception& e) {
    Errorstr = e.what();
    if (Errorstr.empty()) Errorstr = "Unknown error";
  }
  if (g.ServiceReconnected) {
    if ((g.pagination_pagesize == 0 || g.pagination_totalrows >= 0) && !QueryList.empty()) {
      TXDS& d = *QueryList.front();
      d.close();
      // Oracle keeps a re-run form; MS SQL runs its wrapped statement again.
      if (!QueryChanges_sql.empty()) d.CDS.CommandText = QueryChanges_sql;
      // The re-run is the last attempt: a session lost again is a failure,
      // not an empty view.
      d.QuietOnLostOracleSession = false;
      Errorstr.clear();
      try {
        d.open();
      } catch (const std::exception& e) {
        Errorstr = e.what();
        if (Errorstr.empty()) Errorstr = "Unknown error";
        Trace("Exception on Show Iview :" + Errorstr);
        LogErr("ShowReport :" + Errorstr);
      }
    }
    g.ServiceReconnected = false;
  }
  if (!Errorstr.empty()) throw EVlxError(Errorstr);
  Errorstr.clear();
  std::string failure;
  try {
    FillDataFromPerfXML();
    failure = Errorstr;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    Trace(kPopulating + failure);
    throw EVlxError(kPopulating + failure);
  }
  Trace("Time elapsed = " + std::to_string(MsSince(start)));
}

void TMarvoQuery::FillDataFromPerfXML() {
  if (QueryList.empty() || !QueryList.front()->buffered()) {
    Errorstr = "CDS object is not assigned";
    return;
  }
  TXDS& d = *QueryList.front();
  std::string_view text = d.CDS.Fields().empty() ? std::string_view() : d.CDS.FieldView(0);
  pugi::xml_node root = Data.document_element();
  if (!root) root = Data.append_child("data");
  // The text is parsed into Data itself; what a failed parse left is taken
  // out again, so that Data keeps the head row only.
  pugi::xml_node before = root.last_child();
  pugi::xml_parse_result res = root.append_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  pugi::xml_node R;
  if (res) {
    R = root.last_child();
    if (R == before || R.type() != pugi::node_element) R = pugi::xml_node();
  }
  if (!res || !R) {
    for (pugi::xml_node n = before ? before.next_sibling() : root.first_child(); n;) {
      pugi::xml_node next = n.next_sibling();
      root.remove_child(n);
      n = next;
    }
    // An empty answer (no rows on Oracle, a lost session) is no document.
    if (!res && res.status != pugi::status_no_document_element) throw EVlxError(res.description());
  }
  xmlrow = 0;
  pugi::xml_node H = root.child("headrow");
  pugi::xml_node F = R ? R.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; }) : pugi::xml_node();
  if (F) {
    for (pugi::xml_node c = F; c; c = c.next_sibling())
      if (c.type() == pugi::node_element) ++xmlrow;
    pugi::xml_node tmpl = R.prepend_child("row");
    bool upper = false;
    for (pugi::xml_node c = H.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element || FixedHeadEntry(c.name())) continue;
      pugi::xml_attribute match;
      for (pugi::xml_attribute a = F.first_attribute(); a; a = a.next_attribute())
        if (wyv::SameText(a.name(), c.name())) {
          match = a;
          break;
        }
      if (match) {
        tmpl.append_attribute(match.name()) = "";
        if (!upper && wyv::UpperCase(c.name()) == match.name()) upper = true;
      } else {
        tmpl.append_attribute(upper ? wyv::UpperCase(c.name()).c_str() : c.name()) = "";
      }
    }
  } else {
    if (R) root.remove_child(R);
    R = root.append_child("rowdata");
    pugi::xml_node tmpl = R.append_child("row");
    for (pugi::xml_node c = H.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element && !FixedHeadEntry(c.name())) tmpl.append_attribute(c.name()) = "";
  }
  SetAttr(root, "perfxml", "true");
  if (!H) return;
  auto& g = gf();
  int rec = xmlrow;
  if (g.IViewSQLPagination) {
    rec = g.pagination_pagesize != 0 ? g.pagination_pagesize : xmlrow;
    if (xmlrow < g.pagination_pagesize) rec = xmlrow;
  }
  SetAttr(H, "reccount", std::to_string(rec));
  if (g.IViewSQLPagination && pagesize != -1) SetAttr(H, "pagesize", std::to_string(g.pagination_pagesize));
  if (g.pagination_totalrows <= 1) g.pagination_totalrows = xmlrow;
  if (g.pagination_totalrows > 0) {
    SetAttr(H, "totalrows", std::to_string(g.pagination_totalrows));
    SetAttr(H, "datarows", std::to_string(g.pagination_totalrows));
  }
  if (rec == 0) {
    SetAttr(H, "totalrows", "0");
    SetAttr(H, "datarows", "0");
  }
}
