// The memory that the thumbnail decoders of one process share.
//
// Each decoder may take up to kDecoderMemoryLimit (a progressive picture
// keeps all its DCT coefficients until its last scan), and the walk runs
// several thumbnail passes at once.  Without a common account, sixteen
// workers on large progressive pictures could ask for 8 GiB together.  A
// pass therefore reserves what its decoder will need from one budget before
// it starts decoding, and waits while the other passes hold too much of it.
//
// The budget only decides when a pass runs, never whether it succeeds: a
// request larger than the whole budget is cut down to the budget, so a
// picture proceeds as soon as it holds the budget alone.  Whether a picture
// is refused for want of memory depends on the per-picture cap alone, and the
// thumbnails are the same at every worker count and on every machine.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// The most working memory one decoder may take (libjpeg's
// max_memory_to_use).  A header that claims more is answered with the
// library's "Backing store not supported" error, like any other broken
// picture; see thumbnail.cpp.
constexpr long kDecoderMemoryLimit = 512L * 1024 * 1024;

// The budget for a machine with `physicalMemory` bytes: a quarter of it,
// never more than kDecoderMemoryLimit, and at least one byte.  A
// `physicalMemory` of 0 (not known) gives kDecoderMemoryLimit.
uint64_t DecoderBudgetFor(uint64_t physicalMemory);

// One budget.  Its members belong to the functions below; a caller only
// constructs it.
struct DecoderBudget {
  explicit DecoderBudget(uint64_t limit) : limit(limit > 0 ? limit : 1) {}
  DecoderBudget(const DecoderBudget&) = delete;
  DecoderBudget& operator=(const DecoderBudget&) = delete;

  std::mutex mutex;
  std::condition_variable changed;  // a reservation ended, a turn passed, the limit moved
  uint64_t limit;
  uint64_t inUse = 0;
  // Requests are served in the order they arrive, so a large picture is not
  // passed over for ever by a stream of small ones.
  uint64_t nextTicket = 0;
  uint64_t serving = 0;
  int waiting = 0;          // requests not granted yet
  uint64_t mostInUse = 0;
  uint64_t waited = 0;      // requests that could not be granted at once
};

// The budget of the thumbnail passes of this process: DecoderBudgetFor the
// machine's physical memory, made on first use.
DecoderBudget* SharedDecoderBudget();

// Reserves `bytes` (cut down to the limit) and returns the amount reserved,
// which the caller hands back to ReleaseDecoderMemory when its decoder is
// gone.  Blocks while other reservations are held and this one would take the
// total above the limit, and while an earlier request is still waiting; a
// request made while nothing is held and nobody waits before it is granted at
// once, whatever its size.
// REQUIRES: the calling thread holds no reservation of this budget (it could
// wait for itself).
uint64_t ReserveDecoderMemory(DecoderBudget* budget, uint64_t bytes);

// Hands back what ReserveDecoderMemory returned.  0 does nothing.
void ReleaseDecoderMemory(DecoderBudget* budget, uint64_t reserved);

// Sets the limit (at least one byte) and returns the previous one.  Held
// reservations stay; waiting requests are looked at again; the most held at
// once starts again from what is held now.  For tests and
// measurements: a small limit makes the passes take turns.
uint64_t SetDecoderBudgetLimit(DecoderBudget* budget, uint64_t limit);

// What the budget has seen, for tests and measurements.
struct DecoderBudgetFigures {
  uint64_t limit = 0;
  uint64_t inUse = 0;      // held now
  uint64_t mostInUse = 0;  // the most held at once since the limit was last set
  uint64_t waited = 0;     // requests that had to wait
  int waiting = 0;         // requests waiting now
};
DecoderBudgetFigures GetDecoderBudgetFigures(DecoderBudget* budget);

// Blocks until at least `count` requests are waiting.  For tests: it shows
// that a pass is held back without timing anything.
void WaitForDecoderBudgetWaiters(DecoderBudget* budget, int count);
