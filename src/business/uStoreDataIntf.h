// The form data a host hands to the business evaluator: the fields of a loaded
// transaction, with the structure facts the business functions read. The
// storage subsystem implements it; the view service never creates one. The
// evaluator never owns the object behind it. One request, one thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TStructDef;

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
};

// The structure facts of one field that the business functions read.
struct TStoreStructField {
  std::string FieldName;
  std::string DataType;     // first letter is the value type
  std::string ModeofEntry;  // "select" for a field picked from a query
  std::string cexp;         // the field's expression text
  int FrameNo = 0;
  bool AsGrid = false;
  bool FromList = false;
  int Width = 0;
  int Dec = 0;
};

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
  virtual double PublicSourceId() const = 0;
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
