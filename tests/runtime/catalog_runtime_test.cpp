// What the runtime writers produce, validated against the schema catalog by
// kind: the writers and the catalog must agree on every member they share.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "json/reader.h"
#include "json/writer.h"
#include "runtime/event_log.h"
#include "runtime/memory_records.h"
#include "runtime/memory_snapshot_document.h"
#include "runtime/process_records.h"
#include "runtime/read_explanation_document.h"
#include "runtime/recorded_event.h"
#include "runtime/structured/structured_plan_form.h"
#include "runtime/value_scan_document.h"
#include "schema/document_validation.h"

namespace kelbrin::runtime {
namespace {

// Sixty-four hex digits, the length of a SHA-256 digest, shared by the fixtures wherever a
// document needs one. Several fixtures splice it straight into JSON text, so it must stay free of
// characters that JSON would have to escape.
const std::string digest_a(64, 'a');

// A parse failure is recorded with the offending text but does not stop the test: the caller gets
// a default json::Value and carries on. A broken literal in a fixture can therefore show up twice,
// once here and once as a validation problem further on.
json::Value parse_document(std::string_view text) {
  Result<json::Value> v = json::parse_json(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// The validation outcome with every reported problem, for the failure text.
std::string problems(const Result<void>& r) {
  // Success has to be ruled out first, because the lines below read error(), which exists only on
  // a failed result.
  if (r) return "";
  return r.error().code + ": " + r.error().message + " " +
         json::to_compact_string(r.error().details);
}

// A macro keeps the failure location at the calling test. The do/while wrapper makes it one
// statement, so it can be the unbraced body of a loop. The document expression is evaluated once
// for validation and again for the message when validation fails, so it must have no side effects.
// Commas in an argument are fine only inside parentheses, as in a writer call around a braced
// initializer.
#define EXPECT_VALID(document, kind)                                                            \
  do {                                                                                          \
    const Result<void> validated = schema::validate_document(document, kind);                   \
    EXPECT_TRUE(validated) << problems(validated) << "\n" << json::to_compact_string(document); \
  } while (false)

// The instance text starts with the same number as pid, so keep the two in step when changing
// either. The recording, memory snapshot, value scan and structured snapshot all reuse this
// identity.
ProcessIdentity live_process() {
  return ProcessIdentity{.pid = 4242,
                         .instance = "4242:133500000000000000",
                         .alive = true,
                         .executablePath = "C:\\Games\\World of Warcraft\\_retail_\\Wow.exe",
                         .executableSha256 = digest_a};
}

// A full read keeps its members in agreement: bytesRead equals requestedSize, four bytes give
// eight hex digits, and there is no error. Read as a little-endian u32, 2a000000 is 42, the value
// that decoded_field_explanation reports for this read, so changing the bytes means changing that
// result too.
ReadResult complete_read() {
  return ReadResult{.address = 0x140001000,
                    .requestedSize = 4,
                    .bytesRead = 4,
                    .dataHex = "2a000000",
                    .complete = true,
                    .error = std::nullopt};
}

// The address sits two bytes below a page boundary: 0x7ff0000ffffe + 2 = 0x7ff000100000. Two of
// the four requested bytes are returned, as four hex digits, and the error explains the rest.
// Complete is false although data is present.
ReadResult partial_read() {
  return ReadResult{.address = 0x7ff0000ffffe,
                    .requestedSize = 4,
                    .bytesRead = 2,
                    .dataHex = "ffee",
                    .complete = false,
                    .error = new_error("PARTIAL_READ", "read stopped at an unreadable page")};
}

// Two adjoining ranges of 0x1000 bytes, where the first ends at the address the second starts
// from. The order matters: callers take element 0 as the readable range and element 1 as the
// failed one.
std::vector<Coverage> split_coverage() {
  return {
      Coverage{.start = 0x140001000, .end = 0x140002000, .complete = true, .error = std::nullopt},
      Coverage{.start = 0x140002000,
               .end = 0x140003000,
               .complete = false,
               .error = new_error("PAGE_UNREADABLE", "region is not readable")}};
}

// A session's log with one event of every operation the catalog knows, each
// answered the way the memory sources answer it, plus a failed call.
Recording every_operation_recording() {
  // A constant clock keeps the recording the same from run to run, with no dependence on the real
  // time.
  EventLog log([] { return std::int64_t{1733900000123}; });
  // The call's outcome comes back unchanged, so a recorded failure answers
  // its own error; the log must grow by one event either way.
  const auto record = [&](std::string_view op, json::Value request, RuntimeResult response) {
    // The size is taken before the call so that the check below measures this call alone, whatever
    // has been logged already.
    const std::size_t before = log.size();
    (void)record_session_event(&log, op, std::move(request), std::move(response));
    // ASSERT_EQ returns from the enclosing function without a value, which works in this void
    // lambda but would not compile directly in the outer function, which returns a Recording. On
    // failure it leaves only the lambda, so the later events are still attempted.
    ASSERT_EQ(log.size(), before + 1) << op;
  };
  record(operation_name::identity, json::Value::object(),
         runtime_process_identity_to_json(live_process()));
  // The list response is a bare JSON array of module objects, with no wrapping object. The
  // single-module response further down is one such object by itself.
  json::Array modules;
  modules.push_back(module_to_json(Module{.name = "Wow.exe",
                                          .base = 0x140000000,
                                          .size = 0x3000000,
                                          .path = "C:\\Games\\Wow.exe",
                                          .executableSha256 = digest_a}));
  modules.push_back(module_to_json(Module{.name = "ntdll.dll",
                                          .base = 0x7ffb10000000,
                                          .size = 0x1f8000,
                                          .path = "",
                                          .executableSha256 = ""}));
  record(operation_name::modules, json::Value::object(), json::Value(std::move(modules)));
  record(operation_name::module, parse_document(R"({"name":"Wow.exe"})"),
         module_to_json(Module{.name = "Wow.exe",
                               .base = 0x140000000,
                               .size = 0x3000000,
                               .path = "",
                               .executableSha256 = ""}));
  record(operation_name::read, parse_document(R"({"address":"0x140001000","size":4})"),
         read_result_to_json(complete_read()));
  // A short read is still a successful response: its error travels inside the read result. The
  // next event differs in that the call itself fails and there is no read result at all.
  record(operation_name::read, parse_document(R"({"address":"0x7ff0000ffffe","size":4})"),
         read_result_to_json(partial_read()));
  // This passes an error in place of a value, so the recording also holds an event whose response
  // is a failure. It still has to add one event to the log.
  record(operation_name::read, parse_document(R"({"address":"0x10","size":8})"),
         std::unexpected(new_error("READ_FAILED", "address is not mapped")));
  // The two regions fill the requested range without a hole: 0x140000000 + 0x1000 = 0x140001000,
  // and 0x140001000 + 0x2000 = 0x140003000. That is both the end and nextAddress, which fits
  // truncated being false. One region is readable and the other is not.
  RegionReport regions{.start = 0x140000000,
                       .end = 0x140003000,
                       .regions = {Region{.base = 0x140000000,
                                          .size = 0x1000,
                                          .state = 0x1000,
                                          .protect = 0x02,
                                          .kind = 0x1000000,
                                          .readable = true},
                                   Region{.base = 0x140001000,
                                          .size = 0x2000,
                                          .state = 0x2000,
                                          .protect = 0x01,
                                          .kind = 0x1000000,
                                          .readable = false}},
                       .truncated = false,
                       .nextAddress = 0x140003000};
  // The start and end repeat those of the report above, and the limit of 64 is well over its two
  // regions, so request and response tell the same story.
  record(operation_name::regions,
         parse_document(R"({"start":"0x140000000","end":"0x140003000","maxRegions":64})"),
         region_report_to_json(regions));
  // A canonical find request: every address member as text and `needle`
  // always present (null here, an object with its own range in the second).
  EXPECT_TRUE(record_aggregated_event(
      &log, operation_name::find,
      parse_document(
          R"({"op":"find","needle":null,"pattern":"48 8b 05 ?? ?? ?? ??","start":"0x140001000",)"
          R"("end":"0x140003000","alignment":1,"maxResults":100,"chunkSize":1048576,)"
          R"("contextBefore":16,"contextAfter":16})"),
      parse_document(
          R"({"matches":["0x140001010"],"truncated":false,"nextAddress":"0x140003000"})"),
      {4096, 4096}));
  // The find events bypass the record lambda, so their return value is checked here and their
  // presence in the log is covered by the total count in the test. This reply has no matches and
  // leaves out nextAddress, while the earlier one has both, so the schema has to accept either
  // form.
  EXPECT_TRUE(record_aggregated_event(
      &log, operation_name::find,
      parse_document(
          R"({"op":"find","needle":{"pattern":"ff d0","start":"0x140001000","end":"0x140002000",)"
          R"("maxHits":5},"type":"utf16","text":"Player"})"),
      parse_document(R"({"matches":[],"truncated":false})"), {4096}));
  // The index inside the request counts external operations, not log events: this one is 0
  // although nine events precede it, and the emit that follows is 1. Both are answered with null.
  record(operation_name::external,
         parse_document(R"({"op":"now","index":0,"milliseconds":1733900000123})"), json::Value());
  record(operation_name::external,
         parse_document(R"({"op":"emit","index":1,"name":"health","value":{"current":"100"}})"),
         json::Value());
  // The recording is taken after the last event has been added, since it is what the test counts
  // and validates.
  Result<Recording> recording = log.recording();
  EXPECT_TRUE(recording);
  // If the log cannot produce a recording, an empty one is returned and the failure is already
  // noted. The event count in the calling test then stops it before validation.
  return recording ? std::move(*recording) : Recording{};
}

TEST(CatalogRuntime, RecordingOfEveryOperationIsARuntimeRecording) {
  const Recording recording = every_operation_recording();
  // The total is one identity, one modules, one module, three reads, one regions, two finds and
  // two externals, which makes 11. Adding an event to the fixture means raising this number.
  // ASSERT stops here because validating a shortened recording would say nothing about the missing
  // operations.
  ASSERT_EQ(recording.events.size(), 11u);
  EXPECT_VALID(recording_to_json(recording), "runtime-recording");
}

TEST(CatalogRuntime, EmptyRecordingIsARuntimeRecording) {
  // This recording is built by hand, without an EventLog, so the schema name and the marker flag
  // must be set explicitly. It checks that an empty event list is accepted.
  EXPECT_VALID(
      recording_to_json(Recording{
          .schema = std::string(runtime_recording_schema), .events = {}, .externalMarkers = true}),
      "runtime-recording");
}

TEST(CatalogRuntime, MemorySnapshotIsAMemorySnapshot) {
  // In the first case coverage, end and nextAddress all meet at 0x140002000, so nothing is
  // truncated. In the second, coverage stops at 0x140003000 while the requested end is
  // 0x140004000, so truncated is true and nextAddress names the point where the capture stopped.
  // Start, end and nextAddress are text here, whereas the coverage entries hold numbers.
  const Snapshot cases[] = {
      // complete capture
      Snapshot{.schema = std::string(memory_snapshot_schema),
               .process = live_process(),
               .coverage = {split_coverage()[0]},
               .truncated = false,
               .nextAddress = "0x140002000",
               .atomic = false,
               .start = "0x140001000",
               .end = "0x140002000",
               .reads = {complete_read()}},
      // a capture with an unreadable stretch, cut short by its budget
      Snapshot{.schema = std::string(memory_snapshot_schema),
               .process = live_process(),
               .coverage = split_coverage(),
               .truncated = true,
               .nextAddress = "0x140003000",
               .atomic = false,
               .start = "0x140001000",
               .end = "0x140004000",
               .reads = {complete_read(), partial_read()}},
  };
  for (const Snapshot& snapshot : cases)
    EXPECT_VALID(memory_snapshot_to_json(snapshot), "memory-snapshot");
}

TEST(CatalogRuntime, ValueScanIsAValueScan) {
  // The candidates fit the scan settings: both addresses are multiples of the alignment of 4, and
  // 64000000 is 100 as a little-endian u32. Both lie in the readable half of split_coverage, and
  // the unreadable half is reported as the gap.
  const ValueScan scan{.schema = std::string(value_scan_schema),
                       .start = "0x140001000",
                       .end = "0x140003000",
                       .alignment = 4,
                       .round = 2,
                       .process = live_process(),
                       .nextAddress = "0x140003000",
                       .type = "u32",
                       .values = {ValueCandidate{.address = "0x140001010", .dataHex = "64000000"},
                                  ValueCandidate{.address = "0x140001a40", .dataHex = "64000000"}},
                       .gaps = {split_coverage()[1]},
                       .truncated = false};
  EXPECT_VALID(runtime_value_scan_to_json(scan), "value-scan");
  // The copy changes just what differs in an opening round: round 0, no candidates and no gaps. It
  // checks that the lists may be empty and that a second value type passes, with the alignment
  // raised to 8 to match the width of an f64.
  ValueScan first_round = scan;
  first_round.round = 0;
  first_round.values.clear();
  first_round.gaps.clear();
  first_round.type = "f64";
  first_round.alignment = 8;
  EXPECT_VALID(runtime_value_scan_to_json(first_round), "value-scan");
}

// An explanation of a raw-decoded field: one read event as evidence, a
// decode step resting on it and the field result; plus one missing proof.
ReadExplanation decoded_field_explanation() {
  // Sequence 3 ties this event to the rest of the explanation: the evidence id event:3, the
  // pointer /memory/events/3 and the evidence references all use that number. Change them
  // together.
  const json::Value event = recorded_event_to_json(
      RecordedEvent{.sequence = 3,
                    .timestampMillis = "1733900000123",
                    .operation = "read",
                    .request = parse_document(R"({"address":"0x140001000","size":4})"),
                    .response = read_result_to_json(complete_read()),
                    .readSizes = {}});
  ReadExplanation doc;
  doc.schema = std::string(read_explanation_schema);
  // The digest is spliced between raw string pieces in four places, and each piece before it ends
  // with an opening quote that the next piece closes. A slip there makes the text unparsable,
  // which parse_document reports.
  doc.subject = parse_document(
      R"({"field":"health","parameters":{},"build":{"product":"wow","buildKey":"example@1",)"
      R"("executableSha256":")" +
      digest_a + R"("},"modules":[{"name":"Wow.exe","sha256":")" + digest_a +
      R"("}],"process":{"pid":4242,"instance":"4242:1","alive":true},)"
      R"("scope":"recorded-execution","recordingSha256":")" +
      digest_a +
      R"(",)"
      R"("inputArtifact":{"file":"run.json","sha256":")" +
      digest_a + R"(","bytes":"2048"}})");
  // The result, the observed value and the recomputed value are all 42, which is what the bytes of
  // complete_read decode to. They are written as strings, in line with the integer encoding set at
  // the end.
  doc.result = parse_document(
      R"({"value":"42","observedValue":"42","recomputedValue":"42","type":{"kind":"u32"},)"
      R"("kind":"raw-decoded","status":"success","error":null,"readSuccess":true,)"
      R"("businessCorrectness":"not-proven"})");
  // The field itself decoded successfully, but one proof is missing, so the explanation as a whole
  // is partial.
  doc.status = "partial";
  // The steps are linked by id: field:health depends on decode:health, which in turn cites
  // event:3. The third step has no field and the status missing, and its id is repeated in the
  // missing list. Renaming a step means updating those references.
  doc.steps = {
      ExplanationStep{
          .id = "decode:health",
          .kind = "decode",
          .field = "health",
          .dependsOn = {},
          .status = "success",
          .input = parse_document(
              R"({"dataHex":"2a000000","address":"0x140001000","layout":{"type":"u32"}})"),
          .output = parse_document(R"({"Ok":"42"})"),
          .checks = {parse_document(
              R"({"id":"bytes-backed","passed":true,"evidenceRefs":["event:3"]})")},
          .evidenceRefs = {"event:3"}},
      ExplanationStep{.id = "field:health",
                      .kind = "field-result",
                      .field = "health",
                      .dependsOn = {"decode:health"},
                      .status = "success",
                      .input = json::Value(),
                      .output = parse_document(R"({"Ok":"42"})"),
                      .checks = {},
                      .evidenceRefs = {}},
      ExplanationStep{.id = "missing-module-proof",
                      .kind = "execution",
                      .field = std::nullopt,
                      .dependsOn = {},
                      .status = "missing",
                      .input = json::Value(),
                      .output = json::Value(),
                      .checks = {},
                      .evidenceRefs = {}},
  };
  // The whole recorded event is embedded as the payload, so the document carries the bytes that
  // its decode step cites.
  doc.evidence = {ExplanationEvidence{.id = "event:3",
                                      .kind = "recorded-event",
                                      .source = digest_a,
                                      .pointer = "/memory/events/3",
                                      .sha256 = digest_a,
                                      .payload = event}};
  doc.rawEventRefs = {"event:3"};
  // The step member repeats the id of the step marked missing above, which is how the reason and
  // next action are matched to it.
  doc.missing = {ExplanationMissing{.step = "missing-module-proof",
                                    .code = "MODULE_PROOF_MISSING",
                                    .reason = "the module image was not retained",
                                    .nextAction = "capture the module with builds capture"}};
  doc.checks = {parse_document(R"({"id":"strict-replay","passed":true})")};
  // The numbers are consistent with the flags: 12 recorded events are far below the maximum of
  // 100000, so eventsTruncated is false.
  doc.limits = parse_document(
      R"({"maxSteps":10000,"maxEvents":100000,"recordedEvents":12,"traceTruncated":false,)"
      R"("eventsTruncated":false})");
  doc.semanticProof = false;
  doc.integerEncoding = "exact-integers-as-strings";
  return doc;
}

TEST(CatalogRuntime, ReadExplanationIsAReadExplanation) {
  EXPECT_VALID(read_explanation_to_json(decoded_field_explanation()), "read-explanation");
}

StructuredSnapshotPlan entity_plan() {
  // The plan is built to reach the alternatives of the plan writer: pointer and absolute
  // addresses, pointer, linked and inline storage, and counts that are read from a field, fixed or
  // absent. When trimming it, check that each alternative is still used somewhere.
  StructuredSnapshotPlan plan;
  plan.schema = "kelbrin.structured-snapshot-plan.v2";
  plan.scope = "object manager entity table";
  plan.basis = BasisKind::declared;
  plan.provenance =
      StructuredProvenance{.kind = "declaration",
                           .description = "declared from the recorded reader",
                           .references = {DeclarationReference{
                               .reference = "profiles/entities.json", .sha256 = digest_a}}};
  plan.executableSha256 = digest_a;
  // One offset is a JSON number and the other is hex text, so both spellings are exercised. The
  // layout is consistent: health occupies 0x10 to 0x14, inside the size of 0x20.
  plan.types["Entity"] =
      parse_document(R"({"kind":"struct","size":"0x20","fields":{"guid":{"offset":0,"type":"u64"},)"
                     R"("health":{"offset":"0x10","type":"u32"}}})");
  // The ref must match the key in plan.types, and the identity path /guid names a field of that
  // type. Zero identities are rejected here, while the entities collection allows them.
  plan.objects["player"] = StructuredObjectDeclaration{
      .address = PointerAddress{.address = "0x142000000", .offset = 0x18},
      .layout = parse_document(R"({"ref":"Entity"})"),
      .identity = StructuredIdentity{.path = "/guid",
                                     .basis = BasisKind::declared,
                                     .semantics = "stable-object",
                                     .zero = "reject"}};
  // The count is a u32 read from 0x142000ff8, eight bytes before the table at 0x142001000. The
  // nonzero presence test needs no operand, so its value is absent, unlike the eq test used for
  // slots.
  plan.collections["entities"] = StructuredCollectionDeclaration{
      .address = AbsoluteAddress{.address = "0x142001000"},
      .item = parse_document(R"({"ref":"Entity"})"),
      .storage = PointerStorage{.stride = 8, .pointerOffset = 0, .nulls = "empty"},
      .count = FieldCount{.address = AbsoluteAddress{.address = "0x142000ff8"}, .type = "u32"},
      .maxItems = 256,
      .identity = StructuredIdentity{.path = "/guid",
                                     .basis = BasisKind::declared,
                                     .semantics = "stable-object",
                                     .zero = "allow"},
      .presence = StructuredPresence{.path = "/health", .op = "nonzero", .value = std::nullopt}};
  // With an eight-byte link at offset 8, the item begins directly after it at 0x10. This
  // collection also leaves out count, identity and presence, so the optional members are tested as
  // absent.
  plan.collections["corpses"] = StructuredCollectionDeclaration{
      .address = AbsoluteAddress{.address = "0x142002000"},
      .item = parse_document(R"({"type":"u64"})"),
      .storage = LinkedStorage{.nextOffset = 8, .itemOffset = 0x10, .stopMask = 1, .clearMask = 0},
      .count = std::nullopt,
      .maxItems = 64,
      .identity = std::nullopt,
      .presence = std::nullopt};
  // The stride of 4 is the width of the u32 item, so the items are packed. The fixed count of 16
  // equals maxItems and therefore just fits.
  plan.collections["slots"] = StructuredCollectionDeclaration{
      .address = AbsoluteAddress{.address = "0x142003000"},
      .item = parse_document(R"({"type":"u32"})"),
      .storage = InlineStorage{.stride = 4},
      .count = FixedCount{.value = 16},
      .maxItems = 16,
      .identity = std::nullopt,
      .presence = StructuredPresence{.path = "", .op = "eq", .value = "0x7"}};
  // The plan-wide item limit of 4096 leaves room for all three collections at their own maximums:
  // 256 + 64 + 16 = 336.
  plan.limits = StructuredLimits{
      .maxItems = 4096, .maxFields = 100000, .maxBytes = 67108864, .maxChanges = 10000};
  return plan;
}

TEST(CatalogRuntime, StructuredPlanIsAStructuredSnapshotPlan) {
  EXPECT_VALID(structured_plan_to_json(entity_plan()), "structured-snapshot-plan");
  // The reduced plan drops the optional digest and empties types, collections and references. The
  // player object stays and still refers to Entity, which is no longer declared, so this test
  // expects validation to accept the document's form without resolving the reference.
  StructuredSnapshotPlan bare = entity_plan();
  bare.executableSha256.reset();
  bare.types.clear();
  bare.collections.clear();
  bare.provenance.references.clear();
  EXPECT_VALID(structured_plan_to_json(bare), "structured-snapshot-plan");
}

// The runtime's field, key, coverage and process writers inside a whole
// structured snapshot (the containers here are built by hand).
TEST(CatalogRuntime, StructuredFieldsAndKeysFitAStructuredSnapshot) {
  // The members agree with each other and with the plan: the object at 0x150000000 plus the health
  // offset 0x10 gives this address, and 64000000 is 100 as a little-endian u32. One fragment
  // supplies all four bytes, so there are no gaps.
  const StructuredField known{
      .path = "/health",
      .type = "u32",
      .address = "0x150000010",
      .size = 4,
      .status = "known",
      .value = json::Value("100"),
      .dataHex = "64000000",
      .fragments = {StructuredFragment{.address = "0x150000010", .dataHex = "64000000"}},
      .gaps = {}};
  // The size is still given, since it follows from the type, but address, value and bytes are
  // absent. One gap has a reason alone. The other spans the eight bytes of the guid and refers to
  // coverage index 1, the unreadable entry in the source coverage added below.
  const StructuredField unavailable{.path = "/guid",
                                    .type = "u64",
                                    .address = std::nullopt,
                                    .size = 8,
                                    .status = "unavailable",
                                    .value = std::nullopt,
                                    .dataHex = std::nullopt,
                                    .fragments = {},
                                    .gaps = {StructuredGap{.start = std::nullopt,
                                                           .end = std::nullopt,
                                                           .reason = "address-unavailable",
                                                           .coverageIndex = std::nullopt},
                                             StructuredGap{.start = "0x150000000",
                                                           .end = "0x150000008",
                                                           .reason = "snapshot-gap",
                                                           .coverageIndex = 1}}};
  // The key is unavailable because it is taken from /guid, the field that could not be read.
  const StructuredKey key{.status = "unavailable", .key = std::nullopt, .fieldPath = "/guid"};
  const json::Value plan = structured_plan_to_json(entity_plan());
  json::Value snapshot =
      parse_document(R"({"schema":"kelbrin.structured-snapshot.v2","truncated":false,"issues":[],)"
                     R"("collections":{},"planSha256":")" +
                     digest_a + R"("})");
  // This is a reference into snapshot, so each set below changes the document that is validated at
  // the end. Do not reassign or move snapshot while doc is in use.
  json::Object& doc = snapshot.as_object();
  doc.set("plan", plan);
  json::Value source = parse_document(
      R"({"documentSha256":")" + digest_a +
      R"(","start":"0x150000000","end":"0x150001000","truncated":false,"atomic":false})");
  // Process and coverage must be added before source is moved into the document, because the local
  // value should not be used after that.
  source.as_object().set("process", runtime_process_identity_to_json(live_process()));
  source.as_object().set("coverage", coverage_list_to_json(split_coverage()));
  doc.set("source", std::move(source));
  // The basis and scope repeat those of entity_plan, so a change to either there belongs here as
  // well.
  doc.set("interpretation",
          parse_document(R"({"basis":"declared","scope":"object manager entity table",)"
                         R"("proven":false,"domain":"retained-snapshot-bytes"})"));
  json::Array navigation;
  navigation.push_back(runtime_structured_field_to_json(known));
  doc.set("navigation", json::Value(std::move(navigation)));
  // The object is marked incomplete because its guid is unavailable, even though its health is
  // known.
  json::Value player = parse_document(R"({"address":"0x150000000","complete":false})");
  player.as_object().set("identity", structured_key_to_json(key));
  json::Array fields;
  fields.push_back(runtime_structured_field_to_json(known));
  fields.push_back(runtime_structured_field_to_json(unavailable));
  player.as_object().set("fields", json::Value(std::move(fields)));
  json::Value objects = json::Value::object();
  // The name matches the object declared in the plan. The plan's collections have no counterpart
  // here, as the collections member was left empty above.
  objects.as_object().set("player", std::move(player));
  doc.set("objects", std::move(objects));
  // Validation runs on snapshot, the full value, once all the parts have been set through doc.
  EXPECT_VALID(snapshot, "structured-snapshot");
}

}  // namespace
}  // namespace kelbrin::runtime
