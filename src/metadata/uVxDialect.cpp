/*
 * Builds the SQL texts that probe and change tables, columns and constraints, and holds the checks
 * that names, fragments and numbers must pass before they are spliced into a statement. The
 * builders compare the database kind without regard to case and join the pieces into one string;
 * they do not call the checks themselves, so a caller has to run those first. JoinStr makes the
 * column clause that several other builders take as their J argument. Nothing here keeps state or
 * touches a connection.
 */
#include "metadata/uVxDialect.h"

#include "common/uVlxText.h"

namespace wyv {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An empty part fails, which is what refuses "a..b", ".a" and "a." in IsSqlIdentifier. Bytes above
// 0x7F count as neither letter nor digit, so accented names fail too.
bool IsIdentifierPart(std::string_view p) {
  if (p.empty() || p.size() > 128) return false;
  if (!IsAsciiLetter(p[0]) && p[0] != '_') return false;
  for (char c : p)
    if (!IsAsciiLetter(c) && !IsDigit(c) && c != '_' && c != '$' && c != '#') return false;
  return true;
}

bool Is(std::string_view dbtype, std::string_view kind) { return SameText(dbtype, kind); }
bool Bracketed(std::string_view dbtype) { return Is(dbtype, "access") || Is(dbtype, "ms sql"); }

std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string r;
  for (auto p : parts) r += p;
  return r;
}

}  // namespace

// Cuts the name at each dot and checks every part. For "dbo.orders" the first part is "dbo", start
// moves to 4, and "orders" is the last part because no further dot is found.
bool IsSqlIdentifier(std::string_view name) {
  size_t start = 0;
  for (;;) {
    size_t dot = name.find('.', start);
    if (!IsIdentifierPart(name.substr(start, dot == std::string_view::npos ? dot : dot - start)))
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool IsSqlFragment(std::string_view text) {
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    // Stands before the quote handling, so a control character is refused inside a literal as
    // well. The unsigned copy keeps UTF-8 bytes from comparing as negative numbers.
    if (u < 0x20 && c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    // Inside quotes only the matching quote character matters, so 'a;b' and 'x--y' pass while the
    // same marks outside quotes are refused.
    if (quote) {
      if (c == quote) quote = 0;  // a doubled quote closes and reopens
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      quote = c;
      continue;
    }
    if (c == ';') return false;
    if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') return false;
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') return false;
    if (c == '#') return false;  // MySQL line comment
  }
  // A quote still open here would swallow whatever the builder appends after the fragment.
  return quote == 0;
}

// Takes one optional sign, digits and at most one dot. "+7", ".5" and "5." pass; "", "-", "." and
// "1e5" do not, since at least one digit is needed and exponents are not read.
bool IsSqlNumber(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  bool digits = false, dot = false;
  for (; i < t.size(); ++i) {
    if (IsDigit(t[i])) {
      digits = true;
    } else if (t[i] == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  return digits;
}

// For "ms sql", amount, N, 10, 2 the result is "[amount]  NUMERIC(10,2)". For "postgre" with
// ToModify it is the name, " type ", the type, then " USING amount::" and the type again, so that
// existing values are cast to the new type.
std::string JoinStr(std::string_view dbtype, std::string_view Fname, std::string_view DType,
                    int Width, int Dec, bool ToModify, std::string_view MsSqlUnicodeChar) {
  const bool pg = Is(dbtype, "postgre");
  std::string r;
  if (Bracketed(dbtype)) {
    r = Cat({"[", Fname, "]"});
  } else if (Is(dbtype, "mysql") && SameText(Fname, "schema")) {
    // SCHEMA is a reserved word in MySQL, so a column of that name needs backticks.
    r = Cat({"`", Fname, "`"});
  } else {
    r = std::string(Fname);
  }
  if (pg && ToModify) r += " type ";

  const std::string W = std::to_string(Width), D = std::to_string(Dec);
  const bool nchar = Is(dbtype, "ms sql") && MsSqlUnicodeChar == "N";
  const std::string code = UpperCase(DType);
  std::string type;
  if (code == "N") {
    // Access gets a whole-number type only up to width 5 without decimals: (5,0) gives INTEGER,
    // while (6,0) and (5,2) give DOUBLE.
    if (Is(dbtype, "access"))
      type = (Width > 5 || Dec != 0) ? "  DOUBLE" : "  INTEGER";
    else
      type = Cat({"  NUMERIC(", W, ",", D, ")"});
  } else if (code == "C") {
    // An Access Text column ends at 255 characters, so width 254 gives Text(254) and width 255
    // already gives Memo.
    if (Is(dbtype, "oracle"))
      type = Cat({"  VARCHAR2(", W, ")"});
    else if (Is(dbtype, "access"))
      type = Width >= 255 ? " Memo" : Cat({"  Text(", W, ")"});
    else if (nchar)
      type = Cat({" NVARCHAR(", W, ")"});
    else
      type = Cat({"  VARCHAR(", W, ")"});
  } else if (code == "D") {
    type = (Is(dbtype, "ms sql") || Is(dbtype, "mysql")) ? "  DATETIME" : "  DATE";
  } else if (code == "T") {
    if (Is(dbtype, "oracle")) type = "  NCLOB";
    else if (Is(dbtype, "ms sql")) type = nchar ? " NVARCHAR(MAX)" : "  VARCHAR(MAX)";
    else if (Is(dbtype, "mysql")) type = " Text ";
    else if (pg) type = "  Text";
    else type = " Memo";
  } else if (code == "I") {
    if (Is(dbtype, "oracle")) type = "  BLOB";
    else if (Is(dbtype, "ms sql")) type = "  IMAGE";
    else if (Is(dbtype, "mysql")) type = " BLOB ";
    else if (pg) type = " BYTEA ";
    else type = " Memo";
  }
  r += type;
  if (pg && ToModify) r += Cat({" USING ", Fname, "::", type});
  return r;
}

// The condition 1=2 selects no row, so the probe costs little and its answer lies in whether the
// statement runs or fails.
std::string TableFoundSql(std::string_view dbtype, std::string_view T) {
  const std::string U = UpperCase(T);
  if (Bracketed(dbtype)) return Cat({"Select * from [", U, "] where 1=2 "});
  return Cat({"Select * from ", U, " where 1=2 "});
}

std::string FieldFoundSql(std::string_view FldName, std::string_view TblName) {
  return Cat({"select ", FldName, " from ", TblName, " where 1=2 "});
}

// With an empty FName the table starts with a single column, named after T as given plus "id":
// "orders" gives "Create Table ORDERS(ordersid integer)" on Oracle and PostgreSQL.
std::string CreateTableSql(std::string_view dbtype, std::string_view T, std::string_view FName) {
  const std::string U = UpperCase(T);
  const bool my = Is(dbtype, "mysql");
  if (!FName.empty()) {
    if (Bracketed(dbtype)) return Cat({"Create Table [", U, "] (", FName, ")"});
    return Cat({"Create Table ", U, "(", FName, ")", my ? " ENGINE=InnoDB" : ""});
  }
  if (Is(dbtype, "access")) return Cat({"Create Table [", U, "] (", T, "id double)"});
  if (Is(dbtype, "ms sql")) return Cat({"Create Table [", U, "] (", T, "id integer)"});
  if (my) return Cat({"Create Table ", U, "(", T, "id decimal(16)) ENGINE=InnoDB"});
  return Cat({"Create Table ", U, "(", T, "id integer)"});
}

std::string CreateFieldSql(std::string_view dbtype, std::string_view T, std::string_view J) {
  const std::string U = UpperCase(T);
  if (Bracketed(dbtype)) return Cat({"Alter table [", U, "] add ", J});
  return Cat({"Alter table ", U, " add ", J});
}

std::string EditFieldSql(std::string_view dbtype, std::string_view T, std::string_view J) {
  const std::string U = UpperCase(T);
  if (Is(dbtype, "access")) return Cat({"Alter table [", U, "] modify ", J});
  if (Is(dbtype, "ms sql")) return Cat({"Alter table [", U, "] alter column ", J});
  if (Is(dbtype, "postgre")) return Cat({"Alter table ", U, " alter column ", J});
  return Cat({"Alter table ", U, " modify ", J});
}

std::string DropTableSql(std::string_view T) { return "Drop Table " + UpperCase(T); }

std::string DeleteFieldSql(std::string_view dbtype, std::string_view T, std::string_view F) {
  const std::string U = UpperCase(T);
  if (Bracketed(dbtype)) return Cat({"Alter table [", U, "] Drop Column [", F, "]"});
  return Cat({"Alter table ", U, " Drop Column ", F});
}

std::string DropConstraintSql(std::string_view dbtype, std::string_view T, std::string_view C) {
  const std::string U = UpperCase(T);
  if (Is(dbtype, "access")) return Cat({"Alter table [", U, "] drop constraint ", C});
  if (Is(dbtype, "ms sql")) return Cat({"Alter table [", U, "] drop Constraint ", C});
  if (Is(dbtype, "mysql")) {
    // MySQL drops a primary key without naming it, so the first letter of C picks the form:
    // "pk_orders" gives "drop primary key", and a name with another first letter is dropped as a
    // foreign key.
    if (!C.empty() && (C[0] == 'P' || C[0] == 'p'))
      return Cat({"Alter table ", U, " drop primary key "});
    return Cat({"Alter table ", U, " drop foreign key ", C});
  }
  return Cat({"Alter table ", U, " drop Constraint ", C});
}

std::string AddConstraintSql(std::string_view dbtype, std::string_view T, std::string_view C) {
  const std::string U = UpperCase(T);
  if (Is(dbtype, "access")) return Cat({"Alter table [", U, "] add constraint ", C});
  if (Is(dbtype, "ms sql")) return Cat({"Alter table [", U, "] add Constraint ", C});
  return Cat({"Alter table ", U, " add Constraint ", C});
}

std::string ConstraintNameSql(std::string_view dbtype, std::string_view SQLLower,
                              std::string_view Tablenm) {
  // The literal is lower-cased here and the catalog column by SQLLower in the statement, so the
  // table is found whatever case the catalog stores.
  const std::string N = QuotedStr(LowerCase(Tablenm));
  if (Is(dbtype, "ms sql"))
    return Cat({" SELECT  constraint_name FROM INFORMATION_SCHEMA.TABLE_CONSTRAINTS WHERE ",
                SQLLower, "(TABLE_NAME) = ", N});
  if (Is(dbtype, "oracle"))
    return Cat({"Select constraint_name from user_constraints where ", SQLLower,
                "(Table_name) = ", N});
  return {};
}

// PostgreSQL and Oracle switch only the null rule and ignore J. MySQL and MS SQL restate the
// column, so J must carry its full type; MySQL's CHANGE also wants the old name S before the new
// one, which J begins with.
std::string AlterNotNullSql(std::string_view dbtype, std::string_view T, std::string_view S,
                            std::string_view J, bool IsNullable) {
  if (Is(dbtype, "postgre"))
    return Cat({"ALTER TABLE ", T, " ALTER COLUMN ", S, IsNullable ? " DROP NOT NULL" : " SET NOT NULL"});
  if (Is(dbtype, "oracle"))
    return Cat({"ALTER TABLE ", T, " MODIFY ", S, IsNullable ? " NULL" : " NOT NULL"});
  if (Is(dbtype, "mysql"))
    return Cat({"ALTER TABLE ", T, " CHANGE ", S, " ", J, IsNullable ? "" : " NOT NULL"});
  if (Is(dbtype, "ms sql"))
    return Cat({"ALTER TABLE ", T, " ALTER COLUMN ", J, IsNullable ? "" : " NOT NULL"});
  return {};
}

DefaultChange AlterDefaultSql(std::string_view dbtype, std::string_view T, std::string_view S,
                              std::string_view J, std::string_view K) {
  DefaultChange r;
  // Fills both vectors together, so that tolerated[i] belongs to sql[i].
  auto add = [&r](std::string s, bool tolerated) {
    r.sql.push_back(std::move(s));
    r.tolerated.push_back(tolerated);
  };
  if (Is(dbtype, "postgre")) {
    add(K.empty() ? Cat({"ALTER TABLE ", T, " ALTER ", S, " DROP DEFAULT"})
                  : Cat({"ALTER TABLE ", T, " ALTER ", S, " SET DEFAULT ", K}), false);
  } else if (Is(dbtype, "oracle")) {
    // Oracle has no statement that drops a default; setting it to NULL has the same effect on
    // inserts.
    add(Cat({"ALTER TABLE ", T, " MODIFY ", S, " DEFAULT ", K.empty() ? "NULL" : K}), false);
  } else if (Is(dbtype, "mysql")) {
    // MODIFY redefines the whole column, so leaving out the DEFAULT clause is what removes the old
    // default. Anything J fails to repeat, such as NOT NULL, is lost in the same way.
    add(K.empty() ? Cat({"ALTER TABLE ", T, " MODIFY ", J})
                  : Cat({"ALTER TABLE ", T, " MODIFY ", J, " DEFAULT ", K}), false);
  } else if (Is(dbtype, "ms sql")) {
    // On MS SQL a default is a constraint with a name of its own. Deriving the name from table and
    // column, as in "df_orders_qty", lets a later change find and drop it.
    const std::string df = Cat({"df_", T, "_", S});
    const std::string drop = Cat({"ALTER TABLE ", T, " DROP CONSTRAINT ", df});
    add(drop, true);
    // Without a new default the drop runs a second time, and that second
    // failure is reported like any other.
    add(K.empty() ? drop : Cat({"ALTER TABLE ", T, " ADD CONSTRAINT ", df, " DEFAULT ", K, " FOR ", S}),
        false);
  }
  return r;
}

}  // namespace wyv
