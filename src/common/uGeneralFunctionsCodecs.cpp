// The session context's codecs, coded passwords, Redis helpers, files and
// folders, host identity and network folders. The rules themselves live in
// their own units; here they meet the session's fields and its trace.
#include <algorithm>
#include <ctime>
#include <filesystem>

#include "common/uAESFieldCrypt.h"
#include "common/uCodedPassword.h"
#include "common/uFileUtils.h"
#include "common/uGeneralFunctions.h"
#include "common/uMachineInfo.h"
#include "common/uNetDrive.h"
#include "common/uRedis.h"

namespace fs = std::filesystem;

// ------------------------------------------------------ field-value encryption

std::string TGeneralFunctions::EncryptStr(std::string_view Value) const {
  // Writing and reading both take the key from the session's AESKeyText, so a change of that field
  // between EncryptStr and DecryptStr leaves the two working with different keys.
  return wyv::EncryptText(Value, AESKeyText);
}

std::string TGeneralFunctions::DecryptStr(std::string_view Value) const {
  return wyv::DecryptText(Value, AESKeyText);
}

// dt is handed on unread, here and in DecryptFldValue, so any effect of the data type on the
// coding is settled in the wyv functions and not in the session.
std::string TGeneralFunctions::EncryptFldValue(std::string_view Value, std::string_view dt) const {
  return wyv::EncryptFieldValue(Value, dt, AESKeyText);
}

std::string TGeneralFunctions::DecryptFldValue(std::string_view Value, std::string_view dt) const {
  return wyv::DecryptFieldValue(Value, dt, AESKeyText);
}

// ------------------------------------------------------------ coded passwords

std::string TGeneralFunctions::Get_Password(std::string_view dtid, std::string_view mid) {
  return wyv::Get_Password(dtid, mid);
}

std::string TGeneralFunctions::EncryptPwd(std::string_view pwd) { return wyv::EncryptPwd(pwd); }

// The moment is first written out in the session's ShortDateFormat and that text is then shifted,
// so the result depends on the session's date format as well as on the moment.
std::string TGeneralFunctions::EncryptString(TDateTime datetime) const {
  return wyv::ShiftDateTimeText(wyv::DateTimeToStr(datetime, ShortDateFormat));
}

std::string TGeneralFunctions::EncryptPassword(std::string_view Org_Md5_pwd, std::string_view) {
  return std::string(Org_Md5_pwd);
}

// ---------------------------------------------------------- machine identity

std::string TGeneralFunctions::GetLocalSystemName() { return wyv::LocalSystemName(); }

std::string TGeneralFunctions::GetIP() { return wyv::LocalInterfaceAddress(); }

// A failed lookup does not reach the caller as an exception: it is traced and the fixed text below
// is returned, so a caller that needs a real address must compare against that text.
std::string TGeneralFunctions::GetIPAddress() {
  try {
    return wyv::ResolveHostAddress();
  } catch (const std::exception& e) {
    DoDebug.Msg(std::string("GetIPAddress error : ") + e.what());
    return "No. IP Address";
  }
}

std::string TGeneralFunctions::GetUserFromWindows() { return wyv::ProcessUserName(); }

std::string TGeneralFunctions::GetRealExeName() { return wyv::LibraryFileName(); }

// Combines the file's last write time, in local time and the session's date format, with its
// version record. A file without a write time, or any standard exception on the way, gives an
// empty text.
std::string TGeneralFunctions::GetVersion(std::string_view sFileName) {
  try {
    std::string path = LibraryPath(sFileName);
    auto when = wyv::LastWriteTime(path);
    if (!when) return {};
    std::time_t t = std::chrono::system_clock::to_time_t(*when);
    std::tm lt{};
    localtime_r(&t, &lt);
    wyv::TDateParts parts;
    // std::tm counts years from 1900 and months from 0, so tm_year 131 with tm_mon 2 means March
    // 2031; TDateParts holds the plain numbers.
    parts.year = lt.tm_year + 1900;
    parts.month = lt.tm_mon + 1;
    parts.day = lt.tm_mday;
    parts.hour = lt.tm_hour;
    parts.minute = lt.tm_min;
    parts.second = lt.tm_sec;
    std::string compiled = wyv::DateTimeToStr(wyv::EncodeDateTime(parts), ShortDateFormat);
    auto record = wyv::VersionRecordOf(path);
    // The two session fields change only when the file has a version record. Without one they keep
    // the values of an earlier call, while the returned text is still built from the write time.
    if (record) {
      exeverno = record->fileVersion;
      AppVarComments = record->comments;
    }
    return wyv::VersionText(compiled, record);
  } catch (const std::exception&) {
    return {};
  }
}

void TGeneralFunctions::TrimAppMemorySize() { wyv::TrimProcessMemory(); }

// ---------------------------------------------------------------------- Redis

class TGeneralFunctions::TRedisLink {
 public:
  // The client is taken by value and moved in, so a connection that was opened and authenticated
  // outside passes to the link without being reopened.
  explicit TRedisLink(wyv::TRedisClient c) : client(std::move(c)) {}
  wyv::TRedisClient client;
};

namespace {

// Fallback texts for WithRedis, thrown only when the failed connection left no message in
// redis_errmsg.
constexpr const char* kSetNotReady = "InMemory DB Redis not ready to connect...";
constexpr const char* kGetNotReady = "Inmemory DB Redis not ready to connect...";
constexpr const char* kCountNotReady = "Inmemory DB Redis not not ready to connect...";

}  // namespace

// Opens a new connection for the session and reports success by whether FRedis is set. Failures in
// decoding the password, connecting or authenticating do not throw but end up in redis_errmsg,
// which WithRedis later turns into an exception.
bool TGeneralFunctions::ConnectRedis(std::string_view HostName, std::string_view pwd) {
  redis_errmsg.clear();
  // The host text is parsed ahead of the try block, so an exception from the parser goes to the
  // caller and not into redis_errmsg.
  wyv::TRedisEndpoint ep = wyv::ParseRedisHost(HostName);
  // The previous link is dropped before the new attempt; otherwise a failure could leave FRedis
  // pointing at the server of an earlier call.
  FRedis.reset();
  try {
    // pwd arrives in coded form and is decoded here. An empty one skips the decoding, and an empty
    // plain text skips Auth, which serves servers without a password.
    std::string plain = pwd.empty() ? std::string() : wyv::DecodeCodedPassword(pwd);
    wyv::TRedisClient client(ep.host, ep.port);
    if (!plain.empty()) client.Auth(plain);
    // The link is published only after Auth went through, so a set FRedis means that the login,
    // where one was needed, succeeded.
    FRedis = std::make_shared<TRedisLink>(std::move(client));
  } catch (const std::exception& e) {
    FRedis.reset();
    redis_errmsg = e.what();
  }
  return FRedis != nullptr;
}

// Looks the connection up by name in redisconns.xml and passes its endpoint and coded password to
// ConnectRedis. A missing or malformed file throws, unlike a failed connection, which returns
// false.
bool TGeneralFunctions::ConnectRedisByName(std::string_view ConnName) {
  redis_errmsg.clear();
  // The parsed file is kept for the session, so later edits to it are not seen once it was loaded.
  if (!RedisConnXML) {
    std::string file = LibraryPath("redisconns.xml");
    std::optional<std::string> read = wyv::ReadWholeFile(file);
    if (!read) throw EInOutError("Cannot open file \"" + file + "\". No such file or directory");
    const std::string& text = *read;
    // A file of blanks only is not parsed and leaves RedisConnXML null. The lookup below then runs
    // on a null node, and the next call reads the file again.
    if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
      auto doc = std::make_shared<pugi::xml_document>();
      pugi::xml_parse_result ok = doc->load_buffer(text.data(), text.size());
      if (!ok) throw EVlxError("\"" + file + "\" is not well-formed XML: " + ok.description());
      // A pugixml node is just a handle into its document, so RedisConnDoc has to hold the
      // document for as long as RedisConnXML is used.
      RedisConnDoc = doc;
      RedisConnXML = doc->document_element();
    }
  }
  wyv::TRedisConnection conn = wyv::FindRedisConnection(RedisConnXML, ConnName);
  // The endpoint is joined to host:port again because ConnectRedis takes one text and splits it
  // itself; the password stays coded, as ConnectRedis decodes it.
  return ConnectRedis(conn.endpoint.host + ":" + std::to_string(conn.endpoint.port), conn.codedPwd);
}

template <class F>
auto TGeneralFunctions::WithRedis(bool connected, const char* notReady, F&& f) {
  // The connection attempt is an argument and has therefore already run. Its own error message
  // takes precedence over the general text, and f runs only with a live link. The result of f is
  // passed back by value, so the same helper serves texts, counts and actions without a result.
  if (!connected || !FRedis) throw EVlxError(redis_errmsg.empty() ? std::string(notReady) : redis_errmsg);
  return f(FRedis->client);
}

void TGeneralFunctions::SetValuesToRedis(std::string_view HostName, std::string_view KeyName,
                                         std::string_view KeyValue, std::string_view pwd, int timeout) {
  WithRedis(ConnectRedis(HostName, pwd), kSetNotReady, [&](wyv::TRedisClient& c) {
    std::string key(KeyName);
    c.Set(key, KeyValue);
    // A timeout of 0 sets no expiry. The expiry is attached to an existing key, so it has to
    // follow Set.
    if (timeout != 0) c.Expire(key, timeout);
  });
}

void TGeneralFunctions::SetValuesToRedisConn(std::string_view HostName, std::string_view KeyName,
                                             std::string_view KeyValue) {
  WithRedis(ConnectRedisByName(HostName), kSetNotReady, [&](wyv::TRedisClient& c) {
    c.Set(KeyName, KeyValue);
  });
}

std::string TGeneralFunctions::GetValuesFromRedis(std::string_view Hostname, std::string_view KeyName,
                                                  std::string_view pwd) {
  return WithRedis(ConnectRedis(Hostname, pwd), kGetNotReady, [&](wyv::TRedisClient& c) {
    auto v = c.Get(KeyName);
    // A missing key reads as an empty text, which the caller cannot tell from a stored empty
    // value.
    return v ? *v : std::string();
  });
}

std::string TGeneralFunctions::GetValuesFromRedisConn(std::string_view Hostname, std::string_view KeyName) {
  return WithRedis(ConnectRedisByName(Hostname), kGetNotReady, [&](wyv::TRedisClient& c) {
    auto v = c.Get(KeyName);
    return v ? *v : std::string();
  });
}

void TGeneralFunctions::DeleteKeyFromRedis(std::string_view Hostname, std::string_view KeyName,
                                           std::string_view pwd) {
  WithRedis(ConnectRedis(Hostname, pwd), kGetNotReady,
            [&](wyv::TRedisClient& c) { c.DeleteKeys(KeyName); });
}

int TGeneralFunctions::GetRedisKeyCount(std::string_view Hostname, std::string_view KeyName,
                                        std::string_view pwd) {
  return WithRedis(ConnectRedis(Hostname, pwd), kCountNotReady, [&](wyv::TRedisClient& c) {
    // KeyName acts as a prefix: "ab" scans for "ab*" and counts the keys "ab" and "abc" alike,
    // while an empty KeyName scans for "*".
    return static_cast<int>(c.ScanKeys(std::string(KeyName) + "*").size());
  });
}

// Stores an application result under a key made for notification. It is a side channel: a failure
// is written to the trace as the outcome and does not disturb the caller, so success cannot be
// read from the call itself.
void TGeneralFunctions::PostResultToRedis(std::string_view ResString) {
  std::string outcome = "Connection successful.";
  try {
    std::string host = "127.0.0.1";
    std::string port = "6379";
    DoDebug.Msg("Redis Host : " + WebRedisHost);
    auto trim = [](std::string_view s) { return wyv::TrimBlanks(s); };
    std::size_t colon = WebRedisHost.find(':');
    // Each half of host:port replaces its default only if it is not blank. "cache:" keeps port
    // 6379, ":6380" keeps the local host, and "cache" without a colon sets just the host in the
    // branch below.
    if (!WebRedisHost.empty() && colon != std::string::npos) {
      std::string h = trim(std::string_view(WebRedisHost).substr(0, colon));
      std::string p = trim(std::string_view(WebRedisHost).substr(colon + 1));
      if (!h.empty()) host = h;
      if (!p.empty()) port = p;
    } else if (!trim(WebRedisHost).empty()) {
      host = trim(WebRedisHost);
    }
    DoDebug.Msg("Redis Server : " + host);
    DoDebug.Msg("Redis Portno : " + port);
    // The trace shows only whether a password is set, never its text.
    DoDebug.Msg(std::string("Redis Password : ") + (WebRedisPwd.empty() ? "" : "****"));
    wyv::TRedisEndpoint ep = wyv::ParseRedisHost(host + ":" + port);
    FRedis.reset();
    wyv::TRedisClient client(ep.host, ep.port);
    // WebRedisPwd goes to the server as it stands, without the decoding that ConnectRedis applies,
    // so this field has to hold the plain password. The trimmed copy only decides whether there is
    // one.
    if (!trim(WebRedisPwd).empty()) client.Auth(WebRedisPwd);
    FRedis = std::make_shared<TRedisLink>(std::move(client));
    std::time_t t = std::time(nullptr);
    std::tm lt{};
    localtime_r(&t, &lt);
    char stamp[32];
    // Day, month, year and time make 14 digits, which fit the buffer with their terminator. Schema
    // s and user u at 14:07:09 on day 5 of month 3 in 2031 give the key s-u-notify-05032031140709.
    std::strftime(stamp, sizeof stamp, "%d%m%Y%H%M%S", &lt);
    std::string key = schemaname + "-" + username + "-notify-" + stamp;
    DoDebug.Msg("Redis Key : " + key);
    // The value is a result of the application and may carry secrets of its own.
    DoDebug.Msg("Redis Value : " + wyv::MaskSecrets(ResString));
    FRedis->client.Set(key, ResString);
  } catch (const std::exception& e) {
    outcome = e.what();
  }
  // The trace may throw as well; this second guard keeps a failing trace from breaking the
  // caller's work.
  try {
    DoDebug.Msg("Redis connection : " + outcome);
  } catch (const std::exception&) {
  }
}

// ------------------------------------------------------------ files and folders

std::string TGeneralFunctions::RootOf(const std::string& absolutePath) const {
  // exepath is asked first and wins where both folders contain the path. Unset folders are
  // skipped, and an empty result means that neither one holds it.
  for (const std::string& root : {exepath, StartPath})
    if (!root.empty() && wyv::IsUnderRoot(root, absolutePath)) return root;
  return {};
}

// Turns a name from a caller into the path the file methods work on. An absolute path must lie in
// exepath or StartPath; a relative one is resolved below exepath, or below the current folder if
// exepath is unset, and StartPath plays no part in that.
std::string TGeneralFunctions::SessionFilePath(std::string_view path) const {
  std::string text = wyv::PathText(path);
  if (!text.empty() && text[0] == '/') {
    // Any ".." part is refused before the folders are compared, even if the resolved path would
    // stay inside: /a/b/../c fails although it means /a/c.
    for (const fs::path& part : fs::path(text))
      if (part == "..") throw wyv::EPathError("The path leaves its folder: " + std::string(path));
    if (RootOf(text).empty())
      throw wyv::EPathError("The path is outside the session's folders: " + std::string(path));
    return text;
  }
  std::string root = exepath.empty() ? fs::current_path().string() : exepath;
  return wyv::ConfinePath(root, text).string();
}

namespace {

// Deletes never reach a session folder itself: neither the folder nor every
// file in it by a mask, which would take the library or the whole session.
void RequireStrictlyBelowRoots(const TGeneralFunctions& gf, const fs::path& target, std::string_view given) {
  fs::path folder = wyv::HasMask(target) ? target.parent_path() : target;
  std::error_code ec;
  // The current folder counts as a session folder too, because SessionFilePath resolves relative
  // names there when exepath is unset.
  for (const std::string& root : {gf.exepath, gf.StartPath, fs::current_path(ec).string()}) {
    if (root.empty()) continue;
    // Both sides are made absolute and canonical, so symbolic links and "." parts in the existing
    // portion do not make one folder look like two.
    fs::path r = fs::weakly_canonical(fs::absolute(root), ec);
    fs::path f = fs::weakly_canonical(fs::absolute(folder), ec);
    // The arguments are the reverse of those in RootOf: the question is whether the session folder
    // lies in the folder to be deleted from, so a parent of a session folder is refused too.
    if (!ec && wyv::IsUnderRoot(f, r))
      throw wyv::EPathError("A delete may not take a session folder itself: " + std::string(given));
  }
}

}  // namespace

void TGeneralFunctions::DeleteFilesFromFolder(std::string_view PathWithPattern) const {
  fs::path target = SessionFilePath(PathWithPattern);
  // This has to run before the delete: SessionFilePath accepts paths inside the session folders,
  // and the further limit for deletes is applied only here.
  RequireStrictlyBelowRoots(*this, target, PathWithPattern);
  wyv::DeleteFilesFromFolder(target);
}

// The name goes through SessionFilePath first, so an absolute path outside the session's folders
// throws EPathError and is not answered with false.
bool TGeneralFunctions::FileIsReadOnly(std::string_view FileName) const {
  return wyv::FileIsReadOnly(SessionFilePath(FileName));
}

bool TGeneralFunctions::RemoveReadOnly(std::string_view FileName) const {
  return wyv::RemoveReadOnly(SessionFilePath(FileName));
}

// Reports to both trace and log but does not pass on a refused path or a failed delete, so a
// caller who must know has to look at the file afterwards.
void TGeneralFunctions::DeleteReadOnlyFile(std::string_view ReadOnlyFile) {
  auto trace = [this](const std::string& s) { DoDebug.Msg(s); };
  auto log = [this](const std::string& s) { DoDebug.Log(s); };
  try {
    wyv::DeleteReadOnlyFile(SessionFilePath(ReadOnlyFile), trace, log);
  } catch (const std::exception& e) {
    trace("Error while deleting file " + std::string(ReadOnlyFile));
    trace(std::string("Error : ") + e.what());
    // Writing the log may fail in its turn; the error has already been traced by then, so this
    // second failure is dropped.
    try {
      log(std::string("uGeneralFunction\\DeleteReadOnlyFile - Error : ") + e.what());
    } catch (const std::exception&) {
    }
  }
}

bool TGeneralFunctions::IsDirectoryEmpty(std::string_view directory) const {
  return wyv::IsDirectoryEmpty(SessionFilePath(directory));
}

void TGeneralFunctions::DeleteDirectories(std::string_view DirName) const {
  try {
    std::string dir = SessionFilePath(DirName);
    std::string root = RootOf(dir);
    // RootOf finds nothing when a relative name was resolved below the current folder and
    // StartPath does not contain it. The root is then the same base that SessionFilePath used.
    if (root.empty()) root = exepath.empty() ? fs::current_path().string() : exepath;
    wyv::DeleteDirectories(dir, root);
  } catch (const std::exception&) {
    // The climb ends quietly, a refused path included.
  }
}

void TGeneralFunctions::DeleteStructureResource() const {
  // Both names are needed to point at one application's folder below Structures; if either is
  // unset, nothing is deleted.
  if (StartPath.empty() || AppName.empty()) return;
  fs::path structures = fs::path(StartPath) / "Structures";
  wyv::DeleteResourceFiles(wyv::ConfinePath(structures, AppName));
}

long long TGeneralFunctions::FileSize(std::string_view fileName) const {
  return wyv::FileSize(SessionFilePath(fileName));
}

void TGeneralFunctions::GetSortedFileList(TStringList& fl, std::string_view fpath) const {
  // The names are read before the list is cleared, so a refused path or a failed listing leaves
  // the caller's list as it was.
  std::vector<std::string> names = wyv::GetSortedFileList(SessionFilePath(fpath));
  fl.Clear();
  for (std::string& n : names) fl.Add(std::move(n));
}

bool TGeneralFunctions::CheckIfCompressedFile(std::string_view PFileName) {
  std::string text(PFileName);
  // Backslashes become slashes so that a path in Windows notation is split into folders and name
  // correctly.
  std::replace(text.begin(), text.end(), '\\', '/');
  return wyv::CheckIfCompressedFile(text);
}

std::string TGeneralFunctions::DeCompressFile(std::string_view PFileName) {
  std::string path = SessionFilePath(PFileName);
  fs::path result = wyv::DeCompressFile(path, [this](const std::string& s) { DoDebug.Msg(s); });
  // If the unit hands back the very path it was given, the caller gets its own spelling again and
  // not the resolved one. Comparing the result with the argument therefore shows whether another
  // file came out.
  return result == fs::path(path) ? std::string(PFileName) : result.string();
}

bool TGeneralFunctions::IsFileInUse(std::string_view FileName) const {
  return wyv::IsFileInUse(SessionFilePath(FileName));
}

// ------------------------------------------------------------ network folders

bool TGeneralFunctions::IsAccessiblePath(std::string_view sPath) {
  // Without both a user name and a password the path counts as accessible and is not examined.
  // With both, the answer is whether the folder is already mounted; the credentials themselves are
  // not used.
  if (sMapUserName.empty() || sMapPassword.empty()) return true;
  DoDebug.Msg("IsAccessiblePath - Connecting to Network Drive Starts.");
  bool ok = wyv::IsMountedFolder(sPath);
  if (!ok)
    DoDebug.Msg("IsAccessiblePath - " + std::string(sPath) +
                " is not mounted; mapping a network folder with credentials is not available here");
  DoDebug.Msg("IsAccessiblePath - Connecting to Network Drive Ends.");
  return ok;
}

bool TGeneralFunctions::DisconnectMap(std::string_view, bool IsInitCall) {
  // No drive letter is ever mapped here, so there is nothing to cancel.
  if (Vlx_MapDriveLetter.empty()) return false;
  // An initial call keeps the drive letter, so a later call can still return true; any other call
  // clears it and makes the next one return false. IsConnectMap is reset in both cases.
  if (!IsInitCall) Vlx_MapDriveLetter.clear();
  IsConnectMap = false;
  return true;
}
