/*
 * Normalizes a folder path to forward slashes, then asks the file system whether it is a directory
 * this process can list and enter.
 */
#include "common/uNetDrive.h"

#include <unistd.h>

#include <filesystem>
#include <string>

namespace wyv {

bool IsMountedFolder(std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty() || p.find('\0') != std::string::npos) return false;
  std::error_code ec;
  return std::filesystem::is_directory(p, ec) && ::access(p.c_str(), R_OK | X_OK) == 0;
}

}  // namespace wyv
