#include "common/uXmlFileCache.h"

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <map>
#include <mutex>

namespace wyv {
namespace {

struct FileStamp {
  std::uint64_t dev = 0, ino = 0, size = 0;
  std::int64_t sec = 0, nsec = 0;
  std::int64_t csec = 0, cnsec = 0;  // change time: a rewrite that restores the modification time moves it
  bool operator==(const FileStamp&) const = default;
};

bool StampOf(const std::string& path, FileStamp& s) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  s.dev = static_cast<std::uint64_t>(st.st_dev);
  s.ino = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  s.nsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  s.csec = static_cast<std::int64_t>(st.st_ctim.tv_sec);
  s.cnsec = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
  return true;
}

struct Entry {
  FileStamp stamp;
  TParsedXmlFile parsed;
};

// A handful of files per library folder; a process that reads many folders
// (the tests) starts over rather than growing.
constexpr std::size_t kMaxFiles = 64;

std::mutex& CacheMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, Entry>& Cache() {
  static std::map<std::string, Entry> c;
  return c;
}

}  // namespace

TParsedXmlFile ParsedXmlFile(const std::string& path) {
  FileStamp before;
  if (!StampOf(path, before)) {
    TParsedXmlFile none;
    none.result.status = pugi::status_file_not_found;
    return none;
  }
  {
    std::lock_guard g(CacheMutex());
    auto it = Cache().find(path);
    if (it != Cache().end() && it->second.stamp == before) return it->second.parsed;
  }
  auto doc = std::make_shared<pugi::xml_document>();
  TParsedXmlFile out;
  out.result = doc->load_file(path.c_str());
  if (out.result.status == pugi::status_file_not_found || out.result.status == pugi::status_io_error)
    return out;
  out.doc = std::move(doc);
  // A file changed while it was read is answered but not kept, and so is
  // one written in the last second: a rewrite of the same size within the
  // clock's tick would keep its time stamp, so only a file that has been
  // still for longer than that is trusted to be the one parsed.
  FileStamp after;
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const bool settled = static_cast<std::int64_t>(now.tv_sec) - before.sec >= 2;
  if (settled && StampOf(path, after) && after == before) {
    std::lock_guard g(CacheMutex());
    if (Cache().size() >= kMaxFiles && !Cache().count(path)) Cache().clear();
    Cache()[path] = Entry{before, out};
  }
  return out;
}

}  // namespace wyv
