/*
 * Implements the functions that business expressions can call by name: form data lookups, number
 * formatting, stock valuation, file writing, outside API calls and host hooks. A call enters
 * through CallFunction, which runs the common evaluator first and then looks the name up in a
 * static dispatch table whose rows convert text arguments and call one method or hook. Form
 * answers come from the store data when WorkOnStoreData is set, and mostly from host callbacks
 * otherwise. Variables, the session object and the scratch dataset are shared state, so the order
 * of conversion, registration and result assignment inside a row matters.
 */
#include "business/UMarvoEVAL.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "business/uBusinessError.h"
#include "business/uMarvoFormData.h"
#include "business/uMarvoFormat.h"
#include "business/uMarvoFunctions.h"
#include "business/uValueStockData.h"
#include "common/uFileUtils.h"
#include "common/uVlxText.h"
#include "data/uDBManager.h"
#include "data/uXDS.h"
#include "metadata/uVxProvider.h"
#include "structure/uStructDef.h"

namespace fs = std::filesystem;

namespace {



// Accepts a letter or underscore followed by letters, digits or underscores, 1 to 128 characters,
// ASCII only. "img_2" passes, while "2img", "a b" and "a;b" fail. SaveImage depends on it because
// a table name is spliced into its SQL text and cannot be bound as a parameter.
bool IsIdentifier(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// Keeps what follows the last slash, backslash or colon, so "a/b\c.txt" gives "c.txt" and
// "C:c.txt" gives "c.txt". The split is done by hand because std::filesystem treats a backslash as
// an ordinary character on POSIX systems. A text that ends in a separator gives an empty name.
std::string NamePart(std::string_view p) {
  size_t s = p.find_last_of("/\\:");
  return std::string(s == std::string_view::npos ? p : p.substr(s + 1));
}

// A session id or file name as one component of a path ("" adds none): a
// value holding a slash, a backslash or ".." never leads out of the folder
// it goes below. "." and ".." alone raise.
std::string PathComponent(const std::string& value) {
  return value.empty() ? value : wyv::SafePathComponent(value);
}

// Runs in the constructor's initializer list, before the base class exists, because the base needs
// a reference to the session. The null check therefore has to sit here and not in the constructor
// body, where the pointer would already have been dereferenced.
TGeneralFunctions& SessionOf(TDBManager& dbm) {
  if (!dbm.gf) throw EVlxError("Database connection not established. Please varify connection "
                               "parameters and DB connectivity");
  return *dbm.gf;
}

}  // namespace

// ====================================================================== rows

// The business rows of the dispatcher: each converts its arguments, runs its
// routine or hook and writes Result only at its end, so a failure leaves the
// result empty.
struct TMarvoRows {
  using Row = void (*)(TMarvoEVAL&, TEvalParams&, std::string&);
  static const wyv::FunctionDispatch<Row>& Table();
};

namespace {
// Arguments of getstockvalue and getcostrate: item, date, quantity, and the
// company, branch and batch when the sixth argument is given. The cost rate
// of a parent document belongs to the form hosts; the service values with 0.
// Empties the evaluator's BOM when the call ends, whichever way.
struct BOMCallGuard {
  // Create the guard only after NewBOM has filled e.BOM. It holds a reference to the evaluator, so
  // it must stay a local of the row that made it.
  explicit BOMCallGuard(TMarvoEVAL& e) : e_(e) {}
  ~BOMCallGuard() { e_.BOM.reset(); }
  BOMCallGuard(const BOMCallGuard&) = delete;
  BOMCallGuard& operator=(const BOMCallGuard&) = delete;
  TMarvoEVAL& e_;
};

// Converts the arguments that getstockvalue and getcostrate have in common. Members are
// initialized in declared order, so a bad item is reported before a bad quantity, and a bad
// quantity before a bad date, although the date stands second in the call.
struct StockArgs {
  StockArgs(TMarvoEVAL& e, const TEvalParams& p)
      : item(e.NumArg(p[0])), qty(e.NumArg(p[2])), date(e.DateArg(p[1])) {
    // The sixth argument decides for all three: when it is empty, company, branch and batch stay 0
    // and whatever the seventh and eighth hold is not read.
    if (!p[5].empty()) comp = e.NumArg(p[5]), branch = e.NumArg(p[6]), batch = e.NumArg(p[7]);
    // Cleared on each call because valuestock lives as long as the evaluator, and a parent
    // document set by an earlier getcostrate would otherwise still apply. getcostrate sets its own
    // value after this constructor has run.
    e.valuestock.ParentDocId = 0;
  }
  double item, qty;
  TDateTime date;
  double comp = 0, branch = 0, batch = 0;
};
}  // namespace

// Maps lower-case function names to captureless lambdas, which convert to plain function pointers,
// so everything a row needs must arrive through its three arguments. Rows do not see the argument
// count: an omitted optional argument is recognised by its empty text, and that also chooses
// between the overloads.
const wyv::FunctionDispatch<TMarvoRows::Row>& TMarvoRows::Table() {
  // The function-local static is filled once, on the first call, and later only read; the language
  // makes that first initialization thread-safe. All evaluators share the table, so a row must
  // keep no state of its own.
  static const wyv::FunctionDispatch<Row> table = [] {
    wyv::FunctionDispatch<Row> t;
    using E = TMarvoEVAL;
    using P = TEvalParams;
    using R = std::string;
    // ---- form data
    t.Add("total", [](E& e, P& p, R& r) { r = e.NumText(e.Total(p[0])); });
    t.Add("sum", [](E& e, P& p, R& r) {
      // With three arguments the sum is taken from the store data. A fourth one names a parent row
      // and switches to the overload that asks the host through OnSubSum.
      r = e.NumText(p[3].empty() ? e.Sum(p[0], p[1], p[2]) : e.Sum(p[0], p[1], p[2], e.IntArg(p[3])));
    });
    t.Add("sumtill", [](E& e, P& p, R& r) {
      const int row = e.IntArg(p[3]);
      r = e.NumText(p[4].empty() ? e.SumTill(p[0], p[1], p[2], row)
                                 : e.SumTill(p[0], p[1], p[2], row, e.IntArg(p[4])));
    });
    t.Add("getmax", [](E& e, P& p, R& r) { r = std::to_string(e.GetMax(p[0])); });
    t.Add("getmin", [](E& e, P& p, R& r) { r = std::to_string(e.GetMin(p[0])); });
    t.Add("getvalue", [](E& e, P& p, R& r) {
      // The row number is converted before the choice of overload, so an invalid one raises the
      // same error whether or not a parent row was given.
      const int row = e.IntArg(p[1]);
      r = p[2].empty() ? e.GetValue(p[0], row) : e.GetValue(p[0], row, e.IntArg(p[2]));
    });
    t.Add("getid", [](E& e, P& p, R& r) { r = e.NumText(e.GetId(p[0], e.IntArg(p[1]))); });
    t.Add("getrow", [](E& e, P& p, R& r) {
      r = std::to_string(p[2].empty() ? e.GetRow(p[0], p[1]) : e.GetRow(p[0], p[1], e.IntArg(p[2])));
    });
    t.Add("getrowcount", [](E& e, P& p, R& r) { r = std::to_string(e.GetRowCount(p[0])); });
    t.Add("fieldchanged", [](E& e, P& p, R& r) { r = e.FieldChanged(p[0], e.IntArg(p[1])); });
    t.Add("setvalue", [](E& e, P& p, R& r) { r = e.SetValue(p[0], e.IntArg(p[1]), p[2]); });
    t.Add("getold", [](E& e, P& p, R& r) { r = e.GetOld(p[0], e.IntArg(p[1])); });
    t.Add("getoldid", [](E& e, P& p, R& r) { r = e.NumText(e.GetOldId(p[0], e.IntArg(p[1]))); });
    t.Add("getroundoff", [](E& e, P& p, R& r) {
      // GetRoundOff reads cells through GetValue, which hands these two members to the store data
      // lookup. Clearing them first means that a width of 1 or more afterwards comes from this
      // call and not from an earlier getvalue; only then is the result laid out with a fixed
      // width.
      e.FieldWidth = e.FieldDec = 0;
      const double v = e.GetRoundOff(p[0], p[1], e.IntArg(p[2]), e.IntArg(p[3]));
      r = e.FieldWidth >= 1 ? wyv::FixedText(v, e.FieldWidth, e.FieldDec, e.gf.LocDecimalSeparator)
                            : e.NumText(v);
    });
    // ---- formatting and numbers
    t.Add("getinteger", [](E& e, P& p, R& r) { r = e.NumText(wyv::Getinteger(e.NumArg(p[0]))); });
    t.Add("getlength", [](E&, P& p, R& r) { r = std::to_string(wyv::GetLength(p[0])); });
    t.Add("getmod", [](E& e, P& p, R& r) {
      r = std::to_string(wyv::GetMod(e.IntArg(p[0]), e.IntArg(p[1])));
    });
    t.Add("formatamount", [](E& e, P& p, R& r) {
      r = wyv::FormatAmount(e.NumArg(p[0]), e.IntArg(p[1]), p[2], p[3], p[4], p[5],
                            e.gf.LocDecimalSeparator);
    });
    t.Add("formataccamount", [](E& e, P& p, R& r) {
      r = wyv::FormatAccAmount(e.NumArg(p[0]), e.IntArg(p[1]), p[2], p[3], p[4], p[5],
                               e.gf.LocDecimalSeparator);
    });
    t.Add("pad", [](E& e, P& p, R& r) {
      // The length is converted before the pad character is checked, so a call with both wrong
      // reports the length. Only the first character of the third argument is used: "ab" pads with
      // "a".
      const int n = e.IntArg(p[1]);
      if (p[2].empty()) throw wyv::EBusinessError("No pad character given");
      r = wyv::Pad(p[0], n, wyv::FirstChar(p[2]));
    });
    t.Add("leftpad", [](E& e, P& p, R& r) {
      const int n = e.IntArg(p[1]);
      if (p[2].empty()) throw wyv::EBusinessError("No pad character given");
      r = wyv::LeftPad(p[0], n, wyv::FirstChar(p[2]));
    });
    // ---- stock valuation
    t.Add("getstockvalue", [](E& e, P& p, R& r) {
      const StockArgs a(e, p);
      // The quantity and value are members that the valuation leaves behind, so they can be
      // registered as variables only after it returns. Registering them lets a following
      // expression read both figures, although the function itself answers a single number.
      const double v = e.valuestock.GetStockValue(a.item, a.date, a.qty, p[3], p[4], a.comp,
                                                  a.branch, a.batch);
      e.RegisterVar("Op_StockQty", "n", e.NumText(e.valuestock.Op_StockQty));
      e.RegisterVar("Op_StockValue", "n", e.NumText(e.valuestock.Op_StockValue));
      r = e.NumText(v);
    });
    t.Add("getcostrate", [](E& e, P& p, R& r) {
      const StockArgs a(e, p);
      // Without form data or a view run there is no document to value.
      if (!e.StoreData() && !e.valuestock.QueryMode()) {
        r = "0";
        return;
      }
      // The issue's own document must not be passed by the cost walk.
      const int frame = e.VarIndex("ActiveFrame") >= 0 ? e.IntArg(e.GetVarValue("ActiveFrame")) : 1;
      const int row = e.VarIndex("ActiveRow") >= 0 ? e.IntArg(e.GetVarValue("ActiveRow")) : 1;
      // A recordid of "0" leaves ParentDocId at the 0 that StockArgs stored, so the parent is
      // looked up only for a record whose id is something else.
      if (e.StoreData() && e.GetVarValue("recordid") != "0")
        e.valuestock.ParentDocId = e.StoreData()->GetParentDocId(frame, row);
      r = e.NumText(e.valuestock.GetCostRate(a.item, a.date, a.qty, p[3], p[4], a.comp, a.branch,
                                             a.batch));
    });
    t.Add("getclosingstock", [](E& e, P& p, R& r) {
      const double item = e.NumArg(p[0]);
      const TDateTime d = e.DateArg(p[1]);
      double c = 0, b = 0, bt = 0;
      // There is no quantity argument here, so company, branch and batch sit one place earlier
      // than in StockArgs and are read directly. As there, the first of the three decides whether
      // the others are looked at.
      if (!p[4].empty()) c = e.NumArg(p[4]), b = e.NumArg(p[5]), bt = e.NumArg(p[6]);
      e.valuestock.ParentDocId = 0;
      const double v = e.valuestock.GetClosingStock(item, d, p[2], p[3], c, b, bt);
      const auto& s = e.valuestock;
      // Six figures are published: quantity and value for each of the Op_, Rec_ and Iss_ pairs.
      // They must be read after GetClosingStock, which is why s is bound to the same object and
      // not to a copy taken earlier.
      e.RegisterVar("Op_StockQty", "n", e.NumText(s.Op_StockQty));
      e.RegisterVar("Op_StockValue", "n", e.NumText(s.Op_StockValue));
      e.RegisterVar("Rec_StockQty", "n", e.NumText(s.Rec_StockQty));
      e.RegisterVar("Rec_StockValue", "n", e.NumText(s.Rec_StockValue));
      e.RegisterVar("Iss_StockQty", "n", e.NumText(s.Iss_StockQty));
      e.RegisterVar("Iss_StockValue", "n", e.NumText(s.Iss_StockValue));
      r = e.NumText(v);
    });
    // ---- settings and utilities
    t.Add("setsystemvar", [](E& e, P& p, R&) { e.SetSystemVar(p[0], p[1]); });
    t.Add("sqlregvar", [](E& e, P& p, R&) { e.RegVarsFromSQL(p[0], p[1]); });
    t.Add("xrun", [](E& e, P& p, R&) { e.XRun(p[0]); });
    t.Add("opendialog", [](E& e, P&, R& r) { r = e.ShowOpenDialog(); });
    t.Add("savedialog", [](E& e, P&, R& r) { r = e.ShowSaveDialog(); });
    t.Add("copyfile", [](E& e, P& p, R&) { e.CopyFile(p[0], p[1]); });
    t.Add("setsequence", [](E& e, P& p, R& r) { r = e.SetSequence(p[0], p[1]); });
    t.Add("setextsequence", [](E& e, P& p, R& r) { r = e.SetExtSequence(p[0], p[1], p[2]); });
    t.Add("sendtosign", [](E& e, P& p, R&) { e.SendToSign(p[0], p[1]); });
    // ---- file writers
    t.Add("filewrite", [](E& e, P& p, R&) { e.DoFileWrite(p[0], p[1]); });
    t.Add("writetofile", [](E& e, P& p, R&) { e.WriteToFile(p[0], p[1]); });
    t.Add("bulkfilewrite", [](E& e, P& p, R&) { e.BulkFileWrite(p[0], p[1], p[2]); });
    // ---- outside API calls
    t.Add("executeapi", [](E& e, P& p, R& r) {
      // The ten arguments fill the call structure by position, so the order of its fields is part
      // of the function's public signature. Inserting a field in the middle would shift the
      // arguments of existing expressions.
      r = e.ExecuteAPI({p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9]});
    });
    // ---- other action functions
    t.Add("getallvalues", [](E& e, P& p, R& r) {
      // A missing third argument becomes "f", so duplicates are kept unless the expression asks
      // for unique values.
      r = e.GetAllValues(p[0], p[1], p[2].empty() ? "f" : p[2]);
    });
    t.Add("getdependency", [](E& e, P& p, R& r) { r = e.GetDependency(p[0]); });
    t.Add("createworddoc", [](E& e, P& p, R&) { e.CreateWordDoc(p[0]); });
    t.Add("getsubtotal", [](E& e, P& p, R& r) {
      r = e.NumText(e.GetSubTotal(p[0], e.IntArg(p[1])));
    });
    t.Add("getsubdelimitedstr", [](E& e, P& p, R& r) {
      r = e.GetSubDelimitedStr(p[0], p[1], p[2], e.IntArg(p[3]));
    });
    t.Add("sqlresave", [](E& e, P& p, R&) { e.SQLReSave(p[0]); });
    t.Add("randomno", [](E& e, P&, R& r) { r = e.RandomNo(); });
    t.Add("saveimage", [](E& e, P& p, R&) { e.SaveImage(p[0], p[1], e.NumArg(p[2]), p[3]); });
    t.Add("withtransaction", [](E& e, P& p, R& r) { r = e.WithTransaction(p[0], e.NumArg(p[1])); });
    t.Add("endwith", [](E& e, P&, R& r) { r = e.EndWith(); });
    t.Add("fetchdata", [](E& e, P& p, R&) { e.FetchData(p[0]); });
    t.Add("getsourceimage", [](E& e, P& p, R& r) {
      r = e.GetSourceImage(p[0], p[1], e.NumArg(p[2]));
    });
    t.Add("createiview", [](E& e, P& p, R& r) { r = e.CreateIview(p[0], p[1], p[2], p[3]); });
    t.Add("saveiview", [](E& e, P& p, R&) { e.SaveIview(p[0], p[1]); });
    t.Add("deleteiview", [](E& e, P& p, R& r) { r = e.DeleteIview(p[0]); });
    t.Add("designfastreport", [](E& e, P& p, R& r) { r = e.DesignReportTemplate(p[0], p[1], p[2]); });
    // ---- functions that only forward to a host hook
    t.Add("getledgerdetails", [](E& e, P& p, R& r) {
      // Without a hook the row leaves before converting anything, so an invalid date goes
      // unnoticed when no host is attached. The other hook rows that convert arguments test their
      // hook first in the same way.
      if (!e.OnGetLedgerDetails) return;
      // An empty date or number is legal here and is passed as 0. DateArg raises on blank text, so
      // the test has to come before the conversion.
      const TDateTime d2 = p[1].empty() ? TDateTime(0) : e.DateArg(p[1]);
      const TDateTime d4 = p[3].empty() ? TDateTime(0) : e.DateArg(p[3]);
      const double n7 = p[6].empty() ? 0 : e.NumArg(p[6]);
      // The hook fills a local string, and the result is assigned only after it has returned. If
      // the hook throws halfway, no partial text reaches the caller.
      std::string out;
      e.OnGetLedgerDetails(p[0], d2, p[2], d4, p[4], p[5], n7, p[7], out);
      r = out;
    });
    t.Add("getrcell", [](E& e, P& p, R& r) {
      if (e.OnGetRCell) r = e.OnGetRCell(p[0], e.IntArg(p[1]));
    });
    t.Add("getcell", [](E& e, P& p, R& r) {
      if (e.OnGetCell) r = e.OnGetCell(p[0], p[1], p[2]);
    });
    t.Add("hidecolumn", [](E& e, P& p, R&) {
      if (e.OnHidecolumn) e.OnHidecolumn(p[0]);
    });
    t.Add("activatetotal", [](E& e, P& p, R&) {
      if (e.onActivateTotal) e.onActivateTotal(p[0], p[1]);
    });
    t.Add("fill", [](E& e, P& p, R&) { if (e.OnFill) e.OnFill(p[0]); });
    t.Add("bulkprinting", [](E& e, P& p, R&) { if (e.OnBulkPrinting) e.OnBulkPrinting(p[0]); });
    t.Add("dofillgrid", [](E& e, P& p, R&) { if (e.OnDoFillGrid) e.OnDoFillGrid(p[0]); });
    t.Add("settabstop", [](E& e, P& p, R&) { if (e.OnSetTabStop) e.OnSetTabStop(p[0]); });
    t.Add("setfieldstatus", [](E& e, P& p, R&) { if (e.OnSetFieldStatus) e.OnSetFieldStatus(p[0]); });
    t.Add("setbtnstatus", [](E& e, P& p, R&) { if (e.OnSetBtnStatus) e.OnSetBtnStatus(p[0]); });
    t.Add("setdcstatus", [](E& e, P& p, R&) { if (e.OnSetDcStatus) e.OnSetDcStatus(p[0]); });
    t.Add("fillonload", [](E& e, P& p, R&) { if (e.OnFillOnLoad) e.OnFillOnLoad(p[0]); });
    t.Add("initgrid", [](E& e, P& p, R&) { if (e.OnInitGrid) e.OnInitGrid(e.IntArg(p[0])); });
    t.Add("refreshframe", [](E& e, P& p, R&) {
      if (e.OnRefreshFrame) e.OnRefreshFrame(e.IntArg(p[0]));
    });
    t.Add("createpkt", [](E& e, P& p, R&) { if (e.OnCreatePkt) e.OnCreatePkt(p[0], p[1]); });
    t.Add("loadandsave", [](E& e, P& p, R&) { if (e.OnLoadAndSave) e.OnLoadAndSave(p[0], p[1]); });
    t.Add("savetrans", [](E& e, P&, R& r) { if (e.OnSaveTrans) r = e.OnSaveTrans(); });
    t.Add("validatetrans", [](E& e, P&, R& r) { if (e.OnValidateTrans) r = e.OnValidateTrans(); });
    t.Add("copytrans", [](E& e, P& p, R&) {
      // The second argument selects the form of the call. With it empty, the first argument is a
      // number for OnCopyTrans; otherwise the first is passed as text, the second as the number
      // and the third as text to OnCopyTransAndSave.
      if (p[1].empty()) {
        if (e.OnCopyTrans) e.OnCopyTrans(e.NumArg(p[0]));
      } else if (e.OnCopyTransAndSave) {
        e.OnCopyTransAndSave(p[0], e.NumArg(p[1]), p[2]);
      }
    });
    t.Add("duptrans", [](E& e, P& p, R&) {
      if (e.OnDupTrans) e.OnDupTrans(p[0], e.NumArg(p[1]), p[2], e.NumArg(p[3]));
    });
    t.Add("setvalidvalue", [](E& e, P& p, R& r) {
      if (e.OnSetValidValue) r = e.OnSetValidValue(p[0], e.IntArg(p[1]));
    });
    t.Add("refreshfield", [](E& e, P& p, R& r) {
      if (e.OnRefreshField) r = e.OnRefreshField(p[0], e.IntArg(p[1]));
    });
    t.Add("setcaption", [](E& e, P& p, R&) { if (e.OnSetCaption) e.OnSetCaption(p[0], p[1]); });
    t.Add("newtrans", [](E& e, P&, R&) { if (e.OnNewTrans) e.OnNewTrans(); });
    t.Add("setfont", [](E& e, P& p, R&) { if (e.OnSetFont) e.OnSetFont(p[0], p[1], p[2], p[3]); });
    t.Add("sendmail", [](E& e, P& p, R&) {
      if (!e.OnSendMail) return;
      // The document is a local, so the node given to the hook is valid only during the call. A
      // host that wants to keep the mail has to copy it before returning.
      pugi::xml_document doc;
      if (!doc.load_string(p[0].c_str())) throw wyv::EBusinessError("Invalid mail XML");
      e.OnSendMail(doc.document_element());
    });
    t.Add("setfocus", [](E& e, P& p, R&) { if (e.OnSetFocus) e.OnSetFocus(p[0], e.IntArg(p[1])); });
    t.Add("selectnext", [](E& e, P& p, R&) {
      if (e.OnSelectNext) e.OnSelectNext(p[0], e.IntArg(p[1]));
    });
    t.Add("selectfirst", [](E& e, P& p, R&) {
      if (e.OnSelectFirst) e.OnSelectFirst(p[0], e.IntArg(p[1]));
    });
    t.Add("postrowdatafromiview", [](E& e, P& p, R&) {
      if (e.PostRowDataFromIview) e.PostRowDataFromIview(p[0], p[1], p[2]);
    });
    t.Add("resendworkflowmail", [](E& e, P& p, R&) {
      if (e.ReSendWorkFlowMail) e.ReSendWorkFlowMail(p[0], e.NumArg(p[1]), e.IntArg(p[2]));
    });
    t.Add("duprow", [](E& e, P& p, R&) {
      if (e.OnDupRow) e.OnDupRow(e.IntArg(p[0]), e.IntArg(p[1]), e.IntArg(p[2]));
    });
    // Registered for form hosts, answered by routines not built in this
    // service (stock check, bills of materials, mass update), or without a
    // branch: they do nothing and answer empty.
    // The check is skipped while a form is loading ("onsave" exactly "l").
    t.Add("checkstock", [](E& e, P& p, R& r) {
      if (e.VarIndex("onsave") >= 0 && e.GetVarValue("onsave") == "l") {
        r = "T";
        return;
      }
      r = e.valuestock.CheckStock(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9]);
    });
    t.Add("explodebom", [](E& e, P&, R&) {
      // NewBOM must come before the guard and the call: it creates the object that ExplodeBOM runs
      // on and that the guard destroys at the end of the row.
      e.NewBOM();
      const BOMCallGuard guard(e);
      e.BOM->ExplodeBOM();
    });
    t.Add("preparebom", [](E& e, P& p, R&) {
      // The date is converted before the object is created, so an invalid date raises with nothing
      // to clean up.
      const TDateTime d = e.DateArg(p[2]);
      e.NewBOM();
      const BOMCallGuard guard(e);
      // Tells the object whether the second argument equals a value that came in with the request.
      // It has to be set before PrepareBOM, which receives only the bare text and could not tell
      // where it came from.
      e.BOM->ItemIdFromRequest = e.IsRequestValue(p[1]);
      e.BOM->PrepareBOM(p[0], p[1], d);
    });
    t.Add("domassupdate", [](E& e, P&, R&) { e.DoMassUpdate(); });
    // Registered for form hosts, answered by routines not built in this
    // service, or without a branch: they do nothing and answer empty.
    for (const char* n : {"addrow", "deleterow", "createdbf", "createfromdbf", "placeform",
                          "hideframe", "poststring"})
      t.Add(n, [](E&, P&, R&) {});
    return t;
  }();
  return table;
}

// The scratch handle `work` of one call: opened on the statement with its
// {name} macros and parameters filled from variables; closed and freed when
// the call ends, whatever happens.
struct TWorkGuard {
  // The order is fixed: the handle becomes buffered, gets its text, has macros and parameters
  // filled from variables, and is then opened. The evaluator has a single work handle, so two
  // guards must not be alive on the same evaluator at once; the second would replace the dataset
  // that the first is still reading.
  TWorkGuard(TMarvoEVAL& e, const std::string& sql) : e_(e) {
    e_.work = e_.dbm_.GetXDS();
    // Buffered, so that a second pass over the rows does not run it again.
    e_.work->buffered(true);
    e_.work->CDS.CommandText = sql;
    e_.ReplaceParams(*e_.work);
    e_.work->open();
  }
  // A destructor that lets an exception out while another one is unwinding ends the program, so a
  // failing close is swallowed. The handle is then reset, and work is null again between calls.
  ~TWorkGuard() {
    try {
      if (e_.work) e_.work->close();
    } catch (...) {  // the statement's own error is the one to report
    }
    e_.work.reset();
  }
  TWorkGuard(const TWorkGuard&) = delete;
  TWorkGuard& operator=(const TWorkGuard&) = delete;
  TMarvoEVAL& e_;
};

// =========================================================== construction

namespace {
// Holding the factory in a function-local static creates it on first use, so code that registers a
// designer during static initialization in another source file does not depend on the order in
// which those files are initialized.
TCreateReportDesigner& DefaultDesignerSlot() {
  static TCreateReportDesigner slot;
  return slot;
}
}  // namespace

// Affects only evaluators built afterwards, because each constructor copies the current factory
// into its own CreateReportDesigner. It takes no lock, so set the default before other threads
// start building evaluators.
void SetDefaultReportDesigner(TCreateReportDesigner factory) { DefaultDesignerSlot() = std::move(factory); }
const TCreateReportDesigner& DefaultReportDesigner() { return DefaultDesignerSlot(); }

// Prepares an evaluator on an existing session. The base is built first with the session
// reference, then come the variables, the function names, two long-lived dataset handles and
// finally the stock valuation. The provider pointer is passed on to the base without being
// dereferenced here.
TMarvoEVAL::TMarvoEVAL(TVxProvider* VxPro, TDBManager& dbm)
    : TEVAL(VxPro, SessionOf(dbm)), dbm_(dbm) {
  CreateReportDesigner = DefaultReportDesigner();
  // The callback captures this, so it is valid only while the evaluator exists at the same
  // address.
  OnGetXDS = [this] { return dbm_.GetXDS(); };
  // Each business variable starts with its type letter and an empty value, so an expression can
  // refer to one before any function has given it a value.
  for (const auto& v : wyv::kBusinessVariables) RegisterVar(v.name, std::string(1, v.type), "");
  // Built once, by the first evaluator constructed, and then shared by reference count. Later
  // evaluators reuse the same name list instead of assembling it again, so the list must not
  // depend on anything particular to one session.
  static const std::shared_ptr<const FunctionNames> kNames = Extended(*this, wyv::kBusinessFunctions);
  ShareFunctionNames(kNames);
  vxds = dbm_.GetXDS();
  cxds = dbm_.GetXDS();
  BindStock();
}

namespace {
// Checks the provider's manager before the delegating constructor turns the pointer into a
// reference. A provider without one raises here, before any part of the evaluator is built.
TDBManager& ManagerOf(TVxProvider& p) {
  if (!p.dbm) throw EVlxError("The provider has no database manager");
  return *p.dbm;
}
}  // namespace

TMarvoEVAL::TMarvoEVAL(TVxProvider& VxPro) : TMarvoEVAL(&VxPro, ManagerOf(VxPro)) {}

TMarvoEVAL::~TMarvoEVAL() {
  // The work handle is normally null at this point because its guard resets it, hence the null
  // test. Each close has its own try block, so one failing handle does not keep the others from
  // being closed.
  for (auto* ds : {vxds.get(), cxds.get(), work.get()}) {
    if (!ds) continue;
    try {
      ds->close();
    } catch (...) {  // closing at the end of a request must never throw
    }
  }
}

// ============================================================ dispatcher

void TMarvoEVAL::CallFunction(const std::string& Name, TEvalParams& Params, int Count,
                              std::string& Result) {
  // Runs one named function. The result is cleared first, the common evaluator gets its turn, and
  // a business row of the same name then works on the same parameters and may overwrite the
  // result. An exception derived from std::exception is logged and traced, and reaches the caller
  // only under the error rules at the end.
  Result.clear();
  // Changes the caller's parameters in place. It has to happen before either half runs, since the
  // rows treat an empty parameter as one that was not given.
  ClearEmptyMarkers(Params);
  std::string buf;  // names reach us lower-cased from compiled programs: no copy then
  // The returned reference may point into buf or at Name itself, so buf has to live as long as
  // lname is used. Making buf a temporary would leave a dangling name.
  const std::string& lname = wyv::LowerName(Name, buf);
  try {
    // sqlregvar runs its statement once, in the business row, which
    // registers what the common half would have registered too.
    if (lname != "sqlregvar") TEVAL::CallFunction(lname, Params, Count, Result);
    // A name unknown to the table is not an error here: the result of the common half simply
    // stands.
    if (const auto* row = TMarvoRows::Table().Find(lname)) (*row)(*this, Params, Result);
  } catch (const std::exception& e) {
    const std::string msg = e.what();
    Log("\\uMarvoEval\\CallFunction - " + msg);
    Trace("  " + msg);
    // With raiseonactionerr set, the message is stored in the session and raised. Without it the
    // error ends here, unless the session already holds an earlier message; then that older text
    // is raised instead of the new one.
    if (raiseonactionerr) gf.ErrorInActionExecution = msg;
    if (!gf.ErrorInActionExecution.empty()) throw EEvalError(gf.ErrorInActionExecution);
  }
}

// ============================================================ conversions

int TMarvoEVAL::IntArg(const std::string& s) const {
  // Strict conversion: the whole trimmed text must be a decimal integer that fits 32 bits. "42"
  // and "-7" pass, while blank text, "12abc" and "1.5" raise. The error message quotes the text as
  // it was given, before trimming.
  const std::string t = wyv::TrimBlanks(s);
  char* end = nullptr;
  // strtol reports overflow only through errno and does not clear it on success, so it is reset
  // first. The separate INT32 comparison catches a value such as 3000000000, which fits a 64-bit
  // long without setting ERANGE.
  errno = 0;
  long v = t.empty() ? 0 : std::strtol(t.c_str(), &end, 10);
  if (t.empty() || end != t.c_str() + t.size() || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
    throw EConvertError("'" + s + "' is not a valid integer value");
  return static_cast<int>(v);
}

double TMarvoEVAL::NumArg(const std::string& s) const {
  // Reads the number with the session's decimal separator, the same one NumText writes with, so a
  // value that one function returns as text can be an argument of the next.
  return wyv::ReadNumber(s, gf.LocDecimalSeparator);
}

TDateTime TMarvoEVAL::DateArg(const std::string& s) const {
  // Blank text is refused here, so an argument left out by mistake is reported. Rows in which a
  // date is optional have to test for empty text before calling this.
  if (wyv::TrimBlanks(s).empty()) throw EConvertError("'' is not a valid date");
  return gf.strtodtz(s);
}

std::string TMarvoEVAL::NumText(double v) const { return wyv::NumberText(v, gf.LocDecimalSeparator); }

void TMarvoEVAL::Trace(std::string_view s) const {
  if (gf.DoDebug.Msg) gf.DoDebug.Msg(s);
}

// Puts the session's log prefix before the text and drops any std::exception from the logger.
// CallFunction calls it from inside its catch block, where an exception from the log would replace
// the error being handled.
void TMarvoEVAL::Log(std::string_view tagAndMessage) const {
  try {
    gf.DoDebug.Log(gf.Vlx_logstr + std::string(tagAndMessage));
  } catch (const std::exception&) {  // a log file that cannot be written must not end the call
  }
}

// ============================================================== form data

void TMarvoEVAL::AddUsedVar(const std::string& name) {
  // Collects, only when FromDev is set, the names of the fields an expression touches. They are
  // stored in lower case, once each and in order of first use; GetDependency reads the list
  // afterwards.
  if (!FromDev) return;
  const std::string l = wyv::LowerCase(name);
  for (const auto& v : Varsused)
    if (v == l) return;
  Varsused.Add(l);
}

// Trims the field name before recording it, so that " amount " and "amount" count as one used
// variable. Without store data the total is 0 and not an error.
double TMarvoEVAL::Total(std::string F) {
  F = wyv::TrimBlanks(F);
  AddUsedVar(F);
  return WorkOnStoreData ? wyv::TotalFromSD(fStoreData, F, gf.LocDecimalSeparator) : 0;
}

double TMarvoEVAL::Sum(std::string C, const std::string& V, std::string F) {
  C = wyv::TrimBlanks(C);
  F = wyv::TrimBlanks(F);
  AddUsedVar(C);
  AddUsedVar(F);
  return WorkOnStoreData ? wyv::SumFromSD(fStoreData, C, V, F, gf.LocDecimalSeparator) : 0;
}

// The sub-row form does not read the store data itself: the host computes the sum through
// OnSubSum. A parent row of -1, which is what GetRow answers when it has nothing to search, gives
// 0, so a failed lookup can be nested in the call.
double TMarvoEVAL::Sum(const std::string& C0, const std::string& V, const std::string& F0,
                       int ParentRowNo) {
  const std::string C = wyv::TrimBlanks(C0), F = wyv::TrimBlanks(F0);
  AddUsedVar(C);
  AddUsedVar(F);
  if (ParentRowNo == -1 || !OnSubSum) return 0;
  return OnSubSum(C, V, F, ParentRowNo);
}

double TMarvoEVAL::SumTill(const std::string& C, const std::string& V, const std::string& F,
                           int Rowno) {
  AddUsedVar(C);
  AddUsedVar(F);
  return WorkOnStoreData ? wyv::SumTillFromSD(fStoreData, C, V, F, Rowno, gf.LocDecimalSeparator)
                         : 0;
}

double TMarvoEVAL::SumTill(const std::string& C, const std::string& V, const std::string& F,
                           int Rowno, int ParentRowNo) {
  AddUsedVar(C);
  AddUsedVar(F);
  // Either row being -1 means that a lookup before it found nothing, and the hook is then not
  // called at all.
  if (Rowno == -1 || ParentRowNo == -1 || !OnSubSumTill) return 0;
  return OnSubSumTill(C, V, F, Rowno, ParentRowNo);
}

// Answers -1 when there is no store data to work on, unlike the sums, which answer 0. The lambda
// passes messages from the search to the session log.
int TMarvoEVAL::GetMax(const std::string& F) {
  AddUsedVar(F);
  if (!WorkOnStoreData) return -1;
  return wyv::GetMaxFromSD(fStoreData, F, gf.LocDecimalSeparator,
                           [this](std::string_view s) { Log(s); });
}

int TMarvoEVAL::GetMin(const std::string& F) {
  AddUsedVar(F);
  if (!WorkOnStoreData) return -1;
  return wyv::GetminFromSD(fStoreData, F, gf.LocDecimalSeparator,
                           [this](std::string_view s) { Log(s); });
}

// Reads a cell from the store data when that is in use, otherwise from the host through
// OnGetValue. Row -1 gives empty text in both cases. The id that the host returns beside the value
// is dropped; GetId is the way to an id, and it works on store data only.
std::string TMarvoEVAL::GetValue(const std::string& F, int RowNo) {
  AddUsedVar(F);
  if (RowNo == -1) return {};
  // FieldWidth and FieldDec are handed over with the lookup. The getroundoff row clears them
  // beforehand and reads them afterwards to decide how to lay out its answer.
  if (WorkOnStoreData) return wyv::GetValueFromSD(fStoreData, wStoreData, F, RowNo, FieldWidth, FieldDec);
  if (!OnGetValue) return {};
  std::string v;
  double id = 0;
  OnGetValue(F, RowNo, v, id);
  return v;
}

std::string TMarvoEVAL::GetValue(const std::string& F, int RowNo, int ParentRowNo) {
  AddUsedVar(F);
  if (RowNo == -1 || ParentRowNo == -1 || !OnGetSubValue) return {};
  return OnGetSubValue(F, RowNo, ParentRowNo);
}

double TMarvoEVAL::GetId(const std::string& F, int RowNo) {
  AddUsedVar(F);
  return RowNo != -1 && WorkOnStoreData ? wyv::GetIdFromSD(fStoreData, F, RowNo) : 0;
}

int TMarvoEVAL::GetRow(const std::string& F, const std::string& V) {
  AddUsedVar(F);
  return WorkOnStoreData ? wyv::GetRowFromSD(fStoreData, F, V) : -1;
}

int TMarvoEVAL::GetRow(const std::string& F, const std::string& V, int ParentRowNo) {
  AddUsedVar(F);
  return OnGetSubRow ? OnGetSubRow(F, V, ParentRowNo) : -1;
}

int TMarvoEVAL::GetRowCount(const std::string& F) {
  AddUsedVar(F);
  return WorkOnStoreData ? wyv::GetRowCountFromSD(fStoreData, F) : 0;
}

// Needs only a store data object and does not look at WorkOnStoreData, so old values can be read
// even when current values come from the host.
std::string TMarvoEVAL::GetOld(const std::string& F, int RowNo) {
  AddUsedVar(F);
  return fStoreData ? fStoreData->GetOldValue(F, RowNo) : std::string();
}

double TMarvoEVAL::GetOldId(const std::string& F, int RowNo) {
  AddUsedVar(F);
  return wyv::GetOldIdFromSD(fStoreData, F, RowNo);
}

// Compares the variable named like the field with the value the field had before, and answers "T"
// or "F". A field that is not found, a record id of 0 and a name without a variable all count as
// unchanged.
std::string TMarvoEVAL::FieldChanged(const std::string& F, int RowNo) {
  AddUsedVar(F);
  if (!fStoreData) return "F";
  const int i = fStoreData->GetFieldIndex(F, RowNo);
  if (i < 0) return "F";
  const TFieldRec e = fStoreData->FieldList()[i];
  if (e.RecordId == 0 || VarIndex(F) < 0) return "F";
  const std::string now = GetVarValue(F);
  // Numeric fields are compared as numbers, so 10 against 10.00 is no change, whereas text fields
  // are compared character by character. Text that is not a number in a numeric field is left to
  // NumArg to deal with.
  if (!e.DataType.empty() && (e.DataType[0] == 'n' || e.DataType[0] == 'N'))
    return NumArg(now) != NumArg(e.OldValue) ? "T" : "F";
  return now != e.OldValue ? "T" : "F";
}

// Writes one cell and keeps three places in step: the store data, the variable of the same name
// and the host's display. Rows count from 1, so row 0 or below gives "F", as does an empty field
// name or missing store data.
std::string TMarvoEVAL::SetValue(const std::string& F, int Rowno, const std::string& NewValue) {
  AddUsedVar(F);
  if (!fStoreData || F.empty() || Rowno < 1) return "F";
  if (WorkOnStoreData) {
    int i = fStoreData->GetFieldIndex(F, Rowno);
    if (i < 0) {
      // The cell does not exist yet, so it is submitted as a new one and its index is looked up
      // again. If the submit did not create it, the index stays negative and no variable is
      // registered.
      fStoreData->SubmitValue(F, Rowno, NewValue, "", 0, 0, 0);
      i = fStoreData->GetFieldIndex(F, Rowno);
    } else {
      // A reference, not a copy, so the assignments reach the stored record. ClientNotify marks
      // the changed cell for whoever later reads the flag.
      auto& e = fStoreData->FieldList()[i];
      e.Value = NewValue;
      e.ClientNotify = true;
    }
    // The variable takes the first letter of the field's data type as its type. Expressions
    // evaluated later would otherwise still see the old value under this name.
    if (i >= 0) RegisterVar(F, fStoreData->FieldList()[i].DataType.substr(0, 1), NewValue);
  }
  if (OnSetValue) OnSetValue(F, Rowno, NewValue);
  return "T";
}

// Adds up the column over the rows whose RowId field holds "t" in either case, and returns what
// rounding adds to that sum. If the flagged rows give 15.45 and Rnd makes 15 of it, the answer is
// -0.45, so sum plus result equals the rounded amount.
double TMarvoEVAL::GetRoundOff(const std::string& ColumnName, const std::string& RowId,
                               int SumTill, int RoundTo) {
  int n = GetRowCount(ColumnName);
  // SumTill only shortens the range: with 5 rows, 3 stops after the third, while 0, a negative
  // number or 9 leaves all 5.
  if (SumTill > 0 && SumTill < n) n = SumTill;
  double s = 0;
  for (int r = 1; r <= n; ++r) {
    if (wyv::LowerCase(GetValue(RowId, r)) != "t") continue;
    const std::string v = GetValue(ColumnName, r);
    // An empty cell is skipped instead of being converted, so it adds nothing to the sum.
    if (!v.empty()) s += NumArg(v);
  }
  return Rnd(s, RoundTo) - s;
}

// =================================================== settings and utility

std::string TMarvoEVAL::SetSystemVar(const std::string& name, const std::string& value) {
  // Changes a session setting and the expression variable that mirrors it, so that both hold the
  // same value. Names are compared in lower case, a name that matches nothing is ignored, and the
  // returned text is empty in each case.
  const std::string n = wyv::LowerCase(name);
  // In the service these three describe who is logged in, and an expression must not change that.
  // The check stands before the tables, because the text table below would accept the same names.
  if (gf.IsService && (n == "username" || n == "usercategory" || n == "userdepartment"))
    throw wyv::EBusinessError("setsystemvar may not change " + n + " in the service");
  // Pairs a lower-case key with a pointer to the session member and the spelling of the variable
  // to register. Adding another text setting takes one more table line and no new branch.
  struct Text { const char* key; std::string TGeneralFunctions::*field; const char* var; };
  static const Text texts[] = {
      {"companyname", &TGeneralFunctions::companyname, "CompanyName"},
      {"username", &TGeneralFunctions::username, "UserName"},
      {"usercategory", &TGeneralFunctions::usercategory, "UserCategory"},
      {"userdepartment", &TGeneralFunctions::userdepartment, "UserDepartment"},
      {"dbrep", &TGeneralFunctions::dbrep, "DbRep"},
      {"crrep", &TGeneralFunctions::crrep, "CrRep"},
      {"marvopath", &TGeneralFunctions::marvopath, "MarvoPath"},
      {"vorlixpath", &TGeneralFunctions::VorlixPath, "VorlixPath"},
      {"_maincurr", &TGeneralFunctions::_MainCurr, "_MainCurr"},
      {"_subcurr", &TGeneralFunctions::_SubCurr, "_subCurr"},
  };
  for (const auto& t : texts) {
    if (n != t.key) continue;
    gf.*t.field = value;
    RegisterVar(t.var, "c", value);
    return {};
  }
  struct Date { const char* key; TDateTime TGeneralFunctions::*field; };
  static const Date dates[] = {{"finyrst", &TGeneralFunctions::finyrst},
                               {"finyred", &TGeneralFunctions::finyred},
                               {"afinyrst", &TGeneralFunctions::afinyrst},
                               {"afinyred", &TGeneralFunctions::afinyred}};
  for (const auto& d : dates) {
    if (n != d.key) continue;
    // Converted before anything is stored, so an invalid date raises and leaves both the session
    // member and the variable as they were. The variable keeps the text as given.
    const TDateTime v = DateArg(value);
    gf.*d.field = v;
    RegisterVar(d.key, "d", value);
    return {};
  }
  if (n == "_currdecimal") {
    gf._CurrDecimal = IntArg(value);
    RegisterVar("_CurrDecimal", "n", value);
  } else if (n == "basecurrencyid") {
    gf.BaseCurrencyId = NumArg(value);
    RegisterVar("basecurrencyid", "n", value);
  } else if (n == "_millions") {
    gf.Millions = value == "t";
    RegisterVar("_millions", "c", wyv::UpperCase(value));
  }
  return {};
}

// Runs a statement and turns its rows into variables in up to two passes over the same buffered
// rows. The first pass also keeps name=value pairs in MemVarList; the second runs only when the
// columns varname, varvalue and vartype are all present, and is stricter about types.
void TMarvoEVAL::RegVarsFromSQL(const std::string& statement, const std::string& direct) {
  TWorkGuard guard(*this, statement);
  TXDS& ds = *work;
  // Replaces the entry for a name that is already in the list and appends it otherwise, so each
  // name appears once with its latest value. Name and value are read back through the index of the
  // registered variable and not taken from the row.
  auto keepPair = [this](int idx) {
    const std::string& name = VarName(idx);
    const int at = MemVarList.IndexOfName(name);
    if (at >= 0)
      MemVarList[at] = name + "=" + VarValue(idx);
    else
      MemVarList.Add(name + "=" + VarValue(idx));
  };
  const std::string d = wyv::LowerCase(direct);
  const bool isDirect = d == "true" || d == "t";
  // Stays true only if all three columns exist. It selects the name/value mode of the first pass
  // and also decides whether the second pass runs, which can therefore follow direct mode as well.
  bool named = true;
  for (const char* c : {"varname", "varvalue", "vartype"}) named = named && ds.findfield(c);
  // The common half: every column of every row in direct mode, otherwise the
  // name/value/type rows; its pairs are kept in MemVarList.
  if (isDirect) {
    std::vector<std::pair<std::string, std::string>> cols;
    // Names and type letters are gathered once, before the loop, since they are the same for each
    // row. In direct mode a column is registered again for each row, so MemVarList ends up with
    // the values of the last row.
    for (const auto& f : ds.Fields()) cols.emplace_back(f.FieldName, ds.GetFieldType(f.FieldName));
    for (; !ds.eof(); ds.next())
      for (const auto& [col, letter] : cols)
        keepPair(RegisterVar(col, letter, ds.fieldbyname(col).AsString()));
  } else if (named) {
    for (; !ds.eof(); ds.next()) {
      const std::string name = wyv::TrimBlanks(ds.fieldbyname("varname").AsString());
      const std::string type = wyv::TrimBlanks(ds.fieldbyname("vartype").AsString());
      if (name.empty()) continue;
      // This pass is lenient: a missing type counts as "c", and rows with a blank name are
      // skipped.
      keepPair(RegisterVar(name, type.empty() ? "c" : type, ds.fieldbyname("varvalue").AsString()));
    }
  }
  if (!named) return;
  // The business half over the same rows: the first letter of vartype is the
  // type, and a row without one fails the call after the rows before it.
  for (ds.first(); !ds.eof(); ds.next()) {
    const std::string name = ds.fieldbyname("varname").AsString();
    const std::string type = ds.fieldbyname("vartype").AsString();
    // The type is checked before the name, so a row without a type fails the call even if its name
    // is blank too. By then the first pass may already have registered variables from rows further
    // down.
    if (type.empty()) throw wyv::EBusinessError("Empty vartype for variable " + name);
    if (wyv::TrimBlanks(name).empty()) continue;
    RegisterVar(name, type.substr(0, 1), ds.fieldbyname("varvalue").AsString());
  }
}

void TMarvoEVAL::XRun(const std::string& command) {
  // Starting programs or documents is a desktop feature: nothing is started
  // here. The service marks the session instead; every file path built from
  // the session id encodes it as one path component, so a command holding
  // "/" or ".." stays inside its folder.
  if (gf.IsService)
    gf.SessionId = "~" + command;
  else
    Trace("xrun starts no program here");
}

std::string TMarvoEVAL::ShowOpenDialog() { return OpenDialog1 ? OpenDialog1() : std::string(); }
std::string TMarvoEVAL::ShowSaveDialog() { return SaveDialog1 ? SaveDialog1() : std::string(); }

// Both names are confined below StartPath, and an existing target is overwritten. A failed copy is
// only traced, so the expression goes on; one that depends on the file has to check for it in
// another way.
void TMarvoEVAL::CopyFile(const std::string& source, const std::string& target) {
  const fs::path root = gf.StartPath;
  std::error_code ec;
  fs::create_directories(root, ec);
  const fs::path from = wyv::ConfinePath(root, source);
  const fs::path to = wyv::ConfinePath(root, target);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) Trace("copyfile : " + ec.message());
}

// Passes an empty transaction id to the hook it shares with SetExtSequence. The answer is "T" even
// when no host is attached, so it does not show that a sequence was set.
std::string TMarvoEVAL::SetSequence(const std::string& FieldName, const std::string& Prefix) {
  if (OnSetSequnce) OnSetSequnce("", FieldName, Prefix);
  return "T";
}

std::string TMarvoEVAL::SetExtSequence(const std::string& sTransid, const std::string& FieldName,
                                       const std::string& Prefix) {
  if (OnSetSequnce) OnSetSequnce(sTransid, FieldName, Prefix);
  return "T";
}

std::string TMarvoEVAL::SendToSign(const std::string& TransId, const std::string& FormName) {
  if (OnSendToSign) {
    // Only the last part of the form name is used for the path, so folders in the argument do not
    // change where the file is looked for. The hook also gets the name as it was given.
    const fs::path path =
        fs::path(gf.exepath) / "Vorlix" / PathComponent(gf.SessionId) / PathComponent(NamePart(FormName));
    OnSendToSign(TransId, FormName, path.string());
  }
  return "T";
}

// ============================================================ file writers

wyv::TFileWriteEnv TMarvoEVAL::FileEnv() {
  wyv::TFileWriteEnv env;
  env.StartPath = gf.StartPath;
  // An empty exepath falls back to the process's current directory, which may differ between a
  // desktop start and a service start.
  env.LibraryPath = gf.exepath.empty() ? fs::current_path() : fs::path(gf.exepath);
  env.IsService = gf.IsService;
  env.GetVarValue = [this](const std::string& n) { return GetVarValue(n); };
  // Passed as a callback and not as a value, because the type changes with each variable lookup: a
  // writer asks for it right after GetVarValue to learn the type of what it just read.
  env.LastVarType = [this] { return LastVarType; };
  env.StoreData = fStoreData;
  env.Trace = [this](std::string_view s) { Trace(s); };
  return env;
}

// Runs a query on a handle of its own, so work and vxds are left alone, and returns all rows in
// memory. Parameters are set by position from the names found in the text, and bind supplies a
// value and a type for each.
wyv::TRowSet TMarvoEVAL::RunRows(const std::string& sql, const wyv::TBindParam& bind) {
  std::unique_ptr<TXDS> ds = dbm_.GetXDS();
  ds->SqlText(sql);
  const TStringList& names = ds->GetParamNames();
  // The loop walks its own copy of the names, so it does not depend on what AssignParam does to
  // the list inside the handle.
  const std::vector<std::string> list(names.begin(), names.end());
  for (size_t i = 0; i < list.size(); ++i) {
    auto [v, t] = bind(list[i]);
    ds->AssignParam(static_cast<int>(i), v, t);
  }
  ds->open();
  wyv::TRowSet rows;
  for (const auto& f : ds->Fields()) rows.columns.push_back(f.FieldName);
  for (; !ds->eof(); ds->next()) {
    std::vector<std::optional<std::string>> row;
    for (const auto& c : rows.columns) {
      const TXField& f = ds->fieldbyname(c);
      // Keeps null apart from empty text: a null becomes nullopt, an empty string stays a value. A
      // writer that treats the two differently relies on this.
      row.push_back(f.IsNull ? std::nullopt : std::optional<std::string>(f.AsString()));
    }
    rows.rows.push_back(std::move(row));
  }
  ds->close();
  return rows;
}

void TMarvoEVAL::DoFileWrite(const std::string& Formatfile, const std::string& TargetFile) {
  wyv::DoFileWrite(FileEnv(), Formatfile, TargetFile);
}

void TMarvoEVAL::WriteToFile(const std::string& Formatfile, const std::string& TargetFile) {
  wyv::WriteToFile(FileEnv(), Formatfile, TargetFile, FilesGeneratedByFunctions);
}

// Passes RunRows in as a callback, so the bulk writer can run its query without knowing about
// datasets or the connection.
void TMarvoEVAL::BulkFileWrite(const std::string& Formatfile, const std::string& TargetFile,
                               const std::string& Sql) {
  wyv::BulkFileWrite(
      FileEnv(), Formatfile, TargetFile, Sql,
      [this](const std::string& sql, const wyv::TBindParam& bind) { return RunRows(sql, bind); },
      BulkFileOutput, [this](std::string_view s) { Log(s); });
}

// ======================================================= outside API calls

std::string TMarvoEVAL::ExecuteAPI(const wyv::TApiCall& given) {
  Trace("ExecuteAPI started");
  wyv::TApiCall call = given;
  call.ServiceMethod = wyv::LowerCase(call.ServiceMethod);
  std::string result, status, body;
  bool failed = false, stored = false;
  TDateTime start = 0;
  try {
    wyv::TApiOptions opt{GetVarValue("Vlx_RequestTimeOut"), GetVarValue("Vlx_APICAFile"),
                         [this](std::string_view s) { Trace(s); }};
    wyv::TApiClient client(call, std::move(opt));
    // Whole seconds, so that the completion finds its row by the stored time.
    start = std::floor(dbm_.GetServerDateTime() * 86400.0 + 0.5) / 86400.0;
    StoreAPIDetails(call, start);
    // Reached only if the client was built and the server time was read, so an early failure skips
    // the completion. StoreAPIDetails handles its own exceptions, so the flag means that storing
    // was attempted.
    stored = true;
    result = client.Perform();
    status = "Success";
  } catch (const wyv::EApiError& e) {
    failed = true;
    result = e.what();
    body = e.Body;
  } catch (const std::exception& e) {
    failed = true;
    result = e.what();
  }
  if (failed) {
    // One exact answer is replaced by a plainer text; other errors pass through as they are. It is
    // done before the update, so the stored row and the caller see the same wording.
    if (result == "{HTTP/1.1 400 Bad Request}") result = "{Invalid request}";
    status = "Fail";
  }
  // On an error that carries a body, the row gets the message and the body on separate lines,
  // while the caller receives only the message.
  if (stored) UpdateResponse(call.ReqId, start, body.empty() ? result : result + "\r\n" + body, status);
  Trace("ExecuteAPI completed");
  return result;
}

// Appends the row for a call that is about to start. Errors are logged and traced but go no
// further, so a missing or locked job table does not stop the request itself.
void TMarvoEVAL::StoreAPIDetails(const wyv::TApiCall& c, TDateTime start) {
  try {
    // The handle is reused by each API call of this evaluator, so whatever it still has open is
    // closed before the append.
    vxds->close();
    vxds->Append("VxAPIJobDetails");
    const std::string when = gf.DateTimeToStr(start);
    vxds->Submit("jobid", c.ReqId, "c");
    vxds->Submit("starttime", when, "d");
    vxds->Submit("requestid", c.ReqId, "c");
    vxds->Submit("Sessionid", gf.SessionId, "c");
    vxds->Submit("username", gf.username, "c");
    vxds->Submit("context", "Web", "c");
    vxds->Submit("Act_Script_Name", c.ScrptName, "c");
    vxds->Submit("url", c.UrlStr, "c");
    vxds->Submit("ServiceName", c.ServiceName, "c");
    vxds->Submit("Method", c.ServiceMethod, "c");
    // Arguments that may carry credentials are masked before they are written, each list with its
    // own separator. The order matters only for the body parameters, which are masked once split
    // at commas and then again at blanks.
    vxds->Submit("Params", wyv::MaskApiList(c.ParamStr, '&'), "c");
    vxds->Submit("BParams", wyv::MaskApiList(wyv::MaskApiList(c.BodyParamStr, ','), ' '), "c");
    vxds->Submit("Header", wyv::MaskApiList(c.HeaderStr, ','), "c");
    vxds->Submit("Requeststr", wyv::MaskSecrets(c.ReqStr), "c");
    vxds->Submit("AuthStr", wyv::MaskApiList(c.AuthStr, ','), "c");
    vxds->Post();
  } catch (const std::exception& e) {
    Log(std::string("\\uMarvoEval\\StoreAPIDetails - ") + e.what());
    Trace(e.what());
  }
}

// Completes the row that StoreAPIDetails appended, found by request id and start time together,
// because a request id alone may occur on more than one row. The start passed in must be the same
// rounded value. Errors are logged and do not affect the result of the call.
void TMarvoEVAL::UpdateResponse(const std::string& ReqId, TDateTime start,
                                const std::string& ResponseStr, const std::string& Status) {
  try {
    vxds->close();
    // Only the row this call appended: its request id and its start time.
    const std::string db = dbm_.Connection ? dbm_.Connection->DbType : gf.dbase;
    const std::string when = gf.ConvertToDBDateTime(db, start);
    // Without a date pattern in the session the time is written as a quoted string. With one,
    // :value inside the pattern is replaced by the time, so each database gets its own literal
    // syntax.
    const std::string literal = gf.DbDateString.empty()
                                    ? wyv::QuotedStr(when)
                                    : TGeneralFunctions::FindAndReplace(gf.DbDateString, ":value", when);
    vxds->Edit("VxAPIJobDetails",
               "requestid=" + wyv::QuotedStr(ReqId) + " and starttime=" + literal);
    vxds->Submit("responsestr", ResponseStr, "c");
    vxds->Submit("status", Status, "c");
    vxds->Submit("endtime", gf.DateTimeToStr(dbm_.GetServerDateTime()), "d");
    vxds->Post();
  } catch (const std::exception& e) {
    Log(std::string("\\uMarvoEval\\UpdateResponse - ") + e.what());
    Trace(e.what());
  }
}

// ================================================== other action functions

std::string TMarvoEVAL::RandomNo() {
  const wyv::TDateParts t = wyv::DecodeDateTime(wyv::Now());
  auto two = [](int v) { return wyv::LeftPad(std::to_string(v), 2, "0"); };
  const std::string stamp = wyv::LeftPad(std::to_string(gf.SiteNo), gf.LenMaxSiteNo, "0") +
                            std::to_string(t.year) + two(t.month) + two(t.day) + two(t.hour) +
                            two(t.minute) + two(t.second);
  // The counter restarts at 1 as soon as the stamp changes and grows only while the stamp stays
  // the same. The comparison must come before lastRandomNo is overwritten on the next line.
  nownum = stamp != lastRandomNo ? 1 : nownum + 1;
  lastRandomNo = stamp;
  return stamp + wyv::LeftPad(std::to_string(nownum), 4, "0") +
         wyv::LeftPad(std::to_string(gf.SesCount), 4, "0");
}

// Writes the image of one record to a file below StartPath, with the stored type as its extension.
// Each std::exception is logged and traced and not raised, and a record that is not found writes
// nothing.
void TMarvoEVAL::SaveImage(const std::string& transid, const std::string& fieldname,
                           double recordid, const std::string& filename) {
  Trace("   Executing SaveImage Procedure");
  // Declared outside the try block so that the handle can still be closed after an error; it stays
  // null if the table check failed first.
  std::unique_ptr<TXDS> ds;
  try {
    const std::string table = wyv::TrimBlanks(transid) + wyv::TrimBlanks(fieldname);
    if (!IsIdentifier(table)) throw wyv::EBusinessError("Invalid image table name " + table);
    if (vlx && !vlx->TableFound(table)) throw wyv::EBusinessError("Table " + table + " not found");
    ds = dbm_.GetXDS();
    ds->SqlText("select ftype from " + table + " where recordid = :recordid");
    ds->parambyname("recordid").AsFloat(recordid);
    ds->open();
    if (!ds->eof()) {
      const std::string ftype = ds->fieldbyname("ftype").AsString();
      // The type becomes a file extension, so it goes through the identifier test as well. The
      // leading x lets a type begin with a digit, such as 3gp, while a dot or a slash is still
      // refused.
      if (!IsIdentifier("x" + ftype)) throw wyv::EBusinessError("Invalid image type " + ftype);
      std::error_code ec;
      fs::create_directories(gf.StartPath, ec);
      const fs::path target = wyv::ConfinePath(gf.StartPath, filename);
      const fs::path folder = target.parent_path();
      fs::create_directories(folder, ec);
      // The error code of create_directories is not looked at; whether the folder exists now is
      // what counts, whichever way it came to be there.
      if (fs::is_directory(folder)) {
        const std::string full = target.string() + "." + ftype;
        dbm_.ReadBlob("img", table, "recordid=" + NumText(recordid), full);
        Trace("     Image has been saved to " + full);
      } else {
        Trace("     Error in SaveImage. Filepath '" + folder.string() + "' does not exist.");
      }
    }
  } catch (const std::exception& e) {
    Log(std::string("\\uMarvoEval\\SaveImage - ") + e.what());
    Trace(std::string("     Error in SaveImage. ") + e.what());
  }
  if (ds) {
    try {
      ds->close();
    } catch (...) {  // already reported
    }
  }
}

std::string TMarvoEVAL::GetSourceImage(const std::string& transid, const std::string& fieldname,
                                       double recordid) {
  AddUsedVar(fieldname);
  const std::string id = wyv::TrimBlanks(NumText(recordid));
  // The separator depends on whether VlxImagePath is set: transaction inv, field pic and record 12
  // give inv\pic,12 with a path and invpic,12 without one.
  if (!wyv::TrimBlanks(GetVarValue("VlxImagePath")).empty())
    return transid + "\\" + fieldname + "," + id;
  return transid + fieldname + "," + id;
}

// Joins the non-empty values of a field over all its rows with commas. Quoting and uniqueness are
// switched on by "t" or "true" in any case, and negative row numbers are skipped.
std::string TMarvoEVAL::GetAllValues(const std::string& fieldname, const std::string& quoted,
                                     const std::string& unique) {
  const std::string f = wyv::LowerCase(wyv::TrimBlanks(fieldname));
  const std::string q = wyv::LowerCase(wyv::TrimBlanks(quoted)), u = wyv::LowerCase(wyv::TrimBlanks(unique));
  AddUsedVar(f);
  if (!fStoreData) return {};
  const bool isQuoted = q == "true" || q == "t", isUnique = u == "true" || u == "t";
  std::string list;
  for (const auto& e : fStoreData->FieldList()) {
    if (e.RowNo < 0 || wyv::LowerCase(wyv::TrimBlanks(e.FieldName)) != f || e.Value.empty()) continue;
    const std::string item = isQuoted ? wyv::QuotedStr(e.Value) : e.Value;
    // Both sides are wrapped in commas so that only whole entries match: with 11 already in the
    // list, 1 is still added, because ",1," does not occur in ",11,".
    if (isUnique && (list + ",").find("," + item + ",") != std::string::npos) continue;
    list += "," + item;
  }
  list = wyv::TrimBlanks(list);
  // Each item was added with a comma before it, so exactly one leading comma has to go.
  if (!list.empty() && list[0] == ',') list.erase(0, 1);
  // Set in the session even when the list is empty, so that later code knows that text quoted here
  // was used.
  if (isQuoted) gf.UsedQuotedStr = true;
  return list;
}

// Finds out which fields an expression depends on by evaluating it and reading the names collected
// on the way. The value is thrown away, but any side effects of the evaluated functions do take
// place.
std::string TMarvoEVAL::GetDependency(const std::string& fieldname) {
  AddUsedVar(fieldname);
  if (!fStoreData) return {};
  const TStoreStructField* sf = fStoreData->GetStructField(fieldname);
  if (!sf) {
    Trace("   Invalid Fieldname.");
    return {};
  }
  Evaluate(sf->cexp);
  const std::string own = wyv::LowerCase(fieldname);
  std::vector<std::string> seen;
  std::string result;
  for (const auto& raw : Varsused) {
    const std::string item = wyv::TrimBlanks(raw);
    // A blank entry ends the list instead of being skipped, so names after it are not reported.
    if (item.empty()) break;
    if (std::find(seen.begin(), seen.end(), item) != seen.end()) continue;
    seen.push_back(item);
    // System variables and the field itself are left out. The field is in the list when FromDev is
    // set, because its own name was recorded at the top of this method.
    if (TGeneralFunctions::IsSysVar(item) || wyv::LowerCase(item) == own) continue;
    result += (result.empty() ? "" : ",") + item;
  }
  return result;
}

// Reloads and saves each transaction that the query lists. Without a hook the statement is not
// even run. A non-empty answer from the hook is an error for that row only: it is traced, and the
// loop goes on with the next one.
void TMarvoEVAL::SQLReSave(const std::string& sql) {
  if (!OnLoadAndSave) return;
  Trace("   Executing SQlReSave Procedure");
  TWorkGuard guard(*this, sql);
  if (work->eof() || !work->findfield("transid") || !work->findfield("recordid")) return;
  for (; !work->eof(); work->next()) {
    const std::string t = work->fieldbyname("transid").AsString();
    const std::string r = work->fieldbyname("recordid").AsString();
    const std::string answer = OnLoadAndSave(t, r);
    if (!answer.empty()) {
      Trace("    Error is resaving. Transid=" + t + " recordid=" + r);
      Trace("    " + answer);
    }
  }
}

// Refreshes a pick list only for fields whose entry mode is select and that do not take their
// values from a fixed list. Other fields, and unknown names, are passed over silently.
void TMarvoEVAL::FetchData(const std::string& fieldname) {
  if (!fStoreData) return;
  const TStoreStructField* sf = fStoreData->GetStructField(fieldname);
  if (sf && wyv::LowerCase(sf->ModeofEntry) == "select" && !sf->FromList)
    fStoreData->RefreshPickList(fieldname);
}

void TMarvoEVAL::CreateWordDoc(const std::string& filename) {
  // No word processor is started and nothing is opened: the service only
  // leaves the empty document where the expression asked for it.
  std::error_code ec;
  fs::create_directories(gf.StartPath, ec);
  const fs::path target = wyv::ConfinePath(gf.StartPath, filename);
  // An existing document is left untouched, so calling the function twice does not empty a file
  // that has been filled in the meantime.
  if (fs::exists(target)) return;
  fs::create_directories(target.parent_path(), ec);
  // Opening the stream for writing is what creates the empty file. Errors of the folder creation
  // above are ignored because they show up here, as a file that cannot be opened.
  std::ofstream out(target, std::ios::binary);
  if (!out) throw EInOutError("Cannot create file \"" + target.string() + "\"");
}

std::string TMarvoEVAL::DesignReportTemplate(const std::string& form, const std::string& source,
                                             const std::string& target) {
  Trace("Executing DesignFastReport.");
  // An argument that starts with a colon names a variable: ":form" is replaced by the value of
  // form, and other text is used as it stands.
  auto resolve = [this](const std::string& a) {
    return !a.empty() && a[0] == ':' ? GetVarValue(a.substr(1)) : a;
  };
  const std::string f = resolve(form), s = resolve(source), t = resolve(target);
  try {
    std::unique_ptr<IReportDesigner> designer;
    // A fresh designer is made for each call and freed at the end. A missing factory and a factory
    // that returns null end in the same error, which is returned as text like any other failure
    // here.
    if (CreateReportDesigner) designer = CreateReportDesigner(vlx, *this);
    if (!designer) throw wyv::EBusinessError("Report templates are not available");
    designer->DesignFastReport(f, s, t);
    Trace("DesignFastReport ends.");
    return t + " template created.";
  } catch (const std::exception& e) {
    Trace(std::string("Error in DesignFastReport ") + e.what());
    return e.what();
  }
}

double TMarvoEVAL::GetSubTotal(const std::string& DetFldName, int ParentRowNo) {
  Trace("   Executing GetSubTotal function");
  AddUsedVar(DetFldName);
  return OnGetSubTotal ? OnGetSubTotal(DetFldName, ParentRowNo) : 0;
}

std::string TMarvoEVAL::GetSubDelimitedStr(const std::string& DetFldName,
                                           const std::string& Delimiter, const std::string& Quoted,
                                           int ParentRowNo) {
  Trace("   Executing GetSubDelimitedStr function");
  AddUsedVar(DetFldName);
  return OnGetSubDelimitedStr ? OnGetSubDelimitedStr(DetFldName, Delimiter, Quoted, ParentRowNo)
                              : std::string();
}

std::string TMarvoEVAL::WithTransaction(const std::string& Transid, double Recordid) {
  Trace("   Executing WithTransaction.");
  return OnLoadTrans ? OnLoadTrans(Transid, Recordid) : std::string();
}

std::string TMarvoEVAL::EndWith() {
  Trace("   Executing EndWith.");
  return OnEndTrans ? OnEndTrans() : std::string();
}

namespace {
// The iview hooks answer with an error text, or with empty text on success. A non-empty answer is
// turned into an exception, so the functions built on this can return only an empty string.
std::string RaiseAnswer(const std::string& answer) {
  if (!answer.empty()) throw wyv::EBusinessError(answer);
  return {};
}
}  // namespace

std::string TMarvoEVAL::CreateIview(const std::string& ivName, const std::string& ivCap,
                                    const std::string& sqltext, const std::string& paramtext) {
  return OnCreateIview ? RaiseAnswer(OnCreateIview(ivName, ivCap, sqltext, paramtext)) : "";
}

std::string TMarvoEVAL::SaveIview(const std::string& ivname, const std::string& defaultPage) {
  return OnSaveIview ? RaiseAnswer(OnSaveIview(ivname, defaultPage)) : "";
}

std::string TMarvoEVAL::DeleteIview(const std::string& ivName) {
  return OnDeleteIview ? RaiseAnswer(OnDeleteIview(ivName)) : "";
}

// ======================================================== stock valuation

void TMarvoEVAL::NewBOM() {
  BOM = std::make_unique<TBOM>();
  BOM->dbm = &dbm_;
  BOM->vlx = vlx;
  BOM->OnReplaceTempTable = OnReplaceTempTable;
  BOM->SettingsDocument = BOMSettingsDocument;
}

bool TMarvoEVAL::IsRequestValue(const std::string& text) const {
  // Compares by value and not by name: the text counts as coming from the request if any request
  // variable currently holds exactly the same text, even when the expression wrote it as a
  // literal.
  for (int i = 0; i < VarCount(); ++i)
    if (RequestVar(i) && VarValue(i) == text) return true;
  return false;
}

// Connects the valuation to this evaluator's manager and session. The constructor calls it last,
// and valuestock keeps a pointer to the session, so the session must outlive the evaluator.
void TMarvoEVAL::BindStock() {
  valuestock.Data = wyv::StockDataOn(dbm_);
  valuestock.gf = &gf;
}
