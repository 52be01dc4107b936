// TFrameSQL: the list-view SELECT builder of a transaction structure. It
// writes the structure's primary table as "a1", one join per further table
// a listed column lives in and one per source-key column, the record id,
// workflow and cancel columns, the search and transaction conditions with
// table names turned into aliases, the "{viewfilter}" placeholder, an
// optional period block and an ORDER BY. Join dialects ("ms sql",
// "postgre", "mysql": MariaDB connects as "mysql") use left outer joins;
// the others list tables in FROM ("(+)" outer joins on Oracle).
// Safety: names from definitions (tables, schema, fields, source tables and
// fields, listvieworderby, plain column names) reach the text only when they
// are SQL identifiers, else EVlxError "Invalid SQL name <name>". Search
// values are raw texts the builder writes as dialect literals; numbers go in
// bare only when they are plain decimal numbers, dates only when they parse
// in the session's date format. SearchCondition, TransCondition and OrdBy
// are SQL written by calling code, never request text: they are spliced as
// given.
// Ownership: the structure, the column list and the parser are lent.
// Thread rules: one object per call on the request's thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/uStringList.h"
#include "structure/uStructDef.h"

class TVxProvider;
class TEVAL;
class TGeneralFunctions;

namespace wyv {

// A date typed in the session's date format as the dialect's date
// expression (ConvertToDBDateTime of dbType inside DbDateString); empty when
// the text is no date.
std::string DbDateLiteral(const TGeneralFunctions& gf, std::string_view dbType, std::string_view text);

}  // namespace wyv

class TFrameSQL {
 public:
  // Keeps the structure, its provider and the column list (none owned).
  TFrameSQL(TStructDef* structdef, TStringList* ViewFlds, std::string_view SearchFld,
            std::string_view SearchVal);

  std::string SearchField;  // search fields (captions or names), "~~" between
  std::string SearchValue;  // raw search values, "~~" between; "%%" matches all
  std::string SchemaName;   // the structure's schema + "." or empty
  std::string TempSearchVal;
  pFld fld = nullptr;
  TStringList* ViewFields;  // wanted columns (captions or names), lent
  TStructDef* sdef;
  std::string SearchCondition, TransCondition;  // SQL of the calling code
  bool ForListView = false;
  std::string block;  // "Month", "Week", "Day" or empty
  TEVAL* Parser = nullptr;  // lent; source of "viewfilter" and the markers' values
  TVxProvider* Vlx;
  std::string OrdBy;  // SQL of the calling code appended by FrameSelectSQL

  // The list-view SELECT; empty when ViewFields is null. Raises EVlxError
  // for a refused name or search value, and what FillCompanyParams raises.
  std::string FrameListSQL();
  // The SELECT of a search or list; Parser must be set.
  std::string FrameSQL();
  // The search SELECT ending in the record id, followed by OrdBy.
  std::string FrameSelectSQL();
  // Condition lines "connector$$field$$operator$$value1$$value2" as one
  // bracketed condition, two lines to a bracket. Raises EVlxError
  // "Incorrect field name has been entered for search field." (no such
  // field), "Incorrect operator has been entered for search condition.",
  // "Incorrect logical operator has been entered for search condition.",
  // and the numeric and date value messages.
  std::string GetConditionString(const TStringList& CondDetails);
  // The first field with a table whose caption or name is f (any case).
  pFld GetFld(std::string_view f) const;
  // "{name}" and "(:name)" markers filled from Parser's variables. A value
  // a request set must be a plain name (each comma item in a bracket).
  // Raises EXDSError "Invalid SQL" for an unclosed marker or a refused
  // value, EVlxError when Parser is not set.
  std::string FillCompanyParams(std::string_view sql);

 private:
  struct Lists {
    std::vector<std::string> tables;                          // alias k+1 at k
    std::vector<std::pair<std::string, std::string>> aliases;  // "table." -> "aN."
    std::vector<std::string> selected;
  };
  std::string BuildSelect(std::string S, std::string F, std::string W, Lists& b,
                          std::string_view extra, std::string_view tag);
  std::string AddPeriodBlock(std::string W) const;
  std::string FillBracketParams(std::string sql);
  std::string MakeCondition(std::string_view fname, std::string_view dtype, std::string_view op,
                            std::string_view v1, std::string_view v2) const;
  // Alias of table (schema-qualified as listed), joined when new.
  std::string AliasOf(const std::string& table, std::string& F, std::string& W, Lists& b) const;
  std::string SourceJoin(const TFld& f, const std::string& Y, std::string& F, std::string& W,
                         Lists& b) const;
  void Start(std::string& F, std::string& W, Lists& b) const;
  std::string DbType() const;
  bool IsKind(std::string_view kind) const;
  bool JoinDialect() const;
  std::string Lit(std::string_view v) const;
  std::string DateText(std::string_view v) const;
  void Trace(std::string_view s) const;
  std::string ValueOf(std::string_view name, bool bracket);
};
