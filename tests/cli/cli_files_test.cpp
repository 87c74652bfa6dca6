#include "cli/cli_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <span>
#include <sstream>
#include <vector>

#include "json/reader.h"

namespace kelbrin::cli {
namespace {

namespace fs = std::filesystem;

class CliFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("kelbrin-cli-files-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

  fs::path dir_;
};

TEST_F(CliFiles, WriteJsonFileWritesThePrettyFormAndALineFeed) {
  ASSERT_TRUE(write_json_file((dir_ / "empty.json").string(), json::Value::object(), false));
  EXPECT_EQ(slurp(dir_ / "empty.json"), "{}\n");
  ASSERT_TRUE(write_json_file((dir_ / "a" / "b" / "one.json").string(), json::make_object({{"a", 1}}), false));
  EXPECT_EQ(slurp(dir_ / "a" / "b" / "one.json"), "{\n  \"a\": 1\n}\n");
}

TEST_F(CliFiles, WriteJsonFileRefusesOrReplacesAnExistingFileWithoutLeftovers) {
  put(dir_ / "out.json", std::string(100, 'x'));
  auto refused = write_json_file((dir_ / "out.json").string(), json::Value(1), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "IO_ERROR");
  EXPECT_EQ(slurp(dir_ / "out.json"), std::string(100, 'x'));
  ASSERT_TRUE(write_json_file((dir_ / "out.json").string(), json::Value(1), true));
  EXPECT_EQ(slurp(dir_ / "out.json"), "1\n");
  EXPECT_EQ(entries(), 1u);  // no temporary sibling left behind
  ASSERT_FALSE(write_json_file((dir_ / "out.json" / "below").string(), json::Value(1), true));
}

TEST_F(CliFiles, WriteTextFileWithTakesPiecesInOrderAndLeavesNothingWhenItFails) {
  auto pieces = [](std::vector<std::string> texts, bool fail_last) {
    return [texts, fail_last](const host::WriteBytes& write) -> Result<void> {
      for (const std::string& text : texts) {
        KELBRIN_CHECK(write(std::as_bytes(std::span(text.data(), text.size()))));
      }
      if (fail_last) return fail("JSON_INVALID", "path contains invalid UTF-8 characters");
      return {};
    };
  };
  ASSERT_TRUE(write_text_file_with((dir_ / "a" / "out.json").string(), false, pieces({"{", "}", "\n"}, false)));
  EXPECT_EQ(slurp(dir_ / "a" / "out.json"), "{}\n");
  // A producer that fails after writing leaves the old file and no temporary sibling.
  auto failed = write_text_file_with((dir_ / "a" / "out.json").string(), true, pieces({"[", "1"}, true));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "JSON_INVALID");
  EXPECT_EQ(slurp(dir_ / "a" / "out.json"), "{}\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "a"), {}), 1);
  ASSERT_FALSE(write_text_file_with((dir_ / "new.json").string(), false, pieces({"x"}, true)));
  EXPECT_FALSE(fs::exists(dir_ / "new.json"));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(CliFiles, ReadJsonInputBoundsWhatItReads) {
  put(dir_ / "exact.json", "[1,2]");  // 5 bytes
  put(dir_ / "over.json", "[1,22]");  // 6 bytes
  put(dir_ / "two.json", "1 2");
  EXPECT_TRUE(read_json_input_bounded((dir_ / "exact.json").string(), 5));
  auto over = read_json_input_bounded((dir_ / "over.json").string(), 5);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, "INPUT_LIMIT");
  EXPECT_EQ(over.error().message, (dir_ / "over.json").string() + " exceeds 5 bytes");
  auto two = read_json_input((dir_ / "two.json").string());
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().code, "JSON_INVALID");
  auto missing = read_json_input((dir_ / "missing.json").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "IO_ERROR");
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  EXPECT_EQ(missing.error().details, json::make_object({{"path", json::Value((dir_ / "missing.json").string())}}));
  // A device whose metadata says nothing about its length is bounded by the read.
  auto endless = read_json_input_bounded("/dev/zero", 1024);
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().code, "INPUT_LIMIT");
  EXPECT_EQ(json_input_limit_bytes, 134217728u);
}

TEST_F(CliFiles, JsonInputsMayCarryAUtf8ByteOrderMarkButNotBeUtf16) {
  struct Case {
    std::string bytes;
    const char* refusal;  // the encoding the refusal names; none when the text reads
  };
  const Case cases[] = {
      {"{\"a\":1}", nullptr},
      {"\xEF\xBB\xBF{\"a\":1}", nullptr},
      {std::string("\xFF\xFE{\0\"\0}\0", 8), "UTF-16LE"},
      {std::string("\xFE\xFF\0{\0\"\0}", 8), "UTF-16BE"},
      {std::string("{\0}\0", 4), "UTF-16LE"},
      {std::string("\0{\0}", 4), "UTF-16BE"},
      {std::string("{\0\"\0a\0\"\0:\0\xE9\0}\0", 14), "UTF-16LE"},
  };
  for (const Case& c : cases) {
    put(dir_ / "in.json", c.bytes);
    {
      Result<json::Value> value = read_json_input((dir_ / "in.json").string());
      if (c.refusal == nullptr) {
        ASSERT_TRUE(value) << value.error().message;
        EXPECT_EQ(value->find("a")->as_u64(), 1u);
        continue;
      }
      ASSERT_FALSE(value);
      EXPECT_EQ(value.error().code, "JSON_INVALID");
      EXPECT_EQ(value.error().message, "the input is " + std::string(c.refusal) + " text; save it as UTF-8");
    }
  }
  // A NUL in UTF-8 text, or a text too short or of odd length for UTF-16,
  // is no UTF-16: the reader's own error names where the text stops.
  const struct {
    std::string bytes;
    const char* message;
  } not_utf16[] = {
      {std::string("\0{\"a\":1}", 8), "expected value at line 1 column 1"},
      {std::string("\0{\"a\":12}", 9), "expected value at line 1 column 1"},
      {std::string("{\0", 2), "key must be a string at line 1 column 2"},
      {std::string("{\"a\":1}\0", 8), "trailing characters at line 1 column 8"},
  };
  for (const auto& c : not_utf16) {
    Result<json::Value> value = parse_json_input(c.bytes);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().code, "JSON_INVALID");
    EXPECT_EQ(value.error().message, c.message);
  }
  // A mark anywhere but at the start is no mark.
  EXPECT_FALSE(parse_json_input("{\"a\":1}\xEF\xBB\xBF"));
}

TEST_F(CliFiles, TypeBundleInputsStopAtTheFirstFailure) {
  put(dir_ / "a.json", "{\"a\":1}");
  put(dir_ / "b.json", "[2]");
  auto both = read_type_bundle_inputs({(dir_ / "a.json").string(), (dir_ / "b.json").string()});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->size(), 2u);
  auto broken = read_type_bundle_inputs(
      {(dir_ / "a.json").string(), (dir_ / "missing.json").string(), (dir_ / "b.json").string()});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, "IO_ERROR");
}

TEST_F(CliFiles, PackageRootOfExecutable) {
  struct Case {
    std::string exe;
    std::string root;  // empty: error
    std::string message;
  };
  const Case cases[] = {
      {"/x/target/release/kelbrin", "/x", ""},
      {"/x/target/debug/kelbrin", "/x", ""},
      {"/p/bin/kelbrin", "/p", ""},
      {"/x/Release/kelbrin", "/x", ""},
      {"/bin/kelbrin", "/", ""},
      {"/kelbrin", "/", ""},
      {"/release/kelbrin", "", "cannot find checkout"},
      {"kelbrin", "", "executable has no parent"},
  };
  for (const Case& c : cases) {
    auto root = package_root_of_executable(c.exe);
    if (c.root.empty()) {
      ASSERT_FALSE(root) << c.exe;
      EXPECT_EQ(root.error().message, c.message);
    } else {
      ASSERT_TRUE(root) << c.exe << ": " << root.error().message;
      EXPECT_EQ(*root, fs::path(c.root)) << c.exe;
    }
  }
}

TEST_F(CliFiles, ResolveOutputPath) {
  fs::create_directories(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  fs::path canonical_dir = fs::canonical(dir_);
  EXPECT_EQ(*resolve_output_path(dir_ / "link" / "new" / "file.json"),
            canonical_dir / "real" / "new" / "file.json");
  EXPECT_EQ(*resolve_output_path(dir_ / "link"), canonical_dir / "real");
  EXPECT_EQ(*resolve_output_path(dir_ / "real" / "." / "x"), canonical_dir / "real" / "x");
  auto parent = resolve_output_path(dir_ / "missing" / "..");
  ASSERT_FALSE(parent);
  EXPECT_EQ(parent.error(), new_error("PATH_INVALID", "output has an unresolved parent component"));
  fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  auto relative = resolve_output_path("real/y.json");
  fs::current_path(cwd);
  EXPECT_EQ(*relative, canonical_dir / "real" / "y.json");
}

TEST_F(CliFiles, OutputGuard) {
  fs::create_directories(dir_ / "home" / "v2");
  put(dir_ / "in.json", "{}");
  std::vector<fs::path> folders = {dir_ / "home" / "v2", dir_ / "home" / "assets"};
  struct Case {
    fs::path out;
    std::optional<std::string> source;
    bool refused;
  };
  fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  const Case cases[] = {
      {dir_ / "in.json", (dir_ / "in.json").string(), true},
      {"in.json", (dir_ / "home" / ".." / "in.json").string(), true},
      {dir_ / "in.json", "-", false},
      {dir_ / "other.json", (dir_ / "in.json").string(), false},
      {dir_ / "home" / "v2" / "new" / "x.json", std::nullopt, true},
      {dir_ / "home" / "assets" / "x.json", std::nullopt, true},
      {dir_ / "home" / "v2x" / "x.json", std::nullopt, false},
      {dir_ / "home" / "x.json", std::nullopt, false},
  };
  for (const Case& c : cases) {
    OptionMap options{{"out", {c.out.string()}}};
    auto checked = check_output_not_protected(options, c.source, folders);
    EXPECT_EQ(!checked, c.refused) << c.out;
    if (!checked) {
      EXPECT_EQ(checked.error().code, "OUTPUT_SOURCE_PROTECTED");
      EXPECT_EQ(checked.error().message,
                "--out must not replace a source input or write into retained library state");
      // The answer names the destination it refused, and what it protects.
      const json::Value* path = checked.error().details.find("path");
      ASSERT_NE(path, nullptr);
      EXPECT_EQ(path->as_string(), c.out.string());
      EXPECT_TRUE(checked.error().details.find(c.source ? "source" : "storeFolder") != nullptr) << c.out;
    }
  }
  fs::current_path(cwd);
  EXPECT_TRUE(check_output_not_protected({}, (dir_ / "in.json").string(), folders));
  // A protected path that cannot be resolved is refused, not skipped.
  OptionMap options{{"out", {(dir_ / "x.json").string()}}};
  auto unresolved = check_output_not_protected(options, (dir_ / "gone" / "..").string(), {});
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error().code, "OUTPUT_SOURCE_PROTECTED");
  // A protected folder that cannot be resolved yet holds nothing: skipped.
  EXPECT_TRUE(check_output_not_protected(options, std::nullopt,
                                         {dir_ / "gone" / ".." / "home2" / "v2"}));
}

TEST(CliTime, NowIsAfter2020) { EXPECT_GT(now_unix_millis(), 1577836800000u); }

}  // namespace
}  // namespace kelbrin::cli
