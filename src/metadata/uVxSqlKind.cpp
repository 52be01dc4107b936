/*
 * Classifies SQL text with a light token scan instead of a full parse, and sorts database failures
 * into those worth another attempt and those that are final. LeadingKeyword, HasIntoKeyword and
 * FindOuterKeyword each run their own SqlScanner over the caller's text, and IsQueryStatement
 * rests on LeadingKeyword. The scanner holds only a view and a position, so its tokens point into
 * the caller's buffer. IsRetryableDbFailure stands apart: it judges by the codes of a DbError and
 * turns to the message only when there is no code.
 */
#include "metadata/uVxSqlKind.h"

#include <vector>

#include "common/uVlxText.h"
#include "data/uDbBackend.h"

namespace wyv {

namespace {

// Bytes from 0x80 up count as word characters, so a name with UTF-8 letters stays in one piece.
// Digits count too, so "42" comes back as a Word. The cast is needed because plain char may be
// signed.
bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c == '#' || static_cast<unsigned char>(c) >= 0x80;
}

// Walks the text token by token, skipping blanks, comments, literals and
// quoted names; hands the tokens that matter to the caller.
class SqlScanner {
 public:
  explicit SqlScanner(std::string_view s) : s_(s) {}

  enum Kind { End, Word, Open, Close, Comma, Other };
  struct Token {
    Kind kind = End;
    // A view into the scanned text, valid only as long as that buffer; FindOuterKeyword derives
    // offsets from its address.
    std::string_view text;
  };

  Token NextToken() {
    SkipGaps();
    if (p_ >= s_.size()) return {End, {}};
    const char c = s_[p_];
    if (IsWordChar(c)) {
      size_t b = p_;
      while (p_ < s_.size() && IsWordChar(s_[p_])) ++p_;
      return {Word, s_.substr(b, p_ - b)};
    }
    // The quoted run is returned as Other with its quotes, so a quoted "into" never matches a
    // keyword, while LeadingKeyword can still accept a quoted table name.
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      size_t b = p_;
      SkipQuoted(c == '[' ? ']' : c);
      return {Other, s_.substr(b, p_ - b)};
    }
    ++p_;
    if (c == '(') return {Open, s_.substr(p_ - 1, 1)};
    if (c == ')') return {Close, s_.substr(p_ - 1, 1)};
    if (c == ',') return {Comma, s_.substr(p_ - 1, 1)};
    return {Other, s_.substr(p_ - 1, 1)};
  }

  // Skips to just behind the ")" that closes an already consumed "(".
  bool SkipParenBody() {
    // Starts at 1 for the "(" the caller has consumed. With "a (b) c) d" left to read, depth runs
    // 1, 2, 1, 0 and the scan stops in front of "d". Reaching the end first means unbalanced text
    // and answers false.
    int depth = 1;
    for (Token t = NextToken(); t.kind != End; t = NextToken()) {
      if (t.kind == Open) ++depth;
      if (t.kind == Close && --depth == 0) return true;
    }
    return false;
  }

 private:
  void SkipGaps() {
    while (p_ < s_.size()) {
      const char c = s_[p_];
      if (static_cast<unsigned char>(c) <= ' ') {
        ++p_;
      } else if (c == '-' && p_ + 1 < s_.size() && s_[p_ + 1] == '-') {
        while (p_ < s_.size() && s_[p_] != '\n') ++p_;
      } else if (c == '/' && p_ + 1 < s_.size() && s_[p_ + 1] == '*') {
        size_t e = s_.find("*/", p_ + 2);
        p_ = e == std::string_view::npos ? s_.size() : e + 2;
      } else {
        return;
      }
    }
  }
  // A quote that is never closed runs to the end of the text, and the next token is then End.
  void SkipQuoted(char close) {
    ++p_;
    while (p_ < s_.size()) {
      if (s_[p_] == close) {
        // A doubled closing quote stands for the quote itself.
        if (p_ + 1 < s_.size() && s_[p_ + 1] == close && close != ']') {
          p_ += 2;
          continue;
        }
        ++p_;
        return;
      }
      ++p_;
    }
  }

  std::string_view s_;
  size_t p_ = 0;
};

bool Contains(std::string_view hay, std::string_view needle) {
  return FindNoCase(hay, needle) != std::string_view::npos;
}

}  // namespace

std::string LeadingKeyword(std::string_view sql) {
  SqlScanner sc(sql);
  auto t = sc.NextToken();
  while (t.kind == SqlScanner::Open) t = sc.NextToken();
  if (t.kind != SqlScanner::Word) return {};
  std::string kw = LowerCase(t.text);
  if (kw != "with") return kw;
  // WITH [RECURSIVE] name [(columns)] AS [NOT] [MATERIALIZED] (body) [, ...] keyword
  t = sc.NextToken();
  if (t.kind == SqlScanner::Word && SameText(t.text, "recursive")) t = sc.NextToken();
  // One round per table expression. In "WITH a (x) AS (SELECT 1), b AS (SELECT 2) INSERT ..." the
  // comma starts a second round, and INSERT ends the loop and gives "insert". Text that departs
  // from the pattern gives an empty string.
  for (;;) {
    if (t.kind != SqlScanner::Word && t.kind != SqlScanner::Other) return {};
    t = sc.NextToken();
    if (t.kind == SqlScanner::Open) {
      if (!sc.SkipParenBody()) return {};
      t = sc.NextToken();
    }
    if (t.kind != SqlScanner::Word || !SameText(t.text, "as")) return {};
    t = sc.NextToken();
    while (t.kind == SqlScanner::Word &&
           (SameText(t.text, "not") || SameText(t.text, "materialized")))
      t = sc.NextToken();
    if (t.kind != SqlScanner::Open || !sc.SkipParenBody()) return {};
    t = sc.NextToken();
    if (t.kind != SqlScanner::Comma) break;
    t = sc.NextToken();
  }
  while (t.kind == SqlScanner::Open) t = sc.NextToken();
  return t.kind == SqlScanner::Word ? LowerCase(t.text) : std::string();
}

bool IsQueryStatement(std::string_view sql) { return LeadingKeyword(sql) == "select"; }

bool HasIntoKeyword(std::string_view sql) {
  SqlScanner sc(sql);
  for (auto t = sc.NextToken(); t.kind != SqlScanner::End; t = sc.NextToken())
    if (t.kind == SqlScanner::Word && SameText(t.text, "into")) return true;
  return false;
}

std::size_t FindOuterKeyword(std::string_view sql, std::string_view keyword, std::size_t from) {
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < keyword.size();) {
    while (i < keyword.size() && static_cast<unsigned char>(keyword[i]) <= ' ') ++i;
    std::size_t b = i;
    while (i < keyword.size() && static_cast<unsigned char>(keyword[i]) > ' ') ++i;
    if (i > b) words.push_back(keyword.substr(b, i - b));
  }
  if (words.empty()) return std::string_view::npos;
  SqlScanner sc(sql);
  int depth = 0;
  for (auto t = sc.NextToken(); t.kind != SqlScanner::End; t = sc.NextToken()) {
    if (t.kind == SqlScanner::Open) {
      ++depth;
    } else if (t.kind == SqlScanner::Close) {
      // A stray ")" leaves depth at 0, so outer keywords behind it are still found.
      if (depth > 0) --depth;
    } else if (depth == 0 && t.kind == SqlScanner::Word && SameText(t.text, words[0])) {
      // Works because the token is a view into sql itself, not a copy.
      const auto at = static_cast<std::size_t>(t.text.data() - sql.data());
      // The scan begins at the start of the text even when `from` is larger, because depth and
      // quoting at `from` depend on everything before it.
      if (at < from) continue;
      // Looks ahead on a copy, so a failed match consumes nothing: in "order order by" the second
      // "order" is still tried.
      SqlScanner ahead = sc;
      bool whole = true;
      for (std::size_t w = 1; w < words.size() && whole; ++w) {
        auto n = ahead.NextToken();
        whole = n.kind == SqlScanner::Word && SameText(n.text, words[w]);
      }
      if (whole) return at;
    }
  }
  return std::string_view::npos;
}

bool IsRetryableDbFailure(const std::exception& e) {
  if (const auto* db = dynamic_cast<const DbError*>(&e)) {
    const std::string& st = db->sqlstate;
    // The first test is a prefix match, so a state such as "08006" passes; the others must match
    // whole.
    if (st.rfind("08", 0) == 0 || st == "40001" || st == "40P01" || st == "57P01" ||
        st == "HYT00" || st == "HYT01")
      return true;
    switch (db->errcode) {
      case 1205:  // lock wait timeout
      case 1213:  // deadlock
      case 2006:  // server has gone away
      case 2013:  // lost connection during query
        return true;
      default:
        break;
    }
    // A code that is not listed above is final, whatever the message says; only a DbError without
    // any code goes on to the phrases.
    if (!st.empty() || db->errcode != 0) return false;
  }
  // Failures that reach here without a code (the dataset handle passes on
  // only the server's message): judge by the servers' own phrases, whole, so
  // that a column named "deadlock_count" in a syntax error does not count.
  const std::string_view m = e.what();
  for (const char* phrase :
       {"deadlock detected", "deadlock found when trying to get lock", "could not serialize access",
        "lock wait timeout exceeded", "server has gone away", "lost connection to",
        "connection is closed", "server closed the connection unexpectedly",
        "terminating connection", "no connection to the server"})
    if (Contains(m, phrase)) return true;
  return false;
}

}  // namespace wyv
