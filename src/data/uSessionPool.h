// Open database sessions kept for the next connect to the same server,
// database and login, so that a request does not pay a fresh login (a
// password exchange and a new server process on PostgreSQL) each time.
//
// The pool is off (limit 0) unless the process switches it on: the service
// library does so when it is loaded; library callers and the tests connect
// afresh each time. A session goes back only when it is open, outside any
// transaction and reads no rows, and the server first forgets what its
// caller left (temporary tables, settings and the role, locks, prepared
// statements other than the client's own): a lock is free and a temporary
// table gone as soon as the release returns (under DeferredReleases, as
// soon as the server has run the reset, which went before the release),
// and a session whose reset fails, or that the reset cannot make as a fresh
// one would be, is closed. A take sends nothing to the server; it skips
// (and closes) a session the server has ended while idle.
// Idle sessions are closed after the idle time (kIdleSeconds) by a timer of
// the pool, also when no further call comes; the timer thread starts when
// the pool first keeps a session and is stopped (joined) by
// DrainSessionPool and SetSessionPoolLimit(0). All calls are thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "data/uDbBackend.h"

namespace wyv {

inline constexpr int kIdleSeconds = 60;

// Most idle sessions kept over all keys; 0 switches the pool off, closes
// what it holds and stops its timer.
void SetSessionPoolLimit(std::size_t maxIdle);
std::size_t SessionPoolLimit();
// How long a session may stay idle before it is closed (kIdleSeconds
// unless set); applies to the sessions already idle too.
void SetSessionPoolIdleTime(std::chrono::milliseconds idle);
// Closes every idle session and stops the timer (at unload).
void DrainSessionPool();
// Number of idle sessions held now.
std::size_t IdleSessionCount();

// The key of one login. The password enters only as a digest.
std::string SessionPoolKey(std::string_view kind, std::string_view host, std::string_view port,
                           std::string_view user, std::string_view password, std::string_view dbname);

// An idle session of key, or null when none is left that the server has
// not ended. A session whose reset is still on its way (DeferredReleases)
// is handed on only once its answer has been read and checked here; the
// most recently used session whose reset is done, or went a while ago,
// goes first, else the one whose reset went longest ago.
std::unique_ptr<DbSession> TakePooledSession(const std::string& key);
// Resets s and keeps it for key when the pool is on, key is set and s can
// serve again; closes it otherwise. The reset is done before it returns,
// but for a session whose reset has gone already (DbSession::ResetInFlight)
// while a DeferredReleases scope lives on this thread: that one is kept as
// it is, and its take reads and checks the reset.
void ReleaseSession(std::unique_ptr<DbSession> s, const std::string& key);

// While it lives, a session whose last round trip carries its reset leaves
// the reset's answer unread, and its release keeps it so, so that the
// thread can hand on what it has as soon as its own statements are
// answered (the service: its answer). The server runs the reset at once;
// the pool reads and checks it before the session serves again, so nothing
// is reused before it is proven as a fresh one. Scopes nest.
class DeferredReleases {
 public:
  DeferredReleases();
  ~DeferredReleases();
  DeferredReleases(const DeferredReleases&) = delete;
  DeferredReleases& operator=(const DeferredReleases&) = delete;
  // True while a scope lives on the calling thread.
  static bool Active();
};

}  // namespace wyv
