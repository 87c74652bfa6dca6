// Helpers of the script bridge tests: JSON parsing, byte readers over a
// string, a fixture session, and a scratch folder under the build tree.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "bridge/script_frames.h"
#include "json/reader.h"
#include "runtime/memory/memory_fixture.h"
#include "runtime/memory/memory_session.h"

namespace kelbrin::bridge::testing {

inline json::Value parse(const std::string& text) {
  auto v = json::parse_json_text(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

/// Hands out `bytes` in pieces of at most `chunk` bytes, then the end.
inline ByteReader string_reader(std::shared_ptr<std::string> bytes, std::size_t chunk = 7) {
  auto offset = std::make_shared<std::size_t>(0);
  return [bytes, offset, chunk](std::span<std::byte> out) -> Result<std::size_t> {
    std::size_t n = std::min({out.size(), chunk, bytes->size() - *offset});
    std::memcpy(out.data(), bytes->data() + *offset, n);
    *offset += n;
    return n;
  };
}

inline std::string prefix_of(std::uint32_t n) {
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)};
}

/// A session over a small fixture: one module "Wow.exe" and a u32 1250 at 0x20000010.
inline runtime::MemorySession fixture_session(runtime::SessionLimits limits = {}) {
  json::Value fixture = parse(R"({"schema":"kelbrin.memory-fixture.v2",
    "identity":{"pid":4242,"instance":"4242:77","alive":true},
    "modules":[{"name":"Wow.exe","base":"0x140000000","size":8192}],
    "segments":[{"address":"0x20000010","dataHex":"e2040000"}]})");
  auto source = runtime::load_memory_fixture(fixture);
  EXPECT_TRUE(source) << (source ? "" : source.error().message);
  return runtime::MemorySession(std::move(*source), limits);
}

/// A fresh folder for one test, removed afterwards. Named after the test
/// and a random number, so that two runs of one test program (the Linux and
/// the Windows one, or two ctest entries) never share it.
class Scratch {
 public:
  Scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::path(KELBRIN_BINARY_DIR) / "tests/bridge-tmp" /
            (std::string(info->test_suite_name()) + "." + info->name() + "-" +
             std::to_string(std::random_device()()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(std::string_view leaf) const { return (path_ / leaf).string(); }
  const std::filesystem::path& path() const { return path_; }
  std::string write(std::string_view leaf, const std::string& bytes) const {
    std::string file = *this / leaf;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace kelbrin::bridge::testing
