/*
 * Shares one byte limit among threads by ticket: a request sleeps until its turn has come and its
 * share fits, then counts as held until released. One mutex guards all the figures, and one
 * condition variable announces changes to them, so sleepers recheck their own condition on each
 * wake.
 */
#include "imaging/decoder_budget.h"

#include "support/platform.h"

uint64_t DecoderBudgetFor(uint64_t physicalMemory) {
  const uint64_t cap = static_cast<uint64_t>(kDecoderMemoryLimit);
  if (physicalMemory == 0) return cap;
  const uint64_t quarter = physicalMemory / 4;
  if (quarter == 0) return 1;
  return quarter < cap ? quarter : cap;
}

DecoderBudget* SharedDecoderBudget() {
  static DecoderBudget budget(DecoderBudgetFor(PhysicalMemoryBytes()));
  return &budget;
}

uint64_t ReserveDecoderMemory(DecoderBudget* budget, uint64_t bytes) {
  std::unique_lock<std::mutex> lock(budget->mutex);
  const uint64_t ticket = budget->nextTicket++;
  // The limit may change while this request waits, so the cut is made again
  // on every look.
  auto granted = [&] {
    const uint64_t wanted = bytes < budget->limit ? bytes : budget->limit;
    // With a limit of 100 and 60 held, a request for 60 sleeps, and a later one for 10 sleeps too,
    // since the turn has not moved on. When nothing is held, the turn alone decides.
    return budget->serving == ticket &&
           (budget->inUse == 0 || budget->inUse + wanted <= budget->limit);
  };
  if (!granted()) {
    ++budget->waited;
    ++budget->waiting;
    budget->changed.notify_all();  // for WaitForDecoderBudgetWaiters
    budget->changed.wait(lock, granted);
    --budget->waiting;
  }
  // Computed under the same lock as the last look, so it matches the limit that look used.
  const uint64_t reserved = bytes < budget->limit ? bytes : budget->limit;
  budget->inUse += reserved;
  if (budget->inUse > budget->mostInUse) budget->mostInUse = budget->inUse;
  ++budget->serving;
  // The next request in line may fit beside this one.
  budget->changed.notify_all();
  return reserved;
}

void ReleaseDecoderMemory(DecoderBudget* budget, uint64_t reserved) {
  if (reserved == 0) return;
  std::lock_guard<std::mutex> lock(budget->mutex);
  // Must be the returned amount: 1000 asked of a limit of 100 reserves 100, and subtracting 1000
  // would wrap the unsigned count.
  budget->inUse -= reserved;
  budget->changed.notify_all();
}

uint64_t SetDecoderBudgetLimit(DecoderBudget* budget, uint64_t limit) {
  std::lock_guard<std::mutex> lock(budget->mutex);
  const uint64_t previous = budget->limit;
  budget->limit = limit > 0 ? limit : 1;
  budget->mostInUse = budget->inUse;
  budget->changed.notify_all();
  return previous;
}

DecoderBudgetFigures GetDecoderBudgetFigures(DecoderBudget* budget) {
  // One lock for the whole copy keeps the figures consistent with each other.
  std::lock_guard<std::mutex> lock(budget->mutex);
  DecoderBudgetFigures figures;
  figures.limit = budget->limit;
  figures.inUse = budget->inUse;
  figures.mostInUse = budget->mostInUse;
  figures.waited = budget->waited;
  figures.waiting = budget->waiting;
  return figures;
}

void WaitForDecoderBudgetWaiters(DecoderBudget* budget, int count) {
  std::unique_lock<std::mutex> lock(budget->mutex);
  budget->changed.wait(lock, [&] { return budget->waiting >= count; });
}
