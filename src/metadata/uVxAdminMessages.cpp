// Internal messages between the application's users: sending, the inbox,
// sent and deleted lists, reading, marking read and the two-sided delete
// that archives a row both parties have deleted.
#include "common/uGeneralFunctions.h"
#include "common/uVlxConvert.h"
#include "common/uVlxText.h"
#include "metadata/uVxAdminUtil.h"

using wyv::admin::Command;

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Falls back to "lower" when the session names no function of its own for lower case.
std::string LowerFn(const TGeneralFunctions& g) { return g.SQLLower.empty() ? "lower" : g.SQLLower; }

// A message id as plain digits; raises for anything else.
std::string MessageId(std::string_view id) {
  // Callers put the result unquoted into SQL text, so nothing but digits may pass. " 42 " becomes
  // "42", while "-1", "4 2" and an empty text raise.
  const std::string t = wyv::Trim(id);
  if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos)
    throw EVlxError("Invalid message id : " + std::string(id));
  return t;
}

// Whether vxmessage keeps upddatetime as a date-time column. The platform's
// column is text, in the process-wide date-time form and sorted as such; a
// database may hold a date-time column instead.
bool DatedMessages(TDBManager& m) {
  auto h = m.GetXDS();
  // The condition is never true, so no rows are fetched; the open serves only to get the column
  // descriptions.
  h->SqlText("select upddatetime from vxmessage where 1 = 0");
  h->open();
  bool dated = false;
  for (const auto& d : h->Fields())
    if (wyv::SameText(d.FieldName, "upddatetime"))
      dated = d.DataType == ftDate || d.DataType == ftDateTime || d.DataType == ftTimeStamp;
  h->close();
  return dated;
}

}  // namespace

std::string TVxProvider::MessageParty() const {
  // Limits a statement to messages the session user sent or received. Callers must bind :me, in
  // lower case, because both columns are lowered before the comparison.
  const std::string L = LowerFn(gf());
  return "(" + L + "(fromwhom) = :me or " + L + "(towhom) = :me)";
}

std::string TVxProvider::MessageSent(std::string_view fromwhom, std::string_view towhom,
                                     std::string_view msgstring) {
  // The outcome is always a text: "done" on success, else the reason. Exceptions do not leave this
  // method.
  try {
    if (wyv::LowerCase(fromwhom) != wyv::LowerCase(gf().username))
      return "The sender must be the session user";
    // Group 0 marks a message to one recipient. A semicolon in the list draws a new number that
    // all rows of the message share; it is printed without decimals to fit the numeric column.
    std::string group = "0";
    if (towhom.find(';') != std::string_view::npos) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.0f", gf().Gen_id("vxmessage", 1));
      group = buf;
    }
    // The time always carries its seconds: text columns sort by it.
    const std::string when = wyv::FormatDateTime("ddddd tt", ServerNow(), gf().ShortDateFormat);
    // The type code has to suit the column, which may be a date-time or a text column depending on
    // the database.
    const char* whenType = DatedMessages(*dbm) ? "d" : "c";
    // Every recipient gets a row, in one transaction: all or none.
    RunOwn(
        [&] {
          // The added semicolon ends the last name too, so the search in the loop finds one each
          // time. "ann; bob" becomes "ann; bob;", gives "ann", leaves "bob;", gives "bob" and then
          // ends on the empty rest.
          std::string list = wyv::Trim(towhom) + ";";
          bool first = true;
          while (!list.empty()) {
            const std::size_t semi = list.find(';');
            const std::string to = list.substr(0, semi);
            const std::string id = dbm->Gen_idText(dbm->Connection);
            auto h = dbm->GetXDS();
            h->Submit("msgid", id, "n");
            h->Submit("groupid", group, "n");
            h->Submit("fromwhom", fromwhom, "c");
            h->Submit("towhom", to, "c");
            // The full recipient list goes only into the first row of a group. The sent list picks
            // group rows where towhoms is not null, so a message to several people shows there
            // once.
            if (first && group != "0") h->Submit("towhoms", list.substr(0, list.size() - 1), "c");
            h->Submit("message", msgstring, "c");
            h->Submit("upddatetime", when, whenType);
            // Both sides start at 0, which is the state the received and sent lists look for.
            for (const char* s : {"fromstatus", "tostatus", "readstatus"}) h->Submit(s, "0", "n");
            h->insert("vxmessage");
            first = false;
            list = wyv::Trim(list.substr(semi + 1));
          }
        },
        true);
    return "done";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Lists one page of messages: R for received, S for sent, D for deleted by either side. Errors do
// not leave the method but end up as an error element in the returned document.
TXMLDocumentRef TVxProvider::GetAllMessages(std::string_view loc, std::string_view fs) {
  auto doc = wyv::admin::NewRoot();
  pugi::xml_node root = doc->document_element();
  try {
    const std::string L = LowerFn(gf());
    // The search text is lowered like the column and quoted by Lit. A percent sign or underscore
    // typed by the user still works as a LIKE wildcard. The condition is repeated in each part of
    // a union.
    const std::string F =
        fs.empty() ? std::string()
                   : " AND " + L + "(message) like " + Lit(wyv::LowerCase("%" + std::string(fs) + "%"));
    const std::string U = Lit(wyv::LowerCase(gf().username));
    const std::string cols = "msgid,groupid,fromwhom,towhom,fromstatus,tostatus,readstatus,message,upddatetime";
    // towhoms is renamed to towhom so that group rows show all recipients while both halves of the
    // union keep the same columns.
    const std::string listed =
        "SELECT msgid,groupid,fromwhom,towhoms towhom,fromstatus,tostatus,readstatus,message,upddatetime "
        "FROM VXMESSAGE WHERE ";
    const std::string single =
        "SELECT msgid,groupid,fromwhom, towhom,fromstatus,tostatus,readstatus,message,upddatetime "
        "FROM VXMESSAGE WHERE ";
    std::string sql;
    // Status 0 puts a row in R or S and status 1 in D. Each side has its own status, so one party
    // deleting a message does not change the other's list.
    if (loc == "R")
      sql = "SELECT " + cols + " FROM VXMESSAGE   WHERE " + L + "(TOWHOM)= " + U + " AND TOSTATUS = 0 " + F;
    else if (loc == "S")
      sql = listed + L + "(FROMWHOM)=" + U + " AND FROMSTATUS = 0 AND GROUPID > 0 AND TOWHOMS IS NOT NULL " +
            F + "UNION " + single + L + "(FROMWHOM)=" + U + " AND FROMSTATUS = 0 AND GROUPID = 0 " + F;
    else if (loc == "D")
      sql = listed + L + "(FROMWHOM)=" + U + " AND FROMSTATUS = 1 AND GROUPID > 0 AND TOWHOMS IS NOT NULL " +
            F + "UNION " + single + L + "(FROMWHOM)=" + U + " AND FROMSTATUS = 1 " + F + "UNION " +
            single + L + "(TOWHOM)=" + U + " AND TOSTATUS = 1 " + F;
    else
      throw EVlxError("Invalid message list : " + std::string(loc));
    sql += " order by upddatetime desc";
    auto h = dbm->GetXDS();
    h->buffered(true);
    // The total is counted only when the first page is asked for. Later pages report the number
    // kept in the session, so page 1 has to be read first.
    if (gf().pagination_pageno == 1) {
      Command(*h, dbm->ChangeSqlForPagination(sql, true));
      h->open();
      gf().pagination_totalrows = h->fieldbyname("recno").AsInteger();
      h->close();
    }
    sql = dbm->ChangeSqlForPagination(sql, false);
    Trace("SQL:" + sql);
    Command(*h, sql);
    h->open();
    Trace("Open Successfully");
    const std::string name = "row_" + std::string(loc);
    // Pairs each output element with its column. Only "read" differs from the column it is taken
    // from, readstatus.
    static const std::pair<const char*, const char*> kCols[] = {
        {"msgid", "msgid"},         {"groupid", "groupid"},   {"upddatetime", "upddatetime"},
        {"fromwhom", "fromwhom"},   {"towhom", "towhom"},     {"fromstatus", "fromstatus"},
        {"tostatus", "tostatus"},   {"read", "readstatus"},   {"message", "message"}};
    for (; !h->eof(); h->next()) {
      pugi::xml_node row = root.append_child(name.c_str());
      for (const auto& [el, col] : kCols) row.append_child(el).text() = h->fieldbyname(col).value.c_str();
    }
    h->close();
    root.append_attribute("total_rows") = std::to_string(gf().pagination_totalrows).c_str();
  } catch (const std::exception& e) {
    wyv::admin::Put(root, "error", e.what());
  }
  return doc;
}

TXMLDocumentRef TVxProvider::GetMessage(std::string_view msgid) {
  auto doc = wyv::admin::NewRoot();
  pugi::xml_node root = doc->document_element();
  try {
    // Access has no CASE; decode exists only on Oracle.
    const std::string tw = DbType() == "access"
                               ? "iif(towhoms is null or towhoms = '', towhom, towhoms)"
                               : "case when towhoms is null or towhoms = '' then towhom else towhoms end";
    auto h = dbm->GetXDS();
    h->SqlText("select fromwhom, " + tw + " tw, message from vxmessage where msgid = " +
               MessageId(msgid) + " and " + MessageParty());
    h->parambyname("me").AsString(wyv::LowerCase(gf().username));
    h->open();
    // An unknown id and a message between other users look the same to the caller: an empty root
    // with no error.
    if (!h->eof()) {
      for (const auto& [el, col] : {std::pair{"fromwhom", "fromwhom"}, std::pair{"towhom", "tw"},
                                    std::pair{"message", "message"}})
        root.append_child(el).text() = h->fieldbyname(col).value.c_str();
    }
    h->close();
  } catch (const std::exception& e) {
    wyv::admin::Put(root, "error", e.what());
  }
  return doc;
}

std::string TVxProvider::MessageSetReadStatus(std::string_view msgid) {
  // An id that does not exist or belongs to others updates no row and still returns "done". The
  // party condition admits the sender as well as the recipient.
  try {
    RunOwn(
        [&] {
          RunStatement("update vxmessage set readstatus = 1 where msgid = " + MessageId(msgid) +
                           " and " + MessageParty(),
                       {{"me", wyv::LowerCase(gf().username)}});
        },
        false);
    return "done";
  } catch (const std::exception& e) {
    return "<error>" + std::string(e.what()) + "</error>";
  }
}

std::string TVxProvider::MessageDelete(std::string_view msgid) {
  // Finds out which side the user is on, raises that side's status by one, then archives finished
  // rows. The first delete moves a message from the live list (0) to the deleted list (1), the
  // second (2) takes it out of that list too.
  try {
    const std::string id = MessageId(msgid);
    const std::string me = wyv::LowerCase(gf().username);
    // These stay empty when the user is no party to the message. No status is changed then,
    // although the archive step still runs.
    std::string group, to, from;
    {
      auto h = dbm->GetXDS();
      h->SqlText("select groupid, towhom, fromwhom from vxmessage where msgid = " + id + " and " +
                 MessageParty());
      h->parambyname("me").AsString(me);
      h->open();
      if (!h->eof()) {
        group = h->fieldbyname("groupid").value;
        to = h->fieldbyname("towhom").value;
        from = h->fieldbyname("fromwhom").value;
      }
      h->close();
    }
    std::string update;
    if (!from.empty() && wyv::LowerCase(from) == me) {
      const std::string g = wyv::Trim(group);
      // The group number is put into the SQL as text, so it must be all digits, and 0 means there
      // is no group. A sender's delete covers every row of the group, a recipient's only their
      // own.
      const bool grouped = !g.empty() && g != "0" && g.find_first_not_of("0123456789") == std::string::npos;
      update = grouped ? "update vxmessage set fromstatus = fromstatus + 1 where groupid = " + g
                       : "update vxmessage set fromstatus = fromstatus + 1 where msgid = " + id;
    } else if (!to.empty() && wyv::LowerCase(to) == me) {
      update = "update vxmessage set tostatus = tostatus + 1 where msgid = " + id;
    }
    // The state change and the archive move belong together.
    RunOwn(
        [&] {
          if (!update.empty()) RunStatement(update, {});
          // The copy must come before the delete, with the same condition, or rows would be lost.
          // It takes all rows that have reached 2 on both sides, not just this message. As no
          // columns are named, vxmessage_archive needs the same columns in the same order as
          // vxmessage.
          RunStatement("insert into vxmessage_archive select * from vxmessage where fromstatus=2 and tostatus=2", {});
          RunStatement("delete from vxmessage where fromstatus = 2 and tostatus =2", {});
        },
        true);
    return "done";
  } catch (const std::exception& e) {
    return "<error>" + std::string(e.what()) + "</error>";
  }
}
