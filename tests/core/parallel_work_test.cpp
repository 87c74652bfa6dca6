#include "core/parallel_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

namespace kelbrin {
namespace {

TEST(ParallelWork, EveryPieceRunsOnce) {
  struct Case {
    std::size_t count;
    std::size_t workers;
  };
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{5, 0}, Case{5, 1}, Case{1000, 3},
                       Case{200, max_parallel_workers + 10}}) {
    std::vector<std::atomic<int>> runs(c.count);
    run_parallel(c.count, c.workers, [&](std::size_t piece) { runs[piece].fetch_add(1); });
    for (std::size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(runs[i].load(), 1) << c.count << " pieces, " << c.workers << " workers, piece " << i;
    }
  }
}

// Running out of memory on a helper thread ends the run on the caller's
// thread, as it would with one thread, instead of terminating the process.
TEST(ParallelWork, AFailingPieceSurfacesOnTheCaller) {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> helper_failed{false};
  auto run = [&] {
    run_parallel(64, 2, [&](std::size_t) {
      if (std::this_thread::get_id() != caller) {
        helper_failed = true;
        throw std::bad_alloc();
      }
      // The caller's pieces wait for the helper's failure (or give up).
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!helper_failed && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    });
  };
  EXPECT_THROW(run(), std::bad_alloc);
  EXPECT_TRUE(helper_failed) << "no helper thread ran a piece";
}

}  // namespace
}  // namespace kelbrin
