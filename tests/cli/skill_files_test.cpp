#include "cli/skill_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cli/commands/skill.h"
#include "cli/skill_test_folder.h"

namespace kelbrin::cli {
namespace {

namespace fs = std::filesystem;

OptionMap skill_options_of(std::vector<std::pair<std::string, std::string>> pairs) {
  OptionMap options;
  for (auto& [id, value] : pairs) options[id].push_back(value);
  return options;
}

TEST(SkillFiles, InstallDirectoryPrecedence) {
  struct Case {
    std::string name;
    OptionMap options;
    SkillEnvironment environment;
    std::string expected;  // "" when HOME_UNAVAILABLE
  };
  const SkillEnvironment home_only{std::nullopt, std::nullopt, "/h"};
  const Case cases[] = {
      {"default", {}, home_only, "/h/.agents/skills/kelbrin"},
      {"USERPROFILE before HOME", {}, {std::nullopt, "/u", "/h"}, "/u/.agents/skills/kelbrin"},
      {"blank USERPROFILE", {}, {std::nullopt, " ", "/h"}, "/h/.agents/skills/kelbrin"},
      {"environment", {}, {"/env", std::nullopt, "/h"}, "/env/kelbrin"},
      {"blank environment", {}, {"", std::nullopt, "/h"}, "/h/.agents/skills/kelbrin"},
      {"white-space environment", {}, {" \t", std::nullopt, "/h"}, "/h/.agents/skills/kelbrin"},
      {"target before environment",
       skill_options_of({{"target", "/t"}}),
       {"/env", std::nullopt, "/h"},
       "/t/kelbrin"},
      {"skill-home before target",
       skill_options_of({{"target", "/t"}, {"skill-home", "/s1"}, {"skill-home", "/s2/"}}),
       {"/env", std::nullopt, "/h"},
       "/s2/kelbrin"},
      {"relative skills folder", skill_options_of({{"skill-home", "rel"}}), home_only, "rel/kelbrin"},
      {"no user home",
       skill_options_of({{"skill-home", "/s"}}),
       {"/env", std::nullopt, std::nullopt},
       ""},
      {"blank user homes", {}, {std::nullopt, "", ""}, ""},
  };
  for (const Case& c : cases) {
    Result<std::string> directory = skill_install_directory(c.options, c.environment);
    if (c.expected.empty()) {
      ASSERT_FALSE(directory) << c.name;
      EXPECT_EQ(directory.error(),
                new_error(error_code::home_unavailable, std::string(home_unavailable_message)));
    } else {
      ASSERT_TRUE(directory) << c.name;
      EXPECT_EQ(*directory, c.expected) << c.name;
    }
  }
}

TEST(SkillFiles, LinksOnAPathOrAnyAncestorAreRefused) {
  testing::SkillFolder folder;
  folder.mkdir("real/skills");
  fs::create_directory_symlink(folder.path("real"), folder.path("link"));
  const std::string below = folder.path("link/skills/kelbrin/SKILL.md");
  auto refused = reject_links(below);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), new_error(error_code::skill_link_rejected,
                                       std::string(link_rejected_prefix) + folder.path("link")));
  EXPECT_TRUE(reject_links(folder.path("real/skills/kelbrin/missing/SKILL.md")));
  EXPECT_TRUE(reject_links("relative/missing/path"));
}

TEST(SkillFiles, PackagedSkillInPathOrder) {
  testing::SkillFolder package;
  package.write("SKILL.md", "skill");
  package.write("references/v2/workflows.md", "w");
  package.write("references/v2/sub/x.md", "x");
  package.write("references/v2/sub-a.md", "sa");
  package.write("references/v2/.hidden", "h");
  package.mkdir("references/v2/empty");
  package.write("references/other.md", "not in the tree");
  package.write("notes.txt", "not in the tree");
  auto skill = collect_packaged_skill(package.path());
  ASSERT_TRUE(skill) << skill.error().message;
  std::vector<std::string> paths;
  for (const SkillFile& file : *skill) paths.push_back(file.path);
  // Component by component: "sub" sorts before "sub-a.md".
  EXPECT_EQ(paths,
            (std::vector<std::string>{"SKILL.md", "references/v2/.hidden", "references/v2/sub/x.md",
                                      "references/v2/sub-a.md", "references/v2/workflows.md"}));
  EXPECT_EQ(skill->front().bytes, "skill");
}

TEST(SkillFiles, IncompleteOrLinkedPackagesAreRefused) {
  struct Case {
    std::string name;
    std::function<void(const testing::SkillFolder&)> make;
    std::string_view code;
  };
  const Case cases[] = {
      {"no SKILL.md", [](auto& p) { p.mkdir("references/v2"); },
       error_code::skill_source_incomplete},
      {"SKILL.md is a folder",
       [](auto& p) {
         p.mkdir("SKILL.md");
         p.mkdir("references/v2");
       },
       error_code::skill_source_incomplete},
      {"no reference tree", [](auto& p) { p.write("SKILL.md", "s"); }, "IO_ERROR"},
      {"linked reference",
       [](auto& p) {
         p.write("SKILL.md", "s");
         p.write("elsewhere.md", "e");
         p.mkdir("references/v2");
         fs::create_symlink(p.path("elsewhere.md"), p.path("references/v2/a.md"));
       },
       error_code::skill_link_rejected},
      {"linked SKILL.md",
       [](auto& p) {
         p.write("real.md", "s");
         p.mkdir("references/v2");
         fs::create_symlink(p.path("real.md"), p.path("SKILL.md"));
       },
       error_code::skill_link_rejected},
  };
  for (const Case& c : cases) {
    testing::SkillFolder package;
    c.make(package);
    auto skill = collect_packaged_skill(package.path());
    ASSERT_FALSE(skill) << c.name;
    EXPECT_EQ(skill.error().code, c.code) << c.name << ": " << skill.error().message;
  }
  testing::SkillFolder empty;
  empty.write("SKILL.md", "s");
  empty.mkdir("references/v2");
  auto only = collect_packaged_skill(empty.path());
  ASSERT_TRUE(only);
  EXPECT_EQ(only->size(), 1u);
}

TEST(SkillFiles, PackageBoundsAtNAndNPlusOne) {
  testing::SkillFolder package;
  package.write("SKILL.md", "1234");
  package.write("references/v2/a/b.md", "12");  // entries: a, a/b.md
  package.write("references/v2/c.md", "123");   // and c.md
  EXPECT_TRUE(collect_packaged_skill(package.path(), 3, 4));
  auto entries = collect_packaged_skill(package.path(), 2, 4);
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().code, error_code::skill_source_limit);
  auto bytes = collect_packaged_skill(package.path(), 3, 3);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().code, error_code::skill_file_limit);
  EXPECT_EQ(bytes.error().message, "skill file exceeds 3 bytes: " + package.path("SKILL.md"));
}

TEST(SkillFiles, FileReads) {
  testing::SkillFolder folder;
  folder.write("a.md", "abcdef");
  folder.mkdir("dir.md");
  EXPECT_EQ(**read_skill_file(folder.path("a.md"), 6), "abcdef");
  EXPECT_EQ(read_skill_file(folder.path("a.md"), 5).error().code, error_code::skill_file_limit);
  EXPECT_EQ(**read_skill_file_prefix(folder.path("a.md"), 2), "ab");
  EXPECT_FALSE(read_skill_file(folder.path("missing.md"))->has_value());
  EXPECT_EQ(read_skill_file(folder.path("dir.md")).error().code, "IO_ERROR");
  EXPECT_EQ(**skill_file_sha256(folder.path("a.md")),
            "bef57ec7f53a6d40beb640a780a639c83bc29ac8a9816f1fc6c5c6dcd93c4721");
  EXPECT_FALSE(skill_file_sha256(folder.path("missing.md"))->has_value());
}

// A run's backup folder never reuses a name: a taken one gets a suffix.
TEST(SkillFiles, BackupFolderNamesAreNeverReused) {
  testing::SkillFolder install;
  const std::string backups = install.path(".backups");
  EXPECT_EQ(*choose_backup_folder(install.path(), 7), backups + "/2.1.2-7");
  install.mkdir(".backups/2.1.2-7");
  EXPECT_EQ(*choose_backup_folder(install.path(), 7), backups + "/2.1.2-7-1");
  install.write(".backups/2.1.2-7-1", "a file takes the name too");
  EXPECT_EQ(*choose_backup_folder(install.path(), 7), backups + "/2.1.2-7-2");
  for (unsigned i = 2; i + 1 < skill_backup_name_attempts; ++i) {
    install.mkdir(".backups/2.1.2-7-" + std::to_string(i));
  }
  EXPECT_EQ(*choose_backup_folder(install.path(), 7),
            backups + "/2.1.2-7-" + std::to_string(skill_backup_name_attempts - 1));
  install.mkdir(".backups/2.1.2-7-" + std::to_string(skill_backup_name_attempts - 1));
  auto exhausted = choose_backup_folder(install.path(), 7);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().code, error_code::skill_backup_limit);
}

}  // namespace
}  // namespace kelbrin::cli
