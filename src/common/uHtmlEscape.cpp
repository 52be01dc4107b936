/*
 * Escapes in one pass over the bytes, so ampersands it writes are not escaped again, but input
 * "&lt;" becomes "&amp;lt;".
 */
#include "common/uHtmlEscape.h"

namespace wyv {

void AppendHtmlEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
}

std::string HtmlEscape(std::string_view text) {
  std::string r;
  // One "&quot;" adds five bytes; more escapes may regrow the string.
  r.reserve(text.size() + 8);
  AppendHtmlEscaped(r, text);
  return r;
}

}  // namespace wyv
