// Open database sessions kept for the next connect to the same server,
// database and login, so that a request does not pay a fresh login (a
// password exchange and a new server process on PostgreSQL) each time.
//
// The pool is off (limit 0) unless the process switches it on: the service
// library does so when it is loaded; library callers and the tests connect
// afresh each time. A session goes back only when it is open, outside any
// transaction and reads no rows; before it serves again the server forgets
// what the earlier caller left (temporary tables, settings, locks, prepared
// statements), and a session the server no longer answers is closed and
// the next one, or a new connect, taken instead. Idle sessions are closed
// after kIdleSeconds. All calls are thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "data/uDbBackend.h"

namespace wyv {

inline constexpr int kIdleSeconds = 60;

// Most idle sessions kept over all keys; 0 switches the pool off and closes
// what it holds.
void SetSessionPoolLimit(std::size_t maxIdle);
std::size_t SessionPoolLimit();
// Closes every idle session (at unload).
void DrainSessionPool();
// Number of idle sessions held now.
std::size_t IdleSessionCount();

// The key of one login. The password enters only as a digest.
std::string SessionPoolKey(std::string_view kind, std::string_view host, std::string_view port,
                           std::string_view user, std::string_view password, std::string_view dbname);

// A reset idle session of key, or null when none answers.
std::unique_ptr<DbSession> TakePooledSession(const std::string& key);
// Keeps s for key when the pool is on, key is set and s can serve again;
// closes it otherwise.
void ReleaseSession(std::unique_ptr<DbSession> s, const std::string& key);

}  // namespace wyv
