// A view result document written to a spreadsheet file: the date cell,
// company, title and parameter lines, group headings, the column header and
// the table lines, with fonts, colours, borders and widths. The file is XLSX
// (also under the default ".xls" name) and lies in the working folder. One
// object per export; SendToExcel is called once.
#pragma once
#include <string>

#include <pugixml.hpp>

class TDBManager;

namespace wyv {

// Column names: n counted from 1 ("A".."Z", "AA".."ZZ" up to 702) and
// index k counted from 0. Raise EVlxError "Column number n is outside the
// sheet." outside 1..702.
std::string XlColumnName(int n);
std::string XlColumnIndexName(int k);

}  // namespace wyv

class TSendToXL {
 public:
  pugi::xml_node fieldnamelist;  // the head row (set by the export)
  std::string clrcode;           // the fill-colour text read last
  std::string XL_FileName;       // in: the name; out: the full path written
  bool OVerWrite = false;
  bool PrintDate = false;
  std::string CompanyName;
  pugi::xml_node enode;  // the result document's root
  TDBManager* dbm = nullptr;
  pugi::xml_node pnode;  // the parameters node; empty for none

  // The full path of the written file, or "<error>" + message + "</error>".
  std::string SendToExcel();

 private:
  void Export();
};
