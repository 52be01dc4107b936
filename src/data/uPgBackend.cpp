// PostgreSQL through libpq: parameter arrays for the login, $n placeholders
// with text values, single-row mode for streamed results.
#include <libpq-fe.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

#include "data/uDbBackend.h"
#include "data/uSessionPool.h"

namespace wyv {
namespace {

std::string PrimaryMessage(const PGresult* r, PGconn* c) {
  const char* m = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  std::string msg;
  if (m && *m) {
    const char* sev = PQresultErrorField(r, PG_DIAG_SEVERITY);
    msg = std::string(sev ? sev : "ERROR") + ":  " + m;
  } else {
    msg = c ? PQerrorMessage(c) : "PostgreSQL error";
    std::size_t nl = msg.find('\n');
    if (nl != std::string::npos) msg.erase(nl);
  }
  return msg;
}

// The values of a statement as libpq takes them: C strings. libpq reads a
// text parameter up to its first NUL whatever length is given, so a value
// holding one is refused rather than cut short; bytes are sent with their
// length, by statements that run without rows.
// AppendTextParams puts them after what vals holds already; nothing is
// added when a value is refused.
void AppendTextParams(const std::vector<BoundValue>& params, std::vector<const char*>& vals) {
  for (const BoundValue& p : params)
    if (!p.isnull && !p.isbinary && p.text.find('\0') != std::string::npos)
      throw DbError("The value holds a NUL character");
  for (const BoundValue& p : params) vals.push_back(p.isnull ? nullptr : p.isbinary ? p.text.data() : p.text.c_str());
}

std::vector<const char*> TextParams(const std::vector<BoundValue>& params) {
  std::vector<const char*> vals;
  vals.reserve(params.size());
  AppendTextParams(params, vals);
  return vals;
}

[[noreturn]] void Raise(const PGresult* r, PGconn* c) {
  std::string state;
  if (r) {
    const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    if (s) state = s;
  }
  // A lost connection answers no result to read the state from.
  if (state.empty() && c && PQstatus(c) == CONNECTION_BAD) state = "08006";
  throw DbError(PrimaryMessage(r, c), state);
}

// The session's prepared statements, counted and digested as OwnDigest
// does on the client; texts are taken as UTF-8 whatever the server's
// encoding is.
constexpr const char* kStatementCheck =
    "SELECT count(*), encode(sha256(coalesce(string_agg(convert_to("
    "octet_length(convert_to(name, 'UTF8')) || ':' || name || CASE WHEN from_sql THEN 's' ELSE 'p' END || "
    "octet_length(convert_to(statement, 'UTF8')) || ':' || statement, 'UTF8'), ''::bytea "
    "ORDER BY convert_to(name, 'UTF8')), ''::bytea)), 'hex') FROM pg_prepared_statements";

std::string Sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr)) return "-";
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

class PgSession;
class PgStreamRows;

// The begin of a transaction with the question for its id (begin=true), or
// the question for a transaction's state given as $1 ("committed",
// "aborted", "in progress", null when too old); plain "begin" and "" on a
// server too old to answer.
std::string TransactionIdQuery(PGconn* c, bool begin) {
  const int v = PQserverVersion(c);
  if (v >= 130000) return begin ? "begin; select pg_current_xact_id()::text" : "select pg_xact_status($1::xid8)";
  if (v >= 100000) return begin ? "begin; select txid_current()::text" : "select txid_status($1::bigint)";
  return begin ? "begin" : "";
}

enum class Outcome { Committed, Aborted, Unknown };

// What became of the transaction xid whose commit went out on the lost
// connection, asked on a connection of its own with the same login. While
// the lost session's server process still holds it, that process is ended
// first (waiting for it, on servers that can), so that the answer is final.
Outcome OutcomeOfLostCommit(PGconn* lost, int pid, const std::string& xid) {
  if (xid.empty()) return Outcome::Unknown;
  std::vector<std::string> keys, vals;
  if (PQconninfoOption* opts = PQconninfo(lost)) {
    for (PQconninfoOption* o = opts; o->keyword; ++o) {
      if (!o->val || !*o->val) continue;
      keys.emplace_back(o->keyword);
      vals.emplace_back(o->val);
    }
    PQconninfoFree(opts);
  }
  std::vector<const char*> k, v;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    k.push_back(keys[i].c_str());
    v.push_back(vals[i].c_str());
  }
  k.push_back(nullptr);
  v.push_back(nullptr);
  StatementRecorder::Note("<connect>");
  std::unique_ptr<PGconn, void (*)(PGconn*)> c(PQconnectdbParams(k.data(), v.data(), 0), PQfinish);
  if (!c || PQstatus(c.get()) != CONNECTION_OK) return Outcome::Unknown;
  const std::string status = TransactionIdQuery(c.get(), false);
  if (status.empty()) return Outcome::Unknown;
  auto ask = [&]() -> std::string {
    const char* p[] = {xid.c_str()};
    StatementRecorder::Note(status);
    ResultPtr r(PQexecParams(c.get(), status.c_str(), 1, nullptr, p, nullptr, nullptr, 0));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1 || PQgetisnull(r.get(), 0, 0))
      return {};
    return PQgetvalue(r.get(), 0, 0);
  };
  std::string state = ask();
  if (state == "in progress" && pid != 0 && PQserverVersion(c.get()) >= 140000) {
    // Only the process that still holds this very transaction.
    const std::string process = std::to_string(pid);
    const char* p[] = {process.c_str(), xid.c_str()};
    const char* end =
        "select pg_terminate_backend(pid, 10000) from pg_stat_activity where pid = $1::int "
        "and backend_xid::text::bigint = $2::bigint % 4294967296";
    StatementRecorder::Note(end);
    ResultPtr r(PQexecParams(c.get(), end, 2, nullptr, p, nullptr, nullptr, 0));
    state = ask();
  }
  if (state == "committed") return Outcome::Committed;
  if (state == "aborted") return Outcome::Aborted;
  return Outcome::Unknown;
}

std::vector<ColumnInfo> ColumnsOf(const PGresult* r) {
  std::vector<ColumnInfo> cols;
  int n = PQnfields(r);
  cols.reserve(n);
  for (int i = 0; i < n; ++i) {
    ColumnInfo ci;
    ci.name = PQfname(r, i);
    ci.type = PgColType(PQftype(r, i));
    int mod = PQfmod(r, i);
    ci.size = mod > 4 ? mod - 4 : PQfsize(r, i);
    cols.push_back(std::move(ci));
  }
  return cols;
}

// Rows of one complete PGresult.
class PgResultRows : public RowSource {
 public:
  explicit PgResultRows(ResultPtr r) : r_(std::move(r)), rows_(PQntuples(r_.get())) {
    cols_ = ColumnsOf(r_.get());
    blobs_ = std::any_of(cols_.begin(), cols_.end(), [](const ColumnInfo& c) { return c.type == ColType::Blob; });
    Decode();
  }
  bool Eof() const override { return row_ >= rows_; }
  bool Next() override {
    if (row_ < rows_) ++row_;
    Decode();
    return row_ < rows_;
  }
  std::string_view Value(int col) const override {
    if (row_ >= rows_) return {};
    if (cols_[col].type == ColType::Blob) return bytea_[col];
    return std::string_view(PQgetvalue(r_.get(), row_, col),
                            static_cast<std::size_t>(PQgetlength(r_.get(), row_, col)));
  }
  bool IsNull(int col) const override {
    return row_ >= rows_ || PQgetisnull(r_.get(), row_, col);
  }

 private:
  // bytea arrives in the hex text form; rows hand out its bytes.
  void Decode() {
    if (!blobs_ || row_ >= rows_) return;
    for (std::size_t c = 0; c < cols_.size(); ++c) {
      if (cols_[c].type != ColType::Blob) continue;
      if (bytea_.size() < cols_.size()) bytea_.resize(cols_.size());
      bytea_[c].clear();
      if (PQgetisnull(r_.get(), row_, static_cast<int>(c))) continue;
      std::size_t len = 0;
      unsigned char* b = PQunescapeBytea(
          reinterpret_cast<const unsigned char*>(PQgetvalue(r_.get(), row_, static_cast<int>(c))), &len);
      if (b) {
        bytea_[c].assign(reinterpret_cast<char*>(b), len);
        PQfreemem(b);
      }
    }
  }
  ResultPtr r_;
  int rows_;
  int row_ = 0;
  bool blobs_ = false;  // a column is bytea
  std::vector<std::string> bytea_;
};

class PgSession : public DbSession {
 public:
  explicit PgSession(PGconn* c) : c_(c) {}
  ~PgSession() override { Close(); }

  Placeholder PlaceholderStyle() const override { return Placeholder::Dollar; }
  const char* Kind() const override { return "postgre"; }

  long long Exec(const std::string& sql, const std::vector<BoundValue>& params) override {
    ResultPtr r = Run(sql, params, nullptr, false);
    ++writes_;
    const char* n = PQcmdTuples(r.get());
    return n && *n ? std::atoll(n) : -1;
  }

  long long ExecLarge(const std::string& sql, std::string_view data, bool isblob) override {
    const char* v = data.data();
    int len = static_cast<int>(data.size());
    int fmt = isblob ? 1 : 0;
    std::string text;
    if (!isblob) {
      text.assign(data);  // text parameters must be NUL-terminated
      v = text.c_str();
    }
    Oid type = isblob ? 17 : 0;
    Settle();
    StatementRecorder::Note(sql);
    ResultPtr r(PQexecParams(c_, sql.c_str(), 1, &type, &v, &len, &fmt, 0));
    ++writes_;
    Check(r.get());
    const char* n = PQcmdTuples(r.get());
    return n && *n ? std::atoll(n) : -1;
  }

  std::unique_ptr<RowSource> Query(const std::string& sql, const std::vector<BoundValue>& params,
                                   bool stream) override;
  std::unique_ptr<RowSource> QueryPrepared(const std::string& sql, const std::vector<BoundValue>& params,
                                           bool stream) override;
  void Prefetch(std::string sql, std::vector<BoundValue> params, bool prepared) override {
    if (!c_ || Bytes(params) || FindAhead(sql, params, prepared) != ahead_.end()) return;
    Queue(std::move(sql), std::move(params), prepared);
  }
  long long ExecPrepared(const std::string& sql, const std::vector<BoundValue>& params) override {
    // A write waiting to go takes this one along, in the same round trip.
    if (WriteWaits())
      if (const std::uint64_t t = WriteAhead(sql, params, true)) {
        ahead_.back().changes = true;
        return TakeWrite(t);
      }
    const std::string* name = Bytes(params) ? nullptr : PreparedName(sql, params.size());
    if (!name) return Exec(sql, params);
    ++writes_;
    ResultPtr r = RunPrepared(sql, *name, params);
    const char* n = PQcmdTuples(r.get());
    return n && *n ? std::atoll(n) : -1;
  }

  std::uint64_t WriteAhead(const std::string& sql, const std::vector<BoundValue>& params, bool prepared) override {
    if (!c_ || stream_ || tx_ || Bytes(params) || PQtransactionStatus(c_) != PQTRANS_IDLE) return 0;
    Queue(sql, params, prepared);
    ahead_.back().ticket = ++ticketNo_;
    return ticketNo_;
  }
  long long TakeWrite(std::uint64_t ticket) override;

  void Begin() override {
    // The transaction's id comes back in the begin's own round trip: it is
    // what tells, should the commit's answer be lost, what became of it.
    xid_.clear();
    ResultPtr r = Run(TransactionIdQuery(c_, true), {}, nullptr, false);
    if (PQresultStatus(r.get()) == PGRES_TUPLES_OK && PQntuples(r.get()) == 1) xid_ = PQgetvalue(r.get(), 0, 0);
    tx_ = true;
  }
  void Commit() override {
    tx_ = false;
    const std::string xid = std::exchange(xid_, std::string());
    const int pid = c_ ? PQbackendPID(c_) : 0;  // 0 once the connection is gone
    ResultPtr r;
    try {
      r = Run("commit", {}, nullptr, false);
    } catch (const DbError& e) {
      if (!c_ || PQstatus(c_) == CONNECTION_OK) throw;  // the server answered
      switch (OutcomeOfLostCommit(c_, pid, xid)) {
        case Outcome::Committed:
          return;
        case Outcome::Aborted:
          throw;
        case Outcome::Unknown:
          break;
      }
      RaiseCommitFailure(e);
    }
    // An aborted transaction is "committed" by rolling it back.
    const char* tag = PQcmdStatus(r.get());
    if (tag && std::strcmp(tag, "ROLLBACK") == 0) throw DbError(kTransactionEnded);
  }
  void Rollback() override {
    tx_ = false;
    xid_.clear();
    Exec("rollback", {});
  }
  bool InTransaction() const override {
    if (!c_) return false;
    auto s = PQtransactionStatus(c_);
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || (s == PQTRANS_ACTIVE && tx_);
  }
  bool TransactionLost() const override {
    if (!tx_) return false;
    if (!c_ || PQstatus(c_) != CONNECTION_OK) return true;
    auto s = PQtransactionStatus(c_);
    return s == PQTRANS_INERROR || s == PQTRANS_UNKNOWN;
  }
  bool IsOpen() const override { return c_ && PQstatus(c_) == CONNECTION_OK; }
  void Close() override;
  bool PrepareForReuse() override {
    FinishReset();
    return c_ && !stream_ && PQstatus(c_) == CONNECTION_OK && PQtransactionStatus(c_) == PQTRANS_IDLE;
  }
  bool ResetState() override {
    FinishReset();
    tx_ = false;
    xid_.clear();
    resetAhead_ = false;
    if (!c_ || stream_) return false;
    ahead_.clear();
    // Done already, as the last of the session's last round trip.
    if (resetDone_) {
      resetDone_ = false;
      return PQstatus(c_) == CONNECTION_OK && PQtransactionStatus(c_) == PQTRANS_IDLE;
    }
    if (!DropStale()) return false;
    StatementRecorder::Note(ResetText());
    ResultPtr r(PQexec(c_, ResetText().c_str()));
    return r && PQresultStatus(r.get()) == PGRES_TUPLES_OK && HoldsOwnStatements(r.get());
  }
  void ResetAhead() override {
    FinishReset();
    if (c_ && !stream_ && !tx_ && stale_.empty() && PQtransactionStatus(c_) == PQTRANS_IDLE) resetAhead_ = true;
  }
  bool ResetInFlight() const override { return resetPending_; }
  bool DroppedWhileIdle() const override {
    return !c_ || PQstatus(c_) != CONNECTION_OK || SocketReadable(PQsocket(c_));
  }
  std::string ServerVersion() override {
    return c_ ? std::to_string(PQserverVersion(c_)) : std::string();
  }

  // A streamed result holds the connection; any other statement first
  // reads the rest of it into memory.
  void Settle();
  void Released(PgStreamRows* s) {
    if (stream_ != s) return;
    stream_ = nullptr;
    EndPipelineStream();
  }
  PGconn* conn() const { return c_; }

 private:
  void Check(const PGresult* r) {
    auto st = PQresultStatus(r);
    if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR ||
        r == nullptr)
      Raise(r, c_);
  }
  ResultPtr Run(const std::string& sql, const std::vector<BoundValue>& params,
                const char*, bool) {
    if (!c_) throw DbError("Connection is closed");
    std::vector<const char*> vals = TextParams(params);
    // Bytes go as bytea in binary format, with their length.
    const bool bytes = Bytes(params);
    std::vector<Oid> types(bytes ? params.size() : 0);
    std::vector<int> lens(types.size()), fmts(types.size());
    for (std::size_t i = 0; bytes && i < params.size(); ++i) {
      if (!params[i].isbinary) continue;
      types[i] = 17;  // bytea
      lens[i] = static_cast<int>(params[i].text.size());
      fmts[i] = 1;
    }
    Settle();
    StatementRecorder::Note(sql);
    ResultPtr r(params.empty() ? PQexec(c_, sql.c_str())
                               : PQexecParams(c_, sql.c_str(), static_cast<int>(params.size()),
                                              bytes ? types.data() : nullptr, vals.data(),
                                              bytes ? lens.data() : nullptr, bytes ? fmts.data() : nullptr, 0));
    Check(r.get());
    return r;
  }

  static bool Bytes(const std::vector<BoundValue>& params) {
    return std::any_of(params.begin(), params.end(), [](const BoundValue& p) { return p.isbinary; });
  }
  // The name sql is prepared under on this connection, preparing it now
  // when it is new; null when no further statement is kept.
  const std::string* PreparedName(const std::string& sql, std::size_t nparams) {
    if (!c_) throw DbError("Connection is closed");
    if (auto it = prepared_.find(sql); it != prepared_.end()) return &it->second;
    Settle();
    DropStale();
    if (Held() >= kMaxPrepared) return nullptr;
    std::string name = "wyv_" + std::to_string(++preparedNo_);
    StatementRecorder::Note("prepare: ", sql);
    ResultPtr r(PQprepare(c_, name.c_str(), sql.c_str(), static_cast<int>(nparams), nullptr));
    Check(r.get());
    digest_.clear();
    return &prepared_.emplace(sql, std::move(name)).first->second;
  }
  // What the server holds of ours: the kept statements and those still to
  // be deallocated.
  std::size_t Held() const { return prepared_.size() + stale_.size(); }
  // A kept statement the server no longer knows (26000), or whose plan no
  // longer fits the tables after a change of a column's type (0A000), is
  // forgotten, so that its next use prepares it again; the name of a
  // statement the server still holds is deallocated at the next chance.
  // True when e was such a failure: the statement failed at its plan and
  // never ran.
  bool Forget(const std::string& sql, const DbError& e) {
    if (!IsStaleStatement(e)) return false;
    if (auto it = prepared_.find(sql); it != prepared_.end()) {
      if (e.sqlstate != "26000") stale_.push_back(std::move(it->second));
      prepared_.erase(it);
      digest_.clear();
    }
    return true;
  }
  // Deallocates the forgotten names where nothing can go wrong with it:
  // outside a transaction. False when the server refused.
  bool DropStale() {
    if (stale_.empty() || !c_ || PQtransactionStatus(c_) != PQTRANS_IDLE) return true;
    std::string text;
    for (const std::string& n : stale_) text += "DEALLOCATE " + n + ";";
    stale_.clear();
    StatementRecorder::Note(text);
    ResultPtr r(PQexec(c_, text.c_str()));
    return r && PQresultStatus(r.get()) == PGRES_COMMAND_OK;
  }
  ResultPtr RunPreparedOnce(const std::string& sql, const std::string& name, const std::vector<BoundValue>& params) {
    std::vector<const char*> vals = TextParams(params);
    Settle();
    StatementRecorder::Note("execute: ", sql);
    ResultPtr r(PQexecPrepared(c_, name.c_str(), static_cast<int>(params.size()), vals.data(), nullptr, nullptr, 0));
    Check(r.get());
    return r;
  }
  // A stale statement is prepared again and run once more outside a
  // transaction; inside one it answers its failure, and the caller's
  // savepoint decides.
  ResultPtr RunPrepared(const std::string& sql, const std::string& name, const std::vector<BoundValue>& params) {
    try {
      return RunPreparedOnce(sql, name, params);
    } catch (DbError& e) {
      if (!Forget(sql, e)) throw;
      if (!c_ || PQtransactionStatus(c_) != PQTRANS_IDLE) {
        e.replan = c_ != nullptr;
        throw;
      }
    }
    const std::string* again = PreparedName(sql, params.size());
    if (!again) return Run(sql, params, nullptr, false);
    return RunPreparedOnce(sql, *again, params);
  }
  // The reset's last row: the number of the session's prepared statements
  // and the digest of their names and texts. True when they are exactly
  // the client's own, as it prepared them.
  bool HoldsOwnStatements(const PGresult* r) {
    if (!r || PQntuples(r) != 1 || PQnfields(r) != 2 || !stale_.empty()) return false;
    const std::string count = PQgetvalue(r, 0, 0), digest = PQgetvalue(r, 0, 1);
    return count == std::to_string(prepared_.size()) && digest == OwnDigest();
  }
  // The digest the check computes on the server, of the client's own
  // statements: by name in byte order, each as its name's length, ":",
  // the name, "p" (prepared by the protocol, not by a PREPARE statement),
  // the text's length in UTF-8 bytes, ":" and the text.
  const std::string& OwnDigest() {
    if (!digest_.empty()) return digest_;
    std::vector<std::pair<std::string_view, std::string_view>> byName;
    byName.reserve(prepared_.size());
    for (const auto& [sql, name] : prepared_) byName.emplace_back(name, sql);
    std::sort(byName.begin(), byName.end());
    std::string all;
    for (const auto& [name, sql] : byName) {
      all += std::to_string(name.size()) + ":";
      all += name;
      all += "p" + std::to_string(sql.size()) + ":";
      all += sql;
    }
    digest_ = Sha256Hex(all);
    return digest_;
  }
  // A read queued by Prefetch, sent or not yet, and what the server answered.
  struct Ahead {
    std::string sql;
    std::vector<BoundValue> params;
    bool prepared = false;
    bool sent = false;
    std::uint64_t ticket = 0;  // a write's (WriteAhead); 0 for a read
    ResultPtr result;
    std::optional<DbError> error;
    bool dropped = false;  // cut off by a failure before it: runs again when asked
    bool changes = false;  // a write that may change what a read answers (not one of WriteAhead's own)
    bool stream = false;   // a read whose rows are to stream, sent last
    std::uint64_t writesAt = 0;  // a read's: the writes sent before it
  };
  static bool SameValues(const std::vector<BoundValue>& a, const std::vector<BoundValue>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const BoundValue& x, const BoundValue& y) {
      return x.isnull == y.isnull && x.isbinary == y.isbinary && (x.isnull || x.text == y.text);
    });
  }
  std::vector<Ahead>::iterator FindAhead(const std::string& sql, const std::vector<BoundValue>& params,
                                         bool prepared) {
    return std::find_if(ahead_.begin(), ahead_.end(), [&](const Ahead& a) {
      return a.ticket == 0 && a.prepared == prepared && a.sql == sql && SameValues(a.params, params);
    });
  }
  void Queue(std::string sql, std::vector<BoundValue> params, bool prepared) {
    Ahead a;
    a.sql = std::move(sql);
    a.params = std::move(params);
    a.prepared = prepared;
    ahead_.push_back(std::move(a));
  }
  bool HasUnsent() const {
    return std::any_of(ahead_.begin(), ahead_.end(), [](const Ahead& a) { return !a.sent; });
  }
  bool WriteWaits() const {
    return std::any_of(ahead_.begin(), ahead_.end(), [](const Ahead& a) { return !a.sent && a.ticket != 0; });
  }
  // The rows of a queued read of this text and values; a read that was not
  // queued goes along with the queue when some of it is still to be sent.
  // Null when neither: the caller runs the read itself.
  std::unique_ptr<RowSource> TakeAhead(const std::string& sql, const std::vector<BoundValue>& params,
                                       bool prepared, bool stream);
  // Sends every queued statement not yet sent in one round trip, each with
  // a sync of its own but for consecutive prepared reads, which share one,
  // and reads what the server answers to each.
  // mayReset: the caller takes a write and goes on with nothing else, so
  // a reset asked for (ResetAhead) may go last.
  // streamed: where the last read queued is to stream (TakeAhead), its
  // rows when they stream; the session stays in the round trip's pipeline
  // until they are read (EndPipelineStream).
  void SendAhead(bool mayReset = false, std::unique_ptr<RowSource>* streamed = nullptr);
  // Reads the answer of a reset that SendAhead left on its way (a
  // DeferredReleases scope lived) and leaves the pipeline; the session is
  // closed when the server no longer answers. Every use of the connection
  // comes after it.
  void FinishReset();
  // A stream that went last in a round trip has ended: the trip's sync is
  // read and the pipeline left.
  void EndPipelineStream();
  // The first row of a statement sent in single-row mode: the rows stream
  // from there, or come whole when there are none; a failure is raised.
  std::unique_ptr<RowSource> FirstRows();
  void DrainStream();
  // The results of one command of the pipeline, up to the null that ends
  // them: the last one with rows or a status; a failure goes to err.
  // notRun, when given, is set when the server skipped the command for a
  // failure before it in its sync group.
  ResultPtr ReadCommand(std::optional<DbError>& err, bool& broken, bool* notRun = nullptr);
  void ReadSync(bool& broken);

  // Sends a statement by send (true when libpq took it) and reads its first
  // row in single-row mode: the rows stream from there, or come whole when
  // there are none.
  template <class Send>
  std::unique_ptr<RowSource> StartStream(Send send);

  PGconn* c_;
  PgStreamRows* stream_ = nullptr;
  bool tx_ = false;  // for the in-transaction test while a stream is active
  std::string xid_;  // the id of the transaction Begin opened, "" when unknown
  // Everything "discard all" forgets but the prepared statements, which
  // the next user of the session runs again; settings go back to those the
  // session started with, the login's own identity and role included
  // ("RESET ALL" leaves both alone). The last command reads what the
  // session holds prepared, for the check that it is the client's own and
  // nothing else: a statement run by a user's SQL may have prepared,
  // deallocated or replaced any of them.
  static constexpr const char* kResetCommands[] = {
      "SET SESSION AUTHORIZATION DEFAULT", "RESET ROLE", "RESET ALL", "CLOSE ALL", "UNLISTEN *",
      "SELECT pg_advisory_unlock_all()", "DISCARD TEMP", "DISCARD SEQUENCES", kStatementCheck};
  // The commands as one text, for the simple protocol.
  static const std::string& ResetText() {
    static const std::string text = [] {
      std::string t;
      for (const char* c : kResetCommands) t += (t.empty() ? "" : "; ") + std::string(c);
      return t;
    }();
    return text;
  }
  std::vector<std::string> stale_;  // names forgotten but still held by the server
  std::string digest_;               // OwnDigest of prepared_, "" when it is to be computed again
  bool pipelineStream_ = false;  // stream_ went last in a round trip, whose sync is still to be read
  bool resetAhead_ = false;  // the reset goes last in the next round trip of queued statements
  bool resetDone_ = false;   // it went, and nothing was sent after it
  bool resetPending_ = false;  // it went, and its answer is still to be read (FinishReset)
  std::unordered_map<std::string, std::string> prepared_;  // statement text -> its name
  unsigned preparedNo_ = 0;
  std::uint64_t ticketNo_ = 0;
  std::uint64_t writes_ = 0;  // statements sent that may have changed what a read answers
  std::vector<Ahead> ahead_;
};

// Rows read one by one from the server (single-row mode). When the session
// needs the connection for another statement, the rest is drained into a
// RowSet and walked from there.
class PgStreamRows : public RowSource {
 public:
  PgStreamRows(PgSession* s, ResultPtr first) : s_(s), cur_(std::move(first)) {
    cols_ = ColumnsOf(cur_.get());
  }
  ~PgStreamRows() override {
    if (mode_ == Mode::Live && s_) {
      DrainInto(false);
      s_->Released(this);
    }
  }
  // The connection is closing: the rest of the rows is dropped with it.
  void Abandon() {
    mode_ = Mode::End;
    cur_.reset();
    s_ = nullptr;
  }
  bool Eof() const override {
    if (cur_) return false;
    return mode_ != Mode::Rest || pos_ >= rest_.RowCount();
  }
  bool Next() override {
    if (mode_ == Mode::Live) {
      PGconn* c = s_->conn();
      ResultPtr r(PQgetResult(c));
      auto st = r ? PQresultStatus(r.get()) : PGRES_TUPLES_OK;
      if (st == PGRES_SINGLE_TUPLE) {
        cur_ = std::move(r);
        return true;
      }
      cur_.reset();
      std::string msg, state;
      if (st != PGRES_TUPLES_OK) {
        msg = PrimaryMessage(r.get(), c);
        if (const char* x = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE)) state = x;
      }
      r.reset();
      while (PGresult* x = PQgetResult(c)) PQclear(x);
      mode_ = Mode::End;
      s_->Released(this);
      if (!msg.empty()) throw DbError(msg, state);
      return false;
    }
    if (mode_ == Mode::Rest) {
      if (cur_) {
        cur_.reset();
        pos_ = 0;
      } else if (pos_ < rest_.RowCount()) {
        ++pos_;
      }
      if (pos_ >= rest_.RowCount() && !error_.empty()) {
        std::string e;
        e.swap(error_);
        throw DbError(e, std::move(errstate_));
      }
      return pos_ < rest_.RowCount();
    }
    cur_.reset();
    return false;
  }
  std::string_view Value(int col) const override {
    if (cur_) {
      if (cols_[col].type == ColType::Blob) return Unescape(col);
      return std::string_view(PQgetvalue(cur_.get(), 0, col),
                              static_cast<std::size_t>(PQgetlength(cur_.get(), 0, col)));
    }
    if (mode_ == Mode::Rest && pos_ < rest_.RowCount()) return rest_.Value(pos_, col);
    return {};
  }
  bool IsNull(int col) const override {
    if (cur_) return PQgetisnull(cur_.get(), 0, col);
    if (mode_ == Mode::Rest && pos_ < rest_.RowCount()) return rest_.IsNull(pos_, col);
    return true;
  }

  // Reads what the server still sends; keep=true keeps the rows for Next().
  void DrainInto(bool keep) {
    PGconn* c = s_->conn();
    if (keep) rest_.SetColumns(cols_);
    while (PGresult* r = PQgetResult(c)) {
      ResultPtr rp(r);
      auto st = PQresultStatus(r);
      if (st == PGRES_SINGLE_TUPLE && keep) {
        for (int i = 0; i < PQnfields(r); ++i) {
          if (PQgetisnull(r, 0, i)) {
            rest_.AddValue({}, true);
          } else if (cols_[i].type == ColType::Blob) {
            std::size_t len = 0;
            unsigned char* b =
                PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r, 0, i)), &len);
            rest_.AddValue(std::string_view(reinterpret_cast<char*>(b), len), false);
            PQfreemem(b);
          } else {
            rest_.AddValue(std::string_view(PQgetvalue(r, 0, i), PQgetlength(r, 0, i)), false);
          }
        }
      } else if (st == PGRES_FATAL_ERROR && error_.empty()) {
        error_ = PrimaryMessage(r, c);
        if (const char* x = PQresultErrorField(r, PG_DIAG_SQLSTATE)) errstate_ = x;
      }
    }
    mode_ = keep ? Mode::Rest : Mode::End;
    pos_ = 0;
  }

 private:
  enum class Mode { Live, Rest, End };
  std::string_view Unescape(int col) const {
    if (PQgetisnull(cur_.get(), 0, col)) return {};
    std::size_t len = 0;
    unsigned char* b = PQunescapeBytea(
        reinterpret_cast<const unsigned char*>(PQgetvalue(cur_.get(), 0, col)), &len);
    blob_.assign(reinterpret_cast<char*>(b), len);
    PQfreemem(b);
    return blob_;
  }

  PgSession* s_;
  ResultPtr cur_;
  Mode mode_ = Mode::Live;
  RowSet rest_;
  std::size_t pos_ = 0;
  std::string error_;
  std::string errstate_;
  mutable std::string blob_;
};

void PgSession::DrainStream() {
  if (stream_) {
    PgStreamRows* s = stream_;
    stream_ = nullptr;
    s->DrainInto(true);
    EndPipelineStream();
  }
}

void PgSession::EndPipelineStream() {
  if (!pipelineStream_ || !c_) return;
  pipelineStream_ = false;
  bool broken = false;
  ReadSync(broken);
  if (broken || !PQexitPipelineMode(c_)) Close();
}

void PgSession::Settle() {
  FinishReset();
  // A statement of its own follows: the reset may not go before it.
  resetAhead_ = false;
  DrainStream();
  if (HasUnsent()) SendAhead();
  resetDone_ = false;
}

std::unique_ptr<RowSource> PgSession::TakeAhead(const std::string& sql, const std::vector<BoundValue>& params,
                                                bool prepared, bool stream) {
  if (ahead_.empty()) return nullptr;
  auto it = FindAhead(sql, params, prepared);
  if (it == ahead_.end()) {
    if (!HasUnsent() || Bytes(params)) return nullptr;
    // A streamed read goes last, and its rows stream from there.
    Queue(sql, params, prepared);
    ahead_.back().stream = stream;
    it = ahead_.end() - 1;
  }
  if (!it->sent) {
    resetAhead_ = false;  // the reader goes on: the reset may not go before what follows
    std::unique_ptr<RowSource> streamed;
    SendAhead(false, &streamed);
    if (streamed) return streamed;
    it = FindAhead(sql, params, prepared);
    if (it == ahead_.end()) return nullptr;  // dropped: the caller reads it itself
  }
  // A write sent after it may have changed its answer: it runs again.
  const bool stale = it->writesAt != writes_;
  ResultPtr result = std::move(it->result);
  std::optional<DbError> error = std::move(it->error);
  ahead_.erase(it);
  if (stale) return nullptr;
  if (error) throw *error;
  if (!result) throw DbError("The server sent no answer to the statement", "08006");
  return std::make_unique<PgResultRows>(std::move(result));
}

ResultPtr PgSession::ReadCommand(std::optional<DbError>& err, bool& broken, bool* notRun) {
  ResultPtr keep, rows;
  while (PGresult* r = PQgetResult(c_)) {
    ResultPtr rp(r);
    const auto st = PQresultStatus(r);
    if (st == PGRES_SINGLE_TUPLE) {
      // libpq keeps the single-row mode of a streamed read for the first
      // command of the next pipeline: its rows are gathered into one result.
      if (!rows) rows.reset(PQcopyResult(r, PG_COPYRES_ATTRS));
      const int at = PQntuples(rows.get());
      for (int c = 0; rows && c < PQnfields(r); ++c) {
        const bool null = PQgetisnull(r, 0, c);
        if (!PQsetvalue(rows.get(), at, c, null ? nullptr : PQgetvalue(r, 0, c), null ? -1 : PQgetlength(r, 0, c)))
          rows.reset();
      }
      if (!rows && !err) err = DbError("Out of memory while reading the rows of a statement");
      continue;
    }
    if (st == PGRES_TUPLES_OK && rows) {
      keep = std::move(rows);
      continue;
    }
    if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR) {
      if (!err) {
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        err = DbError(PrimaryMessage(r, c_), state ? state : "");
      }
    } else if (st == PGRES_PIPELINE_ABORTED) {
      if (notRun) *notRun = true;
      if (!err) err = DbError("The statement was not run: the one before it failed");
    } else if (st == PGRES_PIPELINE_SYNC) {
      broken = true;  // a sync where a command's results were due
      return keep;
    } else {
      keep = std::move(rp);
    }
  }
  if (PQstatus(c_) != CONNECTION_OK) broken = true;
  return keep;
}

void PgSession::ReadSync(bool& broken) {
  for (int nulls = 0; !broken;) {
    PGresult* r = PQgetResult(c_);
    if (!r) {
      if (PQstatus(c_) != CONNECTION_OK || ++nulls > 1) broken = true;
      continue;
    }
    const bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
    PQclear(r);
    if (sync) return;
  }
}

void PgSession::SendAhead(bool mayReset, std::unique_ptr<RowSource>* streamed) {
  FinishReset();
  if (!c_) throw DbError("Connection is closed");
  DrainStream();
  // Inside a transaction a queued read that fails would end the
  // transaction's work: the reads still queued are dropped and each runs on
  // its own when asked; a write waits for its TakeWrite, which runs it.
  if (PQtransactionStatus(c_) != PQTRANS_IDLE) {
    std::erase_if(ahead_, [](const Ahead& a) { return !a.sent && a.ticket == 0; });
    return;
  }
  struct Step {
    Ahead* a = nullptr;
    const std::string* name = nullptr;  // the prepared statement it runs, null for none
    bool prepare = false;
    bool syncs = true;  // a sync follows it
  };
  if (!PQenterPipelineMode(c_)) Raise(nullptr, c_);
  StatementRecorder::BeginTrip();
  // The values first: a read whose values cannot be sent answers that
  // failure and is not sent. They are kept in one list, a statement's
  // from the place noted with it on.
  struct Todo {
    Ahead* a;
    std::size_t from;
  };
  std::vector<Todo> todo;
  std::vector<const char*> vals;
  todo.reserve(ahead_.size());
  std::size_t count = 0;
  for (const Ahead& a : ahead_)
    if (!a.sent) count += a.params.size();
  vals.reserve(count);
  for (Ahead& a : ahead_) {
    if (a.sent) continue;
    a.sent = true;
    try {
      const std::size_t from = vals.size();
      AppendTextParams(a.params, vals);
      todo.push_back({&a, from});
    } catch (const DbError& e) {
      a.error = e;
      a.writesAt = writes_;
    }
  }
  // The service's own prepared reads, one after another, share a sync
  // (one transaction, one answer flush of the server); every other
  // statement, a write above all, has a sync of its own. A read of a
  // group that a failure before it cut off is run again on its own.
  auto shares = [](const Ahead& a) { return a.ticket == 0 && a.prepared && !a.stream; };
  std::vector<Step> steps(todo.size());
  std::size_t syncs = 0;
  for (std::size_t k = 0; k < todo.size(); ++k) {
    steps[k].a = todo[k].a;
    steps[k].syncs = !(shares(*todo[k].a) && k + 1 < todo.size() && shares(*todo[k + 1].a));
    syncs += steps[k].syncs;
  }
  // The reset asked for goes last, its commands in one transaction.
  const bool resetGoes = resetAhead_ && mayReset && !todo.empty();
  bool broken = false;
  std::unordered_map<std::string, std::string> preparingNow;  // text -> name, prepared in this trip
  // libpq pushes every sync out at once: held back, the syncs leave in one
  // segment, released before the first answer is awaited. Under one sync
  // the statements leave together anyway.
  std::optional<SocketCork> cork;
  if (syncs + resetGoes > 1) cork.emplace(PQsocket(c_));
  std::size_t sent = 0;
  for (std::size_t k = 0; k < todo.size(); ++k) {
    Ahead& a = *todo[k].a;
    Step& st = steps[k];
    if (a.prepared) {
      if (auto it = prepared_.find(a.sql); it != prepared_.end()) {
        st.name = &it->second;
      } else if (auto p = preparingNow.find(a.sql); p != preparingNow.end()) {
        st.name = &p->second;  // prepared by a read before it in this trip: one statement per text
      } else if (Held() + preparingNow.size() < kMaxPrepared) {
        st.name = &preparingNow.emplace(a.sql, "wyv_" + std::to_string(++preparedNo_)).first->second;
        st.prepare = true;
        StatementRecorder::Note("prepare: ", a.sql);
        if (!PQsendPrepare(c_, st.name->c_str(), a.sql.c_str(), static_cast<int>(a.params.size()), nullptr))
          broken = true;
      }
    }
    StatementRecorder::Note(st.name ? "execute: " : "", a.sql);
    if (a.changes) ++writes_;
    a.writesAt = writes_;
    const int n = static_cast<int>(a.params.size());
    const char* const* v = vals.data() + todo[k].from;
    const int ok = !st.name ? PQsendQueryParams(c_, a.sql.c_str(), n, nullptr, v, nullptr, nullptr, 0)
                            : PQsendQueryPrepared(c_, st.name->c_str(), n, v, nullptr, nullptr, 0);
    // The last statement always syncs, also when the one after it failed
    // to go: nothing may stay unsynced.
    if (!ok || ((st.syncs || broken) && !PQpipelineSync(c_))) broken = true;
    ++sent;
    if (broken) break;
  }
  steps.resize(sent);
  bool resetSent = false;
  if (!steps.empty()) resetDone_ = false;
  if (resetGoes && !broken) {
    resetAhead_ = false;
    resetSent = true;
    for (const char* c : kResetCommands)
      if (!PQsendQueryParams(c_, c, 0, nullptr, nullptr, nullptr, nullptr, 0)) broken = true;
    StatementRecorder::Note(ResetText());
    if (!broken && !PQpipelineSync(c_)) broken = true;
  }
  StatementRecorder::EndTrip();
  cork.reset();
  bool dropped = false;
  for (Step& st : steps) {
    if (broken) break;
    bool cutOff = false;
    if (st.prepare) {
      std::optional<DbError> failed;
      ReadCommand(failed, broken, &cutOff);
      if (failed && !cutOff)
        st.a->error = std::move(failed);  // its execute is skipped by the server
      else if (!broken && !cutOff && prepared_.emplace(st.a->sql, *st.name).second)
        digest_.clear();
    }
    if (!broken && st.a->stream && streamed && !cutOff && !st.a->error) {
      // Last of the trip: its rows stream, and the trip's sync is read
      // when they end.
      if (!PQsetSingleRowMode(c_)) {
        broken = true;
        break;
      }
      try {
        *streamed = FirstRows();
        // Taken here: the caller has its rows.
        st.a->dropped = dropped = true;
        if (stream_) {
          pipelineStream_ = true;
          std::erase_if(ahead_, [](const Ahead& x) { return x.dropped; });
          return;
        }
      } catch (const DbError& e) {
        st.a->error = e;
        if (Forget(st.a->sql, e)) {
          st.a->error.reset();
          st.a->dropped = dropped = true;
        }
      }
      if (PQstatus(c_) != CONNECTION_OK) broken = true;
      if (!broken) ReadSync(broken);
      continue;
    }
    if (!broken) {
      bool notRun = false;
      st.a->result = ReadCommand(st.a->error, broken, &notRun);
      cutOff = cutOff || (notRun && !st.prepare);
    }
    // A read whose statement was stale never ran: asked for, it runs again
    // on its own, prepared anew.
    if (!broken && st.a->ticket == 0 && st.a->error && !st.prepare && Forget(st.a->sql, *st.a->error)) {
      st.a->error.reset();
      cutOff = true;
    }
    if (cutOff && !broken && st.a->ticket == 0) {
      st.a->dropped = true;
      dropped = true;
    }
    if (!broken && st.syncs) ReadSync(broken);
  }
  if (resetSent && !broken) {
    // The caller's own statements are answered. Under DeferredReleases the
    // reset's answer is read by the next use of the session, the pool's
    // take at the latest; else here, and a session that no longer answers
    // is closed there.
    resetPending_ = true;
    if (!DeferredReleases::Active()) FinishReset();
    if (!c_) return;
  } else if (broken || !PQexitPipelineMode(c_)) {
    // The connection is no longer in a known state: nothing more goes on it.
    const std::string msg = PQerrorMessage(c_);
    for (Step& st : steps)
      if (!st.a->error && !st.a->result)
        st.a->error = DbError(msg.empty() ? "server closed the connection unexpectedly" : msg, "08006");
    Close();
    return;
  }
  if (dropped) std::erase_if(ahead_, [](const Ahead& a) { return a.dropped; });
}

long long PgSession::TakeWrite(std::uint64_t ticket) {
  auto mine = [&] {
    return std::find_if(ahead_.begin(), ahead_.end(), [&](const Ahead& a) { return a.ticket == ticket; });
  };
  auto it = mine();
  if (it == ahead_.end()) throw DbError("The statement was not run: no write waits under that ticket");
  if (!it->sent) {
    SendAhead(true);
    it = mine();
  }
  Ahead a = std::move(*it);
  ahead_.erase(it);
  if (!a.sent) return a.prepared ? ExecPrepared(a.sql, a.params) : Exec(a.sql, a.params);
  if (a.error) {
    FinishReset();
    // A write that failed at its stale plan never ran: it runs once more.
    if (Forget(a.sql, *a.error) && c_ && PQtransactionStatus(c_) == PQTRANS_IDLE) {
      const std::string* name = PreparedName(a.sql, a.params.size());
      if (a.changes) ++writes_;
      ResultPtr r = name ? RunPreparedOnce(a.sql, *name, a.params) : Run(a.sql, a.params, nullptr, false);
      const char* n = PQcmdTuples(r.get());
      return n && *n ? std::atoll(n) : -1;
    }
    throw *a.error;
  }
  if (!a.result) throw DbError("The server sent no answer to the statement", "08006");
  const char* n = PQcmdTuples(a.result.get());
  return n && *n ? std::atoll(n) : -1;
}

void PgSession::FinishReset() {
  if (!resetPending_) return;
  resetPending_ = false;
  bool broken = false;
  std::optional<DbError> failed;
  ResultPtr check;
  for (std::size_t k = 0; k < std::size(kResetCommands) && !broken; ++k) check = ReadCommand(failed, broken);
  if (!broken) ReadSync(broken);
  resetDone_ = !broken && !failed && HoldsOwnStatements(check.get());
  if (broken || !PQexitPipelineMode(c_)) Close();
}

void PgSession::Close() {
  resetAhead_ = resetDone_ = pipelineStream_ = resetPending_ = false;
  if (!c_) return;
  if (stream_) {
    stream_->Abandon();
    stream_ = nullptr;
  }
  PQfinish(c_);
  c_ = nullptr;
  prepared_.clear();
  stale_.clear();
  digest_.clear();
  // Queued reads are answered by the failure, never sent to another server.
  for (Ahead& a : ahead_) {
    if (!a.error && !a.result) a.error = DbError("Connection is closed", "08006");
    a.sent = true;
  }
}

std::unique_ptr<RowSource> PgSession::Query(const std::string& sql,
                                            const std::vector<BoundValue>& params, bool stream) {
  if (auto rows = TakeAhead(sql, params, false, stream)) return rows;
  if (!stream) return std::make_unique<PgResultRows>(Run(sql, params, nullptr, false));
  if (!c_) throw DbError("Connection is closed");
  std::vector<const char*> vals = TextParams(params);
  Settle();
  StatementRecorder::Note(sql);
  return StartStream([&] {
    return PQsendQueryParams(c_, sql.c_str(), static_cast<int>(params.size()), nullptr, vals.data(), nullptr,
                             nullptr, 0);
  });
}

std::unique_ptr<RowSource> PgSession::QueryPrepared(const std::string& sql, const std::vector<BoundValue>& params,
                                                    bool stream) {
  if (auto rows = TakeAhead(sql, params, true, stream)) return rows;
  const std::string* name = Bytes(params) ? nullptr : PreparedName(sql, params.size());
  if (!name) return Query(sql, params, stream);
  if (!stream) return std::make_unique<PgResultRows>(RunPrepared(sql, *name, params));
  std::vector<const char*> vals = TextParams(params);
  for (int attempt = 1;; ++attempt) {
    Settle();
    StatementRecorder::Note("execute: ", sql);
    try {
      return StartStream([&] {
        return PQsendQueryPrepared(c_, name->c_str(), static_cast<int>(params.size()), vals.data(), nullptr, nullptr,
                                   0);
      });
    } catch (DbError& e) {
      if (!Forget(sql, e) || attempt > 1) throw;
      if (!c_ || PQtransactionStatus(c_) != PQTRANS_IDLE) {
        e.replan = c_ != nullptr;
        throw;
      }
    }
    name = PreparedName(sql, params.size());
    if (!name) return Query(sql, params, stream);
  }
}

template <class Send>
std::unique_ptr<RowSource> PgSession::StartStream(Send send) {
  int ok = send();
  if (!ok) Raise(nullptr, c_);
  PQsetSingleRowMode(c_);
  return FirstRows();
}

std::unique_ptr<RowSource> PgSession::FirstRows() {
  PGresult* r = PQgetResult(c_);
  if (!r) Raise(nullptr, c_);
  ResultPtr first(r);
  auto st = PQresultStatus(r);
  if (st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK) {
    std::string msg = PrimaryMessage(r, c_);
    std::string state;
    if (const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE)) state = s;
    while (PGresult* x = PQgetResult(c_)) PQclear(x);
    throw DbError(msg, state);
  }
  if (st == PGRES_TUPLES_OK) {  // no rows, or a statement that returns none
    while (PGresult* x = PQgetResult(c_)) PQclear(x);
    return std::make_unique<PgResultRows>(std::move(first));
  }
  auto rows = std::make_unique<PgStreamRows>(this, std::move(first));
  stream_ = rows.get();
  return rows;
}

}  // namespace

std::unique_ptr<DbSession> ConnectPostgres(const PgLogin& l) {
  std::string timeout = std::to_string(l.connect_timeout > 0 ? l.connect_timeout : 30);
  // Values arrive as ISO text whatever the server's settings are.
  std::vector<std::pair<std::string, std::string>> settings = l.settings;
  if (settings.empty()) settings.emplace_back("datestyle", "ISO, YMD");
  std::string options;
  for (const auto& [name, value] : settings) {
    options += (options.empty() ? "-c " : " -c ") + name + "=";
    for (char ch : value) {  // a blank or backslash of a value is escaped
      if (ch == ' ' || ch == '\\') options += '\\';
      options += ch;
    }
  }
  const char* keys[] = {"host", "port", "user", "password", "dbname",
                        "connect_timeout", "client_encoding", "application_name", "options", nullptr};
  const char* vals[] = {l.host.c_str(), l.port.empty() ? nullptr : l.port.c_str(),
                        l.user.c_str(), l.password.c_str(), l.dbname.c_str(),
                        timeout.c_str(), "UTF8", "wyv", options.c_str(), nullptr};
  if (l.port.empty()) {  // keep the arrays aligned without a port
    keys[1] = "client_encoding";
    vals[1] = "UTF8";
  }
  StatementRecorder::Note("<connect>");
  PGconn* c = PQconnectdbParams(keys, vals, 0);
  if (!c) throw DbError("out of memory");
  if (PQstatus(c) != CONNECTION_OK) {
    std::string msg = PQerrorMessage(c);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    PQfinish(c);
    throw DbError(msg);
  }
  return std::make_unique<PgSession>(c);
}

}  // namespace wyv
