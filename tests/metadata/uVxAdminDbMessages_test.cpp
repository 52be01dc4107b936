// Internal messages between the sample's users through the provider on the
// real PostgreSQL and MariaDB servers.
#include "admin2fixture.h"

#include <regex>

namespace {

using admintest::UsersDb;

// Joins the named child of each row with commas, in document order, so one comparison checks
// content, number and order together. An empty child at the front leaves no trace: the values "",
// "hi" give "hi".
std::string Rows(const TXMLDocumentRef& d, const char* child) {
  std::string s;
  for (pugi::xml_node r : d->document_element().children())
    s += (s.empty() ? "" : ",") + std::string(r.child_value(child));
  return s;
}

TEST_P(UsersDb, MessageToSeveralRecipients) {
  Session("demo", "sales,viewer");
  EXPECT_EQ(p->MessageSent("demo", "admin;mary smith@x", "hi"), "done");
  // Each recipient has a row of its own, and ordering by msgid puts the first-named recipient at
  // rows[0]. Both rows share one groupid above zero, while the full list in towhoms is kept on the
  // first row only.
  auto rows = Run("select groupid, towhom, towhoms, msgid from vxmessage order by msgid");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], rows[1][0]);
  EXPECT_GT(std::stod(rows[0][0]), 0);
  EXPECT_EQ(rows[0][1], "admin");
  EXPECT_EQ(rows[0][2], "admin;mary smith@x");
  EXPECT_EQ(rows[1][1], "mary smith@x");
  EXPECT_EQ(rows[1][2], "<null>");
  const std::string first = rows[0][3];

  auto sent = p->GetAllMessages("S", "");
  EXPECT_EQ(Rows(sent, "towhom"), "admin;mary smith@x");
  EXPECT_STREQ(sent->document_element().first_child().name(), "row_S");

  // GetAllMessages takes no user name, so the session decides whose messages are listed. The
  // switch turns the sender's view into the recipient's.
  Session("admin", "default");
  auto inbox = p->GetAllMessages("R", "");
  EXPECT_EQ(Rows(inbox, "message"), "hi");
  EXPECT_EQ(Rows(inbox, "read"), "0");
  // The second argument filters on the message text without regard to case: "H" finds "hi", and
  // "nothing" finds no row.
  EXPECT_EQ(Rows(p->GetAllMessages("R", "H"), "message"), "hi");
  EXPECT_EQ(Rows(p->GetAllMessages("R", "nothing"), "message"), "");
  auto m = p->GetMessage(first);
  EXPECT_EQ(admintest::Raw(m->document_element()),
            "<root><fromwhom>demo</fromwhom><towhom>admin;mary smith@x</towhom><message>hi</message></root>");
  EXPECT_EQ(p->MessageSetReadStatus(first), "done");
  EXPECT_EQ(One("select readstatus from vxmessage where msgid = " + first), "1");
  // An id that is not a plain number must be answered with an error text. Pasted into a where
  // clause, this one would match every row.
  EXPECT_NE(p->MessageSetReadStatus("1 or 1=1").find("<error>"), std::string::npos);

  // This user is neither sender nor recipient. The calls still answer "done", so the answer proves
  // nothing, and the columns are read back to show that tostatus and readstatus stayed 0.
  Session("inactn", "sales");
  EXPECT_EQ(admintest::Raw(p->GetMessage(first)->document_element()), "<root/>");
  EXPECT_EQ(p->MessageDelete(first), "done");
  EXPECT_EQ(p->MessageSetReadStatus(rows[1][3]), "done");
  EXPECT_EQ(One("select tostatus from vxmessage where msgid = " + rows[1][3]), "0");
  EXPECT_EQ(One("select readstatus from vxmessage where msgid = " + rows[1][3]), "0");

  auto wrong = p->GetAllMessages("X", "");
  EXPECT_TRUE(wrong->document_element().attribute("error"));

  Session("demo", "sales,viewer");
  // Here the refusal comes back as text, not as an exception, and the count of 2 shows that no row
  // was written before it.
  EXPECT_EQ(p->MessageSent("admin", "demo", "forged"), "The sender must be the session user");
  EXPECT_EQ(One("select count(*) from vxmessage"), "2");
  std::string many;
  // Builds user1000 to user1029 with a semicolon before each name but the first, so there is no
  // empty recipient at either end.
  for (int i = 0; i < 30; ++i) many += std::string(i ? ";" : "") + "user" + std::to_string(1000 + i);
  EXPECT_EQ(p->MessageSent("demo", many, "all"), "done");
  EXPECT_EQ(One("select count(*) from vxmessage where message = 'all'"), "30");
}

TEST_P(UsersDb, MessagePagesOrderAndDeletes) {
  Session("demo", "sales,viewer");
  for (int i = 0; i < 25; ++i) ASSERT_EQ(p->MessageSent("demo", "admin", "m" + std::to_string(i)), "done");
  Session("admin", "default");
  gf->pagination_pageno = 1;
  // 25 messages in pages of 10 give 10, 10 and 5 rows. The total_rows attribute still counts all
  // 25, not the rows of the page.
  gf->pagination_pagesize = 10;
  auto page = p->GetAllMessages("R", "");
  EXPECT_STREQ(page->document_element().attribute("total_rows").value(), "25");
  EXPECT_EQ(std::distance(page->document_element().begin(), page->document_element().end()), 10);
  gf->pagination_pageno = 3;
  page = p->GetAllMessages("R", "");
  EXPECT_EQ(std::distance(page->document_element().begin(), page->document_element().end()), 5);

  // Left at 3, the page would lie beyond the two rows inserted next.
  gf->pagination_pageno = 0;
  // Fixed ids and dates make the order predictable: 12 is newer than 11 but inserted after it, so
  // "february,january" proves newest first and not insertion order.
  Run("delete from vxmessage;"
      "insert into vxmessage (msgid, groupid, fromwhom, towhom, message, upddatetime, fromstatus, "
      "tostatus, readstatus) values (11, 0, 'demo', 'admin', 'january', '2026-01-10 08:00:00', 0, 0, 0),"
      "(12, 0, 'demo', 'admin', 'february', '2026-02-03 08:00:00', 0, 0, 0)");
  EXPECT_EQ(Rows(p->GetAllMessages("R", ""), "message"), "february,january");

  // One recipient: each party deletes twice, and the row moves to the archive.
  Session("demo", "sales,viewer");
  // The sender's first delete moves the message to the "D" list and the second removes it for the
  // sender alone. The archive still holds nothing after the recipient's first delete; only the
  // fourth call moves the row.
  EXPECT_EQ(p->MessageDelete("11"), "done");
  EXPECT_EQ(Rows(p->GetAllMessages("D", ""), "message"), "january");
  EXPECT_EQ(p->MessageDelete("11"), "done");
  Session("admin", "default");
  EXPECT_EQ(p->MessageDelete("11"), "done");
  EXPECT_EQ(One("select count(*) from vxmessage_archive"), "0");
  EXPECT_EQ(p->MessageDelete("11"), "done");
  EXPECT_EQ(One("select count(*) from vxmessage_archive where msgid = 11"), "1");
  EXPECT_EQ(One("select count(*) from vxmessage where msgid = 11"), "0");
  // Neither party: nothing changes.
  Session("inactn", "sales");
  EXPECT_EQ(p->MessageDelete("12"), "done");
  EXPECT_EQ(One("select fromstatus + tostatus from vxmessage where msgid = 12"), "0");
}

// The sending time in the column's own kind: a text column gets the process
// form with its seconds, a date-time column the date-time; both the server's.
TEST_P(UsersDb, MessageTimesFollowTheColumnsType) {
  Session("demo", "sales,viewer");
  // Each server works out the age against its own clock, so the clock of the test machine plays no
  // part. The placeholder takes a column or an expression.
  const std::string age =
      Pg() ? "abs(extract(epoch from localtimestamp - %s))" : "abs(timestampdiff(second, %s, now()))";
  // Works on a copy of the template, so it can be filled again. The query has no where clause, so
  // the table must hold just the one message; that is why each part deletes first.
  auto seconds = [&](const std::string& value) {
    std::string sql = age;
    sql.replace(sql.find("%s"), 2, value);
    return std::stod(One("select " + sql + " from vxmessage"));
  };
  Run("delete from vxmessage");
  ASSERT_EQ(p->MessageSent("demo", "admin", "dated"), "done");
  // Five minutes leave room for a slow run, yet a time shifted by an hour would still fail.
  EXPECT_LT(seconds("upddatetime"), 300);

  Run("delete from vxmessage");
  Run(Pg() ? "alter table vxmessage alter column upddatetime type varchar(30)"
           : "alter table vxmessage modify upddatetime varchar(30)");
  EXPECT_EQ(p->MessageSent("demo", "admin", "text"), "done");
  const std::string text = One("select upddatetime from vxmessage");
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)"))) << text;
  // The pattern alone cannot tell day from month. Parsing the text day first and comparing it with
  // the server's time does, and it checks the hour as well.
  EXPECT_LT(seconds(Pg() ? "to_timestamp(upddatetime, 'DD/MM/YYYY HH24:MI:SS')::timestamp"
                         : "str_to_date(upddatetime, '%d/%m/%Y %H:%i:%s')"),
            300)
      << text;
  // Emptied before the type changes back, so that no day-first text has to be converted to a
  // date-time.
  Run("delete from vxmessage");
  Run(Pg() ? "alter table vxmessage alter column upddatetime type timestamp using upddatetime::timestamp"
           : "alter table vxmessage modify upddatetime datetime");
}

}  // namespace
