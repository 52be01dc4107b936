// TStructDef: the in-memory model of one transaction structure ("tstruct"),
// read from its definition document: the header, the frames ("dc" nodes) and
// the fields, with lookups by field name. Fill grids, generated maps and
// posting maps are read by their own users, not here.
// Ownership: the model owns its TFld and TFrm records (pointers stay valid
// while the model lives, also when a caller re-sorts flds) and shares the
// document. Thread rules: one model per request; no lock.
#pragma once

#include <pugixml.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/uGeneralFunctions.h"
#include "common/uStringList.h"

class TVxProvider;  // the metadata provider; held, never dereferenced here
class TXDS;

// One field of the structure. Texts are empty and numbers 0 when the
// definition does not give them.
struct TFld {
  std::string FieldName;
  std::string Tablename;  // empty for a field that is not saved
  std::string DataType;   // one lower-case letter: "c", "n", "d", "t", "i", ...
  std::string Caption;
  std::string DispName;  // Caption, or FieldName when the caption is empty
  std::string cexp;      // the field's expression
  std::string ModeofEntry;  // "select", "calculate", "autogenerate", ...
  bool FromList = false;
  TXDS* QSelect = nullptr;  // pick-list handle; not owned, never set by the loader
  std::string ComponentType;
  int FrameNo = 0;  // from 1; 0 for a field before the first frame
  bool AsGrid = false;
  int Width = 0;
  int Dec = 0;
  int CurDec = 0;
  int orderno = 0;
  bool SourceKey = false;
  std::string SourceField;
  std::string Sourcetable;  // may be schema-qualified with "."
  std::string CField;
  bool hidden = false;
  bool ApplyComma = false;
  char pwchar = 0;  // not 0 for password fields
  // Ascending positions of the field's entries in the transaction store's
  // value list; filled and emptied by the store.
  std::vector<int> DataRows;
};
using pFld = TFld*;

// One frame; entry n-1 of frames is frame n.
struct TFrm {
  int FrameNo = 0;
  std::string Name;  // the frame's element name
  std::string Caption;
  std::string TableName;
  bool AsGrid = false;
  int StartIndex = 0;  // index in flds of the frame's first field
  int FieldCount = 0;
  bool HasDataRows = false;  // set by the transaction store
};
using pfrm = TFrm*;

class TStructDef {
 public:
  // Reads the model from x (null or a root without children: an empty model).
  // Keeps provider in vxprovider; shares x.
  TStructDef(TVxProvider* provider, std::string_view pName, std::string_view pCaption,
             std::string_view Purpose, TXMLDocumentRef x);
  // The same from the definition text; raises EVlxError "Invalid structure
  // definition <name> : <reason>" when the text is not well-formed XML.
  TStructDef(TVxProvider* provider, std::string_view pName, std::string_view pCaption,
             std::string_view Purpose, std::string_view xmltext);
  TStructDef(const TStructDef&) = delete;
  TStructDef& operator=(const TStructDef&) = delete;

  // The field of that name (any letter case); nullptr when none.
  pFld GetField(std::string_view FieldName) const;
  // Index of the field in flds (any letter case); -1 when none.
  int GetFieldIndex(std::string_view FieldName) const;
  // From the second frame on, StartIndex := the sum of the FieldCount of the
  // frames before it.
  void MakeProperStartIndex();
  // The two orders of flds a transaction load works in, both stable: by
  // frame, then table (ordinal), then order number; and by frame, then order
  // number.
  void SortFieldsByFrameTableOrder();
  void SortFieldsByFrameOrder();

  TXMLDocumentRef XML;
  std::string Transid;
  std::string Caption;
  std::string Purpose;
  std::string PrimaryTable;  // frame 1's table; its record id is PrimaryTable + "id"
  std::string SchemaName;    // "" for the default schema
  TVxProvider* vxprovider;
  std::vector<std::unique_ptr<TFld>> flds;     // document order until a caller sorts
  std::vector<std::unique_ptr<TFrm>> frames;
  int framecount = 0;
  std::string tables;       // comma list of the (schema-qualified) tables
  std::string treetables;   // comma list, paired by position with treeparents
  std::string treeparents;
  std::string NoChange;
  std::string delcontrol;   // name of the delete-control field
  bool TrackAllFields = false;
  bool quickload = false;
  bool HasAutoGenFields = false;
  bool HasImgPath = false;
  bool HasListView = false;  // header a20 "true"
  TStringList ImgFldList;    // name=i for image fields, name=c for dc<N>_image
  TStringList ExprSetList;   // owned here; the loader leaves it empty

 private:
  void Load();
  std::unordered_map<std::string, pFld> index_;  // lower-cased name -> first field
};
