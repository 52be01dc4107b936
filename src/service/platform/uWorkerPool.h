// The worker pool of the extension: a fixed number of threads running
// queued requests, with a bounded queue so that a flood is refused instead
// of growing without limit.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace wyv {

class TWorkerPool {
 public:
  // Starts Threads workers (at least 1). QueueLimit bounds the tasks waiting
  // for a worker (0: no waiting room; a task runs only when a worker is idle).
  TWorkerPool(std::size_t threads, std::size_t queueLimit);
  // Stops (see Stop).
  ~TWorkerPool();
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  // Queues Task. Answers false, without running it, when all workers are busy
  // and the queue is full, or when the pool is stopping. Thread-safe. A task
  // must not throw (what escapes is swallowed).
  bool TrySubmit(std::function<void()> task);
  std::size_t ThreadCount() const { return workers_.size(); }
  // Refuses further tasks, runs every task still queued, then joins the
  // workers. Safe to call while other threads still call TrySubmit, and more
  // than once; must not be called from a task.
  void Stop();

 private:
  // An idle worker sleeps on its own condition (under mutex_) until whoever
  // takes it off idle_ sets woken. A condition, not a semaphore: a
  // semaphore spins and yields before it sleeps, on every idle turn.
  struct Worker {
    std::condition_variable wake;
    bool woken = false;
    std::thread thread;
  };
  void Run(Worker& self);

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  // Idle workers, the one that went idle last on top: it is woken first, so
  // a light load keeps a few warm threads busy instead of rotating all.
  std::vector<Worker*> idle_;
  std::size_t queueLimit_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::mutex joinMutex_;  // one Stop joins; a second waits for it
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace wyv
