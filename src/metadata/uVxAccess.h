// The merge of the access definitions of a user's roles into the one access
// document that the provider answers for a structure or view. Pure XML work
// over pugixml: no database, any thread, documents owned by the caller.
//
// Access XML: a root (optionally with "r" = "n"), containers below it, and
// items below those whose attribute "a" is "h" (hidden) or "d" (disabled).
// Elements that the merge reaches by position may be missing in stored
// definitions; a missing one only ends that step of the merge.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace wyv {

// The kind letter of the access table for a definition kind: "tstructs" ->
// 't', "iviews" -> 'i', "lviews" -> 'l', anything else -> 'p'.
char AccessKindLetter(std::string_view sname);

// The one reader of a comma-separated role list: each item trimmed (a
// session row keeps "sales, viewer" as stored), empty items passed over.
std::vector<std::string> RoleItems(std::string_view userroles);

// True when one of the roles is exactly "default", in that letter case; a
// role that merely contains the word ("nodefault") or spells it otherwise
// ("Default") does not count.
bool HasDefaultRole(std::string_view userroles);

// The roles quoted as SQL literals and joined with ",", for IN lists.
std::string QuotedRoleList(std::string_view userroles);

// True when a role's stored access text gives no restriction: empty after
// trimming, or "<root></root>".
bool IsUnrestrictedAccessText(std::string_view text);

// Adds the access root of the role at position k (counted from 1 over all
// the user's roles) to the result root, for the kind letter. The first role
// with an access definition is copied below "t<k>"; later ones are copied
// too for 'i' and 'l', and merged into the kept copy for 't' and 'p'.
void AddRoleAccess(pugi::xml_node resultRoot, char kind, int k, pugi::xml_node roleRoot);

// The view access of the intermediate result for kinds 'i' and 'l': the
// first role's containers, with the hidden items of later roles marked on
// or added to the first container.
void MergeViewAccess(const pugi::xml_document& doc, pugi::xml_document& out);

// The first child element of n (text and comment nodes passed over); an
// empty node when there is none.
pugi::xml_node FirstElement(pugi::xml_node n);

}  // namespace wyv
