#include "data/uDbBackend.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <regex>

#include "common/uVlxText.h"

namespace wyv {

bool IsConnectionFailure(const std::exception& e) {
  if (const auto* db = dynamic_cast<const DbError*>(&e)) {
    const std::string& st = db->sqlstate;
    if (st == kCommitOutcomeUnknownState) return false;
    if (st.rfind("08", 0) == 0 || st == "57P01") return true;
    if (db->errcode == 2006 || db->errcode == 2013) return true;
    if (!st.empty() || db->errcode != 0) return false;
  }
  const std::string m = LowerCase(e.what());
  for (const char* phrase :
       {"server has gone away", "lost connection to", "connection is closed",
        "server closed the connection unexpectedly", "terminating connection",
        "no connection to the server", "communication link failure", "connection reset by peer",
        "broken pipe"})
    if (m.find(phrase) != std::string::npos) return true;
  return false;
}

void RaiseCommitFailure(const DbError& e) {
  if (IsConnectionFailure(e)) throw DbError(kCommitOutcomeUnknown, kCommitOutcomeUnknownState);
  throw e;
}

bool IsMissingObject(const std::exception& e, std::string_view dbtype) {
  const auto* db = dynamic_cast<const DbError*>(&e);
  if (!db) return false;
  const std::string& st = db->sqlstate;
  const int code = db->errcode;
  if (dbtype == "postgre") return st == "42P01" || st == "42703" || st == "42704";
  if (dbtype == "mysql") return code == 1146 || code == 1054 || code == 1091;
  if (dbtype == "ms sql") {
    if (code == 3701) return false;
    if (code == 4924 || code == 3728) return true;
  } else if (dbtype == "oracle") {
    const std::string_view m = db->what();
    for (const char* ora : {"ORA-00942", "ORA-00904", "ORA-02443"})
      if (m.find(ora) != std::string_view::npos) return true;
    if (code == 942 || code == 904 || code == 2443) return true;
  }
  return st == "42S02" || st == "42S22";
}

bool IsDuplicateKey(const std::exception& e) {
  const auto* db = dynamic_cast<const DbError*>(&e);
  if (!db) return false;
  if (db->sqlstate == "23505" || db->errcode == 1062) return true;
  if (db->sqlstate == "23000" && (db->errcode == 2627 || db->errcode == 2601)) return true;
  return std::string_view(db->what()).find("ORA-00001") != std::string_view::npos;
}

bool IsStaleStatement(const DbError& e) { return e.sqlstate == "26000" || e.sqlstate == "0A000"; }

bool DdlEndsTransactions(std::string_view dbtype) { return dbtype == "mysql" || dbtype == "oracle"; }

namespace {

// The words of a statement, lower-cased, past blanks, comments ("--", "#"
// on MySQL, "/* */") and opening parentheses. The server runs what an
// executable comment ("/*!40101 ...*/", MariaDB's "/*M!100100 ...*/") holds
// from the version it names on: its text is read as the statement's own,
// whatever the version.
class Words {
 public:
  Words(std::string_view sql, bool my) : s_(sql), my_(my) {}
  // The next word; empty where anything else stands.
  std::string Next() {
    Skip();
    std::size_t b = p_;
    while (p_ < s_.size() && IsWordChar(s_[p_])) ++p_;
    return LowerCase(s_.substr(b, p_ - b));
  }
  // The next word anywhere in the rest, past signs and quoted texts; empty
  // at the end.
  std::string NextAnywhere() {
    for (;;) {
      std::string w = Next();
      if (!w.empty() || p_ >= s_.size()) return w;
      const char c = s_[p_];
      if (c == '\'' || c == '"' || c == '`') {
        // A quoted text or name, its quote doubled or (MySQL) escaped inside.
        for (++p_; p_ < s_.size(); ++p_) {
          if (my_ && c != '`' && s_[p_] == '\\') {
            ++p_;
          } else if (s_[p_] == c) {
            if (p_ + 1 < s_.size() && s_[p_ + 1] == c) {
              ++p_;
            } else {
              break;
            }
          }
        }
      }
      p_ = std::min(p_ + 1, s_.size());
    }
  }

 private:
  static bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
  void Skip() {
    while (p_ < s_.size()) {
      char c = s_[p_];
      if (std::isspace(static_cast<unsigned char>(c)) || c == '(') {
        ++p_;
      } else if ((c == '-' && s_.substr(p_, 2) == "--") || (c == '#' && my_)) {
        std::size_t e = s_.find('\n', p_);
        p_ = e == std::string_view::npos ? s_.size() : e + 1;
      } else if (my_ && (s_.substr(p_, 3) == "/*!" || s_.substr(p_, 4) == "/*M!")) {
        p_ += s_[p_ + 2] == '!' ? 3 : 4;
        while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) ++p_;
        ++open_;
      } else if (c == '*' && open_ > 0 && s_.substr(p_, 2) == "*/") {
        p_ += 2;
        --open_;
      } else if (c == '/' && s_.substr(p_, 2) == "/*") {
        std::size_t e = s_.find("*/", p_ + 2);
        p_ = e == std::string_view::npos ? s_.size() : e + 2;
      } else {
        return;
      }
    }
  }
  std::string_view s_;
  bool my_;
  std::size_t p_ = 0;
  int open_ = 0;  // executable comments entered and not yet closed
};

// Beyond DDL, the statements MySQL and MariaDB end an open transaction
// with, by their leading words ("" ends a list: the first word alone
// counts; "*" stands for a word that may be missing, such as "local" in
// "optimize local table").
struct Ending {
  const char* words[3];
};
constexpr Ending kMyEndings[] = {
    {{"lock", "tables", ""}}, {{"lock", "table", ""}}, {{"unlock", "tables", ""}}, {{"unlock", "table", ""}},
    {{"begin", "", ""}}, {{"start", "transaction", ""}}, {{"grant", "", ""}}, {{"revoke", "", ""}},
    {{"analyze", "*", "table"}}, {{"check", "table", ""}}, {{"check", "view", ""}}, {{"optimize", "*", "table"}},
    {{"repair", "*", "table"}}, {{"flush", "", ""}}, {{"load", "index", ""}}, {{"cache", "index", ""}},
    {{"reset", "", ""}}, {{"install", "", ""}}, {{"uninstall", "", ""}}, {{"shutdown", "", ""}},
    {{"change", "master", ""}}, {{"change", "replication", ""}}, {{"start", "slave", ""}}, {{"stop", "slave", ""}},
    {{"start", "replica", ""}}, {{"stop", "replica", ""}}, {{"start", "all", ""}}, {{"stop", "all", ""}},
};
// Oracle's statements that count as DDL without being one of the five words.
constexpr const char* kOracleDdl[] = {"grant",    "revoke", "comment",   "analyze", "audit",
                                      "noaudit",  "purge",  "flashback", "associate", "disassociate"};

bool OptionalWord(const std::string& w) { return w == "local" || w == "no_write_to_binlog"; }

// The leading words of one of kMyEndings, joined by blanks, or "".
std::string MyEnding(const std::string& first, Words w) {
  std::string second = w.Next();
  for (const Ending& e : kMyEndings) {
    if (first != e.words[0]) continue;
    if (!*e.words[1]) return first;
    if (std::string_view(e.words[1]) == "*") {
      std::string third = OptionalWord(second) ? Words(w).Next() : second;
      if (third == e.words[2]) return first + " " + e.words[2];
      continue;
    }
    if (second == e.words[1]) return first + " " + second;
  }
  return {};
}

}  // namespace

std::string TransactionEndingWord(std::string_view sql, std::string_view dbtype) {
  if (!DdlEndsTransactions(dbtype)) return {};
  const bool my = dbtype == "mysql";
  Words w(sql, my);
  for (;;) {
    std::string first = w.Next();
    if (first == "create" || first == "drop") {
      if (my) {
        Words rest = w;
        std::string next = rest.Next();
        if (first == "create" && next == "or" && rest.Next() == "replace") next = rest.Next();
        if (next == "temporary") return {};
      }
      return first;
    }
    if (first == "alter" || first == "rename" || first == "truncate") return first;
    if (!my) {
      for (const char* d : kOracleDdl)
        if (first == d) return first;
      return {};
    }
    if (first != "set") return MyEnding(first, w);
    Words rest = w;
    const std::string second = rest.Next();
    if (second == "password") return "set password";
    if (second != "statement") {
      for (std::string x = w.NextAnywhere(); !x.empty(); x = w.NextAnywhere())
        if (x == "autocommit") return "set autocommit";
      return {};
    }
    // "set statement <settings> for <statement>" runs the statement.
    std::string x = rest.NextAnywhere();
    while (!x.empty() && x != "for") x = rest.NextAnywhere();
    if (x.empty()) return {};
    w = rest;
  }
}

void RefuseTransactionEnding(std::string_view sql, std::string_view dbtype) {
  std::string word = TransactionEndingWord(sql, dbtype);
  if (!word.empty())
    throw DbError(word + " ends the open transaction on " + std::string(dbtype) +
                  "; it runs only outside a transaction");
}

bool IsLargeColType(ColType t) {
  return t == ColType::Memo || t == ColType::WideMemo || t == ColType::Blob;
}

bool IsNumericColType(ColType t) {
  switch (t) {
    case ColType::Smallint: case ColType::Integer: case ColType::Largeint:
    case ColType::Float: case ColType::Currency: case ColType::BCD:
    case ColType::FMTBcd:
      return true;
    default:
      return false;
  }
}

bool IsDateColType(ColType t) {
  return t == ColType::Date || t == ColType::Time || t == ColType::DateTime ||
         t == ColType::TimeStamp;
}

// ---- RowSet ----------------------------------------------------------------

static constexpr std::uint64_t kNullBit = 1ull << 63;

void RowSet::SetColumns(std::vector<ColumnInfo> cols) {
  Clear();
  cols_ = std::move(cols);
}

void RowSet::BeginRow() {}

void RowSet::Reserve(std::size_t values, std::size_t bytes) {
  ends_.reserve(values);
  arena_.reserve(bytes);
}

void RowSet::AddValue(std::string_view v, bool isnull) {
  arena_.append(v.data(), v.size());
  ends_.push_back(arena_.size() | (isnull ? kNullBit : 0));
}

void RowSet::EndValue(std::size_t, bool isnull) {
  ends_.push_back(arena_.size() | (isnull ? kNullBit : 0));
}

std::string_view RowSet::Value(std::size_t row, int col) const {
  std::size_t i = row * cols_.size() + static_cast<std::size_t>(col);
  std::uint64_t end = ends_[i] & ~kNullBit;
  std::uint64_t begin = i == 0 ? 0 : (ends_[i - 1] & ~kNullBit);
  return std::string_view(arena_.data() + begin, end - begin);
}

bool RowSet::IsNull(std::size_t row, int col) const {
  return (ends_[row * cols_.size() + static_cast<std::size_t>(col)] & kNullBit) != 0;
}

void RowSet::Clear() {
  arena_.clear();
  arena_.shrink_to_fit();
  ends_.clear();
  ends_.shrink_to_fit();
}

// ---- column types ------------------------------------------------------------

ColType PgColType(unsigned oid) {
  switch (oid) {
    case 16: return ColType::Boolean;
    case 17: return ColType::Blob;
    case 20: return ColType::Largeint;
    case 21: return ColType::Smallint;
    case 23: case 26: return ColType::Integer;
    case 25: case 114: case 142: case 3802: return ColType::Memo;  // text, json, xml, jsonb
    case 700: case 701: return ColType::Float;
    case 790: return ColType::Currency;
    case 1700: return ColType::FMTBcd;
    case 1082: return ColType::Date;
    case 1083: case 1266: return ColType::Time;
    case 1114: case 1184: return ColType::TimeStamp;
    case 2950: return ColType::Guid;
    case 18: case 19: case 705: case 1042: case 1043:
    default: return ColType::WideString;
  }
}

// Numbers from mysql_com.h, kept here so that the table reads as one.
ColType MyColType(int t, unsigned charsetnr, unsigned flags) {
  const bool binary = charsetnr == 63;
  switch (t) {
    case 0: case 246: return ColType::FMTBcd;       // DECIMAL, NEWDECIMAL
    case 1: case 2: case 13: return ColType::Smallint;  // TINY, SHORT, YEAR
    case 3: case 9: return ColType::Integer;        // LONG, INT24
    case 8: return ColType::Largeint;               // LONGLONG
    case 4: case 5: return ColType::Float;          // FLOAT, DOUBLE
    case 10: case 14: return ColType::Date;         // DATE, NEWDATE
    case 11: return ColType::Time;
    case 7: case 12: return ColType::DateTime;      // TIMESTAMP, DATETIME
    case 16: return ColType::Largeint;              // BIT
    case 245: return ColType::Memo;                 // JSON
    case 249: case 250: case 251: case 252:         // the BLOB/TEXT family
      return binary ? ColType::Blob : ColType::Memo;
    case 15: case 253: case 254:                    // VARCHAR, VAR_STRING, STRING
      if (binary && !(flags & 0x8000)) return ColType::VarBytes;
      return ColType::WideString;
    default: return ColType::WideString;
  }
}

// Numbers from sql.h / sqlext.h.
ColType OdbcColType(int t) {
  switch (t) {
    case 1: case 12: return ColType::String;            // CHAR, VARCHAR
    case -8: case -9: return ColType::WideString;       // WCHAR, WVARCHAR
    case -1: return ColType::Memo;                      // LONGVARCHAR
    case -10: return ColType::WideMemo;                 // WLONGVARCHAR
    case 5: case -6: return ColType::Smallint;          // SMALLINT, TINYINT
    case 4: return ColType::Integer;
    case -5: return ColType::Largeint;
    case 6: case 7: case 8: return ColType::Float;      // FLOAT, REAL, DOUBLE
    case 2: case 3: return ColType::FMTBcd;             // NUMERIC, DECIMAL
    case 9: case 91: return ColType::Date;
    case 10: case 92: return ColType::Time;
    case 11: case 93: return ColType::DateTime;
    case -2: case -3: return ColType::VarBytes;         // BINARY, VARBINARY
    case -4: return ColType::Blob;                      // LONGVARBINARY
    case -7: return ColType::Boolean;                   // BIT
    case -11: return ColType::Guid;
    default: return ColType::WideString;
  }
}

// ---- parameters ----------------------------------------------------------------

namespace {

// The bytes of a name: ASCII letters and digits, "_", "`" and every byte of
// a character beyond ASCII.
constexpr std::array<bool, 256> kNameByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[static_cast<std::size_t>(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                     c == '_' || c == '`' || c >= 0x80;
  return t;
}();

// The bytes where the walk below may have to look closer: quotes, a colon,
// the first byte of a comment.
constexpr std::array<bool, 256> kMarkByte = [] {
  std::array<bool, 256> t{};
  for (char c : {'\'', '"', ':', '-', '/'}) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

bool IsNameChar(char c) { return kNameByte[static_cast<unsigned char>(c)]; }

// The first mark byte (kMarkByte) of sql at or after j, or sql.size().
std::size_t NextMark(std::string_view sql, std::size_t j) {
  const std::size_t n = sql.size();
#if defined(__SSE2__)
  // Sixteen bytes at a time: most of a statement is names and spaces.
  const __m128i q = _mm_set1_epi8('\''), d = _mm_set1_epi8('"'), c = _mm_set1_epi8(':'),
                m = _mm_set1_epi8('-'), s = _mm_set1_epi8('/');
  for (; j + 16 <= n; j += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sql.data() + j));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, q), _mm_cmpeq_epi8(v, d)),
                                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, c), _mm_cmpeq_epi8(v, m)),
                                                  _mm_cmpeq_epi8(v, s)));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return j + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (j < n && !kMarkByte[static_cast<unsigned char>(sql[j])]) ++j;
  return j;
}

// Walks sql, copying text and calling on_param(name, begin, end) for each
// ":name" at [begin, end).
template <class F>
void WalkParams(std::string_view sql, std::string* out, F on_param) {
  const std::size_t n = sql.size();
  std::size_t i = 0;
  auto copy = [&](std::size_t from, std::size_t to) {
    if (out) out->append(sql.substr(from, to - from));
  };
  while (i < n) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      std::size_t j = i + 1;
      while (j < n) {
        if (sql[j] == c) {
          if (j + 1 < n && sql[j + 1] == c) { j += 2; continue; }
          break;
        }
        ++j;
      }
      j = j < n ? j + 1 : n;
      copy(i, j);
      i = j;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      std::size_t j = sql.find('\n', i);
      j = j == std::string_view::npos ? n : j;
      copy(i, j);
      i = j;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      std::size_t j = sql.find("*/", i + 2);
      j = j == std::string_view::npos ? n : j + 2;
      copy(i, j);
      i = j;
    } else if (c == ':' && i + 1 < n && sql[i + 1] == ':') {
      copy(i, i + 2);
      i += 2;
    } else if (c == ':' && i + 1 < n && IsNameChar(sql[i + 1]) &&
               (i == 0 || !IsNameChar(sql[i - 1]) || sql[i - 1] == '`')) {
      std::size_t j = i + 1;
      while (j < n && IsNameChar(sql[j])) ++j;
      on_param(sql.substr(i + 1, j - i - 1), i, j);
      i = j;
    } else {
      const std::size_t j = NextMark(sql, i + 1);
      copy(i, j);
      i = j;
    }
  }
}

// The placeholder of the no-th parameter (from 1).
void AddPlaceholder(std::string& text, Placeholder style, std::size_t no) {
  if (style == Placeholder::Dollar) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, no).ptr;
    text += '$';
    text.append(digits, end);
  } else {
    text += '?';
  }
}

// sql with the placeholders of style, on_name(name) called for each
// parameter in turn.
template <class F>
std::string Translated(std::string_view sql, Placeholder style, F on_name) {
  std::string text;
  text.reserve(sql.size() + 8);
  std::size_t no = 0;
  WalkParams(sql, &text, [&](std::string_view name, std::size_t, std::size_t) {
    on_name(name);
    AddPlaceholder(text, style, ++no);
  });
  return text;
}

}  // namespace

ParsedSql TranslateParams(std::string_view sql, Placeholder style) {
  ParsedSql p;
  p.text = Translated(sql, style, [&](std::string_view name) { p.names.emplace_back(name); });
  return p;
}

std::string TranslatedText(std::string_view sql, Placeholder style) {
  return Translated(sql, style, [](std::string_view) {});
}

std::vector<std::string> ParamNamesOf(std::string_view sql, std::vector<ParamSpan>* spans) {
  std::vector<std::string> names;
  if (spans) spans->clear();
  WalkParams(sql, nullptr, [&](std::string_view name, std::size_t begin, std::size_t end) {
    // Room for a statement's usual few at the first one, none without.
    if (names.empty()) {
      names.reserve(4);
      if (spans) spans->reserve(4);
    }
    names.emplace_back(name);
    if (spans) spans->push_back({begin, end});
  });
  return names;
}

std::string PlaceParams(std::string_view sql, const std::vector<ParamSpan>& spans, Placeholder style) {
  std::string text;
  text.reserve(sql.size() + 8);
  std::size_t from = 0;
  for (std::size_t k = 0; k < spans.size(); ++k) {
    text.append(sql.substr(from, spans[k].begin - from));
    AddPlaceholder(text, style, k + 1);
    from = spans[k].end;
  }
  text.append(sql.substr(from));
  return text;
}

std::string OdbcConnectionString(const OdbcLogin& l) {
  std::string s;
  for (const auto& [k, v] : l.attrs) {
    s += k;
    s += "={";
    for (char c : v) {
      s += c;
      if (c == '}') s += '}';
    }
    s += "};";
  }
  return s;
}

namespace {
thread_local StatementRecorder* tRecorder = nullptr;
}

StatementRecorder::StatementRecorder() { tRecorder = this; }
StatementRecorder::~StatementRecorder() {
  if (tRecorder == this) tRecorder = nullptr;
}

void StatementRecorder::Note(std::string_view lead, std::string_view sql) {
  StatementRecorder* r = tRecorder;
  if (!r) return;
  if (!r->inTrip_) ++r->trips_;
  std::string text;
  text.reserve(lead.size() + sql.size());
  text.append(lead).append(sql);
  r->sent_.push_back({std::move(text), r->trips_});
}

void StatementRecorder::BeginTrip() {
  if (StatementRecorder* r = tRecorder) {
    ++r->trips_;
    r->inTrip_ = true;
  }
}

void StatementRecorder::EndTrip() {
  if (StatementRecorder* r = tRecorder) r->inTrip_ = false;
}

bool SocketReadable(int fd) {
  if (fd < 0) return true;
  pollfd p{fd, POLLIN, 0};
  int n;
  do n = poll(&p, 1, 0);
  while (n < 0 && errno == EINTR);
  return n != 0;
}

SocketCork::SocketCork(int fd) {
  int on = 1;
  if (fd >= 0 && setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0) fd_ = fd;
}

SocketCork::~SocketCork() {
  if (fd_ < 0) return;
  int off = 0;
  setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
}

std::string WithoutServerAddress(std::string_view message, std::string_view host, std::string_view port) {
  // The forms of libpq and of the MySQL/MariaDB client (their texts are in
  // English whatever the locale).
  static const std::pair<std::regex, const char*> kForms[] = {
      {std::regex(R"( at "[^"]*"( \([^)]*\))?, port \d+)"), ""},       // connection to server at "h" (a), port N failed
      {std::regex(R"( on socket "[^"]*")"), ""},                        // connection to server on socket "..." failed
      {std::regex(R"(( host name| host) ["'][^"']*["'])"), "$1"},        // could not translate host name "h"; Unknown ... host 'h'
      {std::regex(R"( (on|to) '[^']*')"), ""},                          // Can't connect to ... server on 'h:N' / 'h'
  };
  std::string out(message);
  for (const auto& [re, with] : kForms) out = std::regex_replace(out, re, with);
  auto cut = [&out](std::string_view what) {
    if (what.empty()) return;
    for (std::size_t at; (at = out.find(what)) != std::string::npos;) out.erase(at, what.size());
  };
  cut(host);
  if (!port.empty()) {
    // The port only as a number of its own: "5432", never inside "15432".
    std::regex re("(^|[^0-9])(port )?" + std::string(port) + "(?![0-9])");
    out = std::regex_replace(out, re, "$1");
  }
  return out;
}

}  // namespace wyv
