/*
 * Compresses files and strings into a frame of four length bytes followed by a zlib stream, and
 * reads that frame back. Deflater and Inflater keep the zlib state between calls and pass their
 * output on in chunks to a sink, so the file and string methods can share them. A Deflater is fed
 * until a call marked as the last; an Inflater is fed until it is done or the input ends, and then
 * Finish judges the result. The file methods answer false on failure, while the string methods
 * raise.
 */
#include "common/uCompress.h"

#include "common/uFileUtils.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>


namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::uint64_t kMaxFramed = 0xFFFFFFFFull;

void PutHeader(std::string& out, std::uint32_t n) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
}

// Reads four bytes without checking, so the caller must have them. The step through unsigned char
// keeps a byte from 0x80 up from spreading its sign: E8 03 00 00 reads as 1000.
std::uint32_t GetHeader(std::string_view in) {
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return n;
}

std::string ZlibReason(const z_stream& z, int rc) {
  // msg may be null; zError then has a general text for the code.
  if (z.msg) return z.msg;
  return zError(rc);
}

// Feeds chunks to deflate; `sink` receives the compressed bytes.
class Deflater {
 public:
  Deflater() {
    if (deflateInit(&z_, Z_DEFAULT_COMPRESSION) != Z_OK) throw ECompressError("Compression could not start");
  }
  ~Deflater() { deflateEnd(&z_); }
  // A copy would share zlib's internal state and end it twice.
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // The outer loop runs at least once, so empty data with last set still closes the stream;
  // CompressFile relies on that.
  template <class Sink>
  void Feed(std::string_view data, bool last, Sink&& sink) {
    std::array<unsigned char, kChunk> buf;
    do {
      // zlib counts in 32 bits; larger inputs go in slices.
      std::size_t slice = std::min<std::size_t>(data.size(), 1u << 30);
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      z_.avail_in = static_cast<uInt>(slice);
      // Finishing is asked for with the slice that holds the rest of the data: 3 GiB go in as
      // three slices, and the third one finishes.
      bool finish = last && slice == data.size();
      int rc;
      // Goes round while the buffer comes back full, as more output may be waiting, and when
      // finishing until zlib reports the end of the stream.
      do {
        z_.next_out = buf.data();
        z_.avail_out = buf.size();
        // Z_BUF_ERROR is let through: it means that no progress was possible, as when the round
        // before filled the buffer exactly and left nothing over.
        rc = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR) throw ECompressError(ZlibReason(z_, rc));
        sink(std::string_view(reinterpret_cast<char*>(buf.data()), buf.size() - z_.avail_out));
      } while (z_.avail_out == 0 || (finish && rc != Z_STREAM_END));
      data.remove_prefix(slice);
    } while (!data.empty());
  }

 private:
  z_stream z_{};
};

// Inflates the stream after a header announcing `expected` bytes (0: all).
class Inflater {
 public:
  explicit Inflater(std::uint32_t expected) : expected_(expected) {
    if (inflateInit(&z_) != Z_OK) throw ECompressError("Decompression could not start");
  }
  ~Inflater() { inflateEnd(&z_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool Done() const { return done_; }

  // Consumes `data`; the sink receives plain bytes, never beyond `expected`.
  template <class Sink>
  void Feed(std::string_view data, Sink&& sink) {
    std::array<unsigned char, kChunk> buf;
    while (!done_ && !data.empty()) {
      std::size_t slice = std::min<std::size_t>(data.size(), 1u << 30);
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      z_.avail_in = static_cast<uInt>(slice);
      do {
        z_.next_out = buf.data();
        z_.avail_out = buf.size();
        int rc = inflate(&z_, Z_NO_FLUSH);
        if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR)
          throw ECompressError("Invalid compressed data: " + ZlibReason(z_, rc));
        std::size_t got = buf.size() - z_.avail_out;
        // With 10 bytes announced and 6 already passed on, a round yielding 9 is cut to 4. The cut
        // keeps produced_ from exceeding expected_, so the subtraction cannot wrap.
        if (expected_ != 0) got = std::min<std::uint64_t>(got, expected_ - produced_);
        produced_ += got;
        sink(std::string_view(reinterpret_cast<char*>(buf.data()), got));
        if (rc == Z_STREAM_END) ended_ = true;
        if (ended_ || (expected_ != 0 && produced_ == expected_)) done_ = true;
        // zlib cannot go on without more input; the state is kept for the next Feed.
        if (rc == Z_BUF_ERROR) break;
      } while (!done_ && (z_.avail_in > 0 || z_.avail_out == 0));
      data.remove_prefix(slice - z_.avail_in);
      if (z_.avail_in != 0 && !done_) break;
    }
  }

  // Raises unless the stream ended or yielded all the header announced.
  void Finish() const {
    // With a count announced, an early end of the stream is not enough: that many bytes must have
    // come. With 0, which is also the header of an empty plain text, the stream must have reached
    // its end.
    if (expected_ != 0 ? produced_ < expected_ : !ended_) throw ECompressError("Stream read error");
  }

 private:
  z_stream z_{};
  std::uint32_t expected_;
  std::uint64_t produced_ = 0;
  bool done_ = false;
  bool ended_ = false;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;


File OpenForReading(const fs::path& p) {
  File f(std::fopen(p.c_str(), "rb"));
  if (!f) throw std::system_error(errno, std::generic_category(), "cannot open " + p.string());
  return f;
}

// Reads the next chunk; empty at the end of the file.
std::string_view ReadChunk(std::FILE* f, std::array<char, kChunk>& buf, const fs::path& p) {
  // The returned view points into buf, so it holds until the next read.
  std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
  if (n == 0 && std::ferror(f)) throw std::system_error(EIO, std::generic_category(), "cannot read " + p.string());
  return {buf.data(), n};
}

}  // namespace

bool TCompress::CompressFile(const fs::path& inFile, const fs::path& OutFile) {
  try {
    if (!fs::is_regular_file(inFile)) throw std::runtime_error("file not found: " + inFile.string());
    std::uint64_t size = fs::file_size(inFile);
    if (size > kMaxFramed) throw ECompressError("Data of 4 GiB or more cannot be framed");
    File in = OpenForReading(inFile);
    wyv::TAsideFile out(OutFile);
    std::string header;
    PutHeader(header, static_cast<std::uint32_t>(size));
    out.Write(header);
    Deflater d;
    std::array<char, kChunk> buf;
    auto sink = [&](std::string_view s) { out.Write(s); };
    for (;;) {
      std::string_view chunk = ReadChunk(in.get(), buf, inFile);
      // The empty chunk at the end of the file doubles as the closing call; an empty file gets
      // there at once.
      d.Feed(chunk, chunk.empty(), sink);
      if (chunk.empty()) break;
    }
    // Comes after the stream is closed, so an exception on the way skips it.
    out.Commit();
    return true;
  } catch (const std::exception& e) {
    if (OnTrace) OnTrace("CompressFile failed for " + inFile.string() + " : " + e.what());
    return false;
  }
}

bool TCompress::DecompressFile(const fs::path& inFile, const fs::path& OutFile) {
  try {
    File in = OpenForReading(inFile);
    char head[4];
    if (std::fread(head, 1, 4, in.get()) != 4) throw ECompressError("Stream read error");
    std::array<char, kChunk> buf;
    // The first read comes before out is constructed, so an input that is too short or cannot be
    // read fails before any output is begun.
    std::string_view chunk = ReadChunk(in.get(), buf, inFile);
    wyv::TAsideFile out(OutFile);
    Inflater inf(GetHeader(std::string_view(head, 4)));
    auto sink = [&](std::string_view s) { out.Write(s); };
    while (!inf.Done() && !chunk.empty()) {
      inf.Feed(chunk, sink);
      chunk = ReadChunk(in.get(), buf, inFile);
    }
    inf.Finish();
    out.Commit();
    return true;
  } catch (const std::exception& e) {
    if (OnTrace) OnTrace("DecompressFile failed for " + inFile.string() + " : " + e.what());
    return false;
  }
}

std::string TCompress::CompressStream(std::string_view inFile) {
  if (inFile.size() > kMaxFramed) throw ECompressError("Data of 4 GiB or more cannot be framed");
  std::string out;
  out.reserve(64 + inFile.size() / 2);
  PutHeader(out, static_cast<std::uint32_t>(inFile.size()));
  Deflater d;
  d.Feed(inFile, true, [&](std::string_view s) { out.append(s); });
  return out;
}

// For an input of 100 bytes the first reservation is at most 16 times 100 + 1024 = 2624 bytes,
// whatever length the header announces; out grows further as bytes arrive.
std::string TCompress::DecompressStream(std::string_view inFile, bool utfdecode) {
  if (inFile.size() < 4) throw ECompressError("Stream read error");
  std::uint32_t expected = GetHeader(inFile);
  std::string out;
  // The header comes from stored data: never trust it for a huge reservation.
  out.reserve(std::min<std::uint64_t>(expected, 16 * inFile.size() + 1024));
  Inflater inf(expected);
  inf.Feed(inFile.substr(4), [&](std::string_view s) { out.append(s); });
  inf.Finish();
  (void)utfdecode;  // text is UTF-8 throughout: both forms answer the bytes
  return out;
}
