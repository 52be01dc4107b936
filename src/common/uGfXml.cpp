// Lookups and writes on XML nodes, and the name=value list-file reader.
#include "common/uGeneralFunctions.h"
#include "common/uVlxText.h"

namespace {
using sv = std::string_view;
}

// Looks at direct child elements only, in document order; without a match the caller gets an empty
// node, which tests false.
pugi::xml_node TGeneralFunctions::FindNode(pugi::xml_node n, sv name) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && wyv::SameText(c.name(), name)) return c;
  return {};
}

pugi::xml_node TGeneralFunctions::SeekNode(pugi::xml_node N, sv Name, sv Attr, sv Value) {
  // pugixml takes a null-terminated name, which a string_view does not guarantee.
  const std::string attr(Attr);
  for (pugi::xml_node c = N.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const pugi::xml_attribute a = c.attribute(attr.c_str());
    // Testing a first keeps an element that lacks the attribute from matching an empty Value.
    if (a && Name == c.name() && Value == a.value()) return c;
  }
  return {};
}

// Compares the element's own text exactly, so an element without text matches an empty Value.
pugi::xml_node TGeneralFunctions::SeekNode(pugi::xml_node N, sv Name, sv Value) {
  for (pugi::xml_node c = N.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && Name == c.name() && Value == c.text().get()) return c;
  return {};
}

// Updates the first child of that name, leaving later duplicates alone, or appends one.
pugi::xml_node TGeneralFunctions::writenode(pugi::xml_node pnode, sv name, sv value) {
  const std::string nm(name);
  pugi::xml_node n = pnode.child(nm.c_str());
  if (!n) n = pnode.append_child(nm.c_str());
  n.text().set(std::string(value).c_str());
  return n;
}

std::string TGeneralFunctions::ReadListFile(sv filename, sv key) const {
  TStringList lines;
  // A failed load gives an empty string.
  if (!lines.LoadFromFile(LibraryPath(filename))) return {};
  return lines.Values(key);
}
