// A client session that runs nothing and records what it is sent: the
// statements for MS SQL, Oracle and Access, which no test server runs, are
// checked as text through it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "data/uDbBackend.h"

namespace dbkit {

struct Sent {
  std::string sql;
  std::vector<wyv::BoundValue> params;
};

class RecordingSession : public wyv::DbSession {
 public:
  explicit RecordingSession(std::vector<Sent>* log, wyv::Placeholder p = wyv::Placeholder::Question)
      : log_(log), p_(p) {}
  wyv::Placeholder PlaceholderStyle() const override { return p_; }
  long long Exec(const std::string& sql, const std::vector<wyv::BoundValue>& params) override {
    if (tx) wyv::RefuseTransactionEnding(sql, refuseDdlOn);
    log_->push_back({sql, params});
    if (failExecs > 0) {
      --failExecs;
      throw wyv::DbError(failText, failState, failCode);
    }
    return 1;
  }
  std::unique_ptr<wyv::RowSource> Query(const std::string& sql,
                                        const std::vector<wyv::BoundValue>& params, bool) override {
    if (tx) wyv::RefuseTransactionEnding(sql, refuseDdlOn);
    log_->push_back({sql, params});
    if (failQueries > 0) {
      --failQueries;
      throw wyv::DbError(failText, failState, failCode);
    }
    if (answer) {
      wyv::RowSet rs = answer(sql);
      return std::make_unique<wyv::MaterialRows>(std::move(rs));
    }
    wyv::RowSet rs;
    rs.SetColumns({{"n", wyv::ColType::Integer, 4}});
    for (int i = 0; i < rows; ++i) rs.AddValue(std::to_string(i + 1), false);
    return std::make_unique<wyv::MaterialRows>(std::move(rs));
  }
  // A call with output parameters answers "out1", "out2", ... unless
  // callOutputs holds the values.
  std::vector<std::string> Call(const std::string& sql, const std::vector<wyv::BoundValue>& params,
                                std::size_t nout) override {
    log_->push_back({sql, params});
    calledOutputs = nout;
    if (!callOutputs.empty()) return callOutputs;
    std::vector<std::string> v;
    for (std::size_t i = 0; i < nout; ++i) v.push_back("out" + std::to_string(i + 1));
    return v;
  }
  long long ExecLarge(const std::string& sql, std::string_view data, bool) override {
    log_->push_back({sql, {wyv::BoundValue{std::string(data)}}});
    return 1;
  }
  void Begin() override {
    if (failBegin) throw wyv::DbError("server closed the connection unexpectedly");
    tx = true;
  }
  void Commit() override { tx = false; }
  void Rollback() override { tx = false; }
  bool InTransaction() const override { return tx; }
  bool IsOpen() const override { return true; }
  void Close() override {}
  std::string ServerVersion() override { return "test"; }
  const char* Kind() const override { return "odbc"; }
  // As the ODBC session of an Oracle connection: "oracle" refuses, before
  // recording them, the statements that would end the open transaction.
  std::string refuseDdlOn;
  int rows = 0;  // rows every query answers
  bool tx = false;
  bool failBegin = false;
  int failQueries = 0;  // the next queries that fail with failText
  int failExecs = 0;    // the next statements without rows that fail so
  std::string failText = "communication link failure";
  std::string failState;  // SQLSTATE and native code of those failures
  int failCode = 0;
  std::vector<std::string> callOutputs;
  std::size_t calledOutputs = 0;  // output parameters of the last call
  // When set, the rows of each query (by its text) in place of "n" 1..rows.
  std::function<wyv::RowSet(const std::string&)> answer;

 private:
  std::vector<Sent>* log_;
  wyv::Placeholder p_;
};

}  // namespace dbkit
