// TWyvIViewObj: the per-call object behind every REST operation. The REST
// class creates one for a call, runs one operation on it and frees it. This
// unit holds what all operations share: the request document (request JSON
// to input XML), opening and closing the request context, the answer
// envelopes and the JSON helpers. The operations come in their own units.
// Thread rules: one object per call, on the request's worker thread; nothing
// here is shared between calls.
#pragma once

#include <pugixml.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/uGeneralFunctions.h"
#include "common/uJsonTree.h"
#include "data/uDBManager.h"
#include "data/uXDS.h"
#include "session/uWyvCommonObj.h"

class TVxProvider;
class TMarvoQuery;
class TMarvoEVAL;
namespace wyv {
struct TIViewFilterRequest;
}

class TWyvIViewObj {
 public:
  // Create: empty call values, MatchCase false, no font dataset, not a
  // published-API call; the day log is off.
  TWyvIViewObj();
  // Closes a context that an operation left open (never raises).
  ~TWyvIViewObj();
  TWyvIViewObj(const TWyvIViewObj&) = delete;
  TWyvIViewObj& operator=(const TWyvIViewObj&) = delete;

  // ---- the call ----
  // The request object of the call. JSONToInputXML removes the side-key
  // pairs from it, so callers hand in their own copy (SetRequest does).
  wyv::JsonPtr JsonObject;
  // The input XML document; the request context holds the same document.
  TXMLDocumentRef XMLDoc;
  TXMLDocumentRef accxml;  // the user's access document of the served view
  pugi::xml_node rnode;    // a node of the input document kept by an operation
  // The request context: made by OpenConnection, freed by CloseConnection.
  std::unique_ptr<TWyvCommonObj> WyvCommonObj;
  // Borrowed from the context between OpenConnection and CloseConnection.
  TDBManager* dbm = nullptr;
  TVxProvider* VxProvider = nullptr;
  pConnection connection = nullptr;
  // Caption and font rows of the view in a language other than English.
  std::unique_ptr<TXDS> fontCDS;
  std::string tfile;        // the request's trace value ("true" traces)
  std::string spath;        // script path for the context (operations clear it)
  std::string servicename;  // the operation's display name, e.g. "Get IView"
  std::string close_err;    // error of closing; replaces the answer when set
  std::string curlang;
  std::string SessionId;
  bool openConnect = false;
  bool isVorlixPublishedApi = false;
  bool MatchCase = false;
  std::string fromlist;
  std::string loadstruct, listviewcont, transcondition;
  // Folder where bare file names resolve ("vxapps.xml", "vxprops.xml",
  // "MobileLog", the service settings); empty: the library's own folder.
  std::string LibraryFolder;
  // The API log record of the call's request (from the REST call); the
  // request context that OpenConnection makes takes it over.
  wyv::TAPIRequestRecord ApiRecord;
  // The day log switch: off, and nothing in the service switches it on.
  bool DayLogEnabled = false;

  // A shallow copy of Request's top-level pairs becomes JsonObject, so the
  // caller's object stays as it was. Request must be an object.
  void SetRequest(const wyv::JsonPtr& Request);

  // The first check of every operation, before its key checks: a request
  // whose keys or string values (at any depth) hold a NUL character is
  // refused, since the lookups that bind it would see only the text before
  // the NUL and the log rows could not store it. Answers the failure
  // envelope "The request holds a NUL character", or "" for a clean request.
  std::string RefuseNulRequest(const wyv::JsonPtr& Request);
  // The same check on an operation's own road: raises EVlxError with that
  // message, which the operation answers in its failure envelope.
  static void RequireNoNul(const wyv::JsonPtr& Request);
  static bool HoldsNul(const wyv::JsonPtr& Value);

  // ---- request document and connection ----
  // Parses XML text into a new document; raises EVlxError with the parser's
  // message when the text is not well-formed, and "The request's XML is
  // nested too deeply" when its elements nest deeper than kMaxXmlDepth
  // (the request's JSON has the same limit): what reads a request's XML
  // later may walk it recursively.
  static TXMLDocumentRef LoadXMLText(std::string_view Text);
  static constexpr std::size_t kMaxXmlDepth = 256;
  // How deep Node's elements nest, Node counting 1 when it is an element
  // (a document counts 0); measured without recursion.
  static std::size_t XmlDepth(const pugi::xml_node& Node);
  // The input XML document of Request (see the unit's .cpp); removes the
  // side-key pairs from Request. Raises EVlxError when a side key's text is
  // not XML or the first pair does not hold an object. Needs no context.
  TXMLDocumentRef JSONToInputXML(const wyv::JsonPtr& Request);
  // Opens the request context for Project: context, input document, manager,
  // connection, trace file. The call values above must be set first. Raises
  // the context's and the manager's failures; the caller still calls
  // CloseConnection (the destructor does when it does not).
  void OpenConnection(const std::string& Project);
  // Set before OpenConnection by an operation that knows the reads its
  // request will make: called once the connection's own reads are queued,
  // to queue them too (TXDS::Prefetch), so that they go in the connect's
  // round trip. Only reads; none that depends on a check passing first.
  std::function<void()> RequestReads;
  // Closes the project, frees the context and sets close_err. Never raises.
  void CloseConnection() noexcept;
  // True when a stored view of that name exists ("list": a list view).
  // Database errors propagate.
  bool ViewExists(const std::string& Name, const std::string& Purpose);
  // The handles ViewExists and SetLanguageFont read with.
  std::unique_ptr<TXDS> ViewRowReader(const std::string& Name, const std::string& Purpose);
  std::unique_ptr<TXDS> LanguageReader(const std::string& Lang);
  // The user's access to the interactive view Name, then that the view
  // exists (case-blind): accxml := the access document. Raises "User does
  // not have access to this report..." when no role of the session grants
  // it (also when the view does not exist), then "The selected iview is not
  // available in vorlix application." for an unknown view, which only a
  // user with the role "default" reaches. Needs an open context with a
  // checked session or user.
  void CheckIViewAccess(const std::string& Name);
  // The liveness probe: "true", whatever s is, with no database.
  std::string POSTAvailable(std::string_view s) const;
  // Appends one line to the day log when it is enabled; never raises.
  void WriteDayLog(std::string_view Text) const;

  // ---- answer envelopes ----
  // The failure envelope {"error":{"status":"Failed","msg":Msg}} as text;
  // notes Msg and the answer on the context when there is one.
  std::string ErrorJSON(std::string_view Msg);
  // The key checks of the session operations, on JsonObject's pair Op:
  // SessionId := the trimmed "s"; Project := "vlxapp", Name := "name". The
  // missing-key envelope text naming Service for a blank "s" without
  // "username", a blank "vlxapp" or a blank "name", else "".
  std::string SessionKeysRefusal(const char* Op, std::string_view Service, std::string& Project,
                                 std::string& Name);
  // The common front of the session operations, in two halves so that an
  // operation can check keys of its own between them. The first takes the
  // request: its day-log line InputLine (already masked), the request
  // document, the NUL check and SessionKeysRefusal, whose answer it
  // returns. The second reads "trace" and opens the connection of Project.
  std::string TakeSessionRequest(const wyv::JsonPtr& Request, const std::string& InputLine, const char* Op,
                                 std::string_view Service, std::string& Project, std::string& Name);
  void ConnectSessionRequest(std::string_view Op, const std::string& Project);
  // The missing-key envelope {"error":Text} as text.
  static std::string MissingKeyJSON(std::string_view Text);
  // The session-refused envelope of a session check's answer
  // {"error":"MSG"}: {"error":{"status":"Failed","msg":"MSG"}}; a check text
  // that is not of that form becomes the message itself. Notes it on the
  // context like ErrorJSON.
  std::string SessionRefusedJSON(std::string_view CheckText);
  // True when a session check's answer refuses the call.
  static bool IsRefusal(std::string_view CheckText);
  // The value of a root attribute that must be present (empty passes);
  // raises EVlxError Msg when it is absent.
  static std::string RequiredAttr(const pugi::xml_node& Root, const char* Attr, const char* Msg);
  // The status envelope {"status":"success"|"failed","result":...}: with Kind
  // "jsonobject" (any case) the flattened Text parsed as JSON (a text that is
  // no JSON object stays a string), otherwise the flattened Text as a string.
  wyv::JsonPtr StatusResultJSON(bool Failed, std::string_view Text, std::string_view Kind);
  // The answer object of an envelope text made above.
  static wyv::JsonPtr AnswerObject(std::string_view Text);

  // ---- JSON helpers ----
  // S with every Old replaced by New, left to right, case-sensitive; the
  // inserted text is not searched again.
  static std::string ReplaceAll(std::string_view S, std::string_view Old, std::string_view New);
  // The text of Key inside the object of the first pair named Op (exact
  // names): an array reads "*", an object or anything missing "", a number
  // its literal, a boolean "true"/"false", null "null". Each further key
  // that is not empty goes one object deeper: Key2 inside the object of
  // Key, and so on (anything but an object on the way reads ""). Never
  // raises.
  static std::string GetJSONValue(const wyv::JsonPtr& Request, std::string_view Op,
                                  std::string_view Key, std::string_view Key2 = {},
                                  std::string_view Key3 = {}, std::string_view Key4 = {});
  // The same for the value of the pair Op itself.
  static std::string GetJSONValue(const wyv::JsonPtr& Request, std::string_view Op);
  // Every CR LF, CR and LF removed.
  static std::string ReplaceLineBreaks(std::string_view S);
  // CR LF, then LF, then CR each become one blank.
  static std::string FlattenNewLines(std::string_view S);
  // The text of a copy of Obj whose pair OldKey is named NewKey, in place;
  // Obj is unchanged.
  static std::string RenameJSONKey(const wyv::JsonPtr& Obj, std::string_view OldKey,
                                   std::string_view NewKey);
  // The published-API token check: Token equals MD5(Seed + K + Seed) in hex,
  // any letter case, compared in constant time. K is the service setting
  // "publishedapiconstant"; without it every token fails.
  bool ValidateToken(std::string_view Token, std::string_view Seed) const;
  // The font settings of language Lang into the session context (table
  // "vxlangsource"); needs an open context. Database errors propagate.
  void SetLanguageFont(const std::string& Lang);
  // The rows of an open dataset, one object per row; "*" for an empty or
  // null value, dates in the session's format, column "vxrnum" left out.
  wyv::JsonPtr DataSetToJSONArray(TXDS& Data);
  // The rows of an open dataset as "row" elements under Parent.
  void DataSetToXML(TXDS& Data, pugi::xml_node Parent);
  // {"root": {one string pair per attribute of the document's root}}.
  static wyv::JsonPtr AttributesToJSON(const pugi::xml_document& Doc);

  // ---- the parameter operations (each answers, never raises) ----
  // The parameter form of a view: its root attributes, each parameter with
  // its properties, starting value, value-list rows and dependents.
  wyv::JsonPtr GetParams(const wyv::JsonPtr& S);
  // The dependents named in "depparams" recomputed from the form's values,
  // with the other values echoed.
  wyv::JsonPtr GetDependParamsValues(const wyv::JsonPtr& S);
  // The published-API form of GetParams, in the status envelope.
  wyv::JsonPtr GetReportParams(const wyv::JsonPtr& S);
  // The choices of one parameter, filtered by a search text and paged: XML
  // text in, XML text out; failures answer "<error>...</error>".
  std::string GetParamChoices(std::string_view s);
  // The view result document "sname".xml of the working folder written to
  // a spreadsheet file there: XML text in, the file's full path out;
  // failures answer "<error>" and the message. No HTTP route reaches it.
  std::string SaveAsExcel(std::string_view S);
  // Runs the list view Name with the input document's parameters, filter
  // and sort and writes its result document, completed with the view's
  // task menu, to FilePath. Raises on failure.
  void BuildListViewXML(const std::string& FilePath, const std::string& Name);
  // The file of a view's result document in the working folder Folder: the
  // view's name encoded as one file name (wyv::SafePathComponent) + ".xml".
  // With SpreadsheetName, Name is SaveAsExcel's "sname" and loses a
  // spreadsheet extension (".xls", ".xlsx", any case) first; other dots stay.
  // Raises EVlxError for a name that is empty, "." or "..".
  static std::filesystem::path ResultDocumentFile(const std::string& Folder, std::string_view Name,
                                                  bool SpreadsheetName);

  // A value list cut at its outer "order by": the statement before it, and
  // the order clause with its table qualifiers dropped ("" when none).
  static std::pair<std::string, std::string> SplitOrderTail(std::string_view Sql);
  // GetParamChoices' filtered statement: the value list as the derived table
  // "vlxiview", its first column Column matched case-blind against the
  // bound :vlx_searchval1, the value list's order clause behind the filter.
  static std::string FilteredChoicesSql(std::string_view Sql, std::string_view Column);

  // ---- the view operations (each answers, never raises) ----
  // One interactive view's rows as the engine's JSON answer, for a session
  // ("s") or a password login; unpaged runs also renew the session folder's
  // cache copy "<name>.xml".
  wyv::JsonPtr GetIView(const wyv::JsonPtr& S);
  // One page of a list view (or, with "custviewname", of the user's
  // customized view of it) as the engine's JSON answer, for a session ("s")
  // or a password login.
  wyv::JsonPtr GetLView(const wyv::JsonPtr& S);

  // ---- customized views (library calls: no route publishes them) ----
  // The input is the text of an XML document whose root carries "vlxapp",
  // "name" (the structure) and "sessionid", with a child "customizeview"
  // naming the user's customized view; failures answer "<error>" and the
  // message (no closing tag), a refused session the validator's text.
  // Builds the customized view, stores it when "save" is "true", runs it and
  // answers the engine's result document as XML text. A new name ("new" is
  // "t") the user already has for the structure is refused.
  std::string SaveCustomizeView(const std::string& S);
  // Removes the user's customized view (both stored documents); "done", also
  // when nothing was stored.
  std::string DeleteCustomizeView(const std::string& S);
  // The stored conditions document of the user's customized view as XML text.
  std::string GetCustomizeViews(const std::string& S);
  // True when Table holds a row of the session user for the structure
  // StructName whose Column is Value; all three compared case-blind, values
  // bound. Table and Column are names the calling code gives.
  bool NameExists(const std::string& Table, const std::string& Column, const std::string& Value,
                  const std::string& StructName);
  // The published-API form: token, seed and user key; the view's rows (and
  // with "metadata" its column descriptions and "reporthf") in the status
  // envelope.
  wyv::JsonPtr GetReport(const wyv::JsonPtr& S);

  // Creates the selection table Name of a multi-select parameter and fills
  // it with the "~" pieces of Values (up to the first empty piece, each value
  // once), bound as values of the type letter Type; the name is added to the
  // session's selectTable list and to SelTables, which DropSelTables empties.
  // ---- view decoration ----
  // Removes from Comps every component the access document marks "a"="h"
  // (the children of its root's first child).
  static void ApplyCompAccess(const pugi::xml_document* Access, pugi::xml_node Comps);
  // Text with its ":name" placeholders replaced by Value(name), in one
  // left-to-right pass (see the unit).
  static std::string SubstituteCaption(std::string_view Text,
                                       const std::function<std::string(const std::string&)>& Value);
  // The parameter values in the captions of Q's "txt" components.
  void SubstituteCaptions(TMarvoQuery& Q);
  // The view's header and footer lines as "header"/"footer" under Node.
  void AddReportHeaderFooter(pugi::xml_node Node, TMarvoQuery& Q);
  // The view's task menu as children of its "tasks" component (the comps
  // child whose "task" is "tasks"), enabled tasks only; Comps is returned.
  pugi::xml_node AddRuntimeTasks(pugi::xml_node Comps, pugi::xml_node Actions, const pugi::xml_document& Def);
  // One page of a cached result document (components, head row, rows): the
  // components and head row, then the rows of page PageNo (from 1) of
  // PageSize rows; "reccount" the rows placed, "totalrows" from
  // "tmptotalrows" on page 1. No operation calls it: GetIView always runs.
  TXMLDocumentRef LoadCachedRows(const pugi::xml_document& Cached, int PageNo, int PageSize);
  // The captions and hints of the session language on Node's components.
  void AddCompProps(pugi::xml_node Node);

  // ---- list views ----
  // The user's access to the list view of the structure Name: a user with
  // the role "default" is not restricted; otherwise the structure must be
  // granted to one of the session's roles (else EVlxError "User does not
  // have access to this structure..."), and accxml := the access document of
  // the list view, "<root></root>" when none is stored. Needs an open
  // context with a checked session or user.
  void CheckLViewAccess(const std::string& Name);
  // The report SQL of Q's loaded list view rewritten for one filter column
  // and the sort (see wyv::BuildListViewFilter), written back into every
  // report SQL element of the definition; the filter's values registered,
  // as request values, in Q's parent evaluator (when set) and in its own.
  // Runs AddListViewCont first, with loadstruct as the view's structure.
  // Raises the builder's failures.
  void ApplyListViewFilter(TMarvoQuery& Q, const wyv::TIViewFilterRequest& R);
  // The form's view filter: when the structure loadstruct has a field
  // "viewfilter" with an expression, its value is registered as "viewfilter"
  // (type "c") in Q's parent evaluator (Q's own one becomes the parent when
  // there is none) and in Q's own; when the expression read no value of the
  // request, it is also Q's StoredViewFilter, which fills "{viewfilter}" as
  // written. Answers the rebuilt list SQL, which is always empty: the stored
  // SQL stays.
  std::string AddListViewCont(const std::string& SearchField, TMarvoQuery& Q);
  // The request's "params" bound for a list view: each one the view declares
  // (any letter case) as a request value of the declared type ("c" when it
  // declares none); a hidden one computed from its expression and its
  // statement instead of the sent value. Undeclared names are passed over;
  // a declared one is bound whatever its name (one named like a secret is
  // traced masked).
  void BindListViewParams(TMarvoQuery& Q);
  // A list-view engine on the request: its writers (JSON when the flag is
  // set before), manager, purpose "list", cell look-ups, the user's name.
  void SetUpListEngine(TMarvoQuery& Q);

  // The selection table's DDL for a connection kind ("ms sql", "mysql",
  // "mariadb", "postgre", others such as Oracle) and a type code.
  static std::string SelectionTableDDL(std::string_view DbType, const std::string& Name,
                                       std::string_view Type);
  void CreateMultiSelectTable(const std::string& Name, const std::string& Values,
                              const std::string& Type);
  // Drops every table of SelTables, each in its own transaction; failures
  // are traced. Tables the connection was lost under are dropped on a fresh
  // connection, and what that cannot drop is kept for the next call on the
  // same database (DropLeftSelTables). Never raises.
  void DropSelTables() noexcept;
  // Drops the selection tables earlier calls left on this call's database;
  // run once the project is connected. Never raises.
  void DropLeftSelTables() noexcept;
  // Drops Names one by one; answers those the connection was lost under.
  std::vector<std::string> DropEachSelTable(const std::vector<std::string>& Names);
  // The database of this call's connection (kind, server, login, search path).
  std::string SelTablesDatabase() const;
  std::vector<std::string> SelTables;

  // The published-API front shared by GetReportParams and GetReport: checks
  // "token", "seed", "userauthkey", "project" and "name" of the operation
  // object Op (the messages name Op), opens the project, gives the call a
  // new session id and resolves the user key. Raises the refusal's message;
  // on return the context is open and the user loaded.
  void PublishedApiFront(const std::string& Op);

 private:
  // The frame of the customized-view operations: the required root
  // attributes, the connection, the session check, the failure and closing
  // roads; Steps answers the operation's own answer.
  struct TCustomViewOp;
  std::string RunCustomViewOp(const TCustomViewOp& Op, const std::string& S,
                              const std::function<std::string(pugi::xml_node Root)>& Steps);
  // The run shared by the view operations on a configured engine: paging
  // (Paged), component access, the declared parameters of the request bound
  // (multi-select values into selection tables), the parent evaluator
  // (Parent, owned by the caller), filter and sort, the run itself.
  void RunView(TMarvoQuery& Q, std::unique_ptr<TMarvoEVAL>& Parent, bool Paged);
  // The report SQL of Q rewritten for the request's filter and sort, its
  // bound values registered in both evaluators of Q.
  void ApplyIViewFilter(TMarvoQuery& Q, const wyv::TIViewFilterRequest& R);
  // The context's session object, or nullptr before OpenConnection.
  TGeneralFunctions* gf() const;
  // One trace line of the call (nothing before the context exists).
  void Trace(std::string_view Line) const;
  // True when a trace listens to the call (its trace file, or the lines
  // kept for its error log): a long trace line is built only then.
  bool Tracing() const;
  // The settings' largest answer (the default before the context is open).
  std::size_t MaxAnswerBytes() const;
  // The answer's text, serialized once. Raises EVlxError with the engine's
  // refusal (TMarvoQuery::AnswerTooLargeMessage) when it would be larger
  // than MaxAnswerBytes, checked before and after it is written.
  std::string AnswerText(const wyv::JsonPtr& Answer) const;
  // Records what the log rows keep of an answer (LoggedAnswerHead):
  // restApiResponse of Logged and, with "savereponce" "true", reponcestring
  // of Kept.
  void NoteAnswer(std::string_view Logged, std::string_view Kept);
  // The failure road shared by the operations: serviceresult and the
  // trace line (Prefix + Traced), then the project connection rolled back.
  void NoteFailure(std::string_view Msg, std::string_view Traced, std::string_view Prefix = "Error message - ");
  // The closing trace lines of an operation (only once a connection was made).
  void TraceCompleted(std::string_view Operation);
  // {"result": result} as the operation's answer and its text, kept as the
  // request document and traced masked.
  void SetResultAnswer(const wyv::JsonPtr& result, wyv::JsonPtr& answerObj, std::string& answer);
  std::string LibraryFolderOrDefault() const;
  static std::vector<const std::string*> RowColumns(TXDS& Data);
};
