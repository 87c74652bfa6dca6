#include "migration/source_references.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/sha256.h"
#include "store/asset_store.h"
#include "store/store.h"

namespace kelbrin::migration {
namespace {

constexpr std::string_view use_text =
    "inspect the retained source evidence and its input references; this is not automatically an "
    "analysis "
    "manifest";

class SourceReferences : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    home_ = std::string(KELBRIN_BINARY_DIR) + "/tests/migration-tmp/" + info->test_suite_name() +
            "." + info->name();
    files_ = home_ + "-files";
    std::filesystem::remove_all(home_);
    std::filesystem::remove_all(files_);
    std::filesystem::create_directories(files_);
    auto opened = store::open_store(home_);
    ASSERT_TRUE(opened) << opened.error().message;
    store_.emplace(std::move(*opened));
  }
  void TearDown() override {
    store_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
    std::filesystem::remove_all(files_, ignored);
  }

  std::string write_file(const std::string& name, const std::string& content) {
    const std::string path = files_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string retain(const std::string& content) {
    auto ref = store::import_asset_locked(*store_,
                                          AssetInput{write_file("r" + sha256_hex(content), content),
                                                     "evidence",
                                                     std::nullopt,
                                                     std::nullopt,
                                                     {}});
    EXPECT_TRUE(ref) << ref.error().message;
    return ref ? ref->sha256 : std::string();
  }

  std::string home_;
  std::string files_;
  std::optional<store::Store> store_;
};

json::Value entry(json::Value method_id, std::optional<std::string> source,
                  std::optional<std::string> sha256) {
  json::Object e;
  if (!method_id.is_null()) e.set("methodId", std::move(method_id));
  if (source) e.set("source", json::Value(*source));
  if (sha256) e.set("sha256", json::Value(*sha256));
  e.set("note", json::Value("kept as is"));
  return json::Value(std::move(e));
}

TEST_F(SourceReferences, DescribesPresenceOfTheFileAndOfItsRetainedCopy) {
  const std::string present = write_file("present.bin", "present");
  std::filesystem::create_directories(files_ + "/folder");
  std::filesystem::create_symlink(present, files_ + "/link.bin");
  const std::string kept = retain("kept bytes");
  const std::string changed = retain("changed later");
  {
    const std::string file = home_ + "/assets/sha256/" + changed;
    std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    std::ofstream(file, std::ios::binary) << "other bytes";  // content is never read
  }
  std::string upper = kept;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    const char* name;
    std::optional<std::string> source;
    std::optional<std::string> sha256;
    bool file_exists;
    bool retained;
  };
  const Case cases[] = {
      {"present file, retained", present, kept, true, true},
      {"absent file", files_ + "/absent.bin", kept, false, true},
      {"directory", files_ + "/folder", std::nullopt, false, false},
      {"symbolic link to a file", files_ + "/link.bin", std::nullopt, false, false},
      {"no source member", std::nullopt, kept, false, true},
      {"retained copy with other bytes", present, changed, true, true},
      {"hash never retained", present, sha256_hex("nothing"), true, false},
      {"upper-case hash", present, upper, true, false},
      {"truncated hash", present, kept.substr(0, 63), true, false},
      {"hash escaping the store", present, "../../x", true, false},
  };
  json::Array sources;
  for (const Case& c : cases) sources.push_back(entry(json::Value("m1"), c.source, c.sha256));
  const json::Array described = describe_source_references(*store_, "m1", json::Value(sources));
  ASSERT_EQ(described.size(), std::size(cases));
  for (std::size_t i = 0; i < described.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(described[i], json::make_object({{"reference", sources[i]},
                                               {"fileExists", json::Value(c.file_exists)},
                                               {"retainedHashExists", json::Value(c.retained)},
                                               {"use", json::Value(std::string(use_text))}}));
  }
}

TEST_F(SourceReferences, OnlyEntriesOfTheMethodInOrder) {
  const std::string present = write_file("present.bin", "present");
  const json::Value sources(json::Array{
      entry(json::Value("other"), present, std::nullopt),
      entry(json::Value("m1"), present, std::string("1")),
      entry(json::Value(7), present, std::nullopt),
      json::Value("m1"),
      entry(json::Value("M1"), present, std::nullopt),
      entry(json::Value("m1"), present, std::string("2")),
  });
  const json::Array described = describe_source_references(*store_, "m1", sources);
  ASSERT_EQ(described.size(), 2u);
  EXPECT_EQ(described[0].as_object().find("reference")->as_object().find("sha256")->as_string(),
            "1");
  EXPECT_EQ(described[1].as_object().find("reference")->as_object().find("sha256")->as_string(),
            "2");

  // An entry without a text methodId never matches, not even an empty id.
  const json::Value unnamed(json::Array{entry(json::Value(), present, std::nullopt)});
  EXPECT_TRUE(describe_source_references(*store_, "", unnamed).empty());
  for (const json::Value& not_a_list :
       {json::Value(), json::make_object({{"0", entry(json::Value("m1"), present, {})}})}) {
    EXPECT_TRUE(describe_source_references(*store_, "m1", not_a_list).empty());
  }
}

}  // namespace
}  // namespace kelbrin::migration
