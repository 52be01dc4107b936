// The output of a command line of the reader tools (poppler's pdftotext,
// pdfinfo, pdfimages; python3 with openpyxl and docx; xmllint, unrtf,
// tidy); "<failed>" in front when the command fails.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "testenv.h"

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

// True when the command line succeeds (a reader is installed).
inline bool Has(const std::string& cmd) { return Shell(cmd + " >/dev/null").rfind("<failed>", 0) != 0; }

}  // namespace reportkit

// Skips the test when a reader is missing; fails it under CI, where
// scripts/deps.sh installs every reader of the build.
#define WYV_REQUIRE_READER(cmd)                                           \
  do {                                                                    \
    if (!::reportkit::Has(cmd)) {                                         \
      if (::wyvtest::UnderCI()) FAIL() << "reader missing: " << (cmd);    \
      GTEST_SKIP() << "reader missing: " << (cmd);                        \
    }                                                                     \
  } while (0)
