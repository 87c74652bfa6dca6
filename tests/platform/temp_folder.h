// A fresh folder under the build tree for one test, removed afterwards, and
// a helper that writes a new file in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>

#include "platform/files.h"

namespace kelbrin::platform::testing {

class TempFolder {
 public:
  TempFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::string(KELBRIN_BINARY_DIR) + "/tests/platform-tmp/" + info->test_suite_name() +
            "." + info->name();
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view leaf) const { return path_ + "/" + std::string(leaf); }

 private:
  std::string path_;
};

/// Writes `bytes` to a new file at `path` through the platform layer.
inline void write_bytes(const std::string& path, const std::string& bytes) {
  auto file = File::create_new(path);
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_TRUE(file->write_all(std::as_bytes(std::span(bytes.data(), bytes.size()))));
  ASSERT_TRUE(file->close());
}

}  // namespace kelbrin::platform::testing
