// What the parameter operations share about the parameter nodes of a view
// definition and the evaluator they fill: reading a node's properties,
// seeding the evaluator from the request, binding and running a value list.
// Internal to the view object's units; one call's objects, one thread.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <string_view>

#include "common/uGeneralFunctions.h"
#include "common/uJsonTree.h"
#include "data/uXDS.h"
#include "expr/UParse.h"

class TWyvIViewObj;

namespace wyv::params {

// The text of n's child element Name ("" when missing).
std::string ChildText(pugi::xml_node n, const char* Name);
// The evaluator type letter of a parameter node: the first character of its
// "a4", "c" when "a4" is empty or the node is missing.
char TypeLetter(pugi::xml_node node);
inline std::string TypeText(char t) { return std::string(1, t); }
// Removes every child of the definition root that is not a parameter node
// (attribute "cat" exactly "params").
void KeepParamNodes(pugi::xml_node root);
// The parameter node named Name among the definition root's children.
pugi::xml_node ParamNode(pugi::xml_node defRoot, std::string_view Name);
// Sets (or adds) the attribute Name of n.
void SetAttr(pugi::xml_node n, const char* Name, std::string_view Value);

// Registers the request's values with the evaluator: every child element of
// RequestRoot that holds text only (children holding elements - connection,
// properties and side documents, object keys - are passed over), typed by
// the parameter node of that name (exact name, or with Exact false the name
// lower-cased, then upper-cased). Unless a parameter node of that name is
// found, secret names (token, seed, password ...) never become variables,
// nor do the names of the session's own variables (TEVAL::SessionVar).
// Traces "Register Var : name=value", masked.
void SeedRequestVars(TEVAL& ev, pugi::xml_node RequestRoot, pugi::xml_node DefRoot, bool Exact,
                     TGeneralFunctions& g);

// Binds every parameter of the statement of Data from the evaluator: the
// value of the variable of that name, typed by its letter when the value is
// not empty, else as text. Every occurrence of a name gets the same value.
void BindFromEvaluator(TXDS& Data, TEVAL& ev, TGeneralFunctions& g);

// Runs the value list Sql of the parameter Name (type T, mode Mode) on a
// buffered dataset: the rows as a new array in a mode other than "accept"
// (nullptr when there are none), with V registered again; in mode "accept"
// V becomes the first column of the first row (or "a56"), registered and
// set as the node's "value". A failing statement is traced "Error : " and
// answers nullptr.
wyv::JsonPtr RunValueList(TWyvIViewObj& obj, TEVAL& ev, pugi::xml_node node,
                          const std::string& Name, char T, const std::string& Mode,
                          const std::string& Sql, std::string& V, TGeneralFunctions& g);

// "attr" of a parameter object: one pair per attribute of node, a string,
// or null when empty.
wyv::JsonPtr AttrObject(pugi::xml_node node);
// A text pair, or null when the text is empty.
wyv::JsonPtr TextOrNull(std::string_view Text);
// The value-list SQL as answered: trimmed, each double quote "^^dq", each
// carriage return and line feed a blank.
std::string SqlForAnswer(std::string_view Sql);

}  // namespace wyv::params
