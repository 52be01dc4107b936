// TIViewTables: the relational mirror of view definitions. Each definition
// node becomes one row of iviewmain, iviewcols, iviewsubtotals,
// iviewbuttons, iviewparams, iviewsql, iviewhyplink or iviewhypparval,
// every row keyed by the view's name (INAME). Mirroring a view deletes all
// its rows first (bound by name), then writes them again from the
// definition; key conditions carry the names as dialect literals.
// Failures: one item (column, button, parameter, ...) that fails is
// reported (error log, trace, error file) and the step goes on with the
// next; InsertIntoIViewTables raises what no step caught. Nothing here
// opens a transaction.
// Error file: "iviewtbl_service.txt" in the request's working folder
// (StartPath), emptied and held under an exclusive advisory lock for the
// object's life; while another object holds it, "iviewtbl_service1.txt" up
// to "iviewtbl_service9.txt"; none when all are held (the failures still
// reach the trace).
// Ownership: the object owns its three dataset handles and the error file;
// the provider and enode are lent. Thread rules: one request's thread.
#pragma once

#include <pugixml.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/uGeneralFunctions.h"
#include "common/uStringList.h"
#include "data/uXDS.h"

class TVxProvider;

class TIViewTables {
 public:
  // Takes the three handles from the provider's manager and opens the error
  // file. Raises EVlxError when vlx is null.
  explicit TIViewTables(TVxProvider* vlx);
  ~TIViewTables();
  TIViewTables(const TIViewTables&) = delete;
  TIViewTables& operator=(const TIViewTables&) = delete;

  // Root of the definition that InsertIntoIViewTables mirrors (lent).
  pugi::xml_node enode;
  // Optional progress callback, given "Storing Values to <name>(IView) tables".
  std::function<void(const std::string&)> pnlBtm;
  // The failure text of the last main-table step, or of UpdateIViewTables.
  std::string errorstr;

  // Mirrors the definition of enode.
  void InsertIntoIViewTables();
  // Mirrors every stored interactive view ("iviews"), one after the other;
  // a view that fails is reported and the next follows.
  void UpdateIViewTables();
  // The error file in use; empty when none could be had.
  const std::filesystem::path& ErrorFile() const { return errorPath_; }

 private:
  void MirrorSteps();
  void DeleteRecordsInIviewTables();
  void InsertIntoIViewMainTable();
  void InsertIntoIViewColsTable();
  void InsertIntoIviewSubTotalsTable();
  void InsertIntoIviewButtonsTable();
  void InsertIntoIviewParamsTable();
  void InsertIntoIviewSqlTable();
  void InsertIntoIviewHyperlinksTable();
  void InsertIntoIviewHypParValTable(std::string_view viewName, std::string_view hypName,
                                     pugi::xml_node link);
  // One row: INAME view and the columns fill submits (fill answers the rest
  // of the key condition), updated or inserted by key. A failure is
  // reported under step and answers false.
  bool WriteRow(TXDS& ds, const char* step, const char* table, std::string_view view,
                const std::function<std::string()>& fill);
  void Report(std::string_view step, std::string_view message);
  void OpenErrorFile();
  std::string Lit(std::string_view v) const;

  TVxProvider* vxpro;
  std::unique_ptr<TXDS> cxds, ixds, Sxds;
  std::string iname, icaption;
  TXMLDocumentRef vxml;
  TStringList SQL_LIST;
  int errorFd_ = -1;
  std::filesystem::path errorPath_;
};
