// Running out of memory is an answer, never an abort: whole command lines
// run with one allocation failing, for allocation after allocation, and
// every run ends either as the run without a failure does or with the
// MEMORY_EXHAUSTED error in its output mode.
//
// This program replaces the global allocation functions with ones that
// can fail a chosen allocation, so it is a test program of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "cli/cli_main.h"
#include "json/reader.h"

namespace {

// The allocation that fails (numbered from 0 since the last reset), or -1.
std::atomic<std::int64_t> failing_allocation{-1};
std::atomic<std::int64_t> allocations{0};

void* allocate(std::size_t size, std::size_t alignment = 0) {
  if (allocations.fetch_add(1, std::memory_order_relaxed) ==
      failing_allocation.load(std::memory_order_relaxed)) {
    throw std::bad_alloc();
  }
  if (size == 0) size = 1;
  void* block = alignment == 0 ? std::malloc(size)
                               : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* allocate_or_null(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size);
}
void* operator new(std::size_t size, std::align_val_t a) {
  return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return allocate(size, static_cast<std::size_t>(a));
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }

namespace kelbrin::cli {
namespace {

// Runs `args` once without a failure, then with allocation k failing for
// every k in steps of `stride` below the clean run's count.
void expect_every_failure_answered(const std::vector<std::string>& args, std::int64_t stride) {
  failing_allocation = -1;
  allocations = 0;
  const RunOutput clean = run_command_line(args);
  const std::int64_t count = allocations.load();
  ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
  int exhausted = 0;
  for (std::int64_t k = 0; k < count; k += stride) {
    allocations = 0;
    failing_allocation = k;
    const RunOutput run = run_command_line(args);
    failing_allocation = -1;
    if (run.status == 0 && run.out == clean.out) continue;
    ++exhausted;
    EXPECT_EQ(run.status, 1) << "allocation " << k;
    auto answer = json::parse_json(run.out);
    ASSERT_TRUE(answer) << "allocation " << k << ": " << run.out << run.err;
    const json::Value* error = answer->find("error");
    ASSERT_NE(error, nullptr) << "allocation " << k << ": " << run.out;
    EXPECT_EQ(error->find("code")->as_string(), error_code::memory_exhausted)
        << "allocation " << k << ": " << run.out;
  }
  EXPECT_GT(exhausted, 0) << count << " allocations, none failed a run";
}

const std::string program =
    (std::filesystem::path(KELBRIN_SOURCE_DIR) / "tests/fixtures/pe/versioned_program_a.exe")
        .string();

TEST(MemoryExhaustion, AnalysisCommandsAnswerWithTheError) {
  // A home of its own: the runs keep the program there, and what the
  // user's home holds must not change what is counted.
  const std::filesystem::path home =
      std::filesystem::path(KELBRIN_BINARY_DIR) / "cli-memory-tmp" / "home";
  std::filesystem::remove_all(home.parent_path());
  std::filesystem::create_directories(home.parent_path());
  expect_every_failure_answered({"analyze", "map", "--home", home.string(), "--exe", program, "--build",
                                 "demo@1", "--from", "rva", "--value", "0x1000", "--json"},
                                1);
  std::filesystem::remove_all(home.parent_path());
}

}  // namespace
}  // namespace kelbrin::cli
