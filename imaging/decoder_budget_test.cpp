#include "imaging/decoder_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

TEST(DecoderBudgetTest, BudgetForTheMachine) {
  struct {
    const char* name;
    uint64_t physical;
    uint64_t budget;
  } cases[] = {
      {"not known: the per-picture cap", 0, 512 * kMiB},
      {"tiny: never nothing", 3, 1},
      {"small machine: a quarter", 100 * kMiB, 25 * kMiB},
      {"1 GiB: a quarter", 1024 * kMiB, 256 * kMiB},
      {"2 GiB: a quarter is the cap", 2048 * kMiB, 512 * kMiB},
      {"64 GiB: the cap", 64 * 1024 * kMiB, 512 * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecoderBudgetFor(c.physical), c.budget);
  }
}

// Requests that are granted without waiting, on the calling thread.
TEST(DecoderBudgetTest, GrantedAtOnce) {
  struct {
    const char* name;
    uint64_t limit;
    uint64_t held;      // reserved first
    uint64_t request;
    uint64_t reserved;  // what the request gets
  } cases[] = {
      {"larger than the whole budget, alone: cut to the budget", 100, 0, 1000, 100},
      {"exactly the rest of the budget", 100, 30, 70, 70},
      {"nothing", 100, 40, 0, 0},
      {"a limit of 0 counts as one byte", 0, 0, 5, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderBudget budget(c.limit);
    const uint64_t first = ReserveDecoderMemory(&budget, c.held);
    EXPECT_EQ(ReserveDecoderMemory(&budget, c.request), c.reserved);
    DecoderBudgetFigures figures = GetDecoderBudgetFigures(&budget);
    EXPECT_EQ(figures.inUse, first + c.reserved);
    EXPECT_EQ(figures.waited, 0u);
    ReleaseDecoderMemory(&budget, c.reserved);
    ReleaseDecoderMemory(&budget, first);
    EXPECT_EQ(GetDecoderBudgetFigures(&budget).inUse, 0u);
  }
}

// A request that does not fit beside a held one waits until that one is
// released, then proceeds; the two were never held together.
TEST(DecoderBudgetTest, SecondWaitsForTheFirst) {
  DecoderBudget budget(100);
  const uint64_t first = ReserveDecoderMemory(&budget, 80);
  std::atomic<bool> granted{false};
  uint64_t second = 0;
  std::thread other([&] {
    second = ReserveDecoderMemory(&budget, 50);
    granted = true;
  });
  WaitForDecoderBudgetWaiters(&budget, 1);
  // It is waiting, and nothing it waits for has changed.
  EXPECT_FALSE(granted.load());
  ReleaseDecoderMemory(&budget, first);
  other.join();
  EXPECT_TRUE(granted.load());
  EXPECT_EQ(second, 50u);
  DecoderBudgetFigures figures = GetDecoderBudgetFigures(&budget);
  EXPECT_EQ(figures.inUse, 50u);
  EXPECT_EQ(figures.mostInUse, 80u);
  EXPECT_EQ(figures.waited, 1u);
  EXPECT_EQ(figures.waiting, 0);
  ReleaseDecoderMemory(&budget, second);
}

// Requests are served in order: a small one that would fit does not pass a
// large one that waits before it; both go once the first is released.  (Which
// of the two threads then runs first is the scheduler's business, so only
// the waiting is checked.)
TEST(DecoderBudgetTest, ServedInOrder) {
  DecoderBudget budget(100);
  const uint64_t first = ReserveDecoderMemory(&budget, 60);
  std::atomic<int> granted{0};
  uint64_t large = 0, small = 0;
  std::thread largeThread([&] {
    large = ReserveDecoderMemory(&budget, 60);
    ++granted;
  });
  WaitForDecoderBudgetWaiters(&budget, 1);
  std::thread smallThread([&] {
    small = ReserveDecoderMemory(&budget, 10);
    ++granted;
  });
  // 60 + 10 fits the budget, yet the small request waits behind the large.
  WaitForDecoderBudgetWaiters(&budget, 2);
  EXPECT_EQ(granted.load(), 0);
  ReleaseDecoderMemory(&budget, first);
  largeThread.join();
  smallThread.join();
  EXPECT_EQ(granted.load(), 2);
  EXPECT_EQ(large, 60u);
  EXPECT_EQ(small, 10u);
  EXPECT_EQ(GetDecoderBudgetFigures(&budget).inUse, 70u);
  ReleaseDecoderMemory(&budget, large);
  ReleaseDecoderMemory(&budget, small);
}

// A larger limit lets a waiting request proceed beside the held one.
TEST(DecoderBudgetTest, RaisedLimitGrantsWaiting) {
  DecoderBudget budget(100);
  const uint64_t first = ReserveDecoderMemory(&budget, 80);
  uint64_t second = 0;
  std::thread other([&] { second = ReserveDecoderMemory(&budget, 50); });
  WaitForDecoderBudgetWaiters(&budget, 1);
  EXPECT_EQ(SetDecoderBudgetLimit(&budget, 200), 100u);
  other.join();
  EXPECT_EQ(second, 50u);
  DecoderBudgetFigures figures = GetDecoderBudgetFigures(&budget);
  EXPECT_EQ(figures.limit, 200u);
  EXPECT_EQ(figures.inUse, 130u);
  ReleaseDecoderMemory(&budget, second);
  ReleaseDecoderMemory(&budget, first);
}

// Many threads taking and handing back shares of every size, some larger
// than the budget: all of them get through, and the shares held at once
// never pass the budget.
TEST(DecoderBudgetTest, ManyThreadsStayWithinTheBudget) {
  DecoderBudget budget(1000);
  const uint64_t sizes[] = {1, 300, 999, 1000, 5000, 450, 0, 700};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        const uint64_t reserved = ReserveDecoderMemory(&budget, sizes[(t + round) % 8]);
        ReleaseDecoderMemory(&budget, reserved);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  DecoderBudgetFigures figures = GetDecoderBudgetFigures(&budget);
  EXPECT_EQ(figures.inUse, 0u);
  EXPECT_EQ(figures.waiting, 0);
  EXPECT_LE(figures.mostInUse, 1000u);
  EXPECT_GT(figures.mostInUse, 0u);
}

}  // namespace
