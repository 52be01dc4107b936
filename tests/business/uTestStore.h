// Form data held in memory, standing in for a host's storage object in tests.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "business/uMarvoFormData.h"
#include "business/uStoreDataIntf.h"
#include "structure/uStructDef.h"

namespace wyvtest {

// Answers the storage interface from public members that a test fills in beforehand and reads
// afterwards. Definitions come from fields and records from list, and both are searched from the
// front with wyv::SameName, so the first match wins. SubmitValue checks a name against fields and
// appends to list, where the lookups by name and row then find the record.
class TestStore : public IStoreData {
 public:
  std::vector<TFld> fields;
  std::vector<TFieldRec> list;
  std::vector<int> frameRows;  // rows per frame, index = frame number
  double sourceId = 0;
  double lastSavedRecordId = 0;
  std::string transType;
  const TStructDef* structDef = nullptr;
  std::vector<std::string> refreshed;
  std::map<std::pair<int, int>, double> parentDocIds;  // (frame, row) -> parent document

  std::vector<TFieldRec>& FieldList() override { return list; }
  // Both name and row must match; -1 makes the two value getters answer an empty text, so a
  // missing record and an empty one look alike to their caller.
  int GetFieldIndex(std::string_view n, int r) const override {
    for (size_t i = 0; i < list.size(); ++i)
      if (wyv::SameName(list[i].FieldName, n) && list[i].RowNo == r) return static_cast<int>(i);
    return -1;
  }
  std::string GetFieldValue(std::string_view n, int r) const override {
    int i = GetFieldIndex(n, r);
    return i < 0 ? "" : list[i].Value;
  }
  std::string GetOldValue(std::string_view n, int r) const override {
    int i = GetFieldIndex(n, r);
    return i < 0 ? "" : list[i].OldValue;
  }
  int GetRowCount(int frame) const override {
    return frame >= 0 && frame < static_cast<int>(frameRows.size()) ? frameRows[frame] : 0;
  }
  void SubmitValue(std::string_view n, int r, std::string_view v, std::string_view, double,
                   double, double) override {
    const TStoreStructField* f = GetStructField(n);
    if (!f) return;
    TFieldRec e;
    e.FieldName = std::string(n);
    e.DataType = f->DataType.substr(0, 1);
    // A field outside a grid is filed under row 1 whatever row is passed, so it has to be looked
    // up with row 1.
    e.RowNo = f->AsGrid ? r : 1;
    e.Value = std::string(v);
    list.push_back(e);
  }
  double GetParentDocId(int frame, int row) const override {
    auto it = parentDocIds.find({frame, row});
    return it == parentDocIds.end() ? 0 : it->second;
  }
  double GetPublicSourceId() const override { return sourceId; }
  // The pointer leads into fields and goes stale when that vector grows.
  const TStoreStructField* GetStructField(std::string_view n) const override {
    for (const auto& f : fields)
      if (wyv::SameName(f.FieldName, n)) return &f;
    return nullptr;
  }
  void RefreshPickList(std::string_view n) override { refreshed.emplace_back(n); }
  double GetLastSavedRecordId() const override { return lastSavedRecordId; }
  std::string GetTransType() const override { return transType; }
  const TStructDef* GetStructDef() const override { return structDef; }
};

}  // namespace wyvtest
