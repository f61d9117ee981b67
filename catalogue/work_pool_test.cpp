#include "catalogue/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Without threads nothing runs until it is waited for, and then on the
// waiting thread; a withdrawn task never runs; a task left queued when the
// pool ends is dropped.
TEST(WorkPoolTest, NoThreadsRunsOnTheWaitingThread) {
  std::vector<std::string> ran;
  std::thread::id where;
  PoolTask a, b, c;
  a.work = [&] { ran.push_back("a"); };
  b.work = [&] {
    ran.push_back("b");
    where = std::this_thread::get_id();
  };
  c.work = [&] { ran.push_back("c"); };
  {
    WorkerPool pool(0);
    EXPECT_EQ(pool.threads(), 0);
    pool.Submit(&a);
    pool.Submit(&b);
    pool.Submit(&c);
    EXPECT_TRUE(ran.empty());
    pool.Wait(&b);
    EXPECT_EQ(ran, std::vector<std::string>{"b"});
    EXPECT_EQ(where, std::this_thread::get_id());
    EXPECT_EQ(b.state, PoolTask::State::kDone);
    pool.Withdraw(&a);
    EXPECT_EQ(a.state, PoolTask::State::kIdle);
    pool.Wait(&b);  // done already: returns at once
  }
  EXPECT_EQ(ran, std::vector<std::string>{"b"});
  EXPECT_EQ(c.state, PoolTask::State::kIdle);
}

// Every task runs exactly once, whoever runs it.
TEST(WorkPoolTest, ManyTasksManyThreads) {
  for (int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    std::vector<std::unique_ptr<PoolTask>> tasks;
    std::vector<std::atomic<int>> runs(200);
    for (int i = 0; i < 200; ++i) {
      tasks.push_back(std::make_unique<PoolTask>());
      tasks.back()->work = [&runs, i] { runs[i]++; };
      pool.Submit(tasks.back().get());
    }
    // Waited for in an order of our own, some withdrawn instead.
    for (int i = 199; i >= 0; --i) {
      if (i % 7 == 0)
        pool.Withdraw(tasks[i].get());
      else
        pool.Wait(tasks[i].get());
    }
    for (int i = 0; i < 200; ++i) {
      if (i % 7 == 0)
        EXPECT_LE(runs[i].load(), 1) << i;
      else
        EXPECT_EQ(runs[i].load(), 1) << i;
    }
  }
}

// Higher priority first; first come, first served within a priority.  A
// running task that is withdrawn is waited for.
TEST(WorkPoolTest, PriorityAndWithdrawWhileRunning) {
  WorkerPool pool(1);
  std::mutex mutex;
  std::condition_variable cv;
  bool started = false, release = false, last = false;
  std::vector<std::string> order;
  auto record = [&](const char* name) {
    std::lock_guard<std::mutex> lock(mutex);
    order.push_back(name);
  };
  PoolTask gate;
  gate.work = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    started = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    order.push_back("gate");
  };
  pool.Submit(&gate);
  {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return started; });
  }
  // Queued while the only worker is busy.
  PoolTask low1, low2, high, end;
  low1.work = [&] { record("low1"); };
  low2.work = [&] { record("low2"); };
  high.work = [&] { record("high"); };
  high.priority = 1;
  end.priority = -1;
  end.work = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    last = true;
    cv.notify_all();
  };
  pool.Submit(&end);
  pool.Submit(&low1);
  pool.Submit(&low2);
  pool.Submit(&high);
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
    cv.notify_all();
  });
  pool.Withdraw(&gate);  // running: returns only once it is done
  EXPECT_EQ(gate.state, PoolTask::State::kDone);
  releaser.join();
  {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return last; });
  }
  for (PoolTask* task : {&low1, &low2, &high, &end}) pool.Wait(task);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(order, (std::vector<std::string>{"gate", "high", "low1", "low2"}));
}

}  // namespace
