// Files and folders: confinement of outside paths and the folder helpers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "testenv.h"
#include "common/uCompress.h"
#include "common/uFileUtils.h"

namespace fs = std::filesystem;
using namespace wyv;

namespace {

// Gives each test a folder of its own to work under. Some tests count the entries of that folder
// or of one below it, so the counts hold only if nothing else is put there.
class FileUtils : public ::testing::Test {
 protected:
  void SetUp() override { root = wyvtest::FreshTestFolder("files"); }
  void TearDown() override {
    std::error_code ec;
    // The owner's rights are put back on the root folder itself, not on what lies below it, so
    // that the removal can list and empty it. The error code overload keeps a failure here from
    // throwing.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root);
  }
  // Creates the missing parent folders and replaces an existing file. The unnamed stream is
  // destroyed at the end of its statement, so the bytes are handed to the file before Write
  // returns.
  void Write(const fs::path& p, const std::string& s = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
  }
  fs::path root;
};

}  // namespace

TEST_F(FileUtils, ConfinePathKeepsOutsidePathsUnderTheirRoot) {
  fs::create_directories(root / "docs");
  // The result is on the canonical root, so the expected path is too; a temporary folder reached
  // through a link would otherwise compare unequal. The file need not exist: a.txt is not created.
  EXPECT_EQ(ConfinePath(root, "docs/a.txt"), fs::weakly_canonical(root) / "docs/a.txt");
  // Backslashes are separators here even on a system where they may be part of a file name.
  EXPECT_EQ(ConfinePath(root, "docs\\sub\\b.txt"), fs::weakly_canonical(root) / "docs/sub/b.txt");
  EXPECT_EQ(ConfinePath(root, "./docs//c.txt"), fs::weakly_canonical(root) / "docs/c.txt");
  // Besides paths that climb out, this holds the empty text, paths that end on the root itself
  // ("." and "docs/.."), absolute paths in both styles, drive letters with and without a slash,
  // control characters, and a climb that mixes both separators.
  const char* refused[] = {"",          "../x",         "docs/../../x", "docs/..",     "/etc/passwd",
                           "\\etc\\x",  "\\\\srv\\share", "C:\\x",      "c:x",         "a\tb",
                           "a\nb",      ".",            "docs/..\\..\\x"};
  for (const char* r : refused) EXPECT_THROW(ConfinePath(root, r), EPathError) << r;
  // The length is given because a string built from the bare literal would stop at the zero byte
  // and be just "a", an acceptable name.
  EXPECT_THROW(ConfinePath(root, std::string("a\0b", 3)), EPathError);
  // A link inside the root that leads out of it is caught on the canonical path.
  fs::create_directory_symlink("/tmp", root / "out");
  EXPECT_THROW(ConfinePath(root, "out/x"), EPathError);
  EXPECT_TRUE(IsUnderRoot(root, root / "docs"));
  EXPECT_FALSE(IsUnderRoot(root / "docs", root));
  // "do" is the beginning of "docs" as text but not as a folder, so the comparison must go by
  // whole path components.
  EXPECT_FALSE(IsUnderRoot(root / "do", root / "docs"));
}

// The whole of a file, whatever its size and bytes; none when it cannot be
// opened or read.
TEST_F(FileUtils, ReadWholeFileAnswersEveryByteOrNone) {
  EXPECT_FALSE(ReadWholeFile(root / "missing.txt"));
  std::string big;
  // The pattern repeats every 251 bytes, which does not line up with the usual block sizes: a lost
  // block of 4096 bytes would shift the rest by 80 values (4096 - 16 * 251) and show up in the
  // comparison. The values 0 to 250 include zero bytes and line ends.
  for (int i = 0; i < 200000; ++i) big += static_cast<char>(i % 251);
  for (const std::string& content : {std::string(), std::string("a\0b", 3), big}) {
    Write(root / "f.bin", content);
    const auto got = ReadWholeFile(root / "f.bin");
    // An empty file must give a present but empty string, which is how callers tell it from an
    // unreadable one. The assertion also guards the dereference on the next line.
    ASSERT_TRUE(got) << content.size();
    EXPECT_EQ(*got, content) << content.size();
  }
  Write(root / "locked.txt", "secret");
  fs::permissions(root / "locked.txt", fs::perms::none);
  // Root reads a file whatever its permission bits, so the refusal can be expected from other
  // users only.
  if (::geteuid() != 0) EXPECT_FALSE(ReadWholeFile(root / "locked.txt"));
  // one that opens but whose reads fail is none, not an empty text
  fs::create_directories(root / "folder");
  // On Linux a folder can be opened for reading; it is the read that fails.
  EXPECT_FALSE(ReadWholeFile(root / "folder"));
  // This opens too, but reading starts at address zero, which is not mapped, so the first read
  // fails.
  EXPECT_FALSE(ReadWholeFile("/proc/self/mem"));
}

TEST(FolderFile, JoinsWithOneSeparator) {
  // An empty folder adds no separator; "/vxapps.xml" would point to the root of the file system.
  EXPECT_EQ(FolderFile("", "vxapps.xml"), "vxapps.xml");
  EXPECT_EQ(FolderFile("/lib", "vxapps.xml"), "/lib/vxapps.xml");
  EXPECT_EQ(FolderFile("/lib/", "vxapps.xml"), "/lib/vxapps.xml");
  EXPECT_EQ(FolderFile("/lib", "MobileLog/"), "/lib/MobileLog/");
}

TEST(FileMask, MatchesLikeTheWindowsShell) {
  // The table fixes these rules: "*.*" also takes names without a dot, letter case is ignored in
  // names and ranges, "?" stands for exactly one character, "!" negates a set, and a bracket that
  // is not closed is plain text. The mask must cover the whole name, so "*a*b" refuses "xxaxxbc"
  // for its last letter.
  struct Case {
    const char *mask, *name;
    bool match;
  } cases[] = {
      {"*.*", "noext", true},     {"*.res", "a.RES", true},   {"*.res", "a.resx", false},
      {"a?c", "abc", true},       {"a?c", "ac", false},       {"[a-c]*", "Bx", true},
      {"[!a-c]*", "bx", false},   {"[!a-c]*", "dx", true},    {"*", "", true},
      {"*a*b", "xxaxxb", true},   {"*a*b", "xxaxxbc", false}, {"[x", "[x", true},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesMask(c.mask, c.name), c.match) << c.mask << " " << c.name;
}

TEST_F(FileUtils, DeleteFilesFromFolderTakesFilesByMaskOrTheWholeFolder) {
  Write(root / "a/1.txt");
  Write(root / "a/2.log");
  Write(root / "a/sub/3.txt");
  // A mask works through the subfolders as well: sub/3.txt goes along with 1.txt, while the folder
  // sub is kept even though it is now empty.
  EXPECT_TRUE(DeleteFilesFromFolder(root / "a/*.txt"));
  EXPECT_FALSE(fs::exists(root / "a/1.txt"));
  EXPECT_FALSE(fs::exists(root / "a/sub/3.txt"));
  EXPECT_TRUE(fs::exists(root / "a/2.log"));
  EXPECT_TRUE(fs::is_directory(root / "a/sub")) << "files only";
  EXPECT_TRUE(DeleteFilesFromFolder(root / "a/*.*"));
  EXPECT_FALSE(fs::exists(root / "a/2.log"));
  // Without a mask the path names the folder itself, which is removed together with the empty sub
  // still in it.
  EXPECT_TRUE(DeleteFilesFromFolder(root / "a"));
  EXPECT_FALSE(fs::exists(root / "a"));
}

TEST_F(FileUtils, ReadOnlyFlag) {
  Write(root / "ro.txt");
  EXPECT_FALSE(FileIsReadOnly(root / "ro.txt"));
  // A missing file is not read-only, and clearing its flag reports false instead of throwing.
  EXPECT_FALSE(FileIsReadOnly(root / "missing.txt"));
  EXPECT_FALSE(RemoveReadOnly(root / "missing.txt"));
  fs::permissions(root / "ro.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // This has no exception for root, unlike the locked file above, so the answer has to come from
  // the mode bits; a trial opening for writing would succeed for root.
  EXPECT_TRUE(FileIsReadOnly(root / "ro.txt"));
  EXPECT_TRUE(RemoveReadOnly(root / "ro.txt"));
  EXPECT_FALSE(FileIsReadOnly(root / "ro.txt"));

  std::vector<std::string> lines;
  // One callback serves both trace parameters, so the list shows the messages of both in the order
  // they were sent.
  TFileTrace trace = [&](const std::string& s) { lines.push_back(s); };
  Write(root / "keep.txt");
  DeleteReadOnlyFile(root / "keep.txt", trace, trace);
  EXPECT_TRUE(fs::exists(root / "keep.txt")) << "a writable file is left alone";
  // Taking away the owner's write bit alone is enough for the file to count as read-only, whatever
  // write bits the process's mask left to the group.
  fs::permissions(root / "keep.txt", fs::perms::owner_write, fs::perm_options::remove);
  DeleteReadOnlyFile(root / "keep.txt", trace, trace);
  EXPECT_FALSE(fs::exists(root / "keep.txt"));
  // The comparison covers both calls: the one on the writable file must have added no line, and
  // these three come from the second.
  EXPECT_EQ(lines, (std::vector<std::string>{"Removing ReadOnly mode from the file", "Deleting the file again",
                                              "File has been deleted successfully."}));
}

TEST_F(FileUtils, EmptyFolderTestDropsThumbnailCaches) {
  fs::create_directories(root / "e");
  EXPECT_TRUE(IsDirectoryEmpty(root / "e"));
  Write(root / "e/Thumbs.db");
  // The question has a side effect: a folder holding just Thumbs.db counts as empty, and the cache
  // file is deleted on the way, as the next line checks.
  EXPECT_TRUE(IsDirectoryEmpty(root / "e"));
  EXPECT_FALSE(fs::exists(root / "e/Thumbs.db"));
  Write(root / "e/x");
  EXPECT_FALSE(IsDirectoryEmpty(root / "e"));
  fs::create_directories(root / "f/sub");
  EXPECT_FALSE(IsDirectoryEmpty(root / "f")) << "a subfolder is content";
  // A folder that does not exist counts as empty, so a true answer does not mean the folder is
  // there.
  EXPECT_TRUE(IsDirectoryEmpty(root / "missing"));
}

TEST_F(FileUtils, DeleteDirectoriesClimbsThroughEmptyParentsButNeverPastTheRoot) {
  fs::create_directories(root / "a/b/c");
  Write(root / "a/other.txt");
  // c is empty and goes, which leaves b empty, so it goes too. The climb ends at a, which still
  // holds other.txt.
  DeleteDirectories(root / "a/b/c", root);
  EXPECT_FALSE(fs::exists(root / "a/b"));
  EXPECT_TRUE(fs::exists(root / "a/other.txt"));
  fs::remove(root / "a/other.txt");
  fs::create_directories(root / "a/b/c");
  // With other.txt gone the climb takes c, b and a. The root is empty by then as well, but it is
  // the limit given in the second argument and stays.
  DeleteDirectories(root / "a/b/c", root);
  EXPECT_FALSE(fs::exists(root / "a"));
  EXPECT_TRUE(fs::is_directory(root)) << "the root stays";
  fs::create_directories(root / "x/y");
  Write(root / "x/y/file");
  // The starting folder must itself be empty; here it holds a file, so nothing is removed.
  DeleteDirectories(root / "x/y", root);
  EXPECT_TRUE(fs::exists(root / "x/y/file"));
}

TEST_F(FileUtils, FileSizeOfFoldersMasksAndFiles) {
  Write(root / "d/a.txt", std::string(100, 'a'));
  Write(root / "d/b.log", std::string(50, 'b'));
  Write(root / "d/sub/c.txt", std::string(1000, 'c'));
  // A folder's size is that of the files directly in it: 100 + 50 = 150, without the 1000 bytes in
  // sub.
  EXPECT_EQ(FileSize(root / "d"), 150);
  EXPECT_EQ(FileSize(root / "d/a.txt"), 100);
  // Masks do not descend here, unlike in DeleteFilesFromFolder: sub/c.txt would match but is not
  // counted.
  EXPECT_EQ(FileSize(root / "d/*.txt"), 100);
  EXPECT_EQ(FileSize(root / "d/missing.txt"), 0);
  // Past 4 GiB: a sparse file costs no disk.
  {
    int fd = ::open((root / "d/big.bin").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Extending a file with ftruncate writes no data. The size is 5368709127 bytes; cut to 32 bits
    // it would read 1073741831. The LL suffix keeps the shift itself from overflowing an int.
    ASSERT_EQ(::ftruncate(fd, (5LL << 30) + 7), 0);
    ::close(fd);
  }
  EXPECT_EQ(FileSize(root / "d/big.bin"), (5LL << 30) + 7);
}

TEST_F(FileUtils, SortedListingIsOldestFirst) {
  auto now = fs::file_time_type::clock::now();
  Write(root / "l/ten.txt");
  Write(root / "l/nine.txt");
  Write(root / "l/eleven.txt");
  Write(root / "l/skip.log");
  // The times are set by hand since files written in quick succession may carry equal ones. Age
  // gives nine, ten, eleven, which is neither the alphabetical order (eleven, nine, ten) nor the
  // order of creation (ten, nine, eleven).
  fs::last_write_time(root / "l/ten.txt", now - std::chrono::hours(2));
  fs::last_write_time(root / "l/nine.txt", now - std::chrono::hours(3));
  fs::last_write_time(root / "l/eleven.txt", now - std::chrono::hours(1));
  EXPECT_EQ(GetSortedFileList(root / "l/*.txt"), (std::vector<std::string>{"nine.txt", "ten.txt", "eleven.txt"}));
  EXPECT_EQ(GetSortedFileList(root / "l/ten.txt"), (std::vector<std::string>{"ten.txt"}));
  EXPECT_TRUE(GetSortedFileList(root / "l/*.none").empty());
}

TEST_F(FileUtils, UnpacksCompressedFilesBesideThemselves) {
  TCompress c;
  Write(root / "p/c__report.fr3", c.CompressStream("<report/>"));
  EXPECT_TRUE(CheckIfCompressedFile(root / "p/c__report.fr3"));
  // An upper-case prefix does not mark a file as compressed, nor does a prefix on the folder
  // instead of the file name.
  EXPECT_FALSE(CheckIfCompressedFile(root / "p/C__report.fr3"));
  EXPECT_FALSE(CheckIfCompressedFile(root / "c__dir/report.fr3"));
  // The answer is the path of the unpacked file, the same name without "c__". The trace callback
  // may be null.
  EXPECT_EQ(DeCompressFile(root / "p/c__report.fr3", nullptr), root / "p/report.fr3");
  std::ifstream in(root / "p/report.fr3");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "<report/>");
  // When nothing can be unpacked the given path comes back unchanged, so a caller detects failure
  // by comparing the two paths.
  EXPECT_EQ(DeCompressFile(root / "p/c__missing.fr3", nullptr), root / "p/c__missing.fr3");
  Write(root / "p/c__broken.fr3", "not a frame");
  std::vector<std::string> lines;
  // Content that cannot be unpacked also returns the given path, leaves no broken.fr3 behind and
  // traces a single line.
  EXPECT_EQ(DeCompressFile(root / "p/c__broken.fr3", [&](const std::string& s) { lines.push_back(s); }),
            root / "p/c__broken.fr3");
  EXPECT_FALSE(fs::exists(root / "p/broken.fr3"));
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(FileUtils, FileInUseWhileAnyoneHoldsItOpen) {
  Write(root / "u.txt");
  EXPECT_FALSE(IsFileInUse(root / "u.txt"));
  EXPECT_FALSE(IsFileInUse(root / "missing.txt"));
  {
    std::ifstream reader(root / "u.txt");
    // The handle that counts belongs to this same process, so the check is not limited to other
    // programs. The inner scopes matter: each closes its stream before the next check.
    EXPECT_TRUE(IsFileInUse(root / "u.txt"));
  }
  {
    std::ofstream writer(root / "u.txt", std::ios::app);
    EXPECT_TRUE(IsFileInUse(root / "u.txt"));
  }
  EXPECT_FALSE(IsFileInUse(root / "u.txt"));
}

TEST_F(FileUtils, ResourceFilesGoAndOthersStay) {
  Write(root / "s/a.res");
  Write(root / "s/b.CLS");
  Write(root / "s/c.xml");
  Write(root / "s/sub/d.res");
  // Extensions are compared without regard to case, so b.CLS goes. Only the folder itself is
  // worked on: sub/d.res stays, where DeleteFilesFromFolder would have descended.
  DeleteResourceFiles(root / "s");
  EXPECT_FALSE(fs::exists(root / "s/a.res"));
  EXPECT_FALSE(fs::exists(root / "s/b.CLS"));
  EXPECT_TRUE(fs::exists(root / "s/c.xml"));
  EXPECT_TRUE(fs::exists(root / "s/sub/d.res"));
}

TEST_F(FileUtils, WriteFileAsideReplacesWholeAndLeavesNoTemporary) {
  const fs::path target = root / "a" / "out.xml";
  fs::create_directories(target.parent_path());
  WriteFileAside(target, "first");
  WriteFileAside(target, "second, longer content");
  EXPECT_EQ(*ReadWholeFile(target), "second, longer content");
  // A writer that fails before Commit leaves the old file and no temporary.
  try {
    // The throw destroys f before the handler runs, and a TAsideFile destroyed without Commit must
    // take its temporary with it. The target is replaced by Commit alone, so the half-written text
    // does not reach it.
    TAsideFile f(target);
    f.Write("half");
    throw std::runtime_error("stop");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(*ReadWholeFile(target), "second, longer content");
  // Counting the entries finds a leftover temporary under whatever name it was given.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
  // A folder that is not there is a failure naming the file, not a silent skip.
  try {
    WriteFileAside(root / "missing" / "x.txt", "x");
    // FAIL ends the test function, and it is reached only when the call above did not throw.
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_NE(std::string(e.what()).find("x.txt"), std::string::npos) << e.what();
  }
}

// A rewrite keeps what an administrator set on the file: its permission
// bits (set on the new file before its first byte), and its owner and group
// where the process may give them.
TEST_F(FileUtils, ARewriteKeepsTheTargetsModeAndOwner) {
  struct Case {
    fs::perms mode;
    TFileDurability durability;
  };
  // These are the modes 0600, 0640 and 0744. Under the common mask 022 a new file would get 0644,
  // so a rewrite that lost the mode would be noticed in each case. Both durabilities are covered,
  // as the mode must not depend on them.
  const Case cases[] = {
      {fs::perms::owner_read | fs::perms::owner_write, TFileDurability::Synced},
      {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, TFileDurability::Scratch},
      {fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read, TFileDurability::Synced},
  };
  const fs::path target = root / "vxprops.xml";
  for (const auto& c : cases) {
    WriteFileAside(target, "<root/>");
    fs::permissions(target, c.mode);
    WriteFileAside(target, "<root><a/></root>", c.durability);
    EXPECT_EQ(fs::status(target).permissions(), c.mode) << static_cast<int>(c.mode);
    EXPECT_EQ(*ReadWholeFile(target), "<root><a/></root>");
    // Removing the target makes the next case start from a newly created file instead of one with
    // the previous mode.
    fs::remove(target);
  }
  // A new file takes the process's default mode.
  WriteFileAside(target, "x");
  EXPECT_TRUE((fs::status(target).permissions() & fs::perms::owner_write) != fs::perms::none);
  // Giving a file to another user needs root, so this part is skipped for other users.
  if (::geteuid() == 0) {
    struct stat st {};
    ASSERT_EQ(::chown(target.c_str(), 4242, 4243), 0);
    std::string traced;
    WriteFileAside(target, "y", TFileDurability::Synced, [&](const std::string& s) { traced += s; });
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4243u);
    // Nothing is traced when owner and group could be carried over.
    EXPECT_EQ(traced, "");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

TEST_F(FileUtils, ConcurrentAsideWritersNeverMixTheirContents) {
  const fs::path target = root / "shared.txt";
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] {
      // Length and letter both identify the writer: number 2 writes 4098 times "c". The file can
      // therefore be checked without knowing who wrote last. The index is captured by value
      // because the loop goes on changing its own.
      const std::string body(4096 + i, static_cast<char>('a' + i));
      for (int n = 0; n < 50; ++n) WriteFileAside(target, body);
    });
  for (auto& t : ts) t.join();
  const std::string s = *ReadWholeFile(target);
  ASSERT_FALSE(s.empty());
  // The first letter tells which length to expect; the next check finds any byte from another
  // writer.
  EXPECT_EQ(s.size(), 4096u + static_cast<unsigned>(s[0] - 'a'));
  EXPECT_EQ(s.find_first_not_of(s[0]), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

TEST_F(FileUtils, WriteNewFileNeverReplacesAFileOfTheSameName) {
  const fs::path wanted = root / "E_20241225.txt";
  EXPECT_EQ(WriteNewFile(wanted, "first"), wanted);
  // A taken name gets a number before its extension, counting up from 1. The path actually used is
  // returned, so callers must go by the answer and not by the name they asked for.
  EXPECT_EQ(WriteNewFile(wanted, "second"), root / "E_20241225_1.txt");
  EXPECT_EQ(WriteNewFile(wanted, ""), root / "E_20241225_2.txt");
  EXPECT_EQ(*ReadWholeFile(wanted), "first");
  EXPECT_EQ(*ReadWholeFile(root / "E_20241225_1.txt"), "second");
  // Writers racing for one name each get a file of their own.
  std::vector<std::thread> ts;
  // The vector has its full size before the threads start and each writes to its own element, so
  // no lock is needed.
  std::vector<fs::path> got(8);
  const fs::path raced = root / "race" / "E_1.txt";
  fs::create_directories(raced.parent_path());
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] { got[i] = WriteNewFile(raced, std::string(100, static_cast<char>('a' + i))); });
  for (auto& t : ts) t.join();
  // Two writers given the same path would show here, as one of them would find the other's letter.
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(*ReadWholeFile(got[i]), std::string(100, static_cast<char>('a' + i))) << got[i];
  EXPECT_EQ(std::distance(fs::directory_iterator(raced.parent_path()), fs::directory_iterator()), 8);
  try {
    // A missing folder must end in an error; taking it for a name already in use would mean trying
    // number after number.
    WriteNewFile(root / "missing" / "E_1.txt", "x");
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_NE(std::string(e.what()).find("E_1.txt"), std::string::npos) << e.what();
  }
}
