// `skill install`, `skill status` and the skill entry of `doctor`, run as a
// process over a temporary package root and a temporary home.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/sha256.h"
#include "json/reader.h"
#include "json/writer.h"
#include "run_kelbrin.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;

using Texts = std::vector<std::string>;

// A scratch folder with a package root ("pkg") whose skill holds `files`.
class SkillScratch {
 public:
  explicit SkillScratch(const std::map<std::string, std::string>& files) {
    for (const auto& [path, bytes] : files) package(path, bytes);
  }
  void package(const std::string& path, const std::string& bytes) const {
    scratch.write("pkg/skills/kelbrin/" + path, bytes);
  }
  void unpackage(const std::string& path) const {
    fs::remove(scratch.dir() / "pkg/skills/kelbrin" / path);
  }
  std::string install_dir() const {
    return (scratch.dir() / "home/.agents/skills/kelbrin").string();
  }
  fs::path installed(const std::string& path) const { return fs::path(install_dir()) / path; }
  std::string read_installed(const std::string& path) const {
    return scratch.read(fs::relative(installed(path), scratch.dir()));
  }
  void edit_installed(const std::string& path, const std::string& bytes) const {
    scratch.write(fs::relative(installed(path), scratch.dir()), bytes);
  }

  RunResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) const {
    env.emplace("KELBRIN_PACKAGE_ROOT", (scratch.dir() / "pkg").string());
    args.push_back("--json");
    return scratch.run(args, "", env);
  }
  json::Value ok(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env = {}) const {
    RunResult result = run(args, env);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    auto value = json::parse_json(result.out);
    EXPECT_TRUE(value) << result.out;
    return value ? *value : json::Value();
  }
  json::Value error(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {}) const {
    RunResult result = run(args, env);
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    auto value = json::parse_json(result.out);
    return value && value->find("error") ? *value->find("error") : json::Value();
  }
  json::Value index() const {
    std::string text = read_installed(".kelbrin-install.json");
    EXPECT_FALSE(text.ends_with("\n"));
    auto value = json::parse_json(text);
    return value ? *value : json::Value();
  }

  Scratch scratch;
};

Texts texts(const json::Value& answer, std::string_view key) {
  Texts out;
  const json::Value* array = answer.find(key);
  if (array == nullptr || !array->is_array()) return {"<no " + std::string(key) + ">"};
  for (const json::Value& v : array->as_array()) out.push_back(v.as_string());
  return out;
}

std::string text(const json::Value& answer, std::string_view key) {
  const json::Value* v = answer.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : "<no " + std::string(key) + ">";
}

const std::map<std::string, std::string> three_files = {
    {"SKILL.md", "---\nname: kelbrin\n---\n"},
    {"references/v2/a.md", "a\n"},
    {"references/v2/sub/b.md", "b\n"},
};
const Texts three_paths = {"SKILL.md", "references/v2/a.md", "references/v2/sub/b.md"};

TEST(SkillEndToEnd, InstallStatusAndDoctorOverOneLifecycle) {
  SkillScratch s(three_files);
  json::Value status = s.ok({"skill", "status"});
  EXPECT_EQ(text(status, "status"), "missing");
  EXPECT_EQ(text(status, "directory"), s.install_dir());
  EXPECT_EQ(texts(status, "missing"), three_paths);
  EXPECT_EQ(*status.find("files"), json::Value(3));
  for (std::string_view key : {"different", "retiredManaged", "preservedModified"}) {
    EXPECT_EQ(texts(status, key), Texts{}) << key;
  }

  json::Value first = s.ok({"skill", "install"});
  EXPECT_EQ(text(first, "command"), "skill.install");
  EXPECT_EQ(*first.find("ok"), json::Value(true));
  EXPECT_EQ(text(first, "skillDirectory"), s.install_dir());
  EXPECT_EQ(texts(first, "updated"), three_paths);
  for (std::string_view key : {"unchanged", "retired", "preservedModified", "backups"}) {
    EXPECT_EQ(texts(first, key), Texts{}) << key;
  }
  EXPECT_FALSE(fs::exists(s.installed(".backups")));
  json::Value index = s.index();
  EXPECT_EQ(text(index, "schema"), "kelbrin.skill-install.v2");
  EXPECT_EQ(text(index, "version"), "2.1.2");
  for (const auto& [path, bytes] : three_files) {
    EXPECT_EQ(s.read_installed(path), bytes);
    EXPECT_EQ(text(*index.find("files"), path), sha256_hex(bytes)) << path;
  }
  EXPECT_EQ(*index.find("retiredModified"), json::Value::object());

  json::Value again = s.ok({"skill", "install"});
  EXPECT_EQ(texts(again, "unchanged"), three_paths);
  EXPECT_EQ(texts(again, "updated"), Texts{});
  json::Value doctor = s.ok({"doctor"});
  EXPECT_EQ(text(*doctor.find("skill")->find("Ok"), "status"), "matched");

  // A local edit: status drifts, and the next install keeps the edit in a backup.
  s.edit_installed("references/v2/a.md", "my notes\n");
  status = s.ok({"skill", "status"});
  EXPECT_EQ(text(status, "status"), "drifted");
  EXPECT_EQ(texts(status, "different"), Texts{"references/v2/a.md"});
  json::Value repaired = s.ok({"skill", "install"});
  EXPECT_EQ(texts(repaired, "updated"), Texts{"references/v2/a.md"});
  EXPECT_EQ(texts(repaired, "unchanged"), (Texts{"SKILL.md", "references/v2/sub/b.md"}));
  Texts backups = texts(repaired, "backups");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(backups[0].starts_with(s.install_dir() + "/.backups/2.1.2-")) << backups[0];
  EXPECT_TRUE(backups[0].ends_with("/references/v2/a.md")) << backups[0];
  EXPECT_EQ(s.scratch.read(fs::relative(backups[0], s.scratch.dir())), "my notes\n");
  EXPECT_EQ(s.read_installed("references/v2/a.md"), "a\n");
  EXPECT_EQ(text(s.ok({"skill", "status"}), "status"), "matched");

  // A second edit in another run goes to a new backup folder; the first stays.
  s.edit_installed("references/v2/a.md", "more notes\n");
  Texts second = texts(s.ok({"skill", "install"}), "backups");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], backups[0]);
  EXPECT_EQ(s.scratch.read(fs::relative(backups[0], s.scratch.dir())), "my notes\n");
  EXPECT_EQ(s.scratch.read(fs::relative(second[0], s.scratch.dir())), "more notes\n");
}

// Files the package no longer ships: an unchanged one is retired into the
// backup folder, an edited one stays and is remembered until it is deleted.
TEST(SkillEndToEnd, DroppedReferencesAreRetiredOrPreserved) {
  SkillScratch s({{"SKILL.md", "s"},
                  {"references/v2/old.md", "old"},
                  {"references/v2/edited.md", "edited"},
                  {"references/v2/kept.md", "kept"}});
  s.ok({"skill", "install"});
  s.unpackage("references/v2/old.md");
  s.unpackage("references/v2/edited.md");
  s.edit_installed("references/v2/edited.md", "mine");

  json::Value status = s.ok({"skill", "status"});
  EXPECT_EQ(text(status, "status"), "drifted");
  EXPECT_EQ(texts(status, "retiredManaged"), Texts{"references/v2/old.md"});
  EXPECT_EQ(texts(status, "preservedModified"), Texts{"references/v2/edited.md"});
  EXPECT_EQ(texts(status, "different"), Texts{});

  json::Value install = s.ok({"skill", "install"});
  EXPECT_EQ(texts(install, "retired"), Texts{"references/v2/old.md"});
  EXPECT_EQ(texts(install, "preservedModified"), Texts{"references/v2/edited.md"});
  EXPECT_EQ(texts(install, "unchanged"), (Texts{"SKILL.md", "references/v2/kept.md"}));
  Texts backups = texts(install, "backups");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(backups[0].ends_with("/references/v2/old.md"));
  EXPECT_EQ(s.scratch.read(fs::relative(backups[0], s.scratch.dir())), "old");
  EXPECT_FALSE(fs::exists(s.installed("references/v2/old.md")));
  EXPECT_EQ(s.read_installed("references/v2/edited.md"), "mine");
  json::Value index = s.index();
  EXPECT_EQ(json::to_compact_string(*index.find("retiredModified")),
            "{\"references/v2/edited.md\":\"" + sha256_hex("edited") + "\"}");
  EXPECT_EQ(index.find("files")->as_object().size(), 2u);

  // A preserved file does not make the status drift; once deleted it is forgotten.
  status = s.ok({"skill", "status"});
  EXPECT_EQ(text(status, "status"), "matched");
  EXPECT_EQ(texts(status, "preservedModified"), Texts{"references/v2/edited.md"});
  fs::remove(s.installed("references/v2/edited.md"));
  EXPECT_EQ(texts(s.ok({"skill", "install"}), "preservedModified"), Texts{});
  EXPECT_EQ(*s.index().find("retiredModified"), json::Value::object());
}

// An installed file that exists but cannot be read stops the install before
// anything is written: no file replaced, no backup made, the index kept.
TEST(SkillEndToEnd, UnreadableInstalledFileStopsTheInstallBeforeAnyWrite) {
  SkillScratch s(three_files);
  s.ok({"skill", "install"});
  const std::string index_before = s.read_installed(".kelbrin-install.json");
  s.edit_installed("SKILL.md", "edited");
  fs::remove(s.installed("references/v2/sub/b.md"));
  fs::create_directories(s.installed("references/v2/sub/b.md"));
  json::Value error = s.error({"skill", "install"});
  EXPECT_EQ(text(error, "code"), "IO_ERROR");
  EXPECT_EQ(s.read_installed("SKILL.md"), "edited");
  EXPECT_FALSE(fs::exists(s.installed(".backups")));
  EXPECT_EQ(s.read_installed(".kelbrin-install.json"), index_before);
  EXPECT_EQ(text(s.error({"skill", "status"}), "code"), "IO_ERROR");
}

TEST(SkillEndToEnd, LinkedAncestorIsRefusedBeforeAnyWrite) {
  SkillScratch s(three_files);
  fs::create_directories(s.scratch.dir() / "elsewhere");
  fs::create_directories(s.scratch.dir() / "home/.agents");
  fs::create_directory_symlink(s.scratch.dir() / "elsewhere",
                               s.scratch.dir() / "home/.agents/skills");
  const std::string message =
      "destination contains a link: " + (s.scratch.dir() / "home/.agents/skills").string();
  for (const std::string command : {"install", "status"}) {
    json::Value error = s.error({"skill", command});
    EXPECT_EQ(text(error, "code"), "SKILL_LINK_REJECTED") << command;
    EXPECT_EQ(text(error, "message"), message) << command;
  }
  EXPECT_TRUE(fs::is_empty(s.scratch.dir() / "elsewhere"));
  json::Value doctor = s.ok({"doctor"});
  EXPECT_EQ(text(*doctor.find("skill")->find("Err"), "code"), "SKILL_LINK_REJECTED");
}

TEST(SkillEndToEnd, SkillsFolderPrecedence) {
  SkillScratch s(three_files);
  const std::string home = (s.scratch.dir() / "home").string();
  struct Case {
    std::vector<std::string> options;
    std::map<std::string, std::string> env;
    std::string directory;
  };
  const Case cases[] = {
      {{"--skill-home", "/a", "--target", "/b"}, {{"KELBRIN_SKILL_HOME", "/c"}}, "/a/kelbrin"},
      {{"--target", "/b", "--skill-home", "/a1", "--skill-home", "/a2"}, {}, "/a2/kelbrin"},
      {{"--target", "/b"}, {{"KELBRIN_SKILL_HOME", "/c"}}, "/b/kelbrin"},
      {{}, {{"KELBRIN_SKILL_HOME", "/c"}}, "/c/kelbrin"},
      {{}, {{"KELBRIN_SKILL_HOME", ""}}, home + "/.agents/skills/kelbrin"},
      {{}, {{"KELBRIN_SKILL_HOME", "  "}}, home + "/.agents/skills/kelbrin"},
      {{}, {{"USERPROFILE", "/profile"}}, "/profile/.agents/skills/kelbrin"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"skill", "status"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(text(s.ok(args, c.env), "directory"), c.directory) << c.directory;
  }
  // The user home is needed even when the skills folder is given.
  RunResult no_home =
      s.scratch.run({"skill", "status", "--skill-home", "/a", "--json"}, "",
                    {{"KELBRIN_PACKAGE_ROOT", (s.scratch.dir() / "pkg").string()}}, {"HOME"});
  EXPECT_EQ(no_home.out,
            "{\"error\":{\"code\":\"HOME_UNAVAILABLE\",\"message\":\"user home is not "
            "configured\"},\"ok\":false}\n");
}

// A broken index is never repaired or ignored: every command refuses it.
TEST(SkillEndToEnd, InvalidIndexIsRefusedByEveryCommand) {
  SkillScratch s(three_files);
  s.edit_installed(".kelbrin-install.json",
                   R"({"schema":"kelbrin.skill-install.v2","files":{"../escape.md":")" +
                       std::string(64, '0') + "\"}}");
  const std::string expected =
      R"({"code":"SKILL_INDEX_INVALID","message":"managed file path must stay inside the skill directory"})";
  EXPECT_EQ(json::to_compact_string(s.error({"skill", "status"})), expected);
  EXPECT_EQ(json::to_compact_string(s.error({"skill", "install"})), expected);
  EXPECT_EQ(json::to_compact_string(*s.ok({"doctor"}).find("skill")->find("Err")), expected);
  EXPECT_FALSE(fs::exists(s.installed("SKILL.md")));
}

// A package root that lacks the skill is refused, naming the folder looked in
// and how to point the program at another.
TEST(SkillEndToEnd, MissingPackagedSkill) {
  SkillScratch s(std::map<std::string, std::string>{{"references/v2/a.md", "a"}});
  for (const std::string command : {"install", "status"}) {
    json::Value error = s.error({"skill", command});
    EXPECT_EQ(text(error, "code"), "SKILL_SOURCE_INCOMPLETE") << command;
    EXPECT_EQ(text(error, "message"), "bundled SKILL.md is absent") << command;
    const json::Value* details = error.find("details");
    ASSERT_NE(details, nullptr) << command;
    EXPECT_EQ(text(*details, "folder"), (s.scratch.dir() / "pkg/skills/kelbrin").string());
    EXPECT_NE(text(*details, "nextAction").find("KELBRIN_PACKAGE_ROOT"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(s.install_dir()));
}

}  // namespace
}  // namespace kelbrin::e2e
