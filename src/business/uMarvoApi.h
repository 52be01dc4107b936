// Outside HTTP API calls of the expression function "ExecuteAPI": the list
// grammars (headers, authorization, body parameters), the query encoder, the
// masking of secrets for the job log, and one HTTP(S) request on libcurl.
// A TApiClient lives for one call on one thread; nothing carries over.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/uVlxError.h"

namespace wyv {

// The ten arguments of ExecuteAPI, in order.
struct TApiCall {
  std::string ReqId, UrlStr, ServiceName, ServiceMethod, ParamStr, HeaderStr, ReqStr, ScrptName,
      BodyParamStr, AuthStr;
};

// Settings of one call: the time-out in milliseconds as text (the variable
// "Vlx_RequestTimeOut"; empty = the default), an extra CA file trusted beside
// the system's, and the trace sink.
struct TApiOptions {
  std::string TimeOut;
  std::string CAFile;
  std::function<void(std::string_view)> Trace;
};

// A failed request: what() is the function's value (a status line such as
// "HTTP/1.1 404 Not Found", or the transport's message); Body is the answer
// body of an error status, kept for the job log.
class EApiError : public EVlxError {
 public:
  EApiError(const std::string& msg, std::string body) : EVlxError(msg), Body(std::move(body)) {}
  std::string Body;
};

// Items of a comma list: an item starting with '"' runs to the closing quote
// (quotes removed); with blanksSeparate, blanks and control characters also
// separate. Empty items are dropped.
std::vector<std::string> SplitApiList(std::string_view s, bool blanksSeparate);

// Name and value of "name=value" (value empty without "=").
std::pair<std::string, std::string> SplitApiItem(std::string_view item);

// The body text of a body-parameter list: every item but "contenttype" kept
// whole and joined with "&"; the last "contenttype" item goes to *contentType.
std::string GetBodyParams(std::string_view bodyParamStr, std::string* contentType);

// The query string percent-encoded as UTF-8 bytes; "&", "=", the URL's
// reserved marks and valid "%XX" escapes are kept.
std::string EncodeQuery(std::string_view params);

// A list with the values of its secret items ("password", "pwd",
// "authorization", "secret", names holding "token" or "key") replaced by
// "****"; `sep` is the item separator ("," for lists, "&" for query strings).
std::string MaskApiList(std::string_view list, char sep);

class TApiClient {
 public:
  // Builds the request: method, URL with query, headers, authorization and
  // body. Raises EApiError when the time-out is not an integer.
  TApiClient(const TApiCall& call, TApiOptions options);
  ~TApiClient();
  TApiClient(const TApiClient&) = delete;
  TApiClient& operator=(const TApiClient&) = delete;

  // Sends the request (TLS 1.2 or later with peer and host verification,
  // http and https only, at most 15 redirects, credentials dropped when a
  // redirect leaves the first host) and answers the answer text; a GET answer
  // comes back as lines each ended by CR LF. Raises EApiError on any failure.
  std::string Perform();

  // What the request will send, for tests and the trace.
  const std::string& Url() const { return fUrl; }
  const std::string& Method() const { return fMethod; }
  const std::string& Body() const { return fBody; }
  const std::vector<std::string>& Headers() const { return fHeaders; }

 private:
  TApiOptions fOptions;
  std::string fMethod;  // "GET", "PUT", "PATCH" or "POST"
  std::string fUrl;
  std::string fBody;
  bool fHasBody = false;
  std::vector<std::string> fHeaders;  // "Name: value"
  std::string fUser, fPassword;
  bool fBasic = false;
  long fTimeoutMs = 0;
};

}  // namespace wyv
