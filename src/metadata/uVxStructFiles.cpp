/*
 * Builds the paths of structure files from names supplied by the caller, checking each name as
 * text before joining it and without touching the disk. StructureFile goes through
 * StructureFolder, so both names are checked. A refused name gives an empty optional, which
 * callers must test before use.
 */
#include "metadata/uVxStructFiles.h"

namespace wyv {

bool IsSafeFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // ".." anywhere is refused too: some hosts fold trailing dots away.
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    // Where char is signed, bytes above 0x7f would be negative and fail the control-character
    // test; the cast lets UTF-8 names pass.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

std::optional<std::filesystem::path> StructureFolder(std::string_view StartPath,
                                                     std::string_view AppName) {
  if (StartPath.empty() || !IsSafeFileName(AppName)) return std::nullopt;
  return std::filesystem::path(StartPath) / "Structures" / std::filesystem::path(AppName);
}

std::optional<std::filesystem::path> StructureFile(std::string_view StartPath,
                                                   std::string_view AppName,
                                                   std::string_view fileName) {
  if (!IsSafeFileName(fileName)) return std::nullopt;
  auto folder = StructureFolder(StartPath, AppName);
  if (!folder) return std::nullopt;
  return *folder / std::filesystem::path(fileName);
}

}  // namespace wyv
