#include "reports/uVxHtmlText.h"

#include <cstdlib>

#include "common/uUtf8.h"
#include "common/uVlxText.h"

namespace wyv {

namespace {

bool StartsLine(std::string_view tag) {
  static const char* tags[] = {"br", "p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "li", "tr"};
  for (const char* t : tags)
    if (tag == t) return true;
  return false;
}

// Reads the entity at html[p] ("&...;") into out; answers the length read.
std::size_t Entity(std::string_view html, std::size_t p, std::string& out) {
  std::size_t semi = html.find(';', p);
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
    if (!digits.empty() && end && *end == '\0') {
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
      AppendUtf8(out, static_cast<char32_t>(cp == 0xA0 ? 0x20 : cp));
      return semi - p + 1;
    }
  }
  out += '&';
  return 1;
}

}  // namespace

std::vector<std::string> HtmlTextLines(std::string_view html) {
  std::vector<std::string> lines;
  std::string line;
  bool pendingBlank = false;
  auto flush = [&] {
    if (!line.empty() || !lines.empty()) lines.push_back(std::string(TrimView(line)));
    line.clear();
    pendingBlank = false;
  };
  std::size_t p = 0;
  while (p < html.size()) {
    char c = html[p];
    if (c == '<') {
      std::size_t e = html.find('>', p);
      if (e == std::string_view::npos) break;
      std::string_view tag = html.substr(p + 1, e - p - 1);
      const bool closing = !tag.empty() && tag[0] == '/';
      if (closing) tag.remove_prefix(1);
      std::size_t n = 0;
      while (n < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[n])))) ++n;
      const std::string name = LowerCase(tag.substr(0, n));
      p = e + 1;
      if (!closing && (name == "script" || name == "style")) {
        std::size_t end = LowerCase(html.substr(p)).find("</" + name);
        p = end == std::string::npos ? html.size() : p + end;
        continue;
      }
      if (StartsLine(name) && (!closing || name != "br")) {
        if (!line.empty() || name == "br") flush();
      } else if (name == "td" && !closing && !line.empty()) {
        line += "  ";
      }
      continue;
    }
    if (c == '&') {
      p += Entity(html, p, line);
      continue;
    }
    if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
      pendingBlank = !line.empty();
      ++p;
      continue;
    }
    if (pendingBlank) line += ' ';
    pendingBlank = false;
    line += c;
    ++p;
  }
  if (!line.empty()) flush();
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace wyv
