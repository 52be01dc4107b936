// What the report tests share: a request on the sample database of either
// test server with the "sinv" form's tables, a source template stored
// compressed, and its configuration row. The report tests of one binary run
// one at a time (a ctest resource lock), so fixed captions are safe.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "business/UMarvoEVAL.h"
#include "business/uTestStore.h"
#include "common/uCompress.h"
#include "data/uXDS.h"
#include "reports/uVxfastRun.h"
#include "views/views_testkit.h"

namespace reportkit {

namespace fs = std::filesystem;

// An opaque 1x1 PNG.
inline std::string Png() {
  static const unsigned char b[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53,
      0xde, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x08, 0xd7, 0x63, 0xf8, 0xcf, 0xc0, 0x00,
      0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xdd, 0x8d, 0xb0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e,
      0x44, 0xae, 0x42, 0x60, 0x82};
  return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

// A band of the page, 718 pixels wide.
inline wyv::TVxBand* AddBand(wyv::TVxReport& r, wyv::TVxPage& page, const char* kind, double top, double height) {
  wyv::TVxBand* b = r.CreateBand(page, kind);
  b->Top = top;
  b->Height = height;
  b->Width = 718;
  return b;
}

// The source template of the "sinv" form: letter paper, a title band with
// an HTML view, a page header with a right-aligned picture, a master band
// with an HTML view and a detail band.
inline std::string SourceTemplate() {
  wyv::TVxReport r;
  r.CreateDataPage();
  wyv::TVxPage* page = r.CreatePage();
  page->SetPaperSize(1);
  auto band = [&](const char* kind, double top, double height) { return AddBand(r, *page, kind, top, height); };
  wyv::TVxBand* title = band("reporttitle", 0, 80);
  wyv::TVxHtmlView* h = r.CreateHtml(*title);
  h->Width = 718;
  h->Height = 80;
  wyv::TVxPicture* pic = r.CreatePicture(*band("pageheader", 100, 60));
  pic->Align = "right";
  pic->Left = 618;
  pic->Width = 100;
  pic->Height = 60;
  wyv::TVxHtmlView* body = r.CreateHtml(*band("masterdata", 180, 30));
  body->Width = 718;
  body->Height = 30;
  band("detaildata", 230, 30);
  return r.SaveToString();
}

// designfastreport through an evaluator with the default factory.
inline std::string DesignTemplate(TVxProvider& p, const std::string& form, const std::string& source,
                                  const std::string& target) {
  SetDefaultReportDesigner(wyv::MakeReportDesigner);
  TMarvoEVAL e(p);
  TEvalParams args{};
  args[0] = form;
  args[1] = source;
  args[2] = target;
  std::string out;
  e.CallFunction("designfastreport", args, 3, out);
  return out;
}

// The form data of record 101 of "sinv": text fields with their values.
inline void SinvRecord(wyvtest::TestStore& store, const std::vector<std::pair<std::string, std::string>>& fields) {
  store.lastSavedRecordId = 101;
  store.transType = "sinv";
  for (const auto& [name, value] : fields) {
    TStoreStructField sf;
    sf.FieldName = name;
    sf.DataType = "c";
    store.fields.push_back(sf);
  }
  for (const auto& [name, value] : fields)
    if (!value.empty()) store.SubmitValue(name, 1, value, "", 0, 0, 0);
}

// A job printing record 101 of the "sinv" form with the template "inv" into
// OutDir, its expressions read by Ev.
inline std::unique_ptr<TVxfastRun> SinvJob(TVxProvider* P, TMarvoEVAL& Ev, wyvtest::TestStore& store,
                                          const fs::path& OutDir) {
  auto run = std::make_unique<TVxfastRun>(P);
  run->parser = &Ev;
  run->storedata = &store;
  run->Structname = "sinv";
  run->Reportname = "inv";
  run->fastpath = OutDir.string();
  return run;
}

class ReportDb : public viewkit::OnServers {
 protected:
  void SetUp() override {
    viewkit::OnServers::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const bool pg = GetParam() == "pg";
    const std::string blob = pg ? "bytea" : "longblob";
    Run("drop view if exists sinv_v");
    Run("drop table if exists sinv");
    Run("drop table if exists sinvdtl");
    Run("create table sinv (sinvid numeric(16), amt numeric(14,2), logo " + blob +
        ", custname varchar(100))");
    Run("create view sinv_v as select sinvid recordid, amt, logo from sinv");
    Run("create table sinvdtl (sinvid numeric(16), code varchar(20), qty numeric(12,2), rate "
        "numeric(14,2), amount numeric(14,2))");
    Run("insert into sinv values (101, 3600, null, 'Ann Rome')");
    Run("insert into sinvdtl values (101, 'P-1', 3, 1200, 3600)");
    Run("delete from vorlixreports");
    Run("delete from vxfastlink");
    Run("delete from vx_configure_fast_prints");
  }
  void Run(const std::string& sql) {
    auto x = r->dbm->GetXDS();
    x->SqlText(sql);
    x->execsql();
  }
  std::string Lit(const std::string& v) { return r->p->Lit(v); }
  // Stores a template's text compressed under the caption.
  void StoreTemplate(const std::string& caption, const std::string& text, bool compress = true) {
    Run("insert into vorlixreports(caption) values(" + Lit(caption) + ")");
    const fs::path src = dir / "src.txt", packed = dir / "src.wtdb";
    std::ofstream(src, std::ios::binary) << text;
    if (compress) {
      TVxfastRun(r->p.get()).WriteFastReport("caption = " + Lit(caption), src.string(), packed.string());
    } else {
      r->dbm->WriteBlobHuge("design", "vorlixreports", "caption = " + Lit(caption), src.string());
    }
  }
  // The configuration row of the worked example; extra columns override.
  void ConfigRow(std::vector<std::pair<std::string, std::string>> extra = {}) {
    std::vector<std::pair<std::string, std::string>> cols = {
        {"vx_configure_fast_printsid", "1"},
        {"form_name", "sinv"},
        {"form_template", "inv_src"},
        {"template_name", "inv"},
        {"sql_text", "select amt, logo from sinv_v where recordid = :recordid"},
        {"detail_datasource_sql_text",
         "select code, qty, rate, amount from sinvdtl where sinvid = :recordid"},
        {"tbl_detail_band", "~~|Rate|no|80|center|Arial|9|clRed|italic|#,##0.00~"},
        {"report_title", "<p>Customer: {Customer [custname]}</p>"},
        {"fr_body", "{Amount [amt]} and {Amount [amt]}"},
        {"page_header", ""},
        {"report_summary", ""},
        {"page_footer", ""},
        {"print_app_title", "T"},
        {"print_app_subtitle", ""},
        {"print_app_logo", "t"},
        {"report_title_height", "120"},
        {"paper_size", "a4"},
        {"paper_width", "210"},
        {"paper_height", "297"},
        {"ph_image_right", "logo"},
    };
    for (auto& [k, v] : extra) {
      bool found = false;
      for (auto& c : cols)
        if (c.first == k) c.second = v, found = true;
      if (!found) cols.emplace_back(k, v);
    }
    std::string names, values;
    for (auto& [k, v] : cols) {
      names += (names.empty() ? "" : ",") + k;
      values += (values.empty() ? "" : ",") + Lit(v);
    }
    Run("insert into vx_configure_fast_prints(" + names + ") values(" + values + ")");
  }
  // designfastreport through an evaluator with the default factory.
  std::string Design(const std::string& form, const std::string& source, const std::string& target) {
    return DesignTemplate(*r->p, form, source, target);
  }
  // The stored template of a caption, decompressed.
  std::string StoredTemplate(const std::string& caption) {
    TVxfastRun run(r->p.get());
    std::string text;
    run.ReadFastReport(caption, text);
    return text;
  }
  std::string One(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.empty() ? "<none>" : rows[0].at(0);
  }
  bool TraceHas(const std::string& line) const {
    for (const auto& t : r->trace)
      if (t.find(line) != std::string::npos) return true;
    return false;
  }
};

}  // namespace reportkit
