// A TCP relay on loopback between a client and a test server that passes
// every byte through until it is armed; then it cuts the connection that
// next sends a chosen text (the client's COMMIT): before passing it on, or
// after passing it on and reading the server's answer, which the client
// then never gets. Connections made after the cut pass through as ever.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wyvtest {

class CutRelay {
 public:
  // HoldingTheServer: like BeforeSending, but the server's side stays open
  // (the server sees an idle session) until the server ends it.
  enum class Cut { None, AfterAnswer, BeforeSending, HoldingTheServer };

  // Relays 127.0.0.1:Port() to the server at 127.0.0.1:serverPort.
  explicit CutRelay(int serverPort) : server_(serverPort) {
    if (::pipe(stop_) != 0) throw std::runtime_error("relay: no pipe");
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 16) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("relay: cannot listen on loopback");
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~CutRelay() {
    (void)!::write(stop_[1], "x", 1);
    acceptor_.join();
    std::vector<std::thread> ts;
    {
      std::lock_guard<std::mutex> l(mu_);
      ts.swap(threads_);
    }
    for (auto& t : ts) t.join();
    ::close(listen_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  CutRelay(const CutRelay&) = delete;
  CutRelay& operator=(const CutRelay&) = delete;

  int Port() const { return port_; }

  // The next connection whose client sends text is cut as asked.
  void Arm(Cut how, std::string text = "commit") {
    std::lock_guard<std::mutex> l(mu_);
    trigger_ = std::move(text);
    armed_ = how;
  }
  // The connections cut so far, counted before their clients see the cut.
  int Cuts() {
    std::lock_guard<std::mutex> l(mu_);
    return cuts_;
  }

 private:
  void Accept() {
    for (;;) {
      pollfd p[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents) return;
      if (!(p[0].revents & POLLIN)) continue;
      const int c = ::accept(listen_, nullptr, nullptr);
      if (c < 0) continue;
      std::lock_guard<std::mutex> l(mu_);
      threads_.emplace_back([this, c] { Relay(c); });
    }
  }
  int Upstream() const {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    if (s >= 0) ::close(s);
    return -1;
  }
  static bool SendAll(int fd, const char* b, ssize_t n) {
    while (n > 0) {
      const ssize_t w = ::send(fd, b, static_cast<size_t>(n), MSG_NOSIGNAL);
      if (w <= 0) return false;
      b += w;
      n -= w;
    }
    return true;
  }
  // The cut this client's bytes call for, taken from the armed one.
  Cut Take(const char* b, ssize_t n) {
    std::lock_guard<std::mutex> l(mu_);
    if (armed_ == Cut::None || trigger_.empty()) return Cut::None;
    if (std::search(b, b + n, trigger_.begin(), trigger_.end()) == b + n) return Cut::None;
    return std::exchange(armed_, Cut::None);
  }
  void Relay(int client) {
    const int server = Upstream();
    char buf[65536];
    Cut cut = Cut::None;
    while (server >= 0 && cut == Cut::None) {
      pollfd p[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(p, 3, -1) < 0) continue;
      if (p[2].revents) break;
      if (p[0].revents) {
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        cut = Take(buf, n);
        if (cut == Cut::BeforeSending || cut == Cut::HoldingTheServer) break;
        if (!SendAll(server, buf, n)) break;
        if (cut == Cut::AfterAnswer) {
          // The server's answer is read and dropped.
          pollfd s[2] = {{server, POLLIN, 0}, {stop_[0], POLLIN, 0}};
          if (::poll(s, 2, 60000) > 0 && s[0].revents) (void)!::recv(server, buf, sizeof buf, 0);
          break;
        }
      }
      if (p[1].revents) {
        const ssize_t n = ::recv(server, buf, sizeof buf, 0);
        if (n <= 0 || !SendAll(client, buf, n)) break;
      }
    }
    if (cut != Cut::None) {
      std::lock_guard<std::mutex> l(mu_);
      ++cuts_;
    }
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
    if (cut == Cut::HoldingTheServer) {
      for (;;) {
        pollfd p[2] = {{server, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        if (p[1].revents || ::recv(server, buf, sizeof buf, 0) <= 0) break;
      }
    }
    if (server >= 0) {
      ::shutdown(server, SHUT_RDWR);
      ::close(server);
    }
  }

  int server_;
  int port_ = 0;
  int listen_ = -1;
  int stop_[2] = {-1, -1};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> threads_;
  Cut armed_ = Cut::None;
  std::string trigger_;
  int cuts_ = 0;
};

}  // namespace wyvtest
