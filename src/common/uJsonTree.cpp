#include "common/uJsonTree.h"

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>
#include <unordered_map>

namespace wyv {

namespace {

const std::string kTrue = "true";
const std::string kFalse = "false";
const std::string kNull = "null";

// Length of the valid UTF-8 sequence starting at P (0 when invalid): no
// overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t left) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  if (c < 0xC2) return 0;
  if (c < 0xE0) return (left >= 2 && (p[1] & 0xC0) == 0x80) ? 2 : 0;
  if (c < 0xF0) {
    if (left < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;
    if (c == 0xED && p[1] >= 0xA0) return 0;
    return 3;
  }
  if (c < 0xF5) {
    if (left < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80)
      return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;
    if (c == 0xF4 && p[1] >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// Characters that need no escaping, as a table for the hot loop.
struct PlainTable {
  bool plain[256];
  PlainTable() {
    for (int i = 0; i < 256; ++i) plain[i] = i >= 0x20 && i < 0x80 && i != '"' && i != '\\';
  }
};
const PlainTable kPlain;

}  // namespace

// Writes into a per-thread scratch buffer that keeps its pages from one
// answer to the next (grown by doubling up to 1 MiB, never zero-filled), and
// appends the text to the output string in one copy at the end, or a
// scratch-full at a time for a longer answer, so no piece pays for a
// capacity check of its own and the scratch never holds a large answer. A writer never runs inside another one on the same thread (it
// calls nothing that serializes), so the one scratch buffer is enough.
class JsonWriter {
 public:
  JsonWriter(std::string& out, std::size_t hint, const JsonNode* root = nullptr) : out_(out), root_(root) {
    Scratch& s = scratch_;
    if (s.cap < hint) s.Reserve(hint);
    data_ = s.buf.get();
    cap_ = s.cap;
  }
  ~JsonWriter() {
    out_.append(data_, len_);
    // a very large answer does not keep its memory for the thread's life
    if (scratch_.cap > kKeep) scratch_ = Scratch();
  }
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void Put(char c) {
    if (len_ == cap_) Grow(1);
    data_[len_++] = c;
  }
  void Put(const char* s, std::size_t n) {
    if (cap_ - len_ < n) Grow(n);
    std::memcpy(data_ + len_, s, n);
    len_ += n;
  }
  void String(std::string_view text);
  void Node(const JsonNode& n);

 private:
  // What a worker keeps between answers; a larger scratch is freed.
  static constexpr std::size_t kKeep = std::size_t(1) << 20;
  // Pre-serialized text from this size on goes to the output directly.
  static constexpr std::size_t kDirectFrom = std::size_t(64) << 10;
  void Serialized(const JsonNode& n);
  // Appends what the scratch holds to the output and empties it; the
  // offsets of the arrays written so far no longer apply.
  void Flush() {
    // The first piece of a long text makes room for a few more at once, so
    // that the output does not grow by copying after each of them.
    if (flushes_ == 0 && !reserved_) out_.reserve(out_.size() + len_ + 4 * kKeep);
    out_.append(data_, len_);
    len_ = 0;
    ++flushes_;
    written_.clear();
  }
  struct Scratch {
    std::unique_ptr<char[]> buf;
    std::size_t cap = 0;
    void Reserve(std::size_t n) {
      auto b = std::make_unique_for_overwrite<char[]>(n);
      buf = std::move(b);
      cap = n;
    }
  };
  static thread_local Scratch scratch_;

  void Grow(std::size_t n) {
    // The scratch stays within what it keeps: a longer text goes on into
    // the output in pieces of that size.
    if (cap_ >= kKeep && len_ > 0) {
      Flush();
      if (cap_ - len_ >= n) return;
    }
    std::size_t cap = std::max(std::min(cap_ * 2, std::max(kKeep, len_ + n)), len_ + n + 64);
    auto b = std::make_unique_for_overwrite<char[]>(cap);
    std::memcpy(b.get(), data_, len_);
    scratch_.buf = std::move(b);
    scratch_.cap = cap;
    data_ = scratch_.buf.get();
    cap_ = cap;
  }

  static constexpr std::size_t kCopyArraysFrom = 64;
  struct Written {
    const JsonNode* node;
    std::size_t at, len;
  };
  std::vector<Written> written_;

  std::string& out_;
  const JsonNode* root_;
  bool reserved_ = false;
  std::size_t flushes_ = 0;
  std::size_t len_ = 0;
  std::size_t cap_ = 0;
  char* data_ = nullptr;
};

thread_local JsonWriter::Scratch JsonWriter::scratch_;

// Room for the worst case (every byte a six-character escape) is made once,
// so the loop writes without checks.
void JsonWriter::String(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  if (cap_ - len_ < n * 6 + 2) Grow(n * 6 + 2);
  char* d = data_ + len_;
  *d++ = '"';
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (kPlain.plain[c]) {
      *d++ = static_cast<char>(c);
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t len = Utf8SequenceLength(p + i, n - i);
      if (len == 0) {
        std::memcpy(d, "\xEF\xBF\xBD", 3);
        d += 3;
        ++i;
      } else {
        std::memcpy(d, text.data() + i, len);
        d += len;
        i += len;
      }
      continue;
    }
    *d++ = '\\';
    switch (c) {
      case '"': *d++ = '"'; break;
      case '\\': *d++ = '\\'; break;
      case '\b': *d++ = 'b'; break;
      case '\f': *d++ = 'f'; break;
      case '\n': *d++ = 'n'; break;
      case '\r': *d++ = 'r'; break;
      case '\t': *d++ = 't'; break;
      default:
        *d++ = 'u';
        *d++ = '0';
        *d++ = '0';
        *d++ = kHex[c >> 4];
        *d++ = kHex[c & 0xF];
    }
    ++i;
  }
  *d++ = '"';
  len_ = static_cast<std::size_t>(d - data_);
}

namespace {
// True when the 8 bytes of X need no escaping: none is a control
// character, a quote, a backslash or part of a multibyte character.
bool PlainWord(std::uint64_t x) {
  constexpr std::uint64_t lo = 0x0101010101010101ULL, hi = 0x8080808080808080ULL;
  auto zeroByte = [&](std::uint64_t v) { return (v - lo) & ~v & hi; };
  return ((x & hi) | ((x - lo * 0x20) & ~x & hi) | zeroByte(x ^ (lo * '"')) | zeroByte(x ^ (lo * '\\'))) == 0;
}
}  // namespace

bool IsPlainJsonText(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, p + i, 8);
    if (!PlainWord(x)) break;
  }
  while (i < n && kPlain.plain[p[i]]) ++i;
  return i == n;
}

void AppendJsonString(std::string& out, std::string_view text) {
  if (IsPlainJsonText(text)) {
    out.push_back('"');
    out.append(text);
    out.push_back('"');
    return;
  }
  JsonWriter w(out, text.size() * 6 + 2);
  w.String(text);
}

bool IsJsonNumberText(std::string_view s) {
  std::size_t i = 0, n = s.size();
  auto digit = [&](std::size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
  if (i < n && s[i] == '-') ++i;
  if (!digit(i)) return false;
  if (s[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == n;
}

// ---- factories ----

JsonPtr JsonNode::MakeNull() { return std::make_shared<JsonNode>(Token{}, JsonKind::Null); }

JsonPtr JsonNode::MakeBool(bool b) {
  auto n = std::make_shared<JsonNode>(Token{}, JsonKind::Bool);
  n->boolValue_ = b;
  return n;
}

JsonPtr JsonNode::MakeNumber(std::string_view text) {
  auto n = std::make_shared<JsonNode>(Token{}, JsonKind::Number, text);
  n->validNumber_ = IsJsonNumberText(text);
  return n;
}

JsonPtr JsonNode::MakeNumber(std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return MakeNumber(std::string_view(buf, r.ptr - buf));
}

JsonPtr JsonNode::MakeNumber(double v) {
  if (!std::isfinite(v)) return MakeNull();
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return MakeNumber(std::string_view(buf, r.ptr - buf));
}

JsonPtr JsonNode::MakeString(std::string_view text) {
  return std::make_shared<JsonNode>(Token{}, JsonKind::String, text);
}

JsonPtr JsonNode::MakeArray() { return std::make_shared<JsonNode>(Token{}, JsonKind::Array); }
JsonPtr JsonNode::MakeObject() { return std::make_shared<JsonNode>(Token{}, JsonKind::Object); }

JsonPtr JsonNode::MakeSerialized(std::string text) {
  auto n = std::make_shared<JsonNode>(Token{}, JsonKind::Serialized);
  n->Ser().pieces.push_back(std::move(text));
  n->Ser().count = 1;
  return n;
}

JsonPtr JsonNode::MakeSerializedArray() {
  auto n = std::make_shared<JsonNode>(Token{}, JsonKind::Serialized);
  n->Ser().array = true;
  return n;
}

namespace {
JsonPtr CopyNode(const JsonPtr& src, std::unordered_map<const JsonNode*, JsonPtr>& seen) {
  if (!src) return nullptr;
  if (auto it = seen.find(src.get()); it != seen.end()) return it->second;
  JsonPtr dst;
  switch (src->Kind()) {
    case JsonKind::Null: dst = JsonNode::MakeNull(); break;
    case JsonKind::Bool: dst = JsonNode::MakeBool(src->AsBool()); break;
    case JsonKind::Number: dst = JsonNode::MakeNumber(src->Text()); break;
    case JsonKind::String: dst = JsonNode::MakeString(src->Text()); break;
    case JsonKind::Array:
      dst = JsonNode::MakeArray();
      dst->Reserve(src->Size());
      for (const auto& e : src->Items()) dst->Append(CopyNode(e, seen));
      break;
    case JsonKind::Object:
      dst = JsonNode::MakeObject();
      dst->Reserve(src->PairCount());
      for (const auto& [k, v] : src->Pairs()) dst->Add(k, CopyNode(v, seen));
      break;
    case JsonKind::Serialized:
      dst = JsonNode::MakeSerializedArray();
      dst->CopySerialized(*src);
      break;
  }
  seen.emplace(src.get(), dst);
  return dst;
}
}  // namespace

JsonPtr JsonNode::DeepCopy(const JsonPtr& source) {
  std::unordered_map<const JsonNode*, JsonPtr> seen;
  return CopyNode(source, seen);
}

JsonPtr JsonNode::FromBoost(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return MakeNull();
    case boost::json::kind::bool_: return MakeBool(v.get_bool());
    case boost::json::kind::int64: return MakeNumber(v.get_int64());
    case boost::json::kind::uint64: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get_uint64());
      return MakeNumber(std::string_view(buf, r.ptr - buf));
    }
    case boost::json::kind::double_: return MakeNumber(v.get_double());
    case boost::json::kind::string: {
      const auto& s = v.get_string();
      return MakeString(std::string_view(s.data(), s.size()));
    }
    case boost::json::kind::array: {
      const auto& a = v.get_array();
      auto n = MakeArray();
      n->Reserve(a.size());
      for (const auto& e : a) n->Append(FromBoost(e));
      return n;
    }
    case boost::json::kind::object: {
      const auto& o = v.get_object();
      auto n = MakeObject();
      n->Reserve(o.size());
      for (const auto& kv : o) n->Add(std::string(kv.key()), FromBoost(kv.value()));
      return n;
    }
  }
  return MakeNull();
}

namespace {
// Builds the tree straight from the parser's events, so that repeated keys
// survive and numbers keep the exact text of the request.
class TreeBuilder {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  JsonPtr root;
  std::size_t budget = 0;  // values still allowed
  bool overBudget = false;

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_array_begin(boost::system::error_code& ec) {
    return Count(ec) && Open(JsonNode::MakeArray());
  }
  bool on_array_end(std::size_t, boost::system::error_code&) { return Close(); }
  bool on_object_begin(boost::system::error_code& ec) {
    return Count(ec) && Open(JsonNode::MakeObject());
  }
  bool on_object_end(std::size_t, boost::system::error_code&) { return Close(); }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    buf_.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::system::error_code& ec) {
    if (!Count(ec)) return false;
    buf_.append(s.data(), s.size());
    Put(JsonNode::MakeString(buf_));
    buf_.clear();
    return true;
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_number_part(boost::json::string_view s, boost::system::error_code&) {
    buf_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t, boost::json::string_view s, boost::system::error_code& ec) {
    return Count(ec) && Number(s);
  }
  bool on_uint64(std::uint64_t, boost::json::string_view s, boost::system::error_code& ec) {
    return Count(ec) && Number(s);
  }
  bool on_double(double, boost::json::string_view s, boost::system::error_code& ec) {
    return Count(ec) && Number(s);
  }
  bool on_bool(bool b, boost::system::error_code& ec) {
    if (!Count(ec)) return false;
    Put(JsonNode::MakeBool(b));
    return true;
  }
  bool on_null(boost::system::error_code& ec) {
    if (!Count(ec)) return false;
    Put(JsonNode::MakeNull());
    return true;
  }
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

 private:
  // Every value counts, containers included: a body of many tiny values
  // costs far more as a tree than as text.
  bool Count(boost::system::error_code& ec) {
    if (budget == 0) {
      overBudget = true;
      ec = std::make_error_code(std::errc::value_too_large);
      return false;
    }
    --budget;
    return true;
  }
  bool Number(boost::json::string_view s) {
    buf_.append(s.data(), s.size());
    Put(JsonNode::MakeNumber(buf_));
    buf_.clear();
    return true;
  }
  void Put(JsonPtr v) {
    if (stack_.empty()) {
      root = std::move(v);
    } else if (stack_.back()->IsArray()) {
      stack_.back()->Append(std::move(v));
    } else {
      stack_.back()->Add(std::move(key_), std::move(v));
      key_.clear();
    }
  }
  bool Open(JsonPtr v) {
    Put(v);
    stack_.push_back(std::move(v));
    return true;
  }
  bool Close() {
    stack_.pop_back();
    return true;
  }

  std::vector<JsonPtr> stack_;
  std::string buf_;
  std::string key_;
};
}  // namespace

JsonPtr JsonNode::Parse(std::string_view text, std::size_t maxElements) {
  boost::json::parse_options opt;
  opt.max_depth = 256;
  boost::json::basic_parser<TreeBuilder> p(opt);
  p.handler().budget = maxElements;
  boost::system::error_code ec;
  std::size_t used = p.write_some(false, text.data(), text.size(), ec);
  if (p.handler().overBudget)
    throw EJsonError("Invalid JSON: more than " + std::to_string(maxElements) + " elements");
  if (ec) throw EJsonError("Invalid JSON: " + ec.message());
  if (!p.done() || !p.handler().root) throw EJsonError("Invalid JSON: incomplete text");
  for (std::size_t i = used; i < text.size(); ++i) {
    char c = text[i];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
      throw EJsonError("Invalid JSON: text after the value");
  }
  return std::move(p.handler().root);
}

// ---- scalars ----

const std::string& JsonNode::Text() const {
  switch (kind_) {
    case JsonKind::String:
    case JsonKind::Number: return Txt();
    case JsonKind::Bool: return boolValue_ ? kTrue : kFalse;
    case JsonKind::Null: return kNull;
    default: throw EJsonError("JSON value is not a scalar");
  }
}

bool JsonNode::AsBool() const {
  if (kind_ != JsonKind::Bool) throw EJsonError("JSON value is not a boolean");
  return boolValue_;
}

void JsonNode::SetText(std::string_view text) {
  if (kind_ != JsonKind::String && kind_ != JsonKind::Number)
    throw EJsonError("JSON value is not a string or number");
  Txt().assign(text);
  if (kind_ == JsonKind::Number) validNumber_ = IsJsonNumberText(text);
}

// ---- objects ----

void JsonNode::RequireObject() const {
  if (kind_ != JsonKind::Object) throw EJsonError("JSON value is not an object");
}
void JsonNode::RequireArray() const {
  if (kind_ != JsonKind::Array) throw EJsonError("JSON value is not an array");
}
void JsonNode::RequireSerialized() const {
  if (kind_ != JsonKind::Serialized) throw EJsonError("JSON value is not pre-serialized");
}

const JsonPtr& JsonNode::Add(std::string key, JsonPtr value) {
  RequireObject();
  if (!value) throw EJsonError("JSON pair without a value");
  Prs().emplace_back(std::move(key), std::move(value));
  return Prs().back().second;
}

void JsonNode::Set(std::string_view key, JsonPtr value) {
  RequireObject();
  if (!value) throw EJsonError("JSON pair without a value");
  std::size_t i = IndexOf(key);
  if (i == std::string::npos)
    Prs().emplace_back(std::string(key), std::move(value));
  else
    Prs()[i].second = std::move(value);
}

std::size_t JsonNode::IndexOf(std::string_view key, std::size_t from) const {
  RequireObject();
  for (std::size_t i = from; i < Prs().size(); ++i)
    if (Prs()[i].first == key) return i;
  return std::string::npos;
}

JsonPtr JsonNode::Find(std::string_view key) const {
  std::size_t i = IndexOf(key);
  return i == std::string::npos ? nullptr : Prs()[i].second;
}

JsonPtr JsonNode::Remove(std::string_view key) {
  std::size_t i = IndexOf(key);
  if (i == std::string::npos) return nullptr;
  return RemovePairAt(i).second;
}

JsonPair JsonNode::RemovePairAt(std::size_t index) {
  RequireObject();
  if (index >= Prs().size()) throw EJsonError("JSON pair index out of range");
  JsonPair p = std::move(Prs()[index]);
  Prs().erase(Prs().begin() + static_cast<std::ptrdiff_t>(index));
  return p;
}

bool JsonNode::MoveToEnd(std::string_view key) {
  std::size_t i = IndexOf(key);
  if (i == std::string::npos) return false;
  JsonPair p = RemovePairAt(i);
  Prs().push_back(std::move(p));
  return true;
}

bool JsonNode::Rename(std::string_view oldKey, std::string newKey) {
  std::size_t i = IndexOf(oldKey);
  if (i == std::string::npos) return false;
  Prs()[i].first = std::move(newKey);
  return true;
}

std::size_t JsonNode::PairCount() const {
  RequireObject();
  return Prs().size();
}

const JsonPair& JsonNode::PairAt(std::size_t index) const {
  RequireObject();
  if (index >= Prs().size()) throw EJsonError("JSON pair index out of range");
  return Prs()[index];
}

const std::vector<JsonPair>& JsonNode::Pairs() const {
  RequireObject();
  return Prs();
}

// ---- arrays ----

const JsonPtr& JsonNode::Append(JsonPtr value) {
  RequireArray();
  if (!value) throw EJsonError("JSON array element without a value");
  Its().push_back(std::move(value));
  return Its().back();
}

std::size_t JsonNode::Size() const {
  RequireArray();
  return Its().size();
}

const JsonPtr& JsonNode::At(std::size_t index) const {
  RequireArray();
  if (index >= Its().size()) throw EJsonError("JSON array index out of range");
  return Its()[index];
}

JsonPtr JsonNode::RemoveAt(std::size_t index) {
  RequireArray();
  if (index >= Its().size()) throw EJsonError("JSON array index out of range");
  JsonPtr v = std::move(Its()[index]);
  Its().erase(Its().begin() + static_cast<std::ptrdiff_t>(index));
  return v;
}

const std::vector<JsonPtr>& JsonNode::Items() const {
  RequireArray();
  return Its();
}

void JsonNode::Reserve(std::size_t n) {
  if (kind_ == JsonKind::Array)
    Its().reserve(n);
  else if (kind_ == JsonKind::Object)
    Prs().reserve(n);
  else
    throw EJsonError("JSON value is not an array or object");
}

// ---- pre-serialized nodes ----

namespace {
// A piece of a serialized array takes rows until it holds this much, less
// the room a usual row needs, so that appending a row rarely grows it.
constexpr std::size_t kPiece = std::size_t(1) << 20;
constexpr std::size_t kPieceRoom = std::size_t(64) << 10;
}  // namespace

std::string& JsonNode::BeginSerialized() {
  RequireSerialized();
  SerializedText& t = Ser();
  if (!t.array) throw EJsonError("JSON value is not a pre-serialized array");
  // The first piece grows as a string does: a small answer takes no more
  // than it needs.
  if (t.pieces.empty()) {
    t.pieces.emplace_back();
  } else if (t.pieces.back().size() + kPieceRoom >= kPiece) {
    t.before += t.pieces.back().size();
    t.pieces.emplace_back();
    t.pieces.back().reserve(kPiece);
  }
  std::string& b = t.pieces.back();
  if (t.count++ > 0) b.push_back(',');
  return b;
}

void JsonNode::AppendSerialized(std::string_view text) { BeginSerialized().append(text); }

std::size_t JsonNode::SerializedCount() const {
  RequireSerialized();
  return Ser().count;
}

std::size_t JsonNode::SerializedBytes() const {
  RequireSerialized();
  const SerializedText& t = Ser();
  return t.before + (t.pieces.empty() ? 0 : t.pieces.back().size()) + (t.array ? 2 : 0);
}

std::string JsonNode::TakeSerialized() {
  RequireSerialized();
  SerializedText& t = Ser();
  std::string out;
  if (!t.array && t.pieces.size() == 1) {
    out = std::move(t.pieces.front());
  } else {
    out.reserve(SerializedBytes());
    if (t.array) out.push_back('[');
    for (const auto& p : t.pieces) out += p;
    if (t.array) out.push_back(']');
  }
  t.pieces.clear();
  t.before = 0;
  t.count = 0;
  return out;
}

void JsonNode::CopySerialized(const JsonNode& from) {
  RequireSerialized();
  from.RequireSerialized();
  Ser() = from.Ser();
}

std::size_t JsonNode::PreSerializedBytes() const {
  switch (kind_) {
    case JsonKind::Serialized: return SerializedBytes();
    case JsonKind::Array: {
      std::size_t n = 0;
      for (const auto& e : Its()) n += e->PreSerializedBytes();
      return n;
    }
    case JsonKind::Object: {
      std::size_t n = 0;
      for (const auto& p : Prs()) n += p.second->PreSerializedBytes();
      return n;
    }
    default: return 0;
  }
}

// ---- serializer ----

void JsonWriter::Serialized(const JsonNode& n) {
  const JsonNode::SerializedText& t = n.Ser();
  const std::size_t bytes = n.SerializedBytes();
  if (bytes < kDirectFrom) {
    if (t.array) Put('[');
    for (const auto& p : t.pieces) Put(p.data(), p.size());
    if (t.array) Put(']');
    return;
  }
  if (!reserved_) {
    // Every large piece of the answer, wherever it stands, and room for
    // the rest: the output is reserved once and never grows by copying.
    reserved_ = true;
    out_.reserve(out_.size() + len_ + (root_ ? root_->PreSerializedBytes() : bytes) + kDirectFrom * 4);
  }
  Flush();
  if (t.array) out_.push_back('[');
  for (const auto& p : t.pieces) out_.append(p);
  if (t.array) out_.push_back(']');
}

void JsonWriter::Node(const JsonNode& n) {
  switch (n.kind_) {
    case JsonKind::Null: Put("null", 4); return;
    case JsonKind::Bool:
      if (n.boolValue_)
        Put("true", 4);
      else
        Put("false", 5);
      return;
    case JsonKind::Number:
      if (n.validNumber_)
        Put(n.Txt().data(), n.Txt().size());
      else
        String(n.Txt());
      return;
    case JsonKind::String: String(n.Txt()); return;
    case JsonKind::Serialized: Serialized(n); return;
    case JsonKind::Array: {
      // A large array that stands under two keys (the view answer's "row"
      // and "GrandTotal") is written once and its text copied the second time.
      const bool large = n.Its().size() >= kCopyArraysFrom;
      if (large) {
        for (std::size_t k = 0; k < written_.size(); ++k) {
          if (written_[k].node != &n) continue;
          const Written w = written_[k];
          // A copy that would send the scratch on to the output first is
          // written again instead: its first text is gone then.
          if (cap_ - len_ < w.len) {
            if (cap_ >= kKeep) break;
            Grow(w.len);
          }
          std::memcpy(data_ + len_, data_ + w.at, w.len);
          len_ += w.len;
          return;
        }
      }
      const std::size_t at = len_, flushes = flushes_;
      Put('[');
      bool first = true;
      for (const auto& e : n.Its()) {
        if (!first) Put(',');
        first = false;
        Node(*e);
      }
      Put(']');
      if (large && flushes == flushes_) written_.push_back({&n, at, len_ - at});
      return;
    }
    case JsonKind::Object: {
      Put('{');
      bool first = true;
      for (const auto& [k, v] : n.Prs()) {
        if (!first) Put(',');
        first = false;
        String(k);
        Put(':');
        Node(*v);
      }
      Put('}');
      return;
    }
  }
}

void JsonNode::SerializeTo(std::string& out) const {
  // No sizing pass: walking a large tree twice costs more than the few
  // doublings of the scratch buffer, which later answers reuse.
  JsonWriter w(out, 64 * 1024, this);
  w.Node(*this);
}

std::string JsonNode::ToString() const {
  std::string out;
  SerializeTo(out);
  return out;
}

std::string JsonToString(const JsonPtr& node) { return node ? node->ToString() : std::string("null"); }

}  // namespace wyv
