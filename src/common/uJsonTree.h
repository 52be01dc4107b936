// The ordered JSON tree on which every answer of the service is built, and
// its one serializer. Objects keep their pairs in insertion order and allow
// a key to repeat; nodes are shared (std::shared_ptr), so one array can
// stand under two keys. Numbers keep the exact text they were given. A
// pre-serialized node holds JSON text that is written as it stands: a whole
// value, or an array whose elements are appended as text one by one (a
// view's rows, turned into text as each becomes final), so that a large
// answer costs about its own size rather than a tree of many nodes.
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/uVlxError.h"

namespace wyv {

// Raised for a wrong-kind access on a node and for text that does not parse.
// what() is the message.
class EJsonError : public EVlxError {
 public:
  using EVlxError::EVlxError;
};

class JsonNode;
class JsonWriter;
// Nodes are shared: a pair or array element holds a reference, and the same
// node may be held in several places. Mutating a shared node changes it
// everywhere it stands; a node must never contain itself (no cycles). Not thread-safe: a tree belongs to one request.
using JsonPtr = std::shared_ptr<JsonNode>;
using JsonPair = std::pair<std::string, JsonPtr>;

// Serialized: a pre-serialized value or array (MakeSerialized,
// MakeSerializedArray); no other accessor applies to it.
enum class JsonKind : std::uint8_t { Null, Bool, Number, String, Array, Object, Serialized };

class JsonNode {
 public:
  // Factories. MakeNumber(text) keeps the text exactly as given; a text that
  // is not a JSON number literal (e.g. "1,234.50", "", "inf") is still kept,
  // but the serializer writes it as a JSON string so the output stays valid.
  static JsonPtr MakeNull();
  static JsonPtr MakeBool(bool b);
  static JsonPtr MakeNumber(std::string_view text);
  static JsonPtr MakeNumber(std::int64_t v);
  static JsonPtr MakeNumber(double v);  // shortest round-trip text; NaN/inf become null
  static JsonPtr MakeString(std::string_view text);
  static JsonPtr MakeArray();
  static JsonPtr MakeObject();
  // A node holding Text, the JSON text of one value, which the serializer
  // writes as it stands: the caller vouches that it is valid JSON (text the
  // serializer wrote, or a parsed and re-written body).
  static JsonPtr MakeSerialized(std::string text);
  // An empty array whose elements are appended as their JSON text
  // (AppendSerialized, BeginSerialized); it is written as "[", the elements
  // separated by ",", and "]". Its text is kept in pieces of about 1 MiB, so
  // that growing it never copies what was written.
  static JsonPtr MakeSerializedArray();

  // A deep copy of Source whose nodes are shared with nothing; a node held
  // twice inside Source is copied once and stays shared inside the copy.
  static JsonPtr DeepCopy(const JsonPtr& source);

  // Conversion from a parsed Boost.JSON value (request bodies). Integers keep
  // their digits, doubles their shortest round-trip text.
  static JsonPtr FromBoost(const boost::json::value& v);
  // Parses Text with Boost.JSON's parser straight into a tree: repeated keys
  // are kept in order and numbers keep their exact text. Raises EJsonError
  // with the parser's message when Text is not one JSON value, nests deeper
  // than 256 levels or holds more than MaxElements values (every value
  // counts, arrays and objects included): a request of a few KB never comes
  // near the default, while a body of millions of empty arrays is refused
  // before its tree takes the memory of many times its size.
  static constexpr std::size_t kRequestElementBudget = 50000;
  static constexpr std::size_t kNoElementBudget = std::size_t(-1);
  static JsonPtr Parse(std::string_view text, std::size_t maxElements = kRequestElementBudget);

  JsonKind Kind() const { return kind_; }
  bool IsNull() const { return kind_ == JsonKind::Null; }
  bool IsBool() const { return kind_ == JsonKind::Bool; }
  bool IsNumber() const { return kind_ == JsonKind::Number; }
  bool IsString() const { return kind_ == JsonKind::String; }
  bool IsArray() const { return kind_ == JsonKind::Array; }
  bool IsObject() const { return kind_ == JsonKind::Object; }
  bool IsSerialized() const { return kind_ == JsonKind::Serialized; }

  // The text of a string, the literal of a number, "true"/"false" of a
  // boolean, "null" of null. Raises EJsonError on an array or object.
  const std::string& Text() const;
  // The value of a boolean; raises EJsonError on any other kind.
  bool AsBool() const;
  // True when a number's text is a valid JSON number literal.
  bool IsValidNumberText() const { return kind_ == JsonKind::Number && validNumber_; }
  // Replaces the text of a string or number node (a number is re-checked).
  void SetText(std::string_view text);

  // ---- objects (each raises EJsonError when the node is not an object) ----
  // Appends a pair; the key may already exist (it then repeats). Value must
  // not be null. Returns Value for chaining.
  const JsonPtr& Add(std::string key, JsonPtr value);
  void AddString(std::string key, std::string_view text) { Add(std::move(key), MakeString(text)); }
  void AddNumber(std::string key, std::string_view text) { Add(std::move(key), MakeNumber(text)); }
  // Replaces the value of the first pair named Key, or appends one.
  void Set(std::string_view key, JsonPtr value);
  // The value of the first pair named exactly Key (case-sensitive), or nullptr.
  JsonPtr Find(std::string_view key) const;
  // Position of the first pair named Key at or after From, or npos.
  std::size_t IndexOf(std::string_view key, std::size_t from = 0) const;
  // Removes the first pair named Key and answers its value (nullptr: none).
  JsonPtr Remove(std::string_view key);
  // Removes the pair at Index and answers it. Raises on a bad index.
  JsonPair RemovePairAt(std::size_t index);
  // Remove-and-append: the first pair named Key moves to the end, keeping its
  // value. Answers false when there is no such pair.
  bool MoveToEnd(std::string_view key);
  // Renames the first pair named OldKey in place; false when there is none.
  bool Rename(std::string_view oldKey, std::string newKey);
  std::size_t PairCount() const;
  const JsonPair& PairAt(std::size_t index) const;
  const std::vector<JsonPair>& Pairs() const;

  // ---- arrays (each raises EJsonError when the node is not an array) ----
  // Appends Value (not null); returns it.
  const JsonPtr& Append(JsonPtr value);
  void AppendString(std::string_view text) { Append(MakeString(text)); }
  std::size_t Size() const;
  const JsonPtr& At(std::size_t index) const;  // raises on a bad index
  // Removes the element at Index and answers it (not freed while held).
  JsonPtr RemoveAt(std::size_t index);
  const std::vector<JsonPtr>& Items() const;
  // Pre-sizes an array's or object's storage for N elements.
  void Reserve(std::size_t n);

  // ---- pre-serialized nodes (each raises EJsonError on any other kind) ----
  // Appends one element, Text being the JSON text of one value, to a
  // serialized array.
  void AppendSerialized(std::string_view text);
  // Starts one element of a serialized array and answers the buffer to
  // append its JSON text to (the separator is written already); the buffer
  // is valid until the next call on the node.
  std::string& BeginSerialized();
  // The elements of a serialized array; 1 for a serialized value.
  std::size_t SerializedCount() const;
  // The bytes the serializer writes for the node.
  std::size_t SerializedBytes() const;
  // Moves the node's text out (an array's with its brackets); the node is
  // left an empty value (an empty array) and must not be written again.
  std::string TakeSerialized();
  // Makes this pre-serialized node hold a copy of From's text and kind.
  void CopySerialized(const JsonNode& from);
  // The bytes of every pre-serialized node in the tree below and at this
  // node, counted once per place it stands (an array under two keys twice).
  std::size_t PreSerializedBytes() const;

  // ---- serializer ----
  // Appends the compact JSON text of this node to Out. The output is always
  // valid JSON: strings and keys are escaped (quote, backslash, control
  // characters), invalid UTF-8 is replaced by U+FFFD, and a number whose text
  // is not a JSON literal is written as a string (pre-serialized text is the
  // caller's, written as it stands). The text is built in a per-thread
  // scratch buffer, which keeps at most 1 MiB from one call to the next, and
  // appended to Out; a large pre-serialized text goes into Out directly,
  // Out being reserved once for all of them, so that the answer exists once
  // beside its pieces and no growth copies it.
  void SerializeTo(std::string& out) const;
  std::string ToString() const;

  // Builds nodes through the factories only (make_shared needs it public).
  struct Token {
    explicit Token() = default;
  };
  JsonNode(Token, JsonKind kind) : kind_(kind) {
    if (kind == JsonKind::Array)
      data_.emplace<2>();
    else if (kind == JsonKind::Object)
      data_.emplace<1>();
    else if (kind == JsonKind::Serialized)
      data_.emplace<3>(std::make_unique<SerializedText>());
  }
  // A string or number node made with its text at once.
  JsonNode(Token, JsonKind kind, std::string_view text) : kind_(kind), data_(std::in_place_index<0>, text) {}

 private:
  friend class JsonWriter;
  void RequireObject() const;
  void RequireArray() const;
  void RequireSerialized() const;

  // The text of a pre-serialized node: its pieces in order; an array's
  // elements, separated by ",", without the brackets.
  struct SerializedText {
    std::vector<std::string> pieces;
    std::size_t count = 0;   // elements of an array
    std::size_t before = 0;  // bytes of every piece but the last
    bool array = false;
  };

  JsonKind kind_;
  bool boolValue_ = false;
  bool validNumber_ = false;
  // One of: the text (scalars), the pairs (objects), the elements (arrays),
  // the pre-serialized text; kept in one slot so that a node stays small
  // and trees stay compact.
  std::variant<std::string, std::vector<JsonPair>, std::vector<JsonPtr>, std::unique_ptr<SerializedText>> data_;
  std::string& Txt() { return *std::get_if<0>(&data_); }
  const std::string& Txt() const { return *std::get_if<0>(&data_); }
  std::vector<JsonPair>& Prs() { return *std::get_if<1>(&data_); }
  const std::vector<JsonPair>& Prs() const { return *std::get_if<1>(&data_); }
  std::vector<JsonPtr>& Its() { return *std::get_if<2>(&data_); }
  const std::vector<JsonPtr>& Its() const { return *std::get_if<2>(&data_); }
  SerializedText& Ser() { return **std::get_if<3>(&data_); }
  const SerializedText& Ser() const { return **std::get_if<3>(&data_); }
};

// Appends Text to Out as a quoted JSON string, escaped as the serializer
// does; a text that needs no escape is copied straight into Out.
void AppendJsonString(std::string& out, std::string_view text);
// True when Text needs no escape: quoted, it is its own JSON string.
bool IsPlainJsonText(std::string_view text);
// True when Text is a JSON number literal (RFC 8259 grammar).
bool IsJsonNumberText(std::string_view text);
// The serialized text of Node (nullptr writes null).
std::string JsonToString(const JsonPtr& node);

}  // namespace wyv
