/*
 * Saves records together with their input files into a store in a temporary home, and checks both
 * the answer and the save operations left behind. Each test builds its own Saving, usually writes
 * the input file first, then calls save_record_with_inputs. A completed save leaves no operation
 * listed, while a save that waits for a file or meets a conflict leaves one. Repeating a waiting
 * save with the same arguments finishes it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/sha256.h"
#include "history_fixture.h"
#include "recipes/record_save_inputs.h"
#include "store/operations.h"

namespace kelbrin::recipes {
namespace {

using store::testing::TempHome;
using store::testing::open_or_die;
using store::testing::put_file;

// The member order matters: store is opened under home.path(), so home must be constructed first,
// and it is destroyed last.
struct Saving {
  TempHome home;
  store::Store store = open_or_die(home.path() + "/home");
  std::string file(std::string_view name) const { return home.path() + "/in/" + std::string(name); }
  // Names e.json without creating it; whether the file exists is up to the test.
  std::vector<AssetInput> evidence() const { return {AssetInput{file("e.json"), "observation", std::nullopt, std::nullopt, {}}}; }
};

json::Value data() { return json::make_object({{"note", json::Value("seen")}}); }

// Counts only operations of the record save kind. A listing that fails is reported as a test
// failure, so the 0 returned then cannot pass for an empty list unnoticed.
std::size_t operations_of(const store::Store& store) {
  auto listed = store::list_operations(store, std::string_view(record_save_kind));
  EXPECT_TRUE(listed);
  return listed ? listed->size() : 0;
}

TEST(RecordSaveInputs, SavesWithItsFileAndLeavesNoOperation) {
  Saving s;
  put_file(s.file("e.json"), "{}");
  auto first = save_record_with_inputs(s.store, "observation", "obs-1", data(), s.evidence());
  ASSERT_TRUE(first) << first.error().code << ": " << first.error().message;
  ASSERT_EQ(first->assets.size(), 1u);
  EXPECT_EQ(first->assets[0].sha256, sha256_hex("{}"));
  EXPECT_EQ(operations_of(s.store), 0u);
  // Same id, data and file: the repeat succeeds and returns an equal record instead of a conflict.
  auto again = save_record_with_inputs(s.store, "observation", "obs-1", data(), s.evidence());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);

  auto bare = save_record_with_inputs(s.store, "observation", "obs-2", data(), {});
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->assets.empty());
}

TEST(RecordSaveInputs, AMissingFileWaitsAndTheSameSaveResumes) {
  Saving s;
  auto waiting = save_record_with_inputs(s.store, "observation", "obs-1", data(), s.evidence());
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().code, error_code::asset_input_unavailable);
  const json::Value& details = waiting.error().details;
  std::string operation_id = details.find("operationId")->as_string();
  // The prefix "record-" takes 7 characters, leaving 64 for the rest of the id.
  EXPECT_EQ(operation_id.size(), 7u + 64u);
  EXPECT_TRUE(operation_id.starts_with("record-"));
  EXPECT_EQ(details.find("missingFiles")->as_array().size(), 1u);
  EXPECT_EQ(details.find("nextAction")->as_string(), record_save_message::next_action);
  EXPECT_EQ(operations_of(s.store), 1u);

  put_file(s.file("e.json"), "{}");
  // The arguments are unchanged and only the file is new. The count falling from 1 to 0 shows that
  // the waiting operation was completed.
  EXPECT_TRUE(save_record_with_inputs(s.store, "observation", "obs-1", data(), s.evidence()));
  EXPECT_EQ(operations_of(s.store), 0u);
}

TEST(RecordSaveInputs, OtherDataUnderTheSameIdConflictsAndKeepsItsOperation) {
  Saving s;
  put_file(s.file("e.json"), "{}");
  ASSERT_TRUE(save_record_with_inputs(s.store, "observation", "obs-1", data(), s.evidence()));
  // Only the note differs. The first save left no operation, so the one counted below belongs to
  // the refused save.
  auto conflict = save_record_with_inputs(s.store, "observation", "obs-1",
                                          json::make_object({{"note", json::Value("other")}}), s.evidence());
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, "RECORD_CONFLICT");
  EXPECT_EQ(operations_of(s.store), 1u);
}

TEST(RecordSaveInputs, RefusesAChangedFileAndAnOversizedRecord) {
  Saving s;
  put_file(s.file("e.json"), "{}");
  std::vector<AssetInput> inputs = s.evidence();
  // The file holds {} while the input promises the digest of [], so the file is present but
  // refused, with another code than a missing one.
  inputs[0].expectedSha256 = sha256_hex("[]");
  auto changed = save_record_with_inputs(s.store, "observation", "obs-1", data(), inputs);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, "ASSET_SOURCE_CHANGED");

  // The text alone is as long as the limit, so the key, quotes and braces around it push the
  // record over.
  json::Value huge = json::make_object({{"note", json::Value(std::string(store::bounded_json_limit_bytes, 'x'))}});
  auto too_large = save_record_with_inputs(s.store, "observation", "obs-2", std::move(huge), {});
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().code, error_code::record_size_limit);
}

}  // namespace
}  // namespace kelbrin::recipes
