// Running independent pieces of work on several threads.
//
// A run hands out pieces 0..count-1 in increasing order to its workers (the
// calling thread is one of them) and returns when every piece is done. The
// pieces must not depend on each other; whoever needs an order merges the
// results afterwards by piece number, so the outcome never depends on which
// thread ran what.
#pragma once

#include <cstddef>
#include <functional>

namespace kelbrin {

/// Threads one run may use, the caller's included (count): far above the
/// cores of the machines we run on; more would only add start-up cost.
inline constexpr std::size_t max_parallel_workers = 64;

/// Calls `work(piece)` once for every piece in [0, count), on at most
/// min(workers, count, max_parallel_workers) threads; 0 workers counts as 1.
/// When the system refuses a thread, the threads that did start (at least
/// the caller) take its share. When `work` throws (running out of memory),
/// no further piece starts and the first exception is rethrown on the
/// calling thread once every worker has stopped.
void run_parallel(std::size_t count, std::size_t workers,
                  const std::function<void(std::size_t piece)>& work);

}  // namespace kelbrin
