// Reads back the cells of an xlsx file's first sheet (shared and inline
// strings, numbers) and its styles' number formats, for the export tests.
#pragma once

#include <unzip.h>

#include <map>
#include <string>

#include <pugixml.hpp>

namespace reportkit {

inline std::string ZipEntry(const std::string& zip, const std::string& name) {
  std::string out;
  unzFile z = unzOpen(zip.c_str());
  if (!z) return out;
  if (unzLocateFile(z, name.c_str(), 1) == UNZ_OK && unzOpenCurrentFile(z) == UNZ_OK) {
    char buf[8192];
    int n;
    while ((n = unzReadCurrentFile(z, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    unzCloseCurrentFile(z);
  }
  unzClose(z);
  return out;
}

struct XlsxCell {
  std::string value;  // the text, or the number as written
  bool number = false;
  std::string numFormat;  // of its style ("" for General)
};

inline std::map<std::string, XlsxCell> ReadSheet(const std::string& file) {
  std::map<std::string, XlsxCell> cells;
  pugi::xml_document shared, sheet, styles;
  std::string sst = ZipEntry(file, "xl/sharedStrings.xml");
  shared.load_string(sst.c_str());
  std::vector<std::string> strings;
  for (pugi::xml_node si : shared.child("sst").children("si")) {
    std::string t;
    for (pugi::xpath_node x : si.select_nodes(".//t")) t += x.node().text().get();
    strings.push_back(t);
  }
  std::string st = ZipEntry(file, "xl/styles.xml");
  styles.load_string(st.c_str());
  std::map<std::string, std::string> fmtCodes;
  for (pugi::xml_node f : styles.child("styleSheet").child("numFmts").children("numFmt"))
    fmtCodes[f.attribute("numFmtId").value()] = f.attribute("formatCode").value();
  std::vector<std::string> xfFormats;
  for (pugi::xml_node xf : styles.child("styleSheet").child("cellXfs").children("xf"))
    xfFormats.push_back(fmtCodes[xf.attribute("numFmtId").value()]);
  std::string sh = ZipEntry(file, "xl/worksheets/sheet1.xml");
  sheet.load_string(sh.c_str());
  for (pugi::xml_node row : sheet.child("worksheet").child("sheetData").children("row"))
    for (pugi::xml_node c : row.children("c")) {
      XlsxCell cell;
      std::string t = c.attribute("t").value();
      if (t == "s") cell.value = strings.at(std::stoul(c.child("v").text().get()));
      else if (t == "inlineStr") cell.value = c.child("is").child("t").text().get();
      else {
        cell.value = c.child("v").text().get();
        cell.number = true;
      }
      std::size_t s = c.attribute("s").as_uint();
      if (s < xfFormats.size()) cell.numFormat = xfFormats[s];
      cells[c.attribute("r").value()] = cell;
    }
  return cells;
}

}  // namespace reportkit
