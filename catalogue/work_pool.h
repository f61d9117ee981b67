// A pool of worker threads that does work ahead of the one thread that needs
// its results (the walk), which takes them in an order of its own.
//
// The submitter owns every PoolTask and keeps it alive until the task is
// done or withdrawn.  Tasks are started highest priority first and, within
// one priority, in the order submitted.  A pool of 0 threads starts nothing
// by itself: every task runs on the submitter's thread when it is waited
// for, so a one-processor run does all its work on the walk's thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct PoolTask {
  std::function<void()> work;  // runs once, on a worker or on the waiting thread
  int priority = 0;

  // Kept by the pool, under its lock.
  enum class State { kIdle, kPending, kRunning, kDone };
  State state = State::kIdle;
};

class WorkerPool {
 public:
  // Starts `threads` worker threads (0 or more).
  explicit WorkerPool(int threads);
  // Waits for the running tasks; pending ones are dropped unrun.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int threads() const { return static_cast<int>(threads_.size()); }

  // Queues a task.  REQUIRES: the task is idle (new, or done and not queued).
  void Submit(PoolTask* task);

  // Returns when the task is done.  A task that no worker has started yet is
  // taken off the queue and run here, on the calling thread.
  void Wait(PoolTask* task);

  // Takes a task back: a pending one leaves the queue unrun, a running one is
  // waited for.  Afterwards the pool no longer refers to it.
  void Withdraw(PoolTask* task);

 private:
  void WorkerLoop();
  // Removes a pending task from the queue.  REQUIRES: mutex_ held.
  void Unqueue(PoolTask* task);

  std::mutex mutex_;
  std::condition_variable available_;  // a task was queued, or the pool stops
  std::condition_variable finished_;   // a task is done
  std::deque<PoolTask*> pending_;
  int waiting_ = 0;  // threads in Wait or Withdraw for a running task
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
