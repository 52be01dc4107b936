/*
 * Converts small administration values between their stored and shown forms, builds IN lists, and
 * nests ordered menu rows into an XML tree. QuotedNames is filled through Add, with EndRow after
 * each row's names, and Chunks then joins what was collected. In MenuTreeBuilder a row goes from
 * Add, which decides whether it is hidden, to Place, which finds its parent on the level stack,
 * and on to Fill, which writes its attributes. Finish belongs after the last row, because it
 * writes the deepest level reached so far.
 */
#include "metadata/uVxAdminText.h"

#include <cctype>
#include <charconv>
#include <cstring>

#include "common/uVlxError.h"
#include "common/uVlxText.h"

namespace wyv {

// Bytes are handled as unsigned char, because isalpha and isdigit must not get negative values and
// UTF-8 bytes have to compare as 0x80 or more. A colon is refused, so a prefixed name does not
// pass.
bool IsXmlName(std::string_view n) {
  if (n.empty()) return false;
  auto first = [](unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; };
  if (!first(static_cast<unsigned char>(n[0]))) return false;
  for (unsigned char c : n)
    if (!first(c) && !std::isdigit(c) && c != '-' && c != '.') return false;
  return true;
}

namespace {

struct OperatorPair {
  const char* caption;
  const char* code;
};
// No caption equals a code, so one table serves both directions. Whole texts are compared, so
// "Less Than" cannot hit the longer caption that starts with it.
constexpr OperatorPair kOperators[] = {
    {"Less Than or Equal to", "le"}, {"Greater Than or Equal to", "ge"},
    {"Not Equal to", "ne"},          {"Equal to", "eq"},
    {"Less Than", "lt"},             {"Greater Than", "gt"},
    {"Between", "btw"},              {"Not Contains", "notin"},
    {"Contains", "in"},              {"Is Empty", "isempty"},
};

}  // namespace

std::string OperatorText(std::string_view s) {
  for (const auto& o : kOperators) {
    if (s == o.caption) return o.code;
    if (s == o.code) return o.caption;
  }
  return {};
}

// The rights build on each other: "e" includes viewing, "d" includes viewing and editing. The
// letter must be lower case.
std::optional<RightsTexts> RightsOfLetter(std::string_view letter) {
  if (letter == "n") return RightsTexts{"false", "false", "false"};
  if (letter == "v") return RightsTexts{"true", "false", "false"};
  if (letter == "e") return RightsTexts{"true", "true", "false"};
  if (letter == "d") return RightsTexts{"true", "true", "true"};
  return std::nullopt;
}

char RightsLetter(std::string_view view, std::string_view edit, std::string_view del) {
  // The order of the tests matters: without the right to view, the answer is 'n' even when edit
  // and del are "true".
  if (SameText(view, "false")) return 'n';
  if (SameText(edit, "false")) return 'v';
  if (SameText(del, "false")) return 'e';
  return 'd';
}

bool QuotedNames::Add(const std::string& quoted) {
  // The set answers whether a name is known and the vector keeps the order; both grow together.
  if (!seen_.insert(quoted).second) return false;
  items_.push_back(quoted);
  return true;
}

void QuotedNames::EndRow() {
  // A chunk of 997 names stays open, since a row of two brings it to exactly 999. At 998 it is
  // closed, because two more would exceed the limit.
  if (items_.size() - starts_.back() >= kInListMax - 1) starts_.push_back(items_.size());
}

std::vector<std::string> QuotedNames::Chunks() const {
  std::vector<std::string> out;
  for (std::size_t c = 0; c < starts_.size(); ++c) {
    const std::size_t end = c + 1 < starts_.size() ? starts_[c + 1] : items_.size();
    // When EndRow closed a chunk and no name followed, the last start equals the item count; that
    // empty chunk is left out.
    if (end <= starts_[c]) continue;
    std::string s;
    for (std::size_t i = starts_[c]; i < end; ++i) {
      if (i > starts_[c]) s += ',';
      s += items_[i];
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::string InCondition(std::string_view column, const std::vector<std::string>& items) {
  // An empty IN list is not valid SQL; this condition is, and it matches no row.
  if (items.empty()) return "1=0";
  std::string out;
  const bool several = items.size() > kInListMax;
  if (several) out += '(';
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A new list opens at items 0, 999, 1998 and so on: 1000 items give two lists. The outer
    // parentheses keep the "or" together when the caller adds "and" conditions. Items are written
    // as they are, so they must arrive quoted.
    if (i % kInListMax == 0) {
      if (i) out += ") or ";
      out.append(column).append(" in (");
    } else {
      out += ',';
    }
    out += items[i];
  }
  out += ')';
  if (several) out += ')';
  return out;
}

int MenuNameNumber(std::string_view name) {
  const std::size_t head = Utf8Prefix(name, 4);
  const std::string lead = LowerCase(TrimView(name.substr(0, head)));
  if (lead != "head" && lead != "page") return 0;
  const std::string_view rest = TrimView(name.substr(head));
  int v = 0;
  const auto r = std::from_chars(rest.data(), rest.data() + rest.size(), v);
  // The number must fill the whole rest: "Page 12" gives 12, "Page 12a" gives 0. Overflow is
  // reported through ec and gives 0 too, as do a bare "Page" and a negative number.
  if (r.ec != std::errc() || r.ptr != rest.data() + rest.size() || rest.empty()) return 0;
  return v > 0 ? v : 0;
}

std::string MenuTarget(std::string_view pagetype, std::string_view url, bool withInteractive) {
  if (!pagetype.empty()) {
    // The letter is followed directly by the name: "isales" gives "iview.aspx?ivname=sales". A
    // type such as "web" matches no case and falls through to the url.
    const std::string_view rest = pagetype.substr(1);
    switch (pagetype[0]) {
      case 'i':
        return "iview.aspx?ivname=" + std::string(rest);
      case 't':
        return "tstruct.aspx?transid=" + std::string(rest);
      case 'n':
        if (withInteractive) return "iviewInteractive.aspx?ivname=" + std::string(rest);
        break;
      default:
        break;
    }
  }
  return std::string(url);
}

IconParts SplitIcon(std::string_view icon) {
  IconParts p;
  // Only the first bar splits: "home|red|x" gives the text "home" and the class "red|x". "home|"
  // has a class, though an empty one.
  const auto bar = icon.find('|');
  if (bar == std::string_view::npos) {
    p.text = std::string(icon);
    return p;
  }
  p.text = std::string(icon.substr(0, bar));
  p.addClass = std::string(icon.substr(bar + 1));
  p.hasClass = true;
  return p;
}

// ------------------------------------------------------------- the tree

MenuTreeBuilder::MenuTreeBuilder(pugi::xml_node root, MenuTreeKind kind,
                                 std::function<void(std::string_view)> trace)
    : root_(root), container_(root), kind_(kind), trace_(std::move(trace)) {}

void MenuTreeBuilder::Add(const MenuRow& row) {
  // This row leaves before the hidden level and the stack are touched, so it has no effect on its
  // neighbours.
  if (row.name == "inbox") return;
  if (trace_) trace_("Name : " + row.name);
  const int j = row.levelno;
  switch (kind_) {
    case MenuTreeKind::Web:
      // A row at the hidden level or above it ends the hidden subtree. After a hidden row at level
      // 1, rows at level 2 are dropped until one at level 1 or 0 comes. Hidden rows inside the
      // subtree do not move the mark, so the outermost one counts.
      if (hidden_ && j <= *hidden_) hidden_.reset();
      if (row.visible == "F") {
        if (!hidden_) hidden_ = j;
        return;
      }
      if (hidden_) return;
      break;
    case MenuTreeKind::Filter:
      if (row.visible == "F") {
        // Only a hidden row of type "h" records its level; any other hidden row drops just itself.
        if (row.type == "h") hidden_ = j;
        return;
      }
      if (hidden_ && j > *hidden_) return;
      hidden_.reset();
      break;
    case MenuTreeKind::Arrange:
      break;
  }
  Place(row);
}

void MenuTreeBuilder::Place(const MenuRow& row) {
  const int j = row.levelno;
  const bool tolerant = kind_ != MenuTreeKind::Filter;
  auto outOfOrder = [&]() { return EVlxError("Menu levels out of order at " + row.name); };
  auto entry = [&](int k) -> pugi::xml_node* {
    if (k < 0 || static_cast<std::size_t>(k) >= stack_.size()) return nullptr;
    return &stack_[static_cast<std::size_t>(k)];
  };
  const char* tag = j == 0 ? "parent" : "child";
  pugi::xml_node e;
  // Going deeper, the parent is the element at the level placed last, or the root for the first
  // row. It is kept in container_, so that following rows of the same level need no lookup.
  if (j > last_) {
    pugi::xml_node c = root_;
    if (last_ != -1) {
      pugi::xml_node* p = entry(last_);
      if (!p) {
        if (!tolerant) throw outOfOrder();
        Trace("Parent not found 1");
        return;
      }
      c = *p;
    }
    if (kind_ == MenuTreeKind::Filter) Trace("Step1");
    container_ = c;
    e = container_.append_child(tag);
    stack_.push_back(e);
    last_ = j;
  } else if (j < last_) {
    // Going back up, the stack is cut to j + 1 entries, so elements of the branch just left cannot
    // become parents. After levels 0, 1, 2, a row at level 1 keeps two entries, hangs under entry
    // 0 and replaces entry 1.
    if (kind_ == MenuTreeKind::Filter) Trace("Step2");
    if (j + 1 >= 0 && stack_.size() > static_cast<std::size_t>(j + 1))
      stack_.resize(static_cast<std::size_t>(j + 1));
    else if (j + 1 < 0)
      stack_.clear();
    if (kind_ == MenuTreeKind::Filter) Trace("Step22");
    // Set before the parent is looked up, so a row skipped below still counts as the last level.
    last_ = j;
    pugi::xml_node c = root_;
    if (j >= 1) {
      pugi::xml_node* p = entry(j - 1);
      if (!p) {
        if (!tolerant) throw outOfOrder();
        Trace("Parent not found 2");
        return;
      }
      c = *p;
    }
    pugi::xml_node* slot = entry(j);
    if (!slot) throw outOfOrder();
    container_ = c;
    e = container_.append_child(tag);
    *slot = e;
  } else {
    if (kind_ == MenuTreeKind::Filter) Trace("Step3");
    pugi::xml_node* slot = entry(j);
    if (!slot) throw outOfOrder();
    e = container_.append_child(tag);
    *slot = e;
  }
  // Skipped rows return earlier and do not raise the maximum.
  if (j > max_) max_ = j;
  Fill(e, row);
}

void MenuTreeBuilder::Fill(pugi::xml_node e, const MenuRow& row) const {
  // Only rows of pagetype "web" carry a url in props; the others get an empty url attribute, and
  // their link comes from MenuTarget.
  const std::string url = row.pagetype == "web" ? row.props : std::string();
  e.append_attribute("target") =
      MenuTarget(row.pagetype, url, kind_ != MenuTreeKind::Filter).c_str();
  e.append_attribute("name") = row.caption.c_str();
  e.append_attribute("url") = url.c_str();
  e.append_attribute("level") = std::to_string(row.levelno).c_str();
  e.append_attribute("oname") = row.name.c_str();
  if (kind_ == MenuTreeKind::Filter) return;
  e.append_attribute("intview") = row.intview.c_str();
  if (kind_ == MenuTreeKind::Arrange) e.append_attribute("visible") = row.visible.c_str();
  e.append_attribute("img") = row.img.c_str();
  if (row.icon.empty()) return;
  pugi::xml_node icon = e.append_child("icon");
  const IconParts p = SplitIcon(row.icon);
  // Without a class the icon element holds the text itself; with one it holds the two child
  // elements instead.
  if (!p.hasClass) {
    icon.text() = p.text.c_str();
    return;
  }
  icon.append_child("text").text() = p.text.c_str();
  icon.append_child("addClass").text() = p.addClass.c_str();
}

// The attribute is appended, not replaced, so a second call would give the root a second "max".
void MenuTreeBuilder::Finish() { root_.append_attribute("max") = std::to_string(max_).c_str(); }

}  // namespace wyv
