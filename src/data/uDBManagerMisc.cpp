// The settings loader, constraint messages, the error log, the reconnect
// and the pagination rewrite of the database manager.
#include <algorithm>

#include "common/uVlxConvert.h"
#include "data/uDBManager.h"
#include "common/uVlxText.h"
#include "common/uXmlText.h"

namespace {

// A missing element gives "". pugixml also answers child() on a null node with a null node, so
// chained lookups need no checks on the way.
std::string Text(pugi::xml_node n) { return n ? n.text().get() : std::string(); }

// The rest of s from n characters after the start of the first k.
std::string RestAfter(const std::string& s, const std::string& k, std::size_t n) {
  // n counts from the start of k, not from its end. "constraint" has 10 letters and callers pass
  // 12, which also skips the blank and the opening quote or bracket. A text too short for that
  // gives "".
  std::size_t p = s.find(k);
  if (p == std::string::npos || p + n > s.size()) return {};
  return s.substr(p + n);
}

std::string DropLast(std::string s) {
  // Callers use this to take off the closing quote left behind a name; an empty text stays empty.
  if (!s.empty()) s.pop_back();
  return s;
}

std::string IndexRule(const std::string& msg, const std::string& k) {
  // 6 is the length of "index" and the blank after it, and holds for "INDEX" as well.
  std::string r = wyv::Trim(RestAfter(msg, k, 6));
  if (!r.empty()) r.erase(0, 1);
  std::size_t b = r.find(' ');
  if (b != std::string::npos) return wyv::Trim(r.substr(0, b));
  return wyv::Trim(DropLast(r));
}

}  // namespace

// ------------------------------------------------------------ settings

void TDBManager::PrefetchConnectReads() {
  // Queues the reads that SetDefaults makes soon after, with the same statement texts and the same
  // PrepareOnce setting. A change to one of these statements has to be made in both places.
  TGeneralFunctions& g = *gf;
  // Only where SetDefaults sets no search path first, which the reads
  // would then miss.
  if (Connection->DbType != "postgre" || !g.postgre_search_path.empty() ||
      (!LoginUser.empty() && g.LocalProps && g.LocalProps.child(LoginUser.c_str())))
    return;
  // The server time is not queued after a connect error, nor when a service already holds one.
  if (ErrorStr.empty() && GetServerDT && wdt && !(g.IsService && ServerDateTime != 0.0)) wdt->Prefetch();
  if (SetDefaultValues && g.dbmflag != "vlxman") {
    MemoReader("props", "vxprops", g.SQLLower + "(name)='app'", true)->Prefetch();
    TXDS probe("control", Connection, gf);
    probe.SqlText(kConstraintProbe);
    probe.PrepareOnce = true;
    probe.Prefetch();
  }
  // What cannot be queued is read when it is asked for.
  try {
    // Once: a reconnect later in the request has nothing left to queue.
    std::function<void()> reads = std::move(OnConnectReads);
    // A moved-from std::function may still hold something, so it is emptied explicitly. This comes
    // before the call, so that reads which throw are not left to be queued again.
    OnConnectReads = nullptr;
    if (reads) reads();
  } catch (const std::exception& e) {
    Trace(std::string("Reads of the request not queued: ") + e.what());
  }
}

// Takes the application's settings from the vxprops row into the shared general functions object
// and the connection. The search path comes first, as the reads below find their tables through
// it; the settings document follows, then the single values, and last the test for the constraint
// messages.
void TDBManager::SetDefaults() {
  if (gf->dbmflag == "vlxman") return;
  TXDS control("control", Connection, gf);
  TGeneralFunctions& g = *gf;
  if (Connection->DbType == "postgre" && !LoginUser.empty()) {
    if (g.postgre_search_path.empty() && g.LocalProps) {
      std::string path = Text(g.LocalProps.child(LoginUser.c_str()));
      if (!path.empty() && LocalPropsFromRequest && !AllowRequestSearchPath)
        Trace("Search path of the request's vxprops ignored: not allowed by the service settings");
      else
        g.postgre_search_path = path;
    }
    if (!g.postgre_search_path.empty()) SetPgSearchPath(control, g.postgre_search_path);
  }
  auto doc = std::make_shared<pugi::xml_document>();
  // A settings row that is missing, or a stored text that does not parse,
  // leaves the defaults. A read that fails is another matter in the
  // service: going on would number records with site 0 and run on defaults
  // the application never chose, so the request fails instead.
  std::string stored;
  // Tells a read that failed from one that found nothing, as both leave the text empty.
  bool read = false;
  try {
    // Prepared where a prepared statement costs no round trip of its own
    // (queued with the connect's reads on PostgreSQL).
    ReadMemoStream("props", "vxprops", g.SQLLower + "(name)='app'", stored, Connection->DbType == "postgre");
    read = true;
  } catch (const std::exception& e) {
    Log("SetDefaults", e.what());
    if (g.IsService) wyv::RaiseXdsError(e);
  }
  // The text up to a NUL, as a C string reads it, without its blanks.
  std::string_view text = wyv::TrimView(stored);
  // Without a NUL, find gives npos and substr keeps the whole text. The view points into stored,
  // which must stay unchanged until the document is loaded.
  text = text.substr(0, text.find('\0'));
  if (!read || text.empty() || !doc->load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8)) {
    // An empty setting is a normal case and is not traced. What is traced is the document held
    // until now, since AppXML is replaced only further down.
    if (!read || !text.empty()) {
      std::string held;
      if (g.AppXML) held = wyv::XmlDocumentText(*g.AppXML);
      Trace("Error in getting vxpropd " + wyv::MaskSecrets(held));
    }
    doc->reset();
    // An empty root lets the lookups below run as usual and find nothing.
    doc->load_string("<root/>");
  }
  // GlobalProps and mailprops are only handles into this tree, so AppXML has to keep the document
  // alive for as long as they are used.
  g.AppXML = doc;
  if (g.DoDebug.Msg && g.DoDebug.Heeds()) Trace("vxprops xml  = " + wyv::MaskSecrets(wyv::XmlDocumentText(*doc)));
  pugi::xml_node root = doc->document_element();
  // The first child may be a comment or text; the first real element is taken, whatever its name.
  pugi::xml_node first = root.first_child();
  while (first && first.type() != pugi::node_element) first = first.next_sibling();
  if (first) {
    g.GlobalProps = first;
    if (pugi::xml_node m = first.child("mail")) g.mailprops = m;
  }
  if (Connection->DbType == "ms sql" && root.attribute("unicode"))
    g.MsSql_Unicode_Char = wyv::LowerCase(root.attribute("unicode").value()) == "yes" ? "N" : "";
  pugi::xml_node props = root.child("props");
  // Without this element the rest is skipped, the constraint probe included, and the fields set
  // below keep their present values.
  if (!props) return;
  pugi::xml_node ro = props.child("readonlyprops");
  std::string fc = ro ? wyv::Trim(ro.attribute("readonly_fontcolor").value()) : std::string();
  std::string bc = ro ? wyv::Trim(ro.attribute("readonly_bgcolor").value()) : std::string();
  g.ReadOnly_FontColor = fc.empty() ? "clBlack" : fc;
  g.ReadOnly_BgColor = bc.empty() ? "clWindow" : bc;
  // Only an exact "F" hides it; a missing element shows it. The "t" settings below work the other
  // way round: missing means off, and case does not matter.
  g.ShowChangePwd = Text(props.child("showchngpwd")) != "F";
  pugi::xml_node env = props.child("envvar");
  std::string site = Text(env.child("siteno"));
  // A missing site number means site 1, but a text that is no number fails the conversion.
  Connection->SiteNo = site.empty() ? 1 : wyv::StrToInt(wyv::Trim(site));
  g._MainCurr = Text(env.child("currency"));
  g._Millions = Text(env.child("millions"));
  g.Millions = wyv::LowerCase(g._Millions) == "t";
  g.PostAutoGen = wyv::LowerCase(Text(env.child("postauto"))) == "t";
  g.ShortDateFormat.DecimalSeparator = '.';
  // Without a setting, the date becomes the server's present time.
  auto findate = [&](const char* name, const char* tag, TDateTime& out) {
    std::string t = Text(env.child(name));
    if (t.empty()) {
      out = ServerDateTime;
      return;
    }
    Trace(std::string(tag) + t);
    Trace("ft : " + g.ShortDateFormat.ShortDateFormat);
    // A text too short for its groups fails as a conversion, as letters do.
    auto part = [&](std::size_t p, std::size_t n) { return wyv::StrToInt(p < t.size() ? t.substr(p, n) : std::string()); };
    // The groups are read by place, whatever separates them, first as day and month, then as month
    // and day. "01/04/2024" gives 1 April 2024; "04/13/2024" has no month 13, so the second
    // attempt gives 13 April. If both fail, the date keeps its earlier value.
    int a = part(0, 2), b = part(3, 2), y = part(6, 4);
    TDateTime d;
    if (wyv::TryEncodeDate(y, b, a, d) || wyv::TryEncodeDate(y, a, b, d)) out = d;
  };
  findate("finyrst", "fs : ", g.finyrst);
  findate("finyred", "fe : ", g.finyred);
  g.SiteNo = Connection->SiteNo;
  g.SetConnectVariables();
  std::string ef = Text(env.child("oraerrfrom")), et = Text(env.child("oraerrto"));
  // A bound of 0 turns off the range test in GetVorlixMsg, which needs both bounds above 0.
  g.OraErrFrom = ef.empty() ? 0 : g.StrToFloat(ef);
  g.OraErrTo = et.empty() ? 0 : g.StrToFloat(et);
  if (Text(env.child("cursep")) == ".") g.CurrencySeparator = ".";
  if (!g.IsService) g.VlxGetLocaleInfo();
  if (pugi::xml_node ps = props.child("pwdsetting")) {
    // A blank or missing entry leaves the number as it was.
    auto num = [&](const char* n, int& out) {
      std::string t = wyv::Trim(Text(ps.child(n)));
      if (!t.empty()) out = wyv::StrToInt(t);
    };
    num("maxlogintry", g.pwdmaxlogintry);
    num("pwdexpdays", g.pwdexpdays);
    num("pwdalertdays", g.pwdalterdays);
    num("pwdminchars", g.pwdminchars);
    num("pwdprevnos", g.pwdprevnos);
    // These two switches are only ever turned on here; another value does not clear one that is
    // already set.
    if (wyv::LowerCase(Text(ps.child("ispwdalphanum"))) == "t") g.pwdalphanum = true;
    if (wyv::LowerCase(Text(ps.child("pwdaes"))) == "t") g.pwd_AES = true;
  }
  g.GlobalSerialNo = 1;
  try {
    // Only whether the probe opens matters, and its rows are not read. A failure is logged, not
    // raised, and makes GetVorlixMsg skip its lookup.
    control.SqlText(kConstraintProbe);
    control.PrepareOnce = true;
    control.open();
    g.VxConstraintExist = true;
  } catch (const std::exception& e) {
    Log("SetDefaults", e.what());
    g.VxConstraintExist = false;
  }
  control.close();
}

// ------------------------------------------------- constraint messages

std::string TDBManager::GetVorlixMsg(const std::string& ErrMsg) {
  // The constraint or index name is cut out of the database's own error text, by rules for each
  // database, and looked up in vxconstraints. Wherever a step finds nothing, the caller gets the
  // original text back.
  const TGeneralFunctions& g = *gf;
  const std::string t = Connection ? Connection->DbType : std::string();
  std::string N;
  if (t == "oracle") {
    if (ErrMsg.find("ORA-") == std::string::npos) return ErrMsg;
    // Errors in the configured range carry their own message. With a range of 20000 to 20999,
    // "ORA-20001: Stock is short ORA-06512: ..." gives the part between the first colon and the
    // next "ORA-". This comes before the VxConstraintExist test because it needs no table.
    if (g.OraErrFrom > 0 && g.OraErrTo > 0) {
      std::size_t p = ErrMsg.find("ORA-");
      std::size_t c = ErrMsg.find(':', p);
      int code = 0;
      if (c != std::string::npos && wyv::TryStrToInt(ErrMsg.substr(p + 4, c - p - 4), code) &&
          code >= g.OraErrFrom && code <= g.OraErrTo) {
        std::string r = ErrMsg.substr(c + 1);
        std::size_t next = r.find("ORA-");
        return next == std::string::npos ? r : r.substr(0, next);
      }
    }
    if (!g.VxConstraintExist) return ErrMsg;
    if (ErrMsg.find("constraint") != std::string::npos) {
      std::string r = wyv::Trim(RestAfter(ErrMsg, "constraint", 12));
      std::size_t v = r.find("violated");
      // The 2 stands for the closing bracket and the blank before "violated": "APP.UK_A) violated"
      // becomes "APP.UK_A", and the next step drops the schema, leaving "UK_A".
      if (v != std::string::npos) r = wyv::Trim(r.substr(0, v >= 2 ? v - 2 : 0));
      std::size_t d = r.find('.');
      N = d != std::string::npos ? wyv::Trim(r.substr(d + 1)) : r;
    } else if (ErrMsg.find("index") != std::string::npos) {
      N = IndexRule(ErrMsg, "index");
    }
  } else if (t == "ms sql") {
    if (!g.VxConstraintExist) return ErrMsg;
    if (ErrMsg.find("constraint") != std::string::npos) {
      std::string r = wyv::Trim(RestAfter(ErrMsg, "constraint", 12));
      std::size_t d = r.find('.');
      // In "constraint 'UK_A'. Cannot insert" the dot ends the name; the text before it is
      // "UK_A'", and DropLast removes the quote.
      N = d != std::string::npos ? wyv::Trim(DropLast(r.substr(0, d))) : wyv::Trim(DropLast(r));
    } else if (ErrMsg.find("index") != std::string::npos) {
      N = IndexRule(ErrMsg, "index");
    }
  } else if (t == "mysql") {
    if (!g.VxConstraintExist) return ErrMsg;
    if (ErrMsg.find("CONSTRAINT") != std::string::npos) {
      std::string r = wyv::Trim(RestAfter(ErrMsg, "CONSTRAINT", 12));
      std::size_t b = r.find(' ');
      // "CONSTRAINT `fk_a` FOREIGN KEY" is cut at the blank to "fk_a`", then loses the closing
      // quote.
      N = wyv::Trim(DropLast(b != std::string::npos ? r.substr(0, b) : r));
    } else if (ErrMsg.find("INDEX") != std::string::npos) {
      N = IndexRule(ErrMsg, "INDEX");
    } else if (std::size_t k = ErrMsg.find("for key '"); k != std::string::npos) {
      // A unique violation names its key only this way.
      std::string r = ErrMsg.substr(k + 9);
      r = r.substr(0, r.find('\''));
      // The key may be qualified by its table: "orders.uk_a" gives "uk_a".
      std::size_t d = r.rfind('.');
      N = d != std::string::npos ? r.substr(d + 1) : r;
    }
  } else if (t == "postgre") {
    if (!g.VxConstraintExist) return ErrMsg;
    std::string low = wyv::LowerCase(ErrMsg);
    if (low.find("constraint") != std::string::npos) {
      // The word is located in the lower-case copy but taken from the original, so RestAfter finds
      // it in whatever case it was written and the name keeps its own. 'constraint "fk_a" on
      // table' gives fk_a.
      std::string r = wyv::Trim(RestAfter(ErrMsg, ErrMsg.substr(low.find("constraint"), 10), 12));
      std::size_t b = r.find(' ');
      N = wyv::Trim(DropLast(b != std::string::npos ? r.substr(0, b) : r));
    } else if (low.find("index") != std::string::npos) {
      N = IndexRule(low, "index");
    } else {
      // With neither word in it, the whole message becomes the lookup key.
      N = ErrMsg;
    }
  } else {
    return ErrMsg;
  }
  Trace("Constraint Name  = " + N);
  if (N.empty()) return ErrMsg;
  auto x = GetXDS();
  x->buffered(true);
  // Both sides are compared in lower case, as servers report names in different cases. The name
  // comes out of an error text and is bound as a parameter, so quotes in it cannot break the
  // statement.
  x->CDS.CommandText = "select msg from vxconstraints where " + g.SQLLower + "(constraint_name) = :cname";
  x->AssignParam(0, wyv::LowerCase(N), "c");
  x->open();
  if (!x->CDS.Eof()) return x->CDS.FieldByName("msg").value;
  return ErrMsg;
}

void TDBManager::update_errorlog(const std::string& sname, const std::string& errmsg) {
  if (!Connection) return;
  try {
    std::string dialect = wyv::LowerCase(gf->RemoteLogin ? gf->remotedbType : Connection->DbType);
    std::string user = gf->username.substr(0, wyv::Utf8Prefix(gf->username, 14));
    // The Windows user stands in where no user name is set.
    if (user.empty()) user = gf->WinUserName.substr(0, wyv::Utf8Prefix(gf->WinUserName, 14));
    // The server time is put into the template in place of ":value" and becomes part of the
    // statement's text, while the other four values are bound by name.
    std::string date = TGeneralFunctions::FindAndReplace(
        gf->DbDateString, ":value", gf->ConvertToDBDateTime(dialect, GetServerDateTime()));
    auto x = GetXDS();
    x->SqlText("insert into vxerrorlog values(:u," + date + ",:s,:a,:m)");
    x->parambyname("u").AsString(user);
    x->parambyname("s").AsString(sname);
    x->parambyname("a").AsString(gf->execActName);
    x->parambyname("m").AsString(errmsg.substr(0, wyv::Utf8Prefix(errmsg, 249)));
    x->execsql();
  } catch (const std::exception& e) {
    // A failure to record an error is logged and traced only, so that it does not hide the error
    // being recorded.
    Log("update_errorlog", e.what());
    Trace(e.what());
  }
}

bool TDBManager::ReConnectToDatabase() {
  if (!Connection) return false;
  // A transaction begun on the old session ends with it.
  if (Connection == txConn_) txReconnected_ = true;
  try {
    if (Connection->db) Connection->db->Close();
    // The handle is emptied before connecting, so that a non-null one at the end proves a new
    // session.
    Connection->db.reset();
    const std::string t = Connection->DbType;
    if (t == "access") AccessConnect();
    else if (t == "ms sql") MsSqlConnect();
    else if (t == "oracle") {
      OracleConnect();
      // The error text is thrown into the handler below, so this failure is logged and traced like
      // the others and gives false.
      if (!Connection->db) throw EVlxError(ErrorStr);
    } else if (t == "mysql") MySqlConnect(gf->dbase == "mariadb");
    else if (t == "postgre") {
      PostGreConnect();
      // The new session sees the schemas the lost one saw.
      if (!gf->postgre_search_path.empty()) {
        TXDS control("control", Connection, gf);
        SetPgSearchPath(control, gf->postgre_search_path);
      }
    } else return false;
    return Connection->db != nullptr;
  } catch (const std::exception& e) {
    // No operator can answer here: trace and let the caller carry on.
    Log("ReConnectToDatabase", e.what());
    Trace(std::string("DataBase Connection lost due to Network problem. ") + e.what());
    return false;
  }
}

// ----------------------------------------------------------- pagination

namespace {

// True when sql ends in a LIMIT clause of its own ("limit n", "limit n,m",
// "limit n offset m").
bool EndsWithLimit(const std::string& low) {
  // low must already be in lower case. The last "limit" counts, and only as a word of its own, so
  // a column such as "creditlimit" does not match.
  std::size_t p = low.rfind("limit");
  if (p == std::string::npos || p == 0 || (low[p - 1] != ' ' && low[p - 1] != ')' && low[p - 1] != '\n'))
    return false;
  std::string rest = low.substr(p + 5);
  if (rest.empty() || rest[0] != ' ') return false;
  // Only digits, blanks, commas, line breaks and the letters of "offset" may follow. " 10 offset
  // 20" passes; " 5) x" fails at the bracket, so a limit inside a subquery does not count.
  for (char c : rest)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == ' ' || c == ',' || c == '\n' || c == '\r' ||
          std::string_view("offset").find(c) != std::string_view::npos))
      return false;
  return true;
}

bool IsWholeNumber(const std::string& s) {
  int v;
  return !s.empty() && wyv::TryStrToInt(s, v);
}

std::string AfterFirstDot(const std::string& s) {
  // The row numbering stands outside the derived table, where the inner table aliases are unknown:
  // "a.name" has to become "name".
  std::size_t d = s.find('.');
  return d == std::string::npos ? s : s.substr(d + 1);
}

// An MS SQL statement as the row numbering reads it: line breaks as
// blanks, blanks collapsed.
std::string PagingText(const std::string& sql) {
  // Collapsing the blanks lets a plain search find "order by" however the words were spaced.
  return TGeneralFunctions::RemoveExtraSpaces(wyv::Trim(TGeneralFunctions::FindAndReplace(sql, "\r\n", " ")));
}

// The last order list of L (lower case), which the row numbering takes:
// its text from "order by" on (up to a ") ft" that follows) is [at, end).
struct TPagingOrder {
  std::size_t at = std::string::npos, end = std::string::npos;
  std::size_t list = 0;  // where the list starts, after "order by"
};

TPagingOrder PagingOrderOf(const std::string& L) {
  TPagingOrder o;
  o.at = L.rfind("order by");
  if (o.at == std::string::npos) return o;
  o.list = o.at + 8;
  // In "select * from (select a from t order by a) ft" the order list ends before the bracket that
  // closes ft.
  const std::size_t ft = L.find(") ft", o.list);
  o.end = ft == std::string::npos ? L.size() : ft;
  return o;
}

// The select list that column positions are read from (L without its
// order list, lower case).
std::string PagingSelectList(const std::string& L) {
  if (L.find(":vlx_searchval1") != std::string::npos) return wyv::Trim(L.size() > 21 ? L.substr(21) : std::string());
  // 7 is the length of "select ". "select id, name from t" gives "id, name".
  std::string sel = L.size() > 7 ? L.substr(7) : std::string();
  std::size_t f = sel.find("from");
  if (f != std::string::npos) sel.erase(f);
  return wyv::Trim(sel);
}

// The name position k of the select list goes by in the row numbering; ""
// or a star when the list names none there.
std::string PagingPositionName(const std::string& sel, int k) {
  // An alias wins over the column: "a.amt total" and "a.amt as total" both give "total", while a
  // plain "a.name" loses its prefix and gives "name".
  std::string piece = wyv::Trim(TGeneralFunctions::GetNthString(sel, k, ','));
  std::size_t b = piece.find(' ');
  if (b != std::string::npos) {
    piece = piece.substr(b + 1);
    std::size_t b2 = piece.find(' ');
    if (b2 != std::string::npos) piece = piece.substr(b2 + 1);
  } else {
    piece = AfterFirstDot(piece);
  }
  return piece;
}

bool Unnamed(const std::string& name) { return name.empty() || name.find('*') != std::string::npos; }

}  // namespace

std::string wyv::NameOrderPositions(const std::string& sql, const std::function<std::string(int)>& nameOf) {
  // Replaces order positions that the select list cannot name by asking nameOf for them. With
  // nameOf(2) giving "name", "select * from t order by 2 desc" becomes "select * from t order by
  // name desc". Positions the list does name are left for ChangeSqlForPagination.
  std::string S = PagingText(sql);
  // Offsets found in L are applied to S, so lowering the case must leave every byte in its place.
  std::string L = wyv::LowerCase(S);
  const TPagingOrder o = PagingOrderOf(L);
  if (o.at == std::string::npos) return sql;
  std::string rest = L;
  rest.erase(o.at, o.end - o.at);
  const std::string sel = PagingSelectList(rest);
  const std::string list = S.substr(o.list, o.end - o.list);
  std::string named;
  bool changed = false;
  for (std::size_t from = 0; from <= list.size();) {
    // Behind the last comma this is the list's length, so from then goes one past it and ends the
    // loop.
    const std::size_t comma = std::min(list.find(',', from), list.size());
    std::string item = wyv::Trim(std::string_view(list).substr(from, comma - from));
    from = comma + 1;
    const std::size_t b = item.find(' ');
    const std::string pos = item.substr(0, b);
    if (IsWholeNumber(pos) && Unnamed(PagingPositionName(sel, wyv::StrToInt(pos)))) {
      if (const std::string name = nameOf(wyv::StrToInt(pos)); !name.empty()) {
        item = name + (b == std::string::npos ? std::string() : item.substr(b));
        changed = true;
      }
    }
    named += (named.empty() ? " " : ", ") + item;
  }
  // With nothing replaced, the caller gets the original text, with its own line breaks and
  // spacing.
  if (!changed) return sql;
  return S.substr(0, o.list) + named + S.substr(o.end);
}

std::string TDBManager::ChangeSqlForPagination(const std::string& orgSql, bool findCount) {
  long long N = gf->pagination_pageno;
  const long long Z = gf->pagination_pagesize;
  // Page 0 means no paging. Page -1 means the first page and is written back as 1, so later
  // readers of the setting see the page in use; lower numbers are refused.
  if (N == 0) return orgSql;
  if (N < -1) throw EVlxError("Invalid page number " + std::to_string(N));
  if (N == -1) {
    gf->pagination_pageno = 1;
    N = 1;
  }
  if (Z <= 0) throw EVlxError("Invalid page size " + std::to_string(Z));
  const std::string t = wyv::LowerCase(Connection ? Connection->DbType : gf->dbase);
  // Page 3 with 20 rows a page covers rows 41 to 60.
  const std::string from = std::to_string(N * Z - Z + 1), to = std::to_string(N * Z);
  // A trailing ";" would end the statement before the added clause.
  std::string sql = wyv::Trim(orgSql);
  while (!sql.empty() && (sql.back() == ';' || static_cast<unsigned char>(sql.back()) <= ' ')) sql.pop_back();
  if (t == "oracle") {
    // The count takes in the whole result, not just one page.
    if (findCount) return "select  count(*) recno from (select  a.* , rownum rnum  from ( " + sql + " )a)";
    // Oracle gives rownum to rows as they pass, so a range starting above 1 would match nothing in
    // the same query. It is therefore numbered inside, over the ordered rows, and filtered
    // outside.
    return "select  *  from (select  a.* , rownum vxrnum  from ( " + sql + " )a  ) where vxrnum between " + from +
           " and " + to;
  }
  if (t == "mysql" || t == "mariadb" || t == "postgre") {
    if (findCount) return "select  count(*) recno from (select  a.*   from ( " + sql + " )a) aa";
    // A statement cannot take a second LIMIT, so one with its own is wrapped and the pages are
    // taken from within its rows.
    if (EndsWithLimit(wyv::LowerCase(sql))) sql = "select * from (" + sql + ") vxpage";
    if (N == 1) return sql + " LIMIT " + std::to_string(Z);
    return sql + " LIMIT " + std::to_string(Z) + " OFFSET " + std::to_string(N * Z - Z);
  }
  if (t != "ms sql") return orgSql;

  // S keeps the caller's case and L is for searching. Every erase and insert below is made in
  // both, so that their offsets stay equal.
  std::string S = PagingText(sql);
  std::string L = wyv::LowerCase(S);
  if (L.find("order by") == std::string::npos)
    throw EVlxError("Order by clause is must for SQL pagination. Please check the defined SQL");
  std::size_t P = L.rfind("order by");
  std::string after = L.substr(P + 8);
  std::string O;
  std::size_t ft = after.find(") ft");
  if (ft != std::string::npos) {
    // ft was found in the text after "order by", so it serves here as a length.
    O = wyv::Trim(S.substr(P + 8, ft));
    std::size_t len = std::string("order by ").size() + O.size();
    S.erase(P, len);
    L.erase(P, len);
  } else {
    O = wyv::Trim(S.substr(P + 8));
    S.erase(P);
    L.erase(P);
  }
  // An offset of no rows only lets a derived table keep its order; the
  // window takes the order without it.
  if (const std::string kNoOffset = " offset 0 rows";
      O.size() > kNoOffset.size() && wyv::LowerCase(O.substr(O.size() - kNoOffset.size())) == kNoOffset)
    O = wyv::Trim(O.substr(0, O.size() - kNoOffset.size()));
  // W collects the window's order list, D a direction set once behind it, and A the order columns
  // that the select list must gain.
  std::string W, D, A;
  auto occurs = [&](const std::string& item) { return L.find(wyv::LowerCase(item)) != std::string::npos; };
  if (O.find(',') == std::string::npos) {
    std::string item = O;
    std::size_t b = O.find(' ');
    if (b != std::string::npos) {
      D = O.substr(b);
      item = O.substr(0, b);
    }
    // The window sees only what the inner select returns, so an order column that appears nowhere
    // in the text has to be added there.
    if (!IsWholeNumber(item) && !occurs(item)) A += "," + item;
    W = AfterFirstDot(item);
  } else {
    std::string first = wyv::Trim(TGeneralFunctions::GetNthString(O, 1, ','));
    // The first item decides. With a direction on it, every item keeps its own: "a desc, b asc".
    // Otherwise a direction found later goes once at the end: "a, b desc" gives the list "a,b" and
    // the direction "desc".
    const bool perItem = first.find(' ') != std::string::npos;
    for (int k = 1;; ++k) {
      std::string item = wyv::Trim(TGeneralFunctions::GetNthString(O, k, ','));
      if (item.empty()) break;
      std::string dir;
      std::size_t b = item.find(' ');
      if (b != std::string::npos) {
        dir = wyv::Trim(item.substr(b));
        item = item.substr(0, b);
      }
      if (!IsWholeNumber(item) && !occurs(item)) A += "," + item;
      item = AfterFirstDot(item);
      if (perItem) {
        W += item + " " + dir + ",";
      } else {
        W += item + ",";
        if (!dir.empty()) D = dir;
      }
    }
    if (!W.empty()) W.pop_back();
  }
  // A "*" list selects every column already: one more of the same name
  // would repeat a column of the numbered table.
  if (L.find(" distinct ") == std::string::npos && !A.empty() && PagingSelectList(L) != "*") {
    // Under distinct an added column would change which rows count as equal, so none is added
    // there.
    A += "  ";
    std::size_t at = L.find(":vlx_searchval1") != std::string::npos ? L.find(" from ", 21) : L.find(" from ");
    if (at != std::string::npos) {
      // "select id from t" ordered by name becomes "select id,name from t". Going in at the end of
      // the list, the new column does not shift the positions before it.
      S.insert(at, A);
      L.insert(at, wyv::LowerCase(A));
    }
  }
  // Column positions in the window order become names of the select list;
  // the server numbers rows by no position.
  const std::string sel = PagingSelectList(L);
  // For "select id, a.name from t order by 2 desc" the position 2 becomes "name", and the window
  // orders by name desc.
  std::string W2;
  for (int k = 1;; ++k) {
    std::string item = TGeneralFunctions::GetNthString(W, k, ',');
    if (item.empty()) break;
    if (IsWholeNumber(wyv::Trim(item))) {
      item = PagingPositionName(sel, wyv::StrToInt(wyv::Trim(item)));
      if (Unnamed(item))
        throw EVlxError("Order by a column position needs a named select list for SQL pagination. Please check the "
                        "defined SQL");
    }
    W2 += (k > 1 ? "," : "") + item;
  }
  W = W2;
  // The shared direction is added only now, because "2 desc" would not have been recognised as a
  // position above.
  if (!D.empty()) W += " " + D;
  const std::string X = " order by " + W;
  if (findCount)
    return "select count(*) recno from (select row_number() over ( " + X + " ) as vxrnum, * from ( " + S +
           ") as abc  ) xy";
  // The page is cut by row number, and the outer order by is needed because a derived table's rows
  // come in no guaranteed order.
  return "select * from (select *,row_number() over ( " + X + " ) as vxrnum from ( " + S +
         ") as abc  ) xy  where vxrnum between " + from + " and " + to + " order by vxrnum";
}
