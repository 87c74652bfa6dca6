// Reader inputs of a recovery method: the fields that reference a method
// (directly or through a parameter bound to it), the fields a stored
// readiness offers as candidates, and the unbound inputs copied for the
// reader stage.
#include "recovery/recovery_reader_inputs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "recovery/recovery_report_fixture.h"

namespace kelbrin::recovery {
namespace {

using testing::parse;

RecoveryMethodFacts facts(std::optional<std::string> method, std::string stage = "method",
                          std::string recipe = "r") {
  return {std::move(recipe), std::move(method), std::move(stage)};
}

// Recipe "r": P is bound to method M, Q to nothing, S is no object.
const json::Value recipes_data = parse(R"({"recipes":[
  {"recipe":{"id":"other","reader":{"profile":{"fields":{"x":{"rva":{"$value":"M"}}}}}}},
  {"recipe":{"id":"r","parameters":{"P":{"method":"M"},"Q":{},"S":"M","T":{"method":"N"}},
   "reader":{"profile":{"fields":{
     "beta":{"root":{"rva":{"$value":5}}},
     "alpha":{"a":[[{"rva":{"$value":"M"}}]]},
     "Zeta":{"root":{"address":{"$value":"M"}}},
     "gamma":{"root":{"rva":{"$value":"P"}}},
     "delta":{"root":{"rva":{"$value":"Q"}}},
     "sigma":{"root":{"rva":{"$value":"S"}}},
     "tau":{"root":{"rva":{"$value":"T"}}},
     "plain":{"root":{"rva":"0x10"}}}}}}},
  {"recipe":{"id":"r","reader":{"profile":{"fields":{"late":{"rva":{"$value":"M"}}}}}}}]})");

TEST(RecoveryReaderInputs, AffectedFieldsFollowTheMethodAndItsParameters) {
  const json::Value no_entry;
  // Byte order puts "Zeta" first; the first recipe with the id is used.
  EXPECT_EQ(json::to_compact_string(recovery_affected_fields(facts("M"), no_entry, recipes_data)),
            R"(["Zeta","alpha","gamma"])");
  EXPECT_EQ(json::to_compact_string(recovery_affected_fields(facts("N"), no_entry, recipes_data)), R"(["tau"])");
  EXPECT_EQ(
      json::to_compact_string(recovery_affected_fields(facts("M", "method", "absent"), no_entry, recipes_data)),
      "[]");
  EXPECT_EQ(json::to_compact_string(recovery_affected_fields(facts("M"), no_entry, parse(R"({"recipes":{}})"))),
            "[]");
  EXPECT_EQ(json::to_compact_string(recovery_affected_fields(facts("M"), no_entry, json::Value("data"))), "[]");
  EXPECT_EQ(json::to_compact_string(recovery_affected_fields(
                facts("M"), no_entry, parse(R"({"recipes":[{"recipe":{"id":"r","reader":{}}}]})"))),
            "[]");

  // Without a method id the stored readiness answers, copied as it is.
  const json::Value entry = parse(R"({"details":{"readerReadiness":{"affectedFields":["b",3]}}})");
  EXPECT_EQ(json::to_compact_string(recovery_affected_fields(facts(std::nullopt), entry, recipes_data)),
            R"(["b",3])");
  EXPECT_TRUE(recovery_affected_fields(facts(std::nullopt), no_entry, recipes_data).is_null());
  EXPECT_TRUE(recovery_affected_fields(facts(std::nullopt),
                                       parse(R"({"details":{"readerReadiness":[]}})"), recipes_data)
                  .is_null());
}

TEST(RecoveryReaderInputs, ReferencesAreCollectedAtAnyDepthWithoutRecursion) {
  std::set<std::string> names{"kept"};
  collect_value_address_inputs(
      parse(
          R"([{"$value":"a","x":{"$value":{"$value":"b"}}},[[{"$value":"a"}]],{"$value":7},"$value"])"),
      names);
  EXPECT_EQ(names, (std::set<std::string>{"a", "b", "kept"}));

  // A field nested far deeper than any reader accepts, alternating arrays
  // and objects, still names the method at its bottom.
  constexpr int depth = 200000;
  json::Value nested = parse(R"({"rva":{"$value":"M"}})");
  for (int level = 0; level < depth; ++level) {
    // Moved in, never through an initializer list, which would copy.
    json::Value wrapper = level % 2 == 0 ? json::Value::array() : json::Value::object();
    if (wrapper.is_array()) {
      wrapper.as_array().push_back(std::move(nested));
    } else {
      wrapper.as_object().set("k", std::move(nested));
    }
    nested = std::move(wrapper);
  }
  json::Value data =
      parse(R"({"recipes":[{"recipe":{"id":"r","reader":{"profile":{"fields":{}}}}}]})");
  json::Value& fields =
      *data.find("recipes")->as_array()[0].find("recipe")->find("reader")->find("profile")->find(
          "fields");
  fields.as_object().set("deep", std::move(nested));
  EXPECT_EQ(json::to_compact_string(recovery_affected_fields(facts("M"), json::Value(), data)), R"(["deep"])");

  // Taken apart one level at a time: a value's own destructor recurses.
  json::Value layer = fields.as_object().take("deep");
  while (layer.is_array() || layer.is_object()) {
    json::Value inner =
        layer.is_array() ? std::move(layer.as_array()[0]) : layer.as_object().take("k");
    layer = std::move(inner);
  }
}

TEST(RecoveryReaderInputs, CandidateFieldsAreSortedOnceAndNameTheMethod) {
  const json::Value data = parse(R"({"bindings":{"r":{"readerReadiness":{"addressInputs":[
    {"field":"b","candidateBindings":[{"methodId":"M"}]},
    {"field":"a","candidateBindings":[{"methodId":"N"},"x",{"methodId":"M"}]},
    {"field":"B","candidateBindings":[{"methodId":"M"}]},
    {"field":"b","candidateBindings":[{"methodId":"M"}]},
    {"field":null,"candidateBindings":[{"methodId":"M"}]},
    {"field":"c","candidateBindings":[{"methodId":"N"}]},
    {"field":"d","candidateBindings":{"methodId":"M"}},
    {"field":"e"},
    "f"]}}}})");
  const json::Value entry;
  EXPECT_EQ(json::to_compact_string(recovery_candidate_reader_fields(facts("M"), entry, data)), R"(["B","a","b"])");
  EXPECT_EQ(json::to_compact_string(recovery_candidate_reader_fields(facts(std::nullopt), entry, data)), "[]");
  EXPECT_EQ(json::to_compact_string(recovery_candidate_reader_fields(facts("M", "method", "s"), entry, data)),
            "[]");
  EXPECT_EQ(json::to_compact_string(recovery_candidate_reader_fields(facts("M"), entry,
                                                     parse(R"({"bindings":{"r":[]}})"))),
            "[]");
}

TEST(RecoveryReaderInputs, UnboundInputsAreCopiedForTheReaderStageOnly) {
  const json::Value entry = parse(R"({"details":{"readerReadiness":{"unboundFields":[
    {"path":"/reader/profile/fields/hp/root/rva","field":"hp","kind":"module-rva","value":{"$value":"P"},
     "binding":{"parameter":"P"},"formallyBound":false,"blocksTargetReader":true,
     "reason":"FORMAL_PARAMETER_UNRESOLVED",
     "candidateBindings":[{"name":"hp","declaration":{"x":1},"methodId":"M","addend":[1],
                           "association":"declared-name","role":"candidate-declaration-only","formalBinding":true},
                          "junk"]},
    {"path":"/reader/profile/fields/deep","field":"deep","reason":"READER_DEPTH_LIMIT","formallyBound":false,
     "blocksTargetReader":true,"candidateBindings":[]},
    7]}}})");
  const json::Value no_data;
  EXPECT_EQ(
      json::to_compact_string(recovery_unbound_reader_inputs(facts("M", "reader"), entry, no_data)),
      R"([{"blocksTargetReader":true,"candidateBindings":[)"
      R"({"addend":[1],"association":"declared-name","formalBinding":false,"methodId":"M","name":"hp"},)"
      R"({"addend":null,"association":null,"formalBinding":false,"methodId":null,"name":null}],)"
      R"("field":"hp","formallyBound":false,"kind":"module-rva","path":"/reader/profile/fields/hp/root/rva",)"
      R"("reason":"FORMAL_PARAMETER_UNRESOLVED","value":{"$value":"P"}},)"
      R"({"blocksTargetReader":true,"candidateBindings":[],"field":"deep","formallyBound":false,"kind":null,)"
      R"("path":"/reader/profile/fields/deep","reason":"READER_DEPTH_LIMIT","value":null},)"
      R"({"blocksTargetReader":null,"candidateBindings":[],"field":null,"formallyBound":null,"kind":null,)"
      R"("path":null,"reason":null,"value":null}])");

  // Other stages give null even with a readiness; the reader stage without
  // one gives [].
  for (const char* stage : {"target", "source", "method", "Reader"}) {
    EXPECT_TRUE(recovery_unbound_reader_inputs(facts("M", stage), entry, no_data).is_null())
        << stage;
  }
  EXPECT_EQ(json::to_compact_string(recovery_unbound_reader_inputs(facts(std::nullopt, "reader"), json::Value(),
                                                   no_data)),
            "[]");
  EXPECT_EQ(json::to_compact_string(recovery_unbound_reader_inputs(
                facts("M", "reader"),
                parse(R"({"details":{"readerReadiness":{"unboundFields":{}}}})"), no_data)),
            "[]");
  EXPECT_EQ(json::to_compact_string(build_candidate_bindings(parse(R"({"name":"x"})"))), "[]");
}

}  // namespace
}  // namespace kelbrin::recovery
