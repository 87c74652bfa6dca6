#include "core/parallel_work.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace kelbrin {

void run_parallel(std::size_t count, std::size_t workers,
                  const std::function<void(std::size_t piece)>& work) {
  std::atomic<std::size_t> next{0};
  const auto drain = [&] {
    for (std::size_t piece = next.fetch_add(1, std::memory_order_relaxed); piece < count;
         piece = next.fetch_add(1, std::memory_order_relaxed)) {
      work(piece);
    }
  };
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
  // The helpers join as they go out of scope, after their last piece.
}

}  // namespace kelbrin
