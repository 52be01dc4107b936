#include "common/uDoDebug.h"

#include <fcntl.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cerrno>
#include <filesystem>

#include "common/uVlxError.h"
#include "common/uVlxText.h"

namespace {

// Appends one block with a single write on a descriptor opened for
// appending, so that lines of several writers sharing the file never mix.
// Answers 0 or the errno of the failure.
int AppendBlock(const std::string& path, std::string_view block) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int err = 0;
  size_t done = 0;
  while (done < block.size()) {
    const ssize_t n = ::write(fd, block.data() + done, block.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

std::string LineBlock(std::string_view s) {
  std::string block;
  const bool gap = s.size() >= 2 && s[0] == '>' && s[1] == '>';
  block.reserve(s.size() + (gap ? 4 : 2));
  if (gap) block += "\r\n";
  block += s;
  block += "\r\n";
  return block;
}

}  // namespace

TDoDebug::TDoDebug() { SetActive(false); }

std::string TDoDebug::ResolvedPath(const std::string& name) const {
  if (basedir.empty() || name.empty() || name[0] == '/') return name;
  return (std::filesystem::path(basedir) / name).string();
}

void TDoDebug::SetActive(bool value) {
  fActive = value;
  stopped_ = false;
  bytes_ = 0;
  if (filename.empty()) filename = "tracemsg.txt";
  if (!isservice && value) {
    std::error_code ec;
    std::filesystem::remove(ResolvedPath(filename), ec);
  }
  if (value) {
    Msg = WriteSink{this};
    if (!isservice) WriteMsg(exedetails);
  } else {
    Msg = CollectSink{this};
  }
}

bool TDoDebug::Heeds() const {
  if (Listening()) return true;
  // A sink of another object (a copy of its Msg) answers for that one. Only
  // the sink the activation set is asked for: the other cannot be this
  // object's own (and asking a function for a type it does not hold costs
  // a comparison of type names).
  if (fActive) {
    const auto* w = Msg.target<WriteSink>();
    return !(w && w->d == this);
  }
  const auto* c = Msg.target<CollectSink>();
  return !(c && c->d == this);
}

void TDoDebug::WriteMsg(std::string_view s) {
  if (writelog) tracefile.Add(std::string(s));
  if (!bWriteFlag) return;
  if (wyv::FindNoCase(s, "connectinfo") != std::string_view::npos) return;
  if (stopped_) return;
  std::string block = LineBlock(s);
  if (maxbytes != 0 && bytes_ + block.size() > maxbytes) {
    stopped_ = true;
    block = LineBlock("Trace stopped at " + std::to_string(bytes_) + " bytes (maxtracebytes)");
  }
  bytes_ += block.size();
  if (holding_) {
    held_ += block;
    return;
  }
  const int err = AppendBlock(ResolvedPath(filename), block);
  if (err != 0) {
    try {
      Log(std::string("Trace message ") + std::string(s));
      Log("WriteMsg failed with error " + std::to_string(err));
    } catch (...) {
      // A trace failure must never break the traced operation.
    }
  }
}

void TDoDebug::ReleaseHeld() {
  if (!holding_) return;
  holding_ = false;
  std::string block;
  block.swap(held_);
  if (block.empty() || !bWriteFlag) return;
  const std::string path = ResolvedPath(filename);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  const int err = AppendBlock(path, block);
  if (err != 0) {
    try {
      Log("WriteMsg failed with error " + std::to_string(err));
    } catch (...) {
    }
  }
}

void TDoDebug::CollectMsg(std::string_view s) {
  if (writelog) tracefile.Add(std::string(s));
  if (!isservice && !debugcomp.empty()) tracefile.Add(std::string(s));
}

void TDoDebug::Log(std::string_view s) {
  if (isservice) return;
  if (writelog) tracefile.Add(std::string(s));
  if (Vlx_logfname.empty()) return;
  const std::string path = ResolvedPath(Vlx_logfname);
  const int err = AppendBlock(path, LineBlock(s));
  if (err != 0)
    throw EInOutError("I/O error " + std::to_string(err) + " writing the file " + path);
}

namespace wyv {
namespace {

bool IdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool EndsWithSecret(std::string_view ident) {
  // The letters the keys end with: a name ending otherwise is none of them.
  static const auto kLast = [] {
    std::array<bool, 256> a{};
    for (std::string_view key : SecretKeys()) {
      a[static_cast<unsigned char>(AsciiLowerChar(key.back()))] = true;
      a[static_cast<unsigned char>(AsciiUpperChar(key.back()))] = true;
    }
    return a;
  }();
  if (ident.empty() || !kLast[static_cast<unsigned char>(ident.back())]) return false;
  for (std::string_view key : SecretKeys()) {
    if (ident.size() >= key.size() && SameText(ident.substr(ident.size() - key.size()), key))
      return true;
  }
  return false;
}

// A session key written as a key in its own right: a JSON key ("s":), an
// element (<s>) or an attribute ( s="). The short name "s" counts only so, not
// anywhere in free text.
bool WrittenSessionKey(std::string_view t, size_t b, size_t e) {
  if (!IsSessionKey(t.substr(b, e - b)) || b == 0 || e >= t.size()) return false;
  const char before = t[b - 1], after = t[e];
  if (before == '"' && after == '"') {
    size_t k = e + 1;
    while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
    return k < t.size() && t[k] == ':';
  }
  if (before == '<') return after == '>' || after == ' ';
  return before == ' ' && after == '=' && e + 1 < t.size() && (t[e + 1] == '"' || t[e + 1] == '\'' || t[e + 1] == '\\');
}

bool ValueEnd(char c) {
  switch (c) {
    case ' ': case ',': case ';': case '&': case '"': case '\'': case '<': case '>':
    case '}': case ']': case ')': case '\r': case '\n': case '\t':
      return true;
    default:
      return false;
  }
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// End of the JSON string whose opening quote is at q (the position of its
// closing quote, or n when it has none).
size_t JsonStringEnd(std::string_view t, size_t q) {
  size_t e = q + 1;
  while (e < t.size() && t[e] != '"') e += (t[e] == '\\' && e + 1 < t.size()) ? 2 : 1;
  return e < t.size() ? e : t.size();
}

// The text of a JSON string's body with its escapes undone (\u escapes of
// ASCII only: enough for a key name).
std::string JsonUnescaped(std::string_view body) {
  auto hex = [](char h) {
    return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
  };
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 >= body.size()) {
      out += body[i];
      continue;
    }
    char c = body[++i];
    if (c != 'u') {
      out += c;
      continue;
    }
    int v = 0;
    for (size_t k = 1; k <= 4; ++k) {
      int d = i + k < body.size() ? hex(body[i + k]) : -1;
      v = d < 0 || v < 0 ? -1 : v * 16 + d;
    }
    out += v >= 0 && v < 0x80 ? static_cast<char>(v) : '?';
    i += 4;
  }
  return out;
}

// End of the bracketed JSON value that opens at k ("[" or "{"), strings
// inside skipped; n when it is not closed.
size_t BracketEnd(std::string_view t, size_t k) {
  int depth = 0;
  for (size_t i = k; i < t.size(); ++i) {
    char c = t[i];
    if (c == '"') {
      i = JsonStringEnd(t, i);
      continue;
    }
    if (c == '[' || c == '{') ++depth;
    if ((c == ']' || c == '}') && --depth == 0) return i + 1;
  }
  return t.size();
}

// Where the value of a secret key lies, the key ending just before k (after
// its closing quote, if any). xmlName: the key is an element name ("<key").
// Answers false when no value follows; [vb, ve) is the value, quoted says
// the replacement keeps JSON's quotes.
bool FindValue(std::string_view t, size_t k, bool xmlName, size_t& vb, size_t& ve, bool& quoted) {
  const size_t n = t.size();
  quoted = false;
  if (xmlName) {
    // <key>value</key> and <key attr="...">value</key>.
    size_t gt = k;
    if (gt < n && Blank(t[gt])) {
      gt = t.find('>', k);
      if (gt == std::string_view::npos) return false;
      if (t[gt - 1] == '/') return false;  // <key a="1"/>: no content
    }
    if (gt >= n || t[gt] != '>') return false;
    vb = gt + 1;
    ve = t.find('<', vb);
    if (ve == std::string_view::npos) ve = n;
    return ve > vb;
  }
  while (k < n && Blank(t[k])) ++k;
  if (k >= n || (t[k] != '=' && t[k] != ':')) return false;
  ++k;
  while (k < n && Blank(t[k])) ++k;
  if (k >= n) return false;
  if (t[k] == '\\' && k + 1 < n && (t[k + 1] == '"' || t[k + 1] == '\'')) {
    // An attribute inside a JSON string: redispwd=\"value\".
    const char q[3] = {'\\', t[k + 1], '\0'};
    vb = k + 2;
    ve = t.find(q, vb);
    if (ve == std::string_view::npos) ve = n;
  } else if (t[k] == '"' || t[k] == '\'') {
    const char q = t[k];
    vb = k + 1;
    ve = q == '"' ? JsonStringEnd(t, k) : t.find(q, vb);
    if (ve == std::string_view::npos) ve = n;
  } else if (t[k] == '[' || t[k] == '{') {
    // A value that is no string goes whole, brackets and all.
    vb = k;
    ve = BracketEnd(t, k);
    quoted = true;
  } else {
    vb = k;
    ve = vb;
    while (ve < n && !ValueEnd(t[ve])) ++ve;
    // "Authorization: Bearer <credential>": the scheme goes with what follows it.
    const std::string_view word = t.substr(vb, ve - vb);
    if ((SameText(word, "bearer") || SameText(word, "basic")) && ve + 1 < n && t[ve] == ' ' &&
        !ValueEnd(t[ve + 1])) {
      ++ve;
      while (ve < n && !ValueEnd(t[ve])) ++ve;
    }
  }
  return ve > vb;
}

}  // namespace

const std::vector<std::string_view>& SecretKeys() {
  static const std::vector<std::string_view> keys{"password", "pwd",  "dbpwd",  "token",   "userauthkey",
                                                  "seed",     "redispwd", "apikey", "secret", "authorization"};
  return keys;
}

bool IsSecretKey(std::string_view name) {
  name = TrimView(name);
  return !name.empty() && EndsWithSecret(name);
}

bool IsSessionKey(std::string_view name) {
  name = TrimView(name);
  for (std::string_view key : {std::string_view("s"), std::string_view("sessionid"), std::string_view("appsessionkey")})
    if (name.size() == key.size() && SameText(name, key)) return true;
  return false;
}

std::string MaskValue(std::string_view name, std::string_view value) {
  return IsSecretKey(name) || IsSessionKey(name) ? std::string("****") : std::string(value);
}

namespace {

// word: lower case.
inline bool StartsNoCase(std::string_view t, size_t i, std::string_view word) {
  if (t.size() - i < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (AsciiLowerChar(t[i + k]) != word[k]) return false;
  return true;
}

// The bytes that may start one of the words MayHoldKey looks for.
constexpr std::string_view kStartBytes = "pPtTuUsSaA\\";

const std::array<bool, 256>& StartTable() {
  static const auto a = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : kStartBytes) t[c] = true;
    return t;
  }();
  return a;
}

// The first position from i on where one of the words MayHoldKey looks
// for may start (t.size() when there is none): a byte of kStartBytes and,
// sixteen at a time, only where the byte after it may go on the word.
size_t NextStart(std::string_view t, size_t i) {
  const std::array<bool, 256>& starts = StartTable();
  const size_t n = t.size();
#if defined(__SSE2__)
  // With the 0x20 bit set a letter stands for both its cases and the
  // backslash for itself and '|', which the table sorts out.
  const __m128i bit = _mm_set1_epi8(0x20);
  auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  auto any = [](__m128i a, __m128i b) { return _mm_or_si128(a, b); };
  auto both = [](__m128i a, __m128i b) { return _mm_and_si128(a, b); };
  for (; i + 17 <= n; i += 16) {
    const __m128i v = any(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i)), bit);
    const __m128i w = any(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i + 1)), bit);
    // pwd, password; token; userauthkey; apikey, authorization; seed,
    // secret, session and a lone "s" before '"', '>', ' ' or '='.
    __m128i hit = both(is(v, 'p'), any(is(w, 'w'), is(w, 'a')));
    hit = any(hit, both(is(v, 't'), is(w, 'o')));
    hit = any(hit, both(is(v, 'u'), is(w, 's')));
    hit = any(hit, both(is(v, 'a'), any(is(w, 'p'), is(w, 'u'))));
    hit = any(hit, both(is(v, 's'), any(any(is(w, 'e'), is(w, '"')), any(any(is(w, '>'), is(w, ' ')), is(w, '=')))));
    hit = any(hit, is(v, '|'));
    for (unsigned m = static_cast<unsigned>(_mm_movemask_epi8(hit)); m != 0; m &= m - 1) {
      const size_t k = i + static_cast<size_t>(__builtin_ctz(m));
      if (starts[static_cast<unsigned char>(t[k])]) return k;
    }
  }
#endif
  for (; i < n; ++i)
    if (starts[static_cast<unsigned char>(t[i])]) return i;
  return n;
}

// False only when the text holds nothing that the masking below could
// take for a key: no part of a secret key's name ("pwd" covers "dbpwd" and
// "redispwd"), no "session", no one-letter "s" written as a key, and no
// backslash (a key written with escapes). One quick pass over most texts.
bool MayHoldKey(std::string_view t) {
  const size_t n = t.size();
  for (size_t i = NextStart(t, 0); i < n; i = NextStart(t, i + 1)) {
    const char c = t[i];
    if (c == '\\') return true;
    switch (AsciiLowerChar(c)) {
      case 'p':
        if (StartsNoCase(t, i, "pwd") || StartsNoCase(t, i, "password")) return true;
        break;
      case 't':
        if (StartsNoCase(t, i, "token")) return true;
        break;
      case 'u':
        if (StartsNoCase(t, i, "userauthkey")) return true;
        break;
      case 'a':
        if (StartsNoCase(t, i, "apikey") || StartsNoCase(t, i, "authorization")) return true;
        break;
      case 's': {
        if (StartsNoCase(t, i, "seed") || StartsNoCase(t, i, "secret") || StartsNoCase(t, i, "session"))
          return true;
        if (i == 0 || i + 1 >= n) break;
        const char before = t[i - 1], after = t[i + 1];
        if ((before == '"' && after == '"') || (before == '<' && (after == '>' || after == ' ')) ||
            (before == ' ' && after == '='))
          return true;
        break;
      }
      default:
        break;
    }
  }
  return false;
}

}  // namespace

std::string MaskSecrets(std::string_view text) {
  if (!MayHoldKey(text)) return std::string(text);
  std::string out;
  size_t copied = 0;  // text[0, copied) is already in out
  size_t i = 0;
  const size_t n = text.size();
  // Only a text with a backslash can hold a key written with escapes.
  const bool escapes = text.find('\\') != std::string_view::npos;
  while (i < n) {
    size_t b = i, keyEnd = 0, next = 0;
    bool xmlName = false;
    if (text[i] == '"') {
      if (!escapes) {
        ++i;
        continue;
      }
      // A quoted key written with escapes ("pass\u0077ord") is read as JSON reads it.
      size_t e = JsonStringEnd(text, i);
      std::string_view body = text.substr(i + 1, e - i - 1);
      if (e >= n || body.find('\\') == std::string_view::npos || !EndsWithSecret(JsonUnescaped(body))) {
        ++i;
        continue;
      }
      keyEnd = e + 1;
    } else if (IdentChar(text[i])) {
      while (i < n && IdentChar(text[i])) ++i;
      if (!EndsWithSecret(text.substr(b, i - b)) && !WrittenSessionKey(text, b, i)) continue;
      xmlName = b > 0 && text[b - 1] == '<';
      keyEnd = i;
      if (!xmlName && keyEnd < n && (text[keyEnd] == '"' || text[keyEnd] == '\'')) ++keyEnd;
    } else {
      ++i;
      continue;
    }
    next = keyEnd;
    size_t vb = 0, ve = 0;
    bool quoted = false;
    if (FindValue(text, keyEnd, xmlName, vb, ve, quoted)) {
      if (out.empty()) out.reserve(n + 8);
      out.append(text.substr(copied, vb - copied));
      out += quoted ? "\"****\"" : "****";
      copied = ve;
      next = ve;
    }
    i = next > i ? next : i + 1;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace wyv
