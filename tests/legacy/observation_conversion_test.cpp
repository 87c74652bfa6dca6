/*
 * Takes one valid historical observation, changes a member at a time and checks what the
 * observation converter makes of it. `observation` builds a fresh document from the text of
 * `side`, `put` edits it by path, and the tests then look at the converted history input or at the
 * refusal message. Because the unchanged document converts, a refusal can be put down to the edit.
 * The last test covers the limits on array length and total size, which apply before single fields
 * are looked at.
 */
#include "legacy/observation_conversion.h"

#include <gtest/gtest.h>

#include <functional>

#include "json/writer.h"
#include "legacy/legacy_provenance.h"
#include "legacy/legacy_test_support.h"

namespace kelbrin::legacy {
namespace {

using test::at;
using test::doc;

// Differs from the run of 'a' digits behind "$A", so a result that mixed up the file's hash with
// one recorded inside the document would fail the comparison.
const std::string file_sha(64, 'c');

// Returned as text and not as a value, since it is both spliced into a larger document and parsed
// alone as a target. The "$A" marks stay in place until `doc` replaces them. The manifest named in
// `manifests` also has to appear in `files`, or the converter refuses the side.
std::string side() {
  return R"({"inputs":{"manifests":["m.json"],"files":[{"file":"m.json","sha256":"$A"}],"staticComposition":true,
               "provenance":[{"manifest":"m.json","sha256":"$A"}]},
             "observation":{"identity":{"buildKey":"classic@1.15","executableSha256":"$A"},"section":".text",
               "status":"resolved","selectionReason":"unique","matchCount":1,"selectedMatchCount":1,"verified":true,
               "scope":{"domainVerified":true,"scopeComplete":true,"candidateValidationComplete":true,"truncated":false,
                        "requestedDomain":[],"examined":[],"gaps":[]},
               "unresolved":[],"matchRva":"0x1000","value":"0x2000"}})";
}

// Built anew on each call, so edits made for one table row cannot leak into the next. The method's
// id "old" differs from the recipeId "player" on purpose: the converted method must carry the
// latter.
json::Value observation() {
  return doc(R"({"schema":"kelbrin.recipe-location-observation.v1","id":"obs-1","recipeId":"player",
      "recordedAt":"2024-01-01T00:00:00Z","recipeSha256":"$A","methodFingerprint":"$A",
      "method":{"schema":"kelbrin.anchor.v1","id":"old","pattern":"48 8B 05","resolve":{"kind":"rip"}},
      "source":)" + side() + R"(,"target":null})");
}

// Replaces (or, for a missing value, removes) the member at `pointer`.
void put(json::Value& document, const std::string& pointer, std::optional<json::Value> value) {
  // Splits "/source/observation/value" into the parent "/source/observation" and the key "value".
  // For "/id" the parent path is empty, and `at` then returns the document itself.
  std::size_t last = pointer.rfind('/');
  // Writing through the cast is allowed because `document` itself is not const. The parent must
  // exist: for a path it cannot follow, `at` returns a shared constant that is no part of the
  // document.
  json::Value& parent = const_cast<json::Value&>(at(document, pointer.substr(0, last)));
  const std::string key = pointer.substr(last + 1);
  if (parent.is_array()) {
    // An element can be replaced but not removed, so `value` must be present and the index within
    // the array.
    parent.as_array()[std::stoul(key)] = std::move(*value);
  } else if (value) {
    // Also adds members the base document lacks, such as sectionSha256, expectedValue and the
    // padding. A JSON null is stored as a member like any other value, which differs from removal.
    parent.as_object().set(key, std::move(*value));
  } else {
    parent.as_object().erase(key);
  }
}

TEST(LegacyObservation, BuildsTheLocationHistoryInput) {
  const json::Value document = observation();
  Result<json::Value> converted = convert_legacy_observation(document, file_sha);
  ASSERT_TRUE(converted) << display_error(converted.error());
  EXPECT_EQ(at(*converted, "/stage"), json::Value("legacy-observation"));
  // The history input carries the method twice, and both copies must be equal after conversion.
  EXPECT_EQ(at(*converted, "/method"), at(*converted, "/evaluatedMethod"));
  EXPECT_EQ(at(*converted, "/method/id"), json::Value("player"));
  // The method keeps its own historical form here, while the whole observation is kept under
  // /context/legacy.
  EXPECT_EQ(at(*converted, "/method/legacy"), at(document, "/method"));
  // The method itself has no source, so these come from the observation: matchRva turns from hex
  // text into a number, while the value stays text.
  EXPECT_EQ(at(*converted, "/method/source/rva"), json::Value(0x1000));
  EXPECT_EQ(at(*converted, "/method/source/value"), json::Value("0x2000"));
  // The section also comes from the observation. An anchor without one would search the executable
  // domain instead.
  EXPECT_EQ(at(*converted, "/method/steps/0/domain"), doc(R"({"kind":"section","name":".text"})"));
  const json::Value& conversion = at(*converted, "/method/metadata/conversion");
  EXPECT_EQ(at(conversion, "/trust"), json::Value("historical-only"));
  EXPECT_EQ(at(conversion, "/sourceContext"), json::Value("recorded-observation"));
  EXPECT_EQ(at(conversion, "/originalDocumentSha256"), json::Value(document_sha256(at(document, "/method"))));
  // Compares the whole object, because reading /result/target through `at` would give null for a
  // missing target as well.
  EXPECT_EQ(at(*converted, "/result"),
            json::make_object({{"source", at(document, "/source")}, {"target", nullptr}}));
  EXPECT_EQ(at(*converted, "/context/build/product"), json::Value("classic"));
  EXPECT_EQ(at(*converted, "/context/module/name"), json::Value("WowClassic.exe"));
  const json::Value& legacy = at(*converted, "/context/legacy");
  EXPECT_EQ(at(legacy, "/original"), document);
  EXPECT_EQ(at(legacy, "/originalFileSha256"), json::Value(file_sha));
  EXPECT_EQ(at(legacy, "/originalDocumentSha256"), json::Value(document_sha256(document)));
  // Two hashes with the same name cover different text: one the inner method, the other the whole
  // observation. Unequal values show that neither was copied from the other.
  EXPECT_NE(at(legacy, "/originalDocumentSha256"), at(conversion, "/originalDocumentSha256"));
  EXPECT_EQ(at(legacy, "/trust"), json::Value("historical-only"));
}

TEST(LegacyObservation, ContentAnchorTakesItsPatternAsContent) {
  json::Value document = observation();
  // The content sits under "pattern", where a content anchor document of its own has "content".
  // The empty resolve is needed, since a method without one is refused.
  put(document, "/method", doc(R"({"schema":"kelbrin.content-anchor.v1","pattern":{"text":"Hi","register":"rcx"},
                                   "resolve":{}})"));
  Result<json::Value> converted = convert_legacy_observation(document, file_sha);
  ASSERT_TRUE(converted) << display_error(converted.error());
  EXPECT_EQ(at(*converted, "/method/steps/0/text"), json::Value("Hi"));
  // The kept original must not gain the content member that the conversion works with; `at` gives
  // null because it is absent.
  EXPECT_EQ(at(*converted, "/method/legacy/content"), json::Value());
}

TEST(LegacyObservation, AcceptsTheBoundsAndNulls) {
  struct Change {
    const char* pointer;
    const char* value;  // nullptr: removed
  };
  // 100000 is the highest count accepted, and the refusal table tries 100001. Null is fine for
  // matchRva and value, although leaving either out is refused.
  const Change accepted[] = {
      {"/source/observation/matchCount", "100000"},
      {"/source/observation/matchRva", "null"},
      {"/source/observation/value", "null"},
      {"/source/observation/sectionSha256", "null"},
      {"/source/expectedValue", R"("v")"},
      {"/source/inputs/provenance", nullptr},
      {"/target", nullptr},  // replaced below: the target side itself
  };
  for (const Change& c : accepted) {
    SCOPED_TRACE(c.pointer);
    json::Value document = observation();
    // The target's text is built at run time by `side`, so the row cannot hold it as a literal and
    // serves as a marker instead.
    if (std::string(c.pointer) == "/target") {
      put(document, "/target", doc(side()));
    } else {
      // An optional holding a JSON null stores null, while an empty optional removes the member.
      put(document, c.pointer, c.value ? std::optional(doc(c.value)) : std::nullopt);
    }
    Result<json::Value> converted = convert_legacy_observation(document, file_sha);
    EXPECT_TRUE(converted) << display_error(converted.error());
  }
}

TEST(LegacyObservation, RefusesInOrder) {
  struct Change {
    const char* pointer;
    const char* value;  // nullptr: removed
    const char* message;
  };
  // Each row breaks one member and expects the message of the first check that fails. The manifest
  // row lists 17 names, one over the limit; none of them is in `files` either, so its message also
  // shows that the length is checked before the closure. A count written as 1.0 is refused
  // although it equals 1. Null is refused for expectedValue, which may be left out, but accepted
  // for matchRva, which may not.
  const Change refusals[] = {
      {"/schema", R"("kelbrin.recipe-location-observation.v2")", "expected recipe-location-observation.v1"},
      {"/id", R"("")", "id must be a bounded nonempty string"},
      {"/recipeSha256", R"("abc")", "recipeSha256 must be SHA-256 hex"},
      {"/methodFingerprint", "1", "methodFingerprint must be a bounded nonempty string"},
      {"/method/resolve", nullptr, "historical method and resolve required"},
      {"/source/inputs", nullptr, "source inputs and observation required"},
      {"/source/inputs/manifests", R"(["a","b","c","d","e","f","g","h","i","j","k","l","m","n","o","p","q"])",
       "inputs.manifests must be an array of at most 16 items"},
      {"/source/inputs/staticComposition", "1", "inputs.staticComposition must be boolean"},
      {"/source/inputs/files/0/sha256", R"("x")", "inputs.files.sha256 must be SHA-256 hex"},
      {"/source/inputs/manifests/0", R"("other.json")", "historical manifest is absent from its file closure"},
      {"/source/inputs/provenance/0/manifest", "null", "provenance.manifest must be a bounded nonempty string"},
      {"/source/observation/identity/buildKey", nullptr, "observation.identity.buildKey must be a bounded nonempty string"},
      {"/source/observation/sectionSha256", R"("zz")", "observation.sectionSha256 must be SHA-256 hex"},
      {"/source/observation/matchCount", "100001", "observation.matchCount must be a bounded count"},
      {"/source/observation/selectedMatchCount", "1.0", "observation.selectedMatchCount must be a bounded count"},
      {"/source/observation/verified", R"("yes")", "observation.verified must be boolean (historical claim only)"},
      {"/source/observation/scope", nullptr, "observation.scope required"},
      {"/source/observation/scope/candidateValidationComplete", "0",
       "observation.scope.candidateValidationComplete must be boolean"},
      {"/source/observation/scope/examined", "{}", "examined must be an array of at most 100000 items"},
      {"/source/observation/unresolved", R"([""])", "observation.unresolved item must be a bounded nonempty string"},
      {"/source/observation/matchRva", nullptr, "observation.matchRva required"},
      {"/source/observation/matchRva", "4096", "matchRva must be a bounded nonempty string"},
      {"/source/observation/matchRva", R"("0x100000000")", "observation.matchRva must be a u64 string"},
      {"/source/observation/value", nullptr, "observation.value required"},
      {"/source/expectedValue", "null", "expectedValue must be a bounded nonempty string"},
      {"/target", nullptr, "target required (null allowed)"},
      {"/target", "{}", "target inputs and observation required"},
  };
  for (const Change& c : refusals) {
    // Some pointers occur in several rows, so the trace needs the value as well to tell them
    // apart.
    SCOPED_TRACE(std::string(c.pointer) + " " + (c.value ? c.value : "removed"));
    json::Value document = observation();
    put(document, c.pointer, c.value ? std::optional(doc(c.value)) : std::nullopt);
    Result<json::Value> converted = convert_legacy_observation(document, file_sha);
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error().message, c.message);
  }
  // The file hash is an argument and not a member of the document, so the table cannot reach it.
  Result<json::Value> bad_hash = convert_legacy_observation(observation(), "nope");
  ASSERT_FALSE(bad_hash);
  EXPECT_EQ(bad_hash.error().message, "originalFileSha256 must be SHA-256 hex");
}

TEST(LegacyObservation, BoundsArraysAndSizeBeforeFields) {
  json::Value long_array = json::Value::array();
  // One item over the limit; the elements are nulls, as their number alone matters.
  long_array.as_array().resize(max_observation_array_items + 1);
  json::Value document = observation();
  put(document, "/id", json::Value(""));  // a field error that must not be reached
  // Placed inside the method under a name the converter has no use for, so the limit must hold for
  // nested members that are not read too.
  put(document, "/method/unread", long_array);
  Result<json::Value> converted = convert_legacy_observation(document, file_sha);
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error().message, "historical evidence array exceeds 100000 items");

  // Pad an unread member so that the canonical text is exactly the bound, then one byte more.
  for (std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
    json::Value sized = observation();
    put(sized, "/padding", json::Value(""));
    // Size of the document with empty padding. Each 'x' adds exactly one byte, as it needs no
    // escape: with a base of 1000 bytes, the maximum less 1000 characters reaches the bound
    // exactly.
    const std::size_t base = json::canonical_json(sized).size();
    put(sized, "/padding", json::Value(std::string(max_observation_bytes - base + extra, 'x')));
    // Confirms the sizing before the result is judged; if the canonical form grew differently, the
    // two cases below would no longer sit on either side of the bound.
    ASSERT_EQ(json::canonical_json(sized).size(), max_observation_bytes + extra);
    Result<json::Value> bounded = convert_legacy_observation(sized, file_sha);
    // The bound is inclusive: a text of exactly the maximum size converts, and one more byte is
    // refused.
    if (extra == 0) {
      EXPECT_TRUE(bounded) << display_error(bounded.error());
    } else {
      ASSERT_FALSE(bounded);
      EXPECT_EQ(bounded.error().message, "historical observation exceeds 32 MiB");
    }
  }
}

}  // namespace
}  // namespace kelbrin::legacy
