#include "store/operations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "core/sha256.h"
#include "json/reader.h"
#include "json/writer.h"
#include "schema/document_validation.h"
#include "store/byte_limited_writer.h"
#include "store/mutation_lock.h"
#include "store/store_test_support.h"
#include "store_test_support.h"

namespace kelbrin::store {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

using testing::parse;

PersistentOperation pending_job(std::string id = "job-1", std::string state = "pending",
                        std::string_view data = R"({"step": 1})") {
  PersistentOperation op = pending_operation_for_save(std::move(id), "asset-import", "fp-1", parse(data));
  op.state = std::move(state);
  return op;
}

TEST(Operations, PutWritesCompactTextThatReadsBackEqual) {
  TempHome dir;
  Store store = testing::open_or_die(dir.path());
  PersistentOperation op = pending_job();
  op.assets.push_back(AssetRef{std::string(64, 'c'), 9, "data", std::nullopt, {}});
  auto stored = put_operation(store, op);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_GT(stored->updatedAt, 0u);
  const std::string path = operation_path(store, "job-1");
  EXPECT_EQ(path, testing::native_path(store.root() + "/v2/operations/" + sha256_hex("job-1") + ".json"));
  EXPECT_EQ(testing::read_file(path),
            R"({"schema":"kelbrin.operation.v2","id":"job-1","kind":"asset-import","fingerprint":"fp-1",)"
            R"("state":"pending","data":{"step":1},"assets":[{"sha256":")" + std::string(64, 'c') +
                R"(","bytes":9,"kind":"data","dependencies":[]}],"updatedAt":)" +
                std::to_string(stored->updatedAt) + "}");
  auto read = read_operation(store, "job-1");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, *stored);
  auto value = json::parse_json(testing::read_file(path));
  EXPECT_TRUE(schema::validate_document(*value, "operation"));
  EXPECT_TRUE(check_operation_document(*value));
}

TEST(Operations, ConflictRuleAndNoWriteWhenNothingChanged) {
  TempHome dir;
  Store store = testing::open_or_die(dir.path());
  auto first = put_operation(store, pending_job());
  ASSERT_TRUE(first);
  const std::string path = operation_path(store, "job-1");
  auto written_at = fs::last_write_time(path);

  auto same = put_operation(store, pending_job());
  ASSERT_TRUE(same);
  EXPECT_EQ(same->updatedAt, first->updatedAt);
  EXPECT_EQ(fs::last_write_time(path), written_at);

  PersistentOperation other_kind = pending_job();
  other_kind.kind = "migration";
  PersistentOperation other_fingerprint = pending_job();
  other_fingerprint.fingerprint = "fp-2";
  for (const PersistentOperation& op : {other_kind, other_fingerprint}) {
    auto conflict = put_operation(store, op);
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error().code, "OPERATION_CONFLICT");
    EXPECT_EQ(conflict.error().message, "stable id is bound to different operation inputs");
  }
  auto advanced = put_operation(store, pending_job("job-1", "assets-ready"));
  ASSERT_TRUE(advanced);
  EXPECT_EQ(read_operation(store, "job-1")->state, "assets-ready");
}

// A writer that saves one operation again and again, with the bytes of its
// own last save, writes each change and still sees another writer's.
TEST(Operations, RepeatedSavesWithTheWritersBytesStillSeeAnotherWriter) {
  TempHome dir;
  Store store = testing::open_or_die(dir.path());
  OperationFileWitness witness;
  auto first = put_operation(store, pending_job(), nullptr, nullptr, witness);
  ASSERT_TRUE(first) << first.error().message;
  const std::string path = operation_path(store, "job-1");
  EXPECT_EQ(witness.bytes, testing::read_file(path));

  PersistentOperation as_read = *first;
  for (int step = 2; step <= 3; ++step) {
    auto next = put_operation(store, pending_job("job-1", "pending", "{\"step\": " + std::to_string(step) + "}"),
                              &as_read, nullptr, witness);
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(witness.bytes, testing::read_file(path));
    EXPECT_EQ(*read_operation(store, "job-1"), *next);
    as_read = *next;
  }
  auto same = put_operation(store, pending_job("job-1", "pending", R"({"step": 3})"), &as_read, nullptr, witness);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->updatedAt, as_read.updatedAt);

  // Another writer's save in between: the next save is refused.
  auto other = put_operation(store, pending_job("job-1", "assets-ready", R"({"step": 3})"));
  ASSERT_TRUE(other);
  auto refused = put_operation(store, pending_job("job-1", "pending", R"({"step": 4})"), &as_read, nullptr, witness);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "OPERATION_CONFLICT");
  EXPECT_EQ(read_operation(store, "job-1")->state, "assets-ready");
}

// A writer that keeps its operation and saves it in place leans on its own
// last save, not on the operation as it first read it: its later saves pass
// with that stale reading, another writer's change is still refused, and a
// file that holds the same operation in other bytes is no change.
TEST(Operations, InPlaceSavesStandOnTheWritersOwnLastSave) {
  TempHome dir;
  Store store = testing::open_or_die(dir.path());
  auto first = put_operation(store, pending_job());
  ASSERT_TRUE(first) << first.error().message;
  const PersistentOperation as_read = *first;
  const std::string path = operation_path(store, "job-1");

  OperationFileWitness witness;
  PersistentOperation op = as_read;
  for (int step = 2; step <= 4; ++step) {
    op.data = parse("{\"step\": " + std::to_string(step) + "}");
    auto saved = put_operation_in_place(store, op, &as_read, nullptr, witness);
    ASSERT_TRUE(saved) << saved.error().code << ": " << saved.error().message;
    EXPECT_EQ(witness.bytes, testing::read_file(path));
    EXPECT_EQ(*read_operation(store, "job-1"), op);
  }
  const std::uint64_t stamped = op.updatedAt;
  ASSERT_TRUE(put_operation_in_place(store, op, &as_read, nullptr, witness));
  EXPECT_EQ(op.updatedAt, stamped);

  // The same operation in other bytes: not a change by anyone.
  {
    std::string spaced = testing::read_file(path);
    spaced.insert(1, " ");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << spaced;
  }
  op.data = parse(R"({"step": 5})");
  auto after_spacing = put_operation_in_place(store, op, &as_read, nullptr, witness);
  ASSERT_TRUE(after_spacing) << after_spacing.error().code << ": " << after_spacing.error().message;
  EXPECT_EQ(read_operation(store, "job-1")->data, parse(R"({"step": 5})"));

  PersistentOperation rebound = op;
  rebound.fingerprint = "fp-2";
  auto bound = put_operation_in_place(store, rebound, &as_read, nullptr, witness);
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().message, "stable id is bound to different operation inputs");

  ASSERT_TRUE(put_operation(store, pending_job("job-1", "assets-ready", R"({"step": 5})")));
  op.data = parse(R"({"step": 6})");
  auto refused = put_operation_in_place(store, op, &as_read, nullptr, witness);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "OPERATION_CONFLICT");
  EXPECT_EQ(refused.error().message, "operation changed since it was read");
  EXPECT_EQ(read_operation(store, "job-1")->state, "assets-ready");

  fs::remove(path);
  auto gone = put_operation_in_place(store, op, nullptr, nullptr, witness);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "OPERATION_CONFLICT");
}

// The document nests one level above its data: data of 126 levels is the
// deepest that reads back. The check holds for a first save and for a save
// over the writer's own, whose text is encoded once for the comparison.
TEST(Operations, DataDeeperThanTheReaderReadsIsNeverWritten) {
  auto nested = [](int depth) {
    json::Value v(std::uint64_t{1});
    for (int i = 1; i < depth; ++i) v = json::Value(json::Array{std::move(v)});
    return json::make_object({{"nested", std::move(v)}});
  };
  for (bool over_own : {false, true}) {
    SCOPED_TRACE(over_own ? "over its own save" : "first save");
    TempHome dir;
    Store store = testing::open_or_die(dir.path());
    OperationFileWitness witness;
    PersistentOperation op = pending_job();
    if (over_own) {
      ASSERT_TRUE(put_operation_in_place(store, op, nullptr, nullptr, witness));
    }
    const std::string path = operation_path(store, "job-1");
    for (int depth : over_own ? std::vector<int>{126, 127} : std::vector<int>{127, 126}) {
      SCOPED_TRACE(depth);
      const bool existed = fs::exists(path);
      const std::string before = existed ? testing::read_file(path) : std::string();
      op.data = nested(depth);
      auto saved = put_operation_in_place(store, op, nullptr, nullptr, witness);
      if (depth == 126) {
        ASSERT_TRUE(saved) << saved.error().code << ": " << saved.error().message;
        EXPECT_EQ(read_operation(store, "job-1")->data, nested(depth));
      } else {
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().code, "OPERATION_DEPTH_LIMIT");
        ASSERT_EQ(fs::exists(path), existed);
        if (existed) {
          EXPECT_EQ(testing::read_file(path), before);
        }
      }
    }
  }
}

TEST(Operations, PutRefusals) {
  TempHome dir;
  Store store = testing::open_or_die(dir.path());
  PersistentOperation reserved = pending_job();
  reserved.kind = "binary-recipe-validation";
  PersistentOperation no_schema = pending_job();
  no_schema.schema = "kelbrin.operation.v1";
  PersistentOperation no_fingerprint = pending_job();
  no_fingerprint.fingerprint.clear();
  PersistentOperation array_data = pending_job("a", "pending", "[]");
  PersistentOperation empty_state = pending_job("b", "");
  PersistentOperation long_id = pending_job(std::string(1025, 'i'));
  PersistentOperation complete_without_asset = pending_job("c", "complete");
  complete_without_asset.assets.push_back(AssetRef{std::string(64, 'd'), 1, "data", std::nullopt, {}});
  PersistentOperation bad_ref = pending_job("d");
  bad_ref.assets.push_back(AssetRef{"ABC", 1, "data", std::nullopt, {}});
  struct Case {
    const PersistentOperation& op;
    std::string_view code;
  };
  const Case cases[] = {
      {reserved, "RESERVED_OPERATION_KIND"},  {no_schema, "OPERATION_INVALID"},
      {no_fingerprint, "OPERATION_INVALID"},  {array_data, "SCHEMA_VALIDATION_FAILED"},
      {empty_state, "SCHEMA_VALIDATION_FAILED"}, {long_id, "SCHEMA_VALIDATION_FAILED"},
      {complete_without_asset, "ASSET_MISSING"}, {bad_ref, "ASSET_ID_INVALID"},
  };
  for (const Case& c : cases) {
    auto r = put_operation(store, c.op);
    ASSERT_FALSE(r) << c.code;
    EXPECT_EQ(r.error().code, c.code);
  }
  EXPECT_TRUE(list_json_files_sorted(store.path("v2/operations"))->empty());
  // An asset not stored yet is accepted while the job is not complete.
  PersistentOperation pending_asset = pending_job("e");
  pending_asset.assets.push_back(AssetRef{std::string(64, 'd'), 1, "data", std::nullopt, {}});
  EXPECT_TRUE(put_operation(store, pending_asset));
}

// An operation whose file cannot be looked at is never overwritten.
TEST(Operations, AnUnreadableOperationIsNotTakenForAbsent) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  TempHome dir;
  Store store = testing::open_or_die(dir.path());
  ASSERT_TRUE(put_operation(store, pending_job()));
  const std::string path = operation_path(store, "job-1");
  const std::string before = testing::read_file(path);
  testing::FileCallRecorder recorder([&](platform::FileCall call, std::string_view p) -> std::optional<Error> {
    if (call == platform::FileCall::attributes && p == path) return new_error("IO_ERROR", "EIO");
    return std::nullopt;
  });
  PersistentOperation other = pending_job();
  other.fingerprint = "another job";
  auto r = put_operation(store, other);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "IO_ERROR");
  EXPECT_EQ(testing::read_file(path), before);
}

TEST(Operations, ListingFiltersByKindAndOneBadFileFailsIt) {
  TempHome dir;
  Store store = testing::open_or_die(dir.path());
  ASSERT_TRUE(put_operation(store, pending_job("a")));
  PersistentOperation save = pending_job("b");
  save.kind = "recipe-save";
  ASSERT_TRUE(put_operation(store, save));
  auto all = list_operations(store, std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  auto saves = list_operations(store, "recipe-save");
  ASSERT_TRUE(saves);
  ASSERT_EQ(saves->size(), 1u);
  EXPECT_EQ(saves->front().id, "b");
  testing::write_file(store.path("v2/operations/zz.json"), "{");
  EXPECT_FALSE(list_operations(store, std::nullopt));
  auto never = read_operation(store, "never");
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().code, "IO_ERROR");
}

TEST(Operations, ReadingBoundsAndTrailingText) {
  TempHome dir;
  Store store = testing::open_or_die(dir.path());
  ASSERT_TRUE(put_operation(store, pending_job()));
  const std::string path = operation_path(store, "job-1");
  const std::string text = testing::read_file(path);
  const std::uint64_t size = text.size();

  EXPECT_TRUE(read_operation_file(size, size, path));
  auto raw = read_operation_file(size, size - 1, path);
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error(), operation_size_limit_error("legacy-raw", size - 1, size));
  EXPECT_EQ(raw.error().message, "operation exceeds its legacy-raw byte limit");
  auto compact = read_operation_file(size - 1, size, path);
  ASSERT_FALSE(compact);
  EXPECT_EQ(compact.error(), operation_size_limit_error("compact", size - 1, size));

  testing::write_file(path, text + " \n\t");
  EXPECT_TRUE(read_operation_file(size, size + 3, path));
  for (std::string_view tail : {"{}", "x"}) {
    testing::write_file(path, text + std::string(tail));
    auto r = read_operation_file(size * 2, size * 2, path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "JSON_INVALID");
  }
  fs::remove(path);
  fs::create_directory(path);
  auto folder = read_operation_file(size, size, path);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, "MANIFEST_INVALID");
  EXPECT_EQ(folder.error().message, "operation must be a regular file");
}

TEST(Operations, WriteRefusesATextOverTheCompactLimit) {
  TempHome dir;
  Store store = testing::open_or_die(dir.path());
  PersistentOperation big = pending_job("big", "pending", "{}");
  big.data = json::Object();
  big.data.as_object().set("blob", std::string(operation_compact_limit_bytes, 'x'));
  auto r = put_operation(store, big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "OPERATION_SIZE_LIMIT");
  EXPECT_EQ(r.error().details.find("phase")->as_string(), "compact");
  EXPECT_GT(r.error().details.find("atLeastBytes")->as_u64(), operation_compact_limit_bytes);
  EXPECT_FALSE(fs::exists(operation_path(store, "big")));
}

TEST(OperationReader, MessagesOfTheObjectAndArrayForms) {
  struct Case {
    std::string_view json;
    std::string_view message;  // empty: reads
  };
  const Case cases[] = {
      {R"({"schema":"s","id":"i","kind":"k","fingerprint":"f","state":"s","data":{},"updatedAt":1})", ""},
      {R"({"schema":"s","id":"i","kind":"k","fingerprint":"f","state":"s","data":null,"assets":[],"updatedAt":18446744073709551615})", ""},
      {R"({"schema":"s","id":"i","kind":"k","fingerprint":"f","state":"s","data":{},"assets":[]})",
       "missing field `updatedAt`"},
      {R"({"Extra":1,"id":"i"})",
       "unknown field `Extra`, expected one of `schema`, `id`, `kind`, `fingerprint`, `state`, `data`, `assets`, `updatedAt`"},
      {R"({"state":null})", "invalid type: null, expected a string"},
      {R"({"assets":null})", "invalid type: null, expected a sequence"},
      {R"({"updatedAt":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"updatedAt":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"(["s","i","k","f","s",{}])", "invalid length 7, expected struct PersistentOperation with 8 elements"},
      {R"(["s","i","k"])", "invalid length 3, expected struct PersistentOperation with 8 elements"},
      {R"(["s","i","k","f","s",{},[],1,2])", "invalid length 9, expected fewer elements in array"},
      {"5", "invalid type: integer `5`, expected struct PersistentOperation"},
  };
  for (const Case& c : cases) {
    auto r = persistent_operation_from_value(parse(c.json));
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.json << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error().code, "JSON_INVALID");
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

TEST(ByteLimitedWriter, SizesAndRefusedPieces) {
  struct Case {
    std::string_view json;
    std::uint64_t limit;
    std::optional<std::uint64_t> attempted;  // none: fits
  };
  const Case cases[] = {
      {"{}", 0, 1},
      {"{}", 2, std::nullopt},
      {"[]", 2, std::nullopt},
      {R"({"a":[1,2]})", 11, std::nullopt},
      {R"({"a":[1,2]})", 10, 11},  // the closing brace
      {R"({"abcdefghij":"abcdef"})", 15, 21},  // {"abcdefghij": is 14, the quote 15, the run refused
      {"\"\\t\"", 4, std::nullopt},
      {"\"\\u0001\"", 8, std::nullopt},
      {"\"\\u0001\"", 7, 8},  // the closing quote
      {"\"\xc3\xa9\"", 4, std::nullopt},
  };
  for (const Case& c : cases) {
    json::Value value = parse(c.json);
    ByteLimitedWriter writer(c.limit);
    ByteLimitCounter counter(c.limit);
    bool wrote = write_value_compact_limited(value, writer);
    bool counted = measure_value_compact_limited(value, counter);
    EXPECT_EQ(wrote, counted) << c.json;
    EXPECT_EQ(wrote, !c.attempted.has_value()) << c.json;
    if (c.attempted) {
      EXPECT_EQ(writer.attempted(), *c.attempted) << c.json;
      EXPECT_EQ(counter.attempted(), *c.attempted) << c.json;
      EXPECT_LE(writer.bytes().size(), c.limit);
    } else {
      EXPECT_EQ(writer.bytes(), json::to_compact_string(value)) << c.json;
    }
  }
  ByteLimitCounter pretty(1000);
  ASSERT_TRUE(measure_value_pretty_limited(parse(R"({"a":[1,2]})"), pretty));
  EXPECT_EQ(pretty.written(), 29u);
  ByteLimitCounter non_finite(4);
  EXPECT_TRUE(measure_value_compact_limited(json::Value(std::numeric_limits<double>::infinity()), non_finite));
  EXPECT_EQ(check_operation_compact_size(parse("{}"), 0).error(), operation_size_limit_error("compact", 0, 1));
}

}  // namespace
}  // namespace kelbrin::store
