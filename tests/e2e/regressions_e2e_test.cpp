// The regressions group run as the built binary: a recipe saved over the
// fixture program, a run recording of it, cases added from a file and from
// standard input, a regression run whose report validates (by `validate`
// and by python3-jsonschema), and the list and delete answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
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

// Drives the `regressions` commands through the built program, where what one process leaves for
// the next lies in files under one home folder and the scratch folder. The fixture saves a recipe
// first, because the hand-written recordings quote the revision that the save answered and the
// hash of the same executable. A test then writes or records a run, adds a case that names it,
// runs the regressions and checks the JSON answer together with the exit status. The order of
// steps matters: a run needs added cases, and deleting a run needs the reference its report
// carries.
constexpr std::string_view recipe_text =
    R"({"schema":"kelbrin.recipe.v2","id":"counter-recipe","output":{"counter":{"type":"u32"}},)"
    R"("reader":{"kind":"profile","profile":{"schema":"kelbrin.profile.v2","fields":{"counter":{"root":{"rva":"0x1000"},"type":"u32"}}}}})";

// GoogleTest builds a new fixture object for each test, so every test starts with a fresh scratch
// folder holding one saved recipe and no cases.
class RegressionsE2e : public ::testing::Test {
 protected:
  // The assertion comes before the revision is read, since an error answer need not hold that
  // member. A fatal failure here also keeps the test body from running with an empty revision_.
  void SetUp() override {
    home_ = (scratch_.dir() / "kelbrin-home").string();
    // Hashes the same file that is passed to --exe below, so the recordings and the fixture
    // written later name the executable the recipe was saved for.
    exe_sha_ = sha256_hex(slurp(program_a));
    scratch_.write("recipe.json", std::string(recipe_text));
    json::Value saved = parsed(run({"recipes", "save", "--input", "recipe.json", "--exe", program_a, "--build", "demo@1",
                                    "--product", "demo", "--json"}));
    ASSERT_EQ(code_of(saved), "none") << json::to_compact_string(saved);
    revision_ = saved.find("revision")->as_string();
  }

  // Puts --home after the caller's arguments, so the commands of a test share one store. A command
  // started through scratch_.run directly would not see the recipe saved in SetUp.
  RunResult run(Args args, const std::string& stdin_text = "") const {
    args.insert(args.end(), {"--home", home_});
    return scratch_.run(args, stdin_text);
  }

  // Builds a run recording by hand around revision_ and exe_sha_, so SetUp must have filled both.
  // The read event answers the bytes 2a000000, which are 0x2a = 42 as a little-endian u32, and the
  // result at the end states the same 42. Changing one of the two means changing the other.
  // `instance` is the part tests vary: "7:0" is accepted with a supplied origin, "fixture:player"
  // is not.
  std::string recording(std::string_view instance) const {
    return R"({"schema":"kelbrin.run-recording.v2","context":{"recipeId":"counter-recipe","recipeRevision":")" +
           revision_ + R"(","fields":["counter"],"binding":{"target":{"product":"demo","buildKey":"demo@1","executableSha256":")" +
           exe_sha_ + R"("}}},"memory":{"schema":"kelbrin.runtime-recording.v2","externalMarkers":true,"events":[)" +
           R"({"sequence":0,"timestampMillis":"0","operation":"identity","request":{},"response":{"Ok":{"alive":true,"instance":")" +
           std::string(instance) + R"(","pid":7,"executableSha256":")" + exe_sha_ + R"("}}},)" +
           R"({"sequence":1,"timestampMillis":"0","operation":"modules","request":{},"response":{"Ok":[{"name":"versioned_program_a.exe","executableSha256":")" +
           exe_sha_ + R"("}]}},)" +
           R"({"sequence":2,"timestampMillis":"0","operation":"read","request":{"address":"0x1000","size":4},"response":{"Ok":"2a000000"}}]},)" +
           R"("result":{"Ok":{"result":{"fields":{"counter":42}}}}})";
  }

  // Builds a case expecting the 42 that recording() holds. `recording_file` is resolved from where
  // the case comes from: rec/case.json names its neighbour as live.json, while the same case piped
  // in must say rec/live.json, counted from the working folder.
  static std::string case_text(std::string_view id, std::string_view recording_file, std::string_view origin) {
    return R"({"schema":"kelbrin.recipe-regression-case.v2","id":")" + std::string(id) +
           R"(","recipeId":"counter-recipe","scenario":{"label":"counter","origin":")" + std::string(origin) +
           R"("},"recording":{"file":")" + std::string(recording_file) +
           R"("},"expectations":[{"pointer":"/result/fields/counter","type":"u32","value":42}]})";
  }

  // Removes its folder when destroyed, and home_ lies inside it, so the store goes with it.
  Scratch scratch_;
  std::string home_;
  std::string exe_sha_;
  // Revision answered by the save in SetUp. recording() writes it into the recording's context.
  std::string revision_;
};

// Walks one store through add, list, run and delete. Later counts rest on earlier steps: two
// accepted cases and one refused give the 2 in the list and in the report's caseCount.
TEST_F(RegressionsE2e, AddRunListAndDelete) {
  scratch_.write("rec/live.json", recording("7:0"));
  scratch_.write("rec/case.json", case_text("live-case", "live.json", "supplied"));
  json::Value added = parsed(run({"regressions", "add", "--recipe", "counter-recipe", "--input", "rec/case.json", "--json"}));
  ASSERT_EQ(code_of(added), "none") << json::to_compact_string(added);
  EXPECT_EQ(*added.find("saved"), json::Value(true));
  EXPECT_EQ(*added.find("case")->find("evidence")->find("identityVerified"), json::Value(true));

  // Standard input: the retained expectations are exactly the bytes given.
  const std::string piped = case_text("piped-case", "rec/live.json", "supplied") + "\n  ";
  // The trailing newline and spaces in `piped` are there on purpose: a program that parsed the
  // case and wrote it out again would lose them, and the hash below would differ.
  json::Value from_stdin = parsed(run({"regressions", "add", "counter-recipe", "--input", "-", "--json"}, piped));
  ASSERT_EQ(code_of(from_stdin), "none") << json::to_compact_string(from_stdin);
  bool retained = false;
  for (const json::Value& asset : from_stdin.find("case")->find("assets")->as_array()) {
    // Other kinds of asset may be listed beside the evidence. The `retained` flag makes the test
    // fail if the loop skips them all, as its checks would then not have run.
    if (asset.find("kind")->as_string() != "evidence") continue;
    retained = true;
    EXPECT_EQ(asset.find("sha256")->as_string(), sha256_hex(piped));
    // The store names an asset file by the SHA-256 of its content, so the hash from the answer is
    // enough to find the bytes.
    EXPECT_EQ(slurp(fs::path(home_) / "assets/sha256" / asset.find("sha256")->as_string()), piped);
  }
  EXPECT_TRUE(retained);

  // A fixture recording must be labelled synthetic.
  scratch_.write("fixture.json", recording("fixture:player"));
  scratch_.write("fixture-case.json", case_text("fixture-case", "fixture.json", "supplied"));
  // The case is well formed, and its recording differs from the accepted one just in the instance.
  // The refusal therefore comes from pairing a "fixture:" instance with the origin "supplied".
  RunResult refused = run({"regressions", "add", "--recipe", "counter-recipe", "--input", "fixture-case.json", "--json"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(code_of(parsed(refused)), "REGRESSION_SYNTHETIC_LABEL_REQUIRED");

  json::Value listed = parsed(run({"regressions", "list", "--recipe", "counter-recipe", "--json"}));
  // Two, not three: the refused case must have left nothing behind.
  EXPECT_EQ(listed.find("cases")->as_array().size(), 2u);

  // The hand-written recording answers the module list, not the reader's
  // module request: the strict replay re-executes each case and reports it
  // as insufficient evidence, and the report still validates.
  RunResult ran = run({"regressions", "run", "--recipe", "counter-recipe", "--out", "report.json", "--json"});
  // Exit status 2 stands for a run that could not decide. A passing run ends with 0 and one with a
  // failed case ends with 1, as the next test shows.
  EXPECT_EQ(ran.status, 2) << ran.out << ran.err;
  json::Value report = *json::parse_json(scratch_.read("report.json"));
  EXPECT_EQ(*report.find("summary"), *json::parse_json(R"({"caseCount":2,"fail":0,"insufficientEvidence":2,"pass":0})"));
  // Kept for the delete steps at the end, which address the stored run by this reference.
  const std::string run_ref = report.find("runRef")->as_string();
  RunResult valid = run({"validate", "--input", "report.json", "--json"});
  EXPECT_EQ(valid.status, 0) << valid.out;

  // The second validation is optional and is skipped where this interpreter is absent.
  const std::filesystem::path python = "/usr/bin/python3";
  if (std::filesystem::exists(python)) {
    std::stringstream catalog_text;
    catalog_text << std::ifstream(std::string(KELBRIN_BINARY_DIR) + "/src/schema/schema_catalog.json").rdbuf();
    json::Value schema = *json::parse_json(catalog_text.str());
    // The catalog's top level offers a choice of document kinds. Replacing it with one $ref makes
    // the report answer to its own definition, so it cannot pass by matching another kind. The
    // $defs stay in the same object, which is what lets the "#/$defs/..." reference resolve.
    schema.as_object().erase("oneOf");
    schema.as_object().set("$ref", json::Value("#/$defs/regressionReport"));
    // The input for the script: schemas by name, and a list of documents that each name their
    // schema through "kind". One document goes in, hence the one-element verdict [true] expected
    // below.
    json::Value cases = json::make_object(
        {{"schemas", json::make_object({{"report", schema}})},
         {"cases", json::Value(json::Array{json::make_object({{"kind", json::Value("report")}, {"document", report}})})}});
    scratch_.write("cases.json", json::to_compact_string(cases));
    const std::string command = python.string() + " " + KELBRIN_SOURCE_DIR + "/tests/schema/differential_oracle.py " +
                                (scratch_.dir() / "cases.json").string() + " " + (scratch_.dir() / "verdicts.json").string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string verdicts = scratch_.read("verdicts.json");
    // The script may answer the JSON string "skip" in place of a list of verdicts, and that counts
    // as no objection.
    if (verdicts != "\"skip\"") {
      EXPECT_EQ(verdicts, "[true]");
    }
  }

  // Without --execute the delete is a preview. The next command, with the same reference, still
  // finds one run to delete, which shows that the preview removed nothing.
  json::Value preview = parsed(run({"regressions", "delete", "counter-recipe", "--kind", "run", "--id", run_ref, "--json"}));
  EXPECT_EQ(*preview.find("executeRequired"), json::Value(true));
  json::Value deleted =
      parsed(run({"regressions", "delete", "counter-recipe", "--kind", "run", "--id", run_ref, "--execute", "--json"}));
  EXPECT_EQ(*deleted.find("deleted"), json::Value(1u));
  // The run is gone now, so even a preview has nothing to show and ends with status 2.
  RunResult again = run({"regressions", "delete", "counter-recipe", "--kind", "run", "--id", run_ref, "--json"});
  EXPECT_EQ(again.status, 2);
  EXPECT_EQ(code_of(parsed(again)), "REGRESSION_CASES_MISSING");
  EXPECT_EQ(code_of(parsed(run({"regressions", "delete", "counter-recipe", "--kind", "runs", "--id", "x", "--json"}))),
            "REGRESSION_KIND_INVALID");
}

// The whole road: a recipe run on a fixture and recorded, a case pinning
// its field, a regression run that passes, and a candidate reader whose
// decode changed, which fails with the difference.
TEST_F(RegressionsE2e, ARecordedRunPassesAndAChangedDecodeFails) {
  // Names the module and a root without dereference, so the field lies at the module base plus the
  // rva: 0x140000000 + 0x1000 = 0x140001000, the address of the segment in the fixture below.
  const std::string reader =
      R"({"schema":"kelbrin.recipe.v2","id":"counted","output":{"counter":{"type":"u32"}},"reader":{"kind":"profile",)"
      R"("profile":{"schema":"kelbrin.profile.v2","id":"p","module":"versioned_program_a.exe","fields":{"counter":)"
      R"({"root":{"rva":"0x1000","dereference":false},"type":"u32"}}}}})";
  scratch_.write("counted.json", reader);
  json::Value saved = parsed(run({"recipes", "save", "--input", "counted.json", "--exe", program_a, "--build", "demo@1",
                                  "--product", "demo", "--json"}));
  ASSERT_EQ(code_of(saved), "none") << json::to_compact_string(saved);
  scratch_.write("fixture.json",
                 R"({"schema":"kelbrin.memory-fixture.v2","identity":{"pid":7,"instance":"7:0","alive":true,)"
                 R"("executableSha256":")" + exe_sha_ + R"("},"modules":[{"name":"versioned_program_a.exe",)"
                 R"("base":"0x140000000","size":65536,"executableSha256":")" + exe_sha_ + R"("}],)"
                 R"("segments":[{"address":"0x140001000","dataHex":"2a000000"}]})");
  // Writes run.json into the scratch folder, where the case added next looks for it.
  RunResult recorded = run({"recipes", "run", "counted", "--fixture", "fixture.json", "--record", "run.json", "--json"});
  ASSERT_EQ(recorded.status, 0) << recorded.out << recorded.err;
  scratch_.write("case.json",
                 R"({"schema":"kelbrin.recipe-regression-case.v2","id":"counter-case","recipeId":"counted",)"
                 R"("scenario":{"label":"counter","origin":"synthetic"},"recording":{"file":"run.json"},)"
                 R"("expectations":[{"pointer":"/result/fields/counter","type":"u32","value":42}]})");
  json::Value added = parsed(run({"regressions", "add", "--recipe", "counted", "--input", "case.json", "--json"}));
  ASSERT_EQ(code_of(added), "none") << json::to_compact_string(added);

  RunResult passed = run({"regressions", "run", "--recipe", "counted", "--json"});
  EXPECT_EQ(passed.status, 0) << passed.out << passed.err;
  EXPECT_EQ(*parsed(passed).find("summary"),
            *json::parse_json(R"({"caseCount":1,"fail":0,"insufficientEvidence":0,"pass":1})"));

  std::string candidate = reader;
  // "u32" occurs twice in the recipe, first as the output type and last as the type of the
  // reader's field. rfind picks the last, so just the decode changes. The five characters replaced
  // include both quotes. The recorded bytes 2a000000 read as f32 give a tiny fraction instead of
  // 42.
  candidate.replace(candidate.rfind("\"u32\""), 5, "\"f32\"");
  scratch_.write("candidate.json", candidate);
  // --input runs the candidate against the retained case without saving it as the recipe. Status 1
  // marks a real difference, as opposed to the 2 for missing evidence.
  RunResult failed = run({"regressions", "run", "--recipe", "counted", "--input", "candidate.json", "--json"});
  EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
  json::Value report = parsed(failed);
  EXPECT_EQ(*report.find("summary"), *json::parse_json(R"({"caseCount":1,"fail":1,"insufficientEvidence":0,"pass":0})"));
}

TEST_F(RegressionsE2e, RefusalsAndExitStatuses) {
  // SetUp saved this recipe but added no case, so the answer differs from that for the unknown
  // recipe "absent" at the end. Listing the same recipe is no error and gives an empty array.
  RunResult no_cases = run({"regressions", "run", "--recipe", "counter-recipe", "--json"});
  EXPECT_EQ(no_cases.status, 2);
  EXPECT_EQ(code_of(parsed(no_cases)), "REGRESSION_CASES_MISSING");
  json::Value empty = parsed(run({"regressions", "list", "counter-recipe", "--json"}));
  EXPECT_EQ(*empty.find("cases"), json::Value(json::Array{}));
  EXPECT_EQ(code_of(parsed(run({"regressions", "list", "--json"}))), "RECIPE_REQUIRED");
  // The recipe is named here, so the missing argument is --input.
  EXPECT_EQ(code_of(parsed(run({"regressions", "add", "--recipe", "counter-recipe", "--json"}))), "ARGUMENT_REQUIRED");
  EXPECT_EQ(code_of(parsed(run({"regressions", "run", "--recipe", "absent", "--json"}))), "RECIPE_NOT_FOUND");
}

}  // namespace
}  // namespace kelbrin::e2e
