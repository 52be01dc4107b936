// The statements the report object sends to the databases no test server
// runs, checked as text: the table of stored documents created per dialect
// (none for Access), the configuration lookup bound and lower-cased with the
// dialect's function, the main query's name.
#include <gtest/gtest.h>

#include <fstream>

#include "reports/uVxfastRun.h"
#include "views/views_testkit.h"

namespace {

namespace fs = std::filesystem;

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
  std::ofstream(dir / "r.pdf") << "%PDF";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d.dbtype);
    viewkit::Recorder rec(c.d);
    rec.session->failQueries = 1;  // the table probe: no such table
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
    bool created = false;
    for (const auto& s : rec.sent)
      if (s.sql.rfind("create table vxfastdocs", 0) == 0) {
        EXPECT_EQ(s.sql, c.create);
        created = true;
      }
    EXPECT_EQ(created, !c.create.empty());
  }
  fs::remove_all(dir);
}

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
    rec.session->rows = 1;
    TVxfastRun run(rec.p.get());
    run.Structname = "SInv";
    run.Reportname = "x' or '1'='1";
    EXPECT_TRUE(run.IsTemplateCreatedThroughFastPrintForm());
    ASSERT_FALSE(rec.sent.empty());
    const dbkit::Sent& s = rec.sent.back();
    EXPECT_NE(s.sql.find(c.lookup), std::string::npos) << s.sql;
    EXPECT_EQ(s.sql.find("x'"), std::string::npos) << s.sql;
    ASSERT_EQ(s.params.size(), 2u);
    // The image handler looks for the main query under the dialect's name.
    wyv::TVxQuery* q = run.frxReport.CreateQuery(*run.frxReport.CreateDataPage(), c.mainQuery, "ado");
    q->Active = true;
    q->Fields = {{"logo", "i", true}};
    q->Rows = {{"bytes"}};
    wyv::TVxBand* band = run.frxReport.CreateBand(*run.frxReport.CreatePage(), "masterdata");
    wyv::TVxPicture* pic = run.frxReport.CreatePicture(*band);
    pic->DataField = "logo";
    run.frxReport1BeforePrint(*pic);
    EXPECT_EQ(pic->Bytes, "bytes");
  }
}

}  // namespace
