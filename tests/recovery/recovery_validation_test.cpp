// The consistency rules of a recovery report: a sound report built here
// passes; each edit breaks one rule (or keeps every rule) and the first
// broken rule, in the fixed order, is the answer.
#include "recovery/recovery_validation.h"

#include <gtest/gtest.h>

#include <charconv>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "recovery/recovery_report_fixture.h"

namespace kelbrin::recovery {
namespace {

constexpr std::string_view group_a = "recovery-group-aaaaaaaaaaaaaaaaaaaaaaaa";
constexpr std::string_view group_b = "recovery-group-bbbbbbbbbbbbbbbbbbbbbbbb";
constexpr std::string_view digest =
    "0000000000000000000000000000000000000000000000000000000000000000";

std::string method(std::string_view group, std::string_view stage, std::string_view step) {
  return R"({"recipeId":"r","methodId":")" + std::string(step) + R"(","stage":")" +
         std::string(stage) + R"(","code":"LOCATOR_NO_MATCH","groupIds":[")" + std::string(group) +
         R"("],"affectedFields":[],"candidateReaderFields":[],"unboundReaderInputs":null,)"
         R"("targetAnalysisAttempted":false,"evidencePointer":"/data/steps/r:)" +
         std::string(step) +
         R"(/result","issueSummary":[{"code":"C","stepId":"s","reason":null}],)"
         R"("actions":[{"command":"resolutions status","argv":["resolutions","status","op"]}],)"
         R"("verificationQuestion":null,"nextAction":null})";
}

std::string summary(std::string_view count, std::string_view bytes, std::string_view first,
                    std::string_view end) {
  return R"({"rangeCount":)" + std::string(count) + R"(,"bytes":")" + std::string(bytes) +
         R"(","firstRva":)" + std::string(first) + R"(,"endRva":)" + std::string(end) +
         R"(,"sha256":")" + std::string(digest) + R"("})";
}

// Detail mode, an engine change, two groups (A: two methods and one
// observed coverage record, B: one method and none), three methods.
json::Value sound_report() {
  const std::string text =
      R"({"schema":"kelbrin.recovery-report.v2",)"
      R"("operation":{"id":"op","kind":"migration","state":"needs-input","fingerprint":"f","engine":"2.0.0","target":null},)"
      R"("mode":"detail","home":null,"summary":null,"performance":null,)"
      R"("counts":{"totalGroups":2,"totalMethods":3,"selectedGroups":2,"selectedMethods":3},)"
      R"("groups":[{"id":")" +
      std::string(group_a) +
      R"(","stage":"target","code":"LOCATOR_NO_MATCH","sourceIdentity":null,"moduleIdentity":null,)"
      R"("declaredDomains":[],"requiredInputs":[],"captureSources":null,)"
      R"("coverage":[{"stepId":null,"rangeSource":"observed-physical-input-coverage","domain":)" +
      summary("2", "5120", R"("0x1000")", R"("0x3400")") + R"(,"gaps":)" +
      summary("1", "256", R"("0x1800")", R"("0x1900")") +
      R"(,"scopeComplete":false,"candidateValidationComplete":true,"truncated":false}],)"
      R"("exactCoverage":[{"stepId":null,"domain":[{"start":"0x1000","end":"0x2000"},{"start":"0x3000","end":"0x3400"}],)"
      R"("gaps":[{"start":"0x1800","end":"0x1900"}]}],)"
      R"("methodCount":2,"evidencePointers":["/data/steps/r:m1/result","/data/steps/r:m3/result"]},)"
      R"({"id":")" +
      std::string(group_b) +
      R"(","stage":"source","code":"SOURCE_HASH_MISMATCH","sourceIdentity":null,"requiredInputs":[],)"
      R"("captureSources":null,"coverage":[],"exactCoverage":[],"methodCount":1,)"
      R"("evidencePointers":["/data/steps/r:m2/result"]}],)"
      R"("methods":[)" +
      method(group_a, "target", "m1") + "," + method(group_b, "source", "m2") + "," +
      method(group_a, "target", "m3") +
      R"(],"exactRangesIncluded":true,"nextAction":"n",)"
      R"("engineChange":{"recordedEngine":"2.0.0","currentEngine":"2.1.2","restartRequired":true,"actions":[],)"
      R"("nextAction":"x"}})";
  Result<json::Value> parsed = json::parse_json(text);
  EXPECT_TRUE(parsed) << parsed.error().message;
  return parsed ? std::move(*parsed) : json::Value();
}

// The member at a JSON Pointer of plain tokens (no escapes); it must exist.
json::Value& at_pointer(json::Value& root, std::string_view pointer) {
  json::Value* current = &root;
  while (!pointer.empty()) {
    pointer.remove_prefix(1);
    const std::size_t slash = pointer.find('/');
    const std::string_view token = pointer.substr(0, slash);
    pointer = slash == std::string_view::npos ? std::string_view() : pointer.substr(slash);
    if (current->is_array()) {
      std::size_t index = 0;
      std::from_chars(token.data(), token.data() + token.size(), index);
      current = &current->as_array().at(index);
    } else {
      current = current->find(token);
      if (current == nullptr) throw std::runtime_error("no member " + std::string(token));
    }
  }
  return *current;
}

using testing::parse;

void erase(json::Value& root, std::string_view object_pointer, std::string_view key) {
  at_pointer(root, object_pointer).as_object().erase(key);
}

struct Case {
  const char* name;
  std::function<void(json::Value&)> edit;
  std::string_view code;     // empty: the report stays valid
  std::string_view message;  // empty: not compared
};

using namespace recovery_error;
namespace text = recovery_message;

const Case cases[] = {
    {"sound report", [](json::Value&) {}, "", ""},

    // Catalog first.
    {"missing top-level member", [](json::Value& r) { erase(r, "", "nextAction"); },
     "SCHEMA_VALIDATION_FAILED", ""},
    {"method actions not a list",
     [](json::Value& r) { at_pointer(r, "/methods/0/actions") = parse(R"({"a":1})"); },
     "SCHEMA_VALIDATION_FAILED", ""},
    {"issue summary with another member",
     [](json::Value& r) { at_pointer(r, "/methods/0/issueSummary/0").as_object().set("step", "s"); },
     "SCHEMA_VALIDATION_FAILED", ""},
    {"issue summary without its reason",
     [](json::Value& r) { erase(r, "/methods/0/issueSummary/0", "reason"); },
     "SCHEMA_VALIDATION_FAILED", ""},
    {"method naming its group twice",
     [](json::Value& r) {
       at_pointer(r, "/methods/0/groupIds").as_array().push_back(json::Value(group_a));
     },
     "SCHEMA_VALIDATION_FAILED", ""},

    // Engine change.
    {"restart not flagged for another engine",
     [](json::Value& r) { at_pointer(r, "/engineChange/restartRequired") = false; }, engine_mismatch,
     text::engine_mismatch},
    {"recorded engine differs from the operation",
     [](json::Value& r) { at_pointer(r, "/engineChange/recordedEngine") = "1.0.0"; }, engine_mismatch,
     text::engine_mismatch},
    {"recorded engine of another type",
     [](json::Value& r) { at_pointer(r, "/engineChange/recordedEngine") = 2; }, engine_mismatch,
     text::engine_mismatch},
    {"current engine of another version still agrees",
     [](json::Value& r) { at_pointer(r, "/engineChange/currentEngine") = "9.9.9"; }, "", ""},
    {"same engine, no restart",
     [](json::Value& r) {
       at_pointer(r, "/operation/engine") = "2.1.2";
       at_pointer(r, "/engineChange/recordedEngine") = "2.1.2";
       at_pointer(r, "/engineChange/restartRequired") = false;
     },
     "", ""},
    {"restart flagged for the same engine",
     [](json::Value& r) {
       at_pointer(r, "/operation/engine") = "2.1.2";
       at_pointer(r, "/engineChange/recordedEngine") = "2.1.2";
     },
     engine_mismatch, text::engine_mismatch},
    {"another kind never restarts",
     [](json::Value& r) { at_pointer(r, "/operation/kind") = "external-analysis"; }, engine_mismatch,
     text::engine_mismatch},
    {"another kind without restart",
     [](json::Value& r) {
       at_pointer(r, "/operation/kind") = "external-analysis";
       at_pointer(r, "/engineChange/restartRequired") = false;
     },
     "", ""},

    // Group identities and selected counts.
    {"two groups share an id", [](json::Value& r) { at_pointer(r, "/groups/1/id") = group_a; },
     counts_invalid, text::selected_counts},
    {"selected groups off by one", [](json::Value& r) { at_pointer(r, "/counts/selectedGroups") = 3; },
     counts_invalid, text::selected_counts},
    {"selected methods off by one", [](json::Value& r) { at_pointer(r, "/counts/selectedMethods") = 2; },
     counts_invalid, text::selected_counts},
    {"selected groups written as 2.0",
     [](json::Value& r) { at_pointer(r, "/counts/selectedGroups") = 2.0; }, counts_invalid,
     text::selected_counts},
    {"total groups below the list", [](json::Value& r) { at_pointer(r, "/counts/totalGroups") = 1; },
     counts_invalid, text::selected_counts},
    {"total methods below the list", [](json::Value& r) { at_pointer(r, "/counts/totalMethods") = 2; },
     counts_invalid, text::selected_counts},
    {"a selection of a larger operation",
     [](json::Value& r) {
       at_pointer(r, "/counts/totalGroups") = 3;
       at_pointer(r, "/counts/totalMethods") = 10;
     },
     "", ""},

    // Method references and stages.
    {"method naming an absent group",
     [](json::Value& r) {
       at_pointer(r, "/methods/1/groupIds/0") = "recovery-group-cccccccccccccccccccccccc";
     },
     reference_invalid, text::absent_group},
    {"source method claiming target analysis",
     [](json::Value& r) { at_pointer(r, "/methods/1/targetAnalysisAttempted") = true; }, stage_invalid,
     text::source_stage},
    {"target method claiming target analysis",
     [](json::Value& r) { at_pointer(r, "/methods/0/targetAnalysisAttempted") = true; }, "", ""},
    {"source method with null attempt",
     [](json::Value& r) { at_pointer(r, "/methods/1/targetAnalysisAttempted") = nullptr; }, "", ""},
    {"dangling reference wins over the stage",
     [](json::Value& r) {
       at_pointer(r, "/methods/1/targetAnalysisAttempted") = true;
       at_pointer(r, "/methods/1/groupIds/0") = "recovery-group-cccccccccccccccccccccccc";
     },
     reference_invalid, text::absent_group},
    {"stage of an earlier method wins over a later reference",
     [](json::Value& r) {
       at_pointer(r, "/methods/1/targetAnalysisAttempted") = true;
       at_pointer(r, "/methods/2/groupIds/0") = "recovery-group-cccccccccccccccccccccccc";
     },
     stage_invalid, text::source_stage},

    // Complete group list.
    {"complete list missing a method", [](json::Value& r) { at_pointer(r, "/counts/totalMethods") = 4; },
     counts_invalid, text::complete_list},

    // Per-group method count.
    {"method moved to the other group",
     [](json::Value& r) { at_pointer(r, "/methods/1/groupIds/0") = group_a; }, counts_invalid,
     text::group_method_count},
    {"summary lists no methods",
     [](json::Value& r) {
       at_pointer(r, "/mode") = "summary";
       at_pointer(r, "/methods").as_array().clear();
       at_pointer(r, "/counts/selectedMethods") = 0;
     },
     "", ""},
    {"recovery mode must list them",
     [](json::Value& r) {
       at_pointer(r, "/mode") = "recovery";
       at_pointer(r, "/methods").as_array().clear();
       at_pointer(r, "/counts/selectedMethods") = 0;
     },
     counts_invalid, text::group_method_count},

    // Evidence pointers, detail declaration, ranges, compact coverage.
    {"one evidence pointer short",
     [](json::Value& r) { at_pointer(r, "/groups/0/evidencePointers").as_array().pop_back(); },
     counts_invalid, text::evidence_count},
    {"evidence pointers short in summary mode too",
     [](json::Value& r) {
       at_pointer(r, "/mode") = "summary";
       at_pointer(r, "/methods").as_array().clear();
       at_pointer(r, "/counts/selectedMethods") = 0;
       at_pointer(r, "/groups/0/evidencePointers").as_array().pop_back();
     },
     counts_invalid, text::evidence_count},
    {"exact ranges without the declaration",
     [](json::Value& r) { at_pointer(r, "/exactRangesIncluded") = false; }, detail_invalid,
     text::detail_declaration},
    {"a group without its exact list under detail",
     [](json::Value& r) { erase(r, "/groups/1", "exactCoverage"); }, detail_invalid,
     text::detail_declaration},
    {"no detail and no exact ranges",
     [](json::Value& r) {
       at_pointer(r, "/exactRangesIncluded") = false;
       erase(r, "/groups/0", "exactCoverage");
       erase(r, "/groups/1", "exactCoverage");
     },
     "", ""},
    {"empty exact range",
     [](json::Value& r) { at_pointer(r, "/groups/0/exactCoverage/0/gaps/0/end") = "0x1800"; },
     range_invalid, text::empty_range},
    {"reversed exact range",
     [](json::Value& r) { at_pointer(r, "/groups/0/exactCoverage/0/domain/1/start") = "0x3401"; },
     range_invalid, text::empty_range},
    {"bound beyond 64 bits",
     [](json::Value& r) {
       at_pointer(r, "/groups/0/exactCoverage/0/domain/1/end") = "0x10000000000000000";
     },
     "INTEGER_INVALID", ""},
    {"bound of 64 bits",
     [](json::Value& r) { at_pointer(r, "/groups/0/exactCoverage/0/gaps/0/end") = "0xffffffffffffffff"; },
     detail_invalid, text::compact_coverage},
    {"compact bytes differ",
     [](json::Value& r) { at_pointer(r, "/groups/0/coverage/0/domain/bytes") = "5121"; }, detail_invalid,
     text::compact_coverage},
    {"compact range count differs",
     [](json::Value& r) { at_pointer(r, "/groups/0/coverage/0/gaps/rangeCount") = 2; }, detail_invalid,
     text::compact_coverage},
    {"compact first RVA differs",
     [](json::Value& r) { at_pointer(r, "/groups/0/coverage/0/domain/firstRva") = "0x1001"; },
     detail_invalid, text::compact_coverage},
    {"compact end RVA in upper case",
     [](json::Value& r) { at_pointer(r, "/groups/0/coverage/0/gaps/endRva") = "0X1900"; }, detail_invalid,
     text::compact_coverage},
    {"only the digest differs",
     [](json::Value& r) { at_pointer(r, "/groups/0/coverage/0/domain/sha256") = std::string(64, 'f'); }, "",
     ""},
    {"empty exact list against an empty summary",
     [](json::Value& r) {
       at_pointer(r, "/groups/0/exactCoverage/0/gaps").as_array().clear();
       at_pointer(r, "/groups/0/coverage/0/gaps") = parse(summary("0", "0", "null", "null"));
     },
     "", ""},
    {"a second compact entry has no exact partner",
     [](json::Value& r) {
       json::Value extra = at_pointer(r, "/groups/0/coverage/0");
       at_pointer(extra, "/domain/bytes") = "1";
       at_pointer(r, "/groups/0/coverage").as_array().push_back(std::move(extra));
     },
     "", ""},

    // Order across rules and groups.
    {"counts before ranges",
     [](json::Value& r) {
       at_pointer(r, "/counts/selectedMethods") = 2;
       at_pointer(r, "/groups/0/exactCoverage/0/gaps/0/end") = "0x1800";
     },
     counts_invalid, text::selected_counts},
    {"range of the first group before pointers of the second",
     [](json::Value& r) {
       at_pointer(r, "/groups/0/exactCoverage/0/gaps/0/end") = "0x1800";
       at_pointer(r, "/groups/1/evidencePointers").as_array().push_back(json::Value("/x"));
     },
     range_invalid, text::empty_range},
    {"method count of the second group before ranges of the first",
     [](json::Value& r) {
       at_pointer(r, "/groups/0/exactCoverage/0/gaps/0/end") = "0x1800";
       at_pointer(r, "/groups/1/methodCount") = 2;
       at_pointer(r, "/groups/1/evidencePointers").as_array().push_back(json::Value("/x"));
       at_pointer(r, "/counts/totalMethods") = 4;
     },
     counts_invalid, text::group_method_count},
};

TEST(RecoveryValidation, FirstBrokenRuleIsTheAnswer) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value report = sound_report();
    c.edit(report);
    const Result<void> checked = validate_recovery_report(report);
    if (c.code.empty()) {
      EXPECT_TRUE(checked) << checked.error().code << ": " << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, c.code) << checked.error().message;
    if (!c.message.empty()) {
      EXPECT_EQ(checked.error().message, c.message);
      EXPECT_TRUE(checked.error().details.is_null());
    }
  }
}

}  // namespace
}  // namespace kelbrin::recovery
