// The semantic checks of fixture and recording documents, as `validate`
// runs them, and the catalog's own fixture template.
#include <gtest/gtest.h>

#include "memory_test_support.h"
#include "runtime/memory/memory_document_checks.h"
#include "runtime/memory/session_operations.h"
#include "schema/templates.h"

namespace kelbrin::runtime {
namespace {

using testing::FixtureBuilder;
using testing::parse;

TEST(MemoryDocumentChecks, CatalogFixtureTemplateLoads) {
  auto document = schema::template_by_name("memory-fixture");
  ASSERT_TRUE(document) << document.error().message;
  EXPECT_TRUE(check_memory_fixture_document(*document));
  auto fixture = load_memory_fixture(*document);
  ASSERT_TRUE(fixture);
  EXPECT_EQ(*decode_read_payload(*(*fixture)->read(0x140001000, 4)), testing::bytes_of("2a000000"));
}

TEST(MemoryDocumentChecks, FixtureFailuresPassUnchanged) {
  EXPECT_TRUE(check_memory_fixture_document(FixtureBuilder().segment(0x10, "ab").document()));
  EXPECT_EQ(check_memory_fixture_document(parse(R"({"schema":"kelbrin.memory-fixture.v1"})")).error().code,
            "ASSET_MIGRATION_REQUIRED");
  json::Value bad_identity = FixtureBuilder().document();
  bad_identity.as_object().set("identity", parse(R"({"pid":1,"instance":"x"})"));
  EXPECT_EQ(check_memory_fixture_document(bad_identity).error().code, "SCHEMA_VALIDATION_FAILED");
}

TEST(MemoryDocumentChecks, RecordingMustOpenAsAReplay) {
  auto session = FixtureBuilder().segment(0x1000, "abcd").session();
  session.start_recording();
  ASSERT_TRUE(session_read(session, 0x1000, 4));
  ASSERT_TRUE(session_modules(session));
  auto recording = **session_recording(session);
  json::Value document = recording_to_json(recording);
  EXPECT_TRUE(check_runtime_recording_document(document));

  recording.events[1].sequence = 5;
  EXPECT_EQ(check_runtime_recording_document(recording_to_json(recording)).error().code, "REPLAY_SEQUENCE");
  auto not_a_recording = check_runtime_recording_document(parse(R"({"schema":"kelbrin.runtime-recording.v2"})"));
  EXPECT_EQ(not_a_recording.error().code, "JSON_INVALID");
  EXPECT_EQ(not_a_recording.error().message, "missing field `events`");
}

}  // namespace
}  // namespace kelbrin::runtime
