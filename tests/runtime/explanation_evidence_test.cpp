/*
 * Checks how new_explanation_evidence seals a payload: sha256 is the hash of the payload's
 * canonical JSON text, so neither the order of its members nor the id and pointer stored beside it
 * change the seal.
 */
#include <gtest/gtest.h>

#include "core/sha256.h"
#include "json/reader.h"
#include "runtime/explanation/explanation_build.h"

namespace kelbrin::runtime::explanation {
namespace {

TEST(ExplanationEvidence, SealedByCanonicalPayload) {
  json::Object forward;
  forward.set("a", json::Value(1));
  forward.set("b", json::Value("x"));
  auto backward = json::parse_json(R"({"b":"x","a":1})");
  ASSERT_TRUE(backward);
  ExplanationEvidence first = new_explanation_evidence("e1", "recorded-event", "run.json", "/events/0",
                                                       json::Value(std::move(forward)));
  ExplanationEvidence second = new_explanation_evidence("e2", "recorded-event", "run.json", "/events/1", *backward);
  EXPECT_EQ(first.sha256, second.sha256);
  // The hashed text is compact with its keys in order, a before b, though the second payload was
  // parsed with b first.
  EXPECT_EQ(first.sha256, sha256_hex(R"({"a":1,"b":"x"})"));
  EXPECT_EQ(first.payload, *backward);

  // A null payload is sealed too, over the four characters null, and an empty pointer is kept.
  ExplanationEvidence null_payload = new_explanation_evidence("recorded-result", "recorded-result", "run.json", "",
                                                              json::Value());
  EXPECT_EQ(null_payload.sha256, sha256_hex("null"));
  EXPECT_EQ(null_payload.pointer, "");
  EXPECT_EQ(null_payload.id, "recorded-result");
  EXPECT_EQ(null_payload.source, "run.json");
  EXPECT_TRUE(null_payload.payload.is_null());
}

}  // namespace
}  // namespace kelbrin::runtime::explanation
