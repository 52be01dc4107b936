// The HTML of HTML views as printed text: tags dropped with their text
// kept (script and style content dropped), line starts at br, p, div,
// h1-h6, li and tr, and the common entities read.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace wyv {

std::vector<std::string> HtmlTextLines(std::string_view html);

}  // namespace wyv
