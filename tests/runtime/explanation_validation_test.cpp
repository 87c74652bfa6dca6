// The read-explanation check over a document built from a recorded run:
// the document passes as built, and each tampering fails with its own code
// and message, in the order the checks run.
#include <gtest/gtest.h>

#include <functional>

#include "explanation_test_support.h"
#include "runtime/explanation/explanation_validation.h"
#include "schema/templates.h"

namespace kelbrin::runtime::explanation {
namespace {

using namespace explanation_test;

// Building the document takes a recorded run and an explanation, so it is done once. It is const:
// each test changes its own copy.
const json::Value& built_hp() {
  static const json::Value doc = built(player_run(), request_for("hp"));
  return doc;
}

/// The first step of the kind (of the explained field, when it has one).
json::Value& step_of(json::Value& doc, std::string_view kind) {
  // The result refers into the document, so a change made through it tampers with that document.
  // It must not be held while steps are added or removed, which can move the elements.
  for (json::Value& step : doc.find("steps")->as_array())
    if (*step.find("kind") == json::Value(kind)) return step;
  ADD_FAILURE() << "no step " << kind;
  // After reporting the failure the function still has to return a reference, and a static null
  // value outlives the call.
  static json::Value none;
  return none;
}

// Looks only at the checks of the document itself, not at those inside its steps.
json::Value& check_of(json::Value& doc, std::string_view id) {
  for (json::Value& check : doc.find("checks")->as_array())
    if (*check.find("id") == json::Value(id)) return check;
  ADD_FAILURE() << "no check " << id;
  static json::Value none;
  return none;
}

// Finds evidence by id, such as event:0 for the first recorded event or recorded-result for the
// retained outcome of the run.
json::Value& evidence_of(json::Value& doc, std::string_view id) {
  for (json::Value& item : doc.find("evidence")->as_array())
    if (*item.find("id") == json::Value(id)) return item;
  ADD_FAILURE() << "no evidence " << id;
  static json::Value none;
  return none;
}

// Adds the member or replaces the one already there. The value to change must be an object.
void set(json::Value& object, std::string_view key, json::Value value) {
  object.as_object().set(std::string(key), std::move(value));
}

TEST(ExplanationValidation, TheTemplateAndABuiltDocumentPass) {
  // The published template has to pass the same check as a real document, so a change to the rules
  // may call for a change to the template.
  Result<json::Value> template_doc = schema::template_by_name("explanation-report");
  ASSERT_TRUE(template_doc);
  EXPECT_TRUE(validate_read_explanation(*template_doc));
  Result<void> checked = validate_read_explanation(built_hp());
  EXPECT_TRUE(checked) << checked.error().code << ": " << checked.error().message;
}

// One tampering can break several rules, and the expected code is that of the first check to
// notice. Reordering the checks in the validator can therefore fail cases here even when every
// rule still holds.
TEST(ExplanationValidation, EachTamperingFailsWithItsCode) {
  // A row is applied to a fresh document, so it describes one change by itself and does not build
  // on the row before.
  struct Case {
    const char* name;
    std::function<void(json::Value&)> tamper;
    const char* code;
    const char* message;  // empty: not compared
  };
  // The decode rows rest on hp being the bytes e2040000 at 0x20008, which is 1250. Five digits are
  // not whole bytes; e2040001 is valid hex that no cited read holds; and from 0x20009 four bytes
  // would end at 0x2000c, one past the last byte read. Claiming 1251 leaves the bytes backed but
  // disagrees with decoding them again. For identity, one fact is too few, and a read in place of
  // the second does not count as one.
  const Case cases[] = {
      {"unknown member", [](json::Value& d) { set(d, "extra", json::Value(true)); },
       "SCHEMA_VALIDATION_FAILED", ""},
      {"semantic proof claimed", [](json::Value& d) { set(d, "semanticProof", json::Value(true)); },
       "SCHEMA_VALIDATION_FAILED", ""},
      {"unsafe integer in a payload",
       [](json::Value& d) { set(evidence_of(d, "recorded-result"), "payload", json::Value(std::uint64_t{9007199254740992})); },
       "EXPLANATION_UNSAFE_INTEGER", "64-bit integers must be strings"},
      {"unsafe negative integer in a check",
       [](json::Value& d) { d.find("checks")->as_array().push_back(json::make_object({{"x", json::Value(std::int64_t{-9007199254740992})}})); },
       "EXPLANATION_UNSAFE_INTEGER", "64-bit integers must be strings"},
      {"duplicate evidence id",
       [](json::Value& d) { d.find("evidence")->as_array().push_back(evidence_of(d, "event:0")); },
       "EXPLANATION_EVIDENCE_INVALID", "duplicate evidence id or changed payload"},
      {"seal in upper case",
       [](json::Value& d) {
         // Upper case leaves the hash value the same, so the refusal shows that seals are compared
         // as text.
         std::string& seal = evidence_of(d, "event:0").find("sha256")->as_string();
         // The cast to unsigned char is needed because toupper is undefined for negative values
         // other than EOF.
         for (char& c : seal) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       "EXPLANATION_EVIDENCE_INVALID", "duplicate evidence id or changed payload"},
      {"changed payload",
       [](json::Value& d) { set(*evidence_of(d, "event:0").find("payload"), "operation", json::Value("modules")); },
       "EXPLANATION_EVIDENCE_INVALID", ""},
      {"read claimed for recorded output",
       [](json::Value& d) { set(*d.find("result"), "kind", json::Value("recorded-output")); },
       "EXPLANATION_READ_UNPROVEN",
       "readSuccess requires retained result, strict replay and stable identity checks"},
      {"replay check without the retained result",
       [](json::Value& d) { set(check_of(d, "strict-replay"), "evidenceRefs", json::Value::array()); },
       "EXPLANATION_READ_UNPROVEN", "strict replay check must reference the retained result"},
      {"no decode step of the field",
       [](json::Value& d) { set(step_of(d, "decode"), "field", json::Value("other")); },
       "EXPLANATION_RESULT_UNLINKED", "raw decoded field needs a causally linked decoder step"},
      {"identity refs not an array",
       [](json::Value& d) { set(check_of(d, "recorded-process-stability"), "evidenceRefs", json::Value("event:1")); },
       "EXPLANATION_IDENTITY_UNPROVEN", "identity evidence refs required"},
      {"one identity fact",
       [](json::Value& d) { check_of(d, "recorded-process-stability").find("evidenceRefs")->as_array().pop_back(); },
       "EXPLANATION_IDENTITY_UNPROVEN",
       "identity stability requires matching recorded before/after facts"},
      {"identity cites a read",
       [](json::Value& d) { check_of(d, "recorded-process-stability").find("evidenceRefs")->as_array().back() = json::Value("event:2"); },
       "EXPLANATION_IDENTITY_UNPROVEN", ""},
      {"duplicate step id",
       [](json::Value& d) { set(step_of(d, "process-observation"), "id", json::Value("s000000")); },
       "EXPLANATION_STEP_INVALID", "duplicate step id"},
      {"forward dependency",
       [](json::Value& d) { step_of(d, "module-observation").find("dependsOn")->as_array().emplace_back("s000001"); },
       "EXPLANATION_DEPENDENCY_INVALID", ""},
      {"dependency on itself",
       [](json::Value& d) { step_of(d, "module-observation").find("dependsOn")->as_array().emplace_back("s000000"); },
       "EXPLANATION_DEPENDENCY_INVALID", ""},
      {"step cites absent evidence",
       [](json::Value& d) { step_of(d, "raw-read").find("evidenceRefs")->as_array().emplace_back("event:999"); },
       "EXPLANATION_EVIDENCE_MISSING", "step refers to absent evidence"},
      {"nested check cites absent evidence",
       [](json::Value& d) {
         // The outer check has no references of its own; the absent one sits in an array inside
         // it, so this fails only if references are looked for at any depth.
         step_of(d, "raw-read").find("checks")->as_array().push_back(
             parse(R"({"id":"outer","inner":[{"evidenceRefs":["nowhere"]}]})"));
       },
       "EXPLANATION_EVIDENCE_MISSING", "check refers to unavailable evidence"},
      {"decode bytes of odd length",
       [](json::Value& d) { set(*step_of(d, "decode").find("input"), "dataHex", json::Value("e2040")); },
       "EXPLANATION_DECODE_INVALID", "invalid hex bytes"},
      {"decode bytes missing",
       [](json::Value& d) { step_of(d, "decode").find("input")->as_object().erase("dataHex"); },
       "EXPLANATION_DECODE_INVALID", "decode bytes missing"},
      {"decode bytes not read",
       [](json::Value& d) { set(*step_of(d, "decode").find("input"), "dataHex", json::Value("e2040001")); },
       "EXPLANATION_DECODE_UNBACKED", "decoded bytes are not present in referenced recorded reads"},
      {"decode one byte past its read",
       [](json::Value& d) { set(*step_of(d, "decode").find("input"), "address", json::Value("0x20009")); },
       "EXPLANATION_DECODE_UNBACKED", ""},
      {"decode address not an integer",
       [](json::Value& d) { set(*step_of(d, "decode").find("input"), "address", json::Value("0xZZ")); },
       "INTEGER_INVALID", ""},
      {"decoded value changed",
       [](json::Value& d) { set(*step_of(d, "decode").find("output"), "Ok", json::Value("1251")); },
       "EXPLANATION_DECODE_CHANGED", "decode contract/output differs from raw evidence"},
      {"decode layout changed",
       [](json::Value& d) { set(*step_of(d, "decode").find("input"), "layout", parse(R"({"type":"f32"})")); },
       "EXPLANATION_DECODE_CHANGED", ""},
      {"pointer value changed",
       [](json::Value& d) { set(*step_of(d, "pointer-decode").find("output"), "value", json::Value("0x20001")); },
       "EXPLANATION_DECODE_CHANGED", ""},
      {"missing entry names no step",
       [](json::Value& d) { set(d.find("missing")->as_array()[0], "step", json::Value("nowhere")); },
       "EXPLANATION_MISSING_STEP_UNDECLARED", "missing entries must refer to explicit report steps"},
      {"raw event ref names no evidence",
       [](json::Value& d) { d.find("rawEventRefs")->as_array().emplace_back("event:999"); },
       "EXPLANATION_EVIDENCE_MISSING", "event:999"},
      {"observed value as a number",
       [](json::Value& d) { set(*d.find("result"), "observedValue", json::Value(std::uint64_t{1250})); },
       "EXPLANATION_RESULT_CHANGED", "reported observed value differs from retained result evidence"},
      {"verified value changed",
       [](json::Value& d) {
         set(*d.find("result"), "value", json::Value("1"));
         set(*d.find("result"), "recomputedValue", json::Value("1"));
       },
       "EXPLANATION_RESULT_CHANGED", "verified result differs from observed/recomputed values"},
      {"field result changed",
       [](json::Value& d) {
         // Keeps the last field-result step, where step_of would give the first. The result is
         // claimed as 1 there while the document's own value stays as it was, so the two no longer
         // agree.
         json::Value* last = nullptr;
         for (json::Value& step : d.find("steps")->as_array())
           if (*step.find("kind") == json::Value("field-result")) last = &step;
         set(*last->find("output"), "Ok", json::Value("1"));
       },
       "EXPLANATION_RESULT_UNLINKED", "verified field value lacks a matching causal field-result step"},
      {"complete claimed with proofs missing",
       [](json::Value& d) { set(d, "status", json::Value("success")); },
       "EXPLANATION_FALSE_COMPLETE", "missing/failed/truncated explanation cannot be complete"},
  };
  for (const Case& c : cases) {
    // Copies the shared document, so that no tampering reaches the next case or another test.
    json::Value doc = built_hp();
    c.tamper(doc);
    Result<void> checked = validate_read_explanation(doc);
    // Ends the test at the first tampering that is accepted, because the lines below read an error
    // that would not exist.
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().code, c.code) << c.name << ": " << checked.error().message;
    // The code is compared in every case, the message only where the row gives one.
    if (*c.message != 0) {
      EXPECT_EQ(checked.error().message, c.message) << c.name;
    }
  }
}

TEST(ExplanationValidation, WhatIsNotExaminedPasses) {
  // Marks the limits of the validator: each change looks like a fault but must be accepted, so a
  // stricter rule would show up here.
  const std::function<void(json::Value&)> accepted[] = {
      // A decode step that did not succeed is not checked for backing.
      [](json::Value& d) {
        // The text zz is not hex, so passing shows that the bytes of a partial decode step are not
        // even parsed.
        json::Value& decode = step_of(d, "decode");
        set(decode, "status", json::Value("partial"));
        set(*decode.find("input"), "dataHex", json::Value("zz"));
      },
      // An empty or non-array evidenceRefs inside a check is not looked at.
      [](json::Value& d) {
        // The inner evidenceRefs is a plain text that names no evidence. In an array the same name
        // is refused, as the table above shows.
        step_of(d, "raw-read").find("checks")->as_array().push_back(parse(R"({"evidenceRefs":[],"x":{"evidenceRefs":"nowhere"}})"));
      },
      // Safe magnitudes, and big values as texts or floats.
      [](json::Value& d) {
        // The first two values are the largest safe magnitudes of either sign; the last two go one
        // beyond, but as a text and a float.
        d.find("checks")->as_array().push_back(
            parse(R"({"a":9007199254740991,"b":-9007199254740991,"c":"9007199254740992","d":9007199254740992.0})"));
      },
      // A cut trace waives the decode and field-result links of a claimed read.
      [](json::Value& d) {
        set(*d.find("limits"), "traceTruncated", json::Value(true));
        set(step_of(d, "decode"), "field", json::Value("other"));
        // Together with the decode step, every field-result step is moved to another field, so
        // nothing links the value to hp any more. Without the truncation flag, moving the decode
        // step alone is already refused as EXPLANATION_RESULT_UNLINKED.
        for (json::Value& step : d.find("steps")->as_array())
          if (*step.find("kind") == json::Value("field-result")) set(step, "field", json::Value("other"));
      },
      // Without the retained result the agreement checks are skipped.
      [](json::Value& d) {
        set(*d.find("result"), "readSuccess", json::Value(false));
        // The claim of a successful read had to be withdrawn first, since it requires the retained
        // result that is removed here.
        json::Array& evidence = d.find("evidence")->as_array();
        std::erase_if(evidence, [](const json::Value& e) { return *e.find("id") == json::Value("recorded-result"); });
        // The checks go as well, because strict-replay cites the removed evidence and would be
        // refused for that. The number 5 set next would otherwise fail as
        // EXPLANATION_RESULT_CHANGED.
        std::erase_if(d.find("checks")->as_array(), [](const json::Value&) { return true; });
        set(*d.find("result"), "observedValue", json::Value(std::uint64_t{5}));
      },
  };
  // The changes carry no names, so the position in the list, counted from zero, tells which one
  // failed.
  int index = 0;
  for (const auto& change : accepted) {
    json::Value doc = built_hp();
    change(doc);
    Result<void> checked = validate_read_explanation(doc);
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a result that holds none.
    EXPECT_TRUE(checked) << "case " << index << ": " << checked.error().code << " "
                         << checked.error().message;
    ++index;
  }
}

}  // namespace
}  // namespace kelbrin::runtime::explanation
