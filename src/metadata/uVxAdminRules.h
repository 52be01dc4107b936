// The pure rules of the user administration and its paged lists: the
// password-history rule, the items of a search list and the page statement
// of the administration lists. No database; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyv {

// The items of a ","-separated list, taken from the first up to the first
// empty one; items are not trimmed.
std::vector<std::string> ListItems(std::string_view list);

// The password-history rule. stored is the history as read ("" when the
// user has none); p the new password in its stored form. A p found in the
// history (case-blind, constant time per entry) is refused, and history
// stays the text as read. Otherwise the oldest entry goes once the history
// holds prevnos entries or more, and p is appended.
struct PasswordHistory {
  bool accepted = false;
  std::string history;
};
PasswordHistory NextPasswordHistory(std::string_view stored, std::string_view p, int prevnos);

// The statement of one page of sql for the connection kind dbtype
// (compared lower-cased), page P from 1 of size S; P 0, and kinds other
// than "oracle", "mysql", "postgre" and "ms sql", give sql unchanged. The
// MS SQL form numbers the rows by the statement's own order clause and is
// sql unchanged without one.
std::string PagedSql(std::string_view dbtype, const std::string& sql, long long P, long long S);

// A report-pack file name without its extension: the text before the first
// "." when the last component has an extension, else the name unchanged.
std::string CutFileExtension(std::string_view name);
// The name without its last extension (folders kept); unchanged without one.
std::string WithoutLastExtension(std::string_view name);
// The file name an imported print template keeps: after the first "$" of
// the name's last component, without its last four characters; "" when
// fewer remain. nullopt when the component holds no "$".
std::optional<std::string> ImportedTemplateName(std::string_view path);

}  // namespace wyv
