#include "service/uWorkerPool.h"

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
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    // Queued tasks beyond the free workers are the ones that wait; a worker
    // that has not reached its wait yet still counts as free.
    std::size_t freeWorkers = workers_.size() - running_;
    if (queue_.size() >= freeWorkers + queueLimit_) return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void TWorkerPool::Run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to run
      task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    try {
      task();
    } catch (...) {
    }
    std::lock_guard lock(mutex_);
    --running_;
  }
}

}  // namespace wyv
