#include "data/uSessionPool.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace wyv {

namespace {

using Clock = std::chrono::steady_clock;

// Far more than a reset takes on the server (well under a millisecond).
constexpr auto kResetAnswerTime = std::chrono::milliseconds(5);

struct Idle {
  std::string key;
  std::unique_ptr<DbSession> session;
  Clock::time_point since;
};

struct Pool {
  std::mutex m;
  std::size_t limit = 0;
  Clock::duration idleTime = std::chrono::seconds(kIdleSeconds);
  std::deque<Idle> idle;  // oldest first
  // The timer closes sessions idle too long while no call comes. It runs
  // while timerRun is the number it was started with; a stop moves it on.
  std::condition_variable wake;
  std::thread timer;
  std::uint64_t timerRun = 0;
  // When the timer looks next. A session that goes idle is due later than
  // that (its time counts from now), so it need not wake the timer: a
  // release tells the timer only when it would look too late.
  Clock::time_point timerWake = Clock::time_point::max();
  // At unload or exit the timer is stopped and whatever is still idle is
  // closed (a host that ends the library properly has drained it before).
  ~Pool();
};

// One pool per process image. An object, not a pointer to one: the library
// that holds it can be unloaded, and the pool must go with it.
Pool& ThePool() {
  static Pool p;
  return p;
}

// Moves the sessions idle too long (and those beyond the limit) out of the
// pool; the caller closes them outside the lock.
void Expire(Pool& p, std::vector<std::unique_ptr<DbSession>>& out) {
  const auto cut = Clock::now() - p.idleTime;
  while (!p.idle.empty() && (p.idle.front().since < cut || p.idle.size() > p.limit)) {
    out.push_back(std::move(p.idle.front().session));
    p.idle.pop_front();
  }
}

void CloseAll(std::vector<std::unique_ptr<DbSession>>& v) {
  for (auto& s : v) {
    try {
      if (s) s->Close();
    } catch (...) {
    }
  }
  v.clear();
}

// Wakes when the oldest idle session's time is up (or when told), closes
// what has expired, and ends when the pool moves timerRun on.
void TimerLoop(Pool& p, std::uint64_t run) {
  std::unique_lock lock(p.m);
  while (p.timerRun == run) {
    // With nothing idle it still looks once every idle time, so that the
    // next session to go idle is never due before the timer looks.
    const auto now = Clock::now();
    if (!p.idle.empty())
      p.timerWake = p.idle.front().since + p.idleTime;
    else if (p.idleTime > Clock::duration::zero() && now < Clock::time_point::max() - p.idleTime)
      p.timerWake = now + p.idleTime;
    else
      p.timerWake = Clock::time_point::max();
    if (p.timerWake == Clock::time_point::max())
      p.wake.wait(lock);
    else
      p.wake.wait_until(lock, p.timerWake);
    if (p.timerRun != run) break;
    std::vector<std::unique_ptr<DbSession>> gone;
    Expire(p, gone);
    if (gone.empty()) continue;
    lock.unlock();
    CloseAll(gone);
    lock.lock();
  }
}

// With the lock held: starts the timer unless it runs.
void StartTimer(Pool& p) {
  if (p.timer.joinable()) return;
  const std::uint64_t run = ++p.timerRun;
  p.timerWake = Clock::time_point::max();
  p.timer = std::thread([&p, run] { TimerLoop(p, run); });
}

// Without the lock: stops the timer and waits until it has ended.
void StopTimer(Pool& p) {
  std::thread t;
  {
    std::lock_guard g(p.m);
    if (!p.timer.joinable()) return;
    ++p.timerRun;
    t = std::move(p.timer);
  }
  p.wake.notify_all();
  t.join();
}

Pool::~Pool() {
  StopTimer(*this);
  for (auto& i : idle) {
    try {
      if (i.session) i.session->Close();
    } catch (...) {
    }
  }
}

}  // namespace

void SetSessionPoolLimit(std::size_t maxIdle) {
  std::vector<std::unique_ptr<DbSession>> gone;
  Pool& p = ThePool();
  {
    std::lock_guard g(p.m);
    p.limit = maxIdle;
    Expire(p, gone);
  }
  if (maxIdle == 0) StopTimer(p);
  CloseAll(gone);
}

std::size_t SessionPoolLimit() {
  Pool& p = ThePool();
  std::lock_guard g(p.m);
  return p.limit;
}

void SetSessionPoolIdleTime(std::chrono::milliseconds idle) {
  Pool& p = ThePool();
  {
    std::lock_guard g(p.m);
    p.idleTime = idle;
  }
  p.wake.notify_all();
}

void DrainSessionPool() {
  std::vector<std::unique_ptr<DbSession>> gone;
  Pool& p = ThePool();
  StopTimer(p);
  {
    std::lock_guard g(p.m);
    for (auto& i : p.idle) gone.push_back(std::move(i.session));
    p.idle.clear();
  }
  CloseAll(gone);
}

std::size_t IdleSessionCount() {
  Pool& p = ThePool();
  std::lock_guard g(p.m);
  return p.idle.size();
}

std::string SessionPoolKey(std::string_view kind, std::string_view host, std::string_view port,
                           std::string_view user, std::string_view password, std::string_view dbname) {
  // Fetched once: a digest looked up by name on every call costs more than
  // the hashing of a password.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!EVP_Digest(password.data(), password.size(), md, &n, sha256 ? sha256 : EVP_sha256(), nullptr)) n = 0;
  static constexpr char hex[] = "0123456789abcdef";
  char digest[2 * EVP_MAX_MD_SIZE];
  for (unsigned int i = 0; i < n; ++i) {
    digest[2 * i] = hex[md[i] >> 4];
    digest[2 * i + 1] = hex[md[i] & 15];
  }
  const std::string_view parts[] = {kind, host, port, user, std::string_view(digest, 2 * std::size_t{n}), dbname};
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size() + 1;
  // Unit separators keep the parts apart whatever they hold.
  std::string key;
  key.reserve(size);
  for (std::string_view part : parts) {
    key.append(part);
    key += '\x1f';
  }
  return key;
}

namespace {
thread_local int tDeferring = 0;
}

DeferredReleases::DeferredReleases() { ++tDeferring; }
DeferredReleases::~DeferredReleases() { --tDeferring; }
bool DeferredReleases::Active() { return tDeferring > 0; }

std::unique_ptr<DbSession> TakePooledSession(const std::string& key) {
  Pool& p = ThePool();
  std::unique_ptr<DbSession> s;
  std::vector<std::unique_ptr<DbSession>> gone;
  for (;;) {
    std::unique_ptr<DbSession> taken;
    {
      std::lock_guard g(p.m);
      Expire(p, gone);
      // The most recently used session of the key whose reset is done, or
      // went long enough ago to be answered by now: the likeliest to answer,
      // and the others can stay idle long enough to be closed. Else the one
      // whose reset went longest ago. (Only the choice: whichever is taken,
      // its reset is read and checked below.)
      const auto answered = Clock::now() - kResetAnswerTime;
      auto pick = p.idle.end();
      for (auto it = p.idle.rbegin(); it != p.idle.rend(); ++it)
        if (it->key == key && (!it->session->ResetInFlight() || it->since < answered)) {
          pick = std::next(it).base();
          break;
        }
      if (pick == p.idle.end())
        pick = std::find_if(p.idle.begin(), p.idle.end(), [&](const Idle& i) { return i.key == key; });
      if (pick == p.idle.end()) break;
      taken = std::move(pick->session);
      p.idle.erase(pick);
    }
    // Outside the lock: reading the reset's answer may wait for it. One
    // that fails, or that the server has ended meanwhile, goes, and the
    // next is tried.
    bool ok = false;
    try {
      ok = !taken->ResetInFlight() || taken->ResetState();
    } catch (...) {
      ok = false;
    }
    if (ok && !taken->DroppedWhileIdle()) {
      s = std::move(taken);
      break;
    }
    gone.push_back(std::move(taken));
  }
  CloseAll(gone);
  return s;
}

void ReleaseSession(std::unique_ptr<DbSession> s, const std::string& key) {
  if (!s) return;
  // The reset runs here, on the caller's thread before its work is done,
  // so that nothing of that work (a lock above all) outlives it; one that
  // went with the caller's last statements is read and checked by the take.
  bool keep = false;
  try {
    keep = !key.empty() && SessionPoolLimit() > 0 &&
           ((DeferredReleases::Active() && s->ResetInFlight()) || (s->PrepareForReuse() && s->ResetState()));
  } catch (...) {
    keep = false;
  }
  std::vector<std::unique_ptr<DbSession>> gone;
  if (keep) {
    Pool& p = ThePool();
    std::lock_guard g(p.m);
    if (p.limit > 0) {
      const auto now = Clock::now();
      p.idle.push_back({key, std::move(s), now});
      Expire(p, gone);
      StartTimer(p);
      if (p.idle.empty() || p.idle.front().since + p.idleTime < p.timerWake) p.wake.notify_all();
    }
  }
  if (s) gone.push_back(std::move(s));
  CloseAll(gone);
}

}  // namespace wyv
