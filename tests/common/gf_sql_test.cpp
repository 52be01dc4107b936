// Table-name lower-casing, quoting and the variable scans.
#include <gtest/gtest.h>

#include "common/uGeneralFunctions.h"

using GF = TGeneralFunctions;

// The name behind the keyword is lowered, and so are its other uses, such as the qualifier in
// Customers.Name. Names behind other words, such as join, keep their case. The keyword is searched
// with its blanks, so an update at the very start of the text is not found. Each line-break
// character turns into one blank before the search, which is why "\r\n" leaves two.
TEST(GfSql, TableNameScans) {
  struct Case {
    const char* sql;
    const char* sub;
    const char* want;
  } cases[] = {
      {"select * from Customers c join Orders o on o.cid = c.id", " from ",
       "select * from customers c join Orders o on o.cid = c.id"},
      {"select a from Customers union select b from Suppliers", " from ",
       "select a from customers union select b from suppliers"},
      {"select * from (select * from Customers) x", " from ",
       "select * from (select * from customers) x"},
      {"select Customers.Name from Customers", " from ",
       "select customers.Name from customers"},
      {"select *\r\nfrom\nCustomers", " from ", "select *  from customers"},
      {"select * from   Customers", " from ", "select * from   customers"},
      {"update Stock set qty = 1", " update ", "update Stock set qty = 1"},
      {" update Stock set qty = 1", " update ", " update stock set qty = 1"},
      {"insert into Orders(id) values (1)", " into ", "insert into orders(id) values (1)"},
      {"drop table MyTab", " table ", "drop table mytab"},
      {"select * from ", " from ", "select * from "},           // match at the very end
      {"select * from    ", " from ", "select * from    "},       // only blanks behind
      {"", " from ", ""},
      {"select ÄÖ from Tabelle", " from ", "select ÄÖ from tabelle"},
      // The break that ends a comment stays, or the comment would take the
      // rest of the statement; breaks inside quotes and elsewhere go.
      {"select a from T where (x = 1 -- note\n) and y = 2", " from ", "select a from t where (x = 1 -- note\n) and y = 2"},
      {"select a from T -- c\r\nwhere b = 1", " from ", "select a from t -- c\r\nwhere b = 1"},
      {"select '--a\nb' from T\nwhere c = 1", " from ", "select '--a b' from t where c = 1"},
      {"select a from T -- c ' d\nwhere\nb = 'x'", " from ", "select a from t -- c ' d\nwhere b = 'x'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GF::CallChangeTableNametoLowercase(c.sql, c.sub), c.want) << c.sql;
}

TEST(GfSql, TrimLowerAndQuotedLists) {
  EXPECT_EQ(GF::SQLTrimLower("access"), "LCase(Trim(");
  // The dialect name is compared by exact case, so "Access" gets the general form. Both forms
  // leave two parentheses open for the caller to close.
  EXPECT_EQ(GF::SQLTrimLower("Access"), "Lower(Trim(");
  EXPECT_EQ(GF::SQLTrimLower("postgre"), "Lower(Trim(");
  // An empty separator means the comma.
  EXPECT_EQ(GF::GetQuotedStr("a,b", ""), "'a','b'");
  // The list ends at the first empty piece, so b is not reached.
  EXPECT_EQ(GF::GetQuotedStr("a,,b", ","), "'a'");
  // A quote inside a piece is doubled, as SQL requires within a literal.
  EXPECT_EQ(GF::GetQuotedStr("O'Brien;Smith", ";"), "'O''Brien','Smith'");
  EXPECT_EQ(GF::GetQuotedStr("x||y", "||"), "'x','y'");
  EXPECT_EQ(GF::GetQuotedStr("", ","), "");
}

TEST(GfSql, UsedVariablesAsJson) {
  TGeneralFunctions gf;
  gf.username = "alice";
  gf.AppVars.emplace(false);
  gf.AppVars->Add("Region=North");
  gf.AppVars->Add("Quote=a\"b");
  // The repeated region is listed once and the unknown name is left out. Names from parameters
  // come out in lower case, while a name found in an expression takes its spelling from AppVars.
  // Parameters come before expression variables in the result.
  gf.GetUsedGlobalVarsInSqlParams({"region", "UserName", "unknown", "region"});
  // A double quote in a value is written as ^^dq, because it would otherwise end the JSON string.
  gf.GetUsedGlobalVarsInExpr("iif(quote = {x}, 1, 2)");
  EXPECT_EQ(gf.GlobalVarsInExprAndSqls(),
            "{\"n\":\"region\",\"v\":\"North\"},{\"n\":\"username\",\"v\":\"alice\"},"
            "{\"n\":\"Quote\",\"v\":\"a^^dqb\"}");

  TGeneralFunctions service;
  // With this flag set both collectors do nothing, and the optional list is not even created.
  service.MobileWSFlag = true;
  service.GetUsedGlobalVarsInExpr("username");
  service.GetUsedGlobalVarsInSqlParams({"username"});
  EXPECT_EQ(service.GlobalVarsInExprAndSqls(), "");
  EXPECT_FALSE(service.GlobalVarsInSqlParams.has_value());
}
