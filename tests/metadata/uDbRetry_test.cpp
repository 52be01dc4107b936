// A unit of work run again after a failure a new attempt may cure, and not
// after one it cannot: in the service a lost connection is not tried again
// on the closed session, and the answer carries the failure that ended it.
#include <gtest/gtest.h>

#include <string>

#include "data/dbtestkit.h"
#include "data/uXDS.h"
#include "metadata/uDbRetry.h"

namespace {

class DbRetry : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    auto env = wyvtest::ReadServer(Pg() ? "PG" : "MY");
    if (!env) {
      if (wyvtest::UnderCI()) FAIL() << "server not started";
      GTEST_SKIP() << "server not started; run scripts/test.sh";
    }
    db_ = dbkit::Load(*env, GetParam(), "retry");
    lib_ = dbkit::LibDir(db_, "-retry");
  }
  bool Pg() const { return GetParam() == "pg"; }
  std::string Id(TDBManager& m) {
    auto x = m.GetXDS();
    x->SqlText(Pg() ? "select pg_backend_pid() as id" : "select connection_id() as id");
    x->open();
    return x->fieldbyname("id").value;
  }
  wyvtest::SampleDb db_;
  std::filesystem::path lib_;
};

TEST_P(DbRetry, ALostConnectionInTheServiceAnswersItsOwnFailureAfterOneAttempt) {
  auto m = dbkit::Connect(lib_);
  int attempts = 0;
  std::string first;  // the failure that ended the work
  try {
    wyv::RunRetryingOwnTransaction(*m, "wyvtest", [&] {
      ++attempts;
      const std::string id = Id(*m);
      wyvtest::SampleRows(db_, Pg() ? "select pg_terminate_backend(" + id + ", 10000)" : "kill " + id);
      auto x = m->GetXDS();
      x->SqlText("select count(*) as n from xdsnums");
      try {
        x->open();
      } catch (const std::exception& e) {
        first = e.what();
        throw;
      }
    });
    FAIL() << "the work went on after its connection was lost";
  } catch (const std::exception& e) {
    EXPECT_TRUE(wyv::IsConnectionFailure(e)) << e.what();
    EXPECT_EQ(e.what(), first);
  }
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(attempts, 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, DbRetry, ::testing::Values("pg", "mariadb"));

}  // namespace
