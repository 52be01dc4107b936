// TiViewXML: the blank view-definition template, the vocabulary of every
// stored view definition. Its root "root" holds one element per section
// ("iview", "sql", "querycol", "column", "params", "subtotals", "buttons");
// each section element has one child per property code, carrying the
// editor attributes "cap", "type", "desc" and "hide" (in that order) and the
// default value as its text.
// Ownership: ConstructXML answers a new document each call; the object keeps
// a reference to the last one, the caller may keep it past the object.
// Thread rules: none shared; build one per user.
#pragma once

#include <pugixml.hpp>

#include <string_view>

#include "common/uGeneralFunctions.h"

class TiViewXML {
 public:
  TiViewXML() = default;
  virtual ~TiViewXML() = default;
  TiViewXML(const TiViewXML&) = delete;
  TiViewXML& operator=(const TiViewXML&) = delete;

  // A new template document (identical text on every call). Raises only
  // when the XML layer fails (std::bad_alloc).
  TXMLDocumentRef ConstructXML();

 private:
  // Finds or adds the code's element under node (a code given twice keeps
  // its first position and takes the later values).
  static void AddProp(pugi::xml_node node, std::string_view code, std::string_view cap,
                      std::string_view type, std::string_view desc, std::string_view deftext,
                      std::string_view hide);
  void AddIViewProps();
  void AddSQLProps();
  void AddQueryColProps();
  void AddColumnProps();
  void AddParamProps();
  void AddSubTotalProps();
  void AddButtonProps();
  void AddSection(std::string_view section);

  TXMLDocumentRef xml;
  pugi::xml_node pnode;
};
