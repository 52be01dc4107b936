// The exports of prepared pages to files. Each filter writes the whole file
// aside and renames it into place, so a failed export leaves no part file.
#pragma once
#include <filesystem>
#include <string>

#include "reports/uVxReport.h"

namespace wyv {

// PDF through libharu: a page per prepared page at its paper size, texts
// in the DejaVu faces (embedded, so every character prints), frame lines,
// PNG and JPEG pictures.
class TVxPdfExport {
 public:
  std::string FontDir;       // "reportfontdir"; empty: the package's folder
  bool EmbeddedFonts = false;  // fonts are always embedded; kept as set
  bool Compressed = true;
  std::string UserPassword;  // opens the file; the owner password is random
  // Changes nothing in this service; kept for the callers that set them.
  int Quality = 95;
  bool PrintOptimized = false, Background = false;
  // One line per picture left out (neither PNG nor JPEG).
  std::function<void(const std::string&)> OnTrace;

  void Export(const TVxReport& r, const std::filesystem::path& file);
};

}  // namespace wyv
