// A loopback HTTPS server for tests, with its own certificate authority made
// at start-up: the CA certificate is written to a file the client may trust,
// the server certificate names localhost and 127.0.0.1. Each connection is
// answered by the handler on the server's thread, one request per connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

namespace wyvtest {

// Serves HTTPS on the loopback address so that client code can be tested over real TLS. The
// constructor makes the keys and certificates, opens the listening socket and starts the thread,
// so port() is ready once it returns. Run waits for connections and hands them to Serve, which
// turns the bytes into an HttpRequest, calls the handler and writes its HttpResponse back.
// Connections are served one after another, so a slow handler holds up the next client and the
// destructor, and data it shares with the test needs its own synchronisation.
struct HttpRequest {
  std::string method, target, body;
  std::map<std::string, std::string> headers;  // lower-case names
};
struct HttpResponse {
  int code = 200;
  std::string reason = "OK";
  std::string body;
  std::map<std::string, std::string> headers;
};

class TlsTestServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // selfSigned: a certificate no CA vouches for (to test refusal).
  TlsTestServer(const std::string& caFile, Handler handler, bool selfSigned = false)
      : handler_(std::move(handler)) {
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    X509* ca = MakeCert(caKey, nullptr, caKey, "Wyv Test CA", true);
    serverKey_ = EVP_EC_gen("P-256");
    // With no issuer given, the certificate names itself as issuer and is signed with its own key;
    // caFile is then left untouched.
    serverCert_ = selfSigned ? MakeCert(serverKey_, nullptr, serverKey_, "localhost", false)
                             : MakeCert(serverKey_, ca, caKey, "localhost", false);
    if (!selfSigned) {
      FILE* f = std::fopen(caFile.c_str(), "w");
      if (!f) throw std::runtime_error("cannot write CA file");
      PEM_write_X509(f, ca);
      std::fclose(f);
    }
    // The CA is needed only to sign the server certificate, which keeps a copy of the issuer name.
    X509_free(ca);
    EVP_PKEY_free(caKey);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, serverCert_);
    SSL_CTX_use_PrivateKey(ctx_, serverKey_);
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays 0 from the zeroed struct, so the system picks a free one; getsockname reads
    // it back below.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, because Run uses the socket, the context and the handler.
    thread_ = std::thread([this] { Run(); });
  }
  ~TlsTestServer() {
    // The order matters: the thread must see the flag and end before the socket and context it
    // uses are released.
    stop_ = true;
    thread_.join();
    close(fd_);
    SSL_CTX_free(ctx_);
    X509_free(serverCert_);
    EVP_PKEY_free(serverKey_);
  }
  int port() const { return port_; }

 private:
  static X509* MakeCert(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, const char* cn,
                        bool isCA) {
    static std::atomic<long> serial{1};
    X509* x = X509_new();
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, issuer ? issuer : x, x, nullptr, nullptr, 0);
    auto add = [&](int nid, const char* value) {
      X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(x, e, -1);
      X509_EXTENSION_free(e);
    };
    if (isCA) {
      add(NID_basic_constraints, "critical,CA:TRUE");
      add(NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
      add(NID_basic_constraints, "CA:FALSE");
      add(NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    }
    // Signed last, since the signature covers the fields and extensions set above.
    X509_sign(x, issuerKey, EVP_sha256());
    return x;
  }

  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms limit brings the loop back to stop_ when no client calls; a timeout and a poll
      // error both just try again.
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      Serve(c);
      close(c);
    }
  }

  void Serve(int c) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, c);
    if (SSL_accept(ssl) == 1) {
      std::string in;
      char buf[4096];
      size_t headEnd = std::string::npos;
      size_t need = 0;
      while (true) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, n);
        if (headEnd == std::string::npos) {
          headEnd = in.find("\r\n\r\n");
          if (headEnd != std::string::npos) {
            // Counted from the start of in: a head of 60 bytes with Content-Length 5 needs 60 + 4
            // + 5 = 69 bytes.
            need = headEnd + 4;
            auto cl = Lower(in.substr(0, headEnd)).find("content-length:");
            // 15 is the length of the search text; stoul skips the blank after it and stops at the
            // line end.
            if (cl != std::string::npos) need += std::stoul(in.substr(cl + 15));
          }
        }
        if (headEnd != std::string::npos && in.size() >= need) break;
      }
      if (headEnd != std::string::npos) {
        HttpRequest rq;
        size_t lineEnd = in.find("\r\n");
        std::string first = in.substr(0, lineEnd);
        rq.method = first.substr(0, first.find(' '));
        rq.target = first.substr(first.find(' ') + 1);
        // Cuts off the protocol version: "/a HTTP/1.1" becomes "/a".
        rq.target = rq.target.substr(0, rq.target.rfind(' '));
        size_t pos = lineEnd + 2;
        // The last header line ends at headEnd itself, which moves pos to headEnd + 2 and ends the
        // loop.
        while (pos < headEnd) {
          size_t e = in.find("\r\n", pos);
          std::string line = in.substr(pos, e - pos);
          // The first colon separates, so a value such as localhost:8443 stays whole.
          size_t colon = line.find(':');
          std::string v = line.substr(colon + 1);
          while (!v.empty() && v.front() == ' ') v.erase(0, 1);
          rq.headers[Lower(line.substr(0, colon))] = v;
          pos = e + 2;
        }
        rq.body = in.substr(headEnd + 4);
        HttpResponse rs = handler_(rq);
        std::string out = "HTTP/1.1 " + std::to_string(rs.code) + " " + rs.reason + "\r\n";
        for (const auto& [k, v] : rs.headers) out += k + ": " + v + "\r\n";
        out += "Content-Length: " + std::to_string(rs.body.size()) +
               "\r\nConnection: close\r\n\r\n" + rs.body;
        SSL_write(ssl, out.data(), static_cast<int>(out.size()));
        SSL_shutdown(ssl);
      }
    }
    SSL_free(ssl);
  }

  static std::string Lower(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  }

  Handler handler_;
  EVP_PKEY* serverKey_ = nullptr;
  X509* serverCert_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace wyvtest
