// The form data a host hands to the business evaluator: the fields of a loaded
// transaction, with the structure facts the business functions read. The
// storage subsystem implements it; the view service never creates one. The
// evaluator never owns the object behind it. One request, one thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TStructDef;
struct TFld;  // a field of the structure model (structure/uStructDef.h)

// One field entry of a loaded transaction, in the order it was stored.
struct TFieldRec {
  std::string FieldName;
  std::string DataType;  // type letter text; "n" for numbers
  int RowNo = 1;         // grid row; 1 for a header field; negative: removed row
  std::string Value;
  double IdValue = 0;
  std::string OldValue;
  double OldIdValue = 0;
  double RecordId = 0;  // 0 for an entry not loaded from the database
  bool ClientNotify = false;
  std::string TableName;  // upper case; empty for a value no table stores
  int FrameNo = 0;
  char PrimaryTable = 0;  // save class: 'a' primary table, 'b' other table, 'x' sub-form
  int Orders = 0;         // the field's order number within its frame
  int OldRow = 0;         // the row before the row was deleted
  bool SourceKey = false;  // the value stands for the source record IdValue
  int ParentRowNo = 0;    // sub-form rows: the row of the parent frame
  int OldParentRow = 0;
  bool ZeroValue = false;  // false when an empty number was stored as "0"
  bool AutoValue = false;
  TFld* fld = nullptr;     // the field's definition; nullptr when the structure has none
  std::string webvalue;    // the caller's value before clean-up (web data only)
};

// The structure facts of one field that the business functions read: the
// structure model's own field, so that decimals set at run time show.
using TStoreStructField = TFld;

class IStoreData {
 public:
  virtual ~IStoreData() = default;
  // The entries; the evaluator may change Value and ClientNotify in place.
  virtual std::vector<TFieldRec>& FieldList() = 0;
  // Index of the first entry of that name (without case) and row; -1 if none.
  virtual int GetFieldIndex(std::string_view FieldName, int RowNo) const = 0;
  // Value (or OldValue) of that entry; empty when there is none.
  virtual std::string GetFieldValue(std::string_view FieldName, int RowNo) const = 0;
  virtual std::string GetOldValue(std::string_view FieldName, int RowNo) const = 0;
  // Number of rows of a frame.
  virtual int GetRowCount(int FrameNo) const = 0;
  // Stores a value the way a form does (may store nothing for unknown names).
  virtual void SubmitValue(std::string_view FieldName, int RowNo, std::string_view Value,
                           std::string_view OldValue, double IdValue, double OldIdValue,
                           double Recordid) = 0;
  virtual double GetParentDocId(int FrameNo, int RowNo) const = 0;
  // Record id of the source transaction while a mapped child is handled; else 0.
  virtual double GetPublicSourceId() const = 0;
  // The structure's field of that name (without case); nullptr when none.
  virtual const TStoreStructField* GetStructField(std::string_view FieldName) const = 0;
  // Reruns the pick-list query of a "select" field (FetchData).
  virtual void RefreshPickList(std::string_view FieldName) = 0;
  // The record id the last save wrote; 0 before any save.
  virtual double GetLastSavedRecordId() const = 0;
  // The transaction structure's name.
  virtual std::string GetTransType() const = 0;
  // The loaded structure definition; nullptr when none is loaded.
  virtual const TStructDef* GetStructDef() const = 0;
};
