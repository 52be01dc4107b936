/*
 * Reads HTML text in one pass and turns it into blocks of cells holding text runs, breaks and
 * pictures. Opening tags push a copy of the current font and alignment onto a stack and closing
 * tags pop it, so text takes whatever is on top when it is added to the last cell of the last
 * block. Paragraph-like tags and rows start blocks, while inside a row the same tags add breaks to
 * the cell. The plain-text lines are built from the same blocks, so both results split the text
 * alike. Colours from style items and font tags go through one parser, which is also open to
 * callers.
 */
#include "reports/uVxHtmlText.h"

#include <cmath>
#include <cstdlib>

#include "common/uUtf8.h"
#include "common/uVlxConvert.h"
#include "common/uVlxText.h"

namespace wyv {

namespace {

// Reads the entity at html[p] ("&...;") into out; answers the length read.
std::size_t Entity(std::string_view html, std::size_t p, std::string& out) {
  std::size_t semi = html.find(';', p);
  // An "&" without a ";" within ten characters is plain text: it is written out and one character
  // is consumed, so the caller reads on right behind it.
  if (semi == std::string_view::npos || semi - p > 10) {
    out += '&';
    return 1;
  }
  std::string_view name = html.substr(p + 1, semi - p - 1);
  static const std::pair<const char*, const char*> named[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
  for (const auto& [n, v] : named)
    if (name == n) {
      out += v;
      return semi - p + 1;
    }
  if (name.size() > 1 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    std::string digits(name.substr(hex ? 2 : 1));
    char* end = nullptr;
    unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
    // The whole of the digits must parse; "&#x;" or "&#12z;" falls through to the literal "&"
    // below.
    if (!digits.empty() && end && *end == '\0') {
      // Zero, surrogates and values past the Unicode range have no valid UTF-8 form and become
      // U+FFFD. The no-break space (0xA0) becomes a plain blank, as "&nbsp;" does.
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
      AppendUtf8(out, static_cast<char32_t>(cp == 0xA0 ? 0x20 : cp));
      return semi - p + 1;
    }
  }
  out += '&';
  return 1;
}

std::string DecodeEntities(std::string_view s) {
  std::string out;
  // Entity answers at least 1, so the loop moves forward even on a stray "&".
  for (std::size_t p = 0; p < s.size();) {
    if (s[p] == '&') p += Entity(s, p, out);
    else out += s[p++];
  }
  return out;
}

// The attributes of a tag's text after its name, names lower-cased.
std::vector<std::pair<std::string, std::string>> Attributes(std::string_view t) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t p = 0;
  // The slash counts as a blank so that the end of "<br/>" does not turn into an attribute name.
  auto blank = [&](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/'; };
  while (p < t.size()) {
    while (p < t.size() && blank(t[p])) ++p;
    std::size_t n = p;
    while (p < t.size() && !blank(t[p]) && t[p] != '=') ++p;
    // No name was read: either the text is at its end or a stray "=" stands here. Stepping over it
    // keeps the loop from standing still.
    if (p == n) {
      ++p;
      continue;
    }
    std::string name = LowerCase(t.substr(n, p - n)), value;
    while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) ++p;
    if (p < t.size() && t[p] == '=') {
      ++p;
      while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) ++p;
      if (p < t.size() && (t[p] == '"' || t[p] == '\'')) {
        const char q = t[p++];
        std::size_t e = t.find(q, p);
        // A quote that is not closed takes the rest of the tag. p may then lie one past the end,
        // which the loop condition allows for.
        if (e == std::string_view::npos) e = t.size();
        value = DecodeEntities(t.substr(p, e - p));
        p = e + 1;
      } else {
        std::size_t e = p;
        while (e < t.size() && !blank(t[e])) ++e;
        value = DecodeEntities(t.substr(p, e - p));
        p = e;
      }
    }
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

// A length in pixels ("12px", "12"); negative when it is none.
double Pixels(std::string_view v) {
  std::string s(TrimView(v));
  if (s.size() > 2 && LowerCase(s.substr(s.size() - 2)) == "px") s.resize(s.size() - 2);
  double d;
  return TryStrToFloat(s, d) && d >= 0 ? d : -1;
}

// A font name of the markup: letters, digits, blanks, "-" and "_" only, so
// that it cannot end the style it is written into later.
std::string FontName(std::string_view v) {
  // Only the first family of a list is kept: "Arial, sans-serif" gives Arial.
  std::string name(TrimView(v.substr(0, v.find(','))));
  if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'')) name = name.substr(1, name.size() - 2);
  std::string out;
  for (unsigned char c : name)
    if (std::isalnum(c) || c == ' ' || c == '-' || c == '_') out += static_cast<char>(c);
  return std::string(TrimView(out));
}

// The formatting in force inside one open tag. It is a full copy and not a difference, so popping
// an entry brings back the outer font and alignment.
struct TState {
  std::string Tag;
  TVxFont Font;
  std::string Align;
};

// The style items of the subset applied to the state.
void ApplyStyle(std::string_view style, TState& st, double* width = nullptr, double* height = nullptr) {
  // Items are split at ";" and then at the first ":"; an item without a colon is skipped. Width
  // and height are read only when the caller passes a place for them, which the picture code does.
  std::size_t p = 0;
  while (p < style.size()) {
    std::size_t e = style.find(';', p);
    if (e == std::string_view::npos) e = style.size();
    std::string_view item = style.substr(p, e - p);
    p = e + 1;
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = LowerCase(TrimView(item.substr(0, colon)));
    const std::string value(TrimView(item.substr(colon + 1)));
    const std::string lower = LowerCase(value);
    if (name == "font-size") {
      double px = Pixels(value);
      // CSS pixels to points at three quarters: 16px gives 12. The lower bound keeps a tiny size
      // such as 0.4px, which rounds to 0, at 1.
      if (px > 0) st.Font.Size = std::max(1, static_cast<int>(std::lround(px * 0.75)));
    } else if (name == "font-family") {
      const std::string first = FontName(value);
      if (!first.empty()) st.Font.Name = first;
    } else if (name == "font-weight") {
      int w = 0;
      // A weight that is neither a bold word nor a number from 600 up clears bold, so a span can
      // undo the bold around it.
      st.Font.Bold = lower == "bold" || lower == "bolder" || (TryStrToInt(lower, w) && w >= 600);
    } else if (name == "color") {
      TColor c;
      if (HtmlColor(value, c)) st.Font.Color = c;
    } else if (name == "text-align") {
      if (lower == "left" || lower == "right" || lower == "center") st.Align = lower;
      else if (lower == "justify") st.Align = "block";
    } else if (name == "width" && width) {
      *width = Pixels(value);
    } else if (name == "height" && height) {
      *height = Pixels(value);
    }
  }
}

bool IsOneOf(std::string_view name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// The scanner and its state for one document. While it reads, stack_ keeps at least its bottom
// entry and blocks_ at least one block, which Top, Cell and Line rely on. Read moves the blocks
// out at its end, so an object serves a single call.
class TBlockReader {
 public:
  explicit TBlockReader(const TVxFont& base) {
    // The bottom entry carries the base font and no tag name; Close stops above it.
    stack_.push_back({"", base, "left"});
    blocks_.emplace_back();
    blocks_.back().Cells.emplace_back();
  }

  std::vector<TVxHtmlBlock> Read(std::string_view html) {
    std::size_t p = 0;
    while (p < html.size()) {
      const char c = html[p];
      if (c == '<') {
        const std::size_t e = html.find('>', p);
        // A "<" with no ">" after it ends the reading, and the rest of the text is dropped.
        if (e == std::string_view::npos) break;
        std::string_view tag = html.substr(p + 1, e - p - 1);
        p = e + 1;
        const bool closing = !tag.empty() && tag[0] == '/';
        if (closing) tag.remove_prefix(1);
        std::size_t n = 0;
        while (n < tag.size() && std::isalnum(static_cast<unsigned char>(tag[n]))) ++n;
        // Comments and declarations start with "!", so their name is empty and matches nothing in
        // Open or Close.
        const std::string name = LowerCase(tag.substr(0, n));
        if (!closing && (name == "script" || name == "style")) {
          const std::size_t end = LowerCase(html.substr(p)).find("</" + name);
          // Reading resumes at the closing tag itself, which then finds no stack entry to pop.
          // Without a closing tag all that remains is skipped.
          p = end == std::string::npos ? html.size() : p + end;
          continue;
        }
        if (closing) Close(name);
        else Open(name, tag.substr(n));
        continue;
      }
      // Blanks from entities are added as text and do not pass through blank_, so several "&nbsp;"
      // in a row are all kept.
      if (c == '&') {
        std::string s;
        p += Entity(html, p, s);
        Add(s);
        continue;
      }
      if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
        // A blank is only noted here and written by Add with the next text, so any run of blanks
        // collapses to one and those at a line's start or end vanish.
        blank_ = true;
        ++p;
        continue;
      }
      std::size_t e = p;
      while (e < html.size() && html[e] != '<' && html[e] != '&' && html[e] != ' ' && html[e] != '\n' &&
             html[e] != '\r' && html[e] != '\t')
        ++e;
      Add(html.substr(p, e - p));
      p = e;
    }
    while (!blocks_.empty() && blocks_.back().Empty()) blocks_.pop_back();
    return std::move(blocks_);
  }

 private:
  TState& Top() { return stack_.back(); }
  std::vector<TVxHtmlPiece>& Cell() {
    auto& cells = blocks_.back().Cells;
    // A row starts without cells; text that comes before its first td gets a cell here.
    if (cells.empty()) cells.emplace_back();
    return cells.back();
  }

  void Add(std::string_view text) {
    if (text.empty()) return;
    auto& cell = Cell();
    // After a break or a picture the text counts as starting a line, so a pending blank is dropped
    // there.
    const bool lineStart = cell.empty() || cell.back().What != TVxHtmlPiece::Run;
    // Text in an unchanged font extends the last run. "one <b>two</b>" gives two runs, "one" and a
    // bold " two".
    if (!lineStart && cell.back().Font == Top().Font) {
      if (blank_) cell.back().Text += ' ';
      cell.back().Text += text;
    } else {
      TVxHtmlPiece piece;
      piece.Font = Top().Font;
      // A blank between runs goes with the run after it.
      if (blank_ && !lineStart) piece.Text = " ";
      piece.Text += text;
      cell.push_back(std::move(piece));
    }
    blank_ = false;
  }

  // A new line: inside a row a break in its cell, else a new block.
  void Line(bool always) {
    blank_ = false;
    if (inRow_) {
      // Without always, an empty cell gets no break, so "<td><p>x" does not begin with an empty
      // line.
      if (always || !Cell().empty()) Cell().push_back({TVxHtmlPiece::Break, {}, {}, {}, 0, 0});
      return;
    }
    // A br adds a block even after an empty one: "a<br><br>b" gives a, an empty block and b.
    // Paragraph tags reuse an empty block, so a closing and an opening tag in a row start one
    // line, not two.
    if (always || !blocks_.back().Empty()) {
      blocks_.emplace_back();
      blocks_.back().Cells.emplace_back();
    }
    // Set for a reused block too. Open pushes a paragraph's state before calling Line, and Close
    // pops before it, so the block gets the alignment that holds for the text to come.
    blocks_.back().Align = Top().Align;
  }

  void Push(const std::string& name, std::string_view attrs) {
    // Starts from the enclosing state, so whatever the tag does not set is inherited.
    TState st = Top();
    st.Tag = name;
    for (const auto& [k, v] : Attributes(attrs)) {
      if (k == "style") ApplyStyle(v, st);
      if (name == "font" && k == "color") {
        TColor c;
        if (HtmlColor(v, c)) st.Font.Color = c;
      }
      if (name == "font" && k == "face" && !FontName(v).empty()) st.Font.Name = FontName(v);
      if (name == "font" && k == "size") {
        static const int sizes[] = {8, 10, 12, 14, 18, 24, 36};
        int s = 0;
        // Sizes 1 to 7 pick from the table, with numbers outside brought to the nearest end: 3
        // gives 12, 9 gives 36.
        if (TryStrToInt(TrimView(v), s)) st.Font.Size = sizes[std::clamp(s, 1, 7) - 1];
      }
      if (k == "align" && IsOneOf(name, {"p", "div", "td", "h1", "h2", "h3", "h4", "h5", "h6"})) {
        const std::string a = LowerCase(v);
        if (a == "left" || a == "right" || a == "center") st.Align = a;
      }
    }
    if (name == "b" || name == "strong") st.Font.Bold = true;
    if (name == "i" || name == "em") st.Font.Italic = true;
    if (name == "u") st.Font.Underline = true;
    if (name == "s" || name == "strike") st.Font.Strike = true;
    if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
      static const int sizes[] = {18, 16, 14, 12, 10, 8};
      st.Font.Bold = true;
      st.Font.Size = sizes[name[1] - '1'];
    }
    stack_.push_back(std::move(st));
  }

  void Open(const std::string& name, std::string_view attrs) {
    if (name == "br") {
      Line(true);
    } else if (IsOneOf(name, {"p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "li"})) {
      Push(name, attrs);
      Line(false);
    } else if (name == "tr" || ((name == "td" || name == "th") && !inRow_)) {
      // The flag must be off while Line runs, or it would add a break to the last row's cell and
      // not start a block. The block's initial cell is then cleared, since each td adds its own
      // and the first would otherwise become the second column.
      inRow_ = false;
      Line(false);
      blocks_.back().Cells.clear();
      inRow_ = true;
      if (name == "tr") Push(name, attrs);
      // A td or th outside a row has just opened one; this second call finds inRow_ set and takes
      // the cell branch below.
      if (name != "tr") Open(name, attrs);
    } else if (name == "td" || name == "th") {
      // Blanks between two cells in the markup must not lead the new cell's text.
      blank_ = false;
      blocks_.back().Cells.emplace_back();
      Push(name, attrs);
      if (name == "th") Top().Font.Bold = true;
    } else if (IsOneOf(name, {"b", "strong", "i", "em", "u", "s", "strike", "font", "span"})) {
      Push(name, attrs);
    } else if (name == "img") {
      // A scratch state: ApplyStyle needs one to write to, but just the width and height it reads
      // are used.
      TState st = Top();
      TVxHtmlPiece img;
      img.What = TVxHtmlPiece::Image;
      for (const auto& [k, v] : Attributes(attrs)) {
        if (k == "src") img.Src = v;
        // A size that cannot be read comes back as -1 and is stored as 0, meaning not given.
        if (k == "width") img.Width = std::max(0.0, Pixels(v));
        if (k == "height") img.Height = std::max(0.0, Pixels(v));
        if (k == "style") {
          double w = -1, h = -1;
          ApplyStyle(v, st, &w, &h);
          if (w > 0) img.Width = w;
          if (h > 0) img.Height = h;
        }
      }
      blank_ = false;
      Cell().push_back(std::move(img));
    }
  }

  void Close(const std::string& name) {
    // Finds the innermost open tag of this name and pops it with everything opened inside it, so
    // "<b><i>x</b>" ends both. A closing tag without a partner leaves the stack alone.
    for (std::size_t i = stack_.size(); i-- > 1;) {
      if (stack_[i].Tag != name) continue;
      stack_.resize(i);
      break;
    }
    if (name == "tr" && inRow_) {
      // Turned off first, so that Line starts a new block for the text after the row.
      inRow_ = false;
      Line(false);
    } else if (IsOneOf(name, {"p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "li"})) {
      Line(false);
    }
  }

  std::vector<TState> stack_;
  std::vector<TVxHtmlBlock> blocks_;
  // blank_: a blank was read but not yet written. inRow_: set from a row's start to its closing
  // tr, or briefly off while the next row begins.
  bool blank_ = false, inRow_ = false;
};

}  // namespace

// A break or a picture counts as content, so a block holding just one of these is not empty.
bool TVxHtmlBlock::Empty() const {
  for (const auto& c : Cells)
    if (!c.empty()) return false;
  return true;
}

std::vector<TVxHtmlBlock> HtmlBlocks(std::string_view html, const TVxFont& base) {
  return TBlockReader(base).Read(html);
}

std::vector<std::string> HtmlTextLines(std::string_view html) {
  std::vector<std::string> lines;
  for (const TVxHtmlBlock& b : HtmlBlocks(html, TVxFont())) {
    std::string line;
    for (std::size_t c = 0; c < b.Cells.size(); ++c) {
      // Empty cells at the front add no gap, as the blanks are put in only once the line has text.
      if (c > 0 && !line.empty()) line += "  ";
      for (const TVxHtmlPiece& p : b.Cells[c]) {
        if (p.What == TVxHtmlPiece::Run) line += p.Text;
        if (p.What == TVxHtmlPiece::Break) {
          lines.push_back(std::string(TrimView(line)));
          line.clear();
        }
      }
    }
    // An empty block becomes a blank line only after a first line exists, so empty blocks at the
    // top leave no trace.
    if (!line.empty() || !lines.empty()) lines.push_back(std::string(TrimView(line)));
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Leaves out untouched when it answers false.
bool HtmlColor(std::string_view s, TColor& out) {
  const std::string v = LowerCase(TrimView(s));
  auto rgb = [&](unsigned r, unsigned g, unsigned b) {
    // TColor holds red in the lowest byte, the reverse of the HTML order: "#ff8000" becomes
    // 0x0080FF.
    out = static_cast<TColor>((b << 16) | (g << 8) | r);
    return true;
  };
  if (!v.empty() && v[0] == '#') {
    std::string hex = v.substr(1);
    // Doubles each digit of the short form: "#f80" becomes "ff8800".
    if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
    // The digits are checked first because strtoul would also take a sign or a "0x" prefix.
    if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
    const unsigned long n = std::strtoul(hex.c_str(), nullptr, 16);
    return rgb((n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF);
  }
  if (v.rfind("rgb(", 0) == 0 && v.back() == ')') {
    unsigned c[3];
    std::size_t p = 4;
    for (int i = 0; i < 3; ++i) {
      // The third number runs up to the ")". Values are clamped to a byte, so "rgb(300, 0, -5)"
      // gives 255, 0, 0.
      std::size_t e = v.find(i < 2 ? ',' : ')', p);
      int n = 0;
      if (e == std::string::npos || !TryStrToInt(TrimView(std::string_view(v).substr(p, e - p)), n)) return false;
      c[i] = static_cast<unsigned>(std::clamp(n, 0, 255));
      p = e + 1;
    }
    return rgb(c[0], c[1], c[2]);
  }
  // Written as red, green, blue like the hex form; rgb swaps the order for these too.
  static const std::pair<const char*, unsigned> names[] = {
      {"black", 0x000000},  {"white", 0xFFFFFF}, {"red", 0xFF0000},    {"green", 0x008000},
      {"blue", 0x0000FF},   {"yellow", 0xFFFF00}, {"gray", 0x808080},  {"grey", 0x808080},
      {"silver", 0xC0C0C0}, {"maroon", 0x800000}, {"navy", 0x000080},  {"purple", 0x800080},
      {"teal", 0x008080},   {"olive", 0x808000},  {"lime", 0x00FF00},  {"aqua", 0x00FFFF},
      {"fuchsia", 0xFF00FF}, {"orange", 0xFFA500}};
  for (const auto& [n, c] : names)
    if (v == n) return rgb((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
  return false;
}

}  // namespace wyv
