/*
 * Turns the argument texts of an API call into an HTTP request and sends it through libcurl. The
 * list helpers cut comma lists into items and name/value pairs; the client's constructor settles
 * method, time-out, authorization, headers, URL and body from them, so a bad time-out or header
 * raises before anything is sent. Perform works on copies of those members and follows redirects
 * itself, because method, body and credentials may have to change between hops. IsSecretName
 * serves both the masking of lists and the choice of headers dropped on leaving the first origin.
 */
#include "business/uMarvoApi.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <memory>

#include "business/uMarvoFormat.h"
#include "common/uDoDebug.h"
#include "common/uVlxText.h"

namespace wyv {

namespace {


// The session's secret keys, and what an outside API carries its credentials
// in besides: authorization and cookie headers, keys and client secrets.
bool IsSecretName(std::string_view name) {
  // Matching on parts of a name errs towards hiding: "X-Api-Key" is caught by "key", and so is a
  // harmless name that happens to contain it.
  if (wyv::IsSecretKey(name)) return true;
  const std::string n = wyv::LowerCase(TrimBlanks(name));
  return n == "authorization" || n == "proxy-authorization" || n == "cookie" ||
         n.find("secret") != std::string::npos || n.find("token") != std::string::npos ||
         n.find("key") != std::string::npos;
}

// Ten seconds short of the web server's usual request limit: a hung peer must
// never hold a request for ever when no time-out is configured.
constexpr long kDefaultTimeoutMs = 120000;
// Counts redirects followed, not requests: a call may send 16 requests, and a redirect answered to
// the last of them raises.
constexpr int kMaxRedirects = 15;
// An answer is held in memory as the function's value: beyond this it is
// refused rather than allowed to exhaust the request's memory.
constexpr size_t kMaxAnswerBytes = 32u << 20;

// One deleter for three libcurl handle types; the pointer type of the unique_ptr picks the
// overload, so each handle goes to its own cleanup function.
struct CurlFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// scheme://host:port of a URL; empty when it does not parse.
std::string Origin(const std::string& url) {
  std::unique_ptr<CURLU, CurlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  std::string out;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* p = nullptr;
    if (curl_url_get(u.get(), part, &p, CURLU_DEFAULT_PORT) == CURLUE_OK && p) {
      out += wyv::LowerCase(p);
      curl_free(p);
    }
    // Added even when a part is missing, so that neighbouring parts cannot run together and make
    // two different origins compare equal.
    out += '|';
  }
  return out;
}

size_t CollectBody(char* data, size_t size, size_t n, void* user) {
  auto* out = static_cast<std::string*>(user);
  // Returning fewer bytes than were handed over makes libcurl stop with CURLE_WRITE_ERROR; Perform
  // recognises that case and words its own message.
  if (out->size() + size * n > kMaxAnswerBytes) return 0;  // ends the transfer with an error
  out->append(data, size * n);
  return size * n;
}

// A header line may not carry a line break: it would start a header (or a
// request) of its own.
void CheckHeaderText(const std::string& s) {
  // Runs before the text reaches the header list; the message quotes only the part before the
  // break, so the error text stays on one line.
  if (s.find_first_of("\r\n") != std::string::npos)
    throw EApiError("Invalid header item " + s.substr(0, s.find_first_of("\r\n")), "");
}

// libcurl hands over one header line per call. Each line starting with "HTTP/" overwrites the one
// before, so after an interim "100 Continue" the final status line is what remains.
size_t CollectStatus(char* data, size_t size, size_t n, void* user) {
  std::string_view line(data, size * n);
  if (line.substr(0, 5) == "HTTP/") {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    *static_cast<std::string*>(user) = std::string(line);
  }
  return size * n;
}

// Called by libcurl once the TLS context exists. The file's certificates are added to the
// context's store rather than replacing it, so public certificates still verify. A file that
// cannot be loaded fails the transfer.
CURLcode AddCAFile(CURL*, void* sslctx, void* user) {
  const auto* file = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  return X509_STORE_load_file(store, file->c_str()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// Lines of a text (CR LF, LF or CR breaks) each ended by CR LF.
std::string AsLines(std::string_view s) {
  // A closing break adds no empty line: "a\nb" and "a\nb\n" both give "a\r\nb\r\n", and an empty
  // text stays empty.
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t e = s.find_first_of("\r\n", i);
    if (e == std::string_view::npos) e = s.size();
    out.append(s.substr(i, e - i)).append("\r\n");
    if (e < s.size() && s[e] == '\r' && e + 1 < s.size() && s[e + 1] == '\n') ++e;
    i = e + 1;
  }
  return out;
}

}  // namespace

// A quote counts only as the first character of an item: a=1,"b=x,y" gives a=1 and b=x,y, whereas
// b="x,y" is cut at its comma. Text between a closing quote and the next separator is joined to
// the item, and an unclosed quote takes the rest of the list.
std::vector<std::string> SplitApiList(std::string_view s, bool blanksSeparate) {
  std::vector<std::string> items;
  auto isSep = [&](char c) {
    return c == ',' || (blanksSeparate && static_cast<unsigned char>(c) <= ' ');
  };
  size_t i = 0;
  while (i < s.size()) {
    if (isSep(s[i])) {
      ++i;
      continue;
    }
    std::string item;
    if (s[i] == '"') {
      size_t e = s.find('"', i + 1);
      if (e == std::string_view::npos) e = s.size();
      item = std::string(s.substr(i + 1, e - i - 1));
      i = e + 1;
      while (i < s.size() && !isSep(s[i])) item += s[i++];
    } else {
      while (i < s.size() && !isSep(s[i])) item += s[i++];
    }
    if (!item.empty()) items.push_back(std::move(item));
  }
  return items;
}

std::pair<std::string, std::string> SplitApiItem(std::string_view item) {
  // Only the first "=" divides, so a value may hold more of them: "q=a=b" gives "q" and "a=b".
  size_t eq = item.find('=');
  if (eq == std::string_view::npos) return {std::string(item), {}};
  return {std::string(item.substr(0, eq)), std::string(item.substr(eq + 1))};
}

std::string GetBodyParams(std::string_view bodyParamStr, std::string* contentType) {
  std::string body;
  // Blanks separate here, so "a=1 b=2,c=3" becomes "a=1&b=2&c=3"; a value with a blank needs
  // quotes around its whole item. Nothing is percent-encoded on the way.
  for (const auto& item : SplitApiList(bodyParamStr, true)) {
    auto [name, value] = SplitApiItem(item);
    if (wyv::LowerCase(TrimBlanks(name)) == "contenttype") {
      if (contentType) *contentType = value;
      continue;
    }
    body += "&" + item;
  }
  if (!body.empty()) body.erase(0, 1);
  return body;
}

std::string EncodeQuery(std::string_view params) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < params.size(); ++i) {
    const auto c = static_cast<unsigned char>(params[i]);
    // A "%" is kept only before two hex digits, so text that is already encoded is not encoded
    // twice: "a b%20c%zz" becomes "a%20b%20c%25zz".
    const bool escape = c == '%' && i + 2 < params.size() &&
                        std::isxdigit(static_cast<unsigned char>(params[i + 1])) &&
                        std::isxdigit(static_cast<unsigned char>(params[i + 2]));
    // "#" is not among the kept marks: left as it is, it would begin the fragment and cut off the
    // rest of the query.
    if (std::isalnum(c) || std::string_view("-._~&=+/:,;@!$'()*?").find(static_cast<char>(c)) !=
                               std::string_view::npos ||
        escape) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string MaskApiList(std::string_view list, char sep) {
  std::string out;
  size_t i = 0;
  // "<=" gives the empty item after a closing separator its turn and ends once i passes the size,
  // so every separator of the list reappears in the result.
  while (i <= list.size()) {
    size_t e = list.find(sep, i);
    if (e == std::string_view::npos) e = list.size();
    std::string_view item = list.substr(i, e - i);
    // In a query string only "=" ends a name, since ":" may be part of the text; in a header or
    // authorization list either mark does. "id=7&token=abc" becomes "id=7&token=****". An item
    // without a mark is copied unchanged.
    size_t mark = item.find_first_of(sep == '&' ? "=" : "=:");
    std::string_view name = item.substr(0, mark);
    while (!name.empty() && name.front() == '"') name.remove_prefix(1);
    if (mark != std::string_view::npos && IsSecretName(name)) {
      out.append(item.substr(0, mark + 1)).append("****");
      if (!item.empty() && item.front() == '"') out += '"';
    } else {
      out.append(item);
    }
    if (e < list.size()) out += sep;
    i = e + 1;
  }
  return out;
}

TApiClient::TApiClient(const TApiCall& call, TApiOptions options) : fOptions(std::move(options)) {
  auto trace = [this](std::string_view s) {
    if (fOptions.Trace) fOptions.Trace(s);
  };
  trace("Creating HTTP component");
  const std::string m = wyv::LowerCase(call.ServiceMethod);
  // A method other than GET, PUT or PATCH, including an empty one, is sent as POST.
  fMethod = m == "get" ? "GET" : m == "put" ? "PUT" : m == "patch" ? "PATCH" : "POST";

  const std::string t = TrimBlanks(fOptions.TimeOut);
  fTimeoutMs = kDefaultTimeoutMs;
  if (!t.empty()) {
    char* end = nullptr;
    long v = std::strtol(t.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "30s" leaves end short of the text's
    // end and raises, while "30000" passes. Zero and negative numbers fall back to the default,
    // because libcurl reads 0 as no limit.
    if (end != t.c_str() + t.size()) throw EApiError("'" + t + "' is not a valid integer value", "");
    fTimeoutMs = v > 0 ? v : kDefaultTimeoutMs;
  }

  if (!TrimBlanks(call.AuthStr).empty()) {
    trace("Setting authorization properties");
    std::string type, user, pwd;
    // Blanks do not separate here, so a password may contain them; one with a comma needs its
    // whole item in quotes. When a name is repeated, its last value wins.
    for (const auto& item : SplitApiList(call.AuthStr, false)) {
      auto [name, value] = SplitApiItem(item);
      const std::string n = wyv::LowerCase(TrimBlanks(name));
      if (n == "type") type = wyv::LowerCase(TrimBlanks(value));
      if (n == "username") user = value;
      if (n == "password") pwd = value;
    }
    if (type == "basic auth") {
      trace("Authorization type-" + type);
      fBasic = true;
      fUser = user;
      fPassword = pwd;
    }
    trace("Setting authorization properties completed");
  }

  std::string contentType, accept = "*/*";
  bool hasContentType = false;
  for (const auto& item : SplitApiList(call.HeaderStr, false)) {
    CheckHeaderText(item);
    auto [name, value] = SplitApiItem(item);
    const std::string n = wyv::LowerCase(TrimBlanks(name));
    // Content type and accept are held back instead of being added at once, because each goes out
    // as a single header below and the body parameters may still replace the content type.
    if (n == "contenttype") {
      contentType = value;
      hasContentType = true;
    } else if (n == "accept") {
      accept = value;
    } else {
      fHeaders.push_back(name + ":" + value);
    }
  }

  fUrl = call.UrlStr;
  if (!call.ParamStr.empty()) fUrl += "?" + EncodeQuery(call.ParamStr);
  // A GET ignores both body arguments. For the other methods, body parameters replace the request
  // text when both are given, and their content type outranks the one from the header list.
  if (fMethod != "GET") {
    if (!call.ReqStr.empty()) {
      fBody = call.ReqStr;
      fHasBody = true;
    }
    if (!call.BodyParamStr.empty()) {
      std::string bodyType;
      fBody = GetBodyParams(call.BodyParamStr, &bodyType);
      fHasBody = true;
      if (!bodyType.empty()) {
        CheckHeaderText(bodyType);
        contentType = bodyType;
        hasContentType = true;
      }
    }
  }
  fHeaders.push_back("Content-Type: " + (hasContentType ? contentType : "application/json"));
  fHeaders.push_back("Accept: " + accept);
  fHeaders.push_back("Accept-Charset: utf-8");
  fHeaders.push_back("Cache-Control: no-cache");
  trace("Http component created");
}

TApiClient::~TApiClient() = default;

// The loop runs once per hop, and the time-out applies to each hop on its own, not to the whole
// chain. The locals carry what a redirect has changed to the next hop; the members stay as the
// constructor built them.
std::string TApiClient::Perform() {
  std::string url = fUrl, method = fMethod, body = fBody;
  bool hasBody = fHasBody, credentials = true;
  std::vector<std::string> headers = fHeaders;
  const std::string firstOrigin = Origin(url);
  for (int redirects = 0;; ++redirects) {
    std::unique_ptr<CURL, CurlFree> h(curl_easy_init());
    if (!h) throw EApiError("HTTP client could not be created", "");
    CURL* c = h.get();
    char err[CURL_ERROR_SIZE] = {0};
    std::string answer, status;
    std::unique_ptr<curl_slist, CurlFree> list;
    for (const auto& hd : headers) {
      curl_slist* l = curl_slist_append(list.get(), hd.c_str());
      if (!l) throw EApiError("out of memory", "");
      // curl_slist_append answers the head of the same list, so the old pointer is released before
      // the new one is set; reset alone would free the list just extended. On a null answer the
      // list is still owned and is freed.
      list.release();
      list.reset(l);
    }
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Must stay off: the loop below decides about each redirect, and libcurl would otherwise
    // follow it with the old credentials and header list.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its time-outs, which would affect the whole process
    // when requests run on several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, fTimeoutMs);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, fTimeoutMs);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Vorlix");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, CollectStatus);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &status);
    if (!fOptions.CAFile.empty()) {
      curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, AddCAFile);
      curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &fOptions.CAFile);
    }
    if (credentials && fBasic) {
      curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(c, CURLOPT_USERNAME, fUser.c_str());
      curl_easy_setopt(c, CURLOPT_PASSWORD, fPassword.c_str());
    }
    if (method == "GET") {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
      // PUT and PATCH travel as a libcurl POST with only the method name exchanged. The explicit
      // size lets the body hold zero bytes, and POSTFIELDS keeps just the pointer, so body must
      // not change until the transfer ends.
      if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hasBody ? body.size() : 0));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    }
    CURLcode rc = curl_easy_perform(c);
    // The callback refuses a block without storing it, so at the limit the answer is less than one
    // block short of it. That tells an oversized answer from other write errors.
    if (rc == CURLE_WRITE_ERROR && answer.size() + CURL_MAX_WRITE_SIZE > kMaxAnswerBytes)
      throw EApiError("The answer is larger than " + std::to_string(kMaxAnswerBytes >> 20) + " MB", "");
    if (rc != CURLE_OK) throw EApiError(err[0] ? std::string(err) : curl_easy_strerror(rc), "");
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    char* next = nullptr;
    // A 3xx without a location, such as 304, is no redirect here and raises as an error status
    // further down.
    if (code >= 300 && code < 400 &&
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) {
      if (redirects >= kMaxRedirects) throw EApiError("Too many redirects", answer);
      // Copied because the text belongs to the handle, which is freed when this pass ends.
      std::string target = next;
      // 303 turns any method into GET, 301 and 302 only a POST; a PUT answered with 302, or any
      // method answered with 307 or 308, is sent again with its body.
      if (code == 303 || ((code == 301 || code == 302) && method == "POST")) {
        method = "GET";
        hasBody = false;
        body.clear();
      }
      // Measured against the first origin, not the previous hop. Once dropped, credentials stay
      // dropped, even if a later redirect leads back.
      if (Origin(target) != firstOrigin && credentials) {
        credentials = false;
        std::erase_if(headers, [](const std::string& hd) {
          return IsSecretName(hd.substr(0, hd.find(':')));
        });
      }
      url = std::move(target);
      continue;
    }
    if (code < 200 || code >= 300)
      throw EApiError(status.empty() ? "HTTP/1.1 " + std::to_string(code) : status, answer);
    // The method of the last hop decides: a POST redirected by 303 ends as a GET and comes back as
    // lines.
    return method == "GET" ? AsLines(answer) : answer;
  }
}

}  // namespace wyv
