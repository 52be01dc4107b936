// Design of a template from a configuration row: the source template is
// completed with the row's queries, detail table, HTML views, pictures and
// paper, and stored under the row's template name.
#include <filesystem>

#include "common/uCompress.h"
#include "common/uGeneralFunctions.h"
#include "common/uVlxText.h"
#include "data/uConnect.h"
#include "data/uDBManager.h"
#include "data/uXDS.h"
#include "metadata/uVxProvider.h"
#include "metadata/uVxStructFiles.h"
#include "reports/uVxfastRun.h"
#include "common/uFileUtils.h"

namespace fs = std::filesystem;
using namespace wyv;

namespace {

// For columns the row is expected to have; OptionalField serves those that may be absent.
std::string FieldText(TXDS& row, std::string_view name) { return row.fieldbyname(name).value; }

// The column's value, or nullopt when the row has no such column.
std::optional<std::string> OptionalField(TXDS& row, std::string_view name) {
  TXField* f = row.findfield(name);
  if (!f) return std::nullopt;
  return f->value;
}

}  // namespace

// Finds the configuration row, loads the source template, binds its queries, applies the row's
// properties and stores the result. A missing row, an unusable target name, a template that does
// not load or a failed store raises. Trouble while binding data or setting properties is mostly
// traced, and the design goes on.
void TVxfastRun::DesignFastReport(const std::string& pFormName,
                                  const std::string& pSourceTemplateName,
                                  const std::string& pTargetTemplateName) {
  Msg("DesignFastReport starts... ");
  auto row = Dbm().GetXDS();
  row->buffered(true);
  // SQLLower is put in front of a bracketed column, so it has to be the name of the database's
  // lower-case function.
  const std::string& lower = Dbm().gf->SQLLower;
  row->CDS.CommandText = "select * from vx_configure_fast_prints where " + lower +
                         "(form_name)=:form_name and  " + lower +
                         "(form_template)=:form_template and  " + lower +
                         "(template_name)=:template_name";
  // The columns are compared lower-cased, so the arguments are too.
  row->parambyname("form_name").AsString(LowerCase(pFormName));
  row->parambyname("form_template").AsString(LowerCase(pSourceTemplateName));
  row->parambyname("template_name").AsString(LowerCase(pTargetTemplateName));
  row->open();
  if (row->eof()) {
    const std::string m = "VxfastRun/ DesignFastReport / data not exists in vx_configure_fast_prints table.";
    Msg(m);
    throw EVlxError(m);
  }
  // From here on the row's own values are used instead of the arguments, so the names keep the
  // letter case they were stored with.
  const std::string sql = FieldText(*row, "sql_text");
  const std::string form = FieldText(*row, "form_name");
  const std::string source = FieldText(*row, "form_template");
  const std::string target = FieldText(*row, "template_name");
  // StoreDesignedTemplate builds two file names from the target, so it is checked before anything
  // is loaded or written.
  if (!IsSafeFileName(target))
    throw EVlxError("The template name '" + target + "' cannot name a file.");
  const std::string efont = "T";
  std::string output;
  try {
    // If this column cannot be read, output stays empty and StoreDesignedTemplate falls back to
    // "pdf".
    output = FieldText(*row, "report_outputformat");
  } catch (const std::exception& e) {
    Msg(std::string("DesignFastReport/ Error ") + e.what());
  }

  std::string stm;
  frxReport.Clear();
  ReadFastReport(source, stm);
  // ReadFastReport may already have loaded the template into frxReport. Clearing the errors makes
  // ErrorText below speak of this load alone.
  frxReport.Errors.clear();
  if (!frxReport.LoadFromStream(stm)) throw EVlxError(frxReport.ErrorText());

  // The query has to be created before SetFRObjectProps runs, because that method finds it by name
  // to link the master band and fill the HTML texts.
  BindDataSource(sql);
  try {
    // A detail table that cannot be bound does not stop the design; the template is then stored
    // with what was set up so far.
    BindDetailDataSource(*row);
  } catch (const std::exception& e) {
    Msg(std::string("DesignFastReport/ Error in BindDetailDataSource") + e.what());
  }
  SetFRObjectProps(*row);
  StoreDesignedTemplate(target, form, output, efont);
  Msg("DesignFastReport ends. ");
}

// Reuses the report's query of that name, or creates one on the data page, and rebuilds its
// parameters from the SQL. The caller must make sure that the data page exists, as it is
// dereferenced here. The query is not opened.
TVxQuery* TVxfastRun::CreateBoundQuery(const std::string& name, const std::string& sql,
                                       const char* traceName) {
  TVxDataPage* data = frxReport.DataPage();
  TVxObject* old = frxReport.FindObject(name);
  TVxQuery* q = old && old->Kind == TVxObjKind::Query
                    ? static_cast<TVxQuery*>(old)
                    : frxReport.CreateQuery(*data, name, IsMsSql() ? "ado" : "dbx");
  q->Close();
  // A reused query would otherwise keep the parameters of its former SQL beside the new ones.
  q->Params.clear();
  q->QueryKind = IsMsSql() ? "ado" : "dbx";
  q->SQL = sql;
  XParamList pl;
  pl.Parse(sql);
  std::vector<std::string> names;
  for (const XParamSlot& s : pl.Slots()) {
    // A name used several times in the SQL becomes one parameter, compared without case: slots
    // "id" and "ID" give a single parameter "id".
    bool seen = false;
    for (const std::string& n : names) seen = seen || SameText(n, s.name);
    if (!seen) names.push_back(s.name);
  }
  if (!IsMsSql()) {
    Msg("Assigning SQL " + sql);
    Msg("Params count " + std::to_string(names.size()));
  }
  for (const std::string& n : names) {
    TVxParam p;
    p.Name = n;
    if (!IsMsSql()) Msg(std::string(traceName) + "/Set param type ");
    if (IsOracle()) {
      p.DataType = "widestring";
      // With HasValue set, OpenQuery binds the parameter's text even though no value was assigned
      // here. For other databases this method leaves the flag as it was.
      p.HasValue = true;
    }
    q->Params.push_back(std::move(p));
  }
  return q;
}

// Gives the template its main query. Without SQL or a data page nothing happens, and without a
// masterdata band no query is made.
void TVxfastRun::BindDataSource(const std::string& sql) {
  if (sql.empty() || !frxReport.DataPage()) return;
  Msg("BindDataSource starts... ");
  for (TVxObject* o : frxReport.AllObjects()) {
    if (o->Kind != TVxObjKind::Band || !static_cast<TVxBand*>(o)->Is("masterdata")) continue;
    static_cast<TVxBand*>(o)->Stretched = true;
    TVxQuery* q = CreateBoundQuery(QueryName(1), sql, "BindDataSource");
    try {
      // Opening runs the SQL at design time. If that fails, the query is not added to DataSets,
      // but it is not removed from the report either, so it can still be stored with the template.
      OpenQuery(*q);
      frxReport.DataSets.push_back(q);
    } catch (const std::exception& e) {
      Msg(std::string("Error in BindDataSource ") + e.what());
    }
    // One query name serves the main data, so only the first masterdata band is bound.
    break;
  }
  Msg("BindDataSource ends. ");
}

// Walks the report's objects and applies the row by object kind: HTML views get their text,
// pictures their field, pages their paper. The band an object sits in decides which column is
// read.
void TVxfastRun::SetFRObjectProps(TXDS& row) {
  Msg("SetFRObjectProps starts... ");
  try {
    FieldText(row, "vx_configure_fast_printsid");
    TVxObject* mq = frxReport.FindObject(QueryName(1));
    TVxQuery* main = mq && mq->Kind == TVxObjKind::Query ? static_cast<TVxQuery*>(mq) : nullptr;
    for (TVxObject* o : frxReport.AllObjects())
      if (o->Kind == TVxObjKind::Band && static_cast<TVxBand*>(o)->Is("masterdata")) {
        // Without a main query the band's link is cleared, so it does not keep the name the source
        // template had.
        static_cast<TVxBand*>(o)->DataSet = main ? main->Name : std::string();
        break;
      }
    for (TVxObject* o : frxReport.AllObjects()) {
      std::string sizeName;
      TVxBand* band = o->ParentBand();
      const std::string kind = band ? band->BandKind : std::string();
      if (o->Kind == TVxObjKind::Html) {
        auto* view = static_cast<TVxHtmlView*>(o);
        // An HTML view in the page header, for example, takes "page_header" as its text and later
        // "page_header_height" as its height. A view in a band not listed, or in none, gets empty
        // content and no size.
        std::string col = kind == "reporttitle"     ? "report_title"
                          : kind == "pageheader"    ? "page_header"
                          : kind == "masterdata"    ? "fr_body"
                          : kind == "reportsummary" ? "report_summary"
                          : kind == "pagefooter"    ? "page_footer"
                                                    : "";
        std::string content = col.empty() ? std::string() : FieldText(row, col);
        view->Html = FillDynamicParamWithQueryColumn(content, main);
        // The title is added after the text was assigned, because SetFrxAppTitle puts its blocks
        // in front of the HTML already there.
        if (kind == "reporttitle") SetFrxAppTitle(view, row);
        sizeName = col;
      } else if (o->Kind == TVxObjKind::Picture) {
        auto* pic = static_cast<TVxPicture*>(o);
        // Band and alignment together form the column name: a left-aligned picture in the page
        // header reads "ph_image_left". Pictures in other bands, or aligned otherwise, keep the
        // template's settings.
        std::string prefix = kind == "reporttitle"     ? "rt"
                             : kind == "pageheader"    ? "ph"
                             : kind == "reportsummary" ? "rs"
                             : kind == "pagefooter"    ? "pf"
                                                       : "";
        std::string side = pic->Align == "left" ? "left" : pic->Align == "right" ? "right" : "";
        if (!prefix.empty() && !side.empty()) {
          std::string col = prefix + "_image_" + side;
          try {
            // This inner try keeps one unreadable image column from ending the walk over the
            // remaining objects.
            pic->DataField = FieldText(row, col);
            sizeName = pic->DataField;
          } catch (const std::exception& e) {
            Msg("SetFRObjectProps/ Error while loading image/ " + col + " : " + e.what());
          }
        }
      } else if (o->Kind == TVxObjKind::Page) {
        setFrxPageProperties(row, *static_cast<TVxPage*>(o));
      }
      if (!sizeName.empty()) {
        SetFrxViewSize(row, sizeName, *o, true);
        // Only pictures take a width from the row; HTML views keep the template's width.
        if (o->Kind == TVxObjKind::Picture) SetFrxViewSize(row, sizeName, *o, false);
      }
    }
  } catch (const std::exception& e) {
    // An error that gets here ends the walk. Objects already handled keep their new properties,
    // the rest keep the template's, and DesignFastReport still stores the result.
    Msg(std::string("Error in SetFRObjectProps ") + e.what());
  }
  Msg("SetFRObjectProps ends. ");
}

void TVxfastRun::setFrxPageProperties(TXDS& row, TVxPage& page) {
  Msg("setFrxPageProperties starts... ");
  try {
    const std::string size = LowerCase(FieldText(row, "Paper_Size"));
    const std::string width = FieldText(row, "Paper_Width");
    const std::string height = FieldText(row, "Paper_Height");
    // Size, width and height apply only together; if one is empty, the page keeps its paper
    // unchanged.
    if (!size.empty() && !width.empty() && !height.empty()) {
      static const std::pair<const char*, int> kCodes[] = {
          {"a4", 9}, {"a5", 11}, {"letter", 1}, {"legal", 5}, {"executive", 7}, {"ledger", 4}, {"custom", 256}};
      int code = page.PaperSize;  // a name outside the table keeps the page's code
      for (const auto& [n, c] : kCodes)
        if (size == n) code = c;
      page.SetPaperSize(code);
      // The row's measures are set after the size code, so they are the ones that remain, also for
      // a named size such as "a4".
      page.PaperWidth = Dbm().gf->StrToFloat(width);
      page.PaperHeight = Dbm().gf->StrToFloat(height);
    }
  } catch (const std::exception& e) {
    Msg(std::string("Error in setFrxPageProperties : ") + e.what());
  }
  Msg("setFrxPageProperties ends. ");
}

// Sets one dimension of a view from the column name plus "_height" or "_width". A missing column,
// an empty text, zero or a negative number leaves the view as it was.
void TVxfastRun::SetFrxViewSize(TXDS& row, const std::string& name, TVxObject& view, bool height) {
  const std::string what = height ? "SetFrxViewHeight" : "SetFrxViewWidth";
  Msg(what + " starts... ");
  try {
    if (std::optional<std::string> v = OptionalField(row, name + (height ? "_height" : "_width"))) {
      double n = v->empty() ? 0 : Dbm().gf->StrToFloat(*v);
      if (n > 0) {
        (height ? view.Height : view.Width) = n;
        if (TVxBand* band = view.ParentBand()) {
          double& b = height ? band->Height : band->Width;
          // The band only grows: a view height of 50 raises a band of 30 to 50 and leaves a band
          // of 80 alone.
          if (n > b) b = n;
        }
      }
    }
  } catch (const std::exception& e) {
    Msg("Error in " + what + " " + e.what());
  }
  Msg(what + " ends. ");
}

void TVxfastRun::SetFrxAppTitle(TVxHtmlView* view, TXDS& row) {
  Msg("SetFrxAppTitle starts... ");
  if (view) {
    // Each block is printed only when its column holds "t" in either case; other values, empty
    // included, leave it out.
    const bool title = LowerCase(FieldText(row, "print_app_title")) == "t";
    const bool subtitle = LowerCase(FieldText(row, "print_app_subtitle")) == "t";
    const bool logo = LowerCase(FieldText(row, "print_app_logo")) == "t";
    std::string titleBlock, logoBlock;
    if (title)
      titleBlock = "<h1 style=\"font-family:verdana; font-size: 24px; text-align: center;\">"
                   "{AppTitle [AppTitle]}</h1>";
    if (subtitle)
      titleBlock += "<h2 style=\"font-family:verdana; font-size: 20px; text-align: center;\">"
                    "{AppSubTitle [AppSubTitle]}</h2>";
    if (logo)
      logoBlock = "<div style=\"text-align: center;\"><img src=\"{AppLogo [AppLogo]}\" "
                  "style=\"display: block; margin: 0 auto; height: 75px; width: 75px;\" "
                  "alt=\"Logo\"></div>";
    // The order is logo, title, subtitle, then the existing text. The added blocks hold
    // placeholders and not values, and they come too late for the query-column fill in
    // SetFRObjectProps, so they are stored as written.
    view->Html = logoBlock + titleBlock + view->Html;
  }
  Msg("SetFrxAppTitle ends. ");
}

// Stores the loaded report as a file in the project's folder and, compressed, in the database,
// then replaces the row that links the template to its form and output format.
void TVxfastRun::StoreDesignedTemplate(const std::string& name, const std::string& form,
                                       std::string output, std::string efont) {
  TGeneralFunctions& gf = *Dbm().gf;
  const std::string lowerName = LowerCase(name);
  {
    // One caption row per template: a second design replaces its content.
    auto x = Dbm().GetXDS();
    x->buffered(true);
    x->CDS.CommandText =
        "select caption from vorlixreports where " + gf.SQLLower + "(caption) = :caption";
    x->parambyname("caption").AsString(lowerName);
    x->open();
    const bool exists = !x->eof();
    x->close();
    // The row must exist before WriteBlobHuge, whose condition selects it by caption. The new
    // caption keeps its letter case, as the lookups lower it themselves.
    if (!exists) {
      auto ins = Dbm().GetXDS();
      ins->SqlText("insert into vorlixreports(caption) values(:caption)");
      ins->parambyname("caption").AsString(name);
      ins->execsql();
    }
  }
  const std::string project = Dbm().Connection ? Dbm().Connection->ProjectName : std::string();
  const fs::path folder = fs::path(gf.StartPath) / "fastreports" / LowerCase(SafePathComponent(project));
  fs::create_directories(folder);
  // The member is set as well as the local folder, and its closing slash lets a file name be
  // appended directly.
  fastpath = folder.string() + "/";
  const fs::path temp = fs::path(gf.StartPath) / "temp" / "frxtemp";
  fs::create_directories(temp);
  const fs::path fr3 = folder / (lowerName + ".fr3");
  frxReport.SaveToFile(fr3);
  const fs::path wtdb = temp / (name + ".WTDB");
  std::error_code ec;
  // Removes what an earlier design may have left. The error code form keeps a failed removal from
  // raising.
  fs::remove(wtdb, ec);
  TCompress c;
  std::string why;
  // Keeps the last trace message of the compressor, so the exception below can tell the reason.
  c.OnTrace = [&](const std::string& m) { why = m; };
  if (!c.CompressFile(fr3, wtdb)) throw EInOutError("Cannot compress \"" + fr3.string() + "\": " + why);
  // The content is written before the transaction starts, so the rollback below concerns the link
  // row. The condition is passed as SQL text without a parameter, which is why the name goes
  // through Lit.
  Dbm().WriteBlobHuge("design", "vorlixreports", gf.SQLLower + "(caption) = " + Vxpro1->Lit(lowerName),
                      wtdb.string());

  // Defaults for empty arguments. DesignFastReport passes "T" for efont, so "F" applies only to a
  // caller that leaves it empty.
  if (output.empty()) output = "pdf";
  if (efont.empty()) efont = "F";
  // The link row is replaced in one transaction, so a failed insert keeps
  // the old row.
  Dbm().StartTransaction(gf.connectionname);
  try {
    auto del = Dbm().GetXDS();
    del->SqlText("delete from vxfastlink where (caption)=(:caption)");
    del->parambyname("caption").AsString(name);
    del->execsql();
    auto ins = Dbm().GetXDS();
    ins->SqlText(
        "insert into vxfastlink(caption,transid,output,efont) values(:caption,:transid,:output,:efont)");
    ins->parambyname("caption").AsString(name);
    ins->parambyname("transid").AsString(form);
    ins->parambyname("output").AsString(output);
    ins->parambyname("efont").AsString(efont);
    ins->execsql();
    ins->close();
    Dbm().Commit(gf.connectionname);
  } catch (...) {
    // After the rollback the error is passed on, so the caller does not take the template for
    // fully stored.
    Dbm().RollBack(gf.connectionname);
    throw;
  }
}
