#include "platform/heap.h"

#include <gtest/gtest.h>

#include <string>

#include "core/memory_advice.h"
#include "json/value.h"
#include "json/writer.h"

namespace kelbrin::platform {
namespace {

// With the heap tuned, blocks at and around the size that gets its own
// mapping (where large pages are asked for) are filled and read back
// exactly, at any alignment inside the block.
TEST(Heap, AdvisedBlocksKeepTheirBytes) {
  tune_heap();
  for (const std::size_t size : {heap_own_mapping_bytes - 1, heap_own_mapping_bytes, heap_own_mapping_bytes + 4099}) {
    std::string block(size, '\0');
    for (std::size_t i = 0; i < size; i += 4093) block[i] = static_cast<char>(i % 251 + 1);
    advise_large_block(block.data() + 1, size - 1);
    for (std::size_t i = 0; i < size; i += 4093) ASSERT_EQ(block[i], static_cast<char>(i % 251 + 1)) << size << " " << i;
    block.back() = 'z';
    EXPECT_EQ(block.back(), 'z');
  }
  // A written text larger than a block of its own, reserved and grown.
  const std::string piece(1000, 'h');
  const std::size_t count = heap_own_mapping_bytes / 1000 + 1;
  const json::Value value(json::Array(count, json::Value(piece)));
  const std::string text = json::to_compact_string(value);
  std::string grown;
  json::write_compact(grown, value);
  ASSERT_EQ(text.size(), 1 + count * 1003);
  EXPECT_EQ(text, grown);
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_EQ(text.compare(1 + i * 1003, 1003, '"' + piece + (i + 1 == count ? "\"]" : "\",")), 0) << i;
  }
}

}  // namespace
}  // namespace kelbrin::platform
