// The text of an XML node or document as pugixml writes it, written
// straight into a string (no stream and its locale on the way).
#pragma once

#include <pugixml.hpp>

#include <string>

namespace wyv {

struct XmlStringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

// The node and its subtree (xml_node::print): nothing for a null node.
inline std::string XmlNodeText(const pugi::xml_node& node, unsigned flags = pugi::format_raw) {
  XmlStringWriter w;
  node.print(w, "", flags);
  return std::move(w.text);
}

// The whole document (xml_document::save), its declaration too unless
// flags leave it out.
inline std::string XmlDocumentText(const pugi::xml_document& doc, unsigned flags = pugi::format_raw) {
  XmlStringWriter w;
  doc.save(w, "", flags);
  return std::move(w.text);
}

}  // namespace wyv
