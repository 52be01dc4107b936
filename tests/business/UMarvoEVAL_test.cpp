// The business evaluator on the real PostgreSQL: the dispatch table (names in
// any case, the empty-value marker, conversion failures that let the
// evaluation go on, unset hooks, names without a branch), the fixed answers
// of the form-data functions, settings, sqlregvar, the file writers, the
// outside API call with its job log, and the other action functions.
#include "business/UMarvoEVAL.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "business/uMarvoFunctions.h"
#include "data/dbtestkit.h"
#include "metadata/uVxProvider.h"
#include "uTestStore.h"
#include "uTlsTestServer.h"
#include "testfiles.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own evaluator on a database manager, a private schema and a working folder
// "sess1" below the library folder. Tests prepare tables with Sql, run a function by name with
// Call, and look at the answer, the evaluator's variables, the files in StartPath, or trace_,
// which collects the debug messages.
class MarvoEval : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because it supplies pg for the lines below. TearDown tests m_ for the case that
    // the set-up ended before the connection was made.
    WYV_REQUIRE_PG(pg);
    db_ = dbkit::Load(pg, "pg", "business");
    lib_ = dbkit::LibDir(db_, "-eval");
    m_ = dbkit::Connect(lib_);
    // The process id keeps test processes running side by side out of each other's tables. The
    // drop that follows clears what an earlier process with the same id may have left.
    schema_ = "h7_eval_" + std::to_string(getpid());
    Sql("drop schema if exists " + schema_ + " cascade");
    Sql("create schema " + schema_);
    // With the new schema first in the path, the tests can create and query tables by their bare
    // names, and so can the statements they hand to the evaluator.
    Sql("set search_path to " + schema_ + ", public");
    // StartPath is where the tests expect written files. exepath, one level above it, is where the
    // file-writer test puts its template, so the two must stay different folders.
    gf().StartPath = (lib_ / "sess1").string();
    gf().exepath = lib_.string();
    gf().SessionId = "sess1";
    gf().username = "ann";
    // One message per line, so a test can search for a text together with its line end. The lambda
    // holds this, which is why TearDown replaces it.
    gf().DoDebug.Msg = [this](std::string_view s) { trace_ += std::string(s) + "\n"; };
    e_ = std::make_unique<TMarvoEVAL>(nullptr, *m_);
  }
  // The evaluator was built on the manager and goes first. The schema is dropped while the
  // connection still exists, and the message hook is replaced before the manager is released.
  void TearDown() override {
    e_.reset();
    if (m_) {
      Sql("drop schema if exists " + schema_ + " cascade");
      gf().DoDebug.Msg = [](std::string_view) {};
      m_.reset();
    }
    std::error_code ec;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    fs::remove_all(lib_ / "sess1", ec);
  }
  TGeneralFunctions& gf() { return *m_->gf; }
  void Sql(const std::string& sql) {
    auto x = m_->GetXDS();
    x->SqlText(sql);
    x->execsql();
  }
  // Gives the first column of the first row as text. A result without rows gets a marker of its
  // own, so it cannot be mistaken for an empty value.
  std::string One(const std::string& sql) {
    auto x = m_->GetXDS();
    x->SqlText(sql);
    x->open();
    return x->eof() ? "<none>" : x->fieldbyname(x->Fields().at(0).FieldName).AsString();
  }
  // Copies the arguments into the fixed parameter block and passes their number along; args must
  // not be longer than that block.
  std::string Call(const std::string& name, std::vector<std::string> args = {}) {
    TEvalParams p{};
    for (size_t i = 0; i < args.size(); ++i) p[i] = args[i];
    // The preset text makes an expected "" meaningful: it shows that the function wrote an empty
    // answer and did not merely leave r alone.
    std::string r = "not written";
    e_->CallFunction(name, p, static_cast<int>(args.size()), r);
    return r;
  }
  static std::string Slurp(const fs::path& p) { return wyvtest::ReadFile(p); }
  // Item 7 at location 1: receipts of 10 at 10 and 10 at 20, an issue of 5.
  void StockRows() {
  Sql("create table stockvalue (stockvalueid numeric, itemid numeric, docdate date, doctime "
      "varchar(8), plusorminus varchar(1), qty numeric, stockvalue numeric, sourceid numeric, "
      "locid numeric, compid numeric, branchid numeric, batchid numeric)");
  // The stockvalue column holds the total of a movement, not its rate. The receipts make 300 for
  // 20 pieces, an average of 15, so the issue of 5 is worth 75 and 15 pieces worth 225 remain. The
  // stock tests rest on these figures.
  Sql("insert into stockvalue values (1, 7, '2024-01-01', '09:00', 'p', 10, 100, 1, 1, 0, 0, 0),"
      "(2, 7, '2024-01-05', '09:00', 'p', 10, 200, 2, 1, 0, 0, 0),"
      "(3, 7, '2024-01-10', '09:00', 'm', 5, 0, 3, 1, 0, 0, 0)");
  }

  wyvtest::SampleDb db_;
  fs::path lib_;
  std::unique_ptr<TDBManager> m_;
  // Declared after m_, so it is also destroyed before m_ if TearDown does not get to do it.
  std::unique_ptr<TMarvoEVAL> e_;
  std::string schema_, trace_;
};

TEST_F(MarvoEval, RegistersItsVariablesAndFunctionsAfterTheCommonOnes) {
  EXPECT_EQ(e_->FunctionType("TOTAL"), "n");
  EXPECT_EQ(e_->FunctionType("getvalue"), "c");
  EXPECT_EQ(e_->FunctionType("GetLength"), "n");  // the common entry decides
  EXPECT_EQ(e_->FunctionType("sqlregvar"), "n");
  // Names the failing function in the message, since the loop runs over the whole table.
  for (const auto& f : wyv::kBusinessFunctions) EXPECT_FALSE(e_->FunctionType(f.name).empty()) << f.name;
  EXPECT_EQ(e_->GetVarValue("OP_STOCKQTY"), "0");
  // LastVarType belongs to the latest GetVarValue, so each type check has to follow its own lookup
  // directly.
  EXPECT_EQ(e_->LastVarType, "n");
  EXPECT_EQ(e_->GetVarValue("WF_Status"), "");
  EXPECT_EQ(e_->LastVarType, "c");
}

TEST_F(MarvoEval, NamesInAnyCaseAndTheEmptyMarker) {
  struct Case { const char* name; std::vector<std::string> args; const char* want; };
  // Both amounts are negative and lose their sign. The first answer carries the fifth argument as
  // its suffix, the second the sixth in small letters. "~e~" stands for an empty text: padded to 3
  // it gives three stars, and its length is 0. The remainder takes the sign of the dividend, -7 by
  // 3 giving -1, and getinteger cuts -2.7 towards zero to -2.
  const std::vector<Case> cases = {
      {"FormatAmount", {"-1500", "2", "t", "t", "Dr", "Cr"}, "1,500.00 Dr"},
      {"formatACCamount", {"-10", "0", "f", "t", "a", "Cr"}, "10 cr"},
      {"LEFTPAD", {"42", "5", "0"}, "00042"},
      {"pad", {"~e~", "3", "*"}, "***"},
      {"GetLength", {"abc"}, "3"},
      {"getlength", {"~e~"}, "0"},
      {"GetMod", {"-7", "3"}, "-1"},
      {"getinteger", {"-2.7"}, "-2"},
      {"GetSourceImage", {"sales", "photo", "42"}, "salesphoto,42"},
  };
  for (const auto& c : cases) EXPECT_EQ(Call(c.name, c.args), c.want) << c.name;
  // Once VlxImagePath is set, a backslash separates the two names; the value "img" itself does not
  // show up in the answer.
  e_->RegisterVar("VlxImagePath", "c", "img");
  EXPECT_EQ(Call("getsourceimage", {"sales", "photo", "42"}), "sales\\photo,42");
}

TEST_F(MarvoEval, AFailingConversionAnswersEmptyAndTheEvaluationGoesOn) {
  // The row number is missing, so an empty text reaches the integer conversion. The answer is
  // empty and the reason goes to the trace, indented by two spaces.
  EXPECT_EQ(Call("getvalue", {"f"}), "");
  EXPECT_NE(trace_.find("  '' is not a valid integer value\n"), std::string::npos) << trace_;
  EXPECT_EQ(Call("pad", {"ab", "4"}), "");     // no pad character
  EXPECT_EQ(Call("getmod", {"7", "0"}), "");   // division by zero
  EXPECT_EQ(Call("formatamount", {"abc", "2"}), "");
  // Evaluate answers true although the function inside it failed; the failure shows as an empty
  // Value. The next evaluation gives 1, so nothing of the failure carries over.
  ASSERT_TRUE(e_->Evaluate("getmod(7, 0)"));
  EXPECT_EQ(e_->Value, "");
  ASSERT_TRUE(e_->Evaluate("getmod(7, 3)"));
  EXPECT_EQ(e_->Value, "1");
  // Only a pending action error stops the evaluation.
  e_->raiseonactionerr = true;
  // CallFunction is used directly with no arguments, so the first conversion meets an empty text.
  // With raiseonactionerr set, the same kind of error that was swallowed above now throws, and its
  // message is kept in the session object.
  TEvalParams p{};
  std::string r;
  EXPECT_THROW(e_->CallFunction("getmod", p, 0, r), EEvalError);
  EXPECT_EQ(gf().ErrorInActionExecution, "'' is not a valid integer value");
}

TEST_F(MarvoEval, UnsetHooksAndNamesWithoutABranchAnswerEmpty) {
  // Four arguments are passed to every name, whatever it needs. An empty answer is still a written
  // one, because Call starts from another text.
  for (const char* n : {"getrcell", "getcell", "hidecolumn", "activatetotal", "fill", "savetrans",
                        "validatetrans", "setvalidvalue", "refreshfield", "sendmail", "copytrans",
                        "duptrans", "getledgerdetails", "initgrid", "setfocus", "duprow",
                        "addrow", "deleterow", "createdbf", "CreateFromDBf", "placeform",
                        "hideframe", "poststring", "opendialog", "savedialog", "withtransaction",
                        "endwith", "createiview", "saveiview", "deleteiview", "getsubdelimitedstr",
                        "sendtosign"})
    EXPECT_EQ(Call(n, {"x", "1", "y", "2"}), "") << n;
  // These three have a fixed answer other than "" when nothing is attached.
  EXPECT_EQ(Call("getsubtotal", {"amt", "1"}), "0");
  EXPECT_EQ(Call("setsequence", {"f", "p"}), "T");
  EXPECT_EQ(Call("setextsequence", {"s", "f", "p"}), "T");
  EXPECT_EQ(trace_.find("  "), trace_.find("   Executing"));  // nothing failed
}

// Whatever xrun left in the session id, or the form name holds, the path
// handed to the signing hook stays inside the library's "Vorlix" folder.
TEST_F(MarvoEval, SigningPathStaysInsideItsFolderWhateverTheSessionIdHolds) {
  std::vector<std::string> paths;
  // Stores the path for the checks below; the answer "T" plays no part in them.
  e_->OnSendToSign = [&](const std::string&, const std::string&, const std::string& path) {
    paths.push_back(path);
    return "T";
  };
  const fs::path folder = fs::path(gf().exepath) / "Vorlix";
  struct Case {
    const char* command;
    const char* form;
    const char* file;  // the file name the path ends in
  } cases[] = {
      {"../../etc", "inv.fr3", "inv.fr3"},
      {"/", "inv.fr3", "inv.fr3"},
      {"..", "inv.fr3", "inv.fr3"},
      {"x/../../../tmp", "a/b\\c.fr3", "c.fr3"},
      {"..\\..\\up", "C:\\f\\inv.fr3", "inv.fr3"},
      {"", "inv.fr3", "inv.fr3"},
  };
  for (const auto& c : cases) {
    // Starts each case from a plain id, after which xrun replaces it with "~" and the command. The
    // assertion after the call makes sure that the hostile text really is in the id before the
    // path is examined.
    gf().SessionId = "sess1";
    Call("xrun", {c.command});
    ASSERT_EQ(gf().SessionId, std::string("~") + c.command);
    paths.clear();
    Call("sendtosign", {"sales", c.form});
    ASSERT_EQ(paths.size(), 1u) << c.command;
    // Resolves "." and ".." by text alone, without the folders having to exist. The grandparent
    // must then be the "Vorlix" folder, which means exactly one folder for the session id and one
    // file name below it.
    const fs::path p = fs::path(paths[0]).lexically_normal();
    EXPECT_EQ(p.parent_path().parent_path(), folder.lexically_normal()) << c.command << " gave " << paths[0];
    // The folders of the form name are gone, with either kind of slash: "a/b\c.fr3" leaves
    // "c.fr3".
    EXPECT_EQ(p.filename().string(), c.file) << paths[0];
  }
  // A session id or file name of "." or ".." alone names no folder or file:
  // the call fails and the hook is not reached.
  for (auto [id, form] : {std::pair{".", "inv.fr3"}, {"..", "inv.fr3"}, {"sess1", "C:.."}}) {
    // Set directly, because xrun would put "~" in front and "~.." is an ordinary name. In the
    // third case the id is good and the form name is what reduces to "..".
    gf().SessionId = id;
    paths.clear();
    EXPECT_EQ(Call("sendtosign", {"sales", form}), "");
    EXPECT_TRUE(paths.empty()) << id << " " << form;
  }
}

TEST_F(MarvoEval, HooksWhenSet) {
  std::string seen;
  e_->OnGetRCell = [](const std::string& c, int r) { return c + "@" + std::to_string(r); };
  e_->onActivateTotal = [&](const std::string& o, const std::string& a) { seen += o + "=" + a + ";"; };
  // Prints the converted arguments, so the test sees what the hook received. The empty dates and
  // the empty id arrive as 0, which to_string writes as 0.000000.
  e_->OnGetLedgerDetails = [&](const std::string& ref, TDateTime d1, const std::string&, TDateTime d2,
                               const std::string&, const std::string&, double id,
                               const std::string&, std::string& out) {
    out = ref + "|" + std::to_string(d1.Value()) + "|" + std::to_string(d2.Value()) + "|" +
          std::to_string(id);
  };
  // The hook's answer is dropped: the call below still gives "".
  e_->OnLoadAndSave = [](const std::string&, const std::string&) { return "ignored"; };
  e_->OnSendToSign = [&](const std::string& t, const std::string& f, const std::string& path) {
    seen += t + f + ":" + path + ";";
    return "T";
  };
  e_->OnSendMail = [&](pugi::xml_node n) { seen += std::string(n.name()) + ";"; return "sent"; };
  // This text does not become the function's answer either, but appears in the trace as a message.
  e_->OnCreateIview = [](const std::string& n, const std::string&, const std::string&,
                         const std::string&) { return "view " + n + " exists"; };
  EXPECT_EQ(Call("GetRCell", {"amt", "3"}), "amt@3");
  EXPECT_EQ(Call("activatetotal", {"2", "false"}), "");
  EXPECT_EQ(Call("getledgerdetails", {"R1", "", "c", "", "b", "n", "", "m"}), "R1|0.000000|0.000000|0.000000");
  EXPECT_EQ(Call("loadandsave", {"t", "1"}), "");
  EXPECT_EQ(Call("sendtosign", {"sales", "C:\\forms\\inv.fr3"}), "");
  EXPECT_EQ(Call("sendmail", {"<mail to='a'/>"}), "");
  EXPECT_EQ(Call("createiview", {"v1", "c", "select 1", ""}), "");
  EXPECT_NE(trace_.find("  view v1 exists"), std::string::npos);
  EXPECT_NE(seen.find("2=false;"), std::string::npos);
  // The hook gets the form name as it was passed, folders included, while the path checked next
  // ends in the session id and the bare file name.
  EXPECT_NE(seen.find("salesC:\\forms\\inv.fr3:"), std::string::npos);
  EXPECT_NE(seen.find("sess1/inv.fr3;"), std::string::npos);
  // The argument of sendmail is parsed as XML and the hook receives its top element, here "mail".
  EXPECT_NE(seen.find("mail;"), std::string::npos);
}

TEST_F(MarvoEval, FormDataFunctionsAnswerTheirFixedValuesWithoutStoreData) {
  struct Case { const char* name; std::vector<std::string> args; const char* want; };
  // With no store data set, sums and counts give 0, searches for a row or an extreme give -1,
  // values give "", and the change and set functions give "F".
  const std::vector<Case> cases = {
      {"total", {"amt"}, "0"},          {"sum", {"c", "v", "amt"}, "0"},
      {"sumtill", {"c", "v", "amt", "3"}, "0"}, {"getmax", {"amt"}, "-1"},
      {"getmin", {"amt"}, "-1"},        {"getrow", {"amt", "5"}, "-1"},
      {"getvalue", {"amt", "1"}, ""},   {"getold", {"amt", "1"}, ""},
      {"getid", {"amt", "1"}, "0"},     {"getoldid", {"amt", "1"}, "0"},
      {"getrowcount", {"amt"}, "0"},    {"fieldchanged", {"amt", "1"}, "F"},
      {"setvalue", {"amt", "1", "5"}, "F"}, {"getroundoff", {"amt", "flag", "0", "5"}, "0"},
      {"getallvalues", {"amt"}, ""},    {"getdependency", {"amt"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Call(c.name, c.args), c.want) << c.name;
}

TEST_F(MarvoEval, FormDataFunctionsOverHandedInData) {
  wyvtest::TestStore sd;
  sd.fields = {{.FieldName = "amt", .DataType = "n", .FrameNo = 2, .AsGrid = true, .Width = 10, .Dec = 2}, {.FieldName = "flag", .DataType = "c", .FrameNo = 2, .AsGrid = true},
               {.FieldName = "price", .DataType = "n", .FrameNo = 1}, {.FieldName = "code", .DataType = "c", .FrameNo = 1}};
  // Three grid rows of amt with their flags T, f and t, then two header fields whose current text
  // "1.5" differs from the other stored text "1.50".
  sd.list = {{"amt", "n", 1, "1.23"}, {"flag", "c", 1, "T"}, {"amt", "n", 2, "5"},
             {"flag", "c", 2, "f"},   {"amt", "n", 3, "2.34"}, {"flag", "c", 3, "t"},
             {"price", "n", 1, "1.5", 0, "1.50", 0, 9}, {"code", "c", 1, "1.5", 0, "1.50", 0, 9}};
  e_->SetStoreData(&sd);
  // Adds the rows flagged T or t, in either case: 1.23 + 2.34 = 3.57. The next multiple of 0.05 is
  // 3.60, so the answer is the difference 0.03; row 2 with its 5 is left out.
  EXPECT_EQ(Call("getroundoff", {"amt", "flag", "0", "5"}), "0.03");  // 3.57 up to 3.60
  // With 2 as the row, the sum stops before that row: 1.23 goes up to 1.25, a difference of 0.02.
  EXPECT_EQ(Call("getroundoff", {"amt", "flag", "2", "5"}), "0.02");  // row 1 only
  e_->RegisterVar("price", "n", "1.5");
  e_->RegisterVar("code", "c", "1.5");
  // The same pair of texts, "1.5" and "1.50", is equal as a number and different as characters, so
  // the field type decides the answer.
  EXPECT_EQ(Call("fieldchanged", {"price", "1"}), "F");
  EXPECT_EQ(Call("fieldchanged", {"code", "1"}), "T");
  // Row 0 is refused. Row 4, the one after the last, is accepted, and the value lands both in the
  // store and in the variable amt.
  EXPECT_EQ(Call("setvalue", {"amt", "0", "9"}), "F");
  EXPECT_EQ(Call("setvalue", {"amt", "4", "9"}), "T");
  EXPECT_EQ(e_->GetVarValue("amt"), "9");
  EXPECT_EQ(Call("getvalue", {"amt", "4"}), "9");
  // The values come in row order, quoted and with their case kept, and UsedQuotedStr is raised.
  EXPECT_EQ(Call("getallvalues", {"flag", "t", "t"}), "'T','f','t'");
  EXPECT_TRUE(gf().UsedQuotedStr);
  EXPECT_EQ(trace_, "");
}

TEST_F(MarvoEval, SetSystemVarWritesTheSessionAndItsVariable) {
  EXPECT_EQ(Call("SetSystemVar", {"COMPANYNAME", "Acme"}), "");
  EXPECT_EQ(gf().companyname, "Acme");
  EXPECT_EQ(e_->GetVarValue("companyname"), "Acme");
  // The switch is sensitive to case: a capital T leaves Millions false, a small t sets it. The
  // variable takes the text as given in both cases.
  Call("setsystemvar", {"_millions", "T"});
  EXPECT_FALSE(gf().Millions);
  EXPECT_EQ(e_->GetVarValue("_millions"), "T");
  Call("setsystemvar", {"_millions", "t"});
  EXPECT_TRUE(gf().Millions);
  Call("setsystemvar", {"_currdecimal", "3"});
  EXPECT_EQ(gf()._CurrDecimal, 3);
  Call("setsystemvar", {"basecurrencyid", "2.5"});
  EXPECT_DOUBLE_EQ(gf().BaseCurrencyId, 2.5);
  // Remembered because a text that is no date must leave the session's value as it was.
  const double before = gf().finyrst;
  Call("setsystemvar", {"finyrst", "not a date"});
  EXPECT_DOUBLE_EQ(gf().finyrst, before);
  EXPECT_EQ(e_->GetVarValue("finyrst"), e_->GetVarValue("finyrst"));
  Call("setsystemvar", {"finyrst", "01/04/2024"});
  EXPECT_EQ(gf().DateTimeToStr(gf().finyrst).substr(0, 10), "01/04/2024");
  // Identity fields stay as the login set them.
  Call("setsystemvar", {"username", "eve"});
  Call("setsystemvar", {"UserCategory", "admin"});
  // "ann" comes from SetUp and the category was never set, so both show that the calls above
  // changed nothing in the session.
  EXPECT_EQ(gf().username, "ann");
  EXPECT_EQ(gf().usercategory, "");
  EXPECT_EQ(Call("setsystemvar", {"nosuch", "1"}), "");
}

TEST_F(MarvoEval, SqlRegVarRunsItsStatementOnceAndRegistersBothForms) {
  Sql("create table vars (grp varchar(5), varname varchar(20), varvalue varchar(20), vartype varchar(10))");
  Sql("insert into vars values ('a', 'discount', '1,250.5', 'Numeric'), ('a', 'region', 'north', 'c'), "
      "('b', 'other', 'x', 'c')");
  // Counts executions: nextval advances once per row returned. The two rows of group "a" bring it
  // to 2, and running the statement a second time would bring it to 4.
  Sql("create sequence runs");
  e_->RegisterVar("grp", "c", "a");
  EXPECT_EQ(Call("sqlregvar", {"select varname, varvalue, vartype, nextval('runs') as n from vars "
                               "where grp = :grp order by varname"}),
            "");
  // A numeric value loses its thousands comma on registration. The row of group "b" does not match
  // :grp, so "other" stays without a value.
  EXPECT_EQ(e_->GetVarValue("discount"), "1250.5");
  EXPECT_EQ(e_->LastVarType, "n");
  EXPECT_EQ(e_->GetVarValue("region"), "north");
  EXPECT_EQ(e_->GetVarValue("other"), "");
  EXPECT_EQ(One("select last_value from runs"), "2");  // one run: two rows
  // With "t" as the second argument the columns themselves become variables, named after the
  // columns and typed by them.
  EXPECT_EQ(Call("sqlregvar", {"select 'abc' as code, 5 as qty", "t"}), "");
  EXPECT_EQ(e_->GetVarValue("code"), "abc");
  EXPECT_EQ(e_->GetVarValue("qty"), "5");
  EXPECT_EQ(e_->LastVarType, "n");
  EXPECT_EQ(Call("sqlregvar", {"select * from nosuchtable"}), "");
  EXPECT_NE(trace_.find("nosuchtable"), std::string::npos);
}

TEST_F(MarvoEval, SqlRegVarKeepsTheCommonHalfWhenTheBusinessHalfFails) {
  Sql("create table vars (grp varchar(5), varname varchar(20), varvalue varchar(20), vartype varchar(10))");
  // In name order "bad" is the first row, so the business half stops before it reaches "tax" and
  // "zlast". Finding those two registered proves that the common half had run through all rows.
  Sql("insert into vars values ('c', 'tax', '1,200', 'n'), ('c', 'bad', 'z', ''), "
      "('c', 'zlast', 'q', 'c')");
  e_->RegisterVar("grp", "c", "c");
  const std::string sql =
      "select varname, varvalue, vartype from vars where grp = :grp order by varname";
  // The common half registers every row (an empty type as text) before the
  // business half stops at the row without a type.
  EXPECT_EQ(Call("sqlregvar", {sql}), "");
  EXPECT_NE(trace_.find("Empty vartype"), std::string::npos);
  EXPECT_EQ(e_->GetVarValue("bad"), "z");
  EXPECT_EQ(e_->GetVarValue("tax"), "1200");
  EXPECT_EQ(e_->GetVarValue("zlast"), "q");
  // Its pairs are kept once per name, with the stored value.
  const int pairs = e_->MemVarList.Count();
  EXPECT_EQ(e_->MemVarList.Values("tax"), "1200");
  // Running the same statement again must replace the pairs by name; appending them would raise
  // the count.
  Call("sqlregvar", {sql});
  EXPECT_EQ(e_->MemVarList.Count(), pairs);
  // Direct mode registers the columns and the named rows from the same run.
  Sql("delete from vars where varname = 'bad'");
  // The added "desc" turns the order to zlast, tax. The variable varname takes the column's value
  // from row to row and therefore ends as "tax".
  EXPECT_EQ(Call("sqlregvar", {sql + " desc", "t"}), "");
  EXPECT_EQ(e_->GetVarValue("varname"), "tax");
  EXPECT_EQ(e_->GetVarValue("zlast"), "q");
}

TEST_F(MarvoEval, FileWritersFromVariablesAndRowsStayInTheWorkingFolder) {
  // The template lies in the library folder and ends its line with a bare line feed; the written
  // files have carriage return and line feed.
  std::ofstream(lib_ / "tmpl.txt", std::ios::binary) << "{code}: {qty}\n";
  e_->RegisterVar("code", "c", "A1");
  e_->RegisterVar("qty", "n", "7");
  EXPECT_EQ(Call("filewrite", {"tmpl.txt", "one.txt"}), "");
  EXPECT_EQ(Slurp(fs::path(gf().StartPath) / "one.txt"), "A1: 7\r\n");
  // The folders in both names are dropped, so the template is still found and the result lands in
  // StartPath. The file from filewrite above is missing from the list of generated files, which
  // holds just this one.
  EXPECT_EQ(Call("writetofile", {"x\\tmpl.txt", "c:\\temp\\two.txt"}), "");
  EXPECT_EQ(Slurp(fs::path(gf().StartPath) / "two.txt"), "A1: 7\r\n");
  EXPECT_EQ(e_->FilesGeneratedByFunctions, "two.txt,");
  // One level up from StartPath is lib_, so that is where the file would appear if the name were
  // followed.
  EXPECT_EQ(Call("filewrite", {"tmpl.txt", "../escape.txt"}), "");
  EXPECT_FALSE(fs::exists(lib_ / "escape.txt"));

  Sql("create table items (code varchar(5), qty numeric, grp varchar(3), filename varchar(10))");
  Sql("insert into items values ('B2', 3, 'x', 'f1'), ('C3', 4, 'x', 'f2'), ('D4', 5, 'y', 'f3')");
  e_->RegisterVar("grp", "c", "x");
  // With a file name given, the rows share one file and ".txt" is added to the name. The text
  // field code is filled from the row, while {qty} stays as typed, even though a variable qty is
  // registered.
  Call("bulkfilewrite", {"tmpl.txt", "all", "select code, qty from items where grp = :grp order by code"});
  EXPECT_EQ(e_->BulkFileOutput, (fs::path(gf().StartPath) / "all.txt").string());
  EXPECT_EQ(Slurp(fs::path(gf().StartPath) / "all.txt"), "B2: {qty}\r\nC3: {qty}\r\n");
  // Without a file name each row goes to its own file, named by its filename column: row C3 to
  // f2.txt. The select therefore has to include that column.
  Call("bulkfilewrite", {"tmpl.txt", "", "select * from items where grp = :grp order by code"});
  EXPECT_EQ(Slurp(fs::path(gf().StartPath) / "f2.txt"), "C3: {qty}\r\n");
}

TEST_F(MarvoEval, ActionsThatWouldStartProgramsOrChangeTheSession) {
  // xrun starts nothing; in the service it marks the session id instead,
  // whatever the id was, and outside it leaves the id alone.
  gf().IsService = false;
  Call("xrun", {"notepad.exe"});
  EXPECT_EQ(gf().SessionId, "sess1");
  gf().IsService = true;
  Call("xrun", {"notepad.exe"});
  EXPECT_EQ(gf().SessionId, "~notepad.exe");
  Call("xrun", {""});
  EXPECT_EQ(gf().SessionId, "~");
  // A relative folder is accepted and created below StartPath. The absolute path in the next call
  // writes nothing at its target.
  Call("createworddoc", {"letters/doc1.doc"});
  EXPECT_TRUE(fs::exists(fs::path(gf().StartPath) / "letters" / "doc1.doc"));
  Call("createworddoc", {"/tmp/h7-never.doc"});
  EXPECT_FALSE(fs::exists("/tmp/h7-never.doc"));
  std::ofstream(fs::path(gf().StartPath) / "a.txt") << "data";
  Call("copyfile", {"a.txt", "b.txt"});
  EXPECT_EQ(Slurp(fs::path(gf().StartPath) / "b.txt"), "data");
  // A source above the working folder gives no copy inside it.
  Call("copyfile", {"../vxapps.xml", "stolen.xml"});
  EXPECT_FALSE(fs::exists(fs::path(gf().StartPath) / "stolen.xml"));
}

TEST_F(MarvoEval, RandomNumbersAndTheReportDesigner) {
  gf().SiteNo = 1;
  gf().LenMaxSiteNo = 3;
  gf().SesCount = 12;
  // The 25 characters are 3 for the site number, padded to LenMaxSiteNo, then 14, then a counter
  // of 4, then SesCount in 4. The counter is compared only if both numbers share their first 17
  // characters, since the middle part may change between the two calls.
  const std::string a = Call("randomno"), b = Call("randomno");
  ASSERT_EQ(a.size(), 25u);
  EXPECT_EQ(a.substr(0, 3), "001");
  EXPECT_EQ(a.substr(21), "0012");
  if (a.substr(0, 17) == b.substr(0, 17)) EXPECT_EQ(b.substr(17, 4), "0002");

  // No factory is set yet, so the answer is the refusal text.
  EXPECT_EQ(Call("designfastreport", {"f", "s", "t"}), "Report templates are not available");
  struct Designer : IReportDesigner {
    // Points at the test's own string, because the evaluator owns the designer and may have
    // released it by the time of the check.
    std::string* log;
    void DesignFastReport(const std::string& f, const std::string& s, const std::string& t) override {
      *log = f + "," + s + "," + t;
    }
  };
  std::string log;
  e_->CreateReportDesigner = [&](TVxProvider*, TMarvoEVAL&) {
    auto d = std::make_unique<Designer>();
    d->log = &log;
    return d;
  };
  // A colon before an argument makes it a variable name, so the designer is handed "inv2" and not
  // ":tgt".
  e_->RegisterVar("tgt", "c", "inv2");
  EXPECT_EQ(Call("designfastreport", {"sales", "inv", ":tgt"}), "inv2 template created.");
  EXPECT_EQ(log, "sales,inv,inv2");
}

TEST_F(MarvoEval, StockFunctionsPublishTheirTotals) {
  StockRows();
  // 20 received less 5 issued leaves 15. The totals behind it are published as variables, checked
  // in the next lines: 5 issued at the average of 15 make 75, and 300 - 75 leaves 225.
  EXPECT_EQ(Call("GetClosingStock", {"7", "31/01/2024", "w", "1"}), "15");
  EXPECT_EQ(e_->GetVarValue("Rec_StockQty"), "20");
  EXPECT_EQ(e_->GetVarValue("iss_stockvalue"), "75");
  EXPECT_EQ(e_->GetVarValue("Op_StockValue"), "225");
  // Without form data or a view run there is nothing to value.
  EXPECT_EQ(Call("getcostrate", {"7", "10/01/2024", "5", "w", "1"}), "0");
  // Query mode stands for a view run. The rate is then 300 / 20 = 15.
  e_->valuestock.SetQueryMode(true);
  EXPECT_EQ(Call("getcostrate", {"7", "10/01/2024", "5", "w", "1"}), "15");
  e_->valuestock.SetQueryMode(false);
  // Two pieces at the average of 15 make 30. The method letter works as a capital too.
  EXPECT_EQ(Call("getstockvalue", {"7", "11/01/2024", "2", "W", "1"}), "30");
  EXPECT_EQ(e_->GetVarValue("op_stockqty"), "15");
  // The valuation of one movement leaves the receipt and issue totals alone.
  EXPECT_EQ(e_->GetVarValue("Rec_stockqty"), "20");
  EXPECT_EQ(e_->GetVarValue("iss_stockvalue"), "75");
  EXPECT_EQ(Call("getstockvalue", {"7", "not a date", "2", "w", "1"}), "");
}

TEST_F(MarvoEval, CostRateOfAFormLeavesOutItsOwnDocument) {
  StockRows();
  wyvtest::TestStore sd;
  sd.parentDocIds[{1, 0}] = 2;  // the form's document is the second receipt
  e_->SetStoreData(&sd);
  // A record id other than 0 means a stored document, so its own receipt is taken out and the
  // first one remains: 100 / 10 = 10. With 0 nothing is left out and the rate is 300 / 20 = 15.
  e_->RegisterVar("recordid", "n", "12");
  EXPECT_EQ(Call("getcostrate", {"7", "10/01/2024", "5", "w", "1"}), "10");
  e_->RegisterVar("recordid", "n", "0");
  EXPECT_EQ(Call("getcostrate", {"7", "10/01/2024", "5", "w", "1"}), "15");
  e_->SetStoreData(nullptr);
  e_->valuestock.SetQueryMode(true);
  // Read as a number in query mode, so the text "x" makes the call fail. The trace is emptied
  // first so that the message found belongs to this call.
  e_->RegisterVar("ActiveRow", "c", "x");
  trace_.clear();
  EXPECT_EQ(Call("getcostrate", {"7", "10/01/2024", "5", "w", "1"}), "");
  EXPECT_NE(trace_.find("'x'"), std::string::npos) << trace_;
}

TEST_F(MarvoEval, SaveImageWritesTheStoredContent) {
  // The table name is made of the first two arguments, "sales" and "photo". The ftype column
  // supplies the extension of the written file.
  Sql("create table salesphoto (recordid numeric, ftype varchar(5), img bytea, blobno integer)");
  Sql("insert into salesphoto values (42, 'jpg', 'JPEGDATA', 1)");
  Call("saveimage", {"sales", "photo", "42", "img/p1"});
  EXPECT_EQ(Slurp(fs::path(gf().StartPath) / "img" / "p1.jpg"), "JPEGDATA");
  // The first argument becomes part of a table name and cannot be bound as a parameter, so a name
  // holding anything more than a name must be refused.
  Call("saveimage", {"sales;drop table x", "photo", "42", "img/p2"});
  EXPECT_NE(trace_.find("Error in SaveImage. Invalid image table name"), std::string::npos);
  Call("saveimage", {"sales", "photo", "42", "../../outside"});
  // Two levels up from StartPath is the parent of lib_, where the file would be if the name were
  // followed.
  EXPECT_FALSE(fs::exists(lib_.parent_path() / "outside.jpg"));

  // With the request's provider the table must exist before any statement.
  TVxProvider provider(m_.get());
  // Call works on e_, so this evaluator is driven directly through CallFunction.
  TMarvoEVAL withProvider(provider);
  TEvalParams p{};
  p = {"sales", "photo", "42", "img/p3"};
  std::string r;
  withProvider.CallFunction("saveimage", p, 4, r);
  EXPECT_EQ(Slurp(fs::path(gf().StartPath) / "img" / "p3.jpg"), "JPEGDATA");
  p = {"sales", "nothing", "42", "img/p4"};
  withProvider.CallFunction("saveimage", p, 4, r);
  EXPECT_NE(trace_.find("Table salesnothing not found"), std::string::npos);
}

TEST_F(MarvoEval, ExecuteApiLogsItsOwnRowWithSecretsMasked) {
  // Writing to a connection the other side has closed raises SIGPIPE, which would end the whole
  // test process. The setting stays in force for the tests that run afterwards.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string ca = ::testing::TempDir() + "h7_eval_ca_" + std::to_string(getpid()) + ".pem";
  // Echoes the request body with "ok:" in front, except for "/bad", which gives an error status
  // with a body of its own. The path in ca is also what the evaluator gets as Vlx_APICAFile.
  wyvtest::TlsTestServer server(ca, [](const wyvtest::HttpRequest& rq) {
    wyvtest::HttpResponse rs;
    if (rq.target == "/bad") {
      rs.code = 422;
      rs.reason = "Unprocessable Entity";
      rs.body = "{\"why\":\"no\"}";
    } else {
      rs.body = "ok:" + rq.body;
    }
    return rs;
  });
  const std::string base = "https://127.0.0.1:" + std::to_string(server.port());
  Sql("create table VxAPIJobDetails (jobid varchar(40), starttime timestamp, requestid varchar(40), "
      "sessionid varchar(40), username varchar(40), context varchar(10), act_script_name varchar(40), "
      "url varchar(200), servicename varchar(40), method varchar(10), params varchar(200), "
      "bparams varchar(200), header varchar(200), requeststr varchar(400), authstr varchar(200), "
      "responsestr varchar(400), status varchar(10), endtime timestamp)");
  // An older row with the same request id shows that the call adds a row of its own and does not
  // update this one.
  Sql("insert into VxAPIJobDetails (jobid, requestid, starttime, status) values "
      "('r1', 'r1', '2001-01-01 10:00:00', 'Old')");
  e_->RegisterVar("Vlx_APICAFile", "c", ca);
  // Passes a confidential value in four places: the query parameters, a header, the body and the
  // authentication text. The caller gets the echoed body back in full; the masking applies to the
  // logged columns checked below.
  const std::string ok = Call("ExecuteAPI", {"r1", base + "/echo", "svc", "POST", "k=1&api_key=s3",
                                             "Authorization=Bearer tok,X-A=b", "{\"password\":\"pw\"}",
                                             "script1", "", "Type=basic auth,username=u,password=pw"});
  EXPECT_EQ(ok, "ok:{\"password\":\"pw\"}");
  EXPECT_EQ(One("select status from VxAPIJobDetails where requestid = 'r1' and status <> 'Old'"), "Success");
  EXPECT_EQ(One("select count(*) from VxAPIJobDetails where status = 'Old'"), "1");
  EXPECT_EQ(One("select authstr from VxAPIJobDetails where status = 'Success'"),
            "Type=basic auth,username=u,password=****");
  EXPECT_EQ(One("select header from VxAPIJobDetails where status = 'Success'"), "Authorization=****,X-A=b");
  EXPECT_EQ(One("select params from VxAPIJobDetails where status = 'Success'"), "k=1&api_key=****");
  EXPECT_EQ(One("select requeststr from VxAPIJobDetails where status = 'Success'").find("pw"),
            std::string::npos);
  // Joined into one text: context "Web", the method in small letters, then the session id and user
  // name from SetUp.
  EXPECT_EQ(One("select context || method || sessionid || username from VxAPIJobDetails where status = 'Success'"),
            "Webpostsess1ann");

  // On an error status the caller gets the status line, and the body of the reply is found in the
  // logged row.
  const std::string bad = Call("executeapi", {"r2", base + "/bad", "svc", "get"});
  EXPECT_EQ(bad, "HTTP/1.1 422 Unprocessable Entity");
  EXPECT_EQ(One("select status from VxAPIJobDetails where requestid = 'r2'"), "Fail");
  EXPECT_NE(One("select responsestr from VxAPIJobDetails where requestid = 'r2'").find("{\"why\":\"no\"}"),
            std::string::npos);

  // The variable stays set, so this case comes last. The conversion fails before a row is logged,
  // and here the message itself is the answer, unlike the functions that answer "".
  e_->RegisterVar("Vlx_RequestTimeOut", "c", "soon");
  EXPECT_EQ(Call("executeapi", {"r3", base + "/echo"}), "'soon' is not a valid integer value");
  EXPECT_EQ(One("select count(*) from VxAPIJobDetails where requestid = 'r3'"), "0");
  std::remove(ca.c_str());
}

}  // namespace
