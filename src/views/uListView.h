// TListView: the list-view definition builder. It edits the definition
// document of one list view ("lviews", per user or shared under "all"): one
// column node per field, the record-id and workflow-status columns, the SQL
// node "row1", parameter nodes, hyperlinks that open a record, and for the
// shared view the toolbar "comps" and the default tasks "dtasks". Its store
// (Save, Remove, SaveIntoTable; uListViewStore.cpp) keeps definitions in the
// application database and brings every user's copy in line with the
// structure.
// Ownership: xml is the caller's document itself (never copied) and orgNode
// a node of a document the caller keeps alive; flist is lent. The builder
// owns only its template document.
// Failures: Init without xml, and GetXML, Save or SaveIntoTable before Init
// raise EVlxError; XML, provider and database failures propagate.
// Thread rules: one object per use on the request's thread.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "common/uGeneralFunctions.h"
#include "common/uStringList.h"

class TVxProvider;

namespace wyv {

// sql without the select item that yields column name (case-blind, whole
// word): ", <alias>.<name>", ", <name>" or ", <expr> [as] <name>", looked
// for among the items of the outer select list before its "from". The text
// is answered unchanged when no such item follows a comma.
std::string RemoveSelectItem(std::string_view sql, std::string_view name);

}  // namespace wyv

class TListView {
 public:
  // Builds the blank template; ForListView true.
  TListView();
  ~TListView() = default;
  TListView(const TListView&) = delete;
  TListView& operator=(const TListView&) = delete;

  TVxProvider* Vlx = nullptr;  // the request's provider; used by the store
  TXMLDocumentRef xml;         // the definition being edited (the caller's)
  pugi::xml_node enode;        // root of xml, set by Init
  pugi::xml_node orgNode;      // optional: root of the structure's definition
  std::string name;            // the list view's (and structure's) name
  std::string caption;
  std::string uname;           // "all": the shared definition
  std::string source;          // field of the self-hyperlink; empty: none
  std::string ptable;          // primary table; hyperlinks pass ptable + "id"
  std::string block;           // "block" attribute of the "iview" node
  const TStringList* flist = nullptr;  // columns ColumnsReset may keep (lent)
  bool ForListView = true;

  // Sets enode; for uname "all" adds the toolbar and the default tasks.
  void Init();
  // Drops every column flist does not name, then every column whose name
  // does not occur in sqlText before its first lower-case "where".
  void ColumnsReset(std::string_view sqlText);
  // Finds or adds the column fname (a new one takes width; "True" exactly in
  // ahide hides it).
  void ViewDefaultColProperties(std::string_view fname, std::string_view fcaption,
                                std::string_view dType, std::string_view width,
                                std::string_view deci, std::string_view tname,
                                std::string_view acomma, std::string_view ahide);
  // Finds or adds the "recordid" and "wkstatus" columns.
  void RecordidCol();
  // Finds or adds "row1" and stores sqlText as its SQL.
  void ViewDefaultSqlProperties(std::string_view sqlText);
  // Appends an "iview" node.
  void ViewDefaultProperties(std::string_view tname);
  void ViewDefaultParamProperties(std::string_view pname, std::string_view pcaption,
                                  std::string_view pType, int ordno);
  // Completes the hyperlinks and answers xml itself.
  TXMLDocumentRef GetXML();

  // ---- store
  // uname other than "all": stores xml as the session user's list view.
  // "all": brings every user copy in line (UpdateUserViews) and stores the
  // shared definition, all in one transaction; the cached copies concerned
  // are deleted afterwards (after the commit or the rollback). Raises the
  // failure after rolling back.
  void Save();
  // Deletes the list view of every user; then the session user's and the
  // shared cached copies.
  void Remove();
  // Mirrors the definition into the relational view tables.
  void SaveIntoTable();

 private:
  void RequireInit(const char* what) const;
  pugi::xml_node FindOrAdd(std::string_view nodeName, bool& added);
  void FindOrAddColumn(std::string_view colName, std::string_view width);
  void SetProp(std::string_view code, std::string_view value);
  void AddTemplateProps(std::string_view section, pugi::xml_node node);
  void SetHyperlinks(pugi::xml_node root);
  void AddColumnHyperlinks();
  void AddColumnHyperlink(pugi::xml_node col);
  void AppendLinkParam(pugi::xml_node link) const;
  void WorkflowStatusCol();
  // Toolbar and default tasks of the shared view.
  void AddComps();
  void ListButtonPanel();
  void ViewButtonPanel();
  bool HasCompTask(std::string_view taskName);
  void AddDTasks();
  // Store steps.
  void UpdateUserViews(std::vector<std::string>& cacheFiles);
  void RemoveDroppedCols(pugi::xml_document& copy);
  void DeleteCacheFiles(const std::vector<std::string>& users) const;

  TXMLDocumentRef dxml;
  pugi::xml_node dnode, pnode, cnode, compnode;
};
