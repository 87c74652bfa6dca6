// Shared pieces of the store tests: a temporary home under the build tree,
// paths spelled as this system writes them, symbolic links where they can be
// made, and a recorder of the platform's file calls.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json/reader.h"
#include "platform/file_hooks.h"
#include "platform/path.h"
#include "store/store.h"

namespace kelbrin::store::testing {

/// The JSON value of test text; a failed parse fails the test and reads as null.
inline json::Value parse(std::string_view text) {
  auto value = json::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : json::Value();
}

/// `path`, written with '/', spelled with this system's separator, as the
/// store spells the paths it builds ("Z:/a/b" is "Z:\a\b" on Windows).
inline std::string native_path(std::string path) {
  for (char& c : path) {
    if (platform::is_path_separator(c)) c = platform::path_separator();
  }
  return path;
}

/// Makes `link` a symbolic link to `target`; on failure, why this system
/// cannot (Windows asks a privilege for it; Wine does not implement it).
inline std::optional<std::string> make_symlink(const std::filesystem::path& target,
                                               const std::filesystem::path& link, bool to_folder) {
  std::error_code error;
  if (to_folder) {
    std::filesystem::create_directory_symlink(target, link, error);
  } else {
    std::filesystem::create_symlink(target, link, error);
  }
  if (!error) return std::nullopt;
  return "symbolic links cannot be made here (" + error.message() + ")";
}

/// A fresh folder for one test, removed afterwards.
class TempHome {
 public:
  TempHome() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = native_path(std::string(KELBRIN_BINARY_DIR) + "/tests/store-tmp/" + info->test_suite_name() + "." +
                        info->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempHome() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view leaf) const { return native_path(path_ + "/" + std::string(leaf)); }

 private:
  std::string path_;
};

inline Store open_or_die(const std::string& home) {
  auto store = open_store(home);
  if (!store) ADD_FAILURE() << store.error().code << ": " << store.error().message;
  return std::move(*store);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// Records every file call while alive; `fail_when` may fail one.
class FileCallRecorder {
 public:
  struct Call {
    platform::FileCall call;
    std::string path;
  };
  using Failer = std::function<std::optional<Error>(platform::FileCall, std::string_view)>;

  explicit FileCallRecorder(Failer fail_when = {}) : fail_when_(std::move(fail_when)) {
    platform::set_file_call_hook([this](platform::FileCall call, std::string_view path) -> Result<void> {
      calls.push_back({call, std::string(path)});
      if (fail_when_) {
        if (auto error = fail_when_(call, path)) return fail(std::move(*error));
      }
      return {};
    });
  }
  ~FileCallRecorder() { platform::set_file_call_hook({}); }

  std::vector<Call> calls;

 private:
  Failer fail_when_;
};

}  // namespace kelbrin::store::testing
