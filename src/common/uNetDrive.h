// Network folders. Mapping a share to a drive letter with stored
// credentials has no counterpart on this system: a share must be mounted
// by the host beforehand, and the service only checks that it is there.
#pragma once
#include <string_view>

namespace wyv {

// True when the path (Windows "\" separators and one trailing separator
// allowed) is an existing folder this process may read. Never raises.
bool IsMountedFolder(std::string_view path);

}  // namespace wyv
