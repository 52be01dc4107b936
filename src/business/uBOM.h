// TBOM: the exploded bills of materials of the application in "bomtree".
// ExplodeBOM works through the queue "CreateBOM" under the SQL of the BOM
// settings document: it builds the tree of each new BOM, applies each
// revised one and pushes a revision into every BOM that holds it.
// PrepareBOM copies the tree of one item (or of every item a SELECT lists)
// into a work table of the caller's choice, keeping only the versions of each
// line in force on a date. One object per expression call, on that request's
// thread; it owns its handles and frees them when the call ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/uDateTime.h"
#include "common/uGeneralFunctions.h"

class TDBManager;
class TVxProvider;
class TXDS;

class TBOM {
 public:
  TBOM();
  ~TBOM();
  TBOM(const TBOM&) = delete;
  TBOM& operator=(const TBOM&) = delete;

  // Builds or revises the BOM of every queue row, each with the delete of its
  // queue rows, in a transaction of its own when the connection has none open
  // (a raised error rolls it back: the old tree and the queue row stay; a
  // notice or a cycle keeps what was written and the queue row goes). An
  // empty queue does nothing. A non-empty queue without a settings document
  // raises "BOM settings document not found" before anything changes.
  void ExplodeBOM();
  // TableName must be a plain identifier of an existing table ("Invalid table
  // name " / "Table ... not found"). Itemid is an item id (bound as a number;
  // a text that is not one raises EConvertError before the first statement)
  // or a single SELECT whose first column lists the items. Leaves in the
  // table, for the session's connection number and each item, the root row
  // and the lines in force on EffectiveDate (null dates are in force), each
  // with order and level raised by one.
  void PrepareBOM(std::string_view TableName, std::string_view Itemid, TDateTime EffectiveDate);

  // Set by the creator before an operation.
  TDBManager* dbm = nullptr;
  TVxProvider* vlx = nullptr;
  std::function<std::string(const std::string&)> OnReplaceTempTable;
  // The BOM settings document; unset, the provider's GetBOMXML answers it.
  std::function<TXMLDocumentRef()> SettingsDocument;
  // True when PrepareBOM's Itemid is a value a request set: it is then an
  // item id whatever it reads like, never a statement.
  bool ItemIdFromRequest = false;
  // The notices the operations gave, in order (each is traced as well).
  std::vector<std::string> Notices;

 private:
  struct Param {
    std::string name, value;
    char type = 'n';  // 'n' number, 'c' text, 'd' date-time text
  };
  using Params = std::vector<Param>;

  TGeneralFunctions& gf() const;
  void Trace(const std::string& s) const;
  void Notice(const std::string& s);
  void Exec(const std::string& sql, const Params& ps);
  std::unique_ptr<TXDS> Query(const std::string& sql, const Params& ps);
  static int CountRows(TXDS& q);
  void CloseLevelQueries();
  void CreateBOMTree(const std::string& B, const std::string& doc);
  void ReviseBOM(const std::string& B, const std::string& doc);
  int RenumberBOMTemp(const std::string& C, int a);
  void ApplyRevision(const std::string& P, const std::string& B);
  void PrepareItemBOM(const std::string& T, const std::string& I, TDateTime E);
  std::string DateParam(TDateTime d) const;

  std::unique_ptr<TXDS> work;
  std::vector<std::string> ords, parents, rords;
  std::vector<std::unique_ptr<TXDS>> QList;
};
