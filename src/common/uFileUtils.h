// Files and folders: confinement of outside paths to their root folder, and
// the delete, read-only, emptiness, size, listing, unpacking and in-use
// helpers of the session context. All through std::filesystem, never a
// shell. Paths given to the helpers are trusted (already confined); paths
// from expressions, requests or stored definitions go through ConfinePath
// first. Stateless; safe on any thread.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/uVlxError.h"

namespace wyv {

// An outside path that would leave its root folder, or is not a path.
class EPathError : public EVlxError {
 public:
  using EVlxError::EVlxError;
};

using TFileTrace = std::function<void(const std::string&)>;

// Whether a written file must survive a power loss: Synced (settings,
// cached structures, number files: the content reaches the disk before the
// rename, and the rename before the call returns) or Scratch (a request's
// own working files, which die with the request anyway).
enum class TFileDurability { Synced, Scratch };

// A file written beside its target under a unique temporary name and renamed
// over the target only by Commit, so a reader sees the old file or the whole
// new one, never a part, and two writers of one target never share a
// temporary. The temporary takes the target's permission bits before its
// first byte (a file an administrator narrowed stays narrow), and its owner
// and group where the process may give them (trace hears of a refusal).
// Without Commit (a failure, an exception) the temporary goes and the target
// stays as it was. Raises EInOutError naming the file when the temporary
// cannot be created, narrowed, written, synced or renamed, or its folder
// synced. One writer per object.
class TAsideFile {
 public:
  explicit TAsideFile(const std::filesystem::path& target,
                      TFileDurability durability = TFileDurability::Synced, const TFileTrace& trace = {});
  ~TAsideFile();
  TAsideFile(const TAsideFile&) = delete;
  TAsideFile& operator=(const TAsideFile&) = delete;

  void Write(std::string_view data);
  void Commit();

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::filesystem::path target_, temp_;
  std::unique_ptr<std::FILE, FileCloser> f_;
  bool synced_ = true;
  bool committed_ = false;
};

// Writes data as the whole content of target through a TAsideFile. Every
// file written for a request goes through here (or TAsideFile for streamed
// content). Raises EInOutError naming the target; the old file stays intact
// and no temporary is left behind.
void WriteFileAside(const std::filesystem::path& target, std::string_view data,
                    TFileDurability durability = TFileDurability::Synced, const TFileTrace& trace = {});

// An exclusive lock on lockFile (made when missing, mode 0600, and left in
// place) for the object's life: threads and processes that lock the same
// file take turns. Lock a file beside the one a rename replaces, never that
// one. Raises EInOutError naming the file when it cannot be opened or locked.
// makeFolder: the lock file's folder is made when it is missing (and only
// then: a lock opened at the first try costs no look at the folder).
class TFileLock {
 public:
  explicit TFileLock(const std::filesystem::path& lockFile, bool makeFolder = false);
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

 private:
  int fd_ = -1;
};

// Creates a new file holding data, never replacing one: when the name is
// taken (a second writer in the same moment), "_1", "_2", ... go before the
// extension. Answers the path written. Raises EInOutError naming the file.
std::filesystem::path WriteNewFile(const std::filesystem::path& wanted, std::string_view data);

// One path component made from a request value (user name, session id,
// view name): [A-Za-z0-9_.-] kept, every other byte written as "%XX".
// Raises EVlxError for an empty value, "." and "..".
std::string SafePathComponent(std::string_view value);

// name below folder, joined as a path joins them: a "/" between the two
// unless folder is empty or ends in one.
std::string FolderFile(std::string_view folder, std::string_view name);

// The path text with "\" turned into "/". Raises EPathError for NUL and
// other control characters, which no file name of ours holds.
std::string PathText(std::string_view path);

// The whole content of a file: every byte, or nullopt when it cannot be
// opened or a read of it fails.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);
// The whole content of the file open at fd, read from where it stands (fd
// stays open); nullopt when a read fails. st, when given, takes the file's
// status as it was before the read.
std::optional<std::string> ReadWholeFd(int fd, struct stat* st = nullptr);

// The absolute path that the outside path names below root. "\" counts as
// a separator. Raises EPathError for an empty path, NUL or control
// characters, an absolute path (also "\\server" and "C:" forms), a ".."
// component, a result whose canonical form (links resolved) is not under
// the canonical root, and a path naming the root itself.
std::filesystem::path ConfinePath(const std::filesystem::path& root, std::string_view outside);

// True when p (made canonical as far as it exists) lies under root or is
// root itself.
bool IsUnderRoot(const std::filesystem::path& root, const std::filesystem::path& p);

// File-mask matching of a name: "*" any run, "?" one character, "[a-c]"
// and "[!a-c]" sets; letters compare without case; "*.*" matches every name.
bool MatchesMask(std::string_view mask, std::string_view name);

// True when the last component of p holds a mask character ("*", "?").
bool HasMask(const std::filesystem::path& p);

// A mask in the last component deletes the matching files in that folder
// and its subfolders (files only); a folder is deleted with its content; a
// file is deleted. Answers false when anything named could not go.
bool DeleteFilesFromFolder(const std::filesystem::path& PathWithPattern);

// Read-only means the owner may not write. A missing file is not read-only.
bool FileIsReadOnly(const std::filesystem::path& FileName);
// Gives the owner write access; true when the file is writable afterwards
// (false for a missing file).
bool RemoveReadOnly(const std::filesystem::path& FileName);
// Deletes a read-only file after clearing the flag; a writable file is left
// alone. Never raises: failures go to trace and log as lines.
void DeleteReadOnlyFile(const std::filesystem::path& ReadOnlyFile, const TFileTrace& trace,
                        const TFileTrace& log);

// True when the folder holds nothing but thumbnail caches ("thumbs.db", any
// case), which it deletes on the way; a missing folder counts as empty.
// Raises EInOutError when the folder cannot be read.
bool IsDirectoryEmpty(const std::filesystem::path& directory);

// Removes the folder when empty, then each empty parent in turn, stopping
// below root (root itself is never removed) and at the first folder that is
// not empty. Ends quietly on any error.
void DeleteDirectories(const std::filesystem::path& DirName, const std::filesystem::path& root);

// Total bytes: a name without extension is a folder (the files directly in
// it); a mask sums the matching files; otherwise the file's size. 0 for
// nothing found.
std::int64_t FileSize(const std::filesystem::path& fileName);

// Names (without folder) of the entries matching the path or mask, oldest
// last-write time first; equal times keep the folder's order.
std::vector<std::string> GetSortedFileList(const std::filesystem::path& fpath);

// True when the file name (without folder) begins with "c__", exactly.
bool CheckIfCompressedFile(const std::filesystem::path& PFileName);

// Unpacks a "c__" file beside itself without its first three characters
// and answers that name; answers PFileName unchanged when it does not exist
// or cannot be unpacked (the reason goes to trace).
std::filesystem::path DeCompressFile(const std::filesystem::path& PFileName, const TFileTrace& trace);

// True when the file exists and some process (this one included) holds it
// open, or it cannot be opened for reading and writing.
bool IsFileInUse(const std::filesystem::path& FileName);

// Deletes the "*.res" and then the "*.cls" files of a folder (not below it).
void DeleteResourceFiles(const std::filesystem::path& folder);

}  // namespace wyv
