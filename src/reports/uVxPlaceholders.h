// The placeholder grammar of template texts: "{" + inner + "}" on one line,
// the shortest match, left to right; the name is what the inner text holds
// between its first "[" and the next "]".
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace wyv {

struct TVxPlaceholder {
  std::string Whole;  // with its braces
  std::string Inner;
  std::string Name;   // empty without "[" or without a "]" after it
  bool HasBracket = false;
};

std::vector<TVxPlaceholder> FindPlaceholders(std::string_view text);
// Names of the image resolver ("frximage_", any case).
bool IsImagePlaceholderName(std::string_view name);
// Replaces the first occurrence (case-sensitive); false when there is none.
bool ReplaceFirst(std::string& text, std::string_view what, std::string_view with);

}  // namespace wyv
