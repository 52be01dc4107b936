// Where the provider writes the file copies of saved definitions: the folder
// "Structures" below the request's working folder, one subfolder per
// project. Names come from captions and may hold anything, so every name is
// checked before it becomes part of a path. Pure path work: any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace wyv {

// True when name can be one file or folder name of its own: not empty, not
// "." or "..", and without "/", "\", ":", NUL or other control characters.
bool IsSafeFileName(std::string_view name);

// StartPath/"Structures"/AppName, or nothing when AppName is not a safe name
// or StartPath is empty.
std::optional<std::filesystem::path> StructureFolder(std::string_view StartPath,
                                                     std::string_view AppName);

// The file fileName in that folder, or nothing when either is not safe.
std::optional<std::filesystem::path> StructureFile(std::string_view StartPath,
                                                   std::string_view AppName,
                                                   std::string_view fileName);

}  // namespace wyv
