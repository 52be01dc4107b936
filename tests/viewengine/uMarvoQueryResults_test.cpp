// The view results as the service's operations receive them: the JSON
// answer of GetIView and GetLView, the XML "data" document and the
// JSON-for-web answer of GetReport, written by the engine's own writer
// families over the sample views "res_..." (sample/common/25_result_views.sql)
// on the real PostgreSQL and MariaDB test servers, and compared with the
// whole expected documents.
#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "metadata/uVxProvider.h"
#include "sampleapp.h"
#include "samplefixture.h"
#include "viewengine/uMarvoQuery.h"

namespace fs = std::filesystem;

namespace {

// Json and Web both leave their answer in q->JsonData, told apart by ShowAsJson and
// ShowAsJsonForWeb. Xml sets neither flag, and its answer is read from the pugixml document
// q->Data, so Json() and Rows() belong to the first two modes and Xml() to the last.
enum class Mode { Json, Xml, Web };

// One request as the operations set it up: manager, provider, engine with
// the family of the mode, the parent evaluator and the cell lookup hook.
struct ViewRun {
  std::unique_ptr<TDBManager> dbm;
  std::unique_ptr<TVxProvider> vx;
  std::unique_ptr<TMarvoQuery> q;
  std::unique_ptr<TMarvoEVAL> parent;
  // Borrowed from dbm, which must outlive each use of it; ViewRun doesn't free it.
  TGeneralFunctions* gf = nullptr;

  // Builds from the bottom up: the session values go into gf before the connection is opened, then
  // the provider gets the manager and the engine gets the provider. The output flags are set here
  // because Go() loads and runs the view in one call. Tests that need further flags set them
  // between New() and Go().
  ViewRun(const fs::path& lib, Mode mode) {
    dbm = std::make_unique<TDBManager>(lib.string());
    gf = dbm->gf;
    gf->IsService = true;
    // True for both JSON modes, so that only the XML run works without the mobile flag.
    gf->MobileWSFlag = mode != Mode::Xml;
    gf->Applanguage = "english";
    dbm->ConnectToDatabase("wyvdemo");
    gf->connectionname = "wyvdemo";
    gf->username = "demo";
    gf->AppName = "wyvdemo";
    gf->StartPath = (lib / "MobileLog" / "demo").string();
    vx = std::make_unique<TVxProvider>(dbm.get());
    q = std::make_unique<TMarvoQuery>(vx.get());
    if (mode == Mode::Json) q->ShowAsJson = true;
    if (mode == Mode::Web) {
      q->ShowAsJsonForWeb = true;
      q->SmartView = true;
      q->firsttime = "yes";
      q->structxml.clear();
      q->bPerfData = false;
    }
    // Comes after the mode flags. The tests that skip Go() rely on JsonData being usable as soon
    // as the constructor returns, since they add a "headrow" to it directly.
    if (mode != Mode::Xml) q->InitJsonVars();
    q->SetStringGrid(nullptr);
    // The hook captures this, so a ViewRun must stay at its address while the parser can call it.
    // New() therefore hands it out in a unique_ptr, and the declared destructor together with the
    // unique_ptr members rules out copying and moving.
    q->parser->OnGetCell = [this](const std::string& c, const std::string& rc, const std::string& rv) {
      return q->GetCell(c, rc, rv);
    };
  }
  // The order is spelled out because the members' own order would free parent before q, while q
  // still holds the raw ParentParser pointer to it. The engine goes first, then the evaluator, the
  // provider and last the manager that both were built on.
  ~ViewRun() {
    q.reset();
    parent.reset();
    vx.reset();
    dbm.reset();
  }
  // Loads and executes one view. The username variable is registered before SetQueryName, and the
  // optional hook runs between loading and execution, so it can change the loaded definition, as
  // the "totalontop" test does with XTotals. The parent evaluator is assigned from the engine's
  // parser only after that, and it is kept in a member because the engine gets a bare pointer.
  void Go(const std::string& view, const std::function<void(TMarvoQuery&)>& loaded = {}) {
    q->dbm = dbm.get();
    q->parser->RegisterVar("username", "c", gf->username);
    q->SetQueryName(view);
    if (loaded) loaded(*q);
    parent = std::make_unique<TMarvoEVAL>(*vx);
    parent->Assign(q->parser.get());
    q->ParentParser = parent.get();
    q->ParamsGiven = true;
    q->ExecuteQuery();
  }
  // Serialised without any reordering here, so a comparison with a literal also checks the order
  // of the pairs.
  std::string Json() const { return q->JsonData->ToString(); }
  // The rows as a tree (the engine keeps them as text).
  wyv::JsonPtr Rows() const { return wyv::JsonNode::Parse(q->JsonArray->ToString(), wyv::JsonNode::kNoElementBudget); }
  // Raw format without a declaration adds no indentation or line breaks, which lets the result be
  // compared character by character with a one-line literal.
  std::string Xml() const {
    std::ostringstream os;
    q->Data.save(os, "", pugi::format_raw | pugi::format_no_declaration);
    return os.str();
  }
};

// Each test runs once per server name given at the end of the file. The runs of one test share the
// folder dir, but every New() makes its own manager, connection and engine, so flags set on one
// run don't reach the next.
class Results : public wyvtest::SampleEngineTest {
 protected:
  Results() : SampleEngineTest("res") {}
  std::unique_ptr<ViewRun> New(Mode m) { return std::make_unique<ViewRun>(dir, m); }
};

}  // namespace

// The sample view "res_sales": two group levels (the city level's footer
// caption "0" switches its footer off, its line space writes spacing rows),
// a grand total, a hidden column, a hyperlink column, an action, a column
// group and a column scaled by the view's factor 10.
const char* const kSalesJson = R"J({"headrow":{"pivotghead":{"head":{"sn":"1","snno":"1","en":"2","enno":"1"},"head":{"sn":"2","snno":"2","ghead":"Place","en":"4","enno":"3"},"head":{"sn":"5","snno":"4","en":"6","enno":"4"},"head":{"sn":"6","snno":"5","en":"7","enno":"5"}},"rowno":{"hide":"false"},"vxrowtype":{"hide":"true","width":"80","dec":"0","type":"c"},"vlx__font":{"vlx__font":"vlx__fontdetails","hide":"true","width":"80","dec":"0","type":"c"},"engid":{"engid":"Id","width":"40","dec":"0","align":"right","ordno":"1","runningtotal":"False","type":"n","hide":"false"},"region":{"region":"Region","width":"80","dec":"0","ordno":"2","runningtotal":"False","type":"c","hide":"false"},"city":{"city":"City","width":"80","dec":"0","ordno":"3","runningtotal":"False","type":"c","hlink":"citycard","pop":"true","hltype":"open","map":"pcity=:city","hide":"false"},"secret":{"secret":"Secret","width":"80","dec":"0","ordno":"4","runningtotal":"False","type":"c","hide":"true"},"amount":{"amount":"Amount","width":"90","dec":"2","ordno":"5","runningtotal":"False","type":"n","hlaction":"approve","desc":"Approve the sale","apply":"true","hide":"false"},"scaled":{"scaled":"Scaled  in 10's ","width":"90","dec":"1","ordno":"6","runningtotal":"False","type":"n","hide":"false"},"reccount":"14","totalrows":"4","datarows":"4"},"row":[{"rowno":"3","engid":"1","region":"North","city":"C1","secret":"x","amount":"1.00","scaled":"0.1"},{"rowno":"4","engid":"2","region":"North","city":"C1","secret":"x","amount":"2.00","scaled":"0.2"},{"rowno":"7","engid":"21","region":"North","city":"C2","secret":"x","amount":"21.00","scaled":"2.1"},{"rowno":"12","engid":"61","region":"South","city":"C4","secret":"x","amount":"61.00","scaled":"6.1"},{"rowno":"14","vxrowtype":"gtot","engid":"Grand Total","region":"","city":"","secret":"","amount":"85.00","scaled":"8.5"}],"GrandTotal":[{"rowno":"3","engid":"1","region":"North","city":"C1","secret":"x","amount":"1.00","scaled":"0.1"},{"rowno":"4","engid":"2","region":"North","city":"C1","secret":"x","amount":"2.00","scaled":"0.2"},{"rowno":"7","engid":"21","region":"North","city":"C2","secret":"x","amount":"21.00","scaled":"2.1"},{"rowno":"12","engid":"61","region":"South","city":"C4","secret":"x","amount":"61.00","scaled":"6.1"},{"rowno":"14","vxrowtype":"gtot","engid":"Grand Total","region":"","city":"","secret":"","amount":"85.00","scaled":"8.5"}]})J";

// All 14 grid rows appear here. Rows 5 and 8 are the spacing rows after cities C1 and C2 and hold
// nothing but their number. Row 9 is the North footer, 1.00 + 2.00 + 21.00 = 24.00; row 13 is the
// South footer with 61.00; row 14 adds them to 85.00. The scaled column shows a tenth of the
// amount, so 85.00 gives 8.5.
const char* const kSalesXml = R"J(<data><headrow reccount="14" totalrows="4" datarows="4"><pivotghead><head snno="1" enno="1"><sn>1</sn><ghead></ghead><en>2</en></head><head snno="2" enno="3"><sn>2</sn><ghead>  Place</ghead><en>4</en></head><head snno="4" enno="4"><sn>5</sn><ghead></ghead><en>6</en></head><head snno="5" enno="5"><sn>6</sn><ghead></ghead><en>7</en></head></pivotghead><rowno hide="false"/><vxrowtype hide="true" width="80" dec="0" type="c">vxrowtype</vxrowtype><vlx__font hide="true" width="80" dec="0" type="c">vlx__fontdetails</vlx__font><engid hide="false" width="40" dec="0" align="right" type="n">Id</engid><region hide="false" width="80" dec="0" align="" type="c">Region</region><city hide="false" width="80" dec="0" align="" type="c" hlink="citycard" pop="true" hltype="open" parentrefresh="false" map="pcity=:city">City</city><secret hide="true" width="80" dec="0" align="" type="c">Secret</secret><amount hide="false" width="90" dec="2" align="" type="n" hlaction="approve" desc="Approve the sale" apply="true">Amount</amount><scaled hide="false" width="90" dec="1" align="" type="n">Scaled  in 10's </scaled></headrow><row><rowno>1</rowno><vxrowtype>subhead</vxrowtype><engid></engid><region>Head  North </region><city></city><secret></secret><amount></amount><scaled></scaled></row><row><rowno>2</rowno><vxrowtype>subhead</vxrowtype><engid></engid><region></region><city>Head  C1 </city><secret></secret><amount></amount><scaled></scaled></row><row><rowno>3</rowno><vxrowtype/><vlx__font/><engid>1</engid><region>North</region><city>C1</city><secret>x</secret><amount>1.00</amount><scaled>0.1</scaled></row><row><rowno>4</rowno><vxrowtype/><vlx__font/><engid>2</engid><region>North</region><city>C1</city><secret>x</secret><amount>2.00</amount><scaled>0.2</scaled></row><row><rowno>5</rowno></row><row><rowno>6</rowno><vxrowtype>subhead</vxrowtype><engid></engid><region></region><city>Head  C2 </city><secret></secret><amount></amount><scaled></scaled></row><row><rowno>7</rowno><vxrowtype/><vlx__font/><engid>21</engid><region>North</region><city>C2</city><secret>x</secret><amount>21.00</amount><scaled>2.1</scaled></row><row><rowno>8</rowno></row><row><rowno>9</rowno><vxrowtype>stot</vxrowtype><engid></engid><region>Foot  North </region><city></city><secret></secret><amount>24.00</amount><scaled>2.4</scaled></row><row><rowno>10</rowno><vxrowtype>subhead</vxrowtype><engid></engid><region>Head  South </region><city></city><secret></secret><amount></amount><scaled></scaled></row><row><rowno>11</rowno><vxrowtype>subhead</vxrowtype><engid></engid><region></region><city>Head  C4 </city><secret></secret><amount></amount><scaled></scaled></row><row><rowno>12</rowno><vxrowtype/><vlx__font/><engid>61</engid><region>South</region><city>C4</city><secret>x</secret><amount>61.00</amount><scaled>6.1</scaled></row><row><rowno>13</rowno><vxrowtype>stot</vxrowtype><engid></engid><region>Foot  South </region><city></city><secret></secret><amount>61.00</amount><scaled>6.1</scaled></row><row><rowno>14</rowno><vxrowtype>gtot</vxrowtype><engid>Grand Total</engid><region></region><city></city><secret></secret><amount>85.00</amount><scaled>8.5</scaled></row></data>)J";

// The same 14 rows as in the XML, but with the column properties under "@" names and the caption
// under "#text". Region headers carry clBlue and region footers clRed, while the city headers have
// no colour. The place of "vlx__color" differs between row 1 (third pair) and rows 9, 10 and 13
// (last pair), and the comparison is by text, so that place counts.
const char* const kSalesWeb = R"J({"reporthf":{},"headrow":{"pivotghead":{"head":{"sn":"1","snno":"1","en":"2","enno":"1"},"head":{"sn":"2","snno":"2","ghead":"Place","en":"4","enno":"3"},"head":{"sn":"5","snno":"4","en":"6","enno":"4"},"head":{"sn":"6","snno":"5","en":"7","enno":"5"}},"rowno":{"@hide":"false"},"vxrowtype":{"@hide":"true","@width":"80","@dec":"0","@type":"c","#text":"vxrowtype"},"vlx__font":{"@hide":"true","@width":"80","@dec":"0","@type":"c","#text":"vlx__fontdetails"},"engid":{"#text":"Id","@hide":"false","@width":"40","@dec":"0","@align":"right","@type":"n","@freezecol":"F","hide":"false"},"region":{"#text":"Region","@hide":"false","@width":"80","@dec":"0","@type":"c","@freezecol":"F","hide":"false"},"city":{"#text":"City","@hide":"false","@width":"80","@dec":"0","@type":"c","@hlink":"citycard","@pop":"true","@hltype":"open","@parentrefresh":"false","@readonly":"false","@map":"pcity=:city","@freezecol":"F","hide":"false"},"secret":{"#text":"Secret","@hide":"true","@width":"80","@dec":"0","@type":"c","@freezecol":"F","hide":"true"},"amount":{"#text":"Amount","@hide":"false","@width":"90","@dec":"2","@type":"n","@hlaction":"approve","desc":"Approve the sale","apply":"true","@freezecol":"F","hide":"false"},"scaled":{"#text":"Scaled  in 10's ","@hide":"false","@width":"90","@dec":"1","@type":"n","@freezecol":"F","hide":"false"},"reccount":"14","totalrows":"4","datarows":"4"},"row":[{"rowno":"1","vxrowtype":"subhead","vlx__color":"clBlue","engid":"","region":"Head  North ","city":"","secret":"","amount":"","scaled":""},{"rowno":"2","vxrowtype":"subhead","engid":"","region":"","city":"Head  C1 ","secret":"","amount":"","scaled":""},{"rowno":"3","engid":"1","region":"North","city":"C1","secret":"x","amount":"1.00","scaled":"0.1"},{"rowno":"4","engid":"2","region":"North","city":"C1","secret":"x","amount":"2.00","scaled":"0.2"},{"rowno":"5"},{"rowno":"6","vxrowtype":"subhead","engid":"","region":"","city":"Head  C2 ","secret":"","amount":"","scaled":""},{"rowno":"7","engid":"21","region":"North","city":"C2","secret":"x","amount":"21.00","scaled":"2.1"},{"rowno":"8"},{"rowno":"9","vxrowtype":"stot","engid":"","region":"Foot  North ","city":"","secret":"","amount":"24.00","scaled":"2.4","vlx__color":"clRed"},{"rowno":"10","vxrowtype":"subhead","engid":"","region":"Head  South ","city":"","secret":"","amount":"","scaled":"","vlx__color":"clBlue"},{"rowno":"11","vxrowtype":"subhead","engid":"","region":"","city":"Head  C4 ","secret":"","amount":"","scaled":""},{"rowno":"12","engid":"61","region":"South","city":"C4","secret":"x","amount":"61.00","scaled":"6.1"},{"rowno":"13","vxrowtype":"stot","engid":"","region":"Foot  South ","city":"","secret":"","amount":"61.00","scaled":"6.1","vlx__color":"clRed"},{"rowno":"14","vxrowtype":"gtot","engid":"Grand Total","region":"","city":"","secret":"","amount":"85.00","scaled":"8.5"}]})J";

// This mode leaves out headers, footers and spacing rows but keeps the grid numbers, so the rows
// are numbered 3, 4, 7, 12 and 14: "reccount" stays 14 while "datarows" is 4.
TEST_P(Results, JsonAnswerOfAGroupedView) {
  auto r = New(Mode::Json);
  r->Go("res_sales");
  EXPECT_EQ(r->Json(), kSalesJson);
  // one array under both keys, the grand-total row last
  EXPECT_EQ(r->q->JsonData->Find("row"), r->q->JsonData->Find("GrandTotal"));
  // Checks that the text is well-formed JSON; parse throws if not. The repeated "head" keys under
  // "pivotghead" are accepted by the parser but would be merged in its object, which is why the
  // full comparison is made on the text.
  EXPECT_NO_THROW(boost::json::parse(r->Json()));
}

TEST_P(Results, XmlDataDocumentOfAGroupedView) {
  auto r = New(Mode::Xml);
  r->Go("res_sales");
  EXPECT_EQ(r->Xml(), kSalesXml);
}

// The first run is used again after the second one: its finished result later receives the report
// header and footer and is then wrapped with the totals.
TEST_P(Results, JsonForWebAnswerOfAGroupedView) {
  auto r = New(Mode::Web);
  r->Go("res_sales");
  EXPECT_EQ(r->Json(), kSalesWeb);

  // hidden columns left out of the head and the rows when not exported
  auto h = New(Mode::Web);
  // Must be set before Go(), which writes both the head and the rows. Find gives a null pointer
  // for an absent key, and the two checks below rest on that.
  h->q->bExportHiddenColumn = false;
  h->Go("res_sales");
  auto head = h->q->JsonData->Find("headrow");
  EXPECT_FALSE(head->Find("secret"));
  // Held in a variable so that the parsed tree lives through the loop. Before C++23, a temporary
  // inside the range expression of a for loop is destroyed before the first pass.
  const auto hrows = h->Rows();
  for (auto& row : hrows->Items()) EXPECT_FALSE(row->Find("secret")) << row->ToString();

  // the report header and footer into "reporthf", line breaks as blanks
  pugi::xml_document d;
  // The line break is given as character references because an XML parser turns a literal CR LF
  // into a single LF. The pair must come out as one blank, "Sales 2026". The empty hidereportdate
  // shows that an empty attribute still yields its "@", and h2 without an alignment gets no such
  // key.
  d.load_string(R"(<root hideprojname="true" hidereportdate=""><header><h1 font="clBlack,12,Arial,T" header_aline="center">Sales&#13;&#10;2026</h1><h2 font="clBlack,10,Arial,T">Second</h2></header><footer><f1 font="clBlack,8,Arial,F" footer_aline="left">End</f1></footer></root>)");
  r->q->SetCompPropsJSONforWeb(d.document_element());
  EXPECT_EQ(r->q->JsonData->Find("reporthf")->ToString(),
            R"({"hideprojname":"@true","hidereportdate":"@","header":{"h1":{"font":"@clBlack,12,Arial,T","header_aline":"@center","text":"Sales 2026"},"h2":{"font":"@clBlack,10,Arial,T","text":"Second"}},"footer":{"f1":{"font":"@clBlack,8,Arial,F","footer_aline":"@left","text":"End"}}})");
  std::string tot = r->q->SetTotalRowsJSONforWeb();
  // The first 8 characters are exactly the opening brace and the "data" key with its colon.
  EXPECT_EQ(tot.substr(0, 8), R"({"data":)");
  EXPECT_NE(tot.find(R"("reccount":{"reccount":"14"},"actualrows":{"actualrows":")"), std::string::npos) << tot;
  // Counted after the wrapper text was built: the 14 rows must still be in the run's own result.
  EXPECT_EQ(r->q->JsonData->Find("row")->SerializedCount(), 14u) << "the wrapper only borrows the result";
}

// With "totalontop" the region level's totals go into its header row (the
// pairs moved to the end of the object) and no footer row is written.
TEST_P(Results, TotalsOnTopFillTheHeaderRow) {
  // Passed to Go() as its hook, because XTotals is filled by loading the view and read while the
  // view executes. Index 0 is the region level.
  auto onTop = [](TMarvoQuery& q) { q.XTotals[0].append_attribute("totalontop") = "True"; };
  auto w = New(Mode::Web);
  w->Go("res_sales", onTop);
  std::string heads, stots;
  const auto wrows = w->Rows();
  for (auto& row : wrows->Items()) {
    auto t = row->Find("vxrowtype");
    // Data and spacing rows have no "vxrowtype", so the pointer is tested before its text is read.
    if (t && t->Text() == "stot") stots += row->ToString();
    // A non-empty region picks the region headers, since the city headers leave that cell blank.
    // The type test must come first: spacing rows have no "region" at all, and Find would give
    // null for them.
    if (t && t->Text() == "subhead" && !row->Find("region")->Text().empty()) heads += row->ToString() + "\n";
  }
  EXPECT_EQ(stots, "");
  // The amounts are those of the former footers, 24.00 and 61.00. With the North footer gone from
  // row 9, the South header moves up from row 10 to row 9.
  EXPECT_EQ(heads,
            "{\"rowno\":\"1\",\"vxrowtype\":\"subhead\",\"vlx__color\":\"clBlue\",\"engid\":\"\",\"region\":\"Head  North \","
            "\"city\":\"\",\"secret\":\"\",\"amount\":\"24.00\",\"scaled\":\"2.4\"}\n"
            "{\"rowno\":\"9\",\"vxrowtype\":\"subhead\",\"engid\":\"\",\"region\":\"Head  South \",\"city\":\"\","
            "\"secret\":\"\",\"vlx__color\":\"clBlue\",\"amount\":\"61.00\",\"scaled\":\"6.1\"}\n");
  auto x = New(Mode::Xml);
  x->Go("res_sales", onTop);
  std::string xheads;
  // child_value gives an empty string for a missing child, so data and spacing rows pass through
  // both checks without a special case.
  for (pugi::xml_node r : x->q->Data.document_element().children("row")) {
    EXPECT_STRNE(r.child_value("vxrowtype"), "stot");
    // The string_view makes this a comparison of characters; == on the two char pointers would
    // compare addresses. The dereferenced region value is the terminating zero when the cell is
    // empty.
    if (std::string_view(r.child_value("vxrowtype")) == "subhead" && *r.child_value("region"))
      xheads += std::string(r.child_value("rowno")) + ":" + r.child_value("amount") + " ";
  }
  EXPECT_EQ(xheads, "1:24.00 9:61.00 ");
}

// A cell with a quote, a backslash, CR LF, a tab and a control character;
// "prev" reads the earlier row with getrcell, "look" finds "PLAIN" with getcell.
TEST_P(Results, TextCellsRoundTripAndCellLookups) {
  // The literal is split before the f because a hex escape takes every hex digit that follows:
  // "\x01f" would be the one character 0x1f.
  const std::string raw = "a\"b\\c\r\nd\te\x01" "f";
  struct Case {
    Mode mode;
    // txt is the expected cell of the second row, caption the heading of that column, and look the
    // result of the getcell lookup.
    std::string txt, caption, look;
  };
  // The JSON mode keeps CR LF in both cell and caption. The web mode drops the CR from the cell,
  // leaving "\n", and turns the caption's line break into one blank.
  for (const Case& c : {Case{Mode::Json, raw, "Line one\r\nline two", "1"},
                        Case{Mode::Web, "a\"b\\c\nd\te\x01" "f", "Line one line two", "1"}}) {
    auto r = New(c.mode);
    r->Go("res_text");
    // Parsing the answer undoes the escaping, so the values below are compared as plain text. A
    // quote or control character written without its escape would make parse throw and fail the
    // test.
    boost::json::value v = boost::json::parse(r->Json());
    auto& rows = v.at("row").as_array();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].at("txt").as_string(), c.txt);
    EXPECT_EQ(rows[1].at("prev").as_string(), "plain");
    // The first row has no earlier row to read, so getrcell yields an empty text.
    EXPECT_EQ(rows[0].at("prev").as_string(), "");
    EXPECT_EQ(rows[1].at("look").as_string(), c.look) << "the JSON modes compare without case";
    auto& txtHead = v.at("headrow").at("txt").as_object();
    // The JSON mode stores the caption under the column's own name, the web mode under "#text".
    EXPECT_EQ(txtHead.at(c.mode == Mode::Json ? "txt" : "#text").as_string(), c.caption);
  }
  auto x = New(Mode::Xml);
  x->Go("res_text");
  // Missing nodes do no harm here: pugixml returns null nodes whose text is empty, so a lost row
  // shows up as a failed comparison and not as a crash.
  pugi::xml_node row2 = x->q->Data.document_element().child("row").next_sibling("row");
  // Read from the document in memory, before any saving, so the CR and the control character are
  // compared as the engine stored them.
  EXPECT_EQ(std::string(row2.child("txt").text().as_string()), raw);
  EXPECT_STREQ(row2.child("prev").text().as_string(), "plain");
  EXPECT_STREQ(row2.child("look").text().as_string(), "") << "the XML result compares with case";
}

TEST_P(Results, PublishedCallWithoutMetadataAnswersRowsOnlyAndStillFilters) {
  auto r = New(Mode::Web);
  // Without bExportMetaData, the published call answers with "row" alone, even in web mode, which
  // otherwise writes "reporthf" and "headrow" too.
  r->q->bIsPublishApi = true;
  r->Go("res_text");
  auto d = wyv::JsonNode::Parse(r->Json());
  // An ASSERT, because PairAt(0) below needs the pair to exist.
  ASSERT_EQ(d->PairCount(), 1u) << d->ToString();
  EXPECT_EQ(d->PairAt(0).first, "row");
  std::string ids;
  for (auto& row : d->PairAt(0).second->Items()) ids += row->Find("resid")->Text() + ",";
  EXPECT_EQ(ids, "1,2,") << "the view's filter drops resid 9";
  // with metadata the head is written, with the published keys in JSON
  auto m = New(Mode::Json);
  m->q->bIsPublishApi = true;
  m->q->bExportMetaData = true;
  m->Go("res_text");
  auto head = m->q->JsonData->Find("headrow");
  ASSERT_TRUE(head);
  // "rowtype" and "font" stand in for "vxrowtype" and "vlx__font". The next check covers the key
  // inside the font entry, which repeats the outer name and must be renamed along with it.
  EXPECT_TRUE(head->Find("rowtype") && head->Find("font") && !head->Find("vxrowtype"));
  EXPECT_EQ(head->Find("font")->PairAt(0).first, "font");
}

// VxFldList names the columns that get a head entry and cells, here engid and amount. Region and
// city are used by the text template alone, so their values appear only inside "vxtxtlist". All of
// these settings must be in place before Go() writes the head and rows.
TEST_P(Results, ListViewRowsCarryTheirTextTemplate) {
  auto r = New(Mode::Json);
  r->q->purpose = "list";
  r->q->VxFldList = std::make_unique<TStringList>();
  r->q->VxFldList->Add("engid");
  r->q->VxFldList->Add("amount");
  r->q->VxTxtList = std::make_unique<TStringList>();
  r->q->VxTextList = "Name: :region :city (:cityname) :CITY";
  r->Go("eng_list");
  auto head = r->q->JsonData->Find("headrow");
  EXPECT_FALSE(head->Find("region")) << "text-list-only columns have no head entry";
  EXPECT_FALSE(head->Find("city"));
  auto row = r->Rows()->At(0);
  EXPECT_FALSE(row->Find("city")) << "and no cell";
  ASSERT_TRUE(row->Find("vxtxtlist")) << row->ToString();
  // Here ":region " becomes "North" and ":city " becomes "C1", each taking the blank behind it,
  // hence "NorthC1(". ":cityname" stays because the name runs on after "city", and ":CITY" stays
  // because names are matched with case.
  EXPECT_EQ(row->Find("vxtxtlist")->Text(), "Name: NorthC1(:cityname) :CITY") << "the blank after a filled name is consumed";
  // The template text is the last pair of the row, after the cells.
  EXPECT_EQ(row->PairAt(row->PairCount() - 1).first, "vxtxtlist");
  EXPECT_FALSE(r->q->JsonData->Find("GrandTotal")) << "a list view has no grand total";

  // every placeholder filled as if column after column, also where the
  // template's names touch each other or repeat
  struct Case {
    // text is the template and want the filled result. In "x:region y" the blank after the name is
    // consumed, giving "xNorthy", while in ":region!" the mark ends the name and is kept.
    const char *text, *want;
  } cases[] = {
      {":region:city", ":regionC1"},  // city comes first; then "region" runs on into "C1"
      {":city :region", "C1North"},
      {"x:region y", "xNorthy"},
      {":region :region!", "NorthNorth!"},
      {"no names: at all", "no names: at all"},
  };
  // A new run for each template, since it has to be set before the rows are written.
  for (const Case& c : cases) {
    auto t = New(Mode::Json);
    t->q->purpose = "list";
    t->q->VxFldList = std::make_unique<TStringList>();
    t->q->VxFldList->Add("engid");
    t->q->VxTxtList = std::make_unique<TStringList>();
    t->q->VxTextList = c.text;
    t->Go("eng_list");
    EXPECT_EQ(t->Rows()->At(0)->Find("vxtxtlist")->Text(), c.want) << c.text;
  }
}

namespace {

// Columns of a bare column model: "a,b:Sales,-h": name, ":" heading, "-" hidden.
void Columns(TMarvoQuery& q, const std::string& columns) {
  for (auto part : wyv::SplitFields(columns, ",")) {
    auto c = std::make_unique<TColData>();
    std::string s(part);
    // The hidden mark is removed before the name is cut out, so "-h" gives a hidden column named
    // "h".
    if (!s.empty() && s[0] == '-') {
      c->hidden = true;
      s.erase(0, 1);
    }
    auto colon = s.find(':');
    // For "b:Sales" the colon is at 1, giving the name "b" and the heading "Sales". Without a
    // colon find returns npos, substr takes the whole text, and the heading keeps its default.
    c->columnname = s.substr(0, colon);
    if (colon != std::string::npos) c->groupheading = s.substr(colon + 1);
    q.Cols.push_back(std::move(c));
  }
}

}  // namespace

// The head functions are called directly on a hand-made column list, without loading or running a
// view, and both families must produce the same groups.
TEST_P(Results, GroupHeadingsOfAdjacentColumnsReachTheLastColumn) {
  struct Case {
    // sn is the position of the group's first column and en the position after its last, both
    // counting hidden columns; snno and enno are the first and last among the visible ones. In
    // "a:S,-h,b:S,c" the group S spans the hidden h: 1/1/S/4/2. Columns without a heading form a
    // group each, and equal headings separated by a visible column stay apart.
    std::string cols, heads;  // heads: sn/snno/ghead/en/enno per group
  };
  for (const Case& c : std::vector<Case>{
           {"a,b:Sales,c:Sales,d,e", "1/1//2/1 2/2/Sales/4/3 4/4//5/4 5/5//6/5"},
           {"a,b:Sales,c:Sales,d", "1/1//2/1 2/2/Sales/4/3 4/4//5/4"},
           {"a:Only,-h,c", "1/1/Only/2/1 3/2//4/2"},
           {"a:S,b,c:S", "1/1/S/2/1 2/2//3/2 3/3/S/4/3"},
           {"a:S,-h,b:S,c", "1/1/S/4/2 4/3//5/3"},
       }) {
    for (Mode m : {Mode::Json, Mode::Xml}) {
      auto b = New(m);
      // Two fixed rows are needed for a group heading line; the last loop of this test shows that
      // with one the node is dropped.
      b->q->rfixedrow = 2;
      Columns(*b->q, c.cols);
      std::string got;
      if (m == Mode::Json) {
        // An empty "pivotghead" is prepared as the place to fill. The local head pointer and
        // JsonData refer to the same node, so the result can be read through head after the call.
        auto head = wyv::JsonNode::MakeObject();
        head->Add("pivotghead", wyv::JsonNode::MakeObject());
        b->q->JsonData->Add("headrow", head);
        b->q->CompleteHeadRowJSON();
        // Walks the pairs in order because the groups all use the key "head", which a lookup by
        // name couldn't tell apart.
        for (auto& [k, h] : head->Find("pivotghead")->Pairs()) {
          // A group without a heading has no "ghead" in JSON, so the missing value is read as
          // empty to match the XML form, which writes an empty element.
          auto f = [&](const char* n) { auto v = h->Find(n); return v ? v->Text() : std::string(); };
          got += (got.empty() ? "" : " ") + f("sn") + "/" + f("snno") + "/" + f("ghead") + "/" + f("en") + "/" + f("enno");
        }
      } else {
        b->q->Data.load_string("<data><headrow><pivotghead/></headrow></data>");
        b->q->CompleteHeadRowXML();
        // In XML, sn, ghead and en are child elements while snno and enno are attributes. The
        // heading is trimmed because the XML writer puts blanks before it, as in "  Place".
        for (pugi::xml_node h : b->q->Data.document_element().child("headrow").child("pivotghead").children("head"))
          got += (got.empty() ? "" : " ") + std::string(h.child_value("sn")) + "/" + h.attribute("snno").value() + "/" +
                 wyv::Trim(h.child_value("ghead")) + "/" + h.child_value("en") + "/" + h.attribute("enno").value();
      }
      EXPECT_EQ(got, c.heads) << c.cols << (m == Mode::Json ? " json" : " xml");
    }
  }
  // no heading at all, or fewer than two fixed rows without pivot: no "pivotghead"
  for (int fixed : {1, 2}) {
    auto b = New(Mode::Json);
    b->q->rfixedrow = fixed;
    // One condition fails at a time: with one fixed row there is a heading, and with two there is
    // none. In both cases the prepared node must be removed, not left empty.
    Columns(*b->q, fixed == 1 ? "a:S,b" : "a,b");
    auto head = wyv::JsonNode::MakeObject();
    head->Add("pivotghead", wyv::JsonNode::MakeObject());
    b->q->JsonData->Add("headrow", head);
    b->q->CompleteHeadRowJSON();
    EXPECT_FALSE(head->Find("pivotghead")) << fixed;
  }
}

// The rows written so far, those already text and the one still open, as
// getrcell and getcell see them in a view that calls them.
TEST_P(Results, JsonRowsSkipTotalAndEmptyRows) {
  for (Mode m : {Mode::Json, Mode::Web}) {
    auto b = New(m);
    b->q->SetQueryName("res_text");
    // Opens the row list that AppendRow adds to. The rows are written by hand here, so the lookups
    // are tested without executing the view.
    b->q->StartRows();
    int rowno = 0;
    // Appends one row made of the given pairs. The running number must agree with the "rowno" text
    // in them, which holds as long as the calls below stay numbered from 1 without a gap.
    auto row = [&](std::vector<std::pair<const char*, const char*>> pairs) {
      auto o = wyv::JsonNode::MakeObject();
      for (auto& [k, v] : pairs) o->AddString(k, v);
      b->q->AppendRow(o, ++rowno);
    };
    row({{"rowno", "1"}, {"vxrowtype", "subhead"}, {"city", "C1"}, {"amount", ""}});
    row({{"rowno", "2"}, {"city", "C1"}, {"amount", "1,200.50"}});
    row({{"rowno", "3"}});
    row({{"rowno", "4"}, {"vxrowtype", "stot"}, {"city", "C2"}, {"amount", "9"}});
    row({{"rowno", "5"}, {"city", " c2 "}, {"amount", "30"}});
    row({{"rowno", "6"}, {"vxrowtype", "gtot"}, {"city", "C2"}, {"amount", "99"}});
    // Row 2 is the first counted row, as the header in row 1 is skipped. The thousands comma is
    // removed from "1,200.50".
    EXPECT_EQ(b->q->GetRCell("amount", 1), "1200.50");
    EXPECT_EQ(b->q->GetRCell("amount", 2), "30") << "subtotal, empty and grand-total rows are not counted";
    // Past the last data row the answer is an empty text, not an error.
    EXPECT_EQ(b->q->GetRCell("amount", 3), "");
    // The subtotal in row 4 also has city C2 and comes first, but it is passed over, so the result
    // is 30 and not 9. Row 5 matches although its cell is " c2 " and the column is asked for as
    // "CITY": blanks around the value and the case of both are ignored.
    EXPECT_EQ(b->q->GetCell("amount", "CITY", "C2"), "30");
    EXPECT_EQ(b->q->GetCell("Amount", "city", "zz"), "");
  }
}

// A definition given as text: the view properties, one SQL of two rows
// and the columns.
std::shared_ptr<pugi::xml_document> InlineView(const std::string& iview, const std::string& columns) {
  auto doc = std::make_shared<pugi::xml_document>();
  const std::string def = "<root><iview cat=\"iview\"><a0>inl</a0><a32>1</a32>" + iview +
                          "</iview><q1 cat=\"sql\"><a1>q1</a1><a2>select 1 as a union all select 3</a2>"
                          "<a4>ReportSQL</a4></q1>" +
                          columns + "</root>";
  // A malformed definition stops the test with its text, instead of going on with a partly loaded
  // document.
  if (!doc->load_string(def.c_str())) throw std::runtime_error("bad definition " + def);
  return doc;
}

// What a column takes from its element: the first of an attribute named
// twice, a property that is absent reads as empty (the width and the
// decimals are always written), the decimals of the
// session for a column that asks for them, a time column named in any case
// and the expressions after it that name one.
TEST_P(Results, ColumnsTakeTheirPropertiesFromTheirElement) {
  // The definition and the session's decimals are set first, because SetQueryName alone turns the
  // elements into Cols. Nothing is executed, so the manager is handed to the engine here, as Go()
  // would otherwise do.
  auto r = New(Mode::Json);
  r->gf->vxdecimal = 3;
  r->q->xml = InlineView(
      "", "<a cat=\"querycol\" ctype=\"x1\" ctype=\"x2\" encrypted=\"F\" freezecol=\"T\" negativenorep=\"()\""
          " customdecimal=\"T\"><a1>q1</a1><a2>a</a2><a3>A</a3><a4>Numeric</a4><a5>1</a5>"
          "<a15><x>True</x></a15><a17>70</a17><a61>2</a61><a62>Grp</a62></a>"
          "<b cat=\"querycol\" encrypted=\"T\"><a1>q1</a1><a2>VXTIME_b</a2><a4>character</a4><a5>2</a5><a17>80</a17></b>"
          "<c cat=\"column\"><a2>c</a2><a5>0</a5><a6>VxTime_b + a</a6><a15>false</a15><a17>90</a17></c>");
  r->q->dbm = r->dbm.get();
  r->q->SetQueryName("inl");
  auto& q = *r->q;
  // Stops here if a column is missing, as the references below index Cols directly.
  ASSERT_EQ(q.Cols.size(), 3u);
  const TColData& a = *q.Cols[0];
  EXPECT_EQ(a.ctype, "x1");
  EXPECT_FALSE(a.encrypted);
  EXPECT_TRUE(a.freezecol);
  EXPECT_EQ(a.negativerep, "()");
  // The element's own a5 says 1, but customdecimal "T" makes the session's 3 win. Column b lacks
  // that attribute and keeps its 2.
  EXPECT_EQ(a.decimals, 3) << "the session's decimals";
  EXPECT_EQ(a.datatype, "n");
  EXPECT_TRUE(a.colseperator) << "the element as written holds \"True\"";
  EXPECT_EQ(a.groupno, 2);
  EXPECT_EQ(a.groupheading, "Grp");
  EXPECT_EQ(a.QuerySQLName, "q1");
  EXPECT_EQ(a.width, 70);
  // The element gives no font size, so this is the default.
  EXPECT_EQ(a.fontsize, 8);
  EXPECT_EQ(a.alignment, "");
  EXPECT_EQ(a.calculatetime, "");
  const TColData& b = *q.Cols[1];
  EXPECT_TRUE(b.encrypted);
  EXPECT_EQ(b.ctype, "");
  EXPECT_EQ(b.decimals, 2) << "no custom decimals";
  // Follows from the "VXTIME_" at the start of the column's name, written here in capitals.
  EXPECT_EQ(b.calculatetime, "t");
  EXPECT_EQ(b.datatype, "c");
  const TColData& c = *q.Cols[2];
  // Column c names "VxTime_b" in its expression, spelled unlike the column itself. That marks the
  // whole view as calculating times and gives the expression the number 99999 checked below.
  EXPECT_TRUE(q.calculatetime);
  EXPECT_EQ(c.Expr, "VxTime_b + a");
  EXPECT_EQ(c.exprid, 99999) << "a time expression";
  EXPECT_EQ(c.datatype, "");
  EXPECT_TRUE(c.QuerySQLName.empty());
  EXPECT_FALSE(c.colseperator);
  // VIndex leads from the column to its variable in the parser, which has the column's name.
  EXPECT_EQ(q.parser->VarName(c.VIndex), "c");
  // One character per column in order: N for Numeric, C for character and a blank for c, which has
  // no type. A column added to the definition lengthens this string.
  EXPECT_EQ(q.ColTypes, "NC ");
}

// The list of columns a user left out of a view is read from
// "<StartPath>/Views/<app><view>.niv", whether the folder ends in a
// separator or not.
TEST_P(Results, ColumnsLeftOutOfTheViewAreReadFromTheFolderOfTheViews) {
  const fs::path folder = dir / "nivfolder";
  fs::create_directories(folder / "Views");
  // The unnamed stream is closed at the end of this statement, so the file is complete before a
  // view reads it. Its name joins the application "wyvdemo" and the view "inl".
  std::ofstream(folder / "Views" / "wyvdemoinl.niv") << "a\nb\n";
  struct Case {
    std::string start;
    int count;
  } cases[] = {{folder.string(), 2}, {folder.string() + "/", 2}, {(dir / "nofolder").string(), 0}};
  for (const Case& c : cases) {
    auto r = New(Mode::Json);
    // Replaces the path set by the constructor, and has to do so before SetQueryName, which reads
    // the list.
    r->gf->StartPath = c.start;
    r->q->xml = InlineView("", "<a cat=\"querycol\"><a1>q1</a1><a2>a</a2><a4>Numeric</a4><a5>0</a5><a17>80</a17></a>");
    r->q->dbm = r->dbm.get();
    r->q->SetQueryName("inl");
    EXPECT_EQ(r->q->NotInView.Count(), c.count) << c.start;
    // "b" is the last of two entries, so its index is 2 - 1 = 1. For the missing folder the list
    // is empty and 0 - 1 = -1 is also the answer for a text not found.
    EXPECT_EQ(r->q->NotInView.IndexOf("b"), c.count - 1) << c.start;
  }
}

// A view with line space ("a18" true in any case) moves one grid row
// further after each data row it writes.
TEST_P(Results, LineSpaceMovesOneRowFurtherAfterEachDataRow) {
  struct Case {
    const char* iview;
    // The inline SQL gives two data rows, and one extra step after each makes 2.
    int rowsMoved;  // beyond those of a view without line space
  } cases[] = {{"", 0}, {"<a18>false</a18>", 0}, {"<a18>TRUE</a18>", 2}, {"<a18>true</a18>", 2}};
  // -1 means not measured yet. The first case, without line space, supplies the number the others
  // are compared with, so it must stay first in the list.
  int plain = -1;
  for (const Case& c : cases) {
    auto r = New(Mode::Json);
    r->q->xml = InlineView(c.iview, "<a cat=\"querycol\"><a1>q1</a1><a2>a</a2><a4>Numeric</a4><a5>0</a5><a17>80</a17></a>");
    r->Go("inl");
    // The number of rows in the answer stays at two with line space as well; only the grid
    // position moves.
    ASSERT_EQ(r->Rows()->Items().size(), 2u) << c.iview;
    if (plain < 0) plain = r->q->ActiveRow;
    EXPECT_EQ(r->q->ActiveRow - plain, c.rowsMoved) << c.iview;
  }
}

// Runs every test of the fixture once against each server. The index at the end of a test's name
// tells them apart: /0 is PostgreSQL and /1 is MariaDB.
INSTANTIATE_TEST_SUITE_P(Db, Results, ::testing::Values("pg", "mariadb"));
