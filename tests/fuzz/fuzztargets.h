// The fuzz targets: each takes one input of bytes and must neither crash nor
// break its property, whatever the bytes are. libFuzzer drives them in the
// fuzz build (one executable per target); the normal suite replays every
// kept input (seeds and the crashes once found) through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace wyvfuzz {

// What a target does when its property is broken: abort (what libFuzzer
// needs to see), unless the replaying test sets a handler that raises.
inline std::function<void(const std::string&)>& FailureHandler() {
  static std::function<void(const std::string&)> h;
  return h;
}
void Fail(const std::string& what);

// The request parser: JsonNode::Parse within its element budget. A text it
// accepts serializes to JSON that parses again to the same text.
int RequestParser(const std::uint8_t* data, std::size_t size);
// The request-to-XML conversion of the view object, on a parsed request;
// a converted document's elements below its root nest at most 256 deep,
// and what the connection does next with it (the input nodes taken out,
// the masked text of the request row) runs on it.
int InputXml(const std::uint8_t* data, std::size_t size);
// The evaluator: the text prepared and run (variables a, b, s registered).
int Evaluator(const std::uint8_t* data, std::size_t size);
// The masker: the input places a marker secret in one of the forms a
// request or a log text may carry it; the marker never survives masking.
int Masker(const std::uint8_t* data, std::size_t size);

// The definition loader: a view definition (XML) into the engine's node
// lists and columns, on a manager without a connection.
int DefinitionLoader(const std::uint8_t* data, std::size_t size);

struct Target {
  const char* name;  // also the folder of its kept inputs under tests/fuzz/
  int (*run)(const std::uint8_t*, std::size_t);
};
inline constexpr Target kTargets[] = {
    {"request_parser", &RequestParser},
    {"input_xml", &InputXml},
    {"evaluator", &Evaluator},
    {"masker", &Masker},
    {"definition_loader", &DefinitionLoader},
};

}  // namespace wyvfuzz
