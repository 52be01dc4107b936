// Keyed digests: a random secret kept in a file of its own, and the
// HMAC-SHA-256 of a text under it. Any thread; any number of processes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace wyv {

// The secret kept in file: 32 random bytes, made when the file is missing
// (mode 0600, written whole under a temporary name and linked into place,
// so that processes making it at once all take the first one placed) and
// read as it is otherwise. Raises EInOutError when it can be neither read
// nor made, or holds no secret. A secret once had is remembered for its
// file's path: later calls in the process answer it without the file.
std::string KeptSecret(const std::filesystem::path& file);

// The HMAC-SHA-256 of text under key, as 64 lower-case hex digits.
std::string HmacSha256Hex(std::string_view key, std::string_view text);

}  // namespace wyv
