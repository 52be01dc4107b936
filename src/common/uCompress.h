// The compressed frame of stored definitions, report templates and "c__"
// files: the uncompressed length as 4 bytes little-endian, then one zlib
// stream (RFC 1950, default level) of the whole data.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/uVlxError.h"

// Raised by the stream forms: "Stream read error" when the data ends before
// the length the frame announces, or the zlib reason for a damaged stream.
class ECompressError : public EVlxError {
 public:
  using EVlxError::EVlxError;
};

// Holds no data between calls: create one, call it, drop it. One object per
// thread, since OnTrace need not be thread-safe.
class TCompress {
 public:
  // Receives one line for every failure of the file forms; may stay empty.
  std::function<void(const std::string&)> OnTrace;

  // Writes the frame of inFile to OutFile. Never raises: answers false (and
  // traces the reason) when inFile is missing or anything fails. OutFile is
  // replaced only as a whole (written aside, then renamed), so a failure
  // leaves no partial output and an existing OutFile untouched.
  bool CompressFile(const std::filesystem::path& inFile, const std::filesystem::path& OutFile);

  // Writes the data held by the frame in inFile to OutFile; the same
  // contract as CompressFile. A missing or damaged inFile leaves OutFile as
  // it was (no empty file is made for it).
  bool DecompressFile(const std::filesystem::path& inFile, const std::filesystem::path& OutFile);

  // The frame of all of inFile. Raises ECompressError for data of 4 GiB or
  // more, whose length the frame cannot hold.
  std::string CompressStream(std::string_view inFile);

  // The data held by the frame at the start of inFile: exactly the length
  // the header names (0 means all that the zlib stream yields); a surplus is
  // ignored. Text is UTF-8 throughout, so utfdecode
  // does not change the answer. Raises ECompressError for a short frame, a short or damaged
  // stream.
  std::string DecompressStream(std::string_view inFile, bool utfdecode = true);
};
