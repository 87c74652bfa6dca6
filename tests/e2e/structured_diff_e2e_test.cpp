// `memory diff --plan` end to end: two snapshots of one process whose keyed
// table and linked list gained, lost, moved and changed items; the answer
// checked by `validate` and by python3-jsonschema against the assembled
// catalog; the change limit at N and N + 1; tampered diffs refused by
// `validate` with each code; and the command's refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "run_kelbrin.h"
#include "structured_e2e_support.h"

namespace kelbrin::e2e {
namespace {

// Builds two snapshots from small Memory values and runs the kelbrin command on them in a scratch
// directory. The plan text, the byte layout in snapshot_of and the expected change kinds depend on
// one another, so an offset, stride or mask changed in one place has to change in the others.
// SetUp writes plan.json, before.json and after.json ahead of each test, and diff() turns them
// into diff.json, which the tests inspect, validate or tamper with. A test that needs another
// change limit rewrites plan.json before it calls diff().
std::string plan_text(std::uint64_t max_changes) {
  return R"({"schema":"kelbrin.structured-snapshot-plan.v2","scope":"Synthetic test bytes",
  "basis":"declared","provenance":{"kind":"synthetic","description":"test"},
  "limits":{"maxItems":4096,"maxFields":100000,"maxBytes":67108864,"maxChanges":)" +
         std::to_string(max_changes) + R"(},
  "types":{"Entry":{"kind":"struct","size":32,"fields":{"guid":{"offset":0,"layout":{"type":"guid"}},
      "health":{"offset":16,"layout":{"type":"u32"}},"alive":{"offset":20,"layout":{"type":"u8"}}}}},
  "objects":{"player":{"address":{"kind":"absolute","address":"0x10000"},
      "layout":{"kind":"struct","fields":{"guid":{"offset":0,"layout":{"type":"u64"}},"health":{"offset":8,"layout":{"type":"u32"}}}},
      "identity":{"path":"/guid","basis":"declared","semantics":"stable-object","zero":"reject"}}},
  "collections":{
    "entries":{"address":{"kind":"absolute","address":"0x10110"},"item":{"ref":"Entry"},"storage":{"kind":"inline","stride":"0x20"},
      "count":{"kind":"field","address":{"kind":"absolute","address":"0x10100"},"type":"u32"},"maxItems":8,
      "identity":{"path":"/guid","basis":"declared","semantics":"stable-object","zero":"reject"},"presence":{"path":"/alive","op":"nonzero"}},
    "mobs":{"address":{"kind":"pointer","address":"0x10400"},
      "item":{"kind":"struct","fields":{"id":{"offset":0,"layout":{"type":"u32"}},"kind":{"offset":4,"layout":{"type":"u8"}}}},
      "storage":{"kind":"linked","nextOffset":0,"itemOffset":8,"stopMask":"0x8000000000000000","clearMask":"0x1"},"maxItems":16,
      "identity":{"path":"/id","basis":"declared","semantics":"stable-object","zero":"reject"}}}})";
}

struct Memory {
  std::uint32_t health;
  std::vector<std::string> entries;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> mobs;  // id, kind in link order
};

// Player at 0x10000, counted table at 0x10100, list head at 0x10400 and
// 0x20-byte nodes {next, id, kind} from 0x10410; the last link has the stop bit.
std::string snapshot_of(const Memory& m, json::Value process = fixture_process()) {
  // Four count bytes and twelve zeros make 16, so the first entry lands on 0x10110, where the plan
  // puts entries. Three entries then fill the slots 0x10110, 0x10130 and 0x10150, one plan stride
  // of 0x20 apart.
  std::string table = le(m.entries.size(), 4) + std::string(12, '\0');
  for (const std::string& e : m.entries) table += e;
  // The head holds 0x10411: its low bit is a tag that the plan's clearMask 0x1 strips to reach the
  // first node at 0x10410. Eight zero bytes fill the space up to that node. The head points there
  // whatever the list holds, so give at least one mob.
  std::string mobs = le(0x10411, 8) + std::string(8, '\0');
  for (std::size_t i = 0; i < m.mobs.size(); ++i) {
    const std::uint64_t next = 0x10410 + 0x20 * (i + 1);
    // With three mobs the links are 0x10430, 0x10450 and 0x8000000000010470. The last one still
    // carries an address below the stop bit, so the walk has to end on the plan's stopMask and not
    // on a null link.
    std::string node = le(i + 1 == m.mobs.size() ? (0x8000000000000000 | next) : next, 8) +
                       le(m.mobs[i].first, 4) + std::string(1, char(m.mobs[i].second));
    // Link, id and kind take 13 bytes; padding to 0x20 keeps the next node at the address its link
    // names.
    node.resize(0x20, '\0');
    mobs += node;
  }
  // Runs go in ascending order without overlap, because snapshot_document moves a cursor forward
  // and marks each gap as a failed read. The player's 12 bytes end at 0x1000c, so the first gap
  // runs from there to 0x10100.
  return snapshot_document(0x10000, 0x11000,
                           {{0x10000, le(0x1122334455667788, 8) + le(m.health, 4)}, {0x10100, table}, {0x10400, mobs}},
                           std::move(process));
}

// Entry tags and mob ids are the identities the plan matches on. They are nonzero because the plan
// sets zero to reject.
const Memory before_memory{250, {entry(1, 100, 1), entry(2, 50, 1), entry(3, 75, 1)}, {{1, 5}, {2, 6}, {3, 7}}};
// Entry 1 loses health, 2 is gone, 3 moves up a slot, 4 is new; mob 2 is
// gone, mob 3 moves up a link and changes kind, mob 5 is new.
const Memory after_memory{240, {entry(1, 90, 1), entry(3, 75, 1), entry(4, 10, 1)}, {{1, 5}, {3, 9}, {5, 6}}};
// Counted changes: player /health, four in entries, four in mobs.
constexpr std::uint64_t change_count = 9;

// Keeps the order of the changes array, so the tests pin the emission order as well as the kinds.
std::vector<std::string> kinds_of(const json::Value& diff, const char* collection) {
  std::vector<std::string> kinds;
  for (const json::Value& c : member(diff, {"collections", collection, "changes"})->as_array()) {
    kinds.push_back(c.find("kind")->as_string());
  }
  return kinds;
}

class StructuredDiffCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch.write("plan.json", plan_text(10000));
    scratch.write("before.json", snapshot_of(before_memory));
    scratch.write("after.json", snapshot_of(after_memory));
  }
  // Uses EXPECT because gtest's ASSERT macros return void and cannot stand in a function with a
  // result. A document that does not parse is recorded as a failure and comes back as a default
  // Value.
  json::Value diff(const std::vector<std::string>& extra = {}) {
    // ChangeLimitAtNAndNPlusOne runs this twice in one scratch directory, so diff.json already
    // exists the second time and --overwrite is needed to ask for its replacement.
    std::vector<std::string> args = {"memory", "diff", "--plan", "plan.json", "--from", "before.json",
                                     "--to", "after.json", "--out", "diff.json", "--overwrite", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = scratch.run(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto document = json::parse_json(scratch.read("diff.json"));
    EXPECT_TRUE(document);
    return document ? std::move(*document) : json::Value();
  }
  Scratch scratch;
};

TEST_F(StructuredDiffCommand, ReportsKeyedTableAndLinkedListChangesThatValidate) {
  const json::Value d = diff();
  EXPECT_EQ(member(d, {"schema"})->as_string(), "kelbrin.structured-snapshot-diff.v2");
  EXPECT_EQ(member(d, {"objects", "player", "relation"})->as_string(), "same-declared-identity");
  EXPECT_EQ(member(d, {"objects", "player", "fields"})->as_array().at(0).find("path")->as_string(), "/health");
  // Entry 4 now sits at 0x10150, the slot entry 3 left for 0x10130. Matching by slot would see
  // altered items there; matching by guid gives one move and one addition.
  EXPECT_EQ(kinds_of(d, "entries"), (std::vector<std::string>{"fields-changed", "removed", "moved", "added"}));
  // Mob 3 yields two changes, a move and a change of kind from 7 to 9, so three affected mobs make
  // four changes.
  EXPECT_EQ(kinds_of(d, "mobs"), (std::vector<std::string>{"removed", "moved", "fields-changed", "added"}));
  // Index 1 is the moved change of mob 3. Its slotAddress is that of the node, not of the item 8
  // bytes into it: third node 0x10410 + 0x40 before, second node 0x10410 + 0x20 after.
  const json::Value& moved = member(d, {"collections", "mobs", "changes"})->as_array().at(1);
  EXPECT_EQ(moved.find("before")->as_array().at(0).find("slotAddress")->as_string(), "0x10450");
  EXPECT_EQ(moved.find("after")->as_array().at(0).find("slotAddress")->as_string(), "0x10430");
  EXPECT_EQ(member(d, {"truncated"})->as_bool(), false);

  RunResult valid = scratch.run({"validate", "--input", "diff.json", "--json"});
  EXPECT_EQ(valid.status, 0) << valid.out;

  const std::filesystem::path python = "/usr/bin/python3";
  // The skip returns from the test here, after the checks on the diff and on validate have run, so
  // a machine without python3 still covers those.
  if (!std::filesystem::exists(python)) GTEST_SKIP() << "python3 is not installed";
  std::stringstream catalog_text;
  catalog_text << std::ifstream(std::string(KELBRIN_BINARY_DIR) + "/src/schema/schema_catalog.json").rdbuf();
  auto catalog = json::parse_json(catalog_text.str());
  ASSERT_TRUE(catalog);
  // The copy keeps the catalog's $defs so the reference can resolve, while its root now asks for
  // ssDiff alone instead of a choice among definitions.
  json::Value schema = *catalog;
  schema.as_object().erase("oneOf");
  schema.as_object().set("$ref", json::Value("#/$defs/ssDiff"));
  // A case names its schema through kind, which has to equal a key under schemas.
  json::Value cases = json::make_object(
      {{"schemas", json::make_object({{"diff", schema}})},
       {"cases", json::Value(json::Array{json::make_object({{"kind", json::Value("diff")}, {"document", d}})})}});
  scratch.write("cases.json", json::to_compact_string(cases));
  const std::string command = python.string() + " " + KELBRIN_SOURCE_DIR + "/tests/schema/differential_oracle.py " +
                              (scratch.dir() / "cases.json").string() + " " + (scratch.dir() / "verdicts.json").string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string verdicts = scratch.read("verdicts.json");
  // The verdict file is compared as raw JSON text, so the skip marker includes its quotes and the
  // single verdict must read exactly [true].
  if (verdicts == "\"skip\"") GTEST_SKIP() << "python3-jsonschema is not installed";
  EXPECT_EQ(verdicts, "[true]");
}

TEST_F(StructuredDiffCommand, ChangeLimitAtNAndNPlusOne) {
  // Limit 9 just fits the nine changes; limit 8 loses the ninth, which is the addition of mob 5.
  for (std::uint64_t limit : {change_count, change_count - 1}) {
    SCOPED_TRACE(limit);
    scratch.write("plan.json", plan_text(limit));
    const json::Value d = diff();
    const bool cut = limit < change_count;
    EXPECT_EQ(member(d, {"truncated"})->as_bool(), cut);
    const json::Array& issues = member(d, {"issues"})->as_array();
    // Fatal on a wrong size, so issues.back() below is not reached with an empty array.
    ASSERT_EQ(issues.size(), cut ? 1u : 0u);
    if (cut) {
      EXPECT_EQ(issues.back().find("code")->as_string(), "STRUCTURED_CHANGE_LIMIT");
    }
    // The last change in emission order is the one the limit drops.
    EXPECT_EQ(kinds_of(d, "mobs").size(), cut ? 3u : 4u);
    // A truncated diff is still a good answer: diff() expects exit status 0 for it, and validate
    // has to accept it too.
    RunResult valid = scratch.run({"validate", "--input", "diff.json", "--json"});
    EXPECT_EQ(valid.status, 0) << valid.out;
  }
}

TEST_F(StructuredDiffCommand, ValidateRefusesTamperedDiffsWithEachCode) {
  const json::Value good = diff();
  // Returns a reference into d, so assigning to the result edits the document in place. Each step
  // of the path must exist, since the found pointer is followed without a test.
  auto at = [](json::Value& d, std::initializer_list<const char*> path) -> json::Value& {
    json::Value* cur = &d;
    for (const char* step : path) cur = cur->find(step);
    return *cur;
  };
  auto change = [&](json::Value& d, const char* collection, std::size_t i) -> json::Value& {
    return at(d, {"collections", collection, "changes"}).as_array().at(i);
  };
  struct Case {
    std::string code;
    std::function<void(json::Value&)> tamper;
  };
  // Apart from the extra member in the first case, the edits replace a value with one of the same
  // JSON type or shorten an array, aiming past the schema at one rule each. The pid, for example,
  // becomes 43 in after while before keeps 42.
  const Case cases[] = {
      {"SCHEMA_VALIDATION_FAILED", [](json::Value& d) { d.as_object().set("extra", json::Value(1u)); }},
      {"STRUCTURED_DECLARATION_MISMATCH", [&](json::Value& d) { at(d, {"planSha256"}) = json::Value(std::string(64, '0')); }},
      {"STRUCTURED_SOURCE_COVERAGE", [&](json::Value& d) { at(d, {"before", "coverage"}).as_array().pop_back(); }},
      {"STRUCTURED_BUILD_MISMATCH",
       [&](json::Value& d) { at(d, {"after", "process", "executableSha256"}) = json::Value(std::string(64, 'b')); }},
      {"STRUCTURED_PROCESS_MISMATCH", [&](json::Value& d) { at(d, {"after", "process", "pid"}) = json::Value(43u); }},
      {"STRUCTURED_IDENTITY_MISMATCH",
       [&](json::Value& d) { at(d, {"objects", "player", "relation"}) = json::Value("identity-replaced"); }},
      {"STRUCTURED_IDENTITY_NOT_ESTABLISHED",
       [&](json::Value& d) { at(d, {"collections", "mobs", "alignment"}) = json::Value("not-established"); }},
      {"STRUCTURED_MEMBERSHIP_INVALID",
       [&](json::Value& d) { at(d, {"collections", "entries", "afterIdentityComplete"}) = json::Value(false); }},
      {"STRUCTURED_CHANGE_INVALID",
       [&](json::Value& d) { json::Value& c = change(d, "entries", 2);
         // Index 2 is the move of entry 3. Copying before over after leaves a move whose two sides
         // are equal.
         c.as_object().set("after", *c.find("before")); }},
      {"STRUCTURED_FIELD_PATH",
       [&](json::Value& d) { at(d, {"objects", "player", "fields"}).as_array().at(0).as_object().set("path", json::Value("/guid")); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    // Each case starts from a fresh copy, so one tampering cannot leak into the next.
    json::Value d = good;
    k.tamper(d);
    scratch.write("tampered.json", json::to_pretty_string(d));
    RunResult r = scratch.run({"validate", "--input", "tampered.json", "--json"});
    EXPECT_NE(r.status, 0) << r.out;
    // Searches the whole output for the code, so other codes reported beside it do not fail the
    // case.
    EXPECT_NE(r.out.find(k.code), std::string::npos) << r.out;
  }
}

TEST_F(StructuredDiffCommand, RefusalsAndAliases) {
  // Only the instance differs, 42:2000 against 42:1000; the pid stays 42 and the memory equals
  // that of after.json. The refusal therefore has to come from the instance.
  json::Value other = fixture_process();
  other.as_object().set("instance", json::Value("42:2000"));
  scratch.write("other.json", snapshot_of(after_memory, std::move(other)));
  struct Case {
    std::vector<std::string> args;
    std::string code;
    std::string message;
  };
  // The third case spells the output ./after.json and the input after.json, so a plain comparison
  // of the two arguments would miss the clash. It also passes --overwrite, which must not lift the
  // protection.
  const Case cases[] = {
      {{"--plan", "plan.json", "--from", "before.json"}, "ARGUMENT_REQUIRED", "--to is required"},
      {{"--plan", "plan.json", "--to", "after.json"}, "ARGUMENT_REQUIRED", "--from is required"},
      {{"--plan", "plan.json", "--from", "before.json", "--to", "after.json", "--out", "./after.json", "--overwrite"},
       "STRUCTURED_INPUT_PROTECTED", "output must not overwrite a source snapshot or declaration"},
      {{"--plan", "plan.json", "--from", "before.json", "--to", "other.json"}, "STRUCTURED_PROCESS_MISMATCH",
       "snapshots belong to different held process instances"},
  };
  for (const Case& k : cases) {
    std::vector<std::string> args = {"memory", "diff"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    args.push_back("--json");
    RunResult r = scratch.run(args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(error_code_of(r), k.code) << k.message;
    EXPECT_NE(r.out.find(k.message), std::string::npos) << r.out;
  }
  // --snapshot and --compare stand in for --from and --to.
  RunResult aliases = scratch.run({"memory", "diff", "--plan", "plan.json", "--snapshot", "before.json", "--compare",
                                   "after.json", "--json"});
  EXPECT_EQ(aliases.status, 0) << aliases.out;
  EXPECT_NE(aliases.out.find("kelbrin.structured-snapshot-diff.v2"), std::string::npos);
}

}  // namespace
}  // namespace kelbrin::e2e
