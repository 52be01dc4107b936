// TMarvoEVAL: the business evaluator. A TEVAL whose CallFunction offers each
// call to the common functions first and then to its 97 business functions
// (form data, formatting, settings, file writers, outside API calls, stock
// valuation and the host hooks), dispatched through a table built once.
// Ownership: made by its owner (view engine, parameter operation) for one
// request and used on that request's thread only. It owns valuestock, vxds,
// cxds and, during one call, work; it owns neither the form data, nor the
// view engine's totals lists, nor the objects behind its hooks.
#pragma once

#include <pugixml.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "business/uMarvoApi.h"
#include "business/uMarvoFileWrite.h"
#include "business/uStoreDataIntf.h"
#include "business/uBOM.h"
#include "business/uValueStock.h"
#include "common/uDateTime.h"
#include "common/uStringList.h"
#include "expr/UParse.h"

class TDBManager;
class TXDS;
class TVxProvider;
class TMarvoEVAL;
struct TStringGrid;  // the desktop grid surface; never read by the evaluator

// The report-template designer of the report subsystem, reached by
// "designfastreport". DesignFastReport builds the target template from the
// source template and the form's configuration rows; raises on failure.
class IReportDesigner {
 public:
  virtual ~IReportDesigner() = default;
  virtual void DesignFastReport(const std::string& pFormName, const std::string& pSourceTemplateName,
                                const std::string& pTargetTemplateName) = 0;
};
// Makes a designer on the request's provider whose templates read `parser`'s
// variables; the caller owns and frees it.
using TCreateReportDesigner =
    std::function<std::unique_ptr<IReportDesigner>(TVxProvider* provider, TMarvoEVAL& parser)>;
// The designer factory every new evaluator starts with. Set once at start,
// before the first request, and only read afterwards.
void SetDefaultReportDesigner(TCreateReportDesigner factory);
const TCreateReportDesigner& DefaultReportDesigner();

// ------------------------------------------------------------ hook types
using TOnGetValue = std::function<void(const std::string& FieldName, int Rowno, std::string& Value,
                                       double& IdValue)>;
using TOnGetSubValue =
    std::function<std::string(const std::string& Fieldname, int RowNo, int ParentRowNo)>;
using TOnGetSubRow = std::function<int(const std::string& Fieldname, const std::string& FieldValue,
                                       int ParentRowNo)>;
using TOnSubSum = std::function<double(const std::string& ClassificationFld,
                                       const std::string& ClassificationValue,
                                       const std::string& CumulationFld, int ParentRowNo)>;
using TOnSubSumTill = std::function<double(const std::string& ClassificationFld,
                                           const std::string& ClassificationValue,
                                           const std::string& CumulationFld, int Rowno,
                                           int ParentRowNo)>;
using TOnSetValue =
    std::function<void(const std::string& FieldName, int Rowno, const std::string& Value)>;
using TOnGetLedgerDetails = std::function<void(
    const std::string& Refno, TDateTime RefDt, const std::string& ChequeNo, TDateTime ChqDt,
    const std::string& BnkName, const std::string& t1narr, double trans1id,
    const std::string& Mname, std::string& ResultStr)>;
using TOnSetSequence = std::function<void(const std::string& sTransid, const std::string& FieldName,
                                          const std::string& Prefix)>;
using TOnReplaceTempTable = std::function<std::string(const std::string& s)>;
using TOnGetRCell = std::function<std::string(const std::string& ColName, int RowNo)>;
using TonHidecolumn = std::function<void(const std::string& columnname)>;
using TonActivateTotal = std::function<void(const std::string& ordno, const std::string& active)>;
using TOnGetCell = std::function<std::string(const std::string& ColName, const std::string& RColName,
                                             const std::string& Rvalue)>;
using TOnGetSubTotal = std::function<double(const std::string& DetFldName, int ParentRowNo)>;
using TOnGetSubDelimiterStr =
    std::function<std::string(const std::string& DetFldName, const std::string& Delimiter,
                              const std::string& Quoted, int ParentRowNo)>;
using TOnText = std::function<void(const std::string&)>;  // hooks taking one text
using TOnFrame = std::function<void(int FrameNo)>;
using TOnCreatePkt = std::function<void(const std::string& sTransid, const std::string& recid)>;
using TOnLoadAndSave =
    std::function<std::string(const std::string& pTransid, const std::string& pRecordid)>;
using TOnAnswer = std::function<std::string()>;  // OnSaveTrans, OnValidateTrans, OnEndTrans
using TOnCopyTrans = std::function<void(double pRecordId)>;
using TOnCopyTransAndSave =
    std::function<void(const std::string& SrcTransid, double SrcRecid, const std::string& FldDets)>;
using TOnDupTrans = std::function<void(const std::string& sTransid, double sRecId,
                                       const std::string& tTransid, double tRecid)>;
using TOnLoadTrans = std::function<std::string(const std::string& Transid, double Recordid)>;
using TOnFieldRow = std::function<std::string(const std::string& FldName, int RowNo)>;
using TOnSetCaption = std::function<void(const std::string& FldName, const std::string& FldCaption)>;
using TOnNewTrans = std::function<void()>;
using TOnSetFont = std::function<void(const std::string& Fieldname, const std::string& Condition,
                                      const std::string& TrueStr, const std::string& FalseStr)>;
using TOnFocus = std::function<void(const std::string& FldName, int RowNo)>;
using TOnSendMail = std::function<std::string(pugi::xml_node XmlString)>;
using TOnCallStoreDependency =
    std::function<std::string(pugi::xml_document& SXML, const std::string& Transid)>;
using TOnShowReport = std::function<void()>;
using TOnSendToSign = std::function<std::string(const std::string& Transid, const std::string& FormName,
                                                const std::string& FieldName)>;
using TOnDupRow = std::function<void(int nFrmNo, int SrcRow, int TgtRow)>;
using TPostRowDataFromIview = std::function<void(const std::string& pTransid,
                                                 const std::string& primaryfield,
                                                 const std::string& mapstring)>;
using TReSendWorkFlowMail =
    std::function<void(const std::string& sTransid, double sRecid, int sAppLevel)>;
using TOnCreateIview = std::function<std::string(const std::string& ivName, const std::string& ivCap,
                                                 const std::string& sqltext,
                                                 const std::string& paramtext)>;
using TOnSaveIview =
    std::function<std::string(const std::string& ivname, const std::string& defaultPage)>;
using TOnDeleteIview = std::function<std::string(const std::string& ivName)>;

class TMarvoEVAL : public TEVAL {
 public:
  // Builds the common evaluator on the provider and the session context of
  // dbm, then registers the 16 business variables and the 97 business
  // functions, makes valuestock and the two dataset handles vxds and cxds.
  // Raises what making a dataset handle raises (no connection).
  TMarvoEVAL(TVxProvider* VxPro, TDBManager& dbm);
  // The same on the provider's own database manager; raises EVlxError when
  // the provider has none.
  explicit TMarvoEVAL(TVxProvider& VxPro);
  ~TMarvoEVAL() override;

  // Offers the call to the common functions, then to the business table.
  // A failure of either is logged and traced and answers an empty result;
  // only a pending gf.ErrorInActionExecution is raised (EEvalError).
  void CallFunction(const std::string& Name, TEvalParams& Params, int Count,
                    std::string& Result) override;

  // ---- form data (not owned; never set in the service)
  IStoreData* StoreData() const { return fStoreData; }
  void SetStoreData(IStoreData* Data) { fStoreData = Data; }
  IStoreData* WithTransStoreData() const { return wStoreData; }
  void SetWithTransStoreData(IStoreData* Data) { wStoreData = Data; }

  // ---- form-data functions
  double Total(std::string PFieldName);
  double Sum(std::string ClassificationFld, const std::string& ClassificationValue,
             std::string CumulationFld);
  double Sum(const std::string& ClassificationFld, const std::string& ClassificationValue,
             const std::string& CumulationFld, int ParentRowNo);
  double SumTill(const std::string& ClassificationFld, const std::string& ClassificationValue,
                 const std::string& CumulationFld, int Rowno);
  double SumTill(const std::string& ClassificationFld, const std::string& ClassificationValue,
                 const std::string& CumulationFld, int Rowno, int ParentRowNo);
  int GetMax(const std::string& pFieldName);
  int GetMin(const std::string& pFieldName);
  std::string GetValue(const std::string& pFieldname, int RowNo);
  std::string GetValue(const std::string& pFieldname, int RowNo, int ParentRowNo);
  double GetId(const std::string& pFieldName, int RowNo);
  int GetRow(const std::string& pFieldName, const std::string& Fieldvalue);
  int GetRow(const std::string& pFieldName, const std::string& Fieldvalue, int ParentRowNo);
  int GetRowCount(const std::string& pFieldName);
  std::string GetOld(const std::string& pFieldName, int RowNo);
  double GetOldId(const std::string& pFieldName, int RowNo);
  std::string FieldChanged(const std::string& FieldName, int RowNo);
  std::string SetValue(const std::string& FieldName, int Rowno, const std::string& Value);
  double GetRoundOff(const std::string& ColumnName, const std::string& RowId, int SumTill,
                     int RoundTo);

  // ---- settings and utilities
  // Raises EBusinessError when the service is asked to change an identity
  // field (user name, category, department).
  std::string SetSystemVar(const std::string& name, const std::string& value);
  // Runs the statement once ({name} macros and parameters from variables)
  // and registers what both halves of sqlregvar register: every column of
  // every row in direct mode ("true"/"t"), and one variable per row when the
  // result has varname, varvalue and vartype.
  void RegVarsFromSQL(const std::string& statement, const std::string& direct);
  // Never runs a program. In the service the session id becomes "~"
  // followed by the command, for the rest of the request.
  void XRun(const std::string& command);
  std::string ShowOpenDialog();
  std::string ShowSaveDialog();
  // Copies source (below StartPath) over target (below StartPath).
  void CopyFile(const std::string& source, const std::string& target);
  std::string SetSequence(const std::string& FieldName, const std::string& Prefix);
  std::string SetExtSequence(const std::string& sTransid, const std::string& FieldName,
                             const std::string& Prefix);
  std::string SendToSign(const std::string& TransId, const std::string& FormName);

  // ---- file writers
  void DoFileWrite(const std::string& Formatfile, const std::string& TargetFile);
  void WriteToFile(const std::string& Formatfile, const std::string& TargetFile);
  void BulkFileWrite(const std::string& Formatfile, const std::string& TargetFile,
                     const std::string& Sql);

  // ---- outside API call; never raises: a failure answers the error text
  std::string ExecuteAPI(const wyv::TApiCall& call);

  // ---- other action functions
  void AddUsedVar(const std::string& name);
  std::string RandomNo();
  void SaveImage(const std::string& transid, const std::string& fieldname, double recordid,
                 const std::string& filename);
  std::string GetSourceImage(const std::string& transid, const std::string& fieldname,
                             double recordid);
  std::string GetAllValues(const std::string& fieldname, const std::string& quoted,
                           const std::string& unique);
  std::string GetDependency(const std::string& fieldname);
  void SQLReSave(const std::string& sql);
  void FetchData(const std::string& fieldname);
  void CreateWordDoc(const std::string& filename);
  std::string DesignReportTemplate(const std::string& form, const std::string& source,
                                   const std::string& target);
  double GetSubTotal(const std::string& DetFldName, int ParentRowNo);
  std::string GetSubDelimitedStr(const std::string& DetFldName, const std::string& Delimiter,
                                 const std::string& Quoted, int ParentRowNo);
  std::string WithTransaction(const std::string& Transid, double Recordid);
  std::string EndWith();
  std::string CreateIview(const std::string& ivName, const std::string& ivCap,
                          const std::string& sqltext, const std::string& paramtext);
  std::string SaveIview(const std::string& ivname, const std::string& defaultPage);
  std::string DeleteIview(const std::string& ivName);

  // ---- fields
  TValueStock valuestock;
  // The bill-of-materials object of the running explodebom or preparebom
  // call; empty before and after every call, also one that failed.
  std::unique_ptr<TBOM> BOM;
  // Where every new TBOM takes the BOM settings document from; unset, the
  // provider's GetBOMXML.
  std::function<TXMLDocumentRef()> BOMSettingsDocument;
  // Makes BOM for one call, on this evaluator's manager and provider.
  void NewBOM();
  // The mass update of the form data's change request ("changewhat",
  // "searchstr", "replacestr", "readonly", "visible" of row 1) over the
  // fields "Vlx_AppMgr" lists: each structure's definition and its "VlxFlds"
  // rows change in one transaction, saved only when OnCallStoreDependency
  // answers "" (else, and without the hook, rolled back); the summary goes
  // to StartPath + "Results.txt". Does nothing without form data. A failing
  // read of "Vlx_AppMgr" raises after the open structure is rolled back.
  void DoMassUpdate();
  // "a2,field" ... for a kind of change; "" for any other.
  std::string GetChangeTarget(const std::string& kind) const;
  // One "VlxFlds" row: the mirrored column (only when valueFound) and the
  // flags, all values bound; a failure is traced and the update goes on.
  void UpdateVlxFlds(const std::string& tstruct, const std::string& fname, const std::string& value,
                     bool valueFound);
  // True when a variable holds exactly this text as a value a request set.
  bool IsRequestValue(const std::string& text) const;
  TStringGrid* StringGrid = nullptr;
  TStringList* GrandTotals = nullptr;             // the view engine's; not owned
  std::vector<TStringList>* TotalsList = nullptr;  // the view engine's; not owned
  bool WorkOnStoreData = true;
  bool FromDev = false;
  std::string BulkFileOutput;
  std::unique_ptr<TXDS> vxds, cxds;
  // The desktop file dialogs; nothing in this system sets them.
  std::function<std::string()> OpenDialog1, SaveDialog1;
  // The default factory at creation (see SetDefaultReportDesigner); unset,
  // designing fails.
  TCreateReportDesigner CreateReportDesigner;

  // ---- hooks, all unset at creation
  TOnGetValue OnGetValue;
  TOnGetSubValue OnGetSubValue;
  TOnSetValue OnSetValue;
  TOnGetLedgerDetails OnGetLedgerDetails;
  TOnSetSequence OnSetSequnce;
  TOnReplaceTempTable OnReplaceTempTable;
  TOnGetRCell OnGetRCell;
  TonHidecolumn OnHidecolumn;
  TonActivateTotal onActivateTotal;
  TOnGetCell OnGetCell;
  TOnGetSubTotal OnGetSubTotal;
  TOnGetSubDelimiterStr OnGetSubDelimitedStr;
  TOnText OnFill, OnBulkPrinting;
  TOnGetSubRow OnGetSubRow;
  TOnSubSumTill OnSubSumTill;
  TOnSubSum OnSubSum;
  TOnFrame OnInitGrid;
  TOnText OnDoFillGrid;
  TOnFrame OnRefreshFrame;
  TOnCreatePkt OnCreatePkt;
  TOnLoadAndSave OnLoadAndSave;
  TOnAnswer OnSaveTrans, OnValidateTrans;
  TOnCopyTrans OnCopyTrans;
  TOnCopyTransAndSave OnCopyTransAndSave;
  TOnDupTrans OnDupTrans;
  TOnLoadTrans OnLoadTrans;
  TOnAnswer OnEndTrans;
  TOnSetValue OnWithTransSetValue;
  TOnFieldRow OnSetValidValue;
  TOnSetCaption OnSetCaption;
  TOnFieldRow OnRefreshField;
  TOnNewTrans OnNewTrans;
  TOnText OnSetTabStop;
  TOnSetFont OnSetFont;
  TOnText OnSetFieldStatus;
  TOnFocus OnSetFocus;
  TOnText OnSetBtnStatus, OnSetDcStatus;
  TOnSendMail OnSendMail;
  TOnText OnFillOnLoad;
  TOnCallStoreDependency OnCallStoreDependency;
  TOnShowReport OnShowReport;
  TOnSendToSign OnSendToSign;
  TOnDupRow OnDupRow;
  TOnFocus OnSelectNext, OnSelectFirst;
  TPostRowDataFromIview PostRowDataFromIview;
  TReSendWorkFlowMail ReSendWorkFlowMail;
  TOnCreateIview OnCreateIview;
  TOnSaveIview OnSaveIview;
  TOnDeleteIview OnDeleteIview;

  // ---- argument conversions of the dispatcher (raise EConvertError)
  int IntArg(const std::string& s) const;
  double NumArg(const std::string& s) const;
  TDateTime DateArg(const std::string& s) const;
  std::string NumText(double v) const;

 private:
  friend struct TMarvoRows;
  friend struct TWorkGuard;
  void Trace(std::string_view s) const;
  void Log(std::string_view tagAndMessage) const;
  wyv::TFileWriteEnv FileEnv();
  wyv::TRowSet RunRows(const std::string& sql, const wyv::TBindParam& bind);
  void StoreAPIDetails(const wyv::TApiCall& call, TDateTime start);
  void UpdateResponse(const std::string& ReqId, TDateTime start, const std::string& ResponseStr,
                      const std::string& Status);
  void BindStock();

  TDBManager& dbm_;
  std::unique_ptr<TXDS> work;
  IStoreData* fStoreData = nullptr;
  IStoreData* wStoreData = nullptr;
  int FieldWidth = 0, FieldDec = 0;
  std::string lastRandomNo;
  int nownum = 0;
};
