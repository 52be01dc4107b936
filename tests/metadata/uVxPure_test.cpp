// Access merge, dialect statement texts, statement recognition and the file
// copy names of the provider: the parts that need no database.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "metadata/uVxAccess.h"
#include "metadata/uVxDialect.h"
#include "metadata/uVxSqlKind.h"
#include "metadata/uVxStructFiles.h"
#include "common/uVlxError.h"
#include "data/uDbBackend.h"
#include "testfiles.h"

namespace {

// Strips every trailing CR and LF, because Raw yields text without a final line break while a
// fixture file may end in one; without this the whole-string comparisons would fail on the file
// ending alone.
std::string Fixture(const std::string& name) {
  std::string t = wyvtest::ReadFixture("metadata/access/" + name);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t;
}

// Prints with format_raw and no indent, so two trees are compared as plain strings. Element order,
// attribute order and text all count, and an element without content appears in the short form, as
// in <a/>.
std::string Raw(const pugi::xml_node& n) {
  std::ostringstream s;
  n.print(s, "", pugi::format_raw);
  return s.str();
}

// Uses EXPECT rather than ASSERT because ASSERT macros can only return from a void function. A
// malformed text is therefore reported and the test carries on with whatever was parsed.
pugi::xml_document Parse(const std::string& text) {
  pugi::xml_document d;
  EXPECT_TRUE(d.load_string(text.c_str())) << text;
  return d;
}

// The intermediate result of the access check: each role's root added in turn.
pugi::xml_document Accumulate(char kind, const std::vector<std::pair<int, std::string>>& roles) {
  pugi::xml_document result;
  // The outer root must exist before the first role is added: document_element() of an empty
  // document is a null node, and the merge would have nothing to attach to.
  result.load_string("<root></root>");
  for (const auto& [k, text] : roles) {
    pugi::xml_document role = Parse(text);
    // The role document is destroyed at the end of each pass, so whatever is to last has to live
    // in result's own tree. The order of roles matters, since each call sees what the earlier ones
    // left behind.
    wyv::AddRoleAccess(result.document_element(), kind, k, role.document_element());
  }
  return result;
}

TEST(AccessMerge, StructureRolesMergeDisabledAndDropMissingItems) {
  auto r = Accumulate('t', {{1, Fixture("tstruct_role1.xml")}, {2, Fixture("tstruct_role2.xml")}});
  EXPECT_EQ(Raw(r.document_element()), Fixture("tstruct_expected.xml"));
}

// The number passed for a role ends up in its wrapper element. Role 2 is the only one added, yet
// it lands in t2 and not t1, with its own root nested inside the wrapper.
TEST(AccessMerge, PositionCountsRolesWithoutAccess) {
  auto r = Accumulate('p', {{2, "<root><a/></root>"}});
  EXPECT_EQ(Raw(r.document_element()), "<root><t2><root><a/></root></t2></root>");
}

// View access takes two steps: Accumulate collects the roles, then MergeViewAccess builds the
// final tree in a document that starts out empty. The numbers 1 and 3 leave a gap, so the merge
// must not rely on consecutive positions.
TEST(AccessMerge, ViewRolesMarkHiddenOrAddToFirstContainer) {
  auto mid = Accumulate('i', {{1, Fixture("iview_role1.xml")}, {3, Fixture("iview_role2.xml")}});
  pugi::xml_document out;
  wyv::MergeViewAccess(mid, out);
  EXPECT_EQ(Raw(out.document_element()), Fixture("iview_expected.xml"));
}

// Stored access definitions that lack the elements the merge reaches by
// position: each must merge without touching a missing node.
TEST(AccessMerge, MissingPositionalNodesDoNotCrash) {
  // In the first case role 1 is an empty root, so role 2's attribute r reaches the root under t1
  // while its g element, having no counterpart there, is left out. The second and third cases show
  // that a later role with no child elements leaves the first unchanged. For 'i', an empty first
  // role still lets the second role's c1 through.
  struct Case {
    char kind;
    std::vector<std::pair<int, std::string>> roles;
    std::string expected;
  } cases[] = {
      {'t', {{1, "<root/>"}, {2, "<root r=\"n\"><g><x/></g></root>"}},
       "<root><t1><root r=\"n\"/></t1></root>"},
      {'t', {{1, "<root><c1/></root>"}, {2, "<root/>"}}, "<root><t1><root><c1/></root></t1></root>"},
      {'t', {{1, "<root><c1><k1><x/></k1></c1></root>"}, {2, "<root>text</root>"}},
       "<root><t1><root><c1><k1><x/></k1></c1></root></t1></root>"},
      {'i', {{1, "<root/>"}, {2, "<root><c1><f a=\"h\"/></c1></root>"}},
       "<root><c1><f a=\"h\"/></c1></root>"},
      {'l', {{1, "<root><c1/></root>"}, {2, "<root><c2/></root>"}}, "<root><c1/></root>"},
  };
  for (const auto& c : cases) {
    auto mid = Accumulate(c.kind, c.roles);
    // Kinds 'i' and 'l' are compared after the second merge step. For 't' the roles have already
    // been combined by AddRoleAccess, so the accumulated tree itself is the result to check.
    if (c.kind == 'i' || c.kind == 'l') {
      pugi::xml_document out;
      wyv::MergeViewAccess(mid, out);
      EXPECT_EQ(Raw(out.document_element()), c.expected);
    } else {
      EXPECT_EQ(Raw(mid.document_element()), c.expected);
    }
  }
}

TEST(AccessRoles, DefaultIsAnExactRoleName) {
  EXPECT_TRUE(wyv::HasDefaultRole("sales,default"));
  EXPECT_TRUE(wyv::HasDefaultRole("sales, default "));  // items are trimmed
  EXPECT_FALSE(wyv::HasDefaultRole("DEFAULT"));          // "default" in that letter case only
  EXPECT_FALSE(wyv::HasDefaultRole("Default"));
  EXPECT_FALSE(wyv::HasDefaultRole("nodefault"));
  // Both items contain the word default, one with a suffix and one with a prefix, so a substring
  // search over the list would wrongly accept them.
  EXPECT_FALSE(wyv::HasDefaultRole("sales,defaults,nodefault"));
  EXPECT_TRUE(wyv::HasDefaultRole("sales,,default"));  // an empty item is passed over
  // Items are trimmed, the empty one is dropped, and the apostrophe is doubled so that o'b stays a
  // single SQL literal.
  EXPECT_EQ(wyv::QuotedRoleList("a, o'b,,c"), "'a','o''b','c'");
  EXPECT_EQ(wyv::RoleItems(" sales , viewer,"), (std::vector<std::string>{"sales", "viewer"}));
  EXPECT_EQ(wyv::AccessKindLetter("tstructs"), 't');
  EXPECT_EQ(wyv::AccessKindLetter("vxpages"), 'p');
  // White space around the element, line ends included, is ignored, but any other text after it
  // makes the definition count as restricted.
  EXPECT_TRUE(wyv::IsUnrestrictedAccessText("  <root></root>\r\n"));
  EXPECT_FALSE(wyv::IsUnrestrictedAccessText("<root/>x"));
}

TEST(SqlKind, QueriesAreRecognisedByTheirLeadingKeyword) {
  // Leading blanks, comments and an opening parenthesis are passed over before the keyword is
  // judged. For a WITH statement the verb after the last common table expression decides, so the
  // one ending in delete is no query. The literal ')' checks that a parenthesis inside quotes does
  // not end the expression's body early.
  struct Case {
    const char* sql;
    bool query;
  } cases[] = {
      {"select 1", true},
      {"SELECT\n* from t", true},
      {"  select 1", true},
      {"-- note\n/* block */ select 1", true},
      {"(select 1) union (select 2)", true},
      {"with a as (select 1 x), b(y) as (select 2) select * from a, b", true},
      {"WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM r WHERE n<3) SELECT n FROM r", true},
      {"with a as materialized (select ')' x) select * from a", true},
      {"with a as (select 1) delete from t where x in (select * from a)", false},
      {"insert into t select * from u", false},
      {"update t set a = 'select'", false},
      {"selectx from t", false},
      {"", false},
      {"with broken", false},
  };
  for (const auto& c : cases) EXPECT_EQ(wyv::IsQueryStatement(c.sql), c.query) << c.sql;
}

TEST(SqlKind, IntoCountsOnlyAsAWord) {
  EXPECT_TRUE(wyv::HasIntoKeyword("select a into #tmp from t"));
  EXPECT_TRUE(wyv::HasIntoKeyword("SELECT a\nINTO x FROM t"));
  EXPECT_FALSE(wyv::HasIntoKeyword("select intotal, pointo from t"));
  // The word appears here as a string literal, a bracketed name and a comment, none of which is
  // the INTO clause.
  EXPECT_FALSE(wyv::HasIntoKeyword("select 'into' as a, [into] from t -- into\n"));
}

TEST(SqlKind, OnlyCurableFailuresAreRetried) {
  using wyv::DbError;
  EXPECT_TRUE(wyv::IsRetryableDbFailure(DbError("deadlock detected", "40P01")));
  EXPECT_TRUE(wyv::IsRetryableDbFailure(DbError("could not serialize access", "40001")));
  EXPECT_TRUE(wyv::IsRetryableDbFailure(DbError("server closed the connection", "08006")));
  EXPECT_TRUE(wyv::IsRetryableDbFailure(DbError("Deadlock found", "40001", 1213)));
  // HY000 is the general-error SQLSTATE and does not tell a lost connection from other failures,
  // so the native code or the message has to settle it.
  EXPECT_TRUE(wyv::IsRetryableDbFailure(DbError("MySQL server has gone away", "HY000", 2006)));
  EXPECT_FALSE(wyv::IsRetryableDbFailure(DbError("syntax error at or near", "42601")));
  EXPECT_FALSE(wyv::IsRetryableDbFailure(DbError("duplicate key value", "23505")));
  EXPECT_FALSE(wyv::IsRetryableDbFailure(DbError("Table 'x' doesn't exist", "42S02", 1146)));
  // An exception that is not a database error carries no state or code, and its message names no
  // passing condition, so it is not retried.
  EXPECT_FALSE(wyv::IsRetryableDbFailure(std::runtime_error("invalid element name")));
  // What the dataset handle raises carries only the server's message.
  struct Case {
    // The last two messages contain the telling words only as parts of column names, so the text
    // match must not be fooled by identifiers quoted in an otherwise permanent error.
    const char* message;
    bool retried;
  } messages[] = {
      {"Deadlock found when trying to get lock; try restarting transaction", true},
      {"Lock wait timeout exceeded; try restarting transaction", true},
      {"deadlock detected", true},
      {"could not serialize access due to concurrent update", true},
      {"terminating connection due to administrator command", true},
      {"Lost connection to server during query", true},
      {"column \"deadlock_count\" does not exist", false},
      {"Unknown column 'lost_connection_total' in 'field list'", false},
  };
  for (const auto& c : messages)
    EXPECT_EQ(wyv::IsRetryableDbFailure(EVlxError(c.message)), c.retried) << c.message;
}

TEST(Dialect, ColumnClauses) {
  // Expected texts are exact, down to doubled and trailing blanks. Type letters work in either
  // case, and a letter without a mapping, such as Q, yields the bare column name. In Access a
  // numeric with decimals becomes DOUBLE and one of width 4 without decimals INTEGER, while text
  // of width 300 becomes Memo where 254 still fits Text.
  struct Case {
    const char *db, *name, *type;
    int w, d;
    // True when an existing column is being changed. PostgreSQL then needs the word type and a
    // USING cast to convert the stored values.
    bool modify;
    // Prefix for the character types: "N" turns VARCHAR into NVARCHAR, and empty leaves it as it
    // is.
    const char* unicode;
    const char* expected;
  } cases[] = {
      {"ms sql", "amount", "n", 12, 2, false, "", "[amount]  NUMERIC(12,2)"},
      {"access", "amount", "N", 12, 2, false, "", "[amount]  DOUBLE"},
      {"access", "amount", "N", 4, 0, false, "", "[amount]  INTEGER"},
      {"access", "notes", "C", 300, 0, false, "", "[notes] Memo"},
      {"access", "notes", "C", 254, 0, false, "", "[notes]  Text(254)"},
      {"postgre", "code", "C", 20, 0, true, "",
       "code type   VARCHAR(20) USING code::  VARCHAR(20)"},
      {"mysql", "Schema", "C", 10, 0, false, "", "`Schema`  VARCHAR(10)"},
      {"oracle", "nm", "C", 10, 0, false, "", "nm  VARCHAR2(10)"},
      {"ms sql", "nm", "C", 10, 0, false, "N", "[nm] NVARCHAR(10)"},
      {"ms sql", "nm", "T", 0, 0, false, "N", "[nm] NVARCHAR(MAX)"},
      {"ms sql", "nm", "T", 0, 0, false, "", "[nm]  VARCHAR(MAX)"},
      {"mysql", "d", "d", 0, 0, false, "", "d  DATETIME"},
      {"oracle", "d", "D", 0, 0, false, "", "d  DATE"},
      {"oracle", "b", "I", 0, 0, false, "", "b  BLOB"},
      {"postgre", "b", "I", 0, 0, false, "", "b BYTEA "},
      {"mysql", "t", "T", 0, 0, false, "", "t Text "},
      {"postgre", "x", "Q", 0, 0, false, "", "x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wyv::JoinStr(c.db, c.name, c.type, c.w, c.d, c.modify, c.unicode), c.expected)
        << c.db << " " << c.name;
}

TEST(Dialect, TableAndColumnStatements) {
  // The condition 1=2 matches no row, so the statement only succeeds or fails depending on whether
  // the table can be read, whatever its size.
  EXPECT_EQ(wyv::TableFoundSql("access", "orders"), "Select * from [ORDERS] where 1=2 ");
  EXPECT_EQ(wyv::TableFoundSql("postgre", "orders"), "Select * from ORDERS where 1=2 ");
  // An empty column list still gives a table with one column, tmpid, whose type depends on the
  // dialect; a given list replaces it.
  EXPECT_EQ(wyv::CreateTableSql("oracle", "tmp", ""), "Create Table TMP(tmpid integer)");
  EXPECT_EQ(wyv::CreateTableSql("mysql", "tmp", ""), "Create Table TMP(tmpid decimal(16)) ENGINE=InnoDB");
  EXPECT_EQ(wyv::CreateTableSql("access", "tmp", ""), "Create Table [TMP] (tmpid double)");
  EXPECT_EQ(wyv::CreateTableSql("ms sql", "tmp", ""), "Create Table [TMP] (tmpid integer)");
  EXPECT_EQ(wyv::CreateTableSql("ms sql", "tmp", "a int"), "Create Table [TMP] (a int)");
  EXPECT_EQ(wyv::CreateTableSql("mysql", "tmp", "a int"), "Create Table TMP(a int) ENGINE=InnoDB");
  EXPECT_EQ(wyv::CreateFieldSql("ms sql", "t", "[a]  DATETIME"), "Alter table [T] add [a]  DATETIME");
  // J stands in for a finished column clause such as JoinStr returns; it is placed in the
  // statement unchanged.
  EXPECT_EQ(wyv::EditFieldSql("ms sql", "t", "J"), "Alter table [T] alter column J");
  EXPECT_EQ(wyv::EditFieldSql("access", "t", "J"), "Alter table [T] modify J");
  EXPECT_EQ(wyv::EditFieldSql("oracle", "t", "J"), "Alter table T modify J");
  EXPECT_EQ(wyv::EditFieldSql("postgre", "t", "J"), "Alter table T alter column J");
  EXPECT_EQ(wyv::DropTableSql("t"), "Drop Table T");
  EXPECT_EQ(wyv::DeleteFieldSql("access", "t", "f"), "Alter table [T] Drop Column [f]");
  EXPECT_EQ(wyv::DeleteFieldSql("oracle", "t", "f"), "Alter table T Drop Column f");
  // MySQL drops a primary key without naming it, so a name starting with Pk_ only selects that
  // form and the rest of it is ignored. Other names are dropped as foreign keys.
  EXPECT_EQ(wyv::DropConstraintSql("mysql", "t", "Pk_anything"), "Alter table T drop primary key ");
  EXPECT_EQ(wyv::DropConstraintSql("mysql", "t", "fk_a"), "Alter table T drop foreign key fk_a");
  EXPECT_EQ(wyv::DropConstraintSql("ms sql", "t", "c"), "Alter table [T] drop Constraint c");
  EXPECT_EQ(wyv::DropConstraintSql("access", "t", "c"), "Alter table [T] drop constraint c");
  EXPECT_EQ(wyv::AddConstraintSql("oracle", "t", "c"), "Alter table T add Constraint c");
  EXPECT_EQ(wyv::ConstraintNameSql("oracle", "lower", "Orders"),
            "Select constraint_name from user_constraints where lower(Table_name) = 'orders'");
  // The name is lowered to match the lowered column, and its apostrophe doubled: O'x becomes
  // 'o''x'.
  EXPECT_EQ(wyv::ConstraintNameSql("ms sql", "lower", "O'x"),
            " SELECT  constraint_name FROM INFORMATION_SCHEMA.TABLE_CONSTRAINTS WHERE "
            "lower(TABLE_NAME) = 'o''x'");
  // No lookup statement exists for this dialect, so a caller must expect an empty string.
  EXPECT_EQ(wyv::ConstraintNameSql("postgre", "lower", "o"), "");
}

TEST(Dialect, NullAndDefaultChanges) {
  // The last argument says whether nulls are allowed. PostgreSQL and Oracle need only the column
  // name, while MySQL and SQL Server restate the column and so take the full clause in the fourth
  // argument.
  EXPECT_EQ(wyv::AlterNotNullSql("postgre", "t", "s", "", false), "ALTER TABLE t ALTER COLUMN s SET NOT NULL");
  EXPECT_EQ(wyv::AlterNotNullSql("oracle", "t", "s", "", true), "ALTER TABLE t MODIFY s NULL");
  EXPECT_EQ(wyv::AlterNotNullSql("mysql", "t", "s", "J", false), "ALTER TABLE t CHANGE s J NOT NULL");
  EXPECT_EQ(wyv::AlterNotNullSql("ms sql", "t", "s", "J", true), "ALTER TABLE t ALTER COLUMN J");
  EXPECT_EQ(wyv::AlterNotNullSql("access", "t", "s", "J", true), "");

  auto ms = wyv::AlterDefaultSql("ms sql", "t", "s", "J", "");
  ASSERT_EQ(ms.sql.size(), 2u);
  EXPECT_EQ(ms.sql[0], "ALTER TABLE t DROP CONSTRAINT df_t_s");
  EXPECT_EQ(ms.sql[1], ms.sql[0]);
  // The tolerated flags run parallel to the statements. The first drop may fail, as the column may
  // have no default constraint yet.
  EXPECT_TRUE(ms.tolerated[0]);
  EXPECT_FALSE(ms.tolerated[1]);
  auto ms2 = wyv::AlterDefaultSql("ms sql", "t", "s", "J", "0");
  // The constraint name is built from table and column, so the old one has to be dropped before
  // the new default can be added under the same name.
  EXPECT_EQ(ms2.sql[1], "ALTER TABLE t ADD CONSTRAINT df_t_s DEFAULT 0 FOR s");
  EXPECT_EQ(wyv::AlterDefaultSql("oracle", "t", "s", "J", "").sql[0], "ALTER TABLE t MODIFY s DEFAULT NULL");
  EXPECT_EQ(wyv::AlterDefaultSql("postgre", "t", "s", "J", "'a'").sql[0], "ALTER TABLE t ALTER s SET DEFAULT 'a'");
  // MODIFY restates the whole column in MySQL, so leaving out a DEFAULT clause is what removes the
  // old default.
  EXPECT_EQ(wyv::AlterDefaultSql("mysql", "t", "s", "J", "").sql[0], "ALTER TABLE t MODIFY J");
  EXPECT_TRUE(wyv::AlterDefaultSql("access", "t", "s", "J", "1").sql.empty());
}

TEST(Dialect, NamesAndFragmentsThatMayReachAStatement) {
  for (const char* ok : {"orders", "_x1", "public.orders", "a$b#c", "Vlx_TransCheck"})
    EXPECT_TRUE(wyv::IsSqlIdentifier(ok)) << ok;
  // A dot must have a name on both sides, and quoted or bracketed names are refused although some
  // dialects accept them.
  for (const char* bad : {"", "1abc", "a b", "a;drop table x", "a--", "\"a\"", "[a]", "a.", ".a",
                          "a'b", "a/*", "t where 1=1"})
    EXPECT_FALSE(wyv::IsSqlIdentifier(bad)) << bad;
  // Every character is a permitted letter; the length alone causes the refusal.
  EXPECT_FALSE(wyv::IsSqlIdentifier(std::string(129, 'a')));
  // A semicolon inside a literal is data and passes; the next case has one outside quotes, which
  // would end the statement.
  EXPECT_TRUE(wyv::IsSqlFragment("id integer, name varchar(20) default 'a;b'"));
  EXPECT_FALSE(wyv::IsSqlFragment("id integer); drop table x"));
  // An open quote would swallow the text that follows the fragment, just as the comment in the
  // next case would cut it off.
  EXPECT_FALSE(wyv::IsSqlFragment("'unclosed"));
  EXPECT_FALSE(wyv::IsSqlFragment("x -- rest"));
  EXPECT_TRUE(wyv::IsSqlNumber("12.50"));
  EXPECT_TRUE(wyv::IsSqlNumber("-3"));
  EXPECT_FALSE(wyv::IsSqlNumber("1 or 1=1"));
  EXPECT_FALSE(wyv::IsSqlNumber("."));
}

TEST(StructureFiles, UnsafeNamesMakeNoPath) {
  auto p = wyv::StructureFile("/lib", "demo", "orders.iviews");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->string(), "/lib/Structures/demo/orders.iviews");
  // The list holds std::string because one name contains a null character: the explicit length 3
  // keeps all of a\0b, where a plain C string would end after a.
  for (const std::string& bad : {std::string("a/b.iviews"), std::string(".."), std::string("..\\x"),
                                 std::string("a\\b"), std::string("a\0b", 3), std::string("x\n"),
                                 std::string("c:x"), std::string()})
    EXPECT_FALSE(wyv::StructureFile("/lib", "demo", bad)) << bad;
  // The project folder is held to the same rule as the file name, and an empty base folder gives
  // no path either.
  EXPECT_FALSE(wyv::StructureFile("/lib", "../etc", "x"));
  EXPECT_FALSE(wyv::StructureFile("", "demo", "x"));
}

}  // namespace

TEST(SqlKind, OuterKeywordIsFoundOnlyInTheOuterStatement) {
  struct Case {
    const char* sql;
    const char* keyword;
    // Byte offset into the original text, comments and literals included. In the row_number case
    // the order by inside the parentheses starts at 29 but is skipped, and the outer one is found
    // at 48. The two words of a keyword may be separated by line breaks or a comment.
    long at;  // -1: not found
  };
  const Case cases[] = {
      {"select a from t where b = 1", "where", 16},
      {"select a from t WHERE b = 1", "where", 16},
      {"select somewhere from t", "where", -1},
      {"select a from (select b from u where c = 1) x", "where", -1},
      {"select a from t where x in (select y from u where z = 1) and w = 'where'", "where", 16},
      {"select 'order by' from t -- order by\n/* order by */", "order by", -1},
      {"select a from t order by a", "order by", 16},
      {"select a from t ORDER\n  BY a", "order by", 16},
      {"select a from t order /* c */ by a", "order by", 16},
      {"select a, row_number() over (order by b) from t order by a", "order by", 48},
      {"select a from t order a", "order by", -1},
      {"select \"order by\" from t", "order by", -1},
      {"select a from t group by a union all select b from u", "union all", 27},
      {"select a from t group by a union select b from u", "union all", -1},
      {"select a from t", "", -1},
  };
  for (const auto& c : cases) {
    const std::size_t at = wyv::FindOuterKeyword(c.sql, c.keyword);
    EXPECT_EQ(at == std::string_view::npos ? -1L : static_cast<long>(at), c.at)
        << c.sql << " / " << c.keyword;
  }
  // From an offset on: the second outer "where" of a union.
  const std::string u = "select a from t where x = 1 union select b from u where y = 2";
  // The first where starts at 16, so searching from 17 passes it. The result, 50, still counts
  // from the start of the text and not from the offset given.
  EXPECT_EQ(wyv::FindOuterKeyword(u, "where", 17), u.rfind("where"));
}
