// Records, enumerations and callback types that the subsystems share through
// the session-context unit. Plain data without behaviour.
#pragma once

#include <pugixml.hpp>

#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/uStringList.h"

// Search mode of a pick list: typed value at the start, anywhere, at the end,
// or none of its own (take the next level's).
enum TPickListMode { plmStartwith, plmAnywhere, plmEndsWith, plmNone };

// A set of 8-bit characters.
using TSetChar = std::bitset<256>;

// Kind of change sent to other sites.
enum TSend { NewTran, DelTran, CancelTran };

// Field types of the platform's datasets, in the platform's order.
enum TFieldType {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
  ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
  ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
  ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
  ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar, ftWideMemo,
  ftOraTimeStamp, ftOraInterval, ftLongWord, ftShortint, ftByte, ftExtended, ftConnection,
  ftParams, ftStream, ftTimeStampOffset, ftObject, ftSingle
};

// Language and code page of one entry of a file's version block.
struct TTransRec {
  uint16_t Lang = 0;
  uint16_t CharSet = 0;
};
using TTransRecArray = std::vector<TTransRec>;

// One entry of a view's task menu.
struct TTaskRec {
  std::string Name;
  uint16_t Shortcut = 0;
  std::string Caption;
  void* Comp = nullptr;  // the menu entry; not owned
  std::function<void()> OnExecute;
  std::string CompName;
  std::string ScutComb;
};

// One automatic number of a transaction being saved. Owned by the session
// context's AutoGenData together with its ParentList.
struct TAutoGenRec {
  std::string Transid;
  std::string FieldName;
  std::string Prefix;
  std::string Schema;
  std::string TableName;
  std::string RType;
  std::string Expression;
  std::string SQLString;
  std::string MemNo;
  std::string ParentTransid;
  std::string ParentFldName;
  std::string Value;
  std::string PrefixField;
  double RecordId = 0;
  int Rowno = 0;
  std::optional<TStringList> ParentList;
  bool Active = false;
  bool RecordidUpdated = false;
};
using pAutoGenRec = TAutoGenRec*;

// Description of one column of an interactive view; the view engine owns them.
struct TColData {
  std::string columnname;
  std::string datatype;
  std::string ctype;
  std::string alignment;
  std::string ColumnHeading;
  std::string colour;
  std::string fontname;
  std::string fontcolor;
  std::string click, dblclick;
  std::string beforefill;
  std::string font, color;
  std::string langcaption;
  int displayexprn = 0;
  int width = 0;
  int columnno = 0;
  int exprid = 0;
  int decimals = 0;
  int QIndex = -1;
  int VIndex = 0;
  int fontsize = 8;
  int groupno = 0;
  int HlinkColNo = -1;
  int pvcolno = 0;
  bool RunningTotal = false, ComputePost = false, ZeroOff = false, SetFactor = false,
       norepeat = false, hidden = false, displaytotal = false, applycomma = false,
       fontbold = false, fontstrike = false, fontunderline = false, fontitalic = false,
       colseperator = false, encrypted = false, freezecol = false;
  std::string QuerySQLName;
  std::string Expr, DisplayExpr;
  std::string tablename;
  std::string searchname;
  std::string groupheading;
  std::string actname;
  std::string maskchar, maskroles, masking, firstcharmask, lastcharmask;
  std::string negativerep;
  std::string calculatetime;
  pugi::xml_node cellFont;   // a node of the view definition; not owned
  pugi::xml_node hlinknode;  // a node of the view definition; not owned
};
using pColData = TColData*;

// Asks the host to open a transaction-structure form.
using TOnLoadtstruct = std::function<void(const std::string& pname, const std::string& pcaption,
                                          const std::string& optiontype,
                                          const std::string& framename)>;
// Asks the host to collect a view's parameters.
using TOnAcceptParams = std::function<void()>;
// Called after a statement without rows ran, with its text.
using TUpdateChanges = std::function<void(const std::string& SqlText)>;
