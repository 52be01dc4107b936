// A request of a host that runs the fast XML path: IsService set,
// MobileWSFlag clear, on a connection of kind "ms sql" or "oracle" whose
// recording session answers the count row and the one XML row the wrapped
// statement returns (tests and the benchmark share it).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "data/recordingsession.h"
#include "data/uDBManager.h"
#include "metadata/uVxProvider.h"
#include "viewengine/uMarvoQuery.h"

namespace wyvtest {

inline wyv::RowSet OneValue(const char* col, wyv::ColType t, const std::optional<std::string>& v) {
  wyv::RowSet rs;
  rs.SetColumns({{col, t, 0}});
  rs.AddValue(v ? *v : std::string(), !v);
  return rs;
}

// One request of a host that sets IsService and leaves MobileWSFlag clear,
// on a connection of the given kind that records what it is sent.
struct PerfRig {
  std::vector<dbkit::Sent> sent;
  std::vector<std::string> trace;
  TDBManager m;
  dbkit::RecordingSession* session = nullptr;
  std::unique_ptr<TVxProvider> vx;
  std::unique_ptr<TMarvoQuery> q;
  std::optional<std::string> xml;  // the text of the one XML row
  int counted = 0;                              // the count row's "recno"
  std::function<void(const std::string&)> onQuery;
  std::string extraNodes;    // further definition nodes (parameters)
  bool paramsGiven = true;   // false: the engine processes the parameters

  explicit PerfRig(const std::string& kind) {
    auto rec = std::make_unique<TConnection>();
    rec->ConnectionName = "proj";
    rec->DbType = kind;
    rec->Driver = kind == "oracle" ? "dbx" : "ado";
    auto s = std::make_unique<dbkit::RecordingSession>(&sent);
    session = s.get();
    rec->db = std::move(s);
    m.Connection = rec.get();
    m.Connect->Connections.push_back(std::move(rec));
    m.gf->dbase = kind;
    m.gf->connectionname = "proj";
    m.gf->IsService = true;
    m.gf->MobileWSFlag = false;
    m.gf->DoDebug.Msg = [this](std::string_view t) { trace.emplace_back(t); };
    session->answer = [this](const std::string& sql) {
      if (onQuery) onQuery(sql);
      if (sql.find("xmlcol") != std::string::npos) return OneValue("xmlcol", wyv::ColType::Memo, xml);
      if (sql.find("recno") != std::string::npos)
        return OneValue("recno", wyv::ColType::Integer, std::to_string(counted));
      wyv::RowSet rs;  // the plain statement: two rows of name and qty
      rs.SetColumns({{"name", wyv::ColType::String, 20}, {"qty", wyv::ColType::Integer, 4}});
      for (const char* v : {"a", "1", "b", "2"}) rs.AddValue(v, false);
      return rs;
    };
    vx = std::make_unique<TVxProvider>(&m);
    q = std::make_unique<TMarvoQuery>(vx.get());
  }

  // Runs a view of plain columns (name and type; by default name and qty)
  // over sql; a51 is the definition's page size ("" for none).
  void Run(const std::string& sql, const std::string& a51 = "",
           const std::vector<std::pair<std::string, std::string>>& cols = {{"name", "Character"},
                                                                             {"qty", "Numeric"}}) {
    auto doc = std::make_shared<pugi::xml_document>();
    std::string def = "<root><iview cat=\"iview\"><a0>perfv</a0><a2>Perf</a2><a32>1</a32>" +
                      (a51.empty() ? std::string() : "<a51>" + a51 + "</a51>") +
                      "</iview><q1 cat=\"sql\"><a1>q1</a1><a4>ReportSQL</a4></q1>";
    for (const auto& [n, t] : cols)
      def += "<" + n + " cat=\"querycol\"><a1>q1</a1><a2>" + n + "</a2><a3>" + n + "</a3><a4>" + t +
             "</a4><a5>0</a5><a17>80</a17></" + n + ">";
    def += extraNodes + "</root>";
    if (!doc->load_string(def.c_str())) throw std::runtime_error("bad definition");
    doc->document_element().child("q1").append_child("a2").text() = sql.c_str();
    q->xml = doc;
    q->dbm = &m;
    q->SetQueryName("perfv");
    q->ParamsGiven = paramsGiven;
    q->ExecuteQuery();
  }

  std::vector<std::string> Queries(const char* containing) const {
    std::vector<std::string> out;
    for (const auto& s : sent)
      if (s.sql.find(containing) != std::string::npos) out.push_back(s.sql);
    return out;
  }
  pugi::xml_node Root() const { return q->Data.document_element(); }
  pugi::xml_node Head() const { return Root().child("headrow"); }
  std::string HeadAttr(const char* n) const { return Head().attribute(n).as_string(); }
  bool HasHeadAttr(const char* n) const { return Head().attribute(n); }
};

}  // namespace wyvtest
