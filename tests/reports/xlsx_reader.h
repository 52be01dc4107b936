// Reads back the cells of an xlsx file's first sheet (shared and inline
// strings, numbers) and its styles' number formats, for the export tests.
#pragma once

#include <unzip.h>

#include <filesystem>
#include <map>
#include <string>

#include <pugixml.hpp>

namespace reportkit {

// The files directly in a folder (an export leaves no temporary behind).
inline std::size_t RegularFiles(const std::filesystem::path& dir) {
  std::size_t n = 0;
  // Adds 1 for a regular file and 0 for anything else; subfolders are not entered.
  for (auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

// Answers an empty string when the archive does not open or lacks the entry, so callers cannot
// tell that from an empty entry.
inline std::string ZipEntry(const std::string& zip, const std::string& name) {
  std::string out;
  unzFile z = unzOpen(zip.c_str());
  if (!z) return out;
  // The 1 asks for a case-sensitive name match. The entry is opened only once located, and closed
  // only if opened.
  if (unzLocateFile(z, name.c_str(), 1) == UNZ_OK && unzOpenCurrentFile(z) == UNZ_OK) {
    char buf[8192];
    int n;
    while ((n = unzReadCurrentFile(z, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    unzCloseCurrentFile(z);
  }
  unzClose(z);
  return out;
}

// Serves twice: as a finished cell, and in ReadSheet as a style record whose value and number stay
// unset.
struct XlsxCell {
  std::string value;  // the text, or the number as written
  bool number = false;
  std::string numFormat;  // of its style ("" for General; built-in formats as "#" + id)
  bool bold = false, underline = false;
  std::string color;  // the font's ARGB
  bool wrap = false;  // the text wraps in its cell
};

// Keyed by cell reference such as "B2". An unreadable file yields an empty map, not an error.
inline std::map<std::string, XlsxCell> ReadSheet(const std::string& file) {
  std::map<std::string, XlsxCell> cells;
  pugi::xml_document shared, sheet, styles;
  std::string sst = ZipEntry(file, "xl/sharedStrings.xml");
  shared.load_string(sst.c_str());
  std::vector<std::string> strings;
  // Each si adds one string, even an empty one, because cells refer to them by position.
  for (pugi::xml_node si : shared.child("sst").children("si")) {
    std::string t;
    // Formatted text is split into runs, each with its own t: runs "ab" and "cd" join to "abcd".
    for (pugi::xpath_node x : si.select_nodes(".//t")) t += x.node().text().get();
    strings.push_back(t);
  }
  std::string st = ZipEntry(file, "xl/styles.xml");
  styles.load_string(st.c_str());
  std::map<std::string, std::string> fmtCodes;
  for (pugi::xml_node f : styles.child("styleSheet").child("numFmts").children("numFmt"))
    fmtCodes[f.attribute("numFmtId").value()] = f.attribute("formatCode").value();
  // Kept in file order, since fontId is a position here. The nodes are handles into styles, which
  // must outlive them.
  std::vector<pugi::xml_node> fonts;
  for (pugi::xml_node f : styles.child("styleSheet").child("fonts").children("font")) fonts.push_back(f);
  std::vector<XlsxCell> xfs;
  for (pugi::xml_node xf : styles.child("styleSheet").child("cellXfs").children("xf")) {
    XlsxCell c;
    std::string id = xf.attribute("numFmtId").value();
    // A code defined in the file wins; otherwise id 0 gives "" and id 14 gives "#14".
    c.numFormat = fmtCodes.count(id) ? fmtCodes[id] : id == "0" ? "" : "#" + id;
    c.wrap = xf.child("alignment").attribute("wrapText").as_bool();
    std::size_t fi = xf.attribute("fontId").as_uint();
    if (fi < fonts.size()) {
      c.bold = static_cast<bool>(fonts[fi].child("b"));
      c.underline = static_cast<bool>(fonts[fi].child("u"));
      c.color = fonts[fi].child("color").attribute("rgb").value();
    }
    xfs.push_back(c);
  }
  std::string sh = ZipEntry(file, "xl/worksheets/sheet1.xml");
  sheet.load_string(sh.c_str());
  for (pugi::xml_node row : sheet.child("worksheet").child("sheetData").children("row"))
    for (pugi::xml_node c : row.children("c")) {
      XlsxCell cell;
      std::string t = c.attribute("t").value();
      // Here v holds a zero-based index, so 2 means the third shared string; at() throws when it
      // is out of range.
      if (t == "s") cell.value = strings.at(std::stoul(c.child("v").text().get()));
      else if (t == "inlineStr") cell.value = c.child("is").child("t").text().get();
      else {
        // Any other type, or none, counts as a number, including a styled cell with no value.
        cell.value = c.child("v").text().get();
        cell.number = true;
      }
      // A missing s reads as 0, the first style. Without styles the defaults stay.
      std::size_t s = c.attribute("s").as_uint();
      if (s < xfs.size()) {
        cell.numFormat = xfs[s].numFormat;
        cell.bold = xfs[s].bold;
        cell.underline = xfs[s].underline;
        cell.color = xfs[s].color;
        cell.wrap = xfs[s].wrap;
      }
      cells[c.attribute("r").value()] = cell;
    }
  return cells;
}

}  // namespace reportkit
