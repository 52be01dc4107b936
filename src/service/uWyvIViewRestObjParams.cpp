// The parameter operations of the view object: GetParams (the parameter
// form of a view), GetDependParamsValues (its dependents recomputed) and
// GetReportParams (the published-API form of GetParams), with what they
// share about parameter nodes (uWyvParamNodes.h).
//
// A parameter's starting value: GetParams and GetReportParams take "a56",
// then the result of the "a6" expression, and the request's value only when
// both give nothing; GetDependParamsValues takes the client's value, the
// expression only when that is empty, then "a56". While the defaults are
// evaluated the evaluator records which parameters read which (Dict); the
// readers are merged into the "a15" object of the parameter they read.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "business/UMarvoEVAL.h"
#include "common/uMasking.h"
#include "common/uDoDebug.h"
#include "common/uVlxError.h"
#include "common/uVlxText.h"
#include "metadata/uVxAccess.h"
#include "metadata/uVxProvider.h"
#include "service/uWyvIViewRestObj.h"
#include "service/uWyvParamNodes.h"

using wyv::JsonNode;
using wyv::JsonPtr;

namespace wyv::params {

// A missing child reads as an empty string, since a null pugixml handle can be read through.
// Callers therefore cannot tell an absent property from an empty one, and need no check before
// asking.
std::string ChildText(pugi::xml_node n, const char* Name) {
  return n.child(Name).text().get();
}

// The letter keeps the case it is stored in, and a node without "a4" counts as 'c'.
char TypeLetter(pugi::xml_node node) {
  std::string a4 = ChildText(node, "a4");
  return a4.empty() ? 'c' : a4[0];
}

// Leaves only the parameter nodes, in document order. The later loops over the root's children
// test neither node type nor "cat", so they depend on this having run. The view's own node goes
// too unless its "cat" is "params", so whatever is needed from it must be read first.
void KeepParamNodes(pugi::xml_node root) {
  for (pugi::xml_node c = root.first_child(); c;) {
    // Taken before the removal, because a removed node can no longer lead to its sibling.
    pugi::xml_node next = c.next_sibling();
    if (c.type() != pugi::node_element || std::string_view(c.attribute("cat").value()) != "params")
      root.remove_child(c);
    c = next;
  }
}

// Matches the element name exactly, letter case included, and the first match wins. With no match
// it returns a null node, which tests false and reads as empty text.
pugi::xml_node ParamNode(pugi::xml_node defRoot, std::string_view Name) {
  for (pugi::xml_node c = defRoot.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && Name == c.name() &&
        std::string_view(c.attribute("cat").value()) == "params")
      return c;
  return {};
}

// Replaces the attribute or appends it, so a value set again later in a run leaves a single
// attribute. The string copy supplies the terminating zero that a string_view need not have.
void SetAttr(pugi::xml_node n, const char* Name, std::string_view Value) {
  pugi::xml_attribute a = n.attribute(Name);
  if (!a) a = n.append_attribute(Name);
  a.set_value(std::string(Value).c_str());
}

namespace {

// Text, CDATA and comments do not count, so a node with plain text is still a leaf.
bool HoldsElements(pugi::xml_node n) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return true;
  return false;
}

// The cast matters: std::tolower is undefined for a negative char other than EOF.
char LowerLetter(std::string_view t) {
  return t.empty() ? 'c' : static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
}

}  // namespace

// Turns each leaf element of the request into a request variable, typed by the parameter it
// matches. With Exact the name must match as written; without it, the lower-case and then the
// upper-case form is tried. A request element "Cust" thus takes its type from a declared "cust" or
// "CUST", but the variable is still registered as "Cust".
void SeedRequestVars(TEVAL& ev, pugi::xml_node RequestRoot, pugi::xml_node DefRoot, bool Exact,
                     TGeneralFunctions& g) {
  for (pugi::xml_node c = RequestRoot.first_child(); c; c = c.next_sibling()) {
    // An element with child elements has no single text value to register.
    if (c.type() != pugi::node_element || HoldsElements(c)) continue;
    const std::string name = c.name();
    const std::string text = c.text().get();
    pugi::xml_node p = ParamNode(DefRoot, name);
    if (!p && !Exact) {
      p = ParamNode(DefRoot, wyv::LowerCase(name));
      if (!p) p = ParamNode(DefRoot, wyv::UpperCase(name));
    }
    // A parameter the view declares is taken whatever its name. Otherwise
    // a secret (a credential of the call) never becomes a variable, and the
    // session's roles, company and application variables are its own.
    if (!p && wyv::IsSecretKey(name)) continue;
    if (!p && ev.SessionVar(name)) {
      g.DoDebug.Msg("Request value not taken : " + name + " is a session variable");
      continue;
    }
    ev.RegisterRequestVar(name, TypeText(p ? TypeLetter(p) : 'c'), text);
    g.DoDebug.Msg("Register Var : " + name + "=" + wyv::MaskSecrets(wyv::MaskValue(name, text)));
  }
}

// Fills every parameter position of the statement from the evaluator's variables. A name used more
// than once is looked up once, and all its positions get that same value and type: for the names
// a, b, a, positions 0 and 2 both take bound[0] and position 1 takes bound[1].
void BindFromEvaluator(TXDS& Data, TEVAL& ev, TGeneralFunctions& g) {
  const std::vector<std::string> names = Data.GetParamNames().Strings();
  std::vector<std::pair<std::string, std::string>> bound;  // name -> (value, type), by first use
  // Runs parallel to bound: the index of a name here is the index of its value and type there, so
  // both must grow together.
  std::vector<std::string> boundNames;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    auto it = std::find(boundNames.begin(), boundNames.end(), n);
    std::size_t k = static_cast<std::size_t>(it - boundNames.begin());
    if (it == boundNames.end()) {
      std::string value = ev.GetVarValue(n);
      // The type is read straight after the lookup, before another lookup can intervene. An empty
      // value is bound as 'c' whatever type its variable has.
      std::string type(1, value.empty() ? 'c' : LowerLetter(ev.LastVarType));
      g.DoDebug.Msg("CDS Param Name : " + n);
      g.DoDebug.Msg("CDS Param Type : " + type);
      g.DoDebug.Msg("CDS Param Value : " + wyv::MaskValue(n, value));
      boundNames.push_back(n);
      bound.emplace_back(std::move(value), std::move(type));
      k = bound.size() - 1;
    }
    Data.AssignParam(static_cast<int>(i), bound[k].first, bound[k].second);
  }
}

// Runs a parameter's "a11" statement. In mode "accept" the first column of the first row becomes
// the value, stored in V, the variable and the node, and no rows are returned. In the other modes
// the rows are returned and V is registered unchanged. An empty result leaves V, the variable and
// the node as they were and returns null.
JsonPtr RunValueList(TWyvIViewObj& obj, TEVAL& ev, pugi::xml_node node, const std::string& Name,
                     char T, const std::string& Mode, const std::string& Sql, std::string& V,
                     TGeneralFunctions& g) {
  JsonPtr rows;
  std::unique_ptr<TXDS> x = obj.dbm->GetXDS();
  x->buffered(true);
  try {
    x->CDS.CommandText = Sql;
    BindFromEvaluator(*x, ev, g);
    x->open();
    if (!x->CDS.IsEmpty()) {
      if (Mode != "accept") {
        rows = obj.DataSetToJSONArray(*x);
        ev.RegisterVar(Name, TypeText(T), V);
      } else {
        x->CDS.First();
        const auto& cols = x->CDS.Fields();
        V = cols.empty() ? std::string() : x->CDS.FieldByName(cols[0].FieldName).AsString();
        // A row was found but its first column is empty, so the stored default stands in.
        if (V.empty()) V = ChildText(node, "a56");
        ev.RegisterVar(Name, TypeText(T), V);
        SetAttr(node, "value", V);
        g.DoDebug.Msg("Param Name : " + Name);
        g.DoDebug.Msg("Param Value : " + wyv::MaskValue(Name, V));
      }
    }
    x->close();
  } catch (const std::exception& e) {
    // The error stops here, so one failing value list does not end the whole operation: the
    // parameter is answered without rows and the caller goes on to the next.
    g.DoDebug.Msg("Error : " + wyv::MaskSecrets(e.what()));
    rows.reset();
  }
  return rows;
}

// Empty text is answered as JSON null, not as "".
JsonPtr TextOrNull(std::string_view Text) {
  return Text.empty() ? JsonNode::MakeNull() : JsonNode::MakeString(Text);
}

// Reads the attributes as they are at the call, so "value" has to be set on the node beforehand to
// appear in the answer.
JsonPtr AttrObject(pugi::xml_node node) {
  JsonPtr o = JsonNode::MakeObject();
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    o->Add(a.name(), TextOrNull(a.value()));
  return o;
}

// Trims the statement, writes each double quote as ^^dq and turns each line-break character into a
// blank. So select "a" becomes select ^^dqa^^dq, and a CR LF pair becomes two blanks.
std::string SqlForAnswer(std::string_view Sql) {
  std::string s = TGeneralFunctions::FindAndReplace(wyv::Trim(Sql), "\"", "^^dq");
  s = TGeneralFunctions::FindAndReplace(s, "\r", " ");
  return TGeneralFunctions::FindAndReplace(s, "\n", " ");
}

}  // namespace wyv::params

namespace {

using namespace wyv::params;

// The properties copied into each answered parameter, in answer order. "a11" is not among them
// because it is taken out of the node, and "a15" is added separately because it has children
// instead of plain text.
const char* const kParamProps[] = {"a0", "a2", "a4", "a9", "a6", "a10", "a21", "a5", "a12", "a14", "a56", "a13"};

// A comma list split at every comma, sorted without regard to case, with
// duplicates (without regard to case) dropped; empty items count as items.
std::vector<std::string> SortedUnique(std::string_view list) {
  std::vector<std::string> items;
  std::size_t pos = 0;
  for (;;) {
    std::size_t comma = list.find(',', pos);
    items.emplace_back(list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  auto less = [](const std::string& a, const std::string& b) { return wyv::LowerCase(a) < wyv::LowerCase(b); };
  // Sorting comes first because std::unique drops only neighbours. The sort is stable, so of
  // several spellings the one written first survives: "b,A,,a" gives an empty item, "A" and "b".
  std::stable_sort(items.begin(), items.end(), less);
  items.erase(std::unique(items.begin(), items.end(),
                          [](const std::string& a, const std::string& b) { return wyv::SameText(a, b); }),
              items.end());
  return items;
}

// An empty item keeps its comma, so an empty item followed by "x" joins to ",x".
std::string JoinCommas(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out;
}

// The readers that Dict recorded for each answered parameter go into its
// "a15" object: one at a time into its first pair (kept sorted and without
// duplicates), which then moves last; without "a15", "a15" becomes
// {"s": readers}. "a15" ends as the object's last pair.
void MergeDependents(const JsonPtr& result, const std::map<std::string, std::string>& dict) {
  // Only the parameter objects are changed inside the loop, never the pair list of result, so the
  // iteration stays valid.
  for (const auto& [key, value] : result->Pairs()) {
    auto it = dict.find(key);
    if (it == dict.end() || !value->IsObject()) continue;
    JsonPtr a15 = value->Find("a15");
    if (!a15) {
      // Here the recorded readers are taken as they stand, neither sorted nor freed of duplicates.
      JsonPtr s = JsonNode::MakeObject();
      s->AddString("s", it->second);
      value->Add("a15", s);
      continue;
    }
    if (!a15->IsObject()) continue;
    for (const std::string& name : SortedUnique(it->second)) {
      if (a15->PairCount() == 0) continue;
      // Since the changed pair goes to the end, the next reader meets the next pair. With
      // {"s":"p1","e":"p2"} and the readers x and y, x joins "s" and y joins "e", which gives
      // {"s":"p1,x","e":"p2,y"}. With a single pair, all readers join that one.
      wyv::JsonPair first = a15->RemovePairAt(0);
      std::string text = first.second->IsString() ? first.second->Text() : std::string();
      a15->AddString(first.first, JoinCommas(SortedUnique(text + "," + name)));
    }
    value->MoveToEnd("a15");
  }
}

// The "a15" children of a node as name/text pairs; nullptr when none.
JsonPtr A15Object(pugi::xml_node node) {
  // Created only at the first child element, so that callers can leave "a15" out altogether. The
  // pairs keep document order, which decides where MergeDependents puts the first reader.
  JsonPtr o;
  for (pugi::xml_node c = node.child("a15").first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (!o) o = JsonNode::MakeObject();
    o->AddString(c.name(), c.text().get());
  }
  return o;
}

// One parameter of GetParams and GetReportParams, evaluated: its value set
// as the node's "value", its value-list SQL taken out of the node and run.
struct ParamRun {
  // Set for mode "pick list": the statement is read but not run, and both callers leave the
  // parameter out of their answer.
  bool pickList = false;
  std::string sql;
  // Null when no statement ran, when it found nothing or failed, and in mode "accept".
  JsonPtr rows;
};

// Parameters must be run in definition order: each one registers its value as a variable, which
// the expressions and statements of those after it can read.
ParamRun RunParam(TWyvIViewObj& obj, TEVAL& ev, pugi::xml_node node, TGeneralFunctions& g) {
  ParamRun r;
  const std::string name = node.name();
  ev.ParamName = name;
  const char t = TypeLetter(node);
  std::string v = ChildText(node, "a56");
  if (!v.empty()) {
    SetAttr(node, "value", v);
    // Registered before "a6" is evaluated, so the expression can already read the stored default
    // under the parameter's own name.
    ev.RegisterVar(name, TypeText(t), v);
  }
  const std::string a6 = ChildText(node, "a6");
  if (!wyv::Trim(a6).empty()) {
    ev.Evaluate(a6);
    v = ev.Value;
    ev.RegisterVar(name, TypeText(t), v);
    g.DoDebug.Msg("Param Name : " + name);
    g.DoDebug.Msg("Param Type : " + TypeText(t));
    g.DoDebug.Msg("Param Value : " + wyv::MaskValue(name, v));
  }
  // This is where a value seeded by SeedRequestVars comes in, as neither the default nor the
  // expression gave one.
  if (v.empty()) v = ev.GetVarValue(name);
  SetAttr(node, "value", v);
  r.sql = wyv::Trim(ChildText(node, "a11"));
  // The statement leaves the node once it is read; from here on it exists only in r.sql.
  node.remove_child("a11");
  const std::string mode = wyv::LowerCase(ChildText(node, "a13"));
  if (mode == "pick list") {
    // The variable and the "value" attribute are already set at this point, so later parameters
    // can still read a pick list's value.
    r.pickList = true;
    return r;
  }
  if (!r.sql.empty()) r.rows = RunValueList(obj, ev, node, name, t, mode, r.sql, v, g);
  return r;
}

// The first child element of a definition root (the view's own node).
pugi::xml_node FirstNode(pugi::xml_node root) { return wyv::FirstElement(root); }

}  // namespace

// ------------------------------------------------------------- shared

JsonPtr TWyvIViewObj::AttributesToJSON(const pugi::xml_document& Doc) {
  // Gives {"root": {...}} with the document element's attributes, to which the callers add one
  // pair per parameter. Attributes set on the root later do not reach the answer. Unlike in
  // AttrObject, an empty attribute stays an empty string.
  JsonPtr attrs = JsonNode::MakeObject();
  for (pugi::xml_attribute a = Doc.document_element().first_attribute(); a; a = a.next_attribute())
    attrs->AddString(a.name(), a.value());
  JsonPtr o = JsonNode::MakeObject();
  o->Add("root", attrs);
  return o;
}

void TWyvIViewObj::Trace(std::string_view Line) const {
  // Does nothing while there is no project object to trace to, so it can be called at any stage of
  // an operation.
  if (TGeneralFunctions* g = gf()) g->DoDebug.Msg(Line);
}

// Meant for the catch blocks of the operations. It keeps the start of the message as the service
// result, then traces and rolls back, but only if a database manager was set; a failure before the
// connection has neither a trace nor a transaction to undo.
void TWyvIViewObj::NoteFailure(std::string_view Msg, std::string_view Traced, std::string_view Prefix) {
  if (WyvCommonObj) WyvCommonObj->serviceresult = std::string(Msg.substr(0, wyv::Utf8Prefix(Msg, 199)));
  if (!dbm) return;
  Trace(std::string(Prefix) + wyv::MaskSecrets(Traced));
  if (connection) {
    try {
      // A failing rollback is swallowed: an exception thrown here would leave the operation's
      // catch block and skip its cleanup, CloseConnection included.
      dbm->RollBack(connection->ConnectionName);
    } catch (...) {
    }
  }
}

// Every refusal is thrown, so callers test no result; their catch block turns the message into the
// answer. On success accxml holds what the access check returned.
void TWyvIViewObj::CheckIViewAccess(const std::string& Name) {
  if (!WyvCommonObj || !VxProvider) throw EVlxError("No project connection");
  // Access first: a user the view is not granted to learns nothing of which
  // views exist. The role "default" is granted every view (without a
  // lookup) and so is the one told that a view does not exist.
  WyvCommonObj->MakeInUserRoles();
  accxml = VxProvider->CheckStructureAccess("iviews", Name);
  if (!accxml) throw EVlxError("User does not have access to this report...");
  if (!ViewExists(Name, "")) throw EVlxError("The selected iview is not available in vorlix application.");
}

// ------------------------------------------------------------- GetParams

JsonPtr TWyvIViewObj::GetParams(const JsonPtr& S) {
  WriteDayLog("");
  WriteDayLog("GetParams Service is starting here...");
  servicename = "Getting IView Params";
  // Cleared before anything can fail, so that NoteFailure does not roll back on a manager left
  // from an earlier call.
  dbm = nullptr;
  std::string answer;
  JsonPtr answerObj;
  std::unique_ptr<TMarvoEVAL> ev;
  TXMLDocumentRef request;  // the input root as sent: the seeding source
  try {
    // A null or non-object request becomes an empty object, so the checks that follow always have
    // an object to look into.
    const JsonPtr req = S && S->IsObject() ? S : JsonNode::MakeObject();
    const char* op = "getparams";
    std::string project, name;
    // A non-empty result is a finished refusal. It is returned at once, past the common tail,
    // because no connection has been opened yet.
    if (std::string refused =
            TakeSessionRequest(req, "JSON input received: " + wyv::MaskedJson(req)->ToString(),
                               op, "GetParams", project, name);
        !refused.empty())
      return AnswerObject(refused);
    ConnectSessionRequest(op, project);
    Trace("Executing GetParams webservice");
    Trace(std::string(30, '-'));
    Trace("Received XML + " + wyv::MaskedJson(req)->ToString());

    const std::string check = WyvCommonObj->ValidateSessionForMob();
    if (IsRefusal(check)) {
      answer = SessionRefusedJSON(check);
    } else {
      TGeneralFunctions& g = WyvCommonObj->gf();
      curlang = GetJSONValue(JsonObject, op, "language");
      if (curlang.empty()) curlang = "english";
      g.Applanguage = curlang;
      SetLanguageFont(curlang);
      WyvCommonObj->structname = name;
      CheckIViewAccess(name);

      request = std::make_shared<pugi::xml_document>();
      // A copy is needed because XMLDoc is replaced by the view's definition just below, while the
      // request values are still to be read through rnode.
      request->append_copy(XMLDoc->document_element());
      rnode = request->document_element();
      XMLDoc = VxProvider->GetStructure("iviews", name, "", "");
      pugi::xml_node root = XMLDoc->document_element();
      pugi::xml_node first = FirstNode(root);
      // The order of these steps is fixed: "parrange" and "a57" are read from the view's own node,
      // KeepParamNodes then removes that node, and AttributesToJSON copies the root's attributes,
      // including the two set here.
      if (pugi::xml_attribute pr = first.attribute("parrange")) SetAttr(root, "parrange", pr.value());
      SetAttr(root, "showparams", ChildText(first, "a57"));
      KeepParamNodes(root);
      JsonPtr result = AttributesToJSON(*XMLDoc);

      ev = std::make_unique<TMarvoEVAL>(VxProvider, *dbm);
      // Seeding comes before the first RunParam, which falls back on these variables when a
      // parameter has neither a default nor an expression result.
      SeedRequestVars(*ev, rnode, root, false, g);
      // All names are listed before the first expression is evaluated, so even the first parameter
      // is evaluated against the full list.
      for (pugi::xml_node p = root.first_child(); p; p = p.next_sibling()) ev->slParams.Add(p.name());

      for (pugi::xml_node p = root.first_child(); p; p = p.next_sibling()) {
        ParamRun run = RunParam(*this, *ev, p, g);
        if (run.pickList) continue;
        JsonPtr o = JsonNode::MakeObject();
        // Built after RunParam, so that the computed "value" is among the attributes.
        o->Add("attr", AttrObject(p));
        for (const char* prop : kParamProps) o->Add(prop, TextOrNull(ChildText(p, prop)));
        if (!run.sql.empty()) o->AddString("a17", SqlForAnswer(run.sql));
        if (JsonPtr a15 = A15Object(p)) o->Add("a15", a15);
        if (run.rows && run.rows->Size() > 0) o->Add("response", run.rows);
        result->Add(p.name(), o);
      }
      // Waits for the end of the loop, because a later parameter's expression can still add itself
      // as a reader of an earlier one.
      MergeDependents(result, ev->Dict);
      SetResultAnswer(result, answerObj, answer);
    }
  } catch (const std::exception& e) {
    answerObj.reset();
    answer = ErrorJSON(e.what());
    NoteFailure(e.what(), answer);
  }
  // The evaluator was built on this connection's database manager, so it is released before
  // CloseConnection.
  ev.reset();
  fontCDS.reset();
  // rnode is a member but points into the local request document, so it is cleared before that
  // document goes out of scope.
  rnode = pugi::xml_node();
  TraceCompleted("GetParams");
  if (WyvCommonObj) {
    WyvCommonObj->restApiResponse = answer;
    Trace("Output : " + wyv::MaskSecrets(answer));
    Trace("WyvCommonObj.restApiResponse : " + wyv::MaskSecrets(WyvCommonObj->restApiResponse));
    Trace("Result : " + wyv::MaskSecrets(answer));
  }
  CloseConnection();
  // A failure on closing replaces the answer, even one that was completed.
  if (!close_err.empty()) return AnswerObject(ErrorJSON(close_err));
  return answerObj ? answerObj : AnswerObject(answer);
}

// ------------------------------------------------- GetDependParamsValues

JsonPtr TWyvIViewObj::GetDependParamsValues(const JsonPtr& S) {
  // Recomputes the parameters named in "depparams" from the values the client sends. All
  // parameters of the view are still walked, so that their variables exist for the expressions and
  // statements of the ones asked for; only the named ones are answered.
  WriteDayLog("");
  WriteDayLog("GetDependParamsValues Service is starting here...");
  servicename = "Get Dependent params";
  dbm = nullptr;
  std::string answer;
  JsonPtr answerObj;
  std::unique_ptr<TMarvoEVAL> ev;
  try {
    const JsonPtr req = S && S->IsObject() ? S : JsonNode::MakeObject();
    const char* op = "getdependparams";
    std::string project, name;
    if (std::string refused =
            TakeSessionRequest(req, "JSON input received: " + wyv::MaskedJson(req)->ToString(),
                               op, "GetDependParamsValues", project, name);
        !refused.empty())
      return AnswerObject(refused);
    const std::string depparams = GetJSONValue(JsonObject, op, "depparams");
    // Checked before connecting, so a plain return is enough here too.
    if (depparams.empty())
      return AnswerObject(
          MissingKeyJSON("depparams not specified in call to GetDependParamsValues Webservice"));
    ConnectSessionRequest(op, project);
    Trace("Executing GetDependParamsValues webservice");
    Trace(std::string(42, '-'));
    Trace("Received XML + " + wyv::MaskedJson(req)->ToString());

    const std::string check = WyvCommonObj->ValidateSessionForMob();
    if (IsRefusal(check)) {
      answer = SessionRefusedJSON(check);
    } else {
      TGeneralFunctions& g = WyvCommonObj->gf();
      WyvCommonObj->structname = name;
      CheckIViewAccess(name);
      JsonPtr R = JsonNode::MakeObject();
      ev = std::make_unique<TMarvoEVAL>(VxProvider, *dbm);
      // No copy is made as in GetParams: the definition is loaded into its own document, def, and
      // XMLDoc goes on holding the request.
      rnode = XMLDoc->document_element();
      // The names to recompute, up to the first empty item, taken as written.
      std::vector<std::string> deps;
      for (int k = 1;; ++k) {
        std::string item = TGeneralFunctions::GetNthString(depparams, k);
        if (item.empty()) break;
        deps.push_back(std::move(item));
      }

      TXMLDocumentRef def = VxProvider->GetStructure("iviews", name, "", "");
      pugi::xml_node root = def->document_element();
      KeepParamNodes(root);

      // The kept keys answer under "root"; every other pair but a secret
      // one is echoed, last pair first. The caller's object stays as sent.
      JsonPtr opObj = JsonObject->Find(op);
      JsonPtr kept = opObj && opObj->IsObject() ? JsonNode::DeepCopy(opObj) : JsonNode::MakeObject();
      R->Add("root", kept);
      // Walks backwards because removing pair i shifts only the pairs after it. For three pairs i
      // takes 2, 1 and 0, and the test before the decrement ends the loop without wrapping the
      // unsigned index.
      for (std::size_t i = kept->PairCount(); i-- > 0;) {
        // Copied, not referenced, as the pair it comes from is removed below while the key is
        // still needed.
        const std::string key = kept->PairAt(i).first;
        if (key == "name" || key == "vlxapp" || key == "s" || key == "depparams") continue;
        wyv::JsonPair pair = kept->RemovePairAt(i);
        if (wyv::IsSecretKey(key)) continue;
        // An object or array has no plain text to echo, so its key is answered with null.
        std::string text = pair.second->IsObject() || pair.second->IsArray() ? std::string() : pair.second->Text();
        R->Remove(key);
        R->Add(key, TextOrNull(text));
      }

      SeedRequestVars(*ev, rnode, root, true, g);

      for (pugi::xml_node p = root.first_child(); p; p = p.next_sibling()) {
        const std::string pname = p.name();
        const char t = TypeLetter(p);
        std::string v = ev->GetVarValue(pname);
        bool evaluated = false;
        const std::string a6 = ChildText(p, "a6");
        // The client's value wins: the expression runs only when the variable is empty, the
        // reverse of RunParam, where the expression's result replaces what was there.
        if (!wyv::Trim(a6).empty() && v.empty()) {
          ev->Evaluate(a6);
          v = ev->Value;
          if (v.empty()) {
            pugi::xml_node sent = rnode.child(pname.c_str());
            if (sent && !HoldsElements(sent)) v = sent.text().get();
          }
          ev->RegisterVar(pname, TypeText(t), v);
          SetAttr(p, "value", v);
          g.DoDebug.Msg("Param Name : " + pname);
          g.DoDebug.Msg("Param Type : " + TypeText(t));
          g.DoDebug.Msg("Param Value : " + wyv::MaskValue(pname, v));
          evaluated = true;
        }
        // Reached with an empty v whether or not an expression ran. The variable is registered
        // even when "a56" is empty too.
        if (v.empty()) {
          v = ChildText(p, "a56");
          SetAttr(p, "value", v);
          ev->RegisterVar(pname, TypeText(t), v);
        }
        // Names are compared exactly. A parameter that was not asked for stops here, after its
        // variable is settled but before its statement is run.
        if (std::find(deps.begin(), deps.end(), pname) == deps.end()) continue;

        const std::string sql = wyv::Trim(ChildText(p, "a11"));
        p.remove_child("a11");
        std::string c;
        // c is the value answered along with a list of rows: the computed one if the expression
        // ran, otherwise the text the client sent, or empty if it sent none.
        if (evaluated) {
          c = p.attribute("value").value();
        } else if (pugi::xml_node sent = rnode.child(pname.c_str())) {
          c = sent.text().get();
        }
        JsonPtr rows;
        if (!sql.empty()) {
          const std::string mode = wyv::LowerCase(ChildText(p, "a13"));
          rows = RunValueList(*this, *ev, p, pname, t, mode, sql, v, g);
          // Rows come back only in modes other than "accept"; in "accept" mode RunValueList has
          // already written the value to the node.
          if (rows) {
            SetAttr(p, "value", c);
            g.DoDebug.Msg("Param Name : " + pname);
            g.DoDebug.Msg("Param Value : " + wyv::MaskValue(pname, c));
          }
        }
        JsonPtr o = JsonNode::MakeObject();
        o->Add("attr", AttrObject(p));
        for (const char* prop : kParamProps) o->Add(prop, TextOrNull(ChildText(p, prop)));
        JsonPtr a15;
        for (pugi::xml_node d = p.child("a15").first_child(); d; d = d.next_sibling()) {
          if (d.type() != pugi::node_element) continue;
          // In this operation "a15" is an array of the children's texts, without their names, and
          // the recorded readers are not merged into it.
          if (!a15) a15 = JsonNode::MakeArray();
          a15->AppendString(d.text().get());
        }
        if (a15) o->Add("a15", a15);
        if (rows && rows->Size() > 0) o->Add("response", rows);
        // The client's own value for this parameter may already have been echoed under the same
        // name; the full parameter object takes its place.
        R->Remove(pname);
        R->Add(pname, o);
      }
      SetResultAnswer(R, answerObj, answer);
    }
  } catch (const std::exception& e) {
    answerObj.reset();
    answer = ErrorJSON(e.what());
    NoteFailure(e.what(), answer);
  }
  ev.reset();
  rnode = pugi::xml_node();
  TraceCompleted("GetDependParamsValues");
  if (WyvCommonObj) WyvCommonObj->restApiResponse = answer;
  CloseConnection();
  if (!close_err.empty()) return AnswerObject(ErrorJSON(close_err));
  return answerObj ? answerObj : AnswerObject(answer);
}

// ------------------------------------------------------ GetReportParams

JsonPtr TWyvIViewObj::GetReportParams(const JsonPtr& S) {
  // Evaluates parameters just as GetParams does, through RunParam, but answers with readable
  // property names inside a status envelope. Failures of the front checks are thrown inside the
  // try block, so they come back in the same envelope.
  WriteDayLog("");
  WriteDayLog("GetReportParams service is starting here...");
  const std::string op = "getreportparams";
  servicename = op;
  dbm = nullptr;
  bool failed = false;
  std::string text;
  std::unique_ptr<TMarvoEVAL> ev;
  TXMLDocumentRef request;
  try {
    SetRequest(S && S->IsObject() ? S : JsonNode::MakeObject());
    RequireNoNul(JsonObject);
    PublishedApiFront(op);
    TGeneralFunctions& g = WyvCommonObj->gf();
    const std::string name = GetJSONValue(JsonObject, op, "name");
    WyvCommonObj->structname = name;
    curlang = GetJSONValue(JsonObject, op, "language");
    if (curlang.empty()) curlang = "english";
    if (curlang == "english") g.AppFontCharSet = "default";
    g.Applanguage = curlang;
    SetLanguageFont(curlang);
    if (!ViewExists(name, "")) throw EVlxError("The 'name' specified in the request is not valid.");
    CheckIViewAccess(name);

    request = std::make_shared<pugi::xml_document>();
    // Kept for the same reason as in GetParams: XMLDoc is about to become the definition. Seeding
    // reads the copy directly, so rnode is not involved.
    request->append_copy(XMLDoc->document_element());
    XMLDoc = VxProvider->GetStructure("iviews", name, "", "");
    pugi::xml_node root = XMLDoc->document_element();
    SetAttr(root, "showparams", ChildText(FirstNode(root), "a57"));
    KeepParamNodes(root);
    JsonPtr result = AttributesToJSON(*XMLDoc);

    ev = std::make_unique<TMarvoEVAL>(VxProvider, *dbm);
    SeedRequestVars(*ev, request->document_element(), root, false, g);
    for (pugi::xml_node p = root.first_child(); p; p = p.next_sibling()) ev->slParams.Add(p.name());

    for (pugi::xml_node p = root.first_child(); p; p = p.next_sibling()) {
      ParamRun run = RunParam(*this, *ev, p, g);
      if (run.pickList) continue;
      JsonPtr o = JsonNode::MakeObject();
      o->Add("name", TextOrNull(ChildText(p, "a0")));
      o->Add("caption", TextOrNull(ChildText(p, "a2")));
      if (pugi::xml_attribute ord = p.attribute("ord")) o->AddString("order", ord.value());
      // Pairs each published name with the stored property it is read from; "hidden", for example,
      // comes from "a21". An empty or absent property is answered as null.
      const std::pair<const char*, const char*> props[] = {
          {"datatype", "a4"}, {"multiselect", "a9"}, {"expression", "a6"},  {"validateexpression", "a10"},
          {"hidden", "a21"},  {"decimals", "a5"},    {"savevalue", "a12"},  {"dynamicparam", "a14"},
          {"defaultvalue", "a56"}, {"modeofentry", "a13"}};
      for (const auto& [key, prop] : props) o->Add(key, TextOrNull(ChildText(p, prop)));
      if (!run.sql.empty()) o->AddString("sql", SqlForAnswer(run.sql));
      if (JsonPtr a15 = A15Object(p)) o->Add("a15", a15);
      if (run.rows && run.rows->Size() > 0) o->Add("response", run.rows);
      result->Add(p.name(), o);
    }
    MergeDependents(result, ev->Dict);
    // Reshapes the result: the "root" object becomes the whole answer and the parameters move
    // beneath it. {"root":{"showparams":"x"},"p1":{...}} turns into
    // {"showparams":"x","params":{"p1":{...}}}.
    JsonPtr out = result->Find("root");
    JsonPtr params = JsonNode::MakeObject();
    for (const auto& [key, value] : result->Pairs())
      if (key != "root") params->Add(key, value);
    out->Add("params", params);
    text = out->ToString();
    Trace("Result :" + wyv::MaskSecrets(text));
  } catch (const std::exception& e) {
    failed = true;
    text = e.what();
    NoteFailure(text, text);
  }
  ev.reset();
  fontCDS.reset();
  // text holds either the error message or the serialized result, and failed tells the envelope
  // which. A later failure on closing discards this envelope for one of its own.
  JsonPtr envelope = StatusResultJSON(failed, text, failed ? "" : "jsonobject");
  TraceCompleted("GetReportParams");
  CloseConnection();
  if (!close_err.empty()) return StatusResultJSON(true, close_err, "");
  return envelope;
}
