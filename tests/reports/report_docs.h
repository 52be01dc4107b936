// The complete template of docs/report-templates.md, so that the document,
// the sample application and the code cannot drift apart.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testfiles.h"

namespace reportkit {

inline std::string DocTemplate() {
  std::string doc = wyvtest::ReadFile(std::filesystem::path(WYV_DOCS_DIR) / "report-templates.md");
  std::size_t b = doc.find("```xml\n");
  std::size_t e = doc.find("```", b + 7);
  EXPECT_NE(b, std::string::npos);
  return doc.substr(b + 7, e - b - 7);
}

}  // namespace reportkit
