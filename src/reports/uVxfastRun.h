// The report-template object: one per report job (design a template from
// the configuration table, read and write stored templates). It owns its
// report; the provider, the evaluator, the form data and the lists belong to
// whoever assigned them. One request thread from creation to destruction.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "business/UMarvoEVAL.h"
#include "business/uStoreDataIntf.h"
#include "reports/uVxReport.h"

class TDBManager;
class TVxProvider;
class TXDS;
class TStringList;

class TVxfastRun : public IReportDesigner {
 public:
  explicit TVxfastRun(TVxProvider* vxpro);
  ~TVxfastRun() override;
  TVxfastRun(const TVxfastRun&) = delete;
  TVxfastRun& operator=(const TVxfastRun&) = delete;

  // Binds the two links to the provider's connection: each holds the
  // manager when the connection's driver is its own.
  void connectVxfast();

  // ---- template storage
  // The template of that caption (any case) appended to ResultStm, which is
  // then read from its start. The template is left loaded in frxReport when
  // it loads. Raises "Unable to read fast report template from the
  // database." when no content is stored.
  void ReadFastReport(const std::string& frTemplateName, std::string& ResultStm);
  // The rows Whrstr selects, joined into tfile (sfile a scratch file).
  void ReadFastReport(const std::string& Whrstr, const std::string& sfile, const std::string& tfile);
  // sfile compressed into tfile and stored in the rows Whrstr selects.
  void WriteFastReport(const std::string& Whrstr, const std::string& sfile, const std::string& tfile);

  // ---- design from the configuration table; raises when nothing is stored.
  void DesignFastReport(const std::string& pFormName, const std::string& pSourceTemplateName,
                        const std::string& pTargetTemplateName) override;

  wyv::TVxReport frxReport;
  TDBManager* frxDBXComponents = nullptr;
  TDBManager* frxADOComponents = nullptr;
  wyv::TVxQuery* dbquery = nullptr;   // the template's own queries; not owned
  wyv::TVxQuery* adoquery = nullptr;
  TVxProvider* Vxpro1 = nullptr;
  IStoreData* storedata = nullptr;
  TMarvoEVAL* parser = nullptr;
  std::string Reportname, fastpath, outfile;
  TStringList* Reclist = nullptr;
  TStringList* F_PrintFormList = nullptr;
  std::function<void(double)> SetRecid;
  std::string Structname;
  bool DoFastPrint = false, ShowPrintDialogForPrint = true, SavefrToDB = false, exportfp3 = false,
       SaveFastRepAsHtml = false, isScheduled = false;

  // ---- the export driver
  // Loads, fills and prepares the template(s) of the job, then exports one
  // file in the output format (or saves the prepared pages); raises on
  // failure after its trace lines.
  void PrintVxreport();
  // Stores the exported file folder + name in "vxfastdocs"; raises when
  // the file is missing or a row or blob write fails.
  void SaveFastReportInToDB(const std::string& transid, const std::string& recordid,
                            const std::string& format, const std::string& folder,
                            const std::string& fileName);
  std::string OutputFormat() const { return Output_Format; }
  void SetOutputFormat(std::string f) { Output_Format = std::move(f); }

  // ---- fill from the form data (storedata)
  // Conditional blocks, memos named after form fields, HTML placeholders,
  // and the queries' SQL and parameters filled from the store.
  void SetParamValues();
  // "{f}" markers of a query's SQL filled from the form; values go in bound
  // (added to q as ":vxfill" parameters), escaped or as checked numbers.
  // On any failure the text comes back unchanged.
  std::string FillSQLWithFormValues(const std::string& sql, wyv::TVxQuery* q = nullptr);
  std::string FillTextWithFormValues(const std::string& text);
  static std::string RemoveMarkupTags(const std::string& text);

  // ---- placeholders and conditional blocks of template texts
  // Placeholders replaced by the evaluator's variable of their name, else
  // the form field of that name in row 1; empty values stay as written.
  std::string FillDynamicParams(const std::string& text);
  // Each "{vxfrconditionstart}" expr "{vxfrconditionend}" block (markers
  // without case) replaced by the value of its expression.
  std::string EvalFRContent(const std::string& text);
  // EvalFRContent over the texts of every memo, rich-text and HTML view.
  void PrepareDynamicContent();

  // Opens the query with its parameters (an expression evaluated by
  // parser, no value bound as NULL) and buffers the whole result.
  void OpenQuery(wyv::TVxQuery& q);

  // ---- images of designed templates, resolved just before a view prints
  // (installed as the report's OnBeforePrint for templates of the
  // configuration table). Image files are read only below the folders
  // "VlxImagePath" and "VlxImageServer" name and the working folder.
  void frxReport1BeforePrint(wyv::TVxObject& o);
  // The inline <img> element of an image field; empty when no image.
  std::string PrepareHTMLImgSrc(const std::string& F);
  void SetHTMLImgSrcForDynamicFields(wyv::TVxHtmlView& view);
  // The first file of the folder matching the pattern's name; empty if none.
  std::string GetFileUsingPattern(const std::string& pattern);
  // The evaluator's variable, else the form field of row 1.
  std::string GetValue(const std::string& name);

  // ---- printing around the report's own prepare
  // Prepares the report (appending unless ClearLastReport); templates of the
  // configuration table get the image handler first.
  void FrxPrepareReport(bool ClearLastReport);
  bool IsTemplateCreatedThroughFastPrintForm();
  std::string GetImageServer();
  std::string GetImagePath();
  bool HasServerImage();
  std::string MapNetWorkDrive(const std::string& server);
  // Runs one export with the traces and the image folder check of a prepare.
  void FrxExportReport(const std::function<void()>& exportCall);
  // Writes the batch that prints text file "DPfile" + n + ".txt" of the
  // working folder; answers its name. Raises on a bad "PrinterDetails.txt".
  std::string CreateDosPrintBatch(int n);
  // The text file number of a dot-matrix print: a free one taken by
  // exclusive create, else (all 99 exist) the oldest.
  int TakeDosFileNumber();
  void TrimExportFilters() {}  // no process-wide filter list here

 private:
  std::string Embeddedfont, Output_Format, Errorstr, Vlx_VirtualPDFPrinter;
  wyv::TVxQuery* frxPrimaryDataSet = nullptr;

  TDBManager& Dbm() const;
  void Msg(std::string_view line) const;
  bool IsMsSql() const;
  bool IsOracle() const;
  std::string QueryName(int n) const;  // "DBXQuery1" or "ADOQuery1", ...
  wyv::TVxQuery* CreateBoundQuery(const std::string& name, const std::string& sql,
                                  const char* traceName);

  void BindDataSource(const std::string& sql);
  void BindDetailDataSource(TXDS& row);
  void PrepareDetailData(wyv::TVxBand* header, wyv::TVxBand* detail, TXDS& row);
  wyv::TVxMemo* CreateFrxMemo(double left, double top, double width, double height,
                              const std::string& frame, const std::string& text,
                              std::string halign, const std::string& align,
                              const std::string& colspec, bool autoWidth, wyv::TVxBand& band,
                              bool caption);
  void SetFRObjectProps(TXDS& row);
  void setFrxPageProperties(TXDS& row, wyv::TVxPage& page);
  void SetFrxViewSize(TXDS& row, const std::string& name, wyv::TVxObject& view, bool height);
  void SetFrxAppTitle(wyv::TVxHtmlView* view, TXDS& row);
  void StoreDesignedTemplate(const std::string& name, const std::string& form,
                             std::string output, std::string efont);
  std::string FillDynamicParamWithQueryColumn(const std::string& text, wyv::TVxQuery* q);
  void GetOutputFormat();
  static void CheckBlankEntries(const TStringList& list, const std::string& kind);
  void LoadTemplate(const std::string& name);
  // Writes the job's file; false when the format writes none.
  bool ExportFile(const std::string& format, std::string name, bool present);

  // What one image source found (see uVxfastRunImages.cpp).
  struct TImageFind;
  TImageFind FindImage(const std::string& F, bool forHtml);
  std::string RecordIdText() const;
  // The image file a path names, when it lies below an allowed folder.
  bool AllowedImagePath(const std::string& path, std::filesystem::path& out);
};

namespace wyv {
// The factory the service installs as the evaluators' default designer.
std::unique_ptr<IReportDesigner> MakeReportDesigner(TVxProvider* provider, TMarvoEVAL& parser);
}  // namespace wyv
