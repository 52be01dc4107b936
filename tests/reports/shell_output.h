// The output of a command line of the reader tools (poppler's pdftotext,
// pdfinfo, pdfimages); "<failed>" in front when the command fails.
#pragma once
#include <cstdio>
#include <string>

namespace reportkit {

inline std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (pclose(p) != 0) out = "<failed>" + out;
  return out;
}

}  // namespace reportkit
