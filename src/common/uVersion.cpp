/*
 * Joins the four numeric version macros with dots into one text, built on each call.
 */
#include "common/uVersion.h"

#include "common/uVersionInfo.h"

namespace wyv {
std::string LibraryVersionText() {
  return std::to_string(WYV_VERSION_MAJOR) + "." + std::to_string(WYV_VERSION_MINOR) + "." +
         std::to_string(WYV_VERSION_PATCH) + "." + std::to_string(WYV_VERSION_BUILD);
}
}  // namespace wyv
