/*
 * Shares numbered pieces between the calling thread and its helpers through one atomic counter.
 * Each thread takes the next number until the count is reached, so a slow piece occupies only its
 * own thread.
 */
#include "core/parallel_work.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kelbrin {

void run_parallel(std::size_t count, std::size_t workers,
                  const std::function<void(std::size_t piece)>& work) {
  std::atomic<std::size_t> next{0};
  std::mutex failure_lock;
  std::exception_ptr failure;
  const auto drain = [&] {
    try {
      for (std::size_t piece = next.fetch_add(1, std::memory_order_relaxed); piece < count;
           piece = next.fetch_add(1, std::memory_order_relaxed)) {
        work(piece);
      }
    } catch (...) {
      // No piece is handed out after a failure; the first one is rethrown.
      next.store(count, std::memory_order_relaxed);
      const std::lock_guard hold(failure_lock);
      if (!failure) failure = std::current_exception();
    }
  };
  // With 8 workers and 3 pieces this is 3: two helpers and the caller. A count of 0 starts no
  // helper, and the caller's own drain finds nothing.
  const std::size_t threads = std::min({std::max<std::size_t>(workers, 1), count,
                                        max_parallel_workers});
  std::vector<std::jthread> helpers;
  if (threads > 1) helpers.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(drain);
    } catch (const std::system_error&) {
      break;  // no more threads: those running share the rest
    }
  }
  drain();
  // Joining comes first: the helpers use this function's locals, and afterwards the failure can be
  // read without its lock.
  for (std::jthread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kelbrin
