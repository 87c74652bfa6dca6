// Statements of the packaged skill that its workflows cannot show in a few
// lines, checked against the program: a regression case recorded under an
// older revision of a recipe, and how to record it again.
#include <gtest/gtest.h>

#include <filesystem>

#include "json/reader.h"
#include "json/writer.h"
#include "run_kelbrin.h"
#include "skill_sources.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path examples = skill_root / "references" / "v2" / "examples";

class SkillStatement : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path pe = fs::path(KELBRIN_SOURCE_DIR) / "tests" / "fixtures" / "pe";
    fs::create_directories(scratch_.dir() / "a");
    fs::copy_file(pe / "versioned_program_a.exe", scratch_.dir() / "a" / "game.exe");
    fs::copy_file(pe / "versioned_library_a.dll", scratch_.dir() / "a" / "versioned_library.dll");
    fs::copy(examples, scratch_.dir() / "examples", fs::copy_options::recursive);
  }
  json::Value ok(std::vector<std::string> args) const {
    args.push_back("--json");
    RunResult run = scratch_.run(args);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return parsed(run);
  }
  RunResult raw(std::vector<std::string> args) const {
    args.push_back("--json");
    return scratch_.run(args);
  }
  void save(const std::string& recipe) const {
    ok({"recipes", "save", "--input", recipe, "--exe", "a/game.exe", "--module-file",
        "versioned_library.dll=a/versioned_library.dll", "--build", "demo@1", "--product", "demo"});
  }
  void record_and_add_case() const {
    ok({"recipes", "run", "player-reader", "--fixture", "examples/game-a-fixture.json", "--record",
        "examples/run-a.json", "--overwrite"});
    ok({"regressions", "add", "--recipe", "player-reader", "--input", "examples/regression-case.json"});
  }

  Scratch scratch_;
};

// recipes.md: after a revision whose methods changed, the old case fails
// BINARY_RECEIPT_INVALID before any reader runs; recorded again (run with
// --record, delete the case, add it) it passes.
TEST_F(SkillStatement, AnOldRegressionCaseIsRecordedAgainUnderTheNewRevision) {
  save("examples/recipe.json");
  record_and_add_case();
  EXPECT_EQ(*ok({"regressions", "run", "--recipe", "player-reader"}).find("summary")->find("pass"), json::Value(1));

  // The same recipe with one method changed: a new revision.
  json::Value recipe = *json::parse_json(slurp(examples / "recipe.json"));
  bool changed = false;
  for (json::Value& method : recipe.find("methods")->as_array()) {
    if (*method.find("id") == json::Value("health_offset")) {
      method.find("steps")->as_array()[0].as_object().set("maxHits", json::Value(1000));
      changed = true;
    }
  }
  ASSERT_TRUE(changed);
  scratch_.write("recipe-r2.json", json::to_pretty_string(recipe));
  save("recipe-r2.json");

  RunResult old_case = raw({"regressions", "run", "--recipe", "player-reader"});
  EXPECT_EQ(old_case.status, 1) << old_case.out;
  const json::Value failed = parsed(old_case);
  const json::Value& first = failed.find("cases")->as_array().at(0);
  EXPECT_EQ(*first.find("execution")->find("error")->find("code"), json::Value("BINARY_RECEIPT_INVALID"));
  EXPECT_EQ(*first.find("fields")->as_array().at(0).find("error")->find("code"),
            json::Value("BINARY_RECEIPT_INVALID"));

  // Adding without deleting keeps the old case beside the new one, still failing.
  record_and_add_case();
  EXPECT_EQ(raw({"regressions", "run", "--recipe", "player-reader"}).status, 1);
  const json::Value deleted = ok({"regressions", "delete", "player-reader", "--kind", "case", "--id",
                                  "health-at-1250", "--execute"});
  EXPECT_EQ(*deleted.find("deleted"), json::Value(2));
  ok({"regressions", "add", "--recipe", "player-reader", "--input", "examples/regression-case.json"});
  const json::Value again = ok({"regressions", "run", "--recipe", "player-reader"});
  EXPECT_EQ(json::to_compact_string(*again.find("summary")),
            R"({"caseCount":1,"fail":0,"insufficientEvidence":0,"pass":1})");
}

}  // namespace
}  // namespace kelbrin::e2e
