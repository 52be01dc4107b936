#include "service/uWorkerPool.h"

#include <chrono>

namespace wyv {

TWorkerPool::TWorkerPool(std::size_t threads, std::size_t queueLimit) : queueLimit_(queueLimit) {
  if (threads == 0) threads = 1;
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { Run(); });
}

TWorkerPool::~TWorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

bool TWorkerPool::TrySubmit(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    // Queued tasks beyond the free workers are the ones that wait; a worker
    // that has not reached its wait yet still counts as free.
    std::size_t freeWorkers = workers_.size() - running_;
    if (queue_.size() >= freeWorkers + queueLimit_) return false;
    queue_.push_back(std::move(task));
    queued_.store(queue_.size(), std::memory_order_release);
    // Spinning workers take new tasks themselves; wake a sleeper only for
    // tasks beyond them.
    wake = sleepers_ > 0 && queue_.size() > spinners_.load(std::memory_order_acquire);
  }
  if (wake) wake_.notify_one();
  return true;
}

void TWorkerPool::Run() {
  bool ran = false;
  for (;;) {
    // A worker that has just finished looks for the next task for a few
    // microseconds before it sleeps: under steady load this saves a
    // sleep and a wake-up per request.
    if (ran) {
      spinners_.fetch_add(1, std::memory_order_acq_rel);
      auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
      for (int i = 0; queued_.load(std::memory_order_acquire) == 0; ++i) {
        if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) break;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
      spinners_.fetch_sub(1, std::memory_order_acq_rel);
    }
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      if (ran) --running_;
      while (!stopping_ && queue_.empty()) {
        ++sleepers_;
        wake_.wait(lock);
        --sleepers_;
      }
      if (queue_.empty()) return;  // stopping, and nothing left to run
      task = std::move(queue_.front());
      queue_.pop_front();
      queued_.store(queue_.size(), std::memory_order_release);
      ++running_;
    }
    ran = true;
    try {
      task();
    } catch (...) {
    }
  }
}

}  // namespace wyv
