// The provider against the real PostgreSQL and MariaDB test servers, over the
// sample application's platform tables. Each case writes rows under names of
// its own (with the process id), so cases may run side by side.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/uCompress.h"
#include "common/uVlxText.h"
#include "data/recordingsession.h"
#include "metadata/uVxProvider.h"
#include "sampleapp.h"

namespace fs = std::filesystem;

namespace {

// Raw output has no indentation or line ends, so expected elements can be written as one string
// and attribute order is checked as well.
std::string Raw(const pugi::xml_node& n) {
  std::ostringstream s;
  n.print(s, "", pugi::format_raw);
  return s.str();
}

std::string AccessFixture(const std::string& name) {
  std::string t = wyvtest::ReadWholeFile(fs::path(WYV_FIXTURES_DIR) / "metadata" / "access" / name);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  // The line end at the close of a fixture file has to go, because the text is compared character
  // by character with the output of Raw and is also stored as it stands by the access test.
  return t;
}

// The suffix of every name a test writes: the process and the moment it
// started, in digits only (a save may upper-case a name), so that a later run
// that gets the same process id never meets rows an earlier run left.
const std::string& RunSuffix() {
  // The static is set on first use and then stays, so all names made in this process share one
  // suffix and TearDown can find them by it.
  static const std::string suffix = [] {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // The remainder keeps the microseconds within the second, at most six digits, which leaves
    // room in short name columns.
    return std::to_string(getpid()) + "_" + std::to_string(us % 1000000);
  }();
  return suffix;
}

// The same base gives the same name throughout a run. Tag("Long") and Tag("long") thus differ only
// in letter case, which the case-blind lookups rely on.
std::string Tag(const std::string& base) { return base + RunSuffix(); }

// One request's worth of objects on one sample database: a manager connected
// through "vxapps.xml" in the library folder, and the provider over it.
struct Session {
  std::unique_ptr<TDBManager> dbm;
  std::unique_ptr<TVxProvider> p;
  // This points into the manager and must not be used once dbm is gone.
  TGeneralFunctions* gf = nullptr;
  std::vector<std::string> trace;

  Session(const fs::path& lib, const fs::path& work, const std::string& user,
          const std::string& session) {
    dbm = std::make_unique<TDBManager>(lib.string());
    dbm->gf->IsService = true;
    dbm->ConnectToDatabase("wyvdemo");
    gf = dbm->gf;
    gf->connectionname = "wyvdemo";
    gf->username = user;
    gf->SessionId = session;
    // The tests find the Structures and Docs folders below this path.
    gf->StartPath = work.string();
    gf->AppName = "wyvdemo";
    // The callback holds the address of this Session, so the object must stay where it was built;
    // the fixture keeps it behind a pointer for its whole life.
    gf->DoDebug.Msg = [this](std::string_view m) { trace.emplace_back(m); };
    p = std::make_unique<TVxProvider>(dbm.get());
  }
  ~Session() {
    // The provider was given a bare pointer to the manager, so it has to go first.
    p.reset();
    dbm.reset();
  }
};

// Every case runs once per engine, with "pg" or "my" as its parameter. SetUp loads the sample
// tables, writes the connection file into a folder of the case and opens a session as "tester";
// TearDown closes the session before it removes rows and folder.
class ProviderDb : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "pg") {
      WYV_REQUIRE_PG(pg);
      db = wyvtest::LoadSamplePg(pg, "metadata");
    } else {
      WYV_REQUIRE_MY(my);
      db = wyvtest::LoadSampleMy(my, "metadata");
    }
    // Process id and engine in the folder name keep parallel processes and the two engines out of
    // each other's files.
    dir = fs::temp_directory_path() / ("wyv-h6-meta-" + std::to_string(getpid()) + "-" + GetParam());
    fs::create_directories(dir);
    // The connection file must exist before the Session is built, since its constructor connects
    // at once.
    wyvtest::WriteVxApps(dir, db);
    // The session id carries the run suffix too, so rows keyed by session are found again in
    // TearDown.
    s = std::make_unique<Session>(dir, dir, "tester", Tag("S1-"));
  }
  void TearDown() override {
    // Closing the session first ends whatever transaction a failed case left open, which could
    // otherwise block the deletes below.
    s.reset();
    // The shared sample tables keep only what other cases wrote.
    if (!db.dialect.empty()) {
      // Each table is paired with the column that holds the tagged name, which is not "name"
      // everywhere: access rows are found by sname and lock rows by transid.
      for (const auto& [table, column] :
           std::vector<std::pair<const char*, const char*>>{
               {"iviews", "name"}, {"tstructs", "name"}, {"lviews", "name"},
               {"vxcustomviews", "name"}, {"vxpages", "name"}, {"printprops", "name"},
               {"vxprops", "name"}, {"prints", "name"}, {"vxuseraccess", "sname"},
               {"vxlanguage", "sname"}, {"vxmtranscontrol", "transid"},
               {"vlx_transcheck", "sessionid"}}) {
        // The try stands inside the loop, so a table that cannot be cleaned does not keep the
        // later ones from being cleaned.
        try {
          Rows(std::string("delete from ") + table + " where " + column + " like '%" + RunSuffix() + "'");
        } catch (const std::exception&) {
          // Cleaning up is a courtesy to later runs; the case's result stands.
        }
      }
    }
    // The error code form does not throw, so a folder that cannot be removed does not turn a
    // passed case into a failure.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // These statements go through the sample database handle and not through the provider, so a
  // check of stored rows does not lean on the code it checks.
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    return wyvtest::SampleRows(db, sql);
  }
  TVxProvider& P() { return *s->p; }

  wyvtest::SampleDb db;
  fs::path dir;
  std::unique_ptr<Session> s;
};

TEST_P(ProviderDb, LoadJoinsPiecesCaseBlindByNameAndExactlyByCaption) {
  const std::string name = Tag("MyView");
  const std::string lname = wyv::LowerCase(name);
  // The pieces are inserted in the order 2, 3, 1, and only joined by blobno do they parse: the
  // opening root tag, then b, then the closing tag. The blank before the root in piece 1 must do
  // no harm.
  Rows("insert into iviews (name, caption, blobno, props) values ('" + lname + "', 'Cap " + name +
       "', 2, '<b/>'), ('" + lname + "', 'Cap " + name + "', 3, '</root>'), ('" + lname +
       "', 'Cap " + name + "', 1, ' <root a=\"1\">')");
  // The rows hold the name in lower case and the request comes in upper case.
  auto d = P().GetStructure("iviews", wyv::UpperCase(name), "", "");
  EXPECT_EQ(Raw(d->document_element()), "<root a=\"1\"><b/></root>");
  auto byCaption = P().GetStructure("iviews", "", "Cap " + name, "");
  EXPECT_EQ(Raw(byCaption->document_element()), "<root a=\"1\"><b/></root>");
  if (GetParam() == "pg") {  // MariaDB's default collation compares without case
    auto wrongCase = P().GetStructure("iviews", "", "cap " + lname, "");
    // A caption that differs in case finds nothing, and nothing found is an empty root element,
    // not a null document or an exception.
    EXPECT_EQ(Raw(wrongCase->document_element()), "<root/>");
  }
  // Letters beyond ASCII are lowered by the database on both sides.
  const std::string accented = Tag("\xc3\x89mile");
  pugi::xml_document ax;
  ax.load_string("<root><e/></root>");
  P().SetStructure("iviews", accented, "E", ax, false);
  EXPECT_TRUE(P().GetStructure("iviews", accented, "", "")->document_element().child("e"));
  P().SetStructure("iviews", accented, "E", ax, false);
  // The second save must recognise the first one's row by the accented name. If the two sides
  // lowered the letter differently, the old row would stay and there would be two.
  EXPECT_EQ(Rows("select blobno from iviews where name = '" + accented + "'").size(), 1u);
  auto missing = P().GetStructure("iviews", Tag("nothere"), "", "");
  EXPECT_EQ(Raw(missing->document_element()), "<root/>");
  EXPECT_NE(std::find(s->trace.begin(), s->trace.end(), "Step5"), s->trace.end());
  // The kind is used as a table name, which SQL cannot take as a bound parameter, so a text that
  // is more than a name has to raise.
  EXPECT_THROW(P().GetStructure("iviews where 1=1 --", "x", "", ""), EVlxError);
}

TEST_P(ProviderDb, CompressedStructureRoundTripsAndLongContentSpansPieces) {
  const std::string name = Tag("so");
  std::string big(70000, 'x');
  // Caches other parts derive from the structure go with its change.
  const fs::path folder = dir / "Structures" / "wyvdemo";
  fs::create_directories(folder);
  // The flag tells which files must outlive the save. The last three stay because one has another
  // letter where the underscore belongs, one has another extension and one belongs to another
  // structure.
  const std::vector<std::pair<std::string, bool>> files = {
      {name + ".res", false}, {name + ".cls", false}, {name + ".pfx", false},
      {name + ".agf", false}, {name + "_grid.cds", false}, {name + "_.cds", false},
      {name + "x.cds", true},  {name + "_grid.txt", true}, {"other.res", true}};
  // The files must be there before the save, or their absence afterwards would prove nothing.
  for (const auto& [f, stays] : files) std::ofstream(folder / f) << "c";
  pugi::xml_document xml;
  xml.load_string(("<root wflow=\"t\"><f>" + big + "</f><g>\xc3\xa9</g></root>").c_str());
  P().SetStructure("tstructs", name, "Sales order", xml, false);
  auto rows = Rows("select blobno, workflow from tstructs where name = '" + name + "' order by blobno");
  ASSERT_EQ(rows.size(), 1u);  // 70 kB of one letter compresses into one piece
  // The workflow column is filled from the wflow attribute of the root, so it can be queried
  // without unpacking the stored text.
  EXPECT_EQ(rows[0][1], "t");
  auto d = P().GetStructure("tstructs", name, "", "");
  EXPECT_EQ(d->document_element().child_value("f"), big);
  // A letter of two bytes shows that compressing and unpacking keep the encoding.
  EXPECT_STREQ(d->document_element().child_value("g"), "\xc3\xa9");
  // The file copy takes the kind as its extension and lies in the folder of the project.
  EXPECT_TRUE(fs::exists(dir / "Structures" / "wyvdemo" / (name + ".tstructs")));
  EXPECT_FALSE(fs::exists(dir / "Structures" / "wyvdemo" / (name + ".xml")));
  for (const auto& [f, stays] : files) EXPECT_EQ(fs::exists(folder / f), stays) << f;

  // A plain text definition of many characters splits over rows without
  // cutting a character in two.
  std::string text;
  for (int i = 0; i < 25000; ++i) text += "\xc3\xa9";  // 50000 bytes
  pugi::xml_document iv;
  iv.load_string(("<root><t>" + text + "</t></root>").c_str());
  P().SetStructure("iviews", Tag("Long"), "Long", iv, false);
  // The 50000 bytes do not fit one piece and need exactly two rows.
  EXPECT_EQ(Rows("select blobno from iviews where name = '" + Tag("Long") + "'").size(), 2u);
  // Comparing the whole text would show a letter damaged at the joint between the two pieces. The
  // request also uses another letter case than the save.
  EXPECT_EQ(std::string(P().GetStructure("iviews", Tag("long"), "", "")->document_element().child_value("t")), text);
}

// The file copy after a committed save: a copy that cannot be written is
// traced and the save stands; with "folder" the copy is the only store, so
// its failure is the save's.
TEST_P(ProviderDb, FileCopyOfASaveAndTheFolderOnlyStore) {
  const fs::path folder = dir / "Structures" / "wyvdemo";
  fs::create_directories(folder);
  pugi::xml_document xml;
  xml.load_string("<root><f>one</f></root>");
  const std::string stored = Tag("copyblocked");
  // A folder where the copy should go: the rename over it fails.
  fs::create_directories(folder / (stored + ".iviews") / "x");
  // The rows are already committed when the copy is written, so raising here would report a stored
  // structure as lost.
  EXPECT_NO_THROW(P().SetStructure("iviews", stored, "c", xml, false));
  EXPECT_EQ(Rows("select count(*) from iviews where name = '" + stored + "'")[0][0], "1");
  bool traced = false;
  for (const auto& t : s->trace) traced |= t.find("The file copy of " + stored + ".iviews was not written") != std::string::npos;
  EXPECT_TRUE(traced);
  // The obstacle must still be there: the save may not clear away what it cannot replace.
  EXPECT_TRUE(fs::is_directory(folder / (stored + ".iviews")));

  // From here on the structure goes to the file alone, which the count of zero rows below
  // confirms.
  s->gf->structSetTo = "folder";
  const std::string only = Tag("folderonly");
  P().SetStructure("iviews", only, "c", xml, false);
  EXPECT_EQ(Rows("select count(*) from iviews where name = '" + only + "'")[0][0], "0");
  auto copy = wyvtest::ReadWholeFile(folder / (only + ".iviews"));
  pugi::xml_document back;
  // The copy is stored compressed, so it has to be unpacked before it can be parsed.
  ASSERT_TRUE(back.load_string(TCompress().DecompressStream(copy).c_str()));
  EXPECT_STREQ(back.document_element().child_value("f"), "one");
  // The same document was saved above under another name, so the copy must carry the name of this
  // save and not that of the earlier one.
  EXPECT_STREQ(back.document_element().attribute("name").value(), only.c_str());
  const std::string blocked = Tag("folderblocked");
  fs::create_directories(folder / (blocked + ".iviews") / "x");
  try {
    P().SetStructure("iviews", blocked, "c", xml, false);
    FAIL() << "a lost only copy answered success";
  } catch (const EVlxError& e) {
    // The message has to name the file, since no stored row is left to tell which structure was
    // lost.
    EXPECT_NE(std::string(e.what()).find(blocked + ".iviews"), std::string::npos) << e.what();
  }
  // Only the written files are there: no temporary is left beside them.
  for (const auto& e : fs::directory_iterator(folder))
    EXPECT_EQ(e.path().extension(), ".iviews") << e.path();
}

TEST_P(ProviderDb, EveryKindRoundTripsWithStamps) {
  // The number picks the SetStructure overload and, below, the arguments of the matching load, so
  // one loop serves shared and per-user kinds.
  struct Kind {
    const char* sname;
    int overload;  // 0 shared, 1 user, 3 user + transid + purpose
  } kinds[] = {{"iviews", 0}, {"vxprops", 0}, {"printprops", 0}, {"vxpages", 0},
               {"tstructs", 0}, {"lviews", 1}, {"vxcustomviews", 3}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.sname);
    const std::string name = Tag(std::string("rt") + k.sname);
    pugi::xml_document xml;
    xml.load_string("<root readonly=\"t\"><a x=\"1\">v</a></root>");
    if (k.overload == 0) P().SetStructure(k.sname, name, "Cap", xml, false);
    if (k.overload == 1) P().SetStructure(k.sname, name, "Cap", "tester", xml, false);
    if (k.overload == 3) P().SetStructure(k.sname, name, "Cap", "tester", "so", "p", xml, false);
    pugi::xml_node root = xml.document_element();
    // SetStructure changes the caller's document: the readonly mark is taken off and the stamps
    // are put on. A missing attribute reads as an empty text here.
    EXPECT_STREQ(root.attribute("readonly").value(), "");
    EXPECT_STREQ(root.attribute("createdby").value(), "tester");
    EXPECT_STRNE(root.attribute("createdon").value(), "");
    // On a first save both stamps hold the same moment, and importedon stays empty because this is
    // no import.
    EXPECT_STREQ(root.attribute("createdon").value(), root.attribute("updatedon").value());
    EXPECT_STREQ(root.attribute("importedon").value(), "");
    // The stamp is copied so that the later comparisons do not depend on the document.
    const std::string firstCreated = root.attribute("createdon").value();

    TXMLDocumentRef back = k.overload == 0 ? P().GetStructure(k.sname, name, "", "")
                           : k.overload == 1 ? P().GetStructure(k.sname, name, "", "", "tester")
                                             : P().GetStructure(k.sname, name, "", "", "tester", "so");
    EXPECT_STREQ(back->document_element().child_value("a"), "v");
    EXPECT_STREQ(back->document_element().attribute("createdby").value(), "tester");

    // A re-save under another letter case replaces the same rows and keeps the creation stamp.
    pugi::xml_document again;
    again.load_string("<root><a>w</a></root>");
    const std::string upper = wyv::UpperCase(name);
    if (k.overload == 0) P().SetStructure(k.sname, upper, "Cap", again, false);
    if (k.overload == 1) P().SetStructure(k.sname, upper, "Cap", "tester", again, false);
    if (k.overload == 3) P().SetStructure(k.sname, upper, "Cap", "tester", "so", "p", again, false);
    // The document brought no creation stamp: the stored one stays.
    EXPECT_EQ(std::string(again.document_element().attribute("createdon").value()), firstCreated);
    // The re-save may have stored the name in another letter case, so the check lowers both sides.
    auto stored = Rows(std::string("select createdon, updatedby from ") + k.sname +
                       " where lower(name) = '" + wyv::LowerCase(name) + "'");
    // One row means that the second save replaced the first; a case-sensitive delete would have
    // left two.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][0], firstCreated);
    EXPECT_EQ(stored[0][1], "tester");
  }
}

TEST_P(ProviderDb, ImportKeepsStoredCreationAndStampsTheImport) {
  const std::string name = Tag("imp");
  pugi::xml_document xml;
  xml.load_string("<root/>");
  P().SetStructure("iviews", name, "Imp", xml, false);
  // This is the creation time the import below must not overwrite.
  const std::string created = xml.document_element().attribute("createdon").value();
  pugi::xml_document imp;
  // The document brings its own creation and update stamps, each with a value that cannot come
  // from this session, so every stored column shows its source.
  imp.load_string("<root createdon=\"old\" createdby=\"someone\" updatedon=\"u1\" updatedby=\"ub\"/>");
  P().SetStructure("iviews", name, "Imp", imp, true);
  auto r = Rows("select createdon, createdby, updatedon, updatedby, importedby from iviews where name = '" + name + "'");
  ASSERT_EQ(r.size(), 1u);
  // The creation stamps of the row already stored win over "old" and "someone".
  EXPECT_EQ(r[0][0], created);
  EXPECT_EQ(r[0][1], "tester");
  // The update stamps are taken from the imported document, while importedby names the user of the
  // session.
  EXPECT_EQ(r[0][2], "u1");
  EXPECT_EQ(r[0][3], "ub");
  EXPECT_EQ(r[0][4], "tester");
}

TEST_P(ProviderDb, PerUserLoadFallsBackToAllAndDeleteKeepsOthers) {
  const std::string name = Tag("lv");
  // Captions are no key of their own: this one is the case's alone.
  const std::string caption = "List, one " + name;
  pugi::xml_document shared, mine, theirs;
  shared.load_string("<root><v>all</v></root>");
  mine.load_string("<root><v>tester</v></root>");
  theirs.load_string("<root><v>other</v></root>");
  P().SetStructure("lviews", name, caption, "all", "", shared, false);
  // The user "nobody" has no list of his own, so the one stored for "all" answers, although it was
  // saved without a transid and the request names one.
  auto d = P().GetStructure("lviews", name, "", "", "nobody", "so");
  EXPECT_STREQ(d->document_element().child_value("v"), "all");
  EXPECT_STREQ(d->document_element().attribute("name").value(), name.c_str());
  EXPECT_STREQ(d->document_element().attribute("caption").value(), caption.c_str());
  // The provider remembers the name of the structure it loaded last.
  EXPECT_EQ(P().GetStructName, name);
  // A comma in the caption does not split the lookup values.
  auto byCaption = P().GetStructure("lviews", "", caption, "", "nobody");
  EXPECT_STREQ(byCaption->document_element().child_value("v"), "all");

  P().SetStructure("lviews", name, caption, "tester", "so", mine, false);
  P().SetStructure("lviews", name, caption, "other", "so", theirs, false);
  P().SetStructure("lviews", name, caption, "tester", "po", theirs, false);  // another transid stays apart
  EXPECT_STREQ(P().GetStructure("lviews", name, "", "", "tester", "so")->document_element().child_value("v"), "tester");
  // The four rows are all, tester with so, other with so and tester with po, so user and transid
  // both belong to the key.
  EXPECT_EQ(Rows("select username from lviews where name = '" + name + "'").size(), 4u);

  // No user is passed, yet only the row of the session's user "tester" for so goes.
  P().DeleteStructure("lviews", name, "", "so");
  auto left = Rows("select username, transid from lviews where name = '" + name + "' order by username, transid");
  // In the order by user and transid the rows left are all, other with so and tester with po.
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0][0], "all");
  EXPECT_EQ(left[1][0], "other");
  EXPECT_EQ(left[2][1], "po");
  // With the user's own list gone, the same request falls back to the one for "all" again.
  EXPECT_STREQ(P().GetStructure("lviews", name, "", "", "tester", "so")->document_element().child_value("v"), "all");
}

TEST_P(ProviderDb, FailedSaveIsReportedAndLeavesNoRows) {
  // The lviews key needs a user: a per-user save of vxcustomviews without
  // transid would break the table's key, and a failing shared save of a kind
  // whose table lacks the columns must raise rather than answer success.
  const std::string broken = Tag("h6brokenkind");
  // The table has a name and a piece number but no caption, content, stamps or transid, so a save
  // fails at the server and not at the check of the kind.
  Rows("create table " + broken + " (name varchar(30), blobno integer)");
  pugi::xml_document xml;
  xml.load_string("<root/>");
  // Both the shared and the per-user overload are tried, as each must report the failure.
  EXPECT_THROW(P().SetStructure(broken, Tag("x"), "c", xml, false), EVlxError);
  EXPECT_THROW(P().SetStructure(broken, Tag("x"), "c", "tester", xml, false), EVlxError);
  // A delete that fails (the table has no transid) is no success either.
  EXPECT_THROW(P().DeleteStructure(broken, Tag("x"), "", "so"), EVlxError);
  Rows("drop table " + broken);
  // Each failed call must have ended the transaction it opened, or later work of the session would
  // run inside it.
  EXPECT_FALSE(s->dbm->InTransaction());
  // Reserved name: nothing stored, nothing raised.
  P().SetStructure("iviews", "Resource", "c", xml, false);
  // The check lowers the name so that a row stored in any letter case would be noticed.
  EXPECT_TRUE(Rows("select name from iviews where lower(name) = 'resource'").empty());
}

TEST_P(ProviderDb, UnsafeNamesSkipOnlyTheFileCopy) {
  // The name holds a backslash, a quote and steps up the folder tree. MariaDB by default reads a
  // backslash in a literal as an escape, so such a name is a test for the SQL as well as for the
  // path.
  const std::string name = Tag("a\\'/../../b");
  pugi::xml_document xml;
  xml.load_string("<root/>");
  P().SetStructure("iviews", name, "c", xml, false);
  // The rows are stored under the full name, unchanged; only the file is left out.
  EXPECT_STREQ(P().GetStructure("iviews", name, "", "")->document_element().attribute("name").value(),
               name.c_str());
  EXPECT_FALSE(fs::exists(dir / "b.iviews"));
  bool traced = false;
  // The refused copy is told in the trace and not by an exception, so the save still counts as
  // done.
  for (const auto& t : s->trace) traced |= t.find("not a safe file name") != std::string::npos;
  EXPECT_TRUE(traced);
}

TEST_P(ProviderDb, PrintTemplateIsFetchedOnceAndPagesKeepTheirPlacement) {
  const std::string name = Tag("inv");
  const std::string file = Tag("inv") + ".fr3";
  // The four bytes are A, B, zero and C. The zero in the middle shows a template that is handled
  // as text and cut short.
  Rows("insert into prints (name, template) values ('" + name + "', " +
       (GetParam() == "pg" ? "'\\x41420043'::bytea" : "x'41420043'") + ")");
  pugi::xml_document pp;
  // The stored file name has a folder of its own, but only the last part counts: the template
  // lands in Docs.
  pp.load_string(("<root filename=\"c:\\layouts\\" + file + "\"/>").c_str());
  P().SetStructure("printprops", name, "Invoice " + name, pp, false);
  // A per-user load earlier in the request does not decide whose template comes.
  P().GetStructName = "someotherlist";
  // The request gives only the caption, so the name under which the template is looked up must
  // come from the structure found.
  P().GetStructure("printprops", "", "Invoice " + name, "");
  const fs::path target = dir / "Docs" / file;
  ASSERT_TRUE(fs::exists(target));
  // The length is given because a string built from the literal alone would end at the zero byte.
  EXPECT_EQ(wyvtest::ReadWholeFile(target), std::string("AB\0C", 4));
  // The file is changed by hand so that a second fetch would show: if the load wrote it again,
  // "kept" would be gone.
  std::ofstream(target, std::ios::trunc) << "kept";
  P().GetStructure("printprops", name, "", "");
  EXPECT_EQ(wyvtest::ReadWholeFile(target), "kept");
  // A layout whose template is not stored leaves no empty stand-in that
  // would keep the template from ever being fetched.
  const std::string orphan = Tag("orphan");
  pugi::xml_document op;
  op.load_string(("<root filename=\"" + orphan + ".fr3\"/>").c_str());
  P().SetStructure("printprops", orphan, "Orphan", op, false);
  P().GetStructure("printprops", orphan, "", "");
  EXPECT_FALSE(fs::exists(dir / "Docs" / (orphan + ".fr3")));

  const std::string page = Tag("pg");
  // The placement columns are filled before the first save, as if the page had been arranged in
  // the menu already.
  Rows("insert into vxpages (name, caption, blobno, type, parent, ordno, levelno, img, visible) values ('" +
       page + "', 'Page', 1, 'p', 'home', 3, 1, 'a.png', 'T')");
  pugi::xml_document px;
  px.load_string("<root ordno=\"9\"/>");
  P().SetStructure("vxpages", page, "Page", px, false);
  // The document asks for position 9, but the stored 3 wins and is also written back into the
  // caller's document.
  EXPECT_STREQ(px.document_element().attribute("ordno").value(), "3");
  auto r = Rows("select ordno, parent, img from vxpages where name = '" + page + "'");
  ASSERT_EQ(r.size(), 1u);
  // The save replaces the row, so position, parent and image must have been carried over to the
  // new one.
  EXPECT_EQ(r[0][0], "3");
  EXPECT_EQ(r[0][1], "home");
  EXPECT_TRUE(fs::exists(dir / "Structures" / "wyvdemo" / (page + ".vxpages")));
  pugi::xml_document order;
  order.load_string("<root/>");
  // The name "pageorder" is special for this kind: the save passes without an error and leaves no
  // page row.
  P().SetStructure("vxpages", "pageorder", "", order, false);
  EXPECT_TRUE(Rows("select name from vxpages where name = 'pageorder'").empty());
}

TEST_P(ProviderDb, CopyFilesAndTheNamedDeletes) {
  fs::create_directories(dir / "src" / "sub");
  std::ofstream(dir / "src" / "a.txt") << "a";
  std::ofstream(dir / "src" / "b.txt") << "b";
  fs::create_directories(dir / "tgt");
  std::ofstream(dir / "tgt" / "a.txt") << "old";
  P().CopyFiles((dir / "src").string(), (dir / "tgt").string());
  // A file already in the target is overwritten.
  EXPECT_EQ(wyvtest::ReadWholeFile(dir / "tgt" / "a.txt"), "a");
  EXPECT_TRUE(fs::exists(dir / "tgt" / "b.txt"));
  // Only the files directly in the source folder are copied; subfolders are left out.
  EXPECT_FALSE(fs::exists(dir / "tgt" / "sub"));

  const std::string name = Tag("cv");
  pugi::xml_document xml;
  xml.load_string("<root/>");
  P().SetStructure("vxcustomviews", name, "c", "tester", "so", "p", xml, false);
  P().SetStructure("vxcustomviews", name, "c", "other", "so", "p", xml, false);
  P().SetStructure("vxcustomviews", name, "c", "other", "po", "p", xml, false);
  // Without a user argument the delete takes the rows of both users for so. Kind and name arrive
  // in upper case and must still match.
  P().DeleteStructure("VXCUSTOMVIEWS", wyv::UpperCase(name), "so");
  auto left = Rows("select transid from vxcustomviews where name = '" + name + "'");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0][0], "po");
  P().SetStructure("iviews", name, "c", xml, false);
  // With neither transid nor user the delete goes by the name alone.
  P().DeleteStructure("iviews", name);
  EXPECT_TRUE(Rows("select name from iviews where name = '" + name + "'").empty());
  // The kind of a delete is held to the same rule as that of a load: only a plain table name
  // passes.
  EXPECT_THROW(P().DeleteStructure("iviews where 1=1 or name", name), EVlxError);
  s->gf->RemoteLogin = true;
  EXPECT_THROW(P().SetStructure("iviews", name, "c", xml, false), EVlxError);
}

// Under RemoteLogin the table changes go to a remote server that this system
// has not: each raises, and nothing changes on the database.
TEST_P(ProviderDb, TableChangesUnderRemoteLoginRaise) {
  const std::string t = Tag("h6remote");
  // The table and its column are made before RemoteLogin is set, so there is something the refused
  // changes could have touched.
  P().CreateTable(t, "");
  P().CreateField(t, "code", "C", 10, 0);
  s->gf->RemoteLogin = true;
  // Each case pairs a call with its full message, which has to name the table and the column or
  // constraint concerned.
  const struct {
    std::function<void()> run;
    std::string message;
  } cases[] = {
      {[&] { P().EditField(t, "code", "C", 30, 0); },
       "The column code of " + t + " cannot be changed: no remote server is available"},
      {[&] { P().AddConstraint(t, "primary key (code)"); },
       "The constraint primary key (code) cannot be added to " + t + ": no remote server is available"},
      {[&] { P().DropConstraint(t, "fk_code"); },
       "The constraint fk_code cannot be dropped from " + t + ": no remote server is available"},
  };
  for (const auto& c : cases) {
    try {
      c.run();
      // ADD_FAILURE lets the loop go on, so one wrong answer does not hide the other cases.
      ADD_FAILURE() << "success answered for: " << c.message;
    } catch (const EVlxError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // Remote mode is switched off so that the final drop works on the local database again.
  s->gf->RemoteLogin = false;
  // The MariaDB query is limited to the current database, because its information_schema lists the
  // tables of all of them.
  const auto width = Rows(GetParam() == "pg"
                              ? "select character_maximum_length from information_schema.columns "
                                "where table_name = '" + wyv::LowerCase(t) + "' and column_name = 'code'"
                              : "select character_maximum_length from information_schema.columns "
                                "where table_schema = database() and lower(table_name) = '" +
                                    wyv::LowerCase(t) + "' and column_name = 'code'");
  ASSERT_EQ(width.size(), 1u);
  // The refused change asked for 30, so a width of 10 shows that the local column was not altered
  // instead.
  EXPECT_EQ(width[0][0], "10");
  P().DropTable(t);
}

TEST_P(ProviderDb, EditFieldLeavesTheCallersTransaction) {
  const std::string t = Tag("h6edit");
  P().CreateTable(t, "");
  P().CreateField(t, "code", "C", 10, 0);
  // This transaction stands for one of the caller, which EditField may neither commit nor roll
  // back.
  s->dbm->StartTransaction("wyvdemo");
  P().ExecSQL("insert into " + t + " (code) values ('before')", "", "", false);
  // MariaDB would end the transaction at the table change by itself,
  // committing the row before it: the change is refused inside the caller's
  // transaction there, and runs outside one.
  if (GetParam() == "pg") {
    // PostgreSQL can alter a table inside a transaction, and an empty answer means success.
    EXPECT_EQ(P().EditField(t, "code", "C", 20, 0), "");
  } else {
    // The answer is the general text for a refused change; the actual reason is in ErrorStr.
    EXPECT_EQ(P().EditField(t, "code", "C", 20, 0),
              "Column[code] to be modified must be empty to change datatype or to decrease width or decimal.");
    EXPECT_EQ(P().ErrorStr, "alter ends the open transaction on mysql; it runs only outside a transaction");
  }
  // The transaction must still be open on both engines, whether the change was made or refused.
  EXPECT_TRUE(s->dbm->InTransaction());
  s->dbm->Commit("wyvdemo");
  // The row written before the change is there after the caller's own commit, so the refused alter
  // did not cost it.
  EXPECT_EQ(Rows("select code from " + t), (std::vector<std::vector<std::string>>{{"before"}}));
  // The same change passes once the transaction is closed, even though the column holds a value.
  if (GetParam() != "pg") EXPECT_EQ(P().EditField(t, "code", "C", 20, 0), "");
  // A column that does not exist is reported through the answer and ErrorStr and not by an
  // exception.
  EXPECT_NE(P().EditField(t, "nosuchcolumn", "C", 20, 0), "");
  EXPECT_NE(P().ErrorStr, "");
  EXPECT_FALSE(s->dbm->InTransaction());
  P().DropTable(t);
}

TEST_P(ProviderDb, AccessMergesRolesAndDefaultIsExact) {
  const std::string view = Tag("accview");
  const std::string ts = Tag("accts");
  Rows("insert into iviews (name, caption, blobno, props) values ('" + view + "', 'v', 1, '<root/>')");
  Rows("insert into tstructs (name, caption, blobno) values ('" + ts + "', 't', 1)");
  // Each grant is a single piece for one role; type "i" goes with iviews and "t" with tstructs.
  auto grant = [&](const std::string& role, const std::string& sname, const char* type, const std::string& xml) {
    Rows("insert into vxuseraccess (rname, sname, stype, blobno, props) values ('" + role + "', '" + sname +
         "', '" + type + "', 1, '" + xml + "')");
  };
  const std::string r1 = Tag("ra"), r2 = Tag("rb"), r0 = Tag("rnone");
  grant(r1, view, "i", AccessFixture("iview_role1.xml"));
  grant(r2, view, "i", AccessFixture("iview_role2.xml"));
  grant(r1, ts, "t", AccessFixture("tstruct_role1.xml"));
  grant(r2, ts, "t", AccessFixture("tstruct_role2.xml"));
  // This role has a row, but its access text is an empty root.
  grant(r0, ts, "t", "<root></root>");

  // The roles are a comma list, and both have a text for each structure, so the answer must be a
  // merge and not the first match.
  s->gf->userroles = r1 + "," + r2;
  auto iv = P().CheckStructureAccess("iviews", view);
  ASSERT_TRUE(iv);
  // The comparison covers the whole element, so the order of merged entries and attributes counts
  // too.
  EXPECT_EQ(Raw(iv->document_element()), AccessFixture("iview_expected.xml"));
  auto t = P().CheckStructureAccess("tstructs", ts);
  ASSERT_TRUE(t);
  EXPECT_EQ(Raw(t->document_element()), AccessFixture("tstruct_expected.xml"));

  // The first role without an access text still counts in the position.
  s->gf->userroles = r0 + "," + r1;
  s->gf->inuserroles.clear();
  auto t2 = P().CheckStructureAccess("tstructs", ts);
  ASSERT_TRUE(t2);
  EXPECT_TRUE(t2->document_element().child(("t2")));

  s->gf->userroles = "nodefault";
  // No access is a null document, and "nodefault" must not pass just because it ends in the right
  // word.
  EXPECT_FALSE(P().CheckStructureAccess("iviews", view));
  s->gf->userroles = "nodefault,default";
  auto all = P().CheckStructureAccess("iviews", view);
  ASSERT_TRUE(all);
  // The exact role is answered with an empty root. Callers must tell this from null, which means
  // refused.
  EXPECT_EQ(Raw(all->document_element()), "<root/>");
  // The role text tries to close the quoted value and open another. It has to be treated as one
  // odd name that matches no grant.
  s->gf->userroles = r1 + "'),('x";
  EXPECT_FALSE(P().CheckStructureAccess("iviews", view));
}

TEST_P(ProviderDb, FontsInTheSessionLanguageCaseBlind) {
  const std::string sname = Tag("iFonts");
  // The Tamil row has the sname in lower case and the English row has it as tagged. A request with
  // the tagged name and "TAMIL" finds its row only if both columns are compared without case.
  Rows("insert into vxlanguage (sname, dispname, compname, compcaption, comphint, fontname, fontsize) values ('" +
       wyv::LowerCase(sname) + "', 'Tamil', 'amount', 'Thogai', 'h', 'Latha', 10), ('" + sname +
       "', 'english', 'amount', 'Amount', 'h', 'Arial', 9)");
  s->gf->Applanguage = "TAMIL";
  auto fcds = s->dbm->GetXDS();
  // The result is read through CDS below, so the dataset has to be buffered before it is filled.
  fcds->buffered(true);
  P().GetFontCDS(sname, *fcds);
  ASSERT_EQ(fcds->CDS.RecordCount(), 1);
  EXPECT_EQ(fcds->CDS.FieldByName("compcaption").value, "Thogai");
  EXPECT_EQ(fcds->CDS.FieldByName("fontname").value, "Latha");
  s->gf->Applanguage = "french";
  P().GetFontCDS(sname, *fcds);
  // The dataset is used again and must not keep the Tamil row. A language without rows gives an
  // empty result and no other language steps in.
  EXPECT_EQ(fcds->CDS.RecordCount(), 0);
}

TEST_P(ProviderDb, ExecSqlAnswersRowsWithColumnTypes) {
  // The value and its type are passed beside the statement: "10001" is bound to :id as a number.
  auto d = P().ExecSQL("select customerid, custname, creditlimit from customers where customerid = :id", "10001", "n", true);
  pugi::xml_node root = d->document_element();
  // The schema gives each column a one-letter type: c for text, n for numbers and d for dates.
  EXPECT_STREQ(root.child("schema").child("custname").attribute("type").value(), "c");
  ASSERT_TRUE(root.child("data").child("row"));

  auto types = P().ExecSQL("select 1 as n1, 'x' as c1, current_timestamp as d1", "", "", true);
  pugi::xml_node schema = types->document_element().child("schema");
  EXPECT_STREQ(schema.child("n1").attribute("type").value(), "n");
  EXPECT_STREQ(schema.child("c1").attribute("type").value(), "c");
  EXPECT_STREQ(schema.child("d1").attribute("type").value(), "d");
  EXPECT_STREQ(types->document_element().child("data").child("row").child_value("c1"), "x");

  auto onlySchema = P().ExecSQL("select 1 as a", "", "", false);
  // With false for the last argument there is no data element at all, only the schema.
  EXPECT_FALSE(onlySchema->document_element().child("data"));

  // A statement that begins with WITH also returns rows and must be treated as a query.
  auto with = P().ExecSQL("with t as (select 7 as v) select v from t", "", "", true);
  EXPECT_STREQ(with->document_element().child("data").child("row").child_value("v"), "7");

  auto none = P().ExecSQL("select custname from customers where 1=2", "", "", true);
  // A query without rows still has its data element, empty, which differs from the case above
  // where no data was asked for.
  EXPECT_TRUE(none->document_element().child("data"));
  EXPECT_FALSE(none->document_element().child("data").first_child());

  auto one = P().GetOneRecord("select 5 as a", "", "", "");
  // GetOneRecord puts the row directly below the root, with neither schema nor data around it.
  EXPECT_EQ(Raw(one->document_element()), "<root><row><a>5</a></row></root>");

  // The trace is emptied so that only the errors of the next statement are counted.
  s->trace.clear();
  EXPECT_THROW(P().ExecSQL("select nosuchcolumn from customers", "", "", true), EVlxError);
  int errors = 0;
  for (const auto& t : s->trace) errors += t.rfind("SQL Error - ", 0) == 0;
  EXPECT_EQ(errors, 1);  // not retried
}

// What each engine needs to show the statement rules on a real server.
struct EngineSql {
  // A SELECT ... INTO that the server runs as a statement, and a query that
  // tells afterwards whether it ran (one row, column "v").
  std::function<std::string(const std::string& tag)> selectInto, intoRan;
  // A function, named by the tag, that fails once as a serialization
  // failure would, over the sequence seq, and then answers 5.
  std::function<std::string(const std::string& fn, const std::string& seq)> flakyFunction;
  // A statement that fails as a deadlock every time (needs setup first).
  std::function<std::string(const std::string& tag)> deadlockSetup, deadlockStatement;
  // A trigger on table t that fails its first delete as a deadlock.
  std::function<std::string(const std::string& t, const std::string& seq)> deadlockOnDelete;
  // A trigger on table t that refuses every insert while table flag has a row.
  std::function<std::string(const std::string& t, const std::string& flag)> refuseInsert;
  // This removes the routines made under the tag; each drop has "if exists", because a test
  // creates only some of them.
  std::function<std::string(const std::string& tag)> dropRoutines;
};

const EngineSql& Engine(const std::string& param) {
  // The lambdas are matched to the members by position, so their order here must follow the struct
  // exactly.
  static const EngineSql pg{
      [](const std::string& t) { return "select 1 as a into " + t; },
      [](const std::string& t) { return "select count(*) as v from " + t; },
      [](const std::string& fn, const std::string& seq) {
        // A value drawn from a sequence is not given back by a rollback. The first call draws 1
        // and fails, and the repeat draws 2 and answers 5; a counter in a table would be reset and
        // fail for ever.
        return "create function " + fn + "() returns integer as $$ begin if nextval('" + seq +
               "') = 1 then raise exception 'could not serialize access due to concurrent update' "
               "using errcode = '40001'; end if; return 5; end $$ language plpgsql";
      },
      [](const std::string&) { return std::string("select 1"); },
      [](const std::string&) {
        // A DO block can raise the deadlock code by itself, so PostgreSQL needs no setup beyond a
        // harmless select.
        return std::string(
            "do $$ begin raise exception 'deadlock detected' using errcode = '40P01'; end $$");
      },
      [](const std::string& t, const std::string& seq) {
        // The trigger needs a function of its own, so the text holds two statements. Returning old
        // lets the delete of the row go on.
        return "create function " + t + "_fd() returns trigger as $$ begin if nextval('" + seq +
               "') = 1 then raise exception 'deadlock detected' using errcode = '40P01'; end if; "
               "return old; end $$ language plpgsql; create trigger " + t +
               "_td before delete on " + t + " for each row execute function " + t + "_fd()";
      },
      [](const std::string& t, const std::string& flag) {
        // The exception has no error code of its own and so does not look like a failure that a
        // repeat could cure.
        return "create function " + t + "_fi() returns trigger as $$ begin if exists(select 1 from " +
               flag + ") then raise exception 'image refused'; end if; return new; end $$ "
               "language plpgsql; create trigger " + t + "_ti before insert on " + t +
               " for each row execute function " + t + "_fi()";
      },
      [](const std::string& t) {
        // The cascade also takes away triggers that still use the function, without which the drop
        // would be refused.
        return "drop function if exists " + t + "() cascade; drop function if exists " + t +
               "_fd() cascade; drop function if exists " + t + "_fi() cascade";
      }};
  static const EngineSql my{
      [](const std::string& t) { return "select 1 as a into @" + t; },
      [](const std::string& t) { return "select @" + t + " as v"; },
      [](const std::string& fn, const std::string& seq) {
        // The signal sets the number 1213 and the server's own wording, so the client sees what a
        // real deadlock would send.
        return "create function " + fn + "() returns integer begin if nextval(" + seq +
               ") = 1 then signal sqlstate '40001' set message_text = 'Deadlock found when trying "
               "to get lock; try restarting transaction', mysql_errno = 1213; end if; return 5; end";
      },
      [](const std::string& t) {
        // The signal is put into a procedure so that the failing statement itself is a simple
        // call.
        return "create procedure " + t + "_p() begin signal sqlstate '40001' set message_text = "
               "'Deadlock found when trying to get lock; try restarting transaction', "
               "mysql_errno = 1213; end";
      },
      [](const std::string& t) { return "call " + t + "_p()"; },
      [](const std::string& t, const std::string& seq) {
        return "create trigger " + t + "_td before delete on " + t + " for each row begin if nextval(" +
               seq + ") = 1 then signal sqlstate '40001' set message_text = 'Deadlock found when "
               "trying to get lock; try restarting transaction', mysql_errno = 1213; end if; end";
      },
      [](const std::string& t, const std::string& flag) {
        // State 45000 is the general one for errors raised by user code, so this refusal is not
        // taken for a deadlock.
        return "create trigger " + t + "_ti before insert on " + t +
               " for each row begin if exists(select 1 from " + flag +
               ") then signal sqlstate '45000' set message_text = 'image refused'; end if; end";
      },
      [](const std::string& t) {
        return "drop function if exists " + t + "; drop procedure if exists " + t + "_p";
      }};
  return param == "pg" ? pg : my;
}

// Every failed attempt leaves one line with this beginning, so the count tells how often a
// statement was tried in vain.
int SqlErrors(const std::vector<std::string>& trace) {
  int n = 0;
  for (const auto& t : trace) n += t.rfind("SQL Error - ", 0) == 0;
  return n;
}

// The MS SQL rule for SELECT ... INTO, tried on a server that knows the same
// statement: only a real INTO word makes the text a statement.
TEST_P(ProviderDb, SelectIntoRuleOfMsSqlLooksForTheWord) {
  const EngineSql& e = Engine(GetParam());
  const std::string t = Tag("h6into");
  const std::string own = s->dbm->Connection->DbType;
  // Only the name of the engine is changed; the connection still leads to the same server, which
  // has to understand the statement.
  s->dbm->Connection->DbType = "ms sql";
  auto stmt = P().ExecSQL(e.selectInto(t), "", "", true);
  // The alias "intotal" begins with the four letters but is another word, so the text stays a
  // query and returns its row.
  auto word = P().ExecSQL("select 2 as intotal", "", "", true);
  // The real name must be back before the later statements, which are meant for the real engine.
  s->dbm->Connection->DbType = own;
  // A statement has no result set, so the answer is a bare root without a schema.
  EXPECT_EQ(Raw(stmt->document_element()), "<root/>");
  EXPECT_STREQ(word->document_element().child("data").child("row").child_value("intotal"), "2");
  // On MariaDB the value is in a user variable, which exists only on the connection that set it.
  // The check must therefore go through the provider and not through Rows.
  auto ran = P().ExecSQL(e.intoRan(t), "", "", true);
  EXPECT_STREQ(ran->document_element().child("data").child("row").child_value("v"), "1");
  // Only PostgreSQL made a table from the INTO; the variable of MariaDB ends with its connection.
  if (GetParam() == "pg") P().DropTable(t);
}

// A serialization failure is tried again, and the answer holds only what
// the successful attempt produced; a deadlock that never clears ends after a
// few attempts with the server's message; inside the caller's transaction
// nothing is tried again, since the failure has already cost the caller's work.
TEST_P(ProviderDb, CurableFailuresAreTriedAgainWithACleanAnswer) {
  const EngineSql& e = Engine(GetParam());
  const std::string seq = Tag("h6seq"), fn = Tag("h6flaky");
  Rows("create sequence " + seq);
  Rows(e.flakyFunction(fn, seq));
  Rows(e.deadlockSetup(fn));
  s->trace.clear();
  auto d = P().ExecSQL("select " + fn + "() as v", "", "", true);
  // The text allows one schema and one row. Anything left from the failed attempt would show up
  // twice.
  EXPECT_EQ(Raw(d->document_element()),
            "<root><schema><v type=\"n\"/></schema><data><row><v>5</v></row></data></root>");
  // The one error is the first draw from the sequence; the second attempt succeeded.
  EXPECT_EQ(SqlErrors(s->trace), 1);

  s->trace.clear();
  try {
    P().ExecSQL(e.deadlockStatement(fn), "", "", false);
    ADD_FAILURE() << "no exception";
  } catch (const EVlxError& ex) {
    EXPECT_NE(wyv::LowerCase(ex.what()).find("deadlock"), std::string::npos) << ex.what();
  }
  // The first try and three repeats make four errors, after which the failure is passed on.
  EXPECT_EQ(SqlErrors(s->trace), 4);

  s->trace.clear();
  s->dbm->StartTransaction("wyvdemo");
  EXPECT_THROW(P().ExecSQL(e.deadlockStatement(fn), "", "", false), EVlxError);
  // A single error shows that nothing was repeated inside the caller's transaction.
  EXPECT_EQ(SqlErrors(s->trace), 1);
  // The failed transaction is ended by its owner, the test, before the routines are dropped.
  s->dbm->RollBack("wyvdemo");
  Rows(e.dropRoutines(fn));
  Rows("drop sequence " + seq);
}

// Deletes and image saves of their own transaction run again after a
// deadlock; an image save that fails keeps the image it was to replace.
TEST_P(ProviderDb, OwnWritesOutlastADeadlockAndFailWhole) {
  const EngineSql& e = Engine(GetParam());
  const std::string t = Tag("h6del"), seq = Tag("h6dseq");
  Rows("create sequence " + seq);
  Rows("create table " + t + " (name varchar(60), caption varchar(60), blobno integer, props " +
       (GetParam() == "pg" ? "text" : "longtext") + ", transid varchar(30), username varchar(30))");
  Rows(e.deadlockOnDelete(t, seq));
  const std::string name = Tag("gone");
  // The two rows belong to different users, and the delete below, which names none, has to take
  // both.
  Rows("insert into " + t + " (name, blobno, transid, username) values ('" + name +
       "', 1, 'so', 'tester'), ('" + name + "', 1, 'so', 'other')");
  s->trace.clear();
  // The trigger fails the first attempt with value 1 from the sequence; later draws are higher, so
  // the repeat goes through.
  P().DeleteStructure(t, wyv::UpperCase(name));
  EXPECT_TRUE(Rows("select name from " + t).empty());
  bool retried = false;
  // An empty table alone would not prove a deadlock took place, so the trace line of the repeat is
  // checked as well.
  for (const auto& line : s->trace) retried |= line.rfind("Tried again after : ", 0) == 0;
  EXPECT_TRUE(retried);

  const std::string img = Tag("h6img"), flag = Tag("h6flag");
  Rows("create table " + img + " (recordid numeric(16), blobno integer, filename varchar(60), img " +
       (GetParam() == "pg" ? "bytea" : "longblob") + ")");
  Rows("create table " + flag + " (x integer)");
  // The trigger refuses inserts only while the flag table has a row, so the first image can be
  // stored and the second cannot.
  Rows(e.refuseInsert(img, flag));
  fs::create_directories(dir / "imgs");
  std::ofstream(dir / "imgs" / "a.png", std::ios::binary) << "first";
  P().SaveImage((dir / "imgs").string() + "/", "a.png", img, 7);
  // From here on every insert into the image table fails.
  Rows("insert into " + flag + " values (1)");
  std::ofstream(dir / "imgs" / "a.png", std::ios::binary | std::ios::trunc) << "second";
  // Replacing an image means removing the old row and inserting the new one, and here the insert
  // fails.
  EXPECT_THROW(P().SaveImage((dir / "imgs").string() + "/", "a.png", img, 7), EVlxError);
  EXPECT_FALSE(s->dbm->InTransaction());
  auto kept = Rows("select recordid from " + img + " where filename = 'a.png'");
  // The old row is still there, so its removal was rolled back together with the failed insert.
  EXPECT_EQ(kept.size(), 1u);

  Rows("drop table " + t);
  Rows("drop table " + img);
  Rows("drop table " + flag);
  Rows("drop sequence " + seq);
  if (GetParam() == "pg") Rows(e.dropRoutines(t));
}

TEST_P(ProviderDb, TablesAndColumnsOnTheServer) {
  const std::string t = Tag("h6tmp");
  P().CreateTable(t, "");
  EXPECT_TRUE(P().TableFound(t));
  // A new table starts with a column named after it plus "id". Note the order of the arguments:
  // FieldFound takes the column first and the table second.
  EXPECT_TRUE(P().FieldFound(t + "id", wyv::UpperCase(t)));
  EXPECT_FALSE(P().FieldFound("amount", wyv::UpperCase(t)));
  P().CreateField(t, "amount", "N", 12, 2);
  // CreateField reports through ErrorStr; an empty text means that the column was added.
  EXPECT_EQ(P().ErrorStr, "");
  P().CreateField(t, "remarks", "C", 40, 0);
  P().CreateField(t, "created", "D", 0, 0);
  EXPECT_TRUE(P().FieldFound("amount", wyv::UpperCase(t)));
  EXPECT_TRUE(P().FieldFound("created", wyv::UpperCase(t)));
  EXPECT_EQ(P().EditField(t, "remarks", "C", 60, 0), "");
  P().CreateField(t, "amount", "N", 12, 2);  // already there
  // Adding the column a second time raises nothing, so a caller who does not look at ErrorStr will
  // miss the failure.
  EXPECT_NE(P().ErrorStr, "");
  // A column name that carries a second statement must be reported as an error and add nothing.
  P().CreateField(t, "x; drop table customers", "N", 1, 0);
  EXPECT_NE(P().ErrorStr, "");
  EXPECT_FALSE(P().TableFound("customers; drop table items"));
  EXPECT_FALSE(P().TableFound(Tag("nosuchtable")));
  P().DropTable(t);
  EXPECT_FALSE(P().TableFound(t));
  // The customers table was the target of the drop hidden in the column name above, so finding it
  // shows that this statement never ran.
  EXPECT_TRUE(P().TableFound("customers"));
}

// Only the server's "no such object" means absent: a lost connection under
// a probe or a drop is raised, never read as "no such table".
TEST_P(ProviderDb, OnlyAMissingObjectReadsAsAbsent) {
  const std::string t = Tag("h6absent");
  P().CreateTable(t, "");
  P().CreateField(t, "code", "C", 10, 0);
  EXPECT_FALSE(P().TableFound(Tag("nosuchtable")));
  EXPECT_FALSE(P().FieldFound("nosuchcolumn", t));
  EXPECT_FALSE(P().FieldFound("code", Tag("nosuchtable")));
  // Dropping a column or constraint that is not there counts as done and raises nothing, also when
  // the whole table is absent.
  EXPECT_NO_THROW(P().Deletefields(t, "nosuchcolumn"));
  EXPECT_NO_THROW(P().Deletefields(Tag("nosuchtable"), "code"));
  EXPECT_NO_THROW(P().DropConstraint(t, "fk_nosuch"));
  // The real column must have survived the drops aimed at other names.
  EXPECT_TRUE(P().FieldFound("code", t));
  const bool pg = GetParam() == "pg";
  // The same four operations were silent about absent objects above; now each meets a dead
  // connection.
  const std::vector<std::function<void(TVxProvider&)>> ops = {
      [&](TVxProvider& p) { p.TableFound(t); },
      [&](TVxProvider& p) { p.FieldFound("code", t); },
      [&](TVxProvider& p) { p.Deletefields(t, "nosuchcolumn"); },
      [&](TVxProvider& p) { p.DropConstraint(t, "fk_nosuch"); },
  };
  for (std::size_t i = 0; i < ops.size(); ++i) {
    // Every operation gets a session of its own, because the one before it has lost its
    // connection.
    Session other(dir, dir, "tester", Tag("S2-"));
    auto x = other.dbm->GetXDS();
    // The server's own number for this connection is read through the connection itself, so that
    // exactly this one can be ended from outside.
    x->SqlText(pg ? "select pg_backend_pid() as id" : "select connection_id() as id");
    x->open();
    const std::string id = x->fieldbyname("id").value;
    x->close();
    // The killer waits until the session is gone.
    Rows(pg ? "select pg_terminate_backend(" + id + ", 10000)" : "kill " + id);
    try {
      ops[i](*other.p);
      // Coming back without an exception means that the failure was read as an absent object.
      ADD_FAILURE() << "operation " << i << " took a lost connection for an absent object";
    } catch (const EXDSError& e) {
      // An exception alone is not enough: it must still carry the codes by which callers recognise
      // a lost connection.
      EXPECT_TRUE(wyv::IsConnectionFailure(e)) << i << ": " << e.what() << " " << e.sqlstate << " " << e.errcode;
    }
  }
  P().DropTable(t);
}

// The probes and drops of the ODBC engines answer "absent" only for the
// driver's codes of a missing table, column or constraint; any other
// failure (a refused permission, MS SQL's ambiguous 3701, a lost
// connection) is raised.
TEST(ProviderOdbc, OnlyAMissingObjectAnswersAbsent) {
  enum Op { Table, Field, DropColumn, DropConstraint };
  // A case is one driver error met by one operation; the last member tells whether it may be read
  // as "not there".
  struct Case {
    const char* dbtype;
    Op op;
    const char* state;
    int code;
    const char* text;
    bool absent;
  };
  const Case cases[] = {
      {"ms sql", Table, "42S02", 208, "Invalid object name 'NOSUCH'.", true},
      {"ms sql", Field, "42S22", 207, "Invalid column name 'x'.", true},
      {"ms sql", DropColumn, "42000", 4924, "ALTER TABLE DROP COLUMN failed because column 'x' does not exist", true},
      {"ms sql", DropConstraint, "42000", 3728, "'fk_x' is not a constraint.", true},
      {"ms sql", DropConstraint, "42S02", 3701, "Cannot drop it, because it does not exist or you do not have permission.",
       false},
      {"ms sql", Table, "42000", 229, "The SELECT permission was denied on the object 'items'", false},
      {"ms sql", DropColumn, "42000", 0, "ALTER TABLE DROP COLUMN failed", false},
      {"oracle", Table, "42S02", 942, "ORA-00942: table or view does not exist", true},
      {"oracle", Field, "42S22", 904, "ORA-00904: \"X\": invalid identifier", true},
      {"oracle", DropConstraint, "HY000", 2443, "ORA-02443: Cannot drop constraint  - nonexistent constraint", true},
      {"oracle", Table, "42000", 1031, "ORA-01031: insufficient privileges", false},
      {"access", Table, "42S02", -1305, "Could not find table 'nosuch'", true},
      {"access", Field, "42S22", -3010, "Too few parameters", true},
      {"access", DropColumn, "42000", 0, "ALTER TABLE DROP COLUMN failed", false},
      {"access", Table, "HY000", 0, "Syntax error in FROM clause", false},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Three engines times four operations add twelve cases to the table, all with state 08S01, the
  // ODBC state for a broken link, and none of them may pass as absent.
  for (const char* dbtype : {"ms sql", "oracle", "access"})
    for (Op op : {Table, Field, DropColumn, DropConstraint})
      all.push_back({dbtype, op, "08S01", 0, "Communication link failure", false});
  for (const auto& c : all) {
    TDBManager m;
    std::vector<dbkit::Sent> sent;
    auto rec = std::make_unique<TConnection>();
    rec->ConnectionName = "proj";
    rec->DbType = c.dbtype;
    rec->Driver = "ado";
    // The recording session takes the place of a driver and fails with whatever text, state and
    // code the case sets, so no ODBC server is needed.
    auto session = std::make_unique<dbkit::RecordingSession>(&sent);
    // The plain pointer is taken before ownership moves into the connection, because the failure
    // is set through it further down.
    dbkit::RecordingSession* s = session.get();
    rec->db = std::move(session);
    // This has to come before the move on the next line, after which rec is empty and would give a
    // null pointer.
    m.Connection = rec.get();
    m.Connect->Connections.push_back(std::move(rec));
    m.gf->IsService = true;
    m.gf->connectionname = "proj";
    TVxProvider p(&m);
    (c.op == Table || c.op == Field ? s->failQueries : s->failExecs) = 1;
    // One failure is armed, for queries with the two probes and for executed statements with the
    // two drops.
    s->failText = c.text;
    s->failState = c.state;
    s->failCode = c.code;
    const std::string what = std::string(c.dbtype) + " " + c.state + " " + std::to_string(c.code);
    // The drops have no result, so they answer false when they return without raising. One check
    // for false then fits all four operations.
    auto run = [&] {
      switch (c.op) {
        case Table: return p.TableFound("items");
        case Field: return p.FieldFound("x", "items");
        case DropColumn: p.Deletefields("items", "x"); return false;
        case DropConstraint: p.DropConstraint("items", "fk_x"); return false;
      }
      return false;
    };
    if (c.absent) {
      EXPECT_FALSE(run()) << what;
    } else {
      try {
        run();
        ADD_FAILURE() << what << ": answered absent";
      } catch (const EXDSError& e) {
        // The driver's text must arrive unchanged, so the real cause is not hidden behind a
        // general message.
        EXPECT_EQ(e.what(), std::string(c.text)) << what;
      }
    }
  }
}

TEST_P(ProviderDb, RecordInUseIsSeenByAnotherSessionUntilReleased) {
  // The flags are set alike in both sessions, so that both take part in the record locks.
  s->gf->Vlx_LockOnRead = true;
  s->gf->MobileWSFlag = true;
  // The second session has another user and another session id but works on the same database.
  Session other(dir, dir, "viewer", Tag("S2-"));
  other.gf->Vlx_LockOnRead = true;
  other.gf->MobileWSFlag = true;
  const std::string trans = Tag("so");
  P().InsertIntoTransControl(trans, 4242);
  P().InsertIntoTransControl(trans, 4242);
  // Marking the same record twice leaves one row, so one release is enough.
  EXPECT_EQ(Rows("select recordid from vxmtranscontrol where transid = '" + trans + "'").size(), 1u);
  EXPECT_FALSE(P().CheckExistanceInTransControl("4242", trans));  // its own row does not count
  EXPECT_TRUE(other.p->CheckExistanceInTransControl("4242", trans));
  // A positive answer also leaves the name of the holder in the asking session's gf.
  EXPECT_EQ(other.gf->RecordLockedBy, "tester");
  // The call takes no record: it releases what this session holds.
  P().DeleteTransControl();
  EXPECT_FALSE(other.p->CheckExistanceInTransControl("4242", trans));
  // The record id comes as text and has to be a number; anything else raises and does not reach
  // the condition as SQL.
  EXPECT_THROW(other.p->CheckExistanceInTransControl("1 or 1=1", trans), EVlxError);

  // For this user name the insert writes no row, so such a session marks no record as in use.
  s->gf->username = "PortalUser";
  P().InsertIntoTransControl(trans, 1);
  EXPECT_TRUE(Rows("select recordid from vxmtranscontrol where transid = '" + trans + "'").empty());
}

TEST_P(ProviderDb, TransactionCheckCountsRows) {
  // The check passes while fewer rows are stored than this limit: 0 of 1 passes, 1 of 1 does not,
  // and with the limit raised to 2 the same single row passes again.
  s->gf->TransCheckCount = 1;
  EXPECT_TRUE(P().ValidateTransCheck());
  P().InsertIntoTransCheck();
  EXPECT_TRUE(s->gf->GenMapTrans);
  EXPECT_FALSE(P().ValidateTransCheck());
  s->gf->TransCheckCount = 2;
  EXPECT_TRUE(P().ValidateTransCheck());
  P().DeleteFromTransCheck();
  // The delete removes the row and also sets the flag and the limit in gf back, so both must be
  // set anew before another round.
  EXPECT_FALSE(s->gf->GenMapTrans);
  EXPECT_EQ(s->gf->TransCheckCount, 0);
  EXPECT_TRUE(Rows("select sessionid from vlx_transcheck where sessionid = '" + s->gf->SessionId + "'").empty());
}

// The parameter doubles as the name of the run, so results read as pg and my instead of by number.
INSTANTIATE_TEST_SUITE_P(Engines, ProviderDb, ::testing::Values("pg", "my"),
                         [](const auto& p) { return p.param; });

}  // namespace
