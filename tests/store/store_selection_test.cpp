// Store command results and selections: the writers keep every member, the
// selections their exact rules.
#include "store/store_selection.h"

#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "store/storage_usage_json.h"
#include "store/store_test_support.h"
#include "store_test_support.h"
#include "support/record_properties.h"

namespace kelbrin::store {
namespace {

using testing::TempHome;

using testing::parse;

// Keeps the order of the rows, so comparing the result checks the order of a selection as well as
// its members.
std::vector<std::string> ids(const std::vector<RevisionSummary>& rows) {
  std::vector<std::string> out;
  for (const RevisionSummary& row : rows) out.push_back(row.id);
  return out;
}

TEST(SelectRevisionsMatching, IdThenNameLowerCasedInFull) {
  auto row = [](std::string id, std::string name) {
    return RevisionSummary{std::move(id), std::move(name), "r", {}, "m", 0};
  };
  // The rows hold letters whose lower case depends on context or grows in length. Lowering ΟΔΟΣ
  // one letter at a time would end in σ and make the wrong query match.
  const std::vector<RevisionSummary> rows = {
      row("r1", "xABy"), row("AB-2", "other"),  row("r3", "none"),
      row("r4", "ΟΔΟΣ"), row("r5", "İstanbul"), row("r6", "STRASSE"),
  };
  // A query matches anywhere in the id or the name: "ab" finds r1 through its name "xABy" and AB-2
  // through its id. The empty query keeps all rows in their order. "ist" misses İstanbul because
  // the combining dot stands between i and s.
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"ab", {"r1", "AB-2"}},
      {"", {"r1", "AB-2", "r3", "r4", "r5", "r6"}},
      {"r3", {"r3"}},
      {"οδος", {"r4"}},  // the final sigma lowers to ς
      {"οδοσ", {}},
      {"i̇st", {"r5"}},  // İ lowers to i and a combining dot
      {"ist", {}},
      {"strasse", {"r6"}},
      {"zz", {}},
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(ids(select_revisions_matching(rows, query)), expected) << query;
  }
}

TEST(StoreSelection, IdSourceValuesAndAssetPaths) {
  // A value counts only if it has an `id` and a `source` object whose `value` is a string; extra
  // members of `source` do no harm. The others are skipped without an error. When an id repeats,
  // the later value wins, so "a" ends as "z" and seven values give two pairs.
  std::vector<json::Value> values = {
      parse(R"({"id":"a","source":{"value":"x"}})"),
      parse(R"({"id":"b","source":{"value":5}})"),
      parse(R"({"id":"c","source":"s"})"),
      parse(R"({"source":{"value":"y"}})"),
      parse(R"([1])"),
      parse(R"({"id":"a","source":{"value":"z"}})"),
      parse(R"({"id":"d","source":{"value":"w","other":1}})"),
  };
  auto pairs = id_source_values(values);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs.at("a"), json::Value("z"));
  EXPECT_EQ(pairs.at("d"), json::Value("w"));

  TempHome dir;
  Store store = testing::open_or_die(dir.path());
  const std::string good(64, 'a');
  // No asset is written in this home, so the path comes from the id alone and does not show that
  // the file exists.
  auto paths = asset_paths_of(store, std::vector<std::string>{good});
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->at(good), store.path("assets/sha256/" + good));
  // One malformed id refuses the whole list, even beside a good one. Upper-case digits make an id
  // malformed.
  auto refused = asset_paths_of(store, std::vector<std::string>{good, std::string(64, 'A')});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "ASSET_ID_INVALID");
}

TEST(StorageUsageJson, EveryMemberAlwaysWritten) {
  EXPECT_EQ(
      json::to_compact_string(storage_usage_to_json({})),
      R"({"budgetBytes":0,"cacheBytes":0,"reclaimableBytes":0,"retainedBytes":0,"roots":[],)"
      R"("staleTemporaries":{"bytes":0,"files":0},"uniqueBytes":0})");
  StorageUsage usage;
  // 18446744073709551615 is the largest u64, and the 2^53 + 1 below is beyond a double's exact
  // range, so both must be written as integers.
  usage.roots = {{"recipe:r:v:k:e", {"aa", "bb"}, 18446744073709551615ull}, {"record:k:i", {}, 0}};
  usage.uniqueBytes = 9007199254740993ull;
  usage.budgetBytes = 7;
  EXPECT_EQ(
      json::to_compact_string(root_usages_to_json(usage.roots)),
      R"([{"assets":["aa","bb"],"referencedBytes":18446744073709551615,"source":"recipe:r:v:k:e"},)"
      R"({"assets":[],"referencedBytes":0,"source":"record:k:i"}])");
  // The initializer gives files first and bytes second, while the JSON writes its keys in sorted
  // order. {2, 40} therefore appears as bytes 40, files 2.
  usage.staleTemporaries = {2, 40};
  CleanupReport report{3, 12, {1, 5}, usage};
  EXPECT_EQ(
      json::to_compact_string(cleanup_report_to_json(report)),
      R"({"deleted":3,"reclaimedBytes":12,"removedTemporaries":{"bytes":5,"files":1},)"
      R"("usage":{"budgetBytes":7,"cacheBytes":0,"reclaimableBytes":0,)"
      R"("retainedBytes":0,"roots":[{"assets":["aa","bb"],"referencedBytes":18446744073709551615,)"
      R"("source":"recipe:r:v:k:e"},{"assets":[],"referencedBytes":0,"source":"record:k:i"}],)"
      R"("staleTemporaries":{"bytes":40,"files":2},"uniqueBytes":9007199254740993}})");
  // The retention module's writers are these.
  EXPECT_EQ(storage_usage_to_value(usage), storage_usage_to_json(usage));
  EXPECT_EQ(cleanup_report_to_value(report), cleanup_report_to_json(report));
}

KELBRIN_RECORD_PROPERTIES(StorageUsageRecords, &root_usage_record(), &storage_usage_record(),
                          &cleanup_report_record())

}  // namespace
}  // namespace kelbrin::store
