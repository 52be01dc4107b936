// The shared parse of the configuration files: one parse while the file
// stays as it was, a fresh one as soon as its time, size or identity
// changes, and a file just written is never taken for the one parsed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/uFileUtils.h"
#include "common/uXmlFileCache.h"
#include "testenv.h"

namespace fs = std::filesystem;

namespace {

class XmlFileCache : public ::testing::Test {
 protected:
  void SetUp() override { root = wyvtest::FreshTestFolder("xmlcache"); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Writes text in place and dates the file back by age.
  void Put(const std::string& text, std::chrono::seconds age) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    fs::last_write_time(file, fs::file_time_type::clock::now() - age);
  }
  static std::string Value(const wyv::TParsedXmlFile& p) {
    return p.doc ? p.doc->document_element().child("v").text().get() : "<none>";
  }
  fs::path root;
  std::string file;
};

TEST_F(XmlFileCache, ParsesOnceWhileTheFileStaysAndAgainWhenItChanges) {
  file = (root / "wyvservice.xml").string();
  auto missing = wyv::ParsedXmlFile(file);
  EXPECT_FALSE(missing.doc);
  EXPECT_EQ(missing.result.status, pugi::status_file_not_found);

  Put("<s><v>one</v></s>", std::chrono::seconds(60));
  auto a = wyv::ParsedXmlFile(file), b = wyv::ParsedXmlFile(file);
  EXPECT_EQ(Value(a), "one");
  EXPECT_EQ(a.doc.get(), b.doc.get());  // one parse, shared

  // the same size in place, with its new time: read again
  Put("<s><v>two</v></s>", std::chrono::seconds(30));
  EXPECT_EQ(Value(wyv::ParsedXmlFile(file)), "two");
  // another file renamed over it, even of the same size and time
  const fs::path other = root / "other.xml";
  std::ofstream(other, std::ios::binary) << "<s><v>333</v></s>";
  fs::last_write_time(other, fs::last_write_time(file));
  fs::rename(other, file);
  EXPECT_EQ(Value(wyv::ParsedXmlFile(file)), "333");

  // a file written just now is parsed on every call, so a rewrite within
  // the clock's tick is still seen
  Put("<s><v>new</v></s>", std::chrono::seconds(0));
  auto n1 = wyv::ParsedXmlFile(file);
  Put("<s><v>now</v></s>", std::chrono::seconds(0));
  auto n2 = wyv::ParsedXmlFile(file);
  EXPECT_EQ(Value(n1), "new");
  EXPECT_EQ(Value(n2), "now");
  EXPECT_NE(n1.doc.get(), n2.doc.get());

  Put("<s><v>broken</s>", std::chrono::seconds(60));
  auto bad = wyv::ParsedXmlFile(file);
  ASSERT_TRUE(bad.doc);
  EXPECT_FALSE(bad.result);
  fs::remove(file);
  EXPECT_FALSE(wyv::ParsedXmlFile(file).doc);
}

// A rewrite in place that sets the old modification time back, as "cp -p",
// "touch -r" or a restore do, keeps the size and that time: its change time
// tells it apart, and waiting for the next clock tick shows it moved.
TEST_F(XmlFileCache, ARewriteThatKeepsTheModificationTimeIsSeen) {
  file = (root / "vxapps.xml").string();
  Put("<s><v>old</v></s>", std::chrono::seconds(60));
  EXPECT_EQ(Value(wyv::ParsedXmlFile(file)), "old");
  const auto kept = fs::last_write_time(file);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  struct stat now {};
  do {  // a change time of its own, whatever the file system's tick
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "<s><v>NEW</v></s>";
    fs::last_write_time(file, kept);
    ASSERT_EQ(::stat(file.c_str(), &now), 0);
  } while (now.st_ctim.tv_sec == before.st_ctim.tv_sec && now.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
  ASSERT_EQ(now.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  ASSERT_EQ(now.st_size, before.st_size);
  EXPECT_EQ(Value(wyv::ParsedXmlFile(file)), "NEW");
}

// Readers on many threads while a writer replaces the file: each reader
// gets one whole version, never a mix or a failed parse.
TEST_F(XmlFileCache, ReadersOnManyThreadsSeeWholeVersions) {
  file = (root / "vxapps.xml").string();
  wyv::WriteFileAside(file, "<s><v>0</v></s>");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop) {
        auto p = wyv::ParsedXmlFile(file);
        const std::string v = Value(p);
        if (!p.result || v.empty() || v.find_first_not_of("0123456789") != std::string::npos) ++bad;
      }
    });
  for (int i = 1; i <= 300; ++i)
    wyv::WriteFileAside(file, "<s><v>" + std::to_string(i) + "</v></s>");
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(Value(wyv::ParsedXmlFile(file)), "300");
}

}  // namespace
