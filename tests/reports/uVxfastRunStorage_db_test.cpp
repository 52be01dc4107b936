// Reading stored templates in each of their stored forms.
#include <gtest/gtest.h>

#include "reports_testkit.h"

namespace {

namespace fs = std::filesystem;

class StorageDb : public reportkit::ReportDb {
 protected:
  // Text already in stm stays in front and the template lands after it, so a non-empty argument
  // comes back as a prefix.
  std::string ByName(TVxfastRun& run, const std::string& name, std::string stm = {}) {
    run.ReadFastReport(name, stm);
    return stm;
  }
  // Selects by a condition on caption instead of a bare name, so the callers here pass captions
  // exactly as stored.
  std::string IntoFile(TVxfastRun& run, const std::string& caption) {
    const fs::path s = dir / "s.bin", t = dir / "t.fr3";
    run.ReadFastReport("caption = " + Lit(caption), s.string(), t.string());
    return wyvtest::ReadFile(t);
  }
};

TEST_P(StorageDb, EveryStoredFormReadsBack) {
  const std::string tmpl = reportkit::SourceTemplate();
  StoreTemplate("packed", tmpl);
  StoreTemplate("plain", tmpl, false);
  StoreTemplate("MiXed", tmpl);
  StoreTemplate("notours", "<foo/>");
  // Numbers run against insert order: k = 1 stores p1 as blobno 3, k = 3 stores p3 as blobno 1.
  // Joining in insert order would give p1p2p3 and fail.
  for (int k = 1; k <= 3; ++k)
    Run("insert into vorlixreports(caption, design, blobno) values('split', 'p" +
        std::to_string(k) + "', " + std::to_string(4 - k) + ")");

  TVxfastRun run(r->p.get());
  EXPECT_EQ(ByName(run, "PACKED"), tmpl);
  EXPECT_NE(run.frxReport.FindObject("Page1"), nullptr);  // left loaded
  EXPECT_EQ(IntoFile(run, "packed"), tmpl);

  // Emptied so the message checked below can only come from this read.
  r->trace.clear();
  EXPECT_EQ(ByName(run, "plain"), tmpl);
  EXPECT_TRUE(TraceHas("Error while Loading the report from DB."));
  EXPECT_EQ(IntoFile(run, "plain"), tmpl);

  // Rows numbered 3, 2, 1 join in number order; the file form takes them
  // as they are.
  EXPECT_EQ(ByName(run, "split"), "p3p2p1");
  EXPECT_EQ(IntoFile(run, "split"), "p3p2p1");

  // Stored as MiXed, so the lookup must ignore the case of the stored caption as well as that of
  // the argument.
  EXPECT_EQ(ByName(run, "mixed"), tmpl);
  EXPECT_EQ(ByName(run, "MIXED"), tmpl);
  EXPECT_EQ(ByName(run, "packed", "head:"), "head:" + tmpl);

  // Decompressed but not ours: handed on decompressed, the reason traced.
  r->trace.clear();
  EXPECT_EQ(ByName(run, "notours"), "<foo/>");
  EXPECT_TRUE(TraceHas("template format (foo)"));
  EXPECT_EQ(IntoFile(run, "notours"), "<foo/>");

  try {
    ByName(run, "nosuch");
    // Records the failure without leaving the test, so a read that returns quietly is still
    // reported.
    ADD_FAILURE() << "no row must raise";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Unable to read fast report template from the database.");
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, StorageDb, ::testing::Values("pg", "mariadb"));

}  // namespace
