/*
 * Keeps one manager's list of project connections and fills each record from XML: a node the
 * request supplied, or the shared parsed copy of the connection file. AddConnection picks the
 * source, finds or makes the record and leaves it in Connection for the caller; no driver session
 * is opened here. Connections holds unique pointers, so a raw record pointer stays good while the
 * list grows and ends when RemoveConnection erases that record.
 */
#include "data/uConnect.h"
#include "common/uVlxText.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/uFileUtils.h"
#include "common/uXmlFileCache.h"
#include "common/uVlxError.h"

namespace {

std::string Child(pugi::xml_node n, const char* name) { return n.child(name).text().get(); }

}  // namespace

namespace wyv {
// Cuts at the first separator after trimming: " DbSrv:5432" and "dbsrv\inst" both give "dbsrv".
// Text without a separator is kept whole.
std::string HostOfDbCon(std::string_view dbcon) {
  std::string h = wyv::Trim(dbcon);
  std::size_t cut = h.find_first_of(":,\\/");
  if (cut != std::string::npos) h.erase(cut);
  return wyv::LowerCase(h);
}
}  // namespace wyv

TPConnect::TPConnect(std::string folder) : folder_(std::move(folder)) {
  // A file that is there but does not parse leaves ParseError set.
  if (!ReadFile() && fileMissing_) {
    ParseError.clear();
    xml.load_string("<connections></connections>");
    // Written aside and renamed, so a concurrent reader never sees half a
    // file. The empty list is a convenience: a folder that cannot take it
    // changes nothing for this request.
    std::ostringstream text;
    xml.save(text, "", pugi::format_raw);
    try {
      wyv::WriteFileAside(FilePath(), text.str());
    } catch (const EVlxError&) {
    }
  }
}

TPConnect::~TPConnect() = default;

std::string TPConnect::FilePath() const {
  if (folder_.empty()) return VXAPPS;
  // Joined as a path joins them: an absolute name stands alone, and the
  // folder gets a separator unless it ends in one.
  if (!VXAPPS.empty() && VXAPPS[0] == '/') return VXAPPS;
  return wyv::FolderFile(folder_, VXAPPS);
}

// On failure file_ is dropped and the message goes to ParseError; fileMissing_ tells a missing
// file from one that is unreadable or does not parse. On success file_ shares ownership of the
// cached document, so nodes taken from it stay valid when the cache replaces its entry.
bool TPConnect::ReadFile() {
  wyv::TParsedXmlFile parsed = wyv::ParsedXmlFile(FilePath());
  fileMissing_ = !parsed.doc && parsed.result.status == pugi::status_file_not_found;
  if (!parsed.doc || !parsed.result) {
    ParseError = std::string("Error in reading ") + VXAPPS + ": " + parsed.result.description();
    file_.reset();
    return false;
  }
  file_ = std::move(parsed.doc);
  ParseError.clear();
  return true;
}

void TPConnect::AddConnection(const std::string& ConnectionName) {
  pugi::xml_node node;
  bool supplied = false;
  if (conXML && AllowRequestConnections && conXML->document_element()) {
    pugi::xml_node n = conXML->document_element();
    std::string host = wyv::HostOfDbCon(Child(n, "dbcon"));
    // Nothing matches an empty AllowedHosts, so a supplied node is then refused.
    bool ok = std::any_of(AllowedHosts.begin(), AllowedHosts.end(),
                          [&](const std::string& h) { return wyv::LowerCase(wyv::Trim(h)) == host; });
    if (!ok) throw EVlxError("Connection to host " + host + " is not allowed");
    xml.reset(*conXML);
    node = xml.document_element();
    supplied = true;
  }
  if (!supplied) {
    if (!ReadFile()) throw EVlxError(fileMissing_ ? std::string("Connection parameters file not found") : ParseError);
    pugi::xml_node root = file_->document_element();
    if (!root) throw EVlxError("Connection parameters file not found");
    // A project the file does not name gets a record of empty values.
    node = root.child(ConnectionName.c_str());
  }
  // A record already listed keeps its other fields and its session; only the password text is
  // renewed.
  int idx = -1;
  Connection = GetConnectionRecord(ConnectionName, idx);
  if (Connection) {
    Connection->PWord = Child(node, "pwd");
    return;
  }
  auto c = std::make_unique<TConnection>();
  // Stored as given, while GetConnectionRecord trims the name it looks for: callers pass a trimmed
  // name so that the record is found again.
  c->ConnectionName = ConnectionName;
  c->ProjectName = Child(node, "dbuser");
  c->DbType = wyv::LowerCase(Child(node, "db"));
  if (c->DbType == "postgresql") c->DbType = "postgre";
  c->MsDBverno = wyv::Trim(Child(node, "version"));
  c->DbName = wyv::LowerCase(Child(node, "dbcon"));
  c->Driver = wyv::LowerCase(Child(node, "driver"));
  c->PWord = Child(node, "pwd");
  c->ServerDateTime = ServerDateTime;
  c->ReConnectToDatabase = ReConnectToDatabase;
  c->ConnectNo = -1;
  if (c->Driver == "ado" && dbtimeout != 0) c->dbtimeout = dbtimeout;
  // The record is listed all the same; ConnectToDatabase tests HasDriver itself and throws.
  if (!c->HasDriver()) ErrorStr = "Improper Driver";
  Connections.push_back(std::move(c));
  Connection = Connections.back().get();
}

void TPConnect::RemoteConnect(const std::string& ConnectionName) {
  std::error_code ec;
  // The outcome of the read decides nothing here; it only renews file_, fileMissing_ and
  // ParseError.
  if (std::filesystem::exists(FilePath(), ec)) ReadFile();
  int idx = -1;
  Connection = GetConnectionRecord(ConnectionName, idx);
  if (Connection) return;
  auto c = std::make_unique<TConnection>();
  c->ConnectionName = ConnectionName;
  Connections.push_back(std::move(c));
  Connection = Connections.back().get();
}

pConnection TPConnect::GetConnectionRecord(const std::string& ConnectionName, int& Index) const {
  Index = -1;
  std::string name = wyv::Trim(ConnectionName);
  for (std::size_t i = 0; i < Connections.size(); ++i) {
    if (Connections[i]->ConnectionName == name) {
      Index = static_cast<int>(i);
      return Connections[i].get();
    }
  }
  return nullptr;
}

pConnection TPConnect::GetConnectionRecord(const std::string& ConnectionName) const {
  int i = -1;
  return GetConnectionRecord(ConnectionName, i);
}

void TPConnect::RemoveConnection(const std::string& ConnectionName) {
  int idx = -1;
  if (GetConnectionRecord(ConnectionName, idx)) {
    Connections.erase(Connections.begin() + idx);
  }
  // Cleared even when no record matched, because Connection may point at the one just erased.
  Connection = nullptr;
}
