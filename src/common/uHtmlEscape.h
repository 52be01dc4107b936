// Escaping of text written into HTML mark-up: the page of a view, the test
// page of the web layer, the HTML export of reports. Stateless; any thread.
#pragma once
#include <string>
#include <string_view>

namespace wyv {

// The text with "&", "<", ">", '"' and "'" written as "&amp;", "&lt;",
// "&gt;", "&quot;" and "&#39;"; every other byte (UTF-8 included) as it is.
std::string HtmlEscape(std::string_view text);
// The same, appended to out (for writers that build a page in one buffer).
void AppendHtmlEscaped(std::string& out, std::string_view text);

}  // namespace wyv
