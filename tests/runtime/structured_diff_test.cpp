// Structured diffs: the identity checks of the two snapshots, relations of
// objects, key alignment of a keyed table and a linked list, positional
// observations without a stable key, the change limit at N and N + 1, the
// document's round trip, and the diff check refusing tampered diffs.
#include <gtest/gtest.h>

#include <functional>

#include "runtime/structured/diff_validation.h"
#include "runtime/structured/snapshot_diff.h"
#include "runtime/structured/structured_errors.h"
#include "structured_test_support.h"

namespace kelbrin::runtime::structured {
namespace {

using namespace fixtures;

// The tag decides which guid an entry gets, so entries with equal tags in two snapshots count as
// one entry to the diff, whatever slot they sit in. Health and alive are the values that may
// differ between the two.
struct Entry {
  std::uint8_t tag;
  std::uint32_t health;
  std::uint8_t alive;
};

// The counted table at 0x10100: the count, then 0x20-byte slots from 0x10110.
std::string table_bytes(const std::vector<Entry>& entries) {
  // Four bytes of count and twelve of padding make a 0x10-byte header, which puts slot 0 at
  // 0x10110. The count comes from the vector, so it cannot drift from the number of slots appended
  // below.
  std::string t = le(entries.size(), 4) + std::string(12, '\0');
  for (const Entry& e : entries) t += entry_bytes(e.tag, e.health, e.alive);
  return t;
}

// The head pointer at 0x10400 (tagged with bit 0), then nodes of 0x20 bytes
// from 0x10410 in list order {next, id, kind}; the last link has the stop bit.
std::string mob_bytes(const std::vector<std::pair<std::uint32_t, std::uint8_t>>& mobs) {
  // The head value 0x10411 is the first node's address 0x10410 with bit 0 set. Eight pointer bytes
  // and eight padding bytes place that node exactly there.
  std::string m = le(0x10411, 8) + std::string(8, '\0');
  for (std::size_t i = 0; i < mobs.size(); ++i) {
    // Nodes lie back to back, so each link is worked out from the index alone. Three mobs get the
    // links 0x10431, 0x10450 and 0x10470 combined with the stop bit.
    const std::uint64_t next = 0x10410 + 0x20 * (i + 1);
    const bool last = i + 1 == mobs.size();
    // The test for the last node comes first, so a list of one mob carries the stop bit and not
    // the tag in bit 0.
    std::string node = le(last ? (stop_bit | next) : (next | (i == 0 ? 1 : 0)), 8) +
                       le(mobs[i].first, 4) + std::string(1, char(mobs[i].second));
    // Link, id and kind use 8 + 4 + 1 = 13 bytes. Without the padding to 0x20 the following nodes
    // would not be at the addresses the links name.
    node.resize(0x20, '\0');
    m += node;
  }
  return m;
}

// Both sides of a comparison start from the same fixture runs, and just the player's health, the
// table and the list are replaced. The runs are picked by position, so reordering fixture_runs
// means changing the indexes here too.
Snapshot snapshot_with(std::uint32_t player_health, const std::vector<Entry>& entries,
                       const std::vector<std::pair<std::uint32_t, std::uint8_t>>& mobs) {
  std::vector<ByteRun> runs = fixture_runs();
  // Health is the four bytes at offset 8 of the player's run. Replacing four bytes by four keeps
  // the run's length and everything after them in place.
  runs[0].bytes.replace(8, 4, le(player_health, 4));
  runs[1].bytes = table_bytes(entries);
  runs[4].bytes = mob_bytes(mobs);
  return make_snapshot(fixture_start, fixture_end, runs);
}

// Keys and positions run in step here: entry n sits in slot n - 1 and mob n is the nth link. Any
// difference in position found later therefore comes from the other snapshot.
Snapshot before_snapshot() {
  return snapshot_with(250, {{1, 100, 1}, {2, 50, 1}, {3, 75, 1}}, {{1, 5}, {2, 6}, {3, 7}});
}

// Entry 1 loses health, 2 is gone, 3 moves up a slot, 4 is new; mob 2 is
// gone, mob 3 moves up a link and changes kind, mob 5 is new.
Snapshot after_snapshot() {
  return snapshot_with(240, {{1, 90, 1}, {3, 75, 1}, {4, 10, 1}}, {{1, 5}, {3, 9}, {5, 6}});
}

// The first three limits equal the plan defaults, so a plan made with this text differs from the
// default one just in maxChanges.
std::string limits(std::uint64_t max_changes) {
  return R"({"maxItems":4096,"maxFields":100000,"maxBytes":67108864,"maxChanges":)" +
         std::to_string(max_changes) + "}";
}

// Makes a diff and passes it through read_structured_diff, so that whatever the comparison
// produces is also shown to satisfy the diff check. The tamper test relies on this: its starting
// diff has to be accepted before a single edit can be blamed for a refusal.
StructuredSnapshotDiff checked_diff(const Snapshot& before, const Snapshot& after,
                                    const ValidatedStructuredPlan& plan) {
  auto diff = diff_structured_snapshots(before, after, plan);
  EXPECT_TRUE(diff) << (diff ? "" : diff.error().code + ": " + diff.error().message);
  // The helper returns a value, so it cannot use the ASSERT macros, which return nothing. It
  // records the failure and hands back an empty diff instead, which keeps the dereferences below
  // away from an error result.
  if (!diff) return {};
  auto checked = read_structured_diff(*diff);
  EXPECT_TRUE(checked) << (checked ? "" : checked.error().code + ": " + checked.error().message);
  return std::move(*diff);
}

// Builds the key text of the entry with this tag: the tag in the first guid byte, 0x11 in the last
// and zeros between. After the five-character prefix come 32 hex digits, and the tamper cases
// count their positions from there.
std::string guid_key(std::uint8_t tag) {
  std::string bytes(16, '\0');
  bytes[0] = static_cast<char>(tag);
  bytes[15] = 0x11;
  return "guid:" + hex_encode(bytes);
}
// The digits follow the bytes in memory, low byte first, so id 3 becomes u32:03000000 and not
// u32:00000003.
std::string u32_key(std::uint32_t id) { return "u32:" + hex_encode(le(id, 4)); }

// One expected change in short form. An empty identity stands for a change without a key, since
// expect_changes turns an absent identity into empty text before comparing. An empty field list
// demands that the change names no fields.
struct ExpectedChange {
  std::string kind;
  std::string identity;
  std::vector<std::string> fields;  // changed paths
};

void expect_changes(const StructuredCollectionDiff& d, const std::vector<ExpectedChange>& expected) {
  // The sizes must agree before the loop indexes both lists. A fatal failure here leaves this
  // helper only; the calling test goes on with its next statement.
  ASSERT_EQ(d.changes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const StructuredCollectionChange& c = d.changes[i];
    EXPECT_EQ(c.kind, expected[i].kind);
    EXPECT_EQ(c.identity.value_or(""), expected[i].identity);
    std::vector<std::string> paths;
    for (const StructuredFieldChange& f : c.fields) paths.push_back(f.path);
    // Comparing the whole path list catches missing, extra and reordered fields alike.
    EXPECT_EQ(paths, expected[i].fields);
  }
}

// Runs the two prepared snapshots through the full path: comparison, diff check, per-collection
// changes and JSON form. The entries are inline slots with guid keys, the mobs are a linked list
// with u32 keys, and both have to be aligned by key rather than by position.
TEST(StructuredDiff, AlignsKeyedTableAndLinkedListByKey) {
  const ValidatedStructuredPlan plan = plan_of(fixture_plan_text());
  const StructuredSnapshotDiff d = checked_diff(before_snapshot(), after_snapshot(), plan);
  EXPECT_EQ(d.schema, "kelbrin.structured-snapshot-diff.v2");
  EXPECT_EQ(d.planSha256, plan.planSha256);
  EXPECT_FALSE(d.truncated);
  EXPECT_TRUE(d.issues.empty());

  const StructuredObjectDiff& player = d.objects.at("player");
  EXPECT_EQ(player.relation, "same-declared-identity");
  EXPECT_FALSE(player.addressChanged);
  // The player's key is the same on both sides, so its health going from 250 to 240 is reported as
  // a field change of one object and not as a replacement.
  ASSERT_EQ(player.fields.size(), 1u);
  EXPECT_EQ(player.fields[0].path, "/health");
  EXPECT_EQ(player.fields[0].kind, "changed");

  const StructuredCollectionDiff& entries = d.collections.at("entries");
  EXPECT_EQ(entries.alignment, "declared-stable-key");
  EXPECT_TRUE(entries.beforeIdentityComplete && entries.afterIdentityComplete);
  // Changes are expected in this order, one key after the other. Entry 1 keeps slot 0 and so has
  // no move, while entry 3 changes slots with equal fields and so lists no paths.
  expect_changes(entries, {{"fields-changed", guid_key(1), {"/health"}},
                           {"removed", guid_key(2), {}},
                           {"moved", guid_key(3), {}},
                           {"added", guid_key(4), {}}});
  // Entry 3 goes from slot 2 to slot 1, and slot 1 starts at 0x10110 + 0x20 = 0x10130.
  const StructuredCollectionChange& moved = entries.changes[2];
  EXPECT_EQ(moved.before[0].index, 2u);
  EXPECT_EQ(moved.after[0].index, 1u);
  EXPECT_EQ(moved.after[0].slotAddress, "0x10130");
  EXPECT_EQ(moved.presence, "observed");
  // A removed entry has no observation on the after side and an added one has none on the before
  // side. These empty lists tell the two apart from a move, which needs both.
  EXPECT_TRUE(entries.changes[1].after.empty());
  EXPECT_TRUE(entries.changes[3].before.empty());

  // Mob 3 both moves and changes its kind, which gives two changes under one key, the move first.
  // They are not merged into one, and each takes its own share of the change limit.
  expect_changes(d.collections.at("mobs"), {{"removed", u32_key(2), {}},
                                            {"moved", u32_key(3), {}},
                                            {"fields-changed", u32_key(3), {"/kind"}},
                                            {"added", u32_key(5), {}}});
  // snapshot_with leaves the other runs alone, and this collection is expected to come out of the
  // comparison without changes.
  EXPECT_TRUE(d.collections.at("units").changes.empty());

  // The round trip compares the entire diff, so a member that the writer drops or the reader
  // alters makes this fail even if no other check looks at it.
  auto back = structured_diff_from_json(structured_diff_to_json(d));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, d);
}

// Both sides are the same object, so a reported change could not come from the data. The player
// still has its identity established by key, since equal snapshots are no special case for the
// relation.
TEST(StructuredDiff, SnapshotAgainstItselfHasNoChanges) {
  const ValidatedStructuredPlan plan = plan_of(fixture_plan_text());
  const Snapshot s = fixture_snapshot();
  const StructuredSnapshotDiff d = checked_diff(s, s, plan);
  EXPECT_EQ(d.objects.at("player").relation, "same-declared-identity");
  for (const auto& [name, c] : d.collections) EXPECT_TRUE(c.changes.empty()) << name;
  EXPECT_FALSE(d.truncated);
}

// Counted changes of the full diff: player /health, four in entries (the
// fields-changed wrapper is free, its field is not), four in mobs.
constexpr std::uint64_t full_change_count = 1 + 4 + 4;

TEST(StructuredDiff, ChangeLimitCutsAtTheFirstRefusalAndSaysSo) {
  // The uncut diff is the reference list. It is made with the plan's own limits, which must leave
  // room for all nine counted changes.
  const StructuredSnapshotDiff full =
      checked_diff(before_snapshot(), after_snapshot(), plan_of(fixture_plan_text()));
  // With nine counted changes the limits tried are 10, 9, 8 and 1. A limit of 9 is used up exactly
  // and still counts as uncut, because truncation is set by a refused change and not by an empty
  // budget.
  for (std::uint64_t n :
       {full_change_count + 1, full_change_count, full_change_count - 1, std::uint64_t{1}}) {
    SCOPED_TRACE(n);
    const StructuredSnapshotDiff d =
        checked_diff(before_snapshot(), after_snapshot(), plan_of(fixture_plan_text(limits(n))));
    const bool cut = n < full_change_count;
    EXPECT_EQ(d.truncated, cut);
    // The limit issue is expected exactly when the diff is cut, and it is then the only issue.
    EXPECT_EQ(!d.issues.empty() && d.issues.back().code == "STRUCTURED_CHANGE_LIMIT", cut);
    EXPECT_EQ(d.issues.size(), cut ? 1u : 0u);
    // What is emitted is the beginning of the full comparison.
    std::vector<std::string> emitted;
    // Both diffs are flattened into plain lists, objects before collections, so that the cut diff
    // can be compared with the start of the full one.
    std::vector<std::string> all;
    auto list = [](const StructuredSnapshotDiff& x, std::vector<std::string>& out) {
      for (const auto& [name, o] : x.objects) {
        for (const auto& f : o.fields) out.push_back(name + f.path);
      }
      for (const auto& [name, c] : x.collections) {
        for (const auto& ch : c.changes) {
          // The fields-changed wrapper is left out because it costs nothing. Entry 1 thus adds one
          // line for its health, and a moved mob adds one for the move itself.
          if (ch.kind != "fields-changed") out.push_back(name + ch.kind + ch.identity.value_or(""));
          for (const auto& f : ch.fields) out.push_back(name + ch.identity.value_or("") + f.path);
        }
      }
    };
    list(d, emitted);
    list(full, all);
    // This also keeps the next comparison within bounds: std::equal reads as many elements of the
    // full list as were emitted, which is never more than nine.
    ASSERT_EQ(emitted.size(), std::min(n, full_change_count));
    EXPECT_TRUE(std::equal(emitted.begin(), emitted.end(), all.begin()));
    // Cutting the changes does not drop collections. Even with a limit of 1, spent on the player's
    // health, all three names remain in the diff.
    EXPECT_EQ(d.collections.size(), 3u);
  }
}

// Removes the whole executableSha256 member together with its trailing comma, so the rest stays
// valid JSON. The digits are upper-case A, as the fixture plan writes them; if the text were not
// found, erase would throw.
std::string without_binding(std::string plan) {
  const std::string binding = R"("executableSha256":")" + std::string(64, 'A') + R"(",)";
  plan.erase(plan.find(binding), binding.size());
  return plan;
}

TEST(StructuredDiff, IdentityChecksComeFirstInTheirOrder) {
  // Three plans cover the binding rules: one names an executable hash, and two name none and
  // differ in the kind of their provenance. Only the synthetic one may compare snapshots that have
  // no hash.
  const ValidatedStructuredPlan bound = plan_of(fixture_plan_text());
  std::string declared = without_binding(fixture_plan_text());
  // The literal being replaced is 18 characters long; the length has to follow any change to the
  // search text.
  declared.replace(declared.find(R"("kind":"synthetic")"), 18, R"("kind":"declaration")");
  const ValidatedStructuredPlan unbound_declared = plan_of(declared);
  const ValidatedStructuredPlan unbound_synthetic = plan_of(without_binding(fixture_plan_text()));
  // Each call edits a fresh after snapshot, so no edit leaks from one case into another.
  auto with = [](std::function<void(ProcessIdentity&)> edit) {
    Snapshot s = after_snapshot();
    edit(s.process);
    return s;
  };
  auto hashless = [](Snapshot s) {
    s.process.executableSha256.clear();
    return s;
  };
  // The plan is held by pointer to one of the locals above, which outlive the array.
  struct Case {
    const char* name;
    Snapshot before;
    Snapshot after;
    const ValidatedStructuredPlan* plan;
    std::string code;  // empty: the diff is made
  };
  // Hashes are compared in full but without regard to letter case: 64 upper-case A are accepted,
  // 63 digits are not. Process cases differ in a single member, and the alive flag is not part of
  // the process identity. With no hash on either side the bound plan fails as a mismatch, while
  // the unbound declaration asks for a build identity.
  const Case cases[] = {
      {"hash differs only in case", before_snapshot(),
       with([](ProcessIdentity& p) { p.executableSha256 = std::string(64, 'A'); }), &bound, ""},
      {"hash is a prefix", before_snapshot(),
       with([](ProcessIdentity& p) { p.executableSha256.pop_back(); }), &bound,
       "STRUCTURED_BUILD_MISMATCH"},
      {"build before process", before_snapshot(), with([](ProcessIdentity& p) {
         // The pid and the hash are both wrong here. The expected build error shows that the build
         // is checked before the process.
         p.pid = 7;
         p.executableSha256 = std::string(64, 'b');
       }),
       &bound, "STRUCTURED_BUILD_MISMATCH"},
      {"one side without hash", before_snapshot(), hashless(after_snapshot()), &unbound_synthetic,
       "STRUCTURED_BUILD_MISMATCH"},
      {"other instance", before_snapshot(), with([](ProcessIdentity& p) { p.instance = "42:2000"; }),
       &bound, "STRUCTURED_PROCESS_MISMATCH"},
      {"other path", before_snapshot(),
       with([](ProcessIdentity& p) { p.executablePath = "C:/game/wow.exe"; }), &bound,
       "STRUCTURED_PROCESS_MISMATCH"},
      {"alive differs", before_snapshot(), with([](ProcessIdentity& p) { p.alive = false; }), &bound,
       ""},
      {"no hash, synthetic", hashless(before_snapshot()), hashless(after_snapshot()),
       &unbound_synthetic, ""},
      {"no hash, declaration", hashless(before_snapshot()), hashless(after_snapshot()),
       &unbound_declared, "STRUCTURED_BUILD_IDENTITY_REQUIRED"},
      {"capture refuses the binding", hashless(before_snapshot()), hashless(after_snapshot()), &bound,
       "STRUCTURED_BUILD_MISMATCH"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto d = diff_structured_snapshots(k.before, k.after, *k.plan);
    if (k.code.empty()) {
      ASSERT_TRUE(d) << d.error().code << ": " << d.error().message;
      EXPECT_TRUE(read_structured_diff(*d));
    } else {
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error().code, k.code);
    }
  }
}

// An inferred basis cannot support a stable key, so the same snapshots that aligned by key before
// now give slot-by-slot observations with no statement about which object is which.
TEST(StructuredDiff, WithoutStableKeyOnlyPositionsAreObserved) {
  std::string text = fixture_plan_text();
  // Just the first match in the text is replaced, yet the player and every collection are expected
  // to lose their established identity.
  text.replace(text.find(R"("basis":"declared")"), 18, R"("basis":"inferred")");
  const ValidatedStructuredPlan plan = plan_of(text);
  const StructuredSnapshotDiff d = checked_diff(before_snapshot(), after_snapshot(), plan);
  EXPECT_EQ(d.objects.at("player").relation, "declared-root-only");
  for (const auto& [name, c] : d.collections) {
    SCOPED_TRACE(name);
    EXPECT_EQ(c.alignment, "not-established");
    // The list must not be empty before back() is used. The issue carries the collection's name as
    // its path, which tells the reader where alignment was given up.
    ASSERT_FALSE(c.issues.empty());
    EXPECT_EQ(c.issues.back().code, "STRUCTURED_IDENTITY_NOT_ESTABLISHED");
    EXPECT_EQ(c.issues.back().path, name);
    for (const auto& ch : c.changes) {
      EXPECT_EQ(ch.kind, "position-fields-changed");
      EXPECT_FALSE(ch.identity);
      EXPECT_EQ(ch.presence, "unknown");
    }
  }
  // Slot by slot: 0 lost health, 1 and 2 hold other entries now.
  const auto& entries = d.collections.at("entries").changes;
  // Slot 0 holds entry 1 in both snapshots, with health 100 and then 90. Slot 1 goes from entry 2
  // to 3 and slot 2 from entry 3 to 4, so guid and health both differ there; alive is 1
  // throughout.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].fields.size(), 1u);
  EXPECT_EQ(entries[1].fields.size(), 2u);  // guid and health
  EXPECT_TRUE(d.collections.at("units").changes.empty());
}

// Calls the field comparison directly with hand-made fields, which reaches combinations of status
// and missing sides that the snapshots above do not produce.
TEST(StructuredDiff, FieldsAreComparedByRetainedBytesAndStatus) {
  auto field = [](std::string path, std::string status, std::optional<std::string> data) {
    StructuredField f;
    f.path = std::move(path);
    f.type = "u8";
    f.size = 1;
    f.status = std::move(status);
    f.dataHex = std::move(data);
    return f;
  };
  // The first two paths are swapped between the lists, so pairing by position would report both.
  // Paired by path, /a is equal and /b differs.
  const std::vector<StructuredField> before = {
      field("/b", "known", "01"), field("/a", "known", "02"), field("/c", "unavailable", {}),
      field("/d", "known", "05"), field("/e", "known", "07")};
  const std::vector<StructuredField> after = {
      field("/a", "known", "02"), field("/b", "known", "03"), field("/c", "unavailable", {}),
      field("/d", "unavailable", {}), field("/f", "known", "00")};
  // /a yields nothing and costs nothing. /c is unavailable on both sides and is still reported,
  // because equality was not observed. The other four are a changed value, a value lost and a
  // field missing on either side, so five of the ten units are spent.
  ChangeBudget budget{10, false};
  const auto changes = diff_structured_fields(before, after, budget);
  std::vector<std::string> got;
  for (const auto& c : changes) {
    // The suffix shows which side is absent: a minus for before, a plus for after. /e exists only
    // before and /f only after.
    got.push_back(c.path + " " + c.kind + (c.before ? "" : " -") + (c.after ? "" : " +"));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"/b changed", "/c unavailable", "/d unavailable",
                                           "/e unavailable +", "/f unavailable -"}));
  EXPECT_EQ(budget.remaining, 5u);
  // With two units the third change is refused, which sets truncated; the two already made are
  // kept.
  ChangeBudget tight{2, false};
  EXPECT_EQ(diff_structured_fields(before, after, tight).size(), 2u);
  EXPECT_TRUE(tight.truncated);
}

TEST(StructuredDiff, CheckRefusesTamperedDiffs) {
  const StructuredSnapshotDiff good =
      checked_diff(before_snapshot(), after_snapshot(), plan_of(fixture_plan_text()));
  // Indexes follow the expected order of the alignment test: 0 is the changed entry, 1 the
  // removed, 2 the moved and 3 the added one.
  auto entry_change = [](StructuredSnapshotDiff& d, std::size_t i) -> StructuredCollectionChange& {
    return d.collections.at("entries").changes.at(i);
  };
  struct Case {
    const char* name;
    std::function<void(StructuredSnapshotDiff&)> tamper;
    std::string code;
    std::string message;
  };
  // Each case spoils one thing in an accepted diff. In the key cases, index 7 of the text is digit
  // 2 after the five-character prefix, which is the position the message gives; dropping a digit
  // leaves 31, and adding two makes 17 bytes instead of 16. The last case has no code and expects
  // the edited kind to be accepted.
  const Case cases[] = {
      {"schema", [](auto& d) { d.schema = "kelbrin.structured-snapshot.v2"; },
       "SCHEMA_VALIDATION_FAILED", ""},
      {"digest case", [](auto& d) { for (char& c : d.planSha256) c = char(std::toupper(c)); },
       "STRUCTURED_DECLARATION_MISMATCH", "comparison declaration differs or claims proof"},
      {"other scope", [](auto& d) { d.interpretation.scope = "other bytes"; },
       "STRUCTURED_DECLARATION_MISMATCH", "comparison declaration differs or claims proof"},
      {"empty source range", [](auto& d) { d.after.start = d.after.end; }, "STRUCTURED_SOURCE_SCOPE",
       ""},
      {"other build", [](auto& d) { d.after.process.executableSha256 = std::string(64, 'b'); },
       "STRUCTURED_BUILD_MISMATCH", "comparison input executable identities differ"},
      {"other instance", [](auto& d) { d.after.process.instance = "42:9"; },
       "STRUCTURED_PROCESS_MISMATCH", "comparison input process instances differ"},
      {"unbound build", [](auto& d) {
         // Both sides get the same new hash, so they agree with each other and the check goes on
         // to the plan's binding.
         d.before.process.executableSha256 = d.after.process.executableSha256 = std::string(64, 'c');
       },
       "STRUCTURED_BUILD_MISMATCH", "comparison inputs differ from declaration binding"},
      {"missing object", [](auto& d) { d.objects.clear(); }, "STRUCTURED_DECLARATION_MISMATCH",
       "comparison names differ from declaration"},
      {"relation", [](auto& d) { d.objects.at("player").relation = "identity-replaced"; },
       "STRUCTURED_IDENTITY_MISMATCH",
       "object relation/address classification differs from identity evidence"},
      {"address change", [](auto& d) { d.objects.at("player").addressChanged = true; },
       "STRUCTURED_IDENTITY_MISMATCH",
       "object relation/address classification differs from identity evidence"},
      {"unknown key with text", [](auto& d) {
         // Only the status is edited; the key text stays and contradicts it.
         d.objects.at("player").beforeIdentity.status = "unavailable";
       },
       "STRUCTURED_IDENTITY_MISMATCH", "unknown key cannot carry an aligned identity"},
      {"alignment", [](auto& d) { d.collections.at("mobs").alignment = "not-established"; },
       "STRUCTURED_IDENTITY_NOT_ESTABLISHED",
       "inferred identity/layout cannot establish object correspondence"},
      {"added over incomplete keys",
       [](auto& d) { d.collections.at("entries").beforeIdentityComplete = false; },
       "STRUCTURED_MEMBERSHIP_INVALID",
       "membership classification relies on incomplete or duplicate counterpart keys"},
      {"odd key digits", [&](auto& d) { entry_change(d, 1).identity->pop_back(); },
       "STRUCTURED_IDENTITY_MISMATCH", "Odd number of digits"},
      {"bad key digit", [&](auto& d) { entry_change(d, 1).identity->replace(7, 1, "z"); },
       "STRUCTURED_IDENTITY_MISMATCH", "Invalid character 'z' at position 2"},
      {"key prefix", [&](auto& d) { entry_change(d, 1).identity->replace(0, 4, "u128"); },
       "STRUCTURED_IDENTITY_MISMATCH", "identity type prefix differs"},
      {"key width", [&](auto& d) { *entry_change(d, 1).identity += "00"; },
       "STRUCTURED_IDENTITY_MISMATCH", "identity width, path or zero policy differs"},
      {"move in place",
       [&](auto& d) { entry_change(d, 2).after = entry_change(d, 2).before; },
       "STRUCTURED_CHANGE_INVALID", "move lacks two known memberships or a changed location"},
      {"move of unknown", [&](auto& d) { entry_change(d, 2).after[0].membership = "unknown"; },
       "STRUCTURED_CHANGE_INVALID", "move lacks two known memberships or a changed location"},
      {"changed as unavailable",
       [](auto& d) { d.objects.at("player").fields[0].kind = "unavailable"; },
       "STRUCTURED_CHANGE_INVALID",
       "change classification disagrees with retained known/unavailable fields"},
      {"changed without difference",
       [](auto& d) {
         // The kind still says changed although both sides now hold the same field.
         auto& f = d.objects.at("player").fields[0];
         f.after = f.before;
       },
       "STRUCTURED_CHANGE_INVALID",
       "change classification disagrees with retained known/unavailable fields"},
      {"change path", [](auto& d) { d.objects.at("player").fields[0].path = "/name"; },
       "STRUCTURED_FIELD_PATH", "change path differs from before field"},
      {"field moved off its base",
       [&](auto& d) { entry_change(d, 0).after[0].address = "0x10150"; },
       "STRUCTURED_FIELD_DECLARATION", ""},
      {"positional change under a key",
       [&](auto& d) { entry_change(d, 0).kind = "position-fields-changed"; }, "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh copy per case keeps the tampering of one case out of the next.
    StructuredSnapshotDiff d = good;
    k.tamper(d);
    auto r = read_structured_diff(d);
    if (k.code.empty()) {
      EXPECT_TRUE(r) << r.error().code << ": " << r.error().message;
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, k.code) << r.error().message;
    // Where no message is given, the code alone is compared.
    if (!k.message.empty()) {
      EXPECT_EQ(r.error().message, k.message);
    }
  }
}

}  // namespace
}  // namespace kelbrin::runtime::structured

namespace kelbrin::runtime::structured {
namespace {

using namespace fixtures;

// Works on the JSON form and covers faults of shape, before any rule about identity or
// classification matters. Each refusal carries the same code, so the message is what tells the
// faults apart.
TEST(StructuredDiffDocument, ReaderRefusesWithTheFirstFaultOfItsRecord) {
  const StructuredSnapshotDiff d =
      checked_diff(before_snapshot(), after_snapshot(), plan_of(fixture_plan_text()));
  const json::Value good = structured_diff_to_json(d);
  // Copies the good document, hands its root object to the edit and returns the copy, so cases
  // stay independent.
  auto edit = [&](std::function<void(json::Object&)> f) {
    json::Value v = good;
    f(v.as_object());
    return v;
  };
  auto entries = [](json::Object& o) -> json::Object& {
    return o.find("collections")->find("entries")->as_object();
  };
  auto first_change = [&](json::Object& o) -> json::Object& {
    return entries(o).find("changes")->as_array().at(0).as_object();
  };
  struct Case {
    const char* name;
    json::Value document;
    std::string message;  // empty: read, and equal to the diff
  };
  // Most cases replace one member with a value of the wrong type. Absence is treated differently
  // from null: a missing issues list is refused by name, a null changes list by type, and the
  // optional members of the last case may be left out.
  const Case cases[] = {
      {"not an object", json::Value(), "invalid type: null, expected struct StructuredSnapshotDiff"},
      {"objects as array", edit([](auto& o) { o.set("objects", json::Value::array()); }),
       "invalid type: sequence, expected a map"},
      {"missing issues", edit([](auto& o) { o.take("issues"); }), "missing field `issues`"},
      {"unknown key", edit([](auto& o) { o.set("zone", json::Value(1u)); }),
       "unknown field `zone`, expected one of `schema`, `plan`, `planSha256`, `interpretation`, "
       "`before`, `after`, `objects`, `collections`, `truncated`, `issues`"},
      {"truncated as number", edit([](auto& o) { o.set("truncated", json::Value(1u)); }),
       "invalid type: integer `1`, expected a boolean"},
      {"negative index", edit([&](auto& o) {
         // A negative number is an integer of the right type but outside the range of an index,
         // hence invalid value rather than invalid type.
         first_change(o).find("before")->as_array().at(0).as_object().set("index", json::Value(-1));
       }),
       "invalid value: integer `-1`, expected usize"},
      {"identity as number", edit([&](auto& o) { first_change(o).set("identity", json::Value(7u)); }),
       "invalid type: integer `7`, expected a string"},
      {"changes null", edit([&](auto& o) { entries(o).set("changes", json::Value()); }),
       "invalid type: null, expected a sequence"},
      {"left-out optional keys", edit([&](auto& o) {
         first_change(o).take("identity");
         o.find("objects")->find("player")->as_object().take("beforeAddress");
       }),
       ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto read = structured_diff_from_json(k.document);
    if (k.message.empty()) {
      ASSERT_TRUE(read) << read.error().message;
      // Left-out optional members must read as absent and leave everything else untouched, so the
      // same two are reset in a copy of the source diff.
      StructuredSnapshotDiff expected = d;
      expected.collections.at("entries").changes[0].identity.reset();
      expected.objects.at("player").beforeAddress.reset();
      EXPECT_EQ(*read, expected);
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, "JSON_INVALID");
    EXPECT_EQ(read.error().message, k.message);
  }
}

}  // namespace
}  // namespace kelbrin::runtime::structured
