// GetParamChoices: the choices of one parameter of a view, its value list
// filtered by a search text and cut into pages. XML text in, XML text out.
//
// The value list is wrapped as a derived table "vlxiview" and filtered on
// its first column, case-blind, with the search text bound as
// :vlx_searchval1 ("%" + text + "%"), never spliced. An outer "order by" of
// the value list moves behind the filter, with its table qualifiers dropped,
// since the tables it named are inside "vlxiview" now.
#include <memory>
#include <string>

#include "business/UMarvoEVAL.h"
#include "common/uMasking.h"
#include "common/uDoDebug.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "common/uXmlText.h"
#include "metadata/uVxProvider.h"
#include "metadata/uVxSqlKind.h"
#include "service/uWyvIViewRestObj.h"
#include "service/uWyvParamNodes.h"

namespace {

using namespace wyv::params;

bool IdentStart(char c) {
  auto u = static_cast<unsigned char>(c);
  return std::isalpha(u) || c == '_' || u >= 0x80;
}
bool IdentChar(char c) { return IdentStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '$'; }

// The text with every "qualifier." in front of a name dropped: c.name and
// "c"."name" become name and "name"; literals are copied as they stand.
std::string DropQualifiers(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  std::size_t i = 0;
  const std::size_t n = t.size();
  auto closing = [](char q) { return q == '[' ? ']' : q; };
  while (i < n) {
    const char ch = t[i];
    if (ch == '\'') {
      std::size_t j = i + 1;
      while (j < n && !(t[j] == '\'' && (j + 1 >= n || t[j + 1] != '\''))) j += t[j] == '\'' ? 2 : 1;
      out.append(t.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    std::size_t end = i;  // one past the name that starts here
    if (ch == '"' || ch == '`' || ch == '[') {
      std::size_t j = t.find(closing(ch), i + 1);
      end = j == std::string_view::npos ? n : j + 1;
    } else if (IdentStart(ch)) {
      while (end < n && IdentChar(t[end])) ++end;
    } else {
      out += ch;
      ++i;
      continue;
    }
    if (end < n && t[end] == '.' && end + 1 < n &&
        (IdentStart(t[end + 1]) || t[end + 1] == '"' || t[end + 1] == '`' || t[end + 1] == '[')) {
      i = end + 1;  // a qualifier: dropped with its dot
      continue;
    }
    out.append(t.substr(i, end - i));
    i = end;
  }
  return out;
}

std::string NodeXml(pugi::xml_node n) { return wyv::XmlNodeText(n); }

}  // namespace

std::pair<std::string, std::string> TWyvIViewObj::SplitOrderTail(std::string_view Sql) {
  std::size_t at = wyv::FindOuterKeyword(Sql, "order by");
  if (at == std::string_view::npos) return {std::string(Sql), std::string()};
  return {std::string(Sql.substr(0, at)), DropQualifiers(wyv::TrimView(Sql.substr(at)))};
}

std::string TWyvIViewObj::FilteredChoicesSql(std::string_view Sql, std::string_view Column) {
  auto [inner, tail] = SplitOrderTail(Sql);
  return "select * from (" + inner + ") vlxiview where lower(" + std::string(Column) +
         ") like lower(:vlx_searchval1)" + (tail.empty() ? "" : " " + tail);
}

std::string TWyvIViewObj::GetParamChoices(std::string_view s) {
  std::string answer;
  std::unique_ptr<TMarvoEVAL> ev;
  try {
    XMLDoc = LoadXMLText(s);
    pugi::xml_node root = XMLDoc->document_element();
    auto required = [&](const char* attr, const char* msg) { return RequiredAttr(root, attr, msg); };
    const std::string sessionid = required("sessionid", "Sessionid not specified in GetParamChoices");
    if (pugi::xml_attribute tr = root.attribute("trace")) tfile = tr.value();
    // "scriptpath" is not taken: the library folder is the working folder.
    const std::string project =
        required("vlxapp", "vlxapp tag not specified in call to GetParamChoices WebService");
    const std::string ivname =
        required("ivname", "Iview Name tag not specified in call to GetParamChoices WebService");
    const std::string pname = required("pname", "Param Name tag not specified in call to GetParamChoices WebService");
    const std::string value = required("value", "value tag not specified in call to GetParamChoices WebService");

    servicename = "GetParamchoices";
    openConnect = false;
    spath.clear();
    SessionId = wyv::Trim(sessionid);
    OpenConnection(project);
    TGeneralFunctions& g = WyvCommonObj->gf();
    g.SessionId = SessionId;
    Trace("Executing GetParamChoices webservice");
    Trace(std::string(36, '-'));
    Trace("Recevied XML : " + wyv::MaskedRequestText(s));

    const std::string check = WyvCommonObj->ValidateSessionForMob();
    if (IsRefusal(check)) {
      answer = check;
    } else {
      WyvCommonObj->structname = ivname;
      g.pagination_pageno = 0;
      g.pagination_totalrows = 0;
      if (pugi::xml_attribute a = root.attribute("pageno")) g.pagination_pageno = g.strtointz(a.value());
      if (pugi::xml_attribute a = root.attribute("pagesize")) g.pagination_pagesize = g.strtointz(a.value());
      // A page needs a size: without one the count and page forms refuse.
      if (g.pagination_pageno > 0 && g.pagination_pagesize <= 0)
        throw EVlxError("Invalid page size " + std::to_string(g.pagination_pagesize));
      CheckIViewAccess(ivname);

      TXMLDocumentRef def = VxProvider->GetStructure("iviews", ivname, "", "");
      pugi::xml_node defRoot = def->document_element();
      KeepParamNodes(defRoot);
      ev = std::make_unique<TMarvoEVAL>(VxProvider, *dbm);
      for (pugi::xml_node p = defRoot.first_child(); p; p = p.next_sibling()) {
        Trace("Pnode : " + wyv::MaskSecrets(NodeXml(p)));
        const char t = TypeLetter(p);
        const std::string a6 = ChildText(p, "a6");
        if (wyv::Trim(a6).empty()) continue;
        ev->Evaluate(a6);
        const std::string v = ev->Value;
        ev->RegisterVar(p.name(), TypeText(t), v);
        SetAttr(p, "value", v);
        Trace(std::string("Param Name : ") + p.name());
        Trace("Param Type : " + TypeText(t));
        Trace("Param Value : " + wyv::MaskValue(p.name(), v));
      }
      // The form's current values override the defaults.
      SeedRequestVars(*ev, root.child("varlist"), defRoot, true, g);

      pugi::xml_node pnode = ParamNode(defRoot, pname);
      const std::string sql = ChildText(pnode, "a11");
      Trace("Sql Text : " + sql);
      if (wyv::Trim(sql).empty())
        throw EVlxError("The parameter '" + pname + "' has no value list in the iview '" + ivname + "'.");

      auto x = dbm->GetXDS();
      x->buffered(true);
      x->CDS.CommandText = "select * from (" + SplitOrderTail(sql).first + ") vlxiview where 1=2";
      BindFromEvaluator(*x, *ev, g);
      x->open();
      const auto& cols = x->CDS.Fields();
      if (cols.empty()) throw EVlxError("The value list of '" + pname + "' answers no column");
      const std::string column = cols[0].FieldName;
      x->close();

      // A backslash of the search text is the default escape of LIKE on
      // these servers: doubled, it matches itself.
      const std::string kind = wyv::LowerCase(connection->DbType);
      const bool likeEscapes = kind == "postgre" || kind == "mysql" || kind == "mariadb";
      ev->RegisterRequestVar("vlx_searchval1", "c",
                             "%" + (likeEscapes ? ReplaceAll(value, "\\", "\\\\") : value) + "%");
      std::string filtered = FilteredChoicesSql(sql, column);
      Trace("Sql after pagination change  :" + filtered);
      if (g.pagination_pageno == 1) {
        x->CDS.CommandText = dbm->ChangeSqlForPagination(filtered, true);
        BindFromEvaluator(*x, *ev, g);
        x->open();
        if (!x->CDS.IsEmpty()) g.pagination_totalrows = x->CDS.FieldByName("recno").AsInteger();
        x->close();
      }
      filtered = dbm->ChangeSqlForPagination(filtered, false);
      Trace("Sql after pagination change  :" + filtered);
      x->CDS.CommandText = filtered;
      BindFromEvaluator(*x, *ev, g);
      Trace("Opening Query");
      x->open();
      Trace("Creating XML");
      pugi::xml_node response = root.append_child("response");
      if (g.pagination_totalrows > 0)
        response.append_attribute("totalrows").set_value(std::to_string(g.pagination_totalrows).c_str());
      Trace("Creating cds");
      if (!x->CDS.IsEmpty()) DataSetToXML(*x, response);
      x.reset();
      while (root.first_child() != response) root.remove_child(root.first_child());
      for (pugi::xml_attribute a = root.first_attribute(); a;) {
        pugi::xml_attribute next = a.next_attribute();
        if (wyv::IsSecretKey(a.name())) root.remove_attribute(a);
        a = next;
      }
      answer = NodeXml(root);
      // The answer echoes the request's attributes, the session id among them.
      if (Tracing()) Trace("Result : " + wyv::MaskedRequestText(answer));
    }
  } catch (const std::exception& e) {
    const std::string msg = e.what();
    if (WyvCommonObj) WyvCommonObj->restApiError = msg;
    answer = "<error>" + TGeneralFunctions::FormatXmlString(msg) + "</error>";
    NoteFailure(msg, msg);
  }
  ev.reset();
  if (WyvCommonObj) WyvCommonObj->restApiResponse = answer;
  CloseConnection();
  return answer;
}
