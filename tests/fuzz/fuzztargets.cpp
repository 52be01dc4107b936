#include "fuzztargets.h"

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <string_view>

#include "common/uDoDebug.h"
#include "common/uGeneralFunctions.h"
#include "common/uJsonTree.h"
#include "common/uMasking.h"
#include "data/uDBManager.h"
#include "expr/UParse.h"
#include "metadata/uVxProvider.h"
#include "service/uWyvIViewRestObj.h"
#include "viewengine/uMarvoQuery.h"
#include "data/recordingsession.h"

namespace wyvfuzz {

void Fail(const std::string& what) {
  if (FailureHandler()) FailureHandler()(what);
  std::fprintf(stderr, "fuzz property broken: %s\n", what.c_str());
  std::abort();
}

namespace {

std::string_view Text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

int RequestParser(const std::uint8_t* data, std::size_t size) {
  wyv::JsonPtr tree;
  try {
    tree = wyv::JsonNode::Parse(Text(data, size));
  } catch (const wyv::EJsonError&) {
    return 0;
  }
  std::string once = tree->ToString();
  std::string twice;
  try {
    twice = wyv::JsonNode::Parse(once)->ToString();
  } catch (const wyv::EJsonError& e) {
    Fail(std::string("the serialized tree does not parse: ") + e.what());
  }
  if (once != twice) Fail("the serialized tree parses to another text");
  return 0;
}

int InputXml(const std::uint8_t* data, std::size_t size) {
  wyv::JsonPtr request;
  try {
    request = wyv::JsonNode::Parse(Text(data, size));
  } catch (const wyv::EJsonError&) {
    return 0;
  }
  if (!request->IsObject()) return 0;
  TWyvIViewObj v;
  TXMLDocumentRef doc;
  try {
    v.SetRequest(request);
    doc = v.JSONToInputXML(v.JsonObject);
  } catch (const std::exception&) {
    return 0;  // a refused request answers its error envelope
  }
  if (!doc || !doc->document_element()) Fail("no input document");
  // What came from the request lies below the document's own root.
  const pugi::xml_node root = doc->document_element();
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling())
    if (TWyvIViewObj::XmlDepth(c) > TWyvIViewObj::kMaxXmlDepth)
      Fail("a converted element nests " + std::to_string(TWyvIViewObj::XmlDepth(c)) + " deep");
  // What the connection does next with the document, on a library folder
  // that holds no project: the input nodes taken out (the connection then
  // fails), and the document masked for the request row.
  TWyvCommonObj c;
  c.LibraryFolder = "/nonexistent-wyv-fuzz";
  c.XMLDoc = doc;
  bool connected = false;
  try {
    const std::string project = root.attribute("vlxapp").value();
    c.CreateDbManager(project);
    c.gf().DoDebug.Msg = [](std::string_view) {};
    c.ConnectToDB(project);
    connected = true;
  } catch (const std::exception&) {
  }
  if (connected) Fail("a project connected from a folder without one");
  (void)wyv::MaskedXmlText(*doc);
  return 0;
}

int Evaluator(const std::uint8_t* data, std::size_t size) {
  TGeneralFunctions gf;
  gf.DoDebug.Msg = [](std::string_view) {};
  TEVAL ev(nullptr, gf);
  ev.RegisterVar("a", "n", "12.5");
  ev.RegisterVar("b", "n", "-3");
  ev.RegisterVar("s", "c", "text");
  try {
    int h = ev.Prepare(Text(data, size));
    ev.EvalPrepared(h);
    ev.EvalPrepared(h);  // a prepared program runs again
  } catch (const std::exception&) {
  }
  return 0;
}

int Masker(const std::uint8_t* data, std::size_t size) {
  // Byte 0 picks the key, byte 1 the form, byte 2 how much of the rest is
  // the secret; the remaining bytes are the secret and the text around the
  // form (one line before it and one after, as in log texts).
  if (size < 3) return 0;
  static const char* kKeys[] = {"password", "pwd", "dbpwd", "token", "userauthkey", "seed", "redispwd",
                                "MailPassword", "PASSWORD", "pass\\u0077ord"};
  static const char* kForms[] = {
      "{\"K\":\"M\"}",         "{\"K\" :\t\"M\"}", "{\"K\"\r\n:\r\n\"M\"}", "{\"K\":[\"M\"]}",
      "{\"K\":{\"x\":\"M\"}}", "{\"K\":M}",        "K=M",                   "K: M",
      "K='M'",                 "K = \"M\"",        "<K>M</K>",              "<K a=\"1\">M</K>",
      "<r K=\"M\"/>",          "<K\n>M</K>",       "{\"x\":\"<r K=\\\"M\\\"/>\"}",
  };
  const std::string key = kKeys[data[0] % std::size(kKeys)];
  const std::string form = kForms[data[1] % std::size(kForms)];
  // An escaped key only means something inside a JSON string.
  if (key.find('\\') != std::string::npos && form.find("\"K\"") == std::string::npos) return 0;
  std::string_view rest = Text(data + 3, size - 3);
  std::size_t cut = rest.empty() ? 0 : data[2] % (rest.size() + 1);
  // A secret is one word: what ends a bare value ends it.
  std::string secret = "ZQ7";
  for (char c : rest.substr(0, cut))
    if (std::isalnum(static_cast<unsigned char>(c)) || std::string_view("._@!#$%^*+/=-").find(c) != std::string_view::npos)
      secret += c;
  secret += "7QZ";
  // The lines around it: plain words (which never hold the marker's ends).
  std::string before, after;
  for (std::size_t i = cut; i < rest.size(); ++i) {
    char c = rest[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != ' ') continue;
    if (c == 'Z') c = 'z';
    (i < cut + (rest.size() - cut) / 2 ? before : after) += c;
  }
  std::string placed;
  for (char c : form) {
    if (c == 'K') placed += key;
    else if (c == 'M') placed += secret;
    else placed += c;
  }
  for (const std::string& text : {placed, before + "\n" + placed + "\n" + after}) {
    for (const std::string& masked : {wyv::MaskSecrets(text), wyv::MaskedRequestText(text)}) {
      if (masked.find("ZQ7") != std::string::npos || masked.find("7QZ") != std::string::npos)
        Fail("the secret survived: " + text + " -> " + masked);
    }
  }
  return 0;
}

int DefinitionLoader(const std::uint8_t* data, std::size_t size) {
  auto doc = std::make_shared<pugi::xml_document>();
  if (!doc->load_buffer(data, size, pugi::parse_default, pugi::encoding_utf8) || !doc->document_element())
    return 0;
  // A manager whose connection runs nothing: what the loader asks the
  // database is recorded and answered with no rows of interest.
  TDBManager dbm("/nonexistent-wyv-fuzz");
  dbm.gf->IsService = true;
  dbm.gf->DoDebug.Msg = [](std::string_view) {};
  std::vector<dbkit::Sent> sent;
  auto rec = std::make_unique<TConnection>();
  rec->ConnectionName = "fuzz";
  rec->DbType = "postgre";
  rec->Driver = "dbx";
  rec->db = std::make_unique<dbkit::RecordingSession>(&sent, wyv::Placeholder::Dollar);
  dbm.Connection = rec.get();
  dbm.Connect->Connections.push_back(std::move(rec));
  try {
    TVxProvider vx(&dbm);
    TMarvoQuery q(&vx);
    q.xml = doc;
    q.OpenTables();
    q.LoadExprSetList();
    q.FillColNames();
  } catch (const std::exception&) {
    // A definition the engine refuses is answered with its message.
  }
  return 0;
}

}  // namespace wyvfuzz
