#include "core/parallel_work.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace kelbrin
