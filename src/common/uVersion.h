// The library's own version text, from the record CMake generates.
#pragma once
#include <string>

namespace wyv {
// "major.minor.patch.build". Thread-safe.
std::string LibraryVersionText();
}  // namespace wyv
