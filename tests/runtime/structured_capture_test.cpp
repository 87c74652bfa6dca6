// Capture of structured snapshots from retained bytes: projection and its
// gaps, objects, the three storages, budgets and the document bounds. Every
// snapshot captured here also passes its own check.
#include <gtest/gtest.h>

#include "json/writer.h"
#include "runtime/structured/structured_errors.h"
#include "runtime/structured_test_support.h"

namespace kelbrin::runtime::structured {
namespace {

using namespace fixtures;

// Returns a pointer into the caller's vector, valid only while that vector lives and is not
// resized, or null when no field has the path. The tests dereference the result directly, so pass
// only paths the capture is known to produce.
const StructuredField* field_at(const std::vector<StructuredField>& fields, const std::string& path) {
  for (const StructuredField& f : fields) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

// Comparing serialized text keeps the JSON type visible: the string "1" and the number 1 give
// different text, which the integer tests depend on.
std::string compact(const json::Value& v) { return json::to_compact_string(v); }

TEST(StructuredCapture, FixtureCapturesAStructAKeyedTableAPointerArrayAndATaggedList) {
  const ValidatedStructuredPlan plan = plan_of(fixture_plan_text());
  const StructuredSnapshot s = capture_checked(fixture_snapshot(), plan);
  EXPECT_FALSE(s.truncated);
  EXPECT_TRUE(s.issues.empty()) << s.issues.front().code;

  const StructuredObject& player = s.objects.at("player");
  EXPECT_EQ(player.address, "0x10000");
  EXPECT_TRUE(player.complete);
  // The key is the type followed by the identity's bytes in memory order, while the field value
  // below is decimal. Bytes 88 77 66 55 44 33 22 11 are the little-endian form of
  // 0x1122334455667788, which is 1234605616436508552.
  EXPECT_EQ(player.identity.key, "u64:8877665544332211");
  ASSERT_EQ(player.fields.size(), 3u);
  EXPECT_EQ(player.fields[0].path, "/guid");  // the identity field first
  EXPECT_EQ(compact(*field_at(player.fields, "/guid")->value), R"("1234605616436508552")");
  EXPECT_EQ(compact(*field_at(player.fields, "/name")->value), R"("Arthas")");

  const StructuredCollection& entries = s.collections.at("entries");
  EXPECT_EQ(entries.countStatus, "captured");
  // The count is kept as decimal text next to its status. Since it was read from memory, the field
  // that supplied it is kept as countObservation and does not appear in the navigation list
  // checked below.
  EXPECT_EQ(entries.count, "3");
  ASSERT_TRUE(entries.countObservation);
  EXPECT_EQ(entries.countObservation->path, "/entries/count");
  ASSERT_EQ(entries.items.size(), 3u);
  // An item whose presence test fails keeps its place in items, so the size still equals the count
  // and the later positions do not shift.
  EXPECT_EQ(entries.items[1].membership, "absent");
  EXPECT_EQ(entries.items[2].slotAddress, "0x10150");
  EXPECT_EQ(entries.items[0].fields[0].path, "/alive");  // presence, then identity, then the rest
  EXPECT_EQ(entries.items[0].fields[1].path, "/guid");
  EXPECT_TRUE(entries.enumerationComplete);
  EXPECT_TRUE(entries.identityComplete);

  const StructuredCollection& units = s.collections.at("units");
  EXPECT_EQ(units.emptySlots, std::vector<std::uint64_t>{1});
  ASSERT_EQ(units.items.size(), 3u);
  // An empty pointer slot yields no item, so position and index drift apart: slot 1 is null, and
  // position 1 therefore holds slot 2. The index names the slot in memory.
  EXPECT_EQ(units.items[1].index, 2u);
  EXPECT_EQ(units.items[1].address, "0x10320");
  EXPECT_EQ(units.items[1].identity.key, "u32:08000000");
  EXPECT_TRUE(units.enumerationComplete);

  const StructuredCollection& mobs = s.collections.at("mobs");
  // A linked list has no count field here. Its count is the number of nodes walked, and
  // "terminated" says the walk reached the list's own end.
  EXPECT_EQ(mobs.countStatus, "terminated");
  EXPECT_EQ(mobs.count, "3");
  EXPECT_EQ(mobs.address, "0x10410");
  ASSERT_EQ(mobs.items.size(), 3u);
  // The slot address is the node's, and the item address is where its payload starts, 8 bytes
  // further on in this fixture.
  EXPECT_EQ(mobs.items[1].slotAddress, "0x10430");
  EXPECT_EQ(mobs.items[1].address, "0x10438");
  EXPECT_TRUE(mobs.identityComplete);

  std::vector<std::string> navigation;
  for (const StructuredField& f : s.navigation) navigation.push_back(f.path);
  // Navigation holds the pointer reads that led to data, ordered by path. The list gives a head
  // and a link for each of its three nodes, and the pointer array gives a read for each of its
  // four slots, the null one included.
  EXPECT_EQ(navigation, (std::vector<std::string>{"/mobs/head", "/mobs/links/0", "/mobs/links/1",
                                                  "/mobs/links/2", "/units/slots/0",
                                                  "/units/slots/1", "/units/slots/2",
                                                  "/units/slots/3"}));

  // The document form reads back to the same record.
  auto back = structured_snapshot_from_json(structured_snapshot_to_json(s));
  // This must be an assertion that stops the test, because the next line dereferences the result.
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, s);
}

TEST(StructuredCapture, ProjectionExplainsEveryMissingByte) {
  // [0x1000, 0x1100): retained 0x1000..0x1004 and 0x1004..0x1008 (touching
  // reads), a failed read up to 0x1010, retained 0x1010..0x1013, then failed.
  Snapshot snapshot = make_snapshot(0x1000, 0x1100, {{0x1000, le(0x11223344, 4)},
                                                     {0x1004, le(0x55667788, 4)},
                                                     {0x1010, std::string("\x01\x02\x03", 3)}});
  const ValidatedStructuredPlan plan = plan_of(plan_head() + R"("objects":{"o":{"address":{"kind":"absolute","address":"0x1000"},"layout":{"type":"u8"}}}})");
  ProjectionContext c;
  // The context is built by hand so that single reads and coverage entries can be changed further
  // down. Reads hold decoded bytes, not hex.
  for (const ReadResult& r : snapshot.reads) {
    c.reads.push_back({r.address, *hex_decode(r.dataHex)});
  }
  c.start = 0x1000;
  c.end = 0x1100;
  c.coverage = snapshot.coverage;
  c.limits = plan.plan.limits;
  // Indexing comes after the reads and coverage are filled in, and is repeated below once a
  // coverage entry has been removed.
  index_context(c);
  struct Case {
    std::uint64_t address;
    std::uint64_t size;
    std::string type;
    std::string gaps;  // reason:start-end,...
    std::string status;
  };
  // Ranges are half-open and only the missing part is reported. Four bytes at 0x1006 end at
  // 0x100a, of which 0x1006 to 0x1008 is held, so the gap is 0x1008-0x100a. A range crossing the
  // snapshot's end at 0x1100 splits into two gaps with different reasons. Eight bytes at
  // 0xfffffffffffffffc would wrap past zero, so the gap's end is given as the highest address
  // instead.
  const Case cases[] = {
      {0x1002, 4, "u32", "", "known"},                                   // across two reads
      {0x1010, 4, "u32", "snapshot-gap:0x1013-0x1014", "unavailable"},
      {0x1006, 4, "u32", "snapshot-gap:0x1008-0x100a", "unavailable"},
      {0xffe, 4, "u32", "outside-snapshot:0xffe-0x1000", "unavailable"},
      {0x10fe, 4, "u32", "snapshot-gap:0x10fe-0x1100,outside-snapshot:0x1100-0x1102", "unavailable"},
      {0xfffffffffffffffc, 8, "u64", "address-overflow:0xfffffffffffffffc-0xffffffffffffffff",
       "unavailable"},
  };
  for (const Case& k : cases) {
    auto f = project_field(c, "/f", k.type, k.address, k.size);
    // Missing bytes are no error: the projection still returns a field, and its status and gaps
    // carry the finding.
    ASSERT_TRUE(f);
    std::string gaps;
    for (const StructuredGap& g : f->gaps) {
      if (!gaps.empty()) gaps += ",";
      gaps += g.reason + ":" + g.start.value_or("-") + "-" + g.end.value_or("-");
    }
    EXPECT_EQ(gaps, k.gaps) << k.address;
    EXPECT_EQ(f->status, k.status) << k.address;
  }
  auto known = project_field(c, "/f", "u32", 0x1002, 4);
  // One fragment comes from each read that contributed. Memory from 0x1000 is 44 33 22 11 88 77 66
  // 55, so the four bytes at 0x1002 are 22 11 from the first read and 88 77 from the second.
  EXPECT_EQ(known->fragments.size(), 2u);
  EXPECT_EQ(known->dataHex, "22118877");
  auto snapshot_gap = project_field(c, "/f", "u32", 0x1006, 4);
  // The coverage entries are two complete ones, the failed stretch 0x1008-0x1010 at index 2, the
  // read at 0x1010, and the failed tail at index 4.
  EXPECT_EQ(snapshot_gap->gaps[0].coverageIndex, 2u);
  // Without an address there is no range to describe, so a single gap stands for the whole field
  // and has no start.
  auto unknown = project_field(c, "/f", "u32", std::nullopt, 4);
  ASSERT_EQ(unknown->gaps.size(), 1u);
  EXPECT_FALSE(unknown->gaps[0].start);
  // Bytes in a complete entry that no read holds.
  c.coverage[4].complete = true;
  auto not_held = project_field(c, "/f", "u32", 0x1013, 4);
  EXPECT_EQ(not_held->gaps[0].reason, "retained-bytes-unavailable");
  EXPECT_EQ(not_held->gaps[0].coverageIndex, 4u);
  // An end the snapshot never reached leaves the rest of the range uncovered.
  c.coverage.pop_back();
  index_context(c);
  auto uncovered = project_field(c, "/f", "u32", 0x1013, 4);
  EXPECT_EQ(uncovered->gaps[0].reason, "uncovered");
}

TEST(StructuredCapture, FloatsAndWideIntegersKeepTheirExactForms) {
  // The explicit length of 8 is needed because the literal contains zero bytes, which would
  // otherwise end the string. The words are 0x7fc00000, a NaN, and 0x3f800000, which is 1.0.
  Snapshot snapshot = make_snapshot(0x1000, 0x1100, {{0x1000, std::string("\x00\x00\xc0\x7f\x00\x00\x80\x3f", 8) + le(1, 8)}});
  const ValidatedStructuredPlan plan = plan_of(plan_head() + R"("objects":{"o":{"address":{"kind":"absolute","address":"0x1000"},
    "layout":{"kind":"struct","fields":{"nan":{"offset":0,"layout":{"type":"f32"}},"one":{"offset":4,"layout":{"type":"f32"}},
    "big":{"offset":8,"layout":{"type":"u64"}},"small":{"offset":8,"layout":{"type":"u32"}}}}}}})");
  const StructuredSnapshot s = capture_checked(snapshot, plan);
  const auto& fields = s.objects.at("o").fields;
  // JSON has no number for NaN, so the raw bytes are written out in memory order and the exact bit
  // pattern survives.
  EXPECT_EQ(compact(*field_at(fields, "/nan")->value), R"({"dataHex":"0000c07f","encoding":"ieee-bits"})");
  EXPECT_EQ(compact(*field_at(fields, "/one")->value), "1.0");
  // Both fields start at offset 8 and hold 1, so the declared width alone decides the form. A u64
  // becomes a string, because readers that use doubles lose exactness above 2^53, while a u32
  // stays a number.
  EXPECT_EQ(compact(*field_at(fields, "/big")->value), R"("1")");
  EXPECT_EQ(compact(*field_at(fields, "/small")->value), "1");
}

TEST(StructuredCapture, BuildBindingAndRetainedByteLimit) {
  const Snapshot snapshot = fixture_snapshot();
  // Upper-case binding against a lower-case process hash captures.
  EXPECT_TRUE(capture_structured_snapshot(snapshot, plan_of(fixture_plan_text())));
  Snapshot unknown_exe = make_snapshot(fixture_start, fixture_end, fixture_runs(), "");
  // A build mismatch is an error and yields no snapshot at all, unlike missing bytes or spent
  // budgets, which yield an incomplete one.
  EXPECT_EQ(capture_structured_snapshot(unknown_exe, plan_of(fixture_plan_text())).error().code,
            code::build_mismatch);
  // The limit is inclusive and counts the bytes actually read: a maxBytes equal to this sum
  // captures, and one less fails the whole capture.
  std::uint64_t retained = 0;
  for (const ReadResult& r : snapshot.reads) retained += r.bytesRead;
  auto with_max_bytes = [&](std::uint64_t max_bytes) {
    return capture_structured_snapshot(
        snapshot, plan_of(fixture_plan_text(R"({"maxItems":4096,"maxFields":100000,"maxBytes":)" +
                                            std::to_string(max_bytes) + R"(,"maxChanges":10})")));
  };
  EXPECT_TRUE(with_max_bytes(retained));
  auto over = with_max_bytes(retained - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, message::retained_exceeds);
}

TEST(StructuredCapture, ObjectsBehindPointers) {
  // The fragment begins with the comma that follows the address and ends with the brace that
  // closes the object, so it can be appended to any of the three addresses below.
  const std::string object = R"(,"layout":{"kind":"struct","fields":{"a":{"offset":0,"layout":{"type":"u32"}},"b":{"offset":4,"layout":{"type":"u32"}}}}})";
  const ValidatedStructuredPlan plan = plan_of(plan_head() + R"("objects":{
    "b":{"address":{"kind":"pointer","address":"0x1000","offset":4})" + object + R"(,
    "A":{"address":{"kind":"pointer","address":"0x1008"})" + object + R"(,
    "c":{"address":{"kind":"pointer","address":"0x1080"})" + object + R"(}})");
  // b's pointer leads to 0x1010 + 4; A's pointer is null; c's is not retained.
  Snapshot snapshot = make_snapshot(0x1000, 0x1100, {{0x1000, le(0x1010, 8) + le(0, 8) + le(5, 4) + le(6, 4) + le(7, 4)}});
  const StructuredSnapshot s = capture_checked(snapshot, plan);
  // The offset is added after the pointer is followed: 0x1000 holds 0x1010, plus 4 gives 0x1014.
  // Field a there reads 6, whereas ignoring the offset would give 5.
  EXPECT_EQ(s.objects.at("b").address, "0x1014");
  EXPECT_EQ(compact(*s.objects.at("b").fields[0].value), "6");
  EXPECT_FALSE(s.objects.at("A").address);
  EXPECT_FALSE(s.objects.at("A").complete);
  // An object without an address still lists its declared fields, each unavailable for that
  // reason, so a reader sees what was asked for.
  EXPECT_EQ(s.objects.at("A").fields[0].gaps[0].reason, "address-unavailable");
  ASSERT_EQ(s.navigation.size(), 3u);
  // Upper-case A sorts before lower-case b in byte order, although the plan declares b first.
  EXPECT_EQ(s.navigation[0].path, "/A/address");  // byte order of names
  std::vector<std::string> codes;
  for (const StructuredIssue& i : s.issues) codes.push_back(i.code + " " + i.path);
  // A pointer that was read as null and a pointer that could not be read are separate findings.
  // The object b resolved and so raises none.
  EXPECT_EQ(codes, (std::vector<std::string>{"STRUCTURED_NULL_POINTER /A/address",
                                             "STRUCTURED_ADDRESS_UNAVAILABLE /c/address"}));
}

TEST(StructuredCapture, FieldByteAndItemBudgetsTruncate) {
  const std::string three_fields = R"("objects":{"o":{"address":{"kind":"absolute","address":"0x1000"},
    "layout":{"kind":"struct","fields":{"a":{"offset":0,"layout":{"type":"u64"}},"b":{"offset":8,"layout":{"type":"u64"}},"c":{"offset":16,"layout":{"type":"u64"}}}}}}})";
  Snapshot snapshot = make_snapshot(0x1000, 0x1100, {{0x1000, std::string(0x40, '\x01')}});
  {
    const StructuredSnapshot s = capture_checked(snapshot, plan_of(plan_head(R"({"maxItems":1,"maxFields":1,"maxBytes":100,"maxChanges":1})") + three_fields));
    EXPECT_TRUE(s.truncated);
    // Past the field limit, fields are left out rather than listed as unavailable. One issue names
    // the first one dropped, b, and c gets no issue of its own.
    EXPECT_EQ(s.objects.at("o").fields.size(), 1u);
    EXPECT_FALSE(s.objects.at("o").complete);
    ASSERT_EQ(s.issues.size(), 1u);
    EXPECT_EQ(s.issues[0].message, message::fields_not_decoded);
    EXPECT_EQ(s.issues[0].path, "/b");
  }
  {
    const StructuredSnapshot s = capture_checked(snapshot, plan_of(plan_head(R"({"maxItems":1,"maxFields":10,"maxBytes":100,"maxChanges":1})") + three_fields));
    EXPECT_FALSE(s.truncated);
  }
  {
    // maxBytes 0x40 retained; two 8-byte fields fit 16 but not 17 bytes.
    const StructuredSnapshot s = capture_checked(snapshot, plan_of(plan_head(R"({"maxItems":1,"maxFields":10,"maxBytes":70,"maxChanges":1})") + three_fields));
    EXPECT_FALSE(s.truncated);
    // Ten retained bytes just meet maxBytes 10, so the capture goes ahead. Projection then spends
    // the same limit: a takes 8, and b would bring the total to 16. Unlike a field past maxFields,
    // b stays in the record with a gap.
    const StructuredSnapshot tight = capture_checked(
        make_snapshot(0x1000, 0x1100, {{0x1000, std::string(10, '\x01')}}),
        plan_of(plan_head(R"({"maxItems":1,"maxFields":10,"maxBytes":10,"maxChanges":1})") + three_fields));
    EXPECT_TRUE(tight.truncated);
    EXPECT_EQ(tight.objects.at("o").fields[1].gaps[0].reason, "projection-budget");
    EXPECT_EQ(tight.issues[0].message, message::projection_budget);
  }
  {
    // A global item budget of 3 over two collections of two items.
    const std::string collection = R"({"address":{"kind":"absolute","address":"0x1000"},"item":{"type":"u8"},
        "storage":{"kind":"inline","stride":1},"count":{"kind":"fixed","value":2},"maxItems":2})";
    // Collections draw on the shared item budget in name order: x takes two of the three, which
    // leaves one for y. Each is within its own maxItems, so only the global limit can truncate
    // here.
    const StructuredSnapshot s = capture_checked(snapshot, plan_of(plan_head(R"({"maxItems":3,"maxFields":10,"maxBytes":100,"maxChanges":1})") +
                                                       R"("collections":{"x":)" + collection + R"(,"y":)" + collection + "}}"));
    EXPECT_TRUE(s.truncated);
    EXPECT_FALSE(s.collections.at("x").truncated);
    EXPECT_TRUE(s.collections.at("y").truncated);
    EXPECT_EQ(s.collections.at("y").items.size(), 1u);
    EXPECT_EQ(s.issues.back().path, "collection");
  }
}

// The collection cases share one memory: [0x2000, 0x2100) retained whole.
struct CollectionCase {
  std::string name;
  std::string memory_hex;  // from 0x2000
  // The members of the collection object without its outer braces, which the loop adds.
  std::string declaration;
  std::string count_status;
  // Empty when no total could be established, even if some items were captured.
  std::optional<std::string> count;
  // Items captured, which may differ from the count: a count of 3 with maxItems 2 gives two items.
  std::size_t items;
  bool enumeration_complete;
  // Code of the collection's first issue, or an empty string when none is expected.
  std::string first_issue;
};

TEST(StructuredCapture, CollectionShapes) {
  auto hex = [](std::initializer_list<std::string> parts) {
    std::string bytes;
    for (const std::string& p : parts) bytes += p;
    return hex_encode(bytes);
  };
  const std::string u8_item = R"("item":{"type":"u8"})";
  // In the stop-bit case the node at 0x2008 links to 0x2011. Bit 0 is tested first and ends the
  // list at two items; clearing it first would lead to 0x2010 and a third item. The cycle goes
  // 0x2010, 0x2020 and back, so two nodes are kept but no count is given. With an unreadable
  // count, the slots with retained bytes are taken up to maxItems, hence four items. Rejected or
  // invalid pointers keep their item and only make the enumeration incomplete.
  const CollectionCase cases[] = {
      {"fixed zero", hex({le(0, 8)}),
       R"("address":{"kind":"absolute","address":"0x2000"},)" + u8_item + R"(,"storage":{"kind":"inline","stride":1},"count":{"kind":"fixed","value":0},"maxItems":2)",
       "declared-fixed", "0", 0, true, ""},
      {"count above maxItems", hex({le(3, 4), le(0x010101, 4)}),
       R"("address":{"kind":"absolute","address":"0x2004"},)" + u8_item + R"(,"storage":{"kind":"inline","stride":1},"count":{"kind":"field","address":{"kind":"absolute","address":"0x2000"},"type":"u32"},"maxItems":2)",
       "captured", "3", 2, false, "STRUCTURED_COUNT_LIMIT"},
      {"count unreadable", hex({le(1, 8)}),
       R"("address":{"kind":"absolute","address":"0x2000"},)" + u8_item + R"(,"storage":{"kind":"inline","stride":1},"count":{"kind":"field","address":{"kind":"absolute","address":"0x20fe"},"type":"u32"},"maxItems":4)",
       "unavailable", std::nullopt, 4, false, "STRUCTURED_COUNT_UNAVAILABLE"},
      {"null slot rejected", hex({le(0, 8), le(0x2018, 8), le(0, 8), le(9, 8)}),
       R"("address":{"kind":"absolute","address":"0x2000"},)" + u8_item + R"(,"storage":{"kind":"pointers","stride":8,"pointerOffset":0,"nulls":"reject"},"count":{"kind":"fixed","value":3},"maxItems":3)",
       "declared-fixed", "3", 3, false, "STRUCTURED_NULL_SLOT"},
      {"noncanonical slot", hex({le(0x800000000000, 8)}),
       R"("address":{"kind":"absolute","address":"0x2000"},)" + u8_item + R"(,"storage":{"kind":"pointers","stride":8,"pointerOffset":0,"nulls":"empty"},"count":{"kind":"fixed","value":1},"maxItems":1)",
       "declared-fixed", "1", 1, false, "STRUCTURED_POINTER_INVALID"},
      {"list cycle", hex({le(0x2010, 8), le(0, 8), le(0x2020, 8), le(0, 8), le(0x2010, 8)}),
       R"("address":{"kind":"absolute","address":"0x2010"},)" + u8_item + R"(,"storage":{"kind":"linked","nextOffset":0},"maxItems":8)",
       "unavailable", std::nullopt, 2, false, "STRUCTURED_LINK_CYCLE"},
      {"list longer than maxItems", hex({le(0x2008, 8), le(0x2010, 8), le(0x2018, 8), le(0, 8)}),
       R"("address":{"kind":"absolute","address":"0x2000"},)" + u8_item + R"(,"storage":{"kind":"linked","nextOffset":0},"maxItems":2)",
       "unavailable", std::nullopt, 2, false, "STRUCTURED_COUNT_LIMIT"},
      {"stop bit before clearing", hex({le(0x2008, 8), le(0x2011, 8), le(0, 8)}),
       R"("address":{"kind":"absolute","address":"0x2000"},)" + u8_item + R"(,"storage":{"kind":"linked","nextOffset":0,"stopMask":1,"clearMask":1},"maxItems":8)",
       "terminated", "2", 2, true, ""},
      {"next link unreadable", hex({le(0x20fc, 8)}),
       R"("address":{"kind":"absolute","address":"0x2000"},)" + u8_item + R"(,"storage":{"kind":"linked","nextOffset":0},"maxItems":8)",
       "unavailable", std::nullopt, 2, false, "STRUCTURED_LINK_UNAVAILABLE"},
      // A null head with a non-zero offset ends the list; no item appears at the offset.
      {"null head with offset", hex({le(0, 8)}),
       R"("address":{"kind":"pointer","address":"0x2000","offset":16},)" + u8_item + R"(,"storage":{"kind":"linked","nextOffset":0},"maxItems":8)",
       "terminated", "0", 0, true, ""},
  };
  for (const CollectionCase& k : cases) {
    SCOPED_TRACE(k.name);
    std::string memory = *hex_decode(k.memory_hex);
    // The unreadable cases depend on this cut: the count at 0x20fe and the node at 0x20fc both
    // fall in the unretained tail. The zero padding below it is ordinary readable memory.
    memory.resize(0xf0, '\0');  // leaves 0x20f0.. unretained
    const Snapshot snapshot = make_snapshot(0x2000, 0x2100, {{0x2000, memory}});
    const StructuredSnapshot s =
        capture_checked(snapshot, plan_of(plan_head() + R"("collections":{"c":{)" + k.declaration + "}}}"));
    const StructuredCollection& c = s.collections.at("c");
    EXPECT_EQ(c.countStatus, k.count_status);
    EXPECT_EQ(c.count, k.count);
    EXPECT_EQ(c.items.size(), k.items);
    EXPECT_EQ(c.enumerationComplete, k.enumeration_complete);
    EXPECT_EQ(c.issues.empty() ? std::string() : c.issues.front().code, k.first_issue);
  }
}

TEST(StructuredCapture, PresenceTests) {
  struct Case {
    std::string op;
    std::string value;
    std::uint8_t byte;
    std::string membership;
  };
  // Operands may be hex or decimal. A mask-set test needs all mask bits: 0x07 & 0x3 is 0x3 and
  // passes, but 0x05 & 0x3 is 0x1 and fails.
  const Case cases[] = {{"eq", "0x10", 0x10, "present"},      {"eq", "16", 0x11, "absent"},
                        {"mask-set", "0x3", 0x07, "present"}, {"mask-set", "0x3", 0x05, "absent"},
                        {"nonzero", "0x99", 0x00, "absent"}};
  for (const Case& k : cases) {
    // The decoded value is 0 in each case while the hex bytes vary, so the expected results hold
    // only if presence is decided from the bytes.
    StructuredField f{"/p", "u8", "0x1", 1, "known", json::Value(0u), hex_encode(std::string(1, char(k.byte))), {}, {}};
    auto m = evaluate_presence({f}, StructuredPresence{"/p", k.op, k.value}, true);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, k.membership) << k.op << " " << k.value;
  }
  StructuredField minus_one{"/p", "i16", "0x1", 2, "known", json::Value(-1), "ffff", {}, {}};
  // Equality compares the unsigned bit pattern at the field's width, so an i16 of -1, stored as
  // ffff, equals 65535.
  EXPECT_EQ(*evaluate_presence({minus_one}, StructuredPresence{"/p", "eq", "65535"}, true), "present");
  EXPECT_EQ(*evaluate_presence({minus_one}, std::nullopt, false), "unknown");
}

TEST(StructuredCapture, UncountedSlotsAreTheRetainedOnes) {
  // Slots of 4 bytes from 0x3000; retained bytes touch slots 1, 2 and 5 only.
  Snapshot snapshot = make_snapshot(0x3000, 0x3100, {{0x3006, std::string(4, '\x01')}, {0x3017, std::string(1, '\x01')}});
  ProjectionContext c;
  for (const ReadResult& r : snapshot.reads) c.reads.push_back({r.address, *hex_decode(r.dataHex)});
  c.item_limit = 100;
  index_context(c);
  // Touching one byte of a slot is enough. The bytes 0x3006 to 0x300a straddle slots 1 and 2, and
  // the byte at 0x3017 lies in slot 5, which spans 0x3014 to 0x3018.
  EXPECT_EQ(retained_slot_indices(c, 0x3000, 4, 0, 4, 10), (std::vector<std::uint64_t>{1, 2, 5}));
  // The last argument is an exclusive bound on the slot index, not a number of results: with 2,
  // only slots 0 and 1 are considered, and slot 0 holds nothing.
  EXPECT_EQ(retained_slot_indices(c, 0x3000, 4, 0, 4, 2), (std::vector<std::uint64_t>{1}));
  c.item_limit = 1;  // stops one past the item budget
  // The one extra index makes the result longer than the budget when more slots remain.
  EXPECT_EQ(retained_slot_indices(c, 0x3000, 4, 0, 4, 10), (std::vector<std::uint64_t>{1, 2}));
}

// The document bounds, lowered for the test, hold at N and fail at N + 1.
TEST(StructuredCapture, DocumentBoundsFailWithBudgetAtNPlusOne) {
  // A list of four nodes, each linking to the next 8 bytes on: four link fields.
  std::string nodes;
  // The nodes link 0x4000 to 0x4008, 0x4010 and 0x4018, and the last one holds null. That final
  // null link is read too, which makes four navigation fields for four nodes.
  for (std::uint64_t i = 1; i <= 4; ++i) nodes += le(i == 4 ? 0 : 0x4000 + 8 * i, 8);
  const Snapshot list_memory = make_snapshot(0x4000, 0x4100, {{0x4000, nodes}});
  const auto list_plan = plan_of(plan_head() + R"("collections":{"c":{"address":{"kind":"absolute","address":"0x4000"},"item":{"type":"u8"},"storage":{"kind":"linked","nextOffset":0},"maxItems":8}}})");
  // One field over twelve one-byte reads with failed bytes between them:
  // twelve fragments and eleven gaps.
  std::vector<ByteRun> comb;
  for (std::uint64_t i = 0; i < 12; ++i) comb.push_back({0x5000 + 2 * i, std::string(1, '\x01')});
  const Snapshot comb_memory = make_snapshot(0x5000, 0x5100, comb);
  // The reads sit at even offsets 0 to 22, so 23 bytes end exactly after the last one. One byte
  // more would add a twelfth gap.
  const auto comb_plan = plan_of(plan_head() + R"("objects":{"o":{"address":{"kind":"absolute","address":"0x5000"},"layout":{"type":"bytes","size":23}}}})");

  struct Case {
    const char* name;
    // The cases refer to the snapshots and plans above instead of copying them, so those must stay
    // named locals that outlive the table.
    const Snapshot& snapshot;
    const ValidatedStructuredPlan& plan;
    CaptureBounds at_bound;
    CaptureBounds past_bound;
    std::string_view message;
  };
  // Bounds are positional: navigation, coverage, fragments, gaps. Each row tightens one and leaves
  // the rest at 100, so the message can come only from the bound under test. The comb has 24
  // coverage entries: twelve reads, eleven failed bytes between them, and the failed tail from
  // 0x5017.
  const Case cases[] = {
      {"navigation", list_memory, list_plan, {4, 100, 100, 100}, {3, 100, 100, 100}, message::navigation_bound},
      {"coverage", comb_memory, comb_plan, {100, 24, 100, 100}, {100, 23, 100, 100}, message::coverage_bound},
      {"fragments", comb_memory, comb_plan, {100, 100, 12, 100}, {100, 100, 11, 100}, message::fragment_bound},
      {"gaps", comb_memory, comb_plan, {100, 100, 100, 11}, {100, 100, 100, 10}, message::gap_bound},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    capture_checked(k.snapshot, k.plan, k.at_bound);
    // Going past a document bound fails the capture as a whole; it does not return a truncated
    // snapshot as the plan's field and item budgets do.
    auto past = capture_structured_snapshot(k.snapshot, k.plan, k.past_bound);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().code, code::budget);
    EXPECT_EQ(past.error().message, k.message);
  }
}

TEST(StructuredCapture, IdentityKeysAndCollectionKeyFindings) {
  const StructuredIdentity reject{"/id", BasisKind::declared, "stable-object", "reject"};
  StructuredField zero{"/id", "u32", "0x1", 4, "known", json::Value(0u), "00000000", {}, {}};
  // Zero is refused as a key only when the identity says so. With "allow", the same bytes give an
  // ordinary key below.
  EXPECT_EQ(extract_identity_key({zero}, reject).status, "invalid-zero");
  StructuredIdentity allow = reject;
  allow.zero = "allow";
  EXPECT_EQ(extract_identity_key({zero}, allow).key, "u32:00000000");
  // The status outranks the bytes: the field still carries 00000000, but no key is taken from it
  // once it is marked unavailable.
  zero.status = "unavailable";
  EXPECT_EQ(extract_identity_key({zero}, allow).status, "unavailable");
  EXPECT_EQ(extract_identity_key({zero}, std::nullopt).status, "not-declared");

  // Two present items with one key, and one zero key.
  const Snapshot snapshot = make_snapshot(0x6000, 0x6100, {{0x6000, le(5, 4) + le(5, 4) + le(0, 4)}});
  // Ids are 5, 5 and 0 at a stride of 4. The pair of equal keys gives a single duplicate issue,
  // listed before the one for the rejected zero, and either finding means the items cannot all be
  // told apart by key.
  const StructuredSnapshot s = capture_checked(snapshot, plan_of(plan_head() + R"("collections":{"c":{"address":{"kind":"absolute","address":"0x6000"},
      "item":{"kind":"struct","fields":{"id":{"offset":0,"layout":{"type":"u32"}}}},"storage":{"kind":"inline","stride":4},
      "count":{"kind":"fixed","value":3},"maxItems":3,"identity":{"path":"/id","basis":"declared","semantics":"stable-object","zero":"reject"}}}})"));
  const StructuredCollection& c = s.collections.at("c");
  EXPECT_FALSE(c.identityComplete);
  ASSERT_EQ(c.issues.size(), 2u);
  EXPECT_EQ(c.issues[0].code, code::identity_duplicate);
  EXPECT_EQ(c.issues[1].code, code::identity_zero);
}

}  // namespace
}  // namespace kelbrin::runtime::structured
