// The worker pool of the extension: a fixed number of threads running
// queued requests, with a bounded queue so that a flood is refused instead
// of growing without limit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace wyv {

class TWorkerPool {
 public:
  // Starts Threads workers (at least 1). QueueLimit bounds the tasks waiting
  // for a worker (0: no waiting room; a task runs only when a worker is idle).
  TWorkerPool(std::size_t threads, std::size_t queueLimit);
  // Runs every task still queued, then joins the workers.
  ~TWorkerPool();
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  // Queues Task. Answers false, without running it, when all workers are busy
  // and the queue is full, or when the pool is stopping. Thread-safe. A task
  // must not throw (what escapes is swallowed).
  bool TrySubmit(std::function<void()> task);
  std::size_t ThreadCount() const { return workers_.size(); }

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t queueLimit_;
  std::size_t running_ = 0;
  std::size_t sleepers_ = 0;
  std::atomic<std::size_t> spinners_{0};
  std::atomic<std::size_t> queued_{0};  // queue_.size(), readable without the lock
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace wyv
