// TCustomizeViewObj: a user's own variant of a structure's list view, built
// from the "customizeview" node of a request: chosen columns, filter
// conditions, a sort column, no-repeat columns and subtotals, kept under a
// name of its own. Save builds the variant into the list-mode engine it owns
// (which then runs it) and, when the request asks, stores it twice in one
// transaction: the list-view definition ("lviews") and the conditions
// document it was built from ("vxcustomviews"), both for the session user
// and the structure.
// The text steps that turn conditions and the sort into SQL are free
// functions below.
// Safety: request values reach SQL only as dialect literals (character
// values), plain decimal numbers or dates parsed in the session format;
// operators, connectors and the sort direction come from whitelists, and
// condition and sort fields must be fields of the structure. A subtotal may
// only replace an element of the definition that is itself a subtotal (the
// engine holds handles to the others). A list view whose SQL has no
// "{viewfilter}" marker cannot be customized.
// Ownership: the provider and fontCDS are lent; the object owns its engine,
// builder and structure model. InputXml is the caller's request document.
// Thread rules: one object per call on the request's thread.
#pragma once

#include <pugixml.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/uGeneralFunctions.h"
#include "common/uStringList.h"
#include "views/uListView.h"

struct TConnection;

class TVxProvider;
class TXDS;
class TMarvoQuery;
class TStructDef;
struct TFld;

// One condition of the request, attributes as given.
struct TConditions {
  std::string fcaption, op, v1, v2, ftype, fname, opr;
};

// One subtotal of the request: the element's name and its child values.
struct TSubtotals {
  std::string name, blockedcol, captioncol, headercap, footercap, totorder, linespace, totlontop;
};

struct TCustomviews {
  std::string cond_cols, cus_view_name, norepeat;
  bool Condition_status = false, save_tag = false;
  std::string sortby, sortorder, groupby;
  std::vector<TConditions> Conditions;
  std::vector<TSubtotals> Subtotals;
};

namespace wyv {

// The column alias of the structure's n-th field that is not hidden (from
// 1): "SFLD<n>" up to 9, "SFLD_<n mod 10 + 1>_<n>" from 10.
std::string CustomColumnAlias(int n);

// The value cut at ";" into SQL character literals as the session reads them
// (backslashEscapes, wyv::BackslashEscapes), joined by "," and lower-cased
// ("Open;Closed" -> 'open','closed').
std::string QuoteValueList(std::string_view value, bool backslashEscapes);

// Every occurrence of alias standing as a token of its own (no letter,
// digit or "_" on either side) replaced, left to right.
std::string ReplaceAliasToken(std::string_view text, std::string_view alias, std::string_view replacement);

// The list SQL with the predicate spliced in after "{viewfilter}" (or before
// its outer "group by" / "order by"; each branch of a union gets it) and the
// sort column replacing the sort list. The keywords are those of the outer
// statement. predicate and sortColumn are SQL the caller built and checked.
std::string SpliceSQL(std::string_view sql, std::string_view sortColumn, std::string_view sortOrder,
                      std::string_view predicate);

// The predicate of one condition against the structure: the field named by
// fname through its column alias (non-hidden fields) or its own name.
// Raises EVlxError "Incorrect field name has been entered for search
// field." (no such field), "Incorrect operator has been entered for search
// condition." (number and date operators), "Incorrect logical operator has
// been entered for search condition.", "Incorrect numeric value has been
// entered for search value." and "Incorrect date value has been entered for
// search value.".
// Dates take con's dialect, texts the literals its session reads.
std::string ConditionToSQL(const TConditions& c, const TStructDef& sdef, const TGeneralFunctions& gf,
                           const TConnection& con);

}  // namespace wyv

class TCustomizeViewObj {
 public:
  explicit TCustomizeViewObj(TVxProvider* provider);
  ~TCustomizeViewObj();
  TCustomizeViewObj(const TCustomizeViewObj&) = delete;
  TCustomizeViewObj& operator=(const TCustomizeViewObj&) = delete;

  // Creates the list-mode engine (XML result) and registers "username".
  void Init();
  const std::string& QueryName() const { return tname; }
  // Loads the list view of that name into the engine, the structure it is
  // built on, and finds the request's "customizeview" (InputXml must be
  // set). Raises what the engine and the provider raise.
  void SetQueryName(const std::string& name);
  // Parses the request, builds the variant into the engine and, when the
  // request's "save" is "true" (any case), stores it. Raises EVlxError
  // "Customize view not specified" without "customizeview", the condition
  // and sort refusals, "Incorrect sort field or order has been entered.",
  // "Incorrect subtotal name has been entered." and "The list view's SQL
  // has no {viewfilter} marker; it cannot be customized."; nothing is stored
  // then.
  void Save();

  pugi::xml_node customizenode, cvnode;
  TXMLDocumentRef InputXml;
  TXMLDocumentRef iviewxml;
  std::string customviewname;
  std::unique_ptr<TMarvoQuery> Marvoquery;
  TXDS* fontCDS = nullptr;

  // The transaction structure the list view is built on, and the final SQL.
  const std::string& LoadStruct() const { return loadstruct; }
  const std::string& SqlText() const { return sqltext; }
  // The stored conditions document as built by Save.
  const TXMLDocumentRef& ConditionsDocument() const { return VxCustomviewXMLdoc; }

  // The first structure field whose caption or name is text (any case);
  // null when none (or before QueryName is set).
  TFld* FindField(std::string_view text) const;

 private:
  void Trace(std::string_view s) const;
  void ParseCustomizeView();
  void CreateConditionsNode(const std::string& name);
  void BuildCustomView();
  void ApplyNoRepeat();
  void PrepareListView();
  void AddViewColumns();
  void AddConditionFields(const std::vector<std::string>& condColList);
  void PutSubtotalNode(pugi::xml_node st);
  void FinishListView();
  std::string ReportSQL() const;
  std::string FrameCustomSQL();
  std::string ReplaceColumnAliases(const std::vector<std::string>& fieldList) const;
  std::string ColumnExpression(const std::string& fieldName) const;
  std::string StructureColumnRef(const std::string& fieldName) const;
  // The sort column's field name; empty for none. Raises for a sort field or
  // direction outside the rules.
  std::string SortColumn(const TCustomviews& v) const;
  void StoreBoth();

  TVxProvider* Vxprovider;
  TXMLDocumentRef xml, Lstxml, VxCustomviewXMLdoc, txml;
  std::vector<TCustomviews> Custom_list;
  pugi::xml_node enode;
  std::string tname, lviewname, Constring, cvsqltext, loadstruct, sqltext, chng_sqltext;
  std::unique_ptr<TListView> lview;
  TStringList ViewFields, Vflist, selectedcollist, Repeatlist, norepeatlist;
  std::unique_ptr<TStructDef> sdef;
  bool can_save = false;
};
