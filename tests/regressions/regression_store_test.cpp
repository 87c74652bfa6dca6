// Cases added from run recordings, regression runs over a fake replay,
// candidate readers, and the list and delete answers, on a real store.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/sha256.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/file_hooks.h"
#include "regressions/candidate_reader.h"
#include "regressions/case_addition.h"
#include "regressions/regression_case.h"
#include "regressions/regression_documents.h"
#include "regressions/regression_records.h"
#include "regressions/regression_run.h"
#include "store/asset_store.h"
#include "store/operations.h"
#include "store/recipe_save.h"
#include "store/records.h"
#include "store/recipe_fixture.h"
#include "store/revisions.h"
#include "store/store_test_support.h"

namespace kelbrin::regressions {
namespace {

using store::testing::put_file;
using store::testing::read_file;
using store::testing::TempHome;

using store::testing::parse;

const std::string exe_sha = sha256_hex(store::testing::exe_bytes);
const std::string dll_sha = sha256_hex(store::testing::dll_bytes);

store::RecipeDocument profile_recipe(std::string_view reader_rva = "0x1000") {
  store::RecipeDocument recipe = store::testing::plain_recipe();
  recipe.reader = parse(std::string(R"({"kind":"profile","profile":{"schema":"kelbrin.profile.v2","fields":{"counter":{"root":{"rva":")") +
                        std::string(reader_rva) + R"("},"type":"u32"}}}})");
  return recipe;
}

struct Options {
  std::string instance = "4242:0";
  bool identity = true;
  bool binding = true;
  std::string origin = "supplied";
};

class RegressionStore : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.emplace(store::testing::open_or_die(home_ / "home"));
    auto saved = store::save_recipe(*store_, store::testing::fixture_request(home_ / "fixture", profile_recipe()));
    ASSERT_TRUE(saved) << saved.error().message;
    revision_ = *saved->revision;
  }

  std::string write_recording(const Options& o, std::string_view name = "rec.json") {
    std::string events;
    int sequence = 0;
    auto event = [&](const std::string& body) {
      if (!events.empty()) events += ",";
      events += R"({"sequence":)" + std::to_string(sequence++) + R"(,"timestampMillis":"0",)" + body + "}";
    };
    if (o.identity) {
      event(R"("operation":"identity","request":{},"response":{"Ok":{"alive":true,"instance":")" + o.instance +
            R"(","pid":4242,"executableSha256":")" + exe_sha + R"("}})");
    }
    event(R"("operation":"modules","request":{},"response":{"Ok":[{"name":"GAME.EXE","executableSha256":")" + exe_sha +
          R"("},{"name":"abc.dll","executableSha256":")" + dll_sha + R"("}]})");
    event(R"("operation":"read","request":{"address":"0x1000","size":4},"response":{"Ok":"2a000000"})");
    std::string context = R"({"recipeId":"recipe.one","recipeRevision":")" + revision_ + R"(","fields":["counter"])";
    if (o.binding) {
      context += R"(,"binding":{"values":{},"target":{"product":"Product","buildKey":"build-1","executableSha256":")" +
                 exe_sha + R"("}})";
    }
    context += "}";
    const std::string text = R"({"schema":"kelbrin.run-recording.v2","context":)" + context +
                             R"(,"memory":{"schema":"kelbrin.runtime-recording.v2","externalMarkers":true,"events":[)" +
                             events + R"(]},"result":{"Ok":{"result":{"fields":{"counter":42},"scope":"s"}}}})";
    put_file(home_ / std::string(name), text);
    return std::string(name);
  }

  std::string case_text(const std::string& recording, const Options& o, std::string_view id = "case-1") {
    return R"({"schema":"kelbrin.recipe-regression-case.v2","id":")" + std::string(id) +
           R"(","recipeId":"recipe.one","scenario":{"label":"counter","origin":")" + o.origin +
           R"("},"recording":{"file":")" + recording +
           R"("},"expectations":[{"pointer":"/result/fields/counter","type":"u32","value":42},
              {"pointer":"/result/fields/missing","type":"u32","value":1}]})";
  }

  Result<json::Value> add(const std::string& text, std::string_view input_name = "case.json") {
    const std::string path = home_ / std::string(input_name);
    put_file(path, text);
    return add_regression_case(*store_, AddCaseRequest{path, text, parse(text), "recipe.one", {}});
  }

  json::Value add_ok(const Options& o = {}) {
    auto added = add(case_text(write_recording(o), o));
    if (!added) ADD_FAILURE() << added.error().code << ": " << added.error().message;
    return added.value_or(json::Value());
  }

  Result<json::Value> run(ReplayRecordedRun replay, CandidateOptions candidate = {},
                          RegressionOptions options = {{"recipe", {"recipe.one"}}}) {
    return run_regressions(*store_, RunRequest{std::move(options), {}, std::move(candidate)}, replay);
  }

  static ReplayRecordedRun envelope(std::string text) {
    return [text](const RegressionOptions&, const store::Store&, const store::RecipeManifest&,
                  const json::Value&) -> Result<json::Value> { return *json::parse_json(text); };
  }

  TempHome home_;
  std::optional<store::Store> store_;
  std::string revision_;
};

const json::Value& at(const json::Value& v, std::string_view pointer_text) {
  const json::Value* current = &v;
  std::string_view rest = pointer_text;
  while (!rest.empty()) {
    rest.remove_prefix(1);
    const std::size_t slash = rest.find('/');
    const std::string token(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (current->is_array()) {
      current = &current->as_array()[std::stoul(token)];
    } else {
      current = current->find(token);
    }
    if (current == nullptr) {
      static const json::Value none;
      ADD_FAILURE() << pointer_text;
      return none;
    }
  }
  return *current;
}

TEST_F(RegressionStore, AddRetainsTheCaseWithEvidenceAndExactBytes) {
  const json::Value added = add_ok();
  ASSERT_EQ(at(added, "/saved"), json::Value(true));
  const json::Value& c = at(added, "/case");
  EXPECT_EQ(at(c, "/recipeRevision"), json::Value(revision_));
  EXPECT_EQ(at(c, "/evidence/identityVerified"), json::Value(true)) << json::to_compact_string(at(c, "/evidence"));
  EXPECT_EQ(at(c, "/evidence/readEvents"), json::Value(1u));
  EXPECT_EQ(at(c, "/evidence/scope/recordedReaderScope"), json::Value("s"));
  EXPECT_EQ(at(c, "/fields"), parse(R"(["counter"])"));
  EXPECT_EQ(at(c, "/build/executableSha256"), json::Value(exe_sha));
  ASSERT_TRUE(at(c, "/recording/asset").is_object());
  EXPECT_TRUE(validate_regression_case(c));

  // The evidence asset holds exactly the bytes of the case document.
  const std::string input = read_file(home_ / "case.json");
  bool evidence_found = false;
  for (const json::Value& asset : at(c, "/assets").as_array()) {
    if (*asset.find("kind") != json::Value("evidence") || !asset.find("path")->as_string().ends_with("/expectations.json")) continue;
    evidence_found = true;
    EXPECT_EQ(asset.find("sha256")->as_string(), sha256_hex(input));
    EXPECT_EQ(read_file(*store::asset_path(*store_, asset.find("sha256")->as_string())), input);
  }
  EXPECT_TRUE(evidence_found);
  EXPECT_TRUE(store::list_operations(*store_, "regression-add")->empty());
  auto record = store::read_record(*store_, "regression-case", at(added, "/caseRef").as_string());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->data, c);
}

TEST_F(RegressionStore, AddRefusals) {
  struct Case {
    const char* name;
    Options options;
    std::string recording_member;  // replaces recording when not empty
    const char* code;
  };
  const Case cases[] = {
      {"fixture evidence labelled supplied", Options{"fixture:1", true, true, "supplied"}, "",
       "REGRESSION_SYNTHETIC_LABEL_REQUIRED"},
      {"synthetic prefix labelled supplied", Options{"synthetic-x", true, true, "supplied"}, "",
       "REGRESSION_SYNTHETIC_LABEL_REQUIRED"},
      {"recording without binding", Options{"4242:0", true, false, "supplied"}, "",
       "REGRESSION_RECIPE_RECORDING_REQUIRED"},
      {"retained asset form", Options{}, R"({"asset":{"sha256":")" + exe_sha + R"(","bytes":1,"kind":"recording"}})",
       "REGRESSION_RECORDING_REQUIRED"},
      {"missing recording file", Options{}, R"({"file":"absent.json"})", "IO_ERROR"},
  };
  for (const Case& c : cases) {
    json::Value document = parse(case_text(write_recording(c.options), c.options));
    if (!c.recording_member.empty()) {
      document.as_object().set("recording", parse(c.recording_member));
      if (c.recording_member.find("asset") != std::string::npos) {
        document.as_object().set("assets", parse(R"([{"sha256":")" + exe_sha + R"(","bytes":1,"kind":"recording"}])"));
      }
    }
    auto added = add(json::to_compact_string(document));
    ASSERT_FALSE(added) << c.name;
    EXPECT_EQ(added.error().code, c.code) << c.name << ": " << added.error().message;
  }
  // A fixture recording labelled synthetic is accepted.
  Options synthetic{"fixture:1", true, true, "synthetic"};
  EXPECT_TRUE(add(case_text(write_recording(synthetic), synthetic)));

  auto other = add_regression_case(*store_, AddCaseRequest{home_ / "case.json", "", parse(case_text("rec.json", {})),
                                                           "recipe.two", {}});
  EXPECT_EQ(other.error().code, "REGRESSION_RECIPE_MISMATCH");
  auto none = add_regression_case(*store_, AddCaseRequest{home_ / "case.json", "", parse(case_text("rec.json", {})),
                                                          std::nullopt, {}});
  EXPECT_EQ(none.error().message, "regressions require --recipe");
}

TEST_F(RegressionStore, RecordingSizeBound) {
  const std::string path = home_ / "sized.json";
  put_file(path, std::string(64, ' '));
  auto at_limit = read_case_recording_bounded(path, 64);
  EXPECT_EQ(at_limit.error().code, "JSON_INVALID");  // read whole, then parsed
  auto over = read_case_recording_bounded(path, 63);
  EXPECT_EQ(over.error().code, "INPUT_LIMIT");
  EXPECT_EQ(over.error().message, "recording exceeds 128 MiB");
}

TEST_F(RegressionStore, UndeletableOperationIsAnIssueNotAnError) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  Options o;
  const std::string text = case_text(write_recording(o), o);
  store::testing::FileCallRecorder recorder([](platform::FileCall call, std::string_view path) -> std::optional<Error> {
    if (call == platform::FileCall::remove && path.find("v2/operations") != std::string_view::npos) {
      return new_error("IO_ERROR", "refused by the test");
    }
    return std::nullopt;
  });
  auto added = add(text);
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ(at(*added, "/saved"), json::Value(true));
  EXPECT_EQ(at(*added, "/issues/0/code"), json::Value("IO_ERROR"));
}

TEST_F(RegressionStore, RunComparesEveryExpectation) {
  add_ok();
  RegressionOptions seen;
  ReplayRecordedRun replay = [&](const RegressionOptions& options, const store::Store&, const store::RecipeManifest&,
                                 const json::Value& recording) -> Result<json::Value> {
    seen = options;
    EXPECT_EQ(recording.find("schema")->as_string(), "kelbrin.run-recording.v2");
    return parse(R"({"result":{"fields":{"counter":42},"scope":"now"}})");
  };
  RegressionOptions options = {{"recipe", {"recipe.one"}}, {"fixture", {"f.json"}}, {"max-reads", {"9"}}};
  auto report = run(replay, {}, options);
  ASSERT_TRUE(report) << report.error().code << ": " << report.error().message;
  EXPECT_EQ(at(*report, "/summary"), parse(R"({"caseCount":1,"fail":0,"insufficientEvidence":1,"pass":1})"));
  EXPECT_EQ(at(*report, "/cases/0/status"), json::Value("insufficient-evidence"));
  EXPECT_EQ(at(*report, "/cases/0/fields/0/status"), json::Value("pass"));
  EXPECT_EQ(at(*report, "/cases/0/fields/1/reason"), json::Value("field is absent from the reexecuted output"));
  EXPECT_EQ(at(*report, "/cases/0/currentScope/readerScope"), json::Value("now"));
  EXPECT_EQ(at(*report, "/readerRef"), json::Value());
  EXPECT_FALSE(seen.contains("fixture"));
  EXPECT_EQ(seen.at("field"), std::vector<std::string>{"counter"});
  EXPECT_EQ(seen.at("max-reads"), std::vector<std::string>{"9"});
  ASSERT_TRUE(report->find("runRef") != nullptr);
  json::Value stored_form = *report;
  stored_form.as_object().erase("runRef");
  EXPECT_TRUE(validate_regression_report(stored_form));
  EXPECT_TRUE(store::read_record(*store_, "regression-run", at(*report, "/runRef").as_string()));

  // The same outcome again is the same run record.
  auto again = run(replay, {}, options);
  EXPECT_EQ(at(*again, "/runRef"), at(*report, "/runRef"));

  // A changed decode fails with the difference.
  auto changed = run(envelope(R"({"result":{"fields":{"counter":43,"missing":1}}})"));
  ASSERT_TRUE(changed);
  EXPECT_EQ(at(*changed, "/summary"), parse(R"({"caseCount":1,"fail":1,"insufficientEvidence":0,"pass":1})"));
  EXPECT_EQ(at(*changed, "/cases/0/fields/0/actual"), json::Value(43u));
  EXPECT_EQ(at(*changed, "/cases/0/status"), json::Value("fail"));

  // Indeterminate marks and typing failures of the actual value.
  auto marked = run(envelope(R"({"result":{"fields":{"counter":"x","missing":1},"indeterminate":{"missing":true}}})"));
  EXPECT_EQ(at(*marked, "/cases/0/fields/0/reason"), json::Value("expected unsigned integer"));
  EXPECT_EQ(at(*marked, "/cases/0/fields/1/reason"), json::Value("reader marked this field indeterminate"));
}

TEST_F(RegressionStore, ReplayErrorsDecideTheStatus) {
  add_ok();
  struct Case {
    const char* code;
    const char* status;
  };
  const Case cases[] = {{"REPLAY_REQUEST_MISMATCH", "insufficient-evidence"},
                        {"SCRIPT_REPLAY_DIVERGED", "insufficient-evidence"},
                        {"ASSET_MISSING", "insufficient-evidence"},
                        {"REPLAY", "fail"},
                        {"BINDING_REQUIRED", "fail"},
                        {"read_short", "fail"}};
  for (const Case& c : cases) {
    auto report = run([&](const RegressionOptions&, const store::Store&, const store::RecipeManifest&,
                          const json::Value&) -> Result<json::Value> { return fail(c.code, "replay failed"); });
    ASSERT_TRUE(report) << c.code;
    EXPECT_EQ(at(*report, "/cases/0/status"), json::Value(c.status)) << c.code;
    EXPECT_EQ(at(*report, "/cases/0/fields/1/error/code"), json::Value(c.code));
    EXPECT_EQ(at(*report, "/cases/0/execution"),
              parse(std::string(R"({"complete":false,"reexecuted":true,"error":{"code":")") + c.code +
                    R"(","message":"replay failed"}})"));
  }
}

TEST_F(RegressionStore, UnverifiedIdentityIsNotReplayed) {
  add_ok(Options{"4242:0", false, true, "supplied"});
  bool called = false;
  auto report = run([&](const RegressionOptions&, const store::Store&, const store::RecipeManifest&,
                        const json::Value&) -> Result<json::Value> {
    called = true;
    return json::Value();
  });
  ASSERT_TRUE(report);
  EXPECT_FALSE(called);
  EXPECT_EQ(at(*report, "/cases/0/execution/reexecuted"), json::Value(false));
  EXPECT_EQ(at(*report, "/cases/0/execution/error/code"), json::Value("REGRESSION_IDENTITY_MISSING"));
  EXPECT_EQ(at(*report, "/cases/0/execution/error/details/identityVerified"), json::Value(false));
  EXPECT_EQ(at(*report, "/summary/insufficientEvidence"), json::Value(2u));
}

TEST_F(RegressionStore, NoCasesAndIdFilter) {
  auto none = run(envelope("{}"));
  EXPECT_EQ(none.error().code, "REGRESSION_CASES_MISSING");
  add_ok();
  auto filtered = run(envelope("{}"), {}, {{"recipe", {"recipe.one"}}, {"id", {"other"}}});
  EXPECT_EQ(filtered.error().message, "no retained cases match this recipe");
  auto by_case_id = run(envelope("{}"), {}, {{"recipe", {"recipe.one"}}, {"id", {"case-1"}}});
  EXPECT_TRUE(by_case_id);
}

TEST_F(RegressionStore, ListAndDelete) {
  const json::Value added = add_ok();
  auto listed = list_regression_case_answer(*store_, "recipe.one");
  ASSERT_TRUE(listed);
  EXPECT_EQ(at(*listed, "/cases/0/caseRef"), at(added, "/caseRef"));
  EXPECT_EQ(at(*list_regression_case_answer(*store_, "other"), "/cases"), json::Value(json::Array{}));

  auto report = run(envelope(R"({"result":{"fields":{"counter":42}}})"));
  const std::string run_ref = at(*report, "/runRef").as_string();
  auto preview = delete_regression_records(*store_, DeleteRequest{"recipe.one", "run", run_ref, false});
  ASSERT_TRUE(preview);
  EXPECT_EQ(at(*preview, "/executeRequired"), json::Value(true));
  EXPECT_EQ(at(*preview, "/records/0/id"), json::Value(run_ref));
  EXPECT_TRUE(store::read_record(*store_, "regression-run", run_ref));
  auto removed = delete_regression_records(*store_, DeleteRequest{"recipe.one", "run", run_ref, true});
  ASSERT_TRUE(removed);
  EXPECT_EQ(at(*removed, "/deleted"), json::Value(1u));
  EXPECT_TRUE(removed->find("usage")->is_object());
  EXPECT_FALSE(store::read_record(*store_, "regression-run", run_ref));

  EXPECT_EQ(delete_regression_records(*store_, DeleteRequest{"recipe.one", "runs", "x", false}).error().code,
            "REGRESSION_KIND_INVALID");
  EXPECT_EQ(delete_regression_records(*store_, DeleteRequest{"recipe.one", "Case", "x", false}).error().code,
            "REGRESSION_KIND_INVALID");
  EXPECT_EQ(delete_regression_records(*store_, DeleteRequest{"other", std::nullopt, "case-1", false}).error().message,
            "retained regression artifact not found");
  auto by_case_id = delete_regression_records(*store_, DeleteRequest{"recipe.one", std::nullopt, "case-1", true});
  ASSERT_TRUE(by_case_id);
  EXPECT_TRUE(at(*list_regression_case_answer(*store_, "recipe.one"), "/cases").as_array().empty());
}

TEST_F(RegressionStore, CandidateReaders) {
  add_ok();
  auto candidate_of = [](store::RecipeDocument recipe) {
    CandidateOptions options;
    options.read_input = [recipe] { return Result<json::Value>(store::recipe_document_to_value(recipe)); };
    return options;
  };
  auto report = run(envelope(R"({"result":{"fields":{"counter":42,"missing":1}}})"), candidate_of(profile_recipe("0x2000")));
  ASSERT_TRUE(report) << report.error().code << ": " << report.error().message;
  ASSERT_TRUE(at(*report, "/readerRef").is_string());
  auto reader = store::read_record(*store_, "regression-reader", at(*report, "/readerRef").as_string());
  ASSERT_TRUE(reader);
  EXPECT_TRUE(validate_regression_reader(reader->data));
  EXPECT_EQ(at(reader->data, "/readerSha256"), at(*report, "/readerSha256"));
  EXPECT_EQ(at(reader->data, "/recipe/reader/profile/fields/counter/root/rva"), json::Value("0x2000"));

  store::RecipeDocument renamed = profile_recipe("0x2000");
  renamed.name = "Renamed";
  EXPECT_TRUE(run(envelope("{}"), candidate_of(renamed)));
  store::RecipeDocument other_id = profile_recipe();
  other_id.id = "recipe.two";
  EXPECT_EQ(run(envelope("{}"), candidate_of(other_id)).error().code, "REGRESSION_CANDIDATE_SCOPE");
  store::RecipeDocument other_output = profile_recipe();
  other_output.output = parse(R"({"counter":{"type":"u64"}})");
  EXPECT_EQ(run(envelope("{}"), candidate_of(other_output)).error().code, "REGRESSION_CANDIDATE_SCOPE");

  CandidateOptions script;
  script.script = home_ / "reader.js";
  EXPECT_EQ(run(envelope("{}"), script).error().code, "REGRESSION_READER_KIND");

  // A manifest document holding the archived recipe is an unchanged candidate.
  CandidateOptions manifest_candidate;
  manifest_candidate.read_input = [] {
    return Result<json::Value>(json::make_object({{"recipe", store::recipe_document_to_value(profile_recipe())}}));
  };
  auto unchanged = run(envelope("{}"), manifest_candidate);
  ASSERT_TRUE(unchanged);
  auto baseline = run(envelope("{}"));
  EXPECT_EQ(at(*unchanged, "/readerSha256"), at(*baseline, "/readerSha256"));
}

TEST_F(RegressionStore, ScriptCandidateFiles) {
  store::RecipeDocument scripted = profile_recipe();
  scripted.reader = parse(R"({"kind":"script","entry":"reader.js"})");
  CandidateOptions options;
  options.read_input = [scripted] { return Result<json::Value>(store::recipe_document_to_value(scripted)); };
  options.script = home_ / "absent.js";
  auto manifest = store::resolve_recipe_manifest(*store_, "recipe.one", std::nullopt);
  ASSERT_TRUE(manifest);
  auto missing = prepare_regression_reader(options, *store_, *manifest);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "REGRESSION_CANDIDATE_INPUT_MISSING");
  const std::string operation_id = at(missing.error().details, "/operationId").as_string();
  EXPECT_TRUE(operation_id.starts_with("regression-reader:"));
  EXPECT_TRUE(store::read_operation(*store_, operation_id));

  options.dependencies = {"lib.js"};
  EXPECT_EQ(prepare_regression_reader(options, *store_, *manifest).error().code, "REGRESSION_DEPENDENCY_INVALID");

  put_file(home_ / "reader.js", "export default 1;");
  put_file(home_ / "lib.js", "export const x = 1;");
  options.script = home_ / "reader.js";
  options.dependencies = {"lib.js=" + (home_ / "lib.js")};
  auto prepared = prepare_regression_reader(options, *store_, *manifest);
  ASSERT_TRUE(prepared) << prepared.error().code << ": " << prepared.error().message;
  ASSERT_TRUE(prepared->reader_ref);
  int scripts = 0;
  for (const AssetRef& ref : prepared->manifest.assets) scripts += ref.kind == "script-source";
  EXPECT_EQ(scripts, 2);
  EXPECT_TRUE(store::list_operations(*store_, "regression-reader-save")->size() == 1);  // the missing one stays
}

}  // namespace
}  // namespace kelbrin::regressions
