// The connection list of one database manager: project names -> connection
// records, read from "vxapps.xml" in the library's folder or from a
// connection node that the request supplied (only where a server setting
// allows it, and then only for listed hosts).
// Thread rules: one list per manager, one request thread.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/uDateTime.h"
#include "data/uDbBackend.h"

using TOnReConnectToDatabase = std::function<bool()>;
using TXServerDate = std::function<TDateTime()>;

// One project database connection. The driver session is owned here; the
// manager opens it at connect and closes it in Disconnect.
struct TConnection {
  std::string ConnectionName;  // lookup key (project name)
  std::string ProjectName;     // database user ("dbuser"), maybe with "\db\schema"
  std::string DbType;          // "oracle", "ms sql", "mysql", "postgre", "access", ...
  std::string Driver;          // "dbx" or "ado"
  std::string DbName;          // server, service or data source ("dbcon")
  std::string PWord;           // stored coded password text ("pwd")
  std::string MsDBverno;       // MS SQL version word
  std::string DbPwd;           // plain password of the Oracle logon
  int ConnectNo = -1;          // session's connection number; -1 until taken
  int SiteNo = 0;
  int dbtimeout = 0;           // seconds; statement time-out for ADO-kind connections
  std::int64_t LastNo = 0;     // running number of the next record id
  // LastNo advanced inside a transaction and not yet written to
  // connectinfo: the commit writes it.
  bool LastNoPending = false;
  std::unique_ptr<wyv::DbSession> db;  // the open driver connection, or null
  std::string PoolKey;                 // login key of db in the session pool; empty: never pooled
  TOnReConnectToDatabase ReConnectToDatabase;
  TXServerDate ServerDateTime;
  // The driver is usable (dbx or ado); false sets the list's "Improper Driver".
  bool HasDriver() const {
    const std::string_view d = Driver;
    return d == "dbx" || d == "ado";
  }
};
using pConnection = TConnection*;

// Owns its records; pointers to them stay valid until RemoveConnection.
class TPConnect {
 public:
  // folder: the library's folder, where "vxapps.xml" lives. The file is
  // created as "<connections></connections>" when missing. A file that does
  // not parse leaves ParseError set; the next AddConnection raises it.
  explicit TPConnect(std::string folder);
  ~TPConnect();
  TPConnect(const TPConnect&) = delete;
  TPConnect& operator=(const TPConnect&) = delete;

  // Finds or makes the record of the project and leaves it in Connection.
  // Raises EVlxError when the file cannot be read or parsed, or when a
  // supplied connection node names a host that is not allowed.
  void AddConnection(const std::string& ConnectionName);
  // Finds or makes a record without driver data (remote mode only).
  void RemoteConnect(const std::string& ConnectionName);
  // The record named ConnectionName (trimmed, case-sensitive) or nullptr;
  // Index receives its position or -1.
  pConnection GetConnectionRecord(const std::string& ConnectionName, int& Index) const;
  pConnection GetConnectionRecord(const std::string& ConnectionName) const;
  // Disposes the record; its session must already be closed by the manager.
  void RemoveConnection(const std::string& ConnectionName);
  // Path of the connection file.
  std::string FilePath() const;

  pConnection Connection = nullptr;
  std::vector<std::unique_ptr<TConnection>> Connections;
  std::string ErrorStr;
  std::string ParseError;
  // The connection node the request supplied, or the list the constructor
  // wrote when the file was missing; "vxapps.xml" itself is read shared.
  pugi::xml_document xml;
  // A connection node of the request (its document element is the project
  // node). Used only when AllowRequestConnections is set and the node's
  // "dbcon" host is in AllowedHosts (compared without case).
  std::shared_ptr<pugi::xml_document> conXML;
  bool AllowRequestConnections = false;
  std::vector<std::string> AllowedHosts;
  TOnReConnectToDatabase ReConnectToDatabase;
  int dbtimeout = 0;
  TXServerDate ServerDateTime;

 private:
  bool ReadFile();
  std::shared_ptr<const pugi::xml_document> file_;  // "vxapps.xml" as last read
  bool fileMissing_ = false;                         // the last read found no file
  std::string folder_;
  std::string VXAPPS = "vxapps.xml";
};

namespace wyv {
// The host part of a "dbcon" value: before any ":", "," or "\" port or
// instance suffix, lower-cased.
std::string HostOfDbCon(std::string_view dbcon);
}  // namespace wyv
