#include "cli/skill_path_text.h"

#include <gtest/gtest.h>

#include "core/sha256.h"
#include "json/writer.h"

namespace kelbrin::cli {
namespace {

TEST(SkillPathText, Forms) {
  struct Case {
    std::string path, slash, key;
  };
  const Case cases[] = {
      {"references\\v2\\commands.md", "references/v2/commands.md", "references/v2/commands.md"},
      {"references/v2/Sub/X.md", "references/v2/Sub/X.md", "references/v2/sub/x.md"},
      {"SKILL.md", "SKILL.md", "skill.md"},
      {"\xc3\x89t\xc3\xa9.md", "\xc3\x89t\xc3\xa9.md", "\xc3\x89t\xc3\xa9.md"},  // only ASCII folds
  };
  for (const Case& c : cases) {
    EXPECT_EQ(skill_slash_form(c.path), c.slash) << c.path;
    EXPECT_EQ(skill_path_key(c.path), c.key) << c.path;
  }
  EXPECT_EQ(skill_slash_form("./a//b\\"), "./a//b/");  // nothing but separators changes
}

TEST(SkillPathText, ContentHashesSortAndFoldSeparators) {
  const std::vector<SkillFile> files = {
      {"references\\v2\\commands.md", "c"},
      {"SKILL.md", ""},
      {"references/v2/a.md", "a"},
  };
  json::Value object = path_content_hashes_to_json(files);
  EXPECT_EQ(json::to_compact_string(object),
            "{\"SKILL.md\":\"" + sha256_hex("") + "\",\"references/v2/a.md\":\"" + sha256_hex("a") +
                "\",\"references/v2/commands.md\":\"" + sha256_hex("c") + "\"}");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(json::to_compact_string(path_content_hashes_to_json({})), "{}");
  EXPECT_EQ(json::to_compact_string(path_hashes_to_json({})), "{}");
}

// Paths that are not text: each ill-formed byte becomes U+FFFD, so two paths
// differing only there give one member, whose value is the later path's.
TEST(SkillPathText, IllFormedPathsShareOneMemberAndTheLaterWins) {
  const std::vector<SkillFile> files = {{"a\xff.md", "first"}, {"a\xfe.md", "second"}};
  json::Value object = path_content_hashes_to_json(files);
  ASSERT_EQ(object.as_object().size(), 1u);
  EXPECT_EQ(object.find("a\xef\xbf\xbd.md")->as_string(), sha256_hex("second"));

  const std::map<std::string, std::string> hashes = {
      {"a\\\xfe", "x"}, {"a\\\xff", "y"}, {"b", "z"}};
  EXPECT_EQ(json::to_compact_string(path_hashes_to_json(hashes)),
            "{\"a/\xef\xbf\xbd\":\"y\",\"b\":\"z\"}");
}

}  // namespace
}  // namespace kelbrin::cli
