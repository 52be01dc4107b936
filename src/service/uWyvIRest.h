// The REST server class of the service. Each method is a thin shell that
// answers one REST operation; the class keeps no state, so concurrent calls
// share nothing here.
#pragma once

#include "common/uJsonTree.h"
#include "service/platform/uDSRestServer.h"
#include "service/platform/uInvokeRegistry.h"

#include <string>

class TWyvIViewObj;

class TWyvIViewREST {
 public:
  static constexpr const char* ClassName = "TWyvIViewREST";

  // The library's folder, set by the REST layer on the instance of one call
  // and handed to the view object (where bare file names resolve).
  std::string LibraryFolder;
  // The API log record of the call's request, handed to the view object
  // (TWyvIViewObj::ApiRecord) of every operation.
  wyv::TAPIRequestRecord ApiRecord;

  // Registers the class and its published methods with Server: the view
  // operations as "update" methods taking the body object, POSTAvailable,
  // EchoString and ReverseString as text methods.
  static void Register(wyv::TDSServer& server);
  // The view object's invokable interface "WyvIView", which the library
  // registers with the process's registry (wyv::InvRegistry) as it loads.
  static wyv::TInvokableInterface WyvIViewInterface();

  // Text methods: GET .../EchoString/<value>, .../ReverseString/<value>.
  std::string EchoString(const std::string& value) const;
  // The value with its characters (code points) in reverse order.
  std::string ReverseString(const std::string& value) const;
  // Liveness probe: "true" whatever the argument, with no database
  // (TWyvIViewObj.POSTAvailable).
  std::string updatePOSTAvailable(const std::string& s) const;

  // The view operations: each takes the request body (an object, owned by
  // the caller and left unchanged) and answers a new object that the REST
  // layer serializes. They never raise: failures are error envelopes.
  wyv::JsonPtr updateGetIView(const wyv::JsonPtr& request) const;
  wyv::JsonPtr updateGetLView(const wyv::JsonPtr& request) const;
  wyv::JsonPtr updateGetParams(const wyv::JsonPtr& request) const;
  wyv::JsonPtr updateGetDependParamsValues(const wyv::JsonPtr& request) const;
  wyv::JsonPtr updateGetReportParams(const wyv::JsonPtr& request) const;
  wyv::JsonPtr updateGetReport(const wyv::JsonPtr& request) const;

 private:
  // What every operation's view object takes from the call: the library
  // folder and the request's API log record.
  void Prepare(TWyvIViewObj& obj) const;
};
