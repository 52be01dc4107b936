// File writers: a template filled from variables, from form data (grid lines
// once per row) and from SQL rows on the real PostgreSQL, one file and one
// file per row; paths outside the working folder are refused.
#include "business/uMarvoFileWrite.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "common/uFileUtils.h"
#include "testenv.h"
#include "uPgTestDb.h"
#include "uTestStore.h"
#include "testfiles.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p) { return wyvtest::ReadFile(p); }

// The fixture gives each test a template folder and a separate working folder, with callbacks that
// read the fixture's own members instead of a running evaluator.
class FileWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes that run side by side out of each other's
    // folders.
    root_ = fs::path(::testing::TempDir()) / ("h7_fw_" + std::to_string(getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "lib");
    env_.LibraryPath = root_ / "lib";
    // SetUp creates the lib folder but not this one, so the writers meet a working folder that
    // does not exist yet.
    env_.StartPath = root_ / "work" / "sess1";
    env_.IsService = true;
    // The lookup reads vars_ when it is called, so a test may fill the map after SetUp. It also
    // records a type in last_, which LastVarType reports, so that callback describes the latest
    // lookup. An unknown name gives an empty value and an empty type.
    env_.GetVarValue = [this](const std::string& n) {
      auto it = vars_.find(n);
      last_ = it == vars_.end() ? "" : "c";
      return it == vars_.end() ? std::string() : it->second;
    };
    env_.LastVarType = [this] { return last_; };
    env_.Trace = [this](std::string_view s) { trace_ += std::string(s) + "\n"; };
  }
  void TearDown() override { fs::remove_all(root_); }
  void Template(const std::string& name, const std::string& text) {
    // Binary mode keeps the template's line ends as written, so a CRLF in the output comes from
    // the writer. The temporary stream closes at the end of the statement, which puts the text on
    // disk before a writer opens it.
    std::ofstream(root_ / "lib" / name, std::ios::binary) << text;
  }

  fs::path root_;
  wyv::TFileWriteEnv env_;
  std::map<std::string, std::string> vars_;
  std::string last_, trace_;
};

TEST_F(FileWrite, PlaceholderRulesOfOneLine) {
  // The names me, a and b return text that itself holds placeholders, to show that a filled value
  // is not scanned again.
  auto v = [](const std::string& n) -> std::string {
    if (n == "amt") return "10";
    if (n == "cur") return "USD";
    if (n == "me") return "<{me}>";
    if (n == "a") return "{b}";
    if (n == "b") return "{a}!";
    return "";
  };
  // With first set, one placeholder is filled and the rest of the line stays as it is, so {cur}
  // survives in the second case. A brace without its partner is plain text, and an unknown name
  // becomes empty.
  struct Case { const char* line; bool first; const char* want; };
  const std::vector<Case> cases = {
      {"Total: {amt} of {cur}", false, "Total: 10 of USD"},
      {"Total: {amt} of {cur}", true, "Total: 10 of {cur}"},
      {"a } b {amt}", false, "a } b 10"},
      {"x {amt} {open", false, "x 10 {open"},
      {"{nosuch}.", false, "."},
      {"self {me}", false, "self <{me}>"},   // filled once, never looped on
      {"ring {a}", false, "ring {a}!"},
  };
  for (const auto& c : cases) EXPECT_EQ(wyv::FillTemplateLine(c.line, v, c.first), c.want) << c.line;
}

TEST_F(FileWrite, FilewriteAndWritetofileFromVariables) {
  // The template uses bare LF and has no line end after "end", yet both output lines must finish
  // with CRLF.
  Template("inv.txt", "Total: {amt} of {cur}\nend");
  vars_ = {{"amt", "10"}, {"cur", "USD"}};
  wyv::DoFileWrite(env_, "inv.txt", "out.txt");
  EXPECT_EQ(Slurp(env_.StartPath / "out.txt"), "Total: 10 of USD\r\nend\r\n");

  std::string files;
  // Both paths are cut down to their last part, including Windows separators. The template is
  // therefore found in lib as inv.txt and the result lands directly in the working folder. The
  // list of files receives the bare name followed by a comma.
  wyv::WriteToFile(env_, "C:\\somewhere\\inv.txt", "..\\..\\elsewhere\\w.txt", files);
  EXPECT_EQ(Slurp(env_.StartPath / "w.txt"), "Total: 10 of USD\r\nend\r\n");
  EXPECT_EQ(files, "w.txt,");
  EXPECT_NE(trace_.find("Format File Name : inv.txt"), std::string::npos);
}

TEST_F(FileWrite, PathsOutsideTheWorkingFolderAreRefused) {
  Template("inv.txt", "x");
  for (const char* bad : {"../escape.txt", "/tmp/escape.txt", "sub/../../escape.txt"})
    EXPECT_THROW(wyv::DoFileWrite(env_, "inv.txt", bad), wyv::EPathError) << bad;
  // The template name is held to the same rule as the target, here with a harmless target so that
  // the template alone causes the refusal.
  EXPECT_THROW(wyv::DoFileWrite(env_, "../../etc/passwd", "ok.txt"), wyv::EPathError);
  // Seen from work/sess1, the first bad name would have landed in work, so this looks there for a
  // stray file.
  EXPECT_FALSE(fs::exists(root_ / "work" / "escape.txt"));
  std::string out;
  env_.IsService = false;
  wyv::BulkFileWrite(env_, "inv.txt", "../escape", "select 1", nullptr, out, nullptr);
  // BulkFileWrite does not throw here; it hands the failure back as text, and this checks that the
  // text begins with "error".
  EXPECT_EQ(out.rfind("error", 0), 0u);
}


TEST_F(FileWrite, FormDataGridLinesOncePerRow) {
  Template("order.txt", "{title} {nosuch}\n- {item}\nend");
  wyvtest::TestStore sd;
  // The field item is a grid column of frame 2, while title belongs to frame 1. That is what makes
  // the "- {item}" line repeat and the title line appear once.
  sd.fields = {{.FieldName = "item", .DataType = "c", .FrameNo = 2, .AsGrid = true}, {.FieldName = "title", .DataType = "c", .FrameNo = 1}};
  sd.list = {{"title", "c", 1, "Order 7"}, {"item", "c", 1, "nail"}, {"item", "c", 2, "screw"},
             {"item", "c", 3, "bolt"}};
  // Indexed by frame number, this gives frame 1 one row and frame 2 three rows, matching the three
  // item values above.
  sd.frameRows = {0, 1, 3};
  env_.StoreData = &sd;
  wyv::DoFileWrite(env_, "order.txt", "order.out");
  // The blank after "Order 7" is the one that stood before {nosuch}, which is replaced by nothing.
  EXPECT_EQ(Slurp(env_.StartPath / "order.out"), "Order 7 \r\n- nail\r\n- screw\r\n- bolt\r\nend\r\n");
  std::string files;
  wyv::WriteToFile(env_, "order.txt", "order2.out", files);  // no multiplication here
  EXPECT_EQ(Slurp(env_.StartPath / "order2.out"), "Order 7 \r\n- nail\r\nend\r\n");
}

class BulkFileWritePg : public FileWrite {
 protected:
  void SetUp() override {
    // The base SetUp must run first because it builds the folders and env_ that these tests pass
    // to the writer.
    FileWrite::SetUp();
    WYV_REQUIRE_PG(pg);
    db_ = std::make_unique<wyvtest::PgSchema>(pg, "bulk");
    db_->Exec("create table inv (filename varchar(20), amt numeric, cur varchar(3), region varchar(5))");
    db_->Exec("insert into inv values ('a', 10, 'USD', 'n'), ('b', 20, null, 'n'), ('c', 30, 'EUR', 's')");
    // This adapter lets the writer run its SQL in the private schema. It asks bind for the value
    // of reg, and Query ignores that value when the statement has no :reg.
    run_ = [this](const std::string& sql, const wyv::TBindParam& bind) {
      std::map<std::string, std::string> values;
      for (const char* p : {"reg"}) values[p] = bind(p).first;
      auto r = db_->Query(sql, values);
      wyv::TRowSet rs;
      rs.columns = r.columns;
      for (auto& row : r.rows) {
        std::vector<std::optional<std::string>> out;
        // Query leaves null columns out of its row map, so a missing key becomes nullopt here and
        // null stays distinct from an empty string.
        for (const auto& c : r.columns)
          out.push_back(row.count(c) ? std::optional<std::string>(row[c]) : std::nullopt);
        rs.rows.push_back(out);
      }
      return rs;
    };
  }
  std::unique_ptr<wyvtest::PgSchema> db_;
  wyv::TRunRows run_;
};

TEST_F(BulkFileWritePg, OneFileForAllRows) {
  Template("tmpl.csv", "{amt};{cur}\n{cur}");
  vars_ = {{"reg", "n"}};
  std::string out;
  wyv::BulkFileWrite(env_, "tmpl.csv", "sub\\report",
                     "select amt, cur from inv where region = :reg order by filename", run_, out,
                     nullptr);
  EXPECT_EQ(out, (env_.StartPath / "report.csv").string());
  // One placeholder per line is filled from the row, so {cur} stays on the first line and gets its
  // value on the second. Row b has a null currency, which leaves its second line empty. The folder
  // in the target is dropped and the template's extension is added.
  EXPECT_EQ(Slurp(env_.StartPath / "report.csv"), "10;{cur}\r\nUSD\r\n20;{cur}\r\n\r\n");
}

TEST_F(BulkFileWritePg, OneFilePerRowAndErrors) {
  Template("tmpl.csv", "amount {amt}");
  std::string out;
  // With no target name, the filename column names the files. The returned path is that of the
  // last row, which the ordering makes c.
  wyv::BulkFileWrite(env_, "tmpl.csv", "", "select * from inv order by filename", run_, out, nullptr);
  EXPECT_EQ(out, (env_.StartPath / "c.csv").string());
  EXPECT_EQ(Slurp(env_.StartPath / "a.csv"), "amount 10\r\n");
  EXPECT_EQ(Slurp(env_.StartPath / "b.csv"), "amount 20\r\n");

  wyv::BulkFileWrite(env_, "", "", "select 1", run_, out, nullptr);
  // The variable still held the path of c.csv, so this also proves that an earlier result is
  // cleared.
  EXPECT_EQ(out, "");
  EXPECT_NE(trace_.find("source file not found"), std::string::npos);

  std::string logged;
  // There is neither a target name nor a filename column here, so no file can be named. The
  // failure goes both to the result and to the log callback.
  wyv::BulkFileWrite(env_, "tmpl.csv", "", "select amt from inv", run_, out,
                     [&](std::string_view s) { logged = s; });
  EXPECT_EQ(out.rfind("error", 0), 0u);
  EXPECT_NE(logged.find("\\uMarvoEval\\BulkFileWrite - "), std::string::npos);
  // The database error is thrown by Query inside run_ and must come back as error text, even
  // without a log callback.
  wyv::BulkFileWrite(env_, "tmpl.csv", "x", "select * from nosuchtable", run_, out, nullptr);
  EXPECT_EQ(out.rfind("error", 0), 0u);
}

}  // namespace
