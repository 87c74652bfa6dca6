// Running profiles over a memory fixture through the "query" runtime
// operation: roots, pointer chains, table lookups with a shared root, lists,
// bounded collections, derived fields, guards, the consistency re-reads and
// the run's failures.
#include <gtest/gtest.h>

#include <functional>

#include "eval_test_support.h"
#include "json/writer.h"
#include "runtime/evaluation/profile_field_run.h"
#include "runtime/memory/runtime_operations.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/profile/profile_loader.h"

namespace kelbrin::runtime::eval_test {
namespace {

/// Bytes of `size` zeros with `patch` laid at `offset`.
std::string block(std::size_t size, std::initializer_list<std::pair<std::size_t, std::string>> patches) {
  std::string out(size, '\0');
  for (const auto& [offset, bytes] : patches) out.replace(offset, bytes.size(), bytes);
  return out;
}

/// The client: hp, a heap object with a pointer chain, a keyed table of
/// three objects, and a two-node list.
FixtureBuilder client() {
  FixtureBuilder f = base_fixture();
  f.segment(0x400000, block(0x100, {{0x10, le32(100)}, {0x20, le64(0x500000)}, {0x40, le32(3)},
                                    {0x60, le64(0x700000)}, {0x80, le32(2)}}));
  f.segment(0x500000, block(0x20, {{0x8, le32(55)}, {0x10, le64(0x500100)}}));
  f.segment(0x500100, block(0x8, {{0x4, bytes_of("0700")}}));
  f.segment(0x600000, block(0x30, {{0x00, le32(1)}, {0x08, le64(0x610000)},
                                    {0x10, le32(2)}, {0x18, le64(0x620000)},
                                    {0x20, le32(3)}, {0x28, le64(0x630000)}}));
  for (std::uint32_t k = 1; k <= 3; ++k) {
    f.segment(0x600000 + 0x10000 * k, block(0x20, {{0x0, le32(k)}, {0x10, le32(10 * k)}, {0x14, le32(100 * k)}}));
  }
  f.segment(0x700000, block(0x20, {{0x0, le32(1)}, {0x8, le64(0x700010)}, {0x10, le32(2)}}));
  return f;
}

const std::string lookup =
    R"({"countRoot":{"rva":"0x40"},"key":{"param":"slot"},"keySize":4,"stride":16,"maxItems":8,"valueOffset":8,"objectKeyOffset":0})";
const std::string collection_program =
    R"({"schema":"kelbrin.bounded-collection.v1","scope":"list","limits":{"maxReads":100,"maxBytes":2000,"maxIterations":10,"maxMatches":10},
        "steps":[{"op":"walk","id":"w","node":"n","head":{"ref":"address"},"nextOffset":"0x8","maxNodes":10,"steps":[{"op":"emit","address":{"ref":"n"}}]}]})";

std::string stat_field(const char* offset, const std::string& extra = "") {
  return R"({"root":{"address":"0x600000","lookup":)" + lookup + R"(},"pointerChain":[{"offset":")" +
         offset + R"(","dereference":false}],"type":"u32")" + extra + "}";
}

std::string profile_text(const std::string& extra_fields = "", const std::string& xp_extra = "") {
  return R"({"schema":"kelbrin.profile.v2","parameters":{"slot":{"type":"u32"}},"fields":{
    "hp":{"root":{"rva":"0x10"},"type":"u32","guards":[{"kind":"inModule"},{"kind":"stable","size":4}]},
    "mana":{"root":{"rva":"0x20","dereference":true},"pointerChain":[{"offset":"0x8","dereference":false}],"type":"u32"},
    "deep":{"root":{"rva":"0x20","dereference":true},"pointerChain":[{"offset":"0x10"},{"offset":"0x4","dereference":false}],"type":"u16"},
    "items":{"root":{"rva":"0x60"},"pointerChain":[{"offset":"0x0"}],"layout":{"kind":"linked_list","item":{"type":"u32"},"maxItems":4}},
    "stat_level":)" + stat_field("0x10") + R"(,
    "stat_xp":)" + stat_field("0x14", xp_extra) + R"(,
    "total":{"derive":{"op":"add","operands":[{"field":"hp"},{"field":"mana"}]}})" + extra_fields + "}}";
}

std::string request(const std::string& profile, const std::string& parameters = R"({"slot":2})",
                    const std::string& extra = "") {
  return R"({"op":"query","profile":)" + profile + R"(,"parameters":)" + parameters + extra + "}";
}

Result<json::Value> query(MemorySession& session, const std::string& text) {
  return run_runtime_operation(session, parse(text));
}

std::string member_text(const Result<json::Value>& result, std::string_view key) {
  if (!result) return outcome_text(result);
  return json::to_compact_string(*result->find(key));
}

TEST(FieldQuery, RunsEveryKindOfFieldOverAFixture) {
  MemorySession session = client().session();
  const Result<json::Value> r = query(session, request(profile_text()));
  ASSERT_TRUE(r) << outcome_text(r);
  EXPECT_EQ(member_text(r, "fields"),
            R"({"deep":7,"hp":100,"items":[1,2],"mana":55,"stat_level":20,"stat_xp":200,"total":155.0})");
  EXPECT_EQ(member_text(r, "indeterminate"), "{}");
  // hp re-reads its stable bytes; the lookup group is re-read once, after
  // its last field: count, entry and object key.
  EXPECT_EQ(member_text(r, "consistency"),
            R"({"atomic":false,"fields":{"deep":{"checks":[],"status":"not_checked"},)"
            R"("hp":{"checks":["identity_sources"],"status":"checked"},"items":{"checks":[],"status":"not_checked"},)"
            R"("mana":{"checks":[],"status":"not_checked"},"stat_level":{"checks":["identity_sources"],"status":"checked"},)"
            R"("stat_xp":{"checks":["identity_sources"],"status":"checked"}},"identityReads":4,"status":"checked"})");
  EXPECT_EQ(member_text(r, "module"),
            R"({"base":"0x400000","executableSha256":"","name":"Wow.exe","path":"C:\\game\\Wow.exe","size":4096})");
  EXPECT_EQ(r->find("profileSha256")->as_string().size(), 64u);
  EXPECT_EQ(*r->find("usage")->find("reads"), json::Value(session.reads()));
}

TEST(FieldQuery, SelectionKeepsOnlySelectedValuesButEvaluatesInputs) {
  MemorySession session = client().session();
  const Result<json::Value> r = query(session, request(profile_text(), R"({})", R"(,"fields":["total"])"));
  ASSERT_TRUE(r) << outcome_text(r);
  EXPECT_EQ(member_text(r, "fields"), R"({"total":155.0})");
  EXPECT_EQ(member_text(r, "consistency").find(R"("mana":{"checks":[],"status":"not_checked"})") != std::string::npos, true);
}

TEST(FieldQuery, RejectedLastFieldOfAGroupStillRechecksTheGroup) {
  MemorySession session = client().session();
  // stat_xp's pointer-sized value (200 | 30 << 32 ...) is even: "set" of bit 0 rejects.
  const Result<json::Value> r = query(
      session, request(profile_text("", R"(,"guards":[{"kind":"pointerMask","mask":"0x1"}])")));
  ASSERT_TRUE(r) << outcome_text(r);
  EXPECT_EQ(member_text(r, "indeterminate"),
            R"({"stat_xp":{"code":"GUARD_REJECTED","message":"pointer mask guard rejected"}})");
  const std::string consistency = member_text(r, "consistency");
  EXPECT_NE(consistency.find(R"("stat_level":{"checks":["identity_sources"],"status":"checked"})"), std::string::npos);
  EXPECT_NE(consistency.find(R"("stat_xp":{"checks":[],"status":"rejected"})"), std::string::npos);
  EXPECT_NE(consistency.find(R"("identityReads":4)"), std::string::npos) << consistency;
}

TEST(FieldQuery, BoundedCollectionsTightenBudgetsAndDeferTheRecheck) {
  MemorySession session = client().session();
  const std::string collection_field =
      R"(,"members":{"root":{"rva":"0x60"},"pointerChain":[{"offset":"0x0"}],"layout":{"kind":"bounded_collection","item":{"type":"u32"},"program":)" +
      collection_program + "}}";
  const Result<json::Value> r =
      query(session, request(profile_text(collection_field), R"({"slot":1})"));
  ASSERT_TRUE(r) << outcome_text(r);
  EXPECT_EQ(member_text(r, "fields"),
            R"({"deep":7,"hp":100,"items":[1,2],"mana":55,"members":[1,2],"stat_level":10,"stat_xp":100,"total":155.0})");
  // With a program in the run every field read after a watched one counts
  // as checked, and the whole run is re-read once at its end.
  const std::string consistency = member_text(r, "consistency");
  EXPECT_NE(consistency.find(R"("deep":{"checks":["identity_sources"],"status":"checked"})"), std::string::npos) << consistency;
  // The session's own limits are untouched by the run.
  EXPECT_EQ(session.limits(), SessionLimits{});

  // A program's limits bound that program, not the run: a collection whose
  // maxReads 6 covers its own walk leaves the other fields' reads alone, and
  // one whose maxReads covers one read fails SELECTOR_BUDGET naming it.
  const auto with_collection_reads = [&](int max_reads) {
    const std::string program =
        R"({"schema":"kelbrin.bounded-collection.v1","scope":"list","limits":{"maxReads":)" + std::to_string(max_reads) +
        R"(,"maxBytes":200,"maxIterations":10,"maxMatches":10},
          "steps":[{"op":"walk","id":"w","node":"n","head":{"ref":"address"},"nextOffset":"0x8","maxNodes":10,"steps":[{"op":"emit","address":{"ref":"n"}}]}]})";
    MemorySession tight = client().session();
    Result<json::Value> ran = query(
        tight, request(profile_text(R"(,"members":{"root":{"rva":"0x60"},"pointerChain":[{"offset":"0x0"}],"layout":{"kind":"bounded_collection","item":{"type":"u32"},"program":)" +
                                    program + "}}"),
                       R"({"slot":1})"));
    EXPECT_EQ(tight.limits(), SessionLimits{});
    return ran;
  };
  const Result<json::Value> fits = with_collection_reads(6);
  ASSERT_TRUE(fits) << outcome_text(fits);
  EXPECT_EQ(member_text(fits, "fields"),
            R"({"deep":7,"hp":100,"items":[1,2],"mana":55,"members":[1,2],"stat_level":10,"stat_xp":100,"total":155.0})");
  const Result<json::Value> capped = with_collection_reads(3);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().code, "SELECTOR_BUDGET");
  EXPECT_EQ(capped.error().message, "identity budget cannot cover mandatory rechecks");
  ASSERT_TRUE(capped.error().details.is_object());
  EXPECT_EQ(json::to_compact_string(*capped.error().details.find("field")), R"("members")");
  EXPECT_EQ(json::to_compact_string(*capped.error().details.find("program")),
            R"({"kind":"collection","limits":{"maxBytes":200,"maxIterations":10,"maxMatches":10,"maxReads":3},"path":"/layout/program"})");
  EXPECT_NE(capped.error().details.find("nextAction"), nullptr);
}

FixtureBuilder patched(std::uint64_t address, std::string bytes) {
  FixtureBuilder f = client();
  f.segment(address, bytes);
  return f;
}

TEST(FieldQuery, LookupOutcomes) {
  const struct {
    const char* name;
    FixtureBuilder fixture;
    const char* parameters;
    const char* expected;
  } cases[] = {
      {"found", client(), R"({"slot":3})", "30"},
      {"count at maxItems", patched(0x400040, le32(8)), R"({"slot":3})", "PARTIAL_READ: read did not cover requested bytes"},
      {"count above maxItems", patched(0x400040, le32(9)), R"({"slot":3})", "LOOKUP_LIMIT: count exceeds maxItems"},
      {"empty table", patched(0x400040, le32(0)), R"({"slot":3})", "LOOKUP_NOT_FOUND: empty table"},
      {"no entry", client(), R"({"slot":9})", "LOOKUP_NOT_FOUND: key must match exactly one table entry"},
      {"two entries", patched(0x600020, le32(2)), R"({"slot":2})", "LOOKUP_AMBIGUOUS: key must match exactly one table entry"},
      {"key elsewhere in an entry", patched(0x600004, le32(7)), R"({"slot":7})", "LOOKUP_NOT_FOUND: key must match exactly one table entry"},
      {"null object", patched(0x600018, le64(0)), R"({"slot":2})", "NULL_POINTER: lookup object null"},
      {"object key differs", patched(0x620000, le32(5)), R"({"slot":2})",
       "LOOKUP_OBJECT_MISMATCH: object key differs from table key"},
      {"parameter out of range", client(), R"({"slot":4294967296})", "PARAMETER_RANGE: value exceeds scalar width"},
      {"parameter missing", client(), R"({})", "PARAMETER_REQUIRED: supply parameter slot"},
      {"parameter unknown", client(), R"({"slot":1,"other":2})", "PARAMETER_UNKNOWN: other"},
  };
  for (const auto& c : cases) {
    MemorySession session = c.fixture.session();
    const Result<json::Value> r =
        query(session, request(profile_text(), c.parameters, R"(,"fields":["stat_level"])"));
    const std::string got = r ? json::to_compact_string(*r->find("fields")->find("stat_level"))
                              : outcome_text(r);
    EXPECT_EQ(got, c.expected) << c.name;
    if (std::string_view(c.name).starts_with("parameter")) {
      EXPECT_EQ(session.reads(), 0u) << c.name;
    }
  }
}

TEST(FieldQuery, GuardsAndChains) {
  const struct {
    const char* name;
    std::string field;
    const char* expected;  // the value, the indeterminate entry, or the run's error
  } cases[] = {
      {"outside module", R"({"root":{"address":"0x500008"},"type":"u32","guards":[{"kind":"inModule"}]})",
       R"({"code":"GUARD_REJECTED","message":"field outside module"})"},
      {"module end is outside", R"({"root":{"address":"0x401000"},"type":"u32","guards":[{"kind":"inModule"}]})",
       R"({"code":"GUARD_REJECTED","message":"field outside module"})"},
      {"module base is inside", R"({"root":{"address":"0x400000"},"type":"u32","guards":[{"kind":"inModule"}]})", "0"},
      {"null address", R"({"root":{"address":"0x0"},"type":"u32","guards":[{"kind":"notNull"},{"kind":"inModule"}]})",
       R"({"code":"GUARD_REJECTED","message":"null field address"})"},
      {"first failing guard wins", R"({"root":{"address":"0x500008"},"type":"u32","guards":[{"kind":"pointerMask","mask":"0x1","expect":"clear"},{"kind":"inModule"}]})",
       R"({"code":"GUARD_REJECTED","message":"pointer mask guard rejected"})"},
      {"mask clear passes an even value", R"({"root":{"address":"0x500000"},"type":"u32","guards":[{"kind":"pointerMask","mask":"0x1","expect":"clear"}]})", "0"},
      {"stable below the address", R"({"root":{"rva":"0x10"},"type":"u32","guards":[{"kind":"stable","offset":"-0x8","size":8}]})", "100"},
      {"stable source overflow", R"({"root":{"address":"0x4"},"type":"u32","guards":[{"kind":"stable","offset":"-0x8","size":8}]})",
       "PROFILE_INVALID: stable source overflow"},
      {"predicate after sees the value", R"({"root":{"rva":"0x10"},"type":"u32","guards":[{"kind":"predicate","phase":"after","scope":"hp","limits":{"maxReads":2,"maxBytes":8},
          "steps":[{"op":"assert","test":{"op":"lt","operands":[{"ref":"value","type":"u32"},{"integer":"100"}]},"message":"hp too high"}]}]})",
       R"({"code":"PREDICATE_REJECTED","message":"hp too high"})"},
      {"predicate before skipped after", R"({"root":{"rva":"0x10"},"type":"u32","guards":[{"kind":"predicate","phase":"before","scope":"hp","limits":{"maxReads":2,"maxBytes":8},
          "steps":[{"op":"assert","test":{"op":"eq","operands":[{"ref":"address"},{"integer":"0x400010"}]}}]}]})", "100"},
      {"negative chain offset", R"({"root":{"rva":"0x20","dereference":true},"pointerChain":[{"offset":"-0x10","dereference":false},{"offset":"0x18","dereference":false}],"type":"u32"})", "55"},
      {"chain below zero", R"({"root":{"address":"0x8"},"pointerChain":[{"offset":"-0x10","dereference":false}],"type":"u32"})",
       "PROFILE_INVALID: chain overflow"},
      {"mask clears the pointer", R"({"root":{"rva":"0x20"},"pointerChain":[{"offset":"0x0","mask":"0xff"}],"type":"u32"})",
       "NULL_POINTER: chain pointer null"},
      {"dereference false ignores mask", R"({"root":{"rva":"0x10"},"pointerChain":[{"offset":"0x0","dereference":false,"mask":"0x0"}],"type":"u32"})", "100"},
      {"root rva at the module end", R"({"root":{"rva":"0x1000"},"type":"u32"})", "RVA_OUT_OF_MODULE: root RVA exceeds module"},
      {"null root pointer", R"({"root":{"rva":"0x30","dereference":true},"type":"u32"})", "NULL_POINTER: root pointer null"},
      {"tagged head yields nothing", R"({"root":{"address":"0x700001"},"layout":{"kind":"tagged_list","item":{"type":"u32"}}})", "[]"},
      {"list limit", R"({"root":{"address":"0x700000"},"layout":{"kind":"linked_list","item":{"type":"u32"},"maxItems":1}})",
       "LIST_LIMIT: list lacks termination within maxItems"},
      {"chain-step lookup by a key in memory",
       R"({"root":{"address":"0x600000"},"pointerChain":[{"lookup":{"countRoot":{"rva":"0x40"},"countType":"u64","keyRoot":{"rva":"0x80"},"keySize":4,"stride":16,"maxItems":8,"valueOffset":8,"objectKeyOffset":0}},{"offset":"0x10","dereference":false}],"type":"u32"})",
       "20"},
      {"key in memory all zero",
       R"({"root":{"address":"0x600000"},"pointerChain":[{"lookup":{"countRoot":{"rva":"0x40"},"keyRoot":{"rva":"0x84"},"keySize":4,"stride":16,"maxItems":8,"valueOffset":8,"objectKeyOffset":0}}],"type":"u32"})",
       "LOOKUP_KEY_EMPTY: key empty"},
      {"list at its limit", R"({"root":{"address":"0x700000"},"layout":{"kind":"linked_list","item":{"type":"u32"},"maxItems":2}})", "[1,2]"},
  };
  for (const auto& c : cases) {
    MemorySession session = client().session();
    const std::string profile =
        R"({"schema":"kelbrin.profile.v2","fields":{"f":)" + c.field + "}}";
    const Result<json::Value> r = query(session, request(profile, "{}"));
    std::string got;
    if (!r) {
      got = outcome_text(r);
    } else if (const json::Value* entry = r->find("indeterminate")->find("f")) {
      got = json::to_compact_string(*entry);
    } else {
      got = json::to_compact_string(*r->find("fields")->find("f"));
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(FieldQuery, DerivedFieldsAndCollections) {
  const std::string walk_all =
      R"("steps":[{"op":"walk","id":"w","node":"n","head":{"ref":"address"},"nextOffset":"0x8","maxNodes":10,"steps":[{"op":"emit","address":{"ref":"n"}}]}])";
  const auto collection_of = [&](const char* limits, const std::string& steps) {
    return R"({"root":{"address":"0x700000"},"layout":{"kind":"bounded_collection","item":{"type":"u32"},"program":{"schema":"kelbrin.bounded-collection.v1","scope":"list","limits":)" +
           std::string(limits) + "," + steps + "}}}";
  };
  const struct {
    const char* name;
    std::string fields;
    const char* expected;  // fields and indeterminate entries, or the run's error
  } cases[] = {
      {"derived from a rejected field",
       R"("a":{"root":{"address":"0x0"},"type":"u32","guards":[{"kind":"notNull"}]},"d":{"derive":{"op":"add","operands":[{"field":"a"},1]}})",
       R"({"a":null,"d":null} {"a":{"code":"GUARD_REJECTED","message":"null field address"},"d":{"reason":"derived operand is indeterminate"}})"},
      {"derived division by zero fails the run",
       R"("a":{"root":{"address":"0x400040"},"type":"u32"},"d":{"derive":{"op":"div","operands":[{"field":"a"},0]}})",
       "DERIVE_DIV_ZERO"},
      {"collection of the list", R"("c":)" + collection_of(R"({"maxReads":10,"maxBytes":100,"maxIterations":10,"maxMatches":10})", walk_all),
       R"({"c":[1,2]} {})"},
      {"collection that finds nothing", R"("c":)" + collection_of(R"({"maxReads":10,"maxBytes":100,"maxIterations":10,"maxMatches":10})",
                                                                   R"("steps":[{"op":"filter","test":{"op":"eq","operands":[{"integer":"1"},{"integer":"2"}]}}])"),
       R"({"c":[]} {})"},
      {"collection read budget", R"("c":)" + collection_of(R"({"maxReads":3,"maxBytes":100,"maxIterations":10,"maxMatches":10})", walk_all),
       "SELECTOR_BUDGET"},
      {"collection node budget", R"("c":)" + collection_of(R"({"maxReads":10,"maxBytes":100,"maxIterations":1,"maxMatches":10})", walk_all),
       "SELECTOR_BUDGET"},
      {"collection match budget", R"("c":)" + collection_of(R"({"maxReads":10,"maxBytes":100,"maxIterations":10,"maxMatches":1})", walk_all),
       "SELECTOR_MATCH_LIMIT"},
  };
  for (const auto& c : cases) {
    MemorySession session = client().session();
    const Result<json::Value> r =
        query(session, request(R"({"schema":"kelbrin.profile.v2","fields":{)" + c.fields + "}}", "{}"));
    const std::string got = r ? member_text(r, "fields") + " " + member_text(r, "indeterminate")
                              : r.error().code;
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(FieldQuery, SourcesThatMoveFailTheRun) {
  // Reads of an hp-only run: stable guard (1), payload (2), re-read (3).
  FixtureBuilder moved_stable = client();
  moved_stable.mutation(3, 0x400010, le32(99));
  MemorySession session = moved_stable.session();
  const Result<json::Value> r = query(session, request(profile_text(), "{}", R"(,"fields":["hp"])"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "CONSISTENCY_CHANGED");
  EXPECT_EQ(r.error().message, "identity/source bytes changed after payload read");
  EXPECT_EQ(json::to_compact_string(r.error().details),
            R"({"address":"0x400010","after":"63000000","before":"64000000"})");

  // A lookup's object key that changes before the re-read.
  FixtureBuilder moved_object = client();
  // count (1), table (2), object key (3), payload (4), re-reads from 5 on.
  moved_object.mutation(5, 0x620000, le32(6));
  MemorySession lookup_session = moved_object.session();
  const Result<json::Value> l =
      query(lookup_session, request(profile_text(), R"({"slot":2})", R"(,"fields":["stat_level"])"));
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().code, "LOOKUP_CHANGED");
}

TEST(FieldQuery, RunFailures) {
  MemorySession session = client().session();
  const profile::CompiledProfile compiled = [] {
    auto p = profile::load_profile(parse(profile_text()));
    EXPECT_TRUE(p);
    return *p;
  }();
  Module no_base = test_module();
  no_base.base = 0;
  EXPECT_EQ(outcome_text(evaluation::run_profile_fields(session, compiled, no_base, parse("{}"), {})),
            "MODULE_BASE_UNAVAILABLE: selected module has no known base");
  EXPECT_EQ(session.events(), nullptr);
  EXPECT_FALSE(session.held_identity().has_value());

  EXPECT_EQ(outcome_text(query(session, request(profile_text(), "{}", R"(,"fields":["nope"])"))),
            "FIELD_NOT_FOUND: nope");
  EXPECT_EQ(session.reads(), 0u);
  EXPECT_EQ(outcome_text(query(session, request(profile_text(), "{}", R"(,"module":"Other.dll")"))).substr(0, 6),
            "MODULE");

  // The profile binds the executable: against a process without a hash,
  // and against one whose hash differs.
  profile::CompiledProfile bound = compiled;
  bound.document.as_object().set("executableSha256", "");
  EXPECT_EQ(outcome_text(evaluation::run_profile_fields(session, bound, test_module(), parse("{}"), {"hp"})),
            "EXE_IDENTITY_UNAVAILABLE: profile requires exact main executable identity");
  profile::CompiledProfile module_bound = compiled;
  module_bound.document.as_object().set("module", parse(R"({"name":"Wow.exe","sha256":"AB"})"));
  EXPECT_EQ(outcome_text(evaluation::run_profile_fields(session, module_bound, test_module(), parse("{}"), {"hp"})),
            "MODULE_IDENTITY_MISMATCH: selected module hash differs from profile binding");
}

TEST(FieldQuery, RootSharingKeys) {
  const json::Value a = parse(stat_field("0x10"));
  const json::Value b = parse(stat_field("0x14"));
  ASSERT_TRUE(evaluation::shared_root_key(a));
  EXPECT_EQ(evaluation::shared_root_key(a), evaluation::shared_root_key(b));
  // A chain step that dereferences, or one without an explicit false, breaks sharing.
  EXPECT_FALSE(evaluation::shared_root_key(parse(R"({"root":{"address":"0x1","lookup":{}},"pointerChain":[{"offset":"0x1"}]})")));
  EXPECT_FALSE(evaluation::shared_root_key(parse(R"({"root":{"rva":"0x1"}})")));
  EXPECT_FALSE(evaluation::shared_root_key(parse(R"({"derive":1,"root":{"address":"0x1","lookup":{}}})")));
}

}  // namespace
}  // namespace kelbrin::runtime::eval_test

namespace kelbrin::runtime::eval_test {
namespace {

TEST(FieldQuery, ChangesDuringTheRunFailIt) {
  const profile::CompiledProfile compiled = *profile::load_profile(parse(
      R"({"schema":"kelbrin.profile.v2","fields":{"hp":{"root":{"rva":"0x10"},"type":"u32"}}})"));
  const Module wow = test_module();
  const struct {
    const char* name;
    std::function<void(testing::ScriptedSource&)> change;  // applied at the payload read
    const char* expected;
  } cases[] = {
      {"nothing changes", [](testing::ScriptedSource&) {}, "ok"},
      {"executable path", [](testing::ScriptedSource& s) { s.identity_answer.executablePath = "/other"; },
       "PROCESS_CHANGED: process identity changed during query"},
      {"module base", [](testing::ScriptedSource& s) { s.module_list[0].base = 0x500000; },
       "MODULE_CHANGED: module address, extent, path or file hash changed during query"},
  };
  for (const auto& c : cases) {
    testing::ScriptedSession scripted = testing::scripted_session();
    testing::ScriptedSource& source = *scripted.source;
    source.module_list = {wow};
    const auto change = c.change;
    source.reader = [&source, change](std::uint64_t a, std::uint64_t n) {
      change(source);
      return Result<ReadResult>(build_read_result(a, n, std::string(n, '\x11'), std::nullopt));
    };
    const Result<json::Value> r =
        evaluation::run_profile_fields(scripted.session, compiled, wow, parse("{}"), {});
    EXPECT_EQ(outcome_text(r), c.expected) << c.name;
    if (!r && r.error().code == "MODULE_CHANGED") {
      EXPECT_EQ(r.error().details.find("after")->find("base")->as_string(), "0x500000");
      EXPECT_EQ(r.error().details.find("before")->find("base")->as_string(), "0x400000");
    }
  }
}

}  // namespace
}  // namespace kelbrin::runtime::eval_test

namespace kelbrin::runtime::eval_test {
namespace {

std::string selector_profile() {
  const std::string selector =
      R"({"schema":"kelbrin.bounded-selector.v1","scope":"Wow.exe data","limits":{"maxReads":10,"maxBytes":100,"maxIterations":1,"maxMatches":1},
          "steps":[{"op":"read","name":"count","address":{"rva":"0x40","targetKind":"module_rva"},"type":"u32"},
                   {"op":"assert","test":{"op":"eq","operands":[{"ref":"count"},{"integer":"3"}]}},
                   {"op":"match","address":{"rva":"0x10","targetKind":"module_rva"}}]})";
  return R"({"schema":"kelbrin.profile.v2","fields":{
      "a":{"root":{"selector":)" + selector + R"(},"type":"u32"},
      "b":{"root":{"selector":)" + selector + R"(},"pointerChain":[{"offset":"0x30","dereference":false}],"type":"u32"}}})";
}

TEST(FieldQuery, SelectorRootsRunOncePerRun) {
  MemorySession session = client().session();
  const Result<json::Value> r = query(session, request(selector_profile(), "{}"));
  ASSERT_TRUE(r) << outcome_text(r);
  EXPECT_EQ(member_text(r, "fields"), R"({"a":100,"b":3})");
  // Program read, two payloads, and the one re-read of the program's read.
  EXPECT_EQ(session.reads(), 4u);
  EXPECT_NE(member_text(r, "consistency").find(R"("identityReads":1)"), std::string::npos);

  FixtureBuilder moved = client();
  moved.mutation(4, 0x400040, le32(4));
  MemorySession moved_session = moved.session();
  const Result<json::Value> m = query(moved_session, request(selector_profile(), "{}"));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().code, "SELECTOR_CHANGED");

  FixtureBuilder wrong = client();
  wrong.segment(0x400040, le32(4));
  MemorySession wrong_session = wrong.session();
  EXPECT_EQ(outcome_text(query(wrong_session, request(selector_profile(), "{}"))),
            "SELECTOR_ASSERT: bounded assertion rejected");
}

}  // namespace
}  // namespace kelbrin::runtime::eval_test
