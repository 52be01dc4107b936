#include "service/platform/uWorkerPool.h"

namespace wyv {

TWorkerPool::TWorkerPool(std::size_t threads, std::size_t queueLimit) : queueLimit_(queueLimit) {
  if (threads == 0) threads = 1;
  workers_.reserve(threads);
  idle_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>());
  for (auto& w : workers_) w->thread = std::thread([this, p = w.get()] { Run(*p); });
}

TWorkerPool::~TWorkerPool() { Stop(); }

void TWorkerPool::Stop() {
  std::lock_guard joinLock(joinMutex_);
  std::vector<Worker*> sleeping;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    sleeping.swap(idle_);
    for (Worker* w : sleeping) w->woken = true;
  }
  for (Worker* w : sleeping) w->wake.notify_one();
  for (auto& w : workers_)
    if (w->thread.joinable()) w->thread.join();
}

bool TWorkerPool::TrySubmit(std::function<void()> task) {
  Worker* wake = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    // Queued tasks beyond the free workers are the ones that wait; a worker
    // that has not gone idle yet still counts as free.
    std::size_t freeWorkers = workers_.size() - running_;
    if (queue_.size() >= freeWorkers + queueLimit_) return false;
    queue_.push_back(std::move(task));
    if (!idle_.empty()) {
      wake = idle_.back();
      idle_.pop_back();
      wake->woken = true;
    }
  }
  if (wake) wake->wake.notify_one();
  return true;
}

void TWorkerPool::Run(Worker& self) {
  bool ran = false;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (ran) --running_;
    ran = false;
    while (!stopping_ && queue_.empty()) {
      idle_.push_back(&self);
      self.wake.wait(lock, [&] { return self.woken; });  // set by whoever took this worker off idle_
      self.woken = false;
    }
    if (queue_.empty()) return;  // stopping, and nothing left to run
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    ran = true;
    lock.unlock();
    try {
      task();
    } catch (...) {
    }
    task = nullptr;
    lock.lock();
  }
}

}  // namespace wyv
