// One unit of work in a transaction of its own, run again when the server
// ends it for a reason a new attempt may cure (a deadlock with another
// request on the same tables, a lock wait timeout). Inside a caller's
// transaction the work runs once, in it: the caller decides what happens
// on failure. Attempts wait a little longer each time, by a varying
// amount, so that two requests that chose each other as victims do not meet
// again at once. In the service a lost connection ends the work at once
// with its own failure: the service does not reconnect.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "data/uDBManager.h"
#include "metadata/uVxSqlKind.h"

namespace wyv {

template <class F>
void RunRetryingOwnTransaction(TDBManager& dbm, const std::string& con, F&& work,
                               const std::function<void(const std::exception&)>& onRetry = {},
                               int attempts = 5) {
  const bool own = !dbm.InTransaction();
  thread_local std::minstd_rand jitter{std::random_device{}()};
  for (int attempt = 1;; ++attempt) {
    if (own) dbm.StartTransaction(con);
    try {
      work();
      if (own) dbm.Commit(con);
      return;
    } catch (const std::exception& e) {
      // A rollback that fails as well (the connection is gone) never hides
      // the failure that ended the work, nor is the work tried again then.
      bool back = !own;
      if (own) try {
          dbm.RollBack(con);
          back = true;
        } catch (const std::exception&) {
        }
      if (!own || !back || attempt >= attempts || !IsRetryableDbFailure(e)) throw;
      // The service does not reconnect: a new attempt would meet the
      // closed session.
      if (IsConnectionFailure(e) && dbm.gf && dbm.gf->IsService) throw;
      if (onRetry) onRetry(e);
      std::this_thread::sleep_for(std::chrono::milliseconds(
          20 * attempt + std::uniform_int_distribution<int>(0, 40 * attempt)(jitter)));
    } catch (...) {
      if (own) dbm.RollBack(con);
      throw;
    }
  }
}

}  // namespace wyv
