// The pure pieces of the provider's administration operations: the operator
// captions of record conditions, the rights letters, lists of quoted names
// for IN lists, page numbers and links of the menu, and the one level-stack
// builder that turns menu rows into a nested tree. No database; any thread;
// XML nodes belong to the caller.
#pragma once

#include <pugixml.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace wyv {

// True when n can be written as an XML element name (a letter, "_" or a
// non-ASCII byte first; then also digits, "-" and ".").
bool IsXmlName(std::string_view n);

// The operator table of record conditions, both ways: a caption gives its
// code, a code its caption; exact, whole text. Anything else gives "".
std::string OperatorText(std::string_view s);

// The view/edit/delete texts of a rights letter ("n", "v", "e", "d"); none
// for any other letter.
struct RightsTexts {
  const char* view;
  const char* edit;
  const char* del;
};
std::optional<RightsTexts> RightsOfLetter(std::string_view letter);
// The letter of three "true"/"false" texts (each compared without case with
// "false"): the first false one decides.
char RightsLetter(std::string_view view, std::string_view edit, std::string_view del);

// A list of quoted names in the order they came, each kept once (tested
// with a hash set, so long lists stay linear). Rows close chunks: once a
// chunk holds at least kInListMax - 1 names after a row, the next name opens
// a new chunk, so no chunk exceeds kInListMax names even when a row adds two.
constexpr std::size_t kInListMax = 999;
class QuotedNames {
 public:
  // Appends the quoted text unless it is already in the list; true when added.
  bool Add(const std::string& quoted);
  // Marks the end of one row's names.
  void EndRow();
  bool Empty() const { return items_.empty(); }
  std::size_t Size() const { return items_.size(); }
  // The names joined with "," per chunk.
  std::vector<std::string> Chunks() const;
  const std::vector<std::string>& Items() const { return items_; }

 private:
  std::unordered_set<std::string> seen_;
  std::vector<std::string> items_;
  std::vector<std::size_t> starts_{0};  // first item of each chunk
};

// "column in (a,b,...)" over the items, split into IN lists of at most
// kInListMax items joined by " or " inside parentheses when longer.
// An empty list gives "1=0".
std::string InCondition(std::string_view column, const std::vector<std::string>& items);

// The number of a "Head"/"Page" entry name: the rest after the first four
// characters (trimmed) as a positive integer when those four, lower-cased
// and trimmed, are "head" or "page"; else 0.
int MenuNameNumber(std::string_view name);

// The link of a menu entry: by the first letter of pagetype "i", "t" and
// (when withInteractive) "n" open a view or structure, anything else the url.
std::string MenuTarget(std::string_view pagetype, std::string_view url, bool withInteractive);

// An icon value: text and style class split at the first "|"; no class
// (hasClass false) when the value has no "|".
struct IconParts {
  std::string text, addClass;
  bool hasClass = false;
};
IconParts SplitIcon(std::string_view icon);

// One menu row as the tree builder reads it; caption is the shown caption
// (the translated one when there is a language).
struct MenuRow {
  std::string name, caption, type, visible, img, parent, props, pagetype, intview, icon;
  int levelno = 0;
};

// The menu trees that share the builder and what each of them does.
enum class MenuTreeKind {
  Web,      // hidden entries hide their subtree; full attributes and icons
  Filter,   // only hidden heads hide a subtree; five attributes, no icons
  Arrange,  // every entry placed, with its visible flag
};

// The level stack: entry k holds the element last placed at level k.
// Rows come in menu order. A row whose parent level is missing is traced
// ("Parent not found 1" going deeper, "Parent not found 2" going back up)
// and skipped in the Web and Arrange trees; every other missing level
// raises EVlxError "Menu levels out of order at " + the row's name.
class MenuTreeBuilder {
 public:
  MenuTreeBuilder(pugi::xml_node root, MenuTreeKind kind,
                  std::function<void(std::string_view)> trace);
  void Add(const MenuRow& row);
  // Sets the root's "max": the deepest level placed, -1 for none.
  void Finish();

 private:
  void Place(const MenuRow& row);
  void Fill(pugi::xml_node e, const MenuRow& row) const;
  void Trace(const char* s) const {
    if (trace_) trace_(s);
  }
  pugi::xml_node root_, container_;
  MenuTreeKind kind_;
  std::function<void(std::string_view)> trace_;
  std::vector<pugi::xml_node> stack_;
  int last_ = -1, max_ = -1;
  std::optional<int> hidden_;
};

}  // namespace wyv
