/*
 * Runs queued tasks on worker threads, or on the thread that waits for one. A single mutex guards
 * the queue and the task states, and is released while a task's work runs. A task is in the queue
 * exactly while its state is pending, so whoever takes it out under the lock alone decides whether
 * it runs.
 */
#include "catalogue/work_pool.h"

#include <algorithm>

// A worker may run at once: threads_ is declared last, so the members it uses already exist.
WorkerPool::WorkerPool(int threads) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { WorkerLoop(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (PoolTask* task : pending_) task->state = PoolTask::State::kIdle;
    pending_.clear();
  }
  available_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::Submit(PoolTask* task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task->state = PoolTask::State::kPending;
    // After every task of the same or a higher priority: first come, first
    // served within a priority.
    auto at = std::find_if(pending_.begin(), pending_.end(),
                           [task](const PoolTask* queued) { return queued->priority < task->priority; });
    // With priorities 5, 3, 1 queued, a new 3 lands just before the 1.
    pending_.insert(at, task);
  }
  available_.notify_one();
}

void WorkerPool::Unqueue(PoolTask* task) {
  pending_.erase(std::find(pending_.begin(), pending_.end(), task));
}

void WorkerPool::Wait(PoolTask* task) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (task->state == PoolTask::State::kPending) {
    Unqueue(task);
    task->state = PoolTask::State::kRunning;
    lock.unlock();
    task->work();
    lock.lock();
    task->state = PoolTask::State::kDone;
    return;
  }
  ++waiting_;
  // An idle or done task returns at once.
  finished_.wait(lock, [task] { return task->state != PoolTask::State::kRunning; });
  --waiting_;
}

void WorkerPool::Withdraw(PoolTask* task) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (task->state == PoolTask::State::kPending) {
    Unqueue(task);
    task->state = PoolTask::State::kIdle;
    return;
  }
  ++waiting_;
  finished_.wait(lock, [task] { return task->state != PoolTask::State::kRunning; });
  --waiting_;
}

void WorkerPool::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    available_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (stopping_) return;
    PoolTask* task = pending_.front();
    pending_.pop_front();
    task->state = PoolTask::State::kRunning;
    lock.unlock();
    task->work();
    lock.lock();
    task->state = PoolTask::State::kDone;
    // Waiters raise waiting_ under this same lock, so none is missed; all are woken because each
    // may want a different task.
    if (waiting_ > 0) finished_.notify_all();
  }
}
