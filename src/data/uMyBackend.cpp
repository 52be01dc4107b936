// MySQL and MariaDB through the MariaDB client library: login by the
// arguments of mysql_real_connect, text protocol for statements without
// parameters (streamed with mysql_use_result), prepared statements with
// bound string values otherwise.
#include <mysql.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "data/uDbBackend.h"

namespace wyv {
namespace {

class MySession;

struct StmtCloser {
  void operator()(MYSQL_STMT* st) const { mysql_stmt_close(st); }
};
struct ResultFreer {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
using StmtPtr = std::unique_ptr<MYSQL_STMT, StmtCloser>;
using MetaPtr = std::unique_ptr<MYSQL_RES, ResultFreer>;

// The client library must be set up once before threads make connections;
// mysql_init would otherwise do it on the first call of whichever thread
// comes first, unguarded.
void InitClientLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (mysql_library_init(0, nullptr, nullptr) != 0)
      throw DbError("The MariaDB client library could not be initialised");
  });
}

std::vector<ColumnInfo> ColumnsOf(MYSQL_RES* res) {
  std::vector<ColumnInfo> cols;
  unsigned n = mysql_num_fields(res);
  MYSQL_FIELD* f = mysql_fetch_fields(res);
  cols.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    ColumnInfo ci;
    ci.name = f[i].name;
    ci.type = MyColType(f[i].type, f[i].charsetnr, f[i].flags);
    ci.size = static_cast<int>(f[i].length);
    cols.push_back(std::move(ci));
  }
  return cols;
}

// Rows of mysql_store_result or mysql_use_result.
class MyTextRows : public RowSource {
 public:
  MyTextRows(MySession* s, MYSQL_RES* res, bool streamed);
  ~MyTextRows() override;
  bool Eof() const override {
    if (mode_ == Mode::Rest) return !row_ && pos_ >= rest_.RowCount();
    return row_ == nullptr;
  }
  bool Next() override;
  std::string_view Value(int col) const override {
    if (row_) return row_[col] ? std::string_view(row_[col], len_[col]) : std::string_view();
    if (mode_ == Mode::Rest && pos_ < rest_.RowCount()) return rest_.Value(pos_, col);
    return {};
  }
  bool IsNull(int col) const override {
    if (row_) return row_[col] == nullptr;
    if (mode_ == Mode::Rest && pos_ < rest_.RowCount()) return rest_.IsNull(pos_, col);
    return true;
  }
  // The session needs the connection: read the rest into memory.
  void Detach();

 private:
  enum class Mode { Live, Rest };
  void Fetch() {
    row_ = mysql_fetch_row(res_);
    len_ = row_ ? mysql_fetch_lengths(res_) : nullptr;
  }
  // A streamed fetch answers null both at the end and on a failure (an error
  // raised by the query's first or a later row, a lost connection).
  // The result drops its connection handle once the stream ends, so the
  // session's own handle is asked.
  void RaiseIfFetchFailed() const;
  MySession* s_;
  MYSQL_RES* res_;
  bool streamed_;
  Mode mode_ = Mode::Live;
  MYSQL_ROW row_ = nullptr;
  unsigned long* len_ = nullptr;
  RowSet rest_;
  std::size_t pos_ = 0;
  std::optional<DbError> pending_;
};

class MySession : public DbSession {
 public:
  explicit MySession(MYSQL* m) : m_(m) {}
  MYSQL* Handle() const { return m_; }
  ~MySession() override { Close(); }
  Placeholder PlaceholderStyle() const override { return Placeholder::Question; }
  const char* Kind() const override { return "mysql"; }

  [[noreturn]] void Raise() {
    NoteFailure(static_cast<int>(mysql_errno(m_)));
    throw DbError(mysql_error(m_), mysql_sqlstate(m_), static_cast<int>(mysql_errno(m_)));
  }
  // The statement's own error; its owner closes it on the way out.
  [[noreturn]] void RaiseStmt(MYSQL_STMT* st) {
    DbError e(mysql_stmt_error(st), mysql_stmt_sqlstate(st), static_cast<int>(mysql_stmt_errno(st)));
    NoteFailure(e.errcode);
    throw e;
  }

  // A failed statement inside our transaction that made the server end it:
  // a deadlock rolls the whole transaction back, a lost connection takes it
  // along. An error packet carries no server status, so the code decides.
  void NoteFailure(int code) {
    if (began_ && tx_at_start_ && (code == 1213 || code == 2006 || code == 2013 || !InTransaction()))
      lost_ = true;
  }

  // Every statement starts here: a statement that would make the server
  // commit our transaction is refused, a streamed result gives the
  // connection back, and the transaction state before the statement is
  // noted.
  void Start(std::string_view sql) {
    if (!m_) throw DbError("Connection is closed");
    if (began_) RefuseTransactionEnding(sql, "mysql");
    Settle();
    tx_at_start_ = InTransaction();
  }
  // A statement that succeeded and left no transaction behind committed
  // ours (one the text rule does not know, such as "lock tables").
  void Succeeded() {
    if (began_ && tx_at_start_ && !lost_ && !InTransaction()) committed_ = true;
  }

  void Settle() {
    if (stream_) {
      MyTextRows* s = stream_;
      stream_ = nullptr;
      s->Detach();
    }
  }
  void Released(MyTextRows* r) {
    if (stream_ == r) stream_ = nullptr;
  }

  long long Exec(const std::string& sql, const std::vector<BoundValue>& params) override {
    Start(sql);
    if (params.empty()) {
      StatementRecorder::Note(sql);
      if (mysql_real_query(m_, sql.data(), sql.size())) Raise();
      long long n = static_cast<long long>(mysql_affected_rows(m_));
      // A statement that returns rows all the same: drop them.
      if (MYSQL_RES* r = mysql_store_result(m_)) mysql_free_result(r);
      while (mysql_next_result(m_) == 0) {
        if (MYSQL_RES* r = mysql_store_result(m_)) mysql_free_result(r);
      }
      Succeeded();
      return n;
    }
    return RunStmt(sql, params, nullptr, nullptr, false);
  }

  long long ExecLarge(const std::string& sql, std::string_view data, bool isblob) override {
    std::vector<BoundValue> p(1);
    p[0].text.assign(data);
    return RunStmt(sql, p, nullptr, nullptr, isblob);
  }

  std::unique_ptr<RowSource> Query(const std::string& sql, const std::vector<BoundValue>& params,
                                   bool stream) override {
    Start(sql);
    if (params.empty()) {
      StatementRecorder::Note(sql);
      if (mysql_real_query(m_, sql.data(), sql.size())) Raise();
      MYSQL_RES* res = stream ? mysql_use_result(m_) : mysql_store_result(m_);
      if (!res) {
        if (mysql_field_count(m_) != 0) Raise();
        Succeeded();
        return std::make_unique<MaterialRows>(RowSet());
      }
      auto rows = std::make_unique<MyTextRows>(this, res, stream);
      if (stream) stream_ = rows.get();
      return rows;
    }
    RowSet rs;
    bool has = false;
    RunStmt(sql, params, &rs, &has, false);
    return std::make_unique<MaterialRows>(std::move(rs));
  }

  void Begin() override {
    began_ = committed_ = false;
    Exec("start transaction", {});
    began_ = true;
    lost_ = false;
  }
  void Commit() override {
    began_ = lost_ = committed_ = false;
    try {
      Exec("commit", {});
    } catch (const DbError& e) {
      RaiseCommitFailure(e);  // the server's answer is gone with the connection
    }
  }
  void Rollback() override {
    began_ = lost_ = committed_ = false;
    Exec("rollback", {});
  }
  bool TransactionLost() const override { return lost_; }
  bool TransactionCommitted() const override { return committed_; }
  bool InTransaction() const override { return (Status() & SERVER_STATUS_IN_TRANS) != 0; }
  // Unknown (no connection): escapes, the server's default.
  bool BackslashEscapes() const override {
    return !m_ || (Status() & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0;
  }
  bool IsOpen() const override { return m_ != nullptr; }
  bool PrepareForReuse() override { return m_ && !stream_ && !InTransaction(); }
  bool ResetState() override {
    began_ = tx_at_start_ = lost_ = committed_ = false;
    if (!m_ || stream_) return false;
    // The reset rolls back, drops temporary tables, frees locks and sets the
    // session's variables back; the character set is set again after it.
    StatementRecorder::Note("reset connection");
    if (mysql_reset_connection(m_) != 0) return false;
    StatementRecorder::Note("set names utf8mb4");
    if (mysql_set_character_set(m_, "utf8mb4") != 0) return false;
    // The reset keeps the role a statement set: it goes back to the one
    // the login started with. A login without roles cannot set one.
    if (!mayHaveRoles_) return true;
    const std::string back = startRole_ ? "SET ROLE `" + Doubled(*startRole_, '`') + "`" : "SET ROLE NONE";
    StatementRecorder::Note(back);
    return mysql_real_query(m_, back.data(), back.size()) == 0;
  }
  // Notes the role the session starts with (the login's default role, or
  // none) and whether any role is granted to the login at all.
  void NoteStartRole() {
    const std::string q =
        "SELECT current_role(), EXISTS(SELECT 1 FROM information_schema.applicable_roles)";
    StatementRecorder::Note(q);
    if (mysql_real_query(m_, q.data(), q.size())) Raise();
    MYSQL_RES* res = mysql_store_result(m_);
    if (!res) Raise();
    if (MYSQL_ROW row = mysql_fetch_row(res)) {
      if (row[0]) startRole_ = row[0];
      mayHaveRoles_ = startRole_ || (row[1] && std::string_view(row[1]) != "0");
    }
    mysql_free_result(res);
  }
  bool DroppedWhileIdle() const override {
    return !m_ || SocketReadable(static_cast<int>(mysql_get_socket(m_)));
  }
  void Close() override {
    if (!m_) return;
    Settle();
    mysql_close(m_);
    m_ = nullptr;
  }
  std::string ServerVersion() override { return m_ ? mysql_get_server_info(m_) : ""; }

 private:
  // A prepared statement with every value bound as a string (or binary data).
  // Rows, when wanted, are stored whole and copied once into `out`. The
  // statement and its metadata are freed on every way out, so a failure
  // (an allocation too) never leaves the connection in the middle of a result.
  long long RunStmt(const std::string& sql, const std::vector<BoundValue>& params, RowSet* out,
                    bool* has, bool blob) {
    Start(sql);
    StmtPtr owner(mysql_stmt_init(m_));
    MYSQL_STMT* st = owner.get();
    if (!st) Raise();
    StatementRecorder::Note("prepare: ", sql);
    if (mysql_stmt_prepare(st, sql.data(), sql.size())) RaiseStmt(st);
    if (mysql_stmt_param_count(st) != params.size()) throw DbError("Parameter count mismatch");
    std::vector<MYSQL_BIND> b(params.size());
    std::vector<unsigned long> lens(params.size());
    std::vector<my_bool> nulls(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      std::memset(&b[i], 0, sizeof(MYSQL_BIND));
      b[i].buffer_type = blob || params[i].isbinary ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
      b[i].buffer = const_cast<char*>(params[i].text.data());
      lens[i] = static_cast<unsigned long>(params[i].text.size());
      b[i].length = &lens[i];
      nulls[i] = params[i].isnull;
      b[i].is_null = &nulls[i];
    }
    if (!b.empty() && mysql_stmt_bind_param(st, b.data())) RaiseStmt(st);
    StatementRecorder::Note("execute");
    if (mysql_stmt_execute(st)) RaiseStmt(st);
    long long affected = static_cast<long long>(mysql_stmt_affected_rows(st));
    MetaPtr meta(mysql_stmt_result_metadata(st));
    if (!meta) {
      Succeeded();
      return affected;
    }
    my_bool upd = 1;
    mysql_stmt_attr_set(st, STMT_ATTR_UPDATE_MAX_LENGTH, &upd);
    if (mysql_stmt_store_result(st)) RaiseStmt(st);
    std::vector<ColumnInfo> cols = ColumnsOf(meta.get());
    unsigned n = mysql_num_fields(meta.get());
    MYSQL_FIELD* f = mysql_fetch_fields(meta.get());
    std::vector<MYSQL_BIND> rb(n);
    std::vector<std::string> bufs(n);
    std::vector<unsigned long> rl(n);
    std::vector<my_bool> rn(n), re(n);
    for (unsigned i = 0; i < n; ++i) {
      std::memset(&rb[i], 0, sizeof(MYSQL_BIND));
      bufs[i].resize(std::max<unsigned long>(f[i].max_length, 64) + 1);
      rb[i].buffer_type = MYSQL_TYPE_STRING;
      rb[i].buffer = bufs[i].data();
      rb[i].buffer_length = bufs[i].size();
      rb[i].length = &rl[i];
      rb[i].is_null = &rn[i];
      rb[i].error = &re[i];
    }
    if (n && mysql_stmt_bind_result(st, rb.data())) RaiseStmt(st);
    if (out) out->SetColumns(cols);
    std::string big;
    while (true) {
      int rc = mysql_stmt_fetch(st);
      if (rc == MYSQL_NO_DATA) break;
      if (rc == 1) RaiseStmt(st);
      if (!out) continue;
      for (unsigned i = 0; i < n; ++i) {
        if (rn[i]) {
          out->AddValue({}, true);
        } else if (rl[i] > rb[i].buffer_length) {  // longer than the buffer
          big.assign(rl[i], '\0');
          MYSQL_BIND one;
          std::memset(&one, 0, sizeof one);
          one.buffer_type = MYSQL_TYPE_STRING;
          one.buffer = big.data();
          one.buffer_length = big.size();
          unsigned long l2 = 0;
          one.length = &l2;
          if (mysql_stmt_fetch_column(st, &one, i, 0)) RaiseStmt(st);
          out->AddValue(std::string_view(big.data(), std::min<unsigned long>(l2, big.size())), false);
        } else {
          out->AddValue(std::string_view(bufs[i].data(), rl[i]), false);
        }
      }
    }
    if (has) *has = true;
    Succeeded();
    return affected;
  }

  // The server status of the last answer (0 without a connection).
  unsigned int Status() const {
    unsigned int status = 0;
    if (!m_ || mariadb_get_infov(m_, MARIADB_CONNECTION_SERVER_STATUS, &status)) return 0;
    return status;
  }

  static std::string Doubled(std::string_view t, char q) {
    std::string out;
    for (char c : t) {
      if (c == q) out += q;
      out += c;
    }
    return out;
  }
  MYSQL* m_;
  std::optional<std::string> startRole_;  // current_role() of the fresh session
  bool mayHaveRoles_ = false;
  MyTextRows* stream_ = nullptr;
  bool began_ = false;       // Begin ran and no commit or rollback since
  bool tx_at_start_ = false;  // in a transaction when the statement began
  bool lost_ = false;
  bool committed_ = false;  // the server committed it at a statement that succeeded
};

void MyTextRows::RaiseIfFetchFailed() const {
  MYSQL* m = s_->Handle();
  unsigned err = m ? mysql_errno(m) : 0;
  if (!err) return;
  s_->NoteFailure(static_cast<int>(err));
  throw DbError(mysql_error(m), mysql_sqlstate(m), static_cast<int>(err));
}

MyTextRows::MyTextRows(MySession* s, MYSQL_RES* res, bool streamed)
    : s_(s), res_(res), streamed_(streamed) {
  cols_ = ColumnsOf(res);
  Fetch();
  if (!row_ && streamed_) {
    try {
      RaiseIfFetchFailed();
    } catch (...) {
      mysql_free_result(res_);
      res_ = nullptr;
      throw;
    }
  }
}

MyTextRows::~MyTextRows() {
  if (res_) mysql_free_result(res_);  // reads and drops what is left of a streamed result
  if (streamed_) s_->Released(this);
}

bool MyTextRows::Next() {
  if (mode_ == Mode::Rest) {
    if (row_) {
      row_ = nullptr;
      pos_ = 0;
    } else if (pos_ < rest_.RowCount()) {
      ++pos_;
    }
    if (pos_ >= rest_.RowCount() && pending_) {
      DbError e = std::move(*pending_);
      pending_.reset();
      throw e;
    }
    return pos_ < rest_.RowCount();
  }
  if (!row_) return false;
  Fetch();
  if (!row_ && streamed_) RaiseIfFetchFailed();
  return row_ != nullptr;
}

void MyTextRows::Detach() {
  // Keep the current row: copy it, then read the rest.
  RowSet cur;
  cur.SetColumns(cols_);
  bool had = row_ != nullptr;
  if (had)
    for (std::size_t i = 0; i < cols_.size(); ++i)
      cur.AddValue(row_[i] ? std::string_view(row_[i], len_[i]) : std::string_view(), !row_[i]);
  rest_.SetColumns(cols_);
  if (had) {
    for (std::size_t i = 0; i < cols_.size(); ++i)
      rest_.AddValue(cur.Value(0, static_cast<int>(i)), cur.IsNull(0, static_cast<int>(i)));
  }
  while (MYSQL_ROW r = mysql_fetch_row(res_)) {
    unsigned long* l = mysql_fetch_lengths(res_);
    for (std::size_t i = 0; i < cols_.size(); ++i)
      rest_.AddValue(r[i] ? std::string_view(r[i], l[i]) : std::string_view(), !r[i]);
  }
  // A failure further down the stream belongs to this reader, not to the
  // statement that made us detach: it is raised when the reader gets there.
  if (streamed_) {
    try {
      RaiseIfFetchFailed();
    } catch (const DbError& e) {
      pending_ = e;
    }
  }
  mysql_free_result(res_);
  res_ = nullptr;
  row_ = nullptr;
  mode_ = Mode::Rest;
  pos_ = 0;
  if (!had) pos_ = rest_.RowCount();
  streamed_ = false;
}

}  // namespace

std::unique_ptr<DbSession> ConnectMariaDb(const MyLogin& l) {
  InitClientLibrary();
  MYSQL* m = mysql_init(nullptr);
  if (!m) throw DbError("out of memory");
  unsigned timeout = l.timeout > 0 ? static_cast<unsigned>(l.timeout) : 30;
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  my_bool reconnect = 0;
  mysql_options(m, MYSQL_OPT_RECONNECT, &reconnect);
  StatementRecorder::Note("<connect>");
  if (!mysql_real_connect(m, l.host.c_str(), l.user.c_str(), l.password.c_str(),
                          l.dbname.empty() ? nullptr : l.dbname.c_str(), l.port, nullptr,
                          CLIENT_MULTI_RESULTS)) {
    DbError e(mysql_error(m), mysql_sqlstate(m), static_cast<int>(mysql_errno(m)));
    mysql_close(m);
    throw e;
  }
  auto s = std::make_unique<MySession>(m);
  s->NoteStartRole();
  return s;
}

}  // namespace wyv
