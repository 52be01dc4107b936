// The answers of the sample's views, byte for byte, over HTTP through
// wyvhost on PostgreSQL and MariaDB: paged and unpaged GetIView, subtotals
// and grand totals, a pivot, getrcell and getcell columns, GetLView with a
// text list, GetReport with its metadata and a subtotal on top, the cache
// copy of an unpaged run and the log rows of one call. Each text is kept in
// tests/fixtures/service/answers/<dialect>/; WYV_RECORD_ANSWERS=1 writes
// them anew from the build under test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/MessageDigest_5.h"
#include "common/uCodedPassword.h"
#include "sampleapp.h"
#include "service/uWyvIViewRestObj.h"
#include "testenv.h"
#include "wyvhostprocess.h"

namespace fs = std::filesystem;

namespace {

const char* kConstant = "246813579024";
const char* kSeed = "seed-4711";

std::string IView(const std::string& name, const std::string& extra, const std::string& session = "SESS-DEMO-1") {
  return R"({"getiview":{"s":")" + session + R"(","vlxapp":"wyvdemo","name":")" + name + "\"" + extra + "}}";
}
std::string LView(const std::string& name, const std::string& extra) {
  return R"({"getlview":{"s":"SESS-DEMO-1","vlxapp":"wyvdemo","name":")" + name + "\"" + extra + "}}";
}
std::string Report(const std::string& user, const std::string& name, const std::string& extra) {
  const std::string token = wyv::MD5Hex(std::string(kSeed) + kConstant + kSeed);
  return R"({"getreport":{"token":")" + token + R"(","seed":")" + kSeed + R"(","userauthkey":")" +
         wyv::EncryptPwd(user) + R"(","project":"wyvdemo","name":")" + name + "\"" + extra + "}}";
}

struct AnswerCase {
  const char* name;  // the fixture's file name
  const char* op;
  std::string body;
};

// In request order: the second page follows the first, whose totals it
// carries over.
std::vector<AnswerCase> Cases() {
  const std::string sales = R"(,"params":{"pmin":"2900","pmax":""})";
  const std::string paged = R"(,"sqlpagination":"true","pagesize":"7","pageno":")";
  return {
      {"iview_unpaged", "GetIView", IView("iv_sales", sales)},
      {"iview_paged_1", "GetIView", IView("iv_sales", sales + paged + "1\"")},
      {"iview_paged_2", "GetIView", IView("iv_sales", sales + paged + "2\"")},
      {"iview_groups", "GetIView", IView("iv_groups", "")},
      {"iview_groups_paged_2", "GetIView", IView("iv_groups", R"(,"sqlpagination":"true","pagesize":"3","pageno":"2")")},
      {"iview_subtotals", "GetIView", IView("res_sales", "", "SESS-ADMIN-1")},
      {"iview_ontop", "GetIView", IView("res_ontop", "", "SESS-ADMIN-1")},
      {"iview_pivot", "GetIView", IView("eng_pivot", "", "SESS-ADMIN-1")},
      {"iview_cells", "GetIView", IView("res_text", "", "SESS-ADMIN-1")},
      {"iview_refused", "GetIView", IView("iv_sales", sales, "SESS-IV-NODEF")},
      {"lview_textlist", "GetLView",
       LView("lv_sale", R"(,"pageno":"1","pagesize":"25","vxfldlist":"docno,amount,customer","vxtxtlist":"Sold to :customer , :city")")},
      {"lview_whole", "GetLView", LView("lv_sale", R"(,"pageno":"1","pagesize":"0","custviewname":"lv_mine")")},
      {"report_sales", "GetReport", Report("demo", "iv_sales", sales)},
      {"report_metadata_ontop", "GetReport", Report("admin", "res_ontop", R"(,"metadata":"true")")},
      {"report_metadata_subtotals", "GetReport", Report("admin", "res_sales", R"(,"metadata":"true")")},
      {"report_pivot", "GetReport", Report("admin", "eng_pivot", R"(,"metadata":"true")")},
      {"report_cells", "GetReport", Report("admin", "res_text", "")},
      {"report_paged", "GetReport", Report("demo", "iv_groups", R"(,"metadata":"true","sqlpagination":"true","pagesize":"4","pageno":"1")")},
  };
}

bool Recording() {
  const char* r = std::getenv("WYV_RECORD_ANSWERS");
  return r && std::string(r) == "1";
}

// Compares Got with the fixture File (or writes it when recording); on a
// difference the message shows where the texts part.
void Matches(const fs::path& file, const std::string& got) {
  if (Recording()) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << got;
    return;
  }
  ASSERT_TRUE(fs::exists(file)) << file << " is missing: record it with WYV_RECORD_ANSWERS=1";
  const std::string want = wyvtest::ReadWholeFile(file);
  if (want == got) return;
  std::size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  const std::size_t from = at > 80 ? at - 80 : 0;
  ADD_FAILURE() << file.filename() << ": " << got.size() << " bytes where " << want.size()
                << " were recorded, first difference at byte " << at << "\n  recorded: "
                << want.substr(from, 200) << "\n  answered: " << got.substr(from, 200);
}

class AnswerBytes : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "pg") {
      WYV_REQUIRE_PG(pg);
      db = wyvtest::LoadSamplePg(pg, "answers");
    } else {
      WYV_REQUIRE_MY(my);
      db = wyvtest::LoadSampleMy(my, "answers");
    }
    lib = wyvtest::FreshTestFolder("answers");
    wyvtest::WriteVxApps(lib, db);
    Settings("");
    fs::copy_file(WYV_SERVICE_LIBRARY, lib / "libWyvIViewRest.so", fs::copy_options::overwrite_existing);
    host = std::make_unique<wyvtest::HostProcess>(std::vector<std::string>{},
                                                  (lib / "libWyvIViewRest.so").string());
    ASSERT_TRUE(host->Running());
  }
  void TearDown() override {
    host.reset();
    std::error_code ec;
    if (!lib.empty()) fs::remove_all(lib, ec);
  }
  // The service settings, read afresh by every call.
  void Settings(const std::string& extra) {
    std::ofstream(lib / "wyvservice.xml")
        << "<wyvservice><publishedapiconstant>" << kConstant << "</publishedapiconstant>" << extra << "</wyvservice>";
  }
  fs::path Fixture(const std::string& file) const {
    return fs::path(WYV_FIXTURES_DIR) / "service" / "answers" / GetParam() / file;
  }
  wyvtest::Reply Post(wyvtest::Client& c, const std::string& op, const std::string& body) {
    return c.Send(wyvtest::http::verb::post, "/datasnap/rest/TWyvIViewREST/" + op, body);
  }

  wyvtest::SampleDb db;
  fs::path lib;
  std::unique_ptr<wyvtest::HostProcess> host;
};

}  // namespace

TEST_P(AnswerBytes, EveryAnswerIsTheRecordedText) {
  wyvtest::Client c(host->Port());
  for (const AnswerCase& k : Cases()) {
    SCOPED_TRACE(k.name);
    wyvtest::Reply rs = Post(c, k.op, k.body);
    EXPECT_EQ(rs.status, 200u);
    EXPECT_EQ(rs.contentType, "application/json");
    Matches(Fixture(std::string(k.name) + ".json"), rs.body);
  }
  // the unpaged run's copy in the session folder
  Post(c, "GetIView", IView("iv_groups", ""));
  Matches(Fixture("cache_iv_groups.xml"), wyvtest::ReadWholeFile(lib / "MobileLog" / "SESS-DEMO-1" / "iv_groups.xml"));
}

// The API log's response row and the call log's answer text of one call
// that asks for its answer to be kept.
TEST_P(AnswerBytes, LogRowsHoldTheRecordedAnswer) {
  const std::string mark = "answers-" + std::to_string(::getpid());
  wyvtest::Client c(host->Port());
  const std::string body = IView("iv_groups", R"(,"saverequest":"true","savereponce":"true","probe":")" + mark + "\"");
  ASSERT_EQ(Post(c, "GetIView", body).status, 200u);
  auto response = wyvtest::SampleRows(db, "select r.response from vxresponse r join vxrequest q on q.requestid = r.requestid "
                                          "where q.requeststring like '%" + mark + "%'");
  ASSERT_EQ(response.size(), 1u);
  Matches(Fixture("log_vxresponse.txt"), response[0][0]);
  auto call = wyvtest::SampleRows(db, "select reponcestring from vxmwslog where requeststring like '%" + mark + "%'");
  ASSERT_EQ(call.size(), 1u);
  Matches(Fixture("log_reponcestring.txt"), call[0][0]);
}

// An answer larger than the setting is refused in the operation's own
// envelope, whether its rows pass it or only the whole answer does (the
// rows stand twice when the view has a grand total); a smaller one of the
// same view still answers.
TEST_P(AnswerBytes, AnswersAboveTheLimitAreRefusedInTheirEnvelope) {
  Settings("<maxanswerbytes>1500</maxanswerbytes>");
  const std::string msg = "The answer is larger than this service sends (more than 1500 bytes); ask for it in pages";
  const std::string refused = R"({"result":[{"error":{"status":"Failed","msg":")" + msg + R"("}}]})";
  struct Case {
    const char* op;
    std::string body, want;
  } cases[] = {
      {"GetIView", IView("iv_sales", R"(,"params":{"pmin":"2900","pmax":""})"), refused},
      {"GetIView", IView("iv_groups", ""), refused},  // 1,797 bytes, its rows in it twice
      {"GetLView", LView("lv_sale", R"(,"pageno":"1","pagesize":"0")"), refused},
      {"GetReport", Report("demo", "iv_sales", R"(,"params":{"pmin":"2900","pmax":""})"),
       R"({"status":"failed","result":")" + msg + "\"}"},
  };
  wyvtest::Client c(host->Port());
  for (const Case& k : cases) {
    wyvtest::Reply rs = Post(c, k.op, k.body);
    EXPECT_EQ(rs.status, 200u);
    EXPECT_EQ(rs.body, k.want) << k.op << " " << k.body;
  }
  wyvtest::Reply small = Post(c, "GetIView", IView("iv_sales", R"(,"params":{"pmin":"2999","pmax":""})"));
  EXPECT_EQ(small.body.find("error"), std::string::npos) << small.body;
  EXPECT_NE(small.body.find(R"("ivid":"3000")"), std::string::npos) << small.body;
}

// A large answer leaves the host in pieces and over several writes: its
// bytes are those of the operation's own text in the wrapper.
TEST_P(AnswerBytes, ALargeAnswerComesWholeOverHttp) {
  const std::string body = IView("iv_sales", R"(,"params":{"pmin":"1","pmax":""})");
  TWyvIViewObj v;
  v.LibraryFolder = lib.string();
  const std::string text = v.GetIView(wyv::JsonNode::Parse(body))->ToString();
  ASSERT_GT(text.size(), 250000u) << text.substr(0, 300);
  wyvtest::Client c(host->Port());
  wyvtest::Reply rs = Post(c, "GetIView", body);
  EXPECT_EQ(rs.status, 200u);
  EXPECT_TRUE(rs.body == "{\"result\":[" + text + "]}") << rs.body.size() << " bytes for " << text.size();
  // and the connection goes on
  EXPECT_EQ(Post(c, "GetIView", IView("iv_sales", R"(,"params":{"pmin":"2999","pmax":""})")).status, 200u);
}

// A log row keeps the masked head of an answer above the setting and the
// answer's whole size.
TEST_P(AnswerBytes, LogRowsKeepTheHeadOfALargeAnswer) {
  Settings("<maxloggedanswerbytes>100</maxloggedanswerbytes>");
  const std::string mark = "answercut-" + std::to_string(::getpid());
  wyvtest::Client c(host->Port());
  wyvtest::Reply rs = Post(c, "GetIView", IView("iv_groups", R"(,"saverequest":"true","savereponce":"true","probe":")" + mark + "\""));
  ASSERT_EQ(rs.status, 200u);
  const std::string answer = rs.body.substr(11, rs.body.size() - 13);  // inside {"result":[ ]}
  const std::string want = answer.substr(0, 100) + " \xE2\x80\xA6 [cut: " + std::to_string(answer.size()) + " bytes in all]";
  auto response = wyvtest::SampleRows(db, "select r.response from vxresponse r join vxrequest q on q.requestid = r.requestid "
                                          "where q.requeststring like '%" + mark + "%'");
  ASSERT_EQ(response.size(), 1u);
  EXPECT_EQ(response[0][0], want);
  auto call = wyvtest::SampleRows(db, "select reponcestring from vxmwslog where requeststring like '%" + mark + "%'");
  ASSERT_EQ(call.size(), 1u);
  EXPECT_EQ(call[0][0], want);
}

INSTANTIATE_TEST_SUITE_P(Engines, AnswerBytes, ::testing::Values("pg", "mariadb"));
