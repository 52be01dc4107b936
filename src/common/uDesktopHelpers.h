// The pure rules of the platform's user-interface helpers: the font text,
// colour names, skin files, grid merging, placement percentages and INI
// files. Drawing, controls and menus belong to a desktop client and are not
// part of this library. Pure functions over their arguments; thread-safe.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace wyv {

// The platform's colour value: 0x00BBGGRR, or a system colour 0xFF0000nn.
using TColor = std::int32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clWindowText = static_cast<TColor>(0xFF000008u);

// The colour's name ("clBlack") or "$" and 8 hexadecimal digits.
std::string ColorToString(TColor c);
// A colour name (without case), "$hex" or a decimal number; false for
// anything else.
bool TryStringToColor(std::string_view s, TColor& out);
// "#RRGGBB" of a plain colour (uppercase digits); a system colour gives the
// colour of its index in the classic scheme, unknown ones black.
std::string ColorToHtml(TColor c);

struct TFontSpec {
  std::string name = "Tahoma";
  int size = 8;
  int charset = 1;  // DEFAULT_CHARSET
  bool bold = false, italic = false, underline = false, strikeout = false;
  TColor color = clWindowText;
  bool operator==(const TFontSpec&) const = default;
};

// "name,size,flags,colour" with flags "t"/"f" for bold, italic, underline
// and strikeout.
std::string FontToText(const TFontSpec& f);
// The same with every field left empty that equals the parent's.
std::string FontToText(const TFontSpec& f, const TFontSpec& parent);

// Reads a font text into f. Blank text gives Tahoma 8, no style, black. The
// flag and colour fields may come in either order (told apart by length).
// When lf is not empty and appFontCharSet is set, the application's font
// name and character set win. Raises EConvertError for a size that is no number.
void LoadFont(TFontSpec& f, std::string_view fontstr, std::string_view lf = {},
              std::string_view appFontCharSet = {}, std::string_view appFontName = {});
// Writes the font text as the attribute Att ("font") of n.
void SaveFont(const TFontSpec& f, pugi::xml_node n, const char* Att = "font");
// Writes to "font" only what differs from the parent font pf.
void SaveFont(const TFontSpec& f, const TFontSpec& pf, pugi::xml_node n);
// A font from the child elements "name", "size", "charset" and "style"
// ("b", "u", "i", "s") of xnode; empty elements keep the defaults.
TFontSpec GetFontProp(pugi::xml_node xnode);
// The trimmed value of SearchStr's "name=value" piece of OrgStr (see the
// platform's rule: from SearchStr on, cut at the first ",").
std::string GetFontProps(std::string_view OrgStr, std::string_view SearchStr);
// The skin file's font form: "name,size,|Bold|Italic...,colour".
void StringToFont(std::string_view sFont, TFontSpec& Font);
// The Windows character-set number of a name (without case); 0 when unknown.
int getcharacterset(std::string_view s);

// The settings of a skin file: the recognised name=value lines (names with
// case), values trimmed, and the fonts read with StringToFont.
struct TSkinSettings {
  std::map<std::string, std::string> values;  // "Skin", "Background", ...
  std::map<std::string, TFontSpec> fonts;     // "AppTitleFont", "GridFont", ...
};
TSkinSettings ReadSkinText(std::string_view text);

// The grid of a view as plain cells (rows of columns).
struct TGridData {
  int FixedRows = 1;
  std::vector<std::vector<std::string>> Cells;
  std::vector<int> ColWidths;
};
// Merges continued rows (last cell beginning with "1") into the row before.
TGridData GridConvert(const TGridData& sg);

// "top,left,height,width" percentages made pixels of a parent's client
// height and width, halves to even; "" for empty text. Raises EConvertError.
std::string GetTlhw(std::string_view tlhwstr, int parentClientHeight, int parentClientWidth,
                    char decimalSeparator = '.');

// INI file text: the value of key in section (names without case); "".
std::string IniRead(std::string_view iniText, std::string_view section, std::string_view key);
// The INI text with key set in section (both added when missing).
std::string IniWrite(std::string_view iniText, std::string_view section, std::string_view key,
                     std::string_view value);

}  // namespace wyv
