// "recipes run" and `query <recipe>` as the built binary: a profile recipe
// and a script recipe saved against the versioned fixture program, run on
// memory fixtures that carry the program's executable hash, recorded and
// replayed, and each refusal with its code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "committed_inputs.h"
#include "core/sha256.h"
#include "json/reader.h"
#include "json/writer.h"
#include "run_kelbrin.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

std::string code_of_run(const RunResult& result) { return e2e::code_of(parsed(result)); }

json::Value J(std::string_view text) { return *json::parse_json(text); }

class RecipesRunE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = (scratch_.dir() / "home").string();
    exe_sha_ = sha256_hex(slurp(program_a));
    fs::create_directories(fs::path(home_) / "assets" / "sha256");
    fs::copy_file(program_a, fs::path(home_) / "assets" / "sha256" / exe_sha_);
    for (const char* module : {"script-host.mjs", "script-loader.mjs"}) {
      scratch_.write(fs::path("pkg/bin") / module, slurp(fs::path(KELBRIN_SOURCE_DIR) / "bin" / module));
    }
    fs::create_directories(scratch_.dir() / "tmp");
    RunResult anchored = run({"analyze", "anchor", "--exe", program_a, "--build", "demo@1", "--product", "demo",
                              "--rva", "0x1025", "--instructions", "2", "--out", "anchor.json", "--json"});
    ASSERT_EQ(anchored.status, 0) << anchored.out << anchored.err;
    write_fixture("fixture.json", exe_sha_, exe_sha_);
  }

  RunResult run(Args args, const std::string& stdin_text = "", std::map<std::string, std::string> env = {}) const {
    args.insert(args.end(), {"--home", home_});
    env.emplace("KELBRIN_PACKAGE_ROOT", (scratch_.dir() / "pkg").string());
    env.emplace("TMPDIR", (scratch_.dir() / "tmp").string());
    return scratch_.run(args, stdin_text, env);
  }

  /// The client: 42 at RVA 0x3020 (what `banner` locates), 7 right after.
  void write_fixture(const std::string& name, const std::string& exe, const std::string& module) const {
    json::Value fixture = json::make_object({
        {"schema", json::Value("kelbrin.memory-fixture.v2")},
        {"identity", json::make_object({{"pid", json::Value(4242)},
                                        {"instance", json::Value("4242:e2e")},
                                        {"alive", json::Value(true)},
                                        {"executableSha256", json::Value(exe)}})},
        {"modules", json::Value(json::Array{json::make_object({{"name", json::Value("versioned_program_a.exe")},
                                                                {"base", json::Value("0x140000000")},
                                                                {"size", json::Value(65536)},
                                                                {"executableSha256", json::Value(module)}})})},
        {"segments", json::Value(json::Array{json::make_object(
                         {{"address", json::Value("0x140003020")}, {"dataHex", json::Value("2a00000007000000")}})})},
    });
    scratch_.write(name, json::to_pretty_string(fixture));
  }

  /// Saves recipe `id`: the method `banner` feeds the parameter `base`,
  /// read by `reader`; the new revision.
  std::string save(const std::string& id, json::Value reader, json::Value checks = json::Value(),
                   Args extra = {}) const {
    json::Value method = J(scratch_.read("anchor.json"));
    method.as_object().set("id", json::Value("banner"));
    method.find("source")->as_object().set("value", json::Value("0x3020"));
    json::Object recipe;
    recipe.set("schema", json::Value("kelbrin.recipe.v2"));
    recipe.set("id", json::Value(id));
    recipe.set("methods", json::Value(json::Array{method}));
    recipe.set("parameters", J(R"({"base":{"method":"banner"}})"));
    recipe.set("reader", std::move(reader));
    if (!checks.is_null()) recipe.set("checks", std::move(checks));
    scratch_.write(id + ".json", json::to_pretty_string(json::Value(std::move(recipe))));
    Args args{"recipes", "save", "--input", id + ".json", "--exe", program_a, "--build", "demo@1", "--product", "demo",
              "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    json::Value saved = parsed(run(args));
    EXPECT_EQ(code_of_run(run({"recipes", "finalize", id, "--json"})), "none");
    const json::Value* revision = saved.find("revision");
    EXPECT_NE(revision, nullptr) << json::to_compact_string(saved);
    return revision != nullptr ? revision->as_string() : "";
  }

  static json::Value profile_reader() {
    return J(R"({"kind":"profile","profile":{"schema":"kelbrin.profile.v2","id":"p","module":"versioned_program_a.exe",
        "fields":{"health":{"root":{"rva":{"$value":"base"},"dereference":false},"type":"u32"},
                  "mana":{"root":{"rva":"0x3024","dereference":false},"type":"u32"}}}})");
  }

  std::size_t leftover_temporary_folders() const {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(scratch_.dir() / "tmp")) n += entry.is_directory() ? 1 : 0;
    return n;
  }

  Scratch scratch_;
  std::string home_;
  std::string exe_sha_;
};

TEST_F(RecipesRunE2e, ProfileRecipeRunsAsQueryRecordsReplaysAndRefuses) {
  const std::string revision = save("r1", profile_reader());
  RunResult recorded = run({"recipes", "run", "r1", "--fixture", "fixture.json", "--record", "run.json", "--json"});
  ASSERT_EQ(recorded.status, 0) << recorded.out << recorded.err;
  json::Value answer = parsed(recorded);
  EXPECT_EQ(*answer.find("result")->find("fields"), J(R"({"health":42,"mana":7})"));
  EXPECT_EQ(answer.find("revision")->as_string(), revision);
  EXPECT_EQ(answer.find("binaryVerification")->find("state")->as_string(), "finalized");

  json::Value queried = parsed(run({"query", "r1", "--fixture", "fixture.json", "--json"}));
  EXPECT_EQ(*queried.find("result")->find("fields"), *answer.find("result")->find("fields"));

  json::Value recording = J(scratch_.read("run.json"));
  const json::Value& context = *recording.find("context");
  EXPECT_EQ(context.find("recipeId")->as_string(), "r1");
  EXPECT_EQ(context.find("recipeRevision")->as_string(), revision);
  for (const char* key : {"binding", "sourceProfile", "parameters", "fields"}) EXPECT_NE(context.find(key), nullptr);

  // The recording answers alone, from a file or from standard input.
  RunResult replayed = run({"recipes", "run", "r1", "--replay", "run.json", "--json"});
  EXPECT_EQ(replayed.out, recorded.out);
  RunResult piped = run({"recipes", "run", "r1", "--replay", "-", "--json"}, scratch_.read("run.json"));
  EXPECT_EQ(piped.out, recorded.out) << piped.err;

  // A tampered event: the replay refuses the differing request.
  json::Value tampered = recording;
  for (json::Value& event : tampered.find("memory")->find("events")->as_array()) {
    json::Value* address = event.find("request")->find("address");
    if (address != nullptr) {
      *address = json::Value("0x140003028");
      break;
    }
  }
  scratch_.write("tampered.json", json::to_pretty_string(tampered));
  EXPECT_EQ(code_of_run(run({"recipes", "run", "r1", "--replay", "tampered.json", "--json"})), "REPLAY_REQUEST_MISMATCH");

  // Another executable, and the build's executable with another module.
  write_fixture("other-exe.json", std::string(64, 'a'), std::string(64, 'a'));
  RunResult other = run({"recipes", "run", "r1", "--fixture", "other-exe.json", "--json"});
  ASSERT_EQ(code_of_run(other), "BUILD_BINDING_REQUIRED");
  EXPECT_EQ(parsed(other).find("error")->find("details")->find("executableSha256")->as_string(), std::string(64, 'a'));
  write_fixture("other-module.json", exe_sha_, std::string(64, 'b'));
  RunResult module = run({"recipes", "run", "r1", "--fixture", "other-module.json", "--json"});
  ASSERT_EQ(code_of_run(module), "BUILD_BINDING_REQUIRED");
  const json::Value refused = parsed(module);
  const json::Value& differences = *refused.find("error")->find("details")->find("moduleDifferences");
  ASSERT_EQ(differences.as_array().size(), 1u);
  EXPECT_EQ(differences.as_array()[0].find("actual")->as_string(), std::string(64, 'b'));

  EXPECT_EQ(code_of_run(run({"recipes", "run", "r1", "--fixture", "fixture.json", "--param", "base=0x3021", "--json"})),
            "PARAMETER_BINDING_CONFLICT");
  EXPECT_EQ(code_of_run(run({"recipes", "run", "r1", "--fixture", "fixture.json", "--field", "nope", "--json"})),
            "FIELD_UNKNOWN");

  // Without its receipt the revision's native method is unproven.
  const fs::path receipt =
      fs::path(home_) / "v2" / "operations" / (sha256_hex("binary-proof-" + revision) + ".json");
  ASSERT_TRUE(fs::exists(receipt));
  fs::remove(receipt);
  RunResult unproven = run({"recipes", "run", "r1", "--fixture", "fixture.json", "--json"});
  ASSERT_EQ(code_of_run(unproven), "BINARY_RECIPE_NOT_FINALIZED");
  EXPECT_EQ(parsed(unproven).find("error")->find("details")->find("nextAction")->as_string(),
            "recipes finalize r1 --revision " + revision);
}

TEST_F(RecipesRunE2e, DeclaredConditionsAndReaderlessRecipes) {
  save("r2", profile_reader(),
       J(R"({"applicability":[{"id":"c","parameter":"base","expected":"0x4000","affectedOutputs":["health"]}]})"));
  RunResult failed = run({"recipes", "run", "r2", "--fixture", "fixture.json", "--json"});
  ASSERT_EQ(code_of_run(failed), "ALGORITHM_CONDITION_CHANGED");
  EXPECT_EQ(parsed(failed).find("error")->find("details")->find("id")->as_string(), "c");
  // The condition concerns health only.
  RunResult mana = run({"recipes", "run", "r2", "--fixture", "fixture.json", "--field", "mana", "--json"});
  EXPECT_EQ(*parsed(mana).find("result")->find("fields"), J(R"({"mana":7})")) << mana.out;

  // A failed run still writes its recording, with the context established so far.
  save("r3", json::Value(), json::Value(), {});
  RunResult readerless = run({"recipes", "run", "r3", "--fixture", "fixture.json", "--record", "r3-run.json", "--json"});
  EXPECT_EQ(code_of_run(readerless), "READER_REQUIRED");
  json::Value recording = J(scratch_.read("r3-run.json"));
  EXPECT_EQ(recording.find("result")->find("Err")->find("code")->as_string(), "READER_REQUIRED");
  EXPECT_NE(recording.find("context")->find("binding"), nullptr);
}

TEST_F(RecipesRunE2e, ScriptRecipeRunsRecordsAndReplaysItsArchivedCode) {
  scratch_.write("ws/main.mjs",
                 "import { twice } from './lib/util.mjs';\n"
                 "export default async function (ctx) {\n"
                 "  const health = await ctx.u32(0x140000000n + BigInt(ctx.parameters.base));\n"
                 "  await ctx.emit({ health: twice(health) });\n"
                 "  return { health };\n"
                 "}\n");
  scratch_.write("ws/lib/util.mjs", "export function twice(x) { return x * 2; }\n");
  save("s1", J(R"({"kind":"script","entry":"ws/main.mjs"})"), json::Value(), {"--dependency", "ws/lib/util.mjs"});
  // The archive runs, not the working copy.
  scratch_.write("ws/lib/util.mjs", "export function twice(x) { return x * 3; }\n");

  RunResult recorded = run({"recipes", "run", "s1", "--fixture", "fixture.json", "--record", "s1-run.json", "--json"});
  ASSERT_EQ(recorded.status, 0) << recorded.out << recorded.err;
  json::Value answer = parsed(recorded);
  EXPECT_EQ(*answer.find("result")->find("result"), J(R"({"health":42})"));
  EXPECT_EQ(*answer.find("result")->find("emitted"), J(R"([{"health":84}])"));
  EXPECT_EQ(answer.find("result")->find("scriptRecording"), nullptr);
  json::Value recording = J(scratch_.read("s1-run.json"));
  std::vector<std::string> logical;
  for (const json::Value& d : recording.find("context")->find("script")->find("dependencies")->as_array()) {
    if (const json::Value* path = d.find("logicalPath")) logical.push_back(path->as_string());
  }
  EXPECT_EQ(logical, (std::vector<std::string>{"script/lib/util.mjs", "script/main.mjs"}));
  EXPECT_EQ(leftover_temporary_folders(), 0u);

  RunResult replayed = run({"recipes", "run", "s1", "--replay", "s1-run.json", "--json"});
  EXPECT_EQ(replayed.out, recorded.out) << replayed.err;
  RunResult piped = run({"recipes", "run", "s1", "--replay", "-", "--json"}, scratch_.read("s1-run.json"));
  EXPECT_EQ(piped.out, recorded.out) << piped.err;

  // A host with other bytes under the recorded name cannot replay.
  scratch_.write("other/script-host.mjs", slurp(fs::path(KELBRIN_SOURCE_DIR) / "bin/script-host.mjs") + "\n// edited\n");
  RunResult host = run({"recipes", "run", "s1", "--replay", "s1-run.json", "--json"}, "",
                       {{"KELBRIN_SCRIPT_HOST", (scratch_.dir() / "other/script-host.mjs").string()}});
  EXPECT_EQ(code_of_run(host), "SCRIPT_HOST_CHANGED");

  // An edited archived dependency is refused before any code runs.
  const std::string util_sha = sha256_hex("export function twice(x) { return x * 2; }\n");
  const fs::path asset = fs::path(home_) / "assets" / "sha256" / util_sha;
  ASSERT_TRUE(fs::exists(asset));
  fs::permissions(asset, fs::perms::owner_write, fs::perm_options::add);
  scratch_.write(fs::relative(asset, scratch_.dir()), "export function twice(x) { return 0; }\n");
  EXPECT_EQ(code_of_run(run({"recipes", "run", "s1", "--replay", "s1-run.json", "--json"})), "ASSET_HASH_MISMATCH");
  EXPECT_EQ(leftover_temporary_folders(), 0u);
}

// A candidate script whose emitted value differs from the recording is
// judged by that output: the regression run compares it and the case
// fails (exit 1), instead of the replay refusing the changed emission.
TEST_F(RecipesRunE2e, ACandidateScriptWithAnotherEmissionFailsItsCase) {
  const std::string body =
      "export default async function (ctx) {\n"
      "  const health = await ctx.u32(0x140000000n + BigInt(ctx.parameters.base));\n"
      "  await ctx.emit({ health: health + OFFSET });\n"
      "  return { health };\n"
      "}\n";
  auto script = [&](const std::string& offset) {
    std::string text = body;
    text.replace(text.find("OFFSET"), 6, offset);
    return text;
  };
  scratch_.write("ws/main.mjs", script("0"));
  save("emits", J(R"({"kind":"script","entry":"ws/main.mjs"})"));
  RunResult recorded = run({"recipes", "run", "emits", "--fixture", "fixture.json", "--record", "emits-run.json", "--json"});
  ASSERT_EQ(recorded.status, 0) << recorded.out << recorded.err;
  scratch_.write("case.json",
                 R"({"schema":"kelbrin.recipe-regression-case.v2","id":"emitted","recipeId":"emits",)"
                 R"("scenario":{"label":"emitted health","origin":"synthetic"},"recording":{"file":"emits-run.json"},)"
                 R"("expectations":[{"pointer":"/result/emitted/0/health","type":"u32","value":42}]})");
  RunResult added = run({"regressions", "add", "--recipe", "emits", "--input", "case.json", "--json"});
  ASSERT_EQ(added.status, 0) << added.out << added.err;

  RunResult baseline = run({"regressions", "run", "--recipe", "emits", "--json"});
  EXPECT_EQ(baseline.status, 0) << baseline.out << baseline.err;
  scratch_.write("candidate.mjs", script("1"));
  RunResult candidate = run({"regressions", "run", "--recipe", "emits", "--script", "candidate.mjs", "--json"});
  EXPECT_EQ(candidate.status, 1) << candidate.out << candidate.err;
  json::Value report = parsed(candidate);
  ASSERT_NE(report.find("summary"), nullptr) << candidate.out;
  EXPECT_EQ(*report.find("summary"), J(R"({"caseCount":1,"fail":1,"insufficientEvidence":0,"pass":0})"));
  const json::Value& field = report.find("cases")->as_array().front().find("fields")->as_array().front();
  EXPECT_EQ(*field.find("actual"), json::Value(43));
}

}  // namespace
}  // namespace kelbrin::e2e
