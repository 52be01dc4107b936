// The compressed frame: its header, its zlib stream, and the file forms that
// must never leave partial or invented output behind.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testenv.h"
#include "common/uCompress.h"
#include "testfiles.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) { return wyvtest::ReadFile(p); }

// Binary mode keeps the bytes as given, and the stream closes on return, so the content is on disk
// before the code under test opens the file.
void WriteAll(const fs::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary);
  f << s;
}

// The tests on this fixture count the folder's entries, so each one needs a folder that starts
// empty. TearDown removes it with whatever the test left there.
class CompressFileForms : public ::testing::Test {
 protected:
  void SetUp() override { dir = wyvtest::FreshTestFolder("compress"); }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// Repeatable filler: 7 shares no factor with 26, so a run steps through the whole alphabet, and i
// / 13 shifts the pattern every 13 characters, which makes it repeat only after 338. Index 0 gives
// 'a', 1 gives 'h', and 13 gives (91 + 1) % 26 = 14, 'o'.
std::string Text(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return s;
}

}  // namespace

TEST(Compress, HeaderIsTheUncompressedLengthAndTheRestIsAZlibStream) {
  TCompress c;
  std::string plain = Text(1000);
  std::string frame = c.CompressStream(plain);
  ASSERT_GE(frame.size(), 4u);
  // 1000 is 0x3E8, stored lowest byte first. The explicit length 4 keeps the two zero bytes, where
  // a plain C string would end.
  EXPECT_EQ(frame.substr(0, 4), std::string("\xE8\x03\x00\x00", 4));
  // Any zlib reader must accept what follows the header.
  std::string back(1000, '\0');
  // uncompress reads the room in the buffer from len and writes the decoded size back to it; a
  // stream of more than 1000 bytes would not answer Z_OK.
  uLongf len = back.size();
  ASSERT_EQ(::uncompress(reinterpret_cast<Bytef*>(back.data()), &len,
                         reinterpret_cast<const Bytef*>(frame.data() + 4), frame.size() - 4),
            Z_OK);
  EXPECT_EQ(back, plain);
  EXPECT_EQ(c.DecompressStream(frame), plain);
}

TEST(Compress, RoundTripsEmptyBinaryAndLargeData) {
  TCompress c;
  std::string empty = c.CompressStream("");
  EXPECT_EQ(empty.substr(0, 4), std::string(4, '\0'));
  EXPECT_GT(empty.size(), 4u);  // the zlib stream of no data is still there
  EXPECT_EQ(c.DecompressStream(empty), "");

  std::string binary;
  // Each byte value comes four times, zero included, so a step that stopped at a NUL would lose
  // data.
  for (int i = 0; i < 256 * 4; ++i) binary += static_cast<char>(i & 0xFF);
  EXPECT_EQ(c.DecompressStream(c.CompressStream(binary)), binary);

  std::string large = Text(3 * 1024 * 1024 + 17);  // several inflate chunks
  EXPECT_EQ(c.DecompressStream(c.CompressStream(large)), large);
}

TEST(Compress, HeaderDecidesHowMuchIsCopied) {
  TCompress c;
  // Ten letters make the header 0A 00 00 00, so changing byte 0 alone is enough to rewrite the
  // length below.
  std::string frame = c.CompressStream("abcdefghij");
  std::string shorter = frame;
  shorter[0] = 4;  // a surplus beyond the header's length is ignored
  EXPECT_EQ(c.DecompressStream(shorter), "abcd");
  std::string zero = frame;
  zero[0] = 0;  // 0 copies everything the stream yields
  EXPECT_EQ(c.DecompressStream(zero), "abcdefghij");
  std::string longer = frame;
  longer[0] = 11;
  // The message is checked as well as the type, which EXPECT_THROW alone cannot do; FAIL covers a
  // call that returns normally.
  try {
    c.DecompressStream(longer);
    FAIL() << "a stream shorter than its header must raise";
  } catch (const ECompressError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
}

TEST(Compress, DamagedOrShortFramesRaise) {
  TCompress c;
  std::string frame = c.CompressStream(Text(5000));
  std::string corrupt = frame;
  // Bytes 0 to 3 are the length and 4 to 5 the zlib header, so the damage from 10 on hits the
  // compressed data itself. XOR with a value other than zero changes each of the 30 bytes for
  // certain.
  for (std::size_t i = 10; i < 40; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
  EXPECT_THROW(c.DecompressStream(corrupt), ECompressError);
  std::string badHeader = frame;
  // The low four bits of the first zlib byte name the method, and 8 is deflate; 0 names none that
  // zlib reads.
  badHeader[4] = 0x00;  // not a zlib header any more
  EXPECT_THROW(c.DecompressStream(badHeader), ECompressError);
  EXPECT_THROW(c.DecompressStream(frame.substr(0, frame.size() / 2)), ECompressError);
  // Six bytes take away the four of the Adler-32 checksum and the last two of the deflate data.
  // With a length of 0 in the header there is no size to compare, so the missing end of the stream
  // itself must raise.
  std::string truncZero = frame.substr(0, frame.size() - 6);
  truncZero[0] = truncZero[1] = truncZero[2] = truncZero[3] = 0;
  EXPECT_THROW(c.DecompressStream(truncZero), ECompressError);
  // Two bytes cannot hold the header, and the next frame promises 5 bytes but has no stream after
  // it.
  EXPECT_THROW(c.DecompressStream("ab"), ECompressError);
  EXPECT_THROW(c.DecompressStream(std::string("\x05\0\0\0", 4)), ECompressError);
}

TEST(Compress, BothDecodingsAnswerTheStoredBytes) {
  TCompress c;
  // The accented letter takes two UTF-8 bytes and the euro sign three; the flag must not change
  // any of them.
  std::string frame = c.CompressStream("caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(c.DecompressStream(frame, false), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(c.DecompressStream(frame, true), "caf\xC3\xA9 \xE2\x82\xAC");
}

TEST_F(CompressFileForms, FileFormsRoundTrip) {
  TCompress c;
  std::string plain = Text(200000);
  WriteAll(dir / "plain.txt", plain);
  ASSERT_TRUE(c.CompressFile(dir / "plain.txt", dir / "c__plain.txt"));
  std::string frame = ReadAll(dir / "c__plain.txt");
  EXPECT_EQ(c.DecompressStream(frame), plain);
  ASSERT_TRUE(c.DecompressFile(dir / "c__plain.txt", dir / "back.txt"));
  EXPECT_EQ(ReadAll(dir / "back.txt"), plain);
  // Only the two outputs and the input: no temporary files left over.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
}

TEST_F(CompressFileForms, FileFormsFailWithoutPartialOrInventedOutput) {
  TCompress c;
  std::vector<std::string> traced;
  c.OnTrace = [&](const std::string& s) { traced.push_back(s); };

  EXPECT_FALSE(c.CompressFile(dir / "missing.txt", dir / "out.z"));
  EXPECT_FALSE(fs::exists(dir / "out.z"));
  EXPECT_FALSE(c.DecompressFile(dir / "missing.z", dir / "out.txt"));
  EXPECT_FALSE(fs::exists(dir / "out.txt"));

  // A damaged input leaves an existing output exactly as it was.
  std::string frame = c.CompressStream(Text(100000));
  // The header still promises 100000 bytes, so decoding starts on good data and fails only on the
  // way, when some output could already have been written.
  frame.resize(frame.size() / 2);
  WriteAll(dir / "damaged.z", frame);
  WriteAll(dir / "keep.txt", "previous content");
  EXPECT_FALSE(c.DecompressFile(dir / "damaged.z", dir / "keep.txt"));
  EXPECT_EQ(ReadAll(dir / "keep.txt"), "previous content");
  // One trace line for each of the three failed calls; the last one must name the damaged input.
  EXPECT_EQ(traced.size(), 3u);
  EXPECT_NE(traced.back().find("damaged.z"), std::string::npos);
  // Only damaged.z and keep.txt, so a temporary file left by the failed call would show here.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}
