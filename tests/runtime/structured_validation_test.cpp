// The structured snapshot check: tampered documents each fail with their
// code, the evidence checks on their own, and the indexed lookups against
// the plain definitions they replace.
#include <gtest/gtest.h>

#include <random>

#include "json/writer.h"
#include "runtime/structured/evidence_checks.h"
#include "runtime/structured/structured_errors.h"
#include "runtime/structured_test_support.h"

namespace kelbrin::runtime::structured {
namespace {

using namespace fixtures;

// Follows `path` from `v` and returns a reference into the same document, so writing through the
// result tampers in place. Which kind of step applies depends on the current value: an array takes
// the step as a decimal index, anything else looks it up by key. Each step has to exist in the
// document, and array steps have to be numeric and in range.
json::Value& at(json::Value& v, std::initializer_list<std::string_view> path) {
  json::Value* cur = &v;
  for (std::string_view step : path) {
    if (cur->is_array()) {
      cur = &cur->as_array()[std::stoul(std::string(step))];
    } else {
      cur = cur->find(step);
    }
    EXPECT_NE(cur, nullptr) << step;
  }
  return *cur;
}

// Folds success, error code and message into one string, so a single comparison pins all three and
// a mismatch prints readably.
std::string validation_outcome(const Result<void>& r) {
  return r ? std::string("ok") : r.error().code + ": " + r.error().message;
}

TEST(StructuredValidation, TamperedDocumentsFailWithTheirCode) {
  // The base document comes from a capture that already passed its check, so each refusal below is
  // due to the tampering alone.
  const json::Value captured =
      structured_snapshot_to_json(capture_checked(fixture_snapshot(), plan_of(fixture_plan_text())));
  // An assertion rather than an expectation: if the JSON form of the untouched capture were
  // refused, the failures below would prove nothing.
  ASSERT_TRUE(check_structured_snapshot_document(captured));
  using Tamper = void (*)(json::Value&);
  // The tamper functions capture nothing, which lets them convert to plain function pointers.
  struct Case {
    const char* name;
    Tamper tamper;
    std::string outcome;
  };
  // The full message is expected, not just the code, because several checks share a code and the
  // message tells which one refused. Some cases keep the meaning and change only the form: count
  // "03" still names the three entries, and 250.0 equals the stored health of 250, yet both are
  // refused. The moved list address, 0x10430, is a real node, but the second one; the head pointer
  // leads to 0x10410.
  const Case cases[] = {
      {"upper-case planSha256", [](json::Value& d) {
         std::string& s = at(d, {"planSha256"}).as_string();
         // The cast to unsigned char is needed because std::toupper is undefined for negative
         // values other than EOF, and plain char may be signed.
         for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
       }, "STRUCTURED_DECLARATION_MISMATCH: projection declaration hash/basis/scope differs"},
      {"inferred interpretation", [](json::Value& d) { at(d, {"interpretation", "basis"}) = json::Value("inferred"); },
       "STRUCTURED_DECLARATION_MISMATCH: projection declaration hash/basis/scope differs"},
      {"flipped enumerationComplete", [](json::Value& d) { at(d, {"collections", "entries", "enumerationComplete"}) = json::Value(false); },
       "STRUCTURED_MEMBERSHIP_INVALID: identity completeness exceeds membership/key uniqueness evidence"},
      {"complete list claims unknown member", [](json::Value& d) { at(d, {"collections", "mobs", "items", "0", "membership"}) = json::Value("unknown"); },
       "STRUCTURED_MEMBERSHIP_INVALID: collection membership/completeness exceeds retained count, position or presence evidence"},
      {"07 count", [](json::Value& d) { at(d, {"collections", "entries", "count"}) = json::Value("03"); },
       "STRUCTURED_COUNT_MISMATCH: collection count differs from retained count bytes"},
      {"shifted fragment", [](json::Value& d) { at(d, {"objects", "player", "fields", "0", "fragments", "0", "address"}) = json::Value("0x10001"); },
       "STRUCTURED_BYTES: fragment exceeds field or captured known coverage"},
      {"removed table item", [](json::Value& d) { auto& items = at(d, {"collections", "entries", "items"}).as_array(); items.erase(items.begin() + 1); },
       "STRUCTURED_MEMBERSHIP_INVALID: collection membership/completeness exceeds retained count, position or presence evidence"},
      {"removed list item", [](json::Value& d) { auto& items = at(d, {"collections", "mobs", "items"}).as_array(); items.erase(items.begin() + 1); },
       "STRUCTURED_MEMBERSHIP_INVALID: collection membership/completeness exceeds retained count, position or presence evidence"},
      {"removed object", [](json::Value& d) { at(d, {"objects"}).as_object().erase("player"); },
       "STRUCTURED_DECLARATION_MISMATCH: projection names differ from declared objects/collections"},
      {"object address dropped", [](json::Value& d) { at(d, {"objects", "player", "address"}) = json::Value(); },
       "STRUCTURED_ADDRESS_MISMATCH: object root differs from declaration and retained navigation"},
      {"object completeness", [](json::Value& d) { at(d, {"objects", "player", "complete"}) = json::Value(false); },
       "STRUCTURED_COMPLETENESS: object completeness differs from retained fields"},
      {"value written as a float", [](json::Value& d) { at(d, {"objects", "player", "fields", "1", "value"}) = json::Value(250.0); },
       "STRUCTURED_VALUE_MISMATCH: field value differs from retained bytes"},
      {"identity key", [](json::Value& d) { at(d, {"objects", "player", "identity", "key"}) = json::Value("u64:00"); },
       "STRUCTURED_IDENTITY_MISMATCH: identity does not agree with retained key field and zero policy"},
      {"repeated item index", [](json::Value& d) { at(d, {"collections", "units", "items", "1", "index"}) = json::Value(0u); },
       "STRUCTURED_COLLECTION_INDEX: duplicate/out-of-scope item index"},
      {"empty slot over an item", [](json::Value& d) { at(d, {"collections", "units", "emptySlots"}).as_array().push_back(json::Value(0u)); },
       "STRUCTURED_COLLECTION_INDEX: empty and decoded slots overlap or exceed bounds"},
      {"count observation dropped", [](json::Value& d) { at(d, {"collections", "entries", "countObservation"}) = json::Value(); },
       "STRUCTURED_COUNT_EVIDENCE_MISSING: entries"},
      {"repeated navigation path", [](json::Value& d) {
         // Repeats the first navigation entry unchanged, so the repetition itself is the only
         // thing wrong; the expected message names the path of that entry.
         json::Array& nav = at(d, {"navigation"}).as_array();
         nav.push_back(nav.front());
       }, "STRUCTURED_NAVIGATION_INVALID: /mobs/head"},
      {"list address moved", [](json::Value& d) { at(d, {"collections", "mobs", "address"}) = json::Value("0x10430"); },
       "STRUCTURED_MEMBERSHIP_INVALID: collection membership/completeness exceeds retained count, position or presence evidence"},
      {"absent item claimed present", [](json::Value& d) { at(d, {"collections", "entries", "items", "1", "membership"}) = json::Value("present"); },
       "STRUCTURED_MEMBERSHIP_INVALID: collection membership/completeness exceeds retained count, position or presence evidence"},
  };
  for (const Case& k : cases) {
    // A new copy for each case keeps one tampering from leaking into the next.
    json::Value document = captured;
    k.tamper(document);
    // An expectation lets the remaining cases run after a mismatch, and the case name says which
    // one differed.
    EXPECT_EQ(validation_outcome(check_structured_snapshot_document(document)), k.outcome)
        << k.name;
  }
}

TEST(StructuredValidation, ANullHeadWithAnOffsetIsAnEmptyListForTheCheckToo) {
  // The pointer at 0x2000 reads as zero and the declared offset is 16. Adding the offset before
  // testing for null would give 0x10, which looks like a node address; the null test has to come
  // first for the list to be empty.
  const auto plan = plan_of(plan_head() + R"("collections":{"c":{"address":{"kind":"pointer","address":"0x2000","offset":16},"item":{"type":"u8"},"storage":{"kind":"linked","nextOffset":0},"maxItems":8}}})");
  const StructuredSnapshot s = capture_checked(make_snapshot(0x2000, 0x2100, {{0x2000, std::string(0x40, '\0')}}), plan);
  EXPECT_EQ(s.collections.at("c").count, "0");
  // A document that lists an item at the offset is refused.
  json::Value document = structured_snapshot_to_json(s);
  // The item sits at 0x10, exactly where the null head plus the offset of 16 would point.
  json::Value item = json::make_object({{"index", json::Value(0u)}, {"slotAddress", json::Value("0x10")},
                                        {"address", json::Value("0x10")}, {"membership", json::Value("present")},
                                        {"identity", json::make_object({{"status", json::Value("not-declared")}, {"key", json::Value()}, {"fieldPath", json::Value()}})},
                                        {"fields", json::Value::array()}});
  at(document, {"collections", "c", "items"}).as_array().push_back(item);
  // The count is raised together with the item, so the two agree and the refusal does not come
  // from a count that contradicts the list.
  at(document, {"collections", "c", "count"}) = json::Value("1");
  EXPECT_EQ(check_structured_snapshot_document(document).error().code, code::membership_invalid);
}

// Fills in just the interval and its coverage, and does not check them, so a test can pass a
// reversed interval or coverage with holes.
StructuredSource source_of(std::uint64_t start, std::uint64_t end, std::vector<Coverage> coverage) {
  StructuredSource s;
  s.start = address_text(start);
  s.end = address_text(end);
  s.coverage = std::move(coverage);
  return s;
}

TEST(StructuredValidation, SourceAndFieldEvidence) {
  // The interval ends before it starts. The expected message is the one about scope, although the
  // single coverage entry matches the reversed bounds.
  EXPECT_EQ(validation_outcome(
                check_structured_source(source_of(0x2000, 0x1000, {{0x2000, 0x1000, true, {}}}))),
            "STRUCTURED_SOURCE_SCOPE: source interval/atomicity is invalid");
  // An entry whose read failed still accounts for its bytes, so the source is valid as long as the
  // entries meet without a hole.
  EXPECT_EQ(validation_outcome(check_structured_source(source_of(
                0x1000, 0x2000, {{0x1000, 0x1800, true, {}}, {0x1800, 0x2000, false, {}}}))),
            "ok");
  // Nothing accounts for 0x1800 to 0x1900. A hole between entries gets a different message from
  // coverage that stops early, as in the next check.
  EXPECT_EQ(
      validation_outcome(check_structured_source(
          source_of(0x1000, 0x2000, {{0x1000, 0x1800, true, {}}, {0x1900, 0x2000, true, {}}}))),
      "STRUCTURED_SOURCE_COVERAGE: source coverage must account for ordered complete interval");
  EXPECT_EQ(validation_outcome(
                check_structured_source(source_of(0x1000, 0x2000, {{0x1000, 0x1800, true, {}}}))),
            "STRUCTURED_SOURCE_COVERAGE: source coverage is incomplete as a descriptor");

  // Complete and failed entries alternate, so a field can be placed in either kind by its address.
  // Entry 1, [0x1008, 0x1010), is the failed one used by the gap cases.
  const std::vector<Coverage> coverage = {{0x1000, 0x1008, true, {}}, {0x1008, 0x1010, false, {}},
                                          {0x1010, 0x1018, true, {}}, {0x1018, 0x1020, false, {}},
                                          {0x1020, 0x2000, true, {}}};
  const CoverageIndex index(coverage);
  // The value 5 as a little-endian u32 is 05 00 00 00; one fragment holds all four bytes, and
  // there is no gap.
  StructuredField known{"/f", "u32", "0x1000", 4, "known", json::Value(5u), "05000000", {{"0x1000", "05000000"}}, {}};
  // All four bytes lie in failed entry 1, so one gap spans the whole field and names that entry by
  // index.
  StructuredField gap{"/f", "u32", "0x1008", 4, "unavailable", std::nullopt, std::nullopt, {}, {{"0x1008", "0x100c", "snapshot-gap", 1}}};
  // Without an address there is no interval to describe, so the gap carries no endpoints and no
  // coverage index, just the reason.
  StructuredField unknown{"/f", "u32", std::nullopt, 4, "unavailable", std::nullopt, std::nullopt, {}, {{std::nullopt, std::nullopt, "address-unavailable", std::nullopt}}};
  struct Case {
    const char* name;
    StructuredField field;
    std::string outcome;
  };
  // Takes the field by value, so the shared base fields stay unchanged; `change` is generic
  // because each lambda has its own type.
  auto with = [](StructuredField f, auto change) { change(f); return f; };
  // Each refused case departs from a field that passes. Overlap: "0500" covers 0x1000 and 0x1001,
  // and the second fragment starts at 0x1001. In the known field with a gap, three bytes and a
  // one-byte gap tile the width exactly, yet a known field may not have gaps. A gap ending at
  // 0x100b leaves the last byte of the field unaccounted for, since ends are exclusive.
  const Case cases[] = {
      {"known", known, "ok"},
      {"width", with(known, [](auto& f) { f.size = 8; }), "STRUCTURED_BYTES: field width differs from scalar type"},
      {"fragment before the field", with(known, [](auto& f) { f.fragments[0].address = "0xfff"; }), "STRUCTURED_BYTES: fragment exceeds field or captured known coverage"},
      {"overlapping fragments", with(known, [](auto& f) { f.fragments = {{"0x1000", "0500"}, {"0x1001", "000000"}}; }),
       "STRUCTURED_BYTES: fragments/gaps overlap or leave a field interval unaccounted"},
      {"known with a gap", with(known, [](auto& f) { f.fragments[0].dataHex = "050000"; f.gaps = {{"0x1003", "0x1004", "snapshot-gap", std::nullopt}}; }),
       "STRUCTURED_BYTES: known field bytes/fragments/gaps disagree"},
      {"value 5.0", with(known, [](auto& f) { f.value = json::Value(5.0); }), "STRUCTURED_VALUE_MISMATCH: field value differs from retained bytes"},
      {"gap in incomplete entry", gap, "ok"},
      {"gap naming a complete entry", with(gap, [](auto& f) { f.gaps[0].coverageIndex = 0; }), "STRUCTURED_GAP: gap contradicts source coverage"},
      {"gap index past the list", with(gap, [](auto& f) { f.gaps[0].coverageIndex = 7; }), "STRUCTURED_GAP: gap coverage index is missing"},
      {"gap short of the field", with(gap, [](auto& f) { f.gaps[0].end = "0x100b"; }), "STRUCTURED_BYTES: field retained fragments/gaps do not cover its requested interval"},
      {"unknown address", unknown, "ok"},
      {"unknown address, other reason", with(unknown, [](auto& f) { f.gaps[0].reason = "address-overflow"; }), "STRUCTURED_GAP: gap endpoint availability differs"},
      {"unavailable with a value", with(gap, [](auto& f) { f.dataHex = "00000000"; }), "STRUCTURED_BYTES: unavailable field cannot carry a decoded complete value"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(validation_outcome(check_field_evidence(k.field, index)), k.outcome) << k.name;
}

// The plain definition: walk the list from its first entry.
bool plain_covered(std::uint64_t start, std::uint64_t end, const std::vector<Coverage>& coverage) {
  // `cursor` is the first byte not yet shown to be covered. For [0x1006, 0x100a) over entries
  // [0x1000, 0x1008) complete and [0x1008, 0x1010) failed, the first moves it to 0x1008 and the
  // second makes the answer false. An empty range is covered.
  std::uint64_t cursor = start;
  std::size_t i = 0;
  while (cursor < end) {
    while (i < coverage.size() && coverage[i].end <= cursor) ++i;
    if (i == coverage.size()) return false;
    // Either a hole lies before the next entry, or the entry holding the cursor was not read
    // whole.
    if (coverage[i].start > cursor || !coverage[i].complete) return false;
    cursor = std::min(coverage[i].end, end);
    ++i;
  }
  return true;
}

TEST(StructuredValidation, IndexedLookupsAgreeWithThePlainDefinitions) {
  // The fixed seed makes every run draw the same sequence, so a failing round can be reproduced.
  std::mt19937_64 rng(27);
  auto below = [&](std::uint64_t n) { return rng() % n; };
  for (int round = 0; round < 200; ++round) {
    // Coverage tiling [0x1000, 0x1000 + span) with entries of random size and state.
    std::vector<Coverage> coverage;
    std::uint64_t cursor = 0x1000;
    const std::size_t entries = 1 + below(40);
    for (std::size_t e = 0; e < entries; ++e) {
      // Entries are 1 to 16 bytes long, and about two in three are complete.
      const std::uint64_t end = cursor + 1 + below(16);
      coverage.push_back({cursor, end, below(3) != 0, {}});
      cursor = end;
    }
    const CoverageIndex index(coverage);
    for (int probe = 0; probe < 50; ++probe) {
      // Starts range from four bytes before the first entry to three past the end of the last, so
      // probes also fall outside the coverage on both sides.
      const std::uint64_t start = 0x1000 - 4 + below(cursor - 0x1000 + 8);
      const std::uint64_t length = 1 + below(24);
      // The one fragment fills the field and there are no gaps or decoded value, so the coverage
      // under it is the only thing that can decide the result.
      StructuredField f{"/f", "bytes", address_text(start), length, "unavailable", std::nullopt, std::nullopt,
                        {{address_text(start), hex_encode(std::string(length, '\x01'))}}, {}};
      const bool plain = plain_covered(start, start + length, coverage);
      EXPECT_EQ(check_field_evidence(f, index).has_value(), plain) << start << "+" << length;
    }
    // Navigation with repeated paths, other widths and moved addresses.
    std::vector<StructuredField> navigation;
    // Up to eleven entries share five names, so repeated and missing paths both come up often.
    // Wrong types and absent addresses are mixed in at random.
    for (std::size_t n = below(12); n > 0; --n) {
      StructuredField nav{"/" + std::string(1, static_cast<char>('a' + below(5))), below(6) == 0 ? "u32" : "u64",
                          std::nullopt, 8, "unavailable", std::nullopt, std::nullopt, {}, {}};
      if (below(4) != 0) nav.address = address_text(0x100 + below(3));
      navigation.push_back(nav);
    }
    const NavigationIndex by_path(navigation);
    for (char name = 'a'; name <= 'e'; ++name) {
      const std::string path = "/" + std::string(1, name);
      // No expected address is a case of its own: it matches only an entry that has no address
      // either.
      const std::optional<std::uint64_t> expected =
          below(4) == 0 ? std::nullopt : std::optional<std::uint64_t>(0x100 + below(3));
      std::string plain = "missing";
      for (std::size_t i = 0; i < navigation.size(); ++i) {
        if (navigation[i].path != path) continue;
        bool repeated = false;
        // Scanning forward is enough, because `i` is the first entry with this path.
        for (std::size_t j = i + 1; j < navigation.size(); ++j) repeated |= navigation[j].path == path;
        const bool same_address =
            navigation[i].address ? expected && *converted(*navigation[i].address) == *expected : !expected;
        // A repeated path is invalid even if its first entry would have matched; otherwise the
        // type must be u64 and the addresses must agree.
        plain = repeated || navigation[i].type != "u64" || !same_address ? "invalid" : "found " + std::to_string(i);
        break;
      }
      auto found = find_navigation_field(by_path, path, expected);
      // Subtracting `navigation.data()` turns the returned pointer into a position, which relies
      // on the index pointing into this very vector. Errors other than a missing path count as
      // invalid.
      const std::string indexed = found ? "found " + std::to_string(*found - navigation.data())
                                  : found.error().code == code::navigation_missing ? "missing" : "invalid";
      EXPECT_EQ(indexed, plain) << path;
    }
    // Layout lookup by path: the first field of that path.
    std::vector<InlineField> layout;
    for (std::size_t n = 1 + below(10); n > 0; --n) {
      // Six names over at most ten fields give repeats, usually with different offsets.
      layout.push_back({"/" + std::string(1, static_cast<char>('a' + below(6))), "u8", below(100), 1});
    }
    const LayoutIndex layout_index(layout);
    for (char name = 'a'; name <= 'f'; ++name) {
      const std::string path = "/" + std::string(1, name);
      const InlineField* plain = nullptr;
      for (const InlineField& f : layout) {
        if (f.path == path) {
          plain = &f;
          break;
        }
      }
      // Compares pointers rather than contents, so returning a later field with the same path
      // fails even if it looks identical. Names not in the layout must give null.
      EXPECT_EQ(layout_index.find(path), plain) << path;
    }
  }
}

}  // namespace
}  // namespace kelbrin::runtime::structured
