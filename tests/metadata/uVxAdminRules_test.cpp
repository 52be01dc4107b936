// The password-history rule, the search-list items and the page statement
// of the administration lists, without a database.
#include <gtest/gtest.h>

#include "metadata/uVxAdminRules.h"

namespace {

// The limit passed here is 3. Adding h4 to h1,h2,h3 pushes out h1, while H2 is refused because the
// comparison ignores case, and a refusal hands back the stored text unchanged. A leading comma is
// skipped, so ",h1" still yields h1, yet in "h1,,h2" the entry behind the gap is not seen and h2
// is accepted again.
TEST(PasswordHistory, KeepsTheLastEntriesAndRefusesAReuse) {
  struct Case {
    const char* stored;
    const char* p;
    bool accepted;
    const char* history;
  } cases[] = {
      {"h1,h2,h3", "h4", true, "h2,h3,h4"},
      {"h1,h2,h3", "H2", false, "h1,h2,h3"},
      {"", "p", true, "p"},
      {",h1", "h2", true, "h1,h2"},
      // A lowered setting shortens a longer history by one entry per change.
      {"h1,h2,h3,h4", "h5", true, "h2,h3,h4,h5"},
      // The history ends at its first empty entry.
      {"h1,,h2", "h2", true, "h1,h2"},
  };
  for (const auto& c : cases) {
    const wyv::PasswordHistory r = wyv::NextPasswordHistory(c.stored, c.p, 3);
    EXPECT_EQ(r.accepted, c.accepted) << c.stored << " + " << c.p;
    EXPECT_EQ(r.history, c.history) << c.stored << " + " << c.p;
  }
}

// An empty item stops the reading, so a leading comma gives no items at all, unlike in the
// password history.
TEST(ListItems, EndAtTheFirstEmptyItemAndKeepBlanks) {
  using V = std::vector<std::string>;
  EXPECT_EQ(wyv::ListItems("a,b"), (V{"a", "b"}));
  EXPECT_EQ(wyv::ListItems("a,,b"), (V{"a"}));
  EXPECT_EQ(wyv::ListItems(" a,b,"), (V{" a", "b"}));
  EXPECT_EQ(wyv::ListItems(""), V{});
  EXPECT_EQ(wyv::ListItems(",a"), V{});
}

// Page 0 leaves the statement as it is. Page 3 of size 10 ends at row 3 * 10 = 30 and starts at
// 21; page 2 of size 25 skips (2 - 1) * 25 = 25 rows. For MS SQL the order by moves into
// row_number(), where the columns lose their table prefix, and a sort column missing from the
// select list, such as a.col, is added to it. Without an order by the MS SQL text stays unpaged.
TEST(PagedSql, FormsOfEachKind) {
  const std::string sql = "SQL";
  struct Case {
    const char* kind;
    long long P, S;
    std::string sql, expected;
  } cases[] = {
      {"oracle", 0, 10, sql, sql},
      {"ms sql", 0, 10, "select a from t order by a", "select a from t order by a"},
      {"postgre", 0, 10, sql, sql},
      {"oracle", 3, 10, sql,
       "select  *  from (select  a.* , rownum vxrnum  from ( SQL )a  where rownum <= 30 ) where "
       "vxrnum  >= 21"},
      {"mysql", 1, 25, sql, "SQL LIMIT 25"},
      {"postgre", 1, 25, sql, "SQL LIMIT 25"},
      {"MySQL", 2, 25, sql, "SQL LIMIT 25 OFFSET 25"},
      {"postgre", 2, 25, sql, "SQL LIMIT 25 OFFSET 25"},
      {"access", 2, 25, sql, sql},
      {"mariadb", 1, 25, sql, sql},
      {"ms sql", 1, 10, "select distinct rname from vxuseraccess order by lower(rname)",
       "select * from (select row_number() over (  order by lower(rname)  ) as vxrnum, * from ( "
       "select distinct rname from vxuseraccess ) as abc  ) xy  where vxrnum between 1 and 10 "
       "order by vxrnum"},
      {"ms sql", 2, 10, "select a.x from t a order by a.col desc",
       "select * from (select row_number() over (  order by col  desc ) as vxrnum, * from ( "
       "select a.x ,a.col  from t a ) as abc  ) xy  where vxrnum between 11 and 20 order by vxrnum"},
      // Several columns keep their own directions; the search is case-blind
      // and the body goes lower-cased.
      {"ms sql", 1, 5, "SELECT A.X FROM T A ORDER BY A.X, B.Y DESC",
       "select * from (select row_number() over (  order by x ,y  desc ) as vxrnum, * from ( "
       "select a.x ,b.y  from t a ) as abc  ) xy  where vxrnum between 1 and 5 order by vxrnum"},
      {"ms sql", 1, 10, "select a from t", "select a from t"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wyv::PagedSql(c.kind, c.sql, c.P, c.S), c.expected) << c.kind << " " << c.sql;
}

}  // namespace

namespace {

// One function cuts at the first dot of the file name, the other at the last, and neither takes a
// dot in a directory for an extension. An imported name needs a $ in its last path part; what
// follows loses a fixed four characters, so "Invoice.docx" keeps its dot and "ab" becomes empty.
TEST(PrintNames, ExtensionsAndImportedTemplates) {
  EXPECT_EQ(wyv::CutFileExtension("a.b.fr3"), "a");
  EXPECT_EQ(wyv::CutFileExtension("dir.x/noext"), "dir.x/noext");
  EXPECT_EQ(wyv::WithoutLastExtension("a.b.fr3"), "a.b");
  EXPECT_EQ(wyv::WithoutLastExtension("dir.x/noext"), "dir.x/noext");
  EXPECT_EQ(wyv::ImportedTemplateName("12$Invoice.doc"), "Invoice");
  EXPECT_EQ(wyv::ImportedTemplateName("in/12$Invoice.docx"), "Invoice.");
  EXPECT_EQ(wyv::ImportedTemplateName("12$ab"), "");
  EXPECT_EQ(wyv::ImportedTemplateName("12$/Invoice.doc"), std::nullopt);
  EXPECT_EQ(wyv::ImportedTemplateName("Invoice.doc"), std::nullopt);
}

}  // namespace
