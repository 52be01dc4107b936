// TVxProvider: the request's front door to the application's metadata. It
// loads, saves and deletes the stored definitions ("tstructs", "iviews",
// "lviews", "vxpages", "printprops", "vxcustomviews", "vxprops"), answers a
// user's access to one, runs SQL into XML, keeps the record-in-use rows and
// probes and creates tables and columns in the connection's dialect.
// Ownership: one provider per request, made by the session context after the
// project connection opened; it owns its four dataset handles and holds the
// database manager (and through it the session context) without owning it.
// Documents it answers belong to the caller. Table names and keys that reach
// SQL are checked as identifiers or bound; values are bound or quoted. Thread rules: the request's thread only.
#pragma once

#include <pugixml.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/uGeneralFunctions.h"
#include "data/uDBManager.h"
#include "data/uXDS.h"

class TVxProvider {
 public:
  // Makes the four dataset handles (x, q, forcds, xTransCheck) on the
  // manager's connection; runs no statement. Raises EVlxError when pdbm is
  // null or has no connection.
  explicit TVxProvider(TDBManager* pdbm);
  ~TVxProvider();
  TVxProvider(const TVxProvider&) = delete;
  TVxProvider& operator=(const TVxProvider&) = delete;

  // The request's database manager; not owned.
  TDBManager* dbm = nullptr;
  TGeneralFunctions& gf() const { return *dbm->gf; }

  // Name and caption of the row that the last per-user load found; the page
  // values of the last per-user load of a menu page.
  std::string GetStructName, GetStructCaption;
  std::string GetPageName, GetPageCaption, GetPageImg, GetPageVisible;
  int GetPageOrdNo = 0;
  std::string savedimages;
  bool bImportPrintDoc = false;
  // Last error of CreateField and EditField.
  std::string ErrorStr;

  // ------------------------------------------------------------ loading
  // The shared load: the stored definition of kind sname found case-blind by
  // name (or exactly by caption when name is empty); "<root/>" when none is
  // stored. Never null. Raises EVlxError for a kind that is not a plain table
  // name, content that does not parse or decompress, and database failures.
  TXMLDocumentRef GetStructure(std::string_view sname, std::string_view name,
                               std::string_view caption, std::string_view purpose);
  // Queues the read of the shared load of sname by name (TXDS::Prefetch),
  // for a GetStructure that follows in the same request.
  void PrefetchStructure(std::string_view sname, std::string_view name);
  // The per-user loads: the row of uname (and transid), else that of user
  // "all" (with an empty transid); the root carries "name" and "caption" of
  // the row found. "<root/>" when neither exists. Raises as above.
  TXMLDocumentRef GetStructure(std::string_view sname, std::string_view name,
                               std::string_view caption, std::string_view purpose,
                               std::string_view uname);
  TXMLDocumentRef GetStructure(std::string_view sname, std::string_view name,
                               std::string_view caption, std::string_view purpose,
                               std::string_view uname, std::string_view transid);
  TXMLDocumentRef GetStructureForScript(std::string_view sname, std::string_view name,
                                        std::string_view caption, std::string_view purpose);

  // ---------------------------------------------------- saving, deleting
  // Stores xml as the definition (all earlier pieces of the same name,
  // compared case-blind, replaced), stamps its root and writes the file copy
  // under "Structures". The caller keeps xml; its root is changed. Raises
  // EVlxError when the store fails (after rolling back the transaction the
  // save started; a caller's open transaction is left for the caller).
  // The reserved name "resource" stores nothing and raises nothing.
  void SetStructure(std::string_view sname, std::string_view name, std::string_view caption,
                    pugi::xml_document& xml, bool UpdSrcDate);
  void SetStructure(std::string_view sname, std::string_view name, std::string_view caption,
                    std::string_view uname, pugi::xml_document& xml, bool UpdSrcDate);
  void SetStructure(std::string_view sname, std::string_view name, std::string_view caption,
                    std::string_view uname, std::string_view transid, pugi::xml_document& xml,
                    bool UpdSrcDate);
  void SetStructure(std::string_view sname, std::string_view name, std::string_view caption,
                    std::string_view uname, std::string_view transid, std::string_view purpose,
                    pugi::xml_document& xml, bool UpdSrcDate);
  // Deletes the session user's rows of name and transid (other users and
  // "all" stay) and the file copy. A delete outside the caller's transaction
  // runs again after a deadlock. Raises EVlxError when the delete fails.
  void DeleteStructure(std::string_view sname, std::string_view name, std::string_view caption,
                       std::string_view transid);
  void DeleteStructure(std::string_view tName, std::string_view cvName, std::string_view transid);
  void DeleteStructure(std::string_view tName, std::string_view cvName);
  // Copies the files directly in sFolder to tFolder, replacing; failures are
  // passed over.
  void CopyFiles(std::string_view sFolder, std::string_view tFolder);

  // --------------------------------------------------------- access check
  // The user's access document for the definition, or null when no role of
  // the session's userroles may use it. A user holding the role "default"
  // gets "<root></root>" (no restriction) without a lookup. Raises for
  // database failures and stored access XML that does not parse.
  TXMLDocumentRef CheckStructureAccess(std::string_view sname, std::string_view name);

  // ------------------------------------------------------------ SQL to XML
  // Runs SQLText with the comma-separated ParamValues (types one letter
  // each). A query answers "root" with "schema" (one element per column,
  // attribute "type" n/d/c) and, WithData, "data" with one "row" per row; a
  // statement answers "<root></root>". Lost connections, deadlocks and
  // serialization failures of a statement that is its own transaction are
  // tried again a few times; inside the caller's transaction, and for any
  // other failure, EVlxError with the database's message comes at once.
  // Never null.
  TXMLDocumentRef ExecSQL(std::string_view SQLText, std::string_view ParamValues,
                          std::string_view ParamTypes, bool WithData);
  // As ExecSQL without schema and retry: "row" elements directly below the root.
  TXMLDocumentRef GetOneRecord(std::string_view SQLText, std::string_view ParamValues,
                               std::string_view ParamTypes, std::string_view UniqueVal);
  TXMLDocumentRef GetBOMXML() { return nullptr; }

  // --------------------------------------------- captions, fonts, images
  // Opens on the buffered fcds the captions, hints and fonts of sname (kind
  // letter + name) in the session language, both compared lower-cased; fcds
  // stays open for the caller, who owns it.
  void GetFontCDS(std::string_view sname, TXDS& fcds);
  // Stores foldername + filename as the image rows of one record of tblname
  // (earlier rows of the same file and record replaced, in a transaction of
  // its own when the caller holds none, so a failure keeps the old image).
  // filename, already confined by the caller, may hold folders written with
  // "\"; the rows keep it as given. Raises on failure.
  void SaveImage(std::string_view foldername, std::string_view filename, std::string_view tblname,
                 double recid);
  void SaveImage(std::string_view sFolderName, std::string_view sFileName,
                 std::string_view tFolderName, std::string_view tFileName);
  TXMLDocumentRef GetPage(std::string_view, std::string_view, std::string_view) { return nullptr; }

  // The remote hooks: nothing in this system serves a remote session.
  std::string RemoteReadMemo(std::string_view, std::string_view, std::string_view) { return {}; }
  void DownLoadFile(std::string_view, std::string_view) {}
  void RemoteSaveWorkflow(std::string_view, std::string_view, pugi::xml_document&) {}
  std::string RemoteServerDateTime() { return {}; }
  void RemoteSetPrefix(std::string_view, std::string_view, std::string_view) {}
  // A table change under RemoteLogin has no server to run on: it raises
  // instead of answering success while nothing changed.
  void RemoteAddConstraint(std::string_view table, std::string_view constraint);
  void RemoteDropConstraint(std::string_view table, std::string_view constraint);
  // Would answer "Field edited successfully".
  std::string RemoteEditField(std::string_view, std::string_view, std::string_view) { return {}; }
  // Would answer "done" + the stored update time; a save under RemoteLogin
  // therefore fails with an error instead of storing nothing silently.
  std::string RemoteSaveStructure(std::string_view, std::string_view, std::string_view,
                                  std::string_view, pugi::xml_document&) {
    return {};
  }

  // ------------------------------------ transaction check, record in use
  // The rows are written outside the caller's transaction again after a
  // deadlock; database failures raise. InsertIntoTransControl replaces the
  // session's row in one transaction (its own when the caller holds none).
  void InsertIntoTransCheck();
  void DeleteFromTransCheck();
  bool ValidateTransCheck();
  // True when another session holds the record; RecordLockedBy names its user.
  // Raises EVlxError for a recid that is not a number.
  bool CheckExistanceInTransControl(std::string_view recid, std::string_view transid);
  void InsertIntoTransControl(std::string_view transid, double recid);
  void DeleteTransControl();
  void DeleteTransControl(std::string_view recid, std::string_view transid, std::string_view suser);

  // ----------------------------------------------- tables and columns
  // Names are checked as identifiers; a refused name answers false / does
  // nothing, with a trace line (and ErrorStr for the column operations).
  // TableFound and FieldFound answer false, Deletefields and DropConstraint
  // do nothing, only when the server says the object does not exist; any
  // other failure is raised (on the ODBC engines: a lost connection).
  bool TableFound(std::string_view Tablename);
  bool FieldFound(std::string_view FldName, std::string_view TblName);
  void CreateTable(std::string_view TableName, std::string_view FName);
  void CreateField(std::string_view TableName, std::string_view FName, std::string_view DType,
                   int FWidth, int FDec);
  std::string GetJoinStr(std::string_view Fname, std::string_view DType, int Width, int Dec,
                         bool ToModify) const;
  // Empty on success, else the "Column[...]" message (ErrorStr has the cause).
  std::string EditField(std::string_view TableName, std::string_view FName, std::string_view DType,
                        int FWidth, int FDec);
  void DropTable(std::string_view TableName);
  void Deletefields(std::string_view TableName, std::string_view FieldName);
  void DropConstraint(std::string_view TableName, std::string_view Constraints);
  void AddConstraint(std::string_view TableName, std::string_view Constraints);
  // Raises for a failing query; empty for dialects without one.
  std::string GetConstraintName(std::string_view Tablenm);
  void AlterNOTNULLConstraint(std::string_view sTableName, std::string_view sColumnName,
                              std::string_view sDataType, int iWidth, int iDec, bool bToModify,
                              bool bIsNullable);
  void AlterDEFAULTConstraint(std::string_view sTableName, std::string_view sColumnName,
                              std::string_view sDataType, int iWidth, int iDec, bool bToModify,
                              bool bIsNullable, std::string_view sDefaultValue);

  // The value as a character literal of this connection's dialect
  // (wyv::SqlLiteral of its DbType), for where texts that calls such as
  // WriteBlob, ReadBlob and AddOrEdit take whole. Raises for a NUL.
  std::string Lit(std::string_view v) const;

 private:
  enum class SaveKind { Shared, User, UserTrans, UserTransPurpose };
  struct Column {
    std::string name, value;
    char type;
  };
  void Save(SaveKind kind, std::string_view sname, std::string name, std::string caption,
            std::string_view uname, std::string_view transid, pugi::xml_document& xml,
            bool UpdSrcDate);
  bool ReadCreatedStamps(std::string_view sname, const std::string& clause);
  void StoreRows(std::string_view sname, const std::vector<Column>& cols, const std::string& clause,
                 std::string_view content, bool isblob, const char* column = "props");
  void WriteFileCopy(const std::string& fileName, std::string_view content);
  TXMLDocumentRef LoadPerUser(std::string_view sname, std::string_view name,
                              std::string_view caption, std::string_view uname,
                              std::string_view transid, bool withTrans);
  std::string ReadContent(std::string_view table, std::string_view clause,
                          const std::vector<std::pair<std::string, std::string>>& values);
  // The handle the shared load reads with.
  std::unique_ptr<TXDS> StructureReader(std::string_view sname, std::string_view name, std::string_view caption);
  // The handle ReadContent reads with, its values bound.
  std::unique_ptr<TXDS> ContentReader(std::string_view table, std::string_view clause,
                                      const std::vector<std::pair<std::string, std::string>>& values);
  void FetchPrintTemplate(std::string_view name, std::string_view filename);
  TXMLDocumentRef RunToXml(std::string_view SQLText, std::string_view ParamValues,
                           std::string_view ParamTypes, bool WithData, bool schema);
  void RunStatement(const std::string& sql,
                    const std::vector<std::pair<std::string, std::string>>& params);
  void RunOnQ(const std::string& sql);
  std::string SessionKey() const;
  const char* TransControlTable() const;
  bool LockControlOff() const;
  std::string DbType() const;
  std::string Now() const;
  void Trace(std::string_view s) const;
  void TraceAndLog(std::string_view s) const;
  bool CheckName(std::string_view what, std::string_view name);

  // Runs work as a transaction of its own when the caller holds none (begun
  // only when begin asks for it, for statements that belong together), and
  // runs it again after a failure that a new attempt can cure. Inside the
  // caller's transaction work runs once: a deadlock there has already undone
  // the caller's work (MariaDB) or still holds its locks (PostgreSQL), so the
  // caller decides. Raises the last failure, with its own transaction rolled back.
  void RunOwn(const std::function<void()>& work, bool begin);
  void Begin();
  void Commit();
  void Rollback();
  TDateTime ServerNow() const;
  pConnection Con() const { return dbm->Connection; }
  std::unique_ptr<TXDS> x, q, forcds, xTransCheck;
  std::string CreatedOn, CreatedBy, ImportedOn, ImportedBy;

  // ================================================ metadata administration
  // What a role may open and the application's menu. Readers are open to
  // every session; the writers of rights (AddRoles, SaveAccessDetails,
  // AlterMenu) need a session holding the role exactly "default". Role,
  // item, page names and captions from callers are bound; names read back
  // from the database enter IN lists as dialect literals, at most 999 a list.
 public:
  // ---- access-rights documents of a role. The XML nodes are the caller's;
  // entries aimed at a group the node lacks are skipped.
  // Marks the stored restrictions of sRole for sName (and, for a structure
  // with lview, its list view) on the access-editing node. The role
  // "default" in any case loads nothing. Raises for database failures and
  // stored text that does not parse.
  void LoadAccControl(pugi::xml_node enode, std::string_view sName, std::string_view sRole,
                      std::string_view sType, bool lview);
  // The writers of a new access document: "" on success, else the message.
  std::string AddViewControlDetails(pugi::xml_node enode, pugi::xml_node vnode);
  std::string AddTransControlDetails(pugi::xml_node enode, pugi::xml_node vnode,
                                     std::string_view transid);
  std::string AddListViewControlDetails(pugi::xml_node enode, pugi::xml_node vnode);
  // Stores pxml as the access document of (rName, sName, sType), the row
  // found case-blind by role and item, in one transaction. "done", or the
  // failure's message.
  std::string SaveAccessDetails(const pugi::xml_document& pxml, std::string_view rName,
                                std::string_view sName, std::string_view sType);
  // ---- controls of a structure or view for access editing (added as
  // shown and enabled).
  void LoadTstructDetails(pugi::xml_node enode, std::string_view transid);
  void LoadIviewDetails(pugi::xml_node enode, std::string_view ivname);

  // ---- the page access filter and structure lists. Each answers a new
  // "<root>" whose children are named after the stored names (names that
  // are no XML names are traced and passed over). Raises EVlxError "User
  // Roles not defined for this user" where a user sees no page, and
  // "Invalid table name : " for a kind that is not a plain table name.
  TXMLDocumentRef GetAllStructures(std::string_view sname);
  TXMLDocumentRef GetPageOrderXML();
  TXMLDocumentRef GetAllWorkFlowTStructs();
  TXMLDocumentRef GetModuleWiseTStruct(std::string_view head);

  // ---- roles and the items they may open
  void LoadItems(pugi::xml_node mNode, std::string_view sName, std::string_view sRole);
  void LoadAccess(pugi::xml_node mNode, std::string_view sRole);
  // Rewrites the grants of each role of the "role" attribute, each role in
  // a transaction of its own: "success" when every role succeeded, else the
  // first failed role's message.
  std::string AddRoles(pugi::xml_node enode);
  bool RoleExists(std::string_view rName);

  // ---- the menu table and its arrangement. One transaction (its own when
  // the caller holds none): a failure leaves the menu as it was. Raises.
  void AlterMenu(pugi::xml_node xml);

  // ---- menu heads, head sections and the menu trees
  TXMLDocumentRef MenuHeadInfo(std::string_view appname, std::string_view mname,
                               std::string_view level);
  // Raises EConvertError for a level that is not an integer.
  TXMLDocumentRef GetMultiLevelMenuInfo(std::string_view head, std::string_view level);
  TXMLDocumentRef MultiLevelMenuXML(std::string_view headname, std::string_view headlevel);
  TXMLDocumentRef MultiLevelFilterMenuXML();
  TXMLDocumentRef MenuXMLForArrangeMenu(std::string_view headname, std::string_view headlevel);

 private:
  struct PageRow;
  bool IsAdministrator() const;
  std::string RoleMarks(std::vector<std::pair<std::string, std::string>>& params) const;
  void ApplyViewControl(pugi::xml_node vc, pugi::xml_node enode, std::string_view kind);
  void ApplyTransControl(pugi::xml_node tc, pugi::xml_node enode);
  void LoadListViewButtons(pugi::xml_node enode, std::string_view transid);
  void LoadButtons(pugi::xml_node comps, pugi::xml_node target);
  void LoadPageTree(pugi::xml_node mNode, std::string_view sRole);
  std::vector<PageRow> ReadPageOrder();
  std::vector<PageRow> ReadPages(const std::string& sql,
                                 const std::vector<std::pair<std::string, std::string>>& params);
  void DeleteMenuPage(std::string_view name);
  void AddMenuPage(std::string_view parent, std::string_view sibling, std::string_view caption,
                   std::string_view url);
  int GetNextPageNo();
  void AddPageAccess(std::string_view name);
  bool movemenu(std::string_view name, int ordno);
  enum class MenuKind { Web, Arrange };
  TXMLDocumentRef MenuTree(MenuKind kind);

  // ================================ users, groups, passwords and lists
  // The writers of users, groups, rights and passwords need an
  // administrator session (a role exactly "default"); elsewhere they write
  // nothing and answer or raise "Administrator rights are needed for " +
  // the operation's name. Every value is bound or a dialect literal;
  // passwords, their stored forms and histories reach no trace line.
 public:
  // The password history as the last history check of the running
  // operation left it; cleared when each user or password operation starts.
  std::string prev_pwds;

  // ---- user groups and responsibilities
  // "roles" l1... (the responsibilities) and "usergroup" l1... (the
  // groups), each in lower-cased order. Raises for database failures.
  TXMLDocumentRef GetDetails();
  // Every responsibility as l1..., "checked" when the group lists it (whole
  // names, case-blind); for an unknown group only "default" is checked.
  TXMLDocumentRef GetUserGroupDetails(std::string_view UserGrp);
  // "success", or the failure's message.
  std::string AddUserGroup(std::string_view gName, std::string_view sRoles,
                           std::string_view roletype, std::string_view actflag);
  std::string UpdateUserGroup(std::string_view gName, std::string_view sRoles,
                              std::string_view roletype, std::string_view actflag);
  // "success"; raises when members remain or the database fails. The
  // group's message table "msgs" + groupno goes with it (never msgs0, which
  // the groups of number 0 share).
  std::string RemoveUserGroup(std::string_view gName);
  // rName: one responsibility or a ","-list (up to its first empty item).
  // "success", or "Since " + the refused names + " assigned to User Roles,
  // can't be deleted". Never raises.
  std::string RemoveRole(std::string_view rName);

  // ---- users. enode is the caller's user node (children uname, usergroup,
  // pwd, mailid, build, tools, act, workflow, exp, imp, manage, pwdexpdays,
  // and "ug" with one child per level group). Each writer is one
  // transaction (its own when the caller holds none) and raises on failure.
  TXMLDocumentRef GetUserDetails(std::string_view sUser);
  std::string AddUser(std::string_view uName, pugi::xml_node enode);
  std::string UpdateUser(std::string_view uName, pugi::xml_node enode);
  // "success", or the failure's message; the password-policy row stays.
  std::string RemoveUser(std::string_view uName);
  // Changes uname's password: outside an administrator session only the
  // session user's own, after the policy, old-password and history checks.
  // Runs in the caller's transaction when one is open, else in its own.
  // "Password is reset" for FirstTime "T", else "Password is changed
  // successfully"; raises with nothing written on failure.
  std::string ChangePassword(std::string_view uname, pugi::xml_node enode,
                             std::string_view FirstTime);

  // ---- paged lists. The page comes from the session context
  // (pagination_pageno, pagination_pagesize; page 1 also writes
  // pagination_totalrows). List arguments are ","-lists of search texts up
  // to their first empty item; each matches anywhere, case-blind. Raise for
  // database failures.
  TXMLDocumentRef GetUsersList(std::string_view user, std::string_view roles,
                               std::string_view active, std::string_view resp,
                               std::string_view page, std::string_view strct);
  TXMLDocumentRef GetRolesList(std::string_view roles, std::string_view active,
                               std::string_view resp, std::string_view page,
                               std::string_view strct);
  TXMLDocumentRef GetResponsibilityList(std::string_view resp, std::string_view active,
                                        std::string_view page, std::string_view strct);

  // ---- internal messages of the session user: one vxmessage row per
  // recipient. A message is read, marked or deleted only by its sender or
  // its recipient; the sender must be the session user.
  // "done", or the failure's message (nothing sent).
  std::string MessageSent(std::string_view fromwhom, std::string_view towhom,
                          std::string_view msgstring);
  // loc "R" (inbox), "S" (sent) or "D" (deleted), one page; fs searches the
  // text. Failures set the root's "error".
  TXMLDocumentRef GetAllMessages(std::string_view loc, std::string_view fs);
  TXMLDocumentRef GetMessage(std::string_view msgid);
  // "done", or "<error>" + message + "</error>".
  std::string MessageSetReadStatus(std::string_view msgid);
  std::string MessageDelete(std::string_view msgid);

  // ---- the session user's profile document and image, below the working
  // folder StartPath. profilefile (and the document's "imagefile") must lie
  // there: anything else answers "Invalid file name : " + the name. "done",
  // or the failure's message with nothing written.
  std::string SaveUserProfile(std::string_view profilefile);
  // The stored document, with "imgfilename" naming the image written as
  // <user>.<ext> in the working folder; a root "error" on failure.
  TXMLDocumentRef GetUserProfile();

  // ---- the mail settings of the application properties ("app" of
  // vxprops). The stored mail password is never answered or traced: it
  // reads "****", and "****" given back keeps the stored one.
  std::string SetAppProps(pugi::xml_node enode);
  TXMLDocumentRef GetAppProps();
  // Loads the properties into the session context (AppXML) and the mail
  // settings and sender from them; raises for database failures.
  void SetMailVars(pugi::xml_node n);

  // ---- process definitions of a transaction type: an open buffered
  // handle for the caller to read and free, or null (also on failure,
  // which is traced and logged).
  std::unique_ptr<TXDS> CheckVxProcessDef(std::string_view transtype, std::string_view TuvVersion);
  std::unique_ptr<TXDS> IsAmendmentEnabled(std::string_view transtype);

  // ---- attachments (table sname + "attach", one key recordid + "$" + file
  // per file) and images of records, moved between the working folder and
  // blobno rows. Table and column names must be plain identifiers and file
  // names must lie in the working folder ("Invalid table name : ",
  // "Invalid file name : "), checked before any statement or file.
  std::string SetAttachments(std::string_view sname, std::string_view recordid,
                             std::string_view filename);
  std::string ViewAttachments(std::string_view sessionid, std::string_view sname,
                              std::string_view recordid, std::string_view filename);
  std::string RemoveAttachments(std::string_view sname, std::string_view recordid,
                                std::string_view filename);
  std::string ViewAttachment(std::string_view sname, std::string_view recordid,
                             std::string_view filename);
  // Null when the structure has no attachment table.
  TXMLDocumentRef GetAttachments(std::string_view sname, std::string_view wrecid);
  void GetAttachments(std::string_view transid, pugi::xml_node enode, double recid);
  std::string GetAttachmentAsStr(std::string_view transid, double recid);
  std::string LoadImage(std::string_view sname, std::string_view fname, std::string_view dtype,
                        std::string_view fldval, double recid);
  // Replaces the record's image by the working folder's imgName in one
  // transaction; the file goes afterwards unless savedimages collects it.
  bool SaveImage(std::string_view sname, std::string_view imgName, double recid);
  // where is the calling code's own SQL condition, never built from request
  // text. "openfile," + the written path, "" without a row, or the message.
  std::string GetObject(std::string_view sname, std::string_view fname, std::string_view where);

  // ---- print forms: PDF forms (pdfprops), document forms (prints, their
  // templates over blobno rows) and report-pack forms (vxfastlink,
  // vorlixreports). The lists raise EVlxError "Invalid element name : " for
  // a stored name that is no XML name, and for database failures.
  TXMLDocumentRef GetPDFs(std::string_view stransid);
  bool CheckForPDF(std::string_view stransid);
  TXMLDocumentRef GetPrintForms(std::string_view sname);
  TXMLDocumentRef GetPrintDocs(std::string_view stransid);
  // Saves the "printprops" definition and the template file: in import
  // mode (bImportPrintDoc) the props' filename itself, else Docs/<its name>
  // of the working folder; either must lie below the working folder. The
  // template rows are replaced in one transaction. Raises on failure.
  void SetPrintTemplate(std::string_view name, std::string_view sname,
                        std::string_view printdoctype, pugi::xml_document& PropsXML);
  std::string FindPrintSourceFormat(std::string_view strans, std::string_view formname, bool OnlyPDF);
  std::string GetFastReportFileExt(std::string_view stransid, std::string_view Rname);
  static std::string ExtractFilenameWithoutExtension(std::string_view FRfileName);

  // ---- a second database: the project connection name, opened as the
  // session's user from the connection definitions (vxapps.xml, or the
  // session's own node of that name under its host allow-list), without a
  // connection number or the target's settings. The caller owns the
  // manager. Raises "Error in GetDBM." + the connect message.
  std::unique_ptr<TDBManager> GetDBM(std::string_view pTargetDBSchemaConnectionName);
  // Runs the calling code's own statement on targetDBM (null: the session's
  // manager); a failure is traced and logged, never raised.
  void ExecuteSQL(std::string_view pSQLQuery, TDBManager* targetDBM);
  // Writes the menu row "HP" (transid "sect") or "SP" (transid "ad_sp") +
  // pHTMLPageNo of targetDBM's vxpages: a new row after the highest ordno,
  // or the caption of an existing one. Administrator only; raises when the
  // statement fails, after its trace and log lines.
  void UpdateVxpagesTableforHTMLPage(std::string_view pHTMLPageNo, std::string_view pHTMLPagecaption,
                                     std::string_view transid, bool pIsNewPage,
                                     TDBManager* targetDBM);

  // ---- copies between the session's database and a target project
  // connection (empty: the session's own, webAppCon). Administrator only.
  // Table and key names must be plain identifiers; conditions are the
  // calling code's own SQL, never built from request text. Each copy is one
  // transaction on the database it writes, rolled back on failure; NULL
  // stays NULL. Raise on failure.
  void CopyTableDataBetweenDBSchema(std::string_view sTargetDBSchemaConnectionName,
                                    std::string_view sSourceTable, std::string_view sWhereCond,
                                    std::string_view sTargetTable);
  void CopyFlatTableDataBetweenDBSchema(std::string_view sSourceTable,
                                        std::string_view sTargetDBSchemaConnectionName);
  void CopyFlatTableDataFromDefToApp(std::string_view sSourceTable,
                                     std::string_view sTargetDBSchemaConnectionName,
                                     std::string_view sWhereCond);
  void CopyFlatTableDataBetweenSchema(std::string_view sSourceTable, std::string_view sPrimaryField,
                                      bool bDeleteIfExists,
                                      std::string_view sTargetDBSchemaConnectionName);
  // Fills orgXDS with the rows of its own statement (and parameters) as
  // read on the target connection; orgXDS unchanged without a connection
  // name or handle. Raises "Error in GetDataFromAppDB." + the message.
  TXDS* GetDataFromAppDB(TXDS* orgXDS, std::string_view TargetConnectionName);

 private:
  bool RequireAdmin(std::string_view operation, bool raise) const;
  enum class CopyWrite { Insert, ByKey };
  void CopyRow(TXDS& from, TDBManager& into, const std::string& table, CopyWrite how,
               const std::string& key, const std::string& rename);
  void RunCopy(const char* op, bool framed, std::string_view table, std::string_view target,
               bool intoTarget, const std::function<void(TDBManager& target, TDBManager& written)>& work);
  void RunOn(TDBManager& m, const std::string& sql, const char* op);
  std::string GetHTMLOrdNo(TDBManager& m);
  void AddFastReportForms(std::string_view stransid, std::string_view outputs, pugi::xml_document& doc);
  void AddFormElement(pugi::xml_node root, const std::string& name, const std::string& text,
                      const char* source, bool once);
  std::string WorkFile(std::string_view name) const;
  // Makes the working folder when it is missing; raises EInOutError when it
  // cannot be made. A file name's own folders are never made.
  void MakeWorkFolder() const;
  std::optional<std::string> ReadBlobRows(const std::string& column, const std::string& table,
                                          const std::string& where);
  std::string ProfileWhere() const;
  std::string MessageParty() const;
  std::string RemoveSingleRole(std::string_view r);
  bool CheckPreviousPasswords(std::string_view p, std::string_view user);
  bool CheckOldPassword(std::string_view O, std::string_view user);
  bool IsEmptyPasswordForm(std::string_view stored) const;
  void SaveUserLevelGroups(pugi::xml_node ug, std::string_view user);
  void WritePolicyRow(std::string_view user, bool byAdmin, bool stamp, bool history);
  bool UserExists(std::string_view user, bool caseBlind);
  std::string GetPagedSql(const std::string& sql) const;
  std::vector<std::string> LookUpNames(const std::string& sql);
  std::string UsersOfGroupsWhere(const std::string& groupCondition);
  std::string RespRolesCondition(std::string_view list, bool pages, const char* column);
};
