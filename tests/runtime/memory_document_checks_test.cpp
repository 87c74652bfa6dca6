// The semantic checks of fixture and recording documents, as `validate`
// runs them, and the catalog's own fixture template. A recording is checked
// an event at a time; on every document that passes the catalog, that check
// and opening a replay without checking the catalog again answer as reading
// the whole recording and opening it with the catalog check do.
#include <gtest/gtest.h>

#include "memory_test_support.h"
#include "json/reader.h"
#include "runtime/memory/memory_document_checks.h"
#include "runtime/memory/recording_replay.h"
#include "runtime/memory/session_operations.h"
#include "schema/document_validation.h"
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

// The whole recording read, then opened with the catalog check of its
// written form: what opening a replay did before events were read singly.
Result<void> whole_recording_check(const json::Value& document) {
  auto recording = recording_from_json(document);
  if (!recording) return fail(json::error_from_json(recording.error()));
  KELBRIN_CHECK(open_recording_replay(std::move(*recording)));
  return {};
}

std::string outcome_text(const Result<void>& r) {
  return r ? std::string("ok") : r.error().code + ": " + r.error().message;
}

TEST(MemoryDocumentChecks, EventAtATimeAnswersAsTheWholeRecording) {
  const std::string read_request = R"("request":{"address":"0x10","size":2})";
  const std::string read_ok =
      R"("response":{"Ok":{"address":"0x10","bytesRead":2,"complete":true,"dataHex":"abcd","requestedSize":2}})";
  auto read_event = [&](std::string sequence, std::string extra = "") {
    return R"({"operation":"read",)" + read_request + "," + read_ok + R"(,"sequence":)" + sequence +
           R"(,"timestampMillis":"17")" + extra + "}";
  };
  const std::string modules_err =
      R"({"operation":"modules","request":{},"response":{"Err":{"code":"X","details":null,"message":"m"}},"sequence":1,"timestampMillis":"18"})";
  auto document = [](std::string events, std::string rest = R"(,"externalMarkers":true)") {
    return R"({"events":[)" + events + R"(],"schema":"kelbrin.runtime-recording.v2")" + rest + "}";
  };
  struct Case {
    const char* name;
    std::string text;
    bool cataloged;       // passes the catalog check, which `validate` makes first
    const char* outcome;  // the whole recording's answer ("ok", or code and message)
  };
  const Case cases[] = {
      {"empty", document(""), true, "ok"},
      {"read and failed modules", document(read_event("0", R"(,"readSizes":[])") + "," + modules_err), true, "ok"},
      {"no markers", document(read_event("0"), ""), true, "ok"},
      {"sequence skips", document(read_event("0") + "," + read_event("2")), true,
       "REPLAY_SEQUENCE: recording sequence is invalid"},
      {"sequence starts at 1", document(read_event("1")), true, "REPLAY_SEQUENCE: recording sequence is invalid"},
      {"float sequence after a misplaced one", document(read_event("3") + "," + read_event("1.0")), true,
       "JSON_INVALID: invalid type: floating point `1.0`, expected usize"},
      {"float sequence before a misplaced one", document(read_event("0.0") + "," + read_event("7")), true,
       "JSON_INVALID: invalid type: floating point `0.0`, expected usize"},
      {"events missing", R"({"schema":"kelbrin.runtime-recording.v2"})", false, "JSON_INVALID: missing field `events`"},
      {"events not a list", R"({"events":{},"schema":"kelbrin.runtime-recording.v2"})", false,
       "JSON_INVALID: invalid type: map, expected a sequence"},
      {"not an object", R"([])", false, "JSON_INVALID: invalid length 0, expected struct Recording with 3 elements"},
      {"markers not a flag", document(read_event("0"), R"(,"externalMarkers":1)"), false,
       "JSON_INVALID: invalid type: integer `1`, expected a boolean"},
      {"schema missing", R"({"events":[]})", false, "JSON_INVALID: missing field `schema`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value doc = parse(c.text);
    EXPECT_EQ(bool(schema::validate_document(doc, runtime_recording_kind)), c.cataloged);
    EXPECT_EQ(outcome_text(whole_recording_check(doc)), c.outcome);
    auto whole = recording_from_json(doc);
    if (has_event_list(doc)) {
      // Both forms of reading an event at a time read what the whole
      // reading reads, or fail as it fails.
      for (bool moved : {false, true}) {
        std::vector<RecordedEvent> events;
        auto keep = [&](RecordedEvent&& e) { events.push_back(std::move(e)); };
        auto by_event = moved ? recording_by_event(json::Value(doc), keep) : recording_by_event(doc, keep);
        ASSERT_EQ(bool(by_event), bool(whole));
        if (!whole) {
          EXPECT_EQ(json::json_error_to_string(by_event.error()), json::json_error_to_string(whole.error()));
          continue;
        }
        EXPECT_TRUE(by_event->events.empty());
        by_event->events = std::move(events);
        EXPECT_EQ(*by_event, *whole);
      }
    }
    // A list of events is checked only after the catalog check has passed;
    // anything else is read whole as before.
    if (c.cataloged || !has_event_list(doc)) {
      EXPECT_EQ(outcome_text(check_runtime_recording_document(doc)), c.outcome);
    }
    if (!c.cataloged || !whole) continue;
    auto opened = open_cataloged_recording_replay(*whole);
    auto reference = open_recording_replay(*whole);
    ASSERT_EQ(bool(opened), bool(reference));
    if (!opened) {
      EXPECT_EQ(opened.error().code, reference.error().code);
      EXPECT_EQ(opened.error().message, reference.error().message);
      continue;
    }
    EXPECT_EQ((*opened)->state().events, whole->events);
  }
}

}  // namespace
}  // namespace kelbrin::runtime
