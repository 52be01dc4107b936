// The extension interface between the web server (our host, wyvhost) and the
// service library: a C ABI in the manner of an ISAPI extension. The host
// fills one VxECB per request and calls HttpExtensionProc; the library
// answers through the callbacks. Shared by both sides; holds no code.
#pragma once

#include <stdint.h>

extern "C" {

// Answers of HttpExtensionProc.
enum : uint32_t {
  VX_HSE_STATUS_SUCCESS = 1,  // answered already; the host finishes the request
  VX_HSE_STATUS_PENDING = 3,  // queued; the library calls VX_REQ_DONE_WITH_SESSION later
  VX_HSE_STATUS_ERROR = 4,    // failed; the host answers 500 when nothing was sent
};

// Requests of server_support.
enum : uint32_t {
  // arg1: status line text such as "200 OK"; arg2: header lines, each ending
  // in "\r\n" (may be empty). Sent once, before any write_client.
  VX_REQ_SEND_RESPONSE_HEADER = 3,
  // arg1: absolute or root-relative URL; answers 302 with that Location.
  VX_REQ_SEND_URL_REDIRECT = 1,
  // The request is complete; no callback of this ECB may be used afterwards.
  VX_REQ_DONE_WITH_SESSION = 4,
};

struct VxExtVersion {
  uint32_t version;  // (major << 16) | minor of the interface the library speaks
  char description[256];
};

// One request. Every text is NUL-terminated UTF-8 owned by the host and valid
// until VX_REQ_DONE_WITH_SESSION (or until HttpExtensionProc returns, when it
// does not answer PENDING). The callbacks may be called from any one thread
// at a time; they answer nonzero on success.
struct VxECB {
  uint32_t size;             // sizeof(VxECB), for versioning
  void* conn;                // the host's handle of this request
  uint32_t http_status;      // set by the library for the host's log
  const char* method;        // "GET", "POST", ...
  const char* query;         // the query string without "?", may be ""
  const char* path_info;     // the path after script_name, still percent-encoded
  const char* script_name;   // the mount point, "" when mounted at the root
  const char* content_type;  // the request's Content-Type, may be ""
  uint64_t total_bytes;      // the body length
  uint64_t available;        // bytes in data: the host reads the body whole
  const unsigned char* data; // the body

  // Copies a server variable (REMOTE_ADDR, SERVER_PORT, SERVER_NAME,
  // HTTP_HOST, CONTENT_LENGTH, HTTP_<HEADER NAME>) into buf. *size is the
  // buffer size on entry and the needed size (with the NUL) on return;
  // answers 0 when the variable is unknown or the buffer is too small.
  int (*get_server_variable)(void* conn, const char* name, char* buf, uint32_t* size);
  // Appends *size bytes of the answer's body.
  int (*write_client)(void* conn, const void* buf, uint64_t* size);
  // Reads more of the body; the host has given it whole, so this answers 0 bytes.
  int (*read_client)(void* conn, void* buf, uint64_t* size);
  int (*server_support)(void* conn, uint32_t request, const char* arg1, const char* arg2);
};

// The library's exports.
typedef int (*VxGetExtensionVersionFn)(VxExtVersion* ver);
typedef uint32_t (*VxHttpExtensionProcFn)(VxECB* ecb);
typedef int (*VxTerminateExtensionFn)(uint32_t flags);

enum : uint32_t { VX_HSE_TERM_MUST_UNLOAD = 1 };
}
