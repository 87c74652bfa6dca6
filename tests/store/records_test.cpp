/*
 * Drives record storage against a throwaway store and checks its two sides apart: the JSON files
 * under v2/records, and the rows of the index. A put has three outcomes here: a new record, the
 * first record again when the content is equal, or an error that leaves what is on disk as it was.
 * The file is what counts, so a put succeeds and reads back even when the index cannot be written.
 * Batches run under a mutation lock whose token is handed to the store call, and later cases use
 * file hooks or direct edits to force failures.
 */
#include "store/records.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/sha256.h"
#include "json/reader.h"
#include "schema/document_validation.h"
#include "store/index_database.h"
#include "store/mutation_lock.h"
#include "store/recipe_publication.h"
#include "store/store_test_support.h"
#include "store_test_support.h"

namespace kelbrin::store {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

using testing::parse;

// Looks at the folder itself, not the index, so a test can tell whether a put really wrote a file.
std::vector<std::string> record_files(const Store& store) { return *list_json_files_sorted(store.path("v2/records")); }

// The result stays -1 when no row matches, so comparing it with a real createdAt also proves that
// the row exists.
std::int64_t row_created(const Store& store, std::string_view kind, std::string_view id) {
  auto index = open_index(store);
  std::int64_t created = -1;
  EXPECT_TRUE(index_query(*index, "SELECT created FROM records WHERE kind=?1 AND id=?2",
                          {std::string(kind), std::string(id)}, [&](const IndexRow& row) -> Result<void> {
                            KELBRIN_TRY(created, row.integer(0));
                            return {};
                          }));
  return created;
}

TEST(Records, TheSameContentAgainReturnsTheFirstRecordOtherContentConflicts) {
  TempHome dir;
  Store store = testing::open_or_die(dir.path());
  json::Value data = parse(R"({"b": 1, "a": [true, null]})");
  auto first = put_record(store, "build", "x", data, {});
  ASSERT_TRUE(first) << first.error().message;
  auto again = put_record(store, "build", "x", data, {});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(record_files(store).size(), 1u);
  // Checked after the second put: the row must still carry the creation time of the first one.
  EXPECT_EQ(row_created(store, "build", "x"), static_cast<std::int64_t>(first->createdAt));
  EXPECT_EQ(*read_record(store, "build", "x"), *first);

  // Each variant is close to the stored data yet counts as other content: 1.0 is not the integer
  // 1, array order matters, and an empty object is no partial match.
  for (std::string_view other : {R"({"b": 1.0, "a": [true, null]})", R"({"b": 1, "a": [null, true]})", "{}"}) {
    auto conflict = put_record(store, "build", "x", parse(other), {});
    ASSERT_FALSE(conflict) << other;
    EXPECT_EQ(conflict.error().code, "RECORD_CONFLICT");
    EXPECT_EQ(conflict.error().message, "immutable record id already has different content");
  }
  EXPECT_EQ(*read_record(store, "build", "x"), *first);
}

// A batch stores each record as one put would (file, row, the same content
// again returns the first), leaves no index-dirty marker of its own behind,
// keeps one that was there, and stops at a conflict with the records
// before it stored.
TEST(Records, ABatchStoresEachRecordUnderOneMarker) {
  TempHome dir;
  Store store = testing::open_or_die(dir.path());
  auto earlier = put_record(store, "build", "b", parse(R"({"n": 2})"), {});
  ASSERT_TRUE(earlier);
  // The lock is a local of the lambda, so it covers the whole batch and is gone before the next
  // batch acquires its own.
  const auto batch = [&](std::vector<std::pair<std::string, std::string>> items) {
    std::vector<RecordDocument> documents;
    for (auto& [id, data] : items) documents.push_back({id, parse(data), {}});
    auto lock = MutationLock::acquire(store);
    EXPECT_TRUE(lock);
    return store_record_documents(store, lock->token(), "build", std::move(documents));
  };
  auto stored = batch({{"a", R"({"n": 1})"}, {"b", R"({"n": 2})"}, {"c", R"({"n": 3})"}});
  ASSERT_TRUE(stored) << stored.error().message;
  ASSERT_EQ(stored->size(), 3u);
  // Results keep the order of the input. Here "b" was put before the batch with equal data, so
  // slot 1 must be that earlier record, creation time included, and not a new one.
  EXPECT_EQ((*stored)[1], *earlier);
  for (const StoredRecord& r : *stored) {
    EXPECT_EQ(*read_record(store, "build", r.id), r);
    EXPECT_EQ(row_created(store, "build", r.id), static_cast<std::int64_t>(r.createdAt));
  }
  EXPECT_FALSE(*store_marker_present(store, layout::index_dirty_marker));

  ASSERT_TRUE(write_store_marker(store, layout::index_dirty_marker, layout::index_dirty_marker_text));
  // "a" already holds n 1, so n 5 conflicts at the second of three items: "d" is stored before it
  // and "e" is never reached.
  auto conflict = batch({{"d", R"({"n": 4})"}, {"a", R"({"n": 5})"}, {"e", R"({"n": 6})"}});
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, "RECORD_CONFLICT");
  EXPECT_TRUE(read_record(store, "build", "d"));
  EXPECT_FALSE(read_record(store, "build", "e"));
  EXPECT_TRUE(*store_marker_present(store, layout::index_dirty_marker));
}

TEST(Records, FileNameAndIndentedFileForm) {
  TempHome dir;
  Store store = testing::open_or_die(dir.path());
  // The name is the hash of kind, a zero byte and id. The length 7 (5 + 1 + 1) has to be given,
  // since a string built from the bare literal would end at the zero byte and hash "build" alone.
  EXPECT_EQ(record_path(store, "build", "x"),
            testing::native_path(store.root() + "/v2/records/" + sha256_hex(std::string("build\0x", 7)) + ".json"));
  // The zero byte keeps the pairs apart: joined without it, both would hash "abc" and share one
  // file.
  EXPECT_NE(record_path(store, "ab", "c"), record_path(store, "a", "bc"));

  // The input is chosen to show the rules of the form: "z" is given before "a" but keys are
  // written sorted, empty containers stay on one line, the unset optional of the asset is left out
  // while its empty dependencies are written, and no newline follows the last brace.
  StoredRecord record{"kelbrin.record.v2", "x", "build", parse(R"({"z": {}, "a": []})"),
                      {AssetRef{std::string(64, 'a'), 3, "data", std::nullopt, {}}}, 42};
  EXPECT_EQ(record_file_text(record),
            "{\n"
            "  \"schema\": \"kelbrin.record.v2\",\n"
            "  \"id\": \"x\",\n"
            "  \"kind\": \"build\",\n"
            "  \"data\": {\n"
            "    \"a\": [],\n"
            "    \"z\": {}\n"
            "  },\n"
            "  \"assets\": [\n"
            "    {\n"
            "      \"sha256\": \"" + std::string(64, 'a') + "\",\n"
            "      \"bytes\": 3,\n"
            "      \"kind\": \"data\",\n"
            "      \"dependencies\": []\n"
            "    }\n"
            "  ],\n"
            "  \"createdAt\": 42\n"
            "}");
}

TEST(Records, RefusalsWriteNothing) {
  TempHome dir;
  Store store = testing::open_or_die(dir.path());
  struct Case {
    std::string kind;
    std::string id;
    json::Value data;
    std::vector<AssetRef> assets;
    std::string_view code;
  };
  // The last case names an asset that is not stored either, yet expects the kind error, so the
  // kind has to be checked before the asset is looked for. The 1025-character kind is one past the
  // longest that is accepted.
  const Case cases[] = {
      {"", "x", json::Value::object(), {}, "RECORD_INVALID"},
      {"k", "", json::Value::object(), {}, "RECORD_INVALID"},
      {"k", "array", json::Value::array(), {}, "SCHEMA_VALIDATION_FAILED"},
      {"k", "text", json::Value("x"), {}, "SCHEMA_VALIDATION_FAILED"},
      {"k", "null", json::Value(), {}, "SCHEMA_VALIDATION_FAILED"},
      {std::string(1025, 'k'), "x", json::Value::object(), {}, "SCHEMA_VALIDATION_FAILED"},
      {"k", "missing", json::Value::object(), {AssetRef{std::string(64, 'b'), 1, "data", std::nullopt, {}}},
       "ASSET_MISSING"},
      {"k", "bad-kind", json::Value::object(), {AssetRef{std::string(64, 'b'), 1, "nope", std::nullopt, {}}},
       "ASSET_KIND_UNKNOWN"},
  };
  for (const Case& c : cases) {
    auto r = put_record(store, c.kind, c.id, c.data, c.assets);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().code, c.code) << c.id;
  }
  EXPECT_TRUE(record_files(store).empty());
  // The limit itself, 1024 characters, still passes, which pins the bound from both sides.
  EXPECT_TRUE(put_record(store, std::string(1024, 'k'), "x", json::Value::object(), {}));
}

TEST(Records, AStoredAssetIsVerifiedAndAChangedOneRefused) {
  TempHome dir;
  Store store = testing::open_or_die(dir.path());
  const std::string bytes = "asset bytes";
  const std::string sha = sha256_hex(bytes);
  // Placed by hand under its own hash, the path where the store looks for an asset, so no import
  // is involved.
  testing::write_file(dir / ("assets/sha256/" + sha), bytes);
  AssetRef ref{sha, bytes.size(), "evidence", "e/file.bin", {}};
  ASSERT_TRUE(put_record(store, "k", "ok", json::Value::object(), {ref}));
  // The new text is 11 bytes long like the old one, so a size check cannot notice the change and
  // only hashing the content can.
  testing::write_file(dir / ("assets/sha256/" + sha), "changed!!!!");
  auto changed = put_record(store, "k", "changed", json::Value::object(), {ref});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, "ASSET_HASH_MISMATCH");
}

TEST(Records, AHandEditedFileFailsToReadWithTheCatalogsError) {
  TempHome dir;
  Store store = testing::open_or_die(dir.path());
  ASSERT_TRUE(put_record(store, "k", "x", json::Value::object(), {}));
  const std::string path = record_path(store, "k", "x");
  std::string text = testing::read_file(path);
  // Position 1 is just after the opening brace, so the text stays valid JSON with one unknown
  // member. The read must therefore fail on the schema and not in the parser.
  text.insert(1, "\"extra\": 1,");
  // Owner write permission is added first so that the rewrite works even if the record was stored
  // read-only.
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  testing::write_file(path, text);
  auto read = read_record(store, "k", "x");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, "SCHEMA_VALIDATION_FAILED");
  auto absent = read_record(store, "k", "never");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().code, "IO_ERROR");
}

// A record whose file cannot be looked at is an error, never overwritten.
TEST(Records, AnUnreadableRecordIsNotTakenForAbsent) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  TempHome dir;
  Store store = testing::open_or_die(dir.path());
  ASSERT_TRUE(put_record(store, "k", "x", parse(R"({"v": 1})"), {}));
  const std::string path = record_path(store, "k", "x");
  const std::string before = testing::read_file(path);
  // The hook fails only the attribute lookup of this one path; other calls go through. The put
  // carries different content, so taking the failed lookup for absence would replace v 1 with v 2,
  // and getting as far as a comparison would give RECORD_CONFLICT instead of IO_ERROR.
  testing::FileCallRecorder recorder([&](platform::FileCall call, std::string_view p) -> std::optional<Error> {
    if (call == platform::FileCall::attributes && p == path) return new_error("IO_ERROR", "EIO");
    return std::nullopt;
  });
  auto r = put_record(store, "k", "x", parse(R"({"v": 2})"), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "IO_ERROR");
  EXPECT_EQ(testing::read_file(path), before);
}

TEST(Records, AnIndexThatCannotBeWrittenLeavesTheRecordStored) {
  TempHome dir;
  Store store = testing::open_or_die(dir.path());
  fs::remove(dir / "v2/index.sqlite");
  // A folder in place of the database file keeps SQLite from opening it. The put must still
  // succeed, and the read below shows that reading a record does not depend on the index either.
  fs::create_directory(dir / "v2/index.sqlite");
  auto r = put_record(store, "k", "x", json::Value::object(), {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(read_record(store, "k", "x"));
}

TEST(Records, EveryWrittenFileValidatesAgainstItsKind) {
  TempHome dir;
  Store store = testing::open_or_die(dir.path());
  // A tab, a control character and a number far outside the integer range are values that the
  // writer must escape or format correctly for the file to parse again.
  ASSERT_TRUE(put_record(store, "k", "x", parse(R"({"text": "a\tb\u0001", "n": -1.5e300})"), {}));
  auto value = json::parse_json(testing::read_file(record_path(store, "k", "x")));
  ASSERT_TRUE(value);
  EXPECT_TRUE(schema::validate_document(*value, "record"));
  EXPECT_TRUE(check_record_document(*value));
}

}  // namespace
}  // namespace kelbrin::store
