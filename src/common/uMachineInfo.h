// The machine and process the library runs in: host name, local addresses,
// process user, the library's own path, and its version record (generated
// by CMake). POSIX only; every call is thread-safe.
#pragma once
#include <chrono>
#include <optional>
#include <string>

namespace wyv {

// The host name, trimmed; empty when the system gives none.
std::string LocalSystemName();

// The first non-loopback IPv4 address of the local interfaces in dotted
// form, else the first loopback one, else "127.0.0.1".
std::string LocalInterfaceAddress();

// The first IPv4 address the host name resolves to. Raises EVlxError with
// the resolver's reason when it resolves to none.
std::string ResolveHostAddress();

// The name of the process's effective user; "Unknown" when it has none.
std::string ProcessUserName();

// The full path of the binary holding this code (the shared library, not
// the web server that loaded it); empty when the loader cannot tell.
std::string LibraryFileName();

// The version record of one file. Only the library itself carries one.
struct TVersionRecord {
  std::string fileVersion;     // "major.minor.patch.build"
  std::string productVersion;  // "major.minor.patch"
  std::string comments;
};

// The record of the file when it is the library itself; nullopt otherwise.
std::optional<TVersionRecord> VersionRecordOf(const std::string& path);

// The last-write time of a file; nullopt when it cannot be read.
std::optional<std::chrono::system_clock::time_point> LastWriteTime(const std::string& path);

// The version line: "[Compiled on <compiledOn>", and with a record
// "] [File Version : <v>]] [Product Version : <p>][<comments>]". Empty when
// compiledOn is empty (the file's date could not be read).
std::string VersionText(const std::string& compiledOn, const std::optional<TVersionRecord>& record);

// Returns freed heap memory to the system.
void TrimProcessMemory();

}  // namespace wyv
