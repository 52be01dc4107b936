// The statement texts with which the provider probes and changes tables,
// columns and constraints, one form per database kind ("oracle", "ms sql",
// "mysql", "postgre", "access"; MariaDB connects as "mysql"). Pure text
// builders: they run nothing and may be used on any thread.
// Names reach these builders only after IsSqlIdentifier accepted them; the
// builders themselves do not check (TVxProvider does, and refuses the call).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wyv {

// True for a plain SQL identifier, optionally qualified ("schema.table"):
// each part starts with an ASCII letter or "_" and continues with letters,
// digits, "_", "$" or "#"; at most 128 bytes a part. Anything else (blanks,
// quotes, brackets, operators, comments) is refused: such a name is never
// spliced into a statement.
bool IsSqlIdentifier(std::string_view name);

// True for a text that may stand in a statement as an SQL fragment given by
// the administration (column definition lists, constraint definitions,
// default values): no ";", no comment markers, no NUL or other control
// character than blanks, tabs and line breaks, and balanced quotes.
bool IsSqlFragment(std::string_view text);

// True for a decimal number as the record ids are written ("12", "-3",
// "4.50"); nothing else may be written bare into a statement.
bool IsSqlNumber(std::string_view text);

// The column clause of one column: the name part and the type part of the
// dialect for type code DType (compared in upper case: N, C, D, T, I; any
// other code gives no type part). MsSqlUnicodeChar is the session's setting
// MsSql_Unicode_Char ("N" asks for the national types on MS SQL).
// ToModify builds the PostgreSQL "type ... USING" form of a column change.
std::string JoinStr(std::string_view dbtype, std::string_view Fname, std::string_view DType,
                    int Width, int Dec, bool ToModify, std::string_view MsSqlUnicodeChar);

// The statements of the table and column operations. T is the table name as
// given; each builder upper-cases it where the operation does.
std::string TableFoundSql(std::string_view dbtype, std::string_view T);
std::string FieldFoundSql(std::string_view FldName, std::string_view TblName);
std::string CreateTableSql(std::string_view dbtype, std::string_view T, std::string_view FName);
std::string CreateFieldSql(std::string_view dbtype, std::string_view T, std::string_view J);
std::string EditFieldSql(std::string_view dbtype, std::string_view T, std::string_view J);
std::string DropTableSql(std::string_view T);
std::string DeleteFieldSql(std::string_view dbtype, std::string_view T, std::string_view F);
std::string DropConstraintSql(std::string_view dbtype, std::string_view T, std::string_view C);
std::string AddConstraintSql(std::string_view dbtype, std::string_view T, std::string_view C);
// Empty for a dialect that has no such query. SQLLower is the dialect's
// lower-case function.
std::string ConstraintNameSql(std::string_view dbtype, std::string_view SQLLower,
                              std::string_view Tablenm);
// Empty for a dialect without the form (Access). J is the column clause
// built with the operation's ToModify.
std::string AlterNotNullSql(std::string_view dbtype, std::string_view T, std::string_view S,
                            std::string_view J, bool IsNullable);

// The statements of a default change, in the order they run. On MS SQL the
// first one (the drop of the old "df_" constraint) may fail harmlessly; the
// flag tells which statements are such tolerated drops.
struct DefaultChange {
  std::vector<std::string> sql;
  std::vector<bool> tolerated;
};
DefaultChange AlterDefaultSql(std::string_view dbtype, std::string_view T, std::string_view S,
                              std::string_view J, std::string_view K);

}  // namespace wyv
