#include "common/uMasking.h"

#include <sstream>

#include "common/uDoDebug.h"

namespace wyv {

JsonPtr MaskedJson(const JsonPtr& value) {
  if (!value) return value;
  switch (value->Kind()) {
    case JsonKind::String:
      return JsonNode::MakeString(MaskSecrets(value->Text()));
    case JsonKind::Array: {
      JsonPtr a = JsonNode::MakeArray();
      a->Reserve(value->Size());
      for (const auto& e : value->Items()) a->Append(MaskedJson(e));
      return a;
    }
    case JsonKind::Object: {
      JsonPtr o = JsonNode::MakeObject();
      o->Reserve(value->PairCount());
      for (const auto& [k, v] : value->Pairs())
        o->Add(k, IsSecretKey(k) ? JsonNode::MakeString("****") : MaskedJson(v));
      return o;
    }
    case JsonKind::Serialized:
      return JsonNode::MakeSerialized(MaskSecrets(value->ToString()));
    default:
      return value;
  }
}

void MaskXml(pugi::xml_node node) {
  for (pugi::xml_attribute a : node.attributes())
    a.set_value(IsSecretKey(a.name()) ? "****" : MaskSecrets(a.value()).c_str());
  if (node.type() == pugi::node_element && IsSecretKey(node.name())) {
    bool hadContent = node.first_child();
    while (node.first_child()) node.remove_child(node.first_child());
    if (hadContent) node.append_child(pugi::node_pcdata).set_value("****");
    return;
  }
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata || c.type() == pugi::node_comment)
      c.set_value(MaskSecrets(c.value()).c_str());
    else
      MaskXml(c);
  }
}

std::string MaskedXmlText(const pugi::xml_node& node) {
  pugi::xml_document copy;
  if (node.type() == pugi::node_document) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) copy.append_copy(c);
  } else {
    copy.append_copy(node);
  }
  MaskXml(copy);
  std::ostringstream s;
  copy.save(s, "", pugi::format_raw | pugi::format_no_declaration);
  return s.str();
}

std::string MaskedRequestText(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::string(text);
  if (text[first] == '{' || text[first] == '[') {
    try {
      return MaskedJson(JsonNode::Parse(text))->ToString();
    } catch (const EJsonError&) {
    }
  } else if (text[first] == '<') {
    pugi::xml_document d;
    if (d.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8)) {
      MaskXml(d);
      std::ostringstream s;
      d.save(s, "", pugi::format_raw | pugi::format_no_declaration);
      return s.str();
    }
  }
  return MaskSecrets(text);
}

}  // namespace wyv
