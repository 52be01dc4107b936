// The statements the report object sends to the databases no test server
// runs, checked as text: the table of stored documents created per dialect
// (none for Access), the configuration lookup bound and lower-cased with the
// dialect's function, the main query's name.
#include <gtest/gtest.h>

#include <fstream>

#include "common/uCompress.h"
#include "reports/uVxfastRun.h"
#include "views/views_testkit.h"

namespace {

namespace fs = std::filesystem;

// Each dialect gets its own recorder whose table probe fails, which drives SaveFastReportInToDB
// into creating the table. The statements it sent are then searched for the create. The expected
// texts differ in the column types: the report bytes go into varbinary(MAX) on MS SQL and into
// blob on Oracle, MySQL and MariaDB, and Oracle also takes varchar2, number and date.
TEST(ReportDialects, TheDocumentTableIsCreatedInEachDialect) {
  const viewkit::Dialect kMaria{"mariadb", "dbx", ""};
  const viewkit::Dialect kMySql{"mysql", "dbx", ""};
  struct Case {
    viewkit::Dialect d;
    std::string create;  // empty: no create statement
  } cases[] = {
      {viewkit::kMsSql,
       "create table vxfastdocs(transid varchar(5),recordid varchar(16),frfilename varchar(255),frreport "
       "varbinary(MAX),blobno numeric(3),createdby varchar(30),createdon datetime)"},
      {viewkit::kOracle,
       "create table vxfastdocs(transid varchar2(5),recordid varchar2(16),frfilename varchar2(255),frreport "
       "blob,blobno number(3),createdby varchar2(30),createdon date)"},
      {kMySql,
       "create table vxfastdocs(transid varchar(5),recordid varchar(16),frfilename varchar(255),frreport "
       "blob,blobno numeric(3),createdby varchar(30),createdon datetime)"},
      {kMaria,
       "create table vxfastdocs(transid varchar(5),recordid varchar(16),frfilename varchar(255),frreport "
       "blob,blobno numeric(3),createdby varchar(30),createdon datetime)"},
      {viewkit::kAccess, ""},
  };
  const fs::path dir = fs::temp_directory_path() / ("wyv-reportdialects-" + viewkit::RunSuffix());
  fs::create_directories(dir);
  // The stream is a temporary that closes at the end of the statement, so the four bytes are on
  // disk before the report object is handed the folder and file name.
  std::ofstream(dir / "r.pdf") << "%PDF";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d.dbtype);
    viewkit::Recorder rec(c.d);
    rec.session->failQueries = 1;  // the table probe: no such table
    // All dialects get the same failure: 42S02 is the standard SQLSTATE for a missing table and
    // 1146 the MySQL and MariaDB error number for it.
    rec.session->failText = "no such table vxfastdocs";
    rec.session->failState = "42S02";
    rec.session->failCode = 1146;
    TVxfastRun run(rec.p.get());
    try {
      run.SaveFastReportInToDB("sinv", "101", "pdf", dir.string(), "r.pdf");
    } catch (const std::exception&) {
      // the recorder answers no rows, so the document write may fail after
      // the statements that matter here were sent
    }
    // The flag covers what the loop can't: with no create statement sent, the comparison inside
    // the loop never runs and the case would pass unnoticed.
    bool created = false;
    for (const auto& s : rec.sent)
      if (s.sql.rfind("create table vxfastdocs", 0) == 0) {
        EXPECT_EQ(s.sql, c.create);
        created = true;
      }
    // For Access the expected text is empty, so created must stay false. For the other dialects it
    // must have become true.
    EXPECT_EQ(created, !c.create.empty());
  }
  // EXPECT checks don't leave the function, so the folder is removed after a mismatch too.
  fs::remove_all(dir);
}

// Two things depend on the dialect here: the function that lower-cases form_name (lcase on Access,
// lower on the others) and the name under which the image handler finds the main query (ADOQuery1
// on MS SQL, DBXQuery1 on the others).
TEST(ReportDialects, TheConfigurationLookupIsBoundInTheDialect) {
  struct Case {
    viewkit::Dialect d;
    std::string lookup, mainQuery;
  } cases[] = {
      {viewkit::kMsSql, "where lower(form_name)=", "ADOQuery1"},
      {viewkit::kOracle, "where lower(form_name)=", "DBXQuery1"},
      {viewkit::kAccess, "where lcase(form_name)=", "DBXQuery1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d.dbtype);
    viewkit::Recorder rec(c.d);
    // The recorder answers with one row, so the lookup finds a configuration and the call below
    // returns true.
    rec.session->rows = 1;
    TVxfastRun run(rec.p.get());
    run.Structname = "SInv";
    // Pasted into the statement, this name would close the literal and add a condition that holds
    // for each row. The search for its first two characters in the SQL below therefore has to find
    // nothing.
    run.Reportname = "x' or '1'='1";
    EXPECT_TRUE(run.IsTemplateCreatedThroughFastPrintForm());
    // This is an ASSERT because back() on an empty list is undefined.
    ASSERT_FALSE(rec.sent.empty());
    const dbkit::Sent& s = rec.sent.back();
    EXPECT_NE(s.sql.find(c.lookup), std::string::npos) << s.sql;
    EXPECT_EQ(s.sql.find("x'"), std::string::npos) << s.sql;
    // Both names travel as parameters. Only their number is checked, not their values.
    ASSERT_EQ(s.params.size(), 2u);
    // The image handler looks for the main query under the dialect's name.
    wyv::TVxQuery* q = run.frxReport.CreateQuery(*run.frxReport.CreateDataPage(), c.mainQuery, "ado");
    // Marking the query active and giving it one field and one row by hand lets the handler take
    // the picture's bytes without a server opening anything.
    q->Active = true;
    q->Fields = {{"logo", "i", true}};
    q->Rows = {{"bytes"}};
    wyv::TVxBand* band = run.frxReport.CreateBand(*run.frxReport.CreatePage(), "masterdata");
    wyv::TVxPicture* pic = run.frxReport.CreatePicture(*band);
    pic->DataField = "logo";
    // The handler is called directly, so no report has to be prepared. The bytes arrive only if it
    // finds the query under the name given in the case.
    run.frxReport1BeforePrint(*pic);
    EXPECT_EQ(pic->Bytes, "bytes");
  }
}

}  // namespace

namespace {

// Builds an answer for the recorder from column names with types and rows of text. The values are
// added one after another with nothing marking the end of a row, so each inner list needs as many
// values as there are columns. An empty list of rows gives columns alone.
wyv::RowSet Rows(const std::vector<std::pair<std::string, wyv::ColType>>& cols,
                 const std::vector<std::vector<std::string>>& values) {
  wyv::RowSet rs;
  std::vector<wyv::ColumnInfo> info;
  for (const auto& [name, type] : cols) info.push_back({name, type, 100});
  rs.SetColumns(info);
  for (const auto& row : values)
    for (const std::string& v : row) rs.AddValue(v, false);
  return rs;
}

// A design on MS SQL names the main and the detail query after ADO.
TEST(ReportDialects, DesignsOnMsSqlNameTheirQueriesAfterAdo) {
  viewkit::Recorder rec(viewkit::kMsSql);
  wyv::TVxReport src;
  src.CreateDataPage();
  wyv::TVxPage* page = src.CreatePage();
  src.CreateBand(*page, "masterdata")->Top = 100;
  src.CreateBand(*page, "detaildata")->Top = 200;
  // The source template is handed out compressed, the form in which the design column is answered
  // below.
  const std::string frame = TCompress().CompressStream(src.SaveToString());
  // Answers by looking for table names in the statement text. The lambda holds frame by reference,
  // so frame has to live as long as the session may be asked.
  rec.session->answer = [&](const std::string& sql) {
    using wyv::ColType;
    if (sql.find("from vx_configure_fast_prints") != std::string::npos)
      return Rows({{"form_name", ColType::String}, {"form_template", ColType::String},
                   {"template_name", ColType::String}, {"sql_text", ColType::String},
                   {"detail_datasource_sql_text", ColType::String}, {"tbl_detail_band", ColType::String}},
                  {{"sinv", "inv_src", "inv", "select amt from sinv_v where recordid = :recordid",
                    "select code from sinvdtl where sinvid = :recordid", ""}});
    // Only statements that begin with select get the stored design. One that writes a design falls
    // through to the empty answer at the end.
    if (sql.find("design") != std::string::npos && sql.find("vorlixreports") != std::string::npos &&
        sql.rfind("select", 0) == 0)
      return Rows({{"design", ColType::Blob}}, {{frame}});
    if (sql.find("sinvdtl") != std::string::npos) return Rows({{"code", ColType::String}}, {{"P-1"}});
    if (sql.find("sinv_v") != std::string::npos) return Rows({{"amt", ColType::FMTBcd}}, {{"3600"}});
    return Rows({{"n", ColType::Integer}}, {});
  };
  const fs::path dir = fs::temp_directory_path() / ("wyv-reportdesign-" + viewkit::RunSuffix());
  // The folder is only named here, not created. Calling remove_all on it later is no error even if
  // nothing was written there.
  rec.gf().StartPath = dir.string();
  rec.con.ProjectName = "wyvdemo";
  TVxfastRun run(rec.p.get());
  try {
    run.DesignFastReport("sinv", "inv_src", "inv");
  } catch (const std::exception& e) {
    // The recorder has no connection record for the link row's transaction;
    // the template is designed by then.
    EXPECT_STREQ(e.what(), "Invalid project name in StartTransaction.");
  }
  fs::remove_all(dir);
  EXPECT_NE(run.frxReport.FindObject("ADOQuery1"), nullptr);
  EXPECT_NE(run.frxReport.FindObject("ADOQuery2"), nullptr);
  // The absence of the other name shows that the query was named after ADO from the start and not
  // added beside a DBXQuery1.
  EXPECT_EQ(run.frxReport.FindObject("DBXQuery1"), nullptr);
  auto* q = static_cast<wyv::TVxQuery*>(run.frxReport.FindObject("ADOQuery1"));
  EXPECT_EQ(q->QueryKind, "ado");
}

}  // namespace
