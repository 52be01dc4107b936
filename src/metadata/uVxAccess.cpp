/*
 * Reads comma-separated role lists and combines the access trees of several roles into one.
 * AddRoleAccess is called once per role on the same result root: it either appends the role under
 * its own numbered element or folds it into the first role's copy. MergeViewAccess takes a tree
 * with one such element per role and flattens it into a single root. The two merges differ:
 * folding keeps only elements both sides list, while flattening collects the elements of all
 * roles. The tree helpers rely on pugixml's empty nodes, which can be searched without a check.
 */
#include "metadata/uVxAccess.h"

#include <cstring>

#include "common/uVlxText.h"

namespace wyv {

namespace {

void SetAttr(pugi::xml_node n, const char* name, const char* value) {
  pugi::xml_attribute a = n.attribute(name);
  if (!a) a = n.append_attribute(name);
  a.set_value(value);
}

// A missing attribute is never equal, not even to an empty value.
bool AttrIs(pugi::xml_node n, const char* name, const char* value) {
  pugi::xml_attribute a = n.attribute(name);
  return a && std::strcmp(a.value(), value) == 0;
}

pugi::xml_node ChildElementNamed(pugi::xml_node parent, const char* name) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && std::strcmp(c.name(), name) == 0) return c;
  return {};
}

}  // namespace

pugi::xml_node FirstElement(pugi::xml_node n) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return c;
  return {};
}

// Any other name, known or not, falls into 'p'.
char AccessKindLetter(std::string_view sname) {
  if (sname == "tstructs") return 't';
  if (sname == "iviews") return 'i';
  if (sname == "lviews") return 'l';
  return 'p';
}

// Blank items are dropped: "a, ,b" gives "a" and "b". The last item moves pos to one past the
// size, which ends the loop.
std::vector<std::string> RoleItems(std::string_view userroles) {
  std::vector<std::string> r;
  std::size_t pos = 0;
  while (pos <= userroles.size()) {
    std::size_t comma = userroles.find(',', pos);
    if (comma == std::string_view::npos) comma = userroles.size();
    std::string_view item = TrimView(userroles.substr(pos, comma - pos));
    if (!item.empty()) r.emplace_back(item);
    pos = comma + 1;
  }
  return r;
}

// The comparison is exact, so "Default" does not count.
bool HasDefaultRole(std::string_view userroles) {
  for (const auto& role : RoleItems(userroles))
    if (role == "default") return true;
  return false;
}

std::string QuotedRoleList(std::string_view userroles) {
  std::string r;
  for (const auto& role : RoleItems(userroles)) {
    if (!r.empty()) r += ',';
    r += QuotedStr(role);
  }
  return r;
}

// Only this exact spelling counts as empty; "<root/>" does not.
bool IsUnrestrictedAccessText(std::string_view text) {
  std::string_view t = TrimView(text);
  return t.empty() || t == "<root></root>";
}

void AddRoleAccess(pugi::xml_node resultRoot, char kind, int k, pugi::xml_node roleRoot) {
  const std::string tag = "t" + std::to_string(k);
  pugi::xml_node first = FirstElement(resultRoot);
  if (!first || kind == 'i' || kind == 'l') {
    resultRoot.append_child(tag.c_str()).append_copy(roleRoot);
    return;
  }
  // Kinds 't' and 'p': fold this role into the copy kept under the first "t" element.
  pugi::xml_node kept = FirstElement(first);
  if (!kept) return;
  // One role with r="n" is enough to mark the result, and no later role clears it.
  if (AttrIs(roleRoot, "r", "n")) SetAttr(kept, "r", "n");
  // The kept element sits one level deeper below its root than the role
  // element below its own; both are read by position.
  pugi::xml_node keptElem = FirstElement(FirstElement(kept));
  pugi::xml_node roleElem = FirstElement(roleRoot);
  if (!keptElem || !roleElem) return;
  // An element survives only if this role lists it too, and a="d" on either side wins. If x and y
  // are kept and the role has only y with a="d", then y remains, marked "d". The previous sibling
  // is fetched first because c may be removed.
  for (pugi::xml_node c = keptElem.last_child(); c;) {
    pugi::xml_node prev = c.previous_sibling();
    if (c.type() == pugi::node_element) {
      pugi::xml_node same = ChildElementNamed(roleElem, c.name());
      if (!same)
        keptElem.remove_child(c);
      else if (AttrIs(same, "a", "d"))
        SetAttr(c, "a", "d");
    }
    c = prev;
  }
}

// The output is cleared before the source is read, so doc and out must be different documents.
void MergeViewAccess(const pugi::xml_document& doc, pugi::xml_document& out) {
  out.reset();
  pugi::xml_node root = out.append_child("root");
  pugi::xml_node srcRoot = doc.document_element();
  int i = 0;
  for (pugi::xml_node t = srcRoot.first_child(); t; t = t.next_sibling()) {
    if (t.type() != pugi::node_element) continue;
    pugi::xml_node a = FirstElement(t);
    // The first role's containers are copied whole and form the base the later roles are merged
    // into.
    if (i++ == 0) {
      for (pugi::xml_node c = a.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) root.append_copy(c);
      continue;
    }
    for (pugi::xml_node c = a.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      pugi::xml_node e = FirstElement(c);
      if (!e) continue;
      // Looked up anew each time, since the copy below may just have created it. Later items all
      // go into this first container: x there and y from the next role give x and y, and a="h"
      // from any later role marks an existing item.
      pugi::xml_node target = FirstElement(root);
      if (!target) {
        // The first role had no container: keep this one whole, so that its
        // hidden item is not lost.
        root.append_copy(c);
        continue;
      }
      pugi::xml_node same = ChildElementNamed(target, e.name());
      if (!same)
        target.append_copy(e);
      else if (AttrIs(e, "a", "h"))
        SetAttr(same, "a", "h");
    }
  }
}

}  // namespace wyv
