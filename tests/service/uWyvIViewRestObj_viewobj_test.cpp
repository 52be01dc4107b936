// The view object: the request document, the answer envelopes and JSON
// helpers, and the request-context flow against the sample application.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/MessageDigest_5.h"
#include "common/uVlxText.h"
#include "sampleapp.h"
#include "service/uWyvIViewRestObj.h"
#include "testenv.h"

namespace fs = std::filesystem;
using wyv::JsonNode;

namespace {

// Expected tail of the converted document when the request brings no vxprops or globalvars of its
// own. The attributes getfrom and setto hold one space each, and the cases below splice this text
// in just before the closing root tag.
const char* kDefaultProps =
    R"(<vxprops getfrom=" " setto=" "><skin>DarkBlue</skin><login>local</login>)"
    R"(<lastlogin>oracleproject</lastlogin><lastusername>admin</lastusername>)"
    R"(<vxhelp>true</vxhelp></vxprops>)";

// Written without indentation or an XML declaration, so two documents with the same content give
// the same string and can be compared with EXPECT_EQ.
std::string Raw(const pugi::xml_document& d) {
  std::ostringstream s;
  d.save(s, "", pugi::format_raw | pugi::format_no_declaration);
  return s.str();
}

// Expected XML in the serializer's own spelling, so cases compare documents.
std::string Canonical(const std::string& xml) {
  // Parsing and saving again removes differences of spelling: an empty element written with a
  // separate closing tag comes out self-closed, just as in the converter's result. Expected text
  // that doesn't parse is reported with its source, and the comparison then fails too.
  pugi::xml_document d;
  EXPECT_TRUE(d.load_string(xml.c_str())) << xml;
  return Raw(d);
}

// A new view object is used for each conversion because JSONToInputXML removes pairs from the
// request it is given. The result is serialized within the same expression, while v still exists.
std::string InputXml(const std::string& json) {
  TWyvIViewObj v;
  v.SetRequest(JsonNode::Parse(json));
  return Raw(*v.JSONToInputXML(v.JsonObject));
}

}  // namespace

// Table of request JSON against the document built from it. The operation's pairs become root
// attributes, and many also become children. An object or array gives an empty attribute; an
// object also gives a child, an array does not.
TEST(ViewObjRequestDocument, Cases) {
  const std::string D = kDefaultProps;
  // The request and its expected document are built side by side for 25 pairs, because a literal
  // of that size would be hard to check by eye.
  std::string many = R"({"op":{)";
  std::string manyXml = "<root";
  for (int i = 1; i <= 25; ++i) {
    // For i = 2 this adds a comma and then the pair o2 with the object {"v":"2"}. The comma is
    // left out for i = 1 so that the JSON stays valid.
    many += (i > 1 ? "," : "") + std::string("\"o") + std::to_string(i) + R"(":{"v":")" +
            std::to_string(i) + "\"}";
    // The attribute is empty because the pair's value is an object; the number 2 shows up only in
    // the child element o2, as the text of its v.
    manyXml += " o" + std::to_string(i) + "=\"\"";
  }
  many += "}}";
  manyXml += ">";
  // Children need their own loop: the attributes of all 25 pairs must be complete before the
  // root's start tag is closed.
  for (int i = 1; i <= 25; ++i)
    manyXml += "<o" + std::to_string(i) + "><v>" + std::to_string(i) + "</v></o" + std::to_string(i) + ">";
  manyXml += D + "</root>";

  // Two cases are easy to misread. Entity text is decoded once for an attribute, so v reads a&b
  // there, while its child and the password attribute keep the text as sent. An empty string makes
  // no child directly under the root, but does inside an object value, as p2 shows.
  struct Case {
    const char* what;
    // These are std::string rather than const char* because many expected documents are joined at
    // run time with the default properties.
    std::string json, xml;
  } cases[] = {
      {"pairs to attributes, no vlxapp child", R"({"getiview":{"name":"abc","s":"1234","vlxapp":"proj"}})",
       R"(<root name="abc" s="1234" vlxapp="proj"><name>abc</name><s>1234</s>)" + D + "</root>"},
      {"object value to children", R"({"op":{"params":{"p1":"10","p2":""}}})",
       R"(<root params=""><params><p1>10</p1><p2/></params>)" + D + "</root>"},
      {"inner names trimmed", R"({"op":{"k":{" a ":1,"b":[1],"c":{"d":1}}}})",
       R"(<root k=""><k><a>1</a><b/><c/></k>)" + D + "</root>"},
      {"connection node after vlxapp", R"({"op":{"vlxapp":"proj","proj":"<proj><db>x</db></proj>"}})",
       R"(<root vlxapp="proj" proj="&lt;proj&gt;&lt;db&gt;x&lt;/db&gt;&lt;/proj&gt;"><proj><db>x</db></proj>)" +
           D + "</root>"},
      {"project pair before vlxapp is ordinary", R"({"op":{"proj":"<proj/>","vlxapp":"proj"}})",
       R"(<root proj="&lt;proj/&gt;" vlxapp="proj"><proj>&lt;proj/&gt;</proj>)" + D + "</root>"},
      {"entity words", R"({"op":{"v":"a&amp;b","password":"a&amp;b","w":"&amp;gt;"}})",
       R"(<root v="a&amp;b" password="a&amp;amp;b" w="&amp;gt;"><v>a&amp;amp;b</v><w>&amp;amp;gt;</w>)" +
           D + "</root>"},
      {"identity keys any case, no child", R"({"op":{"UserName":"u","Seed":"s"}})",
       R"(<root UserName="u" Seed="s">)" + D + "</root>"},
      {"number, boolean, null", R"({"op":{"n":5,"b":true,"z":null,"e":""}})",
       R"(<root n="5" b="true" z="null" e=""><n>5</n><b>true</b><z>null</z>)" + D + "</root>"},
      {"array reads empty", R"({"op":{"arr":[1,2]}})", R"(<root arr="">)" + D + "</root>"},
      {"one side key vxprops: neither element", R"({"op":{"a":"1"},"vxprops":"<vxprops x=\"1\"/>"})",
       R"(<root a="1"><a>1</a></root>)"},
      {"uservars then vxapps: uservars only", R"({"op":{},"uservars":"<uservars/>","vxapps":"<vxapps/>"})",
       "<root><uservars/>" + D + "</root>"},
      {"three side keys in request order",
       R"({"op":{},"vxprops":"<vxprops x=\"1\"/>","globalvars":"<globalvars/>","uservars":"<uservars/>"})",
       R"(<root><vxprops x="1"/><globalvars/></root>)"},
      {"side key in upper case counts as properties",
       R"({"op":{},"VXPROPS":"<vxprops/>","globalvars":"<g/>"})", "<root><vxprops/></root>"},
      {"malformed connection text stops there",
       R"({"op":{"vlxapp":"proj","proj":"<bad","after":"x"},"uservars":"<u/>","globalvars":"<g/>"})",
       R"(<root vlxapp="proj" proj="&lt;bad" after="x">)" + D + "</root>"},
      {"more than 19 object pairs", many, manyXml},
      {"names of letters, digits, '_', '-', '.', ':' and non-ASCII characters",
       "{\"op\":{\"_a\":\"1\",\"\xC3\xA9t\xC3\xA9\":\"2\",\"a1-b.c:D\":\"3\"}}",
       "<root _a=\"1\" \xC3\xA9t\xC3\xA9=\"2\" a1-b.c:D=\"3\"><_a>1</_a><\xC3\xA9t\xC3\xA9>2</\xC3\xA9t\xC3\xA9>"
       "<a1-b.c:D>3</a1-b.c:D>" + D + "</root>"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the description tells which one
  // failed.
  for (const auto& c : cases) EXPECT_EQ(InputXml(c.json), Canonical(c.xml)) << c.what;
}

// The conversion edits the request object in place, so converting the same object a second time
// would no longer find uservars and vxapps.
TEST(ViewObjRequestDocument, SideKeysLeaveTheRequest) {
  TWyvIViewObj v;
  v.SetRequest(JsonNode::Parse(R"({"op":{},"VXPROPS":"<a/>","uservars":"<u/>","vxapps":"<v/>"})"));
  v.JSONToInputXML(v.JsonObject);
  // Removal goes by the lower-cased name: VXPROPS stays, the others go.
  EXPECT_EQ(v.JsonObject->ToString(), R"({"op":{},"VXPROPS":"<a/>"})");
}

// Inputs that must stop the conversion: an operation that is not an object, a side key with broken
// XML, and names that cannot be XML names. The latter cover a space, a leading digit, hyphen or
// dot, an empty name, a slash, a NUL character and, one level down, an equals sign.
TEST(ViewObjRequestDocument, Failures) {
  for (const char* json : {R"({"op":"text"})", R"({"op":{},"uservars":"<not xml"})",
                           R"({"op":{"bad name":"1"}})", R"({"op":{"1a":"1"}})", R"({"op":{"-a":"1"}})",
                           R"({"op":{".a":"1"}})", R"({"op":{"":"1"}})", R"({"op":{"a/b":"1"}})",
                           R"({"op":{"a\u0000":"1"}})", R"({"op":{"k":{"a=b":"1"}}})"}) {
    TWyvIViewObj v;
    // Parsing and setting the request stand outside EXPECT_THROW, so these texts must be accepted
    // as JSON and the exception has to come from the conversion itself.
    v.SetRequest(JsonNode::Parse(json));
    EXPECT_THROW(v.JSONToInputXML(v.JsonObject), EVlxError) << json;
  }
  TWyvIViewObj v;
  // The top level must be a JSON object; an array is refused before there is anything to convert.
  EXPECT_THROW(v.SetRequest(JsonNode::Parse("[1]")), EVlxError);
}

TEST(ViewObjRequestDocument, XmlDeeperThan256IsRefusedWhereverItComesIn) {
  // Builds a chain of exactly depth levels with the root counted as the first, hence loops that
  // start at 1: depth 256 gives the root and 255 nested elements. The attrs text must begin with a
  // space, since it is joined directly to the root's name.
  auto nested = [](const std::string& root, int depth, const std::string& attrs = "") {
    std::string s = "<" + root + attrs + ">";
    for (int i = 1; i < depth; ++i) s += "<a>";
    for (int i = 1; i < depth; ++i) s += "</a>";
    return s + "</" + root + ">";
  };
  const std::string deep = "The request's XML is nested too deeply";
  // 256 levels are still accepted, which fixes the limit as inclusive; 257 below is the first
  // depth refused.
  EXPECT_EQ(TWyvIViewObj::XmlDepth(*TWyvIViewObj::LoadXMLText(nested("r", 256))), 256u);
  // Text adds no level and siblings don't add up: the longest path here is r, c, d, which makes 3.
  EXPECT_EQ(TWyvIViewObj::XmlDepth(*TWyvIViewObj::LoadXMLText("<r>text<b/><c><d/></c></r>")), 3u);
  // Caught by hand instead of with EXPECT_THROW because the message matters as well: the
  // operations further down put this same text in their answers.
  try {
    TWyvIViewObj::LoadXMLText(nested("r", 257));
    ADD_FAILURE() << "257 levels were taken";
  } catch (const EVlxError& e) {
    EXPECT_EQ(std::string(e.what()), deep);
  }
  // In the request document: a side key, the connection node (where a
  // malformed text only ends the conversion), and the XML operations.
  for (const std::string& json :
       {R"({"op":{},"globalvars":")" + nested("globalvars", 257) + R"(","uservars":"<u/>"})",
        R"({"op":{"vlxapp":"p","p":")" + nested("p", 257) + R"("}})"}) {
    TWyvIViewObj v;
    v.SetRequest(JsonNode::Parse(json));
    // Depth is treated more strictly than bad syntax: a malformed connection node quietly ends the
    // conversion, but one that is too deep throws.
    EXPECT_THROW(v.JSONToInputXML(v.JsonObject), EVlxError);
  }
  const std::string attrs = R"( sessionid="S" vlxapp="p" ivname="v" pname="x" value="" fname="f" name="n")";
  // This XML goes to the operations directly rather than inside a JSON string, so the double
  // quotes in its attributes need no escaping.
  const std::string req = nested("root", 257, attrs);
  TWyvIViewObj v;
  EXPECT_EQ(v.GetParamChoices(req), "<error>The request&apos;s XML is nested too deeply</error>");
  // Pointers to member functions let one loop run three operations of the same signature. A new
  // object for each keeps one refusal from affecting the next.
  for (auto op : {&TWyvIViewObj::SaveCustomizeView, &TWyvIViewObj::DeleteCustomizeView,
                  &TWyvIViewObj::GetCustomizeViews}) {
    TWyvIViewObj c;
    EXPECT_EQ((c.*op)(req), "<error>" + deep);
  }
  TWyvIViewObj x;
  EXPECT_EQ(x.SaveAsExcel(req), "<error>" + deep);
}

// Checks that answers stay parseable whatever the message holds, by parsing them back and
// comparing the decoded text with the original.
TEST(ViewObjEnvelopes, AlwaysValidJson) {
  TWyvIViewObj v;
  // Holds characters that JSON must escape: quotes, a line feed, a backslash, a tab and a control
  // character. The space after \x01 is needed, because a following e would be read as another hex
  // digit.
  const std::string msg = "Say \"hi\"\nand C:\\path\t\x01 end";
  wyv::JsonPtr err = TWyvIViewObj::AnswerObject(v.ErrorJSON(msg));
  EXPECT_EQ(err->Find("error")->Find("status")->Text(), "Failed");
  EXPECT_EQ(err->Find("error")->Find("msg")->Text(), msg);

  // This envelope is flat: error is the message itself. ErrorJSON instead nests an object with
  // status and msg under the same key, so a reader has to tell the two shapes apart.
  EXPECT_EQ(TWyvIViewObj::MissingKeyJSON("vlxapp tag not specified in call to webservice getIView"),
            R"({"error":"vlxapp tag not specified in call to webservice getIView"})");
  EXPECT_EQ(TWyvIViewObj::AnswerObject(TWyvIViewObj::MissingKeyJSON(msg))->Find("error")->Text(), msg);

  // The session check answers in the flat shape, and SessionRefusedJSON turns that into the nested
  // one. Text that isn't JSON becomes the msg as it stands, with its quotes escaped.
  struct Refusal {
    std::string check, answer;
  } refusals[] = {
      {R"({"error":"Invalid Session"})", R"({"error":{"status":"Failed","msg":"Invalid Session"}})"},
      {R"({"error":"Disconnected because you have logged into another session."})",
       R"({"error":{"status":"Failed","msg":"Disconnected because you have logged into another session."}})"},
      {"plain \"text\"", R"({"error":{"status":"Failed","msg":"plain \"text\""}})"},
  };
  for (const auto& r : refusals) EXPECT_EQ(v.SessionRefusedJSON(r.check), r.answer);
  EXPECT_TRUE(TWyvIViewObj::IsRefusal(R"({"error":"x"})"));
  // The word done is what the session check returns on success, so it must not count as a refusal.
  EXPECT_FALSE(TWyvIViewObj::IsRefusal("done"));
}

// On success the kind decides how the text is placed: JSONObject embeds parsed JSON, text keeps it
// as a quoted string, and text that doesn't parse falls back to a string. On failure line breaks
// become spaces, with a CR LF pair giving a single space.
TEST(ViewObjEnvelopes, StatusResult) {
  TWyvIViewObj v;
  struct Case {
    bool failed;
    std::string text, kind, answer;
  } cases[] = {
      {false, R"({"row":[1]})", "JSONObject", R"({"status":"success","result":{"row":[1]}})"},
      {false, R"({"row":[1]})", "text", R"({"status":"success","result":"{\"row\":[1]}"})"},
      {false, "not json", "jsonobject", R"({"status":"success","result":"not json"})"},
      {true, "line one\r\nline two\nthree\rfour", "",
       R"({"status":"failed","result":"line one line two three four"})"},
      {true, "The 'name' specified in the request is not valid.", "",
       R"({"status":"failed","result":"The 'name' specified in the request is not valid."})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(v.StatusResultJSON(c.failed, c.text, c.kind)->ToString(), c.answer) << c.text;
}

TEST(ViewObjHelpers, TextAndKeys) {
  // Inserted text is not searched again: three letters give six. Rescanning would find the letter
  // in its own replacement and never end.
  EXPECT_EQ(TWyvIViewObj::ReplaceAll("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(TWyvIViewObj::ReplaceAll("abc", "x", "y"), "abc");
  EXPECT_EQ(TWyvIViewObj::FlattenNewLines("a\r\nb"), "a b");
  // Unlike FlattenNewLines, which leaves a space for a break, this drops the breaks and joins the
  // text around them.
  EXPECT_EQ(TWyvIViewObj::ReplaceLineBreaks("a\r\nb\rc\nd"), "abcd");

  // One value of each JSON type, to fix how each reads as text: an array gives an asterisk, an
  // object gives nothing, null gives the word null, and a number keeps its digits as sent, so
  // 12.50 doesn't become 12.5.
  wyv::JsonPtr req = JsonNode::Parse(
      R"({"getiview":{"arr":[1,2],"obj":{},"s":"x","n":12.50,"b":false,"z":null},"other":"t"})");
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {{"arr", "*"}, {"obj", ""}, {"s", "x"}, {"S", ""}, {"n", "12.50"},
               {"b", "false"}, {"z", "null"}, {"missing", ""}};
  // Keys are matched with regard to case: s finds x while S finds nothing. An absent key and an
  // object both read as empty, so the result alone can't tell them apart.
  for (const auto& c : cases) EXPECT_EQ(TWyvIViewObj::GetJSONValue(req, "getiview", c.key), c.value) << c.key;
  EXPECT_EQ(TWyvIViewObj::GetJSONValue(req, "GetIView", "s"), "");
  // The value of other is a string, so there is no object to look a key up in and the answer is
  // empty. Without a key, as in the next check, the string itself is returned.
  EXPECT_EQ(TWyvIViewObj::GetJSONValue(req, "other", "s"), "");
  EXPECT_EQ(TWyvIViewObj::GetJSONValue(req, "other"), "t");
  // A null request is allowed and reads as empty, so callers need no check of their own.
  EXPECT_EQ(TWyvIViewObj::GetJSONValue(nullptr, "other"), "");

  // Further keys go one object deeper each; the first empty one ends them.
  wyv::JsonPtr deep = JsonNode::Parse(
      R"({"getreport":{"params":{"p1":"10","grid":{"row":{"c":[1]},"t":"x"}},"s":"y"}})");
  // Keys from the outside in, then the expected text. With params, grid, row, c the walk ends at
  // an array and gives an asterisk. With params and an empty second key it stops at params, an
  // object, so p1 is never reached.
  struct Deep {
    const char *k1, *k2, *k3, *k4, *value;
  } deepCases[] = {
      {"params", "p1", "", "", "10"},       {"params", "grid", "t", "", "x"},
      {"params", "grid", "row", "c", "*"},  {"params", "grid", "row", "", ""},
      {"params", "p1", "more", "", ""},     {"s", "x", "", "", ""},
      {"params", "none", "t", "", ""},      {"params", "", "p1", "", ""},
      {"s", "", "", "", "y"},
  };
  for (const auto& c : deepCases)
    EXPECT_EQ(TWyvIViewObj::GetJSONValue(deep, "getreport", c.k1, c.k2, c.k3, c.k4), c.value)
        << c.k1 << "/" << c.k2 << "/" << c.k3 << "/" << c.k4;

  wyv::JsonPtr o = JsonNode::Parse(R"({"headrow":{"a":1},"row":[]})");
  // The renamed pair keeps its place in front of row. The new name appears only in the returned
  // text; the object passed in is unchanged, as the next check shows.
  EXPECT_EQ(TWyvIViewObj::RenameJSONKey(o, "headrow", "metadata"), R"({"metadata":{"a":1},"row":[]})");
  EXPECT_EQ(o->ToString(), R"({"headrow":{"a":1},"row":[]})");
  // Renaming a key that isn't there is no error and gives the object's text unchanged.
  EXPECT_EQ(TWyvIViewObj::RenameJSONKey(o, "none", "x"), o->ToString());
  EXPECT_EQ(TWyvIViewObj().POSTAvailable("anything"), "true");
}

TEST(ViewObjHelpers, DayLogWhenSwitchedOn) {
  // The process id keeps test runs going on at the same time apart, and the removal below clears
  // anything left by an earlier process with the same id.
  fs::path dir = fs::temp_directory_path() / ("wyv-viewobj-daylog-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  TWyvIViewObj v;
  v.LibraryFolder = dir.string();
  v.WriteDayLog("not written: the switch is off");
  // With the switch off not even the folder is created, so the check looks for the folder rather
  // than for an empty file.
  EXPECT_FALSE(fs::exists(dir / "MobileLog"));
  v.DayLogEnabled = true;
  v.WriteDayLog(R"(Get IView input xml: <root password="S3cret!"/>)");
  v.WriteDayLog("");
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir / "MobileLog" / "VorlixMobile")) files.push_back(e.path());
  // Both calls, including the one with empty text, end up in one file. This is an ASSERT because
  // files[0] is used right after it.
  ASSERT_EQ(files.size(), 1u);
  // yyyymmdd_<library name>_Log.txt
  std::string name = files[0].filename().string();
  // Eight characters of date, one underscore and the eight of _Log.txt make 17, so a longer name
  // proves that a library name stands between them.
  EXPECT_EQ(name.size() > 17 ? name.substr(8, 1) : "", "_") << name;
  EXPECT_EQ(name.substr(name.size() - 8), "_Log.txt") << name;
  std::string text = wyvtest::ReadWholeFile(files[0]);
  // The password's value must be masked while the text leading up to it stays readable, which the
  // next check confirms.
  EXPECT_EQ(text.find("S3cret!"), std::string::npos) << text;
  EXPECT_NE(text.find("Get IView input xml: <root password="), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n\rSystem DateTime: "), std::string::npos) << text;
  fs::remove_all(dir);
}

TEST(ViewObjHelpers, TokenNeedsTheConfiguredConstant) {
  fs::path dir = fs::temp_directory_path() / ("wyv-viewobj-token-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  TWyvIViewObj v;
  v.LibraryFolder = dir.string();
  const std::string seed = "4711";
  const std::string k = "123456789012";
  // The accepted token is the MD5 of the seed, the configured constant and the seed again. Without
  // the constant no matching token can be computed.
  std::string token = wyv::MD5Hex(seed + k + seed);
  EXPECT_FALSE(v.ValidateToken(token, seed));  // no setting: every token fails
  // The unnamed stream is closed at the end of this statement, so the setting is on disk before
  // the next check. The same view object then accepts the token, so its earlier miss must not have
  // been remembered.
  std::ofstream(dir / "wyvservice.xml")
      << "<wyvservice><publishedapiconstant>" << k << "</publishedapiconstant></wyvservice>";
  EXPECT_TRUE(v.ValidateToken(token, seed));
  // Hex digits are accepted in upper case too.
  EXPECT_TRUE(v.ValidateToken(wyv::UpperCase(token), seed));
  // The token belongs to its seed: the same text fails for 4712. A token one character short or an
  // empty one fails as well.
  EXPECT_FALSE(v.ValidateToken(token, "4712"));
  EXPECT_FALSE(v.ValidateToken(token.substr(1), seed));
  EXPECT_FALSE(v.ValidateToken("", seed));
  fs::remove_all(dir);
}

namespace {

// Gives each test a newly loaded sample database and a library folder whose application list
// points to it. OpenConnection finds the project through that folder, so the list has to be
// written before a view object is opened.
class ViewObjPg : public ::testing::Test {
 protected:
  void SetUp() override {
    WYV_REQUIRE_PG(pg);
    db = wyvtest::LoadSamplePg(pg, "viewobj");
    lib = wyvtest::FreshTestFolder("viewobj");
    wyvtest::WriteVxApps(lib, db);
  }
  void TearDown() override {
    std::error_code ec;
    // TearDown also runs when SetUp stopped early; lib is then still empty and there is nothing to
    // remove. The error_code overload keeps a failed removal from throwing out of the cleanup.
    if (!lib.empty()) fs::remove_all(lib, ec);
  }
  // A view object opened on the sample for request json.
  std::unique_ptr<TWyvIViewObj> Open(const std::string& json, const std::string& service,
                                     wyv::TAPIRequestRecord record = {}) {
    // OpenConnection comes last because it uses what is set before it: the folder to find the
    // project, and the record, service name and session id for the request's context. The keys are
    // read below getiview, so this helper suits requests of that shape only.
    auto v = std::make_unique<TWyvIViewObj>();
    v->LibraryFolder = lib.string();
    v->ApiRecord = std::move(record);
    v->SetRequest(JsonNode::Parse(json));
    v->servicename = service;
    v->SessionId = TWyvIViewObj::GetJSONValue(v->JsonObject, "getiview", "s");
    v->OpenConnection(TWyvIViewObj::GetJSONValue(v->JsonObject, "getiview", "vlxapp"));
    return v;
  }
  wyvtest::SampleDb db;
  fs::path lib;
};

}  // namespace

TEST_F(ViewObjPg, OpenValidateClose) {
  // The process id in the service name lets the queries at the end pick out the rows of this run.
  const std::string svc = "ViewObj flow " + std::to_string(::getpid());
  auto v = Open(R"({"getiview":{"s":"SESS-DEMO-1","vlxapp":"wyvdemo","name":"custlist","password":""}})",
                svc);
  // ASSERT for the pointers, since the lines below dereference some of them and a null would end
  // the whole test program.
  ASSERT_NE(v->dbm, nullptr);
  ASSERT_NE(v->VxProvider, nullptr);
  ASSERT_NE(v->connection, nullptr);
  EXPECT_EQ(v->WyvCommonObj->ValidateSessionForMob(), "done");
  EXPECT_TRUE(v->WyvCommonObj->gf().MobileWSFlag);
  EXPECT_EQ(v->WyvCommonObj->gf().SessionId, "SESS-DEMO-1");
  EXPECT_FALSE(v->ViewExists("custlist", ""));
  EXPECT_FALSE(v->ViewExists("it's", "list"));  // the name is bound, never spliced
  // Set by hand in place of an operation's result. It must be set before the close, which releases
  // the context; the query below finds it in the response row.
  v->WyvCommonObj->restApiResponse = R"({"row":[]})";
  v->CloseConnection();
  EXPECT_EQ(v->close_err, "");
  EXPECT_EQ(v->WyvCommonObj, nullptr);
  EXPECT_EQ(v->dbm, nullptr);
  // Read back after the close, when the object has given up its own connection, so this sees what
  // was really stored. The join also proves that request and response share a request id.
  auto rows = wyvtest::SampleRows(
      db, "select q.sessionid, r.response from vxrequest q join vxresponse r on r.requestid = "
          "q.requestid where q.servicename = '" + svc + "'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "SESS-DEMO-1");
  EXPECT_EQ(rows[0][1], R"({"row":[]})");
}

// The record the web module noted for the request is the one the request
// context writes: the view object hands it over when it opens the context.
TEST_F(ViewObjPg, TheRequestsRecordReachesItsRow) {
  const std::string svc = "ViewObj record " + std::to_string(::getpid());
  wyv::TAPIRequestRecord record;
  record.noted = true;
  record.method = "POST";
  // The process id makes the url unique, so the row read back can't be mistaken for one with a
  // fixed address.
  record.url = "/datasnap/rest/TWyvIViewREST/GetIView?probe=" + std::to_string(::getpid());
  record.remoteaddr = "10.9.8.7";
  auto v = Open(R"({"getiview":{"s":"SESS-DEMO-1","vlxapp":"wyvdemo","name":"custlist"}})", svc, record);
  v->CloseConnection();
  auto rows = wyvtest::SampleRows(db, "select method, url, remoteaddr from vxrequest where servicename = '" + svc + "'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "POST");
  EXPECT_EQ(rows[0][1], record.url);
  EXPECT_EQ(rows[0][2], "10.9.8.7");
}

TEST_F(ViewObjPg, RefusedSessionEnvelope) {
  auto v = Open(R"({"getiview":{"s":"GONE","vlxapp":"wyvdemo","name":"x"}})", "ViewObj refused");
  std::string check = v->WyvCommonObj->ValidateSessionForMob();
  ASSERT_TRUE(TWyvIViewObj::IsRefusal(check));
  EXPECT_EQ(v->SessionRefusedJSON(check),
            R"({"error":{"status":"Failed","msg":"Disconnected because you have logged into another session."}})");
  // The context keeps the bare message without its JSON envelope. It has to be read before
  // CloseConnection, which sets WyvCommonObj to null.
  EXPECT_EQ(v->WyvCommonObj->restApiError, "Disconnected because you have logged into another session.");
  v->CloseConnection();
}

TEST_F(ViewObjPg, ConnectionFailureReachesTheOperation) {
  auto v = std::make_unique<TWyvIViewObj>();
  v->LibraryFolder = lib.string();
  v->SetRequest(JsonNode::Parse(R"({"getiview":{"s":"x","vlxapp":"nosuch"}})"));
  try {
    v->OpenConnection("nosuch");
    // FAIL leaves the test function at once, so nothing below runs if the open unexpectedly
    // succeeds.
    FAIL() << "opened an unknown project";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Specified project not available");
    wyv::JsonPtr answer = TWyvIViewObj::AnswerObject(v->ErrorJSON(e.what()));
    EXPECT_EQ(answer->Find("error")->Find("msg")->Text(), "Specified project not available");
  }
  // Closing after a failed open must work, so callers can close on every path without asking how
  // far the open got.
  v->CloseConnection();
  EXPECT_EQ(v->WyvCommonObj, nullptr);
}

TEST_F(ViewObjPg, LanguageFont) {
  auto v = Open(R"({"getiview":{"s":"SESS-TAMIL-1","vlxapp":"wyvdemo"}})", "ViewObj font");
  ASSERT_EQ(v->WyvCommonObj->ValidateSessionForMob(), "done");
  // A reference into the context held by WyvCommonObj: it may be used only until CloseConnection,
  // which is why that call stands at the end.
  TGeneralFunctions& g = v->WyvCommonObj->gf();
  // The language is given with a capital here, while applanguage below reads tamil. The font goes
  // both into the fields and into the app element of the global properties, and the two must
  // agree.
  v->SetLanguageFont("Tamil");
  EXPECT_EQ(g.AppFontCharSet, "TAMIL_CHARSET");
  EXPECT_EQ(g.AppFontName, "Latha");
  EXPECT_EQ(g.AppFontSize, 10);
  pugi::xml_node app = g.GlobalProps.child("app");
  ASSERT_TRUE(app);
  EXPECT_STREQ(app.attribute("appfontname").value(), "Latha");
  EXPECT_STREQ(app.attribute("appfontsize").value(), "10");
  EXPECT_STREQ(app.attribute("applanguage").value(), "tamil");
  v->SetLanguageFont("english");  // charset "default": no font name, size 8
  EXPECT_EQ(g.AppFontName, "");
  EXPECT_EQ(g.AppFontSize, 8);
  // A language without an entry clears the character set instead of keeping that of the previous
  // call.
  v->SetLanguageFont("klingon");
  EXPECT_EQ(g.AppFontCharSet, "");
  v->CloseConnection();
}

TEST_F(ViewObjPg, DataSetRows) {
  auto v = Open(R"({"getiview":{"s":"SESS-DEMO-1","vlxapp":"wyvdemo"}})", "ViewObj rows");
  auto x = v->dbm->GetXDS();
  x->buffered(true);
  x->CDS.CommandText =
      "select o.orderno, o.remarks, o.orderdate, 1 as vxrnum from salesorders o "
      "where o.orderno in ('SO/001','SO/002') order by o.orderno";
  x->open();
  // The vxrnum column is left out of the rows, and dates come as day, month, year: 2026-01-02
  // reads 02/01/2026.
  EXPECT_EQ(v->DataSetToJSONArray(*x)->ToString(),
            R"([{"orderno":"SO/001","remarks":"first order","orderdate":"02/01/2026"},)"
            R"({"orderno":"SO/002","remarks":"*","orderdate":"03/01/2026"}])");
  pugi::xml_document d;
  // A second pass over the same open dataset. It still yields both rows, so the JSON conversion
  // must not leave the dataset used up.
  v->DataSetToXML(*x, d.append_child("data"));
  EXPECT_EQ(Raw(d),
            "<data><row><orderno>SO/001</orderno><remarks>first order</remarks><orderdate>02/01/2026"
            "</orderdate></row><row><orderno>SO/002</orderno><remarks>*</remarks><orderdate>03/01/2026"
            "</orderdate></row></data>");
  x->close();
  // Dates in the session's format: the time only when it is not midnight.
  x->CDS.CommandText =
      "select timestamp '2026-01-02 10:30:15' as stamp, timestamp '2026-01-02 00:00:00' as midnight, "
      "date '2026-03-04' as day, cast(null as timestamp) as none";
  x->open();
  // A null reads as an asterisk, whatever the column's type. The day column shows the order of the
  // parts: 2026-03-04 becomes 04/03/2026.
  EXPECT_EQ(v->DataSetToJSONArray(*x)->ToString(),
            R"([{"stamp":"02/01/2026 10:30:15","midnight":"02/01/2026","day":"04/03/2026","none":"*"}])");
  x->close();
  x->CDS.CommandText = "select orderno from salesorders where 1 = 2";
  x->open();
  // No rows give an empty array rather than null, so a reader can loop over the result without a
  // special case.
  EXPECT_EQ(v->DataSetToJSONArray(*x)->ToString(), "[]");
  // The dataset came from dbm, so it is released before CloseConnection lets go of that
  // connection.
  x.reset();
  v->CloseConnection();
}

// The same flow on the other database server. The row number column is spelled in upper case here
// and is still left out, so the match must not depend on case.
TEST(ViewObjMy, OpenValidateCloseOnMariaDb) {
  WYV_REQUIRE_MY(my);
  auto db = wyvtest::LoadSampleMy(my, "viewobj");
  fs::path lib = fs::temp_directory_path() / ("wyv-viewobj-my-" + std::to_string(::getpid()));
  wyvtest::WriteVxApps(lib, db);
  const std::string svc = "ViewObj maria " + std::to_string(::getpid());
  {
    TWyvIViewObj v;
    v.LibraryFolder = lib.string();
    v.SetRequest(JsonNode::Parse(R"({"getiview":{"s":"SESS-TAMIL-1","vlxapp":"wyvdemo","password":""}})"));
    v.servicename = svc;
    v.SessionId = "SESS-TAMIL-1";
    v.OpenConnection("wyvdemo");
    ASSERT_EQ(v.WyvCommonObj->ValidateSessionForMob(), "done");
    v.SetLanguageFont("tamil");
    EXPECT_EQ(v.WyvCommonObj->gf().AppFontName, "Latha");
    auto x = v.dbm->GetXDS();
    x->buffered(true);
    x->CDS.CommandText = "select orderno, remarks, 7 as VXRNUM from salesorders where orderno = 'SO/002'";
    x->open();
    EXPECT_EQ(v.DataSetToJSONArray(*x)->ToString(), R"([{"orderno":"SO/002","remarks":"*"}])");
    x.reset();
    v.CloseConnection();
    EXPECT_EQ(v.close_err, "");
  }
  // Counted after the block has destroyed the view object: exactly one row must exist, so neither
  // the close nor the destructor may add a second.
  EXPECT_EQ(wyvtest::SampleRows(db, "select count(*) from vxrequest where servicename = '" + svc + "'")[0][0], "1");
  std::error_code ec;
  fs::remove_all(lib, ec);
}

TEST_F(ViewObjPg, PresetDocumentIsKeptAndTraceFollowsTheRequest) {
  wyvtest::AllowRequestTrace(lib);
  TWyvIViewObj v;
  v.LibraryFolder = lib.string();
  // Set instead of a JSON request. OpenConnection must keep this very document, which the pointer
  // comparison below checks. It is also the one place that names the session, so the session check
  // has to take the id from its root attribute.
  v.XMLDoc = TWyvIViewObj::LoadXMLText(R"(<root sessionid="SESS-DEMO-1" keep="1"/>)");
  v.tfile = "true";
  v.servicename = "Get Param Choices";
  v.OpenConnection("wyvdemo");
  EXPECT_EQ(v.WyvCommonObj->XMLDoc, v.XMLDoc);
  EXPECT_STREQ(v.XMLDoc->document_element().attribute("keep").value(), "1");
  TGeneralFunctions& g = v.WyvCommonObj->gf();
  // The trace is already active once the connection is open, before the user is known. The folder
  // is therefore checked only after the session check, when the user's name is part of the path.
  EXPECT_TRUE(g.DoDebug.Active());
  // The file is named after the user the session check accepts.
  ASSERT_EQ(v.WyvCommonObj->ValidateSessionForMob(), "done");
  EXPECT_EQ(fs::path(g.DoDebug.filename).parent_path(), lib / "MobileLog" / "demo");
  v.CloseConnection();
  EXPECT_THROW(TWyvIViewObj::LoadXMLText("<open>"), EVlxError);
}

TEST_F(ViewObjPg, RefusedCallsWithTraceOnWriteNothing) {
  wyvtest::AllowRequestTrace(lib);
  // Odd rounds give an unknown session id, such as GONE-3; even rounds give no session but a user
  // name, such as nobody4. With names that change each round, a folder or file per name would
  // quickly pile up.
  for (int i = 0; i < 100; ++i) {
    TWyvIViewObj v;
    v.LibraryFolder = lib.string();
    // By session id, and by a user name of the caller's choosing.
    v.SetRequest(JsonNode::Parse(
        i % 2 ? R"({"getiview":{"s":"GONE-)" + std::to_string(i) + R"(","vlxapp":"wyvdemo","name":"x"}})"
              : R"({"getiview":{"s":"","username":"nobody)" + std::to_string(i) +
                    R"(","password":"x","vlxapp":"wyvdemo","name":"x"}})"));
    v.tfile = "true";
    v.servicename = "Get IView";
    v.SessionId = TWyvIViewObj::GetJSONValue(v.JsonObject, "getiview", "s");
    v.OpenConnection("wyvdemo");
    // Traced before the session is checked, so this message must be held back from disk until the
    // caller is accepted, and dropped on a refusal.
    v.WyvCommonObj->gf().DoDebug.Msg("Executing GetIView webservice");
    std::string check = v.WyvCommonObj->ValidateSessionForMob();
    ASSERT_TRUE(TWyvIViewObj::IsRefusal(check)) << check;
    v.SessionRefusedJSON(check);
    v.CloseConnection();
  }
  // The whole folder must be absent, not merely empty: a hundred refused calls leave no trace on
  // disk.
  EXPECT_FALSE(fs::exists(lib / "MobileLog"));
}

namespace {

// A caller's user name and view name of 300 characters each (two bytes
// apiece): the log rows are still written, their values cut to the columns.
void OverlongNamesLeaveTheirRows(const wyvtest::SampleDb& db, const fs::path& lib) {
  std::string longName;
  // Two bytes for each character, 600 in total, so a cut made by bytes and one made by characters
  // give different results.
  for (int i = 0; i < 300; ++i) longName += "\xc3\xa9";
  const std::string svc = "Overlong " + std::to_string(::getpid());
  {
    TWyvIViewObj v;
    v.LibraryFolder = lib.string();
    v.SetRequest(JsonNode::Parse(R"({"getiview":{"s":"","username":")" + longName +
                                 R"(","password":"x","vlxapp":"wyvdemo","name":")" + longName + R"("}})"));
    v.servicename = svc;
    v.OpenConnection("wyvdemo");
    // Set by hand, since no operation runs here to fill it in; it is the value expected in the
    // structname column, cut to 250.
    v.WyvCommonObj->structname = longName;
    std::string check = v.WyvCommonObj->ValidateSessionForMob();
    ASSERT_TRUE(TWyvIViewObj::IsRefusal(check)) << check;
    v.SessionRefusedJSON(check);
    v.CloseConnection();
    // The values are shortened before they reach the database, so the close has no error to
    // report.
    EXPECT_EQ(v.close_err, "");
  }
  auto request = wyvtest::SampleRows(
      db, "select char_length(q.username), r.status from vxrequest q join vxresponse r on r.requestid = "
          "q.requestid where q.servicename = '" + svc + "'");
  ASSERT_EQ(request.size(), 1u);
  // char_length counts characters, not bytes: 100 here means the limit is applied to whole
  // characters.
  EXPECT_EQ(request[0][0], "100");
  EXPECT_EQ(request[0][1], "failed");
  auto call = wyvtest::SampleRows(
      db, "select char_length(username), char_length(structname), username from vxmwslog where servicename = '" +
              svc + "'");
  ASSERT_EQ(call.size(), 1u);
  EXPECT_EQ(call[0][0], "100");
  EXPECT_EQ(call[0][1], "250");
  // 100 characters of two bytes are 200 bytes, so the stored name must equal the first 200 bytes,
  // with no character split.
  EXPECT_EQ(call[0][2], longName.substr(0, 200));
}

}  // namespace

TEST_F(ViewObjPg, OverlongNamesLeaveTheirLogRows) { OverlongNamesLeaveTheirRows(db, lib); }

TEST(ViewObjMy, OverlongNamesLeaveTheirLogRows) {
  WYV_REQUIRE_MY(my);
  auto db = wyvtest::LoadSampleMy(my, "viewobj");
  fs::path lib = fs::temp_directory_path() / ("wyv-viewobj-my-long-" + std::to_string(::getpid()));
  wyvtest::WriteVxApps(lib, db);
  // A failed ASSERT inside the helper returns from the helper alone, so the folder below is still
  // removed.
  OverlongNamesLeaveTheirRows(db, lib);
  std::error_code ec;
  fs::remove_all(lib, ec);
}

TEST_F(ViewObjPg, AFailedConnectionAnswersWithoutWhereTheDatabaseListens) {
  // A port nothing listens on: as good as a stopped server.
  std::string closedPort;
  {
    // Binding with port 0 lets the system choose a free port, and getsockname reads back which
    // one. The socket never listens and is closed again, so a connection to that port is refused.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    // The port comes in network byte order and is turned into host order, so the text matches both
    // the connection setting and what an error message would print.
    closedPort = std::to_string(ntohs(a.sin_port));
    ::close(s);
  }
  // Both kinds are tried because each database client words its connection errors in its own way.
  for (const char* kind : {"postgresql", "mysql"}) {
    std::string node = wyvtest::SampleConnectionNode(db);
    const std::string at = db.server.host + ":" + std::to_string(db.server.port);
    // If the address were not found, find would give npos and replace would throw, so a changed
    // node format shows up here instead of silently testing the working server.
    node.replace(node.find(at), at.size(), "127.0.0.1:" + closedPort);
    // 19 is the length of the text searched for: 4 for the opening tag, 10 for the name and 5 for
    // the closing tag. In the first round it is replaced by itself.
    node.replace(node.find("<db>postgresql</db>"), 19, std::string("<db>") + kind + "</db>");
    // Overwrites the application list that SetUp wrote. The unnamed stream closes with the
    // statement, so the file is complete before OpenConnection reads it.
    std::ofstream(lib / "vxapps.xml", std::ios::binary) << "<connections>" << node << "</connections>";
    TWyvIViewObj v;
    v.LibraryFolder = lib.string();
    v.SetRequest(JsonNode::Parse(R"({"getiview":{"s":"SESS-DEMO-1","vlxapp":"wyvdemo","name":"x"}})"));
    v.tfile = "true";
    std::string answer;
    try {
      v.OpenConnection("wyvdemo");
      FAIL() << "connected to a closed port";
    } catch (const std::exception& e) {
      answer = v.ErrorJSON(e.what());
    }
    // The answer keeps the usual failure envelope; the two checks after it make sure that neither
    // the host nor the port appears anywhere in the text.
    EXPECT_NE(answer.find(R"({"error":{"status":"Failed","msg":")"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("127.0.0.1"), std::string::npos) << answer;
    EXPECT_EQ(answer.find(closedPort), std::string::npos) << answer;
    v.CloseConnection();
  }
}
