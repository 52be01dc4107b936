// The "sorder" structure of the storage tests: a header (docno, orderdate,
// remarks and no-save controls), a grid on sorderdet, a sub-frame on
// sorderbat under the grid and a second header frame on sorder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/uGeneralFunctions.h"
#include "sampleapp.h"
#include "storage/uStoreData.h"
#include "structure/uStructDef.h"

namespace storetest {

inline std::string StructText(const std::string& schema) {
  std::string x = wyvtest::ReadWholeFile(std::filesystem::path(WYV_FIXTURES_DIR) / "storage" / "sorder.xml");
  return TGeneralFunctions::FindAndReplace(x, "@SCHEMA@", schema);
}

inline std::unique_ptr<TStructDef> Struct(TVxProvider* p, const std::string& schema = "") {
  return std::make_unique<TStructDef>(p, "sorder", "Sales order", "", StructText(schema));
}

// The host's settings of a store on that structure: the primary table, the
// sub-frame 3 under frame 2, the user.
inline void Prepare(TStoreData& s) {
  s.SubFrames.Add("3");
  s.SubFramesParent.Add("2");
  s.SetPrimaryTableName("sorder");
  s.UserName = "admin";
}

// A store on the structure without a database: the field list in memory.
class MemoryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    sd = Struct(nullptr);
    st = std::make_unique<TStoreData>(sd.get(), "sorder");
    Prepare(*st);
    st->gf()->IsService = true;
  }
  std::unique_ptr<TStructDef> sd;
  std::unique_ptr<TStoreData> st;
};

}  // namespace storetest
