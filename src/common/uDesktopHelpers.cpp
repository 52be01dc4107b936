/*
 * Turns the desktop's settings text into values and back (colours, fonts, skins, INI entries, grid
 * rows, window positions) and answers small lookups from constant tables, where the first match
 * wins. The free functions work on text and values alone. The TGeneralFunctions members add the
 * session: IRead, IWrite and Applyskin find the file through SessionFilePath, read it whole and
 * hand its text to those functions. State that outlives a call sits in the session object, as the
 * skin fields and two button lists that must stay parallel, and in the files IWrite replaces.
 */
#include "common/uDesktopHelpers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "common/uFileUtils.h"
#include "common/uGeneralFunctions.h"
#include "common/uVlxText.h"

namespace {

using wyv::SameText;
using wyv::Trim;

std::string Lower(std::string_view s) { return wyv::LowerCase(s); }

// Copies the pieces into strings of their own, so the result does not depend on s staying alive.
std::vector<std::string> Fields(std::string_view s, char sep) {
  const std::vector<std::string_view> views = wyv::SplitFields(s, std::string_view(&sep, 1));
  return {views.begin(), views.end()};
}

// A missing field reads as empty, which lets the font parsers accept short lists without checking
// the count.
std::string Field(const std::vector<std::string>& f, std::size_t i) { return i < f.size() ? f[i] : std::string(); }

// Accepts blanks around the number and one leading sign. Empty text, a lone sign or any other
// character raises EConvertError quoting the text as it was passed in.
int ToInt(std::string_view s) {
  std::string t = Trim(s);
  int v = 0;
  std::size_t i = 0;
  // Set for either sign, since it only says that the digits start at 1; the return line looks at
  // t[0] again to decide on negation.
  bool neg = !t.empty() && (t[0] == '-' || t[0] == '+');
  if (neg) i = 1;
  if (i >= t.size()) throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
  for (; i < t.size(); ++i) {
    // The limit is tested before the multiplication, so v cannot overflow: the largest accepted
    // number is 100000000 * 10 + 9 = 1000000009, and 1000000010 already raises.
    if (t[i] < '0' || t[i] > '9' || v > 100000000) throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
    v = v * 10 + (t[i] - '0');
  }
  return t[0] == '-' ? -v : v;
}

struct NamedColor {
  const char* name;
  std::uint32_t value;
};
// Plain colours are 0x00BBGGRR, so clRed is 0x0000FF. Entries with the top byte FF are system
// colours whose low byte is an index into kSystemColors; the order of that array must follow these
// numbers.
constexpr NamedColor kColors[] = {
    {"clBlack", 0x000000},      {"clMaroon", 0x000080},     {"clGreen", 0x008000},
    {"clOlive", 0x008080},      {"clNavy", 0x800000},       {"clPurple", 0x800080},
    {"clTeal", 0x808000},       {"clGray", 0x808080},       {"clSilver", 0xC0C0C0},
    {"clRed", 0x0000FF},        {"clLime", 0x00FF00},       {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},       {"clFuchsia", 0xFF00FF},    {"clAqua", 0xFFFF00},
    {"clWhite", 0xFFFFFF},      {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6},
    {"clCream", 0xF0FBFF},      {"clMedGray", 0xA4A0A0},    {"clNone", 0x1FFFFFFF},
    {"clDefault", 0x20000000},  {"clScrollBar", 0xFF000000}, {"clBackground", 0xFF000001},
    {"clActiveCaption", 0xFF000002}, {"clInactiveCaption", 0xFF000003}, {"clMenu", 0xFF000004},
    {"clWindow", 0xFF000005},   {"clWindowFrame", 0xFF000006}, {"clMenuText", 0xFF000007},
    {"clWindowText", 0xFF000008}, {"clCaptionText", 0xFF000009}, {"clActiveBorder", 0xFF00000A},
    {"clInactiveBorder", 0xFF00000B}, {"clAppWorkSpace", 0xFF00000C}, {"clHighlight", 0xFF00000D},
    {"clHighlightText", 0xFF00000E}, {"clBtnFace", 0xFF00000F}, {"clBtnShadow", 0xFF000010},
    {"clGrayText", 0xFF000011}, {"clBtnText", 0xFF000012},  {"clInactiveCaptionText", 0xFF000013},
    {"clBtnHighlight", 0xFF000014}, {"cl3DDkShadow", 0xFF000015}, {"cl3DLight", 0xFF000016},
    {"clInfoText", 0xFF000017}, {"clInfoBk", 0xFF000018},
};

// The classic Windows scheme (as 0x00BBGGRR) for the system colours above.
constexpr std::array<std::uint32_t, 25> kSystemColors = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000,
    0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xFF9933, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D,
    0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000, 0xE1FFFF};

// The names in the tables of this type are compared with lower-cased input, so an entry containing
// a capital would never match.
struct Indexed {
  const char* name;
  int value;
};

constexpr Indexed kCharsets[] = {
    {"ansi", 0},        {"default", 1},      {"symbol", 2},     {"mac", 77},      {"shiftjis", 128},
    {"hangeul", 129},   {"johab", 130},      {"gb2312", 134},   {"chinesebig5", 136}, {"greek", 161},
    {"turkish", 162},   {"vietnamese", 0},   {"hebrew", 177},   {"arabic", 178},  {"baltic", 186},
    {"russian", 204},   {"thai", 222},       {"easteurope", 238}, {"oem", 255},
};

// Several names may share one image, as "delete" and "remove" share 11.
constexpr Indexed kTaskImages[] = {
    {"new", 0},          {"open", 1},          {"save", 2},            {"save as", 3},
    {"preview", 4},      {"print", 5},         {"tasks", 6},           {"view", 7},
    {"find", 8},         {"analyze", 9},       {"refresh", 10},        {"delete", 11},
    {"remove", 11},      {"search", 12},       {"view attachment", 13}, {"attach", 13},
    {"email", 14},       {"params", 15},       {"parameters", 15},     {"send", 16},
    {"pdf", 17},         {"to xl", 18},        {"rapid xl export", 18}, {"to word", 19},
    {"defpage", 20},     {"combo", 22},        {"cancel", 23},         {"print form", 24},
    {"preview form", 25}, {"autogen", 26},     {"calendar", 27},       {"undo", 28},
    {"go", 29},          {"action", 30},       {"graph", 31},          {"view history", 32},
    {"page setup / printer setting", 33},      {"poptstruct", 34},     {"previous", 36},
    {"next", 37},        {"first", 38},        {"last", 39},           {"picklist", 40},
    {"popgrid", 41},     {"add", 42},          {"download", 43},       {"page refresh", 44},
};

struct Prefix {
  const char *type, *prefix;
};
// Matched with exact letter case, unlike the tables above.
constexpr Prefix kOptionPrefixes[] = {
    {"fillgrid", "F_B"},      {"search", "S_B"},      {"docopen", "D_C"},   {"bulkpost", "B_P"},
    {"exprset", "E_S"},       {"newform", "N_F"},     {"openform", "O_F"},  {"previewreport", "P_R"},
    {"printreport", "T_R"},   {"params", "P_M"},      {"sendxl", "S_X"},    {"sendword", "S_W"},
    {"sendmail", "S_M"},      {"savexml", "S_L"},     {"savehtml", "S_H"},  {"savecsv", "S_C"},
    {"saveprint", "S_F"},     {"graph", "T_G"},       {"nextview", "N_V"},  {"sort", "S_O"},
    {"filter", "F_I"},        {"group", "G_R"},
};

// A file that yields no content reads as empty text, so callers see absent settings instead of an
// error.
std::string ReadTextFile(const std::string& path) { return wyv::ReadWholeFile(path).value_or(std::string()); }

// Accepts both LF and CRLF endings. The empty piece after the final line break is dropped, so
// "a\r\nb\r\n" gives two lines and IniWrite does not add a blank line on each save.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines = Fields(text, '\n');
  for (std::string& l : lines)
    if (!l.empty() && l.back() == '\r') l.pop_back();
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

namespace wyv {

// A value with a table name is written by name, any other as "$" and eight hex digits, for example
// $00123456; TryStringToColor reads both forms back.
std::string ColorToString(TColor c) {
  for (const NamedColor& n : kColors)
    if (static_cast<TColor>(n.value) == c) return n.name;
  char buf[16];
  std::snprintf(buf, sizeof buf, "$%.8X", static_cast<unsigned>(c));
  return buf;
}

// Tries a colour name, then hex after "$" or "0x", then a signed decimal number. out changes only
// when the answer is true.
bool TryStringToColor(std::string_view s, TColor& out) {
  for (const NamedColor& n : kColors)
    if (SameText(n.name, s)) {
      out = static_cast<TColor>(n.value);
      return true;
    }
  std::string t = Trim(s);
  if (t.empty()) return false;
  std::uint64_t v = 0;
  if (t[0] == '$' || (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))) {
    std::string_view hex = std::string_view(t).substr(t[0] == '$' ? 1 : 2);
    // Eight hex digits are the most that 32 bits hold, so the narrowing at the end loses nothing.
    if (hex.empty() || hex.size() > 8) return false;
    for (char ch : hex) {
      int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
  } else {
    // ToInt reports bad text by raising; here it becomes a plain false. Its upper limit applies
    // too, so larger values must be given in hex.
    try {
      out = ToInt(t);
      return true;
    } catch (const EConvertError&) {
      return false;
    }
  }
  // Goes through 32 unsigned bits so that $FF000005 gets the same bit pattern as clWindow.
  out = static_cast<TColor>(static_cast<std::uint32_t>(v));
  return true;
}

std::string ColorToHtml(TColor c) {
  auto u = static_cast<std::uint32_t>(c);
  // System colours are replaced by their classic scheme value first; an index beyond the table
  // becomes black.
  if ((u & 0xFF000000u) == 0xFF000000u) u = (u & 0xFF) < kSystemColors.size() ? kSystemColors[u & 0xFF] : 0;
  char buf[16];
  // The stored order is blue, green, red from the top, so the low byte is printed first.
  // clHighlight has index 13, resolves to 0xFF9933 and comes out as #3399FF.
  std::snprintf(buf, sizeof buf, "#%.2X%.2X%.2X", u & 0xFF, (u >> 8) & 0xFF, (u >> 16) & 0xFF);
  return buf;
}

namespace {
// The positions are fixed as bold, italic, underline, strikeout, and LoadFont reads them in the
// same order: bold with underline gives "tftf".
std::string Flags(const TFontSpec& f) {
  std::string s = "ffff";
  if (f.bold) s[0] = 't';
  if (f.italic) s[1] = 't';
  if (f.underline) s[2] = 't';
  if (f.strikeout) s[3] = 't';
  return s;
}
}  // namespace

std::string FontToText(const TFontSpec& f) {
  return f.name + "," + std::to_string(f.size) + "," + Flags(f) + "," + ColorToString(f.color);
}

// Writes only what differs from p but keeps the commas, so the fields hold their places: a change
// of size to 10 alone gives ",10,,". LoadFont skips empty fields, so f must already hold the
// parent font when such text is loaded. Two equal fonts give ",,,", which is not blank and
// therefore does not trigger LoadFont's Tahoma default.
std::string FontToText(const TFontSpec& f, const TFontSpec& p) {
  return (f.name == p.name ? std::string() : f.name) + "," + (f.size == p.size ? std::string() : std::to_string(f.size)) +
         "," + (Flags(f) == Flags(p) ? std::string() : Flags(f)) + "," +
         (f.color == p.color ? std::string() : ColorToString(f.color));
}

void LoadFont(TFontSpec& f, std::string_view fontstr, std::string_view lf, std::string_view appFontCharSet,
              std::string_view appFontName) {
  // Only blank text resets the font; the charset is left alone even then.
  if (Trim(fontstr).empty()) {
    f.name = "Tahoma";
    f.size = 8;
    f.bold = f.italic = f.underline = f.strikeout = false;
    f.color = clBlack;
  } else {
    std::vector<std::string> fs = Fields(fontstr, ',');
    std::string f1 = Field(fs, 0), f2 = Field(fs, 1), f3 = Field(fs, 2), f4 = Field(fs, 3);
    if (!f1.empty()) f.name = f1;
    // A size that is not a number raises EConvertError, after the name has already been taken
    // over.
    if (!f2.empty()) f.size = ToInt(f2);
    std::string flags, colour;
    // Flags and colour are accepted in either order and told apart by length: flags have four
    // characters, a colour at least five. "Tahoma,8,ffff,clRed" takes the last branch; in
    // "Tahoma,8,clRed,ffff" the fourth field is short and the third long, so the two are swapped.
    if (f4.size() < 5) {
      if (f3.size() >= 5) {
        colour = f3;
        flags = f4;
      } else {
        flags = f3.size() == 4 ? f3 : f4;
      }
    } else {
      colour = f4;
      flags = f3;
    }
    // Empty flags keep the styles f came with. Flags that are present set all four, and a position
    // missing from a short text counts as off.
    if (!flags.empty()) {
      f.bold = flags.size() > 0 && flags[0] == 't';
      f.italic = flags.size() > 1 && flags[1] == 't';
      f.underline = flags.size() > 2 && flags[2] == 't';
      f.strikeout = flags.size() > 3 && flags[3] == 't';
    }
    TColor c;
    // A colour that cannot be read leaves the present one in place, where a bad size would raise.
    if (!colour.empty() && TryStringToColor(colour, c)) f.color = c;
  }
  // Comes last so that the application's charset and font name win over the stored ones; size,
  // styles and colour stay as loaded. lf acts only as a switch: its content is not used.
  if (!lf.empty() && !appFontCharSet.empty()) {
    f.charset = getcharacterset(appFontCharSet);
    f.name = std::string(appFontName);
  }
}

void SaveFont(const TFontSpec& f, pugi::xml_node n, const char* Att) {
  pugi::xml_attribute a = n.attribute(Att);
  // The attribute is reused when present, so saving again replaces the value instead of adding a
  // second attribute of that name.
  if (!a) a = n.append_attribute(Att);
  a.set_value(FontToText(f).c_str());
}

// Stores only the differences from pf, so the reader needs the same parent font to restore it.
void SaveFont(const TFontSpec& f, const TFontSpec& pf, pugi::xml_node n) {
  pugi::xml_attribute a = n.attribute("font");
  if (!a) a = n.append_attribute("font");
  a.set_value(FontToText(f, pf).c_str());
}

// Reads child elements. Empty or missing name, size and charset keep the defaults of TFontSpec,
// whereas a missing style switches all four styles off.
TFontSpec GetFontProp(pugi::xml_node xnode) {
  TFontSpec f;
  std::string name = xnode.child("name").text().get();
  std::string size = xnode.child("size").text().get();
  std::string charset = xnode.child("charset").text().get();
  std::string style = xnode.child("style").text().get();
  if (!name.empty()) f.name = name;
  if (!size.empty()) f.size = ToInt(size);
  if (!charset.empty()) f.charset = ToInt(charset);
  // The style text is a set of letters in any order, so "ub" means bold and underlined.
  f.bold = style.find('b') != std::string::npos;
  f.underline = style.find('u') != std::string::npos;
  f.italic = style.find('i') != std::string::npos;
  f.strikeout = style.find('s') != std::string::npos;
  return f;
}

// Returns the value that follows SearchStr up to the next comma: "Size" in "Name=Arial,Size=9"
// gives "9". When SearchStr is empty or not found, the first piece is used, here "Arial".
std::string GetFontProps(std::string_view OrgStr, std::string_view SearchStr) {
  std::string_view rest = OrgStr;
  std::size_t p = SearchStr.empty() ? std::string_view::npos : OrgStr.find(SearchStr);
  if (p != std::string_view::npos && p > 0) rest = OrgStr.substr(p);
  std::string_view piece = rest.substr(0, rest.find(','));
  std::size_t eq = piece.find('=');
  return Trim(eq == std::string_view::npos ? piece : piece.substr(eq + 1));
}

// Reads the form used in skin files, such as "Arial,9,|Bold|Italic,clRed", which differs from the
// "tfff" flags LoadFont expects.
void StringToFont(std::string_view sFont, TFontSpec& Font) {
  std::vector<std::string> fs = Fields(sFont, ',');
  if (!Field(fs, 0).empty()) Font.name = Field(fs, 0);
  // The size is required here: an empty or missing field makes ToInt raise.
  Font.size = ToInt(Field(fs, 1));
  std::string style = Field(fs, 2);
  // Style words need the leading bar and this exact letter case; a word that is absent switches
  // its style off.
  Font.bold = style.find("|Bold") != std::string::npos;
  Font.italic = style.find("|Italic") != std::string::npos;
  Font.underline = style.find("|Underline") != std::string::npos;
  Font.strikeout = style.find("|Strikeout") != std::string::npos;
  TColor c;
  if (TryStringToColor(Field(fs, 3), c)) Font.color = c;
}

int getcharacterset(std::string_view s) {
  std::string l = Lower(s);
  for (const Indexed& c : kCharsets)
    if (l == c.name) return c.value;
  // An unknown name gets the same number as "ansi".
  return 0;
}

TSkinSettings ReadSkinText(std::string_view text) {
  static constexpr const char* kValues[] = {"Skin",         "Fonttype",        "Background",       "Forecolor",
                                            "Toolbarcolor", "Tstartcolor",     "TEndcolor",        "BorderColor",
                                            "GridOddRowColor", "GridEvenRowColor", "PaginationPanelColor",
                                            "GridHeadColor", "Buttoncaption"};
  static constexpr const char* kFonts[] = {"AppTitleFont", "ToplinkFont", "TitleFont", "ToolbarFont",
                                           "Textfont",     "GridFont",    "RibbonFont"};
  TSkinSettings s;
  for (const std::string& line : Lines(text)) {
    // Splits at the first "=", so a value may contain further ones. Names are neither trimmed nor
    // matched loosely, and when a name occurs twice the later line wins.
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = line.substr(0, eq), value = line.substr(eq + 1);
    for (const char* v : kValues)
      if (name == v) s.values[name] = Trim(value);
    for (const char* f : kFonts)
      if (name == f) {
        TFontSpec font;
        // A font line without a valid size raises EConvertError out of the whole read, so no
        // partial settings are returned.
        StringToFont(value, font);
        s.fonts[name] = font;
      }
  }
  return s;
}

// Joins data rows that were split over several lines. Fixed rows are copied as they are; a data
// row whose last cell begins with "1" continues the row before it, and its cells are appended
// column by column, so "Inv" followed by "oice" becomes "Invoice".
TGridData GridConvert(const TGridData& sg) {
  TGridData t;
  t.FixedRows = sg.FixedRows;
  t.ColWidths = sg.ColWidths;
  std::size_t fixed = static_cast<std::size_t>(std::max(0, sg.FixedRows));
  std::size_t cols = 0;
  // Output rows are made as wide as the widest source row, so the append below stays inside target
  // even when a continuation is longer than the row it continues.
  for (const auto& r : sg.Cells) cols = std::max(cols, r.size());
  for (std::size_t r = 0; r < fixed && r < sg.Cells.size(); ++r) t.Cells.push_back(sg.Cells[r]);
  for (std::size_t r = fixed; r < sg.Cells.size(); ++r) {
    const auto& row = sg.Cells[r];
    // The first data row starts a new row whatever its marker says; otherwise its text would run
    // into a fixed row, or there would be no row to extend.
    bool continued = r > fixed && !row.empty() && !row.back().empty() && row.back()[0] == '1';
    if (!continued) t.Cells.emplace_back(cols);
    auto& target = t.Cells.back();
    for (std::size_t c = 0; c < row.size(); ++c) target[c] += row[c];
  }
  // Leaves at least one data row after the fixed ones, blank if the source had none.
  if (t.Cells.size() < fixed + 1) t.Cells.resize(fixed + 1, std::vector<std::string>(cols));
  return t;
}

// Turns four percentages into pixels: the first and third scale with the parent's height, the
// second and fourth with its width. With height 600 and width 800, "10,50,25,100" gives
// "60,400,150,800". Empty text gives empty text.
std::string GetTlhw(std::string_view tlhwstr, int parentClientHeight, int parentClientWidth, char decimalSeparator) {
  if (tlhwstr.empty()) return {};
  std::vector<std::string> fs = Fields(tlhwstr, ',');
  auto pct = [&](std::size_t i) {
    std::string t = Trim(Field(fs, i));
    for (char& ch : t)
      if (ch == decimalSeparator) ch = '.';
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    // A missing field is refused as well, so a list with fewer than four values raises instead of
    // placing something at 0.
    if (t.empty() || *end != '\0') throw EConvertError("'" + Field(fs, i) + "' is not a valid floating point value");
    return v;
  };
  // In the default rounding mode a half goes to the even number: 2.5 percent of 500 is 12.5 and
  // gives 12.
  auto px = [](double percent, int of) { return static_cast<long long>(std::nearbyint(percent * of / 100.0)); };
  return std::to_string(px(pct(0), parentClientHeight)) + "," + std::to_string(px(pct(1), parentClientWidth)) + "," +
         std::to_string(px(pct(2), parentClientHeight)) + "," + std::to_string(px(pct(3), parentClientWidth));
}

// Section and key are compared after trimming, and the first matching key wins. An absent key and
// an empty value both give empty text.
std::string IniRead(std::string_view iniText, std::string_view section, std::string_view key) {
  bool in = false;
  for (const std::string& raw : Lines(iniText)) {
    std::string line = Trim(raw);
    // A line that passes this test has at least two characters, so size() - 2 cannot wrap.
    if (!line.empty() && line.front() == '[' && line.back() == ']') {
      in = SameText(Trim(std::string_view(line).substr(1, line.size() - 2)), section);
      continue;
    }
    std::size_t eq = line.find('=');
    if (in && eq != std::string::npos && SameText(Trim(std::string_view(line).substr(0, eq)), key))
      return line.substr(eq + 1);
  }
  return {};
}

// Returns the whole text with one entry set. An existing key is replaced in place, a new key goes
// to the end of its section, and a new section goes to the end of the text. Other lines keep their
// content and order, but every line ending becomes CRLF.
std::string IniWrite(std::string_view iniText, std::string_view section, std::string_view key, std::string_view value) {
  std::vector<std::string> lines = Lines(iniText);
  std::string entry = std::string(key) + "=" + std::string(value);
  // sectionAt is -1 while the section has not been found, its line index once it has, and -2 after
  // the key was replaced, when nothing is left to insert.
  long sectionAt = -1, sectionEnd = static_cast<long>(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = Trim(lines[i]);
    bool header = !line.empty() && line.front() == '[' && line.back() == ']';
    // The next header closes the section, so a key of the same name in a later section is not
    // touched.
    if (header && sectionAt >= 0) {
      sectionEnd = static_cast<long>(i);
      break;
    }
    if (header && SameText(Trim(std::string_view(line).substr(1, line.size() - 2)), section)) {
      sectionAt = static_cast<long>(i);
      continue;
    }
    std::size_t eq = line.find('=');
    if (sectionAt >= 0 && eq != std::string::npos && SameText(Trim(std::string_view(line).substr(0, eq)), key)) {
      lines[i] = entry;
      sectionAt = -2;
      break;
    }
  }
  if (sectionAt == -1) {
    lines.push_back("[" + std::string(section) + "]");
    lines.push_back(entry);
  } else if (sectionAt >= 0) {
    // Steps back over blank lines so that the entry joins its section: in "[A]", "x=1", "", "[B]"
    // it goes in at index 2, before the blank line. The search stops right after the header, which
    // keeps the entry below it.
    long at = sectionEnd;
    while (at > sectionAt + 1 && Trim(lines[static_cast<std::size_t>(at - 1)]).empty()) --at;
    lines.insert(lines.begin() + at, entry);
  }
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

}  // namespace wyv

// ----------------------------------------- the session context's UI rules

std::string TGeneralFunctions::setColHeadings(std::string_view cName, const std::vector<TCaptionRow>* fontCDS) {
  // A null list means that no captions are loaded and gives the same empty answer as an unknown
  // name.
  if (!fontCDS) return {};
  for (const TCaptionRow& r : *fontCDS)
    if (SameText(r.compname, cName)) return r.compcaption;
  return {};
}

// The reverse of setColHeadings. Should two components share a caption, the first row decides.
std::string TGeneralFunctions::GetDefName(std::string_view cName, const std::vector<TCaptionRow>& fontCDS) {
  for (const TCaptionRow& r : fontCDS)
    if (SameText(r.compcaption, cName)) return r.compname;
  return {};
}

bool TGeneralFunctions::UserAccess(std::string_view cName, const TStringList& names) {
  // The inbox is open to everyone, even with an empty list of names.
  if (SameText(cName, "inbox")) return true;
  for (const std::string& n : names)
    if (SameText(n, cName)) return true;
  return false;
}

int TGeneralFunctions::GetDefaultImages(std::string_view iname) {
  std::string l = Lower(iname);
  for (const Indexed& t : kTaskImages)
    if (l == t.name) return t.value;
  // Zero is the image of "new", so an unknown name needs a value outside the table's range.
  return -1;
}

std::string TGeneralFunctions::GetOptionNamePrefix(std::string_view OptionType) {
  for (const Prefix& p : kOptionPrefixes)
    if (OptionType == p.type) return p.prefix;
  return "Wyv";
}

int TGeneralFunctions::GetKeyCode(std::string_view KeyString) {
  std::string k = Lower(Trim(KeyString));
  // Gives Windows virtual-key codes, which run on from F2 = 113: "f5" gives 113 + 3 = 116. F1 and
  // F11 are not mapped and answer 0 like any unknown text.
  if (k.size() == 2 && k[0] == 'f' && k[1] >= '2' && k[1] <= '9') return 113 + (k[1] - '2');
  if (k == "f10") return 121;
  if (k == "f12") return 123;
  return 0;
}

// Splits at the last separator of either kind: "C:\docs\a.txt" sets pFilePath to "C:\docs\" and
// returns "a.txt". pFilePath is written only when such a split is made; a bare file name leaves it
// as it was.
std::string TGeneralFunctions::ReadFileName(std::string_view FileWithPath, std::string& pFilePath) {
  if (FileWithPath.find_first_of("\\/") == std::string_view::npos) return std::string(FileWithPath);
  if (FileWithPath.size() < 2) return {};
  // The test lowers i before the first pass, so the last character is not considered and a
  // trailing separator stays with the name: "a\b\" splits into "a\" and "b\". When the only
  // separator is the last character, the answer is empty.
  for (std::size_t i = FileWithPath.size() - 1; i-- > 0;) {
    if (FileWithPath[i] == '\\' || FileWithPath[i] == '/') {
      pFilePath = std::string(FileWithPath.substr(0, i + 1));
      return std::string(FileWithPath.substr(i + 1));
    }
  }
  return {};
}

int TGeneralFunctions::getcharacterset(std::string_view s) { return wyv::getcharacterset(s); }

// Takes the colour between "[tc" and "tc]", so "[tcclRedtc]" gives "clRed". The marks are searched
// in the lower-cased copy, but the text is cut from FStr to keep its letter case. Without an
// opening mark the colour is clMaroon; without a closing one the rest of the text is taken.
std::string TGeneralFunctions::SubTotalColour(std::string_view FStr) {
  std::string l = Lower(FStr);
  std::size_t open = l.find("[tc");
  if (open == std::string::npos) return "clMaroon";
  std::size_t from = open + 3;
  std::size_t close = l.find("tc]", from);
  return Trim(FStr.substr(from, close == std::string::npos ? std::string_view::npos : close - from));
}

bool TGeneralFunctions::CheckMatch(std::string_view matchstring, std::string_view value) {
  return wyv::MatchesMask(matchstring, value);
}

// Adds to both lists together, because a caption and its action are linked only by having the same
// index.
int TGeneralFunctions::ButtonRegister(std::string_view cap, std::string_view act) {
  int i = Registered.Add(std::string(cap));
  BtnActions.Add(std::string(act));
  return i;
}

void TGeneralFunctions::ButtonUnRegister(std::string_view cap) {
  int i = Registered.IndexOf(cap);
  // An unknown caption must leave before the deletions; after it, both lists lose the same
  // position and stay paired.
  if (i < 0) return;
  Registered.Delete(i);
  BtnActions.Delete(i);
}

// Reads the file again on each call, so a value stored by IWrite is seen at once.
std::string TGeneralFunctions::IRead(std::string_view ININame, std::string_view Context,
                                     std::string_view RegistryString) const {
  return wyv::IniRead(ReadTextFile(SessionFilePath(ININame)), Context, RegistryString);
}

void TGeneralFunctions::IWrite(std::string_view ININame, std::string_view Context, std::string_view RegistryString,
                               std::string_view KeyValue) const {
  std::string path = SessionFilePath(ININame);
  // The file is rebuilt as a whole from its present text, which is how the other sections and keys
  // survive the write.
  std::string text = wyv::IniWrite(ReadTextFile(path), Context, RegistryString, KeyValue);
  wyv::WriteFileAside(path, text);
}

void TGeneralFunctions::Applyskin(std::string_view color) {
  if (color.empty()) return;
  // The skin is parsed completely before any field is set, so a font line that raises leaves the
  // current skin as it was.
  wyv::TSkinSettings s = wyv::ReadSkinText(ReadTextFile(SessionFilePath(color)));
  // Names absent from the skin file keep their present value, so a partial skin changes only what
  // it lists.
  auto set = [&](const char* name, std::string& field) {
    auto it = s.values.find(name);
    if (it != s.values.end()) field = it->second;
  };
  set("Skin", Skinname);
  set("Fonttype", Fonttype);
  set("Background", Background);
  set("Forecolor", ForeColor);
  set("Toolbarcolor", Toolbarcolor);
  set("Tstartcolor", TBStartcolor);
  set("TEndcolor", TBEndColor);
  set("BorderColor", Bordercolor);
  set("GridOddRowColor", GridOddRowColor);
  set("GridEvenRowColor", GridEvenRowColor);
  set("PaginationPanelColor", PaginationPanelColor);
  set("GridHeadColor", GridHead);
  set("Buttoncaption", ButCaps);
}
