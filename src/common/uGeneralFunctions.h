// TGeneralFunctions: the session context of one request. The database manager
// creates and owns one (its field gf); every object of the request reaches it
// there. It holds the session's identity, dialect words, paths, paging state,
// flags and format settings, the trace sink DoDebug, and the text, number,
// date, identifier, SQL, XML and condition helpers.
// Thread rules: one object per request, used on that request's thread only;
// never shared. Helpers marked static read no field and may run anywhere.
#pragma once

#include <pugixml.hpp>

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/uDateTime.h"
#include "common/uDoDebug.h"
#include "common/uGeneralFunctionsTypes.h"
#include "common/uStringList.h"
#include "common/uVlxConvert.h"
#include "common/uVlxError.h"

// A shared XML document (definitions, settings); released with its last holder.
using TXMLDocumentRef = std::shared_ptr<pugi::xml_document>;

class TGeneralFunctions {
 public:
  // Sets the defaults (see the field comments); creates DoDebug.
  TGeneralFunctions();
  ~TGeneralFunctions();
  TGeneralFunctions(const TGeneralFunctions&) = delete;
  TGeneralFunctions& operator=(const TGeneralFunctions&) = delete;

  // ---------------------------------------------------------------- identity
  std::string Applanguage;
  std::string schemaname;
  std::string UserType;
  std::string companyname;
  std::string username;
  std::string usergroup;
  std::string userroles;    // comma-separated roles
  std::string inuserroles;  // the roles quoted, for SQL in-lists
  std::string team, usercategory, userdepartment;
  int usercategoryid = 0, userid = 0;
  std::string usergroupno, pageaccess, proj_usergroup_cond;
  std::string AppTitle;
  std::string dbase;  // "oracle", "ms sql", "mysql", "mariadb", "postgre", "access"
  std::string connectionname, projectname;
  std::string SessionId;
  std::string AppName;
  std::string RecordLockedBy;
  std::string ClientIP;
  int UserLevel = 0, LoginLevel = 0;
  std::string LoginSysIP, lastlogintime, WinUserName, d_sessionid, currlang;
  std::string actionName;
  std::string ServiceName;
  std::string sMapUserName, sMapPassword;
  bool validatedtopsession = false;

  // ------------------------------------------------------------------- paths
  std::string marvopath, dbrep, crrep, VorlixPath;
  std::string StartPath;  // the session's working folder
  std::string PktFolder;
  std::string exepath;    // the library's folder; bare file names resolve against it
  std::string FrPrintPath;

  // ----------------------------------------------------------- dialect words
  std::string SQLLower;
  std::string DbDateString;  // date-literal template with ":value"
  std::string forupdate;
  std::string dbmflag;
  std::string SqlNull;
  std::string nullcds;
  std::string remotedbType;
  std::string dbdateformat;
  std::string datemode = "8909mode";
  std::string currencytable;
  std::string MsSql_Unicode_Char;
  bool lowercase_tablenames = false;
  std::string postgre_search_path;

  // ------------------------------------------------ settings from properties
  std::string ReadOnly_FontColor, ReadOnly_BgColor;
  bool Millions = false;  // true: groups of three; false: 3 then groups of two
  bool PostAutoGen = false;  // settings "postauto": transaction storage posts automatic numbers
  std::string _MainCurr, _SubCurr, _Millions;
  int _CurrDecimal = 0;
  std::string currencyname;
  double BaseCurrencyId = 0;
  TDateTime finyrst, finyred, afinyrst, afinyred;
  pugi::xml_node GlobalProps;
  pugi::xml_node LocalProps;  // root of VxProps
  pugi::xml_node mailprops;
  TXMLDocumentRef AppXML;
  TXMLDocumentRef VxProps;
  std::string MailHost, MailPort, MailUserId, MailPassword, MailFrom;
  double OraErrFrom = 0, OraErrTo = 0;
  bool VxConstraintExist = false;
  bool ShowChangePwd = false;
  int pwdmaxlogintry = 0, pwdexpdays = 0, pwdalterdays = 0, pwdminchars = 0, pwdprevnos = 0,
      pwdexpdayswithin = 0;
  bool pwdalphanum = false;
  bool pwd_AES = false;
  std::string CurrencySeparator;
  int timezone_diff = 0;
  bool Vlx_LockOnRead = false;
  TPickListMode PickListMode = plmAnywhere;
  TPickListMode FormLevelPickListMode = plmAnywhere;
  TPickListMode CompLevelPickListMode = plmAnywhere;
  int vxdecimal = -1;
  bool AutoselectCompatibility = false;
  int defaultdbtimeout = 30;

  // ------------------------------------------------------ paging and views
  int pagination_pageno = 0, pagination_pagesize = 0, pagination_totalrows = 0;
  std::string selectTable, listvieworderby;
  bool IViewSQLPagination = false;
  bool DisplayTotRows = true;
  bool GetTotalRowsForWeb = false;
  bool PerfIview = false;
  bool FastDataFlag = false;
  bool multilingual = false;
  bool UsedQuotedStr = false;

  // -------------------------------------------------------- flags of the run
  bool IsService = false;
  bool MobileWSFlag = false;
  bool ConnectRestDll = false;
  bool RemoteLogin = false, KioskLogin = false;
  bool ReConnectDB = true;
  bool ServiceReconnected = false;
  bool RaiseErrOnDBReconnect = false;
  bool Db_Conn_Lost = false;
  bool trace_servicesql = false;
  std::string sql_query;
  int dbtimetaken = 0, sqltimetaken = 0, dbconnectiontime = 0;
  bool NewTrans = false, CopyTrans = false, vlxdataexchange = false, FromAdr = false;
  bool SysCrossDate = false;
  bool GenMapTrans = false, ForRepostGenMaps = false, breakonerror = false;
  int TransCheckCount = 0;
  bool bVxTuvReadOnlyTrans = false;
  std::string sVxTuvStatus;
  bool ConfigTblFound = false, SaveAllImagesInDB = false, bImageFromDB = false;
  bool NewGen = false;
  bool TraceAppLoad = false, AppTerminate = false, FillAllFields = false, RunMode = false,
       MutexFlag = false, updatepid = false;

  // ------------------------------------------------- counters and numbering
  int nownum = 0;
  std::string lastnowstring;
  int SiteNo = 0;
  int SesCount = 0;  // connection number of the session; 0 when none was taken
  int remoteConnectNo = 0;
  double GlobalSerialNo = 0;
  double LastConnectNo = 0;
  int AutoMemNo = 0;
  // Automatic numbers of the transaction being saved; entries keep their
  // address while they stay in the list.
  std::list<TAutoGenRec> AutoGenData;
  int MaxSiteNo = 999;
  int MaxRecid = 0;
  int LenMaxSiteNo = 0;
  double MaxConnectNo = 9999;
  double MaxLastNo = 999999999;

  // ------------------------------------------------------ locale and formats
  bool biDirectional = false;
  // The session's own date and number formats (the format-settings record).
  TFormatSettings ShortDateFormat;
  std::string LocDecimalSeparator = ".";
  std::string LocThousandSeparator = ",";
  std::string DummyDate;  // "01/01/1900" with the session's date separator

  // --------------------------------------------------- variables and lists
  // Application variables (names without case); unassigned until the request
  // context loads them.
  std::optional<TStringList> AppVars;
  std::optional<TStringList> UserVars;
  std::string AppVarTypes;
  std::string AppVarComments;
  TDateTime AppVarsLoadDateTime;
  std::string VxMemVars;
  std::optional<TStringList> GlobalVarsInSqlParams;
  TStringList SQLValuePair;
  std::optional<TStringList> srlKeyWords;
  TStringList Registered, BtnActions;
  std::string defstrtrns = "vxrol,vxusr,vxroles,vxusers,PageIvvxusers";

  // ------------------------------------------------------- trace and errors
  TDoDebug DoDebug;
  std::string Vlx_logstr;
  std::string ErrorInActionExecution;
  std::string execActName;
  bool chkdebug = false, Vlx_Vorlixlog = false;

  // ------------------------------------------------------------------ Redis
  std::string WebRedisPwd, WebRedisHost;
  pugi::xml_node RedisConnXML;

  // ------------------------------------------------- nodes of the request
  TXMLDocumentRef WebAppConXML;
  pugi::xml_node VxRuleNode, VxValErrMsgs;

  // --------------------------------------------------------- remote services
  std::string URL, wsdl, vlxservice, vlxport, structURL, dataURL, structGetFrom;
  std::string structSetTo;
  std::string vxcloudid, vxurl, DomainName;
  bool vxpublish = false, PublishVxprops = false;

  // --------------------------------------------------------------- versions
  std::string fileverno, appverno, exeverno, verno;

  // ------------------------------------------------------ desktop appearance
  int Zoomvalue = 0, menu_pnl_width = 0, AppFontSize = 0, totalmsg = 0, readmsg = 0;
  std::string AppFontCharSet, AppFontName, HeadColor, GridHeadColor, HeadFont, GridHeadFont,
      ContainerColor, GridOddRowColor, GridEvenRowColor, defbackcolor, Skinname, Background,
      ForeColor, GridHead, Fonttype, Bordercolor, Toolbarcolor, TBStartcolor, TBEndColor,
      PaginationPanelColor, ButCaps, GridColorfromGUI, GFontProps;
  bool DFont = false, Vxhelp = false, IcompChanged = false, TcompChanged = false;
  bool AcsBuild = false, AcsManage = false, AcsTools = false, AcsWorkFlow = false,
       AcsSend = false, AcsImportStruct = false, AcsLanguage = false, AcsExportStruct = false,
       AcsVorlixManager = true, AcsAppParams = false, AcsAppManager = false;
  int Vlx_Timeout = 0;

  // ======================================================== the object itself

  // Derives MaxRecid, LenMaxSiteNo, MaxConnectNo and MaxLastNo from MaxSiteNo.
  void SetConnectVariables();
  // Desktop only: takes the separators from CurrencySeparator into the
  // session's settings (never process-wide).
  void VlxGetLocaleInfo();
  // Text of the child of LocalProps named RegistryString (lower-cased, as
  // SetRegistry stores it); empty when there is none or LocalProps is unset.
  std::string GetRegistry(std::string_view RegistryString) const;
  // Stores KeyValue under LocalProps (name lower-cased) and saves VxProps to
  // StartPath + "vxprops.xml"; raises EInOutError when saving fails and
  // EVlxError when LocalProps is unset.
  void SetRegistry(std::string_view RegistryString, std::string_view KeyValue);
  // Text of the child of GlobalProps named propname; empty when none.
  std::string GetGlobalProperty(std::string_view propname) const;
  // Empties AutoGenData; entries of RType "mod" stay unless DelModRec.
  void ClearAutoGenData(bool DelModRec);
  // The error line of a failed step: traces "Error in <operation> : <message>"
  // and logs Vlx_logstr + "\<unit>\<operation> - <message>" through
  // DoDebug.Log. Never raises (a failing log file is dropped). The caller
  // masks secrets in message first (wyv::MaskSecrets).
  void LogError(std::string_view unit, std::string_view operation, std::string_view message);
  // Sets the session's date separator and short date format (the request
  // context's "/" and "dd/mm/yyyy") and rebuilds DummyDate with them.
  void SetDateFormat(char DateSeparator, std::string_view ShortDateFormatText);
  // name made absolute against exepath (the library's folder) when it is a
  // bare or relative name and exepath is set.
  std::string LibraryPath(std::string_view name) const;

  // ============================================================ text helpers
  // Field StrPos (from 1) of SrcString split at commas / Separator; empty when
  // it does not exist. Positions count fields, so any UTF-8 text is safe.
  static std::string GetNthString(std::string_view SrcString, int StrPos);
  static std::string GetNthString(std::string_view SrcString, int StrPos, char Separator);
  static std::string GetNthString(std::string_view SrcString, int StrPos,
                                  std::string_view Separator);
  // S padded with c (one character) to MaxLength characters (code points);
  // never cut. Pads and repeats raise EVlxError beyond 64 MiB of text.
  static std::string Pad(std::string_view S, int MaxLength, char c);
  static std::string Pad(std::string_view S, int MaxLength, std::string_view c);
  static std::string LeftPad(std::string_view S, int MaxLength, char c);
  static std::string LeftPad(std::string_view S, int MaxLength, std::string_view c);
  static std::string AddString(std::string_view str, int RepeatTime);
  static std::string RepeatString(std::string_view s, int n);
  // Every occurrence replaced, left to right; inserted text is not searched.
  static std::string FindAndReplace(std::string_view S, std::string_view FindWhat,
                                    std::string_view ReplaceWith);
  // Replaces findstr until it no longer occurs; stops when replstr itself
  // contains findstr (the search then goes on behind the inserted text).
  static std::string ReplaceStr(std::string_view s, std::string_view findstr,
                                std::string_view replstr);
  static std::string RemoveSpecificChar(char ch, std::string_view S);
  static std::string RemoveAmpherSand(std::string_view PString);
  static std::string RemoveSlash(std::string_view PString);
  static std::string RemoveSpace(std::string_view PString);
  static std::string RemoveExtraSpaces(std::string_view PString);
  static std::string TrimToSingleSpace(std::string_view s);
  static int GetSeperatorCount(std::string_view SrcStr, char Seperator);
  static int CountNumberOfComma(std::string_view FieldValue);
  // Character position (from 1) of the last Seperator; 0 when none.
  static int PosOfLastSeperator(std::string_view Str, std::string_view Seperator);
  static int SubStringOccurences(std::string_view subString, std::string_view sourceString,
                                 bool caseSensitive);
  static std::string GetValueFromStringList(std::string_view InputStr, std::string_view ValSide);
  // The items between one-character delimiters; the caller owns the list.
  static TStringList SplitString(std::string_view S, std::string_view Delimiter);
  static std::string getValueBetweenCurlyBraces(std::string_view dccaptionStr);
  // Input without its "{dynamicfilter...}" blocks; an unclosed block is
  // removed to the end of the text.
  static std::string RemoveDynamicFilterCBraces(std::string_view Input);
  // Escapes text for XML attributes and element text: & ' " < > and drops
  // characters XML cannot carry, so the result is always well-formed.
  static std::string FormatXmlString(std::string_view str);
  static std::string ReplaceSpecialChars(std::string_view sVal);

  // ============================================== names, keywords and codes
  // Name tests without case: the 22 system variables, the reserved words
  // (cached in srlKeyWords), the 13 built-in field names.
  static bool IsSysVar(std::string_view S);
  // True when AppVars holds S (without case), or when AppVars is unassigned.
  bool IsAppVar(std::string_view S) const;
  bool IsKeyword(std::string_view fname);
  static bool IsDefaultFldName(std::string_view S);
  // True when s, trimmed, holds only letters, digits and "_" (the second
  // form: only characters of schar, s lower-cased); true for empty text.
  static bool IsAlphaNumeric(std::string_view s);
  static bool IsAlphaNumeric(std::string_view s, std::string_view schar);
  // Only lower letters, digits and "_", with at least one letter and one digit.
  static bool AlphaNumericCheck(std::string_view s);
  // Empty when nm is a valid name, else the reason (the second form also
  // limits the length to `allowed` characters).
  static std::string isValidName(std::string_view nm);
  static std::string isValidName(std::string_view nm, int allowed);
  static bool IsValidEmailid(std::string_view Mailid);
  // "Character", "Numeric", "Date", "Text", "Image", "Unknown" or "" / the
  // one-letter type of a dataset field type.
  static std::string GetDataType(TFieldType fldDataType);
  static std::string GetFieldType(TFieldType fldDataType);
  // Workflow status word of a code ("" for unknown) and code of a word (-2).
  static std::string GetWFString(int stint);
  static int GetWFInt(std::string_view stat);
  // Pick-list letters "s", "c", "e", their modes and captions.
  static std::string GetPickListModeValue(TPickListMode plMode);
  static TPickListMode GetPickListMode(std::string_view smode);
  static std::string GetPickListModeItem(std::string_view smode);
  // The like-pattern of SrchVal for the mode; plmNone takes the form-level
  // mode, then the application-level one.
  std::string GetSearchValue(TPickListMode plmode, std::string_view SrchVal) const;

  // ======================================================= numbers and values
  // Half up to d decimals on the number's decimal text; negative numbers go
  // to RoundEx (RealRound) or are cut towards zero (PRound).
  double RealRound(double num, int d) const;
  double PRound(double num, int d) const;
  // Ties to the even neighbour; APlaces < 0 rounds to tens, hundreds ...
  static double RoundEx(double AInput, int APlaces);
  // LocThousandSeparator written into a number text: groups of three with
  // Millions, else three then twos (12,34,56,789.50). Remove* take them out.
  std::string InsertCommas(std::string_view Value) const;
  std::string InsertSeparator(std::string_view S) const;
  std::string RemoveCommas(std::string_view S) const;
  std::string RemoveSeparator(std::string_view S) const;
  // value cut (not rounded) or filled with zeros to Declen decimals.
  std::string FormatValue(std::string_view value, int Declen) const;
  // A mask for wyv::FormatFloat of Width characters ("######0.00").
  std::string MakeFormatString(int Width, int Decimals) const;
  // 0 for blank text; raise EConvertError for text that is not a number.
  int strtointz(std::string_view s) const;
  double strtofloatz(std::string_view s) const;
  // "T" when Value counts as empty for DataType, else "F".
  std::string IsEmptyValue(std::string_view Value, std::string_view DataType) const;
  // Only the digits 0-9 (true for empty text).
  static bool Isnumeral(std::string_view s);
  // "t"/"f", and true only for "t" (without case).
  static std::string Bool2Str(bool f);
  static bool Str2Bool(std::string_view s);
  // "10.2.3.45" as 10020345 (four parts of two digits); raises EConvertError.
  static double GetNumericVerNo(std::string_view verno);
  // Total less 5, 4, 3, 2 or 1 by its first divisor in that order; never below 0.
  static int ConvertCRCNo(int Total);
  // Moves Q (a buffered dataset: First, Eof, Next, FieldByName) from its
  // first row to the first row whose column FName read as a number equals
  // FValue; true when found. Without a match Q is left past its last row
  // and the answer is false. A column Q lacks raises its field-not-found
  // error, a value that is no number EConvertError.
  template <class ClientDataSet>
  static bool QueryLocate(ClientDataSet& Q, std::string_view FName, double FValue) {
    for (Q.First(); !Q.Eof(); Q.Next())
      if (Q.FieldByName(FName).AsFloat() == FValue) return true;
    return false;
  }
  // Writes the placement of a control as percentages of its parent into the
  // attribute "ptlhw" of n: tlhwstr holds top, left, height and width in
  // pixels; top and height are taken of parentHeight, left and width of
  // parentWidth, each rounded to four decimals and written as the general
  // float text with "." ("5,5,15,10", "33.3333,..."). A part that is not an
  // integer raises EConvertError; a parent of zero height or width raises
  // EVlxError.
  static void StoreInPercentage(pugi::xml_node n, std::string_view tlhwstr, int parentHeight, int parentWidth);
  // Number and date texts under the session's settings (one place for all).
  std::string FloatToStr(double v) const;
  double StrToFloat(std::string_view s) const;

  // ========================================================= dates and times
  // Unquoted date-time text in the dialect's order.
  std::string ConvertToDBDateTime(std::string_view dbtype, TDateTime Dt) const;
  // Complete SQL date expression or quoted literal of the dialect.
  std::string ConvertDateTime(std::string_view dbtype, TDateTime Dt) const;
  // A date text in the dialect's order rewritten in the session's short date
  // format; empty for an unknown dialect; raises EConvertError.
  std::string ToShortDateFormat(std::string_view dbtype, std::string_view MyDate) const;
  // The date-time of s; DummyDate's value for blank text; raises EConvertError.
  TDateTime strtodtz(std::string_view s) const;
  // Local time to UTC and back with the zone's current offset.
  static TDateTime LocaleToGMT(TDateTime Value);
  static TDateTime GMTToLocale(TDateTime Value);
  // Completes a partly typed day/month/year date with today's parts; raises
  // EConvertError when the completed parts form no date.
  TDateTime GetAutoFilledDate(std::string_view ADate);
  // The same against a given today (the clock's date in the form above).
  TDateTime GetAutoFilledDate(std::string_view ADate, TDateTime today);
  // The platform's date-time text of a value under the session's settings.
  std::string DateTimeToStr(TDateTime dt) const;

  // ============================================ serial numbers and stamps
  // Session serial: GlobalSerialNo raised by one, written after SesCount
  // ("012" + "00002"); the number forms read it as a number. One counter.
  std::string GetNumber();
  double GenerateNumber();
  double Gen_id(std::string_view TableName, int Incr);
  // Identifier unique across sessions and sites: local second stamp, a
  // 4-digit counter within the second, the session part (SesCount, or when
  // no connection number was taken a process-wide ticket drawn each second)
  // in 4 digits, SiteNo in LenMaxSiteNo digits.
  std::string NowString();
  std::string NowStringWithPriority(std::string_view sPriority);
  // The same for a given local time (the clock's value in the forms above).
  std::string NowString(TDateTime now);
  // Local time as yyyymmddhhnnsszzz, and such a stamp as readable text
  // (raises EConvertError when a part is not a number).
  static std::string GetDateTimeStampString();
  std::string ConvertTimestampToDateTime(std::string_view timestamp) const;

  // ==================================================== SQL text helpers
  // The statement with line breaks as blanks and the word after each
  // Sub_Str (" from ", " into " ...) lower-cased, sub-queries left alone.
  static std::string CallChangeTableNametoLowercase(std::string_view ORG_SQL,
                                                    std::string_view Sub_Str);
  // "LCase(Trim(" for "access", else "Lower(Trim(".
  static std::string SQLTrimLower(std::string_view dbtype);
  // 'a','b' from a delimited list (default ","), up to its first empty item.
  static std::string GetQuotedStr(std::string_view DelimitedStr, std::string_view Delimiter);
  // Record the application variables named by a statement's parameters or
  // used in an expression into GlobalVarsInSqlParams (nothing while
  // MobileWSFlag is set); the third writes them as {"n":..,"v":..} objects.
  void GetUsedGlobalVarsInSqlParams(const std::vector<std::string>& ParamNames);
  void GetUsedGlobalVarsInExpr(std::string_view fld_expr);
  std::string GlobalVarsInExprAndSqls() const;

  // =============================================================== XML nodes
  // First direct child named name (without case); an empty node when none.
  static pugi::xml_node FindNode(pugi::xml_node n, std::string_view name);
  // First direct child named exactly Name with attribute Attr = Value / with
  // text Value; an empty node when none.
  static pugi::xml_node SeekNode(pugi::xml_node N, std::string_view Name, std::string_view Attr,
                                 std::string_view Value);
  static pugi::xml_node SeekNode(pugi::xml_node N, std::string_view Name, std::string_view Value);
  // The child element name (created last when missing) with its text set.
  static pugi::xml_node writenode(pugi::xml_node pnode, std::string_view name,
                                  std::string_view value);
  // Value of key in a name=value file (bare names against exepath); empty
  // when the file or the key is missing.
  std::string ReadListFile(std::string_view filename, std::string_view key) const;

  // ================================================= condition builders
  // A condition in words (op: "less than", "between", "isempty",
  // "containing" ...) as an expression yielding {T} or {F} / as the bare
  // condition; "" for an unknown operator. Values starting with ":" are names.
  static std::string ConvertToExpr(std::string_view fldname, std::string_view dtype,
                                   std::string_view op, std::string_view fldvalue,
                                   std::string_view fldvalue1);
  static std::string GetCondStr(std::string_view fldname, std::string_view dtype,
                                std::string_view op, std::string_view fldvalue,
                                std::string_view fldvalue1);
  // A sentence "field Greater Than value" as field + "-" + the expression.
  static std::string ConvertToExprSet(std::string_view exprstr);

  // ---- codecs, coded passwords, Redis, files and host identity (uGeneralFunctionsCodecs.cpp) ----
  // Field-value encryption with the AES text form. AESKeyText is the
  // application's key text: a setting with no built-in value, set by the
  // request context from the service's configuration; it is never traced.
  // The three raising forms raise EAESError while it is empty.
  std::string AESKeyText;
  // AES text form of Value (UTF-8, enciphered as its UTF-8 bytes).
  std::string EncryptStr(std::string_view Value) const;
  // Decrypted Value, trimmed at both ends; raises EAESError / EConvertError.
  std::string DecryptStr(std::string_view Value) const;
  // Value unchanged when empty or dt is not exactly "c" or "t"; else EncryptStr.
  std::string EncryptFldValue(std::string_view Value, std::string_view dt) const;
  // Decrypted value of a "c"/"t" value (with its own 14-character key text as
  // the fallback), else Value unchanged. Never raises.
  std::string DecryptFldValue(std::string_view Value, std::string_view dt) const;

  // Coded passwords (the form is described in common/uCodedPassword.h).
  // The password of key text dtid and codes mid; raises EConvertError.
  static std::string Get_Password(std::string_view dtid, std::string_view mid);
  // The whole coded-password text of pwd.
  static std::string EncryptPwd(std::string_view pwd);
  // The date-time text of datetime, shifted; nothing decodes it.
  std::string EncryptString(TDateTime datetime) const;
  // Org_Md5_pwd unchanged.
  static std::string EncryptPassword(std::string_view Org_Md5_pwd, std::string_view Access_code);

  // Machine identity. Failures answer "No. IP Address" / "Unknown".
  static std::string GetLocalSystemName();
  static std::string GetIP();
  std::string GetIPAddress();  // traces "GetIPAddress error : ..." on failure
  static std::string GetUserFromWindows();
  static std::string GetRealExeName();
  // "[Compiled on <date>..." with the file's version record (only the
  // library has one; it then also sets exeverno and AppVarComments); empty
  // when the file's date cannot be read. A bare name resolves against
  // exepath. Never raises.
  std::string GetVersion(std::string_view sFileName);
  static void TrimAppMemorySize();

  // Redis (plain TCP, no TLS: the server must be on a trusted network).
  // HostName/Hostname is "host[:port]" or, for the ...Conn forms, a connection
  // name of RedisConnXML / "redisconns.xml" in exepath; pwd is a coded
  // password ("" for none). Each call connects anew; keys and values travel
  // as UTF-8 text. Raise EVlxError with the connection's
  // reason or the operation's own message, ERedisError for failed commands.
  void SetValuesToRedis(std::string_view HostName, std::string_view KeyName,
                        std::string_view KeyValue, std::string_view pwd, int timeout);
  void SetValuesToRedisConn(std::string_view HostName, std::string_view KeyName,
                            std::string_view KeyValue);
  // The value; "" when the key is absent.
  std::string GetValuesFromRedis(std::string_view Hostname, std::string_view KeyName,
                                 std::string_view pwd);
  std::string GetValuesFromRedisConn(std::string_view Hostname, std::string_view KeyName);
  // Deletes the keys of a prefix pattern ("abc" or "abc*"); any other pattern
  // raises ERedisError, so that no call can wipe the server.
  void DeleteKeyFromRedis(std::string_view Hostname, std::string_view KeyName,
                          std::string_view pwd);
  // Number of keys beginning with KeyName (walked with SCAN).
  int GetRedisKeyCount(std::string_view Hostname, std::string_view KeyName, std::string_view pwd);
  // SET schemaname-username-notify-ddmmyyyyhhmmss to ResString on WebRedisHost
  // (plain WebRedisPwd); never raises, traces the steps and the outcome
  // (secrets of the value masked there).
  void PostResultToRedis(std::string_view ResString);
  // Holds the document of RedisConnXML when it was read from the file.
  TXMLDocumentRef RedisConnDoc;

  // Files and folders. Paths: a relative path is confined below exepath (no
  // "..", no control characters, links resolved); an absolute path must lie
  // in exepath or StartPath. Others raise wyv::EPathError. A caller holding
  // an outside path with a root of its own confines it with wyv::ConfinePath
  // first. "\" counts as a separator.
  std::string SessionFilePath(std::string_view path) const;
  void DeleteFilesFromFolder(std::string_view PathWithPattern) const;
  bool FileIsReadOnly(std::string_view FileName) const;
  bool RemoveReadOnly(std::string_view FileName) const;
  // Never raises; failures are traced and logged.
  void DeleteReadOnlyFile(std::string_view ReadOnlyFile);
  bool IsDirectoryEmpty(std::string_view directory) const;
  // Removes the folder and its empty parents, never exepath / StartPath
  // themselves or anything above them; ends quietly on errors.
  void DeleteDirectories(std::string_view DirName) const;
  // Deletes the "*.res" and "*.cls" files of StartPath/Structures/AppName.
  void DeleteStructureResource() const;
  long long FileSize(std::string_view fileName) const;
  // fl gets the matching names, oldest first.
  void GetSortedFileList(TStringList& fl, std::string_view fpath) const;
  static bool CheckIfCompressedFile(std::string_view PFileName);
  // The unpacked file's path, or PFileName when missing or not unpackable.
  std::string DeCompressFile(std::string_view PFileName);
  bool IsFileInUse(std::string_view FileName) const;

  // Network folders: no drive mapping exists here. Without credentials the
  // answer is true; with them, true only when sPath is already mounted.
  bool IsAccessiblePath(std::string_view sPath);
  bool DisconnectMap(std::string_view sPath, bool IsInitCall);

  // Caption, key and image rules of the user interfaces (common/uDesktopHelpers.h
  // has the font, colour, skin and grid rules).
  // One row of a structure's captions in the session's language.
  struct TCaptionRow {
    std::string compname, compcaption, comphint, fontname;
    int fontsize = 0;
  };
  // The caption of cName (names without case); "" when fontCDS is null (not
  // open) or has no such row.
  static std::string setColHeadings(std::string_view cName,
                                    const std::vector<TCaptionRow>* fontCDS);
  // compname of the first row whose compcaption is cName (without case).
  static std::string GetDefName(std::string_view cName, const std::vector<TCaptionRow>& fontCDS);
  // True for "inbox" or a name in names (without case).
  static bool UserAccess(std::string_view cName, const TStringList& names);
  // Index of the task image of iname (without case); -1 for any other name.
  static int GetDefaultImages(std::string_view iname);
  static std::string GetOptionNamePrefix(std::string_view OptionType);
  static int GetKeyCode(std::string_view KeyString);
  static std::string ReadFileName(std::string_view FileWithPath, std::string& pFilePath);
  static int getcharacterset(std::string_view s);
  static std::string SubTotalColour(std::string_view FStr);
  // Whether value matches the file mask ("*", "?", "[a-z]", "[!a-z]"), without case.
  static bool CheckMatch(std::string_view matchstring, std::string_view value);
  int ButtonRegister(std::string_view cap, std::string_view act);
  void ButtonUnRegister(std::string_view cap);
  // INI files in exepath (name confined there); "" for a missing key.
  std::string IRead(std::string_view ININame, std::string_view Context,
                    std::string_view RegistryString) const;
  void IWrite(std::string_view ININame, std::string_view Context, std::string_view RegistryString,
              std::string_view KeyValue) const;
  // Reads a skin file (a name in exepath) into the skin fields; an empty
  // name changes nothing.
  void Applyskin(std::string_view color);

 private:
  class TRedisLink;  // the open client; defined with the Redis helpers
  std::shared_ptr<TRedisLink> FRedis;
  std::string redis_errmsg;
  bool ConnectRedis(std::string_view HostName, std::string_view pwd);
  bool ConnectRedisByName(std::string_view ConnName);
  template <class F>
  auto WithRedis(bool connected, const char* notReady, F&& f);
  std::string RootOf(const std::string& absolutePath) const;

 public:
  // ---- end codecs ----

 private:
  TSetChar numbers;
  int DayLen = 0, MonLen = 0, YearLen = 0;
  std::string Vlx_MapDriveLetter;
  bool IsConnectMap = false;
  // Session part of NowString when no connection number was taken.
  int fNowSessionPart = 0;
};
