// The database client layer under TXDS: one session type per client library
// (libpq, the MariaDB client, unixODBC), a forward-only row source and the
// buffered in-memory row set. Nothing here knows the platform's session
// context; TXDS turns raw values into the platform's text.
// Thread rules: a session and its row sources belong to one request thread.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/uVlxError.h"

namespace wyv {

// The platform's dataset field types that the column-type table maps to.
enum class ColType : std::uint8_t {
  Unknown, String, WideString, Smallint, Integer, Largeint, Float, Currency,
  BCD, FMTBcd, Boolean, Date, Time, DateTime, TimeStamp, Memo, WideMemo,
  Blob, Bytes, VarBytes, Guid
};

bool IsLargeColType(ColType t);    // memo and blob columns
bool IsNumericColType(ColType t);  // integer, float, currency, decimal kinds
bool IsDateColType(ColType t);     // date, time, date-time, time stamp

// A failure of the database client or server. what() is the server's primary
// message only (no detail or hint lines); sqlstate (five characters, empty
// when unknown) and errcode (the server's native error number, 0 when
// unknown) as the client gave them, so that retry decisions need no text.
class DbError : public EVlxError {
 public:
  DbError(const std::string& msg, std::string state = {}, int code = 0)
      : EVlxError(msg), sqlstate(std::move(state)), errcode(code) {}
  std::string sqlstate;
  int errcode;
  // A kept (prepared) statement that failed at its plan inside a
  // transaction because the server no longer holds it or its tables
  // changed: it never ran, the session has forgotten it, and after a
  // rollback to a savepoint taken before it, it may run again.
  bool replan = false;
};

// True for the failures of a kept statement that a fresh prepare cures:
// SQLSTATE 26000 (the server does not know the statement) and 0A000 (its
// cached plan no longer fits the tables' column types).
bool IsStaleStatement(const DbError& e);

// What a commit raises when the work it was to keep is gone.
inline constexpr const char* kTransactionEnded = "The transaction was ended by the server";

// What a commit raises when the connection went after the commit was sent
// and whether the server kept the work cannot be told; its SQLSTATE is
// kCommitOutcomeUnknownState ("transaction resolution unknown"). It is no
// lost connection to mend and run again: the work may be stored already.
inline constexpr const char* kCommitOutcomeUnknown =
    "The connection was lost while committing; the transaction may have been saved";
inline constexpr const char* kCommitOutcomeUnknownState = "08007";

// The failure of a commit as the sessions raise it: a lost connection
// becomes kCommitOutcomeUnknown, anything else stays as it came.
[[noreturn]] void RaiseCommitFailure(const DbError& e);

// True when e reports that the connection to the server is lost or broken:
// SQLSTATE class 08 but kCommitOutcomeUnknownState, or 57P01 (the server
// ended the session), the MariaDB
// client codes 2006 (server has gone away) and 2013 (lost connection during
// a query); a failure that came with neither code is judged by the client
// libraries' own lost-connection phrases, whole, so that a message naming a
// table "connectinfo" or a column "link" does not count.
bool IsConnectionFailure(const std::exception& e);

// True when e says that the table, column or constraint it names is not
// there, by the codes of dbtype ("postgre", "mysql", "ms sql", "oracle",
// "access"): PostgreSQL 42P01, 42703, 42704; MariaDB 1146, 1054, 1091;
// through ODBC the SQLSTATEs 42S02 and 42S22, MS SQL's 4924 and 3728 (a
// column or constraint to drop that is not there) but never its 3701 ("does
// not exist or you do not have permission"), Oracle's ORA-00942, ORA-00904
// and ORA-02443; Access by the two SQLSTATEs only. Any other failure (a
// refused permission, a lost connection) says nothing about the object.
bool IsMissingObject(const std::exception& e, std::string_view dbtype);

// True when e reports a unique-key violation: SQLSTATE 23505 (PostgreSQL),
// the MariaDB code 1062, MS SQL's 2627 and 2601, Oracle's ORA-00001.
bool IsDuplicateKey(const std::exception& e);

// What RollBack raises when the server committed the transaction on its own
// at a statement that ends transactions: the work before it is kept.
inline constexpr const char* kCommittedByServer =
    "The transaction was committed by the server at a statement that ends transactions; it "
    "cannot be rolled back";

// True on the engines whose server commits an open transaction before it
// runs DDL ("mysql", which serves MariaDB too, and "oracle").
bool DdlEndsTransactions(std::string_view dbtype);

// The leading words of sql, lower-cased, when the statement would make the
// server of dbtype commit an open transaction, or "". On "mysql": "create",
// "alter", "drop", "rename" and "truncate" (but not a create or drop of a
// temporary table), and the other statements the server ends a transaction
// with ("lock tables", "unlock tables", "begin", "start transaction",
// "set autocommit", "set password", "grant", "revoke", "analyze table",
// "check table", "optimize table", "repair table", "flush", "load index",
// "cache index", "reset", "install", "uninstall", replication control, ...),
// also inside an executable comment ("/*!...*/", "/*M!...*/"). On "oracle":
// the five DDL words and "grant", "revoke", "comment", "analyze", "audit",
// "noaudit", "purge", "flashback", "associate" and "disassociate". Leading
// blanks, comments and opening parentheses are passed over.
std::string TransactionEndingWord(std::string_view sql, std::string_view dbtype);

// Raises DbError "<word> ends the open transaction on <dbtype>; it runs only
// outside a transaction" for such a statement; the sessions of those engines
// call it before they run anything while a transaction Begin opened is open.
void RefuseTransactionEnding(std::string_view sql, std::string_view dbtype);

struct ColumnInfo {
  std::string name;
  ColType type = ColType::Unknown;
  int size = 0;
};

// One bound value: text, or SQL null. Numbers and dates travel as text.
struct BoundValue {
  std::string text;
  bool isnull = false;
  bool isbinary = false;  // bytes for a binary column, sent as they are
};

// Forward-only rows of one statement, positioned on the first row when made.
// Value() views stay valid until Next(). Next() raises DbError when the
// server fails part-way through a streamed result.
class RowSource {
 public:
  virtual ~RowSource() = default;
  const std::vector<ColumnInfo>& Columns() const { return cols_; }
  virtual bool Eof() const = 0;  // no current row
  virtual bool Next() = 0;  // moves to the next row; false past the last
  virtual std::string_view Value(int col) const = 0;  // raw text (bytes for blobs); empty for a null
  virtual bool IsNull(int col) const = 0;

 protected:
  std::vector<ColumnInfo> cols_;
};

// Buffered rows: every value stored once in one growing arena, addressed by
// (row, column). Memory grows linearly with the result.
class RowSet {
 public:
  void SetColumns(std::vector<ColumnInfo> cols);
  const std::vector<ColumnInfo>& Columns() const { return cols_; }
  void BeginRow();
  // Room for values values of bytes bytes in all, so that a small result
  // is read without growing its lists again and again.
  void Reserve(std::size_t values, std::size_t bytes);
  void AddValue(std::string_view v, bool isnull);
  // Appends a value built in place: returns the arena string to append to.
  std::string& ArenaForAppend() { return arena_; }
  void EndValue(std::size_t start, bool isnull);
  std::size_t RowCount() const { return cols_.empty() ? 0 : ends_.size() / cols_.size(); }
  std::string_view Value(std::size_t row, int col) const;
  bool IsNull(std::size_t row, int col) const;
  void Clear();

 private:
  std::vector<ColumnInfo> cols_;
  std::string arena_;
  std::vector<std::uint64_t> ends_;  // end offset of each value; top bit = null
};

// Rows already held in memory (a RowSet the source owns).
class MaterialRows : public RowSource {
 public:
  explicit MaterialRows(RowSet rows) : rows_(std::move(rows)) { cols_ = rows_.Columns(); }
  bool Eof() const override { return pos_ >= rows_.RowCount(); }
  bool Next() override {
    if (pos_ < rows_.RowCount()) ++pos_;
    return pos_ < rows_.RowCount();
  }
  std::string_view Value(int col) const override {
    return Eof() ? std::string_view() : rows_.Value(pos_, col);
  }
  bool IsNull(int col) const override { return Eof() || rows_.IsNull(pos_, col); }

 private:
  RowSet rows_;
  std::size_t pos_ = 0;
};

enum class Placeholder { Dollar, Question };

// One connection to a database server.
class DbSession {
 public:
  virtual ~DbSession() = default;
  virtual Placeholder PlaceholderStyle() const = 0;
  // Runs a statement without rows; answers the affected row count (-1 unknown).
  virtual long long Exec(const std::string& sql, const std::vector<BoundValue>& params) = 0;
  // Runs a query. stream=true reads rows from the server as they are walked.
  virtual std::unique_ptr<RowSource> Query(const std::string& sql,
                                           const std::vector<BoundValue>& params,
                                           bool stream) = 0;
  // Query and Exec for a statement of fixed text that runs again and again
  // with other values (the service's own): a session that can prepares it
  // on its first use under a name of its own and keeps it while it is
  // open, pooled uses included (at most kMaxPrepared statements; past that
  // they run as Query and Exec do). The others run Query and Exec.
  static constexpr std::size_t kMaxPrepared = 64;
  virtual std::unique_ptr<RowSource> QueryPrepared(const std::string& sql, const std::vector<BoundValue>& params,
                                                   bool stream) {
    return Query(sql, params, stream);
  }
  virtual long long ExecPrepared(const std::string& sql, const std::vector<BoundValue>& params) {
    return Exec(sql, params);
  }
  // Reads sent together. Prefetch queues a read (QueryPrepared when
  // prepared, else Query) that the caller is going to run with the very same
  // text and values; the queue goes to the server in one round trip with
  // the next read the session is asked for, each statement still its own
  // transaction (a failure of one leaves the others alone), and each queued
  // read, when asked for, takes its rows or its failure from there. Queue
  // only reads whose early run, or no run, changes nothing: one nobody asks
  // for is dropped at the next reset or close. A statement other than a
  // read sends the queue first. Sessions that cannot batch ignore it. The
  // text and values are handed over: the queue keeps them as they come.
  virtual void Prefetch(std::string sql, std::vector<BoundValue> params, bool prepared) {
    (void)sql, (void)params, (void)prepared;
  }
  // A write that goes with the session's next statement, in its round trip
  // and still its own transaction: WriteAhead queues it (run prepared when
  // prepared) and answers a ticket for TakeWrite, or 0 when the session
  // cannot send it so or is inside a transaction (the caller then runs it
  // itself). A write waiting in the queue takes the session's next write of
  // a prepared statement along. TakeWrite answers the rows it changed or
  // raises its failure, sending the queue first when it is still waiting.
  virtual std::uint64_t WriteAhead(const std::string& sql, const std::vector<BoundValue>& params, bool prepared) {
    (void)sql, (void)params, (void)prepared;
    return 0;
  }
  virtual long long TakeWrite(std::uint64_t ticket) {
    (void)ticket;
    throw DbError("The statement was not run: no write waits under that ticket");
  }
  virtual void Begin() = 0;
  // Raises DbError kTransactionEnded when the server answers the commit by
  // rolling back (PostgreSQL after a failed statement). When the connection
  // goes after the commit was sent, the PostgreSQL session asks the server
  // on a connection of its own (same login; the session stays as it is)
  // what became of the transaction: it returns when it was committed and
  // raises the lost connection when it was not; where that cannot be told
  // (the other clients, no connection, no answer) it raises
  // kCommitOutcomeUnknown.
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual bool InTransaction() const = 0;
  // True when the transaction that Begin opened was ended or left unusable
  // by a failure rather than by our commit or rollback: the server rolled it
  // back (MariaDB on a deadlock), aborted it (PostgreSQL after a failed
  // statement) or the connection went. A statement that succeeded and ended
  // it (MariaDB's implicit commit after DDL) does not count.
  virtual bool TransactionLost() const { return false; }
  // True when a statement that succeeded made the server commit the
  // transaction that Begin opened (a statement the text rule above does not
  // know): the work before it stays, and nothing after it is part of it.
  virtual bool TransactionCommitted() const { return false; }
  // True when the server reads a backslash inside a quoted literal as an
  // escape (MariaDB and MySQL unless the session's sql_mode holds
  // NO_BACKSLASH_ESCAPES); told by the server's status, without a query.
  virtual bool BackslashEscapes() const { return false; }
  virtual bool IsOpen() const = 0;
  virtual void Close() = 0;
  // Whether the session may serve a later connect (the session pool): open,
  // outside any transaction and reading no rows.
  virtual bool PrepareForReuse() { return false; }
  // Makes the server forget what the session's user left (temporary tables,
  // settings, the role, locks, cursors, an unfinished transaction), so that
  // the session is as a fresh one of its login would be; false when the
  // server no longer answers or the session cannot be made so (the caller
  // closes it). The statements prepared by QueryPrepared and ExecPrepared
  // are kept where the server allows, and the reset checks in its round
  // trip that the session holds exactly those, with their texts, and no
  // other: false otherwise. One round trip, two for a MariaDB login that
  // holds a role.
  virtual bool ResetState() { return false; }
  // The caller sends nothing more than what it has queued (WriteAhead,
  // Prefetch) before the session is released: the reset may go last in the
  // round trip that sends them, and ResetState then costs no round trip of
  // its own. A statement run on its own afterwards cancels that (the reset
  // runs at ResetState as ever). Nothing where the session cannot queue.
  virtual void ResetAhead() {}
  // The reset went last in the session's last round trip and its answer is
  // still to be read (DeferredReleases): the next use of the session reads
  // it first, and ResetState answers whether it made the session fresh.
  virtual bool ResetInFlight() const { return false; }
  // True when the server has ended this idle session (terminated it, timed
  // it out) or sent it anything unasked: told from the socket alone, with
  // nothing sent and no wait.
  virtual bool DroppedWhileIdle() const { return true; }
  virtual std::string ServerVersion() = 0;
  // Large-column write: UPDATE ... SET col = <placeholder 1> with one value,
  // bound as binary data when isblob.
  virtual long long ExecLarge(const std::string& sql, std::string_view data, bool isblob) = 0;
  // The kind of client, for messages: "postgre", "mysql", "odbc".
  virtual const char* Kind() const = 0;
  // Statement time-out in seconds for the statements that follow (0: the
  // driver's default). Only the ODBC sessions apply it.
  virtual void SetStatementTimeout(int) {}
  // Runs a procedure call whose last nout markers are output parameters
  // (after the markers of ins) and answers their values in order, "" for
  // null. Only the ODBC sessions bind output parameters; the others raise.
  virtual std::vector<std::string> Call(const std::string& sql, const std::vector<BoundValue>& ins,
                                        std::size_t nout) {
    (void)sql, (void)ins, (void)nout;
    throw DbError(std::string("Output parameters are not supported by the ") + Kind() + " client");
  }
};

// Login data handed to the connectors as separate values, never as one string.
struct PgLogin {
  std::string host, port, user, password, dbname;
  int connect_timeout = 0;
  // Server settings the session starts with (sent with the login, so they
  // cost no statement and a reset of the session returns to them); empty:
  // only the ISO date style.
  std::vector<std::pair<std::string, std::string>> settings;
};
struct MyLogin {
  std::string host;
  unsigned port = 0;
  std::string user, password, dbname;
  int timeout = 0;
};
struct OdbcLogin {
  // Key/value pairs; values are written in braces with "}" doubled.
  std::vector<std::pair<std::string, std::string>> attrs;
  int timeout = 0;
  // The engine behind the driver where it matters: "oracle" makes the
  // session refuse statements that would end an open transaction.
  std::string dbtype;
};

std::unique_ptr<DbSession> ConnectPostgres(const PgLogin& l);
std::unique_ptr<DbSession> ConnectMariaDb(const MyLogin& l);
std::unique_ptr<DbSession> ConnectOdbc(const OdbcLogin& l);
// The ODBC call escape of a procedure with n markers: "{call NAME(?,?)}",
// "{call NAME}" without any. name is a checked identifier.
std::string OdbcCallText(std::string_view name, std::size_t n);
// What an Oracle connect through ODBC answers for a failure of the client
// rather than of the login: a driver or client library that cannot be
// loaded (unixODBC's "Can't open lib", SQLSTATE IM002 or IM003) answers
// "OCI.dll library may be missing from the system path", one that loads
// but cannot start (IM004) "OCI.dll not compatible with your oracle
// client"; "" for every other failure, whose own message stands.
std::string OracleClientFailureMessage(const std::exception& e);

// The ODBC connection string of the pairs, each value brace-quoted.
std::string OdbcConnectionString(const OdbcLogin& l);

// Column types of each client library -> the platform's field types.
ColType PgColType(unsigned oid);
ColType MyColType(int fieldtype, unsigned charsetnr, unsigned flags);
ColType OdbcColType(int sqltype);

// ":name" parameters of a statement. The translator skips quoted literals
// ('...', "..."), comments and the "::" cast; names are letters, digits, "_"
// and "`" (for the back-quoted "schema").
struct ParsedSql {
  std::string text;                 // with back-end placeholders
  std::vector<std::string> names;   // one per occurrence, as written
};
ParsedSql TranslateParams(std::string_view sql, Placeholder style);
// TranslateParams's text alone, for a caller that binds by position.
std::string TranslatedText(std::string_view sql, Placeholder style);
// Where a parameter stands in its statement: [begin, end), the colon and
// the name.
struct ParamSpan {
  std::size_t begin = 0, end = 0;
};
// The names, one per occurrence; spans, when given, takes where each stands.
std::vector<std::string> ParamNamesOf(std::string_view sql, std::vector<ParamSpan>* spans = nullptr);
// TranslateParams's text of sql from the spans ParamNamesOf found in that
// very text, without reading it again.
std::string PlaceParams(std::string_view sql, const std::vector<ParamSpan>& spans, Placeholder style);

// A client library's connect failure without where the server listens: the
// quoted host or socket ("at \"h\" (addr), port N", "on 'h:N'", "host
// name \"h\"", "on socket \"...\"") and any remaining mention of Host or
// Port taken out. The connection is made before the caller is known, so
// the whole text goes to the trace only.
std::string WithoutServerAddress(std::string_view message, std::string_view host, std::string_view port);

// What the client sessions of one thread send to their servers, while an
// instance lives on that thread: each statement's text ("prepare: " and
// "execute: " before it for the steps of a prepared one) and the round
// trip it went in, counted from 1.
// For the tests and the benchmark that list what a request costs; the
// sessions of other threads are not seen. Not nestable.
class StatementRecorder {
 public:
  struct Sent {
    std::string sql;
    int trip;
  };
  StatementRecorder();
  ~StatementRecorder();
  StatementRecorder(const StatementRecorder&) = delete;
  StatementRecorder& operator=(const StatementRecorder&) = delete;
  const std::vector<Sent>& Statements() const { return sent_; }
  int Trips() const { return trips_; }
  // Called by the sessions: a statement that goes in a round trip of its
  // own, or one that joins the round trip opened by BeginTrip (a batch).
  static void Note(std::string_view sql) { Note({}, sql); }
  // The statement noted as lead followed by sql ("execute: ..."), the text
  // put together only while a recorder listens.
  static void Note(std::string_view lead, std::string_view sql);
  static void BeginTrip();
  static void EndTrip();

 private:
  std::vector<Sent> sent_;
  int trips_ = 0;
  bool inTrip_ = false;
};

// True when the socket fd has bytes or its end to read now (no wait); an
// invalid fd counts as readable.
bool SocketReadable(int fd);

// Holds a TCP socket's small writes back while it lives, so that several
// messages written one by one leave as one segment when it ends (the
// peer wakes once for them). Any other socket, or a failure to set the
// option, leaves writes as they were.
class SocketCork {
 public:
  explicit SocketCork(int fd);
  ~SocketCork();
  SocketCork(const SocketCork&) = delete;
  SocketCork& operator=(const SocketCork&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace wyv
