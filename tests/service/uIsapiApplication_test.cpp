// The extension application over a control block filled by hand: the answer
// comes back through the callbacks, requests queue in the pool, and a full
// queue answers 503 at once.
#include "service/platform/uIsapiApplication.h"

#include "data/recordingsession.h"
#include "data/uSessionPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using wyv::TIsapiApplication;
using wyv::TWebRequest;
using wyv::TWebResponse;

namespace {

// One fake host request: the texts the control block points at and what the
// library answered.
struct FakeConn {
  VxECB ecb{};
  std::string method, path, body;
  std::map<std::string, std::string> vars;
  std::string status, headers, answer;
  std::promise<void> done;
  std::atomic<int> doneCalls{0};

  FakeConn(std::string m, std::string p, std::string b = "") : method(std::move(m)), path(std::move(p)), body(std::move(b)) {
    vars["REMOTE_ADDR"] = "127.0.0.1";
    vars["HTTP_HOST"] = "h";
    vars["SERVER_PORT"] = "1";
    ecb.size = sizeof ecb;
    ecb.conn = this;
    ecb.method = method.c_str();
    ecb.path_info = path.c_str();
    ecb.query = "";
    ecb.script_name = "";
    ecb.content_type = "";
    ecb.data = reinterpret_cast<const unsigned char*>(body.data());
    ecb.available = ecb.total_bytes = body.size();
    ecb.get_server_variable = [](void* c, const char* name, char* buf, uint32_t* size) -> int {
      auto* f = static_cast<FakeConn*>(c);
      auto it = f->vars.find(name);
      if (it == f->vars.end()) return 0;
      uint32_t need = static_cast<uint32_t>(it->second.size() + 1);
      if (*size < need) {
        *size = need;
        return 0;
      }
      std::memcpy(buf, it->second.c_str(), need);
      return 1;
    };
    ecb.write_client = [](void* c, const void* buf, uint64_t* size) -> int {
      static_cast<FakeConn*>(c)->answer.append(static_cast<const char*>(buf), *size);
      return 1;
    };
    ecb.server_support = [](void* c, uint32_t req, const char* a1, const char* a2) -> int {
      auto* f = static_cast<FakeConn*>(c);
      if (req == VX_REQ_SEND_RESPONSE_HEADER) {
        f->status = a1;
        f->headers = a2;
      } else if (req == VX_REQ_DONE_WITH_SESSION) {
        if (f->doneCalls++ == 0) f->done.set_value();
      }
      return 1;
    };
  }
};

// A module whose one action answers the path, optionally waiting on a gate
// first, so a test can hold workers busy.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> entered{0};
  void Wait() {
    ++entered;
    std::unique_lock l(m);
    cv.wait(l, [this] { return open; });
  }
  void Open() {
    {
      std::lock_guard l(m);
      open = true;
    }
    cv.notify_all();
  }
};

TIsapiApplication::ModuleFactory Factory(Gate* gate) {
  return [gate] {
    auto m = std::make_unique<wyv::TWebModule>();
    m->Actions.push_back({"Any", "*", true, true, [gate](TWebRequest& rq, TWebResponse& rs, bool&) {
                            if (rq.PathInfo == "/slow") gate->Wait();
                            rs.ContentType = "text/plain";
                            rs.SetHeader("X-Evil", "a\r\nInjected: yes");
                            rs.Content = rq.Method + " " + rq.PathInfo + " from " + rq.RemoteAddr + " body " + rq.Content;
                          }});
    return m;
  };
}

}  // namespace

TEST(IsapiApplication, AnswersThroughTheCallbacksAndSaysDone) {
  Gate gate;
  TIsapiApplication app({4, 16}, Factory(&gate));
  FakeConn c("POST", "/a%20b", "xyz");
  ASSERT_EQ(app.HttpExtensionProc(&c.ecb), VX_HSE_STATUS_PENDING);
  ASSERT_EQ(c.done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(c.status, "200 OK");
  EXPECT_EQ(c.answer, "POST /a b from 127.0.0.1 body xyz");
  EXPECT_NE(c.headers.find("Content-Type: text/plain\r\n"), std::string::npos);
  // A header value cannot start a header line of its own.
  EXPECT_EQ(c.headers.find("\r\nInjected"), std::string::npos);
  EXPECT_EQ(c.doneCalls, 1);
  EXPECT_EQ(c.ecb.http_status, 200u);
}

TEST(IsapiApplication, BadPathEscapeAnswers400) {
  Gate gate;
  TIsapiApplication app({1, 1}, Factory(&gate));
  FakeConn c("GET", "/x%zz");
  ASSERT_EQ(app.HttpExtensionProc(&c.ecb), VX_HSE_STATUS_PENDING);
  c.done.get_future().wait();
  EXPECT_EQ(c.status, "400 Bad Request");
}

TEST(IsapiApplication, RunsAtMostTheWorkerCountQueuesTheRestAnd503WhenFull) {
  Gate gate;
  constexpr int kWorkers = 3, kQueue = 2;
  std::vector<std::unique_ptr<FakeConn>> conns;
  {
    TIsapiApplication app({kWorkers, kQueue}, Factory(&gate));
    // Opened on every way out (before the pool stops), so a failed check
    // cannot leave the pool waiting.
    std::shared_ptr<void> opener(nullptr, [&gate](void*) { gate.Open(); });
    for (int i = 0; i < kWorkers; ++i) {
      conns.push_back(std::make_unique<FakeConn>("GET", "/slow"));
      ASSERT_EQ(app.HttpExtensionProc(&conns.back()->ecb), VX_HSE_STATUS_PENDING);
    }
    while (gate.entered < kWorkers) std::this_thread::yield();
    for (int i = 0; i < kQueue; ++i) {
      conns.push_back(std::make_unique<FakeConn>("GET", "/queued"));
      ASSERT_EQ(app.HttpExtensionProc(&conns.back()->ecb), VX_HSE_STATUS_PENDING);
    }
    FakeConn refused("GET", "/too-many");
    EXPECT_EQ(app.HttpExtensionProc(&refused.ecb), VX_HSE_STATUS_SUCCESS);
    EXPECT_EQ(refused.status, "503 Service Unavailable");
    EXPECT_EQ(refused.doneCalls, 0);
    EXPECT_EQ(gate.entered, kWorkers);  // nothing more runs while the workers are held
    gate.Open();
    // Leaving the scope stops the pool, which first runs what is queued.
  }
  for (auto& c : conns) {
    EXPECT_EQ(c->status, "200 OK") << c->path;
    EXPECT_EQ(c->doneCalls, 1);
  }
}

TEST(IsapiApplication, StopWhileRequestsArriveAnswersEveryOneAndThen503) {
  Gate gate;
  gate.Open();
  TIsapiApplication app({2, 4}, Factory(&gate));
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::unique_ptr<FakeConn>> conns;
  for (int i = 0; i < kThreads * kEach; ++i) conns.push_back(std::make_unique<FakeConn>("GET", "/x"));
  std::atomic<int> pending{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        if (app.HttpExtensionProc(&conns[t * kEach + i]->ecb) == VX_HSE_STATUS_PENDING) ++pending;
    });
  app.Stop();  // races the senders: what it accepted runs, the rest is refused
  for (auto& s : senders) s.join();
  int answered = 0, refused = 0;
  for (auto& c : conns) {
    if (c->status == "200 OK") {
      ++answered;
      EXPECT_EQ(c->doneCalls, 1);
    } else {
      EXPECT_EQ(c->status, "503 Service Unavailable");
      EXPECT_EQ(c->doneCalls, 0);
      ++refused;
    }
  }
  EXPECT_EQ(answered, pending.load());
  EXPECT_EQ(answered + refused, kThreads * kEach);
  FakeConn late("GET", "/late");
  EXPECT_EQ(app.HttpExtensionProc(&late.ecb), VX_HSE_STATUS_SUCCESS);
  EXPECT_EQ(late.status, "503 Service Unavailable");
  app.Stop();  // a second stop does nothing
}

// Whatever a module throws, or its factory, the client gets a 500 with the
// JSON error body and the host hears "done" exactly once.
TEST(IsapiApplication, AnyFailureIsAnswered500AndSaysDone) {
  struct Case {
    const char* what;
    std::function<void()> raise;
    bool inFactory;
    const char* body;
  };
  const Case cases[] = {
      {"module throws a std::exception", [] { throw std::runtime_error("broken view"); }, false,
       R"({"error":"broken view"})"},
      {"module throws an int", [] { throw 42; }, false, R"({"error":"Internal server error"})"},
      {"factory throws an int", [] { throw 7; }, true, R"({"error":"Internal server error"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TIsapiApplication app({1, 1}, [&c]() -> std::unique_ptr<wyv::TWebModule> {
      if (c.inFactory) c.raise();
      auto m = std::make_unique<wyv::TWebModule>();
      m->Actions.push_back({"Any", "*", true, true, [&c](TWebRequest&, TWebResponse&, bool&) { c.raise(); }});
      return m;
    });
    FakeConn conn("GET", "/x");
    ASSERT_EQ(app.HttpExtensionProc(&conn.ecb), VX_HSE_STATUS_PENDING);
    ASSERT_EQ(conn.done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    app.Stop();
    EXPECT_EQ(conn.status, "500 Internal Server Error");
    EXPECT_NE(conn.headers.find("Content-Type: application/json\r\n"), std::string::npos);
    EXPECT_EQ(conn.answer, c.body);
    EXPECT_EQ(conn.doneCalls, 1);
  }
}

// A database session a request releases with its reset still on its way
// goes back to the pool unread: the answer does not wait for the reset,
// and the next take reads and checks it.
TEST(IsapiApplication, ASessionReleasedWithItsResetOnItsWayIsCheckedByTheNextTake) {
  struct InFlight : dbkit::RecordingSession {
    InFlight(std::vector<dbkit::Sent>* sent, FakeConn* watched, int* doneAt)
        : RecordingSession(sent), conn(watched), doneAtReset(doneAt) {}
    bool ResetInFlight() const override { return !read; }
    bool PrepareForReuse() override { return true; }
    bool ResetState() override {
      *doneAtReset = conn->doneCalls;
      read = true;
      return true;
    }
    bool DroppedWhileIdle() const override { return false; }
    FakeConn* conn;
    int* doneAtReset;
    bool read = false;
  };
  wyv::SetSessionPoolLimit(2);
  std::vector<dbkit::Sent> log;
  FakeConn c("GET", "/x");
  int doneAtReset = -1;
  bool deferring = false;
  {
    TIsapiApplication app({1, 1}, [&] {
      auto m = std::make_unique<wyv::TWebModule>();
      m->Actions.push_back({"Any", "*", true, true, [&](TWebRequest&, TWebResponse& rs, bool&) {
                              deferring = wyv::DeferredReleases::Active();
                              wyv::ReleaseSession(std::make_unique<InFlight>(&log, &c, &doneAtReset), "k");
                              rs.Content = "answered";
                            }});
      return m;
    });
    ASSERT_EQ(app.HttpExtensionProc(&c.ecb), VX_HSE_STATUS_PENDING);
    ASSERT_EQ(c.done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  }  // the pool stops: its worker has finished the request
  EXPECT_TRUE(deferring);
  EXPECT_EQ(c.answer, "answered");
  EXPECT_EQ(doneAtReset, -1) << "the release read the reset";
  EXPECT_EQ(wyv::IdleSessionCount(), 1u);
  auto s = wyv::TakePooledSession("k");
  ASSERT_TRUE(s);
  EXPECT_EQ(doneAtReset, 1);
  EXPECT_FALSE(s->ResetInFlight());
  s.reset();
  wyv::SetSessionPoolLimit(0);
}
