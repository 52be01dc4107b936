/*
 * Masks secrets by key in parsed JSON and XML, and by text where no key can be seen.
 * MaskedRequestText picks the route from the first non-blank character and falls back to
 * MaskSecrets when parsing fails. JSON is rebuilt as a new tree, while MaskXml overwrites its
 * document, so MaskedXmlText works on a copy.
 */
#include "common/uMasking.h"

#include "common/uDoDebug.h"
#include "common/uXmlText.h"

namespace wyv {

// Recurses once per nesting level. Repeated keys stay repeated and in order, because Add appends.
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
        o->Add(k, IsSecretKey(k) || IsSessionKey(k) ? JsonNode::MakeString("****") : MaskedJson(v));
      return o;
    }
    // A pre-serialized node has no pairs to walk, so its JSON text is masked as text.
    case JsonKind::Serialized:
      return JsonNode::MakeSerialized(MaskSecrets(value->ToString()));
    // Numbers, booleans and null come back as the same node, shared with the source tree: changing
    // one in the result changes the source too.
    default:
      return value;
  }
}

namespace {

// Every child of node removed, leaves first: pugixml frees a removed subtree
// recursively, and a request's XML may be nested deeper than a stack holds.
void RemoveChildren(pugi::xml_node node) {
  pugi::xml_node cur = node.first_child();
  while (cur) {
    if (pugi::xml_node c = cur.first_child()) {
      cur = c;
      continue;
    }
    pugi::xml_node parent = cur.parent();
    parent.remove_child(cur);
    // Once its last child is gone, the parent is itself a leaf and is removed next; node is never
    // removed, only asked for its next child.
    cur = parent == node ? node.first_child() : parent;
  }
}

}  // namespace

// Walked in document order without recursion, for the reason above.
void MaskXml(pugi::xml_node node) {
  pugi::xml_node cur = node;
  while (cur) {
    bool descend = true;
    for (pugi::xml_attribute a : cur.attributes())
      a.set_value(IsSecretKey(a.name()) || IsSessionKey(a.name()) ? "****" : MaskSecrets(a.value()).c_str());
    const pugi::xml_node_type t = cur.type();
    if (t == pugi::node_element && (IsSecretKey(cur.name()) || IsSessionKey(cur.name()))) {
      // Read before the children go: an element that was empty stays empty instead of gaining
      // "****".
      const bool hadContent = cur.first_child();
      RemoveChildren(cur);
      if (hadContent) cur.append_child(pugi::node_pcdata).set_value("****");
      descend = false;
    } else if (cur != node && (t == pugi::node_pcdata || t == pugi::node_cdata || t == pugi::node_comment)) {
      cur.set_value(MaskSecrets(cur.value()).c_str());
    }
    // A masked element is not entered, so its new "****" text is not visited.
    if (descend && cur.first_child()) {
      cur = cur.first_child();
      continue;
    }
    while (cur != node && !cur.next_sibling()) cur = cur.parent();
    // Climbing stops at node, so its own siblings are never touched.
    if (cur == node) break;
    cur = cur.next_sibling();
  }
}

std::string MaskedXmlText(const pugi::xml_node& node) {
  pugi::xml_document copy;
  if (node.type() == pugi::node_document) {
    // pugixml cannot append a document node to another, so its children are copied one by one.
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) copy.append_copy(c);
  } else {
    copy.append_copy(node);
  }
  MaskXml(copy);
  return XmlDocumentText(copy, pugi::format_raw | pugi::format_no_declaration);
}

std::string MaskedRequestText(std::string_view text, JsonPtr* parsed) {
  if (parsed) parsed->reset();
  std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::string(text);
  if (text[first] == '{' || text[first] == '[') {
    try {
      // Parse's limits on depth and element count also bound the recursion in MaskedJson; a text
      // beyond them raises EJsonError and is masked as text below.
      JsonPtr tree = JsonNode::Parse(text);
      std::string masked = MaskedJson(tree)->ToString();
      // Handed over only after masking has succeeded, so a failure leaves the caller's pointer
      // null.
      if (parsed) *parsed = std::move(tree);
      return masked;
    } catch (const EJsonError&) {
    }
  } else if (text[first] == '<') {
    pugi::xml_document d;
    // parse_default drops comments and the declaration, so the masked text lacks them.
    if (d.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8)) {
      MaskXml(d);
      return XmlDocumentText(d, pugi::format_raw | pugi::format_no_declaration);
    }
  }
  return MaskSecrets(text);
}

}  // namespace wyv
