/*
 * Writes, reads, locks, matches, confines and deletes files through std::filesystem and plain
 * POSIX descriptors. A replaced file goes through TAsideFile in the order constructor, Write,
 * Commit, and the rename inside Commit is the moment the target changes. An outside path runs
 * through PathText, a check of its components and then IsUnderRoot, which compares the canonical
 * forms that Normal builds. Deleting, listing and sizing by mask share one matcher, so they agree
 * on what a mask names. Some functions raise on failure while others answer false, zero or an
 * empty result, so a caller must know which kind it uses.
 */
#include "common/uFileUtils.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "common/uCompress.h"
#include "common/uVlxText.h"

namespace fs = std::filesystem;

namespace wyv {

namespace {

// The folder's entry of a renamed file reaches the disk.
void SyncFolder(const fs::path& file) {
  // A bare file name has an empty parent path, which open() would refuse, so the current folder
  // stands in for it.
  const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int err = fd < 0 ? errno : 0;
  if (fd >= 0) {
    if (::fsync(fd) != 0) err = errno;
    ::close(fd);
  }
  // EINVAL: a file system that syncs no folders; nothing more can be done.
  if (err != 0 && err != EINVAL)
    throw EInOutError("Cannot sync the folder of " + file.string() + " : " + std::strerror(err));
}

}  // namespace

TAsideFile::TAsideFile(const fs::path& target, TFileDurability durability, const TFileTrace& trace)
    : target_(target), synced_(durability == TFileDurability::Synced) {
  // Sixteen random hex digits: unique across threads and processes.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  // The tag takes 21 characters (a dot, 16 digits, ".tmp") and a terminating zero, which fits the
  // 24 bytes. Since it is appended to the target's own path, the temporary lies in the same folder
  // and the later rename never crosses file systems.
  char tag[24];
  std::snprintf(tag, sizeof tag, ".%016llx.tmp", static_cast<unsigned long long>(rng()));
  temp_ = target;
  temp_ += tag;
  // The "x" makes fopen fail when the name exists, so a clash of names raises instead of
  // truncating another writer's temporary.
  f_.reset(std::fopen(temp_.c_str(), "wbx"));
  if (!f_)
    throw EInOutError("Cannot create " + temp_.string() + " : " + std::strerror(errno));
  struct stat old {}, made {};
  const int fd = ::fileno(f_.get());
  // Without an old file there is nothing to copy, and the temporary keeps the owner and mode it
  // was created with.
  if (::stat(target.c_str(), &old) != 0 || ::fstat(fd, &made) != 0) return;  // a new file
  if ((old.st_uid != made.st_uid || old.st_gid != made.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Kept now because the second fchown may overwrite errno, and the trace line reports why the
    // first was refused. A refused owner is only traced; the write goes on.
    const int err = errno;
    // The group alone may be ours to give.
    if (old.st_gid != made.st_gid && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    }
    if (trace) trace("The owner of " + target.string() + " is not kept : " + std::strerror(err));
  }
  // After the owner: a change of owner clears the set-id bits.
  if (::fchmod(fd, old.st_mode & 07777) != 0) {
    const int err = errno;
    // A constructor that throws gets no destructor call, so the temporary is closed and removed
    // here by hand.
    f_.reset();
    std::error_code ec;
    fs::remove(temp_, ec);
    throw EInOutError("Cannot set the mode of " + temp_.string() + " : " + std::strerror(err));
  }
}

// Runs after success and failure alike. A failed Commit has already given up the stream but left
// committed_ false, so the temporary is still removed; the error code overload keeps the
// destructor from throwing.
TAsideFile::~TAsideFile() {
  f_.reset();
  if (!committed_) {
    std::error_code ec;
    fs::remove(temp_, ec);
  }
}

// Appends to what earlier calls wrote. The bytes may stay in the stdio buffer, so a full disk can
// show up only in Commit. Empty data is skipped, as its pointer may be null.
void TAsideFile::Write(std::string_view data) {
  if (!f_) throw EInOutError("Cannot write " + target_.string() + " : already committed");
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f_.get()) != data.size())
    throw EInOutError("Cannot write " + temp_.string() + " : " + std::strerror(errno));
}

// Works in a fixed order: flush, sync, close, rename, sync of the folder. The flush must come
// first because fsync sees only what has left the stdio buffer. The object is spent after one
// call, even a failed one, since the stream is gone.
void TAsideFile::Commit() {
  if (!f_) throw EInOutError("Cannot write " + target_.string() + " : already committed");
  bool ok = std::fflush(f_.get()) == 0;
  int err = ok ? 0 : errno;
  // The content is on the disk before the name points at it: a power loss
  // then leaves the old file or the whole new one, never an empty one.
  if (ok && synced_ && ::fsync(::fileno(f_.get())) != 0) {
    ok = false;
    err = errno;
  }
  // The stream is closed even when an earlier step failed, but then the first error is the one
  // reported. release() comes before fclose so that the unique_ptr does not close it a second
  // time.
  if (std::fclose(f_.release()) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) throw EInOutError("Cannot write " + temp_.string() + " : " + std::strerror(err));
  std::error_code ec;
  fs::rename(temp_, target_, ec);
  if (ec) throw EInOutError("Cannot replace " + target_.string() + " : " + ec.message());
  // Set before the folder sync: the temporary name is gone once the rename succeeds, so the
  // destructor has nothing to remove even if SyncFolder raises.
  committed_ = true;
  if (synced_) SyncFolder(target_);
}

void WriteFileAside(const fs::path& target, std::string_view data, TFileDurability durability,
                    const TFileTrace& trace) {
  // An exception from Write or Commit unwinds this object, and its destructor clears the temporary
  // away.
  TAsideFile f(target, durability, trace);
  f.Write(data);
  f.Commit();
}

// Tries up to 1000 names: for "a.txt" these are "a.txt", "a_1.txt" and so on to "a_999.txt". With
// "a.tar.gz" the number goes before the last extension only, giving "a.tar_1.gz".
fs::path WriteNewFile(const fs::path& wanted, std::string_view data) {
  constexpr int kNames = 1000;
  for (int n = 0; n < kNames; ++n) {
    fs::path p = wanted;
    if (n > 0)
      p.replace_filename(wanted.stem().string() + "_" + std::to_string(n) + wanted.extension().string());
    // The exclusive open checks and creates in one step, so two writers cannot both win the same
    // name. Testing for existence first would leave a gap between the two.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(p.c_str(), "wbx"), &std::fclose);
    if (!f) {
      // Only a taken name moves on to the next number; a missing folder or a refused permission
      // would fail for each name, so it raises at once.
      if (errno == EEXIST) continue;
      throw EInOutError("Cannot create " + p.string() + " : " + std::strerror(errno));
    }
    const bool written = data.empty() || std::fwrite(data.data(), 1, data.size(), f.get()) == data.size();
    // fclose is checked because it writes out the buffered rest. If the fwrite failed, release()
    // is not reached and the unique_ptr closes the file.
    if (!written || std::fclose(f.release()) != 0)
      throw EInOutError("Cannot write " + p.string() + " : " + std::strerror(errno));
    return p;
  }
  throw EInOutError("Cannot create " + wanted.string() + " : every name is taken");
}

namespace {

// Matches a bracketed set at mask[0] == '['; advances mi past it.
bool MatchSet(std::string_view mask, std::size_t& mi, char c, bool& ok) {
  // The first "]" ends the set, so "]" cannot be a member. "[]" therefore matches no character,
  // and "[!]" matches any one character.
  std::size_t end = mask.find(']', mi + 1);
  if (end == std::string_view::npos) return false;  // not a set: "[" is literal
  std::string_view set = mask.substr(mi + 1, end - mi - 1);
  bool negate = !set.empty() && set[0] == '!';
  if (negate) set.remove_prefix(1);
  bool in = false;
  char lc = AsciiLowerChar(c);
  for (std::size_t i = 0; i < set.size(); ++i) {
    // A range needs a character on both sides of the dash. In "[a-]" the dash is last and counts
    // as itself.
    if (i + 2 < set.size() && set[i + 1] == '-') {
      in = in || (lc >= AsciiLowerChar(set[i]) && lc <= AsciiLowerChar(set[i + 2]));
      i += 2;
    } else {
      in = in || lc == AsciiLowerChar(set[i]);
    }
  }
  ok = in != negate;
  mi = end + 1;
  return true;
}

// Walks both texts once and remembers only the latest "*". For "*.res" on "a.res.res" the mask
// first runs out after "a.res"; the star then takes one more character at a time until ".res"
// meets the end of the name, and the match succeeds.
bool Match(std::string_view mask, std::string_view name) {
  std::size_t mi = 0, ni = 0, starM = std::string_view::npos, starN = 0;
  while (ni < name.size()) {
    if (mi < mask.size() && mask[mi] == '*') {
      starM = ++mi;
      starN = ni;
      continue;
    }
    if (mi < mask.size()) {
      bool ok = false;
      std::size_t next = mi;
      // A set that is closed but does not hold the character falls through to the star retry
      // below. An unclosed "[" makes MatchSet answer false and is compared as a plain character.
      if (mask[mi] == '[' && MatchSet(mask, next, name[ni], ok)) {
        if (ok) {
          mi = next;
          ++ni;
          continue;
        }
      } else if (mask[mi] == '?' || AsciiLowerChar(mask[mi]) == AsciiLowerChar(name[ni])) {
        ++mi;
        ++ni;
        continue;
      }
    }
    if (starM == std::string_view::npos) return false;
    // Goes back to just after the star and lets it swallow one character more than last time.
    mi = starM;
    ni = ++starN;
  }
  while (mi < mask.size() && mask[mi] == '*') ++mi;
  // The name is used up, so the mask matches only if nothing but stars was left in it.
  return mi == mask.size();
}

// Resolves links in the part of the path that exists and tidies the rest as text. If that fails,
// the answer is the absolute path tidied as text alone, with its links unresolved.
fs::path Normal(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return ec ? fs::absolute(p).lexically_normal() : c;
}

// The entries of a folder matching a mask, in the folder's order.
std::vector<fs::directory_entry> Matching(const fs::path& folder, std::string_view mask) {
  // The list is complete before a caller acts on it, so deleting entries does not disturb a
  // running iteration. A folder that cannot be read gives an empty list, and an error midway gives
  // the entries found so far.
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (MatchesMask(mask, it->path().filename().string())) out.push_back(*it);
  return out;
}

}  // namespace

bool MatchesMask(std::string_view mask, std::string_view name) {
  // Taken literally this mask would demand a dot, and a name such as "README" would not match.
  if (mask == "*.*") return true;
  return Match(mask, name);
}

bool HasMask(const fs::path& p) {
  std::string last = p.filename().string();
  // "[" does not count here, so a path such as "[ab].txt" is treated as the name of one file.
  return last.find_first_of("*?") != std::string::npos;
}

// Compares whole components, not characters: "/srv/ab" is not under "/srv/a", because "ab" and "a"
// differ as components.
bool IsUnderRoot(const fs::path& root, const fs::path& p) {
  fs::path r = Normal(root), c = Normal(p);
  auto ri = r.begin(), ci = c.begin();
  for (; ri != r.end(); ++ri, ++ci) {
    if (ri->empty() && std::next(ri) == r.end()) break;  // trailing separator of the root
    if (ci == c.end() || *ri != *ci) return false;
  }
  return true;
}

std::string FolderFile(std::string_view folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  path.append(name);
  return path;
}

std::string PathText(std::string_view path) {
  std::string text(path);
  for (char& ch : text) {
    // Plain char may be signed; without the cast, bytes of 0x80 and above, as in UTF-8 names,
    // would be negative and count as control characters.
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F) throw EPathError("The path holds a control character: " + std::string(path));
    if (ch == '\\') ch = '/';
  }
  return text;
}

std::optional<std::string> ReadWholeFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out = ReadWholeFd(fd);
  // close() may change errno, so the reason for a failed read is put back for the caller.
  const int err = errno;
  ::close(fd);
  errno = err;
  return out;
}

std::optional<std::string> ReadWholeFd(int fd, struct stat* status) {
  std::string out;
  // Sized from the file, one byte over so that the end shows in one more
  // read; a file that grows meanwhile is read on to its end.
  struct stat st {};
  // This size serves pipes, devices and files whose status cannot be read. For a regular file of
  // 100 bytes the chunk becomes 101: the first read brings 100 and the next brings 0, which ends
  // the loop.
  std::size_t chunk = 64 * 1024;
  const struct stat none {};
  const bool known = ::fstat(fd, &st) == 0;
  if (status) *status = known ? st : none;
  if (known && S_ISREG(st.st_mode) && st.st_size >= 0)
    chunk = static_cast<std::size_t>(st.st_size) + 1;
  // The first read goes straight into the text; what follows (the end,
  // or what the file grew by) through a buffer, so that no room is cleared
  // for bytes that never come.
  out.resize(chunk);
  ssize_t n;
  do n = ::read(fd, out.data(), chunk);
  while (n < 0 && errno == EINTR);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  char buf[16 * 1024];
  while (n > 0) {
    n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      // An interrupted read is not the end of the file; a positive n keeps the loop going for
      // another try.
      n = 1;
      continue;
    }
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
  }
  // A read that fails answers none: never the part read before it.
  if (n < 0) return std::nullopt;
  return out;
}

// Blocks until the lock is free. The lock belongs to this open of the file, so two objects in one
// process exclude each other too, and a thread that locks the same file twice would wait for
// itself.
TFileLock::TFileLock(const fs::path& lockFile, bool makeFolder) {
  fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0 && errno == ENOENT && makeFolder) {
    std::error_code ec;
    // The error code is not looked at: if the folder could not be made, the second open fails and
    // its errno goes into the message.
    fs::create_directories(lockFile.parent_path(), ec);
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  }
  // Starting at -1 sends a failed open into the same error branch as a failed flock.
  int rc = -1;
  if (fd_ >= 0) do rc = ::flock(fd_, LOCK_EX);
    while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    if (fd_ >= 0) ::close(fd_);
    throw EInOutError("Cannot lock " + lockFile.string() + ": " + std::strerror(err));
  }
}

TFileLock::~TFileLock() { ::close(fd_); }  // closing releases the lock

fs::path ConfinePath(const fs::path& root, std::string_view outside) {
  if (outside.empty()) throw EPathError("An empty path was given");
  // Backslashes must be turned before the checks: "\\server\share" then begins with "/" and is
  // refused as absolute.
  std::string text = PathText(outside);
  bool drive = text.size() >= 2 && text[1] == ':' &&
               ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
  if (text[0] == '/' || drive) throw EPathError("An absolute path is not allowed here: " + std::string(outside));
  fs::path rel(text);
  // Refuses ".." wherever it stands, even in "a/../b", which would stay inside the root.
  for (const fs::path& part : rel)
    if (part == "..") throw EPathError("The path leaves its folder: " + std::string(outside));
  fs::path full = Normal(root) / rel.lexically_normal();
  // The check of components sees text only. This one resolves links, so a link below the root that
  // points elsewhere is caught.
  if (!IsUnderRoot(root, full)) throw EPathError("The path leaves its folder: " + std::string(outside));
  // Naming the root itself would let a delete take the whole folder.
  if (Normal(full) == Normal(root)) throw EPathError("The path names its root folder: " + std::string(outside));
  // The answer keeps links of the relative part unresolved; the canonical form served only for the
  // checks.
  return full;
}

bool DeleteFilesFromFolder(const fs::path& PathWithPattern) {
  std::error_code ec;
  if (HasMask(PathWithPattern)) {
    std::string mask = PathWithPattern.filename().string();
    fs::path folder = PathWithPattern.parent_path();
    if (folder.empty()) folder = ".";
    bool all = true;
    // Collected first and deleted afterwards, so the recursive walk never runs over folders that
    // are changing under it.
    std::vector<fs::path> victims;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (!it->is_directory(ec) && MatchesMask(mask, it->path().filename().string())) victims.push_back(it->path());
    // A walk that broke off makes the answer false, but the files found up to then are still
    // deleted.
    all = !ec;
    for (const fs::path& v : victims) {
      std::error_code rc;
      fs::remove(v, rc);
      all = all && !rc;
    }
    return all;
  }
  // symlink_status does not follow links, so a link to a folder is not emptied through; the link
  // itself is removed further down.
  if (fs::is_directory(fs::symlink_status(PathWithPattern, ec))) {
    fs::remove_all(PathWithPattern, ec);
    return !ec;
  }
  // Nothing under that name counts as success. A dangling link does exist in this sense and is
  // removed.
  if (!fs::exists(fs::symlink_status(PathWithPattern, ec))) return true;
  fs::remove(PathWithPattern, ec);
  return !ec;
}

// Looks at the owner's write bit of the file a link leads to, not at what this process may do. A
// status that cannot be read also answers false.
bool FileIsReadOnly(const fs::path& FileName) {
  std::error_code ec;
  fs::file_status st = fs::status(FileName, ec);
  if (ec || !fs::exists(st)) return false;
  return (st.permissions() & fs::perms::owner_write) == fs::perms::none;
}

bool RemoveReadOnly(const fs::path& FileName) {
  std::error_code ec;
  if (!fs::exists(FileName, ec)) return false;
  if (FileIsReadOnly(FileName)) fs::permissions(FileName, fs::perms::owner_write, fs::perm_options::add, ec);
  // The mode is read again, so a change that was refused shows as false without looking at the
  // error code.
  return !FileIsReadOnly(FileName);
}

void DeleteReadOnlyFile(const fs::path& ReadOnlyFile, const TFileTrace& trace, const TFileTrace& log) {
  auto say = [&](const std::string& s) {
    if (trace) trace(s);
  };
  try {
    if (!FileIsReadOnly(ReadOnlyFile)) return;
    say("Removing ReadOnly mode from the file");
    // These overloads throw, which brings a failure of either step to the handler below.
    fs::permissions(ReadOnlyFile, fs::perms::owner_write, fs::perm_options::add);
    say("Deleting the file again");
    fs::remove(ReadOnlyFile);
    say("File has been deleted successfully.");
  } catch (const std::exception& e) {
    say("Error while deleting file " + ReadOnlyFile.string());
    say(std::string("Error : ") + e.what());
    if (log) {
      try {
        log(std::string("uGeneralFunction\\DeleteReadOnlyFile - Error : ") + e.what());
      } catch (const std::exception&) {
      }
    }
  }
}

bool IsDirectoryEmpty(const fs::path& directory) {
  std::error_code ec;
  if (!fs::exists(directory, ec)) return true;
  fs::directory_iterator it(directory, ec), end;
  if (ec) throw EInOutError("Cannot read folder " + directory.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) throw EInOutError("Cannot read folder " + directory.string() + ": " + ec.message());
    if (LowerCase(it->path().filename().string()) == "thumbs.db") {
      // A cache file that cannot be deleted still does not count as content.
      std::error_code rc;
      fs::remove(it->path(), rc);
      continue;
    }
    return false;
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // is found here. Without this check a folder read in part could pass as empty.
  if (ec) throw EInOutError("Cannot read folder " + directory.string() + ": " + ec.message());
  return true;
}

void DeleteDirectories(const fs::path& DirName, const fs::path& root) {
  try {
    fs::path dir = Normal(DirName);
    fs::path top = Normal(root);
    // With root "/data" and "/data/a/b" given, "b" goes first, then "a" if it is now empty, and
    // the climb stops at "/data". Both paths are canonical, so different spellings of the root
    // compare equal.
    while (!dir.empty() && dir != top && IsUnderRoot(top, dir)) {
      if (!fs::is_directory(dir) || !IsDirectoryEmpty(dir)) return;
      fs::remove(dir);
      dir = dir.parent_path();
    }
  } catch (const std::exception&) {
    // The climb ends quietly wherever it meets a problem.
  }
}

std::int64_t FileSize(const fs::path& fileName) {
  std::error_code ec;
  std::int64_t total = 0;
  // Counts regular files only, links followed; a file whose size cannot be read adds nothing.
  auto add = [&](const fs::directory_entry& e) {
    std::error_code sc;
    if (e.is_regular_file(sc)) {
      auto n = e.file_size(sc);
      if (!sc) total += static_cast<std::int64_t>(n);
    }
  };
  if (HasMask(fileName)) {
    fs::path folder = fileName.parent_path().empty() ? fs::path(".") : fileName.parent_path();
    for (const auto& e : Matching(folder, fileName.filename().string())) add(e);
  } else if (!fileName.filename().has_extension()) {
    // The name alone decides this case: if it turns out to be a file without an extension, the
    // folder cannot be opened and the sum stays 0.
    for (fs::directory_iterator it(fileName, ec), end; !ec && it != end; it.increment(ec)) add(*it);
  } else {
    add(fs::directory_entry(fileName, ec));
  }
  return total;
}

std::vector<std::string> GetSortedFileList(const fs::path& fpath) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  if (HasMask(fpath)) {
    entries = Matching(fpath.parent_path().empty() ? fs::path(".") : fpath.parent_path(), fpath.filename().string());
  } else if (fs::exists(fs::symlink_status(fpath, ec))) {
    entries.emplace_back(fpath, ec);
  }
  std::vector<std::pair<fs::file_time_type, std::string>> timed;
  for (const auto& e : entries) {
    // Times are read once, before the sort, so the comparison stays consistent while files change.
    // An unreadable time becomes the smallest value and sorts first.
    std::error_code tc;
    timed.emplace_back(e.last_write_time(tc), e.path().filename().string());
  }
  std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  names.reserve(timed.size());
  for (auto& t : timed) names.push_back(std::move(t.second));
  return names;
}

bool CheckIfCompressedFile(const fs::path& PFileName) {
  return PFileName.filename().string().rfind("c__", 0) == 0;
}

fs::path DeCompressFile(const fs::path& PFileName, const TFileTrace& trace) {
  std::error_code ec;
  if (!fs::exists(PFileName, ec)) return PFileName;
  std::string name = PFileName.filename().string();
  if (name.size() <= 3) {
    if (trace) trace("DeCompressFile: no file name after the prefix in " + PFileName.string());
    return PFileName;
  }
  // Cuts three characters without checking that they are "c__", which CheckIfCompressedFile tests.
  // "c__a.txt" unpacks to "a.txt".
  fs::path target = PFileName.parent_path() / name.substr(3);
  TCompress c;
  c.OnTrace = trace;
  return c.DecompressFile(PFileName, target) ? target : PFileName;
}

bool IsFileInUse(const fs::path& FileName) {
  std::error_code ec;
  if (!fs::exists(FileName, ec)) return false;
  // O_NONBLOCK keeps the open from waiting on a lease another process holds; it fails instead and
  // counts as in use.
  int fd = ::open(FileName.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return true;
  bool inUse = false;
  // A write lease is refused while any other descriptor has the file open;
  // where leases are not allowed, fall back to advisory locks.
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
  } else if (errno == EAGAIN || errno == EBUSY) {
    inUse = true;
  }
  // Finds files that another open holds by flock, TFileLock's among them. A lock won by this probe
  // ends with the close below.
  if (!inUse && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) inUse = true;
  ::close(fd);
  return inUse;
}

void DeleteResourceFiles(const fs::path& folder) {
  for (const char* mask : {"*.res", "*.cls"})
    for (const auto& e : Matching(folder, mask)) {
      std::error_code ec;
      // The folder test is needed because fs::remove would also delete an empty folder named like
      // "x.res". Errors are dropped so that one stuck file does not stop the rest.
      if (!e.is_directory(ec)) fs::remove(e.path(), ec);
    }
}

// "%" is itself written as "%25", so two different values never give the same name: "a/b" becomes
// "a%2Fb", while "a%2Fb" becomes "a%252Fb".
std::string SafePathComponent(std::string_view value) {
  if (value.empty() || value == "." || value == "..")
    throw EVlxError("Invalid name for a folder: '" + std::string(value) + "'");
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : value) {
    // Unsigned, because a negative char would index outside the hex table. For "/" (0x2F) the two
    // halves are 2 and 15, which give "2F".
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '.' || c == '-') {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace wyv
