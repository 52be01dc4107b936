/*
 * Builds the callbacks through which the stock valuation reaches the database, all holding a
 * reference to one manager. A call takes a dataset, sets its SQL text, binds the parameters it was
 * given, opens it and copies out what it needs before closing. The answers are therefore plain
 * values that do not depend on the dataset.
 */
#include "business/uValueStockData.h"

#include "business/uMarvoFormat.h"
#include "data/uDBManager.h"
#include "data/uXDS.h"

namespace wyv {

namespace {

// Binds the statement's parameters by position with their type letter, so
// that a date goes in through the dialect's date form of the parameter.
void Bind(TDBManager& dbm, TXDS& ds, const std::vector<TStockParam>& params) {
  const TStringList& names = ds.GetParamNames();
  const std::vector<std::string> order(names.begin(), names.end());
  for (size_t i = 0; i < order.size(); ++i) {
    // The search starts afresh for each place, so a name listed at two places is filled at both. A
    // name without a match in params is not assigned here.
    for (const auto& p : params) {
      if (p.name != order[i]) continue;
      if (p.type == 'd')
        ds.AssignParam(static_cast<int>(i), dbm.gf->DateTimeToStr(p.value), "d");
      else
        ds.AssignParam(static_cast<int>(i), NumberText(p.value), "n");
    }
  }
}

}  // namespace

TStockData StockDataOn(TDBManager& dbm) {
  TStockData d;
  // When gf is null or its SQLLower is empty, the function name falls back to "lower".
  d.SQLLower = dbm.gf && !dbm.gf->SQLLower.empty() ? dbm.gf->SQLLower : "lower";
  d.DbKind = dbm.gf ? dbm.gf->dbase : std::string();
  d.Open = [&dbm](const std::string& sql, const std::vector<TStockParam>& params) {
    std::unique_ptr<TXDS> ds = dbm.GetXDS();
    ds->SqlText(sql);
    Bind(dbm, *ds, params);
    ds->open();
    std::vector<TStockRow> rows;
    for (; !ds->eof(); ds->next()) {
      TStockRow r;
      r.stockvalueid = ds->fieldbyname("stockvalueid").AsFloat();
      r.itemid = ds->fieldbyname("itemid").AsFloat();
      r.docdate = ds->fieldbyname("docdate").AsDateTime();
      r.plusorminus = ds->fieldbyname("plusorminus").AsString();
      r.qty = ds->fieldbyname("qty").AsFloat();
      r.stockvalue = ds->fieldbyname("stockvalue").AsFloat();
      r.sourceid = ds->fieldbyname("sourceid").AsFloat();
      rows.push_back(std::move(r));
    }
    ds->close();
    return rows;
  };
  d.Sum = [&dbm](const std::string& sql, const std::vector<TStockParam>& params) {
    std::unique_ptr<TXDS> ds = dbm.GetXDS();
    ds->SqlText(sql);
    Bind(dbm, *ds, params);
    ds->open();
    // A result without rows or columns counts as 0. Otherwise the first column of the first row is
    // taken by its own name, so the statement may give it any alias.
    const double v =
        ds->eof() || ds->Fields().empty() ? 0 : ds->fieldbyname(ds->Fields()[0].FieldName).AsFloat();
    ds->close();
    return v;
  };
  d.Columns = [&dbm](const std::string& sql) {
    std::unique_ptr<TXDS> ds = dbm.GetXDS();
    ds->SqlText(sql);
    ds->open();
    std::vector<std::string> cols;
    // The names come from the field list after open; no row is read.
    for (const auto& f : ds->Fields()) cols.push_back(f.FieldName);
    ds->close();
    return cols;
  };
  return d;
}

}  // namespace wyv
