#include "data/uSessionPool.h"

#include <openssl/evp.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace wyv {

namespace {

using Clock = std::chrono::steady_clock;

struct Idle {
  std::string key;
  std::unique_ptr<DbSession> session;
  Clock::time_point since;
};

struct Pool {
  std::mutex m;
  std::size_t limit = 0;
  std::deque<Idle> idle;  // oldest first
  // At unload or exit whatever is still idle is closed (a host that ends
  // the library properly has drained it before).
  ~Pool() {
    for (auto& i : idle) {
      try {
        if (i.session) i.session->Close();
      } catch (...) {
      }
    }
  }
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
  const auto cut = Clock::now() - std::chrono::seconds(kIdleSeconds);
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

}  // namespace

void SetSessionPoolLimit(std::size_t maxIdle) {
  std::vector<std::unique_ptr<DbSession>> gone;
  {
    Pool& p = ThePool();
    std::lock_guard g(p.m);
    p.limit = maxIdle;
    Expire(p, gone);
  }
  CloseAll(gone);
}

std::size_t SessionPoolLimit() {
  Pool& p = ThePool();
  std::lock_guard g(p.m);
  return p.limit;
}

void DrainSessionPool() {
  std::vector<std::unique_ptr<DbSession>> gone;
  {
    Pool& p = ThePool();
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
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!EVP_Digest(password.data(), password.size(), md, &n, EVP_sha256(), nullptr)) n = 0;
  static const char* hex = "0123456789abcdef";
  std::string digest;
  for (unsigned int i = 0; i < n; ++i) {
    digest += hex[md[i] >> 4];
    digest += hex[md[i] & 15];
  }
  // Unit separators keep the parts apart whatever they hold.
  std::string key;
  for (std::string_view part : {kind, host, port, user, std::string_view(digest), dbname}) {
    key.append(part);
    key += '\x1f';
  }
  return key;
}

std::unique_ptr<DbSession> TakePooledSession(const std::string& key) {
  Pool& p = ThePool();
  for (;;) {
    std::unique_ptr<DbSession> s;
    std::vector<std::unique_ptr<DbSession>> gone;
    {
      std::lock_guard g(p.m);
      Expire(p, gone);
      // The most recently used session of the key: the likeliest to answer.
      for (auto it = p.idle.rbegin(); it != p.idle.rend(); ++it) {
        if (it->key == key) {
          s = std::move(it->session);
          p.idle.erase(std::next(it).base());
          break;
        }
      }
    }
    CloseAll(gone);
    if (!s) return nullptr;
    bool ok = false;
    try {
      ok = s->ResetState();
    } catch (...) {
    }
    if (ok) return s;
    try {
      s->Close();
    } catch (...) {
    }
  }
}

void ReleaseSession(std::unique_ptr<DbSession> s, const std::string& key) {
  if (!s) return;
  bool keep = false;
  try {
    keep = !key.empty() && SessionPoolLimit() > 0 && s->PrepareForReuse();
  } catch (...) {
  }
  std::vector<std::unique_ptr<DbSession>> gone;
  if (keep) {
    Pool& p = ThePool();
    std::lock_guard g(p.m);
    if (p.limit > 0) {
      p.idle.push_back({key, std::move(s), Clock::now()});
      Expire(p, gone);
    }
  }
  if (s) gone.push_back(std::move(s));
  CloseAll(gone);
}

}  // namespace wyv
