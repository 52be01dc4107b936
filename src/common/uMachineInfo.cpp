/*
 * Asks the operating system and the loader about the host and process afresh on each call, keeping
 * nothing between calls. A failed lookup usually becomes an empty, absent or default answer; only
 * ResolveHostAddress raises EVlxError. It starts from LocalSystemName, as VersionRecordOf starts
 * from LibraryFileName, so an empty answer there decides theirs.
 */
#include "common/uMachineInfo.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <ifaddrs.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "common/uVersion.h"
#include "common/uVersionInfo.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"

namespace fs = std::filesystem;

namespace wyv {
namespace {

// The cast holds only for an AF_INET address, so both callers check the family first.
std::string Dotted(const sockaddr* sa) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  return buf;
}

}  // namespace

std::string LocalSystemName() {
  // One byte is held back from gethostname, so the zeroed buffer stays terminated even if a long
  // name is cut.
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return Trim(std::string_view(buf));
}

std::string LocalInterfaceAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "127.0.0.1";
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, &freeifaddrs);
  std::string loopback;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface without an address has a null ifa_addr, so this test must come before the
    // family is read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    std::string ip = Dotted(a->ifa_addr);
    // A loopback address is only remembered, since a later interface may do better: with loopback
    // listed first and a network card second, the card's address is returned.
    if (ip.rfind("127.", 0) == 0) {
      if (loopback.empty()) loopback = ip;
    } else {
      return ip;
    }
  }
  return loopback.empty() ? "127.0.0.1" : loopback;
}

std::string ResolveHostAddress() {
  std::string host = LocalSystemName();
  if (host.empty()) throw EVlxError("the host has no name");
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) throw EVlxError(std::string(gai_strerror(rc)));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(res, &freeaddrinfo);
  for (addrinfo* a = res; a; a = a->ai_next)
    if (a->ai_addr && a->ai_family == AF_INET) return Dotted(a->ai_addr);
  throw EVlxError("the host name has no IPv4 address");
}

std::string ProcessUserName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it knows no limit, hence the 16384 bytes.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_name) return "Unknown";
  // pw_name points into buf, so the name is copied into the returned string before buf goes.
  return pw.pw_name;
}

std::string LibraryFileName() {
  Dl_info info{};
  // The function's own address makes dladdr name the binary that contains it, whichever program
  // loaded it.
  if (dladdr(reinterpret_cast<const void*>(&LibraryFileName), &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  fs::path p = fs::canonical(info.dli_fname, ec);
  return ec ? std::string(info.dli_fname) : p.string();
}

std::optional<TVersionRecord> VersionRecordOf(const std::string& path) {
  std::error_code ec;
  std::string self = LibraryFileName();
  // equivalent compares the files themselves, so a link or another spelling of the path still
  // matches; a path that cannot be examined gives nullopt.
  if (self.empty() || !fs::equivalent(path, self, ec) || ec) return std::nullopt;
  TVersionRecord r;
  r.fileVersion = LibraryVersionText();
  r.productVersion = WYV_VERSION_TEXT;
#ifdef WYV_VERSION_COMMENTS
  r.comments = WYV_VERSION_COMMENTS;
#endif
  return r;
}

std::optional<std::chrono::system_clock::time_point> LastWriteTime(const std::string& path) {
  std::error_code ec;
  auto t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  // The file clock has its own epoch and perhaps its own tick, so the time is converted first and
  // then cast to the system clock's unit.
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(t));
}

std::string VersionText(const std::string& compiledOn, const std::optional<TVersionRecord>& record) {
  if (compiledOn.empty()) return {};
  std::string s = "[Compiled on " + compiledOn;
  if (!record) return s;
  s += "] [File Version : " + record->fileVersion + "]";
  s += "] [Product Version : " + record->productVersion + "]";
  s += "[" + record->comments + "]";
  return s;
}

void TrimProcessMemory() { malloc_trim(0); }

}  // namespace wyv
