// The ordered JSON tree: order, repeated keys, shared nodes and a serializer
// whose output always parses.
#include "common/uJsonTree.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>

using wyv::JsonNode;
using wyv::JsonPtr;

namespace {
// The overload with an error code reports bad input through ec instead of throwing, so a test can
// use the answer as a plain condition.
bool ParsesAsJson(const std::string& s) {
  boost::system::error_code ec;
  boost::json::parse(s, ec);
  return !ec;
}
}  // namespace

TEST(JsonTree, ObjectKeepsInsertionOrderAndRepeatedKeys) {
  auto o = JsonNode::MakeObject();
  o->AddString("z", "1");
  o->AddString("a", "2");
  o->AddString("z", "3");
  EXPECT_EQ(o->ToString(), R"({"z":"1","a":"2","z":"3"})");
  EXPECT_EQ(o->Find("z")->Text(), "1");
  // The second argument is the position where the search starts: from 1 on, the next "z" is at 2,
  // while Find stops at the first one.
  EXPECT_EQ(o->IndexOf("z", 1), 2u);
  EXPECT_EQ(o->Find("Z"), nullptr);  // keys are case-sensitive
}

TEST(JsonTree, RemoveMoveToEndRenameAndSet) {
  auto o = JsonNode::MakeObject();
  o->AddString("headrow", "h");
  o->AddString("row", "r");
  o->AddString("x", "1");
  EXPECT_TRUE(o->MoveToEnd("headrow"));
  EXPECT_EQ(o->ToString(), R"({"row":"r","x":"1","headrow":"h"})");
  // Rename changes the key where it stands, so the entry stays last in the object.
  EXPECT_TRUE(o->Rename("headrow", "metadata"));
  // The removed node is handed to the caller and can still be read after it has left the object.
  auto removed = o->Remove("x");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->Text(), "1");
  // Set replaces a value at its old position if the key exists and otherwise adds the pair at the
  // end, so "row" stays first and "new" comes last.
  o->Set("row", JsonNode::MakeBool(true));
  o->Set("new", JsonNode::MakeNull());
  EXPECT_EQ(o->ToString(), R"({"row":true,"metadata":"h","new":null})");
  // A missing key is an ordinary answer here, false or null, and not an error.
  EXPECT_FALSE(o->MoveToEnd("absent"));
  EXPECT_EQ(o->Remove("absent"), nullptr);
}

TEST(JsonTree, OneArrayUnderTwoKeysIsShared) {
  auto rows = JsonNode::MakeArray();
  auto o = JsonNode::MakeObject();
  o->Add("row", rows);
  o->Add("copy", rows);
  // The element is appended after both keys were set, yet it shows under both, because the object
  // holds the same node twice and not two copies.
  rows->AppendString("a");
  EXPECT_EQ(o->ToString(), R"({"row":["a"],"copy":["a"]})");
  // A deep copy keeps the sharing inside itself but not with the source.
  auto c = JsonNode::DeepCopy(o);
  // Appending through one key of the copy changes its other key as well, while the source keeps
  // its single element.
  c->Find("row")->AppendString("b");
  EXPECT_EQ(c->ToString(), R"({"row":["a","b"],"copy":["a","b"]})");
  EXPECT_EQ(o->ToString(), R"({"row":["a"],"copy":["a"]})");
  // A removed array element stays alive while someone holds it.
  auto first = rows->RemoveAt(0);
  EXPECT_EQ(first->Text(), "a");
  EXPECT_EQ(rows->Size(), 0u);
}

TEST(JsonTree, NumbersKeepTheirTextAndInvalidTextStaysValidJson) {
  // Text that follows the JSON number grammar is written bare and digit for digit. Anything else,
  // such as "007" with its leading zero or "12." without a fraction, is written as a quoted
  // string, so the output remains valid. Text() returns the original spelling either way.
  struct Case {
    const char* text;
    const char* out;
  } cases[] = {
      {"1.50", "1.50"}, {"-0", "-0"},       {"1e10", "1e10"},           {"007", "\"007\""},
      {"", "\"\""},     {"1,234.5", "\"1,234.5\""}, {"inf", "\"inf\""}, {"12.", "\"12.\""},
      {"-", "\"-\""},   {"0.0001E-3", "0.0001E-3"},
  };
  for (const auto& c : cases) {
    auto n = JsonNode::MakeNumber(std::string_view(c.text));
    EXPECT_EQ(n->ToString(), c.out) << c.text;
    EXPECT_EQ(n->Text(), c.text);
  }
  EXPECT_EQ(JsonNode::MakeNumber(std::int64_t{-42})->ToString(), "-42");
  EXPECT_EQ(JsonNode::MakeNumber(0.1)->ToString(), "0.1");
  // The division gives infinity, which JSON cannot express as a number, so null is written.
  EXPECT_EQ(JsonNode::MakeNumber(1.0 / 0.0)->ToString(), "null");
}

TEST(JsonTree, SerializerEscapesAndReplacesInvalidUtf8) {
  // The input is a std::string so that the NUL case can keep its 5 bytes. Each byte that cannot
  // belong to a valid character becomes one U+FFFD (EF BF BD): the three bytes of a surrogate give
  // three, and a character cut after two bytes gives two. Byte 0x7f needs no escape and passes
  // through.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\r\nnext\ttab", R"("line\r\nnext\ttab")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},         // overlong
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // surrogate
      {"cut\xe2\x82", "\"cut\xef\xbf\xbd\xef\xbf\xbd\""},   // truncated at the end
  };
  for (const auto& c : cases) {
    auto o = JsonNode::MakeObject();
    o->AddString(c.in, c.in);  // keys go through the same escaping
    EXPECT_EQ(o->ToString(), "{" + c.out + ":" + c.out + "}");
    EXPECT_TRUE(ParsesAsJson(o->ToString()));
  }
}

TEST(JsonTree, FromBoostKeepsOrderKindsAndDuplicateKeysRoundTrip) {
  // The value under "u" is the largest unsigned 64-bit number and would not fit a signed one.
  const std::string text =
      R"({"getiview":{"s":"x","n":12,"u":18446744073709551615,"d":1.5,"t":true,"z":null,)"
      R"("a":[1,"2",{"k":[]}]},"vxprops":"<x/>"})";
  auto v = JsonNode::Parse(text);
  // Comparing with the input text works because it has no spaces between its tokens, and the
  // serializer writes none either.
  EXPECT_EQ(v->ToString(), text);
  EXPECT_EQ(v->PairAt(0).first, "getiview");
  EXPECT_TRUE(v->Find("getiview")->Find("a")->IsArray());
  EXPECT_EQ(v->Find("getiview")->Find("n")->Text(), "12");
  EXPECT_THROW(JsonNode::Parse("{bad"), wyv::EJsonError);
  // A complete value followed by more text is refused; Parse must use up its whole input.
  EXPECT_THROW(JsonNode::Parse("{} x"), wyv::EJsonError);
  EXPECT_THROW(JsonNode::Parse(""), wyv::EJsonError);
  // Parse keeps repeated keys and the exact number text; FromBoost cannot
  // see the text, so a double comes out in its shortest form.
  auto d = JsonNode::Parse(R"({"k":1.50,"k":2E3,"s":"a\u00e9\"b"})");
  // The escape for é comes out as its two UTF-8 bytes, while the quote has to stay escaped. The
  // numbers keep their trailing zero and capital E.
  EXPECT_EQ(d->ToString(), "{\"k\":1.50,\"k\":2E3,\"s\":\"a\xc3\xa9\\\"b\"}");
  EXPECT_EQ(JsonNode::FromBoost(boost::json::parse("[1.50]"))->ToString(), "[1.5]");
}

TEST(JsonTree, WrongKindAccessRaises) {
  auto s = JsonNode::MakeString("x");
  EXPECT_THROW(s->Add("k", JsonNode::MakeNull()), wyv::EJsonError);
  EXPECT_THROW(s->Append(JsonNode::MakeNull()), wyv::EJsonError);
  EXPECT_THROW(JsonNode::MakeArray()->Text(), wyv::EJsonError);
  // A position past the end raises the same exception type as access to the wrong kind.
  EXPECT_THROW(JsonNode::MakeArray()->At(0), wyv::EJsonError);
  // A null pointer is refused when it is added, so it cannot surface later while the tree is being
  // written. A JSON null needs MakeNull.
  EXPECT_THROW(JsonNode::MakeObject()->Add("k", nullptr), wyv::EJsonError);
}

TEST(JsonTree, ManyRowsSerializeToValidJson) {
  auto rows = JsonNode::MakeArray();
  rows->Reserve(20000);
  for (int i = 0; i < 20000; ++i) {
    auto r = JsonNode::MakeObject();
    // The number is given as text and written without quotes, since plain digits are a valid JSON
    // number.
    r->AddNumber("id", std::to_string(i));
    r->AddString("name", "row \"" + std::to_string(i) + "\"\n");
    rows->Append(r);
  }
  std::string out = rows->ToString();
  boost::json::value v = boost::json::parse(out);
  ASSERT_EQ(v.as_array().size(), 20000u);
  // Only the last row is looked at. Its quotes and line break must survive being escaped here and
  // unescaped by Boost.
  EXPECT_EQ(v.as_array()[19999].as_object().at("name").as_string(), "row \"19999\"\n");
}

// A large array under two keys is written once and copied: both copies,
// text appended after them and an output that already held text stay right.
TEST(JsonTree, LargeSharedArrayIsWrittenTwiceAlike) {
  auto rows = JsonNode::MakeArray();
  // Each element is over 40 bytes long, so the array comes to about 23 KB of text, enough to count
  // as large.
  for (int i = 0; i < 500; ++i) rows->AppendString("r" + std::to_string(i) + std::string(40, 'x'));
  auto o = JsonNode::MakeObject();
  o->Add("row", rows);
  o->AddString("mid", "m");
  o->Add("GrandTotal", rows);
  o->AddString("end", "e");
  // SerializeTo appends to what is there. Starting with text in the output catches a copy taken
  // from a position that ignores those first 7 bytes; substr(7) below removes them again before
  // parsing.
  std::string out = "prefix:";
  o->SerializeTo(out);
  ASSERT_EQ(out.rfind("prefix:", 0), 0u);
  boost::json::value v = boost::json::parse(out.substr(7));
  EXPECT_EQ(v.at("row"), v.at("GrandTotal"));
  EXPECT_EQ(v.at("row").as_array().size(), 500u);
  EXPECT_EQ(v.at("GrandTotal").as_array()[499].as_string(), "r499" + std::string(40, 'x'));
  EXPECT_EQ(v.at("end").as_string(), "e");
}

TEST(JsonTree, ParseRefusesWhatIsNotStrictJsonAndKeepsHugeNumbersAsText) {
  // The last entry is 7 bytes of valid JSON plus a NUL, kept by the explicit length. A NUL is not
  // JSON white space, so it counts as text after the value. The trailing comma and the comment are
  // extensions that some parsers accept.
  const std::string refused[] = {
      std::string(300, '[') + std::string(300, ']'),  // deeper than any request needs
      "\"bad\xff\"",                                   // invalid UTF-8 never enters a tree
      R"({"k":"\ud800"})",                            // a lone surrogate
      R"({"a":1,})",
      "/*c*/{}",
      std::string("{\"a\":1}\0", 8),
  };
  for (const auto& text : refused) EXPECT_THROW(JsonNode::Parse(text), wyv::EJsonError) << text;
  // Nesting of 200 is accepted and 300 is refused, so the limit lies between them. The size is 1
  // because the outer array holds just the next one.
  EXPECT_EQ(JsonNode::Parse(std::string(200, '[') + std::string(200, ']'))->Size(), 1u);
  // As doubles the first would overflow, the second would become zero and the third would lose
  // digits, so they only come back unchanged if their text is kept.
  const std::string huge = "[1e400,-1e-400,123456789012345678901234567890]";
  EXPECT_EQ(JsonNode::Parse(huge)->ToString(), huge);
  // White space after the value is allowed but is not kept in the tree.
  EXPECT_EQ(JsonNode::Parse("{\"a\":\"x\"}\r\n\t ")->ToString(), R"({"a":"x"})");
}

TEST(JsonTree, ParseCountsEveryValueAgainstItsBudget) {
  // Values of every kind count, containers included; keys do not.
  struct Case {
    // For example, [[],[],[{}]] has the outer array, three arrays in it and one object, which
    // makes 5.
    std::string text;
    std::size_t values;
  } cases[] = {
      {"[]", 1},
      {R"({"a":1,"b":"x","c":true,"d":null})", 5},
      {"[[],[],[{}]]", 5},
      {R"({"getiview":{"p":[[],[]]}})", 5},
  };
  for (const auto& c : cases) {
    EXPECT_NO_THROW(JsonNode::Parse(c.text, c.values)) << c.text;
    // The budget is inclusive: a text with exactly that many values parses, and with one less
    // allowed it throws.
    EXPECT_THROW(JsonNode::Parse(c.text, c.values - 1), wyv::EJsonError) << c.text;
  }
  std::string many = "[";
  // This builds as many inner arrays as the budget allows, and the outer array is one value more,
  // so the text is over the limit by exactly one.
  for (std::size_t i = 0; i < JsonNode::kRequestElementBudget; ++i) many += i ? ",[]" : "[]";
  many += "]";
  try {
    JsonNode::Parse(many);
    // ADD_FAILURE records the failure but does not leave the test, so the parse without a budget
    // below still runs.
    ADD_FAILURE() << "a body over the default budget parsed";
  } catch (const wyv::EJsonError& e) {
    EXPECT_NE(std::string(e.what()).find("50000 elements"), std::string::npos) << e.what();
  }
  EXPECT_EQ(JsonNode::Parse(many, JsonNode::kNoElementBudget)->Size(), JsonNode::kRequestElementBudget);
}

// A pre-serialized array written as rows come: the same text as the tree of
// those rows, whether small (through the scratch) or spanning several
// pieces (into the output directly), under one key or two, after text the
// output held already; counts and sizes follow what was appended.
TEST(JsonTree, SerializedArrayIsWrittenAsTheTreeOfItsRowsWouldBe) {
  // Zero rows check the bare brackets, the small counts check the separators around first and last
  // elements, and 30000 rows give several megabytes.
  for (int rows : {0, 1, 3, 200, 30000}) {
    auto tree = JsonNode::MakeArray();
    auto text = JsonNode::MakeSerializedArray();
    for (int i = 0; i < rows; ++i) {
      auto r = JsonNode::MakeObject();
      r->AddString("rowno", std::to_string(i + 1));
      r->AddString("name", "caf\xc3\xa9 \"" + std::to_string(i) + "\"\n" + std::string(40, 'x'));
      tree->Append(r);
      // Odd rows are written straight into the buffer that BeginSerialized returns, and even rows
      // are handed over as finished text. Mixing the two shows that the separators come out right
      // whichever way the previous row was added.
      if (i % 2)
        r->SerializeTo(text->BeginSerialized());
      else
        text->AppendSerialized(r->ToString());
    }
    for (bool twice : {false, true}) {
      auto want = JsonNode::MakeObject();
      auto got = JsonNode::MakeObject();
      want->Add("headrow", JsonNode::MakeString("h"));
      got->Add("headrow", JsonNode::MakeString("h"));
      want->Add("row", tree);
      got->Add("row", text);
      if (twice) {
        want->Add("GrandTotal", tree);
        got->Add("GrandTotal", text);
      }
      // Both outputs start with the same text, so they can be compared whole, prefix included.
      std::string a = "prefix:", b = "prefix:";
      want->SerializeTo(a);
      got->SerializeTo(b);
      EXPECT_EQ(a, b) << rows << " rows" << (twice ? " twice" : "");
      // An array under two keys counts twice, because its text appears twice in the output.
      EXPECT_EQ(got->PreSerializedBytes(), text->SerializedBytes() * (twice ? 2 : 1));
    }
    EXPECT_EQ(text->SerializedCount(), static_cast<std::size_t>(rows));
    // The size includes the two brackets, so it is 2 for an array without rows.
    EXPECT_EQ(text->SerializedBytes(), tree->ToString().size());
    // The copy has to be checked before TakeSerialized, which moves the text out and leaves an
    // empty array behind.
    EXPECT_EQ(JsonNode::DeepCopy(text)->ToString(), tree->ToString());
    EXPECT_EQ(text->TakeSerialized(), tree->ToString());
    EXPECT_EQ(text->ToString(), "[]") << "what was taken is gone";
  }
}

TEST(JsonTree, SerializedValueIsWrittenAsItStandsAndTakenWhole) {
  const std::string answer = R"({"headrow":{},"row":[{"rowno":"1"}]})";
  // The text is taken over as one finished value; wrapping it in an array must add the brackets
  // and nothing else.
  auto v = JsonNode::MakeSerialized(answer);
  auto w = JsonNode::MakeArray();
  w->Append(v);
  EXPECT_EQ(w->ToString(), "[" + answer + "]");
  EXPECT_TRUE(v->IsSerialized());
  // A whole value counts as one element, however many rows its text contains.
  EXPECT_EQ(v->SerializedCount(), 1u);
  EXPECT_EQ(v->SerializedBytes(), answer.size());
  EXPECT_THROW(v->BeginSerialized(), wyv::EJsonError) << "a whole value takes no elements";
  // The reverse is refused too: an ordinary array holds nodes and takes no ready-made text.
  EXPECT_THROW(JsonNode::MakeArray()->AppendSerialized("1"), wyv::EJsonError);
  // Although the text contains "row", it was never built into nodes, so there is nothing to
  // search, and the call throws instead of answering null.
  EXPECT_THROW(v->Find("row"), wyv::EJsonError);
  EXPECT_EQ(v->TakeSerialized(), answer);
}

// Text written by hand for a row is escaped exactly as the serializer
// escapes the same text in a tree.
TEST(JsonTree, AppendJsonStringEscapesAsTheSerializer) {
  // The empty text must still give a pair of quotes, and 70000 characters test a string far longer
  // than the others.
  for (const std::string& t : {std::string("plain"), std::string(""), std::string("q\"b\\"), std::string("\x01\n"),
                               std::string("caf\xc3\xa9"), std::string("bad\xff"), std::string(70000, 'p')}) {
    std::string out = "x";
    wyv::AppendJsonString(out, t);
    // The "x" shows that the function appends. The message is cut to 20 bytes so that a failure on
    // the long text stays readable.
    EXPECT_EQ(out, "x" + JsonNode::MakeString(t)->ToString()) << t.substr(0, 20);
  }
}
