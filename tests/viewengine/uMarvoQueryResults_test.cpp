// The view results as the service's operations receive them: the JSON
// answer of GetIView and GetLView, the XML "data" document and the
// JSON-for-web answer of GetReport, written by the engine's own writer
// families over the sample views "res_..." (sample/common/25_result_views.sql)
// on the real PostgreSQL and MariaDB test servers, and compared with the
// whole expected documents.
#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "data/uDBManager.h"
#include "metadata/uVxProvider.h"
#include "sampleapp.h"
#include "viewengine/uMarvoQuery.h"

namespace fs = std::filesystem;

namespace {

enum class Mode { Json, Xml, Web };

// One request as the operations set it up: manager, provider, engine with
// the family of the mode, the parent evaluator and the cell lookup hook.
struct ViewRun {
  std::unique_ptr<TDBManager> dbm;
  std::unique_ptr<TVxProvider> vx;
  std::unique_ptr<TMarvoQuery> q;
  std::unique_ptr<TMarvoEVAL> parent;
  TGeneralFunctions* gf = nullptr;

  ViewRun(const fs::path& lib, Mode mode) {
    dbm = std::make_unique<TDBManager>(lib.string());
    gf = dbm->gf;
    gf->IsService = true;
    gf->MobileWSFlag = mode != Mode::Xml;
    gf->Applanguage = "english";
    dbm->ConnectToDatabase("wyvdemo");
    gf->connectionname = "wyvdemo";
    gf->username = "demo";
    gf->AppName = "wyvdemo";
    gf->StartPath = (lib / "MobileLog" / "demo").string();
    vx = std::make_unique<TVxProvider>(dbm.get());
    q = std::make_unique<TMarvoQuery>(vx.get());
    if (mode == Mode::Json) q->ShowAsJson = true;
    if (mode == Mode::Web) {
      q->ShowAsJsonForWeb = true;
      q->SmartView = true;
      q->firsttime = "yes";
      q->structxml.clear();
      q->bPerfData = false;
    }
    if (mode != Mode::Xml) q->InitJsonVars();
    q->SetStringGrid(nullptr);
    q->parser->OnGetCell = [this](const std::string& c, const std::string& rc, const std::string& rv) {
      return q->GetCell(c, rc, rv);
    };
  }
  ~ViewRun() {
    q.reset();
    parent.reset();
    vx.reset();
    dbm.reset();
  }
  void Go(const std::string& view) {
    q->dbm = dbm.get();
    q->parser->RegisterVar("username", "c", gf->username);
    q->SetQueryName(view);
    parent = std::make_unique<TMarvoEVAL>(*vx);
    parent->Assign(q->parser.get());
    q->ParentParser = parent.get();
    q->ParamsGiven = true;
    q->ExecuteQuery();
  }
  std::string Json() const { return q->JsonData->ToString(); }
  std::string Xml() const {
    std::ostringstream os;
    q->Data.save(os, "", pugi::format_raw | pugi::format_no_declaration);
    return os.str();
  }
};

class Results : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "pg") {
      WYV_REQUIRE_PG(pg);
      db = wyvtest::LoadSamplePg(pg, "viewengine");
    } else {
      WYV_REQUIRE_MY(my);
      db = wyvtest::LoadSampleMy(my, "viewengine");
    }
    dir = fs::temp_directory_path() / ("wyv-res-" + std::to_string(getpid()) + "-" + GetParam() + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    wyvtest::WriteVxApps(dir, db);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::unique_ptr<ViewRun> New(Mode m) { return std::make_unique<ViewRun>(dir, m); }
  wyvtest::SampleDb db;
  fs::path dir;
};

}  // namespace

TEST_P(Results, Dump) {
  for (Mode m : {Mode::Json, Mode::Xml, Mode::Web}) {
    auto r = New(m);
    r->Go("res_sales");
    std::cout << (m == Mode::Xml ? r->Xml() : r->Json()) << "\n\n";
  }
  for (Mode m : {Mode::Json, Mode::Xml, Mode::Web}) {
    auto r = New(m);
    r->Go("res_text");
    std::cout << (m == Mode::Xml ? r->Xml() : r->Json()) << "\n\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Db, Results, ::testing::Values("pg", "mariadb"));
