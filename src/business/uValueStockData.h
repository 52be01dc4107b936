// The stock valuation's database access over the request's database manager:
// each statement runs on a fresh dataset handle that is freed before the
// call returns. The manager must outlive the answer.
#pragma once

#include "business/uValueStock.h"

class TDBManager;

namespace wyv {

// Open and Columns of TStockData on dbm's current connection; raise the
// data layer's errors.
TStockData StockDataOn(TDBManager& dbm);

}  // namespace wyv
