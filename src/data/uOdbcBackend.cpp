// MS SQL Server (FreeTDS), Oracle and Access through unixODBC: the
// connection string is made of brace-quoted values, statements are prepared
// with "?" markers and bound character values, and every value is read as
// text with SQLGetData.
#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "data/uDbBackend.h"

namespace wyv {
namespace {

// Reads just the first diagnostic record of h. state and code are written only when a record was
// read, so a caller that gets the fallback text finds them as it set them.
std::string Diag(SQLSMALLINT type, SQLHANDLE h, std::string* state, int* code = nullptr) {
  SQLCHAR st[6] = {0};
  SQLCHAR msg[1024] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  // A message too long for msg comes back as SQL_SUCCESS_WITH_INFO with its full length in len, so
  // the second test still accepts the truncated text.
  if (SQLGetDiagRec(type, h, 1, st, &native, msg, sizeof msg, &len) == SQL_SUCCESS ||
      len > 0) {
    if (state) *state = reinterpret_cast<char*>(st);
    if (code) *code = static_cast<int>(native);
    return reinterpret_cast<char*>(msg);
  }
  return "ODBC error";
}

// h must be the handle the failed call worked on, and type its kind, because ODBC keeps the
// diagnostics with the handle.
[[noreturn]] void Raise(SQLSMALLINT type, SQLHANDLE h) {
  std::string state;
  int code = 0;
  std::string m = Diag(type, h, &state, &code);
  throw DbError(m, state, code);
}

// SQL_NO_DATA does not count as success here, so callers for which it is a normal answer test for
// it themselves.
bool Ok(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

// Owns one statement handle for the length of a scope. Freeing it also closes an open cursor and
// drops the bindings, on exceptions too; copying is deleted because two owners would free the
// handle twice.
class Stmt {
 public:
  explicit Stmt(SQLHDBC dbc) {
    // Without a statement handle the failure can only be read from the connection.
    if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h_))) Raise(SQL_HANDLE_DBC, dbc);
  }
  ~Stmt() {
    if (h_) SQLFreeHandle(SQL_HANDLE_STMT, h_);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  SQLHSTMT h() const { return h_; }

 private:
  SQLHSTMT h_ = nullptr;
};

// Prepares sql on a new statement handle and binds params as inputs to its
// first markers.
void PrepareBound(Stmt& st, const std::string& sql, const std::vector<BoundValue>& params,
                  std::vector<SQLLEN>& ind, bool blob, int timeout) {
  SQLHSTMT h = st.h();
  // With 0 or less the attribute is left alone and the driver's default holds.
  if (timeout > 0)
    SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout)), 0);
  if (!Ok(SQLPrepare(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS)))
    Raise(SQL_HANDLE_STMT, h);
  // Sized before the loop because the driver keeps &ind[i] until execution. The caller must keep
  // ind and params alive and unchanged until then, as the values are not copied at binding.
  ind.resize(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    const auto& p = params[i];
    // The explicit length means that the end of the value is not looked for by its NUL.
    ind[i] = p.isnull ? SQL_NULL_DATA : static_cast<SQLLEN>(p.text.size());
    // blob turns every parameter of the statement into bytes, whatever its own flag says.
    const bool bytes = blob || p.isbinary;
    SQLSMALLINT ctype = bytes ? SQL_C_BINARY : SQL_C_CHAR;
    // Text of 4000 bytes still goes as SQL_VARCHAR; with 4001 it becomes SQL_LONGVARCHAR.
    SQLSMALLINT stype = bytes ? SQL_LONGVARBINARY : (p.text.size() > 4000 ? SQL_LONGVARCHAR : SQL_VARCHAR);
    // An empty or null value declares size 1, since drivers may refuse a column size of 0.
    SQLULEN col = p.text.size() ? p.text.size() : 1;
    if (!Ok(SQLBindParameter(h, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, ctype, stype, col,
                             0, const_cast<char*>(p.text.data()), static_cast<SQLLEN>(p.text.size()),
                             &ind[i])))
      Raise(SQL_HANDLE_STMT, h);
  }
}

void ExecutePrepared(Stmt& st) {
  SQLRETURN r = SQLExecute(st.h());
  // ODBC 3 answers SQL_NO_DATA when an UPDATE or DELETE touches no row, which is no error.
  if (!Ok(r) && r != SQL_NO_DATA) Raise(SQL_HANDLE_STMT, st.h());
}

// Runs sql with params on a new statement handle.
void Execute(Stmt& st, const std::string& sql, const std::vector<BoundValue>& params,
             std::vector<SQLLEN>& ind, bool blob, int timeout) {
  PrepareBound(st, sql, params, ind, blob, timeout);
  ExecutePrepared(st);
}

// Room for one output value: the longest text a PL/SQL variable holds.
constexpr SQLLEN kOutputBytes = 32767;

// The markers of sql must name the inputs first and the outputs after them: with two inputs and
// two outputs, the outputs are bound to markers 3 and 4.
std::vector<std::string> CallWithOutputs(Stmt& st, const std::string& sql, const std::vector<BoundValue>& ins,
                                         std::size_t nout, int timeout) {
  std::vector<SQLLEN> ind;
  PrepareBound(st, sql, ins, ind, false, timeout);
  SQLHSTMT h = st.h();
  // The extra byte holds the terminating NUL. All buffers exist before the first binding, so the
  // addresses given to the driver stay valid.
  std::vector<std::vector<char>> out(nout, std::vector<char>(static_cast<std::size_t>(kOutputBytes) + 1));
  std::vector<SQLLEN> oind(nout, 0);
  for (std::size_t k = 0; k < nout; ++k) {
    if (!Ok(SQLBindParameter(h, static_cast<SQLUSMALLINT>(ins.size() + k + 1), SQL_PARAM_OUTPUT, SQL_C_CHAR,
                             SQL_VARCHAR, static_cast<SQLULEN>(kOutputBytes), 0, out[k].data(),
                             kOutputBytes + 1, &oind[k])))
      Raise(SQL_HANDLE_STMT, h);
  }
  ExecutePrepared(st);
  // Drivers set the output values once every result of the call is read.
  for (SQLRETURN r = SQLMoreResults(h); Ok(r); r = SQLMoreResults(h)) {
  }
  std::vector<std::string> values;
  values.reserve(nout);
  for (std::size_t k = 0; k < nout; ++k) {
    // A null output is answered as an empty string, so the caller cannot tell the two apart.
    if (oind[k] == SQL_NULL_DATA) {
      values.emplace_back();
      continue;
    }
    // A negative indicator gives no length, and one above kOutputBytes is the length before
    // truncation: for 40000 the buffer holds at most 32767 bytes, so its NUL marks the end.
    const std::size_t n = (oind[k] < 0 || oind[k] > kOutputBytes) ? std::strlen(out[k].data())
                                                                    : static_cast<std::size_t>(oind[k]);
    values.emplace_back(out[k].data(), n);
  }
  return values;
}

// Owns the environment and connection handles it is given. Each statement gets a handle of its own
// that is freed before the method returns, so none is left open on the connection between calls.
class OdbcSession : public DbSession {
 public:
  OdbcSession(SQLHENV env, SQLHDBC dbc, std::string dbtype)
      : env_(env), dbc_(dbc), dbtype_(std::move(dbtype)) {}
  ~OdbcSession() override { Close(); }
  Placeholder PlaceholderStyle() const override { return Placeholder::Question; }
  const char* Kind() const override { return "odbc"; }
  void SetStatementTimeout(int seconds) override { timeout_ = seconds; }

  long long Exec(const std::string& sql, const std::vector<BoundValue>& params) override {
    return Run(sql, params, false);
  }
  std::vector<std::string> Call(const std::string& sql, const std::vector<BoundValue>& ins,
                                std::size_t nout) override {
    Stmt st(Dbc());
    return CallWithOutputs(st, sql, ins, nout, timeout_);
  }
  long long ExecLarge(const std::string& sql, std::string_view data, bool isblob) override {
    std::vector<BoundValue> p(1);
    p[0].text.assign(data);
    return Run(sql, p, isblob);
  }
  // Runs a statement without rows; answers the affected row count.
  long long Run(const std::string& sql, const std::vector<BoundValue>& params, bool binary) {
    if (tx_) RefuseTransactionEnding(sql, dbtype_);
    Stmt st(Dbc());
    std::vector<SQLLEN> ind;
    Execute(st, sql, params, ind, binary, timeout_);
    // Stays -1 when the driver reports no count.
    SQLLEN n = -1;
    SQLRowCount(st.h(), &n);
    return n;
  }
  // ODBC results are read whole: drivers differ in how many open
  // statements one connection may have.
  std::unique_ptr<RowSource> Query(const std::string& sql, const std::vector<BoundValue>& params,
                                   bool) override {
    if (tx_) RefuseTransactionEnding(sql, dbtype_);
    Stmt st(Dbc());
    std::vector<SQLLEN> ind;
    Execute(st, sql, params, ind, false, timeout_);
    SQLHSTMT h = st.h();
    SQLSMALLINT ncol = 0;
    SQLNumResultCols(h, &ncol);
    std::vector<ColumnInfo> cols;
    for (SQLSMALLINT i = 1; i <= ncol; ++i) {
      SQLCHAR name[256] = {0};
      SQLSMALLINT nl = 0, type = 0, dec = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeCol(h, static_cast<SQLUSMALLINT>(i), name, sizeof name, &nl, &type, &size, &dec, &nullable);
      ColumnInfo ci;
      ci.name = reinterpret_cast<char*>(name);
      ci.type = OdbcColType(type);
      ci.size = static_cast<int>(size);
      cols.push_back(std::move(ci));
    }
    RowSet rs;
    rs.SetColumns(cols);
    std::vector<char> buf(8192);
    // A statement without a result set has no columns, and fetching from it would be an error; the
    // RowSet then stays empty.
    while (ncol > 0) {
      SQLRETURN r = SQLFetch(h);
      if (r == SQL_NO_DATA) break;
      if (!Ok(r)) Raise(SQL_HANDLE_STMT, h);
      // Columns are read in ascending order, each to its end, because many drivers allow
      // SQLGetData in no other order.
      for (SQLSMALLINT i = 1; i <= ncol; ++i) {
        bool bin = cols[i - 1].type == ColType::Blob || cols[i - 1].type == ColType::VarBytes;
        SQLSMALLINT ctype = bin ? SQL_C_BINARY : SQL_C_CHAR;
        std::string v;
        bool isnull = false;
        // Long values arrive in parts. For a text of 10000 bytes the first call reports 10000 with
        // SQL_SUCCESS_WITH_INFO and 8191 bytes are appended; the second reports the remaining 1809
        // with SQL_SUCCESS, which ends the loop.
        while (true) {
          SQLLEN got = 0;
          SQLRETURN g = SQLGetData(h, static_cast<SQLUSMALLINT>(i), ctype, buf.data(),
                                   static_cast<SQLLEN>(buf.size()), &got);
          if (g == SQL_NO_DATA) break;
          if (!Ok(g)) Raise(SQL_HANDLE_STMT, h);
          if (got == SQL_NULL_DATA) { isnull = true; break; }
          std::size_t room = bin ? buf.size() : buf.size() - 1;  // text ends with a NUL
          // got is what was left before this call, not what was copied, so it is capped at the
          // room in the buffer.
          std::size_t n = (got == SQL_NO_TOTAL || static_cast<std::size_t>(got) > room)
                              ? room : static_cast<std::size_t>(got);
          v.append(buf.data(), n);
          if (g == SQL_SUCCESS) break;
        }
        rs.AddValue(v, isnull);
      }
    }
    return std::make_unique<MaterialRows>(std::move(rs));
  }
  // ODBC has no begin call: with autocommit off, the next statement opens the transaction. tx_ is
  // set only once the driver has accepted the change.
  void Begin() override {
    if (!Ok(SQLSetConnectAttr(Dbc(), SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
      Raise(SQL_HANDLE_DBC, dbc_);
    tx_ = true;
  }
  void Commit() override {
    try {
      End(SQL_COMMIT);
    } catch (const DbError& e) {
      RaiseCommitFailure(e);
    }
  }
  void Rollback() override { End(SQL_ROLLBACK); }
  bool InTransaction() const override { return tx_; }
  bool IsOpen() const override { return dbc_ != nullptr; }
  // The order matters: a driver refuses to disconnect with a transaction open, and an environment
  // cannot be freed before its connection. Nulling the handles lets the destructor call this again
  // after an explicit Close.
  void Close() override {
    if (dbc_) {
      if (tx_) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
      dbc_ = nullptr;
    }
    if (env_) {
      SQLFreeHandle(SQL_HANDLE_ENV, env_);
      env_ = nullptr;
    }
  }
  std::string ServerVersion() override {
    SQLCHAR v[64] = {0};
    SQLSMALLINT n = 0;
    if (dbc_) SQLGetInfo(dbc_, SQL_DBMS_VER, v, sizeof v, &n);
    return reinterpret_cast<char*>(v);
  }

 private:
  SQLHDBC Dbc() const {
    if (!dbc_) throw DbError("Connection is closed");
    return dbc_;
  }
  void End(SQLSMALLINT how) {
    // On a closed session Dbc() throws before tx_ is touched.
    SQLRETURN r = SQLEndTran(SQL_HANDLE_DBC, Dbc(), how);
    tx_ = false;
    SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    if (!Ok(r)) Raise(SQL_HANDLE_DBC, dbc_);
  }
  SQLHENV env_;
  SQLHDBC dbc_;
  std::string dbtype_;  // "oracle": DDL would commit our transaction
  bool tx_ = false;
  // In seconds, applied to each new statement; 0 sets no limit.
  int timeout_ = 0;
};

}  // namespace

// Builds the ODBC call escape: for a procedure p, n = 0 gives "{call p}" and n = 3 gives "{call
// p(?,?,?)}". The name is inserted as it is, without quoting.
std::string OdbcCallText(std::string_view name, std::size_t n) {
  std::string call = "{call " + std::string(name);
  for (std::size_t i = 0; i < n; ++i) call += i ? ",?" : "(?";
  return call + (n ? ")}" : "}");
}

// An empty answer means that the failure does not point to the client library. An exception other
// than DbError has no state and is judged by its text alone.
std::string OracleClientFailureMessage(const std::exception& e) {
  const auto* db = dynamic_cast<const DbError*>(&e);
  const std::string state = db ? db->sqlstate : std::string();
  if (state == "IM002" || state == "IM003" || std::string_view(e.what()).find("Can't open lib") != std::string_view::npos)
    return "OCI.dll library may be missing from the system path";
  if (state == "IM004") return "OCI.dll not compatible with your oracle client";
  return {};
}

// Until OdbcSession takes over both handles, every failure path has to free them by hand.
std::unique_ptr<DbSession> ConnectOdbc(const OdbcLogin& l) {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) throw DbError("ODBC environment");
  // The version must be declared before a connection handle is allocated; the driver manager
  // refuses the allocation otherwise.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!Ok(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    throw DbError("ODBC connection handle");
  }
  // The login timeout only counts when set before connecting.
  if (l.timeout > 0) {
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(l.timeout)), 0);
  }
  std::string cs = OdbcConnectionString(l);
  SQLRETURN r = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()),
                                 static_cast<SQLSMALLINT>(cs.size()), nullptr, 0, nullptr,
                                 SQL_DRIVER_NOPROMPT);
  std::fill(cs.begin(), cs.end(), '\0');  // the string held the password
  if (!Ok(r)) {
    std::string state;
    int code = 0;
    // The diagnostics disappear with the handle, so they are copied out before it is freed.
    std::string m = Diag(SQL_HANDLE_DBC, dbc, &state, &code);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    throw DbError(m, state, code);
  }
  return std::make_unique<OdbcSession>(env, dbc, l.dbtype);
}

}  // namespace wyv
