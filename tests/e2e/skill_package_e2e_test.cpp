// The packaged agent skill (skills/kelbrin in the source tree): every command
// line it teaches names a real command path and options that path takes,
// its tree installs and re-reads under the install index rules, and the
// built program finds it from the build tree.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "analysis/locator/answer_identity.h"
#include "analysis/locator/function_extent.h"
#include "analysis/locator/locator_resolver.h"
#include "analysis/locator/locator_steps_internal.h"
#include "analysis/locator/source_contract.h"
#include "analysis/locator/step_context.h"
#include "json/reader.h"
#include "migration/answer_conflicts.h"
#include "migration/external_request.h"
#include "migration/method_source_verification.h"
#include "recipes/reader_binding_classification.h"
#include "recipes/reader_inputs.h"
#include "runtime/memory/image_headers.h"
#include "json/writer.h"
#include "run_kelbrin.h"
#include "skill_sources.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;

// Every packaged file: slash-form path below the skill folder -> text.
std::map<std::string, std::string> packaged_files() {
  std::map<std::string, std::string> files;
  files["SKILL.md"] = slurp(skill_root / "SKILL.md");
  for (const auto& entry : fs::recursive_directory_iterator(skill_root / "references" / "v2")) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), skill_root).generic_string()] = slurp(entry.path());
    }
  }
  return files;
}

// The text of every code span and every line of a fenced block.
std::vector<std::string> code_segments(const std::string& markdown) {
  std::vector<std::string> segments;
  std::istringstream lines(markdown);
  std::string line;
  bool fenced = false;
  while (std::getline(lines, line)) {
    if (line.starts_with("```")) {
      fenced = !fenced;
      continue;
    }
    if (fenced || line.starts_with("    ")) {
      segments.push_back(line);
      continue;
    }
    for (std::size_t open = line.find('`'); open != std::string::npos;) {
      std::size_t close = line.find('`', open + 1);
      if (close == std::string::npos) break;
      segments.push_back(line.substr(open + 1, close - open - 1));
      open = line.find('`', close + 1);
    }
  }
  return segments;
}

bool is_command_word(const std::string& word) {
  return !word.empty() && word.front() >= 'a' && word.front() <= 'z' &&
         word.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") == std::string::npos;
}

std::string option_id(const std::string& token) {
  std::string id = token.substr(2);
  id = id.substr(0, id.find('='));
  while (!id.empty() && !std::isalnum(static_cast<unsigned char>(id.back()))) id.pop_back();  // trailing punctuation
  return id;
}

// What `describe --all` says: command path -> the option ids it takes.
struct Catalog {
  std::map<std::string, std::set<std::string>> paths;
  std::set<std::string> all_options;
};

Catalog catalog_from_describe(const Scratch& scratch) {
  RunResult described = scratch.run({"describe", "--all", "--json"});
  EXPECT_EQ(described.status, 0);
  auto parsed = json::parse_json(described.out);
  EXPECT_TRUE(parsed);
  Catalog catalog;
  catalog.all_options.insert("help");  // the parser's own, on every command
  if (!parsed) return catalog;
  const json::Value& cli = *parsed->find("cli");
  const json::Value& groups = *cli.find("optionGroups");
  for (const auto& member : cli.find("optionDefinitions")->as_object()) {
    catalog.all_options.insert(member.key);
  }
  std::function<void(const json::Value&)> walk = [&](const json::Value& node) {
    for (const json::Value& command : node.find("commands")->as_array()) {
      std::string path =
          command.find("command")->as_string().substr(std::string("kelbrin ").size());
      std::set<std::string>& options = catalog.paths[path];
      options.insert("help");
      for (const json::Value& ref : command.find("optionRefs")->as_array()) {
        options.insert(ref.as_string());
      }
      for (const json::Value& group : command.find("optionGroups")->as_array()) {
        for (const json::Value& id : groups.find(group.as_string())->as_array()) {
          options.insert(id.as_string());
        }
      }
      walk(command);
    }
  };
  walk(cli);
  return catalog;
}

TEST(SkillPackage, EveryCommandLineItTeachesExists) {
  Scratch scratch;
  const Catalog catalog = catalog_from_describe(scratch);
  ASSERT_GT(catalog.paths.size(), 100u);
  std::size_t command_lines = 0;
  for (const auto& [file, text] : packaged_files()) {
    for (const std::string& segment : code_segments(text)) {
      // A workflow line marked `# exit 2` is one the parser is meant to refuse.
      if (segment.find("  # exit 2") != std::string::npos) continue;
      std::vector<std::string> words = words_of(segment);
      // Every option written in code, wherever it stands, is one kelbrin has.
      for (const std::string& w : words) {
        if (w.starts_with("--") && w.size() > 2) {
          EXPECT_TRUE(catalog.all_options.contains(option_id(w)))
              << file << ": unknown option " << w << " in `" << segment << "`";
        }
      }
      for (std::size_t at = 0; at < words.size(); ++at) {
        if (words[at] != "kelbrin") continue;
        ++command_lines;
        // The longest run of command words that is a path of the catalog.
        std::string path, candidate;
        std::size_t next = at + 1;
        for (std::size_t i = at + 1; i < words.size() && is_command_word(words[i]); ++i) {
          candidate += (candidate.empty() ? "" : " ") + words[i];
          if (catalog.paths.contains(candidate)) {
            path = candidate;
            next = i + 1;
          }
        }
        ASSERT_FALSE(path.empty()) << file << ": no command path in `" << segment << "`";
        const std::set<std::string>& options = catalog.paths.at(path);
        for (std::size_t i = next; i < words.size() && words[i] != "kelbrin"; ++i) {
          if (words[i] == "|" || words[i] == "&&" || words[i] == ";") break;
          if (!words[i].starts_with("--")) continue;
          EXPECT_TRUE(options.contains(option_id(words[i])))
              << file << ": `kelbrin " << path << "` takes no " << words[i];
        }
      }
    }
  }
  EXPECT_GT(command_lines, 40u);
}

TEST(SkillPackage, FrontMatterNamesTheSkill) {
  const std::string skill = slurp(skill_root / "SKILL.md");
  ASSERT_TRUE(skill.starts_with("---\n"));
  const std::size_t end = skill.find("\n---\n", 4);
  ASSERT_NE(end, std::string::npos);
  const std::string front = skill.substr(4, end - 4);
  EXPECT_NE(front.find("name: kelbrin\n"), std::string::npos);
  const std::size_t description = front.find("description: ");
  ASSERT_NE(description, std::string::npos);
  EXPECT_GT(front.find('\n', description) - description, 80u);
  // Every reference the guide points at is shipped.
  for (const auto& [path, text] : packaged_files()) {
    if (path.starts_with("references/")) {
      EXPECT_NE(skill.find("`" + path + "`"), std::string::npos) << path << " is not listed";
    }
  }
}

// The skill names every kind of literal number a migration lists, with its
// reason, and the documents page shows the array layouts whose numbers they
// are; the array it shows reads as it says.
TEST(SkillPackage, NamesEveryLiteralKindAndShowsArrayLayouts) {
  const std::string migration = slurp(skill_root / "references" / "v2" / "migration.md");
  for (const char* named : {"`literal-offset` (LITERAL_OFFSET_REMAINS_SOURCE_BUILD_INPUT)",
                            "`literal-stride` (LITERAL_STRIDE_REMAINS_SOURCE_BUILD_INPUT)",
                            "`literal-element-size` (LITERAL_ELEMENT_SIZE_REMAINS_SOURCE_BUILD_INPUT)",
                            "`literal-entry-size` (LITERAL_ENTRY_SIZE_REMAINS_SOURCE_BUILD_INPUT)"}) {
    EXPECT_NE(migration.find(named), std::string::npos) << named;
  }
  const std::string documents = slurp(skill_root / "references" / "v2" / "documents.md");
  const std::string shown = R"({"kind": "array", "count": 4, "stride": "0x20", "item": {"type": "u32"}})";
  std::string unwrapped;  // the page's lines joined, its indentation folded
  for (const std::string& word : words_of(documents)) unwrapped += (unwrapped.empty() ? "" : " ") + word;
  ASSERT_NE(unwrapped.find(shown), std::string::npos) << "the array example moved";
  for (const char* layout : {R"("kind": "linked_list")", R"({"ref": "<name>"})"}) {
    EXPECT_NE(unwrapped.find(layout), std::string::npos) << layout;
  }

  // Four records of 0x20 bytes whose ids are 11, 22, 33 and 44.
  Scratch scratch;
  std::string records;
  for (const char* id : {"0b", "16", "21", "2c"}) records += std::string(id) + std::string(0x20 * 2 - 2, '0');
  scratch.write("items.json", R"({"schema":"kelbrin.memory-fixture.v2","identity":{"pid":7,"instance":"7:a",
      "alive":true},"modules":[{"name":"Game.exe","base":"0x140000000","size":65536}],
      "segments":[{"address":"0x140002000","dataHex":")" + records + R"("}]})");
  scratch.write("items-profile.json", R"({"schema":"kelbrin.profile.v2","id":"items","module":"Game.exe",
      "fields":{"ids":{"root":{"rva":"0x2000"},"layout":)" + shown + "}}}");
  RunResult read = scratch.run({"query", "--profile", "items-profile.json", "--fixture", "items.json", "--json"});
  ASSERT_EQ(read.status, 0) << read.out << read.err;
  auto answer = json::parse_json(read.out);
  ASSERT_TRUE(answer);
  const json::Value* fields = answer->find("fields");
  ASSERT_NE(fields, nullptr) << read.out;
  const json::Value* ids = fields->find("ids");
  ASSERT_NE(ids, nullptr) << read.out;
  EXPECT_EQ(json::to_compact_string(*ids), "[11,22,33,44]");
}

// The skill names every rule that can hold an answer back, with the code the
// program gives it, in the list of such rules and in the errors reference
// with a way on; it documents every measure the function check compares, and
// what a run of repeated code looks like and what to anchor on there.
TEST(SkillPackage, NamesEveryRuleThatHoldsAnAnswerBack) {
  const std::string recipes = slurp(skill_root / "references" / "v2" / "recipes.md");
  const std::string errors = slurp(skill_root / "references" / "v2" / "errors.md");
  const std::size_t list = recipes.find("### What holds an answer back");
  ASSERT_NE(list, std::string::npos);
  const std::string rules = recipes.substr(list, recipes.find("\n## ", list) - list);
  // The first cell of every row of the errors table, by code.
  std::map<std::string, std::string> rows;
  std::istringstream lines(errors);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("| ") || line.starts_with("| code")) continue;
    const std::string first = line.substr(2, line.find(" |", 2) - 2);
    std::istringstream codes(first);
    for (std::string code; std::getline(codes, code, ',');) {
      code.erase(0, code.find_first_not_of(' '));
      rows[code] = line;
    }
  }
  const std::string_view held_back[] = {
      analysis::locator_issue::ambiguous,
      analysis::locator_steps::margin_insufficient,
      analysis::source_error::anchor_margin,
      analysis::locator_steps::twin_search_limit,
      analysis::function_extent_mismatch,
      analysis::function_body_moved,
      analysis::function_lookalike,
      analysis::locator_steps::boundary_unverified,
      analysis::step_error::function_boundary_missing,
      "COMPETITION_DOMAIN_UNVERIFIED",
      analysis::locator_issue::truncated,
      analysis::source_error::rva_not_captured,
      analysis::locator_issue::coverage_unknown,
      analysis::step_error::section_not_captured,
      analysis::step_error::method_search_limit,
      migration::error_code::recipe_search_limit,
      migration::answer_conflict_code,
      migration::answer_dependency_code,
      recipes::binding_reason::answer_unverified,
      migration::external_outcome::competition_unresolved,
      recipes::error_code::reader_bindings_required,
      runtime::error_code::module_file_mismatch,
  };
  for (std::string_view code : held_back) {
    EXPECT_NE(rules.find(std::string(code)), std::string::npos) << code << " is not in the list of rules";
    EXPECT_TRUE(rows.contains(std::string(code))) << code << " has no row in errors.md";
  }
  // The function check: size, calls, texts and the pointers data holds.
  const std::string& extent_row = rows[std::string(analysis::function_extent_mismatch)];
  const std::size_t extent = recipes.find("holds the answer back as FUNCTION_EXTENT_MISMATCH");
  ASSERT_NE(extent, std::string::npos);
  const std::string measures = recipes.substr(extent, recipes.find("\n- ", extent) - extent);
  for (const char* measure : {"size", "calls", "texts", "pointers data holds"}) {
    EXPECT_NE(extent_row.find(measure), std::string::npos) << measure << " in errors.md";
    EXPECT_NE(measures.find(measure), std::string::npos) << measure << " in recipes.md";
  }
  // A run of repeated code, what it looks like and the ties to anchor on.
  const std::size_t runs = recipes.find("- Runs of repeated code.");
  ASSERT_NE(runs, std::string::npos);
  std::string run;
  for (const std::string& word : words_of(recipes.substr(runs, recipes.find("\n- ", runs + 1) - runs)))
    run += (run.empty() ? "" : " ") + word;
  for (const char* said : {"`call X; mov rcx, [rax]; mov [rbx+slot], rcx; lea rcx, [rbp+tmp]`",
                           "a row of sibling functions", "told apart only by its own function",
                           "a string only that function references", "an import",
                           "a callee already identified", "ask for outside analysis"}) {
    EXPECT_NE(run.find(said), std::string::npos) << said;
  }
  const std::string real = slurp(skill_root / "references" / "v2" / "real-builds.md");
  EXPECT_NE(real.find("run of repeated code"), std::string::npos) << "the caller fall-back says nothing of runs";
}

// The packaged tree keeps to what an install index accepts: no two paths
// that differ only in letter case, no hidden names, no component ending in a
// blank or a full stop. Installing it and installing again proves the index
// written for it reads back.
TEST(SkillPackage, TreeInstallsAndReadsBack) {
  std::set<std::string> keys;
  for (const auto& [path, text] : packaged_files()) {
    std::string key = path;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(keys.insert(key).second) << path << " differs from another path only in case";
    for (const auto& part : fs::path(path)) {
      const std::string name = part.string();
      EXPECT_FALSE(name.empty() || name.front() == '.' || name.back() == ' ' || name.back() == '.')
          << path;
    }
    EXPECT_EQ(path.find(':'), std::string::npos) << path;
  }
  Scratch scratch;
  const std::map<std::string, std::string> env = {{"KELBRIN_PACKAGE_ROOT", KELBRIN_SOURCE_DIR}};
  RunResult first = scratch.run({"skill", "install", "--json"}, "", env);
  ASSERT_EQ(first.status, 0) << first.out;
  RunResult again = scratch.run({"skill", "install", "--json"}, "", env);
  ASSERT_EQ(again.status, 0) << again.out;
  auto answer = json::parse_json(again.out);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->find("unchanged")->as_array().size(), keys.size());
  EXPECT_TRUE(answer->find("updated")->as_array().empty());
  RunResult status = scratch.run({"skill", "status", "--json"}, "", env);
  EXPECT_NE(status.out.find("\"status\":\"matched\""), std::string::npos) << status.out;
}

// Without KELBRIN_PACKAGE_ROOT the program installs the skill built into it,
// wherever it was built or copied: the very files of the source tree.
TEST(SkillPackage, ProgramCarriesItsSkill) {
  Scratch scratch;
  const std::vector<std::string> unset = {"KELBRIN_PACKAGE_ROOT"};
  RunResult status = scratch.run({"skill", "status", "--json"}, "", {}, unset);
  ASSERT_EQ(status.status, 0) << status.out;
  auto answer = json::parse_json(status.out);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->find("status")->as_string(), "missing");
  EXPECT_EQ(answer->find("files")->as_u64(), packaged_files().size());

  RunResult install = scratch.run({"skill", "install", "--json"}, "", {}, unset);
  ASSERT_EQ(install.status, 0) << install.out;
  const fs::path installed = fs::path(answer->find("directory")->as_string());
  for (const auto& [path, text] : packaged_files()) {
    EXPECT_EQ(slurp(installed / path), text) << path;
  }
  status = scratch.run({"skill", "status", "--json"}, "", {}, unset);
  EXPECT_NE(status.out.find("\"status\":\"matched\""), std::string::npos) << status.out;
  // The package folder, when it is named, is compared against the same install.
  status = scratch.run({"skill", "status", "--json"}, "", {{"KELBRIN_PACKAGE_ROOT", KELBRIN_SOURCE_DIR}});
  EXPECT_NE(status.out.find("\"status\":\"matched\""), std::string::npos) << status.out;
}

}  // namespace
}  // namespace kelbrin::e2e
