// The request document: the request JSON turned into the input XML that
// every later step of an operation reads.
//
// Root "root"; one attribute per pair of the operation object (the first
// pair's value); one child per pair as the table below says; then the
// elements of the side keys ("vxprops", "globalvars", "uservars", "vxapps"
// after the first pair) in request order, except the side key that stands
// last; then the default properties element when no "vxprops" side key came.
//
//   pair (name N, value V)           attribute N            child
//   V an object                      ""                     N with one child per pair of V
//   N is username/password/seed/     text of V              none
//     vlxapp (any case)
//   N equals the project so far      entity words back      the connection node parsed from V
//   other, non-empty text            entity words back      N with the text of V unchanged
//   other, empty text                ""                     none
#include <algorithm>
#include <string>
#include <vector>

#include "common/uMasking.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "service/uWyvIViewRestObj.h"

namespace {

using wyv::JsonKind;
using wyv::JsonPtr;

// The text of a value as the request document takes it.
const std::string& PairText(const JsonPtr& v) {
  static const std::string kNone;
  if (!v) return kNone;
  switch (v->Kind()) {
    case JsonKind::Array:
    case JsonKind::Object:
      return kNone;
    default:
      return v->Text();
  }
}

bool IsSideKey(std::string_view lowerName) {
  return lowerName == "vxprops" || lowerName == "globalvars" || lowerName == "uservars" ||
         lowerName == "vxapps";
}

bool IsPlainIdentityKey(std::string_view lowerName) {
  return lowerName == "username" || lowerName == "password" || lowerName == "seed" ||
         lowerName == "vlxapp";
}

// Names that XML accepts for elements and attributes: an ASCII letter, "_"
// or a non-ASCII character first, then also digits, "-", "." and ":".
bool IsXmlName(std::string_view n) {
  auto first = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; };
  if (n.empty() || !first(static_cast<unsigned char>(n[0]))) return false;
  return std::all_of(n.begin() + 1, n.end(), [&](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return first(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
  });
}

// N itself, once it is known to be a valid XML name.
const std::string& CheckedName(const std::string& n) {
  if (!IsXmlName(n)) throw EVlxError("The request key '" + n + "' is not a valid XML name");
  return n;
}

void SetAttr(pugi::xml_node node, const std::string& name, const std::string& value) {
  pugi::xml_attribute a = node.attribute(name.c_str());
  if (!a) a = node.append_attribute(name.c_str());
  a.set_value(value.c_str());
}

pugi::xml_node AppendTextChild(pugi::xml_node parent, const std::string& name,
                               const std::string& text) {
  pugi::xml_node c = parent.append_child(name.c_str());
  if (!text.empty()) c.append_child(pugi::node_pcdata).set_value(text.c_str());
  return c;
}

void AppendDefaultProperties(pugi::xml_node root) {
  pugi::xml_node p = root.append_child("vxprops");
  p.append_attribute("getfrom").set_value(" ");
  p.append_attribute("setto").set_value(" ");
  AppendTextChild(p, "skin", "DarkBlue");
  AppendTextChild(p, "login", "local");
  AppendTextChild(p, "lastlogin", "oracleproject");
  AppendTextChild(p, "lastusername", "admin");
  AppendTextChild(p, "vxhelp", "true");
}

TXMLDocumentRef ParseXmlText(std::string_view Text) {
  auto doc = std::make_shared<pugi::xml_document>();
  pugi::xml_parse_result r =
      doc->load_buffer(Text.data(), Text.size(), pugi::parse_default | pugi::parse_ws_pcdata_single,
                       pugi::encoding_utf8);
  if (!r) throw EVlxError(std::string("XML parse error: ") + r.description() + " at offset " +
                          std::to_string(r.offset));
  if (!doc->document_element()) throw EVlxError("XML parse error: no document element");
  return doc;
}

void RequireShallow(const pugi::xml_document& Doc) {
  if (TWyvIViewObj::XmlDepth(Doc) > TWyvIViewObj::kMaxXmlDepth)
    throw EVlxError("The request's XML is nested too deeply");
}

}  // namespace

std::size_t TWyvIViewObj::XmlDepth(const pugi::xml_node& Node) {
  const std::size_t own = Node.type() == pugi::node_element ? 1 : 0;
  std::size_t deepest = own;
  std::size_t level = 1;  // of cur below Node
  pugi::xml_node cur = Node.first_child();
  while (cur) {
    if (cur.type() == pugi::node_element) deepest = std::max(deepest, own + level);
    if (pugi::xml_node c = cur.first_child()) {
      cur = c;
      ++level;
      continue;
    }
    while (cur != Node && !cur.next_sibling()) {
      cur = cur.parent();
      --level;
    }
    if (cur == Node) break;
    cur = cur.next_sibling();
  }
  return deepest;
}

TXMLDocumentRef TWyvIViewObj::LoadXMLText(std::string_view Text) {
  TXMLDocumentRef doc = ParseXmlText(Text);
  RequireShallow(*doc);
  return doc;
}

TXMLDocumentRef TWyvIViewObj::JSONToInputXML(const wyv::JsonPtr& Request) {
  if (!Request || !Request->IsObject() || Request->PairCount() == 0)
    throw EVlxError("The request is not a JSON object with an operation pair");

  // Side keys, walked from the last pair down to the second. Removal looks
  // the pair up by its lower-cased name, so a key written in another case
  // is taken and yet stays in the request.
  std::vector<pugi::xml_document> side;  // in walking order: last side key first
  bool hasPropsSideKey = false;
  const std::vector<wyv::JsonPair> pairs = Request->Pairs();
  try {
    for (std::size_t i = pairs.size(); i-- > 1;) {
      std::string lower = wyv::LowerCase(pairs[i].first);
      if (!IsSideKey(lower)) continue;
      TXMLDocumentRef parsed = LoadXMLText(PairText(pairs[i].second));
      side.emplace_back();
      side.back().append_copy(parsed->document_element());
      Request->Remove(lower);
      if (lower == "vxprops") hasPropsSideKey = true;
    }
  } catch (const std::exception& e) {
    WriteDayLog(servicename + " Json conversion error :  " + e.what());
    throw;
  }

  const JsonPtr op = Request->PairAt(0).second;
  if (!op || !op->IsObject())
    throw EVlxError("The first pair of the request does not hold a JSON object");

  auto doc = std::make_shared<pugi::xml_document>();
  pugi::xml_node root = doc->append_child("root");

  // Each pair's name in lower case, for both walks.
  std::vector<std::string> lowers;
  lowers.reserve(op->PairCount());
  for (const auto& [name, value] : op->Pairs()) {
    const std::string& lower = lowers.emplace_back(wyv::LowerCase(name));
    const std::string& text = PairText(value);
    std::string attr;
    if (value->IsObject())
      attr.clear();
    else if (IsPlainIdentityKey(lower))
      attr = text;
    else
      attr = TWyvCommonObj::ReplaceSepcialCharsInJSON(text);
    SetAttr(root, CheckedName(name), attr);
  }

  std::string project;
  bool stopped = false;
  std::size_t at = 0;
  for (const auto& [name, value] : op->Pairs()) {
    const std::string& lower = lowers[at++];
    const std::string& text = PairText(value);
    if (value->IsObject()) {
      pugi::xml_node el = root.append_child(CheckedName(wyv::Trim(name)).c_str());
      for (const auto& [cname, cvalue] : value->Pairs())
        AppendTextChild(el, CheckedName(wyv::Trim(cname)), PairText(cvalue));
      continue;
    }
    if (IsPlainIdentityKey(lower)) {
      // no child
    } else if (!project.empty() && name == project) {
      // A malformed connection text ends the conversion; one nested too
      // deeply refuses the request like any other XML of it.
      TXMLDocumentRef conn;
      try {
        conn = ParseXmlText(text);
      } catch (const std::exception& e) {
        WriteDayLog(servicename + " Json conversion error :  " + e.what());
        stopped = true;
        break;
      }
      RequireShallow(*conn);
      root.append_copy(conn->document_element());
    } else if (!text.empty()) {
      AppendTextChild(root, CheckedName(wyv::Trim(name)), text);
    }
    if (lower == "vlxapp") project = text;
  }

  if (!stopped) {
    // The side key that stands last in the request is the first one walked.
    for (std::size_t k = side.size(); k-- > 1;) root.append_copy(side[k].document_element());
  }
  if (!hasPropsSideKey) AppendDefaultProperties(root);

  if (DayLogEnabled) {
    WriteDayLog(servicename + " input xml: " + wyv::MaskedXmlText(*doc));
  }
  return doc;
}
