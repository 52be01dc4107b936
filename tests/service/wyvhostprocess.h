// The test side of the HTTP host: a wyvhost process started on a free
// loopback port with a given library, and a client that talks to it over one
// kept-alive connection. Shared by the tests that go through real HTTP.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace wyvtest {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// A wyvhost process started for the tests and stopped with SIGTERM.
class HostProcess {
 public:
  explicit HostProcess(std::vector<std::string> extra, std::string library = WYV_SERVICE_LIBRARY) {
    int out[2];
    if (pipe(out) != 0) return;
    std::vector<std::string> args = {WYV_HOST_PATH, "--lib", library, "--listen", "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = fdopen(out[0], "r");
    // Unbuffered, so that poll on the pipe tells whether a line is waiting.
    if (out_) setvbuf(out_, nullptr, _IONBF, 0);
    char line[512];
    while (out_ && fgets(line, sizeof line, out_)) {
      std::string l = line;
      if (l.find("listening on http://") != std::string::npos) {
        port_ = static_cast<unsigned short>(std::stoi(l.substr(l.rfind(':') + 1)));
        break;
      }
    }
  }
  ~HostProcess() {
    if (pid_ > 0 && !stopped_) Stop();
    if (out_) fclose(out_);
  }
  unsigned short Port() const { return port_; }
  bool Running() const { return pid_ > 0 && port_ != 0; }
  // A figure of the host's /proc status in kB ("VmHWM", "VmRSS"); -1 when unknown.
  long StatusKb(const std::string& field) const {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/status").c_str(), "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
      if (std::string(line).rfind(field + ":", 0) == 0) kb = std::atol(line + field.size() + 1);
    std::fclose(f);
    return kb;
  }

  // Reads what the host prints until a line holds Text; false when none
  // did within Seconds (or the host ended).
  bool WaitForLine(const std::string& text, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char line[512];
    while (out_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fileno(out_), POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      if (!fgets(line, sizeof line, out_)) return false;
      if (std::string(line).find(text) != std::string::npos) return true;
    }
    return false;
  }

  // SIGTERM, then the exit status and what the host printed while stopping.
  int Stop(std::string* printed = nullptr) {
    stopped_ = true;
    kill(pid_, SIGTERM);
    std::string text;
    char line[512];
    while (out_ && fgets(line, sizeof line, out_)) text += line;
    int status = 0;
    waitpid(pid_, &status, 0);
    if (printed) *printed = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  unsigned short port_ = 0;
  bool stopped_ = false;
};

struct Reply {
  unsigned status = 0;
  std::string body;
  std::string contentType;
  std::string location;
};

// One request on a kept-alive connection.
class Client {
 public:
  explicit Client(unsigned short port) : socket_(ioc_) {
    socket_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  }
  Reply Send(http::verb verb, const std::string& target, const std::string& body = "") {
    http::request<http::string_body> rq(verb, target, 11);
    rq.set(http::field::host, "127.0.0.1");
    rq.keep_alive(true);
    if (verb != http::verb::get) {
      rq.body() = body;
      rq.prepare_payload();
    }
    http::write(socket_, rq);
    http::response<http::string_body> rs;
    http::read(socket_, buffer_, rs);
    return {rs.result_int(), rs.body(), std::string(rs[http::field::content_type]),
            std::string(rs[http::field::location])};
  }

 private:
  net::io_context ioc_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};


// The text of every call trace ("M_" files) written below folder.
inline std::string TraceFilesText(const std::filesystem::path& folder) {
  std::string traced;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file() && e.path().filename().string().rfind("M_", 0) == 0) {
      std::ifstream in(e.path());
      traced.append(std::istreambuf_iterator<char>(in), {});
    }
  return traced;
}

}  // namespace wyvtest
