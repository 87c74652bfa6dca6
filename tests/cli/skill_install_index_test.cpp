#include "cli/skill_install_index.h"

#include <gtest/gtest.h>

#include "cli/skill_test_folder.h"
#include "core/sha256.h"
#include "json/reader.h"

namespace kelbrin::cli {
namespace {

const std::string hash_a(64, 'a');
const std::string hash_b(64, 'b');

std::string index_with(const std::string& files, const std::string& retired = "") {
  std::string text = R"({"schema":"kelbrin.skill-install.v2","version":"2.1.2","files":)" + files;
  if (!retired.empty()) text += R"(,"retiredModified":)" + retired;
  return text + "}";
}

std::string one_file(const std::string& path, const std::string& hash = hash_a) {
  return index_with("{\"" + path + "\":\"" + hash + "\"}");
}

TEST(SkillInstallIndex, RefusedIndexesGiveTheirMessage) {
  struct Case {
    std::string text;
    std::string_view message;
  };
  const Case cases[] = {
      {"{", index_json_message},
      {index_with("{}") + " x", index_json_message},
      {"", index_json_message},
      {"[]", index_shape_message},
      {R"({"schema":"kelbrin.skill-install.v1","files":{}})", index_shape_message},
      {R"({"files":{}})", index_shape_message},
      {R"({"schema":"kelbrin.skill-install.v2","files":[]})", index_shape_message},
      {R"({"schema":"kelbrin.skill-install.v2"})", index_shape_message},
      {one_file("../x.md"), index_path_message},
      {one_file("/x.md"), index_path_message},
      {one_file("\\\\x.md"), index_path_message},  // a backslash root is a slash root
      {one_file("C:x.md"), index_path_message},
      {one_file("refs/a:b.md"), index_path_message},
      {one_file(".hidden"), index_path_message},
      {one_file(".kelbrin-install.json"), index_path_message},
      {one_file(".backups/2.1.2-1/SKILL.md"), index_path_message},
      {one_file("a/./b"), index_path_message},
      {one_file("a/../b"), index_path_message},
      {one_file("a /b.md"), index_path_message},
      {one_file("a./b.md"), index_path_message},
      {one_file("a/b.md."), index_path_message},
      {one_file("a//b.md"), index_path_message},
      {one_file("a/"), index_path_message},
      {one_file(""), index_path_message},
      {one_file("a.md", std::string(63, 'a')), index_hash_message},
      {one_file("a.md", std::string(65, 'a')), index_hash_message},
      {one_file("a.md", std::string(63, 'a') + "g"), index_hash_message},
      {index_with(R"({"a.md":7})"), index_hash_message},
      {index_with("{\"SKILL.md\":\"" + hash_a + "\",\"skill.md\":\"" + hash_b + "\"}"),
       index_conflict_message},
      {index_with("{\"refs\\\\A.md\":\"" + hash_a + "\",\"refs/a.md\":\"" + hash_b + "\"}"),
       index_conflict_message},
      {index_with("{\"old.md\":\"" + hash_a + "\"}", "{\"OLD.md\":\"" + hash_b + "\"}"),
       index_conflict_message},
      // Paths are checked before hashes, and `files` before `retiredModified`.
      {index_with("{\"../x\":7}"), index_path_message},
      {index_with("{\"a.md\":7}", "{\"../x\":\"" + hash_a + "\"}"), index_hash_message},
  };
  for (const Case& c : cases) {
    Result<ManagedFiles> parsed = parse_install_index(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), new_error(error_code::skill_index_invalid, std::string(c.message)))
        << c.text;
  }
}

TEST(SkillInstallIndex, AcceptedIndexes) {
  // Backslashes read as slashes; upper-case hashes are lowered; two
  // spellings with one hash keep the first in key order; `retiredModified`
  // is optional and skipped when it is not an object; `version` is not read.
  struct Case {
    std::string text;
    ManagedFiles expected;
  };
  const std::string upper(64, 'A');
  const Case cases[] = {
      {index_with("{\"references\\\\v2\\\\a.md\":\"" + upper + "\"}"),
       {{"references/v2/a.md", hash_a}}},
      {index_with("{\"SKILL.md\":\"" + hash_a + "\",\"skill.md\":\"" + upper + "\"}"),
       {{"SKILL.md", hash_a}}},
      {index_with("{\"a.md\":\"" + hash_a + "\"}", "{\"A.md\":\"" + hash_a + "\"}"),
       {{"a.md", hash_a}}},
      {index_with("{\"a.md\":\"" + hash_a + "\"}", "{\"old/b.md\":\"" + hash_b + "\"}"),
       {{"a.md", hash_a}, {"old/b.md", hash_b}}},
      {index_with("{\"a.md\":\"" + hash_a + "\"}", "[1]"), {{"a.md", hash_a}}},
      {R"({"schema":"kelbrin.skill-install.v2","version":7,"files":{},"extra":1})", {}},
      {" \n" + index_with("{}") + "\n\t ", {}},
      {one_file("a b/c.d.md"), {{"a b/c.d.md", hash_a}}},
  };
  for (const Case& c : cases) {
    Result<ManagedFiles> parsed = parse_install_index(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(SkillInstallIndex, ReadIsBoundedAndAbsenceIsNoIndex) {
  testing::SkillFolder folder;
  auto none = read_install_index(folder.path());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // Blank padding after the document makes the file exactly `limit` bytes.
  const std::string text = one_file("a.md");
  const std::uint64_t limit = text.size() + 10;
  folder.write(".kelbrin-install.json", text + std::string(10, ' '));
  auto at_limit = read_install_index(folder.path(), limit);
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(**at_limit, (ManagedFiles{{"a.md", hash_a}}));
  folder.write(".kelbrin-install.json", text + std::string(11, ' '));
  auto over = read_install_index(folder.path(), limit);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, error_code::skill_index_limit);

  folder.write(".kelbrin-install.json", "{");
  EXPECT_EQ(read_install_index(folder.path()).error().message, index_json_message);
}

TEST(SkillInstallIndex, RetiredFilesAreSortedByWhetherTheUserChangedThem) {
  testing::SkillFolder install;
  install.write("SKILL.md", "changed since the index");
  install.write("references/v2/old.md", "old");
  install.write("references/v2/edited.md", "edited by the user");
  const PackagedSkill skill = {{"SKILL.md", "new"}, {"references/v2/kept.md", "kept"}};
  const ManagedFiles previous = {
      {"SKILL.md", sha256_hex("something else")},  // packaged: never examined
      {"REFERENCES/V2/KEPT.md", sha256_hex("x")},  // packaged in another case, and absent
      {"references/v2/edited.md", sha256_hex("as installed")},
      {"references/v2/gone.md", sha256_hex("deleted by the user")},
      {"references/v2/old.md", sha256_hex("old")},
  };
  auto retired = classify_retired_files(install.path(), skill, previous);
  ASSERT_TRUE(retired) << retired.error().message;
  EXPECT_EQ(retired->retire, (std::vector<std::string>{"references/v2/old.md"}));
  EXPECT_EQ(retired->retired_modified,
            (std::map<std::string, std::string>{
                {"references/v2/edited.md", sha256_hex("as installed")}}));

  auto none = classify_retired_files(install.path(), skill, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->retire.empty() && none->retired_modified.empty());

  // A retired path that cannot be read (a folder) fails the classification.
  install.mkdir("references/v2/folder.md");
  auto unreadable =
      classify_retired_files(install.path(), skill, {{"references/v2/folder.md", hash_a}});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().code, "IO_ERROR");
}

TEST(SkillInstallIndex, RenderedIndexReadsBack) {
  const PackagedSkill skill = {{"SKILL.md", "s"}, {"references/v2/a.md", "a"}};
  std::string text = render_install_index(skill, {{"references/v2/old.md", hash_b}});
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_EQ(text.substr(0, 14), "{\n  \"files\": {");
  auto read = parse_install_index(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (ManagedFiles{{"SKILL.md", sha256_hex("s")},
                                 {"references/v2/a.md", sha256_hex("a")},
                                 {"references/v2/old.md", hash_b}}));
  EXPECT_EQ(json::parse_json(text)->find("version")->as_string(), "2.1.2");
}

}  // namespace
}  // namespace kelbrin::cli
