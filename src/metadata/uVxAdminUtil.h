// Small XML helpers and the page row shared by the provider's administration
// sources.
#pragma once

#include <pugixml.hpp>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "metadata/uVxProvider.h"

namespace wyv::admin {

using XmlDocRef = std::shared_ptr<pugi::xml_document>;

constexpr const char* kNoRoles = "User Roles not defined for this user";

// The "group" attribute of a page entry for its type.
inline const char* GroupOf(std::string_view type) {
  if (type == "h") return "true";
  if (type == "s") return "pop";
  if (type == "c") return "child";
  return "false";
}

inline XmlDocRef NewRoot() {
  auto d = std::make_shared<pugi::xml_document>();
  d->append_child("root");
  return d;
}

// Parses stored XML text (trimmed); raises EVlxError "Invalid XML : ...".
inline std::unique_ptr<pugi::xml_document> ParseStored(std::string_view text) {
  auto d = std::make_unique<pugi::xml_document>();
  const auto t = TrimView(text);
  pugi::xml_parse_result r = d->load_buffer(t.data(), t.size());
  if (!r) throw EVlxError(std::string("Invalid XML : ") + r.description());
  return d;
}

inline std::string RawText(const pugi::xml_document& d) {
  std::ostringstream s;
  d.save(s, "", pugi::format_raw | pugi::format_no_declaration);
  return s.str();
}

// The first child element named exactly name; empty when none.
inline pugi::xml_node Child(pugi::xml_node n, std::string_view name) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && name == c.name()) return c;
  return {};
}

// Sets the statement of a handle, buffered (its row set's command) or not.
inline void Command(TXDS& h, std::string_view sql) {
  if (h.buffered()) h.CDS.CommandText = std::string(sql);
  else h.SqlText(sql);
}

inline void Put(pugi::xml_node n, const char* name, std::string_view value) {
  pugi::xml_attribute a = n.attribute(name);
  if (!a) a = n.append_attribute(name);
  a.set_value(std::string(value).c_str());
}

}  // namespace wyv::admin

// ------------------------------------------------------------ page rows

// One row of vxpages as the page lists read it; columns a statement does
// not select stay empty.
struct TVxProvider::PageRow {
  std::string name, caption, type, visible, img, parent, pagetype, props, category;
  int levelno = 0, ordno = 0;
};
